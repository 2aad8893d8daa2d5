#include "FakeD3D12PipelineCreator.h"

#include "FakeD3DPlatform.h"

namespace kvex::test
{
	class FakeD3D12PipelineCreator::PipelineState final : public ID3D12PipelineState
	{
	public:
		PipelineState(FakeD3D12PipelineCreator& owner, std::string cachedBlob, HRESULT cachedBlobResult)
			: m_owner(owner)
			, m_cachedBlob(std::move(cachedBlob))
			, m_cachedBlobResult(cachedBlobResult)
		{
			m_owner.livePipelines++;
		}

		HRESULT STDMETHODCALLTYPE QueryInterface(REFIID, void** object) override
		{
			*object = nullptr;
			return E_NOINTERFACE;
		}
		ULONG STDMETHODCALLTYPE AddRef() override { return ++m_references; }
		ULONG STDMETHODCALLTYPE Release() override
		{
			const ULONG remaining = --m_references;
			if (remaining == 0)
			{
				m_owner.livePipelines--;
				delete this;
			}
			return remaining;
		}

		HRESULT STDMETHODCALLTYPE GetPrivateData(REFGUID, UINT*, void*) override { return E_NOTIMPL; }
		HRESULT STDMETHODCALLTYPE SetPrivateData(REFGUID, UINT, const void*) override { return E_NOTIMPL; }
		HRESULT STDMETHODCALLTYPE SetPrivateDataInterface(REFGUID, const IUnknown*) override { return E_NOTIMPL; }
		HRESULT STDMETHODCALLTYPE SetName(const WCHAR*) override { return E_NOTIMPL; }
		HRESULT STDMETHODCALLTYPE GetDevice(REFIID, void** device) override
		{
			*device = nullptr;
			return E_NOTIMPL;
		}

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
		ULONG m_references = 1;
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
		requests.push_back(request);

		if (FAILED(createResult))
			return createResult;
		if (rejectCachedData && desc.CachedPSO.CachedBlobSizeInBytes != 0)
			return DriverVersionMismatch;
		*pipeline = D3DComPtr<ID3D12PipelineState>::Adopt(new PipelineState(*this, cachedBlob, cachedBlobResult));
		return S_OK;
	}
} // namespace kvex::test
