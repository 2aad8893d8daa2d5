/*
 * Turns Vulkan result codes into their names and logs failed calls with them. The logging function
 * formats the caller's message first, then wraps it in one line with the function name, the
 * numeric code and the name from the lookup.
 */
#include "core/GS/Renderers/Vulkan/VKResult.h"

#include "common/TextUtil.h"

#include <cstdarg>

// The returned strings are literals, so callers may keep the pointer and have nothing to free.
const char* Vulkan::VkResultToString(VkResult result)
{
	switch (result)
	{
		case VK_SUCCESS: return "VK_SUCCESS";
		case VK_NOT_READY: return "VK_NOT_READY";
		case VK_TIMEOUT: return "VK_TIMEOUT";
		case VK_EVENT_SET: return "VK_EVENT_SET";
		case VK_EVENT_RESET: return "VK_EVENT_RESET";
		case VK_INCOMPLETE: return "VK_INCOMPLETE";
		case VK_ERROR_OUT_OF_HOST_MEMORY: return "VK_ERROR_OUT_OF_HOST_MEMORY";
		case VK_ERROR_OUT_OF_DEVICE_MEMORY: return "VK_ERROR_OUT_OF_DEVICE_MEMORY";
		case VK_ERROR_INITIALIZATION_FAILED: return "VK_ERROR_INITIALIZATION_FAILED";
		case VK_ERROR_DEVICE_LOST: return "VK_ERROR_DEVICE_LOST";
		case VK_ERROR_MEMORY_MAP_FAILED: return "VK_ERROR_MEMORY_MAP_FAILED";
		case VK_ERROR_LAYER_NOT_PRESENT: return "VK_ERROR_LAYER_NOT_PRESENT";
		case VK_ERROR_EXTENSION_NOT_PRESENT: return "VK_ERROR_EXTENSION_NOT_PRESENT";
		case VK_ERROR_FEATURE_NOT_PRESENT: return "VK_ERROR_FEATURE_NOT_PRESENT";
		case VK_ERROR_INCOMPATIBLE_DRIVER: return "VK_ERROR_INCOMPATIBLE_DRIVER";
		case VK_ERROR_TOO_MANY_OBJECTS: return "VK_ERROR_TOO_MANY_OBJECTS";
		case VK_ERROR_FORMAT_NOT_SUPPORTED: return "VK_ERROR_FORMAT_NOT_SUPPORTED";
		case VK_ERROR_SURFACE_LOST_KHR: return "VK_ERROR_SURFACE_LOST_KHR";
		case VK_ERROR_NATIVE_WINDOW_IN_USE_KHR: return "VK_ERROR_NATIVE_WINDOW_IN_USE_KHR";
		case VK_SUBOPTIMAL_KHR: return "VK_SUBOPTIMAL_KHR";
		case VK_ERROR_OUT_OF_DATE_KHR: return "VK_ERROR_OUT_OF_DATE_KHR";
		case VK_ERROR_INCOMPATIBLE_DISPLAY_KHR: return "VK_ERROR_INCOMPATIBLE_DISPLAY_KHR";
		case VK_ERROR_VALIDATION_FAILED_EXT: return "VK_ERROR_VALIDATION_FAILED_EXT";
		case VK_ERROR_INVALID_SHADER_NV: return "VK_ERROR_INVALID_SHADER_NV";
		default: return "UNKNOWN_VK_RESULT";
	}
}

void Vulkan::LogVulkanResult(const char* function, VkResult result, const char* format, ...)
{
	// Checked before any formatting, so a message that would be filtered out costs no string
	// building.
	if (Logging::HighestActiveLevel() < LogLevel::Info)
		return;

	std::va_list args;
	va_start(args, format);
	const std::string message = TextUtil::FormatVPrintf(format, args);
	va_end(args);

	// With VK_ERROR_DEVICE_LOST from GetShaderModule the line reads "(GetShaderModule)
	// vkCreateShaderModule() failed:  (-4: VK_ERROR_DEVICE_LOST)". The number keeps a value that
	// has no name here identifiable.
	Logging::InfoErrorPrintf("(%s) %s (%d: %s)", function, message.c_str(), static_cast<int>(result), VkResultToString(result));
}
