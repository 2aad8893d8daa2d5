// Display targets and the small target searches: which target holds a displayed buffer, how it is
// re-laid, grown or made, and the re-laying of pages for another width judged against GS memory.

#include "GSTextureCacheFixture.h"
#include "GSTextureCacheUploads.h"
#include "LogCapture.h"

#include "core/GS/Memory/GSPsmRelations.h"
#include "core/GS/Memory/GSPsmTable.h"
#include "core/GS/Renderers/Common/GSDevice.h"
#include "core/GS/Renderers/Common/GSTexture.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

using namespace kvex::test;

namespace
{
	// A target re-laid page by page: its kind, format and width, the new width (or the pages it
	// is shifted by) and its size.
	struct PageLayoutCase
	{
		int32_t kind;
		uint32_t psm;
		uint32_t width;
		uint32_t change;
		GSSize size;
	};

	class GSTextureCacheDisplay : public GSTextureCacheTest
	{
	protected:
		size_t TargetCount(int32_t kind = GSTextureCache::ColorTarget) const { return inspector->Targets(kind).size(); }
	};

	class GSTextureCacheDisplayUpload : public GSTextureCacheUploadTest
	{
	};

	uint32_t DisplayGradient(int32_t x, int32_t y)
	{
		return static_cast<uint32_t>(x * 0x010203 + y * 0x030201) | 0x80000000u;
	}
} // namespace

TEST_F(GSTextureCacheDisplayUpload, AFrameAGifTransferUploadedShowsMemoryOverTheDisplay)
{
	Upload(0x800, 10, GSPsm::C_32, 0, 0, 640, 224, DisplayGradient);
	const GSRect display = {0, 0, 640, 224};
	Target* t = cache->FindDisplayTarget(MakeBufferTEX0(0x800, 10, GSPsm::C_32), {640, 224}, 1.0f, false);
	ASSERT_NE(t, nullptr);
	t->RefreshFromMemory(false);
	EXPECT_TRUE(TextureShowsMemory(t->host_texture, 0x800, 10, GSPsm::C_32, display));
	EXPECT_TRUE(t->is_frame_target);
	// The exactly covering record made it: its channels are valid and it left the list.
	EXPECT_TRUE(t->color_channels_ok && t->alpha_lo_nibble_ok && t->alpha_hi_nibble_ok);
	EXPECT_TRUE(host.transfers.empty());
	// The next lookup finds the same target.
	EXPECT_EQ(cache->FindDisplayTarget(MakeBufferTEX0(0x800, 10, GSPsm::C_32), {640, 224}, 1.0f, false), t);
}

// A buffer shown from memory that a larger upload wrote, then drawn over in part once the
// upload's record is gone: the draw finds the shown target whole, and every row it does not reach
// still shows memory.
TEST_F(GSTextureCacheDisplayUpload, ABufferShownFromMemoryKeepsTheRowsADrawDoesNotReach)
{
	// A 1024-wide upload holding the 640-wide buffer, which no record then covers exactly.
	Upload(0, 16, GSPsm::C_32, 0, 0, 1024, 448, DisplayGradient);
	const GSRect display = {0, 0, 640, 448};
	Target* shown = cache->FindDisplayTarget(MakeBufferTEX0(0, 10, GSPsm::C_32), {640, 448}, 1.0f, false);
	ASSERT_NE(shown, nullptr);
	shown->RefreshFromMemory(false);
	ASSERT_TRUE(TextureShowsMemory(shown->host_texture, 0, 10, GSPsm::C_32, display));
	GSTexture* texture = shown->host_texture;

	host.transfers.clear();
	GSTextureCache::TargetLookup l;
	l.tex0 = MakeBufferTEX0(0, 10, GSPsm::C_32);
	l.size = {640, 160};
	l.kind = GSTextureCache::ColorTarget;
	l.used = true;
	l.preload = true; // the draw keeps what is there
	l.draw_rect = {96, 80, 160, 144};
	ASSERT_EQ(cache->FindOrCreateTarget(l), shown);
	shown->RefreshFromMemory(false);
	EXPECT_EQ(shown->host_texture, texture);
	EXPECT_TRUE(TextureShowsMemory(shown->host_texture, 0, 10, GSPsm::C_32, display));
	EXPECT_TRUE(CountersExact());
}

// Whole pages written as 32-bit pixels (as a state's memory comes in) and a 16-bit buffer shown
// from them before anything draws there: the display shows what memory holds, read in the
// buffer's format.
TEST_F(GSTextureCacheDisplayUpload, ABufferOfAnotherFormatShowsWholePagesAnUploadWrote)
{
	// Four rows of ten pages, which hold the 640 x 224 16-bit buffer.
	Upload(0x2000, 10, GSPsm::C_32, 0, 0, 640, 128, DisplayGradient);
	ASSERT_EQ(host.transfers.size(), 1u);
	const GSRect display = {0, 0, 640, 224};
	Target* t = cache->FindDisplayTarget(MakeBufferTEX0(0x2000, 10, GSPsm::C_16), {640, 224}, 1.0f, false);
	ASSERT_NE(t, nullptr);
	t->RefreshFromMemory(false);
	// Colour as the 16-bit pixels hold it; the alpha bit as the frame's alpha, which a shown target
	// keeps corrected (full where the bit is set).
	const GSPsmInfo& c16 = GSPsmInfoFor(GSPsm::C_16);
	size_t differing = 0;
	for (int32_t y = display.top; y < display.bottom; y++)
	{
		for (int32_t x = display.left; x < display.right; x++)
		{
			const uint32_t p = c16.readPixelXY(host.memory, x, y, 0x2000, 10);
			const uint32_t colour = ((p & 0x1F) << 3) | ((p & 0x3E0) << 6) | ((p & 0x7C00) << 9);
			const uint32_t texel = TexelWordAt(t->host_texture, x, y);
			if ((texel & 0x00FFFFFFu) != colour || ((texel >> 24) != 0) != ((p & 0x8000) != 0))
				differing++;
		}
	}
	EXPECT_EQ(differing, 0u);
	// The upload vouched for memory, not for this buffer: it stays on the list.
	EXPECT_EQ(host.transfers.size(), 1u);
	EXPECT_TRUE(CountersExact());
}

TEST_F(GSTextureCacheDisplay, AStaleTargetOfAnotherWidthIsReLaidOrDeleted)
{
	struct Case
	{
		const char* name;
		std::vector<uint32_t> dirtyWidths;
		bool kept;
	};
	const Case cases[] = {
		{"one dirty area of the wanted width: re-laid in place", {10}, true},
		{"one dirty area of another width: deleted", {8}, false},
		{"two dirty areas: deleted", {10, 10}, false},
	};
	for (const Case& c : cases)
	{
		SCOPED_TRACE(c.name);
		cache->Purge(true, true, true);
		Target* t = MakeTarget(GSTextureCache::ColorTarget, 0x800, 8, GSPsm::C_32, {512, 256});
		t->idle_vsyncs = 1;
		t->drawn_area = {0, 0, 64, 64};
		int32_t y = 0;
		for (uint32_t bw : c.dirtyWidths)
		{
			t->AddDirtyArea({0, y, 640, y + 16}, GSPsm::C_32, bw, GSPsmChannelMask(GSPsm::C_32), false);
			y += 64;
		}
		LogCapture log;
		Target* found = cache->FindDisplayTarget(MakeBufferTEX0(0x800, 10, GSPsm::C_32), {512, 16}, 1.0f, false);
		if (c.kept)
		{
			ASSERT_EQ(found, t);
			EXPECT_EQ(t->Tbw(), 10u);
			EXPECT_EQ(t->valid_area, (GSRect{0, 0, 512, 16}));
			EXPECT_TRUE(GSRectOps::IsEmpty(t->drawn_area));
			EXPECT_FALSE(log.contains("deleting"));
		}
		else
		{
			EXPECT_EQ(found, nullptr);
			EXPECT_EQ(TargetCount(), 0u);
			EXPECT_TRUE(log.contains("Wanted 800 psm 0 bw a, got 800 psm 0 bw 8, deleting"));
			EXPECT_FALSE(log.contains("2 Wanted"));
		}
		EXPECT_TRUE(CountersExact());
	}
}

TEST_F(GSTextureCacheDisplay, ABufferInTheLowerPartOfATallerTargetGrowsThatTarget)
{
	// 640 wide (10 pages): the displayed buffer starts 14 page rows (448 lines) down.
	Target* tall = PatternTarget(GSTextureCache::ColorTarget, 0, 10, GSPsm::C_32, {640, 896}, 5);
	const uint32_t lower = 14 * 10 * 32;
	Target* found = cache->FindDisplayTarget(MakeBufferTEX0(lower, 10, GSPsm::C_32), {640, 448}, 1.0f, false);
	EXPECT_EQ(found, tall);
	EXPECT_EQ(TargetCount(), 1u);
	EXPECT_EQ(tall->gs_size, (GSSize{640, 896}));

	// Growth for a buffer further down stops at 1280 rows, however far down it starts.
	for (int32_t height : {600, 2000})
	{
		cache->GrowDisplayTarget(*tall, MakeBufferTEX0(lower, 10, GSPsm::C_32), 640, height);
		EXPECT_LE(tall->gs_size.height, 1280);
		EXPECT_EQ(tall->host_texture->Height(), tall->gs_size.height);
	}
	EXPECT_EQ(tall->gs_size, (GSSize{640, 1280}));
	// The rows it gained come from memory.
	ASSERT_FALSE(tall->dirty_areas.Empty());
	EXPECT_EQ(tall->valid_area, (GSRect{0, 0, 640, 1280}));
	tall->RefreshFromMemory(true);
	EXPECT_TRUE(TextureShowsMemory(tall->host_texture, 0, 10, GSPsm::C_32, {0, 0, 640, 1280}));
	EXPECT_TRUE(CountersExact());
}

TEST_F(GSTextureCacheDisplay, AStaleContainingTargetOfAnotherWidthIsDeleted)
{
	// 512 x 1024 at block 0, 8 wide; the buffer (10 wide) lies on its second page row.
	Target* t = MakeTarget(GSTextureCache::ColorTarget, 0, 8, GSPsm::C_32, {512, 1024});
	t->idle_vsyncs = 1;
	t->AddDirtyArea({0, 0, 64, 32}, GSPsm::C_32, 8, GSPsmChannelMask(GSPsm::C_32), false);
	LogCapture log;
	EXPECT_EQ(cache->FindDisplayTarget(MakeBufferTEX0(0x100, 10, GSPsm::C_32), {64, 32}, 1.0f, false), nullptr);
	EXPECT_TRUE(log.contains("2 Wanted 100 psm 0 bw a, got 0 psm 0 bw 8, deleting"));
	EXPECT_EQ(TargetCount(), 0u);
}

TEST_F(GSTextureCacheDisplay, WithoutATargetOnlyARecentTransferOrFeedbackMakesOne)
{
	struct Case
	{
		const char* name;
		std::vector<GSTransferRecord> records;
		bool feedback;
		bool made;
		bool exact; // made from an exactly covering record, which leaves the list
	};
	const GIFRegTEX0 TEX0 = MakeBufferTEX0(0x1000, 4, GSPsm::C_32);
	const GSRect whole = {0, 0, 256, 64};
	const Case cases[] = {
		{"no record", {}, false, false, false},
		{"no record, feedback", {}, true, true, false},
		{"exactly covering record", {MakeTransferRecord(0x1000, 4, GSPsm::C_32, whole, 10)}, false, true, true},
		{"overlapping record", {MakeTransferRecord(0x1000, 4, GSPsm::C_32, {0, 0, 256, 16}, 10)}, false, true, false},
		{"clear of the newest draw", {MakeTransferRecord(0x1000, 4, GSPsm::C_32, whole, 10, GSTransferRecord::RendererClear)}, false, false,
			false},
		{"record over 500 draws older than the newest",
			{MakeTransferRecord(0x1000, 4, GSPsm::C_32, whole, 10), MakeTransferRecord(0x3000, 4, GSPsm::C_32, whole, 511)}, false, false, false},
		{"record 500 draws older", {MakeTransferRecord(0x1000, 4, GSPsm::C_32, whole, 11), MakeTransferRecord(0x3000, 4, GSPsm::C_32, whole, 511)}, false,
			true, true},
		{"record moved on the GPU", {MakeTransferRecord(0x1000, 4, GSPsm::C_32, whole, 10)}, false, false, false},
		{"record of another storage over part of its pages", {MakeTransferRecord(0x1000, 4, GSPsm::C_16, {0, 0, 200, 64}, 10)}, false, false,
			false},
		// Whole pages read the same in any format: the buffer is made from that memory.
		{"record of another storage over whole pages", {MakeTransferRecord(0x1000, 4, GSPsm::C_16, {0, 0, 256, 128}, 10)}, false, true,
			false},
		{"record of another storage over half of it in whole pages", {MakeTransferRecord(0x1000, 4, GSPsm::C_16, whole, 10)}, false, true,
			false},
		{"whole pages of another storage around it", {MakeTransferRecord(0, 16, GSPsm::C_32, {0, 0, 1024, 1024}, 10)}, false, true, false},
	};
	for (const Case& c : cases)
	{
		SCOPED_TRACE(c.name);
		cache->Purge(true, true, true);
		host.transfers = c.records;
		if (std::string(c.name) == "record moved on the GPU")
			host.transfers[0].movedOnGpu = true;
		const size_t before = host.transfers.size();
		Target* t = cache->FindDisplayTarget(TEX0, {256, 64}, 1.0f, c.feedback);
		EXPECT_EQ(t != nullptr, c.made);
		if (t)
		{
			EXPECT_EQ(t->Tbp0(), 0x1000u);
			EXPECT_TRUE(t->is_frame_target);
			// Made from memory over its whole area, however it was found: its channels hold what
			// the GS holds.
			EXPECT_TRUE(t->color_channels_ok && t->alpha_lo_nibble_ok && t->alpha_hi_nibble_ok);
			EXPECT_EQ(host.transfers.size(), c.exact ? before - 1 : before);
		}
		EXPECT_TRUE(CountersExact());
	}
}

TEST_F(GSTextureCacheDisplay, RearrangingForAnotherWidthKeepsMemoryAsItWas)
{
	const PageLayoutCase cases[] = {
		{GSTextureCache::ColorTarget, GSPsm::C_32, 2, 1, {128, 64}},
		{GSTextureCache::ColorTarget, GSPsm::C_32, 1, 4, {64, 256}},
		{GSTextureCache::ColorTarget, GSPsm::C_16, 2, 1, {128, 128}},
		{GSTextureCache::DepthTarget, GSPsm::Z_24, 3, 2, {192, 64}},
		{GSTextureCache::DepthTarget, GSPsm::Z_32, 2, 1, {128, 64}},
		{GSTextureCache::ColorTarget, GSPsm::C_32, 3, 2, {192, 32}}, // the second row holds one page of two
	};
	host.options.UserHacks_TargetPageRearranging = true;
	for (const PageLayoutCase& c : cases)
	{
		SCOPED_TRACE(std::string(GSPsmName(c.psm)) + " " + std::to_string(c.width) + " -> " + std::to_string(c.change));
		cache->Purge(true, true, true);
		std::memset(host.memory.vm8(), 0, GSLocalMemory::MemorySize);
		Target* t = PatternTarget(c.kind, 0x200, c.width, c.psm, c.size, 31);
		t->drawn_area = {0, 0, c.size.width, GSPsmInfoFor(c.psm).pageSize.height};

		t->RearrangeForWidth(c.change, true);
		ASSERT_EQ(t->Tbw(), c.change);
		EXPECT_EQ(t->valid_area.left, 0);
		EXPECT_EQ(t->valid_area.top, 0);
		// Pages holding valid pixels follow: as many pixels are valid, and at most the rest of
		// the last row besides.
		const GSSize page = GSPsmInfoFor(c.psm).pageSize;
		const int32_t validPixels = t->valid_area.right * t->valid_area.bottom;
		EXPECT_GE(validPixels, c.size.width * c.size.height);
		EXPECT_LT(validPixels, c.size.width * c.size.height + static_cast<int32_t>(c.change) * page.width * page.height);
		EXPECT_FALSE(GSRectOps::IsEmpty(t->drawn_area));
		EXPECT_TRUE(CountersExact());

		// Memory beside the target's pages holds other pixels: the pages of the new valid area the
		// target never held take them, and everything reads back as memory was.
		FillBufferPattern(host.memory, {0x200, c.change, c.psm}, t->valid_area, 5, 0x00FFFFFFu);
		FillBufferPattern(host.memory, {0x200, c.width, c.psm}, {0, 0, c.size.width, c.size.height}, 31, 0x00FFFFFFu);
		const std::vector<uint8_t> beside = SnapshotMemory(host.memory);
		t->RefreshFromMemory(false);
		std::memset(host.memory.vm8(), 0, GSLocalMemory::MemorySize);
		cache->ReadbackTarget(*t, t->valid_area);
		EXPECT_TRUE(MemoryEquals(beside, host.memory));
	}
}

TEST_F(GSTextureCacheDisplay, ShiftingPagesAlongTheRowsKeepsMemoryAsItWas)
{
	// The target's base moves back by the shift: every page moves on as far along the target's
	// rows, so that each pixel reads back to its own address; the pages it never held (in front,
	// and the rest of its last row) come from memory.
	const PageLayoutCase cases[] = {
		{GSTextureCache::ColorTarget, GSPsm::C_32, 4, 2, {256, 64}},
		{GSTextureCache::ColorTarget, GSPsm::C_32, 4, 3, {256, 32}},
		{GSTextureCache::ColorTarget, GSPsm::C_16, 2, 1, {128, 128}},
		{GSTextureCache::DepthTarget, GSPsm::Z_32, 3, 1, {192, 64}},
	};
	for (const PageLayoutCase& c : cases)
	{
		SCOPED_TRACE(std::string(GSPsmName(c.psm)) + " shifted by " + std::to_string(c.change));
		cache->Purge(true, true, true);
		std::memset(host.memory.vm8(), 0, GSLocalMemory::MemorySize);
		const GSRect held = {0, 0, c.size.width, c.size.height};
		Target* t = PatternTarget(c.kind, 0x200, c.width, c.psm, c.size, 17);

		t->ShiftPages(c.change, true);
		const uint32_t base = 0x200 - c.change * 32;
		t->tex0_value.TBP0 = base;
		t->RecomputeLastBlock();
		EXPECT_EQ(t->Tbw(), c.width);
		EXPECT_GE(t->gs_size.height, c.size.height);
		EXPECT_TRUE(CountersExact());

		// Memory around the target's pages holds other pixels: the pages the target never held
		// take them, and everything reads back as memory was.
		FillBufferPattern(host.memory, {base, c.width, c.psm}, t->valid_area, 5, 0x00FFFFFFu);
		FillBufferPattern(host.memory, {0x200, c.width, c.psm}, held, 17, 0x00FFFFFFu);
		const std::vector<uint8_t> expected = SnapshotMemory(host.memory);
		t->RefreshFromMemory(false);
		std::memset(host.memory.vm8(), 0, GSLocalMemory::MemorySize);
		cache->ReadbackTarget(*t, t->valid_area);
		EXPECT_TRUE(MemoryEquals(expected, host.memory));
	}
}

TEST_F(GSTextureCacheDisplay, RearrangingNeedsTheOptionAndATexture)
{
	Target* t = PatternTarget(GSTextureCache::ColorTarget, 0x200, 2, GSPsm::C_32, {128, 64}, 3);
	GSTexture* texture = t->host_texture;
	t->RearrangeForWidth(1, true);
	EXPECT_EQ(t->Tbw(), 2u);
	EXPECT_EQ(t->host_texture, texture);

	host.options.UserHacks_TargetPageRearranging = true;
	LogCapture log;
	device.FailMakeSurface(1, 100);
	t->RearrangeForWidth(1, true);
	EXPECT_TRUE(log.contains("TC: Failed to create target for rearrangement of 200!"));
	EXPECT_EQ(t->Tbw(), 2u);
	EXPECT_EQ(t->host_texture, texture);
	EXPECT_EQ(t->valid_area, (GSRect{0, 0, 128, 64}));
	EXPECT_TRUE(CountersExact());
}

TEST_F(GSTextureCacheDisplay, SearchesFindTargetsByBaseBlockAndRange)
{
	Target* colour = MakeTarget(GSTextureCache::ColorTarget, 0x1000, 2, GSPsm::C_32, {128, 64});
	Target* depth = MakeTarget(GSTextureCache::DepthTarget, 0x2000, 2, GSPsm::Z_24, {128, 64});
	// Last block 0x3FFF + 0x100: it wraps past the top of memory.
	Target* wrapping = MakeTarget(GSTextureCache::ColorTarget, 0x3F00, 1, GSPsm::C_32, {64, 512});
	ASSERT_GT(wrapping->WrappedLastBlock(), 0x4000u);

	// FindTargetAt: a target whole page rows below qualifies only with the option and an aligned base.
	const uint32_t rowBelow = 0x1000 + 2 * 32;
	EXPECT_EQ(cache->FindTargetAt(0x1000, 2, GSTextureCache::ColorTarget, 0x1000), colour);
	EXPECT_EQ(cache->FindTargetAt(0x1000, 1, GSTextureCache::ColorTarget, 0x1000), nullptr);
	EXPECT_EQ(cache->FindTargetAt(rowBelow, 2, GSTextureCache::ColorTarget, rowBelow), nullptr);
	host.options.UserHacks_TextureInsideRt = 1;
	EXPECT_EQ(cache->FindTargetAt(rowBelow, 2, GSTextureCache::ColorTarget, rowBelow), colour);
	EXPECT_EQ(cache->FindTargetAt(0x1000 + 32, 2, GSTextureCache::ColorTarget, 0x1000), nullptr); // half a row
	EXPECT_EQ(cache->FindTargetAt(rowBelow + 1, 2, GSTextureCache::ColorTarget, 0x1000), nullptr); // not page aligned
	host.options.UserHacks_TextureInsideRt = 0;

	// FindTargetContaining: a C_24 target whose alpha is valid serves a C_32 read.
	Target* rgb = MakeTarget(GSTextureCache::ColorTarget, 0x2800, 1, GSPsm::C_24, {64, 32});
	rgb->alpha_lo_nibble_ok = rgb->alpha_hi_nibble_ok = 0;
	EXPECT_EQ(cache->FindTargetContaining(0x2800, GSPsm::C_32), rgb) << "colour bits are shared";
	EXPECT_EQ(cache->FindTargetContaining(0x2800, GSPsm::P_8H), nullptr) << "alpha without valid alpha";
	rgb->alpha_hi_nibble_ok = 1;
	EXPECT_EQ(cache->FindTargetContaining(0x2800, GSPsm::P_8H), rgb);
	EXPECT_EQ(cache->FindTargetContaining(0x2000, GSPsm::Z_32), depth);

	// FindTargetByRange and FindTargetByRect, the colour list first, across the top of memory.
	EXPECT_EQ(cache->FindTargetByRange(0x1010, 0x1020), colour);
	EXPECT_EQ(cache->FindTargetByRange(0x2010, 0x2020), depth);
	EXPECT_EQ(cache->FindTargetByRange(0x0010, 0x0020), wrapping);
	EXPECT_EQ(cache->FindTargetByRange(0x0200, 0x0300), nullptr);
	EXPECT_EQ(cache->FindTargetByRect(0x3E00, 1, GSPsm::C_32, {0, 0, 64, 512}), wrapping);
	EXPECT_EQ(cache->FindTargetByRect(0x0F00, 1, GSPsm::C_32, {0, 0, 64, 32}), nullptr);

	// PromoteTargetAt moves a wide-format target to the front.
	colour->wide_format = 0;
	EXPECT_FALSE(cache->PromoteTargetAt(0x1000));
	colour->wide_format = 1;
	EXPECT_TRUE(cache->PromoteTargetAt(0x1000));
	EXPECT_EQ(inspector->Targets(GSTextureCache::ColorTarget).front(), colour);
}

TEST_F(GSTextureCacheDisplay, RegionLookupSkipsDirtyTargetsAndBringsScaledOnesToNativeSize)
{
	Target* t = PatternTarget(GSTextureCache::ColorTarget, 0x1000, 1, GSPsm::C_32, {64, 64}, 9, 2.0f);
	t->AddDirtyArea({0, 0, 16, 2}, GSPsm::C_32, 1, GSPsmChannelMask(GSPsm::C_32), false);
	uint32_t ox = 99, oy = 99;
	float scale = 0.0f;
	EXPECT_EQ(cache->TextureRegionLookup(0x1000, GSPsm::C_32, 1, ox, oy, scale, {16, 1}), nullptr);
	t->RefreshFromMemory(true);

	EXPECT_EQ(cache->TextureRegionLookup(0x1000, GSPsm::C_32, 2, ox, oy, scale, {16, 1}), nullptr) << "another width";
	EXPECT_EQ(cache->TextureRegionLookup(0x1000, GSPsm::C_32, 1, ox, oy, scale, {16, 1}), t->host_texture);
	EXPECT_EQ(scale, 2.0f);
	EXPECT_EQ(ox, 0u);
	EXPECT_EQ(oy, 0u);

	// Below the base only for palette reads from targets: the region's place inside the target.
	const uint32_t secondPage = 0x1000 + 32;
	EXPECT_EQ(cache->TextureRegionLookup(secondPage, GSPsm::C_32, 1, ox, oy, scale, {16, 1}), nullptr);
	host.options.UserHacks_GPUTargetCLUTMode = 2;
	EXPECT_EQ(cache->TextureRegionLookup(secondPage, GSPsm::C_32, 1, ox, oy, scale, {16, 1}), t->host_texture);
	EXPECT_EQ(ox, 0u);
	EXPECT_EQ(oy, 32u);
	EXPECT_EQ(cache->TextureRegionLookup(secondPage + 1, GSPsm::C_32, 1, ox, oy, scale, {16, 16}), nullptr)
		<< "a region larger than a block needs the same low bits of the base";
	host.options.UserHacks_GPUTargetCLUTMode = 0;

	host.options.UserHacks_native_scaling = 1;
	GSTexture* texture = cache->TextureRegionLookup(0x1000, GSPsm::C_32, 0, ox, oy, scale, {16, 1});
	ASSERT_EQ(texture, t->host_texture);
	EXPECT_EQ(scale, 1.0f);
	EXPECT_EQ(texture->Size(), (GSSize{64, 64}));
	EXPECT_TRUE(t->rescale_pending);
	EXPECT_TRUE(TextureShowsMemory(texture, 0x1000, 1, GSPsm::C_32, {0, 0, 64, 64}));
	EXPECT_TRUE(CountersExact());
}

TEST_F(GSTextureCacheDisplay, AlphaCorrectionAndItsRemovalLeaveTheReadBackAsItWas)
{
	// Alpha up to 128 is what the correction stretches (0x80 to 0xFF) and its removal undoes.
	FillBufferPattern(host.memory, {0x400, 1, GSPsm::C_32}, {0, 0, 64, 32}, 17, 0x7FFFFFFFu);
	for (int32_t x = 0; x < 64; x++)
		GSPsmInfoFor(GSPsm::C_32).writePixelXY(host.memory, x, 0, 0x80000000u | static_cast<uint32_t>(x), 0x400, 1);
	const std::vector<uint8_t> original = SnapshotMemory(host.memory);
	Target* t = MakeTarget(GSTextureCache::ColorTarget, 0x400, 1, GSPsm::C_32, {64, 32});
	t->AddDirtyArea({0, 0, 64, 32}, GSPsm::C_32, 1, GSPsmChannelMask(GSPsm::C_32), false);
	t->RefreshFromMemory(true);
	t->highest_alpha = 128;
	t->ApplyAlphaCorrection();
	EXPECT_TRUE(t->alpha_corrected);
	EXPECT_EQ(TexelWordAt(t->host_texture, 0, 0) >> 24, 0xFFu) << "0x80 reads as full alpha";
	t->RemoveAlphaCorrection();
	EXPECT_FALSE(t->alpha_corrected);

	std::memset(host.memory.vm8(), 0, GSLocalMemory::MemorySize);
	cache->ReadbackTarget(*t, {0, 0, 64, 32});
	EXPECT_TRUE(MemoryEquals(original, host.memory));

	// Depth targets are left alone.
	Target* z = MakeTarget(GSTextureCache::DepthTarget, 0x800, 1, GSPsm::Z_32, {64, 32});
	z->ApplyAlphaCorrection();
	EXPECT_FALSE(z->alpha_corrected);
	EXPECT_TRUE(CountersExact());
}

TEST_F(GSTextureCacheDisplay, WritingASourceBackStoresEachPixelThroughItsFormat)
{
	// Memory around the written pixels holds a pattern that must survive: 16-, 8- and 4-bit
	// pixels share words with their neighbours, a 24-bit pixel leaves the byte above it.
	const uint32_t formats[] = {GSPsm::C_32, GSPsm::C_24, GSPsm::C_16, GSPsm::C_16S, GSPsm::P_8, GSPsm::P_4, GSPsm::P_8H};
	const GSRect rect = {3, 2, 13, 9};
	for (uint32_t psm : formats)
	{
		SCOPED_TRACE(GSPsmName(psm));
		cache->Purge(true, true, true);
		const GSPsmInfo& info = GSPsmInfoFor(psm);
		FillBufferPattern(host.memory, {0x0, 1, GSPsm::C_32}, {0, 0, 64, 32}, 41);
		FillBufferPattern(host.memory, {0x40, 2, GSPsm::C_32}, {0, 0, 128, 64}, 43);
		Source* s = MakeSource(MakeBufferTEX0(0x40, 2, psm, 5, 5));
		ASSERT_NE(s, nullptr);
		std::vector<uint32_t> texels(32 * 32);
		for (int32_t y = 0; y < 32; y++)
			for (int32_t x = 0; x < 32; x++)
				texels[static_cast<size_t>(y * 32 + x)] = PatternValue(77, x, y);
		ASSERT_TRUE(s->host_texture->Upload({0, 0, 32, 32}, texels.data(), 32 * 4, 0));

		// The same pixels through the format's own writer, then memory as it was again.
		const std::vector<uint8_t> before = SnapshotMemory(host.memory);
		for (int32_t y = rect.top; y < rect.bottom; y++)
		{
			for (int32_t x = rect.left; x < rect.right; x++)
			{
				uint32_t c = PatternValue(77, x, y);
				if (info.transferBits == 16)
					c = GSLocalMemory::Compress32To16(c);
				info.writePixelXY(host.memory, x, y, c, 0x40, 2);
			}
		}
		const std::vector<uint8_t> expected = SnapshotMemory(host.memory);
		std::memcpy(host.memory.vm8(), before.data(), GSLocalMemory::MemorySize);
		cache->WriteSourceToMemory(*s, rect);
		EXPECT_TRUE(MemoryEquals(expected, host.memory));
	}
}

TEST_F(GSTextureCacheDisplay, ShowingATargetLeavesItsPictureDefined)
{
	// A display lookup draws nothing: a target it covers whole is not given up for overwriting, or
	// the device would skip it when composing and let the next draw start from undefined texels.
	Target* shown = PatternTarget(GSTextureCache::ColorTarget, 0, 10, GSPsm::C_32, {640, 224}, 7);
	ASSERT_EQ(shown->host_texture->State(), GSTextureState::Defined);
	EXPECT_EQ(cache->FindDisplayTarget(MakeBufferTEX0(0, 10, GSPsm::C_32), {640, 224}, 1.0f, false), shown);
	EXPECT_EQ(shown->host_texture->State(), GSTextureState::Defined);
	EXPECT_TRUE(CountersExact());
}
