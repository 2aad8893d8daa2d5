#pragma once

#include "core/GS/Renderers/Common/GSTexture.h"
#include "core/GS/Renderers/DX11/D3DComPtr.h"
#include "core/GS/Renderers/DX11/D3DHeaders.h"
#include "core/GS/Renderers/DX12/D3D12DescriptorHeapManager.h"
#include "core/GS/Renderers/DX12/D3D12MemAlloc.h"

#include <memory>

class GSDevice12;

// A Direct3D 12 texture: its resource and allocation, the views the device binds it through
// (shader resource, render target or depth-stencil, unordered access) and the resource state it
// was last moved to. This is the part the device's own fixed textures need: creation, views,
// state transitions and destruction deferred until the GPU is done with it. Uploads, mapping and
// mipmap generation come with the texture classes that fill the drawing slots; until then they
// answer false or do nothing.
class GSTexture12 final : public GSTexture
{
public:
	struct Formats
	{
		DXGI_FORMAT resource = DXGI_FORMAT_UNKNOWN;
		DXGI_FORMAT shaderResource = DXGI_FORMAT_UNKNOWN;
		DXGI_FORMAT renderTarget = DXGI_FORMAT_UNKNOWN;
		DXGI_FORMAT depthStencil = DXGI_FORMAT_UNKNOWN;
		DXGI_FORMAT unorderedAccess = DXGI_FORMAT_UNKNOWN;
	};

	// Null, with the reason logged, when the resource or a view cannot be made.
	static std::unique_ptr<GSTexture12> Create(GSDevice12& device, uint8_t kind, GSTextureFormat format, int32_t width,
		int32_t height, int32_t levels, const Formats& formats);
	~GSTexture12() override;

	// Gives the views back and releases the resource, once the GPU is done with them (defer) or
	// at once.
	void Destroy(bool defer);

	void* HostHandle() const override { return m_resource.Get(); }
	bool Upload(const GSRect& rect, const void* data, uint32_t pitch, int32_t level) override;
	bool Map(GSTextureMapping& mapping, const GSRect* rect, int32_t level) override;
	void Unmap() override;
	void BuildMipmaps() override;

	ID3D12Resource* GetResource() const { return m_resource.Get(); }
	const D3D12DescriptorHandle& GetSRVDescriptor() const { return m_srv; }
	// The render-target view of a colour target, the depth-stencil view of a depth target.
	const D3D12DescriptorHandle& GetWriteDescriptor() const { return m_write; }
	const D3D12DescriptorHandle& GetUAVDescriptor() const { return m_uav; }
	D3D12_RESOURCE_STATES GetResourceState() const { return m_resource_state; }

	// Records the transition of every subresource into state on the list; nothing when the
	// texture is in it already.
	void TransitionToState(ID3D12GraphicsCommandList* list, D3D12_RESOURCE_STATES state);

private:
	GSTexture12(GSDevice12& device);

	GSDevice12& m_device;
	D3DComPtr<ID3D12Resource> m_resource;
	D3D12MA::Allocation* m_allocation = nullptr;
	D3D12DescriptorHandle m_srv;
	D3D12DescriptorHandle m_write;
	D3D12DescriptorHandle m_uav;
	D3D12_RESOURCE_STATES m_resource_state = D3D12_RESOURCE_STATE_COMMON;
};
