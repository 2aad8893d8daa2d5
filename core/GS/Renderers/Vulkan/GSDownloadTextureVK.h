#pragma once

#include "core/GS/Renderers/Common/GSDownloadTexture.h"
#include "core/GS/Renderers/Vulkan/VKMemoryAllocator.h"

#include <memory>

class GSDeviceVK;

// A persistently mapped host buffer that texture rectangles are copied into on the device's
// command buffer. WaitForReadback makes sure the copy has completed: it waits for the frame that
// holds it, or executes the frame being recorded and waits for that.
class GSDownloadTextureVK final : public GSDownloadTexture
{
public:
	// Null when the buffer cannot be made (logged).
	static std::unique_ptr<GSDownloadTextureVK> Create(GSDeviceVK& device, uint32_t width, uint32_t height,
		GSTextureFormat format);
	~GSDownloadTextureVK() override;

	void QueueReadback(const GSRect& destRect, GSTexture* source, const GSRect& sourceRect, int32_t level,
		bool tightPitch) override;
	// Makes the last copy's bytes visible to the CPU: only its rectangle's range is invalidated.
	bool Map() override;
	// The buffer stays mapped; the pointer is only withdrawn.
	void EndMap() override;
	void WaitForReadback() override;

	// The fence counter of the frame that holds the last copy.
	uint64_t CopyFenceCounter() const { return m_copy_fence_counter; }
	uint32_t BufferSize() const { return m_buffer_size; }
	// The byte range the last Map invalidated (offset, size); zero size before any.
	struct Range
	{
		size_t offset;
		size_t size;
	};
	Range LastInvalidatedRange() const { return m_last_invalidated; }

private:
	GSDownloadTextureVK(GSDeviceVK& device, uint32_t width, uint32_t height, GSTextureFormat format, VkBuffer buffer,
		VmaAllocation allocation, uint8_t* mapped, uint32_t size);

	GSDeviceVK& m_device;
	VkBuffer m_buffer;
	VmaAllocation m_allocation;
	uint8_t* m_buffer_pointer;
	uint32_t m_buffer_size;
	uint64_t m_copy_fence_counter = 0;
	bool m_needs_invalidate = false;
	GSRect m_copy_rect{};
	Range m_last_invalidated{0, 0};
};
