#include "core/Debugger/SymbolGuardian.h"

#include "core/IOP/IopNeighbourCalls.h"

SymbolGuardian R3000SymbolGuardian;

void SymbolGuardian::ClearIrxModules()
{
	RecordIopNeighbourCall("SymbolGuardian::ClearIrxModules");
}
