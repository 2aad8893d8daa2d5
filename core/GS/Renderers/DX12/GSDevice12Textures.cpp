// GSDevice12: textures and read-back textures, copies between textures, and the submissions in
// the middle of a frame that uploads, read-backs and full buffers need.

#include "core/GS/Renderers/DX12/GSDevice12.h"

#include "core/GS/GSPerfCounters.h"
#include "core/GS/Renderers/DX12/GSDownloadTexture12.h"
#include "core/GS/Renderers/DX12/GSTexture12.h"

#include "common/Logging.h"

#include <cstdarg>
#include <cstdio>

namespace
{
	// The resource and view formats of each texture format; UNKNOWN means no such view.
	struct FormatRow
	{
		DXGI_FORMAT resource;
		DXGI_FORMAT shaderResource;
		DXGI_FORMAT renderTarget;
		DXGI_FORMAT depthStencil;
		// Used only for textures made with KindStorage; MakeSurface passes UNKNOWN for the others.
		DXGI_FORMAT unorderedAccess;
	};

	constexpr FormatRow Same(DXGI_FORMAT format)
	{
		return {format, format, format, DXGI_FORMAT_UNKNOWN, format};
	}

	// Block-compressed formats can only be sampled and copied: D3D12 allows neither render-target
	// nor unordered-access views of them.
	constexpr FormatRow Compressed(DXGI_FORMAT format)
	{
		return {format, format, DXGI_FORMAT_UNKNOWN, DXGI_FORMAT_UNKNOWN, DXGI_FORMAT_UNKNOWN};
	}

	// Indexed by the value of GSTextureFormat, so the rows must keep the order of that
	// enumeration. A row left out at the end would not stop the build; it would be zero-filled,
	// which reads as UNKNOWN throughout. Depth is sampled through a view of its depth plane alone,
	// with the stencil bits typeless.
	constexpr FormatRow kFormatRows[GSTextureFormatCount] = {
		{DXGI_FORMAT_UNKNOWN, DXGI_FORMAT_UNKNOWN, DXGI_FORMAT_UNKNOWN, DXGI_FORMAT_UNKNOWN, DXGI_FORMAT_UNKNOWN},
		Same(DXGI_FORMAT_R8G8B8A8_UNORM),
		Same(DXGI_FORMAT_R10G10B10A2_UNORM),
		Same(DXGI_FORMAT_R16G16B16A16_FLOAT),
		Same(DXGI_FORMAT_R16G16B16A16_UNORM),
		{DXGI_FORMAT_D32_FLOAT_S8X24_UINT, DXGI_FORMAT_R32_FLOAT_X8X24_TYPELESS, DXGI_FORMAT_UNKNOWN,
			DXGI_FORMAT_D32_FLOAT_S8X24_UINT, DXGI_FORMAT_R32_FLOAT},
		Same(DXGI_FORMAT_R32_FLOAT),
		Same(DXGI_FORMAT_A8_UNORM),
		Same(DXGI_FORMAT_R16_UINT),
		Same(DXGI_FORMAT_R32_UINT),
		Same(DXGI_FORMAT_R32_FLOAT),
		Compressed(DXGI_FORMAT_BC1_UNORM),
		Compressed(DXGI_FORMAT_BC2_UNORM),
		Compressed(DXGI_FORMAT_BC3_UNORM),
		Compressed(DXGI_FORMAT_BC7_UNORM),
	};
} // namespace

// UNKNOWN comes back for values outside the table and also for depth and block-compressed formats,
// which have no render-target view.
DXGI_FORMAT GSDevice12::RenderTargetFormatOf(GSTextureFormat format)
{
	return static_cast<size_t>(format) < GSTextureFormatCount ? kFormatRows[static_cast<size_t>(format)].renderTarget :
																 DXGI_FORMAT_UNKNOWN;
}

// Depth textures and R32F carry their clear value in the first channel, so a depth clear can be
// applied to an R32F target unchanged. Other colours are packed with red in the lowest byte:
// 0x80FF0040 gives red 64/255, green 0, blue 1 and alpha 128/255.
std::array<float, 4> GSDevice12::ClearColourOf(const GSTexture* texture)
{
	if (texture->IsDepthStencil() || texture->Format() == GSTextureFormat::R32F)
		return {texture->ClearDepth(), 0.0f, 0.0f, 0.0f};
	const uint32_t colour = texture->ClearColor();
	return {static_cast<float>(colour & 0xFF) / 255.0f, static_cast<float>((colour >> 8) & 0xFF) / 255.0f,
		static_cast<float>((colour >> 16) & 0xFF) / 255.0f, static_cast<float>(colour >> 24) / 255.0f};
}

bool GSDevice12::SeparateStencilPlane()
{
	// Negative means not asked yet. The device is queried once, and the member then holds 0 or 1
	// for later calls.
	if (m_separate_stencil_plane < 0)
	{
		D3D12_RESOURCE_DESC desc = {};
		desc.Dimension = D3D12_RESOURCE_DIMENSION_TEXTURE2D;
		desc.Width = desc.Height = 1;
		desc.DepthOrArraySize = desc.MipLevels = 1;
		desc.Format = DXGI_FORMAT_D32_FLOAT_S8X24_UINT;
		desc.SampleDesc.Count = 1;
		desc.Flags = D3D12_RESOURCE_FLAG_ALLOW_DEPTH_STENCIL;
		// The footprint of subresource 1 exists only when the stencil plane is a subresource.
		UINT64 bytes = UINT64_MAX;
		m_device->GetCopyableFootprints(&desc, 1, 1, 0, nullptr, nullptr, nullptr, &bytes);
		// GetCopyableFootprints reports UINT64_MAX for a request it finds invalid, and the
		// variable starts at that value, so both a refusal and an untouched result count as no
		// separate plane.
		m_separate_stencil_plane = bytes != UINT64_MAX && bytes != 0;
	}
	return m_separate_stencil_plane > 0;
}

// The caller owns the returned texture. Null means that creation failed twice, the second time
// after memory had been given back.
GSTexture* GSDevice12::MakeSurface(uint8_t kind, int32_t width, int32_t height, int32_t levels, GSTextureFormat format)
{
	// A format outside the table falls back to row 0, where every format is UNKNOWN.
	const FormatRow& row = kFormatRows[static_cast<size_t>(format) < GSTextureFormatCount ? static_cast<size_t>(format) : 0];
	GSTexture12::Formats formats;
	formats.resource = row.resource;
	// Without casting, a typed depth-stencil resource could not be viewed as R32 for sampling.
	if (format == GSTextureFormat::D32FS8 && !m_casting_fully_typed_formats)
		formats.resource = DXGI_FORMAT_R32G8X24_TYPELESS;
	formats.shaderResource = row.shaderResource;
	formats.renderTarget = row.renderTarget;
	formats.depthStencil = row.depthStencil;
	formats.unorderedAccess = (kind & KindStorage) ? row.unorderedAccess : DXGI_FORMAT_UNKNOWN;

	std::unique_ptr<GSTexture12> texture = GSTexture12::Create(*this, kind, format, width, height, levels, formats);
	if (!texture)
	{
		// Pooled textures and deferred frees may hold the memory: give them back and try once more.
		EmptyPool();
		// Waits for the GPU, as memory still used by submitted work cannot be freed before that
		// work ends. If a render pass was open, it is open again on the new command list when this
		// returns.
		ExecuteCommandListForReason(true, "Couldn't allocate texture.");
		texture = GSTexture12::Create(*this, kind, format, width, height, levels, formats);
	}
	return texture.release();
}

std::unique_ptr<GSDownloadTexture> GSDevice12::MakeDownloadTexture(uint32_t width, uint32_t height, GSTextureFormat format)
{
	return GSDownloadTexture12::Create(*this, width, height, format);
}

void GSDevice12::CopyRegion(GSTexture* sourceTexture, GSTexture* destinationTexture, const GSRect& rect, int32_t destX,
	int32_t destY)
{
	// Empty and inverted rectangles copy nothing.
	if (rect.left >= rect.right || rect.top >= rect.bottom)
		return;
	GSTexture12* const source = static_cast<GSTexture12*>(sourceTexture);
	GSTexture12* const destination = static_cast<GSTexture12*>(destinationTexture);
	// Nothing is copied from or to outside the textures.
	if (!source->IsRegionInside(rect, 0) || destX < 0 || destY < 0 || destX > destination->Width() ||
		destY > destination->Height())
		return;
	// The origin was checked first and the rectangle lies inside the source, so these sums stay
	// small. A rectangle of {8, 8, 24, 40} placed at 100, 50 gives {100, 50, 116, 82}.
	const GSRect target = {destX, destY, destX + (rect.right - rect.left), destY + (rect.bottom - rect.top)};
	if (!destination->IsRegionInside(target, 0))
		return;
	if (destination->IsDepthStencil())
		ForgetCurrentTarget(destination);

	// Depth can be copied in part only with programmable sample positions; otherwise only whole.
	const bool wholeDepthOnly = source->IsDepthStencil() && !m_programmable_sample_positions;
	// A copy of the whole resource needs equal sizes on both sides, so with differing sizes the
	// request is dropped.
	if (wholeDepthOnly && source->Size() != destination->Size())
		return;
	// Means that nothing of the destination's old contents survives. A rectangle as large as the
	// destination can only have passed the checks above at 0, 0, so the origin needs no test here.
	const bool full = wholeDepthOnly || rect == GSRect{0, 0, destination->Width(), destination->Height()};
	ID3D12GraphicsCommandList* list = GetCommandList().GetCommandList();

	// The source's clear has been noted but not yet recorded, so its memory does not hold the
	// colour or depth it stands for. Clearing the destination to the same value saves both the
	// clear of the source and the copy.
	if (source->State() == GSTextureState::ClearPending)
	{
		if (destination->IsTarget())
		{
			// A target can take the clear over, or already be pending the same one.
			if (PropagateClearState(source, destination, full))
				return;
			EndRenderPass();
			// The rest of a partly covered destination keeps its own clear.
			if (!full && destination->State() == GSTextureState::ClearPending)
				destination->CommitClear(list);
			// The clear lands where the copy would have, and nowhere else.
			const D3D12_RECT area = {destX, destY, destX + rect.right - rect.left, destY + rect.bottom - rect.top};
			if (destination->IsDepthStencil())
			{
				destination->TransitionToState(list, GSTexture12::ResourceState::DepthWrite);
				// Only depth is cleared and stencil keeps its contents. No rectangles means the
				// whole view, so the area is passed just for a partial clear.
				list->ClearDepthStencilView(destination->GetWriteDescriptor().cpu, D3D12_CLEAR_FLAG_DEPTH,
					source->ClearDepth(), 0, full ? 0 : 1, full ? nullptr : &area);
			}
			else
			{
				destination->TransitionToState(list, GSTexture12::ResourceState::RenderTarget);
				const std::array<float, 4> colour = ClearColourOf(source);
				list->ClearRenderTargetView(destination->GetWriteDescriptor().cpu, colour.data(), full ? 0 : 1,
					full ? nullptr : &area);
			}
			destination->SetState(GSTextureState::Defined);
			destination->SetUseFenceCounter(GetCurrentFenceValue());
			return;
		}
		// A destination that is no target cannot be cleared through a view, so the source's clear
		// is recorded now and the ordinary copy below reads the result.
		EndRenderPass();
		source->CommitClear(list);
	}

	GSLivePerfCounters[GSPerfCounters::TextureCopies] += 1;
	// D3D12 forbids copies inside a render pass, so any open pass ends before the commands below
	// are recorded.
	EndRenderPass();
	// The rest of a partly covered destination must hold its clear.
	if (!full && destination->State() == GSTextureState::ClearPending)
		destination->CommitClear(list);

	source->TransitionToState(list, GSTexture12::ResourceState::CopySource);
	source->SetUseFenceCounter(GetCurrentFenceValue());
	destination->TransitionToState(list, GSTexture12::ResourceState::CopyDestination);
	destination->SetUseFenceCounter(GetCurrentFenceValue());

	const bool partial = destX != 0 || destY != 0 || rect != GSRect{0, 0, source->Width(), source->Height()};
	// A whole-resource copy needs the same levels and format on both sides as well as the size.
	const bool sameLayout = source->Levels() == destination->Levels() &&
							source->GetResourceFormat() == destination->GetResourceFormat();
	// A region copy serves differing sizes or layouts, and partial rectangles where those are
	// allowed. What remains can go as one whole-resource copy.
	if (source->Size() != destination->Size() || !sameLayout || (partial && !wholeDepthOnly))
	{
		// Zero initialisation leaves the subresource index at 0 on both sides, so a region copy
		// touches the top level only.
		D3D12_TEXTURE_COPY_LOCATION from = {};
		from.pResource = source->GetResource();
		from.Type = D3D12_TEXTURE_COPY_TYPE_SUBRESOURCE_INDEX;
		D3D12_TEXTURE_COPY_LOCATION to = {};
		to.pResource = destination->GetResource();
		to.Type = D3D12_TEXTURE_COPY_TYPE_SUBRESOURCE_INDEX;
		const D3D12_BOX box = {static_cast<UINT>(rect.left), static_cast<UINT>(rect.top), 0, static_cast<UINT>(rect.right),
			static_cast<UINT>(rect.bottom), 1};
		list->CopyTextureRegion(&to, static_cast<UINT>(destX), static_cast<UINT>(destY), 0, &from, &box);
	}
	else
	{
		// Takes every level and plane at once, which is why size, level count and format had to
		// agree.
		list->CopyResource(destination->GetResource(), source->GetResource());
	}
	// This also cancels a clear still pending on a fully covered destination, which would
	// otherwise wipe out the copy later.
	destination->SetState(GSTextureState::Defined);
}

// ------------------------------------------------------------------------------------------------
// Submissions in the middle of a frame.

void GSDevice12::ExecuteCommandListForReason(bool wait, const char* reason)
{
	// Has to be read before the submission, which ends the pass.
	const bool wasInRenderPass = m_in_render_pass;
	SubmitForReason(wait, reason);
	// Without an open pass there is nothing to resume, and a lost device cannot record.
	if (!wasInRenderPass || m_device_lost)
		return;

	// Fetched after the submission, since a new command list starts without bindings. State that
	// was never set is skipped below: a zero address, an undefined topology, a null pipeline or an
	// empty viewport.
	D3D12CommandContext& context = GetCommandList();
	if (m_vertex_buffer_view.BufferLocation != 0)
		context.IASetVertexBuffer(m_vertex_buffer_view);
	if (m_index_buffer_view.BufferLocation != 0)
		context.IASetIndexBuffer(m_index_buffer_view);
	if (m_primitive_topology != D3D_PRIMITIVE_TOPOLOGY_UNDEFINED)
		context.IASetPrimitiveTopology(m_primitive_topology);
	if (m_current_pipeline)
		context.SetPipelineState(m_current_pipeline);
	if (m_viewport.Width > 0.0f && m_viewport.Height > 0.0f)
		context.RSSetViewport(m_viewport);
	context.RSSetScissorRect({m_scissor.left, m_scissor.top, m_scissor.right, m_scissor.bottom});
	context.OMSetBlendFactor(BlendFactorOf(m_blend_constant));
	context.OMSetStencilRef(m_stencil_ref);
	// What the targets hold so far stays; nothing is cleared or discarded again.
	std::vector<D3D12CommandContext::RenderTarget> targets = m_render_pass_targets;
	for (D3D12CommandContext::RenderTarget& target : targets)
		target.access = D3D12CommandContext::BeginningAccess::Preserve;
	std::optional<D3D12CommandContext::DepthStencil> depth = m_render_pass_depth;
	if (depth)
	{
		depth->depthAccess = D3D12CommandContext::BeginningAccess::Preserve;
		depth->stencilAccess = D3D12CommandContext::BeginningAccess::NoAccess;
	}
	BeginRenderPass(targets, depth ? &*depth : nullptr);
	// The bindings covered by these flags were just replayed. Other flags raised by the submission
	// stay set for the next draw.
	m_dirty_flags &= ~DirtyBindings;
}

// Does not reopen the render pass; ExecuteCommandListForReason adds that on top. The pass must end
// first because a command list cannot be closed inside one, and cached state is dropped because
// the next list inherits none of it.
void GSDevice12::SubmitForReason(bool wait, const char* reason)
{
	Logging::InfoWarningPrintf("D3D12: Executing command buffer due to '%s'", reason);
	EndRenderPass();
	ExecuteCommandList(wait ? ReadbackWaitMode() : WaitMode::None);
	InvalidateCachedState();
}

// Leaves the render pass closed, unlike ExecuteCommandListForReason. Reasons longer than 255
// characters are cut off.
void GSDevice12::ExecuteCommandListFormatted(bool wait, const char* format, ...)
{
	char reason[256];
	va_list args;
	va_start(args, format);
	std::vsnprintf(reason, sizeof(reason), format, args);
	va_end(args);
	SubmitForReason(wait, reason);
}

bool GSDevice12::ExecuteCommandListForReadback()
{
	EndRenderPass();
	const bool executed = ExecuteCommandList(ReadbackWaitMode());
	InvalidateCachedState();
	return executed;
}
