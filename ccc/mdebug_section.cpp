/*
 * Turns the raw bytes of a MIPS symbolic debugging section into headers, symbols and procedure
 * descriptors, and prints them as text. The open method comes first: it reads the header, works
 * out how far the table offsets are off and checks the ranges the file descriptors claim, and only
 * then sets m_ready, which the methods that read tables check. From there a file index leads to a
 * run of local symbols and a run of procedure descriptors, which are attached to those symbols by
 * index. Table positions come from entry_offset, which applies the shared adjustment, and pass
 * in_bounds before the bytes are decoded.
 */
#include "ccc/mdebug_section.h"

#include <algorithm>
#include <array>
#include <limits>

namespace ccc
{
	namespace
	{
		// These are record sizes in the image, not sizeof of the structs, which are filled field
		// by field. They are signed 64-bit so that an offset that goes negative after the
		// adjustment stays negative and fails in_bounds instead of wrapping.
		constexpr std::int64_t HEADER_SIZE = 96;
		constexpr std::int64_t FILE_DESCRIPTOR_SIZE = 72;
		constexpr std::int64_t PROCEDURE_DESCRIPTOR_SIZE = 52;
		constexpr std::int64_t SYMBOL_SIZE = 12;
		constexpr std::int64_t EXTERNAL_SYMBOL_SIZE = 16;
		// An external entry has 4 bytes of its own before the same 12-byte record that local
		// symbols use, which makes up its 16 bytes.
		constexpr std::int64_t EXTERNAL_SYMBOL_RECORD = 4;
		constexpr std::uint16_t MDEBUG_MAGIC = 0x7009;
		constexpr std::uint8_t BIG_ENDIAN_FLAG = 0x80;
		constexpr std::int64_t FD_BIT_FIELD = 60;
		// The full index of a source path symbol, 0x8F300 + 0x64 = 0x8F364, so one comparison
		// tests both the STABS marker and the code.
		constexpr std::uint32_t N_SO_INDEX = STABS_INDEX_BASE + N_SO;
		// Start value of the search for the lowest table offset in open; if it is still there
		// afterwards, no table has a positive offset.
		constexpr std::int32_t NO_MINIMUM = std::numeric_limits<std::int32_t>::max();

		// File descriptor fields.
		constexpr std::int64_t FD_ADDRESS = 0;
		constexpr std::int64_t FD_NAME = 4;
		constexpr std::int64_t FD_STRING_BASE = 8;
		constexpr std::int64_t FD_FIRST_SYMBOL = 16;
		constexpr std::int64_t FD_SYMBOL_COUNT = 20;
		constexpr std::int64_t FD_FIRST_PROCEDURE = 40;
		constexpr std::int64_t FD_PROCEDURE_COUNT = 42;

		// Indexed by symbol type, so the order must follow MdebugSymbolType. Types 12 and 13 have
		// no name and hold null, which callers must handle like the null for values past the end.
		constexpr std::array<const char*, 16> SYMBOL_TYPE_NAMES = {"NIL", "GLOBAL", "STATIC", "PARAM", "LOCAL", "LABEL",
			"PROC", "BLOCK", "END", "MEMBER", "TYPEDEF", "FILE", nullptr, nullptr, "STATICPROC", "CONSTANT"};

		// Indexed by storage class, in the order of MdebugStorageClass. The field in a symbol is 5
		// bits wide, so the values 28 to 31 can occur and have no name.
		constexpr std::array<const char*, 28> STORAGE_CLASS_NAMES = {"NIL", "TEXT", "DATA", "BSS", "REGISTER", "ABS",
			"UNDEFINED", "LOCAL", "BITS", "DBX", "REG_IMAGE", "INFO", "USER_STRUCT", "SDATA", "SBSS", "RDATA", "VAR",
			"COMMON", "SCOMMON", "VAR_REGISTER", "VARIANT", "SUNDEFINED", "INIT", "BASED_VAR", "XDATA", "PDATA", "FINI",
			"NONGP"};

		struct StabsCodeName
		{
			std::uint32_t code;
			const char* name;
		};
		// Doubles as the list of valid codes: read_symbol refuses a STABS symbol whose code has no
		// entry here, so removing an entry makes every file that uses the code fail to read.
		constexpr StabsCodeName STABS_CODE_NAMES[] = {{N_STAB, "STAB"}, {N_GSYM, "GSYM"}, {N_FNAME, "FNAME"},
			{N_FUN, "FUN"}, {N_STSYM, "STSYM"}, {N_LCSYM, "LCSYM"}, {N_MAIN, "MAIN"}, {N_PC, "PC"}, {N_NSYMS, "NSYMS"},
			{N_NOMAP, "NOMAP"}, {N_OBJ, "OBJ"}, {N_OPT, "OPT"}, {N_RSYM, "RSYM"}, {N_M2C, "M2C"}, {N_SLINE, "SLINE"},
			{N_DSLINE, "DSLINE"}, {N_BSLINE, "BSLINE"}, {N_EFD, "EFD"}, {N_EHDECL, "EHDECL"}, {N_CATCH, "CATCH"},
			{N_SSYM, "SSYM"}, {N_SO, "SO"}, {N_LSYM, "LSYM"}, {N_BINCL, "BINCL"}, {N_SOL, "SOL"}, {N_PSYM, "PSYM"},
			{N_EINCL, "EINCL"}, {N_ENTRY, "ENTRY"}, {N_LBRAC, "LBRAC"}, {N_EXCL, "EXCL"}, {N_SCOPE, "SCOPE"},
			{N_RBRAC, "RBRAC"}, {N_BCOMM, "BCOMM"}, {N_ECOMM, "ECOMM"}, {N_ECOML, "ECOML"}, {N_NBTEXT, "NBTEXT"},
			{N_NBDATA, "NBDATA"}, {N_NBBSS, "NBBSS"}, {N_NBSTS, "NBSTS"}, {N_NBLCS, "NBLCS"}, {N_LENG, "LENG"}};

		// Assembles the value byte by byte, lowest first, so host byte order and alignment don't
		// matter: 78 56 34 12 gives 0x12345678. Bytes are widened before the shift, as an int
		// shifted by 24 could reach its sign bit. The caller must have checked the bounds.
		std::uint32_t read32(std::span<const std::uint8_t> bytes, std::int64_t at)
		{
			const std::uint8_t* p = bytes.data() + at;
			return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
				   (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
		}

		std::int32_t read_s32(std::span<const std::uint8_t> bytes, std::int64_t at)
		{
			return static_cast<std::int32_t>(read32(bytes, at));
		}

		std::uint16_t read16(std::span<const std::uint8_t> bytes, std::int64_t at)
		{
			return static_cast<std::uint16_t>(bytes[at] | (bytes[at + 1] << 8));
		}

		// A string at a file offset that may be negative or past the end.
		std::optional<std::string_view> string_at(std::span<const std::uint8_t> image, std::int64_t offset)
		{
			if (offset < 0)
				return std::nullopt;
			return get_string(image, static_cast<std::uint64_t>(offset));
		}

		MdebugSymbolicHeader read_header(std::span<const std::uint8_t> image, std::int64_t at)
		{
			MdebugSymbolicHeader h;
			h.magic = static_cast<std::int16_t>(read16(image, at));
			h.vstamp = static_cast<std::int16_t>(read16(image, at + 2));
			// The order here is the order of the fields in the image, so it must not change. After
			// the two 16-bit values come 23 fields of 4 bytes, and 4 + 23 * 4 = 96 is HEADER_SIZE.
			std::int32_t* fields[] = {&h.line_number_count, &h.line_numbers_size, &h.line_numbers_offset,
				&h.dense_numbers_count, &h.dense_numbers_offset, &h.procedure_descriptor_count,
				&h.procedure_descriptors_offset, &h.local_symbol_count, &h.local_symbols_offset,
				&h.optimization_symbols_count, &h.optimization_symbols_offset, &h.auxiliary_symbol_count,
				&h.auxiliary_symbols_offset, &h.local_strings_size, &h.local_strings_offset, &h.external_strings_size,
				&h.external_strings_offset, &h.file_descriptor_count, &h.file_descriptors_offset,
				&h.relative_file_descriptor_count, &h.relative_file_descriptors_offset, &h.external_symbols_count,
				&h.external_symbols_offset};
			for (std::size_t i = 0; i < std::size(fields); i++)
				*fields[i] = read_s32(image, at + 4 + 4 * static_cast<std::int64_t>(i));
			return h;
		}

		// Expects 52 readable bytes at the offset. The two register numbers at 36 and 38 are
		// 16-bit and the other fields 32-bit, so the last one, at 48, ends exactly at the record
		// size.
		MdebugProcedureDescriptor read_procedure_descriptor(std::span<const std::uint8_t> image, std::int64_t at)
		{
			MdebugProcedureDescriptor pd;
			pd.address = read32(image, at);
			pd.symbol_index = read32(image, at + 4);
			pd.line_number_entry_index = read_s32(image, at + 8);
			pd.saved_register_mask = read_s32(image, at + 12);
			pd.saved_register_offset = read_s32(image, at + 16);
			pd.optimization_entry_index = read_s32(image, at + 20);
			pd.saved_float_register_mask = read_s32(image, at + 24);
			pd.saved_float_register_offset = read_s32(image, at + 28);
			pd.frame_size = read_s32(image, at + 32);
			pd.frame_pointer_register = static_cast<std::int16_t>(read16(image, at + 36));
			pd.return_pc_register = static_cast<std::int16_t>(read16(image, at + 38));
			pd.line_number_low = read_s32(image, at + 40);
			pd.line_number_high = read_s32(image, at + 44);
			pd.line_number_offset = read_s32(image, at + 48);
			return pd;
		}
	} // namespace

	const char* stab_code_name(std::uint32_t code)
	{
		for (const StabsCodeName& entry : STABS_CODE_NAMES)
		{
			if (entry.code == code)
				return entry.name;
		}
		return nullptr;
	}

	const char* storage_class_name(std::uint32_t storage_class)
	{
		return storage_class < STORAGE_CLASS_NAMES.size() ? STORAGE_CLASS_NAMES[storage_class] : nullptr;
	}

	const char* symbol_type_name(std::uint32_t symbol_type)
	{
		return symbol_type < SYMBOL_TYPE_NAMES.size() ? SYMBOL_TYPE_NAMES[symbol_type] : nullptr;
	}

	Outcome<void> MdebugReader::open(std::span<const std::uint8_t> image, std::int32_t section_offset)
	{
		// Cleared first, so that a reader that was open before doesn't stay ready with a new image
		// and an old header when this call fails.
		m_ready = false;
		m_image = image;
		m_section_offset = section_offset;
		m_offset_adjustment = 0;

		// A section offset above 2^31 arrives here negative.
		if (!image.data() || section_offset < 0 || static_cast<std::uint64_t>(section_offset) > image.size() ||
			image.size() - static_cast<std::uint64_t>(section_offset) < HEADER_SIZE)
			return CCC_FAILURE("MIPS debug section header out of bounds.");
		if (read16(image, section_offset) != MDEBUG_MAGIC)
			return CCC_FAILURE("Invalid symbolic header.");
		m_header = read_header(image, section_offset);

		// In a section that was never moved the first table follows the header directly.
		const MdebugSymbolicHeader& h = m_header;
		// Offsets of zero or less take no part, or a table left out with offset 0 would pull the
		// minimum down to 0.
		std::int32_t minimum = h.line_numbers_offset > 0 ? h.line_numbers_offset : NO_MINIMUM;
		for (const std::int32_t offset : {h.dense_numbers_offset, h.procedure_descriptors_offset, h.local_symbols_offset,
				 h.optimization_symbols_offset, h.auxiliary_symbols_offset, h.local_strings_offset,
				 h.external_strings_offset, h.file_descriptors_offset, h.relative_file_descriptors_offset,
				 h.external_symbols_offset})
		{
			if (offset > 0 && offset < minimum)
				minimum = offset;
		}
		if (minimum == NO_MINIMUM)
			return CCC_FAILURE("Invalid symbolic header.");

		// The lowest table belongs at section_offset + 96, and the adjustment is the distance from
		// its stated offset to there. With the section at 0x2000 and a lowest offset of 0x1060 it
		// is 0x2000 - 0x1060 + 0x60 = 0x1000; a section that was not moved gives 0.
		m_offset_adjustment = static_cast<std::int64_t>(section_offset) - minimum + HEADER_SIZE;
		if (m_offset_adjustment != 0)
			CCC_WARN("The .mdebug section was moved without updating its contents. Adjusting file offsets by %lld bytes.",
				static_cast<long long>(m_offset_adjustment));

		// Must come after the header and the adjustment are set, since it locates the descriptors
		// with both, and before m_ready, so that a bad range leaves the reader closed.
		Outcome<void> ranges = check_file_descriptor_ranges();
		CCC_RETURN_IF_ERROR(ranges);
		m_ready = true;
		return {};
	}

	Outcome<void> MdebugReader::check_file_descriptor_ranges() const
	{
		// Descriptors may claim overlapping or huge ranges, which would have every one of them read
		// the whole table again: each must lie inside the header's counts, and together they may
		// claim no more than those counts.
		std::int64_t symbols = 0;
		std::int64_t procedures = 0;
		for (std::int64_t i = 0; i < m_header.file_descriptor_count; i++)
		{
			const std::int64_t offset = entry_offset(m_header.file_descriptors_offset, i, FILE_DESCRIPTOR_SIZE);
			if (!in_bounds(offset, FILE_DESCRIPTOR_SIZE))
				break; // reported when the descriptor is read
			// Widened to 64 bits so that the sum below can't overflow. A count of zero or less is
			// skipped whatever the first index says, because read_file_descriptor then reads no
			// symbols.
			const std::int64_t first_symbol = read_s32(m_image, offset + FD_FIRST_SYMBOL);
			const std::int64_t symbol_count = read_s32(m_image, offset + FD_SYMBOL_COUNT);
			if (symbol_count > 0)
			{
				if (first_symbol < 0 || first_symbol + symbol_count > m_header.local_symbol_count)
					return CCC_FAILURE("Invalid symbolic header.");
				symbols += symbol_count;
			}
			// Both are unsigned 16-bit values, so unlike the symbol range this one needs no test
			// for a negative start.
			const std::int64_t first_procedure = read16(m_image, offset + FD_FIRST_PROCEDURE);
			const std::int64_t procedure_count = read16(m_image, offset + FD_PROCEDURE_COUNT);
			if (procedure_count > 0)
			{
				if (first_procedure + procedure_count > m_header.procedure_descriptor_count)
					return CCC_FAILURE("Invalid symbolic header.");
				procedures += procedure_count;
			}
			// Catches overlaps that pass the tests above: with 100 local symbols, two descriptors
			// that each claim symbols 0 to 99 are fine alone but add up to 200. Testing inside the
			// loop stops at the first excess.
			if (symbols > m_header.local_symbol_count || procedures > m_header.procedure_descriptor_count)
				return CCC_FAILURE("Invalid symbolic header.");
		}
		return {};
	}

	// Computed in 64 bits, so a large index can't overflow. Entry 2 of a table of 72-byte entries
	// at 0x1000 with an adjustment of 0x1000 is at 0x1000 + 144 + 0x1000 = 0x2090. The result may
	// lie outside the image; callers pass it to in_bounds.
	std::int64_t MdebugReader::entry_offset(std::int32_t table_offset, std::int64_t index, std::int64_t entry_size) const
	{
		return static_cast<std::int64_t>(table_offset) + index * entry_size + m_offset_adjustment;
	}

	bool MdebugReader::in_bounds(std::int64_t offset, std::int64_t size) const
	{
		// The size is compared with the space left rather than added to the offset, so no sum can
		// overflow. The earlier tests keep that difference from being negative.
		const std::int64_t length = static_cast<std::int64_t>(m_image.size());
		return m_image.data() && offset >= 0 && offset <= length && length - offset >= size;
	}

	// This is the header's own number, not checked against the image, so a loop over it must
	// expect read_file_descriptor to fail. A negative count makes such a loop run zero times.
	std::int32_t MdebugReader::file_count() const
	{
		CCC_CHECK_FATAL(m_ready);
		return m_header.file_descriptor_count;
	}

	// Serves both local and external symbols, which differ only in where the record starts and
	// which string table applies. The 12 bytes at record must already be checked to be inside the
	// image; only the string offset is checked here.
	Outcome<MdebugSymbol> MdebugReader::read_symbol(std::span<const std::uint8_t> image, std::int64_t record,
		std::int64_t string_base)
	{
		const std::int32_t string_offset = read_s32(image, record);
		const std::optional<std::string_view> string = string_at(image, string_base + string_offset);
		if (!string)
			return CCC_FAILURE("Symbol has invalid string.");

		// From the low end the word holds 6 bits of symbol type, 5 bits of storage class, one bit
		// that is skipped and 20 bits of index. An index of 0x8F324 is thus a STABS symbol with
		// code 0x24, N_FUN.
		const std::uint32_t packed = read32(image, record + 8);
		MdebugSymbol symbol;
		symbol.value = read_s32(image, record + 4);
		symbol.symbol_type = packed & 0x3F;
		symbol.storage_class = (packed >> 6) & 0x1F;
		symbol.index = packed >> 12;
		symbol.string = string->data();
		if (symbol.is_stabs() && !stab_code_name(symbol.stabs_code()))
			return CCC_FAILURE("Bad stabs symbol code '%x'.", static_cast<unsigned>(symbol.stabs_code()));
		return symbol;
	}

	Outcome<MdebugFile> MdebugReader::read_file_descriptor(std::int32_t index) const
	{
		CCC_CHECK_FATAL(m_ready);
		const std::int64_t descriptor = entry_offset(m_header.file_descriptors_offset, index, FILE_DESCRIPTOR_SIZE);
		if (!in_bounds(descriptor, FILE_DESCRIPTOR_SIZE))
			return CCC_FAILURE("MIPS debug file descriptor out of bounds.");
		// The decoding helpers assume little-endian data, so a descriptor flagged as big-endian is
		// refused.
		if (m_image[descriptor + FD_BIT_FIELD] & BIG_ENDIAN_FLAG)
			return CCC_FAILURE("Not little endian or bad file descriptor table.");

		MdebugFile file;
		file.address = read32(m_image, descriptor + FD_ADDRESS);
		const std::int32_t name_offset = read_s32(m_image, descriptor + FD_NAME);
		// String offsets in symbols are relative to the file's own part of the local string table,
		// so the base adds the file's start to that of the table. The adjustment is added by hand
		// because entry_offset isn't used here.
		const std::int64_t string_base =
			m_offset_adjustment + static_cast<std::int64_t>(m_header.local_strings_offset) + read_s32(m_image, descriptor + FD_STRING_BASE);
		// An unreadable path leaves raw_path empty and the file is still read, whereas an
		// unreadable symbol string fails the whole file.
		if (const std::optional<std::string_view> path = string_at(m_image, string_base + name_offset))
			file.raw_path = *path;

		const std::int32_t first_symbol = read_s32(m_image, descriptor + FD_FIRST_SYMBOL);
		const std::int32_t symbol_count = read_s32(m_image, descriptor + FD_SYMBOL_COUNT);
		// Room for no more records than the image can hold, whatever the count claims.
		if (symbol_count > 0)
			file.symbols.reserve(std::min<std::size_t>(static_cast<std::size_t>(symbol_count), m_image.size() / SYMBOL_SIZE));
		for (std::int64_t n = 0; n < symbol_count; n++)
		{
			const std::int64_t record = entry_offset(m_header.local_symbols_offset, first_symbol + n, SYMBOL_SIZE);
			// The check in open compared the range with the header's count, not with the image, so
			// each record still needs its own test.
			if (!in_bounds(record, SYMBOL_SIZE))
				return CCC_FAILURE("Symbol header out of bounds.");
			Outcome<MdebugSymbol> symbol = read_symbol(m_image, record, string_base);
			CCC_RETURN_IF_ERROR(symbol);

			// A compiler writes the directory as an N_SO symbol just before the N_SO naming the file.
			if (file.base_directory.empty() && read_s32(m_image, record) == name_offset && symbol->index == N_SO_INDEX &&
				file.symbols.size() >= 3 && file.symbols.back().index == N_SO_INDEX)
				file.base_directory = file.symbols.back().string;
			file.symbols.push_back(std::move(*symbol));
		}

		const std::int64_t first_procedure = read16(m_image, descriptor + FD_FIRST_PROCEDURE);
		const std::int64_t procedure_count = read16(m_image, descriptor + FD_PROCEDURE_COUNT);
		for (std::int64_t m = 0; m < procedure_count; m++)
		{
			const std::int64_t record =
				entry_offset(m_header.procedure_descriptors_offset, first_procedure + m, PROCEDURE_DESCRIPTOR_SIZE);
			if (!in_bounds(record, PROCEDURE_DESCRIPTOR_SIZE))
				return CCC_FAILURE("Procedure descriptor out of bounds.");
			const MdebugProcedureDescriptor pd = read_procedure_descriptor(m_image, record);
			// Symbols are stored one for one in table order, so the descriptor's file-relative
			// index is also the position in the vector. This needs all symbols to be read first.
			// If two descriptors name the same symbol, the later one replaces the earlier.
			if (pd.symbol_index >= file.symbols.size())
				return CCC_FAILURE("Symbol index out of bounds.");
			file.symbols[pd.symbol_index].procedure_descriptor = pd;
		}

		// Has to wait until the symbols are read, since the base directory comes from them.
		file.full_path = merge_paths(file.base_directory, file.raw_path);
		return file;
	}

	Outcome<std::vector<MdebugSymbol>> MdebugReader::read_external_symbols() const
	{
		CCC_CHECK_FATAL(m_ready);
		std::vector<MdebugSymbol> symbols;
		// External symbols have one string table for all of them, so there is no per-file part in
		// the base.
		const std::int64_t string_base = m_offset_adjustment + static_cast<std::int64_t>(m_header.external_strings_offset);
		for (std::int64_t n = 0; n < m_header.external_symbols_count; n++)
		{
			const std::int64_t record = entry_offset(m_header.external_symbols_offset, n, EXTERNAL_SYMBOL_SIZE);
			// The external count isn't checked in open, so this test is what ends the loop, with a
			// failure, when the count runs past the image.
			if (!in_bounds(record, EXTERNAL_SYMBOL_SIZE))
				return CCC_FAILURE("External header out of bounds.");
			Outcome<MdebugSymbol> symbol = read_symbol(m_image, record + EXTERNAL_SYMBOL_RECORD, string_base);
			CCC_RETURN_IF_ERROR(symbol);
			symbols.push_back(std::move(*symbol));
		}
		return symbols;
	}

	// Prints the offsets as the header states them, without the adjustment, so for a moved section
	// they are not the positions the reader uses.
	void MdebugReader::print_header(std::FILE* out) const
	{
		CCC_CHECK_FATAL(m_ready);
		const MdebugSymbolicHeader& h = m_header;
		std::fprintf(out, "Symbolic Header, magic = %hx, vstamp = %hx:\n", static_cast<unsigned short>(h.magic),
			static_cast<unsigned short>(h.vstamp));
		std::fprintf(out, "\n");
		std::fprintf(out, "%30sOffset%14sSize (Bytes)%8sCount\n", "", "", "");
		std::fprintf(out, "%30s------%14s------------%8s-----\n", "", "", "");

		// Where the header gives only a count, the callers below multiply it by the entry size.
		// They do so in unsigned arithmetic, since a corrupt count could overflow a signed
		// product.
		auto row = [out](const char* label, std::int32_t offset, std::uint32_t size, std::int32_t count) {
			std::fprintf(out, "  %-28s0x%-8x%10s0x%-8x%10s%-8d\n", label, static_cast<unsigned>(offset), "", size, "", count);
		};
		auto u = [](std::int32_t value) { return static_cast<std::uint32_t>(value); };
		row("Line Numbers", h.line_numbers_offset, u(h.line_numbers_size), h.line_number_count);
		row("Dense Numbers", h.dense_numbers_offset, u(h.dense_numbers_count) * 8, h.dense_numbers_count);
		row("Procedure Descriptors", h.procedure_descriptors_offset, u(h.procedure_descriptor_count) * 52,
			h.procedure_descriptor_count);
		row("Local Symbols", h.local_symbols_offset, u(h.local_symbol_count) * 12, h.local_symbol_count);
		std::fprintf(out, "  %-28s0x%-8x%10s-%19s%-8d\n", "Optimization Symbols",
			static_cast<unsigned>(h.optimization_symbols_offset), "", "", h.optimization_symbols_count);
		row("Auxiliary Symbols", h.auxiliary_symbols_offset, u(h.auxiliary_symbol_count) * 4, h.auxiliary_symbol_count);
		std::fprintf(out, "  %-28s0x%-8x%10s0x%-8x%10s-\n", "Local Strings", static_cast<unsigned>(h.local_strings_offset),
			"", u(h.local_strings_size), "");
		std::fprintf(out, "  %-28s0x%-8x%10s0x%-8x%10s-\n", "External Strings",
			static_cast<unsigned>(h.external_strings_offset), "", u(h.external_strings_size), "");
		row("File Descriptors", h.file_descriptors_offset, u(h.file_descriptor_count) * 72, h.file_descriptor_count);
		row("Relative File Descriptors", h.relative_file_descriptors_offset, u(h.relative_file_descriptor_count) * 4,
			h.relative_file_descriptor_count);
		row("External Symbols", h.external_symbols_offset, u(h.external_symbols_count) * 16, h.external_symbols_count);
	}

	// Files are read and printed one by one, so text already written stays in the output when a
	// later file fails, and the externals are then not printed.
	Outcome<void> MdebugReader::print_file_symbols(std::FILE* out, bool print_locals, bool print_procedure_descriptors,
		bool print_externals) const
	{
		CCC_CHECK_FATAL(m_ready);
		if (print_locals || print_procedure_descriptors)
		{
			for (std::int32_t i = 0; i < file_count(); i++)
			{
				Outcome<MdebugFile> file = read_file_descriptor(i);
				CCC_RETURN_IF_ERROR(file);
				std::fprintf(out, "FILE %s:\n", file->raw_path.c_str());
				for (const MdebugSymbol& symbol : file->symbols)
				{
					// With descriptors but no locals requested, only symbols that have a
					// descriptor are shown. With both, every symbol is shown, followed by its
					// descriptor if it has one.
					if (print_procedure_descriptors && !print_locals && !symbol.procedure_descriptor)
						continue;
					print_symbol(out, symbol);
					if (!print_procedure_descriptors || !symbol.procedure_descriptor)
						continue;
					const MdebugProcedureDescriptor& pd = *symbol.procedure_descriptor;
					// Takes 64 bits so that unsigned addresses and signed masks both fit; the cast
					// then prints a negative mask as its 32-bit pattern, so -1 appears as
					// 0xffffffff.
					auto hex = [out](const char* label, std::int64_t value) {
						std::fprintf(out, "%20s%-30s0x%08x\n", "", label, static_cast<unsigned>(value));
					};
					auto dec = [out](const char* label, std::int32_t value) {
						std::fprintf(out, "%20s%-30s%d\n", "", label, value);
					};
					auto half = [out](const char* label, std::int16_t value) {
						std::fprintf(out, "%20s%-30s%hd\n", "", label, value);
					};
					hex("Address", pd.address);
					dec("Symbol Index", static_cast<std::int32_t>(pd.symbol_index));
					dec("Line Number Entry Index", pd.line_number_entry_index);
					hex("Saved Register Mask", pd.saved_register_mask);
					dec("Saved Register Offset", pd.saved_register_offset);
					dec("Optimization Entry Index", pd.optimization_entry_index);
					hex("Saved Float Register Mask", pd.saved_float_register_mask);
					dec("Saved Float Register Offset", pd.saved_float_register_offset);
					dec("Frame Size", pd.frame_size);
					half("Frame Pointer Register", pd.frame_pointer_register);
					half("Return PC Register", pd.return_pc_register);
					dec("Line Number Low", pd.line_number_low);
					dec("Line Number High", pd.line_number_high);
					dec("Line Number Offset", pd.line_number_offset);
				}
			}
		}
		if (print_externals)
		{
			std::fprintf(out, "EXTERNAL SYMBOLS:\n");
			Outcome<std::vector<MdebugSymbol>> externals = read_external_symbols();
			CCC_RETURN_IF_ERROR(externals);
			for (const MdebugSymbol& symbol : *externals)
				print_symbol(out, symbol);
		}
		return {};
	}

	// Values without a name are printed as numbers in ST, SC or SI form, so the null results of
	// the name lookups never reach a %s.
	void MdebugReader::print_symbol(std::FILE* out, const MdebugSymbol& symbol)
	{
		std::fprintf(out, "    %8x ", static_cast<unsigned>(symbol.value));
		if (const char* type = symbol_type_name(symbol.symbol_type))
			std::fprintf(out, "%-11s ", type);
		else
			std::fprintf(out, "ST(%7u) ", symbol.symbol_type);
		if (const char* storage_class = storage_class_name(symbol.storage_class))
			std::fprintf(out, "%-4s ", storage_class);
		else
			std::fprintf(out, "SC(%4u) ", symbol.storage_class);
		const char* code = symbol.is_stabs() ? stab_code_name(symbol.stabs_code()) : nullptr;
		if (code)
			std::fprintf(out, "%-8s ", code);
		else
			std::fprintf(out, "SI(%4u) ", symbol.index);
		std::fprintf(out, "%s\n", symbol.string);
	}
} // namespace ccc
