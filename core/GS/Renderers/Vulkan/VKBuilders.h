#pragma once

#include "core/GS/Renderers/Vulkan/VKLoader.h"

#include <array>
#include <cstdint>

// Builders of the Vulkan objects the backend makes: each holds one create-info structure with
// fixed room for what it points to (no heap memory), fills it through setters over sensible
// defaults, creates the object and logs a failure in the common form (LogVulkanResult). The
// structures point into the builder itself, so builders are neither copied nor moved.
//
// Staying within a builder's room is the caller's duty: an addition beyond it is a programming
// error, reported through the assertion handler and refused.
namespace Vulkan
{
	// Appends next to the end of the pNext chain that starts at structure, unless next already is
	// in the chain (or is the structure itself).
	void AddPointerToChain(void* structure, const void* next);

	class GraphicsPipelineBuilder
	{
	public:
		static constexpr uint32_t MaxShaderStages = 3;
		static constexpr uint32_t MaxVertexBuffers = 8;
		static constexpr uint32_t MaxVertexAttributes = 16;
		static constexpr uint32_t MaxBlendAttachments = 2;
		static constexpr uint32_t MaxDynamicStates = 8;

		GraphicsPipelineBuilder();
		GraphicsPipelineBuilder(const GraphicsPipelineBuilder&) = delete;
		GraphicsPipelineBuilder& operator=(const GraphicsPipelineBuilder&) = delete;

		// Triangle lists without restart; filled, unculled, clockwise, line width 1; one sample; no
		// depth or stencil test; one opaque RGBA attachment; one 1x1 viewport and scissor; no layout
		// and no render pass.
		void Clear();

		// Replaces the stage of the same kind, else appends it.
		void SetShaderStage(VkShaderStageFlagBits stage, VkShaderModule module, const char* entryPoint);

		void AddVertexBuffer(uint32_t binding, uint32_t stride, VkVertexInputRate inputRate = VK_VERTEX_INPUT_RATE_VERTEX);
		void AddVertexAttribute(uint32_t location, uint32_t binding, VkFormat format, uint32_t offset);

		void SetPrimitiveTopology(VkPrimitiveTopology topology, bool primitiveRestart = false);

		void SetRasterizationState(VkPolygonMode polygonMode, VkCullModeFlags cullMode, VkFrontFace frontFace);
		void SetNoCullRasterizationState();
		// Each links its extension structure into the rasterization state once.
		void SetLineRasterizationMode(VkLineRasterizationModeEXT mode);
		void SetProvokingVertex(VkProvokingVertexModeEXT mode);

		void SetDepthState(bool depthTest, bool depthWrite, VkCompareOp compareOp);
		void SetNoDepthTestState();
		void SetStencilState(bool stencilTest, const VkStencilOpState& front, const VkStencilOpState& back);
		void SetNoStencilState();

		// Sets one attachment; the attachment count grows to index + 1.
		void SetBlendAttachment(uint32_t index, bool enable, VkBlendFactor srcFactor, VkBlendFactor dstFactor,
			VkBlendOp op, VkBlendFactor alphaSrcFactor, VkBlendFactor alphaDstFactor, VkBlendOp alphaOp,
			VkColorComponentFlags writeMask = VK_COLOR_COMPONENT_R_BIT | VK_COLOR_COMPONENT_G_BIT |
											  VK_COLOR_COMPONENT_B_BIT | VK_COLOR_COMPONENT_A_BIT);
		void SetColorWriteMask(uint32_t index, VkColorComponentFlags writeMask);
		// One opaque RGBA attachment.
		void SetNoBlendingState();
		void ClearBlendAttachments();
		void AddBlendFlags(VkPipelineColorBlendStateCreateFlags flags);

		void AddDynamicState(VkDynamicState state);
		void SetDynamicViewportAndScissorState();

		void SetPipelineLayout(VkPipelineLayout layout);
		void SetRenderPass(VkRenderPass renderPass, uint32_t subpass);
		void AddPipelineFlags(VkPipelineCreateFlags flags);

		// The pipeline, or null (logged; the builder keeps its state). Clears the builder after a
		// success only when asked, so that variants can be made by changing one setting. The
		// creation time goes to the shader-compile statistics either way.
		VkPipeline Create(VkDevice device, VkPipelineCache pipelineCache = VK_NULL_HANDLE, bool clear = true);

		const VkGraphicsPipelineCreateInfo& CreateInfo() const { return m_ci; }

	private:
		VkGraphicsPipelineCreateInfo m_ci;
		std::array<VkPipelineShaderStageCreateInfo, MaxShaderStages> m_shaderStages;

		VkPipelineVertexInputStateCreateInfo m_vertexInputState;
		std::array<VkVertexInputBindingDescription, MaxVertexBuffers> m_vertexBuffers;
		std::array<VkVertexInputAttributeDescription, MaxVertexAttributes> m_vertexAttributes;

		VkPipelineInputAssemblyStateCreateInfo m_inputAssembly;

		VkPipelineRasterizationStateCreateInfo m_rasterizationState;
		VkPipelineRasterizationLineStateCreateInfoEXT m_lineRasterizationState;
		VkPipelineRasterizationProvokingVertexStateCreateInfoEXT m_provokingVertex;

		VkPipelineDepthStencilStateCreateInfo m_depthState;

		VkPipelineColorBlendStateCreateInfo m_blendState;
		std::array<VkPipelineColorBlendAttachmentState, MaxBlendAttachments> m_blendAttachments;

		VkPipelineViewportStateCreateInfo m_viewportState;
		VkViewport m_viewport;
		VkRect2D m_scissor;

		VkPipelineDynamicStateCreateInfo m_dynamicState;
		std::array<VkDynamicState, MaxDynamicStates> m_dynamicStateValues;

		VkPipelineMultisampleStateCreateInfo m_multisampleState;
	};

	class RenderPassBuilder
	{
	public:
		static constexpr uint32_t MaxAttachments = 2;
		static constexpr uint32_t MaxDependencies = 2;

		RenderPassBuilder();
		RenderPassBuilder(const RenderPassBuilder&) = delete;
		RenderPassBuilder& operator=(const RenderPassBuilder&) = delete;

		// No attachments and no dependencies; one graphics subpass.
		void Clear();

		// The dependency (subpass 0 to subpass 0) an attachment that asks for one gets.
		void SetColorSelfDependency(VkPipelineStageFlags srcStageMask, VkAccessFlags srcAccessMask,
			VkPipelineStageFlags dstStageMask, VkAccessFlags dstAccessMask, VkDependencyFlags flags);
		void SetDepthSelfDependency(VkPipelineStageFlags srcStageMask, VkAccessFlags srcAccessMask,
			VkPipelineStageFlags dstStageMask, VkAccessFlags dstAccessMask, VkDependencyFlags flags);

		// The attachment starts and ends in layout, has one sample, and is the subpass's colour (or
		// depth-stencil) attachment. An attachment the fragment shader also reads (feedback) can
		// be an input attachment of the subpass too, and can add its self-dependency.
		void AddColorAttachment(VkImageLayout layout, VkFormat format, VkAttachmentLoadOp loadOp,
			VkAttachmentStoreOp storeOp, bool feedback = false, bool addAsInput = false, bool addSelfDependency = false);
		void AddDepthAttachment(VkImageLayout layout, VkFormat format, VkAttachmentLoadOp loadOp,
			VkAttachmentStoreOp storeOp, VkAttachmentLoadOp stencilLoadOp, VkAttachmentStoreOp stencilStoreOp,
			bool feedback = false, bool addAsInput = false, bool addSelfDependency = false);
		void AddSubpassFlags(VkSubpassDescriptionFlags flags);

		// The render pass, or null (logged).
		VkRenderPass Create(VkDevice device);

		const VkRenderPassCreateInfo& CreateInfo() const { return m_ci; }

	private:
		// Appends the attachment and returns its index, or false when there is no room.
		bool AppendAttachment(const VkAttachmentDescription& description, uint32_t* index);
		void AddInputAttachment(uint32_t index, VkImageLayout layout);
		void AddSelfDependency(const VkSubpassDependency& dependency);

		VkRenderPassCreateInfo m_ci;
		std::array<VkAttachmentDescription, MaxAttachments> m_attachments;
		std::array<VkSubpassDependency, MaxDependencies> m_dependencies;
		VkSubpassDescription m_subpass;
		VkAttachmentReference m_colorReference;
		VkAttachmentReference m_depthReference;
		std::array<VkAttachmentReference, MaxAttachments> m_inputReferences;
		VkSubpassDependency m_colorSelfDependency;
		VkSubpassDependency m_depthSelfDependency;
	};

	class DescriptorSetLayoutBuilder
	{
	public:
		static constexpr uint32_t MaxBindings = 16;

		DescriptorSetLayoutBuilder();
		DescriptorSetLayoutBuilder(const DescriptorSetLayoutBuilder&) = delete;
		DescriptorSetLayoutBuilder& operator=(const DescriptorSetLayoutBuilder&) = delete;

		void Clear();
		// The set is written with push descriptors instead of being allocated.
		void SetPushFlag();
		void AddBinding(uint32_t binding, VkDescriptorType type, uint32_t count, VkShaderStageFlags stages);

		// The layout, or null (logged). Clears the builder after a success.
		VkDescriptorSetLayout Create(VkDevice device);

		const VkDescriptorSetLayoutCreateInfo& CreateInfo() const { return m_ci; }

	private:
		VkDescriptorSetLayoutCreateInfo m_ci;
		std::array<VkDescriptorSetLayoutBinding, MaxBindings> m_bindings;
	};

	class PipelineLayoutBuilder
	{
	public:
		static constexpr uint32_t MaxSets = 4;
		static constexpr uint32_t MaxPushConstantRanges = 4;

		PipelineLayoutBuilder();
		PipelineLayoutBuilder(const PipelineLayoutBuilder&) = delete;
		PipelineLayoutBuilder& operator=(const PipelineLayoutBuilder&) = delete;

		void Clear();
		// Sets are numbered in the order they are added.
		void AddDescriptorSet(VkDescriptorSetLayout layout);
		void AddPushConstants(VkShaderStageFlags stages, uint32_t offset, uint32_t size);

		// The layout, or null (logged). Clears the builder after a success.
		VkPipelineLayout Create(VkDevice device);

		const VkPipelineLayoutCreateInfo& CreateInfo() const { return m_ci; }

	private:
		VkPipelineLayoutCreateInfo m_ci;
		std::array<VkDescriptorSetLayout, MaxSets> m_sets;
		std::array<VkPushConstantRange, MaxPushConstantRanges> m_pushConstants;
	};

	// Descriptor writes of one descriptor each, applied to allocated sets (Update) or pushed into a
	// command buffer (PushUpdate).
	class DescriptorSetUpdateBuilder
	{
	public:
		static constexpr uint32_t MaxWrites = 16;

		DescriptorSetUpdateBuilder();
		DescriptorSetUpdateBuilder(const DescriptorSetUpdateBuilder&) = delete;
		DescriptorSetUpdateBuilder& operator=(const DescriptorSetUpdateBuilder&) = delete;

		void Clear();

		void AddBufferDescriptorWrite(VkDescriptorSet set, uint32_t binding, VkDescriptorType type, VkBuffer buffer,
			VkDeviceSize offset, VkDeviceSize range);
		// A storage image when storage is set, else a sampled image.
		void AddImageDescriptorWrite(VkDescriptorSet set, uint32_t binding, VkImageView view,
			VkImageLayout layout = VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL, bool storage = false);
		void AddCombinedImageSamplerDescriptorWrite(VkDescriptorSet set, uint32_t binding, VkImageView view,
			VkSampler sampler, VkImageLayout layout = VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL);
		void AddInputAttachmentDescriptorWrite(VkDescriptorSet set, uint32_t binding, VkImageView view,
			VkImageLayout layout = VK_IMAGE_LAYOUT_GENERAL);

		void Update(VkDevice device, bool clear = true);
		// Needs VK_KHR_push_descriptor; the sets of the writes are ignored.
		void PushUpdate(VkCommandBuffer commandBuffer, VkPipelineBindPoint bindPoint, VkPipelineLayout layout,
			uint32_t set, bool clear = true);

		uint32_t WriteCount() const { return m_writeCount; }
		const VkWriteDescriptorSet& Write(uint32_t index) const { return m_writes[index]; }

	private:
		// The next write, pointed at its own image or buffer info; null when there is no room.
		VkWriteDescriptorSet* NextWrite(VkDescriptorSet set, uint32_t binding, VkDescriptorType type);

		std::array<VkWriteDescriptorSet, MaxWrites> m_writes;
		std::array<VkDescriptorImageInfo, MaxWrites> m_imageInfos;
		std::array<VkDescriptorBufferInfo, MaxWrites> m_bufferInfos;
		uint32_t m_writeCount = 0;
	};

	class FramebufferBuilder
	{
	public:
		static constexpr uint32_t MaxAttachments = 2;

		FramebufferBuilder();
		FramebufferBuilder(const FramebufferBuilder&) = delete;
		FramebufferBuilder& operator=(const FramebufferBuilder&) = delete;

		void Clear();
		void AddAttachment(VkImageView view);
		void SetSize(uint32_t width, uint32_t height, uint32_t layers);
		void SetRenderPass(VkRenderPass renderPass);

		// The framebuffer, or null (logged). Clears the builder after a success when asked.
		VkFramebuffer Create(VkDevice device, bool clear = true);

		const VkFramebufferCreateInfo& CreateInfo() const { return m_ci; }

	private:
		VkFramebufferCreateInfo m_ci;
		std::array<VkImageView, MaxAttachments> m_attachments;
	};
} // namespace Vulkan
