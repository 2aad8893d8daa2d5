#pragma once

#include "core/GS/Renderers/DX11/D3DComPtr.h"
#include "core/GS/Renderers/DX11/D3DHeaders.h"

// What the Direct3D 12 pipeline cache asks of the device: ID3D12Device::CreateGraphicsPipelineState
// for ID3D12PipelineState. The device hands its own; tests hand one that records descriptions.
class D3D12PipelineCreator
{
public:
	virtual ~D3D12PipelineCreator() = default;

	virtual HRESULT CreateGraphicsPipelineState(const D3D12_GRAPHICS_PIPELINE_STATE_DESC& desc,
		D3DComPtr<ID3D12PipelineState>* pipeline) = 0;
};
