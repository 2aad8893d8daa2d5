/*
 * Brings the OpenGL renderer up and down and answers which adapter is present. Creation makes a
 * context current, probes the driver into m_features and then builds buffers, vertex arrays,
 * samplers and programs, so later steps can rely on the flags the probe settled. The order
 * matters: fallback entry points are installed before the calls that need them, the streams exist
 * before the vertex arrays that refer to them, and the convert vertex shader text is made before
 * the other passes that link against it. GL state set through GLStateCache must stay in step with
 * GL itself, so direct binds are put back afterwards. One mutex keeps creation, teardown and the
 * adapter query from overlapping.
 */
#include "core/GS/Renderers/OpenGL/GSDeviceOGL.h"

#include "common/Assertions.h"
#include "common/Error.h"
#include "common/Logging.h"
#include "core/Config/DataFolders.h"
#include "core/Config/HostSettings.h"
#include "core/Config/TranslationCache.h"
#include "core/GS/State/GSState.h"
#include "core/GS/Renderers/OpenGL/GLFallbacks.h"
#include "core/GS/Renderers/OpenGL/GSDownloadTextureOGL.h"
#include "core/Host.h"
#include "core/ImGui/OnScreenMessages.h"

#include <fmt/format.h>

#include <cstring>
#include <mutex>
#include <optional>

namespace
{
	// Serialises the adapter query with device creation and teardown, and keeps the description
	// a temporary context found.
	std::mutex s_adapterMutex;
	// Filled by the first temporary context that succeeds and not cleared again, so later queries
	// without a created OpenGL device need no context. Guarded by s_adapterMutex.
	std::optional<GSAdapterDescription> s_adapterInfo;
	// Set at the first failed query, so repeated queries on a machine without a usable context do
	// not fill the log.
	bool s_adapterQueryWarned = false;

	// glGetString gives null on an error. The empty string in its place lets callers build a
	// string_view or format the result, neither of which may be handed a null pointer.
	const char* GLString(GLenum name)
	{
		const GLubyte* text = glGetString(name);
		return text ? reinterpret_cast<const char*>(text) : "";
	}

	bool Has(GLFeature feature)
	{
		return GLLoader::Has(feature);
	}

	bool AtLeast(int major, int minor)
	{
		return GLLoader::HasVersion(major, minor);
	}

	// Seconds on-screen notices about reduced accuracy stay up.
	constexpr float kNoticeSeconds = 15.0f;

	// One vertex attribute of the 32-byte draw vertex.
	struct VertexAttribute
	{
		GLint components;
		GLenum type;
		// Chooses glVertexAttribIPointer, with which the shader receives the integers unchanged;
		// otherwise the values arrive as floats.
		bool integer;
		// Scales an integer type to 0 to 1, so a byte of 255 reads as 1.0. It has an effect only
		// where integer is false.
		bool normalised;
		uint32_t offset;
	};

	// The position in the array is the attribute location, so the order must match the shader
	// inputs. Locations 1 and 4 both start at byte 16: the same place is read as two floats by
	// utility draws, covering bytes 16 to 23, or as two 16-bit integers, with the 32-bit Z
	// following at byte 20.
	constexpr VertexAttribute kVertexAttributes[] = {
		{2, GL_FLOAT, false, false, 0}, // ST
		{2, GL_FLOAT, false, false, 16}, // XY as floats (utility draws)
		{4, GL_UNSIGNED_BYTE, true, false, 8}, // RGBA
		{1, GL_FLOAT, false, false, 12}, // Q
		{2, GL_UNSIGNED_SHORT, true, false, 16}, // XY
		{1, GL_UNSIGNED_INT, true, false, 20}, // Z
		{2, GL_UNSIGNED_SHORT, true, false, 24}, // UV
		{4, GL_UNSIGNED_BYTE, false, true, 28}, // FOG
	};
} // namespace

GSDeviceOGL::GSDeviceOGL() = default;

// Teardown empties m_context, so a device already torn down does nothing here. A creation that
// failed after the context was made still holds it, and its objects are released through this
// path.
GSDeviceOGL::~GSDeviceOGL()
{
	// A device deleted without its teardown still gives its objects back while it can.
	if (m_context)
		Teardown();
}

// Ownership passes to the caller as a raw pointer, null when no texture could be made.
// m_textureSupport is filled in during Initialise, so this must not be used earlier.
GSTexture* GSDeviceOGL::MakeSurface(uint8_t kind, int32_t width, int32_t height, int32_t levels, GSTextureFormat format)
{
	return GSTextureOGL::Create(m_textureSupport, kind, width, height, levels, format).release();
}

std::unique_ptr<GSDownloadTexture> GSDeviceOGL::MakeDownloadTexture(uint32_t width, uint32_t height, GSTextureFormat format)
{
	return GSDownloadTextureOGL::Create(m_textureSupport, width, height, format);
}

// ----------------------------------------------------------------------------------------------
// Creation

bool GSDeviceOGL::Initialise(GSVSyncMode vsyncMode, bool presentThrottle)
{
	// Held for the whole of creation. The mutex is not recursive and Teardown takes it too, so a
	// failing step must not call Teardown from in here: it returns false, and the objects made so
	// far wait for a later Teardown or the destructor.
	const std::lock_guard lock(s_adapterMutex);
	if (!GSDevice::Initialise(vsyncMode, presentThrottle) || !ObtainRenderWindow())
		return false;

	Error error;
	// Destroys an earlier context before the next one is made. Without this line the assignment
	// below would run Create first, leaving two contexts alive on the same window for a while.
	m_context.reset();
	m_context = GLContext::Create(m_window, &error);
	if (!m_context)
	{
		if (Logging::HighestActiveLevel() >= LogLevel::Info)
			Logging::WriteFormatted(LogLevel::Info, ConsoleColour::StrongRed, "GL: Failed to create any context: {}",
				error.GetDescription());
		return false;
	}
	if (!m_context->MakeCurrent())
	{
		Logging::InfoErrorPrintf("GL: Failed to make context current");
		return false;
	}
	// The context may have settled on another size or surface than asked for.
	m_window = m_context->GetWindowInfo();

	// Must come before any buffer or program: stream sizes, vertex arrays and shader headers are
	// all derived from the flags it sets, and it installs replacements for GL entry points used
	// further down.
	if (!ProbeCapabilities())
		return false;
	m_name = GLString(GL_RENDERER);
	ApplySwapInterval();

	if (OwnsSurface())
	{
		// Presents one black frame, so the window does not show undefined contents while the
		// programs are still being built.
		glBindFramebuffer(GL_DRAW_FRAMEBUFFER, 0);
		// glClear respects the scissor box, so the test goes off to let the clear cover the whole
		// window.
		glDisable(GL_SCISSOR_TEST);
		glClearColor(0.0f, 0.0f, 0.0f, 1.0f);
		glClear(GL_COLOR_BUFFER_BIT);
		m_context->SwapBuffers();
		glBindFramebuffer(GL_DRAW_FRAMEBUFFER, GLStateCache::Current().drawFramebuffer);
		glEnable(GL_SCISSOR_TEST);
	}

	// The cache is optional: when it fails to open, creation goes on after a warning. Convert
	// programs are then all built up front, because deferring them asks for an open cache.
	if (m_options.DisableShaderCache)
	{
		Logging::InfoPrintf("GL: Not using shader cache.");
	}
	else if (!m_programCache.Open(DataFolders::Cache))
	{
		Logging::InfoWarningPrintf("GL: Shader cache failed to open.");
	}

	// A new context holds none of the state an earlier one had, so the cached state starts over
	// before the framebuffer and vertex array binds below go through it.
	GLStateCache::Reset();

	// Both entry points are null on a driver without debug output, so they are tested as well as
	// the option.
	if (m_options.UseDebugDevice && glDebugMessageCallback && glDebugMessageControl)
	{
		glDebugMessageCallback(DebugMessageCallback, nullptr);
		// Switches every message on first. The call that silences a single id has to follow, or
		// this one would enable it again.
		glDebugMessageControl(GL_DONT_CARE, GL_DONT_CARE, GL_DONT_CARE, 0, nullptr, GL_TRUE);
		// A buffer-placement notice some drivers send for every buffer.
		const GLuint quietId = 131076;
		// GL accepts a list of ids only together with a definite source and type and with the
		// severity left open.
		glDebugMessageControl(GL_DEBUG_SOURCE_API, GL_DEBUG_TYPE_OTHER, GL_DONT_CARE, 1, &quietId, GL_FALSE);
		glEnable(GL_DEBUG_OUTPUT);
	}

	glGenFramebuffers(1, &m_drawFbo);
	glGenFramebuffers(1, &m_readFbo);
	glGenFramebuffers(1, &m_writeFbo);
	GLStateCache::BindDrawFramebuffer(m_drawFbo);
	glBindFramebuffer(GL_READ_FRAMEBUFFER, m_readFbo);
	// The read buffer is stored in the framebuffer object, so choosing it once here lasts for all
	// later reads through m_readFbo.
	glReadBuffer(GL_COLOR_ATTACHMENT0);
	glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
	// The textures get their working framebuffers through m_textureSupport. ProbeCapabilities has
	// already set its capability fields, and the upload stream is added further down once it
	// exists.
	m_textureSupport.drawFramebuffer = m_drawFbo;
	m_textureSupport.readFramebuffer = m_readFbo;
	m_textureSupport.writeFramebuffer = m_writeFbo;

	// Bound before the streams are created, because the index stream binds
	// GL_ELEMENT_ARRAY_BUFFER, and that binding belongs to the current vertex array.
	glGenVertexArrays(1, &m_vao);
	GLStateCache::BindVertexArray(m_vao);

	if (!CreateStreamBuffers())
	{
		Host::ReportErrorAsync("GS", "Failed to create vertex/index/uniform streaming buffers");
		return false;
	}
	SetupVertexArrays();
	// Forced, as the stored pair may already read 0, 0 while no buffer is bound to the block yet;
	// the comparison would then skip the upload.
	UploadDrawOffsets(0, 0, true);

	// Anisotropic filtering: core in 4.6, else either extension; its limit asked once.
	if (AtLeast(4, 6) || Has(GLFeature::ARB_texture_filter_anisotropic) || Has(GLFeature::EXT_texture_filter_anisotropic))
		glGetFloatv(GL_MAX_TEXTURE_MAX_ANISOTROPY, &m_maxAnisotropy);
	// The selector is also the array index. This runs after the anisotropy limit was asked, since
	// SamplerAnisotropyFor reads m_maxAnisotropy.
	for (uint32_t selector = 0; selector < SamplerCount; selector++)
		m_samplers[selector] = CreateSampler(static_cast<uint8_t>(selector), SamplerAnisotropyFor(static_cast<uint8_t>(selector)));

	// First among the program steps: it produces m_convertVsSource, which merge, interlace, shade
	// boost, FXAA, CAS and the primitive ID set-up all use as their vertex shader.
	if (!CreateConvertPrograms())
		return false;
	// Selector 0 has no bits set, which CreateSampler turns into nearest filtering with clamped
	// edges.
	m_convertPointSampler = m_samplers[0];
	m_convertLinearSampler = m_samplers[SamplerSelector::Bilinear];
	m_convertDss = GLDepthStencilState::NoDepth();
	m_convertDssWrite = GLDepthStencilState::DepthWrite();

	if (!CreatePresentPrograms() || !CreateMergeAndInterlacePrograms())
		return false;
	if (!CreateShadeBoostProgram() || !CreateFxaaProgram())
		return false;
	// Unlike the passes above, CAS is optional: a failure clears the feature flag and creation
	// carries on.
	if (Has(GLFeature::ARB_shading_language_packing) || AtLeast(4, 2))
		m_features.cas_sharpening = CreateCasPrograms();

	glPolygonMode(GL_FRONT_AND_BACK, GL_FILL);
	glDisable(GL_CULL_FACE);
	glEnable(GL_SCISSOR_TEST);
	glDisable(GL_MULTISAMPLE);
	glDisable(GL_DITHER);
	// Reference and compare mask are both 1, so the stencil test looks at the lowest bit alone.
	// The function is taken from the cache to keep GL and the cache in agreement.
	glStencilFunc(GLStateCache::Current().stencilFunc, 1, 1);

	// With GL_ALWAYS and GL_REPLACE, whatever is drawn in this state marks its pixels in stencil
	// with the reference value set above, 1.
	m_dateDss = GLDepthStencilState::NoDepth();
	m_dateDss.stencilEnable = true;
	m_dateDss.stencilFunc = GL_ALWAYS;
	m_dateDss.stencilPassOp = GL_REPLACE;

	CreatePrimIDInitPrograms();

	// Makes clip-space depth run from 0 to 1 instead of GL's default of -1 to 1. Where the call is
	// unavailable the shaders make up the difference, which is why ShaderCaps passes the extension
	// on.
	if (Has(GLFeature::ARB_clip_control) || AtLeast(4, 5))
		glClipControl(GL_LOWER_LEFT, GL_ZERO_TO_ONE);

	if (!CreateTfxResources())
		return false;

	// A missing upload stream is not an error. Either the driver lacks buffer storage and none is
	// tried, or creating it fails and is logged; in both cases the pointer handed to the textures
	// is null.
	if (!m_noPboUploads)
	{
		m_textureUploadStream = GLStreamBuffer::Create(GL_PIXEL_UNPACK_BUFFER,
			m_cpuDriver ? CpuDriverTextureUploadStreamSize : TextureUploadStreamSize);
		// Create leaves the new buffer bound. As long as a buffer is bound to
		// GL_PIXEL_UNPACK_BUFFER, GL takes the data pointer of a texture upload for an offset into
		// it, so uploads from plain memory need it unbound.
		if (m_textureUploadStream)
			m_textureUploadStream->Unbind();
		else
			Logging::InfoErrorPrintf("GL: Failed to create texture upload buffer. Using slow path.");
	}
	// A borrowed pointer: the device keeps ownership, so textures must not use it once
	// m_textureUploadStream is gone.
	m_textureSupport.uploadStream = m_textureUploadStream.get();

	if (!CreateImGuiProgram())
		return false;

	m_hasPipelineStatistics = Has(GLFeature::ARB_pipeline_statistics_query);
	return true;
}

// Recognises Mesa's software rasterisers by a part of the renderer string, as llvmpipe adds
// details after its name. The answer leads to smaller streams and to convert programs made at
// first use.
bool GSDeviceOGL::IsCpuRenderer(std::string_view renderer)
{
	return renderer.find("llvmpipe") != std::string_view::npos || renderer.find("softpipe") != std::string_view::npos;
}

// A stream that does not exist counts as 0. That is normal for the AA1 index stream without AA1
// emulation and for the texture upload stream on its slow path.
GSDeviceOGL::StreamSizes GSDeviceOGL::StreamBufferSizes() const
{
	const auto size = [](const std::unique_ptr<GLStreamBuffer>& stream) { return stream ? stream->GetSize() : 0u; };
	return {size(m_vertexStream), size(m_indexStream), size(m_aa1IndexStream), size(m_vsUniformStream),
		size(m_psUniformStream), size(m_miscUniformStream), size(m_textureUploadStream)};
}

bool GSDeviceOGL::ProbeCapabilities()
{
	// Starts from the defaults again, so nothing found on an earlier context carries over when the
	// device is initialised anew.
	m_noPboUploads = false;
	m_vendorNvidia = false;
	m_cpuDriver = IsCpuRenderer(GLString(GL_RENDERER));
	m_barrierFallback = BarrierFallback::None;

	const std::string_view vendor = GLString(GL_VENDOR);
	enum class Vendor
	{
		AMD,
		NVIDIA,
		Intel,
		Other,
	};
	// The tests below run in order and the first match wins. They are case-sensitive, so the "ati"
	// inside "NVIDIA Corporation" is not taken for ATI. An unrecognised vendor stays Other, which
	// matters for RGBA16 blending further down.
	Vendor vendorKind = Vendor::Other;
	// "ATI" alone catches every string of the old ATI drivers.
	if (vendor.find("Advanced Micro Devices") != std::string_view::npos ||
		vendor.find("ATI Technologies Inc.") != std::string_view::npos || vendor.find("ATI") != std::string_view::npos)
	{
		Logging::InfoColourPrintf(ConsoleColour::StrongRed, "GL: AMD GPU detected.");
		vendorKind = Vendor::AMD;
	}
	else if (vendor.find("NVIDIA Corporation") != std::string_view::npos)
	{
		Logging::InfoColourPrintf(ConsoleColour::StrongGreen, "GL: NVIDIA GPU detected.");
		vendorKind = Vendor::NVIDIA;
		m_vendorNvidia = true;
	}
	else if (vendor.find("Intel") != std::string_view::npos)
	{
		Logging::InfoColourPrintf(ConsoleColour::StrongBlue, "GL: Intel GPU detected.");
		vendorKind = Vendor::Intel;
	}

	GLint major = 0;
	GLint minor = 0;
	glGetIntegerv(GL_MAJOR_VERSION, &major);
	glGetIntegerv(GL_MINOR_VERSION, &minor);
	if (!AtLeast(3, 3))
	{
		// A translated format string is not known at compile time, hence fmt::runtime. Its two
		// placeholders receive the version found, not the one required.
		Host::ReportErrorAsync("GS",
			fmt::format(fmt::runtime(Host::TranslatedView("GSDeviceOGL",
							"OpenGL renderer is not supported. Only OpenGL {}.{}\n was found")),
				major, minor));
		return false;
	}

	Logging::WriteView(LogLevel::Info, ConsoleColour::Default, fmt::format("GL_VENDOR: {}", GLString(GL_VENDOR)));
	Logging::WriteView(LogLevel::Info, ConsoleColour::Default, fmt::format("GL_VERSION: {}", GLString(GL_VERSION)));
	Logging::WriteView(LogLevel::Info, ConsoleColour::Default, fmt::format("GL_RENDERER: {}", GLString(GL_RENDERER)));
	Logging::WriteView(LogLevel::Info, ConsoleColour::Default,
		fmt::format("GL_SHADING_LANGUAGE_VERSION: {}", GLString(GL_SHADING_LANGUAGE_VERSION)));

	if (!Has(GLFeature::ARB_shading_language_420pack))
	{
		Host::ReportErrorAsyncPrintf("GS",
			"GL_ARB_shading_language_420pack is not supported, this is required for the OpenGL renderer.");
		return false;
	}

	if (!Has(GLFeature::ARB_viewport_array))
		GLFallbacks::InstallViewportArray();

	// Remembers that neither barrier extension exists. Whether copies then take over is decided in
	// the switch below, because the user's override can rule them out.
	bool copyFallback = false;
	if (!Has(GLFeature::ARB_texture_barrier))
	{
		if (Has(GLFeature::NV_texture_barrier))
		{
			GLFallbacks::InstallTextureBarrierNV();
			m_barrierFallback = BarrierFallback::NVTextureBarrier;
		}
		else
		{
			GLFallbacks::InstallNoTextureBarrier();
			m_barrierFallback = BarrierFallback::Nothing;
			copyFallback = true;
		}
	}

	// CreateSampler calls glCreateSamplers, a direct state access function, so the replacements
	// have to be in place before the first sampler is made. The argument tells the installer
	// whether the older EXT variant is there to build on.
	if (!Has(GLFeature::ARB_direct_state_access) && !AtLeast(4, 5))
		GLFallbacks::InstallDirectStateAccess(Has(GLFeature::EXT_direct_state_access));

	// Streaming uploads through a pixel buffer depends on persistent mapping here. The flag also
	// turns off download buffers, where m_textureSupport is filled in below.
	m_noPboUploads = !Has(GLFeature::ARB_buffer_storage) && !AtLeast(4, 4);
	if (m_noPboUploads)
		Logging::InfoWarningPrintf("GL: Not using PBOs for texture uploads because buffer_storage is unavailable.");

	m_disableDownloadPbo = Host::ReadEffectiveBool("EmuCore/GS", "DisableGLDownloadPBO", false);
	if (m_disableDownloadPbo)
		Logging::InfoWarningPrintf("GL: Not using PBOs for texture downloads, this may reduce performance.");

	// Provisional: CreatePrimIDInitPrograms takes it back when its programs cannot be built.
	m_features.primitive_id = true;
	// Settled before the barrier switch, which counts framebuffer fetch as a way to read the
	// target; a fetch disabled by the option must not count there.
	m_features.framebuffer_fetch = Has(GLFeature::EXT_shader_framebuffer_fetch);
	if (m_features.framebuffer_fetch && m_options.DisableFramebufferFetch)
	{
		Host::PostOnScreenMessage("Framebuffer fetch was found but is disabled. This will reduce performance.",
			kNoticeSeconds);
		m_features.framebuffer_fetch = false;
	}

	const bool barrierExtension = Has(GLFeature::ARB_texture_barrier) || Has(GLFeature::NV_texture_barrier);
	// 1 forces barriers on, 0 turns them off and any other value decides from what the driver
	// offers.
	switch (m_options.OverrideTextureBarriers)
	{
		case 1:
			// The memory barrier stands in for a texture barrier only when forced: it costs more.
			if (!barrierExtension && Has(GLFeature::ARB_shader_image_load_store))
			{
				GLFallbacks::InstallMemoryBarrierAsTextureBarrier();
				m_barrierFallback = BarrierFallback::MemoryBarrier;
			}
			m_features.texture_barrier = true;
			m_features.barrier_by_copy = false;
			break;
		case 0:
			// Framebuffer fetch reads the target without a barrier, so the feature stays on where
			// fetch is available even though barriers are disabled.
			m_features.texture_barrier = m_features.framebuffer_fetch;
			m_features.barrier_by_copy = false;
			Host::PostOnScreenMessage("Texture Barriers are disabled, blending will not be accurate.", kNoticeSeconds);
			break;
		default:
			// A driver with neither a barrier extension nor framebuffer fetch ends with
			// texture_barrier false and barrier_by_copy true. With either extension it is the
			// other way round.
			m_features.texture_barrier = barrierExtension || m_features.framebuffer_fetch;
			m_features.barrier_by_copy = copyFallback;
			break;
	}
	m_features.provoking_vertex_last = true;

	m_features.dxt_textures = Has(GLFeature::EXT_texture_compression_s3tc);
	m_features.bc7_textures = Has(GLFeature::ARB_texture_compression_bptc) || AtLeast(4, 2);
	m_features.stencil_buffer = true;
	// Mode 2 asks for depth feedback in every case, mode 1 only where copies stand in for
	// barriers. With a barrier extension and no override, mode 1 therefore gives false and mode 2
	// true.
	m_features.depth_feedback = m_options.DepthFeedbackMode == 2;
	if (!m_features.texture_barrier && m_features.barrier_by_copy)
		m_features.depth_feedback = m_options.DepthFeedbackMode == 1 || m_options.DepthFeedbackMode == 2;

	m_features.vs_expand = false;
	if (Has(GLFeature::ARB_shader_storage_buffer_object) || AtLeast(4, 3))
	{
		// GL allows a driver to support storage buffers and still offer none to vertex shaders, so
		// the limit is asked rather than inferred from the version. It stays 0, and expansion off,
		// if the query fails.
		GLint blocks = 0;
		glGetIntegerv(GL_MAX_VERTEX_SHADER_STORAGE_BLOCKS, &blocks);
		Logging::VerbosePrintf("GL_MAX_VERTEX_SHADER_STORAGE_BLOCKS: %d", blocks);
		m_features.vs_expand = blocks > 0 && !m_options.DisableVertexShaderExpand;
	}

	GLint pointSizes[2] = {};
	// GL_ALIASED_POINT_SIZE_RANGE: the compatibility headers name it, Mesa answers it in core too.
	constexpr GLenum aliasedPointSizeRange = 0x846D;
	glGetIntegerv(aliasedPointSizeRange, pointSizes);
	const float upscale = m_options.upscale_multiplier;
	// Points are drawn at the upscale factor, so the factor must lie within the driver's range. A
	// range of 1 to 64 covers a factor of 3; a range of 1 to 1 does not cover 2, and points then
	// depend on vertex expansion.
	m_features.hardware_point_size =
		static_cast<float>(pointSizes[0]) <= upscale && upscale <= static_cast<float>(pointSizes[1]);
	// Fixed to false, so lines are widened by vertex expansion where that is available.
	m_features.hardware_line_width = false;

	// 1024 is both the answer if the query leaves the variable alone and the lowest limit accepted
	// from the driver.
	GLint maxTextureSize = 1024;
	glGetIntegerv(GL_MAX_TEXTURE_SIZE, &maxTextureSize);
	m_features.max_texture_size = static_cast<uint32_t>(std::max(maxTextureSize, 1024));

	// Below GL 4.0, AMD, NVIDIA and Intel drivers are given RGBA16F for hardware blending, while
	// an unrecognised vendor is taken to blend RGBA16 UNORM.
	m_rgba16UnormBlend = AtLeast(4, 0) || vendorKind == Vendor::Other;
	// Computed last, as it combines vertex expansion with the outcome of the barrier switch.
	// CreateStreamBuffers and SetupVertexArrays use it to decide whether the extra index stream
	// exists.
	m_features.aa1_emulation =
		m_options.HWAA1 && m_features.vs_expand && (m_features.texture_barrier || m_features.barrier_by_copy);

	// Depth targets follow framebuffer fetch: depth only with it, depth and stencil without.
	GLStateCache::SetDepthAttachmentPoint(m_features.framebuffer_fetch ? GL_DEPTH_ATTACHMENT : GL_DEPTH_STENCIL_ATTACHMENT);
	m_textureSupport.framebufferFetch = m_features.framebuffer_fetch;
	m_textureSupport.downloadBuffers = !m_noPboUploads && !m_disableDownloadPbo;
	m_textureSupport.maxTextureSize = static_cast<int32_t>(m_features.max_texture_size);

	LogCapabilityTable();
	return true;
}

// Fills m_capabilityTable from the settled features and then logs it. It has to run after the
// probe has decided everything, since it reports the choices made and not just the extensions
// present.
void GSDeviceOGL::LogCapabilityTable()
{
	// Returns the text of the first condition that holds, so the order of a list is the order of
	// preference, and the last argument is the answer when none holds.
	const auto pick = [](std::initializer_list<std::pair<bool, const char*>> choices, const char* otherwise) {
		for (const auto& [condition, text] : choices)
		{
			if (condition)
				return text;
		}
		return otherwise;
	};
	const GSDeviceFeatures& f = m_features;
	const bool dsa = AtLeast(4, 5) || Has(GLFeature::ARB_direct_state_access) || Has(GLFeature::EXT_direct_state_access);
	const bool copyImage = AtLeast(4, 3) || Has(GLFeature::ARB_copy_image) || Has(GLFeature::NV_copy_image);
	const bool clipControl = AtLeast(4, 5) || Has(GLFeature::ARB_clip_control);
	const bool conservativeDepth =
		AtLeast(4, 2) || Has(GLFeature::ARB_conservative_depth) || Has(GLFeature::AMD_conservative_depth);
	const bool cas = AtLeast(4, 2) || Has(GLFeature::ARB_shading_language_packing);
	const int8_t barriers = m_options.OverrideTextureBarriers;

	// The candidates depend on the override: framebuffer fetch is named only in automatic mode,
	// and the memory barrier only when barriers are forced, the one case in which it is installed.
	const char* barrierMethod;
	if (barriers == 0)
		barrierMethod = "Disabled";
	else if (barriers == 1)
		barrierMethod = pick({{Has(GLFeature::ARB_texture_barrier), "GL_ARB_texture_barrier"},
								 {Has(GLFeature::NV_texture_barrier), "GL_NV_texture_barrier"},
								 {m_barrierFallback == BarrierFallback::MemoryBarrier,
									 "Memory Barrier (GL_ARB_shader_image_load_store)"}},
			"No Barriers");
	else
		barrierMethod = pick({{f.framebuffer_fetch, "Framebuffer Fetch"},
								 {Has(GLFeature::ARB_texture_barrier), "GL_ARB_texture_barrier"},
								 {Has(GLFeature::NV_texture_barrier), "GL_NV_texture_barrier"}},
			"Framebuffer Copy");

	// Gives status and method as a pair: native support first, then vertex expansion. The pointers
	// refer to string literals, so they stay valid in the stored table.
	const auto expansion = [&](bool hardware) -> std::pair<const char*, const char*> {
		if (hardware)
			return {"Supported", "Hardware"};
		if (f.vs_expand)
			return {"Fallback", "Vertex Expansion"};
		return {"Not Supported", "None"};
	};
	const auto [pointStatus, pointMethod] = expansion(f.hardware_point_size);
	const auto [lineStatus, lineMethod] = expansion(f.hardware_line_width);

	m_capabilityTable = {
		{"Viewport Array:", Has(GLFeature::ARB_viewport_array) ? "Supported" : "Fallback",
			Has(GLFeature::ARB_viewport_array) ? "GL_ARB_viewport_array" : "Emulation"},
		{"Direct State Access:", dsa ? "Supported" : "Fallback",
			pick({{AtLeast(4, 5), "OpenGL 4.5 Core"}, {Has(GLFeature::ARB_direct_state_access), "GL_ARB_direct_state_access"},
					 {Has(GLFeature::EXT_direct_state_access), "GL_EXT_direct_state_access"}},
				"Emulation")},
		{"Copy Image:", copyImage ? "Supported" : "Fallback",
			pick({{AtLeast(4, 3), "OpenGL 4.3 Core"}, {Has(GLFeature::ARB_copy_image), "GL_ARB_copy_image"}},
				"Framebuffer Copy")},
		{"Clip Control:", clipControl ? "Supported" : "Fallback",
			pick({{AtLeast(4, 5), "OpenGL 4.5 Core"}, {Has(GLFeature::ARB_clip_control), "GL_ARB_clip_control"}},
				"Shader Fallback")},
		{"Conservative Depth:", conservativeDepth ? "Supported" : "Not Supported",
			pick({{AtLeast(4, 2), "OpenGL 4.2 Core"}, {Has(GLFeature::ARB_conservative_depth), "GL_ARB_conservative_depth"},
					 {Has(GLFeature::AMD_conservative_depth), "GL_AMD_conservative_depth"}},
				"None")},
		{"CAS Sharpening:", cas ? "Supported" : "Not Supported",
			pick({{AtLeast(4, 2), "OpenGL 4.2 Core"},
					 {Has(GLFeature::ARB_shading_language_packing), "GL_ARB_shading_language_packing"}},
				"None")},
		{"Texture Barriers:", barriers == 1 ? "Forced Enabled" : barriers == 0 ? "Forced Disabled" : "Auto", barrierMethod},
		{"RGBA16 HW Blending:", m_rgba16UnormBlend ? "Supported" : "Fallback",
			m_rgba16UnormBlend ? "RGBA16 UNORM" : "RGBA16F Fallback"},
		{"Point Expansion:", pointStatus, pointMethod},
		{"Line Expansion:", lineStatus, lineMethod},
		{"Sprite Expansion:", f.vs_expand ? "Supported" : "Fallback", f.vs_expand ? "Vertex Expansion" : "CPU"},
		{"DXTn Texture Compression:", f.dxt_textures ? "Supported" : "Not Supported",
			f.dxt_textures ? "GL_EXT_texture_compression_s3tc" : "None"},
		{"BC6/7 Texture Compression:", f.bc7_textures ? "Supported" : "Not Supported",
			pick({{AtLeast(4, 2), "OpenGL 4.2 Core"},
					 {Has(GLFeature::ARB_texture_compression_bptc), "GL_ARB_texture_compression_bptc"}},
				"None")},
	};

	// The table is complete by now, so it can be read from the member even when the log level
	// suppresses the printed copy.
	if (Logging::HighestActiveLevel() < LogLevel::Info)
		return;
	for (const CapabilityRow& row : m_capabilityTable)
	{
		// Arguments 0 and 2 are the column widths. 26 is the length of the longest label, "BC6/7
		// Texture Compression:", and 15 that of the longest status, "Forced Disabled"; a longer
		// entry would push its row out of line.
		Logging::WriteFormatted(LogLevel::Info, ConsoleColour::Default, "GL: {1:<{0}} {3:<{2}} => Using: {4}", 26,
			row.label, 15, row.status, row.method);
	}
}

void GSDeviceOGL::ApplySwapInterval()
{
	if (!OwnsSurface())
		return;
	// The swap interval can only express waiting or not waiting, so Mailbox is turned into FIFO.
	// The member is changed as well and from then on holds the mode really in effect.
	if (m_vsyncMode == GSVSyncMode::Mailbox)
		m_vsyncMode = GSVSyncMode::FIFO;
	const int32_t interval = m_vsyncMode == GSVSyncMode::FIFO ? 1 : 0;

	// The interval is set with the window's own framebuffer bound. The previous binding is asked
	// from GL and restored, so GLStateCache need not know about the detour.
	GLint drawFramebuffer = 0;
	glGetIntegerv(GL_DRAW_FRAMEBUFFER_BINDING, &drawFramebuffer);
	glBindFramebuffer(GL_DRAW_FRAMEBUFFER, 0);
	if (!m_context->SetSwapInterval(interval))
		Logging::WriteFormatted(LogLevel::Warning, ConsoleColour::StrongOrange, "GL: Failed to set swap interval to {}",
			interval);
	glBindFramebuffer(GL_DRAW_FRAMEBUFFER, static_cast<GLuint>(drawFramebuffer));
}

void GSDeviceOGL::SetVSyncMode(GSVSyncMode mode, bool presentThrottle)
{
	// Stored before the early return, so a change of throttling alone still takes effect when the
	// mode stays the same.
	m_presentThrottle = presentThrottle;
	if (m_vsyncMode == mode)
		return;
	m_vsyncMode = mode;
	ApplySwapInterval();
}

bool GSDeviceOGL::CreateStreamBuffers()
{
	// The chunk of a stream bounds what one draw maps; a CPU driver keeps it with fewer blocks.
	const uint32_t blocks = m_cpuDriver ? CpuDriverStreamBlocks : GLStreamBuffer::BlockCount;
	// Scales a stream to its block count while keeping size / blocks constant. A 16 MiB stream
	// reduced to 4 blocks becomes 4 MiB, and its chunk is 1 MiB just as with 16 blocks, so the
	// largest single mapping does not shrink.
	const auto sized = [blocks](uint32_t size) { return size / GLStreamBuffer::BlockCount * blocks; };
	m_vertexStream = GLStreamBuffer::Create(GL_ARRAY_BUFFER, sized(VertexStreamSize), blocks);
	m_indexStream = GLStreamBuffer::Create(GL_ELEMENT_ARRAY_BUFFER, sized(IndexStreamSize), blocks);
	// Only AA1 triangle expansion reads the second stream; without it the buffer would only cost
	// its memory.
	if (m_features.aa1_emulation)
		m_aa1IndexStream = GLStreamBuffer::Create(GL_ARRAY_BUFFER, sized(AA1IndexStreamSize), blocks);
	// The uniform streams keep the default block count, so a smaller size on a CPU driver does
	// make their chunks smaller.
	m_vsUniformStream =
		GLStreamBuffer::Create(GL_UNIFORM_BUFFER, m_cpuDriver ? CpuDriverUniformStreamSize : VertexUniformStreamSize);
	m_psUniformStream =
		GLStreamBuffer::Create(GL_UNIFORM_BUFFER, m_cpuDriver ? CpuDriverUniformStreamSize : PixelUniformStreamSize);
	m_miscUniformStream = GLStreamBuffer::Create(GL_UNIFORM_BUFFER, MiscUniformStreamSize);
	GLint alignment = 0;
	glGetIntegerv(GL_UNIFORM_BUFFER_OFFSET_ALIGNMENT, &alignment);
	// GL requires uniform block offsets to be multiples of this value. At least 1, because Map
	// divides by the alignment.
	m_uniformAlignment = static_cast<uint32_t>(std::max(alignment, 1));
	// Every stream is attempted before the result is judged. A missing AA1 index stream counts as
	// a failure only when AA1 emulation was promised.
	return m_vertexStream && m_indexStream && (m_aa1IndexStream || !m_features.aa1_emulation) && m_vsUniformStream &&
		   m_psUniformStream && m_miscUniformStream;
}

void GSDeviceOGL::SetupVertexArrays()
{
	// The default array records both streams and the attribute layout.
	m_vertexStream->Bind();
	// The element buffer binding is stored in the bound vertex array, while the array buffer is
	// captured by each attribute pointer call below. Both streams must therefore be bound before
	// the loop.
	m_indexStream->Bind();
	m_vsConstantCache.fill(0xFF);
	m_psConstantCache.fill(0xFF);
	for (GLuint index = 0; index < std::size(kVertexAttributes); index++)
	{
		const VertexAttribute& a = kVertexAttributes[index];
		glEnableVertexAttribArray(index);
		// With an array buffer bound, GL reads the pointer argument as a byte offset into that
		// buffer.
		const void* offset = reinterpret_cast<const void*>(static_cast<uintptr_t>(a.offset));
		if (a.integer)
			glVertexAttribIPointer(index, a.components, a.type, VertexStride, offset);
		else
			glVertexAttribPointer(index, a.components, a.type, a.normalised ? GL_TRUE : GL_FALSE, VertexStride, offset);
	}

	if (m_features.vs_expand)
	{
		// This array has no attributes enabled: the expanding vertex shader fetches its vertices
		// from the storage buffer instead, so the array only carries the quad index list.
		glGenVertexArrays(1, &m_expandVao);
		glBindVertexArray(m_expandVao);
		GLStateCache::BindVertexArray(m_expandVao);
		m_vertexStream->Bind();

		std::vector<uint16_t> quads(QuadIndexCount, 0);
		BuildQuadIndexList(std::span<uint16_t, QuadIndexCount>(quads.data(), QuadIndexCount));
		glGenBuffers(1, &m_quadIndexBuffer);
		// Must follow the bind of m_expandVao, which records it. With another array bound, this
		// would replace that array's index buffer.
		glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, m_quadIndexBuffer);
		glBufferData(GL_ELEMENT_ARRAY_BUFFER, static_cast<GLsizeiptr>(quads.size() * sizeof(uint16_t)), quads.data(),
			GL_STATIC_DRAW);
		// The whole stream is bound from offset 0, so one binding covers every position the ring
		// can hand out and need not change per draw.
		glBindBufferRange(GL_SHADER_STORAGE_BUFFER, ExpandVertexStorageBinding, m_vertexStream->GetGLBufferId(), 0,
			m_vertexStream->GetSize());
	}
	if (m_features.aa1_emulation)
	{
		// Holds neither attributes nor an index buffer. AA1 emulation implies vertex expansion, so
		// the storage binding for the vertices was made just above.
		glGenVertexArrays(1, &m_aa1Vao);
		// The stream was created on GL_ARRAY_BUFFER but is read here as shader storage; GL lets
		// one buffer object be bound to different targets.
		glBindBufferRange(GL_SHADER_STORAGE_BUFFER, AA1IndexStorageBinding, m_aa1IndexStream->GetGLBufferId(), 0,
			m_aa1IndexStream->GetSize());
	}
}

uint32_t GSDeviceOGL::SamplerAnisotropyFor(uint8_t selector) const
{
	// The driver's limit is cut to a whole number, 16.0 giving 16. Anything under 2.0, as when no
	// extension was found to ask, leaves 1, which means no anisotropic filtering.
	uint32_t limit = 1;
	if (m_maxAnisotropy >= 2.0f)
		limit = static_cast<uint32_t>(m_maxAnisotropy);
	return SamplerAnisotropy(selector, Options().MaxAnisotropy, limit);
}

// Translates the selector bits into a sampler object that the caller owns. The magnifying filter
// follows the Bilinear bit alone, while the minifying filter follows the three-bit mipmap mode as
// soon as that mode is 2 or more.
GLuint GSDeviceOGL::CreateSampler(uint8_t selector, uint32_t anisotropy)
{
	GLuint sampler = 0;
	glCreateSamplers(1, &sampler);

	const GLint magnify = (selector & SamplerSelector::Bilinear) ? GL_LINEAR : GL_NEAREST;
	const uint32_t mipmap = (selector >> SamplerSelector::MipmapShift) & 7u;
	// Modes 0 and 1 keep this value. From mode 2 on, the Bilinear bit no longer affects
	// minification: mode 5 without it magnifies with nearest and minifies with linear filtering
	// across levels.
	GLint minify = magnify;
	// Modes 0 and 1 have no mip levels to choose between.
	if ((mipmap & 6u) != 0)
	{
		switch (mipmap)
		{
			case 2:
				minify = GL_NEAREST_MIPMAP_NEAREST;
				break;
			case 3:
				minify = GL_NEAREST_MIPMAP_LINEAR;
				break;
			case 5:
				minify = GL_LINEAR_MIPMAP_LINEAR;
				break;
			default: // 4, 6, 7
				minify = GL_LINEAR_MIPMAP_NEAREST;
				break;
		}
	}
	glSamplerParameteri(sampler, GL_TEXTURE_MAG_FILTER, magnify);
	glSamplerParameteri(sampler, GL_TEXTURE_MIN_FILTER, minify);
	glSamplerParameterf(sampler, GL_TEXTURE_MIN_LOD, -1000.0f);
	// A limit of 0.25 rather than 0 keeps the minifying filter reachable, since GL picks the
	// magnifying one for a level of detail of 0 or less. With a nearest mip filter, 0.25 still
	// rounds down to level 0.
	glSamplerParameterf(sampler, GL_TEXTURE_MAX_LOD, (selector & SamplerSelector::LodClamp) ? 0.25f : 1000.0f);
	glSamplerParameteri(sampler, GL_TEXTURE_WRAP_S, (selector & SamplerSelector::WrapS) ? GL_REPEAT : GL_CLAMP_TO_EDGE);
	glSamplerParameteri(sampler, GL_TEXTURE_WRAP_T, (selector & SamplerSelector::WrapT) ? GL_REPEAT : GL_CLAMP_TO_EDGE);
	glSamplerParameteri(sampler, GL_TEXTURE_WRAP_R, GL_CLAMP_TO_EDGE);
	// At 1 the parameter is left alone, because a driver without the extension does not know it.
	if (anisotropy > 1)
		glSamplerParameterf(sampler, GL_TEXTURE_MAX_ANISOTROPY, static_cast<float>(anisotropy));
	return sampler;
}

// Collects what the shader header depends on. The features are copied at the time of the call, so
// a flag changed later is not seen by sources already built. Without a context the version reads
// 3.3, the lowest the device accepts.
GSOpenGLShaderCaps GSDeviceOGL::ShaderCaps() const
{
	GSOpenGLShaderCaps caps;
	const GLContext::Version version = m_context ? m_context->GetVersion() : GLContext::Version{3, 3};
	caps.major = static_cast<uint8_t>(version.major);
	caps.minor = static_cast<uint8_t>(version.minor);
	caps.ARB_conservative_depth = Has(GLFeature::ARB_conservative_depth);
	caps.AMD_conservative_depth = Has(GLFeature::AMD_conservative_depth);
	caps.ARB_clip_control = Has(GLFeature::ARB_clip_control);
	caps.ARB_shading_language_packing = Has(GLFeature::ARB_shading_language_packing);
	caps.EXT_shader_framebuffer_fetch = Has(GLFeature::EXT_shader_framebuffer_fetch);
	caps.features = m_features;
	return caps;
}

std::string GSDeviceOGL::BuildShaderHeader(std::string_view entry, GSShaderStage stage, std::string_view macros) const
{
	return GSShaderText::OpenGLHeader(ShaderCaps(), entry, stage, macros);
}

std::string GSDeviceOGL::BuildShaderSource(std::string_view entry, GSShaderStage stage, std::string_view body,
	std::string_view macros) const
{
	return GSShaderText::OpenGLSource(ShaderCaps(), entry, stage, body, macros);
}

bool GSDeviceOGL::GetProgram(GLProgram* program, std::string_view vertexSource, std::string_view fragmentSource)
{
	return m_programCache.GetProgram(program, vertexSource, fragmentSource);
}

// Prepares the source texts and builds the convert programs. On a CPU driver whose cache can store
// program binaries, those already held there are left to ConvertProgramAt at their first use;
// elsewhere the whole set is built now, and one failure fails the device.
bool GSDeviceOGL::CreateConvertPrograms()
{
	std::optional<std::string> convert = ReadShaderText("shaders/opengl/convert.glsl");
	if (!convert)
	{
		Host::ReportErrorAsync("GS", "Failed to read shaders/opengl/convert.glsl.");
		return false;
	}
	m_convertSource = std::move(*convert);
	m_convertVsSource = BuildShaderSource("vs_main", GSShaderStage::Vertex, m_convertSource);
	m_convertOnFirstUse = m_cpuDriver && m_programCache.IsOpen() && m_programCache.BinariesSupported();
	m_convertFailed = {};

	// What the cache holds before creation loads without compiling at its first use; asked before
	// any is built, as variants that differ only in their write mask share one program.
	std::array<bool, GSConvertVariantCount> held{};
	// The second condition ends the loop at once when building is not deferred. The flags then all
	// stay false, and the next loop builds every variant.
	for (size_t i = 0; i < GSConvertVariantCount && m_convertOnFirstUse; i++)
		held[i] = m_programCache.Holds(m_convertVsSource, ConvertFragmentSource(i));
	for (size_t i = 0; i < GSConvertVariantCount; i++)
	{
		if (!held[i] && !BuildConvertProgram(i))
			return false;
	}
	return true;
}

// Both the cache lookup and the build take their text from here. The two must agree to the letter,
// or a variant reported as held would be compiled at its first use after all.
std::string GSDeviceOGL::ConvertFragmentSource(size_t index) const
{
	const GSConvertStretchWord word = GSConvertVariants[index];
	return BuildShaderSource(GSConvertShaderName(word.Shader()), GSShaderStage::Fragment, m_convertSource,
		GSShaderText::ConvertShaderMacros(word));
}

bool GSDeviceOGL::BuildConvertProgram(size_t index)
{
	GLProgram& program = m_convertPrograms[index];
	if (!GetProgram(&program, m_convertVsSource, ConvertFragmentSource(index)))
		return false;
	// Registers uniforms only for the shaders that have any; the remaining variants work from
	// their inputs and macros alone.
	switch (GSConvertVariants[index].Shader())
	{
		case GSConvertShader::DOWNSAMPLE_COPY:
			for (const char* name : {"ClampMin", "DownsampleFactor", "Weight", "StepMultiplier"})
				program.RegisterUniform(name);
			break;
		case GSConvertShader::RGBA_TO_8I:
		case GSConvertShader::RGB5A1_TO_8I:
			for (const char* name : {"SBW", "DBW", "PSM", "ScaleFactor"})
				program.RegisterUniform(name);
			break;
		case GSConvertShader::CLUT_4:
		case GSConvertShader::CLUT_8:
			program.RegisterUniform("offset");
			program.RegisterUniform("scale");
			break;
		case GSConvertShader::YUV:
			program.RegisterUniform("EMOD");
			break;
		default:
			break;
	}
	return true;
}

// Makes a deferred program at its first use. A failure is logged once and remembered, so a broken
// variant is not compiled again on every draw; the caller then gets a program whose IsValid is
// false. The check for an empty source covers calls made before the convert text was loaded.
GLProgram& GSDeviceOGL::ConvertProgramAt(size_t index)
{
	GLProgram& program = m_convertPrograms[index];
	if (!program.IsValid() && m_convertOnFirstUse && !m_convertFailed[index] && !m_convertSource.empty() &&
		!BuildConvertProgram(index))
	{
		m_convertFailed[index] = true;
		Logging::WriteFormatted(LogLevel::Error, ConsoleColour::StrongRed, "GL: Failed to make convert program {}", index);
	}
	return program;
}

bool GSDeviceOGL::CreatePresentPrograms()
{
	const std::optional<std::string> present = ReadShaderText("shaders/opengl/present.glsl");
	if (!present)
	{
		Host::ReportErrorAsync("GS", "Failed to read shaders/opengl/present.glsl.");
		return false;
	}
	// Present has a vertex shader of its own rather than the shared convert one, and it is common
	// to all the fragment variants.
	const std::string vertex = BuildShaderSource("vs_main", GSShaderStage::Vertex, *present);
	for (uint32_t shader = 0; shader < GSPresentShaderCount; shader++)
	{
		const std::string fragment = BuildShaderSource(GSPresentShaderName(static_cast<GSPresentShader>(shader)),
			GSShaderStage::Fragment, *present);
		GLProgram& program = m_presentPrograms[shader];
		if (!GetProgram(&program, vertex, fragment))
			return false;
		for (const char* name : {"u_source_rect", "u_target_rect", "u_source_size", "u_target_size", "u_target_resolution",
				 "u_rcp_target_resolution", "u_source_resolution", "u_rcp_source_resolution", "u_time"})
			program.RegisterUniform(name);
	}
	return true;
}

bool GSDeviceOGL::CreateMergeAndInterlacePrograms()
{
	const std::optional<std::string> merge = ReadShaderText("shaders/opengl/merge.glsl");
	if (!merge)
	{
		Host::ReportErrorAsync("GS", "Failed to read shaders/opengl/merge.glsl.");
		return false;
	}
	for (uint32_t i = 0; i < m_mergePrograms.size(); i++)
	{
		// The array index picks the entry point, ps_main0 for program 0 and so on. The shader must
		// define one for each element of the array.
		const std::string fragment = BuildShaderSource(fmt::format("ps_main{}", i), GSShaderStage::Fragment, *merge);
		if (!GetProgram(&m_mergePrograms[i], m_convertVsSource, fragment))
			return false;
		m_mergePrograms[i].RegisterUniform("BGColor");
	}

	const std::optional<std::string> interlace = ReadShaderText("shaders/opengl/interlace.glsl");
	if (!interlace)
	{
		Host::ReportErrorAsync("GS", "Failed to read shaders/opengl/interlace.glsl.");
		return false;
	}
	for (uint32_t i = 0; i < m_interlacePrograms.size(); i++)
	{
		const std::string fragment = BuildShaderSource(fmt::format("ps_main{}", i), GSShaderStage::Fragment, *interlace);
		if (!GetProgram(&m_interlacePrograms[i], m_convertVsSource, fragment))
			return false;
		m_interlacePrograms[i].RegisterUniform("ZrH");
	}
	return true;
}

// Returns nothing, because a failure only switches off primitive ID tracking. The loop stops at
// the first program that cannot be built, and one missing program disables the feature as a whole.
void GSDeviceOGL::CreatePrimIDInitPrograms()
{
	const std::optional<std::string> convert = ReadShaderText("shaders/opengl/convert.glsl");
	bool built = convert.has_value();
	for (uint32_t variant = 0; built && variant < m_primIDInitPrograms.size(); variant++)
	{
		const std::string fragment = BuildShaderSource(GSShaderText::PrimIDInitEntry(variant), GSShaderStage::Fragment,
			*convert, GSShaderText::PrimIDInitMacros());
		built = GetProgram(&m_primIDInitPrograms[variant], m_convertVsSource, fragment);
	}
	// Without its set-up programs primitive-id tracking would draw with no program bound, so the
	// renderer must not ask for it.
	if (!built)
	{
		Logging::InfoErrorPrintf("GL: Failed to build the primitive ID set-up programs; primitive ID tracking is off.");
		m_features.primitive_id = false;
	}
}

bool GSDeviceOGL::CreateTfxResources()
{
	std::optional<std::string> vertex = ReadShaderText("shaders/opengl/tfx_vgs.glsl");
	std::optional<std::string> fragment = ReadShaderText("shaders/opengl/tfx_fs.glsl");
	if (!vertex || !fragment)
	{
		Host::ReportErrorAsync("GS", "Failed to read shaders/opengl/tfx_{vgs,fs}.glsl.");
		return false;
	}
	// Only the texts are kept at this point; no TFX program is compiled during creation.
	m_tfxVgsSource = std::move(*vertex);
	m_tfxFsSource = std::move(*fragment);

	// Palette entries must not be blended with their neighbours, so this is a nearest, clamped
	// sampler. It is bound to texture unit 1 once, here.
	m_paletteSampler = CreateSampler(0);
	glBindSampler(1, m_paletteSampler);
	glStencilMask(0xFF);
	for (uint32_t selector = 0; selector < m_depthStencilStates.size(); selector++)
		m_depthStencilStates[selector] = GLDepthStencilState::ForDepthSelector(static_cast<uint8_t>(selector));
	GLProgram::ResetLastProgram();
	return true;
}

bool GSDeviceOGL::CreateShadeBoostProgram()
{
	const std::optional<std::string> text = ReadShaderText("shaders/opengl/shadeboost.glsl");
	if (!text)
	{
		Host::ReportErrorAsync("GS", "Failed to read shaders/opengl/shadeboost.glsl.");
		return false;
	}
	const std::string fragment = BuildShaderSource("ps_main", GSShaderStage::Fragment, *text);
	if (!GetProgram(&m_shadeBoostProgram, m_convertVsSource, fragment))
		return false;
	m_shadeBoostProgram.RegisterUniform("params");
	return true;
}

// A failure here is returned to Initialise and ends device creation, in contrast to CAS.
bool GSDeviceOGL::CreateFxaaProgram()
{
	const std::optional<std::string> text = ReadShaderText("shaders/common/fxaa.fx");
	if (!text)
	{
		Logging::InfoErrorPrintf("GL: Failed to read fxaa.fs");
		return false;
	}
	// The shader text is shared between renderers, and the macro selects its GLSL path.
	const std::string fragment = BuildShaderSource("main", GSShaderStage::Fragment, *text, "#define FXAA_GLSL_130 1\n");
	if (!GetProgram(&m_fxaaProgram, m_convertVsSource, fragment))
	{
		Logging::InfoErrorPrintf("GL: Failed to compile FXAA fragment shader");
		return false;
	}
	return true;
}

bool GSDeviceOGL::CreateCasPrograms()
{
	std::optional<std::string> text = ReadShaderText("shaders/opengl/cas.glsl");
	if (!text || !LoadCASShaderSource(*text))
	{
		Logging::InfoErrorPrintf("GL: Failed to read cas.glsl");
		m_features.cas_sharpening = false;
		return false;
	}
	// The macro's value is also the index in m_casPrograms, so element 1 is the variant that only
	// sharpens. Uniforms are registered after both variants have linked.
	for (uint32_t sharpenOnly = 0; sharpenOnly < 2; sharpenOnly++)
	{
		const std::string fragment = BuildShaderSource("main", GSShaderStage::Fragment, *text,
			fmt::format("#define CAS_SHARPEN_ONLY {}\n", sharpenOnly));
		if (!GetProgram(&m_casPrograms[sharpenOnly], m_convertVsSource, fragment))
		{
			Logging::InfoErrorPrintf("GL: Failed to compile CAS program.");
			m_features.cas_sharpening = false;
			return false;
		}
	}
	for (GLProgram& program : m_casPrograms)
	{
		for (const char* name : {"const0", "const1", "srcOffset"})
			program.RegisterUniform(name);
	}
	return true;
}

// Needs the vertex and index streams, since it builds a second vertex array over the same buffers
// with ImGui's own layout.
bool GSDeviceOGL::CreateImGuiProgram()
{
	const std::optional<std::string> text = ReadShaderText("shaders/opengl/imgui.glsl");
	if (!text)
	{
		Logging::InfoErrorPrintf("GL: Failed to read imgui.glsl");
		return false;
	}
	const std::string vertex = BuildShaderSource("vs_main", GSShaderStage::Vertex, *text);
	const std::string fragment = BuildShaderSource("ps_main", GSShaderStage::Fragment, *text);
	if (!GetProgram(&m_imguiProgram, vertex, fragment))
	{
		Logging::InfoErrorPrintf("GL: Failed to compile imgui shaders");
		return false;
	}
	m_imguiProgram.RegisterUniform("ProjMtx");

	// Position, texture coordinate and colour of ImGui's 20-byte vertex.
	glGenVertexArrays(1, &m_imguiVao);
	// Bound directly and behind the cache's back, so the cached array has to be bound again at the
	// end; otherwise the next cached bind could be skipped while this array is still active.
	glBindVertexArray(m_imguiVao);
	m_vertexStream->Bind();
	m_indexStream->Bind();
	// Two floats of position at 0, two of texture coordinate at 8 and four colour bytes at 16 add
	// up to 20. The colour is normalised, so 255 becomes 1.0.
	constexpr GLsizei stride = 20;
	glEnableVertexAttribArray(0);
	glVertexAttribPointer(0, 2, GL_FLOAT, GL_FALSE, stride, reinterpret_cast<const void*>(0));
	glEnableVertexAttribArray(1);
	glVertexAttribPointer(1, 2, GL_FLOAT, GL_FALSE, stride, reinterpret_cast<const void*>(8));
	glEnableVertexAttribArray(2);
	glVertexAttribPointer(2, 4, GL_UNSIGNED_BYTE, GL_TRUE, stride, reinterpret_cast<const void*>(16));
	glBindVertexArray(GLStateCache::Current().vertexArray);
	return true;
}

// Writes the pair to a fresh place in the uniform stream and points the block's binding at it.
// Earlier draws keep reading their own copy, and an unchanged pair costs nothing unless the upload
// is forced.
void GSDeviceOGL::UploadDrawOffsets(uint32_t a, uint32_t b, bool force)
{
	if (!force && m_drawOffsets[0] == a && m_drawOffsets[1] == b)
		return;
	m_drawOffsets = {a, b};
	// Padded to 16 bytes, since uniform blocks are sized in units of four components.
	const uint32_t block[4] = {a, b, 0, 0};
	// Map rounds the position up to the uniform alignment. With an alignment of 256, the first
	// block lies at 0 and leaves the position at 16, so the next one lands at 256.
	const GLStreamBuffer::MappingResult mapping = m_miscUniformStream->Map(m_uniformAlignment, sizeof(block));
	std::memcpy(mapping.pointer, block, sizeof(block));
	// Has to precede any draw that reads the block: the stream kinds with a CPU copy send the data
	// to GL only here.
	m_miscUniformStream->Unmap(sizeof(block));
	glBindBufferRange(GL_UNIFORM_BUFFER, DrawOffsetsBinding, m_miscUniformStream->GetGLBufferId(), mapping.bufferOffset,
		sizeof(block));
}

void KHRONOS_APIENTRY GSDeviceOGL::DebugMessageCallback(GLenum source, GLenum type, GLuint id, GLenum severity,
	GLsizei length, const GLchar* message, const void*)
{
	const char* typeText;
	switch (type)
	{
		case GL_DEBUG_TYPE_ERROR:
			typeText = "Error";
			break;
		case GL_DEBUG_TYPE_DEPRECATED_BEHAVIOR:
			typeText = "Deprecated bhv";
			break;
		case GL_DEBUG_TYPE_UNDEFINED_BEHAVIOR:
			typeText = "Undefined bhv";
			break;
		case GL_DEBUG_TYPE_PORTABILITY:
			typeText = "Portability";
			break;
		case GL_DEBUG_TYPE_PERFORMANCE:
			typeText = "Perf";
			break;
		case GL_DEBUG_TYPE_OTHER:
			typeText = "Oth";
			break;
		case GL_DEBUG_TYPE_PUSH_GROUP:
		// Group markers only bracket other messages, so they are dropped before any text is put
		// together.
		case GL_DEBUG_TYPE_POP_GROUP:
			return;
		default:
			typeText = "TTT";
			break;
	}

	const char* severityText;
	switch (severity)
	{
		case GL_DEBUG_SEVERITY_HIGH:
			severityText = "High";
			break;
		case GL_DEBUG_SEVERITY_MEDIUM:
			severityText = "Mid";
			break;
		case GL_DEBUG_SEVERITY_LOW:
			severityText = "Low";
			break;
		default:
			severityText = id == 0xB0B0 ? "REG" : id == 0xD0D0 ? "EXTRA" : id == 0xFEAD ? "Cache" : "";
			break;
	}

	if (source == GL_DEBUG_SOURCE_APPLICATION || severity == GL_DEBUG_SEVERITY_NOTIFICATION)
		return;
	// A negative length stands for a null-terminated message; otherwise only the given number of
	// characters is read.
	const std::string text = length < 0 ? std::string(message) : std::string(message, static_cast<size_t>(length));
	// The ID printed is the running draw counter, which ties a message to a draw, and not GL's
	// message id.
	Logging::InfoErrorPrintf("T:%s\tID:%d\tS:%s\t=> %s", typeText, static_cast<int>(GSState::s_drawCounter.load()),
		severityText, text.c_str());
}

// ----------------------------------------------------------------------------------------------
// Adapter query

std::vector<GSAdapterDescription> GSDeviceOGL::QueryAdapterInfo()
{
	// Makes the query wait for a device that is being created or torn down on another thread. The
	// answer comes from the live device first, then from the remembered description, and only then
	// from a temporary context.
	const std::lock_guard lock(s_adapterMutex);
	// Only a created device knows its limits: one made but not yet created reads 0 and is answered
	// like no device.
	if (GSActiveDevice && GSActiveDevice->ApiKind() == GSRenderAPI::OpenGL && GSActiveDevice->MaxTextureSize() != 0)
	{
		GSAdapterDescription description;
		description.name = GSActiveDevice->Name().empty() ? "OpenGL" : GSActiveDevice->Name();
		description.max_texture_size = GSActiveDevice->MaxTextureSize();
		description.max_upscale_multiplier = GSMaxUpscaleForTextureSize(description.max_texture_size);
		return {description};
	}
	if (s_adapterInfo)
		return {*s_adapterInfo};

	Error error;
	// Empty window information, as the context only has to answer queries and presents nothing.
	std::unique_ptr<GLContext> context = GLContext::Create(GSWindowInfo{}, &error);
	if (!context)
	{
		if (!s_adapterQueryWarned && Logging::HighestActiveLevel() >= LogLevel::Info)
			Logging::WriteFormatted(LogLevel::Info, ConsoleColour::StrongOrange,
				"GL: Failed to query GL_MAX_TEXTURE_SIZE for adapter info: {}", error.GetDescription());
		// Only the warning is remembered, not the failure: the next query tries to create a
		// context again.
		s_adapterQueryWarned = true;
		return {};
	}
	if (!context->MakeCurrent())
	{
		if (!s_adapterQueryWarned)
			Logging::InfoWarningPrintf(
				"GL: Failed to make temporary context current while querying GL_MAX_TEXTURE_SIZE for adapter info.");
		s_adapterQueryWarned = true;
		return {};
	}

	GLint maxTextureSize = 1024;
	glGetIntegerv(GL_MAX_TEXTURE_SIZE, &maxTextureSize);
	const GLubyte* renderer = glGetString(GL_RENDERER);
	GSAdapterDescription description;
	description.name = renderer ? reinterpret_cast<const char*>(renderer) : "OpenGL";
	description.max_texture_size = static_cast<uint32_t>(std::max(maxTextureSize, 1024));
	description.max_upscale_multiplier = GSMaxUpscaleForTextureSize(description.max_texture_size);
	// Stored only after both values were read, so a failed attempt leaves no half-filled
	// description behind.
	s_adapterInfo = description;
	// Released from the thread before the context object is destroyed at the end of the function.
	context->DoneCurrent();
	return {description};
}

// ----------------------------------------------------------------------------------------------
// Teardown

void GSDeviceOGL::Teardown()
{
	const std::lock_guard lock(s_adapterMutex);
	// The base teardown may delete textures, and GL objects can be deleted only with their context
	// current.
	if (m_context)
		m_context->MakeCurrent();
	GSDevice::Teardown();
	// A second call, or one on a device that never got a context, ends here after the base part.
	if (!m_context)
		return;
	// Comes before DoneCurrent for the same reason: without a current context the delete calls
	// would not reach these objects.
	ReleaseResources();
	m_context->DoneCurrent();
	m_context.reset();
}

// Asks GL afresh each time, so it needs the context current on the calling thread.
std::string GSDeviceOGL::DescribeDriver() const
{
	return fmt::format("OpenGL Context:\n{}\n{} {}\nGLSL: {}", GLString(GL_VERSION), GLString(GL_VENDOR),
		GLString(GL_RENDERER), GLString(GL_SHADING_LANGUAGE_VERSION));
}
