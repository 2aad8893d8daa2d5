/*
 * Forwards graphics commands to a Direct3D 12 command list and, while m_recording is set, also
 * keeps a RecordedCall for them. Pipeline binds and draws are the exception: while recording they
 * are stored and not issued, whereas state, bindings, barriers and render pass begins are both
 * stored and issued. Arguments share general fields of the record, so its kind decides how they
 * are to be read. Render passes are built from ordinary target binds, clears and discards, with
 * m_in_render_pass guarding against nesting.
 */
#include "core/GS/Renderers/DX12/D3D12CommandContext.h"

#include "common/Assertions.h"

#include <array>
#include <bit>

// Callers finish filling the returned record before they add another, so they do not depend on the
// reference surviving growth of m_recorded.
D3D12CommandContext::RecordedCall& D3D12CommandContext::Record(RecordedCall::Kind kind)
{
	RecordedCall& call = m_recorded.emplace_back();
	call.kind = kind;
	return call;
}

D3D12CommandContext::RecordedCall& D3D12CommandContext::RecordParameter(RecordedCall::Kind kind, uint32_t parameter)
{
	RecordedCall& call = Record(kind);
	call.parameter = parameter;
	return call;
}

// Binds the targets first and then carries out each one's beginning access. Any access other than
// Clear or Discard leaves the contents as they are.
void D3D12CommandContext::BeginRenderPass(std::span<const RenderTarget> targets, const DepthStencil* depth)
{
	if (m_recording)
	{
		RecordedCall& call = Record(RecordedCall::Kind::BeginRenderPass);
		call.targets.assign(targets.begin(), targets.end());
		call.hasDepth = depth != nullptr;
		if (depth)
			call.depth = *depth;
	}
	KVEX_ASSERT_MSG(!m_in_render_pass, "Render pass begun inside another");
	KVEX_ASSERT_MSG(targets.size() <= D3D12_SIMULTANEOUS_RENDER_TARGET_COUNT, "Too many render targets");
	// The clamp keeps the view array in bounds should the assertion let execution go on: nine
	// targets would bind the first eight.
	const size_t count = std::min<size_t>(targets.size(), D3D12_SIMULTANEOUS_RENDER_TARGET_COUNT);

	std::array<D3D12_CPU_DESCRIPTOR_HANDLE, D3D12_SIMULTANEOUS_RENDER_TARGET_COUNT> views = {};
	for (size_t i = 0; i < count; i++)
		views[i] = targets[i].descriptor;
	// FALSE tells Direct3D that the handles are separate entries of an array, not the start of one
	// contiguous descriptor range.
	m_list->OMSetRenderTargets(static_cast<UINT>(count), count ? views.data() : nullptr, FALSE,
		depth ? &depth->descriptor : nullptr);

	for (size_t i = 0; i < count; i++)
	{
		const RenderTarget& target = targets[i];
		// A clear goes through the view, but a discard needs the resource itself, so a target
		// without one is left untouched.
		if (target.access == BeginningAccess::Clear)
			m_list->ClearRenderTargetView(target.descriptor, target.clearColor, 0, nullptr);
		else if (target.access == BeginningAccess::Discard && target.resource)
			m_list->DiscardResource(target.resource, nullptr);
	}

	if (depth)
	{
		// The flags are gathered first so that depth and stencil are cleared by a single call.
		D3D12_CLEAR_FLAGS clear = static_cast<D3D12_CLEAR_FLAGS>(0);
		// A read-only depth view cannot be cleared through; its depth is kept.
		if (depth->depthAccess == BeginningAccess::Clear && !depth->readOnlyDepth)
			clear = static_cast<D3D12_CLEAR_FLAGS>(clear | D3D12_CLEAR_FLAG_DEPTH);
		if (depth->stencilAccess == BeginningAccess::Clear)
			clear = static_cast<D3D12_CLEAR_FLAGS>(clear | D3D12_CLEAR_FLAG_STENCIL);
		// The discard covers the whole resource, so it is considered only when nothing is cleared;
		// otherwise it would throw away the part just cleared. With stencil set to Clear and depth
		// to Discard, only the stencil clear is issued.
		if (clear != 0)
			m_list->ClearDepthStencilView(depth->descriptor, clear, depth->clearDepth, depth->clearStencil, 0, nullptr);
		else if (depth->depthAccess == BeginningAccess::Discard && depth->resource && !depth->readOnlyDepth)
			m_list->DiscardResource(depth->resource, nullptr);
	}

	m_in_render_pass = true;
}

void D3D12CommandContext::EndRenderPass()
{
	// Every ending access the device uses preserves the contents: nothing to record.
	m_in_render_pass = false;
}

void D3D12CommandContext::SetPipelineState(ID3D12PipelineState* pipeline)
{
	// The list keeps its previous pipeline while recording; the new one exists only in the record.
	if (m_recording)
	{
		Record(RecordedCall::Kind::SetPipelineState).pipeline = pipeline;
		return;
	}
	m_list->SetPipelineState(pipeline);
}

void D3D12CommandContext::DrawInstanced(uint32_t vertices, uint32_t instances, uint32_t startVertex, uint32_t startInstance)
{
	if (m_recording)
	{
		RecordedCall& call = Record(RecordedCall::Kind::DrawInstanced);
		// The count and start fields hold vertices here and indices in DrawIndexedInstanced; the
		// kind tells them apart.
		call.count = vertices;
		call.instances = instances;
		call.start = startVertex;
		call.startInstance = startInstance;
		return;
	}
	m_list->DrawInstanced(vertices, instances, startVertex, startInstance);
}

void D3D12CommandContext::DrawIndexedInstanced(uint32_t indices, uint32_t instances, uint32_t startIndex,
	int32_t baseVertex, uint32_t startInstance)
{
	if (m_recording)
	{
		RecordedCall& call = Record(RecordedCall::Kind::DrawIndexedInstanced);
		call.count = indices;
		call.instances = instances;
		call.start = startIndex;
		// Kept as a signed value, since Direct3D adds it to each index and it may be negative.
		call.baseVertex = baseVertex;
		call.startInstance = startInstance;
		return;
	}
	m_list->DrawIndexedInstanced(indices, instances, startIndex, baseVertex, startInstance);
}

void D3D12CommandContext::SetGraphicsRootSignature(ID3D12RootSignature* rootSignature)
{
	if (m_recording)
		Record(RecordedCall::Kind::SetRootSignature);
	// Changing to a different root signature makes the earlier root bindings stale, so this call
	// belongs before the tables, constants and views that rely on it.
	m_list->SetGraphicsRootSignature(rootSignature);
}

void D3D12CommandContext::SetGraphicsRootDescriptorTable(uint32_t parameter, D3D12_GPU_DESCRIPTOR_HANDLE table)
{
	if (m_recording)
		RecordParameter(RecordedCall::Kind::SetDescriptorTable, parameter).gpu = table;
	m_list->SetGraphicsRootDescriptorTable(parameter, table);
}

void D3D12CommandContext::SetGraphicsRoot32BitConstants(uint32_t parameter, std::span<const uint32_t> values)
{
	if (m_recording)
		RecordParameter(RecordedCall::Kind::SetRootConstants, parameter).values.assign(values.begin(), values.end());
	// Writing starts at the parameter's first constant, so a shorter span updates only the leading
	// values. The span must fit within the count the root signature declares.
	m_list->SetGraphicsRoot32BitConstants(parameter, static_cast<UINT>(values.size()), values.data(), 0);
}

void D3D12CommandContext::IASetVertexBuffer(const D3D12_VERTEX_BUFFER_VIEW& view)
{
	if (m_recording)
		Record(RecordedCall::Kind::SetVertexBuffer);
	// Binds slot 0 only; the record notes that a buffer was set, not which one.
	m_list->IASetVertexBuffers(0, 1, &view);
}

void D3D12CommandContext::IASetIndexBuffer(const D3D12_INDEX_BUFFER_VIEW& view)
{
	if (m_recording)
		Record(RecordedCall::Kind::SetIndexBuffer);
	m_list->IASetIndexBuffer(&view);
}

void D3D12CommandContext::IASetPrimitiveTopology(D3D_PRIMITIVE_TOPOLOGY topology)
{
	if (m_recording)
		Record(RecordedCall::Kind::SetTopology).values = {static_cast<uint32_t>(topology)};
	// The topology must belong to the topology type the bound pipeline was created with, or the
	// draw is invalid.
	m_list->IASetPrimitiveTopology(topology);
}

void D3D12CommandContext::RSSetViewport(const D3D12_VIEWPORT& viewport)
{
	// Floats are stored as their bit patterns, which keeps them exact in a list of integers: a
	// width of 1.0 becomes 0x3F800000. The depth range goes to the list but not into the record.
	if (m_recording)
		Record(RecordedCall::Kind::SetViewport).values = {std::bit_cast<uint32_t>(viewport.TopLeftX),
			std::bit_cast<uint32_t>(viewport.TopLeftY), std::bit_cast<uint32_t>(viewport.Width),
			std::bit_cast<uint32_t>(viewport.Height)};
	m_list->RSSetViewports(1, &viewport);
}

void D3D12CommandContext::RSSetScissorRect(const D3D12_RECT& rect)
{
	// The edges are signed, so a left edge of -1 is stored as 0xFFFFFFFF and has to be cast back
	// when read.
	if (m_recording)
		Record(RecordedCall::Kind::SetScissor).values = {static_cast<uint32_t>(rect.left), static_cast<uint32_t>(rect.top),
			static_cast<uint32_t>(rect.right), static_cast<uint32_t>(rect.bottom)};
	m_list->RSSetScissorRects(1, &rect);
}

void D3D12CommandContext::OMSetBlendFactor(const std::array<float, 4>& factor)
{
	if (m_recording)
	{
		RecordedCall& call = Record(RecordedCall::Kind::SetBlendFactor);
		for (const float value : factor)
			call.values.push_back(std::bit_cast<uint32_t>(value));
	}
	m_list->OMSetBlendFactor(factor.data());
}

void D3D12CommandContext::OMSetStencilRef(uint32_t reference)
{
	if (m_recording)
		Record(RecordedCall::Kind::SetStencilRef).values = {reference};
	m_list->OMSetStencilRef(reference);
}

// Only binds the views: nothing is cleared or discarded and the render pass flag does not change.
// The recorded targets carry just their descriptors, unlike those of BeginRenderPass.
void D3D12CommandContext::OMSetRenderTargets(std::span<const D3D12_CPU_DESCRIPTOR_HANDLE> colour,
	const D3D12_CPU_DESCRIPTOR_HANDLE* depth)
{
	KVEX_ASSERT_MSG(colour.size() <= D3D12_SIMULTANEOUS_RENDER_TARGET_COUNT, "Too many render targets");
	if (m_recording)
	{
		RecordedCall& call = Record(RecordedCall::Kind::SetRenderTargets);
		for (const D3D12_CPU_DESCRIPTOR_HANDLE& view : colour)
			call.targets.push_back(RenderTarget{view});
		call.hasDepth = depth != nullptr;
		if (depth)
			call.depth.descriptor = *depth;
	}
	m_list->OMSetRenderTargets(static_cast<UINT>(colour.size()), colour.empty() ? nullptr : colour.data(), FALSE, depth);
}

void D3D12CommandContext::SetGraphicsRootConstantBufferView(uint32_t parameter, D3D12_GPU_VIRTUAL_ADDRESS address)
{
	if (m_recording)
		RecordParameter(RecordedCall::Kind::SetRootConstantBuffer, parameter).address = address;
	// The buffer is bound by GPU address, without a descriptor table, so the parameter must be a
	// root constant-buffer view.
	m_list->SetGraphicsRootConstantBufferView(parameter, address);
}

void D3D12CommandContext::SetGraphicsRootShaderResourceView(uint32_t parameter, D3D12_GPU_VIRTUAL_ADDRESS address)
{
	if (m_recording)
		RecordParameter(RecordedCall::Kind::SetRootShaderResource, parameter).address = address;
	m_list->SetGraphicsRootShaderResourceView(parameter, address);
}

void D3D12CommandContext::ResourceBarrier(const D3D12_RESOURCE_BARRIER& barrier)
{
	if (m_recording)
	{
		RecordedCall& call = Record(RecordedCall::Kind::ResourceBarrier);
		call.values = {static_cast<uint32_t>(barrier.Type)};
		// The barrier's details share a union, so Type has to pick the member to read. For
		// aliasing the resource before the switch is recorded, and the states of a transition are
		// not.
		call.resource = barrier.Type == D3D12_RESOURCE_BARRIER_TYPE_TRANSITION ? barrier.Transition.pResource :
						barrier.Type == D3D12_RESOURCE_BARRIER_TYPE_ALIASING   ? barrier.Aliasing.pResourceBefore :
																				 barrier.UAV.pResource;
	}
	m_list->ResourceBarrier(1, &barrier);
}
