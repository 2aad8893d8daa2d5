#pragma once

#include "core/GS/Renderers/DX12/D3D12PipelineCreator.h"

#include <cstdint>
#include <string>
#include <vector>

namespace kvex::test
{
	// Creates pipeline states that carry a cached blob of its choosing, and records every
	// description it is handed (with the cached data it came with).
	class FakeD3D12PipelineCreator final : public D3D12PipelineCreator
	{
	public:
		// An error of the driver for cached data it no longer accepts.
		static constexpr HRESULT DriverVersionMismatch = static_cast<HRESULT>(0x887E0002);

		struct Request
		{
			D3D12_GRAPHICS_PIPELINE_STATE_DESC desc;
			// The bytes of desc.CachedPSO, copied while the call lasted.
			std::string cachedData;
			// The shaders' bytecode and the input elements (with their semantic names), copied
			// likewise; desc's pointers to them are left dangling.
			std::string vertexShader;
			std::string pixelShader;
			std::vector<D3D12_INPUT_ELEMENT_DESC> inputElements;
			std::vector<std::string> semanticNames;
		};

		// The result of every creation.
		HRESULT createResult = S_OK;
		// The creation with this index (counted over requests) and every later one fail with
		// E_FAIL; -1 for none.
		int64_t failFromRequest = -1;
		// Refuses descriptions that bring cached data, as a driver does after an update.
		bool rejectCachedData = false;
		// What the pipelines' GetCachedBlob answers.
		std::string cachedBlob = "driver-blob";
		HRESULT cachedBlobResult = S_OK;

		std::vector<Request> requests;
		// Pipeline states handed out and not yet released.
		uint32_t livePipelines = 0;

		HRESULT CreateGraphicsPipelineState(const D3D12_GRAPHICS_PIPELINE_STATE_DESC& desc,
			D3DComPtr<ID3D12PipelineState>* pipeline) override;

	private:
		class PipelineState;
	};
} // namespace kvex::test
