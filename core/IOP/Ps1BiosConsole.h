#pragma once

#include <cstdint>

// The PS1 BIOS console: in PS1 mode the character functions of the PS1 BIOS are watched and their
// text collected into lines for the IOP console. Not built yet: the hook and the flush count
// their calls (the last flush's final flag kept), and the BIOS call always proceeds.

// Called before an instruction at 0xA0, 0xB0 or 0xC0 (physical) in PS1 mode; 0: the call
// proceeds.
int Ps1BiosCallHook();
void Ps1BiosConsoleFlush(bool final);

struct Ps1BiosConsoleCallRecord
{
	std::uint32_t hooks;
	std::uint32_t hookPcs[16];
	std::uint32_t flushes;
	bool lastFlushFinal;
};
extern Ps1BiosConsoleCallRecord Ps1BiosConsoleCalls;
