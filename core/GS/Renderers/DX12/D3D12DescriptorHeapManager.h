#pragma once

#include "core/GS/Renderers/DX11/D3DComPtr.h"
#include "core/GS/Renderers/DX11/D3DHeaders.h"
#include "core/GS/Renderers/DX12/D3D12DescriptorSlotMap.h"

#include <cstdint>

// One descriptor slot as the device passes it around. Two handles denote the same descriptor
// when their indices are equal.
struct D3D12DescriptorHandle
{
	static constexpr uint32_t InvalidIndex = 0xFFFFFFFFu;

	D3D12_CPU_DESCRIPTOR_HANDLE cpu = {};
	// 0 when the heap is not shader-visible.
	D3D12_GPU_DESCRIPTOR_HANDLE gpu = {};
	uint32_t index = InvalidIndex;

	bool IsEmpty() const { return index == InvalidIndex; }
	void Clear() { *this = D3D12DescriptorHandle(); }

	friend bool operator==(const D3D12DescriptorHandle& a, const D3D12DescriptorHandle& b) { return a.index == b.index; }
};

// A fixed descriptor heap whose slots are handed out one at a time and given back one at a time:
// the long-lived views and samplers of the device's textures.
class D3D12DescriptorHeapManager
{
public:
	D3D12DescriptorHeapManager() = default;
	D3D12DescriptorHeapManager(const D3D12DescriptorHeapManager&) = delete;
	D3D12DescriptorHeapManager& operator=(const D3D12DescriptorHeapManager&) = delete;
	~D3D12DescriptorHeapManager() { Destroy(); }

	// A new heap of count slots, all free (a heap held before is released with its slots). A
	// failure is reported as an assertion ("Create descriptor heap") and returns false, leaving
	// the manager empty.
	bool Create(ID3D12Device* device, D3D12_DESCRIPTOR_HEAP_TYPE type, uint32_t count, bool shaderVisible);
	void Destroy();

	// The lowest free slot. With none left, "Out of fixed descriptors" is reported as an
	// assertion, false returned and the handle left as it was.
	bool Allocate(D3D12DescriptorHandle* handle);
	// Gives the handle's slot back and empties the handle; an empty handle is left alone.
	void Free(D3D12DescriptorHandle* handle);
	// Gives a slot back by index (frees deferred until the GPU is done with the slot).
	void FreeIndex(uint32_t index);

	ID3D12DescriptorHeap* GetDescriptorHeap() const { return m_descriptor_heap.Get(); }
	uint32_t GetDescriptorCount() const { return m_num_descriptors; }
	uint32_t GetDescriptorIncrementSize() const { return m_descriptor_increment_size; }
	bool IsShaderVisible() const { return m_shader_visible; }
	bool IsFree(uint32_t index) const { return m_free_slots.IsFree(index); }

private:
	D3DComPtr<ID3D12DescriptorHeap> m_descriptor_heap;
	uint32_t m_num_descriptors = 0;
	uint32_t m_descriptor_increment_size = 0;
	bool m_shader_visible = false;
	D3D12_CPU_DESCRIPTOR_HANDLE m_heap_base_cpu = {};
	D3D12_GPU_DESCRIPTOR_HANDLE m_heap_base_gpu = {};
	D3D12DescriptorSlotMap m_free_slots;
};

// A shader-visible heap filled from the start during a frame and emptied at once when the
// frame's command list comes round again: the descriptor tables the draws bind.
class D3D12DescriptorAllocator
{
public:
	D3D12DescriptorAllocator() = default;
	D3D12DescriptorAllocator(const D3D12DescriptorAllocator&) = delete;
	D3D12DescriptorAllocator& operator=(const D3D12DescriptorAllocator&) = delete;
	~D3D12DescriptorAllocator() = default;

	// A new shader-visible heap of count slots (a heap held before is released). A failure is
	// reported as an assertion ("Creating descriptor heap for linear allocator") and returns
	// false, leaving the allocator empty. Success leaves the fill position as it was.
	bool Create(ID3D12Device* device, D3D12_DESCRIPTOR_HEAP_TYPE type, uint32_t count);
	void Destroy();

	// num consecutive slots from the fill position; false, with nothing changed, when the heap
	// has fewer left.
	bool Allocate(uint32_t num, D3D12DescriptorHandle* handle);
	void Reset() { m_current_offset = 0; }

	ID3D12DescriptorHeap* GetDescriptorHeap() const { return m_descriptor_heap.Get(); }
	uint32_t GetDescriptorCount() const { return m_num_descriptors; }
	uint32_t GetDescriptorIncrementSize() const { return m_descriptor_increment_size; }
	uint32_t GetCurrentOffset() const { return m_current_offset; }

private:
	D3DComPtr<ID3D12DescriptorHeap> m_descriptor_heap;
	uint32_t m_descriptor_increment_size = 0;
	uint32_t m_num_descriptors = 0;
	uint32_t m_current_offset = 0;
	D3D12_CPU_DESCRIPTOR_HANDLE m_heap_start_cpu = {};
	D3D12_GPU_DESCRIPTOR_HANDLE m_heap_start_gpu = {};
};
