#pragma once

#include "core/GS/Renderers/Vulkan/VKPresenter.h"

#include "core/GS/Renderers/Common/GSDeviceTypes.h"

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

class GSDeviceVK;
class GSTextureVK;

// The presentation surface of an X11 window, the swap chain on it, one texture per swap-chain
// image and the semaphores that order acquisition, rendering and presentation. It picks the
// surface format, the present mode for a vsync mode, the image count and the extent, and it
// rebuilds itself for a new size, a new present mode or a lost surface.
//
// The surface is made on an Xlib connection of its own, opened from the window's display name:
// the window thread's connection belongs to that thread. The connection lives exactly as long as
// the surface.
//
// Used only on the thread that owns the device.
class VKSwapChain final : public VKPresenter
{
public:
	// Pairs of {image available, rendering finished}, one pair per acquired image in rotation.
	static constexpr uint32_t NumSemaphorePairs = 4;
	// An acquisition gives up after a second: a stalled presentation engine skips the frame
	// instead of blocking the GS thread for good.
	static constexpr uint64_t AcquireTimeoutNs = 1'000'000'000;

	// A surface with the connection it was made on.
	struct Surface
	{
		VkSurfaceKHR handle = VK_NULL_HANDLE;
		Display* display = nullptr;

		explicit operator bool() const { return handle != VK_NULL_HANDLE; }
	};

	// A surface on the window; empty for a surfaceless window or on failure (logged).
	static Surface CreateVulkanSurface(VkInstance instance, VkPhysicalDevice physicalDevice, const GSWindowInfo& window);
	// Destroys the surface, then closes its connection; leaves it empty.
	static void DestroyVulkanSurface(VkInstance instance, VkPhysicalDevice physicalDevice, Surface& surface);

	// The present mode for a vsync mode from what the surface offers; the vsync mode comes back
	// changed when the surface lacks the one asked for (with a warning).
	static VkPresentModeKHR ChoosePresentMode(std::span<const VkPresentModeKHR> offered, GSVSyncMode& vsyncMode);
	// ChoosePresentMode over the surface's own list; false when the list cannot be read or is empty.
	static bool SelectPresentMode(const GSDeviceVK& device, VkSurfaceKHR surface, GSVSyncMode& vsyncMode,
		VkPresentModeKHR& presentMode);
	// The format of the images for the first format the surface reports: sRGB becomes UNORM.
	static VkFormat ChooseSurfaceFormat(VkFormat firstReported);
	// 3 images for mailbox, else 2, within the surface's limits.
	static uint32_t ChooseImageCount(VkPresentModeKHR presentMode, const VkSurfaceCapabilitiesKHR& capabilities);
	// The surface's extent, or the window's size when the surface leaves it to the swap chain,
	// clamped to the surface's limits.
	static VkExtent2D ChooseExtent(const VkSurfaceCapabilitiesKHR& capabilities, uint32_t windowWidth, uint32_t windowHeight);
	static const char* PresentModeName(VkPresentModeKHR mode);

	// A swap chain on the surface; null on failure, when the surface stays with the caller. On
	// success the swap chain owns the surface.
	static std::unique_ptr<VKSwapChain> Create(GSDeviceVK& device, const GSWindowInfo& window, Surface& surface,
		VkPresentModeKHR presentMode, std::optional<bool> exclusiveFullscreenControl);

	~VKSwapChain() override;
	VKSwapChain(const VKSwapChain&) = delete;
	VKSwapChain& operator=(const VKSwapChain&) = delete;

	// Acquires the next image, or answers the held result again while an image is held. Without
	// a swap chain the surface counts as lost; after the time limit the result is VK_TIMEOUT.
	VkResult AcquireNextImage() override;
	// Gives the held image up (back to the engine where the maintenance extension allows).
	void ReleaseCurrentImage() override;
	// Forgets the held image after it was presented.
	void ResetImageAcquireResult()
	{
		m_image_acquire_result.reset();
		m_image_wait_pending = false;
	}
	// The image-available semaphore of the held image for the first submission that writes the
	// image, which must wait for it; null for every later one (the semaphore is signalled once,
	// and later submissions follow the first in queue order).
	VkSemaphore TakeImageAvailableWait() override;
	bool HoldsImage() const { return m_image_acquire_result.has_value(); }

	// Rebuilds at this size (0 x 0 takes the surface's) and scale; false leaves no swap chain.
	bool RebuildForSize(uint32_t width, uint32_t height, float scale) override;
	bool ChangePresentMode(VkPresentModeKHR mode) override;
	// A new surface on another window and a swap chain on it; false leaves neither.
	bool RecreateSurface(const GSWindowInfo& window) override;

	// SelectPresentMode over this swap chain's surface.
	bool SelectPresentMode(GSVSyncMode& vsyncMode, VkPresentModeKHR& presentMode) const override;
	// Moves the held image to the presentation layout.
	void RecordPresentReady() override;
	// Queues the held image for presentation after the rendering-finished semaphore, then
	// acquires the next one ahead.
	bool ReadsImageOnHost() const override { return false; }
	VkResult Present(VkQueue presentQueue) override;

	// The format of the images; VK_FORMAT_UNDEFINED without any.
	VkFormat GetTextureFormat() const override;

	const GSWindowInfo& Window() const override { return m_window; }
	VkSurfaceKHR SurfaceHandle() const { return m_surface.handle; }
	VkSwapchainKHR Handle() const { return m_swap_chain; }
	VkPresentModeKHR PresentMode() const override { return m_present_mode; }
	uint32_t ImageCount() const { return static_cast<uint32_t>(m_images.size()); }
	uint32_t CurrentImageIndex() const { return m_current_image; }
	GSTextureVK* CurrentImage() const override;
	VkSemaphore ImageAvailableSemaphore() const { return m_semaphores[m_current_semaphore].image_available; }
	VkSemaphore RenderingFinishedSemaphore() const override { return m_semaphores[m_current_semaphore].rendering_finished; }

private:
	struct SemaphorePair
	{
		VkSemaphore image_available;
		VkSemaphore rendering_finished;
	};

	VKSwapChain(GSDeviceVK& device, const GSWindowInfo& window, Surface surface, VkPresentModeKHR presentMode,
		std::optional<bool> exclusiveFullscreenControl);

	// The surface format: the first one reported, sRGB turned into UNORM; none on failure.
	std::optional<VkSurfaceFormatKHR> SelectSurfaceFormat() const;
	bool CreateSwapChain();
	void DestroySwapChainImages();
	// Also sets the window size to 0 x 0.
	void DestroySwapChain();

	GSDeviceVK& m_device;
	GSWindowInfo m_window;
	Surface m_surface;
	VkSwapchainKHR m_swap_chain = VK_NULL_HANDLE;
	std::vector<std::unique_ptr<GSTextureVK>> m_images;
	std::array<SemaphorePair, NumSemaphorePairs> m_semaphores{};
	uint32_t m_current_image = 0;
	uint32_t m_current_semaphore = 0;
	VkPresentModeKHR m_present_mode;
	std::optional<VkResult> m_image_acquire_result;
	// Set while the held image's semaphore is signalled and no submission has waited for it.
	bool m_image_wait_pending = false;
	std::optional<bool> m_exclusive_fullscreen_control;
};
