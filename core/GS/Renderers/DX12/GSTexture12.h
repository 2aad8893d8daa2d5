#pragma once

#include "core/GS/Renderers/Common/GSTexture.h"
#include "core/GS/Renderers/DX11/D3DComPtr.h"
#include "core/GS/Renderers/DX11/D3DHeaders.h"
#include "core/GS/Renderers/DX12/D3D12DescriptorHeapManager.h"
#include "core/GS/Renderers/DX12/D3D12MemAlloc.h"

#include <climits>
#include <memory>

class GSDevice12;

// A Direct3D 12 texture: its resource and allocation, the views the device binds it through, the
// resource state it was last moved to, uploads through the device's texture upload stream buffer
// (or a one-off staging buffer for big ones), CPU mapping for writes and pending clears. Its
// destruction is deferred until the command lists that may still use it have completed.
//
// A feedback texture (read by the shader while bound) keeps two aliased resources over one
// allocation: the first is written, the second is what shaders read.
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

	// One state for the whole texture; single subresources are moved for a copy and back without
	// changing it.
	enum class ResourceState : uint8_t
	{
		Undefined = 0,
		Present = 1,
		RenderTarget = 2,
		DepthWrite = 3,
		DepthReadStencilWrite = 4,
		PixelShaderResource = 5,
		NonPixelShaderResource = 6,
		CopySource = 7,
		CopyDestination = 8,
		ComputeUnorderedAccess = 9,
		PixelUnorderedAccess = 10, // rasterizer-ordered views
	};

	enum class WriteDescriptorKind : uint8_t
	{
		None = 0,
		RenderTarget = 1,
		DepthStencil = 2,
	};

	// Null when the resource or a view cannot be made: logged, except for E_OUTOFMEMORY, which the
	// device answers by purging its pool and trying again.
	static std::unique_ptr<GSTexture12> Create(GSDevice12& device, uint8_t kind, GSTextureFormat format, int32_t width,
		int32_t height, int32_t levels, const Formats& formats);
	~GSTexture12() override;

	// Gives the views back and releases the resources, once the GPU is done with them (defer) or
	// at once.
	void Destroy(bool defer);

	void* HostHandle() const override { return m_resource.Get(); }
	bool Upload(const GSRect& rect, const void* data, uint32_t pitch, int32_t level) override;
	bool Map(GSTextureMapping& mapping, const GSRect* rect, int32_t level) override;
	void Unmap() override;
	// Renders each level from the one above with the linear sampler.
	void BuildMipmaps() override;
	bool HasSpecialLayout() const override { return m_state_number == ResourceState::PixelUnorderedAccess; }

	ID3D12Resource* GetResource() const { return m_resource.Get(); }
	// The aliased resource shaders read a feedback texture through; null for other kinds.
	ID3D12Resource* GetSecondResource() const { return m_second_resource.Get(); }
	DXGI_FORMAT GetResourceFormat() const { return m_resource_format; }
	const D3D12DescriptorHandle& GetSRVDescriptor() const { return m_srv; }
	// The render-target view of a colour target, the depth-stencil view of a depth target.
	const D3D12DescriptorHandle& GetWriteDescriptor() const { return m_write; }
	const D3D12DescriptorHandle& GetReadOnlyDepthDescriptor() const { return m_read_only_depth; }
	const D3D12DescriptorHandle& GetUAVDescriptor() const { return m_uav; }
	const D3D12DescriptorHandle& GetSecondSRVDescriptor() const { return m_second_srv; }
	WriteDescriptorKind GetWriteDescriptorKind() const { return m_write_kind; }
	ResourceState GetResourceState() const { return m_state_number; }
	bool IsSimultaneousAccess() const { return m_simultaneous_access; }

	// The fence value of the last command list that used the texture.
	uint64_t GetUseFenceCounter() const { return m_use_fence_counter; }
	void SetUseFenceCounter(uint64_t value) { m_use_fence_counter = value; }

	// Sizes Direct3D accepts for a 2D texture: 1 to 16384 on each side.
	static bool IsValidTextureSize(int64_t width, int64_t height);
	// The length of a full mip chain.
	static int32_t FullMipChainLength(int32_t width, int32_t height);

	// Whether a non-empty rectangle, rounded out to whole blocks, lies within an existing level.
	bool IsRegionInside(const GSRect& rect, int32_t level) const;

	// A transition barrier of one subresource (or all) of a resource.
	static D3D12_RESOURCE_BARRIER TransitionBarrier(ID3D12Resource* resource, UINT subresource, D3D12_RESOURCE_STATES before,
		D3D12_RESOURCE_STATES after);
	// The legacy resource states of a state (plane 0 for state 4).
	static D3D12_RESOURCE_STATES ToD3D12States(ResourceState state);

	// Moves every subresource to the state on the device's current main list (or on list);
	// nothing when the texture is in it already.
	void TransitionToState(ResourceState state);
	void TransitionToState(ID3D12GraphicsCommandList* list, ResourceState state);
	// One subresource (or all for -1) from before to after, without changing the recorded state.
	void TransitionSubresourceToState(ID3D12GraphicsCommandList* list, int32_t subresource, ResourceState before,
		ResourceState after) const;
	// Performs the pending clear on list; the contents are then defined.
	void CommitClear(ID3D12GraphicsCommandList* list);

private:
	explicit GSTexture12(GSDevice12& device);

	bool CreateViews(const Formats& formats);
	bool CreateFeedbackResources(const D3D12_RESOURCE_DESC& desc, D3D12_RESOURCE_STATES state,
		const D3D12_CLEAR_VALUE* clear, HRESULT* failure);
	// A committed upload buffer filled with the rows, already handed to deferred destruction.
	ID3D12Resource* AllocateUploadStagingBuffer(const void* data, uint32_t pitch, uint32_t uploadPitch, uint32_t rows);
	// Reserves bytes in the texture upload buffer, executing the command list once if it is full.
	bool ReserveUploadMemory(uint32_t size);
	// Steps shared by Upload and Unmap: choose the list, move the level, copy, move it back.
	void RecordUpload(ID3D12Resource* buffer, uint64_t offset, const GSRect& rect, int32_t level, uint32_t uploadPitch);
	ID3D12GraphicsCommandList* GetUploadCommandList();

	GSDevice12& m_device;
	D3DComPtr<ID3D12Resource> m_resource;
	D3DComPtr<ID3D12Resource> m_second_resource;
	D3D12MA::Allocation* m_allocation = nullptr;
	D3D12DescriptorHandle m_srv;
	D3D12DescriptorHandle m_write;
	D3D12DescriptorHandle m_read_only_depth;
	D3D12DescriptorHandle m_uav;
	D3D12DescriptorHandle m_second_srv;
	WriteDescriptorKind m_write_kind = WriteDescriptorKind::None;
	DXGI_FORMAT m_resource_format = DXGI_FORMAT_UNKNOWN;
	ResourceState m_state_number = ResourceState::Undefined;
	bool m_simultaneous_access = false;
	uint64_t m_use_fence_counter = 0;
	int32_t m_map_level = INT_MAX;
	GSRect m_map_rect = {};
};
