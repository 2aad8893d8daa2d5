// Clears: memory fills against per-pixel writes, memory clears with their records, device clears,
// and the folds of clear draws, each with a row that triggers it and near misses.

#include "GSRendererHWDrawStream.h"

#include "core/GS/Memory/GSLocalMemory.h"
#include "core/GS/Renderers/Common/GSTexture.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

using namespace kvex::test;
using Target = GSTextureCache::Target;
using Addr = GIFRegAddress;

namespace
{
	// Fills the whole of local memory with a sequence fixed by the seed. Two calls with one seed
	// leave identical bytes, which lets a test run two kinds of fill from the same starting
	// contents.
	void Scramble(GSLocalMemory& memory, uint32_t seed)
	{
		std::mt19937 rng(seed);
		uint32_t* words = memory.vm32();
		for (size_t i = 0; i < GSLocalMemory::MemorySize / 4; i++)
			words[i] = rng();
	}

	// What per-pixel frame writes of value under mask leave in memory, written into memory.
	void ReferenceFill(GSLocalMemory& memory, uint32_t bp, uint32_t bw, uint32_t psm, uint32_t fbmsk, const GSRect& rect, uint32_t value)
	{
		const GSPsmInfo& info = GSPsmInfoFor(psm);
		// A depth format drops the mask altogether, so every bit of the value is written. The
		// renderer's fill is held to the same rule through the mask it returns.
		const uint32_t mask = info.isDepth ? 0 : fbmsk;
		for (int32_t y = rect.top; y < rect.bottom; y++)
		{
			for (int32_t x = rect.left; x < rect.right; x++)
			{
				const uint32_t old = info.readPixelXY(memory, x, y, bp, bw);
				uint32_t next;
				if (info.formatClass == static_cast<uint16_t>(GSFormatClass::Color16))
				{
					// The stored pixel has 16 bits while the mask is given in 32-bit layout. Mask
					// and value go through the same conversion, so their bits line up with each
					// other and with the old pixel.
					const uint32_t keep = GSLocalMemory::Compress32To16(mask);
					next = (old & keep) | (GSLocalMemory::Compress32To16(value) & ~keep);
				}
				else
				{
					// Set mask bits keep the old pixel. With mask 0x0F00FF0F and value 0x9A7B5C3D
					// the new bits are 0x907B0030, and the old pixel supplies the rest.
					next = (old & mask) | (value & ~mask);
				}
				info.writePixelXY(memory, x, y, next, bp, bw);
			}
		}
	}

	// One fill: fbp counts pages, fbw counts units of 64 pixels, and fbmsk is in 32-bit layout
	// even for 16-bit formats.
	struct FillCase
	{
		const char* what;
		uint32_t fbp;
		uint32_t fbw;
		uint32_t psm;
		uint32_t fbmsk;
		GSRect rect;
	};
} // namespace

// Runs the renderer's fill and a pixel by pixel fill from the same scrambled memory and compares
// all of memory afterwards, so a write outside the rectangle fails as surely as a missing one
// inside it.
TEST(GSRendererHWClears, FillLocalMemoryMatchesPixelWrites)
{
	// The rows vary format, mask, alignment and wrapping. A 32-bit page is 64 x 32 pixels, so a
	// height of 100 is three page rows and four lines over. From page 510, a 256 x 64 rectangle
	// takes eight pages: 510, 511 and then 0 to 5. The 16-bit row from page 511 takes two: 511 and
	// 0.
	const std::vector<FillCase> cases = {
		{"32-bit whole pages", 4, 4, GSPsm::C_32, 0, {0, 0, 256, 96}},
		{"32-bit with a partial page row", 4, 4, GSPsm::C_32, 0, {0, 0, 256, 100}},
		{"32-bit masked", 4, 4, GSPsm::C_32, 0x0F00FF0Fu, {0, 0, 128, 64}},
		{"32-bit keeping alpha is 24-bit", 4, 4, GSPsm::C_32, 0xFF000000u, {0, 0, 128, 64}},
		{"24-bit", 4, 4, GSPsm::C_24, 0, {0, 0, 128, 64}},
		{"16-bit, 5:5:5:1", 8, 2, GSPsm::C_16, 0, {0, 0, 128, 128}},
		{"16-bit masked", 8, 2, GSPsm::C_16, 0x8000F800u, {0, 0, 128, 128}},
		{"16S", 8, 2, GSPsm::C_16S, 0, {0, 0, 128, 64}},
		{"32-bit depth ignores the mask", 4, 4, GSPsm::Z_32, 0x00FFFF00u, {0, 0, 128, 64}},
		{"16-bit depth", 8, 2, GSPsm::Z_16, 0xFFFF0000u, {0, 0, 128, 64}},
		{"not at the origin", 4, 4, GSPsm::C_32, 0, {8, 4, 100, 40}},
		{"past page 511", 510, 4, GSPsm::C_32, 0, {0, 0, 256, 64}},
		{"16-bit past page 511", 511, 2, GSPsm::C_16, 0, {0, 0, 128, 64}},
	};
	const uint32_t value = 0x9A7B5C3Du;
	for (const FillCase& c : cases)
	{
		GSRendererHWHarness h;
		GSLocalMemory& memory = h.renderer->LocalMemory();
		Scramble(memory, 11);

		HwDraw d;
		// The fill gets no mask argument, so the mask has to reach it through the draw's FRAME.
		// The format comes from the layout passed to the fill instead, which is why FRAME can stay
		// C_32 in every row.
		d.frame = FrameValue(c.fbp, c.fbw, GSPsm::C_32, c.fbmsk);
		RunHwDraw(h, d, [&](GSRendererHWTestAccess& r) {
			const uint32_t mask = r.FillLocalMemory(GSBufferLayout(c.fbp * 32, c.fbw, c.psm), c.rect, value);
			EXPECT_EQ(mask, GSPsmInfoFor(c.psm).isDepth ? 0u : c.fbmsk) << c.what;
		});
		// The result has to be copied out here, because the reference is built in the same memory
		// and the next scramble overwrites it.
		const std::vector<uint8_t> filled(memory.vm8(), memory.vm8() + GSLocalMemory::MemorySize);

		// The same memory written pixel by pixel.
		Scramble(memory, 11);
		ReferenceFill(memory, c.fbp * 32, c.fbw, c.psm, c.fbmsk, c.rect, value);
		EXPECT_EQ(std::memcmp(memory.vm8(), filled.data(), GSLocalMemory::MemorySize), 0) << c.what;
	}
}

TEST(GSRendererHWClears, FillLocalMemoryWrapsAndKeepsAlpha)
{
	GSRendererHWHarness h;
	GSLocalMemory& memory = h.renderer->LocalMemory();
	Scramble(memory, 3);
	std::vector<uint32_t> before(memory.vm32(), memory.vm32() + GSLocalMemory::MemorySize / 4);

	HwDraw d;
	d.frame = FrameValue(510, 4, GSPsm::C_32, 0xFF000000u);
	RunHwDraw(h, d, [&](GSRendererHWTestAccess& r) { r.FillLocalMemory(GSBufferLayout(510 * 32, 4, GSPsm::C_32), {0, 0, 256, 32}, 0x11223344u); });

	// Pages 510, 511, 0 and 1 take the colour; every alpha byte stays; page 2 is untouched.
	const uint32_t wordsPerPage = GSLocalMemory::PageSize / 4;
	for (uint32_t page : {510u, 511u, 0u, 1u})
	{
		// A step of 97 words samples each page at scattered positions instead of always hitting
		// the same column.
		for (uint32_t k = 0; k < wordsPerPage; k += 97)
		{
			const size_t i = static_cast<size_t>(page) * wordsPerPage + k;
			// The fill value's own alpha byte, 0x11, must not appear: FBMSK 0xFF000000 keeps the
			// old top byte and lets only 0x223344 through.
			EXPECT_EQ(memory.vm32()[i], (before[i] & 0xFF000000u) | 0x00223344u) << "page " << page;
		}
	}
	// Pages 2 to 509 are the 508 that the fill must leave alone. The offsets count 32-bit words,
	// while the length counts bytes.
	EXPECT_EQ(std::memcmp(memory.vm32() + 2 * wordsPerPage, before.data() + 2 * wordsPerPage, GSLocalMemory::PageSize * 508), 0);

	// A rectangle far beyond what the GS addresses stays inside memory.
	RunHwDraw(h, d, [&](GSRendererHWTestAccess& r) {
		// Nothing is compared after these two calls. They pass by returning, which needs the fill
		// to bound both the coordinates and the page addresses itself.
		r.FillLocalMemory(GSBufferLayout(0, 64, GSPsm::C_32), {-100000, -100000, 1 << 30, 1 << 30}, 0);
		r.FillLocalMemory(GSBufferLayout(0, 63, GSPsm::C_16), {0, 0, 1 << 30, 1 << 30}, 0);
	});
}

TEST(GSRendererHWClears, MemoryClearIsRecorded)
{
	GSRendererHWHarness h;
	Target* target = MakeHwTarget(h, GSTextureCache::ColorTarget, 0, 10, GSPsm::C_32, {640, 448});
	ASSERT_NE(target, nullptr);

	HwDraw clear;
	// The colour bytes are given in the order R, G, B, A, so they read back from a 32-bit pixel as
	// 0x78563412.
	clear.quads = {{{0, 0, 640, 448}, {}, 0x12, 0x34, 0x56, 0x78}};
	bool recorded = false;
	int64_t drawNumber = 0;
	RunHwDraw(h, clear, [&](GSRendererHWTestAccess& r) {
		// Read inside the callback, while the clear's own draw is current, so the record can be
		// matched against that draw and not against a later state of the counter.
		drawNumber = GSState::s_drawCounter.load();
		recorded = r.ClearInLocalMemory(false, false, true, 0, true, false, false, 0);
	});
	EXPECT_TRUE(recorded);
	GSLocalMemory& memory = h.renderer->LocalMemory();
	// The last pixel of the rectangle, which is reached only if the clear covers the full width
	// and the full height.
	EXPECT_EQ(GSPsmInfoFor(GSPsm::C_32).readPixelXY(memory, 639, 447, 0, 10), 0x78563412u);
	ASSERT_FALSE(h.renderer->Transfers().empty());
	const GSTransferRecord& record = h.renderer->Transfers().back();
	EXPECT_EQ(record.kind, static_cast<uint32_t>(GSTransferRecord::RendererClear));
	EXPECT_EQ(record.drawNumber, drawNumber);
	EXPECT_EQ(record.BITBLTBUF.DBP, 0u);
	EXPECT_EQ(record.BITBLTBUF.DBW, 10u);
	EXPECT_EQ(h.renderer->last_memory_clear_draw, drawNumber);
	// The target the clear covered no longer stands for the buffer.
	const std::vector<Target*> left = h.Cache().Targets(GSTextureCache::ColorTarget);
	// Two outcomes are accepted: the target is gone, or it remains with its colour channels marked
	// as not valid.
	EXPECT_TRUE(left.empty() || !left.front()->color_channels_ok);
}

TEST(GSRendererHWClears, MemoryClearIsFoundByTheNextDrawOnly)
{
	HwDraw clear;
	clear.quads = {{{0, 0, 640, 448}, {}, 0x12, 0x34, 0x56, 0x78}};
	// The next draw finds it, in its own format too; the one after does not.
	struct Look
	{
		const char* what;
		uint32_t psm;
		GSRect rect;
		bool expected;
	};
	const std::vector<Look> looks = {
		{"inside", GSPsm::C_32, {0, 0, 640, 448}, true},
		{"beyond its bottom", GSPsm::C_32, {0, 0, 640, 449}, false},
		{"16-bit view: twice as tall", GSPsm::C_16, {0, 0, 640, 890}, true},
	};
	for (const Look& look : looks)
	{
		// A new harness for each row makes the reader the draw directly after the clear.
		GSRendererHWHarness fresh;
		HwDraw again = clear;
		bool found = false;
		RunHwDraw(fresh, again, [&](GSRendererHWTestAccess& r) { r.ClearInLocalMemory(false, false, true, 0, true, false, false, 0); });
		HwDraw reader;
		reader.tme = true;
		// The search is passed only a rectangle, so the row's format reaches it through TEX0.
		reader.tex0 = Tex0Value(0, 10, look.psm, 10, 10);
		RunHwDraw(fresh, reader, [&](GSRendererHWTestAccess& r) { found = r.FindRecentClearCovering(look.rect); });
		EXPECT_EQ(found, look.expected) << look.what;
		// This rectangle lies well inside the cleared area, so only the distance in draws can make
		// the search miss.
		RunHwDraw(fresh, reader, [&](GSRendererHWTestAccess& r) { found = r.FindRecentClearCovering({0, 0, 8, 8}); });
		EXPECT_FALSE(found) << look.what << ": two draws later";
	}
}

TEST(GSRendererHWClears, MemoryClearNeedsAFullWidthCover)
{
	GSRendererHWHarness h;
	HwDraw narrow;
	narrow.quads = {{{0, 0, 512, 448}}}; // 640 wide buffer: more than a page short
	// Starts as the opposite of what is expected, so the test also fails if the callback does not
	// run.
	bool recorded = true;
	RunHwDraw(h, narrow, [&](GSRendererHWTestAccess& r) { recorded = r.ClearInLocalMemory(false, false, true, 0, true, false, false, 0); });
	EXPECT_FALSE(recorded);
	EXPECT_TRUE(h.renderer->Transfers().empty());
}

TEST(GSRendererHWClears, DeviceClears)
{
	struct Case
	{
		const char* what;
		std::function<void(HwDraw&)> set;
		bool giveDepth;
		bool skipDepth;
		// The return value, which is not the same as whether colour was cleared: with the depth
		// target skipped the call returns false although the colour clear is pending.
		bool expected;
		uint32_t storedColour; // 0: no clear
		uint8_t corrected;
	};
	// The default colour is 0x40302010. Corrected alpha is doubled: 0x40 becomes 0x80, and 0x80
	// would become 0x100 and is held at 0xFF. Alpha 0x90 is above 0x80, so it stays as it is and
	// the target is marked uncorrected. In a 16-bit frame alpha 0x40 has its top bit clear and is
	// stored as 0. Both 16-bit rows set DIMX, so DTHE alone separates them.
	const std::vector<Case> cases = {
		{"alpha 0x40 is stored corrected", [](HwDraw&) {}, false, false, true, 0x80302010u, 1},
		{"alpha 0x80 becomes 0xFF", [](HwDraw& d) { d.quads[0].a = 0x80; }, false, false, true, 0xFF302010u, 1},
		{"alpha 0x90 is stored as it is", [](HwDraw& d) { d.quads[0].a = 0x90; }, false, false, true, 0x90302010u, 0},
		{"colour only, depth target skipped", [](HwDraw&) {}, true, true, false, 0x80302010u, 1},
		{"colour and depth", [](HwDraw&) {}, true, false, true, 0x80302010u, 1},
		{"dithered 16-bit clear", [](HwDraw& d) { d.frame = FrameValue(0, 10, GSPsm::C_16); d.dthe = 1; d.dimx = 0x10; }, false, false, false, 0, 0},
		{"16-bit clear without dithering", [](HwDraw& d) { d.frame = FrameValue(0, 10, GSPsm::C_16); d.dimx = 0x10; }, false, false, true, 0x00302010u, 1},
		{"target larger than the draw", [](HwDraw& d) { d.quads[0].rect = {0, 0, 640, 200}; }, false, false, false, 0, 0},
		{"colours differ", [](HwDraw& d) { d.quads.push_back({{0, 200, 640, 448}, {}, 1, 2, 3, 4}); }, false, false, false, 0, 0},
	};
	for (const Case& c : cases)
	{
		GSRendererHWHarness h;
		HwDraw d;
		d.quads = {{{0, 0, 640, 448}}};
		d.zbuf = ZbufValue(0x100, GSPsm::Z_24, false);
		// Applied after the defaults, so a row can replace any of them. The target's format is
		// then decoded from the resulting FRAME, which keeps target and draw in agreement.
		c.set(d);
		GIFRegFRAME frame;
		frame.U64 = d.frame;
		Target* colour = MakeHwTarget(h, GSTextureCache::ColorTarget, 0, 10, static_cast<uint32_t>(frame.PSM), {640, 448});
		Target* depth = c.giveDepth ? MakeHwTarget(h, GSTextureCache::DepthTarget, 0x100 * 32, 10, GSPsm::Z_24, {640, 448}) : nullptr;
		ASSERT_NE(colour, nullptr);
		// A known state and a planted dirty area: ClearPending can then come only from the call
		// under test, and the empty dirty list shows that the clear also discarded pending
		// updates.
		colour->host_texture->SetState(GSTextureState::Defined);
		colour->AddDirtyArea({0, 0, 8, 8}, GSPsm::C_32, 10, 0xF, false);
		bool result = !c.expected;
		RunHwDraw(h, d, [&](GSRendererHWTestAccess& r) { result = r.ClearTargetsOnDevice(colour, depth, false, c.skipDepth); });
		EXPECT_EQ(result, c.expected) << c.what;
		if (c.storedColour)
		{
			EXPECT_EQ(colour->host_texture->State(), GSTextureState::ClearPending) << c.what;
			EXPECT_EQ(colour->host_texture->ClearColor(), c.storedColour) << c.what;
			EXPECT_EQ(colour->alpha_corrected, c.corrected) << c.what;
			EXPECT_TRUE(colour->dirty_areas.Empty()) << c.what;
		}
		else
		{
			EXPECT_EQ(colour->host_texture->State(), GSTextureState::Defined) << c.what;
		}
		if (depth && !c.skipDepth)
		{
			EXPECT_EQ(depth->host_texture->State(), GSTextureState::ClearPending) << c.what;
		}
	}
}

namespace
{
	struct FoldResult
	{
		bool changed = false;
		bool noColor = false;
		bool noDepth = false;
		GIFRegFRAME frame{};
		GIFRegZBUF zbuf{};
		GSRect rect{};
		uint32_t vertices = 0;
	};

	// Runs one fold inside a draw and copies out the state it leaves. The copies are needed
	// because the harness is gone when this returns. Both flags start false, so a true one was set
	// by the fold.
	FoldResult Fold(const HwDraw& d, const std::function<bool(GSRendererHWTestAccess&, bool&, bool&)>& fold)
	{
		GSRendererHWHarness h;
		FoldResult out;
		RunHwDraw(h, d, [&](GSRendererHWTestAccess& r) {
			out.changed = fold(r, out.noColor, out.noDepth);
			out.frame = r.working.FRAME;
			out.zbuf = r.working.ZBUF;
			out.rect = r.DrawRect();
			out.vertices = r.Vertices().tail;
		});
		return out;
	}

	// Strips of 32 pixels, alternately through FRAME and ZBUF of one buffer: here the colour
	// strips, whose value equals the depth the other strips write.
	HwDraw Strips()
	{
		HwDraw d;
		d.frame = FrameValue(0, 4, GSPsm::C_32);
		// Z_32 orders the blocks within a page differently from C_32. A depth write at x 0 to 32
		// therefore lands where the colour format sees x 32 to 64, and one set of sprites with
		// both writes on fills the whole page width.
		d.zbuf = ZbufValue(0, GSPsm::Z_32, false);
		d.quads.clear();
		// Four strips start at 0, 64, 128 and 192, each followed by a gap as wide as itself. The
		// bytes 0x44, 0x33, 0x22, 0x11 make the colour 0x11223344, equal to the depth.
		for (int32_t x = 0; x < 256; x += 64)
			d.quads.push_back({{x, 0, x + 32, 224}, {}, 0x44, 0x33, 0x22, 0x11, 0x11223344u});
		return d;
	}
} // namespace

TEST(GSRendererHWClears, MergeStripedClear)
{
	const auto fold = [](GSRendererHWTestAccess& r, bool& c, bool& z) { return r.MergeStripedClear(c, z); };
	const FoldResult hit = Fold(Strips(), fold);
	ASSERT_TRUE(hit.changed);
	EXPECT_EQ(hit.rect, (GSRect{0, 0, 256, 224})) << "the last colour strip grows over the depth strip after it";
	// Two vertices are a single sprite: the four strips have become one rectangle.
	EXPECT_EQ(hit.vertices, 2u);
	EXPECT_TRUE(hit.zbuf.ZMSK);
	EXPECT_FALSE(hit.noColor);
	EXPECT_TRUE(hit.noDepth);

	struct Miss
	{
		const char* what;
		std::function<void(HwDraw&)> set;
	};
	// Each row breaks one condition of the fold and leaves the others met. In the last, strips 16
	// wide at a spacing of 64 leave gaps of 48, which depth strips of the same width cannot fill.
	const std::vector<Miss> misses = {
		{"depth masked", [](HwDraw& d) { d.zbuf = ZbufValue(0, GSPsm::Z_32, true); }},
		{"bases two pages apart", [](HwDraw& d) { d.zbuf = ZbufValue(2, GSPsm::Z_32, false); }},
		{"formats of different size", [](HwDraw& d) { d.zbuf = ZbufValue(0, GSPsm::Z_16, false); }},
		{"colour is not the depth", [](HwDraw& d) { for (HwQuad& q : d.quads) q.z = 0x11223345u; }},
		{"strips 16 wide, 64 apart", [](HwDraw& d) { for (size_t i = 0; i < d.quads.size(); i++) d.quads[i].rect = {static_cast<int32_t>(i) * 64, 0, static_cast<int32_t>(i) * 64 + 16, 224}; }},
	};
	for (const Miss& m : misses)
	{
		HwDraw d = Strips();
		m.set(d);
		EXPECT_FALSE(Fold(d, fold).changed) << m.what;
	}
}

// Frame and depth share a base here, so one of the two writes is redundant. In the three draws
// that fold, the write with fewer bits is dropped: 16-bit depth under a 32-bit colour, or 24
// colour bits under a 32-bit depth.
TEST(GSRendererHWClears, DropUnneededClearTarget)
{
	const auto fold = [](GSRendererHWTestAccess& r, bool& c, bool& z) { return r.DropUnneededClearTarget(c, z, 0xFFFFFFFFu); };
	HwDraw zero;
	zero.frame = FrameValue(0, 10, GSPsm::C_32);
	zero.zbuf = ZbufValue(0, GSPsm::Z_16, false);
	zero.quads = {{{0, 0, 640, 448}, {}, 0, 0, 0, 0, 0}};
	FoldResult r = Fold(zero, fold);
	EXPECT_TRUE(r.changed);
	EXPECT_TRUE(r.zbuf.ZMSK) << "a zero clear through a 32-bit frame and a 16-bit depth drops the depth";
	EXPECT_TRUE(r.noDepth);

	HwDraw coloured = zero;
	coloured.quads[0].r = 5;
	r = Fold(coloured, fold);
	EXPECT_TRUE(r.changed);
	EXPECT_TRUE(r.zbuf.ZMSK) << "32 written bits do not fit a 16-bit depth: the colour stays";
	EXPECT_FALSE(r.noColor);

	// Colour is 5 and depth is 0, yet the fold still applies: the written widths decide, not equal
	// values.
	HwDraw wide = coloured;
	wide.zbuf = ZbufValue(0, GSPsm::Z_32, false);
	wide.frame = FrameValue(0, 10, GSPsm::C_32, 0xFF000000u); // 24 bits written, under Z_32's 32
	r = Fold(wide, fold);
	EXPECT_TRUE(r.changed);
	EXPECT_EQ(r.frame.FBMSK, 0xFFFFFFFFu) << "the depth write holds every colour bit";
	EXPECT_TRUE(r.noColor);
	EXPECT_FALSE(r.zbuf.ZMSK);

	HwDraw apart = coloured;
	apart.zbuf = ZbufValue(1, GSPsm::Z_16, false);
	EXPECT_FALSE(Fold(apart, fold).changed) << "different bases";
	HwDraw unaligned = coloured;
	// 600 is nine pages of 64 pixels and 24 more, so the last page column would be covered only in
	// part.
	unaligned.quads[0].rect = {0, 0, 600, 448};
	EXPECT_FALSE(Fold(unaligned, fold).changed) << "right edge not a multiple of 64";
}

TEST(GSRendererHWClears, MergeHalfClear)
{
	// The two halves of a 640 x 256 buffer (ten pages across, four down each) through a frame and
	// a depth buffer of one layout: the upper half from page 0, the lower from page 40.
	HwDraw half;
	// 128 lines are four page rows of ten pages, so a half takes 40 pages and the other half
	// begins at page 40.
	half.frame = FrameValue(40, 10, GSPsm::C_32);
	half.zbuf = ZbufValue(0, GSPsm::Z_32, false);
	half.test = TestValue(false, 0, 0, 0) | (1ull << 16) | (1ull << 17); // ZTE, ZTST ALWAYS
	half.quads = {{{0, 0, 640, 128}, {}, 0, 0, 0, 0, 0}};
	const auto fold = [](GSRendererHWTestAccess& r, bool& c, bool& z) {
		// The depth buffer in the frame's own layout: the pair the fold joins.
		r.working.ZBUF.PSM = GSPsm::C_32;
		return r.MergeHalfClear(c, z);
	};
	const FoldResult hit = Fold(half, fold);
	ASSERT_TRUE(hit.changed);
	EXPECT_EQ(hit.rect, (GSRect{0, 0, 640, 256})) << "grown downwards over the later half";
	EXPECT_EQ(hit.frame.FBP, 0u) << "retargeted to the lower base";
	EXPECT_TRUE(hit.zbuf.ZMSK);
	EXPECT_TRUE(hit.noDepth);

	// The half from page 0 ends at page 39, so a base of 41 leaves page 40 between the halves. In
	// the first row, ZTST 2 is GEQUAL, under which some pixels could keep their old contents.
	const std::vector<std::pair<const char*, std::function<void(HwDraw&)>>> misses = {
		{"depth test not ALWAYS", [](HwDraw& d) { d.test = (1ull << 16) | (2ull << 17); }},
		{"later base beyond the draw's pages", [](HwDraw& d) { d.frame = FrameValue(41, 10, GSPsm::C_32); }},
		{"colour differs from depth", [](HwDraw& d) { d.quads[0].r = 1; }},
	};
	for (const auto& [what, set] : misses)
	{
		HwDraw d = half;
		set(d);
		EXPECT_FALSE(Fold(d, fold).changed) << what;
	}
	// A frame of width 0 whose next draw is twice as wide would grow downwards by pages per row:
	// there are none, and nothing folds.
	{
		GSRendererHWHarness h;
		HwDraw zeroWide = half;
		zeroWide.frame = FrameValue(40, 0, GSPsm::C_32);
		GifStreamBuilder next;
		next.WriteRegisters({{GIFRegAddress::FRAME_1, FrameValue(40, 2, GSPsm::C_32)}});
		bool changed = true;
		RunHwDraw(h, zeroWide, [&](GSRendererHWTestAccess& r) {
			bool c = false;
			bool z = false;
			r.working.ZBUF.PSM = GSPsm::C_32;
			changed = r.MergeHalfClear(c, z);
		}, &next);
		EXPECT_FALSE(changed);
	}
	// Formats that store pixels differently never fold, whatever the value.
	EXPECT_FALSE(Fold(half, [](GSRendererHWTestAccess& r, bool& c, bool& z) { return r.MergeHalfClear(c, z); }).changed);
}

TEST(GSRendererHWClears, ClassifyClearDrawAndItsValue)
{
	struct Case
	{
		const char* what;
		std::function<void(HwDraw&)> set;
		// 0 is not a clear, 1 replaces everything the format stores, and 2 is a constant draw that
		// leaves or mixes in part of the destination.
		int32_t kind;
		// Worked out whatever the kind is: the rows of kind 0 still expect the vertex colour.
		uint32_t colour;
	};
	constexpr uint32_t Cs = GSBlendColor::Source, Cd = GSBlendColor::Destination, Zero = GSBlendColor::Zero;
	constexpr uint32_t As = GSBlendAlpha::Source, Fix = GSBlendAlpha::Fixed;
	// FBA sets the top alpha bit, turning 0x40 into 0xC0. The 16-bit row cuts red 0x17 to its
	// upper five bits, 0x10. Blending computes (A - B) * C / 128 + D: with FIX 128, (Cs - Cd) + Cd
	// is just Cs and the draw stays a full clear, while source alpha 0x40 mixes in half of Cd. Cs
	// - Cs + 0 gives black, and alpha, which blending does not change, remains 0x40.
	const std::vector<Case> cases = {
		{"constant sprite", [](HwDraw&) {}, 1, 0x40302010u},
		{"frame alpha bit", [](HwDraw& d) { d.fba = 1; }, 1, 0xC0302010u},
		{"24-bit frame drops alpha", [](HwDraw& d) { d.frame = FrameValue(0, 10, GSPsm::C_24); }, 1, 0x00302010u},
		{"16-bit frame keeps the stored bits", [](HwDraw& d) { d.frame = FrameValue(0, 10, GSPsm::C_16); d.quads[0].r = 0x17; d.quads[0].a = 0x80; }, 1, 0x80302010u},
		{"partly masked", [](HwDraw& d) { d.frame = FrameValue(0, 10, GSPsm::C_32, 0xFF000000u); }, 2, 0x40302010u},
		{"masked bits the 24-bit format does not store", [](HwDraw& d) { d.frame = FrameValue(0, 10, GSPsm::C_24, 0xFF000000u); }, 1, 0x00302010u},
		{"textured", [](HwDraw& d) { d.tme = true; }, 0, 0x40302010u},
		{"alpha test", [](HwDraw& d) { d.test = TestValue(true, GSAlphaTestMethod::Always, 0, 0); }, 0, 0x40302010u},
		{"depth test GEQUAL", [](HwDraw& d) { d.test = (1ull << 16) | (2ull << 17); }, 0, 0x40302010u},
		{"colours differ", [](HwDraw& d) { d.quads.push_back({{0, 32, 64, 64}, {}, 1, 2, 3, 4}); }, 0, 0x40302010u},
		{"blend of Cs with FIX 128", [](HwDraw& d) { d.abe = true; d.alpha = AlphaValue(Cs, Cd, Fix, Cd, 128); }, 1, 0x40302010u},
		{"blend of Cs and Cd", [](HwDraw& d) { d.abe = true; d.alpha = AlphaValue(Cs, Cd, As, Cd); }, 2, 0x40302010u},
		{"blend to zero keeps alpha only", [](HwDraw& d) { d.abe = true; d.alpha = AlphaValue(Cs, Cs, As, Zero); }, 2, 0x40000000u},
	};
	for (const Case& c : cases)
	{
		GSRendererHWHarness h;
		HwDraw d;
		d.quads = {{{0, 0, 64, 32}}};
		c.set(d);
		int32_t kind = -1;
		uint32_t colour = 0;
		RunHwDraw(h, d, [&](GSRendererHWTestAccess& r) {
			kind = r.ClassifyClearDraw();
			colour = r.ClearColorOfDraw();
		});
		EXPECT_EQ(kind, c.kind) << c.what;
		EXPECT_EQ(colour, c.colour) << c.what;
	}
}

TEST(GSRendererHWClears, DrawEffectTests)
{
	struct Case
	{
		const char* what;
		std::function<void(HwDraw&)> set;
		// Whether some pixel may fail a test and leave the frame unwritten. Masks and blending do
		// not count here, as the masked and blended rows expect false.
		bool keeps;
		// Judged apart from the pixel tests: the row whose alpha test can fail still expects true.
		// A full overwrite therefore needs this together with a false result from the first query.
		bool rgb;
		bool alpha;
	};
	constexpr uint32_t Cs = GSBlendColor::Source, Cd = GSBlendColor::Destination;
	constexpr uint32_t As = GSBlendAlpha::Source, Ad = GSBlendAlpha::Destination;
	// Depth 0xFFFF passes GEQUAL against any 16-bit value, while 0xFFFE fails against a stored
	// 0xFFFF. Mask 0x100 protects a single green bit, which is enough to deny the RGB overwrite.
	// Blending by destination alpha reads the old alpha, so that row expects false for alpha as
	// well as RGB.
	const std::vector<Case> cases = {
		{"plain draw", [](HwDraw&) {}, false, true, true},
		{"alpha test that can fail", [](HwDraw& d) { d.test = TestValue(true, GSAlphaTestMethod::Greater, 0x10, GSAlphaFailMode::Keep); }, true, true, true},
		{"failing alpha test writes the frame anyway", [](HwDraw& d) { d.test = TestValue(true, GSAlphaTestMethod::Greater, 0x10, GSAlphaFailMode::FrameOnly); }, false, true, true},
		{"never, RGB only, on a 32-bit frame", [](HwDraw& d) { d.test = TestValue(true, GSAlphaTestMethod::Never, 0, GSAlphaFailMode::RgbOnly); }, true, true, false},
		{"depth GEQUAL at the format's maximum", [](HwDraw& d) { d.test = (1ull << 16) | (2ull << 17); d.zbuf = ZbufValue(0x100, GSPsm::Z_16, false); d.quads[0].z = 0xFFFF; }, false, true, true},
		{"depth GEQUAL below it", [](HwDraw& d) { d.test = (1ull << 16) | (2ull << 17); d.zbuf = ZbufValue(0x100, GSPsm::Z_16, false); d.quads[0].z = 0xFFFE; }, true, true, true},
		{"alpha masked", [](HwDraw& d) { d.frame = FrameValue(0, 10, GSPsm::C_32, 0xFF000000u); }, false, true, false},
		{"one colour bit masked", [](HwDraw& d) { d.frame = FrameValue(0, 10, GSPsm::C_32, 0x00000100u); }, false, false, true},
		{"blend with Cd", [](HwDraw& d) { d.abe = true; d.alpha = AlphaValue(Cs, Cd, As, Cd); }, false, false, true},
		{"blend by destination alpha", [](HwDraw& d) { d.abe = true; d.alpha = AlphaValue(Cs, Cd, Ad, Cd); }, false, false, false},
	};
	for (const Case& c : cases)
	{
		GSRendererHWHarness h;
		HwDraw d;
		d.quads = {{{0, 0, 64, 32}}};
		c.set(d);
		// All three start as the opposite of the expected values, so a query that does not run
		// cannot pass by chance.
		bool keeps = !c.keeps;
		bool rgb = !c.rgb;
		bool alpha = !c.alpha;
		RunHwDraw(h, d, [&](GSRendererHWTestAccess& r) {
			keeps = r.DrawMayKeepDestination();
			rgb = r.OverwritesDestinationRgb();
			alpha = r.OverwritesDestinationAlpha();
		});
		EXPECT_EQ(keeps, c.keeps) << c.what;
		EXPECT_EQ(rgb, c.rgb) << c.what;
		EXPECT_EQ(alpha, c.alpha) << c.what;
	}
}
