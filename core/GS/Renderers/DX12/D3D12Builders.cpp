/*
 * Collects pipeline and root-signature settings in Direct3D 12 description structures, then hands
 * them to the pipeline cache or the root-signature creator. Each builder owns the arrays its
 * description points into, and the element and parameter counts inside the description double as
 * the index of the next free slot. Limits are checked before anything is written, so a refused
 * call leaves the builder unchanged. A successful Create clears the builder by default, so the
 * next object starts from the cleared state and must be described in full.
 */
#include "core/GS/Renderers/DX12/D3D12Builders.h"

#include "core/GS/Renderers/DX12/D3D12RootSignatureCreator.h"
#include "core/GS/Renderers/DX12/D3D12ShaderCache.h"

#include "common/Assertions.h"

#include <cstring>

namespace
{
	// Each bit enables one sample; a zeroed mask would drop every sample and nothing would be
	// drawn.
	constexpr UINT kAllSamples = 0xFFFFFFFFu;
	constexpr UINT kColorWriteAll = D3D12_COLOR_WRITE_ENABLE_ALL;
	// A range placed right after the previous range of its table.
	constexpr UINT kAppendRange = D3D12_DESCRIPTOR_RANGE_OFFSET_APPEND;

	// A pipeline has eight colour targets; a larger index would write past the description's arrays.
	bool ValidTarget(uint32_t rt, const char* function)
	{
		if (rt < D3D12_SIMULTANEOUS_RENDER_TARGET_COUNT)
			return true;
		ReportAssertionFailure(__FILE__, __LINE__, function, "Render target index out of range");
		return false;
	}
} // namespace

D3D12GraphicsPipelineBuilder::D3D12GraphicsPipelineBuilder()
{
	Clear();
}

void D3D12GraphicsPipelineBuilder::Clear()
{
	// Zero is not a usable default for every field: fill mode, cull mode and topology type have no
	// valid zero value, and a zero write mask stops colour output. Callers therefore set the
	// rasterizer, topology and blend state after each clear.
	std::memset(&m_desc, 0, sizeof(m_desc));
	std::memset(m_input_elements.data(), 0, sizeof(m_input_elements));
	m_desc.NodeMask = 1;
	m_desc.SampleMask = kAllSamples;
	m_desc.SampleDesc.Count = 1;
}

D3DComPtr<ID3D12PipelineState> D3D12GraphicsPipelineBuilder::Create(D3D12PipelineCreator& creator,
	D3D12ShaderCache& cache, bool clear)
{
	D3DComPtr<ID3D12PipelineState> pipeline = cache.GetPipelineState(creator, m_desc);
	// Clearing also drops the borrowed root-signature and bytecode pointers. Pass clear as false
	// to create several variants that differ in a few fields.
	if (pipeline && clear)
		Clear();
	return pipeline;
}

void D3D12GraphicsPipelineBuilder::SetRootSignature(ID3D12RootSignature* rootSignature)
{
	m_desc.pRootSignature = rootSignature;
}

void D3D12GraphicsPipelineBuilder::SetVertexShader(ID3DBlob* blob)
{
	// Only the address and size are stored and no reference is taken, so releasing the blob before
	// Create leaves a dangling pointer. The blob is dereferenced here and must not be null.
	m_desc.VS.pShaderBytecode = blob->GetBufferPointer();
	m_desc.VS.BytecodeLength = blob->GetBufferSize();
}

void D3D12GraphicsPipelineBuilder::SetPixelShader(ID3DBlob* blob)
{
	m_desc.PS.pShaderBytecode = blob->GetBufferPointer();
	m_desc.PS.BytecodeLength = blob->GetBufferSize();
}

bool D3D12GraphicsPipelineBuilder::AddVertexAttribute(const char* semanticName, uint32_t semanticIndex,
	DXGI_FORMAT format, uint32_t inputSlot, uint32_t byteOffset)
{
	// The current count is the index of the new element: the first call fills slot 0, the
	// sixteenth slot 15, and a seventeenth finds index 16 and is refused.
	const uint32_t index = m_desc.InputLayout.NumElements;
	if (index >= MaxVertexAttributes)
	{
		ReportAssertionFailure(__FILE__, __LINE__, "D3D12GraphicsPipelineBuilder::AddVertexAttribute",
			"Too many vertex attributes");
		return false;
	}

	D3D12_INPUT_ELEMENT_DESC& element = m_input_elements[index];
	element.SemanticName = semanticName;
	element.SemanticIndex = semanticIndex;
	element.Format = format;
	element.InputSlot = inputSlot;
	element.AlignedByteOffset = byteOffset;
	element.InputSlotClass = D3D12_INPUT_CLASSIFICATION_PER_VERTEX_DATA;
	element.InstanceDataStepRate = 0;

	// Clear zeroes this pointer, so it is set again with each element; a layout without elements
	// keeps it null.
	m_desc.InputLayout.pInputElementDescs = m_input_elements.data();
	m_desc.InputLayout.NumElements = index + 1;
	return true;
}

void D3D12GraphicsPipelineBuilder::SetPrimitiveTopologyType(D3D12_PRIMITIVE_TOPOLOGY_TYPE type)
{
	m_desc.PrimitiveTopologyType = type;
}

void D3D12GraphicsPipelineBuilder::SetRasterizationState(D3D12_FILL_MODE fillMode, D3D12_CULL_MODE cullMode,
	bool frontCounterClockwise)
{
	m_desc.RasterizerState.FillMode = fillMode;
	m_desc.RasterizerState.CullMode = cullMode;
	m_desc.RasterizerState.FrontCounterClockwise = frontCounterClockwise;
}

void D3D12GraphicsPipelineBuilder::SetNoCullRasterizationState()
{
	SetRasterizationState(D3D12_FILL_MODE_SOLID, D3D12_CULL_MODE_NONE, false);
}

// Direct3D writes no depth while the depth test is off, whatever the write mask says. A pass that
// should write depth unconditionally needs depthTest on with the ALWAYS comparison.
void D3D12GraphicsPipelineBuilder::SetDepthState(bool depthTest, bool depthWrite, D3D12_COMPARISON_FUNC compareOp)
{
	m_desc.DepthStencilState.DepthEnable = depthTest;
	m_desc.DepthStencilState.DepthWriteMask = depthWrite ? D3D12_DEPTH_WRITE_MASK_ALL : D3D12_DEPTH_WRITE_MASK_ZERO;
	m_desc.DepthStencilState.DepthFunc = compareOp;
}

void D3D12GraphicsPipelineBuilder::SetNoDepthTestState()
{
	SetDepthState(false, false, D3D12_COMPARISON_FUNC_ALWAYS);
}

void D3D12GraphicsPipelineBuilder::SetStencilState(bool enable, uint8_t readMask, uint8_t writeMask,
	const D3D12_DEPTH_STENCILOP_DESC& front, const D3D12_DEPTH_STENCILOP_DESC& back)
{
	m_desc.DepthStencilState.StencilEnable = enable;
	m_desc.DepthStencilState.StencilReadMask = readMask;
	m_desc.DepthStencilState.StencilWriteMask = writeMask;
	m_desc.DepthStencilState.FrontFace = front;
	m_desc.DepthStencilState.BackFace = back;
}

void D3D12GraphicsPipelineBuilder::SetNoStencilState()
{
	// With stencil disabled the masks and face operations are not used, so zeroed ones will do.
	SetStencilState(false, 0, 0, D3D12_DEPTH_STENCILOP_DESC{}, D3D12_DEPTH_STENCILOP_DESC{});
}

bool D3D12GraphicsPipelineBuilder::SetBlendState(uint32_t rt, bool enable, D3D12_BLEND srcFactor,
	D3D12_BLEND dstFactor, D3D12_BLEND_OP op, D3D12_BLEND alphaSrcFactor, D3D12_BLEND alphaDstFactor,
	D3D12_BLEND_OP alphaOp, uint8_t writeMask)
{
	if (!ValidTarget(rt, "D3D12GraphicsPipelineBuilder::SetBlendState"))
		return false;
	D3D12_RENDER_TARGET_BLEND_DESC& target = m_desc.BlendState.RenderTarget[rt];
	target.BlendEnable = enable;
	target.SrcBlend = srcFactor;
	target.DestBlend = dstFactor;
	target.BlendOp = op;
	target.SrcBlendAlpha = alphaSrcFactor;
	target.DestBlendAlpha = alphaDstFactor;
	target.BlendOpAlpha = alphaOp;
	target.RenderTargetWriteMask = writeMask;
	// Without independent blending Direct3D applies target 0's settings to all targets, so
	// settings for a later target need the flag. Going back to target 0 does not turn it off
	// again.
	if (rt != 0)
		m_desc.BlendState.IndependentBlendEnable = TRUE;
	return true;
}

bool D3D12GraphicsPipelineBuilder::SetColorWriteMask(uint32_t rt, uint8_t writeMask)
{
	if (!ValidTarget(rt, "D3D12GraphicsPipelineBuilder::SetColorWriteMask"))
		return false;
	m_desc.BlendState.RenderTarget[rt].RenderTargetWriteMask = writeMask;
	return true;
}

void D3D12GraphicsPipelineBuilder::SetNoBlendingState()
{
	SetBlendState(0, false, D3D12_BLEND_ONE, D3D12_BLEND_ZERO, D3D12_BLEND_OP_ADD, D3D12_BLEND_ONE, D3D12_BLEND_ZERO,
		D3D12_BLEND_OP_ADD, kColorWriteAll);
	// SetBlendState leaves the flag alone for target 0, so one set earlier for a later target has
	// to be dropped here.
	m_desc.BlendState.IndependentBlendEnable = FALSE;
}

void D3D12GraphicsPipelineBuilder::ClearRenderTargets()
{
	m_desc.NumRenderTargets = 0;
	// All eight formats are reset, not just the ones in use, because Direct3D expects the formats
	// past the target count to be UNKNOWN.
	for (DXGI_FORMAT& format : m_desc.RTVFormats)
		format = DXGI_FORMAT_UNKNOWN;
}

bool D3D12GraphicsPipelineBuilder::SetRenderTarget(uint32_t rt, DXGI_FORMAT format)
{
	if (!ValidTarget(rt, "D3D12GraphicsPipelineBuilder::SetRenderTarget"))
		return false;
	m_desc.RTVFormats[rt] = format;
	// The count only grows, so targets may be set in any order. Setting target 2 first gives a
	// count of 3, with targets 0 and 1 still UNKNOWN until they are set; setting target 0
	// afterwards keeps the 3.
	if (m_desc.NumRenderTargets <= rt)
		m_desc.NumRenderTargets = rt + 1;
	return true;
}

void D3D12GraphicsPipelineBuilder::SetDepthStencilFormat(DXGI_FORMAT format)
{
	m_desc.DSVFormat = format;
}

D3D12RootSignatureBuilder::D3D12RootSignatureBuilder()
{
	Clear();
}

void D3D12RootSignatureBuilder::Clear()
{
	std::memset(&m_desc, 0, sizeof(m_desc));
	std::memset(m_params.data(), 0, sizeof(m_params));
	std::memset(m_descriptor_ranges.data(), 0, sizeof(m_descriptor_ranges));
	m_num_descriptor_ranges = 0;
	// The parameter array is a member and does not move, so this pointer is set once per clear and
	// only NumParameters changes as parameters are added.
	m_desc.pParameters = m_params.data();
}

D3DComPtr<ID3D12RootSignature> D3D12RootSignatureBuilder::Create(D3D12RootSignatureCreator& creator, bool clear)
{
	D3DComPtr<ID3D12RootSignature> rootSignature = creator.CreateRootSignature(m_desc);
	if (rootSignature && clear)
		Clear();
	return rootSignature;
}

void D3D12RootSignatureBuilder::SetInputAssemblerFlag()
{
	// Direct3D refuses a pipeline with an input layout if its root signature lacks this flag.
	m_desc.Flags = static_cast<D3D12_ROOT_SIGNATURE_FLAGS>(m_desc.Flags | D3D12_ROOT_SIGNATURE_FLAG_ALLOW_INPUT_ASSEMBLER_INPUT_LAYOUT);
}

// Hands out the next slot without claiming it. The caller fills the slot and then raises
// NumParameters, which is what makes the parameter part of the description and fixes its index.
D3D12_ROOT_PARAMETER* D3D12RootSignatureBuilder::NextParameter()
{
	if (m_desc.NumParameters >= MaxParameters)
	{
		ReportAssertionFailure(__FILE__, __LINE__, "D3D12RootSignatureBuilder::NextParameter", "Too many root parameters");
		return nullptr;
	}
	return &m_params[m_desc.NumParameters];
}

// Constants are stored in the root signature itself, at one DWORD per value out of the 64 that
// Direct3D allows. A root descriptor costs two and a table one; going over the total shows up when
// the signature is created, not here.
bool D3D12RootSignatureBuilder::Add32BitConstants(uint32_t shaderRegister, uint32_t num32BitValues,
	D3D12_SHADER_VISIBILITY visibility)
{
	D3D12_ROOT_PARAMETER* param = NextParameter();
	if (!param)
		return false;
	param->ParameterType = D3D12_ROOT_PARAMETER_TYPE_32BIT_CONSTANTS;
	param->ShaderVisibility = visibility;
	param->Constants.ShaderRegister = shaderRegister;
	param->Constants.RegisterSpace = 0;
	param->Constants.Num32BitValues = num32BitValues;
	m_desc.NumParameters++;
	return true;
}

bool D3D12RootSignatureBuilder::AddCBVParameter(uint32_t shaderRegister, D3D12_SHADER_VISIBILITY visibility)
{
	return AddRootDescriptor(D3D12_ROOT_PARAMETER_TYPE_CBV, shaderRegister, visibility);
}

bool D3D12RootSignatureBuilder::AddSRVParameter(uint32_t shaderRegister, D3D12_SHADER_VISIBILITY visibility)
{
	return AddRootDescriptor(D3D12_ROOT_PARAMETER_TYPE_SRV, shaderRegister, visibility);
}

// The view's address is bound directly in the root signature, so a parameter made here takes no
// descriptor range.
bool D3D12RootSignatureBuilder::AddRootDescriptor(D3D12_ROOT_PARAMETER_TYPE type, uint32_t shaderRegister,
	D3D12_SHADER_VISIBILITY visibility)
{
	D3D12_ROOT_PARAMETER* param = NextParameter();
	if (!param)
		return false;
	param->ParameterType = type;
	param->ShaderVisibility = visibility;
	param->Descriptor.ShaderRegister = shaderRegister;
	param->Descriptor.RegisterSpace = 0;
	m_desc.NumParameters++;
	return true;
}

bool D3D12RootSignatureBuilder::AddDescriptorTable(D3D12_DESCRIPTOR_RANGE_TYPE type, uint32_t baseShaderRegister,
	uint32_t count, D3D12_SHADER_VISIBILITY visibility)
{
	// The ranges are copied into the builder's own storage, so a local one is enough.
	const Range range = {type, baseShaderRegister, count};
	return AddDescriptorTable(std::span<const Range>(&range, 1), visibility);
}

bool D3D12RootSignatureBuilder::AddDescriptorTable(std::span<const Range> ranges, D3D12_SHADER_VISIBILITY visibility)
{
	// The used count never exceeds the maximum, so this subtraction cannot wrap. With 14 ranges
	// used, a table of 2 still fits and one of 3 is refused. The check comes before the parameter
	// slot is requested, so a failure of either kind leaves no stray ranges behind.
	if (ranges.size() > MaxDescriptorRanges - m_num_descriptor_ranges)
	{
		ReportAssertionFailure(__FILE__, __LINE__, "D3D12RootSignatureBuilder::AddDescriptorTable",
			"Too many descriptor ranges");
		return false;
	}
	D3D12_ROOT_PARAMETER* param = NextParameter();
	if (!param)
		return false;

	// The table's ranges are written one after another from here, so this address and the range
	// count describe them completely.
	D3D12_DESCRIPTOR_RANGE* first = &m_descriptor_ranges[m_num_descriptor_ranges];
	for (const Range& range : ranges)
	{
		D3D12_DESCRIPTOR_RANGE& out = m_descriptor_ranges[m_num_descriptor_ranges++];
		out.RangeType = range.type;
		out.NumDescriptors = range.count;
		out.BaseShaderRegister = range.baseShaderRegister;
		out.RegisterSpace = 0;
		// Direct3D works out the offsets itself: ranges of 4 and 1 descriptors start at offsets 0
		// and 4 of the table.
		out.OffsetInDescriptorsFromTableStart = kAppendRange;
	}

	param->ParameterType = D3D12_ROOT_PARAMETER_TYPE_DESCRIPTOR_TABLE;
	param->ShaderVisibility = visibility;
	param->DescriptorTable.NumDescriptorRanges = static_cast<UINT>(ranges.size());
	param->DescriptorTable.pDescriptorRanges = first;
	m_desc.NumParameters++;
	return true;
}
