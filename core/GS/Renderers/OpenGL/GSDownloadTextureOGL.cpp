/*
 * Copies a rectangle of a texture's pixels into memory the CPU can read, through a pixel-pack
 * buffer or straight into client memory. Create chooses between the two once, and later calls tell
 * them apart by whether m_bufferId is nonzero; m_mapped points at the pixels in both cases. On the
 * buffer path QueueReadback only queues the copy and leaves a fence, so WaitForReadback has to run
 * before the pixels are read.
 */
#include "core/GS/Renderers/OpenGL/GSDownloadTextureOGL.h"

#include "common/Logging.h"
#include "core/GS/GSPerfCounters.h"
#include "core/GS/Renderers/OpenGL/GSTextureOGL.h"

#include <cstdlib>

namespace
{
	constexpr GLint kDefaultPackAlignment = 4;
}

GSDownloadTextureOGL::GSDownloadTextureOGL(const GLTextureSupport& support, uint32_t width, uint32_t height,
	GSTextureFormat format)
	: GSDownloadTexture(width, height, format)
	, m_support(support)
{
}

std::unique_ptr<GSDownloadTextureOGL> GSDownloadTextureOGL::Create(const GLTextureSupport& support, uint32_t width,
	uint32_t height, GSTextureFormat format)
{
	const size_t size = GSTexture::AlignedUploadSize(width, height, format, RowAlignment);
	// The size is kept in 32 bits, so a larger one is refused rather than cut short.
	if (size == 0 || size > UINT32_MAX)
		return nullptr;

	std::unique_ptr<GSDownloadTextureOGL> texture(new GSDownloadTextureOGL(support, width, height, format));
	texture->m_bufferSize = static_cast<uint32_t>(size);
	if (support.downloadBuffers)
	{
		glGenBuffers(1, &texture->m_bufferId);
		glBindBuffer(GL_PIXEL_PACK_BUFFER, texture->m_bufferId);
		// The persistent flag lets the GPU write while the buffer stays mapped. The coherent flag
		// makes those writes visible once the fence has signalled, without a memory barrier.
		glBufferStorage(GL_PIXEL_PACK_BUFFER, static_cast<GLsizeiptr>(size), nullptr,
			GL_MAP_READ_BIT | GL_MAP_PERSISTENT_BIT | GL_MAP_COHERENT_BIT);
		void* mapped = glMapBufferRange(GL_PIXEL_PACK_BUFFER, 0, static_cast<GLsizeiptr>(size),
			GL_MAP_READ_BIT | GL_MAP_PERSISTENT_BIT);
		glBindBuffer(GL_PIXEL_PACK_BUFFER, 0);
		if (!mapped)
		{
			Logging::InfoErrorPrintf("Failed to map persistent download buffer");
			glDeleteBuffers(1, &texture->m_bufferId);
			// The destructor runs as this returns; a zero id keeps it from unmapping and deleting
			// the buffer again.
			texture->m_bufferId = 0;
			return nullptr;
		}
		texture->m_mapped = static_cast<const uint8_t*>(mapped);
	}
	else
	{
		// std::aligned_alloc wants a size that is a multiple of the alignment, so it is rounded
		// up: 100 bytes become 128.
		texture->m_clientMemory = static_cast<uint8_t*>(std::aligned_alloc(32, (size + 31) / 32 * 32));
		if (!texture->m_clientMemory)
			return nullptr;
		texture->m_mapped = texture->m_clientMemory;
	}
	return texture;
}

GSDownloadTextureOGL::~GSDownloadTextureOGL()
{
	if (m_bufferId != 0)
	{
		if (m_fence)
			glDeleteSync(m_fence);
		glBindBuffer(GL_PIXEL_PACK_BUFFER, m_bufferId);
		glUnmapBuffer(GL_PIXEL_PACK_BUFFER);
		glBindBuffer(GL_PIXEL_PACK_BUFFER, 0);
		glDeleteBuffers(1, &m_bufferId);
	}
	std::free(m_clientMemory);
}

void GSDownloadTextureOGL::QueueReadback(const GSRect& destRect, GSTexture* source, const GSRect& sourceRect,
	int32_t /*level*/, bool tightPitch)
{
	GSTextureOGL* texture = static_cast<GSTextureOGL*>(source);
	// A clear still pending has to reach the texture first, or the read would return the contents
	// from before it.
	texture->CommitClear(true);

	m_currentPitch = AlignedRowPitch(tightPitch ? static_cast<uint32_t>(destRect.right - destRect.left) : m_width,
		RowAlignment);
	const size_t offset = TransferLayout(destRect).offset;
	GSLivePerfCounters[GSPerfCounters::Readbacks] += 1;

	const GLTextureFormatInfo& info = texture->GLFormat();
	glBindFramebuffer(GL_READ_FRAMEBUFFER, m_support.readFramebuffer);
	glFramebufferTexture2D(GL_READ_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, texture->GetID(), 0);
	glPixelStorei(GL_PACK_ALIGNMENT, 1 << info.pixelShift);
	// GL takes the pitch in pixels: 64 bytes at a pixelShift of 2 give a row length of 16.
	glPixelStorei(GL_PACK_ROW_LENGTH, static_cast<GLint>(m_currentPitch >> info.pixelShift));

	void* destination;
	if (m_bufferId != 0)
	{
		glBindBuffer(GL_PIXEL_PACK_BUFFER, m_bufferId);
		// While a pack buffer is bound, glReadPixels takes its pointer argument as a byte offset
		// into that buffer.
		destination = reinterpret_cast<void*>(offset);
	}
	else
	{
		destination = m_clientMemory + offset;
	}
	glReadPixels(sourceRect.left, sourceRect.top, sourceRect.right - sourceRect.left, sourceRect.bottom - sourceRect.top,
		info.pixelFormat, info.pixelType, destination);
	glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);

	if (m_bufferId != 0)
	{
		glBindBuffer(GL_PIXEL_PACK_BUFFER, 0);
		// The newest fence also covers the earlier copies, since it signals only after all
		// commands before it have completed.
		if (m_fence)
			glDeleteSync(m_fence);
		m_fence = glFenceSync(GL_SYNC_GPU_COMMANDS_COMPLETE, 0);
		m_copyQueued = true;
	}
	else
	{
		m_copyQueued = false;
	}
	glPixelStorei(GL_PACK_ROW_LENGTH, 0);
	// Back to GL's default, which every other read of the device assumes.
	glPixelStorei(GL_PACK_ALIGNMENT, kDefaultPackAlignment);
}

void GSDownloadTextureOGL::WaitForReadback()
{
	if (!m_copyQueued || !m_fence)
		return;
	m_copyQueued = false;
	// The flush bit sends the fence to the GPU; unflushed, it might never signal and the wait
	// would not end.
	glClientWaitSync(m_fence, GL_SYNC_FLUSH_COMMANDS_BIT, GL_TIMEOUT_IGNORED);
	glDeleteSync(m_fence);
	m_fence = nullptr;
}
