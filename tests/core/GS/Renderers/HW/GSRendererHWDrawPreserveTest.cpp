// What a draw keeps of its buffers' old contents (the preservation flags of the per-draw record),
// clears written straight into GS memory instead of drawn, the 16-bit clear through a 32-bit
// format, and split clears, on whole draws through the pipeline.

#include "GSRendererHWDrawStream.h"

#include "core/GS/Memory/GSLocalMemory.h"
#include "core/GS/Renderers/HW/TextureCache/GSTextureCacheSurfaces.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <random>
#include <vector>

using namespace kvex::test;
using Addr = GIFRegAddress;

namespace
{
	constexpr uint32_t DepthBase = 0x2000; // ZBP 0x100: right after a 640 x 448 C_32 frame at 0
	// The fixed seed gives the same memory on each run, so a failing row can be repeated.
	constexpr uint32_t Seed = 0x6601;

	// Fills all of GS memory ahead of a draw, so that a pixel reading 0 afterwards must have been
	// written since.
	void ScrambleNonZero(GSLocalMemory& memory)
	{
		std::mt19937 rng(Seed);
		uint32_t* words = memory.vm32();
		for (size_t i = 0; i < GSLocalMemory::MemorySize / 4; i++)
			words[i] = rng() | 0x01010101u; // never a zero byte
	}

	// Whether every pixel of rect of the buffer reads value.
	bool BufferHolds(GSLocalMemory& memory, uint32_t bp, uint32_t psm, const GSRect& rect, uint32_t value)
	{
		// Pixels are read through the format's own accessor because C_32 and Z_32 place the same
		// pixel at different addresses. An empty rect gives true.
		const GSPsmInfo& info = GSPsmInfoFor(psm);
		for (int32_t y = rect.top; y < rect.bottom; y++)
		{
			for (int32_t x = rect.left; x < rect.right; x++)
			{
				// The buffer width is fixed at 10, in units of 64 pixels, so this only suits
				// buffers 640 pixels wide.
				if (info.readPixelXY(memory, x, y, bp, 10) != value)
					return false;
			}
		}
		return true;
	}

	// A clear written straight into memory shows up in the renderer's transfer list as a record of
	// its own kind. The base is a block address, compared with the record's destination.
	bool HasClearRecord(GSRendererHWHarness& h, uint32_t base)
	{
		for (const GSTransferRecord& r : h.renderer->Transfers())
		{
			if (r.kind == static_cast<uint32_t>(GSTransferRecord::RendererClear) && r.BITBLTBUF.DBP == base)
				return true;
		}
		return false;
	}

	bool RemembersHeight(GSRendererHWHarness& h, uint32_t base, int32_t height)
	{
		for (const GSTextureCache::TargetHeightElem& e : h.Cache().RememberedSizes())
		{
			// The low 14 bits of the key are the base block, which leaves room for 0x2000. A
			// taller remembered height also passes.
			if ((e.key_bits & 0x3FFF) == base && e.gs_height >= height)
				return true;
		}
		return false;
	}

	// A full-screen sprite clear to 0 of a 640 x 448 C_32 frame and its Z_32 buffer.
	HwDraw ScreenClear()
	{
		HwDraw d;
		d.frame = FrameValue(0, 10, GSPsm::C_32);
		// DepthBase counts blocks and ZBP counts pages of 32 blocks, so 0x2000 becomes 0x100. The
		// colour frame takes 10 x 14 = 140 pages from 0 and stays below it.
		d.zbuf = ZbufValue(DepthBase / 32, GSPsm::Z_32, false);
		// Under ALWAYS no pixel is rejected, so the sprite replaces the whole depth buffer without
		// reading it.
		d.test = TestValue(false, 0, 0, 0, false, true, GSDepthTestMethod::Always);
		// 448 rows are exactly 14 pages of 32 rows. The row that sets the bottom to 449 relies on
		// this.
		d.quads = {{{0, 0, 640, 448}, {}, 0, 0, 0, 0, 0}};
		return d;
	}

	// A clear of 1024 rows of a one-page-wide buffer.
	HwDraw TallClear(uint32_t fbp)
	{
		// With a width of one page, 1024 rows cover 1024 / 32 = 32 pages, so TallClear(32) begins
		// where TallClear(0) ends.
		HwDraw d;
		d.frame = FrameValue(fbp, 1, GSPsm::C_32);
		// Depth writes are masked, which leaves colour as the only output of the clear.
		d.zbuf = ZbufValue(0x1F0, GSPsm::Z_32, true);
		d.quads = {{{0, 0, 64, 1024}, {}, 9, 8, 7, 6}};
		return d;
	}

	// Builds a stream with a lone FRAME_1 write and no vertices, to be passed to RunHwDraw as what
	// follows a draw.
	GifStreamBuilder NextFrame(uint32_t fbp)
	{
		GifStreamBuilder s;
		s.WriteRegisters({{Addr::FRAME_1, FrameValue(fbp, 1, GSPsm::C_32)}});
		return s;
	}
} // namespace

// Each row changes one thing about the same clear. Colour and depth are checked apart, in memory
// and in the transfer list, because one can go to memory while the other is still drawn.
TEST(GSRendererHWDrawPreserve, ScreenClearsGoToMemoryWhenTheyCan)
{
	struct Row
	{
		const char* what;
		std::function<void(HwDraw&, OlvixConfig::GraphicsOptions&)> edit;
		bool colourInMemory; // the frame holds the clear, recorded
		bool depthInMemory;
		bool ended; // both outputs went to memory: the draw ended
	};
	// The mask 0x00FF0000 protects the blue byte, so the frame cannot simply be zeroed, while
	// depth still can. The draw must then go on for its colour, hence ended is false. A height of
	// 449 is 14 * 32 + 1, one row into a fifteenth page.
	const std::vector<Row> rows = {
		{"colour and depth to 0", [](HwDraw&, OlvixConfig::GraphicsOptions&) {}, true, true, true},
		{"colour partly masked: only depth", [](HwDraw& d, OlvixConfig::GraphicsOptions&) { d.frame = FrameValue(0, 10, GSPsm::C_32, 0x00FF0000u); },
			false, true, false},
		{"one row past a page multiple", [](HwDraw& d, OlvixConfig::GraphicsOptions&) { d.quads[0].rect.bottom = 449; }, false, false, false},
		{"safe features off", [](HwDraw&, OlvixConfig::GraphicsOptions& o) { o.UserHacks_Disable_Safe_Features = true; }, false, false, false},
	};
	for (const Row& row : rows)
	{
		HwDraw d = ScreenClear();
		OlvixConfig::GraphicsOptions options;
		// The edit comes before the pipeline is built because the pipeline takes the options in
		// its constructor.
		row.edit(d, options);
		HwPipeline p(options);
		ASSERT_NE(MakeHwTarget(p.h, GSTextureCache::ColorTarget, 0, 10, GSPsm::C_32, {640, 448}), nullptr);
		ASSERT_NE(MakeHwTarget(p.h, GSTextureCache::DepthTarget, DepthBase, 10, GSPsm::Z_32, {640, 448}), nullptr);
		GSLocalMemory& memory = p.h.renderer->LocalMemory();
		// Scrambling after the targets exist and just before the draw means that the zeros found
		// below come from the draw.
		ScrambleNonZero(memory);
		// Drops the device calls made while creating the targets, so that they are not mixed with
		// those of the draw.
		p.h.device.ClearCalls();
		const GSHwDrawRecord record = p.Draw(d);

		const GSRect screen{0, 0, 640, 448};
		EXPECT_EQ(BufferHolds(memory, 0, GSPsm::C_32, screen, 0), row.colourInMemory) << row.what;
		EXPECT_EQ(HasClearRecord(p.h, 0), row.colourInMemory) << row.what;
		EXPECT_EQ(BufferHolds(memory, DepthBase, GSPsm::Z_32, screen, 0), row.depthInMemory) << row.what;
		EXPECT_EQ(HasClearRecord(p.h, DepthBase), row.depthInMemory) << row.what;
		// Both flags are needed: a draw with one output left still has work to do.
		EXPECT_EQ(record.colorUnneeded && record.depthUnneeded, row.ended) << row.what;
		if (row.ended)
		{
			EXPECT_TRUE(RemembersHeight(p.h, 0, 448)) << row.what;
			EXPECT_TRUE(RemembersHeight(p.h, DepthBase, 448)) << row.what;
			EXPECT_TRUE(p.h.SubmittedDraws().empty()) << row.what;
		}
		// Preservation is decided with or without the clear paths.
		EXPECT_TRUE(record.fullCover) << row.what;
		// Holds in each row: the depth test is ALWAYS and the sprite covers the whole buffer, so
		// no old depth survives.
		EXPECT_FALSE(record.oldDepthNeeded) << row.what;
	}
}

// Checks the state a C_32 clear is turned into. A 32-bit page is 64 x 32 pixels and a 16-bit page
// 64 x 64 in the same memory, so 224 rows of C_32 become 448 rows of C_16.
TEST(GSRendererHWDrawPreserve, SixteenBitClearThroughA32BitFormatIsRepacked)
{
	// A 16-bit target holds the buffer; the clear colour repeats one 5:5:5:1 value in both halves.
	struct Row
	{
		const char* what;
		uint8_t r, g, b, a;
		bool repacked;
	};
	// The bytes r, g, b, a form a word from the low end up: 1F 7C 1F 7C is 0x7C1F7C1F, two equal
	// halves. Four bytes of 0x7C also give equal halves but must stay 32-bit. The last row gives
	// 0x701F7C1F, whose halves differ.
	const std::vector<Row> rows = {
		{"0x7C1F7C1F", 0x1F, 0x7C, 0x1F, 0x7C, true},
		{"equal low bytes", 0x7C, 0x7C, 0x7C, 0x7C, false},
		{"halves differ", 0x1F, 0x7C, 0x1F, 0x70, false},
	};
	for (const Row& row : rows)
	{
		HwPipeline p;
		ASSERT_NE(MakeHwTarget(p.h, GSTextureCache::ColorTarget, 0, 10, GSPsm::C_16, {640, 448}), nullptr);
		HwDraw d;
		d.frame = FrameValue(0, 10, GSPsm::C_32);
		d.zbuf = ZbufValue(DepthBase / 32, GSPsm::Z_32, true);
		d.quads = {{{0, 0, 640, 224}, {}, row.r, row.g, row.b, row.a, 0}};
		uint32_t psm = 0;
		GSRect rect{};
		GIFRegTEXA texa{};
		uint32_t colour = 0;
		RunHwDraw(p.h, d, [&](GSRendererHWTestAccess& r) {
			psm = static_cast<uint32_t>(r.working.FRAME.PSM);
			rect = r.DrawRect();
			texa = r.working.TEXA;
			// A sprite takes its colour from its second vertex, so vertex 1 is the one to read.
			const GSGuestVertex& v = r.Vertices().vertices[1];
			colour = v.R | (v.G << 8) | (v.B << 16) | (static_cast<uint32_t>(v.A) << 24);
		});
		if (row.repacked)
		{
			EXPECT_EQ(psm, GSPsm::C_16) << row.what;
			EXPECT_EQ(rect, (GSRect{0, 0, 640, 448})) << row.what;
			// Each 5-bit channel moves to the top of its byte: 31 << 3 is 0xF8 for red and blue.
			EXPECT_EQ(colour, 0x00F800F8u) << row.what; // 0x7C1F: red 31, green 0, blue 31, no alpha
			// These TEXA values expand the single alpha bit to 0 or 128, with no special case for
			// black texels.
			EXPECT_EQ(texa.AEM, 0u);
			EXPECT_EQ(texa.TA0, 0u);
			EXPECT_EQ(texa.TA1, 128u);
		}
		else
		{
			EXPECT_EQ(psm, GSPsm::C_32) << row.what;
			EXPECT_EQ(rect, (GSRect{0, 0, 640, 224})) << row.what;
		}
	}
}

// Runs each row with the preload option off and on. The rows edit one common draw that replaces
// every pixel, so a flag that turns true is due to the edit.
TEST(GSRendererHWDrawPreserve, PreservationFlagsOfDraws)
{
	struct Flags
	{
		bool fullCover, oldDepth, oldColour, oldAlpha, preload;
	};
	struct Row
	{
		const char* what;
		std::function<void(HwDraw&)> edit;
		Flags expected;
	};
	// The frame ends below block 0x1180, so a texture at 0x3000 cannot overlap it and adds no need
	// for old contents.
	const uint64_t outsideTexture = Tex0Value(0x3000, 1, GSPsm::C_32, 6, 6, 1, GSTextureFunction::Decal);
	// DECAL takes alpha from the texture, so the vertex colours do not settle the test. The inner
	// lambda copies afail and frame because it is called after this one has returned.
	const auto alphaTested = [&](uint32_t afail, uint64_t frame) {
		return [=](HwDraw& d) {
			d.tme = true;
			d.tex0 = outsideTexture;
			d.frame = frame;
			d.test = TestValue(true, GSAlphaTestMethod::GreaterEqual, 0x80, afail, false, false, 0);
		};
	};
	// RGB_ONLY needs both formats: a failing pixel keeps its old alpha in C_32, while C_24 has no
	// alpha to keep and counts as fully written.
	const uint64_t c32 = FrameValue(0, 10, GSPsm::C_32);
	const uint64_t c24 = FrameValue(0, 10, GSPsm::C_24);
	// The blend rows follow (A - B) * C + D. AlphaValue(0, 1, 0, 1) is (Cs - Cd) * As + Cd and
	// needs old colour; (0, 2, 1, 2) is Cs * Ad and needs only old alpha; (2, 2, 0, 2) is 0 and
	// needs neither. A texture at block 0x40 lies in page 2 of the frame, so the draw reads what
	// it overwrites. The last row leaves columns 0 to 7 undrawn.
	const std::vector<Row> rows = {
		{"replaces everything", [](HwDraw&) {}, {true, false, false, false, false}},
		{"blend reads Cd", [](HwDraw& d) { d.abe = true; d.alpha = AlphaValue(0, 1, 0, 1); }, {true, false, true, false, false}},
		{"blend reads Ad", [](HwDraw& d) { d.abe = true; d.alpha = AlphaValue(0, 2, 1, 2); }, {true, false, false, true, false}},
		{"black blend", [](HwDraw& d) { d.abe = true; d.alpha = AlphaValue(2, 2, 0, 2); }, {true, false, false, false, false}},
		{"FBMSK keeps some colour", [](HwDraw& d) { d.frame = FrameValue(0, 10, GSPsm::C_32, 0x000000FFu); }, {true, false, true, false, false}},
		{"FBMSK keeps alpha", [](HwDraw& d) { d.frame = FrameValue(0, 10, GSPsm::C_32, 0xFF000000u); }, {true, false, false, true, false}},
		{"texture inside the frame", [](HwDraw& d) { d.tme = true; d.tex0 = Tex0Value(0x40, 10, GSPsm::C_32, 6, 6, 1, GSTextureFunction::Decal); },
			{true, false, true, true, false}},
		{"24-bit texture inside the frame", [](HwDraw& d) { d.tme = true; d.tex0 = Tex0Value(0x40, 10, GSPsm::C_24, 6, 6, 1, GSTextureFunction::Decal); },
			{true, false, true, false, false}},
		{"AFAIL KEEP", alphaTested(GSAlphaFailMode::Keep, c32), {false, true, true, true, false}},
		{"AFAIL FB_ONLY", alphaTested(GSAlphaFailMode::FrameOnly, c32), {true, false, false, false, false}},
		{"AFAIL ZB_ONLY", alphaTested(GSAlphaFailMode::DepthOnly, c32), {false, true, true, true, false}},
		{"AFAIL RGB_ONLY on C_32", alphaTested(GSAlphaFailMode::RgbOnly, c32), {false, true, true, true, false}},
		{"AFAIL RGB_ONLY on C_24", alphaTested(GSAlphaFailMode::RgbOnly, c24), {true, false, false, false, false}},
		{"depth written under ALWAYS", [](HwDraw& d) {
			 // Depth is written here, but ALWAYS rejects no pixel, so nothing old remains.
			 d.zbuf = ZbufValue(DepthBase / 32, GSPsm::Z_32, false);
			 d.test = TestValue(false, 0, 0, 0, false, true, GSDepthTestMethod::Always);
		 }, {true, false, false, false, false}},
		{"depth tested", [](HwDraw& d) {
			 // GEQUAL can reject a pixel, which then keeps its old depth, colour and alpha, so all
			 // three are needed.
			 d.zbuf = ZbufValue(DepthBase / 32, GSPsm::Z_32, false);
			 d.test = TestValue(false, 0, 0, 0, false, true, GSDepthTestMethod::GreaterEqual);
		 }, {false, true, true, true, false}},
		{"not at the origin", [](HwDraw& d) { d.quads = {{{8, 0, 320, 448}, {}, 1, 2, 3, 4}, {{320, 0, 640, 448}, {}, 5, 6, 7, 8}}; },
			{false, true, true, true, false}},
	};
	for (const bool preloadOption : {false, true})
	{
		for (const Row& row : rows)
		{
			OlvixConfig::GraphicsOptions options;
			options.preload_frame_with_gs_data = preloadOption;
			HwPipeline p(options);
			HwDraw d;
			d.frame = c32;
			d.zbuf = ZbufValue(DepthBase / 32, GSPsm::Z_32, true);
			// Two sprites of different colours: no clear, every pixel drawn once.
			d.quads = {{{0, 0, 320, 448}, {0, 0, 64, 64}, 1, 2, 3, 4}, {{320, 0, 640, 448}, {0, 0, 64, 64}, 5, 6, 7, 8}};
			// The edit runs after the defaults are set, so a row states only what differs.
			row.edit(d);
			const GSHwDrawRecord r = p.Draw(d);
			const Flags& e = row.expected;
			EXPECT_EQ(r.fullCover, e.fullCover) << row.what;
			EXPECT_EQ(r.oldDepthNeeded, e.oldDepth) << row.what;
			EXPECT_EQ(r.oldColorNeeded, e.oldColour) << row.what;
			EXPECT_EQ(r.oldAlphaNeeded, e.oldAlpha) << row.what;
			// No row asks for a preload itself, so the flag has to follow the option alone.
			EXPECT_EQ(r.preload, e.preload || preloadOption) << row.what;
			EXPECT_EQ(r.clearKind, 0) << row.what;
		}
	}
}

// The three draws share one pipeline because the collected page count carries over from one draw
// to the next, so their order matters.
TEST(GSRendererHWDrawPreserve, SplitClearStartsAndAbsorbsItsDraws)
{
	// Tall clears, each followed by the next page's FRAME.
	HwPipeline p;
	const GifStreamBuilder to32 = NextFrame(32);
	const GifStreamBuilder to64 = NextFrame(64);
	std::vector<int32_t> pages;
	std::vector<GSRect> rects;
	const auto run = [&](const HwDraw& d, const GifStreamBuilder* next) {
		RunHwDraw(p.h, d, [&](GSRendererHWTestAccess& r) {
			pages.push_back(r.split_clear_pages);
			// The sprite the draw became; the draw rectangle is later cut to the target's size.
			const GSVertexTraceState& t = r.Trace();
			rects.push_back({static_cast<int32_t>(t.minPosition[0]), static_cast<int32_t>(t.minPosition[1]),
				static_cast<int32_t>(t.maxPosition[0]), static_cast<int32_t>(t.maxPosition[1])});
		}, next);
	};
	run(TallClear(0), &to32);
	run(TallClear(32), &to64);
	// Counted before the last draw, since that one ends the clear and may add a record.
	const size_t recordsBefore = p.h.renderer->Transfers().size();
	// With no following FRAME there is nothing to continue into, and the collected clear has to
	// end here.
	run(TallClear(64), nullptr);
	// The first draw starts the clear, the second is absorbed, the third ends it as one sprite
	// over all 96 pages.
	EXPECT_EQ(pages, (std::vector<int32_t>{32, 64, 0}));
	EXPECT_EQ(recordsBefore, 0u) << "the collected draws wrote nothing yet";
	// The third draw alone covers 1024 rows; 96 * 32 = 3072 shows that it took over the two before
	// it.
	EXPECT_EQ(rects[2], (GSRect{0, 0, 64, 96 * 32})) << "the last draw covers the collected pages";
}
