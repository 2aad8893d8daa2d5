// Channel shuffles from GIF streams: page draws that read a 32-bit colour target as 8-bit
// indices, drawn as one draw that fetches a channel of the target, kept back while the run goes
// on and submitted when it ends; the channel each CLAMP and FBMSK choose; the end of a run with
// more absorbed draws than pages; and a host write over the target while a draw is kept.

#include "GSRendererHWDrawStream.h"
#include "TempDir.h"

#include "core/GS/Renderers/Common/GSTexture.h"
#include "core/GS/Renderers/HW/TextureCache/GSTextureCacheSurfaces.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace kvex::test;

namespace
{
	// The 32-bit target read as indices: 64 x 256 pixels (eight pages in one column) at block
	// 0x1000; the frame the channel goes to: the same shape at page 0x100.
	constexpr uint32_t SourceBlock = 0x1000;
	constexpr uint32_t FramePage = 0x100;
	constexpr GSSize ShuffleTargetSize{64, 256};

	// Page i of the run: its frame page and its texture page, eight sprites 8 pixels wide.
	HwDraw ShufflePage(uint32_t i, uint32_t fbmsk = 0xFF00FFFFu, uint64_t clamp = 0)
	{
		HwDraw d;
		d.frame = FrameValue(FramePage + i, 1, GSPsm::C_32, fbmsk);
		d.zbuf = ZbufValue(0x1F0, GSPsm::Z_32, true);
		d.tme = true;
		d.tex0 = Tex0Value(SourceBlock + 32 * i, 2, GSPsm::P_8, 7, 6, 1, GSTextureFunction::Decal);
		d.clamp = clamp;
		d.quads.clear();
		for (int32_t x = 0; x < 64; x += 8)
			d.quads.push_back({{x, 0, x + 8, 32}, {2 * x + 8, 0, 2 * x + 16, 32}});
		return d;
	}

	// Something else: an untextured sprite into another buffer.
	HwDraw OtherDraw()
	{
		HwDraw d;
		d.frame = FrameValue(0x180, 1, GSPsm::C_32);
		d.quads = {{{0, 0, 16, 16}}};
		return d;
	}

	struct ShuffleRun
	{
		HwPipeline p;
		GSTextureCache::Target* source = nullptr;
		GSTextureCache::Target* frame = nullptr;

		explicit ShuffleRun(uint8_t textureInsideRt)
			: p(Options(textureInsideRt))
		{
			source = MakeHwTarget(p.h, GSTextureCache::ColorTarget, SourceBlock, 1, GSPsm::C_32, ShuffleTargetSize);
			frame = MakeHwTarget(p.h, GSTextureCache::ColorTarget, FramePage * 32, 1, GSPsm::C_32, ShuffleTargetSize);
			p.h.device.ClearHwDraws();
		}

		static OlvixConfig::GraphicsOptions Options(uint8_t textureInsideRt)
		{
			OlvixConfig::GraphicsOptions o;
			o.UserHacks_TextureInsideRt = textureInsideRt;
			return o;
		}

		void Send(const HwDraw& d) { p.h.Send(BuildHwDraw(d)); }
		// Eight pages of one run: the first draw is kept, the other seven absorbed.
		void SendEightPages()
		{
			for (uint32_t i = 0; i < 8; i++)
				Send(ShufflePage(i));
			p.h.Flush();
		}
		size_t Submitted() const { return p.h.SubmittedDraws().size(); }
	};
} // namespace

TEST(GSRendererHWChannelShuffle, EightPagesBecomeOneDrawWhenTheRunEnds)
{
	ShuffleRun run(1);
	run.SendEightPages();
	EXPECT_EQ(run.Submitted(), 0u) << "the run is kept while it may go on";
	EXPECT_NE(run.p.h.renderer->channel_shuffle_width, 0);
	EXPECT_EQ(GSChannelShuffleSkipCount, 7u);

	run.Send(OtherDraw());
	run.p.h.Flush();
	ASSERT_EQ(run.Submitted(), 2u) << "the kept draw, then the other one";
	const GSHardwareDrawConfig& shuffle = run.p.h.SubmittedDraws().front().config;
	EXPECT_NE(shuffle.ps.channel, GSChannelFetch::None);
	EXPECT_EQ(shuffle.sampled_texture, run.source->host_texture);
	// Eight absorbed pages of a target one page wide: 64 pixels across, all eight pages down.
	EXPECT_EQ(shuffle.scissor_rect.right - shuffle.scissor_rect.left, 64);
	EXPECT_EQ(shuffle.scissor_rect.bottom - shuffle.scissor_rect.top, 256);
	EXPECT_EQ(run.frame->valid_area, (GSRect{0, 0, 64, 256}));
	EXPECT_EQ(GSChannelShuffleSkipCount, 0u);
	EXPECT_EQ(run.p.h.renderer->channel_shuffle_active, 0);
}

TEST(GSRendererHWChannelShuffle, AnotherFrameMaskEndsTheRun)
{
	ShuffleRun run(1);
	run.Send(ShufflePage(0));
	run.Send(ShufflePage(1));
	run.Send(ShufflePage(2, 0x00FFFFFFu));
	run.p.h.Flush();
	// The first two pages made one kept draw, submitted when the third did not continue it.
	ASSERT_GE(run.Submitted(), 1u);
	EXPECT_NE(run.p.h.SubmittedDraws().front().config.ps.channel, GSChannelFetch::None);
}

TEST(GSRendererHWChannelShuffle, WithoutTextureInsideRtEveryPageIsDrawnAtOnce)
{
	ShuffleRun run(0);
	run.Send(ShufflePage(0));
	run.p.h.Flush();
	ASSERT_EQ(run.Submitted(), 1u);
	EXPECT_EQ(run.p.h.renderer->channel_shuffle_width, 0);
	EXPECT_NE(run.p.h.SubmittedDraws().front().config.ps.channel, GSChannelFetch::None);
}

TEST(GSRendererHWChannelShuffle, ChannelChoice)
{
	struct Row
	{
		const char* what;
		uint64_t clamp;
		uint32_t fbmsk;
		int32_t u; // first texel column of every sprite
		uint32_t channel;
		std::array<int32_t, 4> shuffle; // ChannelShuffle when GXBY
		uint32_t fbmskAfter;
	};
	const std::vector<Row> rows = {
		{"plain wrap, minimum (8, 0)", 0, 0xFF00FFFFu, 8, GSChannelFetch::FetchBlue, {}, 0},
		{"plain wrap, minimum (0, 0)", 0, 0xFF00FFFFu, 0, GSChannelFetch::FetchRed, {}, 0},
		{"region repeat with MINU bit 3 clear, MAXV bit 1, FBMSK 0xFCFFFFFF",
			ClampValue(GSWrapMode::RegionRepeat, GSWrapMode::RegionRepeat, 0, 0, 0, 2), 0xFCFFFFFFu, 0,
			GSChannelFetch::FetchGXBY, {0xFC, 2, 0x03, 6}, 0x00FFFFFFu},
		{"the same with FBMSK 0xF8FFFFFF", ClampValue(GSWrapMode::RegionRepeat, GSWrapMode::RegionRepeat, 0, 0, 0, 2),
			0xF8FFFFFFu, 0, GSChannelFetch::FetchGXBY, {0xF8, 3, 0x07, 5}, 0x00FFFFFFu},
		{"the same with a top byte of no shift", ClampValue(GSWrapMode::RegionRepeat, GSWrapMode::RegionRepeat, 0, 0, 0, 2),
			0xAAFFFFFFu, 0, GSChannelFetch::FetchGreen, {}, 0},
		{"region repeat, MAXU bit 3, MAXV bit 1", ClampValue(GSWrapMode::RegionRepeat, GSWrapMode::RegionRepeat, 0, 8, 0, 2),
			0xFF00FFFFu, 0, GSChannelFetch::FetchAlpha, {}, 0},
	};
	for (const Row& row : rows)
	{
		SCOPED_TRACE(row.what);
		ShuffleRun run(0);
		HwDraw d = ShufflePage(0, row.fbmsk, row.clamp);
		for (HwQuad& q : d.quads)
			q.uv = {row.u, 0, row.u + 8, 32};
		run.Send(d);
		run.p.h.Flush();
		ASSERT_EQ(run.Submitted(), 1u);
		const GSHardwareDrawConfig& c = run.p.h.SubmittedDraws().front().config;
		EXPECT_EQ(c.ps.channel, row.channel);
		if (row.channel == GSChannelFetch::FetchGXBY)
		{
			EXPECT_EQ(c.cb_ps.ChannelShuffle, row.shuffle);
			EXPECT_EQ(run.p.h.renderer->working.FRAME.FBMSK, row.fbmskAfter);
		}
	}
}

TEST(GSRendererHWChannelShuffle, MoreAbsorbedDrawsThanPagesKeepTheAreaInTheTarget)
{
	ShuffleRun run(1);
	run.SendEightPages();
	ASSERT_NE(run.p.h.renderer->channel_shuffle_width, 0);
	// Twenty absorbed draws and the run back at its first page: the row count would go below 0.
	GSChannelShuffleSkipCount = 20;
	run.p.h.renderer->channel_shuffle_fbp = static_cast<int32_t>(FramePage * 32);

	run.Send(OtherDraw());
	run.p.h.Flush();
	ASSERT_EQ(run.Submitted(), 2u);
	EXPECT_EQ(run.frame->valid_area, (GSRect{0, 0, ShuffleTargetSize.width, ShuffleTargetSize.height}));
	const GSRect scissor = run.p.h.SubmittedDraws().front().config.scissor_rect;
	const GSSize texture = run.frame->host_texture->Size();
	EXPECT_LE(scissor.right, texture.width);
	EXPECT_LE(scissor.bottom, texture.height);
}

TEST(GSRendererHWChannelShuffle, HostWriteOverTheTargetSubmitsTheKeptDrawFirst)
{
	ShuffleRun run(1);
	run.SendEightPages();
	ASSERT_NE(run.p.h.renderer->channel_shuffle_width, 0);
	GSTexture* sampled = run.source->host_texture;
	run.p.h.device.ClearCalls();

	run.p.h.Send(Upload({SourceBlock, 1, GSPsm::C_32}, {0, 0, 64, 256}, 7));
	run.p.h.Flush();
	ASSERT_EQ(run.Submitted(), 1u);
	const RecordedHwDraw& draw = run.p.h.SubmittedDraws().front();
	EXPECT_TRUE(draw.violations.empty());
	EXPECT_EQ(draw.config.sampled_texture, sampled);
	// The draw went out before the write could touch what it samples.
	const std::vector<std::string> calls = run.p.h.device.CallTexts();
	ASSERT_FALSE(calls.empty());
	EXPECT_EQ(calls.front().rfind("SubmitHwDraw", 0), 0u) << calls.front();
	EXPECT_EQ(run.p.h.renderer->channel_shuffle_width, 0);
	EXPECT_EQ(GSChannelShuffleSkipCount, 0u);
}

TEST(GSRendererHWChannelShuffle, KeptDrawSkipsTheColourDumpUntilItIsSubmitted)
{
	TempDir dir;
	const std::unique_ptr<GSRendererHWHarness> pipeline = DumpingPipeline(ShuffleRun::Options(1), dir.path());
	GSRendererHWHarness& h = *pipeline;
	MakeHwTarget(h, GSTextureCache::ColorTarget, SourceBlock, 1, GSPsm::C_32, ShuffleTargetSize);
	MakeHwTarget(h, GSTextureCache::ColorTarget, FramePage * 32, 1, GSPsm::C_32, ShuffleTargetSize);
	const auto colourDumps = [&]() { return FilesContaining(dir.path(), "_rt1_").size(); };
	for (uint32_t i = 0; i < 8; i++)
		h.Send(BuildHwDraw(ShufflePage(i)));
	h.Flush();
	ASSERT_NE(h.renderer->channel_shuffle_width, 0);
	EXPECT_EQ(colourDumps(), 0u);
	h.Send(BuildHwDraw(OtherDraw()));
	h.Flush();
	// The kept draw's target when it went out, then the other draw's.
	EXPECT_EQ(colourDumps(), 2u);
}
