// GSDeviceOGL's hardware draw: programs per selector, the draw mechanics it counts, and the GS
// pixel pipeline of the shared shader against the CPU model, on each way of reading the target.
#include "GSDeviceOGLTestUtil.h"
#include "GSPixelModel.h"

#include "core/GS/GSPerfCounters.h"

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
	struct Row
	{
		std::string name;
		std::function<void(model::State&, GSHardwareDrawConfig&)> set;
		double tolerance = 0.0;
		bool sixteenBit = false;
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

		GSTexture* Make(uint32_t seed, bool sixteenBit)
		{
			GSTexture* texture = m_device->MakeSurface(KindRenderTarget, kWidth, kHeight, 1, GSTextureFormat::RGBA8);
			EXPECT_NE(texture, nullptr);
			m_textures.push_back(texture);
			std::vector<uint32_t> texels(kWidth * kHeight);
			for (int32_t y = 0; y < kHeight; y++)
			{
				for (int32_t x = 0; x < kWidth; x++)
				{
					uint32_t v = Noise(seed, x, y);
					if (sixteenBit)
						v &= 0x80F8F8F8u;
					texels[y * kWidth + x] = v;
				}
			}
			texture->Upload({0, 0, kWidth, kHeight}, texels.data(), kWidth * 4, 0);
			return texture;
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
		void Geometry(GSHardwareDrawConfig& config, model::Rgba colour, uint8_t fog)
		{
			m_vertices.assign(4, GSGuestVertex{});
			for (uint32_t i = 0; i < 4; i++)
			{
				GSGuestVertex& v = m_vertices[i];
				// With an XY offset of one pixel, the sprite runs from -0.5 to size - 0.5 pixels.
				const uint32_t x = (i & 1) ? kWidth * 16 + 8 : 8;
				const uint32_t y = (i & 2) ? kHeight * 16 + 8 : 8;
				v.XY = x | (y << 16);
				v.UV = ((i & 1) ? kWidth * 16 : 0) | (((i & 2) ? kHeight * 16 : 0) << 16);
				v.R = colour[0];
				v.G = colour[1];
				v.B = colour[2];
				v.A = colour[3];
				v.Q = 1.0f;
				v.FOG = fog;
				v.Z = 0x1000;
			}
			m_indices = {0, 1, 2, 1, 2, 3};
			config.vertex_data = m_vertices.data();
			config.vertex_count = 4;
			config.index_data = m_indices.data();
			config.index_count = 6;
			config.primitive_index_stride = 3;
			config.topology = GSDrawTopology::Triangle;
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
			const model::Rgba colour = {200, 90, 30, 100};
			const uint8_t fog = 96;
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
			Geometry(config, colour, fog);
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
					fragment.texel = Bytes(Noise(23, x, y));
					fragment.fog = fog;
					fragment.z = 0x1000;
					model::Pixel pixel;
					pixel.colour = Bytes(before[y * kWidth + x]);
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
		Check(row);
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
