#pragma once

#include "core/GS/Renderers/DX11/D3DComPtr.h"
#include "core/GS/Renderers/DX11/D3DHeaders.h"

// What the root-signature builder asks of the device: serialise a description at version 1 and
// create the root signature from it, null on failure (the creator logs why).
class D3D12RootSignatureCreator
{
public:
	virtual ~D3D12RootSignatureCreator() = default;

	virtual D3DComPtr<ID3D12RootSignature> CreateRootSignature(const D3D12_ROOT_SIGNATURE_DESC& desc) = 0;
};
