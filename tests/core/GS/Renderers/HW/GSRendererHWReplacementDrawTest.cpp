// The replacement draws the renderer builds itself, as the recording device receives them, and the
// sprite quad emitter.

#include "GSRendererHWHarness.h"
#include "LogCapture.h"

#include "core/GS/Renderers/Common/GSDevice.h"
#include "core/GS/Renderers/Common/GSTexture.h"
#include "core/GS/Renderers/HW/GSEmitSpriteQuad.h"

#include <gtest/gtest.h>

#include <vector>

using namespace kvex::test;

namespace
{
	// Targets and textures the test fetches and gives back itself.
	struct Textures
	{
		GSDevice& device;
		std::vector<GSTexture*> held = {};

		GSTexture* Color(int32_t w, int32_t h)
		{
			return held.emplace_back(device.FetchPooledTexture(KindRenderTarget, w, h, 1, GSTextureFormat::RGBA8, true, false));
		}
		GSTexture* Depth(int32_t w, int32_t h) { return held.emplace_back(device.FetchDepthStencil(w, h, true, false)); }
		GSTexture* Plain(int32_t w, int32_t h) { return held.emplace_back(device.AllocateTexture(w, h, 1, GSTextureFormat::RGBA8, false)); }
		// Tests declare Textures after the harness, so this runs first, while the device reference
		// is still valid.
		~Textures()
		{
			for (GSTexture* t : held)
				device.ReturnTextureToPool(t);
		}
	};

	GSDeviceFeatures WithFramebufferFetch(bool fetch)
	{
		GSDeviceFeatures f = RecordingDevice::NullFeatures();
		f.framebuffer_fetch = fetch;
		return f;
	}
} // namespace

TEST(GSRendererHWReplacementDraw, TheQuadCoversTheRectangleOfTheTarget)
{
	GSRendererHWHarness h;
	Textures t{h.device, {}};
	GSTexture* target = t.Color(256, 128);
	GSTexture* texture = t.Plain(128, 64);
	// The rectangle is in unscaled pixels: at scale 2 the 256 x 128 target is 128 x 64 of them,
	// and x 8 to 72 lands on target pixels 16 to 144. The call fills the renderer's own
	// draw_config and returns a reference to it; EndHLEHardwareDraw then submits it.
	GSHardwareDrawConfig& c = h.renderer->PrepareHLEHardwareDraw(target, nullptr, 2.0f, texture, 2.0f, {8, 4, 72, 36});
	EXPECT_EQ(&c, &h.renderer->draw_config);
	h.renderer->EndHLEHardwareDraw(false);

	ASSERT_EQ(h.SubmittedDraws().size(), 1u);
	const RecordedHwDraw& d = h.SubmittedDraws().front();
	EXPECT_FALSE(d.Refused()) << d.violations.front();
	EXPECT_EQ(d.indices, (std::vector<uint16_t>{0, 1, 2, 2, 1, 3}));
	EXPECT_EQ(d.config.primitive_index_stride, 3);
	ASSERT_EQ(d.vertices.size(), 4u);
	// Corners run top left, top right, bottom left, bottom right, in 1/16 pixel with x in the low
	// half. Corner 0 is 8 * 16 = 128 and 4 * 16 = 64, packed as 128 | 64 << 16.
	const uint32_t corners[4] = {(8u << 4) | ((4u << 4) << 16), (72u << 4) | ((4u << 4) << 16), (8u << 4) | ((36u << 4) << 16),
		(72u << 4) | ((36u << 4) << 16)};
	for (int i = 0; i < 4; i++)
	{
		EXPECT_EQ(d.vertices[i].XY, corners[i]) << i;
		EXPECT_EQ(d.vertices[i].UV, corners[i]) << i;
		EXPECT_EQ(d.vertices[i].R + d.vertices[i].A + d.vertices[i].Z, 0u) << i;
	}
	EXPECT_EQ(d.config.scissor_rect, (GSRect{0, 0, 256, 128}));
	EXPECT_EQ(d.config.drawarea, (GSRect{0, 0, 256, 128}));
	EXPECT_EQ(d.config.topology, GSDrawTopology::Triangle);
	EXPECT_EQ(d.config.colormask, 0xF);
	EXPECT_EQ(d.config.depth.ztst, GSDepthTestMethod::Always);
	EXPECT_EQ(d.config.ps.tfx, 1u);
	EXPECT_EQ(d.config.ps.tcc, 1u);
	EXPECT_EQ(d.config.vs.tme, 1u);
	EXPECT_EQ(d.config.sampled_texture, texture);
	// The first pair is the texture's size divided by its scale, 128 / 2 and 64 / 2, and the
	// second its real size.
	EXPECT_EQ(d.config.cb_ps.WH, (std::array<float, 4>{64.0f, 32.0f, 128.0f, 64.0f}));
	EXPECT_EQ(d.config.cb_ps.STScale, (std::array<float, 2>{1.0f, 1.0f}));
	// Takes 1/16 texels to 0 to 1 over the unscaled size: u 32 is stored as 512, and 512 * 0.0625
	// / 64 = 0.5.
	EXPECT_EQ(d.config.cb_vs.texture_scale, (std::array<float, 2>{0.0625f / 64.0f, 0.0625f / 32.0f}));
	// Takes 1/16 pixels to a span of 2 over the target, with scale 2 folded into the 4. The right
	// edge, 72 * 16 = 1152, gives 1152 * 4 / 4096 = 1.125, which is pixel 144 of 256.
	EXPECT_EQ(d.config.cb_vs.vertex_scale, (std::array<float, 2>{4.0f / (16.0f * 256.0f), 4.0f / (16.0f * 128.0f)}));
	// One target pixel is 2 / 256 of that span, so the 1 / 256 taken off is half a pixel.
	EXPECT_EQ(d.config.cb_vs.vertex_offset, (std::array<float, 2>{1.0f - 1.0f / 256.0f, 1.0f - 1.0f / 128.0f}));
	EXPECT_EQ(d.config.ps.no_color, 0u);
	EXPECT_EQ(d.config.ps.no_color1, 1u);
}

TEST(GSRendererHWReplacementDraw, AnUntexturedQuadTakesTheVertexColour)
{
	GSRendererHWHarness h;
	Textures t{h.device, {}};
	GSTexture* depth = t.Depth(64, 32);
	h.renderer->draw_config.colclip_mode = GSColorClipMode::ConvertOnly;
	// With no colour target the depth buffer alone gives the draw area, and the shader is told to
	// output no colour.
	h.renderer->PrepareHLEHardwareDraw(nullptr, depth, 1.0f, nullptr, 1.0f, {0, 0, 64, 32});
	EXPECT_EQ(h.renderer->draw_config.colclip_mode, GSColorClipMode::ConvertOnly);
	h.renderer->EndHLEHardwareDraw(false);
	ASSERT_EQ(h.SubmittedDraws().size(), 1u);
	const GSHardwareDrawConfig& c = h.SubmittedDraws().front().config;
	EXPECT_EQ(c.ps.tfx, 4u);
	EXPECT_EQ(c.vs.tme, 0u);
	EXPECT_EQ(c.vs.fst, 1u);
	EXPECT_EQ(c.sampled_texture, nullptr);
	EXPECT_EQ(c.ps.no_color, 1u);
	EXPECT_EQ(c.drawarea, (GSRect{0, 0, 64, 32}));
}

TEST(GSRendererHWReplacementDraw, SamplingTheBoundColourTargetReadsTheFrame)
{
	for (const bool fetch : {false, true})
	{
		GSRendererHWHarness h({}, WithFramebufferFetch(fetch));
		Textures t{h.device, {}};
		GSTexture* target = t.Color(64, 32);
		// The target is also the texture, which without a forced copy becomes a read of the frame:
		// the texture slot is emptied and tex_is_fb set.
		h.renderer->PrepareHLEHardwareDraw(target, nullptr, 1.0f, target, 1.0f, {0, 0, 64, 32});
		h.renderer->EndHLEHardwareDraw(false);
		ASSERT_EQ(h.SubmittedDraws().size(), 1u);
		const GSHardwareDrawConfig& c = h.SubmittedDraws().front().config;
		EXPECT_EQ(c.sampled_texture, nullptr);
		EXPECT_EQ(c.ps.tex_is_fb, 1u);
		// Framebuffer fetch reads the pixel under the draw directly, so just the device without it
		// needs the barrier.
		EXPECT_EQ(c.require_one_barrier, !fetch) << fetch;
		EXPECT_EQ(h.device.CountCalls("CopyRegion"), 0u);
	}
}

TEST(GSRendererHWReplacementDraw, ForcedCopiesAndWrittenDepthSampleAPooledCopy)
{
	struct Case
	{
		bool depth;
		bool forceCopy;
		bool writesDepth;
		bool copied;
	};
	GSDeviceFeatures barriers = RecordingDevice::NullFeatures();
	barriers.texture_barrier = true;
	// In order: colour with a forced copy, depth that the draw also writes, depth that it leaves
	// alone, and depth with a forced copy. Just the third can be sampled in place.
	for (const Case& c : {Case{false, true, false, true}, Case{true, false, true, true}, Case{true, false, false, false},
			 Case{true, true, false, true}})
	{
		GSRendererHWHarness h({}, barriers);
		Textures t{h.device, {}};
		GSTexture* color = t.Color(64, 32);
		GSTexture* depth = t.Depth(64, 32);
		GSTexture* sampled = c.depth ? depth : color;
		h.renderer->PrepareHLEHardwareDraw(color, depth, 1.0f, sampled, 1.0f, {0, 0, 32, 16});
		// The choice between copy and barrier is made in EndHLEHardwareDraw, so depth writes can
		// still be switched on here.
		h.renderer->draw_config.depth.zwe = c.writesDepth;
		// Counted before the copy is fetched and while the test's own textures are out, so a copy
		// kept after the draw would show as one more.
		const size_t outside = h.device.LiveTexturesOutsidePool();
		h.renderer->EndHLEHardwareDraw(c.forceCopy);
		ASSERT_EQ(h.SubmittedDraws().size(), 1u);
		const GSHardwareDrawConfig& submitted = h.SubmittedDraws().front().config;
		EXPECT_EQ(submitted.sampled_texture != sampled, c.copied) << c.depth << c.forceCopy << c.writesDepth;
		EXPECT_EQ(h.device.CountCalls("CopyRegion"), c.copied ? 1u : 0u);
		EXPECT_EQ(h.device.LiveTexturesOutsidePool(), outside) << "the copy went back to the pool";
		if (!c.copied)
		{
			EXPECT_EQ(submitted.tex_hazard, GSTextureHazard::DEPTH);
			EXPECT_TRUE(submitted.require_one_barrier);
		}
	}
}

TEST(GSRendererHWReplacementDraw, ACopyThatCannotBeMadeDrawsNothing)
{
	GSRendererHWHarness h;
	Textures t{h.device, {}};
	GSTexture* target = t.Color(64, 32);
	h.renderer->PrepareHLEHardwareDraw(target, nullptr, 1.0f, target, 1.0f, {0, 0, 64, 32});
	// Armed once the target exists and the draw is prepared, so the failure lands on the copy that
	// the true below forces.
	h.device.FailMakeSurface(1, 100);
	LogCapture log;
	h.renderer->EndHLEHardwareDraw(true);
	EXPECT_TRUE(log.contains("HW: Texture allocation failure in EndHLEHardwareDraw()")) << log.text();
	EXPECT_TRUE(h.SubmittedDraws().empty());
	EXPECT_EQ(h.renderer->draw_config.sampled_texture, target);
}

TEST(GSEmitSpriteQuad, WritesOneQuadInEitherCoordinateForm)
{
	GSEmitSpriteQuad emit;
	emit.templateVertex.Z = 77;
	emit.templateVertex.UV = 0x12345678;
	emit.offsetX = 0x100;
	emit.offsetY = 0x200;
	emit.filter = 1;
	emit.upscale = 2.0f;
	emit.textureWidth = 64.0f;
	emit.textureHeight = 32.0f;

	for (const bool uv : {true, false})
	{
		// One element more than a quad needs, zeroed, so that a fifth vertex written by mistake
		// shows.
		GSGuestVertex vertices[5] = {};
		uint16_t indices[7] = {};
		GSGuestVertex* v = vertices;
		uint16_t* i = indices;
		if (uv)
			emit.EmitUV({1, 2, 9, 10}, {0, 0, 16, 8}, v, i);
		else
			emit.EmitST({1, 2, 9, 10}, {0, 0, 16, 8}, v, i);
		EXPECT_EQ(v, vertices + 4);
		EXPECT_EQ(i, indices + 6);
		EXPECT_EQ(std::vector<uint16_t>(indices, indices + 6), (std::vector<uint16_t>{0, 1, 2, 1, 2, 3}));
		EXPECT_EQ(vertices[3].XY, (0x100u + 9 * 16) | ((0x200u + 10 * 16) << 16));
		EXPECT_EQ(vertices[1].Z, 77u);
		// Linear filtering moves the texture edges a quarter texel in at twice the resolution.
		if (uv)
		{
			// In 1/16 texel the quarter is 4, added to both edges: 0 becomes 4, 16 * 16 becomes
			// 260 and 8 * 16 becomes 132.
			EXPECT_EQ(vertices[0].UV, 4u | (4u << 16));
			EXPECT_EQ(vertices[3].UV, 260u | (132u << 16));
		}
		else
		{
			// The ST form leaves the template's UV as it was and carries the coordinates in S and
			// T, divided by the texture size, with Q at 1.
			EXPECT_EQ(vertices[0].UV, 0x12345678u);
			EXPECT_EQ(vertices[3].S, 16.25f / 64.0f);
			EXPECT_EQ(vertices[3].T, 8.25f / 32.0f);
			EXPECT_EQ(vertices[2].Q, 1.0f);
		}
		EXPECT_EQ(vertices[4].XY, 0u) << "nothing past the quad";
	}
}
