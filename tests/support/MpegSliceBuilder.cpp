/*
 * Writes MPEG-1 and MPEG-2 macroblock syntax bit by bit into a byte buffer, so that a test can
 * assemble a stream one element at a time. The element writers take a variable-length code from
 * the constant tables and pass it to Bits, the one place that appends to the shared buffer and bit
 * count. Writers return the builder, so calls chain, and the order of the calls is the order of
 * the stream; nothing here checks that this order forms a valid slice. Coefficient uses a table
 * code when the pair has one and falls back to Escape otherwise. Bytes copies out the result.
 */
#include "MpegSliceBuilder.h"

#include "core/IPU/IpuState.h"

#include <cstdlib>
#include <span>
#include <stdexcept>

namespace kvex::test
{
	namespace
	{
		// A code is held right-aligned, and the length supplies its leading zeros: {0x3, 5} stands
		// for 00011. The same number with another length is a different code.
		struct Vlc
		{
			std::uint16_t code;
			std::uint8_t length;
		};

		// H.262 Table B-1, increments 1-33.
		constexpr Vlc ADDRESS_INCREMENT[33] = {
			{0x1, 1}, {0x3, 3}, {0x2, 3}, {0x3, 4}, {0x2, 4}, {0x3, 5}, {0x2, 5}, {0x7, 7}, {0x6, 7}, {0xb, 8}, {0xa, 8},
			{0x9, 8}, {0x8, 8}, {0x7, 8}, {0x6, 8}, {0x17, 10}, {0x16, 10}, {0x15, 10}, {0x14, 10}, {0x13, 10}, {0x12, 10},
			{0x23, 11}, {0x22, 11}, {0x21, 11}, {0x20, 11}, {0x1f, 11}, {0x1e, 11}, {0x1d, 11}, {0x1c, 11}, {0x1b, 11},
			{0x1a, 11}, {0x19, 11}, {0x18, 11}};
		// An escape adds 33 to the increment that follows it, which is how gaps beyond the table's
		// range are expressed. Stuffing adds nothing.
		constexpr Vlc ADDRESS_ESCAPE = {0x8, 11};
		constexpr Vlc ADDRESS_STUFFING = {0xf, 11};

		// H.262 Table B-10 for |motion_code| 0-16, without the sign bit.
		constexpr Vlc MOTION_CODE[17] = {
			{0x1, 1}, {0x1, 2}, {0x1, 3}, {0x1, 4}, {0x3, 6}, {0x5, 7}, {0x4, 7}, {0x3, 7}, {0xb, 9}, {0xa, 9}, {0x9, 9},
			{0x11, 10}, {0x10, 10}, {0xf, 10}, {0xe, 10}, {0xd, 10}, {0xc, 10}};

		// H.262 Tables B-12 and B-13 by size 0-11.
		constexpr Vlc DC_SIZE_LUMINANCE[12] = {
			{0x4, 3}, {0x0, 2}, {0x1, 2}, {0x5, 3}, {0x6, 3}, {0xe, 4}, {0x1e, 5}, {0x3e, 6}, {0x7e, 7}, {0xfe, 8}, {0x1fe, 9}, {0x1ff, 9}};
		// Chrominance needs its own table because the same size has another code: size 0 is 00
		// here but 100 for luminance.
		constexpr Vlc DC_SIZE_CHROMINANCE[12] = {
			{0x0, 2}, {0x1, 2}, {0x2, 2}, {0x6, 3}, {0xe, 4}, {0x1e, 5}, {0x3e, 6}, {0x7e, 7}, {0xfe, 8}, {0x1fe, 9}, {0x3fe, 10},
			{0x3ff, 10}};

		// H.262 Table B-9, indexed by the pattern 0-63.
		constexpr Vlc CODED_BLOCK_PATTERN[64] = {
			{0x1, 9}, {0xb, 5}, {0x9, 5}, {0xd, 6}, {0xd, 4}, {0x17, 7}, {0x13, 7}, {0x1f, 8}, {0xc, 4}, {0x16, 7}, {0x12, 7},
			{0x1e, 8}, {0x13, 5}, {0x1b, 8}, {0x17, 8}, {0x13, 8}, {0xb, 4}, {0x15, 7}, {0x11, 7}, {0x1d, 8}, {0x11, 5},
			{0x19, 8}, {0x15, 8}, {0x11, 8}, {0xf, 6}, {0xf, 8}, {0xd, 8}, {0x3, 9}, {0xf, 5}, {0xb, 8}, {0x7, 8}, {0x7, 9},
			{0xa, 4}, {0x14, 7}, {0x10, 7}, {0x1c, 8}, {0xe, 6}, {0xe, 8}, {0xc, 8}, {0x2, 9}, {0x10, 5}, {0x18, 8}, {0x14, 8},
			{0x10, 8}, {0xe, 5}, {0xa, 8}, {0x6, 8}, {0x6, 9}, {0x12, 5}, {0x1a, 8}, {0x16, 8}, {0x12, 8}, {0xd, 5}, {0x9, 8},
			{0x5, 8}, {0x5, 9}, {0xc, 5}, {0x8, 8}, {0x4, 8}, {0x4, 9}, {0x7, 3}, {0xa, 5}, {0x8, 5}, {0xc, 6}};

		// H.262 Tables B-2, B-3 and B-4: the flags of each macroblock_type and its code.
		struct TypeCode
		{
			// The full set of flags for the type. Lookup compares it for equality, so a
			// combination without its own row cannot be encoded.
			std::uint8_t flags;
			Vlc vlc;
		};
		// Being constexpr lets these 32-bit values go into the 8-bit flags field inside braces:
		// the compiler accepts the narrowing only while each combination fits in a byte.
		constexpr std::uint32_t I = MACROBLOCK_INTRA, C = MACROBLOCK_PATTERN, B = MACROBLOCK_MOTION_BACKWARD,
								F = MACROBLOCK_MOTION_FORWARD, Q = MACROBLOCK_QUANT;
		constexpr TypeCode TYPE_I[] = {{I, {0x1, 1}}, {I | Q, {0x1, 2}}};
		constexpr TypeCode TYPE_P[] = {{F | C, {0x1, 1}}, {C, {0x1, 2}}, {F, {0x1, 3}}, {I, {0x3, 5}}, {Q | F | C, {0x2, 5}},
			{Q | C, {0x1, 5}}, {Q | I, {0x1, 6}}};
		constexpr TypeCode TYPE_B[] = {{F | B, {0x2, 2}}, {F | B | C, {0x3, 2}}, {B, {0x2, 3}}, {B | C, {0x3, 3}}, {F, {0x2, 4}},
			{F | C, {0x3, 4}}, {I, {0x3, 5}}, {Q | F | B | C, {0x2, 5}}, {Q | F | C, {0x3, 6}}, {Q | B | C, {0x2, 6}},
			{Q | I, {0x1, 6}}};

		// H.262 Tables B-14 and B-15: (run, level) and the code without its sign bit. The two
		// tables differ in their codes up to 13 bits and share the rest.
		struct CoefficientCode
		{
			std::uint8_t run;
			// Magnitude only; the sign follows the code as a separate bit.
			std::uint8_t level;
			Vlc vlc;
		};
		constexpr CoefficientCode TABLE0_SHORT[] = {
			{0, 1, {0x3, 2}}, {1, 1, {0x3, 3}}, {0, 2, {0x4, 4}}, {2, 1, {0x5, 4}}, {0, 3, {0x5, 5}}, {3, 1, {0x7, 5}},
			{4, 1, {0x6, 5}}, {1, 2, {0x6, 6}}, {5, 1, {0x7, 6}}, {6, 1, {0x5, 6}}, {7, 1, {0x4, 6}}, {0, 4, {0x6, 7}},
			{2, 2, {0x4, 7}}, {8, 1, {0x7, 7}}, {9, 1, {0x5, 7}}, {0, 5, {0x26, 8}}, {0, 6, {0x21, 8}}, {1, 3, {0x25, 8}},
			{3, 2, {0x24, 8}}, {10, 1, {0x27, 8}}, {11, 1, {0x23, 8}}, {12, 1, {0x22, 8}}, {13, 1, {0x20, 8}},
			{0, 7, {0xa, 10}}, {1, 4, {0xc, 10}}, {2, 3, {0xb, 10}}, {4, 2, {0xf, 10}}, {5, 2, {0x9, 10}}, {14, 1, {0xe, 10}},
			{15, 1, {0xd, 10}}, {16, 1, {0x8, 10}}, {0, 8, {0x1d, 12}}, {0, 9, {0x18, 12}}, {0, 10, {0x13, 12}},
			{0, 11, {0x10, 12}}, {1, 5, {0x1b, 12}}, {2, 4, {0x14, 12}}, {3, 3, {0x1c, 12}}, {4, 3, {0x12, 12}},
			{6, 2, {0x1e, 12}}, {7, 2, {0x15, 12}}, {8, 2, {0x11, 12}}, {17, 1, {0x1f, 12}}, {18, 1, {0x1a, 12}},
			{19, 1, {0x19, 12}}, {20, 1, {0x17, 12}}, {21, 1, {0x16, 12}}, {0, 12, {0x1a, 13}}, {0, 13, {0x19, 13}},
			{0, 14, {0x18, 13}}, {0, 15, {0x17, 13}}};
		// Codes from the two tables must not be mixed within a block. Run 0, level 1 is 10 here,
		// and those same two bits are the end of block in table 0.
		constexpr CoefficientCode TABLE1_SHORT[] = {
			{0, 1, {0x2, 2}}, {1, 1, {0x2, 3}}, {0, 2, {0x6, 3}}, {2, 1, {0x5, 5}}, {0, 3, {0x7, 4}}, {3, 1, {0x7, 5}},
			{4, 1, {0x6, 6}}, {1, 2, {0x6, 5}}, {5, 1, {0x7, 6}}, {6, 1, {0x6, 7}}, {7, 1, {0x4, 7}}, {0, 4, {0x1c, 5}},
			{2, 2, {0x7, 7}}, {8, 1, {0x5, 7}}, {9, 1, {0x78, 7}}, {0, 5, {0x1d, 5}}, {0, 6, {0x5, 6}}, {1, 3, {0x79, 7}},
			{3, 2, {0x26, 8}}, {10, 1, {0x7a, 7}}, {11, 1, {0x21, 8}}, {12, 1, {0x25, 8}}, {13, 1, {0x24, 8}},
			{0, 7, {0x4, 6}}, {1, 4, {0x27, 8}}, {2, 3, {0xfc, 8}}, {4, 2, {0xfd, 8}}, {5, 2, {0x4, 9}}, {14, 1, {0x5, 9}},
			{15, 1, {0x7, 9}}, {16, 1, {0xd, 10}}, {0, 8, {0x7b, 7}}, {0, 9, {0x7c, 7}}, {0, 10, {0x23, 8}},
			{0, 11, {0x22, 8}}, {1, 5, {0x20, 8}}, {2, 4, {0xc, 10}}, {3, 3, {0x1c, 12}}, {4, 3, {0x12, 12}},
			{6, 2, {0x1e, 12}}, {7, 2, {0x15, 12}}, {8, 2, {0x11, 12}}, {17, 1, {0x1f, 12}}, {18, 1, {0x1a, 12}},
			{19, 1, {0x19, 12}}, {20, 1, {0x17, 12}}, {21, 1, {0x16, 12}}, {0, 12, {0xfa, 8}}, {0, 13, {0xfb, 8}},
			{0, 14, {0xfe, 8}}, {0, 15, {0xff, 8}}};
		constexpr CoefficientCode SHARED_LONG[] = {
			{1, 6, {0x16, 13}}, {1, 7, {0x15, 13}}, {2, 5, {0x14, 13}}, {3, 4, {0x13, 13}}, {5, 3, {0x12, 13}},
			{9, 2, {0x11, 13}}, {10, 2, {0x10, 13}}, {22, 1, {0x1f, 13}}, {23, 1, {0x1e, 13}}, {24, 1, {0x1d, 13}},
			{25, 1, {0x1c, 13}}, {26, 1, {0x1b, 13}}, {0, 16, {0x1f, 14}}, {0, 17, {0x1e, 14}}, {0, 18, {0x1d, 14}},
			{0, 19, {0x1c, 14}}, {0, 20, {0x1b, 14}}, {0, 21, {0x1a, 14}}, {0, 22, {0x19, 14}}, {0, 23, {0x18, 14}},
			{0, 24, {0x17, 14}}, {0, 25, {0x16, 14}}, {0, 26, {0x15, 14}}, {0, 27, {0x14, 14}}, {0, 28, {0x13, 14}},
			{0, 29, {0x12, 14}}, {0, 30, {0x11, 14}}, {0, 31, {0x10, 14}}, {0, 32, {0x18, 15}}, {0, 33, {0x17, 15}},
			{0, 34, {0x16, 15}}, {0, 35, {0x15, 15}}, {0, 36, {0x14, 15}}, {0, 37, {0x13, 15}}, {0, 38, {0x12, 15}},
			{0, 39, {0x11, 15}}, {0, 40, {0x10, 15}}, {1, 8, {0x1f, 15}}, {1, 9, {0x1e, 15}}, {1, 10, {0x1d, 15}},
			{1, 11, {0x1c, 15}}, {1, 12, {0x1b, 15}}, {1, 13, {0x1a, 15}}, {1, 14, {0x19, 15}}, {1, 15, {0x13, 16}},
			{1, 16, {0x12, 16}}, {1, 17, {0x11, 16}}, {1, 18, {0x10, 16}}, {6, 3, {0x14, 16}}, {11, 2, {0x1a, 16}},
			{12, 2, {0x19, 16}}, {13, 2, {0x18, 16}}, {14, 2, {0x17, 16}}, {15, 2, {0x16, 16}}, {16, 2, {0x15, 16}},
			{27, 1, {0x1f, 16}}, {28, 1, {0x1e, 16}}, {29, 1, {0x1d, 16}}, {30, 1, {0x1c, 16}}, {31, 1, {0x1b, 16}}};
		// Indexed by table: entry 0 ends a block coded with table 0, entry 1 a block coded with
		// table 1.
		constexpr Vlc END_OF_BLOCK[2] = {{0x2, 2}, {0x6, 4}};
		constexpr Vlc COEFFICIENT_ESCAPE = {0x1, 6};
		constexpr Vlc FIRST_COEFFICIENT = {0x1, 1};

		// Searches the chosen short table, then the shared codes. The level is a magnitude. The
		// result points into constant data, so it stays valid, and null means that the pair can
		// only be written as an escape.
		const Vlc* FindCoefficient(std::uint32_t run, std::uint32_t level, bool table1)
		{
			for (const CoefficientCode& c : table1 ? std::span<const CoefficientCode>(TABLE1_SHORT) : std::span<const CoefficientCode>(TABLE0_SHORT))
				if (c.run == run && c.level == level)
					return &c.vlc;
			for (const CoefficientCode& c : SHARED_LONG)
				if (c.run == run && c.level == level)
					return &c.vlc;
			return nullptr;
		}
	} // namespace

	// Appends the low count bits of value, most significant first, and drops any higher bits.
	// Bits(0x5, 3) on an empty builder leaves the single byte 0xa0. A count of 0 writes nothing.
	MpegSliceBuilder& MpegSliceBuilder::Bits(std::uint32_t value, std::uint32_t count)
	{
		for (std::uint32_t i = count; i-- > 0;)
		{
			// A byte is opened only when a bit is about to go into it, so back() below is the byte
			// being filled and its unwritten low bits are already zero.
			if (m_bits % 8 == 0)
				m_bytes.push_back(0);
			// Counts past 32 write the value behind leading zeros.
			if (i < 32 && ((value >> i) & 1))
				m_bytes.back() |= static_cast<std::uint8_t>(0x80 >> (m_bits % 8));
			m_bits++;
		}
		return *this;
	}

	MpegSliceBuilder& MpegSliceBuilder::AddressIncrement(std::uint32_t increment, std::uint32_t escapes, std::uint32_t stuffing)
	{
		// Checked before anything is written, so a rejected increment leaves the stream unchanged.
		if (increment < 1 || increment > 33)
			throw std::invalid_argument("address increment");
		for (std::uint32_t i = 0; i < stuffing; i++)
			Bits(ADDRESS_STUFFING.code, ADDRESS_STUFFING.length);
		for (std::uint32_t i = 0; i < escapes; i++)
			Bits(ADDRESS_ESCAPE.code, ADDRESS_ESCAPE.length);
		// The table starts at increment 1, hence the offset.
		const Vlc& vlc = ADDRESS_INCREMENT[increment - 1];
		return Bits(vlc.code, vlc.length);
	}

	// The magnitude indexes the table directly, so code has to lie between -16 and 16. For -3 this
	// writes 0001 and then the sign bit 1; zero has no sign bit.
	MpegSliceBuilder& MpegSliceBuilder::MotionCode(std::int32_t code)
	{
		const Vlc& vlc = MOTION_CODE[std::abs(code)];
		Bits(vlc.code, vlc.length);
		if (code != 0)
			Bits(code < 0 ? 1 : 0, 1);
		return *this;
	}

	MpegSliceBuilder& MpegSliceBuilder::MacroblockType(std::uint32_t pictureCodingType, std::uint32_t flags)
	{
		std::span<const TypeCode> table;
		switch (pictureCodingType)
		{
			case 1:
				table = TYPE_I;
				break;
			case 2:
				table = TYPE_P;
				break;
			case 3:
				table = TYPE_B;
				break;
			default:
				throw std::invalid_argument("picture coding type");
		}
		for (const TypeCode& type : table)
		{
			if (type.flags == flags)
				return Bits(type.vlc.code, type.vlc.length);
		}
		throw std::invalid_argument("macroblock type");
	}

	// Tells whether Coefficient could avoid an escape for this pair. The sign does not matter, and
	// level 0 never has a code. The shorter form for a first coefficient is not considered.
	bool MpegSliceBuilder::HasCoefficientCode(std::uint32_t run, std::int32_t level, bool table1)
	{
		return level != 0 && FindCoefficient(run, static_cast<std::uint32_t>(std::abs(level)), table1) != nullptr;
	}

	// Lists the pairs of one table with positive levels, short codes first and shared ones after.
	// The reported length leaves out the sign bit, so a written coefficient takes one bit more.
	std::vector<MpegSliceBuilder::RunLevel> MpegSliceBuilder::CoefficientCodes(bool table1)
	{
		std::vector<RunLevel> codes;
		for (const CoefficientCode& c : table1 ? std::span<const CoefficientCode>(TABLE1_SHORT) : std::span<const CoefficientCode>(TABLE0_SHORT))
			codes.push_back({c.run, c.level, c.vlc.length});
		for (const CoefficientCode& c : SHARED_LONG)
			codes.push_back({c.run, c.level, c.vlc.length});
		return codes;
	}

	// Writes one run and level pair by the shortest route the tables offer. Levels too large for
	// Escape are rejected there, before any bit is written.
	MpegSliceBuilder& MpegSliceBuilder::Coefficient(std::uint32_t run, std::int32_t level, bool table1, bool mpeg1, bool first)
	{
		if (level == 0 || run > 63)
			throw std::invalid_argument("coefficient");
		const std::uint32_t sign = level < 0 ? 1 : 0;
		// A block cannot begin with its end code 10, so a leading 1 is free to mean run 0, level 1
		// here. First with level -1 writes 11, while later in a table 0 block it is 111.
		if (first && run == 0 && std::abs(level) == 1)
			return Bits(FIRST_COEFFICIENT.code, FIRST_COEFFICIENT.length).Bits(sign, 1);
		// A first coefficient uses table 0 even when table1 is set.
		const Vlc* vlc = FindCoefficient(run, static_cast<std::uint32_t>(std::abs(level)), table1 && !first);
		if (!vlc)
			return Escape(run, level, mpeg1);
		return Bits(vlc->code, vlc->length).Bits(sign, 1);
	}

	// Writes the escape code, a 6-bit run and a fixed-length level without consulting the tables,
	// so a direct call also escapes pairs that have a shorter code.
	MpegSliceBuilder& MpegSliceBuilder::Escape(std::uint32_t run, std::int32_t level, bool mpeg1)
	{
		if (run > 63 || level == 0 || (mpeg1 ? std::abs(level) > 255 : (level < -2047 || level > 2047)))
			throw std::invalid_argument("escape");
		Bits(COEFFICIENT_ESCAPE.code, COEFFICIENT_ESCAPE.length).Bits(run, 6);
		// MPEG-2 stores the level as 12-bit two's complement, so -1 becomes 0xfff. The range check
		// above leaves out -2048.
		if (!mpeg1)
			return Bits(static_cast<std::uint32_t>(level) & 0xfff, 12);
		// MPEG-1 uses one byte up to magnitude 127. Since 0 and -128 are not written in this form,
		// the bytes 0x00 and 0x80 are free to announce a second byte.
		if (level >= -127 && level <= 127)
			return Bits(static_cast<std::uint32_t>(level) & 0xff, 8);
		// Level 200 becomes 0x00 0xc8, and -200 becomes 0x80 0x38, because -200 + 256 is 56.
		return level > 0 ? Bits(0x00, 8).Bits(static_cast<std::uint32_t>(level), 8) : Bits(0x80, 8).Bits(static_cast<std::uint32_t>(level + 256), 8);
	}

	// The flag has to match the table used for the block's coefficients, since the two end codes
	// differ: 10 for table 0 and 0110 for table 1.
	MpegSliceBuilder& MpegSliceBuilder::EndOfBlock(bool table1)
	{
		const Vlc& vlc = END_OF_BLOCK[table1 ? 1 : 0];
		return Bits(vlc.code, vlc.length);
	}

	// Only the low six bits count, so 64 is written like 0. Pattern 60 has the shortest code, 111.
	MpegSliceBuilder& MpegSliceBuilder::CodedBlockPattern(std::uint32_t pattern)
	{
		const Vlc& vlc = CODED_BLOCK_PATTERN[pattern & 63];
		return Bits(vlc.code, vlc.length);
	}

	// Writes a size code and then that many bits of the differential. Magnitudes up to 2047 fit,
	// as that gives size 11, the last table entry. Zero gives size 0 and no further bits.
	MpegSliceBuilder& MpegSliceBuilder::DcDifferential(bool luminance, std::int32_t differential)
	{
		std::uint32_t size = 0;
		// Finds the number of bits in the magnitude: for 5 the loop passes 1, 2 and 4 and stops at
		// 8 with size 3.
		while ((1 << size) <= std::abs(differential))
			size++;
		const Vlc& vlc = (luminance ? DC_SIZE_LUMINANCE : DC_SIZE_CHROMINANCE)[size];
		Bits(vlc.code, vlc.length);
		// Negative values are shifted so that their top bit is 0, which tells them from positive
		// ones. With size 3, 5 is written as 101 and -5 as -5 + 8 - 1 = 2, or 010.
		if (size != 0)
			Bits(static_cast<std::uint32_t>(differential < 0 ? differential + (1 << size) - 1 : differential), size);
		return *this;
	}

	// Start codes sit on byte boundaries, so up to seven zero bits are added before the prefix.
	MpegSliceBuilder& MpegSliceBuilder::StartCode(std::uint8_t code)
	{
		AlignToByte();
		return Bits(0x000001, 24).Bits(code, 8);
	}

	MpegSliceBuilder& MpegSliceBuilder::AlignToByte()
	{
		// Without this test an aligned stream would gain a whole zero byte, since 8 - 0 is 8.
		if (m_bits % 8)
			Bits(0, 8 - m_bits % 8);
		return *this;
	}

	// Returns a copy with the given number of zero bytes appended, so the builder itself is
	// unchanged and can be written to further. A partly filled last byte comes out padded with
	// zero bits.
	std::vector<std::uint8_t> MpegSliceBuilder::Bytes(std::uint32_t zeros) const
	{
		std::vector<std::uint8_t> bytes = m_bytes;
		bytes.resize(bytes.size() + zeros, 0);
		return bytes;
	}
} // namespace kvex::test
