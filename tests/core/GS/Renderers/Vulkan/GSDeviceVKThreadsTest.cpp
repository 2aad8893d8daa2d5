// The adapter list from another thread while the GS thread sets a Vulkan device up and tears it
// down: the Vulkan device mutex serialises both, so the list always sees either the live
// device's instance or a closed library it may open itself. Runs in the thread-sanitizer build,
// over the stub loader, so that every access to the loader's table is instrumented. And the
// debug messenger on lavapipe with the validation layer, called back from many threads at once.

#include "core/GS/Renderers/Vulkan/GSDeviceVK.h"

#include "ImGuiTestSupport.h"
#include "LogCapture.h"
#include "VulkanStub.h"
#include "VulkanTestEnvironment.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <string>
#include <thread>

using kvex::test::VulkanStubGpu;
using kvex::test::VulkanStubKind;
using kvex::test::VulkanStubPath;
using kvex::test::VulkanStubState;

namespace
{
	class GSDeviceVKThreadsTest : public testing::Test
	{
	protected:
		void SetUp() override
		{
			VulkanStubState::Get().Reset();
			VulkanStubState::Get().gpus = {VulkanStubGpu{"Stub GPU"}};
			Vulkan::SetLibraryNamesForTest(VulkanStubPath(VulkanStubKind::Complete), "/nonexistent/libvulkan.so");
		}
		void TearDown() override
		{
			Vulkan::SetLibraryNamesForTest(std::string(), std::string());
			EXPECT_EQ(VulkanStubState::Get().liveInstances, 0);
			EXPECT_FALSE(Vulkan::IsVulkanLibraryOpen());
		}
	};
} // namespace

TEST_F(GSDeviceVKThreadsTest, AdapterListAskedDuringSetUpWaitsAndUsesTheDevicesInstance)
{
	GSDeviceVK device;
	std::thread lister;
	std::vector<GSAdapterDescription> listed;
	// Started from inside vkCreateInstance, while the set-up holds the mutex.
	VulkanStubState::Get().onCreateInstance = [&] {
		if (!lister.joinable())
			lister = std::thread([&listed] { listed = GSDeviceVK::ListAdapters(); });
	};
	// The stub's GPU has no queues: the set-up stops at the logical device, instance kept.
	EXPECT_FALSE(device.Initialise(GSVSyncMode::FIFO, false));
	lister.join();
	VulkanStubState::Get().onCreateInstance = nullptr;

	ASSERT_EQ(listed.size(), 1u);
	EXPECT_EQ(listed[0].name, "Stub GPU");
	// It waited for the set-up and then enumerated on its instance: no instance of its own.
	EXPECT_EQ(VulkanStubState::Get().instancesCreated, 1);
	EXPECT_TRUE(Vulkan::IsVulkanLibraryOpen());
	device.Teardown();
}

TEST_F(GSDeviceVKThreadsTest, AdapterListsInterleaveWithSetUpsAndTeardowns)
{
	std::atomic<bool> stop = false;
	std::atomic<int> lists = 0;
	std::atomic<int> wrongLists = 0;
	std::thread lister([&] {
		while (!stop.load() || lists.load() == 0)
		{
			if (GSDeviceVK::ListAdapters().size() != 1)
				wrongLists++;
			lists++;
		}
	});
	for (int i = 0; i < 20; i++)
	{
		GSDeviceVK device;
		EXPECT_FALSE(device.Initialise(GSVSyncMode::FIFO, false));
		device.Teardown();
	}
	stop = true;
	lister.join();
	EXPECT_GT(lists.load(), 0);
	EXPECT_EQ(wrongLists.load(), 0);
}

namespace
{
	class GSDeviceVKMessengerThreadsTest : public kvex::test::VulkanTest
	{
	};
} // namespace

TEST_F(GSDeviceVKMessengerThreadsTest, ReportsFromManyThreadsAreEachLoggedWhole)
{
	// The device reads its shaders; it keeps no cache files here.
	kvex::test::StagedResources resources;
	GSDeviceVK device;
	OlvixConfig::GraphicsOptions options;
	options.UseDebugDevice = true;
	options.DisableShaderCache = true;
	device.SetOptions(options);
	ASSERT_TRUE(device.Initialise(GSVSyncMode::FIFO, false));
	ASSERT_NE(device.DebugMessenger(), VK_NULL_HANDLE);

	constexpr int kThreads = 4;
	constexpr int kMessages = 50;
	std::vector<std::string> lines;
	{
		kvex::test::LogCapture log(LogLevel::Info);
		std::atomic<int> ready = 0;
		std::vector<std::thread> threads;
		for (int thread = 0; thread < kThreads; thread++)
		{
			threads.emplace_back([&, thread] {
				const std::string id = "thread-" + std::to_string(thread);
				ready++;
				while (ready.load() < kThreads)
					std::this_thread::yield();
				for (int message = 0; message < kMessages; message++)
				{
					const std::string text = "message " + std::to_string(message);
					VkDebugUtilsMessengerCallbackDataEXT data = {VK_STRUCTURE_TYPE_DEBUG_UTILS_MESSENGER_CALLBACK_DATA_EXT};
					data.pMessageIdName = id.c_str();
					data.pMessage = text.c_str();
					// Through the layer, as reports arrive; and straight in, since the thread
					// sanitizer leaves alone whatever passes through the uninstrumented layer.
					if (thread % 2 == 0)
					{
						vkSubmitDebugUtilsMessageEXT(device.Instance(), VK_DEBUG_UTILS_MESSAGE_SEVERITY_WARNING_BIT_EXT,
							VK_DEBUG_UTILS_MESSAGE_TYPE_GENERAL_BIT_EXT, &data);
					}
					else
					{
						GSDeviceVK::DebugMessengerCallback(VK_DEBUG_UTILS_MESSAGE_SEVERITY_WARNING_BIT_EXT,
							VK_DEBUG_UTILS_MESSAGE_TYPE_VALIDATION_BIT_EXT, &data, nullptr);
					}
				}
			});
		}
		for (std::thread& thread : threads)
			thread.join();
		lines = log.lines();
	}
	device.Teardown();

	for (int thread = 0; thread < kThreads; thread++)
	{
		for (int message = 0; message < kMessages; message++)
		{
			const std::string line =
				"VK: debug report: (thread-" + std::to_string(thread) + ") message " + std::to_string(message);
			EXPECT_EQ(std::count(lines.begin(), lines.end(), line), 1) << line;
		}
	}
	// The layer logs the submitted warnings too; they are this test's own.
	TakeValidationMessages();
}
