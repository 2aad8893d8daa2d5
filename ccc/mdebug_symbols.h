#pragma once

#include "ccc/mdebug_section.h"
#include "ccc/stabs.h"
#include "ccc/util.h"

#include <cstdint>
#include <vector>

// The local symbols of one .mdebug file turned into source-level records: STABS texts joined over
// continuation symbols and parsed, the codes that mark structure (source files, blocks, function
// ends) as records of their own, and native symbols passed through. The records point into the
// file, which points into the image: both must outlive them.
namespace ccc
{
	enum class ParsedSymbolKind : std::uint32_t
	{
		STABS_DEFINITION = 0,
		SOURCE_PATH = 1,
		INCLUDED_PATH = 2,
		BLOCK_BEGIN = 3,
		BLOCK_END = 4,
		FUNCTION_END = 5,
		PLAIN = 6,
	};

	struct ParsedSymbol
	{
		ParsedSymbolKind kind = ParsedSymbolKind::PLAIN;
		// For a joined STABS text, the last symbol of the run.
		const MdebugSymbol* raw = nullptr;
		// Of STABS definitions only.
		StabsSymbol stabs;
		// Repeats a type definition of an earlier record: the importer skips it.
		bool duplicate = false;
		bool as_typedef = false;
	};

	// importer_flags is the caller's copy for this file: a truncated STABS text clears
	// FAIL_ON_PARSE_PROBLEMS in it for the rest of the file.
	Outcome<std::vector<ParsedSymbol>> collect_parsed_symbols(const MdebugFile& file, std::uint32_t& importer_flags);
} // namespace ccc
