// The bookkeeping after a draw, over targets in the cache: valid areas, draw numbers, memory the
// draw wrote, the temporary depth texture's copy-back and release; and, through the whole
// pipeline, a flat sprite drawn into a frame and read back by the host, which also drops a
// texture made from that memory before.

#include "GSRendererHWDrawStream.h"

#include "core/GS/Renderers/Common/GSTexture.h"
#include "core/GS/Renderers/HW/TextureCache/GSTextureCacheSurfaces.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <vector>

using namespace kvex::test;
using Addr = GIFRegAddress;

namespace
{
	constexpr uint32_t FrameBlock = 0;
	// Register ZBP counts pages and the cache counts blocks, 32 to a page, so this is the base
	// that ZBP 0x100 names in the depth draws below.
	constexpr uint32_t DepthBlock = 0x100 * 32;
	constexpr GSSize Size{640, 448};

	// Runs the bookkeeping for a draw of d over a colour target (and a depth target with depth)
	// whose valid area is valid; edit may change the draw's record first.
	struct Bookkeeping
	{
		// Owned by the struct and not by Run, so the targets can still be examined after the draw.
		GSRendererHWHarness h;
		GSTextureCache::Target* rt = nullptr;
		GSTextureCache::Target* ds = nullptr;

		void Run(const HwDraw& d, const GSRect& valid, bool depth, const std::function<void(GSRendererHWTestAccess&,
			GSRendererHW::DrawTargetOutcome&)>& edit, const GifStreamBuilder* next = nullptr, uint32_t reason = GSFlushNone)
		{
			rt = MakeHwTarget(h, GSTextureCache::ColorTarget, FrameBlock, 10, GSPsm::C_32, Size);
			rt->ExtendValidArea(valid, false);
			// ExtendValidArea need not leave exactly the wanted rectangle, so the area is set
			// outright. The growth checks depend on this starting value.
			rt->valid_area = valid;
			if (depth)
				ds = MakeHwTarget(h, GSTextureCache::DepthTarget, DepthBlock, 10, GSPsm::Z_32, Size);
			RunHwDraw(h, d, [&](GSRendererHWTestAccess& r) {
				GSHwDrawRecord& record = r.draw_record;
				record.frameMask = static_cast<uint32_t>(r.working.FRAME.FBMSK);
				record.formatBits = 0xFFFFFFFFu;
				record.depthMask = r.DepthWriteMaskOfDraw();
				GSRendererHW::DrawTargetOutcome outcome;
				// The rectangle the draw is taken to have covered, whatever its vertices say; the
				// expected areas and copy rectangles below derive from 100 x 50.
				outcome.drawRect = {0, 0, 100, 50};
				// Runs after the defaults are filled in and just before the bookkeeping, so an
				// edit can override any of them. Passing nullptr makes an empty function, which is
				// skipped.
				if (edit)
					edit(r, outcome);
				r.UpdateAfterDraw(rt, ds, outcome);
			}, next, reason);
		}
	};

	HwDraw AlwaysPassDepthDraw()
	{
		HwDraw d;
		d.zbuf = ZbufValue(0x100, GSPsm::Z_32, false);
		d.test = TestValue(false, 0, 0, 0, false, true, GSDepthTestMethod::Always);
		return d;
	}
} // namespace

TEST(GSRendererHWPostDraw, ColorTargetValidArea)
{
	struct Row
	{
		const char* what;
		uint32_t fbmsk;
		uint64_t test;
		GSRect valid;
		bool shuffleOrClear;
		bool displayGrow;
		GSRect expected;
	};
	const GSRect small{0, 0, 40, 20};
	// The union of the small area and the draw's 100 x 50 rectangle, which is also what an empty
	// area grows to.
	const GSRect grown{0, 0, 100, 50};
	const GSRect empty{};
	const std::vector<Row> rows = {
		{"stored bits written", 0, 0, small, false, false, grown},
		{"nothing stored written", 0xFFFFFFFFu, 0, small, false, false, small},
		{"nothing stored written, empty area", 0xFFFFFFFFu, 0, empty, false, false, grown},
		{"alpha test never, AFAIL keep", 0, TestValue(true, GSAlphaTestMethod::Never, 0, GSAlphaFailMode::Keep), small, false, false,
			small},
		{"alpha test never, AFAIL frame", 0, TestValue(true, GSAlphaTestMethod::Never, 0, GSAlphaFailMode::FrameOnly), small, false,
			false, grown},
		{"a clear past the display", 0, 0, small, true, false, small},
		{"a clear within the display", 0, 0, small, true, true, grown},
	};
	for (const Row& row : rows)
	{
		SCOPED_TRACE(row.what);
		Bookkeeping b;
		HwDraw d;
		d.frame = FrameValue(0, 10, GSPsm::C_32, row.fbmsk);
		d.test = row.test;
		b.Run(d, row.valid, false, [&](GSRendererHWTestAccess&, GSRendererHW::DrawTargetOutcome& o) {
			o.shuffleOrClear = row.shuffleOrClear;
			o.displayGrow = row.displayGrow;
		});
		EXPECT_EQ(b.rt->valid_area, row.expected);
		// Holds in every row: the target is stamped with the draw's number even where its valid
		// area stays as it was.
		EXPECT_EQ(b.rt->last_draw_number, static_cast<uint64_t>(GSState::s_drawCounter.load()));
	}
}

TEST(GSRendererHWPostDraw, FrameWriteDropsTheDepthTargetAtItsBaseAndTheTemporaryTextureItCovers)
{
	Bookkeeping b;
	// Colour and depth share a base address here, so writing the frame overwrites the memory this
	// depth target stands for.
	GSTextureCache::Target* twin = MakeHwTarget(b.h, GSTextureCache::DepthTarget, FrameBlock, 10, GSPsm::Z_32, Size);
	ASSERT_NE(twin, nullptr);
	GSTextureCache& cache = b.h.renderer->TextureCache();
	cache.SetTemporaryTexture(b.h.device.FetchDepthStencil(64, 64, false, true));
	// Four blocks past the frame's base, so the temporary texture is found by lying within the
	// written range and not by an equal address.
	cache.SetTemporaryTextureInfo(static_cast<int32_t>(FrameBlock + 4), 0, 0);
	b.Run(HwDraw{}, {0, 0, 640, 448}, false, nullptr);
	const std::vector<GSTextureCache::Target*> depth = b.h.Cache().Targets(GSTextureCache::DepthTarget);
	// The target may already be deleted, so its pointer is compared with the list and not
	// followed.
	EXPECT_EQ(std::find(depth.begin(), depth.end(), twin), depth.end()) << "every channel of the frame was written";
	EXPECT_EQ(cache.TemporaryTexture(), nullptr);
}

TEST(GSRendererHWPostDraw, DepthWriteGrowsDepthAndKeepsThePendingRectangle)
{
	Bookkeeping b;
	GSTextureCache& cache = b.h.renderer->TextureCache();
	cache.SetTemporaryTexture(b.h.device.FetchDepthStencil(64, 64, false, true));
	cache.SetTemporaryTextureInfo(static_cast<int32_t>(DepthBlock), 0, 0);
	b.Run(AlwaysPassDepthDraw(), {0, 0, 640, 448}, true, nullptr);
	// The temporary texture has the same base as the depth written, yet it survives, and its
	// rectangle becomes that of the draw.
	EXPECT_EQ(cache.TemporaryTextureInfo().rect, (GSRect{0, 0, 100, 50}));
	EXPECT_EQ(b.ds->last_draw_number, static_cast<uint64_t>(GSState::s_drawCounter.load()));
}

TEST(GSRendererHWPostDraw, TemporaryDepthCopyBackWaitsForOtherBuffers)
{
	const auto run = [](bool otherBuffers, bool alreadyWritten) {
		Bookkeeping b;
		GSTextureCache& cache = b.h.renderer->TextureCache();
		GifStreamBuilder next;
		// The bookkeeping looks ahead at the registers of the following draw. Page 0x100 is the
		// depth buffer in use, so the copy can wait; 0x140 is another one, so the copy is due now.
		next.WriteRegisters({{Addr::ZBUF_1, ZbufValue(otherBuffers ? 0x140 : 0x100, GSPsm::Z_32, false)}});
		b.Run(AlwaysPassDepthDraw(), {0, 0, 640, 448}, true, [&](GSRendererHWTestAccess& r, GSRendererHW::DrawTargetOutcome& o) {
			cache.SetTemporaryTexture(b.h.device.FetchDepthStencil(640, 448, false, true));
			r.temp_depth_active = 1;
			r.temp_depth_written = alreadyWritten ? 1 : 0;
			o.frameOffset = {0, 0};
			// Depth lies 32 rows lower than in the temporary texture, so a source and destination
			// that were mixed up would show in the recorded coordinates.
			o.depthOffset = {0, 32};
			// Comes last in the setup, so the calls counted below are those of the bookkeeping
			// itself.
			b.h.device.ClearCalls();
		}, &next, GSFlushContextChange);
		struct Out
		{
			std::vector<std::string> copies;
			bool written;
		};
		return Out{b.h.device.CallTexts("ConvertStretch"), b.h.renderer->temp_depth_written != 0};
	};
	const auto same = run(false, false);
	EXPECT_TRUE(same.copies.empty());
	EXPECT_TRUE(same.written) << "the copy-back waits and remembers the write";

	// The rectangle grows to 101 x 51, clipped at 0. The source is 101 / 640 = 0.1578125 by 51 /
	// 448 = 0.1138, and the destination is shifted by 32 rows, from 32 to 83.
	const auto other = run(true, false);
	ASSERT_EQ(other.copies.size(), 1u);
	// The draw's rectangle, one pixel larger, from the frame's place in the temporary texture.
	EXPECT_NE(other.copies[0].find("(0,0,0.1578125,0.11383928), #2, (0,32,101,83)"), std::string::npos) << other.copies[0];
	EXPECT_FALSE(other.written);

	// A write was already pending, so this draw's rectangle is not enough and the whole area is
	// copied. The 32-row shift puts the source at -32 / 448 = -0.0714 to 416 / 448 = 0.9286.
	const auto whole = run(true, true);
	ASSERT_EQ(whole.copies.size(), 1u);
	// The depth target's whole valid area.
	EXPECT_NE(whole.copies[0].find("(0,-0.071428575,1,0.9285714), #2, (0,0,640,448)"), std::string::npos) << whole.copies[0];
}

TEST(GSRendererHWPostDraw, DrawThenReadGivesTheSpriteAndDropsTheOldTexture)
{
	HwPipeline p;
	// A texture made from the frame's memory before the draw.
	HwDraw read = DefaultHwDraw();
	// Drawn to page 0x80, away from the texture at block 0, so this draw makes a source from that
	// memory without writing to it.
	read.frame = FrameValue(0x80, 1, GSPsm::C_32);
	read.tme = true;
	read.tex0 = Tex0Value(0, 10, GSPsm::C_32, 6, 5, 1, GSTextureFunction::Decal);
	read.quads = {{{0, 0, 64, 32}, {0, 0, 64, 32}}};
	p.Draw(read);
	const size_t sources = p.h.Cache().SourceCount();
	ASSERT_GE(sources, 1u);

	HwDraw fill = DefaultHwDraw();
	fill.frame = FrameValue(0, 10, GSPsm::C_32);
	// Alpha above 1.0 (0x80): the target keeps its alpha in the plain form.
	fill.quads = {{{0, 0, 64, 32}, {}, 0x11, 0x22, 0x33, 0xC4}};
	p.Draw(fill);
	EXPECT_LT(p.h.Cache().SourceCount(), sources) << "the texture over the written memory is dropped";

	// The read must fetch the pixels from the target back into GS memory. Red is the lowest byte,
	// so 0x11, 0x22, 0x33 and alpha 0xC4 read as 0xC4332211.
	const std::vector<uint32_t> pixels = ReadToHost(p.h, {0, 10, GSPsm::C_32}, {0, 0, 64, 32});
	ASSERT_EQ(pixels.size(), 64u * 32u);
	for (const uint32_t v : pixels)
		ASSERT_EQ(v, 0xC4332211u);
}

TEST(GSRendererHWPostDraw, DrawIntoThePaletteTargetSetsTheClutReloadFlag)
{
	GSStateOptions state;
	state.UserHacks_GPUTargetCLUTMode = 1;
	GSRendererHWHarness h({}, RecordingDevice::NullFeatures(), state);
	h.renderer->RunPipeline(true);
	// The renderer connects its CLUT to its targets itself.
	GSClut& clut = h.renderer->LocalMemory().Clut();
	constexpr uint32_t PaletteBlock = 0x3000;
	GSTextureCache::Target* palette = MakeHwTarget(h, GSTextureCache::ColorTarget, PaletteBlock, 1, GSPsm::C_32, {64, 32});
	ASSERT_NE(palette, nullptr);

	// A P_8 draw loading its CLUT from the target.
	HwDraw read = DefaultHwDraw();
	read.tme = true;
	GIFRegTEX0 tex0{};
	tex0.U64 = Tex0Value(0x2000, 2, GSPsm::P_8, 7, 6, 1, GSTextureFunction::Decal);
	// The CLUT fields are set on the register itself; CLD = 1 makes this draw load the palette,
	// here from the block where the target lies.
	tex0.CBP = PaletteBlock;
	tex0.CPSM = GSPsm::C_32;
	tex0.CLD = 1;
	read.tex0 = tex0.U64;
	read.quads = {{{0, 0, 64, 32}, {0, 0, 64, 32}}};
	h.Send(BuildHwDraw(read));
	h.Flush();
	ASSERT_EQ(clut.PaletteSourceTexture(), palette->host_texture) << "the palette came from the target";
	ASSERT_NE(clut.CurrentPaletteTexture(), nullptr) << "converted into a palette texture of the device";
	// The flag has to be clear before the write, or the check at the end would prove nothing.
	ASSERT_FALSE(clut.PaletteReloadPending());

	// A draw into that target.
	HwDraw write = DefaultHwDraw();
	// FBP counts pages, so block 0x3000 becomes page 0x180, the base of the palette target.
	write.frame = FrameValue(PaletteBlock / 32, 1, GSPsm::C_32);
	write.quads = {{{0, 0, 8, 8}, {}, 1, 2, 3, 0xC0}, {{8, 0, 16, 8}, {}, 3, 2, 1, 0xC0}};
	h.Send(BuildHwDraw(write));
	h.Flush();
	EXPECT_TRUE(clut.PaletteReloadPending());
	// The draw number ties the palette to the latest write into its target.
	EXPECT_EQ(clut.PaletteSourceDraw(), palette->last_draw_number);
}
