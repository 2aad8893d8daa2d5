// The object builders: their structures (stages, chains, room), their failure line through
// injected create commands, and the objects they make on lavapipe, down to a drawn pixel.

#include "core/GS/Renderers/Vulkan/VKBuilders.h"

#include "core/GS/Renderers/Common/GSShaderCompileStats.h"

#include "AssertionCapture.h"
#include "LogCapture.h"
#include "VKTestDevice.h"

#include <gtest/gtest.h>

#include <cstring>

namespace
{
	// Invented handle values. The tests only store and compare them or pass them to the replaced
	// create commands below, which ignore them, so they must not reach a real driver.
	const VkShaderModule kModuleA = reinterpret_cast<VkShaderModule>(0xA0);
	const VkShaderModule kModuleB = reinterpret_cast<VkShaderModule>(0xB0);
	const VkDevice kNoDevice = reinterpret_cast<VkDevice>(0x20);

	// The structures chained behind a structure.
	std::vector<const void*> Chain(const void* structure)
	{
		// Walks the pNext links through the sType and pNext prefix that chainable Vulkan
		// structures share. The head itself is left out, so an unextended structure gives an empty
		// vector. The walk stops only at null, so a structure linked to itself would keep it
		// running forever.
		std::vector<const void*> chain;
		for (const VkBaseInStructure* s = static_cast<const VkBaseInStructure*>(structure)->pNext; s; s = s->pNext)
			chain.push_back(s);
		return chain;
	}
} // namespace

// A stage is identified by its stage bit. The third call finds the fragment stage already present
// and replaces entry 1 in place, with both module and entry name changed, instead of adding a
// third entry. Two entries for one stage would make the create info invalid in Vulkan.
TEST(VKBuildersTest, SetShaderStageTwiceKeepsOneStageWithTheSecondModule)
{
	Vulkan::GraphicsPipelineBuilder builder;
	builder.SetShaderStage(VK_SHADER_STAGE_VERTEX_BIT, kModuleA, "main");
	builder.SetShaderStage(VK_SHADER_STAGE_FRAGMENT_BIT, kModuleA, "main");
	builder.SetShaderStage(VK_SHADER_STAGE_FRAGMENT_BIT, kModuleB, "ps_main");
	const VkGraphicsPipelineCreateInfo& ci = builder.CreateInfo();
	// Stops the test here if the count is off, because the checks below index both entries.
	ASSERT_EQ(ci.stageCount, 2u);
	EXPECT_EQ(ci.pStages[0].stage, VK_SHADER_STAGE_VERTEX_BIT);
	EXPECT_EQ(ci.pStages[0].module, kModuleA);
	EXPECT_EQ(ci.pStages[1].stage, VK_SHADER_STAGE_FRAGMENT_BIT);
	EXPECT_EQ(ci.pStages[1].module, kModuleB);
	EXPECT_STREQ(ci.pStages[1].pName, "ps_main");
}

// The extension structures belong to the builder and are linked behind the rasterization state on
// first use. A repeated setter must only update the value, because linking the same structure
// again could make the chain circular.
TEST(VKBuildersTest, RasterizationExtensionsAreLinkedOnceEach)
{
	Vulkan::GraphicsPipelineBuilder builder;
	// This pointer is taken once and read again after the setters, so it has to keep pointing at
	// the builder's live state while the builder is changed.
	const VkPipelineRasterizationStateCreateInfo* raster = builder.CreateInfo().pRasterizationState;
	EXPECT_TRUE(Chain(raster).empty());

	// Two different modes show that the second call overwrites the linked structure: the chain
	// still holds one provoking vertex entry, and it carries LAST_VERTEX. The line mode is set
	// twice with the same value to check that it is not linked twice.
	builder.SetProvokingVertex(VK_PROVOKING_VERTEX_MODE_FIRST_VERTEX_EXT);
	builder.SetProvokingVertex(VK_PROVOKING_VERTEX_MODE_LAST_VERTEX_EXT);
	builder.SetLineRasterizationMode(VK_LINE_RASTERIZATION_MODE_BRESENHAM_EXT);
	builder.SetLineRasterizationMode(VK_LINE_RASTERIZATION_MODE_BRESENHAM_EXT);
	const std::vector<const void*> chain = Chain(raster);
	ASSERT_EQ(chain.size(), 2u);
	// The chain keeps the order in which the extensions were first set, so the provoking vertex
	// structure comes first and the line structure second.
	const auto* provoking = static_cast<const VkPipelineRasterizationProvokingVertexStateCreateInfoEXT*>(chain[0]);
	EXPECT_EQ(provoking->sType, VK_STRUCTURE_TYPE_PIPELINE_RASTERIZATION_PROVOKING_VERTEX_STATE_CREATE_INFO_EXT);
	EXPECT_EQ(provoking->provokingVertexMode, VK_PROVOKING_VERTEX_MODE_LAST_VERTEX_EXT);
	EXPECT_EQ(static_cast<const VkBaseInStructure*>(chain[1])->sType,
		VK_STRUCTURE_TYPE_PIPELINE_RASTERIZATION_LINE_STATE_CREATE_INFO_EXT);

	// Clear has to unlink the extensions as well as reset the values, or the next pipeline built
	// with this object would inherit them.
	builder.Clear();
	EXPECT_TRUE(Chain(builder.CreateInfo().pRasterizationState).empty());
}

// AddPointerToChain walks from the head to the tail, so repeated calls with the same structures
// must leave head, a, b as they were. Drivers follow pNext until null, which makes a cycle an
// endless loop.
TEST(VKBuildersTest, AddPointerToChainAppendsAtTheEndAndNeverTwice)
{
	VkPhysicalDeviceFeatures2 head = {VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_FEATURES_2};
	VkPhysicalDeviceVulkan11Features a = {VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_VULKAN_1_1_FEATURES};
	VkPhysicalDeviceVulkan12Features b = {VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_VULKAN_1_2_FEATURES};
	Vulkan::AddPointerToChain(&head, &a);
	Vulkan::AddPointerToChain(&head, &b);
	// Adding a again, when b already follows it, is the risky case: appending it at the tail would
	// point b back at a. Adding b again would point b at itself, and adding the head would close
	// the whole chain.
	Vulkan::AddPointerToChain(&head, &a);
	Vulkan::AddPointerToChain(&head, &b);
	Vulkan::AddPointerToChain(&head, &head);
	EXPECT_EQ(Chain(&head), std::vector<const void*>({&a, &b}));
	// The tail still ends in null, so none of the repeated additions closed the chain.
	EXPECT_EQ(b.pNext, nullptr);
}

// Checks the state a builder starts from, reached here through Clear after several values were
// moved away from their defaults. Callers set only what differs, so changing a default changes
// each pipeline that relies on it.
TEST(VKBuildersTest, DefaultsAfterClear)
{
	Vulkan::GraphicsPipelineBuilder builder;
	// Values that differ from the expected defaults, so the checks below would fail if Clear
	// skipped the topology, restart, depth or dynamic state.
	builder.SetPrimitiveTopology(VK_PRIMITIVE_TOPOLOGY_LINE_LIST, true);
	builder.SetDepthState(true, true, VK_COMPARE_OP_GREATER);
	builder.AddDynamicState(VK_DYNAMIC_STATE_LINE_WIDTH);
	builder.Clear();
	// The reference is kept for the rest of the test, and the blend checks at the end read later
	// changes through it.
	const VkGraphicsPipelineCreateInfo& ci = builder.CreateInfo();
	EXPECT_EQ(ci.stageCount, 0u);
	EXPECT_EQ(ci.pInputAssemblyState->topology, VK_PRIMITIVE_TOPOLOGY_TRIANGLE_LIST);
	EXPECT_EQ(ci.pInputAssemblyState->primitiveRestartEnable, VK_FALSE);
	EXPECT_EQ(ci.pRasterizationState->polygonMode, VK_POLYGON_MODE_FILL);
	EXPECT_EQ(ci.pRasterizationState->cullMode, static_cast<VkCullModeFlags>(VK_CULL_MODE_NONE));
	EXPECT_EQ(ci.pRasterizationState->frontFace, VK_FRONT_FACE_CLOCKWISE);
	EXPECT_EQ(ci.pRasterizationState->lineWidth, 1.0f);
	EXPECT_EQ(ci.pMultisampleState->rasterizationSamples, VK_SAMPLE_COUNT_1_BIT);
	EXPECT_EQ(ci.pDepthStencilState->depthTestEnable, VK_FALSE);
	EXPECT_EQ(ci.pDepthStencilState->depthWriteEnable, VK_FALSE);
	// Depth testing is off and the comparison is ALWAYS, so the GREATER set above is gone and not
	// merely disabled.
	EXPECT_EQ(ci.pDepthStencilState->depthCompareOp, VK_COMPARE_OP_ALWAYS);
	EXPECT_EQ(ci.pDepthStencilState->stencilTestEnable, VK_FALSE);
	// One blend attachment exists by default, with blending off and factors ONE and ZERO, which
	// pass the source colour through unchanged. A pipeline with a single colour target needs no
	// blend call at all.
	ASSERT_EQ(ci.pColorBlendState->attachmentCount, 1u);
	const VkPipelineColorBlendAttachmentState& blend = ci.pColorBlendState->pAttachments[0];
	EXPECT_EQ(blend.blendEnable, VK_FALSE);
	EXPECT_EQ(blend.srcColorBlendFactor, VK_BLEND_FACTOR_ONE);
	EXPECT_EQ(blend.dstColorBlendFactor, VK_BLEND_FACTOR_ZERO);
	EXPECT_EQ(blend.srcAlphaBlendFactor, VK_BLEND_FACTOR_ONE);
	EXPECT_EQ(blend.dstAlphaBlendFactor, VK_BLEND_FACTOR_ZERO);
	// 0xF is the red, green, blue and alpha bits together, 1 + 2 + 4 + 8, so each channel is
	// written.
	EXPECT_EQ(blend.colorWriteMask, 0xFu);
	// A static viewport and scissor of one pixel are present by default. A pipeline for a larger
	// target has to set its own size or make both dynamic, as the drawing test below does.
	ASSERT_EQ(ci.pViewportState->viewportCount, 1u);
	EXPECT_EQ(ci.pViewportState->pViewports[0].width, 1.0f);
	EXPECT_EQ(ci.pViewportState->pViewports[0].maxDepth, 1.0f);
	EXPECT_EQ(ci.pViewportState->pScissors[0].extent.width, 1u);
	// With no dynamic state added the pointer is null, not a structure with a count of zero.
	EXPECT_EQ(ci.pDynamicState, nullptr);
	EXPECT_EQ(ci.layout, VK_NULL_HANDLE);
	EXPECT_EQ(ci.renderPass, VK_NULL_HANDLE);

	// Setting index 1 raises the count from the default 1 to 2, as the count has to cover the
	// highest index set.
	builder.SetBlendAttachment(1, true, VK_BLEND_FACTOR_SRC_ALPHA, VK_BLEND_FACTOR_ONE_MINUS_SRC_ALPHA, VK_BLEND_OP_ADD,
		VK_BLEND_FACTOR_ONE, VK_BLEND_FACTOR_ZERO, VK_BLEND_OP_ADD);
	EXPECT_EQ(ci.pColorBlendState->attachmentCount, 2u);
	// Clearing the blend attachments goes to zero, not back to the default single one, which suits
	// a pass without colour attachments.
	builder.ClearBlendAttachments();
	EXPECT_EQ(ci.pColorBlendState->attachmentCount, 0u);
}

// The arrays in the builders have a fixed size. An addition past the end must be reported through
// an assertion and dropped, with the count and the earlier entries left as they were. The capture
// keeps those assertions from ending the test and counts them.
TEST(VKBuildersTest, AdditionsBeyondTheRoomAreReportedAndRefused)
{
	kvex::test::AssertionCapture assertions;

	Vulkan::GraphicsPipelineBuilder pipeline;
	pipeline.SetShaderStage(VK_SHADER_STAGE_VERTEX_BIT, kModuleA, "main");
	pipeline.SetShaderStage(VK_SHADER_STAGE_GEOMETRY_BIT, kModuleA, "main");
	pipeline.SetShaderStage(VK_SHADER_STAGE_FRAGMENT_BIT, kModuleA, "main");
	// The fourth distinct stage is the one refused. Repeating one of the first three would replace
	// its entry and report nothing.
	pipeline.SetShaderStage(VK_SHADER_STAGE_TESSELLATION_CONTROL_BIT, kModuleA, "main");
	EXPECT_EQ(pipeline.CreateInfo().stageCount, 3u);
	// The bound is inclusive, so the loop makes one call more than there is room for: indices 0 to
	// 7 fill the eight bindings and index 8 is refused. The other loops in this test work the same
	// way.
	for (uint32_t i = 0; i <= Vulkan::GraphicsPipelineBuilder::MaxVertexBuffers; i++)
		pipeline.AddVertexBuffer(i, 16);
	EXPECT_EQ(pipeline.CreateInfo().pVertexInputState->vertexBindingDescriptionCount, 8u);
	for (uint32_t i = 0; i <= Vulkan::GraphicsPipelineBuilder::MaxVertexAttributes; i++)
		pipeline.AddVertexAttribute(i, 0, VK_FORMAT_R32_SFLOAT, 4 * i);
	EXPECT_EQ(pipeline.CreateInfo().pVertexInputState->vertexAttributeDescriptionCount, 16u);
	// Index 2 lies past the two blend attachments there is room for. Both setters report it, and
	// the count stays at the default 1, so the two calls add two reports.
	pipeline.SetBlendAttachment(2, false, VK_BLEND_FACTOR_ONE, VK_BLEND_FACTOR_ZERO, VK_BLEND_OP_ADD,
		VK_BLEND_FACTOR_ONE, VK_BLEND_FACTOR_ZERO, VK_BLEND_OP_ADD);
	pipeline.SetColorWriteMask(2, 0);
	EXPECT_EQ(pipeline.CreateInfo().pColorBlendState->attachmentCount, 1u);
	// The same state is added each time. It still fills all eight places, so equal dynamic states
	// are not merged.
	for (uint32_t i = 0; i <= Vulkan::GraphicsPipelineBuilder::MaxDynamicStates; i++)
		pipeline.AddDynamicState(VK_DYNAMIC_STATE_VIEWPORT);
	EXPECT_EQ(pipeline.CreateInfo().pDynamicState->dynamicStateCount, 8u);

	Vulkan::RenderPassBuilder renderPass;
	renderPass.AddColorAttachment(VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL, VK_FORMAT_R8G8B8A8_UNORM,
		VK_ATTACHMENT_LOAD_OP_LOAD, VK_ATTACHMENT_STORE_OP_STORE);
	// There is room for one colour attachment, so the second call is refused and the attachment
	// count stays at 1.
	renderPass.AddColorAttachment(VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL, VK_FORMAT_R8G8B8A8_UNORM,
		VK_ATTACHMENT_LOAD_OP_LOAD, VK_ATTACHMENT_STORE_OP_STORE);
	EXPECT_EQ(renderPass.CreateInfo().attachmentCount, 1u);

	Vulkan::DescriptorSetLayoutBuilder setLayout;
	for (uint32_t i = 0; i <= Vulkan::DescriptorSetLayoutBuilder::MaxBindings; i++)
		setLayout.AddBinding(i, VK_DESCRIPTOR_TYPE_SAMPLED_IMAGE, 1, VK_SHADER_STAGE_FRAGMENT_BIT);
	EXPECT_EQ(setLayout.CreateInfo().bindingCount, 16u);

	Vulkan::PipelineLayoutBuilder pipelineLayout;
	// Null set layouts are enough here, because only the counts are read and nothing is created
	// from this builder.
	for (uint32_t i = 0; i <= Vulkan::PipelineLayoutBuilder::MaxSets; i++)
		pipelineLayout.AddDescriptorSet(VK_NULL_HANDLE);
	// Sets and push constant ranges have separate room, four of each, so this test gets one report
	// from each loop.
	for (uint32_t i = 0; i <= Vulkan::PipelineLayoutBuilder::MaxPushConstantRanges; i++)
		pipelineLayout.AddPushConstants(VK_SHADER_STAGE_VERTEX_BIT, 0, 16);
	EXPECT_EQ(pipelineLayout.CreateInfo().setLayoutCount, 4u);
	EXPECT_EQ(pipelineLayout.CreateInfo().pushConstantRangeCount, 4u);

	Vulkan::DescriptorSetUpdateBuilder writes;
	for (uint32_t i = 0; i <= Vulkan::DescriptorSetUpdateBuilder::MaxWrites; i++)
		writes.AddImageDescriptorWrite(VK_NULL_HANDLE, i, VK_NULL_HANDLE);
	EXPECT_EQ(writes.WriteCount(), 16u);

	Vulkan::FramebufferBuilder framebuffer;
	for (uint32_t i = 0; i <= Vulkan::FramebufferBuilder::MaxAttachments; i++)
		framebuffer.AddAttachment(VK_NULL_HANDLE);
	EXPECT_EQ(framebuffer.CreateInfo().attachmentCount, 2u);

	// One report per refused addition.
	EXPECT_EQ(assertions.count(), 12u);
}

// Each Add call fills one write and the image or buffer info it points to. The handles are
// invented and only read back, so Update must not be called on this builder.
TEST(VKBuildersTest, DescriptorWritesCarryOneDescriptorOfTheirType)
{
	const VkImageView view = reinterpret_cast<VkImageView>(0x30);
	const VkSampler sampler = reinterpret_cast<VkSampler>(0x40);
	const VkBuffer buffer = reinterpret_cast<VkBuffer>(0x50);
	Vulkan::DescriptorSetUpdateBuilder writes;
	writes.AddBufferDescriptorWrite(VK_NULL_HANDLE, 0, VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER_DYNAMIC, buffer, 64, 256);
	writes.AddImageDescriptorWrite(VK_NULL_HANDLE, 1, view);
	// The last argument selects a storage image instead of a sampled one, and the layout passed
	// with it must be kept.
	writes.AddImageDescriptorWrite(VK_NULL_HANDLE, 2, view, VK_IMAGE_LAYOUT_GENERAL, true);
	writes.AddCombinedImageSamplerDescriptorWrite(VK_NULL_HANDLE, 3, view, sampler);
	writes.AddInputAttachmentDescriptorWrite(VK_NULL_HANDLE, 4, view);
	ASSERT_EQ(writes.WriteCount(), 5u);

	// Listed in binding order, so entry i is the type expected from the call that wrote binding i.
	const VkDescriptorType types[] = {VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER_DYNAMIC, VK_DESCRIPTOR_TYPE_SAMPLED_IMAGE,
		VK_DESCRIPTOR_TYPE_STORAGE_IMAGE, VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER, VK_DESCRIPTOR_TYPE_INPUT_ATTACHMENT};
	for (uint32_t i = 0; i < 5; i++)
	{
		EXPECT_EQ(writes.Write(i).dstBinding, i);
		EXPECT_EQ(writes.Write(i).descriptorCount, 1u);
		EXPECT_EQ(writes.Write(i).descriptorType, types[i]);
	}
	// The write holds a pointer to its buffer info, so these checks also show that the info
	// outlives the Add call and was not overwritten by the four later ones.
	EXPECT_EQ(writes.Write(0).pBufferInfo->buffer, buffer);
	EXPECT_EQ(writes.Write(0).pBufferInfo->offset, 64u);
	EXPECT_EQ(writes.Write(0).pBufferInfo->range, 256u);
	EXPECT_EQ(writes.Write(3).pImageInfo->sampler, sampler);
	// No layout was passed for bindings 3 and 4. The combined image sampler falls back to the
	// read-only layout, while the input attachment uses GENERAL, the layout the feedback render
	// pass below also gives its attachments.
	EXPECT_EQ(writes.Write(3).pImageInfo->imageLayout, VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL);
	EXPECT_EQ(writes.Write(2).pImageInfo->imageLayout, VK_IMAGE_LAYOUT_GENERAL);
	EXPECT_EQ(writes.Write(4).pImageInfo->imageLayout, VK_IMAGE_LAYOUT_GENERAL);
}

// ------------------------------------------------------------------------------------------------
// Create, with the create commands replaced: failures give the common line and keep the builder.

namespace
{
	// The result that the replaced create commands return. A test sets it before calling Create,
	// and TearDown puts it back to success.
	VkResult s_createResult = VK_SUCCESS;

	// Gives a non-null value of whichever handle type is asked for, so success can be told from
	// VK_NULL_HANDLE. It names no object and must not be destroyed or used.
	template <typename Handle>
	Handle FakeHandle()
	{
		return reinterpret_cast<Handle>(0x1000);
	}

	// This and the four commands after it follow one pattern: the chosen result decides both the
	// handle and the return value, so a failure writes null. The create info is ignored, which
	// lets the tests pass incomplete state.
	VKAPI_ATTR VkResult VKAPI_CALL FakeCreateGraphicsPipelines(VkDevice, VkPipelineCache, uint32_t,
		const VkGraphicsPipelineCreateInfo*, const VkAllocationCallbacks*, VkPipeline* out)
	{
		*out = s_createResult == VK_SUCCESS ? FakeHandle<VkPipeline>() : VK_NULL_HANDLE;
		return s_createResult;
	}
	VKAPI_ATTR VkResult VKAPI_CALL FakeCreateRenderPass(VkDevice, const VkRenderPassCreateInfo*,
		const VkAllocationCallbacks*, VkRenderPass* out)
	{
		*out = s_createResult == VK_SUCCESS ? FakeHandle<VkRenderPass>() : VK_NULL_HANDLE;
		return s_createResult;
	}
	VKAPI_ATTR VkResult VKAPI_CALL FakeCreateDescriptorSetLayout(VkDevice, const VkDescriptorSetLayoutCreateInfo*,
		const VkAllocationCallbacks*, VkDescriptorSetLayout* out)
	{
		*out = s_createResult == VK_SUCCESS ? FakeHandle<VkDescriptorSetLayout>() : VK_NULL_HANDLE;
		return s_createResult;
	}
	VKAPI_ATTR VkResult VKAPI_CALL FakeCreatePipelineLayout(VkDevice, const VkPipelineLayoutCreateInfo*,
		const VkAllocationCallbacks*, VkPipelineLayout* out)
	{
		*out = s_createResult == VK_SUCCESS ? FakeHandle<VkPipelineLayout>() : VK_NULL_HANDLE;
		return s_createResult;
	}
	VKAPI_ATTR VkResult VKAPI_CALL FakeCreateFramebuffer(VkDevice, const VkFramebufferCreateInfo*,
		const VkAllocationCallbacks*, VkFramebuffer* out)
	{
		*out = s_createResult == VK_SUCCESS ? FakeHandle<VkFramebuffer>() : VK_NULL_HANDLE;
		return s_createResult;
	}

	// Swaps the global create entry points for the fakes, so Create can run and fail on demand
	// without a Vulkan device.
	class VKBuildersCreateTest : public testing::Test
	{
	protected:
		void SetUp() override
		{
			vkCreateGraphicsPipelines = &FakeCreateGraphicsPipelines;
			vkCreateRenderPass = &FakeCreateRenderPass;
			vkCreateDescriptorSetLayout = &FakeCreateDescriptorSetLayout;
			vkCreatePipelineLayout = &FakeCreatePipelineLayout;
			vkCreateFramebuffer = &FakeCreateFramebuffer;
		}
		void TearDown() override
		{
			// The entry points and the result are shared by the whole process. Without this, a
			// later test could call a fake or start with a failure still set.
			Vulkan::ClearEntryPoints();
			s_createResult = VK_SUCCESS;
		}
	};
} // namespace

// A failed Create must return null, log one line with the command's name and the result, and leave
// the state in place, so that the caller can still inspect it or try again.
TEST_F(VKBuildersCreateTest, FailuresLogTheCommonLineReturnNullAndKeepTheBuilder)
{
	s_createResult = VK_ERROR_OUT_OF_HOST_MEMORY;
	kvex::test::LogCapture log;

	Vulkan::GraphicsPipelineBuilder pipeline;
	pipeline.SetShaderStage(VK_SHADER_STAGE_VERTEX_BIT, kModuleA, "main");
	// The statistics are global, so they start from zero here and the single failed compile below
	// is the only one counted.
	GSShaderCompileStats::Reset();
	EXPECT_EQ(pipeline.Create(kNoDevice), VK_NULL_HANDLE);
	// Timed whether it succeeded or not.
	EXPECT_EQ(GSShaderCompileStats::BatchCount(), 1u);
	EXPECT_EQ(pipeline.CreateInfo().stageCount, 1u);

	Vulkan::RenderPassBuilder renderPass;
	renderPass.AddColorAttachment(VK_IMAGE_LAYOUT_GENERAL, VK_FORMAT_R8G8B8A8_UNORM, VK_ATTACHMENT_LOAD_OP_LOAD, VK_ATTACHMENT_STORE_OP_STORE);
	// No clearing is asked for and the create fails, so the attachment stays. The builders below
	// are checked in the same way, one entry each.
	EXPECT_EQ(renderPass.Create(kNoDevice), VK_NULL_HANDLE);
	EXPECT_EQ(renderPass.CreateInfo().attachmentCount, 1u);

	Vulkan::DescriptorSetLayoutBuilder setLayout;
	setLayout.AddBinding(0, VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER, 1, VK_SHADER_STAGE_FRAGMENT_BIT);
	EXPECT_EQ(setLayout.Create(kNoDevice), VK_NULL_HANDLE);
	EXPECT_EQ(setLayout.CreateInfo().bindingCount, 1u);

	Vulkan::PipelineLayoutBuilder pipelineLayout;
	pipelineLayout.AddPushConstants(VK_SHADER_STAGE_VERTEX_BIT, 0, 16);
	EXPECT_EQ(pipelineLayout.Create(kNoDevice), VK_NULL_HANDLE);
	EXPECT_EQ(pipelineLayout.CreateInfo().pushConstantRangeCount, 1u);

	Vulkan::FramebufferBuilder framebuffer;
	framebuffer.AddAttachment(VK_NULL_HANDLE);
	EXPECT_EQ(framebuffer.Create(kNoDevice), VK_NULL_HANDLE);
	EXPECT_EQ(framebuffer.CreateInfo().attachmentCount, 1u);

	// The whole list is compared, so an extra line, a missing one or a different order fails the
	// test. The order is that of the Create calls above.
	EXPECT_EQ(log.lines(),
		std::vector<std::string>({"(Create) vkCreateGraphicsPipelines() failed:  (-1: VK_ERROR_OUT_OF_HOST_MEMORY)",
			"(Create) vkCreateRenderPass() failed:  (-1: VK_ERROR_OUT_OF_HOST_MEMORY)",
			"(Create) vkCreateDescriptorSetLayout() failed:  (-1: VK_ERROR_OUT_OF_HOST_MEMORY)",
			"(Create) vkCreatePipelineLayout() failed:  (-1: VK_ERROR_OUT_OF_HOST_MEMORY)",
			"(Create) vkCreateFramebuffer() failed:  (-1: VK_ERROR_OUT_OF_HOST_MEMORY)"}));
}

// Set layout and pipeline layout builders empty themselves after each successful Create. The
// pipeline and framebuffer builders take a flag for it, since their state is often reused for a
// variant.
TEST_F(VKBuildersCreateTest, SuccessClearsLayoutBuildersAlwaysAndTheOthersWhenAsked)
{
	Vulkan::DescriptorSetLayoutBuilder setLayout;
	setLayout.SetPushFlag();
	setLayout.AddBinding(0, VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER, 1, VK_SHADER_STAGE_FRAGMENT_BIT);
	EXPECT_NE(setLayout.Create(kNoDevice), VK_NULL_HANDLE);
	EXPECT_EQ(setLayout.CreateInfo().bindingCount, 0u);
	// The push flag is cleared together with the bindings, so it has to be set again for each push
	// layout.
	EXPECT_EQ(setLayout.CreateInfo().flags, 0u);

	Vulkan::PipelineLayoutBuilder pipelineLayout;
	pipelineLayout.AddDescriptorSet(VK_NULL_HANDLE);
	EXPECT_NE(pipelineLayout.Create(kNoDevice), VK_NULL_HANDLE);
	EXPECT_EQ(pipelineLayout.CreateInfo().setLayoutCount, 0u);

	Vulkan::GraphicsPipelineBuilder pipeline;
	pipeline.SetShaderStage(VK_SHADER_STAGE_VERTEX_BIT, kModuleA, "main");
	// With false the stage survives, so the second Create works from the same state. With true it
	// is gone afterwards.
	EXPECT_NE(pipeline.Create(kNoDevice, VK_NULL_HANDLE, false), VK_NULL_HANDLE);
	EXPECT_EQ(pipeline.CreateInfo().stageCount, 1u);
	EXPECT_NE(pipeline.Create(kNoDevice, VK_NULL_HANDLE, true), VK_NULL_HANDLE);
	EXPECT_EQ(pipeline.CreateInfo().stageCount, 0u);

	Vulkan::FramebufferBuilder framebuffer;
	framebuffer.AddAttachment(VK_NULL_HANDLE);
	EXPECT_NE(framebuffer.Create(kNoDevice, false), VK_NULL_HANDLE);
	EXPECT_EQ(framebuffer.CreateInfo().attachmentCount, 1u);
	// Without the flag the framebuffer builder clears, so keeping its state has to be asked for.
	EXPECT_NE(framebuffer.Create(kNoDevice), VK_NULL_HANDLE);
	EXPECT_EQ(framebuffer.CreateInfo().attachmentCount, 0u);
}

// ------------------------------------------------------------------------------------------------
// lavapipe, validation layer on.

namespace
{
	// Adds nothing to the device fixture. It gives these tests their own suite name and, unlike
	// the fixture above, leaves the real create commands in place.
	class VKBuildersLavapipeTest : public VKTestDevice
	{
	};

	// Side of the square target in pixels. At four bytes a pixel the readback buffer is 4 * 4 * 4
	// = 64 bytes.
	constexpr uint32_t kTargetSize = 4;
} // namespace

// Builds a pass whose attachments are also read as input attachments, checks the structures, then
// lets the real driver create it. A second pass shows that the extra parts depend on the feedback
// flag.
TEST_F(VKBuildersLavapipeTest, RenderPassesWithColourDepthAndSelfDependencies)
{
	Vulkan::RenderPassBuilder builder;
	// A subpass that reads what it writes needs a dependency on itself. It goes from attachment
	// output to input attachment reads in the fragment shader, by region, as Vulkan demands when
	// both sides are framebuffer stages.
	builder.SetColorSelfDependency(VK_PIPELINE_STAGE_COLOR_ATTACHMENT_OUTPUT_BIT,
		VK_ACCESS_COLOR_ATTACHMENT_READ_BIT | VK_ACCESS_COLOR_ATTACHMENT_WRITE_BIT, VK_PIPELINE_STAGE_FRAGMENT_SHADER_BIT,
		VK_ACCESS_INPUT_ATTACHMENT_READ_BIT, VK_DEPENDENCY_BY_REGION_BIT);
	builder.SetDepthSelfDependency(VK_PIPELINE_STAGE_EARLY_FRAGMENT_TESTS_BIT | VK_PIPELINE_STAGE_LATE_FRAGMENT_TESTS_BIT,
		VK_ACCESS_DEPTH_STENCIL_ATTACHMENT_WRITE_BIT, VK_PIPELINE_STAGE_FRAGMENT_SHADER_BIT,
		VK_ACCESS_INPUT_ATTACHMENT_READ_BIT, VK_DEPENDENCY_BY_REGION_BIT);
	// The first of the three trailing flags turns on feedback; the other two have an effect only
	// together with it.
	builder.AddColorAttachment(VK_IMAGE_LAYOUT_GENERAL, VK_FORMAT_R8G8B8A8_UNORM, VK_ATTACHMENT_LOAD_OP_LOAD,
		VK_ATTACHMENT_STORE_OP_STORE, true, true, true);
	builder.AddDepthAttachment(VK_IMAGE_LAYOUT_GENERAL, VK_FORMAT_D32_SFLOAT_S8_UINT, VK_ATTACHMENT_LOAD_OP_CLEAR,
		VK_ATTACHMENT_STORE_OP_STORE, VK_ATTACHMENT_LOAD_OP_LOAD, VK_ATTACHMENT_STORE_OP_DONT_CARE, true, true, true);

	const VkRenderPassCreateInfo& ci = builder.CreateInfo();
	ASSERT_EQ(ci.attachmentCount, 2u);
	// The one layout passed in is used both before and after the pass, so the pass itself does not
	// change the layout. The caller has to do that with barriers.
	EXPECT_EQ(ci.pAttachments[0].initialLayout, VK_IMAGE_LAYOUT_GENERAL);
	EXPECT_EQ(ci.pAttachments[0].finalLayout, VK_IMAGE_LAYOUT_GENERAL);
	// The colour attachment has no stencil part, so its stencil load is DONT_CARE, while the depth
	// attachment carries the LOAD it was given.
	EXPECT_EQ(ci.pAttachments[0].stencilLoadOp, VK_ATTACHMENT_LOAD_OP_DONT_CARE);
	EXPECT_EQ(ci.pAttachments[1].stencilLoadOp, VK_ATTACHMENT_LOAD_OP_LOAD);
	ASSERT_EQ(ci.subpassCount, 1u);
	EXPECT_EQ(ci.pSubpasses[0].colorAttachmentCount, 1u);
	// Attachment indices follow the order of the Add calls: colour is 0 and depth is 1.
	// Framebuffer views have to be added in the same order.
	EXPECT_EQ(ci.pSubpasses[0].pDepthStencilAttachment->attachment, 1u);
	EXPECT_EQ(ci.pSubpasses[0].inputAttachmentCount, 2u);
	ASSERT_EQ(ci.dependencyCount, 2u);
	// Source and destination are both subpass 0, which is what makes this a self-dependency.
	// Colour's entry comes first and depth's second.
	EXPECT_EQ(ci.pDependencies[0].srcSubpass, 0u);
	EXPECT_EQ(ci.pDependencies[0].dstSubpass, 0u);
	EXPECT_EQ(ci.pDependencies[0].srcStageMask, static_cast<VkPipelineStageFlags>(VK_PIPELINE_STAGE_COLOR_ATTACHMENT_OUTPUT_BIT));
	EXPECT_EQ(ci.pDependencies[1].dstAccessMask, static_cast<VkAccessFlags>(VK_ACCESS_INPUT_ATTACHMENT_READ_BIT));

	const VkRenderPass feedback = builder.Create(m_device);
	EXPECT_NE(feedback, VK_NULL_HANDLE);

	// Without feedback: no input attachment and no dependency, whatever the other flags say.
	builder.Clear();
	// Depth alone, with feedback false and the last two flags still true, so the zero counts below
	// come from the feedback flag.
	builder.AddDepthAttachment(VK_IMAGE_LAYOUT_DEPTH_STENCIL_ATTACHMENT_OPTIMAL, VK_FORMAT_D32_SFLOAT,
		VK_ATTACHMENT_LOAD_OP_CLEAR, VK_ATTACHMENT_STORE_OP_STORE, VK_ATTACHMENT_LOAD_OP_DONT_CARE,
		VK_ATTACHMENT_STORE_OP_DONT_CARE, false, true, true);
	EXPECT_EQ(builder.CreateInfo().pSubpasses[0].inputAttachmentCount, 0u);
	EXPECT_EQ(builder.CreateInfo().dependencyCount, 0u);
	const VkRenderPass depthOnly = builder.Create(m_device);
	EXPECT_NE(depthOnly, VK_NULL_HANDLE);

	vkDestroyRenderPass(m_device, feedback, nullptr);
	vkDestroyRenderPass(m_device, depthOnly, nullptr);
}

// Runs the builders together on a real device. Two pipelines that differ only in their layout draw
// a full target, one with a pushed descriptor and one with a descriptor set, and each uses a
// buffer of its own colour, so the pixel read back tells which path was taken.
TEST_F(VKBuildersLavapipeTest, PipelineVariantsDrawThroughPushedAndWrittenDescriptors)
{
	// A colour target read back after each pass.
	Image target = MakeImage(kTargetSize, kTargetSize, VK_FORMAT_R8G8B8A8_UNORM,
		VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT | VK_IMAGE_USAGE_TRANSFER_SRC_BIT, VK_IMAGE_ASPECT_COLOR_BIT);
	Buffer readback = MakeBuffer(kTargetSize * kTargetSize * 4, VK_BUFFER_USAGE_TRANSFER_DST_BIT);
	// Sixteen bytes hold one colour of four floats, the range that both descriptor writes below
	// cover.
	Buffer red = MakeBuffer(16, VK_BUFFER_USAGE_UNIFORM_BUFFER_BIT);
	Buffer green = MakeBuffer(16, VK_BUFFER_USAGE_UNIFORM_BUFFER_BIT);
	const float redColour[4] = {1.0f, 0.0f, 0.0f, 1.0f};
	const float greenColour[4] = {0.0f, 1.0f, 0.0f, 1.0f};
	std::memcpy(red.mapped, redColour, sizeof(redColour));
	std::memcpy(green.mapped, greenColour, sizeof(greenColour));

	Vulkan::RenderPassBuilder renderPassBuilder;
	renderPassBuilder.AddColorAttachment(VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL, VK_FORMAT_R8G8B8A8_UNORM,
		VK_ATTACHMENT_LOAD_OP_CLEAR, VK_ATTACHMENT_STORE_OP_STORE);
	const VkRenderPass renderPass = renderPassBuilder.Create(m_device);
	ASSERT_NE(renderPass, VK_NULL_HANDLE);

	Vulkan::FramebufferBuilder framebufferBuilder;
	framebufferBuilder.AddAttachment(target.view);
	framebufferBuilder.SetSize(kTargetSize, kTargetSize, 1);
	framebufferBuilder.SetRenderPass(renderPass);
	const VkFramebuffer framebuffer = framebufferBuilder.Create(m_device);
	ASSERT_NE(framebuffer, VK_NULL_HANDLE);

	// The same binding once pushed and once in an allocated set.
	Vulkan::DescriptorSetLayoutBuilder setLayoutBuilder;
	setLayoutBuilder.SetPushFlag();
	setLayoutBuilder.AddBinding(0, VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER, 1, VK_SHADER_STAGE_FRAGMENT_BIT);
	const VkDescriptorSetLayout pushSetLayout = setLayoutBuilder.Create(m_device);
	// The successful Create above emptied the builder, so the binding has to be added again. The
	// push flag went with it, which is needed here because no descriptor set may be allocated from
	// a push layout.
	setLayoutBuilder.AddBinding(0, VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER, 1, VK_SHADER_STAGE_FRAGMENT_BIT);
	const VkDescriptorSetLayout setLayout = setLayoutBuilder.Create(m_device);
	ASSERT_NE(pushSetLayout, VK_NULL_HANDLE);
	ASSERT_NE(setLayout, VK_NULL_HANDLE);

	Vulkan::PipelineLayoutBuilder layoutBuilder;
	layoutBuilder.AddDescriptorSet(pushSetLayout);
	const VkPipelineLayout pushLayout = layoutBuilder.Create(m_device);
	// The builder is empty again after pushLayout, so this layout also has exactly one set, at
	// index 0.
	layoutBuilder.AddDescriptorSet(setLayout);
	const VkPipelineLayout layout = layoutBuilder.Create(m_device);
	ASSERT_NE(pushLayout, VK_NULL_HANDLE);
	ASSERT_NE(layout, VK_NULL_HANDLE);

	const VkShaderModule vertex = LoadShader("fullscreen.vert.spv");
	const VkShaderModule fragment = LoadShader("uniform_colour.frag.spv");
	Vulkan::GraphicsPipelineBuilder pipelineBuilder;
	pipelineBuilder.SetShaderStage(VK_SHADER_STAGE_VERTEX_BIT, vertex, "main");
	pipelineBuilder.SetShaderStage(VK_SHADER_STAGE_FRAGMENT_BIT, fragment, "main");
	// Replaces the one-pixel default viewport and scissor with dynamic state, so both must be set
	// in the command buffer before the draw.
	pipelineBuilder.SetDynamicViewportAndScissorState();
	pipelineBuilder.SetRenderPass(renderPass, 0);
	pipelineBuilder.SetPipelineLayout(pushLayout);
	// False keeps the stages, render pass and dynamic state for the second pipeline below.
	const VkPipeline pushPipeline = pipelineBuilder.Create(m_device, VK_NULL_HANDLE, false);
	// Kept state: one change makes the variant.
	pipelineBuilder.SetPipelineLayout(layout);
	const VkPipeline pipeline = pipelineBuilder.Create(m_device, VK_NULL_HANDLE, false);
	ASSERT_NE(pushPipeline, VK_NULL_HANDLE);
	ASSERT_NE(pipeline, VK_NULL_HANDLE);
	EXPECT_NE(pushPipeline, pipeline);

	VkDescriptorPoolSize poolSize = {VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER, 1};
	VkDescriptorPoolCreateInfo poolInfo = {VK_STRUCTURE_TYPE_DESCRIPTOR_POOL_CREATE_INFO};
	// The pool holds one set with one uniform buffer, just enough for the single allocation that
	// follows.
	poolInfo.maxSets = 1;
	poolInfo.poolSizeCount = 1;
	poolInfo.pPoolSizes = &poolSize;
	VkDescriptorPool pool = VK_NULL_HANDLE;
	ASSERT_EQ(vkCreateDescriptorPool(m_device, &poolInfo, nullptr, &pool), VK_SUCCESS);
	VkDescriptorSetAllocateInfo allocate = {VK_STRUCTURE_TYPE_DESCRIPTOR_SET_ALLOCATE_INFO};
	allocate.descriptorPool = pool;
	allocate.descriptorSetCount = 1;
	allocate.pSetLayouts = &setLayout;
	VkDescriptorSet set = VK_NULL_HANDLE;
	ASSERT_EQ(vkAllocateDescriptorSets(m_device, &allocate, &set), VK_SUCCESS);
	Vulkan::DescriptorSetUpdateBuilder writes;
	// Green goes into the allocated set and red is pushed later, so mixing up the two paths would
	// show as the wrong colour.
	writes.AddBufferDescriptorWrite(set, 0, VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER, green.buffer, 0, 16);
	writes.Update(m_device);
	// Update sends the writes and empties the builder, which makes it ready for the next batch.
	EXPECT_EQ(writes.WriteCount(), 0u);

	// Draws one pass with either pipeline and returns the target's first and last pixel.
	const auto drawAndRead = [&](bool pushed) {
		// Each call records and submits its own command buffer, so the two paths share the target
		// and the readback buffer without overlapping.
		const VkCommandBuffer cmd = BeginCommands();
		VkImageMemoryBarrier barrier = {VK_STRUCTURE_TYPE_IMAGE_MEMORY_BARRIER};
		barrier.srcAccessMask = VK_ACCESS_TRANSFER_READ_BIT;
		barrier.dstAccessMask = VK_ACCESS_COLOR_ATTACHMENT_WRITE_BIT;
		// UNDEFINED lets the old contents go and is valid whatever layout the image is in, so the
		// same barrier serves the first call and the second, which finds the image in the transfer
		// layout. Nothing is lost, because the pass clears the target.
		barrier.oldLayout = VK_IMAGE_LAYOUT_UNDEFINED;
		barrier.newLayout = VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL;
		barrier.srcQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
		barrier.dstQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
		barrier.image = target.image;
		barrier.subresourceRange = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 1, 0, 1};
		vkCmdPipelineBarrier(cmd, VK_PIPELINE_STAGE_TRANSFER_BIT, VK_PIPELINE_STAGE_COLOR_ATTACHMENT_OUTPUT_BIT, 0, 0,
			nullptr, 0, nullptr, 1, &barrier);

		// Blue is neither of the drawn colours. A draw that covered nothing would read back as
		// 0xFFFF0000 and fail both checks.
		const VkClearValue clear = {{{0.0f, 0.0f, 1.0f, 1.0f}}};
		VkRenderPassBeginInfo begin = {VK_STRUCTURE_TYPE_RENDER_PASS_BEGIN_INFO};
		begin.renderPass = renderPass;
		begin.framebuffer = framebuffer;
		begin.renderArea = {{0, 0}, {kTargetSize, kTargetSize}};
		begin.clearValueCount = 1;
		begin.pClearValues = &clear;
		vkCmdBeginRenderPass(cmd, &begin, VK_SUBPASS_CONTENTS_INLINE);
		const VkViewport viewport = {0.0f, 0.0f, float(kTargetSize), float(kTargetSize), 0.0f, 1.0f};
		const VkRect2D scissor = {{0, 0}, {kTargetSize, kTargetSize}};
		vkCmdSetViewport(cmd, 0, 1, &viewport);
		vkCmdSetScissor(cmd, 0, 1, &scissor);
		if (pushed)
		{
			vkCmdBindPipeline(cmd, VK_PIPELINE_BIND_POINT_GRAPHICS, pushPipeline);
			Vulkan::DescriptorSetUpdateBuilder push;
			// The set handle is null because Vulkan ignores the destination set for pushed
			// descriptors. The set number is the last argument of PushUpdate instead.
			push.AddBufferDescriptorWrite(VK_NULL_HANDLE, 0, VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER, red.buffer, 0, 16);
			push.PushUpdate(cmd, VK_PIPELINE_BIND_POINT_GRAPHICS, pushLayout, 0);
			EXPECT_EQ(push.WriteCount(), 0u);
		}
		else
		{
			vkCmdBindPipeline(cmd, VK_PIPELINE_BIND_POINT_GRAPHICS, pipeline);
			// Bound with the layout the pipeline was built from, at set 0. The set was written
			// before recording and is not changed afterwards.
			vkCmdBindDescriptorSets(cmd, VK_PIPELINE_BIND_POINT_GRAPHICS, layout, 0, 1, &set, 0, nullptr);
		}
		// Three vertices make one triangle, and no vertex buffer is bound because the pipeline
		// declares no vertex input.
		vkCmdDraw(cmd, 3, 1, 0, 0);
		vkCmdEndRenderPass(cmd);

		// The same barrier structure is reused, so the image, range and queue families still
		// apply. The copy has to wait for the colour writes and needs the image in the transfer
		// source layout.
		barrier.srcAccessMask = VK_ACCESS_COLOR_ATTACHMENT_WRITE_BIT;
		barrier.dstAccessMask = VK_ACCESS_TRANSFER_READ_BIT;
		barrier.oldLayout = VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL;
		barrier.newLayout = VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL;
		vkCmdPipelineBarrier(cmd, VK_PIPELINE_STAGE_COLOR_ATTACHMENT_OUTPUT_BIT, VK_PIPELINE_STAGE_TRANSFER_BIT, 0, 0,
			nullptr, 0, nullptr, 1, &barrier);
		// Zero for row length and image height means tightly packed rows, so pixel (x, y) is at
		// index y * 4 + x in the buffer.
		const VkBufferImageCopy copy = {0, 0, 0, {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1}, {0, 0, 0}, {kTargetSize, kTargetSize, 1}};
		vkCmdCopyImageToBuffer(cmd, target.image, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL, readback.buffer, 1, &copy);
		// The mapped memory is read straight after this, so the commands must have finished when
		// Submit returns.
		Submit(cmd);

		const uint32_t* pixels = static_cast<const uint32_t*>(readback.mapped);
		// Index 0 and index 4 * 4 - 1 = 15 are opposite corners, so both match only if the
		// triangle reaches across the target.
		return std::make_pair(pixels[0], pixels[kTargetSize * kTargetSize - 1]);
	};
	// The bytes are R, G, B, A in memory. Read as a little-endian integer, red (FF 00 00 FF)
	// becomes 0xFF0000FF and green (00 FF 00 FF) becomes 0xFF00FF00.
	EXPECT_EQ(drawAndRead(true), std::make_pair(0xFF0000FFu, 0xFF0000FFu));
	EXPECT_EQ(drawAndRead(false), std::make_pair(0xFF00FF00u, 0xFF00FF00u));

	// Destroying the pool also frees the set allocated from it, so the set has no call of its own.
	vkDestroyDescriptorPool(m_device, pool, nullptr);
	vkDestroyPipeline(m_device, pushPipeline, nullptr);
	vkDestroyPipeline(m_device, pipeline, nullptr);
	vkDestroyShaderModule(m_device, vertex, nullptr);
	vkDestroyShaderModule(m_device, fragment, nullptr);
	vkDestroyPipelineLayout(m_device, pushLayout, nullptr);
	vkDestroyPipelineLayout(m_device, layout, nullptr);
	vkDestroyDescriptorSetLayout(m_device, pushSetLayout, nullptr);
	vkDestroyDescriptorSetLayout(m_device, setLayout, nullptr);
	vkDestroyFramebuffer(m_device, framebuffer, nullptr);
	vkDestroyRenderPass(m_device, renderPass, nullptr);
	DestroyBuffer(red);
	DestroyBuffer(green);
	DestroyBuffer(readback);
	DestroyImage(target);
}
