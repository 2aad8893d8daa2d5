// Result names and the common line of a failed Vulkan call.

#include "core/GS/Renderers/Vulkan/VKResult.h"

#include "LogCapture.h"

#include <gtest/gtest.h>

// Each row goes through VkResultToString as a raw number, so the names are checked against the
// numeric values and not against the enumerators of the header. Every value without a row of its
// own has to give the one fallback name.
TEST(VKResultTest, NamesEveryResultOfTheTableAndNothingElse)
{
	const struct
	{
		int32_t value;
		const char* name;
	} table[] = {
		{0, "VK_SUCCESS"},
		{1, "VK_NOT_READY"},
		{2, "VK_TIMEOUT"},
		{3, "VK_EVENT_SET"},
		{4, "VK_EVENT_RESET"},
		{5, "VK_INCOMPLETE"},
		{-1, "VK_ERROR_OUT_OF_HOST_MEMORY"},
		{-2, "VK_ERROR_OUT_OF_DEVICE_MEMORY"},
		{-3, "VK_ERROR_INITIALIZATION_FAILED"},
		{-4, "VK_ERROR_DEVICE_LOST"},
		{-5, "VK_ERROR_MEMORY_MAP_FAILED"},
		{-6, "VK_ERROR_LAYER_NOT_PRESENT"},
		{-7, "VK_ERROR_EXTENSION_NOT_PRESENT"},
		{-8, "VK_ERROR_FEATURE_NOT_PRESENT"},
		{-9, "VK_ERROR_INCOMPATIBLE_DRIVER"},
		{-10, "VK_ERROR_TOO_MANY_OBJECTS"},
		{-11, "VK_ERROR_FORMAT_NOT_SUPPORTED"},
		{-1000000000, "VK_ERROR_SURFACE_LOST_KHR"},
		{-1000000001, "VK_ERROR_NATIVE_WINDOW_IN_USE_KHR"},
		{1000001003, "VK_SUBOPTIMAL_KHR"},
		{-1000001004, "VK_ERROR_OUT_OF_DATE_KHR"},
		{-1000003001, "VK_ERROR_INCOMPATIBLE_DISPLAY_KHR"},
		{-1000011001, "VK_ERROR_VALIDATION_FAILED_EXT"},
		{-1000012000, "VK_ERROR_INVALID_SHADER_NV"},
		// Not in the table: neighbours of table entries and results of newer Vulkan versions.
		{6, "UNKNOWN_VK_RESULT"},
		{-12, "UNKNOWN_VK_RESULT"},
		{-13, "UNKNOWN_VK_RESULT"},
		{-1000069000, "UNKNOWN_VK_RESULT"},
		{1000268000, "UNKNOWN_VK_RESULT"},
		{0x7FFFFFFF, "UNKNOWN_VK_RESULT"},
	};
	for (const auto& entry : table)
		EXPECT_STREQ(Vulkan::VkResultToString(static_cast<VkResult>(entry.value)), entry.name) << entry.value;
}

// The line is built as function name in parentheses, formatted message, then the code as number
// and name in parentheses.
TEST(VKResultTest, LogVulkanResultWritesTheCommonLineAtInformationLevel)
{
	{
		// The inner block ends this capture before the one at Warning level starts.
		kvex::test::LogCapture log(LogLevel::Info);
		// The message's own trailing blank stays: two blanks before the parenthesis.
		Vulkan::LogVulkanResult("Create", VK_ERROR_DEVICE_LOST, "vkCreateRenderPass() failed: ");
		// The message is a printf-style format with its arguments. A code without a name still
		// shows its number, here -12, so the line stays useful.
		Vulkan::LogVulkanResult("EnumerateGPUs", static_cast<VkResult>(-12), "vkEnumeratePhysicalDevices (%d) failed: %s", 2, "x");
		EXPECT_EQ(log.lines(), std::vector<std::string>({"(Create) vkCreateRenderPass() failed:  (-4: VK_ERROR_DEVICE_LOST)",
								   "(EnumerateGPUs) vkEnumeratePhysicalDevices (2) failed: x (-12: UNKNOWN_VK_RESULT)"}));
	}
	// The same call leaves a capture at Warning level empty, which shows that the line ranks below
	// a warning even for a lost device.
	kvex::test::LogCapture warnings(LogLevel::Warning);
	Vulkan::LogVulkanResult("Create", VK_ERROR_DEVICE_LOST, "vkCreateRenderPass() failed: ");
	EXPECT_EQ(warnings.text(), "");
}
