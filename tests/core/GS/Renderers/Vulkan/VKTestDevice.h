#pragma once

#include "core/GS/Renderers/Vulkan/VKLoader.h"

#include "VulkanTestEnvironment.h"

#include <cstdint>
#include <string>
#include <vector>

// A logical device on lavapipe made through the backend's loader, for the tests of what needs
// one before the device class makes its own: the library is open, the instance and device stages
// are filled, and there is a queue and a command pool. TearDown releases it all. The buffer, image
// and command helpers are public, for helpers that draw on the test's device.
class VKTestDevice : public kvex::test::VulkanTest
{
protected:
	void SetUp() override;
	void TearDown() override;

	// Extensions beyond VK_KHR_push_descriptor that the device enables when the GPU offers them.
	virtual std::vector<const char*> WantedDeviceExtensions() const { return {}; }
	// Core features the device enables when the GPU offers them.
	virtual VkPhysicalDeviceFeatures WantedDeviceFeatures() const { return {}; }

public:
	VkDevice Device() const { return m_device; }

	// A buffer (host-visible, coherent) or image (device-local) with its own memory.
	struct Buffer
	{
		VkBuffer buffer = VK_NULL_HANDLE;
		VkDeviceMemory memory = VK_NULL_HANDLE;
		void* mapped = nullptr;
	};
	struct Image
	{
		VkImage image = VK_NULL_HANDLE;
		VkDeviceMemory memory = VK_NULL_HANDLE;
		VkImageView view = VK_NULL_HANDLE;
	};
	Buffer MakeBuffer(VkDeviceSize size, VkBufferUsageFlags usage);
	void DestroyBuffer(Buffer& buffer);
	Image MakeImage(uint32_t width, uint32_t height, VkFormat format, VkImageUsageFlags usage, VkImageAspectFlags aspect);
	void DestroyImage(Image& image);
	// A shader module from a SPIR-V file of the test build.
	VkShaderModule LoadShader(const std::string& name);

	// A primary command buffer in the recording state; Submit ends, submits and waits for it.
	VkCommandBuffer BeginCommands();
	void Submit(VkCommandBuffer commandBuffer);

	bool HasDeviceExtension(const char* name) const;

protected:
	VkInstance m_instance = VK_NULL_HANDLE;
	VkPhysicalDevice m_gpu = VK_NULL_HANDLE;
	VkDevice m_device = VK_NULL_HANDLE;
	VkQueue m_queue = VK_NULL_HANDLE;
	VkCommandPool m_commandPool = VK_NULL_HANDLE;
	std::vector<std::string> m_enabledExtensions;

private:
	uint32_t MemoryType(uint32_t allowed, VkMemoryPropertyFlags properties) const;
};
