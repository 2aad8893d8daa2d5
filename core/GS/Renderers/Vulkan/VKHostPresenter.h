#pragma once

#include "core/GS/Renderers/Vulkan/VKPresenter.h"
#include "core/GS/Renderers/Vulkan/VKMemoryAllocator.h"

#include <cstdint>
#include <memory>
#include <optional>

struct xcb_connection_t;
class GSDeviceVK;

// Presentation of a CPU device (lavapipe) on an X server without DRI3. There the driver's own
// swap chain sends each frame as one PutImage of the whole picture plus a geometry round trip,
// and the server spends tens of milliseconds a frame taking it in. This presenter draws the
// frame into an image of the window's size, copies it to a host-visible buffer in the same
// submission, and puts it on the window with MIT-SHM (a shared segment the server reads in place),
// or with PutImage in bands of rows where the server refuses shared memory (a remote display).
//
// It talks to the server on an XCB connection of its own, opened from the window's display name:
// X errors then arrive as events on that connection and never reach a process-wide handler.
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
	// PutImage requests are cut into bands of at most this many bytes: the server takes a band
	// in a fraction of the time one request of the whole picture costs it.
	static constexpr uint32_t BandBytes = 256 * 1024;
	// The display rate vsync paces to when the host reports none.
	static constexpr float DefaultRefreshRate = 60.0f;

	// The presenter for the window when this device and server call for it; null when the swap
	// chain serves (a GPU, a server with DRI3, a window whose pixels are not 32-bit BGRX, the
	// override) or on failure (logged). The vsync mode comes back changed as the swap chain's
	// choice would change it.
	static std::unique_ptr<VKHostPresenter> Create(GSDeviceVK& device, const GSWindowInfo& window, GSVSyncMode& vsyncMode);

	~VKHostPresenter() override;
	VKHostPresenter(const VKHostPresenter&) = delete;
	VKHostPresenter& operator=(const VKHostPresenter&) = delete;

	// True while frames go through the shared segment, false while they go in bands.
	bool UsesSharedMemory() const { return static_cast<bool>(m_segment); }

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
	class SharedSegment;

	VKHostPresenter(GSDeviceVK& device, const GSWindowInfo& window, VkPresentModeKHR presentMode, bool sharedMemoryAllowed);

	// Opens the connection to the window's server and checks the window's pixel layout; false
	// (with the reason logged) when this presenter cannot serve it.
	bool Connect(bool refuseDri3);
	void Disconnect();
	// The window's size now; false when the window is gone.
	bool QueryWindowSize(uint32_t& width, uint32_t& height);
	// The image, its host buffer and the shared segment at the window's current size.
	bool BuildImages();
	void DestroyImages();
	// Puts the host buffer on the window: through the segment, else in bands.
	void PutFrame();

	GSDeviceVK& m_device;
	GSWindowInfo m_window;
	VkPresentModeKHR m_present_mode;
	bool m_shared_memory_allowed;

	xcb_connection_t* m_connection = nullptr;
	uint32_t m_gc = 0;
	uint8_t m_depth = 0;
	bool m_server_has_shm = false;

	VkImage m_image = VK_NULL_HANDLE;
	VmaAllocation m_image_allocation = nullptr;
	std::unique_ptr<GSTextureVK> m_texture;
	VkBuffer m_buffer = VK_NULL_HANDLE;
	VmaAllocation m_buffer_allocation = nullptr;
	const uint8_t* m_mapped = nullptr;
	uint32_t m_pitch = 0;
	std::unique_ptr<SharedSegment> m_segment;

	std::optional<VkResult> m_image_acquire_result;
	// Set when the window went away under the presenter: the next acquisition reports the
	// surface lost.
	bool m_window_lost = false;
	// The tick of the last put, for vsync's pacing.
	uint64_t m_last_present_tick = 0;
};
