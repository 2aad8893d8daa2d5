// The adapter list from another thread while the GS thread sets a Vulkan device up and tears it
// down: the Vulkan device mutex serialises both, so the list always sees either the live
// device's instance or a closed library it may open itself. Runs in the thread-sanitizer build,
// over the stub loader, so that every access to the loader's table is instrumented.

#include "core/GS/Renderers/Vulkan/GSDeviceVK.h"

#include "VulkanStub.h"

#include <gtest/gtest.h>

#include <atomic>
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
	ASSERT_TRUE(device.Initialise(GSVSyncMode::FIFO, false));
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
		EXPECT_TRUE(device.Initialise(GSVSyncMode::FIFO, false));
		device.Teardown();
	}
	stop = true;
	lister.join();
	EXPECT_GT(lists.load(), 0);
	EXPECT_EQ(wrongLists.load(), 0);
}
