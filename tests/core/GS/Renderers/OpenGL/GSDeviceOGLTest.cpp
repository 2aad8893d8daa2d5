// GSDeviceOGL's creation, capability probe, fixed objects, teardown and adapter query.
#include "FreshProcess.h"
#include "GLTexturePixels.h"
#include "GSDeviceOGLTestUtil.h"
#include "LogCapture.h"

#include "core/GS/GS.h"
#include "core/GS/State/GSState.h"
#include "core/GS/Renderers/Common/GSShaderCompileStats.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <functional>
#include <initializer_list>
#include <thread>

namespace
{
	using kvex::test::GLCallCounter;
	using kvex::test::LogCapture;
	using kvex::test::TempDir;

	class GSDeviceOGLTest : public GSDeviceOGLFixture
	{
	};

	// The capability line of a row, as a user reads it in the log.
	std::string CapabilityLine(const GSDeviceOGL::CapabilityRow& row)
	{
		std::string line = "GL: " + row.label;
		line.resize(4 + 26, ' ');
		line += " " + row.status;
		line.resize(4 + 26 + 1 + 15, ' ');
		return line + " => Using: " + row.method;
	}

	const GSDeviceOGL::CapabilityRow* Row(const GSDeviceOGL& device, std::string_view label)
	{
		for (const GSDeviceOGL::CapabilityRow& row : device.CapabilityTable())
		{
			if (row.label == label)
				return &row;
		}
		ADD_FAILURE() << "no capability row " << label;
		return nullptr;
	}

	TEST_F(GSDeviceOGLTest, CreationBuildsEveryProgram)
	{
		size_t convert = 0;
		for (uint32_t i = 0; i < GSConvertVariantCount; i++)
			convert += m_device->ConvertProgram(i).IsValid();
		EXPECT_EQ(convert, 75u);
		for (uint32_t i = 0; i < GSPresentShaderCount; i++)
			EXPECT_TRUE(m_device->PresentProgram(i).IsValid()) << "present " << i;
		for (uint32_t i = 0; i < 2; i++)
			EXPECT_TRUE(m_device->MergeProgram(i).IsValid()) << "merge " << i;
		for (uint32_t i = 0; i < 5; i++)
			EXPECT_TRUE(m_device->InterlaceProgram(i).IsValid()) << "interlace " << i;
		for (uint32_t i = 0; i < 4; i++)
			EXPECT_TRUE(m_device->PrimIDInitProgram(i).IsValid()) << "primitive id set-up " << i;
		EXPECT_TRUE(m_device->ShadeBoostProgram().IsValid());
		EXPECT_TRUE(m_device->FxaaProgram().IsValid());
		EXPECT_TRUE(m_device->Features().cas_sharpening);
		EXPECT_TRUE(m_device->CasProgram(false).IsValid());
		EXPECT_TRUE(m_device->CasProgram(true).IsValid());
		EXPECT_TRUE(m_device->ImGuiProgram().IsValid());
		EXPECT_EQ(m_device->Name(), reinterpret_cast<const char*>(glGetString(GL_RENDERER)));
		EXPECT_EQ(m_device->ApiKind(), GSRenderAPI::OpenGL);
		EXPECT_FALSE(m_device->OwnsSurface());

		// llvmpipe's defaults: framebuffer fetch, so barriers come from it and depth has no stencil.
		const GSDeviceFeatures& f = m_device->Features();
		EXPECT_TRUE(f.framebuffer_fetch);
		EXPECT_TRUE(f.texture_barrier);
		EXPECT_FALSE(f.barrier_by_copy);
		EXPECT_TRUE(f.primitive_id);
		EXPECT_TRUE(f.provoking_vertex_last);
		EXPECT_TRUE(f.stencil_buffer);
		EXPECT_TRUE(f.vs_expand);
		EXPECT_FALSE(f.hardware_line_width);
		EXPECT_FALSE(f.depth_feedback); // DepthFeedbackMode 1 with barriers
		EXPECT_FALSE(f.aa1_emulation); // HWAA1 off
		EXPECT_GE(f.max_texture_size, 1024u);
		EXPECT_EQ(GSTextureOGL::FormatInfo(GSTextureFormat::D32FS8, m_device->TextureSupport().framebufferFetch).internalFormat,
			static_cast<GLenum>(GL_DEPTH_COMPONENT32F));
	}

	TEST_F(GSDeviceOGLTest, TheCapabilityTableIsLogged)
	{
		m_watch.reset();
		DestroyDevice();
		LogCapture log;
		ASSERT_TRUE(CreateDevice());
		m_watch = std::make_unique<kvex::test::GLErrorWatch>();

		ASSERT_EQ(m_device->CapabilityTable().size(), 13u);
		for (const GSDeviceOGL::CapabilityRow& row : m_device->CapabilityTable())
			EXPECT_TRUE(log.contains(CapabilityLine(row))) << CapabilityLine(row) << "\n" << log.text();
		// Written out once, as the log shows it.
		EXPECT_TRUE(log.contains("GL: Texture Barriers:          Auto            => Using: Framebuffer Fetch")) << log.text();
		EXPECT_TRUE(log.contains(fmt::format("GL_RENDERER: {}", m_device->Name())));
		for (const char* prefix : {"GL_VENDOR: ", "GL_VERSION: ", "GL_SHADING_LANGUAGE_VERSION: "})
			EXPECT_TRUE(log.contains(prefix)) << prefix;
	}

	// Environment overrides and options, each row in a process of its own.
	struct ProbeRow
	{
		const char* name;
		std::vector<std::pair<std::string, std::string>> environment;
		std::function<void(OlvixConfig::GraphicsOptions&)> options;
		std::function<void(GSDeviceOGL&, const LogCapture&)> check;
	};

	void ExpectRow(const GSDeviceOGL& device, std::string_view label, std::string_view status, std::string_view method)
	{
		if (const GSDeviceOGL::CapabilityRow* row = Row(device, label))
		{
			EXPECT_EQ(row->status, status) << label;
			EXPECT_EQ(row->method, method) << label;
		}
	}

	const std::string kNoBarriers = "-GL_ARB_texture_barrier -GL_NV_texture_barrier";

	std::vector<ProbeRow> ProbeRows()
	{
		using Device = GSDeviceOGL;
		using Fallback = GSDeviceOGL::BarrierFallback;
		return {
			{"NoBarrierNoFetch", {{"MESA_EXTENSION_OVERRIDE", kNoBarriers + " -GL_EXT_shader_framebuffer_fetch"}}, {},
				[](Device& d, const LogCapture&) {
					EXPECT_FALSE(d.Features().texture_barrier);
					EXPECT_TRUE(d.Features().barrier_by_copy);
					EXPECT_FALSE(d.Features().framebuffer_fetch);
					// Without barriers depth is read through copies, and mode 1 allows it.
					EXPECT_TRUE(d.Features().depth_feedback);
					EXPECT_EQ(d.TextureBarrierFallback(), Fallback::Nothing);
					ExpectRow(d, "Texture Barriers:", "Auto", "Framebuffer Copy");
					// The stand-in does nothing and raises no error.
					glTextureBarrier();
				}},
			{"FetchDisabledByOption", {},
				[](OlvixConfig::GraphicsOptions& o) { o.DisableFramebufferFetch = true; },
				[](Device& d, const LogCapture& log) {
					EXPECT_FALSE(d.Features().framebuffer_fetch);
					EXPECT_TRUE(log.contains("Framebuffer fetch was found but is disabled. This will reduce performance."));
					ExpectRow(d, "Texture Barriers:", "Auto", "GL_ARB_texture_barrier");
					// Depth targets carry a stencil again.
					std::unique_ptr<GSTexture> depth(d.MakeSurface(KindDepthStencil, 8, 8, 1, GSTextureFormat::D32FS8));
					ASSERT_TRUE(depth);
					EXPECT_EQ(static_cast<GSTextureOGL&>(*depth).GLFormat().internalFormat,
						static_cast<GLenum>(GL_DEPTH32F_STENCIL8));
				}},
			{"BarriersForcedOff", {}, [](OlvixConfig::GraphicsOptions& o) { o.OverrideTextureBarriers = 0; },
				[](Device& d, const LogCapture& log) {
					// Framebuffer fetch still gives barriers.
					EXPECT_TRUE(d.Features().texture_barrier);
					EXPECT_FALSE(d.Features().barrier_by_copy);
					EXPECT_TRUE(log.contains("Texture Barriers are disabled, blending will not be accurate."));
					ExpectRow(d, "Texture Barriers:", "Forced Disabled", "Disabled");
				}},
			{"BarriersForcedOnWithTheMemoryBarrier", {{"MESA_EXTENSION_OVERRIDE", kNoBarriers}},
				[](OlvixConfig::GraphicsOptions& o) { o.OverrideTextureBarriers = 1; },
				[](Device& d, const LogCapture&) {
					EXPECT_TRUE(d.Features().texture_barrier);
					EXPECT_FALSE(d.Features().barrier_by_copy);
					EXPECT_EQ(d.TextureBarrierFallback(), Fallback::MemoryBarrier);
					ExpectRow(d, "Texture Barriers:", "Forced Enabled", "Memory Barrier (GL_ARB_shader_image_load_store)");
					GLCallCounter calls;
					glTextureBarrier();
					EXPECT_EQ(calls.Count("glMemoryBarrier"), 1u) << calls.Describe();
				}},
			{"BarriersForcedOn", {}, [](OlvixConfig::GraphicsOptions& o) { o.OverrideTextureBarriers = 1; },
				[](Device& d, const LogCapture&) {
					EXPECT_TRUE(d.Features().texture_barrier);
					EXPECT_EQ(d.TextureBarrierFallback(), Fallback::None);
					ExpectRow(d, "Texture Barriers:", "Forced Enabled", "GL_ARB_texture_barrier");
				}},
			{"GL33", {{"MESA_GL_VERSION_OVERRIDE", "3.3"}}, {},
				[](Device& d, const LogCapture&) {
					EXPECT_EQ(d.BuildShaderHeader("main", GSShaderStage::Fragment, {}).rfind(
								  "#version 330 core\n#extension GL_ARB_shading_language_420pack : require\n", 0),
						0u);
					ExpectRow(d, "Clip Control:", GLLoader::Has(GLFeature::ARB_clip_control) ? "Supported" : "Fallback",
						GLLoader::Has(GLFeature::ARB_clip_control) ? "GL_ARB_clip_control" : "Shader Fallback");
					// Mesa reports no other vendor: RGBA16 UNORM blends below 4.0 too.
					EXPECT_TRUE(d.Rgba16UnormBlend());
				}},
			{"GL42", {{"MESA_GL_VERSION_OVERRIDE", "4.2"}}, {},
				[](Device& d, const LogCapture&) {
					EXPECT_EQ(d.BuildShaderHeader("main", GSShaderStage::Fragment, {}).rfind("#version 420 core\n", 0), 0u);
					ExpectRow(d, "Conservative Depth:", "Supported", "OpenGL 4.2 Core");
					ExpectRow(d, "CAS Sharpening:", "Supported", "OpenGL 4.2 Core");
					ExpectRow(d, "BC6/7 Texture Compression:", "Supported", "OpenGL 4.2 Core");
				}},
			{"GL43WithoutDirectStateAccess",
				{{"MESA_GL_VERSION_OVERRIDE", "4.3"}, {"MESA_EXTENSION_OVERRIDE", "-GL_ARB_direct_state_access"}}, {},
				[](Device& d, const LogCapture&) {
					EXPECT_EQ(d.BuildShaderHeader("main", GSShaderStage::Fragment, {}).rfind("#version 430 core\n", 0), 0u);
					ExpectRow(d, "Direct State Access:", "Fallback", "Emulation");
					ExpectRow(d, "Copy Image:", "Supported", "OpenGL 4.3 Core");
					// The bind-to-edit forms are in use.
					std::unique_ptr<GSTexture> texture(d.MakeSurface(0, 4, 4, 1, GSTextureFormat::RGBA8));
					EXPECT_EQ(GLStateCache::Current().textureUnits[7], static_cast<GSTextureOGL&>(*texture).GetID());
				}},
			{"VendorATI", {{"MESA_GL_VERSION_OVERRIDE", "3.3"}, {"force_gl_vendor", "ATI Technologies Inc."}}, {},
				[](Device& d, const LogCapture& log) {
					EXPECT_TRUE(log.contains("GL: AMD GPU detected."));
					EXPECT_FALSE(d.VendorNvidia());
					EXPECT_FALSE(d.Rgba16UnormBlend());
				}},
			{"VendorMerelyContainingATI", {{"MESA_GL_VERSION_OVERRIDE", "3.3"}, {"force_gl_vendor", "Xyz ATIQ Labs"}}, {},
				[](Device& d, const LogCapture& log) {
					EXPECT_TRUE(log.contains("GL: AMD GPU detected."));
					EXPECT_FALSE(d.Rgba16UnormBlend());
				}},
			{"VendorNVIDIA", {{"MESA_GL_VERSION_OVERRIDE", "3.3"}, {"force_gl_vendor", "NVIDIA Corporation"}}, {},
				[](Device& d, const LogCapture& log) {
					EXPECT_TRUE(log.contains("GL: NVIDIA GPU detected."));
					EXPECT_TRUE(d.VendorNvidia());
					EXPECT_FALSE(d.Rgba16UnormBlend());
				}},
		};
	}

	class GSDeviceOGLProbeTest : public GSDeviceOGLFixture, public testing::WithParamInterface<ProbeRow>
	{
	protected:
		GSDeviceOGLProbeTest() { m_deferCreation = true; }
		void AdjustOptions(OlvixConfig::GraphicsOptions& options) override
		{
			if (GetParam().options)
				GetParam().options(options);
		}
	};

	TEST_P(GSDeviceOGLProbeTest, ProbeFollowsTheDriverAndOptions)
	{
		KVEX_TEST_IN_FRESH_PROCESS(GetParam().environment);
		LogCapture log;
		ASSERT_TRUE(CreateDevice()) << log.text();
		m_watch = std::make_unique<kvex::test::GLErrorWatch>();
		GetParam().check(*m_device, log);
	}

	INSTANTIATE_TEST_SUITE_P(Rows, GSDeviceOGLProbeTest, testing::ValuesIn(ProbeRows()),
		[](const testing::TestParamInfo<ProbeRow>& info) { return std::string(info.param.name); });

	// The selector rules, written out: filters, level-of-detail range, wrapping.
	TEST_F(GSDeviceOGLTest, SamplersFollowTheirSelectors)
	{
		const auto check = [](GLuint sampler, uint32_t selector) {
			SCOPED_TRACE(selector);
			GLint value = 0;
			const GLint magnify = (selector & 4) ? GL_LINEAR : GL_NEAREST;
			glGetSamplerParameteriv(sampler, GL_TEXTURE_MAG_FILTER, &value);
			EXPECT_EQ(value, magnify);
			GLint minify = magnify;
			switch ((selector >> 3) & 7)
			{
				case 2: minify = GL_NEAREST_MIPMAP_NEAREST; break;
				case 3: minify = GL_NEAREST_MIPMAP_LINEAR; break;
				case 4: case 6: case 7: minify = GL_LINEAR_MIPMAP_NEAREST; break;
				case 5: minify = GL_LINEAR_MIPMAP_LINEAR; break;
				default: break;
			}
			glGetSamplerParameteriv(sampler, GL_TEXTURE_MIN_FILTER, &value);
			EXPECT_EQ(value, minify);
			GLfloat lod = 0;
			glGetSamplerParameterfv(sampler, GL_TEXTURE_MIN_LOD, &lod);
			EXPECT_EQ(lod, -1000.0f);
			glGetSamplerParameterfv(sampler, GL_TEXTURE_MAX_LOD, &lod);
			EXPECT_EQ(lod, (selector & 64) ? 0.25f : 1000.0f);
			glGetSamplerParameteriv(sampler, GL_TEXTURE_WRAP_S, &value);
			EXPECT_EQ(value, (selector & 1) ? GL_REPEAT : GL_CLAMP_TO_EDGE);
			glGetSamplerParameteriv(sampler, GL_TEXTURE_WRAP_T, &value);
			EXPECT_EQ(value, (selector & 2) ? GL_REPEAT : GL_CLAMP_TO_EDGE);
			glGetSamplerParameteriv(sampler, GL_TEXTURE_WRAP_R, &value);
			EXPECT_EQ(value, GL_CLAMP_TO_EDGE);
		};
		for (uint32_t selector = 0; selector < 256; selector++)
			check(m_device->Sampler(static_cast<uint8_t>(selector)), selector);

		m_device->ResetSamplers();
		for (uint32_t selector = 0; selector < 256; selector++)
		{
			ASSERT_TRUE(glIsSampler(m_device->Sampler(static_cast<uint8_t>(selector))));
			check(m_device->Sampler(static_cast<uint8_t>(selector)), selector);
		}
	}

	// "MaxAnisotropy" reaches the bilinear samplers of hardware draws once the samplers are made
	// again, within the context's limit; the utility samplers and unfiltered ones keep 1.
	TEST_F(GSDeviceOGLTest, AnisotropyReachesTheBilinearSamplers)
	{
		GLfloat limit = 1.0f;
		glGetFloatv(GL_MAX_TEXTURE_MAX_ANISOTROPY, &limit);
		if (limit < 2.0f)
			GTEST_SKIP() << "the context filters without anisotropy (Mesa's llvmpipe, package libgl1-mesa-dri, does)";
		const auto anisotropyOf = [this](uint32_t selector) {
			GLfloat value = 0.0f;
			glGetSamplerParameterfv(m_device->Sampler(static_cast<uint8_t>(selector)), GL_TEXTURE_MAX_ANISOTROPY, &value);
			return value;
		};
		EXPECT_EQ(anisotropyOf(0x2C), 1.0f) << "off by default";

		OlvixConfig::GraphicsOptions options = m_device->Options();
		options.MaxAnisotropy = 16;
		m_device->SetOptions(options);
		m_device->ResetSamplers();
		const float expected = std::min(16.0f, std::floor(limit));
		for (uint32_t selector = 0; selector < 256; selector++)
		{
			SCOPED_TRACE(selector);
			const bool filtered = (selector & 4) != 0 && selector != 4;
			EXPECT_EQ(anisotropyOf(selector), filtered ? expected : 1.0f);
		}
	}

	TEST_F(GSDeviceOGLTest, TeardownReleasesEveryObjectAndCreationWorksAgain)
	{
		// A context of the same share group outlives the device's, so that names can be asked after.
		Error error;
		std::unique_ptr<GLContext> witness = m_device->Context()->CreateSharedContext(GSWindowInfo{}, &error);
		ASSERT_TRUE(witness) << error.GetDescription();
		// Convert programs left to their first use are made now, so that all are released.
		for (uint32_t i = 0; i < GSConvertVariantCount; i++)
			ASSERT_TRUE(m_device->ConvertProgram(i).IsValid());
		const GSDeviceOGL::ObjectNames names = m_device->LiveObjectNames();
		EXPECT_EQ(names.samplers.size(), 257u);
		EXPECT_GE(names.programs.size(), 75u + 8 + 2 + 5 + 4 + 1 + 1 + 2 + 1);
		EXPECT_EQ(names.framebuffers.size(), 3u);
		// Textures made by the device go too.
		GSTexture* pooled = m_device->FetchRenderTarget(16, 16, GSTextureFormat::RGBA8, true, false);
		ASSERT_TRUE(pooled);
		const GLuint textureName = static_cast<GSTextureOGL*>(pooled)->GetID();
		m_device->ReturnTextureToPool(pooled);

		m_watch->Finish();
		m_watch.reset();
		m_device->Teardown();
		EXPECT_EQ(m_device->Context(), nullptr);
		ASSERT_TRUE(witness->MakeCurrent());
		for (GLuint name : names.buffers)
			EXPECT_FALSE(glIsBuffer(name)) << "buffer " << name;
		for (GLuint name : names.samplers)
			EXPECT_FALSE(glIsSampler(name)) << "sampler " << name;
		for (GLuint name : names.programs)
			EXPECT_FALSE(glIsProgram(name)) << "program " << name;
		EXPECT_FALSE(glIsTexture(textureName));
		witness->DoneCurrent();
		witness.reset();

		ASSERT_TRUE(m_device->Initialise(GSVSyncMode::Disabled, false));
		m_watch = std::make_unique<kvex::test::GLErrorWatch>();
		EXPECT_TRUE(m_device->ConvertProgram(58).IsValid());
	}

	// Devices made by the test body, after it set the scene.
	class GSDeviceOGLDeferredTest : public GSDeviceOGLFixture
	{
	protected:
		GSDeviceOGLDeferredTest() { m_deferCreation = true; }
	};

	// A renderer string of the test's choice, the driver's other strings as they are.
	const char* s_fakeRenderer = nullptr;
	PFNGLGETSTRINGPROC s_realGetString = nullptr;
	const GLubyte* KHRONOS_APIENTRY FakeRendererString(GLenum name)
	{
		if (name == GL_RENDERER)
			return reinterpret_cast<const GLubyte*>(s_fakeRenderer);
		return s_realGetString(name);
	}

	class GSDeviceOGLStreamTest : public GSDeviceOGLDeferredTest
	{
	protected:
		void AdjustOptions(OlvixConfig::GraphicsOptions& options) override { options.HWAA1 = m_aa1; }

		// Creates the device with GL_RENDERER reading renderer (the driver's own when null).
		bool CreateWithRenderer(const char* renderer)
		{
			s_fakeRenderer = renderer;
			if (renderer)
			{
				GLContext::SetProcAddressFilterForTest([](const char* name, void* address) -> void* {
					if (std::string_view(name) != "glGetString")
						return address;
					s_realGetString = reinterpret_cast<PFNGLGETSTRINGPROC>(address);
					return reinterpret_cast<void*>(&FakeRendererString);
				});
			}
			const bool created = CreateDevice();
			GLContext::SetProcAddressFilterForTest(nullptr);
			return created;
		}

		bool m_aa1 = false;
	};

	TEST(GSDeviceOGLCpuDriverTest, RendererStringsOfCpuDrivers)
	{
		const std::pair<const char*, bool> rows[] = {
			{"llvmpipe (LLVM 15.0.6, 256 bits)", true},
			{"softpipe", true},
			{"Mesa Intel(R) UHD Graphics 620 (KBL GT2)", false},
			{"NVIDIA GeForce RTX 3060/PCIe/SSE2", false},
			{"AMD Radeon RX 6600 (radeonsi, navi23, LLVM 15.0.6, DRM 3.49, 6.1.0)", false},
			{"", false},
		};
		for (const auto& [renderer, cpu] : rows)
			EXPECT_EQ(GSDeviceOGL::IsCpuRenderer(renderer), cpu) << renderer;
	}

	// A CPU driver zero-fills every buffer byte at creation: there the streams are small, a GPU
	// driver gets the full sizes. The vertex and index streams have fewer blocks there, so their
	// chunks, which bound the largest draw, are the same on both. The AA1 stream exists only with
	// AA1 expansion; storage bindings 2 and 3 are the whole of their streams.
	TEST_F(GSDeviceOGLStreamTest, StreamSizesFollowTheDriverAndAA1)
	{
		using Device = GSDeviceOGL;
		constexpr auto cpu = [](uint32_t size) { return size / GLStreamBuffer::BlockCount * Device::CpuDriverStreamBlocks; };
		struct Row
		{
			const char* renderer;
			bool aa1;
			bool cpu;
			GSDeviceOGL::StreamSizes sizes;
		};
		const Row rows[] = {
			{nullptr, false, true,
				{cpu(Device::VertexStreamSize), cpu(Device::IndexStreamSize), 0, Device::CpuDriverUniformStreamSize,
					Device::CpuDriverUniformStreamSize, Device::MiscUniformStreamSize, Device::CpuDriverTextureUploadStreamSize}},
			{nullptr, true, true,
				{cpu(Device::VertexStreamSize), cpu(Device::IndexStreamSize), cpu(Device::AA1IndexStreamSize),
					Device::CpuDriverUniformStreamSize, Device::CpuDriverUniformStreamSize, Device::MiscUniformStreamSize,
					Device::CpuDriverTextureUploadStreamSize}},
			{"Some Vendor GPU 9000", false, false,
				{Device::VertexStreamSize, Device::IndexStreamSize, 0, Device::VertexUniformStreamSize,
					Device::PixelUniformStreamSize, Device::MiscUniformStreamSize, Device::TextureUploadStreamSize}},
		};
		for (const Row& row : rows)
		{
			SCOPED_TRACE(row.renderer ? row.renderer : "the driver's own");
			SCOPED_TRACE(row.aa1);
			m_aa1 = row.aa1;
			ASSERT_TRUE(CreateWithRenderer(row.renderer));
			EXPECT_EQ(m_device->CpuDriver(), row.cpu);
			EXPECT_EQ(m_device->Name(), row.renderer ? std::string(row.renderer) : reinterpret_cast<const char*>(glGetString(GL_RENDERER)));
			ASSERT_EQ(m_device->Features().aa1_emulation, row.aa1) << "llvmpipe offers what AA1 expansion needs";
			const GSDeviceOGL::StreamSizes sizes = m_device->StreamBufferSizes();
			EXPECT_EQ(sizes.vertex, row.sizes.vertex);
			EXPECT_EQ(sizes.index, row.sizes.index);
			EXPECT_EQ(sizes.aa1Index, row.sizes.aa1Index);
			EXPECT_EQ(sizes.vsUniform, row.sizes.vsUniform);
			EXPECT_EQ(sizes.psUniform, row.sizes.psUniform);
			EXPECT_EQ(sizes.miscUniform, row.sizes.miscUniform);
			EXPECT_EQ(sizes.textureUpload, row.sizes.textureUpload);
			// The device's table leaves this query out.
			const auto getIndexed = reinterpret_cast<PFNGLGETINTEGER64I_VPROC>(
				m_device->Context()->GetProcAddress("glGetInteger64i_v"));
			ASSERT_TRUE(getIndexed);
			GLint64 boundSize = 0;
			getIndexed(GL_SHADER_STORAGE_BUFFER_SIZE, GSDeviceOGL::ExpandVertexStorageBinding, &boundSize);
			EXPECT_EQ(boundSize, static_cast<GLint64>(row.sizes.vertex));
			getIndexed(GL_SHADER_STORAGE_BUFFER_SIZE, GSDeviceOGL::AA1IndexStorageBinding, &boundSize);
			EXPECT_EQ(boundSize, static_cast<GLint64>(row.sizes.aa1Index));
			// The largest draw is the same on every driver.
			GSHardwareDrawConfig config{};
			EXPECT_EQ(m_device->MaxIndicesPerDraw(config), Device::IndexStreamSize / GLStreamBuffer::BlockCount / sizeof(uint16_t));
			if (row.aa1)
			{
				config.vs.expand = GSVertexExpand::TriangleAA1;
				EXPECT_EQ(m_device->MaxIndicesPerDraw(config),
					Device::AA1IndexStreamSize / GLStreamBuffer::BlockCount / sizeof(uint16_t));
			}
			DestroyDevice();
		}
	}

	// A CPU driver loads a program binary about as slowly as it links: there a creation whose cache
	// holds the convert programs leaves each to its first use, which loads it without compiling; a
	// creation with an empty cache builds them all, which fills it. A GPU driver makes them all at
	// creation either way.
	TEST_F(GSDeviceOGLStreamTest, ConvertProgramsTheCacheHoldsWaitForTheirFirstUseOnACpuDriver)
	{
		const auto made = [this]() {
			uint32_t count = 0;
			for (uint32_t i = 0; i < GSConvertVariantCount; i++)
				count += m_device->ConvertProgramMade(i) ? 1 : 0;
			return count;
		};
		ASSERT_TRUE(CreateWithRenderer(nullptr));
		EXPECT_TRUE(m_device->ConvertProgramsOnFirstUse());
		EXPECT_EQ(made(), GSConvertVariantCount) << "an empty cache: built at creation";
		DestroyDevice();

		for (const char* renderer : {static_cast<const char*>(nullptr), "Some Vendor GPU 9000"})
		{
			SCOPED_TRACE(renderer ? renderer : "the driver's own");
			const bool cpu = renderer == nullptr;
			ASSERT_TRUE(CreateWithRenderer(renderer));
			EXPECT_EQ(m_device->ConvertProgramsOnFirstUse(), cpu);
			EXPECT_EQ(made(), cpu ? 0u : static_cast<uint32_t>(GSConvertVariantCount));
			GLCallCounter calls;
			EXPECT_TRUE(m_device->ConvertProgram(58).IsValid());
			EXPECT_TRUE(m_device->ConvertProgramMade(58));
			EXPECT_EQ(made(), cpu ? 1u : static_cast<uint32_t>(GSConvertVariantCount)) << "made once";
			for (uint32_t i = 0; i < GSConvertVariantCount; i++)
				EXPECT_TRUE(m_device->ConvertProgram(i).IsValid()) << i;
			EXPECT_EQ(calls.Count("glCompileShader"), 0u) << calls.Describe();
			DestroyDevice();
		}
	}

	// On the CPU driver's smaller upload stream, a texture larger than one of its chunks goes
	// straight from client memory and one that fits goes through the stream; both hold the texels
	// given, and only the one that fits maps.
	TEST_F(GSDeviceOGLTest, UploadsLargerThanTheCpuDriverStreamStillLand)
	{
		ASSERT_TRUE(m_device->CpuDriver());
		const uint32_t chunk = m_device->TextureSupport().uploadStream->GetChunkSize();
		uint32_t fitting = 0;
		const std::initializer_list<int32_t> sides = {64, 128, 256, 1024};
		for (const int32_t side : sides)
		{
			SCOPED_TRACE(side);
			const uint32_t pitch = static_cast<uint32_t>(side) * 4;
			const bool fits = static_cast<uint64_t>(pitch) * side <= chunk;
			fitting += fits ? 1 : 0;
			std::vector<uint8_t> texels(static_cast<size_t>(pitch) * side);
			for (size_t i = 0; i < texels.size(); i++)
				texels[i] = static_cast<uint8_t>(i * 7 + (i >> 10) * 13);
			GSTexture* texture = m_device->AllocateTexture(side, side, 1, GSTextureFormat::RGBA8, false);
			ASSERT_TRUE(texture);
			GLCallCounter calls;
			EXPECT_TRUE(texture->Upload({0, 0, side, side}, texels.data(), pitch, 0));
			EXPECT_EQ(calls.Count("glBindBuffer") > 0, fits) << calls.Describe();
			EXPECT_EQ(kvex::test::ReadPackedTexels(static_cast<GSTextureOGL&>(*texture)), texels);
			GSTextureMapping mapping;
			const bool mapped = texture->Map(mapping, nullptr, 0);
			EXPECT_EQ(mapped, fits);
			if (mapped)
				texture->Unmap();
			m_device->ReturnTextureToPool(texture);
		}
		EXPECT_GT(fitting, 0u);
		EXPECT_LT(fitting, sides.size());
	}

	TEST_F(GSDeviceOGLDeferredTest, MissingFilesAreReportedAndCreationStops)
	{
		struct Row
		{
			const char* file;
			const char* message; // the text logged
			bool created;
		};
		const Row rows[] = {
			{"shaders/opengl/convert.glsl", "ReportErrorAsync: GS: Failed to read shaders/opengl/convert.glsl.", false},
			{"shaders/opengl/present.glsl", "ReportErrorAsync: GS: Failed to read shaders/opengl/present.glsl.", false},
			{"shaders/opengl/merge.glsl", "ReportErrorAsync: GS: Failed to read shaders/opengl/merge.glsl.", false},
			{"shaders/opengl/interlace.glsl", "ReportErrorAsync: GS: Failed to read shaders/opengl/interlace.glsl.", false},
			{"shaders/opengl/shadeboost.glsl", "ReportErrorAsync: GS: Failed to read shaders/opengl/shadeboost.glsl.", false},
			{"shaders/common/fxaa.fx", "GL: Failed to read fxaa.fs", false},
			{"shaders/opengl/tfx_vgs.glsl", "ReportErrorAsync: GS: Failed to read shaders/opengl/tfx_{vgs,fs}.glsl.", false},
			{"shaders/opengl/tfx_fs.glsl", "ReportErrorAsync: GS: Failed to read shaders/opengl/tfx_{vgs,fs}.glsl.", false},
			{"shaders/opengl/imgui.glsl", "GL: Failed to read imgui.glsl", false},
			// Sharpening is optional: the device comes up without it.
			{"shaders/opengl/cas.glsl", "GL: Failed to read cas.glsl", true},
		};
		const std::string staged = kvex::test::StagedResources::Folder();
		for (const Row& row : rows)
		{
			SCOPED_TRACE(row.file);
			TempDir resources;
			std::filesystem::copy(staged + "/shaders", resources.path() + "/shaders", std::filesystem::copy_options::recursive);
			std::filesystem::remove(resources.file(row.file));
			DataFolders::Resources = resources.path();

			LogCapture log;
			EXPECT_EQ(CreateDevice(), row.created);
			EXPECT_TRUE(log.contains(row.message)) << log.text();
			if (row.created)
			{
				EXPECT_FALSE(m_device->Features().cas_sharpening);
			}
			// Teardown gives back whatever creation got to make.
			DestroyDevice();
			DataFolders::Resources = kvex::test::StagedResources::Folder();
		}
	}

	TEST_F(GSDeviceOGLDeferredTest, ContextWithout420PackIsRefused)
	{
		KVEX_TEST_IN_FRESH_PROCESS(
			{{"MESA_GL_VERSION_OVERRIDE", "3.3"}, {"MESA_EXTENSION_OVERRIDE", "-GL_ARB_shading_language_420pack"}});
		LogCapture log;
		EXPECT_FALSE(CreateDevice());
		EXPECT_TRUE(log.contains("ReportErrorAsync: GS: GL_ARB_shading_language_420pack is not supported, this is "
								 "required for the OpenGL renderer."))
			<< log.text();
		DestroyDevice();
	}

	TEST_F(GSDeviceOGLDeferredTest, MissingStreamBuffersAreReported)
	{
		// A driver that maps no buffer.
		static constexpr auto mapNothing = [](GLenum, GLintptr, GLsizeiptr, GLbitfield) -> void* { return nullptr; };
		static constexpr PFNGLMAPBUFFERRANGEPROC mapNothingFn = +mapNothing;
		GLContext::SetProcAddressFilterForTest([](const char* name, void* address) -> void* {
			return std::string_view(name) == "glMapBufferRange" ? reinterpret_cast<void*>(mapNothingFn) : address;
		});
		LogCapture log;
		const bool created = CreateDevice();
		GLContext::SetProcAddressFilterForTest(nullptr);
		EXPECT_FALSE(created);
		EXPECT_TRUE(log.contains("ReportErrorAsync: GS: Failed to create vertex/index/uniform streaming buffers")) << log.text();
		DestroyDevice();
		// Nothing was left behind that stops the next device.
		ASSERT_TRUE(CreateDevice());
		DestroyDevice();
	}

	class GSDeviceOGLNoCacheTest : public GSDeviceOGLFixture
	{
	protected:
		GSDeviceOGLNoCacheTest() { m_deferCreation = true; }
		void AdjustOptions(OlvixConfig::GraphicsOptions& options) override { options.DisableShaderCache = m_disableCache; }
		bool m_disableCache = false;
	};

	TEST_F(GSDeviceOGLNoCacheTest, TheProgramCacheFollowsItsOption)
	{
		m_disableCache = true;
		{
			LogCapture log;
			ASSERT_TRUE(CreateDevice());
			EXPECT_TRUE(log.contains("GL: Not using shader cache."));
		}
		EXPECT_FALSE(m_device->ProgramCache().IsOpen());
		DestroyDevice();
		EXPECT_TRUE(std::filesystem::is_empty(m_cache.path()));

		m_disableCache = false;
		ASSERT_TRUE(CreateDevice());
		EXPECT_TRUE(m_device->ProgramCache().IsOpen());
		// One entry per distinct source pair (the write-mask members of COPY share one).
		EXPECT_GT(m_device->ProgramCache().EntryCount(), 50u);
		DestroyDevice();

		// The next run builds every program from the stored binaries: nothing is compiled.
		GSShaderCompileStats::Reset();
		ASSERT_TRUE(CreateDevice());
		EXPECT_EQ(GSShaderCompileStats::BatchCount(), 0u);
		DestroyDevice();
	}

	// Devices whose options change every program's source.
	class GSDeviceOGLReopenTest : public GSDeviceOGLFixture
	{
	protected:
		GSDeviceOGLReopenTest() { m_deferCreation = true; }
		void AdjustOptions(OlvixConfig::GraphicsOptions& options) override { options.DisableFramebufferFetch = m_disableFetch; }
		bool m_disableFetch = false;
	};

	TEST_F(GSDeviceOGLReopenTest, AnOptionThatChangesTheSourcesCompilesThemOnceAndLaterOpensReadThem)
	{
		ASSERT_TRUE(CreateDevice());
		ASSERT_TRUE(m_device->Features().framebuffer_fetch);
		const size_t stored = m_device->ProgramCache().EntryCount();
		DestroyDevice();

		// Without framebuffer fetch the header of every program differs: what the cache holds does
		// not fit, so the programs are compiled again and stored beside the others. (The compile
		// statistics count a batch, which a pause of the open can end, so the new entries count.)
		m_disableFetch = true;
		GSShaderCompileStats::Reset();
		ASSERT_TRUE(CreateDevice());
		EXPECT_FALSE(m_device->Features().framebuffer_fetch);
		EXPECT_GT(GSShaderCompileStats::BatchCount(), 0u);
		EXPECT_EQ(m_device->ProgramCache().EntryCount(), 2 * stored);
		DestroyDevice();

		// Both sets stay: an open with either option compiles nothing.
		for (const bool disable : {true, false})
		{
			SCOPED_TRACE(disable);
			m_disableFetch = disable;
			GSShaderCompileStats::Reset();
			ASSERT_TRUE(CreateDevice());
			EXPECT_EQ(GSShaderCompileStats::BatchCount(), 0u);
			DestroyDevice();
		}
	}

	TEST_F(GSDeviceOGLTest, DebugMessagesAreLoggedWithTheDrawNumber)
	{
		// The error watch takes the debug output over; this test reads the device's own.
		m_watch.reset();
		DestroyDevice();
		ASSERT_TRUE(CreateDevice());
		const int64_t savedDraw = GSState::s_drawCounter.load();
		GSState::s_drawCounter = 4321;
		LogCapture log;
		glEnable(GL_DEBUG_OUTPUT_SYNCHRONOUS);
		// An enum no call takes.
		glEnable(0x1234);
		glDebugMessageInsert(GL_DEBUG_SOURCE_THIRD_PARTY, GL_DEBUG_TYPE_PORTABILITY, 7, GL_DEBUG_SEVERITY_LOW, -1,
			"third-party note");
		glDebugMessageInsert(GL_DEBUG_SOURCE_THIRD_PARTY, GL_DEBUG_TYPE_OTHER, 8, GL_DEBUG_SEVERITY_NOTIFICATION, -1,
			"a notification");
		glDebugMessageInsert(GL_DEBUG_SOURCE_APPLICATION, GL_DEBUG_TYPE_ERROR, 9, GL_DEBUG_SEVERITY_HIGH, -1,
			"the application's own");
		glGetError();
		GSState::s_drawCounter = savedDraw;

		EXPECT_TRUE(log.contains("T:Error\tID:4321\tS:")) << log.text();
		EXPECT_TRUE(log.contains("T:Portability\tID:4321\tS:Low\t=> third-party note")) << log.text();
		EXPECT_FALSE(log.contains("a notification"));
		EXPECT_FALSE(log.contains("the application's own"));
	}

	TEST_F(GSDeviceOGLTest, AdapterQueryReportsTheDevice)
	{
		const std::vector<GSAdapterDescription> adapters = GSDeviceOGL::QueryAdapterInfo();
		ASSERT_EQ(adapters.size(), 1u);
		EXPECT_EQ(adapters[0].name, m_device->Name());
		EXPECT_EQ(adapters[0].max_texture_size, m_device->MaxTextureSize());
		EXPECT_EQ(adapters[0].max_upscale_multiplier, GSMaxUpscaleForTextureSize(m_device->MaxTextureSize()));
		EXPECT_TRUE(adapters[0].fullscreen_modes.empty());

		// The GS front's list for the settings is the same entry.
		const std::vector<GSAdapterDescription> listed = GSListAdapters(GSRendererType::OpenGL);
		ASSERT_EQ(listed.size(), 1u);
		EXPECT_EQ(listed[0].name, adapters[0].name);
		EXPECT_EQ(listed[0].max_texture_size, adapters[0].max_texture_size);
		EXPECT_EQ(listed[0].max_upscale_multiplier, adapters[0].max_upscale_multiplier);
	}

	TEST(GSDeviceOGLAdapterTest, WithoutADeviceATemporaryContextIsMadeOnce)
	{
		KVEX_TEST_IN_FRESH_PROCESS({});
		KVEX_REQUIRE_OPENGL();
		static std::atomic<uint32_t> loads{0};
		GLContext::SetProcAddressFilterForTest([](const char* name, void* address) -> void* {
			if (std::string_view(name) == "glGetIntegerv")
				loads++;
			return address;
		});
		const std::vector<GSAdapterDescription> first = GSDeviceOGL::QueryAdapterInfo();
		const uint32_t afterFirst = loads.load();
		const std::vector<GSAdapterDescription> second = GSDeviceOGL::QueryAdapterInfo();
		// With the GS closed, the front's list is the stored entry too.
		const std::vector<GSAdapterDescription> listed = GSListAdapters(GSRendererType::OpenGL);
		GLContext::SetProcAddressFilterForTest(nullptr);
		ASSERT_EQ(listed.size(), 1u);
		EXPECT_EQ(listed[0].name, first[0].name);
		ASSERT_EQ(first.size(), 1u);
		ASSERT_EQ(second.size(), 1u);
		EXPECT_GE(afterFirst, 1u);
		EXPECT_EQ(loads.load(), afterFirst);
		EXPECT_EQ(first[0].name, second[0].name);
		EXPECT_GE(first[0].max_texture_size, 1024u);
		EXPECT_FALSE(first[0].name.empty());
	}

	// The settings may ask while the GS thread has made the device but not yet created it: the
	// answer comes from a context of the query's own, not from the device's empty limits.
	TEST_F(GSDeviceOGLDeferredTest, ADeviceNotYetCreatedDoesNotAnswerTheAdapterQuery)
	{
		KVEX_TEST_IN_FRESH_PROCESS({});
		m_device = std::make_unique<GSDeviceOGL>();
		GSActiveDevice = m_device.get();
		const std::vector<GSAdapterDescription> seen = GSDeviceOGL::QueryAdapterInfo();
		GSActiveDevice = nullptr;
		ASSERT_EQ(seen.size(), 1u);
		EXPECT_FALSE(seen[0].name.empty());
		EXPECT_GE(seen[0].max_texture_size, 1024u);
		EXPECT_EQ(seen[0].max_upscale_multiplier, GSMaxUpscaleForTextureSize(seen[0].max_texture_size));
	}

	TEST_F(GSDeviceOGLDeferredTest, AdapterQueryDuringCreationWaitsForIt)
	{
		KVEX_TEST_IN_FRESH_PROCESS({});
		m_device = std::make_unique<GSDeviceOGL>();
		OlvixConfig::GraphicsOptions options;
		options.UseDebugDevice = true;
		m_device->SetOptions(options);
		GSActiveDevice = m_device.get();
		std::atomic<bool> creating{false};
		std::vector<GSAdapterDescription> seen;
		std::thread settings([&] {
			while (!creating.load())
				std::this_thread::yield();
			seen = GSDeviceOGL::QueryAdapterInfo();
		});
		creating = true;
		const bool created = m_device->Initialise(GSVSyncMode::Disabled, false);
		settings.join();
		ASSERT_TRUE(created);
		ASSERT_EQ(seen.size(), 1u);
		// Either the finished device answered, or the query ran before creation began.
		EXPECT_FALSE(seen[0].name.empty());
		EXPECT_GE(seen[0].max_texture_size, 1024u);
	}
} // namespace
