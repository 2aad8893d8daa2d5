/*
 * Records each graphics pipeline request by value, then either fails as scripted or hands out a
 * pipeline state that carries the chosen blob. Recording comes before the failure checks, so
 * requests holds refused creations too. Each pipeline state counts itself in livePipelines through
 * a reference to the creator, which must outlive it.
 */
#include "FakeD3D12PipelineCreator.h"

#include "FakeD3D12DeviceChild.h"
#include "FakeD3DPlatform.h"

namespace kvex::test
{
	class FakeD3D12PipelineCreator::PipelineState final : public FakeD3D12DeviceChild<ID3D12PipelineState>
	{
	public:
		// Holds its own copy of the blob and result, so later changes to the creator's settings
		// affect only pipelines created afterwards.
		PipelineState(FakeD3D12PipelineCreator& owner, std::string cachedBlob, HRESULT cachedBlobResult)
			: m_owner(owner)
			, m_cachedBlob(std::move(cachedBlob))
			, m_cachedBlobResult(cachedBlobResult)
		{
			m_owner.livePipelines++;
		}

		~PipelineState() override { m_owner.livePipelines--; }

		HRESULT STDMETHODCALLTYPE GetCachedBlob(ID3DBlob** blob) override
		{
			*blob = nullptr;
			if (FAILED(m_cachedBlobResult))
				return m_cachedBlobResult;
			*blob = MakeBlob(m_cachedBlob).Detach();
			return *blob ? S_OK : E_OUTOFMEMORY;
		}

	private:
		FakeD3D12PipelineCreator& m_owner;
		std::string m_cachedBlob;
		HRESULT m_cachedBlobResult;
	};

	HRESULT FakeD3D12PipelineCreator::CreateGraphicsPipelineState(const D3D12_GRAPHICS_PIPELINE_STATE_DESC& desc,
		D3DComPtr<ID3D12PipelineState>* pipeline)
	{
		Request request;
		request.desc = desc;
		if (desc.CachedPSO.pCachedBlob)
			request.cachedData.assign(static_cast<const char*>(desc.CachedPSO.pCachedBlob), desc.CachedPSO.CachedBlobSizeInBytes);
		// The description's pointer is the caller's, valid only during the call.
		request.desc.CachedPSO = {};
		if (desc.VS.pShaderBytecode)
			request.vertexShader.assign(static_cast<const char*>(desc.VS.pShaderBytecode), desc.VS.BytecodeLength);
		if (desc.PS.pShaderBytecode)
			request.pixelShader.assign(static_cast<const char*>(desc.PS.pShaderBytecode), desc.PS.BytecodeLength);
		for (UINT i = 0; i < desc.InputLayout.NumElements; i++)
		{
			// The copied element still holds the caller's SemanticName pointer, so names are to be
			// read from semanticNames at the same index.
			request.inputElements.push_back(desc.InputLayout.pInputElementDescs[i]);
			request.semanticNames.emplace_back(desc.InputLayout.pInputElementDescs[i].SemanticName);
		}
		request.desc.InputLayout.pInputElementDescs = nullptr;
		request.desc.VS.pShaderBytecode = nullptr;
		request.desc.PS.pShaderBytecode = nullptr;
		requests.push_back(request);

		// The request just added is counted, so its index is size() - 1: with failFromRequest at
		// 2, the third creation is the first to fail.
		if (failFromRequest >= 0 && requests.size() > static_cast<size_t>(failFromRequest))
			return E_FAIL;
		if (FAILED(createResult))
			return createResult;
		// Looks at the caller's description, because the recorded one has had CachedPSO cleared.
		if (rejectCachedData && desc.CachedPSO.CachedBlobSizeInBytes != 0)
			return DriverVersionMismatch;
		*pipeline = D3DComPtr<ID3D12PipelineState>::Adopt(new PipelineState(*this, cachedBlob, cachedBlobResult));
		return S_OK;
	}
} // namespace kvex::test
