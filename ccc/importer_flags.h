#pragma once

#include <cstdint>

// The options of one import: the same three inputs steer every table's importer, the symbol
// creation, the .mdebug analysis and the STABS conversion.
namespace ccc
{
	enum ImporterFlags : std::uint32_t
	{
		NO_IMPORTER_FLAGS = 0,
		DEMANGLE_WITH_PARAMETERS = 0x0001,
		DEMANGLE_WITH_RETURN_TYPE = 0x0002,
		SKIP_SAME_ADDRESS_CHECK = 0x0004,
		NEVER_MERGE_DATA_TYPES = 0x0008,
		KEEP_MANGLED_NAMES = 0x0010,
		KEEP_SPECIAL_MEMBER_LISTS = 0x0020,
		OMIT_ACCESS_SPECIFIERS = 0x0040,
		OMIT_MEMBER_FUNCTIONS = 0x0080,
		DROP_ADDRESSLESS_FUNCTIONS = 0x0100,
		FAIL_ON_PARSE_PROBLEMS = 0x0200,
		ENUMS_AS_TYPEDEFS = 0x0400,
		STRUCTS_AS_TYPEDEFS = 0x0800,
		UNIONS_AS_TYPEDEFS = 0x1000,
		ONE_FUNCTION_PER_ADDRESS_NAME = 0x2000,
	};

	// The demangler's option bits that the flags select.
	constexpr int DEMANGLER_OPTION_PARAMETERS = 0x1;
	constexpr int DEMANGLER_OPTION_RETURN_TYPE_AFTER = 0x20;

	// Callbacks that return a newly allocated text (released with free) or null when the name
	// cannot be demangled. Either may be null: no demangling of that kind is done.
	struct DemanglerFunctions
	{
		char* (*demangle_name)(const char* mangled, int options) = nullptr;
		char* (*demangle_operator_name)(const char* operator_name, int options) = nullptr;
	};

	// Bit 0 of the byte that another thread sets to ask an .mdebug import to stop.
	constexpr std::uint8_t INTERRUPT_REQUESTED = 0x1;
} // namespace ccc
