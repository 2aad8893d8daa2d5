// Any file offered as a symbol file, ELF or SNDLL, recognised, asked for its tables (all, and
// by section), imported and printed. Every bad input must end as an error record.
#include "ccc/symbol_database.h"
#include "ccc/symbol_file.h"
#include "ccc/symbol_table.h"

#include <cstdint>
#include <cstdio>
#include <vector>

namespace
{
	void Discard(const ccc::ErrorRecord&, ccc::ErrorLevel) {}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
	ccc::install_error_callback(&Discard);
	ccc::Outcome<std::unique_ptr<ccc::SymbolFile>> file =
		ccc::read_symbol_file(std::vector<std::uint8_t>(data, data + size), "fuzz.sym");
	if (!file.success())
		return 0;

	ccc::Outcome<std::vector<std::unique_ptr<ccc::SymbolTable>>> tables = (*file)->all_tables();
	(void)(*file)->tables_from_sections({{".sndata", ccc::SymbolTableFormat::SNDLL},
		{".symtab", ccc::SymbolTableFormat::SYMTAB}});
	(void)(*file)->file_name();
	if (!tables.success())
		return 0;

	// An SNDLL file's tables stay usable after the file is gone; an ELF file must outlive them.
	if (dynamic_cast<ccc::SNDLLSymbolFile*>(file->get()))
		file->reset();
	ccc::SymbolDatabase database;
	(void)ccc::import_tables_into_database(database, *tables, "fuzz.sym", 0x1000, 0, {}, nullptr);
	static std::FILE* const sink = std::fopen("/dev/null", "w");
	if (sink)
	{
		for (const auto& table : *tables)
			(void)table->print_symbols(sink, 0);
	}
	return 0;
}
