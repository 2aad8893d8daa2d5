// Rasterizer-ordered access of hardware draws from GIF streams: when a draw goes through views,
// how its configuration is rewritten, and the storage textures its targets are swapped for.

#include "GSRendererHWDrawStream.h"

#include "core/GS/Renderers/Common/GSDevice.h"
#include "core/GS/Renderers/Common/GSTexture.h"
#include "core/GS/Renderers/HW/TextureCache/GSTextureCacheSurfaces.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

using namespace kvex::test;

namespace
{
	// Barriers are on in each combination, so a run without views still has a way to read the
	// target while blending.
	GSDeviceFeatures RovFeatures(bool rov = true, bool fetch = false)
	{
		GSDeviceFeatures f = RecordingDevice::NullFeatures();
		f.texture_barrier = true;
		f.rov = rov;
		f.framebuffer_fetch = fetch;
		return f;
	}

	// Two overlapping quads blended source-over.
	HwDraw OverlappingBlend()
	{
		HwDraw d;
		d.prim = GSPrimType::Sprite;
		d.abe = true;
		d.alpha = AlphaValue(Cs, Cd, As, Cd);
		d.colclamp = 1;
		// The quads cover x 0 to 32 and 16 to 48, so columns 16 to 31 are blended twice and the
		// second quad has to see the first one's result.
		d.quads = {{{0, 0, 32, 32}, {}, 0x10, 0x20, 0x30, 0x20}, {{16, 0, 48, 32}, {}, 0x10, 0x20, 0x30, 0x90}};
		return d;
	}

	struct RovRun
	{
		GSDeviceFeatures features = RovFeatures();
		bool hwrov = true;
		// Adds a depth target and switches depth writes on with it.
		bool depth = false;
		// Runs once the targets exist but before the draw.
		std::function<void(GSRendererHWHarness&)> prepare;
		// Runs on the targets inside the draw before anything else.
		std::function<void(GSRendererHWTestAccess&, GSTextureCache::Target&, GSTextureCache::Target*)> onTargets;
		// Edits the fresh configuration before blending.
		std::function<void(GSHardwareDrawConfig&)> edit;
	};

	// Filled before RunRov returns, since the harness, its targets and its device log are local to
	// it. Texture pointers inside the copied configurations must not be followed afterwards.
	struct RovResult
	{
		GSHardwareDrawConfig before; // after blending at "Maximum"
		GSHardwareDrawConfig after;
		bool ensured = false;
		uint8_t saved = 0;
		uint8_t colorKind = 0, depthKind = 0;
		GSTextureFormat depthFormat = GSTextureFormat::Invalid;
		GSTextureState colorState = GSTextureState::Defined;
		uint32_t colorClear = 0;
		std::vector<std::string> calls; // device calls made during the draw
	};

	RovResult RunRov(const HwDraw& draw, const RovRun& run)
	{
		OlvixConfig::GraphicsOptions options;
		options.accurate_blending_unit = 5;
		options.HWROV = run.hwrov;
		GSRendererHWHarness h(options, run.features);
		GSTextureCache::Target* color = MakeHwTarget(h, GSTextureCache::ColorTarget, 0, 10, GSPsm::C_32, {64, 64});
		// The base is 0x100 pages of 32 blocks each, the same place ZbufValue(0x100) names in the
		// draws that use depth.
		GSTextureCache::Target* depth =
			run.depth ? MakeHwTarget(h, GSTextureCache::DepthTarget, 0x100 * 32, 10, GSPsm::Z_32, {64, 64}) : nullptr;
		if (run.prepare)
			run.prepare(h);
		RovResult out;
		// Taken after the targets are made, so their creation is left out of the calls.
		const size_t logStart = h.DeviceLog().size();
		RunHwDraw(h, draw, [&](GSRendererHWTestAccess& r) {
			if (run.onTargets)
				run.onTargets(r, *color, depth);
			// onTargets may have swapped a host texture, so the configuration takes its pointers
			// after it. It starts from defaults, and what the renderer had built up for this draw
			// is discarded.
			r.draw_config = GSHardwareDrawConfig{};
			r.draw_config.colormask = 0xF;
			r.draw_config.color_target = color->host_texture;
			r.draw_config.depth_target = depth ? depth->host_texture : nullptr;
			r.draw_config.depth.zwe = run.depth;
			if (run.edit)
				run.edit(r.draw_config);
			r.SetPrimOverlap(GSPrimOverlap::Yes);
			GSRendererHW::GSDestAlphaDecision date;
			bool scaled = false;
			r.SetupBlending(0, 255, date, color, false, scaled);
			out.before = r.draw_config;
			out.saved = r.saved_blend_selectors;
			// The order matters: blending picks its equation and barriers, this call moves that
			// into views, and EnsureStorageTargets then swaps in storage textures or takes the
			// views back when it cannot.
			r.SetupRasterOrderedAccess(color, depth);
			out.ensured = r.EnsureStorageTargets(color, depth);
			out.after = r.draw_config;
			out.colorKind = color->host_texture->Kind();
			out.colorState = color->host_texture->State();
			out.colorClear = color->host_texture->ClearColor();
			// The swap replaces the target's host texture, so the draw must point at the new one.
			EXPECT_EQ(r.draw_config.color_target, color->host_texture);
			if (depth)
			{
				out.depthKind = depth->host_texture->Kind();
				out.depthFormat = depth->host_texture->Format();
				EXPECT_EQ(r.draw_config.depth_target, depth->host_texture);
			}
		});
		for (size_t i = logStart; i < h.DeviceLog().size(); i++)
			out.calls.push_back(h.DeviceLog()[i].name);
		return out;
	}
} // namespace

TEST(GSRendererHWRov, ShaderBlendingUnderFullBarrierGoesThroughViews)
{
	const RovResult r = RunRov(OverlappingBlend(), {});
	// Unless blending asked for a full barrier, the checks below could not show that views remove
	// it.
	ASSERT_TRUE(r.before.require_full_barrier);
	EXPECT_TRUE(r.ensured);
	EXPECT_EQ(r.after.ps.rov_color, 1u);
	EXPECT_FALSE(r.after.require_full_barrier);
	EXPECT_FALSE(r.after.require_one_barrier);
	EXPECT_EQ(r.after.blend.key, 0u);
	EXPECT_FALSE(r.after.blend_multi_pass.enable);
	// Two bits per selector, a lowest: 0, 1, 0, 1 would pack to 4 + 64 = 68. The view path has to
	// give the shader the equation SetupBlending saved.
	const uint32_t selectors = r.after.ps.blend_a | r.after.ps.blend_b << 2 | r.after.ps.blend_c << 4 | r.after.ps.blend_d << 6;
	EXPECT_EQ(selectors, r.saved);
	EXPECT_EQ(r.after.ps.blend_mix, 0u);
	EXPECT_EQ(r.colorKind, KindRenderTarget | KindFeedback | KindStorage);
}

TEST(GSRendererHWRov, NothingChangesWithoutViews)
{
	struct Case
	{
		const char* what;
		RovRun run;
	};
	// Each case spoils one condition and leaves the others met. With framebuffer fetch the device
	// still offers views, yet they stay unused.
	RovRun noRov;
	noRov.features = RovFeatures(false);
	RovRun fetch;
	fetch.features = RovFeatures(true, true);
	RovRun optionOff;
	optionOff.hwrov = false;
	const Case cases[] = {{"device without views", noRov}, {"framebuffer fetch", fetch}, {"option off", optionOff}};
	for (const Case& c : cases)
	{
		SCOPED_TRACE(c.what);
		const RovResult r = RunRov(OverlappingBlend(), c.run);
		EXPECT_TRUE(r.after.ps == r.before.ps);
		EXPECT_EQ(r.after.blend.key, r.before.blend.key);
		EXPECT_EQ(r.after.require_full_barrier, r.before.require_full_barrier);
		EXPECT_EQ(r.colorKind & KindStorage, 0);
	}
}

TEST(GSRendererHWRov, StorageTargetsCarryContentsAndPendingClears)
{
	{
		SCOPED_TRACE("a pending clear moves to the storage texture");
		RovRun run;
		run.onTargets = [](GSRendererHWTestAccess&, GSTextureCache::Target& color, GSTextureCache::Target*) {
			GSDevice::MarkColorClear(color.host_texture, 0x11223344u);
		};
		const RovResult r = RunRov(OverlappingBlend(), run);
		EXPECT_EQ(r.colorKind & KindStorage, KindStorage);
		// The clear stays pending and moves to the new texture with its colour, without being
		// carried out first.
		EXPECT_EQ(r.colorState, GSTextureState::ClearPending);
		EXPECT_EQ(r.colorClear, 0x11223344u);
	}
	{
		SCOPED_TRACE("drawn contents are copied across");
		RovRun run;
		run.onTargets = [](GSRendererHWTestAccess&, GSTextureCache::Target& color, GSTextureCache::Target*) {
			color.host_texture->SetState(GSTextureState::Defined);
		};
		const RovResult r = RunRov(OverlappingBlend(), run);
		EXPECT_EQ(r.colorKind & KindStorage, KindStorage);
		EXPECT_EQ(r.colorState, GSTextureState::Defined);
		// The storage texture is a separate one, so drawn pixels reach it through a stretch.
		EXPECT_NE(std::find(r.calls.begin(), r.calls.end(), "ConvertStretch"), r.calls.end());
	}
	{
		SCOPED_TRACE("depth left in a storage texture goes back to depth-stencil once views end");
		HwDraw d = OverlappingBlend();
		d.zbuf = ZbufValue(0x100, GSPsm::Z_32, false);
		RovRun run;
		run.depth = true;
		run.hwrov = false;
		run.onTargets = [](GSRendererHWTestAccess& r, GSTextureCache::Target&, GSTextureCache::Target* depth) {
			// Puts depth in the state a draw with views would leave, while views are off for this
			// one. EnsureStorageTargets must then convert it back from R32F.
			ASSERT_TRUE(r.ConvertTargetToStorage(*depth, true));
			ASSERT_EQ(depth->host_texture->Format(), GSTextureFormat::R32F);
		};
		const RovResult r = RunRov(d, run);
		EXPECT_TRUE(r.ensured);
		EXPECT_EQ(r.depthKind & KindDepthStencil, KindDepthStencil);
		EXPECT_EQ(r.after.ps.rov_depth, GSRovDepthMode::NONE);
	}
	{
		SCOPED_TRACE("depth the shader tests goes through a view as R32F");
		HwDraw d = OverlappingBlend();
		GIFRegTEST t{};
		t.ZTE = 1;
		t.ZTST = GSDepthTestMethod::GreaterEqual;
		d.test = t.U64;
		d.zbuf = ZbufValue(0x100, GSPsm::Z_32, false);
		RovRun run;
		run.depth = true;
		// The shader's own depth test, as the alpha test leaves it for partial writes.
		run.edit = [](GSHardwareDrawConfig& config) { config.ps.ztst = GSDepthTestMethod::GreaterEqual; };
		const RovResult r = RunRov(d, run);
		EXPECT_EQ(r.after.ps.rov_color, 1u);
		EXPECT_EQ(r.after.ps.rov_depth, GSRovDepthMode::READ_WRITE);
		// The shader tests and writes depth through the view, so the fixed depth stage has to let
		// each pixel pass and write nothing.
		EXPECT_EQ(r.after.depth.ztst, GSDepthTestMethod::Always);
		EXPECT_FALSE(r.after.depth.zwe);
		EXPECT_EQ(r.depthKind, KindRenderTarget | KindFeedback | KindStorage);
		EXPECT_EQ(r.depthFormat, GSTextureFormat::R32F);
	}
}

TEST(GSRendererHWRov, NoStorageTextureUndoesTheViews)
{
	RovRun run;
	// The colour target is already made by now, so the failure meets the storage texture.
	run.prepare = [](GSRendererHWHarness& h) { h.device.FailMakeSurface(1, 8); };
	const RovResult r = RunRov(OverlappingBlend(), run);
	EXPECT_FALSE(r.ensured);
	EXPECT_EQ(r.after.ps.rov_color, 0u);
	// After a failed swap the draw must work against the ordinary target again, so shader
	// selectors, blend key and full barrier are back at what blending chose.
	EXPECT_TRUE(r.after.ps == r.before.ps);
	EXPECT_EQ(r.after.blend.key, r.before.blend.key);
	EXPECT_TRUE(r.after.require_full_barrier);
	EXPECT_EQ(r.colorKind & KindStorage, 0);
}
