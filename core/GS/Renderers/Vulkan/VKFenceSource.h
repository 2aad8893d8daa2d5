#pragma once

#include "core/GS/Renderers/Vulkan/VKMemoryAllocator.h"

#include <cstdint>

// What the users of the frame ring need of it: where the GPU has got to, the counter of the work
// being recorded, a way to wait for older work, the memory allocator, and deferred destruction of
// a buffer once the work being recorded has completed. The Vulkan device is the one source; tests
// stand in for it to drive a stream buffer through every case.
//
// Counters: every recorded frame gets the next counter; work recorded under counter n has
// completed once CompletedFenceCounter() >= n.
class VKFenceSource
{
public:
	virtual uint64_t CompletedFenceCounter() const = 0;
	// The counter of the frame being recorded.
	virtual uint64_t CurrentFenceCounter() const = 0;
	// Blocks until the submitted work of that counter has completed.
	virtual void WaitUntilCounterComplete(uint64_t counter) = 0;
	virtual VmaAllocator MemoryAllocator() const = 0;
	// Destroys both once the work being recorded has completed.
	virtual void DeferBufferDestruction(VkBuffer buffer, VmaAllocation allocation) = 0;

protected:
	~VKFenceSource() = default;
};
