#include "FdCapture.h"
#include "../GSIsaSets.h"
#include "../GSTestMemory.h"
#include "../GSTestRegisters.h"

#include "core/GS/Memory/GSLocalMemory.h"
#include "core/GS/Memory/GSOffset.h"
#include "core/GS/Memory/GSPsmRelations.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <random>
#include <vector>

#include <unistd.h>

using kvex::test::GSIsaSet;
using kvex::test::GSIsaSetTest;
using kvex::test::GSTestMemory;
namespace GSReference = kvex::test::GSReference;

using kvex::test::MakeTEXA;
using kvex::test::MakeTEX0;

namespace
{
	const uint32_t kPaletteFormats[] = {GSPsm::P_8, GSPsm::P_4, GSPsm::P_8H, GSPsm::P_4HL, GSPsm::P_4HH};
	// Every format whose rectangle reader reads texels as the per-texel functions do (PS24 keeps
	// a byte stream and is tested on its own), with two undefined values.
	const uint32_t kRectFormats[] = {GSPsm::C_32, GSPsm::C_24, GSPsm::C_16, GSPsm::C_16S, GSPsm::P_8, GSPsm::P_4, GSPsm::P_8H,
		GSPsm::P_4HL, GSPsm::P_4HH, GSPsm::Z_32, GSPsm::Z_24, GSPsm::Z_16, GSPsm::Z_16S, 3, 63};

	bool IsPalette(uint32_t psm)
	{
		return std::find(std::begin(kPaletteFormats), std::end(kPaletteFormats), psm) != std::end(kPaletteFormats);
	}

	// What one texel reads as, through the per-texel functions: a colour, or in the indexed
	// forms of the palette formats the stored index.
	uint32_t ExpectedTexel(const GSLocalMemory& mem, uint32_t psm, bool indexed, int x, int y, uint32_t bp, uint32_t bw,
		const GIFRegTEXA& TEXA)
	{
		const GSPsmInfo& info = GSPsmTable[psm];
		if (indexed && IsPalette(psm))
			return info.readPixelXY(mem, x, y, bp, bw);
		return info.readTexelXY(mem, x, y, MakeTEX0(bp, bw, psm), TEXA);
	}

	// A destination with room around the texels, filled with a marker, so that stray writes and
	// misplaced rows show. Its first texel is offset from 32-byte alignment unless told not to.
	struct Destination
	{
		std::vector<uint8_t> bytes;
		size_t offset;
		int pitch;
		int texelBytes;

		static constexpr uint8_t kMarker = 0xA5;

		Destination(int width, int height, int texelBytes_, int extraPitch, size_t offset_)
			: offset(offset_)
			, pitch(std::max(4, width * texelBytes_ + extraPitch))
			, texelBytes(texelBytes_)
		{
			bytes.assign(offset + static_cast<size_t>(pitch) * static_cast<size_t>(height + 1) + 64, kMarker);
		}

		uint8_t* Data() { return bytes.data() + offset; }

		uint32_t Texel(int x, int y) const
		{
			uint32_t v = 0;
			std::memcpy(&v, bytes.data() + offset + static_cast<size_t>(y) * static_cast<size_t>(pitch) + static_cast<size_t>(x * texelBytes),
				static_cast<size_t>(texelBytes));
			return v;
		}

		// Bytes that are no texel of a width x height image and still hold the marker.
		bool UntouchedOutside(int width, int height) const
		{
			for (size_t i = 0; i < bytes.size(); i++)
			{
				const bool before = i < offset;
				const size_t rel = i - offset;
				const size_t row = rel / static_cast<size_t>(pitch), column = rel % static_cast<size_t>(pitch);
				const bool inside = !before && row < static_cast<size_t>(height) && column < static_cast<size_t>(width * texelBytes);
				if (!inside && bytes[i] != kMarker)
					return false;
			}
			return true;
		}
	};

	class GSTextureRead : public GSIsaSetTest
	{
	protected:
		GSTestMemory mem;
		alignas(32) uint32_t palette[256];

		void RandomPalette(std::mt19937& rng)
		{
			for (uint32_t& c : palette)
				c = rng();
			mem.local.SetTexelPalette(palette);
		}

		void TearDown() override
		{
			mem.local.SetTexelPalette(nullptr);
			GSIsaSetTest::TearDown();
		}
	};
} // namespace

// Random buffers, rectangles and memory: both rectangle slots of every format give, for each
// whole block inside the rectangle, the texels the per-texel functions read, starting at the
// destination with the first whole block's top-left texel, and write nothing else. Destinations
// are neither 32-byte aligned nor of aligned pitch. Every level gives the same bytes.
TEST_F(GSTextureRead, RectanglesReadWhatEachTexelReads)
{
	const uint32_t seed = 5150;
	SCOPED_TRACE(testing::Message() << "seed " << seed);
	std::mt19937 rng(seed);

	for (uint32_t psm : kRectFormats)
	{
		const GSSize block = GSPsmTable[psm].blockSize;
		for (int iteration = 0; iteration < 6; iteration++)
		{
			mem.FillRandom(rng);
			RandomPalette(rng);
			const uint32_t bp = rng() % 16384;
			const uint32_t bw = 1 + rng() % 8;
			const GIFRegTEXA TEXA = MakeTEXA(rng() & 0xFF, rng() & 1, rng() & 0xFF);
			GSRect rect;
			rect.left = static_cast<int>(rng() % 200);
			rect.top = static_cast<int>(rng() % 100);
			rect.right = rect.left + static_cast<int>(rng() % 140);
			rect.bottom = rect.top + static_cast<int>(rng() % 70);
			if (iteration == 0) // one rectangle on the block grid
				rect = {block.width, 2 * block.height, 4 * block.width, 4 * block.height};
			const int x0 = rect.left / block.width * block.width, y0 = rect.top / block.height * block.height;
			const int width = std::max(0, rect.right / block.width * block.width - x0);
			const int height = std::max(0, rect.bottom / block.height * block.height - y0);
			const GSOffset off(bp, bw, psm);
			SCOPED_TRACE(testing::Message() << GSPsmName(psm) << " (" << rect.left << ", " << rect.top << ")-(" << rect.right << ", "
			                                << rect.bottom << ") bp " << bp << " bw " << bw);

			for (bool indexed : {false, true})
			{
				const int texelBytes = (indexed && IsPalette(psm)) ? 1 : 4;
				std::vector<uint32_t> expected;
				for (int y = 0; y < height; y++)
					for (int x = 0; x < width; x++)
						expected.push_back(ExpectedTexel(mem.local, psm, indexed, x0 + x, y0 + y, bp, bw, TEXA));

				for (const GSIsaSet* set : kvex::test::RunnableGSIsaSets())
				{
					SCOPED_TRACE(testing::Message() << set->name << (indexed ? " indexed" : ""));
					set->install(false);
					Destination dst(width, height, texelBytes, static_cast<int>(rng() % 9), 1 + rng() % 31);
					const GSTextureRectReadFn read = indexed ? GSPsmTable[psm].ReadTextureRectIndexed : GSPsmTable[psm].ReadTextureRect;
					read(mem.local, off, rect, dst.Data(), dst.pitch, TEXA);
					for (int y = 0; y < height; y++)
						for (int x = 0; x < width; x++)
							ASSERT_EQ(dst.Texel(x, y), expected[static_cast<size_t>(y * width + x)]) << "texel (" << x0 + x << ", " << y0 + y << ")";
					ASSERT_TRUE(dst.UntouchedOutside(width, height));
				}
			}
		}
	}
}

// Both block slots of every format read the block numbered by the low 14 bits as the per-texel
// functions read the top-left block of a buffer based there (depth formats without their XOR:
// the caller has placed the block), its full width in every row.
TEST_F(GSTextureRead, BlocksReadWhatEachTexelReads)
{
	const uint32_t seed = 8086;
	SCOPED_TRACE(testing::Message() << "seed " << seed);
	std::mt19937 rng(seed);

	const uint32_t formats[] = {GSPsm::C_32, GSPsm::C_24, GSPsm::C_16, GSPsm::C_16S, GSPsm::PS24, GSPsm::P_8, GSPsm::P_4, GSPsm::P_8H,
		GSPsm::P_4HL, GSPsm::P_4HH, GSPsm::Z_32, GSPsm::Z_24, GSPsm::Z_16, GSPsm::Z_16S, 3, 63};
	for (uint32_t psm : formats)
	{
		// The layout the block is read in: the colour format, and C_32 for PS24.
		uint32_t layout = psm;
		switch (psm)
		{
			case GSPsm::Z_32: layout = GSPsm::C_32; break;
			case GSPsm::Z_24: layout = GSPsm::C_24; break;
			case GSPsm::Z_16: layout = GSPsm::C_16; break;
			case GSPsm::Z_16S: layout = GSPsm::C_16S; break;
			case GSPsm::PS24: layout = GSPsm::C_32; break;
			default: break;
		}
		const GSSize block = GSPsmTable[layout].blockSize;
		for (int iteration = 0; iteration < 8; iteration++)
		{
			mem.FillRandom(rng);
			RandomPalette(rng);
			const uint32_t n = (iteration == 0) ? 0x3FFF : rng() % 65536;
			const GIFRegTEXA TEXA = MakeTEXA(rng() & 0xFF, iteration & 1, rng() & 0xFF);
			SCOPED_TRACE(testing::Message() << GSPsmName(psm) << " block " << n);
			for (bool indexed : {false, true})
			{
				const int texelBytes = (indexed && IsPalette(psm)) ? 1 : 4;
				for (const GSIsaSet* set : kvex::test::RunnableGSIsaSets())
				{
					SCOPED_TRACE(testing::Message() << set->name << (indexed ? " indexed" : ""));
					set->install(false);
					Destination dst(block.width, block.height, texelBytes, static_cast<int>(rng() % 5), rng() % 32);
					const GSTextureBlockReadFn read = indexed ? GSPsmTable[psm].ReadTextureBlockIndexed : GSPsmTable[psm].ReadTextureBlock;
					read(mem.local, n, dst.Data(), dst.pitch, TEXA);
					for (int y = 0; y < block.height; y++)
						for (int x = 0; x < block.width; x++)
							ASSERT_EQ(dst.Texel(x, y), ExpectedTexel(mem.local, layout, indexed, x, y, n & 0x3FFF, 1, TEXA))
								<< "texel (" << x << ", " << y << ")";
					ASSERT_TRUE(dst.UntouchedOutside(block.width, block.height));
				}
			}
		}
	}
}

// TEXA expansion of the 24- and 16-bit formats, through the rectangle and block readers.
TEST_F(GSTextureRead, TexaExpansionValues)
{
	struct Case
	{
		uint32_t psm;
		uint32_t stored; // every texel of the block
		bool aem;
		uint32_t expected; // with TA0 0x40 and TA1 0x90
	};
	const Case cases[] = {
		{GSPsm::C_24, 0xAB000000, true, 0x00000000},
		{GSPsm::C_24, 0xAB000000, false, 0x40000000},
		{GSPsm::C_24, 0xAB123456, true, 0x40123456},
		{GSPsm::Z_24, 0x00000000, true, 0x00000000},
		{GSPsm::C_16, 0x8000, true, 0x90000000},
		{GSPsm::C_16, 0x8000, false, 0x90000000},
		{GSPsm::C_16, 0x0000, true, 0x00000000},
		{GSPsm::C_16, 0x0000, false, 0x40000000},
		{GSPsm::C_16, 0x0001, true, 0x40000008},
		{GSPsm::C_16, 0x7FFF, false, 0x40F8F8F8},
		{GSPsm::C_16S, 0xFFFF, true, 0x90F8F8F8},
		{GSPsm::Z_16, 0x7C00, true, 0x40F80000},
	};
	for (const GSIsaSet* set : kvex::test::RunnableGSIsaSets())
	{
		set->install(false);
		for (const Case& c : cases)
		{
			SCOPED_TRACE(testing::Message() << set->name << " " << GSPsmName(c.psm) << " 0x" << std::hex << c.stored << " AEM " << c.aem);
			const GIFRegTEXA TEXA = MakeTEXA(0x40, c.aem, 0x90);
			if (GSPsmTable[c.psm].storageBits == 16)
			{
				for (uint32_t i = 0; i < 128; i++)
					mem.local.vm16()[5 * 128 + i] = static_cast<uint16_t>(c.stored);
			}
			else
			{
				for (uint32_t i = 0; i < 64; i++)
					mem.local.vm32()[5 * 64 + i] = c.stored;
			}
			const GSSize block = GSPsmTable[c.psm].blockSize;
			alignas(32) uint32_t texels[16 * 8];
			GSPsmTable[c.psm].ReadTextureBlock(mem.local, 5, reinterpret_cast<uint8_t*>(texels), block.width * 4, TEXA);
			for (int i = 0; i < block.width * block.height; i++)
				ASSERT_EQ(texels[i], c.expected) << "texel " << i;

			// The same block as the first of a buffer (depth formats place it by their XOR).
			const uint32_t bp = GSPsmTable[c.psm].isDepth ? (5 ^ 24) : 5;
			std::memset(texels, 0, sizeof(texels));
			GSPsmTable[c.psm].ReadTextureRect(mem.local, GSOffset(bp, 1, c.psm), GSRect{0, 0, block.width, block.height},
				reinterpret_cast<uint8_t*>(texels), block.width * 4, TEXA);
			for (int i = 0; i < block.width * block.height; i++)
				ASSERT_EQ(texels[i], c.expected) << "texel " << i;
		}
	}
}

// The walk in blocks: edges inside a block are cut to the block grid, block numbers take the XOR
// after the page base, and numbers past the last block continue at block 0.
TEST_F(GSTextureRead, RectangleWalkWorkedExamples)
{
	for (const GSIsaSet* set : kvex::test::RunnableGSIsaSets())
	{
		SCOPED_TRACE(set->name);
		set->install(false);
		const GIFRegTEXA TEXA = MakeTEXA(0, false, 0);

		// (3, 5)-(70, 45) of a C_32 buffer reads block columns 0-7 and rows 0-4: texels (0, 0)
		// to (63, 39), (0, 0) first, nothing for x 64-69 or y 40-44.
		{
			for (int y = 0; y < 48; y++)
				for (int x = 0; x < 72; x++)
					GSPsmTable[GSPsm::C_32].writePixelXY(mem.local, x, y, static_cast<uint32_t>(y << 16 | x), 0, 2);
			Destination dst(72, 45, 4, 0, 0);
			GSPsmTable[GSPsm::C_32].ReadTextureRect(mem.local, GSOffset(0, 2, GSPsm::C_32), GSRect{3, 5, 70, 45}, dst.Data(), dst.pitch, TEXA);
			for (int y = 0; y < 40; y++)
				for (int x = 0; x < 64; x++)
					ASSERT_EQ(dst.Texel(x, y), static_cast<uint32_t>(y << 16 | x));
			EXPECT_TRUE(dst.UntouchedOutside(64, 40));
		}

		// A Z_32 buffer at block 5: its block at column 2 of the first page row is table entry 4,
		// so it reads block (4 + 5) XOR 24 = 17, not (4 XOR 24) + 5 = 33.
		{
			mem.Clear();
			for (int i = 0; i < 64; i++)
			{
				mem.local.vm32()[17 * 64 + i] = 0x17171717;
				mem.local.vm32()[33 * 64 + i] = 0x33333333;
			}
			alignas(32) uint32_t texels[64];
			GSPsmTable[GSPsm::Z_32].ReadTextureRect(mem.local, GSOffset(5, 1, GSPsm::Z_32), GSRect{16, 0, 24, 8},
				reinterpret_cast<uint8_t*>(texels), 32, TEXA);
			EXPECT_EQ(texels[0], 0x17171717u);
			EXPECT_EQ(texels[63], 0x17171717u);
		}

		// A buffer based at the last block: its second block column is block 0.
		{
			mem.Clear();
			for (int i = 0; i < 64; i++)
			{
				mem.local.vm32()[16383 * 64 + i] = 0xEEEEEEEE;
				mem.local.vm32()[i] = 0x00C0FFEE;
			}
			alignas(32) uint32_t texels[8][16];
			GSPsmTable[GSPsm::C_32].ReadTextureRect(mem.local, GSOffset(16383, 1, GSPsm::C_32), GSRect{0, 0, 16, 8},
				reinterpret_cast<uint8_t*>(texels), 64, TEXA);
			EXPECT_EQ(texels[0][0], 0xEEEEEEEEu);
			EXPECT_EQ(texels[7][15], 0x00C0FFEEu);
		}

		// Block numbers keep their low 14 bits: 0x4005 is block 5.
		{
			mem.Clear();
			mem.local.vm32()[5 * 64] = 0x5;
			mem.local.vm32()[16383 * 64] = 0x3FFF;
			alignas(32) uint32_t texels[64];
			GSPsmTable[GSPsm::C_32].ReadTextureBlock(mem.local, 0x4005, reinterpret_cast<uint8_t*>(texels), 32, TEXA);
			EXPECT_EQ(texels[0], 5u);
			GSPsmTable[GSPsm::C_32].ReadTextureBlock(mem.local, 0x3FFF, reinterpret_cast<uint8_t*>(texels), 32, TEXA);
			EXPECT_EQ(texels[0], 0x3FFFu);
		}

		// An empty or inverted rectangle, or one inside a single block, writes nothing.
		for (const GSRect& rect : {GSRect{0, 0, 0, 8}, GSRect{8, 8, 0, 0}, GSRect{1, 1, 7, 7}})
		{
			Destination dst(8, 8, 4, 0, 0);
			GSPsmTable[GSPsm::C_32].ReadTextureRect(mem.local, GSOffset(0, 1, GSPsm::C_32), rect, dst.Data(), dst.pitch, TEXA);
			EXPECT_TRUE(dst.UntouchedOutside(0, 0));
		}
	}
}

// Palette formats take their colours from the palette alone: entries past 15 never reach a 4-bit
// read and TEXA reaches none.
TEST_F(GSTextureRead, PaletteReadsUseOnlyTheirEntries)
{
	const uint32_t seed = 1024;
	SCOPED_TRACE(testing::Message() << "seed " << seed);
	std::mt19937 rng(seed);
	mem.FillRandom(rng);

	for (const GSIsaSet* set : kvex::test::RunnableGSIsaSets())
	{
		set->install(false);
		for (uint32_t psm : kPaletteFormats)
		{
			SCOPED_TRACE(testing::Message() << set->name << " " << GSPsmName(psm));
			const GSRect rect{0, 0, 64, 32};
			std::vector<uint32_t> first(64 * 32), second(64 * 32);
			RandomPalette(rng);
			GSPsmTable[psm].ReadTextureRect(mem.local, GSOffset(128, 2, psm), rect, reinterpret_cast<uint8_t*>(first.data()), 256,
				MakeTEXA(0, false, 0));

			const bool sixteen = GSPsmTable[psm].paletteSize == 16;
			if (sixteen)
				for (int i = 16; i < 256; i++)
					palette[i] = rng();
			GSPsmTable[psm].ReadTextureRect(mem.local, GSOffset(128, 2, psm), rect, reinterpret_cast<uint8_t*>(second.data()), 256,
				MakeTEXA(0xFF, true, 0x12));
			EXPECT_EQ(first, second);
		}
	}
}

// The readers that avoid vector gathers give what the gathering readers give.
TEST_F(GSTextureRead, NoGatherVariantsMatchTheGatheringReaders)
{
	const uint32_t seed = 4455;
	SCOPED_TRACE(testing::Message() << "seed " << seed);
	std::mt19937 rng(seed);

	struct Pair
	{
		const char* name;
		uint32_t psm;
		GSTextureRectReadFn rect;
		GSTextureRectReadFn rectVariant;
		GSTextureBlockReadFn block;
		GSTextureBlockReadFn blockVariant;
		int set; // index in kGSIsaSets of the level these run on
	};
	const Pair pairs[] = {
		{"P_8 avx2", GSPsm::P_8, &isa_avx2::ReadTexture8, &isa_avx2::ReadTexture8NoGather, &isa_avx2::ReadTextureBlock8,
			&isa_avx2::ReadTextureBlock8NoGather, 2},
		{"P_8H avx2", GSPsm::P_8H, &isa_avx2::ReadTexture8H, &isa_avx2::ReadTexture8HNoGather, &isa_avx2::ReadTextureBlock8H,
			&isa_avx2::ReadTextureBlock8HNoGather, 2},
		{"P_8 sse4", GSPsm::P_8, &isa_sse4::ReadTexture8, &isa_sse4::ReadTexture8NoGather, &isa_sse4::ReadTextureBlock8,
			&isa_sse4::ReadTextureBlock8NoGather, 0},
		{"P_8 avx", GSPsm::P_8, &isa_avx::ReadTexture8, &isa_avx::ReadTexture8NoGather, &isa_avx::ReadTextureBlock8,
			&isa_avx::ReadTextureBlock8NoGather, 1},
	};
	for (const Pair& p : pairs)
	{
		if (!kvex::test::GSIsaSetRuns(kvex::test::kGSIsaSets[p.set]))
			continue;
		SCOPED_TRACE(p.name);
		mem.FillRandom(rng);
		RandomPalette(rng);
		const GIFRegTEXA TEXA = MakeTEXA(0, false, 0);
		const GSOffset off(rng() % 16384, 4, p.psm);
		const GSRect rect{0, 0, 128, 64};
		std::vector<uint32_t> a(128 * 64, 1), b(128 * 64, 1);
		p.rect(mem.local, off, rect, reinterpret_cast<uint8_t*>(a.data()), 512, TEXA);
		p.rectVariant(mem.local, off, rect, reinterpret_cast<uint8_t*>(b.data()), 512, TEXA);
		EXPECT_EQ(a, b);
		const uint32_t n = rng() % 16384;
		std::vector<uint32_t> c(16 * 16, 1), d(16 * 16, 1);
		p.block(mem.local, n, reinterpret_cast<uint8_t*>(c.data()), 64, TEXA);
		p.blockVariant(mem.local, n, reinterpret_cast<uint8_t*>(d.data()), 64, TEXA);
		EXPECT_EQ(c, d);
	}
}

// PS24 keeps 24-bit colour as a byte stream in 16-bit memory: texel x of a row is bytes 3x to
// 3x + 2 of the row's 16-bit texels in order. The reader gives those with alpha 0, whatever TEXA
// says, for the whole blocks of the rectangle.
TEST_F(GSTextureRead, Ps24ReadsTheRowByteStream)
{
	const uint32_t seed = 24;
	SCOPED_TRACE(testing::Message() << "seed " << seed);
	std::mt19937 rng(seed);

	for (int iteration = 0; iteration < 6; iteration++)
	{
		mem.FillRandom(rng);
		const uint32_t bp = rng() % 16384, bw = 1 + rng() % 6;
		GSRect rect;
		rect.left = static_cast<int>(rng() % 100);
		rect.top = static_cast<int>(rng() % 50);
		rect.right = rect.left + static_cast<int>(rng() % 100);
		rect.bottom = rect.top + static_cast<int>(rng() % 40);
		const int x0 = rect.left / 16 * 16, y0 = rect.top / 8 * 8;
		const int width = std::max(0, rect.right / 16 * 16 - x0), height = std::max(0, rect.bottom / 8 * 8 - y0);
		SCOPED_TRACE(testing::Message() << "(" << rect.left << ", " << rect.top << ")-(" << rect.right << ", " << rect.bottom << ") bp "
		                                << bp << " bw " << bw);

		const auto streamByte = [&](int y, int b) {
			const uint32_t word = GSReference::Load(mem.local.vm8(), GSReference::Locate(GSPsm::C_16, b / 2, y, bp, bw));
			return (word >> (8 * (b & 1))) & 0xFF;
		};
		for (const GSIsaSet* set : kvex::test::RunnableGSIsaSets())
		{
			SCOPED_TRACE(set->name);
			set->install(false);
			Destination dst(width, height, 4, 4, 8);
			GSPsmTable[GSPsm::PS24].ReadTextureRect(mem.local, GSOffset(bp, bw, GSPsm::PS24), rect, dst.Data(), dst.pitch,
				MakeTEXA(0xFF, false, 0xFF));
			for (int y = 0; y < height; y++)
			{
				for (int x = 0; x < width; x++)
				{
					const int b = 3 * (x0 + x);
					const uint32_t expected = streamByte(y0 + y, b) | (streamByte(y0 + y, b + 1) << 8) | (streamByte(y0 + y, b + 2) << 16);
					ASSERT_EQ(dst.Texel(x, y), expected) << "texel (" << x0 + x << ", " << y0 + y << ")";
				}
			}
			ASSERT_TRUE(dst.UntouchedOutside(width, height));
		}
	}
}

// Through the region read, the block path for the inside and the per-texel reads for the border
// fill one image without seams, whether the destination lets the block path run or is
// misaligned and falls back to reading texel by texel (with its message).
TEST_F(GSTextureRead, RegionReadsJoinBlockAndTexelPaths)
{
	const uint32_t seed = 777;
	SCOPED_TRACE(testing::Message() << "seed " << seed);
	std::mt19937 rng(seed);

	for (uint32_t psm : kRectFormats)
	{
		mem.FillRandom(rng);
		RandomPalette(rng);
		const uint32_t bp = rng() % 16384, bw = 2 + rng() % 4;
		const GIFRegTEXA TEXA = MakeTEXA(rng() & 0xFF, rng() & 1, rng() & 0xFF);
		// Never inside one block column or row: the inside is never empty, even for P_4.
		const GSRect rect{3 + static_cast<int>(rng() % 40), 1 + static_cast<int>(rng() % 20), 130 + static_cast<int>(rng() % 40),
			50 + static_cast<int>(rng() % 20)};
		const int width = rect.right - rect.left, height = rect.bottom - rect.top;
		SCOPED_TRACE(testing::Message() << GSPsmName(psm) << " (" << rect.left << ", " << rect.top << ")-(" << rect.right << ", "
		                                << rect.bottom << ") bp " << bp << " bw " << bw);

		for (const GSIsaSet* set : kvex::test::RunnableGSIsaSets())
		{
			set->install(false);
			for (const bool misaligned : {false, true})
			{
				SCOPED_TRACE(testing::Message() << set->name << (misaligned ? " misaligned" : ""));
				// Aligned when the first inside texel lands on 16 bytes; 4 bytes off otherwise.
				const GSSize block = GSPsmTable[psm].blockSize;
				const int insideOffset = ((rect.left + block.width - 1) / block.width * block.width - rect.left) * 4;
				const size_t offset = (64 - static_cast<size_t>(insideOffset) % 16) % 16 + (misaligned ? 4 : 0);
				Destination dst(width, height, 4, 16, offset);
				kvex::test::FdCapture out(STDOUT_FILENO);
				mem.local.ReadTexture(GSOffset(bp, bw, psm), rect, dst.Data(), dst.pitch, TEXA);
				std::fflush(stdout);
				EXPECT_EQ(out.finish(), misaligned ? "unaligned memory pointer passed to ReadTexture\n" : "");
				for (int y = 0; y < height; y++)
					for (int x = 0; x < width; x++)
						ASSERT_EQ(dst.Texel(x, y), ExpectedTexel(mem.local, psm, false, rect.left + x, rect.top + y, bp, bw, TEXA))
							<< "texel (" << rect.left + x << ", " << rect.top + y << ")";
				ASSERT_TRUE(dst.UntouchedOutside(width, height));
			}
		}
	}
}

// The palette formats read the CLUT's expanded palette: entries loaded from GS memory and
// expanded for TEX0 come out for the indices that select them.
TEST_F(GSTextureRead, PaletteReadsTakeTheClutsColours)
{
	mem.Clear();
	mem.local.SetTexelPalette(nullptr);
	// Sixteen 32-bit colours as an 8 x 2 C_32 rectangle at block 100 (CSM1 order).
	for (uint32_t i = 0; i < 16; i++)
		GSPsmTable[GSPsm::C_32].writePixelXY(mem.local, static_cast<int>(i % 8), static_cast<int>(i / 8), 0x01000000u * (i + 1) + i * 0x10101, 100, 1);
	// A 4-bit texture at block 0 whose texels count 0-15 along each row.
	for (int y = 0; y < 16; y++)
		for (int x = 0; x < 32; x++)
			GSPsmTable[GSPsm::P_4].writePixelXY(mem.local, x, y, static_cast<uint32_t>(x + y) & 15, 0, 1);

	GIFRegTEX0 TEX0 = MakeTEX0(0, 1, GSPsm::P_4);
	TEX0.CBP = 100;
	TEX0.CPSM = 0;
	TEX0.CSM = 0;
	TEX0.CLD = 1;
	GIFRegTEXCLUT TEXCLUT;
	TEXCLUT.U64 = 0;
	const GIFRegTEXA TEXA = MakeTEXA(0, false, 0);
	mem.local.Clut().Write(TEX0, TEXCLUT);
	mem.local.Clut().ExpandPalette32(TEX0, TEXA);

	for (const GSIsaSet* set : kvex::test::RunnableGSIsaSets())
	{
		SCOPED_TRACE(set->name);
		set->install(false);
		alignas(32) uint32_t texels[16][32];
		GSPsmTable[GSPsm::P_4].ReadTextureRect(mem.local, GSOffset(0, 1, GSPsm::P_4), GSRect{0, 0, 32, 16},
			reinterpret_cast<uint8_t*>(texels), 128, TEXA);
		for (int y = 0; y < 16; y++)
			for (int x = 0; x < 32; x++)
			{
				const uint32_t i = static_cast<uint32_t>(x + y) & 15;
				ASSERT_EQ(texels[y][x], 0x01000000u * (i + 1) + i * 0x10101) << "texel (" << x << ", " << y << ")";
			}
	}
}
