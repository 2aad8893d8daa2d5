/*
 * Shows the device's frames in an X11 window, from choosing the surface settings to queueing the
 * finished image. A surface with its own X connection is made first; the swap chain takes it over
 * and builds images and semaphore pairs on it. In a frame, AcquireNextImage obtains an image,
 * TakeImageAvailableWait hands out the semaphore to wait on, RecordPresentReady prepares the
 * layout, and Present queues the image and acquires the next one. The acquire result is cached
 * between those calls, so asking again does not take a second image. Rebuilds drop the images and
 * semaphores first, then run CreateSwapChain again.
 */
#include "core/GS/Renderers/Vulkan/VKSwapChain.h"

#include "core/GS/Renderers/Vulkan/GSDeviceVK.h"
#include "core/GS/Renderers/Vulkan/GSTextureVK.h"
#include "core/GS/Renderers/Vulkan/VKBuilders.h"
#include "core/GS/Renderers/Vulkan/VKResult.h"

#include "common/Assertions.h"
#include "common/Logging.h"

#include <X11/Xlib.h>

#include <algorithm>
#include <limits>
#include <mutex>
#include <unordered_set>

namespace
{
	// Vulkan reports this as the current extent when the surface takes its size from the swap
	// chain.
	constexpr uint32_t kUndefinedExtent = 0xFFFFFFFFu;
	constexpr uint32_t kAmdVendorId = 0x1002;

	bool Offers(std::span<const VkPresentModeKHR> offered, VkPresentModeKHR mode)
	{
		return std::find(offered.begin(), offered.end(), mode) != offered.end();
	}

	void Warn(const char* text)
	{
		Logging::WriteView(LogLevel::Warning, ConsoleColour::StrongOrange, text);
	}

	// The driver talks to the X server on the surface's connection and reports failures through
	// its results; an X error arriving there later (a window destroyed under the surface) must
	// not reach Xlib's default handler, which ends the process. Errors of other connections go
	// on to the handler that was installed before.
	std::mutex s_surface_displays_mutex;
	// The connections opened for surfaces, read by the error handler and changed by
	// TrackSurfaceDisplay, both under the mutex.
	std::unordered_set<Display*> s_surface_displays;
	XErrorHandler s_previous_error_handler = nullptr;
	std::once_flag s_error_handler_installed;

	int SurfaceErrorHandler(Display* display, XErrorEvent* event)
	{
		{
			std::lock_guard lock(s_surface_displays_mutex);
			if (s_surface_displays.count(display) != 0)
			{
				Logging::VerbosePrintf("VK: X error %u on the surface's connection (request %u)",
					static_cast<unsigned>(event->error_code), static_cast<unsigned>(event->request_code));
				// Xlib ignores the value; returning at all is what lets the program go on.
				return 0;
			}
		}
		// Called after the inner block has released the mutex, so the previous handler does not
		// run under this lock.
		return s_previous_error_handler ? s_previous_error_handler(display, event) : 0;
	}

	void TrackSurfaceDisplay(Display* display, bool track)
	{
		// The handler is process-wide and installed once. A second XSetErrorHandler would return
		// SurfaceErrorHandler itself as the previous one, and a forwarded error would then call
		// itself without end.
		std::call_once(s_error_handler_installed, [] { s_previous_error_handler = XSetErrorHandler(&SurfaceErrorHandler); });
		std::lock_guard lock(s_surface_displays_mutex);
		if (track)
			s_surface_displays.insert(display);
		else
			s_surface_displays.erase(display);
	}
} // namespace

// ------------------------------------------------------------------------------------------------
// Choices.

VkPresentModeKHR VKSwapChain::ChoosePresentMode(std::span<const VkPresentModeKHR> offered, GSVSyncMode& vsyncMode)
{
	// vsyncMode is both the request and the answer: it is rewritten to the mode really obtained.
	// With FIFO and mailbox offered, a request for Disabled returns the mailbox mode and leaves
	// vsyncMode at Mailbox; with FIFO alone it ends at FIFO.
	switch (vsyncMode)
	{
		case GSVSyncMode::Disabled:
			if (Offers(offered, VK_PRESENT_MODE_IMMEDIATE_KHR))
				return VK_PRESENT_MODE_IMMEDIATE_KHR;
			if (Offers(offered, VK_PRESENT_MODE_MAILBOX_KHR))
			{
				Warn("Immediate not supported for vsync-disabled, using mailbox.");
				vsyncMode = GSVSyncMode::Mailbox;
				return VK_PRESENT_MODE_MAILBOX_KHR;
			}
			Warn("Mailbox not supported for vsync-disabled, using FIFO.");
			vsyncMode = GSVSyncMode::FIFO;
			return VK_PRESENT_MODE_FIFO_KHR;

		case GSVSyncMode::Mailbox:
			if (Offers(offered, VK_PRESENT_MODE_MAILBOX_KHR))
				return VK_PRESENT_MODE_MAILBOX_KHR;
			Warn("Mailbox not supported for vsync-mailbox, using FIFO.");
			vsyncMode = GSVSyncMode::FIFO;
			return VK_PRESENT_MODE_FIFO_KHR;

		case GSVSyncMode::FIFO:
		default:
			// Every surface offers FIFO.
			vsyncMode = GSVSyncMode::FIFO;
			return VK_PRESENT_MODE_FIFO_KHR;
	}
}

bool VKSwapChain::SelectPresentMode(const GSDeviceVK& device, VkSurfaceKHR surface, GSVSyncMode& vsyncMode,
	VkPresentModeKHR& presentMode)
{
	uint32_t count = 0;
	// The first call asks for the count, the second fills the list.
	VkResult res = vkGetPhysicalDeviceSurfacePresentModesKHR(device.PhysicalDevice(), surface, &count, nullptr);
	std::vector<VkPresentModeKHR> modes(count);
	if (res == VK_SUCCESS && count > 0)
	{
		res = vkGetPhysicalDeviceSurfacePresentModesKHR(device.PhysicalDevice(), surface, &count, modes.data());
		// The second call writes back how many modes it delivered, so the list is cut to that
		// number.
		modes.resize(count);
	}
	// An empty list is a failure too, even when the result is VK_SUCCESS. Both output parameters
	// are untouched on this path.
	if (res != VK_SUCCESS || modes.empty())
	{
		Vulkan::LogVulkanResult("SelectPresentMode", res, "vkGetPhysicalDeviceSurfacePresentModesKHR failed: ");
		return false;
	}
	presentMode = ChoosePresentMode(modes, vsyncMode);
	return true;
}

VkFormat VKSwapChain::ChooseSurfaceFormat(VkFormat firstReported)
{
	// Replaces an sRGB format with the UNORM one of the same channel order, so the GPU stores the
	// shader's values without applying the sRGB encoding on write. B8G8R8A8_SRGB becomes
	// B8G8R8A8_UNORM, for instance. VK_FORMAT_UNDEFINED means that the surface has no preference.
	switch (firstReported)
	{
		case VK_FORMAT_UNDEFINED:
		case VK_FORMAT_R8G8B8A8_SRGB:
			return VK_FORMAT_R8G8B8A8_UNORM;
		case VK_FORMAT_B8G8R8A8_SRGB:
			return VK_FORMAT_B8G8R8A8_UNORM;
		case VK_FORMAT_R8_SRGB:
			return VK_FORMAT_R8_UNORM;
		case VK_FORMAT_R8G8_SRGB:
			return VK_FORMAT_R8G8_UNORM;
		case VK_FORMAT_R8G8B8_SRGB:
			return VK_FORMAT_R8G8B8_UNORM;
		case VK_FORMAT_B8G8R8_SRGB:
			return VK_FORMAT_B8G8R8_UNORM;
		default:
			return firstReported;
	}
}

uint32_t VKSwapChain::ChooseImageCount(VkPresentModeKHR presentMode, const VkSurfaceCapabilitiesKHR& capabilities)
{
	const uint32_t desired = presentMode == VK_PRESENT_MODE_MAILBOX_KHR ? 3 : 2;
	// A maxImageCount of 0 means that the surface sets no upper limit.
	const uint32_t maximum = capabilities.maxImageCount != 0 ? capabilities.maxImageCount : std::numeric_limits<uint32_t>::max();
	// With mailbox and a maximum of 2 the result is 2, not 3. Otherwise the surface's minimum can
	// raise the count: FIFO with a minimum of 3 and no limit gives 3.
	if (maximum < desired)
		return maximum;
	return std::max(capabilities.minImageCount, desired);
}

VkExtent2D VKSwapChain::ChooseExtent(const VkSurfaceCapabilitiesKHR& capabilities, uint32_t windowWidth, uint32_t windowHeight)
{
	VkExtent2D extent = capabilities.currentExtent;
	// Testing the width is enough, since Vulkan sets both dimensions to the special value
	// together.
	if (extent.width == kUndefinedExtent)
		extent = {windowWidth, windowHeight};
	// With a range of 1 to 4096, a value of 5000 becomes 4096 and 0 becomes 1. A maximum of 0
	// gives 0, whatever the window size.
	const auto clamp = [](uint32_t value, uint32_t minimum, uint32_t maximum) {
		return value > maximum ? maximum : std::max(value, minimum);
	};
	extent.width = clamp(extent.width, capabilities.minImageExtent.width, capabilities.maxImageExtent.width);
	extent.height = clamp(extent.height, capabilities.minImageExtent.height, capabilities.maxImageExtent.height);
	return extent;
}

const char* VKSwapChain::PresentModeName(VkPresentModeKHR mode)
{
	switch (mode)
	{
		case VK_PRESENT_MODE_IMMEDIATE_KHR:
			return "VK_PRESENT_MODE_IMMEDIATE_KHR";
		case VK_PRESENT_MODE_MAILBOX_KHR:
			return "VK_PRESENT_MODE_MAILBOX_KHR";
		case VK_PRESENT_MODE_FIFO_KHR:
			return "VK_PRESENT_MODE_FIFO_KHR";
		case VK_PRESENT_MODE_FIFO_RELAXED_KHR:
			return "VK_PRESENT_MODE_FIFO_RELAXED_KHR";
		case VK_PRESENT_MODE_SHARED_DEMAND_REFRESH_KHR:
			return "VK_PRESENT_MODE_SHARED_DEMAND_REFRESH_KHR";
		case VK_PRESENT_MODE_SHARED_CONTINUOUS_REFRESH_KHR:
			return "VK_PRESENT_MODE_SHARED_CONTINUOUS_REFRESH_KHR";
		// Unlisted modes get a text instead of null, so the result can go straight into the log
		// line.
		default:
			return "UNKNOWN_VK_PRESENT_MODE";
	}
}

// ------------------------------------------------------------------------------------------------
// Surface.

VKSwapChain::Surface VKSwapChain::CreateVulkanSurface(VkInstance instance, VkPhysicalDevice, const GSWindowInfo& window)
{
	// Stays empty on each failing path below, and an empty surface is how the caller learns of the
	// failure. A window of another kind than X11 returns it without a log line.
	Surface surface;
	if (window.kind != GSWindowInfo::Kind::X11)
		return surface;
	if (!vkCreateXlibSurfaceKHR)
	{
		Vulkan::LogVulkanResult("CreateVulkanSurface", VK_ERROR_EXTENSION_NOT_PRESENT, "vkCreateXlibSurfaceKHR failed: ");
		return surface;
	}

	// Null makes Xlib use the DISPLAY environment variable. The connection belongs to this surface
	// and is closed by DestroyVulkanSurface.
	Display* display = XOpenDisplay(window.displayName.empty() ? nullptr : window.displayName.c_str());
	if (!display)
	{
		Logging::InfoErrorPrintf("VK: Cannot open X display '%s' for the surface", window.displayName.c_str());
		return surface;
	}
	// Before the surface is created, so that an X error raised during the creation already goes to
	// the log instead of the previous handler.
	TrackSurfaceDisplay(display, true);

	VkXlibSurfaceCreateInfoKHR info = {VK_STRUCTURE_TYPE_XLIB_SURFACE_CREATE_INFO_KHR};
	info.dpy = display;
	info.window = static_cast<::Window>(window.windowId);
	const VkResult res = vkCreateXlibSurfaceKHR(instance, &info, nullptr, &surface.handle);
	if (res != VK_SUCCESS)
	{
		Vulkan::LogVulkanResult("CreateVulkanSurface", res, "vkCreateXlibSurfaceKHR failed: ");
		// Closing syncs with the X server and can still deliver errors, so the connection stays
		// tracked until it is closed.
		XCloseDisplay(display);
		TrackSurfaceDisplay(display, false);
		surface.handle = VK_NULL_HANDLE;
		return surface;
	}
	// Stored on success alone; a failed creation has already closed the connection and must not
	// hand it out.
	surface.display = display;
	return surface;
}

void VKSwapChain::DestroyVulkanSurface(VkInstance instance, VkPhysicalDevice, Surface& surface)
{
	// The surface uses the connection, so it goes first.
	if (surface.handle)
		vkDestroySurfaceKHR(instance, surface.handle, nullptr);
	if (surface.display)
	{
		XCloseDisplay(surface.display);
		TrackSurfaceDisplay(surface.display, false);
	}
	// Clears both handles, so destroying the same Surface again does nothing.
	surface = Surface();
}

std::optional<VkSurfaceFormatKHR> VKSwapChain::SelectSurfaceFormat() const
{
	uint32_t count = 0;
	VkResult res = vkGetPhysicalDeviceSurfaceFormatsKHR(m_device.PhysicalDevice(), m_surface.handle, &count, nullptr);
	std::vector<VkSurfaceFormatKHR> formats(count);
	if (res == VK_SUCCESS && count > 0)
	{
		res = vkGetPhysicalDeviceSurfaceFormatsKHR(m_device.PhysicalDevice(), m_surface.handle, &count, formats.data());
		formats.resize(count);
	}
	if (res != VK_SUCCESS || formats.empty())
	{
		Vulkan::LogVulkanResult("SelectSurfaceFormat", res, "vkGetPhysicalDeviceSurfaceFormatsKHR failed: ");
		return std::nullopt;
	}
	// The first reported format decides; the rest of the list is not looked at.
	return VkSurfaceFormatKHR{ChooseSurfaceFormat(formats.front().format), VK_COLOR_SPACE_SRGB_NONLINEAR_KHR};
}

// ------------------------------------------------------------------------------------------------
// Creation and rebuilds.

VKSwapChain::VKSwapChain(GSDeviceVK& device, const GSWindowInfo& window, Surface surface, VkPresentModeKHR presentMode,
	std::optional<bool> exclusiveFullscreenControl)
	: m_device(device)
	, m_window(window)
	, m_surface(surface)
	, m_present_mode(presentMode)
	, m_exclusive_fullscreen_control(exclusiveFullscreenControl)
{
}

// On success the swap chain owns the surface and the caller's copy is emptied. On failure the
// caller still owns it and has to destroy it or use it again.
std::unique_ptr<VKSwapChain> VKSwapChain::Create(GSDeviceVK& device, const GSWindowInfo& window, Surface& surface,
	VkPresentModeKHR presentMode, std::optional<bool> exclusiveFullscreenControl)
{
	std::unique_ptr<VKSwapChain> swapChain(new VKSwapChain(device, window, surface, presentMode, exclusiveFullscreenControl));
	if (!swapChain->CreateSwapChain())
	{
		// The surface stays with the caller.
		swapChain->DestroySwapChainImages();
		swapChain->DestroySwapChain();
		// Must happen before the return: the destructor run by the unique_ptr would otherwise
		// destroy the surface the caller still holds.
		swapChain->m_surface = Surface();
		return nullptr;
	}
	surface = Surface();
	return swapChain;
}

VKSwapChain::~VKSwapChain()
{
	// Children go before parents: images and semaphores, then the swap chain, then the surface it
	// was created on.
	DestroySwapChainImages();
	DestroySwapChain();
	DestroyVulkanSurface(m_device.Instance(), m_device.PhysicalDevice(), m_surface);
}

// Expects no images and no semaphores, since it appends to the one and overwrites the other. An
// existing m_swap_chain is replaced. False can leave a half-built state behind, which is why the
// callers follow it with DestroySwapChainImages and DestroySwapChain.
bool VKSwapChain::CreateSwapChain()
{
	const std::optional<VkSurfaceFormatKHR> format = SelectSurfaceFormat();
	if (!format)
		return false;

	VkSurfaceCapabilitiesKHR capabilities = {};
	VkResult res = vkGetPhysicalDeviceSurfaceCapabilitiesKHR(m_device.PhysicalDevice(), m_surface.handle, &capabilities);
	if (res != VK_SUCCESS)
	{
		Vulkan::LogVulkanResult("CreateSwapChain", res, "vkGetPhysicalDeviceSurfaceCapabilitiesKHR failed: ");
		return false;
	}

	const uint32_t imageCount = ChooseImageCount(m_present_mode, capabilities);
	Logging::WriteFormatted(LogLevel::Verbose, ConsoleColour::StrongGray, "Creating a swap chain with {} images in present mode {}",
		imageCount, PresentModeName(m_present_mode));

	// The window's size matters just when the surface leaves the extent open; otherwise the
	// surface's own extent wins.
	const VkExtent2D extent = ChooseExtent(capabilities, m_window.surfaceWidth, m_window.surfaceHeight);

	const VkSurfaceTransformFlagBitsKHR transform =
		(capabilities.supportedTransforms & VK_SURFACE_TRANSFORM_IDENTITY_BIT_KHR) ? VK_SURFACE_TRANSFORM_IDENTITY_BIT_KHR :
																					  capabilities.currentTransform;
	// Inherit is taken when the surface offers it and does not offer opaque; in the other cases
	// the choice is opaque.
	const VkCompositeAlphaFlagBitsKHR alpha =
		(!(capabilities.supportedCompositeAlpha & VK_COMPOSITE_ALPHA_OPAQUE_BIT_KHR) &&
			(capabilities.supportedCompositeAlpha & VK_COMPOSITE_ALPHA_INHERIT_BIT_KHR)) ?
			VK_COMPOSITE_ALPHA_INHERIT_BIT_KHR :
			VK_COMPOSITE_ALPHA_OPAQUE_BIT_KHR;

	constexpr VkImageUsageFlags usage = VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT | VK_IMAGE_USAGE_TRANSFER_DST_BIT;
	// Comparing with usage, not with zero, demands both bits; a surface offering one of them is
	// refused.
	if ((capabilities.supportedUsageFlags & usage) != usage)
	{
		Logging::InfoErrorPrintf("Vulkan: Swap chain does not support usage as color attachment");
		return false;
	}

	const VKOptionalExtensions& extensions = m_device.OptionalExtensions();
	// The member is cleared here, so that no later failure leaves it pointing at a chain that has
	// been destroyed.
	VkSwapchainKHR oldSwapChain = m_swap_chain;
	m_swap_chain = VK_NULL_HANDLE;
	// For this vendor, with swapchain_maintenance1, the old chain is destroyed before the new one
	// is created. The local is cleared with it, so the create info names no old chain and the
	// second destroy below is skipped.
	if (oldSwapChain && m_device.DeviceProperties().vendorID == kAmdVendorId && extensions.swapchain_maintenance1)
	{
		vkDestroySwapchainKHR(m_device.Device(), oldSwapChain, nullptr);
		oldSwapChain = VK_NULL_HANDLE;
	}

	const uint32_t families[] = {m_device.GraphicsQueueFamily(), m_device.PresentQueueFamily()};
	VkSwapchainCreateInfoKHR info = {VK_STRUCTURE_TYPE_SWAPCHAIN_CREATE_INFO_KHR};
	info.surface = m_surface.handle;
	info.minImageCount = imageCount;
	info.imageFormat = format->format;
	info.imageColorSpace = format->colorSpace;
	info.imageExtent = extent;
	info.imageArrayLayers = 1;
	info.imageUsage = usage;
	info.imageSharingMode = VK_SHARING_MODE_EXCLUSIVE;
	// With different graphics and present families, concurrent sharing lets both queues use the
	// images without ownership transfers. The families array has to live until the create call.
	if (families[0] != families[1])
	{
		info.imageSharingMode = VK_SHARING_MODE_CONCURRENT;
		info.queueFamilyIndexCount = 2;
		info.pQueueFamilyIndices = families;
	}
	info.preTransform = transform;
	info.compositeAlpha = alpha;
	info.presentMode = m_present_mode;
	info.clipped = VK_TRUE;
	info.oldSwapchain = oldSwapChain;

	// Declared outside the if because the create info points to it until vkCreateSwapchainKHR
	// returns.
	VkSwapchainPresentModesCreateInfoEXT presentModes = {VK_STRUCTURE_TYPE_SWAPCHAIN_PRESENT_MODES_CREATE_INFO_EXT};
	if (extensions.swapchain_maintenance1)
	{
		presentModes.presentModeCount = 1;
		presentModes.pPresentModes = &m_present_mode;
		Vulkan::AddPointerToChain(&info, &presentModes);
	}
	// No X11 surface has an exclusive full-screen mode: a preference only changes the log.
	if (m_exclusive_fullscreen_control.has_value())
		Logging::InfoErrorPrintf("Exclusive fullscreen control requested, but VK_EXT_full_screen_exclusive is not supported.");

	res = vkCreateSwapchainKHR(m_device.Device(), &info, nullptr, &m_swap_chain);
	// Vulkan retires the old chain even when creating the new one fails, so it is destroyed before
	// the result is checked.
	if (oldSwapChain)
		vkDestroySwapchainKHR(m_device.Device(), oldSwapChain, nullptr);
	if (res != VK_SUCCESS)
	{
		Vulkan::LogVulkanResult("CreateSwapChain", res, "vkCreateSwapchainKHR failed: ");
		m_swap_chain = VK_NULL_HANDLE;
		return false;
	}

	// Records the size actually used, which can differ from the requested one: a request for
	// 1280x720 on a surface fixed at 1920x1080 records 1920x1080. Zero is recorded as 1.
	m_window.surfaceWidth = std::max(extent.width, 1u);
	m_window.surfaceHeight = std::max(extent.height, 1u);

	// Asked anew, because the driver may create more images than the minimum requested.
	uint32_t count = 0;
	res = vkGetSwapchainImagesKHR(m_device.Device(), m_swap_chain, &count, nullptr);
	std::vector<VkImage> images(count);
	if (res == VK_SUCCESS)
		res = vkGetSwapchainImagesKHR(m_device.Device(), m_swap_chain, &count, images.data());
	if (res != VK_SUCCESS)
	{
		Vulkan::LogVulkanResult("CreateSwapChain", res, "vkGetSwapchainImagesKHR failed: ");
		return false;
	}
	images.resize(count);

	m_current_image = 0;
	// Keeps the driver's order: the index that vkAcquireNextImageKHR returns is used directly as
	// an index into m_images.
	for (const VkImage image : images)
	{
		std::unique_ptr<GSTextureVK> texture = GSTextureVK::Adopt(m_device, image, KindRenderTarget, GSTextureFormat::RGBA8,
			static_cast<int32_t>(extent.width), static_cast<int32_t>(extent.height), 1, format->format);
		if (!texture)
			return false;
		m_images.push_back(std::move(texture));
	}

	m_current_semaphore = 0;
	for (SemaphorePair& pair : m_semaphores)
	{
		const VkSemaphoreCreateInfo semaphore = {VK_STRUCTURE_TYPE_SEMAPHORE_CREATE_INFO};
		res = vkCreateSemaphore(m_device.Device(), &semaphore, nullptr, &pair.image_available);
		if (res != VK_SUCCESS)
		{
			Vulkan::LogVulkanResult("CreateSwapChain", res, "vkCreateSemaphore failed: ");
			pair.image_available = VK_NULL_HANDLE;
			return false;
		}
		res = vkCreateSemaphore(m_device.Device(), &semaphore, nullptr, &pair.rendering_finished);
		if (res != VK_SUCCESS)
		{
			Vulkan::LogVulkanResult("CreateSwapChain", res, "vkCreateSemaphore failed: ");
			// Undone on the spot, and the pair reset, so the later cleanup does not destroy the
			// same semaphore twice. Pairs finished earlier stay for that cleanup.
			vkDestroySemaphore(m_device.Device(), pair.image_available, nullptr);
			pair = SemaphorePair();
			return false;
		}
	}
	return true;
}

// Leaves the swap chain itself alive, so that a rebuild can pass it to CreateSwapChain as the old
// one.
void VKSwapChain::DestroySwapChainImages()
{
	for (std::unique_ptr<GSTextureVK>& image : m_images)
		image->Destroy(false);
	m_images.clear();
	for (SemaphorePair& pair : m_semaphores)
	{
		// Either handle may be null here after a creation that stopped halfway.
		if (pair.image_available)
			vkDestroySemaphore(m_device.Device(), pair.image_available, nullptr);
		if (pair.rendering_finished)
			vkDestroySemaphore(m_device.Device(), pair.rendering_finished, nullptr);
		pair = SemaphorePair();
	}
	// The cached result refers to an image and a semaphore that no longer exist, so the next
	// AcquireNextImage must start afresh.
	m_image_acquire_result.reset();
	m_image_wait_pending = false;
}

void VKSwapChain::DestroySwapChain()
{
	if (m_swap_chain)
	{
		vkDestroySwapchainKHR(m_device.Device(), m_swap_chain, nullptr);
		m_swap_chain = VK_NULL_HANDLE;
	}
	m_window.surfaceWidth = 0;
	m_window.surfaceHeight = 0;
}

bool VKSwapChain::RebuildForSize(uint32_t width, uint32_t height, float scale)
{
	// Has to precede DestroySwapChainImages, which clears the acquire result that tells whether an
	// image is held.
	ReleaseCurrentImage();
	DestroySwapChainImages();
	// A zero in either dimension keeps the size recorded before; the scale is taken over
	// regardless.
	if (width != 0 && height != 0)
	{
		m_window.surfaceWidth = width;
		m_window.surfaceHeight = height;
	}
	m_window.surfaceScale = scale;
	if (!CreateSwapChain())
	{
		DestroySwapChainImages();
		// Leaves m_swap_chain null, after which AcquireNextImage reports a lost surface instead of
		// calling Vulkan.
		DestroySwapChain();
		return false;
	}
	return true;
}

bool VKSwapChain::ChangePresentMode(VkPresentModeKHR mode)
{
	if (m_present_mode == mode)
		return true;
	m_present_mode = mode;
	Logging::WriteView(LogLevel::Info, ConsoleColour::White, "Recreating swap chain to change present mode.");
	// As in RebuildForSize, the held image is given back while its acquire result is still known.
	ReleaseCurrentImage();
	DestroySwapChainImages();
	if (!CreateSwapChain())
	{
		DestroySwapChainImages();
		DestroySwapChain();
		return false;
	}
	return true;
}

bool VKSwapChain::RecreateSurface(const GSWindowInfo& window)
{
	// The frames in flight still wait on the semaphores and draw into the images.
	m_device.WaitForDeviceIdle();
	DestroySwapChainImages();
	// The old chain belongs to the old surface, so it is destroyed here and CreateSwapChain starts
	// without one.
	DestroySwapChain();
	DestroyVulkanSurface(m_device.Instance(), m_device.PhysicalDevice(), m_surface);

	m_window = window;
	if (window.kind != GSWindowInfo::Kind::X11)
		return false;
	m_surface = CreateVulkanSurface(m_device.Instance(), m_device.PhysicalDevice(), window);
	if (!m_surface)
		return false;

	// Support for presenting is a property of the surface and queue family together, so the new
	// surface has to be asked again. If the answer is no, m_surface stays set and is destroyed by
	// the next RecreateSurface or the destructor.
	VkBool32 supported = VK_FALSE;
	const VkResult res = vkGetPhysicalDeviceSurfaceSupportKHR(m_device.PhysicalDevice(), m_device.PresentQueueFamily(),
		m_surface.handle, &supported);
	if (res != VK_SUCCESS)
	{
		Vulkan::LogVulkanResult("RecreateSurface", res, "vkGetPhysicalDeviceSurfaceSupportKHR failed: ");
		return false;
	}
	if (!supported)
	{
		// The window went away under the surface, or moved where the GPU cannot present: the
		// host's doing, not the program's, so it is reported like any failed rebuild.
		Logging::InfoErrorPrintf("Recreated surface does not support presenting.");
		return false;
	}

	if (!CreateSwapChain())
	{
		DestroySwapChainImages();
		DestroySwapChain();
		return false;
	}
	return true;
}

// ------------------------------------------------------------------------------------------------
// Images.

VkResult VKSwapChain::AcquireNextImage()
{
	// Failures are cached as well: until the result is reset, repeated calls return the same error
	// without trying again.
	if (m_image_acquire_result.has_value())
		return *m_image_acquire_result;
	if (!m_swap_chain)
		return VK_ERROR_SURFACE_LOST_KHR;

	// Moves to the next pair in turn, wrapping to 0, so that this acquire does not signal the
	// semaphore the previous one used. The step is taken even if the acquire then fails.
	m_current_semaphore = (m_current_semaphore + 1) % NumSemaphorePairs;
	VkResult res = vkAcquireNextImageKHR(m_device.Device(), m_swap_chain, AcquireTimeoutNs,
		m_semaphores[m_current_semaphore].image_available, VK_NULL_HANDLE, &m_current_image);
	// No image within the limit: the frame is skipped, and nothing waits on the semaphore.
	if (res == VK_NOT_READY)
		res = VK_TIMEOUT;
	m_image_acquire_result = res;
	// A suboptimal acquire also delivers an image and signals the semaphore, so it needs the wait
	// just like a success.
	m_image_wait_pending = res == VK_SUCCESS || res == VK_SUBOPTIMAL_KHR;
	return res;
}

VkSemaphore VKSwapChain::TakeImageAvailableWait()
{
	// Gives the semaphore out once per acquire. One signal satisfies one wait, so a second
	// submission waiting on it would hang; later calls get a null handle.
	if (!m_image_wait_pending)
		return VK_NULL_HANDLE;
	m_image_wait_pending = false;
	return m_semaphores[m_current_semaphore].image_available;
}

void VKSwapChain::ReleaseCurrentImage()
{
	if (!m_image_acquire_result.has_value())
		return;
	const VkResult held = *m_image_acquire_result;
	// An image is held after these two results alone; after a timeout or an error there is nothing
	// to give back.
	if ((held == VK_SUCCESS || held == VK_SUBOPTIMAL_KHR) && m_device.OptionalExtensions().swapchain_maintenance1)
	{
		// Vulkan demands that the GPU has finished with an image before it is released.
		m_device.WaitForDeviceIdle();
		VkReleaseSwapchainImagesInfoEXT info = {VK_STRUCTURE_TYPE_RELEASE_SWAPCHAIN_IMAGES_INFO_EXT};
		info.swapchain = m_swap_chain;
		info.imageIndexCount = 1;
		info.pImageIndices = &m_current_image;
		const PFN_vkReleaseSwapchainImagesEXT release =
			m_device.OptionalExtensions().maintenance1_khr ? vkReleaseSwapchainImagesKHR : vkReleaseSwapchainImagesEXT;
		// A missing entry point is turned into an error result, so it is logged below rather than
		// called.
		const VkResult res = release ? release(m_device.Device(), &info) : VK_ERROR_EXTENSION_NOT_PRESENT;
		if (res != VK_SUCCESS)
			Vulkan::LogVulkanResult("ReleaseCurrentImage", res, "vkReleaseSwapchainImages() failed: ");
	}
	// Done even when the release failed or the extension is absent, so the next acquire asks the
	// driver again.
	m_image_acquire_result.reset();
	m_image_wait_pending = false;
}

GSTextureVK* VKSwapChain::CurrentImage() const
{
	// Null when there are no images, as after a failed rebuild: index 0 is not below a size of 0.
	return m_current_image < m_images.size() ? m_images[m_current_image].get() : nullptr;
}

VkFormat VKSwapChain::GetTextureFormat() const
{
	const GSTextureVK* image = CurrentImage();
	return image ? image->GetVkFormat() : VK_FORMAT_UNDEFINED;
}

// ------------------------------------------------------------------------------------------------
// Presentation.

bool VKSwapChain::SelectPresentMode(GSVSyncMode& vsyncMode, VkPresentModeKHR& presentMode) const
{
	return SelectPresentMode(m_device, m_surface.handle, vsyncMode, presentMode);
}

void VKSwapChain::RecordPresentReady()
{
	// Needs a current image, since the pointer is used unchecked. The transition must be recorded
	// before the frame is submitted, because presenting requires this layout.
	CurrentImage()->TransitionToLayout(GSTextureVK::Layout::PresentSrc);
}

VkResult VKSwapChain::Present(VkQueue presentQueue)
{
	// Comes first, because a result still cached would make the AcquireNextImage call below return
	// it instead of taking a new image.
	ResetImageAcquireResult();
	const VkSemaphore renderingFinished = RenderingFinishedSemaphore();
	VkPresentInfoKHR info = {VK_STRUCTURE_TYPE_PRESENT_INFO_KHR};
	info.waitSemaphoreCount = 1;
	info.pWaitSemaphores = &renderingFinished;
	info.swapchainCount = 1;
	info.pSwapchains = &m_swap_chain;
	info.pImageIndices = &m_current_image;
	const VkResult presented = vkQueuePresentKHR(presentQueue, &info);
	// The next image is acquired right away. Its outcome is not returned here; it stays cached,
	// and the next AcquireNextImage reports it.
	if (presented == VK_SUCCESS || presented == VK_SUBOPTIMAL_KHR)
		AcquireNextImage();
	return presented;
}
