/*
 * Decodes single 4x4 blocks of BC1, BC2, BC3 and BC7 texture data into four-byte RGBA texels. The
 * first three formats work out sixteen alpha values in their own way and then share one colour
 * decoder, which writes into an image at a given texel position and row pitch. BC7 blocks go from
 * a lookup on the first byte, through a function for the mode's group, to one table-driven decoder
 * that reads the block as a bit stream. That path writes 64 tightly packed bytes instead, sixteen
 * per row. The lookup tables are constant and no state survives a call, so blocks can be decoded
 * in any order.
 */
#include "common/BlockDecode.h"

#include <array>
#include <bit>
#include <cstring>
#include <utility>

namespace
{
	// ---------------------------------------------------------------------------------------
	// BC1-BC3

	std::uint32_t Widen5(std::uint32_t x)
	{
		// Rounds x * 255 / 31 to the nearest integer without dividing. For x = 16, v is 4096 and
		// the result is (4096 + 128) >> 5 = 132, where the exact quotient is about 131.6. Both
		// ends are exact: 0 gives 0 and 31 gives 255.
		const std::uint32_t v = x * 255 + 16;
		return (v + (v >> 5)) >> 5;
	}

	std::uint32_t Widen6(std::uint32_t x)
	{
		// The same rounding for x * 255 / 63: x = 32 gives v = 8192 and (8192 + 128) >> 6 = 130.
		const std::uint32_t v = x * 255 + 32;
		return (v + (v >> 6)) >> 6;
	}

	struct Rgb
	{
		std::uint32_t r, g, b;
	};

	Rgb Unpack565(std::uint16_t c)
	{
		return {Widen5(c >> 11), Widen6((c >> 5) & 63), Widen5(c & 31)};
	}

	// Decodes the eight-byte colour part: two little-endian 565 endpoints, then sixteen two-bit
	// palette indices. The alpha array holds one value per texel, row by row, and is copied
	// through whatever palette entry the texel uses.
	void DecodeColours(const std::uint8_t* block, std::uint8_t* destination, std::size_t pitch,
		const std::uint8_t* alpha, bool allowThreeColourMode)
	{
		const std::uint16_t c0 = static_cast<std::uint16_t>(block[0] | (block[1] << 8));
		const std::uint16_t c1 = static_cast<std::uint16_t>(block[2] | (block[3] << 8));
		const Rgb e0 = Unpack565(c0);
		const Rgb e1 = Unpack565(c1);

		Rgb palette[4] = {e0, e1, {}, {}};
		// The raw 16-bit endpoints are compared, not the widened colours, because their order is
		// how a block selects its palette. Equal endpoints fall into the three-colour branch when
		// that is allowed.
		if (!allowThreeColourMode || c0 > c1)
		{
			// Entries 2 and 3 lie one and two thirds of the way from e0 to e1, rounded down: red
			// endpoints 255 and 0 give 170 and 85.
			palette[2] = {(2 * e0.r + e1.r) / 3, (2 * e0.g + e1.g) / 3, (2 * e0.b + e1.b) / 3};
			palette[3] = {(e0.r + 2 * e1.r) / 3, (e0.g + 2 * e1.g) / 3, (e0.b + 2 * e1.b) / 3};
		}
		else
		{
			palette[2] = {(e0.r + e1.r) / 2, (e0.g + e1.g) / 2, (e0.b + e1.b) / 2};
			palette[3] = {0, 0, 0};
		}

		const std::uint32_t indices = std::uint32_t{block[4]} | (std::uint32_t{block[5]} << 8) |
									  (std::uint32_t{block[6]} << 16) | (std::uint32_t{block[7]} << 24);
		for (int i = 0; i < 16; i++)
		{
			// Texel i owns bits 2i and 2i + 1, counting along rows from the top left. Texel 5 uses
			// bits 10 and 11 and lands in row 1, column 1, at byte offset pitch + 4.
			const Rgb& colour = palette[(indices >> (2 * i)) & 3];
			std::uint8_t* texel = destination + (i / 4) * pitch + (i % 4) * 4;
			texel[0] = static_cast<std::uint8_t>(colour.r);
			texel[1] = static_cast<std::uint8_t>(colour.g);
			texel[2] = static_cast<std::uint8_t>(colour.b);
			texel[3] = alpha[i];
		}
	}

	std::uint8_t* TexelAt(std::uint8_t* destination, std::uint32_t x, std::uint32_t y, std::size_t pitch)
	{
		// Widened before multiplying so that the offset into a large image does not wrap at 32
		// bits. The coordinates count texels, not blocks.
		return destination + std::size_t{y} * pitch + std::size_t{x} * 4;
	}

	// ---------------------------------------------------------------------------------------
	// BC7

	struct Bc7Mode
	{
		std::uint8_t subsets;
		std::uint8_t partitionBits;
		std::uint8_t rotationBits;
		std::uint8_t indexSelectionBits;
		std::uint8_t colourBits;
		std::uint8_t alphaBits;
		std::uint8_t endpointPBits; // one p-bit per endpoint
		std::uint8_t sharedPBits;   // one p-bit per subset
		std::uint8_t indexBits;
		std::uint8_t secondaryIndexBits;
	};

	// Indexed by mode number, with fields in the order of the struct. Each row must account for
	// exactly 128 bits: mode 6 has 7 mode bits, 42 colour bits, 14 alpha bits, 2 p-bits and 16 * 4
	// - 1 = 63 index bits. A wrong width shifts every field read after it.
	constexpr Bc7Mode kBc7Modes[8] = {
		{3, 4, 0, 0, 4, 0, 1, 0, 3, 0},
		{2, 6, 0, 0, 6, 0, 0, 1, 3, 0},
		{3, 6, 0, 0, 5, 0, 0, 0, 2, 0},
		{2, 6, 0, 0, 7, 0, 1, 0, 2, 0},
		{1, 0, 2, 1, 5, 6, 0, 0, 2, 3},
		{1, 0, 2, 0, 7, 8, 0, 0, 2, 2},
		{1, 0, 0, 0, 7, 7, 1, 0, 4, 0},
		{2, 6, 0, 0, 5, 5, 1, 0, 2, 0},
	};

	// Mode of a block: the number of zero bits below the lowest set bit of its first byte (8
	// for a first byte of 0, which has no mode).
	constexpr std::array<std::uint8_t, 256> kModeOfFirstByte = [] {
		std::array<std::uint8_t, 256> table{};
		for (unsigned byte = 0; byte < 256; byte++)
			table[byte] = static_cast<std::uint8_t>(std::countr_zero(static_cast<std::uint8_t>(byte)));
		return table;
	}();

	// Two-subset partitions: bit i set puts texel i in subset 1.
	constexpr std::uint16_t kPartitions2[64] = {
		0xCCCC, 0x8888, 0xEEEE, 0xECC8, 0xC880, 0xFEEC, 0xFEC8, 0xEC80,
		0xC800, 0xFFEC, 0xFE80, 0xE800, 0xFFE8, 0xFF00, 0xFFF0, 0xF000,
		0xF710, 0x008E, 0x7100, 0x08CE, 0x008C, 0x7310, 0x3100, 0x8CCE,
		0x088C, 0x3110, 0x6666, 0x366C, 0x17E8, 0x0FF0, 0x718E, 0x399C,
		0xAAAA, 0xF0F0, 0x5A5A, 0x33CC, 0x3C3C, 0x55AA, 0x9696, 0xA55A,
		0x73CE, 0x13C8, 0x324C, 0x3BDC, 0x6996, 0xC33C, 0x9966, 0x0660,
		0x0272, 0x04E4, 0x4E40, 0x2720, 0xC936, 0x936C, 0x39C6, 0x639C,
		0x9336, 0x9CC6, 0x817E, 0xE718, 0xCCF0, 0x0FCC, 0x7744, 0xEE22,
	};

	// Three-subset partitions: the subset of each texel.
	constexpr std::uint8_t kPartitions3[64][16] = {
		{0, 0, 1, 1, 0, 0, 1, 1, 0, 2, 2, 1, 2, 2, 2, 2},
		{0, 0, 0, 1, 0, 0, 1, 1, 2, 2, 1, 1, 2, 2, 2, 1},
		{0, 0, 0, 0, 2, 0, 0, 1, 2, 2, 1, 1, 2, 2, 1, 1},
		{0, 2, 2, 2, 0, 0, 2, 2, 0, 0, 1, 1, 0, 1, 1, 1},
		{0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 2, 2, 1, 1, 2, 2},
		{0, 0, 1, 1, 0, 0, 1, 1, 0, 0, 2, 2, 0, 0, 2, 2},
		{0, 0, 2, 2, 0, 0, 2, 2, 1, 1, 1, 1, 1, 1, 1, 1},
		{0, 0, 1, 1, 0, 0, 1, 1, 2, 2, 1, 1, 2, 2, 1, 1},
		{0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2, 2},
		{0, 0, 0, 0, 1, 1, 1, 1, 1, 1, 1, 1, 2, 2, 2, 2},
		{0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2, 2, 2, 2, 2, 2},
		{0, 0, 1, 2, 0, 0, 1, 2, 0, 0, 1, 2, 0, 0, 1, 2},
		{0, 1, 1, 2, 0, 1, 1, 2, 0, 1, 1, 2, 0, 1, 1, 2},
		{0, 1, 2, 2, 0, 1, 2, 2, 0, 1, 2, 2, 0, 1, 2, 2},
		{0, 0, 1, 1, 0, 1, 1, 2, 1, 1, 2, 2, 1, 2, 2, 2},
		{0, 0, 1, 1, 2, 0, 0, 1, 2, 2, 0, 0, 2, 2, 2, 0},
		{0, 0, 0, 1, 0, 0, 1, 1, 0, 1, 1, 2, 1, 1, 2, 2},
		{0, 1, 1, 1, 0, 0, 1, 1, 2, 0, 0, 1, 2, 2, 0, 0},
		{0, 0, 0, 0, 1, 1, 2, 2, 1, 1, 2, 2, 1, 1, 2, 2},
		{0, 0, 2, 2, 0, 0, 2, 2, 0, 0, 2, 2, 1, 1, 1, 1},
		{0, 1, 1, 1, 0, 1, 1, 1, 0, 2, 2, 2, 0, 2, 2, 2},
		{0, 0, 0, 1, 0, 0, 0, 1, 2, 2, 2, 1, 2, 2, 2, 1},
		{0, 0, 0, 0, 0, 0, 1, 1, 0, 1, 2, 2, 0, 1, 2, 2},
		{0, 0, 0, 0, 1, 1, 0, 0, 2, 2, 1, 0, 2, 2, 1, 0},
		{0, 1, 2, 2, 0, 1, 2, 2, 0, 0, 1, 1, 0, 0, 0, 0},
		{0, 0, 1, 2, 0, 0, 1, 2, 1, 1, 2, 2, 2, 2, 2, 2},
		{0, 1, 1, 0, 1, 2, 2, 1, 1, 2, 2, 1, 0, 1, 1, 0},
		{0, 0, 0, 0, 0, 1, 1, 0, 1, 2, 2, 1, 1, 2, 2, 1},
		{0, 0, 2, 2, 1, 1, 0, 2, 1, 1, 0, 2, 0, 0, 2, 2},
		{0, 1, 1, 0, 0, 1, 1, 0, 2, 0, 0, 2, 2, 2, 2, 2},
		{0, 0, 1, 1, 0, 1, 2, 2, 0, 1, 2, 2, 0, 0, 1, 1},
		{0, 0, 0, 0, 2, 0, 0, 0, 2, 2, 1, 1, 2, 2, 2, 1},
		{0, 0, 0, 0, 0, 0, 0, 2, 1, 1, 2, 2, 1, 2, 2, 2},
		{0, 2, 2, 2, 0, 0, 2, 2, 0, 0, 1, 2, 0, 0, 1, 1},
		{0, 0, 1, 1, 0, 0, 1, 2, 0, 0, 2, 2, 0, 2, 2, 2},
		{0, 1, 2, 0, 0, 1, 2, 0, 0, 1, 2, 0, 0, 1, 2, 0},
		{0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2, 2, 0, 0, 0, 0},
		{0, 1, 2, 0, 1, 2, 0, 1, 2, 0, 1, 2, 0, 1, 2, 0},
		{0, 1, 2, 0, 2, 0, 1, 2, 1, 2, 0, 1, 0, 1, 2, 0},
		{0, 0, 1, 1, 2, 2, 0, 0, 1, 1, 2, 2, 0, 0, 1, 1},
		{0, 0, 1, 1, 1, 1, 2, 2, 2, 2, 0, 0, 0, 0, 1, 1},
		{0, 1, 0, 1, 0, 1, 0, 1, 2, 2, 2, 2, 2, 2, 2, 2},
		{0, 0, 0, 0, 0, 0, 0, 0, 2, 1, 2, 1, 2, 1, 2, 1},
		{0, 0, 2, 2, 1, 1, 2, 2, 0, 0, 2, 2, 1, 1, 2, 2},
		{0, 0, 2, 2, 0, 0, 1, 1, 0, 0, 2, 2, 0, 0, 1, 1},
		{0, 2, 2, 0, 1, 2, 2, 1, 0, 2, 2, 0, 1, 2, 2, 1},
		{0, 1, 0, 1, 2, 2, 2, 2, 2, 2, 2, 2, 0, 1, 0, 1},
		{0, 0, 0, 0, 2, 1, 2, 1, 2, 1, 2, 1, 2, 1, 2, 1},
		{0, 1, 0, 1, 0, 1, 0, 1, 0, 1, 0, 1, 2, 2, 2, 2},
		{0, 2, 2, 2, 0, 1, 1, 1, 0, 2, 2, 2, 0, 1, 1, 1},
		{0, 0, 0, 2, 1, 1, 1, 2, 0, 0, 0, 2, 1, 1, 1, 2},
		{0, 0, 0, 0, 2, 1, 1, 2, 2, 1, 1, 2, 2, 1, 1, 2},
		{0, 2, 2, 2, 0, 1, 1, 1, 0, 1, 1, 1, 0, 2, 2, 2},
		{0, 0, 0, 2, 1, 1, 1, 2, 1, 1, 1, 2, 0, 0, 0, 2},
		{0, 1, 1, 0, 0, 1, 1, 0, 0, 1, 1, 0, 2, 2, 2, 2},
		{0, 0, 0, 0, 0, 0, 0, 0, 2, 1, 1, 2, 2, 1, 1, 2},
		{0, 1, 1, 0, 0, 1, 1, 0, 2, 2, 2, 2, 2, 2, 2, 2},
		{0, 0, 2, 2, 0, 0, 1, 1, 0, 0, 1, 1, 0, 0, 2, 2},
		{0, 0, 2, 2, 1, 1, 2, 2, 1, 1, 2, 2, 0, 0, 2, 2},
		{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 2, 1, 1, 2},
		{0, 0, 0, 2, 0, 0, 0, 1, 0, 0, 0, 2, 0, 0, 0, 1},
		{0, 2, 2, 2, 1, 2, 2, 2, 0, 2, 2, 2, 1, 2, 2, 2},
		{0, 1, 0, 1, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2},
		{0, 1, 1, 1, 2, 0, 1, 1, 2, 2, 0, 1, 2, 2, 2, 0},
	};

	// The anchor texel of subset 1 of a two-subset partition (subset 0's is texel 0).
	constexpr std::uint8_t kAnchors2[64] = {
		15, 15, 15, 15, 15, 15, 15, 15, 15, 15, 15, 15, 15, 15, 15, 15,
		15, 2, 8, 2, 2, 8, 8, 15, 2, 8, 2, 2, 8, 8, 2, 2,
		15, 15, 6, 8, 2, 8, 15, 15, 2, 8, 2, 2, 2, 15, 15, 6,
		6, 2, 6, 8, 15, 15, 2, 2, 15, 15, 15, 15, 15, 2, 2, 15,
	};

	// The anchor texels of subsets 1 and 2 of a three-subset partition.
	constexpr std::uint8_t kAnchors3Second[64] = {
		3, 3, 15, 15, 8, 3, 15, 15, 8, 8, 6, 6, 6, 5, 3, 3,
		3, 3, 8, 15, 3, 3, 6, 10, 5, 8, 8, 6, 8, 5, 15, 15,
		8, 15, 3, 5, 6, 10, 8, 15, 15, 3, 15, 5, 15, 15, 15, 15,
		3, 15, 5, 5, 5, 8, 5, 10, 5, 10, 8, 13, 15, 12, 3, 3,
	};
	constexpr std::uint8_t kAnchors3Third[64] = {
		15, 8, 8, 3, 15, 15, 3, 8, 15, 15, 15, 15, 15, 15, 15, 8,
		15, 8, 15, 3, 15, 8, 15, 8, 3, 15, 6, 10, 15, 15, 10, 8,
		15, 3, 15, 10, 10, 8, 9, 10, 6, 15, 8, 15, 3, 6, 6, 8,
		15, 3, 15, 15, 15, 15, 15, 15, 15, 15, 15, 15, 3, 15, 15, 8,
	};

	// Weights are in 64ths and run from 0 to 64, so the first and last index reproduce the
	// endpoints exactly. Each table is symmetric: entries equally far from the two ends add up to
	// 64.
	constexpr std::uint8_t kWeights2[4] = {0, 21, 43, 64};
	constexpr std::uint8_t kWeights3[8] = {0, 9, 18, 27, 37, 46, 55, 64};
	constexpr std::uint8_t kWeights4[16] = {0, 4, 9, 13, 17, 21, 26, 30, 34, 38, 43, 47, 51, 55, 60, 64};

	const std::uint8_t* WeightsFor(int indexBits)
	{
		// Index widths in the mode table are 2, 3 or 4, so the last case means 4. The table
		// returned has 1 << indexBits entries, and the index used with it must come from the set
		// of that same width.
		return (indexBits == 2) ? kWeights2 : (indexBits == 3) ? kWeights3 : kWeights4;
	}

	// The block as one 128-bit little-endian number, read from bit 0 upwards.
	class BitReader
	{
	public:
		explicit BitReader(const std::uint8_t* block)
		{
			// Starts at the last byte so that byte 0 ends up in the lowest eight bits, where the
			// mode bits are.
			for (int i = 15; i >= 0; i--)
				m_bits = (m_bits << 8) | block[i];
		}

		std::uint32_t Read(int count)
		{
			// A count of 0 yields 0 and leaves the position alone, which lets the decoder read
			// fields that a mode lacks without testing for them. The count must stay below 32 for
			// the mask shift; the widths used here reach 8 at most.
			const std::uint32_t value = static_cast<std::uint32_t>(m_bits >> m_position) & ((1u << count) - 1);
			m_position += count;
			return value;
		}

	private:
		unsigned __int128 m_bits = 0;
		int m_position = 0;
	};

	// A quantised endpoint widened to 8 bits by repeating its top bits (precision 5 to 8).
	std::uint32_t WidenEndpoint(std::uint32_t value, int precision)
	{
		// Moves the value to the top of the byte, then fills the gap below with its own leading
		// bits. With precision 5, 22 becomes 176, and 176 | (176 >> 5) = 181. At precision 8 both
		// shifts change nothing.
		value <<= 8 - precision;
		return (value | (value >> precision)) & 0xFF;
	}

	std::uint32_t Interpolate(std::uint32_t e0, std::uint32_t e1, std::uint32_t weight)
	{
		// Adding 32 rounds to nearest before the division by 64. From 0 to 255 with weight 21 this
		// is (5355 + 32) >> 6 = 84, and equal endpoints come back unchanged at any weight.
		return ((64 - weight) * e0 + weight * e1 + 32) >> 6;
	}

	int SubsetOf(const Bc7Mode& mode, std::uint32_t partition, int texel)
	{
		// The partition number was read with at most six bits, so it stays within the 64 rows of
		// either table. Modes with one subset have no partition and use subset 0 throughout.
		if (mode.subsets == 2)
			return (kPartitions2[partition] >> texel) & 1;
		if (mode.subsets == 3)
			return kPartitions3[partition][texel];
		return 0;
	}

	// Anchor texels store their index with its top bit left out (it is always 0).
	bool IsAnchor(const Bc7Mode& mode, std::uint32_t partition, int texel)
	{
		// Texel 0 is an anchor in every mode. Each further subset adds one of its own, so a
		// block's primary indices take 16 * indexBits minus the number of subsets.
		if (texel == 0)
			return true;
		if (mode.subsets == 2)
			return texel == kAnchors2[partition];
		if (mode.subsets == 3)
			return texel == kAnchors3Second[partition] || texel == kAnchors3Third[partition];
		return false;
	}

	// Every mode shares one layout: mode bits, partition, rotation, index selection, the
	// endpoints channel by channel (R of every endpoint, then G, B and A), p-bits, primary
	// indices, secondary indices.
	void DecodeBc7(std::uint32_t modeNumber, const std::uint8_t* block, std::uint8_t* destination)
	{
		// The mode number must be 0 to 7, as it indexes the table unchecked. From here on every
		// read advances the one bit position, so the order of reads is the block layout and cannot
		// be rearranged.
		const Bc7Mode& mode = kBc7Modes[modeNumber];
		BitReader bits(block);
		// Skips the mode prefix, which is modeNumber zero bits and the set bit that ends them.
		bits.Read(static_cast<int>(modeNumber) + 1);
		const std::uint32_t partition = bits.Read(mode.partitionBits);
		const std::uint32_t rotation = bits.Read(mode.rotationBits);
		const std::uint32_t indexSelection = bits.Read(mode.indexSelectionBits);

		// [subset][endpoint][channel]
		std::uint32_t endpoints[3][2][4] = {};
		for (int channel = 0; channel < 3; channel++)
		{
			for (int s = 0; s < mode.subsets; s++)
			{
				endpoints[s][0][channel] = bits.Read(mode.colourBits);
				endpoints[s][1][channel] = bits.Read(mode.colourBits);
			}
		}
		if (mode.alphaBits > 0)
		{
			for (int s = 0; s < mode.subsets; s++)
			{
				endpoints[s][0][3] = bits.Read(mode.alphaBits);
				endpoints[s][1][3] = bits.Read(mode.alphaBits);
			}
		}

		// No mode has both kinds of p-bit. In mode 1 the single bit read for a subset serves both
		// of its endpoints.
		const bool hasPBits = mode.endpointPBits || mode.sharedPBits;
		std::uint32_t pBits[3][2] = {};
		for (int s = 0; s < mode.subsets; s++)
		{
			if (mode.endpointPBits)
			{
				pBits[s][0] = bits.Read(1);
				pBits[s][1] = bits.Read(1);
			}
			else if (mode.sharedPBits)
			{
				pBits[s][0] = pBits[s][1] = bits.Read(1);
			}
		}

		// A p-bit becomes the lowest bit of every stored channel of its endpoint, alpha included,
		// which adds one bit of precision. In mode 1 a 6-bit 45 with p-bit 1 becomes the 7-bit 91,
		// which widens to 183.
		const int colourPrecision = mode.colourBits + (hasPBits ? 1 : 0);
		const int alphaPrecision = mode.alphaBits + (hasPBits ? 1 : 0);
		for (int s = 0; s < mode.subsets; s++)
		{
			for (int e = 0; e < 2; e++)
			{
				for (int channel = 0; channel < 4; channel++)
				{
					std::uint32_t& value = endpoints[s][e][channel];
					// Modes without alpha bits are opaque. Setting both endpoints to 255 makes the
					// interpolation below give 255 for any index, and skipping the rest keeps a
					// precision outside 5 to 8 away from WidenEndpoint.
					if (channel == 3 && mode.alphaBits == 0)
					{
						value = 255;
						continue;
					}
					if (hasPBits)
						value = (value << 1) | pBits[s][e];
					value = WidenEndpoint(value, (channel == 3) ? alphaPrecision : colourPrecision);
				}
			}
		}

		std::uint32_t primary[16];
		// An anchor's index is one bit shorter, so a wrong answer from IsAnchor would misalign all
		// later indices, not just that texel's.
		for (int i = 0; i < 16; i++)
			primary[i] = bits.Read(mode.indexBits - (IsAnchor(mode, partition, i) ? 1 : 0));
		std::uint32_t secondary[16] = {};
		if (mode.secondaryIndexBits > 0)
		{
			// Only modes 4 and 5 have a second index set, and both have a single subset, so texel
			// 0 is the only anchor.
			for (int i = 0; i < 16; i++)
				secondary[i] = bits.Read(mode.secondaryIndexBits - (i == 0 ? 1 : 0));
		}

		// With two index sets, colour takes the primary one and alpha the secondary, swapped
		// when the index selection bit is set.
		const std::uint32_t* colourIndices = primary;
		// With one index set, alpha follows the same indices as colour.
		const std::uint32_t* alphaIndices = primary;
		int colourIndexBits = mode.indexBits;
		int alphaIndexBits = mode.indexBits;
		if (mode.secondaryIndexBits > 0)
		{
			alphaIndices = secondary;
			alphaIndexBits = mode.secondaryIndexBits;
			// Widths are swapped along with the pointers. Mode 4 pairs 2-bit with 3-bit indices,
			// and a 3-bit index used with the 2-bit weights would run past that table's four
			// entries. Mode 5 has no selection bit, reads 0 and never swaps.
			if (indexSelection)
			{
				std::swap(colourIndices, alphaIndices);
				std::swap(colourIndexBits, alphaIndexBits);
			}
		}
		const std::uint8_t* colourWeights = WeightsFor(colourIndexBits);
		const std::uint8_t* alphaWeights = WeightsFor(alphaIndexBits);

		for (int i = 0; i < 16; i++)
		{
			const std::uint32_t (&e)[2][4] = endpoints[SubsetOf(mode, partition, i)];
			std::uint8_t* texel = destination + i * 4;
			for (int channel = 0; channel < 3; channel++)
				texel[channel] = static_cast<std::uint8_t>(Interpolate(e[0][channel], e[1][channel], colourWeights[colourIndices[i]]));
			texel[3] = static_cast<std::uint8_t>(Interpolate(e[0][3], e[1][3], alphaWeights[alphaIndices[i]]));
			// Rotation swaps alpha with red, green or blue after interpolation.
			if (rotation != 0)
				std::swap(texel[3], texel[rotation - 1]);
		}
	}
} // namespace

// Gives other code the colour decoder on its own, with the endpoint order free to select
// three-colour mode. The destination is the block's top-left texel, and alpha must hold sixteen
// values.
void BlockDecode::DecodeColourBlock(const std::uint8_t* colourBlock, std::uint8_t* destination, std::size_t pitch,
	const std::uint8_t* alpha)
{
	DecodeColours(colourBlock, destination, pitch, alpha, true);
}

void BlockDecode::DecodeBC1Block(std::uint32_t x, std::uint32_t y, std::size_t pitch, const std::uint8_t* block,
	std::uint8_t* destination)
{
	std::uint8_t alpha[16];
	std::memset(alpha, 0xFF, sizeof(alpha));
	DecodeColourBlock(block, TexelAt(destination, x, y, pitch), pitch, alpha);
}

void BlockDecode::DecodeBC2Block(std::uint32_t x, std::uint32_t y, std::size_t pitch, const std::uint8_t* block,
	std::uint8_t* destination)
{
	std::uint8_t alpha[16];
	for (int i = 0; i < 16; i++)
	{
		// Two texels share a byte, the left one in the low nibble: texel 5 is the high nibble of
		// byte 2. Multiplying by 17 repeats the nibble, so 0xA becomes 0xAA and 15 becomes 255.
		const std::uint32_t nibble = (block[i / 2] >> ((i % 2) * 4)) & 0xF;
		alpha[i] = static_cast<std::uint8_t>(nibble * 17);
	}
	DecodeColourBlock(block + 8, TexelAt(destination, x, y, pitch), pitch, alpha);
}

void BlockDecode::DecodeBC3Block(std::uint32_t x, std::uint32_t y, std::size_t pitch, const std::uint8_t* block,
	std::uint8_t* destination)
{
	const std::uint32_t a0 = block[0];
	const std::uint32_t a1 = block[1];
	std::uint32_t levels[8] = {a0, a1};
	// The order of the endpoints selects the ramp. A larger a0 gives six steps between them: 210
	// and 0 give 180 down to 30. Otherwise there are four steps, 0 and 100 giving 20, 40, 60 and
	// 80, and the last two entries are fixed at 0 and 255. Equal endpoints take the second form.
	if (a0 > a1)
	{
		for (std::uint32_t k = 2; k < 8; k++)
			levels[k] = ((8 - k) * a0 + (k - 1) * a1) / 7;
	}
	else
	{
		for (std::uint32_t k = 2; k < 6; k++)
			levels[k] = ((6 - k) * a0 + (k - 1) * a1) / 5;
		levels[6] = 0;
		levels[7] = 255;
	}

	std::uint64_t indices = 0;
	// Gathers bytes 2 to 7 into one 48-bit little-endian number, because three-bit indices cross
	// byte boundaries: texel 5 uses bits 15 to 17, the top bit of byte 3 and the two lowest of
	// byte 4.
	for (int i = 7; i >= 2; i--)
		indices = (indices << 8) | block[i];
	std::uint8_t alpha[16];
	for (int i = 0; i < 16; i++)
		alpha[i] = static_cast<std::uint8_t>(levels[(indices >> (3 * i)) & 7]);

	// The false argument keeps the four-colour palette whatever the order of the colour endpoints.
	DecodeColours(block + 8, TexelAt(destination, x, y, pitch), pitch, alpha, false);
}

// Returns false and leaves the destination untouched for a mode outside its group. The mode must
// be the block's own: it is not compared with the block's first byte, and another value would make
// every field be read from the wrong bits.
bool BlockDecode::DecodeBC7Modes0And2(std::uint32_t mode, const std::uint8_t* block, std::uint8_t* destination)
{
	if (mode != 0 && mode != 2)
		return false;
	DecodeBc7(mode, block, destination);
	return true;
}

bool BlockDecode::DecodeBC7Modes1And3And7(std::uint32_t mode, const std::uint8_t* block, std::uint8_t* destination)
{
	if (mode != 1 && mode != 3 && mode != 7)
		return false;
	DecodeBc7(mode, block, destination);
	return true;
}

bool BlockDecode::DecodeBC7Modes4And5(std::uint32_t mode, const std::uint8_t* block, std::uint8_t* destination)
{
	if (mode != 4 && mode != 5)
		return false;
	DecodeBc7(mode, block, destination);
	return true;
}

// Takes no mode and checks none, so the caller must already know that the block is mode 6.
bool BlockDecode::DecodeBC7Mode6(const std::uint8_t* block, std::uint8_t* destination)
{
	DecodeBc7(6, block, destination);
	return true;
}

bool BlockDecode::DecodeBC7Block(const std::uint8_t* block, std::uint8_t* destination)
{
	// The lowest set bit of the first byte gives the mode: 0x40 has six zeros below it and is mode
	// 6, while 0x41 is mode 0.
	const std::uint32_t mode = kModeOfFirstByte[block[0]];
	switch (mode)
	{
		case 0:
		case 2:
			return DecodeBC7Modes0And2(mode, block, destination);
		case 1:
		case 3:
		case 7:
			return DecodeBC7Modes1And3And7(mode, block, destination);
		case 4:
		case 5:
			return DecodeBC7Modes4And5(mode, block, destination);
		case 6:
			return DecodeBC7Mode6(block, destination);
		default:
			// A first byte of 0 looks up as 8 and lands here. All 64 bytes are cleared, so the
			// caller gets transparent black rather than stale texels along with the false result.
			std::memset(destination, 0, 64);
			return false;
	}
}
