#pragma once

// The guardian of a processor's symbol database, through which the debugger, the symbol
// importer and the IOP module loader reach it. The database is not built yet: what the IOP asks
// of its guardian is recorded with the IOP's neighbour calls.
class SymbolGuardian
{
public:
	// Drops the symbols of every IRX module (the IOP kernel reloads its modules).
	void ClearIrxModules();
};

// The IOP's guardian.
extern SymbolGuardian R3000SymbolGuardian;
