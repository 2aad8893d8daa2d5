// The targets of a draw made ready for it through the pipeline: their common size, the areas the
// draw makes valid, refreshes from GS memory, device clears, widths and formats, the channels
// written, sprite collapse and nudges, and the pre-draw dumps.

#include "GSMemoryPatterns.h"
#include "GSRendererHWDrawStream.h"
#include "GSTextureCacheFixture.h"
#include "TempDir.h"

#include "core/GS/Memory/GSLocalMemory.h"
#include "core/GS/Memory/GSPsmRelations.h"
#include "core/GS/Renderers/Common/GSTexture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

using namespace kvex::test;
using Target = GSTextureCache::Target;

namespace
{
	int32_t VertexX(const GSGuestVertex& v)
	{
		return static_cast<int32_t>(v.XY & 0xFFFF);
	}

	uint32_t VertexU(const GSGuestVertex& v)
	{
		return v.UV & 0x3FFF;
	}

	// A draw that writes depth (and tests it GEQUAL) into a Z buffer at page 0x100.
	HwDraw DepthDraw()
	{
		HwDraw d;
		d.zbuf = ZbufValue(0x100, GSPsm::Z_32, false);
		d.test = TestValue(false, 0, 0, 0, false, true, GSDepthTestMethod::GreaterEqual);
		return d;
	}
} // namespace

TEST(GSRendererHWDrawPrepare, TheCommonSizeStaysWithinWhatTheDeviceCanMake)
{
	// A depth target 3000 rows high asks the colour target to grow as far.
	struct Row
	{
		const char* what;
		bool rearranging;
		uint32_t maxTexture;
		int32_t height;
	};
	const Row rows[] = {
		{"without page rearranging", false, 8192, 2048},
		{"with page rearranging", true, 8192, 3000},
		{"with page rearranging on a small device", true, 2560, 2560},
	};
	for (const Row& row : rows)
	{
		OlvixConfig::GraphicsOptions options;
		options.UserHacks_TargetPageRearranging = row.rearranging;
		HwPipeline p(options);
		MakeHwTarget(p.h, GSTextureCache::DepthTarget, 0x100 * 32, 10, GSPsm::Z_32, {640, 3000});
		p.h.device.SetMaxTextureSize(row.maxTexture);
		const GSHwDrawRecord r = p.Draw(DepthDraw());
		EXPECT_EQ(r.commonSize, (GSSize{640, row.height})) << row.what;
		ASSERT_NE(r.rt, nullptr) << row.what;
		EXPECT_LE(r.rt->host_texture->Height(), static_cast<int32_t>(row.maxTexture)) << row.what;
	}
}

TEST(GSRendererHWDrawPrepare, ACommonSizeTheColourTargetCannotReachIsNotClaimed)
{
	// The depth target asks for 128 rows; the colour target's larger texture cannot be had.
	HwPipeline p;
	Target* rt = MakeHwTarget(p.h, GSTextureCache::ColorTarget, 0, 10, GSPsm::C_32, {640, 32});
	MakeHwTarget(p.h, GSTextureCache::DepthTarget, 0x100 * 32, 10, GSPsm::Z_32, {640, 128});
	GSTexture* texture = rt->host_texture;
	p.h.device.FailMakeSurface(1, 2); // the fetch and its retry on an empty pool
	const GSHwDrawRecord r = p.Draw(DepthDraw());
	ASSERT_EQ(r.rt, rt);
	EXPECT_EQ(rt->host_texture, texture) << "the target keeps its texture";
	EXPECT_EQ(r.commonSize, (GSSize{640, 32}));
}

TEST(GSRendererHWDrawPrepare, DestinationAlphaWithDatmOnlyResizes)
{
	for (const bool datm : {true, false})
	{
		HwPipeline p;
		Target* t = MakeHwTarget(p.h, GSTextureCache::ColorTarget, 0, 10, GSPsm::C_32, {640, 64});
		t->valid_area = {0, 0, 640, 16};
		t->drawn_area = {0, 0, 640, 16};
		HwDraw d;
		d.test = TestValue(false, 0, 0, 0, true, false, 0, datm);
		d.quads = {{{0, 0, 320, 32}}};
		// Once drawn, the rows become valid either way: look while the targets are made ready.
		GSRect valid{}, drawn{};
		p.OnPrepared([&](GSRendererHW&) {
			valid = t->valid_area;
			drawn = t->drawn_area;
		});
		const GSHwDrawRecord r = p.Draw(d);
		ASSERT_EQ(r.rt, t) << datm;
		if (datm)
		{
			EXPECT_EQ(valid, (GSRect{0, 0, 640, 16})) << "the areas stay";
			EXPECT_EQ(drawn, (GSRect{0, 0, 640, 16}));
		}
		else
		{
			EXPECT_EQ(valid.bottom, 32) << "the draw's rows become valid";
			EXPECT_EQ(drawn.bottom, 32);
		}
	}
}

TEST(GSRendererHWDrawPrepare, ClearsGrowTheValidAreaByTheDisplayRule)
{
	// A constant clear of alpha 0 is not limited to a source: its rows count as valid and drawn
	// while they lie within twice the display's height.
	struct Row
	{
		int32_t bottom;
		int32_t validBottom;
	};
	for (const Row& row : {Row{32, 32}, Row{1000, 16}})
	{
		HwPipeline p;
		Target* t = MakeHwTarget(p.h, GSTextureCache::ColorTarget, 0, 10, GSPsm::C_32, {640, 1024});
		t->valid_area = {0, 0, 640, 16};
		t->drawn_area = {0, 0, 640, 16};
		HwDraw d;
		d.quads = {{{0, 0, 320, row.bottom}}};
		d.quads[0].a = 0;
		const GSHwDrawRecord r = p.Draw(d);
		ASSERT_EQ(r.rt, t) << row.bottom;
		EXPECT_NE(r.clearKind, 0) << row.bottom;
		EXPECT_TRUE(r.shuffleOrClear) << row.bottom;
		EXPECT_EQ(t->valid_area.bottom, row.validBottom) << row.bottom;
		EXPECT_EQ(t->drawn_area.bottom, row.validBottom) << row.bottom;
	}
}

TEST(GSRendererHWDrawPrepare, ATargetThatGrowsOverAnotherTakesItsContents)
{
	// rt holds the first page row; another target of its width, drawn later but further back in
	// the list, holds the second. A draw over both rows grows rt, which takes the other target's
	// pixels into its new rows: by the merge check under "UserHacks_TextureInsideRt" (the other
	// target goes at once), else by the overlap copy (the draw's aftermath drops it).
	for (const bool insideRt : {false, true})
	{
		OlvixConfig::GraphicsOptions options;
		options.UserHacks_TextureInsideRt = insideRt;
		HwPipeline p(options);
		Target* below = PatternTarget(p.h, {10 * 32, 10, GSPsm::C_32}, {640, 32}, 4);
		Target* rt = PatternTarget(p.h, {0, 10, GSPsm::C_32}, {640, 32}, 3);
		below->last_draw_number = rt->last_draw_number + 1;
		HwDraw d = TexturedHwDraw();
		d.tex0 = Tex0Value(0x3000, 1, GSPsm::C_32, 6, 6, 1, GSTextureFunction::Decal);
		d.quads = {{{0, 0, 64, 64}, {0, 0, 64, 64}}};
		const std::string belowTexture = TextureName(below->host_texture);
		bool belowListed = !insideRt;
		int32_t wrong = -1;
		p.OnPrepared([&](GSRendererHW&) {
			const std::vector<Target*> targets = p.h.Cache().Targets(GSTextureCache::ColorTarget);
			belowListed = std::find(targets.begin(), targets.end(), below) != targets.end();
			// Beside the draw, whose own pixels come later.
			wrong = 0;
			for (int32_t y = 0; y < 64; y += 5)
				for (int32_t x = 64; x < 640; x += 9)
					wrong += TexelWordAt(rt->host_texture, x, y) != (y < 32 ? PatternValue(3, x, y) : PatternValue(4, x, y - 32)) ? 1 : 0;
		});
		p.h.device.ClearCalls();
		const GSHwDrawRecord r = p.Draw(d);
		ASSERT_EQ(r.rt, rt) << insideRt;
		EXPECT_EQ(rt->gs_size.height, 64) << insideRt;
		EXPECT_EQ(wrong, 0) << insideRt;
		EXPECT_EQ(belowListed, !insideRt) << insideRt;
		if (insideRt)
		{
			EXPECT_EQ(r.overlappedColor, nullptr) << "nothing left to copy";
			continue;
		}
		EXPECT_EQ(r.overlappedColor, below);
		EXPECT_TRUE(r.oldColorNeeded);
		const std::vector<std::string> copies = p.h.device.CallTexts("CopyRegion");
		ASSERT_FALSE(copies.empty());
		EXPECT_TRUE(std::any_of(copies.begin(), copies.end(), [&](const std::string& c) { return c.find(belowTexture) != std::string::npos; }))
			<< "no copy from " << belowTexture;
	}
}

TEST(GSRendererHWDrawPrepare, OnlyATargetDirtyUnderTheDrawIsRefreshed)
{
	struct Row
	{
		const char* what;
		GSRect dirty;
		bool refreshed;
	};
	const Row rows[] = {
		{"dirty beside the draw", {256, 0, 320, 32}, false},
		{"dirty under the draw", {0, 0, 64, 32}, true},
	};
	for (const Row& row : rows)
	{
		HwPipeline p;
		const GSBufferRef buffer{0, 10, GSPsm::C_32};
		FillBufferPattern(p.h.renderer->LocalMemory(), buffer, {0, 0, 640, 64}, 23);
		Target* t = MakeHwTarget(p.h, GSTextureCache::ColorTarget, 0, 10, GSPsm::C_32, {640, 64});
		t->AddDirtyArea(row.dirty, GSPsm::C_32, 10, 0xF, false);
		t->idle_vsyncs = 7;
		HwDraw d;
		d.frame = FrameValue(0, 10, GSPsm::C_32, 0x00FFFFFFu); // alpha only: no clear
		d.quads = {{{0, 0, 128, 32}}};
		p.h.device.ClearCalls();
		p.Draw(d);
		EXPECT_EQ(t->idle_vsyncs, 0) << row.what;
		EXPECT_EQ(t->dirty_areas.Empty(), row.refreshed) << row.what;
		EXPECT_EQ(p.h.device.CountCalls("StretchRectBatch") != 0, row.refreshed) << row.what;
		if (row.refreshed)
		{
			// The draw itself then writes the alpha channel there; the colour it masks off must
			// be what the refresh brought in.
			const uint32_t colourBits = 0x00FFFFFFu;
			int32_t wrong = 0;
			for (int32_t y = 0; y < 32; y++)
				for (int32_t x = 0; x < 64; x++)
					wrong += ((TexelWordAt(t->host_texture, x, y) ^ PatternValue(23, x, y)) & colourBits) != 0 ? 1 : 0;
			EXPECT_EQ(wrong, 0) << "the texture holds GS memory under the dirty area";
		}
	}
}

TEST(GSRendererHWDrawPrepare, AWholeTargetClearBecomesADeviceClear)
{
	HwPipeline p;
	HwDraw d;
	d.quads = {{{0, 0, 640, 64}, {}, 0x11, 0x22, 0x33, 0x44}};
	const GSHwDrawRecord r = p.Draw(d);
	ASSERT_NE(r.rt, nullptr);
	EXPECT_NE(r.clearKind, 0);
	EXPECT_TRUE(r.deviceCleared) << "no configuration follows";
	EXPECT_EQ(r.rt->host_texture->State(), GSTextureState::ClearPending);
	EXPECT_EQ(r.rt->host_texture->ClearColor() & 0x00FFFFFFu, 0x332211u);
}

TEST(GSRendererHWDrawPrepare, TwoOneColourSpritesOverTheDisplayBecomeOne)
{
	struct Row
	{
		const char* what;
		GSRect display;
		uint8_t secondRed;
		uint32_t indices;
	};
	const Row rows[] = {
		{"one colour over the display", {0, 0, 640, 448}, 0x10, 2},
		{"two colours", {0, 0, 640, 448}, 0x90, 4},
		{"a smaller display", {0, 0, 512, 448}, 0x10, 4},
	};
	for (const Row& row : rows)
	{
		HwPipeline p;
		p.h.renderer->BeforeDraw([&](GSRendererHWTestAccess& a) { a.Display().circuits[0].framebufferRect = row.display; });
		HwDraw d;
		d.frame = FrameValue(0, 10, GSPsm::C_32, 0xFF000000u); // colour only: no clear
		d.quads = {{{0, 0, 320, 448}}, {{320, 0, 640, 448}}};
		d.quads[1].r = row.secondRed;
		// Submission expands the sprites into triangles: count them as the targets are made ready.
		uint32_t count = 0;
		int32_t endX = 0;
		GSRendererHWTestAccess& renderer = *p.h.renderer;
		p.OnPrepared([&](GSRendererHW&) {
			count = renderer.Indices().count;
			endX = VertexX(renderer.Vertices().vertices[1]);
		});
		p.Draw(d);
		EXPECT_EQ(count, row.indices) << row.what;
		if (row.indices == 2)
		{
			EXPECT_EQ(endX, 640 * 16) << row.what;
		}
	}
}

TEST(GSRendererHWDrawPrepare, ADifferentWidthIsReLaidWithPageRearrangingAndSetWithout)
{
	// A target of two page rows ten pages wide, drawn eight pages wide: re-laid, its twenty pages
	// fill two rows and half of a third, whose other half memory holds.
	for (const bool rearranging : {true, false})
	{
		OlvixConfig::GraphicsOptions options;
		options.UserHacks_TargetPageRearranging = rearranging;
		HwPipeline p(options);
		Target* t = PatternTarget(p.h, {0, 10, GSPsm::C_32}, {640, 64}, 12);
		const GSBufferRef relaid{0, 8, GSPsm::C_32};
		FillBufferPattern(p.h.renderer->LocalMemory(), relaid, {256, 64, 512, 96}, 13);
		HwDraw d = TexturedHwDraw(); // a clear keeps its target's width without page rearranging
		d.frame = FrameValue(0, 8, GSPsm::C_32);
		p.h.device.ClearCalls();
		const GSHwDrawRecord r = p.Draw(d);
		ASSERT_EQ(r.rt, t) << rearranging;
		EXPECT_EQ(r.clearKind, 0);
		EXPECT_EQ(t->Tbw(), 8u) << rearranging;
		EXPECT_EQ(p.h.device.CountCalls("StretchRectBatch") != 0, rearranging) << "the pages move only when re-laid";
		if (!rearranging)
			continue;
		// Every pixel reads back to its GS address (the draw itself is not rendered here).
		std::vector<uint32_t> expected;
		for (int32_t y = 0; y < 96; y++)
		{
			for (int32_t x = 0; x < 512; x++)
			{
				const int32_t page = (y / 32) * 8 + x / 64;
				expected.push_back(page < 20 ? PatternValue(12, (page % 10) * 64 + x % 64, (page / 10) * 32 + y % 32) : PatternValue(13, x, y));
			}
		}
		EXPECT_EQ(ReadToHost(p.h, relaid, {0, 0, 512, 96}), expected);
	}
}

TEST(GSRendererHWDrawPrepare, TheChannelsADrawWritesBecomeValid)
{
	struct Row
	{
		const char* what;
		uint32_t fbmsk;
		bool color, alpha;
	};
	const Row rows[] = {
		{"everything", 0, true, true},
		{"colour only", 0xFF000000u, true, false},
		{"alpha only", 0x00FFFFFFu, false, true},
	};
	for (const Row& row : rows)
	{
		HwPipeline p;
		Target* rt = MakeHwTarget(p.h, GSTextureCache::ColorTarget, 0, 10, GSPsm::C_32, {640, 64});
		rt->color_channels_ok = rt->alpha_lo_nibble_ok = rt->alpha_hi_nibble_ok = 0;
		HwDraw d = DepthDraw();
		d.frame = FrameValue(0, 10, GSPsm::C_32, row.fbmsk);
		const GSHwDrawRecord r = p.Draw(d);
		ASSERT_EQ(r.rt, rt) << row.what;
		EXPECT_EQ(rt->color_channels_ok != 0, row.color) << row.what;
		EXPECT_EQ(rt->alpha_hi_nibble_ok != 0, row.alpha) << row.what;
		ASSERT_NE(r.ds, nullptr) << row.what;
		EXPECT_NE(r.ds->color_channels_ok, 0) << "depth written: " << row.what;
	}
}

TEST(GSRendererHWDrawPrepare, UpscaledSpritesAreAlignedAndRoundedAsAsked)
{
	// A sprite ending half a pixel short of a pixel edge, magnified twice with linear filtering.
	struct Row
	{
		const char* what;
		bool align;
		int8_t round;
		int32_t endX; // 1/16 pixels
		bool uMoves; // the far U changes
	};
	const Row rows[] = {
		{"nothing asked", false, 0, 64 * 16 + 8, false},
		{"aligned", true, 0, 65 * 16, true},
		{"rounding 1 with bilinear sampling", false, 1, 64 * 16 + 8, false},
		{"rounding 2 with bilinear sampling", false, 2, 64 * 16 + 8, true},
		{"the game's database settings: aligned, rounding 1", true, 1, 65 * 16, true},
	};
	for (const Row& row : rows)
	{
		OlvixConfig::GraphicsOptions options;
		options.upscale_multiplier = 2.0f;
		options.UserHacks_align_sprite_X = row.align;
		options.UserHacks_round_sprite_offset = row.round;
		HwPipeline p(options);
		HwDraw d = TexturedHwDraw();
		GIFRegTEX1 tex1{};
		tex1.MMAG = GSMagFilter::Linear;
		tex1.MMIN = GSMinFilter::Linear;
		d.tex1 = tex1.U64;
		d.vertices = {{0, 0, 0, 0x10, 0x20, 0x30, 0x40, 0, 0}, {64 * 16 + 8, 64 * 16, 0, 0x10, 0x20, 0x30, 0x40, 32 * 16, 32 * 16}};
		int32_t endX = 0;
		uint32_t endU = 0;
		p.Draw(d, [&](GSRendererHWTestAccess& a) {
			endX = VertexX(a.Vertices().vertices[1]);
			endU = VertexU(a.Vertices().vertices[1]);
		});
		EXPECT_EQ(endX, row.endX) << row.what;
		EXPECT_EQ(endU != 32 * 16, row.uMoves) << row.what << ": U " << endU;
	}
}

TEST(GSRendererHWDrawPrepare, ATallSpriteIsStretchedInMemory)
{
	// A 64 x 512 texture two pages (64 rows) before a one-page-wide frame, stretched three times
	// down the frame. Past row 1024 the draw is done in the texture and written to GS memory, and
	// nothing reaches the device; to row 1024 it is drawn as usual.
	struct Row
	{
		int32_t bottom;
		bool handled;
	};
	for (const Row& row : {Row{1536, true}, Row{1024, false}})
	{
		HwPipeline p;
		GSLocalMemory& memory = p.h.renderer->LocalMemory();
		p.h.Send(Upload({0, 1, GSPsm::C_32}, {0, 0, 64, 512}, 7));
		const std::vector<uint8_t> before = SnapshotMemory(memory);
		HwDraw d;
		d.frame = FrameValue(2, 1, GSPsm::C_32);
		d.tme = true;
		d.tex0 = Tex0Value(0, 1, GSPsm::C_32, 6, 9, 1, GSTextureFunction::Decal);
		d.quads = {{{0, 0, 64, row.bottom}, {0, 0, 64, 512}}};
		// The draw's aftermath may drop the source: look while the targets are ready.
		int32_t fromTarget = -1;
		p.OnPrepared([&](GSRendererHW& renderer) {
			const GSTextureCache::Source* source = renderer.draw_record.source;
			fromTarget = source ? source->made_from_target : -1;
		});
		p.h.device.ClearHwDraws();
		const GSHwDrawRecord r = p.Draw(d);
		ASSERT_NE(r.rt, nullptr) << row.bottom;
		EXPECT_EQ(fromTarget, 0) << row.bottom << ": read from memory";
		EXPECT_EQ(p.h.SubmittedDraws().empty(), row.handled) << row.bottom;
		if (!row.handled)
		{
			EXPECT_TRUE(MemoryEquals(before, memory)) << row.bottom;
			continue;
		}
		std::vector<uint32_t> stretched;
		for (int32_t y = 0; y < row.bottom; y++)
			for (int32_t x = 0; x < 64; x++)
				stretched.push_back(PatternValue(7, x, y / 3));
		EXPECT_TRUE(BufferRectEquals(memory, {2 * 32, 1, GSPsm::C_32}, {0, 0, 64, row.bottom}, stretched));
	}
}

TEST(GSRendererHWDrawPrepare, ATextureNarrowerThanItsTex0IsClampedToItself)
{
	// A 64 x 64 target read as a repeating 128 x 64 texture, whose texels past the target's right
	// edge are not there, from before the texture's left edge. A read that stays within one
	// repeat clamps to the target; one across a repeat keeps repeating at the texture's width
	// through a region.
	struct Row
	{
		const char* what;
		int32_t u0, u1; // the edges of the read
		uint32_t wms;
		uint32_t minu;
	};
	const Row rows[] = {
		{"read within one repeat", -96, -32, GSWrapMode::Clamp, 0},
		{"read across a repeat", -32, 96, GSWrapMode::RegionRepeat, 127},
	};
	for (const Row& row : rows)
	{
		HwPipeline p;
		const Target* st = MakeHwTarget(p.h, GSTextureCache::ColorTarget, 0x3000, 1, GSPsm::C_32, {64, 64});
		HwDraw d = TexturedHwDraw();
		d.tex0 = Tex0Value(0x3000, 1, GSPsm::C_32, 7, 6, 1, GSTextureFunction::Decal);
		d.fst = false;
		d.quads = {{{0, 0, 128, 64}, {row.u0, 0, row.u1, 64}}};
		const Target* sampled = nullptr;
		p.OnPrepared([&](GSRendererHW& renderer) {
			const GSTextureCache::Source* source = renderer.draw_record.source;
			sampled = source ? source->source_target : nullptr;
		});
		const GSHwDrawRecord r = p.Draw(d);
		EXPECT_EQ(sampled, st) << row.what;
		EXPECT_EQ(r.levelClamp.WMS, row.wms) << row.what;
		EXPECT_EQ(r.levelClamp.MINU, row.minu) << row.what;
		EXPECT_EQ(r.levelClamp.WMT, GSWrapMode::Repeat) << row.what << ": 64 rows of a 64-row texture";
	}
}

TEST(GSRendererHWDrawPrepare, HardwareMipLevelsAreUploadedLevelByLevel)
{
	// Levels 0 to 2 read (the trace's level of detail 0 to 1.2, floored): the levels after the
	// first are uploaded into the source's texture, then the trace's texture range is as before.
	OlvixConfig::GraphicsOptions options;
	options.hw_mipmap = true;
	options.texture_preloading = 0; // no hash cache: the source owns its levels
	HwPipeline p(options);
	HwDraw d = TexturedHwDraw();
	d.tex0 = Tex0Value(0x3000, 1, GSPsm::C_32, 6, 6, 1, GSTextureFunction::Decal); // away from the Z buffer
	d.fst = false;
	GIFRegTEX1 tex1{};
	tex1.MXL = 5;
	tex1.MMIN = GSMinFilter::NearestMipmapLinear;
	d.tex1 = tex1.U64;
	float traceMax[2] = {};
	p.h.renderer->BeforeDraw([&](GSRendererHWTestAccess& a) {
		a.Trace().lodRange[0] = 0.0f;
		a.Trace().lodRange[1] = 1.2f;
		traceMax[0] = a.Trace().maxTexture[0];
		traceMax[1] = a.Trace().maxTexture[1];
	});
	float after[2] = {};
	const GSHwDrawRecord r = p.Draw(d, [&](GSRendererHWTestAccess& a) {
		after[0] = a.Trace().maxTexture[0];
		after[1] = a.Trace().maxTexture[1];
	});
	ASSERT_NE(r.source, nullptr);
	ASSERT_EQ(r.source->hash_entry, nullptr);
	EXPECT_EQ(r.source->made_from_target, 0);
	EXPECT_NE(r.source->layer_tex0[1], 0u) << "level 1";
	EXPECT_NE(r.source->layer_tex0[2], 0u) << "level 2";
	EXPECT_EQ(r.source->layer_tex0[3], 0u) << "no level past the last";
	EXPECT_FALSE(r.source->host_texture->MipmapsPending());
	EXPECT_EQ(after[0], traceMax[0]);
	EXPECT_EQ(after[1], traceMax[1]);
}

TEST(GSRendererHWDrawPrepare, DrawsInTheDumpRangeWriteWhatIsAsked)
{
	// The image writer replaces the names' extension with its own.
	struct Row
	{
		const char* what;
		bool texture, rt, depth;
		std::vector<const char*> names; // after the draw and frame numbers
	};
	const Row rows[] = {
		// Targets are written before the draw (0) and after it (1).
		{"targets", false, true, true,
			{"rt0_00000_(00000)_C_32.png", "rt1_00000_(00000)_C_32.png", "rz0_02000_(02000)_Z_32.png", "rz1_02000_Z_32.png"}},
		{"texture", true, false, false, {"itex_gs_03000(03000)_C_32_00_00_00_00_00.png"}},
		{"nothing asked", false, false, false, {}},
	};
	for (const Row& row : rows)
	{
		TempDir dir;
		OlvixConfig::GraphicsOptions options;
		options.DumpGSData = true;
		options.SaveTexture = row.texture;
		options.SaveRT = row.rt;
		options.SaveDepth = row.depth;
		options.SaveDrawStart = 0;
		options.SaveDrawCount = 1 << 20;
		GSStateOptions state;
		state.HWDumpDirectory = dir.path();
		GSRendererHWHarness h(options, RecordingDevice::NullFeatures(), state);
		h.renderer->RunPipeline(true);
		HwDraw d = DepthDraw();
		d.tme = true;
		d.tex0 = Tex0Value(0x3000, 1, GSPsm::C_32, 6, 6, 1, GSTextureFunction::Decal);
		d.quads = {{{0, 0, 64, 32}, {0, 0, 64, 32}}};
		RunHwDraw(h, d, [](GSRendererHWTestAccess&) {});
		std::vector<std::string> names;
		for (const auto& entry : std::filesystem::directory_iterator(dir.path()))
			names.push_back(entry.path().filename().string());
		std::sort(names.begin(), names.end());
		char prefix[32];
		std::snprintf(prefix, sizeof(prefix), "%05lld_f%05lld_", static_cast<long long>(GSState::s_drawCounter.load()),
			static_cast<long long>(GSState::s_frameNumber.load()));
		std::vector<std::string> expected;
		for (const char* name : row.names)
			expected.push_back(prefix + std::string(name));
		EXPECT_EQ(names, expected) << row.what;
	}
}
