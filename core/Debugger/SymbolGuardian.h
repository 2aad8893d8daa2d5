#pragma once

#include "ccc/symbol_database.h"

#include <functional>
#include <shared_mutex>

// The guardian of a processor's symbol database, through which the debugger, the symbol importer
// and the IOP module loader reach it: every access holds its lock, exclusive for changes.
class SymbolGuardian
{
public:
	// Runs the callback on the database under the exclusive lock.
	void WithExclusiveAccess(const std::function<void(ccc::SymbolDatabase& database)>& callback);

	// Drops the symbols of every IRX module (the IOP kernel reloads its modules).
	void ClearIrxModules();

private:
	std::shared_mutex m_lock;
	ccc::SymbolDatabase m_database;
};

// The IOP's guardian.
extern SymbolGuardian R3000SymbolGuardian;
