// GSDeviceVK: the logical device with its queues, extensions and optional features, the memory
// allocator, the debug messenger, the feature flags the renderer reads, and the emulation of
// vkCmdPipelineBarrier2KHR.

#include "core/GS/Renderers/Vulkan/GSDeviceVK.h"

#include "core/GS/Renderers/Vulkan/VKBuilders.h"
#include "core/GS/Renderers/Vulkan/VKResult.h"

#include "common/Assertions.h"
#include "common/Logging.h"
#include "common/TextUtil.h"
#include "common/Timer.h"
#include "core/Config/HostSettings.h"
#include "core/Config/TranslationCache.h"
#include "core/ImGui/OnScreenMessages.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

// Brings up the Vulkan logical device and settles which optional features the renderer may use.
// CreateDevice picks queue families, has SelectDeviceExtensions fill m_optional_extensions,
// creates the device, and then has ProbeOptionalFeatures clear the flags of extensions whose
// feature the GPU lacks. CreateAllocator and ValidateFeatures read those flags, so both belong
// after CreateDevice. ValidateFeatures combines them with the user's options and the device limits
// into m_features, which FeedbackLoopReadAccess and VKImageLayoutOf consult in turn. When
// synchronization2 is absent or switched off by this static, EmulatedPipelineBarrier2 takes the
// place of the barrier entry point.
bool GSDeviceVK::s_disable_synchronization2 = false;

namespace
{
	// Heaps below this size that are both device-local and host-visible are the small upload
	// heaps of discrete GPUs, which a debug device keeps out of use.
	constexpr VkDeviceSize kMaxDebugUploadHeapSize = 0x1FFFFFFF;

	// The stage bits of the copy, resolve, blit and clear stages of synchronization2; the legacy
	// barrier knows them only as the transfer stage.
	constexpr VkPipelineStageFlags2 kTransferSubStages = VK_PIPELINE_STAGE_2_COPY_BIT | VK_PIPELINE_STAGE_2_RESOLVE_BIT |
														  VK_PIPELINE_STAGE_2_BLIT_BIT | VK_PIPELINE_STAGE_2_CLEAR_BIT;

	// The severities and types the debug messenger asks for.
	constexpr VkDebugUtilsMessageSeverityFlagsEXT kMessengerSeverities = VK_DEBUG_UTILS_MESSAGE_SEVERITY_INFO_BIT_EXT |
																		 VK_DEBUG_UTILS_MESSAGE_SEVERITY_WARNING_BIT_EXT |
																		 VK_DEBUG_UTILS_MESSAGE_SEVERITY_ERROR_BIT_EXT;
	constexpr VkDebugUtilsMessageTypeFlagsEXT kMessengerTypes = VK_DEBUG_UTILS_MESSAGE_TYPE_GENERAL_BIT_EXT |
																VK_DEBUG_UTILS_MESSAGE_TYPE_VALIDATION_BIT_EXT |
																VK_DEBUG_UTILS_MESSAGE_TYPE_PERFORMANCE_BIT_EXT;

	const char* SupportedText(bool supported)
	{
		return supported ? "supported" : "NOT supported";
	}

	// The feature records of the optional extensions that are enabled, chained for a query of
	// what the GPU offers; each is then cut to the one feature the backend uses.
	struct OptionalFeatureChain
	{
		// Head of the query. Its initializer, like those of the records below, sets sType and
		// zeroes the rest, so a record that is left out of the chain reads as VK_FALSE throughout.
		VkPhysicalDeviceFeatures2 features2 = {VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_FEATURES_2};
		VkPhysicalDeviceSynchronization2FeaturesKHR synchronization2 = {VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_SYNCHRONIZATION_2_FEATURES_KHR};
		VkPhysicalDeviceProvokingVertexFeaturesEXT provokingVertex = {VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_PROVOKING_VERTEX_FEATURES_EXT};
		VkPhysicalDeviceLineRasterizationFeaturesEXT lineRasterization = {VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_LINE_RASTERIZATION_FEATURES_EXT};
		VkPhysicalDeviceRasterizationOrderAttachmentAccessFeaturesEXT rasterizationOrder = {
			VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_RASTERIZATION_ORDER_ATTACHMENT_ACCESS_FEATURES_EXT};
		VkPhysicalDeviceAttachmentFeedbackLoopLayoutFeaturesEXT feedbackLoop = {
			VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_ATTACHMENT_FEEDBACK_LOOP_LAYOUT_FEATURES_EXT};
		VkPhysicalDeviceSwapchainMaintenance1FeaturesEXT swapchainMaintenance1 = {
			VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_SWAPCHAIN_MAINTENANCE_1_FEATURES_EXT};
		VkPhysicalDeviceFragmentShaderInterlockFeaturesEXT interlock = {VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_FRAGMENT_SHADER_INTERLOCK_FEATURES_EXT};

		// The records hold pointers to one another through pNext. A copied chain would still point
		// into the object it came from, so copying is ruled out.
		OptionalFeatureChain(const OptionalFeatureChain&) = delete;
		OptionalFeatureChain& operator=(const OptionalFeatureChain&) = delete;

		// Queries what the GPU offers for the extensions the flags name.
		OptionalFeatureChain(VkPhysicalDevice gpu, const VKOptionalExtensions& extensions)
		{
			// A record is linked only when its extension was enabled, because a device may not be
			// created with the feature record of an extension that it does not enable. The flags
			// must therefore be settled before a chain is built.
			if (extensions.synchronization2)
				Vulkan::AddPointerToChain(&features2, &synchronization2);
			if (extensions.provoking_vertex)
				Vulkan::AddPointerToChain(&features2, &provokingVertex);
			if (extensions.line_rasterization)
				Vulkan::AddPointerToChain(&features2, &lineRasterization);
			if (extensions.rasterization_order_attachment_access)
				Vulkan::AddPointerToChain(&features2, &rasterizationOrder);
			if (extensions.attachment_feedback_loop_layout)
				Vulkan::AddPointerToChain(&features2, &feedbackLoop);
			if (extensions.swapchain_maintenance1)
				Vulkan::AddPointerToChain(&features2, &swapchainMaintenance1);
			if (extensions.fragment_shader_interlock)
				Vulkan::AddPointerToChain(&features2, &interlock);
			vkGetPhysicalDeviceFeatures2(gpu, &features2);
		}

		// Leaves in each record only the feature the backend uses, as the GPU offers it, so that
		// the chain asks for nothing the GPU lacks.
		void KeepOnlyUsedFeatures()
		{
			// Each assignment keeps sType and pNext, so the chain stays linked, carries over one
			// queried value and zeroes the members not named. The right side is built in full
			// before it is stored, so reading the old value there works. The members are given by
			// position: in lineRasterization and interlock the wanted feature is the second one,
			// hence the VK_FALSE before it.
			synchronization2 = {synchronization2.sType, synchronization2.pNext, synchronization2.synchronization2};
			provokingVertex = {provokingVertex.sType, provokingVertex.pNext, provokingVertex.provokingVertexLast};
			lineRasterization = {lineRasterization.sType, lineRasterization.pNext, VK_FALSE, lineRasterization.bresenhamLines};
			rasterizationOrder = {rasterizationOrder.sType, rasterizationOrder.pNext, rasterizationOrder.rasterizationOrderColorAttachmentAccess};
			feedbackLoop = {feedbackLoop.sType, feedbackLoop.pNext, feedbackLoop.attachmentFeedbackLoopLayout};
			swapchainMaintenance1 = {swapchainMaintenance1.sType, swapchainMaintenance1.pNext, swapchainMaintenance1.swapchainMaintenance1};
			interlock = {interlock.sType, interlock.pNext, VK_FALSE, interlock.fragmentShaderPixelInterlock};
		}

		// The records for vkCreateDevice (without the VkPhysicalDeviceFeatures2 head).
		const void* DeviceCreateChain() const { return features2.pNext; }
	};

	// The optimal-tiling features of a format.
	VkFormatFeatureFlags OptimalFeatures(VkPhysicalDevice gpu, VkFormat format)
	{
		VkFormatProperties properties = {};
		vkGetPhysicalDeviceFormatProperties(gpu, format, &properties);
		return properties.optimalTilingFeatures;
	}
} // namespace

// The flag is static and so shared by all devices. It takes effect when SelectDeviceExtensions
// gathers the extension list, so it has to be set before CreateDevice; a device that already
// exists keeps the barrier function it was given.
void GSDeviceVK::DisableSynchronization2ForTest(bool disable)
{
	s_disable_synchronization2 = disable;
}

// ------------------------------------------------------------------------------------------------
// Queues and device.

void GSDeviceVK::ChooseSpinQueueFamily(const std::vector<VkQueueFamilyProperties>& families)
{
	const uint32_t count = static_cast<uint32_t>(families.size());
	// The family count serves as the value for "none found", being one past the last valid index.
	// CreateDevice tests for the same value before it asks for a spin queue.
	m_spin_queue_family = count;
	m_spin_second_queue = false;
	for (uint32_t index = 0; index < count; index++)
	{
		const VkQueueFamilyProperties& family = families[index];
		// The spin needs compute work and timestamps on its queue, so a family without valid
		// timestamp bits is passed over even if it can compute.
		if (!(family.queueFlags & VK_QUEUE_COMPUTE_BIT) || family.timestampValidBits == 0)
			continue;
		if (index == m_graphics_queue_family || index == m_present_queue_family)
		{
			// A family that already draws or presents serves only as the last resort.
			if (m_spin_queue_family != count)
				continue;
			m_spin_queue_family = index;
			// With a second queue in the family, the spin gets queue 1 and leaves queue 0 to
			// drawing or presenting. With a queueCount of 1 it has to share queue 0.
			m_spin_second_queue = family.queueCount > 1;
		}
		else
		{
			// A family of its own replaces a shared one found earlier. With family 0 drawing and
			// computing and family 1 only computing, the loop first takes 0, then overwrites it
			// with 1 and stops. The second-queue flag is reset as well, since it described the
			// family just replaced.
			m_spin_queue_family = index;
			m_spin_second_queue = false;
		}
		// A compute-only family is the best there is.
		if (!(family.queueFlags & VK_QUEUE_GRAPHICS_BIT))
			break;
	}
}

// Passing no surface gives a device without a present queue. The steps depend on each other:
// families before queues, extensions before the feature chain, entry points before any device
// call, and the probe before the barrier function is chosen. When vkCreateDevice fails, m_device
// is reset to null; a failure after that returns false with m_device still set, and nothing here
// destroys it.
bool GSDeviceVK::CreateDevice(VkSurfaceKHR surface)
{
	uint32_t familyCount = 0;
	vkGetPhysicalDeviceQueueFamilyProperties(m_physical_device, &familyCount, nullptr);
	if (familyCount == 0)
	{
		Logging::InfoErrorPrintf("No queue families found on specified vulkan physical device.");
		return false;
	}
	std::vector<VkQueueFamilyProperties> families(familyCount);
	vkGetPhysicalDeviceQueueFamilyProperties(m_physical_device, &familyCount, families.data());
	// The second call writes back how many entries it filled, so the vector is cut to that number.
	families.resize(familyCount);
	Logging::VerbosePrintf("%u vulkan queue families", familyCount);

	// Both indices start at the family count, meaning "not found". Without a surface the present
	// index keeps that value, so it matches no family in ChooseSpinQueueFamily.
	m_graphics_queue_family = familyCount;
	m_present_queue_family = familyCount;
	if (!surface)
	{
		for (uint32_t index = 0; index < familyCount; index++)
		{
			if (families[index].queueFlags & VK_QUEUE_GRAPHICS_BIT)
			{
				m_graphics_queue_family = index;
				break;
			}
		}
	}
	else
	{
		// The first family that both draws and presents; failing that, the last of each.
		for (uint32_t index = 0; index < familyCount; index++)
		{
			const bool graphics = (families[index].queueFlags & VK_QUEUE_GRAPHICS_BIT) != 0;
			// Each match overwrites the one before. If family 0 only draws and family 1 only
			// presents, the loop ends with 0 and 1. If family 1 does both, both indices become 1
			// and the loop stops there.
			if (graphics)
				m_graphics_queue_family = index;
			VkBool32 presents = VK_FALSE;
			const VkResult res = vkGetPhysicalDeviceSurfaceSupportKHR(m_physical_device, index, surface, &presents);
			if (res != VK_SUCCESS)
			{
				Vulkan::LogVulkanResult("CreateDevice", res, "vkGetPhysicalDeviceSurfaceSupportKHR failed: ");
				return false;
			}
			if (presents)
				m_present_queue_family = index;
			if (graphics && presents)
				break;
		}
	}
	// Runs once the graphics and present families are known, because it treats those two as a last
	// resort. An index still at "not found" does no harm here, as it equals no loop index.
	ChooseSpinQueueFamily(families);

	if (m_graphics_queue_family == familyCount)
	{
		Logging::InfoErrorPrintf("VK: Failed to find an acceptable graphics queue.");
		return false;
	}
	if (surface && m_present_queue_family == familyCount)
	{
		Logging::InfoErrorPrintf("VK: Failed to find an acceptable present queue.");
		return false;
	}

	// The spin's queue runs at the lowest priority, beside the drawing queue of the same family
	// or in a family of its own.
	static constexpr float priorities[] = {1.0f, 0.0f};
	std::vector<VkDeviceQueueCreateInfo> queues;
	// The info stores the pointer to the priorities and not the values, so the array has to live
	// until vkCreateDevice; being static, it does.
	const auto addQueues = [&queues](uint32_t family, uint32_t count, const float* familyPriorities) {
		VkDeviceQueueCreateInfo info = {VK_STRUCTURE_TYPE_DEVICE_QUEUE_CREATE_INFO};
		info.queueFamilyIndex = family;
		info.queueCount = count;
		info.pQueuePriorities = familyPriorities;
		queues.push_back(info);
	};
	// Vulkan allows a queue family to appear only once in the create info. Families that coincide
	// are therefore merged: the spin adds a second queue to an entry that exists, and only a
	// family of its own gets a new entry.
	const bool separatePresent = surface && m_present_queue_family != m_graphics_queue_family;
	const bool spinSharesGraphics = m_spin_queue_family == m_graphics_queue_family;
	const bool spinSharesPresent = separatePresent && m_spin_queue_family == m_present_queue_family;
	// A count of 2 uses both priorities, 1.0 for queue 0 and 0.0 for the spin's queue 1; a count
	// of 1 uses just the first.
	addQueues(m_graphics_queue_family, (spinSharesGraphics && m_spin_second_queue) ? 2 : 1, priorities);
	if (separatePresent)
		addQueues(m_present_queue_family, (spinSharesPresent && m_spin_second_queue) ? 2 : 1, priorities);
	// Starts at the second priority, so the single queue of this family runs at 0.0.
	if (m_spin_queue_family != familyCount && !spinSharesGraphics && !spinSharesPresent)
		addQueues(m_spin_queue_family, 1, &priorities[1]);

	std::vector<const char*> extensions;
	if (!SelectDeviceExtensions(extensions, surface != VK_NULL_HANDLE))
		return false;

	VkPhysicalDeviceFeatures available = {};
	vkGetPhysicalDeviceFeatures(m_physical_device, &available);
	// Starts from nothing and copies just the features the backend uses, each as the GPU reports
	// it, so that the request cannot ask for one that is missing. ValidateFeatures later reads
	// this member to know what was really enabled.
	m_enabled_features = {};
	m_enabled_features.geometryShader = available.geometryShader;
	m_enabled_features.dualSrcBlend = available.dualSrcBlend;
	m_enabled_features.wideLines = available.wideLines;
	m_enabled_features.largePoints = available.largePoints;
	m_enabled_features.textureCompressionBC = available.textureCompressionBC;
	m_enabled_features.pipelineStatisticsQuery = available.pipelineStatisticsQuery;
	m_enabled_features.fragmentStoresAndAtomics = available.fragmentStoresAndAtomics;
	m_enabled_features.samplerAnisotropy = available.samplerAnisotropy;

	// Needs the flags SelectDeviceExtensions has just set. The object must also outlive
	// vkCreateDevice, which reads its records through info.pNext.
	OptionalFeatureChain optionalFeatures(m_physical_device, m_optional_extensions);
	optionalFeatures.KeepOnlyUsedFeatures();

	VkDeviceCreateInfo info = {VK_STRUCTURE_TYPE_DEVICE_CREATE_INFO};
	// The core features travel in pEnabledFeatures, which Vulkan requires to be null when a
	// VkPhysicalDeviceFeatures2 is in the chain. The chain therefore starts at the record after
	// the head.
	info.pNext = optionalFeatures.DeviceCreateChain();
	info.queueCreateInfoCount = static_cast<uint32_t>(queues.size());
	info.pQueueCreateInfos = queues.data();
	info.enabledExtensionCount = static_cast<uint32_t>(extensions.size());
	info.ppEnabledExtensionNames = extensions.data();
	info.pEnabledFeatures = &m_enabled_features;
	const VkResult res = vkCreateDevice(m_physical_device, &info, nullptr, &m_device);
	if (res != VK_SUCCESS)
	{
		Vulkan::LogVulkanResult("CreateDevice", res, "vkCreateDevice failed: ");
		m_device = VK_NULL_HANDLE;
		return false;
	}
	if (!Vulkan::LoadDeviceEntryPoints(m_device))
		return false;

	vkGetDeviceQueue(m_device, m_graphics_queue_family, 0, &m_graphics_queue);
	if (surface)
		vkGetDeviceQueue(m_device, m_present_queue_family, 0, &m_present_queue);

	const VkPhysicalDeviceLimits& limits = m_device_properties.limits;
	const uint32_t timestampBits = families[m_graphics_queue_family].timestampValidBits;
	// Timestamps are wanted on the graphics queue too, not just on the spin's family, and a period
	// of zero would make ticks impossible to convert to time.
	m_spin_usable = m_spin_queue_family != familyCount && timestampBits != 0 && limits.timestampPeriod > 0.0f;
	// True when the spin has to submit to the very queue that draws. Vulkan requires access to one
	// VkQueue to be synchronized by the application, so the two users cannot be treated as
	// independent.
	m_spin_on_graphics_queue = spinSharesGraphics && !m_spin_second_queue;

	// Stricter than the spin's test: timestampComputeAndGraphics must be set as well, which
	// promises timestamps on all graphics and compute queues.
	m_gpu_timing_supported = limits.timestampComputeAndGraphics && timestampBits != 0 && limits.timestampPeriod > 0.0f;
	Logging::VerbosePrintf("GPU timing is %s (TS=%u TS valid bits=%u, TS period=%f)",
		m_gpu_timing_supported ? "supported" : "not supported", static_cast<uint32_t>(limits.timestampComputeAndGraphics),
		timestampBits, static_cast<double>(limits.timestampPeriod));
	m_statistics_supported = m_enabled_features.pipelineStatisticsQuery;
	Logging::VerbosePrintf("GPU pipeline statistics is %s", m_statistics_supported ? "supported" : "not supported");

	if (!ProbeOptionalFeatures())
		return false;

	// Comes after LoadDeviceEntryPoints, so that the emulation is the pointer that remains, and
	// after the probe, which can still clear the flag when the extension is listed but its feature
	// is not offered. Code that records barriers can then call the one function pointer in both
	// cases.
	if (!m_optional_extensions.synchronization2)
		vkCmdPipelineBarrier2KHR = &GSDeviceVK::EmulatedPipelineBarrier2;

	if (m_spin_usable)
	{
		// Queue 1 exists only when the second queue was requested above. In every other case the
		// spin uses queue 0, either of its own family or of one it shares.
		vkGetDeviceQueue(m_device, m_spin_queue_family, m_spin_second_queue ? 1 : 0, &m_spin_queue);
		m_spin_timestamp_period = limits.timestampPeriod;
		if (m_optional_extensions.calibrated_timestamps)
		{
			// Length of one host counter tick in nanoseconds: a counter running at 10,000,000
			// ticks a second gives 1e9 / 1e7 = 100. It is set before the calibration that follows.
			m_ns_per_tick = 1e9 / static_cast<double>(SystemInfo::CounterFrequency());
			CalibrateSpinTimestamp();
		}
	}
	return true;
}

// Fills names with the extensions to enable and records the optional ones in
// m_optional_extensions. Returns false when the list cannot be read, is empty, or lacks a required
// extension. A flag set here means only that the extension is enabled; ProbeOptionalFeatures
// decides afterwards whether its feature can be used.
bool GSDeviceVK::SelectDeviceExtensions(std::vector<const char*>& names, bool withSurface)
{
	std::vector<VkExtensionProperties> available;
	const VkResult res = ListDeviceExtensions(m_physical_device, available);
	if (res != VK_SUCCESS)
	{
		Vulkan::LogVulkanResult("SelectDeviceExtensions", res, "vkEnumerateDeviceExtensionProperties failed: ");
		return false;
	}
	if (available.empty())
	{
		Logging::InfoErrorPrintf("VK: No extensions supported by device.");
		return false;
	}
	if (s_disable_synchronization2)
	{
		// Removing the entry makes the GPU look as if it had never offered the extension. The flag
		// below then comes out false, and CreateDevice installs the emulation by the ordinary
		// path.
		std::erase_if(available, [](const VkExtensionProperties& extension) {
			return std::strcmp(extension.extensionName, VK_KHR_SYNCHRONIZATION_2_EXTENSION_NAME) == 0;
		});
	}

	const auto enable = [&](const char* name, bool required) { return EnableExtension(available, names, name, required); };

	if (withSurface && !enable(VK_KHR_SWAPCHAIN_EXTENSION_NAME, true))
		return false;
	// Without a surface now, a window given later still needs the swap chain.
	if (!withSurface)
		enable(VK_KHR_SWAPCHAIN_EXTENSION_NAME, false);
	// Push descriptors are required with or without a surface. ProbeOptionalFeatures checks
	// afterwards that the GPU allows enough of them.
	if (!enable(VK_KHR_PUSH_DESCRIPTOR_EXTENSION_NAME, true))
		return false;
	// Full-screen exclusive exists only for Win32 surfaces: never here.
	m_optional_extensions.full_screen_exclusive = false;

	m_optional_extensions.provoking_vertex = enable(VK_EXT_PROVOKING_VERTEX_EXTENSION_NAME, false);
	m_optional_extensions.line_rasterization = enable(VK_EXT_LINE_RASTERIZATION_EXTENSION_NAME, false);
	m_optional_extensions.rasterization_order_attachment_access =
		enable(VK_EXT_RASTERIZATION_ORDER_ATTACHMENT_ACCESS_EXTENSION_NAME, false);
	m_optional_extensions.fragment_shader_interlock = enable(VK_EXT_FRAGMENT_SHADER_INTERLOCK_EXTENSION_NAME, false);
	m_optional_extensions.attachment_feedback_loop_layout = enable(VK_EXT_ATTACHMENT_FEEDBACK_LOOP_LAYOUT_EXTENSION_NAME, false);
	m_optional_extensions.memory_budget = enable(VK_EXT_MEMORY_BUDGET_EXTENSION_NAME, false);
	m_optional_extensions.driver_properties = enable(VK_KHR_DRIVER_PROPERTIES_EXTENSION_NAME, false);
	m_optional_extensions.calibrated_timestamps = enable(VK_EXT_CALIBRATED_TIMESTAMPS_EXTENSION_NAME, false);
	m_optional_extensions.synchronization2 = enable(VK_KHR_SYNCHRONIZATION_2_EXTENSION_NAME, false);

	// The swap-chain maintenance extension that matches the surface one the instance chose.
	if (m_optional_extensions.swapchain_maintenance1)
	{
		if (enable("VK_KHR_swapchain_maintenance1", false))
		{
			m_optional_extensions.swapchain_maintenance1 = true;
			m_optional_extensions.maintenance1_khr = true;
		}
		else if (!m_optional_extensions.maintenance1_khr && enable(VK_EXT_SWAPCHAIN_MAINTENANCE_1_EXTENSION_NAME, false))
		{
			m_optional_extensions.swapchain_maintenance1 = true;
		}
		else
		{
			m_optional_extensions.swapchain_maintenance1 = false;
			m_optional_extensions.maintenance1_khr = false;
		}
	}

	m_optional_extensions.shader_non_semantic_info = false;
	// Off unless the environment asks for it: an unset variable skips the test, and text that does
	// not parse as a boolean counts as false.
	const char* nonSemantic = std::getenv("USE_NON_SEMANTIC_DEBUG_INFO");
	if (nonSemantic && TextUtil::ParseBoolText(nonSemantic).value_or(false))
		m_optional_extensions.shader_non_semantic_info = enable(VK_KHR_SHADER_NON_SEMANTIC_INFO_EXTENSION_NAME, false);
	return true;
}

// Runs after the device exists and turns "extension enabled" into "feature usable". Flags are
// cleared where the GPU does not offer the feature, so later code can test one flag alone. A
// missing optional feature is no failure; too few push descriptors is the one case that returns
// false.
bool GSDeviceVK::ProbeOptionalFeatures()
{
	VKOptionalExtensions& extensions = m_optional_extensions;
	{
		// Queries afresh, since the chain built in CreateDevice was local to it. For an extension
		// that was not enabled the record stays zero, and the &= below leaves its flag false.
		const OptionalFeatureChain features(m_physical_device, extensions);
		extensions.rasterization_order_attachment_access &= features.rasterizationOrder.rasterizationOrderColorAttachmentAccess == VK_TRUE;
		extensions.provoking_vertex &= features.provokingVertex.provokingVertexLast == VK_TRUE;
		extensions.synchronization2 &= features.synchronization2.synchronization2 == VK_TRUE;
		extensions.attachment_feedback_loop_layout &= features.feedbackLoop.attachmentFeedbackLoopLayout == VK_TRUE;

		VkPhysicalDevicePushDescriptorPropertiesKHR pushDescriptors = {VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_PUSH_DESCRIPTOR_PROPERTIES_KHR};
		VkPhysicalDeviceProperties2 properties = {VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_PROPERTIES_2};
		m_driver_properties = {VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_DRIVER_PROPERTIES};
		// The driver record may be chained only if its extension is there. Without it,
		// m_driver_properties keeps just its sType and zeroes.
		if (extensions.driver_properties)
			Vulkan::AddPointerToChain(&properties, &m_driver_properties);
		Vulkan::AddPointerToChain(&properties, &pushDescriptors);
		vkGetPhysicalDeviceProperties2(m_physical_device, &properties);
		// The member outlives this block, while the record it may have been linked to is a local.
		// Clearing the link keeps a dangling pointer out of m_driver_properties.
		m_driver_properties.pNext = nullptr;
		if (pushDescriptors.maxPushDescriptors < RequiredPushDescriptors)
		{
			Logging::InfoErrorPrintf("VK: maxPushDescriptors (%u) is below required (%u)", pushDescriptors.maxPushDescriptors,
				RequiredPushDescriptors);
			return false;
		}

		if (extensions.line_rasterization && !features.lineRasterization.bresenhamLines)
		{
			Logging::InfoWarningPrintf("VK: bresenhamLines is not supported.");
			extensions.line_rasterization = false;
		}

		if (extensions.calibrated_timestamps)
		{
			// The GPU's clock must be readable together with the host clock Stopwatch reads.
			bool device = false;
			bool host = false;
			uint32_t count = 0;
			// Asks for the count first and then for the list. If the entry point is null or either
			// call returns anything but VK_SUCCESS, both results stay false and calibrated
			// timestamps are turned off.
			if (vkGetPhysicalDeviceCalibrateableTimeDomainsEXT &&
				vkGetPhysicalDeviceCalibrateableTimeDomainsEXT(m_physical_device, &count, nullptr) == VK_SUCCESS)
			{
				std::vector<VkTimeDomainEXT> domains(count);
				if (vkGetPhysicalDeviceCalibrateableTimeDomainsEXT(m_physical_device, &count, domains.data()) == VK_SUCCESS)
				{
					domains.resize(count);
					device = std::find(domains.begin(), domains.end(), VK_TIME_DOMAIN_DEVICE_EXT) != domains.end();
					host = std::find(domains.begin(), domains.end(), static_cast<VkTimeDomainEXT>(m_host_time_domain)) != domains.end();
				}
			}
			extensions.calibrated_timestamps = device && host;
		}
		if (s_calibrated_timestamps_override.has_value())
			extensions.calibrated_timestamps = *s_calibrated_timestamps_override;

		// The same record serves the KHR and the EXT extension; maintenance1_khr only tells which
		// name was enabled.
		extensions.swapchain_maintenance1 &= features.swapchainMaintenance1.swapchainMaintenance1 == VK_TRUE;
		extensions.fragment_shader_interlock &= features.interlock.fragmentShaderPixelInterlock == VK_TRUE;
	}

	Logging::InfoPrintf("VK_%s_swapchain_maintenance1 is %s", extensions.maintenance1_khr ? "KHR" : "EXT",
		SupportedText(extensions.swapchain_maintenance1));
	Logging::InfoPrintf("VK_EXT_full_screen_exclusive is %s", SupportedText(extensions.full_screen_exclusive));
	Logging::InfoPrintf("VK_KHR_synchronization2 is %s", SupportedText(extensions.synchronization2));
	Logging::InfoPrintf("VK_EXT_provoking_vertex is %s", SupportedText(extensions.provoking_vertex));
	Logging::InfoPrintf("VK_EXT_line_rasterization is %s", SupportedText(extensions.line_rasterization));
	Logging::InfoPrintf("VK_EXT_rasterization_order_attachment_access is %s",
		SupportedText(extensions.rasterization_order_attachment_access));
	Logging::InfoPrintf("VK_EXT_fragment_shader_interlock is %s", SupportedText(extensions.fragment_shader_interlock));
	Logging::InfoPrintf("VK_EXT_attachment_feedback_loop_layout is %s", SupportedText(extensions.attachment_feedback_loop_layout));
	Logging::InfoPrintf("VK_EXT_memory_budget is %s", SupportedText(extensions.memory_budget));
	Logging::InfoPrintf("VK_KHR_driver_properties is %s", SupportedText(extensions.driver_properties));
	Logging::InfoPrintf("VK_EXT_calibrated_timestamps is %s", SupportedText(extensions.calibrated_timestamps));
	return true;
}

// ------------------------------------------------------------------------------------------------
// Memory allocator.

bool GSDeviceVK::DebugDeviceHeapLimits(const VkPhysicalDeviceMemoryProperties& memory,
	std::array<VkDeviceSize, VK_MAX_MEMORY_HEAPS>& limits)
{
	// VK_WHOLE_SIZE is the allocator's value for "no limit", so heaps that are not named below
	// stay fully usable.
	limits.fill(VK_WHOLE_SIZE);
	bool limited = false;
	constexpr VkMemoryPropertyFlags upload = VK_MEMORY_PROPERTY_DEVICE_LOCAL_BIT | VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT;
	// Memory types are walked instead of heaps because the host-visible property belongs to the
	// type; a heap counts as an upload heap as soon as one of its types has both flags.
	for (uint32_t type = 0; type < std::min<uint32_t>(memory.memoryTypeCount, VK_MAX_MEMORY_TYPES); type++)
	{
		const uint32_t heap = memory.memoryTypes[type].heapIndex;
		if ((memory.memoryTypes[type].propertyFlags & upload) != upload || heap >= VK_MAX_MEMORY_HEAPS)
			continue;
		const VkDeviceSize size = memory.memoryHeaps[heap].size;
		// A 256 MiB heap (0x10000000) is under the bound and gets limited, while one of 512 MiB
		// (0x20000000) is over it and stays in use. Several types can share a heap, so one that
		// already has a limit is skipped to avoid a second warning.
		if (size > kMaxDebugUploadHeapSize || limits[heap] != VK_WHOLE_SIZE)
			continue;
		Logging::InfoWarningPrintf("VK: Disabling allocation from upload heap #%u (%.2f MB) due to debug device.", heap,
			static_cast<double>(size) / 1048576.0);
		// With a limit of zero the allocator has no room in this heap and must place allocations
		// in other memory.
		limits[heap] = 0;
		limited = true;
	}
	return limited;
}

bool GSDeviceVK::CreateAllocator()
{
	VmaAllocatorCreateInfo info = {};
	// The allocator takes no locks of its own with this flag, so calls to it must not overlap
	// between threads; whoever uses m_allocator has to see to that.
	info.flags = VMA_ALLOCATOR_CREATE_EXTERNALLY_SYNCHRONIZED_BIT;
	// This flag may be set only when VK_EXT_memory_budget was enabled on the device, so the
	// allocator has to be created after CreateDevice has settled the flags.
	if (m_optional_extensions.memory_budget)
		info.flags |= VMA_ALLOCATOR_CREATE_EXT_MEMORY_BUDGET_BIT;
	info.physicalDevice = m_physical_device;
	info.device = m_device;
	info.instance = m_instance;
	info.vulkanApiVersion = VK_API_VERSION_1_1;

	// Allocations from small upload heaps hide the mistakes of code that forgets to upload
	// through staging, so a debug device does without them.
	std::array<VkDeviceSize, VK_MAX_MEMORY_HEAPS> limits;
	if (m_options.UseDebugDevice)
	{
		VkPhysicalDeviceMemoryProperties memory = {};
		vkGetPhysicalDeviceMemoryProperties(m_physical_device, &memory);
		// The limits are handed over only if at least one heap was restricted; otherwise the
		// pointer stays null, which means no limits. The array sits outside this block because
		// vmaCreateAllocator reads it below.
		if (DebugDeviceHeapLimits(memory, limits))
			info.pHeapSizeLimit = limits.data();
	}

	const VkResult res = vmaCreateAllocator(&info, &m_allocator);
	if (res != VK_SUCCESS)
	{
		Vulkan::LogVulkanResult("CreateAllocator", res, "vmaCreateAllocator failed: ");
		m_allocator = nullptr;
		return false;
	}
	return true;
}

// ------------------------------------------------------------------------------------------------
// Debug messenger.

void GSDeviceVK::EnableDebugUtils()
{
	// Calling this again while a messenger exists changes nothing. The entry points are null when
	// the debug extension is not loaded, in which case debugging is left off without an error.
	if (m_debug_messenger || !vkCreateDebugUtilsMessengerEXT || !vkDestroyDebugUtilsMessengerEXT || !vkSubmitDebugUtilsMessageEXT)
		return;

	VkDebugUtilsMessengerCreateInfoEXT info = {VK_STRUCTURE_TYPE_DEBUG_UTILS_MESSENGER_CREATE_INFO_EXT};
	info.messageSeverity = kMessengerSeverities;
	info.messageType = kMessengerTypes;
	info.pfnUserCallback = &GSDeviceVK::DebugMessengerCallback;
	// A failure is logged and the handle reset to null; the caller is not told, since the renderer
	// can work without the messenger.
	const VkResult res = vkCreateDebugUtilsMessengerEXT(m_instance, &info, nullptr, &m_debug_messenger);
	if (res != VK_SUCCESS)
	{
		Vulkan::LogVulkanResult("EnableDebugUtils", res, "vkCreateDebugUtilsMessengerEXT failed: ");
		m_debug_messenger = VK_NULL_HANDLE;
	}
}

VkBool32 GSDeviceVK::DebugMessengerCallback(VkDebugUtilsMessageSeverityFlagBitsEXT severity, VkDebugUtilsMessageTypeFlagsEXT,
	const VkDebugUtilsMessengerCallbackDataEXT* data, void*)
{
	// The logger takes lines from any thread; nothing else is touched here.
	const char* id = (data && data->pMessageIdName) ? data->pMessageIdName : "";
	const char* message = (data && data->pMessage) ? data->pMessage : "";
	// Tested from the most severe down, so the message is logged at the highest level that
	// applies.
	if (severity & VK_DEBUG_UTILS_MESSAGE_SEVERITY_ERROR_BIT_EXT)
		Logging::InfoErrorPrintf("VK: debug report: (%s) %s", id, message);
	else if (severity & VK_DEBUG_UTILS_MESSAGE_SEVERITY_WARNING_BIT_EXT)
		Logging::InfoWarningPrintf("VK: debug report: (%s) %s", id, message);
	else if (severity & VK_DEBUG_UTILS_MESSAGE_SEVERITY_INFO_BIT_EXT)
		Logging::InfoPrintf("VK: debug report: (%s) %s", id, message);
	else
		Logging::VerbosePrintf("VK: debug report: (%s) %s", id, message);
	// VK_FALSE lets the Vulkan call that caused the message go on; VK_TRUE would ask the layer to
	// abort it.
	return VK_FALSE;
}

// ------------------------------------------------------------------------------------------------
// Feature flags.

bool GSDeviceVK::ValidateFeatures()
{
	const OlvixConfig::GraphicsOptions& options = m_options;
	const VkPhysicalDeviceLimits& limits = m_device_properties.limits;
	GSDeviceFeatures& features = m_features;
	// Starting from defaults keeps results of an earlier run out of this one.
	features = {};

	// The order matters: the stencil buffer stands in for framebuffer fetch, which needs barriers.
	features.framebuffer_fetch = m_optional_extensions.rasterization_order_attachment_access && !options.DisableFramebufferFetch;
	features.prefer_fresh_textures = true;
	features.vs_expand = !options.DisableVertexShaderExpand;
	features.primitive_id = m_enabled_features.geometryShader;
	// Only the value 0 turns barriers off; all others leave them on.
	features.texture_barrier = options.OverrideTextureBarriers != 0;
	features.provoking_vertex_last = m_optional_extensions.provoking_vertex;
	if (options.OverrideTextureBarriers == 0)
		Logging::InfoWarningPrintf("VK: Texture barriers are disabled by OverrideTextureBarriers.");

	// Framebuffer fetch relies on barriers, so it goes with them. This has to happen before the
	// stencil decision: otherwise a fetch that is about to be dropped would also cost the stencil
	// buffer.
	if (!features.texture_barrier)
		features.framebuffer_fetch = false;
	const bool depthStencilFormat = (OptimalFeatures(m_physical_device, VK_FORMAT_D32_SFLOAT_S8_UINT) &
										VK_FORMAT_FEATURE_DEPTH_STENCIL_ATTACHMENT_BIT) != 0;
	features.stencil_buffer = depthStencilFormat && !features.framebuffer_fetch;
	features.test_and_sample_depth = true;

	const float upscale = options.upscale_multiplier;
	// Points grow with the upscale factor, so the hardware can draw them only if that factor is
	// within its range. With a range of 1 to 8, a factor of 4 passes and a factor of 12 does not.
	// Lines follow the same rule below.
	features.hardware_point_size = m_enabled_features.largePoints && upscale >= limits.pointSizeRange[0] &&
								   upscale <= limits.pointSizeRange[1];
	features.hardware_line_width = m_enabled_features.wideLines && upscale >= limits.lineWidthRange[0] &&
								   upscale <= limits.lineWidthRange[1];
	features.depth_feedback = features.texture_barrier;
	features.aa1_emulation = features.vs_expand && features.texture_barrier && options.HWAA1;

	Logging::VerbosePrintf("Optional features:%s%s%s%s%s", features.primitive_id ? " primitive_id" : "",
		features.texture_barrier ? " texture_barrier" : "",
		(features.framebuffer_fetch && features.texture_barrier) ? " framebuffer_fetch" : "",
		features.provoking_vertex_last ? " provoking_vertex_last" : "", features.vs_expand ? " vs_expand" : "");
	Logging::VerbosePrintf("Using %s for point expansion and %s for line expansion.",
		features.hardware_point_size ? "hardware" : "vertex expanding", features.hardware_line_width ? "hardware" : "vertex expanding");

	static constexpr VkFormatFeatureFlags colour = VK_FORMAT_FEATURE_SAMPLED_IMAGE_BIT | VK_FORMAT_FEATURE_COLOR_ATTACHMENT_BIT;
	static constexpr VkFormatFeatureFlags depth = VK_FORMAT_FEATURE_SAMPLED_IMAGE_BIT | VK_FORMAT_FEATURE_DEPTH_STENCIL_ATTACHMENT_BIT;
	// The depth row depends on stencil_buffer, so that flag must be final by now. With stencil
	// off, the plain 32-bit depth format is the one checked.
	const struct
	{
		GSTextureFormat format;
		VkFormat vkFormat;
		VkFormatFeatureFlags required;
	} formats[] = {
		{GSTextureFormat::RGBA8, VK_FORMAT_R8G8B8A8_UNORM, colour},
		{GSTextureFormat::RGB10A2, VK_FORMAT_A2B10G10R10_UNORM_PACK32, colour},
		{GSTextureFormat::RGBA16F, VK_FORMAT_R16G16B16A16_SFLOAT, colour},
		{GSTextureFormat::RGBA16, VK_FORMAT_R16G16B16A16_UNORM, colour},
		{GSTextureFormat::D32FS8, features.stencil_buffer ? VK_FORMAT_D32_SFLOAT_S8_UINT : VK_FORMAT_D32_SFLOAT, depth},
		{GSTextureFormat::R32F, VK_FORMAT_R32_SFLOAT, colour},
		{GSTextureFormat::A8, VK_FORMAT_R8_UNORM, colour},
		{GSTextureFormat::R16UI, VK_FORMAT_R16_UINT, colour},
		{GSTextureFormat::R32UI, VK_FORMAT_R32_UINT, colour},
	};
	for (const auto& entry : formats)
	{
		const VkFormatFeatureFlags has = OptimalFeatures(m_physical_device, entry.vkFormat);
		// All required bits must be present, not just some. The colour mask is 0x81 (sampled 0x1,
		// colour attachment 0x80); a format reporting 0x1 gives 0x1 after masking, which differs
		// from 0x81, so the renderer is refused.
		if ((has & entry.required) != entry.required)
		{
			Host::ReportErrorAsyncPrintf("VK: Renderer Unavailable",
				"Required format %u is missing bits, you may need to update your driver. (vk:%u, has:0x%x, needs:0x%x)",
				static_cast<uint32_t>(entry.format), static_cast<uint32_t>(entry.vkFormat), has, entry.required);
			return false;
		}
	}

	features.dxt_textures = m_enabled_features.textureCompressionBC;
	features.bc7_textures = m_enabled_features.textureCompressionBC;
	// Framebuffer fetch implies barriers at this point, so the message appears only when barriers
	// are off by option and the GPU cannot use the combined depth-stencil format. The renderer
	// still starts.
	if (!features.stencil_buffer && !features.texture_barrier)
	{
		Host::QueueKeyedOSDMessage("GSDeviceVK_NoTextureBarrierOrStencilBuffer",
			Host::TranslatedCopy("GS", "Stencil buffers and texture barriers are both unavailable, this will break some graphical effects."),
			10.0f);
	}

	features.max_texture_size = limits.maxImageDimension2D;
	m_max_framebuffer_width = limits.maxFramebufferWidth;
	m_max_framebuffer_height = limits.maxFramebufferHeight;
	// Needs ordered fragment access, writes from the fragment shader, and storage-image support
	// for both the colour and the 32-bit float format. Framebuffer fetch rules it out, so the two
	// are not on together.
	features.rov = m_optional_extensions.fragment_shader_interlock && m_enabled_features.fragmentStoresAndAtomics &&
				   (OptimalFeatures(m_physical_device, VK_FORMAT_R8G8B8A8_UNORM) & VK_FORMAT_FEATURE_STORAGE_IMAGE_BIT) &&
				   (OptimalFeatures(m_physical_device, VK_FORMAT_R32_SFLOAT) & VK_FORMAT_FEATURE_STORAGE_IMAGE_BIT) &&
				   !features.framebuffer_fetch;
	return true;
}

// Uses the same test as VKImageLayoutOf does for the feedback loop, so that the access mask in a
// barrier fits the way the shader reads the attachment. Change both together. The result depends
// on m_features, so ValidateFeatures must have run.
VkAccessFlags GSDeviceVK::FeedbackLoopReadAccess() const
{
	return (m_optional_extensions.attachment_feedback_loop_layout && !m_features.framebuffer_fetch) ?
			   VK_ACCESS_SHADER_READ_BIT :
			   VK_ACCESS_INPUT_ATTACHMENT_READ_BIT;
}

// Turns a texture layout number into the Vulkan layout by table lookup, with one exception for the
// feedback loop. The table rows must stay in the order of the numbers. A new number without a row
// would still compile and yield zero, which is VK_IMAGE_LAYOUT_UNDEFINED.
VkImageLayout GSDeviceVK::VKImageLayoutOf(uint32_t layout) const
{
	// By texture layout number: undefined, preinitialized, colour and depth attachment, shader
	// read, clear destination, transfer source, destination and self, blit source, destination
	// and self, present source, feedback loop, read-write image, compute read-write image, general.
	static constexpr VkImageLayout layouts[NumTextureLayouts] = {
		VK_IMAGE_LAYOUT_UNDEFINED,
		VK_IMAGE_LAYOUT_PREINITIALIZED,
		VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL,
		VK_IMAGE_LAYOUT_DEPTH_STENCIL_ATTACHMENT_OPTIMAL,
		VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL,
		VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL,
		VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL,
		VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL,
		VK_IMAGE_LAYOUT_GENERAL,
		VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL,
		VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL,
		VK_IMAGE_LAYOUT_GENERAL,
		VK_IMAGE_LAYOUT_PRESENT_SRC_KHR,
		VK_IMAGE_LAYOUT_GENERAL,
		VK_IMAGE_LAYOUT_GENERAL,
		VK_IMAGE_LAYOUT_GENERAL,
		VK_IMAGE_LAYOUT_GENERAL,
	};
	// Checked before the table is read, as a number past the end would index outside the array. If
	// execution goes on after the failure report, the caller gets UNDEFINED.
	if (layout >= NumTextureLayouts)
	{
		KVEX_FAIL_MSG("Unknown texture layout");
		return VK_IMAGE_LAYOUT_UNDEFINED;
	}
	// The dedicated layout serves shaders that sample the attachment; framebuffer fetch reads it as
	// an input attachment, in GENERAL.
	if (layout == FeedbackLoopTextureLayout && m_optional_extensions.attachment_feedback_loop_layout &&
		!m_features.framebuffer_fetch)
		return VK_IMAGE_LAYOUT_ATTACHMENT_FEEDBACK_LOOP_OPTIMAL_EXT;
	return layouts[layout];
}

// ------------------------------------------------------------------------------------------------
// Barriers without synchronization2.

void GSDeviceVK::EmulatedPipelineBarrier2(VkCommandBuffer commandBuffer, const VkDependencyInfo* dependencyInfo)
{
	const auto stages = [](VkPipelineStageFlags2 mask) {
		// The low 32 bits have the same meaning in both versions and carry over unchanged. The
		// four transfer sub-stages lie above them, so a mask of COPY alone becomes 0 here and then
		// gains the TRANSFER bit on the next step.
		VkPipelineStageFlags legacy = static_cast<VkPipelineStageFlags>(mask & 0xFFFFFFFFu);
		if (mask & kTransferSubStages)
			legacy |= VK_PIPELINE_STAGE_TRANSFER_BIT;
		return legacy;
	};
	// Access masks need no such mapping for transfers, because the transfer read and write bits
	// already lie in the low half.
	const auto access = [](VkAccessFlags2 mask) { return static_cast<VkAccessFlags>(mask & 0xFFFFFFFFu); };
	const VkDependencyFlags flags = dependencyInfo->dependencyFlags;

	for (uint32_t i = 0; i < dependencyInfo->memoryBarrierCount; i++)
	{
		const VkMemoryBarrier2& barrier = dependencyInfo->pMemoryBarriers[i];
		const VkMemoryBarrier legacy = {VK_STRUCTURE_TYPE_MEMORY_BARRIER, nullptr, access(barrier.srcAccessMask),
			access(barrier.dstAccessMask)};
		vkCmdPipelineBarrier(commandBuffer, stages(barrier.srcStageMask), stages(barrier.dstStageMask), flags, 1, &legacy,
			0, nullptr, 0, nullptr);
	}
	for (uint32_t i = 0; i < dependencyInfo->bufferMemoryBarrierCount; i++)
	{
		const VkBufferMemoryBarrier2& barrier = dependencyInfo->pBufferMemoryBarriers[i];
		// Queue family indices are passed on as they are, so an ownership transfer between
		// families comes through the emulation intact.
		const VkBufferMemoryBarrier legacy = {VK_STRUCTURE_TYPE_BUFFER_MEMORY_BARRIER, nullptr, access(barrier.srcAccessMask),
			access(barrier.dstAccessMask), barrier.srcQueueFamilyIndex, barrier.dstQueueFamilyIndex, barrier.buffer,
			barrier.offset, barrier.size};
		vkCmdPipelineBarrier(commandBuffer, stages(barrier.srcStageMask), stages(barrier.dstStageMask), flags, 0, nullptr,
			1, &legacy, 0, nullptr);
	}
	for (uint32_t i = 0; i < dependencyInfo->imageMemoryBarrierCount; i++)
	{
		const VkImageMemoryBarrier2& barrier = dependencyInfo->pImageMemoryBarriers[i];
		// Old and new layout go into the same barrier, so the layout change takes place between
		// the source and destination stages, just as in the original dependency.
		const VkImageMemoryBarrier legacy = {VK_STRUCTURE_TYPE_IMAGE_MEMORY_BARRIER, nullptr, access(barrier.srcAccessMask),
			access(barrier.dstAccessMask), barrier.oldLayout, barrier.newLayout, barrier.srcQueueFamilyIndex,
			barrier.dstQueueFamilyIndex, barrier.image, barrier.subresourceRange};
		vkCmdPipelineBarrier(commandBuffer, stages(barrier.srcStageMask), stages(barrier.dstStageMask), flags, 0, nullptr,
			0, nullptr, 1, &legacy);
	}
}
