/*
 * Gives the symbol table formats one interface for printing and importing, with each class handing
 * the real work to the code for its format. make_tables_for_elf checks a section and wraps it in
 * the matching class; import_tables_into_database then runs a list of tables, in order, against
 * one database under a newly added module. The .mdebug and .symtab tables hold views of the image,
 * not copies, so the image must outlive them, whereas an SNDLL table shares ownership of its
 * parsed file.
 */
#include "ccc/symbol_table.h"

#include "ccc/elf.h"
#include "ccc/elf_symtab.h"
#include "ccc/mdebug_importer.h"
#include "ccc/mdebug_section.h"
#include "ccc/sndll.h"

namespace ccc
{
	// ElfSymbolFile::all_tables walks this array, so its order is also the order in which those
	// tables are built. The array size is written out and has to grow with a new entry.
	const std::array<SymbolTableFormatInfo, 3> symbol_table_formats = {{
		{SymbolTableFormat::MDEBUG, "mdebug", ".mdebug"},
		{SymbolTableFormat::SYMTAB, "symtab", ".symtab"},
		{SymbolTableFormat::SNDLL, "sndll", ".sndata"},
	}};

	namespace
	{
		constexpr std::size_t MIN_SNDLL_SECTION_SIZE = 4;
	} // namespace

	// The default for tables without headers to print: it writes nothing and succeeds, so callers
	// need not ask what a table supports.
	Outcome<void> SymbolTable::print_headers(std::FILE*) const { return {}; }

	Outcome<void> SymbolTable::print_symbols(std::FILE*, std::uint32_t) const { return {}; }

	MdebugSymbolTable::MdebugSymbolTable(std::span<const std::uint8_t> image, std::int32_t section_offset,
		std::optional<ElfTextLayout> text_layout)
		: m_image(image)
		, m_section_offset(section_offset)
		, m_text_layout(std::move(text_layout))
	{
	}

	const char* MdebugSymbolTable::name() const { return "MIPS Debug Symbol Table"; }

	Outcome<void> MdebugSymbolTable::import_symbols(SymbolDatabase& database, const SymbolOrigin& origin,
		std::uint32_t importer_flags, const DemanglerFunctions& demangler, const std::uint8_t* interrupt) const
	{
		// The layout is optional and is passed as a null pointer when absent. Otherwise the
		// pointer leads into this table, so it is valid only while the table lives.
		return mdebug_import_table(database, m_image, m_section_offset, origin, importer_flags, demangler, interrupt,
			m_text_layout ? &*m_text_layout : nullptr);
	}

	Outcome<void> MdebugSymbolTable::print_headers(std::FILE* out) const
	{
		// Each print call opens a reader of its own and keeps nothing between calls, so a
		// malformed section is reported here and not when the table is constructed.
		MdebugReader reader;
		Outcome<void> opened = reader.open(m_image, m_section_offset);
		CCC_RETURN_IF_ERROR(opened);
		reader.print_header(out);
		return {};
	}

	Outcome<void> MdebugSymbolTable::print_symbols(std::FILE* out, std::uint32_t print_options) const
	{
		MdebugReader reader;
		Outcome<void> opened = reader.open(m_image, m_section_offset);
		CCC_RETURN_IF_ERROR(opened);
		// The options are independent bits, each turned into one flag; with print_options 0 all
		// three flags are false.
		return reader.print_file_symbols(out, (print_options & PRINT_LOCALS) != 0,
			(print_options & PRINT_PROCEDURE_DESCRIPTORS) != 0, (print_options & PRINT_EXTERNALS) != 0);
	}

	SymtabSymbolTable::SymtabSymbolTable(std::span<const std::uint8_t> symtab, std::span<const std::uint8_t> strtab)
		: m_symtab(symtab)
		, m_strtab(strtab)
	{
	}

	const char* SymtabSymbolTable::name() const { return "ELF Symbol Table"; }

	// The interrupt pointer is left unnamed because the importer called here does not take one; of
	// the tables here, only the .mdebug one passes it on.
	Outcome<void> SymtabSymbolTable::import_symbols(SymbolDatabase& database, const SymbolOrigin& origin,
		std::uint32_t importer_flags, const DemanglerFunctions& demangler, const std::uint8_t*) const
	{
		return import_elf_symtab(database, origin, m_symtab, m_strtab, importer_flags, demangler);
	}

	Outcome<void> SymtabSymbolTable::print_symbols(std::FILE* out, std::uint32_t) const
	{
		return print_elf_symtab(out, m_symtab, m_strtab);
	}

	SNDLLSymbolTable::SNDLLSymbolTable(std::shared_ptr<SNDLLFile> sndll)
		: m_sndll(std::move(sndll))
	{
	}

	const char* SNDLLSymbolTable::name() const { return "SNDLL Symbol Table"; }

	Outcome<void> SNDLLSymbolTable::import_symbols(SymbolDatabase& database, const SymbolOrigin& origin,
		std::uint32_t importer_flags, const DemanglerFunctions& demangler, const std::uint8_t*) const
	{
		return import_sndll_symbols(database, *m_sndll, origin, importer_flags, demangler);
	}

	Outcome<void> SNDLLSymbolTable::print_symbols(std::FILE* out, std::uint32_t) const
	{
		print_sndll_symbols(out, *m_sndll);
		return {};
	}

	ElfSectionHeadersSymbolTable::ElfSectionHeadersSymbolTable(const ElfImage& elf)
		: m_elf(elf)
	{
	}

	const char* ElfSectionHeadersSymbolTable::name() const { return "ELF Section Headers"; }

	Outcome<void> ElfSectionHeadersSymbolTable::import_symbols(SymbolDatabase& database, const SymbolOrigin& origin,
		std::uint32_t, const DemanglerFunctions&, const std::uint8_t*) const
	{
		return import_sections(database, origin);
	}

	Outcome<void> ElfSectionHeadersSymbolTable::import_sections(SymbolDatabase& database,
		const SymbolOrigin& origin) const
	{
		for (const ElfSection& section : m_elf.sections)
		{
			// A header address of zero is taken to mean that the section has no place in memory.
			// It is stored as NO_ADDRESS so that the section does not seem to start at address
			// zero.
			const std::uint32_t address = section.header.sh_addr == 0 ? NO_ADDRESS : section.header.sh_addr;
			Outcome<Section*> symbol = database.sections.add(section.name, address, origin.source, origin.module);
			// Sections added before a failure stay in the database at this point;
			// import_tables_into_database removes them by dropping the module's symbols.
			CCC_RETURN_IF_ERROR(symbol);
			(*symbol)->set_size(section.header.sh_size);
		}
		return {};
	}

	Outcome<std::unique_ptr<SymbolTable>> make_tables_for_elf(const ElfSection& section, const ElfImage& elf,
		SymbolTableFormat format)
	{
		switch (format)
		{
			// This table gets the whole image and the section's offset within it, while the other
			// two formats are given only the bytes of their sections.
			case SymbolTableFormat::MDEBUG:
				// Its reader checks the contents whenever the table is used.
				return std::unique_ptr<SymbolTable>(std::make_unique<MdebugSymbolTable>(elf.image,
					static_cast<std::int32_t>(section.header.sh_offset), read_elf_text_layout(elf)));
			case SymbolTableFormat::SYMTAB:
			{
				const std::optional<std::span<const std::uint8_t>> bytes = elf.section_bytes(section);
				if (!bytes)
					return CCC_FAILURE("Section '%s' out of range.", section.name.c_str());
				// In ELF, section index 0 is the reserved undefined entry, so a zero link means
				// that no string table was named.
				if (section.header.sh_link == 0)
					return CCC_FAILURE("Section '%s' has no linked string table.", section.name.c_str());
				// The link is used as an index just below, so it must be less than the section
				// count: with 5 sections, 4 is the highest link accepted.
				if (section.header.sh_link >= elf.sections.size())
					return CCC_FAILURE("Section '%s' has out of range link field.", section.name.c_str());
				const ElfSection& linked = elf.sections[section.header.sh_link];
				const std::optional<std::span<const std::uint8_t>> linked_bytes = elf.section_bytes(linked);
				if (!linked_bytes)
					return CCC_FAILURE("Linked section '%s' out of range.", linked.name.c_str());
				return std::unique_ptr<SymbolTable>(std::make_unique<SymtabSymbolTable>(*bytes, *linked_bytes));
			}
			case SymbolTableFormat::SNDLL:
			{
				const std::optional<std::span<const std::uint8_t>> section_contents = elf.section_bytes(section);
				if (!section_contents)
					return CCC_FAILURE("Section '%s' out of range.", section.name.c_str());
				const std::span<const std::uint8_t> bytes = *section_contents;
				// The size test comes first so that bytes[0] is not read from an empty section.
				// Such a section only causes a warning and an empty pointer, which add_table in
				// symbol_file.cpp skips, so the file's other tables still load.
				if (bytes.size() < MIN_SNDLL_SECTION_SIZE || bytes[0] == 0)
				{
					CCC_WARN("Invalid SNDLL section.");
					return std::unique_ptr<SymbolTable>();
				}
				const std::uint32_t base = section.header.sh_addr == 0 ? NO_ADDRESS : section.header.sh_addr;
				Outcome<SNDLLFile> sndll = read_sndll_file(bytes, base, SNDLLKind::SECTION);
				CCC_RETURN_IF_ERROR(sndll);
				return std::unique_ptr<SymbolTable>(
					std::make_unique<SNDLLSymbolTable>(std::make_shared<SNDLLFile>(std::move(*sndll))));
			}
		}
		// Reached only when the format is none of the enumerators handled above; the caller then
		// gets success with no table.
		return std::unique_ptr<SymbolTable>();
	}

	Outcome<SymbolHandle<Module>> import_tables_into_database(SymbolDatabase& database,
		const std::vector<std::unique_ptr<SymbolTable>>& tables, std::string module_name, std::uint32_t base_address,
		std::uint32_t importer_flags, const DemanglerFunctions& demangler, const std::uint8_t* interrupt)
	{
		Outcome<SymbolHandle<SymbolSource>> importer = database.source_for_name("Symbol Table Importer");
		CCC_RETURN_IF_ERROR(importer);
		Outcome<Module*> module = database.modules.add(std::move(module_name), base_address, *importer, nullptr);
		CCC_RETURN_IF_ERROR(module);
		// The handle is kept instead of the pointer, because a pointer into the module list is
		// good only until that list changes.
		const SymbolHandle<Module> module_handle = (*module)->handle();

		// The tables must not be null. With an empty list the loop does nothing and the result is
		// a module without symbols.
		for (const std::unique_ptr<SymbolTable>& table : tables)
		{
			Outcome<SymbolHandle<SymbolSource>> source = database.source_for_name(table->name());
			if (!source.success())
			{
				// A failure in one table undoes the whole import: symbols that earlier tables
				// added under this module go as well. Cascade is off, so functions and source
				// files do not pull in the symbols they list.
				database.drop_symbols_of_module(module_handle, false);
				return source;
			}
			// The module is looked up afresh for each table, since an earlier import may have
			// added modules and moved the list. Each table has its own symbol source, named after
			// the table, while the module is shared by all of them.
			const SymbolOrigin origin{*source, database.modules.find_by_handle(module_handle)};
			Outcome<void> imported = table->import_symbols(database, origin, importer_flags, demangler, interrupt);
			if (!imported.success())
			{
				database.drop_symbols_of_module(module_handle, false);
				return imported;
			}
		}
		return module_handle;
	}
} // namespace ccc
