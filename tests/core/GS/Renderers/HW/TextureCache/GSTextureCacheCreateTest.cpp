// Target creation: the record and its texture, the channel flags of a new target, and what of GS
// memory it is marked to take (checked against memory read through the GS core's pixel readers).

#include "GSTextureCacheUploads.h"

#include "core/GS/Memory/GSPsmTable.h"
#include "core/GS/Renderers/Common/GSDevice.h"
#include "core/GS/Renderers/Common/GSTexture.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

using namespace kvex::test;

namespace
{
	// Shared helpers for the creation tests. They judge a new target by pixels read straight from
	// GS memory, so a wrong translation in the cache shows up as a missing area or a wrong texel
	// instead of agreeing with itself.
	class GSTextureCacheCreate : public GSTextureCacheUploadTest
	{
	protected:
		using Request = GSTextureCache::NewTargetRequest;

		// The draw covers the whole target by default, so a test that expects memory to be taken
		// narrows draw_rect or sets keep_contents or preload. The kind is left as the request has
		// it; the depth test sets it afterwards.
		static Request ColourRequest(uint32_t bp, uint32_t bw, uint32_t psm, GSSize size)
		{
			Request r;
			r.tex0 = MakeBufferTEX0(bp, bw, psm);
			r.size = size;
			r.valid_size = size;
			r.draw_rect = {0, 0, size.width, size.height};
			return r;
		}

		// Areas are half-open: right and bottom lie outside. {8, 4, 48, 24} holds pixel (47, 23)
		// but not (48, 23).
		static bool InDirtyArea(const Target& t, int32_t x, int32_t y)
		{
			for (const GSDirtyArea& area : t.dirty_areas)
				if (x >= area.rect.left && x < area.rect.right && y >= area.rect.top && y < area.rect.bottom)
					return true;
			return false;
		}

		// Every pixel of the target's buffer that memory holds as non-zero lies in a dirty area,
		// and after the refresh the texture equals memory wherever an area was.
		void ExpectTakesMemory(Target& t)
		{
			// Memory is read in the target's own format, base and width, so an upload made with
			// another layout is checked at the place where the target sees it.
			const GSPsmInfo& info = GSPsmInfoFor(t.Psm());
			std::vector<GSRect> areas;
			for (int32_t y = 0; y < t.gs_size.height; y++)
			{
				for (int32_t x = 0; x < t.gs_size.width; x++)
				{
					// Non-zero stands for "uploaded". This needs memory that is zero everywhere
					// else, and a pattern that has no zero pixel. Areas larger than the upload are
					// accepted; a pixel left out is not.
					if (info.readPixelXY(Memory(), x, y, t.Tbp0(), t.Tbw()) != 0)
					{
						// A failed ASSERT returns from this helper, not from the test that called
						// it.
						ASSERT_TRUE(InDirtyArea(t, x, y)) << x << "," << y;
					}
				}
			}
			// The rectangles are copied first because the refresh empties the list, and the
			// comparison below still needs them.
			for (const GSDirtyArea& area : t.dirty_areas)
				areas.push_back(area.rect);

			t.RefreshFromMemory(true);
			EXPECT_TRUE(t.dirty_areas.Empty());
			// Texel and pixel are looked up at the same coordinates and compared as whole words,
			// so this suits a target with one texel per pixel whose format fills the 32-bit word.
			for (const GSRect& r : areas)
				for (int32_t y = r.top; y < r.bottom; y++)
					for (int32_t x = r.left; x < r.right; x++)
						ASSERT_EQ(TexelWordAt(t.host_texture, x, y), info.readPixelXY(Memory(), x, y, t.Tbp0(), t.Tbw()))
							<< x << "," << y;
		}
	};

	// A zero pixel would be skipped by ExpectTakesMemory and its loss would go unnoticed. The
	// forced bit is the lowest of the top byte, so colour bits keep their pattern.
	uint32_t Pattern(int32_t x, int32_t y)
	{
		return PatternValue(57, x, y) | 0x01000000u; // never 0
	}
} // namespace

// Calls Allocate directly, without the steps that CreateAndPreloadTarget adds, so draw stamp and
// valid area are still expected at zero here.
TEST_F(GSTextureCacheCreate, AllocateFetchesOnePooledClearedTextureOfTheKindAndHeadsItsList)
{
	struct Row
	{
		// scale is what the call asks for, while multiplier is the renderer's setting. A rescale
		// is expected to be pending where a target is made at 1 under a larger multiplier; 1.5
		// under 2 leaves none.
		int32_t kind;
		uint32_t psm;
		GSSize size;
		float scale;
		float multiplier;
		GSSize texture;
		bool rescalePending;
		int32_t alpha;
	};
	// The third row checks fractional sizes: 101 x 33 at 1.5 is 151.5 x 49.5, which must become
	// 152 x 50. The 24-bit formats store no alpha, so their alpha range starts at 128 at both ends
	// instead of 0.
	const Row rows[] = {
		{GSTextureCache::ColorTarget, GSPsm::C_32, {640, 448}, 1.0f, 1.0f, {640, 448}, false, 0},
		{GSTextureCache::ColorTarget, GSPsm::C_24, {640, 448}, 1.0f, 2.0f, {640, 448}, true, 128},
		{GSTextureCache::ColorTarget, GSPsm::C_16, {101, 33}, 1.5f, 2.0f, {152, 50}, false, 0},
		{GSTextureCache::DepthTarget, GSPsm::Z_24, {64, 32}, 2.0f, 2.0f, {128, 64}, false, 128},
		{GSTextureCache::DepthTarget, GSPsm::Z_32, {64, 32}, 1.0f, 3.0f, {64, 64 / 2}, true, 0},
	};
	for (const Row& r : rows)
	{
		SCOPED_TRACE(testing::Message() << "psm " << r.psm << " scale " << r.scale);
		host.upscale = r.multiplier;
		// An earlier target of the same kind gives the list a second entry; without it, the check
		// that the new one goes to the front would prove nothing.
		Target* older = MakeTarget(r.kind, 0x1000, 1, r.psm, {64, 32});
		ASSERT_NE(older, nullptr);
		// Counted after the older target exists, so the difference is the texture of the call
		// under test alone.
		const size_t outsideBefore = device.LiveTexturesOutsidePool();
		Target* t = Target::Allocate(*cache, MakeBufferTEX0(0x0, 10, r.psm), r.size.width, r.size.height, r.scale, r.kind, true);
		ASSERT_NE(t, nullptr);
		EXPECT_EQ(device.LiveTexturesOutsidePool(), outsideBefore + 1) << "one texture";
		EXPECT_EQ(t->host_texture->Size(), r.texture);
		EXPECT_EQ(t->host_texture->Levels(), 1);
		if (r.kind == GSTextureCache::DepthTarget)
		{
			EXPECT_EQ(t->host_texture->Kind(), device.DepthKind());
			EXPECT_EQ(t->host_texture->Format(), GSTextureFormat::D32FS8);
		}
		else
		{
			EXPECT_EQ(t->host_texture->Kind(), KindRenderTarget | KindFeedback);
			EXPECT_EQ(t->host_texture->Format(), GSTextureFormat::RGBA8);
		}
		EXPECT_EQ(t->host_texture->State(), GSTextureState::ClearPending);
		EXPECT_EQ(t->gs_size, r.size);
		EXPECT_EQ(t->upscale, r.scale);
		EXPECT_EQ(t->rescale_pending != 0, r.rescalePending);
		EXPECT_EQ(t->highest_alpha, r.alpha);
		EXPECT_EQ(t->lowest_alpha, r.alpha);
		EXPECT_EQ(t->last_draw_number, 0u);
		EXPECT_EQ(t->Tbp0(), 0x0u);
		EXPECT_EQ(t->Tbw(), 10u);
		EXPECT_EQ(t->valid_area, (GSRect{0, 0, 0, 0}));
		EXPECT_EQ(t->used_by_draws != 0, r.kind == GSTextureCache::ColorTarget);
		EXPECT_EQ(inspector->Targets(r.kind), (std::vector<Target*>{t, older}));
		EXPECT_TRUE(CountersExact());
		// The next row expects exactly two targets in its list, so those of this row have to go.
		cache->Purge(true, true, true);
	}
}

TEST_F(GSTextureCacheCreate, NoTextureOrNoSizeLeavesNoRecord)
{
	device.FailMakeSurface(1, 2); // the pool retries once after emptying itself
	EXPECT_EQ(Target::Allocate(*cache, MakeBufferTEX0(0x0, 1, GSPsm::C_32), 64, 32, 1.0f, GSTextureCache::ColorTarget, true),
		nullptr);
	// Armed again because the first creation used up both failures.
	device.FailMakeSurface(1, 2);
	EXPECT_EQ(cache->CreateAndPreloadTarget(ColourRequest(0x0, 1, GSPsm::C_32, {64, 32})), nullptr);

	// Taken after the failing calls, so an unchanged count shows that the size is rejected before
	// a texture is asked for.
	const size_t made = device.CountCalls("MakeSurface");
	for (const GSSize size : {GSSize{0, 32}, GSSize{64, 0}, GSSize{-1, 32}})
		EXPECT_EQ(cache->CreateAndPreloadTarget(ColourRequest(0x0, 1, GSPsm::C_32, size)), nullptr);
	EXPECT_EQ(device.CountCalls("MakeSurface"), made) << "a non-positive size asks for nothing";

	EXPECT_TRUE(inspector->Targets(GSTextureCache::ColorTarget).empty());
	EXPECT_TRUE(inspector->Targets(GSTextureCache::DepthTarget).empty());
	// A failed creation must not leave its size in the byte count either.
	EXPECT_EQ(cache->TargetBytes(), 0u);
}

// With no transfers listed, the channel flags can come from the draw alone: from the format and
// from the frame mask.
TEST_F(GSTextureCacheCreate, ANewTargetIsStampedWithTheNextDrawAndTakesTheChannelsTheDrawWrites)
{
	struct Row
	{
		uint32_t psm;
		// A set bit protects that bit of the pixel from the draw. 0x0F000000 protects the low
		// alpha nibble, so the high one becomes valid and the low one does not.
		uint32_t frameMask;
		uint8_t colour;
		uint8_t alphaHi;
		uint8_t alphaLo;
	};
	const Row rows[] = {
		{GSPsm::C_32, 0x00000000u, 1, 1, 1},
		{GSPsm::C_32, 0x00FFFFFFu, 0, 1, 1}, // alpha alone
		{GSPsm::C_32, 0xFF000000u, 1, 0, 0}, // colour alone
		{GSPsm::C_32, 0x0F000000u, 1, 1, 0}, // the top nibble of alpha
		{GSPsm::C_32, 0xF0FFFFFFu, 0, 0, 1},
		{GSPsm::C_24, 0x00000000u, 1, 0, 0}, // no alpha stored
		{GSPsm::C_16, 0x00000000u, 1, 1, 1}, // the one alpha bit stands for both nibbles
		{GSPsm::Z_32, 0xFFFFFFFFu, 1, 0, 0}, // a depth format in the colour list is colour
	};
	// The stamp is the counter plus one, 41 giving 42: the target belongs to the draw about to be
	// counted.
	host.drawCounter = 41;
	for (const Row& r : rows)
	{
		SCOPED_TRACE(testing::Message() << "psm " << r.psm << " mask " << std::hex << r.frameMask);
		Request request = ColourRequest(0x0, 1, r.psm, {64, 32});
		request.frame_mask = r.frameMask;
		request.used = true;
		Target* t = cache->CreateAndPreloadTarget(request);
		ASSERT_NE(t, nullptr);
		EXPECT_EQ(t->last_draw_number, 42u);
		EXPECT_EQ(t->color_channels_ok, r.colour);
		EXPECT_EQ(t->alpha_hi_nibble_ok, r.alphaHi);
		EXPECT_EQ(t->alpha_lo_nibble_ok, r.alphaLo);
		EXPECT_TRUE(t->dirty_areas.Empty());
		// The valid area comes from the request even though nothing was uploaded.
		EXPECT_EQ(t->valid_area, (GSRect{0, 0, 64, 32}));
		// Where the format stores alpha and none is loaded from memory, the target starts out
		// corrected. The upload test below shows the opposite case.
		EXPECT_EQ(t->alpha_corrected != 0, r.psm == GSPsm::C_32 || r.psm == GSPsm::C_16);
		EXPECT_EQ(inspector->Targets(GSTextureCache::ColorTarget).front(), t);
		cache->Purge(true, true, true);
	}

	// A frame buffer takes no flags from the draw.
	Request frame = ColourRequest(0x0, 1, GSPsm::C_32, {64, 32});
	frame.is_frame = true;
	Target* t = cache->CreateAndPreloadTarget(frame);
	ASSERT_NE(t, nullptr);
	EXPECT_EQ(t->is_frame_target, 1);
	EXPECT_EQ(t->color_channels_ok, 0);
	EXPECT_EQ(t->alpha_hi_nibble_ok, 0);
}

TEST_F(GSTextureCacheCreate, AColourTargetOverADepthTargetWithoutColourMakesThemTwins)
{
	// The depth buffer reaches past the new target in rows the new target does not own whole
	// (two pages per row against one), so it stays beside it.
	Target* depth = MakeTarget(GSTextureCache::DepthTarget, 0x0, 2, GSPsm::Z_32, {128, 32});
	ASSERT_NE(depth, nullptr);
	// A depth target becomes a twin when it holds no valid colour, so the flag is cleared by hand.
	depth->color_channels_ok = 0;
	Target* t = cache->CreateAndPreloadTarget(ColourRequest(0x0, 1, GSPsm::C_32, {64, 32}));
	ASSERT_NE(t, nullptr);
	ASSERT_EQ(inspector->Targets(GSTextureCache::DepthTarget), std::vector<Target*>{depth});
	EXPECT_EQ(depth->has_kind_twin, 1);

	// Other bits per pixel: no twin.
	depth->has_kind_twin = 0;
	cache->Purge(true, true, true);
	// Two pages again, since a 16-bit page is 64 rows high: the blocks are those of the first case
	// and the bits per pixel are what differs.
	depth = MakeTarget(GSTextureCache::DepthTarget, 0x0, 2, GSPsm::Z_16, {128, 64});
	depth->color_channels_ok = 0;
	ASSERT_NE(cache->CreateAndPreloadTarget(ColourRequest(0x0, 1, GSPsm::C_32, {64, 32})), nullptr);
	ASSERT_EQ(inspector->Targets(GSTextureCache::DepthTarget), std::vector<Target*>{depth});
	EXPECT_EQ(depth->has_kind_twin, 0);

	// A depth buffer wholly inside the new target's blocks is the new target's now: it goes.
	cache->Purge(true, true, true);
	// Both buffers are one page, blocks 0x0 to 0x1F, so no part of the depth buffer lies outside
	// the new target.
	MakeTarget(GSTextureCache::DepthTarget, 0x0, 1, GSPsm::Z_32, {64, 32});
	ASSERT_NE(cache->CreateAndPreloadTarget(ColourRequest(0x0, 1, GSPsm::C_32, {64, 32})), nullptr);
	EXPECT_TRUE(inspector->Targets(GSTextureCache::DepthTarget).empty());
	EXPECT_TRUE(CountersExact());
}

TEST_F(GSTextureCacheCreate, AnUploadOfTheBufferBecomesDirtyAndTheRefreshedTextureEqualsMemory)
{
	Upload(0x0, 2, GSPsm::C_32, 8, 4, 40, 20, Pattern);
	Request request = ColourRequest(0x0, 2, GSPsm::C_32, {128, 64});
	// The draw covers just a corner of the upload, so the rest of the uploaded pixels must come
	// from memory.
	request.draw_rect = {0, 0, 16, 16};
	Target* t = cache->CreateAndPreloadTarget(request);
	ASSERT_NE(t, nullptr);
	ASSERT_EQ(t->dirty_areas.Size(), 1u);
	EXPECT_EQ(t->dirty_areas[0].rect, (GSRect{8, 4, 48, 24})) << "the upload's own rectangle";
	EXPECT_EQ(t->alpha_corrected, 0) << "alpha comes from memory";
	ExpectTakesMemory(*t);

	// With keep-contents the whole target comes from memory.
	cache->Purge(true, true, true);
	// This widens the dirty area from the upload's 40 x 20 pixels to the full 128 x 64.
	request.keep_contents = true;
	t = cache->CreateAndPreloadTarget(request);
	ASSERT_NE(t, nullptr);
	ASSERT_EQ(t->dirty_areas.Size(), 1u);
	EXPECT_EQ(t->dirty_areas[0].rect, (GSRect{0, 0, 128, 64}));
	ExpectTakesMemory(*t);
}

// The target is two pages wide and two high, 0x20 blocks to a page. Base 0x20 therefore lands at x
// 64 and base 0x40 at y 32. Block offsets inside a page follow the format's block order, so they
// don't simply advance along x.
TEST_F(GSTextureCacheCreate, UploadsInAnotherWidthOrAtABlockOffsetAreTranslatedIntoTheTarget)
{
	struct Row
	{
		uint32_t dbp;
		uint32_t dbw;
		uint32_t dpsm;
		GSRect rect;
	};
	const Row rows[] = {
		{0x20, 1, GSPsm::C_32, {0, 0, 64, 32}}, // the second page, one page wide
		{0x40, 1, GSPsm::C_32, {0, 0, 64, 32}}, // the first page of the second row
		{0x8, 2, GSPsm::C_32, {0, 0, 16, 8}}, // a block offset inside the first page
		{0x28, 1, GSPsm::C_32, {8, 0, 24, 16}}, // inside the second page, off its first block
	};
	for (const Row& r : rows)
	{
		SCOPED_TRACE(testing::Message() << "dbp " << r.dbp << " dbw " << r.dbw);
		// Pixels left by the previous row would be non-zero outside this row's dirty areas and
		// fail the check.
		std::memset(Memory().vm8(), 0, GSLocalMemory::MemorySize);
		Upload(r.dbp, r.dbw, r.dpsm, r.rect.left, r.rect.top, r.rect.right - r.rect.left, r.rect.bottom - r.rect.top, Pattern);
		// Upload puts its record last; the earlier rows' records would otherwise mark areas of
		// their own.
		host.transfers.erase(host.transfers.begin(), host.transfers.end() - 1); // this upload alone
		Request request = ColourRequest(0x0, 2, GSPsm::C_32, {128, 64});
		request.draw_rect = {0, 0, 8, 8};
		Target* t = cache->CreateAndPreloadTarget(request);
		ASSERT_NE(t, nullptr);
		// The exact rectangle is left open, since a translated area may cover more than was
		// uploaded. ExpectTakesMemory insists that it covers no less.
		EXPECT_FALSE(t->dirty_areas.Empty());
		ExpectTakesMemory(*t);
		cache->Purge(true, true, true);
	}
}

// A clear made by the draw just before replaces what memory would supply, and its record is
// consumed so that a later target can't take it over again.
TEST_F(GSTextureCacheCreate, TheLastDrawsClearOfTheBufferIsTakenOverOnce)
{
	const GSTransferRecord upload = MakeTransferRecord(0x0, 1, GSPsm::C_32, {0, 0, 64, 32}, 2, GSTransferRecord::HostToLocal);
	struct Row
	{
		bool frame;
		int64_t clearDraw;
		bool erased;
		bool dirty;
	};
	const Row rows[] = {
		{false, 9, true, false}, // cleared by the last draw: nothing to upload
		{true, 9, true, true}, // a frame buffer keeps its upload
		{false, 8, false, true}, // an older clear is not the last draw's
	};
	// The last draw is number 9, so a clear at 9 qualifies and one at 8 does not.
	host.drawCounter = 10;
	for (const Row& r : rows)
	{
		SCOPED_TRACE(testing::Message() << "frame " << r.frame << " clear at draw " << r.clearDraw);
		// The upload is listed first, so finding it still at the front below shows that the clear
		// was the record removed.
		host.transfers = {upload, MakeTransferRecord(0x0, 1, GSPsm::C_32, {0, 0, 64, 32}, r.clearDraw, GSTransferRecord::RendererClear)};
		Request request = ColourRequest(0x0, 1, GSPsm::C_32, {64, 32});
		request.is_frame = r.frame;
		request.preload = true;
		Target* t = cache->CreateAndPreloadTarget(request);
		ASSERT_NE(t, nullptr);
		// For a frame buffer the clear's record goes as well, although the upload is still taken.
		EXPECT_EQ(host.transfers.size(), r.erased ? 1u : 2u);
		EXPECT_EQ(host.transfers.front().kind, GSTransferRecord::HostToLocal);
		EXPECT_EQ(!t->dirty_areas.Empty(), r.dirty);
		if (r.dirty)
		{
			EXPECT_EQ(t->dirty_areas[0].rect, (GSRect{0, 0, 64, 32}));
		}
		EXPECT_EQ(t->valid_area, (GSRect{0, 0, 64, 32}));
		cache->Purge(true, true, true);
	}
}

TEST_F(GSTextureCacheCreate, TransfersReachANewTargetOnlyWithinTheirWindowAndLayout)
{
	struct Row
	{
		const char* what;
		uint32_t tbw;
		GSSize size;
		std::vector<GSTransferRecord> records;
		bool dirty;
	};
	const GSTransferRecord atBase = MakeTransferRecord(0x0, 1, GSPsm::C_32, {0, 0, 16, 16}, 0, GSTransferRecord::HostToLocal);
	const Row rows[] = {
		{"width 0 within a page", 0, {64, 32}, {atBase}, true},
		{"width 0 beyond a page", 0, {128, 32}, {atBase}, false},
		{"500 draws behind the newest", 1, {64, 32},
			{atBase, MakeTransferRecord(0x2000, 1, GSPsm::C_32, {0, 0, 8, 8}, 500, GSTransferRecord::HostToLocal)}, true},
		{"501 draws behind the newest", 1, {64, 32},
			{atBase, MakeTransferRecord(0x2000, 1, GSPsm::C_32, {0, 0, 8, 8}, 501, GSTransferRecord::HostToLocal)}, false},
		{"another base past the target", 1, {64, 32}, {MakeTransferRecord(0x20, 1, GSPsm::C_32, {0, 0, 8, 8}, 0, 0)}, false},
		{"a format stored otherwise", 1, {64, 32}, {MakeTransferRecord(0x0, 1, GSPsm::C_16, {0, 0, 8, 8}, 0, 0)}, false},
	};
	// Far past the records on purpose: a lone record from draw 0 still counts at draw 600, so the
	// 500-draw window is measured from the newest record and not from the counter.
	host.drawCounter = 600;
	for (const Row& r : rows)
	{
		SCOPED_TRACE(r.what);
		host.transfers = r.records;
		Request request = ColourRequest(0x0, r.tbw, GSPsm::C_32, r.size);
		// Even a request to keep everything dirties nothing unless some record qualifies.
		request.keep_contents = true;
		Target* t = cache->CreateAndPreloadTarget(request);
		ASSERT_NE(t, nullptr);
		EXPECT_EQ(!t->dirty_areas.Empty(), r.dirty);
		cache->Purge(true, true, true);
	}
}

// Here age is measured from the draw counter: at 200, a record from draw 100 counts and one from
// 99 does not. A record of the buffer's own width need not cover it, as the 8 x 8 upload shows;
// one of another width must span its rows.
TEST_F(GSTextureCacheCreate, RecentUploadsOfTheBufferSayWhichAlphaBitsMemoryHolds)
{
	struct Row
	{
		const char* what;
		std::vector<GSTransferRecord> records;
		uint8_t alphaHi;
		uint8_t alphaLo;
	};
	const Row rows[] = {
		{"a 32-bit upload", {MakeTransferRecord(0x0, 1, GSPsm::C_32, {0, 0, 64, 32}, 150, 0)}, 1, 1},
		// Nibble uploads live in the same words but are not stored like the target's pixels.
		{"a nibble upload", {MakeTransferRecord(0x0, 1, GSPsm::P_4HL, {0, 0, 64, 32}, 150, 0)}, 0, 0},
		{"100 draws old still counts", {MakeTransferRecord(0x0, 1, GSPsm::C_32, {0, 0, 8, 8}, 100, 0)}, 1, 1},
		{"101 draws old ends the scan",
			{MakeTransferRecord(0x0, 1, GSPsm::C_32, {0, 0, 8, 8}, 99, 0), MakeTransferRecord(0x20, 1, GSPsm::C_32, {0, 0, 64, 32}, 150, 0)}, 0, 0},
		{"another buffer", {MakeTransferRecord(0x20, 1, GSPsm::C_32, {0, 0, 64, 32}, 150, 0)}, 0, 0},
		{"another width not spanning the buffer", {MakeTransferRecord(0x0, 2, GSPsm::C_32, {0, 0, 64, 32}, 150, 0)}, 0, 0},
		{"another width spanning its rows", {MakeTransferRecord(0x0, 2, GSPsm::C_32, {0, 0, 128, 32}, 150, 0)}, 1, 1},
	};
	host.drawCounter = 200;
	for (const Row& r : rows)
	{
		SCOPED_TRACE(r.what);
		host.transfers = r.records;
		Request request = ColourRequest(0x0, 1, GSPsm::C_32, {64, 32});
		request.preload = true;
		// With alpha masked off, a valid alpha nibble can come from the records alone, while
		// colour stays valid through the draw.
		request.frame_mask = 0xFF000000u; // the draw leaves alpha alone
		Target* t = cache->CreateAndPreloadTarget(request);
		ASSERT_NE(t, nullptr);
		EXPECT_EQ(t->alpha_hi_nibble_ok, r.alphaHi);
		EXPECT_EQ(t->alpha_lo_nibble_ok, r.alphaLo);
		EXPECT_EQ(t->color_channels_ok, 1);
		cache->Purge(true, true, true);
	}
}

// The same request is made twice with just the option changed, so the second half proves that the
// record would have been taken.
TEST_F(GSTextureCacheCreate, WithoutDepthSupportADepthTargetTakesNothingFromMemory)
{
	host.transfers = {MakeTransferRecord(0x0, 1, GSPsm::Z_32, {0, 0, 64, 32}, 0, 0)};
	Request request = ColourRequest(0x0, 1, GSPsm::Z_32, {64, 32});
	request.kind = GSTextureCache::DepthTarget;
	request.keep_contents = true;
	host.options.UserHacks_DisableDepthSupport = true;
	Target* t = cache->CreateAndPreloadTarget(request);
	ASSERT_NE(t, nullptr);
	EXPECT_TRUE(t->dirty_areas.Empty());
	// Unlike a colour target without uploads, this one does not get the requested valid area.
	EXPECT_EQ(t->valid_area, (GSRect{0, 0, 0, 0}));
	cache->Purge(true, true, true);

	host.options.UserHacks_DisableDepthSupport = false;
	t = cache->CreateAndPreloadTarget(request);
	ASSERT_NE(t, nullptr);
	EXPECT_FALSE(t->dirty_areas.Empty());
	EXPECT_EQ(inspector->Targets(GSTextureCache::DepthTarget).front(), t);
}
