/*
 * Describes two fixed root signatures to a builder, clearing it first so that nothing from an
 * earlier layout remains. The calls are chained with &&, so they run in the order written and the
 * first failure skips the rest and returns false.
 */
#include "core/GS/Renderers/DX12/D3D12RootSignatureLayouts.h"

#include "core/GS/Renderers/DX12/D3D12Builders.h"

#include <array>

bool D3D12RootSignatureLayouts::BuildUtility(D3D12RootSignatureBuilder& builder)
{
	builder.Clear();
	builder.SetInputAssemblerFlag();
	// Texture and sampler need separate tables, as Direct3D 12 does not allow samplers in a table
	// with other descriptor types.
	return builder.Add32BitConstants(0, Utility::PushConstantCount, D3D12_SHADER_VISIBILITY_ALL) &&
		   builder.AddDescriptorTable(D3D12_DESCRIPTOR_RANGE_TYPE_SRV, 0, 1, D3D12_SHADER_VISIBILITY_PIXEL) &&
		   builder.AddDescriptorTable(D3D12_DESCRIPTOR_RANGE_TYPE_SAMPLER, 0, 1, D3D12_SHADER_VISIBILITY_PIXEL);
}

bool D3D12RootSignatureLayouts::BuildTfx(D3D12RootSignatureBuilder& builder)
{
	using Range = D3D12RootSignatureBuilder::Range;
	// Covers t2 to t4 and u0 to u1, following the t0 and t1 of the pixel texture table.
	static constexpr std::array<Range, 2> readbackTargets = {{
		{D3D12_DESCRIPTOR_RANGE_TYPE_SRV, 2, 3},
		{D3D12_DESCRIPTOR_RANGE_TYPE_UAV, 0, 2},
	}};

	builder.Clear();
	builder.SetInputAssemblerFlag();
	// Register t0 appears twice without a clash, because one use is visible to the vertex stage
	// and the other to the pixel stage.
	return builder.AddCBVParameter(0, D3D12_SHADER_VISIBILITY_ALL) &&
		   builder.AddCBVParameter(1, D3D12_SHADER_VISIBILITY_PIXEL) &&
		   builder.AddSRVParameter(0, D3D12_SHADER_VISIBILITY_VERTEX) &&
		   builder.AddSRVParameter(5, D3D12_SHADER_VISIBILITY_VERTEX) &&
		   builder.AddDescriptorTable(D3D12_DESCRIPTOR_RANGE_TYPE_SRV, 0, 2, D3D12_SHADER_VISIBILITY_PIXEL) &&
		   builder.AddDescriptorTable(D3D12_DESCRIPTOR_RANGE_TYPE_SAMPLER, 0, 1, D3D12_SHADER_VISIBILITY_PIXEL) &&
		   builder.AddDescriptorTable(readbackTargets, D3D12_SHADER_VISIBILITY_PIXEL) &&
		   builder.Add32BitConstants(2, Tfx::ExpandConstantCount, D3D12_SHADER_VISIBILITY_VERTEX);
}
