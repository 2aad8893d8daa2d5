/*
 * Lists the utility shader programs of a Direct3D device as plain rows that a test can compile and
 * check. The D3DUtilityShaderMacros builders supply each row's macro list, which is copied into
 * strings, and the row adds the file, entry point and expected constant layout. Pixel rows refer
 * to their vertex stage by name, so a caller looks that stage up in the same list with
 * FindHlslProgram. ReadHlslSource then gives the text to compile for a row's file.
 */
#include "HlslDevicePrograms.h"

#include "GlslDevicePrograms.h"

#include "core/GS/Renderers/Common/GSDevice.h"
#include "core/GS/Renderers/DX11/D3DUtilityShaderMacros.h"

#include <gtest/gtest.h>

namespace kvex::test
{
	namespace
	{
		// MacrosOf copies the strings, so the result stays usable after the list is gone.
		HlslMacros Text(ShaderMacroList list)
		{
			return MacrosOf(list.GetPtr());
		}

		// float4 then int4: the constants the merge, palette, index and downsample passes share.
		const std::vector<uint32_t> SharedConstants = {0, 16};

		// Tells which convert entries use the shared block. The other variants get the same
		// offsets with readsConstants false, so the block may be absent from them, but may not
		// have another layout.
		bool ReadsSharedConstants(GSConvertShader shader)
		{
			switch (shader)
			{
				case GSConvertShader::DOWNSAMPLE_COPY:
				case GSConvertShader::RGBA_TO_8I:
				case GSConvertShader::RGB5A1_TO_8I:
				case GSConvertShader::CLUT_4:
				case GSConvertShader::CLUT_8:
				case GSConvertShader::YUV:
					return true;
				default:
					return false;
			}
		}

		constexpr const char* ConvertFile = "shaders/dx11/convert.fx";
		constexpr const char* ConvertVertex = "convert vs_main";
		constexpr const char* PresentFile = "shaders/dx11/present.fx";
		constexpr const char* PresentVertex = "present vs_main";
		constexpr const char* ImGuiFile = "shaders/dx11/imgui.fx";
	} // namespace

	std::vector<HlslProgram> Direct3DUtilityPrograms(bool dx12)
	{
		using namespace D3DUtilityShaderMacros;
		std::vector<HlslProgram> programs;
		// Fields left off the end of a row keep their defaults: this one has no constants and no
		// vertex name, and uses the default binding bases.
		programs.push_back({ConvertVertex, ConvertFile, "vs_main", HlslStage::Vertex, Text(ConvertVertexShader(dx12))});
		for (size_t i = 0; i < GSConvertVariants.size(); i++)
		{
			const GSConvertStretchWord word = GSConvertVariants[i];
			// The vertex name has to equal the name of the row pushed above, or a lookup by it
			// finds nothing.
			programs.push_back({UtilityConvertName(i, word), ConvertFile, GSConvertShaderName(word.Shader()), HlslStage::Pixel,
				Text(ConvertPixelShader(word, dx12)), SharedConstants, ReadsSharedConstants(word.Shader()), ConvertVertex});
		}
		for (uint32_t variant = 0; variant < 4; variant++)
		{
			const std::string entry = PrimIDInitEntryPoint(variant);
			programs.push_back({"convert " + entry, ConvertFile, entry, HlslStage::Pixel, Text(PrimIDInitPixelShader(variant, dx12)),
				SharedConstants, false, ConvertVertex});
		}

		const HlslMacros macros = Text(PlainShader(dx12));
		const HlslMacros vertexMacros = Text(PlainVertexShader(dx12));
		const std::vector<uint32_t> present = {0, 16, 32, 48, 64, 80};
		programs.push_back({PresentVertex, PresentFile, "vs_main", HlslStage::Vertex, vertexMacros});
		for (uint32_t i = 0; i < GSPresentShaderCount; i++)
		{
			const char* entry = GSPresentShaderName(static_cast<GSPresentShader>(i));
			// The copy alone reads no constants.
			programs.push_back({std::string("present ") + entry, PresentFile, entry, HlslStage::Pixel, macros, present, i != 0, PresentVertex});
		}
		for (int i = 0; i < 2; i++)
		{
			const std::string entry = "ps_main" + std::to_string(i);
			// Only ps_main1 is marked as reading the block.
			programs.push_back({"merge " + entry, "shaders/dx11/merge.fx", entry, HlslStage::Pixel, macros, SharedConstants, i == 1, ConvertVertex});
		}
		for (int i = 0; i < 5; i++)
		{
			const std::string entry = "ps_main" + std::to_string(i);
			// Here it is the reverse: ps_main1 is the one entry of the five that reads no
			// constants.
			programs.push_back({"interlace " + entry, "shaders/dx11/interlace.fx", entry, HlslStage::Pixel, macros, {0}, i != 1, ConvertVertex});
		}
		programs.push_back({"shadeboost", "shaders/dx11/shadeboost.fx", "ps_main", HlslStage::Pixel, macros, {0}, true, ConvertVertex});
		// ImGui brings its own vertex stage, and its constants are read there, not in the pixel
		// stage.
		programs.push_back({"imgui vs_main", ImGuiFile, "vs_main", HlslStage::Vertex, vertexMacros, {0}, true});
		programs.push_back({"imgui", ImGuiFile, "ps_main", HlslStage::Pixel, macros, {}, false, "imgui vs_main"});
		for (bool sharpenOnly : {false, true})
		{
			programs.push_back({sharpenOnly ? "cas sharpen only 1" : "cas sharpen only 0", "shaders/dx11/cas.hlsl", "ps_main", HlslStage::Pixel,
				Text(CasPixelShader(sharpenOnly, dx12)), {0, 16, 32}, true, ConvertVertex});
		}
		programs.push_back({"fxaa", "shaders/common/fxaa.fx", "main", HlslStage::Pixel, Text(FxaaPixelShader(dx12)), {}, false, ConvertVertex});
		return programs;
	}

	// The pointer goes into the caller's vector, so it holds only while that vector lives and is
	// not resized.
	const HlslProgram* FindHlslProgram(const std::vector<HlslProgram>& programs, const std::string& name)
	{
		for (const HlslProgram& program : programs)
		{
			if (program.name == name)
				return &program;
		}
		ADD_FAILURE() << "no HLSL program " << name;
		return nullptr;
	}

	std::string ReadHlslSource(const std::string& file)
	{
		// A file that can't be read becomes empty text. For CAS the text is then changed in place,
		// and a failure there also gives an empty string.
		std::string text = GSDevice::ReadShaderText(file).value_or("");
		if (file.ends_with("cas.hlsl") && !GSDevice::LoadCASShaderSource(text))
			return {};
		return text;
	}
} // namespace kvex::test
