// The memory allocator subset's bookkeeping over a device that only allocates: what it accepts,
// the references it takes and gives back, committed resources and heaps with aliasing resources
// placed in them, the frame index, and the failure-injection seam.

#include "core/GS/Renderers/DX12/D3D12MemAlloc.h"

#include "AssertionCapture.h"
#include "FakeD3D12Device.h"

#include <gtest/gtest.h>

using kvex::test::AssertionCapture;
using kvex::test::FakeD3D12Device;

namespace
{
	// Fills in what Direct3D 12 demands of a buffer: the size in bytes as the width, 1 for height,
	// depth and mip levels, no format, one sample and row-major layout. Alignment 0 leaves the
	// choice to the device.
	D3D12_RESOURCE_DESC BufferDesc(uint64_t size)
	{
		return {D3D12_RESOURCE_DIMENSION_BUFFER, 0, size, 1, 1, 1, DXGI_FORMAT_UNKNOWN, {1, 0}, D3D12_TEXTURE_LAYOUT_ROW_MAJOR,
			D3D12_RESOURCE_FLAG_NONE};
	}

	// The caller owns the returned reference and must release it. A fatal assertion cannot be used
	// in a function that returns a value, so callers check for null themselves.
	D3D12MA::Allocator* MakeAllocator(ID3D12Device* device)
	{
		D3D12MA::ALLOCATOR_DESC desc;
		desc.Flags = static_cast<D3D12MA::ALLOCATOR_FLAGS>(
			D3D12MA::ALLOCATOR_FLAG_SINGLETHREADED | D3D12MA::ALLOCATOR_FLAG_DEFAULT_POOLS_NOT_ZEROED);
		desc.pDevice = device;
		D3D12MA::Allocator* allocator = nullptr;
		EXPECT_EQ(D3D12MA::CreateAllocator(&desc, &allocator), S_OK);
		return allocator;
	}
} // namespace

// Walks through the refused argument combinations one at a time, then creates an allocator for
// real. The fake device's reference count shows who holds it.
TEST(D3D12MemAlloc, CreationTakesADeviceAndNoAdapter)
{
	FakeD3D12Device device;
	D3D12MA::Allocator* allocator = nullptr;
	EXPECT_EQ(D3D12MA::CreateAllocator(nullptr, &allocator), E_INVALIDARG);
	D3D12MA::ALLOCATOR_DESC desc;
	EXPECT_EQ(D3D12MA::CreateAllocator(&desc, &allocator), E_INVALIDARG); // no device
	desc.pDevice = &device;
	EXPECT_EQ(D3D12MA::CreateAllocator(&desc, nullptr), E_INVALIDARG);
	// The pointer only has to be non-null to be refused, so the address of a plain int will do.
	const int callbacks = 0;
	desc.pAllocationCallbacks = &callbacks;
	EXPECT_EQ(D3D12MA::CreateAllocator(&desc, &allocator), E_INVALIDARG);
	EXPECT_EQ(allocator, nullptr);
	// The fake device lives on the stack and counts from zero, so zero means that none of the
	// refused calls kept a reference.
	EXPECT_EQ(device.References(), 0u);

	// No adapter is fine: this platform has none.
	allocator = MakeAllocator(&device);
	ASSERT_NE(allocator, nullptr);
	EXPECT_EQ(device.References(), 1u);
	EXPECT_FALSE(allocator->IsTightAlignmentSupported());
	EXPECT_EQ(allocator->GetCurrentFrameIndex(), 0u);
	allocator->SetCurrentFrameIndex(7);
	EXPECT_EQ(allocator->GetCurrentFrameIndex(), 7u);
	allocator->Release();
	EXPECT_EQ(device.References(), 0u);
}

// Follows two separate counts: the references on the allocation, and the resource that lives as
// long as either the caller or the allocation holds it.
TEST(D3D12MemAlloc, CommittedResourcesLiveUntilTheLastReference)
{
	FakeD3D12Device device;
	D3D12MA::Allocator* allocator = MakeAllocator(&device);
	ASSERT_NE(allocator, nullptr);

	const D3D12MA::ALLOCATION_DESC desc = {D3D12MA::ALLOCATION_FLAG_COMMITTED, D3D12_HEAP_TYPE_UPLOAD, D3D12_HEAP_FLAG_NONE};
	const D3D12_RESOURCE_DESC buffer = BufferDesc(1000);
	D3D12MA::Allocation* allocation = nullptr;
	ID3D12Resource* resource = nullptr;
	ASSERT_EQ(allocator->CreateResource(&desc, &buffer, D3D12_RESOURCE_STATE_GENERIC_READ, nullptr, &allocation,
				  D3DInterfaceId<ID3D12Resource>(), reinterpret_cast<void**>(&resource)),
		S_OK);
	ASSERT_NE(resource, nullptr);
	EXPECT_EQ(allocation->GetResource(), resource);
	// A committed resource brings its own implicit heap, which is not exposed here: the allocation
	// has no heap and the allocator counts none.
	EXPECT_EQ(allocation->GetHeap(), nullptr);
	EXPECT_EQ(allocation->GetSize(), 1000u);
	EXPECT_EQ(allocator->GetAllocationCount(), 1u);
	EXPECT_EQ(allocator->GetHeapCount(), 0u);

	// The caller's reference and the allocation's are separate.
	resource->Release();
	// The caller's reference is gone, yet the resource lives on through the one the allocation
	// holds.
	EXPECT_EQ(device.liveResources, 1u);
	// A second reference of the allocation (a deferred release) keeps it.
	EXPECT_EQ(allocation->AddRef(), 2u);
	EXPECT_EQ(allocation->Release(), 1u);
	EXPECT_EQ(allocator->GetAllocationCount(), 1u);
	EXPECT_EQ(device.liveResources, 1u);
	// The last reference ends the allocation, which leaves the allocator's count and lets go of
	// its resource in the same step.
	EXPECT_EQ(allocation->Release(), 0u);
	EXPECT_EQ(allocator->GetAllocationCount(), 0u);
	EXPECT_EQ(device.liveResources, 0u);

	// Without an out pointer for the resource, only the allocation holds it.
	ASSERT_EQ(allocator->CreateResource(&desc, &buffer, D3D12_RESOURCE_STATE_GENERIC_READ, nullptr, &allocation,
				  D3DInterfaceId<ID3D12Resource>(), nullptr),
		S_OK);
	EXPECT_EQ(device.liveResources, 1u);
	allocation->Release();
	EXPECT_EQ(device.liveResources, 0u);
	allocator->Release();
}

// Allocates plain memory and places two buffers in it at chosen offsets. The memory is released
// before the buffers to show which of them keeps the heap alive.
TEST(D3D12MemAlloc, AliasingResourcesArePlacedInAHeap)
{
	FakeD3D12Device device;
	D3D12MA::Allocator* allocator = MakeAllocator(&device);
	ASSERT_NE(allocator, nullptr);

	const D3D12MA::ALLOCATION_DESC desc = {D3D12MA::ALLOCATION_FLAG_NONE, D3D12_HEAP_TYPE_DEFAULT,
		D3D12_HEAP_FLAG_ALLOW_ONLY_BUFFERS};
	// 1 MiB of memory aligned to 64 KiB, so there is room for 16 placements at that alignment.
	const D3D12_RESOURCE_ALLOCATION_INFO info = {1 << 20, 65536};
	D3D12MA::Allocation* heap = nullptr;
	ASSERT_EQ(allocator->AllocateMemory(&desc, &info, &heap), S_OK);
	ASSERT_NE(heap->GetHeap(), nullptr);
	EXPECT_EQ(heap->GetResource(), nullptr);
	EXPECT_EQ(allocator->GetHeapCount(), 1u);
	EXPECT_EQ(allocator->GetAllocationCount(), 1u);

	const D3D12_RESOURCE_DESC buffer = BufferDesc(4096);
	ID3D12Resource* first = nullptr;
	ID3D12Resource* second = nullptr;
	ASSERT_EQ(allocator->CreateAliasingResource(heap, 0, &buffer, D3D12_RESOURCE_STATE_COMMON, nullptr,
				  D3DInterfaceId<ID3D12Resource>(), reinterpret_cast<void**>(&first)),
		S_OK);
	EXPECT_EQ(device.lastPlacementHeap, heap->GetHeap());
	EXPECT_EQ(device.lastPlacementOffset, 0u);
	// The first buffer ends at byte 4096, but the next placement has to start on a 64 KiB
	// boundary, so the second goes to 65536.
	ASSERT_EQ(allocator->CreateAliasingResource(heap, 65536, &buffer, D3D12_RESOURCE_STATE_COMMON, nullptr,
				  D3DInterfaceId<ID3D12Resource>(), reinterpret_cast<void**>(&second)),
		S_OK);
	EXPECT_EQ(device.lastPlacementOffset, 65536u);
	// Aliasing resources are not allocations of their own.
	EXPECT_EQ(allocator->GetAllocationCount(), 1u);

	// A committed allocation cannot take aliasing resources; nor can a missing one.
	ID3D12Resource* refused = nullptr;
	EXPECT_EQ(allocator->CreateAliasingResource(nullptr, 0, &buffer, D3D12_RESOURCE_STATE_COMMON, nullptr,
				  D3DInterfaceId<ID3D12Resource>(), reinterpret_cast<void**>(&refused)),
		E_INVALIDARG);
	EXPECT_EQ(allocator->AllocateMemory(&desc, &info, nullptr), E_INVALIDARG);

	heap->Release();
	// The allocator's counts follow its allocations, so they fall to zero at once, even while the
	// device's heap object still exists.
	EXPECT_EQ(allocator->GetHeapCount(), 0u);
	EXPECT_EQ(allocator->GetAllocationCount(), 0u);
	// The placed resources keep their heap alive.
	EXPECT_EQ(device.liveHeaps, 1u);
	first->Release();
	second->Release();
	EXPECT_EQ(device.liveHeaps, 0u);
	allocator->Release();
}

// Checks three sources of failure with one helper: the device itself, an injected error in
// resource creation, and one in allocator creation.
TEST(D3D12MemAlloc, FailuresLeaveNothingBehind)
{
	FakeD3D12Device device;
	D3D12MA::Allocator* allocator = MakeAllocator(&device);
	ASSERT_NE(allocator, nullptr);
	const D3D12MA::ALLOCATION_DESC desc = {D3D12MA::ALLOCATION_FLAG_COMMITTED, D3D12_HEAP_TYPE_DEFAULT, D3D12_HEAP_FLAG_NONE};
	const D3D12_RESOURCE_DESC buffer = BufferDesc(64);

	// Both out pointers are first set to a non-null value that is never dereferenced. A null
	// afterwards therefore proves that the failed call cleared them.
	auto create = [&](D3D12MA::Allocation** allocation, ID3D12Resource** resource) {
		*allocation = reinterpret_cast<D3D12MA::Allocation*>(0x1);
		*resource = reinterpret_cast<ID3D12Resource*>(0x1);
		return allocator->CreateResource(&desc, &buffer, D3D12_RESOURCE_STATE_COMMON, nullptr, allocation,
			D3DInterfaceId<ID3D12Resource>(), reinterpret_cast<void**>(resource));
	};

	// The device refuses.
	device.createResult = E_OUTOFMEMORY;
	D3D12MA::Allocation* allocation;
	ID3D12Resource* resource;
	EXPECT_EQ(create(&allocation, &resource), E_OUTOFMEMORY);
	EXPECT_EQ(allocation, nullptr);
	EXPECT_EQ(resource, nullptr);
	device.createResult = S_OK;

	// The injected failure comes after the calls it skips, once.
	D3D12MA::InjectFailureForTest(1, E_FAIL);
	ASSERT_EQ(create(&allocation, &resource), S_OK);
	allocation->Release();
	resource->Release();
	// A skip of 1 lets the first call through and fails the second. The third, below, succeeds
	// because the injection is used up.
	EXPECT_EQ(create(&allocation, &resource), E_FAIL);
	EXPECT_EQ(allocation, nullptr);
	EXPECT_EQ(resource, nullptr);
	ASSERT_EQ(create(&allocation, &resource), S_OK);
	allocation->Release();
	resource->Release();

	// It reaches allocator creation too, and a negative skip removes it.
	D3D12MA::InjectFailureForTest(0, E_OUTOFMEMORY);
	D3D12MA::ALLOCATOR_DESC allocatorDesc;
	allocatorDesc.pDevice = &device;
	D3D12MA::Allocator* second = nullptr;
	// With a skip of 0 the very next call fails. MakeAllocator is not used, since it expects
	// success.
	EXPECT_EQ(D3D12MA::CreateAllocator(&allocatorDesc, &second), E_OUTOFMEMORY);
	D3D12MA::InjectFailureForTest(0, E_OUTOFMEMORY);
	// Injection takes no allocator, so its state is shared by all of them. Left armed, it would
	// fail the creation that follows; removed, that creation succeeds.
	D3D12MA::InjectFailureForTest(-1, S_OK);
	ASSERT_EQ(create(&allocation, &resource), S_OK);
	allocation->Release();
	resource->Release();

	EXPECT_EQ(allocator->GetAllocationCount(), 0u);
	EXPECT_EQ(device.liveResources, 0u);
	allocator->Release();
}

// Releases the allocator while one allocation is still alive. The mistake is reported, but the
// allocator stays until that allocation has gone, so releasing late still works.
TEST(D3D12MemAlloc, AnAllocatorReleasedTooEarlyWaitsForItsLastAllocation)
{
	FakeD3D12Device device;
	D3D12MA::Allocator* allocator = MakeAllocator(&device);
	ASSERT_NE(allocator, nullptr);
	const D3D12MA::ALLOCATION_DESC desc = {D3D12MA::ALLOCATION_FLAG_COMMITTED, D3D12_HEAP_TYPE_DEFAULT, D3D12_HEAP_FLAG_NONE};
	const D3D12_RESOURCE_DESC buffer = BufferDesc(64);
	D3D12MA::Allocation* allocation = nullptr;
	// No resource pointer is asked for, so the allocation is the only holder and the resource must
	// vanish with it.
	ASSERT_EQ(allocator->CreateResource(&desc, &buffer, D3D12_RESOURCE_STATE_COMMON, nullptr, &allocation,
				  D3DInterfaceId<ID3D12Resource>(), nullptr),
		S_OK);

	// The capture begins just before the release, so the list below holds only what that release
	// reports.
	AssertionCapture assertions;
	allocator->Release();
	EXPECT_EQ(assertions.messages(), std::vector<std::string>{"Allocations outlive their allocator"});
	// Still holding the device for the allocation that is left.
	EXPECT_EQ(device.References(), 1u);
	// This ends the allocation and with it the waiting allocator, which then gives the device
	// back. The allocator pointer must not be used after this.
	allocation->Release();
	EXPECT_EQ(device.References(), 0u);
	EXPECT_EQ(device.liveResources, 0u);
}
