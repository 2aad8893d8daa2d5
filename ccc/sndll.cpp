/*
 * Decodes an SNDLL symbol image into an SNDLLFile, adds its symbols to a symbol database and
 * prints them. read_sndll_file checks the magic and the size, takes three header fields and hands
 * them to read_sndll_symbols, which holds the record table against the image and copies out types,
 * values and names. The result has its own strings, so the image may go once reading is done.
 * import_sndll_symbols then sorts the usable records by the section at their address, so the
 * database needs its sections first.
 */
#include "ccc/sndll.h"

#include <array>

namespace ccc
{
	namespace
	{
		constexpr std::size_t V1_HEADER_SIZE = 52;
		constexpr std::size_t V2_HEADER_SIZE = 60;
		constexpr std::uint64_t RECORD_SIZE = 12;
		constexpr std::size_t SYMBOLS_FIELD = 12;
		constexpr std::size_t SYMBOL_COUNT_FIELD = 16;
		constexpr std::size_t ELF_PATH_FIELD = 20;
		constexpr std::size_t RECORD_STRING = 0;
		constexpr std::size_t RECORD_VALUE = 4;
		constexpr std::size_t RECORD_TYPE = 10;

		constexpr std::array<const char*, 5> TYPE_NAMES = {"NIL", "EXTERNAL", "RELATIVE", "WEAK", "ABSOLUTE"};

		// Puts a little-endian word together byte by byte, so `at` needs no alignment. There is no
		// bounds check here: callers must have made sure that at + 3 lies inside the image.
		std::uint32_t read32(std::span<const std::uint8_t> bytes, std::size_t at)
		{
			return static_cast<std::uint32_t>(bytes[at]) | (static_cast<std::uint32_t>(bytes[at + 1]) << 8) |
				   (static_cast<std::uint32_t>(bytes[at + 2]) << 16) | (static_cast<std::uint32_t>(bytes[at + 3]) << 24);
		}

		// Without a base address the fields already count from the start of the image, so nothing
		// is subtracted.
		std::uint32_t base_or_zero(std::uint32_t base_address) { return base_address == NO_ADDRESS ? 0 : base_address; }
	} // namespace

	Outcome<SNDLLFile> read_sndll_file(std::span<const std::uint8_t> image, std::uint32_t base_address, SNDLLKind kind)
	{
		if (image.size() < 4)
			return CCC_FAILURE("Failed to read SNDLL header.");
		if (image[0] != 'S' || image[1] != 'N' || image[2] != 'R')
			return CCC_FAILURE("Not a SNDLL %s.", base_address == NO_ADDRESS ? "file" : "section");

		SNDLLVersion version;
		switch (image[3])
		{
			case '1':
				// The size is tested before the fields are read: the last one used, at 20, ends at
				// byte 24, well inside the header.
				if (image.size() < V1_HEADER_SIZE)
					return CCC_FAILURE("File too small to contain SNDLL V1 header.");
				version = SNDLLVersion::V1;
				break;
			case '2':
				if (image.size() < V2_HEADER_SIZE)
					return CCC_FAILURE("File too small to contain SNDLL V2 header.");
				version = SNDLLVersion::V2;
				break;
			default:
				return CCC_FAILURE("Unknown SNDLL version '%c'.", static_cast<char>(image[3]));
		}

		SNDLLHeader header;
		header.symbols = read32(image, SYMBOLS_FIELD);
		header.symbol_count = read32(image, SYMBOL_COUNT_FIELD);
		header.elf_path = read32(image, ELF_PATH_FIELD);
		return read_sndll_symbols(image, base_address, kind, header, version);
	}

	Outcome<SNDLLFile> read_sndll_symbols(std::span<const std::uint8_t> image, std::uint32_t base_address,
		SNDLLKind kind, const SNDLLHeader& header, SNDLLVersion version)
	{
		SNDLLFile file;
		file.base_address = base_address;
		file.kind = kind;
		file.version = version;

		if (header.elf_path != 0)
		{
			// A path that is given but cannot be read fails the whole file, unlike a symbol name.
			const std::optional<std::string_view> path = get_string(image, header.elf_path);
			if (!path)
				return CCC_FAILURE("SNDLL header has invalid ELF path field.");
			file.elf_path = *path;
		}

		if (header.symbol_count > SNDLL_MAX_SYMBOL_COUNT)
			return CCC_FAILURE("SNDLL symbol count is too high.");

		// The whole record table must be there before room is made for it, or a tiny file could
		// ask for megabytes.
		const std::uint32_t base = base_or_zero(base_address);
		// With symbols 0x100040 and base 0x100000 the table starts at 0x40, and three records need
		// 64 + 36 = 100 bytes. The sum is done in 64 bits so that a large offset cannot wrap to a
		// small one and pass.
		const std::uint32_t first_record = header.symbols - base;
		if (header.symbol_count > 0 &&
			static_cast<std::uint64_t>(first_record) + RECORD_SIZE * header.symbol_count > image.size())
			return CCC_FAILURE("SNDLL symbol out of range.");

		file.symbols.reserve(header.symbol_count);
		for (std::uint32_t i = 0; i < header.symbol_count; i++)
		{
			const std::uint32_t position = header.symbols + static_cast<std::uint32_t>(RECORD_SIZE) * i - base;
			if (static_cast<std::uint64_t>(position) + RECORD_SIZE > image.size())
				return CCC_FAILURE("SNDLL symbol out of range.");

			SNDLLSymbol& symbol = file.symbols.emplace_back();
			symbol.type = image[position + RECORD_TYPE];
			symbol.value = read32(image, position + RECORD_VALUE);
			const std::uint32_t string = read32(image, position + RECORD_STRING);
			if (string != 0)
			{
				// A name that cannot be found is left empty: the import passes such symbols over.
				if (const std::optional<std::string_view> name = get_string(image, static_cast<std::uint32_t>(string - base)))
					symbol.name = *name;
			}
		}
		return file;
	}

	Outcome<void> import_sndll_symbols(SymbolDatabase& database, const SNDLLFile& file, const SymbolOrigin& origin,
		std::uint32_t importer_flags, const DemanglerFunctions& demangler)
	{
		for (const SNDLLSymbol& symbol : file.symbols)
		{
			if (symbol.value == 0 || symbol.name.empty())
				continue;

			// In a whole file the values are relative to the load address: 0x40 at base 0x100000
			// becomes 0x100040. Values from a section, and absolute ones, are used as they are.
			std::uint32_t address = symbol.value;
			if (file.kind == SNDLLKind::FILE && file.base_address != NO_ADDRESS && symbol.type != SNDLL_ABSOLUTE)
				address += file.base_address;

			// Unless the flag is set, a function or variable already at this address wins over the
			// SNDLL symbol. Labels are not looked up.
			if ((importer_flags & SKIP_SAME_ADDRESS_CHECK) == 0 &&
				(database.functions.handle_at_start_address(address).valid() ||
					database.global_variables.handle_at_start_address(address).valid() ||
					database.local_variables.handle_at_start_address(address).valid()))
				continue;

			const Section* section = database.sections.find_overlapping(address);
			if (section && section->is_code_section())
			{
				Outcome<Function*> function = database.functions.add_demangled(symbol.name, origin.source, origin.module,
					address, importer_flags, demangler);
				// An error ends the import at once; symbols added before it stay in the database.
				CCC_RETURN_IF_ERROR(function);
			}
			else if (section && section->is_data_section())
			{
				Outcome<GlobalVariable*> global = database.global_variables.add_demangled(symbol.name, origin.source,
					origin.module, address, importer_flags, demangler);
				CCC_RETURN_IF_ERROR(global);
			}
			else
			{
				Outcome<Label*> label = database.labels.add_at(symbol.name, origin.source, origin.module, address);
				CCC_RETURN_IF_ERROR(label);
			}
		}
		return {};
	}

	void print_sndll_symbols(std::FILE* out, const SNDLLFile& file)
	{
		std::fprintf(out, "SNDLL SYMBOLS:\n");
		for (const SNDLLSymbol& symbol : file.symbols)
		{
			// The type byte is stored unchecked by the reader, so it is tested before it indexes
			// the table: 4 prints ABSOLUTE, 5 prints invalid.
			const char* type = symbol.type < TYPE_NAMES.size() ? TYPE_NAMES[symbol.type] : "invalid";
			std::fprintf(out, "%8s %08x %s\n", type, symbol.value, symbol.name.empty() ? "(no string)" : symbol.name.c_str());
		}
	}
} // namespace ccc
