#pragma once

#include "core/GS/Renderers/DX11/D3DComPtr.h"
#include "core/GS/Renderers/DX11/D3DHeaders.h"

#include <array>
#include <cstdint>
#include <span>

class D3D12PipelineCreator;
class D3D12RootSignatureCreator;
class D3D12ShaderCache;

// Fills a graphics pipeline description step by step and creates the pipeline through the shader
// and pipeline cache. The setters only write the fields they name. Pointers stored in the
// description (root signature, bytecode, semantic names) stay the caller's and must outlive
// Create. Not copyable: the description points into the builder's own element storage.
class D3D12GraphicsPipelineBuilder
{
public:
	static constexpr uint32_t MaxVertexAttributes = 16;

	D3D12GraphicsPipelineBuilder();
	D3D12GraphicsPipelineBuilder(const D3D12GraphicsPipelineBuilder&) = delete;
	D3D12GraphicsPipelineBuilder& operator=(const D3D12GraphicsPipelineBuilder&) = delete;

	// Everything zero except sample mask all ones, one sample and node mask 1.
	void Clear();

	// The cached or newly created pipeline, null on failure. With clear, a successful create
	// clears the builder; a failed one leaves the description as it was.
	D3DComPtr<ID3D12PipelineState> Create(D3D12PipelineCreator& creator, D3D12ShaderCache& cache, bool clear = true);

	void SetRootSignature(ID3D12RootSignature* rootSignature);
	void SetVertexShader(ID3DBlob* blob);
	void SetPixelShader(ID3DBlob* blob);

	// One per-vertex input element after the ones added before; past MaxVertexAttributes the
	// element is refused (reported as an assertion) and false returned.
	bool AddVertexAttribute(const char* semanticName, uint32_t semanticIndex, DXGI_FORMAT format, uint32_t inputSlot,
		uint32_t byteOffset);

	void SetPrimitiveTopologyType(D3D12_PRIMITIVE_TOPOLOGY_TYPE type);

	void SetRasterizationState(D3D12_FILL_MODE fillMode, D3D12_CULL_MODE cullMode, bool frontCounterClockwise);
	void SetNoCullRasterizationState();

	void SetDepthState(bool depthTest, bool depthWrite, D3D12_COMPARISON_FUNC compareOp);
	void SetNoDepthTestState();
	void SetStencilState(bool enable, uint8_t readMask, uint8_t writeMask, const D3D12_DEPTH_STENCILOP_DESC& front,
		const D3D12_DEPTH_STENCILOP_DESC& back);
	void SetNoStencilState();

	// Any render target but the first turns independent blending on. The target setters refuse
	// (false, reported) a target past the pipeline's eight.
	bool SetBlendState(uint32_t rt, bool enable, D3D12_BLEND srcFactor, D3D12_BLEND dstFactor, D3D12_BLEND_OP op,
		D3D12_BLEND alphaSrcFactor, D3D12_BLEND alphaDstFactor, D3D12_BLEND_OP alphaOp, uint8_t writeMask);
	bool SetColorWriteMask(uint32_t rt, uint8_t writeMask);
	// Independent blending off; target 0 writes its source unblended to all four channels.
	void SetNoBlendingState();

	// No colour targets; the depth-stencil format stays.
	void ClearRenderTargets();
	// The target's format; the target count grows to include it.
	bool SetRenderTarget(uint32_t rt, DXGI_FORMAT format);
	void SetDepthStencilFormat(DXGI_FORMAT format);

	const D3D12_GRAPHICS_PIPELINE_STATE_DESC& GetDesc() const { return m_desc; }

private:
	D3D12_GRAPHICS_PIPELINE_STATE_DESC m_desc;
	std::array<D3D12_INPUT_ELEMENT_DESC, MaxVertexAttributes> m_input_elements;
};

// Fills a root-signature description: parameters get consecutive indices in the order they are
// added, and the callers bind them by those indices. Every range and parameter is in register
// space 0. Not copyable: the description points into the builder's own storage.
class D3D12RootSignatureBuilder
{
public:
	static constexpr uint32_t MaxParameters = 16;
	static constexpr uint32_t MaxDescriptorRanges = 16;

	// One range of a descriptor table.
	struct Range
	{
		D3D12_DESCRIPTOR_RANGE_TYPE type;
		uint32_t baseShaderRegister;
		uint32_t count;
	};

	D3D12RootSignatureBuilder();
	D3D12RootSignatureBuilder(const D3D12RootSignatureBuilder&) = delete;
	D3D12RootSignatureBuilder& operator=(const D3D12RootSignatureBuilder&) = delete;

	void Clear();

	// The root signature, null on failure. With clear, a successful create clears the builder.
	D3DComPtr<ID3D12RootSignature> Create(D3D12RootSignatureCreator& creator, bool clear = true);

	void SetInputAssemblerFlag();

	// Each adds one parameter; past MaxParameters (or MaxDescriptorRanges for the ranges of a
	// table) nothing is added, the overflow is reported as an assertion and false returned.
	bool Add32BitConstants(uint32_t shaderRegister, uint32_t num32BitValues, D3D12_SHADER_VISIBILITY visibility);
	bool AddCBVParameter(uint32_t shaderRegister, D3D12_SHADER_VISIBILITY visibility);
	bool AddSRVParameter(uint32_t shaderRegister, D3D12_SHADER_VISIBILITY visibility);
	bool AddDescriptorTable(D3D12_DESCRIPTOR_RANGE_TYPE type, uint32_t baseShaderRegister, uint32_t count,
		D3D12_SHADER_VISIBILITY visibility);
	// One table of several ranges, each placed after the one before it.
	bool AddDescriptorTable(std::span<const Range> ranges, D3D12_SHADER_VISIBILITY visibility);

	const D3D12_ROOT_SIGNATURE_DESC& GetDesc() const { return m_desc; }
	uint32_t GetDescriptorRangeCount() const { return m_num_descriptor_ranges; }

private:
	// The next parameter slot, or null (reported) when all are taken.
	D3D12_ROOT_PARAMETER* NextParameter();
	// A root constant-buffer or shader-resource view.
	bool AddRootDescriptor(D3D12_ROOT_PARAMETER_TYPE type, uint32_t shaderRegister, D3D12_SHADER_VISIBILITY visibility);

	D3D12_ROOT_SIGNATURE_DESC m_desc;
	std::array<D3D12_ROOT_PARAMETER, MaxParameters> m_params;
	std::array<D3D12_DESCRIPTOR_RANGE, MaxDescriptorRanges> m_descriptor_ranges;
	uint32_t m_num_descriptor_ranges = 0;
};
