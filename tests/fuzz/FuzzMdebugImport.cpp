// An .mdebug section through the whole import, as the debugger runs it (flags 0x2180) and again
// in strict mode (0x200 added). An ELF input (the GNU-built fixtures) imports every table it
// holds; any other input gives the section offset in its first four bytes. Every bad input must
// end as an error record, in bounded time.
#include "ccc/elf.h"
#include "ccc/mdebug_importer.h"
#include "ccc/symbol_database.h"
#include "ccc/symbol_file.h"
#include "ccc/symbol_table.h"

#include <cstdint>
#include <cstring>
#include <vector>

namespace
{
	constexpr std::uint32_t DEBUGGER_FLAGS = ccc::OMIT_MEMBER_FUNCTIONS | ccc::DROP_ADDRESSLESS_FUNCTIONS |
											 ccc::ONE_FUNCTION_PER_ADDRESS_NAME;

	void Discard(const ccc::ErrorRecord&, ccc::ErrorLevel) {}

	void ImportSection(std::span<const std::uint8_t> image, std::int32_t section_offset)
	{
		for (const std::uint32_t flags : {DEBUGGER_FLAGS, DEBUGGER_FLAGS | ccc::FAIL_ON_PARSE_PROBLEMS})
		{
			ccc::SymbolDatabase database;
			const ccc::Outcome<ccc::SymbolHandle<ccc::SymbolSource>> source = database.source_for_name("fuzz");
			const ccc::Module* module = *database.modules.add("fuzz", ccc::NO_ADDRESS, *source, nullptr);
			(void)ccc::mdebug_import_table(database, image, section_offset, {*source, module}, flags, {}, nullptr);
		}
	}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
	ccc::install_error_callback(&Discard);
	if (size >= 4 && std::memcmp(data, "\x7F" "ELF", 4) == 0)
	{
		ccc::Outcome<std::unique_ptr<ccc::SymbolFile>> file =
			ccc::read_symbol_file(std::vector<std::uint8_t>(data, data + size), "fuzz.elf");
		if (!file.success())
			return 0;
		const ccc::Outcome<std::vector<std::unique_ptr<ccc::SymbolTable>>> tables = (*file)->all_tables();
		if (!tables.success())
			return 0;
		for (const std::uint32_t flags : {DEBUGGER_FLAGS, DEBUGGER_FLAGS | ccc::FAIL_ON_PARSE_PROBLEMS})
		{
			ccc::SymbolDatabase database;
			(void)ccc::import_tables_into_database(database, *tables, "fuzz.elf", ccc::NO_ADDRESS, flags, {}, nullptr);
		}
		return 0;
	}
	if (size < 4)
		return 0;
	std::int32_t section_offset;
	std::memcpy(&section_offset, data, 4);
	const std::vector<std::uint8_t> image(data + 4, data + size);
	ImportSection(image, section_offset);
	return 0;
}
