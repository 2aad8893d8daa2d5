// The configuration a draw hands to the device: draws from GIF streams run through the pipeline,
// then through the configuration assembly and the bookkeeping after it over targets the test
// puts into the cache, and what the recording device received is compared field by field. Every
// submitted configuration also passes the device's contract checker.

#include "GSRendererHWDrawStream.h"

#include "LogCapture.h"
#include "core/GS/GSLocalMemory.h"
#include "core/GS/Renderers/Common/GSTexture.h"
#include "core/GS/Renderers/HW/GSTextureCacheSurfaces.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

using namespace kvex::test;

namespace
{
	constexpr GSSize TargetSize{640, 448};

	// The targets a scene draws into, made before the draw reaches the submission.
	struct SceneTargets
	{
		bool color = true;
		bool depth = false;
		float scale = 1.0f;
	};

	struct SceneResult
	{
		GSTextureCache::Target* rt = nullptr;
		GSTextureCache::Target* ds = nullptr;
		size_t submitted = 0;
	};

	// Runs the draw through the pipeline and then through the submission and the bookkeeping over
	// targets of the draw's FRAME and ZBUF. edit runs before the submission.
	SceneResult RunScene(HwPipeline& p, const HwDraw& d, const SceneTargets& targets = {},
		const std::function<void(GSRendererHWTestAccess&, SceneResult&)>& edit = nullptr)
	{
		SceneResult result;
		const size_t before = p.h.SubmittedDraws().size();
		p.Draw(d, [&](GSRendererHWTestAccess& r) {
			const GIFRegFRAME& frame = r.working.FRAME;
			if (targets.color)
			{
				result.rt = MakeHwTarget(p.h, GSTextureCache::ColorTarget, static_cast<uint32_t>(frame.FBP) * 32,
					static_cast<uint32_t>(frame.FBW), static_cast<uint32_t>(frame.PSM), TargetSize);
			}
			if (targets.depth)
			{
				result.ds = MakeHwTarget(p.h, GSTextureCache::DepthTarget, static_cast<uint32_t>(r.working.ZBUF.ZBP) * 32,
					static_cast<uint32_t>(frame.FBW), static_cast<uint32_t>(r.working.ZBUF.PSM), TargetSize);
			}
			if (edit)
				edit(r, result);
			GSRendererHW::DrawTargetOutcome outcome;
			outcome.drawRect = r.DrawRect();
			r.SubmitDrawConfig(result.rt, result.ds, r.draw_record.source);
			r.UpdateAfterDraw(result.rt, result.ds, outcome);
		});
		result.submitted = p.h.SubmittedDraws().size() - before;
		for (const RecordedHwDraw& draw : p.h.SubmittedDraws())
			EXPECT_TRUE(draw.violations.empty()) << draw.violations.front();
		return result;
	}

	const GSHardwareDrawConfig& LastConfig(HwPipeline& p)
	{
		return p.h.SubmittedDraws().back().config;
	}
} // namespace

TEST(GSRendererHWDrawSubmit, FlatSpriteOnC32)
{
	HwPipeline p;
	HwDraw d;
	d.quads = {{{8, 4, 72, 36}}};
	const SceneResult s = RunScene(p, d);
	ASSERT_EQ(s.submitted, 1u);
	const GSHardwareDrawConfig& c = LastConfig(p);
	EXPECT_EQ(c.ps.tfx, 4u);
	EXPECT_EQ(c.blend.enable, 0u);
	EXPECT_EQ(c.colormask, 0xF);
	EXPECT_EQ(c.ps.dst_fmt, 0u);
	EXPECT_EQ(c.scissor_rect, (GSRect{0, 0, TargetSize.width, TargetSize.height}));
	EXPECT_EQ(c.drawarea, (GSRect{7, 3, 73, 37}));
	EXPECT_EQ(c.color_target, s.rt->host_texture);
	EXPECT_EQ(c.alpha_test_mode, 0u);
}
