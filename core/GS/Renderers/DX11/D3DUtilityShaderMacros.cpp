/*
 * Builds the macro lists for the convert, primitive-ID init, CAS, FXAA and plain shaders. Lists
 * start from DeviceList, which puts DX12 first on that device and is otherwise empty. For convert
 * shaders, the small predicates translate the shader's enum value into input and output flags, and
 * a closing macro made from the shader's name selects its entry point.
 */
#include "core/GS/Renderers/DX11/D3DUtilityShaderMacros.h"

#include <fmt/format.h>

namespace
{
	ShaderMacroList DeviceList(bool dx12)
	{
		ShaderMacroList list;
		if (dx12)
			list.AddMacro("DX12", 1);
		return list;
	}

	// The string overload keeps the hexadecimal spelling; 0xffffff is 16777215. Making the two
	// spellings alike would change the macro text of one device.
	void AddPrimIDRange(ShaderMacroList& list, bool dx12)
	{
		// The same value either way; the text differs between the devices' caches.
		if (dx12)
			list.AddMacro("PRIMID_MAX", std::string("0xffffff"));
		else
			list.AddMacro("PRIMID_MAX", 16777215);
		list.AddMacro("PRIMID_MIN", -1);
	}

	// The range tests here and below depend on the enum's order: a shader inserted between the two
	// ends joins the group.
	bool WritesStencil(GSConvertShader shader)
	{
		return shader >= GSConvertShader::DATM_1 && shader <= GSConvertShader::DATM_0_RTA_CORRECTION;
	}

	bool WritesInteger(GSConvertShader shader)
	{
		return shader == GSConvertShader::RGB5A1_TO_16_BITS || shader == GSConvertShader::DEPTH32_TO_16_BITS ||
			   shader == GSConvertShader::DEPTH32_TO_32_BITS;
	}

	// The groups overlap: DEPTH32_TO_16_BITS reads float and writes integer, while DEPTH_COPY and
	// DEPTH32_TO_DEPTH24 have float on both sides.
	bool ReadsFloat32(GSConvertShader shader)
	{
		return shader == GSConvertShader::DEPTH_COPY ||
			   (shader >= GSConvertShader::DEPTH32_TO_16_BITS && shader <= GSConvertShader::DEPTH16_TO_RGB5A1) ||
			   shader == GSConvertShader::DEPTH32_TO_DEPTH24 || shader == GSConvertShader::PRIMID_TO_RGBA8;
	}

	bool WritesFloat32(GSConvertShader shader)
	{
		return shader == GSConvertShader::DEPTH_COPY ||
			   (shader >= GSConvertShader::RGBA8_TO_DEPTH32 && shader <= GSConvertShader::DEPTH32_TO_DEPTH24);
	}
} // namespace

std::string D3DUtilityShaderMacros::EntryMacro(std::string_view entryPoint)
{
	return fmt::format("__{}__", entryPoint);
}

ShaderMacroList D3DUtilityShaderMacros::ConvertVertexShader(bool dx12)
{
	ShaderMacroList list = DeviceList(dx12);
	list.AddMacro("VERTEX_SHADER", 1);
	return list;
}

// The bilinear and depth-output flags come from the word, the stencil, integer and float flags
// from the shader alone.
ShaderMacroList D3DUtilityShaderMacros::ConvertPixelShader(GSConvertStretchWord word, bool dx12)
{
	const GSConvertShader shader = word.Shader();
	ShaderMacroList list = DeviceList(dx12);
	list.AddMacro("PIXEL_SHADER", 1);
	AddPrimIDRange(list, dx12);
	list.AddMacro("HAS_BILN", word.ShaderLinear() ? 1 : 0);
	list.AddMacro("HAS_STENCIL_OUTPUT", WritesStencil(shader) ? 1 : 0);
	list.AddMacro("HAS_INTEGER_OUTPUT", WritesInteger(shader) ? 1 : 0);
	list.AddMacro("HAS_DEPTH_OUTPUT", word.DepthTarget() ? 1 : 0);
	list.AddMacro("HAS_FLOAT32_INPUT", ReadsFloat32(shader) ? 1 : 0);
	list.AddMacro("HAS_FLOAT32_OUTPUT", WritesFloat32(shader) ? 1 : 0);
	list.AddMacro(EntryMacro(GSConvertShaderName(shader)).c_str(), 1);
	return list;
}

std::string D3DUtilityShaderMacros::PrimIDInitEntryPoint(uint32_t variant)
{
	return fmt::format("ps_primid_image_init_{}", variant);
}

// Variant 2 has the entry point "ps_primid_image_init_2" and so defines
// "__ps_primid_image_init_2__" as 1.
ShaderMacroList D3DUtilityShaderMacros::PrimIDInitPixelShader(uint32_t variant, bool dx12)
{
	ShaderMacroList list = DeviceList(dx12);
	list.AddMacro("PIXEL_SHADER", 1);
	AddPrimIDRange(list, dx12);
	list.AddMacro(EntryMacro(PrimIDInitEntryPoint(variant)).c_str(), 1);
	return list;
}

ShaderMacroList D3DUtilityShaderMacros::PlainShader(bool dx12)
{
	return DeviceList(dx12);
}

// Direct3D 12 gets DX12 and VERTEX_SHADER, just as for convert shaders; Direct3D 11 gets an empty
// list.
ShaderMacroList D3DUtilityShaderMacros::PlainVertexShader(bool dx12)
{
	return dx12 ? ConvertVertexShader(true) : ShaderMacroList();
}

ShaderMacroList D3DUtilityShaderMacros::CasPixelShader(bool sharpenOnly, bool dx12)
{
	ShaderMacroList list = DeviceList(dx12);
	// The full variant leaves the macro undefined instead of setting it to 0.
	if (sharpenOnly)
		list.AddMacro("CAS_SHARPEN_ONLY", 1);
	return list;
}

ShaderMacroList D3DUtilityShaderMacros::FxaaPixelShader(bool dx12)
{
	ShaderMacroList list = DeviceList(dx12);
	list.AddMacro("FXAA_HLSL", 1);
	return list;
}
