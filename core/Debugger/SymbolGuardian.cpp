#include "core/Debugger/SymbolGuardian.h"

#include <mutex>
#include <vector>

SymbolGuardian R3000SymbolGuardian;

void SymbolGuardian::WithExclusiveAccess(const std::function<void(ccc::SymbolDatabase& database)>& callback)
{
	std::unique_lock lock(m_lock);
	callback(m_database);
}

void SymbolGuardian::ClearIrxModules()
{
	WithExclusiveAccess([](ccc::SymbolDatabase& database) {
		std::vector<ccc::SymbolHandle<ccc::Module>> irx;
		for (const ccc::Module& module : database.modules)
		{
			if (module.irx_module)
				irx.push_back(module.handle());
		}
		for (const ccc::SymbolHandle<ccc::Module> module : irx)
			database.drop_symbols_of_module(module, false);
	});
}
