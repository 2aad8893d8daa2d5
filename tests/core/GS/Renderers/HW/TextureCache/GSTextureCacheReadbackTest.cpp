// Targets against GS memory: refreshed from it and read back into it.

#include "GSTextureCacheFixture.h"
#include "LogCapture.h"

#include "core/GS/Memory/GSPsmRelations.h"
#include "core/GS/Renderers/Common/GSDevice.h"
#include "core/GS/Renderers/Common/GSDownloadTexture.h"
#include "core/GS/Renderers/Common/GSHardwareDrawConfig.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

using namespace kvex::test;

namespace
{
	// Moves pixel patterns between GS memory and texture cache targets and checks both directions.
	// A test puts a pattern in memory, refreshes a target from it, then clears or overwrites
	// memory, so that whatever the read-back restores can only have come from the target's
	// texture. The fixture's memory, cache and recording device are shared by all steps of a test,
	// so loops that reuse a buffer address must reset that state themselves. Most checks compare
	// whole-memory snapshots, which also catches writes outside the rectangle. The snapshot has to
	// be taken after the last fill and before the clear or the read-back.
	constexpr GSRect kRect = {0, 0, 128, 64};

	class GSTextureCacheReadback : public GSTextureCacheTest
	{
	protected:
		// A target of the buffer (128 x 64) whose texture holds the pattern that memory held over
		// kRect; memory keeps it.
		Target* TargetFromPattern(const GSBufferRef& buffer, int32_t kind, float scale, uint32_t seed,
			uint32_t mask = 0xFFFFFFFFu, bool noCorrection = true)
		{
			FillBufferPattern(host.memory, buffer, kRect, seed, mask);
			Target* t = MakeTarget(kind, buffer.bp, buffer.bw, buffer.psm, {128, 64}, scale);
			// The dirty area is what gives the refresh something to load; it names every channel
			// of the format, so no part of the texture keeps its earlier content.
			t->AddDirtyArea(kRect, buffer.psm, buffer.bw, GSPsmChannelMask(buffer.psm), false);
			// With noCorrection true the target keeps alpha as memory has it. Tests that need the
			// corrected form pass false.
			t->RefreshFromMemory(noCorrection);
			EXPECT_TRUE(t->dirty_areas.Empty());
			return t;
		}

		// Zeroes all of GS memory, not just one buffer, so a later comparison with a snapshot sees
		// stray writes anywhere.
		void ClearMemory() { std::memset(host.memory.vm8(), 0, GSLocalMemory::MemorySize); }

		// What each pixel of kRect must hold after a read-back of a target with pattern a over
		// memory with pattern b: the bits of a in mask, the others of b.
		std::vector<uint32_t> Merged(const GSBufferRef& buffer, uint32_t a, uint32_t b, uint32_t mask)
		{
			std::vector<uint32_t> pixels;
			// A 16-bit pixel has only the low half of the pattern word, so the upper bits are
			// dropped from the expectation too.
			const uint32_t formatMask = GSPsmInfoFor(buffer.psm).transferBits == 16 ? 0xFFFFu : 0xFFFFFFFFu;
			// Pixels go row by row, 8192 in all. With mask 0x0F000000 a pixel takes bits 24 to 27
			// from pattern a and the other 28 bits from pattern b.
			for (int32_t y = kRect.top; y < kRect.bottom; y++)
				for (int32_t x = kRect.left; x < kRect.right; x++)
					pixels.push_back(((PatternValue(a, x, y) & mask) | (PatternValue(b, x, y) & ~mask)) & formatMask);
			return pixels;
		}
	};
} // namespace

TEST_F(GSTextureCacheReadback, PatternsRoundTripThroughTargetsOfEveryFormat)
{
	struct Case
	{
		uint32_t psm;
		int32_t kind;
		float scale;
		uint32_t mask; // what survives a float depth
		// The conversion and channels that the refresh's StretchRectBatch call must name.
		const char* word;
	};
	// Z_32 appears twice because a float holds 24 significant bits exactly, not 32. One mask
	// clears the low byte and the other the high byte, so each pattern fits in 24 bits and between
	// them the two cases cover all 32.
	const Case cases[] = {
		{GSPsm::C_32, GSTextureCache::ColorTarget, 1.0f, ~0u, "COPY[RGBA]"},
		{GSPsm::C_32, GSTextureCache::ColorTarget, 2.0f, ~0u, "COPY[RGBA]"},
		{GSPsm::C_24, GSTextureCache::ColorTarget, 1.0f, ~0u, "COPY[RGBA]"},
		{GSPsm::C_24, GSTextureCache::ColorTarget, 2.0f, ~0u, "COPY[RGBA]"},
		// A 16-bit pixel's alpha reads as 0 or 0x80: the target takes the corrected form, which
		// keeps the top bit the 16-bit read-back packs.
		{GSPsm::C_16, GSTextureCache::ColorTarget, 1.0f, ~0u, "RTA_CORRECTION[RGBA]"},
		{GSPsm::C_16, GSTextureCache::ColorTarget, 2.0f, ~0u, "RTA_CORRECTION[RGBA]"},
		{GSPsm::C_16S, GSTextureCache::ColorTarget, 2.0f, ~0u, "RTA_CORRECTION[RGBA]"},
		{GSPsm::Z_24, GSTextureCache::DepthTarget, 1.0f, ~0u, "RGBA8_TO_DEPTH24[RGBA]+ds"},
		{GSPsm::Z_16, GSTextureCache::DepthTarget, 1.0f, ~0u, "RGB5A1_TO_DEPTH16[RGBA]+ds"},
		{GSPsm::Z_32, GSTextureCache::DepthTarget, 1.0f, 0xFFFFFF00u, "RGBA8_TO_DEPTH32[RGBA]+ds"},
		{GSPsm::Z_32, GSTextureCache::DepthTarget, 1.0f, 0x00FFFFFFu, "RGBA8_TO_DEPTH32[RGBA]+ds"},
	};
	for (const Case& c : cases)
	{
		SCOPED_TRACE(std::string(GSPsmName(c.psm)) + " at scale " + std::to_string(c.scale));
		// Every case uses block 0x100, so the target of the previous case must go before the next
		// one is made.
		cache->Purge(true, true, true);
		ClearMemory();
		const GSBufferRef buffer = {0x100, 2, c.psm};
		FillBufferPattern(host.memory, buffer, kRect, 7, c.mask);
		const std::vector<uint8_t> original = SnapshotMemory(host.memory);

		Target* t = MakeTarget(c.kind, buffer.bp, buffer.bw, buffer.psm, {128, 64}, c.scale);
		t->AddDirtyArea(kRect, buffer.psm, buffer.bw, GSPsmChannelMask(buffer.psm), false);
		// Forgets the calls made while creating the target, so that the count below covers the
		// refresh alone.
		device.ClearCalls();
		// False permits the corrected alpha form, which the 16-bit cases expect in their
		// conversion.
		t->RefreshFromMemory(false);
		ASSERT_EQ(device.CountCalls("StretchRectBatch"), 1u);
		for (const DeviceCall& call : device.Calls())
		{
			if (call.name == "StretchRectBatch")
			{
				EXPECT_EQ(call.args[2], c.word);
			}
			if (call.name == "ConvertStretch")
			{
				// Any other filter could blend neighbouring pixels at scale 2, and the pattern
				// would not come back bit for bit.
				EXPECT_EQ(call.args[5], "nearest");
			}
		}
		EXPECT_TRUE(CountersExact());

		ClearMemory();
		cache->ReadbackTarget(*t, kRect);
		EXPECT_TRUE(MemoryEquals(original, host.memory));
		EXPECT_TRUE(CountersExact());
	}
}

TEST_F(GSTextureCacheReadback, OnlyTheChannelsTheFlagsAllowAreWritten)
{
	struct Case
	{
		bool colour;
		bool low;
		bool high;
		// The bits of a 32-bit pixel that the three flags together let through: colour is the low
		// 24, the low alpha nibble bits 24 to 27, the high one bits 28 to 31.
		uint32_t mask;
	};
	const Case cases[] = {
		{true, false, false, 0x00FFFFFF},
		{false, true, false, 0x0F000000},
		{false, false, true, 0xF0000000},
		{true, true, true, 0xFFFFFFFF},
		{false, false, false, 0},
	};
	const GSBufferRef wide = {0x100, 2, GSPsm::C_32};
	// Placed clear of the 32-bit buffer, which takes four pages (128 blocks, 0x100 to 0x17F), so
	// the two read-backs cannot disturb each other.
	const GSBufferRef narrow = {0x400, 2, GSPsm::C_16};
	Target* t = TargetFromPattern(wide, GSTextureCache::ColorTarget, 1.0f, 1);
	Target* n = TargetFromPattern(narrow, GSTextureCache::ColorTarget, 1.0f, 1);
	for (const Case& c : cases)
	{
		SCOPED_TRACE("flags " + std::to_string(c.colour) + std::to_string(c.low) + std::to_string(c.high));
		for (Target* target : {t, n})
		{
			target->color_channels_ok = c.colour;
			target->alpha_lo_nibble_ok = c.low;
			target->alpha_hi_nibble_ok = c.high;
		}
		// The previous round wrote pattern 1 into memory, so pattern 2 has to be restored before
		// each read-back.
		FillBufferPattern(host.memory, wide, kRect, 2);
		FillBufferPattern(host.memory, narrow, kRect, 2);
		cache->ReadbackTarget(*t, kRect);
		cache->ReadbackTarget(*n, kRect);
		EXPECT_TRUE(BufferRectEquals(host.memory, wide, kRect, Merged(wide, 1, 2, c.mask)));
		// A 16-bit pixel is written whole as soon as any flag allows a write.
		EXPECT_TRUE(BufferRectEquals(host.memory, narrow, kRect, Merged(narrow, 1, 2, c.mask ? ~0u : 0u)));
		EXPECT_TRUE(CountersExact());
	}
}

TEST_F(GSTextureCacheReadback, IndexTargetsAndDirtyOverlapsWriteNothing)
{
	// An 8-bit index target is never written back.
	const GSBufferRef index = {0x100, 2, GSPsm::P_8};
	Target* p8 = MakeTarget(GSTextureCache::ColorTarget, index.bp, index.bw, index.psm, {128, 64});
	// Gives the target's memory nonzero content, so that even a read-back of zeros would show.
	FillBufferPattern(host.memory, {0x100, 2, GSPsm::C_32}, kRect, 3);
	std::vector<uint8_t> before = SnapshotMemory(host.memory);
	cache->ReadbackTarget(*p8, kRect);
	EXPECT_TRUE(MemoryEquals(before, host.memory));
	// The read-back gives up before it asks the device for a download texture.
	EXPECT_EQ(device.CountCalls("MakeDownloadTexture"), 0u);

	// Memory newer in one corner: nothing is written, not even far from it.
	const GSBufferRef buffer = {0x800, 2, GSPsm::C_32};
	Target* t = TargetFromPattern(buffer, GSTextureCache::ColorTarget, 1.0f, 1);
	FillBufferPattern(host.memory, buffer, kRect, 2);
	before = SnapshotMemory(host.memory);
	// Only an 8 x 4 corner is marked, yet it lies inside the rectangle read next, and that is
	// enough to stop the whole read.
	t->AddDirtyArea({120, 60, 128, 64}, GSPsm::C_32, 2, 15, false);
	cache->ReadbackTarget(*t, kRect);
	EXPECT_TRUE(MemoryEquals(before, host.memory));
	// Where the dirty areas do not reach, the read-back writes.
	cache->ReadbackTarget(*t, {0, 0, 64, 32});
	for (int32_t y = 0; y < 32; y++)
		for (int32_t x = 0; x < 64; x++)
			ASSERT_EQ(GSPsmInfoFor(GSPsm::C_32).readPixelXY(host.memory, x, y, 0x800, 2), PatternValue(1, x, y)) << x << "," << y;
	// Pixel (100, 40) is outside the 64 x 32 rectangle and keeps pattern 2.
	EXPECT_EQ(GSPsmInfoFor(GSPsm::C_32).readPixelXY(host.memory, 100, 40, 0x800, 2), PatternValue(2, 100, 40));
}

TEST_F(GSTextureCacheReadback, CorrectedAlphaIsUndoneOnTheWayBack)
{
	const GSBufferRef buffer = {0x100, 2, GSPsm::C_32};
	// Alpha of at most 128 in memory, over the whole valid area: the target holds it corrected.
	Target* t = TargetFromPattern(buffer, GSTextureCache::ColorTarget, 1.0f, 5, 0x80FFFFFFu, false);
	ASSERT_EQ(t->alpha_corrected, 1);
	// The mask leaves only the top alpha bit, so memory holds alpha 0 or 128; corrected, 128
	// becomes 255 and 0 stays 0.
	EXPECT_EQ(TexelWordAt(t->host_texture, 3, 3) >> 24, (PatternValue(5, 3, 3) & 0x80000000u) ? 255u : 0u);
	const std::vector<uint8_t> original = SnapshotMemory(host.memory);

	ClearMemory();
	cache->ReadbackTarget(*t, kRect);
	EXPECT_TRUE(MemoryEquals(original, host.memory));

	// Every alpha value up to 128 comes back as it went in.
	ClearMemory();
	// This also drops the target t points to, so t must not be used from here on.
	cache->Purge(true, true, true);
	// Alpha counts 0 to 128 and starts again: the first row gives 0 to 127, the next starts with
	// 128 and then 0. The 8192 pixels hold each value many times over a constant colour.
	for (int32_t y = 0; y < 64; y++)
		for (int32_t x = 0; x < 128; x++)
			GSPsmInfoFor(GSPsm::C_32).writePixelXY(host.memory, x, y, static_cast<uint32_t>((y * 128 + x) % 129) << 24 | 0x123456, 0x100, 2);
	const std::vector<uint8_t> ramp = SnapshotMemory(host.memory);
	Target* r = MakeTarget(GSTextureCache::ColorTarget, 0x100, 2, GSPsm::C_32, {128, 64});
	r->AddDirtyArea(kRect, GSPsm::C_32, 2, 15, false);
	r->RefreshFromMemory(false);
	// Without this the comparison below could pass with alpha that was never corrected, and would
	// say nothing about undoing it.
	ASSERT_EQ(r->alpha_corrected, 1);
	ClearMemory();
	cache->ReadbackTarget(*r, kRect);
	EXPECT_TRUE(MemoryEquals(ramp, host.memory));
	EXPECT_TRUE(CountersExact());
}

TEST_F(GSTextureCacheReadback, FailuresLeaveMemoryAlone)
{
	const GSBufferRef buffer = {0x100, 2, GSPsm::C_32};
	Target* t = TargetFromPattern(buffer, GSTextureCache::ColorTarget, 2.0f, 1);
	// Memory now differs from the target's pattern 1, so a write after a failure cannot go
	// unnoticed.
	FillBufferPattern(host.memory, buffer, kRect, 2);
	const std::vector<uint8_t> before = SnapshotMemory(host.memory);

	// No temporary target for the scaled read.
	{
		LogCapture log;
		device.FailMakeSurface(1, 2);
		cache->ReadbackTarget(*t, kRect);
		EXPECT_TRUE(log.contains("Failed to allocate temporary 128x64 target for read.")) << log.text();
		EXPECT_TRUE(MemoryEquals(before, host.memory));
	}
	// The download texture does not map.
	{
		LogCapture log;
		device.FailDownloadMap(1);
		cache->ReadbackTarget(*t, kRect);
		EXPECT_TRUE(log.contains("Failed to map download texture for read of 128x64")) << log.text();
		EXPECT_TRUE(MemoryEquals(before, host.memory));
	}
	// No download texture at all.
	{
		// Scale 1 and a 16-bit format: this read uses download slot 1, not slot 0 that the 32-bit
		// reads use, so a texture still has to be created.
		Target* u = TargetFromPattern({0x800, 4, GSPsm::C_16}, GSTextureCache::ColorTarget, 1.0f, 1);
		FillBufferPattern(host.memory, {0x800, 4, GSPsm::C_16}, kRect, 9);
		// The earlier snapshot is out of date, since making this target and refilling its buffer
		// both changed memory at 0x800.
		const std::vector<uint8_t> overwritten = SnapshotMemory(host.memory);
		LogCapture log;
		device.FailMakeDownloadTexture(1);
		cache->ReadbackTarget(*u, kRect);
		EXPECT_TRUE(log.contains("Failed to create 128x64 download texture for read.")) << log.text();
		EXPECT_TRUE(MemoryEquals(overwritten, host.memory));
		EXPECT_EQ(inspector->DownloadTextures()[1], nullptr);
	}
	EXPECT_TRUE(CountersExact());
}

TEST_F(GSTextureCacheReadback, RectanglesAreClampedToTheTextureAndDownloadTexturesOnlyGrow)
{
	const GSBufferRef buffer = {0x100, 2, GSPsm::C_32};
	Target* t = TargetFromPattern(buffer, GSTextureCache::ColorTarget, 1.0f, 1);
	const std::vector<uint8_t> original = SnapshotMemory(host.memory);
	ClearMemory();
	LogCapture log;
	// Clamped, this is {0, 0, 128, 64}, the size the download texture must then have.
	cache->ReadbackTarget(*t, {-16, -16, 400, 400});
	EXPECT_TRUE(MemoryEquals(original, host.memory));
	EXPECT_FALSE(log.contains("refused")) << log.text();
	const GSDownloadTexture* download = inspector->DownloadTextures()[0];
	ASSERT_NE(download, nullptr);
	EXPECT_EQ(download->Width(), 128u);
	EXPECT_EQ(download->Height(), 64u);

	cache->ReadbackTarget(*t, {0, 0, 32, 32});
	EXPECT_EQ(inspector->DownloadTextures()[0], download) << "a smaller read reuses it";
	t->gs_size = {128, 128};
	t->ResizeTexture(128, 128, true, false, nullptr, false);
	// Each axis grows on its own: the request is 64 wide and 128 high, so the height goes from 64
	// to 128 while the width stays at 128.
	cache->ReadbackTarget(*t, {0, 0, 64, 128});
	EXPECT_EQ(inspector->DownloadTextures()[0]->Width(), 128u);
	EXPECT_EQ(inspector->DownloadTextures()[0]->Height(), 128u);
	EXPECT_TRUE(CountersExact());
}

TEST_F(GSTextureCacheReadback, AllTargetsWriteOldestFirstSoTheNewestWins)
{
	const GSBufferRef buffer = {0x100, 2, GSPsm::C_32};
	Target* older = TargetFromPattern(buffer, GSTextureCache::ColorTarget, 1.0f, 1);
	// Making this target overwrites memory with pattern 2, but the older target's texture still
	// holds pattern 1.
	Target* newer = TargetFromPattern(buffer, GSTextureCache::ColorTarget, 1.0f, 2);
	Target* depth = TargetFromPattern({0x800, 2, GSPsm::Z_24}, GSTextureCache::DepthTarget, 1.0f, 3);
	// The list runs from newest to oldest, so the write order checked below is the reverse of the
	// list order.
	ASSERT_EQ(inspector->Targets(GSTextureCache::ColorTarget), (std::vector<Target*>{newer, older}));
	// The drawn areas bound what is written. Both colour targets cover x below 64, where the newer
	// must win; from 64 on only the older one writes.
	older->drawn_area = kRect;
	newer->drawn_area = {0, 0, 64, 64};
	depth->drawn_area = {0, 0, 32, 32};
	ClearMemory();
	cache->ReadbackAllTargets();
	for (int32_t y = 0; y < 64; y += 7)
	{
		for (int32_t x = 0; x < 128; x += 5)
		{
			const uint32_t expected = PatternValue(x < 64 ? 2 : 1, x, y);
			ASSERT_EQ(GSPsmInfoFor(GSPsm::C_32).readPixelXY(host.memory, x, y, 0x100, 2), expected) << x << "," << y;
		}
	}
	EXPECT_EQ(GSPsmInfoFor(GSPsm::Z_24).readPixelXY(host.memory, 31, 31, 0x800, 2), PatternValue(3, 31, 31) & 0xFFFFFF);
	// Pixel (40, 31) is outside the depth target's drawn area, so it stays as the clear left it.
	EXPECT_EQ(GSPsmInfoFor(GSPsm::Z_24).readPixelXY(host.memory, 40, 31, 0x800, 2), 0u);
	// Read-backs change no drawn area.
	EXPECT_EQ(older->drawn_area, kRect);
	EXPECT_EQ(newer->drawn_area, (GSRect{0, 0, 64, 64}));
	EXPECT_EQ(depth->drawn_area, (GSRect{0, 0, 32, 32}));
	EXPECT_TRUE(CountersExact());
}

TEST_F(GSTextureCacheReadback, WhatADrawFilledIsReadBack)
{
	// A sprite quad drawn into a target at scale 2, then read back: memory shows its colour.
	Target* t = MakeTarget(GSTextureCache::ColorTarget, 0x100, 2, GSPsm::C_32, {128, 64}, 2.0f);
	// Makes the texture read as zero wherever the quad does not reach.
	GSDevice::MarkColorClear(t->host_texture, 0);
	const GSRect quad = {16, 8, 48, 40};
	GSGuestVertex vertices[4] = {};
	const int32_t xs[4] = {quad.left, quad.right, quad.left, quad.right};
	const int32_t ys[4] = {quad.top, quad.top, quad.bottom, quad.bottom};
	for (int i = 0; i < 4; i++)
	{
		// Positions have four fraction bits, with x in the low half and y in the high half: x = 16
		// is stored as 256.
		vertices[i].XY = static_cast<uint32_t>(xs[i] << 4) | static_cast<uint32_t>(ys[i] << 4) << 16;
		vertices[i].R = 0x11, vertices[i].G = 0x22, vertices[i].B = 0x33, vertices[i].A = 0x44;
	}
	// The two triangles share the edge between corners 1 and 2 and together fill the rectangle.
	const uint16_t indices[6] = {0, 1, 2, 1, 2, 3};
	GSHardwareDrawConfig config;
	config.color_target = t->host_texture;
	config.vertex_data = vertices;
	config.index_data = indices;
	config.vertex_count = 4;
	config.index_count = 6;
	config.primitive_index_stride = 3;
	config.topology = GSDrawTopology::Triangle;
	config.ps.tfx = 4;
	config.colormask = 0xF;
	const float w = static_cast<float>(t->host_texture->Width());
	const float h = static_cast<float>(t->host_texture->Height());
	config.scissor_rect = config.drawarea = {0, 0, t->host_texture->Width(), t->host_texture->Height()};
	// One factor of 2 is the width of clip space, the other the target's scale. For a texture 256
	// wide, x = 16 is stored as 256 and becomes 256 * 4 / (16 * 256) = 0.25, which is 32 of 256
	// texels across a range of 2.
	config.cb_vs.vertex_scale = {2.0f * 2.0f / (16.0f * w), 2.0f * 2.0f / (16.0f * h)};
	// The 1 moves the origin to the edge of clip space, and 1 / w is half a texel there.
	config.cb_vs.vertex_offset = {1.0f - 1.0f / w, 1.0f - 1.0f / h};
	device.SubmitHwDraw(config);
	// The draw went straight to the device, so the test records the area itself; it is the
	// rectangle read back next.
	t->drawn_area = quad;

	cache->ReadbackTarget(*t, t->drawn_area);
	for (int32_t y = 0; y < 64; y += 3)
	{
		for (int32_t x = 0; x < 128; x += 3)
		{
			// Right and bottom are exclusive, so column 48 and row 40 must still be zero.
			const bool inside = x >= quad.left && x < quad.right && y >= quad.top && y < quad.bottom;
			// Red is the lowest byte and alpha the highest, so 0x11, 0x22, 0x33, 0x44 reads as
			// 0x44332211.
			ASSERT_EQ(GSPsmInfoFor(GSPsm::C_32).readPixelXY(host.memory, x, y, 0x100, 2), inside ? 0x44332211u : 0u) << x << "," << y;
		}
	}
}
