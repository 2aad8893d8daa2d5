// GSDevice12: the hardware draw's pipeline key and its indexed draw calls.

#include "core/GS/Renderers/DX12/GSDevice12.h"

#include "core/GS/GSPerfCounters.h"
#include "core/GS/Renderers/DX12/D3D12RootSignatureLayouts.h"

namespace
{
	// Vertices the anti-aliased triangle expansion draws per index.
	constexpr uint32_t kAATriangleVerticesPerIndex = 13;
	// The blend word's constant byte.
	constexpr uint32_t kBlendConstantMask = 0xFF000000u;
} // namespace

bool GSDevice12::ReadsDepthAsColour(const GSPixelShaderKey& ps)
{
	return ps.afail == 1 || ps.afail == 5 || ps.ztst == 2 || ps.ztst == 3 || ps.aa1 == 3;
}

TfxPipelineKey GSDevice12::BuildPipelineKey(const GSHardwareDrawConfig& config) const
{
	const GSPixelShaderKey& ps = config.ps;
	TfxPipelineKey key;
	key.SetPixelSelector(ps);
	key.attachments = static_cast<uint32_t>(config.topology) & TfxPipelineKey::TopologyMask;
	if (config.color_target && !ps.rov_color)
		key.attachments |= TfxKeyColourTarget;
	if (m_depthCopy.copy && ps.rov_depth == 0 && ReadsDepthAsColour(ps))
		key.attachments |= TfxKeySecondTarget;
	if (config.depth_target && ps.rov_depth == 0)
		key.attachments |= TfxKeyDepthTarget;
	key.blend = ps.rov_color ? 0 : (config.blend.key & ~kBlendConstantMask);
	key.vs = config.vs.key;
	key.dss = ps.rov_depth != 0 ? 1 : config.depth.key;
	key.colormask = ps.rov_color ? GSWriteMask::RGBA : config.colormask;
	return key;
}

void GSDevice12::DrawIndexedPrimitive(const GSHardwareDrawConfig& config, uint32_t first, uint32_t count)
{
	GSLivePerfCounters[GSPerfCounters::DrawCalls] += 1;
	D3D12CommandContext& context = GetCommandList();
	const uint32_t start = first + m_indexRange.start;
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
			context.DrawInstanced(kAATriangleVerticesPerIndex * count, 1, 0, 0);
			break;
		default:
			setExpandConstants({m_vertexRange.start, 0, 0, 0});
			context.DrawIndexedInstanced(count, 1, start, 0, 0);
			break;
	}
}
