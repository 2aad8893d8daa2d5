#pragma once

#include "core/GS/Renderers/OpenGL/GLLoader.h"

#include <cstdint>
#include <memory>

// A ring buffer through which per-draw data (vertices, indices, uniform blocks, texture uploads)
// streams to the GPU: a caller maps space, writes it with the CPU, unmaps what it wrote, and draws
// from the returned offset. The factory picks the kind the driver allows: one persistently mapped
// buffer cut into 16 blocks guarded by fences when buffer storage is available, else a CPU copy
// uploaded per unmap. Used on the GS thread, with the device's context current.
class GLStreamBuffer
{
public:
	struct MappingResult
	{
		void* pointer; // where the caller writes; null when the request was refused
		uint32_t bufferOffset; // byte offset in the GL buffer
		uint32_t indexAligned; // bufferOffset / alignment: the first element for element-sized alignments
		uint32_t spaceAligned; // room from bufferOffset on, in units of the alignment
	};

	// Blocks of the syncing kind, each with a fence: BlockCount unless created with fewer.
	static constexpr uint32_t BlockCount = 16;

	virtual ~GLStreamBuffer();

	GLStreamBuffer(const GLStreamBuffer&) = delete;
	GLStreamBuffer& operator=(const GLStreamBuffer&) = delete;

	// None for sizes below the block count and when GL refuses the buffer, its persistent mapping or
	// its CPU copy; the buffer made is left bound to its target. blocks (1 to BlockCount) is the
	// syncing kind's number of fenced blocks, so its chunk is size / blocks; the CPU-copy kinds
	// hand out their whole size either way.
	static std::unique_ptr<GLStreamBuffer> Create(GLenum target, uint32_t size, uint32_t blocks = BlockCount);

	GLenum GetTarget() const { return m_target; }
	GLuint GetGLBufferId() const { return m_bufferId; }
	uint32_t GetSize() const { return m_size; }

	void Bind() const;
	void Unbind() const;

	// Space for at least minSize bytes at an offset that is a multiple of alignment (any alignment
	// above 0, not only powers of two). The syncing kind waits for the GPU to finish with the
	// blocks it hands out again. A minSize above GetChunkSize is refused: pointer null, logged;
	// callers split larger writes or take a direct path.
	virtual MappingResult Map(uint32_t alignment, uint32_t minSize) = 0;
	// Commits usedSize bytes (at most what the mapping offered) of the last mapping.
	virtual void Unmap(uint32_t usedSize) = 0;
	// The largest minSize Map grants: a block for the syncing kind, the whole size otherwise.
	virtual uint32_t GetChunkSize() const = 0;

protected:
	GLStreamBuffer(GLenum target, GLuint bufferId, uint32_t size);

	// Logs a refused Map; the result to return.
	MappingResult RefuseMap(uint32_t minSize) const;

	GLenum m_target;
	GLuint m_bufferId;
	uint32_t m_size;
};
