/*
 * Collects the parts of Vulkan create-info structures and descriptor writes in fixed-size member
 * arrays, then hands them to the matching Vulkan call. The create infos point into the builder's
 * own members, so they hold only while the builder stays at its address; handles and entry-point
 * names are kept as given and must live until the call. An addition that does not fit is reported
 * and dropped, leaving the rest as it was. A failed Create logs, returns a null handle and keeps
 * the description. What success does to it differs: layout builders reset themselves, pipeline and
 * framebuffer builders do so on request, and the render-pass builder keeps it.
 */
#include "core/GS/Renderers/Vulkan/VKBuilders.h"

#include "core/GS/Renderers/Common/GSShaderCompileStats.h"
#include "core/GS/Renderers/Vulkan/VKResult.h"

#include "common/Assertions.h"
#include "common/Timer.h"

namespace
{
	constexpr VkColorComponentFlags kWriteRGBA =
		VK_COLOR_COMPONENT_R_BIT | VK_COLOR_COMPONENT_G_BIT | VK_COLOR_COMPONENT_B_BIT | VK_COLOR_COMPONENT_A_BIT;

	// True when count < capacity; otherwise reports the overflow and refuses the addition.
	bool HasRoom(uint32_t count, uint32_t capacity, const char* function)
	{
		// The count may also be an index about to be written: with a capacity of 8, index 7 passes
		// and index 8 is refused.
		if (count < capacity) [[likely]]
			return true;
		ReportAssertionFailure(__FILE__, __LINE__, function, "Builder capacity exceeded; the addition is refused");
		return false;
	}
} // namespace

// Links next at the end of the pNext list that starts at structure, unless it is linked already.
// From A -> B, adding C gives A -> B -> C, and adding B again changes nothing. A null next also
// changes nothing, since it compares equal to the pNext at the tail.
void Vulkan::AddPointerToChain(void* structure, const void* next)
{
	// A structure linked to itself would make the list endless for whoever walks it.
	if (structure == next)
		return;
	VkBaseOutStructure* current = static_cast<VkBaseOutStructure*>(structure);
	for (;;)
	{
		// Tested before the tail test, so that a repeated call ends here. Appending a structure
		// that is already the tail would make it point to itself.
		if (current->pNext == next)
			return;
		if (!current->pNext)
		{
			current->pNext = static_cast<VkBaseOutStructure*>(const_cast<void*>(next));
			return;
		}
		current = current->pNext;
	}
}

// ------------------------------------------------------------------------------------------------
// Graphics pipelines

Vulkan::GraphicsPipelineBuilder::GraphicsPipelineBuilder()
{
	Clear();
}

// Returns every part to a default and renews the pointers into the members, which the zeroing of
// each structure has just wiped. It leaves a filled, unculled triangle list with no depth, stencil
// or blending, and one colour attachment that is fully written. Shader stages, layout and render
// pass are empty and must be given again.
void Vulkan::GraphicsPipelineBuilder::Clear()
{
	m_ci = {VK_STRUCTURE_TYPE_GRAPHICS_PIPELINE_CREATE_INFO};
	m_shaderStages = {};

	m_vertexInputState = {VK_STRUCTURE_TYPE_PIPELINE_VERTEX_INPUT_STATE_CREATE_INFO};
	m_vertexInputState.pVertexBindingDescriptions = m_vertexBuffers.data();
	m_vertexInputState.pVertexAttributeDescriptions = m_vertexAttributes.data();
	m_vertexBuffers = {};
	m_vertexAttributes = {};

	m_inputAssembly = {VK_STRUCTURE_TYPE_PIPELINE_INPUT_ASSEMBLY_STATE_CREATE_INFO};
	m_inputAssembly.topology = VK_PRIMITIVE_TOPOLOGY_TRIANGLE_LIST;

	// Resetting the three structures together also empties their pNext links, so the line and
	// provoking-vertex states are out of the chain until their setters are called again.
	m_rasterizationState = {VK_STRUCTURE_TYPE_PIPELINE_RASTERIZATION_STATE_CREATE_INFO};
	// Zero would not do: Vulkan requires 1.0 for a static line width unless the wide-lines feature
	// is enabled.
	m_rasterizationState.lineWidth = 1.0f;
	m_lineRasterizationState = {VK_STRUCTURE_TYPE_PIPELINE_RASTERIZATION_LINE_STATE_CREATE_INFO_EXT};
	m_provokingVertex = {VK_STRUCTURE_TYPE_PIPELINE_RASTERIZATION_PROVOKING_VERTEX_STATE_CREATE_INFO_EXT};
	SetNoCullRasterizationState();

	m_depthState = {VK_STRUCTURE_TYPE_PIPELINE_DEPTH_STENCIL_STATE_CREATE_INFO};
	SetNoDepthTestState();
	SetNoStencilState();

	m_blendState = {VK_STRUCTURE_TYPE_PIPELINE_COLOR_BLEND_STATE_CREATE_INFO};
	m_blendState.pAttachments = m_blendAttachments.data();
	m_blendAttachments = {};
	SetNoBlendingState();

	// A one-pixel placeholder. A pipeline that does not make viewport and scissor dynamic can draw
	// to that pixel only. With both dynamic, Vulkan ignores these values but still reads the
	// counts of 1 below.
	m_viewport = {0.0f, 0.0f, 1.0f, 1.0f, 0.0f, 1.0f};
	m_scissor = {{0, 0}, {1, 1}};
	m_viewportState = {VK_STRUCTURE_TYPE_PIPELINE_VIEWPORT_STATE_CREATE_INFO};
	m_viewportState.viewportCount = 1;
	m_viewportState.pViewports = &m_viewport;
	m_viewportState.scissorCount = 1;
	m_viewportState.pScissors = &m_scissor;

	m_dynamicState = {VK_STRUCTURE_TYPE_PIPELINE_DYNAMIC_STATE_CREATE_INFO};
	m_dynamicState.pDynamicStates = m_dynamicStateValues.data();
	m_dynamicStateValues = {};

	m_multisampleState = {VK_STRUCTURE_TYPE_PIPELINE_MULTISAMPLE_STATE_CREATE_INFO};
	// Zero is not a valid sample count. One sample matches the attachments that RenderPassBuilder
	// describes.
	m_multisampleState.rasterizationSamples = VK_SAMPLE_COUNT_1_BIT;

	m_ci.pStages = m_shaderStages.data();
	m_ci.pVertexInputState = &m_vertexInputState;
	m_ci.pInputAssemblyState = &m_inputAssembly;
	m_ci.pViewportState = &m_viewportState;
	m_ci.pRasterizationState = &m_rasterizationState;
	m_ci.pMultisampleState = &m_multisampleState;
	m_ci.pDepthStencilState = &m_depthState;
	m_ci.pColorBlendState = &m_blendState;
	// The dynamic state is pointed at once the first dynamic state is added.
	m_ci.pDynamicState = nullptr;
}

// Sets the module of a stage, replacing an earlier one for the same stage. After vertex and
// fragment, a second vertex call finds index 0 and overwrites it, and the count stays 2. Only a
// stage not seen before needs room, so replacing works even when the array is full.
void Vulkan::GraphicsPipelineBuilder::SetShaderStage(VkShaderStageFlagBits stage, VkShaderModule module, const char* entryPoint)
{
	uint32_t index = 0;
	while (index < m_ci.stageCount && m_shaderStages[index].stage != stage)
		index++;
	if (index == m_ci.stageCount)
	{
		if (!HasRoom(m_ci.stageCount, MaxShaderStages, "Vulkan::GraphicsPipelineBuilder::SetShaderStage"))
			return;
		m_ci.stageCount++;
	}

	VkPipelineShaderStageCreateInfo& info = m_shaderStages[index];
	// Starting from a zeroed structure drops the flags and specialisation pointer a replaced stage
	// might have had.
	info = {VK_STRUCTURE_TYPE_PIPELINE_SHADER_STAGE_CREATE_INFO};
	info.stage = stage;
	info.module = module;
	info.pName = entryPoint;
}

// Appends without comparing binding with the earlier ones. Vulkan wants each binding number
// described once, so a changed vertex format needs a Clear first.
void Vulkan::GraphicsPipelineBuilder::AddVertexBuffer(uint32_t binding, uint32_t stride, VkVertexInputRate inputRate)
{
	if (!HasRoom(m_vertexInputState.vertexBindingDescriptionCount, MaxVertexBuffers, "Vulkan::GraphicsPipelineBuilder::AddVertexBuffer"))
		return;
	m_vertexBuffers[m_vertexInputState.vertexBindingDescriptionCount++] = {binding, stride, inputRate};
}

// The offset counts bytes from the start of one element of the given binding, which is described
// separately by AddVertexBuffer. The two may be called in either order, as they are matched only
// when the pipeline is created.
void Vulkan::GraphicsPipelineBuilder::AddVertexAttribute(uint32_t location, uint32_t binding, VkFormat format, uint32_t offset)
{
	if (!HasRoom(m_vertexInputState.vertexAttributeDescriptionCount, MaxVertexAttributes, "Vulkan::GraphicsPipelineBuilder::AddVertexAttribute"))
		return;
	m_vertexAttributes[m_vertexInputState.vertexAttributeDescriptionCount++] = {location, binding, format, offset};
}

void Vulkan::GraphicsPipelineBuilder::SetPrimitiveTopology(VkPrimitiveTopology topology, bool primitiveRestart)
{
	m_inputAssembly.topology = topology;
	m_inputAssembly.primitiveRestartEnable = primitiveRestart ? VK_TRUE : VK_FALSE;
}

void Vulkan::GraphicsPipelineBuilder::SetRasterizationState(VkPolygonMode polygonMode, VkCullModeFlags cullMode, VkFrontFace frontFace)
{
	m_rasterizationState.polygonMode = polygonMode;
	m_rasterizationState.cullMode = cullMode;
	m_rasterizationState.frontFace = frontFace;
}

void Vulkan::GraphicsPipelineBuilder::SetNoCullRasterizationState()
{
	// With culling off the winding removes no triangle; it still decides which faces count as
	// front for the stencil state and for shaders.
	SetRasterizationState(VK_POLYGON_MODE_FILL, VK_CULL_MODE_NONE, VK_FRONT_FACE_CLOCKWISE);
}

void Vulkan::GraphicsPipelineBuilder::SetLineRasterizationMode(VkLineRasterizationModeEXT mode)
{
	// Chained only on request, because the structure belongs to an extension and may be passed
	// only where the device has it enabled. Repeated calls just change the mode.
	AddPointerToChain(&m_rasterizationState, &m_lineRasterizationState);
	m_lineRasterizationState.lineRasterizationMode = mode;
}

void Vulkan::GraphicsPipelineBuilder::SetProvokingVertex(VkProvokingVertexModeEXT mode)
{
	AddPointerToChain(&m_rasterizationState, &m_provokingVertex);
	m_provokingVertex.provokingVertexMode = mode;
}

// Replaces the depth fields and leaves the stencil ones alone. Vulkan writes no depth while the
// test is off, so depthTest false with depthWrite true stores nothing; writing without comparing
// takes the test on with VK_COMPARE_OP_ALWAYS.
void Vulkan::GraphicsPipelineBuilder::SetDepthState(bool depthTest, bool depthWrite, VkCompareOp compareOp)
{
	m_depthState.depthTestEnable = depthTest ? VK_TRUE : VK_FALSE;
	m_depthState.depthWriteEnable = depthWrite ? VK_TRUE : VK_FALSE;
	m_depthState.depthCompareOp = compareOp;
}

void Vulkan::GraphicsPipelineBuilder::SetNoDepthTestState()
{
	SetDepthState(false, false, VK_COMPARE_OP_ALWAYS);
}

void Vulkan::GraphicsPipelineBuilder::SetStencilState(bool stencilTest, const VkStencilOpState& front, const VkStencilOpState& back)
{
	m_depthState.stencilTestEnable = stencilTest ? VK_TRUE : VK_FALSE;
	m_depthState.front = front;
	m_depthState.back = back;
}

void Vulkan::GraphicsPipelineBuilder::SetNoStencilState()
{
	SetStencilState(false, VkStencilOpState{}, VkStencilOpState{});
}

// Describes the attachment at index and raises the attachment count to cover it. With a count of
// 1, setting index 2 makes it 3, and attachment 1 stays zeroed, which means no blending and an
// empty write mask. Setting a lower index later does not reduce the count.
void Vulkan::GraphicsPipelineBuilder::SetBlendAttachment(uint32_t index, bool enable, VkBlendFactor srcFactor,
	VkBlendFactor dstFactor, VkBlendOp op, VkBlendFactor alphaSrcFactor, VkBlendFactor alphaDstFactor, VkBlendOp alphaOp,
	VkColorComponentFlags writeMask)
{
	if (!HasRoom(index, MaxBlendAttachments, "Vulkan::GraphicsPipelineBuilder::SetBlendAttachment"))
		return;
	VkPipelineColorBlendAttachmentState& attachment = m_blendAttachments[index];
	attachment.blendEnable = enable ? VK_TRUE : VK_FALSE;
	attachment.srcColorBlendFactor = srcFactor;
	attachment.dstColorBlendFactor = dstFactor;
	attachment.colorBlendOp = op;
	attachment.srcAlphaBlendFactor = alphaSrcFactor;
	attachment.dstAlphaBlendFactor = alphaDstFactor;
	attachment.alphaBlendOp = alphaOp;
	attachment.colorWriteMask = writeMask;
	if (index >= m_blendState.attachmentCount)
		m_blendState.attachmentCount = index + 1;
}

// Changes the mask alone and does not raise the attachment count. Call it after SetBlendAttachment
// for the same index, which would otherwise overwrite the mask.
void Vulkan::GraphicsPipelineBuilder::SetColorWriteMask(uint32_t index, VkColorComponentFlags writeMask)
{
	if (!HasRoom(index, MaxBlendAttachments, "Vulkan::GraphicsPipelineBuilder::SetColorWriteMask"))
		return;
	m_blendAttachments[index].colorWriteMask = writeMask;
}

// Leaves exactly one attachment, whatever was set before, with its source colour written
// unchanged. Flags from AddBlendFlags survive.
void Vulkan::GraphicsPipelineBuilder::SetNoBlendingState()
{
	ClearBlendAttachments();
	SetBlendAttachment(0, false, VK_BLEND_FACTOR_ONE, VK_BLEND_FACTOR_ZERO, VK_BLEND_OP_ADD, VK_BLEND_FACTOR_ONE,
		VK_BLEND_FACTOR_ZERO, VK_BLEND_OP_ADD, kWriteRGBA);
}

// Brings the count to 0, the state for a subpass without colour attachments; a plain Clear leaves
// it at 1.
void Vulkan::GraphicsPipelineBuilder::ClearBlendAttachments()
{
	m_blendAttachments = {};
	m_blendState.attachmentCount = 0;
}

void Vulkan::GraphicsPipelineBuilder::AddBlendFlags(VkPipelineColorBlendStateCreateFlags flags)
{
	// Flags accumulate over calls, and only Clear removes them.
	m_blendState.flags |= flags;
}

// Appends without looking for an earlier copy. Vulkan wants each dynamic state listed once, so add
// a state, or call SetDynamicViewportAndScissorState, once between two clears.
void Vulkan::GraphicsPipelineBuilder::AddDynamicState(VkDynamicState state)
{
	if (!HasRoom(m_dynamicState.dynamicStateCount, MaxDynamicStates, "Vulkan::GraphicsPipelineBuilder::AddDynamicState"))
		return;
	m_dynamicStateValues[m_dynamicState.dynamicStateCount++] = state;
	m_ci.pDynamicState = &m_dynamicState;
}

void Vulkan::GraphicsPipelineBuilder::SetDynamicViewportAndScissorState()
{
	AddDynamicState(VK_DYNAMIC_STATE_VIEWPORT);
	AddDynamicState(VK_DYNAMIC_STATE_SCISSOR);
}

void Vulkan::GraphicsPipelineBuilder::SetPipelineLayout(VkPipelineLayout layout)
{
	m_ci.layout = layout;
}

void Vulkan::GraphicsPipelineBuilder::SetRenderPass(VkRenderPass renderPass, uint32_t subpass)
{
	m_ci.renderPass = renderPass;
	m_ci.subpass = subpass;
}

void Vulkan::GraphicsPipelineBuilder::AddPipelineFlags(VkPipelineCreateFlags flags)
{
	m_ci.flags |= flags;
}

// Compiles the pipeline from the collected state. With clear false the state is kept, so a variant
// can be made by changing a few settings and calling again. On failure it is kept even with clear
// true, so call Clear before describing an unrelated pipeline.
VkPipeline Vulkan::GraphicsPipelineBuilder::Create(VkDevice device, VkPipelineCache pipelineCache, bool clear)
{
	VkPipeline pipeline = VK_NULL_HANDLE;
	const Stopwatch stopwatch;
	const VkResult result = vkCreateGraphicsPipelines(device, pipelineCache, 1, &m_ci, nullptr, &pipeline);
	// Taken before the result is tested, so failed compilations are counted as well.
	RecordShaderCompileTime(stopwatch);
	if (result != VK_SUCCESS)
	{
		LogVulkanResult("Create", result, "vkCreateGraphicsPipelines() failed: ");
		return VK_NULL_HANDLE;
	}
	if (clear)
		Clear();
	return pipeline;
}

// ------------------------------------------------------------------------------------------------
// Render passes

Vulkan::RenderPassBuilder::RenderPassBuilder()
{
	Clear();
}

// Empties the single subpass and forgets both self-dependencies, so these must be set again after
// a Clear. Resetting m_subpass also nulls its colour and depth pointers, which the Add methods use
// to tell whether that attachment exists.
void Vulkan::RenderPassBuilder::Clear()
{
	m_ci = {VK_STRUCTURE_TYPE_RENDER_PASS_CREATE_INFO};
	m_attachments = {};
	m_dependencies = {};
	m_colorReference = {};
	m_depthReference = {};
	m_inputReferences = {};
	m_colorSelfDependency = {};
	m_depthSelfDependency = {};

	m_subpass = {};
	m_subpass.pipelineBindPoint = VK_PIPELINE_BIND_POINT_GRAPHICS;
	m_subpass.pInputAttachments = m_inputReferences.data();

	m_ci.pAttachments = m_attachments.data();
	m_ci.subpassCount = 1;
	m_ci.pSubpasses = &m_subpass;
	m_ci.pDependencies = m_dependencies.data();
}

namespace
{
	VkSubpassDependency SelfDependency(VkPipelineStageFlags srcStageMask, VkAccessFlags srcAccessMask,
		VkPipelineStageFlags dstStageMask, VkAccessFlags dstAccessMask, VkDependencyFlags flags)
	{
		// Source and destination are both subpass 0, which is what permits a pipeline barrier
		// inside the pass. The structure takes both stage masks before both access masks, unlike
		// the parameters here.
		return VkSubpassDependency{0, 0, srcStageMask, dstStageMask, srcAccessMask, dstAccessMask, flags};
	}
} // namespace

// Only remembers the dependency; AddColorAttachment copies it into the pass when asked to. It must
// therefore be called first: a later call does not alter a dependency already added, and one never
// set is copied as zeros.
void Vulkan::RenderPassBuilder::SetColorSelfDependency(VkPipelineStageFlags srcStageMask, VkAccessFlags srcAccessMask,
	VkPipelineStageFlags dstStageMask, VkAccessFlags dstAccessMask, VkDependencyFlags flags)
{
	m_colorSelfDependency = SelfDependency(srcStageMask, srcAccessMask, dstStageMask, dstAccessMask, flags);
}

void Vulkan::RenderPassBuilder::SetDepthSelfDependency(VkPipelineStageFlags srcStageMask, VkAccessFlags srcAccessMask,
	VkPipelineStageFlags dstStageMask, VkAccessFlags dstAccessMask, VkDependencyFlags flags)
{
	m_depthSelfDependency = SelfDependency(srcStageMask, srcAccessMask, dstStageMask, dstAccessMask, flags);
}

// Gives the attachment the next free number. A colour attachment added before depth gets 0 and
// depth 1, while depth alone gets 0. Framebuffer views must be added in the same order. On false,
// index is left unwritten.
bool Vulkan::RenderPassBuilder::AppendAttachment(const VkAttachmentDescription& description, uint32_t* index)
{
	if (!HasRoom(m_ci.attachmentCount, MaxAttachments, "Vulkan::RenderPassBuilder::AppendAttachment"))
		return false;
	*index = m_ci.attachmentCount++;
	m_attachments[*index] = description;
	return true;
}

// Input references are numbered by their own order, not by attachment number. If colour is
// attachment 0 but not an input, and depth is attachment 1 and an input, the shader reads depth as
// input 0.
void Vulkan::RenderPassBuilder::AddInputAttachment(uint32_t index, VkImageLayout layout)
{
	// An input reference per attachment, so there is always room once the attachment fitted.
	m_inputReferences[m_subpass.inputAttachmentCount++] = {index, layout};
}

void Vulkan::RenderPassBuilder::AddSelfDependency(const VkSubpassDependency& dependency)
{
	if (!HasRoom(m_ci.dependencyCount, MaxDependencies, "Vulkan::RenderPassBuilder::AddSelfDependency"))
		return;
	m_dependencies[m_ci.dependencyCount++] = dependency;
}

// Adds the one colour attachment of the subpass. The flags addAsInput and addSelfDependency count
// only when feedback is true.
void Vulkan::RenderPassBuilder::AddColorAttachment(VkImageLayout layout, VkFormat format, VkAttachmentLoadOp loadOp,
	VkAttachmentStoreOp storeOp, bool feedback, bool addAsInput, bool addSelfDependency)
{
	// Tested before anything is appended, so a refused call leaves no unused attachment in the
	// pass.
	if (m_subpass.pColorAttachments)
	{
		ReportAssertionFailure(__FILE__, __LINE__, "Vulkan::RenderPassBuilder::AddColorAttachment", "The subpass already has a colour attachment");
		return;
	}
	// The initial and final layouts equal the one used in the subpass, so the pass itself changes
	// no layout: the image must be in it when the pass begins and is still in it afterwards.
	const VkAttachmentDescription description = {0, format, VK_SAMPLE_COUNT_1_BIT, loadOp, storeOp,
		VK_ATTACHMENT_LOAD_OP_DONT_CARE, VK_ATTACHMENT_STORE_OP_DONT_CARE, layout, layout};
	uint32_t index;
	if (!AppendAttachment(description, &index))
		return;

	m_colorReference = {index, layout};
	m_subpass.colorAttachmentCount = 1;
	m_subpass.pColorAttachments = &m_colorReference;
	if (feedback && addAsInput)
		AddInputAttachment(index, layout);
	if (feedback && addSelfDependency)
		AddSelfDependency(m_colorSelfDependency);
}

// The depth counterpart of AddColorAttachment, with the stencil aspect's load and store given
// separately. If both attachments use feedback with self-dependencies, the pass holds two
// dependencies, one for each.
void Vulkan::RenderPassBuilder::AddDepthAttachment(VkImageLayout layout, VkFormat format, VkAttachmentLoadOp loadOp,
	VkAttachmentStoreOp storeOp, VkAttachmentLoadOp stencilLoadOp, VkAttachmentStoreOp stencilStoreOp, bool feedback,
	bool addAsInput, bool addSelfDependency)
{
	if (m_subpass.pDepthStencilAttachment)
	{
		ReportAssertionFailure(__FILE__, __LINE__, "Vulkan::RenderPassBuilder::AddDepthAttachment", "The subpass already has a depth attachment");
		return;
	}
	const VkAttachmentDescription description = {
		0, format, VK_SAMPLE_COUNT_1_BIT, loadOp, storeOp, stencilLoadOp, stencilStoreOp, layout, layout};
	uint32_t index;
	if (!AppendAttachment(description, &index))
		return;

	m_depthReference = {index, layout};
	m_subpass.pDepthStencilAttachment = &m_depthReference;
	if (feedback && addAsInput)
		AddInputAttachment(index, layout);
	if (feedback && addSelfDependency)
		AddSelfDependency(m_depthSelfDependency);
}

void Vulkan::RenderPassBuilder::AddSubpassFlags(VkSubpassDescriptionFlags flags)
{
	m_subpass.flags |= flags;
}

// Success does not reset the builder. Call Clear before describing another pass, or the
// attachments already present cause the new ones to be refused.
VkRenderPass Vulkan::RenderPassBuilder::Create(VkDevice device)
{
	VkRenderPass renderPass = VK_NULL_HANDLE;
	const VkResult result = vkCreateRenderPass(device, &m_ci, nullptr, &renderPass);
	if (result != VK_SUCCESS)
	{
		LogVulkanResult("Create", result, "vkCreateRenderPass() failed: ");
		return VK_NULL_HANDLE;
	}
	return renderPass;
}

// ------------------------------------------------------------------------------------------------
// Descriptor-set layouts

Vulkan::DescriptorSetLayoutBuilder::DescriptorSetLayoutBuilder()
{
	Clear();
}

void Vulkan::DescriptorSetLayoutBuilder::Clear()
{
	m_ci = {VK_STRUCTURE_TYPE_DESCRIPTOR_SET_LAYOUT_CREATE_INFO};
	m_ci.pBindings = m_bindings.data();
	m_bindings = {};
}

void Vulkan::DescriptorSetLayoutBuilder::SetPushFlag()
{
	// Marks the set for PushUpdate: such descriptors are recorded into the command buffer rather
	// than written to an allocated set. The mark is gone after a successful Create, so set it for
	// each layout that needs it.
	m_ci.flags |= VK_DESCRIPTOR_SET_LAYOUT_CREATE_PUSH_DESCRIPTOR_BIT_KHR;
}

void Vulkan::DescriptorSetLayoutBuilder::AddBinding(uint32_t binding, VkDescriptorType type, uint32_t count, VkShaderStageFlags stages)
{
	if (!HasRoom(m_ci.bindingCount, MaxBindings, "Vulkan::DescriptorSetLayoutBuilder::AddBinding"))
		return;
	// The last member is null as no immutable samplers are used; samplers come with the descriptor
	// writes.
	m_bindings[m_ci.bindingCount++] = {binding, type, count, stages, nullptr};
}

VkDescriptorSetLayout Vulkan::DescriptorSetLayoutBuilder::Create(VkDevice device)
{
	VkDescriptorSetLayout layout = VK_NULL_HANDLE;
	const VkResult result = vkCreateDescriptorSetLayout(device, &m_ci, nullptr, &layout);
	if (result != VK_SUCCESS)
	{
		LogVulkanResult("Create", result, "vkCreateDescriptorSetLayout() failed: ");
		return VK_NULL_HANDLE;
	}
	// Reached only on success. After a failure the old bindings remain and would join the next
	// layout unless Clear is called.
	Clear();
	return layout;
}

// ------------------------------------------------------------------------------------------------
// Pipeline layouts

Vulkan::PipelineLayoutBuilder::PipelineLayoutBuilder()
{
	Clear();
}

void Vulkan::PipelineLayoutBuilder::Clear()
{
	m_ci = {VK_STRUCTURE_TYPE_PIPELINE_LAYOUT_CREATE_INFO};
	m_ci.pSetLayouts = m_sets.data();
	m_ci.pPushConstantRanges = m_pushConstants.data();
	m_sets = {};
	m_pushConstants = {};
}

// The position is the set number shaders use: the first layout added is set 0, the second set 1.
void Vulkan::PipelineLayoutBuilder::AddDescriptorSet(VkDescriptorSetLayout layout)
{
	if (!HasRoom(m_ci.setLayoutCount, MaxSets, "Vulkan::PipelineLayoutBuilder::AddDescriptorSet"))
		return;
	m_sets[m_ci.setLayoutCount++] = layout;
}

// Vulkan requires offset and size to be multiples of 4 and size to be above 0; neither is checked
// here.
void Vulkan::PipelineLayoutBuilder::AddPushConstants(VkShaderStageFlags stages, uint32_t offset, uint32_t size)
{
	if (!HasRoom(m_ci.pushConstantRangeCount, MaxPushConstantRanges, "Vulkan::PipelineLayoutBuilder::AddPushConstants"))
		return;
	m_pushConstants[m_ci.pushConstantRangeCount++] = {stages, offset, size};
}

VkPipelineLayout Vulkan::PipelineLayoutBuilder::Create(VkDevice device)
{
	VkPipelineLayout layout = VK_NULL_HANDLE;
	const VkResult result = vkCreatePipelineLayout(device, &m_ci, nullptr, &layout);
	if (result != VK_SUCCESS)
	{
		LogVulkanResult("Create", result, "vkCreatePipelineLayout() failed: ");
		return VK_NULL_HANDLE;
	}
	Clear();
	return layout;
}

// ------------------------------------------------------------------------------------------------
// Descriptor writes

Vulkan::DescriptorSetUpdateBuilder::DescriptorSetUpdateBuilder()
{
	Clear();
}

void Vulkan::DescriptorSetUpdateBuilder::Clear()
{
	m_writes = {};
	m_imageInfos = {};
	m_bufferInfos = {};
	m_writeCount = 0;
}

// Takes the next write and ties it to the image and buffer slots of the same index. The third
// write uses index 2 and leaves m_writeCount at 3, so callers fill slot m_writeCount - 1, again 2.
// Null when full, in which case the caller adds nothing.
VkWriteDescriptorSet* Vulkan::DescriptorSetUpdateBuilder::NextWrite(VkDescriptorSet set, uint32_t binding, VkDescriptorType type)
{
	if (!HasRoom(m_writeCount, MaxWrites, "Vulkan::DescriptorSetUpdateBuilder::NextWrite"))
		return nullptr;
	VkWriteDescriptorSet& write = m_writes[m_writeCount];
	write = {VK_STRUCTURE_TYPE_WRITE_DESCRIPTOR_SET};
	write.dstSet = set;
	write.dstBinding = binding;
	// Each write covers one descriptor, at array element 0 because the rest of the structure is
	// zeroed.
	write.descriptorCount = 1;
	write.descriptorType = type;
	// Both are set here because the kind is not examined; each caller nulls the pointer its
	// descriptor type does not use.
	write.pImageInfo = &m_imageInfos[m_writeCount];
	write.pBufferInfo = &m_bufferInfos[m_writeCount];
	m_writeCount++;
	return &write;
}

void Vulkan::DescriptorSetUpdateBuilder::AddBufferDescriptorWrite(VkDescriptorSet set, uint32_t binding,
	VkDescriptorType type, VkBuffer buffer, VkDeviceSize offset, VkDeviceSize range)
{
	VkWriteDescriptorSet* write = NextWrite(set, binding, type);
	if (!write)
		return;
	write->pImageInfo = nullptr;
	m_bufferInfos[m_writeCount - 1] = {buffer, offset, range};
}

// Writes an image without a sampler, as a storage or a sampled image. The layout is passed on as
// given, so it must be the one the image is in when the shader accesses it.
void Vulkan::DescriptorSetUpdateBuilder::AddImageDescriptorWrite(VkDescriptorSet set, uint32_t binding,
	VkImageView view, VkImageLayout layout, bool storage)
{
	VkWriteDescriptorSet* write =
		NextWrite(set, binding, storage ? VK_DESCRIPTOR_TYPE_STORAGE_IMAGE : VK_DESCRIPTOR_TYPE_SAMPLED_IMAGE);
	if (!write)
		return;
	write->pBufferInfo = nullptr;
	m_imageInfos[m_writeCount - 1] = {VK_NULL_HANDLE, view, layout};
}

void Vulkan::DescriptorSetUpdateBuilder::AddCombinedImageSamplerDescriptorWrite(VkDescriptorSet set,
	uint32_t binding, VkImageView view, VkSampler sampler, VkImageLayout layout)
{
	VkWriteDescriptorSet* write = NextWrite(set, binding, VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER);
	if (!write)
		return;
	write->pBufferInfo = nullptr;
	m_imageInfos[m_writeCount - 1] = {sampler, view, layout};
}

// Binds the view that a shader reads as a subpass input, the counterpart of an attachment added
// with addAsInput in RenderPassBuilder.
void Vulkan::DescriptorSetUpdateBuilder::AddInputAttachmentDescriptorWrite(VkDescriptorSet set, uint32_t binding,
	VkImageView view, VkImageLayout layout)
{
	VkWriteDescriptorSet* write = NextWrite(set, binding, VK_DESCRIPTOR_TYPE_INPUT_ATTACHMENT);
	if (!write)
		return;
	write->pBufferInfo = nullptr;
	m_imageInfos[m_writeCount - 1] = {VK_NULL_HANDLE, view, layout};
}

// Writes into allocated sets at once, not when commands execute, so by default a set must not be
// in use by pending commands. With clear false the writes stay and are sent again by the next
// call, along with any added since.
void Vulkan::DescriptorSetUpdateBuilder::Update(VkDevice device, bool clear)
{
	vkUpdateDescriptorSets(device, m_writeCount, m_writes.data(), 0, nullptr);
	if (clear)
		Clear();
}

// Records the writes into commandBuffer for set number set of layout, which must have been made
// with SetPushFlag. The dstSet of each write is ignored here, so it may be null. Vulkan requires
// at least one write.
void Vulkan::DescriptorSetUpdateBuilder::PushUpdate(VkCommandBuffer commandBuffer, VkPipelineBindPoint bindPoint,
	VkPipelineLayout layout, uint32_t set, bool clear)
{
	vkCmdPushDescriptorSetKHR(commandBuffer, bindPoint, layout, set, m_writeCount, m_writes.data());
	if (clear)
		Clear();
}

// ------------------------------------------------------------------------------------------------
// Framebuffers

Vulkan::FramebufferBuilder::FramebufferBuilder()
{
	Clear();
}

void Vulkan::FramebufferBuilder::Clear()
{
	m_ci = {VK_STRUCTURE_TYPE_FRAMEBUFFER_CREATE_INFO};
	m_ci.pAttachments = m_attachments.data();
	m_attachments = {};
}

// Views are matched to the render pass by position, so add them in the order in which its
// attachments were added.
void Vulkan::FramebufferBuilder::AddAttachment(VkImageView view)
{
	if (!HasRoom(m_ci.attachmentCount, MaxAttachments, "Vulkan::FramebufferBuilder::AddAttachment"))
		return;
	m_attachments[m_ci.attachmentCount++] = view;
}

// All three are 0 after a Clear and Vulkan accepts none of them as 0, so this must be called
// before Create. No view may be smaller than the size given.
void Vulkan::FramebufferBuilder::SetSize(uint32_t width, uint32_t height, uint32_t layers)
{
	m_ci.width = width;
	m_ci.height = height;
	m_ci.layers = layers;
}

// The framebuffer can later be used with any render pass compatible with this one, for example one
// that differs only in load and store operations.
void Vulkan::FramebufferBuilder::SetRenderPass(VkRenderPass renderPass)
{
	m_ci.renderPass = renderPass;
}

VkFramebuffer Vulkan::FramebufferBuilder::Create(VkDevice device, bool clear)
{
	VkFramebuffer framebuffer = VK_NULL_HANDLE;
	const VkResult result = vkCreateFramebuffer(device, &m_ci, nullptr, &framebuffer);
	if (result != VK_SUCCESS)
	{
		LogVulkanResult("Create", result, "vkCreateFramebuffer() failed: ");
		return VK_NULL_HANDLE;
	}
	// With clear false the views, size and pass remain, and a further AddAttachment appends to
	// them rather than starting a new list.
	if (clear)
		Clear();
	return framebuffer;
}
