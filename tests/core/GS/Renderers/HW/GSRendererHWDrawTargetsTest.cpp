// The targets of a draw through the pipeline: their size and scale, the depth and colour
// lookups, draws moved into targets that start before their buffer, and the temporary depth
// texture of a frame and Z buffer at different offsets inside their targets.

#include "GSMemoryPatterns.h"
#include "GSRendererHWDrawStream.h"
#include "GSTextureCacheFixture.h"
#include "LogCapture.h"

#include "core/GS/Memory/GSLocalMemory.h"
#include "core/GS/Memory/GSPsmRelations.h"
#include "core/GS/Renderers/Common/GSTexture.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

using namespace kvex::test;
using Target = GSTextureCache::Target;

namespace
{
	// The MakeSurface calls of the log, in order, as "WIDTHxHEIGHT FORMAT".
	std::vector<std::string> Surfaces(const GSRendererHWHarness& h)
	{
		std::vector<std::string> out;
		for (const DeviceCall& c : h.DeviceLog())
		{
			if (c.name == "MakeSurface" && c.args.size() >= 5)
				out.push_back(c.args[1] + "x" + c.args[2] + " " + c.args[4]);
		}
		return out;
	}

	// What the before-draw hook saw of the draw: the context's pixel scissor, the source, and how
	// often it ran.
	struct HookView
	{
		int32_t scissor[4] = {};
		int calls = 0;
		const Target* sourceTarget = nullptr;
		GSTextureCache::SourceRegion region{};
		bool samplesTarget = false;
	};
	HookView g_hookView;

	bool RecordHook(GSRendererHW& r, GSTexture*, GSTexture*, GSTextureCache::Source* source)
	{
		const int32_t* s = static_cast<GSRendererHWTestAccess&>(r).DrawContextRegisters().scissor;
		std::copy(s, s + 4, g_hookView.scissor);
		g_hookView.calls++;
		if (source)
		{
			g_hookView.sourceTarget = source->source_target;
			g_hookView.region = source->tex_region;
			g_hookView.samplesTarget = source->uses_target_texture && source->host_texture == r.draw_record.rt->host_texture;
		}
		return true;
	}

	// Options under which targets may hold a draw's buffer inside them.
	OlvixConfig::GraphicsOptions TextureInsideTargets()
	{
		OlvixConfig::GraphicsOptions options;
		options.UserHacks_TextureInsideRt = 1;
		return options;
	}

	// A draw as it reached its targets: its rectangle, and whether it was moved into a target
	// that starts before its buffer.
	struct PlacedDraw
	{
		GSHwDrawRecord record;
		GSRect rect{};
		uint8_t moved = 1;
	};

	PlacedDraw DrawIntoTargets(HwPipeline& p, const HwDraw& d)
	{
		PlacedDraw placed;
		placed.record = p.Draw(d, [&](GSRendererHWTestAccess& a) {
			placed.rect = a.DrawRect();
			placed.moved = a.target_offset_active;
		});
		return placed;
	}

	int32_t VertexY(const GSGuestVertex& v)
	{
		return static_cast<int32_t>(v.XY >> 16);
	}
} // namespace

TEST(GSRendererHWDrawTargets, TargetsAreFetchedAtTheirSizeTimesTheScale)
{
	struct Row
	{
		float upscale;
		int32_t bottom; // of the sprite, which sets the target height
		const char* depth; // the depth surface, made before the colour one
		const char* color;
	};
	const Row rows[] = {
		{1.0f, 32, "640x32 D32FS8", "640x32 RGBA8"},
		{2.0f, 32, "1280x64 D32FS8", "1280x64 RGBA8"},
		{1.3f, 32, "832x42 D32FS8", "832x42 RGBA8"}, // 41.6 rows round up
	};
	for (const Row& row : rows)
	{
		OlvixConfig::GraphicsOptions options;
		options.upscale_multiplier = row.upscale;
		HwPipeline p(options);
		HwDraw d;
		d.zbuf = ZbufValue(0x100, GSPsm::Z_32, false);
		d.test = TestValue(false, 0, 0, 0, false, true, GSDepthTestMethod::GreaterEqual);
		d.quads = {{{0, 0, 64, row.bottom}}};
		const GSHwDrawRecord r = p.Draw(d);
		EXPECT_EQ(Surfaces(p.h), (std::vector<std::string>{row.depth, row.color})) << row.upscale;
		ASSERT_NE(r.rt, nullptr) << row.upscale;
		ASSERT_NE(r.ds, nullptr) << row.upscale;
		EXPECT_EQ(r.rt->upscale, row.upscale);
		EXPECT_EQ(r.targetScale, row.upscale);
		EXPECT_EQ(r.rt->gs_size, (GSSize{640, row.bottom}));
	}
}

TEST(GSRendererHWDrawTargets, ADepthBufferAtTheFrameBaseIsLookedUpAfterTheColourTarget)
{
	HwPipeline p;
	HwDraw d;
	d.frame = FrameValue(0x20, 10, GSPsm::C_32);
	d.zbuf = ZbufValue(0x20, GSPsm::Z_32, false);
	d.test = TestValue(false, 0, 0, 0, false, true, GSDepthTestMethod::GreaterEqual);
	const GSHwDrawRecord r = p.Draw(d);
	const std::vector<std::string> surfaces = Surfaces(p.h);
	ASSERT_FALSE(surfaces.empty());
	EXPECT_EQ(surfaces.front(), "640x32 RGBA8");
	EXPECT_NE(r.rt, nullptr);
	EXPECT_NE(r.ds, nullptr) << "the late lookup finds or makes the depth target";
}

TEST(GSRendererHWDrawTargets, NativeScalingOffNeverKeepsATargetsScale)
{
	// A textured one-to-one copy into a target made at scale 1 while the renderer upscales by 2:
	// only with native scaling does the draw keep the target's scale.
	for (const uint8_t native : {uint8_t{0}, uint8_t{1}})
	{
		OlvixConfig::GraphicsOptions options;
		options.upscale_multiplier = 2.0f;
		options.UserHacks_native_scaling = native;
		HwPipeline p(options);
		MakeHwTarget(p.h, GSTextureCache::ColorTarget, 0, 10, GSPsm::C_32, {640, 64});
		HwDraw d;
		d.tme = true;
		d.tex0 = Tex0Value(0x2000, 1, GSPsm::C_32, 6, 5, 1, GSTextureFunction::Decal);
		d.quads = {{{0, 0, 64, 32}, {0, 0, 64, 32}}};
		const GSHwDrawRecord r = p.Draw(d);
		ASSERT_NE(r.rt, nullptr) << int{native};
		EXPECT_EQ(r.rt->upscale, native == 0 ? 2.0f : 1.0f) << int{native};
		if (native == 0)
		{
			EXPECT_EQ(r.rescaleClass, 0) << "the class is not even asked for";
		}
	}
}

TEST(GSRendererHWDrawTargets, RescaleClassesSetTheScaleOfANewTarget)
{
	// At upscale 2, a draw reads a 64 x 64 texture with linear magnification: a downscale into 32 x
	// 32 pixels, or an upscale into 256 x 256 blended onto the frame, from memory or from a target
	// at the source scale; or a one-to-one copy of a 64 x 32 texture from memory into a frame fbw
	// pages wide.
	enum class Shape
	{
		Down,
		Up,
		Copy
	};
	struct Row
	{
		const char* what;
		uint8_t native;
		Shape shape;
		float sourceScale; // of the target the texture is read from; 0: read from memory
		bool blended;
		uint32_t fbw;
		int32_t rescale;
		bool fromSource;
		uint8_t active; // native_scaling_active
		float scale;
	};
	const Row rows[] = {
		{"downscale without native scaling", 0, Shape::Down, 0.0f, false, 10, 0, false, 0, 2.0f},
		{"downscale", 1, Shape::Down, 0.0f, false, 10, 1, false, 0, 1.0f},
		{"upscale", 1, Shape::Up, 0.0f, true, 10, 2, false, 0, 2.0f},
		{"downscale of an upscaled target, no native scaling", 0, Shape::Down, 2.0f, false, 10, 0, false, 0, 2.0f},
		{"downscale of an upscaled target", 1, Shape::Down, 2.0f, false, 10, 1, false, 1, 1.0f},
		{"downscale of a native target", 1, Shape::Down, 1.0f, false, 10, 1, false, 0, 1.0f},
		{"blended downscale, blends kept at 3", 3, Shape::Down, 2.0f, true, 10, 1, false, 1, 2.0f},
		{"blended downscale at 1", 1, Shape::Down, 2.0f, true, 10, 1, false, 1, 1.0f},
		{"upscale of an upscaled target at 2", 2, Shape::Up, 2.0f, true, 10, 2, false, 1, 2.0f},
		{"upscale of an upscaled target at 1", 1, Shape::Up, 2.0f, true, 10, 2, false, 0, 2.0f},
		{"full-screen copy", 1, Shape::Copy, 0.0f, false, 4, 1, true, 0, 1.0f},
		{"copy wider than half the display", 1, Shape::Copy, 0.0f, false, 10, -1, false, 0, 1.0f},
		{"full-screen copy, no native scaling", 0, Shape::Copy, 0.0f, false, 4, 0, false, 0, 2.0f},
	};
	for (const Row& row : rows)
	{
		OlvixConfig::GraphicsOptions options;
		options.upscale_multiplier = 2.0f;
		options.UserHacks_native_scaling = row.native;
		HwPipeline p(options);
		HwDraw d = TexturedHwDraw();
		d.frame = FrameValue(0, row.fbw, GSPsm::C_32);
		const Target* st = nullptr;
		if (row.sourceScale != 0.0f)
			st = MakeHwTarget(p.h, GSTextureCache::ColorTarget, 0x3000, 1, GSPsm::C_32, {64, 64}, row.sourceScale);
		if (row.shape != Shape::Copy)
		{
			d.tex0 = Tex0Value(0x3000, 1, GSPsm::C_32, 6, 6, 1, GSTextureFunction::Decal);
			GIFRegTEX1 tex1{};
			tex1.MMAG = GSMagFilter::Linear;
			d.tex1 = tex1.U64;
			const int32_t w = row.shape == Shape::Up ? 128 : 16;
			d.quads = {{{0, 0, w, 2 * w}, {0, 0, 32, 64}}, {{w, 0, 2 * w, 2 * w}, {32, 0, 64, 64}}};
		}
		if (row.blended)
		{
			d.abe = true;
			d.alpha = AlphaValue(GSBlendColor::Source, GSBlendColor::Destination, GSBlendAlpha::Source, GSBlendColor::Destination);
		}
		uint8_t active = 9;
		// The draw's aftermath may drop the source: look while the targets are ready.
		bool sampledFrom = false;
		p.OnPrepared([&](GSRendererHW& renderer) {
			const GSTextureCache::Source* source = renderer.draw_record.source;
			sampledFrom = source && source->source_target == st;
		});
		const GSHwDrawRecord r = p.Draw(d, [&](GSRendererHWTestAccess& a) { active = a.native_scaling_active; });
		EXPECT_TRUE(sampledFrom) << row.what;
		EXPECT_EQ(r.rescaleClass, row.rescale) << row.what;
		EXPECT_EQ(r.rescaleFromSource, row.fromSource) << row.what;
		EXPECT_EQ(active, row.active) << row.what;
		ASSERT_NE(r.rt, nullptr) << row.what;
		EXPECT_EQ(r.rt->upscale, row.scale) << row.what;
	}
}

TEST(GSRendererHWDrawTargets, TheDepthLookupMarksATargetUsedOnlyWhenTheDrawCanWriteDepth)
{
	// Every draw tests depth GEQUAL; some mask its writes, or fail an alpha test that keeps one
	// of the buffers.
	const auto alphaNever = [](uint32_t afail) {
		return TestValue(true, GSAlphaTestMethod::Never, 0, afail, false, true, GSDepthTestMethod::GreaterEqual);
	};
	const uint64_t depthOnly = TestValue(false, 0, 0, 0, false, true, GSDepthTestMethod::GreaterEqual);
	struct Row
	{
		const char* what;
		bool zmsk;
		uint64_t test;
		bool used;
	};
	const Row rows[] = {
		{"tested and written", false, depthOnly, true},
		{"tested, writes masked", true, depthOnly, false},
		{"the alpha test never passes, frame only", false, alphaNever(GSAlphaFailMode::FrameOnly), false},
		{"the alpha test never passes, depth only", false, alphaNever(GSAlphaFailMode::DepthOnly), true},
	};
	for (const Row& row : rows)
	{
		HwPipeline p;
		Target* ds = MakeHwTarget(p.h, GSTextureCache::DepthTarget, 0x100 * 32, 10, GSPsm::Z_32, {640, 64});
		ASSERT_EQ(ds->used_by_draws, 0) << row.what;
		HwDraw d;
		d.zbuf = ZbufValue(0x100, GSPsm::Z_32, row.zmsk);
		d.test = row.test;
		d.quads[0].z = 0x1000;
		const GSHwDrawRecord r = p.Draw(d);
		ASSERT_EQ(r.ds, ds) << row.what;
		EXPECT_EQ(ds->used_by_draws != 0, row.used) << row.what;
	}
}

TEST(GSRendererHWDrawTargets, ADepthTestTheTargetRangeCannotFailBecomesAlways)
{
	struct Row
	{
		const char* what;
		uint32_t ztst;
		bool zmsk;
		uint32_t zpsm;
		int32_t highestAlpha;
		uint32_t z;
		bool always;
		bool dsKept;
	};
	const Row rows[] = {
		{"GREATER above the top byte", GSDepthTestMethod::Greater, true, GSPsm::Z_32, 0x40, 0x41000000u, true, false},
		{"GREATER within the range", GSDepthTestMethod::Greater, true, GSPsm::Z_32, 0x40, 0x40FFFF80u, false, true},
		{"no alpha known", GSDepthTestMethod::Greater, true, GSPsm::Z_32, 0, 0x41000000u, false, true},
		{"24-bit depth", GSDepthTestMethod::Greater, true, GSPsm::Z_24, 0x40, 0x00FFFFFFu, false, true},
		{"GEQUAL at the top, written", GSDepthTestMethod::GreaterEqual, false, GSPsm::Z_32, 0x40, 0x41000000u, true, true},
	};
	for (const Row& row : rows)
	{
		HwPipeline p;
		Target* ds = MakeHwTarget(p.h, GSTextureCache::DepthTarget, 0x100 * 32, 10, row.zpsm, {640, 64});
		ds->highest_alpha = row.highestAlpha;
		HwDraw d;
		d.zbuf = ZbufValue(0x100, row.zpsm, row.zmsk);
		d.test = TestValue(false, 0, 0, 0, false, true, row.ztst);
		d.quads = {{{0, 0, 64, 32}}};
		d.quads[0].z = row.z;
		uint32_t ztst = 99;
		const GSHwDrawRecord r = p.Draw(d, [&](GSRendererHWTestAccess& a) { ztst = static_cast<uint32_t>(a.working.TEST.ZTST); });
		EXPECT_EQ(ztst == GSDepthTestMethod::Always, row.always) << row.what;
		EXPECT_EQ(r.ds != nullptr, row.dsKept) << row.what;
		EXPECT_EQ(r.depthUnneeded, !row.dsKept) << row.what;
	}
}

TEST(GSRendererHWDrawTargets, ADrawInsideATargetThatStartsEarlierMovesIntoIt)
{
	struct Row
	{
		const char* what;
		uint32_t fbp;
		uint32_t targetPage;
		uint32_t tbw;
		int32_t dx, dy;
		int32_t pages;
	};
	const Row rows[] = {
		{"one page row further down", 0x14, 0x10, 4, 0, 32, 4},
		{"two pages along the row", 0x10, 0x0E, 10, 128, 0, 2},
	};
	for (const Row& row : rows)
	{
		HwPipeline p(TextureInsideTargets());
		p.h.renderer->before_draw_hook = RecordHook;
		g_hookView = {};
		const int32_t width = static_cast<int32_t>(row.tbw) * 64;
		Target* t = MakeHwTarget(p.h, GSTextureCache::ColorTarget, row.targetPage * 32, row.tbw, GSPsm::C_32, {width, 128});
		HwDraw d;
		d.frame = FrameValue(row.fbp, row.tbw, GSPsm::C_32);
		d.scissor = HwReg::Scissor(0, 0, 63, 31);
		d.quads = {{{0, 0, 64, 32}}};
		GSRect rect{};
		int32_t top = -1;
		float traceTop = -1.0f;
		uint8_t active = 0;
		int32_t pages = 0;
		const GSHwDrawRecord r = p.Draw(d, [&](GSRendererHWTestAccess& a) {
			rect = a.DrawRect();
			top = VertexY(a.Vertices().vertices[0]);
			traceTop = a.Trace().minPosition[1];
			active = a.target_offset_active;
			pages = a.target_offset_pages;
		});
		EXPECT_EQ(r.rt, t) << row.what;
		EXPECT_EQ(t->Tbp0(), row.targetPage * 32) << row.what;
		EXPECT_EQ(rect, (GSRect{row.dx, row.dy, row.dx + 64, row.dy + 32})) << row.what;
		EXPECT_EQ(top, row.dy * 16) << row.what;
		EXPECT_EQ(traceTop, static_cast<float>(row.dy)) << row.what;
		EXPECT_EQ(g_hookView.calls, 1) << row.what;
		EXPECT_EQ(g_hookView.scissor[0], row.dx) << row.what;
		EXPECT_EQ(g_hookView.scissor[1], row.dy) << row.what;
		EXPECT_EQ(g_hookView.scissor[3], row.dy + 32) << row.what;
		EXPECT_EQ(active, 1) << row.what;
		EXPECT_EQ(pages, row.pages) << row.what;
	}
}

TEST(GSRendererHWDrawTargets, AFrameOnePageRowBeforeATargetGrowsItUpward)
{
	HwPipeline p(TextureInsideTargets());
	const GSBufferRef buffer{0x10 * 32, 4, GSPsm::C_32};
	Target* t = PatternTarget(p.h, buffer, {256, 64}, 5);
	t->AddDirtyArea({0, 32, 64, 64}, GSPsm::C_32, 4, 0xF, false);
	std::vector<uint32_t> before;
	for (int32_t y = 0; y < 64; y++)
		for (int32_t x = 0; x < 256; x += 32)
			before.push_back(TexelWordAt(t->host_texture, x, y));

	HwDraw d;
	d.frame = FrameValue(0x0C, 4, GSPsm::C_32, 0x00FFFFFFu); // alpha only: the colour stays readable
	d.quads = {{{0, 0, 64, 64}}};
	const PlacedDraw placed = DrawIntoTargets(p, d);
	ASSERT_EQ(placed.record.rt, t);
	EXPECT_EQ(t->Tbp0(), 0x0Cu * 32);
	EXPECT_GE(t->gs_size.height, 96);
	EXPECT_EQ(placed.rect, (GSRect{0, 0, 64, 64})) << "the draw does not move";
	EXPECT_EQ(placed.moved, 0);
	ASSERT_EQ(t->dirty_areas.Size(), 1u);
	EXPECT_EQ(t->dirty_areas[0].rect, (GSRect{0, 64, 64, 96}));
	// The old rows, valid and drawn, moved below the draw's.
	EXPECT_EQ(t->valid_area, (GSRect{0, 0, 256, 96}));
	EXPECT_EQ(t->drawn_area, (GSRect{0, 0, 256, 96}));
	// The old rows moved one page row down, with their dirty area.
	std::vector<uint32_t> after;
	for (int32_t y = 32; y < 96; y++)
		for (int32_t x = 0; x < 256; x += 32)
			after.push_back(TexelWordAt(t->host_texture, x, y) & 0x00FFFFFFu);
	for (uint32_t& v : before)
		v &= 0x00FFFFFFu;
	EXPECT_EQ(after, before);
}

TEST(GSRendererHWDrawTargets, AFrameLessThanAPageRowBeforeATargetMovesItsBaseBack)
{
	// A target one page row of a 256-wide buffer, two pages into it. A draw into the frame one
	// page into the buffer copies the target's first page onto itself through a region of the
	// buffer read as a texture: the frame starts a page before the target, which takes the
	// frame's base with every pixel at its GS address, and the draw is not moved. The pages of
	// the re-laid target it never held (the one in front, the rest of its second row) stand for
	// what memory holds there.
	HwPipeline p(TextureInsideTargets());
	const GSBufferRef buffer{0x02 * 32, 4, GSPsm::C_32};
	Target* t = PatternTarget(p.h, buffer, {256, 32}, 9);
	const GSBufferRef frame{0x01 * 32, 4, GSPsm::C_32};
	GSLocalMemory& memory = p.h.renderer->LocalMemory();
	FillBufferPattern(memory, frame, {0, 0, 64, 32}, 8);
	FillBufferPattern(memory, frame, {64, 32, 256, 64}, 8);
	HwDraw d;
	d.frame = FrameValue(0x01, 4, GSPsm::C_32);
	d.tme = true;
	d.tex0 = Tex0Value(0, 4, GSPsm::C_32, 8, 5, 1, GSTextureFunction::Decal);
	d.clamp = ClampValue(GSWrapMode::RegionClamp, GSWrapMode::RegionClamp, 128, 191, 0, 31);
	d.quads = {{{64, 0, 128, 32}, {128, 0, 192, 32}}};
	const Target* sampled = nullptr;
	p.OnPrepared([&](GSRendererHW& renderer) {
		const GSTextureCache::Source* source = renderer.draw_record.source;
		sampled = source ? source->source_target : nullptr;
	});
	const PlacedDraw placed = DrawIntoTargets(p, d);
	ASSERT_EQ(placed.record.rt, t);
	EXPECT_EQ(sampled, t) << "the texture is read from the target";
	EXPECT_EQ(t->Tbp0(), frame.bp);
	EXPECT_EQ(placed.rect, (GSRect{64, 0, 128, 32})) << "the draw does not move";
	EXPECT_EQ(placed.moved, 0);

	// Page i of the old target is page i + 1 of the frame's buffer.
	std::vector<uint32_t> expected;
	for (int32_t y = 0; y < 64; y++)
	{
		for (int32_t x = 0; x < 256; x++)
		{
			const int32_t held = (y / 32) * 4 + x / 64 - 1;
			expected.push_back(held >= 0 && held < 4 ? PatternValue(9, held * 64 + x % 64, y % 32) : PatternValue(8, x, y));
		}
	}
	EXPECT_EQ(ReadToHost(p.h, frame, {0, 0, 256, 64}), expected) << "read back at the same GS addresses";
}

TEST(GSRendererHWDrawTargets, ATallClearWithoutAColourTargetGoesToMemory)
{
	HwPipeline p;
	p.h.renderer->before_draw_hook = RecordHook;
	g_hookView = {};
	HwDraw d;
	d.quads = {{{0, 0, 640, 1024}, {}, 0x11, 0x22, 0x33, 0x44}};
	p.Draw(d);
	EXPECT_TRUE(p.h.Cache().Targets(GSTextureCache::ColorTarget).empty()) << "no target is made";
	EXPECT_EQ(g_hookView.calls, 0) << "the draw ends";
	const uint32_t pixel = GSPsmInfoFor(GSPsm::C_32).readPixelXY(p.h.renderer->LocalMemory(), 600, 1000, 0, 10);
	EXPECT_EQ(pixel, 0x44332211u);
}

TEST(GSRendererHWDrawTargets, ATextureInsideANewFrameSamplesTheNewTarget)
{
	// The texture starts twelve pages into the frame the draw makes a target for (the second page
	// row, third page): it is read from that target, from there on.
	HwPipeline p;
	p.h.renderer->before_draw_hook = RecordHook;
	g_hookView = {};
	HwDraw d;
	d.tme = true;
	d.tex0 = Tex0Value(12 * 32, 10, GSPsm::C_32, 6, 5, 1, GSTextureFunction::Decal);
	d.frame = FrameValue(0, 10, GSPsm::C_32);
	d.quads = {{{0, 32, 640, 64}, {0, 0, 64, 32}}};
	const GSHwDrawRecord r = p.Draw(d);
	ASSERT_NE(r.rt, nullptr);
	ASSERT_EQ(g_hookView.calls, 1);
	EXPECT_EQ(g_hookView.sourceTarget, r.rt);
	EXPECT_TRUE(g_hookView.samplesTarget);
	EXPECT_EQ(g_hookView.region.MinX(), 128);
	EXPECT_EQ(g_hookView.region.MaxX(), 640);
	EXPECT_EQ(g_hookView.region.MinY(), 32);
	EXPECT_GE(g_hookView.region.MaxY(), 64);
	// The 512 texels the region spans repeat at 64, as TEX0 says: a region repeat from now on.
	EXPECT_EQ(r.levelClamp.WMS, GSWrapMode::RegionRepeat);
	EXPECT_EQ(r.levelClamp.MINU, 63u);
	EXPECT_EQ(r.levelClamp.MAXU, 0u);
	EXPECT_EQ(r.levelClamp.WMT, GSWrapMode::Repeat) << "32 rows of a 32-row texture";
}

TEST(GSRendererHWDrawTargets, NewTargetsLoadWhatThePreservationRecordAsks)
{
	// GS memory of both buffers was uploaded; a full-width draw of two colours (no clear) makes
	// new targets over exactly the rows it covers. Their contents come from memory when the frame
	// is preloaded, or when the draw keeps what it covers (a blend, a depth test).
	struct Row
	{
		const char* what;
		int32_t kind; // the target looked at
		bool preload; // "preload_frame_with_gs_data"
		bool keeps; // colour: blended; depth: tested GEQUAL rather than ALWAYS
		bool loaded;
	};
	const Row rows[] = {
		{"colour replaced", GSTextureCache::ColorTarget, false, false, false},
		{"colour preloaded", GSTextureCache::ColorTarget, true, false, true},
		{"colour blended", GSTextureCache::ColorTarget, false, true, true},
		{"depth replaced", GSTextureCache::DepthTarget, false, false, false},
		{"depth preloaded", GSTextureCache::DepthTarget, true, false, true},
		{"depth tested", GSTextureCache::DepthTarget, false, true, true},
	};
	const GSBufferRef frame{0, 10, GSPsm::C_32};
	const GSBufferRef depth{0x100 * 32, 10, GSPsm::Z_32};
	const GSRect rows32 = {0, 0, 640, 32};
	for (const Row& row : rows)
	{
		OlvixConfig::GraphicsOptions options;
		options.preload_frame_with_gs_data = row.preload;
		HwPipeline p(options);
		p.h.Send(Upload(frame, rows32, 41));
		p.h.Send(Upload(depth, rows32, 43));
		const bool colour = row.kind == GSTextureCache::ColorTarget;
		HwDraw d;
		d.frame = FrameValue(0, 10, GSPsm::C_32);
		d.zbuf = ZbufValue(0x100, GSPsm::Z_32, false);
		d.test = TestValue(false, 0, 0, 0, false, true, !colour && row.keeps ? GSDepthTestMethod::GreaterEqual : GSDepthTestMethod::Always);
		d.quads = {{{0, 0, 320, 32}}, {{320, 0, 640, 32}}};
		d.quads[1].r = 0x90;
		for (HwQuad& q : d.quads)
			q.z = 0x1000;
		if (colour && row.keeps)
		{
			d.abe = true;
			d.alpha = AlphaValue(GSBlendColor::Source, GSBlendColor::Destination, GSBlendAlpha::Source, GSBlendColor::Destination);
		}
		// The draw itself then overwrites them: look once the targets are ready.
		int32_t matching = -1;
		p.OnPrepared([&](GSRendererHW& r) {
			const Target* t = colour ? r.draw_record.rt : r.draw_record.ds;
			matching = 0;
			for (int32_t y = 0; y < 32; y += 3)
			{
				for (int32_t x = 0; x < 640; x += 7)
				{
					const uint32_t texel = TexelWordAt(t->host_texture, x, y);
					// Depth lives in a float texture: 24 bits of mantissa keep the value to 1 in 2^24.
					const bool same = colour ? ((texel ^ PatternValue(41, x, y)) & 0x00FFFFFFu) == 0 :
											   std::llabs(static_cast<long long>(texel) - PatternValue(43, x, y)) <= 256;
					matching += same ? 1 : 0;
				}
			}
		});
		const GSHwDrawRecord r = p.Draw(d);
		ASSERT_NE(r.rt, nullptr) << row.what;
		ASSERT_NE(r.ds, nullptr) << row.what;
		EXPECT_EQ(r.preload, row.preload) << row.what;
		EXPECT_EQ(colour ? r.OldContentsNeeded() : r.oldDepthNeeded, row.keeps) << row.what;
		const int32_t sampled = 11 * 92;
		if (row.loaded)
		{
			EXPECT_EQ(matching, sampled) << row.what << ": the texture holds GS memory";
		}
		else
		{
			EXPECT_EQ(matching, 0) << row.what << ": nothing was loaded";
		}
	}
}

TEST(GSRendererHWDrawTargets, TemporaryDepthIsMadeReusedAndCopiedBack)
{
	HwPipeline p(TextureInsideTargets());
	MakeHwTarget(p.h, GSTextureCache::ColorTarget, 0, 10, GSPsm::C_32, {640, 64});
	Target* ds = MakeHwTarget(p.h, GSTextureCache::DepthTarget, 0x100 * 32, 10, GSPsm::Z_32, {640, 128});
	// Depth below 2^24 survives the float texture exactly.
	const GSBufferRef depth{0x100 * 32, 10, GSPsm::Z_32};
	FillBufferPattern(p.h.renderer->LocalMemory(), depth, {0, 0, 640, 128}, 27, 0x00FFFFFFu);
	TakeMemoryIntoTarget(p.h, *ds, depth, {0, 0, 640, 128});
	HwDraw d;
	d.zbuf = ZbufValue(0x104, GSPsm::Z_32, false); // four pages into ds, the frame at the start of rt
	d.test = TestValue(false, 0, 0, 0, false, true, GSDepthTestMethod::GreaterEqual);
	d.quads = {{{0, 0, 64, 32}}};

	// The frame's pixels take the depth of ds four pages on (256 pixels right): look before the
	// draw's own depth could land there.
	int32_t wrong = -1;
	p.OnPrepared([&](GSRendererHW&) {
		GSTexture* t = p.h.Cache().TemporaryTexture();
		wrong = 0;
		for (int32_t y = 0; y < 128; y += 7)
			for (int32_t x = 0; x < 384; x += 11)
				wrong += TexelWordAt(t, x, y) != PatternValue(27, x + 256, y, 0x00FFFFFFu) ? 1 : 0;
	});
	p.h.device.ClearCalls();
	const GSHwDrawRecord first = p.Draw(d);
	EXPECT_EQ(wrong, 0) << "ds copied in at the depth offset";
	p.OnPrepared(nullptr);
	GSTexture* temporary = p.h.Cache().TemporaryTexture();
	ASSERT_NE(temporary, nullptr);
	EXPECT_EQ(temporary->Width(), 640) << "the common size of rt and ds";
	EXPECT_EQ(temporary->Height(), 128);
	EXPECT_EQ(first.ds, ds);
	EXPECT_EQ(p.h.Cache().TemporaryDesc().base_block, static_cast<int32_t>(ds->Tbp0()));
	EXPECT_EQ(p.h.device.CountCalls("ConvertStretch"), 1u) << "ds copied in";

	p.h.device.ClearCalls();
	p.Draw(d);
	EXPECT_EQ(p.h.Cache().TemporaryTexture(), temporary) << "the same offsets reuse it";
	EXPECT_TRUE(Surfaces(p.h).empty());

	// Written by a draw, then another offset: copied back into ds first, then made anew.
	p.h.renderer->temp_depth_written = 1;
	p.h.device.ClearCalls();
	// The draw's own submission marks the new texture written again: look once it is ready.
	d.zbuf = ZbufValue(0x102, GSPsm::Z_32, false);
	int32_t writtenWhenReady = -1;
	p.OnPrepared([&](GSRendererHW& renderer) { writtenWhenReady = renderer.temp_depth_written; });
	p.Draw(d);
	const std::vector<std::string> stretches = p.h.device.CallTexts("ConvertStretch");
	ASSERT_EQ(stretches.size(), 2u);
	EXPECT_NE(stretches[0].find(TextureName(temporary)), std::string::npos) << stretches[0];
	EXPECT_EQ(writtenWhenReady, 0);
	EXPECT_EQ(p.h.Cache().TemporaryDesc().y_offset, 2);
}

TEST(GSRendererHWDrawTargets, ATemporaryDepthTextureThatCannotBeHadDropsTheDepthOrTheDraw)
{
	struct Row
	{
		const char* what;
		uint32_t ztst;
		bool drawn; // the draw went on, without its depth target
	};
	const Row rows[] = {
		{"depth written only", GSDepthTestMethod::Always, true},
		{"depth tested", GSDepthTestMethod::GreaterEqual, false},
	};
	for (const Row& row : rows)
	{
		HwPipeline p(TextureInsideTargets());
		p.h.renderer->before_draw_hook = RecordHook;
		g_hookView = {};
		MakeHwTarget(p.h, GSTextureCache::ColorTarget, 0, 10, GSPsm::C_32, {640, 64});
		MakeHwTarget(p.h, GSTextureCache::DepthTarget, 0x100 * 32, 10, GSPsm::Z_32, {640, 128});
		HwDraw d;
		d.zbuf = ZbufValue(0x104, GSPsm::Z_32, false);
		d.test = TestValue(false, 0, 0, 0, false, true, row.ztst);
		p.h.device.FailMakeSurface(1, 2); // the fetch and its retry on an empty pool
		LogCapture log;
		const GSHwDrawRecord r = p.Draw(d);
		EXPECT_TRUE(log.contains("HW: Temporary depth buffer creation failed.")) << row.what;
		EXPECT_EQ(p.h.Cache().TemporaryTexture(), nullptr) << row.what;
		EXPECT_EQ(g_hookView.calls, row.drawn ? 1 : 0) << row.what;
		if (row.drawn)
		{
			EXPECT_EQ(r.ds, nullptr) << row.what;
			EXPECT_TRUE(r.depthUnneeded) << row.what;
		}
	}
}
