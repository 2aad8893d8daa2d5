// GSDeviceOGL's hardware draw: programs per selector, the draw mechanics it counts, and the GS
// pixel pipeline of the shared shader against the software renderer's reference scanline, on
// each way of reading the target.
#include "FreshProcess.h"
#include "GSDeviceOGLTestUtil.h"
#include "HwDrawPixelTable.h"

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

	namespace table = kvex::test::HwDrawPixelTable;
	using table::Bytes;
	using table::Noise;
	using table::Row;
	using table::GSBlend;
	using table::Record;
	using table::Shape;
	using table::ShaderBlend;
	constexpr int32_t kWidth = table::Width;
	constexpr int32_t kHeight = table::Height;

	// How the draw reads its target: framebuffer fetch (llvmpipe's default), framebuffer fetch
	// with the depth target sampled while attached ("DepthFeedbackMode" 2), texture barriers, or
	// copies.
	enum class ReadPath
	{
		Fetch,
		FetchDepthFeedback,
		Barrier,
		Copy,
	};

	const char* ReadPathName(ReadPath path)
	{
		switch (path)
		{
			case ReadPath::Fetch: return "FramebufferFetch";
			case ReadPath::FetchDepthFeedback: return "FramebufferFetchDepthFeedback";
			case ReadPath::Barrier: return "TextureBarrier";
			default: return "Copy";
		}
	}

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
			const std::vector<uint32_t> texels = table::NoiseTexels(seed, sixteenBit, width, height);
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

		void Geometry(GSHardwareDrawConfig& config, model::Rgba colour, uint8_t fog, Shape shape = Shape::Quad)
		{
			table::Geometry(m_mesh, config, colour, fog, shape);
		}

		static GSHardwareDrawConfig BaseConfig(GSTexture* target) { return table::BaseConfig(target); }

		// Draws the row on the GPU and through the software reference and compares the targets.
		void Check(const Row& row)
		{
			SCOPED_TRACE(row.name + " (" + ReadPathName(m_path) + ")");
			GSTexture* target = Make(11, row.sixteenBit);
			const std::vector<uint32_t> start = table::TargetTexels(row);
			target->Upload({0, 0, kWidth, kHeight}, start.data(), kWidth * 4, 0);
			GSTexture* texture = Make(23, false);
			table::Scene scene;
			table::Build(row, scene, target, texture, [this] { return Make(31, false, 256, 1); },
				[this](uint32_t z) {
					// As the renderer does for a program that reads depth: the colour copy it samples.
					GSTexture* depth = MakeDepth(z);
					m_device->CopyDepthAsColor(depth, {0, 0, kWidth, kHeight});
					return depth;
				});
			const std::vector<uint32_t> before = Read(target);
			m_device->SubmitHwDraw(scene.config);
			table::CompareWithModel(row, scene.state, before, Read(target));
		}

		void AdjustOptions(OlvixConfig::GraphicsOptions& options) override
		{
			options.HWAA1 = true;
			options.DisableFramebufferFetch = m_path != ReadPath::Fetch && m_path != ReadPath::FetchDepthFeedback;
			if (m_path == ReadPath::FetchDepthFeedback)
				options.DepthFeedbackMode = 2;
			if (m_path == ReadPath::Copy)
				options.OverrideTextureBarriers = 0;
		}

		ReadPath m_path = ReadPath::Fetch;
		std::vector<GSTexture*> m_textures;
		table::Mesh m_mesh;
	};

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

TEST_P(GSDeviceOGLPixelTest, EveryGSStateOfTheTableMatchesTheSoftwareReference)
{
	const GSDeviceFeatures& features = m_device->Features();
	switch (GetParam())
	{
		case ReadPath::Fetch:
			ASSERT_TRUE(features.framebuffer_fetch);
			break;
		case ReadPath::FetchDepthFeedback:
			ASSERT_TRUE(features.framebuffer_fetch);
			ASSERT_TRUE(features.depth_feedback);
			break;
		case ReadPath::Barrier:
			ASSERT_FALSE(features.framebuffer_fetch);
			ASSERT_TRUE(features.texture_barrier);
			break;
		case ReadPath::Copy:
			ASSERT_FALSE(features.framebuffer_fetch || features.texture_barrier);
			break;
	}
	for (const Row& row : table::Table())
	{
		// With framebuffer fetch the depth target has no stencil attached: the setup never chooses
		// the stencil test there.
		if ((GetParam() == ReadPath::Fetch || GetParam() == ReadPath::FetchDepthFeedback) && row.set && row.name.find("stencil") != std::string::npos)
			continue;
		if (!table::SetupReaches(row, features))
			continue;
		Check(row);
	}
	m_watch->Finish();
}

INSTANTIATE_TEST_SUITE_P(ReadPaths, GSDeviceOGLPixelTest,
	testing::Values(ReadPath::Fetch, ReadPath::FetchDepthFeedback, ReadPath::Barrier, ReadPath::Copy),
	[](const testing::TestParamInfo<ReadPath>& info) { return std::string(ReadPathName(info.param)); });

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
	m_mesh.indices = {0, 1, 2, 1, 2, 3, 0, 1, 2, 1, 2, 3};
	config.index_data = m_mesh.indices.data();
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
		case ReadPath::FetchDepthFeedback:
		case ReadPath::Barrier:
			EXPECT_EQ(calls.Count("glTextureBarrier"), 2u) << calls.Describe();
			break;
		case ReadPath::Copy:
			EXPECT_EQ(calls.Count("glTextureBarrier"), 0u) << calls.Describe();
			EXPECT_EQ(calls.Count("glCopyImageSubData"), 2u) << calls.Describe();
			break;
	}
	// The GS draws the sprite twice, the second blending onto the first.
	Row sprite{"sprite", nullptr};
	sprite.colour = colour;
	const std::vector<uint32_t> reference = table::ReferencePixels(sprite, state, table::ReferencePixels(sprite, state, before));
	for (int32_t i = 0; i < kWidth * kHeight; i++)
		ASSERT_EQ(gpu[i], reference[i]) << "pixel " << i;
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
	// edge from (11.5, 1.5) to (3.5, 5.5); its coverage is the alpha (AA1 with ABE, which gives the
	// coverage to an alpha of 0x80 only).
	GSTexture* target = Make(5, false);
	std::vector<uint32_t> zero(kWidth * kHeight, 0);
	target->Upload({0, 0, kWidth, kHeight}, zero.data(), kWidth * 4, 0);
	GSHardwareDrawConfig config = BaseConfig(target);
	Geometry(config, {255, 255, 255, 128}, 255);
	const uint32_t x0 = 16 * 4 + 8, x1 = 16 * 12 + 8, y0 = 16 * 2 + 8, y1 = 16 * 6 + 8;
	for (uint32_t i = 0; i < 4; i++)
		m_mesh.vertices[i].XY = ((i & 1) ? x1 : x0) | (((i & 2) ? y1 : y0) << 16);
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
	Row wrapped{"wrapped", nullptr};
	wrapped.colour = {0, 0, 0, 100};
	const std::vector<uint32_t> reference = table::ReferencePixels(wrapped, wrap, before);
	for (int32_t i = 0; i < kWidth * kHeight; i++)
		ASSERT_EQ(gpu[i], i % kWidth < kWidth / 2 ? 0x04030201u : reference[i]) << "pixel " << i;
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
			vertices = m_mesh.vertices;
			Geometry(config, last, 255, c.shape);
			vertices.insert(vertices.end(), m_mesh.vertices.begin(), m_mesh.vertices.end());
			for (uint32_t i = 0; i < c.primitives; i++)
				indices.insert(indices.end(), {0, 1, 2});
			indices.insert(indices.end(), {4, 5, 6, 5, 6, 7});
		}
		else
		{
			for (uint32_t i = 0; i < c.primitives; i++)
				vertices.insert(vertices.end(), m_mesh.vertices.begin(), m_mesh.vertices.end());
			Geometry(config, last, 255, c.shape);
			vertices.insert(vertices.end(), m_mesh.vertices.begin(), m_mesh.vertices.end());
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
			m_mesh.vertices[i].Z = (i & 1) ? 0x10000 + 1000 : 0x10000;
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
