#include "core/GS/Renderers/DX12/D3D12CommandContext.h"

#include "common/Assertions.h"

#include <array>

void D3D12CommandContext::BeginRenderPass(std::span<const RenderTarget> targets, const DepthStencil* depth)
{
	KVEX_ASSERT_MSG(!m_in_render_pass, "Render pass begun inside another");
	KVEX_ASSERT_MSG(targets.size() <= D3D12_SIMULTANEOUS_RENDER_TARGET_COUNT, "Too many render targets");
	const size_t count = std::min<size_t>(targets.size(), D3D12_SIMULTANEOUS_RENDER_TARGET_COUNT);

	std::array<D3D12_CPU_DESCRIPTOR_HANDLE, D3D12_SIMULTANEOUS_RENDER_TARGET_COUNT> views = {};
	for (size_t i = 0; i < count; i++)
		views[i] = targets[i].descriptor;
	m_list->OMSetRenderTargets(static_cast<UINT>(count), count ? views.data() : nullptr, FALSE,
		depth ? &depth->descriptor : nullptr);

	for (size_t i = 0; i < count; i++)
	{
		const RenderTarget& target = targets[i];
		if (target.access == BeginningAccess::Clear)
			m_list->ClearRenderTargetView(target.descriptor, target.clearColor, 0, nullptr);
		else if (target.access == BeginningAccess::Discard && target.resource)
			m_list->DiscardResource(target.resource, nullptr);
	}

	if (depth)
	{
		D3D12_CLEAR_FLAGS clear = static_cast<D3D12_CLEAR_FLAGS>(0);
		// A read-only depth view cannot be cleared through; its depth is kept.
		if (depth->depthAccess == BeginningAccess::Clear && !depth->readOnlyDepth)
			clear = static_cast<D3D12_CLEAR_FLAGS>(clear | D3D12_CLEAR_FLAG_DEPTH);
		if (depth->stencilAccess == BeginningAccess::Clear)
			clear = static_cast<D3D12_CLEAR_FLAGS>(clear | D3D12_CLEAR_FLAG_STENCIL);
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
	if (m_recording)
	{
		RecordedCall call{RecordedCall::Kind::SetPipelineState};
		call.pipeline = pipeline;
		m_recorded.push_back(call);
		return;
	}
	m_list->SetPipelineState(pipeline);
}

void D3D12CommandContext::DrawInstanced(uint32_t vertices, uint32_t instances, uint32_t startVertex, uint32_t startInstance)
{
	if (m_recording)
	{
		RecordedCall call{RecordedCall::Kind::DrawInstanced};
		call.count = vertices;
		call.instances = instances;
		call.start = startVertex;
		call.startInstance = startInstance;
		m_recorded.push_back(call);
		return;
	}
	m_list->DrawInstanced(vertices, instances, startVertex, startInstance);
}

void D3D12CommandContext::DrawIndexedInstanced(uint32_t indices, uint32_t instances, uint32_t startIndex,
	int32_t baseVertex, uint32_t startInstance)
{
	if (m_recording)
	{
		RecordedCall call{RecordedCall::Kind::DrawIndexedInstanced};
		call.count = indices;
		call.instances = instances;
		call.start = startIndex;
		call.baseVertex = baseVertex;
		call.startInstance = startInstance;
		m_recorded.push_back(call);
		return;
	}
	m_list->DrawIndexedInstanced(indices, instances, startIndex, baseVertex, startInstance);
}
