// GSDeviceVK: the instance and its extensions, the GPUs, the choice among them and the settings'
// adapter list.

#include "core/GS/Renderers/Vulkan/GSDeviceVK.h"

#include "core/GS/Renderers/Vulkan/VKResult.h"

#include "common/Logging.h"

#include <algorithm>
#include <cstring>

namespace
{
	constexpr const char* kApplicationName = "OLVIX";
	constexpr const char* kValidationLayerName = "VK_LAYER_KHRONOS_validation";
	// Vulkan 1.1: the version every GPU must claim and the one the instance asks for.
	constexpr uint32_t kRequiredApiVersion = VK_API_VERSION_1_1;
} // namespace

// Compares the text of each reported name, since extensionName is an array inside the struct and
// pointer equality would not find a match.
bool GSDeviceVK::HasExtension(const std::vector<VkExtensionProperties>& available, const char* name)
{
	return std::any_of(available.begin(), available.end(),
		[name](const VkExtensionProperties& properties) { return std::strcmp(properties.extensionName, name) == 0; });
}

// The result tells whether the extension is available, not whether it was added just now: a name
// already in the list still gives true and is not entered twice. The list keeps the pointers it is
// given, so each string must live until the list has been used. The literals and header macros
// passed in this file do.
bool GSDeviceVK::EnableExtension(const std::vector<VkExtensionProperties>& available, std::vector<const char*>& names,
	const char* name, bool required)
{
	if (!HasExtension(available, name))
	{
		// Only a missing required extension is logged here. For an optional one the false result
		// is the whole report, and the caller decides whether it matters.
		if (required)
			Logging::InfoErrorPrintf("VK: Missing required extension %s.", name);
		return false;
	}
	if (std::none_of(names.begin(), names.end(), [name](const char* other) { return std::strcmp(other, name) == 0; }))
	{
		Logging::VerbosePrintf("VK: Enabling extension: %s", name);
		names.push_back(name);
	}
	return true;
}

// Asks for the count first, then for the entries. The vector is resized to fit, so a caller can
// pass the same one for GPU after GPU. After a failure its contents mean nothing.
VkResult GSDeviceVK::ListDeviceExtensions(VkPhysicalDevice gpu, std::vector<VkExtensionProperties>& extensions)
{
	uint32_t count = 0;
	VkResult result = vkEnumerateDeviceExtensionProperties(gpu, nullptr, &count, nullptr);
	if (result != VK_SUCCESS)
		return result;
	extensions.resize(count);
	if (count == 0)
		return VK_SUCCESS;
	result = vkEnumerateDeviceExtensionProperties(gpu, nullptr, &count, extensions.data());
	// VK_INCOMPLETE means the list grew between the two calls. The entries that did fit are valid
	// and are kept.
	if (result != VK_SUCCESS && result != VK_INCOMPLETE)
		return result;
	// The second call rewrites count with the number of entries written. Trimming to it keeps
	// blank entries out when the list shrank.
	extensions.resize(count);
	return VK_SUCCESS;
}

uint32_t GSDeviceVK::ProgramVersion()
{
	// The major number starts at bit 22, the minor at bit 12 and the patch fills the low twelve
	// bits, so 1.2.3 would become 4194304 + 8192 + 3 = 4202499.
	return VK_MAKE_VERSION(KVEX_VERSION_MAJOR, KVEX_VERSION_MINOR, KVEX_VERSION_PATCH);
}

// Fills the names for vkCreateInstance and records the swap-chain maintenance choice in
// extensions. It fails when the instance's extensions cannot be listed, when there are none, or
// when a surface extension the window requires is missing. The optional ones never make it fail.
bool GSDeviceVK::SelectInstanceExtensions(std::vector<const char*>& names, const GSWindowInfo& window,
	VKOptionalExtensions& extensions, bool enableDebugUtils)
{
	uint32_t count = 0;
	VkResult result = vkEnumerateInstanceExtensionProperties(nullptr, &count, nullptr);
	if (result != VK_SUCCESS)
	{
		Vulkan::LogVulkanResult("SelectInstanceExtensions", result, "vkEnumerateInstanceExtensionProperties failed: ");
		return false;
	}
	if (count == 0)
	{
		Logging::InfoErrorPrintf("VK: No extensions supported by instance.");
		return false;
	}
	std::vector<VkExtensionProperties> available(count);
	result = vkEnumerateInstanceExtensionProperties(nullptr, &count, available.data());
	if (result != VK_SUCCESS && result != VK_INCOMPLETE)
	{
		Vulkan::LogVulkanResult("SelectInstanceExtensions", result, "vkEnumerateInstanceExtensionProperties failed: ");
		return false;
	}
	available.resize(count);

	const auto enable = [&](const char* name, bool required) { return EnableExtension(available, names, name, required); };

	const bool hasWindow = window.kind != GSWindowInfo::Kind::Surfaceless;
	if (hasWindow && !enable(VK_KHR_SURFACE_EXTENSION_NAME, true))
		return false;
	if (window.kind == GSWindowInfo::Kind::X11 && !enable(VK_KHR_XLIB_SURFACE_EXTENSION_NAME, true))
		return false;
	// A device made without a window may be given one later (RebindWindow): the surface
	// extensions come along when they are there.
	if (!hasWindow && HasExtension(available, VK_KHR_SURFACE_EXTENSION_NAME) &&
		HasExtension(available, VK_KHR_XLIB_SURFACE_EXTENSION_NAME))
	{
		// Both names were found just above, so they go in together and the results need no test.
		// With only one of the two present, neither is asked for.
		enable(VK_KHR_SURFACE_EXTENSION_NAME, false);
		enable(VK_KHR_XLIB_SURFACE_EXTENSION_NAME, false);
	}

	if (enableDebugUtils && !enable(VK_EXT_DEBUG_UTILS_EXTENSION_NAME, false))
		Logging::InfoWarningPrintf("VK: Debug report requested, but extension is not available.");

	// Swap-chain maintenance matters only where there will be a swap chain; the KHR variant of
	// the surface extension is preferred over the EXT one.
	extensions.swapchain_maintenance1 = hasWindow;
	// maintenance1_khr says which variant is meant, not that one was enabled: it is true with the
	// KHR extension, false with only the EXT one, and true again with neither.
	if (hasWindow)
	{
		if (enable("VK_KHR_surface_maintenance1", false))
			extensions.maintenance1_khr = true;
		else if (enable(VK_EXT_SURFACE_MAINTENANCE_1_EXTENSION_NAME, false))
			extensions.maintenance1_khr = false;
		else
			extensions.maintenance1_khr = true;
	}

	// It extends VK_KHR_surface, so an instance without a window may not ask for it.
	if (hasWindow)
		enable(VK_KHR_GET_SURFACE_CAPABILITIES_2_EXTENSION_NAME, false);
	return true;
}

// Returns VK_NULL_HANDLE if the extensions cannot be chosen or the instance cannot be made, with
// the reason already logged. The caller owns the instance and must destroy it. The structs and the
// name list are locals because Vulkan reads them only during vkCreateInstance.
VkInstance GSDeviceVK::CreateVulkanInstance(const GSWindowInfo& window, VKOptionalExtensions& extensions,
	bool enableDebugUtils, bool enableValidationLayer)
{
	std::vector<const char*> extensionNames;
	if (!SelectInstanceExtensions(extensionNames, window, extensions, enableDebugUtils))
		return VK_NULL_HANDLE;

	VkApplicationInfo application = {VK_STRUCTURE_TYPE_APPLICATION_INFO};
	application.pApplicationName = kApplicationName;
	application.applicationVersion = ProgramVersion();
	application.pEngineName = kApplicationName;
	application.engineVersion = ProgramVersion();
	application.apiVersion = kRequiredApiVersion;

	VkInstanceCreateInfo info = {VK_STRUCTURE_TYPE_INSTANCE_CREATE_INFO};
	info.pApplicationInfo = &application;
	info.enabledExtensionCount = static_cast<uint32_t>(extensionNames.size());
	info.ppEnabledExtensionNames = extensionNames.data();
	if (enableValidationLayer)
	{
		// The address of the single constant serves as an array of one name. Availability is not
		// checked beforehand, so where the layer is not installed vkCreateInstance fails and no
		// instance is made.
		info.enabledLayerCount = 1;
		info.ppEnabledLayerNames = &kValidationLayerName;
	}

	VkInstance instance = VK_NULL_HANDLE;
	const VkResult result = vkCreateInstance(&info, nullptr, &instance);
	if (result != VK_SUCCESS)
	{
		Vulkan::LogVulkanResult("CreateVulkanInstance", result, "vkCreateInstance failed: ");
		return VK_NULL_HANDLE;
	}
	return instance;
}

// Keeps the driver's order but leaves out GPUs that cannot be used, so an index into the result is
// not the driver's index. The names are made unique because ChooseGPU finds a GPU by its name
// alone.
GSDeviceVK::GPUList GSDeviceVK::EnumerateGPUs(VkInstance instance)
{
	GPUList gpus;

	uint32_t count = 0;
	VkResult result = vkEnumeratePhysicalDevices(instance, &count, nullptr);
	if ((result != VK_SUCCESS && result != VK_INCOMPLETE) || count == 0)
	{
		Vulkan::LogVulkanResult("EnumerateGPUs", result, "vkEnumeratePhysicalDevices (1) failed: ");
		return gpus;
	}

	std::vector<VkPhysicalDevice> handles(count);
	const size_t firstCount = handles.size();
	result = vkEnumeratePhysicalDevices(instance, &count, handles.data());
	if (result == VK_INCOMPLETE)
	{
		Logging::InfoWarningPrintf("VK: First vkEnumeratePhysicalDevices() call returned %zu devices, but second returned %u",
			firstCount, count);
	}
	else if (result != VK_SUCCESS)
	{
		Vulkan::LogVulkanResult("EnumerateGPUs", result, "vkEnumeratePhysicalDevices (2) failed: ");
		return gpus;
	}
	// Taking the smaller number means the list can shrink to what was written but never grow by
	// null handles.
	handles.resize(std::min<size_t>(count, firstCount));

	std::vector<VkExtensionProperties> extensions;
	for (VkPhysicalDevice gpu : handles)
	{
		VkPhysicalDeviceProperties properties = {};
		vkGetPhysicalDeviceProperties(gpu, &properties);
		const char* name = properties.deviceName;

		// Packed versions compare as plain integers because the major number sits in the highest
		// bits: 1.0.3 is 4194307, below the 4198400 of 1.1.0. The message unpacks the same fields,
		// ten bits for the minor number and twelve for the patch.
		if (properties.apiVersion < kRequiredApiVersion)
		{
			Logging::WriteFormatted(LogLevel::Info, ConsoleColour::StrongOrange,
				"VK: Ignoring GPU '{}' because it only claims support for Vulkan {}.{}.{}", name,
				properties.apiVersion >> 22, (properties.apiVersion >> 12) & 0x3FF, properties.apiVersion & 0xFFF);
			continue;
		}
		if (ListDeviceExtensions(gpu, extensions) != VK_SUCCESS)
		{
			Logging::WriteFormatted(LogLevel::Info, ConsoleColour::StrongOrange,
				"VK: Ignoring GPU '{}' because its extensions could not be listed", name);
			continue;
		}
		// The utility draws hand over their texture with vkCmdPushDescriptorSetKHR, which comes
		// from this extension.
		if (!HasExtension(extensions, VK_KHR_PUSH_DESCRIPTOR_EXTENSION_NAME))
		{
			Logging::WriteFormatted(LogLevel::Info, ConsoleColour::StrongOrange,
				"VK: Ignoring GPU '{}' because is is missing required extension {}", name,
				VK_KHR_PUSH_DESCRIPTOR_EXTENSION_NAME);
			continue;
		}

		GSAdapterDescription description;
		description.name = name;
		const auto taken = [&gpus](const std::string& candidate) {
			return std::any_of(gpus.begin(), gpus.end(), [&candidate](const auto& entry) { return entry.second.name == candidate; });
		};
		// Two equal cards called X are listed as X and X (2), and a third as X (3). Each new
		// candidate is tested as well, in case a name with that suffix is already in the list.
		for (uint32_t number = 2; taken(description.name); number++)
			description.name = fmt::format("{} ({})", name, number);
		// A texture of the largest size must also fit as a render target, so the lower limit
		// counts: 16384 for images and 8192 for framebuffers would give 8192.
		description.max_texture_size = std::min(properties.limits.maxImageDimension2D, properties.limits.maxFramebufferWidth);
		description.max_upscale_multiplier = GSMaxUpscaleForTextureSize(description.max_texture_size);
		gpus.emplace_back(gpu, std::move(description));
	}
	return gpus;
}

// The list must not be empty, because both fallbacks read its first entry. The result is an index
// into that list, and an unknown name falls back to 0 with a warning instead of failing.
size_t GSDeviceVK::ChooseGPU(const GPUList& gpus, std::string_view configuredName)
{
	const std::string defaultName = GSMakeDefaultAdapterName();
	if (configuredName.empty() || configuredName == defaultName)
	{
		Logging::WriteFormatted(LogLevel::Info, ConsoleColour::White, "{} GPU requested, using first ({})",
			configuredName.empty() ? "No" : "Default", gpus.front().second.name);
		return 0;
	}

	for (size_t index = 0; index < gpus.size(); index++)
	{
		Logging::WriteFormatted(LogLevel::Verbose, ConsoleColour::StrongGray, "GPU {}: {}", index, gpus[index].second.name);
		if (gpus[index].second.name == configuredName)
			return index;
	}

	Logging::WriteFormatted(LogLevel::Warning, ConsoleColour::StrongOrange, "Requested GPU '{}' not found, using first ({})",
		configuredName, gpus.front().second.name);
	return 0;
}

// Handles are usable afterwards only if they came from the owner's instance. Those found through
// the temporary instance die with it before the return, which leaves just the descriptions.
GSDeviceVK::GPUList GSDeviceVK::ListPhysicalDevices()
{
	std::lock_guard lock(s_device_mutex);

	// While a Vulkan device holds the library, its instance serves; the library stays open.
	if (s_library_owner)
	{
		// A device whose set-up stopped before it had a usable instance has no GPUs to offer.
		if (!s_library_owner->m_instance || !vkEnumeratePhysicalDevices)
			return {};
		return EnumerateGPUs(s_library_owner->m_instance);
	}

	GPUList gpus;
	if (!Vulkan::LoadVulkanLibrary())
		return gpus;

	VKOptionalExtensions extensions;
	const VkInstance instance = CreateVulkanInstance(GSWindowInfo(), extensions, false, false);
	if (instance)
	{
		// EnumerateGPUs calls through the instance's entry points, so they must be loaded first.
		// If that fails, the list stays empty.
		if (Vulkan::LoadInstanceEntryPoints(instance))
			gpus = EnumerateGPUs(instance);
		vkDestroyInstance(instance, nullptr);
	}
	// Balances the load above whether or not an instance was made.
	Vulkan::ReleaseVulkanLibrary();
	return gpus;
}

std::vector<GSAdapterDescription> GSDeviceVK::ListAdapters()
{
	GPUList gpus = ListPhysicalDevices();
	std::vector<GSAdapterDescription> adapters;
	adapters.reserve(gpus.size());
	// Passes on the descriptions alone and drops the handles, which may already be dead.
	for (auto& [gpu, description] : gpus)
		adapters.push_back(std::move(description));
	return adapters;
}
