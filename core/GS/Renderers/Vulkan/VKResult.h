#pragma once

#include "core/GS/Renderers/Vulkan/VKLoader.h"

#include "common/Logging.h"

namespace Vulkan
{
	// "VK_SUCCESS", "VK_ERROR_DEVICE_LOST", ... for the results the backend meets;
	// "UNKNOWN_VK_RESULT" for any other value.
	const char* VkResultToString(VkResult result);

	// The one form in which the backend reports a failed Vulkan call: "(function) message (result:
	// name)", an information-level line in the error colour. Messages end with a blank by
	// convention ("vkCreateRenderPass() failed: "), which the line keeps.
	void LogVulkanResult(const char* function, VkResult result, const char* format, ...) KVEX_PRINTF_FORMAT(3, 4);
} // namespace Vulkan
