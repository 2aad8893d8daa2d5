/*
 * Records copies of texture rectangles into a buffer the CPU can read, and hands out a pointer to
 * the bytes once they have arrived. The calls go in a fixed order: QueueReadback records the copy
 * and notes its fence counter, rectangle and pitch; WaitForReadback turns the counter into a wait;
 * Map uses the rectangle and pitch to drop stale CPU cache lines. Only one set of these notes is
 * kept, so queueing again replaces them and the later calls speak for the newest copy alone. Map
 * itself does not wait, so its pointer may show old bytes if WaitForReadback was skipped.
 */
#include "core/GS/Renderers/Vulkan/GSDownloadTextureVK.h"

#include "core/GS/GSPerfCounters.h"
#include "core/GS/Renderers/Vulkan/GSDeviceVK.h"
#include "core/GS/Renderers/Vulkan/GSTextureVK.h"
#include "core/GS/Renderers/Vulkan/VKResult.h"

GSDownloadTextureVK::GSDownloadTextureVK(GSDeviceVK& device, uint32_t width, uint32_t height, GSTextureFormat format,
	VkBuffer buffer, VmaAllocation allocation, uint8_t* mapped, uint32_t size)
	: GSDownloadTexture(width, height, format)
	, m_device(device)
	, m_buffer(buffer)
	, m_allocation(allocation)
	, m_buffer_pointer(mapped)
	, m_buffer_size(size)
{
}

GSDownloadTextureVK::~GSDownloadTextureVK()
{
	// A copy into the buffer may still be recorded or running, so the buffer goes to the device's
	// deferred queue instead of being destroyed here.
	if (m_buffer)
		m_device.DeferBufferDestruction(m_buffer, m_allocation);
}

std::unique_ptr<GSDownloadTextureVK> GSDownloadTextureVK::Create(GSDeviceVK& device, uint32_t width, uint32_t height,
	GSTextureFormat format)
{
	const uint32_t alignment = static_cast<uint32_t>(device.DeviceProperties().limits.optimalBufferCopyRowPitchAlignment);
	const size_t size = GSTexture::AlignedUploadSize(width, height, format, alignment);

	VkBufferCreateInfo info = {VK_STRUCTURE_TYPE_BUFFER_CREATE_INFO};
	info.size = size;
	info.usage = VK_BUFFER_USAGE_TRANSFER_DST_BIT;
	info.sharingMode = VK_SHARING_MODE_EXCLUSIVE;
	VmaAllocationCreateInfo memory = {};
	// Mapped for the whole life of the allocation, which is why Map and EndMap only hand out and
	// withdraw a pointer.
	memory.flags = VMA_ALLOCATION_CREATE_MAPPED_BIT;
	memory.usage = VMA_MEMORY_USAGE_UNKNOWN;
	memory.requiredFlags = VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT;
	// Cached memory makes CPU reads fast but need not be coherent; that is what makes the
	// invalidation in Map necessary.
	memory.preferredFlags = VK_MEMORY_PROPERTY_HOST_CACHED_BIT;
	VkBuffer buffer = VK_NULL_HANDLE;
	VmaAllocation allocation = nullptr;
	VmaAllocationInfo mapping = {};
	const VkResult res = vmaCreateBuffer(device.Allocator(), &info, &memory, &buffer, &allocation, &mapping);
	if (res != VK_SUCCESS)
	{
		Vulkan::LogVulkanResult("Create", res, "vmaCreateBuffer() failed: ");
		return nullptr;
	}
	return std::unique_ptr<GSDownloadTextureVK>(new GSDownloadTextureVK(device, width, height, format, buffer, allocation,
		static_cast<uint8_t*>(mapping.pMappedData), static_cast<uint32_t>(size)));
}

void GSDownloadTextureVK::QueueReadback(const GSRect& destRect, GSTexture* source, const GSRect& sourceRect, int32_t level,
	bool tightPitch)
{
	GSTextureVK* const texture = static_cast<GSTextureVK*>(source);
	const uint32_t alignment = static_cast<uint32_t>(m_device.DeviceProperties().limits.optimalBufferCopyRowPitchAlignment);
	// With tightPitch the rows are only as wide as the destination rectangle, otherwise as wide as
	// the whole download texture. Map computes its range from this same pitch.
	m_currentPitch = AlignedRowPitch(tightPitch ? static_cast<uint32_t>(destRect.right - destRect.left) : m_width, alignment);
	const Layout layout = TransferLayout(destRect);
	GSLivePerfCounters[GSPerfCounters::Readbacks]++;

	// Image copies and clears are not allowed inside a render pass. The pending clear is committed
	// before the layout is read below, because it changes the layout and the copy has to see the
	// cleared pixels.
	m_device.EndRenderPass();
	texture->CommitPendingClear();

	const VkCommandBuffer commandBuffer = m_device.CurrentCommandBuffer();
	const GSTextureVK::Layout oldLayout = texture->GetLayout();
	bool moved = false;
	if (oldLayout == GSTextureVK::Layout::Undefined)
	{
		// No level has a layout worth restoring, so the whole texture moves and stays in
		// TransferSrc.
		texture->TransitionToLayout(commandBuffer, GSTextureVK::Layout::TransferSrc);
	}
	else if (oldLayout != GSTextureVK::Layout::TransferSrc)
	{
		// Only the copied level moves, and the texture's recorded layout is left as it was; the
		// level is put back after the copy.
		texture->TransitionSubresourcesToLayout(commandBuffer, level, 1, oldLayout, GSTextureVK::Layout::TransferSrc);
		moved = true;
	}

	VkBufferImageCopy region = {};
	region.bufferOffset = layout.offset;
	// Vulkan wants the row length in texels, not bytes: a pitch of 512 bytes at 4 bytes per pixel
	// gives 128.
	region.bufferRowLength = GSTexture::PitchToPixelsFor(m_format, m_currentPitch);
	// Zero tells Vulkan that the rows follow each other with no extra ones beyond the copied
	// height.
	region.bufferImageHeight = 0;
	region.imageSubresource = {
		static_cast<VkImageAspectFlags>(texture->IsDepthStencil() ? VK_IMAGE_ASPECT_DEPTH_BIT : VK_IMAGE_ASPECT_COLOR_BIT),
		static_cast<uint32_t>(level), 0, 1};
	region.imageOffset = {sourceRect.left, sourceRect.top, 0};
	region.imageExtent = {static_cast<uint32_t>(sourceRect.right - sourceRect.left),
		static_cast<uint32_t>(sourceRect.bottom - sourceRect.top), 1};
	vkCmdCopyImageToBuffer(commandBuffer, texture->GetImage(), VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL, m_buffer, 1, &region);

	// The host reads the buffer only after the copy has landed.
	VkBufferMemoryBarrier2 barrier = {VK_STRUCTURE_TYPE_BUFFER_MEMORY_BARRIER_2};
	// Waiting on a fence alone does not make the copy's writes visible to host reads; this barrier
	// does.
	barrier.srcStageMask = VK_PIPELINE_STAGE_2_COPY_BIT;
	barrier.srcAccessMask = VK_ACCESS_2_TRANSFER_WRITE_BIT;
	barrier.dstStageMask = VK_PIPELINE_STAGE_2_HOST_BIT;
	barrier.dstAccessMask = VK_ACCESS_2_HOST_READ_BIT;
	barrier.srcQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
	barrier.dstQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
	barrier.buffer = m_buffer;
	barrier.offset = 0;
	barrier.size = m_buffer_size;
	VkDependencyInfo dependency = {VK_STRUCTURE_TYPE_DEPENDENCY_INFO};
	dependency.bufferMemoryBarrierCount = 1;
	dependency.pBufferMemoryBarriers = &barrier;
	vkCmdPipelineBarrier2KHR(commandBuffer, &dependency);

	if (moved)
		texture->TransitionSubresourcesToLayout(commandBuffer, level, 1, GSTextureVK::Layout::TransferSrc, oldLayout);

	// Identifies the command buffer the copy was just recorded into. WaitForReadback compares it
	// with the device's counters.
	m_copy_fence_counter = m_device.CurrentFenceCounter();
	m_copy_rect = destRect;
	m_needs_invalidate = true;
	m_copyQueued = true;
}

void GSDownloadTextureVK::WaitForReadback()
{
	// The flag is cleared at the first wait, so further calls return at once until another copy is
	// queued.
	if (!m_copyQueued)
		return;
	m_copyQueued = false;
	if (m_device.CompletedFenceCounter() >= m_copy_fence_counter)
		return;
	// The copy is still in the command buffer being recorded, so no fence would ever signal for it
	// until that buffer is submitted.
	if (m_copy_fence_counter == m_device.CurrentFenceCounter())
		m_device.ExecuteCommandBufferForReadback();
	else
		m_device.WaitUntilCounterComplete(m_copy_fence_counter);
}

bool GSDownloadTextureVK::Map()
{
	if (m_needs_invalidate)
	{
		const Layout layout = TransferLayout(m_copy_rect);
		// The last row counts only its own bytes, not the full pitch: 4 rows of 64 bytes at a
		// pitch of 1024 give 3 * 1024 + 64 = 3136. Zero rows are handled apart, since rows - 1
		// would wrap around.
		const size_t size = layout.rows == 0 ? 0 : static_cast<size_t>(layout.rows - 1) * m_currentPitch + layout.rowBytes;
		vmaInvalidateAllocation(m_device.Allocator(), m_allocation, layout.offset, size);
		m_last_invalidated = {layout.offset, size};
		m_needs_invalidate = false;
	}
	m_mapped = m_buffer_pointer;
	return true;
}

void GSDownloadTextureVK::EndMap()
{
	m_mapped = nullptr;
}
