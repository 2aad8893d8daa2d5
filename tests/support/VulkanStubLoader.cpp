// A stand-in for the Vulkan loader library: the six commands a loader exports (less those the
// build leaves out with KVEX_STUB_OMIT_<command>), a fake instance with the GPUs of
// VulkanStubState, and lookups that answer null for the commands the test calls missing. Commands
// the tests never expect to be called abort loudly. The GPUs have no queue families, so a device
// set-up gets as far as the logical device and stops there.

#include <vulkan/vulkan_core.h>

#include "VulkanStubState.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

using kvex::test::VulkanStubState;

namespace
{
	// Stubs built without some exports leave some of these unused.
	struct FakeInstance
	{
		uint64_t loaderMagic; // where a real loader keeps its dispatch pointer
	};

	VulkanStubState& State()
	{
		return VulkanStubState::Get();
	}

	// The list is read at each lookup, so changing it affects later lookups but not pointers a
	// caller already holds.
	bool IsMissing(const char* name)
	{
		const auto& missing = State().missingCommands;
		return std::find(missing.begin(), missing.end(), name) != missing.end();
	}

	// Both lookup functions hand out this address for commands that have no stub, so the lookup
	// itself succeeds and only a real call ends the process.
	[[noreturn]] void UnexpectedCommand()
	{
		std::fprintf(stderr, "stub Vulkan loader: a command the test does not expect was called\n");
		std::abort();
	}

	// Vulkan's two-call enumeration. With three items, a null out just sets count to 3; a second
	// call with count 2 copies two, leaves count at 2 and returns VK_INCOMPLETE, while a count of
	// 3 or more copies all three and returns VK_SUCCESS.
	template <typename T>
	VkResult FillList(const std::vector<T>& items, uint32_t* count, T* out)
	{
		if (!out)
		{
			*count = static_cast<uint32_t>(items.size());
			return VK_SUCCESS;
		}
		const uint32_t written = std::min<uint32_t>(*count, static_cast<uint32_t>(items.size()));
		std::copy_n(items.begin(), written, out);
		*count = written;
		return written < items.size() ? VK_INCOMPLETE : VK_SUCCESS;
	}

	// Handles are computed from the index, not allocated: GPU 0 becomes 0x10 and GPU 1 becomes
	// 0x20. The added one keeps the first GPU from getting a null handle.
	VkPhysicalDevice GpuHandle(size_t index)
	{
		return reinterpret_cast<VkPhysicalDevice>(static_cast<uintptr_t>(index + 1) << 4);
	}

	// Reverses GpuHandle: 0x20 >> 4 is 2, minus one gives index 1. A null handle wraps round to
	// the largest size_t, so the bounds check turns it into nullptr like any other index past the
	// list. The list is consulted on each call, so a handle means whatever GPU now stands at its
	// index.
	const kvex::test::VulkanStubGpu* GpuOf(VkPhysicalDevice handle)
	{
		const size_t index = (reinterpret_cast<uintptr_t>(handle) >> 4) - 1;
		return index < State().gpus.size() ? &State().gpus[index] : nullptr;
	}

	[[maybe_unused]] VKAPI_ATTR VkResult VKAPI_CALL StubEnumeratePhysicalDevices(VkInstance, uint32_t* count, VkPhysicalDevice* out)
	{
		std::vector<VkPhysicalDevice> handles;
		for (size_t i = 0; i < State().gpus.size(); i++)
			handles.push_back(GpuHandle(i));
		return FillList(handles, count, out);
	}

	[[maybe_unused]] VKAPI_ATTR void VKAPI_CALL StubGetPhysicalDeviceProperties(VkPhysicalDevice handle, VkPhysicalDeviceProperties* properties)
	{
		const kvex::test::VulkanStubGpu* gpu = GpuOf(handle);
		if (!gpu)
			UnexpectedCommand();
		*properties = {};
		// Limits not set below stay at the zero from the clear above.
		properties->apiVersion = gpu->apiVersion;
		properties->deviceType = VK_PHYSICAL_DEVICE_TYPE_CPU;
		// A name longer than the fixed array is cut, and still ends in a terminator.
		std::snprintf(properties->deviceName, sizeof(properties->deviceName), "%s", gpu->name.c_str());
		properties->limits.maxImageDimension2D = gpu->maxImageDimension2D;
		properties->limits.maxFramebufferWidth = gpu->maxFramebufferWidth;
		// Vulkan alignments are powers of two, so the cleared zero would not do for these two.
		properties->limits.optimalBufferCopyRowPitchAlignment = 1;
		properties->limits.minUniformBufferOffsetAlignment = 4;
	}

	// The layer name is ignored. The list holds the push descriptor extension or nothing,
	// depending on the GPU's pushDescriptor flag.
	[[maybe_unused]] VKAPI_ATTR VkResult VKAPI_CALL StubEnumerateDeviceExtensionProperties(VkPhysicalDevice handle, const char*,
		uint32_t* count, VkExtensionProperties* out)
	{
		const kvex::test::VulkanStubGpu* gpu = GpuOf(handle);
		if (!gpu)
			UnexpectedCommand();
		std::vector<VkExtensionProperties> extensions;
		if (gpu->pushDescriptor)
		{
			VkExtensionProperties push = {};
			std::snprintf(push.extensionName, sizeof(push.extensionName), "%s", VK_KHR_PUSH_DESCRIPTOR_EXTENSION_NAME);
			extensions.push_back(push);
		}
		return FillList(extensions, count, out);
	}

	[[maybe_unused]] VKAPI_ATTR void VKAPI_CALL StubGetPhysicalDeviceQueueFamilyProperties(VkPhysicalDevice handle,
		uint32_t* count, VkQueueFamilyProperties*)
	{
		if (!GpuOf(handle))
			UnexpectedCommand();
		*count = 0;
	}

	// No device command has a stub: a name gives null when the test lists it as missing, and
	// otherwise the function that aborts.
	[[maybe_unused]] VKAPI_ATTR PFN_vkVoidFunction VKAPI_CALL StubGetDeviceProcAddr(VkDevice, const char* name)
	{
		return IsMissing(name) ? nullptr : reinterpret_cast<PFN_vkVoidFunction>(&UnexpectedCommand);
	}

	// A null instance is accepted, as Vulkan allows, and leaves the live count alone. Each
	// instance must come from vkCreateInstance, which allocates the object deleted here.
	[[maybe_unused]] void DestroyFakeInstance(VkInstance instance)
	{
		if (!instance)
			return;
		delete reinterpret_cast<FakeInstance*>(instance);
		State().liveInstances--;
	}

	// Runs when the library is mapped, not at every dlopen: opening one that is already loaded
	// only adds a reference. OnUnload likewise waits for the real unload, so the count follows
	// libraries in the process rather than open handles.
	__attribute__((constructor)) void OnLoad()
	{
		State().loadedLibraries++;
	}

	__attribute__((destructor)) void OnUnload()
	{
		State().loadedLibraries--;
	}
} // namespace

extern "C" {

#ifndef KVEX_STUB_OMIT_vkCreateInstance
__attribute__((visibility("default"))) VKAPI_ATTR VkResult VKAPI_CALL vkCreateInstance(
	const VkInstanceCreateInfo* info, const VkAllocationCallbacks*, VkInstance* instance)
{
	VulkanStubState& state = State();
	const VkApplicationInfo* application = info->pApplicationInfo;
	// Both the application info and its names may be null. They are recorded as empty strings,
	// since a std::string cannot be assigned a null pointer.
	state.applicationName = application && application->pApplicationName ? application->pApplicationName : "";
	state.engineName = application && application->pEngineName ? application->pEngineName : "";
	state.applicationVersion = application ? application->applicationVersion : 0;
	state.engineVersion = application ? application->engineVersion : 0;
	state.apiVersion = application ? application->apiVersion : 0;
	// The names are copied into strings, so the record outlives the caller's create info. A count
	// of zero gives an empty list even with a null array.
	state.enabledLayers.assign(info->ppEnabledLayerNames, info->ppEnabledLayerNames + info->enabledLayerCount);
	state.enabledExtensions.assign(info->ppEnabledExtensionNames, info->ppEnabledExtensionNames + info->enabledExtensionCount);
	if (state.onCreateInstance)
		state.onCreateInstance();

	// Read after the hook, so a result set there takes effect. On failure neither the caller's
	// handle nor the instance counters change, though the create info stays recorded.
	if (state.createInstanceResult != VK_SUCCESS)
		return static_cast<VkResult>(state.createInstanceResult);
	*instance = reinterpret_cast<VkInstance>(new FakeInstance{0});
	state.instancesCreated++;
	state.liveInstances++;
	return VK_SUCCESS;
}
#endif

#ifndef KVEX_STUB_OMIT_vkDestroyInstance
__attribute__((visibility("default"))) VKAPI_ATTR void VKAPI_CALL vkDestroyInstance(
	VkInstance instance, const VkAllocationCallbacks*)
{
	DestroyFakeInstance(instance);
}
#endif

#ifndef KVEX_STUB_OMIT_vkEnumerateInstanceExtensionProperties
// The layer name is ignored; the answer is built from instanceExtensions on each call, so a test
// can change it between calls.
__attribute__((visibility("default"))) VKAPI_ATTR VkResult VKAPI_CALL vkEnumerateInstanceExtensionProperties(
	const char*, uint32_t* count, VkExtensionProperties* out)
{
	std::vector<VkExtensionProperties> extensions;
	for (const std::string& name : State().instanceExtensions)
	{
		VkExtensionProperties extension = {};
		std::snprintf(extension.extensionName, sizeof(extension.extensionName), "%s", name.c_str());
		extensions.push_back(extension);
	}
	return FillList(extensions, count, out);
}
#endif

#ifndef KVEX_STUB_OMIT_vkEnumerateInstanceLayerProperties
__attribute__((visibility("default"))) VKAPI_ATTR VkResult VKAPI_CALL vkEnumerateInstanceLayerProperties(
	uint32_t* count, VkLayerProperties*)
{
	*count = 0;
	return VK_SUCCESS;
}
#endif

#ifndef KVEX_STUB_OMIT_vkEnumerateInstanceVersion
// The loader's version is fixed at 1.1 and does not depend on the apiVersion of the GPUs.
__attribute__((visibility("default"))) VKAPI_ATTR VkResult VKAPI_CALL vkEnumerateInstanceVersion(uint32_t* version)
{
	*version = VK_API_VERSION_1_1;
	return VK_SUCCESS;
}
#endif

#ifndef KVEX_STUB_OMIT_vkGetInstanceProcAddr
// The missing list is checked first, so a test can hide even a command that has a stub below. The
// instance is ignored. Exported commands are not in this table: asking for vkDestroyInstance here
// gives the aborting function, not the export.
__attribute__((visibility("default"))) VKAPI_ATTR PFN_vkVoidFunction VKAPI_CALL vkGetInstanceProcAddr(
	VkInstance, const char* name)
{
	if (IsMissing(name))
		return nullptr;
	if (std::strcmp(name, "vkEnumeratePhysicalDevices") == 0)
		return reinterpret_cast<PFN_vkVoidFunction>(&StubEnumeratePhysicalDevices);
	if (std::strcmp(name, "vkGetPhysicalDeviceProperties") == 0)
		return reinterpret_cast<PFN_vkVoidFunction>(&StubGetPhysicalDeviceProperties);
	if (std::strcmp(name, "vkEnumerateDeviceExtensionProperties") == 0)
		return reinterpret_cast<PFN_vkVoidFunction>(&StubEnumerateDeviceExtensionProperties);
	if (std::strcmp(name, "vkGetPhysicalDeviceQueueFamilyProperties") == 0)
		return reinterpret_cast<PFN_vkVoidFunction>(&StubGetPhysicalDeviceQueueFamilyProperties);
	if (std::strcmp(name, "vkGetDeviceProcAddr") == 0)
		return reinterpret_cast<PFN_vkVoidFunction>(&StubGetDeviceProcAddr);
	return reinterpret_cast<PFN_vkVoidFunction>(&UnexpectedCommand);
}
#endif

} // extern "C"
