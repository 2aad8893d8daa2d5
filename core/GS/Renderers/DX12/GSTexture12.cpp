/*
 * Builds Direct3D 12 textures, tracks their resource state and fills them from CPU memory. Create
 * checks the size, turns the kind bits into a resource description, then makes the resource and
 * after it the views. Upload and the Map/Unmap pair both place rows in an upload buffer and meet
 * in RecordUpload, which records the copy. They share the recorded state, from which barriers take
 * their before side, so it has to match what the command lists really did. Upload memory must be
 * reserved before a command list is fetched, since reserving may execute the current one.
 */
#include "core/GS/Renderers/DX12/GSTexture12.h"

#include "core/GS/GSPerfCounters.h"
#include "core/GS/Renderers/DX12/GSDevice12.h"

#include "common/Logging.h"

#include <algorithm>
#include <array>
#include <bit>
#include <atomic>

namespace
{
	// Copy footprints want rows on 256 bytes and placements on 512.
	constexpr uint32_t kUploadPitchAlignment = D3D12_TEXTURE_DATA_PITCH_ALIGNMENT;
	constexpr uint32_t kUploadPlacementAlignment = D3D12_TEXTURE_DATA_PLACEMENT_ALIGNMENT;

	// Rounds up by division, so the alignment need not be a power of two, but it must not be zero.
	// 300 on 256 gives 555 / 256 * 256 = 512, while 256 stays 256.
	uint32_t AlignUp(uint32_t value, uint32_t alignment)
	{
		return (value + alignment - 1) / alignment * alignment;
	}

	// The stencil plane of a texture in depth read with stencil write.
	constexpr D3D12_RESOURCE_STATES kStencilPlaneOfDepthRead = D3D12_RESOURCE_STATE_DEPTH_WRITE;

	// vkd3d refuses the 64 KiB swizzled layout that feedback resources alias in; said once.
	std::atomic<bool> s_swizzle_fallback_logged{false};
} // namespace

GSTexture12::GSTexture12(GSDevice12& device)
	: m_device(device)
{
}

GSTexture12::~GSTexture12()
{
	Destroy(true);
}

D3D12_RESOURCE_BARRIER GSTexture12::TransitionBarrier(ID3D12Resource* resource, UINT subresource, D3D12_RESOURCE_STATES before,
	D3D12_RESOURCE_STATES after)
{
	D3D12_RESOURCE_BARRIER barrier = {};
	barrier.Type = D3D12_RESOURCE_BARRIER_TYPE_TRANSITION;
	barrier.Transition.pResource = resource;
	barrier.Transition.Subresource = subresource;
	barrier.Transition.StateBefore = before;
	barrier.Transition.StateAfter = after;
	return barrier;
}

bool GSTexture12::IsValidTextureSize(int64_t width, int64_t height)
{
	return width >= 1 && height >= 1 && width <= D3D12_REQ_TEXTURE2D_U_OR_V_DIMENSION &&
		   height <= D3D12_REQ_TEXTURE2D_U_OR_V_DIMENSION;
}

int32_t GSTexture12::FullMipChainLength(int32_t width, int32_t height)
{
	// The bit width of the longer side counts its halvings down to 1: 640x448 gives 10, for the
	// widths 640, 320, 160, 80, 40, 20, 10, 5, 2 and 1.
	return static_cast<int32_t>(std::bit_width(static_cast<uint32_t>(std::max(width, height))));
}

bool GSTexture12::IsRegionInside(const GSRect& rect, int32_t level) const
{
	// Levels are checked before the shifts below use them, and empty or inverted rectangles are
	// refused along with negative origins.
	if (level < 0 || level >= m_levels || rect.left < 0 || rect.top < 0 || rect.right <= rect.left || rect.bottom <= rect.top)
		return false;
	// Compressed regions cover whole blocks, which may reach past a small level's edge.
	const int64_t edge = BlockEdge();
	const auto alignUp = [edge](int64_t value) { return (value + edge - 1) / edge * edge; };
	// With 4-texel blocks a level 10 texels wide counts as 12, so a rectangle from 8 to 10 gives 8
	// + 4 = 12 and passes. The sums are 64-bit, so a huge right or bottom edge cannot overflow
	// them.
	const int64_t levelWidth = alignUp(std::max(1, m_width >> level));
	const int64_t levelHeight = alignUp(std::max(1, m_height >> level));
	return rect.left / edge * edge + alignUp(static_cast<int64_t>(rect.right) - rect.left) <= levelWidth &&
		   rect.top / edge * edge + alignUp(static_cast<int64_t>(rect.bottom) - rect.top) <= levelHeight;
}

D3D12_RESOURCE_STATES GSTexture12::ToD3D12States(ResourceState state)
{
	switch (state)
	{
		case ResourceState::RenderTarget:
			return D3D12_RESOURCE_STATE_RENDER_TARGET;
		case ResourceState::DepthWrite:
			return D3D12_RESOURCE_STATE_DEPTH_WRITE;
		// Both read states together let the depth test and a pixel shader read the same plane.
		// This is the depth plane's state only; the stencil plane is handled in
		// TransitionSubresourceToState.
		case ResourceState::DepthReadStencilWrite:
			return D3D12_RESOURCE_STATE_DEPTH_READ | D3D12_RESOURCE_STATE_PIXEL_SHADER_RESOURCE;
		case ResourceState::PixelShaderResource:
			return D3D12_RESOURCE_STATE_PIXEL_SHADER_RESOURCE;
		case ResourceState::NonPixelShaderResource:
			return D3D12_RESOURCE_STATE_NON_PIXEL_SHADER_RESOURCE;
		case ResourceState::CopySource:
			return D3D12_RESOURCE_STATE_COPY_SOURCE;
		case ResourceState::CopyDestination:
			return D3D12_RESOURCE_STATE_COPY_DEST;
		// Two states share one Direct3D state here, so moving between them cannot be written as a
		// transition barrier, whose two sides must differ.
		case ResourceState::ComputeUnorderedAccess:
		case ResourceState::PixelUnorderedAccess:
			return D3D12_RESOURCE_STATE_UNORDERED_ACCESS;
		// Direct3D gives PRESENT and COMMON the same value, zero, so Present needs no entry of its
		// own.
		case ResourceState::Undefined:
		case ResourceState::Present:
		default:
			return D3D12_RESOURCE_STATE_COMMON;
	}
}

std::unique_ptr<GSTexture12> GSTexture12::Create(GSDevice12& device, uint8_t kind, GSTextureFormat format, int32_t width,
	int32_t height, int32_t levels, const Formats& formats)
{
	// The runtime hands sizes beyond Direct3D's limits on to the driver unchecked, where they
	// crash; refuse them here as Direct3D would.
	if (!IsValidTextureSize(width, height) || levels < 1 || levels > FullMipChainLength(width, height))
	{
		Logging::InfoErrorPrintf("Create texture failed: 0x%08X", static_cast<unsigned>(E_INVALIDARG));
		return nullptr;
	}

	D3D12_RESOURCE_DESC desc = {};
	desc.Dimension = D3D12_RESOURCE_DIMENSION_TEXTURE2D;
	desc.Width = static_cast<UINT64>(width);
	desc.Height = static_cast<UINT>(height);
	desc.DepthOrArraySize = 1;
	desc.MipLevels = static_cast<UINT16>(levels);
	desc.Format = formats.resource;
	desc.SampleDesc.Count = 1;
	desc.Layout = D3D12_TEXTURE_LAYOUT_UNKNOWN;

	D3D12MA::ALLOCATION_DESC allocation = {};
	allocation.HeapType = D3D12_HEAP_TYPE_DEFAULT;
	// Any special kind gets a heap of its own; plain textures may share a larger block that the
	// allocator subdivides.
	allocation.Flags = kind != 0 ? D3D12MA::ALLOCATION_FLAG_COMMITTED : D3D12MA::ALLOCATION_FLAG_NONE;

	D3D12_CLEAR_VALUE clear = {};
	bool hasClear = false;
	// A plain texture starts as a copy destination, so its first upload needs no barrier.
	ResourceState state = ResourceState::CopyDestination;
	if (kind == 0)
	{
		// Rendered mipmaps need render-target views of the levels; compressed formats have none.
		if (levels >= 2 && !IsCompressedFormat(format))
			desc.Flags |= D3D12_RESOURCE_FLAG_ALLOW_RENDER_TARGET;
	}
	else
	{
		// The kind bits can be combined, and the later branches win: a render target that is also
		// storage keeps its clear value but starts as PixelShaderResource.
		if (kind & KindRenderTarget)
		{
			desc.Flags |= D3D12_RESOURCE_FLAG_ALLOW_RENDER_TARGET;
			// Only the format is filled in, so the optimized clear value is all zeros. Direct3D
			// accepts such a value only together with the render-target or depth-stencil flag,
			// hence hasClear.
			clear.Format = formats.renderTarget;
			hasClear = true;
			state = ResourceState::RenderTarget;
		}
		if (kind & KindFeedback)
		{
			desc.Flags |= D3D12_RESOURCE_FLAG_ALLOW_SIMULTANEOUS_ACCESS;
			desc.Layout = D3D12_TEXTURE_LAYOUT_64KB_UNDEFINED_SWIZZLE;
		}
		if (kind & KindDepthStencil)
		{
			desc.Flags |= D3D12_RESOURCE_FLAG_ALLOW_DEPTH_STENCIL;
			clear.Format = formats.depthStencil;
			hasClear = true;
			state = ResourceState::DepthWrite;
		}
		if (kind & KindStorage)
		{
			desc.Flags |= D3D12_RESOURCE_FLAG_ALLOW_UNORDERED_ACCESS;
			state = ResourceState::PixelShaderResource;
		}
	}

	// The constructor is private, so std::make_unique cannot reach it.
	std::unique_ptr<GSTexture12> texture(new GSTexture12(device));
	// The resource must be created in the same state that is recorded below, or the first barrier
	// would name a wrong before state.
	const D3D12_RESOURCE_STATES initial = ToD3D12States(state);
	HRESULT hr;
	if (kind & KindFeedback)
	{
		if (!texture->CreateFeedbackResources(desc, initial, hasClear ? &clear : nullptr, &hr))
		{
			texture->Destroy(false);
			return nullptr;
		}
	}
	else
	{
		hr = device.GetAllocator()->CreateResource(&allocation, &desc, initial, hasClear ? &clear : nullptr,
			&texture->m_allocation, D3DInterfaceId<ID3D12Resource>(), reinterpret_cast<void**>(texture->m_resource.Put()));
		if (FAILED(hr))
		{
			// Out of memory is the device's to answer: it purges its pool and tries once more.
			if (hr != E_OUTOFMEMORY)
				Logging::InfoErrorPrintf("Create texture failed: 0x%08X", static_cast<unsigned>(hr));
			return nullptr;
		}
	}

	// These fields have to be set before CreateViews, which reads the kind to choose the views and
	// the level count to size the shader view.
	texture->m_width = width;
	texture->m_height = height;
	texture->m_levels = levels;
	texture->m_kind = kind;
	texture->m_format = format;
	texture->m_resource_format = formats.resource;
	texture->m_state_number = state;
	texture->m_simultaneous_access = (kind & KindFeedback) != 0;
	if (!texture->CreateViews(formats))
	{
		// Nothing has been recorded on a command list yet, so what was made can be freed at once
		// instead of waiting for a fence.
		texture->Destroy(false);
		return nullptr;
	}
	return texture;
}

bool GSTexture12::CreateFeedbackResources(const D3D12_RESOURCE_DESC& requested, D3D12_RESOURCE_STATES state,
	const D3D12_CLEAR_VALUE* clear, HRESULT* failure)
{
	ID3D12Device* d3d = m_device.GetDevice();
	// A local copy, because the layout may be changed below; both resources are then created from
	// this one description so that their texels line up in the shared memory.
	D3D12_RESOURCE_DESC desc = requested;
	D3D12_RESOURCE_ALLOCATION_INFO info = d3d->GetResourceAllocationInfo(0, 1, &desc);
	// Direct3D reports a description it cannot place by a size of UINT64_MAX instead of an error
	// code.
	if (info.SizeInBytes == UINT64_MAX && desc.Layout == D3D12_TEXTURE_LAYOUT_64KB_UNDEFINED_SWIZZLE)
	{
		// The runtime cannot place this layout; two resources of the same description over one
		// allocation alias just as well in the driver's own layout.
		if (!s_swizzle_fallback_logged.exchange(true))
			Logging::InfoWarningPrintf("D3D12: 64KB_UNDEFINED_SWIZZLE layout refused; feedback textures alias in the default layout.");
		desc.Layout = D3D12_TEXTURE_LAYOUT_UNKNOWN;
		info = d3d->GetResourceAllocationInfo(0, 1, &desc);
	}

	D3D12MA::ALLOCATION_DESC allocation = {};
	allocation.Flags = D3D12MA::ALLOCATION_FLAG_COMMITTED;
	allocation.HeapType = D3D12_HEAP_TYPE_DEFAULT;
	// On hardware with the lowest heap tier a heap may hold only one category of resource, and
	// this flag names the render-target and depth category.
	allocation.ExtraHeapFlags = D3D12_HEAP_FLAG_ALLOW_ONLY_RT_DS_TEXTURES;
	D3D12MA::Allocator* allocator = m_device.GetAllocator();
	// If the second query was refused too, there is no size to allocate, so the failure becomes
	// E_INVALIDARG and the steps below are skipped. Each step replaces the message, so the one
	// logged belongs to the call that failed.
	HRESULT hr = info.SizeInBytes == UINT64_MAX ? E_INVALIDARG : allocator->AllocateMemory(&allocation, &info, &m_allocation);
	const char* message = "Allocate texture memory failed: 0x%08X";
	if (SUCCEEDED(hr))
	{
		// Offset 0 here and in the next call puts both resources over the same bytes, which is
		// what makes writes through the first visible through the second.
		hr = allocator->CreateAliasingResource(m_allocation, 0, &desc, state, clear, D3DInterfaceId<ID3D12Resource>(),
			reinterpret_cast<void**>(m_resource.Put()));
		message = "Create texture resource 1 failed: 0x%08X";
	}
	if (SUCCEEDED(hr))
	{
		// The second resource is made in the shader-read state whatever the first one starts in.
		// The recorded state and the barriers in TransitionSubresourceToState cover only the first
		// resource.
		hr = allocator->CreateAliasingResource(m_allocation, 0, &desc, D3D12_RESOURCE_STATE_PIXEL_SHADER_RESOURCE, clear,
			D3DInterfaceId<ID3D12Resource>(), reinterpret_cast<void**>(m_second_resource.Put()));
		message = "Create texture resource 2 failed: 0x%08X";
	}
	*failure = hr;
	if (FAILED(hr) && hr != E_OUTOFMEMORY)
		Logging::InfoErrorPrintf(message, static_cast<unsigned>(hr));
	return SUCCEEDED(hr);
}

bool GSTexture12::CreateViews(const Formats& formats)
{
	ID3D12Device* d3d = m_device.GetDevice();
	// Logs its own failure, so the callers need only return false; Create then calls Destroy,
	// which gives back the descriptors already taken.
	auto allocate = [](D3D12DescriptorHeapManager& heap, D3D12DescriptorHandle* handle, const char* message) {
		if (heap.Allocate(handle))
			return true;
		Logging::InfoErrorPrintf("%s", message);
		return false;
	};
	auto createSrv = [&](ID3D12Resource* resource, D3D12DescriptorHandle* handle) {
		if (!allocate(m_device.GetShaderResourceHeap(), handle, "Failed to allocate SRV descriptor"))
			return false;
		D3D12_SHADER_RESOURCE_VIEW_DESC view = {};
		view.Format = formats.shaderResource;
		view.ViewDimension = D3D12_SRV_DIMENSION_TEXTURE2D;
		view.Shader4ComponentMapping = D3D12_DEFAULT_SHADER_4_COMPONENT_MAPPING;
		// The view covers all levels, so a shader can sample the whole chain through one
		// descriptor.
		view.Texture2D.MipLevels = static_cast<UINT>(m_levels);
		d3d->CreateShaderResourceView(resource, &view, handle->cpu);
		return true;
	};

	// An unknown format means that the texture has no shader view; m_srv then stays empty and
	// Destroy skips it.
	if (formats.shaderResource != DXGI_FORMAT_UNKNOWN && !createSrv(m_resource.Get(), &m_srv))
		return false;
	if (m_kind & KindRenderTarget)
	{
		if (!allocate(m_device.GetRenderTargetHeap(), &m_write, "Failed to allocate RTV descriptor"))
			return false;
		// Set as soon as the descriptor exists, because Destroy uses it to pick the heap the
		// descriptor goes back to.
		m_write_kind = WriteDescriptorKind::RenderTarget;
		D3D12_RENDER_TARGET_VIEW_DESC view = {};
		view.Format = formats.renderTarget;
		view.ViewDimension = D3D12_RTV_DIMENSION_TEXTURE2D;
		d3d->CreateRenderTargetView(m_resource.Get(), &view, m_write.cpu);
	}
	else if (m_kind & KindDepthStencil)
	{
		D3D12DescriptorHeapManager& heap = m_device.GetDepthStencilHeap();
		if (!allocate(heap, &m_write, "Failed to allocate DSV descriptor"))
			return false;
		m_write_kind = WriteDescriptorKind::DepthStencil;
		// A failure here leaves m_write allocated; the kind set just above lets Destroy return it
		// to the depth-stencil heap.
		if (!allocate(heap, &m_read_only_depth, "Failed to allocate DSV descriptor"))
			return false;
		D3D12_DEPTH_STENCIL_VIEW_DESC view = {};
		view.Format = formats.depthStencil;
		view.ViewDimension = D3D12_DSV_DIMENSION_TEXTURE2D;
		d3d->CreateDepthStencilView(m_resource.Get(), &view, m_write.cpu);
		// The same view again with depth writes off, for use while the depth plane is in a read
		// state. The stencil flag is left out, so stencil can still be written through it.
		view.Flags = D3D12_DSV_FLAG_READ_ONLY_DEPTH;
		d3d->CreateDepthStencilView(m_resource.Get(), &view, m_read_only_depth.cpu);
	}
	if (m_kind & KindStorage)
	{
		if (!allocate(m_device.GetShaderResourceHeap(), &m_uav, "Failed to allocate UAV descriptor"))
			return false;
		D3D12_UNORDERED_ACCESS_VIEW_DESC view = {};
		view.Format = formats.unorderedAccess;
		view.ViewDimension = D3D12_UAV_DIMENSION_TEXTURE2D;
		d3d->CreateUnorderedAccessView(m_resource.Get(), nullptr, &view, m_uav.cpu);
	}
	if (m_second_resource && !createSrv(m_second_resource.Get(), &m_second_srv))
		return false;
	return true;
}

void GSTexture12::Destroy(bool defer)
{
	// The views live in the device's heaps: a device already torn down has dropped them with
	// the heaps, and nothing is left to give back or to wait for.
	const bool deviceAlive = m_device.GetDevice() != nullptr;
	defer = defer && deviceAlive;
	if (deviceAlive)
		m_device.UnbindTexture(this);
	// Empty handles are skipped, so this also works on a texture whose CreateViews stopped
	// halfway. Otherwise a descriptor is dropped, queued or freed, depending on whether the device
	// lives and whether the GPU may still use it.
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
	// m_write can come from either of two heaps and has to go back to its own, so the kind is
	// reset only after this choice.
	if (m_write_kind == WriteDescriptorKind::DepthStencil)
	{
		release(m_device.GetDepthStencilHeap(), m_write);
		release(m_device.GetDepthStencilHeap(), m_read_only_depth);
	}
	else
	{
		release(m_device.GetRenderTargetHeap(), m_write);
	}
	release(m_device.GetShaderResourceHeap(), m_uav);
	release(m_device.GetShaderResourceHeap(), m_second_srv);
	m_write_kind = WriteDescriptorKind::None;

	if (defer)
	{
		// The allocation is kept by the first resource's entry; the second needs only itself.
		m_device.DeferResourceDestruction(m_allocation, m_resource.Get());
		if (m_second_resource)
			m_device.DeferResourceDestruction(nullptr, m_second_resource.Get());
	}
	// In the deferred case the queue entries made above keep the objects alive past these resets.
	// The resources go before the allocation because they are placed in its memory.
	m_second_resource.Reset();
	m_resource.Reset();
	if (m_allocation)
	{
		// Gives up this texture's own reference; it is a raw pointer, so nothing else would do so.
		m_allocation->Release();
		m_allocation = nullptr;
	}
}

// ------------------------------------------------------------------------------------------------
// States.

void GSTexture12::TransitionToState(ResourceState state)
{
	TransitionToState(m_device.GetCommandList().GetCommandList(), state);
}

void GSTexture12::TransitionToState(ID3D12GraphicsCommandList* list, ResourceState state)
{
	// Without this test a barrier with equal sides would be recorded, which Direct3D rejects.
	if (m_state_number == state)
		return;
	TransitionSubresourceToState(list, -1, m_state_number, state);
	// Recorded only after the barrier, which needs the old value as its before side. From here on
	// the new state holds for whatever is recorded later.
	m_state_number = state;
}

// Const on purpose: callers that move one level for a copy must move it back themselves, since
// m_state_number goes on describing the whole texture.
void GSTexture12::TransitionSubresourceToState(ID3D12GraphicsCommandList* list, int32_t subresource, ResourceState before,
	ResourceState after) const
{
	const auto isUav = [](ResourceState state) {
		return state == ResourceState::ComputeUnorderedAccess || state == ResourceState::PixelUnorderedAccess;
	};
	if (IsTarget() && (before == ResourceState::PixelUnorderedAccess || after == ResourceState::PixelUnorderedAccess))
	{
		GSLivePerfCounters[GSPerfCounters::Barriers] += 1;
		GSLivePerfCounters[GSPerfCounters::BarriersROV] += 1;
	}
	// Between the two unordered-access states only earlier writes have to be waited for.
	if (isUav(before) && isUav(after))
	{
		// Both states are the same to Direct3D, so a UAV barrier does the ordering: it makes later
		// accesses wait for writes already issued to this resource.
		D3D12_RESOURCE_BARRIER barrier = {};
		barrier.Type = D3D12_RESOURCE_BARRIER_TYPE_UAV;
		barrier.UAV.pResource = m_resource.Get();
		list->ResourceBarrier(1, &barrier);
		return;
	}

	const UINT subresourceIndex = subresource < 0 ? D3D12_RESOURCE_BARRIER_ALL_SUBRESOURCES : static_cast<UINT>(subresource);
	// Left uninitialised; only the first count entries are filled and passed on.
	std::array<D3D12_RESOURCE_BARRIER, 2> barriers;
	uint32_t count = 0;
	barriers[count++] = TransitionBarrier(m_resource.Get(), subresourceIndex, ToD3D12States(before), ToD3D12States(after));
	// A runtime that keeps both planes in one subresource moves them together.
	const bool stencilSplit = (before == ResourceState::DepthReadStencilWrite || after == ResourceState::DepthReadStencilWrite) &&
							  m_device.SeparateStencilPlane();
	// Moving between these two states changes the depth plane alone, as the stencil plane is
	// writable in both.
	const bool depthOnly = (before == ResourceState::DepthWrite && after == ResourceState::DepthReadStencilWrite) ||
						   (before == ResourceState::DepthReadStencilWrite && after == ResourceState::DepthWrite);
	if (stencilSplit && subresource >= 0)
	{
		// The stencil plane keeps being written; it moves only when the other side is no depth state.
		if (!depthOnly)
		{
			// Leaving DepthReadStencilWrite for PixelShaderResource, the stencil plane comes from
			// DEPTH_WRITE, not from the read states the table gives the depth plane. Using the
			// table for both would name a before state the stencil plane was never in.
			const auto stencil = [](ResourceState state) {
				return state == ResourceState::DepthReadStencilWrite ? kStencilPlaneOfDepthRead : ToD3D12States(state);
			};
			// Direct3D numbers all levels of plane 0 first and then those of plane 1. With 3
			// levels, the stencil of level 2 is subresource 2 + 3 = 5.
			barriers[count++] = TransitionBarrier(m_resource.Get(), static_cast<UINT>(subresource + m_levels),
				stencil(before), stencil(after));
		}
	}
	else if (stencilSplit)
	{
		// Both planes of every level: plane 0 as the table says, plane 1 stays writable.
		for (int32_t level = 0; level < m_levels; level++)
			TransitionSubresourceToState(list, level, before, after);
		// The barrier built above for all subresources is dropped, since it would have moved the
		// stencil plane with the depth plane; the calls in the loop have issued their own.
		return;
	}
	list->ResourceBarrier(count, barriers.data());
}

void GSTexture12::CommitClear(ID3D12GraphicsCommandList* list)
{
	if (IsDepthStencil())
	{
		// Direct3D clears a view only in its writable state. The texture stays in that state
		// afterwards, so callers must read the recorded state after this call, not before.
		TransitionToState(list, ResourceState::DepthWrite);
		// Only depth is cleared; the stencil contents are kept, and the zero passed for stencil
		// has no effect.
		list->ClearDepthStencilView(m_write.cpu, D3D12_CLEAR_FLAG_DEPTH, ClearDepth(), 0, 0, nullptr);
	}
	else
	{
		TransitionToState(list, ResourceState::RenderTarget);
		const std::array<float, 4> colour = GSDevice12::ClearColourOf(this);
		list->ClearRenderTargetView(m_write.cpu, colour.data(), 0, nullptr);
	}
	SetState(GSTextureState::Defined);
}

// ------------------------------------------------------------------------------------------------
// Uploads.

ID3D12GraphicsCommandList* GSTexture12::GetUploadCommandList()
{
	// A plain texture nothing in this frame has used is filled ahead of the frame's draws, so
	// that the upload does not end a render pass.
	if (m_kind == 0 && m_use_fence_counter != m_device.GetCurrentFenceValue())
		return m_device.GetInitCommandList();
	// Direct3D allows no copy inside a render pass, so an open one has to end before the upload is
	// recorded on the main list.
	m_device.EndRenderPass();
	return m_device.GetCommandList().GetCommandList();
}

ID3D12Resource* GSTexture12::AllocateUploadStagingBuffer(const void* data, uint32_t pitch, uint32_t uploadPitch, uint32_t rows)
{
	// 50 rows at an upload pitch of 512 take 25600 bytes; the product is formed in 64 bits so that
	// big textures do not wrap.
	const uint64_t size = static_cast<uint64_t>(uploadPitch) * rows;
	const D3D12MA::ALLOCATION_DESC allocation = {D3D12MA::ALLOCATION_FLAG_COMMITTED, D3D12_HEAP_TYPE_UPLOAD, D3D12_HEAP_FLAG_NONE};
	const D3D12_RESOURCE_DESC desc = GSDevice12::BufferResourceDesc(size);
	D3D12MA::Allocation* memory = nullptr;
	D3DComPtr<ID3D12Resource> buffer;
	// GENERIC_READ is the state Direct3D requires for resources in an upload heap, and it already
	// permits copying from them.
	HRESULT hr = m_device.GetAllocator()->CreateResource(&allocation, &desc, D3D12_RESOURCE_STATE_GENERIC_READ, nullptr,
		&memory, D3DInterfaceId<ID3D12Resource>(), reinterpret_cast<void**>(buffer.Put()));
	if (FAILED(hr))
	{
		Logging::InfoErrorPrintf("(AllocateUploadStagingBuffer) CreateCommittedResource() failed with %08X", static_cast<unsigned>(hr));
		return nullptr;
	}

	void* mapped = nullptr;
	// An empty range tells the driver that the CPU will not read the buffer, so nothing has to be
	// made visible to it.
	const D3D12_RANGE nothingRead = {0, 0};
	hr = buffer->Map(0, &nothingRead, &mapped);
	if (SUCCEEDED(hr))
	{
		CopyRows(static_cast<uint8_t*>(mapped), uploadPitch, data, pitch, rows);
		const D3D12_RANGE written = {0, static_cast<SIZE_T>(size)};
		buffer->Unmap(0, &written);
	}
	else
	{
		Logging::InfoErrorPrintf("(AllocateUploadStagingBuffer) Map() failed with %08X", static_cast<unsigned>(hr));
	}
	// Gone once the command list that copies from it has completed; the device holds it till then.
	m_device.DeferResourceDestruction(memory, buffer.Get());
	// The deferred entry holds its own reference, so this one can go. The caller gets a plain
	// pointer without a reference, to be used only for the copy it is about to record.
	memory->Release();
	return SUCCEEDED(hr) ? buffer.Get() : nullptr;
}

bool GSTexture12::ReserveUploadMemory(uint32_t size)
{
	D3D12StreamBuffer& upload = m_device.GetTextureStreamBuffer();
	// Aligned for placement because the offset handed out becomes a footprint's offset.
	if (upload.ReserveMemory(size, kUploadPlacementAlignment))
		return true;
	// Submitting the recorded work lets the space it uses be reclaimed once the GPU is through. It
	// also replaces the current command list, so a list pointer fetched before this call must not
	// be used after it.
	m_device.ExecuteCommandListFormatted(false, "While waiting for %u bytes in texture upload buffer", size);
	if (upload.ReserveMemory(size, kUploadPlacementAlignment))
		return true;
	Logging::InfoErrorPrintf("Failed to reserve texture upload memory (%u bytes).", size);
	return false;
}

bool GSTexture12::Upload(const GSRect& rect, const void* data, uint32_t pitch, int32_t level)
{
	// Rows shorter than the rectangle would be read over each other.
	if (!IsRegionInside(rect, level) || pitch < BytesForWidth(static_cast<uint32_t>(rect.right - rect.left)))
		return false;
	GSLivePerfCounters[GSPerfCounters::TextureUploads] += 1;

	// The height is rounded up to whole blocks: with 4-texel blocks, 10 lines count as 12 and make
	// 3 rows of blocks.
	const uint32_t height = AlignUp(static_cast<uint32_t>(rect.bottom - rect.top), BlockEdge());
	// Derived from the caller's pitch, not from the rectangle's width: a source pitch of 400
	// becomes 512, and padding in the source rows counts towards the size.
	const uint32_t uploadPitch = AlignUp(pitch, kUploadPitchAlignment);
	const uint32_t rows = BlocksForPixels(m_format, height);
	const uint32_t size = static_cast<uint32_t>(RegionBytes(height, uploadPitch));

	D3D12StreamBuffer& upload = m_device.GetTextureStreamBuffer();
	ID3D12Resource* buffer;
	uint64_t offset = 0;
	// One upload may take at most half the stream buffer; anything bigger gets its own staging
	// buffer and leaves offset at 0.
	if (size > upload.GetSize() / 2)
	{
		buffer = AllocateUploadStagingBuffer(data, pitch, uploadPitch, rows);
		if (!buffer)
			return false;
	}
	else
	{
		if (!ReserveUploadMemory(size))
			return false;
		buffer = upload.GetBuffer();
		// Offset and pointer are read after the reservation, which may move them, and before
		// CommitMemory, which advances past these bytes.
		offset = upload.GetCurrentOffset();
		CopyRows(upload.GetCurrentHostPointer(), uploadPitch, data, pitch, rows);
		upload.CommitMemory(size);
	}
	RecordUpload(buffer, offset, rect, level, uploadPitch);
	return true;
}

void GSTexture12::RecordUpload(ID3D12Resource* buffer, uint64_t offset, const GSRect& rect, int32_t level, uint32_t uploadPitch)
{
	// Fetched here, after the upload memory is secured, so that it is the list still open for
	// recording.
	ID3D12GraphicsCommandList* list = GetUploadCommandList();

	// Data over the whole texture replaces a pending clear; over a part it lands on the clear,
	// which is performed first, while the texture is still in its recorded state.
	if (IsRenderTarget())
	{
		if (rect == GSRect{0, 0, m_width, m_height})
			SetState(GSTextureState::Defined);
		else if (State() == GSTextureState::ClearPending)
			CommitClear(list);
	}

	// Read after a possible CommitClear, which changes the recorded state.
	const ResourceState recorded = m_state_number;
	if (recorded == ResourceState::Undefined)
		TransitionToState(list, ResourceState::CopyDestination);
	else if (recorded != ResourceState::CopyDestination)
		TransitionSubresourceToState(list, level, recorded, ResourceState::CopyDestination);

	// For a plain format the edge is 1 and the rounding below does nothing. For blocks, the
	// footprint must be given in whole blocks even at a level smaller than one.
	const uint32_t edge = BlockEdge();
	D3D12_TEXTURE_COPY_LOCATION source = {};
	source.pResource = buffer;
	source.Type = D3D12_TEXTURE_COPY_TYPE_PLACED_FOOTPRINT;
	source.PlacedFootprint.Offset = offset;
	source.PlacedFootprint.Footprint.Format = m_resource_format;
	source.PlacedFootprint.Footprint.Width = AlignUp(static_cast<uint32_t>(rect.right - rect.left), edge);
	source.PlacedFootprint.Footprint.Height = AlignUp(static_cast<uint32_t>(rect.bottom - rect.top), edge);
	source.PlacedFootprint.Footprint.Depth = 1;
	source.PlacedFootprint.Footprint.RowPitch = uploadPitch;
	D3D12_TEXTURE_COPY_LOCATION destination = {};
	destination.pResource = m_resource.Get();
	destination.Type = D3D12_TEXTURE_COPY_TYPE_SUBRESOURCE_INDEX;
	destination.SubresourceIndex = static_cast<UINT>(level);
	// The mask needs a power-of-two edge and moves the origin down to its block: with an edge of
	// 4, a left of 10 becomes 10 & ~3 = 8.
	list->CopyTextureRegion(&destination, static_cast<UINT>(rect.left) & ~(edge - 1), static_cast<UINT>(rect.top) & ~(edge - 1),
		0, &source, nullptr);

	// Puts the level back so that the recorded state again holds for the whole texture. A texture
	// that was Undefined or already a copy destination stays in CopyDestination and skips this.
	if (m_state_number != ResourceState::CopyDestination)
		TransitionSubresourceToState(list, level, ResourceState::CopyDestination, m_state_number);

	// New contents in level 0 make the smaller levels stale; uploads to other levels do not raise
	// the flag.
	if (m_kind == 0 && level == 0)
		SetMipmapsPending(true);
}

bool GSTexture12::Map(GSTextureMapping& mapping, const GSRect* rect, int32_t level)
{
	// A null rectangle means the whole level, with each side held at 1 or more.
	const GSRect area = rect ? *rect : GSRect{0, 0, std::max(1, m_width >> level), std::max(1, m_height >> level)};
	if (!IsRegionInside(area, level) || IsCompressedFormat(m_format))
		return false;

	// The caller has to step by this pitch, which can exceed the width in bytes. Unmap works it
	// out again from the saved rectangle, so the two formulas must stay the same.
	const uint32_t pitch = AlignUp(BytesForWidth(static_cast<uint32_t>(area.right - area.left)), kUploadPitchAlignment);
	const size_t size = RegionBytes(static_cast<uint32_t>(area.bottom - area.top), pitch);
	// A mapping has no staging buffer behind it: it must fit the upload buffer.
	if (size >= m_device.GetTextureStreamBuffer().GetSize() / 2)
		return false;
	if (!ReserveUploadMemory(static_cast<uint32_t>(size)))
		return false;

	// Space is reserved here but committed only in Unmap. Until then nothing else may take texture
	// upload memory, because Unmap reads the current offset again and expects it to be the one
	// handed out here.
	m_map_rect = area;
	m_map_level = level;
	mapping.bits = m_device.GetTextureStreamBuffer().GetCurrentHostPointer();
	mapping.pitch = pitch;
	return true;
}

void GSTexture12::Unmap()
{
	// INT_MAX marks that no mapping is open, so an Unmap after a failed Map, or a second one, does
	// nothing.
	if (m_map_level == INT_MAX)
		return;
	GSLivePerfCounters[GSPerfCounters::TextureUploads] += 1;

	const uint32_t pitch = AlignUp(BytesForWidth(static_cast<uint32_t>(m_map_rect.right - m_map_rect.left)), kUploadPitchAlignment);
	const size_t size = RegionBytes(static_cast<uint32_t>(m_map_rect.bottom - m_map_rect.top), pitch);
	D3D12StreamBuffer& upload = m_device.GetTextureStreamBuffer();
	// Has to be read before the commit, which moves the current offset beyond the mapped bytes.
	const uint32_t offset = upload.GetCurrentOffset();
	upload.CommitMemory(static_cast<uint32_t>(size));

	const int32_t level = m_map_level;
	// Closes the mapping before the copy is recorded; the rectangle stays valid for the call
	// below.
	m_map_level = INT_MAX;
	RecordUpload(upload.GetBuffer(), offset, m_map_rect, level, pitch);
}

void GSTexture12::BuildMipmaps()
{
	// Ascending order matters, since each level is drawn from the one just finished. Sides stop at
	// 1: a 256x64 texture has a level 7 of 2x1.
	for (int32_t level = 1; level < m_levels; level++)
		m_device.RenderTextureMipmap(this, level, std::max(1, m_width >> level), std::max(1, m_height >> level), level - 1);
	// Marks the texture as used in this frame, so a later upload in the same frame goes to the
	// main list and cannot run ahead of these draws.
	SetUseFenceCounter(m_device.GetCurrentFenceValue());
}
