#pragma once

#include "ccc/util.h"

#include <cstdint>
#include <cstdio>
#include <optional>
#include <span>
#include <string>
#include <vector>

// The low-level reader of an ELF's .mdebug section (the MIPS symbolic debugging format, with STABS
// texts inside local symbols): the symbolic header, one file descriptor at a time with its local
// symbols and procedure descriptors, and the external symbols. It interprets nothing. Symbols
// point into the image, which must outlive them.
namespace ccc
{
	enum MdebugSymbolType : std::uint32_t
	{
		SYMBOL_TYPE_NIL = 0,
		SYMBOL_TYPE_GLOBAL = 1,
		SYMBOL_TYPE_STATIC = 2,
		SYMBOL_TYPE_PARAM = 3,
		SYMBOL_TYPE_LOCAL = 4,
		SYMBOL_TYPE_LABEL = 5,
		SYMBOL_TYPE_PROC = 6,
		SYMBOL_TYPE_BLOCK = 7,
		SYMBOL_TYPE_END = 8,
		SYMBOL_TYPE_MEMBER = 9,
		SYMBOL_TYPE_TYPEDEF = 10,
		SYMBOL_TYPE_FILE = 11,
		SYMBOL_TYPE_STATICPROC = 14,
		SYMBOL_TYPE_CONSTANT = 15,
	};

	enum MdebugStorageClass : std::uint32_t
	{
		SC_NIL = 0,
		SC_TEXT = 1,
		SC_DATA = 2,
		SC_BSS = 3,
		SC_REGISTER = 4,
		SC_ABS = 5,
		SC_UNDEFINED = 6,
		SC_LOCAL = 7,
		SC_BITS = 8,
		SC_DBX = 9,
		SC_REG_IMAGE = 10,
		SC_INFO = 11,
		SC_USER_STRUCT = 12,
		SC_SDATA = 13,
		SC_SBSS = 14,
		SC_RDATA = 15,
		SC_VAR = 16,
		SC_COMMON = 17,
		SC_SCOMMON = 18,
		SC_VAR_REGISTER = 19,
		SC_VARIANT = 20,
		SC_SUNDEFINED = 21,
		SC_INIT = 22,
		SC_BASED_VAR = 23,
		SC_XDATA = 24,
		SC_PDATA = 25,
		SC_FINI = 26,
		SC_NONGP = 27,
	};

	// The STABS codes that have a name; every other code is invalid in a symbol.
	enum StabsCode : std::uint32_t
	{
		N_STAB = 0x00,
		N_GSYM = 0x20,
		N_FNAME = 0x22,
		N_FUN = 0x24,
		N_STSYM = 0x26,
		N_LCSYM = 0x28,
		N_MAIN = 0x2A,
		N_PC = 0x30,
		N_NSYMS = 0x32,
		N_NOMAP = 0x34,
		N_OBJ = 0x38,
		N_OPT = 0x3C,
		N_RSYM = 0x40,
		N_M2C = 0x42,
		N_SLINE = 0x44,
		N_DSLINE = 0x46,
		N_BSLINE = 0x48,
		N_EFD = 0x4A,
		N_EHDECL = 0x50,
		N_CATCH = 0x54,
		N_SSYM = 0x60,
		N_SO = 0x64,
		N_LSYM = 0x80,
		N_BINCL = 0x82,
		N_SOL = 0x84,
		N_PSYM = 0xA0,
		N_EINCL = 0xA2,
		N_ENTRY = 0xA4,
		N_LBRAC = 0xC0,
		N_EXCL = 0xC2,
		N_SCOPE = 0xC4,
		N_RBRAC = 0xE0,
		N_BCOMM = 0xE2,
		N_ECOMM = 0xE4,
		N_ECOML = 0xE8,
		N_NBTEXT = 0xF0,
		N_NBDATA = 0xF2,
		N_NBBSS = 0xF4,
		N_NBSTS = 0xF6,
		N_NBLCS = 0xF8,
		N_LENG = 0xFE,
	};

	// A symbol's index carries a STABS code when index & STABS_INDEX_MASK is STABS_INDEX_BASE.
	constexpr std::uint32_t STABS_INDEX_MASK = 0xFFF00;
	constexpr std::uint32_t STABS_INDEX_BASE = 0x8F300;

	struct MdebugSymbolicHeader
	{
		std::int16_t magic = 0;
		std::int16_t vstamp = 0;
		std::int32_t line_number_count = 0;
		std::int32_t line_numbers_size = 0;
		std::int32_t line_numbers_offset = 0;
		std::int32_t dense_numbers_count = 0;
		std::int32_t dense_numbers_offset = 0;
		std::int32_t procedure_descriptor_count = 0;
		std::int32_t procedure_descriptors_offset = 0;
		std::int32_t local_symbol_count = 0;
		std::int32_t local_symbols_offset = 0;
		std::int32_t optimization_symbols_count = 0;
		std::int32_t optimization_symbols_offset = 0;
		std::int32_t auxiliary_symbol_count = 0;
		std::int32_t auxiliary_symbols_offset = 0;
		std::int32_t local_strings_size = 0;
		std::int32_t local_strings_offset = 0;
		std::int32_t external_strings_size = 0;
		std::int32_t external_strings_offset = 0;
		std::int32_t file_descriptor_count = 0;
		std::int32_t file_descriptors_offset = 0;
		std::int32_t relative_file_descriptor_count = 0;
		std::int32_t relative_file_descriptors_offset = 0;
		std::int32_t external_symbols_count = 0;
		std::int32_t external_symbols_offset = 0;
	};

	struct MdebugProcedureDescriptor
	{
		std::uint32_t address = 0;
		// Relative to the owning file's first local symbol.
		std::uint32_t symbol_index = 0;
		std::int32_t line_number_entry_index = 0;
		std::int32_t saved_register_mask = 0;
		std::int32_t saved_register_offset = 0;
		std::int32_t optimization_entry_index = 0;
		std::int32_t saved_float_register_mask = 0;
		std::int32_t saved_float_register_offset = 0;
		std::int32_t frame_size = 0;
		std::int16_t frame_pointer_register = 0;
		std::int16_t return_pc_register = 0;
		std::int32_t line_number_low = 0;
		std::int32_t line_number_high = 0;
		std::int32_t line_number_offset = 0;
	};

	struct MdebugSymbol
	{
		std::int32_t value = 0;
		std::uint32_t symbol_type = 0;
		std::uint32_t storage_class = 0;
		std::uint32_t index = 0;
		// NUL-terminated, inside the image.
		const char* string = "";
		// Of local symbols that a procedure descriptor of the same file points at.
		std::optional<MdebugProcedureDescriptor> procedure_descriptor;

		bool is_stabs() const { return (index & STABS_INDEX_MASK) == STABS_INDEX_BASE; }
		StabsCode stabs_code() const { return static_cast<StabsCode>(index - STABS_INDEX_BASE); }
	};

	struct MdebugFile
	{
		std::vector<MdebugSymbol> symbols;
		std::uint32_t address = 0;
		std::string base_directory;
		std::string raw_path;
		std::string full_path;
	};

	class MdebugReader
	{
	public:
		// Checks the header; a section moved inside the file without its offsets being updated is
		// read with every offset adjusted, after a warning.
		Outcome<void> open(std::span<const std::uint8_t> image, std::int32_t section_offset);

		std::int32_t file_count() const;
		Outcome<MdebugFile> read_file_descriptor(std::int32_t index) const;
		Outcome<std::vector<MdebugSymbol>> read_external_symbols() const;
		// The 12-byte record at the offset, its string read at string_base plus its string offset.
		static Outcome<MdebugSymbol> read_symbol(std::span<const std::uint8_t> image, std::int64_t record,
			std::int64_t string_base);

		void print_header(std::FILE* out) const;
		Outcome<void> print_file_symbols(std::FILE* out, bool print_locals, bool print_procedure_descriptors,
			bool print_externals) const;
		static void print_symbol(std::FILE* out, const MdebugSymbol& symbol);

		std::int64_t offset_adjustment() const { return m_offset_adjustment; }
		const MdebugSymbolicHeader& header() const { return m_header; }

	private:
		// The file offset of entry index of a table, adjusted.
		std::int64_t entry_offset(std::int32_t table_offset, std::int64_t index, std::int64_t entry_size) const;
		bool in_bounds(std::int64_t offset, std::int64_t size) const;
		Outcome<void> check_file_descriptor_ranges() const;

		bool m_ready = false;
		std::span<const std::uint8_t> m_image;
		std::int32_t m_section_offset = 0;
		std::int64_t m_offset_adjustment = 0;
		MdebugSymbolicHeader m_header;
	};

	// Null for codes without a name.
	const char* stab_code_name(std::uint32_t code);
	const char* storage_class_name(std::uint32_t storage_class);
	const char* symbol_type_name(std::uint32_t symbol_type);
} // namespace ccc
