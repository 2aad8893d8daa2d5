#pragma once

#include "ShaderPixelRunner.h"

#include "Vulkan/VKTestDevice.h"

#include <memory>

namespace kvex::test
{
	// Draws on the test's device (which has VK_KHR_push_descriptor) as the Vulkan device's utility
	// passes do: the utility layout (set 0 binding 0 the
	// source as a pushed combined image sampler, a 96-byte push range for both stages), positions
	// (x, 1 - y x 2 / H, 0.5, 1), SPIR-V from the lint's compiler.
	std::unique_ptr<ShaderPixelRunner> MakeVulkanShaderPixelRunner(VKTestDevice& device, GlslLint& lint);
} // namespace kvex::test
