// GSDeviceVK's instance, GPUs and set-up: instance extensions and GPU lists over injected driver
// answers, set-ups over the stub loader (every failure, then teardown), and the real thing on
// lavapipe, surfaceless and on an Xvfb window, with the adapter list.

#include "core/GS/Renderers/Vulkan/GSDeviceVK.h"

#include "AssertionCapture.h"
#include "VKDeviceTestUtil.h"
#include "LogCapture.h"
#include "VulkanStub.h"
#include "VulkanTestEnvironment.h"
#include "XvfbServer.h"

#include <gtest/gtest.h>

#include <cstring>

// Last: Xlib's macros (None, Bool, Status...) must not meet the headers above.
#include <X11/Xlib.h>

using kvex::test::VulkanStubGpu;
using kvex::test::VulkanStubKind;
using kvex::test::VulkanStubPath;
using kvex::test::VulkanStubState;

namespace
{
	// Copies the C strings into std::string so that EXPECT_EQ compares the text; comparing the
	// const char* vectors would compare addresses.
	std::vector<std::string> Names(const std::vector<const char*>& names)
	{
		return std::vector<std::string>(names.begin(), names.end());
	}

	// Stands for a window when only the choice of extensions is tested. No X server is started for
	// it, so the display name and the window id are just filled-in values.
	GSWindowInfo X11Window()
	{
		GSWindowInfo window;
		window.kind = GSWindowInfo::Kind::X11;
		window.displayName = ":99";
		window.windowId = 1;
		return window;
	}

	// ----------------------------------------------------------------------------------------------
	// Driver answers injected into the table.

	std::vector<std::string> s_instanceExtensions;
	// Anything but VK_SUCCESS is returned by both the count call and the fill call, before the
	// count or the output is touched.
	VkResult s_instanceExtensionsResult = VK_SUCCESS;

	// Follows Vulkan's two-call pattern: a null output asks for the count, and a second call with
	// a buffer of that size fetches the entries.
	VKAPI_ATTR VkResult VKAPI_CALL FakeEnumerateInstanceExtensionProperties(const char*, uint32_t* count, VkExtensionProperties* out)
	{
		if (s_instanceExtensionsResult != VK_SUCCESS)
			return s_instanceExtensionsResult;
		if (!out)
		{
			*count = static_cast<uint32_t>(s_instanceExtensions.size());
			return VK_SUCCESS;
		}
		for (uint32_t i = 0; i < *count; i++)
		{
			// Zeroing the entry first matters: strncpy stops one byte short of the array, so the
			// last byte stays zero and even a cut name is terminated.
			out[i] = {};
			std::strncpy(out[i].extensionName, s_instanceExtensions[i].c_str(), VK_MAX_EXTENSION_NAME_SIZE - 1);
		}
		return VK_SUCCESS;
	}

	// One row of the fake driver's GPU list. The defaults describe a GPU that enumeration accepts,
	// so a test spells out only what differs. The rows are filled by position, so reordering the
	// fields would silently change their meaning.
	struct FakeGpu
	{
		std::string name;
		uint32_t apiVersion = VK_API_VERSION_1_1;
		bool pushDescriptor = true;
		bool extensionsReadable = true;
		uint32_t maxImageDimension2D = 16384;
		uint32_t maxFramebufferWidth = 16384;
	};
	// Both handle helpers index into this list, so it must not change while handles made from it
	// are still being queried.
	std::vector<FakeGpu> s_gpus;
	// The count call and the fill call fail separately, because the log lines under test tell them
	// apart as (1) and (2).
	VkResult s_firstEnumerateResult = VK_SUCCESS;
	VkResult s_secondEnumerateResult = VK_SUCCESS;
	// GPUs the second call leaves out, as when one disappears between the calls.
	uint32_t s_gpusLostBetweenCalls = 0;

	// Makes a non-null, distinct handle from a list index: index 0 becomes 0x10 and index 2
	// becomes 0x30. Adding one keeps the first GPU from looking like VK_NULL_HANDLE.
	VkPhysicalDevice GpuHandle(size_t index)
	{
		return reinterpret_cast<VkPhysicalDevice>(static_cast<uintptr_t>(index + 1) << 4);
	}
	// Reverses GpuHandle: 0x30 shifted down is 3, minus one is index 2. A null handle wraps to a
	// huge index, and at() then throws instead of reading outside the list.
	const FakeGpu& GpuOf(VkPhysicalDevice handle)
	{
		return s_gpus.at((reinterpret_cast<uintptr_t>(handle) >> 4) - 1);
	}

	VKAPI_ATTR VkResult VKAPI_CALL FakeEnumeratePhysicalDevices(VkInstance, uint32_t* count, VkPhysicalDevice* out)
	{
		// The count is written even when the result is a failure, so a caller has to look at the
		// result and not only at the number.
		if (!out)
		{
			*count = static_cast<uint32_t>(s_gpus.size());
			return s_firstEnumerateResult;
		}
		// VK_INCOMPLETE is let through because it still delivers handles. With three GPUs, a count
		// of 3 and one lost between the calls, two handles are written and the count becomes 2.
		if (s_secondEnumerateResult != VK_SUCCESS && s_secondEnumerateResult != VK_INCOMPLETE)
			return s_secondEnumerateResult;
		*count = std::min<uint32_t>(*count, static_cast<uint32_t>(s_gpus.size()) - s_gpusLostBetweenCalls);
		for (uint32_t i = 0; i < *count; i++)
			out[i] = GpuHandle(i);
		return s_secondEnumerateResult;
	}

	VKAPI_ATTR void VKAPI_CALL FakeGetPhysicalDeviceProperties(VkPhysicalDevice handle, VkPhysicalDeviceProperties* properties)
	{
		const FakeGpu& gpu = GpuOf(handle);
		*properties = {};
		// Fields that are not set here stay zero from the reset above, which also terminates the
		// device name copied next.
		properties->apiVersion = gpu.apiVersion;
		std::strncpy(properties->deviceName, gpu.name.c_str(), VK_MAX_PHYSICAL_DEVICE_NAME_SIZE - 1);
		properties->limits.maxImageDimension2D = gpu.maxImageDimension2D;
		properties->limits.maxFramebufferWidth = gpu.maxFramebufferWidth;
	}

	VKAPI_ATTR VkResult VKAPI_CALL FakeEnumerateDeviceExtensionProperties(VkPhysicalDevice handle, const char*,
		uint32_t* count, VkExtensionProperties* out)
	{
		const FakeGpu& gpu = GpuOf(handle);
		if (!gpu.extensionsReadable)
			return VK_ERROR_INITIALIZATION_FAILED;
		// The push descriptor extension has to stay last: a GPU without it reports a count of 1,
		// which cuts the list just before that entry.
		const char* extensions[] = {"VK_KHR_swapchain", VK_KHR_PUSH_DESCRIPTOR_EXTENSION_NAME};
		const uint32_t available = gpu.pushDescriptor ? 2 : 1;
		if (!out)
		{
			*count = available;
			return VK_SUCCESS;
		}
		*count = std::min(*count, available);
		for (uint32_t i = 0; i < *count; i++)
		{
			out[i] = {};
			std::strcpy(out[i].extensionName, extensions[i]);
		}
		return VK_SUCCESS;
	}

	// Runs the static selection and enumeration functions without any Vulkan library, by pointing
	// the global entry points at the fakes above.
	class GSDeviceVKInjectedTest : public testing::Test
	{
	protected:
		void SetUp() override
		{
			vkEnumerateInstanceExtensionProperties = &FakeEnumerateInstanceExtensionProperties;
			vkEnumeratePhysicalDevices = &FakeEnumeratePhysicalDevices;
			vkGetPhysicalDeviceProperties = &FakeGetPhysicalDeviceProperties;
			vkEnumerateDeviceExtensionProperties = &FakeEnumerateDeviceExtensionProperties;
		}
		void TearDown() override
		{
			// The entry points and the answers are globals shared by all tests of the program, so
			// both go back to their starting state here; otherwise one test's fakes or failures
			// would reach the next.
			Vulkan::ClearEntryPoints();
			s_instanceExtensions.clear();
			s_instanceExtensionsResult = VK_SUCCESS;
			s_gpus.clear();
			s_firstEnumerateResult = VK_SUCCESS;
			s_secondEnumerateResult = VK_SUCCESS;
			s_gpusLostBetweenCalls = 0;
		}

		// Keeps the order of the list, so the tests check the order and the numbering of equal
		// names together.
		static std::vector<std::string> GpuNames(const GSDeviceVK::GPUList& gpus)
		{
			std::vector<std::string> names;
			for (const auto& gpu : gpus)
				names.push_back(gpu.second.name);
			return names;
		}
	};
} // namespace

TEST_F(GSDeviceVKInjectedTest, InstanceExtensionsFollowTheWindowTheDebugSwitchAndWhatIsAvailable)
{
	// Deliberately not in the order of the expected lists, which shows that the result follows the
	// order of selection and not the driver's. Both maintenance1 variants are present, and the
	// "window" row expects only the KHR one to be enabled.
	const std::vector<std::string> all = {"VK_KHR_get_surface_capabilities2", "VK_EXT_debug_utils", "VK_KHR_xlib_surface",
		"VK_KHR_surface", "VK_EXT_surface_maintenance1", "VK_KHR_surface_maintenance1"};
	const std::vector<std::string> noMaintenance = {"VK_KHR_surface", "VK_KHR_xlib_surface", "VK_KHR_get_surface_capabilities2"};
	// Without the KHR variant the EXT one is taken, and maintenance1_khr must then be false so
	// that later code can tell which of the two is in use.
	const std::vector<std::string> extMaintenance = {"VK_KHR_surface", "VK_KHR_xlib_surface", "VK_EXT_surface_maintenance1"};
	const struct
	{
		const char* label;
		std::vector<std::string> available;
		bool x11;
		bool debug;
		std::vector<std::string> expected;
		bool swapchainMaintenance1;
		bool maintenance1Khr;
	} cases[] = {
		// The surface pair for a window given later, when both are there; nothing else of a window.
		{"surfaceless", all, false, false, {"VK_KHR_surface", "VK_KHR_xlib_surface"}, false, false},
		{"surfaceless, debug", all, false, true, {"VK_KHR_surface", "VK_KHR_xlib_surface", "VK_EXT_debug_utils"}, false, false},
		{"surfaceless without the Xlib surface", {"VK_KHR_surface", "VK_EXT_debug_utils"}, false, false, {}, false, false},
		{"window", all, true, false,
			{"VK_KHR_surface", "VK_KHR_xlib_surface", "VK_KHR_surface_maintenance1", "VK_KHR_get_surface_capabilities2"}, true, true},
		{"window, debug", all, true, true,
			{"VK_KHR_surface", "VK_KHR_xlib_surface", "VK_EXT_debug_utils", "VK_KHR_surface_maintenance1",
				"VK_KHR_get_surface_capabilities2"},
			true, true},
		{"window, EXT maintenance1 only", extMaintenance, true, false,
			{"VK_KHR_surface", "VK_KHR_xlib_surface", "VK_EXT_surface_maintenance1"}, true, false},
		{"window, no maintenance1", noMaintenance, true, false,
			{"VK_KHR_surface", "VK_KHR_xlib_surface", "VK_KHR_get_surface_capabilities2"}, true, true},
	};
	// Each row runs with fresh names and flags. The ASSERT inside ends the whole test at the first
	// refused selection, so later rows are not reached then.
	for (const auto& c : cases)
	{
		SCOPED_TRACE(c.label);
		s_instanceExtensions = c.available;
		std::vector<const char*> names;
		VKOptionalExtensions flags;
		// Set beforehand, so that the cases show what the selection sets and clears.
		flags.swapchain_maintenance1 = true;
		// A window row starts from the opposite of what it expects: "window" expects true and
		// starts at false, so passing proves that the call wrote the flag. Surfaceless rows start
		// at false and must stay there.
		flags.maintenance1_khr = c.x11 ? !c.maintenance1Khr : false;
		kvex::test::LogCapture log;
		ASSERT_TRUE(GSDeviceVK::SelectInstanceExtensions(names, c.x11 ? X11Window() : GSWindowInfo(), flags, c.debug));
		EXPECT_EQ(Names(names), c.expected);
		EXPECT_EQ(flags.swapchain_maintenance1, c.swapchainMaintenance1);
		EXPECT_EQ(flags.maintenance1_khr, c.maintenance1Khr);
		// Every extension that is enabled must also be announced in the log, one line for each.
		for (const std::string& name : c.expected)
			EXPECT_TRUE(log.contains("VK: Enabling extension: " + name)) << name;
	}
}

// The window cases need both surface extensions, so each is left out in turn and the log must name
// the one that is missing.
TEST_F(GSDeviceVKInjectedTest, InstanceExtensionFailuresAndTheMissingDebugExtension)
{
	VKOptionalExtensions flags;
	std::vector<const char*> names;
	{
		s_instanceExtensions = {"VK_KHR_surface"};
		kvex::test::LogCapture log;
		EXPECT_FALSE(GSDeviceVK::SelectInstanceExtensions(names, X11Window(), flags, false));
		EXPECT_TRUE(log.contains("VK: Missing required extension VK_KHR_xlib_surface.")) << log.text();
	}
	{
		s_instanceExtensions = {"VK_KHR_xlib_surface"};
		kvex::test::LogCapture log;
		names.clear();
		EXPECT_FALSE(GSDeviceVK::SelectInstanceExtensions(names, X11Window(), flags, false));
		EXPECT_TRUE(log.contains("VK: Missing required extension VK_KHR_surface.")) << log.text();
	}
	{
		// An empty list counts as a failure even without a window, although the surfaceless
		// selection has no required extension.
		s_instanceExtensions = {};
		kvex::test::LogCapture log;
		EXPECT_FALSE(GSDeviceVK::SelectInstanceExtensions(names, GSWindowInfo(), flags, false));
		EXPECT_EQ(log.lines(), std::vector<std::string>({"VK: No extensions supported by instance."}));
	}
	{
		// The failure of the driver call is reported by itself; the line about no supported
		// extensions must not follow it.
		s_instanceExtensionsResult = VK_ERROR_INITIALIZATION_FAILED;
		kvex::test::LogCapture log;
		EXPECT_FALSE(GSDeviceVK::SelectInstanceExtensions(names, GSWindowInfo(), flags, false));
		EXPECT_EQ(log.lines(), std::vector<std::string>({"(SelectInstanceExtensions) vkEnumerateInstanceExtensionProperties "
														 "failed:  (-3: VK_ERROR_INITIALIZATION_FAILED)"}));
		// Restored here because the next block needs the enumeration to work again.
		s_instanceExtensionsResult = VK_SUCCESS;
	}
	{
		// Debug utils missing is only a warning.
		s_instanceExtensions = {"VK_KHR_get_surface_capabilities2"};
		// The vector is shared by all blocks, and this one checks its contents, so entries from
		// earlier calls have to go first.
		names.clear();
		kvex::test::LogCapture log(LogLevel::Info);
		// The one available extension keeps the list from being empty, but it is of no use without
		// a window. The call therefore succeeds and enables nothing.
		EXPECT_TRUE(GSDeviceVK::SelectInstanceExtensions(names, GSWindowInfo(), flags, true));
		EXPECT_EQ(log.lines(), std::vector<std::string>({"VK: Debug report requested, but extension is not available."}));
		EXPECT_EQ(Names(names), std::vector<std::string>());
	}
}

// Mixes usable and unusable GPUs with clashing names, so that filtering, numbering and the link
// from list entry to driver handle are checked together.
TEST_F(GSDeviceVKInjectedTest, EnumerationSkipsUnusableGpusAndNumbersEqualNames)
{
	// "Old" encodes version 1.0.290, major in bits 22 and up and minor from bit 12: a high patch
	// number does not make up for a minor version of 0. "NoPush" and "Mute" fail on their
	// extensions instead.
	s_gpus = {
		{"N (2)"},
		{"Old", (1u << 22) | (0u << 12) | 290},
		{"N", VK_API_VERSION_1_2, true, true, 8192, 4096},
		{"NoPush", VK_API_VERSION_1_3, false},
		{"Mute", VK_API_VERSION_1_1, true, false},
		{"N", VK_API_VERSION_1_1, true, true, 1024, 16384},
		{"N"},
	};
	kvex::test::LogCapture log(LogLevel::Info);
	const GSDeviceVK::GPUList gpus = GSDeviceVK::EnumerateGPUs(VK_NULL_HANDLE);
	// The first GPU is really called "N (2)", so the second plain "N" cannot take that name and
	// becomes "N (3)", and the last becomes "N (4)". Skipped GPUs take up no number.
	EXPECT_EQ(GpuNames(gpus), std::vector<std::string>({"N (2)", "N", "N (3)", "N (4)"}));
	EXPECT_EQ(log.lines(),
		std::vector<std::string>({"VK: Ignoring GPU 'Old' because it only claims support for Vulkan 1.0.290",
			"VK: Ignoring GPU 'NoPush' because is is missing required extension VK_KHR_push_descriptor",
			"VK: Ignoring GPU 'Mute' because its extensions could not be listed"}));

	// Stops here on a wrong size, since the checks below index the list directly.
	ASSERT_EQ(gpus.size(), 4u);
	// Entry 1 of the result is GPU 2 of the driver, because "Old" was dropped between them. The
	// handle has to come from the driver's position and not from the position in the filtered
	// list.
	EXPECT_EQ(gpus[1].first, GpuHandle(2));
	// The smaller of the image and framebuffer limits, and the multiplier it allows.
	EXPECT_EQ(gpus[1].second.max_texture_size, 4096u);
	EXPECT_EQ(gpus[1].second.max_upscale_multiplier, 3u);
	// Here the image limit of 1024 is the smaller one, the reverse of the entry before, so both
	// sides of the minimum are covered.
	EXPECT_EQ(gpus[2].second.max_texture_size, 1024u);
	// Even a texture size this small still gives a multiplier of 1, never 0.
	EXPECT_EQ(gpus[2].second.max_upscale_multiplier, 1u);
	// The default limits of 16384 allow 12, four times what 4096 allows.
	EXPECT_EQ(gpus[3].second.max_upscale_multiplier, 12u);
	EXPECT_TRUE(gpus[0].second.fullscreen_modes.empty());
}

// Either call may fail, and the result is then an empty list. The log line carries the stage
// number and the driver's result code.
TEST_F(GSDeviceVKInjectedTest, EnumerationFailures)
{
	s_gpus = {{"A"}, {"B"}, {"C"}};
	{
		s_firstEnumerateResult = VK_ERROR_INITIALIZATION_FAILED;
		kvex::test::LogCapture log;
		EXPECT_TRUE(GSDeviceVK::EnumerateGPUs(VK_NULL_HANDLE).empty());
		EXPECT_EQ(log.lines(), std::vector<std::string>({"(EnumerateGPUs) vkEnumeratePhysicalDevices (1) failed:  "
														 "(-3: VK_ERROR_INITIALIZATION_FAILED)"}));
		// The first call has to succeed again, or the next block would never get to the second
		// one.
		s_firstEnumerateResult = VK_SUCCESS;
	}
	{
		// Now the count of three arrives but fetching the handles fails, so no partial list may
		// come back.
		s_secondEnumerateResult = VK_ERROR_OUT_OF_HOST_MEMORY;
		kvex::test::LogCapture log;
		EXPECT_TRUE(GSDeviceVK::EnumerateGPUs(VK_NULL_HANDLE).empty());
		EXPECT_EQ(log.lines(), std::vector<std::string>({"(EnumerateGPUs) vkEnumeratePhysicalDevices (2) failed:  "
														 "(-1: VK_ERROR_OUT_OF_HOST_MEMORY)"}));
	}
	{
		// One GPU gone between the calls: the rest are used.
		s_secondEnumerateResult = VK_INCOMPLETE;
		// The fake hands out 3 - 1 = 2 handles together with VK_INCOMPLETE. That result is not
		// treated as an error, and the lower count is the one that is used.
		s_gpusLostBetweenCalls = 1;
		kvex::test::LogCapture log;
		EXPECT_EQ(GpuNames(GSDeviceVK::EnumerateGPUs(VK_NULL_HANDLE)), std::vector<std::string>({"A", "B"}));
		EXPECT_EQ(log.lines(), std::vector<std::string>(
								   {"VK: First vkEnumeratePhysicalDevices() call returned 3 devices, but second returned 2"}));
	}
	{
		// No GPU at all is reported as a failure of the first stage although the call itself
		// succeeded, which is why the line shows VK_SUCCESS.
		s_gpus.clear();
		kvex::test::LogCapture log;
		EXPECT_TRUE(GSDeviceVK::EnumerateGPUs(VK_NULL_HANDLE).empty());
		EXPECT_EQ(log.lines(), std::vector<std::string>({"(EnumerateGPUs) vkEnumeratePhysicalDevices (1) failed:  (0: VK_SUCCESS)"}));
	}
}

// The configured text is compared with the numbered names of the list, so a second GPU of the same
// model can be picked. Without a match the answer is index 0, and the log says why.
TEST_F(GSDeviceVKInjectedTest, ChoiceTakesTheExactNameElseTheFirst)
{
	s_gpus = {{"N"}, {"M"}, {"N"}};
	const GSDeviceVK::GPUList gpus = GSDeviceVK::EnumerateGPUs(VK_NULL_HANDLE);
	// The indices and log lines in the table below rely on exactly these names in this order.
	ASSERT_EQ(GpuNames(gpus), std::vector<std::string>({"N", "M", "N (2)"}));

	// The rows with a match show that listing stops at the GPU found: "M" logs GPU 0 and GPU 1 but
	// not GPU 2.
	const struct
	{
		std::string configured;
		size_t index;
		LogLevel level;
		std::vector<std::string> lines;
	} cases[] = {
		{"", 0, LogLevel::Info, {"No GPU requested, using first (N)"}},
		{"(Default)", 0, LogLevel::Info, {"Default GPU requested, using first (N)"}},
		{"N (2)", 2, LogLevel::Verbose, {"GPU 0: N", "GPU 1: M", "GPU 2: N (2)"}},
		{"M", 1, LogLevel::Verbose, {"GPU 0: N", "GPU 1: M"}},
		// Names compare exactly.
		{"n", 0, LogLevel::Warning, {"Requested GPU 'n' not found, using first (N)"}},
		{"N (3)", 0, LogLevel::Warning, {"Requested GPU 'N (3)' not found, using first (N)"}},
	};
	for (const auto& c : cases)
	{
		SCOPED_TRACE(c.configured);
		// Captured at the line's own level: higher-level lines of the same call stay out.
		kvex::test::LogCapture log(c.level);
		EXPECT_EQ(GSDeviceVK::ChooseGPU(gpus, c.configured), c.index);
		EXPECT_EQ(log.lines(), c.lines);
	}
}

// Two rules are tested: a value below 32 becomes 32, and only the row pitch is then also rounded
// up to a power of two. So 33 stays 33 as an offset alignment but becomes 64 as a row pitch, and
// 257 becomes 512.
TEST(GSDeviceVKLimitsTest, AlignmentsAreRaisedToAtLeast32AndTheRowPitchToAPowerOfTwo)
{
	const struct
	{
		VkDeviceSize given;
		VkDeviceSize alignment;
		VkDeviceSize rowPitch;
	} cases[] = {
		{1, 32, 32},
		{32, 32, 32},
		{33, 33, 64},
		{48, 48, 64},
		{64, 64, 64},
		{256, 256, 256},
		{257, 257, 512},
	};
	for (const auto& c : cases)
	{
		SCOPED_TRACE(c.given);
		VkPhysicalDeviceLimits limits = {};
		// One input goes into all five limits, so each row shows the plain minimum and the
		// rounding side by side.
		limits.minTexelBufferOffsetAlignment = c.given;
		limits.minUniformBufferOffsetAlignment = c.given;
		limits.optimalBufferCopyOffsetAlignment = c.given;
		limits.bufferImageGranularity = c.given;
		limits.optimalBufferCopyRowPitchAlignment = c.given;
		GSDeviceVK::AdjustDeviceLimits(limits);
		EXPECT_EQ(limits.minTexelBufferOffsetAlignment, c.alignment);
		EXPECT_EQ(limits.minUniformBufferOffsetAlignment, c.alignment);
		EXPECT_EQ(limits.optimalBufferCopyOffsetAlignment, c.alignment);
		EXPECT_EQ(limits.bufferImageGranularity, c.alignment);
		EXPECT_EQ(limits.optimalBufferCopyRowPitchAlignment, c.rowPitch);
	}
}

// ------------------------------------------------------------------------------------------------
// Set-ups over the stub loader.

namespace
{
	// Runs whole devices against a stub library whose state the tests can arrange and inspect.
	// TearDown doubles as the leak check for each test, so a test that loads the library or makes
	// an instance by itself must release it.
	class GSDeviceVKStubTest : public testing::Test
	{
	protected:
		void SetUp() override
		{
			// The state is reset before a test arranges its own answers; a later reset would wipe
			// them out.
			VulkanStubState::Get().Reset();
			VulkanStubState::Get().gpus = {VulkanStubGpu{"Stub GPU"}};
			UseStub(VulkanStubKind::Complete);
		}
		void TearDown() override
		{
			// A test may already have deleted its device; the checks below then judge what the
			// destructor alone released.
			if (m_device)
				m_device->Teardown();
			m_device.reset();
			Vulkan::SetLibraryNamesForTest(std::string(), std::string());
			// Nothing outlives the device: no instance, no library, no table.
			EXPECT_EQ(VulkanStubState::Get().liveInstances, 0);
			EXPECT_EQ(VulkanStubState::Get().loadedLibraries, 0);
			EXPECT_FALSE(Vulkan::IsVulkanLibraryOpen());
			EXPECT_EQ(vkCreateInstance, nullptr);
		}

		// The second name leads nowhere, so a stub that is refused cannot be replaced by a Vulkan
		// library installed on the machine.
		static void UseStub(VulkanStubKind kind) { Vulkan::SetLibraryNamesForTest(VulkanStubPath(kind), "/nonexistent/libvulkan.so"); }

		// A new device with these options, initialised; its answer. The stub's GPUs have no queue
		// families, so a set-up that gets past the GPU choice stops at the logical device: false,
		// with the library, the instance and the chosen GPU kept until Teardown.
		bool Create(bool debug = false, const std::string& adapter = std::string())
		{
			m_device = std::make_unique<GSDeviceVK>();
			OlvixConfig::GraphicsOptions options;
			options.UseDebugDevice = debug;
			options.Adapter = adapter;
			m_device->SetOptions(options);
			return m_device->Initialise(GSVSyncMode::FIFO, false);
		}

		std::unique_ptr<GSDeviceVK> m_device;
	};
} // namespace

TEST_F(GSDeviceVKStubTest, InstanceCarriesTheProgramsNameVersionAndTheRequestedLayer)
{
	// CreateVulkanInstance is called directly here, without a device that would load the library
	// first. The release at the end balances this load, as the fixture expects no library to
	// remain.
	ASSERT_TRUE(Vulkan::LoadVulkanLibrary());
	VKOptionalExtensions flags;
	// A reference and not a copy, so the checks in the loop see what the stub recorded for the
	// latest instance.
	const VulkanStubState& state = VulkanStubState::Get();
	for (const bool validation : {false, true})
	{
		SCOPED_TRACE(validation);
		const VkInstance instance = GSDeviceVK::CreateVulkanInstance(GSWindowInfo(), flags, false, validation);
		ASSERT_NE(instance, VK_NULL_HANDLE);
		EXPECT_EQ(state.applicationName, "OLVIX");
		EXPECT_EQ(state.engineName, "OLVIX");
		// Vulkan 1.1.0 in packed form: 1 << 22 is 0x400000 and 1 << 12 is 0x1000.
		EXPECT_EQ(state.apiVersion, 0x401000u);
		EXPECT_EQ(state.applicationVersion, GSDeviceVK::ProgramVersion());
		EXPECT_EQ(state.engineVersion, GSDeviceVK::ProgramVersion());
		EXPECT_EQ(state.enabledLayers, validation ? std::vector<std::string>({"VK_LAYER_KHRONOS_validation"}) : std::vector<std::string>());
		EXPECT_EQ(state.enabledExtensions, std::vector<std::string>());
		// Each round destroys its own instance, or the fixture's count of live instances would not
		// return to zero.
		vkDestroyInstance(instance, nullptr);
	}
	// Major goes to bit 22, minor to bit 12 and patch to the lowest bits. A version 2.3.4, for
	// example, would be 0x803004.
	EXPECT_EQ(GSDeviceVK::ProgramVersion(),
		(uint32_t{KVEX_TEST_VERSION_MAJOR} << 22) | (uint32_t{KVEX_TEST_VERSION_MINOR} << 12) | KVEX_TEST_VERSION_PATCH);

	// A refused instance is logged in the common form.
	VulkanStubState::Get().createInstanceResult = VK_ERROR_INCOMPATIBLE_DRIVER;
	kvex::test::LogCapture log;
	EXPECT_EQ(GSDeviceVK::CreateVulkanInstance(GSWindowInfo(), flags, false, false), VK_NULL_HANDLE);
	EXPECT_EQ(log.lines(), std::vector<std::string>({"(CreateVulkanInstance) vkCreateInstance failed:  (-9: VK_ERROR_INCOMPATIBLE_DRIVER)"}));
	Vulkan::ReleaseVulkanLibrary();
}

TEST_F(GSDeviceVKStubTest, SetUpChoosesTheConfiguredGpuAndAdjustsItsLimits)
{
	// Two GPUs of the same name, so only the added number can tell them apart.
	VulkanStubState::Get().gpus = {VulkanStubGpu{"Stub GPU"}, VulkanStubGpu{"Stub GPU"}};
	kvex::test::LogCapture log;
	EXPECT_FALSE(Create(false, "Stub GPU (2)"));
	EXPECT_TRUE(log.contains("No queue families found on specified vulkan physical device.")) << log.text();
	// The stub's second GPU, whose handle is 2 << 4 = 0x20.
	EXPECT_EQ(m_device->PhysicalDevice(), reinterpret_cast<VkPhysicalDevice>(uintptr_t{2} << 4));
	// The device reports the driver's own name, without the number that the list added to tell the
	// two apart.
	EXPECT_EQ(m_device->Name(), "Stub GPU");
	EXPECT_EQ(m_device->DeviceProperties().limits.optimalBufferCopyRowPitchAlignment, 32u);
	EXPECT_EQ(m_device->DeviceProperties().limits.minUniformBufferOffsetAlignment, 32u);
	EXPECT_TRUE(Vulkan::IsVulkanLibraryOpen());
	// The failed set-up keeps its instance until Teardown, so one is still alive at this point.
	EXPECT_EQ(VulkanStubState::Get().liveInstances, 1);
	// Without a window nothing is presented.
	EXPECT_FALSE(m_device->OwnsSurface());
	EXPECT_EQ(m_device->ApiKind(), GSRenderAPI::Vulkan);
}

// Each row breaks the set-up at one later stage and compares the complete log, so an extra line or
// a second report fails the test as well.
TEST_F(GSDeviceVKStubTest, EveryFailedSetUpIsReportedAndTeardownLeavesNothing)
{
	const struct
	{
		const char* label;
		// Runs after the stub has been reset and before the device is created, so it can change
		// the library names as well as the stub's answers.
		std::function<void()> arrange;
		bool debug;
		std::vector<std::string> expectedLines;
		// How often vkCreateInstance is reached: 0 when loading the library already fails, 2 when
		// a refused debug instance is tried again without debug.
		int instanceAttempts;
	} cases[] = {
		{"no library",
			[] { Vulkan::SetLibraryNamesForTest("/nonexistent/libvulkan.so.1", "/nonexistent/libvulkan.so"); }, false,
			{"ReportErrorAsync: Error: Failed to load Vulkan library. Does your GPU and/or driver support Vulkan?",
				"The error was:"},
			0},
		{"a Vulkan 1.0 loader", [] { UseStub(VulkanStubKind::Vulkan10); }, false,
			{"Vulkan: Failed to load required module function vkEnumerateInstanceVersion",
				"ReportErrorAsync: Error: Failed to load Vulkan library. Does your GPU and/or driver support Vulkan?",
				"The error was:", "The Vulkan library lacks required functions: vkEnumerateInstanceVersion"},
			0},
		// One attempt, and no instance stage with a null instance.
		{"instance refused", [] { VulkanStubState::Get().createInstanceResult = VK_ERROR_INCOMPATIBLE_DRIVER; }, false,
			{"(CreateVulkanInstance) vkCreateInstance failed:  (-9: VK_ERROR_INCOMPATIBLE_DRIVER)",
				"ReportErrorAsync: Error: Failed to create Vulkan instance. Does your GPU and/or driver support Vulkan?"},
			1},
		{"instance refused with and without debug", [] { VulkanStubState::Get().createInstanceResult = VK_ERROR_INCOMPATIBLE_DRIVER; }, true,
			{"VK: Debug report requested, but extension is not available.",
				"(CreateVulkanInstance) vkCreateInstance failed:  (-9: VK_ERROR_INCOMPATIBLE_DRIVER)",
				"(CreateVulkanInstance) vkCreateInstance failed:  (-9: VK_ERROR_INCOMPATIBLE_DRIVER)",
				"ReportErrorAsync: Error: Failed to create Vulkan instance. Does your GPU and/or driver support Vulkan?"},
			2},
		{"instance commands missing", [] { VulkanStubState::Get().missingCommands = {"vkEnumeratePhysicalDevices"}; }, false,
			{"Failed to load Vulkan instance functions"}, 1},
		{"no GPU", [] { VulkanStubState::Get().gpus.clear(); }, false,
			{"(EnumerateGPUs) vkEnumeratePhysicalDevices (1) failed:  (0: VK_SUCCESS)",
				"ReportErrorAsync: Error: No physical devices found. Does your GPU and/or driver support Vulkan?"},
			1},
		{"only a Vulkan 1.0 GPU", [] { VulkanStubState::Get().gpus[0].apiVersion = 1u << 22; }, false,
			{"VK: Ignoring GPU 'Stub GPU' because it only claims support for Vulkan 1.0.0",
				"ReportErrorAsync: Error: No physical devices found. Does your GPU and/or driver support Vulkan?"},
			1},
	};
	for (const auto& c : cases)
	{
		SCOPED_TRACE(c.label);
		// The framework has already called this once for the test. Calling it again for each row
		// gives the row a fresh stub, and the TearDown at the end of the loop checks that row for
		// leaks.
		SetUp();
		c.arrange();
		int attempts = 0;
		// Installed after arrange, so a row that changes the stub's state cannot remove the
		// counter.
		VulkanStubState::Get().onCreateInstance = [&attempts] { attempts++; };
		std::vector<std::string> lines;
		{
			kvex::test::LogCapture log(LogLevel::Info);
			EXPECT_FALSE(Create(c.debug));
			lines = log.lines();
		}
		// The library's own reason follows "The error was:"; only the line itself is fixed.
		if (std::string(c.label) == "no library")
			lines.resize(std::min<size_t>(lines.size(), 2));
		// The "no library" row is cut to two lines, since the loader's message differs between
		// systems. Taking the minimum keeps a log that is too short from being padded with empty
		// lines.
		EXPECT_EQ(lines, c.expectedLines);
		EXPECT_EQ(attempts, c.instanceAttempts);
		TearDown();
	}
}

TEST_F(GSDeviceVKStubTest, DebugDeviceFallsBackToANormalInstanceWithoutTheLayer)
{
	VulkanStubState& state = VulkanStubState::Get();
	state.instanceExtensions = {"VK_EXT_debug_utils"};
	std::vector<std::vector<std::string>> layersAsked;
	// The hook answers according to the request: an instance with layers is refused, one without
	// them succeeds. It also notes each request, so the order of the attempts can be checked.
	state.onCreateInstance = [&] {
		layersAsked.push_back(state.enabledLayers);
		state.createInstanceResult = state.enabledLayers.empty() ? VK_SUCCESS : VK_ERROR_LAYER_NOT_PRESENT;
	};
	std::vector<std::string> errors;
	{
		kvex::test::LogCapture log(LogLevel::Error);
		// Still false although the second instance was created, because the stub's GPU has no
		// queue families.
		EXPECT_FALSE(Create(true));
		errors = log.lines();
	}
	EXPECT_EQ(layersAsked, std::vector<std::vector<std::string>>({{"VK_LAYER_KHRONOS_validation"}, {}}));
	// The second attempt drops the debug extension along with the layer, even though the stub
	// offers the extension.
	EXPECT_EQ(state.enabledExtensions, std::vector<std::string>());
	EXPECT_EQ(errors, std::vector<std::string>({"VK: validation/debug layers requested but are unavailable. Creating non-debug device."}));
}

// The failed set-up leaves an instance and the library behind. Deleting the device makes the
// fixture skip Teardown, so its leak checks fall on the destructor.
TEST_F(GSDeviceVKStubTest, DeviceDeletedWithoutTeardownStillReleasesEverything)
{
	EXPECT_FALSE(Create());
	EXPECT_EQ(VulkanStubState::Get().liveInstances, 1);
	m_device.reset();
}

TEST_F(GSDeviceVKStubTest, AdapterListOpensAndReleasesTheLibraryWithoutADevice)
{
	// The first GPU has limits of 8192, the second keeps the stub's defaults; the equal names must
	// come back numbered here too.
	VulkanStubState::Get().gpus = {VulkanStubGpu{"Stub GPU", VK_API_VERSION_1_1, true, 8192, 8192}, VulkanStubGpu{"Stub GPU"}};
	const std::vector<GSAdapterDescription> adapters = GSDeviceVK::ListAdapters();
	ASSERT_EQ(adapters.size(), 2u);
	EXPECT_EQ(adapters[0].name, "Stub GPU");
	EXPECT_EQ(adapters[0].max_texture_size, 8192u);
	EXPECT_EQ(adapters[0].max_upscale_multiplier, 6u);
	EXPECT_EQ(adapters[1].name, "Stub GPU (2)");
	// A window-less instance without debug switches, gone again.
	EXPECT_EQ(VulkanStubState::Get().enabledLayers, std::vector<std::string>());
	EXPECT_EQ(VulkanStubState::Get().instancesCreated, 1);
	EXPECT_FALSE(Vulkan::IsVulkanLibraryOpen());

	// When no library can be loaded, the answer is an empty list.
	Vulkan::SetLibraryNamesForTest("/nonexistent/libvulkan.so.1", "/nonexistent/libvulkan.so");
	EXPECT_TRUE(GSDeviceVK::ListAdapters().empty());
}

// A device that stopped at the logical device still has a usable instance. The list is made
// through it, so the count of created instances stays at 1 and the library the device relies on is
// not closed.
TEST_F(GSDeviceVKStubTest, AdapterListUsesTheLiveDevicesInstanceAndLeavesTheLibraryOpen)
{
	EXPECT_FALSE(Create());
	const std::vector<GSAdapterDescription> adapters = GSDeviceVK::ListAdapters();
	ASSERT_EQ(adapters.size(), 1u);
	EXPECT_EQ(adapters[0].name, "Stub GPU");
	EXPECT_EQ(VulkanStubState::Get().instancesCreated, 1);
	EXPECT_TRUE(Vulkan::IsVulkanLibraryOpen());
}

// The instance exists but its commands could not be loaded, so nothing can be enumerated. The list
// has to be empty, and the library must stay open because the device still holds it.
TEST_F(GSDeviceVKStubTest, AdapterListOfADeviceWithoutUsableInstanceIsEmptyAndKeepsTheLibrary)
{
	VulkanStubState::Get().missingCommands = {"vkEnumeratePhysicalDevices"};
	EXPECT_FALSE(Create());
	EXPECT_TRUE(GSDeviceVK::ListAdapters().empty());
	EXPECT_TRUE(Vulkan::IsVulkanLibraryOpen());
}

// ------------------------------------------------------------------------------------------------
// lavapipe, validation layer on.

namespace
{
	// The same pattern as the stub fixture, but on a real driver, where Create is expected to
	// succeed.
	class GSDeviceVKLavapipeTest : public kvex::test::VulkanTest
	{
	protected:
		// Declared before m_device and therefore destroyed after it.
		VKDeviceFolders m_folders;

		void TearDown() override
		{
			// The device goes first, then the library is checked, and only then does the base
			// class clean up; a device left alive would still hold the library open.
			if (m_device)
				m_device->Teardown();
			m_device.reset();
			EXPECT_FALSE(Vulkan::IsVulkanLibraryOpen());
			VulkanTest::TearDown();
		}

		bool Create(bool debug = false, const std::string& adapter = std::string(), const GSWindowInfo& window = GSWindowInfo())
		{
			m_device = std::make_unique<GSDeviceVK>();
			OlvixConfig::GraphicsOptions options;
			options.UseDebugDevice = debug;
			options.Adapter = adapter;
			m_device->SetOptions(options);
			// The window has to be known before Initialise, because the choice of instance
			// extensions depends on it.
			m_device->SetRenderWindow(window);
			return m_device->Initialise(GSVSyncMode::FIFO, false);
		}

		std::unique_ptr<GSDeviceVK> m_device;
	};

	// Clearing the lowest set bit leaves nothing for a power of two: 64 & 63 is 0, while 48 & 47
	// is 32. Zero would pass that test as well, so it is ruled out first.
	bool IsPowerOfTwo(VkDeviceSize value)
	{
		return value != 0 && (value & (value - 1)) == 0;
	}
} // namespace

TEST_F(GSDeviceVKLavapipeTest, SurfacelessSetUpFindsLavapipe)
{
	kvex::test::LogCapture log;
	ASSERT_TRUE(Create());
	EXPECT_NE(m_device->Instance(), VK_NULL_HANDLE);
	EXPECT_NE(m_device->PhysicalDevice(), VK_NULL_HANDLE);
	// Only a part of the name is compared, as the rest of it depends on the installed driver.
	EXPECT_NE(m_device->Name().find("llvmpipe"), std::string::npos) << m_device->Name();
	EXPECT_TRUE(log.contains("No GPU requested, using first (" + m_device->Name() + ")"));

	// Refers to the device's own copy, so it is read before the Teardown below.
	const VkPhysicalDeviceLimits& limits = m_device->DeviceProperties().limits;
	EXPECT_GE(limits.minTexelBufferOffsetAlignment, 32u);
	EXPECT_GE(limits.minUniformBufferOffsetAlignment, 32u);
	EXPECT_GE(limits.optimalBufferCopyOffsetAlignment, 32u);
	EXPECT_GE(limits.bufferImageGranularity, 32u);
	EXPECT_GE(limits.optimalBufferCopyRowPitchAlignment, 32u);
	// The real driver's value is not known in advance, so the rule is checked here instead of a
	// number.
	EXPECT_TRUE(IsPowerOfTwo(limits.optimalBufferCopyRowPitchAlignment));

	// The surface extension for a window given later; no debug utils without the debug switch.
	EXPECT_NE(vkCreateXlibSurfaceKHR, nullptr);
	EXPECT_EQ(vkCreateDebugUtilsMessengerEXT, nullptr);
	EXPECT_FALSE(m_device->OptionalExtensions().swapchain_maintenance1);
	EXPECT_TRUE(Vulkan::IsVulkanLibraryOpen());

	// Torn down here to look at the state afterwards while the object still exists. The fixture
	// then calls Teardown again, so a second call has to be harmless.
	m_device->Teardown();
	EXPECT_EQ(m_device->Instance(), VK_NULL_HANDLE);
	EXPECT_FALSE(Vulkan::IsVulkanLibraryOpen());
	EXPECT_EQ(vkCreateInstance, nullptr);
}

// The counterpart of the surfaceless test, where the debug entry point stays null: with the debug
// switch the extension is enabled and its functions are loaded.
TEST_F(GSDeviceVKLavapipeTest, DebugDeviceHasDebugUtils)
{
	ASSERT_TRUE(Create(true));
	EXPECT_NE(vkCreateDebugUtilsMessengerEXT, nullptr);
	EXPECT_NE(vkSetDebugUtilsObjectNameEXT, nullptr);
}

TEST_F(GSDeviceVKLavapipeTest, ConfiguredAdapterIsFoundByItsNameAndAnUnknownOneFallsBack)
{
	const std::vector<GSAdapterDescription> adapters = GSDeviceVK::ListAdapters();
	ASSERT_FALSE(adapters.empty());
	{
		kvex::test::LogCapture log(LogLevel::Warning);
		// The last name of the list is used, so with several GPUs a match differs from the
		// fallback to the first. The empty log at warning level confirms that no fallback took
		// place.
		ASSERT_TRUE(Create(false, adapters.back().name));
		EXPECT_EQ(m_device->Name(), adapters.back().name);
		EXPECT_EQ(log.text(), "");
		// Ends the first device before Create makes the second, so the two set-ups do not overlap.
		m_device->Teardown();
	}
	kvex::test::LogCapture log(LogLevel::Warning);
	ASSERT_TRUE(Create(false, "No Such GPU"));
	EXPECT_EQ(log.lines(), std::vector<std::string>({"Requested GPU 'No Such GPU' not found, using first (" + adapters.front().name + ")"}));
}

TEST_F(GSDeviceVKLavapipeTest, AdapterListWithAndWithoutADevice)
{
	// Without a device the list needs its own library and instance, and both must be gone again
	// before the device is created below.
	const std::vector<GSAdapterDescription> alone = GSDeviceVK::ListAdapters();
	ASSERT_FALSE(alone.empty());
	EXPECT_FALSE(Vulkan::IsVulkanLibraryOpen());
	EXPECT_NE(alone.front().name.find("llvmpipe"), std::string::npos);
	EXPECT_GE(alone.front().max_texture_size, 4096u);
	EXPECT_EQ(alone.front().max_upscale_multiplier, GSMaxUpscaleForTextureSize(alone.front().max_texture_size));

	ASSERT_TRUE(Create());
	const std::vector<GSAdapterDescription> withDevice = GSDeviceVK::ListAdapters();
	// Both ways of making the list must agree, whether the instance is a temporary one or the
	// device's.
	ASSERT_EQ(withDevice.size(), alone.size());
	EXPECT_EQ(withDevice.front().name, alone.front().name);
	EXPECT_TRUE(Vulkan::IsVulkanLibraryOpen());
	EXPECT_NE(m_device->Instance(), VK_NULL_HANDLE);
}

TEST_F(GSDeviceVKLavapipeTest, XvfbWindowGetsTheXlibSurfaceExtensions)
{
	// Declared first, so the server outlives the display connection and the device that use it.
	kvex::test::XvfbServer xvfb;
	std::string reason;
	// A machine without Xvfb skips this test instead of failing it.
	if (!xvfb.start(&reason))
		GTEST_SKIP() << "no Xvfb (install xvfb): " << reason;
	Display* display = XOpenDisplay(xvfb.display().c_str());
	ASSERT_NE(display, nullptr);
	const ::Window window = XCreateSimpleWindow(display, DefaultRootWindow(display), 0, 0, 320, 240, 0, 0, 0);
	XMapWindow(display, window);
	// Xlib buffers its requests. XSync sends them and waits until the server has handled them, so
	// the window exists before its id is handed on.
	XSync(display, False);

	GSWindowInfo info;
	info.kind = GSWindowInfo::Kind::X11;
	info.displayName = xvfb.display();
	info.windowId = window;
	info.surfaceWidth = 320;
	info.surfaceHeight = 240;
	ASSERT_TRUE(Create(false, std::string(), info));
	// The instance asked for swap-chain maintenance for the window; lavapipe's device offers
	// neither variant of it, so the device's extension choice dropped it again.
	EXPECT_FALSE(m_device->OptionalExtensions().swapchain_maintenance1);

	// The instance can make a surface on the window, and the GPU can present to it.
	ASSERT_NE(vkCreateXlibSurfaceKHR, nullptr);
	// Checked before use, since calling an entry point that was not loaded would crash the whole
	// test program.
	ASSERT_NE(vkDestroySurfaceKHR, nullptr);
	VkXlibSurfaceCreateInfoKHR surfaceInfo = {VK_STRUCTURE_TYPE_XLIB_SURFACE_CREATE_INFO_KHR};
	surfaceInfo.dpy = display;
	surfaceInfo.window = window;
	VkSurfaceKHR surface = VK_NULL_HANDLE;
	ASSERT_EQ(vkCreateXlibSurfaceKHR(m_device->Instance(), &surfaceInfo, nullptr, &surface), VK_SUCCESS);
	VkBool32 supported = VK_FALSE;
	// Asks about queue family 0. The call's result and the answer are checked separately, because
	// the call can succeed and still report no support.
	EXPECT_EQ(vkGetPhysicalDeviceSurfaceSupportKHR(m_device->PhysicalDevice(), 0, surface, &supported), VK_SUCCESS);
	EXPECT_EQ(supported, VK_TRUE);
	// A surface belongs to its instance and has to be destroyed before Teardown destroys that
	// instance.
	vkDestroySurfaceKHR(m_device->Instance(), surface, nullptr);

	// The device goes before the window and the connection, so nothing of it can still refer to
	// them when they are closed.
	m_device->Teardown();
	XDestroyWindow(display, window);
	XCloseDisplay(display);
}
