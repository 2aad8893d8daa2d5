#include "core/GS/Renderers/DX12/D3D12StreamBuffer.h"

#include "core/GS/Renderers/DX12/D3D12StreamBufferDevice.h"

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

D3D12StreamBuffer::D3D12StreamBuffer(D3D12StreamBufferDevice& device)
	: m_device(device)
{
}

D3D12StreamBuffer::~D3D12StreamBuffer()
{
	Destroy(true);
}

bool D3D12StreamBuffer::Create(uint32_t size, bool deviceLocalCopy)
{
	D3DComPtr<ID3D12Resource> buffer;
	if (!m_device.CreateBuffer(size, D3D12_HEAP_TYPE_UPLOAD, &buffer))
		return false;

	// Never read by the CPU.
	const D3D12_RANGE readRange = {0, 0};
	void* hostPointer = nullptr;
	if (FAILED(buffer->Map(0, &readRange, &hostPointer)))
		return false;

	Destroy(true);
	m_buffer = std::move(buffer);
	m_host_pointer = static_cast<uint8_t*>(hostPointer);
	m_size = size;

	if (!deviceLocalCopy)
	{
		m_gpu_pointer = m_buffer->GetGPUVirtualAddress();
		return true;
	}

	D3DComPtr<ID3D12Resource> deviceLocal;
	if (!m_device.CreateBuffer(size, D3D12_HEAP_TYPE_DEFAULT, &deviceLocal))
	{
		m_gpu_pointer = m_buffer->GetGPUVirtualAddress();
		return false;
	}
	m_device_local_buffer = std::move(deviceLocal);
	m_gpu_pointer = m_device_local_buffer->GetGPUVirtualAddress();
	return true;
}

void D3D12StreamBuffer::Destroy(bool defer)
{
	if (m_host_pointer)
	{
		const D3D12_RANGE writtenRange = {0, m_size};
		m_buffer->Unmap(0, &writtenRange);
		m_host_pointer = nullptr;
	}

	for (D3DComPtr<ID3D12Resource>* buffer : {&m_buffer, &m_device_local_buffer})
	{
		if (defer && *buffer)
			m_device.DeferResourceDestruction(std::move(*buffer));
		buffer->Reset();
	}

	m_gpu_pointer = 0;
	m_current_offset = 0;
	m_copied_offset = 0;
	m_current_space = 0;
	m_current_gpu_position = 0;
	m_tracked_fences.clear();
}

void D3D12StreamBuffer::UpdateCurrentFencePosition()
{
	// Nothing is outstanding.
	if (m_current_offset == m_current_gpu_position)
		return;

	const uint64_t fence = m_device.GetCurrentFenceValue();
	if (!m_tracked_fences.empty() && m_tracked_fences.back().fenceValue == fence)
	{
		m_tracked_fences.back().offset = m_current_offset;
		return;
	}

	UpdateGPUPosition();
	m_tracked_fences.push_back({fence, m_current_offset});
}

void D3D12StreamBuffer::UpdateGPUPosition()
{
	const uint64_t completed = m_device.GetCompletedFenceValue();
	while (!m_tracked_fences.empty() && m_tracked_fences.front().fenceValue <= completed)
	{
		m_current_gpu_position = m_tracked_fences.front().offset;
		m_tracked_fences.pop_front();
	}
}

bool D3D12StreamBuffer::ReserveMemory(uint32_t bytes, uint32_t alignment)
{
	if (bytes > m_size)
	{
		Logging::InfoErrorPrintf("Attempting to allocate %u bytes from a %u byte stream buffer", bytes, m_size);
		ReportAssertionFailure(__FILE__, __LINE__, "D3D12StreamBuffer::ReserveMemory", "Stream buffer overflow");
		return false;
	}

	const uint64_t required = uint64_t{bytes} + alignment;
	UpdateCurrentFencePosition();

	const uint32_t offset = m_current_offset;
	const uint32_t gpu = m_current_gpu_position;
	if (gpu > offset)
	{
		// Behind the GPU after a wrap: free space runs up to its position.
		if (required < gpu - offset)
		{
			m_current_offset = static_cast<uint32_t>(AlignUp(offset, alignment));
			m_current_space = gpu - m_current_offset;
			return true;
		}
	}
	else
	{
		// At 0 no alignment is needed, so the bytes alone must fit.
		const uint64_t needed = (offset == 0) ? bytes : required;
		if (needed <= m_size - offset)
		{
			m_current_offset = static_cast<uint32_t>(AlignUp(offset, alignment));
			m_current_space = m_size - m_current_offset;
			return true;
		}
		// Start over at 0, which the GPU has consumed up to its position.
		if (required < gpu)
		{
			RestartAtStart();
			m_current_space = gpu;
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

void D3D12StreamBuffer::CommitMemory(uint32_t bytes)
{
	m_current_offset += bytes;
	m_current_space -= bytes;
}

bool D3D12StreamBuffer::WaitForClearSpace(uint64_t required)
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
			// Everything written has been consumed once this list completes.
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
				newSpace = fenceOffset - offset;
				newGpuPosition = fenceOffset;
				break;
			}
			if (fenceOffset < offset && fenceOffset > required)
			{
				newOffset = 0;
				newSpace = fenceOffset;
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
				newSpace = fenceOffset - offset;
				newGpuPosition = fenceOffset;
				break;
			}
		}
	}
	if (taken == m_tracked_fences.size())
		return false;

	// The list being recorded cannot be waited for: it has not been submitted.
	const TrackedFence entry = m_tracked_fences[taken];
	if (entry.fenceValue >= m_device.GetCurrentFenceValue())
		return false;

	m_device.WaitForFence(entry.fenceValue, false);

	if (entry.offset == offset)
		m_tracked_fences.clear();
	else
		m_tracked_fences.erase(m_tracked_fences.begin(), m_tracked_fences.begin() + static_cast<ptrdiff_t>(taken) + 1);

	if (newOffset != offset)
		RestartAtStart();
	m_current_offset = newOffset;
	m_current_space = newSpace;
	m_current_gpu_position = newGpuPosition;
	return true;
}

void D3D12StreamBuffer::RestartAtStart()
{
	// What was written up to here and not yet copied is copied now; it stays unchanged until the
	// command list being recorded has completed, and the init command list runs before it. The
	// next flush then starts at 0, so the skipped end is never copied and no new byte is missed.
	if (m_device_local_buffer && m_copied_offset < m_current_offset)
	{
		m_device.CopyBufferRegionOnInitCommandList(m_device_local_buffer.Get(), m_copied_offset, m_buffer.Get(),
			m_copied_offset, m_current_offset - m_copied_offset);
	}
	m_copied_offset = 0;
	m_current_offset = 0;
}

void D3D12StreamBuffer::FlushToDeviceLocal()
{
	// The copied position never passes the write position: both return to the start together
	// (RestartAtStart), so what is new is the one range between them, empty when nothing was
	// written since the previous flush.
	if (!m_device_local_buffer || m_current_offset <= m_copied_offset)
		return;

	m_device.CopyBufferRegionOnInitCommandList(m_device_local_buffer.Get(), m_copied_offset, m_buffer.Get(),
		m_copied_offset, m_current_offset - m_copied_offset);
	m_copied_offset = m_current_offset;
}
