#pragma once

#include "core/GS/Renderers/Common/GSDeviceShaders.h"
#include "core/GS/Renderers/DX11/ShaderMacroList.h"

#include <cstdint>
#include <string>
#include <string_view>

// The preprocessor definitions of the utility shaders ("shaders/dx11/convert.fx" and its
// neighbours) for both Direct3D devices. Direct3D 12 heads every list with "DX12" = "1" and
// writes PRIMID_MAX in hexadecimal; the values are the same. The order of a list is part of the
// shader cache key, so it is fixed.
namespace D3DUtilityShaderMacros
{
	// The macro that selects one entry of a file holding several: "__" + entry + "__".
	std::string EntryMacro(std::string_view entryPoint);

	// "vs_main" of convert.fx: VERTEX_SHADER alone (after "DX12" on Direct3D 12).
	ShaderMacroList ConvertVertexShader(bool dx12);

	// The pixel shader of one convert word (shader in bits 0-7, depth output bit 16, bilinear
	// bit 17; the write mask changes no text). Its entry point is GSConvertShaderName.
	ShaderMacroList ConvertPixelShader(GSConvertStretchWord word, bool dx12);

	// The destination-alpha set-up shader 0-3 of convert.fx and its entry point.
	ShaderMacroList PrimIDInitPixelShader(uint32_t variant, bool dx12);
	std::string PrimIDInitEntryPoint(uint32_t variant);

	// The pixel entries of present.fx, merge.fx, interlace.fx, shadeboost.fx and imgui.fx: no
	// macros on Direct3D 11, "DX12" alone on Direct3D 12.
	ShaderMacroList PlainShader(bool dx12);
	// "vs_main" of present.fx and imgui.fx: no macros on Direct3D 11; Direct3D 12 compiles every
	// utility vertex stage with "DX12" and VERTEX_SHADER.
	ShaderMacroList PlainVertexShader(bool dx12);

	// cas.hlsl: the upscaling program without macros, the sharpen-only one with CAS_SHARPEN_ONLY.
	ShaderMacroList CasPixelShader(bool sharpenOnly, bool dx12);

	// fxaa.fx, entry "main": FXAA_HLSL.
	ShaderMacroList FxaaPixelShader(bool dx12);
} // namespace D3DUtilityShaderMacros
