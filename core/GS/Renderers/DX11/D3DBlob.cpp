/*
 * Implements a reference-counted byte buffer behind ID3D10Blob, and the function that allocates
 * it. A new blob starts with one reference, which passes to the caller of D3DCreateBlob, and it
 * deletes itself together with its bytes when Release takes the count to zero.
 */
#include "core/GS/Renderers/DX11/D3DBlob.h"

#include <atomic>
#include <memory>
#include <new>

namespace
{
	class D3DBlob final : public ID3D10Blob
	{
	public:
		D3DBlob(std::unique_ptr<unsigned char[]> data, SIZE_T size)
			: m_data(std::move(data))
			, m_size(size)
		{
		}

		HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** object) override
		{
			if (!object)
				return E_POINTER;
			if (IsEqualGUID(riid, D3DInterfaceId<ID3D10Blob>()) || IsEqualGUID(riid, D3DInterfaceId<IUnknown>()))
			{
				AddRef();
				*object = static_cast<ID3D10Blob*>(this);
				return S_OK;
			}
			*object = nullptr;
			return E_NOINTERFACE;
		}

		ULONG STDMETHODCALLTYPE AddRef() override { return m_references.fetch_add(1, std::memory_order_relaxed) + 1; }

		ULONG STDMETHODCALLTYPE Release() override
		{
			// Acquire-release order makes what other threads wrote before dropping their
			// references visible to the thread that deletes the blob.
			const ULONG remaining = m_references.fetch_sub(1, std::memory_order_acq_rel) - 1;
			if (remaining == 0)
				delete this;
			return remaining;
		}

		void* STDMETHODCALLTYPE GetBufferPointer() override { return m_data.get(); }
		SIZE_T STDMETHODCALLTYPE GetBufferSize() override { return m_size; }

	private:
		std::atomic<ULONG> m_references{1};
		std::unique_ptr<unsigned char[]> m_data;
		// The size as requested: an empty blob reports 0 although one byte is allocated.
		SIZE_T m_size;
	};
} // namespace

HRESULT D3DCreateBlob(SIZE_T size, ID3DBlob** blob)
{
	if (!blob)
		return E_POINTER;
	*blob = nullptr;
	// At least one byte, so that an empty blob still has a pointer to hand out.
	std::unique_ptr<unsigned char[]> data(new (std::nothrow) unsigned char[size ? size : 1]());
	if (!data)
		return E_OUTOFMEMORY;
	*blob = new (std::nothrow) D3DBlob(std::move(data), size);
	return *blob ? S_OK : E_OUTOFMEMORY;
}
