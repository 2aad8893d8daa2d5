// A guest ELF file through the symbol-table library as the debugger takes it: read the image,
// make every table it holds, import them together into a fresh database (and each alone, so
// that one failing table does not hide the others), then print every table. Every bad input
// must end as an error record.
#include "ccc/elf.h"
#include "ccc/symbol_database.h"
#include "ccc/symbol_file.h"
#include "ccc/symbol_table.h"

#include <cstdint>
#include <cstdio>
#include <vector>

namespace
{
	void Discard(const ccc::ErrorRecord&, ccc::ErrorLevel) {}

	void PrintAll(const std::vector<std::unique_ptr<ccc::SymbolTable>>& tables)
	{
		static std::FILE* const sink = std::fopen("/dev/null", "w");
		if (!sink)
			return;
		for (const auto& table : tables)
		{
			(void)table->print_headers(sink);
			(void)table->print_symbols(sink, ccc::PRINT_LOCALS | ccc::PRINT_PROCEDURE_DESCRIPTORS | ccc::PRINT_EXTERNALS);
		}
	}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
	ccc::install_error_callback(&Discard);
	ccc::Outcome<ccc::ElfImage> elf = ccc::read_elf_image(std::vector<std::uint8_t>(data, data + size));
	if (!elf.success())
		return 0;

	const ccc::ElfSymbolFile file(std::move(*elf), "fuzz.elf");
	const ccc::Outcome<std::vector<std::unique_ptr<ccc::SymbolTable>>> tables = file.all_tables();
	if (!tables.success())
		return 0;

	ccc::SymbolDatabase database;
	(void)ccc::import_tables_into_database(database, *tables, "fuzz.elf", ccc::NO_ADDRESS, 0, {}, nullptr);
	for (const ccc::SymbolTableFormatInfo& format : ccc::symbol_table_formats)
	{
		ccc::Outcome<std::vector<std::unique_ptr<ccc::SymbolTable>>> alone =
			file.tables_from_sections({{format.section_name, format.format}});
		if (!alone.success())
			continue;
		alone->insert(alone->begin(), std::make_unique<ccc::ElfSectionHeadersSymbolTable>(file.elf()));
		ccc::SymbolDatabase separate;
		(void)ccc::import_tables_into_database(separate, *alone, "fuzz.elf", 0x100000, ccc::SKIP_SAME_ADDRESS_CHECK, {},
			nullptr);
	}
	PrintAll(*tables);
	(void)file.elf().entry_point_segment();
	(void)file.elf().bytes_at_address(file.elf().header.e_entry, 16);
	return 0;
}
