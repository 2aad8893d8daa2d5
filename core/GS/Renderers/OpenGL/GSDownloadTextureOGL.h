#pragma once

#include "core/GS/Renderers/Common/GSDownloadTexture.h"
#include "core/GS/Renderers/OpenGL/GLLoader.h"

#include <cstdint>
#include <memory>

struct GLTextureSupport;

// A read-back texture on OpenGL. With download buffers, a persistently mapped pixel-pack buffer
// that glReadPixels fills on the GPU's time, guarded by a fence that WaitForReadback waits for;
// otherwise 32-byte-aligned client memory that glReadPixels fills at once. Either way the memory
// stays mapped from creation to destruction, rows 64-byte aligned. GS thread only.
class GSDownloadTextureOGL final : public GSDownloadTexture
{
public:
	static constexpr uint32_t RowAlignment = 64;

	// None when the memory cannot be had (logged for a buffer that does not map).
	static std::unique_ptr<GSDownloadTextureOGL> Create(const GLTextureSupport& support, uint32_t width,
		uint32_t height, GSTextureFormat format);
	~GSDownloadTextureOGL() override;

	// Always reads level 0 of source.
	void QueueReadback(const GSRect& destRect, GSTexture* source, const GSRect& sourceRect, int32_t level,
		bool tightPitch) override;
	bool Map() override { return true; }
	void EndMap() override {}
	void WaitForReadback() override;

	bool UsesBuffer() const { return m_bufferId != 0; }
	uint32_t BufferSize() const { return m_bufferSize; }

private:
	GSDownloadTextureOGL(const GLTextureSupport& support, uint32_t width, uint32_t height, GSTextureFormat format);

	const GLTextureSupport& m_support;
	GLuint m_bufferId = 0;
	uint32_t m_bufferSize = 0;
	GLsync m_fence = nullptr;
	uint8_t* m_clientMemory = nullptr;
};
