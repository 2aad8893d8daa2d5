#pragma once

#include "core/GS/Renderers/Vulkan/VKFenceSource.h"

#include <cstdint>
#include <deque>

// A persistently mapped ring buffer in host-visible memory, through which the device streams
// vertices, indices, uniforms and texture uploads. Per use: ReserveMemory, write at most the
// reserved bytes at CurrentHostPointer(), CommitMemory with the bytes written. Space is reused
// only once the GPU has completed the frame that last used it.
//
// The ring: O is the write position, P the bytes writable at O, G the position the GPU is known
// to have consumed up to. Each commit records (the frame's fence counter, O); once a counter has
// completed, G moves to its offset. One byte before G always stays free, so O never catches up
// with G and O == G means "empty". A reservation counts its alignment in the bytes it needs.
//
// Used only on the thread that owns the device.
class VKStreamBuffer
{
public:
	explicit VKStreamBuffer(VKFenceSource& fences);
	~VKStreamBuffer();

	VKStreamBuffer(const VKStreamBuffer&) = delete;
	VKStreamBuffer& operator=(const VKStreamBuffer&) = delete;

	// A new buffer of size bytes for usage (an existing one is destroyed once the GPU is done
	// with it); false (logged) leaves the object as it was.
	bool Create(VkBufferUsageFlags usage, uint32_t size);
	// With defer, the buffer goes once the work being recorded has completed; otherwise at once.
	void Destroy(bool defer);

	// Room for bytes at a position aligned to alignment (at least 1, any value). False when the
	// reservation can never fit (logged and asserted), or when only the frame being recorded
	// would free enough space: the caller submits it and reserves again.
	bool ReserveMemory(uint32_t bytes, uint32_t alignment);
	// The bytes written since ReserveMemory, at most the reserved ones; flushed to the GPU.
	void CommitMemory(uint32_t bytes);

	bool IsValid() const { return m_buffer != VK_NULL_HANDLE; }
	VkBuffer GetBuffer() const { return m_buffer; }
	uint8_t* GetHostPointer() const { return m_host_pointer; }
	uint8_t* GetCurrentHostPointer() const { return m_host_pointer + m_current_offset; }
	uint32_t GetCurrentSize() const { return m_size; }
	uint32_t GetCurrentOffset() const { return m_current_offset; }
	uint32_t GetCurrentSpace() const { return m_current_space; }
	uint32_t GetGPUPosition() const { return m_current_gpu_position; }
	// Oldest first: once the counter has completed, the GPU has consumed everything before the
	// offset.
	struct TrackedFence
	{
		uint64_t counter;
		uint32_t offset;
	};
	const std::deque<TrackedFence>& TrackedFences() const { return m_tracked_fences; }

private:
	// Moves G past every frame that has completed; an empty ring starts over at 0.
	void UpdateGPUPosition();
	// Waits for the oldest frame whose completion leaves room for required bytes; false when
	// there is none, or when it is the frame being recorded.
	bool WaitForClearSpace(uint64_t required);

	VKFenceSource& m_fences;
	uint32_t m_size = 0;
	uint32_t m_current_offset = 0;
	uint32_t m_current_space = 0;
	uint32_t m_current_gpu_position = 0;
	VmaAllocation m_allocation = nullptr;
	VkBuffer m_buffer = VK_NULL_HANDLE;
	uint8_t* m_host_pointer = nullptr;
	std::deque<TrackedFence> m_tracked_fences;
};
