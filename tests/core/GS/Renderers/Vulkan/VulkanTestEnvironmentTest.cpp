// The Vulkan test environment itself: what it sets, and that its validation watch hears a
// deliberate misuse, so that a silent layer cannot pass every test.

#include "core/GS/Renderers/Vulkan/GSDeviceVK.h"

#include "TempDir.h"
#include "VKTestDevice.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <sys/stat.h>
#include <unistd.h>

namespace
{
	class VulkanTestEnvironmentTest : public VKTestDevice
	{
	};
} // namespace

TEST_F(VulkanTestEnvironmentTest, PointsTheLoaderAtLavapipeWithTheLayerAndAPrivateRuntimeFolder)
{
	EXPECT_STREQ(std::getenv("VK_ICD_FILENAMES"), kvex::test::kLavapipeIcdFile);
	EXPECT_STREQ(std::getenv("VK_INSTANCE_LAYERS"), "VK_LAYER_KHRONOS_validation");
	ASSERT_NE(std::getenv("VK_LAYER_SETTINGS_PATH"), nullptr);
	const char* runtime = std::getenv("XDG_RUNTIME_DIR");
	ASSERT_NE(runtime, nullptr);
	struct stat info = {};
	ASSERT_EQ(stat(runtime, &info), 0);
	EXPECT_TRUE(S_ISDIR(info.st_mode));
	EXPECT_EQ(info.st_mode & 0777, 0700u);
	EXPECT_EQ(info.st_uid, getuid());
}

TEST_F(VulkanTestEnvironmentTest, WatchReportsAnImageOfExtentZero)
{
	VkImageCreateInfo info = {VK_STRUCTURE_TYPE_IMAGE_CREATE_INFO};
	info.imageType = VK_IMAGE_TYPE_2D;
	info.format = VK_FORMAT_R8G8B8A8_UNORM;
	info.extent = {0, 0, 1};
	info.mipLevels = 1;
	info.arrayLayers = 1;
	info.samples = VK_SAMPLE_COUNT_1_BIT;
	info.usage = VK_IMAGE_USAGE_SAMPLED_BIT;
	VkImage image = VK_NULL_HANDLE;
	const VkResult result = vkCreateImage(m_device, &info, nullptr, &image);
	if (result == VK_SUCCESS)
		vkDestroyImage(m_device, image, nullptr);

	const std::string messages = TakeValidationMessages();
	EXPECT_NE(messages.find("VUID-VkImageCreateInfo-extent-00944"), std::string::npos) << messages;
	EXPECT_NE(kvex::test::ReadFile(ValidationLogPath()).find("extent.width"), std::string::npos);
	// Taken messages no longer fail the test; nothing new arrived since.
	EXPECT_EQ(TakeValidationMessages(), "");
}

TEST_F(VulkanTestEnvironmentTest, WatchKeepsWhatAnEarlierInstanceReported)
{
	// A leaked image is reported when its device goes; the instance after it must not wipe it.
	VkImageCreateInfo info = {VK_STRUCTURE_TYPE_IMAGE_CREATE_INFO};
	info.imageType = VK_IMAGE_TYPE_2D;
	info.format = VK_FORMAT_R8G8B8A8_UNORM;
	info.extent = {4, 4, 1};
	info.mipLevels = 1;
	info.arrayLayers = 1;
	info.samples = VK_SAMPLE_COUNT_1_BIT;
	info.usage = VK_IMAGE_USAGE_SAMPLED_BIT;
	VkImage image = VK_NULL_HANDLE;
	ASSERT_EQ(vkCreateImage(m_device, &info, nullptr, &image), VK_SUCCESS);
	vkDestroyCommandPool(m_device, m_commandPool, nullptr);
	vkDestroyDevice(m_device, nullptr);
	vkDestroyInstance(m_instance, nullptr);
	m_commandPool = VK_NULL_HANDLE;
	m_device = VK_NULL_HANDLE;
	m_instance = VK_NULL_HANDLE;

	VKOptionalExtensions optional;
	const VkInstance second = GSDeviceVK::CreateVulkanInstance(GSWindowInfo(), optional, false, false);
	ASSERT_NE(second, VK_NULL_HANDLE);
	vkDestroyInstance(second, nullptr);

	const std::string messages = TakeValidationMessages();
	EXPECT_NE(messages.find("VUID-vkDestroyDevice-device-00378"), std::string::npos) << messages;
}
