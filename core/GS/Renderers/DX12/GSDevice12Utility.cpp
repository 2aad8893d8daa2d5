// GSDevice12: the draw state of the utility draws (targets, the utility texture and sampler, the
// order in which changed bindings are applied), the stretch quad, the stretches of the convert and
// present pipelines, batches of them, and the palette, index and downsample conversions.

#include "core/GS/Renderers/DX12/GSDevice12.h"

#include "core/GS/GSPerfCounters.h"
#include "core/GS/Renderers/DX12/D3D12RootSignatureLayouts.h"
#include "core/GS/Renderers/DX12/GSTexture12.h"

#include "common/Assertions.h"
#include "common/Logging.h"

#include <algorithm>
#include <cstring>

namespace
{
	using Access = D3D12CommandContext::BeginningAccess;

	// The cast is unchecked, so the texture must really be a GSTexture12. Null stays null, and
	// callers test for it after the cast.
	GSTexture12* D12(GSTexture* texture)
	{
		return static_cast<GSTexture12*>(texture);
	}

	// The sampler-group cache's key of one sampler.
	uint64_t SamplerGroupKey(const D3D12DescriptorHandle& sampler)
	{
		// The index alone is the key, so two samplers with the same index share one group.
		return static_cast<uint64_t>(sampler.index);
	}
} // namespace

// The rectangle is in texels, not in 0 to 1: a 640x448 texture gives {0, 0, 640, 448}. That fits a
// destination rectangle, which is how IndexConvert uses it.
GSRectF GSDevice12::WholeOf(const GSTexture* texture)
{
	return {0.0f, 0.0f, static_cast<float>(texture->Width()), static_cast<float>(texture->Height())};
}

// A new command list starts with nothing bound, so everything remembered about the old one has to
// go. Clearing the slots makes SetUtilityTexture copy its descriptors again, and clearing the
// groups keeps ApplyUtilityState from binding tables that belong to the previous record's heaps.
void GSDevice12::InvalidateCachedState()
{
	m_dirty_flags = DirtyAll;
	m_current_root_signature = RootSignatureKind::None;
	m_utility_texture_slot.Clear();
	m_utility_texture_group.Clear();
	m_utility_sampler_slot.Clear();
	m_utility_sampler_group.Clear();
	m_tfx_texture_group.Clear();
	m_tfx_sampler_group.Clear();
	m_tfx_target_group.Clear();
}

// ------------------------------------------------------------------------------------------------
// Draw state.

void GSDevice12::SetUtilityRootSignature()
{
	// The early return matters to callers that pass constants: they set the signature and the
	// constants, and when StretchRect calls this again the signature is not set a second time,
	// which would drop those constants.
	if (m_current_root_signature == RootSignatureKind::Utility)
		return;
	GetCommandList().SetGraphicsRootSignature(m_utility_root_signature.Get());
	m_current_root_signature = RootSignatureKind::Utility;
	// Root arguments do not survive a change of signature, so the flag keeps ApplyUtilityState
	// from taking its early return before the next draw.
	m_dirty_flags |= DirtyUtilityRootSignature;
}

// Root constants belong to the bound signature, so SetUtilityRootSignature has to come first.
// Input beyond PushConstantCount values is cut off, and a trailing part of a value is not sent: 18
// bytes give 18 / 4 = 4 constants.
void GSDevice12::SetUtilityPushConstants(const void* data, uint32_t bytes)
{
	uint32_t values[D3D12RootSignatureLayouts::Utility::PushConstantCount];
	bytes = std::min<uint32_t>(bytes, sizeof(values));
	std::memcpy(values, data, bytes);
	GetCommandList().SetGraphicsRoot32BitConstants(D3D12RootSignatureLayouts::Utility::PushConstants,
		std::span<const uint32_t>(values, bytes / sizeof(uint32_t)));
}

// Nothing is recorded in the command list here. The pipeline is remembered and flagged, and is
// bound when the next draw applies its state.
void GSDevice12::SetPipeline(ID3D12PipelineState* pipeline)
{
	if (m_current_pipeline == pipeline)
		return;
	m_current_pipeline = pipeline;
	m_dirty_flags |= DirtyPipeline;
}

void GSDevice12::SetPrimitiveTopology(D3D_PRIMITIVE_TOPOLOGY topology)
{
	if (m_primitive_topology == topology)
		return;
	m_primitive_topology = topology;
	m_dirty_flags |= DirtyTopology;
}

// Remembers the targets of the next draws and brings them into the states needed for writing. It
// may end the open render pass but does not begin one: callers check m_in_render_pass afterwards
// and begin the pass themselves, with the load behaviour they want.
void GSDevice12::SetRenderTargets(GSTexture12* rt, GSTexture12* rt2, GSTexture12* ds, bool readOnlyDepth,
	const GSRect& scissor, GSSize fallbackSize)
{
	// Read-only depth counts as a difference even for the same texture, since it needs another
	// resource state.
	const bool same = rt == m_current_render_target && rt2 == m_current_render_target2 && ds == m_current_depth_target &&
					  readOnlyDepth == m_current_depth_read_only;
	if (m_in_render_pass)
	{
		if (!same)
		{
			EndRenderPass();
		}
		else
		{
			// With unchanged targets the open pass can go on. An undefined target counts as
			// defined from here, because the coming draw writes to it and a later pass has to
			// preserve that.
			for (GSTexture12* target : {rt, rt2, ds})
			{
				if (!target)
					continue;
				// A pending clear is done by the beginning of the next pass.
				if (target->State() == GSTextureState::ClearPending)
					EndRenderPass();
				else if (target->State() == GSTextureState::Undefined)
					target->SetState(GSTextureState::Defined);
			}
		}
	}

	if (!same)
		m_dirty_flags |= DirtyRenderTargets;
	m_current_render_target = rt;
	m_current_render_target2 = rt2;
	m_current_depth_target = ds;
	m_current_depth_read_only = readOnlyDepth;

	// State barriers of targets may not be recorded inside a render pass. If the pass is still
	// open, its targets are the same ones and were transitioned before it began.
	if (!m_in_render_pass)
	{
		for (GSTexture12* target : {rt, rt2})
		{
			if (target)
				target->TransitionToState(GSTexture12::ResourceState::RenderTarget);
		}
		if (ds)
			ds->TransitionToState(readOnlyDepth ? GSTexture12::ResourceState::DepthReadStencilWrite :
												  GSTexture12::ResourceState::DepthWrite);
	}

	// The first target present gives the size, in the order rt, rt2, ds. The fallback size counts
	// where there is no target at all.
	GSSize size = fallbackSize;
	if (rt)
		size = rt->Size();
	else if (rt2)
		size = rt2->Size();
	else if (ds)
		size = ds->Size();
	if (ds && !rt2)
		ForgetCurrentTarget(ds);

	const D3D12_VIEWPORT viewport = {0.0f, 0.0f, static_cast<float>(size.width), static_cast<float>(size.height), 0.0f, 1.0f};
	// The viewport spans the whole target, so rectangles are confined by the scissor and the
	// vertices. An unchanged viewport or scissor raises no flag and costs no command.
	if (std::memcmp(&viewport, &m_viewport, sizeof(viewport)) != 0)
	{
		m_viewport = viewport;
		m_dirty_flags |= DirtyViewport;
	}
	if (scissor != m_scissor)
	{
		m_scissor = scissor;
		m_dirty_flags |= DirtyScissor;
	}
}

// Copies one view into the descriptor heap of the current record, where a descriptor table can
// point at it. Each call uses up a slot, even for a view copied before, so SetUtilityTexture
// compares views first. False means the heap is full and the list has to be submitted before
// another try.
bool GSDevice12::CopyToFrameDescriptor(const D3D12DescriptorHandle& view, D3D12DescriptorHandle* group)
{
	CommandListRecord& record = m_command_lists[m_current_command_list];
	if (!record.descriptor_allocator.Allocate(1, group))
		return false;
	m_device->CopyDescriptorsSimple(1, group->cpu, view.cpu, D3D12_DESCRIPTOR_HEAP_TYPE_CBV_SRV_UAV);
	return true;
}

// Works like CopyToFrameDescriptor, but each record remembers the samplers it has copied.
// Shader-visible sampler heaps are small in D3D12 (at most 2048 entries), and here repeated use of
// the same few samplers takes one entry each.
bool GSDevice12::GetSamplerGroup(const D3D12DescriptorHandle& sampler, D3D12DescriptorHandle* group)
{
	CommandListRecord& record = m_command_lists[m_current_command_list];
	if (const auto it = record.sampler_groups.find(SamplerGroupKey(sampler)); it != record.sampler_groups.end())
	{
		*group = it->second;
		return true;
	}
	if (!record.sampler_allocator.Allocate(1, group))
		return false;
	m_device->CopyDescriptorsSimple(1, group->cpu, sampler.cpu, D3D12_DESCRIPTOR_HEAP_TYPE_SAMPLER);
	// Entered after the copy has succeeded, so a failed allocation leaves no key without a group
	// behind.
	record.sampler_groups.emplace(SamplerGroupKey(sampler), *group);
	return true;
}

// Prepares the texture and sampler of the next utility draw. The slots hold the views last copied
// and the groups hold their copies in the record's heap. A new copy is made when the wanted view
// differs from the slot, and ApplyUtilityState binds the flagged groups later.
void GSDevice12::SetUtilityTexture(GSTexture12* texture, const D3D12DescriptorHandle& sampler)
{
	// A fresh record's heaps are empty; should one still be full (they are sized far beyond a
	// frame's needs), the draw goes without rather than submitting for ever.
	for (uint32_t attempt = 0; attempt < 2; attempt++)
	{
		// Without a texture the null texture's view is bound, so that the descriptor table still
		// points at a valid view.
		GSTexture12* const bound = texture ? texture : m_null_texture.get();
		if (texture)
		{
			if (texture->State() == GSTextureState::ClearPending)
				texture->CommitClear(GetCommandList().GetCommandList());
			texture->TransitionToState(GSTexture12::ResourceState::PixelShaderResource);
			// This is inside the loop because a retry records into another command list, and the
			// texture must carry the fence value of the list that really uses it.
			texture->SetUseFenceCounter(GetCurrentFenceValue());
		}
		if (bound->GetSRVDescriptor() != m_utility_texture_slot)
		{
			D3D12DescriptorHandle group;
			if (!CopyToFrameDescriptor(bound->GetSRVDescriptor(), &group))
			{
				ExecuteCommandListForReason(false, "Ran out of utility texture descriptors");
				continue;
			}
			// Slot and group change together, and only after a successful copy. Set earlier, the
			// slot would make the retry believe that the view was already in the heap.
			m_utility_texture_slot = bound->GetSRVDescriptor();
			m_utility_texture_group = group;
			m_dirty_flags |= DirtyTextureGroup;
		}

		if (sampler != m_utility_sampler_slot)
		{
			D3D12DescriptorHandle group;
			if (!GetSamplerGroup(sampler, &group))
			{
				ExecuteCommandListForReason(false, "Ran out of utility sampler descriptors");
				continue;
			}
			m_utility_sampler_slot = sampler;
			m_utility_sampler_group = group;
			m_dirty_flags |= DirtySamplerGroup;
		}
		// Both groups are in place. Leaving the loop any other way means that the second attempt
		// failed too.
		return;
	}
	Logging::InfoErrorPrintf("D3D12: No descriptors left for a utility draw on a new command list");
}

// Brings the command list in line with the remembered state just before a utility draw: the root
// signature first, then the two descriptor tables that depend on it, then the remaining bindings
// through ApplyBindings.
bool GSDevice12::ApplyUtilityState()
{
	if (m_current_root_signature == RootSignatureKind::Utility && m_dirty_flags == 0)
		return true;

	// The flags are copied before they are cleared, since the steps below and ApplyBindings still
	// need to know what had changed.
	uint32_t flags = m_dirty_flags;
	// The utility groups are applied here as well: left set, every later draw would bind them again.
	m_dirty_flags &= ~(DirtyBindings | DirtyTextureGroup | DirtySamplerGroup);
	D3D12CommandContext& context = GetCommandList();

	// Another kind of draw used its own signature in between. The added flag goes into the local
	// copy, so it takes effect in this call and is not left set for the next.
	if (m_current_root_signature != RootSignatureKind::Utility)
	{
		context.SetGraphicsRootSignature(m_utility_root_signature.Get());
		m_current_root_signature = RootSignatureKind::Utility;
		flags |= DirtyUtilityRootSignature;
	}

	// An empty group has no heap address to bind, as after InvalidateCachedState when no texture
	// has been set yet.
	if ((flags & DirtyTextureGroup) && !m_utility_texture_group.IsEmpty())
		context.SetGraphicsRootDescriptorTable(D3D12RootSignatureLayouts::Utility::Texture, m_utility_texture_group.gpu);
	if ((flags & DirtySamplerGroup) && !m_utility_sampler_group.IsEmpty())
		context.SetGraphicsRootDescriptorTable(D3D12RootSignatureLayouts::Utility::Sampler, m_utility_sampler_group.gpu);

	ApplyBindings(flags);
	return true;
}

std::array<float, 4> GSDevice12::BlendFactorOf(uint8_t constant)
{
	// The constant is fixed point with 128 as one: 64 gives 0.5, 128 gives 1.0 and 255 gives about
	// 1.99.
	const float factor = static_cast<float>(constant) / 128.0f;
	return {factor, factor, factor, factor};
}

// The view covers the whole stream buffer, and a draw picks its data by its first vertex.
// Successive uploads of the same stride then need no new view. It works as long as uploads start
// at a multiple of the stride, which is why DoMultiStretchRects reserves with the vertex size as
// alignment.
void GSDevice12::BindVertexStreamView(uint32_t stride)
{
	const D3D12_VERTEX_BUFFER_VIEW view = {m_vertex_stream_buffer.GetGPUPointer(), m_vertex_stream_buffer.GetSize(), stride};
	if (std::memcmp(&view, &m_vertex_buffer_view, sizeof(view)) != 0)
	{
		m_vertex_buffer_view = view;
		m_dirty_flags |= DirtyVertexBuffer;
	}
}

// The counterpart for 16-bit indices, again over the whole buffer, with the draw's first index
// choosing the data.
void GSDevice12::BindIndexStreamView()
{
	const D3D12_INDEX_BUFFER_VIEW view = {m_index_stream_buffer.GetGPUPointer(), m_index_stream_buffer.GetSize(),
		DXGI_FORMAT_R16_UINT};
	if (std::memcmp(&view, &m_index_buffer_view, sizeof(view)) != 0)
	{
		m_index_buffer_view = view;
		m_dirty_flags |= DirtyIndexBuffer;
	}
}

// ------------------------------------------------------------------------------------------------
// Render passes of one target.

D3D12CommandContext::BeginningAccess GSDevice12::TakeBeginningAccess(GSTexture12* target)
{
	// The state is read before it is overwritten. The answer can be had once: after this call the
	// target counts as defined, so the caller must begin a pass with the result, or a pending
	// clear is lost.
	const GSTextureState state = target->State();
	target->SetState(GSTextureState::Defined);
	return state == GSTextureState::ClearPending ? Access::Clear :
		   state == GSTextureState::Undefined    ? Access::Discard :
												   Access::Preserve;
}

// Begins a pass with a single target, either depth or colour. The access normally comes from
// TakeBeginningAccess. A given clearColour replaces the target's own clear colour and has no
// effect on a depth target.
void GSDevice12::BeginTargetRenderPass(GSTexture12* target, D3D12CommandContext::BeginningAccess access,
	const std::array<float, 4>* clearColour)
{
	if (target->IsDepthStencil())
	{
		D3D12CommandContext::DepthStencil depth;
		depth.descriptor = target->GetWriteDescriptor().cpu;
		depth.resource = target->GetResource();
		depth.depthAccess = access;
		// Stencil is left out of the pass, so draws in it must not test or write stencil.
		depth.stencilAccess = Access::NoAccess;
		depth.clearDepth = target->ClearDepth();
		BeginRenderPass({}, &depth);
		return;
	}
	D3D12CommandContext::RenderTarget colour;
	colour.descriptor = target->GetWriteDescriptor().cpu;
	colour.resource = target->GetResource();
	colour.access = access;
	const std::array<float, 4> clear = clearColour ? *clearColour : ClearColourOf(target);
	std::copy(clear.begin(), clear.end(), colour.clearColor);
	BeginRenderPass(std::span(&colour, 1), nullptr);
}

// ------------------------------------------------------------------------------------------------
// Stretches.

void GSDevice12::DrawStretchRect(const GSRectF& sourceRect, const GSRectF& destinationRect, GSSize size)
{
	// Pipeline, texture and targets must be set by the caller, and the size must be that of the
	// target being drawn to. RenderTextureMipmap passes the size of the level, not of the texture.
	GSLivePerfCounters[GSPerfCounters::TextureCopies] += 1;
	UtilityVertex vertices[4];
	GSStretchStrip::WriteQuad(vertices, sourceRect, destinationRect, size.width, size.height);
	// The upload comes before ApplyUtilityState so that a changed vertex buffer view is bound by
	// it, and before the draw, which reads m_vertexRange.
	IASetVertexBuffer(vertices, sizeof(UtilityVertex), 4);
	SetPrimitiveTopology(D3D_PRIMITIVE_TOPOLOGY_TRIANGLESTRIP);
	ApplyUtilityState();
	GSLivePerfCounters[GSPerfCounters::DrawCalls] += 1;
	GetCommandList().DrawInstanced(m_vertexRange.count, 1, m_vertexRange.start, 0);
}

// The common path of the single stretches. The source is made readable first, then texture,
// pipeline and targets are set, a pass is begun if none is open, and the quad is drawn. A null
// source is allowed and draws with the null texture. allowDiscard is the caller's word that the
// shader writes all channels of the pixels it covers.
void GSDevice12::StretchRect(GSTexture12* source, const GSRectF& sourceRect, GSTexture12* destination,
	const GSRectF& destinationRect, ID3D12PipelineState* pipeline, bool linear, bool allowDiscard)
{
	// The back buffer needs a swap chain, which this platform never has.
	if (!destination)
		return;
	if (!pipeline)
	{
		Logging::InfoErrorPrintf("D3D12: No pipeline for a stretch");
		return;
	}
	if (source && source->GetResourceState() != GSTexture12::ResourceState::PixelShaderResource)
	{
		// The barrier may not fall inside a pass, so the pass ends first. SetUtilityTexture then
		// finds the source already in the right state.
		EndRenderPass();
		source->TransitionToState(GSTexture12::ResourceState::PixelShaderResource);
	}
	SetUtilityRootSignature();
	SetUtilityTexture(source, linear ? m_linear_sampler : m_point_sampler);
	SetPipeline(pipeline);

	const GSSize size = destination->Size();
	// Edges are cut to whole pixels and kept inside the target: on a target 640 wide, -8.0 becomes
	// 0, 10.9 becomes 10 and 700.5 becomes 640. A rectangle wholly outside gives an empty scissor.
	const auto clampTo = [](float value, int32_t limit) { return std::clamp(static_cast<int32_t>(value), 0, limit); };
	const GSRect scissor = {clampTo(destinationRect.left, size.width), clampTo(destinationRect.top, size.height),
		clampTo(destinationRect.right, size.width), clampTo(destinationRect.bottom, size.height)};

	const bool depth = destination->IsDepthStencil();
	SetRenderTargets(depth ? nullptr : destination, nullptr, depth ? destination : nullptr, false, scissor);
	if (!m_in_render_pass)
	{
		// Only a draw over the whole target may drop the old contents. A right edge of 639.5 on a
		// 640 wide target is cut to 639, so the target does not count as whole and its contents
		// are kept.
		const bool whole = scissor == GSRect{0, 0, size.width, size.height};
		// Taken even if Discard replaces it below, because the call also marks the target as
		// defined. A pending clear can be skipped in that case, as the draw covers every pixel.
		Access access = TakeBeginningAccess(destination);
		if (allowDiscard && whole)
			access = Access::Discard;
		BeginTargetRenderPass(destination, access);
	}
	DrawStretchRect(sourceRect, destinationRect, size);
}

void GSDevice12::DoStretchRect(GSTexture*, const GSRectF&, const GSRectF&, GSPresentShader, bool)
{
	// Drawing into the back buffer needs a swap chain, which this platform never has.
}

// The word chooses the shader and its variant. If its pipeline could not be had, nothing is drawn
// and the destination stays as it was.
void GSDevice12::ConvertStretch(GSTexture* source, const GSRectF& sourceRect, GSTexture* destination,
	const GSRectF& destinationRect, GSConvertStretchWord word, bool linear)
{
	ID3D12PipelineState* const pipeline = GetConvertPipeline(word);
	if (!pipeline)
	{
		Logging::InfoErrorPrintf("D3D12: No convert pipeline for shader %u with selector 0x%x",
			static_cast<unsigned>(word.Shader()), word.bits);
		return;
	}
	// The conversions to depth filter by themselves, from the texels they fetch.
	if (GSConvertShaderWritesDepthFromColor(word.Shader()))
		linear = false;
	// Discarding is allowed only when all four channels are written. With a partial mask the
	// masked channels must keep their old values.
	StretchRect(D12(source), sourceRect, D12(destination), destinationRect, pipeline, linear,
		word.WriteMask() == GSWriteMask::RGBA);
}

void GSDevice12::DrawPresentRect(GSTexture* source, const GSRectF& sourceRect, GSTexture* destination,
	const GSRectF& destinationRect, GSPresentShader shader, float shaderTime, bool linear)
{
	// Without a destination the frame goes to the back buffer: there is none without a swap chain.
	if (!destination || !source || static_cast<uint32_t>(shader) >= GSPresentShaderCount)
		return;
	const float textureWidth = static_cast<float>(source->Width());
	const float textureHeight = static_cast<float>(source->Height());
	const float targetWidth = static_cast<float>(destination->Width());
	const float targetHeight = static_cast<float>(destination->Height());
	// The source rectangle is in 0 to 1 and the destination rectangle in pixels, so only the
	// source extent is multiplied by the texture size: 0 to 1 on a 640 wide texture gives 640.
	// Sizes are followed by their reciprocals.
	const PresentConstants constants = {
		{sourceRect.left, sourceRect.top, sourceRect.right, sourceRect.bottom},
		{destinationRect.left, destinationRect.top, destinationRect.right, destinationRect.bottom},
		{(sourceRect.right - sourceRect.left) * textureWidth, (sourceRect.bottom - sourceRect.top) * textureHeight,
			destinationRect.right - destinationRect.left, destinationRect.bottom - destinationRect.top},
		{targetWidth, targetHeight, 1.0f / targetWidth, 1.0f / targetHeight},
		{textureWidth, textureHeight, 1.0f / textureWidth, 1.0f / textureHeight},
		{shaderTime, shaderTime, shaderTime, shaderTime},
	};
	SetUtilityRootSignature();
	SetUtilityPushConstants(&constants, sizeof(constants));
	// Discarding is allowed, yet a rectangle smaller than the destination still keeps what lies
	// around it, since StretchRect checks the coverage. A null pipeline is caught there as well.
	StretchRect(D12(source), sourceRect, D12(destination), destinationRect, GetPresentPipeline(shader), linear, true);
}

// Draws a palette as a row of count pixels, one pixel high. The source rectangle is empty because
// the position to read from travels in the constants instead.
void GSDevice12::RefreshClutTexture(GSTexture* source, float scale, uint32_t offsetX, uint32_t offsetY, GSTexture* clut,
	uint32_t destOffset, uint32_t count)
{
	const ConversionConstants constants = {{scale, 0.0f, 0.0f, 0.0f}, {offsetX, offsetY, destOffset, 0}};
	SetUtilityRootSignature();
	SetUtilityPushConstants(&constants, sizeof(constants));
	// Exactly 16 entries select CLUT_4; any other count takes CLUT_8.
	const GSConvertShader shader = count == 16 ? GSConvertShader::CLUT_4 : GSConvertShader::CLUT_8;
	StretchRect(D12(source), {0.0f, 0.0f, 0.0f, 0.0f}, D12(clut), {0.0f, 0.0f, static_cast<float>(count), 1.0f},
		GetConvertPipeline(GSConvertStretchWord::Make(shader)), false, true);
}

// Draws over the whole destination; the two unnamed parameters are ignored. The source format
// picks the shader: 0x01 & 0xE is 0 and takes RGBA_TO_8I, while 0x02 & 0xE is 2 and takes
// RGB5A1_TO_8I.
void GSDevice12::IndexConvert(GSTexture* source, float scale, uint32_t, uint32_t, uint32_t SBW, uint32_t SPSM,
	GSTexture* destination, uint32_t DBW)
{
	const ConversionConstants constants = {{scale, 0.0f, 0.0f, 0.0f}, {SBW, DBW, SPSM, 0}};
	SetUtilityRootSignature();
	SetUtilityPushConstants(&constants, sizeof(constants));
	// PSM bits 1-3 clear: the 32- and 24-bit colour formats.
	const GSConvertShader shader = (SPSM & 0xEu) != 0 ? GSConvertShader::RGB5A1_TO_8I : GSConvertShader::RGBA_TO_8I;
	StretchRect(D12(source), {0.0f, 0.0f, 0.0f, 0.0f}, D12(destination), WholeOf(destination),
		GetConvertPipeline(GSConvertStretchWord::Make(shader)), false, true);
}

void GSDevice12::DownsampleFiltered(GSTexture* source, GSTexture* destination, int32_t factor, int32_t clampX,
	int32_t clampY, const GSRectF& destinationRect)
{
	// Native scaling from mode 3 weighs the block's first texel twice.
	const float weight = m_options.UserHacks_native_scaling >= 3 ? 2.0f : 1.0f;
	// The first value is the number of texels in a block: a factor of 4 gives 16. The integers
	// carry the clamp position and the factor itself.
	const ConversionConstants constants = {{static_cast<float>(factor * factor), weight, 0.0f, 0.0f},
		{static_cast<uint32_t>(clampX), static_cast<uint32_t>(clampY), static_cast<uint32_t>(factor), 0}};
	SetUtilityRootSignature();
	SetUtilityPushConstants(&constants, sizeof(constants));
	StretchRect(D12(source), {0.0f, 0.0f, 0.0f, 0.0f}, D12(destination), destinationRect,
		GetConvertPipeline(GSConvertStretchWord::Make(GSConvertShader::DOWNSAMPLE_COPY)), false, true);
}

// ------------------------------------------------------------------------------------------------
// Batches.

void GSDevice12::StretchRectBatch(std::span<const GSStretchRect> entries, GSTexture* destination, GSConvertStretchWord word)
{
	if (entries.empty() || !destination)
		return;
	// All sources are cleared and transitioned before the first draw. Done between the runs, this
	// would end the render pass each time, whereas now successive runs can share one pass on the
	// destination.
	for (const GSStretchRect& entry : entries)
	{
		GSTexture12* const source = D12(entry.source);
		if (!source)
			continue;
		if (source->State() == GSTextureState::ClearPending)
		{
			EndRenderPass();
			source->CommitClear(GetCommandList().GetCommandList());
		}
		if (source->GetResourceState() != GSTexture12::ResourceState::PixelShaderResource)
		{
			EndRenderPass();
			source->TransitionToState(GSTexture12::ResourceState::PixelShaderResource);
		}
	}

	// Only neighbouring entries are joined, which keeps the order of drawing where rectangles
	// overlap. Sources A, A, B, A with equal settings give three draws, not two.
	size_t first = 0;
	while (first < entries.size())
	{
		size_t end = first + 1;
		// Source, filter and write mask are bound once per draw, so they must agree within a run.
		// Only the low four mask bits count: 0x1F and 0xF belong together.
		while (end < entries.size() && entries[end].source == entries[first].source &&
			   entries[end].linear == entries[first].linear &&
			   (entries[end].writeMask & 0xF) == (entries[first].writeMask & 0xF))
			end++;
		DoMultiStretchRects(entries.subspan(first, end - first), D12(destination), word);
		first = end;
	}
}

// Draws one run as a single indexed strip. The entries must not be empty and must share source,
// filter and write mask, because the first one speaks for all.
void GSDevice12::DoMultiStretchRects(std::span<const GSStretchRect> entries, GSTexture12* destination, GSConvertStretchWord word)
{
	// A strip of more rectangles than the stream buffers hold, or than 16-bit indices reach, is
	// drawn in pieces that fit.
	constexpr uint32_t vertexBytesPerRect = 4 * sizeof(UtilityVertex);
	constexpr uint32_t indexBytesPerRect = 6 * sizeof(uint16_t);
	// The lower bound of 1 keeps the loop below moving forward, since a step of 0 would never end.
	const size_t perDraw = std::max<size_t>(1, std::min({static_cast<size_t>(MaxStretchRectsPerDraw),
												   static_cast<size_t>(m_vertex_stream_buffer.GetSize() / vertexBytesPerRect),
												   static_cast<size_t>(m_index_stream_buffer.GetSize() / indexBytesPerRect)}));
	if (entries.size() > perDraw)
	{
		// With 1000 rectangles and 400 to a draw, the pieces are 400, 400 and 200. None exceeds
		// the limit, so the recursion goes one level deep.
		for (size_t first = 0; first < entries.size(); first += perDraw)
			DoMultiStretchRects(entries.subspan(first, std::min(perDraw, entries.size() - first)), destination, word);
		return;
	}

	GSLivePerfCounters[GSPerfCounters::TextureCopies] += 1;
	const uint32_t count = static_cast<uint32_t>(entries.size());
	const uint32_t vertexBytes = count * vertexBytesPerRect;
	const uint32_t indexBytes = count * indexBytesPerRect;
	// Both reservations are repeated after a submission, since the data of a draw must lie in both
	// buffers at once.
	const auto reserve = [&]() {
		return m_vertex_stream_buffer.ReserveMemory(vertexBytes, sizeof(UtilityVertex)) &&
			   m_index_stream_buffer.ReserveMemory(indexBytes, sizeof(uint16_t));
	};
	if (!reserve())
	{
		ExecuteCommandListForReason(false, "Uploading bytes to vertex buffer");
		if (!reserve())
		{
			ReportAssertionFailure(__FILE__, __LINE__, "GSDevice12::DoMultiStretchRects", "Failed to reserve space for vertices");
			return;
		}
	}

	const GSSize size = destination->Size();
	// The data is written straight into the stream buffers. Space is reserved for six indices per
	// rectangle, but only the number returned here is committed and drawn.
	const uint32_t indexCount = GSStretchStrip::WriteBatch(entries, size.width, size.height,
		reinterpret_cast<UtilityVertex*>(m_vertex_stream_buffer.GetCurrentHostPointer()),
		reinterpret_cast<uint16_t*>(m_index_stream_buffer.GetCurrentHostPointer()));
	// The ranges are taken before the commits, which move the current offsets on. Offsets are in
	// bytes and ranges in elements: an index offset of 96 bytes is first index 48.
	m_vertexRange = {m_vertex_stream_buffer.GetCurrentOffset() / static_cast<uint32_t>(sizeof(UtilityVertex)), 4 * count};
	m_indexRange = {m_index_stream_buffer.GetCurrentOffset() / static_cast<uint32_t>(sizeof(uint16_t)), indexCount};
	m_vertex_stream_buffer.CommitMemory(vertexBytes);
	m_index_stream_buffer.CommitMemory(indexCount * static_cast<uint32_t>(sizeof(uint16_t)));
	BindVertexStreamView(sizeof(UtilityVertex));
	BindIndexStreamView();

	const bool depth = destination->IsDepthStencil();
	SetRenderTargets(depth ? nullptr : destination, nullptr, depth ? destination : nullptr, false,
		GSRect{0, 0, size.width, size.height});
	// No discard is asked for here, as the rectangles need not cover the target. What lies between
	// them is kept unless the target was undefined or waiting to be cleared.
	if (!m_in_render_pass)
		BeginTargetRenderPass(destination, TakeBeginningAccess(destination));
	SetPrimitiveTopology(D3D_PRIMITIVE_TOPOLOGY_TRIANGLESTRIP);

	const GSStretchRect& front = entries.front();
	// This can run inside the open pass because StretchRectBatch has already made the source
	// readable, so no barrier is needed.
	SetUtilityTexture(D12(front.source), front.linear ? m_linear_sampler : m_point_sampler);
	// COPY and RTA_CORRECTION keep the run's write mask; the other shaders ignore it.
	ID3D12PipelineState* const pipeline = GetConvertPipeline(word.WithWriteMask(front.writeMask));
	if (!pipeline)
	{
		Logging::InfoErrorPrintf("D3D12: No convert pipeline for shader %u with selector 0x%x",
			static_cast<unsigned>(word.Shader()), word.bits);
		return;
	}
	SetPipeline(pipeline);
	ApplyUtilityState();
	GSLivePerfCounters[GSPerfCounters::DrawCalls] += 1;
	// WriteBatch is not told where the vertices lie, so its indices count from the batch's own
	// first vertex. The base vertex adds the place in the buffer, which lets 16-bit indices reach
	// data at any offset.
	GetCommandList().DrawIndexedInstanced(m_indexRange.count, 1, m_indexRange.start, static_cast<int32_t>(m_vertexRange.start), 0);
}

// ------------------------------------------------------------------------------------------------
// Mipmaps.

void GSDevice12::RenderTextureMipmap(GSTexture12* texture, int32_t dst, int32_t width, int32_t height, int32_t src)
{
	// Draws level src of a texture into level dst of the same texture. The usual target path works
	// on whole textures, so the views, the barriers and the target binding are made here by hand,
	// outside any render pass.
	EndRenderPass();

	// The level's own views, given back once the record has completed.
	D3D12DescriptorHandle rtv;
	D3D12DescriptorHandle srv;
	for (uint32_t attempt = 0; !GetRenderTargetHeap().Allocate(&rtv) || !GetShaderResourceHeap().Allocate(&srv); attempt++)
	{
		// The shader view is tried only once the target view was allocated, so the latter may be
		// held when the former fails. It is given back before the retry allocates both again.
		GetRenderTargetHeap().Free(&rtv);
		if (attempt > 0)
		{
			Logging::InfoErrorPrintf("D3D12: No descriptors left for mipmap level %d", dst);
			return;
		}
		ExecuteCommandList(WaitMode::None);
		InvalidateCachedState();
	}
	ID3D12Resource* const resource = texture->GetResource();
	D3D12_RENDER_TARGET_VIEW_DESC rtvDesc = {};
	rtvDesc.Format = texture->GetResourceFormat();
	rtvDesc.ViewDimension = D3D12_RTV_DIMENSION_TEXTURE2D;
	rtvDesc.Texture2D.MipSlice = static_cast<UINT>(dst);
	m_device->CreateRenderTargetView(resource, &rtvDesc, rtv.cpu);
	D3D12_SHADER_RESOURCE_VIEW_DESC srvDesc = {};
	srvDesc.Format = texture->GetResourceFormat();
	srvDesc.ViewDimension = D3D12_SRV_DIMENSION_TEXTURE2D;
	srvDesc.Shader4ComponentMapping = D3D12_DEFAULT_SHADER_4_COMPONENT_MAPPING;
	srvDesc.Texture2D.MostDetailedMip = static_cast<UINT>(src);
	// One level only: the view must not reach the level being drawn to, which is in another state.
	srvDesc.Texture2D.MipLevels = 1;
	m_device->CreateShaderResourceView(resource, &srvDesc, srv.cpu);

	// The groups are made in the record that draws; a full heap is submitted, and the groups
	// made again on the fresh record.
	bool grouped = false;
	for (uint32_t attempt = 0; attempt < 2 && !grouped; attempt++)
	{
		D3D12DescriptorHandle textureGroup;
		D3D12DescriptorHandle samplerGroup;
		// If the sampler fails after the texture was copied, the copy belongs to the submitted
		// record, so both are made again.
		grouped = CopyToFrameDescriptor(srv, &textureGroup) && GetSamplerGroup(m_linear_sampler, &samplerGroup);
		if (grouped)
		{
			m_utility_texture_group = textureGroup;
			m_utility_sampler_group = samplerGroup;
			m_dirty_flags |= DirtyTextureGroup | DirtySamplerGroup;
		}
		else
		{
			EndRenderPass();
			ExecuteCommandList(WaitMode::None);
			InvalidateCachedState();
		}
	}

	if (grouped)
	{
		ID3D12GraphicsCommandList* const list = GetCommandList().GetCommandList();
		using State = GSTexture12::ResourceState;
		// The tracked state is that of the whole texture. The two levels leave it for the draw and
		// must both be back in it at the end, or later barriers would name a wrong previous state.
		const State state = texture->GetResourceState();
		if (state != State::PixelShaderResource)
			texture->TransitionSubresourceToState(list, src, state, State::PixelShaderResource);
		texture->TransitionSubresourceToState(list, dst, state, State::RenderTarget);

		const D3D12_DISCARD_REGION region = {0, nullptr, static_cast<UINT>(dst), 1};
		// The region names the one level and no rectangles, so all of it is discarded. The level
		// must already be a render target for this, hence the order after the barrier.
		list->DiscardResource(resource, &region);
		// Bound here directly: the next draw binds its own targets, viewport and scissor again.
		m_dirty_flags &= ~(DirtyViewport | DirtyScissor | DirtyRenderTargets);
		D3D12CommandContext& context = GetCommandList();
		// DrawStretchRect applies the flagged state, and with the flags still set it would bind
		// the remembered targets over this one.
		context.OMSetRenderTargets(std::span(&rtv.cpu, 1), nullptr);
		context.RSSetViewport({0.0f, 0.0f, static_cast<float>(width), static_cast<float>(height), 0.0f, 1.0f});
		context.RSSetScissorRect({0, 0, width, height});
		SetUtilityRootSignature();
		SetPipeline(GetConvertPipeline(GSConvertStretchWord::Make(GSConvertShader::COPY)));
		DrawStretchRect({0.0f, 0.0f, 1.0f, 1.0f}, {0.0f, 0.0f, static_cast<float>(width), static_cast<float>(height)},
			{width, height});

		// In this case the source level was readable from the start and was not moved, so only the
		// drawn level goes back.
		if (state == State::PixelShaderResource)
		{
			texture->TransitionSubresourceToState(list, dst, State::RenderTarget, state);
		}
		else
		{
			texture->TransitionSubresourceToState(list, src, State::PixelShaderResource, state);
			texture->TransitionSubresourceToState(list, dst, State::RenderTarget, state);
		}
		// The command list still holds the level's target, viewport and scissor, while the
		// remembered ones are unchanged. Without the flags, the next draw to the remembered
		// targets would land in this level.
		m_dirty_flags |= DirtyViewport | DirtyScissor | DirtyRenderTargets;
	}
	else
	{
		Logging::InfoErrorPrintf("D3D12: No descriptors left for mipmap level %d", dst);
	}

	// The slots no longer match the groups: the next utility draw copies its own again.
	m_utility_texture_slot.Clear();
	m_utility_sampler_slot.Clear();
	DeferDescriptorDestruction(GetRenderTargetHeap(), &rtv);
	DeferDescriptorDestruction(GetShaderResourceHeap(), &srv);
}
