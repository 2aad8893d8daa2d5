#pragma once

// Every Vulkan command of the backend is called through the pointers declared here, filled at
// run time from the system's Vulkan loader library: the backend never links against Vulkan, so
// the library works on machines without it. Include this header instead of the Vulkan headers.

#if defined(VULKAN_CORE_H_) && !defined(VK_NO_PROTOTYPES)
#error "VKLoader.h must come before any other Vulkan header: the command names are its pointers"
#endif

#ifndef VK_NO_PROTOTYPES
#define VK_NO_PROTOTYPES
#endif
#include <vulkan/vulkan_core.h>

// The Xlib surface structures name three Xlib types. They are declared here exactly as Xlib
// declares them, so that this header does not bring in Xlib's macros (None, Bool, Status...).
struct _XDisplay;
typedef struct _XDisplay Display;
typedef unsigned long XID;
typedef XID Window;
typedef unsigned long VisualID;
#include <vulkan/vulkan_xlib.h>

#include <cstdint>
#include <span>
#include <string>

class Error;

// Commands the headers of this Vulkan version do not declare. The full-screen-exclusive pair
// stays null on this platform; the KHR swap-chain image release takes the EXT structure, which
// it aliases.
typedef VkResult(VKAPI_PTR* PFN_vkAcquireFullScreenExclusiveModeEXT)(VkDevice device, VkSwapchainKHR swapchain);
typedef VkResult(VKAPI_PTR* PFN_vkReleaseFullScreenExclusiveModeEXT)(VkDevice device, VkSwapchainKHR swapchain);
#ifndef VK_KHR_swapchain_maintenance1
typedef PFN_vkReleaseSwapchainImagesEXT PFN_vkReleaseSwapchainImagesKHR;
#endif

// One pointer per command, named as the command. Hidden, so that they never stand in for the
// real functions of any other library in the process.
#define VULKAN_MODULE_ENTRY_POINT(name, required) extern __attribute__((visibility("hidden"))) PFN_##name name;
#define VULKAN_INSTANCE_ENTRY_POINT(name, required) extern __attribute__((visibility("hidden"))) PFN_##name name;
#define VULKAN_DEVICE_ENTRY_POINT(name, required) extern __attribute__((visibility("hidden"))) PFN_##name name;
#include "core/GS/Renderers/Vulkan/VKEntryPoints.inl"
#undef VULKAN_MODULE_ENTRY_POINT
#undef VULKAN_INSTANCE_ENTRY_POINT
#undef VULKAN_DEVICE_ENTRY_POINT

// The library and the three stages that fill the pointers: the module commands once the
// library is open, the instance commands once an instance exists, the device commands once a
// logical device exists. The pointers are plain process-wide globals: whoever opens, fills or
// releases them holds the Vulkan device mutex (GSDeviceVK), and reading them needs no lock once
// a device exists.
namespace Vulkan
{
	enum class EntryPointGroup : uint8_t
	{
		Module,
		Instance,
		Device,
	};

	// One pointer of the table, with accessors that need not know its type.
	struct EntryPoint
	{
		const char* name;
		EntryPointGroup group;
		bool required;
		PFN_vkVoidFunction (*get)();
		void (*set)(PFN_vkVoidFunction function);
	};

	// Every pointer, module commands first, then instance, then device, each in lookup order.
	std::span<const EntryPoint> EntryPoints();

	// Opens "libvulkan.so.1", else "libvulkan.so", and fills the module commands. Expects the
	// library closed. False when neither opens (error holds the second attempt's reason) or when
	// a module command is missing (each logged; the library is closed again, every pointer null).
	bool LoadVulkanLibrary(Error* error = nullptr);
	// Clears every pointer, then closes the library.
	void ReleaseVulkanLibrary();
	bool IsVulkanLibraryOpen();

	// Fill the instance or device commands; false when a required one is missing (each printed
	// on standard error). A failed stage leaves all of its pointers null, so that nothing
	// half-filled can be called; the caller abandons that instance or device.
	bool LoadInstanceEntryPoints(VkInstance instance);
	bool LoadDeviceEntryPoints(VkDevice device);

	void ClearEntryPoints();

	// Replaces the two library names (for the tests' stand-in libraries); empty names restore
	// the system's.
	void SetLibraryNamesForTest(std::string first, std::string second);

	// Called after every stage that filled its pointers, with that stage's group, so that tests
	// can replace commands with their own (injected failures, recording wrappers that forward to
	// the command they replace). Null removes it.
	using LoadHook = void (*)(EntryPointGroup group);
	void SetLoadHookForTest(LoadHook hook);
} // namespace Vulkan
