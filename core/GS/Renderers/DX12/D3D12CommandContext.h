#pragma once

#include "core/GS/Renderers/DX11/D3DComPtr.h"
#include "core/GS/Renderers/DX11/D3DHeaders.h"

#include <array>
#include <cstdint>
#include <span>
#include <vector>

// The device records through this context over ID3D12GraphicsCommandList. Render passes are
// emulated on the plain command list (the runtime here offers no ID3D12GraphicsCommandList4): a
// pass binds its targets, carries out its beginning accesses (CLEAR as a clear of the view,
// DISCARD as DiscardResource, PRESERVE and NO_ACCESS as nothing) and ends without work, since
// every ending access the device uses keeps the contents.
//
// In recording mode (for tests whose pipelines are stand-ins no driver can bind) pipeline
// changes and draws are kept in a list instead of being sent to the command list; the bindings
// and render passes made through the context are sent and also kept in the list, so that their
// order and values can be looked at.
class D3D12CommandContext
{
public:
	enum class BeginningAccess : uint8_t
	{
		Discard,
		Preserve,
		Clear,
		NoAccess,
	};

	struct RenderTarget
	{
		D3D12_CPU_DESCRIPTOR_HANDLE descriptor = {};
		ID3D12Resource* resource = nullptr;
		BeginningAccess access = BeginningAccess::Preserve;
		float clearColor[4] = {};
	};

	struct DepthStencil
	{
		D3D12_CPU_DESCRIPTOR_HANDLE descriptor = {};
		ID3D12Resource* resource = nullptr;
		BeginningAccess depthAccess = BeginningAccess::Preserve;
		BeginningAccess stencilAccess = BeginningAccess::NoAccess;
		float clearDepth = 0.0f;
		uint8_t clearStencil = 0;
		// The descriptor is a read-only depth view (the depth may be sampled while bound).
		bool readOnlyDepth = false;
	};

	// A call kept in recording mode.
	struct RecordedCall
	{
		enum class Kind : uint8_t
		{
			SetPipelineState,
			DrawInstanced,
			DrawIndexedInstanced,
			// Sent as well as kept.
			BeginRenderPass,
			SetRootSignature,
			SetDescriptorTable, // parameter, gpu
			SetRootConstants, // parameter, values
			SetVertexBuffer,
			SetIndexBuffer,
			SetTopology, // values[0]
			SetViewport, // values: x, y, width, height as float bits
			SetScissor, // values: left, top, right, bottom
			SetBlendFactor, // values: four floats as bits
			SetStencilRef, // values[0]
			SetRenderTargets, // targets' descriptors, depth
			SetRootConstantBuffer, // parameter, address
			SetRootShaderResource, // parameter, address
			ResourceBarrier, // values[0] the type, resource the one named first
		};

		Kind kind = Kind::SetPipelineState;
		ID3D12PipelineState* pipeline = nullptr;
		uint32_t count = 0; // vertices or indices per instance; render targets bound
		uint32_t instances = 0;
		uint32_t start = 0; // first vertex or index
		int32_t baseVertex = 0;
		uint32_t startInstance = 0;
		uint32_t parameter = 0; // root parameter
		D3D12_GPU_DESCRIPTOR_HANDLE gpu = {};
		D3D12_GPU_VIRTUAL_ADDRESS address = 0;
		ID3D12Resource* resource = nullptr;
		std::vector<uint32_t> values;
		// BeginRenderPass: the targets with their accesses; SetRenderTargets: the descriptors.
		std::vector<RenderTarget> targets;
		bool hasDepth = false;
		DepthStencil depth;
	};

	D3D12CommandContext() = default;
	D3D12CommandContext(const D3D12CommandContext&) = delete;
	D3D12CommandContext& operator=(const D3D12CommandContext&) = delete;

	void SetCommandList(ID3D12GraphicsCommandList* list) { m_list = list; }
	ID3D12GraphicsCommandList* GetCommandList() const { return m_list; }

	void SetRecordingMode(bool recording) { m_recording = recording; }
	bool IsRecordingMode() const { return m_recording; }
	const std::vector<RecordedCall>& RecordedCalls() const { return m_recorded; }
	void ClearRecordedCalls() { m_recorded.clear(); }

	// Binds the targets (at most 8 colour targets; depth may be null) and carries out the
	// beginning accesses.
	void BeginRenderPass(std::span<const RenderTarget> targets, const DepthStencil* depth);
	void EndRenderPass();
	bool InRenderPass() const { return m_in_render_pass; }

	void SetPipelineState(ID3D12PipelineState* pipeline);
	void SetGraphicsRootSignature(ID3D12RootSignature* rootSignature);
	void SetGraphicsRootDescriptorTable(uint32_t parameter, D3D12_GPU_DESCRIPTOR_HANDLE table);
	void SetGraphicsRoot32BitConstants(uint32_t parameter, std::span<const uint32_t> values);
	void SetGraphicsRootConstantBufferView(uint32_t parameter, D3D12_GPU_VIRTUAL_ADDRESS address);
	void SetGraphicsRootShaderResourceView(uint32_t parameter, D3D12_GPU_VIRTUAL_ADDRESS address);
	void ResourceBarrier(const D3D12_RESOURCE_BARRIER& barrier);
	void IASetVertexBuffer(const D3D12_VERTEX_BUFFER_VIEW& view);
	void IASetIndexBuffer(const D3D12_INDEX_BUFFER_VIEW& view);
	void IASetPrimitiveTopology(D3D_PRIMITIVE_TOPOLOGY topology);
	void RSSetViewport(const D3D12_VIEWPORT& viewport);
	void RSSetScissorRect(const D3D12_RECT& rect);
	void OMSetBlendFactor(const std::array<float, 4>& factor);
	void OMSetStencilRef(uint32_t reference);
	// Colour views (at most 8) and the depth view, or none.
	void OMSetRenderTargets(std::span<const D3D12_CPU_DESCRIPTOR_HANDLE> colour, const D3D12_CPU_DESCRIPTOR_HANDLE* depth);
	void DrawInstanced(uint32_t vertices, uint32_t instances, uint32_t startVertex, uint32_t startInstance);
	void DrawIndexedInstanced(uint32_t indices, uint32_t instances, uint32_t startIndex, int32_t baseVertex,
		uint32_t startInstance);

private:
	RecordedCall& Record(RecordedCall::Kind kind);
	// A call that sets one root parameter.
	RecordedCall& RecordParameter(RecordedCall::Kind kind, uint32_t parameter);

	ID3D12GraphicsCommandList* m_list = nullptr;
	bool m_recording = false;
	bool m_in_render_pass = false;
	std::vector<RecordedCall> m_recorded;
};
