#pragma once

#include "VulkanStubState.h"

#include <string>

namespace kvex::test
{
	// The stub Vulkan loader libraries the tests build (VulkanStubLoader.cpp), for the library
	// name seam of the backend's loader. Their answers and observations are in
	// VulkanStubState::Get().
	enum class VulkanStubKind
	{
		// All six loader exports.
		Complete,
		// A Vulkan 1.0 loader: no vkEnumerateInstanceVersion.
		Vulkan10,
		// No vkGetInstanceProcAddr, vkEnumerateInstanceLayerProperties or vkDestroyInstance.
		Sparse,
	};

	std::string VulkanStubPath(VulkanStubKind kind);

	// Whether the library at this path is loaded in the process now (it is not loaded by asking).
	bool IsLibraryLoaded(const std::string& path);
} // namespace kvex::test
