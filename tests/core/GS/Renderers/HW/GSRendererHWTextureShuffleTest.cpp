// Texture shuffles from synthetic quads: the kinds and channel masks the analysis records, the
// corrections of same-buffer and page-edge shuffles, the 8-bit target read test, the settling
// against the cache's records, and the conversion into one primitive.

#include "GSRendererHWDrawStream.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <vector>

using namespace kvex::test;

namespace
{
	// n quads w x h, step apart, whose texture lies offset pixels right of their position.
	std::vector<HwQuad> Columns(int32_t n, int32_t x0, int32_t step, int32_t w, int32_t h, int32_t offset)
	{
		std::vector<HwQuad> quads;
		// With n 4, x0 0, step 16, w 8 and offset 8 the quads cover x 0-8, 16-24, 32-40 and 48-56
		// and read 8-16, 24-32, 40-48 and 56-64, so drawn and read columns interleave without
		// overlapping. A single column may pass step 0, because step first counts for the second
		// quad.
		for (int32_t i = 0; i < n; i++)
		{
			const int32_t x = x0 + i * step;
			quads.push_back({{x, 0, x + w, h}, {x + offset, 0, x + w + offset, h}});
		}
		return quads;
	}

	// A 16-bit frame at page 0 read as a 16-bit texture elsewhere (or at its own base).
	HwDraw Shuffle(std::vector<HwQuad> quads, bool sameBuffer = false)
	{
		HwDraw d;
		d.frame = FrameValue(0, 10, GSPsm::C_16);
		d.zbuf = ZbufValue(0x1F0, GSPsm::Z_16, true);
		d.tme = true;
		// The frame's base counts pages of 32 blocks and the texture's base counts single blocks,
		// but 0 is the same place in both units. A texture base of 0 therefore makes the draw read
		// the buffer it writes, while 0x800 is page 0x40.
		d.tex0 = Tex0Value(sameBuffer ? 0 : 0x800, 10, GSPsm::C_16, 10, 9);
		d.quads = std::move(quads);
		return d;
	}

	uint64_t Clamp(uint32_t wms, uint32_t minu, uint32_t maxu)
	{
		// The vertical fields stay 0, which is plain repeat. With WMS 3, region repeat, a texel
		// coordinate becomes (u & MINU) | MAXU, so MINU is a mask and MAXU the place it repeats
		// at; with WMS 2, region clamp, the two are a lower and an upper bound.
		GIFRegCLAMP c{};
		c.WMS = wms;
		c.MINU = minu;
		c.MAXU = maxu;
		return c.U64;
	}

	struct Detected
	{
		int32_t kind;
		int32_t mask;
	};

	Detected Detect(const HwDraw& d)
	{
		GSRendererHWHarness h;
		// No case expects -1, so a callback that did not run fails both comparisons instead of
		// passing for "no shuffle", which is 0 and 0.
		Detected out{-1, -1};
		RunHwDraw(h, d, [&](GSRendererHWTestAccess& r) {
			r.DetectQuadTextureShuffle();
			out = {r.texture_shuffle_kind, r.shuffle_channel_mask};
		});
		return out;
	}

	HwDraw AsTriangles(HwDraw d)
	{
		d.prim = GSPrimType::Triangle;
		return d;
	}
} // namespace

TEST(GSRendererHWTextureShuffle, KindsAndMasks)
{
	struct Case
	{
		const char* what;
		HwDraw draw;
		int32_t kind;
		int32_t mask;
	};
	std::vector<Case> cases;
	cases.push_back({"adjacent 8-pixel columns 8 ahead: kind 2", Shuffle(Columns(4, 0, 16, 8, 32, 8)), 2, 0xA});
	cases.push_back({"the same from triangle pairs", AsTriangles(Shuffle(Columns(4, 0, 16, 8, 32, 8))), 2, 0xA});
	cases.push_back({"columns 32 apart are no neighbours", Shuffle(Columns(4, 0, 32, 8, 32, 8)), 0, 0});
	cases.push_back({"16-bit frame only", [] { HwDraw d = Shuffle(Columns(4, 0, 16, 8, 32, 8)); d.frame = FrameValue(0, 10, GSPsm::C_32); return d; }(), 0, 0});
	cases.push_back({"region repeat stops kind 2", [] { HwDraw d = Shuffle(Columns(4, 0, 16, 8, 32, 8)); d.clamp = Clamp(3, 0xF, 0x40); return d; }(), 0, 0});

	{
		// A 32-bit texture into a 16-bit frame: 8 x 8 quads whose texture steps down where the
		// position steps right.
		HwDraw d = Shuffle({{{0, 0, 8, 8}, {0, 0, 8, 8}}, {{8, 0, 16, 8}, {0, 8, 8, 16}}});
		d.tex0 = Tex0Value(0x800, 10, GSPsm::C_32, 10, 9);
		d.frame = FrameValue(0, 10, GSPsm::C_16, 0x0000FFFFu);
		cases.push_back({"32-bit texel pairs: kind 7", d, 7, 0x100});
		// The row before holds its own copy of the draw, so d can be changed and pushed again; the
		// two rows differ in the frame mask alone.
		d.frame = FrameValue(0, 10, GSPsm::C_16);
		cases.push_back({"kind 7 needs FBMSK 0x0000FFFF", d, 0, 0});
	}
	{
		HwDraw d = Shuffle(Columns(1, 0, 0, 16, 32, 0));
		d.frame = FrameValue(0, 10, GSPsm::C_16, 0x00FFFFFFu);
		cases.push_back({"one column in place under a low-bit mask: kind 1", d, 1, 0xA0});
		// 0x00FFFFFF is 24 set bits from bit 0 up, so adding 1 gives a power of two. Here bit 0 is
		// clear, and adding 1 gives 0x00FFFFFF, which is none.
		d.frame = FrameValue(0, 10, GSPsm::C_16, 0x00FFFFFEu);
		cases.push_back({"a mask that is no run of low bits", d, 0, 0});
	}
	{
		HwDraw d = Shuffle({{{0, 0, 2, 2}, {0, 0, 1, 1}}});
		cases.push_back({"2 x 2 from one texel: kind 8", d, 8, 0x30});
	}
	{
		HwDraw d = Shuffle(Columns(1, 0, 0, 16, 32, 0));
		d.clamp = Clamp(3, 0x7, 0);
		cases.push_back({"column mask MINU 0x7: kind 3", d, 3, 0x35});
		HwDraw same = d;
		// The frame is at page 0, so this texture base is its own buffer. The mask expected below
		// is the one of the row above cut down: 0x35 & 0x10F is 0x05.
		same.tex0 = Tex0Value(0, 10, GSPsm::C_16, 10, 9);
		cases.push_back({"kind 3 in its own buffer keeps 0x10F", same, 3, 0x05});
		d.clamp = Clamp(3, 0xF, 0);
		cases.push_back({"MINU 0xF, MAXU at the column: kind 4", d, 4, 0xF0});
		d.clamp = Clamp(3, 0xF, 0x40);
		cases.push_back({"MAXU elsewhere", d, 0, 0});
	}
	{
		// The texture's left edge, 31, is greater than its right edge, 15: the 16 drawn pixels
		// read 16 texels backwards.
		HwDraw d = Shuffle({{{16, 0, 32, 32}, {31, 0, 15, 32}}});
		cases.push_back({"a mirrored 16-pixel column: kind 5", d, 5, 0xF});
	}
	{
		// A 16-wide column 8 ahead just left of a page edge reads across it.
		HwDraw d = Shuffle({{{56, 0, 72, 32}, {64, 0, 80, 32}}});
		cases.push_back({"page edge drops the far channels", d, 2, 0xA});
		// The quad above covers x 56-72 and so straddles x 64, where a 64-pixel-wide page ends.
		// This one has the same 8-pixel offset but stops at 64 exactly, and the two channels
		// missing from 0xA stay in 0xF.
		d.quads = {{{48, 0, 64, 32}, {56, 0, 72, 32}}};
		cases.push_back({"away from the edge all stay", d, 2, 0xF});
	}

	{
		// 16-bit 8 x 8 quads whose texture steps down where the position steps right.
		HwDraw d = Shuffle({{{0, 0, 8, 8}, {4, 0, 12, 8}}, {{8, 0, 16, 8}, {4, 8, 12, 16}}});
		cases.push_back({"swapped offsets: kind 6", d, 6, 0xA});
		// The quad before ends at row 8 and this one starts at row 25, a gap of 17 rows. Moving it
		// up to row 24 below makes the gap 16, and the draw is kind 6 again.
		d.quads.push_back({{8, 25, 16, 33}, {4, 25, 12, 33}});
		cases.push_back({"swapped offsets, then quads 17 rows apart: kind 9", d, 9, 0xA});
		d.quads.back().rect = {8, 24, 16, 32};
		d.quads.back().uv = {4, 24, 12, 32};
		cases.push_back({"16 rows apart", d, 6, 0xA});
	}

	for (const Case& c : cases)
	{
		const Detected got = Detect(c.draw);
		EXPECT_EQ(got.kind, c.kind) << c.what;
		EXPECT_EQ(got.mask, c.mask) << c.what;
	}
}

TEST(GSRendererHWTextureShuffle, EightBitTargetRead)
{
	const auto ask = [](const HwDraw& d) {
		GSRendererHWHarness h;
		bool answer = false;
		RunHwDraw(h, d, [&](GSRendererHWTestAccess& r) { answer = r.IsEightBitTargetRead(); });
		return answer;
	};
	HwDraw d;
	d.tme = true;
	d.tex0 = Tex0Value(0x800, 2, GSPsm::P_8, 7, 7);
	d.quads = {{{0, 0, 8, 8}, {0, 0, 8, 8}}};
	EXPECT_FALSE(ask(d)) << "a lone 8 x 8 sprite";
	// A lone sprite no larger than 8 x 8 is too small to tell, whatever its shape.
	d.quads = {{{0, 0, 8, 2}, {0, 0, 8, 2}}};
	EXPECT_FALSE(ask(d)) << "a lone 8 x 2 sprite";
	d.quads = {{{0, 0, 8, 2}, {0, 0, 8, 2}}, {{0, 2, 8, 4}, {0, 2, 8, 4}}};
	EXPECT_TRUE(ask(d)) << "8 x 2 sprites";
	d.quads = {{{0, 0, 16, 4}, {0, 0, 16, 4}}, {{0, 4, 16, 8}, {0, 4, 16, 8}}};
	EXPECT_FALSE(ask(d)) << "16 x 4 sprites";
	d.clamp = Clamp(2, 0, 15);
	EXPECT_TRUE(ask(d)) << "16 x 4 sprites read through a region clamp";
	d.clamp = 0;
	d.tex0 = Tex0Value(0x800, 2, GSPsm::C_32, 7, 7);
	EXPECT_FALSE(ask(d)) << "not an 8-bit texture";
}

namespace
{
	std::unique_ptr<GSTextureCache::Source> MakeSource(uint64_t tex0, bool wide, GSSize size = {640, 512})
	{
		GIFRegTEX0 t;
		t.U64 = tex0;
		// The source belongs to the caller and is not registered with the cache; settling gets it
		// as a bare pointer, so it must outlive the draw.
		auto source = std::make_unique<GSTextureCache::Source>(t, GIFRegTEXA{});
		source->wide_format = wide;
		source->gs_size = size;
		return source;
	}
} // namespace

TEST(GSRendererHWTextureShuffle, Settling)
{
	struct Case
	{
		const char* what;
		HwDraw draw;
		bool target;
		bool targetWide;
		bool sourceWide;
		int32_t kind;
		uint8_t real16;
	};
	HwDraw kind2 = Shuffle(Columns(4, 0, 16, 8, 32, 8));
	HwDraw masked = kind2;
	masked.frame = FrameValue(0, 10, GSPsm::C_16, 0x3FFF);
	const std::vector<Case> cases = {
		{"a wide source keeps the kind", kind2, true, true, true, 2, 0},
		{"no colour target", kind2, false, true, true, 0, 0},
		{"a 16-bit source without a mask", kind2, true, true, false, 0, 0},
		{"a 16-bit source under a low-bit mask is real 16-bit", masked, true, true, false, 2, 1},
	};
	for (const Case& c : cases)
	{
		GSRendererHWHarness h;
		GSTextureCache::Target* target = MakeHwTarget(h, GSTextureCache::ColorTarget, 0, 10, GSPsm::C_32, {640, 512});
		target->wide_format = c.targetWide;
		auto source = MakeSource(c.draw.tex0, c.sourceWide);
		Detected got{};
		uint8_t real16 = 0;
		RunHwDraw(h, c.draw, [&](GSRendererHWTestAccess& r) {
			r.texture_in_use = 1;
			// Settling works on the kind that detection has just recorded, so the order of these
			// two calls matters: it either keeps that kind or puts it back to 0.
			r.DetectQuadTextureShuffle();
			r.SettleTextureShuffle(c.target ? target : nullptr, source.get());
			got = {r.texture_shuffle_kind, r.shuffle_channel_mask};
			real16 = r.shuffle_real16_source;
		});
		EXPECT_EQ(got.kind, c.kind) << c.what;
		EXPECT_EQ(real16, c.real16) << c.what;
	}
}

TEST(GSRendererHWTextureShuffle, ConversionToOnePrimitive)
{
	for (const bool triangles : {false, true})
	{
		GSRendererHWHarness h;
		// Columns over a 64 x 32 area of a buffer read in its own memory.
		HwDraw d = Shuffle(Columns(4, 0, 16, 8, 32, 8), true);
		if (triangles)
			d = AsTriangles(d);
		GSTextureCache::Target* target = MakeHwTarget(h, GSTextureCache::ColorTarget, 0, 10, GSPsm::C_32, {640, 512});
		auto source = MakeSource(d.tex0, true);
		RunHwDraw(h, d, [&](GSRendererHWTestAccess& r) {
			r.DetectQuadTextureShuffle();
			ASSERT_EQ(r.texture_shuffle_kind, 2);
			if (triangles)
				r.ConvertShuffleTrianglesUV(*target, *source);
			else
				r.ConvertShuffleSpritesUV(*target, *source);
			// Aligned to 16-pixel columns, then halved in height: one page wide, half as tall as
			// the 16-bit view.
			EXPECT_EQ(r.DrawRect(), (GSRect{0, 0, 64, 16}));
			EXPECT_EQ(r.Trace().maxTexture[0], 64.0f);
			EXPECT_EQ(r.Trace().maxTexture[1], 16.0f);
			// The height of the scissor follows the geometry: its bottom edge is halved too, from
			// 2048 to 1024, as two 16-bit rows share one 32-bit row.
			EXPECT_EQ(r.DrawContextRegisters().scissor[3], 2048 / 2);
			const GSGuestVertex* v = r.Vertices().vertices;
			const uint16_t* i = r.Indices().indices;
			if (triangles)
			{
				ASSERT_EQ(r.Vertices().tail, 4u);
				ASSERT_EQ(r.Indices().count, 6u);
				// XY and UV hold X in the low and Y in the high 16 bits, in 1/16 pixel: 64 x 16 is
				// 1024 and 16 x 16 is 256. Vertex 3 is the corner that only the second triangle
				// uses; the two share the diagonal from 1 to 2.
				EXPECT_EQ(v[3].XY, (64u * 16) | ((16u * 16) << 16));
				EXPECT_EQ(v[3].UV, (64u * 16) | ((16u * 16) << 16));
				EXPECT_EQ((std::vector<uint16_t>{i[0], i[1], i[2], i[3], i[4], i[5]}), (std::vector<uint16_t>{0, 1, 2, 1, 2, 3}));
			}
			else
			{
				ASSERT_EQ(r.Vertices().tail, 2u);
				ASSERT_EQ(r.Indices().count, 2u);
				EXPECT_EQ(v[0].XY, 0u);
				EXPECT_EQ(v[1].XY, (64u * 16) | ((16u * 16) << 16));
				EXPECT_EQ(v[1].UV, (64u * 16) | ((16u * 16) << 16));
				EXPECT_EQ(i[0], 0);
				EXPECT_EQ(i[1], 1);
			}
		});
	}
}
