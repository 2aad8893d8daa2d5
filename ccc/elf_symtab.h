#pragma once

#include "ccc/symbol_database.h"
#include "ccc/util.h"

#include <cstdint>
#include <cstdio>
#include <span>

// The ELF symbol table (.symtab with its linked string table): labels, functions, globals and
// source files for the database, and a printed listing.
namespace ccc
{
	Outcome<void> import_elf_symtab(SymbolDatabase& database, const SymbolOrigin& origin,
		std::span<const std::uint8_t> symtab, std::span<const std::uint8_t> strtab, std::uint32_t importer_flags,
		const DemanglerFunctions& demangler);

	Outcome<void> print_elf_symtab(std::FILE* out, std::span<const std::uint8_t> symtab,
		std::span<const std::uint8_t> strtab);
} // namespace ccc
