#include "core/GS/Renderers/Vulkan/VKHostPresenter.h"

#include "core/GS/Renderers/Vulkan/GSDeviceVK.h"
#include "core/GS/Renderers/Vulkan/GSTextureVK.h"
#include "core/GS/Renderers/Vulkan/VKResult.h"
#include "core/GS/Renderers/Vulkan/VKSwapChain.h"

#include "common/Logging.h"
#include "common/Timer.h"

#include <xcb/shm.h>
#include <xcb/xcb.h>

#include <sys/ipc.h>
#include <sys/shm.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>
#include <string_view>

namespace
{
	// The frame's pixels as the server takes them: B, G, R, X bytes of a 32-bit TrueColor pixel.
	constexpr VkFormat kImageFormat = VK_FORMAT_B8G8R8A8_UNORM;
	constexpr uint32_t kBytesPerPixel = 4;
	constexpr uint32_t kRedMask = 0xFF0000;
	constexpr uint32_t kGreenMask = 0x00FF00;
	constexpr uint32_t kBlueMask = 0x0000FF;
	constexpr std::string_view kDri3 = "DRI3";
	// Room left in a request for its header when bands are sized to the server's limit.
	constexpr uint32_t kRequestHeaderBytes = 64;
	// X sizes are 16-bit.
	constexpr uint32_t kMaxXSize = 0xFFFF;

	// Every mode the swap chain knows is offered: a put replaces the whole picture at once, so
	// immediate and mailbox both show whole frames, and FIFO is paced here.
	constexpr std::array<VkPresentModeKHR, 3> kOfferedModes = {
		VK_PRESENT_MODE_IMMEDIATE_KHR, VK_PRESENT_MODE_MAILBOX_KHR, VK_PRESENT_MODE_FIFO_KHR};

	template <typename Reply>
	struct ReplyDeleter
	{
		void operator()(Reply* reply) const { std::free(reply); }
	};
	template <typename Reply>
	using ReplyPtr = std::unique_ptr<Reply, ReplyDeleter<Reply>>;

	// The visual's depth and whether its pixels are 32-bit BGRX in the server's byte order.
	bool VisualFits(const xcb_setup_t* setup, xcb_visualid_t visual, uint8_t& depth)
	{
		if (setup->image_byte_order != XCB_IMAGE_ORDER_LSB_FIRST)
			return false;
		for (xcb_screen_iterator_t screen = xcb_setup_roots_iterator(setup); screen.rem; xcb_screen_next(&screen))
		{
			for (xcb_depth_iterator_t d = xcb_screen_allowed_depths_iterator(screen.data); d.rem; xcb_depth_next(&d))
			{
				for (xcb_visualtype_iterator_t v = xcb_depth_visuals_iterator(d.data); v.rem; xcb_visualtype_next(&v))
				{
					if (v.data->visual_id != visual)
						continue;
					if (v.data->_class != XCB_VISUAL_CLASS_TRUE_COLOR || v.data->red_mask != kRedMask ||
						v.data->green_mask != kGreenMask || v.data->blue_mask != kBlueMask || d.data->depth != 24)
						return false;
					depth = d.data->depth;
					for (xcb_format_iterator_t f = xcb_setup_pixmap_formats_iterator(setup); f.rem; xcb_format_next(&f))
					{
						if (f.data->depth == depth)
							return f.data->bits_per_pixel == 32 && f.data->scanline_pad == 32;
					}
					return false;
				}
			}
		}
		return false;
	}
} // namespace

// ------------------------------------------------------------------------------------------------
// The shared segment: made, attached by the server and marked for removal at once, so that it
// goes away with the process whatever happens; detached and unmapped with the object.

class VKHostPresenter::SharedSegment
{
public:
	// A segment of size bytes the server has attached; null when it cannot be made or the server
	// refuses it (a remote display).
	static std::unique_ptr<SharedSegment> Create(xcb_connection_t* connection, size_t size)
	{
		const int id = shmget(IPC_PRIVATE, size, IPC_CREAT | 0600);
		if (id < 0)
			return nullptr;
		void* address = shmat(id, nullptr, 0);
		if (address == reinterpret_cast<void*>(-1))
		{
			shmctl(id, IPC_RMID, nullptr);
			return nullptr;
		}
		const xcb_shm_seg_t segment = xcb_generate_id(connection);
		// The server only reads from it.
		xcb_generic_error_t* error = xcb_request_check(connection, xcb_shm_attach_checked(connection, segment, id, 1));
		shmctl(id, IPC_RMID, nullptr);
		if (error)
		{
			std::free(error);
			shmdt(address);
			return nullptr;
		}
		return std::unique_ptr<SharedSegment>(new SharedSegment(connection, segment, static_cast<uint8_t*>(address)));
	}

	~SharedSegment()
	{
		xcb_shm_detach(m_connection, m_segment);
		xcb_flush(m_connection);
		shmdt(m_address);
	}
	SharedSegment(const SharedSegment&) = delete;
	SharedSegment& operator=(const SharedSegment&) = delete;

	uint8_t* Address() const { return m_address; }
	xcb_shm_seg_t Id() const { return m_segment; }

private:
	SharedSegment(xcb_connection_t* connection, xcb_shm_seg_t segment, uint8_t* address)
		: m_connection(connection)
		, m_segment(segment)
		, m_address(address)
	{
	}

	xcb_connection_t* m_connection;
	xcb_shm_seg_t m_segment;
	uint8_t* m_address;
};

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
	const char* const value = std::getenv(OverrideVariable);
	const std::string_view choice = value ? value : "";
	if (choice == "swapchain" || window.kind != GSWindowInfo::Kind::X11 ||
		device.DeviceProperties().deviceType != VK_PHYSICAL_DEVICE_TYPE_CPU)
		return nullptr;

	GSVSyncMode mode = vsyncMode;
	const VkPresentModeKHR presentMode = VKSwapChain::ChoosePresentMode(kOfferedModes, mode);
	std::unique_ptr<VKHostPresenter> presenter(new VKHostPresenter(device, window, presentMode, choice != "putimage"));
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
	Disconnect();
}

bool VKHostPresenter::Connect(bool refuseDri3)
{
	m_connection = xcb_connect(m_window.displayName.empty() ? nullptr : m_window.displayName.c_str(), nullptr);
	if (xcb_connection_has_error(m_connection))
	{
		Logging::VerbosePrintf("VK: Cannot connect to X display '%s' to present from the host", m_window.displayName.c_str());
		Disconnect();
		return false;
	}

	// With DRI3 the driver shares its images with the server itself: the swap chain is better.
	if (refuseDri3)
	{
		ReplyPtr<xcb_query_extension_reply_t> dri3(xcb_query_extension_reply(m_connection,
			xcb_query_extension(m_connection, static_cast<uint16_t>(kDri3.size()), kDri3.data()), nullptr));
		if (dri3 && dri3->present)
		{
			Logging::VerbosePrintf("VK: The X server offers DRI3: the swap chain presents");
			Disconnect();
			return false;
		}
	}

	const xcb_window_t window = static_cast<xcb_window_t>(m_window.windowId);
	ReplyPtr<xcb_get_window_attributes_reply_t> attributes(
		xcb_get_window_attributes_reply(m_connection, xcb_get_window_attributes(m_connection, window), nullptr));
	if (!attributes || !VisualFits(xcb_get_setup(m_connection), attributes->visual, m_depth))
	{
		Logging::VerbosePrintf("VK: Window 0x%llx is gone or its pixels are not 32-bit BGRX: the swap chain presents",
			static_cast<unsigned long long>(m_window.windowId));
		Disconnect();
		return false;
	}

	if (m_shared_memory_allowed)
	{
		ReplyPtr<xcb_shm_query_version_reply_t> shm(
			xcb_shm_query_version_reply(m_connection, xcb_shm_query_version(m_connection), nullptr));
		m_server_has_shm = static_cast<bool>(shm);
	}

	m_gc = xcb_generate_id(m_connection);
	const uint32_t noExposures = 0;
	xcb_create_gc(m_connection, m_gc, window, XCB_GC_GRAPHICS_EXPOSURES, &noExposures);
	return true;
}

void VKHostPresenter::Disconnect()
{
	m_segment.reset();
	if (m_connection)
	{
		if (m_gc && !xcb_connection_has_error(m_connection))
			xcb_free_gc(m_connection, m_gc);
		xcb_disconnect(m_connection);
	}
	m_connection = nullptr;
	m_gc = 0;
	m_server_has_shm = false;
}

bool VKHostPresenter::QueryWindowSize(uint32_t& width, uint32_t& height)
{
	ReplyPtr<xcb_get_geometry_reply_t> geometry(xcb_get_geometry_reply(m_connection,
		xcb_get_geometry(m_connection, static_cast<xcb_drawable_t>(m_window.windowId)), nullptr));
	if (!geometry)
		return false;
	width = geometry->width;
	height = geometry->height;
	return true;
}

bool VKHostPresenter::BuildImages()
{
	m_window_lost = false;
	uint32_t width = 0;
	uint32_t height = 0;
	if (!m_connection || !QueryWindowSize(width, height))
	{
		Logging::InfoErrorPrintf("VK: The window to present to is gone");
		return false;
	}
	// As the swap chain's extent: the window's own size, at least one pixel.
	width = std::clamp(width, 1u, kMaxXSize);
	height = std::clamp(height, 1u, kMaxXSize);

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
	m_pitch = width * kBytesPerPixel;
	const size_t size = static_cast<size_t>(m_pitch) * height;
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

	if (m_server_has_shm)
	{
		m_segment = SharedSegment::Create(m_connection, size);
		if (!m_segment)
		{
			// A server that cannot reach this process's memory refuses every segment: bands from now on.
			Logging::InfoPrintf("VK: The X server cannot attach shared memory; presenting with PutImage in bands");
			m_server_has_shm = false;
		}
	}

	m_window.surfaceWidth = width;
	m_window.surfaceHeight = height;
	return true;
}

void VKHostPresenter::DestroyImages()
{
	m_image_acquire_result.reset();
	m_segment.reset();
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

void VKHostPresenter::PutFrame()
{
	const xcb_window_t window = static_cast<xcb_window_t>(m_window.windowId);
	const uint16_t width = static_cast<uint16_t>(m_window.surfaceWidth);
	const uint16_t height = static_cast<uint16_t>(m_window.surfaceHeight);
	if (m_segment)
	{
		std::memcpy(m_segment->Address(), m_mapped, static_cast<size_t>(m_pitch) * height);
		xcb_shm_put_image(m_connection, window, m_gc, width, height, 0, 0, width, height, 0, 0, m_depth,
			XCB_IMAGE_FORMAT_Z_PIXMAP, 0, m_segment->Id(), 0);
		return;
	}

	const uint32_t requestLimit = xcb_get_maximum_request_length(m_connection) * 4;
	const uint32_t bandBytes = std::min(BandBytes, requestLimit > kRequestHeaderBytes ? requestLimit - kRequestHeaderBytes : 0u);
	const uint32_t bandRows = std::max(bandBytes / m_pitch, 1u);
	for (uint32_t row = 0; row < height; row += bandRows)
	{
		const uint32_t rows = std::min(bandRows, height - row);
		xcb_put_image(m_connection, XCB_IMAGE_FORMAT_Z_PIXMAP, window, m_gc, width, static_cast<uint16_t>(rows), 0,
			static_cast<int16_t>(row), 0, m_depth, rows * m_pitch, m_mapped + static_cast<size_t>(row) * m_pitch);
	}
}

VkResult VKHostPresenter::Present(VkQueue)
{
	m_image_acquire_result.reset();
	if (!m_connection || !m_texture)
		return VK_ERROR_SURFACE_LOST_KHR;

	// FIFO shows at most one frame per refresh: the next put waits for the next refresh.
	if (m_present_mode == VK_PRESENT_MODE_FIFO_KHR)
	{
		const float rate = m_window.surfaceRefreshRate > 0.0f ? m_window.surfaceRefreshRate : DefaultRefreshRate;
		const uint64_t period = Stopwatch::SecondsToTicks(1.0 / static_cast<double>(rate));
		if (m_last_present_tick != 0)
			Threading::SleepUntilTick(m_last_present_tick + period);
	}

	PutFrame();
	m_last_present_tick = Stopwatch::NowTicks();

	// One round trip: the server has taken the picture (the segment and the buffer may be written
	// again), and the answer tells whether the window still exists and has kept its size.
	uint32_t width = 0;
	uint32_t height = 0;
	const bool exists = QueryWindowSize(width, height);
	// Errors of the puts (a window destroyed meanwhile) arrive as events; nothing else is asked for.
	while (xcb_generic_event_t* event = xcb_poll_for_event(m_connection))
		std::free(event);
	if (!exists || xcb_connection_has_error(m_connection))
	{
		m_window_lost = true;
		return VK_SUCCESS;
	}
	if (std::clamp(width, 1u, kMaxXSize) != m_window.surfaceWidth || std::clamp(height, 1u, kMaxXSize) != m_window.surfaceHeight)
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
	Disconnect();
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
