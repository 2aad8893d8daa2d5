// The device-memory allocator on lavapipe: buffers and images of every usage the backend makes,
// bound and carrying data; the memory-type choice over injected memory properties; heap limits
// and budgets; and the ranges that flush and invalidate hand to the driver.

#include "core/GS/Renderers/Vulkan/VKMemoryAllocator.h"

#include "VKTestDevice.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <numeric>

namespace
{
	// Kept in statics because a Vulkan command is a plain function pointer and has no room for a
	// test's own data.
	std::function<void(VkPhysicalDeviceMemoryProperties&)> s_editMemory;
	PFN_vkGetPhysicalDeviceMemoryProperties s_realMemoryProperties;

	VKAPI_ATTR void VKAPI_CALL EditedMemoryProperties(VkPhysicalDevice gpu, VkPhysicalDeviceMemoryProperties* memory)
	{
		// The real properties are fetched first, so an edit may change a single field or replace
		// the lot.
		s_realMemoryProperties(gpu, memory);
		s_editMemory(*memory);
	}

	struct Range
	{
		VkDeviceSize offset;
		VkDeviceSize size;
		// VkMappedMemoryRange has no comparison of its own; this lets whole lists be compared with
		// EXPECT_EQ.
		bool operator==(const Range&) const = default;
	};
	std::vector<Range> s_flushed;
	std::vector<Range> s_invalidated;
	PFN_vkFlushMappedMemoryRanges s_realFlush;
	PFN_vkInvalidateMappedMemoryRanges s_realInvalidate;

	VKAPI_ATTR VkResult VKAPI_CALL Flush(VkDevice device, uint32_t count, const VkMappedMemoryRange* ranges)
	{
		// Notes the ranges exactly as the driver receives them, then forwards the call so that it
		// still takes effect.
		for (uint32_t i = 0; i < count; i++)
			s_flushed.push_back({ranges[i].offset, ranges[i].size});
		return s_realFlush(device, count, ranges);
	}

	VKAPI_ATTR VkResult VKAPI_CALL Invalidate(VkDevice device, uint32_t count, const VkMappedMemoryRange* ranges)
	{
		for (uint32_t i = 0; i < count; i++)
			s_invalidated.push_back({ranges[i].offset, ranges[i].size});
		return s_realInvalidate(device, count, ranges);
	}

	// What the driver reports of heap 0 through VK_EXT_memory_budget, which lavapipe lacks.
	VkDeviceSize s_heapBudget;
	VkDeviceSize s_heapUsage;
	// Lets a test see when the allocator asked the driver, and not just what it was told.
	int s_budgetReports;

	VKAPI_ATTR void VKAPI_CALL ReportedBudgets(VkPhysicalDevice gpu, VkPhysicalDeviceMemoryProperties2* properties)
	{
		// Goes through the loader's slot, so an edit installed by MakeAllocator applies here too.
		vkGetPhysicalDeviceMemoryProperties(gpu, &properties->memoryProperties);
		// The extension structures form a linked list in which each begins with sType and pNext,
		// so they can be walked without knowing their full types.
		for (auto* next = static_cast<VkBaseOutStructure*>(properties->pNext); next; next = next->pNext)
		{
			if (next->sType != VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_MEMORY_BUDGET_PROPERTIES_EXT)
				continue;
			auto* budgets = reinterpret_cast<VkPhysicalDeviceMemoryBudgetPropertiesEXT*>(next);
			// Only heap 0 is written, so tests that rely on these figures have to allocate from
			// that heap.
			budgets->heapBudget[0] = s_heapBudget;
			budgets->heapUsage[0] = s_heapUsage;
			s_budgetReports++;
		}
	}

	class VKMemoryAllocatorTest : public VKTestDevice
	{
	protected:
		void TearDown() override
		{
			// The allocator's memory belongs to the device, which the base TearDown deals with
			// last.
			vmaDestroyAllocator(m_allocator);
			// A non-null s_realFlush marks that RecordRanges has run. Setting it back to null
			// keeps the next test from restoring commands that it never replaced.
			if (s_realFlush)
			{
				vkFlushMappedMemoryRanges = s_realFlush;
				vkInvalidateMappedMemoryRanges = s_realInvalidate;
				s_realFlush = nullptr;
			}
			// Statics outlive the fixture, so ranges left here would show up in the next test.
			s_flushed.clear();
			s_invalidated.clear();
			VKTestDevice::TearDown();
		}

		// An allocator that sees the GPU's memory as edit leaves it.
		void MakeAllocator(const std::function<void(VkPhysicalDeviceMemoryProperties&)>& edit = nullptr,
			const VkDeviceSize* heapLimits = nullptr, VmaAllocatorCreateFlags extraFlags = 0)
		{
			// A test may call this several times; whatever it made with the previous allocator has
			// to be destroyed first.
			vmaDestroyAllocator(m_allocator);
			VmaAllocatorCreateInfo info = {};
			// The tests use the allocator from one thread, so it needs no locking of its own.
			info.flags = VMA_ALLOCATOR_CREATE_EXTERNALLY_SYNCHRONIZED_BIT | extraFlags;
			info.physicalDevice = m_gpu;
			info.device = m_device;
			info.instance = m_instance;
			info.vulkanApiVersion = VK_API_VERSION_1_1;
			info.pHeapSizeLimit = heapLimits;
			// Calling an empty std::function throws, so no edit becomes an edit that does nothing.
			s_editMemory = edit ? edit : [](VkPhysicalDeviceMemoryProperties&) {};
			// The edited properties are in place just while the allocator is created. Afterwards
			// the slot holds the real command again, so TypeFlags reports the GPU's own memory
			// types.
			s_realMemoryProperties = std::exchange(vkGetPhysicalDeviceMemoryProperties, &EditedMemoryProperties);
			ASSERT_EQ(vmaCreateAllocator(&info, &m_allocator), VK_SUCCESS);
			vkGetPhysicalDeviceMemoryProperties = s_realMemoryProperties;
		}

		void RecordRanges()
		{
			// Call this once in a test. A second call would save the hooks as the real commands,
			// and they would then call themselves without end.
			s_realFlush = std::exchange(vkFlushMappedMemoryRanges, &Flush);
			s_realInvalidate = std::exchange(vkInvalidateMappedMemoryRanges, &Invalidate);
		}

		VkResult CreateBuffer(VkDeviceSize size, VkBufferUsageFlags usage, const VmaAllocationCreateInfo& memory, VkBuffer* buffer,
			VmaAllocation* allocation, VmaAllocationInfo* info = nullptr)
		{
			VkBufferCreateInfo create = {VK_STRUCTURE_TYPE_BUFFER_CREATE_INFO};
			create.size = size;
			create.usage = usage;
			create.sharingMode = VK_SHARING_MODE_EXCLUSIVE;
			// Returns the result instead of asserting it, because several tests expect a refusal.
			return vmaCreateBuffer(m_allocator, &create, &memory, buffer, allocation, info);
		}

		VkMemoryPropertyFlags TypeFlags(uint32_t type) const
		{
			VkPhysicalDeviceMemoryProperties memory;
			// Reads the real properties, so the answer does not reflect an edit passed to
			// MakeAllocator.
			vkGetPhysicalDeviceMemoryProperties(m_gpu, &memory);
			return memory.memoryTypes[type].propertyFlags;
		}

		VmaAllocator m_allocator = nullptr;
	};

	VmaAllocationCreateInfo Memory(VmaAllocationCreateFlags flags, VmaMemoryUsage usage, VkMemoryPropertyFlags required = 0,
		VkMemoryPropertyFlags preferred = 0)
	{
		VmaAllocationCreateInfo info = {};
		info.flags = flags;
		info.usage = usage;
		info.requiredFlags = required;
		info.preferredFlags = preferred;
		return info;
	}

	void HostBarrier(VkCommandBuffer commands, VkAccessFlags src, VkAccessFlags dst, VkPipelineStageFlags srcStage,
		VkPipelineStageFlags dstStage)
	{
		// A global memory barrier, so no buffer has to be named. Besides making results readable
		// by the CPU, it also orders one copy after another.
		VkMemoryBarrier barrier = {VK_STRUCTURE_TYPE_MEMORY_BARRIER, nullptr, src, dst};
		vkCmdPipelineBarrier(commands, srcStage, dstStage, 0, 1, &barrier, 0, nullptr, 0, nullptr);
	}
} // namespace

TEST_F(VKMemoryAllocatorTest, BuffersOfEveryUsageAreBoundAndMappedWhenAsked)
{
	MakeAllocator();
	constexpr VkMemoryPropertyFlags visible = VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT;
	const struct
	{
		const char* label;
		VmaAllocationCreateInfo memory;
		// The least the chosen type must offer; further flags are allowed.
		VkMemoryPropertyFlags required;
	} cases[] = {
		{"stream buffer", Memory(VMA_ALLOCATION_CREATE_MAPPED_BIT, VMA_MEMORY_USAGE_CPU_TO_GPU, 0, VK_MEMORY_PROPERTY_HOST_COHERENT_BIT),
			visible},
		{"staging buffer", Memory(VMA_ALLOCATION_CREATE_MAPPED_BIT, VMA_MEMORY_USAGE_CPU_ONLY),
			visible | VK_MEMORY_PROPERTY_HOST_COHERENT_BIT},
		{"upload staging buffer", Memory(VMA_ALLOCATION_CREATE_MAPPED_BIT, VMA_MEMORY_USAGE_UNKNOWN, visible, VK_MEMORY_PROPERTY_DEVICE_LOCAL_BIT),
			visible},
		{"download buffer", Memory(VMA_ALLOCATION_CREATE_MAPPED_BIT, VMA_MEMORY_USAGE_UNKNOWN, visible, VK_MEMORY_PROPERTY_HOST_CACHED_BIT),
			visible},
	};
	constexpr VkDeviceSize size = 4096;
	std::vector<uint8_t> pattern(size);
	// Counts up from 7 and wraps at 256, so byte 249 is 0. A copy shifted by a few bytes would not
	// match.
	std::iota(pattern.begin(), pattern.end(), uint8_t{7});

	// Each mapped kind: written, copied through a GPU-only buffer into a download buffer, read.
	VkBuffer gpu = VK_NULL_HANDLE;
	VmaAllocation gpuAllocation = nullptr;
	VmaAllocationInfo gpuInfo = {};
	// Both usages, because this buffer is the destination of the first copy and the source of the
	// second.
	ASSERT_EQ(CreateBuffer(size, VK_BUFFER_USAGE_TRANSFER_SRC_BIT | VK_BUFFER_USAGE_TRANSFER_DST_BIT,
				  Memory(0, VMA_MEMORY_USAGE_GPU_ONLY, 0, VK_MEMORY_PROPERTY_DEVICE_LOCAL_BIT), &gpu, &gpuAllocation, &gpuInfo),
		VK_SUCCESS);
	// Mapping was not asked for, so no pointer is given even if the memory type could be mapped.
	EXPECT_EQ(gpuInfo.pMappedData, nullptr);
	EXPECT_NE(gpuInfo.deviceMemory, VK_NULL_HANDLE);
	// Alignment may make the allocation larger than the buffer, so the size is a lower bound.
	EXPECT_GE(gpuInfo.size, size);

	for (const auto& c : cases)
	{
		SCOPED_TRACE(c.label);
		VkBuffer source = VK_NULL_HANDLE, destination = VK_NULL_HANDLE;
		VmaAllocation sourceAllocation = nullptr, destinationAllocation = nullptr;
		VmaAllocationInfo sourceInfo = {}, destinationInfo = {};
		ASSERT_EQ(CreateBuffer(size, VK_BUFFER_USAGE_TRANSFER_SRC_BIT, c.memory, &source, &sourceAllocation, &sourceInfo), VK_SUCCESS);
		ASSERT_EQ(CreateBuffer(size, VK_BUFFER_USAGE_TRANSFER_DST_BIT, c.memory, &destination, &destinationAllocation, &destinationInfo),
			VK_SUCCESS);
		ASSERT_NE(sourceInfo.pMappedData, nullptr);
		ASSERT_NE(destinationInfo.pMappedData, nullptr);
		EXPECT_EQ(TypeFlags(sourceInfo.memoryType) & c.required, c.required);

		std::memcpy(sourceInfo.pMappedData, pattern.data(), size);
		// Zeroed so that the comparison cannot pass on what the memory held before.
		std::memset(destinationInfo.pMappedData, 0, size);
		// Needed if the chosen type is not coherent, which three of the four cases allow.
		EXPECT_EQ(vmaFlushAllocation(m_allocator, sourceAllocation, 0, VK_WHOLE_SIZE), VK_SUCCESS);
		const VkCommandBuffer commands = BeginCommands();
		const VkBufferCopy copy = {0, 0, size};
		vkCmdCopyBuffer(commands, source, gpu, 1, &copy);
		// The second copy reads what the first wrote. Without this barrier the two could overlap
		// on the GPU.
		HostBarrier(commands, VK_ACCESS_TRANSFER_WRITE_BIT, VK_ACCESS_TRANSFER_READ_BIT, VK_PIPELINE_STAGE_TRANSFER_BIT,
			VK_PIPELINE_STAGE_TRANSFER_BIT);
		vkCmdCopyBuffer(commands, gpu, destination, 1, &copy);
		HostBarrier(commands, VK_ACCESS_TRANSFER_WRITE_BIT, VK_ACCESS_HOST_READ_BIT, VK_PIPELINE_STAGE_TRANSFER_BIT,
			VK_PIPELINE_STAGE_HOST_BIT);
		// The result is read right after this, so the GPU has to be done by the time Submit
		// returns.
		Submit(commands);
		EXPECT_EQ(vmaInvalidateAllocation(m_allocator, destinationAllocation, 0, VK_WHOLE_SIZE), VK_SUCCESS);
		EXPECT_EQ(std::memcmp(destinationInfo.pMappedData, pattern.data(), size), 0);

		vmaDestroyBuffer(m_allocator, source, sourceAllocation);
		vmaDestroyBuffer(m_allocator, destination, destinationAllocation);
	}
	vmaDestroyBuffer(m_allocator, gpu, gpuAllocation);
}

TEST_F(VKMemoryAllocatorTest, ImagesWithinBudgetAndInDedicatedMemoryHoldTheirTexels)
{
	MakeAllocator();
	constexpr uint32_t edge = 32;
	// 32 * 32 texels of four bytes make 4096 bytes.
	constexpr VkDeviceSize bytes = edge * edge * 4;
	std::vector<uint8_t> texels(bytes);
	std::iota(texels.begin(), texels.end(), uint8_t{3});

	VkBuffer staging = VK_NULL_HANDLE, download = VK_NULL_HANDLE;
	VmaAllocation stagingAllocation = nullptr, downloadAllocation = nullptr;
	VmaAllocationInfo stagingInfo = {}, downloadInfo = {};
	// Both buffers serve both image cases: the staging bytes are written once and the download is
	// cleared for each case.
	ASSERT_EQ(CreateBuffer(bytes, VK_BUFFER_USAGE_TRANSFER_SRC_BIT, Memory(VMA_ALLOCATION_CREATE_MAPPED_BIT, VMA_MEMORY_USAGE_CPU_ONLY),
				  &staging, &stagingAllocation, &stagingInfo),
		VK_SUCCESS);
	ASSERT_EQ(CreateBuffer(bytes, VK_BUFFER_USAGE_TRANSFER_DST_BIT,
				  Memory(VMA_ALLOCATION_CREATE_MAPPED_BIT, VMA_MEMORY_USAGE_UNKNOWN, VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT,
					  VK_MEMORY_PROPERTY_HOST_CACHED_BIT),
				  &download, &downloadAllocation, &downloadInfo),
		VK_SUCCESS);
	// No flush follows, because CPU-only memory is coherent.
	std::memcpy(stagingInfo.pMappedData, texels.data(), bytes);

	// The first case may place the image in a shared block; the second demands a memory object of
	// its own. The image has to behave the same in both.
	for (const VmaAllocationCreateFlags flags :
		{VmaAllocationCreateFlags{VMA_ALLOCATION_CREATE_WITHIN_BUDGET_BIT},
			VmaAllocationCreateFlags{VMA_ALLOCATION_CREATE_WITHIN_BUDGET_BIT | VMA_ALLOCATION_CREATE_DEDICATED_MEMORY_BIT}})
	{
		SCOPED_TRACE(flags);
		VkImageCreateInfo create = {VK_STRUCTURE_TYPE_IMAGE_CREATE_INFO};
		create.imageType = VK_IMAGE_TYPE_2D;
		create.format = VK_FORMAT_R8G8B8A8_UNORM;
		create.extent = {edge, edge, 1};
		create.mipLevels = 1;
		create.arrayLayers = 1;
		create.samples = VK_SAMPLE_COUNT_1_BIT;
		create.tiling = VK_IMAGE_TILING_OPTIMAL;
		create.usage = VK_IMAGE_USAGE_TRANSFER_SRC_BIT | VK_IMAGE_USAGE_TRANSFER_DST_BIT | VK_IMAGE_USAGE_SAMPLED_BIT;
		const VmaAllocationCreateInfo memory = Memory(flags, VMA_MEMORY_USAGE_UNKNOWN, VK_MEMORY_PROPERTY_DEVICE_LOCAL_BIT);
		VkImage image = VK_NULL_HANDLE;
		VmaAllocation allocation = nullptr;
		VmaAllocationInfo info = {};
		ASSERT_EQ(vmaCreateImage(m_allocator, &create, &memory, &image, &allocation, &info), VK_SUCCESS);
		// Both cases have to end in device-local memory, since it is required here and not just
		// preferred.
		EXPECT_TRUE(TypeFlags(info.memoryType) & VK_MEMORY_PROPERTY_DEVICE_LOCAL_BIT);
		EXPECT_EQ(info.pMappedData, nullptr);

		// Otherwise the second case could pass on the texels that the first one downloaded.
		std::memset(downloadInfo.pMappedData, 0, bytes);
		const VkCommandBuffer commands = BeginCommands();
		VkImageMemoryBarrier barrier = {VK_STRUCTURE_TYPE_IMAGE_MEMORY_BARRIER};
		// No source access is set, since nothing has used the new image yet, and the undefined
		// layout drops contents that do not matter.
		barrier.dstAccessMask = VK_ACCESS_TRANSFER_WRITE_BIT;
		barrier.oldLayout = VK_IMAGE_LAYOUT_UNDEFINED;
		barrier.newLayout = VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL;
		barrier.srcQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
		barrier.dstQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
		barrier.image = image;
		barrier.subresourceRange = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 1, 0, 1};
		vkCmdPipelineBarrier(commands, VK_PIPELINE_STAGE_TOP_OF_PIPE_BIT, VK_PIPELINE_STAGE_TRANSFER_BIT, 0, 0, nullptr, 0,
			nullptr, 1, &barrier);
		// Describes the whole image against tightly packed bytes from offset 0, so the same region
		// serves the upload and the download.
		VkBufferImageCopy region = {};
		region.imageSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1};
		region.imageExtent = {edge, edge, 1};
		vkCmdCopyBufferToImage(commands, staging, image, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, 1, &region);
		// The upload has to be finished and visible before the download reads it, and the image
		// has to change layout in between.
		barrier.srcAccessMask = VK_ACCESS_TRANSFER_WRITE_BIT;
		barrier.dstAccessMask = VK_ACCESS_TRANSFER_READ_BIT;
		barrier.oldLayout = VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL;
		barrier.newLayout = VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL;
		vkCmdPipelineBarrier(commands, VK_PIPELINE_STAGE_TRANSFER_BIT, VK_PIPELINE_STAGE_TRANSFER_BIT, 0, 0, nullptr, 0,
			nullptr, 1, &barrier);
		vkCmdCopyImageToBuffer(commands, image, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL, download, 1, &region);
		HostBarrier(commands, VK_ACCESS_TRANSFER_WRITE_BIT, VK_ACCESS_HOST_READ_BIT, VK_PIPELINE_STAGE_TRANSFER_BIT,
			VK_PIPELINE_STAGE_HOST_BIT);
		Submit(commands);
		vmaInvalidateAllocation(m_allocator, downloadAllocation, 0, VK_WHOLE_SIZE);
		EXPECT_EQ(std::memcmp(downloadInfo.pMappedData, texels.data(), bytes), 0);
		vmaDestroyImage(m_allocator, image, allocation);
	}
	vmaDestroyBuffer(m_allocator, staging, stagingAllocation);
	vmaDestroyBuffer(m_allocator, download, downloadAllocation);
}

TEST_F(VKMemoryAllocatorTest, MemoryTypeIsTheCheapestThatHasEveryRequiredFlag)
{
	constexpr VkMemoryPropertyFlags DL = VK_MEMORY_PROPERTY_DEVICE_LOCAL_BIT;
	constexpr VkMemoryPropertyFlags HV = VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT;
	constexpr VkMemoryPropertyFlags HC = VK_MEMORY_PROPERTY_HOST_COHERENT_BIT;
	constexpr VkMemoryPropertyFlags CA = VK_MEMORY_PROPERTY_HOST_CACHED_BIT;
	// A discrete GPU: video memory, two kinds of system memory and a small visible window.
	MakeAllocator([](VkPhysicalDeviceMemoryProperties& memory) {
		// Discards the real memory types, so the expected choices do not depend on the machine.
		// The made-up types are used for choosing only; nothing is allocated from them.
		memory = {};
		memory.memoryTypeCount = 4;
		memory.memoryTypes[0] = {DL, 0};
		memory.memoryTypes[1] = {HV | HC, 1};
		memory.memoryTypes[2] = {HV | HC | CA, 1};
		memory.memoryTypes[3] = {DL | HV | HC, 2};
		memory.memoryHeapCount = 3;
		memory.memoryHeaps[0] = {8ull << 30, VK_MEMORY_HEAP_DEVICE_LOCAL_BIT};
		memory.memoryHeaps[1] = {16ull << 30, 0};
		memory.memoryHeaps[2] = {256ull << 20, VK_MEMORY_HEAP_DEVICE_LOCAL_BIT};
	});
	const struct
	{
		const char* label;
		VmaAllocationCreateInfo memory;
		// A mask in which bit i allows type i: 0xF allows all four, 0x7 leaves out the window, 0x8
		// is the window alone and 0x1 is video memory alone.
		uint32_t allowed;
		VkResult result;
		// Only meaningful on success; the refused cases hold 0 as a filler.
		uint32_t type;
	} cases[] = {
		{"GPU only", Memory(0, VMA_MEMORY_USAGE_GPU_ONLY), 0xF, VK_SUCCESS, 0},
		{"CPU only", Memory(VMA_ALLOCATION_CREATE_MAPPED_BIT, VMA_MEMORY_USAGE_CPU_ONLY), 0xF, VK_SUCCESS, 1},
		{"CPU to GPU, coherent preferred", Memory(VMA_ALLOCATION_CREATE_MAPPED_BIT, VMA_MEMORY_USAGE_CPU_TO_GPU, 0, HC), 0xF, VK_SUCCESS, 3},
		{"CPU to GPU without the window", Memory(VMA_ALLOCATION_CREATE_MAPPED_BIT, VMA_MEMORY_USAGE_CPU_TO_GPU, 0, HC), 0x7, VK_SUCCESS, 1},
		{"upload staging", Memory(VMA_ALLOCATION_CREATE_MAPPED_BIT, VMA_MEMORY_USAGE_UNKNOWN, HV, DL), 0xF, VK_SUCCESS, 3},
		{"download", Memory(VMA_ALLOCATION_CREATE_MAPPED_BIT, VMA_MEMORY_USAGE_UNKNOWN, HV, CA), 0xF, VK_SUCCESS, 2},
		{"texture", Memory(VMA_ALLOCATION_CREATE_WITHIN_BUDGET_BIT, VMA_MEMORY_USAGE_UNKNOWN, DL), 0xF, VK_SUCCESS, 0},
		{"texture the resource allows only in the window", Memory(0, VMA_MEMORY_USAGE_UNKNOWN, DL), 0x8, VK_SUCCESS, 3},
		{"mapped means visible", Memory(VMA_ALLOCATION_CREATE_MAPPED_BIT, VMA_MEMORY_USAGE_UNKNOWN), 0x1, VK_ERROR_FEATURE_NOT_PRESENT, 0},
		{"no type has both", Memory(0, VMA_MEMORY_USAGE_UNKNOWN, DL | CA), 0xF, VK_ERROR_FEATURE_NOT_PRESENT, 0},
	};
	for (const auto& c : cases)
	{
		SCOPED_TRACE(c.label);
		uint32_t type = 0;
		// Required flags rule types out and preferred flags rank the rest. For "upload staging",
		// types 1, 2 and 3 are visible, and type 3 wins because it is also device-local. On a tie
		// the lower index is expected: without the window, types 1 and 2 both lack the
		// device-local flag, and type 1 is chosen.
		EXPECT_EQ(vmaFindMemoryTypeIndex(m_allocator, c.allowed, &c.memory, &type), c.result);
		if (c.result == VK_SUCCESS)
		{
			EXPECT_EQ(type, c.type);
		}
	}
}

TEST_F(VKMemoryAllocatorTest, HeapLimitsAndBudgetsRefuseWithoutLeavingAnything)
{
	constexpr VkDeviceSize KiB = 1024;
	// Not bound by the budget, so the heap limit alone can refuse it.
	const VmaAllocationCreateInfo plain = Memory(0, VMA_MEMORY_USAGE_UNKNOWN);
	VkBuffer first = VK_NULL_HANDLE, second = VK_NULL_HANDLE;
	VmaAllocation firstAllocation = nullptr, secondAllocation = nullptr;
	{
		// At most 1 MiB of the heap.
		std::array<VkDeviceSize, VK_MAX_MEMORY_HEAPS> limits;
		// VK_WHOLE_SIZE stands for no limit, which leaves heap 0 as the one restricted below.
		limits.fill(VK_WHOLE_SIZE);
		limits[0] = 1024 * KiB;
		MakeAllocator(nullptr, limits.data());
		ASSERT_EQ(CreateBuffer(768 * KiB, VK_BUFFER_USAGE_TRANSFER_SRC_BIT, plain, &first, &firstAllocation), VK_SUCCESS);
		// 768 + 512 = 1280 KiB would pass the limit of 1024 KiB.
		EXPECT_EQ(CreateBuffer(512 * KiB, VK_BUFFER_USAGE_TRANSFER_SRC_BIT, plain, &second, &secondAllocation),
			VK_ERROR_OUT_OF_DEVICE_MEMORY);
		// A refusal has to hand back null handles, not a buffer without memory.
		EXPECT_EQ(second, VK_NULL_HANDLE);
		EXPECT_EQ(secondAllocation, nullptr);
		vmaDestroyBuffer(m_allocator, first, firstAllocation);
		// The same request fits once the first buffer is freed, which shows that its bytes were
		// given back to the limit.
		ASSERT_EQ(CreateBuffer(512 * KiB, VK_BUFFER_USAGE_TRANSFER_SRC_BIT, plain, &second, &secondAllocation), VK_SUCCESS);
		vmaDestroyBuffer(m_allocator, second, secondAllocation);
	}
	{
		// A 4 MiB heap: the budget is 80 % of it, which only allocations within budget respect.
		MakeAllocator([](VkPhysicalDeviceMemoryProperties& memory) { memory.memoryHeaps[0].size = 4096 * KiB; });
		const VmaAllocationCreateInfo withinBudget = Memory(VMA_ALLOCATION_CREATE_WITHIN_BUDGET_BIT, VMA_MEMORY_USAGE_UNKNOWN);
		// 80 % of 4096 KiB is about 3276 KiB, so 3584 is refused even though the heap could hold
		// it, while 3072 fits.
		EXPECT_EQ(CreateBuffer(3584 * KiB, VK_BUFFER_USAGE_TRANSFER_SRC_BIT, withinBudget, &first, &firstAllocation),
			VK_ERROR_OUT_OF_DEVICE_MEMORY);
		ASSERT_EQ(CreateBuffer(3072 * KiB, VK_BUFFER_USAGE_TRANSFER_SRC_BIT, withinBudget, &first, &firstAllocation), VK_SUCCESS);
		// 3072 + 256 = 3328 KiB, just over the budget.
		EXPECT_EQ(CreateBuffer(256 * KiB, VK_BUFFER_USAGE_TRANSFER_SRC_BIT, withinBudget, &second, &secondAllocation),
			VK_ERROR_OUT_OF_DEVICE_MEMORY);
		// The same size without the budget flag succeeds, because 3328 KiB is still less than the
		// heap's 4096.
		ASSERT_EQ(CreateBuffer(256 * KiB, VK_BUFFER_USAGE_TRANSFER_SRC_BIT, plain, &second, &secondAllocation), VK_SUCCESS);
		vmaDestroyBuffer(m_allocator, first, firstAllocation);
		vmaDestroyBuffer(m_allocator, second, secondAllocation);
	}
	// The layer reports, at device destruction, any memory or buffer a refusal left behind.
}

TEST_F(VKMemoryAllocatorTest, FlushAndInvalidateCoverWholeAtomsOfTheRange)
{
	VkPhysicalDeviceProperties properties;
	vkGetPhysicalDeviceProperties(m_gpu, &properties);
	const VkDeviceSize atom = properties.limits.nonCoherentAtomSize;
	ASSERT_EQ(atom, 64u) << "the cases below are written for lavapipe's atom";

	// This usage requires visible memory but not coherent memory, so it can still be met after the
	// coherent flag is removed below. CPU-only usage could not.
	const VmaAllocationCreateInfo mapped = Memory(VMA_ALLOCATION_CREATE_MAPPED_BIT, VMA_MEMORY_USAGE_CPU_TO_GPU);
	VkBuffer buffer = VK_NULL_HANDLE;
	VmaAllocation allocation = nullptr;
	VmaAllocationInfo info = {};

	// Coherent memory needs neither.
	MakeAllocator();
	RecordRanges();
	ASSERT_EQ(CreateBuffer(4096, VK_BUFFER_USAGE_TRANSFER_SRC_BIT, mapped, &buffer, &allocation, &info), VK_SUCCESS);
	EXPECT_EQ(vmaFlushAllocation(m_allocator, allocation, 0, 100), VK_SUCCESS);
	EXPECT_EQ(vmaInvalidateAllocation(m_allocator, allocation, 0, 100), VK_SUCCESS);
	// Success without any call to the driver is the expected result for coherent memory.
	EXPECT_TRUE(s_flushed.empty() && s_invalidated.empty());
	vmaDestroyBuffer(m_allocator, buffer, allocation);

	// The same memory taken for non-coherent: the driver gets whole atoms.
	MakeAllocator([](VkPhysicalDeviceMemoryProperties& memory) {
		// Only the allocator's view changes. The memory really is still coherent, so the test can
		// see which ranges are passed but does not depend on their effect.
		for (uint32_t i = 0; i < memory.memoryTypeCount; i++)
			memory.memoryTypes[i].propertyFlags &= ~VK_MEMORY_PROPERTY_HOST_COHERENT_BIT;
	});
	ASSERT_EQ(CreateBuffer(4096, VK_BUFFER_USAGE_TRANSFER_SRC_BIT, mapped, &buffer, &allocation, &info), VK_SUCCESS);
	// The cases that reach the end rely on this exact size; a padded allocation would end
	// elsewhere.
	ASSERT_EQ(info.size, 4096u);
	const struct
	{
		VkDeviceSize offset;
		VkDeviceSize size;
		// The start is rounded down and the end up to a multiple of 64. For 60+10 the bytes 60 to
		// 69 touch two atoms, which gives 0 to 128. For 4000+10 the result is 3968 to 4032, a
		// single atom. A range that reaches or passes the end is handed over as VK_WHOLE_SIZE, as
		// 4090+6 and 4090+100 show. An empty range, or one that starts at the end, gives no call
		// at all.
		std::vector<Range> ranges;
	} cases[] = {
		{0, 10, {{0, 64}}},
		{70, 10, {{64, 64}}},
		{60, 10, {{0, 128}}},
		{128, 64, {{128, 64}}},
		{4000, 10, {{3968, 64}}},
		{4090, 6, {{4032, VK_WHOLE_SIZE}}},
		{4090, 100, {{4032, VK_WHOLE_SIZE}}},
		{100, VK_WHOLE_SIZE, {{64, VK_WHOLE_SIZE}}},
		{0, 4096, {{0, VK_WHOLE_SIZE}}},
		{10, 0, {}},
		{4096, 16, {}},
	};
	for (const auto& c : cases)
	{
		SCOPED_TRACE(std::to_string(c.offset) + "+" + std::to_string(c.size));
		// Each case is compared with the complete list, so the ranges of the one before have to
		// go.
		s_flushed.clear();
		s_invalidated.clear();
		EXPECT_EQ(vmaFlushAllocation(m_allocator, allocation, c.offset, c.size), VK_SUCCESS);
		EXPECT_EQ(vmaInvalidateAllocation(m_allocator, allocation, c.offset, c.size), VK_SUCCESS);
		EXPECT_EQ(s_flushed, c.ranges);
		// Flush and invalidate must round in the same way, so one expected list serves both.
		EXPECT_EQ(s_invalidated, c.ranges);
	}

	// Memory that is not mapped is not handed over at all.
	s_flushed.clear();
	VkBuffer unmapped = VK_NULL_HANDLE;
	VmaAllocation unmappedAllocation = nullptr;
	// The same usage as before but without the mapped flag. Vulkan accepts these ranges for mapped
	// memory only, so the allocator has to leave the driver out and still report success.
	ASSERT_EQ(CreateBuffer(4096, VK_BUFFER_USAGE_TRANSFER_SRC_BIT, Memory(0, VMA_MEMORY_USAGE_CPU_TO_GPU), &unmapped,
				  &unmappedAllocation),
		VK_SUCCESS);
	EXPECT_EQ(vmaFlushAllocation(m_allocator, unmappedAllocation, 0, 64), VK_SUCCESS);
	EXPECT_TRUE(s_flushed.empty());
	vmaDestroyBuffer(m_allocator, unmapped, unmappedAllocation);
	vmaDestroyBuffer(m_allocator, buffer, allocation);
}

TEST_F(VKMemoryAllocatorTest, DriverBudgetsCountOtherUsersAndAreReadAgainEachFrame)
{
	constexpr VkDeviceSize KiB = 1024;
	// Replaced before the allocator is made, because creating it already asks for a report. The
	// last line of the test puts the real command back for the tests that follow.
	const PFN_vkGetPhysicalDeviceMemoryProperties2 real = std::exchange(vkGetPhysicalDeviceMemoryProperties2, &ReportedBudgets);
	// 4 MiB of budget, of which others already use 1 MiB.
	s_heapBudget = 4096 * KiB;
	s_heapUsage = 1024 * KiB;
	// A static that an earlier run may have left at another value.
	s_budgetReports = 0;
	// The flag makes the allocator ask for budgets. The device lacks the extension, so the answers
	// come from the replaced command alone.
	MakeAllocator(nullptr, nullptr, VMA_ALLOCATOR_CREATE_EXT_MEMORY_BUDGET_BIT);
	EXPECT_EQ(s_budgetReports, 1);

	const VmaAllocationCreateInfo withinBudget = Memory(VMA_ALLOCATION_CREATE_WITHIN_BUDGET_BIT, VMA_MEMORY_USAGE_UNKNOWN);
	const VmaAllocationCreateInfo plain = Memory(0, VMA_MEMORY_USAGE_UNKNOWN);
	VkBuffer first = VK_NULL_HANDLE, second = VK_NULL_HANDLE, third = VK_NULL_HANDLE;
	VmaAllocation firstAllocation = nullptr, secondAllocation = nullptr, thirdAllocation = nullptr;
	// 1024 KiB used by others + 3584 = 4608, over the budget of 4096. The 2560 below gives 3584 in
	// total and fits.
	EXPECT_EQ(CreateBuffer(3584 * KiB, VK_BUFFER_USAGE_TRANSFER_SRC_BIT, withinBudget, &first, &firstAllocation),
		VK_ERROR_OUT_OF_DEVICE_MEMORY);
	ASSERT_EQ(CreateBuffer(2560 * KiB, VK_BUFFER_USAGE_TRANSFER_SRC_BIT, withinBudget, &first, &firstAllocation), VK_SUCCESS);
	// Until the next report, the allocator adds its own allocations to what the driver said.
	EXPECT_EQ(CreateBuffer(768 * KiB, VK_BUFFER_USAGE_TRANSFER_SRC_BIT, withinBudget, &second, &secondAllocation),
		VK_ERROR_OUT_OF_DEVICE_MEMORY);
	// The refusal above counted 1024 + 2560 + 768 = 4352 KiB. Without the budget flag the same
	// request goes through.
	ASSERT_EQ(CreateBuffer(768 * KiB, VK_BUFFER_USAGE_TRANSFER_SRC_BIT, plain, &second, &secondAllocation), VK_SUCCESS);
	vmaDestroyBuffer(m_allocator, second, secondAllocation);

	// The same frame asks nothing new; the next one does: the others have gone, and the driver
	// counts the 2.5 MiB of this allocator.
	s_heapUsage = 2560 * KiB;
	// Frame 0 is the one the allocator starts in, so setting it again must not cost a query.
	vmaSetCurrentFrameIndex(m_allocator, 0);
	EXPECT_EQ(s_budgetReports, 1);
	vmaSetCurrentFrameIndex(m_allocator, 1);
	EXPECT_EQ(s_budgetReports, 2);
	// The new report replaces the old sum: 2560 + 1280 = 3840 KiB fits in 4096. Had the first
	// buffer been counted on top of a report that already includes it, this would be refused.
	ASSERT_EQ(CreateBuffer(1280 * KiB, VK_BUFFER_USAGE_TRANSFER_SRC_BIT, withinBudget, &third, &thirdAllocation), VK_SUCCESS);
	// 3840 + 512 = 4352 KiB is over the budget again.
	EXPECT_EQ(CreateBuffer(512 * KiB, VK_BUFFER_USAGE_TRANSFER_SRC_BIT, withinBudget, &second, &secondAllocation),
		VK_ERROR_OUT_OF_DEVICE_MEMORY);
	// Freed bytes come back before the driver reports again.
	vmaDestroyBuffer(m_allocator, first, firstAllocation);
	// Freeing the first buffer leaves 3840 - 2560 = 1280 KiB in use, and 2048 more makes 3328.
	// Without that credit the sum would be 5888 and the request would fail.
	ASSERT_EQ(CreateBuffer(2048 * KiB, VK_BUFFER_USAGE_TRANSFER_SRC_BIT, withinBudget, &second, &secondAllocation), VK_SUCCESS);
	vmaDestroyBuffer(m_allocator, second, secondAllocation);
	vmaDestroyBuffer(m_allocator, third, thirdAllocation);
	vkGetPhysicalDeviceMemoryProperties2 = real;
}
