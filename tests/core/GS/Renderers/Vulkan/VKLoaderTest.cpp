// The loader's table: the module stage over stub loader libraries (missing exports, the second
// library name), the instance and device stages over the stub's lookups, and all three stages on
// lavapipe.

#include "core/GS/Renderers/Vulkan/VKLoader.h"

#include "common/Error.h"

#include "AssertionCapture.h"
#include "FdCapture.h"
#include "LogCapture.h"
#include "VKTestDevice.h"
#include "VulkanStub.h"

#include <gtest/gtest.h>

#include <unistd.h>

using kvex::test::VulkanStubKind;
using kvex::test::VulkanStubPath;
using kvex::test::VulkanStubState;

namespace
{
	// Cannot be opened, whatever loader the machine has. As the second name in UseStub it keeps a
	// failed stub from falling through to a real library.
	constexpr const char* kAbsentLibrary = "/nonexistent/libvulkan.so.1";

	size_t CountGroup(Vulkan::EntryPointGroup group, bool required)
	{
		size_t count = 0;
		// Each comparison adds 0 or 1 to the count.
		for (const Vulkan::EntryPoint& entry : Vulkan::EntryPoints())
			count += entry.group == group && entry.required == required;
		return count;
	}

	// Names of the slots of a group that are null (or non-null).
	std::vector<std::string> Slots(Vulkan::EntryPointGroup group, bool filled)
	{
		std::vector<std::string> names;
		for (const Vulkan::EntryPoint& entry : Vulkan::EntryPoints())
		{
			// One comparison serves both questions: filled selects the non-null slots when true
			// and the null ones when false. Names come out in table order, and an empty result
			// means that no slot matched.
			if (entry.group == group && (entry.get() != nullptr) == filled)
				names.push_back(entry.name);
		}
		return names;
	}

	// Covers required and optional slots of all three groups.
	bool AllSlotsNull()
	{
		for (const Vulkan::EntryPoint& entry : Vulkan::EntryPoints())
		{
			if (entry.get())
				return false;
		}
		return true;
	}

	// Splits captured output at newlines. Text after the last newline is dropped, so "a\nb\n"
	// gives a and b, while "a\nb" gives only a.
	std::vector<std::string> Lines(const std::string& text)
	{
		std::vector<std::string> lines;
		size_t start = 0;
		for (size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1)
			lines.push_back(text.substr(start, end - start));
		return lines;
	}

	class VKLoaderStubTest : public testing::Test
	{
	protected:
		// The stub's state is shared by the whole process, so commands that an earlier test
		// declared missing are forgotten here.
		void SetUp() override { VulkanStubState::Get().Reset(); }
		void TearDown() override
		{
			// Some tests end with the library open and others have released it already.
			if (Vulkan::IsVulkanLibraryOpen())
				Vulkan::ReleaseVulkanLibrary();
			Vulkan::SetLibraryNamesForTest(std::string(), std::string());
			// Checked after the release: each stub library that was opened must have been closed
			// again, also on the failure paths.
			EXPECT_EQ(VulkanStubState::Get().loadedLibraries, 0);
		}

		static void UseStub(VulkanStubKind kind) { Vulkan::SetLibraryNamesForTest(VulkanStubPath(kind), kAbsentLibrary); }
	};
} // namespace

TEST(VKLoaderTableTest, GroupsHoldTheSlotCountsOfTheBackend)
{
	// The groups below add up to the whole table: 6 + (15 + 27) + (124 + 14) = 186. A command
	// added to the table has to be counted both here and in its group.
	EXPECT_EQ(Vulkan::EntryPoints().size(), 186u);
	EXPECT_EQ(CountGroup(Vulkan::EntryPointGroup::Module, true), 6u);
	EXPECT_EQ(CountGroup(Vulkan::EntryPointGroup::Module, false), 0u);
	EXPECT_EQ(CountGroup(Vulkan::EntryPointGroup::Instance, true), 15u);
	EXPECT_EQ(CountGroup(Vulkan::EntryPointGroup::Instance, false), 27u);
	EXPECT_EQ(CountGroup(Vulkan::EntryPointGroup::Device, true), 124u);
	EXPECT_EQ(CountGroup(Vulkan::EntryPointGroup::Device, false), 14u);

	// The module group in its lookup order; vkDestroyInstance comes from the library's exports.
	const std::vector<std::string> module(
		{"vkCreateInstance", "vkGetInstanceProcAddr", "vkEnumerateInstanceExtensionProperties",
			"vkEnumerateInstanceLayerProperties", "vkEnumerateInstanceVersion", "vkDestroyInstance"});
	std::vector<std::string> names;
	// The module group comes first in the table, so its six entries are the first six.
	for (size_t i = 0; i < 6; i++)
		names.push_back(Vulkan::EntryPoints()[i].name);
	EXPECT_EQ(names, module);
}

TEST_F(VKLoaderStubTest, FillsTheModuleGroupAndReleaseClearsEverything)
{
	UseStub(VulkanStubKind::Complete);
	ASSERT_TRUE(Vulkan::LoadVulkanLibrary());
	EXPECT_TRUE(Vulkan::IsVulkanLibraryOpen());
	EXPECT_TRUE(kvex::test::IsLibraryLoaded(VulkanStubPath(VulkanStubKind::Complete)));
	// Slots with false lists what is still null, so an empty list means the group is full. With
	// true, as in the next two checks, an empty list means that nothing was filled.
	EXPECT_EQ(Slots(Vulkan::EntryPointGroup::Module, false), std::vector<std::string>());
	EXPECT_EQ(Slots(Vulkan::EntryPointGroup::Instance, true), std::vector<std::string>());
	EXPECT_EQ(Slots(Vulkan::EntryPointGroup::Device, true), std::vector<std::string>());

	// The handle is just a non-null value; no instance is created. Filling a second group lets the
	// release below prove that it clears more than the module slots.
	ASSERT_TRUE(Vulkan::LoadInstanceEntryPoints(reinterpret_cast<VkInstance>(0x10)));
	Vulkan::ReleaseVulkanLibrary();
	EXPECT_TRUE(AllSlotsNull());
	EXPECT_FALSE(Vulkan::IsVulkanLibraryOpen());
	EXPECT_FALSE(kvex::test::IsLibraryLoaded(VulkanStubPath(VulkanStubKind::Complete)));
}

TEST_F(VKLoaderStubTest, MissingModuleCommandsAreEachLoggedThenTheLibraryIsClosed)
{
	const struct
	{
		VulkanStubKind kind;
		// In table order, because the logged lines are compared in sequence.
		std::vector<std::string> missing;
	} cases[] = {
		// A Vulkan 1.0 loader.
		{VulkanStubKind::Vulkan10, {"vkEnumerateInstanceVersion"}},
		{VulkanStubKind::Sparse, {"vkGetInstanceProcAddr", "vkEnumerateInstanceLayerProperties", "vkDestroyInstance"}},
	};
	for (const auto& c : cases)
	{
		SCOPED_TRACE(VulkanStubPath(c.kind));
		UseStub(c.kind);
		Error error;
		std::vector<std::string> lines;
		{
			// The lines are errors: a capture of level 1 alone holds them.
			kvex::test::LogCapture log(LogLevel::Error);
			EXPECT_FALSE(Vulkan::LoadVulkanLibrary(&error));
			// Taken before the capture goes out of scope.
			lines = log.lines();
		}
		std::vector<std::string> expected;
		for (const std::string& name : c.missing)
			expected.push_back("Vulkan: Failed to load required module function " + name);
		EXPECT_EQ(lines, expected);
		// The log names each missing command, while the error is checked for the first one.
		EXPECT_NE(error.GetDescription().find(c.missing.front()), std::string::npos) << error.GetDescription();
		EXPECT_FALSE(Vulkan::IsVulkanLibraryOpen());
		// A failed load must not leave behind the commands that it did find.
		EXPECT_TRUE(AllSlotsNull());
		EXPECT_FALSE(kvex::test::IsLibraryLoaded(VulkanStubPath(c.kind)));
	}
}

TEST_F(VKLoaderStubTest, OpensTheSecondNameWhenTheFirstIsAbsentAndOnlyThen)
{
	Vulkan::SetLibraryNamesForTest(kAbsentLibrary, VulkanStubPath(VulkanStubKind::Complete));
	ASSERT_TRUE(Vulkan::LoadVulkanLibrary());
	EXPECT_NE(vkCreateInstance, nullptr);
	Vulkan::ReleaseVulkanLibrary();

	// The second name is a library that fails to load, so success already shows that the first was
	// used. The check below adds that the second was not even opened.
	Vulkan::SetLibraryNamesForTest(VulkanStubPath(VulkanStubKind::Complete), VulkanStubPath(VulkanStubKind::Vulkan10));
	ASSERT_TRUE(Vulkan::LoadVulkanLibrary());
	EXPECT_FALSE(kvex::test::IsLibraryLoaded(VulkanStubPath(VulkanStubKind::Vulkan10)));
}

TEST_F(VKLoaderStubTest, NeitherNameGivesTheSecondAttemptsReason)
{
	Vulkan::SetLibraryNamesForTest(kAbsentLibrary, "/nonexistent/libvulkan.so");
	Error error;
	EXPECT_FALSE(Vulkan::LoadVulkanLibrary(&error));
	// Searching backwards from position 0 tests for a prefix. The rest is the system's own
	// message, which can differ between machines.
	EXPECT_EQ(error.GetDescription().rfind("Loading /nonexistent/libvulkan.so failed: ", 0), 0u) << error.GetDescription();
	EXPECT_FALSE(Vulkan::IsVulkanLibraryOpen());
	EXPECT_TRUE(AllSlotsNull());
}

TEST_F(VKLoaderStubTest, LoadingAnOpenLibraryIsAProgrammingError)
{
	UseStub(VulkanStubKind::Complete);
	ASSERT_TRUE(Vulkan::LoadVulkanLibrary());
	// Made after the first load, so it holds just the assertion of the second.
	kvex::test::AssertionCapture assertions;
	// Ignored, the load goes on and leaves a usable table.
	EXPECT_TRUE(Vulkan::LoadVulkanLibrary());
	EXPECT_EQ(assertions.messages(), std::vector<std::string>({"Vulkan module is not loaded."}));
	EXPECT_NE(vkCreateInstance, nullptr);
}

TEST_F(VKLoaderStubTest, MissingRequiredInstanceOrDeviceCommandsFailTheirStageAndLeaveItEmpty)
{
	UseStub(VulkanStubKind::Complete);
	ASSERT_TRUE(Vulkan::LoadVulkanLibrary());
	const VkInstance instance = reinterpret_cast<VkInstance>(0x10);
	const VkDevice device = reinterpret_cast<VkDevice>(0x20);

	// Three commands are missing but two lines are expected: vkDestroySurfaceKHR is optional and
	// goes unreported.
	VulkanStubState::Get().missingCommands = {"vkCreateDevice", "vkGetPhysicalDeviceFeatures2", "vkDestroySurfaceKHR"};
	kvex::test::FdCapture instanceErrors(STDERR_FILENO);
	EXPECT_FALSE(Vulkan::LoadInstanceEntryPoints(instance));
	EXPECT_EQ(Lines(instanceErrors.finish()),
		std::vector<std::string>({"Vulkan: Failed to load required instance function vkCreateDevice",
			"Vulkan: Failed to load required instance function vkGetPhysicalDeviceFeatures2"}));
	// A failed stage empties its own group and leaves the module group filled, so the stage can be
	// tried again without reopening the library.
	EXPECT_EQ(Slots(Vulkan::EntryPointGroup::Instance, true), std::vector<std::string>());
	EXPECT_EQ(Slots(Vulkan::EntryPointGroup::Module, false), std::vector<std::string>());
	// Without the instance stage there is no device lookup to make.
	EXPECT_FALSE(Vulkan::LoadDeviceEntryPoints(device));

	// Replaces the earlier list, so the instance stage now finds everything it needs.
	VulkanStubState::Get().missingCommands = {"vkQueueSubmit", "vkCmdDraw"};
	ASSERT_TRUE(Vulkan::LoadInstanceEntryPoints(instance));
	kvex::test::FdCapture deviceErrors(STDERR_FILENO);
	EXPECT_FALSE(Vulkan::LoadDeviceEntryPoints(device));
	EXPECT_EQ(Lines(deviceErrors.finish()),
		std::vector<std::string>({"Vulkan: Failed to load required device function vkQueueSubmit",
			"Vulkan: Failed to load required device function vkCmdDraw"}));
	EXPECT_EQ(Slots(Vulkan::EntryPointGroup::Device, true), std::vector<std::string>());
	// The device stage's failure must not reach back into the instance group.
	EXPECT_EQ(Slots(Vulkan::EntryPointGroup::Instance, false), std::vector<std::string>());
}

TEST_F(VKLoaderStubTest, MissingOptionalCommandsStayNullSilently)
{
	UseStub(VulkanStubKind::Complete);
	ASSERT_TRUE(Vulkan::LoadVulkanLibrary());
	std::vector<std::string> optional;
	// Collected from the table itself, so the test follows when a command changes between optional
	// and required.
	for (const Vulkan::EntryPoint& entry : Vulkan::EntryPoints())
	{
		if (!entry.required)
			optional.push_back(entry.name);
	}
	// Among them the swap-chain commands of a device without VK_KHR_swapchain.
	VulkanStubState::Get().missingCommands = optional;

	kvex::test::FdCapture errors(STDERR_FILENO);
	EXPECT_TRUE(Vulkan::LoadInstanceEntryPoints(reinterpret_cast<VkInstance>(0x10)));
	EXPECT_TRUE(Vulkan::LoadDeviceEntryPoints(reinterpret_cast<VkDevice>(0x20)));
	EXPECT_EQ(errors.finish(), "");
	// A slot is filled exactly when it is required, in all three groups.
	for (const Vulkan::EntryPoint& entry : Vulkan::EntryPoints())
		EXPECT_EQ(entry.get() != nullptr, entry.required) << entry.name;
}

// ------------------------------------------------------------------------------------------------
// lavapipe

namespace
{
	class VKLoaderLavapipeTest : public VKTestDevice
	{
	};
} // namespace

TEST_F(VKLoaderLavapipeTest, StagesFillEveryRequiredSlotAndOnlyTheOptionalOnesTheDeviceOffers)
{
	for (const Vulkan::EntryPoint& entry : Vulkan::EntryPoints())
	{
		if (entry.required)
		{
			EXPECT_NE(entry.get(), nullptr) << entry.name;
		}
	}
	// Enabled: push descriptors, and the surface pair that a window-less instance keeps for a
	// window given later. Not enabled: debug utils, swap chains, calibrated timestamps; the
	// full-screen-exclusive pair does not exist here at all.
	EXPECT_NE(vkCmdPushDescriptorSetKHR, nullptr);
	EXPECT_NE(vkCreateXlibSurfaceKHR, nullptr);
	EXPECT_NE(vkDestroySurfaceKHR, nullptr);
	EXPECT_EQ(vkCreateDebugUtilsMessengerEXT, nullptr);
	EXPECT_EQ(vkCreateSwapchainKHR, nullptr);
	EXPECT_EQ(vkQueuePresentKHR, nullptr);
	EXPECT_EQ(vkGetCalibratedTimestampsEXT, nullptr);
	EXPECT_EQ(vkAcquireFullScreenExclusiveModeEXT, nullptr);
	EXPECT_EQ(vkReleaseFullScreenExclusiveModeEXT, nullptr);

	// These calls go through the loader's table, so they have to come before the release that sets
	// its slots to null. The pool goes before its device, and the device before its instance.
	vkDestroyCommandPool(m_device, m_commandPool, nullptr);
	vkDestroyDevice(m_device, nullptr);
	vkDestroyInstance(m_instance, nullptr);
	// Leaves the fixture no destroyed handles.
	m_commandPool = VK_NULL_HANDLE;
	m_device = VK_NULL_HANDLE;
	m_instance = VK_NULL_HANDLE;
	Vulkan::ReleaseVulkanLibrary();
	EXPECT_TRUE(AllSlotsNull());
	EXPECT_FALSE(Vulkan::IsVulkanLibraryOpen());
	EXPECT_FALSE(kvex::test::IsLibraryLoaded("libvulkan.so.1"));
}
