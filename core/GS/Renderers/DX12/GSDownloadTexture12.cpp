/*
 * Copies regions of a texture into a buffer that the CPU can read. A queued copy is recorded in
 * the device's current command list and remembers that list's fence value; the data is there once
 * the fence has reached it. The order is therefore to queue, wait for the read-back and then map,
 * since mapping itself does not wait. Row pitch and fence value are those of the latest copy, so
 * they describe that one alone. Queuing another copy ends an existing mapping, and pointers taken
 * from it are no longer valid.
 */
#include "core/GS/Renderers/DX12/GSDownloadTexture12.h"

#include "core/GS/GSPerfCounters.h"
#include "core/GS/Renderers/DX12/GSDevice12.h"
#include "core/GS/Renderers/DX12/GSTexture12.h"

#include "common/Logging.h"

namespace
{
	// D3D12 requires the rows of a texture copy in a buffer to start at multiples of this many
	// bytes.
	constexpr uint32_t kReadbackPitchAlignment = D3D12_TEXTURE_DATA_PITCH_ALIGNMENT;

	// The footprint format of a read-back. Depth is read as its depth plane: the buffer holds 4
	// bytes a texel, and the 8-byte depth-stencil format would overlap its rows and write past it.
	DXGI_FORMAT ReadbackFootprintFormat(const GSTexture12& texture)
	{
		return texture.IsDepthStencil() ? DXGI_FORMAT_R32_TYPELESS : texture.GetResourceFormat();
	}
} // namespace

GSDownloadTexture12::GSDownloadTexture12(GSDevice12& device, uint32_t width, uint32_t height, GSTextureFormat format)
	: GSDownloadTexture(width, height, format)
	, m_device(device)
{
}

GSDownloadTexture12::~GSDownloadTexture12()
{
	// The buffer is unmapped while it still exists. Its destruction is then handed to the device,
	// because a recorded copy may not have run yet.
	EndMap();
	if (m_buffer && m_device.GetDevice())
		m_device.DeferResourceDestruction(m_allocation, m_buffer.Get());
	m_buffer.Reset();
	if (m_allocation)
		m_allocation->Release();
}

std::unique_ptr<GSDownloadTexture12> GSDownloadTexture12::Create(GSDevice12& device, uint32_t width, uint32_t height,
	GSTextureFormat format)
{
	// An invalid size gives 0 here and E_INVALIDARG below, so the allocator is not called and null
	// is returned.
	const uint64_t size = GSTexture12::IsValidTextureSize(width, height) ?
							  GSTexture::AlignedUploadSize(width, height, format, kReadbackPitchAlignment) :
							  0;
	const D3D12_RESOURCE_DESC desc = GSDevice12::BufferResourceDesc(size);
	const D3D12MA::ALLOCATION_DESC allocation = {D3D12MA::ALLOCATION_FLAG_COMMITTED, D3D12_HEAP_TYPE_READBACK, D3D12_HEAP_FLAG_NONE};

	std::unique_ptr<GSDownloadTexture12> texture(new GSDownloadTexture12(device, width, height, format));
	// Resources in a read-back heap must be created in the copy destination state and stay in it,
	// so no barrier for the buffer appears later.
	const HRESULT hr = !GSTexture12::IsValidTextureSize(width, height) ? E_INVALIDARG :
		device.GetAllocator()->CreateResource(&allocation, &desc, D3D12_RESOURCE_STATE_COPY_DEST, nullptr,
			&texture->m_allocation, D3DInterfaceId<ID3D12Resource>(), reinterpret_cast<void**>(texture->m_buffer.Put()));
	if (FAILED(hr))
	{
		Logging::InfoErrorPrintf("(GSDownloadTexture12::Create) CreateResource() failed with HRESULT %08X", static_cast<unsigned>(hr));
		return nullptr;
	}
	texture->m_buffer_size = size;
	return texture;
}

void GSDownloadTexture12::QueueReadback(const GSRect& destRect, GSTexture* source, const GSRect& sourceRect, int32_t level,
	bool tightPitch)
{
	GSTexture12* const texture = static_cast<GSTexture12*>(source);
	// A copy from outside the level or past the buffer is not made; nothing is queued.
	if (!texture->IsRegionInside(sourceRect, level))
		return;
	const bool destinationInside = destRect.left >= 0 && destRect.top >= 0 && destRect.right <= static_cast<int32_t>(m_width) &&
								   destRect.bottom <= static_cast<int32_t>(m_height);
	// A copy cannot scale, so both rectangles must have the same size.
	if (!destinationInside || destRect.right - destRect.left != sourceRect.right - sourceRect.left ||
		destRect.bottom - destRect.top != sourceRect.bottom - sourceRect.top)
		return;
	// A tight copy of 100 texels at 4 bytes has rows of 400 bytes, aligned to 512. Otherwise the
	// pitch follows the full width, whatever the size of the rectangle.
	const uint32_t copyWidth = tightPitch ? static_cast<uint32_t>(destRect.right - destRect.left) : m_width;
	m_currentPitch = AlignedRowPitch(copyWidth, kReadbackPitchAlignment);
	const Layout layout = TransferLayout(destRect);
	GSLivePerfCounters[GSPerfCounters::Readbacks] += 1;

	// Copies and barriers may not be recorded inside a render pass.
	m_device.EndRenderPass();
	ID3D12GraphicsCommandList* list = m_device.GetCommandList().GetCommandList();
	if (texture->State() == GSTextureState::ClearPending)
		texture->CommitClear(list);
	// Map returns at once while a mapping exists, so the old one has to end before new data
	// arrives.
	EndMap();

	const GSTexture12::ResourceState state = texture->GetResourceState();
	if (state != GSTexture12::ResourceState::CopySource)
		texture->TransitionSubresourceToState(list, level, state, GSTexture12::ResourceState::CopySource);

	D3D12_TEXTURE_COPY_LOCATION destination = {};
	destination.pResource = m_buffer.Get();
	destination.Type = D3D12_TEXTURE_COPY_TYPE_PLACED_FOOTPRINT;
	destination.PlacedFootprint.Offset = layout.offset;
	destination.PlacedFootprint.Footprint.Format = ReadbackFootprintFormat(*texture);
	destination.PlacedFootprint.Footprint.Width = static_cast<UINT>(destRect.right - destRect.left);
	destination.PlacedFootprint.Footprint.Height = static_cast<UINT>(destRect.bottom - destRect.top);
	destination.PlacedFootprint.Footprint.Depth = 1;
	destination.PlacedFootprint.Footprint.RowPitch = m_currentPitch;
	D3D12_TEXTURE_COPY_LOCATION copySource = {};
	copySource.pResource = texture->GetResource();
	copySource.Type = D3D12_TEXTURE_COPY_TYPE_SUBRESOURCE_INDEX;
	copySource.SubresourceIndex = static_cast<UINT>(level);
	const D3D12_BOX box = {static_cast<UINT>(sourceRect.left), static_cast<UINT>(sourceRect.top), 0,
		static_cast<UINT>(sourceRect.right), static_cast<UINT>(sourceRect.bottom), 1};
	list->CopyTextureRegion(&destination, 0, 0, 0, &copySource, &box);

	// Only this level was moved, so it returns to the state tracked for the whole texture.
	if (state != GSTexture12::ResourceState::CopySource)
		texture->TransitionSubresourceToState(list, level, GSTexture12::ResourceState::CopySource, state);

	texture->SetUseFenceCounter(m_device.GetCurrentFenceValue());
	m_copy_fence_value = m_device.GetCurrentFenceValue();
	m_copyQueued = true;
}

bool GSDownloadTexture12::Map()
{
	if (m_mapped)
		return true;
	// Nothing was ever copied in.
	if (m_currentPitch == 0)
		return false;

	// The range announces that the CPU may read the whole buffer.
	const D3D12_RANGE range = {0, static_cast<SIZE_T>(m_buffer_size)};
	void* mapped = nullptr;
	const HRESULT hr = m_buffer->Map(0, &range, &mapped);
	if (FAILED(hr))
	{
		Logging::InfoErrorPrintf("(GSDownloadTexture12::Map) Map() failed with HRESULT %08X", static_cast<unsigned>(hr));
		return false;
	}
	m_mapped = static_cast<const uint8_t*>(mapped);
	return true;
}

void GSDownloadTexture12::EndMap()
{
	if (!m_mapped)
		return;
	// An empty range tells the driver that the CPU wrote nothing.
	const D3D12_RANGE nothingWritten = {0, 0};
	m_buffer->Unmap(0, &nothingWritten);
	m_mapped = nullptr;
}

void GSDownloadTexture12::WaitForReadback()
{
	if (!m_copyQueued)
		return;
	// Cleared before the wait, so a second call returns at once until another copy is queued.
	m_copyQueued = false;
	if (m_device.GetCompletedFenceValue() >= m_copy_fence_value)
		return;
	// A copy still in the list being recorded needs that list executed first.
	if (m_copy_fence_value == m_device.GetCurrentFenceValue())
		m_device.ExecuteCommandListForReadback();
	else
		m_device.WaitForFence(m_copy_fence_value, m_device.Options().HWSpinGPUForReadbacks);
}
