#include "ccc/mdebug_importer.h"

namespace ccc
{
	Outcome<void> mdebug_import_table(SymbolDatabase&, std::span<const std::uint8_t>, std::int32_t,
		const SymbolOrigin&, std::uint32_t, const DemanglerFunctions&, const std::uint8_t*)
	{
		return CCC_FAILURE("MIPS debug symbol import is not built yet.");
	}
} // namespace ccc
