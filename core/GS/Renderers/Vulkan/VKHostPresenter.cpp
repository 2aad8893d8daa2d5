#include "core/GS/Renderers/Vulkan/VKHostPresenter.h"

#include "core/GS/Renderers/Vulkan/GSDeviceVK.h"
#include "core/GS/Renderers/Vulkan/GSTextureVK.h"
#include "core/GS/Renderers/Vulkan/VKResult.h"
#include "core/GS/Renderers/Vulkan/VKSwapChain.h"

#include "common/Logging.h"

#include <array>
#include <string_view>

namespace
{
	// The frame's pixels as the server takes them: B, G, R, X bytes of a 32-bit TrueColor pixel.
	constexpr VkFormat kImageFormat = VK_FORMAT_B8G8R8A8_UNORM;
	constexpr std::string_view kLogPrefix = "VK";

	// Every mode the swap chain knows is offered: a put replaces the whole picture at once, so
	// immediate and mailbox both show whole frames, and FIFO is paced here.
	constexpr std::array<VkPresentModeKHR, 3> kOfferedModes = {
		VK_PRESENT_MODE_IMMEDIATE_KHR, VK_PRESENT_MODE_MAILBOX_KHR, VK_PRESENT_MODE_FIFO_KHR};
} // namespace

// ------------------------------------------------------------------------------------------------
// Creation.

VKHostPresenter::VKHostPresenter(GSDeviceVK& device, const GSWindowInfo& window, VkPresentModeKHR presentMode,
	bool sharedMemoryAllowed)
	: m_device(device)
	, m_window(window)
	, m_present_mode(presentMode)
	, m_shared_memory_allowed(sharedMemoryAllowed)
{
}

std::unique_ptr<VKHostPresenter> VKHostPresenter::Create(GSDeviceVK& device, const GSWindowInfo& window, GSVSyncMode& vsyncMode)
{
	const X11HostImagePut::Override choice = X11HostImagePut::ReadOverride(OverrideVariable);
	if (choice == X11HostImagePut::Override::DriverPresents || window.kind != GSWindowInfo::Kind::X11 ||
		device.DeviceProperties().deviceType != VK_PHYSICAL_DEVICE_TYPE_CPU)
		return nullptr;

	GSVSyncMode mode = vsyncMode;
	const VkPresentModeKHR presentMode = VKSwapChain::ChoosePresentMode(kOfferedModes, mode);
	std::unique_ptr<VKHostPresenter> presenter(new VKHostPresenter(device, window, presentMode, choice != X11HostImagePut::Override::BandsOnly));
	if (!presenter->Connect(true) || !presenter->BuildImages())
		return nullptr;
	vsyncMode = mode;
	Logging::InfoPrintf("VK: Presenting %ux%u frames from the host through %s in present mode %s",
		presenter->m_window.surfaceWidth, presenter->m_window.surfaceHeight,
		presenter->UsesSharedMemory() ? "MIT-SHM" : "PutImage in bands", VKSwapChain::PresentModeName(presentMode));
	return presenter;
}

VKHostPresenter::~VKHostPresenter()
{
	DestroyImages();
	m_put.reset();
}

bool VKHostPresenter::Connect(bool refuseDri3)
{
	m_put = X11HostImagePut::Connect(m_window, refuseDri3, m_shared_memory_allowed, kLogPrefix);
	return static_cast<bool>(m_put);
}

bool VKHostPresenter::BuildImages()
{
	m_window_lost = false;
	uint32_t width = 0;
	uint32_t height = 0;
	// As the swap chain's extent: the window's own size, at least one pixel.
	if (!m_put || !m_put->QueryWindowSize(width, height))
	{
		Logging::InfoErrorPrintf("VK: The window to present to is gone");
		return false;
	}

	VkImageCreateInfo image = {VK_STRUCTURE_TYPE_IMAGE_CREATE_INFO};
	image.imageType = VK_IMAGE_TYPE_2D;
	image.format = kImageFormat;
	image.extent = {width, height, 1};
	image.mipLevels = 1;
	image.arrayLayers = 1;
	image.samples = VK_SAMPLE_COUNT_1_BIT;
	image.tiling = VK_IMAGE_TILING_OPTIMAL;
	image.usage = VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT | VK_IMAGE_USAGE_TRANSFER_SRC_BIT | VK_IMAGE_USAGE_TRANSFER_DST_BIT;
	image.sharingMode = VK_SHARING_MODE_EXCLUSIVE;
	image.initialLayout = VK_IMAGE_LAYOUT_UNDEFINED;
	VmaAllocationCreateInfo imageMemory = {};
	imageMemory.usage = VMA_MEMORY_USAGE_GPU_ONLY;
	VkResult res = vmaCreateImage(m_device.Allocator(), &image, &imageMemory, &m_image, &m_image_allocation, nullptr);
	if (res != VK_SUCCESS)
	{
		Vulkan::LogVulkanResult("VKHostPresenter", res, "vmaCreateImage() failed: ");
		return false;
	}
	m_texture = GSTextureVK::Adopt(m_device, m_image, KindRenderTarget, GSTextureFormat::RGBA8,
		static_cast<int32_t>(width), static_cast<int32_t>(height), 1, kImageFormat);
	if (!m_texture)
	{
		DestroyImages();
		return false;
	}

	// Rows at the window's pitch: the buffer is the picture the server takes, byte for byte.
	m_put->SetFrameSize(width, height);
	const size_t size = static_cast<size_t>(m_put->Pitch()) * height;
	VkBufferCreateInfo buffer = {VK_STRUCTURE_TYPE_BUFFER_CREATE_INFO};
	buffer.size = size;
	buffer.usage = VK_BUFFER_USAGE_TRANSFER_DST_BIT;
	buffer.sharingMode = VK_SHARING_MODE_EXCLUSIVE;
	VmaAllocationCreateInfo bufferMemory = {};
	bufferMemory.flags = VMA_ALLOCATION_CREATE_MAPPED_BIT;
	bufferMemory.requiredFlags = VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT | VK_MEMORY_PROPERTY_HOST_COHERENT_BIT;
	bufferMemory.preferredFlags = VK_MEMORY_PROPERTY_HOST_CACHED_BIT;
	VmaAllocationInfo mapping = {};
	res = vmaCreateBuffer(m_device.Allocator(), &buffer, &bufferMemory, &m_buffer, &m_buffer_allocation, &mapping);
	if (res != VK_SUCCESS)
	{
		Vulkan::LogVulkanResult("VKHostPresenter", res, "vmaCreateBuffer() failed: ");
		DestroyImages();
		return false;
	}
	m_mapped = static_cast<const uint8_t*>(mapping.pMappedData);

	m_window.surfaceWidth = width;
	m_window.surfaceHeight = height;
	return true;
}

void VKHostPresenter::DestroyImages()
{
	m_image_acquire_result.reset();
	if (m_texture)
		m_texture->Destroy(false);
	m_texture.reset();
	vmaDestroyImage(m_device.Allocator(), m_image, m_image_allocation);
	m_image = VK_NULL_HANDLE;
	m_image_allocation = nullptr;
	vmaDestroyBuffer(m_device.Allocator(), m_buffer, m_buffer_allocation);
	m_buffer = VK_NULL_HANDLE;
	m_buffer_allocation = nullptr;
	m_mapped = nullptr;
}

// ------------------------------------------------------------------------------------------------
// Frames.

bool VKHostPresenter::SelectPresentMode(GSVSyncMode& vsyncMode, VkPresentModeKHR& presentMode) const
{
	presentMode = VKSwapChain::ChoosePresentMode(kOfferedModes, vsyncMode);
	return true;
}

VkResult VKHostPresenter::AcquireNextImage()
{
	if (m_image_acquire_result.has_value())
		return *m_image_acquire_result;
	if (!m_texture || m_window_lost)
		return VK_ERROR_SURFACE_LOST_KHR;
	m_image_acquire_result = VK_SUCCESS;
	return VK_SUCCESS;
}

void VKHostPresenter::RecordPresentReady()
{
	const VkCommandBuffer commandBuffer = m_device.CurrentCommandBuffer();
	m_texture->TransitionToLayout(GSTextureVK::Layout::TransferSrc);
	VkBufferImageCopy region = {};
	region.imageSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1};
	region.imageExtent = {m_window.surfaceWidth, m_window.surfaceHeight, 1};
	vkCmdCopyImageToBuffer(commandBuffer, m_image, m_texture->GetVkLayout(), m_buffer, 1, &region);

	// The copy is made visible to the host reads that follow the submission's fence.
	VkBufferMemoryBarrier barrier = {VK_STRUCTURE_TYPE_BUFFER_MEMORY_BARRIER};
	barrier.srcAccessMask = VK_ACCESS_TRANSFER_WRITE_BIT;
	barrier.dstAccessMask = VK_ACCESS_HOST_READ_BIT;
	barrier.srcQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
	barrier.dstQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
	barrier.buffer = m_buffer;
	barrier.size = VK_WHOLE_SIZE;
	vkCmdPipelineBarrier(commandBuffer, VK_PIPELINE_STAGE_TRANSFER_BIT, VK_PIPELINE_STAGE_HOST_BIT, 0, 0, nullptr, 1, &barrier,
		0, nullptr);
}

VkResult VKHostPresenter::Present(VkQueue)
{
	m_image_acquire_result.reset();
	if (!m_put || !m_texture)
		return VK_ERROR_SURFACE_LOST_KHR;

	// FIFO shows at most one frame per refresh: the next put waits for the next refresh.
	if (m_present_mode == VK_PRESENT_MODE_FIFO_KHR)
		m_put->WaitForRefresh(m_window.surfaceRefreshRate);
	m_put->Put(m_mapped, X11HostImagePut::RowOrder::TopDown);

	// One round trip: the server has taken the picture (the buffer may be written again), and the
	// answer tells whether the window still exists and has kept its size.
	uint32_t width = 0;
	uint32_t height = 0;
	if (!m_put->Settle(width, height))
	{
		m_window_lost = true;
		return VK_SUCCESS;
	}
	if (width != m_window.surfaceWidth || height != m_window.surfaceHeight)
		return VK_ERROR_OUT_OF_DATE_KHR;
	return VK_SUCCESS;
}

// ------------------------------------------------------------------------------------------------
// Rebuilds.

bool VKHostPresenter::RebuildForSize(uint32_t width, uint32_t height, float scale)
{
	// As with the swap chain, the window's own size wins over the one asked for.
	(void)width;
	(void)height;
	DestroyImages();
	m_window.surfaceScale = scale;
	if (!BuildImages())
	{
		DestroyImages();
		m_window.surfaceWidth = 0;
		m_window.surfaceHeight = 0;
		return false;
	}
	return true;
}

bool VKHostPresenter::ChangePresentMode(VkPresentModeKHR mode)
{
	m_present_mode = mode;
	return true;
}

bool VKHostPresenter::RecreateSurface(const GSWindowInfo& window)
{
	// The frames in flight still draw into the image.
	m_device.WaitForDeviceIdle();
	DestroyImages();
	m_put.reset();
	m_window = window;
	if (window.kind != GSWindowInfo::Kind::X11 || !Connect(false) || !BuildImages())
	{
		DestroyImages();
		m_window.surfaceWidth = 0;
		m_window.surfaceHeight = 0;
		return false;
	}
	return true;
}

VkFormat VKHostPresenter::GetTextureFormat() const
{
	return m_texture ? m_texture->GetVkFormat() : VK_FORMAT_UNDEFINED;
}
