/*
 * Expands the MPEG code tables, written as bit strings, into arrays that decode a code with a
 * single index. Table does the expansion: each code fills all the slots that begin with its bits,
 * and the slots left over keep length 0. Each IpuVlc function builds its table on the first call
 * and returns the same one from then on. The two coefficient tables are put together from a shared
 * list of long codes and a list of their own. The scan orders at the end map coefficient positions
 * to places in the block.
 */
#include "core/IPU/IpuVlcTables.h"

#include "core/IPU/IpuState.h"

#include <memory>
#include <string_view>

namespace
{
	// One code as the standard prints it. The view points at a string literal, so it stays valid
	// for the whole run.
	struct Code
	{
		std::string_view bits;
		std::int16_t value;
	};

	// Packs a pair into one value: run 1, level 2 becomes 1 | (2 << 6) = 129. With levels up to 40
	// the result is never negative, which keeps it distinct from IPU_DCT_END_OF_BLOCK and
	// IPU_DCT_ESCAPE. Those two must be compared as whole values before masking, since -1 & 0x3f
	// would read as run 63.
	constexpr std::int16_t Coefficient(std::int16_t run, std::int16_t level)
	{
		return static_cast<std::int16_t>(run | (level << IPU_DCT_LEVEL_SHIFT));
	}

	// Expands the codes (written with spaces between nibbles) into a direct lookup of `bits`.
	class Table
	{
	public:
		// The trailing () zeroes the array, and that is what gives prefixes without a code their
		// length 0. `bits` must be at least the length of the longest code.
		template <std::size_t N>
		Table(std::uint32_t bits, const Code (&codes)[N]) : m_entries(new IpuVlcEntry[1u << bits]())
		{
			m_table = {m_entries.get(), bits};
			for (const Code& code : codes)
				Add(code);
		}

		// Fills every slot whose leading bits equal the code. In the 11-bit address table, 011 has
		// value 3 and length 3, which leaves 8 spare bits, so slots 0x300 to 0x3FF all get
		// increment 2 with length 3.
		void Add(const Code& code)
		{
			std::uint32_t value = 0;
			std::uint32_t length = 0;
			for (char c : code.bits)
			{
				if (c == ' ')
					continue;
				// Any character other than '1' and the space counts as a 0 bit, so a typing error
				// in a table goes unnoticed here.
				value = (value << 1) | static_cast<std::uint32_t>(c == '1');
				length++;
			}
			// Unsigned: a code longer than the table's width would wrap to a huge shift count.
			const std::uint32_t spare = m_table.bits - length;
			// Slots are overwritten without a check. The codes must be prefix-free, or a later one
			// would replace part of an earlier one.
			for (std::uint32_t tail = 0; tail < (1u << spare); tail++)
				m_entries[(value << spare) | tail] = {code.value, static_cast<std::uint8_t>(length)};
		}

		const IpuVlcTable& Get() const { return m_table; }

	private:
		// Owns the slots that m_table points to. Moving a Table keeps the heap array at its
		// address, so the pointer in m_table stays good; the unique_ptr also rules out copies.
		std::unique_ptr<IpuVlcEntry[]> m_entries;
		IpuVlcTable m_table;
	};

	// The last two values are no increments: 34 and 35 must match ADDRESS_STUFFING and
	// ADDRESS_ESCAPE. In the standard an escape adds 33 to the increment that follows, so 40 is
	// sent as 0000 0001 000 and then 0001 0 (7). The table returns one code at a time and leaves
	// that sum to its user.
	constexpr Code ADDRESS_INCREMENT[] = {
		{"1", 1}, {"011", 2}, {"010", 3}, {"0011", 4}, {"0010", 5}, {"0001 1", 6}, {"0001 0", 7},
		{"0000 111", 8}, {"0000 110", 9}, {"0000 1011", 10}, {"0000 1010", 11}, {"0000 1001", 12},
		{"0000 1000", 13}, {"0000 0111", 14}, {"0000 0110", 15}, {"0000 0101 11", 16}, {"0000 0101 10", 17},
		{"0000 0101 01", 18}, {"0000 0101 00", 19}, {"0000 0100 11", 20}, {"0000 0100 10", 21},
		{"0000 0100 011", 22}, {"0000 0100 010", 23}, {"0000 0100 001", 24}, {"0000 0100 000", 25},
		{"0000 0011 111", 26}, {"0000 0011 110", 27}, {"0000 0011 101", 28}, {"0000 0011 100", 29},
		{"0000 0011 011", 30}, {"0000 0011 010", 31}, {"0000 0011 001", 32}, {"0000 0011 000", 33},
		{"0000 0001 111", 34}, {"0000 0001 000", 35},
	};

	// Short names for the type tables. These flags take up bits 0-4; DecodeMacroblockType adds
	// dct_type in bit 5 and the motion type from bit 6, so the table values must stay below 32.
	constexpr std::int16_t I = MACROBLOCK_INTRA;
	constexpr std::int16_t PAT = MACROBLOCK_PATTERN;
	constexpr std::int16_t BWD = MACROBLOCK_MOTION_BACKWARD;
	constexpr std::int16_t FWD = MACROBLOCK_MOTION_FORWARD;
	constexpr std::int16_t Q = MACROBLOCK_QUANT;

	// The same bits mean different things in each picture type: 01 is intra with a new quantiser
	// here, but a coded pattern without motion in P pictures. The table therefore has to follow
	// the picture type.
	constexpr Code MACROBLOCK_TYPE_I[] = {{"1", I}, {"01", I | Q}};
	constexpr Code MACROBLOCK_TYPE_P[] = {
		{"1", FWD | PAT}, {"01", PAT}, {"001", FWD}, {"0001 1", I}, {"0001 0", FWD | PAT | Q},
		{"0000 1", PAT | Q}, {"0000 01", I | Q},
	};
	// Only the prefix 0000 00 is left without a code, as in the P table.
	constexpr Code MACROBLOCK_TYPE_B[] = {
		{"10", FWD | BWD}, {"11", FWD | BWD | PAT}, {"010", BWD}, {"011", BWD | PAT}, {"0010", FWD},
		{"0011", FWD | PAT}, {"0001 1", I}, {"0001 0", FWD | BWD | PAT | Q}, {"0000 11", FWD | PAT | Q},
		{"0000 10", BWD | PAT | Q}, {"0000 01", I | Q},
	};

	// Block 1 is bit 5 and block 6 is bit 0. The shortest code, 111, gives 60 = 111100 in binary,
	// the four luminance blocks without chrominance; 1010 gives 32, block 1 alone.
	constexpr Code CODED_BLOCK_PATTERN[] = {
		{"111", 60}, {"1101", 4}, {"1100", 8}, {"1011", 16}, {"1010", 32}, {"1001 1", 12}, {"1001 0", 48},
		{"1000 1", 20}, {"1000 0", 40}, {"0111 1", 28}, {"0111 0", 44}, {"0110 1", 52}, {"0110 0", 56},
		{"0101 1", 1}, {"0101 0", 61}, {"0100 1", 2}, {"0100 0", 62}, {"0011 11", 24}, {"0011 10", 36},
		{"0011 01", 3}, {"0011 00", 63}, {"0010 111", 5}, {"0010 110", 9}, {"0010 101", 17}, {"0010 100", 33},
		{"0010 011", 6}, {"0010 010", 10}, {"0010 001", 18}, {"0010 000", 34}, {"0001 1111", 7},
		{"0001 1110", 11}, {"0001 1101", 19}, {"0001 1100", 35}, {"0001 1011", 13}, {"0001 1010", 49},
		{"0001 1001", 21}, {"0001 1000", 41}, {"0001 0111", 14}, {"0001 0110", 50}, {"0001 0101", 22},
		{"0001 0100", 42}, {"0001 0011", 15}, {"0001 0010", 51}, {"0001 0001", 23}, {"0001 0000", 43},
		{"0000 1111", 25}, {"0000 1110", 37}, {"0000 1101", 26}, {"0000 1100", 38}, {"0000 1011", 29},
		{"0000 1010", 45}, {"0000 1001", 53}, {"0000 1000", 57}, {"0000 0111", 30}, {"0000 0110", 46},
		{"0000 0101", 54}, {"0000 0100", 58}, {"0000 0011 1", 31}, {"0000 0011 0", 47}, {"0000 0010 1", 55},
		{"0000 0010 0", 59}, {"0000 0001 1", 27}, {"0000 0001 0", 39}, {"0000 0000 1", 0},
	};

	// |motion_code| without the sign bit; the 10-bit prefixes that have no code read as 1.
	constexpr Code MOTION_CODE[] = {
		{"1", 0}, {"01", 1}, {"001", 2}, {"0001", 3}, {"0000 11", 4}, {"0000 101", 5}, {"0000 100", 6},
		{"0000 011", 7}, {"0000 0101 1", 8}, {"0000 0101 0", 9}, {"0000 0100 1", 10}, {"0000 0100 01", 11},
		{"0000 0100 00", 12}, {"0000 0011 11", 13}, {"0000 0011 10", 14}, {"0000 0011 01", 15},
		{"0000 0011 00", 16}, {"0000 0000 00", 1}, {"0000 0000 01", 1}, {"0000 0000 10", 1},
		{"0000 0000 11", 1}, {"0000 0001 00", 1}, {"0000 0001 01", 1}, {"0000 0001 10", 1},
		{"0000 0001 11", 1}, {"0000 0010 00", 1}, {"0000 0010 01", 1}, {"0000 0010 10", 1},
		{"0000 0010 11", 1},
	};

	// The value is the number of bits in the DC difference that follows the code; size 0 has none.
	// Size 3, code 101, is followed by three bits for a difference of -7 to -4 or 4 to 7. The
	// codes cover every 9-bit prefix, so a lookup always finds one.
	constexpr Code DC_SIZE_LUMINANCE[] = {
		{"100", 0}, {"00", 1}, {"01", 2}, {"101", 3}, {"110", 4}, {"1110", 5}, {"1111 0", 6},
		{"1111 10", 7}, {"1111 110", 8}, {"1111 1110", 9}, {"1111 1111 0", 10}, {"1111 1111 1", 11},
	};
	// Chrominance favours small sizes, with 00 for size 0, and so needs up to ten bits. Every
	// 10-bit prefix has a code here too.
	constexpr Code DC_SIZE_CHROMINANCE[] = {
		{"00", 0}, {"01", 1}, {"10", 2}, {"110", 3}, {"1110", 4}, {"1111 0", 5}, {"1111 10", 6},
		{"1111 110", 7}, {"1111 1110", 8}, {"1111 1111 0", 9}, {"1111 1111 10", 10}, {"1111 1111 11", 11},
	};

	// The codes both coefficient tables share, from 0000 0001 0 on (minus the 12-bit ones that
	// differ and the 13-bit ones that table one leaves unused).
	constexpr Code DCT_COMMON_LONG[] = {
		{"0000 0000 1011 0", Coefficient(1, 6)}, {"0000 0000 1010 1", Coefficient(1, 7)},
		{"0000 0000 1010 0", Coefficient(2, 5)}, {"0000 0000 1001 1", Coefficient(3, 4)},
		{"0000 0000 1001 0", Coefficient(5, 3)}, {"0000 0000 1000 1", Coefficient(9, 2)},
		{"0000 0000 1000 0", Coefficient(10, 2)}, {"0000 0000 1111 1", Coefficient(22, 1)},
		{"0000 0000 1111 0", Coefficient(23, 1)}, {"0000 0000 1110 1", Coefficient(24, 1)},
		{"0000 0000 1110 0", Coefficient(25, 1)}, {"0000 0000 1101 1", Coefficient(26, 1)},
		{"0000 0000 0111 11", Coefficient(0, 16)}, {"0000 0000 0111 10", Coefficient(0, 17)},
		{"0000 0000 0111 01", Coefficient(0, 18)}, {"0000 0000 0111 00", Coefficient(0, 19)},
		{"0000 0000 0110 11", Coefficient(0, 20)}, {"0000 0000 0110 10", Coefficient(0, 21)},
		{"0000 0000 0110 01", Coefficient(0, 22)}, {"0000 0000 0110 00", Coefficient(0, 23)},
		{"0000 0000 0101 11", Coefficient(0, 24)}, {"0000 0000 0101 10", Coefficient(0, 25)},
		{"0000 0000 0101 01", Coefficient(0, 26)}, {"0000 0000 0101 00", Coefficient(0, 27)},
		{"0000 0000 0100 11", Coefficient(0, 28)}, {"0000 0000 0100 10", Coefficient(0, 29)},
		{"0000 0000 0100 01", Coefficient(0, 30)}, {"0000 0000 0100 00", Coefficient(0, 31)},
		{"0000 0000 0011 000", Coefficient(0, 32)}, {"0000 0000 0010 111", Coefficient(0, 33)},
		{"0000 0000 0010 110", Coefficient(0, 34)}, {"0000 0000 0010 101", Coefficient(0, 35)},
		{"0000 0000 0010 100", Coefficient(0, 36)}, {"0000 0000 0010 011", Coefficient(0, 37)},
		{"0000 0000 0010 010", Coefficient(0, 38)}, {"0000 0000 0010 001", Coefficient(0, 39)},
		{"0000 0000 0010 000", Coefficient(0, 40)}, {"0000 0000 0011 111", Coefficient(1, 8)},
		{"0000 0000 0011 110", Coefficient(1, 9)}, {"0000 0000 0011 101", Coefficient(1, 10)},
		{"0000 0000 0011 100", Coefficient(1, 11)}, {"0000 0000 0011 011", Coefficient(1, 12)},
		{"0000 0000 0011 010", Coefficient(1, 13)}, {"0000 0000 0011 001", Coefficient(1, 14)},
		{"0000 0000 0001 0011", Coefficient(1, 15)}, {"0000 0000 0001 0010", Coefficient(1, 16)},
		{"0000 0000 0001 0001", Coefficient(1, 17)}, {"0000 0000 0001 0000", Coefficient(1, 18)},
		{"0000 0000 0001 0100", Coefficient(6, 3)}, {"0000 0000 0001 1010", Coefficient(11, 2)},
		{"0000 0000 0001 1001", Coefficient(12, 2)}, {"0000 0000 0001 1000", Coefficient(13, 2)},
		{"0000 0000 0001 0111", Coefficient(14, 2)}, {"0000 0000 0001 0110", Coefficient(15, 2)},
		{"0000 0000 0001 0101", Coefficient(16, 2)}, {"0000 0000 0001 1111", Coefficient(27, 1)},
		{"0000 0000 0001 1110", Coefficient(28, 1)}, {"0000 0000 0001 1101", Coefficient(29, 1)},
		{"0000 0000 0001 1100", Coefficient(30, 1)}, {"0000 0000 0001 1011", Coefficient(31, 1)},
		{"0000 0001 1100", Coefficient(3, 3)}, {"0000 0001 0010", Coefficient(4, 3)},
		{"0000 0001 1110", Coefficient(6, 2)}, {"0000 0001 0101", Coefficient(7, 2)},
		{"0000 0001 0001", Coefficient(8, 2)}, {"0000 0001 1111", Coefficient(17, 1)},
		{"0000 0001 1010", Coefficient(18, 1)}, {"0000 0001 1001", Coefficient(19, 1)},
		{"0000 0001 0111", Coefficient(20, 1)}, {"0000 0001 0110", Coefficient(21, 1)},
	};

	// The standard codes run 0, level 1 as a single 1 when it is the first coefficient of a
	// non-intra block, where an end of block cannot occur. This list has only the later form, 11,
	// next to 10 for the end, so that first code needs handling before a lookup. An escape entry
	// covers just its six bits; the run and level fields after it are still in the stream.
	constexpr Code DCT_TABLE0[] = {
		{"10", IPU_DCT_END_OF_BLOCK}, {"11", Coefficient(0, 1)}, {"011", Coefficient(1, 1)},
		{"0100", Coefficient(0, 2)}, {"0101", Coefficient(2, 1)}, {"0010 1", Coefficient(0, 3)},
		{"0011 1", Coefficient(3, 1)}, {"0011 0", Coefficient(4, 1)}, {"0001 10", Coefficient(1, 2)},
		{"0001 11", Coefficient(5, 1)}, {"0001 01", Coefficient(6, 1)}, {"0001 00", Coefficient(7, 1)},
		{"0000 110", Coefficient(0, 4)}, {"0000 100", Coefficient(2, 2)}, {"0000 111", Coefficient(8, 1)},
		{"0000 101", Coefficient(9, 1)}, {"0000 01", IPU_DCT_ESCAPE}, {"0010 0110", Coefficient(0, 5)},
		{"0010 0001", Coefficient(0, 6)}, {"0010 0101", Coefficient(1, 3)}, {"0010 0100", Coefficient(3, 2)},
		{"0010 0111", Coefficient(10, 1)}, {"0010 0011", Coefficient(11, 1)}, {"0010 0010", Coefficient(12, 1)},
		{"0010 0000", Coefficient(13, 1)}, {"0000 0010 10", Coefficient(0, 7)}, {"0000 0011 00", Coefficient(1, 4)},
		{"0000 0010 11", Coefficient(2, 3)}, {"0000 0011 11", Coefficient(4, 2)}, {"0000 0010 01", Coefficient(5, 2)},
		{"0000 0011 10", Coefficient(14, 1)}, {"0000 0011 01", Coefficient(15, 1)},
		{"0000 0010 00", Coefficient(16, 1)}, {"0000 0001 1101", Coefficient(0, 8)},
		{"0000 0001 1000", Coefficient(0, 9)}, {"0000 0001 0011", Coefficient(0, 10)},
		{"0000 0001 0000", Coefficient(0, 11)}, {"0000 0001 1011", Coefficient(1, 5)},
		{"0000 0001 0100", Coefficient(2, 4)}, {"0000 0000 1101 0", Coefficient(0, 12)},
		{"0000 0000 1100 1", Coefficient(0, 13)}, {"0000 0000 1100 0", Coefficient(0, 14)},
		{"0000 0000 1011 1", Coefficient(0, 15)},
	};

	// The standard uses this table for intra blocks when intra_vlc_format is 1. The end of block
	// is the four-bit 0110 here, and 10 means run 0, level 1, so decoding with the wrong table
	// loses the stream position at once.
	constexpr Code DCT_TABLE1[] = {
		{"0110", IPU_DCT_END_OF_BLOCK}, {"10", Coefficient(0, 1)}, {"010", Coefficient(1, 1)},
		{"110", Coefficient(0, 2)}, {"0010 1", Coefficient(2, 1)}, {"0111", Coefficient(0, 3)},
		{"0011 1", Coefficient(3, 1)}, {"0001 10", Coefficient(4, 1)}, {"0011 0", Coefficient(1, 2)},
		{"0001 11", Coefficient(5, 1)}, {"0000 110", Coefficient(6, 1)}, {"0000 100", Coefficient(7, 1)},
		{"1110 0", Coefficient(0, 4)}, {"0000 111", Coefficient(2, 2)}, {"0000 101", Coefficient(8, 1)},
		{"1111 000", Coefficient(9, 1)}, {"0000 01", IPU_DCT_ESCAPE}, {"1110 1", Coefficient(0, 5)},
		{"0001 01", Coefficient(0, 6)}, {"1111 001", Coefficient(1, 3)}, {"0010 0110", Coefficient(3, 2)},
		{"1111 010", Coefficient(10, 1)}, {"0010 0001", Coefficient(11, 1)}, {"0010 0101", Coefficient(12, 1)},
		{"0010 0100", Coefficient(13, 1)}, {"0001 00", Coefficient(0, 7)}, {"0010 0111", Coefficient(1, 4)},
		{"1111 1100", Coefficient(2, 3)}, {"1111 1101", Coefficient(4, 2)}, {"0000 0010 0", Coefficient(5, 2)},
		{"0000 0010 1", Coefficient(14, 1)}, {"0000 0011 1", Coefficient(15, 1)},
		{"0000 0011 01", Coefficient(16, 1)}, {"1111 011", Coefficient(0, 8)}, {"1111 100", Coefficient(0, 9)},
		{"0010 0011", Coefficient(0, 10)}, {"0010 0010", Coefficient(0, 11)}, {"0010 0000", Coefficient(1, 5)},
		{"0000 0011 00", Coefficient(2, 4)}, {"1111 1010", Coefficient(0, 12)}, {"1111 1011", Coefficient(0, 13)},
		{"1111 1110", Coefficient(0, 14)}, {"1111 1111", Coefficient(0, 15)},
	};

	// The longest codes, such as 0000 0000 0001 0011, have 16 bits, which makes 65536 slots per
	// table.
	constexpr std::uint32_t DCT_BITS = 16;

	// Takes a pointer and a count because the two lists differ in length. The shared codes and
	// either list are prefix-free together, so the order of adding them does not matter.
	Table MakeDctTable(const Code* own, std::size_t count)
	{
		Table table(DCT_BITS, DCT_COMMON_LONG);
		for (std::size_t i = 0; i < count; i++)
			table.Add(own[i]);
		return table;
	}
} // namespace

namespace IpuVlc
{
	const IpuVlcTable& AddressIncrement()
	{
		// A function-local static is built once, even with several threads calling, and the
		// reference returned stays valid until the program's static objects are destroyed.
		static const Table table(11, ADDRESS_INCREMENT);
		return table.Get();
	}

	const IpuVlcTable& MacroblockTypeI()
	{
		// Two bits are enough: 1 fills slots 2 and 3, 01 fills slot 1, and slot 0 stays without a
		// code.
		static const Table table(2, MACROBLOCK_TYPE_I);
		return table.Get();
	}

	const IpuVlcTable& MacroblockTypeP()
	{
		static const Table table(6, MACROBLOCK_TYPE_P);
		return table.Get();
	}

	const IpuVlcTable& MacroblockTypeB()
	{
		static const Table table(6, MACROBLOCK_TYPE_B);
		return table.Get();
	}

	const IpuVlcTable& CodedBlockPattern()
	{
		static const Table table(9, CODED_BLOCK_PATTERN);
		return table.Get();
	}

	const IpuVlcTable& MotionCode()
	{
		// All 1024 slots are filled, including the prefixes that read as 1. DecodeMotionCode
		// relies on this, as it advances by the length without testing it for 0.
		static const Table table(10, MOTION_CODE);
		return table.Get();
	}

	const IpuVlcTable& DcSizeLuminance()
	{
		static const Table table(9, DC_SIZE_LUMINANCE);
		return table.Get();
	}

	const IpuVlcTable& DcSizeChrominance()
	{
		static const Table table(10, DC_SIZE_CHROMINANCE);
		return table.Get();
	}

	const IpuVlcTable& DctCoefficients0()
	{
		// Returned by value, which works because a Table can be moved without its slots changing
		// address.
		static const Table table = MakeDctTable(DCT_TABLE0, std::size(DCT_TABLE0));
		return table.Get();
	}

	const IpuVlcTable& DctCoefficients1()
	{
		static const Table table = MakeDctTable(DCT_TABLE1, std::size(DCT_TABLE1));
		return table.Get();
	}
} // namespace IpuVlc

// The header's extern declaration gives this const array external linkage; without the include it
// would be local to this file. The entries are plain raster indices, while IpuInverseDct expects
// permuted ones: scan position 2 is raster 8 (row 1, column 0), which the transform reads at index
// 32.
const std::uint8_t IpuZigzagScan[64] = {
	0, 1, 8, 16, 9, 2, 3, 10, 17, 24, 32, 25, 18, 11, 4, 5,
	12, 19, 26, 33, 40, 48, 41, 34, 27, 20, 13, 6, 7, 14, 21, 28,
	35, 42, 49, 56, 57, 50, 43, 36, 29, 22, 15, 23, 30, 37, 44, 51,
	58, 59, 52, 45, 38, 31, 39, 46, 53, 60, 61, 54, 47, 55, 62, 63};

// Runs down the columns sooner than the zigzag, which suits interlaced material: positions 0-3 are
// rows 0-3 of column 0. Like the zigzag it holds each index from 0 to 63 once, so no coefficient
// is skipped or written twice.
const std::uint8_t IpuAlternateScan[64] = {
	0, 8, 16, 24, 1, 9, 2, 10, 17, 25, 32, 40, 48, 56, 57, 49,
	41, 33, 26, 18, 3, 11, 4, 12, 19, 27, 34, 42, 50, 58, 35, 43,
	51, 59, 20, 28, 5, 13, 6, 14, 21, 29, 36, 44, 52, 60, 37, 45,
	53, 61, 22, 30, 7, 15, 23, 31, 38, 46, 54, 62, 39, 47, 55, 63};
