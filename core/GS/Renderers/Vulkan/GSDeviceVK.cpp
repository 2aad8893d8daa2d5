#include "core/GS/Renderers/Vulkan/GSDeviceVK.h"

#include "core/GS/Renderers/Vulkan/GSTextureVK.h"
#include "core/GS/Renderers/Vulkan/VKShaderCache.h"

#include "common/Assertions.h"
#include "common/Error.h"
#include "common/LoadableModule.h"
#include "common/Logging.h"
#include "core/Config/TranslationCache.h"
#include "core/Host.h"

#include <algorithm>
#include <bit>

std::mutex GSDeviceVK::s_device_mutex;
GSDeviceVK* GSDeviceVK::s_library_owner = nullptr;

GSDeviceVK::GSDeviceVK()
{
	for (FrameResources& frame : m_frames)
		frame.spin_id = -1;
}

GSDeviceVK::~GSDeviceVK()
{
	// Teardown normally ran already; a device deleted without it still gives everything back.
	if (m_device || m_instance || m_library_open)
	{
		std::lock_guard lock(s_device_mutex);
		if (m_device && vkDeviceWaitIdle)
		{
			vkDeviceWaitIdle(m_device);
			m_swap_chain.reset();
			DestroySpinResources();
			DestroyFixedObjects();
			DestroyResources();
		}
		m_swap_chain.reset();
		ReleaseVulkanObjects();
	}
}

bool GSDeviceVK::Initialise(GSVSyncMode vsyncMode, bool presentThrottle)
{
	if (!GSDevice::Initialise(vsyncMode, presentThrottle))
		return false;
	if (!SetupVulkanDevice())
		return false;
	if (!ValidateFeatures())
	{
		Host::ReportErrorAsync("GS", Host::TranslatedView("GSDeviceVK", "Your GPU does not support the required Vulkan features."));
		return false;
	}

	if (!CreateNullTexture())
	{
		Host::ReportErrorAsync("GS", "Failed to create dummy texture");
		return false;
	}
	m_null_framebuffer = CreateNullFramebuffer(m_max_framebuffer_width, m_max_framebuffer_height);
	if (!m_null_framebuffer)
	{
		Host::ReportErrorAsync("GS", "Failed to create dummy framebuffer");
		return false;
	}

	std::optional<std::string> tfx = ReadShaderText("shaders/vulkan/tfx.glsl");
	if (!tfx)
	{
		Host::ReportErrorAsync("GS", "Failed to read shaders/vulkan/tfx.glsl.");
		return false;
	}
	m_tfx_source = std::move(*tfx);

	if (!CreatePipelineLayouts())
	{
		Host::ReportErrorAsync("GS", "Failed to create pipeline layouts");
		return false;
	}
	if (!CreateRenderPasses())
	{
		Host::ReportErrorAsync("GS", "Failed to create render passes");
		return false;
	}
	// Reports its own failures.
	if (!CreateBuffers())
		return false;

	if (s_skip_utility_pipelines)
	{
		if (!CreatePersistentDescriptorSets())
		{
			Host::ReportErrorAsync("GS", "Failed to create persistent descriptor sets");
			return false;
		}
		SetInitialState();
		return true;
	}

	if (!CreateConvertPipelines() || !CreatePresentPipelines() || !CreateInterlacePipelines() || !CreateMergePipelines() ||
		!CreatePostProcessingPipelines() || !InitSpinResources())
	{
		Host::ReportErrorAsync("GS", "Failed to compile utility pipelines");
		return false;
	}
	if (!CreatePersistentDescriptorSets())
	{
		Host::ReportErrorAsync("GS", "Failed to create persistent descriptor sets");
		return false;
	}
	// Sharpening is an option the device can live without: a failure only turns it off.
	if (!CreateCASPipelines())
	{
		for (VkPipeline& pipeline : m_cas_pipelines)
		{
			if (pipeline)
				vkDestroyPipeline(m_device, pipeline, nullptr);
			pipeline = VK_NULL_HANDLE;
		}
		m_features.cas_sharpening = false;
		Logging::WriteView(LogLevel::Warning, ConsoleColour::StrongOrange, "VK: CAS pipelines are unavailable; sharpening is off");
	}
	// Reports its own failures.
	if (!CreateImGuiPipeline())
		return false;

	// A sampler that cannot be made shows at its first use; creation does not depend on it.
	SetInitialState();
	return true;
}

bool GSDeviceVK::SetupVulkanDevice()
{
	std::lock_guard lock(s_device_mutex);

	bool debug = m_options.UseDebugDevice;

	Error error;
	if (!Vulkan::LoadVulkanLibrary(&error))
	{
		Error::PrependText(&error, "Failed to load Vulkan library. Does your GPU and/or driver support Vulkan?\nThe error was:\n");
		Host::ReportErrorAsync("Error", error.GetDescription());
		return false;
	}
	m_library_open = true;
	s_library_owner = this;

	// The window record is the one handed over (SetRenderWindow), else the host's render window.
	if (m_window.kind == GSWindowInfo::Kind::Surfaceless && !ObtainRenderWindow())
		return false;
	// The drivers the loader opens for an instance are closed with it; kept, a device made later
	// (a reopen) finds them mapped instead of loading and relocating them again.
	const std::vector<std::string> mapped = LoadableModule::LoadedLibraryPaths();
	m_instance = CreateVulkanInstance(m_window, m_optional_extensions, debug, debug);
	if (!m_instance && debug)
	{
		// Without the validation layer installed, a normal instance still serves.
		m_instance = CreateVulkanInstance(m_window, m_optional_extensions, false, false);
		if (m_instance)
		{
			Logging::WriteView(LogLevel::Error, ConsoleColour::StrongRed,
				"VK: validation/debug layers requested but are unavailable. Creating non-debug device.");
			debug = false;
		}
	}
	if (!m_instance)
	{
		Host::ReportErrorAsync("Error", "Failed to create Vulkan instance. Does your GPU and/or driver support Vulkan?");
		return false;
	}
	LoadableModule::KeepLoadedSince(mapped);

	if (!Vulkan::LoadInstanceEntryPoints(m_instance))
	{
		Logging::WriteView(LogLevel::Error, ConsoleColour::StrongRed, "Failed to load Vulkan instance functions");
		return false;
	}

	const GPUList gpus = EnumerateGPUs(m_instance);
	if (gpus.empty())
	{
		Host::ReportErrorAsync("Error", "No physical devices found. Does your GPU and/or driver support Vulkan?");
		return false;
	}

	m_physical_device = gpus[ChooseGPU(gpus, m_options.Adapter)].first;
	vkGetPhysicalDeviceProperties(m_physical_device, &m_device_properties);
	m_name = m_device_properties.deviceName;
	AdjustDeviceLimits(m_device_properties.limits);

	if (debug)
		EnableDebugUtils();

	// A window gets its surface now: the queue that presents to it is chosen with the device.
	VKSwapChain::Surface surface;
	if (m_window.kind != GSWindowInfo::Kind::Surfaceless)
	{
		surface = VKSwapChain::CreateVulkanSurface(m_instance, m_physical_device, m_window);
		if (!surface)
			return false;
	}
	if (!CreateDevice(surface.handle) || !CreateAllocator() || !CreateGlobalDescriptorPool() || !CreateCommandBuffers())
	{
		VKSwapChain::DestroyVulkanSurface(m_instance, m_physical_device, surface);
		return false;
	}

	VKShaderCache::Create(*this);
	if (!surface)
		return true;

	if (!CreatePresenter(surface, true))
	{
		Logging::WriteView(LogLevel::Error, ConsoleColour::StrongRed, "Failed to create swap chain");
		VKSwapChain::DestroyVulkanSurface(m_instance, m_physical_device, surface);
		return false;
	}
	m_window = m_swap_chain->Window();
	// The present pass and pipelines made later are made for the swap chain's format.
	m_present_format = m_swap_chain->GetTextureFormat();
	RenderBlankFrame();
	return true;
}

void GSDeviceVK::Teardown()
{
	std::lock_guard lock(s_device_mutex);
	GSDevice::Teardown();

	// Without its commands (their stage failed) a device has made nothing yet but itself.
	if (m_device && vkDeviceWaitIdle)
	{
		if (InRenderPass())
			EndRenderPass();
		// What is still recorded is submitted, so that the GPU finishes with everything before
		// it is destroyed.
		if (m_current_command_buffer && !m_device_lost)
		{
			EndRenderPass();
			SubmitCommandBuffer();
			ActivateCommandBuffer((m_current_frame + 1) % NumCommandBuffers);
		}
		vkDeviceWaitIdle(m_device);
		m_swap_chain.reset();
		DestroySpinResources();
		DestroyFixedObjects();
		DestroyResources();
	}
	m_swap_chain.reset();
	ReleaseVulkanObjects();
}

void GSDeviceVK::DestroyResources()
{
	for (FrameResources& frame : m_frames)
	{
		// The GPU is idle: every pending destruction may run now. Timings no longer matter, and a
		// frame that was never submitted has none to read.
		RunCleanups(frame);
		if (frame.fence)
			vkDestroyFence(m_device, frame.fence, nullptr);
		if (frame.command_pool)
		{
			const VkCommandBuffer buffers[] = {frame.setup_command_buffer, frame.draw_command_buffer};
			vkFreeCommandBuffers(m_device, frame.command_pool, 2, buffers);
			vkDestroyCommandPool(m_device, frame.command_pool, nullptr);
		}
		frame = FrameResources();
		frame.spin_id = -1;
	}
	m_current_command_buffer = VK_NULL_HANDLE;

	if (m_timestamp_query_pool)
	{
		vkDestroyQueryPool(m_device, m_timestamp_query_pool, nullptr);
		m_timestamp_query_pool = VK_NULL_HANDLE;
	}
	if (m_statistics_query_pool)
	{
		vkDestroyQueryPool(m_device, m_statistics_query_pool, nullptr);
		m_statistics_query_pool = VK_NULL_HANDLE;
	}
	if (m_global_descriptor_pool)
	{
		vkDestroyDescriptorPool(m_device, m_global_descriptor_pool, nullptr);
		m_global_descriptor_pool = VK_NULL_HANDLE;
	}
	if (m_allocator)
	{
		vmaDestroyAllocator(m_allocator);
		m_allocator = nullptr;
	}
}

void GSDeviceVK::ReleaseVulkanObjects()
{
	if (m_device)
	{
		// A device whose commands could not all be loaded has no table; its own lookup still
		// finds the one command needed.
		const PFN_vkDestroyDevice destroyDevice = vkDestroyDevice ? vkDestroyDevice :
			reinterpret_cast<PFN_vkDestroyDevice>(vkGetDeviceProcAddr ? vkGetDeviceProcAddr(m_device, "vkDestroyDevice") : nullptr);
		if (destroyDevice)
			destroyDevice(m_device, nullptr);
		m_device = VK_NULL_HANDLE;
	}
	m_graphics_queue = VK_NULL_HANDLE;
	m_present_queue = VK_NULL_HANDLE;
	m_spin_queue = VK_NULL_HANDLE;
	if (m_debug_messenger)
	{
		vkDestroyDebugUtilsMessengerEXT(m_instance, m_debug_messenger, nullptr);
		m_debug_messenger = VK_NULL_HANDLE;
	}
	if (m_instance)
	{
		vkDestroyInstance(m_instance, nullptr);
		m_instance = VK_NULL_HANDLE;
	}
	m_physical_device = VK_NULL_HANDLE;
	if (m_library_open)
	{
		Vulkan::ReleaseVulkanLibrary();
		m_library_open = false;
		s_library_owner = nullptr;
	}
}

void GSDeviceVK::AdjustDeviceLimits(VkPhysicalDeviceLimits& limits)
{
	constexpr VkDeviceSize kMinimumAlignment = 32;
	limits.minTexelBufferOffsetAlignment = std::max(limits.minTexelBufferOffsetAlignment, kMinimumAlignment);
	limits.minUniformBufferOffsetAlignment = std::max(limits.minUniformBufferOffsetAlignment, kMinimumAlignment);
	limits.optimalBufferCopyOffsetAlignment = std::max(limits.optimalBufferCopyOffsetAlignment, kMinimumAlignment);
	limits.bufferImageGranularity = std::max(limits.bufferImageGranularity, kMinimumAlignment);
	limits.optimalBufferCopyRowPitchAlignment =
		std::bit_ceil(std::max(limits.optimalBufferCopyRowPitchAlignment, kMinimumAlignment));
}
