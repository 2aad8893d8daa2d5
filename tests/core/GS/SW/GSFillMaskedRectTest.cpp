// The solid-sprite fill: the same memory as the reference scanline drawing the sprite row by row,
// and the rasterizer's choice between the two.
#include "GSRasterizerLevels.h"
#include "GSRasterizerTestUtil.h"

#include "core/GS/Memory/GSPsmTable.h"
#include "core/GS/Renderers/SW/GSRegisterValuesSW.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <random>

using namespace kvex::test;

namespace
{
	uint32_t FormatClass(uint32_t psm)
	{
		return GSPsmInfoFor(psm).formatClass;
	}

	// A solid sprite's constants: untextured, flat, no blending, tests or fog.
	struct SolidDraw
	{
		// FRAME and ZBUF stay as members because the offsets and both layouts in the constructor
		// are built from them.
		GIFRegFRAME FRAME{};
		GIFRegZBUF ZBUF{};
		// Held as long as g, whose pixel_rows and pixel_columns are taken from it.
		std::shared_ptr<const GSFrameDepthOffsets> offsets;
		std::unique_ptr<GSScanlineGlobals> g = std::make_unique<GSScanlineGlobals>();
		GSVertexSW vertex{};

		SolidDraw(uint32_t framePsm, uint32_t depthPsm, uint32_t fm, uint32_t zm, uint8_t* memory)
		{
			// Fields not set below must read as zero, since the scanline code takes its whole
			// state from this block.
			std::memset(static_cast<void*>(g.get()), 0, sizeof(*g));
			FRAME.PSM = framePsm;
			// At 32 bits a pixel a row of this buffer is ten pages. The largest random rectangle
			// below ends at x 678, y 658, which is page 3 + 20 * 10 + 10 = 213 for the frame and
			// 300 + 210 = 510 for depth, so the two buffers never overlap and stay within the 512
			// pages of memory.
			FRAME.FBP = 3;
			FRAME.FBW = 10;
			ZBUF.PSM = depthPsm;
			ZBUF.ZBP = 300;
			offsets = GSFrameDepthOffsets::Build(FRAME, ZBUF);
			g->pixel_rows = offsets->rows;
			g->pixel_columns = offsets->columns;
			g->frame_layout = GSOffset(FRAME.Block(), static_cast<uint32_t>(FRAME.FBW), framePsm);
			// The depth buffer has no width of its own and shares FBW with the frame.
			g->depth_layout = GSOffset(ZBUF.Block(), static_cast<uint32_t>(FRAME.FBW), depthPsm);
			g->local_memory = memory;

			GSDrawScanlineSelector sel = GSDrawScanlineSelector::Initial(GSPrimClass::Sprite);
			const uint32_t fmsk = GSPsmInfoFor(framePsm).frameMask;
			sel.fpsm = FormatClass(framePsm);
			sel.zpsm = FormatClass(depthPsm);
			// Only mask bits that exist in the format count: a mask covering all of them turns the
			// write off. The frame is read back only for a partial mask, so fm = 0 gives fwrite 1
			// and rfb 0, and 0xFFFFFFFF gives 0 for both.
			sel.fwrite = (fm & fmsk) != fmsk;
			sel.rfb = (fm & fmsk) != 0 && sel.fwrite;
			sel.zw = zm == 0;
			sel.ztst = GSDepthTestMethod::Always;
			// A buffer that is not written gets class 3 in the selector whatever its format, while
			// the masks below still use the format's real class.
			if (!sel.fwrite)
				sel.fpsm = 3;
			if (!sel.zw)
				sel.zpsm = 3;
			g->frame_mask = GSScanlineGlobals::FrameMaskFor(fm, FormatClass(framePsm));
			g->depth_mask = GSScanlineGlobals::DepthMaskFor(zm == 0 ? 0 : 0xFFFFFFFFu, FormatClass(depthPsm));
			g->selector = sel;
		}
	};

	// Fills memory with a pattern, rect with the reference scanline and with FillMaskedRect; the
	// memories must match.
	template <typename L>
	testing::AssertionResult FillMatchesReference(const GSRect& rect, SolidDraw& ref, SolidDraw& fill, GSScanlineMemory& a,
		GSScanlineMemory& b)
	{
		auto local = std::make_unique<GSScanlineLocalData>();
		std::memset(static_cast<void*>(local.get()), 0, sizeof(*local));
		// Globals are bound before setup, which works from the selector found through them.
		local->BindGlobals(*ref.g);
		// Two equal vertices and a zero step: nothing varies across the sprite.
		const GSVertexSW v[2] = {ref.vertex, ref.vertex};
		const uint16_t index[2] = {0, 1};
		L::Drawer::SetupPrimReference(v, index, GSVertexSW{}, *local);
		for (int y = rect.top; y < rect.bottom; y++)
			L::Drawer::DrawScanlineReference(rect.right - rect.left, rect.left, y, ref.vertex, *local);

		// Only the globals change here. The fill gets no setup call of its own, so its colour and
		// depth have to come from the vertex passed in.
		local->BindGlobals(*fill.g);
		L::Drawer::FillMaskedRect(rect, fill.vertex, *local);

		// All 4 MB are compared, so a write outside the rectangle fails as well as a wrong pixel
		// inside it.
		if (std::memcmp(a.data(), b.data(), 4 * 1024 * 1024) == 0)
			return testing::AssertionSuccess();
		size_t offset = 0;
		// Needs no bound, because memcmp has already found a difference.
		while (a.data()[offset] == b.data()[offset])
			offset++;
		return testing::AssertionFailure() << "first difference at byte 0x" << std::hex << offset << ": reference 0x"
										   << int{a.data()[offset]} << ", fill 0x" << int{b.data()[offset]};
	}

	template <typename L>
	class GSFillMaskedRectTest : public ::testing::Test
	{
	protected:
		void SetUp() override { KVEX_SKIP_UNLESS_RUNNABLE(L); }
	};
	TYPED_TEST_SUITE(GSFillMaskedRectTest, RasterizerLevels);
} // namespace

TYPED_TEST(GSFillMaskedRectTest, WritesWhatTheReferenceScanlineWrites)
{
	const uint32_t framePsms[] = {0x00, 0x01, 0x02, 0x0A};
	const uint32_t depthPsms[] = {0x30, 0x31, 0x32, 0x3A};
	auto a = std::make_unique<GSScanlineMemory>();
	auto b = std::make_unique<GSScanlineMemory>();
	for (uint32_t seed = 1; seed <= 160; seed++)
	{
		// Seeded anew for each case, so a failing seed can be repeated alone. An added or
		// reordered rng call changes the cases that follow from every seed.
		std::mt19937 rng(seed);
		const uint32_t framePsm = framePsms[rng() % 4], depthPsm = depthPsms[rng() % 4];
		// One third of the cases have no mask, one sixth a full mask and half a random one.
		const uint32_t fm = rng() % 3 == 0 ? 0 : rng() % 4 == 0 ? 0xFFFFFFFFu : static_cast<uint32_t>(rng());
		const uint32_t zm = rng() % 3 == 0 ? 0xFFFFFFFFu : 0;
		a->Fill(seed);
		// Equal starting contents make the masked bits and the surroundings comparable too.
		b->CopyFrom(*a);
		SolidDraw ref(framePsm, depthPsm, fm, zm, a->data());
		SolidDraw fill(framePsm, depthPsm, fm, zm, b->data());
		if (!ref.g->selector.fwrite && !ref.g->selector.zw)
			continue;
		const bool fba = rng() & 1;
		ref.g->selector.fba = fill.g->selector.fba = fba;

		GSVertexSW v{};
		// Vertex colours stay within 0 to 255 x 128, where saturating and wrapping agree.
		for (float& c : v.c)
			c = static_cast<float>(rng() % 32641);
		// Keeps the depth within the format's range: 32 bits for class 0, 24 for class 1, 16
		// otherwise.
		const uint32_t zmax = FormatClass(depthPsm) == 0 ? 0xFFFFFFFFu : FormatClass(depthPsm) == 1 ? 0xFFFFFFu : 0xFFFFu;
		v.SetSpriteDepth(static_cast<uint32_t>(rng()) & zmax);
		ref.vertex = fill.vertex = v;

		const int left = static_cast<int>(rng() % 600), top = static_cast<int>(rng() % 600);
		// At least one pixel each way, so never empty. The right edge can reach 679, beyond the
		// 640 pixels of FBW 10.
		const GSRect rect{left, top, left + 1 + static_cast<int>(rng() % 80), top + 1 + static_cast<int>(rng() % 60)};
		ASSERT_TRUE(FillMatchesReference<TypeParam>(rect, ref, fill, *a, *b))
			<< "seed " << seed << ", " << ref.g->selector.ToString() << ", rect " << rect.left << "," << rect.top << "-" << rect.right
			<< "," << rect.bottom;
	}
}

TYPED_TEST(GSFillMaskedRectTest, MasksAndSixteenBitColour)
{
	auto memory = std::make_unique<GSScanlineMemory>();
	auto local = std::make_unique<GSScanlineLocalData>();
	// 20 by 20 pixels, starting and ending off any multiple of four or eight so that vector groups
	// are partly covered at both sides.
	const GSRect rect{3, 5, 23, 25};

	// Full masks write nothing.
	memory->Fill(7);
	auto before = std::make_unique<GSScanlineMemory>();
	before->CopyFrom(*memory);
	SolidDraw none(0x00, 0x30, 0xFFFFFFFFu, 0xFFFFFFFFu, memory->data());
	local->BindGlobals(*none.g);
	TypeParam::Drawer::FillMaskedRect(rect, none.vertex, *local);
	EXPECT_EQ(std::memcmp(memory->data(), before->data(), 4 * 1024 * 1024), 0);

	// Colour bytes (0xFF, 0x00, 0xFF, 0x80) in a 16-bit frame: 0xFC1F everywhere in the rectangle
	// and nowhere else.
	std::memset(memory->data(), 0, 4 * 1024 * 1024);
	SolidDraw c16(0x02, 0x30, 0, 0xFFFFFFFFu, memory->data());
	// Vertex colours are scaled by 128. Red 0xFF keeps five bits as 0x001F, blue 0xFF becomes
	// 0x7C00 and alpha 0x80 sets 0x8000, together 0xFC1F.
	c16.vertex.c[0] = 255.0f * 128.0f;
	c16.vertex.c[1] = 0.0f;
	c16.vertex.c[2] = 255.0f * 128.0f;
	c16.vertex.c[3] = 128.0f * 128.0f;
	local->BindGlobals(*c16.g);
	TypeParam::Drawer::FillMaskedRect(rect, c16.vertex, *local);
	size_t written = 0;
	const uint16_t* units = reinterpret_cast<const uint16_t*>(memory->data());
	for (size_t i = 0; i < 2 * 1024 * 1024; i++)
	{
		if (units[i] == 0)
			continue;
		EXPECT_EQ(units[i], 0xFC1F) << "unit " << i;
		written++;
	}
	// 20 * 20 pixels. A missed pixel reads zero and is skipped above, so only this count catches
	// it.
	EXPECT_EQ(written, 400u);
}

TYPED_TEST(GSFillMaskedRectTest, TheRasterizerFillsSolidSpritesOnlyWithoutScanMask)
{
	auto memory = std::make_unique<GSScanlineMemory>();
	for (uint8_t scanmask : {0, 2, 3})
	{
		memory->Fill(3);
		SolidDraw solid(0x00, 0x30, 0, 0xFFFFFFFFu, memory->data());
		GSVertexSW v[2] = {MakeVertex(0, 0), MakeVertex(16, 16)};
		GSRasterizerData data;
		PrepareRecordedDraw(data, GSPrimClass::Sprite, v, 2);
		data.global = *solid.g;
		// Set after the copy of the globals, which would overwrite them. The recorders log calls
		// instead of drawing, so a sprite filled directly leaves the log empty.
		data.global.setup_function = &RecordSetup;
		data.global.scanline_function = &RecordScanline;
		data.scanmask = scanmask;

		RasterizerCallLog::Instance().Clear();
		typename TypeParam::Drawer drawer;
		auto rasterizer = std::make_unique<typename TypeParam::Rasterizer>(&drawer, 0, 1);
		rasterizer->Draw(data);
		if (scanmask == 0)
		{
			EXPECT_TRUE(RasterizerCallLog::Instance().Calls().empty());
			// An empty log alone would also fit a sprite that was dropped; 16 * 16 counted pixels
			// show that it was filled.
			EXPECT_EQ(rasterizer->GetPixels(false), 256);
		}
		else
		{
			EXPECT_EQ(RasterizerCallLog::Instance().Of('S').size(), 1u);
			// Scan masks 2 and 3 each drop every other row, leaving 8 of the 16.
			EXPECT_EQ(RasterizerCallLog::Instance().Of('s').size(), 8u) << "scan mask " << int{scanmask};
		}

		// Dithered, the sprite goes through the pipeline too.
		data.global.selector.dthe = 1;
		// With the scan mask off again, dithering alone keeps the sprite from the fill, and all 16
		// rows are logged.
		data.scanmask = 0;
		RasterizerCallLog::Instance().Clear();
		rasterizer->Draw(data);
		EXPECT_EQ(RasterizerCallLog::Instance().Of('s').size(), 16u);
	}
}
