#pragma once

#include "core/GS/Renderers/DX11/D3DHeaders.h"

#include <cstdint>

// The part of the D3D12 Memory Allocator kit the Direct3D 12 device and its textures use, under
// the kit's names: committed resources, heaps with placed aliasing resources, the frame index and
// the tight-alignment query. Every allocation here is either a committed resource or a whole
// heap, so there is no sub-allocation to manage; the allocator keeps the counts that show what is
// still alive. Used on the GS thread only (the device always asks for a single-threaded one).
//
// Unlike the kit this allocator accepts no adapter at all: this platform has no DXGI adapter.
namespace D3D12MA
{
	enum ALLOCATOR_FLAGS : uint32_t
	{
		ALLOCATOR_FLAG_NONE = 0,
		ALLOCATOR_FLAG_SINGLETHREADED = 0x1,
		ALLOCATOR_FLAG_ALWAYS_COMMITTED = 0x2,
		ALLOCATOR_FLAG_DEFAULT_POOLS_NOT_ZEROED = 0x4,
	};

	enum ALLOCATION_FLAGS : uint32_t
	{
		ALLOCATION_FLAG_NONE = 0,
		ALLOCATION_FLAG_COMMITTED = 0x1,
	};

	struct ALLOCATOR_DESC
	{
		ALLOCATOR_FLAGS Flags = ALLOCATOR_FLAG_NONE;
		ID3D12Device* pDevice = nullptr;
		// 0: the kit's default. Kept for the kit's signature; nothing is sub-allocated here.
		uint64_t PreferredBlockSize = 0;
		const void* pAllocationCallbacks = nullptr;
		// May be null.
		IUnknown* pAdapter = nullptr;
	};

	struct ALLOCATION_DESC
	{
		ALLOCATION_FLAGS Flags = ALLOCATION_FLAG_NONE;
		D3D12_HEAP_TYPE HeapType = D3D12_HEAP_TYPE_DEFAULT;
		D3D12_HEAP_FLAGS ExtraHeapFlags = D3D12_HEAP_FLAG_NONE;
	};

	class Allocator;

	// A committed resource (which it holds one reference of) or a heap that aliasing resources
	// are placed in. Counted like a COM object: created with one reference, and the last Release
	// gives the resource or heap back.
	class Allocation
	{
	public:
		Allocation(const Allocation&) = delete;
		Allocation& operator=(const Allocation&) = delete;

		uint32_t AddRef() { return ++m_references; }
		uint32_t Release();

		// The committed resource; null for a heap.
		ID3D12Resource* GetResource() const { return m_resource; }
		// The heap; null for a committed resource.
		ID3D12Heap* GetHeap() const { return m_heap; }
		uint64_t GetOffset() const { return 0; }
		uint64_t GetSize() const { return m_size; }

	private:
		friend class Allocator;
		Allocation(Allocator& allocator, ID3D12Resource* resource, ID3D12Heap* heap, uint64_t size);
		~Allocation();

		Allocator& m_allocator;
		uint32_t m_references = 1;
		ID3D12Resource* m_resource;
		ID3D12Heap* m_heap;
		uint64_t m_size;
	};

	class Allocator
	{
	public:
		Allocator(const Allocator&) = delete;
		Allocator& operator=(const Allocator&) = delete;

		// Every allocation should have been released before; one that was not is reported, and
		// the allocator then lives until the last allocation goes.
		void Release();

		// A committed resource in a heap of the description's type; the resource goes to
		// ppvResource (one reference, may be null) and the allocation to ppAllocation.
		HRESULT CreateResource(const ALLOCATION_DESC* pAllocDesc, const D3D12_RESOURCE_DESC* pResourceDesc,
			D3D12_RESOURCE_STATES InitialResourceState, const D3D12_CLEAR_VALUE* pOptimizedClearValue,
			Allocation** ppAllocation, REFIID riidResource, void** ppvResource);
		// A heap of the size and alignment given, for aliasing resources.
		HRESULT AllocateMemory(const ALLOCATION_DESC* pAllocDesc, const D3D12_RESOURCE_ALLOCATION_INFO* pAllocInfo,
			Allocation** ppAllocation);
		// A resource placed in a heap allocation at the offset (from the start of the heap).
		HRESULT CreateAliasingResource(Allocation* pAllocation, uint64_t AllocationLocalOffset,
			const D3D12_RESOURCE_DESC* pResourceDesc, D3D12_RESOURCE_STATES InitialResourceState,
			const D3D12_CLEAR_VALUE* pOptimizedClearValue, REFIID riidResource, void** ppvResource);

		void SetCurrentFrameIndex(uint32_t frameIndex) { m_frame_index = frameIndex; }
		uint32_t GetCurrentFrameIndex() const { return m_frame_index; }
		// Resources are never packed tighter than Direct3D's own alignment here.
		bool IsTightAlignmentSupported() const { return false; }

		// Live allocations, and how many of them are heaps.
		uint32_t GetAllocationCount() const { return m_allocation_count; }
		uint32_t GetHeapCount() const { return m_heap_count; }

	private:
		friend HRESULT CreateAllocator(const ALLOCATOR_DESC* pDesc, Allocator** ppAllocator);
		friend class Allocation;
		explicit Allocator(ID3D12Device* device);
		~Allocator();

		ID3D12Device* m_device;
		uint32_t m_frame_index = 0;
		uint32_t m_allocation_count = 0;
		uint32_t m_heap_count = 0;
		bool m_released = false;
	};

	// E_INVALIDARG without a device or output pointer, or with allocation callbacks (this subset
	// allocates its bookkeeping with new).
	HRESULT CreateAllocator(const ALLOCATOR_DESC* pDesc, Allocator** ppAllocator);

	// Tests: makes the creation call that comes after `skip` successful ones (CreateAllocator,
	// CreateResource, AllocateMemory, CreateAliasingResource) fail with result, once. A negative
	// skip removes the injection.
	void InjectFailureForTest(int32_t skip, HRESULT result);
} // namespace D3D12MA
