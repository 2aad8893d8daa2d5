#include "core/IOP/Ps1BiosConsole.h"

#include "core/IOP/R3000A.h"

#include <iterator>

Ps1BiosConsoleCallRecord Ps1BiosConsoleCalls = {};

int Ps1BiosCallHook()
{
	Ps1BiosConsoleCallRecord& r = Ps1BiosConsoleCalls;
	if (r.hooks < std::size(r.hookPcs))
		r.hookPcs[r.hooks] = iopRegs.pc;
	r.hooks++;
	return 0;
}

void Ps1BiosConsoleFlush(bool final)
{
	Ps1BiosConsoleCalls.flushes++;
	Ps1BiosConsoleCalls.lastFlushFinal = final;
}
