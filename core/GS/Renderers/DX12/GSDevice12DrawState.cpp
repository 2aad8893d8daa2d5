// GSDevice12: the draw state of the TFX draws (constants, descriptor slots and groups, the
// sampler, blend constant and stencil reference), its application in a fixed order, the binding of
// a TFX pipeline, the texture barrier and the removal of a destroyed texture from every binding.

#include "core/GS/Renderers/DX12/GSDevice12.h"

#include "core/GS/Renderers/DX12/D3D12RootSignatureLayouts.h"
#include "core/GS/Renderers/DX12/GSTexture12.h"

#include "common/Logging.h"

#include <cstring>

namespace
{
	namespace Tfx = D3D12RootSignatureLayouts::Tfx;

	// The bits below the plain bindings that a switch to the TFX root signature binds again.
	constexpr uint32_t kTfxRootBindings = GSDevice12::DirtyVertexConstantsBind | GSDevice12::DirtyPixelConstantsBind |
										  GSDevice12::DirtyVertexStream | GSDevice12::DirtyExpandIndexStream |
										  GSDevice12::DirtySamplerGroup | GSDevice12::DirtyTextureGroup |
										  GSDevice12::DirtyTargetGroup | GSDevice12::DirtyExpandConstants |
										  GSDevice12::DirtyPipeline;
} // namespace

// Stages the vertex constants: the block is copied and flagged here, and the upload to the stream
// buffer waits for ApplyTfxState. Several calls before one draw therefore cost a single upload.
void GSDevice12::SetVSConstantBuffer(const GSVertexConstants& constants)
{
	// The comparison covers raw bytes, padding included, so a difference in padding alone costs an
	// extra upload but cannot hide a changed value.
	if (std::memcmp(&constants, &m_vs_constants, sizeof(constants)) == 0)
		return;
	m_vs_constants = constants;
	m_dirty_flags |= DirtyVertexConstants;
}

void GSDevice12::SetPSConstantBuffer(const GSPixelConstants& constants)
{
	if (std::memcmp(&constants, &m_ps_constants, sizeof(constants)) == 0)
		return;
	m_ps_constants = constants;
	m_dirty_flags |= DirtyPixelConstants;
}

// The slot must be below TfxTextureSlotCount. Changing one slot flags the whole group, because
// ApplyTfxState builds a new table from all the slots.
void GSDevice12::SetTfxTexture(uint32_t slot, const D3D12DescriptorHandle& view)
{
	if (m_tfx_textures[slot] == view)
		return;
	m_tfx_textures[slot] = view;
	m_dirty_flags |= DirtyTextures;
}

// Slots 0 to 2 take read-back SRVs and the slots from 3 on take UAVs. UnbindTexture and
// BindRovTargets rely on this split when they put in a null view of the matching kind.
void GSDevice12::SetTfxTarget(uint32_t slot, const D3D12DescriptorHandle& view)
{
	if (m_tfx_targets[slot] == view)
		return;
	m_tfx_targets[slot] = view;
	m_dirty_flags |= DirtyTargets;
}

void GSDevice12::SetTfxSampler(uint32_t selector)
{
	D3D12DescriptorHandle sampler;
	if (!LookupSampler(&sampler, selector))
		sampler = m_point_sampler;
	// Stored before the early return, so it matches the last request even when two selectors
	// resolve to the same handle, for instance when both fall back to the point sampler.
	m_sampler_selector = selector;
	if (sampler == m_tfx_sampler)
		return;
	m_tfx_sampler = sampler;
	m_dirty_flags |= DirtySamplers;
}

void GSDevice12::SetBlendConstant(uint8_t constant)
{
	if (m_blend_constant == constant)
		return;
	m_blend_constant = constant;
	m_dirty_flags |= DirtyBlendConstant;
}

void GSDevice12::SetStencilRef(uint8_t reference)
{
	if (m_stencil_ref == reference)
		return;
	m_stencil_ref = reference;
	m_dirty_flags |= DirtyStencilRef;
}

void GSDevice12::SetExpandConstants(const std::array<uint32_t, 4>& constants)
{
	if (constants == m_expand_constants)
		return;
	m_expand_constants = constants;
	m_dirty_flags |= DirtyExpandConstants;
}

// Works in two phases. Whatever can run out of space (constants, sampler group, descriptor groups)
// is prepared first, and the root arguments and plain bindings are recorded afterwards, so a
// submission in the first phase cannot strand bindings on the old list. Returns false when the
// draw has to be skipped. alreadyRetried is true on the recursive call and limits the recursion to
// one level.
bool GSDevice12::ApplyTfxState(bool alreadyRetried)
{
	if (m_current_root_signature == RootSignatureKind::Tfx && m_dirty_flags == 0)
		return true;

	// With the member zeroed, the flags that a submission raises further down can be told apart
	// and merged into the local copy.
	uint32_t flags = m_dirty_flags;
	m_dirty_flags = 0;

	// Constants go into the uniform stream buffers; a full buffer is submitted once, which marks
	// everything dirty again.
	const auto upload = [&](uint32_t bit, uint32_t bindBit, D3D12StreamBuffer& buffer, const void* data, uint32_t size,
							const char* reason, const char* failure, D3D12_GPU_VIRTUAL_ADDRESS* address, bool* executed) {
		if (!(flags & bit))
			return true;
		// Direct3D 12 requires constant buffer views to start at 256-byte boundaries, hence the
		// placement alignment.
		if (!buffer.ReserveMemory(size, D3D12_CONSTANT_BUFFER_DATA_PLACEMENT_ALIGNMENT))
		{
			if (alreadyRetried)
			{
				Logging::InfoErrorPrintf("%s", failure);
				return false;
			}
			ExecuteCommandListForReason(false, reason);
			// Recording has moved to a new command list, which starts without the old list's
			// bindings. Without this merge, state that was clean before the submission would be
			// missing from the new list.
			flags |= m_dirty_flags;
			m_dirty_flags = 0;
			*executed = true;
			if (!buffer.ReserveMemory(size, D3D12_CONSTANT_BUFFER_DATA_PLACEMENT_ALIGNMENT))
			{
				Logging::InfoErrorPrintf("%s", failure);
				return false;
			}
		}
		std::memcpy(buffer.GetCurrentHostPointer(), data, size);
		*address = buffer.GetCurrentGPUPointer();
		buffer.CommitMemory(size);
		// The data bit is traded for the bind bit. They are separate because a new root signature
		// needs the address set again but not the data uploaded again.
		flags = (flags & ~bit) | bindBit;
		return true;
	};
	const auto uploadVertex = [&](bool* executed) {
		return upload(DirtyVertexConstants, DirtyVertexConstantsBind, m_vertex_constant_buffer, &m_vs_constants,
			sizeof(m_vs_constants), "Ran out of vertex uniform space", "D3D12: Failed to reserve vertex uniform space",
			&m_vs_constants_address, executed);
	};
	bool executed = false;
	if (!uploadVertex(&executed))
		return false;
	bool pixelExecuted = false;
	if (!upload(DirtyPixelConstants, DirtyPixelConstantsBind, m_pixel_constant_buffer, &m_ps_constants,
			sizeof(m_ps_constants), "Ran out of pixel uniform space", "D3D12: Failed to reserve pixel uniform space",
			&m_ps_constants_address, &pixelExecuted))
		return false;
	// The new list needs the vertex constants as well.
	if (pixelExecuted && !uploadVertex(&executed))
		return false;

	// Groups in the frame's shader-visible heaps; a full heap submits and applies everything again,
	// once: a fresh frame's heaps hold any one draw's groups.
	const auto rerun = [&](const char* reason) {
		if (alreadyRetried)
		{
			Logging::InfoErrorPrintf("D3D12: No room for the groups of a draw on a new command list ('%s'), skipping it", reason);
			return false;
		}
		// The local flags are abandoned here. The nested call starts from m_dirty_flags as the
		// submission left them, and its result becomes the result of the outer call.
		ExecuteCommandListForReason(false, reason);
		return ApplyTfxState(true);
	};
	if (flags & DirtySamplers)
	{
		if (!GetSamplerGroup(m_tfx_sampler, &m_tfx_sampler_group))
			return rerun("Ran out of sampler groups");
		flags |= DirtySamplerGroup;
	}
	// Copies scattered CPU descriptors into one contiguous range of the current command list's
	// heap, as a descriptor table needs. It returns false before copying if the range cannot be
	// allocated, and the caller then goes through rerun.
	const auto buildGroup = [&](std::span<const D3D12DescriptorHandle> slots, D3D12DescriptorHandle* group) {
		if (!m_command_lists[m_current_command_list].descriptor_allocator.Allocate(static_cast<uint32_t>(slots.size()), group))
			return false;
		// Sized by the target slots but used for the textures too, so TfxTextureSlotCount must not
		// exceed TfxTargetSlotCount.
		std::array<D3D12_CPU_DESCRIPTOR_HANDLE, TfxTargetSlotCount> sources = {};
		std::array<UINT, TfxTargetSlotCount> ones = {};
		for (size_t i = 0; i < slots.size(); i++)
		{
			sources[i] = slots[i].cpu;
			ones[i] = 1;
		}
		const UINT count = static_cast<UINT>(slots.size());
		// One destination range is filled from many source ranges of one descriptor. For 2 slots
		// that is a destination range of 2 and two source ranges of 1.
		m_device->CopyDescriptors(1, &group->cpu, &count, count, sources.data(), ones.data(),
			D3D12_DESCRIPTOR_HEAP_TYPE_CBV_SRV_UAV);
		return true;
	};
	if (flags & DirtyTextures)
	{
		if (!buildGroup(m_tfx_textures, &m_tfx_texture_group))
			return rerun("Ran out of TFX texture descriptor groups");
		flags |= DirtyTextureGroup;
	}
	if (flags & DirtyTargets)
	{
		if (!buildGroup(m_tfx_targets, &m_tfx_target_group))
			return rerun("Ran out of TFX RT descriptor descriptor groups");
		flags |= DirtyTargetGroup;
	}

	// Fetched after the preparation, since a submission above changes which command list is
	// current.
	D3D12CommandContext& context = GetCommandList();
	// Setting a different graphics root signature invalidates the root arguments in Direct3D 12,
	// so they are bound again even where their values have not changed.
	if (m_current_root_signature != RootSignatureKind::Tfx)
	{
		context.SetGraphicsRootSignature(m_tfx_root_signature.Get());
		m_current_root_signature = RootSignatureKind::Tfx;
		flags |= kTfxRootBindings;
	}

	if ((flags & DirtyVertexConstantsBind) && m_vs_constants_address != 0)
		context.SetGraphicsRootConstantBufferView(Tfx::VertexConstants, m_vs_constants_address);
	if ((flags & DirtyPixelConstantsBind) && m_ps_constants_address != 0)
		context.SetGraphicsRootConstantBufferView(Tfx::PixelConstants, m_ps_constants_address);
	if ((flags & DirtyExpandConstants) && m_features.vs_expand)
		context.SetGraphicsRoot32BitConstants(Tfx::ExpandConstants, m_expand_constants);
	if (flags & DirtyVertexStream)
		context.SetGraphicsRootShaderResourceView(Tfx::VertexStream, m_vertex_stream_buffer.GetGPUPointer());
	if (flags & DirtyExpandIndexStream)
		context.SetGraphicsRootShaderResourceView(Tfx::ExpandIndexStream, m_expand_index_stream_buffer.GetGPUPointer());
	if ((flags & DirtyTextureGroup) && !m_tfx_texture_group.IsEmpty())
		context.SetGraphicsRootDescriptorTable(Tfx::Textures, m_tfx_texture_group.gpu);
	if ((flags & DirtySamplerGroup) && !m_tfx_sampler_group.IsEmpty())
		context.SetGraphicsRootDescriptorTable(Tfx::Sampler, m_tfx_sampler_group.gpu);
	if ((flags & DirtyTargetGroup) && !m_tfx_target_group.IsEmpty())
		context.SetGraphicsRootDescriptorTable(Tfx::ReadbackTargets, m_tfx_target_group.gpu);
	ApplyBindings(flags);
	return true;
}

// Records the state that does not go through root parameters. Buffers, topology, pipeline and
// viewport are skipped while they hold no usable value; scissor, blend factor and stencil
// reference are recorded whenever flagged.
void GSDevice12::ApplyBindings(uint32_t flags)
{
	D3D12CommandContext& context = GetCommandList();
	if ((flags & DirtyVertexBuffer) && m_vertex_buffer_view.BufferLocation != 0)
		context.IASetVertexBuffer(m_vertex_buffer_view);
	if ((flags & DirtyIndexBuffer) && m_index_buffer_view.BufferLocation != 0)
		context.IASetIndexBuffer(m_index_buffer_view);
	if ((flags & DirtyTopology) && m_primitive_topology != D3D_PRIMITIVE_TOPOLOGY_UNDEFINED)
		context.IASetPrimitiveTopology(m_primitive_topology);
	if ((flags & DirtyPipeline) && m_current_pipeline)
		context.SetPipelineState(m_current_pipeline);
	if ((flags & DirtyViewport) && m_viewport.Width > 0.0f && m_viewport.Height > 0.0f)
		context.RSSetViewport(m_viewport);
	if (flags & DirtyScissor)
		context.RSSetScissorRect({m_scissor.left, m_scissor.top, m_scissor.right, m_scissor.bottom});
	if (flags & DirtyBlendConstant)
		context.OMSetBlendFactor(BlendFactorOf(m_blend_constant));
	if (flags & DirtyStencilRef)
		context.OMSetStencilRef(m_stencil_ref);

	if (flags & DirtyRenderTargets)
	{
		// Present targets are packed from index 0. With the second target alone, its descriptor
		// lands in colour[0] and count is 1; with neither, the span is empty and a depth-only
		// binding remains.
		std::array<D3D12_CPU_DESCRIPTOR_HANDLE, 2> colour = {};
		size_t count = 0;
		for (const GSTexture12* target : {m_current_render_target, m_current_render_target2})
		{
			if (target)
				colour[count++] = target->GetWriteDescriptor().cpu;
		}
		// Stays null without a depth target, which binds no depth view. The read-only view is
		// chosen when the draw must not write depth through this binding.
		const D3D12_CPU_DESCRIPTOR_HANDLE* depth = nullptr;
		if (m_current_depth_target)
			depth = m_current_depth_read_only ? &m_current_depth_target->GetReadOnlyDepthDescriptor().cpu :
												&m_current_depth_target->GetWriteDescriptor().cpu;
		context.OMSetRenderTargets(std::span(colour.data(), count), depth);
	}
}

// The pipeline is set before the state is applied, because ApplyBindings records
// m_current_pipeline. False means the draw must be skipped, either for lack of a pipeline or
// because the state could not be applied.
bool GSDevice12::BindTfxPipeline(const TfxPipelineKey& key)
{
	ID3D12PipelineState* const pipeline = GetTfxDrawPipeline(key);
	if (!pipeline)
		return false;
	SetPipeline(pipeline);
	return ApplyTfxState(false);
}

void GSDevice12::TextureBarrier(GSTexture12* texture)
{
	// vkd3d has no enhanced barriers: an aliasing barrier over the texture's first resource.
	EndRenderPass();
	D3D12_RESOURCE_BARRIER barrier = {};
	barrier.Type = D3D12_RESOURCE_BARRIER_TYPE_ALIASING;
	barrier.Aliasing.pResourceBefore = texture->GetResource();
	barrier.Aliasing.pResourceAfter = nullptr;
	GetCommandList().ResourceBarrier(barrier);
}

// Replaces views of the texture in the TFX slots with null views, drops it as a render or depth
// target and clears the utility slot. The texture's descriptors must still be valid here, because
// the slots are matched by comparing handles.
void GSDevice12::UnbindTexture(GSTexture12* texture)
{
	// The test for an empty slot comes first: a texture without a second SRV has an empty handle
	// there, and an empty slot would otherwise match it.
	const auto names = [&](const D3D12DescriptorHandle& slot, bool srv, bool uav) {
		return !slot.IsEmpty() &&
			   ((srv && (slot == texture->GetSRVDescriptor() || slot == texture->GetSecondSRVDescriptor())) ||
				   (uav && slot == texture->GetUAVDescriptor()));
	};
	// The null texture is the replacement itself, so it cannot stand in for its own views; the
	// slots are also left alone when it does not exist.
	if (m_null_texture && texture != m_null_texture.get())
	{
		for (uint32_t slot = 0; slot < TfxTextureSlotCount; slot++)
		{
			if (names(m_tfx_textures[slot], true, false))
				SetTfxTexture(slot, m_null_texture->GetSRVDescriptor());
		}
		for (uint32_t slot = 0; slot < TfxTargetSlotCount; slot++)
		{
			// The replacement must be of the slot's kind: slot 1 gets the null SRV, slot 3 the
			// null UAV.
			const bool readBack = slot < 3;
			if (names(m_tfx_targets[slot], readBack, true))
				SetTfxTarget(slot, readBack ? m_null_texture->GetSRVDescriptor() : m_null_texture->GetUAVDescriptor());
		}
	}

	if (texture == m_current_render_target || texture == m_current_render_target2 || texture == m_current_depth_target)
	{
		// The open pass may still be using the texture as an attachment, so it ends before the
		// pointers are dropped.
		EndRenderPass();
		if (texture == m_current_render_target)
			m_current_render_target = nullptr;
		if (texture == m_current_render_target2)
			m_current_render_target2 = nullptr;
		if (texture == m_current_depth_target)
		{
			m_current_depth_target = nullptr;
			m_current_depth_read_only = false;
		}
		// Makes the next ApplyBindings record the remaining targets without this one.
		m_dirty_flags |= DirtyRenderTargets;
	}
	// Its heap index may be handed to another texture's view.
	if (!m_utility_texture_slot.IsEmpty() && m_utility_texture_slot == texture->GetSRVDescriptor())
	{
		m_utility_texture_slot.Clear();
		m_utility_texture_group.Clear();
	}
}
