/*
 * Builds and destroys the graphics pipelines for the fixed full-screen work of the device:
 * conversions, primitive-id set-up, presenting, interlacing, merging, post-processing and ImGui.
 * Each creation step reads a shader file, wraps it with UtilitySource, compiles the stages through
 * the shader cache and fills a member table, returning false at the first failure.
 * CreateConvertPipelines has to run before CreateCASPipelines, because it loads m_convert_source,
 * from which the sharpening vertex stage is made. That text also stays for convert pipelines built
 * on first use. DestroyPipelines releases the tables and the text, including what a creation that
 * failed halfway left behind.
 */
#include "core/GS/Renderers/Vulkan/GSDeviceVK.h"

#include "core/GS/Renderers/Vulkan/VKBuilders.h"
#include "core/GS/Renderers/Vulkan/VKResult.h"
#include "core/GS/Renderers/Vulkan/VKShaderCache.h"

#include "common/Logging.h"
#include "core/Host.h"

#include <fmt/format.h>

#include <algorithm>

namespace
{
	constexpr VkColorComponentFlags kWriteRGBA =
		VK_COLOR_COMPONENT_R_BIT | VK_COLOR_COMPONENT_G_BIT | VK_COLOR_COMPONENT_B_BIT | VK_COLOR_COMPONENT_A_BIT;

	// The range test depends on the enum order: the shaders from DATM_1 to DATM_0_RTA_CORRECTION
	// must stay contiguous, and a shader added between them is treated as a stencil writer too.
	constexpr bool WritesStencil(GSConvertShader shader)
	{
		return shader >= GSConvertShader::DATM_1 && shader <= GSConvertShader::DATM_0_RTA_CORRECTION;
	}

	// The state every utility pipeline but ImGui's shares: one 32-byte vertex of position and
	// texture coordinate, strips, dynamic viewport, scissor, blend constants and line width.
	// A vertex stage without the texture coordinate reads no attribute 1.
	void SetUtilityState(Vulkan::GraphicsPipelineBuilder& gpb, VkPipelineLayout layout, bool provokingVertexLast,
		bool texcoord = true)
	{
		// Clearing first lets one builder serve a whole loop. It also means this call must come
		// before the render pass, shader stages and any state that differs from the defaults
		// below.
		gpb.Clear();
		gpb.SetPipelineLayout(layout);
		// Position takes bytes 0 to 15 and the texture coordinate bytes 16 to 23. The last 8 bytes
		// of the 32-byte stride are not read.
		gpb.AddVertexBuffer(0, 32);
		gpb.AddVertexAttribute(0, 0, VK_FORMAT_R32G32B32A32_SFLOAT, 0);
		if (texcoord)
			gpb.AddVertexAttribute(1, 0, VK_FORMAT_R32G32_SFLOAT, 16);
		gpb.SetPrimitiveTopology(VK_PRIMITIVE_TOPOLOGY_TRIANGLE_STRIP);
		gpb.SetNoCullRasterizationState();
		if (provokingVertexLast)
			gpb.SetProvokingVertex(VK_PROVOKING_VERTEX_MODE_LAST_VERTEX_EXT);
		gpb.SetDynamicViewportAndScissorState();
		gpb.AddDynamicState(VK_DYNAMIC_STATE_BLEND_CONSTANTS);
		gpb.AddDynamicState(VK_DYNAMIC_STATE_LINE_WIDTH);
		// Depth, stencil and blending start switched off; callers that need one of them set it
		// after this call.
		gpb.SetNoDepthTestState();
		gpb.SetNoStencilState();
		gpb.SetNoBlendingState();
	}

	// Merge and ImGui mix by source alpha and keep the source's alpha.
	void SetAlphaBlending(Vulkan::GraphicsPipelineBuilder& gpb)
	{
		// With source alpha 0.25, a source value of 1.0 over 0.4 gives 0.25 * 1.0 + 0.75 * 0.4 =
		// 0.55, and the stored alpha is 0.25.
		gpb.SetBlendAttachment(0, true, VK_BLEND_FACTOR_SRC_ALPHA, VK_BLEND_FACTOR_ONE_MINUS_SRC_ALPHA, VK_BLEND_OP_ADD,
			VK_BLEND_FACTOR_ONE, VK_BLEND_FACTOR_ZERO, VK_BLEND_OP_ADD, kWriteRGBA);
	}

	// Owns a shader module for the length of one creation step.
	class ScopedModule
	{
	public:
		// Takes ownership of the handle, which may be null. Vulkan lets a module go once the
		// pipelines made from it exist, so the destructor can run on each way out of a creation
		// step. Copying is deleted because two owners would destroy the same module twice.
		ScopedModule(VkDevice device, VkShaderModule module)
			: m_device(device)
			, m_module(module)
		{
		}
		~ScopedModule()
		{
			if (m_module)
				vkDestroyShaderModule(m_device, m_module, nullptr);
		}
		ScopedModule(const ScopedModule&) = delete;
		ScopedModule& operator=(const ScopedModule&) = delete;
		VkShaderModule get() const { return m_module; }
		explicit operator bool() const { return m_module != VK_NULL_HANDLE; }

	private:
		VkDevice m_device;
		VkShaderModule m_module;
	};

	// Put in front of convert.glsl for the vertex stage without the texture coordinate.
	const std::string NoTexcoordMacro = "#define UTILITY_VS_NO_TEXCOORD 1\n";

} // namespace

// The vertex stage of convert.glsl in both forms, and the fragment shaders paired with it: each
// fragment shader gets the form whose outputs it reads.
class GSDeviceVK::ConvertStages
{
public:
	// The vertex sources with and without the texture coordinate.
	ConvertStages(GSDeviceVK& device, std::string withTexcoord, std::string withoutTexcoord)
		: m_device(device)
		, m_vertex_sources{std::move(withoutTexcoord), std::move(withTexcoord)}
	{
	}
	// The vertex modules are shared by the pipelines built through this object, so they live until
	// it goes. Keep it alive until the last builder that took its stages has created its pipeline.
	~ConvertStages()
	{
		for (const VkShaderModule module : m_vertex)
			if (module)
				vkDestroyShaderModule(m_device.Device(), module, nullptr);
	}
	ConvertStages(const ConvertStages&) = delete;
	ConvertStages& operator=(const ConvertStages&) = delete;

	// Compiles the fragment source and finds the vertex stage it pairs with; false when a
	// shader cannot be made. The caller destroys the fragment module. SetStages then puts both
	// into the builder.
	bool Compile(std::string_view fragmentSource, VkShaderModule& fragment, bool& texcoord)
	{
		VKShaderCache& cache = *VKShaderCache::Instance();
		// Fragment shaders that work from the pixel position alone read no texture coordinate
		// (location 0) and get a vertex stage without it.
		uint32_t inputs = 0;
		fragment = cache.GetShaderModule(VKShaderCache::ShaderKind::Fragment, fragmentSource, &inputs);
		if (!fragment)
			return false;
		// Bit 0 of the mask stands for input location 0: a mask of 1 selects the vertex stage with
		// the coordinate, a mask of 0 the one without.
		texcoord = (inputs & 1u) != 0;
		VkShaderModule& vertex = m_vertex[texcoord];
		// Each vertex form is compiled when the first fragment shader asks for it, then reused.
		if (!vertex)
		{
			vertex = cache.GetVertexShader(m_vertex_sources[texcoord]);
			// The fragment module already exists at this point, so a false result does not mean
			// that fragment is null. Callers hand it to a ScopedModule before they look at the
			// result.
			if (!vertex)
				return false;
		}
		return true;
	}

	// Valid only after Compile has succeeded with the same texcoord value, since that call creates
	// the vertex module used here.
	void SetStages(Vulkan::GraphicsPipelineBuilder& gpb, VkShaderModule fragment, bool texcoord) const
	{
		gpb.SetShaderStage(VK_SHADER_STAGE_VERTEX_BIT, m_vertex[texcoord], "main");
		gpb.SetShaderStage(VK_SHADER_STAGE_FRAGMENT_BIT, fragment, "main");
	}

private:
	GSDeviceVK& m_device;
	// [reads the texture coordinate]
	std::array<std::string, 2> m_vertex_sources;
	std::array<VkShaderModule, 2> m_vertex{};
};

bool GSDeviceVK::s_skip_utility_pipelines = false;
std::optional<bool> GSDeviceVK::s_convert_on_first_use_for_test;

// The value is read in CreateConvertPipelines, so a change only affects pipelines created
// afterwards. An empty optional returns the choice to the device type.
void GSDeviceVK::ConvertPipelinesOnFirstUseForTest(std::optional<bool> onFirstUse)
{
	s_convert_on_first_use_for_test = onFirstUse;
}

void GSDeviceVK::SkipUtilityPipelinesForTest(bool skip)
{
	s_skip_utility_pipelines = skip;
}

// Puts the device features and the feedback loop choice in front of the shader body, so both must
// be settled before a shader is built. The entry name goes in here; the pipelines themselves
// always ask for "main".
std::string GSDeviceVK::UtilitySource(GSShaderStage stage, std::string_view body, std::string_view entry) const
{
	GSVulkanShaderCaps caps;
	caps.features = m_features;
	caps.feedback_loop_layout = UsesFeedbackLoopLayout();
	return GSShaderText::VulkanUtilitySource(caps, stage, body, entry);
}

// A negative index means the word matches no entry of the variant table; the caller then gets a
// null handle.
VkPipeline GSDeviceVK::ConvertPipeline(GSConvertStretchWord word)
{
	const int32_t index = GSConvertVariantIndex(word);
	return index < 0 ? VK_NULL_HANDLE : EnsureConvertPipeline(static_cast<size_t>(index));
}

// The index goes straight into the tables without a check, so it must be below
// GSConvertVariantCount.
VkPipeline GSDeviceVK::ConvertPipelineAt(uint32_t index)
{
	return EnsureConvertPipeline(index);
}

// These pipelines have no build step of their own: building the COLCLIP_INIT variant fills the
// whole set-up table as a by-product. The call is made for that effect and its result is dropped.
// If the build failed, the handle returned here can be null.
VkPipeline GSDeviceVK::ColourClipSetupPipeline(bool depth, bool feedback)
{
	EnsureConvertPipeline(static_cast<size_t>(GSConvertVariantIndex(GSConvertStretchWord::Make(GSConvertShader::COLCLIP_INIT))));
	return m_colclip_setup_pipelines[depth][feedback];
}

// Works like the set-up table, with the COLCLIP_RESOLVE variant filling the resolve table.
VkPipeline GSDeviceVK::ColourClipResolvePipeline(bool depth, bool feedback)
{
	EnsureConvertPipeline(
		static_cast<size_t>(GSConvertVariantIndex(GSConvertStretchWord::Make(GSConvertShader::COLCLIP_RESOLVE))));
	return m_colclip_resolve_pipelines[depth][feedback];
}

// Returns the stored handle at once when it exists, when pipelines are not made on demand, when an
// earlier attempt failed or when the shader text is gone. In the last three cases the handle may
// be null.
VkPipeline GSDeviceVK::EnsureConvertPipeline(size_t index)
{
	if (m_convert_pipelines[index] || !m_convert_on_first_use || m_convert_failed[index] || m_convert_source.empty())
		return m_convert_pipelines[index];
	ConvertStages stages(*this, UtilitySource(GSShaderStage::Vertex, m_convert_source),
		UtilitySource(GSShaderStage::Vertex, NoTexcoordMacro + m_convert_source));
	if (!BuildConvertPipeline(index, stages, false))
	{
		// Remembering the failure keeps later draws from repeating the build and the error line
		// each time.
		m_convert_failed[index] = true;
		Logging::WriteFormatted(LogLevel::Error, ConsoleColour::StrongRed, "VK: Failed to make convert pipeline {}", index);
	}
	return m_convert_pipelines[index];
}

// Makes one entry of the convert table. With shadersOnly it stops after compiling, which puts the
// shaders through the cache and shows whether the source compiles, but creates no pipeline. The
// target kind, stencil, depth or colour, decides the render pass and the fixed state.
bool GSDeviceVK::BuildConvertPipeline(size_t index, ConvertStages& stages, bool shadersOnly)
{
	const VkPipelineCache pipelineCache = VKShaderCache::Instance()->GetPipelineCache(true);
	const GSConvertStretchWord word = GSConvertVariants[index];
	const GSConvertShader shader = word.Shader();
	VkShaderModule fragment = VK_NULL_HANDLE;
	bool texcoord = true;
	const bool compiled = stages.Compile(UtilitySource(GSShaderStage::Fragment,
		GSShaderText::ConvertShaderMacros(word) + m_convert_source, GSConvertShaderName(shader)), fragment, texcoord);
	// Taken into ownership before the result is tested, because Compile can fail with a fragment
	// module already made.
	const ScopedModule ps(m_device, fragment);
	if (!compiled || shadersOnly)
		return compiled;

	Vulkan::GraphicsPipelineBuilder gpb;
	SetUtilityState(gpb, m_utility_pipeline_layout, m_features.provoking_vertex_last, texcoord);
	stages.SetStages(gpb, fragment, texcoord);
	if (WritesStencil(shader))
	{
		gpb.SetRenderPass(GetFixedRenderPass(FixedRenderPass::DestinationAlphaSetup), 0);
		// The compare always passes, so each fragment the shader does not discard writes 1 into
		// the lowest stencil bit, and a discarded one leaves the stencil as it was. The masks keep
		// the other bits unchanged.
		const VkStencilOpState op = {VK_STENCIL_OP_KEEP, VK_STENCIL_OP_REPLACE, VK_STENCIL_OP_KEEP, VK_COMPARE_OP_ALWAYS,
			1, 1, 1};
		gpb.SetStencilState(true, op, op);
	}
	else if (word.DepthTarget())
	{
		gpb.SetRenderPass(GetRenderPass(VK_FORMAT_UNDEFINED, DepthFormat(), VK_ATTACHMENT_LOAD_OP_DONT_CARE,
							  VK_ATTACHMENT_STORE_OP_STORE, VK_ATTACHMENT_LOAD_OP_LOAD, VK_ATTACHMENT_STORE_OP_STORE,
							  VK_ATTACHMENT_LOAD_OP_DONT_CARE, VK_ATTACHMENT_STORE_OP_DONT_CARE, false, false),
			0);
		// Vulkan writes depth only while the depth test is enabled, so the test is on with a
		// comparison that always passes.
		gpb.SetDepthState(true, true, VK_COMPARE_OP_ALWAYS);
	}
	else
	{
		// The attachment format has to match the real target, as it is part of render pass
		// compatibility. Load and store operations are not, so a pipeline made against a "don't
		// care" pass also works in passes that load or clear.
		const VkFormat output = LookupNativeFormat(GSConvertShaderOutputFormat(shader));
		gpb.SetRenderPass(GetRenderPass(output, VK_FORMAT_UNDEFINED, VK_ATTACHMENT_LOAD_OP_DONT_CARE,
							  VK_ATTACHMENT_STORE_OP_STORE, VK_ATTACHMENT_LOAD_OP_DONT_CARE, VK_ATTACHMENT_STORE_OP_DONT_CARE,
							  VK_ATTACHMENT_LOAD_OP_DONT_CARE, VK_ATTACHMENT_STORE_OP_DONT_CARE, false, false),
			0);
	}
	gpb.SetColorWriteMask(0, word.WriteMask());
	m_convert_pipelines[index] = gpb.Create(m_device, pipelineCache, false);
	if (!m_convert_pipelines[index])
		return false;

	if (shader == GSConvertShader::COLCLIP_INIT || shader == GSConvertShader::COLCLIP_RESOLVE)
	{
		const bool init = shader == GSConvertShader::COLCLIP_INIT;
		auto& pipelines = init ? m_colclip_setup_pipelines : m_colclip_resolve_pipelines;
		// The colour clip shaders also run inside the Tfx render passes, whose attachments differ
		// from the plain colour pass above. Each combination of depth and feedback gets its own
		// pipeline, four in all; the builder keeps its state and only the render pass changes.
		for (uint32_t depth = 0; depth < 2; depth++)
		{
			for (uint32_t feedback = 0; feedback < 2; feedback++)
			{
				constexpr uint32_t dontCare = NumLoadOps - 1;
				gpb.SetRenderPass(
					TfxRenderPass(TfxRenderPassIndex(1, depth, init ? 1 : 0, 0, feedback, 0, dontCare, dontCare)), 0);
				pipelines[depth][feedback] = gpb.Create(m_device, pipelineCache, false);
				if (!pipelines[depth][feedback])
					return false;
			}
		}
	}
	return true;
}

// Loads the convert shader text and makes the convert and primitive-id pipelines. On failure it
// returns at once, and whatever was made so far stays in the tables for DestroyPipelines.
bool GSDeviceVK::CreateConvertPipelines()
{
	std::optional<std::string> text = ReadShaderTextOrReport("shaders/vulkan/convert.glsl");
	if (!text)
		return false;
	// Kept as a member because first-use builds and the sharpening pipelines compile from it
	// later.
	m_convert_source = std::move(*text);

	const VkPipelineCache pipelineCache = VKShaderCache::Instance()->GetPipelineCache(true);
	ConvertStages stages(*this, UtilitySource(GSShaderStage::Vertex, m_convert_source),
		UtilitySource(GSShaderStage::Vertex, NoTexcoordMacro + m_convert_source));
	// Without a test override, pipelines are put off only on devices that report themselves as a
	// CPU.
	m_convert_on_first_use =
		s_convert_on_first_use_for_test.value_or(m_device_properties.deviceType == VK_PHYSICAL_DEVICE_TYPE_CPU);
	// A new creation gets a new chance: failures noted before it no longer block a build.
	m_convert_failed = {};
	// Made on first use: only the shaders now, so that a first use compiles nothing and a source
	// that does not compile still fails creation.
	for (size_t i = 0; i < GSConvertVariantCount; i++)
	{
		if (!BuildConvertPipeline(i, stages, m_convert_on_first_use))
			return false;
	}

	Vulkan::GraphicsPipelineBuilder gpb;
	// The primitive-id image set-up writes its value into R only.
	const std::string primIdText = GSShaderText::PrimIDInitMacros() + m_convert_source;
	// These are made right away, even when the convert pipelines wait for their first use.
	for (uint32_t variant = 0; variant < NumPrimIDSetupVariants; variant++)
	{
		VkShaderModule fragment = VK_NULL_HANDLE;
		bool texcoord = true;
		const bool compiled = stages.Compile(
			UtilitySource(GSShaderStage::Fragment, primIdText, GSShaderText::PrimIDInitEntry(variant)), fragment, texcoord);
		const ScopedModule ps(m_device, fragment);
		if (!compiled)
			return false;
		SetUtilityState(gpb, m_utility_pipeline_layout, m_features.provoking_vertex_last, texcoord);
		stages.SetStages(gpb, fragment, texcoord);
		gpb.SetColorWriteMask(0, VK_COLOR_COMPONENT_R_BIT);
		// A render pass with a depth attachment is not compatible with one without, so each
		// variant needs a pipeline for both.
		for (const bool depth : {false, true})
		{
			gpb.SetRenderPass(
				GetFixedRenderPass(depth ? FixedRenderPass::PrimIDSetupDepthLoad : FixedRenderPass::PrimIDSetupNoDepth), 0);
			m_primid_setup_pipelines[depth][variant] = gpb.Create(m_device, pipelineCache, false);
			if (!m_primid_setup_pipelines[depth][variant])
				return false;
		}
	}
	return true;
}

bool GSDeviceVK::CreatePresentPipelines()
{
	const std::optional<std::string> text = ReadShaderTextOrReport("shaders/vulkan/present.glsl");
	if (!text)
		return false;
	VKShaderCache& cache = *VKShaderCache::Instance();
	const VkPipelineCache pipelineCache = cache.GetPipelineCache(true);
	// One vertex module serves the whole loop, so it is owned outside it, while each fragment
	// module goes at the end of its round.
	const ScopedModule vs(m_device, cache.GetVertexShader(UtilitySource(GSShaderStage::Vertex, *text)));
	if (!vs)
		return false;

	Vulkan::GraphicsPipelineBuilder gpb;
	for (uint32_t shader = 0; shader < GSPresentShaderCount; shader++)
	{
		// The shader number doubles as table index, and its name picks the entry point in the one
		// source file.
		const ScopedModule ps(m_device, cache.GetFragmentShader(UtilitySource(GSShaderStage::Fragment, *text,
											GSPresentShaderName(static_cast<GSPresentShader>(shader)))));
		if (!ps)
			return false;
		SetUtilityState(gpb, m_utility_pipeline_layout, m_features.provoking_vertex_last);
		gpb.SetRenderPass(GetFixedRenderPass(FixedRenderPass::Present), 0);
		gpb.SetShaderStage(VK_SHADER_STAGE_VERTEX_BIT, vs.get(), "main");
		gpb.SetShaderStage(VK_SHADER_STAGE_FRAGMENT_BIT, ps.get(), "main");
		m_present_pipelines[shader] = gpb.Create(m_device, pipelineCache, false);
		if (!m_present_pipelines[shader])
			return false;
	}
	return true;
}

namespace
{
	// Fragment entries "ps_main0" ... of one file against one pass, with the file's own vertex stage.
	template <size_t N>
	bool CreateNumberedPipelines(GSDeviceVK& device, const char* name, VkRenderPass renderPass, bool blend,
		const std::function<std::string(GSShaderStage, std::string_view, std::string_view)>& source,
		std::array<VkPipeline, N>& pipelines)
	{
		const std::optional<std::string> text = GSDevice::ReadShaderTextOrReport(name);
		if (!text)
			return false;
		VKShaderCache& cache = *VKShaderCache::Instance();
		const VkPipelineCache pipelineCache = cache.GetPipelineCache(true);
		const ScopedModule vs(device.Device(), cache.GetVertexShader(source(GSShaderStage::Vertex, *text, {})));
		if (!vs)
			return false;
		Vulkan::GraphicsPipelineBuilder gpb;
		for (size_t i = 0; i < N; i++)
		{
			const ScopedModule ps(device.Device(),
				cache.GetFragmentShader(source(GSShaderStage::Fragment, *text, fmt::format("ps_main{}", i))));
			if (!ps)
				return false;
			SetUtilityState(gpb, device.UtilityPipelineLayout(), device.Features().provoking_vertex_last);
			gpb.SetRenderPass(renderPass, 0);
			// Has to follow SetUtilityState, which switches blending off.
			if (blend)
				SetAlphaBlending(gpb);
			gpb.SetShaderStage(VK_SHADER_STAGE_VERTEX_BIT, vs.get(), "main");
			gpb.SetShaderStage(VK_SHADER_STAGE_FRAGMENT_BIT, ps.get(), "main");
			pipelines[i] = gpb.Create(device.Device(), pipelineCache, false);
			if (!pipelines[i])
				return false;
		}
		return true;
	}
} // namespace

bool GSDeviceVK::CreateInterlacePipelines()
{
	// Blending stays off, so the shader output replaces the target pixels.
	return CreateNumberedPipelines(*this, "shaders/vulkan/interlace.glsl", GetFixedRenderPass(FixedRenderPass::RGBA8Load),
		false, [this](GSShaderStage stage, std::string_view body, std::string_view entry) {
			return UtilitySource(stage, body, entry);
		},
		m_interlace_pipelines);
}

bool GSDeviceVK::CreateMergePipelines()
{
	// Blending is on so that MergePass can lay circuit 1 over what the target already holds.
	return CreateNumberedPipelines(*this, "shaders/vulkan/merge.glsl", GetFixedRenderPass(FixedRenderPass::RGBA8Load), true,
		[this](GSShaderStage stage, std::string_view body, std::string_view entry) {
			return UtilitySource(stage, body, entry);
		},
		m_merge_pipelines);
}

// Makes the FXAA and shade boost pipelines. Both use the RGBA8Load pass although their draws open
// a discarding pass, since load operations do not count for compatibility.
bool GSDeviceVK::CreatePostProcessingPipelines()
{
	VKShaderCache& cache = *VKShaderCache::Instance();
	const VkPipelineCache pipelineCache = cache.GetPipelineCache(true);
	const VkRenderPass renderPass = GetFixedRenderPass(FixedRenderPass::RGBA8Load);
	Vulkan::GraphicsPipelineBuilder gpb;
	{
		// FXAA has no vertex stage of its own and borrows the one from convert.glsl. The file is
		// read again here, so this step does not depend on m_convert_source.
		const std::optional<std::string> convert = ReadShaderTextOrReport("shaders/vulkan/convert.glsl");
		if (!convert)
			return false;
		const std::optional<std::string> fxaa = ReadShaderTextOrReport("shaders/common/fxaa.fx");
		if (!fxaa)
			return false;
		const ScopedModule vs(m_device, cache.GetVertexShader(UtilitySource(GSShaderStage::Vertex, *convert)));
		if (!vs)
			return false;
		// The macro has to stand in front of the shared FXAA source, because the preprocessor must
		// see it before the code that tests it.
		const ScopedModule ps(m_device,
			cache.GetFragmentShader(UtilitySource(GSShaderStage::Fragment, "#define FXAA_GLSL_VK 1\n" + *fxaa, "ps_main")));
		if (!ps)
			return false;
		SetUtilityState(gpb, m_utility_pipeline_layout, m_features.provoking_vertex_last);
		gpb.SetRenderPass(renderPass, 0);
		gpb.SetShaderStage(VK_SHADER_STAGE_VERTEX_BIT, vs.get(), "main");
		gpb.SetShaderStage(VK_SHADER_STAGE_FRAGMENT_BIT, ps.get(), "main");
		m_fxaa_pipeline = gpb.Create(m_device, pipelineCache, false);
		if (!m_fxaa_pipeline)
			return false;
	}
	{
		const std::optional<std::string> shadeboost = ReadShaderTextOrReport("shaders/vulkan/shadeboost.glsl");
		if (!shadeboost)
			return false;
		// Both stages are compiled before either is tested; the owners release whichever one was
		// made if the other failed.
		const ScopedModule vs(m_device, cache.GetVertexShader(UtilitySource(GSShaderStage::Vertex, *shadeboost)));
		const ScopedModule ps(m_device, cache.GetFragmentShader(UtilitySource(GSShaderStage::Fragment, *shadeboost)));
		if (!vs || !ps)
			return false;
		SetUtilityState(gpb, m_utility_pipeline_layout, m_features.provoking_vertex_last);
		gpb.SetRenderPass(renderPass, 0);
		gpb.SetShaderStage(VK_SHADER_STAGE_VERTEX_BIT, vs.get(), "main");
		gpb.SetShaderStage(VK_SHADER_STAGE_FRAGMENT_BIT, ps.get(), "main");
		m_shadeboost_pipeline = gpb.Create(m_device, pipelineCache, false);
		if (!m_shadeboost_pipeline)
			return false;
	}
	return true;
}

// Needs m_convert_source to be filled, as the vertex stage comes from the convert shader.
bool GSDeviceVK::CreateCASPipelines()
{
	std::optional<std::string> cas = ReadShaderTextOrReport("shaders/vulkan/cas.glsl");
	if (!cas || !LoadCASShaderSource(*cas))
		return false;
	const VkPipelineCache pipelineCache = VKShaderCache::Instance()->GetPipelineCache(true);
	ConvertStages stages(*this, UtilitySource(GSShaderStage::Vertex, m_convert_source),
		UtilitySource(GSShaderStage::Vertex, NoTexcoordMacro + m_convert_source));
	Vulkan::GraphicsPipelineBuilder gpb;
	// The loop value is both the macro value and the table index, matching CasPass, which takes
	// entry 1 for sharpening only and entry 0 otherwise.
	for (uint32_t sharpenOnly = 0; sharpenOnly < 2; sharpenOnly++)
	{
		VkShaderModule fragment = VK_NULL_HANDLE;
		bool texcoord = true;
		const bool compiled = stages.Compile(
			UtilitySource(GSShaderStage::Fragment, fmt::format("#define CAS_SHARPEN_ONLY {}\n", sharpenOnly) + *cas), fragment,
			texcoord);
		const ScopedModule ps(m_device, fragment);
		if (!compiled)
			return false;
		SetUtilityState(gpb, m_utility_pipeline_layout, m_features.provoking_vertex_last, texcoord);
		stages.SetStages(gpb, fragment, texcoord);
		gpb.SetRenderPass(GetFixedRenderPass(FixedRenderPass::RGBA8Discard), 0);
		m_cas_pipelines[sharpenOnly] = gpb.Create(m_device, pipelineCache, false);
		if (!m_cas_pipelines[sharpenOnly])
			return false;
	}
	// Set only after both pipelines exist, so a failure on the way never announces the feature.
	m_features.cas_sharpening = true;
	return true;
}

// Sets its state by hand instead of through SetUtilityState, because ImGui draws triangle lists
// with a vertex layout of its own. It shares the present render pass, so it can be drawn in the
// same pass as the presented frame.
bool GSDeviceVK::CreateImGuiPipeline()
{
	// The lines are logged as they are; the user sees the failure through the report as well.
	const auto fail = [](const char* message) {
		Logging::WriteView(LogLevel::Error, ConsoleColour::StrongRed, message);
		Host::ReportErrorAsync("GS", message);
		return false;
	};
	const std::optional<std::string> text = ReadShaderText("shaders/vulkan/imgui.glsl");
	if (!text)
		return fail("VK: Failed to read imgui.glsl");
	VKShaderCache& cache = *VKShaderCache::Instance();
	const ScopedModule vs(m_device, cache.GetVertexShader(UtilitySource(GSShaderStage::Vertex, *text, "vs_main")));
	if (!vs)
		return fail("VK: Failed to compile ImGui vertex shader");
	const ScopedModule ps(m_device, cache.GetFragmentShader(UtilitySource(GSShaderStage::Fragment, *text, "ps_main")));
	if (!ps)
		return fail("VK: Failed to compile ImGui pixel shader");

	Vulkan::GraphicsPipelineBuilder gpb;
	gpb.SetPipelineLayout(m_utility_pipeline_layout);
	gpb.SetRenderPass(GetFixedRenderPass(FixedRenderPass::Present), 0);
	// Position takes 8 bytes, the texture coordinate 8 and the packed colour 4, which makes the
	// stride of 20. The UNORM format turns a colour byte of 255 into 1.0 for the shader.
	gpb.AddVertexBuffer(0, 20);
	gpb.AddVertexAttribute(0, 0, VK_FORMAT_R32G32_SFLOAT, 0);
	gpb.AddVertexAttribute(1, 0, VK_FORMAT_R32G32_SFLOAT, 8);
	gpb.AddVertexAttribute(2, 0, VK_FORMAT_R8G8B8A8_UNORM, 16);
	gpb.SetPrimitiveTopology(VK_PRIMITIVE_TOPOLOGY_TRIANGLE_LIST);
	gpb.SetShaderStage(VK_SHADER_STAGE_VERTEX_BIT, vs.get(), "main");
	gpb.SetShaderStage(VK_SHADER_STAGE_FRAGMENT_BIT, ps.get(), "main");
	gpb.SetNoCullRasterizationState();
	gpb.SetNoDepthTestState();
	SetAlphaBlending(gpb);
	gpb.SetDynamicViewportAndScissorState();
	gpb.AddDynamicState(VK_DYNAMIC_STATE_BLEND_CONSTANTS);
	gpb.AddDynamicState(VK_DYNAMIC_STATE_LINE_WIDTH);
	m_imgui_pipeline = gpb.Create(m_device, cache.GetPipelineCache(true), false);
	if (!m_imgui_pipeline)
		return fail("VK: Failed to compile ImGui pipeline");
	return true;
}

// The GPU must have finished with these pipelines, as Vulkan forbids destroying one that pending
// work still uses. Null entries are skipped, so this also works after a partial creation.
void GSDeviceVK::DestroyPipelines()
{
	const auto destroy = [this](VkPipeline& pipeline) {
		if (pipeline)
			vkDestroyPipeline(m_device, pipeline, nullptr);
		// Resetting the handle makes a second call harmless and stops a stale handle from being
		// returned later.
		pipeline = VK_NULL_HANDLE;
	};
	for (VkPipeline& pipeline : m_convert_pipelines)
		destroy(pipeline);
	for (auto* table : {&m_colclip_setup_pipelines, &m_colclip_resolve_pipelines})
	{
		for (auto& row : *table)
			for (VkPipeline& pipeline : row)
				destroy(pipeline);
	}
	for (auto& row : m_primid_setup_pipelines)
		for (VkPipeline& pipeline : row)
			destroy(pipeline);
	for (VkPipeline& pipeline : m_present_pipelines)
		destroy(pipeline);
	for (VkPipeline& pipeline : m_interlace_pipelines)
		destroy(pipeline);
	for (VkPipeline& pipeline : m_merge_pipelines)
		destroy(pipeline);
	for (VkPipeline& pipeline : m_cas_pipelines)
		destroy(pipeline);
	destroy(m_fxaa_pipeline);
	destroy(m_shadeboost_pipeline);
	destroy(m_imgui_pipeline);
	// With the text gone, EnsureConvertPipeline returns the null handle instead of building again,
	// until CreateConvertPipelines loads it anew.
	m_convert_source.clear();
	m_convert_source.shrink_to_fit();
}
