/*
 * Declares a read-back buffer for Direct3D 12 that is built only through its factory, because the
 * constructor is private. Beside the buffer it stores a fence value, so that a copy recorded on
 * the GPU can be matched with the moment its bytes may be read.
 */
#pragma once

#include "core/GS/Renderers/Common/GSDownloadTexture.h"
#include "core/GS/Renderers/DX11/D3DComPtr.h"
#include "core/GS/Renderers/DX11/D3DHeaders.h"
#include "core/GS/Renderers/DX12/D3D12MemAlloc.h"

#include <memory>

class GSDevice12;

// A read-back buffer that texture rectangles are copied into and the CPU maps.
class GSDownloadTexture12 final : public GSDownloadTexture
{
public:
	// Null, logged, when the buffer cannot be made.
	static std::unique_ptr<GSDownloadTexture12> Create(GSDevice12& device, uint32_t width, uint32_t height,
		GSTextureFormat format);
	~GSDownloadTexture12() override;

	void QueueReadback(const GSRect& destRect, GSTexture* source, const GSRect& sourceRect, int32_t level,
		bool tightPitch) override;
	bool Map() override;
	void EndMap() override;
	void WaitForReadback() override;

	ID3D12Resource* GetBuffer() const { return m_buffer.Get(); }
	uint64_t GetBufferSize() const { return m_buffer_size; }
	uint64_t GetCopyFenceValue() const { return m_copy_fence_value; }

private:
	GSDownloadTexture12(GSDevice12& device, uint32_t width, uint32_t height, GSTextureFormat format);

	GSDevice12& m_device;
	// A raw pointer, unlike m_buffer: it is not released by going out of scope and needs an
	// explicit Release.
	D3D12MA::Allocation* m_allocation = nullptr;
	D3DComPtr<ID3D12Resource> m_buffer;
	uint64_t m_copy_fence_value = 0;
	uint64_t m_buffer_size = 0;
};
