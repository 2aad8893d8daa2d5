#pragma once

#include "core/GS/Renderers/Vulkan/VKLoader.h"

#include "core/GS/Renderers/Common/GSDeviceTypes.h"

class GSTextureVK;

// What the device's presentation slots drive to put a frame on the window: an image to draw the
// frame into, acquired and handed over once per frame. The swap chain is one; the host presenter
// (a CPU device on a server without direct rendering) is the other. The device does not care
// which one runs.
//
// Used only on the thread that owns the device.
class VKPresenter
{
public:
	virtual ~VKPresenter() = default;

	// The present mode for a vsync mode from what this presenter's window offers; the vsync mode
	// comes back changed when the mode asked for is not offered. False when nothing can be asked.
	virtual bool SelectPresentMode(GSVSyncMode& vsyncMode, VkPresentModeKHR& presentMode) const = 0;

	// Acquires the next image, or answers the held result again while an image is held.
	// VK_SUBOPTIMAL_KHR / VK_ERROR_OUT_OF_DATE_KHR ask for a rebuild at the window's size,
	// VK_ERROR_SURFACE_LOST_KHR for a new surface.
	virtual VkResult AcquireNextImage() = 0;
	// Gives the held image up without presenting it.
	virtual void ReleaseCurrentImage() = 0;
	// The semaphore the first submission that writes the held image waits for; null when none.
	virtual VkSemaphore TakeImageAvailableWait() = 0;
	// The semaphore the presenting submission signals; null when the presentation needs none.
	virtual VkSemaphore RenderingFinishedSemaphore() const = 0;
	// Records, in the device's draw command buffer, what readies the drawn image for presentation.
	virtual void RecordPresentReady() = 0;
	// True when Present reads what the submission wrote on the host: the device then waits for
	// the submission to complete before it calls Present.
	virtual bool ReadsImageOnHost() const = 0;
	// Hands the held image to the window after the submission that draws it; forgets the held
	// image. VK_ERROR_OUT_OF_DATE_KHR asks for a rebuild before the next frame.
	virtual VkResult Present(VkQueue presentQueue) = 0;

	// Rebuilds at this size (0 x 0 takes the window's) and scale; false leaves nothing to present to.
	virtual bool RebuildForSize(uint32_t width, uint32_t height, float scale) = 0;
	virtual bool ChangePresentMode(VkPresentModeKHR mode) = 0;
	// Presents on another window from now on; false leaves nothing to present to.
	virtual bool RecreateSurface(const GSWindowInfo& window) = 0;

	// The format of the images; VK_FORMAT_UNDEFINED without any.
	virtual VkFormat GetTextureFormat() const = 0;
	virtual GSTextureVK* CurrentImage() const = 0;
	virtual const GSWindowInfo& Window() const = 0;
	virtual VkPresentModeKHR PresentMode() const = 0;
};
