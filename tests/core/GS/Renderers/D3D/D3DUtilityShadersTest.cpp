// The Direct3D utility shaders: the macro lists both devices compile them with, and every program
// the devices build, compiled to SPIR-V through shaderc's HLSL front end under those lists,
// validated by spirv-val, and bound only to t0, s0 and b0 with the constant layouts the passes
// fill.

#include "core/GS/Renderers/DX11/D3DUtilityShaderMacros.h"

#include "core/GS/Renderers/Common/GSDevice.h"

#include "HlslDevicePrograms.h"
#include "HlslSpirv.h"
#include "ImGuiTestSupport.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

namespace
{
	using kvex::test::HlslMacros;
	using kvex::test::HlslStage;

	// Turns a macro list into name and value pairs that EXPECT_EQ can compare and print. The list
	// is taken by value, so the pointer from GetPtr() stays good until MacrosOf has returned.
	HlslMacros Text(ShaderMacroList list)
	{
		return kvex::test::MacrosOf(list.GetPtr());
	}

	// The resource kinds at the three bindings t0, s0 and b0 map to.
	constexpr uint32_t StorageClassUniformConstant = 0;
	constexpr uint32_t StorageClassUniform = 2;
	// In HLSL t0, s0 and b0 are each register 0 of their own kind, but SPIR-V resources in one set
	// share a single run of binding numbers. The three therefore need distinct numbers here.
	constexpr uint32_t TextureBinding = 0;
	constexpr uint32_t SamplerBinding = 1;
	constexpr uint32_t ConstantBinding = 2;

	using Program = kvex::test::HlslProgram;

	// Compiles, validates and checks the interface; returns the failures as text.
	std::string Check(const Program& program, const std::string& source)
	{
		// The steps run from the most basic to the most specific, and the first failure is
		// returned. An empty string means the program passed, which is why the tests compare the
		// result with "".
		std::vector<uint32_t> spirv;
		std::string error;
		if (!kvex::test::CompileHlsl(source, program.entry.c_str(), program.stage, program.macros, &spirv, &error))
			return program.name + ": does not compile: " + error;
		if (std::string finding = kvex::test::ValidateSpirv(spirv); !finding.empty())
			return program.name + ": spirv-val: " + finding;
		if (kvex::test::SpirvPushConstantCount(spirv) != 0)
			return program.name + ": has push constants";

		std::vector<uint32_t> offsets;
		bool hasConstants = false;
		for (const kvex::test::SpirvResource& resource : kvex::test::SpirvResources(spirv))
		{
			// The binding number alone is not enough: the storage class must fit it too. A
			// constant buffer at binding 0 is refused just as a texture at binding 3 is.
			const bool known = resource.set == 0 &&
				((resource.binding == TextureBinding && resource.storageClass == StorageClassUniformConstant) ||
					(resource.binding == SamplerBinding && resource.storageClass == StorageClassUniformConstant) ||
					(resource.binding == ConstantBinding && resource.storageClass == StorageClassUniform));
			if (!known)
				return program.name + ": binds set " + std::to_string(resource.set) + " binding " + std::to_string(resource.binding);
			if (resource.binding == ConstantBinding)
			{
				// Kept apart from the offsets, so that a missing constant buffer is told from one
				// whose offsets are wrong.
				hasConstants = true;
				offsets = resource.memberOffsets;
			}
		}
		// A program without readsConstants may leave the buffer out, for instance when the front
		// end drops an unread one. If a buffer is there, its offsets are still compared below.
		if (program.readsConstants && !hasConstants)
			return program.name + ": reads no constant buffer";
		if (hasConstants && offsets != program.constantOffsets)
		{
			// Lists the offsets that were found, so a failure shows how the shader lays out its
			// members without a second run.
			std::string found;
			for (uint32_t offset : offsets)
				found += " " + std::to_string(offset);
			return program.name + ": constant offsets" + found;
		}
		return {};
	}
} // namespace

TEST(D3DUtilityShaderMacros, ConvertListsFollowTheWord)
{
	using D3DUtilityShaderMacros::ConvertPixelShader;
	// A word with both options on: the depth target shows up as HAS_DEPTH_OUTPUT and the linear
	// filter as HAS_BILN. HAS_FLOAT32_OUTPUT comes from the shader itself.
	const GSConvertStretchWord toDepth =
		GSConvertStretchWord::Make(GSConvertShader::RGBA8_TO_DEPTH24).WithDepthTarget(true).WithShaderLinear(true);
	EXPECT_EQ(Text(ConvertPixelShader(toDepth, false)),
		(HlslMacros{{"PIXEL_SHADER", "1"}, {"PRIMID_MAX", "16777215"}, {"PRIMID_MIN", "-1"}, {"HAS_BILN", "1"},
			{"HAS_STENCIL_OUTPUT", "0"}, {"HAS_INTEGER_OUTPUT", "0"}, {"HAS_DEPTH_OUTPUT", "1"},
			{"HAS_FLOAT32_INPUT", "0"}, {"HAS_FLOAT32_OUTPUT", "1"}, {"__ps_convert_rgba8_depth24__", "1"}}));
	// The Direct3D 12 list starts with DX12, which moves each later entry up by one. PRIMID_MAX is
	// the same number in both lists, 0xffffff being 16777215, but the text differs and the
	// comparison is of text.
	EXPECT_EQ(Text(ConvertPixelShader(GSConvertStretchWord::Make(GSConvertShader::DEPTH32_TO_16_BITS), true)),
		(HlslMacros{{"DX12", "1"}, {"PIXEL_SHADER", "1"}, {"PRIMID_MAX", "0xffffff"}, {"PRIMID_MIN", "-1"},
			{"HAS_BILN", "0"}, {"HAS_STENCIL_OUTPUT", "0"}, {"HAS_INTEGER_OUTPUT", "1"}, {"HAS_DEPTH_OUTPUT", "0"},
			{"HAS_FLOAT32_INPUT", "1"}, {"HAS_FLOAT32_OUTPUT", "0"}, {"__ps_convert_depth32_32bits__", "1"}}));

	// Which shaders get which output and input, over every shader; the write mask changes nothing.
	for (uint32_t s = 0; s < GSConvertShaderCount; s++)
	{
		// The numbers in this loop are raw GSConvertShader values, so inserting or reordering
		// shaders in that enum means updating the ranges below.
		const auto shader = static_cast<GSConvertShader>(s);
		const HlslMacros list = Text(ConvertPixelShader(GSConvertStretchWord::Make(shader, GSWriteMask::R), false));
		EXPECT_EQ(list, Text(ConvertPixelShader(GSConvertStretchWord::Make(shader), false))) << s;
		// The lines below index up to entry 9, so a list of another length must end the test here.
		// The positions hold for the list without DX12: 0 is PIXEL_SHADER, 3 HAS_BILN, 4
		// HAS_STENCIL_OUTPUT and 9 the shader's own macro.
		ASSERT_EQ(list.size(), 10u);
		EXPECT_EQ(list[4].second, (s >= 3 && s <= 6) ? "1" : "0") << "stencil " << s;
		EXPECT_EQ(list[5].second, (s == 2 || s == 12 || s == 13) ? "1" : "0") << "integer " << s;
		// Values 1 and 21 are in both this set and the next: they read a float and write one.
		EXPECT_EQ(list[7].second, (s == 1 || (s >= 12 && s <= 16) || s == 21 || s == 22) ? "1" : "0") << "float input " << s;
		EXPECT_EQ(list[8].second, (s == 1 || (s >= 17 && s <= 21)) ? "1" : "0") << "float output " << s;
		EXPECT_EQ(list[9].first, std::string("__") + GSConvertShaderName(shader) + "__");
	}
}

TEST(D3DUtilityShaderMacros, OtherLists)
{
	using namespace D3DUtilityShaderMacros;
	EXPECT_EQ(Text(ConvertVertexShader(false)), (HlslMacros{{"VERTEX_SHADER", "1"}}));
	EXPECT_EQ(Text(ConvertVertexShader(true)), (HlslMacros{{"DX12", "1"}, {"VERTEX_SHADER", "1"}}));
	EXPECT_EQ(Text(PrimIDInitPixelShader(2, false)), (HlslMacros{{"PIXEL_SHADER", "1"}, {"PRIMID_MAX", "16777215"},
		{"PRIMID_MIN", "-1"}, {"__ps_primid_image_init_2__", "1"}}));
	EXPECT_EQ(Text(PrimIDInitPixelShader(3, true)), (HlslMacros{{"DX12", "1"}, {"PIXEL_SHADER", "1"},
		{"PRIMID_MAX", "0xffffff"}, {"PRIMID_MIN", "-1"}, {"__ps_primid_image_init_3__", "1"}}));
	EXPECT_TRUE(Text(PlainShader(false)).empty());
	EXPECT_EQ(Text(PlainShader(true)), (HlslMacros{{"DX12", "1"}}));
	EXPECT_TRUE(Text(PlainVertexShader(false)).empty());
	// The vertex shader macro appears here with DX12 but not without it, unlike in
	// ConvertVertexShader, which sets it for both devices.
	EXPECT_EQ(Text(PlainVertexShader(true)), (HlslMacros{{"DX12", "1"}, {"VERTEX_SHADER", "1"}}));
	EXPECT_TRUE(Text(CasPixelShader(false, false)).empty());
	// The first argument selects sharpening without scaling and the second the device. Swapping
	// them would still compile, as both are bool.
	EXPECT_EQ(Text(CasPixelShader(true, false)), (HlslMacros{{"CAS_SHARPEN_ONLY", "1"}}));
	EXPECT_EQ(Text(CasPixelShader(true, true)), (HlslMacros{{"DX12", "1"}, {"CAS_SHARPEN_ONLY", "1"}}));
	EXPECT_EQ(Text(FxaaPixelShader(false)), (HlslMacros{{"FXAA_HLSL", "1"}}));
	EXPECT_EQ(Text(FxaaPixelShader(true)), (HlslMacros{{"DX12", "1"}, {"FXAA_HLSL", "1"}}));
	EXPECT_EQ(EntryMacro("ps_copy"), "__ps_copy__");
}

// Every program of both devices, each compiled once; all findings are listed together.
TEST(D3DUtilityShaders, EveryProgramCompilesValidatesAndBindsOnlyT0S0B0)
{
	kvex::test::StagedResources resources;
	std::map<std::string, std::string> sources;
	size_t count = 0;
	for (bool dx12 : {false, true})
	{
		for (const Program& program : kvex::test::Direct3DUtilityPrograms(dx12))
		{
			// Programs share files, so each text is read once and kept by path. The index operator
			// adds an empty entry for a new path, and that emptiness is what triggers the read.
			std::string& source = sources[program.file];
			if (source.empty())
			{
				source = kvex::test::ReadHlslSource(program.file);
				ASSERT_FALSE(source.empty()) << program.file << " cannot be read";
			}
			EXPECT_EQ(Check(program, source), "") << (dx12 ? "Direct3D 12" : "Direct3D 11");
			count++;
		}
	}
	// convert: vs_main, 75 variants, 4 set-ups; present 9, merge 2, interlace 5, shade boost,
	// ImGui 2, CAS 2, FXAA.
	EXPECT_EQ(count, 2u * (1 + GSConvertVariantCount + 4 + 9 + 2 + 5 + 1 + 2 + 2 + 1));
}

// The checks themselves catch what they are for.
TEST(D3DUtilityShaders, ChecksCatchBadPrograms)
{
	// Texture A and the sampler sit at allowed registers, so B at t3 is the one resource out of
	// place. Both textures are read, which keeps them in the compiled program.
	const std::string extraTexture = "Texture2D A : register(t0); Texture2D B : register(t3); SamplerState S : register(s0);\n"
									 "float4 main(float4 p : SV_Position) : SV_Target0 { return A.Load(int3(0,0,0)) + B.Load(int3(0,0,0)); }\n";
	EXPECT_NE(Check({"t3", "", "main", HlslStage::Pixel, {}, {}}, extraTexture), "");

	// HLSL does not let a vector straddle a 16-byte register. After a at bytes 0 to 3, b would
	// cover 4 to 19, so it moves to offset 16: {0, 16} must pass and the tightly packed {0, 4}
	// must fail.
	const std::string packed = "cbuffer cb0 : register(b0) { float a; float4 b; };\n"
							   "float4 main(float4 p : SV_Position) : SV_Target0 { return b + a; }\n";
	EXPECT_EQ(Check({"packed", "", "main", HlslStage::Pixel, {}, {0, 16}}, packed), "");
	EXPECT_NE(Check({"packed", "", "main", HlslStage::Pixel, {}, {0, 4}}, packed), "");
	const std::string none = "float4 main(float4 p : SV_Position) : SV_Target0 { return p; }\n";
	// The last field sets readsConstants. Without it this program would pass, because offsets are
	// not compared when there is no buffer.
	EXPECT_NE(Check({"none", "", "main", HlslStage::Pixel, {}, {0}, true}, none), "");

	EXPECT_NE(Check({"syntax", "", "main", HlslStage::Pixel, {}, {}}, "float4 main( : SV_Target0 {"), "");
	// This source compiled above with entry main, so the missing entry point is what makes it
	// fail.
	EXPECT_NE(Check({"entry", "", "absent", HlslStage::Pixel, {}, {}}, packed), "");
}
