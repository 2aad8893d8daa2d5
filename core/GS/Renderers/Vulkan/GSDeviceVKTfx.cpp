// GSDeviceVK: the hardware draw's pipelines and cached state. A pipeline key is built from each
// draw configuration; pipelines and the shader modules they are made of are created on first use
// and kept by key, failures included, until teardown. ApplyTfxState records only what a draw
// changed since the last one.

#include "core/GS/Renderers/Vulkan/GSDeviceVK.h"

#include "core/GS/Renderers/Vulkan/GSTextureVK.h"
#include "core/GS/Renderers/Vulkan/VKBuilders.h"
#include "core/GS/Renderers/Vulkan/VKShaderCache.h"

#include "common/Logging.h"

#include <cstring>
#include <string>

#include <fmt/format.h>

namespace
{
	// The value of the blend selectors A, B and D that stands for the destination colour.
	constexpr uint32_t kSelCd = 1;

	// Indexed directly by the factor fields of the blend key, so the order here is part of the
	// key's meaning: 14 is one and 15 is zero. Entries must not be moved without changing whoever
	// fills in the key.
	constexpr VkBlendFactor kBlendFactors[16] = {VK_BLEND_FACTOR_SRC_COLOR, VK_BLEND_FACTOR_ONE_MINUS_SRC_COLOR,
		VK_BLEND_FACTOR_DST_COLOR, VK_BLEND_FACTOR_ONE_MINUS_DST_COLOR, VK_BLEND_FACTOR_SRC1_COLOR,
		VK_BLEND_FACTOR_ONE_MINUS_SRC1_COLOR, VK_BLEND_FACTOR_SRC_ALPHA, VK_BLEND_FACTOR_ONE_MINUS_SRC_ALPHA,
		VK_BLEND_FACTOR_DST_ALPHA, VK_BLEND_FACTOR_ONE_MINUS_DST_ALPHA, VK_BLEND_FACTOR_SRC1_ALPHA,
		VK_BLEND_FACTOR_ONE_MINUS_SRC1_ALPHA, VK_BLEND_FACTOR_CONSTANT_COLOR, VK_BLEND_FACTOR_ONE_MINUS_CONSTANT_COLOR,
		VK_BLEND_FACTOR_ONE, VK_BLEND_FACTOR_ZERO};
	constexpr VkBlendOp kBlendOps[3] = {VK_BLEND_OP_ADD, VK_BLEND_OP_SUBTRACT, VK_BLEND_OP_REVERSE_SUBTRACT};
	// Indexed by the ztst field: 0 never passes, 1 always passes, 2 and 3 compare with the stored
	// depth.
	constexpr VkCompareOp kDepthTests[4] = {VK_COMPARE_OP_NEVER, VK_COMPARE_OP_ALWAYS, VK_COMPARE_OP_GREATER_OR_EQUAL,
		VK_COMPARE_OP_GREATER};
	// Indexed by the topology bits of the key. The fourth entry repeats points, so that index 3
	// still names a valid topology.
	constexpr VkPrimitiveTopology kTopologies[4] = {VK_PRIMITIVE_TOPOLOGY_POINT_LIST, VK_PRIMITIVE_TOPOLOGY_LINE_LIST,
		VK_PRIMITIVE_TOPOLOGY_TRIANGLE_LIST, VK_PRIMITIVE_TOPOLOGY_POINT_LIST};
	// VK_PIPELINE_CREATE_COLOR/DEPTH_STENCIL_ATTACHMENT_FEEDBACK_LOOP_BIT_EXT.
	constexpr VkPipelineCreateFlags kColourFeedbackLoopFlag = 0x2000000;
	constexpr VkPipelineCreateFlags kDepthFeedbackLoopFlag = 0x4000000;

	// The highest word comes first, so the text reads as one 128-bit number. It takes 35
	// characters and a terminator, well within the buffer.
	std::string SelectorText(const GSPixelShaderKey& ps)
	{
		char text[64];
		std::snprintf(text, sizeof(text), "%08X_%08X_%08X_%08X", ps.words[3], ps.words[2], ps.words[1], ps.words[0]);
		return text;
	}
} // namespace

// Hashes all 128 bits of the selector as two 64-bit halves. The words are copied out with memcpy,
// as reading them through a 64-bit pointer would break the aliasing rules.
size_t GSDeviceVK::PixelSelectorHash::operator()(const GSPixelShaderKey& key) const
{
	uint64_t low, high;
	std::memcpy(&low, &key.words[0], sizeof(low));
	std::memcpy(&high, &key.words[2], sizeof(high));
	using TfxKeyHashing::Combine;
	using TfxKeyHashing::Fnv1a;
	return static_cast<size_t>(Combine(Combine(0, Fnv1a(&low, sizeof(low))), Fnv1a(&high, sizeof(high))));
}

// Tells whether the fragment shader has to read the colour target it is drawing to. A wrong false
// would build the pipeline without feedback access. A wrong true costs an extra pipeline variant
// and the feedback path.
bool GSDeviceVK::ReadsColourTarget(const GSPixelShaderKey& ps, GSTextureHazard hazard)
{
	if (ps.fbmask || ps.tex_is_fb)
		return true;
	// The guest blend is (A - B) * C + D. With A, B and D all zero it comes to the source colour
	// whatever C is, so destination alpha as C does not count as a read here. With A = 0, B = 1
	// and D = 1 the destination colour is needed and the result is true.
	const bool anyDestinationTerm = ps.blend_a != 0 || ps.blend_b != 0 || ps.blend_d != 0;
	const bool readsAd = (ps.blend_c & 1) != 0;
	if (anyDestinationTerm && (ps.blend_a == kSelCd || ps.blend_b == kSelCd || ps.blend_d == kSelCd || readsAd))
		return true;
	if (readsAd && ps.a_masked)
		return true;
	// Relies on the order of the enum: BarrierDatm0 and the values after it are the modes that
	// read the target in the shader.
	if (ps.date >= GSPsDate::BarrierDatm0)
		return true;
	if (ps.afail == GSPsAlphaFail::ZB_ONLY || ps.afail == GSPsAlphaFail::RGB_ONLY || ps.afail == GSPsAlphaFail::RGB_ONLY_SW_Z)
		return true;
	return hazard == GSTextureHazard::RT;
}

// A ztst of 2 or more compares with stored depth, so a shader doing the test must read it. The
// afail test looks at the low two bits alone, so 1 and 5 both match.
bool GSDeviceVK::ReadsDepthTarget(const GSPixelShaderKey& ps, GSTextureHazard hazard)
{
	return ps.ztst >= 2 || (ps.afail & 3) == 1 || ps.aa1 == GSPsAA1::TRIANGLE_SW_Z || hazard == GSTextureHazard::DEPTH;
}

// Reduces a draw configuration to the state a pipeline depends on and stores it in m_pipeline_key.
// Fields that cannot affect the result are set to fixed values, because each distinct key costs a
// pipeline. A new setting that changes the pipeline must be added to the key, or draws will share
// the wrong one.
void GSDeviceVK::UpdateTfxPipelineKey(const GSHardwareDrawConfig& config)
{
	TfxPipelineKey& key = m_pipeline_key;
	const bool rovColour = config.ps.rov_color != 0;
	const bool rovDepth = config.ps.rov_depth != 0;
	key.SetPixelSelector(config.ps);
	// Worked on as a copy, since the configuration is const. Vulkan needs the vertex shader to
	// write a point size when it draws points, so the bit is forced for them.
	GSVertexShaderKey vs = config.vs;
	if (config.topology == GSDrawTopology::Point)
		vs.point_size = 1;
	key.vs = vs.key;
	// A rasterizer-ordered depth image is tested by the shader: the pipeline neither tests nor writes.
	key.dss = rovDepth ? 1 : config.depth.key;
	GSBlendSetup blend = config.blend;
	if (rovColour)
		blend.key = 0;
	// The constant is dynamic state: keys differing only in it share a pipeline.
	blend.constant = 0;
	key.blend = blend.key;
	// With rasterizer-ordered colour there is no colour attachment for the mask to act on, so one
	// fixed value keeps draws with different masks on the same pipeline.
	key.colormask = rovColour ? 15 : config.colormask;

	// This assignment also clears the flags left by the previous draw, so it must come before the
	// Set calls. Without texture barriers the two feedback flags simply stay clear.
	key.attachments = static_cast<uint32_t>(config.topology) & TfxPipelineKey::TopologyMask;
	key.Set(TfxPipelineKey::ColourAttachment, config.color_target && !rovColour);
	key.Set(TfxPipelineKey::DepthAttachment, config.depth_target && !rovDepth);
	if (m_features.texture_barrier)
	{
		key.Set(TfxPipelineKey::ColourFeedback, ReadsColourTarget(config.ps, config.tex_hazard));
		key.Set(TfxPipelineKey::DepthFeedback, ReadsDepthTarget(config.ps, config.tex_hazard));
	}
	// DepthSampled and DepthFeedback both end up as depthRead in CreateTfxPipeline. Leaving the
	// first out when the second is set avoids two keys for the same pipeline.
	if (key.Has(TfxPipelineKey::DepthAttachment) && !key.Has(TfxPipelineKey::DepthFeedback))
		key.Set(TfxPipelineKey::DepthSampled, config.sampled_texture && config.sampled_texture == config.depth_target);
}

// The result may be null. A null is stored like any other pipeline, so a key that failed is
// neither built nor logged again on later draws.
VkPipeline GSDeviceVK::GetTfxPipeline(const TfxPipelineKey& key)
{
	const auto found = m_tfx_pipelines.find(key);
	if (found != m_tfx_pipelines.end())
		return found->second;
	const VkPipeline pipeline = CreateTfxPipeline(key);
	m_tfx_pipelines.emplace(key, pipeline);
	return pipeline;
}

namespace
{
	// The vertex stage's outputs by interstage location, and the macro that leaves each out.
	struct TfxVertexOutput
	{
		// Also the bit number of this output in the input mask of the fragment shader.
		uint32_t location;
		const char* omitMacro;
	};
	constexpr TfxVertexOutput kTfxVertexOutputs[] = {
		{0, "TFX_VS_NO_TEX"},
		{1, "TFX_VS_NO_COLOUR"},
		{2, "TFX_VS_NO_COVERAGE"},
	};
	// The guest vertex (GSGuestVertex) as vertex attributes: ST, RGBA, Q, XY, Z, UV, FOG.
	struct TfxVertexAttribute
	{
		uint32_t location;
		VkFormat format;
		uint32_t offset;
	};
	// The offsets must match GSGuestVertex, which these attributes fill up to byte 32. RGBA
	// arrives in the shader as whole numbers from 0 to 255, while FOG is normalised to the range 0
	// to 1.
	constexpr TfxVertexAttribute kTfxVertexAttributes[] = {
		{0, VK_FORMAT_R32G32_SFLOAT, 0},
		{1, VK_FORMAT_R8G8B8A8_UINT, 8},
		{2, VK_FORMAT_R32_SFLOAT, 12},
		{3, VK_FORMAT_R16G16_UINT, 16},
		{4, VK_FORMAT_R32_UINT, 20},
		{5, VK_FORMAT_R16G16_UINT, 24},
		{6, VK_FORMAT_R8G8B8A8_UNORM, 28},
	};
	// Vertex modules are kept by selector (8 bits) and the outputs left out above it.
	constexpr uint32_t kOmittedOutputsShift = 8;
} // namespace

// Builds the vertex shader to suit a fragment shader, leaving out outputs that the fragment stage
// does not read. The fragment module must therefore exist first, as its inputs are the mask passed
// here.
GSDeviceVK::TfxShaderModule GSDeviceVK::GetTfxVertexShader(GSVertexShaderKey selector, uint32_t fragmentInputs)
{
	uint32_t omitted = 0;
	std::string omitDefines;
	for (const TfxVertexOutput& output : kTfxVertexOutputs)
	{
		if (fragmentInputs & (1u << output.location))
			continue;
		omitted |= 1u << output.location;
		omitDefines += fmt::format("#define {} 1\n", output.omitMacro);
	}
	// If the fragment stage reads just location 1, outputs 0 and 2 are left out: omitted is 5, and
	// the key is the selector with 0x500 added above it.
	const uint32_t key = selector.key | (omitted << kOmittedOutputsShift);
	const auto found = m_tfx_vertex_shaders.find(key);
	if (found != m_tfx_vertex_shaders.end())
		return found->second;
	GSVulkanShaderCaps caps;
	caps.features = m_features;
	caps.feedback_loop_layout = UsesFeedbackLoopLayout();
	TfxShaderModule vertex;
	// The defines go in front of the shared source so that they are in force when its conditionals
	// are reached. The call also fills in vertex.inputs, which later decides the vertex
	// attributes.
	vertex.module = VKShaderCache::Instance()->GetShaderModule(VKShaderCache::ShaderKind::Vertex,
		GSShaderText::VulkanTfxVertexSource(caps, selector, omitDefines + m_tfx_source), &vertex.inputs);
	if (!vertex.module)
		Logging::InfoErrorPrintf("VK: Vertex shader 0x%02X failed to compile; its draws are skipped", selector.key);
	m_tfx_vertex_shaders.emplace(key, vertex);
	return vertex;
}

// The key is the selector alone. The device features and the feedback layout also shape the
// source, so they must not change while cached modules are in use.
GSDeviceVK::TfxShaderModule GSDeviceVK::GetTfxFragmentShader(const GSPixelShaderKey& selector)
{
	const auto found = m_tfx_fragment_shaders.find(selector);
	if (found != m_tfx_fragment_shaders.end())
		return found->second;
	GSVulkanShaderCaps caps;
	caps.features = m_features;
	caps.feedback_loop_layout = UsesFeedbackLoopLayout();
	TfxShaderModule fragment;
	fragment.module = VKShaderCache::Instance()->GetShaderModule(
		VKShaderCache::ShaderKind::Fragment, GSShaderText::VulkanTfxFragmentSource(caps, selector, m_tfx_source), &fragment.inputs);
	if (!fragment.module)
		Logging::InfoErrorPrintf("VK: Fragment shader %s failed to compile; its draws are skipped", SelectorText(selector).c_str());
	m_tfx_fragment_shaders.emplace(selector, fragment);
	return fragment;
}

// Builds the fragment module first, then a vertex module to fit it, then the fixed state from the
// key. Returns null if either module is missing. The caller stores the result under the key it
// passed in, not under the simplified selector used here.
VkPipeline GSDeviceVK::CreateTfxPipeline(const TfxPipelineKey& key)
{
	GSPixelShaderKey ps = key.PixelSelector();
	GSBlendSetup blend = key.Blend();
	// A blend that changes nothing the mask writes is no blend; its shader needs no second output,
	// so that such keys share one fragment module.
	if (!BlendActiveForMask(blend, key.colormask))
	{
		ps.no_color1 = 1;
		// Clears the low 24 bits of the blend key and keeps the top byte.
		blend.key &= 0xFF000000u;
	}
	const TfxShaderModule fragmentModule = GetTfxFragmentShader(ps);
	// Without a fragment module there is no input mask to build a vertex shader for, so that step
	// is skipped and both handles stay null.
	const TfxShaderModule vertexModule = fragmentModule.module ? GetTfxVertexShader(key.VertexSelector(), fragmentModule.inputs) : TfxShaderModule{};
	const VkShaderModule fragment = fragmentModule.module;
	const VkShaderModule vertex = vertexModule.module;
	if (!vertex || !fragment)
	{
		Logging::InfoErrorPrintf("VK: No pipeline for pixel selector %s, vertex selector 0x%02X: its draws are skipped",
			SelectorText(key.PixelSelector()).c_str(), key.vs);
		return VK_NULL_HANDLE;
	}

	const GSDepthTestSetup dss = key.Depth();
	const bool colour = key.Has(TfxPipelineKey::ColourAttachment);
	const bool depth = key.Has(TfxPipelineKey::DepthAttachment);
	const bool colourFeedback = key.Has(TfxPipelineKey::ColourFeedback);
	const bool depthRead = key.Has(TfxPipelineKey::DepthSampled) || key.Has(TfxPipelineKey::DepthFeedback);
	// These two modes draw the pass that records primitive numbers, which has its own render pass
	// and blend state below.
	const bool primIdSetup = ps.date == GSPsDate::PrimIDInitDatm0 || ps.date == GSPsDate::PrimIDInitDatm1;

	Vulkan::GraphicsPipelineBuilder gpb;
	// Vulkan takes flat-shaded values from the first vertex of a primitive by default; this
	// switches to the last.
	if (m_features.provoking_vertex_last)
		gpb.SetProvokingVertex(VK_PROVOKING_VERTEX_MODE_LAST_VERTEX_EXT);
	gpb.SetPipelineLayout(m_tfx_pipeline_layout);
	if (primIdSetup)
	{
		gpb.SetRenderPass(GetFixedRenderPass(depth ? FixedRenderPass::PrimIDSetupDepthLoad : FixedRenderPass::PrimIDSetupNoDepth), 0);
	}
	else
	{
		// Any load op of an entry makes a compatible pass; the first is taken.
		gpb.SetRenderPass(TfxRenderPass(TfxRenderPassIndex(colour, depth, ps.colclip_hw, dss.date, colourFeedback, depthRead,
							  colour ? 0 : NumLoadOps - 1, depth ? 0 : NumLoadOps - 1)),
			0);
	}
	gpb.SetPrimitiveTopology(kTopologies[key.attachments & TfxPipelineKey::TopologyMask]);
	gpb.SetRasterizationState(VK_POLYGON_MODE_FILL, VK_CULL_MODE_NONE, VK_FRONT_FACE_CLOCKWISE);
	if (m_optional_extensions.line_rasterization && key.Topology() == GSDrawTopology::Line)
		gpb.SetLineRasterizationMode(VK_LINE_RASTERIZATION_MODE_BRESENHAM_EXT);
	gpb.SetDynamicViewportAndScissorState();
	// Goes with the constant that UpdateTfxPipelineKey sets to zero: the real value must be set on
	// the command buffer, as the pipeline does not hold it.
	gpb.AddDynamicState(VK_DYNAMIC_STATE_BLEND_CONSTANTS);
	gpb.AddDynamicState(VK_DYNAMIC_STATE_LINE_WIDTH);
	gpb.SetShaderStage(VK_SHADER_STAGE_VERTEX_BIT, vertex, "main");
	gpb.SetShaderStage(VK_SHADER_STAGE_FRAGMENT_BIT, fragment, "main");

	// An expanding vertex shader is given no vertex attributes, so its vertex input state stays
	// empty.
	if (key.VertexSelector().expand == GSVertexExpand::None)
	{
		gpb.AddVertexBuffer(0, sizeof(GSGuestVertex));
		// Only what the vertex stage reads: an optimised one drops the attributes it ignores.
		for (const TfxVertexAttribute& attribute : kTfxVertexAttributes)
		{
			if (vertexModule.inputs & (1u << attribute.location))
				gpb.AddVertexAttribute(attribute.location, 0, attribute.format, attribute.offset);
		}
	}

	// Vulkan writes depth only while the depth test is enabled. A test that always passes is
	// therefore kept on when zwe is set, and turned off when there is nothing to write.
	if (depth)
		gpb.SetDepthState(dss.ztst != 1 || dss.zwe, dss.zwe, kDepthTests[dss.ztst]);
	if (depth && dss.date)
	{
		// A pixel passes where stencil bit 0 is 1. With date_one, the first fragment to pass both
		// stencil and depth clears the bit, so later fragments on that pixel are rejected.
		const VkStencilOpState op = {VK_STENCIL_OP_KEEP, dss.date_one ? VK_STENCIL_OP_ZERO : VK_STENCIL_OP_KEEP,
			VK_STENCIL_OP_KEEP, VK_COMPARE_OP_EQUAL, 1, 1, 1};
		gpb.SetStencilState(true, op, op);
	}

	if (primIdSetup)
	{
		// The minimum leaves the lowest value written to each pixel in the red channel, whatever
		// order the fragments arrive in. Vulkan ignores the blend factors for this operation.
		gpb.SetBlendAttachment(0, true, VK_BLEND_FACTOR_ONE, VK_BLEND_FACTOR_ZERO, VK_BLEND_OP_MIN, VK_BLEND_FACTOR_ONE,
			VK_BLEND_FACTOR_ZERO, VK_BLEND_OP_ADD, VK_COLOR_COMPONENT_R_BIT);
	}
	else if (blend.enable)
	{
		// The equation field is checked against the table of three, and a larger value falls back
		// to addition. Alpha is always combined by addition.
		gpb.SetBlendAttachment(0, true, kBlendFactors[blend.src_factor], kBlendFactors[blend.dst_factor],
			kBlendOps[blend.equation < 3 ? blend.equation : 0], kBlendFactors[blend.src_factor_alpha],
			kBlendFactors[blend.dst_factor_alpha], VK_BLEND_OP_ADD, key.colormask & 15);
	}
	else
	{
		gpb.SetBlendAttachment(0, false, VK_BLEND_FACTOR_ONE, VK_BLEND_FACTOR_ZERO, VK_BLEND_OP_ADD, VK_BLEND_FACTOR_ONE,
			VK_BLEND_FACTOR_ZERO, VK_BLEND_OP_ADD, key.colormask & 15);
	}

	if (colourFeedback)
	{
		// Framebuffer fetch needs ordered attachment access, while the feedback layout needs its
		// own pipeline flag. With neither, no flag is set and the target is read as an input
		// attachment with barriers.
		if (m_features.framebuffer_fetch)
			gpb.AddBlendFlags(VK_PIPELINE_COLOR_BLEND_STATE_CREATE_RASTERIZATION_ORDER_ATTACHMENT_ACCESS_BIT_EXT);
		else if (m_optional_extensions.attachment_feedback_loop_layout)
			gpb.AddPipelineFlags(kColourFeedbackLoopFlag);
	}
	if (depthRead && m_optional_extensions.attachment_feedback_loop_layout && !m_features.framebuffer_fetch)
		gpb.AddPipelineFlags(kDepthFeedbackLoopFlag);

	return gpb.Create(m_device, VKShaderCache::Instance()->GetPipelineCache(true), false);
}

// Sends the pending state for the next hardware draw. If uniform space runs out, the command
// buffer is submitted and the work starts again, once at most and not at all when alreadyExecuted
// is set. On false the state was not fully sent, so the draw must not be recorded.
bool GSDeviceVK::ApplyTfxState(bool alreadyExecuted)
{
	for (int attempt = 0;; attempt++)
	{
		// Clean flags are not enough: after a utility draw the bindings belong to another pipeline
		// layout and have to be sent again.
		if (m_layout_kind == LayoutKind::Tfx && m_dirty_flags == 0)
			return true;
		uint32_t dirty = m_dirty_flags;
		// Takes off the low 18 flags except the utility texture's, which stays pending for the
		// utility path. The local copy still holds what must be sent now.
		m_dirty_flags &= ~(((1u << 18) - 1) & ~DirtyFlagUtilityTexture);

		const VkDeviceSize alignment = m_device_properties.limits.minUniformBufferOffsetAlignment;
		const char* failure = nullptr;
		if (dirty & DirtyFlagVertexUniforms)
		{
			// Dynamic uniform offsets must be multiples of this device limit, hence the aligned
			// reservation.
			if (m_vertex_uniform_stream_buffer.ReserveMemory(VertexUniformBlockSize, static_cast<uint32_t>(alignment)))
			{
				std::memcpy(m_vertex_uniform_stream_buffer.GetCurrentHostPointer(), m_vertex_constants.data(),
					VertexUniformBlockSize);
				m_vertex_uniform_offset = m_vertex_uniform_stream_buffer.GetCurrentOffset();
				m_vertex_uniform_stream_buffer.CommitMemory(VertexUniformBlockSize);
				// The block now lies at a new offset, which takes effect only when the descriptor
				// set is bound again.
				dirty |= DirtyFlagUniformSet;
			}
			else
			{
				failure = "vertex";
			}
		}
		if (!failure && (dirty & DirtyFlagPixelUniforms))
		{
			if (m_fragment_uniform_stream_buffer.ReserveMemory(FragmentUniformBlockSize, static_cast<uint32_t>(alignment)))
			{
				std::memcpy(m_fragment_uniform_stream_buffer.GetCurrentHostPointer(), m_pixel_constants.data(),
					FragmentUniformBlockSize);
				m_pixel_uniform_offset = m_fragment_uniform_stream_buffer.GetCurrentOffset();
				m_fragment_uniform_stream_buffer.CommitMemory(FragmentUniformBlockSize);
				dirty |= DirtyFlagUniformSet;
			}
			else
			{
				failure = "pixel";
			}
		}
		// Both blocks are handled before any command is recorded, so a retry never leaves half the
		// state in the old command buffer. If the vertex block fitted and the pixel block did not,
		// the vertex flag is still in dirty and that block is copied again.
		if (failure)
		{
			// What was taken off stays to be sent.
			m_dirty_flags |= dirty;
			if (alreadyExecuted || attempt > 0)
			{
				Logging::InfoErrorPrintf("VK: Failed to reserve %s uniform space", failure);
				return false;
			}
			char reason[64];
			std::snprintf(reason, sizeof(reason), "Ran out of %s uniform space", failure);
			ExecuteCommandBufferAndRestartRenderPass(false, reason);
			// A failed submission leaves no command buffer to send the state into.
			if (m_device_lost)
				return false;
			continue;
		}

		// Read after the uniform step, because a submission there can replace the current command
		// buffer.
		const VkCommandBuffer cmd = m_current_command_buffer;
		if (m_layout_kind != LayoutKind::Tfx)
		{
			m_layout_kind = LayoutKind::Tfx;
			// Slots whose textures have moved to an attachment layout since would name a wrong layout.
			for (const uint32_t slot : {2u, 4u})
			{
				const GSTextureVK::Layout layout = m_tfx_textures[slot]->GetLayout();
				if (m_tfx_textures[slot] != m_null_texture.get() && layout != GSTextureVK::Layout::ShaderReadOnly &&
					layout != GSTextureVK::Layout::FeedbackLoop)
					m_tfx_textures[slot] = m_null_texture.get();
			}
			// The utility layout has displaced these bindings, so all of them are sent again even
			// if their values did not change.
			dirty |= DirtyFlagAllTextures | DirtyFlagUniformSet | DirtyFlagPushConstants;
		}
		if (dirty & DirtyFlagUniformSet)
		{
			// Vulkan matches dynamic offsets to the set's dynamic bindings in order, so the vertex
			// offset must stay first.
			const uint32_t offsets[2] = {m_vertex_uniform_offset, m_pixel_uniform_offset};
			vkCmdBindDescriptorSets(cmd, VK_PIPELINE_BIND_POINT_GRAPHICS, m_tfx_pipeline_layout, 0, 1,
				&m_tfx_uniform_descriptor_set, 2, offsets);
		}
		if ((dirty & DirtyFlagPushConstants) && m_features.vs_expand)
		{
			// The last two values are cleared before the push, so whatever was stored there does
			// not reach the shader.
			m_expand_constants[2] = 0;
			m_expand_constants[3] = 0;
			vkCmdPushConstants(cmd, m_tfx_pipeline_layout, VK_SHADER_STAGE_VERTEX_BIT, 0, ExpandPushConstantSize,
				m_expand_constants.data());
		}
		if (dirty & DirtyFlagAllTextures)
		{
			// With barriers but no feedback layout, slot 2 is read as an input attachment;
			// otherwise it is a plain image. The choice must agree with the shader source, which
			// receives the same layout setting through its caps.
			const bool asInput = m_features.texture_barrier && !UsesFeedbackLoopLayout();
			Vulkan::DescriptorSetUpdateBuilder writes;
			for (uint32_t slot = 0; slot < NumTfxTextureSlots; slot++)
			{
				// Each texture slot's dirty flag is the bit with the slot's own number, so slot
				// numbers and flag values must stay in step.
				if (!(dirty & (1u << slot)))
					continue;
				GSTextureVK* const texture = m_tfx_textures[slot];
				const VkImageLayout layout = texture->GetVkLayout();
				switch (slot)
				{
					case 0:
						writes.AddCombinedImageSamplerDescriptorWrite(VK_NULL_HANDLE, slot, texture->GetView(), m_tfx_sampler, layout);
						break;
					case 2:
						if (asInput)
							writes.AddInputAttachmentDescriptorWrite(VK_NULL_HANDLE, slot, texture->GetView(), layout);
						else
							writes.AddImageDescriptorWrite(VK_NULL_HANDLE, slot, texture->GetView(), layout);
						break;
					case 5:
					case 6:
						writes.AddImageDescriptorWrite(VK_NULL_HANDLE, slot, texture->GetView(), layout, true);
						break;
					default:
						writes.AddImageDescriptorWrite(VK_NULL_HANDLE, slot, texture->GetView(), layout);
						break;
				}
			}
			// The writes are pushed into the command buffer as set 1, which is why they name no
			// descriptor set. Unchanged slots keep what was pushed before.
			writes.PushUpdate(cmd, VK_PIPELINE_BIND_POINT_GRAPHICS, m_tfx_pipeline_layout, 1);
		}
		ApplyFixedState(dirty);
		return true;
	}
}

// Destroys the cached pipelines and shader modules. The GPU must have finished with the pipelines
// first. Entries can be null, since failures are cached too. Clearing the maps lets later draws
// build everything anew and try failed keys again.
void GSDeviceVK::DestroyTfxObjects()
{
	for (auto& [key, pipeline] : m_tfx_pipelines)
	{
		if (pipeline)
			vkDestroyPipeline(m_device, pipeline, nullptr);
	}
	m_tfx_pipelines.clear();
	for (auto& [key, vertex] : m_tfx_vertex_shaders)
	{
		if (vertex.module)
			vkDestroyShaderModule(m_device, vertex.module, nullptr);
	}
	m_tfx_vertex_shaders.clear();
	for (auto& [key, fragment] : m_tfx_fragment_shaders)
	{
		if (fragment.module)
			vkDestroyShaderModule(m_device, fragment.module, nullptr);
	}
	m_tfx_fragment_shaders.clear();
	// Forgets the destroyed handle, so that it cannot be taken for a pipeline that is still bound.
	m_current_pipeline = VK_NULL_HANDLE;
}
