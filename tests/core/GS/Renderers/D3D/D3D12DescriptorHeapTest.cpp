// The Direct3D 12 descriptor heaps and both root signatures on a real vkd3d device: slots handed
// out lowest first and given back, the handles' addresses from the device's own increments, the
// device's heap set, the linear per-frame allocator, and the root signatures serialised at
// version 1 and created, with the watch silent throughout.

#include "core/GS/Renderers/DX12/D3D12Builders.h"
#include "core/GS/Renderers/DX12/D3D12DescriptorHeapManager.h"
#include "core/GS/Renderers/DX12/D3D12RootSignatureLayouts.h"

#include "AssertionCapture.h"
#include "D3D12TestEnvironment.h"

#include <gtest/gtest.h>

using kvex::test::AssertionCapture;

// Gives each test its own device, made by the base class and held through a counted pointer. The
// managers, allocators and heaps are locals of the test bodies, so they are destroyed before
// TearDown runs and the device outlives them.
class D3D12DescriptorHeaps : public kvex::test::D3D12Test
{
protected:
	void SetUp() override
	{
		// The base set-up may skip the test or fail fatally. Either one returns only from the base
		// function, so the result has to be asked for before a device is made.
		D3D12Test::SetUp();
		if (IsSkipped() || HasFatalFailure())
			return;
		device = CreateDevice();
		ASSERT_TRUE(device);
	}

	void TearDown() override
	{
		// The fixture's reference goes first, so the base class tears down without this member
		// still holding the device.
		device.Reset();
		D3D12Test::TearDown();
	}

	D3DComPtr<ID3D12Device> device;
};

// Fills a heap to its last slot, then checks the refusal, the order in which freed slots come
// back, and freeing an empty handle. The capture is not cleared in between, so its count adds up
// over the whole test.
TEST_F(D3D12DescriptorHeaps, ManagerHandsOutSlotsLowestFirstAndTakesThemBack)
{
	AssertionCapture assertions;
	D3D12DescriptorHeapManager manager;
	ASSERT_TRUE(manager.Create(device.Get(), D3D12_DESCRIPTOR_HEAP_TYPE_CBV_SRV_UAV, 1024, false));
	const uint32_t increment = device->GetDescriptorHandleIncrementSize(D3D12_DESCRIPTOR_HEAP_TYPE_CBV_SRV_UAV);
	EXPECT_EQ(manager.GetDescriptorIncrementSize(), increment);
	D3D12_CPU_DESCRIPTOR_HANDLE start;
	manager.GetDescriptorHeap()->GetCPUDescriptorHandleForHeapStart(&start);

	// The handles are kept because Free takes a handle, and slot 5 is given back through its own
	// one further down.
	std::vector<D3D12DescriptorHandle> handles(1024);
	for (uint32_t i = 0; i < 1024; i++)
	{
		ASSERT_TRUE(manager.Allocate(&handles[i]));
		ASSERT_EQ(handles[i].index, i);
		// The slot number is widened first so that the product is formed in 64 bits. With an
		// increment of 32, for example, slot 3 would lie 96 bytes past the start.
		ASSERT_EQ(handles[i].cpu.ptr, start.ptr + uint64_t{i} * increment);
		ASSERT_EQ(handles[i].gpu.ptr, 0u); // not shader-visible
	}
	EXPECT_EQ(assertions.count(), 0u);

	// The 1025th: reported, refused, the handle untouched.
	D3D12DescriptorHandle extra;
	// Values that no allocation here would produce: slot 77 does not lie at address 1234, so a
	// refused call that wrote to the handle would show.
	extra.index = 77;
	extra.cpu.ptr = 1234;
	EXPECT_FALSE(manager.Allocate(&extra));
	EXPECT_EQ(assertions.messages(), std::vector<std::string>{"Out of fixed descriptors"});
	EXPECT_EQ(extra.index, 77u);
	EXPECT_EQ(extra.cpu.ptr, 1234u);

	// Slot 5 comes back first although others are freed after it.
	manager.Free(&handles[5]);
	EXPECT_TRUE(handles[5].IsEmpty());
	EXPECT_EQ(handles[5].cpu.ptr, 0u);
	// Freeing by index sees no handle, so handles[900] keeps its old address although its slot is
	// free again. Only Free empties the handle it is given.
	manager.FreeIndex(900);
	D3D12DescriptorHandle again;
	ASSERT_TRUE(manager.Allocate(&again));
	EXPECT_EQ(again.index, 5u);
	EXPECT_EQ(again.cpu.ptr, start.ptr + 5u * increment);
	ASSERT_TRUE(manager.Allocate(&again));
	EXPECT_EQ(again.index, 900u);

	// Freeing an empty handle does nothing: nothing becomes free.
	D3D12DescriptorHandle empty;
	manager.Free(&empty);
	EXPECT_TRUE(empty.IsEmpty());
	// Slots 5 and 900 are both taken again, so the heap is full. This refusal is the second report
	// after the 1025th allocation; the frees and the successful allocations added none.
	EXPECT_FALSE(manager.Allocate(&again));
	EXPECT_EQ(assertions.count(), 2u);
}

// Uses a count of 100, well short of one block, and then reuses the same manager for another heap
// type, so slots and increment must both follow the new heap.
TEST_F(D3D12DescriptorHeaps, ShaderVisibleHandlesAndCountsOffTheBlockSize)
{
	AssertionCapture assertions;
	D3D12DescriptorHeapManager manager;
	ASSERT_TRUE(manager.Create(device.Get(), D3D12_DESCRIPTOR_HEAP_TYPE_SAMPLER, 100, true));
	const uint32_t increment = device->GetDescriptorHandleIncrementSize(D3D12_DESCRIPTOR_HEAP_TYPE_SAMPLER);
	D3D12_GPU_DESCRIPTOR_HANDLE gpuStart;
	manager.GetDescriptorHeap()->GetGPUDescriptorHandleForHeapStart(&gpuStart);
	// A zero start would make the address checks below meaningless, since zero is also what a heap
	// that is not shader-visible gives.
	ASSERT_NE(gpuStart.ptr, 0u);

	D3D12DescriptorHandle handle;
	for (uint32_t i = 0; i < 100; i++)
	{
		ASSERT_TRUE(manager.Allocate(&handle));
		ASSERT_EQ(handle.gpu.ptr, gpuStart.ptr + uint64_t{i} * increment);
	}
	// The rest of the 1024-slot block lies outside the heap and is never handed out.
	EXPECT_FALSE(manager.Allocate(&handle));
	// The handle still holds the last slot from the loop, 99, because a refused allocation does
	// not write to it.
	EXPECT_EQ(handle.index, 99u);
	EXPECT_EQ(assertions.messages(), std::vector<std::string>{"Out of fixed descriptors"});

	// A new heap starts with every slot free; Destroy leaves nothing to hand out.
	ASSERT_TRUE(manager.Create(device.Get(), D3D12_DESCRIPTOR_HEAP_TYPE_RTV, 16, false));
	// The increment depends on the heap type, so it must be read again when the manager changes
	// from samplers to render targets.
	EXPECT_EQ(manager.GetDescriptorIncrementSize(), device->GetDescriptorHandleIncrementSize(D3D12_DESCRIPTOR_HEAP_TYPE_RTV));
	ASSERT_TRUE(manager.Allocate(&handle));
	// Slot 0 was taken in the sampler heap, so getting it here shows that the slot map started
	// over with the new heap.
	EXPECT_EQ(handle.index, 0u);
	manager.Destroy();
	EXPECT_EQ(manager.GetDescriptorHeap(), nullptr);
	EXPECT_FALSE(manager.Allocate(&handle));
}

TEST_F(D3D12DescriptorHeaps, AFailedCreationLeavesNothingToHandOut)
{
	AssertionCapture assertions;
	D3D12DescriptorHeapManager manager;
	// A working heap with a slot in use comes first, so the failed creation below has something
	// old to drop. Keeping that heap would let Allocate hand out descriptors of the wrong type.
	ASSERT_TRUE(manager.Create(device.Get(), D3D12_DESCRIPTOR_HEAP_TYPE_CBV_SRV_UAV, 1024, false));
	D3D12DescriptorHandle handle;
	ASSERT_TRUE(manager.Allocate(&handle));

	// Render-target heaps cannot be shader-visible: the device refuses the heap.
	EXPECT_FALSE(manager.Create(device.Get(), D3D12_DESCRIPTOR_HEAP_TYPE_RTV, 16, true));
	EXPECT_EQ(manager.GetDescriptorHeap(), nullptr);
	D3D12DescriptorHandle stale;
	EXPECT_FALSE(manager.Allocate(&stale));
	EXPECT_TRUE(stale.IsEmpty());

	D3D12DescriptorAllocator allocator;
	ASSERT_TRUE(allocator.Create(device.Get(), D3D12_DESCRIPTOR_HEAP_TYPE_SAMPLER, 16));
	// The linear allocator takes no visibility argument and makes its heaps shader-visible.
	// Direct3D 12 does not allow that for depth-stencil descriptors, so this creation fails.
	EXPECT_FALSE(allocator.Create(device.Get(), D3D12_DESCRIPTOR_HEAP_TYPE_DSV, 16));
	EXPECT_EQ(allocator.GetDescriptorHeap(), nullptr);
	EXPECT_FALSE(allocator.Allocate(1, &stale));
	// Four calls failed but only three messages exist: the linear allocator refuses an allocation
	// without reporting it, unlike the manager.
	EXPECT_EQ(assertions.messages(), (std::vector<std::string>{"Create descriptor heap", "Out of fixed descriptors",
										 "Creating descriptor heap for linear allocator"}));
}

TEST_F(D3D12DescriptorHeaps, TheDeviceHeapSetAndPerFrameAllocators)
{
	struct HeapCase
	{
		D3D12_DESCRIPTOR_HEAP_TYPE type;
		uint32_t count;
	};
	const HeapCase fixedHeaps[] = {
		{D3D12_DESCRIPTOR_HEAP_TYPE_CBV_SRV_UAV, 32768},
		{D3D12_DESCRIPTOR_HEAP_TYPE_RTV, 16384},
		{D3D12_DESCRIPTOR_HEAP_TYPE_DSV, 16384},
		{D3D12_DESCRIPTOR_HEAP_TYPE_SAMPLER, 1024},
	};
	// One manager for each row, all alive together, so the device has to hold the whole set at
	// once.
	D3D12DescriptorHeapManager managers[std::size(fixedHeaps)];
	for (size_t i = 0; i < std::size(fixedHeaps); i++)
	{
		SCOPED_TRACE(fixedHeaps[i].type);
		ASSERT_TRUE(managers[i].Create(device.Get(), fixedHeaps[i].type, fixedHeaps[i].count, false));
		D3D12_DESCRIPTOR_HEAP_DESC desc;
		managers[i].GetDescriptorHeap()->GetDesc(&desc);
		EXPECT_EQ(desc.NumDescriptors, fixedHeaps[i].count);
		EXPECT_EQ(desc.Flags, D3D12_DESCRIPTOR_HEAP_FLAG_NONE);
		EXPECT_EQ(managers[i].GetDescriptorIncrementSize(), device->GetDescriptorHandleIncrementSize(fixedHeaps[i].type));
	}

	D3D12DescriptorAllocator views;
	D3D12DescriptorAllocator samplers;
	ASSERT_TRUE(views.Create(device.Get(), D3D12_DESCRIPTOR_HEAP_TYPE_CBV_SRV_UAV, 32768));
	// 2048 is the most samplers Direct3D 12 allows in a shader-visible heap.
	ASSERT_TRUE(samplers.Create(device.Get(), D3D12_DESCRIPTOR_HEAP_TYPE_SAMPLER, 2048));
	D3D12_DESCRIPTOR_HEAP_DESC desc;
	samplers.GetDescriptorHeap()->GetDesc(&desc);
	EXPECT_EQ(desc.Flags, D3D12_DESCRIPTOR_HEAP_FLAG_SHADER_VISIBLE);
	EXPECT_EQ(desc.NumDescriptors, 2048u);

	// Consecutive slots from the start, all or nothing.
	const uint32_t increment = views.GetDescriptorIncrementSize();
	D3D12_CPU_DESCRIPTOR_HANDLE cpuStart;
	D3D12_GPU_DESCRIPTOR_HANDLE gpuStart;
	views.GetDescriptorHeap()->GetCPUDescriptorHandleForHeapStart(&cpuStart);
	views.GetDescriptorHeap()->GetGPUDescriptorHandleForHeapStart(&gpuStart);
	D3D12DescriptorHandle table;
	ASSERT_TRUE(views.Allocate(2, &table));
	ASSERT_TRUE(views.Allocate(3, &table));
	// The first call took slots 0 and 1, so the second starts at 2 and covers 2 to 4, which leaves
	// the offset at 5. The handle describes only the first slot of its range; the others follow
	// one increment apart.
	EXPECT_EQ(table.index, 2u);
	EXPECT_EQ(table.cpu.ptr, cpuStart.ptr + 2u * increment);
	EXPECT_EQ(table.gpu.ptr, gpuStart.ptr + 2u * increment);
	EXPECT_EQ(views.GetCurrentOffset(), 5u);

	D3D12DescriptorHandle all;
	ASSERT_TRUE(samplers.Allocate(2048, &all));
	EXPECT_EQ(all.index, 0u);
	D3D12DescriptorHandle more = all;
	EXPECT_FALSE(samplers.Allocate(1, &more));
	EXPECT_EQ(more.index, 0u);
	// A refused request must not move the offset, or a smaller request that still fits could fail
	// later.
	EXPECT_EQ(samplers.GetCurrentOffset(), 2048u);
	// Resetting rewinds the offset and keeps the heap, so slot 0 is handed out again and its
	// earlier descriptors can be overwritten.
	samplers.Reset();
	ASSERT_TRUE(samplers.Allocate(1, &more));
	EXPECT_EQ(more.index, 0u);
}

// One builder makes both signatures in turn. The second argument of Create decides whether the
// description is cleared after success.
TEST_F(D3D12DescriptorHeaps, BothRootSignaturesAreCreated)
{
	kvex::test::Vkd3dRootSignatureCreator creator(device.Get());
	D3D12RootSignatureBuilder builder;

	ASSERT_TRUE(D3D12RootSignatureLayouts::BuildUtility(builder));
	const D3DComPtr<ID3D12RootSignature> utility = builder.Create(creator, true);
	EXPECT_TRUE(utility);
	EXPECT_EQ(builder.GetDesc().NumParameters, 0u); // cleared after success

	ASSERT_TRUE(D3D12RootSignatureLayouts::BuildTfx(builder));
	const D3DComPtr<ID3D12RootSignature> tfx = builder.Create(creator, false);
	EXPECT_TRUE(tfx);
	// Passing false kept the description, so its eight parameters can still be counted after
	// creation.
	EXPECT_EQ(builder.GetDesc().NumParameters, 8u);
}
