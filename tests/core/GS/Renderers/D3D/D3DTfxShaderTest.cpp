// The hardware-draw shader of the Direct3D devices (shaders/dx11/tfx.fx): every vertex selector
// compiled to SPIR-V through shaderc's HLSL front end under both devices' macro lists, validated,
// with the bindings and the vertex inputs read back from the modules.

#include "core/GS/Renderers/DX11/D3DTfxShaderMacros.h"

#include "HlslDevicePrograms.h"
#include "HlslSpirv.h"
#include "ImGuiTestSupport.h"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

namespace
{
	using kvex::test::HlslStage;

	// Where the registers land: t<n> at binding n, b<n> at binding 2 + n.
	constexpr uint32_t VertexBufferBinding = 0; // t0
	constexpr uint32_t IndexBufferBinding = 5; // t5
	constexpr uint32_t VertexConstantsBinding = 2; // b0
	constexpr uint32_t PushBufferBinding = 3; // b1, Direct3D 11
	constexpr uint32_t RootConstantsBinding = 4; // b2, Direct3D 12

	// cb_vs: vertex_scale, vertex_offset, texture_scale, texture_offset, point_size, max_depth,
	// line_aa1_width; 48 bytes.
	const std::vector<uint32_t> VertexConstantOffsets = {0, 8, 16, 24, 32, 40, 44};
	// The input layout's elements in slot order: ST, RGBA, Q, XY, Z, UV, fog. The compiler drops
	// the ones a variant does not read, and the locations of the rest stay their slots.
	enum InputLocation : uint32_t
	{
		InputST,
		InputRGBA,
		InputQ,
		InputXY,
		InputZ,
		InputUV,
		InputFog,
	};

	// What a variant reads: UV under fst, else ST and Q; always colour, position, depth and fog.
	std::vector<uint32_t> InputsRead(GSVertexShaderKey key)
	{
		if (key.expand != GSVertexExpand::None)
			return {};
		if (key.fst)
			return {InputRGBA, InputXY, InputZ, InputUV, InputFog};
		return {InputST, InputRGBA, InputQ, InputXY, InputZ, InputFog};
	}

	// Compiles one vertex selector and checks it; the findings as text.
	std::string CheckVertexShader(const std::string& source, GSVertexShaderKey key, bool dx12)
	{
		const std::string name = fmt::format("{} vertex selector {:02x}", dx12 ? "Direct3D 12" : "Direct3D 11", key.key);
		const char* entry = D3DTfxShaderMacros::VertexShaderEntryPoint(key);
		std::vector<uint32_t> spirv;
		std::string error;
		if (!kvex::test::CompileHlsl(source, entry, HlslStage::Vertex,
				kvex::test::MacrosOf(D3DTfxShaderMacros::VertexShader(key, dx12).GetPtr()), &spirv, &error))
			return name + ": does not compile: " + error;
		if (std::string finding = kvex::test::ValidateSpirv(spirv); !finding.empty())
			return name + ": spirv-val: " + finding;

		std::vector<uint32_t> bindings;
		for (const kvex::test::SpirvResource& resource : kvex::test::SpirvResources(spirv))
		{
			if (resource.set != 0)
				return name + ": binds set " + std::to_string(resource.set);
			bindings.push_back(resource.binding);
			if (resource.binding == VertexConstantsBinding && resource.memberOffsets != VertexConstantOffsets)
				return name + ": cb_vs is laid out differently";
		}
		std::sort(bindings.begin(), bindings.end());
		const bool expands = key.expand != GSVertexExpand::None;
		std::vector<uint32_t> expected = {VertexConstantsBinding};
		if (expands)
		{
			expected = {VertexBufferBinding, VertexConstantsBinding, dx12 ? RootConstantsBinding : PushBufferBinding};
			if (key.expand == GSVertexExpand::TriangleAA1)
				expected.push_back(IndexBufferBinding);
		}
		if (bindings != expected)
			return name + ": binds " + fmt::format("{}", fmt::join(bindings, " "));

		const std::vector<uint32_t> inputs = kvex::test::SpirvInputLocations(spirv);
		if (inputs != InputsRead(key))
			return name + ": inputs at " + fmt::format("{}", fmt::join(inputs, " "));
		return {};
	}
} // namespace

// Every selector (fst, tme, iip, each expansion; the point-size bit is no macro) under both lists.
TEST(D3DTfxShader, EveryVertexSelectorCompilesAndBindsAsTheDevicesDo)
{
	kvex::test::StagedResources resources;
	const std::string source = kvex::test::ReadHlslSource("shaders/dx11/tfx.fx");
	ASSERT_FALSE(source.empty()) << "shaders/dx11/tfx.fx cannot be read";
	for (const bool dx12 : {false, true})
	{
		for (uint32_t expand = GSVertexExpand::None; expand <= GSVertexExpand::TriangleAA1; expand++)
		{
			for (uint32_t bits = 0; bits < 8; bits++)
			{
				GSVertexShaderKey key;
				key.fst = bits & 1;
				key.tme = (bits >> 1) & 1;
				key.iip = (bits >> 2) & 1;
				key.expand = static_cast<uint8_t>(expand);
				EXPECT_EQ(CheckVertexShader(source, key, dx12), "");
			}
		}
	}
}
