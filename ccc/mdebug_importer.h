#pragma once

#include "ccc/importer_flags.h"
#include "ccc/symbol_database.h"
#include "ccc/util.h"

#include <cstdint>
#include <span>

// The import of an ELF's .mdebug section into the database.
namespace ccc
{
	Outcome<void> mdebug_import_table(SymbolDatabase& database, std::span<const std::uint8_t> image,
		std::int32_t section_offset, const SymbolOrigin& origin, std::uint32_t importer_flags,
		const DemanglerFunctions& demangler, const std::uint8_t* interrupt);
} // namespace ccc
