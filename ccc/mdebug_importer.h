#pragma once

#include "ccc/ast.h"
#include "ccc/elf_symtab.h"
#include "ccc/importer_flags.h"
#include "ccc/mdebug_section.h"
#include "ccc/symbol_database.h"
#include "ccc/util.h"

#include <cstdint>
#include <map>
#include <span>
#include <string>

// The import of an ELF's .mdebug section: every file descriptor parsed and analysed in turn, then
// the passes that need all files: single-file data types, type-name resolution, type sizes,
// variable sizes and the clean-up of function addresses the debugging data gets wrong.
namespace ccc
{
	struct MdebugImportContext
	{
		const MdebugReader* reader = nullptr;
		// External PROC symbols by address and GLOBAL symbols by name.
		std::map<std::uint32_t, const MdebugSymbol*> external_functions;
		std::map<std::string, const MdebugSymbol*, std::less<>> external_globals;
		SymbolOrigin origin;
		std::uint32_t importer_flags = 0;
		DemanglerFunctions demangler;
		// Where the ELF puts its functions, when the section came with its ELF file.
		const ElfTextLayout* text_layout = nullptr;
	};

	Outcome<void> mdebug_import_table(SymbolDatabase& database, std::span<const std::uint8_t> image,
		std::int32_t section_offset, const SymbolOrigin& origin, std::uint32_t importer_flags,
		const DemanglerFunctions& demangler, const std::uint8_t* interrupt, const ElfTextLayout* text_layout = nullptr);
	Outcome<void> mdebug_import_all_files(SymbolDatabase& database, const MdebugImportContext& context,
		const std::uint8_t* interrupt);
	Outcome<void> mdebug_import_one_file(SymbolDatabase& database, const MdebugFile& file,
		const MdebugImportContext& context);

	// What one walk of type-name resolution shares; the walk goes on after a failure, and the
	// last failure stored is the walk's result.
	struct TypeNameResolution
	{
		SymbolDatabase& database;
		const SymbolOrigin& origin;
		std::uint32_t importer_flags;
		Outcome<void> result;
	};

	void resolve_stabs_type_names(ast::Node& node, TypeNameResolution& resolution);
	void compute_type_sizes(ast::Node& node, SymbolDatabase& database);
} // namespace ccc
