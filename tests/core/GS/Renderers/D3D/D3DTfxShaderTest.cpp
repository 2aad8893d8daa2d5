// The hardware-draw shader of the Direct3D devices (shaders/dx11/tfx.fx): every vertex selector
// and a sweep of the pixel selector's fields compiled to SPIR-V through shaderc's HLSL front end
// under the devices' macro lists, validated, with the bindings, the constant blocks and the
// vertex inputs read back from the modules.

#include "core/GS/Renderers/DX11/D3DTfxShaderMacros.h"

#include "GlslDevicePrograms.h"
#include "HlslDevicePrograms.h"
#include "HlslSpirv.h"
#include "ImGuiTestSupport.h"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <algorithm>
#include <functional>
#include <map>
#include <string>
#include <string_view>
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

	constexpr uint32_t SpirvStorageUniform = 2;
	constexpr uint32_t PixelConstantsBinding11 = 2; // b0
	constexpr uint32_t PixelConstantsBinding12 = 3; // b1
	// cb_ps, 272 bytes: FogColor_AREF, WH, TA_MaxDepth_Af, FbMask, HalfTexel, MinMax, LODParams,
	// STRange, ChannelShuffle, ChannelShuffleOffset, TCOffsetHack, STScale, DitherMatrix[4],
	// ScaleFactor, LineCovScale.
	const std::vector<uint32_t> PixelConstantOffsets = {0, 16, 32, 48, 64, 80, 96, 112, 128, 144, 152, 160, 176, 240, 256};

	// glslang has no rasterizer-ordered views; the plain view compiles the same code.
	void AddOrderedViewStandIn(kvex::test::HlslMacros* macros)
	{
		macros->emplace_back("RasterizerOrderedTexture2D", "RWTexture2D");
	}

	// Compiles one pixel selector; the findings as text. uavBindings: the views it must declare;
	// requireConstants: whether the variant reads cb_ps (the compiler drops an unread block).
	std::string CheckPixelShader(const std::string& source, const GSPixelShaderKey& key,
		const D3DTfxShaderMacros::DeviceMacros& device, const std::vector<uint32_t>& uavBindings,
		bool requireConstants = false)
	{
		const std::string name = fmt::format("{} pixel selector {:08x} {:08x} {:08x} {:08x} (depth macros {} {})",
			device.dx12 ? "Direct3D 12" : "Direct3D 11", key.words[0], key.words[1], key.words[2], key.words[3],
			device.conservativeDepth, device.depthFeedbackSupport);
		kvex::test::HlslMacros macros = kvex::test::MacrosOf(D3DTfxShaderMacros::PixelShader(key, device).GetPtr());
		AddOrderedViewStandIn(&macros);
		std::vector<uint32_t> spirv;
		std::string error;
		if (!kvex::test::CompileHlsl(source, D3DTfxShaderMacros::PixelShaderEntryPoint, HlslStage::Pixel, macros,
				&spirv, &error))
			return name + ": does not compile: " + error;
		if (std::string finding = kvex::test::ValidateSpirv(spirv); !finding.empty())
			return name + ": spirv-val: " + finding;

		const uint32_t constants = device.dx12 ? PixelConstantsBinding12 : PixelConstantsBinding11;
		bool constantsFound = false;
		std::vector<uint32_t> views;
		for (const kvex::test::SpirvResource& resource : kvex::test::SpirvResources(spirv))
		{
			if (resource.set != 0)
				return name + ": binds set " + std::to_string(resource.set);
			if (resource.binding >= kvex::test::UnorderedAccessBindingBase)
				views.push_back(resource.binding);
			// t3 shares Direct3D 12's b1 binding number; the storage class tells them apart.
			if (resource.binding != constants || resource.storageClass != SpirvStorageUniform)
				continue;
			constantsFound = true;
			if (resource.memberOffsets != PixelConstantOffsets)
				return name + ": cb_ps is laid out as " + fmt::format("{}", fmt::join(resource.memberOffsets, " "));
		}
		if (requireConstants && !constantsFound)
			return name + ": no cb_ps at binding " + std::to_string(constants);
		std::sort(views.begin(), views.end());
		if (views != uavBindings)
			return name + ": views at " + fmt::format("{}", fmt::join(views, " "));
		return {};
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

// Each pixel field over its whole range with the others zero, under the Direct3D 12 list; values
// no draw makes must compile too, so that no selector can break a cache sweep.
TEST(D3DTfxShader, EveryPixelFieldValueCompilesUnderDirect3D12)
{
	kvex::test::StagedResources resources;
	const std::string source = kvex::test::ReadHlslSource("shaders/dx11/tfx.fx");
	ASSERT_FALSE(source.empty()) << "shaders/dx11/tfx.fx cannot be read";
	constexpr uint32_t RovColour12 = kvex::test::UnorderedAccessBindingBase; // u0
	constexpr uint32_t RovDepth12 = kvex::test::UnorderedAccessBindingBase + 1; // u1
	for (const GSShaderKeyField& field : GSPixelShaderKeyFields)
	{
		for (uint32_t value = 0; value < (1u << field.bits); value++)
		{
			GSPixelShaderKey key;
			key.words[field.word] = value << field.shift;
			std::vector<uint32_t> views;
			if (std::string_view(field.macro) == "PS_ROV_COLOR" && value != 0)
				views = {RovColour12};
			else if (std::string_view(field.macro) == "PS_ROV_DEPTH" && value == 1)
				views = {RovDepth12};
			EXPECT_EQ(CheckPixelShader(source, key, D3DTfxShaderMacros::Device12(), views), "") << field.macro << " " << value;
		}
	}
}

// The zero selector under the four Direct3D 11 device pairs, and the Direct3D 11 view registers,
// which follow the colour targets the draw binds: one target puts the first view at u1, a second
// target (dual-source colour, or the depth as colour of a software depth test) at u2.
TEST(D3DTfxShader, Direct3D11ListsCompileAndNumberTheirViewsAfterTheTargets)
{
	kvex::test::StagedResources resources;
	const std::string source = kvex::test::ReadHlslSource("shaders/dx11/tfx.fx");
	ASSERT_FALSE(source.empty()) << "shaders/dx11/tfx.fx cannot be read";
	for (const bool conservativeDepth : {false, true})
		for (const bool depthFeedback : {false, true})
			EXPECT_EQ(CheckPixelShader(source, GSPixelShaderKey(), D3DTfxShaderMacros::Device11(conservativeDepth, depthFeedback), {}, true), "");

	constexpr uint32_t U1 = kvex::test::UnorderedAccessBindingBase + 1;
	constexpr uint32_t U2 = kvex::test::UnorderedAccessBindingBase + 2;
	constexpr uint32_t U3 = kvex::test::UnorderedAccessBindingBase + 3;
	struct ViewCase
	{
		const char* what;
		bool noColor1;
		bool rovColour;
		uint32_t rovDepth;
		uint32_t ztst;
		std::vector<uint32_t> views;
	};
	const ViewCase cases[] = {
		{"colour view, one target", true, true, 0, 1, {U1}},
		{"colour view, dual-source colour", false, true, 0, 1, {U2}},
		{"depth view, one target", true, false, 1, 1, {U1}},
		{"both views, one target", true, true, 1, 1, {U1, U2}},
		{"both views, dual-source colour", false, true, 1, 1, {U2, U3}},
		{"colour view, depth as colour", true, true, 0, 2, {U2}},
	};
	for (const ViewCase& c : cases)
	{
		GSPixelShaderKey key;
		key.no_color1 = c.noColor1;
		key.rov_color = c.rovColour;
		key.rov_depth = c.rovDepth;
		key.ztst = c.ztst;
		EXPECT_EQ(CheckPixelShader(source, key, D3DTfxShaderMacros::Device11(true, false), c.views), "") << c.what;
	}
}

namespace
{
	// The member offsets of every uniform block of a module.
	std::vector<std::vector<uint32_t>> UniformBlockOffsets(const std::vector<uint32_t>& spirv)
	{
		std::vector<std::vector<uint32_t>> blocks;
		for (const kvex::test::SpirvResource& resource : kvex::test::SpirvResources(spirv))
		{
			if (resource.storageClass == SpirvStorageUniform)
				blocks.push_back(resource.memberOffsets);
		}
		return blocks;
	}
} // namespace

// Both devices upload the renderer's constant blocks unchanged, so the HLSL blocks must lie as the
// shared GLSL blocks do: the same selector through the Vulkan source and through tfx.fx.
TEST(D3DTfxShader, ConstantBlocksLieAsTheGlslBlocks)
{
	if (const std::string missing = kvex::test::GlslLint::MissingTools(); !missing.empty())
		GTEST_SKIP() << missing;
	kvex::test::StagedResources resources;
	const std::string source = kvex::test::ReadHlslSource("shaders/dx11/tfx.fx");
	ASSERT_FALSE(source.empty()) << "shaders/dx11/tfx.fx cannot be read";

	// Fog, alpha test, a region clamp, dither, the frame mask and coverage: the pixel stage reads
	// its block from start to end.
	GSVertexShaderKey vs;
	vs.tme = 1;
	vs.iip = 1;
	GSPixelShaderKey ps;
	ps.fog = 1;
	ps.atst = 2;
	ps.wms = 2;
	ps.dither = 1;
	ps.fbmask = 1;
	ps.aa1 = 1;
	ps.abe = 1;
	const std::vector<kvex::test::GlslProgram> glsl = kvex::test::VulkanTfxPrograms(GSVulkanShaderCaps{}, {{vs, ps}});
	ASSERT_EQ(glsl.size(), 1u);
	kvex::test::GlslLint lint;
	std::string log;
	const auto glslVertex = lint.CompileSpirv(glsl[0].vertex, "vert", &log);
	ASSERT_TRUE(glslVertex) << log;
	const auto glslPixel = lint.CompileSpirv(glsl[0].fragment, "frag", &log);
	ASSERT_TRUE(glslPixel) << log;

	for (const bool dx12 : {false, true})
	{
		const D3DTfxShaderMacros::DeviceMacros device = dx12 ? D3DTfxShaderMacros::Device12() : D3DTfxShaderMacros::Device11(true, false);
		std::vector<uint32_t> hlslVertex, hlslPixel;
		std::string error;
		ASSERT_TRUE(kvex::test::CompileHlsl(source, "vs_main", HlslStage::Vertex,
			kvex::test::MacrosOf(D3DTfxShaderMacros::VertexShader(vs, dx12).GetPtr()), &hlslVertex, &error))
			<< error;
		ASSERT_TRUE(kvex::test::CompileHlsl(source, D3DTfxShaderMacros::PixelShaderEntryPoint, HlslStage::Pixel,
			kvex::test::MacrosOf(D3DTfxShaderMacros::PixelShader(ps, device).GetPtr()), &hlslPixel, &error))
			<< error;
		const std::vector<std::vector<uint32_t>> vertexBlocks = UniformBlockOffsets(hlslVertex);
		const std::vector<std::vector<uint32_t>> pixelBlocks = UniformBlockOffsets(hlslPixel);
		EXPECT_EQ(vertexBlocks, UniformBlockOffsets(*glslVertex)) << (dx12 ? "Direct3D 12" : "Direct3D 11") << " cb_vs";
		EXPECT_EQ(pixelBlocks, UniformBlockOffsets(*glslPixel)) << (dx12 ? "Direct3D 12" : "Direct3D 11") << " cb_ps";
		EXPECT_EQ(vertexBlocks, std::vector<std::vector<uint32_t>>{VertexConstantOffsets});
		EXPECT_EQ(pixelBlocks, std::vector<std::vector<uint32_t>>{PixelConstantOffsets});
	}
}

// The depth a variant writes and what it promises about it: clamping and flooring only lower the
// depth, so where the device has conservative depth the output may say so (a promise of a
// greater depth would let the unit pass fragments early that the lowered depth fails); a
// software depth test that keeps the old depth promises nothing; a variant that writes no depth
// replaces none.
TEST(D3DTfxShader, DepthOutputsPromiseOnlyWhatTheyWrite)
{
	kvex::test::StagedResources resources;
	const std::string source = kvex::test::ReadHlslSource("shaders/dx11/tfx.fx");
	ASSERT_FALSE(source.empty()) << "shaders/dx11/tfx.fx cannot be read";
	using kvex::test::SpirvDepthLess;
	using kvex::test::SpirvDepthReplacing;
	const auto clamped = [](GSPixelShaderKey& k) { k.zclamp = 1; };
	const struct
	{
		const char* name;
		std::function<void(GSPixelShaderKey&)> set;
		bool conservativeDepth;
		std::vector<uint32_t> depthModes;
	} cases[] = {
		{"no depth written", [](GSPixelShaderKey&) {}, true, {}},
		{"clamped, conservative depth", clamped, true, {SpirvDepthReplacing, SpirvDepthLess}},
		{"floored, conservative depth", [](GSPixelShaderKey& k) { k.zfloor = 1; }, true, {SpirvDepthReplacing, SpirvDepthLess}},
		{"clamped, feature level 10", clamped, false, {SpirvDepthReplacing}},
		{"clamped under a software depth test",
			[](GSPixelShaderKey& k) {
				k.zclamp = 1;
				k.ztst = 2;
			},
			true, {SpirvDepthReplacing}},
	};
	for (const auto& c : cases)
	{
		SCOPED_TRACE(c.name);
		GSPixelShaderKey key;
		key.ztst = 1;
		c.set(key);
		kvex::test::HlslMacros macros = kvex::test::MacrosOf(
			D3DTfxShaderMacros::PixelShader(key, D3DTfxShaderMacros::Device11(c.conservativeDepth, true)).GetPtr());
		std::vector<uint32_t> spirv;
		std::string error;
		ASSERT_TRUE(kvex::test::CompileHlsl(source, D3DTfxShaderMacros::PixelShaderEntryPoint, HlslStage::Pixel, macros, &spirv, &error))
			<< error;
		std::vector<uint32_t> depthModes;
		for (const uint32_t mode : kvex::test::SpirvExecutionModes(spirv))
		{
			if (mode == SpirvDepthReplacing || mode == SpirvDepthLess || mode == kvex::test::SpirvDepthGreater)
				depthModes.push_back(mode);
		}
		std::sort(depthModes.begin(), depthModes.end());
		EXPECT_EQ(depthModes, c.depthModes);
	}
}
