/*
 * Turns the bytes of a file into an object that can hand out symbol tables. The first four bytes
 * choose the parser, and the object returned keeps the parsed result. An ELF file then builds its
 * tables section by section through make_tables_for_elf, while an SNDLL file is itself a single
 * table. Errors travel up as failed outcomes, so a caller gets either a complete table list or
 * none.
 */
#include "ccc/symbol_file.h"

#include "ccc/sndll.h"

namespace ccc
{
	namespace
	{
		// The magics are little-endian words: the bytes 53 4E 52 31, SNR1 in ASCII, give
		// 0x31524E53.
		constexpr std::uint32_t SNR1_MAGIC = 0x31524E53;
		constexpr std::uint32_t SNR2_MAGIC = 0x32524E53;
		constexpr std::uint32_t ELF_MAGIC = 0x464C457F;

		using TableList = std::vector<std::unique_ptr<SymbolTable>>;

		// Appends the section's table of the format, if it yields one.
		Outcome<void> add_table(TableList& tables, const ElfSection& section, const ElfImage& elf, SymbolTableFormat format)
		{
			Outcome<std::unique_ptr<SymbolTable>> table = make_tables_for_elf(section, elf, format);
			CCC_RETURN_IF_ERROR(table);
			// A null table means the section held nothing usable. Leaving it out keeps the list
			// free of null pointers, which import_tables_into_database dereferences without a
			// check.
			if (*table)
				tables.push_back(std::move(*table));
			return {};
		}
	} // namespace

	Outcome<std::unique_ptr<SymbolFile>> read_symbol_file(std::vector<std::uint8_t> image, std::string file_name)
	{
		if (image.size() < 4)
			return CCC_FAILURE("File too small.");
		// Assembled byte by byte, so the result does not depend on the byte order of the host. The
		// size test above has to come first.
		const std::uint32_t magic = static_cast<std::uint32_t>(image[0]) | (static_cast<std::uint32_t>(image[1]) << 8) |
									(static_cast<std::uint32_t>(image[2]) << 16) | (static_cast<std::uint32_t>(image[3]) << 24);
		if (magic == SNR1_MAGIC || magic == SNR2_MAGIC)
		{
			Outcome<SNDLLFile> sndll = read_sndll_file(image, NO_ADDRESS, SNDLLKind::FILE);
			CCC_RETURN_IF_ERROR(sndll);
			return std::unique_ptr<SymbolFile>(
				std::make_unique<SNDLLSymbolFile>(std::make_shared<SNDLLFile>(std::move(*sndll))));
		}
		if (magic == ELF_MAGIC)
		{
			Outcome<ElfImage> elf = read_elf_image(std::move(image));
			CCC_RETURN_IF_ERROR(elf);
			return std::unique_ptr<SymbolFile>(std::make_unique<ElfSymbolFile>(std::move(*elf), std::move(file_name)));
		}
		return CCC_FAILURE("Unknown file type.");
	}

	ElfSymbolFile::ElfSymbolFile(ElfImage elf, std::string name)
		: m_elf(std::move(elf))
		, m_name(std::move(name))
	{
	}

	std::string ElfSymbolFile::file_name() const { return m_name; }

	Outcome<std::vector<std::unique_ptr<SymbolTable>>> ElfSymbolFile::all_tables() const
	{
		TableList tables;
		tables.push_back(std::make_unique<ElfSectionHeadersSymbolTable>(m_elf));
		for (const SymbolTableFormatInfo& info : symbol_table_formats)
		{
			const ElfSection* section = m_elf.lookup_section(info.section_name);
			// An absent section is normal here because each known format is tried. In
			// tables_from_sections the caller named the section, so there its absence is an error.
			if (!section)
				continue;
			Outcome<void> added = add_table(tables, *section, m_elf, info.format);
			CCC_RETURN_IF_ERROR(added);
		}
		return tables;
	}

	Outcome<std::vector<std::unique_ptr<SymbolTable>>> ElfSymbolFile::tables_from_sections(
		const std::vector<SectionRequest>& sections) const
	{
		TableList tables;
		for (const SectionRequest& request : sections)
		{
			const ElfSection* section = m_elf.lookup_section(request.section_name);
			if (!section)
				return CCC_FAILURE("No '%s' section.", request.section_name.c_str());
			Outcome<void> added = add_table(tables, *section, m_elf, request.format);
			CCC_RETURN_IF_ERROR(added);
		}
		return tables;
	}

	SNDLLSymbolFile::SNDLLSymbolFile(std::shared_ptr<SNDLLFile> sndll)
		: m_sndll(std::move(sndll))
	{
	}

	std::string SNDLLSymbolFile::file_name() const { return m_sndll->elf_path; }

	Outcome<std::vector<std::unique_ptr<SymbolTable>>> SNDLLSymbolFile::all_tables() const
	{
		TableList tables;
		// The table shares ownership of the parsed file, so it stays usable after this object is
		// gone.
		tables.push_back(std::make_unique<SNDLLSymbolTable>(m_sndll));
		return tables;
	}

	Outcome<std::vector<std::unique_ptr<SymbolTable>>> SNDLLSymbolFile::tables_from_sections(
		const std::vector<SectionRequest>&) const
	{
		return CCC_FAILURE("An SNDLL file is not composed of sections.");
	}
} // namespace ccc
