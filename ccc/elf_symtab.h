#pragma once

#include "ccc/symbol_database.h"
#include "ccc/util.h"

#include <cstdint>
#include <cstdio>
#include <map>
#include <span>
#include <string>
#include <string_view>
#include <vector>

// The ELF symbol table (.symtab with its linked string table): labels, functions, globals and
// source files for the database, and a printed listing; and where an ELF file puts its code.
namespace ccc
{
	struct ElfImage;

	// Where an ELF file puts its code: the address ranges of its executable sections and the
	// addresses its .symtab gives its functions. The linker leaves the .mdebug values of
	// functions in COMDAT sections (template members, inline functions G++ emits out of line)
	// unrelocated, so the .mdebug import checks the functions it would make against this.
	struct ElfTextLayout
	{
		struct Range
		{
			std::uint32_t start = 0;
			std::uint32_t end = 0;
		};

		// Empty when no executable section has an address (an object file): no range is checked.
		std::vector<Range> executable_sections;
		// Mangled names as written; a name may be given to several static functions.
		std::multimap<std::string, std::uint32_t, std::less<>> function_addresses;

		// Why a function of that name cannot start at the address, or null when it can.
		const char* misplacement(std::string_view name, std::uint32_t address) const;
	};

	// A .symtab that cannot be read gives no function addresses.
	ElfTextLayout read_elf_text_layout(const ElfImage& elf);

	Outcome<void> import_elf_symtab(SymbolDatabase& database, const SymbolOrigin& origin,
		std::span<const std::uint8_t> symtab, std::span<const std::uint8_t> strtab, std::uint32_t importer_flags,
		const DemanglerFunctions& demangler);

	Outcome<void> print_elf_symtab(std::FILE* out, std::span<const std::uint8_t> symtab,
		std::span<const std::uint8_t> strtab);
} // namespace ccc
