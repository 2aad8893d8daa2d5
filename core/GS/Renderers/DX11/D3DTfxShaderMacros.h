#pragma once

#include "core/GS/Renderers/Common/GSHardwareDrawConfig.h"
#include "core/GS/Renderers/DX11/ShaderMacroList.h"

// The preprocessor definitions that pick one variant of the TFX shader source
// ("shaders/dx11/tfx.fx") for both Direct3D devices. The order of a list is part of the shader
// cache key, so it is fixed; every value is written in decimal, straight from its key field.
namespace D3DTfxShaderMacros
{
	inline constexpr const char* PixelShaderEntryPoint = "ps_main";

	// The macros that describe the device rather than the draw.
	struct DeviceMacros
	{
		bool dx12 = false; // "DX12" = 1 heads every list
		int conservativeDepth = 0; // PS_HAS_CONSERVATIVE_DEPTH
		int depthFeedbackSupport = 2; // PS_DEPTH_FEEDBACK_SUPPORT
	};

	// Direct3D 11: conservative depth from feature level 11.0, depth feedback when the device
	// can sample its depth target while drawing into it (1), else through a copy (2).
	DeviceMacros Device11(bool conservativeDepth, bool depthFeedback);
	// Direct3D 12 always has conservative depth and always reads depth through a copy.
	DeviceMacros Device12();

	// VERTEX_SHADER, VS_TME, VS_FST, VS_IIP, VS_EXPAND; point_size is no macro: the Direct3D
	// shaders never write a point size.
	ShaderMacroList VertexShader(GSVertexShaderKey key, bool dx12);
	// "vs_main" draws the vertex buffer; "vs_main_expand" reads the vertices as a structured
	// buffer and expands points, lines and sprites itself.
	const char* VertexShaderEntryPoint(GSVertexShaderKey key);

	// PIXEL_SHADER, the two device macros, then every key field under its macro. The key bits
	// that feed no field (word 2 bit 31, word 3 bits 2-31) change no text.
	ShaderMacroList PixelShader(const GSPixelShaderKey& key, const DeviceMacros& device);
} // namespace D3DTfxShaderMacros
