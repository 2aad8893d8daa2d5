/*
 * Lets allocation code run against a device whose creations are simple counted objects. A test
 * sets createResult, passes the fake to the code under test, then reads the live counters,
 * References() and the last placement. Heaps and resources change the counters as they come and
 * go, so they must be released before the fake is destroyed. Reference counting on the device
 * itself is only bookkeeping, and its lifetime stays with whoever declared it.
 */
#pragma once

#include "FakeD3D12DeviceChild.h"

#include "core/GS/Renderers/DX11/D3DHeaders.h"

#include <cstdint>

namespace kvex::test
{
	// A Direct3D 12 device that makes committed resources, heaps and placed resources as plain
	// counted objects and refuses everything else (E_NOTIMPL): enough for code that only
	// allocates, such as the memory allocator, to run without a GPU. Counts its own references
	// and the objects alive; failures of the three creation calls can be scripted.
	class FakeD3D12Device final : public ID3D12Device
	{
	public:
		FakeD3D12Device() = default;
		~FakeD3D12Device();
		// Heaps and resources refer to the exact device that made them and adjust its counters, so
		// a copy would carry counts for objects that never report to it.
		FakeD3D12Device(const FakeD3D12Device&) = delete;
		FakeD3D12Device& operator=(const FakeD3D12Device&) = delete;

		// Shared by committed resources, heaps and placed resources, and read on each call, so a
		// test can switch it between calls. The refused calls ignore it.
		HRESULT createResult = S_OK;
		// Objects handed out and not yet released.
		uint32_t liveResources = 0;
		uint32_t liveHeaps = 0;
		// References beyond the owner's.
		uint32_t References() const { return m_references - 1; }
		// The heap and offset of the last placed resource.
		ID3D12Heap* lastPlacementHeap = nullptr;
		// Keeps its value when a later placement fails or the resource is released.
		uint64_t lastPlacementOffset = 0;

		HRESULT STDMETHODCALLTYPE QueryInterface(REFIID, void** object) override;
		// Plain arithmetic without atomics, so calls must not come from several threads at once.
		ULONG STDMETHODCALLTYPE AddRef() override { return ++m_references; }
		// Does not delete at zero, so the fake can be a local variable or a member. One Release
		// too many takes m_references from 1 to 0, and References() then wraps to 4294967295,
		// which the destructor reports.
		ULONG STDMETHODCALLTYPE Release() override { return --m_references; }
		HRESULT STDMETHODCALLTYPE GetPrivateData(REFGUID, UINT*, void*) override { return E_NOTIMPL; }
		HRESULT STDMETHODCALLTYPE SetPrivateData(REFGUID, UINT, const void*) override { return E_NOTIMPL; }
		HRESULT STDMETHODCALLTYPE SetPrivateDataInterface(REFGUID, const IUnknown*) override { return E_NOTIMPL; }
		HRESULT STDMETHODCALLTYPE SetName(const WCHAR*) override { return E_NOTIMPL; }

		UINT STDMETHODCALLTYPE GetNodeCount() override { return 1; }
		HRESULT STDMETHODCALLTYPE CreateCommandQueue(const D3D12_COMMAND_QUEUE_DESC*, REFIID, void**) override;
		HRESULT STDMETHODCALLTYPE CreateCommandAllocator(D3D12_COMMAND_LIST_TYPE, REFIID, void**) override;
		HRESULT STDMETHODCALLTYPE CreateGraphicsPipelineState(const D3D12_GRAPHICS_PIPELINE_STATE_DESC*, REFIID, void**) override;
		HRESULT STDMETHODCALLTYPE CreateComputePipelineState(const D3D12_COMPUTE_PIPELINE_STATE_DESC*, REFIID, void**) override;
		HRESULT STDMETHODCALLTYPE CreateCommandList(UINT, D3D12_COMMAND_LIST_TYPE, ID3D12CommandAllocator*,
			ID3D12PipelineState*, REFIID, void**) override;
		HRESULT STDMETHODCALLTYPE CheckFeatureSupport(D3D12_FEATURE, void*, UINT) override;
		HRESULT STDMETHODCALLTYPE CreateDescriptorHeap(const D3D12_DESCRIPTOR_HEAP_DESC*, REFIID, void**) override;
		// The same step for every heap type: descriptor 3 lies 96 bytes after the first.
		UINT STDMETHODCALLTYPE GetDescriptorHandleIncrementSize(D3D12_DESCRIPTOR_HEAP_TYPE) override { return 32; }
		HRESULT STDMETHODCALLTYPE CreateRootSignature(UINT, const void*, SIZE_T, REFIID, void**) override;
		// View and sampler creation and descriptor copies do nothing and cannot report it, since
		// the interface gives them no result. Nothing is written at the handles.
		void STDMETHODCALLTYPE CreateConstantBufferView(const D3D12_CONSTANT_BUFFER_VIEW_DESC*, D3D12_CPU_DESCRIPTOR_HANDLE) override {}
		void STDMETHODCALLTYPE CreateShaderResourceView(ID3D12Resource*, const D3D12_SHADER_RESOURCE_VIEW_DESC*,
			D3D12_CPU_DESCRIPTOR_HANDLE) override
		{
		}
		void STDMETHODCALLTYPE CreateUnorderedAccessView(ID3D12Resource*, ID3D12Resource*, const D3D12_UNORDERED_ACCESS_VIEW_DESC*,
			D3D12_CPU_DESCRIPTOR_HANDLE) override
		{
		}
		void STDMETHODCALLTYPE CreateRenderTargetView(ID3D12Resource*, const D3D12_RENDER_TARGET_VIEW_DESC*,
			D3D12_CPU_DESCRIPTOR_HANDLE) override
		{
		}
		void STDMETHODCALLTYPE CreateDepthStencilView(ID3D12Resource*, const D3D12_DEPTH_STENCIL_VIEW_DESC*,
			D3D12_CPU_DESCRIPTOR_HANDLE) override
		{
		}
		void STDMETHODCALLTYPE CreateSampler(const D3D12_SAMPLER_DESC*, D3D12_CPU_DESCRIPTOR_HANDLE) override {}
		void STDMETHODCALLTYPE CopyDescriptors(UINT, const D3D12_CPU_DESCRIPTOR_HANDLE*, const UINT*, UINT,
			const D3D12_CPU_DESCRIPTOR_HANDLE*, const UINT*, D3D12_DESCRIPTOR_HEAP_TYPE) override
		{
		}
		void STDMETHODCALLTYPE CopyDescriptorsSimple(UINT, const D3D12_CPU_DESCRIPTOR_HANDLE, const D3D12_CPU_DESCRIPTOR_HANDLE,
			D3D12_DESCRIPTOR_HEAP_TYPE) override
		{
		}
		// Size: the buffer width, or 4 bytes a texel; alignment 64 KiB.
		D3D12_RESOURCE_ALLOCATION_INFO* STDMETHODCALLTYPE GetResourceAllocationInfo(D3D12_RESOURCE_ALLOCATION_INFO* info,
			UINT, UINT count, const D3D12_RESOURCE_DESC* descs) override;
		D3D12_HEAP_PROPERTIES* STDMETHODCALLTYPE GetCustomHeapProperties(D3D12_HEAP_PROPERTIES* properties, UINT,
			D3D12_HEAP_TYPE) override;
		HRESULT STDMETHODCALLTYPE CreateCommittedResource(const D3D12_HEAP_PROPERTIES*, D3D12_HEAP_FLAGS,
			const D3D12_RESOURCE_DESC* desc, D3D12_RESOURCE_STATES, const D3D12_CLEAR_VALUE*, REFIID, void** resource) override;
		HRESULT STDMETHODCALLTYPE CreateHeap(const D3D12_HEAP_DESC* desc, REFIID, void** heap) override;
		HRESULT STDMETHODCALLTYPE CreatePlacedResource(ID3D12Heap* heap, UINT64 offset, const D3D12_RESOURCE_DESC* desc,
			D3D12_RESOURCE_STATES, const D3D12_CLEAR_VALUE*, REFIID, void** resource) override;
		HRESULT STDMETHODCALLTYPE CreateReservedResource(const D3D12_RESOURCE_DESC*, D3D12_RESOURCE_STATES, const D3D12_CLEAR_VALUE*,
			REFIID, void**) override;
		HRESULT STDMETHODCALLTYPE CreateSharedHandle(ID3D12DeviceChild*, const SECURITY_ATTRIBUTES*, DWORD, const WCHAR*,
			HANDLE*) override;
		HRESULT STDMETHODCALLTYPE OpenSharedHandle(HANDLE, REFIID, void**) override;
		HRESULT STDMETHODCALLTYPE OpenSharedHandleByName(const WCHAR*, DWORD, HANDLE*) override;
		// Residency calls succeed without tracking anything, so code that pages heaps in and out
		// carries on as if each request had been met.
		HRESULT STDMETHODCALLTYPE MakeResident(UINT, ID3D12Pageable* const*) override { return S_OK; }
		HRESULT STDMETHODCALLTYPE Evict(UINT, ID3D12Pageable* const*) override { return S_OK; }
		HRESULT STDMETHODCALLTYPE CreateFence(UINT64, D3D12_FENCE_FLAGS, REFIID, void**) override;
		// S_OK means the device has not been removed, and this holds even while createResult
		// scripts a failure.
		HRESULT STDMETHODCALLTYPE GetDeviceRemovedReason() override { return S_OK; }
		// Leaves the output parameters as they were, so a caller must not read a layout or size
		// from them.
		void STDMETHODCALLTYPE GetCopyableFootprints(const D3D12_RESOURCE_DESC*, UINT, UINT, UINT64,
			D3D12_PLACED_SUBRESOURCE_FOOTPRINT*, UINT*, UINT64*, UINT64*) override
		{
		}
		HRESULT STDMETHODCALLTYPE CreateQueryHeap(const D3D12_QUERY_HEAP_DESC*, REFIID, void**) override;
		HRESULT STDMETHODCALLTYPE SetStablePowerState(BOOL) override { return E_NOTIMPL; }
		HRESULT STDMETHODCALLTYPE CreateCommandSignature(const D3D12_COMMAND_SIGNATURE_DESC*, ID3D12RootSignature*, REFIID,
			void**) override;
		// Writes none of its outputs, like GetCopyableFootprints.
		void STDMETHODCALLTYPE GetResourceTiling(ID3D12Resource*, UINT*, D3D12_PACKED_MIP_INFO*, D3D12_TILE_SHAPE*, UINT*, UINT,
			D3D12_SUBRESOURCE_TILING*) override
		{
		}
		LUID* STDMETHODCALLTYPE GetAdapterLuid(LUID* luid) override;

	private:
		class Resource;
		class Heap;

		// Starts at the owner's own reference, which References() subtracts: after two AddRef
		// calls it is 3 and References() gives 2.
		ULONG m_references = 1;
	};
} // namespace kvex::test
