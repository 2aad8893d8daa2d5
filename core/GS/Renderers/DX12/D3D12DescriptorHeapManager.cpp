/*
 * Owns Direct3D 12 descriptor heaps and turns slot numbers into handles: the heap's start address
 * plus the index times the device's increment size. D3D12DescriptorHeapManager takes single slots
 * from a bitmap and accepts them back in any order, while D3D12DescriptorAllocator only moves a
 * fill position forward until Reset or Destroy. Both get their heap from the same helper. Create
 * has to succeed before Allocate can hand out a slot, since an empty map or a count of zero leaves
 * nothing to give.
 */
#include "core/GS/Renderers/DX12/D3D12DescriptorHeapManager.h"

#include "common/Assertions.h"

namespace
{
	D3DComPtr<ID3D12DescriptorHeap> CreateHeap(ID3D12Device* device, D3D12_DESCRIPTOR_HEAP_TYPE type, uint32_t count,
		bool shaderVisible)
	{
		const D3D12_DESCRIPTOR_HEAP_DESC desc = {type, count,
			shaderVisible ? D3D12_DESCRIPTOR_HEAP_FLAG_SHADER_VISIBLE : D3D12_DESCRIPTOR_HEAP_FLAG_NONE, 0};
		D3DComPtr<ID3D12DescriptorHeap> heap;
		// A null pointer is the only sign of failure the two Create methods test; the HRESULT goes
		// no further.
		if (FAILED(device->CreateDescriptorHeap(&desc, D3DInterfaceId<ID3D12DescriptorHeap>(),
				reinterpret_cast<void**>(heap.Put()))))
			heap.Reset();
		return heap;
	}

	// The handles of slot 0 (through the out-pointer form: the structures are returned the way
	// the Windows ABI returns them).
	D3D12_CPU_DESCRIPTOR_HANDLE HeapStartCpu(ID3D12DescriptorHeap* heap)
	{
		D3D12_CPU_DESCRIPTOR_HANDLE handle;
		return *heap->GetCPUDescriptorHandleForHeapStart(&handle);
	}

	D3D12_GPU_DESCRIPTOR_HANDLE HeapStartGpu(ID3D12DescriptorHeap* heap)
	{
		D3D12_GPU_DESCRIPTOR_HANDLE handle;
		return *heap->GetGPUDescriptorHandleForHeapStart(&handle);
	}
} // namespace

bool D3D12DescriptorHeapManager::Create(ID3D12Device* device, D3D12_DESCRIPTOR_HEAP_TYPE type, uint32_t count,
	bool shaderVisible)
{
	// Whatever the outcome, nothing of an earlier heap may be handed out any more.
	Destroy();
	m_descriptor_heap = CreateHeap(device, type, count, shaderVisible);
	if (!m_descriptor_heap)
	{
		ReportAssertionFailure(__FILE__, __LINE__, "D3D12DescriptorHeapManager::Create", "Create descriptor heap");
		return false;
	}

	m_heap_base_cpu = HeapStartCpu(m_descriptor_heap.Get());
	// Direct3D has a GPU start address only for shader-visible heaps, so for others the base stays
	// zero and is not queried.
	m_heap_base_gpu = shaderVisible ? HeapStartGpu(m_descriptor_heap.Get()) : D3D12_GPU_DESCRIPTOR_HANDLE{};
	m_num_descriptors = count;
	m_descriptor_increment_size = device->GetDescriptorHandleIncrementSize(type);
	m_shader_visible = shaderVisible;
	m_free_slots.Reset(count);
	return true;
}

void D3D12DescriptorHeapManager::Destroy()
{
	m_descriptor_heap.Reset();
	m_num_descriptors = 0;
	m_descriptor_increment_size = 0;
	m_shader_visible = false;
	m_heap_base_cpu = {};
	m_heap_base_gpu = {};
	m_free_slots.Clear();
}

bool D3D12DescriptorHeapManager::Allocate(D3D12DescriptorHandle* handle)
{
	const std::optional<uint32_t> index = m_free_slots.Take();
	if (!index)
	{
		ReportAssertionFailure(__FILE__, __LINE__, "D3D12DescriptorHeapManager::Allocate", "Out of fixed descriptors");
		return false;
	}

	// Widened to 64 bits before the multiply so that it cannot wrap. With an increment of 32, slot
	// 5 lies 160 bytes past the base.
	const uint64_t offset = uint64_t{*index} * m_descriptor_increment_size;
	handle->index = *index;
	handle->cpu.ptr = m_heap_base_cpu.ptr + offset;
	handle->gpu.ptr = m_shader_visible ? m_heap_base_gpu.ptr + offset : 0;
	return true;
}

void D3D12DescriptorHeapManager::Free(D3D12DescriptorHandle* handle)
{
	if (handle->IsEmpty())
		return;
	// The index must be read before Clear overwrites it. The emptied handle then makes a second
	// Free of it do nothing.
	m_free_slots.Give(handle->index);
	handle->Clear();
}

void D3D12DescriptorHeapManager::FreeIndex(uint32_t index)
{
	// No handle is emptied here, and the slot can come out of the next Allocate, so the caller
	// must be done with every copy.
	m_free_slots.Give(index);
}

bool D3D12DescriptorAllocator::Create(ID3D12Device* device, D3D12_DESCRIPTOR_HEAP_TYPE type, uint32_t count)
{
	m_descriptor_heap.Reset();
	m_descriptor_heap = CreateHeap(device, type, count, true);
	if (!m_descriptor_heap)
	{
		ReportAssertionFailure(__FILE__, __LINE__, "D3D12DescriptorAllocator::Create",
			"Creating descriptor heap for linear allocator");
		// No slot of the released heap may be handed out any more.
		Destroy();
		return false;
	}

	m_num_descriptors = count;
	m_descriptor_increment_size = device->GetDescriptorHandleIncrementSize(type);
	m_heap_start_cpu = HeapStartCpu(m_descriptor_heap.Get());
	m_heap_start_gpu = HeapStartGpu(m_descriptor_heap.Get());
	return true;
}

void D3D12DescriptorAllocator::Destroy()
{
	m_descriptor_heap.Reset();
	m_num_descriptors = 0;
	m_descriptor_increment_size = 0;
	m_current_offset = 0;
	m_heap_start_cpu = {};
	m_heap_start_gpu = {};
}

bool D3D12DescriptorAllocator::Allocate(uint32_t num, D3D12DescriptorHandle* handle)
{
	// The fill position survives a successful Create, so it can lie past the end of a smaller new
	// heap: at 600 with 500 slots, 500 - 600 would wrap to a huge number, and the first test
	// refuses before that. Comparing with the remainder also keeps a large num from overflowing a
	// sum.
	if (m_current_offset > m_num_descriptors || num > m_num_descriptors - m_current_offset)
		return false;

	const uint64_t offset = uint64_t{m_current_offset} * m_descriptor_increment_size;
	handle->index = m_current_offset;
	handle->cpu.ptr = m_heap_start_cpu.ptr + offset;
	handle->gpu.ptr = m_heap_start_gpu.ptr + offset;
	m_current_offset += num;
	return true;
}
