#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace kvex::test
{
	// One GPU of the stub loader.
	struct VulkanStubGpu
	{
		std::string name;
		uint32_t apiVersion = (1u << 22) | (1u << 12); // 1.1.0
		bool pushDescriptor = true;
		uint32_t maxImageDimension2D = 16384;
		uint32_t maxFramebufferWidth = 16384;
	};

	// What the stub Vulkan loader libraries answer and what they saw. It lives in a shared library
	// of its own that both the test program and every stub library link, so the stubs can be
	// opened and closed while it stays. No Vulkan header here: test files include it beside the
	// backend's loader header.
	struct VulkanStubState
	{
		// Answers.
		int32_t createInstanceResult = 0; // a VkResult
		std::vector<std::string> instanceExtensions = {"VK_KHR_get_surface_capabilities2"};
		// vkGetInstanceProcAddr and vkGetDeviceProcAddr answer null for these.
		std::vector<std::string> missingCommands;
		std::vector<VulkanStubGpu> gpus;
		// Runs inside vkCreateInstance once the create info is recorded, before it answers (it may
		// change the answer).
		std::function<void()> onCreateInstance;

		// Observations.
		int loadedLibraries = 0; // stub libraries in the process now
		int instancesCreated = 0;
		int liveInstances = 0;
		std::string applicationName;
		std::string engineName;
		uint32_t applicationVersion = 0;
		uint32_t engineVersion = 0;
		uint32_t apiVersion = 0;
		std::vector<std::string> enabledLayers;
		std::vector<std::string> enabledExtensions;

		static VulkanStubState& Get();
		// Back to the answers above and no observations (the loaded-library count stays).
		void Reset();
	};
} // namespace kvex::test
