// GSDeviceOGL's hardware draw: programs per selector, the draw mechanics it counts, and the GS
// pixel pipeline of the shared shader against the CPU model, on each way of reading the target.
#include "FreshProcess.h"
#include "GSDeviceOGLTestUtil.h"
#include "GSPixelModel.h"

#include "core/GS/GSPerfCounters.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <vector>

namespace
{
	namespace model = kvex::test::GSPixelModel;
	using kvex::test::GLCallCounter;

	constexpr int32_t kWidth = 16;
	constexpr int32_t kHeight = 8;
	constexpr uint32_t kFragmentZ = 0x1000;

	uint32_t Noise(uint32_t seed, int32_t x, int32_t y)
	{
		std::mt19937 random(seed * 7919u + static_cast<uint32_t>(y * kWidth + x));
		return random();
	}

	model::Rgba Bytes(uint32_t v)
	{
		return {static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v >> 16),
			static_cast<uint8_t>(v >> 24)};
	}

	// One GS state of the table: the model's registers, and the key and blend record the renderer's
	// setup gives that state.
	// How the sprite over the target reaches the device.
	enum class Shape
	{
		Quad, // two triangles, four vertices
		Sprite, // one sprite expanded by the vertex shader
		Points, // a point per pixel, expanded
		Lines, // a line per row, expanded
	};

	// The texture the draw samples, in GS texels: which texel a pixel reads, and how the host reads
	// it.
	struct Sampling
	{
		int32_t uStart16 = 0; // U at the sprite's left edge, 1/16 texel
		bool palette = false; // the texels' red byte indexes a 256-entry palette
		bool bilinear = false; // the sampler filters; texels are read between two in x
		// The texel column pixel column x reads.
		std::function<int32_t(int32_t)> column = [](int32_t x) { return x; };
		bool redOnly = false; // every channel reads the texel's red
	};

	struct Row
	{
		std::string name;
		std::function<void(model::State&, GSHardwareDrawConfig&)> set;
		double tolerance = 0.0;
		bool sixteenBit = false;
		Shape shape = Shape::Quad;
		bool gouraud = false;
		Sampling sampling = {};
		// Depth: a depth target cleared to this Z (none when 0).
		uint32_t depthClear = 0;
		// The vertex colour.
		model::Rgba colour = {200, 90, 30, 100};
	};

	// How the draw reads its target: framebuffer fetch (llvmpipe's default), texture barriers, or
	// copies.
	enum class ReadPath
	{
		Fetch,
		Barrier,
		Copy,
	};

	class GSDeviceOGLHwDrawTest : public GSDeviceOGLFixture
	{
	protected:
		void TearDown() override
		{
			for (GSTexture* texture : m_textures)
				delete texture;
			m_textures.clear();
			GSDeviceOGLFixture::TearDown();
		}

		GSTexture* Make(uint32_t seed, bool sixteenBit, int32_t width = kWidth, int32_t height = kHeight)
		{
			GSTexture* texture = m_device->MakeSurface(KindRenderTarget, width, height, 1, GSTextureFormat::RGBA8);
			EXPECT_NE(texture, nullptr);
			m_textures.push_back(texture);
			std::vector<uint32_t> texels(width * height);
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
			texture->Upload({0, 0, width, height}, texels.data(), width * 4, 0);
			return texture;
		}

		GSTexture* MakeDepth(uint32_t z)
		{
			GSTexture* depth = m_device->MakeSurface(KindDepthStencil, kWidth, kHeight, 1, GSTextureFormat::D32FS8);
			EXPECT_NE(depth, nullptr);
			m_textures.push_back(depth);
			GSDevice::MarkDepthClear(depth, static_cast<float>(z) * 0x1p-32f);
			return depth;
		}

		std::vector<uint32_t> Read(GSTexture* texture)
		{
			std::vector<uint32_t> texels(kWidth * kHeight);
			glPixelStorei(GL_PACK_ALIGNMENT, 1);
			glGetTextureImage(static_cast<GSTextureOGL*>(texture)->GetID(), 0, GL_RGBA, GL_UNSIGNED_BYTE,
				static_cast<GLsizei>(texels.size() * 4), texels.data());
			return texels;
		}

		// A sprite over the whole target as two triangles: GS pixel centres fall on texel centres,
		// every edge between pixel centres.
		static GSGuestVertex Vertex(uint32_t x16, uint32_t y16, uint32_t u16, uint32_t v16, model::Rgba colour, uint8_t fog)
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
			v.Z = kFragmentZ;
			return v;
		}

		// The sprite over the whole target. With an XY offset of one pixel it runs from -0.5 to
		// size - 0.5 pixels, so that pixel centres fall on texel centres and edges between pixels.
		void Geometry(GSHardwareDrawConfig& config, model::Rgba colour, uint8_t fog, Shape shape = Shape::Quad,
			const model::Rgba* rightColour = nullptr, int32_t uStart16 = 0)
		{
			const uint32_t u0 = static_cast<uint32_t>(uStart16);
			const uint32_t u1 = u0 + kWidth * 16;
			m_vertices.clear();
			m_indices.clear();
			config.topology = GSDrawTopology::Triangle;
			config.primitive_index_stride = 3;
			config.vs.expand = GSVertexExpand::None;
			switch (shape)
			{
				case Shape::Quad:
					for (uint32_t i = 0; i < 4; i++)
					{
						m_vertices.push_back(Vertex((i & 1) ? kWidth * 16 + 8 : 8, (i & 2) ? kHeight * 16 + 8 : 8,
							(i & 1) ? u1 : u0, (i & 2) ? kHeight * 16 : 0, (i & 1) && rightColour ? *rightColour : colour, fog));
					}
					m_indices = {0, 1, 2, 1, 2, 3};
					break;
				case Shape::Sprite:
					m_vertices.push_back(Vertex(8, 8, u0, 0, colour, fog));
					m_vertices.push_back(Vertex(kWidth * 16 + 8, kHeight * 16 + 8, u1, kHeight * 16, colour, fog));
					m_indices = {0, 1, 0, 0, 0, 0};
					config.vs.expand = GSVertexExpand::Sprite;
					config.primitive_index_stride = 6;
					break;
				case Shape::Points:
					for (uint32_t y = 0; y < kHeight; y++)
					{
						for (uint32_t x = 0; x < kWidth; x++)
						{
							const uint16_t index = static_cast<uint16_t>(m_vertices.size());
							m_vertices.push_back(Vertex(16 * x + 16, 16 * y + 16, u0 + 16 * x + 8, 16 * y + 8, colour, fog));
							m_indices.insert(m_indices.end(), {index, index, index, index, index, index});
						}
					}
					config.vs.expand = GSVertexExpand::Point;
					config.primitive_index_stride = 6;
					break;
				case Shape::Lines:
					for (uint32_t y = 0; y < kHeight; y++)
					{
						const uint16_t a = static_cast<uint16_t>(m_vertices.size());
						const uint16_t b = static_cast<uint16_t>(a + 1);
						m_vertices.push_back(Vertex(8, 16 * y + 16, u0, 16 * y + 8, colour, fog));
						m_vertices.push_back(Vertex(kWidth * 16 + 8, 16 * y + 16, u1, 16 * y + 8, colour, fog));
						m_indices.insert(m_indices.end(), {uint16_t(4 * a), uint16_t(4 * a + 1), uint16_t(4 * b + 2),
															 uint16_t(4 * a + 1), uint16_t(4 * b + 2), uint16_t(4 * b + 3)});
					}
					config.vs.expand = GSVertexExpand::Line;
					config.primitive_index_stride = 6;
					break;
			}
			config.vertex_data = m_vertices.data();
			config.vertex_count = static_cast<uint32_t>(m_vertices.size());
			config.index_data = m_indices.data();
			config.index_count = static_cast<uint32_t>(m_indices.size());
			config.cb_vs.point_size = {2.0f / kWidth, 2.0f / kHeight};
			config.cb_vs.vertex_scale = {2.0f / (kWidth * 16), 2.0f / (kHeight * 16)};
			config.cb_vs.vertex_offset = {1.0f + 1.0f / kWidth, 1.0f + 1.0f / kHeight};
			config.cb_vs.texture_scale = {1.0f / 16 / kWidth, 1.0f / 16 / kHeight};
			config.cb_vs.max_depth = 0xFFFFFFFFu;
		}

		GSHardwareDrawConfig BaseConfig(GSTexture* target)
		{
			GSHardwareDrawConfig config;
			config.color_target = target;
			config.scissor_rect = {0, 0, kWidth, kHeight};
			config.drawarea = config.scissor_rect;
			config.samplearea = config.scissor_rect;
			config.colormask = GSWriteMask::RGBA;
			config.depth.ztst = 1;
			config.vs.fst = 1;
			config.ps.fst = 1;
			config.ps.tfx = 4;
			config.ps.no_color1 = 1;
			config.cb_ps.WH = {static_cast<float>(kWidth), static_cast<float>(kHeight), static_cast<float>(kWidth),
				static_cast<float>(kHeight)};
			config.cb_ps.STScale = {1.0f, 1.0f};
			return config;
		}

		// Draws the row on the GPU and through the model and compares the targets.
		void Check(const Row& row)
		{
			SCOPED_TRACE(row.name + (m_path == ReadPath::Fetch ? " (fetch)" : m_path == ReadPath::Barrier ? " (barrier)" : " (copy)"));
			GSTexture* target = Make(11, row.sixteenBit);
			GSTexture* texture = Make(23, false);
			GSHardwareDrawConfig config = BaseConfig(target);
			model::State state;
			row.set(state, config);
			const model::Rgba colour = row.colour;
			const model::Rgba rightColour = {10, 250, 131, 20};
			const uint8_t fog = 96;
			GSTexture* palette = nullptr;
			if (row.sampling.palette)
			{
				palette = Make(31, false, 256, 1);
				config.palette_texture = palette;
				config.ps.pal_fmt = 3;
			}
			if (row.sampling.bilinear)
				config.sampler.biln = 1;
			if (row.depthClear)
			{
				config.depth_target = MakeDepth(row.depthClear);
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
			Geometry(config, colour, fog, row.shape, row.gouraud ? &rightColour : nullptr, row.sampling.uStart16);
			// The setup asks for a barrier whenever the program reads the target.
			if (config.ps.fbmask || config.ps.date >= 5 || config.ps.afail != 0 || config.ps.blend_a || config.ps.blend_b ||
				config.ps.blend_d)
				config.require_one_barrier = true;

			const std::vector<uint32_t> before = Read(target);
			m_device->SubmitHwDraw(config);
			const std::vector<uint32_t> gpu = Read(target);

			int failures = 0;
			for (int32_t y = 0; y < kHeight; y++)
			{
				for (int32_t x = 0; x < kWidth; x++)
				{
					model::Fragment fragment;
					fragment.x = x;
					fragment.y = y;
					fragment.colour = colour;
					if (row.gouraud)
					{
						// GS colours interpolate from the left edge (-0.5) to the right (size - 0.5).
						const float t = (static_cast<float>(x) + 0.5f) / kWidth;
						for (int c = 0; c < 4; c++)
							fragment.colour[c] = static_cast<uint8_t>(colour[c] + (rightColour[c] - colour[c]) * t);
					}
					const auto texel = [&](int32_t column) {
						const model::Rgba t = Bytes(Noise(23, row.sampling.column(column), y));
						return row.sampling.palette ? Bytes(Noise(31, t[0], 0)) : t;
					};
					fragment.texel = texel(x);
					if (row.sampling.redOnly)
						fragment.texel = {fragment.texel[0], fragment.texel[0], fragment.texel[0], fragment.texel[0]};
					if (row.sampling.bilinear)
					{
						const model::Rgba next = texel(x + 1);
						for (int c = 0; c < 4; c++)
							fragment.texel[c] = static_cast<uint8_t>((fragment.texel[c] + next[c]) / 2);
					}
					fragment.fog = fog;
					fragment.z = kFragmentZ;
					model::Pixel pixel;
					pixel.colour = Bytes(before[y * kWidth + x]);
					pixel.z = row.depthClear;
					model::Shade(state, fragment, pixel);
					const model::Rgba got = Bytes(gpu[y * kWidth + x]);
					for (int c = 0; c < 4 && failures < 6; c++)
					{
						if (std::abs(int(got[c]) - int(pixel.colour[c])) > row.tolerance)
						{
							ADD_FAILURE() << "pixel (" << x << ", " << y << ") channel " << c << ": GPU " << int(got[c])
										  << ", model " << int(pixel.colour[c]) << ", before " << int(Bytes(before[y * kWidth + x])[c]);
							failures++;
						}
					}
				}
			}
		}

		void AdjustOptions(OlvixConfig::GraphicsOptions& options) override
		{
			options.HWAA1 = true;
			options.DisableFramebufferFetch = m_path != ReadPath::Fetch;
			if (m_path == ReadPath::Copy)
				options.OverrideTextureBarriers = 0;
		}

		ReadPath m_path = ReadPath::Fetch;
		std::vector<GSTexture*> m_textures;
		std::vector<GSGuestVertex> m_vertices;
		std::vector<uint16_t> m_indices;
	};

	// Blend selectors of the key for a shader blend, with the barrier the setup asks for.
	void ShaderBlend(model::State& s, GSHardwareDrawConfig& c, uint8_t a, uint8_t b, uint8_t cc, uint8_t d)
	{
		s.blend = true;
		s.a = a;
		s.b = b;
		s.c = cc;
		s.d = d;
		c.ps.blend_a = a;
		c.ps.blend_b = b;
		c.ps.blend_c = cc;
		c.ps.blend_d = d;
		c.require_one_barrier = true;
	}

	// The GS equation in the model, and the fixed-function record a hardware row blends with.
	void GSBlend(model::State& s, uint8_t a, uint8_t b, uint8_t c, uint8_t d, uint8_t fix = 0)
	{
		s.blend = true;
		s.a = a;
		s.b = b;
		s.c = c;
		s.d = d;
		s.fix = fix;
	}

	void Record(GSHardwareDrawConfig& c, uint32_t op, uint32_t src, uint32_t dst, uint8_t fix = 0)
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

	const std::vector<Row>& Table()
	{
		static const std::vector<Row> rows = {
			{"flat colour", [](model::State&, GSHardwareDrawConfig&) {}},
			{"MODULATE with TCC", [](model::State& s, GSHardwareDrawConfig&) { s.textured = true; s.tfx = 0; s.tcc = true; }},
			{"DECAL without TCC", [](model::State& s, GSHardwareDrawConfig&) { s.textured = true; s.tfx = 1; }},
			{"HIGHLIGHT with TCC", [](model::State& s, GSHardwareDrawConfig&) { s.textured = true; s.tfx = 2; s.tcc = true; }},
			{"HIGHLIGHT2 with TCC", [](model::State& s, GSHardwareDrawConfig&) { s.textured = true; s.tfx = 3; s.tcc = true; }},
			{"fog",
				[](model::State& s, GSHardwareDrawConfig&) {
					s.fog = true;
					s.fogColor = {10, 250, 128};
				}},
			{"ATST GEQUAL, AFAIL KEEP",
				[](model::State& s, GSHardwareDrawConfig& c) {
					s.textured = true;
					s.tfx = 1;
					s.tcc = true;
					s.alphaTestOn = true;
					s.atst = model::AlphaTest::GreaterEqual;
					s.aref = 128;
					c.ps.atst = GSPsAlphaTest::GEQUAL;
					c.cb_ps.FogColor_AREF[3] = 128.0f;
				}},
			{"ATST LESS, AFAIL ZB_ONLY",
				[](model::State& s, GSHardwareDrawConfig& c) {
					s.textured = true;
					s.tfx = 1;
					s.tcc = true;
					s.alphaTestOn = true;
					s.atst = model::AlphaTest::Less;
					s.aref = 100;
					s.afail = model::AlphaFail::DepthOnly;
					c.ps.atst = GSPsAlphaTest::LEQUAL;
					c.ps.afail = GSPsAlphaFail::ZB_ONLY;
					c.cb_ps.FogColor_AREF[3] = 99.0f;
				}},
			{"ATST NOTEQUAL, AFAIL RGB_ONLY",
				[](model::State& s, GSHardwareDrawConfig& c) {
					s.textured = true;
					s.tfx = 1;
					s.tcc = true;
					s.alphaTestOn = true;
					s.atst = model::AlphaTest::GreaterEqual;
					s.aref = 64;
					s.afail = model::AlphaFail::RgbOnly;
					c.ps.atst = GSPsAlphaTest::GEQUAL;
					c.ps.afail = GSPsAlphaFail::RGB_ONLY;
					c.cb_ps.FogColor_AREF[3] = 64.0f;
				}},
			{"blend (Cs - Cd) * As + Cd, COLCLAMP 1",
				[](model::State& s, GSHardwareDrawConfig& c) {
					s.textured = true;
					s.tfx = 0;
					s.tcc = true;
					c.ps.tcc = 1;
					ShaderBlend(s, c, 0, 1, 0, 1);
				}},
			{"blend (Cs - 0) * FIX + Cd, FIX 200, COLCLAMP 0",
				[](model::State& s, GSHardwareDrawConfig& c) {
					s.textured = true;
					s.tfx = 1;
					ShaderBlend(s, c, 0, 2, 2, 1);
					s.fix = 200;
					s.colclamp = false;
					c.ps.colclip = 1;
				}},
			{"blend (Cd - Cs) * Ad + Cs with PABE",
				[](model::State& s, GSHardwareDrawConfig& c) {
					s.textured = true;
					s.tfx = 1;
					s.tcc = true;
					ShaderBlend(s, c, 1, 0, 1, 0);
					s.pabe = true;
					c.ps.pabe = 1;
				}},
			{"hardware blend (Cs - Cd) * FIX + Cd",
				[](model::State& s, GSHardwareDrawConfig& c) {
					s.textured = true;
					s.tfx = 1;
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
					s.textured = true;
					s.tfx = 1;
					s.tcc = true;
					s.fbmsk = 0x0FF0F00Fu;
					c.ps.fbmask = 1;
					c.require_one_barrier = true;
				}},
			{"16-bit frame with dither",
				[](model::State& s, GSHardwareDrawConfig& c) {
					s.textured = true;
					s.tfx = 0;
					s.tcc = true;
					s.format = model::FrameFormat::Bits16;
					s.dither = true;
					const int8_t dimx[4][4] = {{-4, 2, -3, 3}, {0, -2, 1, -1}, {-3, 3, -4, 2}, {1, -1, 0, -2}};
					for (int r = 0; r < 4; r++)
					{
						for (int k = 0; k < 4; k++)
							s.dimx[r][k] = dimx[r][k];
					}
					c.ps.dither = GSDitherMode::Standard;
				},
				0.0, true},
			{"24-bit frame, blend with Ad",
				[](model::State& s, GSHardwareDrawConfig& c) {
					s.textured = true;
					s.tfx = 1;
					s.format = model::FrameFormat::Bits24;
					ShaderBlend(s, c, 0, 1, 1, 1);
					c.ps.dst_fmt = GSPsColorFormat::Bits24;
					c.colormask = GSWriteMask::RGB;
				}},
			{"Gouraud MODULATE with TCC",
				[](model::State& s, GSHardwareDrawConfig&) { s.textured = true; s.tfx = 0; s.tcc = true; }, 1.0, false,
				Shape::Quad, true},
			{"sprite through vertex expansion",
				[](model::State& s, GSHardwareDrawConfig&) { s.textured = true; s.tfx = 0; s.tcc = true; }, 0.0, false,
				Shape::Sprite},
			{"points through vertex expansion",
				[](model::State& s, GSHardwareDrawConfig&) { s.textured = true; s.tfx = 1; s.tcc = true; }, 0.0, false,
				Shape::Points},
			{"lines through vertex expansion",
				[](model::State& s, GSHardwareDrawConfig&) { s.textured = true; s.tfx = 1; s.tcc = true; }, 0.0, false,
				Shape::Lines},
			{"REPEAT",
				[](model::State& s, GSHardwareDrawConfig& c) {
					s.textured = true;
					s.tfx = 1;
					s.tcc = true;
					c.sampler.tau = 1;
				},
				0.0, false, Shape::Quad, false, {8 * 16, false, false, [](int32_t x) { return (x + 8) & 15; }}},
			{"CLAMP",
				[](model::State& s, GSHardwareDrawConfig& c) {
					s.textured = true;
					s.tfx = 1;
					s.tcc = true;
					c.ps.wms = 1;
					c.ps.wmt = 1;
				},
				0.0, false, Shape::Quad, false, {8 * 16, false, false, [](int32_t x) { return std::min(x + 8, 15); }}},
			{"REGION_CLAMP 3-12",
				[](model::State& s, GSHardwareDrawConfig& c) {
					s.textured = true;
					s.tfx = 1;
					s.tcc = true;
					c.ps.wms = 2;
					c.ps.wmt = 1;
					c.cb_ps.MinMax = {3.5f / kWidth, 0.0f, 12.1f / kWidth, 0.0f};
				},
				0.0, false, Shape::Quad, false, {8 * 16, false, false, [](int32_t x) { return std::clamp(x + 8, 3, 12); }}},
			{"REGION_REPEAT mask 7, fix 8",
				[](model::State& s, GSHardwareDrawConfig& c) {
					s.textured = true;
					s.tfx = 1;
					s.tcc = true;
					c.ps.wms = 3;
					c.ps.wmt = 1;
					c.cb_ps.MinMax = {7.0f, 0.0f, 8.0f, 0.0f};
				},
				0.0, false, Shape::Quad, false, {8 * 16, false, false, [](int32_t x) { return ((x + 8) & 7) | 8; }}},
			{"palette",
				[](model::State& s, GSHardwareDrawConfig&) { s.textured = true; s.tfx = 0; s.tcc = true; }, 0.0, false,
				Shape::Quad, false, {0, true}},
			{"bilinear",
				[](model::State& s, GSHardwareDrawConfig&) { s.textured = true; s.tfx = 1; s.tcc = true; }, 1.0, false,
				Shape::Quad, false, {8, false, true, [](int32_t x) { return std::min(x, 15); }}},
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
					s.textured = true;
					s.tfx = 1;
					GSBlend(s, 0, 1, 0, 1);
					c.ps.blend_c = 0;
					c.ps.no_color1 = 0;
					Record(c, GSBlendOp::Add, GSBlendFactor::Cs1, GSBlendFactor::InvCs1);
				},
				// The unit's own rounding of a dual-source factor: two steps at most.
				2.0},
			{"accumulation Cs * FIX + Cd, FIX 200, COLCLAMP 1",
				[](model::State& s, GSHardwareDrawConfig& c) {
					s.textured = true;
					s.tfx = 1;
					GSBlend(s, 0, 2, 2, 1, 200);
					c.ps.blend_a = 0;
					c.ps.blend_b = 2;
					c.ps.blend_c = 2;
					c.ps.blend_d = 2;
					Record(c, GSBlendOp::Add, GSBlendFactor::One, GSBlendFactor::One, 200);
				}},
			{"accumulation Cs * As + Cd with PABE",
				[](model::State& s, GSHardwareDrawConfig& c) {
					s.textured = true;
					s.tfx = 1;
					s.tcc = true;
					GSBlend(s, 0, 2, 0, 1);
					s.pabe = true;
					c.ps.blend_a = 0;
					c.ps.blend_b = 2;
					c.ps.blend_c = 0;
					c.ps.blend_d = 2;
					c.ps.pabe = 1;
					c.ps.no_color1 = 0;
					Record(c, GSBlendOp::Add, GSBlendFactor::One, GSBlendFactor::Cs1);
				}},
			{"accumulation Cd - Cs * As (reverse subtract, rounded up)",
				[](model::State& s, GSHardwareDrawConfig& c) {
					s.textured = true;
					s.tfx = 1;
					s.tcc = true;
					GSBlend(s, 2, 0, 0, 1);
					c.ps.blend_a = 0;
					c.ps.blend_b = 2;
					c.ps.blend_c = 0;
					c.ps.blend_d = 2;
					c.ps.round_inv = 1;
					Record(c, GSBlendOp::ReverseSubtract, GSBlendFactor::One, GSBlendFactor::One);
				}},
			{"accumulation Cs * FIX + Cd, FIX 200, COLCLAMP 0 in the colour-clip target",
				[](model::State& s, GSHardwareDrawConfig& c) {
					s.textured = true;
					s.tfx = 1;
					s.colclamp = false;
					GSBlend(s, 0, 2, 2, 1, 200);
					c.ps.blend_a = 0;
					c.ps.blend_b = 2;
					c.ps.blend_c = 2;
					c.ps.blend_d = 2;
					c.ps.colclip_hw = 1;
					c.colclip_mode = GSColorClipMode::ConvertAndResolve;
					Record(c, GSBlendOp::Add, GSBlendFactor::One, GSBlendFactor::One, 200);
				}},
			{"SRC_ONE_DST_FACTOR Cd * (1 + As)",
				[](model::State& s, GSHardwareDrawConfig& c) {
					s.textured = true;
					s.tfx = 1;
					GSBlend(s, 1, 2, 0, 1);
					c.ps.blend_hw = GSBlendHwMode::SRC_ONE_DST_FACTOR;
					c.ps.no_color1 = 0;
					Record(c, GSBlendOp::Add, GSBlendFactor::Cd, GSBlendFactor::Cs1);
				},
				1.0},
			{"SRC_ALPHA_DST_FACTOR Cd * As, As above one",
				[](model::State& s, GSHardwareDrawConfig& c) {
					s.textured = true;
					s.tfx = 1;
					s.tcc = true;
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
					c.ps.blend_a = 0;
					c.ps.blend_b = 2;
					c.ps.blend_c = 2;
					c.ps.blend_d = 2;
					c.ps.blend_mix = 1;
					c.ps.blend_hw = GSBlendHwMode::BMIX1_ALPHA_HIGH_ONE;
					c.ps.no_color1 = 0;
					Record(c, GSBlendOp::Subtract, GSBlendFactor::One, GSBlendFactor::Cs1, 192);
				},
				1.0, false, Shape::Quad, false, {}, 0, {100, 50, 160, 60}},
			{"shader (Cs - Cd) * FIX + Cd, FIX 160",
				[](model::State& s, GSHardwareDrawConfig& c) {
					s.textured = true;
					s.tfx = 1;
					ShaderBlend(s, c, 0, 1, 2, 1);
					s.fix = 160;
				}},
			{"FBA",
				[](model::State& s, GSHardwareDrawConfig& c) {
					s.textured = true;
					s.tfx = 1;
					s.tcc = true;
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
					s.textured = true;
					s.tfx = 1;
					s.tcc = true;
					c.ps.channel = GSChannelFetch::FetchRed;
				},
				0.0, false, Shape::Quad, false, {0, false, false, [](int32_t x) { return x; }, true}},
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
				0.0, false, Shape::Quad, false, {}, kFragmentZ},
		};
		return rows;
	}

	class GSDeviceOGLPixelTest : public GSDeviceOGLHwDrawTest, public testing::WithParamInterface<ReadPath>
	{
	protected:
		void SetUp() override
		{
			m_path = GetParam();
			GSDeviceOGLHwDrawTest::SetUp();
		}
	};
} // namespace

TEST_P(GSDeviceOGLPixelTest, EveryGSStateOfTheTableMatchesTheModel)
{
	const GSDeviceFeatures& features = m_device->Features();
	switch (GetParam())
	{
		case ReadPath::Fetch:
			ASSERT_TRUE(features.framebuffer_fetch);
			break;
		case ReadPath::Barrier:
			ASSERT_FALSE(features.framebuffer_fetch);
			ASSERT_TRUE(features.texture_barrier);
			break;
		case ReadPath::Copy:
			ASSERT_FALSE(features.framebuffer_fetch || features.texture_barrier);
			break;
	}
	for (const Row& row : Table())
	{
		// With framebuffer fetch the depth target has no stencil attached: the setup never chooses
		// the stencil test there.
		if (GetParam() == ReadPath::Fetch && row.set && row.name.find("stencil") != std::string::npos)
			continue;
		Check(row);
	}
	m_watch->Finish();
}

INSTANTIATE_TEST_SUITE_P(ReadPaths, GSDeviceOGLPixelTest,
	testing::Values(ReadPath::Fetch, ReadPath::Barrier, ReadPath::Copy),
	[](const testing::TestParamInfo<ReadPath>& info) {
		return info.param == ReadPath::Fetch ? "FramebufferFetch" : info.param == ReadPath::Barrier ? "TextureBarrier" : "Copy";
	});

TEST_F(GSDeviceOGLHwDrawTest, ASelectorIsBuiltOnceAndAFailedOneIsNeverRetried)
{
	GSTexture* target = Make(5, false);
	GSHardwareDrawConfig config = BaseConfig(target);
	Geometry(config, {10, 20, 30, 40}, 255);

	GLCallCounter calls;
	m_device->SubmitHwDraw(config);
	const size_t programs = m_device->ProgramCount();
	EXPECT_GE(calls.Count("glLinkProgram") + calls.Count("glProgramBinary"), 1u) << calls.Describe();
	calls.Clear();
	m_device->SubmitHwDraw(config);
	EXPECT_EQ(m_device->ProgramCount(), programs);
	EXPECT_EQ(calls.Count("glCompileShader") + calls.Count("glProgramBinary"), 0u) << calls.Describe();
	EXPECT_EQ(calls.Count("glDrawElementsBaseVertex"), 1u);

	// A point_sampler twin: its own entry, served from the binary of the first (same text).
	calls.Clear();
	GSHardwareDrawConfig twin = config;
	twin.ps.point_sampler = 1;
	m_device->SubmitHwDraw(twin);
	EXPECT_EQ(m_device->ProgramCount(), programs + 1);
	EXPECT_EQ(calls.Count("glCompileShader"), 0u) << calls.Describe();
	EXPECT_EQ(calls.Count("glProgramBinary"), 1u) << calls.Describe();

	// An expansion the shader does not know fails to compile: the draw is skipped, and the next
	// draw with it neither compiles nor draws.
	GSHardwareDrawConfig broken = config;
	broken.vs.expand = 6;
	calls.Clear();
	m_device->SubmitHwDraw(broken);
	m_watch->Forget();
	EXPECT_EQ(m_device->SkippedProgramDraws(), 1u);
	calls.Clear();
	m_device->SubmitHwDraw(broken);
	EXPECT_EQ(calls.Count("glCompileShader"), 0u);
	EXPECT_EQ(calls.Count("glDrawArrays") + calls.Count("glDrawElementsBaseVertex"), 0u) << calls.Describe();
	EXPECT_EQ(m_device->SkippedProgramDraws(), 2u);
	m_watch->Finish();
}

TEST_F(GSDeviceOGLHwDrawTest, AFullBarrierDrawBarriersEachBatchAndCountsThemOnce)
{
	GSTexture* target = Make(5, false);
	GSHardwareDrawConfig config = BaseConfig(target);
	Geometry(config, {10, 20, 30, 40}, 255);
	config.ps.blend_a = 0;
	config.ps.blend_b = 1;
	config.ps.blend_d = 1;
	config.require_full_barrier = true;
	const std::vector<uint64_t> batches = {1, 1};
	const std::vector<GSRect> rects = {{0, 0, kWidth, kHeight}, {0, 0, kWidth, kHeight}};
	config.barrier_batches = &batches;
	config.barrier_batch_rects = &rects;
	// Build the program first so that only the draw is counted.
	m_device->SubmitHwDraw(config);

	GLCallCounter calls;
	const double before = GSLivePerfCounters[GSPerfCounters::Barriers];
	m_device->SubmitHwDraw(config);
	EXPECT_EQ(calls.Count("glTextureBarrier"), 2u) << calls.Describe();
	EXPECT_EQ(calls.Count("glDrawElementsBaseVertex"), 2u) << calls.Describe();
	EXPECT_EQ(GSLivePerfCounters[GSPerfCounters::Barriers] - before, 2.0);
	m_watch->Finish();
}

TEST_F(GSDeviceOGLHwDrawTest, TheDrawAfterASecondPassUploadsTheMainConstantsAgain)
{
	GSTexture* target = Make(5, false);
	GSTexture* texture = Make(23, false);
	GSHardwareDrawConfig config = BaseConfig(target);
	Geometry(config, {128, 128, 128, 128}, 255);
	config.sampled_texture = texture;
	config.vs.tme = 1;
	config.ps.tfx = 1;
	config.ps.tcc = 1;
	config.ps.atst = GSPsAlphaTest::GEQUAL;
	config.cb_ps.FogColor_AREF[3] = 128.0f;
	config.alpha_second_pass.enable = true;
	config.alpha_second_pass.ps = config.ps;
	config.alpha_second_pass.ps.atst = GSPsAlphaTest::LEQUAL;
	config.alpha_second_pass.ps_aref = 127.0f;
	config.alpha_second_pass.colormask = GSWriteMask::RGBA;
	config.alpha_second_pass.dss = config.depth;
	GSHardwareDrawConfig main = config;
	m_device->SubmitHwDraw(config);

	// The same draw without the second pass: its main constants differ from what is bound now.
	main.alpha_second_pass.enable = false;
	GLCallCounter calls;
	m_device->SubmitHwDraw(main);
	EXPECT_EQ(calls.Count("glBindBufferRange"), 1u) << calls.Describe();

	// The two passes of the first draw wrote every texel between them.
	const std::vector<uint32_t> texels = Read(target);
	for (int32_t i = 0; i < kWidth * kHeight; i++)
		EXPECT_EQ(texels[i], Noise(23, i % kWidth, i / kWidth)) << i;
	m_watch->Finish();
}

// Two batches of the same sprite under a full barrier, blending onto what the first left: the
// second batch must see the first through the fetch, the barrier, or its own copy (whose box,
// larger than the target here, is clamped into the draw area).
TEST_P(GSDeviceOGLPixelTest, EachBatchOfAFullBarrierDrawReadsWhatTheOnesBeforeItWrote)
{
	GSTexture* target = Make(11, false);
	GSHardwareDrawConfig config = BaseConfig(target);
	const model::Rgba colour = {70, 30, 200, 90};
	Geometry(config, colour, 255);
	// The sprite twice: two batches of two triangles.
	m_indices = {0, 1, 2, 1, 2, 3, 0, 1, 2, 1, 2, 3};
	config.index_data = m_indices.data();
	config.index_count = 12;
	model::State state;
	ShaderBlend(state, config, 0, 2, 2, 1);
	state.fix = 64;
	config.cb_ps.TA_MaxDepth_Af[3] = 64 / 128.0f;
	config.require_full_barrier = true;
	const std::vector<uint64_t> batches = {2, 2};
	const std::vector<GSRect> rects = {{-4, -4, kWidth + 4, kHeight + 4}, {-4, -4, kWidth + 4, kHeight + 4}};
	config.barrier_batches = &batches;
	config.barrier_batch_rects = &rects;

	const std::vector<uint32_t> before = Read(target);
	GLCallCounter calls;
	m_device->SubmitHwDraw(config);
	const std::vector<uint32_t> gpu = Read(target);
	switch (GetParam())
	{
		case ReadPath::Fetch:
		case ReadPath::Barrier:
			EXPECT_EQ(calls.Count("glTextureBarrier"), 2u) << calls.Describe();
			break;
		case ReadPath::Copy:
			EXPECT_EQ(calls.Count("glTextureBarrier"), 0u) << calls.Describe();
			EXPECT_EQ(calls.Count("glCopyImageSubData"), 2u) << calls.Describe();
			break;
	}
	for (int32_t i = 0; i < kWidth * kHeight; i++)
	{
		model::Fragment fragment;
		fragment.x = i % kWidth;
		fragment.y = i / kWidth;
		fragment.colour = colour;
		model::Pixel pixel;
		pixel.colour = Bytes(before[i]);
		model::Shade(state, fragment, pixel);
		model::Shade(state, fragment, pixel);
		ASSERT_EQ(gpu[i], pixel.colour[0] | pixel.colour[1] << 8 | pixel.colour[2] << 16 | uint32_t(pixel.colour[3]) << 24)
			<< "pixel " << i;
	}
	m_watch->Finish();
}

TEST_F(GSDeviceOGLHwDrawTest, ASpriteAfterAnOddSizedDrawReadsItsOwnVertices)
{
	// Three vertices first: the sprite's vertices then start at an offset that is a multiple of 64
	// bytes only after rounding up, and its base vertex counts 32-byte vertices.
	GSTexture* target = Make(5, false);
	GSHardwareDrawConfig first = BaseConfig(target);
	Geometry(first, {1, 2, 3, 4}, 255);
	first.vertex_count = 3;
	first.index_count = 3;
	m_device->SubmitHwDraw(first);

	GSHardwareDrawConfig sprite = BaseConfig(target);
	const model::Rgba colour = {90, 180, 45, 200};
	Geometry(sprite, colour, 255, Shape::Sprite);
	GLCallCounter calls;
	m_device->SubmitHwDraw(sprite);
	EXPECT_EQ(calls.Count("glDrawElementsBaseVertex"), 1u) << calls.Describe();
	EXPECT_EQ(calls.Count("glDrawArrays"), 0u) << calls.Describe();
	const uint32_t packed = colour[0] | colour[1] << 8 | colour[2] << 16 | uint32_t(colour[3]) << 24;
	for (uint32_t texel : Read(target))
		ASSERT_EQ(texel, packed);
	m_watch->Finish();
}

TEST_F(GSDeviceOGLHwDrawTest, AnAntialiasedTriangleRampsItsCoverageOutsideItsEdges)
{
	// One triangle with legs along the axes: left edge at x = 3.5, top edge at y = 1.5, the long
	// edge from (11.5, 1.5) to (3.5, 5.5); its coverage is the alpha (AA1 with ABE).
	GSTexture* target = Make(5, false);
	std::vector<uint32_t> zero(kWidth * kHeight, 0);
	target->Upload({0, 0, kWidth, kHeight}, zero.data(), kWidth * 4, 0);
	GSHardwareDrawConfig config = BaseConfig(target);
	Geometry(config, {255, 255, 255, 255}, 255);
	const uint32_t x0 = 16 * 4 + 8, x1 = 16 * 12 + 8, y0 = 16 * 2 + 8, y1 = 16 * 6 + 8;
	for (uint32_t i = 0; i < 4; i++)
		m_vertices[i].XY = ((i & 1) ? x1 : x0) | (((i & 2) ? y1 : y0) << 16);
	config.index_count = 3;
	config.vs.expand = GSVertexExpand::TriangleAA1;
	config.ps.aa1 = GSPsAA1::TRIANGLE;
	config.ps.abe = 1;
	ASSERT_TRUE(m_device->Features().aa1_emulation);
	GLCallCounter calls;
	m_device->SubmitHwDraw(config);
	EXPECT_EQ(calls.Count("glDrawArrays"), 1u) << calls.Describe();
	EXPECT_EQ(calls.Count("glDrawElementsBaseVertex"), 0u) << calls.Describe();

	const std::vector<uint32_t> texels = Read(target);
	const auto alpha = [&](int32_t x, int32_t y) { return texels[y * kWidth + x] >> 24; };
	// Inside, at least a pixel from every edge: full coverage.
	for (const auto& [x, y] : {std::pair{4, 2}, std::pair{5, 3}, std::pair{6, 2}, std::pair{4, 4}})
		EXPECT_EQ(alpha(x, y), 128u) << x << ", " << y;
	// Half a pixel outside an edge: partly covered.
	for (const auto& [x, y] : {std::pair{3, 3}, std::pair{6, 1}, std::pair{3, 2}, std::pair{9, 1}})
	{
		EXPECT_GT(alpha(x, y), 0u) << x << ", " << y;
		EXPECT_LT(alpha(x, y), 128u) << x << ", " << y;
	}
	// Far from the triangle: untouched.
	for (const auto& [x, y] : {std::pair{0, 0}, std::pair{1, 4}, std::pair{13, 6}, std::pair{15, 1}, std::pair{10, 5}})
		EXPECT_EQ(texels[y * kWidth + x], 0u) << x << ", " << y;
	m_watch->Finish();
}

TEST_F(GSDeviceOGLHwDrawTest, StencilOneUnderABarrierClearsTheStencilInsteadOfSettingItUp)
{
	GSTexture* target = Make(5, false);
	GSHardwareDrawConfig config = BaseConfig(target);
	Geometry(config, {10, 20, 30, 40}, 255);
	config.depth_target = MakeDepth(0x100);
	config.destination_alpha = GSDestAlphaMode::StencilOne;
	config.ps.date = GSPsDate::BarrierDatm0;
	config.depth.date = 1;
	config.depth.date_one = 1;
	config.require_one_barrier = true;
	m_device->SubmitHwDraw(config);

	GLCallCounter calls;
	m_device->SubmitHwDraw(config);
	EXPECT_EQ(calls.Count("glClearBufferiv"), 1u) << calls.Describe();
	// The set-up draws the DATM program as a strip; none here.
	EXPECT_EQ(calls.Count("glDrawArrays"), 0u) << calls.Describe();

	// Without the barrier the stencil is set up from the target's alpha.
	config.require_one_barrier = false;
	config.ps.date = GSPsDate::Off;
	calls.Clear();
	m_device->SubmitHwDraw(config);
	EXPECT_EQ(calls.Count("glDrawArrays"), 1u) << calls.Describe();
	m_watch->Finish();
}

TEST_F(GSDeviceOGLHwDrawTest, AnEarlyResolveDrawResolvesTheHeldColourClipTargetFirst)
{
	GSTexture* target = Make(11, false);
	GSTexture* texture = Make(23, false);
	const std::vector<uint32_t> before = Read(target);
	model::State wrap;
	wrap.textured = true;
	wrap.tfx = 1;
	wrap.colclamp = false;
	GSBlend(wrap, 0, 2, 2, 1, 200);

	// The first draw converts and keeps the colour-clip target.
	GSHardwareDrawConfig first = BaseConfig(target);
	Geometry(first, {0, 0, 0, 100}, 255);
	first.sampled_texture = texture;
	first.vs.tme = 1;
	first.ps.tfx = 1;
	first.ps.blend_b = 2;
	first.ps.blend_c = 2;
	first.ps.blend_d = 2;
	first.ps.colclip_hw = 1;
	first.colclip_mode = GSColorClipMode::ConvertOnly;
	Record(first, GSBlendOp::Add, GSBlendFactor::One, GSBlendFactor::One, 200);
	m_device->SubmitHwDraw(first);
	EXPECT_EQ(Read(target), before) << "the result stays in the colour-clip target";

	// The next draw resolves it before drawing a plain colour over the left half.
	GSHardwareDrawConfig second = BaseConfig(target);
	Geometry(second, {1, 2, 3, 4}, 255);
	second.scissor_rect = {0, 0, kWidth / 2, kHeight};
	second.colclip_mode = GSColorClipMode::EarlyResolve;
	second.colclip_update_area = first.colclip_update_area;
	m_device->SubmitHwDraw(second);

	const std::vector<uint32_t> gpu = Read(target);
	for (int32_t i = 0; i < kWidth * kHeight; i++)
	{
		model::Pixel pixel;
		pixel.colour = Bytes(before[i]);
		if (i % kWidth < kWidth / 2)
		{
			pixel.colour = {1, 2, 3, 4};
		}
		else
		{
			model::Fragment fragment;
			fragment.colour = {0, 0, 0, 100};
			fragment.texel = Bytes(Noise(23, i % kWidth, i / kWidth));
			model::Shade(wrap, fragment, pixel);
		}
		ASSERT_EQ(gpu[i], pixel.colour[0] | pixel.colour[1] << 8 | pixel.colour[2] << 16 | uint32_t(pixel.colour[3]) << 24)
			<< "pixel " << i;
	}
	m_watch->Finish();
}

namespace
{
	// The NVIDIA rule needs the vendor string, which Mesa overrides per process (force_gl_vendor).
	class GSDeviceOGLVendorTest : public GSDeviceOGLHwDrawTest, public testing::WithParamInterface<bool>
	{
	protected:
		GSDeviceOGLVendorTest() { m_deferCreation = true; }
	};
} // namespace

TEST_P(GSDeviceOGLVendorTest, AColourOnlyDrawReadingItsTargetKeepsTheDepthAttachedBehindABarrierOnNvidia)
{
	const bool nvidia = GetParam();
	if (nvidia)
		KVEX_TEST_IN_FRESH_PROCESS({{"force_gl_vendor", "NVIDIA Corporation"}});
	ASSERT_TRUE(CreateDevice());
	m_watch = std::make_unique<kvex::test::GLErrorWatch>();
	ASSERT_EQ(m_device->VendorNvidia(), nvidia);

	GSTexture* target = Make(5, false);
	GSTexture* depth = MakeDepth(0x100);
	GSHardwareDrawConfig withDepth = BaseConfig(target);
	Geometry(withDepth, {10, 20, 30, 40}, 255);
	withDepth.depth_target = depth;
	// Twice: the second binding leaves the depth attachment unchanged.
	m_device->SubmitHwDraw(withDepth);
	m_device->SubmitHwDraw(withDepth);

	// Colour only, blending with the destination alpha and no barrier of its own: the depth
	// texture stays attached, and on NVIDIA a barrier covers the read of the target.
	GSHardwareDrawConfig colourOnly = BaseConfig(target);
	Geometry(colourOnly, {10, 20, 30, 40}, 255);
	colourOnly.ps.blend_c = 1;
	Record(colourOnly, GSBlendOp::Add, GSBlendFactor::Ad, GSBlendFactor::InvAd);
	GLCallCounter calls;
	const double barriers = GSLivePerfCounters[GSPerfCounters::Barriers];
	m_device->SubmitHwDraw(colourOnly);
	EXPECT_EQ(calls.Count("glTextureBarrier"), nvidia ? 1u : 0u) << calls.Describe();
	EXPECT_EQ(GSLivePerfCounters[GSPerfCounters::Barriers] - barriers, nvidia ? 1.0 : 0.0);
	EXPECT_EQ(GLStateCache::Current().attachments[static_cast<size_t>(GLAttachment::Depth)], depth);
	m_watch->Finish();
}

INSTANTIATE_TEST_SUITE_P(Vendors, GSDeviceOGLVendorTest, testing::Bool(),
	[](const testing::TestParamInfo<bool>& info) { return info.param ? "Nvidia" : "Mesa"; });

TEST_F(GSDeviceOGLHwDrawTest, ADrawLargerThanOneMappingIsDrawnInPiecesOfWholePrimitives)
{
	// The same full-target quad many times in one colour, then once more in another: the target
	// ends in the last colour only if every piece was drawn, in order.
	const model::Rgba colour = {1, 2, 3, 4};
	const model::Rgba last = {200, 100, 50, 25};
	struct Case
	{
		const char* name;
		Shape shape;
		uint32_t primitives; // drawn in the first colour
	};
	// An index stream chunk holds 1 MiB of indices; the quad list 16383 sprites.
	for (const Case& c : {Case{"triangles", Shape::Quad, (1u << 19) / 3 + 1000}, Case{"sprites", Shape::Sprite, 16383 + 200}})
	{
		SCOPED_TRACE(c.name);
		GSTexture* target = Make(5, false);
		GSHardwareDrawConfig config = BaseConfig(target);
		Geometry(config, colour, 255, c.shape);
		std::vector<GSGuestVertex> vertices;
		std::vector<uint16_t> indices;
		if (c.shape == Shape::Quad)
		{
			vertices = m_vertices;
			Geometry(config, last, 255, c.shape);
			vertices.insert(vertices.end(), m_vertices.begin(), m_vertices.end());
			for (uint32_t i = 0; i < c.primitives; i++)
				indices.insert(indices.end(), {0, 1, 2});
			indices.insert(indices.end(), {4, 5, 6, 5, 6, 7});
		}
		else
		{
			for (uint32_t i = 0; i < c.primitives; i++)
				vertices.insert(vertices.end(), m_vertices.begin(), m_vertices.end());
			Geometry(config, last, 255, c.shape);
			vertices.insert(vertices.end(), m_vertices.begin(), m_vertices.end());
			indices.assign((c.primitives + 1) * 6, 0);
		}
		config.vertex_data = vertices.data();
		config.vertex_count = static_cast<uint32_t>(vertices.size());
		config.index_data = indices.data();
		config.index_count = static_cast<uint32_t>(indices.size());

		GLCallCounter calls;
		m_device->SubmitHwDraw(config);
		EXPECT_EQ(calls.Count("glDrawElementsBaseVertex"), 2u) << calls.Describe();
		EXPECT_EQ(m_device->RefusedOversizedDraws(), 0u);
		const uint32_t packed = last[0] | last[1] << 8 | last[2] << 16 | uint32_t(last[3]) << 24;
		for (uint32_t texel : Read(target))
			ASSERT_EQ(texel, packed);
	}
	m_watch->Finish();
}

TEST_F(GSDeviceOGLHwDrawTest, TheBlendMultiPassAndTheAlphaSecondPassDrawWithTheirOwnPrograms)
{
	GSTexture* target = Make(5, false);
	GSHardwareDrawConfig config = BaseConfig(target);
	Geometry(config, {10, 20, 30, 200}, 255);
	config.ps.atst = GSPsAlphaTest::GEQUAL;
	config.cb_ps.FogColor_AREF[3] = 128.0f;
	Record(config, GSBlendOp::Add, GSBlendFactor::One, GSBlendFactor::Zero);
	config.blend_multi_pass.enable = true;
	config.blend_multi_pass.blend_hw = GSBlendHwMode::SRC_HALF_ONE_DST_FACTOR;
	config.blend_multi_pass.no_color1 = true;
	config.blend_multi_pass.blend = config.blend;
	config.alpha_second_pass.enable = true;
	config.alpha_second_pass.ps = config.ps;
	config.alpha_second_pass.ps.atst = GSPsAlphaTest::LEQUAL;
	config.alpha_second_pass.ps_aref = 127.0f;
	config.alpha_second_pass.colormask = GSWriteMask::RGBA;
	config.alpha_second_pass.dss = config.depth;

	const size_t before = m_device->ProgramCount();
	GLCallCounter calls;
	m_device->SubmitHwDraw(config);
	EXPECT_EQ(m_device->ProgramCount(), before + 3);
	EXPECT_EQ(calls.Count("glUseProgram"), 3u) << calls.Describe();
	EXPECT_EQ(calls.Count("glDrawElementsBaseVertex"), 3u) << calls.Describe();
	m_watch->Finish();
}

TEST_F(GSDeviceOGLHwDrawTest, ZclampHoldsDepthToTheFormatsMaximumAndZfloorDropsItsFraction)
{
	GSTexture* target = Make(5, false);
	const auto depths = [](GSTexture* depth) {
		std::vector<float> values(kWidth * kHeight);
		glPixelStorei(GL_PACK_ALIGNMENT, 1);
		glGetTextureImage(static_cast<GSTextureOGL*>(depth)->GetID(), 0, GL_DEPTH_COMPONENT, GL_FLOAT,
			static_cast<GLsizei>(values.size() * sizeof(float)), values.data());
		return values;
	};
	// Z rises from 0x10000 on the left by 1000 to the right: 62.5 a pixel.
	const auto draw = [&](bool zclamp, bool zfloor) {
		GSTexture* depth = MakeDepth(0x100);
		GSHardwareDrawConfig config = BaseConfig(target);
		Geometry(config, {10, 20, 30, 40}, 255);
		for (uint32_t i = 0; i < 4; i++)
			m_vertices[i].Z = (i & 1) ? 0x10000 + 1000 : 0x10000;
		config.depth_target = depth;
		config.depth.ztst = 1;
		config.depth.zwe = 1;
		config.ps.zclamp = zclamp;
		config.ps.zfloor = zfloor;
		config.cb_ps.TA_MaxDepth_Af[2] = static_cast<float>(0x10000 + 500) * 0x1p-32f;
		m_device->SubmitHwDraw(config);
		return depths(depth);
	};

	const std::vector<float> plain = draw(false, false);
	const std::vector<float> clamped = draw(true, false);
	const std::vector<float> floored = draw(false, true);
	bool fractions = false;
	for (int32_t i = 0; i < kWidth * kHeight; i++)
	{
		const double z = static_cast<double>(plain[i]) * 0x1p32;
		EXPECT_GT(z, 0x10000 - 1) << i;
		EXPECT_LT(z, 0x10000 + 1001) << i;
		EXPECT_EQ(static_cast<double>(clamped[i]) * 0x1p32, std::min(z, double(0x10000 + 500))) << i;
		const double floor = static_cast<double>(floored[i]) * 0x1p32;
		EXPECT_EQ(floor, std::floor(floor)) << i;
		EXPECT_LE(floor, z) << i;
		EXPECT_GT(floor, z - 1) << i;
		fractions |= z != std::floor(z);
	}
	EXPECT_TRUE(fractions) << "the interpolated depths have fractions to drop";
	m_watch->Finish();
}
