// Moves on the GPU and read-backs before local reads, judged against GS memory: a move carried out
// between targets and then read back must leave memory as the GS state's own local-to-local move
// leaves it.

#include "GSTextureCacheUploads.h"
#include "GifStreamBuilder.h"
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
	struct Move
	{
		uint32_t sbp, sbw, spsm;
		int32_t sx, sy;
		uint32_t dbp, dbw, dpsm;
		int32_t dx, dy, w, h;
	};

	class GSTextureCacheMove : public GSTextureCacheUploadTest
	{
	protected:
		// Memory as the GS state's local-to-local move leaves it; memory itself and the cache stay
		// as they were.
		std::vector<uint8_t> MovedInMemory(const std::vector<Move>& moves)
		{
			const std::vector<uint8_t> before = SnapshotMemory(Memory());
			State().cache = nullptr;
			for (const Move& m : moves)
				RunStateMove(m);
			State().cache = cache.get();
			const std::vector<uint8_t> after = SnapshotMemory(Memory());
			std::memcpy(Memory().vm8(), before.data(), GSLocalMemory::MemorySize);
			return after;
		}

		void RunStateMove(const Move& m)
		{
			GIFRegBITBLTBUF blit{};
			blit.SBP = m.sbp;
			blit.SBW = m.sbw;
			blit.SPSM = m.spsm;
			blit.DBP = m.dbp;
			blit.DBW = m.dbw;
			blit.DPSM = m.dpsm;
			GIFRegTRXPOS pos{};
			pos.SSAX = static_cast<uint32_t>(m.sx);
			pos.SSAY = static_cast<uint32_t>(m.sy);
			pos.DSAX = static_cast<uint32_t>(m.dx);
			pos.DSAY = static_cast<uint32_t>(m.dy);
			GIFRegTRXREG size{};
			size.RRW = static_cast<uint32_t>(m.w);
			size.RRH = static_cast<uint32_t>(m.h);
			GifStreamBuilder s;
			s.WriteRegisters({{GIFRegAddress::BITBLTBUF, blit.U64}, {GIFRegAddress::TRXPOS, pos.U64},
				{GIFRegAddress::TRXREG, size.U64}, {GIFRegAddress::TRXDIR, 2}});
			SendGif(State(), GifPath::Path2, s.data(), s.size());
		}

		bool RunCacheMove(const Move& m)
		{
			return cache->MoveTargets(m.sbp, m.sbw, m.spsm, m.sx, m.sy, m.dbp, m.dbw, m.dpsm, m.dx, m.dy, m.w, m.h);
		}

		// Every target's valid area written back into a cleared memory over the original: what the
		// targets hold as memory would hold it.
		void WriteBackEverything(const std::vector<uint8_t>& original)
		{
			std::memcpy(Memory().vm8(), original.data(), GSLocalMemory::MemorySize);
			for (int32_t kind : {GSTextureCache::ColorTarget, GSTextureCache::DepthTarget})
				for (Target* t : inspector->Targets(kind))
					cache->ReadbackTarget(*t, t->valid_area);
		}

		size_t TargetCount(int32_t kind) const { return inspector->Targets(kind).size(); }
	};

	constexpr uint32_t kColour = GSTextureCache::ColorTarget;
	constexpr uint32_t kDepth = GSTextureCache::DepthTarget;
} // namespace

TEST_F(GSTextureCacheMove, MovesBetweenAndWithinTargetsMatchTheMoveInMemory)
{
	struct Case
	{
		const char* name;
		uint32_t kind;
		uint32_t psm;
		Move move;
		GSRendererType renderer;
		size_t copiesThroughTemporary; // CopyRegion calls: 2 through a temporary, 1 directly
	};
	const Case cases[] = {
		{"colour between targets", kColour, GSPsm::C_32, {0x1000, 2, GSPsm::C_32, 8, 4, 0x2000, 2, GSPsm::C_32, 32, 16, 40, 20},
			GSRendererType::VK, 1},
		{"16-bit between targets", kColour, GSPsm::C_16, {0x1000, 2, GSPsm::C_16, 8, 4, 0x2000, 2, GSPsm::C_16, 32, 16, 40, 20},
			GSRendererType::VK, 1},
		{"overlapping within one target", kColour, GSPsm::C_32,
			{0x1000, 2, GSPsm::C_32, 0, 0, 0x1000, 2, GSPsm::C_32, 4, 2, 64, 32}, GSRendererType::VK, 2},
		{"apart within one target", kColour, GSPsm::C_32, {0x1000, 2, GSPsm::C_32, 0, 0, 0x1000, 2, GSPsm::C_32, 64, 32, 32, 16},
			GSRendererType::VK, 1},
		{"apart within one target, Direct3D 11", kColour, GSPsm::C_32,
			{0x1000, 2, GSPsm::C_32, 0, 0, 0x1000, 2, GSPsm::C_32, 64, 32, 32, 16}, GSRendererType::DX11, 2},
		{"apart within one target, Direct3D 12", kColour, GSPsm::C_32,
			{0x1000, 2, GSPsm::C_32, 0, 0, 0x1000, 2, GSPsm::C_32, 64, 32, 32, 16}, GSRendererType::DX12, 2},
		{"depth between targets", kDepth, GSPsm::Z_32, {0x1000, 2, GSPsm::Z_32, 8, 4, 0x2000, 2, GSPsm::Z_32, 32, 16, 40, 20},
			GSRendererType::VK, 0},
	};
	for (const Case& c : cases)
	{
		SCOPED_TRACE(c.name);
		cache->Purge(true, true, true);
		std::memset(Memory().vm8(), 0, GSLocalMemory::MemorySize);
		const GSSize size = GSPsmInfoFor(c.psm).storageBits == 16 ? GSSize{128, 128} : GSSize{128, 64};
		PatternTarget(static_cast<int32_t>(c.kind), 0x1000, 2, c.psm, size, 3);
		if (c.move.dbp != c.move.sbp)
			PatternTarget(static_cast<int32_t>(c.kind), 0x2000, 2, c.psm, size, 4);
		host.rendererType = c.renderer;
		const std::vector<uint8_t> original = SnapshotMemory(Memory());
		const std::vector<uint8_t> expected = MovedInMemory({c.move});

		device.ClearCalls();
		ASSERT_TRUE(RunCacheMove(c.move));
		if (c.copiesThroughTemporary)
		{
			EXPECT_EQ(device.CountCalls("CopyRegion"), c.copiesThroughTemporary);
		}
		EXPECT_TRUE(MemoryEquals(original, Memory())) << "the move itself leaves memory alone";
		WriteBackEverything(original);
		EXPECT_TRUE(MemoryEquals(expected, Memory()));
		EXPECT_TRUE(CountersExact());
	}
}

TEST_F(GSTextureCacheMove, PageMovesBetweenOnePageWideBuffersGoPageByPage)
{
	PatternTarget(GSTextureCache::ColorTarget, 0x1000, 1, GSPsm::C_32, {64, 96}, 5);
	PatternTarget(GSTextureCache::ColorTarget, 0x2000, 1, GSPsm::C_32, {64, 96}, 6);
	const std::vector<uint8_t> original = SnapshotMemory(Memory());
	// Two pages from the second page of one buffer into the first of the other.
	const Move m = {0x1000, 1, GSPsm::C_32, 0, 32, 0x2000, 1, GSPsm::C_32, 0, 0, 64, 64};
	const std::vector<uint8_t> expected = MovedInMemory({m});
	device.ClearCalls();
	ASSERT_TRUE(RunCacheMove(m));
	EXPECT_EQ(device.CountCalls("StretchRectBatch"), 1u);
	WriteBackEverything(original);
	EXPECT_TRUE(MemoryEquals(expected, Memory()));
}

TEST_F(GSTextureCacheMove, DestinationsAreMadeFromARememberedSizeOrFromTheOtherKind)
{
	// Onto memory no target holds, at the same place: a new destination.
	PatternTarget(GSTextureCache::ColorTarget, 0x1000, 2, GSPsm::C_32, {128, 64}, 7);
	std::vector<uint8_t> original = SnapshotMemory(Memory());
	const Move samePlace = {0x1000, 2, GSPsm::C_32, 0, 0, 0x3000, 2, GSPsm::C_32, 0, 0, 128, 32};
	std::vector<uint8_t> expected = MovedInMemory({samePlace});
	ASSERT_TRUE(RunCacheMove(samePlace));
	EXPECT_EQ(TargetCount(GSTextureCache::ColorTarget), 2u);
	WriteBackEverything(original);
	EXPECT_TRUE(MemoryEquals(expected, Memory()));

	// Elsewhere in the buffer it needs a size remembered for it.
	cache->Purge(true, true, true);
	std::memcpy(Memory().vm8(), original.data(), GSLocalMemory::MemorySize);
	PatternTarget(GSTextureCache::ColorTarget, 0x1000, 2, GSPsm::C_32, {128, 64}, 7);
	const Move elsewhere = {0x1000, 2, GSPsm::C_32, 0, 0, 0x3800, 2, GSPsm::C_32, 16, 8, 32, 16};
	EXPECT_FALSE(RunCacheMove(elsewhere));
	EXPECT_EQ(TargetCount(GSTextureCache::ColorTarget), 1u);
	cache->RememberTargetHeight(0x3800, 2, GSPsm::C_32, 128, 64, false);
	expected = MovedInMemory({elsewhere});
	ASSERT_TRUE(RunCacheMove(elsewhere));
	WriteBackEverything(original);
	EXPECT_TRUE(MemoryEquals(expected, Memory()));

	// A depth target at the destination becomes a colour one holding its bytes where a colour
	// page keeps them: a depth page is the colour page with its quarters swapped crosswise.
	cache->Purge(true, true, true);
	std::memcpy(Memory().vm8(), original.data(), GSLocalMemory::MemorySize);
	PatternTarget(GSTextureCache::ColorTarget, 0x1000, 2, GSPsm::C_32, {128, 64}, 7);
	PatternTarget(GSTextureCache::DepthTarget, 0x3800, 2, GSPsm::Z_32, {128, 64}, 8);
	cache->RememberTargetHeight(0x3800, 2, GSPsm::C_32, 128, 64, false);
	ASSERT_TRUE(RunCacheMove(elsewhere));
	ASSERT_EQ(TargetCount(GSTextureCache::ColorTarget), 2u);
	Target* converted = inspector->Targets(GSTextureCache::ColorTarget).front();
	EXPECT_EQ(converted->Tbp0(), 0x3800u);
	EXPECT_EQ(converted->valid_area, (GSRect{0, 0, 128, 64}));
	size_t wrong = 0;
	for (int32_t y = 0; y < 64; y++)
	{
		for (int32_t x = 0; x < 128; x++)
		{
			const bool moved = x >= 16 && x < 48 && y >= 8 && y < 24;
			const int32_t depthX = (x & ~63) | ((x & 63) ^ 32);
			const int32_t depthY = (y & ~31) | ((y & 31) ^ 16);
			const uint32_t want = moved ? PatternValue(7, x - 16, y - 8, 0x00FFFFFFu) : PatternValue(8, depthX, depthY, 0x00FFFFFFu);
			wrong += (TexelWordAt(converted->host_texture, x, y) & 0x00FFFFFFu) != want ? 1 : 0;
		}
	}
	EXPECT_EQ(wrong, 0u);
	EXPECT_TRUE(CountersExact());
}

TEST_F(GSTextureCacheMove, AColourDestinationFromTheLargestDepthClearIsAllOnes)
{
	PatternTarget(GSTextureCache::ColorTarget, 0x1000, 2, GSPsm::C_32, {128, 64}, 7);
	Target* z = MakeTarget(GSTextureCache::DepthTarget, 0x3000, 2, GSPsm::Z_32, {128, 64});
	GSDevice::MarkDepthClear(z->host_texture, 1.0f);
	cache->RememberTargetHeight(0x3000, 2, GSPsm::C_32, 128, 64, false);
	ASSERT_TRUE(RunCacheMove({0x1000, 2, GSPsm::C_32, 0, 0, 0x3000, 2, GSPsm::C_32, 16, 8, 32, 16}));
	Target* converted = inspector->Targets(GSTextureCache::ColorTarget).front();
	ASSERT_EQ(converted->Tbp0(), 0x3000u);
	// A depth of 1.0 is 2^32 as an integer: saturated, not wrapped to 0.
	EXPECT_EQ(TexelWordAt(converted->host_texture, 100, 50), 0xFFFFFFFFu);
}

TEST_F(GSTextureCacheMove, MovesThatCannotBeDoneOnTheGpuAreRefused)
{
	struct Case
	{
		const char* name;
		Move move;
	};
	const Case cases[] = {
		{"differing bit depths", {0x1000, 2, GSPsm::C_32, 0, 0, 0x2000, 2, GSPsm::C_16, 0, 0, 16, 16}},
		{"palette format", {0x1000, 2, GSPsm::P_8, 0, 0, 0x2000, 2, GSPsm::P_8, 0, 0, 16, 16}},
		{"destination beyond 1280 rows", {0x1000, 2, GSPsm::C_32, 0, 0, 0x2000, 2, GSPsm::C_32, 0, 1270, 16, 20}},
		{"rectangle past the source texture", {0x1000, 2, GSPsm::C_32, 100, 0, 0x2000, 2, GSPsm::C_32, 0, 0, 40, 16}},
		{"no source target", {0x1800, 2, GSPsm::C_32, 0, 0, 0x2000, 2, GSPsm::C_32, 0, 0, 16, 16}},
		{"C_16 move over a C_32 target", {0x1000, 2, GSPsm::C_16, 0, 0, 0x2000, 2, GSPsm::C_16, 0, 0, 16, 16}},
	};
	for (const Case& c : cases)
	{
		SCOPED_TRACE(c.name);
		cache->Purge(true, true, true);
		PatternTarget(GSTextureCache::ColorTarget, 0x1000, 2, GSPsm::C_32, {128, 64}, 1);
		PatternTarget(GSTextureCache::ColorTarget, 0x2000, 2, GSPsm::C_32, {128, 64}, 2);
		EXPECT_FALSE(RunCacheMove(c.move));
		EXPECT_TRUE(CountersExact());
	}
}

TEST_F(GSTextureCacheMove, AfterAFailedMoveTheCoreFallbackShowsInTheDestination)
{
	// The source target holds only the left half of its buffer: the destination is made, then the
	// source rectangle turns out to run past the texture.
	PatternTarget(GSTextureCache::ColorTarget, 0x1000, 2, GSPsm::C_32, {64, 64}, 11);
	// The destination is converted from a depth target there, so that it holds more than the
	// move writes and stays when memory gets the move.
	// (The depth target was made from a colour twin, so the new colour target is not a twin
	// whose whole drawn area a write would replace.)
	Target* z = PatternTarget(GSTextureCache::DepthTarget, 0x3000, 2, GSPsm::Z_32, {128, 64}, 12);
	z->has_kind_twin = 1;
	const Move m = {0x1000, 2, GSPsm::C_32, 32, 0, 0x3000, 2, GSPsm::C_32, 0, 0, 64, 16};
	ASSERT_FALSE(RunCacheMove(m));
	ASSERT_NE(cache->FindTargetAt(0x3000, 2, GSTextureCache::ColorTarget, 0x3000), nullptr);

	// The caller moves the bytes in memory; the destination learns it and refreshes.
	RunStateMove(m);
	Target* made = cache->FindTargetAt(0x3000, 2, GSTextureCache::ColorTarget, 0x3000);
	ASSERT_NE(made, nullptr);
	ASSERT_FALSE(made->dirty_areas.Empty());
	made->RefreshFromMemory(true);
	EXPECT_TRUE(TextureShowsMemory(made->host_texture, 0x3000, 2, GSPsm::C_32, {0, 0, 64, 16}));
}

TEST_F(GSTextureCacheMove, AnEightPixelSixteenBitMoveIsOneShuffleDraw)
{
	struct Case
	{
		const char* name;
		int32_t sx, dx;
		bool done;
		uint8_t colormask;
		uint32_t processBa, processRg, writeRg;
		GSRect rect;
	};
	const Case cases[] = {
		{"left by 8", 8, 0, true, 3, 1, 2, 1, {0, 0, 24, 8}},
		{"right by 8", 0, 8, true, 12, 2, 1, 0, {0, 0, 24, 8}},
		{"right by 16", 0, 16, false, 0, 0, 0, 0, {}},
	};
	for (const Case& c : cases)
	{
		SCOPED_TRACE(c.name);
		cache->Purge(true, true, true);
		host.replacementDraws.clear();
		host.replacementRects.clear();
		Target* t = PatternTarget(GSTextureCache::ColorTarget, 0x1000, 1, GSPsm::C_32, {64, 32}, 3);
		t->lowest_alpha = t->highest_alpha = 0x80;
		const bool done = cache->MoveTargets(0x1000, 1, GSPsm::C_16, c.sx, 0, 0x1000, 1, GSPsm::C_16, c.dx, 0, 16, 8);
		EXPECT_EQ(done, c.done);
		if (!c.done)
		{
			EXPECT_TRUE(host.replacementDraws.empty());
			continue;
		}
		ASSERT_EQ(host.replacementDraws.size(), 1u);
		const GSHardwareDrawConfig& d = host.replacementDraws[0];
		EXPECT_EQ(d.color_target, t->host_texture);
		EXPECT_EQ(d.sampled_texture, t->host_texture);
		EXPECT_EQ(d.depth_target, nullptr);
		EXPECT_EQ(d.colormask, c.colormask);
		EXPECT_EQ(d.ps.shuffle, 1u);
		EXPECT_EQ(d.ps.shuffle_across, 1u);
		EXPECT_EQ(d.ps.process_ba, c.processBa);
		EXPECT_EQ(d.ps.process_rg, c.processRg);
		EXPECT_EQ(d.ps.write_rg, c.writeRg);
		EXPECT_EQ(d.cb_ps.TA_MaxDepth_Af[0], 0.0f);
		EXPECT_EQ(d.cb_ps.TA_MaxDepth_Af[1], 128.0f / 255.0f);
		EXPECT_EQ(host.replacementRects[0], c.rect);
		const bool rightward = c.dx > c.sx;
		EXPECT_EQ(t->lowest_alpha, rightward ? 0 : 0x80);
		EXPECT_EQ(t->highest_alpha, rightward ? 255 : 0x80);
	}
}

TEST_F(GSTextureCacheMove, PageSizedPiecesOfOneMoveLandInTheSameDestination)
{
	// A row of four pages moved one page at a time, each piece naming its own page as base.
	PatternTarget(GSTextureCache::ColorTarget, 0x1000, 4, GSPsm::C_32, {256, 32}, 21);
	PatternTarget(GSTextureCache::ColorTarget, 0x2000, 4, GSPsm::C_32, {256, 32}, 22);
	const std::vector<uint8_t> original = SnapshotMemory(Memory());
	std::vector<Move> pieces;
	for (uint32_t page = 0; page < 4; page++)
		pieces.push_back({0x1000 + page * 32, 4, GSPsm::C_32, 0, 0, 0x2000 + page * 32, 4, GSPsm::C_32, 0, 0, 64, 32});
	const std::vector<uint8_t> expected = MovedInMemory(pieces);

	for (size_t i = 0; i < pieces.size(); i++)
	{
		SCOPED_TRACE("piece " + std::to_string(i));
		ASSERT_TRUE(RunCacheMove(pieces[i]));
		EXPECT_EQ(TargetCount(GSTextureCache::ColorTarget), 2u);
		const std::array<int32_t, 4> next = inspector->MoveRedirect();
		if (i + 1 < pieces.size())
		{
			EXPECT_EQ(next[0], static_cast<int32_t>(pieces[i + 1].sbp));
			EXPECT_EQ(next[1], 0x1000);
			EXPECT_EQ(next[2], static_cast<int32_t>(pieces[i + 1].dbp));
			EXPECT_EQ(next[3], 0x2000);
		}
		else
		{
			// The next page would leave the source target: nothing is kept.
			EXPECT_EQ(next, (std::array<int32_t, 4>{-1, -1, -1, -1}));
		}
	}
	WriteBackEverything(original);
	EXPECT_TRUE(MemoryEquals(expected, Memory()));

	// A move that is not a continuation uses nothing of the record and resets it.
	ASSERT_TRUE(RunCacheMove(pieces[0]));
	EXPECT_NE(inspector->MoveRedirect()[0], -1);
	ASSERT_TRUE(RunCacheMove({0x1000, 4, GSPsm::C_32, 0, 0, 0x2000, 4, GSPsm::C_32, 8, 8, 16, 16}));
	EXPECT_EQ(inspector->MoveRedirect(), (std::array<int32_t, 4>{-1, -1, -1, -1}));
}

TEST_F(GSTextureCacheMove, ReadsWriteBackWhatTheGpuDrewAndNoMore)
{
	const GSBufferLayout layout(0x1000, 2, GSPsm::C_32);
	auto drawnTarget = [&]() {
		cache->Purge(true, true, true);
		std::memset(Memory().vm8(), 0, GSLocalMemory::MemorySize);
		Target* t = PatternTarget(GSTextureCache::ColorTarget, 0x1000, 2, GSPsm::C_32, {128, 64}, 9);
		std::memset(Memory().vm8(), 0, GSLocalMemory::MemorySize);
		t->drawn_area = {0, 0, 128, 64};
		return t;
	};
	const std::vector<uint8_t> zero = SnapshotMemory(Memory());
	const std::vector<uint32_t> noPixels(16 * 8, 0u);

	// A read writes back the rectangle read; the drawn area loses the rows it covered.
	Target* t = drawnTarget();
	cache->WriteBackTargetsForRead(layout, {0, 0, 128, 16}, false);
	std::vector<uint32_t> drawnPixels;
	for (int32_t y = 0; y < 16; y++)
		for (int32_t x = 0; x < 128; x++)
			drawnPixels.push_back(PatternValue(9, x, y, 0x00FFFFFFu));
	EXPECT_TRUE(BufferRectEquals(Memory(), {0x1000, 2, GSPsm::C_32}, {0, 0, 128, 16}, drawnPixels));
	EXPECT_TRUE(BufferRectEquals(Memory(), {0x1000, 2, GSPsm::C_32}, {0, 16, 16, 24}, noPixels));
	EXPECT_EQ(t->drawn_area, (GSRect{0, 16, 128, 64}));
	// The second read of the target writes back its whole drawn area.
	cache->WriteBackTargetsForRead(GSBufferLayout(0x1000, 2, GSPsm::C_16), {0, 0, 8, 8}, false);
	EXPECT_NE(ReadBufferRect(Memory(), {0x1000, 2, GSPsm::C_32}, {0, 48, 16, 56}), noPixels);
	EXPECT_TRUE(GSRectOps::IsEmpty(t->drawn_area));

	// Whole columns come off the left or the right; a read in the middle leaves the area.
	struct Shrink
	{
		GSRect read;
		GSRect left;
	};
	const Shrink shrinks[] = {
		{{0, 0, 64, 64}, {64, 0, 128, 64}},
		{{64, 0, 128, 64}, {0, 0, 64, 64}},
		{{0, 48, 128, 64}, {0, 0, 128, 48}},
		{{32, 16, 64, 32}, {0, 0, 128, 64}},
	};
	for (const Shrink& c : shrinks)
	{
		t = drawnTarget();
		cache->WriteBackTargetsForRead(layout, c.read, false);
		EXPECT_EQ(t->drawn_area, c.left);
	}

	// A read inside the dirty union finds memory newer: nothing is written.
	t = drawnTarget();
	t->AddDirtyArea({0, 0, 64, 32}, GSPsm::C_32, 2, GSPsmChannelMask(GSPsm::C_32), false);
	cache->WriteBackTargetsForRead(layout, {8, 8, 24, 16}, false);
	EXPECT_TRUE(MemoryEquals(zero, Memory()));

	// With downloads off for depth, a read of 16 bits or more skips every target.
	t = drawnTarget();
	host.options.HWDownloadMode = 2;
	LogCapture log;
	cache->WriteBackTargetsForRead(layout, {0, 0, 16, 8}, false);
	EXPECT_TRUE(log.contains("TC: Skipping depth readback of 16x8 @ 0,0"));
	EXPECT_TRUE(MemoryEquals(zero, Memory()));
	EXPECT_EQ(t->drawn_area, (GSRect{0, 0, 128, 64}));
}
