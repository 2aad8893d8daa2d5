// The CPU-draw choice, the palette-upload tests, the rescale verdicts of native scaling and the
// tiling test of sprite lists, as triggering rows and near misses on draws from GIF streams.

#include "GSMemoryPatterns.h"
#include "GSRendererHWDrawStream.h"
#include "GSTextureCacheFixture.h"

#include "core/GS/Memory/GSLocalMemory.h"
#include "core/GS/Memory/GSPsmRelations.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <vector>

using namespace kvex::test;
using Target = GSTextureCache::Target;

namespace
{
	// A page of a 32-bit buffer is 64 x 32 pixels, so with a buffer width of 1 this rectangle
	// fills exactly one page of GS memory.
	constexpr GSRect kPatternRect = {0, 0, 64, 32};

	// bw is the widest frame, in units of 64 pixels, that may go to the CPU, and 0 turns the
	// choice off. Level 0 admits textured sprites; level 1 lets untextured ones through as well.
	OlvixConfig::GraphicsOptions CpuSpriteOptions(uint8_t bw, uint8_t level)
	{
		OlvixConfig::GraphicsOptions o;
		o.UserHacks_CPUSpriteRenderBW = bw;
		o.UserHacks_CPUSpriteRenderLevel = level;
		return o;
	}

	// A colour target of the buffer whose texture holds a pattern over kPatternRect that it drew; GS
	// memory over it is then overwritten with fill, so that only the target holds the pattern.
	Target* OverwrittenPatternTarget(GSRendererHWHarness& h, const GSBufferRef& buffer, uint32_t seed, uint32_t fill)
	{
		GSLocalMemory& memory = h.renderer->LocalMemory();
		FillBufferPattern(memory, buffer, kPatternRect, seed);
		Target* t = MakeHwTarget(h, GSTextureCache::ColorTarget, buffer.bp, buffer.bw, buffer.psm, {kPatternRect.right, kPatternRect.bottom});
		// The pattern reaches the target's texture by way of memory: the rectangle is marked
		// dirty, then refreshed. The dirty list has to end up empty, or a later refresh would load
		// the fill value over the pattern.
		t->AddDirtyArea(kPatternRect, buffer.psm, buffer.bw, GSPsmChannelMask(buffer.psm), false);
		t->RefreshFromMemory(true);
		EXPECT_TRUE(t->dirty_areas.Empty());
		// Marks the pixels as drawn by the GPU, so that the target counts as holding newer data
		// than memory when a read-back is considered.
		t->drawn_area = kPatternRect;
		const GSPsmInfo& info = GSPsmInfoFor(buffer.psm);
		// The pixel writer goes straight to memory, so the target is not told of the change and
		// keeps its pattern. From here on the two disagree.
		for (int32_t y = kPatternRect.top; y < kPatternRect.bottom; y++)
			for (int32_t x = kPatternRect.left; x < kPatternRect.right; x++)
				info.writePixelXY(memory, x, y, fill, buffer.bp, buffer.bw);
		return t;
	}

	// 64 * 32 = 2048 equal values, one for each pixel of kPatternRect, as BufferRectEquals expects
	// them.
	std::vector<uint32_t> Fill(uint32_t value)
	{
		return std::vector<uint32_t>(static_cast<size_t>(kPatternRect.right * kPatternRect.bottom), value);
	}
} // namespace

TEST(GSRendererHWCpuDraw, ShouldDrawOnCpuUntextured)
{
	struct Case
	{
		const char* what;
		OlvixConfig::GraphicsOptions options;
		std::function<void(HwDraw&)> set;
		bool depthUnneeded;
		bool splitShuffle;
		bool expected;
	};
	const auto none = [](HwDraw&) {};
	// Width 2 means 128 pixels, within the limit of 4 that the cases use. The other setter keeps
	// HwDraw's own frame, which is too wide for that limit.
	const auto narrow = [](HwDraw& d) { d.frame = FrameValue(0, 2, GSPsm::C_32); };
	// The first row meets the conditions and each later row breaks one of them, so a failure
	// points at a single check. The blend of the last row is (Cs - Cd) * As + Cd, which cannot be
	// computed without the frame's colour.
	const std::vector<Case> cases = {
		{"a narrow draw at level 1", CpuSpriteOptions(4, 1), narrow, true, false, true},
		{"option off", CpuSpriteOptions(0, 1), narrow, true, false, false},
		{"level 0 takes textured sprites only", CpuSpriteOptions(4, 0), narrow, true, false, false},
		{"wider than the option", CpuSpriteOptions(4, 1), none, true, false, false},
		{"depth needed", CpuSpriteOptions(4, 1), narrow, false, false, false},
		{"while a split shuffle is collected", CpuSpriteOptions(4, 1), narrow, true, true, false},
		{"a blend that reads the frame", CpuSpriteOptions(4, 1), [](HwDraw& d) { d.frame = FrameValue(0, 2, GSPsm::C_32); d.abe = true; d.alpha = AlphaValue(Cs, Cd, As, Cd); }, true, false, false},
	};
	for (const Case& c : cases)
	{
		GSRendererHWHarness h(c.options);
		HwDraw d;
		c.set(d);
		// Starts as the wrong answer, so a callback that is not run fails the row.
		bool answer = !c.expected;
		RunHwDraw(h, d, [&](GSRendererHWTestAccess& r) {
			if (c.splitShuffle)
				r.split_shuffle_pages = 1;
			answer = r.ShouldDrawOnCpu(false, c.depthUnneeded, false);
		});
		EXPECT_EQ(answer, c.expected) << c.what;
	}
}

// A CPU draw samples GS memory, so pixels that exist only in a target must be written back before
// it. ShouldDrawOnCpu does this itself when it says yes, and the test checks that side effect
// along with the answer.
TEST(GSRendererHWCpuDraw, ShouldDrawOnCpuWritesBackTheTextureItReads)
{
	struct Case
	{
		const char* what;
		uint32_t texturePsm;
		bool expected;
		bool writtenBack;
	};
	const std::vector<Case> cases = {
		{"an 8-bit read of a 32-bit target the GPU drew", GSPsm::P_8, true, true},
		{"a 24-bit read the target holds as it is", GSPsm::C_24, false, false},
	};
	// The base counts blocks, 32 to a page: 0x1000 is page 0x80, apart from the frame at page 0.
	const GSBufferRef buffer = {0x1000, 1, GSPsm::C_32};
	for (const Case& c : cases)
	{
		// Level 0 is enough here, because the draw is a textured sprite.
		GSRendererHWHarness h(CpuSpriteOptions(4, 0));
		OverwrittenPatternTarget(h, buffer, 5, 0);
		HwDraw d;
		d.frame = FrameValue(0, 2, GSPsm::C_32);
		d.tme = true;
		// The base equals the target's, which makes the draw read that target. The sizes are
		// powers of two: 6 and 5 give 64 x 32 texels.
		d.tex0 = Tex0Value(buffer.bp, 2, c.texturePsm, 6, 5);
		d.quads = {{{0, 0, 16, 16}, {0, 0, 16, 16}}};
		bool answer = !c.expected;
		RunHwDraw(h, d, [&](GSRendererHWTestAccess& r) { answer = r.ShouldDrawOnCpu(false, true, true); });
		EXPECT_EQ(answer, c.expected) << c.what;
		std::vector<uint32_t> expected;
		if (c.writtenBack)
		{
			// The whole page is expected back, not just what the sprite reads: 16 x 16 texels of 8
			// bits are one block, which is 8 x 8 pixels of the 32-bit buffer.
			for (int32_t y = kPatternRect.top; y < kPatternRect.bottom; y++)
				for (int32_t x = kPatternRect.left; x < kPatternRect.right; x++)
					expected.push_back(PatternValue(5, x, y));
		}
		else
		{
			// A refused draw must leave memory alone, so the zeros of the overwrite are still
			// there.
			expected = Fill(0);
		}
		EXPECT_TRUE(BufferRectEquals(h.renderer->LocalMemory(), buffer, kPatternRect, expected)) << c.what;
	}
}

namespace
{
	// A 16 x 16 palette written into a page of its own, depth masked.
	HwDraw PaletteWrite(uint32_t fbp, int32_t right = 16)
	{
		// fbp counts pages. The 16 x 16 size and the depth mask are both part of what makes the
		// draw pass for a palette upload; a right edge of 24 gives a near miss.
		HwDraw d;
		d.frame = FrameValue(fbp, 1, GSPsm::C_32);
		d.zbuf = ZbufValue(0x1F0, GSPsm::Z_32, true);
		d.quads = {{{0, 0, right, 16}, {0, 0, right, 16}}};
		return d;
	}
} // namespace

TEST(GSRendererHWCpuDraw, LooksLikeClutUpload)
{
	struct Case
	{
		const char* what;
		HwDraw draw;
		bool displayed;
		int32_t expected;
	};
	HwDraw withDepth = PaletteWrite(0x60);
	withDepth.zbuf = ZbufValue(0x1F0, GSPsm::Z_32, false);
	const std::vector<Case> cases = {
		{"16 x 16 untextured", PaletteWrite(0x60), false, 1},
		{"24 pixels wide", PaletteWrite(0x60, 24), false, 0},
		{"writes depth", withDepth, false, 0},
		{"into a displayed buffer", PaletteWrite(0x60), true, 0},
	};
	for (const Case& c : cases)
	{
		GSRendererHWHarness h;
		// DISPFB and FRAME both count their base in pages, so 0x60 here names the very buffer the
		// draw writes.
		if (c.displayed)
			h.regs->DISPFB1.value.FBP = 0x60;
		// -1 is neither of the expected answers, so a callback that is not run cannot pass.
		int32_t answer = -1;
		RunHwDraw(h, c.draw, [&](GSRendererHWTestAccess& r) { answer = r.LooksLikeClutUpload(); });
		EXPECT_EQ(answer, c.expected) << c.what;
	}
}

// The answer is 1 in both runs; the difference lies in what happens to memory. Right after a clear
// made in memory the texture is already there and a read-back would overwrite it. Once another
// draw has come between, the target is written back first.
TEST(GSRendererHWCpuDraw, PaletteFromAClearedTextureNeedsNoReadBack)
{
	const GSBufferRef texture = {0x40 * 32, 1, GSPsm::C_32};
	for (const bool clearedJustBefore : {true, false})
	{
		GSRendererHWHarness h;
		GSLocalMemory& memory = h.renderer->LocalMemory();
		// The previous draw clears the texture's buffer in memory.
		HwDraw clear;
		clear.frame = FrameValue(0x40, 1, GSPsm::C_32);
		// Red is the lowest byte, so the cleared pixel reads 0x44332211 in memory.
		clear.quads = {{kPatternRect, {}, 0x11, 0x22, 0x33, 0x44}};
		RunHwDraw(h, clear, [&](GSRendererHWTestAccess& r) { EXPECT_TRUE(r.ClearInLocalMemory(false, false, true, texture.bp, true, false, false, 0)); });
		// An unrelated draw into page 0x70 takes the place of the clear as the previous draw.
		if (!clearedJustBefore)
			RunHwDraw(h, PaletteWrite(0x70), [](GSRendererHWTestAccess&) {});

		// A target that the GPU drew other pixels into: a read-back would bring them to memory.
		const std::vector<uint8_t> cleared = SnapshotMemory(memory);
		// The helper writes its pattern and then zeros into the same page, which is why the
		// snapshot is taken before it. The raw copy afterwards restores the clear without marking
		// the target dirty: memory holds the clear, the target the pattern of seed 9.
		OverwrittenPatternTarget(h, texture, 9, 0);
		std::memcpy(memory.vm8(), cleared.data(), cleared.size());

		HwDraw palette = PaletteWrite(0x60);
		palette.tme = true;
		palette.tex0 = Tex0Value(texture.bp, 1, GSPsm::C_32, 4, 4);
		int32_t answer = -1;
		RunHwDraw(h, palette, [&](GSRendererHWTestAccess& r) { answer = r.LooksLikeClutUpload(); });
		EXPECT_EQ(answer, 1) << (clearedJustBefore ? "cleared by the previous draw" : "cleared earlier");
		const std::vector<uint32_t> inMemory = ReadBufferRect(memory, texture, {0, 0, 16, 16});
		if (clearedJustBefore)
			EXPECT_EQ(inMemory.front(), 0x44332211u) << "memory keeps the clear";
		else
			EXPECT_EQ(inMemory.front(), PatternValue(9, 0, 0)) << "the target's pixels were written back";
	}
}

TEST(GSRendererHWCpuDraw, LooksLikeClutUploadLoose)
{
	struct Case
	{
		const char* what;
		std::function<void(HwDraw&)> set;
		uint32_t cbp;
		bool expected;
	};
	// The frame starts at page 0x60. Palette bases in that page and the next are accepted, one
	// four pages on is not. The alpha test row uses Always, which lets each pixel pass: having the
	// test enabled is enough for a refusal.
	const std::vector<Case> cases = {
		{"sprite into the page the palette loads from", [](HwDraw&) {}, 0x60 * 32, true},
		{"the page after it", [](HwDraw&) {}, 0x61 * 32, true},
		{"a page elsewhere", [](HwDraw&) {}, 0x64 * 32, false},
		{"a wide frame", [](HwDraw& d) { d.frame = FrameValue(0x60, 2, GSPsm::C_32); }, 0x60 * 32, false},
		{"alpha test on", [](HwDraw& d) { d.test = TestValue(true, GSAlphaTestMethod::Always, 0, 0); }, 0x60 * 32, false},
	};
	for (const Case& c : cases)
	{
		GSRendererHWHarness h;
		// A CLUT load that records its base.
		GifStreamBuilder load;
		// CBP starts at bit 37 of TEX0 and CLD at bit 61, where 1 asks for a load. It must be sent
		// before the draw, which is compared with the base of that load. CBP counts blocks, hence
		// the pages times 32.
		load.WriteRegisters({{GIFRegAddress::TEX0_1, Tex0Value(0x2000, 1, GSPsm::P_8, 4, 4) | (static_cast<uint64_t>(c.cbp) << 37) |
															  (1ull << 61)}});
		h.Send(load);
		HwDraw d = PaletteWrite(0x60);
		c.set(d);
		bool answer = !c.expected;
		RunHwDraw(h, d, [&](GSRendererHWTestAccess& r) { answer = r.LooksLikeClutUploadLoose(); });
		EXPECT_EQ(answer, c.expected) << c.what;
	}
}

namespace
{
	GIFRegTEX1 LinearTex1(bool magnify, bool minify)
	{
		GIFRegTEX1 t{};
		t.MMAG = magnify;
		t.MMIN = minify;
		return t;
	}
} // namespace

// The verdicts are -1 for a one to one copy, 0 for no rescale, 1 for a downscale and 2 for an
// upscale.
TEST(GSRendererHWCpuDraw, ClassifyRescaleDraw)
{
	struct Case
	{
		const char* what;
		uint8_t option;
		std::function<void(HwDraw&)> set;
		int32_t expected;
	};
	const auto copy = [](HwDraw&) {};
	// Half the size on each axis: 128 x 64 texels go into 64 x 32 pixels. The next one is the
	// reverse by four, 64 x 32 texels into 256 x 128 pixels.
	const auto half = [](HwDraw& d) { d.quads = {{{0, 0, 64, 32}, {0, 0, 128, 64}}}; };
	const auto fourfold = [](HwDraw& d) { d.quads = {{{0, 0, 256, 128}, {0, 0, 64, 32}}}; };
	// Two pairs of rows differ in one setting. The downscale is lost when magnification is
	// nearest, although minification stays linear, and the fourfold draw counts as an upscale with
	// the blend but not without it.
	const std::vector<Case> cases = {
		{"option off", 0, half, 0},
		{"a copy one to one", 1, copy, -1},
		{"half size: a downscale", 1, half, 1},
		{"half size, nearest magnification", 1, [&](HwDraw& d) { half(d); d.tex1 = LinearTex1(false, true).U64; }, 0},
		{"four times with a blend: an upscale", 1, [&](HwDraw& d) { fourfold(d); d.abe = true; d.alpha = AlphaValue(Cs, Cd, As, Cd); }, 2},
		{"four times without a blend", 1, fourfold, 0},
	};
	for (const Case& c : cases)
	{
		OlvixConfig::GraphicsOptions options;
		options.UserHacks_native_scaling = c.option;
		GSRendererHWHarness h(options);
		Target* target = MakeHwTarget(h, GSTextureCache::ColorTarget, 0x2000, 2, GSPsm::C_32, {128, 64});
		target->rescale_pending = 1;
		HwDraw d;
		d.tme = true;
		d.tex0 = Tex0Value(0x2000, 2, GSPsm::C_32, 7, 6);
		d.tex1 = LinearTex1(true, true).U64;
		d.quads = {{{0, 0, 64, 32}, {0, 0, 64, 32}}};
		// Runs after the defaults of a linear one to one copy, so a row states just what it
		// changes.
		c.set(d);
		GIFRegTEX0 tex0;
		tex0.U64 = d.tex0;
		auto source = std::make_unique<GSTextureCache::Source>(tex0, GIFRegTEXA{});
		// The source is built by hand as a view of the target: same base, width and format, and
		// 128 x 64 to match the sizes 7 and 6 in TEX0.
		source->made_from_target = 1;
		source->source_target = target;
		source->gs_size = {128, 64};
		int32_t answer = 99;
		RunHwDraw(h, d, [&](GSRendererHWTestAccess& r) { answer = r.ClassifyRescaleDraw(source.get(), false); });
		// The source was not registered with the cache and merely borrows the target, so the link
		// is cut before the unique_ptr destroys it.
		source->source_target = nullptr;
		EXPECT_EQ(answer, c.expected) << c.what;
	}
}

TEST(GSRendererHWCpuDraw, SpritesTileWithoutGaps)
{
	struct Case
	{
		const char* what;
		std::vector<HwQuad> quads;
		bool expected;
	};
	// Neighbours must touch on the screen and in the texture alike, and share one size. In the gap
	// row Y runs on at 108 but V jumps from 8 to 12. In the height row both run on, yet 16 rows
	// after 8 are refused.
	const std::vector<Case> cases = {
		{"one sprite", {{{0, 0, 64, 8}, {0, 0, 64, 8}}}, true},
		// Rows drawn lower than the texture rows they copy: V follows V.
		{"full-width rows", {{{0, 100, 64, 108}, {0, 0, 64, 8}}, {{0, 108, 64, 116}, {0, 8, 64, 16}}, {{0, 116, 64, 124}, {0, 16, 64, 24}}}, true},
		{"rows with a gap in V", {{{0, 100, 64, 108}, {0, 0, 64, 8}}, {{0, 108, 64, 116}, {0, 12, 64, 20}}}, false},
		{"rows of another height", {{{0, 100, 64, 108}, {0, 0, 64, 8}}, {{0, 108, 64, 124}, {0, 8, 64, 24}}}, false},
		{"full-height columns", {{{0, 0, 8, 32}, {0, 0, 8, 32}}, {{8, 0, 16, 32}, {8, 0, 16, 32}}, {{16, 0, 24, 32}, {16, 0, 24, 32}}}, true},
		{"columns with a gap in U", {{{0, 0, 8, 32}, {0, 0, 8, 32}}, {{8, 0, 16, 32}, {10, 0, 18, 32}}}, false},
		{"neither rows nor columns", {{{0, 0, 8, 8}, {0, 0, 8, 8}}, {{8, 8, 16, 16}, {8, 8, 16, 16}}}, false},
	};
	for (const Case& c : cases)
	{
		GSRendererHWHarness h;
		HwDraw d;
		d.tme = true;
		d.quads = c.quads;
		bool answer = !c.expected;
		RunHwDraw(h, d, [&](GSRendererHWTestAccess& r) { answer = r.SpritesTileWithoutGaps(); });
		EXPECT_EQ(answer, c.expected) << c.what;
	}
}

TEST(GSRendererHWCpuDraw, HandleTallSpriteDraw)
{
	// A 64 x 512 texture of the frame's own memory stretched three times over 1536 rows.
	struct Case
	{
		const char* what;
		int32_t bottom;
		bool handled;
	};
	// Against 512 texel rows these are stretches of two and three times; just the second is taken
	// over.
	const std::vector<Case> cases = {
		{"ends at row 1024", 1024, false},
		{"reaches row 1536", 1536, true},
	};
	for (const Case& c : cases)
	{
		GSRendererHWHarness h;
		GSLocalMemory& memory = h.renderer->LocalMemory();
		// The sizes 6 and 9 give 64 x 512 texels. Base 0 is also the frame's base, so the draw
		// reads the memory it writes.
		const GIFRegTEX0 tex0 = MakeBufferTEX0(0, 1, GSPsm::C_32, 6, 9);
		GSTexture* texture = h.device.AllocateTexture(64, 512, 1, GSTextureFormat::RGBA8, false);
		ASSERT_NE(texture, nullptr);
		std::vector<uint32_t> texels;
		for (int32_t y = 0; y < 512; y++)
			for (int32_t x = 0; x < 64; x++)
				texels.push_back(PatternValue(3, x, y));
		ASSERT_TRUE(texture->Upload({0, 0, 64, 512}, texels.data(), 64 * 4, 0));
		// Once registered, the source is left to the cache, so nothing here deletes it.
		auto* source = new GSTextureCache::Source(tex0, GIFRegTEXA{});
		source->host_texture = texture;
		source->gs_size = {64, 512};
		source->ComputePageSpan(memory, 0);
		ASSERT_TRUE(h.Cache().RegisterSource(source));

		// A page has 32 rows, so 1536 rows at width 1 take pages 0 to 47. Block 0x400 of the
		// second target is page 32, which lies among them.
		Target* frame = MakeHwTarget(h, GSTextureCache::ColorTarget, 0, 1, GSPsm::C_32, {64, 1536});
		MakeHwTarget(h, GSTextureCache::ColorTarget, 0x400, 1, GSPsm::C_32, {64, 32}); // inside the frame's pages
		const std::vector<uint8_t> before = SnapshotMemory(memory);

		HwDraw d;
		d.frame = FrameValue(0, 1, GSPsm::C_32);
		d.tme = true;
		d.tex0 = tex0.U64;
		d.quads = {{{0, 0, 64, c.bottom}, {0, 0, 64, 512}}};
		// HandleTallSpriteDraw returns false when it has done the draw itself and true when the
		// normal path should go on, so this starts as the wrong answer.
		bool goesOn = c.handled;
		RunHwDraw(h, d, [&](GSRendererHWTestAccess& r) { goesOn = r.HandleTallSpriteDraw(frame, source, r.DrawRect()); });
		EXPECT_EQ(goesOn, !c.handled) << c.what;
		// A refusal must have no side effects: memory and both targets stay as they were.
		if (!c.handled)
		{
			EXPECT_TRUE(MemoryEquals(before, memory)) << c.what;
			EXPECT_EQ(h.Cache().Targets(GSTextureCache::ColorTarget).size(), 2u) << c.what;
			continue;
		}
		// Memory holds the stretched rows; the texture grew to the draw's height.
		EXPECT_EQ(source->host_texture->Height(), 1536);
		const GSBufferRef buffer = {0, 1, GSPsm::C_32};
		// Each texel row covers three pixel rows: 2 still shows texel row 0, 3 shows row 1, 700
		// shows 233 and 1535 shows 511, the last one.
		for (int32_t y : {0, 2, 3, 700, 1535})
			EXPECT_EQ(ReadBufferRect(memory, buffer, {5, y, 6, y + 1}).front(), PatternValue(3, 5, y / 3)) << "row " << y;
		const std::vector<Target*> left = h.Cache().Targets(GSTextureCache::ColorTarget);
		EXPECT_EQ(left.size(), 1u) << "the target inside the frame's pages went";
	}
}
