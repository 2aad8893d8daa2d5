// The Direct3D 12 pipeline and root-signature builders: their cleared defaults, the fields each
// setter writes, parameter order and appended ranges, refused additions past the storage, and a
// failed pipeline creation that keeps the description. The root signatures themselves are
// created on vkd3d in the Direct3D 12 device tests.

#include "core/GS/Renderers/DX12/D3D12Builders.h"
#include "core/GS/Renderers/DX12/D3D12RootSignatureCreator.h"
#include "core/GS/Renderers/DX12/D3D12RootSignatureLayouts.h"
#include "core/GS/Renderers/DX12/D3D12ShaderCache.h"

#include "AssertionCapture.h"
#include "D3DCacheTestUtil.h"
#include "FakeD3D12PipelineCreator.h"
#include "FakeD3DPlatform.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

using kvex::test::AssertionCapture;
using kvex::test::FakeD3D12PipelineCreator;

namespace
{
	// Compares raw bytes, padding included, and pointer members by address. Two descriptions with
	// equal input layouts held in different arrays therefore count as different.
	bool DescEquals(const D3D12_GRAPHICS_PIPELINE_STATE_DESC& a, const D3D12_GRAPHICS_PIPELINE_STATE_DESC& b)
	{
		return std::memcmp(&a, &b, sizeof(a)) == 0;
	}

	// Records the descriptions it is handed, creating nothing.
	class RecordingRootSignatureCreator final : public D3D12RootSignatureCreator
	{
	public:
		// Shallow copies: counts and flags are kept as they were at the call, but the parameter
		// pointer still refers to the caller's array.
		std::vector<D3D12_ROOT_SIGNATURE_DESC> requests;
		D3DComPtr<ID3D12RootSignature> CreateRootSignature(const D3D12_ROOT_SIGNATURE_DESC& desc) override
		{
			requests.push_back(desc);
			// A null result is how this creator reports failure, which makes the builder's Create
			// return false.
			return nullptr;
		}
	};
} // namespace

TEST(D3D12GraphicsPipelineBuilder, ClearedDefaults)
{
	// Colour and depth state are changed first so that Clear has something to undo.
	D3D12GraphicsPipelineBuilder builder;
	builder.SetRenderTarget(0, DXGI_FORMAT_R8G8B8A8_UNORM);
	builder.SetDepthState(true, true, D3D12_COMPARISON_FUNC_LESS);
	builder.Clear();

	D3D12_GRAPHICS_PIPELINE_STATE_DESC expected;
	// memset rather than an initialiser, because DescEquals also looks at the padding bytes.
	std::memset(&expected, 0, sizeof(expected));
	// These three fields are the exceptions to the all-zero state. A zero sample mask would
	// discard every sample, and a pipeline needs at least one sample per pixel.
	expected.SampleMask = 0xFFFFFFFF;
	expected.SampleDesc.Count = 1;
	expected.NodeMask = 1;
	EXPECT_TRUE(DescEquals(builder.GetDesc(), expected));

	// A fresh builder is already cleared.
	D3D12GraphicsPipelineBuilder fresh;
	EXPECT_TRUE(DescEquals(fresh.GetDesc(), expected));
}

TEST(D3D12GraphicsPipelineBuilder, RenderTargetsAndDepthFormat)
{
	D3D12GraphicsPipelineBuilder builder;
	// The target count is the highest index set plus one, so setting index 2 alone gives 3 and
	// leaves the two skipped slots as UNKNOWN.
	builder.SetRenderTarget(2, DXGI_FORMAT_R16G16B16A16_UNORM);
	// A reference to the builder's own description, so the checks below see each later setter
	// without fetching it again.
	const D3D12_GRAPHICS_PIPELINE_STATE_DESC& desc = builder.GetDesc();
	EXPECT_EQ(desc.NumRenderTargets, 3u);
	EXPECT_EQ(desc.RTVFormats[0], DXGI_FORMAT_UNKNOWN);
	EXPECT_EQ(desc.RTVFormats[1], DXGI_FORMAT_UNKNOWN);
	EXPECT_EQ(desc.RTVFormats[2], DXGI_FORMAT_R16G16B16A16_UNORM);

	// A lower target does not shrink the count.
	builder.SetRenderTarget(0, DXGI_FORMAT_R8G8B8A8_UNORM);
	EXPECT_EQ(desc.NumRenderTargets, 3u);

	// Set just before the colour targets are cleared, to show that the depth format is not cleared
	// along with them.
	builder.SetDepthStencilFormat(DXGI_FORMAT_D32_FLOAT_S8X24_UINT);
	builder.ClearRenderTargets();
	EXPECT_EQ(desc.NumRenderTargets, 0u);
	for (const DXGI_FORMAT format : desc.RTVFormats)
		EXPECT_EQ(format, DXGI_FORMAT_UNKNOWN);
	EXPECT_EQ(desc.DSVFormat, DXGI_FORMAT_D32_FLOAT_S8X24_UINT);
}

TEST(D3D12GraphicsPipelineBuilder, BlendDepthStencilAndRasterState)
{
	D3D12GraphicsPipelineBuilder builder;
	const D3D12_GRAPHICS_PIPELINE_STATE_DESC& desc = builder.GetDesc();

	// With target 0 alone, independent blending stays off. Direct3D then applies the first
	// target's blend state to all targets, so a setting for target 1 takes effect only once the
	// flag is on, which the next call has to do.
	builder.SetBlendState(0, true, D3D12_BLEND_SRC_ALPHA, D3D12_BLEND_INV_SRC_ALPHA, D3D12_BLEND_OP_ADD, D3D12_BLEND_ONE,
		D3D12_BLEND_ZERO, D3D12_BLEND_OP_ADD, 0xF);
	EXPECT_FALSE(desc.BlendState.IndependentBlendEnable);
	builder.SetBlendState(1, true, D3D12_BLEND_ONE, D3D12_BLEND_ONE, D3D12_BLEND_OP_REV_SUBTRACT, D3D12_BLEND_ONE,
		D3D12_BLEND_ZERO, D3D12_BLEND_OP_MAX, 0x7);
	EXPECT_TRUE(desc.BlendState.IndependentBlendEnable);
	const D3D12_RENDER_TARGET_BLEND_DESC& second = desc.BlendState.RenderTarget[1];
	EXPECT_TRUE(second.BlendEnable);
	EXPECT_EQ(second.BlendOp, D3D12_BLEND_OP_REV_SUBTRACT);
	EXPECT_EQ(second.BlendOpAlpha, D3D12_BLEND_OP_MAX);
	EXPECT_EQ(second.RenderTargetWriteMask, 0x7);

	// Has to undo both calls above: the independent flag goes off and target 0 returns to ONE/ZERO
	// with ADD, which passes the source through unchanged. The write mask becomes 15, all four
	// channels.
	builder.SetNoBlendingState();
	EXPECT_FALSE(desc.BlendState.IndependentBlendEnable);
	const D3D12_RENDER_TARGET_BLEND_DESC& first = desc.BlendState.RenderTarget[0];
	EXPECT_FALSE(first.BlendEnable);
	EXPECT_EQ(first.SrcBlend, D3D12_BLEND_ONE);
	EXPECT_EQ(first.DestBlend, D3D12_BLEND_ZERO);
	EXPECT_EQ(first.BlendOp, D3D12_BLEND_OP_ADD);
	EXPECT_EQ(first.SrcBlendAlpha, D3D12_BLEND_ONE);
	EXPECT_EQ(first.DestBlendAlpha, D3D12_BLEND_ZERO);
	EXPECT_EQ(first.BlendOpAlpha, D3D12_BLEND_OP_ADD);
	EXPECT_EQ(first.RenderTargetWriteMask, 15);
	// Changes the mask alone; bit 0 is the red channel.
	builder.SetColorWriteMask(0, 1);
	EXPECT_EQ(first.RenderTargetWriteMask, 1);

	// The second argument controls depth writes separately from the test: false gives a ZERO write
	// mask while the test stays enabled, and true gives ALL.
	builder.SetDepthState(true, false, D3D12_COMPARISON_FUNC_GREATER_EQUAL);
	EXPECT_TRUE(desc.DepthStencilState.DepthEnable);
	EXPECT_EQ(desc.DepthStencilState.DepthWriteMask, D3D12_DEPTH_WRITE_MASK_ZERO);
	EXPECT_EQ(desc.DepthStencilState.DepthFunc, D3D12_COMPARISON_FUNC_GREATER_EQUAL);
	builder.SetDepthState(true, true, D3D12_COMPARISON_FUNC_GREATER);
	EXPECT_EQ(desc.DepthStencilState.DepthWriteMask, D3D12_DEPTH_WRITE_MASK_ALL);
	// Starts from an enabled GREATER test with writes on, so all three fields have to change.
	builder.SetNoDepthTestState();
	EXPECT_FALSE(desc.DepthStencilState.DepthEnable);
	EXPECT_EQ(desc.DepthStencilState.DepthWriteMask, D3D12_DEPTH_WRITE_MASK_ZERO);
	EXPECT_EQ(desc.DepthStencilState.DepthFunc, D3D12_COMPARISON_FUNC_ALWAYS);

	const D3D12_DEPTH_STENCILOP_DESC replace = {D3D12_STENCIL_OP_KEEP, D3D12_STENCIL_OP_KEEP, D3D12_STENCIL_OP_REPLACE,
		D3D12_COMPARISON_FUNC_ALWAYS};
	// The same operations go to both faces. One field is read from each, so a setter that filled
	// just one face would be caught.
	builder.SetStencilState(true, 1, 1, replace, replace);
	EXPECT_TRUE(desc.DepthStencilState.StencilEnable);
	EXPECT_EQ(desc.DepthStencilState.FrontFace.StencilPassOp, D3D12_STENCIL_OP_REPLACE);
	EXPECT_EQ(desc.DepthStencilState.BackFace.StencilFunc, D3D12_COMPARISON_FUNC_ALWAYS);
	builder.SetNoStencilState();
	EXPECT_FALSE(desc.DepthStencilState.StencilEnable);
	EXPECT_EQ(desc.DepthStencilState.StencilReadMask, 0);
	// Zero is not a valid stencil operation, as KEEP is 1. The face is thus zeroed as in a cleared
	// description, not set to a do-nothing operation.
	EXPECT_EQ(desc.DepthStencilState.FrontFace.StencilPassOp, 0);

	// Each of the three values differs from what the no-cull state expects, so the call below must
	// overwrite them all.
	builder.SetRasterizationState(D3D12_FILL_MODE_WIREFRAME, D3D12_CULL_MODE_BACK, true);
	EXPECT_EQ(desc.RasterizerState.FillMode, D3D12_FILL_MODE_WIREFRAME);
	EXPECT_TRUE(desc.RasterizerState.FrontCounterClockwise);
	builder.SetNoCullRasterizationState();
	EXPECT_EQ(desc.RasterizerState.FillMode, D3D12_FILL_MODE_SOLID);
	EXPECT_EQ(desc.RasterizerState.CullMode, D3D12_CULL_MODE_NONE);
	EXPECT_FALSE(desc.RasterizerState.FrontCounterClockwise);
}

TEST(D3D12GraphicsPipelineBuilder, VertexAttributesFillPerVertexElementsUpToTheStorage)
{
	AssertionCapture assertions;
	D3D12GraphicsPipelineBuilder builder;
	const D3D12_GRAPHICS_PIPELINE_STATE_DESC& desc = builder.GetDesc();
	ASSERT_TRUE(builder.AddVertexAttribute("POSITION", 0, DXGI_FORMAT_R32G32B32A32_FLOAT, 0, 0));
	ASSERT_TRUE(builder.AddVertexAttribute("TEXCOORD", 0, DXGI_FORMAT_R32G32_FLOAT, 0, 16));
	ASSERT_TRUE(builder.AddVertexAttribute("COLOR", 0, DXGI_FORMAT_R8G8B8A8_UNORM, 1, 28));
	ASSERT_EQ(desc.InputLayout.NumElements, 3u);
	// Element 2 is checked in full because it uses a second input slot and an offset other than
	// zero. The slot class and step rate are not passed in; the builder fills them for per-vertex
	// data.
	const D3D12_INPUT_ELEMENT_DESC& color = desc.InputLayout.pInputElementDescs[2];
	EXPECT_STREQ(color.SemanticName, "COLOR");
	EXPECT_EQ(color.Format, DXGI_FORMAT_R8G8B8A8_UNORM);
	EXPECT_EQ(color.InputSlot, 1u);
	EXPECT_EQ(color.AlignedByteOffset, 28u);
	EXPECT_EQ(color.InputSlotClass, D3D12_INPUT_CLASSIFICATION_PER_VERTEX_DATA);
	EXPECT_EQ(color.InstanceDataStepRate, 0u);
	EXPECT_STREQ(desc.InputLayout.pInputElementDescs[1].SemanticName, "TEXCOORD");
	EXPECT_EQ(assertions.count(), 0u);

	// Adds the remaining 13 elements, 3 to 15, using the loop index as the semantic index so that
	// no two TEXCOORD entries are the same.
	for (uint32_t i = 3; i < D3D12GraphicsPipelineBuilder::MaxVertexAttributes; i++)
		ASSERT_TRUE(builder.AddVertexAttribute("TEXCOORD", i, DXGI_FORMAT_R32_FLOAT, 0, 4 * i));
	// The 17th has no room: refused, reported, and nothing past the storage touched.
	EXPECT_FALSE(builder.AddVertexAttribute("EXTRA", 0, DXGI_FORMAT_R32_FLOAT, 0, 0));
	// The refused call must not advance the count, or the description would claim an element
	// beyond the array.
	EXPECT_EQ(desc.InputLayout.NumElements, D3D12GraphicsPipelineBuilder::MaxVertexAttributes);
	EXPECT_EQ(assertions.messages(), std::vector<std::string>{"Too many vertex attributes"});
}

// The description holds eight colour targets: the last is set like any other, and an index past it
// is refused and reported with the description left as it was.
TEST(D3D12GraphicsPipelineBuilder, TargetIndicesPastTheEighthAreRefused)
{
	AssertionCapture assertions;
	D3D12GraphicsPipelineBuilder builder;
	// Index 7 is the last valid one, and setting it alone raises the target count to 8.
	EXPECT_TRUE(builder.SetRenderTarget(7, DXGI_FORMAT_R8G8B8A8_UNORM));
	EXPECT_TRUE(builder.SetBlendState(7, true, D3D12_BLEND_SRC_ALPHA, D3D12_BLEND_INV_SRC_ALPHA, D3D12_BLEND_OP_ADD,
		D3D12_BLEND_ONE, D3D12_BLEND_ZERO, D3D12_BLEND_OP_ADD, 0x7));
	EXPECT_TRUE(builder.SetColorWriteMask(7, 0x3));
	EXPECT_EQ(builder.GetDesc().NumRenderTargets, 8u);
	EXPECT_EQ(builder.GetDesc().BlendState.RenderTarget[7].RenderTargetWriteMask, 0x3);
	EXPECT_EQ(assertions.count(), 0u);

	// Copied with memcpy so that padding bytes match too, as the comparison after the loop is a
	// raw memcmp.
	D3D12_GRAPHICS_PIPELINE_STATE_DESC before;
	std::memcpy(&before, &builder.GetDesc(), sizeof(before));
	// 8 is the first index out of range. 0xFFFFFFFF would wrap to 0 if one were added to it before
	// the range check.
	for (const uint32_t rt : {8u, 9u, 0xFFFFFFFFu})
	{
		EXPECT_FALSE(builder.SetRenderTarget(rt, DXGI_FORMAT_R32_FLOAT));
		EXPECT_FALSE(builder.SetBlendState(rt, true, D3D12_BLEND_ONE, D3D12_BLEND_ONE, D3D12_BLEND_OP_ADD, D3D12_BLEND_ONE,
			D3D12_BLEND_ONE, D3D12_BLEND_OP_ADD, 0xF));
		EXPECT_FALSE(builder.SetColorWriteMask(rt, 0xF));
	}
	EXPECT_EQ(std::memcmp(&before, &builder.GetDesc(), sizeof(before)), 0);
	// Three bad indices through three setters give nine reports, one for each refused call.
	EXPECT_EQ(assertions.count(), 9u);
	EXPECT_EQ(assertions.messages().front(), "Render target index out of range");
}

// Takes its setup from D3DCacheFolders because these pipelines are created through a shader cache.
// The empty class just gives the tests their own suite name.
class D3D12GraphicsPipelineBuilderCreate : public kvex::test::D3DCacheFolders
{
};

TEST_F(D3D12GraphicsPipelineBuilderCreate, AFailedCreateKeepsTheDescriptionAndASuccessfulOneClears)
{
	D3D12ShaderCache cache;
	ASSERT_TRUE(cache.Open(0x60, false, true));
	FakeD3D12PipelineCreator creator;

	D3D12GraphicsPipelineBuilder builder;
	const D3DComPtr<ID3DBlob> vs = kvex::test::MakeBlob("vertex bytecode");
	const D3DComPtr<ID3DBlob> ps = kvex::test::MakeBlob("pixel bytecode!");
	builder.SetVertexShader(vs.Get());
	builder.SetPixelShader(ps.Get());
	// The description holds the blob's own pointer, not a copy of the bytecode, so both blobs have
	// to stay alive until the last Create.
	EXPECT_EQ(builder.GetDesc().VS.pShaderBytecode, vs->GetBufferPointer());
	EXPECT_EQ(builder.GetDesc().PS.BytecodeLength, ps->GetBufferSize());
	builder.AddVertexAttribute("POSITION", 0, DXGI_FORMAT_R32G32_FLOAT, 0, 0);
	builder.SetPrimitiveTopologyType(D3D12_PRIMITIVE_TOPOLOGY_TYPE_TRIANGLE);
	builder.SetRenderTarget(0, DXGI_FORMAT_R8G8B8A8_UNORM);
	// The copied layout pointer still refers to the builder's array, so the later comparisons hold
	// as long as the builder leaves that pointer alone.
	const D3D12_GRAPHICS_PIPELINE_STATE_DESC before = builder.GetDesc();

	// The last argument of Create asks for a clear afterwards. It is true here, yet the failure
	// must override it so that the caller can try again with the same description.
	creator.createResult = E_FAIL;
	EXPECT_FALSE(builder.Create(creator, cache, true));
	EXPECT_TRUE(DescEquals(builder.GetDesc(), before));
	ASSERT_EQ(creator.requests.size(), 1u);
	EXPECT_EQ(creator.requests[0].desc.NumRenderTargets, 1u);

	creator.createResult = S_OK;
	// On success the last argument decides: false keeps the description for a further pipeline,
	// and true, in the next call, clears it.
	EXPECT_TRUE(builder.Create(creator, cache, false));
	EXPECT_TRUE(DescEquals(builder.GetDesc(), before));
	EXPECT_TRUE(builder.Create(creator, cache, true));
	EXPECT_EQ(builder.GetDesc().NumRenderTargets, 0u);
	EXPECT_EQ(builder.GetDesc().InputLayout.NumElements, 0u);
}

TEST(D3D12RootSignatureBuilder, ParametersKeepTheirOrderAndTablesAppendTheirRanges)
{
	D3D12RootSignatureBuilder builder;
	ASSERT_TRUE(D3D12RootSignatureLayouts::BuildTfx(builder));
	const D3D12_ROOT_SIGNATURE_DESC& desc = builder.GetDesc();
	EXPECT_EQ(desc.Flags, D3D12_ROOT_SIGNATURE_FLAG_ALLOW_INPUT_ASSEMBLER_INPUT_LAYOUT);
	EXPECT_EQ(desc.NumStaticSamplers, 0u);
	ASSERT_EQ(desc.NumParameters, 8u);

	// One row for each root parameter, found by its layout constant. The shader code and command
	// recording address parameters by position, so a changed order has to fail here.
	struct Expected
	{
		uint32_t index;
		D3D12_ROOT_PARAMETER_TYPE type;
		D3D12_SHADER_VISIBILITY visibility;
		uint32_t shaderRegister; // of the parameter, or of its first range
		uint32_t count; // 32-bit values, or ranges of the table
	};
	namespace Tfx = D3D12RootSignatureLayouts::Tfx;
	// Root CBVs and SRVs have a count of 0, which the default branch below never reads. For the
	// others the count means table ranges or 32-bit values, depending on the type.
	const Expected expected[] = {
		{Tfx::VertexConstants, D3D12_ROOT_PARAMETER_TYPE_CBV, D3D12_SHADER_VISIBILITY_ALL, 0, 0},
		{Tfx::PixelConstants, D3D12_ROOT_PARAMETER_TYPE_CBV, D3D12_SHADER_VISIBILITY_PIXEL, 1, 0},
		{Tfx::VertexStream, D3D12_ROOT_PARAMETER_TYPE_SRV, D3D12_SHADER_VISIBILITY_VERTEX, 0, 0},
		{Tfx::ExpandIndexStream, D3D12_ROOT_PARAMETER_TYPE_SRV, D3D12_SHADER_VISIBILITY_VERTEX, 5, 0},
		{Tfx::Textures, D3D12_ROOT_PARAMETER_TYPE_DESCRIPTOR_TABLE, D3D12_SHADER_VISIBILITY_PIXEL, 0, 1},
		{Tfx::Sampler, D3D12_ROOT_PARAMETER_TYPE_DESCRIPTOR_TABLE, D3D12_SHADER_VISIBILITY_PIXEL, 0, 1},
		{Tfx::ReadbackTargets, D3D12_ROOT_PARAMETER_TYPE_DESCRIPTOR_TABLE, D3D12_SHADER_VISIBILITY_PIXEL, 2, 2},
		{Tfx::ExpandConstants, D3D12_ROOT_PARAMETER_TYPE_32BIT_CONSTANTS, D3D12_SHADER_VISIBILITY_VERTEX, 2, 4},
	};
	for (const Expected& e : expected)
	{
		SCOPED_TRACE(e.index);
		const D3D12_ROOT_PARAMETER& p = desc.pParameters[e.index];
		EXPECT_EQ(p.ParameterType, e.type);
		EXPECT_EQ(p.ShaderVisibility, e.visibility);
		// The parameter's details are a union, so the type decides which member may be read.
		switch (p.ParameterType)
		{
			case D3D12_ROOT_PARAMETER_TYPE_DESCRIPTOR_TABLE:
				ASSERT_EQ(p.DescriptorTable.NumDescriptorRanges, e.count);
				EXPECT_EQ(p.DescriptorTable.pDescriptorRanges[0].BaseShaderRegister, e.shaderRegister);
				for (uint32_t r = 0; r < e.count; r++)
				{
					// APPEND places a range straight after the one before it in the table. In the
					// readback table the UAVs therefore start at descriptor 3, behind the three
					// SRVs.
					EXPECT_EQ(p.DescriptorTable.pDescriptorRanges[r].OffsetInDescriptorsFromTableStart, D3D12_DESCRIPTOR_RANGE_OFFSET_APPEND);
					EXPECT_EQ(p.DescriptorTable.pDescriptorRanges[r].RegisterSpace, 0u);
				}
				break;
			case D3D12_ROOT_PARAMETER_TYPE_32BIT_CONSTANTS:
				EXPECT_EQ(p.Constants.ShaderRegister, e.shaderRegister);
				EXPECT_EQ(p.Constants.Num32BitValues, e.count);
				EXPECT_EQ(p.Constants.RegisterSpace, 0u);
				break;
			// Constant buffer and shader resource views placed directly in the root share the
			// Descriptor member.
			default:
				EXPECT_EQ(p.Descriptor.ShaderRegister, e.shaderRegister);
				EXPECT_EQ(p.Descriptor.RegisterSpace, 0u);
				break;
		}
	}

	// The two-range table: 3 SRVs at t2, then 2 UAVs at u0, right after the earlier tables' ranges.
	const D3D12_DESCRIPTOR_RANGE* ranges = desc.pParameters[Tfx::ReadbackTargets].DescriptorTable.pDescriptorRanges;
	// Tables take their ranges from one shared array in the order they are added: textures use
	// slot 0, the sampler slot 1 and the readback targets slots 2 and 3. That gives the total of 4
	// checked below.
	EXPECT_EQ(ranges, desc.pParameters[Tfx::Sampler].DescriptorTable.pDescriptorRanges + 1);
	EXPECT_EQ(ranges[0].RangeType, D3D12_DESCRIPTOR_RANGE_TYPE_SRV);
	EXPECT_EQ(ranges[0].NumDescriptors, 3u);
	EXPECT_EQ(ranges[1].RangeType, D3D12_DESCRIPTOR_RANGE_TYPE_UAV);
	EXPECT_EQ(ranges[1].BaseShaderRegister, 0u);
	EXPECT_EQ(ranges[1].NumDescriptors, 2u);
	EXPECT_EQ(builder.GetDescriptorRangeCount(), 4u);

	D3D12RootSignatureBuilder utility;
	ASSERT_TRUE(D3D12RootSignatureLayouts::BuildUtility(utility));
	ASSERT_EQ(utility.GetDesc().NumParameters, 3u);
	EXPECT_EQ(utility.GetDesc().pParameters[0].Constants.Num32BitValues, 24u);
	EXPECT_EQ(utility.GetDesc().pParameters[2].DescriptorTable.pDescriptorRanges[0].RangeType, D3D12_DESCRIPTOR_RANGE_TYPE_SAMPLER);
}

TEST(D3D12RootSignatureBuilder, AdditionsPastTheStorageAreRefused)
{
	AssertionCapture assertions;
	D3D12RootSignatureBuilder builder;
	const D3D12_ROOT_SIGNATURE_DESC& desc = builder.GetDesc();

	// 16 ranges fill the range storage; one more table range is refused.
	for (uint32_t i = 0; i < D3D12RootSignatureBuilder::MaxDescriptorRanges / 2; i++)
	{
		// Every table takes two ranges, so eight tables use up all 16 ranges but only 8 of the 16
		// parameters. The refusal after the loop can then come only from the range limit.
		const D3D12RootSignatureBuilder::Range pair[] = {{D3D12_DESCRIPTOR_RANGE_TYPE_SRV, i, 1}, {D3D12_DESCRIPTOR_RANGE_TYPE_UAV, i, 1}};
		ASSERT_TRUE(builder.AddDescriptorTable(pair, D3D12_SHADER_VISIBILITY_PIXEL));
	}
	EXPECT_FALSE(builder.AddDescriptorTable(D3D12_DESCRIPTOR_RANGE_TYPE_SAMPLER, 0, 1, D3D12_SHADER_VISIBILITY_PIXEL));
	// The refused table must not leave a parameter behind, since that parameter would have no
	// range to point at.
	EXPECT_EQ(desc.NumParameters, 8u);
	EXPECT_EQ(builder.GetDescriptorRangeCount(), 16u);

	// Parameters without ranges still fit, up to 16.
	for (uint32_t i = 8; i < D3D12RootSignatureBuilder::MaxParameters; i++)
		ASSERT_TRUE(builder.AddCBVParameter(i, D3D12_SHADER_VISIBILITY_ALL));
	// All 16 parameters are now taken. Neither of these two calls needs a range, so both report
	// the parameter limit, after the earlier range report.
	EXPECT_FALSE(builder.Add32BitConstants(0, 4, D3D12_SHADER_VISIBILITY_VERTEX));
	EXPECT_FALSE(builder.AddSRVParameter(0, D3D12_SHADER_VISIBILITY_VERTEX));
	EXPECT_EQ(desc.NumParameters, 16u);
	EXPECT_EQ(assertions.messages(),
		(std::vector<std::string>{"Too many descriptor ranges", "Too many root parameters", "Too many root parameters"}));
}

TEST(D3D12RootSignatureBuilder, CreateClearsOnlyWhatItCreated)
{
	RecordingRootSignatureCreator creator;
	D3D12RootSignatureBuilder builder;
	ASSERT_TRUE(D3D12RootSignatureLayouts::BuildUtility(builder));
	// The clear is requested, but the creator returns null, so the description has to survive.
	EXPECT_FALSE(builder.Create(creator, true));
	ASSERT_EQ(creator.requests.size(), 1u);
	EXPECT_EQ(creator.requests[0].NumParameters, 3u);
	// Failed: the description stays for another try.
	EXPECT_EQ(builder.GetDesc().NumParameters, 3u);
	builder.Clear();
	EXPECT_EQ(builder.GetDesc().NumParameters, 0u);
	EXPECT_EQ(builder.GetDesc().Flags, D3D12_ROOT_SIGNATURE_FLAG_NONE);
	// Clear empties the count and the flags but leaves the parameter pointer set, so it is the
	// count that tells whether there are parameters.
	EXPECT_NE(builder.GetDesc().pParameters, nullptr);
}
