#include "../GSPngTestReader.h"
#include "../GSTestMemory.h"
#include "../GSTestRegisters.h"

#include "core/GS/Memory/GSLocalMemory.h"
#include "core/GS/Memory/GSOffset.h"
#include "core/GS/Memory/GSPsmRelations.h"

#include "FdCapture.h"
#include "TempDir.h"

#include <gtest/gtest.h>

#include <png.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <random>
#include <string>
#include <unistd.h>
#include <vector>

using kvex::test::FdCapture;
using kvex::test::GSTestMemory;
using kvex::test::ReadStoredPng;
using kvex::test::StoredPng;
using kvex::test::TempDir;

using kvex::test::MakeTEXA;

namespace
{
	struct RectRead
	{
		GSRect rect;
		uint8_t* dst;
		int pitch;
	};

	// Stands in for a format's block reader: records each call and fills the rectangle texel by
	// texel from the texture the test reads, so the whole output can be compared.
	struct RecordingBlockReader
	{
		static inline std::vector<RectRead> calls;
		static inline GIFRegTEX0 texture;

		static void Read(const GSLocalMemory& mem, const GSOffset&, const GSRect& r, uint8_t* dst, int pitch, const GIFRegTEXA& TEXA)
		{
			calls.push_back({r, dst, pitch});
			const GSPsmInfo& info = GSPsmInfoFor(static_cast<uint32_t>(texture.PSM));
			for (int32_t y = r.top; y < r.bottom; y++)
				for (int32_t x = r.left; x < r.right; x++)
				{
					const uint32_t texel = info.readTexelXY(mem, x, y, texture, TEXA);
					std::memcpy(dst + static_cast<ptrdiff_t>(y - r.top) * pitch + (x - r.left) * 4, &texel, 4);
				}
		}
	};

	// Installs the recording reader in a format's block-reader slot for the life of the object.
	class BlockReaderOverride
	{
	public:
		explicit BlockReaderOverride(uint32_t psm)
			: m_psm(psm)
			, m_saved(GSPsmTable[psm].ReadTextureRect)
		{
			GSPsmTable[psm].ReadTextureRect = &RecordingBlockReader::Read;
			RecordingBlockReader::calls.clear();
		}
		~BlockReaderOverride() { GSPsmTable[m_psm].ReadTextureRect = m_saved; }
		BlockReaderOverride(const BlockReaderOverride&) = delete;
		BlockReaderOverride& operator=(const BlockReaderOverride&) = delete;

	private:
		uint32_t m_psm;
		GSTextureRectReadFn m_saved;
	};
} // namespace

TEST(GSRegionRead, ReadTextureTakesTheBlockPathOnlyWhenAligned)
{
	struct Case
	{
		uint32_t psm;
		GSRect rect;
		int misalign; // bytes added to an aligned destination
		bool whole; // one block read of the whole rectangle
		GSRect inner; // else the block read of the inside; empty when none
		bool warns;
	};
	const GSRect none{0, 0, 0, 0};
	const Case cases[] = {
		{GSPsm::C_32, {0, 0, 8, 8}, 0, true, none, false},
		{GSPsm::C_32, {1, 0, 9, 8}, 0, false, none, false}, // no whole block inside
		{GSPsm::C_32, {4, 4, 28, 20}, 0, false, {8, 8, 24, 16}, false},
		{GSPsm::C_32, {2, 0, 26, 16}, 0, false, none, true}, // the inside starts 24 bytes in
		{GSPsm::C_32, {0, 0, 16, 16}, 4, true, none, false}, // whole blocks need no check
		{GSPsm::C_32, {4, 4, 28, 20}, 8, false, none, true},
		{GSPsm::C_16, {4, 5, 40, 30}, 0, false, {16, 8, 32, 24}, false},
		{GSPsm::P_8, {0, 0, 32, 32}, 0, true, none, false},
		{GSPsm::P_8, {8, 0, 40, 20}, 0, false, {16, 0, 32, 16}, false},
		{GSPsm::P_4, {0, 0, 16, 16}, 0, false, none, false}, // narrower than a block
		{GSPsm::Z_16S, {16, 8, 48, 16}, 0, true, none, false},
	};

	GSTestMemory mem;
	std::mt19937 rng(99);
	mem.FillRandom(rng);
	// A palette for the indexed formats' texels.
	GIFRegTEX0 clut;
	clut.U64 = 0;
	clut.PSM = GSPsm::P_8;
	clut.CBP = 4000;
	mem.local.Clut().Write(clut, GIFRegTEXCLUT{});
	mem.local.Clut().ExpandPalette32(clut, MakeTEXA(0, false, 0));

	const GIFRegTEXA texa = MakeTEXA(0x30, true, 0x90);
	for (const Case& c : cases)
	{
		SCOPED_TRACE(std::string(GSPsmName(c.psm)) + " rect " + std::to_string(c.rect.left) + "," + std::to_string(c.rect.top) + "-" +
					 std::to_string(c.rect.right) + "," + std::to_string(c.rect.bottom) + " misaligned by " + std::to_string(c.misalign));
		const uint32_t bp = 1024, bw = 4;
		GIFRegTEX0 texture;
		texture.U64 = 0;
		texture.TBP0 = bp;
		texture.TBW = bw;
		texture.PSM = c.psm;
		RecordingBlockReader::texture = texture;
		BlockReaderOverride override(c.psm);

		const int32_t width = c.rect.right - c.rect.left;
		const int32_t height = c.rect.bottom - c.rect.top;
		const int pitch = ((width * 4 + 31) & ~31) + 32;
		alignas(32) static uint8_t buffer[64 * 1024];
		std::memset(buffer, 0xCD, sizeof(buffer));
		uint8_t* dst = buffer + c.misalign;

		FdCapture out(STDOUT_FILENO);
		mem.local.ReadTexture(GSOffset(bp, bw, c.psm), c.rect, dst, pitch, texa);
		std::fflush(stdout);
		const std::string printed = out.finish();
		EXPECT_EQ(printed, c.warns ? "unaligned memory pointer passed to ReadTexture\n" : "");

		const auto& calls = RecordingBlockReader::calls;
		if (c.whole)
		{
			ASSERT_EQ(calls.size(), 1u);
			EXPECT_EQ(calls[0].rect, c.rect);
			EXPECT_EQ(calls[0].dst, dst);
		}
		else if (c.inner.right > c.inner.left)
		{
			ASSERT_EQ(calls.size(), 1u);
			EXPECT_EQ(calls[0].rect, c.inner);
			EXPECT_EQ(calls[0].dst, dst + (c.inner.top - c.rect.top) * pitch + (c.inner.left - c.rect.left) * 4);
			EXPECT_EQ(calls[0].pitch, pitch);
		}
		else
		{
			EXPECT_TRUE(calls.empty());
		}

		// Every texel of the rectangle, and nothing beyond it in any row.
		const GSPsmInfo& info = GSPsmInfoFor(c.psm);
		for (int32_t y = 0; y < height; y++)
		{
			const uint8_t* row = dst + static_cast<ptrdiff_t>(y) * pitch;
			for (int32_t x = 0; x < width; x++)
			{
				uint32_t texel;
				std::memcpy(&texel, row + x * 4, 4);
				ASSERT_EQ(texel, info.readTexelXY(mem.local, c.rect.left + x, c.rect.top + y, texture, texa)) << x << "," << y;
			}
			for (int32_t b = width * 4; b < pitch; b++)
				ASSERT_EQ(row[b], 0xCD) << "row " << y << " byte " << b;
		}
	}
}

TEST(GSRegionRead, SaveRegionImageWritesRawPixelValues)
{
	GSTestMemory mem;
	std::mt19937 rng(5);
	mem.FillRandom(rng);
	TempDir dir;

	struct Case
	{
		uint32_t psm;
		bool saveAlpha;
		const char* path; // as callers name it
		const char* file; // as it is written
		int colourType;
		uint32_t channels;
	};
	const Case cases[] = {
		// 16-bit values land in the low half of each pixel.
		{GSPsm::C_16, true, "c16.bmp", "c16_full.png", PNG_COLOR_TYPE_RGBA, 4},
		{GSPsm::C_32, false, "c32.bmp", "c32.png", PNG_COLOR_TYPE_RGB, 3},
		{GSPsm::P_4, true, "p4.png", "p4_full.png", PNG_COLOR_TYPE_RGBA, 4},
	};
	const uint32_t bp = 300, bw = 2;
	const int width = 10, height = 6, x0 = 5, y0 = 3;
	for (const Case& c : cases)
	{
		SCOPED_TRACE(GSPsmName(c.psm));
		// Bits above the block pointer's 14 and the width's 6 are dropped.
		ASSERT_TRUE(mem.local.SaveRegionImage(dir.file(c.path), bp | 0x4000, bw | 0x40, c.psm, width, height, x0, y0, c.saveAlpha, 9));
		const StoredPng png = ReadStoredPng(dir.file(c.file));
		ASSERT_TRUE(png.ok);
		EXPECT_EQ(png.colourType, c.colourType);
		EXPECT_EQ(png.width, static_cast<uint32_t>(width));
		EXPECT_EQ(png.height, static_cast<uint32_t>(height));
		EXPECT_EQ(kvex::test::ZlibLevelClass(dir.file(c.file)), 3);

		const GSPsmInfo& info = GSPsmInfoFor(c.psm);
		for (int y = 0; y < height; y++)
			for (int x = 0; x < width; x++)
			{
				const uint32_t raw = info.readPixelXY(mem.local, x0 + x, y0 + y, bp, bw);
				for (uint32_t ch = 0; ch < c.channels; ch++)
					ASSERT_EQ(png.Sample(x, y, ch, c.channels), (raw >> (8 * ch)) & 0xFF) << x << "," << y << " channel " << ch;
			}
	}

	EXPECT_FALSE(mem.local.SaveRegionImage(dir.file("empty.png"), bp, bw, GSPsm::C_32, 0, 4, 0, 0, true, 1));
	EXPECT_FALSE(std::filesystem::exists(dir.file("empty_full.png")));
}
