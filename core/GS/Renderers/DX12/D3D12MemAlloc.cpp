/*
 * Creates committed resources and whole heaps directly on the device and wraps each in a
 * reference-counted Allocation. The allocations count themselves in and out of their Allocator,
 * which uses the count to decide when it may be deleted: in its own Release, or in the destructor
 * of the last allocation if that comes later. Aliasing resources are placed in a heap allocation
 * but are not counted. Creation calls first pass through a shared test hook that can make one of
 * them fail.
 */
#include "core/GS/Renderers/DX12/D3D12MemAlloc.h"

#include "common/Assertions.h"

namespace D3D12MA
{
	namespace
	{
		// Negative means no failure is armed, 0 that the next creation call fails. With 2, two
		// calls pass while it counts down to 0, and the third fails and sets it back to -1.
		int32_t s_fail_skip = -1;
		HRESULT s_fail_result = S_OK;

		// True when the injected failure is due now (and then spends it).
		bool TakeInjectedFailure(HRESULT* result)
		{
			if (s_fail_skip < 0)
				return false;
			if (s_fail_skip > 0)
			{
				s_fail_skip--;
				return false;
			}
			s_fail_skip = -1;
			*result = s_fail_result;
			return true;
		}
	} // namespace

	void InjectFailureForTest(int32_t skip, HRESULT result)
	{
		s_fail_skip = skip;
		s_fail_result = result;
	}

	Allocation::Allocation(Allocator& allocator, ID3D12Resource* resource, ID3D12Heap* heap, uint64_t size)
		: m_allocator(allocator)
		, m_resource(resource)
		, m_heap(heap)
		, m_size(size)
	{
		m_allocator.m_allocation_count++;
		if (m_heap)
			m_allocator.m_heap_count++;
	}

	Allocation::~Allocation()
	{
		if (m_heap)
		{
			m_heap->Release();
			m_allocator.m_heap_count--;
		}
		if (m_resource)
			m_resource->Release();
		m_allocator.m_allocation_count--;
		// Must stay the last step: the allocator's counts are used above, and after this delete
		// the reference to it is dead.
		if (m_allocator.m_released && m_allocator.m_allocation_count == 0)
			delete &m_allocator;
	}

	uint32_t Allocation::Release()
	{
		// Kept in a local because the object, and m_references with it, is gone after the delete.
		const uint32_t remaining = --m_references;
		if (remaining == 0)
			delete this;
		return remaining;
	}

	Allocator::Allocator(ID3D12Device* device)
		: m_device(device)
	{
		m_device->AddRef();
	}

	Allocator::~Allocator()
	{
		m_device->Release();
	}

	void Allocator::Release()
	{
		if (m_allocation_count == 0)
		{
			delete this;
			return;
		}
		// The allocations left behind still point here: the allocator (and its device reference)
		// goes with the last of them.
		KVEX_FAIL_MSG("Allocations outlive their allocator");
		// From here on ~Allocation deletes the allocator as soon as the count reaches 0; the
		// caller must not use its pointer again.
		m_released = true;
	}

	HRESULT CreateAllocator(const ALLOCATOR_DESC* pDesc, Allocator** ppAllocator)
	{
		// Arguments are checked before the injected failure, here and in the other creation calls,
		// so a rejected call does not use up the skip count.
		if (!pDesc || !pDesc->pDevice || !ppAllocator || pDesc->pAllocationCallbacks)
			return E_INVALIDARG;
		HRESULT injected;
		if (TakeInjectedFailure(&injected))
			return injected;
		*ppAllocator = new Allocator(pDesc->pDevice);
		return S_OK;
	}

	HRESULT Allocator::CreateResource(const ALLOCATION_DESC* pAllocDesc, const D3D12_RESOURCE_DESC* pResourceDesc,
		D3D12_RESOURCE_STATES InitialResourceState, const D3D12_CLEAR_VALUE* pOptimizedClearValue,
		Allocation** ppAllocation, REFIID riidResource, void** ppvResource)
	{
		if (!pAllocDesc || !pResourceDesc || !ppAllocation)
			return E_INVALIDARG;
		*ppAllocation = nullptr;
		if (ppvResource)
			*ppvResource = nullptr;
		HRESULT hr;
		if (TakeInjectedFailure(&hr))
			return hr;

		D3D12_HEAP_PROPERTIES heap = {};
		heap.Type = pAllocDesc->HeapType;
		heap.CPUPageProperty = D3D12_CPU_PAGE_PROPERTY_UNKNOWN;
		heap.MemoryPoolPreference = D3D12_MEMORY_POOL_UNKNOWN;
		ID3D12Resource* resource = nullptr;
		hr = m_device->CreateCommittedResource(&heap, pAllocDesc->ExtraHeapFlags, pResourceDesc, InitialResourceState,
			pOptimizedClearValue, D3DInterfaceId<ID3D12Resource>(), reinterpret_cast<void**>(&resource));
		if (FAILED(hr))
			return hr;

		if (ppvResource)
		{
			// The allocation keeps the reference from creation. The caller gets a second one, from
			// AddRef here or from QueryInterface below, and each side releases its own.
			if (IsEqualGUID(riidResource, D3DInterfaceId<ID3D12Resource>()))
			{
				resource->AddRef();
				*ppvResource = resource;
			}
			else if (FAILED(hr = resource->QueryInterface(riidResource, ppvResource)))
			{
				// No Allocation owns the resource yet, so the creation reference has to be dropped
				// here; *ppAllocation is still null.
				resource->Release();
				return hr;
			}
		}
		D3D12_RESOURCE_ALLOCATION_INFO info;
		// The size comes from the device, since the description alone does not tell what alignment
		// and padding add.
		m_device->GetResourceAllocationInfo(&info, 0, 1, pResourceDesc);
		*ppAllocation = new Allocation(*this, resource, nullptr, info.SizeInBytes);
		return S_OK;
	}

	HRESULT Allocator::AllocateMemory(const ALLOCATION_DESC* pAllocDesc, const D3D12_RESOURCE_ALLOCATION_INFO* pAllocInfo,
		Allocation** ppAllocation)
	{
		if (!pAllocDesc || !pAllocInfo || !ppAllocation || pAllocInfo->SizeInBytes == 0)
			return E_INVALIDARG;
		*ppAllocation = nullptr;
		HRESULT hr;
		if (TakeInjectedFailure(&hr))
			return hr;

		D3D12_HEAP_DESC desc = {};
		desc.SizeInBytes = pAllocInfo->SizeInBytes;
		desc.Properties.Type = pAllocDesc->HeapType;
		desc.Properties.CPUPageProperty = D3D12_CPU_PAGE_PROPERTY_UNKNOWN;
		desc.Properties.MemoryPoolPreference = D3D12_MEMORY_POOL_UNKNOWN;
		desc.Alignment = pAllocInfo->Alignment;
		desc.Flags = pAllocDesc->ExtraHeapFlags;
		ID3D12Heap* heap = nullptr;
		hr = m_device->CreateHeap(&desc, D3DInterfaceId<ID3D12Heap>(), reinterpret_cast<void**>(&heap));
		if (FAILED(hr))
			return hr;
		*ppAllocation = new Allocation(*this, nullptr, heap, pAllocInfo->SizeInBytes);
		return S_OK;
	}

	HRESULT Allocator::CreateAliasingResource(Allocation* pAllocation, uint64_t AllocationLocalOffset,
		const D3D12_RESOURCE_DESC* pResourceDesc, D3D12_RESOURCE_STATES InitialResourceState,
		const D3D12_CLEAR_VALUE* pOptimizedClearValue, REFIID riidResource, void** ppvResource)
	{
		// A committed resource's allocation has a null heap and is refused here, as nothing can be
		// placed in it.
		if (!pAllocation || !pAllocation->GetHeap() || !pResourceDesc || !ppvResource)
			return E_INVALIDARG;
		*ppvResource = nullptr;
		HRESULT hr;
		if (TakeInjectedFailure(&hr))
			return hr;
		// GetOffset is 0 because an allocation covers its whole heap, so the local offset is also
		// the heap offset. The new resource's reference belongs to the caller alone.
		return m_device->CreatePlacedResource(pAllocation->GetHeap(), pAllocation->GetOffset() + AllocationLocalOffset,
			pResourceDesc, InitialResourceState, pOptimizedClearValue, riidResource, ppvResource);
	}
} // namespace D3D12MA
