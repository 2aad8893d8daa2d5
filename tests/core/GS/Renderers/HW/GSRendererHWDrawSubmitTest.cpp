// The configuration a draw hands to the device: draws from GIF streams run through the whole
// pipeline over targets the test puts into the cache first, and what the recording device
// received is compared field by field. Every submitted configuration also passes the device's
// contract checker.

#include "GSRendererHWDrawStream.h"

#include "GSTextureCacheFixture.h"
#include "LogCapture.h"
#include "TempDir.h"
#include "core/GS/Memory/GSLocalMemory.h"
#include "core/GS/Renderers/Common/GSTexture.h"
#include "core/GS/Renderers/HW/TextureCache/GSTextureCacheSurfaces.h"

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
		// A colour target over the buffer of the draw's TEX0, of the texture's size.
		bool texture = false;
	};

	struct SceneResult
	{
		GSTextureCache::Target* rt = nullptr;
		GSTextureCache::Target* ds = nullptr;
		size_t submitted = 0;
	};

	// A fully valid target of TargetSize GS pixels at the given scale.
	GSTextureCache::Target* MakeScaledTarget(GSRendererHWHarness& h, int32_t kind, uint32_t bp, uint32_t bw, uint32_t psm, float scale)
	{
		if (scale == 1.0f)
			return MakeHwTarget(h, kind, bp, bw, psm, TargetSize);
		GIFRegTEX0 tex0{};
		tex0.TBP0 = bp;
		tex0.TBW = bw;
		tex0.PSM = psm;
		GSTextureCache::Target* t =
			GSTextureCache::Target::Allocate(h.renderer->TextureCache(), tex0, TargetSize.width, TargetSize.height, scale, kind, true);
		EXPECT_NE(t, nullptr);
		if (t)
			t->ExtendValidArea({0, 0, TargetSize.width, TargetSize.height}, false);
		return t;
	}

	// Runs the draw through the pipeline over targets of the draw's FRAME and ZBUF made before it.
	// edit runs before the pipeline starts on the draw.
	SceneResult RunScene(HwPipeline& p, const HwDraw& d, const SceneTargets& targets = {},
		const std::function<void(GSRendererHWTestAccess&, SceneResult&)>& edit = nullptr)
	{
		SceneResult result;
		const size_t before = p.h.SubmittedDraws().size();
		// The targets exist before the draw, as earlier draws would have left them.
		p.h.renderer->BeforeDraw([&](GSRendererHWTestAccess& r) {
			GIFRegFRAME frame{};
			frame.U64 = d.frame;
			GIFRegZBUF zbuf{};
			zbuf.U64 = d.zbuf;
			if (targets.color)
			{
				result.rt = MakeScaledTarget(p.h, GSTextureCache::ColorTarget, static_cast<uint32_t>(frame.FBP) * 32,
					static_cast<uint32_t>(frame.FBW), static_cast<uint32_t>(frame.PSM), targets.scale);
			}
			if (targets.depth)
			{
				result.ds = MakeScaledTarget(p.h, GSTextureCache::DepthTarget, static_cast<uint32_t>(zbuf.ZBP) * 32,
					static_cast<uint32_t>(frame.FBW), static_cast<uint32_t>(zbuf.PSM), targets.scale);
			}
			if (targets.texture)
			{
				GIFRegTEX0 tex0{};
				tex0.U64 = d.tex0;
				MakeHwTarget(p.h, GSTextureCache::ColorTarget, static_cast<uint32_t>(tex0.TBP0), static_cast<uint32_t>(tex0.TBW),
					static_cast<uint32_t>(tex0.PSM), {1 << static_cast<int32_t>(tex0.TW), 1 << static_cast<int32_t>(tex0.TH)});
			}
			if (edit)
				edit(r, result);
		});
		p.Draw(d);
		p.h.renderer->BeforeDraw(nullptr);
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

namespace
{
	// One scene: a draw, the options and device profile it runs under, the targets it gets, and
	// what every configuration it submits must carry.
	struct Scene
	{
		std::string name;
		HwDraw draw;
		std::function<void(OlvixConfig::GraphicsOptions&, GSDeviceFeatures&)> setup;
		SceneTargets targets;
		std::function<void(GSRendererHWTestAccess&, SceneResult&)> edit;
		std::function<void(const GSHardwareDrawConfig&, const SceneResult&)> check;
		// Host-to-local transfers sent before the draw: the texels it reads from GS memory.
		std::vector<GifStreamBuilder> uploads = {};
	};

	// The texture the textured scenes read: 64 texels wide at 0x2000, one unit of 64 across.
	constexpr GSBufferRef TextureBuffer = {0x2000, 1, GSPsm::C_32};
	constexpr uint32_t TexturePatternSeed = 17;

	// A region read of a 64 x 64 texture: texels [4, 19] across and [2, 17] down.
	constexpr uint32_t RegionLog2 = 6;
	constexpr uint32_t MinU = 4, MaxU = 19, MinV = 2, MaxV = 17;

	// A linear-filtered draw of the 64 x 64 texture under a region mode on both axes.
	HwDraw RegionRead(uint32_t mode, uint32_t minu, uint32_t maxu, uint32_t minv, uint32_t maxv)
	{
		HwDraw d = DefaultHwDraw();
		d.tme = true;
		d.tex0 = Tex0Value(TextureBuffer.bp, TextureBuffer.bw, TextureBuffer.psm, RegionLog2, RegionLog2, 1, GSTextureFunction::Decal);
		GIFRegTEX1 tex1{};
		tex1.MMAG = 1;
		tex1.MMIN = 1;
		d.tex1 = tex1.U64;
		d.clamp = ClampValue(mode, mode, minu, maxu, minv, maxv);
		d.quads = {{{0, 0, 64, 32}, {4, 2, 20, 18}}};
		return d;
	}

	// What the shader is told of a region mode that stays: the region's bounds as integers for
	// REGION_REPEAT, as coordinates of the texture for REGION_CLAMP (minimum at the texel's middle,
	// maximum just past its start).
	std::array<float, 4> RegionMinMax(uint32_t mode, uint32_t minu, uint32_t maxu, uint32_t minv, uint32_t maxv)
	{
		const float size = static_cast<float>(1u << RegionLog2);
		if (mode == GSWrapMode::RegionRepeat)
			return {static_cast<float>(minu), static_cast<float>(minv), static_cast<float>(maxu), static_cast<float>(maxv)};
		return {(static_cast<float>(minu) + 0.5f) / size, (static_cast<float>(minv) + 0.5f) / size,
			(static_cast<float>(maxu) + 0.1f) / size, (static_cast<float>(maxv) + 0.1f) / size};
	}

	HwDraw TexturedQuad(uint64_t tex0, GSRect uv = {0, 0, 64, 32})
	{
		HwDraw d = DefaultHwDraw();
		d.tme = true;
		d.tex0 = tex0;
		d.quads = {{{0, 0, 64, 32}, uv}};
		return d;
	}

	HwDraw Modulated(uint8_t c)
	{
		HwDraw d = TexturedQuad(Tex0Value(0x2000, 1, GSPsm::C_32, 6, 6, 1, GSTextureFunction::Modulate));
		d.quads[0].r = d.quads[0].g = d.quads[0].b = d.quads[0].a = c;
		return d;
	}

	std::vector<Scene> Scenes()
	{
		std::vector<Scene> scenes;
		{
			HwDraw d = TexturedQuad(Tex0Value(TextureBuffer.bp, TextureBuffer.bw, TextureBuffer.psm, 6, 5, 0, GSTextureFunction::Decal));
			Scene scene{"textured C_32, nearest", d, nullptr, {}, nullptr,
				[](const GSHardwareDrawConfig& c, const SceneResult&) {
					ASSERT_NE(c.sampled_texture, nullptr);
					// The source holds what the host wrote to GS memory before the draw.
					ASSERT_EQ(c.sampled_texture->Size(), (GSSize{64, 32}));
					for (int32_t y = 0; y < 32; y++)
						for (int32_t x = 0; x < 64; x++)
							ASSERT_EQ(TexelWordAt(c.sampled_texture, x, y), PatternValue(TexturePatternSeed, x, y)) << x << ", " << y;
					EXPECT_EQ(c.ps.tfx, GSTextureFunction::Decal);
					EXPECT_EQ(c.ps.tcc, 0u);
					EXPECT_EQ(c.ps.wms, 0u);
					EXPECT_EQ(c.ps.wmt, 0u);
					EXPECT_EQ(c.ps.ltf, 0u);
					EXPECT_EQ(c.sampler.biln, 0u);
					EXPECT_EQ(c.cb_ps.ScaleFactor, (std::array<float, 4>{1.0f / 16.0f, 1.0f, 1.0f, 0.0f}));
					// The source covers 64 x 32 texels of a 64 x 32 TEX0.
					EXPECT_EQ(c.cb_ps.STScale, (std::array<float, 2>{1.0f, 1.0f}));
					EXPECT_EQ(c.cb_ps.WH, (std::array<float, 4>{64.0f, 32.0f, 64.0f, 32.0f}));
					EXPECT_EQ(c.cb_ps.HalfTexel, (std::array<float, 4>{-0.5f / 64, -0.5f / 32, 0.5f / 64, 0.5f / 32}));
					EXPECT_EQ(c.cb_vs.texture_scale, (std::array<float, 2>{1.0f / 16 / 64, 1.0f / 16 / 32}));
					EXPECT_EQ(c.sampler.lodclamp, 1u);
				}};
			scene.uploads.push_back(Upload(TextureBuffer, {0, 0, 64, 32}, TexturePatternSeed));
			scenes.push_back(std::move(scene));
		}
		scenes.push_back({"MODULATE with every colour 128 becomes DECAL", Modulated(128), nullptr, {}, nullptr,
			[](const GSHardwareDrawConfig& c, const SceneResult&) { EXPECT_EQ(c.ps.tfx, GSTextureFunction::Decal); }});
		scenes.push_back({"MODULATE with colour 127 stays", Modulated(127), nullptr, {}, nullptr,
			[](const GSHardwareDrawConfig& c, const SceneResult&) { EXPECT_EQ(c.ps.tfx, GSTextureFunction::Modulate); }});
		{
			HwDraw d = TexturedQuad(Tex0Value(0x2000, 2, GSPsm::P_8, 7, 7, 1, GSTextureFunction::Decal));
			scenes.push_back({"P_8 with paltex", d,
				[](OlvixConfig::GraphicsOptions& o, GSDeviceFeatures&) { o.paltex = true; }, {}, nullptr,
				[](const GSHardwareDrawConfig& c, const SceneResult&) {
					EXPECT_EQ(c.ps.pal_fmt, 3u);
					EXPECT_NE(c.palette_texture, nullptr);
				}});
		}
		scenes.push_back({"REGION_CLAMP read from memory", RegionRead(GSWrapMode::RegionClamp, MinU, MaxU, MinV, MaxV), nullptr, {},
			nullptr, [](const GSHardwareDrawConfig& c, const SceneResult&) {
				// The source holds the region [MINU, MAXU + 1) x [MINV, MAXV + 1) only: inside it the
				// mode is a plain clamp, and the shader maps the coordinates into it.
				const float size = static_cast<float>(1u << RegionLog2);
				EXPECT_EQ(c.sampled_texture->Size(), (GSSize{MaxU + 1 - MinU, MaxV + 1 - MinV}));
				EXPECT_EQ(c.ps.wms, GSWrapMode::Clamp);
				EXPECT_EQ(c.ps.wmt, GSWrapMode::Clamp);
				EXPECT_EQ(c.ps.adjs, 1u);
				EXPECT_EQ(c.ps.adjt, 1u);
				EXPECT_EQ(c.cb_ps.STRange, (std::array<float, 4>{MinU / size, MinV / size, size / (MaxU + 1 - MinU),
												size / (MaxV + 1 - MinV)}));
				// No axis is left in a region mode.
				EXPECT_EQ(c.cb_ps.MinMax, (std::array<float, 4>{}));
				EXPECT_EQ(c.sampler.tau, 0u);
				// The shader filters: the sampler would blend texels across the region's edge.
				EXPECT_EQ(c.ps.ltf, 1u);
				EXPECT_EQ(c.sampler.biln, 0u);
			}});
		for (const uint32_t mode : {GSWrapMode::RegionClamp, GSWrapMode::RegionRepeat})
		{
			// REGION_REPEAT reads (u AND MINU) OR MAXU: a mask of 7 and a fixed part of 16.
			const bool clamp = mode == GSWrapMode::RegionClamp;
			const uint32_t minu = clamp ? MinU : 7, maxu = clamp ? MaxU : 16, minv = clamp ? MinV : 3, maxv = clamp ? MaxV : 8;
			scenes.push_back({std::string(clamp ? "REGION_CLAMP" : "REGION_REPEAT") + " read of a target",
				RegionRead(mode, minu, maxu, minv, maxv), nullptr, {true, false, 1.0f, true}, nullptr,
				[=](const GSHardwareDrawConfig& c, const SceneResult&) {
					// A texture made from a target keeps its modes; the shader wraps with the bounds.
					EXPECT_EQ(c.ps.wms, mode);
					EXPECT_EQ(c.ps.wmt, mode);
					EXPECT_EQ(c.ps.adjs, 0u);
					EXPECT_EQ(c.ps.adjt, 0u);
					EXPECT_EQ(c.cb_ps.MinMax, RegionMinMax(mode, minu, maxu, minv, maxv));
					EXPECT_EQ(c.ps.ltf, 1u);
					EXPECT_EQ(c.sampler.biln, 0u);
					EXPECT_EQ(c.sampler.tau, 0u);
					EXPECT_EQ(c.sampler.tav, 0u);
				}});
		}
		{
			HwDraw d = DefaultHwDraw();
			d.test = TestValue(false, 0, 0, 0, true);
			scenes.push_back({"DATE in a stencil mode", d,
				[](OlvixConfig::GraphicsOptions&, GSDeviceFeatures& f) { f.stencil_buffer = true; }, {},
				[](GSRendererHWTestAccess&, SceneResult& s) {
					s.rt->highest_alpha = 255;
					s.rt->lowest_alpha = 0;
				},
				[](const GSHardwareDrawConfig& c, const SceneResult&) {
					EXPECT_TRUE(c.destination_alpha == GSDestAlphaMode::Stencil || c.destination_alpha == GSDestAlphaMode::StencilOne);
					EXPECT_EQ(c.scissor_rect, c.drawarea);
				}});
		}
		{
			HwDraw d = DefaultHwDraw();
			scenes.push_back({"SCANMSK 2", d, nullptr, {},
				[](GSRendererHWTestAccess& r, SceneResult&) { r.DrawEnv().SCANMSK.MSK = 2; },
				[](const GSHardwareDrawConfig& c, const SceneResult&) { EXPECT_EQ(c.ps.scanmsk, 2u); }});
		}
		{
			HwDraw d = DefaultHwDraw();
			d.fge = true;
			d.fogcol = 0x302010;
			scenes.push_back({"fog", d, nullptr, {}, nullptr,
				[](const GSHardwareDrawConfig& c, const SceneResult&) {
					EXPECT_EQ(c.ps.fog, 1u);
					EXPECT_EQ(c.cb_ps.FogColor_AREF[0], 16.0f);
					EXPECT_EQ(c.cb_ps.FogColor_AREF[1], 32.0f);
					EXPECT_EQ(c.cb_ps.FogColor_AREF[2], 48.0f);
				}});
		}
		{
			HwDraw d = DefaultHwDraw();
			d.scissor = HwReg::Scissor(0, 0, 99, 59);
			d.quads = {{{10, 10, 50, 40}}};
			scenes.push_back({"upscale 2", d,
				[](OlvixConfig::GraphicsOptions& o, GSDeviceFeatures&) { o.upscale_multiplier = 2.0f; }, {true, false, 2.0f},
				nullptr,
				[](const GSHardwareDrawConfig& c, const SceneResult& s) {
					const float w = static_cast<float>(s.rt->host_texture->Width());
					const float h = static_cast<float>(s.rt->host_texture->Height());
					EXPECT_EQ(w, 1280.0f);
					EXPECT_EQ(c.cb_vs.vertex_scale, (std::array<float, 2>{4.0f / (w * 16.0f), 4.0f / (h * 16.0f)}));
					// XYOFFSET is 0: one target pixel left and up of the clip origin.
					EXPECT_EQ(c.cb_vs.vertex_offset, (std::array<float, 2>{1.0f - 1.0f / w, 1.0f - 1.0f / h}));
					EXPECT_EQ(c.scissor_rect, (GSRect{0, 0, 200, 120}));
					EXPECT_EQ(c.drawarea, (GSRect{18, 18, 102, 82}));
				}});
		}
		{
			// The half-pixel options at upscale 2 over the 640 x 448 target: below 4 the vertices
			// map onto the upscaled texture, nudged left and up by one texel times the target's
			// recorded multiplier (at least 1); 4 and 5 map them onto the GS size, 5 nudging by
			// one upscaled pixel only. The scissor and draw area scale alike.
			struct Case
			{
				uint8_t option;
				float recorded; // the target's recorded multiplier
				bool native;
				float nudge; // the offset's pixels, of the texture (upscaled) or of the GS size
			};
			// Option 1 records the multiplier as nudged for even multipliers: 2 + 0.2.
			const Case cases[] = {{1, 2.2f, false, 2.2f}, {2, 0.0f, false, 1.0f}, {4, 0.0f, true, 1.0f}, {5, 0.0f, true, 0.5f}};
			for (const Case& k : cases)
			{
				HwDraw d = DefaultHwDraw();
				d.scissor = HwReg::Scissor(0, 0, 99, 59);
				d.quads = {{{10, 10, 50, 40}}};
				scenes.push_back({"upscale 2, half-pixel option " + std::to_string(k.option), d,
					[k](OlvixConfig::GraphicsOptions& o, GSDeviceFeatures&) {
						o.upscale_multiplier = 2.0f;
						o.UserHacks = true;
						o.UserHacks_HalfPixelOffset = k.option;
					},
					{true, false, 2.0f}, [k](GSRendererHWTestAccess&, SceneResult& s) { s.rt->recorded_upscale = k.recorded; },
					[k](const GSHardwareDrawConfig& c, const SceneResult& s) {
						const float w = static_cast<float>(k.native ? TargetSize.width : s.rt->host_texture->Width());
						const float h = static_cast<float>(k.native ? TargetSize.height : s.rt->host_texture->Height());
						const float scale = k.native ? 1.0f : 2.0f;
						EXPECT_EQ(c.cb_vs.vertex_scale, (std::array<float, 2>{2.0f * scale / (w * 16.0f), 2.0f * scale / (h * 16.0f)}));
						EXPECT_FLOAT_EQ(c.cb_vs.vertex_offset[0], 1.0f - k.nudge / w);
						EXPECT_FLOAT_EQ(c.cb_vs.vertex_offset[1], 1.0f - k.nudge / h);
						EXPECT_EQ(c.scissor_rect, (GSRect{0, 0, 200, 120}));
						EXPECT_EQ(c.drawarea, (GSRect{18, 18, 102, 82}));
					}});
			}
		}
		{
			// Option 5, a textured sprite whose end lies 12/16 into a pixel across (bit 3 set) and
			// 4/16 down: across, the nudge of half a GS pixel grows by (16 - 12) x 0.125 x 2 + 1.
			HwDraw d = DefaultHwDraw();
			d.tme = true;
			d.tex0 = Tex0Value(TextureBuffer.bp, TextureBuffer.bw, TextureBuffer.psm, 6, 6, 1, GSTextureFunction::Decal);
			d.vertices = {{.x = 10 * 16, .y = 10 * 16, .u = 0, .v = 0}, {.x = 50 * 16 + 12, .y = 40 * 16 + 4, .u = 40 * 16, .v = 30 * 16}};
			scenes.push_back({"upscale 2, half-pixel option 5, sprite ending inside a pixel", d,
				[](OlvixConfig::GraphicsOptions& o, GSDeviceFeatures&) {
					o.upscale_multiplier = 2.0f;
					o.UserHacks = true;
					o.UserHacks_HalfPixelOffset = 5;
				},
				{true, false, 2.0f}, nullptr,
				[](const GSHardwareDrawConfig& c, const SceneResult&) {
					const float w = static_cast<float>(TargetSize.width), h = static_cast<float>(TargetSize.height);
					const float grown = (16.0f - 12.0f) * 0.125f * 2.0f + 1.0f;
					EXPECT_EQ(c.cb_vs.vertex_scale, (std::array<float, 2>{2.0f / (w * 16.0f), 2.0f / (h * 16.0f)}));
					EXPECT_FLOAT_EQ(c.cb_vs.vertex_offset[0], 1.0f - grown / (w * 2.0f));
					EXPECT_FLOAT_EQ(c.cb_vs.vertex_offset[1], 1.0f - 1.0f / (h * 2.0f));
				}});
		}
		{
			HwDraw d = DefaultHwDraw();
			d.scissor = HwReg::Scissor(0, 0, 2047, 2047);
			d.quads = {{{600, 400, 700, 500}}};
			scenes.push_back({"upscale 2, scissor clamped to the texture", d,
				[](OlvixConfig::GraphicsOptions& o, GSDeviceFeatures&) { o.upscale_multiplier = 2.0f; }, {true, false, 2.0f},
				nullptr,
				[](const GSHardwareDrawConfig& c, const SceneResult& s) {
					// The target grew to hold the draw; the scissor of 4096 stops at its texture.
					const GSSize size = s.rt->host_texture->Size();
					EXPECT_LT(size.height, 4096);
					EXPECT_EQ(c.scissor_rect, (GSRect{0, 0, size.width, size.height}));
					EXPECT_EQ(c.drawarea, (GSRect{1198, 798, size.width, 1002}));
				}});
		}
		{
			HwDraw d = DefaultHwDraw();
			d.abe = true;
			d.alpha = AlphaValue(GSBlendColor::Source, GSBlendColor::Destination, GSBlendAlpha::Source, GSBlendColor::Destination);
			d.quads = {{{8, 8, 72, 40}, {}, 0x80, 0x40, 0x20, 0x40}};
			scenes.push_back({"blended draw, (Cs - Cd) As + Cd", d, nullptr, {}, nullptr,
				[](const GSHardwareDrawConfig& c, const SceneResult&) {
					EXPECT_EQ(c.blend.enable, 1u);
					// One alpha on every vertex: the constant factor carries it.
					EXPECT_EQ(c.blend.src_factor, GSBlendFactor::Cf);
					EXPECT_EQ(c.blend.dst_factor, GSBlendFactor::InvCf);
					EXPECT_EQ(c.blend.constant, 0x40u);
					EXPECT_EQ(c.blend.equation, GSBlendOp::Add);
					EXPECT_EQ(c.colormask, 0xF);
				}});
		}
		{
			HwDraw d = DefaultHwDraw();
			d.frame = FrameValue(0, 10, GSPsm::C_32, 0x0000000Fu);
			d.quads = {{{8, 8, 72, 40}, {}, 0x80, 0x40, 0x20, 0xC0}};
			scenes.push_back({"partly masked red on a barrier device", d,
				[](OlvixConfig::GraphicsOptions&, GSDeviceFeatures& f) { f.texture_barrier = true; }, {}, nullptr,
				[](const GSHardwareDrawConfig& c, const SceneResult&) {
					EXPECT_EQ(c.ps.fbmask, 1u);
					EXPECT_EQ(c.cb_ps.FbMask, (std::array<int32_t, 4>{0x0F, 0, 0, 0}));
					EXPECT_TRUE(c.require_one_barrier || c.require_full_barrier);
					EXPECT_EQ(c.colormask, 0xF);
				}});
		}
		return scenes;
	}
} // namespace

TEST(GSRendererHWDrawSubmit, SceneTable)
{
	for (const Scene& scene : Scenes())
	{
		SCOPED_TRACE(scene.name);
		OlvixConfig::GraphicsOptions options;
		GSDeviceFeatures features = RecordingDevice::NullFeatures();
		if (scene.setup)
			scene.setup(options, features);
		HwPipeline p(options);
		p.h.device.SetFeatures(features);
		for (const GifStreamBuilder& upload : scene.uploads)
			p.h.Send(upload);
		const SceneResult s = RunScene(p, scene.draw, scene.targets, scene.edit);
		ASSERT_EQ(s.submitted, 1u);
		scene.check(LastConfig(p), s);
	}
}

namespace
{
	// A draw reading its own 32-bit frame at the given texels.
	HwDraw SelfSampling(std::vector<HwQuad> quads)
	{
		HwDraw d = DefaultHwDraw();
		d.tme = true;
		d.tex0 = Tex0Value(0, 10, GSPsm::C_32, 6, 5, 1, GSTextureFunction::Decal);
		d.quads = std::move(quads);
		return d;
	}
} // namespace

TEST(GSRendererHWDrawSubmit, OverlappingSelfReadOnABarrierDeviceUsesTheFrameInTheShader)
{
	HwPipeline p;
	p.h.device.EditFeatures().texture_barrier = true;
	const SceneResult s = RunScene(p, SelfSampling({{{0, 0, 32, 32}, {0, 0, 32, 32}}, {{16, 0, 48, 32}, {16, 0, 48, 32}}}));
	ASSERT_EQ(s.submitted, 1u);
	const RecordedHwDraw& draw = p.h.SubmittedDraws().back();
	EXPECT_EQ(draw.config.sampled_texture, nullptr);
	EXPECT_EQ(draw.config.ps.tex_is_fb, 1u);
	EXPECT_TRUE(draw.config.require_full_barrier);
	EXPECT_EQ(draw.barrierBatches.size(), 2u);
	EXPECT_EQ(p.h.device.CountCalls("CopyStretched"), 0u);
	EXPECT_EQ(p.h.device.CountCalls("ConvertStretch"), 0u);
}

TEST(GSRendererHWDrawSubmit, SelfReadMissingTheDrawSamplesTheTargetDirectly)
{
	HwPipeline p;
	p.h.device.EditFeatures().texture_barrier = true;
	const SceneResult s = RunScene(p, SelfSampling({{{0, 0, 32, 16}, {32, 16, 64, 32}}}));
	ASSERT_EQ(s.submitted, 1u);
	const GSHardwareDrawConfig& c = LastConfig(p);
	EXPECT_EQ(c.sampled_texture, s.rt->host_texture);
	EXPECT_EQ(c.tex_hazard, GSTextureHazard::RT);
	EXPECT_TRUE(c.require_one_barrier);
	EXPECT_EQ(c.ps.tex_is_fb, 0u);
	EXPECT_EQ(p.h.device.CountCalls("ConvertStretch"), 0u);
}

TEST(GSRendererHWDrawSubmit, HazardCopyIsSampledAndGoesBackToThePool)
{
	HwPipeline p;
	const size_t live = p.h.device.LiveTexturesOutsidePool();
	const SceneResult s = RunScene(p, SelfSampling({{{0, 0, 32, 16}, {8, 4, 40, 20}}}));
	ASSERT_EQ(s.submitted, 1u);
	const GSHardwareDrawConfig& c = LastConfig(p);
	ASSERT_NE(c.sampled_texture, nullptr);
	EXPECT_NE(c.sampled_texture, s.rt->host_texture);
	EXPECT_EQ(c.sampled_texture->Size(), (GSSize{64, 32}));
	EXPECT_EQ(c.ps.tfx, GSTextureFunction::Decal);
	EXPECT_GE(p.h.device.CountCalls("ConvertStretch"), 1u);
	// Only the target (and what the pipeline keeps) stays out of the pool.
	EXPECT_EQ(p.h.device.LiveTexturesOutsidePool(), live + 1 + p.h.Cache().SourceCount());
}

TEST(GSRendererHWDrawSubmit, FailedHazardCopyDrawsUntextured)
{
	HwPipeline p;
	LogCapture log;
	const SceneResult s = RunScene(p, SelfSampling({{{0, 0, 32, 16}, {8, 4, 40, 20}}}), {},
		[&](GSRendererHWTestAccess&, SceneResult&) { p.h.device.FailMakeSurface(1, 4); });
	ASSERT_EQ(s.submitted, 1u);
	const GSHardwareDrawConfig& c = LastConfig(p);
	EXPECT_EQ(c.sampled_texture, nullptr);
	EXPECT_EQ(c.ps.tfx, 4u);
	EXPECT_TRUE(log.contains("HW: Failed to allocate 64x32 texture for hazard copy")) << log.text();
}

TEST(GSRendererHWDrawSubmit, DumpsInTheDumpRange)
{
	TempDir dir;
	const std::unique_ptr<GSRendererHWHarness> pipeline = DumpingPipeline({}, dir.path());
	GSRendererHWHarness& h = *pipeline;
	MakeHwTarget(h, GSTextureCache::ColorTarget, 0, 10, GSPsm::C_32, TargetSize);
	MakeHwTarget(h, GSTextureCache::DepthTarget, 0x100 * 32, 10, GSPsm::Z_32, TargetSize);
	HwDraw d = DefaultHwDraw();
	d.zbuf = ZbufValue(0x100, GSPsm::Z_32, false);
	d.test = TestValue(false, 0, 0, 0, false, true, GSDepthTestMethod::Always);
	h.Send(BuildHwDraw(d));
	h.Flush();
	ASSERT_EQ(h.SubmittedDraws().size(), 1u);

	const std::vector<std::string> configs = FilesContaining(dir.path(), "_hwconfig.txt");
	ASSERT_EQ(configs.size(), 1u);
	EXPECT_EQ(configs[0].size(), std::string("00000_hwconfig.txt").size()) << configs[0];
	EXPECT_EQ(ReadFile(dir.file(configs[0])), h.SubmittedDraws().front().dump);
	const std::vector<std::string> rt = FilesContaining(dir.path(), "_rt1_");
	ASSERT_EQ(rt.size(), 1u);
	EXPECT_NE(rt[0].find("_rt1_00000_(00000)_C_32."), std::string::npos) << rt[0];
	const std::vector<std::string> rz = FilesContaining(dir.path(), "_rz1_");
	ASSERT_EQ(rz.size(), 1u);
	EXPECT_NE(rz[0].find("_rz1_02000_Z_32."), std::string::npos) << rz[0];
}

TEST(GSRendererHWDrawSubmit, FailedTargetResizeKeepsTheAreasInsideTheTexture)
{
	HwPipeline p;
	GSTextureCache::Target* rt = MakeHwTarget(p.h, GSTextureCache::ColorTarget, 0, 10, GSPsm::C_32, {64, 32});
	ASSERT_NE(rt, nullptr);
	HwDraw d = DefaultHwDraw();
	// Two colours: no clear, a real draw.
	d.quads = {{{0, 0, 100, 100}, {}, 0x10, 0x20, 0x30, 0xC0}, {{100, 0, 200, 100}, {}, 0x30, 0x20, 0x10, 0xC0}};
	p.h.renderer->BeforeDraw([&](GSRendererHWTestAccess&) { p.h.device.FailMakeSurface(1, 100); });
	p.Draw(d);
	p.h.renderer->BeforeDraw(nullptr);
	ASSERT_EQ(p.h.SubmittedDraws().size(), 1u);
	const GSHardwareDrawConfig& c = LastConfig(p);
	const GSSize size = c.color_target->Size();
	EXPECT_EQ(size, (GSSize{64, 32})) << "the resize was to fail";
	EXPECT_LE(c.scissor_rect.right, size.width);
	EXPECT_LE(c.scissor_rect.bottom, size.height);
	EXPECT_LE(c.drawarea.right, size.width);
	EXPECT_LE(c.drawarea.bottom, size.height);
}

TEST(GSRendererHWDrawSubmit, DrawThatWritesNothingIsNeverSubmitted)
{
	// Every colour bit masked and a depth test that never passes: the alpha-test set-up leaves the
	// mode that writes nothing, and nothing reaches the device.
	GSRendererHWHarness h;
	GSTextureCache::Target* rt = MakeHwTarget(h, GSTextureCache::ColorTarget, 0, 10, GSPsm::C_32, TargetSize);
	GSTextureCache::Target* ds = MakeHwTarget(h, GSTextureCache::DepthTarget, 0x100 * 32, 10, GSPsm::Z_32, TargetSize);
	HwDraw d = DefaultHwDraw();
	d.zbuf = ZbufValue(0x100, GSPsm::Z_32, false);
	d.test = TestValue(false, 0, 0, 0, false, true, GSDepthTestMethod::Always);
	uint32_t mode = 0;
	RunHwDraw(h, d, [&](GSRendererHWTestAccess& r) {
		// The GS core draws nothing of such a draw itself: the registers change once it is here.
		r.working.FRAME.FBMSK = 0xFFFFFFFFu;
		r.working.TEST.ATE = 1;
		r.working.TEST.ATST = GSAlphaTestMethod::GreaterEqual;
		r.working.TEST.AREF = 0x40;
		r.working.TEST.AFAIL = GSAlphaFailMode::Keep;
		r.working.TEST.ZTST = GSDepthTestMethod::Never;
		r.DrawRect() = {0, 0, 64, 32};
		r.SubmitDrawConfig(rt, ds, nullptr);
		mode = r.draw_config.alpha_test_mode;
	});
	EXPECT_EQ(mode, GSHardwareDrawConfig::AlphaTestWritesNothing);
	EXPECT_EQ(h.device.CountCalls("SubmitHwDraw"), 0u);
}
