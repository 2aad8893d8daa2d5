#include "core/GS/Renderers/Vulkan/VKStreamBuffer.h"

#include "core/GS/Renderers/Vulkan/VKResult.h"

#include "common/Assertions.h"
#include "common/Logging.h"

namespace
{
	// The next multiple of alignment, which need not be a power of two. 64-bit, so that a
	// position near the end of a large buffer cannot wrap.
	uint64_t AlignUp(uint64_t value, uint32_t alignment)
	{
		return (value + alignment - 1) / alignment * alignment;
	}
} // namespace

VKStreamBuffer::VKStreamBuffer(VKFenceSource& fences)
	: m_fences(fences)
{
}

VKStreamBuffer::~VKStreamBuffer()
{
	if (m_buffer)
		Destroy(true);
}

bool VKStreamBuffer::Create(VkBufferUsageFlags usage, uint32_t size)
{
	VkBufferCreateInfo bufferInfo = {VK_STRUCTURE_TYPE_BUFFER_CREATE_INFO};
	bufferInfo.size = size;
	bufferInfo.usage = usage;
	bufferInfo.sharingMode = VK_SHARING_MODE_EXCLUSIVE;
	VmaAllocationCreateInfo memoryInfo = {};
	memoryInfo.flags = VMA_ALLOCATION_CREATE_MAPPED_BIT;
	memoryInfo.usage = VMA_MEMORY_USAGE_CPU_TO_GPU;
	memoryInfo.preferredFlags = VK_MEMORY_PROPERTY_HOST_COHERENT_BIT;

	VkBuffer buffer = VK_NULL_HANDLE;
	VmaAllocation allocation = nullptr;
	VmaAllocationInfo mapping = {};
	const VkResult res = vmaCreateBuffer(m_fences.MemoryAllocator(), &bufferInfo, &memoryInfo, &buffer, &allocation, &mapping);
	if (res != VK_SUCCESS)
	{
		Vulkan::LogVulkanResult("Create", res, "vkCreateBuffer failed: ");
		return false;
	}

	// The old buffer, if any, goes once the GPU is done with it; the ring starts empty.
	Destroy(true);
	m_size = size;
	m_allocation = allocation;
	m_buffer = buffer;
	m_host_pointer = static_cast<uint8_t*>(mapping.pMappedData);
	return true;
}

void VKStreamBuffer::Destroy(bool defer)
{
	if (m_buffer)
	{
		if (defer)
			m_fences.DeferBufferDestruction(m_buffer, m_allocation);
		else
			vmaDestroyBuffer(m_fences.MemoryAllocator(), m_buffer, m_allocation);
	}
	m_size = 0;
	m_current_offset = 0;
	m_current_space = 0;
	m_current_gpu_position = 0;
	m_tracked_fences.clear();
	m_allocation = nullptr;
	m_buffer = VK_NULL_HANDLE;
	m_host_pointer = nullptr;
}

void VKStreamBuffer::UpdateGPUPosition()
{
	const uint64_t completed = m_fences.CompletedFenceCounter();
	bool retired = false;
	while (!m_tracked_fences.empty() && m_tracked_fences.front().counter <= completed)
	{
		m_current_gpu_position = m_tracked_fences.front().offset;
		m_tracked_fences.pop_front();
		retired = true;
	}
	// The GPU has consumed everything that was written: start over with the whole buffer.
	if (retired && m_current_offset == m_current_gpu_position)
	{
		m_current_offset = 0;
		m_current_gpu_position = 0;
		m_current_space = m_size;
	}
}

bool VKStreamBuffer::ReserveMemory(uint32_t bytes, uint32_t alignment)
{
	const uint64_t required = uint64_t{bytes} + alignment;
	if (required > m_size)
	{
		Logging::InfoErrorPrintf("Attempting to allocate %u bytes from a %u byte stream buffer", bytes, m_size);
		ReportAssertionFailure(__FILE__, __LINE__, "VKStreamBuffer::ReserveMemory", "Stream buffer overflow");
		return false;
	}

	UpdateGPUPosition();

	const uint32_t offset = m_current_offset;
	const uint32_t gpu = m_current_gpu_position;
	if (gpu > offset)
	{
		// Free space runs up to the GPU position, less the byte that keeps O short of G.
		if (required < gpu - offset)
		{
			m_current_offset = static_cast<uint32_t>(AlignUp(offset, alignment));
			m_current_space = gpu - m_current_offset - 1;
			return true;
		}
	}
	else
	{
		if (required <= m_size - offset)
		{
			m_current_offset = static_cast<uint32_t>(AlignUp(offset, alignment));
			m_current_space = m_size - m_current_offset;
			return true;
		}
		// Wrap to the start, which the GPU has consumed up to its position.
		if (required < gpu)
		{
			m_current_offset = 0;
			m_current_space = gpu - 1;
			return true;
		}
	}

	if (!WaitForClearSpace(required))
		return false;
	const uint32_t aligned = static_cast<uint32_t>(AlignUp(m_current_offset, alignment));
	m_current_space -= aligned - m_current_offset;
	m_current_offset = aligned;
	return true;
}

bool VKStreamBuffer::WaitForClearSpace(uint64_t required)
{
	const uint32_t offset = m_current_offset;
	uint32_t newOffset = 0;
	uint32_t newSpace = 0;
	uint32_t newGpuPosition = 0;
	size_t taken = 0;
	for (; taken < m_tracked_fences.size(); taken++)
	{
		const uint32_t fenceOffset = m_tracked_fences[taken].offset;
		if (fenceOffset == offset)
		{
			// Everything written has been consumed once this frame completes.
			newOffset = 0;
			newSpace = m_size;
			newGpuPosition = 0;
			break;
		}
		if (m_size - offset < required)
		{
			// Too little room before the end: between O and the fence, or from the start.
			if (fenceOffset > offset && fenceOffset - offset > required)
			{
				newOffset = offset;
				newSpace = fenceOffset - offset - 1;
				newGpuPosition = fenceOffset;
				break;
			}
			if (fenceOffset < offset && fenceOffset > required)
			{
				newOffset = 0;
				newSpace = fenceOffset - 1;
				newGpuPosition = fenceOffset;
				break;
			}
		}
		else
		{
			// Enough room before the end once the GPU is past the wrap, or up to the fence.
			if (fenceOffset < offset)
			{
				newOffset = offset;
				newSpace = m_size - offset;
				newGpuPosition = fenceOffset;
				break;
			}
			if (fenceOffset > offset && fenceOffset - offset > required)
			{
				newOffset = offset;
				newSpace = fenceOffset - offset - 1;
				newGpuPosition = fenceOffset;
				break;
			}
		}
	}
	if (taken == m_tracked_fences.size())
		return false;

	// Waiting for the frame being recorded would wait forever: the caller submits it first.
	const uint64_t counter = m_tracked_fences[taken].counter;
	if (counter == m_fences.CurrentFenceCounter())
		return false;
	m_fences.WaitUntilCounterComplete(counter);

	if (offset == m_tracked_fences[taken].offset)
		m_tracked_fences.clear();
	else
		m_tracked_fences.erase(m_tracked_fences.begin(), m_tracked_fences.begin() + static_cast<std::ptrdiff_t>(taken) + 1);

	m_current_offset = newOffset;
	m_current_space = newSpace;
	m_current_gpu_position = newGpuPosition;
	return true;
}

void VKStreamBuffer::CommitMemory(uint32_t bytes)
{
	KVEX_ASSERT_MSG(bytes <= m_current_space, "Committing more than was reserved");
	vmaFlushAllocation(m_fences.MemoryAllocator(), m_allocation, m_current_offset, bytes);
	m_current_offset += bytes;
	m_current_space -= bytes;

	// One entry per frame, following its last commit.
	const uint64_t counter = m_fences.CurrentFenceCounter();
	if (!m_tracked_fences.empty() && m_tracked_fences.back().counter == counter)
		m_tracked_fences.back().offset = m_current_offset;
	else
		m_tracked_fences.push_back({counter, m_current_offset});
}
