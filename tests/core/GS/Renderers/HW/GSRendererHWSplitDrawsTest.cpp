// Split clears and split texture shuffles: draws of one page each whose next draw, already in the
// registers, goes on one page further, collected and finished as one draw.

#include "GSRendererHWDrawStream.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

using namespace kvex::test;
using Addr = GIFRegAddress;

namespace
{
	// A clear of a buffer one page wide, rows tall, from page fbp.
	HwDraw TallClearRows(uint32_t fbp, int32_t rows)
	{
		HwDraw d;
		d.frame = FrameValue(fbp, 1, GSPsm::C_32);
		d.zbuf = ZbufValue(0x1F0, GSPsm::Z_32, true);
		d.quads = {{{0, 0, 64, rows}, {}, 9, 8, 7, 6}};
		return d;
	}

	GifStreamBuilder NextFrameValue(uint64_t frame)
	{
		GifStreamBuilder s;
		s.WriteRegisters({{Addr::FRAME_1, frame}});
		return s;
	}

	struct SplitState
	{
		bool result = false;
		int32_t pages = 0;
	};
} // namespace

TEST(GSRendererHWSplitDraws, StartOfASplitClear)
{
	struct Case
	{
		const char* what;
		HwDraw draw;
		std::optional<uint64_t> nextFrame;
		bool expected;
		int32_t pages;
	};
	GifStreamBuilder otherTest;
	const std::vector<Case> cases = {
		{"1024 rows, next draw on the next page", TallClearRows(0, 1024), FrameValue(32, 1, GSPsm::C_32), true, 32},
		{"1023 rows", TallClearRows(0, 1023), FrameValue(32, 1, GSPsm::C_32), false, 0},
		{"next draw skips a page", TallClearRows(0, 1024), FrameValue(33, 1, GSPsm::C_32), false, 0},
		{"next draw in another format", TallClearRows(0, 1024), FrameValue(32, 1, GSPsm::C_24), false, 0},
		{"no next draw", TallClearRows(0, 1024), std::nullopt, false, 0},
		{"pages across block 0x3FFF", TallClearRows(500, 1024), FrameValue(20, 1, GSPsm::C_32), true, 32},
		{"across the end, one page off", TallClearRows(500, 1024), FrameValue(21, 1, GSPsm::C_32), false, 0},
	};
	for (const Case& c : cases)
	{
		GSRendererHWHarness h;
		SplitState s;
		const GifStreamBuilder next = NextFrameValue(c.nextFrame.value_or(0));
		RunHwDraw(h, c.draw, [&](GSRendererHWTestAccess& r) {
			s.result = r.TryStartSplitClear();
			s.pages = r.split_clear_pages;
			if (s.result)
			{
				EXPECT_EQ(r.split_clear_frame, c.draw.frame) << c.what;
				EXPECT_EQ(r.split_clear_color, 0x06070809u) << c.what;
			}
		}, c.nextFrame ? &next : nullptr);
		EXPECT_EQ(s.result, c.expected) << c.what;
		EXPECT_EQ(s.pages, c.pages) << c.what;
	}
}

TEST(GSRendererHWSplitDraws, SplitClearEndsAsOneSprite)
{
	GSRendererHWHarness h;
	const GifStreamBuilder toPage32 = NextFrameValue(FrameValue(32, 1, GSPsm::C_32));
	const GifStreamBuilder toPage64 = NextFrameValue(FrameValue(64, 1, GSPsm::C_32));
	bool result = false;
	RunHwDraw(h, TallClearRows(0, 1024), [&](GSRendererHWTestAccess& r) { result = r.TryStartSplitClear(); }, &toPage32);
	ASSERT_TRUE(result);
	RunHwDraw(h, TallClearRows(32, 1024), [&](GSRendererHWTestAccess& r) { result = r.ContinueSplitClear(); }, &toPage64);
	EXPECT_TRUE(result);
	EXPECT_EQ(h.renderer->split_clear_pages, 64);

	RunHwDraw(h, TallClearRows(64, 1024), [&](GSRendererHWTestAccess& r) {
		EXPECT_FALSE(r.ContinueSplitClear()) << "nothing follows the last page";
		EXPECT_EQ(r.split_clear_pages, 96) << "the last draw's pages count too";
		r.FinishSplitClear();
		EXPECT_EQ(r.working.FRAME.FBP, 0u);
		EXPECT_EQ(r.working.FRAME.FBW, 1u);
		EXPECT_EQ(r.DrawRect(), (GSRect{0, 0, 64, 96 * 32}));
		ASSERT_EQ(r.Vertices().tail, 2u);
		ASSERT_EQ(r.Indices().count, 2u);
		const GSGuestVertex* v = r.Vertices().vertices;
		EXPECT_EQ(v[0].XY, 0u);
		EXPECT_EQ(v[1].XY, (64u * 16) | ((96u * 32 * 16) << 16));
		EXPECT_EQ(v[0].R, 9);
		EXPECT_EQ(r.split_clear_pages, 0);
		EXPECT_EQ(r.split_clear_frame, 0u);
	});
}

TEST(GSRendererHWSplitDraws, FinishingANarrowSplitClear)
{
	struct Case
	{
		const char* what;
		uint64_t frame;
		int32_t pages;
		GSRect rect;
		uint32_t fbw;
	};
	const std::vector<Case> cases = {
		{"15 pages: the width stays", FrameValue(0, 1, GSPsm::C_32), 15, {0, 0, 64, 15 * 32}, 1},
		{"16 pages: the target's width", FrameValue(0, 1, GSPsm::C_32), 16, {0, 0, 512, 64}, 8},
		{"more pages than memory holds", FrameValue(0, 8, GSPsm::C_32), 600, {0, 0, 512, 64 * 32}, 8},
	};
	for (const Case& c : cases)
	{
		GSRendererHWHarness h;
		// A buffer eight pages wide and two pages tall that the narrow clear wrote into.
		MakeHwTarget(h, GSTextureCache::ColorTarget, 0, 8, GSPsm::C_32, {512, 64});
		RunHwDraw(h, TallClearRows(0, 64), [&](GSRendererHWTestAccess& r) {
			r.split_clear_frame = c.frame;
			r.split_clear_zbuf = ZbufValue(0x1F0, GSPsm::Z_32, true);
			r.split_clear_pages = c.pages;
			r.FinishSplitClear();
			EXPECT_EQ(r.DrawRect(), c.rect) << c.what;
			EXPECT_EQ(r.working.FRAME.FBW, c.fbw) << c.what;
		});
	}
}

namespace
{
	// One page of a 16-bit texture copied into one page of a 16-bit frame, both one page wide.
	HwDraw ShufflePageAt(uint32_t fbp, uint32_t tbp)
	{
		HwDraw d;
		d.frame = FrameValue(fbp, 1, GSPsm::C_16);
		d.zbuf = ZbufValue(0x1F0, GSPsm::Z_16, true);
		d.tme = true;
		d.tex0 = Tex0Value(tbp, 1, GSPsm::C_16, 6, 6);
		d.quads = {{{0, 0, 64, 64}, {0, 0, 64, 64}}};
		return d;
	}

	// The next page's registers; uv rewinds the UV register to the column the draw started at.
	GifStreamBuilder NextShufflePage(uint32_t fbp, uint32_t tbp, bool uv = true)
	{
		GifStreamBuilder s;
		s.WriteRegisters({{Addr::FRAME_1, FrameValue(fbp, 1, GSPsm::C_16)}, {Addr::TEX0_1, Tex0Value(tbp, 1, GSPsm::C_16, 6, 6)},
			{Addr::UV, uv ? 0u : 64u * 16}});
		return s;
	}

	GIFRegTEX0 TargetTex0()
	{
		GIFRegTEX0 t{};
		t.TBP0 = 0;
		t.TBW = 1;
		t.PSM = GSPsm::C_16;
		return t;
	}
} // namespace

TEST(GSRendererHWSplitDraws, SplitShuffleCollectsPages)
{
	struct Case
	{
		const char* what;
		HwDraw draw;
		GifStreamBuilder next;
		bool expected;
	};
	const std::vector<Case> cases = {
		{"next page of both", ShufflePageAt(0, 0x800), NextShufflePage(1, 0x820), true},
		{"frame skips a page", ShufflePageAt(0, 0x800), NextShufflePage(3, 0x820), false},
		{"texture skips a page", ShufflePageAt(0, 0x800), NextShufflePage(1, 0x860), false},
		{"UV not rewound", ShufflePageAt(0, 0x800), NextShufflePage(1, 0x820, false), false},
		{"scissor cuts the draw away", ShufflePageAt(0, 0x800), NextShufflePage(1, 0x820), false},
	};
	for (const Case& c : cases)
	{
		GSRendererHWHarness h;
		bool result = !c.expected;
		const bool cut = std::string(c.what) == "scissor cuts the draw away";
		RunHwDraw(h, c.draw, [&](GSRendererHWTestAccess& r) {
			// A scissor that starts where the draw ends (as the draw's hooks may leave it).
			if (cut)
				r.DrawContextRegisters().scissor[0] = 64;
			result = r.ContinueSplitShuffle(TargetTex0(), {0, 0, 64, 256});
		}, &c.next);
		EXPECT_EQ(result, c.expected) << c.what;
		EXPECT_EQ(h.renderer->split_shuffle_pages, c.expected ? 1 : 0) << c.what;
	}

	// The collected page and the last one end as one draw over whole pages from the first.
	GSRendererHWHarness h;
	const GifStreamBuilder next = NextShufflePage(1, 0x820);
	RunHwDraw(h, ShufflePageAt(0, 0x800), [&](GSRendererHWTestAccess& r) { ASSERT_TRUE(r.ContinueSplitShuffle(TargetTex0(), {0, 0, 64, 256})); }, &next);
	RunHwDraw(h, ShufflePageAt(1, 0x820), [&](GSRendererHWTestAccess& r) {
		r.FinishSplitShuffle();
		EXPECT_EQ(r.DrawRect(), (GSRect{0, 0, 64, 128}));
		EXPECT_EQ(r.working.TEX0.TBP0, 0x800u);
		EXPECT_EQ(r.working.FRAME.FBP, 0u);
		EXPECT_EQ(r.DrawContextRegisters().scissor[3], 128);
	});
}

TEST(GSRendererHWSplitDraws, SplitShuffleOfNoRecordedWidth)
{
	// A first page drawn with FBW 0 records width 0; the finish counts one page per row.
	GSRendererHWHarness h;
	GifStreamBuilder other;
	other.WriteRegisters({{Addr::CLAMP_1, 1}}); // the next draw is something else
	RunHwDraw(h, ShufflePageAt(4, 0x800), [&](GSRendererHWTestAccess& r) {
		r.split_shuffle_pages = 3;
		r.split_shuffle_rows = 2;
		r.split_shuffle_fbp = 4;
		r.split_shuffle_tbp = 0x800;
		r.split_shuffle_width = 0;
		r.FinishSplitShuffle();
		EXPECT_EQ(r.DrawRect(), (GSRect{0, 0, 64, 128}));
		EXPECT_EQ(r.working.TEX0.TBW, 1u);
		EXPECT_EQ(r.working.TEX0.TW, 6u);
		EXPECT_EQ(r.working.TEX0.TH, 8u);
	}, &other);
}

TEST(GSRendererHWSplitDraws, NextContextFollowsTheFlush)
{
	// The queued draw used context 1; the live PRIM already selects context 2, whose FRAME is
	// another one. A context change names the live context, any other flush the queued one.
	GifStreamBuilder next;
	next.WriteRegisters({{Addr::FRAME_2, FrameValue(77, 1, GSPsm::C_32)}, {Addr::FRAME_1, FrameValue(33, 1, GSPsm::C_32)},
		{Addr::PRIM, GSPrimType::Sprite | (1ull << 9)}});
	for (const uint32_t reason : {static_cast<uint32_t>(GSFlushContextChange), static_cast<uint32_t>(GSFlushNone)})
	{
		GSRendererHWHarness h;
		uint32_t nextFbp = 0;
		bool blends = true;
		RunHwDraw(h, TallClearRows(0, 64), [&](GSRendererHWTestAccess& r) {
			const GSContextRegisters* c = r.NextContext();
			ASSERT_NE(c, nullptr);
			nextFbp = static_cast<uint32_t>(c->FRAME.FBP);
			blends = r.NextDrawBlendsOntoFrame();
		}, &next, reason);
		EXPECT_EQ(nextFbp, reason == GSFlushContextChange ? 77u : 33u);
		EXPECT_FALSE(blends) << "the next PRIM does not blend";
	}
}

TEST(GSRendererHWSplitDraws, NextDrawIsNextPage)
{
	const auto ask = [](uint32_t nextFbp, uint32_t nextTbp, uint64_t nextClamp) {
		GSRendererHWHarness h;
		GifStreamBuilder next;
		next.WriteRegisters({{Addr::FRAME_1, FrameValue(nextFbp, 1, GSPsm::C_16)}, {Addr::TEX0_1, Tex0Value(nextTbp, 1, GSPsm::C_16, 6, 6)},
			{Addr::CLAMP_1, nextClamp}});
		bool answer = false;
		RunHwDraw(h, ShufflePageAt(4, 0x800), [&](GSRendererHWTestAccess& r) { answer = r.NextDrawIsNextPage(); }, &next);
		return answer;
	};
	EXPECT_TRUE(ask(5, 0x820, 0));
	EXPECT_FALSE(ask(6, 0x820, 0)) << "frame two pages on";
	EXPECT_FALSE(ask(5, 0x840, 0)) << "texture two pages on";
	EXPECT_FALSE(ask(5, 0x820, 1)) << "another CLAMP";
}
