#include "FakeD3D12Device.h"

#include <gtest/gtest.h>

namespace kvex::test
{
	namespace
	{
		// Clears the output so a caller that ignores the result finds null instead of an old
		// pointer. A null output is accepted here, while the creation calls that can succeed need
		// a valid one.
		HRESULT Refuse(void** object)
		{
			if (object)
				*object = nullptr;
			return E_NOTIMPL;
		}
	} // namespace

	class FakeD3D12Device::Heap final : public FakeD3D12DeviceChild<ID3D12Heap>
	{
	public:
		Heap(FakeD3D12Device& device, const D3D12_HEAP_DESC& desc)
			: m_device(device)
			, m_desc(desc)
		{
			m_device.liveHeaps++;
		}
		D3D12_HEAP_DESC* STDMETHODCALLTYPE GetDesc(D3D12_HEAP_DESC* desc) override
		{
			*desc = m_desc;
			return desc;
		}

	private:
		// Private, so a heap goes only through Release, whose delete in the base class reaches
		// this destructor virtually.
		~Heap() override { m_device.liveHeaps--; }

		FakeD3D12Device& m_device;
		D3D12_HEAP_DESC m_desc;
	};

	class FakeD3D12Device::Resource final : public FakeD3D12DeviceChild<ID3D12Resource>
	{
	public:
		// A committed resource passes a null heap and holds no reference. With a placed one,
		// releasing the heap first leaves liveHeaps at 1 until the resource goes too.
		Resource(FakeD3D12Device& device, const D3D12_RESOURCE_DESC& desc, ID3D12Heap* heap)
			: m_device(device)
			, m_desc(desc)
			, m_heap(heap)
		{
			m_device.liveResources++;
			// A placed resource keeps its heap alive, as Direct3D's do.
			if (m_heap)
				m_heap->AddRef();
		}
		HRESULT STDMETHODCALLTYPE Map(UINT, const D3D12_RANGE*, void** data) override
		{
			if (data)
				*data = nullptr;
			return E_NOTIMPL;
		}
		void STDMETHODCALLTYPE Unmap(UINT, const D3D12_RANGE*) override {}
		D3D12_RESOURCE_DESC* STDMETHODCALLTYPE GetDesc(D3D12_RESOURCE_DESC* desc) override
		{
			*desc = m_desc;
			return desc;
		}
		D3D12_GPU_VIRTUAL_ADDRESS STDMETHODCALLTYPE GetGPUVirtualAddress() override { return 0; }
		HRESULT STDMETHODCALLTYPE WriteToSubresource(UINT, const D3D12_BOX*, const void*, UINT, UINT) override { return E_NOTIMPL; }
		HRESULT STDMETHODCALLTYPE ReadFromSubresource(void*, UINT, UINT, UINT, const D3D12_BOX*) override { return E_NOTIMPL; }
		HRESULT STDMETHODCALLTYPE GetHeapProperties(D3D12_HEAP_PROPERTIES*, D3D12_HEAP_FLAGS*) override { return E_NOTIMPL; }

	private:
		~Resource() override
		{
			// Can be the heap's last reference, in which case liveHeaps drops here, before
			// liveResources.
			if (m_heap)
				m_heap->Release();
			m_device.liveResources--;
		}

		FakeD3D12Device& m_device;
		D3D12_RESOURCE_DESC m_desc;
		ID3D12Heap* m_heap;
	};

	FakeD3D12Device::~FakeD3D12Device()
	{
		EXPECT_EQ(liveResources, 0u) << "resources outlive the fake device";
		EXPECT_EQ(liveHeaps, 0u) << "heaps outlive the fake device";
		EXPECT_EQ(References(), 0u) << "references to the fake device are left";
	}

	HRESULT FakeD3D12Device::QueryInterface(REFIID, void** object)
	{
		*object = nullptr;
		return E_NOINTERFACE;
	}

	HRESULT FakeD3D12Device::CreateCommandQueue(const D3D12_COMMAND_QUEUE_DESC*, REFIID, void** object) { return Refuse(object); }
	HRESULT FakeD3D12Device::CreateCommandAllocator(D3D12_COMMAND_LIST_TYPE, REFIID, void** object) { return Refuse(object); }
	HRESULT FakeD3D12Device::CreateGraphicsPipelineState(const D3D12_GRAPHICS_PIPELINE_STATE_DESC*, REFIID, void** object)
	{
		return Refuse(object);
	}
	HRESULT FakeD3D12Device::CreateComputePipelineState(const D3D12_COMPUTE_PIPELINE_STATE_DESC*, REFIID, void** object)
	{
		return Refuse(object);
	}
	HRESULT FakeD3D12Device::CreateCommandList(UINT, D3D12_COMMAND_LIST_TYPE, ID3D12CommandAllocator*, ID3D12PipelineState*,
		REFIID, void** object)
	{
		return Refuse(object);
	}
	HRESULT FakeD3D12Device::CheckFeatureSupport(D3D12_FEATURE, void*, UINT) { return E_NOTIMPL; }
	HRESULT FakeD3D12Device::CreateDescriptorHeap(const D3D12_DESCRIPTOR_HEAP_DESC*, REFIID, void** object) { return Refuse(object); }
	HRESULT FakeD3D12Device::CreateRootSignature(UINT, const void*, SIZE_T, REFIID, void** object) { return Refuse(object); }
	HRESULT FakeD3D12Device::CreateReservedResource(const D3D12_RESOURCE_DESC*, D3D12_RESOURCE_STATES, const D3D12_CLEAR_VALUE*,
		REFIID, void** object)
	{
		return Refuse(object);
	}
	HRESULT FakeD3D12Device::CreateSharedHandle(ID3D12DeviceChild*, const SECURITY_ATTRIBUTES*, DWORD, const WCHAR*, HANDLE*)
	{
		return E_NOTIMPL;
	}
	HRESULT FakeD3D12Device::OpenSharedHandle(HANDLE, REFIID, void** object) { return Refuse(object); }
	HRESULT FakeD3D12Device::OpenSharedHandleByName(const WCHAR*, DWORD, HANDLE*) { return E_NOTIMPL; }
	HRESULT FakeD3D12Device::CreateFence(UINT64, D3D12_FENCE_FLAGS, REFIID, void** object) { return Refuse(object); }
	HRESULT FakeD3D12Device::CreateQueryHeap(const D3D12_QUERY_HEAP_DESC*, REFIID, void** object) { return Refuse(object); }
	HRESULT FakeD3D12Device::CreateCommandSignature(const D3D12_COMMAND_SIGNATURE_DESC*, ID3D12RootSignature*, REFIID, void** object)
	{
		return Refuse(object);
	}

	D3D12_RESOURCE_ALLOCATION_INFO* FakeD3D12Device::GetResourceAllocationInfo(D3D12_RESOURCE_ALLOCATION_INFO* info, UINT,
		UINT count, const D3D12_RESOURCE_DESC* descs)
	{
		// Adds up all descriptions without rounding the sum to the alignment. A buffer of width
		// 1024 and a 256 x 128 texture give 1024 + 256 * 128 * 4 = 132096 bytes; depth, array
		// size, mip levels and format play no part, and a count of zero gives 0.
		info->SizeInBytes = 0;
		info->Alignment = 65536;
		for (UINT i = 0; i < count; i++)
		{
			const D3D12_RESOURCE_DESC& desc = descs[i];
			info->SizeInBytes += desc.Dimension == D3D12_RESOURCE_DIMENSION_BUFFER ? desc.Width : desc.Width * desc.Height * 4;
		}
		return info;
	}

	D3D12_HEAP_PROPERTIES* FakeD3D12Device::GetCustomHeapProperties(D3D12_HEAP_PROPERTIES* properties, UINT, D3D12_HEAP_TYPE type)
	{
		*properties = {};
		properties->Type = type;
		return properties;
	}

	HRESULT FakeD3D12Device::CreateCommittedResource(const D3D12_HEAP_PROPERTIES*, D3D12_HEAP_FLAGS, const D3D12_RESOURCE_DESC* desc,
		D3D12_RESOURCE_STATES, const D3D12_CLEAR_VALUE*, REFIID, void** resource)
	{
		*resource = nullptr;
		// Tested before anything is built, so a scripted failure leaves a null output and
		// unchanged counters. With a success code such as S_FALSE the object is still made, and
		// S_OK is returned.
		if (FAILED(createResult))
			return createResult;
		*resource = static_cast<ID3D12Resource*>(new Resource(*this, *desc, nullptr));
		return S_OK;
	}

	// The requested interface id is not looked at: the caller gets an ID3D12Heap pointer whatever
	// it asks for, carrying the object's initial reference.
	HRESULT FakeD3D12Device::CreateHeap(const D3D12_HEAP_DESC* desc, REFIID, void** heap)
	{
		*heap = nullptr;
		if (FAILED(createResult))
			return createResult;
		*heap = static_cast<ID3D12Heap*>(new Heap(*this, *desc));
		return S_OK;
	}

	HRESULT FakeD3D12Device::CreatePlacedResource(ID3D12Heap* heap, UINT64 offset, const D3D12_RESOURCE_DESC* desc,
		D3D12_RESOURCE_STATES, const D3D12_CLEAR_VALUE*, REFIID, void** resource)
	{
		*resource = nullptr;
		if (FAILED(createResult))
			return createResult;
		// Recorded only past the failure check, so after a scripted failure both still describe
		// the previous placement. The heap pointer adds no reference.
		lastPlacementHeap = heap;
		lastPlacementOffset = offset;
		*resource = static_cast<ID3D12Resource*>(new Resource(*this, *desc, heap));
		return S_OK;
	}

	LUID* FakeD3D12Device::GetAdapterLuid(LUID* luid)
	{
		*luid = {};
		return luid;
	}
} // namespace kvex::test
