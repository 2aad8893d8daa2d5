#pragma once

#include "core/GS/Renderers/DX11/D3DHeaders.h"

namespace kvex::test
{
	// The parts of a Direct3D 12 object a fake does not play: no other interfaces, no private
	// data, no names, no device. Counts its references and deletes itself at the last.
	template <typename Interface>
	class FakeD3D12DeviceChild : public Interface
	{
	public:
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
				delete this;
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

	protected:
		virtual ~FakeD3D12DeviceChild() = default;

	private:
		ULONG m_references = 1;
	};
} // namespace kvex::test
