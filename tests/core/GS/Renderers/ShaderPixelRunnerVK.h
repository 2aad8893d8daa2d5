#pragma once

#include "ShaderPixelRunner.h"

#include "core/GS/Renderers/Vulkan/VKLoader.h"

#include <memory>

namespace kvex::test
{
	// What the Vulkan runner draws with: a device with VK_KHR_push_descriptor and a queue that
	// takes graphics and transfers.
	struct ShaderPixelVulkanDevice
	{
		VkPhysicalDevice gpu = VK_NULL_HANDLE;
		VkDevice device = VK_NULL_HANDLE;
		VkQueue queue = VK_NULL_HANDLE;
		VkCommandPool commandPool = VK_NULL_HANDLE;
	};

	// Draws as the Vulkan device's utility passes do: the utility layout (set 0 binding 0 the
	// source as a pushed combined image sampler, a 96-byte push range for both stages), positions
	// (x, 1 - y x 2 / H, 0.5, 1), SPIR-V from the lint's compiler.
	std::unique_ptr<ShaderPixelRunner> MakeVulkanShaderPixelRunner(const ShaderPixelVulkanDevice& device, GlslLint& lint);
} // namespace kvex::test
