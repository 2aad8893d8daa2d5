// The TFX shaders and pipelines of the Direct3D 12 device on vkd3d over lavapipe: the hashes of the
// shader maps against a plain FNV-1a written here, the compile requests of both stages, failures
// remembered and never retried, and the description each pipeline key is built into.

#include "GSDevice12Fixture.h"

#include "core/GS/GSPerfCounters.h"

#include "LogCapture.h"

#include <bit>
#include <cstring>
#include <functional>
#include <tuple>

using kvex::test::LogCapture;

namespace
{
	using Macros = std::vector<std::pair<std::string, std::string>>;

	// FNV-1a, 64 bits, written out again so that the device's hashes are checked against it.
	uint64_t PlainFnv1a(const uint8_t* bytes, size_t size)
	{
		uint64_t hash = 0xcbf29ce484222325ull;
		for (size_t i = 0; i < size; i++)
		{
			// The xor comes before the multiplication, which is what makes this FNV-1a and not
			// FNV-1; swapping the two steps gives other hashes. With a size of zero the loop does
			// not run and the bare offset basis comes back.
			hash ^= bytes[i];
			hash *= 0x100000001b3ull;
		}
		return hash;
	}

	// Builds a key inside an expression, so that a table row can state it in place. An empty
	// function is allowed and gives the default key; calling one unchecked would throw
	// std::bad_function_call.
	GSPixelShaderKey PixelKey(const std::function<void(GSPixelShaderKey&)>& edit)
	{
		GSPixelShaderKey key;
		if (edit)
			edit(key);
		return key;
	}

	// Returns the value of the first macro with that name. A missing macro yields the word
	// "absent", which matches none of the numbers compared against, so the test fails with a
	// readable message instead of reading past the list.
	std::string MacroValue(const Macros& macros, std::string_view name)
	{
		for (const auto& [macro, value] : macros)
		{
			if (macro == name)
				return value;
		}
		return "absent";
	}
} // namespace

class GSDevice12TfxTest : public GSDevice12Test
{
protected:
	void SetUp() override
	{
		GSDevice12Test::SetUp();
		// A skip or a fatal failure in the base SetUp returns from that function alone, so it has
		// to be asked about here before the device is created.
		if (IsSkipped() || HasFatalFailure())
			return;
		ASSERT_TRUE(Create());
		// Whatever creating the device compiled or built is dropped, so the counts in the tests
		// cover just the calls the tests make themselves.
		m_compiler->requests.clear();
		m_pipelines.requests.clear();
	}

	// The compile requests of one stage's target prefix ("vs_" or "ps_").
	std::vector<FakeD3DCompiler::Request> Requests(std::string_view stage) const
	{
		// Returns copies in the order of the requests, so back() is the latest one of that stage
		// and the result stays valid when the compiler's own list is cleared.
		std::vector<FakeD3DCompiler::Request> kept;
		for (const FakeD3DCompiler::Request& request : m_compiler->requests)
		{
			if (request.target.starts_with(stage))
				kept.push_back(request);
		}
		return kept;
	}
};

TEST_F(GSDevice12TfxTest, SelectorHashesAreFnv1aOverTheirBytes)
{
	for (const uint8_t selector : {0x00, 0x01, 0x17, 0x42, 0x7F})
	{
		GSVertexShaderKey key;
		key.key = selector;
		// The one-byte selector is hashed as four bytes with the selector first: 0x17 becomes 17
		// 00 00 00. Hashing the single byte would give another value, because the three zero bytes
		// still multiply the hash.
		const uint8_t widened[4] = {selector, 0, 0, 0};
		EXPECT_EQ(GSDevice12::HashTfxVertexSelector(key), PlainFnv1a(widened, 4)) << int{selector};
	}
	const std::array<std::array<uint32_t, 4>, 3> words = {{{0, 0, 0, 0}, {0x12345678u, 0x9ABCDEF0u, 0x0F0F0F0Fu, 0x3u},
		{0xFFFFFFFFu, 0, 0x80000000u, 1}}};
	for (const std::array<uint32_t, 4>& value : words)
	{
		GSPixelShaderKey key;
		std::copy(value.begin(), value.end(), key.words);
		// The sixteen bytes are hashed as they lie in memory, so within each word the order of the
		// bytes is the host's.
		const uint8_t* bytes = reinterpret_cast<const uint8_t*>(value.data());
		uint64_t seed = 0;
		// Each 8-byte half is hashed on its own and then mixed into the seed. In the first round
		// the seed is 0, so both shifts add nothing and the seed becomes the first hash plus
		// 0x9e3779b9; the second round then depends on that value, so swapping the halves changes
		// the result.
		for (const uint64_t half : {PlainFnv1a(bytes, 8), PlainFnv1a(bytes + 8, 8)})
			seed ^= half + 0x9e3779b9ull + (seed << 6) + (seed >> 2);
		EXPECT_EQ(GSDevice12::HashTfxPixelSelector(key), seed) << std::hex << value[0];
	}
}

TEST_F(GSDevice12TfxTest, ShadersAreCompiledOnceWithTheDeviceMacrosFirst)
{
	GSPixelShaderKey ps;
	ps.date = 3;
	ps.fst = 1;
	ASSERT_NE(m_device->GetTfxPixelShader(ps), nullptr);
	// The second request for the same key has to come from the cache; the single compile request
	// expected below is what proves it.
	ASSERT_NE(m_device->GetTfxPixelShader(ps), nullptr);
	const std::vector<FakeD3DCompiler::Request> pixel = Requests("ps_");
	ASSERT_EQ(pixel.size(), 1u);
	// Guards the iterator range below, which takes four macros from the front and would run past
	// the end of a shorter list.
	ASSERT_GE(pixel[0].macros.size(), 4u);
	// Just the first four macros are compared, since those of the selector follow them. The two
	// selector values set above are looked up by name instead, wherever they stand in the list.
	EXPECT_EQ(Macros(pixel[0].macros.begin(), pixel[0].macros.begin() + 4),
		(Macros{{"DX12", "1"}, {"PIXEL_SHADER", "1"}, {"PS_HAS_CONSERVATIVE_DEPTH", "1"}, {"PS_DEPTH_FEEDBACK_SUPPORT", "2"}}));
	EXPECT_EQ(MacroValue(pixel[0].macros, "PS_DATE"), "3");
	EXPECT_EQ(MacroValue(pixel[0].macros, "PS_FST"), "1");
	EXPECT_EQ(pixel[0].entryPoint, "ps_main");

	struct VertexRow
	{
		// The selectors are packed bits. 0x02 sets bit 1 alone, which is VS_TME. 0x35 is 0011
		// 0101: bits 0 and 2 give VS_FST and VS_IIP, bits 4 and 5 give a VS_EXPAND of 3, and a
		// nonzero expansion also changes the entry point.
		uint8_t selector;
		const char* entry;
		Macros macros;
	};
	const VertexRow rows[] = {
		{0x02, "vs_main", {{"DX12", "1"}, {"VERTEX_SHADER", "1"}, {"VS_TME", "1"}, {"VS_FST", "0"}, {"VS_IIP", "0"}, {"VS_EXPAND", "0"}}},
		{0x35, "vs_main_expand",
			{{"DX12", "1"}, {"VERTEX_SHADER", "1"}, {"VS_TME", "0"}, {"VS_FST", "1"}, {"VS_IIP", "1"}, {"VS_EXPAND", "3"}}},
	};
	for (const VertexRow& row : rows)
	{
		SCOPED_TRACE(row.entry);
		// Cleared for each row, or the second row would find the first row's compile as well and
		// the count of one would fail.
		m_compiler->requests.clear();
		GSVertexShaderKey vs;
		vs.key = row.selector;
		ASSERT_NE(m_device->GetTfxVertexShader(vs), nullptr);
		ASSERT_NE(m_device->GetTfxVertexShader(vs), nullptr);
		const std::vector<FakeD3DCompiler::Request> vertex = Requests("vs_");
		ASSERT_EQ(vertex.size(), 1u);
		// Here the whole list is compared, so an extra macro or another order fails too, unlike
		// the pixel shader's check above.
		EXPECT_EQ(vertex[0].macros, row.macros);
		EXPECT_EQ(vertex[0].entryPoint, row.entry);
	}
}

TEST_F(GSDevice12TfxTest, FailuresAreRememberedAndNeverRetried)
{
	TfxPipelineKey key;
	// The 2 is the triangle topology, which shares the attachments word with the flags for the
	// bound targets.
	key.attachments = 2 | GSDevice12::TfxKeyColourTarget;
	key.colormask = 15;
	GSPixelShaderKey ps;
	ps.fog = 1;
	key.SetPixelSelector(ps);

	m_compiler->result = E_FAIL;
	EXPECT_EQ(m_device->GetTfxPipeline(key), nullptr);
	// Taken after the failed attempt and compared again further down. That attempt must have tried
	// both stages: the compiler works again by then, so a stage asked for the first time later
	// would succeed and raise the count.
	const size_t compiles = m_compiler->requests.size();
	EXPECT_GT(compiles, 0u);
	m_compiler->result = S_OK;
	EXPECT_EQ(m_device->GetTfxPipeline(key), nullptr);
	// Without blending the pipeline's shader is the one without a second output.
	GSPixelShaderKey compiled = ps;
	compiled.no_color1 = 1;
	// The shaders are asked for directly as well, to show that the failure is remembered for each
	// shader and not just for the pipeline that needed them.
	EXPECT_EQ(m_device->GetTfxPixelShader(compiled), nullptr);
	EXPECT_EQ(m_device->GetTfxVertexShader(key.VertexSelector()), nullptr);
	EXPECT_EQ(m_compiler->requests.size(), compiles);
	// With no shaders to use, the pipeline creator must not have been reached at all.
	EXPECT_TRUE(m_pipelines.requests.empty());

	// A pipeline the driver refuses, of shaders not tried before.
	ps.fog = 0;
	key.SetPixelSelector(ps);
	// Both selectors have to be new. A shader remembered as failed would stop the pipeline before
	// the creator is asked, and the refusal by the driver would not be tested.
	key.vs = 0x01;
	// Zero makes the creator refuse from its first request on, and -1 below turns that off again.
	// The second attempt would therefore succeed if the device asked once more.
	m_pipelines.failFromRequest = 0;
	EXPECT_EQ(m_device->GetTfxPipeline(key), nullptr);
	const size_t creations = m_pipelines.requests.size();
	EXPECT_GT(creations, 0u);
	m_pipelines.failFromRequest = -1;
	EXPECT_EQ(m_device->GetTfxPipeline(key), nullptr);
	EXPECT_EQ(m_pipelines.requests.size(), creations);
	// Keys that failed keep their entries: the one whose shaders did not compile and the one the
	// creator refused make two.
	EXPECT_EQ(m_device->TfxPipelineCount(), 2u);
}

TEST_F(GSDevice12TfxTest, KeysBecomeTheirPipelineDescriptions)
{
	using Request = kvex::test::FakeD3D12PipelineCreator::Request;
	constexpr uint32_t kTriangles = 2;
	// Packs a blend setup into the word a pipeline key carries. The alpha factors are fixed at 14
	// and 15, which the alpha blending row expects to become ONE and ZERO, so a row varies the
	// colour factors and the equation alone.
	const auto blendOf = [](uint32_t enable, uint32_t src, uint32_t dst, uint32_t equation) {
		GSBlendSetup blend;
		blend.enable = enable;
		blend.src_factor = src;
		blend.dst_factor = dst;
		blend.src_factor_alpha = 14;
		blend.dst_factor_alpha = 15;
		blend.equation = equation;
		return blend.key;
	};
	const auto depthOf = [](uint32_t ztst, uint32_t zwe, uint32_t date, uint32_t dateOne) {
		GSDepthTestSetup depth;
		depth.ztst = ztst;
		depth.zwe = zwe;
		depth.date = date;
		depth.date_one = dateOne;
		return depth.key;
	};
	struct Row
	{
		const char* name;
		GSPixelShaderKey ps;
		uint32_t attachments;
		uint32_t blend;
		uint8_t vs;
		uint8_t dss;
		uint8_t colormask;
		// A std::function and not a plain pointer, because some checks capture the fixture to look
		// at the compiler's requests.
		std::function<void(const Request&)> check;
	};
	const uint32_t colour = kTriangles | GSDevice12::TfxKeyColourTarget;
	const uint32_t colourDepth = colour | GSDevice12::TfxKeyDepthTarget;
	const Row rows[] = {
		{"primitive-ID image", PixelKey([](GSPixelShaderKey& k) { k.date = 1; }), colour, 0, 0, 0, 15,
			[](const Request& r) {
				EXPECT_EQ(r.desc.RTVFormats[0], DXGI_FORMAT_R32_FLOAT);
				// The row asks for no blending and a colour mask of 15, yet the pipeline blends
				// with MIN and writes red alone. With date at 1 the pixel selector overrides both
				// fields of the key, so that the smallest value written to a pixel is the one that
				// stays.
				EXPECT_TRUE(r.desc.BlendState.RenderTarget[0].BlendEnable);
				EXPECT_EQ(r.desc.BlendState.RenderTarget[0].BlendOp, D3D12_BLEND_OP_MIN);
				EXPECT_EQ(r.desc.BlendState.RenderTarget[0].BlendOpAlpha, D3D12_BLEND_OP_ADD);
				EXPECT_EQ(r.desc.BlendState.RenderTarget[0].RenderTargetWriteMask, 1);
				// The last number of each entry is its byte offset. The first element takes 8
				// bytes and the other six take 4 each, so the last one starts at 28 and the vertex
				// ends at 32, the stride the draw tests bind their vertex buffer with.
				const std::vector<std::tuple<std::string, UINT, DXGI_FORMAT, UINT>> layout = {
					{"TEXCOORD", 0, DXGI_FORMAT_R32G32_FLOAT, 0}, {"COLOR", 0, DXGI_FORMAT_R8G8B8A8_UINT, 8},
					{"TEXCOORD", 1, DXGI_FORMAT_R32_FLOAT, 12}, {"POSITION", 0, DXGI_FORMAT_R16G16_UINT, 16},
					{"POSITION", 1, DXGI_FORMAT_R32_UINT, 20}, {"TEXCOORD", 2, DXGI_FORMAT_R16G16_UINT, 24},
					{"COLOR", 1, DXGI_FORMAT_R8G8B8A8_UNORM, 28}};
				// The elements are gathered into the same tuple form, so one comparison covers
				// names, formats, offsets and their number, and a failure prints both lists.
				std::vector<std::tuple<std::string, UINT, DXGI_FORMAT, UINT>> elements;
				for (size_t i = 0; i < r.inputElements.size(); i++)
					elements.emplace_back(r.semanticNames[i], r.inputElements[i].SemanticIndex, r.inputElements[i].Format,
						r.inputElements[i].AlignedByteOffset);
				EXPECT_EQ(elements, layout);
				EXPECT_EQ(r.desc.PrimitiveTopologyType, D3D12_PRIMITIVE_TOPOLOGY_TYPE_TRIANGLE);
			}},
		{"colour clip in hardware", PixelKey([](GSPixelShaderKey& k) { k.colclip_hw = 1; }), colour, 0, 0, 0, 15,
			[](const Request& r) {
				EXPECT_EQ(r.desc.RTVFormats[0], DXGI_FORMAT_R16G16B16A16_UNORM);
				EXPECT_FALSE(r.desc.BlendState.RenderTarget[0].BlendEnable);
			}},
		{"blending that changes nothing written", {}, colour, blendOf(1, 14, 15, 0), 0, 0, 15,
			[&](const Request& r) {
				// Factors 14 and 15 with equation 0 mean source times one plus destination times
				// zero, which is the source itself. Blending is switched off for it, although the
				// key has its enable bit set.
				EXPECT_FALSE(r.desc.BlendState.RenderTarget[0].BlendEnable);
				EXPECT_EQ(r.desc.BlendState.RenderTarget[0].SrcBlend, D3D12_BLEND_ONE);
				EXPECT_EQ(r.desc.BlendState.RenderTarget[0].DestBlend, D3D12_BLEND_ZERO);
				// The compiler's list is not cleared between the rows, so back() is this row's
				// shader only because no earlier row compiled it. This is the first row with a
				// default selector and no effective blending; moving one like it ahead would leave
				// an older request to be checked.
				EXPECT_EQ(MacroValue(Requests("ps_").back().macros, "PS_NO_COLOR1"), "1");
			}},
		{"alpha blending", {}, colour, blendOf(1, 6, 7, 2), 0, 0, 7,
			[&](const Request& r) {
				EXPECT_TRUE(r.desc.BlendState.RenderTarget[0].BlendEnable);
				EXPECT_EQ(r.desc.BlendState.RenderTarget[0].SrcBlend, D3D12_BLEND_SRC_ALPHA);
				EXPECT_EQ(r.desc.BlendState.RenderTarget[0].DestBlend, D3D12_BLEND_INV_SRC_ALPHA);
				// The numbers passed to blendOf show up here: source 6 is SRC_ALPHA, destination 7
				// is INV_SRC_ALPHA and equation 2 is REV_SUBTRACT.
				EXPECT_EQ(r.desc.BlendState.RenderTarget[0].BlendOp, D3D12_BLEND_OP_REV_SUBTRACT);
				EXPECT_EQ(r.desc.BlendState.RenderTarget[0].SrcBlendAlpha, D3D12_BLEND_ONE);
				EXPECT_EQ(r.desc.BlendState.RenderTarget[0].DestBlendAlpha, D3D12_BLEND_ZERO);
				EXPECT_EQ(r.desc.BlendState.RenderTarget[0].RenderTargetWriteMask, 7);
				// Real blending keeps the second shader output. The same selector as in the row
				// before therefore compiles to another shader, and this request is a new one.
				EXPECT_EQ(MacroValue(Requests("ps_").back().macros, "PS_NO_COLOR1"), "0");
			}},
		{"expanded sprites read their vertices themselves", {}, colour, 0, 0x30, 0, 15,
			[&](const Request& r) {
				// The expanding vertex shader fetches its vertices itself, so the pipeline must
				// not describe an input layout.
				EXPECT_TRUE(r.inputElements.empty());
				EXPECT_EQ(Requests("vs_").back().entryPoint, "vs_main_expand");
			}},
		{"depth test always without writes is off", {}, colourDepth, 0, 0, depthOf(1, 0, 0, 0), 15,
			[](const Request& r) {
				// The depth format stays in the description although both tests are off, because
				// the format follows the attachment bit of the key and not the depth state.
				EXPECT_EQ(r.desc.DSVFormat, DXGI_FORMAT_D32_FLOAT_S8X24_UINT);
				EXPECT_FALSE(r.desc.DepthStencilState.DepthEnable);
				EXPECT_FALSE(r.desc.DepthStencilState.StencilEnable);
			}},
		{"depth test always with writes", {}, colourDepth, 0, 0, depthOf(1, 1, 0, 0), 15,
			[](const Request& r) {
				// The test passes for everything here, but Direct3D writes no depth while
				// DepthEnable is false, so the write alone keeps it on. The row before, without
				// writes, can turn it off.
				EXPECT_TRUE(r.desc.DepthStencilState.DepthEnable);
				EXPECT_EQ(r.desc.DepthStencilState.DepthFunc, D3D12_COMPARISON_FUNC_ALWAYS);
				EXPECT_EQ(r.desc.DepthStencilState.DepthWriteMask, D3D12_DEPTH_WRITE_MASK_ALL);
			}},
		{"greater-or-equal test", {}, colourDepth, 0, 0, depthOf(2, 0, 0, 0), 15,
			[](const Request& r) {
				EXPECT_TRUE(r.desc.DepthStencilState.DepthEnable);
				EXPECT_EQ(r.desc.DepthStencilState.DepthFunc, D3D12_COMPARISON_FUNC_GREATER_EQUAL);
				EXPECT_EQ(r.desc.DepthStencilState.DepthWriteMask, D3D12_DEPTH_WRITE_MASK_ZERO);
			}},
		{"destination alpha by stencil", {}, colourDepth, 0, 0, depthOf(1, 0, 1, 0), 15,
			[](const Request& r) {
				EXPECT_TRUE(r.desc.DepthStencilState.StencilEnable);
				EXPECT_EQ(r.desc.DepthStencilState.StencilReadMask, 1);
				EXPECT_EQ(r.desc.DepthStencilState.StencilWriteMask, 1);
				// The stencil is compared for equality through a mask of one bit, so the lowest
				// bit alone decides whether a fragment passes, and passing leaves it as it was.
				EXPECT_EQ(r.desc.DepthStencilState.FrontFace.StencilFunc, D3D12_COMPARISON_FUNC_EQUAL);
				EXPECT_EQ(r.desc.DepthStencilState.FrontFace.StencilPassOp, D3D12_STENCIL_OP_KEEP);
				EXPECT_EQ(r.desc.DepthStencilState.BackFace.StencilPassOp, D3D12_STENCIL_OP_KEEP);
			}},
		{"destination alpha passing once", {}, colourDepth, 0, 0, depthOf(1, 0, 1, 1), 15,
			[](const Request& r) {
				// A passing fragment sets the stencil to zero. With a reference of 1, the next
				// fragment at that pixel then fails the equality test, so one fragment gets
				// through for each pixel.
				EXPECT_EQ(r.desc.DepthStencilState.FrontFace.StencilPassOp, D3D12_STENCIL_OP_ZERO);
				// The back face needs the same operation because culling is off, as checked for
				// each row below, and triangles of either winding are drawn.
				EXPECT_EQ(r.desc.DepthStencilState.BackFace.StencilPassOp, D3D12_STENCIL_OP_ZERO);
			}},
		{"depth as a second colour target", {}, colour | GSDevice12::TfxKeySecondTarget, blendOf(1, 6, 7, 0), 0, 0, 15,
			[](const Request& r) {
				EXPECT_EQ(r.desc.NumRenderTargets, 2u);
				EXPECT_EQ(r.desc.RTVFormats[1], DXGI_FORMAT_R32_FLOAT);
				// Without independent blending Direct3D applies the state of target 0 to all the
				// targets. Target 0 blends in this row, so depth values going to target 1 would be
				// blended too.
				EXPECT_TRUE(r.desc.BlendState.IndependentBlendEnable);
				EXPECT_FALSE(r.desc.BlendState.RenderTarget[1].BlendEnable);
				EXPECT_EQ(r.desc.BlendState.RenderTarget[1].RenderTargetWriteMask, 15);
			}},
		{"points without targets", {}, 0, 0, 0, 0, 15,
			[](const Request& r) {
				// An attachments word of zero names no target, and its topology part is zero as
				// well, which stands for points.
				EXPECT_EQ(r.desc.NumRenderTargets, 0u);
				EXPECT_EQ(r.desc.DSVFormat, DXGI_FORMAT_UNKNOWN);
				EXPECT_EQ(r.desc.PrimitiveTopologyType, D3D12_PRIMITIVE_TOPOLOGY_TYPE_POINT);
			}},
	};
	for (const Row& row : rows)
	{
		SCOPED_TRACE(row.name);
		TfxPipelineKey key;
		key.SetPixelSelector(row.ps);
		key.attachments = row.attachments;
		key.blend = row.blend;
		key.vs = row.vs;
		key.dss = row.dss;
		key.colormask = row.colormask;
		// Cleared so that the count of one shows that this row's key was really built. A row
		// repeating an earlier key would be answered from the cache and fail there.
		m_pipelines.requests.clear();
		ASSERT_NE(m_device->GetTfxPipeline(key), nullptr);
		ASSERT_EQ(m_pipelines.requests.size(), 1u);
		EXPECT_EQ(m_pipelines.requests[0].desc.pRootSignature, m_device->GetTfxRootSignature());
		EXPECT_EQ(m_pipelines.requests[0].desc.RasterizerState.CullMode, D3D12_CULL_MODE_NONE);
		EXPECT_FALSE(m_pipelines.requests[0].desc.RasterizerState.FrontCounterClockwise);
		// Run last, after the properties shared by the rows and after the count has made sure that
		// there is a request to look at.
		row.check(m_pipelines.requests[0]);
	}

	// Keys that differ only in the blend constant are two pipelines.
	const size_t before = m_device->TfxPipelineCount();
	TfxPipelineKey key;
	key.attachments = colour;
	key.colormask = 15;
	// The blend constant sits in the top byte of the blend word. 0x40 and 0x80 there, with all
	// else equal, must add two entries to the count.
	key.blend = blendOf(1, 12, 13, 0) | (0x40u << 24);
	ASSERT_NE(m_device->GetTfxPipeline(key), nullptr);
	key.blend = blendOf(1, 12, 13, 0) | (0x80u << 24);
	ASSERT_NE(m_device->GetTfxPipeline(key), nullptr);
	EXPECT_EQ(m_device->TfxPipelineCount(), before + 2);
}

// ------------------------------------------------------------------------------------------------
// The draw state of the TFX draws.

class GSDevice12TfxStateTest : public GSDevice12TfxTest
{
protected:
	using Call = D3D12CommandContext::RecordedCall;
	using Kind = Call::Kind;

	void SetUp() override
	{
		GSDevice12TfxTest::SetUp();
		// Asked again because the return in the base SetUp leaves that function alone; without a
		// device Prepare would use a null pointer.
		if (IsSkipped() || HasFatalFailure())
			return;
		Prepare();
	}

	// A colour target, a source texture and constants bound, the pipeline of a triangle key.
	void Prepare()
	{
		m_target = Make(KindRenderTarget, 16, 16, 1, GSTextureFormat::RGBA8);
		m_texture = Make(0, 16, 16, 1, GSTextureFormat::RGBA8);
		// A failed assertion returns from Prepare alone. Callers that go on using the textures
		// have to check for it, as the tests do by wrapping Recreate in ASSERT_NO_FATAL_FAILURE.
		ASSERT_TRUE(m_target && m_texture);
		m_key = {};
		m_key.attachments = 2 | GSDevice12::TfxKeyColourTarget;
		m_key.colormask = 15;
		m_device->SetRenderTargets(m_target.get(), nullptr, nullptr, false, {0, 0, 16, 16});
		GSVertexConstants vs{};
		// Two different values, so that the test reading them back from the uniform buffer also
		// notices swapped components.
		vs.vertex_scale = {1.0f, 2.0f};
		m_device->SetVSConstantBuffer(vs);
		GSPixelConstants ps{};
		ps.FogColor_AREF = {0.25f, 0.5f, 0.75f, 1.0f};
		m_device->SetPSConstantBuffer(ps);
		m_device->SetTfxTexture(0, m_texture->GetSRVDescriptor());
		m_device->SetTfxSampler(4);
		// One vertex of 32 bytes, which the three indices name three times. The contents do not
		// matter, since the tests look at recorded calls and not at pixels.
		const uint8_t vertices[32] = {};
		const uint16_t indices[3] = {0, 0, 0};
		m_device->IASetVertexBuffer(vertices, 32, 1);
		m_device->UploadIndices(indices, 3);
		m_device->SetPrimitiveTopology(D3D_PRIMITIVE_TOPOLOGY_TRIANGLELIST);
	}

	void TearDown() override
	{
		// The textures are released while their device is still there, before the base class tears
		// it down.
		m_target.reset();
		m_texture.reset();
		GSDevice12TfxTest::TearDown();
	}

	// A new device with or without texture barriers, prepared as in SetUp.
	void Recreate(bool textureBarriers)
	{
		// Both textures belong to the device that Create is about to replace, so they go first;
		// Prepare then makes new ones on the new device.
		m_target.reset();
		m_texture.reset();
		ASSERT_TRUE(Create([&](OlvixConfig::GraphicsOptions& options) { options.OverrideTextureBarriers = textureBarriers; }));
		Prepare();
	}

	// Fetched again at each use and not kept, since a submission moves the device on to another
	// command list and a stored reference would show the calls of the old one.
	D3D12CommandContext& Context() { return m_device->GetCommandList(); }
	std::vector<Kind> Kinds()
	{
		std::vector<Kind> kinds;
		for (const Call& call : Context().RecordedCalls())
			kinds.push_back(call.kind);
		return kinds;
	}
	// Returns copies, so a result outlives a later ClearRecordedCalls. Indexing it with [0] needs
	// a check of its size first, unless an earlier check has shown such a call to be there.
	std::vector<Call> Only(Kind kind) { return CallsOfKind(Context().RecordedCalls(), kind); }
	// Submitted, with everything to bind again on the next list.
	void Submit()
	{
		ASSERT_TRUE(m_device->ExecuteCommandList(GSDevice12::WaitMode::None));
		// Without this the device would take its bindings for still set and skip them on the new
		// list. The record is cleared last, so that it starts empty for the draw that follows.
		m_device->InvalidateCachedState();
		Context().ClearRecordedCalls();
	}

	TexturePtr m_target;
	TexturePtr m_texture;
	TfxPipelineKey m_key;
};

TEST_F(GSDevice12TfxStateTest, TheFirstDrawAfterASubmissionBindsEverythingAndTheNextNothing)
{
	Submit();
	ASSERT_TRUE(m_device->BindTfxPipeline(m_key));
	// The root signature has to come first: in Direct3D 12 setting a new one invalidates the root
	// arguments, so constants, views and tables set before it would be lost.
	EXPECT_EQ(Kinds(), (std::vector<Kind>{Kind::SetRootSignature, Kind::SetRootConstantBuffer, Kind::SetRootConstantBuffer,
						   Kind::SetRootConstants, Kind::SetRootShaderResource, Kind::SetRootShaderResource,
						   Kind::SetDescriptorTable, Kind::SetDescriptorTable, Kind::SetDescriptorTable, Kind::SetVertexBuffer,
						   Kind::SetIndexBuffer, Kind::SetTopology, Kind::SetPipelineState, Kind::SetViewport, Kind::SetScissor,
						   Kind::SetBlendFactor, Kind::SetStencilRef, Kind::SetRenderTargets}));
	std::vector<uint32_t> parameters;
	for (const Call& call : Context().RecordedCalls())
	{
		if (call.kind == Kind::SetRootConstantBuffer || call.kind == Kind::SetRootConstants ||
			call.kind == Kind::SetRootShaderResource || call.kind == Kind::SetDescriptorTable)
			parameters.push_back(call.parameter);
	}
	// The root parameters in the order they are set: the two constant buffers at 0 and 1, the root
	// constants at 7, the two shader resources at 2 and 3, and the three descriptor tables at 4, 5
	// and 6.
	EXPECT_EQ(parameters, (std::vector<uint32_t>{0, 1, 7, 2, 3, 4, 5, 6}));

	// The constant buffer views point at the bytes uploaded.
	const std::vector<Call> views = Only(Kind::SetRootConstantBuffer);
	ASSERT_EQ(views.size(), 2u);
	D3D12StreamBuffer& vertexUniforms = m_device->GetVertexUniformBuffer();
	// Turns the recorded GPU address into an offset into the stream buffer, so the same bytes can
	// be read through the host pointer. Direct3D 12 wants constant buffer views aligned to 256
	// bytes, hence the next check.
	const uint64_t offset = views[0].address - vertexUniforms.GetGPUPointer();
	EXPECT_EQ(offset % 256, 0u);
	float scale[2];
	std::memcpy(scale, vertexUniforms.GetHostPointer() + offset + offsetof(GSVertexConstants, vertex_scale), sizeof(scale));
	EXPECT_EQ(scale[0], 1.0f);
	EXPECT_EQ(scale[1], 2.0f);
	// Asking for the same key again returns the cached object, so comparing pointers is enough.
	EXPECT_EQ(Only(Kind::SetPipelineState)[0].pipeline, m_device->GetTfxPipeline(m_key));

	// The same draw again issues nothing.
	Context().ClearRecordedCalls();
	ASSERT_TRUE(m_device->BindTfxPipeline(m_key));
	EXPECT_TRUE(Kinds().empty());

	// A blend constant alone: only the blend factor, c/128.
	m_device->SetBlendConstant(64);
	ASSERT_TRUE(m_device->ApplyTfxState());
	EXPECT_EQ(Kinds(), std::vector<Kind>{Kind::SetBlendFactor});
	// The record holds raw 32-bit words, so the expected factor is compared by its bits: 64 / 128
	// is 0.5, repeated for all four components.
	EXPECT_EQ(Only(Kind::SetBlendFactor)[0].values, std::vector<uint32_t>(4, std::bit_cast<uint32_t>(0.5f)));

	// A utility draw in between: back on the TFX root signature everything it uses is bound again.
	m_device->ConvertStretch(m_texture.get(), {0, 0, 1, 1}, m_target.get(), {0, 0, 16, 16},
		GSConvertStretchWord::Make(GSConvertShader::COPY), false);
	Context().ClearRecordedCalls();
	ASSERT_TRUE(m_device->BindTfxPipeline(m_key));
	// Neither textures nor constants have changed since the last TFX draw. The three tables and
	// two constant buffer views are set again purely because the other root signature had replaced
	// this one.
	EXPECT_EQ(Only(Kind::SetRootSignature).size(), 1u);
	EXPECT_EQ(Only(Kind::SetDescriptorTable).size(), 3u);
	EXPECT_EQ(Only(Kind::SetRootConstantBuffer).size(), 2u);
}

TEST_F(GSDevice12TfxStateTest, FullFrameHeapsAndUniformBuffersSubmitAndApplyAgain)
{
	struct Case
	{
		const char* name;
		// The size of the descriptor heap decides which group runs out. Seven hold the groups of
		// one draw but not another texture group, so a new list helps. Six cannot hold even the
		// first draw, so the second attempt on an empty heap fails as well.
		uint32_t descriptors;
		// 512 bytes leave room for two sets of vertex constants at most, given their 256-byte
		// alignment, so the changes in the loop soon run out of space.
		uint32_t uniformBytes; // 0: as created
		const char* reason;
		bool applied;
		const char* error;
	};
	const Case cases[] = {
		{"texture groups", 7, 0, "Ran out of TFX texture descriptor groups", true, nullptr},
		{"target groups that never fit", 6, 0, "Ran out of TFX RT descriptor descriptor groups", false,
			"D3D12: No room for the groups of a draw on a new command list"},
		{"vertex uniforms", 64, 512, "Ran out of vertex uniform space", true, nullptr},
	};
	for (const Case& test : cases)
	{
		SCOPED_TRACE(test.name);
		m_target.reset();
		m_texture.reset();
		// Has to be set before Create, because the heaps get their sizes while the device is being
		// set up.
		m_before_initialise = [&](CoreDevice12& device) { device.SetFrameDescriptorCountsForTest(test.descriptors, 8); };
		ASSERT_TRUE(Create());
		Prepare();
		if (test.uniformBytes)
		{
			ASSERT_TRUE(m_device->GetVertexUniformBuffer().Create(test.uniformBytes, false));
		}
		Submit();
		// Started after the submission above, so that just the messages of the draws that follow
		// are captured.
		LogCapture log;
		// The index tells whether a submission has happened: once it differs from this value, the
		// device has moved to another command list.
		const uint32_t record = m_device->GetCurrentCommandListIndex();
		bool applied = m_device->BindTfxPipeline(m_key);
		// Another texture, and other vertex constants, until a heap or buffer runs out.
		for (float scale = 2.0f; applied && scale < 5.0f && m_device->GetCurrentCommandListIndex() == record; scale += 1.0f)
		{
			GSVertexConstants vs{};
			vs.vertex_scale = {scale, scale};
			m_device->SetVSConstantBuffer(vs);
			// At scale 2 the texture is the one Prepare bound, at 3 it is the target's view and at
			// 4 the first again. The changes are what ask for further descriptor groups.
			m_device->SetTfxTexture(0, scale == 3.0f ? m_target->GetSRVDescriptor() : m_texture->GetSRVDescriptor());
			applied = m_device->ApplyTfxState();
		}
		EXPECT_TRUE(log.contains(std::string("D3D12: Executing command buffer due to '") + test.reason + "'")) << log.text();
		EXPECT_EQ(applied, test.applied);
		if (test.error)
		{
			EXPECT_TRUE(log.contains(test.error)) << log.text();
		}
		if (test.applied)
		{
			// Applied again in full on the new list, constants included.
			EXPECT_EQ(Only(Kind::SetRootSignature).size(), 1u);
			EXPECT_EQ(Only(Kind::SetRootConstantBuffer).size(), 2u);
		}
	}
}

TEST_F(GSDevice12TfxStateTest, DestroyedTexturesLeaveEveryBindingAndBarriersAlias)
{
	TexturePtr second = Make(KindRenderTarget, 16, 16, 1, GSTextureFormat::R32F);
	ASSERT_TRUE(second);
	m_device->SetRenderTargets(m_target.get(), second.get(), nullptr, false, {0, 0, 16, 16});
	m_device->SetTfxTarget(0, second->GetSRVDescriptor());
	// Destroying the texture has to take it out of the second target and out of the shader's
	// target slot, or later draws would refer to freed descriptors. The first target stays bound.
	second.reset();
	EXPECT_EQ(m_device->GetCurrentRenderTarget(), m_target.get());
	EXPECT_EQ(m_device->GetCurrentRenderTarget2(), nullptr);
	// The slot falls back to the view of the null texture and not to an empty handle, so a valid
	// descriptor is there to copy into the table.
	EXPECT_EQ(m_device->GetTfxTargetSlot(0), m_device->GetNullTexture()->GetSRVDescriptor());
	// Masked and compared with the whole mask, so all the bits of DirtyTargets have to be set, not
	// just one of them; the next draw then binds its targets afresh.
	EXPECT_EQ(m_device->GetDirtyFlags() & GSDevice12::DirtyTargets, GSDevice12::DirtyTargets);

	m_texture.reset();
	EXPECT_EQ(m_device->GetTfxTextureSlot(0), m_device->GetNullTexture()->GetSRVDescriptor());

	// The barrier between writes and reads of one target: an aliasing barrier over its resource.
	ASSERT_TRUE(m_device->BindTfxPipeline(m_key));
	Context().ClearRecordedCalls();
	m_device->TextureBarrier(m_target.get());
	const std::vector<Call> barriers = Only(Kind::ResourceBarrier);
	ASSERT_EQ(barriers.size(), 1u);
	EXPECT_EQ(barriers[0].values, std::vector<uint32_t>{D3D12_RESOURCE_BARRIER_TYPE_ALIASING});
	// The barrier names the target's own resource. No render pass may be left open after it, so a
	// later draw has to begin one again.
	EXPECT_EQ(barriers[0].resource, m_target->GetResource());
	EXPECT_FALSE(m_device->InRenderPass());
}

TEST_F(GSDevice12TfxStateTest, PipelineKeysFollowTheConfiguration)
{
	TexturePtr depth = Make(KindDepthStencil, 16, 16, 1, GSTextureFormat::D32FS8);
	ASSERT_TRUE(depth);
	GSBlendSetup blend;
	blend.enable = 1;
	blend.src_factor = 6;
	blend.dst_factor = 7;
	// A constant is given on purpose, to show that BuildPipelineKey leaves it out where these
	// factors are used; the expected words below have the top byte cleared.
	blend.constant = 0x80;
	GSDepthTestSetup depthTest;
	depthTest.ztst = 2;
	depthTest.zwe = 1;
	struct Row
	{
		const char* name;
		// The bit for a second target needs three things together: a depth copy, a pixel selector
		// that reads depth (ztst 2 or 3, afail 5 or aa1 3 in these rows), and depth that is not an
		// ordered view.
		bool colour, depth, depthCopy;
		std::function<void(GSPixelShaderKey&)> ps;
		uint32_t attachments;
		uint32_t blend;
		uint8_t dss;
		uint8_t colormask;
	};
	const uint32_t triangles = static_cast<uint32_t>(GSDrawTopology::Triangle);
	const uint32_t colourBit = GSDevice12::TfxKeyColourTarget;
	const uint32_t depthBit = GSDevice12::TfxKeyDepthTarget;
	const uint32_t secondBit = GSDevice12::TfxKeySecondTarget;
	// Clears the top byte, where the constant is. Draws with these factors that differ in the
	// constant alone thus share one pipeline.
	const uint32_t blendWithoutConstant = blend.key & 0x00FFFFFFu;
	const Row rows[] = {
		{"colour and depth", true, true, false, nullptr, triangles | colourBit | depthBit, blendWithoutConstant, depthTest.key, 7},
		{"colour only", true, false, false, nullptr, triangles | colourBit, blendWithoutConstant, depthTest.key, 7},
		{"colour as a rasterizer-ordered view", true, true, false, [](GSPixelShaderKey& ps) { ps.rov_color = 1; },
			triangles | depthBit, 0, depthTest.key, 15},
		{"depth as a rasterizer-ordered view", true, true, false, [](GSPixelShaderKey& ps) { ps.rov_depth = 1; },
			triangles | colourBit, blendWithoutConstant, 1, 7},
		{"depth read as colour without a copy", true, true, false, [](GSPixelShaderKey& ps) { ps.ztst = 2; },
			triangles | colourBit | depthBit, blendWithoutConstant, depthTest.key, 7},
		{"depth read as colour by the depth test", true, true, true, [](GSPixelShaderKey& ps) { ps.ztst = 3; },
			triangles | colourBit | depthBit | secondBit, blendWithoutConstant, depthTest.key, 7},
		{"depth read as colour by the alpha fail", true, true, true, [](GSPixelShaderKey& ps) { ps.afail = 5; },
			triangles | colourBit | depthBit | secondBit, blendWithoutConstant, depthTest.key, 7},
		{"depth read as colour by edge anti-aliasing", true, true, true, [](GSPixelShaderKey& ps) { ps.aa1 = 3; },
			triangles | colourBit | depthBit | secondBit, blendWithoutConstant, depthTest.key, 7},
		{"depth as colour is not read when depth is an ordered view", true, true, true,
			[](GSPixelShaderKey& ps) {
				ps.ztst = 2;
				ps.rov_depth = 2;
			},
			triangles | colourBit, blendWithoutConstant, 1, 7},
		{"an alpha fail that needs no depth", true, true, true, [](GSPixelShaderKey& ps) { ps.afail = 2; },
			triangles | colourBit | depthBit, blendWithoutConstant, depthTest.key, 7},
	};
	for (const Row& row : rows)
	{
		SCOPED_TRACE(row.name);
		// The copy is made for the first row that wants one and stays for the rows after it. Rows
		// that expect no copy therefore have to come earlier in the table.
		if (row.depthCopy && !m_device->DepthCopy().copy)
		{
			m_device->CopyDepthAsColor(depth.get(), {0, 0, 16, 16});
			ASSERT_NE(m_device->DepthCopy().copy, nullptr);
		}
		GSHardwareDrawConfig config;
		config.color_target = row.colour ? m_target.get() : nullptr;
		config.depth_target = row.depth ? depth.get() : nullptr;
		config.topology = GSDrawTopology::Triangle;
		config.blend = blend;
		config.depth = depthTest;
		config.colormask = 7;
		config.vs.key = 0x15;
		// Edits the selector after the common fields are filled in. An ordered view moves its
		// target out of the attachments: for colour the key then has blend 0 and mask 15, for
		// depth it has a depth state of 1, whatever the configuration asked for.
		if (row.ps)
			row.ps(config.ps);
		const TfxPipelineKey key = m_device->BuildPipelineKey(config);
		EXPECT_EQ(key.attachments, row.attachments);
		EXPECT_EQ(key.blend, row.blend);
		EXPECT_EQ(key.dss, row.dss);
		EXPECT_EQ(key.colormask, row.colormask);
		EXPECT_EQ(key.vs, 0x15);
		// The key carries the pixel selector unchanged, ordered-view bits included.
		EXPECT_EQ(key.PixelSelector(), config.ps);
	}
	m_device->EndRenderPass();
}

TEST_F(GSDevice12TfxStateTest, IndexedDrawsFollowTheVertexExpansion)
{
	const uint8_t vertices[4 * 32] = {};
	const uint16_t indices[6] = {0, 1, 2, 2, 1, 3};
	m_device->IASetVertexBuffer(vertices, 32, 4);
	m_device->UploadIndices(indices, 6);
	const uint32_t vertexStart = m_device->VertexRange().start;
	const uint32_t indexStart = m_device->IndexRange().start;
	// Draws follow the application of their state, the TFX root signature's included.
	ASSERT_TRUE(m_device->BindTfxPipeline(m_key));
	// Both ranges start behind earlier uploads. At zero, a draw that ignored its start would look
	// just like a correct one and the rows below would prove nothing.
	ASSERT_GT(vertexStart, 0u);
	ASSERT_GT(indexStart, 0u);
	struct Row
	{
		const char* name;
		uint32_t expand;
		Kind draw;
		uint32_t count, start;
		// Zero when the vertex shader expands, since it then fetches vertices itself and gets the
		// start of the range as a root constant. Without expansion the start goes in as the base
		// vertex.
		int32_t baseVertex;
		std::vector<uint32_t> constants; // empty: none set
	};
	const Row rows[] = {
		{"no expansion", GSVertexExpand::None, Kind::DrawIndexedInstanced, 3, indexStart + 3, static_cast<int32_t>(vertexStart), {}},
		{"sprites", GSVertexExpand::Sprite, Kind::DrawIndexedInstanced, 3, indexStart + 3, 0, {vertexStart, 0, 0, 0}},
		{"points, same constants", GSVertexExpand::Point, Kind::DrawIndexedInstanced, 3, indexStart + 3, 0, {}},
		{"anti-aliased triangles", GSVertexExpand::TriangleAA1, Kind::DrawInstanced, 13 * 3, 0, 0,
			{vertexStart, indexStart + 3, 0, 0}},
	};
	// The rows depend on their order. Sprites set the vertex start as root constants; points need
	// the same four values, so nothing is set again.
	for (const Row& row : rows)
	{
		SCOPED_TRACE(row.name);
		GSHardwareDrawConfig config;
		config.vs.expand = row.expand;
		Context().ClearRecordedCalls();
		// The draw starts 3 indices into the range and covers 3 of them, one triangle. With edge
		// anti-aliasing this becomes a plain draw of 13 * 3 = 39 vertices, and the index start
		// moves into the root constants because no index buffer is used.
		m_device->DrawIndexedPrimitive(config, 3, 3);
		const std::vector<Call> draws = Only(row.draw);
		ASSERT_EQ(draws.size(), 1u);
		EXPECT_EQ(draws[0].count, row.count);
		EXPECT_EQ(draws[0].start, row.start);
		EXPECT_EQ(draws[0].baseVertex, row.baseVertex);
		const std::vector<Call> constants = Only(Kind::SetRootConstants);
		if (row.constants.empty())
		{
			EXPECT_TRUE(constants.empty());
		}
		else
		{
			ASSERT_EQ(constants.size(), 1u);
			EXPECT_EQ(constants[0].parameter, 7u);
			EXPECT_EQ(constants[0].values, row.constants);
		}
	}
}

TEST_F(GSDevice12TfxStateTest, PassesPlaceTheirBarriersBetweenBatches)
{
	// Counted in primitives. With 3 indices to a primitive the batches hold 6, 3 and 9 indices,
	// starting at 0, 6 and 9, which together are the 18 of the draw.
	const std::vector<uint64_t> batches = {2, 1, 3};
	const std::vector<GSRect> batchRects(3, GSRect{0, 0, 16, 16});
	const std::vector<GSGuestVertex> vertices(4);
	const std::vector<uint16_t> indices(18, 0);
	struct Row
	{
		const char* name;
		bool textureBarriers;
		bool oneBarrier, fullBarrier, readColour;
		bool rov;
		const char* outline; // "b" a barrier, "d<first>+<count>" a draw
		double barriers;
		double rovDraws;
	};
	const Row rows[] = {
		{"full barriers with colour read-back", true, false, true, true, false, "b d0+6 b d6+3 b d9+9", 3, 0},
		{"full barriers without a read", true, false, true, false, false, "d0+18", 0, 0},
		{"one barrier", true, true, false, true, false, "b d0+18", 1, 0},
		{"without texture barriers", false, false, true, true, false, "d0+18", 0, 0},
		{"rasterizer-ordered colour", true, false, false, false, true, "d0+18", 0, 1},
	};
	for (const Row& row : rows)
	{
		SCOPED_TRACE(row.name);
		ASSERT_NO_FATAL_FAILURE(Recreate(row.textureBarriers));
		TexturePtr target = Make(KindRenderTarget | KindFeedback, 16, 16, 1, GSTextureFormat::RGBA8);
		ASSERT_TRUE(target);
		m_device->SetRenderTargets(target.get(), nullptr, nullptr, false, {0, 0, 16, 16});

		GSHardwareDrawConfig config;
		config.color_target = target.get();
		config.topology = GSDrawTopology::Triangle;
		config.vertex_data = vertices.data();
		config.vertex_count = 4;
		config.index_data = indices.data();
		config.index_count = 18;
		config.primitive_index_stride = 3;
		config.barrier_batches = &batches;
		config.barrier_batch_rects = &batchRects;
		config.ps.rov_color = row.rov;
		config.require_one_barrier = row.oneBarrier;
		config.require_full_barrier = row.fullBarrier;
		m_device->UploadDrawIndices(config);
		// Draws are recorded with their position in the whole stream; subtracting this start makes
		// the outline independent of what was uploaded before.
		const uint32_t indexStart = m_device->IndexRange().start;
		Context().ClearRecordedCalls();
		// The counters are running totals shared by the process, so the rows compare differences
		// and not values.
		const double barriersBefore = GSLivePerfCounters[GSPerfCounters::Barriers];
		const double rovBefore = GSLivePerfCounters[GSPerfCounters::DrawCallsROV];

		// Barriers are placed when colour is read back and the device has texture barriers. A full
		// barrier then splits the draw into its batches with one barrier before each; in the other
		// rows the 18 indices go out in one draw.
		m_device->SendHwDraw(m_device->BuildPipelineKey(config), config, target.get(), nullptr, row.readColour, false,
			row.oneBarrier, row.fullBarrier);

		std::string outline;
		for (const Call& call : Context().RecordedCalls())
		{
			if (call.kind == Kind::ResourceBarrier)
			{
				EXPECT_EQ(call.resource, target->GetResource());
				outline += "b ";
			}
			else if (call.kind == Kind::DrawIndexedInstanced)
			{
				outline += "d" + std::to_string(call.start - indexStart) + "+" + std::to_string(call.count) + " ";
			}
		}
		// Each entry ends in a space, so the last one is cut off. The check keeps pop_back from
		// being called on an empty string, which would be undefined.
		if (!outline.empty())
			outline.pop_back();
		EXPECT_EQ(outline, row.outline);
		EXPECT_EQ(GSLivePerfCounters[GSPerfCounters::Barriers] - barriersBefore, row.barriers);
		EXPECT_EQ(GSLivePerfCounters[GSPerfCounters::DrawCallsROV] - rovBefore, row.rovDraws);
		if (row.readColour && row.textureBarriers)
		{
			// The shader reads the target through its second view.
			EXPECT_EQ(m_device->GetTfxTargetSlot(0), target->GetSecondSRVDescriptor());
		}
		// Ends the pass before the target of this row is released at the end of the loop body.
		m_device->EndRenderPass();
	}
}

TEST_F(GSDevice12TfxStateTest, DrawIndicesGoWhereTheirExpansionReadsThem)
{
	// The expansion-index stream is made for edge anti-aliasing only.
	m_target.reset();
	m_texture.reset();
	ASSERT_TRUE(Create([](OlvixConfig::GraphicsOptions& options) { options.HWAA1 = true; }));
	ASSERT_TRUE(m_device->Features().aa1_emulation);
	const std::vector<GSGuestVertex> vertices(6);
	const std::vector<uint16_t> indices = {0, 1, 2, 3, 4, 5};
	struct Row
	{
		const char* name;
		uint32_t expand;
		bool fixedQuads;
		bool expansionStream;
	};
	const Row rows[] = {
		{"plain", GSVertexExpand::None, false, false},
		{"lines", GSVertexExpand::Line, false, false},
		{"sprites", GSVertexExpand::Sprite, true, false},
		{"points", GSVertexExpand::Point, true, false},
		{"anti-aliased triangles", GSVertexExpand::TriangleAA1, false, true},
	};
	for (const Row& row : rows)
	{
		SCOPED_TRACE(row.name);
		GSHardwareDrawConfig config;
		config.vs.expand = row.expand;
		config.vertex_data = vertices.data();
		config.vertex_count = 6;
		config.index_data = indices.data();
		config.index_count = 6;
		// A copy, because the upload may change the device's view in place; the view taken after
		// the upload is a reference to that same object.
		const D3D12_INDEX_BUFFER_VIEW viewBefore = m_device->GetIndexBufferView();
		m_device->UploadDrawIndices(config);
		EXPECT_EQ(m_device->VertexRange().count, 6u);
		EXPECT_EQ(m_device->IndexRange().count, 6u);
		const D3D12_INDEX_BUFFER_VIEW& view = m_device->GetIndexBufferView();
		if (row.fixedQuads)
		{
			// Sprites and points use the fixed quad list from its beginning, so their range starts
			// at zero whatever was uploaded before.
			EXPECT_EQ(m_device->IndexRange().start, 0u);
			EXPECT_EQ(view.BufferLocation, m_device->GetQuadExpandIndexBuffer()->GetGPUVirtualAddress());
			// 0x2FFF4 is 196596 bytes, which as 16-bit indices is 98298 of them, or 16383 quads of
			// six.
			EXPECT_EQ(view.SizeInBytes, 0x2FFF4u);
			continue;
		}
		D3D12StreamBuffer& stream = row.expansionStream ? m_device->GetExpandIndexBuffer() : m_device->GetIndexBuffer();
		// The start counts indices and not bytes, so it is added after the cast to 16-bit
		// elements.
		const uint16_t* uploaded = reinterpret_cast<const uint16_t*>(stream.GetHostPointer()) + m_device->IndexRange().start;
		EXPECT_EQ(std::vector<uint16_t>(uploaded, uploaded + 6), indices);
		if (row.expansionStream)
		{
			// Read through the vertex shader's root view: the index buffer view stays.
			EXPECT_EQ(view.BufferLocation, viewBefore.BufferLocation);
		}
		else
		{
			EXPECT_EQ(view.BufferLocation, m_device->GetIndexBuffer().GetGPUPointer());
		}
	}
}

TEST_F(GSDevice12TfxStateTest, OrderedViewsTakeTheirTargetSlots)
{
	TexturePtr colour = Make(KindRenderTarget | KindStorage, 16, 16, 1, GSTextureFormat::RGBA8);
	ASSERT_TRUE(colour);
	colour->SetState(GSTextureState::Undefined);
	// Bound for sampling first, so that binding it as an ordered view has a conflict to resolve: a
	// resource cannot be read through a shader resource view while it is in the unordered access
	// state.
	m_device->SetTfxTexture(0, colour->GetSRVDescriptor());
	m_device->BindRovTargets(colour.get(), nullptr, true, false);
	// Slot 3 takes the colour view and slot 4 the depth view. No depth is given here, so slot 4
	// gets the null texture's unordered access view, and the sampled slot is emptied in the same
	// way.
	EXPECT_EQ(m_device->GetTfxTargetSlot(3), colour->GetUAVDescriptor());
	EXPECT_EQ(m_device->GetTfxTargetSlot(0), m_device->GetNullTexture()->GetSRVDescriptor());
	EXPECT_EQ(m_device->GetTfxTargetSlot(4), m_device->GetNullTexture()->GetUAVDescriptor());
	EXPECT_EQ(m_device->GetTfxTextureSlot(0), m_device->GetNullTexture()->GetSRVDescriptor());
	EXPECT_EQ(colour->GetResourceState(), GSTexture12::ResourceState::PixelUnorderedAccess);
	// The texture started as undefined. Since shaders may now write to it, it has to count as
	// holding contents from here on.
	EXPECT_EQ(colour->State(), GSTextureState::Defined);

	// Unbound again: the null view, and the texture may go back to being a target.
	m_device->BindRovTargets(nullptr, nullptr, false, false);
	EXPECT_EQ(m_device->GetTfxTargetSlot(3), m_device->GetNullTexture()->GetUAVDescriptor());
	colour->TransitionToState(GSTexture12::ResourceState::RenderTarget);
}

TEST_F(GSDevice12TfxStateTest, StencilDestinationAlphaMarksTheDrawArea)
{
	TexturePtr depth = Make(KindDepthStencil, 16, 16, 1, GSTextureFormat::D32FS8);
	ASSERT_TRUE(depth);
	const GSRect area = {4, 0, 12, 8};
	struct Row
	{
		GSDatmShader datm;
		GSConvertShader shader;
	};
	const Row rows[] = {{GSDatmShader::DATM0, GSConvertShader::DATM_0}, {GSDatmShader::DATM1, GSConvertShader::DATM_1},
		{GSDatmShader::DATM0_RTA_CORRECTION, GSConvertShader::DATM_0_RTA_CORRECTION},
		{GSDatmShader::DATM1_RTA_CORRECTION, GSConvertShader::DATM_1_RTA_CORRECTION}};
	for (const Row& row : rows)
	{
		SCOPED_TRACE(static_cast<int>(row.datm));
		Context().ClearRecordedCalls();
		m_device->SetupStencilDate(m_target.get(), depth.get(), row.datm, area);
		EXPECT_FALSE(m_device->InRenderPass());
		const std::vector<Call> passes = Only(Kind::BeginRenderPass);
		ASSERT_EQ(passes.size(), 1u);
		// The pass has no colour target: the colour texture is sampled and just the stencil is
		// written.
		EXPECT_TRUE(passes[0].targets.empty());
		EXPECT_EQ(passes[0].depth.resource, depth->GetResource());
		EXPECT_EQ(passes[0].depth.depthAccess, D3D12CommandContext::BeginningAccess::Preserve);
		// Depth has to survive, because the real draw still tests against it, while the stencil
		// starts from 0 so that marks of an earlier draw do not count.
		EXPECT_EQ(passes[0].depth.stencilAccess, D3D12CommandContext::BeginningAccess::Clear);
		EXPECT_EQ(passes[0].depth.clearStencil, 0);
		EXPECT_EQ(m_device->GetCurrentPipeline(), m_device->GetConvertPipeline(GSConvertStretchWord::Make(row.shader)));
		EXPECT_EQ(m_device->GetScissor(), area);
		EXPECT_EQ(m_device->GetUtilityTextureSlot(), m_target->GetSRVDescriptor());
		const std::vector<Call> draws = Only(Kind::DrawInstanced);
		ASSERT_EQ(draws.size(), 1u);
		// The quad covers the area: x from 4/16 to 12/16, y from 0 to 8/16, in clip space.
		const GSDevice12::UtilityVertex* quad =
			reinterpret_cast<const GSDevice12::UtilityVertex*>(m_device->GetVertexBuffer().GetHostPointer()) + draws[0].start;
		// Clip space runs from -1 to 1 with y upwards: x is 4/16 * 2 - 1 = -0.5 and 12/16 * 2 - 1
		// = 0.5, y is 1 at the top edge and 1 - 8/16 * 2 = 0 at the bottom. Vertex 3 is the corner
		// opposite vertex 0, and its texture coordinates are 12/16 and 8/16.
		EXPECT_EQ(std::vector<float>({quad[0].x, quad[0].y, quad[3].x, quad[3].y, quad[3].u, quad[3].v}),
			std::vector<float>({-0.5f, 1.0f, 0.5f, 0.0f, 0.75f, 0.5f}));
	}
}

// ------------------------------------------------------------------------------------------------
// Whole hardware draws.

class GSDevice12HwDrawTest : public GSDevice12TfxStateTest
{
protected:
	// A triangle draw of 18 indices in three barrier batches of 2, 1 and 3 primitives into a
	// 16x16 colour target.
	struct Draw
	{
		std::vector<uint64_t> batches = {2, 1, 3};
		std::vector<GSRect> batchRects = std::vector<GSRect>(3, GSRect{0, 0, 16, 16});
		std::vector<GSGuestVertex> vertices = std::vector<GSGuestVertex>(4);
		std::vector<uint16_t> indices = std::vector<uint16_t>(18, 0);
		// After Fill this holds plain pointers into the vectors above. A Draw must then not be
		// copied, nor its vectors resized, without setting the pointers again.
		GSHardwareDrawConfig config;
	};

	void Fill(Draw& draw, GSTexture12* target, GSTexture12* depth)
	{
		GSHardwareDrawConfig& config = draw.config;
		config.color_target = target;
		config.depth_target = depth;
		config.topology = GSDrawTopology::Triangle;
		config.vertex_data = draw.vertices.data();
		config.vertex_count = static_cast<uint32_t>(draw.vertices.size());
		config.index_data = draw.indices.data();
		config.index_count = static_cast<uint32_t>(draw.indices.size());
		config.primitive_index_stride = 3;
		config.barrier_batches = &draw.batches;
		config.barrier_batch_rects = &draw.batchRects;
		config.scissor_rect = {0, 0, 16, 16};
		// Smaller than the 16x16 target and its scissor, so that a test can tell the area drawn
		// from the whole target.
		config.drawarea = {0, 0, 8, 8};
		config.samplearea = {0, 0, 8, 8};
		config.colormask = 15;
	}

	// The indexed draws as "<first>+<count>", from the first index of the last upload.
	std::string DrawOutline()
	{
		// Draws without an index buffer, such as the quad that sets up the stencil, do not appear.
		// The listed draws must come from the last upload, since starts are taken relative to it
		// and an earlier one would wrap around below zero.
		std::string outline;
		for (const Call& call : Only(Kind::DrawIndexedInstanced))
			outline += std::to_string(call.start - m_device->IndexRange().start) + "+" + std::to_string(call.count) + " ";
		if (!outline.empty())
			outline.pop_back();
		return outline;
	}
};

TEST_F(GSDevice12HwDrawTest, ConfigurationsBecomeTheirPasses)
{
	struct Row
	{
		const char* name;
		bool textureBarriers;
		bool depth;
		std::function<void(GSHardwareDrawConfig&, GSTexture12* target)> edit;
		const char* draws;
		double barriers;
		std::function<void(const GSHardwareDrawConfig&, GSTexture12* target, GSTexture12* depth)> check;
		// Stands last with a default, so that rows without copies can leave it out.
		double copies = 0;
	};
	// A draw sampling its own target without texture barriers reads a copy of the areas.
	const auto hazard = [](GSRect sampled) {
		return [sampled](GSHardwareDrawConfig& c, GSTexture12* target) {
			target->SetState(GSTextureState::Defined);
			c.sampled_texture = target;
			c.tex_hazard = GSTextureHazard::RT;
			c.require_one_barrier = true;
			// Against this draw area, sampling 12 to 16 would need a box of 16x16 texels to cover
			// two pieces of 4x4, so two copies are expected. Sampling 1 to 5 overlaps it, a box of
			// 5x5 covers both, and one copy is enough.
			c.drawarea = {0, 0, 4, 4};
			c.samplearea = sampled;
		};
	};
	const auto readsTheCopy = [&](const GSHardwareDrawConfig&, GSTexture12* target, GSTexture12*) {
		EXPECT_NE(m_device->GetTfxTextureSlot(0), target->GetSRVDescriptor());
		// The sampled texture and the target read-back have to share one copy, so both slots hold
		// the same descriptor.
		EXPECT_EQ(m_device->GetTfxTextureSlot(0), m_device->GetTfxTargetSlot(0));
	};
	const auto readsBack = [](GSHardwareDrawConfig& c, GSTexture12*) {
		c.ps.fbmask = 1;
		c.require_full_barrier = true;
	};
	const Row rows[] = {
		{"full barrier, three batches", true, false, readsBack, "0+6 6+3 9+9", 3, nullptr},
		{"full barrier without texture barriers", false, false, readsBack, "0+18", 0,
			[&](const GSHardwareDrawConfig&, GSTexture12* target, GSTexture12*) {
				// Neither view of the target may be in the slot: without texture barriers the
				// shader must not read the resource it is drawing to.
				EXPECT_NE(m_device->GetTfxTargetSlot(0), target->GetSRVDescriptor());
				EXPECT_NE(m_device->GetTfxTargetSlot(0), target->GetSecondSRVDescriptor());
			}},
		{"one barrier without texture barriers reads a copy", false, false,
			[](GSHardwareDrawConfig& c, GSTexture12*) {
				c.ps.fbmask = 1;
				c.require_one_barrier = true;
			},
			"0+18", 0,
			[&](const GSHardwareDrawConfig&, GSTexture12* target, GSTexture12*) {
				const D3D12DescriptorHandle& slot = m_device->GetTfxTargetSlot(0);
				EXPECT_FALSE(slot.IsEmpty());
				EXPECT_NE(slot, target->GetSRVDescriptor());
				EXPECT_NE(slot, target->GetSecondSRVDescriptor());
			},
			1},
		{"StencilOne under barriers clears the stencil", true, true,
			[](GSHardwareDrawConfig& c, GSTexture12*) {
				c.destination_alpha = GSDestAlphaMode::StencilOne;
				c.require_one_barrier = true;
			},
			"0+18", 0,
			[&](const GSHardwareDrawConfig& c, GSTexture12*, GSTexture12* depth) {
				EXPECT_EQ(c.destination_alpha, GSDestAlphaMode::StencilOne);
				EXPECT_TRUE(Only(Kind::DrawInstanced).empty()); // no stencil set-up quad
				const std::vector<Call> passes = Only(Kind::BeginRenderPass);
				ASSERT_FALSE(passes.empty());
				EXPECT_EQ(passes.back().depth.resource, depth->GetResource());
				// The draw's own pass is the last one begun, and it has to load the stencil and
				// not clear it.
				EXPECT_EQ(passes.back().depth.stencilAccess, D3D12CommandContext::BeginningAccess::Preserve);
			}},
		{"StencilOne without barriers is Stencil", true, true,
			[](GSHardwareDrawConfig& c, GSTexture12*) { c.destination_alpha = GSDestAlphaMode::StencilOne; }, "0+18", 0,
			[&](const GSHardwareDrawConfig& c, GSTexture12*, GSTexture12*) {
				// The submission writes its decision back into the caller's configuration: without
				// barriers StencilOne falls back to Stencil, which needs the set-up quad expected
				// on the next line.
				EXPECT_EQ(c.destination_alpha, GSDestAlphaMode::Stencil);
				EXPECT_EQ(Only(Kind::DrawInstanced).size(), 1u);
			},
			1},
		{"primitive-id destination alpha", true, true,
			[](GSHardwareDrawConfig& c, GSTexture12*) {
				c.destination_alpha = GSDestAlphaMode::PrimIDTracking;
				c.ps.date = 1;
				c.alpha_second_pass.ps.date = 1;
			},
			"0+18 0+18", 0,
			[&](const GSHardwareDrawConfig& c, GSTexture12*, GSTexture12*) {
				EXPECT_EQ(c.ps.date, 1u);
				// The submission changes the selector of the second alpha pass from 1 to 3 and
				// leaves the main one at 1. The 18 indices are drawn twice, and target slot 1 is
				// filled.
				EXPECT_EQ(c.alpha_second_pass.ps.date, 3u);
				EXPECT_FALSE(m_device->GetTfxTargetSlot(1).IsEmpty());
			},
			1},
		{"the colour-clip clear colour is scaled to 16 bits", true, false,
			[](GSHardwareDrawConfig& c, GSTexture12* target) {
				c.ps.colclip_hw = 1;
				// The lowest byte is red, so this is red 255, green 64, blue 128 and alpha 255.
				GSDevice::MarkColorClear(target, 0xFF8040FFu);
			},
			"0+18", 0,
			[&](const GSHardwareDrawConfig&, GSTexture12*, GSTexture12*) {
				const std::vector<Call> passes = Only(Kind::BeginRenderPass);
				ASSERT_FALSE(passes.empty());
				ASSERT_EQ(passes.back().targets.size(), 1u);
				const float* clear = passes.back().targets[0].clearColor;
				// An 8-bit value v is stored as v / 65535 in the 16-bit target. Since 65535 is 255
				// * 257, red 255 becomes 1/257 and green 64 becomes 64 / 255 / 257, while alpha
				// stays at 1.
				EXPECT_FLOAT_EQ(clear[0], 1.0f / 257.0f);
				EXPECT_FLOAT_EQ(clear[1], 64.0f / 255.0f / 257.0f);
				EXPECT_FLOAT_EQ(clear[3], 1.0f);
				EXPECT_NE(m_device->ColourClipTarget(), nullptr);
			}},
		{"sampled areas far apart are copied apart", false, false, hazard({12, 12, 16, 16}), "0+18", 0, readsTheCopy, 2},
		{"overlapping sampled areas are copied as one", false, false, hazard({1, 1, 5, 5}), "0+18", 0, readsTheCopy, 1},
	};
	for (const Row& row : rows)
	{
		SCOPED_TRACE(row.name);
		ASSERT_NO_FATAL_FAILURE(Recreate(row.textureBarriers));
		TexturePtr target = Make(KindRenderTarget | KindFeedback, 16, 16, 1, GSTextureFormat::RGBA8);
		TexturePtr depth = row.depth ? Make(KindDepthStencil, 16, 16, 1, GSTextureFormat::D32FS8) : nullptr;
		ASSERT_TRUE(target && (depth || !row.depth));
		Draw draw;
		Fill(draw, target.get(), depth.get());
		// Runs after Fill, so a row can replace the areas and settings that are the same for the
		// others. The record is cleared afterwards, which leaves out calls made by the edit
		// itself.
		row.edit(draw.config, target.get());
		Context().ClearRecordedCalls();
		const double barriersBefore = GSLivePerfCounters[GSPerfCounters::Barriers];
		const double copiesBefore = GSLivePerfCounters[GSPerfCounters::TextureCopies];

		m_device->SubmitHwDraw(draw.config);

		EXPECT_EQ(DrawOutline(), row.draws);
		EXPECT_EQ(GSLivePerfCounters[GSPerfCounters::Barriers] - barriersBefore, row.barriers);
		EXPECT_EQ(GSLivePerfCounters[GSPerfCounters::TextureCopies] - copiesBefore, row.copies);
		if (row.check)
			row.check(draw.config, target.get(), depth.get());
		m_device->EndRenderPass();
		if (GSTexture* clip = m_device->ColourClipTarget())
		{
			// Resolved so that the next device starts without one.
			Draw resolve;
			Fill(resolve, target.get(), nullptr);
			resolve.config.colclip_mode = GSColorClipMode::ResolveOnly;
			m_device->SubmitHwDraw(resolve.config);
			EXPECT_EQ(m_device->ColourClipTarget(), nullptr) << clip;
		}
		// Submitted and waited for, so the GPU is done with this row's textures before they are
		// released and before the next row replaces the device.
		ASSERT_TRUE(m_device->ExecuteCommandList(GSDevice12::WaitMode::Sleep));
	}
}

TEST_F(GSDevice12HwDrawTest, FailedKeysAreLoggedOnceAndTheirDrawsCounted)
{
	TexturePtr target = Make(KindRenderTarget, 16, 16, 1, GSTextureFormat::RGBA8);
	ASSERT_TRUE(target);
	Draw draw;
	Fill(draw, target.get(), nullptr);
	draw.config.ps.fog = 1;
	m_compiler->result = E_FAIL;
	LogCapture log;
	Context().ClearRecordedCalls();
	m_device->SubmitHwDraw(draw.config);
	const size_t compiles = m_compiler->requests.size();
	// The compiler works again for the second submission. The draw still has to be skipped without
	// another compile, because the key is remembered as failed.
	m_compiler->result = S_OK;
	m_device->SubmitHwDraw(draw.config);

	EXPECT_TRUE(Only(Kind::DrawIndexedInstanced).empty());
	EXPECT_TRUE(Only(Kind::SetPipelineState).empty());
	EXPECT_EQ(m_compiler->requests.size(), compiles);
	// Both submissions count as skipped draws, while the message is expected once, for the key and
	// not for each draw.
	EXPECT_EQ(m_device->SkippedTfxDraws(), 2u);
	size_t logged = 0;
	for (const std::string& line : log.lines())
		logged += line.find("its draws are skipped") != std::string::npos ? 1 : 0;
	EXPECT_EQ(logged, 1u) << log.text();
	m_device->EndRenderPass();
}

TEST_F(GSDevice12HwDrawTest, ColourClipConvertsDrawsIntoAndResolvesItsTarget)
{
	TexturePtr target = Make(KindRenderTarget, 16, 16, 1, GSTextureFormat::RGBA8);
	TexturePtr depth = Make(KindDepthStencil, 16, 16, 1, GSTextureFormat::D32FS8);
	ASSERT_TRUE(target && depth);
	target->SetState(GSTextureState::Defined);
	// Counts how often the pipeline that converts into the colour-clip target was set. Resolving
	// uses another pipeline, so it does not show up here.
	const auto colclipDraws = [&]() {
		size_t n = 0;
		for (const Call& call : Only(Kind::SetPipelineState))
			n += call.pipeline == m_device->GetColClipPipeline(true, true) ? 1 : 0;
		return n;
	};
	struct Step
	{
		GSColorClipMode mode;
		GSRect area;
		size_t converts;
		bool kept;
		GSRect updateArea;
	};
	// The sampled depth keeps its read-only view through the conversion's rebinding.
	const Step steps[] = {
		{GSColorClipMode::ConvertOnly, {0, 0, 4, 4}, 1, true, {0, 0, 4, 4}},
		{GSColorClipMode::NoModify, {8, 8, 12, 12}, 0, true, {0, 0, 12, 12}},
		{GSColorClipMode::ConvertOnly, {4, 0, 8, 4}, 1, true, {0, 0, 12, 12}},
		{GSColorClipMode::ResolveOnly, {0, 12, 2, 16}, 0, false, {0, 0, 12, 16}},
	};
	// Carried from one draw to the next by hand, as each Draw has a configuration of its own. The
	// area grows to the box around its parts: {0,0,4,4} with {8,8,12,12} gives {0,0,12,12}, then
	// {4,0,8,4} lies inside it, and {0,12,2,16} extends it to {0,0,12,16}.
	GSRect update = {};
	for (const Step& step : steps)
	{
		SCOPED_TRACE(static_cast<int>(step.mode));
		Draw draw;
		Fill(draw, target.get(), depth.get());
		draw.config.ps.colclip_hw = 1;
		draw.config.sampled_texture = depth.get();
		draw.config.colclip_mode = step.mode;
		draw.config.drawarea = step.area;
		draw.config.colclip_update_area = update;
		Context().ClearRecordedCalls();
		m_device->SubmitHwDraw(draw.config);
		update = draw.config.colclip_update_area;
		EXPECT_EQ(colclipDraws(), step.converts);
		EXPECT_EQ(m_device->ColourClipTarget() != nullptr, step.kept);
		EXPECT_EQ(update, step.updateArea);
		// The guest's draw goes out in all the modes, also in the step that resolves.
		EXPECT_EQ(Only(Kind::DrawIndexedInstanced).size(), 1u);
		if (step.converts)
		{
			const std::vector<Call> bindings = Only(Kind::SetRenderTargets);
			ASSERT_FALSE(bindings.empty());
			// Depth is sampled and attached at the same time, which needs the read-only view. The
			// conversion binds other targets in between, so the last binding is the one to look
			// at.
			EXPECT_EQ(bindings.back().depth.descriptor.ptr, depth->GetReadOnlyDepthDescriptor().cpu.ptr);
		}
	}
	m_device->EndRenderPass();
}

TEST_F(GSDevice12HwDrawTest, DrawsLargerThanTheStreamsAreDrawnInPieces)
{
	TexturePtr target = Make(KindRenderTarget, 16, 16, 1, GSTextureFormat::RGBA8);
	ASSERT_TRUE(target);
	// Sprites read their quads from the fixed list: more vertex indices than it holds.
	Draw draw;
	Fill(draw, target.get(), nullptr);
	draw.config.vs.expand = GSVertexExpand::Sprite;
	draw.config.topology = GSDrawTopology::Triangle;
	// 600 indices, or 100 quads, more than the fixed list holds, which makes exactly two draws.
	const uint32_t count = GSDevice::QuadIndexCount + 600;
	draw.vertices.assign(count, GSGuestVertex{});
	draw.indices.assign(count, 0);
	// The assignments above may have moved the storage, so the pointers set by Fill are replaced.
	draw.config.vertex_data = draw.vertices.data();
	draw.config.vertex_count = count;
	draw.config.index_data = draw.indices.data();
	draw.config.index_count = count;
	// Two triangles for each sprite. The split has to fall on a multiple of 6, or a quad would be
	// torn between the two draws.
	draw.config.primitive_index_stride = 6;
	// The batches describe the 18 indices of the standard draw and would not match this count.
	draw.config.barrier_batches = nullptr;
	draw.config.barrier_batch_rects = nullptr;
	Context().ClearRecordedCalls();
	m_device->SubmitHwDraw(draw.config);

	const std::vector<Call> draws = Only(Kind::DrawIndexedInstanced);
	ASSERT_EQ(draws.size(), 2u);
	EXPECT_EQ(draws[0].count + draws[1].count, count);
	EXPECT_EQ(draws[0].count % 6, 0u);
	EXPECT_LE(draws[0].count, GSDevice::QuadIndexCount);
	m_device->EndRenderPass();
}

TEST_F(GSDevice12HwDrawTest, ASingleAttachmentOfTheOpenPassKeepsTheOther)
{
	TexturePtr target = Make(KindRenderTarget, 16, 16, 1, GSTextureFormat::RGBA8);
	TexturePtr depth = Make(KindDepthStencil, 16, 16, 1, GSTextureFormat::D32FS8);
	ASSERT_TRUE(target && depth);
	struct Row
	{
		const char* name;
		bool colour, depth; // what the second draw names
		DXGI_FORMAT rtv, dsv; // of its pipeline
	};
	const Row rows[] = {
		{"depth only", false, true, DXGI_FORMAT_R8G8B8A8_UNORM, DXGI_FORMAT_D32_FLOAT_S8X24_UINT},
		{"colour only", true, false, DXGI_FORMAT_R8G8B8A8_UNORM, DXGI_FORMAT_D32_FLOAT_S8X24_UINT},
	};
	for (const Row& row : rows)
	{
		SCOPED_TRACE(row.name);
		// Ended at the start of each row, so that the row's first draw opens a pass with both
		// attachments for the second draw to join.
		m_device->EndRenderPass();
		Draw first;
		Fill(first, target.get(), depth.get());
		m_device->SubmitHwDraw(first.config);
		ASSERT_TRUE(m_device->InRenderPass());

		Draw second;
		Fill(second, row.colour ? target.get() : nullptr, row.depth ? depth.get() : nullptr);
		second.config.ps.fog = 1; // a key not made before by either row
		// With both attachments kept, the two rows would otherwise end in the same key. The mask
		// tells them apart, and the second row still builds a pipeline that can be checked.
		second.config.colormask = row.colour ? 7 : 15;
		Context().ClearRecordedCalls();
		m_pipelines.requests.clear();
		m_device->SubmitHwDraw(second.config);

		EXPECT_TRUE(Only(Kind::BeginRenderPass).empty());
		EXPECT_EQ(m_device->GetCurrentRenderTarget(), target.get());
		EXPECT_EQ(m_device->GetCurrentDepthTarget(), depth.get());
		EXPECT_EQ(Only(Kind::DrawIndexedInstanced).size(), 1u);
		ASSERT_EQ(m_pipelines.requests.size(), 1u);
		EXPECT_EQ(m_pipelines.requests[0].desc.NumRenderTargets, 1u);
		// The pipeline has to describe what the open pass has bound and not what the draw names,
		// since Direct3D 12 requires the formats of the two to match.
		EXPECT_EQ(m_pipelines.requests[0].desc.RTVFormats[0], row.rtv);
		EXPECT_EQ(m_pipelines.requests[0].desc.DSVFormat, row.dsv);
	}
	m_device->EndRenderPass();
}

TEST_F(GSDevice12HwDrawTest, EarlyResolveReturnsTheKeptTargetAndMakesANewOne)
{
	TexturePtr target = Make(KindRenderTarget, 16, 16, 1, GSTextureFormat::RGBA8);
	ASSERT_TRUE(target);
	target->SetState(GSTextureState::Defined);
	Draw keep;
	Fill(keep, target.get(), nullptr);
	keep.config.ps.colclip_hw = 1;
	keep.config.colclip_mode = GSColorClipMode::ConvertOnly;
	m_device->SubmitHwDraw(keep.config);
	ASSERT_NE(m_device->ColourClipTarget(), nullptr);

	Draw early;
	Fill(early, target.get(), nullptr);
	early.config.ps.colclip_hw = 1;
	early.config.colclip_mode = GSColorClipMode::EarlyResolve;
	// The area gathered so far is handed on, as the early resolve needs to know what the kept
	// target holds.
	early.config.colclip_update_area = keep.config.colclip_update_area;
	early.config.drawarea = {8, 8, 16, 16};
	Context().ClearRecordedCalls();
	m_device->SubmitHwDraw(early.config);

	size_t resolves = 0;
	for (const Call& call : Only(Kind::SetPipelineState))
		resolves += call.pipeline == m_device->GetColClipPipeline(false, false) ? 1 : 0;
	EXPECT_EQ(resolves, 1u);
	// A fresh colour-clip target holds this draw, its area starting anew.
	ASSERT_NE(m_device->ColourClipTarget(), nullptr);
	// Joined with the earlier area of {0,0,8,8} the box would be {0,0,16,16}, so this value shows
	// that the gathering really began again.
	EXPECT_EQ(early.config.colclip_update_area, (GSRect{8, 8, 16, 16}));
	EXPECT_EQ(Only(Kind::DrawIndexedInstanced).size(), 1u);

	Draw resolve;
	Fill(resolve, target.get(), nullptr);
	// Leaves no colour-clip target behind when the fixture is torn down. The selector has no
	// colclip_hw here: the mode alone brings about the resolve.
	resolve.config.colclip_mode = GSColorClipMode::ResolveOnly;
	resolve.config.colclip_update_area = early.config.colclip_update_area;
	m_device->SubmitHwDraw(resolve.config);
	EXPECT_EQ(m_device->ColourClipTarget(), nullptr);
	m_device->EndRenderPass();
}
