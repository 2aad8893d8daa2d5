// The Direct3D 12 device's utility pipelines, made at creation with stand-in compilers and
// pipelines on vkd3d: the programs compiled with their macros, the description of every pipeline
// in creation order, and the failures of each missing file or refused pipeline.

#include "GSDevice12Fixture.h"

#include "LogCapture.h"

#include <algorithm>
#include <map>
#include <set>
#include <tuple>

using kvex::test::LogCapture;

namespace
{
	using Macros = std::vector<std::pair<std::string, std::string>>;
	using S = GSConvertShader;

	// One row of the convert list as the device must build it.
	struct ConvertRow
	{
		// These four values pick one variant. The pipeline test builds the lookup word from them,
		// so two rows must not agree in all four.
		S shader;
		// One bit per colour channel, red lowest: 15 writes all four and 7 leaves alpha alone.
		uint8_t mask;
		// True when the result goes to a depth target instead of a colour target.
		bool depth;
		bool bilinear;
	};

	// Lists the variants in the order the device must create them, since the tests compare by
	// index. The groups hold 2 + 12 + 1 + 1 + 16 + 2 + 9 + 32 = 75 rows. Compiles and pipelines
	// are both derived from this list, so a change here moves both expectations.
	std::vector<ConvertRow> ExpectedConvertRows()
	{
		std::vector<ConvertRow> rows = {{S::DEPTH_COPY, 15, false, false}, {S::DEPTH_COPY, 15, true, false}};
		// The four DATM shaders are listed with depth false although they draw with a
		// depth-stencil format: they write stencil, which ExpectedPipelines handles before it
		// looks at the depth flag.
		for (const S s : {S::RGB5A1_TO_16_BITS, S::DATM_1, S::DATM_0, S::DATM_1_RTA_CORRECTION, S::DATM_0_RTA_CORRECTION,
				 S::COLCLIP_INIT, S::COLCLIP_RESOLVE, S::RTA_DECORRECTION, S::TRANSPARENCY_FILTER, S::DEPTH32_TO_16_BITS,
				 S::DEPTH32_TO_32_BITS, S::DEPTH32_TO_RGBA8})
			rows.push_back({s, 15, false, false});
		rows.push_back({S::DEPTH32_TO_RGB8, 7, false, false});
		rows.push_back({S::DEPTH16_TO_RGB5A1, 15, false, false});
		for (const S s : {S::RGBA8_TO_DEPTH32, S::RGBA8_TO_DEPTH24, S::RGBA8_TO_DEPTH16, S::RGB5A1_TO_DEPTH16})
		{
			// The depth target alternates fastest and the filter slowest, so each shader gives
			// colour, depth, bilinear colour and bilinear depth, in that order.
			rows.push_back({s, 15, false, false});
			rows.push_back({s, 15, true, false});
			rows.push_back({s, 15, false, true});
			rows.push_back({s, 15, true, true});
		}
		rows.push_back({S::DEPTH32_TO_DEPTH24, 15, false, false});
		rows.push_back({S::DEPTH32_TO_DEPTH24, 15, true, false});
		for (const S s : {S::PRIMID_TO_RGBA8, S::DOWNSAMPLE_COPY, S::RGBA_TO_8I, S::RGB5A1_TO_8I, S::CLUT_4, S::CLUT_8,
				 S::YUV, S::GAUSSIAN_BLUR_H, S::GAUSSIAN_BLUR_V})
			rows.push_back({s, 15, false, false});
		// Two shaders with 16 masks each give 32 rows. Mask 0, which writes no channel, has a row
		// as well, so a lookup with any four-bit mask finds a pipeline.
		for (const S s : {S::COPY, S::RTA_CORRECTION})
			for (uint8_t mask = 0; mask < 16; mask++)
				rows.push_back({s, mask, false, false});
		return rows;
	}

	bool In(S shader, std::initializer_list<S> set)
	{
		return std::find(set.begin(), set.end(), shader) != set.end();
	}

	bool IsDatm(S s) { return In(s, {S::DATM_1, S::DATM_0, S::DATM_1_RTA_CORRECTION, S::DATM_0_RTA_CORRECTION}); }

	// The colour format of a row that draws to a colour target. Depth and DATM rows never ask for
	// it. The shaders that produce depth appear here because they also have a form that writes the
	// value to an R32_FLOAT colour target.
	DXGI_FORMAT OutputFormat(S s)
	{
		if (s == S::COLCLIP_INIT)
			return DXGI_FORMAT_R16G16B16A16_UNORM;
		if (In(s, {S::DEPTH_COPY, S::RGBA8_TO_DEPTH32, S::RGBA8_TO_DEPTH24, S::RGBA8_TO_DEPTH16, S::RGB5A1_TO_DEPTH16,
				 S::DEPTH32_TO_DEPTH24}))
			return DXGI_FORMAT_R32_FLOAT;
		if (In(s, {S::RGB5A1_TO_16_BITS, S::DEPTH32_TO_16_BITS}))
			return DXGI_FORMAT_R16_UINT;
		if (s == S::DEPTH32_TO_32_BITS)
			return DXGI_FORMAT_R32_UINT;
		return DXGI_FORMAT_R8G8B8A8_UNORM;
	}

	std::string Flag(bool on) { return on ? "1" : "0"; }

	// The order of the entries matters, as the lists are compared as vectors. The mask is left
	// out, so the 16 rows of COPY share one list. HAS_FLOAT32_OUTPUT follows the shader and
	// HAS_DEPTH_OUTPUT the row: both DEPTH_COPY rows have the first set to 1, but only the depth
	// row has the second.
	Macros ConvertMacros(const ConvertRow& row)
	{
		const S s = row.shader;
		return {{"DX12", "1"}, {"PIXEL_SHADER", "1"}, {"PRIMID_MAX", "0xffffff"}, {"PRIMID_MIN", "-1"},
			{"HAS_BILN", Flag(row.bilinear)}, {"HAS_STENCIL_OUTPUT", Flag(IsDatm(s))},
			{"HAS_INTEGER_OUTPUT", Flag(In(s, {S::RGB5A1_TO_16_BITS, S::DEPTH32_TO_16_BITS, S::DEPTH32_TO_32_BITS}))},
			{"HAS_DEPTH_OUTPUT", Flag(row.depth)},
			{"HAS_FLOAT32_INPUT", Flag(In(s, {S::DEPTH_COPY, S::DEPTH32_TO_16_BITS, S::DEPTH32_TO_32_BITS, S::DEPTH32_TO_RGBA8,
											  S::DEPTH32_TO_RGB8, S::DEPTH16_TO_RGB5A1, S::DEPTH32_TO_DEPTH24, S::PRIMID_TO_RGBA8}))},
			{"HAS_FLOAT32_OUTPUT", Flag(In(s, {S::DEPTH_COPY, S::RGBA8_TO_DEPTH32, S::RGBA8_TO_DEPTH24, S::RGBA8_TO_DEPTH16,
											   S::RGB5A1_TO_DEPTH16, S::DEPTH32_TO_DEPTH24}))},
			{std::string("__") + GSConvertShaderName(s) + "__", "1"}};
	}

	// One compile: the file, the entry point and the macros.
	using Compile = std::tuple<std::string, std::string, Macros>;

	constexpr const char* kConvert = "shaders/dx11/convert.fx";

	// Lists the compiles in the order the device first asks for each program. It starts from one
	// entry per use, 102 in all, and then drops the repeats.
	std::vector<Compile> ExpectedCompiles()
	{
		const Macros vertex = {{"DX12", "1"}, {"VERTEX_SHADER", "1"}};
		const Macros plain = {{"DX12", "1"}};
		std::vector<Compile> compiles = {{kConvert, "vs_main", vertex}};
		for (const ConvertRow& row : ExpectedConvertRows())
			compiles.emplace_back(kConvert, GSConvertShaderName(row.shader), ConvertMacros(row));
		for (int i = 0; i < 4; i++)
		{
			const std::string entry = "ps_primid_image_init_" + std::to_string(i);
			compiles.emplace_back(kConvert, entry,
				Macros{{"DX12", "1"}, {"PIXEL_SHADER", "1"}, {"PRIMID_MAX", "0xffffff"}, {"PRIMID_MIN", "-1"},
					{"__" + entry + "__", "1"}});
		}
		compiles.emplace_back("shaders/dx11/present.fx", "vs_main", vertex);
		for (const char* entry : {"ps_copy", "ps_filter_scanlines", "ps_filter_diagonal", "ps_filter_triangular",
				 "ps_filter_complex", "ps_filter_lottes", "ps_4x_rgss", "ps_automagical_supersampling"})
			compiles.emplace_back("shaders/dx11/present.fx", entry, plain);
		for (int i = 0; i < 5; i++)
			compiles.emplace_back("shaders/dx11/interlace.fx", "ps_main" + std::to_string(i), plain);
		for (int i = 0; i < 2; i++)
			compiles.emplace_back("shaders/dx11/merge.fx", "ps_main" + std::to_string(i), plain);
		compiles.emplace_back("shaders/common/fxaa.fx", "main", Macros{{"DX12", "1"}, {"FXAA_HLSL", "1"}});
		compiles.emplace_back("shaders/dx11/shadeboost.fx", "ps_main", plain);
		// Both CAS programs share file and entry point and differ only by CAS_SHARPEN_ONLY, so the
		// macros have to be part of what identifies a compile.
		compiles.emplace_back("shaders/dx11/cas.hlsl", "ps_main", plain);
		compiles.emplace_back("shaders/dx11/cas.hlsl", "ps_main", Macros{{"DX12", "1"}, {"CAS_SHARPEN_ONLY", "1"}});
		compiles.emplace_back("shaders/dx11/imgui.fx", "vs_main", vertex);
		compiles.emplace_back("shaders/dx11/imgui.fx", "ps_main", plain);
		// The cache compiles each program once: the write mask changes no text.
		std::vector<Compile> unique;
		// Keeps the first appearance of each compile and so the order of the rest. COPY and
		// RTA_CORRECTION shrink from 16 entries to one each, which takes 30 away and leaves 102 -
		// 30 = 72.
		std::set<Compile> seen;
		for (const Compile& compile : compiles)
			if (seen.insert(compile).second)
				unique.push_back(compile);
		return unique;
	}

	// The file a stand-in bytecode was compiled from ("DXBC:<target>:<text>").
	std::string FileOf(const std::string& bytecode)
	{
		// Starting at 5 skips the colon of "DXBC:" and finds the one after the target. With none
		// there, the whole bytecode is returned in angle brackets, which matches no file name and
		// shows up in the failure.
		const size_t colon = bytecode.find(':', 5);
		if (colon == std::string::npos)
			return "<" + bytecode + ">";
		std::string text = bytecode.substr(colon + 1);
		if (text.rfind("// ", 0) == 0 && !text.empty() && text.back() == '\n')
			return text.substr(3, text.size() - 4);
		return "<" + text + ">";
	}

	// What a pipeline description must say, in the terms the tables use.
	struct ExpectedPipeline
	{
		// Used in the trace of a failure and not compared with anything.
		std::string name;
		std::string vertexFile;
		std::string pixelFile;
		// Empty for a pipeline that writes depth or stencil and no colour.
		std::vector<DXGI_FORMAT> targets;
		// DXGI_FORMAT_UNKNOWN stands for no depth buffer. A format may be set while depthTest and
		// stencil are both off.
		DXGI_FORMAT depthFormat = DXGI_FORMAT_UNKNOWN;
		bool depthTest = false;
		bool stencil = false;
		bool alphaBlend = false;
		uint8_t mask = 15;
		bool imguiLayout = false;
	};

	// Lists the pipelines in creation order: 75 convert rows with 4 extra colour clip ones among
	// them, 8 for destination alpha, 8 present, 5 interlace, 2 merge, 1 FXAA, 1 shade boost, 2 CAS
	// and 1 ImGui, 107 in all. The failure test counts back from the end of this list, so a
	// pipeline added near the end shifts its indices.
	std::vector<ExpectedPipeline> ExpectedPipelines()
	{
		constexpr DXGI_FORMAT rgba8 = DXGI_FORMAT_R8G8B8A8_UNORM;
		constexpr DXGI_FORMAT ds = DXGI_FORMAT_D32_FLOAT_S8X24_UINT;
		std::vector<ExpectedPipeline> pipelines;
		const std::vector<ConvertRow> rows = ExpectedConvertRows();
		for (size_t i = 0; i < rows.size(); i++)
		{
			const ConvertRow& row = rows[i];
			ExpectedPipeline p{"convert " + std::to_string(i), kConvert, kConvert, {}};
			p.mask = row.mask;
			// Checked before row.depth, because these rows have that flag off and would otherwise
			// be given a colour target.
			if (IsDatm(row.shader))
			{
				p.depthFormat = ds;
				p.stencil = true;
			}
			else if (row.depth)
			{
				p.depthFormat = ds;
				p.depthTest = true;
			}
			else
				p.targets = {OutputFormat(row.shader)};
			pipelines.push_back(p);
			if (row.shader == S::COLCLIP_INIT || row.shader == S::COLCLIP_RESOLVE)
			{
				// Each colour clip shader adds two pipelines right after its convert row. They
				// reuse p, so target and mask carry over. The first has no depth format and the
				// second has one with the depth test still off, for drawing while a depth buffer
				// is bound.
				p.name = "colour clip";
				pipelines.push_back(p);
				p.depthFormat = ds;
				pipelines.push_back(p);
			}
		}
		for (int i = 0; i < 4; i++)
		{
			for (const bool depth : {false, true})
			{
				// Each of the four set-up shaders gets one pipeline without and one with a depth
				// format, 8 in all. The target has a single channel, hence mask 1.
				ExpectedPipeline p{"destination alpha " + std::to_string(i), kConvert, kConvert, {DXGI_FORMAT_R32_FLOAT}};
				p.depthFormat = depth ? ds : DXGI_FORMAT_UNKNOWN;
				p.mask = 1;
				pipelines.push_back(p);
			}
		}
		for (int i = 0; i < 8; i++)
			pipelines.push_back({"present", "shaders/dx11/present.fx", "shaders/dx11/present.fx", {rgba8}});
		// From here to the CAS pipelines the passes pair their own pixel shader with the vertex
		// shader of convert.fx. Present and ImGui bring their own.
		for (int i = 0; i < 5; i++)
			pipelines.push_back({"interlace", kConvert, "shaders/dx11/interlace.fx", {rgba8}});
		for (int i = 0; i < 2; i++)
		{
			ExpectedPipeline p{"merge", kConvert, "shaders/dx11/merge.fx", {rgba8}};
			p.alphaBlend = true;
			pipelines.push_back(p);
		}
		pipelines.push_back({"fxaa", kConvert, "shaders/common/fxaa.fx", {rgba8}});
		pipelines.push_back({"shade boost", kConvert, "shaders/dx11/shadeboost.fx", {rgba8}});
		for (int i = 0; i < 2; i++)
			pipelines.push_back({"cas", kConvert, "shaders/dx11/cas.hlsl", {rgba8}});
		ExpectedPipeline imgui{"imgui", "shaders/dx11/imgui.fx", "shaders/dx11/imgui.fx", {rgba8}};
		imgui.alphaBlend = true;
		imgui.imguiLayout = true;
		pipelines.push_back(imgui);
		return pipelines;
	}

	// Compares one recorded request with its row. The checks are EXPECTs, so one run shows each
	// field that differs, and the caller's trace tells which pipeline it was.
	void ExpectDescription(const kvex::test::FakeD3D12PipelineCreator::Request& request, const ExpectedPipeline& p,
		ID3D12RootSignature* utility)
	{
		const D3D12_GRAPHICS_PIPELINE_STATE_DESC& d = request.desc;
		EXPECT_EQ(d.pRootSignature, utility);
		EXPECT_EQ(FileOf(request.vertexShader), p.vertexFile);
		EXPECT_EQ(FileOf(request.pixelShader), p.pixelFile);
		EXPECT_EQ(d.PrimitiveTopologyType, D3D12_PRIMITIVE_TOPOLOGY_TYPE_TRIANGLE);
		EXPECT_EQ(d.RasterizerState.CullMode, D3D12_CULL_MODE_NONE);
		EXPECT_EQ(d.RasterizerState.FillMode, D3D12_FILL_MODE_SOLID);

		const std::vector<std::string> names = {"POSITION", "TEXCOORD", "COLOR"};
		EXPECT_EQ(request.semanticNames, names);
		// In the usual layout the position takes bytes 0 to 15 and the texture coordinate 16 to
		// 23, while the colour starts at 28, so bytes 24 to 27 are not read. ImGui's vertex is
		// tighter: two floats at 0, two at 8 and the colour at 16.
		const std::vector<std::pair<DXGI_FORMAT, UINT>> layout =
			p.imguiLayout ? std::vector<std::pair<DXGI_FORMAT, UINT>>{{DXGI_FORMAT_R32G32_FLOAT, 0},
								{DXGI_FORMAT_R32G32_FLOAT, 8}, {DXGI_FORMAT_R8G8B8A8_UNORM, 16}} :
							std::vector<std::pair<DXGI_FORMAT, UINT>>{{DXGI_FORMAT_R32G32B32A32_FLOAT, 0},
								{DXGI_FORMAT_R32G32_FLOAT, 16}, {DXGI_FORMAT_R8G8B8A8_UNORM, 28}};
		std::vector<std::pair<DXGI_FORMAT, UINT>> actual;
		for (const D3D12_INPUT_ELEMENT_DESC& element : request.inputElements)
		{
			actual.emplace_back(element.Format, element.AlignedByteOffset);
			EXPECT_EQ(element.InputSlot, 0u);
		}
		EXPECT_EQ(actual, layout);

		// Only the first NumRenderTargets formats count, so an empty list demands a pipeline
		// without colour targets.
		EXPECT_EQ(std::vector<DXGI_FORMAT>(d.RTVFormats, d.RTVFormats + d.NumRenderTargets), p.targets);
		EXPECT_EQ(d.DSVFormat, p.depthFormat);
		EXPECT_EQ(static_cast<bool>(d.DepthStencilState.DepthEnable), p.depthTest);
		// Direct3D writes depth only while the depth test is enabled. A pass that just stores
		// depth therefore turns the test on and lets each pixel through with ALWAYS.
		if (p.depthTest)
		{
			EXPECT_EQ(d.DepthStencilState.DepthWriteMask, D3D12_DEPTH_WRITE_MASK_ALL);
			EXPECT_EQ(d.DepthStencilState.DepthFunc, D3D12_COMPARISON_FUNC_ALWAYS);
		}
		EXPECT_EQ(static_cast<bool>(d.DepthStencilState.StencilEnable), p.stencil);
		if (p.stencil)
		{
			// Just bit 0 of the stencil takes part. With ALWAYS and REPLACE, a pixel that is drawn
			// stores the lowest bit of the stencil reference and leaves the other seven bits as
			// they were.
			EXPECT_EQ(d.DepthStencilState.StencilReadMask, 1u);
			EXPECT_EQ(d.DepthStencilState.StencilWriteMask, 1u);
			for (const D3D12_DEPTH_STENCILOP_DESC& face : {d.DepthStencilState.FrontFace, d.DepthStencilState.BackFace})
			{
				EXPECT_EQ(face.StencilFailOp, D3D12_STENCIL_OP_KEEP);
				EXPECT_EQ(face.StencilDepthFailOp, D3D12_STENCIL_OP_KEEP);
				EXPECT_EQ(face.StencilPassOp, D3D12_STENCIL_OP_REPLACE);
				EXPECT_EQ(face.StencilFunc, D3D12_COMPARISON_FUNC_ALWAYS);
			}
		}

		const D3D12_RENDER_TARGET_BLEND_DESC& blend = d.BlendState.RenderTarget[0];
		EXPECT_EQ(blend.RenderTargetWriteMask, p.mask);
		EXPECT_EQ(static_cast<bool>(blend.BlendEnable), p.alphaBlend);
		// Colour is mixed by source alpha, while the stored alpha is the source's own. Drawing 1.0
		// with alpha 0.25 over 0.0 gives colour 0.25 and alpha 0.25. The factors are left
		// unchecked when blending is off, as they have no effect then.
		if (p.alphaBlend)
		{
			EXPECT_EQ(blend.SrcBlend, D3D12_BLEND_SRC_ALPHA);
			EXPECT_EQ(blend.DestBlend, D3D12_BLEND_INV_SRC_ALPHA);
			EXPECT_EQ(blend.BlendOp, D3D12_BLEND_OP_ADD);
			EXPECT_EQ(blend.SrcBlendAlpha, D3D12_BLEND_ONE);
			EXPECT_EQ(blend.DestBlendAlpha, D3D12_BLEND_ZERO);
			EXPECT_EQ(blend.BlendOpAlpha, D3D12_BLEND_OP_ADD);
		}
	}
} // namespace

TEST_F(GSDevice12Test, CreationCompilesEveryUtilityProgramWithItsMacros)
{
	ASSERT_TRUE(Create());

	std::map<std::string, std::string> fileOfText;
	for (const char* file : kUtilityFiles)
		fileOfText[UtilityFileText(file)] = file;
	std::vector<Compile> compiles;
	for (const FakeD3DCompiler::Request& request : m_compiler->requests)
	{
		const auto file = fileOfText.find(request.source);
		compiles.emplace_back(file == fileOfText.end() ? "<unknown>" : file->second, request.entryPoint.value_or(""),
			request.macros);
	}
	const std::vector<Compile> expected = ExpectedCompiles();
	// Must hold before the loop, which indexes both lists by the same number. The expected length
	// is 72.
	ASSERT_EQ(compiles.size(), expected.size());
	for (size_t i = 0; i < expected.size(); i++)
	{
		SCOPED_TRACE(i);
		EXPECT_EQ(compiles[i], expected[i]);
	}
}

TEST_F(GSDevice12Test, EveryUtilityPipelineIsDescribedAsItsTableSays)
{
	ASSERT_TRUE(Create());
	const std::vector<ExpectedPipeline> expected = ExpectedPipelines();
	// Stops the test on a different count, because the loop below would otherwise read past the
	// end of the shorter list.
	ASSERT_EQ(m_pipelines.requests.size(), expected.size());
	for (size_t i = 0; i < expected.size(); i++)
	{
		SCOPED_TRACE(std::to_string(i) + " " + expected[i].name);
		ExpectDescription(m_pipelines.requests[i], expected[i], m_device->GetUtilityRootSignature());
	}

	// The convert list holds one pipeline per row, found by its word; words outside the list have none.
	EXPECT_EQ(m_device->ConvertPipelineCount(), GSConvertVariantCount);
	const std::vector<ConvertRow> rows = ExpectedConvertRows();
	// Collects the pipelines by address. The set ends up as large as the row list only if no two
	// words lead to the same pipeline, which covers the 16 mask variants that share one compiled
	// shader.
	std::set<ID3D12PipelineState*> distinct;
	for (const ConvertRow& row : rows)
	{
		const GSConvertStretchWord word =
			GSConvertStretchWord::Make(row.shader, row.mask).WithDepthTarget(row.depth).WithShaderLinear(row.bilinear);
		ID3D12PipelineState* pipeline = m_device->GetConvertPipeline(word);
		EXPECT_NE(pipeline, nullptr);
		distinct.insert(pipeline);
	}
	EXPECT_EQ(distinct.size(), rows.size());
	// YUV has a colour row and no depth row, so asking for its depth form must give null and not
	// some other YUV pipeline.
	EXPECT_EQ(m_device->GetConvertPipeline(GSConvertStretchWord::Make(S::YUV).WithDepthTarget(true)), nullptr);
	for (const bool init : {false, true})
		for (const bool depth : {false, true})
			EXPECT_NE(m_device->GetColClipPipeline(init, depth), nullptr);
	EXPECT_NE(m_device->GetImGuiPipeline(), nullptr);

	// Teardown lets go of every pipeline.
	ExpectTeardownReleasesEverything();
	EXPECT_EQ(m_pipelines.livePipelines, 0u);
}

// Runs creation once per case with one thing broken, and checks that it fails, logs the expected
// lines and leaves nothing behind.
TEST_F(GSDevice12Test, AMissingUtilityFileOrRefusedPipelineFailsCreation)
{
	const std::string compileReport = "ReportErrorAsync: GS: Failed to compile utility pipelines";
	struct Case
	{
		const char* missing; // null: every file is there
		// The index from which pipeline requests are refused, or -1 to refuse none.
		int64_t failFromRequest;
		std::vector<std::string> lines; // what the log must hold
		// Whether compileReport must appear in the log. False demands its absence, so a CAS or
		// ImGui failure that also raised the general report would fail the test.
		bool reported;
	};
	// With 107 pipelines, total - 3 is 104, the first CAS pipeline, and total - 1 is 106, the
	// ImGui one. Counting from the end keeps these cases right when pipelines are added earlier in
	// the list.
	const size_t total = ExpectedPipelines().size();
	const std::vector<Case> cases = {
		{"shaders/dx11/convert.fx", -1, {"ReportErrorAsync: GS: Failed to read shaders/dx11/convert.fx."}, true},
		{"shaders/dx11/present.fx", -1, {"ReportErrorAsync: GS: Failed to read shaders/dx11/present.fx."}, true},
		{"shaders/dx11/interlace.fx", -1, {"ReportErrorAsync: GS: Failed to read shaders/dx11/interlace.fx."}, true},
		{"shaders/dx11/merge.fx", -1, {"ReportErrorAsync: GS: Failed to read shaders/dx11/merge.fx."}, true},
		{"shaders/common/fxaa.fx", -1, {"ReportErrorAsync: GS: Failed to read shaders/common/fxaa.fx."}, true},
		{"shaders/dx11/shadeboost.fx", -1, {"ReportErrorAsync: GS: Failed to read shaders/dx11/shadeboost.fx."}, true},
		{"shaders/dx11/cas.hlsl", -1, {}, false},
		{"shaders/common/ffx_cas.h", -1, {}, false},
		{"shaders/dx11/imgui.fx", -1, {"D3D12: Failed to read imgui.fx"}, false},
		{nullptr, static_cast<int64_t>(total - 3), {"D3D12: Failed to create CAS pipelines"}, false},
		{nullptr, static_cast<int64_t>(total - 1), {"D3D12: Failed to compile ImGui pipeline"}, false},
		{nullptr, 0, {}, true},
	};
	for (const Case& c : cases)
	{
		SCOPED_TRACE(c.missing ? c.missing : "pipeline " + std::to_string(c.failFromRequest));
		// Puts back the file that the case before removed, so that exactly one is missing at a
		// time.
		for (const char* file : kUtilityFiles)
			WriteFile(m_resources.file(file), UtilityFileText(file));
		if (c.missing)
			std::filesystem::remove(m_resources.file(c.missing));
		// The creator belongs to the fixture and carries its state from case to case, so the
		// refusal and the recorded requests are reset before each creation.
		m_pipelines.failFromRequest = -1;
		m_pipelines.requests.clear();
		// Has to exist before Create(), since the lines looked for are written during creation.
		LogCapture log;
		// The request index counts from this creation's first pipeline.
		m_pipelines.failFromRequest = c.failFromRequest;
		EXPECT_FALSE(Create());
		for (const std::string& line : c.lines)
			EXPECT_TRUE(log.contains(line)) << log.text();
		EXPECT_EQ(log.contains(compileReport), c.reported) << log.text();
		// A failed Create() keeps the half-built device in m_device, so its teardown can be
		// checked like that of a complete one. The helper also resets m_device, and the next case
		// starts without a device.
		ExpectTeardownReleasesEverything();
	}
	m_pipelines.failFromRequest = -1;
	// Covers the cases together. When the first CAS pipeline is refused, 104 pipelines already
	// exist, and the failed creation must release those too.
	EXPECT_EQ(m_pipelines.livePipelines, 0u);
}
