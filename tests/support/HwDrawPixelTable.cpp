#include "HwDrawPixelTable.h"

#include "GSReferenceDraw.h"

#include "../core/GS/GSDrawAnalysisTestUtil.h"

#include "core/GS/Renderers/HW/TextureCache/GSTextureCache.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <random>
#include <span>

namespace kvex::test::HwDrawPixelTable
{
	namespace
	{
		// The right-hand vertices' colour of Gouraud rows, and every vertex's fog.
		constexpr model::Rgba RightColour = {10, 250, 131, 20};
		constexpr uint8_t FogValue = 96;
		// TW and TH of the GS texture: the table's size, twice as wide for a region source, 8 x 8
		// inside a target.
		constexpr uint32_t TextureLog2W = 4, RegionTextureLog2W = 5, TextureLog2H = 3, InTargetLog2 = 3;
		// Where the GS texture starts inside a target: one 8 x 8 block of C_32 across.
		constexpr int32_t InTargetX = 8;
		using Layout = Sampling::Layout;
	} // namespace

	uint32_t Noise(uint32_t seed, int32_t x, int32_t y)
	{
		std::mt19937 random(seed * 7919u + static_cast<uint32_t>(y * Width + x));
		return random();
	}

	model::Rgba Bytes(uint32_t v)
	{
		return {static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v >> 16),
			static_cast<uint8_t>(v >> 24)};
	}

	std::vector<uint32_t> NoiseTexels(uint32_t seed, bool sixteenBit, int32_t width, int32_t height)
	{
		std::vector<uint32_t> texels(static_cast<size_t>(width) * height);
		for (int32_t y = 0; y < height; y++)
		{
			for (int32_t x = 0; x < width; x++)
			{
				uint32_t v = Noise(seed, x, y);
				if (sixteenBit)
					v &= 0x80F8F8F8u;
				texels[y * width + x] = v;
			}
		}
		return texels;
	}

	std::vector<uint32_t> TargetTexels(const Row& row)
	{
		std::vector<uint32_t> texels = NoiseTexels(11, row.sixteenBit, Width, Height);
		if (row.targetColour)
		{
			const auto& [r, g, b] = *row.targetColour;
			for (uint32_t& t : texels)
				t = (t & 0xFF000000u) | r | (uint32_t{g} << 8) | (uint32_t{b} << 16);
		}
		return texels;
	}

	namespace
	{
		void Textured(model::State& s, uint8_t tfx, bool tcc = true)
		{
			s.textured = true;
			s.tfx = tfx;
			s.tcc = tcc;
		}

		// The shader's blend selectors.
		void Selectors(GSHardwareDrawConfig& c, uint8_t a, uint8_t b, uint8_t cc, uint8_t d)
		{
			c.ps.blend_a = a;
			c.ps.blend_b = b;
			c.ps.blend_c = cc;
			c.ps.blend_d = d;
		}

		// A 16-bit frame dithered with a matrix of every sign.
		void Dither16(model::State& s, GSHardwareDrawConfig& c)
		{
			s.format = model::FrameFormat::Bits16;
			s.dither = true;
			const int8_t dimx[4][4] = {{-4, 2, -3, 3}, {0, -2, 1, -1}, {-3, 3, -4, 2}, {1, -1, 0, -2}};
			for (int r = 0; r < 4; r++)
			{
				for (int k = 0; k < 4; k++)
					s.dimx[r][k] = dimx[r][k];
			}
			c.ps.dither = GSDitherMode::Standard;
		}

		// The alpha test in the model, and the test and reference the shader makes of it.
		void AlphaTest(model::State& s, GSHardwareDrawConfig& c, model::AlphaTest test, uint8_t aref, model::AlphaFail fail,
			uint32_t shaderTest, uint32_t shaderFail, float shaderRef)
		{
			Textured(s, 1);
			s.alphaTestOn = true;
			s.atst = test;
			s.aref = aref;
			s.afail = fail;
			c.ps.atst = shaderTest;
			c.ps.afail = shaderFail;
			c.cb_ps.FogColor_AREF[3] = shaderRef;
		}

	} // namespace

	// Blend selectors of the key for a shader blend, with the barrier the setup asks for.
	void ShaderBlend(model::State& s, GSHardwareDrawConfig& c, uint8_t a, uint8_t b, uint8_t cc, uint8_t d)
	{
		s.blend = true;
		s.a = a;
		s.b = b;
		s.c = cc;
		s.d = d;
		Selectors(c, a, b, cc, d);
		c.require_one_barrier = true;
	}

	// The GS equation in the model, and the fixed-function record a hardware row blends with.
	void GSBlend(model::State& s, uint8_t a, uint8_t b, uint8_t c, uint8_t d, uint8_t fix)
	{
		s.blend = true;
		s.a = a;
		s.b = b;
		s.c = c;
		s.d = d;
		s.fix = fix;
	}

	void Record(GSHardwareDrawConfig& c, uint32_t op, uint32_t src, uint32_t dst, uint8_t fix)
	{
		c.blend.enable = 1;
		c.blend.constant_enable = fix != 0;
		c.blend.constant = fix;
		c.blend.equation = static_cast<uint8_t>(op);
		c.blend.src_factor = static_cast<uint8_t>(src);
		c.blend.dst_factor = static_cast<uint8_t>(dst);
		c.blend.src_factor_alpha = GSBlendFactor::One;
		c.blend.dst_factor_alpha = GSBlendFactor::Zero;
		c.cb_ps.TA_MaxDepth_Af[3] = fix / 128.0f;
	}

	namespace
	{
		// Alpha-test rows: the GS test and the test and reference the shader makes of it.
		struct AlphaCase
		{
			const char* name;
			model::AlphaTest test;
			uint8_t aref;
			model::AlphaFail fail;
			uint32_t shaderTest;
			uint32_t shaderFail;
			float shaderRef;
			uint32_t depthClear = 0; // a depth target for the failures that keep depth
		};

		std::vector<Row> MakeTable()
		{
			std::vector<Row> table = {
				{"flat colour", [](model::State&, GSHardwareDrawConfig&) {}},
				{"MODULATE with TCC", [](model::State& s, GSHardwareDrawConfig&) { Textured(s, 0); }},
				{"DECAL without TCC", [](model::State& s, GSHardwareDrawConfig&) { Textured(s, 1, false); }},
				{"HIGHLIGHT with TCC", [](model::State& s, GSHardwareDrawConfig&) { Textured(s, 2); }},
				{"HIGHLIGHT2 with TCC", [](model::State& s, GSHardwareDrawConfig&) { Textured(s, 3); }},
				// FOGCOL + ((C - FOGCOL) * F >> 8) on both sides: exact.
				{"fog",
					[](model::State& s, GSHardwareDrawConfig&) {
						s.fog = true;
						s.fogColor = {10, 250, 128};
					}},
				{"blend (Cs - Cd) * As + Cd, COLCLAMP 1",
					[](model::State& s, GSHardwareDrawConfig& c) {
						Textured(s, 0);
						c.ps.tcc = 1;
						ShaderBlend(s, c, 0, 1, 0, 1);
					}},
				{"blend (Cs - 0) * FIX + Cd, FIX 200, COLCLAMP 0",
					[](model::State& s, GSHardwareDrawConfig& c) {
						Textured(s, 1, false);
						ShaderBlend(s, c, 0, 2, 2, 1);
						s.fix = 200;
						s.colclamp = false;
						c.ps.colclip = 1;
					}},
				{"blend (Cd - Cs) * Ad + Cs with PABE",
					[](model::State& s, GSHardwareDrawConfig& c) {
						Textured(s, 1);
						ShaderBlend(s, c, 1, 0, 1, 0);
						s.pabe = true;
						c.ps.pabe = 1;
					}},
				{"hardware blend (Cs - Cd) * FIX + Cd",
					[](model::State& s, GSHardwareDrawConfig& c) {
						Textured(s, 1, false);
						s.blend = true;
						s.a = 0;
						s.b = 1;
						s.c = 2;
						s.d = 1;
						s.fix = 96;
						c.ps.blend_c = 2;
						c.blend.enable = 1;
						c.blend.constant_enable = 1;
						c.blend.constant = 96;
						c.blend.equation = GSBlendOp::Add;
						c.blend.src_factor = GSBlendFactor::Cf;
						c.blend.dst_factor = GSBlendFactor::InvCf;
						c.blend.src_factor_alpha = GSBlendFactor::One;
						c.blend.dst_factor_alpha = GSBlendFactor::Zero;
					},
					1.0},
				{"DATE through barrier, DATM 0",
					[](model::State& s, GSHardwareDrawConfig& c) {
						s.date = true;
						s.datm = false;
						c.ps.date = GSPsDate::BarrierDatm0;
						c.destination_alpha = GSDestAlphaMode::Full;
						c.require_one_barrier = true;
					}},
				{"FBMSK",
					[](model::State& s, GSHardwareDrawConfig& c) {
						Textured(s, 1);
						s.fbmsk = 0x0FF0F00Fu;
						c.ps.fbmask = 1;
						c.require_one_barrier = true;
					}},
				{"16-bit frame with dither",
					[](model::State& s, GSHardwareDrawConfig& c) {
						Textured(s, 0);
						Dither16(s, c);
					},
					0.0, true},
				{"24-bit frame, blend with Ad",
					[](model::State& s, GSHardwareDrawConfig& c) {
						Textured(s, 1, false);
						s.format = model::FrameFormat::Bits24;
						ShaderBlend(s, c, 0, 1, 1, 1);
						c.ps.dst_fmt = GSPsColorFormat::Bits24;
						c.colormask = GSWriteMask::RGB;
					}},
				// The software pipeline steps colours in 1/128 fixed point, the GPU interpolates in float:
				// one step of vertex colour apart, which MODULATE doubles for texels above 128.
				{"Gouraud MODULATE with TCC",
					[](model::State& s, GSHardwareDrawConfig&) { Textured(s, 0); }, 2.0, false,
					Shape::Quad, true},
				{"sprite through vertex expansion",
					[](model::State& s, GSHardwareDrawConfig&) { Textured(s, 0); }, 0.0, false,
					Shape::Sprite},
				{"points through vertex expansion",
					[](model::State& s, GSHardwareDrawConfig&) { Textured(s, 1); }, 0.0, false,
					Shape::Points},
				{"lines through vertex expansion",
					[](model::State& s, GSHardwareDrawConfig&) { Textured(s, 1); }, 0.0, false,
					Shape::Lines},
				{"REPEAT",
					[](model::State& s, GSHardwareDrawConfig& c) {
						Textured(s, 1);
						c.sampler.tau = 1;
					},
					0.0, false, Shape::Quad, false, {8 * 16, false, false, false, GSWrapMode::Repeat}},
				{"CLAMP",
					[](model::State& s, GSHardwareDrawConfig& c) {
						Textured(s, 1);
						c.ps.wms = 1;
						c.ps.wmt = 1;
					},
					0.0, false, Shape::Quad, false, {8 * 16}},
				{"REGION_CLAMP 3-12",
					[](model::State& s, GSHardwareDrawConfig& c) {
						Textured(s, 1);
						c.ps.wms = 2;
						c.ps.wmt = 1;
						c.cb_ps.MinMax = {3.5f / Width, 0.0f, 12.1f / Width, 0.0f};
					},
					0.0, false, Shape::Quad, false, {8 * 16, false, false, false, GSWrapMode::RegionClamp, 3, 12}},
				{"REGION_REPEAT mask 7, fix 8",
					[](model::State& s, GSHardwareDrawConfig& c) {
						Textured(s, 1);
						c.ps.wms = 3;
						c.ps.wmt = 1;
						c.cb_ps.MinMax = {7.0f, 0.0f, 8.0f, 0.0f};
					},
					0.0, false, Shape::Quad, false, {8 * 16, false, false, false, GSWrapMode::RegionRepeat, 7, 8}},
				// u from 8 to 23 over a texture holding texels 16 to 31: clamped to its first texel,
				// then read 1:1.
				{"REGION_CLAMP 16-31 from a texture of the region",
					[](model::State& s, GSHardwareDrawConfig&) { Textured(s, 1); }, 0.0, false, Shape::Quad, false,
					{8 * 16, false, false, false, GSWrapMode::RegionClamp, Width, 2 * Width - 1, Layout::RegionOnly}},
				// (u AND 15) OR 16: 24 to 31, then 16 to 23.
				{"REGION_REPEAT mask 15, fix 16 from a texture of the region",
					[](model::State& s, GSHardwareDrawConfig&) { Textured(s, 1); }, 0.0, false, Shape::Quad, false,
					{8 * 16, false, false, false, GSWrapMode::RegionRepeat, Width - 1, Width, Layout::RegionOnly}},
				// u from 0 to 15 over an 8-texel GS texture: repeated twice, read from 8 texels into
				// the target's texture.
				{"REPEAT from a target holding the texture 8 texels in",
					[](model::State& s, GSHardwareDrawConfig&) { Textured(s, 1); }, 0.0, false, Shape::Quad, false,
					{0, false, false, false, GSWrapMode::Repeat, 0, 0, Layout::InTarget}},
				{"palette",
					[](model::State& s, GSHardwareDrawConfig&) { Textured(s, 0); }, 0.0, false,
					Shape::Quad, false, {0, true}},
				{"bilinear",
					[](model::State& s, GSHardwareDrawConfig&) { Textured(s, 1); }, 1.0, false,
					Shape::Quad, false, {8, false, true}},
				// Half a texel on: every pixel centre meets the edge between two texels, where the
				// GS takes the right-hand one.
				{"nearest at texel edges",
					[](model::State& s, GSHardwareDrawConfig&) { Textured(s, 1); }, 0.0, false,
					Shape::Quad, false, {8}},
				{"DATE through stencil, DATM 1",
					[](model::State& s, GSHardwareDrawConfig& c) {
						s.date = true;
						s.datm = true;
						c.destination_alpha = GSDestAlphaMode::Stencil;
						c.datm = GSDatmShader::DATM1;
						c.depth.date = 1;
					},
					0.0, false, Shape::Quad, false, {}, 0x100},
				{"DATE through primitive id, DATM 0",
					[](model::State& s, GSHardwareDrawConfig& c) {
						s.date = true;
						s.datm = false;
						c.destination_alpha = GSDestAlphaMode::PrimIDTracking;
						c.datm = GSDatmShader::DATM0;
						c.ps.date = GSPsDate::PrimIDInitDatm0;
					}},
				{"DATE through barrier, DATM 1",
					[](model::State& s, GSHardwareDrawConfig& c) {
						s.date = true;
						s.datm = true;
						c.ps.date = GSPsDate::BarrierDatm1;
						c.destination_alpha = GSDestAlphaMode::Full;
					}},
				// Blending split between the shader and the unit, one row per kind of split.
				{"hardware (Cs - Cd) * As + Cd, As from the vertex",
					[](model::State& s, GSHardwareDrawConfig& c) {
						Textured(s, 1, false);
						GSBlend(s, 0, 1, 0, 1);
						c.ps.blend_c = 0;
						c.ps.no_color1 = 0;
						Record(c, GSBlendOp::Add, GSBlendFactor::Cs1, GSBlendFactor::InvCs1);
					},
					// The unit's own rounding of a dual-source factor: two steps at most.
					2.0},
				{"accumulation Cs * FIX + Cd, FIX 200, COLCLAMP 1",
					[](model::State& s, GSHardwareDrawConfig& c) {
						Textured(s, 1, false);
						GSBlend(s, 0, 2, 2, 1, 200);
						Selectors(c, 0, 2, 2, 2);
						Record(c, GSBlendOp::Add, GSBlendFactor::One, GSBlendFactor::One, 200);
					}},
				{"accumulation Cs * As + Cd with PABE",
					[](model::State& s, GSHardwareDrawConfig& c) {
						Textured(s, 1);
						GSBlend(s, 0, 2, 0, 1);
						s.pabe = true;
						Selectors(c, 0, 2, 0, 2);
						c.ps.pabe = 1;
						c.ps.no_color1 = 0;
						Record(c, GSBlendOp::Add, GSBlendFactor::One, GSBlendFactor::Cs1);
					}},
				{"accumulation Cd - Cs * As (reverse subtract, rounded up)",
					[](model::State& s, GSHardwareDrawConfig& c) {
						Textured(s, 1);
						GSBlend(s, 2, 0, 0, 1);
						Selectors(c, 0, 2, 0, 2);
						c.ps.round_inv = 1;
						Record(c, GSBlendOp::ReverseSubtract, GSBlendFactor::One, GSBlendFactor::One);
					}},
				{"accumulation Cs * FIX + Cd, FIX 200, COLCLAMP 0 in the colour-clip target",
					[](model::State& s, GSHardwareDrawConfig& c) {
						Textured(s, 1, false);
						s.colclamp = false;
						GSBlend(s, 0, 2, 2, 1, 200);
						Selectors(c, 0, 2, 2, 2);
						c.ps.colclip_hw = 1;
						c.colclip_mode = GSColorClipMode::ConvertAndResolve;
						Record(c, GSBlendOp::Add, GSBlendFactor::One, GSBlendFactor::One, 200);
					}},
				{"SRC_ONE_DST_FACTOR Cd * (1 + As)",
					[](model::State& s, GSHardwareDrawConfig& c) {
						Textured(s, 1, false);
						GSBlend(s, 1, 2, 0, 1);
						c.ps.blend_hw = GSBlendHwMode::SRC_ONE_DST_FACTOR;
						c.ps.no_color1 = 0;
						Record(c, GSBlendOp::Add, GSBlendFactor::Cd, GSBlendFactor::Cs1);
					},
					1.0},
				{"SRC_ALPHA_DST_FACTOR Cd * As, As above one",
					[](model::State& s, GSHardwareDrawConfig& c) {
						Textured(s, 1);
						GSBlend(s, 1, 2, 0, 2);
						c.ps.blend_hw = GSBlendHwMode::SRC_ALPHA_DST_FACTOR;
						c.ps.no_color1 = 0;
						Record(c, GSBlendOp::Add, GSBlendFactor::Cd, GSBlendFactor::Cs1);
					},
					1.0},
				{"SRC_DOUBLE Cs * Ad + Cd",
					[](model::State& s, GSHardwareDrawConfig& c) {
						GSBlend(s, 0, 2, 1, 1);
						c.ps.blend_c = 1;
						c.ps.blend_hw = GSBlendHwMode::SRC_DOUBLE;
						Record(c, GSBlendOp::Add, GSBlendFactor::Ad, GSBlendFactor::One);
					},
					1.0, false, Shape::Quad, false, {}, 0, {100, 50, 128, 60}},
				{"BMIX1_ALPHA_HIGH_ONE (Cs - Cd) * FIX + Cd, FIX 192",
					[](model::State& s, GSHardwareDrawConfig& c) {
						GSBlend(s, 0, 1, 2, 1, 192);
						Selectors(c, 0, 2, 2, 2);
						c.ps.blend_mix = 1;
						c.ps.blend_hw = GSBlendHwMode::BMIX1_ALPHA_HIGH_ONE;
						c.ps.no_color1 = 0;
						Record(c, GSBlendOp::Subtract, GSBlendFactor::One, GSBlendFactor::Cs1, 192);
					},
					1.0, false, Shape::Quad, false, {}, 0, {100, 50, 160, 60}},
				{"shader (Cs - Cd) * FIX + Cd, FIX 160",
					[](model::State& s, GSHardwareDrawConfig& c) {
						Textured(s, 1, false);
						ShaderBlend(s, c, 0, 1, 2, 1);
						s.fix = 160;
					}},
				{"FBA",
					[](model::State& s, GSHardwareDrawConfig& c) {
						Textured(s, 1);
						s.fba = true;
						c.ps.fba = 1;
					}},
				{"SCANMSK odd rows prohibited",
					[](model::State& s, GSHardwareDrawConfig& c) {
						s.scanmsk = 3;
						c.ps.scanmsk = 3;
					}},
				{"red channel fetched into every channel",
					[](model::State& s, GSHardwareDrawConfig& c) {
						Textured(s, 1);
						c.ps.channel = GSChannelFetch::FetchRed;
					},
					0.0, false, Shape::Quad, false, {0, false, false, true}},
				{"depth GEQUAL passing, with depth write",
					[](model::State& s, GSHardwareDrawConfig& c) {
						s.ztst = model::DepthTest::GreaterEqual;
						s.zmsk = false;
						c.depth.ztst = 2;
						c.depth.zwe = 1;
					},
					0.0, false, Shape::Quad, false, {}, 0x800},
				{"depth GREATER failing",
					[](model::State& s, GSHardwareDrawConfig& c) {
						s.ztst = model::DepthTest::Greater;
						c.depth.ztst = 3;
					},
					0.0, false, Shape::Quad, false, {}, FragmentZ},
			};
			const AlphaCase alphaCases[] = {
				{"ATST GEQUAL, AFAIL KEEP", model::AlphaTest::GreaterEqual, 128, model::AlphaFail::Keep, GSPsAlphaTest::GEQUAL,
					GSPsAlphaFail::KEEP, 128.0f},
				{"ATST LESS, AFAIL ZB_ONLY", model::AlphaTest::Less, 100, model::AlphaFail::DepthOnly, GSPsAlphaTest::LEQUAL,
					GSPsAlphaFail::ZB_ONLY, 99.0f},
				{"ATST GEQUAL, AFAIL RGB_ONLY", model::AlphaTest::GreaterEqual, 64, model::AlphaFail::RgbOnly,
					GSPsAlphaTest::GEQUAL, GSPsAlphaFail::RGB_ONLY, 64.0f},
				// GREATER is GEQUAL one above, LESS LEQUAL one below.
				{"ATST GREATER, AFAIL ZB_ONLY", model::AlphaTest::Greater, 127, model::AlphaFail::DepthOnly,
					GSPsAlphaTest::GEQUAL, GSPsAlphaFail::ZB_ONLY, 128.0f},
				{"ATST LEQUAL, AFAIL KEEP", model::AlphaTest::LessEqual, 90, model::AlphaFail::Keep, GSPsAlphaTest::LEQUAL,
					GSPsAlphaFail::KEEP, 90.0f},
				{"ATST NOTEQUAL, AFAIL RGB_ONLY", model::AlphaTest::NotEqual, 0x5A, model::AlphaFail::RgbOnly,
					GSPsAlphaTest::NOTEQUAL, GSPsAlphaFail::RGB_ONLY, 90.0f},
				{"ATST EQUAL, AFAIL ZB_ONLY", model::AlphaTest::Equal, 0x5A, model::AlphaFail::DepthOnly, GSPsAlphaTest::EQUAL,
					GSPsAlphaFail::ZB_ONLY, 90.0f},
				// The failures that keep the depth read it back from the depth target.
				{"ATST GEQUAL, AFAIL FB_ONLY", model::AlphaTest::GreaterEqual, 128, model::AlphaFail::FrameOnly,
					GSPsAlphaTest::GEQUAL, GSPsAlphaFail::FB_ONLY, 128.0f, 0x800},
				{"ATST LESS, AFAIL RGB_ONLY_SW_Z", model::AlphaTest::Less, 100, model::AlphaFail::RgbOnly, GSPsAlphaTest::LEQUAL,
					GSPsAlphaFail::RGB_ONLY_SW_Z, 99.0f, 0x800},
			};
			// Records the renderer's set-up makes from the GS draw, on a device without destination
			// reads: the fixed-function forms finished by an extra pass (half the result drawn, then
			// doubled: the rounding of the half is doubled too; the unit's Ad is alpha / 255 where
			// the GS's is alpha / 128, one more step) and the mixed overflow form.
			using Form = std::function<bool(const GSHardwareDrawConfig&)>;
			const auto extraPass = [](uint32_t mode) {
				return Form([mode](const GSHardwareDrawConfig& c) {
					return c.ps.blend_hw == mode && c.ps.blend_mix == 0 && c.blend_multi_pass.enable;
				});
			};
			const struct
			{
				const char* name;
				uint8_t a, b, c, d, fix;
				bool overlap;
				model::Rgba colour;
				double tolerance;
				Form form;
			} setupBlends[] = {
				{"SRC_HALF_ONE_DST_FACTOR (0 - Cd) * Ad + Cd", 2, 1, 1, 1, 0, false, {200, 90, 30, 100}, 2.0,
					extraPass(GSBlendHwMode::SRC_HALF_ONE_DST_FACTOR)},
				{"SRC_INV_DST_BLEND_HALF (Cs - Cd) * FIX + Cd, FIX 192", 0, 1, 2, 1, 192, false, {200, 90, 30, 100}, 2.0,
					extraPass(GSBlendHwMode::SRC_INV_DST_BLEND_HALF)},
				{"INV_SRC_DST_BLEND_HALF (Cd - Cs) * FIX + Cs, FIX 176", 1, 0, 2, 0, 176, false, {200, 90, 30, 100}, 2.0,
					extraPass(GSBlendHwMode::INV_SRC_DST_BLEND_HALF)},
				// Cs + Cs * As stays below 256.
				{"BMIX2_OVERFLOW (Cs - Cd) * As + Cs", 0, 1, 0, 0, 0, true, {100, 50, 128, 100}, 1.0,
					[](const GSHardwareDrawConfig& c) { return c.ps.blend_hw == GSBlendHwMode::BMIX2_OVERFLOW && c.ps.blend_mix == 1; }},
			};
			// Antialiased lines on the pixel centres: every pixel of a line is an edge pixel, fully
			// covered at 127 (the top seven bits of a 16-bit coverage), and the row below it gets
			// coverage 0 until the next line covers it. Without ABE every alpha takes the coverage
			// and the draw blends with it; with ABE only an alpha of 0x80 does.
			const struct
			{
				const char* name;
				bool abe;
				uint8_t alpha;
				uint8_t a, b, c, d;
			} antialiasedLines[] = {
				{"AA1 lines without ABE: every alpha is the coverage", false, 100, 0, 1, 0, 1},
				{"AA1 lines with ABE: an alpha of 0x80 is the coverage", true, 128, 0, 1, 0, 1},
				// The row below a line is blended a second time by its pixels of coverage 0, which
				// keep their alpha here: an equation without Cd gives the same result again.
				{"AA1 lines with ABE: another alpha stays", true, 100, 0, 2, 0, 2},
			};
			for (const auto& al : antialiasedLines)
			{
				Row row{al.name, [al](model::State& s, GSHardwareDrawConfig& c) {
					Textured(s, 1, false);
					ShaderBlend(s, c, al.a, al.b, al.c, al.d);
					s.blend = al.abe;
				}};
				row.shape = Shape::AntialiasedLines;
				row.colour[3] = al.alpha;
				table.push_back(row);
			}
			for (const auto& sb : setupBlends)
			{
				Row row{sb.name, [sb](model::State& s, GSHardwareDrawConfig&) { GSBlend(s, sb.a, sb.b, sb.c, sb.d, sb.fix); }};
				row.colour = sb.colour;
				row.tolerance = sb.tolerance;
				row.rendererSetup = true;
				row.primitivesOverlap = sb.overlap;
				row.expectedForm = sb.form;
				table.push_back(row);
			}
			// An antialiased draw without ABE blends every pixel by its coverage, whatever alpha the
			// vertices hold: the set-up must keep the factor As (the fixed-function unit's rounding
			// of the mixed form: one step).
			Row aa1Setup{"AA1 lines without ABE through the renderer's set-up", [](model::State& s, GSHardwareDrawConfig&) {
				Textured(s, 1, false);
				GSBlend(s, 0, 1, 0, 1);
				s.blend = false;
			}};
			aa1Setup.shape = Shape::AntialiasedLines;
			aa1Setup.rendererSetup = true;
			aa1Setup.tolerance = 1.0;
			aa1Setup.expectedForm = [](const GSHardwareDrawConfig& c) {
				return c.ps.aa1 == GSPsAA1::LINE && c.ps.abe == 0 && c.ps.blend_c == 0 && c.blend.enable;
			};
			table.push_back(aa1Setup);
			// Antialiased lines off the pixel centres, each crossing every column (row) of its major
			// axis between two centres: the nearest pixel takes 1 - d, the neighbour on the line's
			// side d, d the distance of the crossing from the nearest centre along the minor axis.
			// The ends lie on pixel borders along the major axis and no crossing falls on a centre
			// or half-way between two, where which pixel is nearest would rest on rounding. The
			// reference truncates d before it complements it and the GPU interpolates it in float,
			// so the alpha may differ by one coverage step; a target colour near the vertex colour
			// keeps that step below one in the blended colour.
			const struct
			{
				const char* name;
				Position16 from, to;
			} offCentreLines[] = {
				{"x-major, 0.15 down", {8, 21}, {264, 59}},
				{"x-major, 0.36 up, drawn leftwards", {264, 31}, {8, 123}},
				{"x-major, 0.45 down", {8, 19}, {264, 135}},
				{"y-major, 0.41 right", {40, 8}, {93, 136}},
				{"y-major, 0.63 left, drawn upwards", {200, 136}, {120, 8}},
				{"y-major, 0.90 right", {24, 8}, {139, 136}},
			};
			const auto coverageBlend = [](model::State& s, GSHardwareDrawConfig& c) {
				ShaderBlend(s, c, 0, 1, 0, 1);
				s.blend = false;
			};
			for (const auto& line : offCentreLines)
			{
				Row row{std::string("AA1 line off the pixel centres, ") + line.name, coverageBlend};
				row.shape = Shape::AntialiasedLines;
				row.positions = {line.from, line.to};
				row.targetColour = {{180, 110, 50}};
				row.tolerance = 1.0;
				table.push_back(row);
			}
			// An antialiased triangle: inside, alpha 0x80; the first pixel outside each edge along
			// the edge's minor axis takes 1 - its distance from the edge on that axis. No edge runs
			// through a pixel centre, where the fill rule would decide which pixel is on the rim.
			// Only pixels more than two pixels from every corner are compared: near a corner the
			// software rim keeps to the other edges' sides while the bands end across the corner
			// and caps close the gaps between them. The tolerance is the lines' above.
			Row triangle{"AA1 triangle edges", coverageBlend};
			triangle.shape = Shape::AntialiasedTriangle;
			triangle.positions = {{37, 26}, {243, 50}, {102, 125}};
			triangle.targetColour = {{180, 110, 50}};
			triangle.tolerance = 1.0;
			triangle.compared = [corners = triangle.positions](int32_t x, int32_t y) {
				for (const Position16& c : corners)
				{
					const double dx = x + 1 - c[0] / 16.0, dy = y + 1 - c[1] / 16.0;
					if (dx * dx + dy * dy <= 4.0)
						return false;
				}
				return true;
			};
			table.push_back(triangle);
			// (Cd - Cs) * C + Cd without a destination read: the unit subtracts half of Cs * C from
			// Cd, which is the GS result where Cd is half of Cs (the form's approximation is exact
			// there): a target of half the vertex colour.
			Row half{"BMIX1_SRC_HALF (Cd - Cs) * As + Cd", [](model::State& s, GSHardwareDrawConfig&) { GSBlend(s, 1, 0, 0, 1); }};
			half.targetColour = {{100, 45, 15}};
			half.rendererSetup = true;
			half.expectedForm = [](const GSHardwareDrawConfig& c) {
				return c.ps.blend_hw == GSBlendHwMode::BMIX1_SRC_HALF && c.ps.blend_mix == 2 && c.ps.round_inv;
			};
			table.push_back(half);
			// Failing pixels keep their alpha through the second output and the unit's alpha blend;
			// passing pixels write theirs whole, also those with an alpha below one (AREF 64). A
			// blend finished by an extra pass blends alpha there (with the extra pass's rounding).
			const struct
			{
				const char* name;
				uint8_t aref;
				bool extraPass;
			} secondOutputTests[] = {
				{"ATST GEQUAL, AFAIL RGB_ONLY through the second output", 128, false},
				{"ATST GEQUAL 64, AFAIL RGB_ONLY through the second output", 64, false},
				{"ATST GEQUAL 64, AFAIL RGB_ONLY through the extra pass's second output, (0 - Cd) * Ad + Cd", 64, true},
			};
			for (const auto& so : secondOutputTests)
			{
				Row dsb{so.name, [so](model::State& s, GSHardwareDrawConfig&) {
					Textured(s, 1);
					if (so.extraPass)
						GSBlend(s, 2, 1, 1, 1);
					s.alphaTestOn = true;
					s.atst = model::AlphaTest::GreaterEqual;
					s.aref = so.aref;
					s.afail = model::AlphaFail::RgbOnly;
				}};
				dsb.rendererSetup = true;
				if (so.extraPass)
				{
					dsb.primitivesOverlap = false;
					dsb.tolerance = 2.0;
				}
				dsb.expectedForm = [extraPass = so.extraPass](const GSHardwareDrawConfig& c) {
					const GSBlendSetup& alphaBlend = extraPass ? c.blend_multi_pass.blend : c.blend;
					return c.ps.afail == GSPsAlphaFail::RGB_ONLY_DSB && c.blend_multi_pass.enable == extraPass &&
						alphaBlend.src_factor_alpha == GSBlendFactor::As1;
				};
				table.push_back(dsb);
			}
			// Dithering a mixed blend: the shader's part carries the dither, added or, under the
			// unit's reverse subtract, subtracted.
			const struct
			{
				const char* name;
				uint8_t a, b, d;
				uint32_t mix;
			} ditheredMixes[] = {
				{"dither_adjust, mixed (Cs - Cd) * FIX + Cd, FIX 64", 0, 1, 1, 1},
				{"dither_adjust, mixed reverse (Cd - Cs) * FIX, FIX 64", 1, 0, 2, 2},
			};
			for (const auto& dm : ditheredMixes)
			{
				Row row{dm.name, [dm](model::State& s, GSHardwareDrawConfig& c) {
					Dither16(s, c);
					GSBlend(s, dm.a, dm.b, 2, dm.d, 64);
				}};
				row.sixteenBit = true;
				row.rendererSetup = true;
				row.expectedForm = [mix = dm.mix](const GSHardwareDrawConfig& c) {
					return c.ps.blend_mix == mix && c.ps.dither_adjust && c.ps.dither == GSDitherMode::Standard;
				};
				table.push_back(row);
			}

			// A target holding corrected alpha, read as the blend's Ad and written back corrected.
			Row corrected{"corrected alpha, blend (Cs - Cd) * Ad + Cd", [](model::State& s, GSHardwareDrawConfig& c) {
				Textured(s, 1);
				ShaderBlend(s, c, 0, 1, 1, 1);
				c.ps.rta_correction = 1;
			}};
			corrected.correctedAlpha = true;
			table.push_back(corrected);
			for (const AlphaCase& ac : alphaCases)
			{
				Row row{ac.name, [ac](model::State& s, GSHardwareDrawConfig& c) {
					AlphaTest(s, c, ac.test, ac.aref, ac.fail, ac.shaderTest, ac.shaderFail, ac.shaderRef);
				}};
				row.depthClear = ac.depthClear;
			row.readsDepth = ac.depthClear != 0;
				table.push_back(row);
			}
			// The depth tests in the shader, reading the depth target; the unit's test passes all.
			const struct
			{
				const char* name;
				model::DepthTest test;
				uint32_t shaderTest;
				uint32_t depthClear;
			} depthCases[] = {
				{"software depth GEQUAL passing", model::DepthTest::GreaterEqual, 2, FragmentZ},
				{"software depth GREATER failing", model::DepthTest::Greater, 3, FragmentZ},
				{"software depth GREATER passing", model::DepthTest::Greater, 3, 0x800},
			};
			for (const auto& dc : depthCases)
			{
				Row row{dc.name, [test = dc.test, shaderTest = dc.shaderTest](model::State& s, GSHardwareDrawConfig& c) {
					s.ztst = test;
					c.ps.ztst = shaderTest;
				}};
				row.depthClear = dc.depthClear;
				row.readsDepth = true;
				table.push_back(row);
			}
			return table;
		}
	} // namespace

	const std::vector<Row>& Table()
	{
		static const std::vector<Row> rows = MakeTable();
		return rows;
	}

	bool SetupReaches(const Row& row, const GSDeviceFeatures& features)
	{
		return (!row.readsDepth || features.depth_feedback) && (!IsAntialiased(row.shape) || features.aa1_emulation);
	}

	bool IsAntialiased(Shape shape)
	{
		return shape == Shape::AntialiasedLines || shape == Shape::AntialiasedTriangle;
	}

	// A sprite over the whole target as two triangles: GS pixel centres fall on texel centres,
	// every edge between pixel centres.
	GSGuestVertex Vertex(uint32_t x16, uint32_t y16, uint32_t u16, uint32_t v16, model::Rgba colour, uint8_t fog)
	{
		GSGuestVertex v{};
		v.XY = x16 | (y16 << 16);
		v.UV = u16 | (v16 << 16);
		v.R = colour[0];
		v.G = colour[1];
		v.B = colour[2];
		v.A = colour[3];
		v.Q = 1.0f;
		v.FOG = fog;
		v.Z = FragmentZ;
		return v;
	}

	// The sprite over the whole target. With an XY offset of one pixel it runs from -0.5 to
	// size - 0.5 pixels, so that pixel centres fall on texel centres and edges between pixels.
	void Geometry(Mesh& mesh, GSHardwareDrawConfig& config, model::Rgba colour, uint8_t fog, Shape shape,
		const model::Rgba* rightColour, int32_t uStart16, const std::vector<Position16>& positions)
	{
		// A vertex of a row's own primitive, its texel under it as over the sprite.
		const auto at = [&](const Position16& p) {
			return Vertex(p[0], p[1], static_cast<uint32_t>(static_cast<int32_t>(p[0]) - 8 + uStart16), p[1] - 8, colour, fog);
		};
		const uint32_t u0 = static_cast<uint32_t>(uStart16);
		const uint32_t u1 = u0 + Width * 16;
		mesh.vertices.clear();
		mesh.indices.clear();
		config.topology = GSDrawTopology::Triangle;
		config.primitive_index_stride = 3;
		config.vs.expand = GSVertexExpand::None;
		switch (shape)
		{
			case Shape::Quad:
				for (uint32_t i = 0; i < 4; i++)
				{
					mesh.vertices.push_back(Vertex((i & 1) ? Width * 16 + 8 : 8, (i & 2) ? Height * 16 + 8 : 8,
						(i & 1) ? u1 : u0, (i & 2) ? Height * 16 : 0, (i & 1) && rightColour ? *rightColour : colour, fog));
				}
				mesh.indices = {0, 1, 2, 1, 2, 3};
				break;
			case Shape::Sprite:
				mesh.vertices.push_back(Vertex(8, 8, u0, 0, colour, fog));
				mesh.vertices.push_back(Vertex(Width * 16 + 8, Height * 16 + 8, u1, Height * 16, colour, fog));
				mesh.indices = {0, 1, 0, 0, 0, 0};
				config.vs.expand = GSVertexExpand::Sprite;
				config.primitive_index_stride = 6;
				break;
			case Shape::Points:
				for (uint32_t y = 0; y < Height; y++)
				{
					for (uint32_t x = 0; x < Width; x++)
					{
						const uint16_t index = static_cast<uint16_t>(mesh.vertices.size());
						mesh.vertices.push_back(Vertex(16 * x + 16, 16 * y + 16, u0 + 16 * x + 8, 16 * y + 8, colour, fog));
						mesh.indices.insert(mesh.indices.end(), {index, index, index, index, index, index});
					}
				}
				config.vs.expand = GSVertexExpand::Point;
				config.primitive_index_stride = 6;
				break;
			case Shape::Lines:
			case Shape::AntialiasedLines:
				for (uint32_t y = 0; y < Height && positions.empty(); y++)
				{
					const uint16_t a = static_cast<uint16_t>(mesh.vertices.size());
					const uint16_t b = static_cast<uint16_t>(a + 1);
					mesh.vertices.push_back(Vertex(8, 16 * y + 16, u0, 16 * y + 8, colour, fog));
					mesh.vertices.push_back(Vertex(Width * 16 + 8, 16 * y + 16, u1, 16 * y + 8, colour, fog));
					mesh.indices.insert(mesh.indices.end(), {uint16_t(4 * a), uint16_t(4 * a + 1), uint16_t(4 * b + 2),
														 uint16_t(4 * a + 1), uint16_t(4 * b + 2), uint16_t(4 * b + 3)});
				}
				if (!positions.empty())
				{
					mesh.vertices = {at(positions[0]), at(positions[1])};
					mesh.indices = {0, 1, 6, 1, 6, 7};
				}
				config.vs.expand = GSVertexExpand::Line;
				config.primitive_index_stride = 6;
				if (shape == Shape::AntialiasedLines)
				{
					// The band one pixel to each side with its coverage unscaled, as at native scale.
					config.vs.expand = GSVertexExpand::LineAA1;
					config.ps.aa1 = GSPsAA1::LINE;
					config.cb_vs.line_aa1_width = 1.0f;
					config.cb_ps.LineCovScale = 1.0f;
				}
				break;
			case Shape::AntialiasedTriangle:
				for (const Position16& p : positions)
					mesh.vertices.push_back(at(p));
				mesh.indices = {0, 1, 2};
				config.vs.expand = GSVertexExpand::TriangleAA1;
				config.ps.aa1 = GSPsAA1::TRIANGLE;
				break;
		}
		config.vertex_data = mesh.vertices.data();
		config.vertex_count = static_cast<uint32_t>(mesh.vertices.size());
		config.index_data = mesh.indices.data();
		config.index_count = static_cast<uint32_t>(mesh.indices.size());
		config.cb_vs.point_size = {2.0f / Width, 2.0f / Height};
		config.cb_vs.vertex_scale = {2.0f / (Width * 16), 2.0f / (Height * 16)};
		config.cb_vs.vertex_offset = {1.0f + 1.0f / Width, 1.0f + 1.0f / Height};
		config.cb_vs.texture_scale = {1.0f / 16 / Width, 1.0f / 16 / Height};
		config.cb_vs.max_depth = 0xFFFFFFFFu;
	}

	GSHardwareDrawConfig BaseConfig(GSTexture* target)
	{
		GSHardwareDrawConfig config;
		config.color_target = target;
		config.scissor_rect = {0, 0, Width, Height};
		config.drawarea = config.scissor_rect;
		config.samplearea = config.scissor_rect;
		config.colormask = GSWriteMask::RGBA;
		config.depth.ztst = 1;
		config.vs.fst = 1;
		config.ps.fst = 1;
		config.ps.tfx = 4;
		config.ps.no_color1 = 1;
		config.cb_ps.WH = {static_cast<float>(Width), static_cast<float>(Height), static_cast<float>(Width),
			static_cast<float>(Height)};
		config.cb_ps.STScale = {1.0f, 1.0f};
		return config;
	}

	namespace
	{
		// What the renderer gives a draw whose texture the cache made of the region across only:
		// the region of the CLAMP, its mode read as the plain one inside the region, and the
		// constants that place the region in the GS texture.
		void RegionSourceConstants(const Sampling& sampling, GSHardwareDrawConfig& c)
		{
			GIFRegTEX0 TEX0{};
			TEX0.TW = RegionTextureLog2W;
			TEX0.TH = TextureLog2H;
			GIFRegCLAMP CLAMP{};
			CLAMP.U64 = ClampValue(sampling.wms, GSWrapMode::Clamp, sampling.minu, sampling.maxu);
			const GSTextureCache::SourceRegion region = GSTextureCache::SourceRegion::FromClamp(TEX0, CLAMP);
			const float tw = static_cast<float>(1u << RegionTextureLog2W);
			const float th = static_cast<float>(1u << TextureLog2H);
			const int32_t regionWidth = region.MaxX() - region.MinX();
			EXPECT_EQ(regionWidth, Width) << "the device's texture is to hold the region";
			c.ps.wms = sampling.wms == GSWrapMode::RegionClamp ? GSWrapMode::Clamp : GSWrapMode::Repeat;
			c.ps.adjs = 1;
			c.cb_ps.STRange[0] = static_cast<float>(region.MinX()) / tw;
			c.cb_ps.STRange[2] = tw / static_cast<float>(regionWidth);
			c.cb_ps.STScale = {tw / static_cast<float>(regionWidth), 1.0f};
			c.cb_ps.WH = {tw, th, tw, th};
			c.cb_vs.texture_scale = {1.0f / 16.0f / tw, 1.0f / 16.0f / th};
		}

		// What the renderer gives a draw sampling a target (at scale 1) that holds the GS texture
		// at the region (InTargetX, 0) to (InTargetX + 8, 8): the modes as they are (repeat and
		// clamp written out beside a region), the region's texels and the GS texture's size.
		void InTargetConstants(const Sampling& sampling, GSHardwareDrawConfig& c)
		{
			const float size = static_cast<float>(1u << InTargetLog2);
			const GSRect region = {InTargetX, 0, InTargetX + static_cast<int32_t>(size), static_cast<int32_t>(size)};
			c.ps.wms = sampling.wms;
			c.ps.wmt = GSWrapMode::Clamp;
			c.ps.region_rect = 1;
			c.cb_ps.STRange = {static_cast<float>(region.left), static_cast<float>(region.top), static_cast<float>(region.right - 1),
				static_cast<float>(region.bottom - 1)};
			c.cb_ps.STScale = {size / static_cast<float>(region.right - region.left), size / static_cast<float>(region.bottom - region.top)};
			c.cb_ps.WH = {size, size, size, size};
			c.cb_vs.texture_scale = {1.0f / 16.0f / size, 1.0f / 16.0f / size};
		}
	} // namespace

	void Build(const Row& row, Scene& scene, GSTexture* target, GSTexture* texture,
		const std::function<GSTexture*()>& makePalette, const std::function<GSTexture*(uint32_t)>& makeDepth)
	{
		GSHardwareDrawConfig& config = scene.config;
		config = BaseConfig(target);
		model::State& state = scene.state;
		state = {};
		row.set(state, config);
		const model::Rgba colour = row.colour;
		const model::Rgba rightColour = RightColour;
		const uint8_t fog = FogValue;
		GSTexture* palette = nullptr;
		if (row.sampling.palette)
		{
			palette = makePalette();
			config.palette_texture = palette;
			config.ps.pal_fmt = 3;
		}
		if (row.sampling.bilinear)
			config.sampler.biln = 1;
		if (row.depthClear)
		{
			config.depth_target = makeDepth(row.depthClear);
			state.depthTestOn = true;
		}
		if (row.gouraud)
		{
			config.vs.iip = 1;
			config.ps.iip = 1;
		}
		if (state.format == model::FrameFormat::Bits16)
		{
			config.ps.dst_fmt = GSPsColorFormat::Bits16;
			for (int r = 0; r < 4; r++)
			{
				for (int c = 0; c < 4; c++)
					(&config.cb_ps.DitherMatrix_0)[r][c] = state.dimx[r][c];
			}
		}
		if (state.textured)
		{
			config.sampled_texture = texture;
			config.vs.tme = 1;
			config.ps.tfx = state.tfx;
			config.ps.tcc = state.tcc;
		}
		config.ps.fog = state.fog;
		config.cb_ps.FogColor_AREF = {static_cast<float>(state.fogColor[0]), static_cast<float>(state.fogColor[1]),
			static_cast<float>(state.fogColor[2]), config.cb_ps.FogColor_AREF[3]};
		config.cb_ps.TA_MaxDepth_Af[3] = state.fix / 128.0f;
		config.cb_ps.FbMask = {static_cast<int32_t>(state.fbmsk & 0xFF), static_cast<int32_t>((state.fbmsk >> 8) & 0xFF),
			static_cast<int32_t>((state.fbmsk >> 16) & 0xFF), static_cast<int32_t>(state.fbmsk >> 24)};
		Geometry(scene.mesh, config, colour, fog, row.shape, row.gouraud ? &rightColour : nullptr, row.sampling.uStart16,
			row.positions);
		if (IsAntialiased(row.shape))
			config.ps.abe = state.blend;
		if (row.sampling.layout == Layout::RegionOnly)
			RegionSourceConstants(row.sampling, config);
		else if (row.sampling.layout == Layout::InTarget)
			InTargetConstants(row.sampling, config);
		if (row.rendererSetup)
		{
			RendererSetup(row, state, config);
			return;
		}
		// The setup asks for a barrier whenever the program reads the target, its depth included.
		if (config.ps.fbmask || config.ps.date >= 5 || config.ps.afail != 0 || config.ps.blend_a || config.ps.blend_b ||
			config.ps.blend_d || config.ps.ztst >= 2)
			config.require_one_barrier = true;
	}

	namespace
	{
		// Where the reference draw keeps its buffers, all one 64-pixel unit wide.
		constexpr uint32_t FrameBlock = 0, DepthBlock = 0x100, TextureBlock = 0x200, PaletteBlock = 0x300;
		constexpr uint32_t BufferWidth = 1;
		// Vertices move by this much with XYOFFSET, so that the sprite's left edge at -0.5 stays
		// a positive register value.
		constexpr uint32_t Origin = 1024 * 16;
		// The corrected-alpha form of a target: GS alpha x 255 / 128, 128 and above stored as 255.
		uint8_t FromCorrected(uint8_t a) { return static_cast<uint8_t>(std::lround(a * 128.0 / 255.0)); }
		uint8_t ToCorrected(uint8_t a) { return static_cast<uint8_t>(std::lround(std::min(a, uint8_t{128}) * 255.0 / 128.0)); }

		uint32_t FramePsm(model::FrameFormat format)
		{
			return format == model::FrameFormat::Bits16 ? GSPsm::C_16 : format == model::FrameFormat::Bits24 ? GSPsm::C_24 : GSPsm::C_32;
		}

		// A host texel to the GS's 16-bit form and back (channels' top five bits, alpha 0 or 0x80).
		uint16_t To16(uint32_t v)
		{
			return static_cast<uint16_t>(((v >> 3) & 0x1F) | (((v >> 11) & 0x1F) << 5) | (((v >> 19) & 0x1F) << 10) | ((v >> 31) << 15));
		}
		uint32_t From16(uint32_t v)
		{
			return ((v & 0x1F) << 3) | (((v >> 5) & 0x1F) << 11) | (((v >> 10) & 0x1F) << 19) | ((v & 0x8000) ? 0x80000000u : 0u);
		}

		std::span<const uint8_t> AsBytes(const auto& v)
		{
			return {reinterpret_cast<const uint8_t*>(v.data()), v.size() * sizeof(v[0])};
		}

		// The row's vertices in GS drawing order: the quad's triangles by index, the other shapes
		// as the mesh holds them.
		std::vector<GSGuestVertex> DrawOrder(const Row& row, const Mesh& mesh)
		{
			std::vector<GSGuestVertex> vertices;
			if (row.shape == Shape::Quad)
			{
				for (uint16_t i : mesh.indices)
					vertices.push_back(mesh.vertices[i]);
			}
			else
				vertices = mesh.vertices;
			for (GSGuestVertex& v : vertices)
			{
				const uint32_t x = (v.XY & 0xFFFF) + Origin - 16, y = (v.XY >> 16) + Origin - 16;
				v.XY = x | (y << 16);
			}
			return vertices;
		}

		uint32_t PrimType(Shape shape)
		{
			switch (shape)
			{
				case Shape::Sprite: return GSPrimType::Sprite;
				case Shape::Points: return GSPrimType::Point;
				case Shape::Lines:
				case Shape::AntialiasedLines: return GSPrimType::Line;
				default: return GSPrimType::Triangle;
			}
		}

		uint64_t DimxOf(const model::State& s)
		{
			uint64_t dimx = 0;
			for (int r = 0; r < 4; r++)
			{
				for (int c = 0; c < 4; c++)
					dimx |= uint64_t(static_cast<uint8_t>(s.dimx[r][c]) & 7) << (16 * r + 4 * c);
			}
			return dimx;
		}
	} // namespace

	GifStreamBuilder RowRegisters(const Row& row, const model::State& s)
	{
		const uint32_t framePsm = FramePsm(s.format);
		const uint64_t FRAME = FrameValue(FrameBlock / 32, BufferWidth, framePsm, s.fbmsk);
		const uint64_t ZBUF = ZbufValue(DepthBlock / 32, GSPsm::Z_32, row.depthClear ? s.zmsk : true);
		GIFRegTEST TEST{};
		TEST.U64 = TestValue(s.alphaTestOn, static_cast<uint32_t>(s.atst), s.aref, static_cast<uint32_t>(s.afail), s.date, true,
			row.depthClear ? static_cast<uint32_t>(s.ztst) : GSDepthTestMethod::Always);
		TEST.DATM = s.datm;
		const uint64_t ALPHA = AlphaValue(s.a, s.b, s.c, s.d, s.fix);
		GIFRegTEX0 TEX0{};
		const bool inTarget = row.sampling.layout == Layout::InTarget;
		// Block 1 of a C_32 page starts 8 pixels across.
		TEX0.TBP0 = TextureBlock + (inTarget ? InTargetX / 8 : 0);
		TEX0.TBW = BufferWidth;
		TEX0.PSM = row.sampling.palette ? GSPsm::P_8 : GSPsm::C_32;
		TEX0.TW = inTarget ? InTargetLog2 : row.sampling.layout == Layout::RegionOnly ? RegionTextureLog2W : TextureLog2W;
		TEX0.TH = inTarget ? InTargetLog2 : TextureLog2H;
		TEX0.TCC = s.tcc;
		TEX0.TFX = s.tfx;
		TEX0.CBP = PaletteBlock;
		TEX0.CPSM = GSPsm::C_32;
		TEX0.CLD = 1;
		GIFRegTEX1 TEX1{};
		TEX1.LCM = 1;
		TEX1.MMAG = row.sampling.bilinear;
		TEX1.MMIN = row.sampling.bilinear;
		GIFRegSCISSOR SCISSOR{};
		SCISSOR.SCAX1 = Width - 1;
		SCISSOR.SCAY1 = Height - 1;
		GIFRegXYOFFSET XYOFFSET{};
		XYOFFSET.OFX = Origin;
		XYOFFSET.OFY = Origin;
		const uint64_t CLAMP = ClampValue(row.sampling.wms, GSWrapMode::Clamp, row.sampling.minu, row.sampling.maxu);
		GifStreamBuilder stream;
		stream.WriteRegisters({{GIFRegAddress::FRAME_1, FRAME}, {GIFRegAddress::ZBUF_1, ZBUF}, {GIFRegAddress::TEST_1, TEST.U64},
			{GIFRegAddress::ALPHA_1, ALPHA}, {GIFRegAddress::TEX1_1, TEX1.U64}, {GIFRegAddress::CLAMP_1, CLAMP},
			{GIFRegAddress::TEX0_1, TEX0.U64}, {GIFRegAddress::SCISSOR_1, SCISSOR.U64}, {GIFRegAddress::XYOFFSET_1, XYOFFSET.U64},
			{GIFRegAddress::PRMODECONT, 1}, {GIFRegAddress::PABE, s.pabe}, {GIFRegAddress::COLCLAMP, s.colclamp},
			{GIFRegAddress::FBA_1, s.fba}, {GIFRegAddress::DTHE, s.dither}, {GIFRegAddress::DIMX, DimxOf(s)},
			{GIFRegAddress::SCANMSK, s.scanmsk},
			{GIFRegAddress::FOGCOL, s.fogColor[0] | (uint32_t{s.fogColor[1]} << 8) | (uint32_t{s.fogColor[2]} << 16)}});
		return stream;
	}

	GifStreamBuilder RowVertices(const Row& row, const model::State& s)
	{
		// The vertices the device draws.
		Mesh mesh;
		GSHardwareDrawConfig unused;
		const model::Rgba rightColour = RightColour;
		Geometry(mesh, unused, row.colour, FogValue, row.shape, row.gouraud ? &rightColour : nullptr, row.sampling.uStart16,
			row.positions);
		GIFRegPRIM PRIM{};
		PRIM.PRIM = PrimType(row.shape);
		PRIM.IIP = row.gouraud;
		PRIM.TME = s.textured;
		PRIM.FGE = s.fog;
		PRIM.ABE = s.blend;
		PRIM.AA1 = IsAntialiased(row.shape);
		PRIM.FST = 1;
		return KickVertices(PRIM.U64, DrawOrder(row, mesh));
	}

	std::vector<uint32_t> ReferencePixels(const Row& row, const model::State& s, const std::vector<uint32_t>& before)
	{
		GSReferenceDraw gs;
		const uint32_t framePsm = FramePsm(s.format);

		// Memory: the target as it was, the texture, its palette, the depth.
		if (framePsm == GSPsm::C_16)
		{
			std::vector<uint16_t> frame(before.size());
			for (size_t i = 0; i < before.size(); i++)
				frame[i] = To16(before[i]);
			gs.Upload(FrameBlock, BufferWidth, GSPsm::C_16, Width, Height, AsBytes(frame));
		}
		else
		{
			std::vector<uint32_t> frame = before;
			if (row.correctedAlpha)
			{
				for (uint32_t& p : frame)
					p = (p & 0x00FFFFFFu) | (uint32_t{FromCorrected(static_cast<uint8_t>(p >> 24))} << 24);
			}
			gs.Upload(FrameBlock, BufferWidth, GSPsm::C_32, Width, Height, AsBytes(frame));
		}
		std::vector<uint32_t> texels = NoiseTexels(23, false, Width, Height);
		if (row.sampling.palette)
		{
			std::vector<uint8_t> indices(texels.size());
			for (size_t i = 0; i < texels.size(); i++)
				indices[i] = static_cast<uint8_t>(texels[i] >> 24);
			gs.Upload(TextureBlock, BufferWidth, GSPsm::P_8, Width, Height, indices);
			// CSM1 keeps an 8-bit palette in a 16 x 16 block with bits 3 and 4 of the index swapped.
			const std::vector<uint32_t> palette = NoiseTexels(31, false, 256, 1);
			std::vector<uint32_t> clut(256);
			for (uint32_t i = 0; i < 256; i++)
				clut[(i & 0xE7) | ((i & 8) << 1) | ((i & 16) >> 1)] = palette[i];
			gs.Upload(PaletteBlock, BufferWidth, GSPsm::C_32, 16, 16, AsBytes(clut));
		}
		else
		{
			if (row.sampling.redOnly)
			{
				for (uint32_t& t : texels)
					t = (t & 0xFF) * 0x01010101u;
			}
			if (row.sampling.layout == Layout::RegionOnly)
			{
				// Other texels left of the region, which a read outside it would show.
				std::vector<uint32_t> wide = NoiseTexels(37, false, 2 * Width, Height);
				for (int32_t y = 0; y < Height; y++)
					std::copy_n(&texels[y * Width], Width, &wide[y * 2 * Width + Width]);
				gs.Upload(TextureBlock, BufferWidth, GSPsm::C_32, 2 * Width, Height, AsBytes(wide));
			}
			else
				gs.Upload(TextureBlock, BufferWidth, GSPsm::C_32, Width, Height, AsBytes(texels));
		}
		if (row.depthClear)
		{
			const std::vector<uint32_t> depth(static_cast<size_t>(Width) * Height, row.depthClear);
			gs.Upload(DepthBlock, BufferWidth, GSPsm::Z_32, Width, Height, AsBytes(depth));
		}

		gs.Send(RowRegisters(row, s));
		gs.Send(RowVertices(row, s));
		gs.Flush();
		// A draw the set-up drops would leave the target as it was, which a GPU drawing nothing matches.
		EXPECT_EQ(gs.DrawnCount(), 1u) << "the software set-up dropped the draw of " << row.name;

		std::vector<uint32_t> after(before.size());
		for (int32_t y = 0; y < Height; y++)
		{
			for (int32_t x = 0; x < Width; x++)
			{
				uint32_t p = gs.Pixel(FrameBlock, BufferWidth, framePsm, x, y);
				if (framePsm == GSPsm::C_16)
					p = From16(p);
				else if (row.correctedAlpha)
					p = (p & 0x00FFFFFFu) | (uint32_t{ToCorrected(static_cast<uint8_t>(p >> 24))} << 24);
				after[y * Width + x] = p;
			}
		}
		return after;
	}

	void CompareWithModel(const Row& row, const model::State& state, const std::vector<uint32_t>& before,
		const std::vector<uint32_t>& gpu)
	{
		const std::vector<uint32_t> expected = ReferencePixels(row, state, before);
		int failures = 0;
		for (int32_t y = 0; y < Height; y++)
		{
			for (int32_t x = 0; x < Width; x++)
			{
				if (row.compared && !row.compared(x, y))
					continue;
				const model::Rgba want = Bytes(expected[y * Width + x]);
				model::Rgba got = Bytes(gpu[y * Width + x]);
				// A 16-bit frame keeps five bits a channel: what a blend unit leaves below them lies
				// outside the frame.
				if (row.sixteenBit)
				{
					for (int c = 0; c < 3; c++)
						got[c] &= 0xF8;
				}
				for (int c = 0; c < 4 && failures < 6; c++)
				{
					if (std::abs(int(got[c]) - int(want[c])) > row.tolerance)
					{
						ADD_FAILURE() << "pixel (" << x << ", " << y << ") channel " << c << ": GPU " << int(got[c]) << ", reference "
									  << int(want[c]) << ", before " << int(Bytes(before[y * Width + x])[c]);
						failures++;
					}
				}
			}
		}
	}
} // namespace kvex::test::HwDrawPixelTable
