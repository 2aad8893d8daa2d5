/*
 * Builds a small Vulkan device for tests and offers blocking helpers for buffers, images, shaders
 * and commands. SetUp goes from library to instance, GPU, device, queue and command pool, loading
 * entry points after the instance and again after the device, and TearDown undoes this in reverse.
 * Helpers report failures without stopping the test and hand their objects to the caller, who must
 * release them before TearDown. Commands go from BeginCommands through the caller's recording to
 * Submit, which returns when the queue is idle.
 */
#include "VKTestDevice.h"

#include "core/GS/Renderers/Vulkan/GSDeviceVK.h"

#include "TempDir.h"

#include <algorithm>
#include <cstring>
#include <iterator>

void VKTestDevice::SetUp()
{
	VulkanTest::SetUp();
	if (IsSkipped() || HasFatalFailure())
		return;

	ASSERT_TRUE(Vulkan::LoadVulkanLibrary());
	VKOptionalExtensions optional;
	m_instance = GSDeviceVK::CreateVulkanInstance(GSWindowInfo(), optional, false, false);
	ASSERT_NE(m_instance, VK_NULL_HANDLE);
	ASSERT_TRUE(Vulkan::LoadInstanceEntryPoints(m_instance));
	const GSDeviceVK::GPUList gpus = GSDeviceVK::EnumerateGPUs(m_instance);
	ASSERT_FALSE(gpus.empty());
	m_gpu = gpus.front().first;

	uint32_t count = 0;
	vkEnumerateDeviceExtensionProperties(m_gpu, nullptr, &count, nullptr);
	std::vector<VkExtensionProperties> available(count);
	vkEnumerateDeviceExtensionProperties(m_gpu, nullptr, &count, available.data());
	// Push descriptors are requested without a check, so device creation fails on a GPU that lacks
	// them. The extensions a test asks for are filtered against the offered list and silently
	// dropped when absent.
	std::vector<const char*> names = {VK_KHR_PUSH_DESCRIPTOR_EXTENSION_NAME};
	for (const char* wanted : WantedDeviceExtensions())
	{
		if (std::any_of(available.begin(), available.end(), [wanted](const auto& e) { return std::strcmp(e.extensionName, wanted) == 0; }))
			names.push_back(wanted);
	}
	// Filled before the device exists, because HasDeviceExtension reads this list further down to
	// decide on the feature chain.
	m_enabledExtensions.assign(names.begin(), names.end());

	const float priority = 1.0f;
	VkDeviceQueueCreateInfo queue = {VK_STRUCTURE_TYPE_DEVICE_QUEUE_CREATE_INFO};
	// The same family must be used in vkGetDeviceQueue below and by the command pool, whose family
	// index stays at zero.
	queue.queueFamilyIndex = 0;
	queue.queueCount = 1;
	queue.pQueuePriorities = &priority;
	VkDeviceCreateInfo info = {VK_STRUCTURE_TYPE_DEVICE_CREATE_INFO};
	info.queueCreateInfoCount = 1;
	info.pQueueCreateInfos = &queue;
	info.enabledExtensionCount = static_cast<uint32_t>(names.size());
	// The wanted features the GPU has: the structure is a row of VkBool32.
	VkPhysicalDeviceFeatures offered;
	vkGetPhysicalDeviceFeatures(m_gpu, &offered);
	VkPhysicalDeviceFeatures enabled = WantedDeviceFeatures();
	static_assert(sizeof(VkPhysicalDeviceFeatures) % sizeof(VkBool32) == 0);
	VkBool32 wanted[sizeof(enabled) / sizeof(VkBool32)], has[sizeof(offered) / sizeof(VkBool32)];
	std::memcpy(wanted, &enabled, sizeof(enabled));
	std::memcpy(has, &offered, sizeof(offered));
	// Asking for a feature the GPU lacks makes vkCreateDevice fail, so a field stays on just when
	// both sides have it: wanted 1 and offered 0 gives 0. Tests that depend on a feature have to
	// allow for its absence.
	for (size_t i = 0; i < std::size(wanted); i++)
		wanted[i] = wanted[i] && has[i];
	std::memcpy(&enabled, wanted, sizeof(enabled));
	info.pEnabledFeatures = &enabled;
	info.ppEnabledExtensionNames = names.data();
	// The extension's relaxed stage interfaces count only with its feature on.
	VkPhysicalDeviceMaintenance4FeaturesKHR maintenance4 = {VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_MAINTENANCE_4_FEATURES_KHR};
	maintenance4.maintenance4 = VK_TRUE;
	// The feature structure may be chained only when its extension is enabled. Like the other
	// structures that info points to, it must stay alive until vkCreateDevice returns.
	if (HasDeviceExtension(VK_KHR_MAINTENANCE_4_EXTENSION_NAME))
		info.pNext = &maintenance4;
	ASSERT_EQ(vkCreateDevice(m_gpu, &info, nullptr, &m_device), VK_SUCCESS);
	ASSERT_TRUE(Vulkan::LoadDeviceEntryPoints(m_device));
	vkGetDeviceQueue(m_device, 0, 0, &m_queue);

	VkCommandPoolCreateInfo pool = {VK_STRUCTURE_TYPE_COMMAND_POOL_CREATE_INFO};
	pool.flags = VK_COMMAND_POOL_CREATE_TRANSIENT_BIT;
	ASSERT_EQ(vkCreateCommandPool(m_device, &pool, nullptr, &m_commandPool), VK_SUCCESS);
}

// The checks let this run after a SetUp that stopped halfway, when later handles are still null.
// Children go before parents, and the library is released last because the destroy calls go
// through it.
void VKTestDevice::TearDown()
{
	if (m_commandPool)
		vkDestroyCommandPool(m_device, m_commandPool, nullptr);
	if (m_device)
		vkDestroyDevice(m_device, nullptr);
	if (m_instance)
		vkDestroyInstance(m_instance, nullptr);
	if (Vulkan::IsVulkanLibraryOpen())
		Vulkan::ReleaseVulkanLibrary();
	VulkanTest::TearDown();
}

bool VKTestDevice::HasDeviceExtension(const char* name) const
{
	return std::find(m_enabledExtensions.begin(), m_enabledExtensions.end(), name) != m_enabledExtensions.end();
}

// Returns the first type whose bit is set in allowed and which has all the requested properties.
// With allowed 0b110, type 0 is passed over; if type 1 lacks a property and type 2 has them all,
// the result is 2. When none matches, the test is marked as failed and 0 is returned so that the
// caller can go on.
uint32_t VKTestDevice::MemoryType(uint32_t allowed, VkMemoryPropertyFlags properties) const
{
	VkPhysicalDeviceMemoryProperties memory;
	vkGetPhysicalDeviceMemoryProperties(m_gpu, &memory);
	for (uint32_t i = 0; i < memory.memoryTypeCount; i++)
	{
		if ((allowed & (1u << i)) && (memory.memoryTypes[i].propertyFlags & properties) == properties)
			return i;
	}
	ADD_FAILURE() << "no memory type with properties " << properties;
	return 0;
}

// The memory stays mapped for the buffer's whole life, and being coherent it needs no explicit
// flush or invalidate. EXPECT is used because ASSERT can't return from a function with a result.
VKTestDevice::Buffer VKTestDevice::MakeBuffer(VkDeviceSize size, VkBufferUsageFlags usage)
{
	Buffer result;
	VkBufferCreateInfo info = {VK_STRUCTURE_TYPE_BUFFER_CREATE_INFO};
	info.size = size;
	info.usage = usage;
	EXPECT_EQ(vkCreateBuffer(m_device, &info, nullptr, &result.buffer), VK_SUCCESS);
	VkMemoryRequirements requirements;
	vkGetBufferMemoryRequirements(m_device, result.buffer, &requirements);
	VkMemoryAllocateInfo allocate = {VK_STRUCTURE_TYPE_MEMORY_ALLOCATE_INFO};
	// The required size can be larger than the requested one, so it is the one to allocate.
	allocate.allocationSize = requirements.size;
	allocate.memoryTypeIndex = MemoryType(requirements.memoryTypeBits,
		VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT | VK_MEMORY_PROPERTY_HOST_COHERENT_BIT);
	EXPECT_EQ(vkAllocateMemory(m_device, &allocate, nullptr, &result.memory), VK_SUCCESS);
	EXPECT_EQ(vkBindBufferMemory(m_device, result.buffer, result.memory, 0), VK_SUCCESS);
	EXPECT_EQ(vkMapMemory(m_device, result.memory, 0, VK_WHOLE_SIZE, 0, &result.mapped), VK_SUCCESS);
	return result;
}

// The GPU must be done with the buffer. Freeing the memory also unmaps it, and the reset to null
// handles makes a second call harmless.
void VKTestDevice::DestroyBuffer(Buffer& buffer)
{
	vkDestroyBuffer(m_device, buffer.buffer, nullptr);
	vkFreeMemory(m_device, buffer.memory, nullptr);
	buffer = Buffer();
}

// The image starts in the undefined layout, so the caller has to transition it before use. The
// aspect must suit the format, for instance depth for a depth format.
VKTestDevice::Image VKTestDevice::MakeImage(uint32_t width, uint32_t height, VkFormat format, VkImageUsageFlags usage,
	VkImageAspectFlags aspect)
{
	Image result;
	VkImageCreateInfo info = {VK_STRUCTURE_TYPE_IMAGE_CREATE_INFO};
	info.imageType = VK_IMAGE_TYPE_2D;
	info.format = format;
	info.extent = {width, height, 1};
	info.mipLevels = 1;
	info.arrayLayers = 1;
	info.samples = VK_SAMPLE_COUNT_1_BIT;
	info.tiling = VK_IMAGE_TILING_OPTIMAL;
	info.usage = usage;
	EXPECT_EQ(vkCreateImage(m_device, &info, nullptr, &result.image), VK_SUCCESS);
	VkMemoryRequirements requirements;
	vkGetImageMemoryRequirements(m_device, result.image, &requirements);
	VkMemoryAllocateInfo allocate = {VK_STRUCTURE_TYPE_MEMORY_ALLOCATE_INFO};
	allocate.allocationSize = requirements.size;
	allocate.memoryTypeIndex = MemoryType(requirements.memoryTypeBits, VK_MEMORY_PROPERTY_DEVICE_LOCAL_BIT);
	EXPECT_EQ(vkAllocateMemory(m_device, &allocate, nullptr, &result.memory), VK_SUCCESS);
	EXPECT_EQ(vkBindImageMemory(m_device, result.image, result.memory, 0), VK_SUCCESS);

	VkImageViewCreateInfo view = {VK_STRUCTURE_TYPE_IMAGE_VIEW_CREATE_INFO};
	view.image = result.image;
	view.viewType = VK_IMAGE_VIEW_TYPE_2D;
	view.format = format;
	view.subresourceRange = {aspect, 0, 1, 0, 1};
	EXPECT_EQ(vkCreateImageView(m_device, &view, nullptr, &result.view), VK_SUCCESS);
	return result;
}

// The view refers to the image and the image to its memory, hence this order.
void VKTestDevice::DestroyImage(Image& image)
{
	vkDestroyImageView(m_device, image.view, nullptr);
	vkDestroyImage(m_device, image.image, nullptr);
	vkFreeMemory(m_device, image.memory, nullptr);
	image = Image();
}

VkShaderModule VKTestDevice::LoadShader(const std::string& name)
{
	const std::string code = kvex::test::ReadFile(std::string(KVEX_TEST_SPIRV_DIR) + "/" + name);
	VkShaderModuleCreateInfo info = {VK_STRUCTURE_TYPE_SHADER_MODULE_CREATE_INFO};
	// The size is in bytes although the code is passed as 32-bit words, so the file length must be
	// a multiple of four. The string need not outlive the creation call, but the caller owns the
	// module.
	info.codeSize = code.size();
	info.pCode = reinterpret_cast<const uint32_t*>(code.data());
	VkShaderModule module = VK_NULL_HANDLE;
	EXPECT_EQ(vkCreateShaderModule(m_device, &info, nullptr, &module), VK_SUCCESS);
	return module;
}

VkCommandBuffer VKTestDevice::BeginCommands()
{
	VkCommandBufferAllocateInfo allocate = {VK_STRUCTURE_TYPE_COMMAND_BUFFER_ALLOCATE_INFO};
	allocate.commandPool = m_commandPool;
	allocate.level = VK_COMMAND_BUFFER_LEVEL_PRIMARY;
	allocate.commandBufferCount = 1;
	VkCommandBuffer commandBuffer = VK_NULL_HANDLE;
	EXPECT_EQ(vkAllocateCommandBuffers(m_device, &allocate, &commandBuffer), VK_SUCCESS);
	VkCommandBufferBeginInfo begin = {VK_STRUCTURE_TYPE_COMMAND_BUFFER_BEGIN_INFO};
	begin.flags = VK_COMMAND_BUFFER_USAGE_ONE_TIME_SUBMIT_BIT;
	EXPECT_EQ(vkBeginCommandBuffer(commandBuffer, &begin), VK_SUCCESS);
	return commandBuffer;
}

// Waiting for the whole queue takes the place of a fence. It has to come before the free, since a
// command buffer may not be freed while it is pending; the handle is invalid afterwards.
void VKTestDevice::Submit(VkCommandBuffer commandBuffer)
{
	EXPECT_EQ(vkEndCommandBuffer(commandBuffer), VK_SUCCESS);
	VkSubmitInfo submit = {VK_STRUCTURE_TYPE_SUBMIT_INFO};
	submit.commandBufferCount = 1;
	submit.pCommandBuffers = &commandBuffer;
	EXPECT_EQ(vkQueueSubmit(m_queue, 1, &submit, VK_NULL_HANDLE), VK_SUCCESS);
	EXPECT_EQ(vkQueueWaitIdle(m_queue), VK_SUCCESS);
	vkFreeCommandBuffers(m_device, m_commandPool, 1, &commandBuffer);
}
