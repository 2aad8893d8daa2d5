/*
 * Supports the Vulkan device tests in three ways: it replaces commands while the loader fills its
 * table, gives a device private cache and log folders, and draws into a small image whose pixels
 * the CPU can read. Hook actions run from inside a loader stage, so they have to be registered
 * before the device is created. A target records clear, draw and copy into the caller's command
 * buffer, and its pixels mean something once that buffer has completed. Targets and host buffers
 * use the device's allocator, so they have to go before the device does.
 */
#include "VKDeviceTestUtil.h"

#include "core/GS/Renderers/Vulkan/VKBuilders.h"

#include "TempDir.h"

#include "core/Config/DataFolders.h"

#include <gtest/gtest.h>

#include <cstring>

VKCommandHooks* VKCommandHooks::s_current = nullptr;

VKCommandHooks::VKCommandHooks()
{
	// The loader's hook carries no context, so Run finds its actions through this pointer. Keep
	// one object alive at a time: a second would take over the pointer, and destroying either
	// would unhook both.
	s_current = this;
	Vulkan::SetLoadHookForTest(&VKCommandHooks::Run);
}

VKCommandHooks::~VKCommandHooks()
{
	// The loader is unhooked before the pointer is cleared and the actions are destroyed.
	Vulkan::SetLoadHookForTest(nullptr);
	s_current = nullptr;
}

void VKCommandHooks::OnStage(Vulkan::EntryPointGroup group, Action action)
{
	// Several actions may share a group. They run in the order of registration, so a later one
	// sees the table as an earlier one left it.
	m_actions.emplace_back(group, std::move(action));
}

void VKCommandHooks::Run(Vulkan::EntryPointGroup group)
{
	if (!s_current)
		return;
	for (const auto& [actionGroup, action] : s_current->m_actions)
	{
		// An action must not call OnStage itself, because growing the vector here would invalidate
		// the running loop.
		if (actionGroup == group)
			action();
	}
}

// ------------------------------------------------------------------------------------------------

VKDeviceFolders::VKDeviceFolders()
	: m_old_cache(DataFolders::Cache)
	, m_old_logs(DataFolders::Logs)
{
	// The old paths were copied in the initialiser list, before these assignments overwrite them.
	DataFolders::Cache = m_cache.path();
	DataFolders::Logs = m_logs.path();
}

VKDeviceFolders::~VKDeviceFolders()
{
	// This body runs before the members are destroyed, so the globals stop naming the temporary
	// folders while those still exist.
	DataFolders::Cache = m_old_cache;
	DataFolders::Logs = m_old_logs;
}

// ------------------------------------------------------------------------------------------------

void GSDeviceVKFixture::TearDown()
{
	// The device goes here rather than with the fixture's members, because the library check and
	// the base TearDown come next.
	Destroy();
	EXPECT_FALSE(Vulkan::IsVulkanLibraryOpen());
	VulkanTest::TearDown();
}

bool GSDeviceVKFixture::Create(const std::function<void(OlvixConfig::GraphicsOptions&)>& edit)
{
	// Lets a test call Create repeatedly: the previous device is gone before the next one
	// initialises.
	Destroy();
	m_device = std::make_unique<GSDeviceVK>();
	OlvixConfig::GraphicsOptions options;
	if (edit)
		edit(options);
	m_device->SetOptions(options);
	// After a failure m_device stays set, so the test can still look at it and Destroy still runs
	// its Teardown.
	return m_device->Initialise(GSVSyncMode::FIFO, false);
}

void GSDeviceVKFixture::Destroy()
{
	if (m_device)
		m_device->Teardown();
	m_device.reset();
}

GSDeviceVKFixture::HostBuffer GSDeviceVKFixture::MakeHostBuffer(VkDeviceSize size, VkBufferUsageFlags usage)
{
	HostBuffer result;
	VkBufferCreateInfo info = {VK_STRUCTURE_TYPE_BUFFER_CREATE_INFO};
	info.size = size;
	info.usage = usage;
	VmaAllocationCreateInfo memory = {};
	memory.flags = VMA_ALLOCATION_CREATE_MAPPED_BIT;
	// This usage gives coherent memory, so writes through mapped need no flush.
	memory.usage = VMA_MEMORY_USAGE_CPU_ONLY;
	VmaAllocationInfo mapping = {};
	// EXPECT rather than ASSERT, which cannot be used in a function that returns a value.
	EXPECT_EQ(vmaCreateBuffer(m_device->Allocator(), &info, &memory, &result.buffer, &result.allocation, &mapping), VK_SUCCESS);
	result.mapped = static_cast<uint8_t*>(mapping.pMappedData);
	return result;
}

void GSDeviceVKFixture::DestroyBuffer(HostBuffer& buffer)
{
	vmaDestroyBuffer(m_device->Allocator(), buffer.buffer, buffer.allocation);
	// The caller is left with null handles instead of destroyed ones.
	buffer = HostBuffer();
}

// ------------------------------------------------------------------------------------------------

VKTestTarget::VKTestTarget(GSDeviceVK& device)
	: m_device(device)
{
	const VkDevice vkDevice = device.Device();
	VkImageCreateInfo image = {VK_STRUCTURE_TYPE_IMAGE_CREATE_INFO};
	image.imageType = VK_IMAGE_TYPE_2D;
	image.format = VK_FORMAT_R8G8B8A8_UNORM;
	image.extent = {Size, Size, 1};
	image.mipLevels = 1;
	image.arrayLayers = 1;
	image.samples = VK_SAMPLE_COUNT_1_BIT;
	image.tiling = VK_IMAGE_TILING_OPTIMAL;
	// One usage for the draw and one for the copy, matching the two layouts that Record moves the
	// image through.
	image.usage = VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT | VK_IMAGE_USAGE_TRANSFER_SRC_BIT;
	VmaAllocationCreateInfo imageMemory = {};
	imageMemory.requiredFlags = VK_MEMORY_PROPERTY_DEVICE_LOCAL_BIT;
	EXPECT_EQ(vmaCreateImage(device.Allocator(), &image, &imageMemory, &m_image, &m_image_allocation, nullptr), VK_SUCCESS);

	VkImageViewCreateInfo view = {VK_STRUCTURE_TYPE_IMAGE_VIEW_CREATE_INFO};
	view.image = m_image;
	view.viewType = VK_IMAGE_VIEW_TYPE_2D;
	view.format = image.format;
	view.subresourceRange = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 1, 0, 1};
	EXPECT_EQ(vkCreateImageView(vkDevice, &view, nullptr, &m_view), VK_SUCCESS);

	Vulkan::RenderPassBuilder renderPass;
	// The clear makes old contents irrelevant, and the store keeps the drawn pixels for the copy
	// after the pass.
	renderPass.AddColorAttachment(VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL, image.format, VK_ATTACHMENT_LOAD_OP_CLEAR,
		VK_ATTACHMENT_STORE_OP_STORE);
	m_render_pass = renderPass.Create(vkDevice);
	Vulkan::FramebufferBuilder framebuffer;
	framebuffer.AddAttachment(m_view);
	framebuffer.SetSize(Size, Size, 1);
	framebuffer.SetRenderPass(m_render_pass);
	m_framebuffer = framebuffer.Create(vkDevice);
	Vulkan::PipelineLayoutBuilder layout;
	// No descriptor sets or push constants are added, so the draw callback has none to supply.
	m_layout = layout.Create(vkDevice);

	const VkShaderModule triangle = LoadShader("fullscreen.vert.spv");
	const VkShaderModule points = LoadShader("index_point.vert.spv");
	const VkShaderModule white = LoadShader("constant_colour.frag.spv");
	Vulkan::GraphicsPipelineBuilder pipeline;
	pipeline.SetShaderStage(VK_SHADER_STAGE_VERTEX_BIT, triangle, "main");
	pipeline.SetShaderStage(VK_SHADER_STAGE_FRAGMENT_BIT, white, "main");
	// Neither is baked into the pipelines, so Record has to set both before it draws.
	pipeline.SetDynamicViewportAndScissorState();
	pipeline.SetRenderPass(m_render_pass, 0);
	pipeline.SetPipelineLayout(m_layout);
	// The builder is used again below with a new vertex stage and topology, so the rest of its
	// state has to survive this call.
	m_triangle = pipeline.Create(vkDevice, VK_NULL_HANDLE, false);
	pipeline.SetShaderStage(VK_SHADER_STAGE_VERTEX_BIT, points, "main");
	pipeline.SetPrimitiveTopology(VK_PRIMITIVE_TOPOLOGY_POINT_LIST);
	m_points = pipeline.Create(vkDevice);
	// A pipeline does not need its shader modules once it has been created.
	for (const VkShaderModule module : {triangle, points, white})
		vkDestroyShaderModule(vkDevice, module, nullptr);
	EXPECT_NE(m_triangle, VK_NULL_HANDLE);
	EXPECT_NE(m_points, VK_NULL_HANDLE);

	VkBufferCreateInfo readback = {VK_STRUCTURE_TYPE_BUFFER_CREATE_INFO};
	// Four bytes a texel: 16 * 16 * 4 = 1024 bytes.
	readback.size = Size * Size * 4;
	readback.usage = VK_BUFFER_USAGE_TRANSFER_DST_BIT;
	VmaAllocationCreateInfo readbackMemory = {};
	readbackMemory.flags = VMA_ALLOCATION_CREATE_MAPPED_BIT;
	readbackMemory.requiredFlags = VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT;
	// Cached memory makes CPU reads fast but may not be coherent, which is why Pixels invalidates
	// first.
	readbackMemory.preferredFlags = VK_MEMORY_PROPERTY_HOST_CACHED_BIT;
	VmaAllocationInfo mapping = {};
	EXPECT_EQ(vmaCreateBuffer(device.Allocator(), &readback, &readbackMemory, &m_readback, &m_readback_allocation, &mapping),
		VK_SUCCESS);
	m_readback_data = static_cast<const uint8_t*>(mapping.pMappedData);
}

VKTestTarget::~VKTestTarget()
{
	// Whatever drew with them has completed: the tests wait before they let a target go.
	const VkDevice device = m_device.Device();
	vkDestroyPipeline(device, m_triangle, nullptr);
	vkDestroyPipeline(device, m_points, nullptr);
	vkDestroyPipelineLayout(device, m_layout, nullptr);
	vkDestroyFramebuffer(device, m_framebuffer, nullptr);
	vkDestroyRenderPass(device, m_render_pass, nullptr);
	vkDestroyImageView(device, m_view, nullptr);
	vmaDestroyImage(m_device.Allocator(), m_image, m_image_allocation);
	vmaDestroyBuffer(m_device.Allocator(), m_readback, m_readback_allocation);
}

VkShaderModule VKTestTarget::LoadShader(const std::string& name)
{
	const std::string code = kvex::test::ReadFile(std::string(KVEX_TEST_SPIRV_DIR) + "/" + name);
	VkShaderModuleCreateInfo info = {VK_STRUCTURE_TYPE_SHADER_MODULE_CREATE_INFO};
	// The size is in bytes although pCode points to 32-bit words, so the file length has to be a
	// multiple of four.
	info.codeSize = code.size();
	info.pCode = reinterpret_cast<const uint32_t*>(code.data());
	VkShaderModule module = VK_NULL_HANDLE;
	EXPECT_EQ(vkCreateShaderModule(m_device.Device(), &info, nullptr, &module), VK_SUCCESS);
	return module;
}

void VKTestTarget::Record(VkCommandBuffer commandBuffer, VkPipeline pipeline, const std::function<void(VkCommandBuffer)>& draw)
{
	VkImageMemoryBarrier barrier = {VK_STRUCTURE_TYPE_IMAGE_MEMORY_BARRIER};
	// Waits for the copy of an earlier recording, so one target can be recorded again and again.
	// The undefined old layout suits both a new image and a used one, since the pass clears it
	// anyway.
	barrier.srcAccessMask = VK_ACCESS_TRANSFER_READ_BIT;
	barrier.dstAccessMask = VK_ACCESS_COLOR_ATTACHMENT_WRITE_BIT;
	barrier.oldLayout = VK_IMAGE_LAYOUT_UNDEFINED;
	barrier.newLayout = VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL;
	barrier.srcQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
	barrier.dstQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
	barrier.image = m_image;
	barrier.subresourceRange = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 1, 0, 1};
	vkCmdPipelineBarrier(commandBuffer, VK_PIPELINE_STAGE_TRANSFER_BIT, VK_PIPELINE_STAGE_COLOR_ATTACHMENT_OUTPUT_BIT, 0, 0,
		nullptr, 0, nullptr, 1, &barrier);

	// A pixel the draw does not touch reads back as 0, alpha included.
	const VkClearValue clear = {{{0.0f, 0.0f, 0.0f, 0.0f}}};
	VkRenderPassBeginInfo begin = {VK_STRUCTURE_TYPE_RENDER_PASS_BEGIN_INFO};
	begin.renderPass = m_render_pass;
	begin.framebuffer = m_framebuffer;
	begin.renderArea = {{0, 0}, {Size, Size}};
	begin.clearValueCount = 1;
	begin.pClearValues = &clear;
	vkCmdBeginRenderPass(commandBuffer, &begin, VK_SUBPASS_CONTENTS_INLINE);
	const VkViewport viewport = {0.0f, 0.0f, float(Size), float(Size), 0.0f, 1.0f};
	const VkRect2D scissor = {{0, 0}, {Size, Size}};
	vkCmdSetViewport(commandBuffer, 0, 1, &viewport);
	vkCmdSetScissor(commandBuffer, 0, 1, &scissor);
	vkCmdBindPipeline(commandBuffer, VK_PIPELINE_BIND_POINT_GRAPHICS, pipeline);
	// The callback runs inside the render pass, so it may record only commands that are allowed
	// there.
	draw(commandBuffer);
	vkCmdEndRenderPass(commandBuffer);

	barrier.srcAccessMask = VK_ACCESS_COLOR_ATTACHMENT_WRITE_BIT;
	barrier.dstAccessMask = VK_ACCESS_TRANSFER_READ_BIT;
	barrier.oldLayout = VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL;
	barrier.newLayout = VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL;
	vkCmdPipelineBarrier(commandBuffer, VK_PIPELINE_STAGE_COLOR_ATTACHMENT_OUTPUT_BIT, VK_PIPELINE_STAGE_TRANSFER_BIT, 0, 0,
		nullptr, 0, nullptr, 1, &barrier);
	// Zero row length and image height mean tightly packed rows, here 64 bytes each, as Pixels
	// expects.
	VkBufferImageCopy copy = {};
	copy.imageSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1};
	copy.imageExtent = {Size, Size, 1};
	vkCmdCopyImageToBuffer(commandBuffer, m_image, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL, m_readback, 1, &copy);
	VkBufferMemoryBarrier host = {VK_STRUCTURE_TYPE_BUFFER_MEMORY_BARRIER};
	// Waiting for the frame alone does not make the copied bytes visible to the CPU; this barrier
	// does.
	host.srcAccessMask = VK_ACCESS_TRANSFER_WRITE_BIT;
	host.dstAccessMask = VK_ACCESS_HOST_READ_BIT;
	host.srcQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
	host.dstQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
	host.buffer = m_readback;
	host.size = VK_WHOLE_SIZE;
	vkCmdPipelineBarrier(commandBuffer, VK_PIPELINE_STAGE_TRANSFER_BIT, VK_PIPELINE_STAGE_HOST_BIT, 0, 0, nullptr, 1, &host,
		0, nullptr);
}

std::vector<uint32_t> VKTestTarget::Pixels() const
{
	vmaInvalidateAllocation(m_device.Allocator(), m_readback_allocation, 0, VK_WHOLE_SIZE);
	std::vector<uint32_t> pixels(Size * Size);
	std::memcpy(pixels.data(), m_readback_data, pixels.size() * sizeof(uint32_t));
	return pixels;
}
