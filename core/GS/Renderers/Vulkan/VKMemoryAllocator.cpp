/*
 * Creates Vulkan buffers and images, each with a vkAllocateMemory block of its own, and counts the
 * bytes taken from each heap to keep to limits and budgets. A create call makes the resource, asks
 * for its memory requirements and hands both to AllocateAndBind, which tries memory types from the
 * cheapest on and undoes everything on failure. Destroy calls go through Free, which takes back
 * what the allocation added to the counts. The counts and budgets are shared and change under the
 * allocator's mutex, unless the caller serialises the calls. Type lookup, flush and invalidate
 * take no lock, as they read only what was fixed at creation.
 */
#include "core/GS/Renderers/Vulkan/VKMemoryAllocator.h"

#include "common/Assertions.h"

#include <algorithm>
#include <array>
#include <bit>
#include <mutex>
#include <optional>

namespace
{
	// Without the driver's budgets an allocator allows itself this share of a heap, leaving the
	// rest to the driver, the system and other programs.
	constexpr VkDeviceSize kBudgetPercentOfHeap = 80;

	// Locks the allocator's mutex unless the caller serialises every call itself.
	class OptionalLock
	{
	public:
		OptionalLock(std::mutex& mutex, bool take)
		{
			if (take)
				m_lock.emplace(mutex);
		}

	private:
		// A lock_guard has no empty state, so the optional supplies one. The mutex, when taken, is
		// released as this object leaves the caller's scope.
		std::optional<std::lock_guard<std::mutex>> m_lock;
	};
} // namespace

// The state behind the VmaAllocator handle. The fields down to the heap limits are set once by
// vmaCreateAllocator; the byte counts, budgets and frame index change later. The device is only
// borrowed and must outlive the allocator.
struct VmaAllocator_T
{
	VkDevice device;
	VkPhysicalDevice physicalDevice;
	uint32_t vulkanApiVersion;
	bool externallySynchronized;
	bool useBudgetExtension;
	VkPhysicalDeviceMemoryProperties memory;
	// At least 1, because SyncRange divides by it.
	VkDeviceSize nonCoherentAtomSize;
	// Bytes a heap may give this allocator; VK_WHOLE_SIZE for no limit.
	std::array<VkDeviceSize, VK_MAX_MEMORY_HEAPS> heapLimit;
	// Bytes of this allocator's live allocations in each heap.
	std::array<VkDeviceSize, VK_MAX_MEMORY_HEAPS> heapBytes;
	// The heap's budget, the whole process's usage as the driver last reported it, and this
	// allocator's bytes at that moment; without the budget extension the usage is our own.
	std::array<VkDeviceSize, VK_MAX_MEMORY_HEAPS> budget;
	std::array<VkDeviceSize, VK_MAX_MEMORY_HEAPS> reportedUsage;
	std::array<VkDeviceSize, VK_MAX_MEMORY_HEAPS> bytesAtReport;
	// Starts at 0, so a first vmaSetCurrentFrameIndex with 0 keeps the budgets read at creation.
	uint32_t frameIndex;
	uint32_t liveAllocations;
	std::mutex mutex;

	// Takes a new snapshot of the driver's figures. The caller holds the mutex, except at
	// creation, when nobody else has the allocator yet.
	void RefreshBudgets()
	{
		if (!useBudgetExtension)
			return;
		VkPhysicalDeviceMemoryBudgetPropertiesEXT budgets = {VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_MEMORY_BUDGET_PROPERTIES_EXT};
		// The budget structure is chained through pNext, so one query fills both.
		VkPhysicalDeviceMemoryProperties2 properties = {VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_MEMORY_PROPERTIES_2, &budgets};
		vkGetPhysicalDeviceMemoryProperties2(physicalDevice, &properties);
		for (uint32_t heap = 0; heap < memory.memoryHeapCount; heap++)
		{
			// The caller's own heap limit still applies when the driver would grant more.
			budget[heap] = std::min(budgets.heapBudget[heap], heapLimit[heap]);
			reportedUsage[heap] = budgets.heapUsage[heap];
			// Remembered with the reported usage, so that UsageWith can tell which of our bytes
			// the report already includes.
			bytesAtReport[heap] = heapBytes[heap];
		}
	}

	// What the heap would use with size more bytes, as far as this allocator can tell.
	VkDeviceSize UsageWith(uint32_t heap, VkDeviceSize size) const
	{
		if (!useBudgetExtension)
			return heapBytes[heap] + size;
		// Allocations and frees since the report move the reported usage by the same bytes.
		const VkDeviceSize current = reportedUsage[heap] + heapBytes[heap];
		// For example, with 500 bytes reported while we held 200, and 260 held now, the heap is
		// taken to use 500 + 260 - 200 = 560, and 600 with 40 more. The values are unsigned, so
		// the comparison comes before the subtraction: when we have freed more than the report
		// showed, the usage counts as 0 instead of wrapping round.
		return (current > bytesAtReport[heap] ? current - bytesAtReport[heap] : 0) + size;
	}
};

// The record behind a VmaAllocation handle, made by AllocateOfType and deleted by Free. The size
// is the one added to the heap's count, so it must not change in between. The mapping is null
// unless VMA_ALLOCATION_CREATE_MAPPED_BIT was given.
struct VmaAllocation_T
{
	VkDeviceMemory memory;
	VkDeviceSize size;
	uint32_t memoryType;
	void* mapped;
};

namespace
{
	// The property flags the usage and flags add to the caller's.
	void EffectiveFlags(const VmaAllocationCreateInfo& info, VkMemoryPropertyFlags* required, VkMemoryPropertyFlags* preferred)
	{
		*required = info.requiredFlags;
		*preferred = info.preferredFlags;
		switch (info.usage)
		{
			case VMA_MEMORY_USAGE_GPU_ONLY:
				*preferred |= VK_MEMORY_PROPERTY_DEVICE_LOCAL_BIT;
				break;
			// Coherence is required here, so SyncRange has nothing to do for such memory.
			case VMA_MEMORY_USAGE_CPU_ONLY:
				*required |= VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT | VK_MEMORY_PROPERTY_HOST_COHERENT_BIT;
				break;
			// Coherence is not asked for, so the chosen type may lack it, and CPU writes then need
			// vmaFlushAllocation.
			case VMA_MEMORY_USAGE_CPU_TO_GPU:
				*required |= VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT;
				*preferred |= VK_MEMORY_PROPERTY_DEVICE_LOCAL_BIT;
				break;
			case VMA_MEMORY_USAGE_UNKNOWN:
				break;
		}
		// Vulkan can map only host-visible memory. This comes after the switch and so holds for
		// any usage: GPU_ONLY with the mapped flag needs host-visible memory and still prefers
		// device-local.
		if (info.flags & VMA_ALLOCATION_CREATE_MAPPED_BIT)
			*required |= VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT;
	}

	// Looks at property flags only, not at the room left in the heap. When no type qualifies it
	// returns false and leaves the output untouched.
	bool FindType(const VmaAllocator_T& allocator, uint32_t candidates, const VmaAllocationCreateInfo& info, uint32_t* type)
	{
		VkMemoryPropertyFlags required, preferred;
		EffectiveFlags(info, &required, &preferred);
		if (info.memoryTypeBits != 0)
			candidates &= info.memoryTypeBits;

		int bestCost = -1;
		for (uint32_t index = 0; index < allocator.memory.memoryTypeCount; index++)
		{
			const VkMemoryPropertyFlags flags = allocator.memory.memoryTypes[index].propertyFlags;
			if (!(candidates & (1u << index)) || (flags & required) != required)
				continue;
			// The cost is the number of preferred flags the type lacks. If only device-local is
			// preferred, a type that is just host-visible and coherent costs 1, and one that is
			// device-local as well costs 0 and wins.
			const int cost = std::popcount(preferred & ~flags);
			// The strict comparison keeps the earlier index when costs are equal.
			if (bestCost < 0 || cost < bestCost)
			{
				bestCost = cost;
				*type = index;
			}
		}
		return bestCost >= 0;
	}

	// Makes one attempt with a given type. The counts change only after the last step that can
	// return an error, so a refusal leaves the allocator as it was.
	VkResult AllocateOfType(VmaAllocator allocator, const VkMemoryRequirements& requirements, uint32_t type,
		const VmaAllocationCreateInfo& info, const VkMemoryDedicatedAllocateInfo* dedicated, VmaAllocation* result)
	{
		const uint32_t heap = allocator->memory.memoryTypes[type].heapIndex;
		// With a limit of 100 MiB and 90 MiB held, a request for 20 MiB is refused before the
		// driver is asked. The error is the one a full heap would give, so Allocate treats both
		// alike.
		if (allocator->heapBytes[heap] + requirements.size > allocator->heapLimit[heap])
			return VK_ERROR_OUT_OF_DEVICE_MEMORY;
		// The budget binds only allocations that ask for it; others may go past it, up to the heap
		// limit. Without the budget extension it is a fixed share of the heap, compared with our
		// own bytes.
		if ((info.flags & VMA_ALLOCATION_CREATE_WITHIN_BUDGET_BIT) &&
			allocator->UsageWith(heap, requirements.size) > allocator->budget[heap])
			return VK_ERROR_OUT_OF_DEVICE_MEMORY;

		VkMemoryAllocateInfo allocate = {VK_STRUCTURE_TYPE_MEMORY_ALLOCATE_INFO};
		allocate.pNext = dedicated;
		allocate.allocationSize = requirements.size;
		allocate.memoryTypeIndex = type;
		VkDeviceMemory memory = VK_NULL_HANDLE;
		VkResult res = vkAllocateMemory(allocator->device, &allocate, nullptr, &memory);
		if (res != VK_SUCCESS)
			return res;

		void* mapped = nullptr;
		if (info.flags & VMA_ALLOCATION_CREATE_MAPPED_BIT)
		{
			// The whole memory is mapped once and stays so until Free, which is why SyncRange can
			// work on any part of it.
			res = vkMapMemory(allocator->device, memory, 0, VK_WHOLE_SIZE, 0, &mapped);
			if (res != VK_SUCCESS)
			{
				// No record exists yet, so nothing else could free this memory later.
				vkFreeMemory(allocator->device, memory, nullptr);
				return res;
			}
		}

		allocator->heapBytes[heap] += requirements.size;
		allocator->liveAllocations++;
		*result = new VmaAllocation_T{memory, requirements.size, type, mapped};
		return VK_SUCCESS;
	}

	// Allocates from the cheapest type that takes it, dropping each type that refuses.
	VkResult Allocate(VmaAllocator allocator, const VkMemoryRequirements& requirements, const VmaAllocationCreateInfo& info,
		const VkMemoryDedicatedAllocateInfo* dedicated, VmaAllocation* result)
	{
		uint32_t candidates = requirements.memoryTypeBits;
		// Returned when no type qualifies at all; otherwise the caller gets the error of the last
		// type tried.
		VkResult res = VK_ERROR_FEATURE_NOT_PRESENT;
		uint32_t type = 0;
		while (FindType(*allocator, candidates, info, &type))
		{
			res = AllocateOfType(allocator, requirements, type, info, dedicated, result);
			if (res == VK_SUCCESS)
				break;
			// Each refusal removes one bit, so the loop ends. If type 1 refuses out of the mask
			// 1011, the next search sees 1001. A failed mapping counts as a refusal too.
			candidates &= ~(1u << type);
		}
		return res;
	}

	// Expects a non-null allocation and the mutex held, if one is in use. The record is deleted,
	// so the handle is invalid afterwards.
	void Free(VmaAllocator allocator, VmaAllocation allocation)
	{
		if (allocation->mapped)
			vkUnmapMemory(allocator->device, allocation->memory);
		vkFreeMemory(allocator->device, allocation->memory, nullptr);
		// The heap is found again through the memory type, and the same size that AllocateOfType
		// added is subtracted.
		allocator->heapBytes[allocator->memory.memoryTypes[allocation->memoryType].heapIndex] -= allocation->size;
		allocator->liveAllocations--;
		delete allocation;
	}

	void FillInfo(const VmaAllocation_T& allocation, VmaAllocationInfo* info)
	{
		if (!info)
			return;
		info->memoryType = allocation.memoryType;
		info->deviceMemory = allocation.memory;
		// The resource always starts at the beginning of its own memory block.
		info->offset = 0;
		info->size = allocation.size;
		info->pMappedData = allocation.mapped;
	}

	// The dedicated-allocation record for a resource, when asked for and the device has it.
	const VkMemoryDedicatedAllocateInfo* DedicatedInfo(VmaAllocator allocator, const VmaAllocationCreateInfo& info,
		VkMemoryDedicatedAllocateInfo& record)
	{
		// The structure became core in Vulkan 1.1. Below that version the flag has no effect,
		// though the resource still gets a block of its own. The record returned is the caller's
		// and has to live until vkAllocateMemory returns.
		if (!(info.flags & VMA_ALLOCATION_CREATE_DEDICATED_MEMORY_BIT) || allocator->vulkanApiVersion < VK_API_VERSION_1_1)
			return nullptr;
		return &record;
	}

	// Flush and invalidate: the range widened to whole atoms from the start of the memory, cut at
	// its end. Mapping is always of the whole memory, so a range that reaches the end may say so.
	template <typename Command>
	VkResult SyncRange(VmaAllocator allocator, VmaAllocation allocation, VkDeviceSize offset, VkDeviceSize size, Command command)
	{
		const VkMemoryPropertyFlags flags = allocator->memory.memoryTypes[allocation->memoryType].propertyFlags;
		// Unmapped memory holds no CPU writes and is read by no CPU.
		if ((flags & VK_MEMORY_PROPERTY_HOST_COHERENT_BIT) || !allocation->mapped || offset >= allocation->size)
			return VK_SUCCESS;

		// VK_WHOLE_SIZE is handled apart, because adding an offset to that all-ones value would
		// wrap.
		const VkDeviceSize end = (size == VK_WHOLE_SIZE) ? allocation->size : std::min(allocation->size, offset + size);
		if (end <= offset)
			return VK_SUCCESS;
		const VkDeviceSize atom = allocator->nonCoherentAtomSize;
		VkMappedMemoryRange range = {VK_STRUCTURE_TYPE_MAPPED_MEMORY_RANGE};
		range.memory = allocation->memory;
		// Vulkan wants the offset on an atom boundary. With atoms of 64 bytes, offset 100 and size
		// 50 in a block of 1000, the offset becomes 64, the end 150 becomes 192, and the size is
		// 128.
		range.offset = offset / atom * atom;
		const VkDeviceSize alignedEnd = (end + atom - 1) / atom * atom;
		// Near the end of the block rounding up may pass it: in the same block, offset 970 and
		// size 20 give an aligned end of 1024, beyond 1000, so the range runs from 960 to the end
		// of the memory.
		range.size = (alignedEnd >= allocation->size) ? VK_WHOLE_SIZE : alignedEnd - range.offset;
		return command(allocator->device, 1, &range);
	}
} // namespace

VkResult vmaCreateAllocator(const VmaAllocatorCreateInfo* pCreateInfo, VmaAllocator* pAllocator)
{
	*pAllocator = nullptr;
	const bool useBudget = (pCreateInfo->flags & VMA_ALLOCATOR_CREATE_EXT_MEMORY_BUDGET_BIT) != 0;
	// The loader leaves a command it did not find null, and RefreshBudgets calls this one without
	// checking.
	if (useBudget && !vkGetPhysicalDeviceMemoryProperties2)
		return VK_ERROR_EXTENSION_NOT_PRESENT;

	// The empty parentheses zero the byte counts, the live count and the frame index, which are
	// not set below.
	VmaAllocator allocator = new VmaAllocator_T();
	allocator->device = pCreateInfo->device;
	allocator->physicalDevice = pCreateInfo->physicalDevice;
	allocator->vulkanApiVersion = pCreateInfo->vulkanApiVersion ? pCreateInfo->vulkanApiVersion : VK_API_VERSION_1_0;
	allocator->externallySynchronized = (pCreateInfo->flags & VMA_ALLOCATOR_CREATE_EXTERNALLY_SYNCHRONIZED_BIT) != 0;
	allocator->useBudgetExtension = useBudget;
	vkGetPhysicalDeviceMemoryProperties(allocator->physicalDevice, &allocator->memory);
	VkPhysicalDeviceProperties properties;
	vkGetPhysicalDeviceProperties(allocator->physicalDevice, &properties);
	allocator->nonCoherentAtomSize = std::max<VkDeviceSize>(properties.limits.nonCoherentAtomSize, 1);

	// Runs over the full array, so that entries past the GPU's real heaps are defined too; their
	// budget is 0. The limits are copied, and the caller's array need not outlive this call.
	for (uint32_t heap = 0; heap < VK_MAX_MEMORY_HEAPS; heap++)
	{
		allocator->heapLimit[heap] = pCreateInfo->pHeapSizeLimit ? pCreateInfo->pHeapSizeLimit[heap] : VK_WHOLE_SIZE;
		const VkDeviceSize heapSize = (heap < allocator->memory.memoryHeapCount) ? allocator->memory.memoryHeaps[heap].size : 0;
		// Dividing first keeps the product from overflowing and drops less than one percent-step:
		// a heap of 1050 bytes gives 10 * 80 = 800.
		allocator->budget[heap] = std::min(heapSize / 100 * kBudgetPercentOfHeap, allocator->heapLimit[heap]);
	}
	// Must follow the memory properties and the heap limits, since it uses both. With the
	// extension it replaces the budgets just computed.
	allocator->RefreshBudgets();
	*pAllocator = allocator;
	return VK_SUCCESS;
}

void vmaDestroyAllocator(VmaAllocator allocator)
{
	if (!allocator)
		return;
	// Freeing an allocation needs the allocator's device and counts, so allocations have to go
	// first.
	KVEX_ASSERT_MSG(allocator->liveAllocations == 0, "Some allocations were not freed before destruction of this memory allocator!");
	delete allocator;
}

void vmaSetCurrentFrameIndex(VmaAllocator allocator, uint32_t frameIndex)
{
	OptionalLock lock(allocator->mutex, !allocator->externallySynchronized);
	// Repeated calls within one frame do not query the driver again.
	if (allocator->frameIndex == frameIndex)
		return;
	allocator->frameIndex = frameIndex;
	allocator->RefreshBudgets();
}

VkResult vmaFindMemoryTypeIndex(VmaAllocator allocator, uint32_t memoryTypeBits,
	const VmaAllocationCreateInfo* pAllocationCreateInfo, uint32_t* pMemoryTypeIndex)
{
	// The answer is by flags alone. A later create call may end up with another type, because the
	// resource narrows the choice and a full heap moves it on.
	return FindType(*allocator, memoryTypeBits, *pAllocationCreateInfo, pMemoryTypeIndex) ? VK_SUCCESS :
																							 VK_ERROR_FEATURE_NOT_PRESENT;
}

namespace
{
	// Allocates memory for a resource that exists and binds it; the resource is destroyed when
	// that fails, so that nothing is left behind.
	template <typename Handle, typename Bind, typename Destroy>
	VkResult AllocateAndBind(VmaAllocator allocator, Handle handle, const VkMemoryRequirements& requirements,
		const VmaAllocationCreateInfo& info, VkMemoryDedicatedAllocateInfo& dedicated, Bind bind, Destroy destroy,
		Handle* outHandle, VmaAllocation* outAllocation, VmaAllocationInfo* outInfo)
	{
		VmaAllocation allocation = nullptr;
		VkResult res = Allocate(allocator, requirements, info, DedicatedInfo(allocator, info, dedicated), &allocation);
		if (res == VK_SUCCESS)
		{
			// Offset 0, as the block holds only this resource. A failed bind gives the memory back
			// here, and the resource is destroyed below.
			res = bind(allocator->device, handle, allocation->memory, 0);
			if (res != VK_SUCCESS)
				Free(allocator, allocation);
		}
		if (res != VK_SUCCESS)
		{
			destroy(allocator->device, handle, nullptr);
			return res;
		}
		*outHandle = handle;
		*outAllocation = allocation;
		// The outputs are written only on success; until then they keep the nulls the create call
		// put there.
		FillInfo(*allocation, outInfo);
		return VK_SUCCESS;
	}
} // namespace

VkResult vmaCreateBuffer(VmaAllocator allocator, const VkBufferCreateInfo* pBufferCreateInfo,
	const VmaAllocationCreateInfo* pAllocationCreateInfo, VkBuffer* pBuffer, VmaAllocation* pAllocation,
	VmaAllocationInfo* pAllocationInfo)
{
	*pBuffer = VK_NULL_HANDLE;
	*pAllocation = nullptr;
	// Held through the whole creation, so that checking a heap's limit and adding to its count are
	// one step to other threads.
	OptionalLock lock(allocator->mutex, !allocator->externallySynchronized);

	VkBuffer buffer = VK_NULL_HANDLE;
	const VkResult res = vkCreateBuffer(allocator->device, pBufferCreateInfo, nullptr, &buffer);
	if (res != VK_SUCCESS)
		return res;
	VkMemoryRequirements requirements;
	// The size and allowed types come from the driver. The size may be larger than the one asked
	// for, and it is what the heap is charged.
	vkGetBufferMemoryRequirements(allocator->device, buffer, &requirements);
	VkMemoryDedicatedAllocateInfo dedicated = {VK_STRUCTURE_TYPE_MEMORY_DEDICATED_ALLOCATE_INFO};
	// Filled in regardless of the flags; DedicatedInfo decides whether the record is passed on.
	// Vulkan allows a buffer or an image in it, not both.
	dedicated.buffer = buffer;
	return AllocateAndBind(allocator, buffer, requirements, *pAllocationCreateInfo, dedicated, vkBindBufferMemory,
		vkDestroyBuffer, pBuffer, pAllocation, pAllocationInfo);
}

VkResult vmaCreateImage(VmaAllocator allocator, const VkImageCreateInfo* pImageCreateInfo,
	const VmaAllocationCreateInfo* pAllocationCreateInfo, VkImage* pImage, VmaAllocation* pAllocation,
	VmaAllocationInfo* pAllocationInfo)
{
	*pImage = VK_NULL_HANDLE;
	*pAllocation = nullptr;
	OptionalLock lock(allocator->mutex, !allocator->externallySynchronized);

	VkImage image = VK_NULL_HANDLE;
	const VkResult res = vkCreateImage(allocator->device, pImageCreateInfo, nullptr, &image);
	if (res != VK_SUCCESS)
		return res;
	VkMemoryRequirements requirements;
	// The image's layout is the driver's affair, so its memory size can be learned only from the
	// created image.
	vkGetImageMemoryRequirements(allocator->device, image, &requirements);
	VkMemoryDedicatedAllocateInfo dedicated = {VK_STRUCTURE_TYPE_MEMORY_DEDICATED_ALLOCATE_INFO};
	dedicated.image = image;
	return AllocateAndBind(allocator, image, requirements, *pAllocationCreateInfo, dedicated, vkBindImageMemory,
		vkDestroyImage, pImage, pAllocation, pAllocationInfo);
}

void vmaDestroyBuffer(VmaAllocator allocator, VkBuffer buffer, VmaAllocation allocation)
{
	OptionalLock lock(allocator->mutex, !allocator->externallySynchronized);
	// The resource goes before the memory bound to it. The GPU must have finished with both, as
	// nothing here waits for it.
	if (buffer)
		vkDestroyBuffer(allocator->device, buffer, nullptr);
	if (allocation)
		Free(allocator, allocation);
}

void vmaDestroyImage(VmaAllocator allocator, VkImage image, VmaAllocation allocation)
{
	OptionalLock lock(allocator->mutex, !allocator->externallySynchronized);
	if (image)
		vkDestroyImage(allocator->device, image, nullptr);
	if (allocation)
		Free(allocator, allocation);
}

// For CPU writes: call it after writing and before the GPU work that reads them is submitted.
VkResult vmaFlushAllocation(VmaAllocator allocator, VmaAllocation allocation, VkDeviceSize offset, VkDeviceSize size)
{
	return SyncRange(allocator, allocation, offset, size, vkFlushMappedMemoryRanges);
}

// For reading back: call it once the GPU's writes have finished and before the CPU reads the
// mapping.
VkResult vmaInvalidateAllocation(VmaAllocator allocator, VmaAllocation allocation, VkDeviceSize offset, VkDeviceSize size)
{
	return SyncRange(allocator, allocation, offset, size, vkInvalidateMappedMemoryRanges);
}
