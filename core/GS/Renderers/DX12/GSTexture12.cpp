#include "core/GS/Renderers/DX12/GSTexture12.h"

#include "core/GS/Renderers/DX12/GSDevice12.h"

#include "common/Logging.h"

GSTexture12::GSTexture12(GSDevice12& device)
	: m_device(device)
{
}

GSTexture12::~GSTexture12()
{
	Destroy(true);
}

std::unique_ptr<GSTexture12> GSTexture12::Create(GSDevice12& device, uint8_t kind, GSTextureFormat format, int32_t width,
	int32_t height, int32_t levels, const Formats& formats)
{
	D3D12_RESOURCE_DESC desc = {};
	desc.Dimension = D3D12_RESOURCE_DIMENSION_TEXTURE2D;
	desc.Width = static_cast<UINT64>(width);
	desc.Height = static_cast<UINT>(height);
	desc.DepthOrArraySize = 1;
	desc.MipLevels = static_cast<UINT16>(levels);
	desc.Format = formats.resource;
	desc.SampleDesc.Count = 1;
	desc.Layout = D3D12_TEXTURE_LAYOUT_UNKNOWN;
	if (kind & KindRenderTarget)
		desc.Flags |= D3D12_RESOURCE_FLAG_ALLOW_RENDER_TARGET;
	if (kind & KindDepthStencil)
		desc.Flags |= D3D12_RESOURCE_FLAG_ALLOW_DEPTH_STENCIL;
	if (formats.unorderedAccess != DXGI_FORMAT_UNKNOWN)
		desc.Flags |= D3D12_RESOURCE_FLAG_ALLOW_UNORDERED_ACCESS;

	D3D12MA::ALLOCATION_DESC allocation = {};
	allocation.HeapType = D3D12_HEAP_TYPE_DEFAULT;
	allocation.Flags = kind != 0 ? D3D12MA::ALLOCATION_FLAG_COMMITTED : D3D12MA::ALLOCATION_FLAG_NONE;

	std::unique_ptr<GSTexture12> texture(new GSTexture12(device));
	const HRESULT hr = device.GetAllocator()->CreateResource(&allocation, &desc, D3D12_RESOURCE_STATE_COMMON, nullptr,
		&texture->m_allocation, D3DInterfaceId<ID3D12Resource>(), reinterpret_cast<void**>(texture->m_resource.Put()));
	if (FAILED(hr))
	{
		Logging::InfoErrorPrintf("D3D12: Create texture failed: 0x%08X", static_cast<unsigned>(hr));
		return nullptr;
	}

	ID3D12Device* d3d = device.GetDevice();
	ID3D12Resource* resource = texture->m_resource.Get();
	if (formats.shaderResource != DXGI_FORMAT_UNKNOWN)
	{
		if (!device.GetShaderResourceHeap().Allocate(&texture->m_srv))
			return nullptr;
		D3D12_SHADER_RESOURCE_VIEW_DESC view = {};
		view.Format = formats.shaderResource;
		view.ViewDimension = D3D12_SRV_DIMENSION_TEXTURE2D;
		view.Shader4ComponentMapping = D3D12_DEFAULT_SHADER_4_COMPONENT_MAPPING;
		view.Texture2D.MipLevels = static_cast<UINT>(levels);
		d3d->CreateShaderResourceView(resource, &view, texture->m_srv.cpu);
	}
	if ((kind & KindRenderTarget) && formats.renderTarget != DXGI_FORMAT_UNKNOWN)
	{
		if (!device.GetRenderTargetHeap().Allocate(&texture->m_write))
			return nullptr;
		D3D12_RENDER_TARGET_VIEW_DESC view = {};
		view.Format = formats.renderTarget;
		view.ViewDimension = D3D12_RTV_DIMENSION_TEXTURE2D;
		d3d->CreateRenderTargetView(resource, &view, texture->m_write.cpu);
	}
	else if ((kind & KindDepthStencil) && formats.depthStencil != DXGI_FORMAT_UNKNOWN)
	{
		if (!device.GetDepthStencilHeap().Allocate(&texture->m_write))
			return nullptr;
		D3D12_DEPTH_STENCIL_VIEW_DESC view = {};
		view.Format = formats.depthStencil;
		view.ViewDimension = D3D12_DSV_DIMENSION_TEXTURE2D;
		d3d->CreateDepthStencilView(resource, &view, texture->m_write.cpu);
	}
	if (formats.unorderedAccess != DXGI_FORMAT_UNKNOWN)
	{
		if (!device.GetShaderResourceHeap().Allocate(&texture->m_uav))
			return nullptr;
		D3D12_UNORDERED_ACCESS_VIEW_DESC view = {};
		view.Format = formats.unorderedAccess;
		view.ViewDimension = D3D12_UAV_DIMENSION_TEXTURE2D;
		d3d->CreateUnorderedAccessView(resource, nullptr, &view, texture->m_uav.cpu);
	}

	texture->m_width = width;
	texture->m_height = height;
	texture->m_levels = levels;
	texture->m_kind = kind;
	texture->m_format = format;
	return texture;
}

void GSTexture12::Destroy(bool defer)
{
	// The views live in the device's heaps: a device already torn down has dropped them with
	// the heaps, and nothing is left to give back or to wait for.
	const bool deviceAlive = m_device.GetDevice() != nullptr;
	defer = defer && deviceAlive;
	auto release = [&](D3D12DescriptorHeapManager& heap, D3D12DescriptorHandle& handle) {
		if (handle.IsEmpty())
			return;
		if (!deviceAlive)
			handle.Clear();
		else if (defer)
			m_device.DeferDescriptorDestruction(heap, &handle);
		else
			heap.Free(&handle);
	};
	release(m_device.GetShaderResourceHeap(), m_srv);
	release(IsDepthStencil() ? m_device.GetDepthStencilHeap() : m_device.GetRenderTargetHeap(), m_write);
	release(m_device.GetShaderResourceHeap(), m_uav);

	if (defer && m_resource)
		m_device.DeferResourceDestruction(m_allocation, m_resource.Get());
	m_resource.Reset();
	if (m_allocation)
	{
		m_allocation->Release();
		m_allocation = nullptr;
	}
}

bool GSTexture12::Upload(const GSRect&, const void*, uint32_t, int32_t)
{
	return false;
}

bool GSTexture12::Map(GSTextureMapping&, const GSRect*, int32_t)
{
	return false;
}

void GSTexture12::Unmap()
{
}

void GSTexture12::BuildMipmaps()
{
}

void GSTexture12::TransitionToState(ID3D12GraphicsCommandList* list, D3D12_RESOURCE_STATES state)
{
	if (m_resource_state == state)
		return;
	D3D12_RESOURCE_BARRIER barrier = {};
	barrier.Type = D3D12_RESOURCE_BARRIER_TYPE_TRANSITION;
	barrier.Transition.pResource = m_resource.Get();
	barrier.Transition.Subresource = D3D12_RESOURCE_BARRIER_ALL_SUBRESOURCES;
	barrier.Transition.StateBefore = m_resource_state;
	barrier.Transition.StateAfter = state;
	list->ResourceBarrier(1, &barrier);
	m_resource_state = state;
}
