#pragma once

#include "core/GS/Renderers/Vulkan/VKLoader.h"

#include <cstdint>

// The device-memory allocator of the Vulkan backend: the part of the Vulkan Memory Allocator's
// interface that the backend uses, under the same names, so that its buffers and images are made
// the way that allocator makes them. Each buffer or image gets a vkAllocateMemory of its own:
// the backend makes few, long-lived resources, and its frequent small data goes through stream
// buffers, so sub-allocating from blocks would buy little.
//
// What it keeps per allocator: the GPU's memory types and heaps, the bytes allocated from each
// heap, an optional size limit per heap and, with the memory-budget extension, the budgets the
// driver reports (refreshed when the frame index changes). The commands come from the backend's
// loader (VKLoader.h).

typedef struct VmaAllocator_T* VmaAllocator;
typedef struct VmaAllocation_T* VmaAllocation;

typedef enum VmaAllocatorCreateFlagBits
{
	// The caller serialises every call; otherwise the allocator takes a mutex of its own.
	VMA_ALLOCATOR_CREATE_EXTERNALLY_SYNCHRONIZED_BIT = 0x00000001,
	// VK_EXT_memory_budget is enabled on the device: budgets come from the driver.
	VMA_ALLOCATOR_CREATE_EXT_MEMORY_BUDGET_BIT = 0x00000008,
} VmaAllocatorCreateFlagBits;
typedef VkFlags VmaAllocatorCreateFlags;

typedef enum VmaMemoryUsage
{
	// Only the required and preferred property flags choose the memory type.
	VMA_MEMORY_USAGE_UNKNOWN = 0,
	// Used by the GPU alone: device-local preferred.
	VMA_MEMORY_USAGE_GPU_ONLY = 1,
	// Staging memory the CPU writes: host-visible and host-coherent required.
	VMA_MEMORY_USAGE_CPU_ONLY = 2,
	// Written by the CPU, read by the GPU: host-visible required, device-local preferred.
	VMA_MEMORY_USAGE_CPU_TO_GPU = 3,
} VmaMemoryUsage;

typedef enum VmaAllocationCreateFlagBits
{
	// The allocation is made for this resource alone (VkMemoryDedicatedAllocateInfo).
	VMA_ALLOCATION_CREATE_DEDICATED_MEMORY_BIT = 0x00000001,
	// The memory stays mapped for the allocation's lifetime (host-visible is then required).
	VMA_ALLOCATION_CREATE_MAPPED_BIT = 0x00000004,
	// Fails with VK_ERROR_OUT_OF_DEVICE_MEMORY rather than exceed the heap's budget.
	VMA_ALLOCATION_CREATE_WITHIN_BUDGET_BIT = 0x00000100,
} VmaAllocationCreateFlagBits;
typedef VkFlags VmaAllocationCreateFlags;

typedef struct VmaAllocatorCreateInfo
{
	VmaAllocatorCreateFlags flags;
	VkPhysicalDevice physicalDevice;
	VkDevice device;
	// Null, or VK_MAX_MEMORY_HEAPS sizes: a heap may hold at most that many bytes of this
	// allocator's allocations; VK_WHOLE_SIZE means no limit.
	const VkDeviceSize* pHeapSizeLimit;
	VkInstance instance;
	uint32_t vulkanApiVersion;
} VmaAllocatorCreateInfo;

typedef struct VmaAllocationCreateInfo
{
	VmaAllocationCreateFlags flags;
	VmaMemoryUsage usage;
	VkMemoryPropertyFlags requiredFlags;
	VkMemoryPropertyFlags preferredFlags;
	// 0 allows every type the resource allows.
	uint32_t memoryTypeBits;
} VmaAllocationCreateInfo;

typedef struct VmaAllocationInfo
{
	uint32_t memoryType;
	VkDeviceMemory deviceMemory;
	VkDeviceSize offset;
	VkDeviceSize size;
	// The mapping of a VMA_ALLOCATION_CREATE_MAPPED_BIT allocation, else null.
	void* pMappedData;
} VmaAllocationInfo;

// Reads the GPU's memory properties (and budgets). Fails only when the memory-budget flag is set
// without vkGetPhysicalDeviceMemoryProperties2.
VkResult vmaCreateAllocator(const VmaAllocatorCreateInfo* pCreateInfo, VmaAllocator* pAllocator);
// Every allocation must have been destroyed; a remaining one is a programming error (reported).
// Null is ignored.
void vmaDestroyAllocator(VmaAllocator allocator);

// A new frame: refreshes the budgets the driver reports.
void vmaSetCurrentFrameIndex(VmaAllocator allocator, uint32_t frameIndex);

// The cheapest memory type for the resource's allowed types and the allocation's wishes: every
// required flag present, then as few preferred flags missing as possible, the lowest index among
// equals. VK_ERROR_FEATURE_NOT_PRESENT when no type qualifies.
VkResult vmaFindMemoryTypeIndex(VmaAllocator allocator, uint32_t memoryTypeBits,
	const VmaAllocationCreateInfo* pAllocationCreateInfo, uint32_t* pMemoryTypeIndex);

// Create the resource, allocate its memory and bind it. When a memory type cannot take the
// allocation (out of memory, heap limit, budget) the next cheapest is tried. On failure nothing
// is left behind and the outputs are null. pAllocationInfo may be null.
VkResult vmaCreateBuffer(VmaAllocator allocator, const VkBufferCreateInfo* pBufferCreateInfo,
	const VmaAllocationCreateInfo* pAllocationCreateInfo, VkBuffer* pBuffer, VmaAllocation* pAllocation,
	VmaAllocationInfo* pAllocationInfo);
VkResult vmaCreateImage(VmaAllocator allocator, const VkImageCreateInfo* pImageCreateInfo,
	const VmaAllocationCreateInfo* pAllocationCreateInfo, VkImage* pImage, VmaAllocation* pAllocation,
	VmaAllocationInfo* pAllocationInfo);
// Destroy the resource and free its memory; null handles are ignored.
void vmaDestroyBuffer(VmaAllocator allocator, VkBuffer buffer, VmaAllocation allocation);
void vmaDestroyImage(VmaAllocator allocator, VkImage image, VmaAllocation allocation);

// Make CPU writes in [offset, offset + size) visible to the GPU, or GPU writes visible to the CPU.
// Nothing for host-coherent memory. The range is widened to the GPU's nonCoherentAtomSize and cut
// at the allocation's end; VK_WHOLE_SIZE reaches the end.
VkResult vmaFlushAllocation(VmaAllocator allocator, VmaAllocation allocation, VkDeviceSize offset, VkDeviceSize size);
VkResult vmaInvalidateAllocation(VmaAllocator allocator, VmaAllocation allocation, VkDeviceSize offset, VkDeviceSize size);
