#pragma once

#include "ccc/elf.h"
#include "ccc/symbol_table.h"
#include "ccc/util.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

// A file that holds symbol tables, recognised by its first four bytes: an ELF file or an SNDLL
// file. It hands out its tables, ready for the import driver.
namespace ccc
{
	struct SNDLLFile;

	struct SectionRequest
	{
		std::string section_name;
		SymbolTableFormat format;
	};

	class SymbolFile
	{
	public:
		virtual ~SymbolFile() = default;

		virtual std::string file_name() const = 0;
		virtual Outcome<std::vector<std::unique_ptr<SymbolTable>>> all_tables() const = 0;
		virtual Outcome<std::vector<std::unique_ptr<SymbolTable>>> tables_from_sections(
			const std::vector<SectionRequest>& sections) const = 0;
	};

	// Its tables refer into the image: it must outlive them.
	class ElfSymbolFile : public SymbolFile
	{
	public:
		ElfSymbolFile(ElfImage elf, std::string name);

		std::string file_name() const override;
		// The section-headers table, then one table per format found by section name, in format order.
		Outcome<std::vector<std::unique_ptr<SymbolTable>>> all_tables() const override;
		Outcome<std::vector<std::unique_ptr<SymbolTable>>> tables_from_sections(
			const std::vector<SectionRequest>& sections) const override;

		const ElfImage& elf() const { return m_elf; }

	private:
		ElfImage m_elf;
		std::string m_name;
	};

	class SNDLLSymbolFile : public SymbolFile
	{
	public:
		explicit SNDLLSymbolFile(std::shared_ptr<SNDLLFile> sndll);

		// The ELF path the file names, which may be empty.
		std::string file_name() const override;
		Outcome<std::vector<std::unique_ptr<SymbolTable>>> all_tables() const override;
		Outcome<std::vector<std::unique_ptr<SymbolTable>>> tables_from_sections(
			const std::vector<SectionRequest>& sections) const override;

	private:
		std::shared_ptr<SNDLLFile> m_sndll;
	};

	Outcome<std::unique_ptr<SymbolFile>> read_symbol_file(std::vector<std::uint8_t> image, std::string file_name);
} // namespace ccc
