// GSDevice12: pieces of the hardware draw: the pipeline key, the uploads and indexed draw calls,
// the barriers and draws of one pass and the rasterizer-ordered views.

#include "core/GS/Renderers/DX12/GSDevice12.h"

#include "core/GS/GSPerfCounters.h"
#include "core/GS/Renderers/DX12/D3D12RootSignatureLayouts.h"
#include "core/GS/Renderers/DX12/GSTexture12.h"

#include "common/Assertions.h"

#include <cstring>

namespace
{
	// Vertices the anti-aliased triangle expansion draws per index.
	constexpr uint32_t kAATriangleVerticesPerIndex = 13;
	// The blend word's constant byte.
	constexpr uint32_t kBlendConstantMask = 0xFF000000u;
} // namespace

// One match is enough: afail 1 returns true whatever ztst and aa1 hold. BuildPipelineKey uses the
// result to decide on the second colour target.
bool GSDevice12::ReadsDepthAsColour(const GSPixelShaderKey& ps)
{
	return ps.afail == 1 || ps.afail == 5 || ps.ztst == 2 || ps.ztst == 3 || ps.aa1 == 3;
}

// Reduces a draw to the fields that select its pipeline. Where the shader accesses colour or depth
// through a rasterizer-ordered view, the matching attachment is left out and the blend, colour
// mask or depth fields take fixed values, so draws that differ just in those fields share a key.
TfxPipelineKey GSDevice12::BuildPipelineKey(const GSHardwareDrawConfig& config) const
{
	const GSPixelShaderKey& ps = config.ps;
	TfxPipelineKey key;
	key.SetPixelSelector(ps);
	key.attachments = static_cast<uint32_t>(config.topology) & TfxPipelineKey::TopologyMask;
	if (config.color_target && !ps.rov_color)
		key.attachments |= TfxKeyColourTarget;
	// The second target needs all three: an existing depth copy, depth not bound as a
	// rasterizer-ordered view, and a shader state that reads depth as colour.
	if (m_depthCopy.copy && ps.rov_depth == 0 && ReadsDepthAsColour(ps))
		key.attachments |= TfxKeySecondTarget;
	if (config.depth_target && ps.rov_depth == 0)
		key.attachments |= TfxKeyDepthTarget;
	// The constant is dynamic state, recorded through OMSetBlendFactor, so it must not split
	// pipelines. A blend key of 0x80000044 becomes 0x00000044.
	key.blend = ps.rov_color ? 0 : (config.blend.key & ~kBlendConstantMask);
	key.vs = config.vs.key;
	key.dss = ps.rov_depth != 0 ? 1 : config.depth.key;
	key.colormask = ps.rov_color ? GSWriteMask::RGBA : config.colormask;
	return key;
}

// Expects the TFX state to be applied already. first counts from the start of this draw's uploaded
// indices, so m_indexRange.start is added: first 6 in a range starting at 300 gives 306.
void GSDevice12::DrawIndexedPrimitive(const GSHardwareDrawConfig& config, uint32_t first, uint32_t count)
{
	GSLivePerfCounters[GSPerfCounters::DrawCalls] += 1;
	D3D12CommandContext& context = GetCommandList();
	const uint32_t start = first + m_indexRange.start;
	// Writes straight to the command list, because ApplyTfxState has already run and a dirty flag
	// would come too late for this draw. The member is updated as well, so that a later rebind
	// sends the same values.
	const auto setExpandConstants = [&](const std::array<uint32_t, 4>& constants) {
		if (constants == m_expand_constants)
			return;
		m_expand_constants = constants;
		context.SetGraphicsRoot32BitConstants(D3D12RootSignatureLayouts::Tfx::ExpandConstants, m_expand_constants);
	};
	switch (config.vs.expand)
	{
		case GSVertexExpand::None:
			context.DrawIndexedInstanced(count, 1, start, static_cast<int32_t>(m_vertexRange.start), 0);
			break;
		case GSVertexExpand::TriangleAA1:
			setExpandConstants({m_vertexRange.start, start, 0, 0});
			// A non-indexed draw has no start index or base vertex of its own, so both go through
			// the constants. With 6 indices it draws 13 * 6 = 78 vertices.
			context.DrawInstanced(kAATriangleVerticesPerIndex * count, 1, 0, 0);
			break;
		default:
			// The base vertex goes through the constants and the draw's own base is 0; the start
			// index still applies to the bound index buffer.
			setExpandConstants({m_vertexRange.start, 0, 0, 0});
			context.DrawIndexedInstanced(count, 1, start, 0, 0);
			break;
	}
}

// Uploads the vertices, then picks the index source by expansion kind and leaves m_indexRange for
// DrawIndexedPrimitive and SendHwDraw to use.
void GSDevice12::UploadDrawIndices(const GSHardwareDrawConfig& config)
{
	IASetVertexBuffer(config.vertex_data, sizeof(GSGuestVertex), config.vertex_count);
	switch (config.vs.expand)
	{
		case GSVertexExpand::Point:
		case GSVertexExpand::Sprite:
		{
			// The fixed list of quads turns every vertex index into two triangles.
			m_indexRange = {0, config.index_count};
			const D3D12_INDEX_BUFFER_VIEW view = {m_expand_index_buffer->GetGPUVirtualAddress(),
				QuadIndexCount * static_cast<uint32_t>(sizeof(uint16_t)), DXGI_FORMAT_R16_UINT};
			// The fixed buffer is shared by all point and sprite draws, so consecutive ones keep
			// the same view and need no new binding.
			if (std::memcmp(&view, &m_index_buffer_view, sizeof(view)) != 0)
			{
				m_index_buffer_view = view;
				m_dirty_flags |= DirtyIndexBuffer;
			}
			break;
		}
		case GSVertexExpand::TriangleAA1:
		{
			// Read by the vertex shader through its root view, not through the index buffer view.
			const uint32_t size = config.index_count * static_cast<uint32_t>(sizeof(uint16_t));
			if (!m_expand_index_stream_buffer.ReserveMemory(size, sizeof(uint16_t)))
			{
				// A full stream buffer is submitted once to free space, then the reservation is
				// tried again.
				ExecuteCommandListForReason(false, "Uploading bytes to index buffer");
				if (!m_expand_index_stream_buffer.ReserveMemory(size, sizeof(uint16_t)))
				{
					ReportAssertionFailure(__FILE__, __LINE__, "GSDevice12::UploadIndices", "Failed to reserve space for indices");
					return;
				}
			}
			// The offset is turned from bytes into 16-bit indices: byte offset 512 becomes start
			// index 256. It must be read before CommitMemory moves the buffer on.
			m_indexRange = {m_expand_index_stream_buffer.GetCurrentOffset() / static_cast<uint32_t>(sizeof(uint16_t)),
				config.index_count};
			std::memcpy(m_expand_index_stream_buffer.GetCurrentHostPointer(), config.index_data, size);
			m_expand_index_stream_buffer.CommitMemory(size);
			break;
		}
		default:
			UploadIndices(config.index_data, config.index_count);
			break;
	}
}

// A null texture yields the null SRV, so the slot keeps a valid view. Otherwise the second SRV is
// preferred where one exists, and the texture is stamped with the current fence value to record
// its use by this command list.
const D3D12DescriptorHandle& GSDevice12::ReadbackDescriptorOf(GSTexture12* texture)
{
	if (!texture)
		return m_null_texture->GetSRVDescriptor();
	texture->SetUseFenceCounter(GetCurrentFenceValue());
	return texture->GetSecondSRVDescriptor().IsEmpty() ? texture->GetSRVDescriptor() : texture->GetSecondSRVDescriptor();
}

void GSDevice12::SendHwDraw(const TfxPipelineKey& key, const GSHardwareDrawConfig& config, GSTexture12* colour,
	GSTexture12* depthAsColour, bool readColour, bool readDepth, bool oneBarrier, bool fullBarrier)
{
	// State is applied again for each call, so a submission between two batches does not leave the
	// later one without bindings. If the pipeline or the state is not available, that call draws
	// nothing.
	const auto draw = [&](uint32_t first, uint32_t count) {
		ID3D12PipelineState* const pipeline = GetTfxDrawPipeline(key);
		if (!pipeline)
			return;
		SetPipeline(pipeline);
		if (ApplyTfxState(false))
			DrawIndexedPrimitive(config, first, count);
	};
	// Without the barrier feature, the draw goes out whole, with no read-back slots set.
	if (!m_features.texture_barrier)
	{
		draw(0, m_indexRange.count);
		return;
	}

	if (readColour || readDepth)
	{
		const bool barriers = oneBarrier || fullBarrier;
		// The read-back slots are filled only when a barrier will be issued. The hazard texture in
		// slot 0 is set regardless, because the shader samples the target as its ordinary texture.
		if (readColour && barriers)
			SetTfxTarget(0, ReadbackDescriptorOf(colour));
		if (config.tex_hazard == GSTextureHazard::RT)
			SetTfxTexture(0, ReadbackDescriptorOf(colour));
		if (readDepth && barriers)
			SetTfxTarget(2, ReadbackDescriptorOf(depthAsColour));
		// Barriers issued per round. Reading both colour and depth over 3 batches counts 2 * 3 =
		// 6.
		const uint32_t reads = (readColour ? 1 : 0) + (readDepth ? 1 : 0);
		const auto barrier = [&]() {
			if (readColour)
				TextureBarrier(colour);
			if (readDepth)
				TextureBarrier(depthAsColour);
		};

		// Batches that would run past the indices are drawn as one, after one barrier.
		if (fullBarrier && config.BarrierBatchesFit())
		{
			const std::vector<uint64_t>& batches = *config.barrier_batches;
			GSLivePerfCounters[GSPerfCounters::Barriers] += static_cast<double>(reads * batches.size());
			uint32_t offset = 0;
			for (const uint64_t primitives : batches)
			{
				barrier();
				// Batches hold primitive counts. With a stride of 3 and batches of 2 and 5, the
				// draws are 6 indices from 0 and then 15 from 6, each behind its own barrier so
				// that it can read what the previous one wrote.
				const uint32_t count = static_cast<uint32_t>(config.primitive_index_stride * primitives);
				draw(offset, count);
				offset += count;
			}
			return;
		}
		// Also reached by a full-barrier draw whose batches do not fit.
		if (oneBarrier || fullBarrier)
		{
			GSLivePerfCounters[GSPerfCounters::Barriers] += reads;
			barrier();
		}
	}

	draw(0, m_indexRange.count);
	if (config.ps.rov_color || config.ps.rov_depth != 0)
		GSLivePerfCounters[GSPerfCounters::DrawCallsROV] += 1;
}

void GSDevice12::BindRovTargets(GSTexture12* colour, GSTexture12* depth, bool colourWritten, bool depthWritten)
{
	// Colour goes to slots 3 (view) and 0 (read-back), depth to 4 and 2.
	const auto bind = [&](GSTexture12* texture, uint32_t viewSlot, uint32_t readSlot, bool written, bool secondToo) {
		// An absent target still gets a null UAV in its view slot; its read-back slot is left as
		// it was.
		if (!texture)
		{
			SetTfxTarget(viewSlot, m_null_texture->GetUAVDescriptor());
			return;
		}
		// Resource transitions are not allowed inside a render pass, so the pass ends if the state
		// is about to change.
		if (texture->GetResourceState() != GSTexture12::ResourceState::PixelUnorderedAccess)
			EndRenderPass();
		// The shader will access the texture directly, with no render pass to carry out a deferred
		// clear, so the clear is recorded first.
		if (texture->State() == GSTextureState::ClearPending)
			texture->CommitClear(GetCommandList().GetCommandList());
		texture->TransitionToState(GSTexture12::ResourceState::PixelUnorderedAccess);
		texture->SetUseFenceCounter(GetCurrentFenceValue());
		SetTfxTarget(viewSlot, texture->GetUAVDescriptor());
		// While in the unordered-access state the texture must not be bound as an SRV, so its
		// read-back slot and, below, texture slot 0 fall back to the null view.
		SetTfxTarget(readSlot, m_null_texture->GetSRVDescriptor());
		if (m_tfx_textures[0] == texture->GetSRVDescriptor() ||
			(secondToo && !texture->GetSecondSRVDescriptor().IsEmpty() && m_tfx_textures[0] == texture->GetSecondSRVDescriptor()))
			SetTfxTexture(0, m_null_texture->GetSRVDescriptor());
		if (written)
			texture->SetState(GSTextureState::Defined);
	};
	bind(colour, 3, 0, colourWritten, true);
	bind(depth, 4, 2, depthWritten, false);
}

// Draws a quad over the area that samples the colour texture and marks passing pixels in the
// stencil, leaving depth values in place. It replaces the current targets, vertex buffer, topology
// and pipeline, so the caller must set those up again for its own draw.
void GSDevice12::SetupStencilDate(GSTexture12* colour, GSTexture12* depth, GSDatmShader datm, const GSRect& area)
{
	// Indexed by the numeric value of datm, so the order must follow GSDatmShader: value 2 picks
	// DATM_0_RTA_CORRECTION. The mask below keeps the index within the four entries.
	static constexpr std::array<GSConvertShader, 4> kShaders = {GSConvertShader::DATM_0, GSConvertShader::DATM_1,
		GSConvertShader::DATM_0_RTA_CORRECTION, GSConvertShader::DATM_1_RTA_CORRECTION};
	GSLivePerfCounters[GSPerfCounters::TextureCopies] += 1;
	const float width = static_cast<float>(depth->Width());
	const float height = static_cast<float>(depth->Height());
	const GSRectF pixels = {static_cast<float>(area.left), static_cast<float>(area.top), static_cast<float>(area.right),
		static_cast<float>(area.bottom)};
	UtilityVertex vertices[4];
	// Texture coordinates are the area divided by the depth target's size: left 64 at width 640
	// gives 0.1. They address the same pixels in the colour texture when both have equal sizes.
	GSStretchStrip::WriteQuad(vertices, {pixels.left / width, pixels.top / height, pixels.right / width, pixels.bottom / height},
		pixels, depth->Width(), depth->Height());

	EndRenderPass();
	SetUtilityTexture(colour, m_point_sampler);
	SetRenderTargets(nullptr, nullptr, depth, false, area);
	IASetVertexBuffer(vertices, sizeof(UtilityVertex), 4);
	SetPrimitiveTopology(D3D_PRIMITIVE_TOPOLOGY_TRIANGLESTRIP);
	SetPipeline(GetConvertPipeline(GSConvertStretchWord::Make(kShaders[static_cast<size_t>(datm) & 3])));

	// The stencil starts at 0; the pipeline writes 1 where the test passes.
	D3D12CommandContext::DepthStencil target;
	target.descriptor = depth->GetWriteDescriptor().cpu;
	target.resource = depth->GetResource();
	// Depth is preserved because the following draw still tests against it; clearing covers the
	// stencil alone.
	target.depthAccess = D3D12CommandContext::BeginningAccess::Preserve;
	target.stencilAccess = D3D12CommandContext::BeginningAccess::Clear;
	target.clearStencil = 0;
	BeginRenderPass({}, &target);
	ApplyUtilityState();
	GSLivePerfCounters[GSPerfCounters::DrawCalls] += 1;
	GetCommandList().DrawInstanced(4, 1, m_vertexRange.start, 0);
	// Closes the pass so that a later one does not continue with this pass's stencil clear and
	// depth-only attachments.
	EndRenderPass();
}
