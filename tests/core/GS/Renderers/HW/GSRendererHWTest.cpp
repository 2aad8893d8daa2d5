// The hardware renderer's life and its slots: construction, resets, host transfers, moves,
// vsyncs and the display textures, on the recording device.

#include "GSMemoryPatterns.h"
#include "GSRendererHWDrawStream.h"
#include "GSRendererHWHarness.h"
#include "GSTextureCacheFixture.h"
#include "LogCapture.h"

#include "core/GS/Memory/GSPsmRelations.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <vector>

using namespace kvex::test;
using Addr = GIFRegAddress;
using Target = GSTextureCache::Target;

namespace
{
	constexpr GSRect kRect = {0, 0, 64, 32};

	// A colour target of the buffer whose texture holds a pattern, drawn over kRect; GS memory is
	// cleared afterwards, so that only the target holds the pixels.
	Target* DrawnTarget(GSRendererHWHarness& h, const GSBufferRef& buffer, uint32_t seed, GSSize size = {64, 32})
	{
		GSLocalMemory& memory = h.renderer->LocalMemory();
		FillBufferPattern(memory, buffer, kRect, seed);
		GSTexture* texture =
			h.device.FetchPooledTexture(KindRenderTarget | KindFeedback, size.width, size.height, 1, GSTextureFormat::RGBA8, true, true);
		auto* t = new Target(MakeBufferTEX0(buffer.bp, buffer.bw, buffer.psm), GSTextureCache::ColorTarget);
		t->host_texture = texture;
		t->gs_size = size;
		t->color_channels_ok = 1;
		t->alpha_lo_nibble_ok = 1;
		t->alpha_hi_nibble_ok = 1;
		t->ExtendValidArea({0, 0, size.width, size.height}, false);
		h.Cache().AdoptTarget(t);
		TakeMemoryIntoTarget(h, *t, buffer, kRect);
		return t;
	}

	bool HasDirtyArea(const Target* t)
	{
		return !t->dirty_areas.Empty();
	}
} // namespace

TEST(GSRendererHW, ConstructionPublishesTheCacheAndReadsTheOptions)
{
	struct Case
	{
		int32_t x, y;
		float expectedX, expectedY;
		bool active;
	};
	for (const Case& c : {Case{0, 0, 0.0f, 0.0f, false}, Case{500, 0, -0.5f, 0.0f, true}, Case{-200, 250, 0.0f, -0.25f, true},
			 Case{-1, 0, 0.0f, 0.0f, true}})
	{
		OlvixConfig::GraphicsOptions options;
		options.UserHacks_TCOffsetX = c.x;
		options.UserHacks_TCOffsetY = c.y;
		options.hw_mipmap = false;
		GSRendererHWHarness h(options);
		EXPECT_EQ(GSActiveTextureCache, &h.renderer->TextureCache());
		EXPECT_GE(h.renderer->DrawList().capacity(), GSRendererHW::DrawListReserve);
		EXPECT_EQ(h.renderer->tc_offset[0], c.expectedX) << c.x;
		EXPECT_EQ(h.renderer->tc_offset[1], c.expectedY) << c.y;
		EXPECT_EQ(h.renderer->tc_offset_active, c.active) << c.x << ' ' << c.y;
		EXPECT_FALSE(h.renderer->Mipmap());
		const GSHardwareDrawConfig& config = h.renderer->draw_config;
		EXPECT_EQ(config.color_target, nullptr);
		EXPECT_EQ(config.index_count, 0u);
		EXPECT_EQ(config.ps, GSPixelShaderKey{});
		EXPECT_EQ(config.cb_vs.vertex_scale[0], 0.0f);
	}
	EXPECT_EQ(GSActiveTextureCache, nullptr);
}

TEST(GSRendererHW, UpscaleIsActiveExceptAtExactlyOne)
{
	for (const float multiplier : {1.0f, 2.0f, 0.999f, 1.0001f})
	{
		OlvixConfig::GraphicsOptions options;
		options.upscale_multiplier = multiplier;
		GSRendererHWHarness h(options);
		EXPECT_EQ(h.renderer->UpscaleActive(), multiplier != 1.0f) << multiplier;
		EXPECT_EQ(h.renderer->UpscaleMultiplier(), multiplier);
		EXPECT_EQ(h.renderer->CurrentTargetScale(), multiplier);
		h.renderer->InstallGameHacks();
		EXPECT_EQ(h.renderer->NativeResolution(), multiplier == 1.0f);
	}
}

TEST(GSRendererHW, OptionChangesRecomputeTheOffsetAndMipmapping)
{
	GSRendererHWHarness h;
	OlvixConfig::GraphicsOptions options;
	options.UserHacks_TCOffsetY = 1000;
	options.hw_mipmap = false;
	h.renderer->SetGraphicsOptions(options);
	h.renderer->ApplyOptions({});
	EXPECT_EQ(h.renderer->tc_offset[1], -1.0f);
	EXPECT_TRUE(h.renderer->tc_offset_active);
	EXPECT_FALSE(h.renderer->Mipmap());
}

TEST(GSRendererHW, ASoftResetWritesTargetsBackBeforePurging)
{
	const GSBufferRef buffer{0x100, 1, GSPsm::C_32};
	for (const bool hardware : {false, true})
	{
		GSRendererHWHarness h;
		DrawnTarget(h, buffer, 7);
		const std::vector<uint8_t> cleared = SnapshotMemory(h.renderer->LocalMemory());
		h.renderer->ResetState(hardware);
		EXPECT_TRUE(h.Cache().Targets(GSTextureCache::ColorTarget).empty());
		if (hardware)
			EXPECT_TRUE(MemoryEquals(cleared, h.renderer->LocalMemory()));
		else
			EXPECT_TRUE(BufferRectEquals(h.renderer->LocalMemory(), buffer, kRect, Pattern(kRect, 7)));
	}
}

TEST(GSRendererHW, HostWritesAndReadsReachTheTargets)
{
	const GSBufferRef buffer{0x100, 1, GSPsm::C_32};
	GSRendererHWHarness h;
	Target* t = DrawnTarget(h, buffer, 3);

	// A read of what the target drew gets the drawn pixels, written back into memory first.
	// Only the rectangle read goes back; the rest of the drawn area waits for a read of its own.
	EXPECT_EQ(ReadToHost(h, buffer, {0, 0, 16, 8}), Pattern({0, 0, 16, 8}, 3));
	const GSRect rest = {16, 0, kRect.right, kRect.bottom};
	EXPECT_TRUE(BufferRectEquals(h.renderer->LocalMemory(), buffer, rest,
		std::vector<uint32_t>(static_cast<size_t>((rest.right - rest.left) * (rest.bottom - rest.top)), 0u)));
	EXPECT_EQ(t->drawn_area, kRect);

	// An upload over it leaves memory newer than the target.
	EXPECT_FALSE(HasDirtyArea(t));
	h.Send(Upload(buffer, {8, 8, 16, 16}, 9));
	ASSERT_EQ(t->dirty_areas.Size(), 1u);
	EXPECT_EQ(t->dirty_areas[0].rect, (GSRect{8, 8, 16, 16}));
}

TEST(GSRendererHW, AClutReadWritesNothingBack)
{
	const GSBufferRef buffer{0x100, 1, GSPsm::C_32};
	GSRendererHWHarness h;
	Target* t = DrawnTarget(h, buffer, 3);
	const std::vector<uint8_t> before = SnapshotMemory(h.renderer->LocalMemory());
	GIFRegBITBLTBUF blit{};
	blit.SBP = buffer.bp;
	blit.SBW = buffer.bw;
	h.renderer->OnVideoMemoryRead(blit, {0, 0, 16, 1}, true);
	EXPECT_TRUE(MemoryEquals(before, h.renderer->LocalMemory()));
	EXPECT_EQ(t->drawn_area, kRect);
}

TEST(GSRendererHW, WritesPastTheEdgeInvalidateEveryWrappedPiece)
{
	// A write of 2000-2100 on both axes of a 2048-wide buffer: the part inside, the strips that
	// wrapped in one axis and the corner that wrapped in both. Targets sit on one page each and
	// are touched (marked dirty or deleted) exactly where a piece reaches.
	struct Case
	{
		uint32_t page;
		bool dirty;
	};
	const GSBufferRef writeBuffer{0, 32, GSPsm::C_32};
	// The cache invalidates by block range: the part inside reaches pages 479-511 (page row 62
	// wraps to row 14 of 16), the corner pages 0-32, the strip wrapped past the right edge pages
	// 448-480 and the strip wrapped past the bottom pages 31-63. Pages 40 and 460 lie only in the
	// strips.
	for (const Case& c : {Case{40, true}, Case{460, true}, Case{0, true}, Case{500, true}, Case{100, false}, Case{300, false}})
	{
		GSRendererHWHarness h;
		Target* t = DrawnTarget(h, {c.page * 32, 1, GSPsm::C_32}, 1);
		GIFRegBITBLTBUF blit{};
		blit.DBP = writeBuffer.bp;
		blit.DBW = writeBuffer.bw;
		blit.DPSM = writeBuffer.psm;
		h.renderer->OnVideoMemoryWritten(blit, {2000, 2000, 2100, 2100});
		// A write over the whole of a target deletes it; one over part of it marks it dirty.
		const std::vector<Target*> left = h.Cache().Targets(GSTextureCache::ColorTarget);
		const bool deleted = std::find(left.begin(), left.end(), t) == left.end();
		EXPECT_EQ(deleted || HasDirtyArea(t), c.dirty) << "page " << c.page;
	}
}

TEST(GSRendererHW, MovesBetweenTargetsRunOnTheGpuAndAreRecorded)
{
	const GSBufferRef from{0x100, 1, GSPsm::C_32};
	const GSBufferRef to{0x200, 1, GSPsm::C_32};
	GSRendererHWHarness h;
	DrawnTarget(h, from, 5);
	Target* destination = DrawnTarget(h, to, 6);

	h.renderer->OnVSync(0, false, false);
	ASSERT_TRUE(h.renderer->FrameUnchanged());
	h.Send(Transfer(HwReg::BitBltBuf(from.bp, 1, GSPsm::C_32, to.bp, 1, GSPsm::C_32), HwReg::TrxPos(0, 0, 8, 8),
		HwReg::TrxReg(16, 8), GSTransferDirection::LocalToLocal));
	EXPECT_EQ(h.renderer->Env().TRXDIR.XDIR, GSTransferDirection::None);
	EXPECT_FALSE(h.renderer->FrameUnchanged()) << "a move on the GPU changes the frame";
	ASSERT_EQ(h.renderer->Transfers().size(), 1u);
	const GSTransferRecord first = h.renderer->Transfers().back();
	EXPECT_EQ(first.kind, GSTransferRecord::LocalToLocal);
	EXPECT_TRUE(first.movedOnGpu);
	EXPECT_EQ(first.rect, (GSRect{8, 8, 24, 16}));
	EXPECT_EQ(h.device.CountCalls("CopyRegion"), 1u);
	// GS memory never got the bytes: memory at the destination is still clear.
	EXPECT_EQ(ReadBufferRect(h.renderer->LocalMemory(), to, {8, 8, 24, 16}), std::vector<uint32_t>(16 * 8, 0));

	// A second move to the same base widens the record.
	h.Send(Transfer(HwReg::BitBltBuf(from.bp, 1, GSPsm::C_32, to.bp, 1, GSPsm::C_32), HwReg::TrxPos(0, 0, 32, 0),
		HwReg::TrxReg(8, 8), GSTransferDirection::LocalToLocal));
	ASSERT_EQ(h.renderer->Transfers().size(), 1u);
	EXPECT_EQ(h.renderer->Transfers().back().rect, (GSRect{8, 0, 40, 16}));
	EXPECT_TRUE(h.renderer->Transfers().back().movedOnGpu);

	// Reading exactly what the GPU moved returns the moved pixels, not the stale memory.
	std::vector<uint32_t> moved;
	for (int32_t y = 0; y < 8; y++)
		for (int32_t x = 0; x < 16; x++)
			moved.push_back(PatternValue(5, x, y));
	h.renderer->Transfers().back().rect = {8, 8, 24, 16};
	EXPECT_EQ(ReadToHost(h, to, {8, 8, 24, 16}), moved);
	EXPECT_TRUE(destination->drawn_area == GSRect{} || destination->dirty_areas.Empty());
}

TEST(GSRendererHW, ARefusedMoveFallsBackToTheGSCoreAndTransferOffDoesNothing)
{
	const GSBufferRef from{0x100, 1, GSPsm::C_32};
	const GSBufferRef to{0x200, 1, GSPsm::C_32};
	GSRendererHWHarness h;
	FillBufferPattern(h.renderer->LocalMemory(), from, kRect, 4);
	h.Send(Transfer(HwReg::BitBltBuf(from.bp, 1, GSPsm::C_32, to.bp, 1, GSPsm::C_32), HwReg::TrxPos(0, 0, 0, 0),
		HwReg::TrxReg(64, 32), GSTransferDirection::LocalToLocal));
	EXPECT_TRUE(BufferRectEquals(h.renderer->LocalMemory(), to, kRect, Pattern(kRect, 4)));
	ASSERT_EQ(h.renderer->Transfers().size(), 1u);
	EXPECT_FALSE(h.renderer->Transfers().back().movedOnGpu);
	EXPECT_EQ(h.device.CountCalls("CopyRegion"), 0u);

	h.renderer->Transfers().clear();
	h.renderer->Env().TRXDIR.XDIR = GSTransferDirection::None;
	h.renderer->CopyLocalToLocal();
	EXPECT_TRUE(h.renderer->Transfers().empty());
}

TEST(GSRendererHW, AMoveHookThatTakesTheTransferStopsIt)
{
	GSRendererHWHarness h;
	static int calls;
	calls = 0;
	h.renderer->move_hook = [](GSRendererHW&) {
		calls++;
		return true;
	};
	h.Send(Transfer(HwReg::BitBltBuf(0x100, 1, GSPsm::C_32, 0x200, 1, GSPsm::C_32), HwReg::TrxPos(0, 0, 0, 0), HwReg::TrxReg(8, 8),
		GSTransferDirection::LocalToLocal));
	EXPECT_EQ(calls, 1);
	EXPECT_TRUE(h.renderer->Transfers().empty());
}

TEST(GSRendererHW, VSyncsPruneTheTransferList)
{
	struct Case
	{
		int64_t draw; // the draw counter at the vsync
		int64_t lastWrite;
		std::vector<int64_t> records; // draw numbers, oldest first
		bool frameUnchanged;
		std::vector<int64_t> kept;
	};
	const Case cases[] = {
		{100, 80, {70, 80}, false, {}}, // 20 draws since the last write: all go
		{100, 81, {40, 45, 60, 81}, false, {45, 60, 81}}, // from the newest, 45 is the first over 50 old
		{100, 81, {30, 49, 50, 81}, false, {49, 50, 81}}, // the first one over 50 old stays
		{100, 81, {51, 81}, false, {51, 81}},
		{100, 80, {70, 80}, true, {70, 80}}, // nothing changed: nothing pruned
	};
	for (const Case& c : cases)
	{
		GSRendererHWHarness h;
		Target* t = DrawnTarget(h, {0x100, 1, GSPsm::C_32}, 1);
		for (int64_t draw : c.records)
			h.renderer->Transfers().push_back(GSTransferRecord{{}, draw, {0, 0, 8, 8}, 0, false});
		GSState::s_drawCounter = c.draw;
		GSState::s_lastTransferDraw = static_cast<uint64_t>(c.lastWrite);
		h.renderer->skip_count = 3;
		h.renderer->skip_delay = 2;
		h.renderer->OnVSync(0, false, c.frameUnchanged);
		std::vector<int64_t> kept;
		for (const GSTransferRecord& r : h.renderer->Transfers())
			kept.push_back(r.drawNumber);
		EXPECT_EQ(kept, c.kept) << c.draw << ' ' << c.lastWrite;
		// The cache ages only when the frame changed.
		EXPECT_EQ(t->idle_vsyncs, c.frameUnchanged ? 0 : 1);
		EXPECT_EQ(h.renderer->skip_count, 0);
		EXPECT_EQ(h.renderer->skip_delay, 0);
	}
}

TEST(GSRendererHW, AHashCacheOverOneGiBIsSwitchedOff)
{
	for (const uint64_t bytes : {GSRendererHW::HashCacheBudgetBytes, GSRendererHW::HashCacheBudgetBytes + 1})
	{
		OlvixConfig::GraphicsOptions options;
		options.texture_preloading = 2;
		GSRendererHWHarness h(options);
		Target* t = DrawnTarget(h, {0x100, 1, GSPsm::C_32}, 1);
		h.Cache().AddHashItem({}, h.device.AllocateTexture(8, 8, 1, GSTextureFormat::RGBA8, false), false);
		const uint64_t itemBytes = h.Cache().HashCacheByteCounter();
		h.Cache().HashCacheByteCounter() = bytes;
		// The vsync's present draws the pending messages; the log keeps them.
		LogCapture log;
		h.renderer->OnVSync(0, false, true);
		const bool overflow = bytes > GSRendererHW::HashCacheBudgetBytes;
		EXPECT_EQ(log.contains("OSD [HashCacheOverflow]: Hash cache has used 1024.00 MB of VRAM, disabling."), overflow) << log.text();
		EXPECT_EQ(h.Cache().HashCacheSize(), overflow ? 0u : 1u);
		EXPECT_EQ(h.renderer->GraphicsOptions().texture_preloading, overflow ? 1 : 2);
		EXPECT_EQ(options.texture_preloading, 2);
		// The targets stay.
		EXPECT_EQ(h.Cache().Targets(GSTextureCache::ColorTarget), std::vector<Target*>{t});
		if (overflow)
		{
			EXPECT_EQ(h.device.PooledTextureCount(), 0u);
		}
		else
		{
			h.Cache().HashCacheByteCounter() = itemBytes;
		}
	}
}

namespace
{
	class GSRendererHWDisplay : public testing::Test
	{
	protected:
		GSRendererHWHarness h;

		// Circuit 1 shows a 64 x 32 framebuffer of FBW 1 at page fbp, 32 bits per pixel.
		void ShowFramebuffer(uint32_t fbp, uint32_t fbw = 1)
		{
			GSPrivilegedRegisters& regs = *h.regs;
			regs.SMODE1.value.CMOD = 2;
			regs.PMODE.value.EN1 = 1;
			regs.DISPFB1.value.FBP = fbp;
			regs.DISPFB1.value.FBW = fbw;
			regs.DISPFB1.value.PSM = GSPsm::C_32;
			regs.DISPLAY1.value.MAGH = 3;
			regs.DISPLAY1.value.DW = 64 * 4 - 1;
			regs.DISPLAY1.value.DH = 31;
			h.UpdateDisplay();
		}
	};
} // namespace

TEST_F(GSRendererHWDisplay, AnUploadedImageIsWhatTheCircuitShows)
{
	h.Send(Upload({0x20 * 32, 1, GSPsm::C_32}, kRect, 11));
	ShowFramebuffer(0x20);
	float scale = 0.0f;
	int32_t offset = -1;
	GSTexture* texture = h.renderer->DisplayTexture(0, scale, offset);
	ASSERT_NE(texture, nullptr);
	EXPECT_EQ(scale, 1.0f);
	EXPECT_EQ(offset, 0);
	std::vector<uint32_t> shown;
	for (int32_t y = 0; y < 32; y++)
		for (int32_t x = 0; x < 64; x++)
			shown.push_back(TexelWordAt(texture, x, y));
	EXPECT_EQ(shown, Pattern(kRect, 11));
}

TEST_F(GSRendererHWDisplay, AFramebufferInsideATargetStartsWholePagesDown)
{
	// A 64 x 128 target at page 0x20 (four page rows); the display starts two page rows down.
	DrawnTarget(h, {0x20 * 32, 1, GSPsm::C_32}, 2, {64, 128});
	for (const auto& [fbp, rows] : {std::pair{0x22u, 64}, std::pair{0x21u, 32}, std::pair{0x20u, 0}})
	{
		ShowFramebuffer(fbp);
		float scale = 0.0f;
		int32_t offset = -1;
		GSTexture* texture = h.renderer->DisplayTexture(0, scale, offset);
		ASSERT_NE(texture, nullptr) << fbp;
		EXPECT_EQ(texture->Height(), 128);
		EXPECT_EQ(offset, rows) << fbp;
	}
	EXPECT_EQ(h.Cache().Targets(GSTextureCache::ColorTarget).size(), 1u);
}

TEST_F(GSRendererHWDisplay, EmptyOrUnplacedFramebuffersShowNothing)
{
	h.Send(Upload({0x20 * 32, 1, GSPsm::C_32}, kRect, 11));
	float scale = 0.0f;
	int32_t offset = 0;
	struct Case
	{
		const char* what;
		void (*spoil)(GSPCRTCCircuit&);
	};
	for (const Case& c : {Case{"empty display", [](GSPCRTCCircuit& x) { x.displayRect = {10, 0, 10, 32}; }},
			 Case{"no width", [](GSPCRTCCircuit& x) { x.FBW = 0; }},
			 Case{"negative position", [](GSPCRTCCircuit& x) { x.framebufferRect.left = -4; }}})
	{
		ShowFramebuffer(0x20);
		c.spoil(h.renderer->Display().circuits[0]);
		EXPECT_EQ(h.renderer->DisplayTexture(0, scale, offset), nullptr) << c.what;
	}
}
