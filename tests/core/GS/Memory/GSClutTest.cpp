#include "../GSTestMemory.h"
#include "../GSTestRegisters.h"

#include "core/GS/Memory/GSClut.h"
#include "core/GS/Memory/GSLocalMemory.h"
#include "core/GS/Memory/GSPsmRelations.h"

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace GSReference = kvex::test::GSReference;
using kvex::test::GSTestMemory;

using kvex::test::MakeTEXA;

namespace
{
	GIFRegTEX0 ClutTEX0(uint32_t psm, uint32_t cbp, uint32_t cpsm, uint32_t csm, uint32_t csa, uint32_t cld)
	{
		GIFRegTEX0 tex0;
		tex0.U64 = 0;
		tex0.PSM = psm;
		tex0.CBP = cbp;
		tex0.CPSM = cpsm;
		tex0.CSM = csm;
		tex0.CSA = csa;
		tex0.CLD = cld;
		return tex0;
	}

	GIFRegTEXCLUT MakeTEXCLUT(uint32_t cbw, uint32_t cou, uint32_t cov)
	{
		GIFRegTEXCLUT texclut;
		texclut.U64 = 0;
		texclut.CBW = cbw;
		texclut.COU = cou;
		texclut.COV = cov;
		return texclut;
	}

	using ClutWords = std::array<uint16_t, 1024>;

	ClutWords WordsOf(const GSClut& clut)
	{
		ClutWords words;
		std::memcpy(words.data(), clut.ClutWords(), sizeof(words));
		return words;
	}

	bool Is32BitClut(uint32_t cpsm) { return cpsm == GSPsm::C_32 || cpsm == GSPsm::C_24; }
	bool Is16BitClut(uint32_t cpsm) { return cpsm == GSPsm::C_16 || cpsm == GSPsm::C_16S; }

	// What a load does to the CLUT words, worked out from where the entries lie as pixels: a CSM1
	// CLUT is the 16x16 (8x2) rectangle at block CBP with entry e at the row-major position with
	// bits 3 and 4 of e exchanged; a CSM2 CLUT is one row of a buffer.
	void ApplyExpectedLoad(ClutWords& words, const uint8_t* vm, const GIFRegTEX0& TEX0, const GIFRegTEXCLUT& TEXCLUT)
	{
		const uint32_t psm = static_cast<uint32_t>(TEX0.PSM);
		const uint32_t cpsm = static_cast<uint32_t>(TEX0.CPSM);
		if (!Is32BitClut(cpsm) && !Is16BitClut(cpsm))
			return;

		uint32_t count;
		if (TEX0.CSM == 0)
		{
			if ((psm & 7) == 3)
				count = 256;
			else if ((psm & 7) == 4)
				count = 16;
			else
				return;
		}
		else
		{
			if (psm == GSPsm::P_8 || psm == GSPsm::P_8H)
				count = 256;
			else if (psm == GSPsm::P_4 || psm == GSPsm::P_4HL || psm == GSPsm::P_4HH)
				count = 16;
			else
				return;
		}

		// 32-bit CLUTs take the C_32 word whole, 24-bit ones included.
		const uint32_t pixelPsm = Is32BitClut(cpsm) ? GSPsm::C_32 : cpsm;
		const uint32_t csa = Is32BitClut(cpsm) ? (TEX0.CSA & 15) : static_cast<uint32_t>(TEX0.CSA);
		for (uint32_t e = 0; e < count; e++)
		{
			int x, y;
			uint32_t bw;
			if (TEX0.CSM == 0)
			{
				x = static_cast<int>((e & 7) + 8 * ((e >> 4) & 1));
				y = static_cast<int>(((e >> 3) & 1) + 2 * (e >> 5));
				bw = 1;
			}
			else
			{
				x = static_cast<int>(TEXCLUT.COU * 16 + e);
				y = static_cast<int>(TEXCLUT.COV);
				bw = static_cast<uint32_t>(TEXCLUT.CBW);
			}
			const uint32_t value = GSReference::Load(vm, GSReference::Locate(pixelPsm, x, y, static_cast<uint32_t>(TEX0.CBP), bw));

			uint32_t entry;
			if (TEX0.CSM == 0 && Is32BitClut(cpsm) && count == 256)
			{
				// Each group stays in place; the groups below the CSA are not loaded.
				if (e < csa * 16)
					continue;
				entry = e;
			}
			else
			{
				entry = csa * 16 + e;
			}

			words[entry] = static_cast<uint16_t>(value);
			if (Is32BitClut(cpsm))
				words[entry + 256] = static_cast<uint16_t>(value >> 16);
		}
	}

	uint32_t Colour32(const ClutWords& w, uint32_t n)
	{
		return static_cast<uint32_t>(w[n]) | (static_cast<uint32_t>(w[n + 256]) << 16);
	}

	// A texture lookup that answers from a script and records what the CLUT asked of it.
	class FakeTargetSource : public GSClutTargetSource
	{
	public:
		struct Conversion
		{
			GSTexture* source;
			float scale;
			uint32_t offsetX, offsetY;
			GSTexture* palette;
			uint32_t dstOffset, count;
		};
		struct Lookup
		{
			uint32_t cbp, cpsm, bw, offsetX, offsetY;
			GSSize size;
		};

		GSTexture* found = nullptr;
		float foundScale = 2.0f;
		bool canCreate = true;
		std::vector<Lookup> lookups;
		std::vector<uint32_t> createdWidths;
		std::vector<GSTexture*> released;
		std::vector<Conversion> conversions;

		static GSTexture* Texture(int n) { return reinterpret_cast<GSTexture*>(&s_textures[n]); }

		GSTexture* LookupTextureRegion(uint32_t cbp, uint32_t cpsm, uint32_t bw, uint32_t& offsetX, uint32_t& offsetY, float& scale,
			GSSize size) override
		{
			lookups.push_back({cbp, cpsm, bw, offsetX, offsetY, size});
			if (found)
				scale = foundScale;
			return found;
		}

		GSTexture* CreatePaletteTexture(uint32_t width) override
		{
			if (!canCreate)
				return nullptr;
			createdWidths.push_back(width);
			return Texture(width == 16 ? 10 : 11);
		}

		void ReleasePaletteTexture(GSTexture* texture) override { released.push_back(texture); }

		void ConvertToPalette(GSTexture* source, float scale, uint32_t offsetX, uint32_t offsetY, GSTexture* palette, uint32_t dstOffset,
			uint32_t count) override
		{
			conversions.push_back({source, scale, offsetX, offsetY, palette, dstOffset, count});
		}

	private:
		static inline int s_textures[16];
	};

	struct ClutTest : ::testing::Test
	{
		GSTestMemory mem;
		GSClut& clut = mem.local.Clut();
		std::mt19937 rng{20240611};

		void SetUp() override { mem.FillRandom(rng); }
	};
} // namespace

TEST_F(ClutTest, CanLoadFollowsCld)
{
	struct Case
	{
		uint32_t cld;
		bool cbpMatchesCbp0;
		bool cbpMatchesCbp1;
		bool expected;
		int cbp0After; // -1 unchanged
		int cbp1After;
	};
	// CBP0 starts at 100, CBP1 at 200; the TEX0 asks for 100 or 300.
	const Case cases[] = {
		{0, false, false, false, -1, -1},
		{1, false, false, true, -1, -1},
		{2, false, false, true, 300, -1},
		{2, true, false, true, 100, -1},
		{3, false, false, true, -1, 300},
		{4, true, false, false, -1, -1},
		{4, false, false, true, 300, -1},
		{5, false, true, false, -1, -1},
		{5, false, false, true, -1, 300},
		{6, false, false, false, -1, -1},
		{7, true, false, false, -1, -1},
	};

	for (const Case& c : cases)
	{
		for (bool update : {false, true})
		{
			SCOPED_TRACE("CLD " + std::to_string(c.cld) + (update ? " with update" : ""));
			clut.Reset();
			clut.CanLoad(ClutTEX0(GSPsm::P_8, 100, 0, 0, 0, 2), true);
			clut.CanLoad(ClutTEX0(GSPsm::P_8, 200, 0, 0, 0, 3), true);

			const uint32_t cbp = c.cbpMatchesCbp0 ? 100 : (c.cbpMatchesCbp1 ? 200 : 300);
			EXPECT_EQ(clut.CanLoad(ClutTEX0(GSPsm::P_8, cbp, 0, 0, 0, c.cld), update), c.expected);

			// CLD 4 and 5 tell where CBP0 and CBP1 stand without moving them.
			const uint32_t cbp0 = (update && c.cbp0After >= 0) ? static_cast<uint32_t>(c.cbp0After) : 100;
			const uint32_t cbp1 = (update && c.cbp1After >= 0) ? static_cast<uint32_t>(c.cbp1After) : 200;
			EXPECT_FALSE(clut.CanLoad(ClutTEX0(GSPsm::P_8, cbp0, 0, 0, 0, 4), false));
			EXPECT_FALSE(clut.CanLoad(ClutTEX0(GSPsm::P_8, cbp1, 0, 0, 0, 5), false));
		}
	}

	// Formats without a palette never load, whatever CLD says.
	for (uint32_t psm : {GSPsm::C_32, GSPsm::C_24, GSPsm::C_16, GSPsm::C_16S, GSPsm::Z_32, GSPsm::Z_16})
		EXPECT_FALSE(clut.CanLoad(ClutTEX0(psm, 300, 0, 0, 0, 1), true)) << GSPsmName(psm);
	// The low three bits decide, so an undefined value such as 0x03 counts as 8-bit indices.
	EXPECT_TRUE(clut.CanLoad(ClutTEX0(0x03, 300, 0, 0, 0, 1), false));
}

TEST_F(ClutTest, WriteTestAsksForALoadOnlyWhenTheClutWouldChange)
{
	const GIFRegTEXCLUT texclut = MakeTEXCLUT(2, 1, 5);
	const GIFRegTEX0 base = ClutTEX0(GSPsm::P_8, 500, GSPsm::C_32, 0, 0, 1);

	// A fresh CLUT is dirty: the first request loads.
	EXPECT_TRUE(clut.WriteTest(base, texclut));
	clut.Write(base, texclut);
	EXPECT_EQ(clut.PendingState(), 0);
	EXPECT_EQ(clut.StoredCbp(), 500u);
	EXPECT_EQ(clut.StoredCpsm(), GSPsm::C_32);

	struct Case
	{
		const char* what;
		GIFRegTEX0 tex0;
		GIFRegTEXCLUT texclut;
		bool expected;
	};
	auto with = [&](auto change) {
		GIFRegTEX0 t = base;
		change(t);
		return t;
	};
	GIFRegTEX0 csm2 = with([](GIFRegTEX0& t) { t.CSM = 1; });
	const Case cases[] = {
		{"same", base, texclut, false},
		{"texture base only", with([](GIFRegTEX0& t) { t.TBP0 = 77; t.TW = 5; }), texclut, false},
		{"CBP", with([](GIFRegTEX0& t) { t.CBP = 501; }), texclut, true},
		{"CPSM", with([](GIFRegTEX0& t) { t.CPSM = GSPsm::C_16; }), texclut, true},
		{"CSA", with([](GIFRegTEX0& t) { t.CSA = 1; }), texclut, true},
		{"CSM", csm2, texclut, true},
		{"8-bit to 4-bit indices", with([](GIFRegTEX0& t) { t.PSM = GSPsm::P_4; }), texclut, true},
		{"8-bit to 8-bit indices", with([](GIFRegTEX0& t) { t.PSM = GSPsm::P_8H; }), texclut, false},
		{"TEXCLUT under CSM1", base, MakeTEXCLUT(3, 2, 1), false},
		{"CLD 0", with([](GIFRegTEX0& t) { t.CLD = 0; t.CBP = 9; }), texclut, false},
		{"CLD 6", with([](GIFRegTEX0& t) { t.CLD = 6; t.CBP = 9; }), texclut, false},
		{"no palette", with([](GIFRegTEX0& t) { t.PSM = GSPsm::C_32; t.CBP = 9; }), texclut, false},
	};
	for (const Case& c : cases)
	{
		SCOPED_TRACE(c.what);
		clut.Write(base, texclut);
		EXPECT_EQ(clut.WriteTest(c.tex0, c.texclut), c.expected);
	}

	// Under CSM2 the TEXCLUT counts, in its low 32 bits.
	clut.Write(csm2, texclut);
	EXPECT_FALSE(clut.WriteTest(csm2, texclut));
	EXPECT_TRUE(clut.WriteTest(csm2, MakeTEXCLUT(2, 1, 6)));
	GIFRegTEXCLUT highBits = texclut;
	highBits.U64 |= 1ull << 40;
	EXPECT_FALSE(clut.WriteTest(csm2, highBits));

	// A request that needs no load takes its TEX0 as the stored one.
	clut.Write(base, texclut);
	EXPECT_FALSE(clut.WriteTest(with([](GIFRegTEX0& t) { t.TBP0 = 1234; t.PSM = GSPsm::P_8H; }), texclut));
	EXPECT_FALSE(clut.WriteTest(with([](GIFRegTEX0& t) { t.PSM = GSPsm::P_8H; }), texclut));

	// A dirty CLUT always reloads.
	clut.SetNextTex0(base);
	EXPECT_TRUE(clut.InvalidateRange(500, 500, false));
	EXPECT_TRUE(clut.WriteTest(base, texclut));
}

TEST_F(ClutTest, WriteTestMovesTheBufferPointers)
{
	const GIFRegTEXCLUT texclut = MakeTEXCLUT(0, 0, 0);

	// CLD 4 with CBP equal to CBP0 neither loads nor changes anything, even on a dirty CLUT.
	clut.WriteTest(ClutTEX0(GSPsm::P_8, 40, 0, 0, 0, 2), texclut);
	EXPECT_FALSE(clut.WriteTest(ClutTEX0(GSPsm::P_8, 40, 0, 0, 0, 4), texclut));
	EXPECT_EQ(clut.PendingState(), 1);
	EXPECT_EQ(clut.StoredCbp(), 0u);

	// CLD 2 always loads once dirty and CBP0 follows.
	const GIFRegTEX0 cld2 = ClutTEX0(GSPsm::P_8, 41, 0, 0, 0, 2);
	EXPECT_TRUE(clut.WriteTest(cld2, texclut));
	clut.Write(cld2, texclut);
	EXPECT_FALSE(clut.CanLoad(ClutTEX0(GSPsm::P_8, 41, 0, 0, 0, 4), false));

	// CLD 5 against CBP1: a new pointer loads and is remembered.
	const GIFRegTEX0 cld5 = ClutTEX0(GSPsm::P_8, 60, 0, 0, 0, 5);
	EXPECT_TRUE(clut.WriteTest(cld5, texclut));
	clut.Write(cld5, texclut);
	EXPECT_FALSE(clut.WriteTest(cld5, texclut));
	EXPECT_FALSE(clut.CanLoad(cld5, false));
}

TEST_F(ClutTest, InvalidateRangeMarksTheClutWhenItsSourceIsOverwritten)
{
	struct Case
	{
		uint32_t cbp;
		uint32_t first, last;
		bool hit;
	};
	const Case cases[] = {
		{100, 100, 100, true},
		{100, 103, 140, true}, // the source may span four blocks from CBP
		{100, 104, 140, false},
		{100, 0, 100, true},
		{100, 0, 99, false},
		{100, 32, 64, false},
		// A last block on an earlier page than the first wraps past the top of memory.
		{16382, 16352, 31, true},
		{16382, 16352, 16360, false},
		{5, 16352, 31, true},
		{40, 16352, 31, false},
		// A source that runs past the top is reached from the bottom too.
		{16382, 0, 10, true},
		{16380, 0, 10, false},
	};
	for (const Case& c : cases)
	{
		for (bool byDraw : {false, true})
		{
			SCOPED_TRACE("CBP " + std::to_string(c.cbp) + " blocks " + std::to_string(c.first) + ".." + std::to_string(c.last));
			clut.Reset();
			const GIFRegTEX0 tex0 = ClutTEX0(GSPsm::P_8, c.cbp, 0, 0, 0, 1);
			clut.Write(tex0, MakeTEXCLUT(0, 0, 0));
			clut.SetNextTex0(tex0);
			EXPECT_EQ(clut.InvalidateRange(c.first, c.last, byDraw), c.hit);
			EXPECT_EQ(clut.PendingState(), c.hit ? (byDraw ? 2 : 1) : 0);
		}
	}
}

TEST_F(ClutTest, DirtyMarksAccumulateAndSettle)
{
	const GIFRegTEX0 tex0 = ClutTEX0(GSPsm::P_4, 200, 0, 0, 0, 1);
	clut.Write(tex0, MakeTEXCLUT(0, 0, 0));
	clut.SetNextTex0(tex0);

	EXPECT_TRUE(clut.InvalidateRange(200, 200, false));
	EXPECT_EQ(clut.PendingState(), 1);
	// Once dirty, every range answers yes.
	EXPECT_TRUE(clut.InvalidateRange(5000, 5000, false));
	EXPECT_TRUE(clut.InvalidateRange(200, 201, true));
	EXPECT_EQ(clut.PendingState(), 3);
	// A draw's mark answers yes before anything is compared.
	clut.SetNextTex0(ClutTEX0(GSPsm::P_4, 9000, 0, 0, 0, 1));
	EXPECT_TRUE(clut.InvalidateRange(0, 0, false));

	clut.SettleDirtyState();
	EXPECT_EQ(clut.PendingState(), 1);
	clut.SettleDirtyState();
	EXPECT_EQ(clut.PendingState(), 1);

	clut.Write(tex0, MakeTEXCLUT(0, 0, 0));
	EXPECT_EQ(clut.PendingState(), 0);
	clut.SettleDirtyState();
	EXPECT_EQ(clut.PendingState(), 0);
}

TEST_F(ClutTest, LoadsPutEntriesWhereThePixelsSay)
{
	// Something in the palettes that a stray write past the CLUT words would change.
	clut.Write(ClutTEX0(GSPsm::P_8, 3000, GSPsm::C_32, 0, 0, 1), MakeTEXCLUT(0, 0, 0));
	clut.ExpandPalette32(ClutTEX0(GSPsm::P_4, 3000, GSPsm::C_32, 0, 0, 1), MakeTEXA(0, false, 0));
	auto snapshotPalettes = [&] {
		std::vector<uint8_t> bytes(1024 + 2048);
		std::memcpy(bytes.data(), clut.ExpandedPalette(), 1024);
		std::memcpy(bytes.data() + 1024, clut.PairedPalette(), 2048);
		return bytes;
	};
	const std::vector<uint8_t> palettes = snapshotPalettes();

	const uint32_t psms[] = {GSPsm::P_8, GSPsm::P_4, GSPsm::P_8H, GSPsm::P_4HL, GSPsm::P_4HH, 0x03, 0x0C, 0x3B, GSPsm::C_32, GSPsm::Z_16};
	const uint32_t cpsms[] = {GSPsm::C_32, GSPsm::C_24, GSPsm::C_16, GSPsm::C_16S, 3, 15};
	const uint32_t cbps[] = {0, 1234, 16382};
	const uint32_t csas[] = {0, 2, 15, 16, 31};
	for (uint32_t csm : {0u, 1u})
		for (uint32_t psm : psms)
			for (uint32_t cpsm : cpsms)
				for (uint32_t cbp : cbps)
					for (uint32_t csa : csas)
					{
						SCOPED_TRACE("CSM" + std::to_string(csm + 1) + " " + GSPsmName(psm) + "/" + std::to_string(psm) + " CPSM " +
									 std::to_string(cpsm) + " CBP " + std::to_string(cbp) + " CSA " + std::to_string(csa));
						const GIFRegTEX0 tex0 = ClutTEX0(psm, cbp, cpsm, csm, csa, 1);
						const GIFRegTEXCLUT texclut = MakeTEXCLUT(rng() % 64, rng() % 64, rng() % 1024);
						ClutWords expected = WordsOf(clut);
						ApplyExpectedLoad(expected, mem.local.vm8(), tex0, texclut);
						clut.Write(tex0, texclut);
						ASSERT_EQ(WordsOf(clut), expected);
					}
	EXPECT_EQ(snapshotPalettes(), palettes);
}

TEST_F(ClutTest, EightBitLoadWithCsaLeavesTheGroupsBelowAlone)
{
	clut.Write(ClutTEX0(GSPsm::P_8, 100, GSPsm::C_32, 0, 0, 1), MakeTEXCLUT(0, 0, 0));
	const ClutWords before = WordsOf(clut);
	clut.Write(ClutTEX0(GSPsm::P_8, 200, GSPsm::C_32, 0, 2, 1), MakeTEXCLUT(0, 0, 0));
	const ClutWords after = WordsOf(clut);
	for (uint32_t e = 0; e < 32; e++)
	{
		EXPECT_EQ(after[e], before[e]) << e;
		EXPECT_EQ(after[e + 256], before[e + 256]) << e;
	}
	// Entry 32 is the pixel at (0, 2) of block 200.
	const uint32_t pixel = GSReference::Load(mem.local.vm8(), GSReference::Locate(GSPsm::C_32, 0, 2, 200, 1));
	EXPECT_EQ(Colour32(after, 32), pixel);
}

TEST_F(ClutTest, ExpandsThirtyTwoBitPalettes)
{
	// 8-bit indices with CSA 1: groups move up by one and the last two both take entries 240-255.
	clut.Write(ClutTEX0(GSPsm::P_8, 700, GSPsm::C_32, 0, 0, 1), MakeTEXCLUT(0, 0, 0));
	const ClutWords words = WordsOf(clut);
	clut.ExpandPalette32(ClutTEX0(GSPsm::P_8, 700, GSPsm::C_32, 0, 1, 1), MakeTEXA(0, false, 0));
	const uint32_t* colours = clut.ExpandedPalette();
	for (uint32_t i = 0; i < 224; i++)
		ASSERT_EQ(colours[i], Colour32(words, i + 16)) << i;
	for (uint32_t k = 0; k < 16; k++)
	{
		EXPECT_EQ(colours[224 + k], Colour32(words, 240 + k)) << k;
		EXPECT_EQ(colours[240 + k], Colour32(words, 240 + k)) << k;
	}

	// 4-bit indices read 16 entries from the CSA, here after a CSM1 load.
	clut.Write(ClutTEX0(GSPsm::P_4, 710, GSPsm::C_32, 0, 5, 1), MakeTEXCLUT(0, 0, 0));
	const ClutWords words4 = WordsOf(clut);
	clut.ExpandPalette32(ClutTEX0(GSPsm::P_4, 710, GSPsm::C_32, 0, 5, 1), MakeTEXA(0, false, 0));
	for (uint32_t k = 0; k < 16; k++)
		EXPECT_EQ(clut.ExpandedPalette()[k], Colour32(words4, 80 + k)) << k;

	// A TEX0 that selects CSM2 after a CSM1 load finds colours 8-15 one group further on.
	clut.ExpandPalette32(ClutTEX0(GSPsm::P_4, 710, GSPsm::C_32, 1, 5, 1), MakeTEXA(0, false, 0));
	for (uint32_t k = 0; k < 8; k++)
	{
		EXPECT_EQ(clut.ExpandedPalette()[k], Colour32(words4, 80 + k)) << k;
		EXPECT_EQ(clut.ExpandedPalette()[8 + k], Colour32(words4, 96 + k)) << k;
	}
}

TEST_F(ClutTest, ExpandsSixteenBitPalettesThroughTexa)
{
	const GIFRegTEXA texas[] = {MakeTEXA(0x40, false, 0xC0), MakeTEXA(0x11, true, 0xEE)};
	for (uint32_t cpsm : {GSPsm::C_16, GSPsm::C_16S})
	{
		for (const GIFRegTEXA& texa : texas)
		{
			SCOPED_TRACE(std::string(GSPsmName(cpsm)) + (texa.AEM ? " AEM" : ""));
			// CSA 20: 16-bit CLUTs use all five bits.
			const GIFRegTEX0 tex0 = ClutTEX0(GSPsm::P_8, 900, cpsm, 0, 20, 1);
			clut.Write(tex0, MakeTEXCLUT(0, 0, 0));
			const ClutWords words = WordsOf(clut);
			clut.ExpandPalette32(tex0, texa);
			for (uint32_t i = 0; i < 256; i++)
				ASSERT_EQ(clut.ExpandedPalette()[i], GSLocalMemory::Expand16To32(words[320 + i], texa)) << i;
		}
	}

	// The worked cases: under AEM a zero word is transparent black; with bit 15 set it takes TA1.
	std::memset(mem.local.vm8(), 0, 256);
	mem.local.vm16()[2] = 0x8000; // pixel (1, 0) of a C_16 block: entry 1
	mem.local.vm16()[8] = 0x7C1F; // pixel (2, 0): entry 2, full red and blue
	const GIFRegTEX0 tex0 = ClutTEX0(GSPsm::P_4, 0, GSPsm::C_16, 0, 0, 1);
	clut.Write(tex0, MakeTEXCLUT(0, 0, 0));
	clut.ExpandPalette32(tex0, MakeTEXA(0x55, true, 0xAA));
	EXPECT_EQ(clut.ExpandedPalette()[0], 0x00000000u);
	EXPECT_EQ(clut.ExpandedPalette()[1], 0xAA000000u);
	EXPECT_EQ(clut.ExpandedPalette()[2], 0x55F800F8u);
}

TEST_F(ClutTest, FourBitPalettesArePaired)
{
	for (uint32_t cpsm : {GSPsm::C_32, GSPsm::C_16})
	{
		const GIFRegTEX0 tex0 = ClutTEX0(GSPsm::P_4HH, 1500, cpsm, 0, 3, 1);
		clut.Write(tex0, MakeTEXCLUT(0, 0, 0));
		clut.ExpandPalette32(tex0, MakeTEXA(0x12, false, 0x34));
		const uint32_t* colours = clut.ExpandedPalette();
		for (uint32_t j = 0; j < 256; j++)
			ASSERT_EQ(clut.PairedPalette()[j], colours[j & 15] | (static_cast<uint64_t>(colours[j >> 4]) << 32)) << j;
	}
}

TEST_F(ClutTest, FormatsWithoutIndicesLoadButExpandNothing)
{
	clut.Write(ClutTEX0(GSPsm::P_8, 100, GSPsm::C_32, 0, 0, 1), MakeTEXCLUT(0, 0, 0));
	clut.ExpandPalette32(ClutTEX0(GSPsm::P_8, 100, GSPsm::C_32, 0, 0, 1), MakeTEXA(0, false, 0));
	std::vector<uint32_t> before(clut.ExpandedPalette(), clut.ExpandedPalette() + 256);

	for (uint32_t psm : {0x03u, 0x0Cu})
	{
		const GIFRegTEX0 tex0 = ClutTEX0(psm, 2200 + psm, GSPsm::C_32, 0, 0, 1);
		const ClutWords words = WordsOf(clut);
		clut.Write(tex0, MakeTEXCLUT(0, 0, 0));
		EXPECT_NE(WordsOf(clut), words) << psm;
		clut.ExpandPalette32(tex0, MakeTEXA(0, false, 0));
		EXPECT_EQ(std::vector<uint32_t>(clut.ExpandedPalette(), clut.ExpandedPalette() + 256), before) << psm;
	}
	// Nor do CLUT formats other than the 32-bit and 16-bit ones.
	const GIFRegTEX0 odd = ClutTEX0(GSPsm::P_8, 2300, 3, 0, 0, 1);
	clut.Write(odd, MakeTEXCLUT(0, 0, 0));
	clut.ExpandPalette32(odd, MakeTEXA(0, false, 0));
	EXPECT_EQ(std::vector<uint32_t>(clut.ExpandedPalette(), clut.ExpandedPalette() + 256), before);
}

TEST_F(ClutTest, AlphaRangeOfTheExpandedPalette)
{
	// Alphas: entry 3 holds the smallest of the first 16, entry 9 the largest; entry 100 beyond both.
	std::memset(mem.local.vm8(), 0, 1024);
	auto setAlpha = [&](uint32_t e, uint32_t a) {
		const int x = static_cast<int>((e & 7) + 8 * ((e >> 4) & 1));
		const int y = static_cast<int>(((e >> 3) & 1) + 2 * (e >> 5));
		GSReference::Store(mem.local.vm8(), GSReference::Locate(GSPsm::C_32, x, y, 0, 1), a << 24);
	};
	for (uint32_t e = 0; e < 256; e++)
		setAlpha(e, 0x40);
	setAlpha(3, 0x10);
	setAlpha(9, 0x70);
	setAlpha(100, 0xF0);

	struct Case
	{
		uint32_t psm;
		uint32_t cpsm;
		GIFRegTEXA texa;
		int32_t min, max;
	};
	const Case cases[] = {
		{GSPsm::P_4, GSPsm::C_32, MakeTEXA(0x22, false, 0), 0x10, 0x70},
		{GSPsm::P_8, GSPsm::C_32, MakeTEXA(0x22, false, 0), 0x10, 0xF0},
		{GSPsm::P_8, GSPsm::C_24, MakeTEXA(0x22, false, 0), 0x22, 0x22},
		{GSPsm::P_8, GSPsm::C_24, MakeTEXA(0x22, true, 0), 0x10, 0xF0},
	};
	for (const Case& c : cases)
	{
		SCOPED_TRACE(std::string(GSPsmName(c.psm)) + " with " + GSPsmName(c.cpsm));
		const GIFRegTEX0 tex0 = ClutTEX0(c.psm, 0, c.cpsm, 0, 0, 1);
		clut.Write(tex0, MakeTEXCLUT(0, 0, 0));
		clut.ExpandPalette32(tex0, c.texa);
		int32_t lo = -1, hi = -1;
		clut.AlphaMinMax(lo, hi);
		EXPECT_EQ(lo, c.min);
		EXPECT_EQ(hi, c.max);
	}
}

TEST_F(ClutTest, ExpansionIsReusedUntilSomethingItDependsOnChanges)
{
	// Each expansion that is not reused asks the target source; count the questions.
	FakeTargetSource source;
	clut.SetTargetSource(&source);
	clut.SetTargetClutMode(1);

	struct Step
	{
		const char* what;
		GIFRegTEX0 tex0;
		GIFRegTEXA texa;
		bool load;
		bool expands;
	};
	const GIFRegTEX0 p8c32 = ClutTEX0(GSPsm::P_8, 64, GSPsm::C_32, 0, 0, 1);
	const GIFRegTEX0 p8c24 = ClutTEX0(GSPsm::P_8, 64, GSPsm::C_24, 0, 0, 1);
	const GIFRegTEX0 p8c16 = ClutTEX0(GSPsm::P_8, 64, GSPsm::C_16, 0, 0, 1);
	GIFRegTEX0 p8c32Moved = p8c32;
	p8c32Moved.TBP0 = 999;
	GIFRegTEX0 p8hc32 = p8c32;
	p8hc32.PSM = GSPsm::P_8H;
	GIFRegTEX0 p4c32 = p8c32;
	p4c32.PSM = GSPsm::P_4;
	GIFRegTEX0 p8c32Csa = p8c32;
	p8c32Csa.CSA = 1;
	GIFRegTEXA unusedTexaBits = MakeTEXA(0x81, false, 0x82);
	unusedTexaBits.U64 |= 1ull << 20;
	const Step steps[] = {
		{"first", p8c32, MakeTEXA(0, false, 0), true, true},
		{"same again", p8c32, MakeTEXA(0, false, 0), false, false},
		{"texture fields only", p8c32Moved, MakeTEXA(0, false, 0), false, false},
		{"other 8-bit format", p8hc32, MakeTEXA(0, false, 0), false, false},
		{"TEXA with 32-bit colours", p8c32, MakeTEXA(0x80, true, 0x80), false, false},
		{"4-bit indices", p4c32, MakeTEXA(0x80, true, 0x80), false, true},
		{"CSA", p8c32Csa, MakeTEXA(0x80, true, 0x80), false, true},
		{"after a load", p8c32Csa, MakeTEXA(0x80, true, 0x80), true, true},
		{"24-bit colours", p8c24, MakeTEXA(0x80, true, 0x80), false, true},
		{"24-bit, TA1", p8c24, MakeTEXA(0x80, true, 0x81), false, false},
		{"24-bit, TA0", p8c24, MakeTEXA(0x81, true, 0x81), false, true},
		{"24-bit, AEM", p8c24, MakeTEXA(0x81, false, 0x81), false, true},
		{"16-bit colours", p8c16, MakeTEXA(0x81, false, 0x81), false, true},
		{"16-bit, TA1", p8c16, MakeTEXA(0x81, false, 0x82), false, true},
		{"16-bit, other TEXA bits", p8c16, unusedTexaBits, false, false},
	};
	for (const Step& s : steps)
	{
		SCOPED_TRACE(s.what);
		if (s.load)
			clut.Write(s.tex0, MakeTEXCLUT(0, 0, 0));
		const size_t before = source.lookups.size();
		clut.ExpandPalette32(s.tex0, s.texa);
		EXPECT_EQ(source.lookups.size() - before, s.expands ? 1u : 0u);
	}
	clut.SetTargetSource(nullptr);
}

TEST_F(ClutTest, TargetPalettesComeFromTheSourceOnlyWhenTheOptionIsOn)
{
	const GIFRegTEX0 tex0 = ClutTEX0(GSPsm::P_4, 128, GSPsm::C_16, 0, 20, 1);
	auto expandAfterLoad = [&](const GIFRegTEX0& t, const GIFRegTEXCLUT& texclut = MakeTEXCLUT(0, 0, 0)) {
		clut.Write(t, texclut);
		clut.ExpandPalette32(t, MakeTEXA(0, false, 0));
	};

	// Off by default: nobody is asked.
	FakeTargetSource source;
	clut.SetTargetSource(&source);
	expandAfterLoad(tex0);
	EXPECT_TRUE(source.lookups.empty());
	EXPECT_EQ(clut.CurrentPaletteTexture(), nullptr);

	// On without a source: no target.
	clut.SetTargetSource(nullptr);
	clut.SetTargetClutMode(1);
	expandAfterLoad(tex0);
	EXPECT_EQ(clut.CurrentPaletteTexture(), nullptr);

	// On with a source that finds nothing.
	clut.SetTargetSource(&source);
	expandAfterLoad(tex0);
	ASSERT_EQ(source.lookups.size(), 1u);
	EXPECT_EQ(source.lookups[0].cbp, 128u);
	EXPECT_EQ(source.lookups[0].cpsm, GSPsm::C_16);
	EXPECT_EQ(source.lookups[0].bw, 0u);
	EXPECT_EQ(source.lookups[0].size, (GSSize{8, 2}));
	EXPECT_EQ(clut.CurrentPaletteTexture(), nullptr);
	EXPECT_TRUE(source.createdWidths.empty());

	// Found: a 16-wide palette is made and filled from the target; 16-bit CLUTs place the CSA's
	// low four bits.
	source.found = FakeTargetSource::Texture(1);
	expandAfterLoad(tex0);
	ASSERT_EQ(source.createdWidths, std::vector<uint32_t>{16});
	ASSERT_EQ(source.conversions.size(), 1u);
	const FakeTargetSource::Conversion& first = source.conversions[0];
	EXPECT_EQ(first.source, FakeTargetSource::Texture(1));
	EXPECT_EQ(first.scale, 2.0f);
	EXPECT_EQ(first.palette, FakeTargetSource::Texture(10));
	EXPECT_EQ(first.dstOffset, (20u & 15) * 16);
	EXPECT_EQ(first.count, 16u);
	EXPECT_EQ(clut.CurrentPaletteTexture(), FakeTargetSource::Texture(10));

	// The same target at the same place again: nothing to copy.
	expandAfterLoad(tex0);
	EXPECT_EQ(source.conversions.size(), 1u);
	EXPECT_EQ(clut.CurrentPaletteTexture(), FakeTargetSource::Texture(10));

	// Another target: copied again. 8-bit indices take the 256-wide palette and, under CSM2, the
	// TEXCLUT's place; 32-bit CLUTs place all five CSA bits.
	source.found = FakeTargetSource::Texture(2);
	const GIFRegTEX0 csm2 = ClutTEX0(GSPsm::P_8, 128, GSPsm::C_32, 1, 17, 1);
	expandAfterLoad(csm2, MakeTEXCLUT(4, 3, 9));
	ASSERT_EQ(source.conversions.size(), 2u);
	const FakeTargetSource::Lookup& lookup = source.lookups.back();
	EXPECT_EQ(lookup.bw, 4u);
	EXPECT_EQ(lookup.offsetX, 3u);
	EXPECT_EQ(lookup.offsetY, 9u);
	EXPECT_EQ(lookup.size, (GSSize{256, 1}));
	EXPECT_EQ(source.conversions[1].palette, FakeTargetSource::Texture(11));
	EXPECT_EQ(source.conversions[1].dstOffset, 17u * 16);
	EXPECT_EQ(source.conversions[1].count, 256u);
	EXPECT_EQ(source.conversions[1].offsetX, 3u);

	// The same target at another place: copied again.
	expandAfterLoad(csm2, MakeTEXCLUT(4, 3, 10));
	EXPECT_EQ(source.conversions.size(), 3u);

	// Option off again: no palette texture, nobody asked.
	const size_t lookups = source.lookups.size();
	clut.SetTargetClutMode(0);
	expandAfterLoad(csm2);
	EXPECT_EQ(clut.CurrentPaletteTexture(), nullptr);
	EXPECT_EQ(source.lookups.size(), lookups);

	// Detaching the source gives both palette textures back.
	clut.SetTargetSource(nullptr);
	EXPECT_EQ(source.released.size(), 2u);
}

TEST_F(ClutTest, PaletteTextureThatCannotBeMadeKeepsThePreviousOne)
{
	FakeTargetSource source;
	clut.SetTargetSource(&source);
	clut.SetTargetClutMode(2);
	source.found = FakeTargetSource::Texture(1);

	const GIFRegTEX0 p4 = ClutTEX0(GSPsm::P_4, 10, GSPsm::C_32, 0, 0, 1);
	clut.Write(p4, MakeTEXCLUT(0, 0, 0));
	clut.ExpandPalette32(p4, MakeTEXA(0, false, 0));
	ASSERT_EQ(clut.CurrentPaletteTexture(), FakeTargetSource::Texture(10));

	source.canCreate = false;
	const GIFRegTEX0 p8 = ClutTEX0(GSPsm::P_8, 10, GSPsm::C_32, 0, 0, 1);
	clut.Write(p8, MakeTEXCLUT(0, 0, 0));
	clut.ExpandPalette32(p8, MakeTEXA(0, false, 0));
	EXPECT_EQ(clut.CurrentPaletteTexture(), FakeTargetSource::Texture(10));
	EXPECT_EQ(source.conversions.size(), 1u);
	clut.SetTargetSource(nullptr);
}

TEST(GSClut, DestructionGivesPaletteTexturesBack)
{
	FakeTargetSource source;
	{
		GSTestMemory mem;
		GSClut& clut = mem.local.Clut();
		clut.SetTargetSource(&source);
		clut.SetTargetClutMode(1);
		source.found = FakeTargetSource::Texture(1);
		const GIFRegTEX0 tex0 = ClutTEX0(GSPsm::P_8, 10, GSPsm::C_32, 0, 0, 1);
		clut.Write(tex0, MakeTEXCLUT(0, 0, 0));
		clut.ExpandPalette32(tex0, MakeTEXA(0, false, 0));
	}
	EXPECT_EQ(source.released, std::vector<GSTexture*>{FakeTargetSource::Texture(11)});
}

TEST_F(ClutTest, ResetForgetsEverything)
{
	const GIFRegTEX0 tex0 = ClutTEX0(GSPsm::P_8, 300, GSPsm::C_32, 0, 0, 2);
	clut.CanLoad(tex0, true);
	clut.Write(tex0, MakeTEXCLUT(0, 0, 0));
	clut.ExpandPalette32(tex0, MakeTEXA(0, false, 0));
	clut.SetNextTex0(tex0);
	clut.InvalidateRange(300, 300, true);

	clut.Reset();
	EXPECT_EQ(clut.PendingState(), 1);
	EXPECT_EQ(clut.StoredCbp(), 0u);
	EXPECT_EQ(WordsOf(clut), ClutWords{});
	for (uint32_t i = 0; i < 256; i++)
	{
		ASSERT_EQ(clut.ExpandedPalette()[i], 0u);
		ASSERT_EQ(clut.PairedPalette()[i], 0u);
	}
	// CBP0 is back at 0.
	EXPECT_FALSE(clut.CanLoad(ClutTEX0(GSPsm::P_8, 0, 0, 0, 0, 4), false));
	EXPECT_TRUE(clut.CanLoad(ClutTEX0(GSPsm::P_8, 300, 0, 0, 0, 4), false));
	// A reset CLUT expands again even for a TEX0 like the zeroed one it holds.
	FakeTargetSource source;
	clut.SetTargetSource(&source);
	clut.SetTargetClutMode(1);
	clut.ExpandPalette32(ClutTEX0(GSPsm::C_32, 0, 0, 0, 0, 0), MakeTEXA(0, false, 0));
	EXPECT_EQ(source.lookups.size(), 1u);
	clut.SetTargetSource(nullptr);
}

TEST(GSClut, PaletteTexelReadsSeeTheExpandedPalette)
{
	GSTestMemory mem;
	const GSPsmInfo& p8 = GSPsmTable[GSPsm::P_8];
	const GIFRegTEXA texa = MakeTEXA(0, false, 0);
	GIFRegTEX0 texture;
	texture.U64 = 0;
	texture.TBP0 = 512;
	texture.TBW = 2;
	texture.PSM = GSPsm::P_8;
	p8.writePixelXY(mem.local, 5, 7, 0x9C, 512, 2);

	// Before any load the palette is black.
	EXPECT_EQ(p8.readTexelXY(mem.local, 5, 7, texture, texa), 0u);

	// Entry 0x9C = 156 of a CSM1 CLUT is the pixel at (4 + 8, 1 + 8) of block 40.
	GSReference::Store(mem.local.vm8(), GSReference::Locate(GSPsm::C_32, 12, 9, 40, 1), 0x12345678);
	const GIFRegTEX0 clutTex0 = ClutTEX0(GSPsm::P_8, 40, GSPsm::C_32, 0, 0, 1);
	mem.local.Clut().Write(clutTex0, MakeTEXCLUT(0, 0, 0));
	mem.local.Clut().ExpandPalette32(clutTex0, texa);
	EXPECT_EQ(p8.readTexelXY(mem.local, 5, 7, texture, texa), 0x12345678u);
}
