// One STABS text through the parser and the enumeration of its numbered types. Every bad input
// must end as an error record, however deeply its types nest.
#include "ccc/stabs.h"

#include <cstdint>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
	const std::string text(reinterpret_cast<const char*>(data), size);
	const char* cursor = text.c_str();
	ccc::Outcome<ccc::StabsSymbol> symbol = ccc::parse_stabs_symbol(cursor);
	if (!symbol.success())
		return 0;
	ccc::StabsTypeMap types;
	symbol->type->enumerate_numbered_types(types);

	// The parts on their own, from the same text.
	cursor = text.c_str();
	(void)ccc::parse_stabs_type_text(cursor);
	cursor = text.c_str();
	(void)ccc::parse_stabs_fields(cursor);
	cursor = text.c_str();
	(void)ccc::parse_stabs_member_functions(cursor);
	return 0;
}
