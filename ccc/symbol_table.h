#pragma once

#include "ccc/elf_symtab.h"
#include "ccc/importer_flags.h"
#include "ccc/symbol_database.h"
#include "ccc/util.h"

#include <array>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

// The symbol tables of a symbol file, the formats recognised by ELF section name, and the driver
// that imports a list of tables into a database under one new module, undoing it on failure.
namespace ccc
{
	struct ElfImage;
	struct ElfSection;
	struct SNDLLFile;

	enum class SymbolTableFormat : std::uint32_t
	{
		MDEBUG = 0,
		SYMTAB = 1,
		SNDLL = 2,
	};

	struct SymbolTableFormatInfo
	{
		SymbolTableFormat format;
		const char* short_name;
		const char* section_name;
	};

	extern const std::array<SymbolTableFormatInfo, 3> symbol_table_formats;

	// Print option bits of MdebugSymbolTable::print_symbols.
	enum : std::uint32_t
	{
		PRINT_LOCALS = 1 << 0,
		PRINT_PROCEDURE_DESCRIPTORS = 1 << 1,
		PRINT_EXTERNALS = 1 << 2,
	};

	class SymbolTable
	{
	public:
		virtual ~SymbolTable() = default;

		// Static text naming the kind of table; also the name of its symbol source.
		virtual const char* name() const = 0;
		// interrupt: a byte another thread may set to stop an .mdebug import between files; may be null.
		virtual Outcome<void> import_symbols(SymbolDatabase& database, const SymbolOrigin& origin,
			std::uint32_t importer_flags, const DemanglerFunctions& demangler, const std::uint8_t* interrupt) const = 0;
		virtual Outcome<void> print_headers(std::FILE* out) const;
		virtual Outcome<void> print_symbols(std::FILE* out, std::uint32_t print_options) const;
	};

	// Views into the symbol file's image, which must outlive the table. With the ELF's text layout
	// the import makes no function where the layout says none can be.
	class MdebugSymbolTable : public SymbolTable
	{
	public:
		MdebugSymbolTable(std::span<const std::uint8_t> image, std::int32_t section_offset,
			std::optional<ElfTextLayout> text_layout = std::nullopt);

		const char* name() const override;
		Outcome<void> import_symbols(SymbolDatabase& database, const SymbolOrigin& origin, std::uint32_t importer_flags,
			const DemanglerFunctions& demangler, const std::uint8_t* interrupt) const override;
		Outcome<void> print_headers(std::FILE* out) const override;
		Outcome<void> print_symbols(std::FILE* out, std::uint32_t print_options) const override;

	private:
		std::span<const std::uint8_t> m_image;
		std::int32_t m_section_offset;
		std::optional<ElfTextLayout> m_text_layout;
	};

	class SymtabSymbolTable : public SymbolTable
	{
	public:
		SymtabSymbolTable(std::span<const std::uint8_t> symtab, std::span<const std::uint8_t> strtab);

		const char* name() const override;
		Outcome<void> import_symbols(SymbolDatabase& database, const SymbolOrigin& origin, std::uint32_t importer_flags,
			const DemanglerFunctions& demangler, const std::uint8_t* interrupt) const override;
		Outcome<void> print_symbols(std::FILE* out, std::uint32_t print_options) const override;

	private:
		std::span<const std::uint8_t> m_symtab;
		std::span<const std::uint8_t> m_strtab;
	};

	// Shares the parsed file, so it may outlive the symbol file that made it.
	class SNDLLSymbolTable : public SymbolTable
	{
	public:
		explicit SNDLLSymbolTable(std::shared_ptr<SNDLLFile> sndll);

		const char* name() const override;
		Outcome<void> import_symbols(SymbolDatabase& database, const SymbolOrigin& origin, std::uint32_t importer_flags,
			const DemanglerFunctions& demangler, const std::uint8_t* interrupt) const override;
		Outcome<void> print_symbols(std::FILE* out, std::uint32_t print_options) const override;

	private:
		std::shared_ptr<SNDLLFile> m_sndll;
	};

	// Refers to the symbol file's image, which must outlive the table.
	class ElfSectionHeadersSymbolTable : public SymbolTable
	{
	public:
		explicit ElfSectionHeadersSymbolTable(const ElfImage& elf);

		const char* name() const override;
		Outcome<void> import_symbols(SymbolDatabase& database, const SymbolOrigin& origin, std::uint32_t importer_flags,
			const DemanglerFunctions& demangler, const std::uint8_t* interrupt) const override;
		// One Section symbol per section header, the null section included.
		Outcome<void> import_sections(SymbolDatabase& database, const SymbolOrigin& origin) const;

	private:
		const ElfImage& m_elf;
	};

	// The table of the given format for one section, or null when the section yields none.
	Outcome<std::unique_ptr<SymbolTable>> make_tables_for_elf(const ElfSection& section, const ElfImage& elf,
		SymbolTableFormat format);

	// Imports the tables in order under a new module at the base address (NO_ADDRESS for none)
	// and gives its handle; on failure the module's symbols are dropped again.
	Outcome<SymbolHandle<Module>> import_tables_into_database(SymbolDatabase& database,
		const std::vector<std::unique_ptr<SymbolTable>>& tables, std::string module_name, std::uint32_t base_address,
		std::uint32_t importer_flags, const DemanglerFunctions& demangler, const std::uint8_t* interrupt);
} // namespace ccc
