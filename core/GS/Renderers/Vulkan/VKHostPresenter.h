#pragma once

#include "core/GS/Renderers/Common/X11HostImagePut.h"
#include "core/GS/Renderers/Vulkan/VKPresenter.h"
#include "core/GS/Renderers/Vulkan/VKMemoryAllocator.h"

#include <cstdint>
#include <memory>
#include <optional>

class GSDeviceVK;

// Presentation of a CPU device (lavapipe) on an X server without DRI3. There the driver's own
// swap chain sends each frame as one PutImage of the whole picture plus a geometry round trip,
// and the server spends tens of milliseconds a frame taking it in. This presenter draws the
// frame into an image of the window's size, copies it to a host-visible buffer in the same
// submission, and puts it on the window with X11HostImagePut (MIT-SHM, or PutImage in bands of rows
// where the server refuses shared memory).
//
// The choice can be overridden with the environment variable KVEX_VK_HOST_PRESENT, read at each
// creation: "swapchain" keeps the swap chain wherever it would be taken; "putimage" takes this
// presenter without shared memory, as on a remote server.
//
// Used only on the thread that owns the device.
class VKHostPresenter final : public VKPresenter
{
public:
	static constexpr const char* OverrideVariable = "KVEX_VK_HOST_PRESENT";
	static constexpr float DefaultRefreshRate = X11HostImagePut::DefaultRefreshRate;

	// The presenter for the window when this device and server call for it; null when the swap
	// chain serves (a GPU, a server with DRI3, a window whose pixels are not 32-bit BGRX, the
	// override) or on failure (logged). The vsync mode comes back changed as the swap chain's
	// choice would change it.
	static std::unique_ptr<VKHostPresenter> Create(GSDeviceVK& device, const GSWindowInfo& window, GSVSyncMode& vsyncMode);

	~VKHostPresenter() override;
	VKHostPresenter(const VKHostPresenter&) = delete;
	VKHostPresenter& operator=(const VKHostPresenter&) = delete;

	// True while frames go through the shared segment, false while they go in bands.
	bool UsesSharedMemory() const { return m_put && m_put->UsesSharedMemory(); }

	bool SelectPresentMode(GSVSyncMode& vsyncMode, VkPresentModeKHR& presentMode) const override;
	VkResult AcquireNextImage() override;
	void ReleaseCurrentImage() override { m_image_acquire_result.reset(); }
	VkSemaphore TakeImageAvailableWait() override { return VK_NULL_HANDLE; }
	VkSemaphore RenderingFinishedSemaphore() const override { return VK_NULL_HANDLE; }
	// Moves the image to a transfer source and copies it into the host buffer.
	void RecordPresentReady() override;
	bool ReadsImageOnHost() const override { return true; }
	VkResult Present(VkQueue presentQueue) override;
	bool RebuildForSize(uint32_t width, uint32_t height, float scale) override;
	bool ChangePresentMode(VkPresentModeKHR mode) override;
	bool RecreateSurface(const GSWindowInfo& window) override;
	VkFormat GetTextureFormat() const override;
	GSTextureVK* CurrentImage() const override { return m_texture.get(); }
	const GSWindowInfo& Window() const override { return m_window; }
	VkPresentModeKHR PresentMode() const override { return m_present_mode; }

private:
	VKHostPresenter(GSDeviceVK& device, const GSWindowInfo& window, VkPresentModeKHR presentMode, bool sharedMemoryAllowed);

	// Opens the connection to the window's server and checks the window's pixel layout; false
	// (with the reason logged) when this presenter cannot serve it.
	bool Connect(bool refuseDri3);
	// The image, its host buffer and the shared segment at the window's current size.
	bool BuildImages();
	void DestroyImages();

	GSDeviceVK& m_device;
	GSWindowInfo m_window;
	VkPresentModeKHR m_present_mode;
	bool m_shared_memory_allowed;

	std::unique_ptr<X11HostImagePut> m_put;

	VkImage m_image = VK_NULL_HANDLE;
	VmaAllocation m_image_allocation = nullptr;
	std::unique_ptr<GSTextureVK> m_texture;
	VkBuffer m_buffer = VK_NULL_HANDLE;
	VmaAllocation m_buffer_allocation = nullptr;
	const uint8_t* m_mapped = nullptr;

	std::optional<VkResult> m_image_acquire_result;
	// Set when the window went away under the presenter: the next acquisition reports the
	// surface lost.
	bool m_window_lost = false;
};
