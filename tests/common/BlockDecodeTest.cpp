#include "common/BlockDecode.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <vector>

namespace
{
	using Texel = std::array<std::uint8_t, 4>;
	using Block16 = std::array<std::uint8_t, 16>;

	// The colour half of a BC1-style block: endpoints, then 2-bit indices of texel i at bit 2i.
	std::array<std::uint8_t, 8> ColourBlock(std::uint16_t c0, std::uint16_t c1, const std::array<int, 16>& indices)
	{
		std::uint32_t packed = 0;
		for (int i = 0; i < 16; i++)
			packed |= static_cast<std::uint32_t>(indices[i]) << (2 * i);
		return {static_cast<std::uint8_t>(c0), static_cast<std::uint8_t>(c0 >> 8), static_cast<std::uint8_t>(c1),
			static_cast<std::uint8_t>(c1 >> 8), static_cast<std::uint8_t>(packed), static_cast<std::uint8_t>(packed >> 8),
			static_cast<std::uint8_t>(packed >> 16), static_cast<std::uint8_t>(packed >> 24)};
	}

	std::array<int, 16> AllIndices(int index)
	{
		std::array<int, 16> indices;
		indices.fill(index);
		return indices;
	}

	std::uint16_t Rgb565(int r5, int g6, int b5)
	{
		return static_cast<std::uint16_t>((r5 << 11) | (g6 << 5) | b5);
	}

	// Decodes into a 4×4 image and returns the texels in order.
	template <typename Decoder>
	std::array<Texel, 16> DecodeOne(Decoder decoder, const std::uint8_t* block)
	{
		std::uint8_t image[4 * 16];
		std::fill(std::begin(image), std::end(image), 0xCD);
		decoder(0, 0, 16, block, image);
		std::array<Texel, 16> texels;
		for (int i = 0; i < 16; i++)
			std::copy_n(image + i * 4, 4, texels[i].begin());
		return texels;
	}

	std::array<Texel, 16> DecodeBC7(const Block16& block, bool* valid = nullptr)
	{
		std::uint8_t out[64];
		std::fill(std::begin(out), std::end(out), 0xCD);
		const bool result = BlockDecode::DecodeBC7Block(block.data(), out);
		if (valid)
			*valid = result;
		std::array<Texel, 16> texels;
		for (int i = 0; i < 16; i++)
			std::copy_n(out + i * 4, 4, texels[i].begin());
		return texels;
	}

	// Writes a BC7 block field by field, from bit 0 upwards.
	class BitWriter
	{
	public:
		void Put(std::uint32_t value, int bits)
		{
			for (int i = 0; i < bits; i++, m_position++)
			{
				if ((value >> i) & 1)
					m_block[m_position / 8] |= static_cast<std::uint8_t>(1 << (m_position % 8));
			}
		}
		int Position() const { return m_position; }
		const Block16& Block() const { return m_block; }

	private:
		Block16 m_block = {};
		int m_position = 0;
	};

	// The published BC7 weights and interpolation.
	constexpr int kWeights2[4] = {0, 21, 43, 64};
	constexpr int kWeights3[8] = {0, 9, 18, 27, 37, 46, 55, 64};
	constexpr int kWeights4[16] = {0, 4, 9, 13, 17, 21, 26, 30, 34, 38, 43, 47, 51, 55, 60, 64};

	std::uint8_t Lerp(int e0, int e1, int weight)
	{
		return static_cast<std::uint8_t>(((64 - weight) * e0 + weight * e1 + 32) >> 6);
	}
} // namespace

TEST(BlockDecodeTest, EndpointsWidenCloseToTheExactScale)
{
	// A BC1 block with equal endpoints and index 0 shows one endpoint as decoded. Every value
	// lies within one step of x × 255 / 31 (or / 63) and the scale is strictly increasing.
	const auto decode = [](int r5, int g6, int b5) {
		const auto block = ColourBlock(Rgb565(r5, g6, b5), Rgb565(r5, g6, b5), AllIndices(0));
		return DecodeOne(BlockDecode::DecodeBC1Block, block.data())[5];
	};
	int previous5 = -1;
	int previous6 = -1;
	for (int x = 0; x < 64; x++)
	{
		const Texel texel = decode(x % 32, x, 31 - x % 32);
		EXPECT_LT(std::abs(texel[1] - x * 255.0 / 63), 1.0) << x;
		EXPECT_GT(texel[1], previous6) << x;
		previous6 = texel[1];
		if (x < 32)
		{
			EXPECT_LT(std::abs(texel[0] - x * 255.0 / 31), 1.0) << x;
			EXPECT_EQ(texel[2], decode(31 - x, 0, 31 - x)[0]) << x;
			EXPECT_GT(texel[0], previous5) << x;
			previous5 = texel[0];
		}
	}

	// The fixed arithmetic: (v + (v >> 5)) >> 5 with v = x × 255 + 16 for 5 bits, and
	// (v + (v >> 6)) >> 6 with v = x × 255 + 32 for 6 bits.
	const struct
	{
		int r5, g6;
		std::uint8_t r, g;
	} cases[] = {{0, 0, 0, 0}, {31, 63, 255, 255}, {16, 32, 132, 130}, {20, 53, 164, 214}, {3, 11, 25, 45}};
	for (const auto& c : cases)
	{
		const Texel texel = decode(c.r5, c.g6, 0);
		EXPECT_EQ(texel[0], c.r) << c.r5;
		EXPECT_EQ(texel[1], c.g) << c.g6;
	}
}

TEST(BlockDecodeTest, BC1Palettes)
{
	const std::uint16_t bright = Rgb565(31, 63, 31); // 255, 255, 255
	const std::uint16_t dark = Rgb565(2, 8, 16);     // 16, 32, 132
	const struct
	{
		const char* name;
		std::uint16_t c0;
		std::uint16_t c1;
		int index;
		Texel expected;
	} cases[] = {
		{"equal endpoints, index 3: opaque black", dark, dark, 3, {0, 0, 0, 255}},
		{"four colours, index 0", bright, dark, 0, {255, 255, 255, 255}},
		{"four colours, index 1", bright, dark, 1, {16, 32, 132, 255}},
		{"four colours, index 2 rounds down", bright, dark, 2, {175, 180, 214, 255}},
		{"four colours, index 3 rounds down", bright, dark, 3, {95, 106, 173, 255}},
		{"three colours, index 2 is the mean", dark, bright, 2, {135, 143, 193, 255}},
		{"three colours, index 3 is opaque black", dark, bright, 3, {0, 0, 0, 255}},
	};
	for (const auto& c : cases)
	{
		const auto block = ColourBlock(c.c0, c.c1, AllIndices(c.index));
		for (const Texel& texel : DecodeOne(BlockDecode::DecodeBC1Block, block.data()))
			EXPECT_EQ(texel, c.expected) << c.name;
	}
}

TEST(BlockDecodeTest, BlocksLandAtTheirPlaceInTheImage)
{
	// An 8×8 image of 32-byte rows; the block goes to (4, 4) and touches nothing else.
	std::array<int, 16> indices;
	for (int i = 0; i < 16; i++)
		indices[i] = i % 4;
	const auto block = ColourBlock(Rgb565(31, 0, 0), Rgb565(0, 0, 31), indices);
	std::vector<std::uint8_t> image(8 * 32, 0xEE);
	BlockDecode::DecodeBC1Block(4, 4, 32, block.data(), image.data());
	for (int y = 0; y < 8; y++)
	{
		for (int x = 0; x < 8; x++)
		{
			const std::uint8_t* texel = &image[y * 32 + x * 4];
			if (x < 4 || y < 4)
			{
				EXPECT_EQ(texel[0], 0xEE) << x << "," << y;
				continue;
			}
			// Red fades to blue along each row: indices 0, 1, 2, 3 are red, blue, 2/3 red, 1/3 red.
			const int red[4] = {255, 0, 170, 85};
			EXPECT_EQ(texel[0], red[x - 4]) << x << "," << y;
			EXPECT_EQ(texel[2], 255 - red[x - 4]) << x << "," << y;
			EXPECT_EQ(texel[3], 255);
		}
	}
}

TEST(BlockDecodeTest, BC2AlphaNibblesWidenBySeventeen)
{
	// Texel i gets nibble i; the colour half is in three-colour mode (c0 <= c1), so index 3
	// is black, with the texel's own alpha.
	std::uint8_t block[16];
	for (int i = 0; i < 8; i++)
		block[i] = static_cast<std::uint8_t>((2 * i) | ((2 * i + 1) << 4));
	const auto colour = ColourBlock(Rgb565(0, 0, 0), Rgb565(31, 63, 31), AllIndices(3));
	std::copy(colour.begin(), colour.end(), block + 8);

	const auto texels = DecodeOne(BlockDecode::DecodeBC2Block, block);
	for (int i = 0; i < 16; i++)
		EXPECT_EQ(texels[i], (Texel{0, 0, 0, static_cast<std::uint8_t>(17 * i)})) << i;
	EXPECT_EQ(texels[1][3], 17);
	EXPECT_EQ(texels[15][3], 255);
}

TEST(BlockDecodeTest, BC3AlphaLevels)
{
	const struct
	{
		const char* name;
		std::uint8_t a0;
		std::uint8_t a1;
		std::uint8_t expected[8]; // by index
	} cases[] = {
		{"six levels with 0 and 255", 0, 255, {0, 255, 51, 102, 153, 204, 0, 255}},
		{"eight levels", 200, 10, {200, 10, 172, 145, 118, 91, 64, 37}},
		{"six levels between close values", 20, 30, {20, 30, 22, 24, 26, 28, 0, 255}},
	};
	for (const auto& c : cases)
	{
		// Texel i uses index i % 8, 3 bits each from byte 2.
		std::uint64_t indices = 0;
		for (int i = 0; i < 16; i++)
			indices |= static_cast<std::uint64_t>(i % 8) << (3 * i);
		std::uint8_t block[16] = {c.a0, c.a1};
		for (int b = 0; b < 6; b++)
			block[2 + b] = static_cast<std::uint8_t>(indices >> (8 * b));
		// Endpoints in the order that means three colours for BC1: BC3 always uses four, so
		// index 3 is a third of the way from c1 to c0, not black.
		const auto colour = ColourBlock(Rgb565(0, 0, 0), Rgb565(30, 60, 30), AllIndices(3));
		std::copy(colour.begin(), colour.end(), block + 8);

		const auto texels = DecodeOne(BlockDecode::DecodeBC3Block, block);
		for (int i = 0; i < 16; i++)
		{
			EXPECT_EQ(texels[i][3], c.expected[i % 8]) << c.name << " texel " << i;
			EXPECT_EQ(texels[i][0], (0 + 2 * 247) / 3) << c.name;
		}
	}
}

TEST(BlockDecodeTest, BC7WithoutModeGivesZerosAndFalse)
{
	Block16 block;
	block.fill(0xA5);
	block[0] = 0;
	bool valid = true;
	for (const Texel& texel : DecodeBC7(block, &valid))
		EXPECT_EQ(texel, (Texel{0, 0, 0, 0}));
	EXPECT_FALSE(valid);
}

TEST(BlockDecodeTest, BC7Mode6)
{
	// Mode 6: one subset, RGBA endpoints of 7 bits plus one p-bit per endpoint, 4-bit indices
	// (3 for the anchor texel 0).
	const int e0[4] = {0, 100, 10, 127};
	const int e1[4] = {127, 0, 50, 63};
	BitWriter bits;
	bits.Put(1 << 6, 7);
	for (int channel = 0; channel < 4; channel++)
	{
		bits.Put(e0[channel], 7);
		bits.Put(e1[channel], 7);
	}
	bits.Put(0, 1); // p-bit of endpoint 0
	bits.Put(1, 1); // p-bit of endpoint 1
	bits.Put(0, 3); // texel 0, anchor
	for (int i = 1; i < 16; i++)
		bits.Put(static_cast<std::uint32_t>(i), 4);
	ASSERT_EQ(bits.Position(), 128);
	// Red endpoint 0 is 0, so the first byte is the mode bit alone: 0x40 selects mode 6.
	ASSERT_EQ(bits.Block()[0], 0x40);

	bool valid = false;
	const auto texels = DecodeBC7(bits.Block(), &valid);
	EXPECT_TRUE(valid);
	for (int i = 0; i < 16; i++)
	{
		Texel expected;
		for (int channel = 0; channel < 4; channel++)
			expected[channel] = Lerp(e0[channel] * 2, e1[channel] * 2 + 1, kWeights4[i]);
		EXPECT_EQ(texels[i], expected) << "texel " << i;
	}
	// The ends are the endpoints themselves.
	EXPECT_EQ(texels[0], (Texel{0, 200, 20, 254}));
	EXPECT_EQ(texels[15], (Texel{255, 1, 101, 127}));
}

TEST(BlockDecodeTest, BC7Mode1TwoSubsets)
{
	// Mode 1, partition 18: texels 8, 12, 13 and 14 form subset 1, whose anchor is texel 8.
	// Endpoints of 6 bits plus one p-bit per subset, 3-bit indices, opaque.
	const int subsetOf[16] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 1, 1, 1, 0};
	const int endpoints[2][2][3] = {{{63, 0, 10}, {0, 63, 20}}, {{5, 40, 63}, {60, 1, 33}}};
	const int pBits[2] = {1, 0};
	int indices[16];
	for (int i = 0; i < 16; i++)
		indices[i] = (i * 3 + 1) % 8;
	indices[0] = 3; // anchors hold 2 bits
	indices[8] = 2;

	BitWriter bits;
	bits.Put(0b10, 2);
	bits.Put(18, 6);
	for (int channel = 0; channel < 3; channel++)
	{
		for (int s = 0; s < 2; s++)
		{
			bits.Put(endpoints[s][0][channel], 6);
			bits.Put(endpoints[s][1][channel], 6);
		}
	}
	bits.Put(pBits[0], 1);
	bits.Put(pBits[1], 1);
	for (int i = 0; i < 16; i++)
		bits.Put(indices[i], (i == 0 || i == 8) ? 2 : 3);
	ASSERT_EQ(bits.Position(), 128);

	bool valid = false;
	const auto texels = DecodeBC7(bits.Block(), &valid);
	EXPECT_TRUE(valid);
	for (int i = 0; i < 16; i++)
	{
		const int s = subsetOf[i];
		Texel expected;
		for (int channel = 0; channel < 3; channel++)
		{
			// 7-bit values widened to 8 by repeating the top bit.
			const auto widen = [](int v7) { return (v7 << 1) | (v7 >> 6); };
			const int a = widen((endpoints[s][0][channel] << 1) | pBits[s]);
			const int b = widen((endpoints[s][1][channel] << 1) | pBits[s]);
			expected[channel] = Lerp(a, b, kWeights3[indices[i]]);
		}
		expected[3] = 255;
		EXPECT_EQ(texels[i], expected) << "texel " << i;
	}
}

TEST(BlockDecodeTest, BC7Mode4RotationAndIndexSelection)
{
	// Mode 4: one subset, 5-bit colour and 6-bit alpha endpoints, a 2-bit and a 3-bit index
	// set. Index selection 1 gives colour the 3-bit set; rotation 1 swaps red and alpha.
	const int colour0[3] = {31, 0, 16};
	const int colour1[3] = {0, 31, 8};
	const int alpha0 = 63;
	const int alpha1 = 0;
	BitWriter bits;
	bits.Put(1 << 4, 5);
	bits.Put(1, 2); // rotation
	bits.Put(1, 1); // index selection
	for (int channel = 0; channel < 3; channel++)
	{
		bits.Put(colour0[channel], 5);
		bits.Put(colour1[channel], 5);
	}
	bits.Put(alpha0, 6);
	bits.Put(alpha1, 6);
	int twoBit[16];
	int threeBit[16];
	for (int i = 0; i < 16; i++)
	{
		twoBit[i] = (i == 0) ? 1 : i % 4;
		threeBit[i] = (i == 0) ? 3 : (7 - i % 8);
	}
	for (int i = 0; i < 16; i++)
		bits.Put(twoBit[i], i == 0 ? 1 : 2);
	for (int i = 0; i < 16; i++)
		bits.Put(threeBit[i], i == 0 ? 2 : 3);
	ASSERT_EQ(bits.Position(), 128);

	const auto widen5 = [](int v) { return (v << 3) | (v >> 2); };
	const auto widen6 = [](int v) { return (v << 2) | (v >> 4); };
	const auto texels = DecodeBC7(bits.Block());
	for (int i = 0; i < 16; i++)
	{
		Texel expected;
		for (int channel = 0; channel < 3; channel++)
			expected[channel] = Lerp(widen5(colour0[channel]), widen5(colour1[channel]), kWeights3[threeBit[i]]);
		expected[3] = Lerp(widen6(alpha0), widen6(alpha1), kWeights2[twoBit[i]]);
		std::swap(expected[0], expected[3]);
		EXPECT_EQ(texels[i], expected) << "texel " << i;
	}
}

TEST(BlockDecodeTest, BC7ModeGroupsRefuseOtherModes)
{
	const Block16 block = {};
	std::uint8_t out[64];
	for (std::uint32_t mode = 0; mode < 8; mode++)
	{
		EXPECT_EQ(BlockDecode::DecodeBC7Modes0And2(mode, block.data(), out), mode == 0 || mode == 2) << mode;
		EXPECT_EQ(BlockDecode::DecodeBC7Modes1And3And7(mode, block.data(), out), mode == 1 || mode == 3 || mode == 7)
			<< mode;
		EXPECT_EQ(BlockDecode::DecodeBC7Modes4And5(mode, block.data(), out), mode == 4 || mode == 5) << mode;
	}
}

TEST(BlockDecodeTest, BC7EveryModeDecodesAndOnlyAlphaModesAreTranslucent)
{
	// The mode is the lowest set bit of the first byte; with every other bit clear, all
	// endpoints are zero.
	const bool hasAlpha[8] = {false, false, false, false, true, true, true, true};
	for (int mode = 0; mode < 8; mode++)
	{
		Block16 block;
		block.fill(0x00);
		block[0] = static_cast<std::uint8_t>(1 << mode);
		bool valid = false;
		const auto texels = DecodeBC7(block, &valid);
		EXPECT_TRUE(valid) << mode;
		// All endpoints zero: colour black, alpha 0 where the mode has alpha.
		for (const Texel& texel : texels)
			EXPECT_EQ(texel, (Texel{0, 0, 0, static_cast<std::uint8_t>(hasAlpha[mode] ? 0 : 255)})) << mode;
	}
}
