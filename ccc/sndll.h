#pragma once

#include "ccc/symbol_database.h"
#include "ccc/util.h"

#include <cstdint>
#include <cstdio>
#include <span>
#include <string>
#include <vector>

// SNDLL symbol images: a header, 12-byte symbol records and their texts, as a whole file or as an
// ELF's .sndata section. Address fields are relative to the base address given to the reader.
namespace ccc
{
	enum SNDLLSymbolType : std::uint8_t
	{
		SNDLL_NIL = 0,
		SNDLL_EXTERNAL = 1,
		SNDLL_RELATIVE = 2,
		SNDLL_WEAK = 3,
		SNDLL_ABSOLUTE = 4,
	};

	enum class SNDLLKind : std::uint32_t
	{
		SECTION = 0,
		FILE = 1,
	};

	enum class SNDLLVersion : std::uint32_t
	{
		V1 = 0,
		V2 = 1,
	};

	// The header fields the reader uses.
	struct SNDLLHeader
	{
		std::uint32_t symbols = 0;
		std::uint32_t symbol_count = 0;
		// A position in the image, without the base address subtracted; 0 for none.
		std::uint32_t elf_path = 0;
	};

	struct SNDLLSymbol
	{
		std::uint8_t type = SNDLL_NIL;
		std::uint32_t value = 0;
		std::string name;
	};

	struct SNDLLFile
	{
		std::uint32_t base_address = NO_ADDRESS;
		SNDLLKind kind = SNDLLKind::FILE;
		SNDLLVersion version = SNDLLVersion::V1;
		std::string elf_path;
		std::vector<SNDLLSymbol> symbols;
	};

	// More records than this are refused before any is read.
	constexpr std::uint32_t SNDLL_MAX_SYMBOL_COUNT = 838859;

	Outcome<SNDLLFile> read_sndll_file(std::span<const std::uint8_t> image, std::uint32_t base_address, SNDLLKind kind);
	Outcome<SNDLLFile> read_sndll_symbols(std::span<const std::uint8_t> image, std::uint32_t base_address,
		SNDLLKind kind, const SNDLLHeader& header, SNDLLVersion version);

	// Each symbol becomes a function, global or label by the section that holds its address.
	Outcome<void> import_sndll_symbols(SymbolDatabase& database, const SNDLLFile& file, const SymbolOrigin& origin,
		std::uint32_t importer_flags, const DemanglerFunctions& demangler);
	void print_sndll_symbols(std::FILE* out, const SNDLLFile& file);
} // namespace ccc
