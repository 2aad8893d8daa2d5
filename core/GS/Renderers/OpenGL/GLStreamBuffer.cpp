#include "core/GS/Renderers/OpenGL/GLStreamBuffer.h"

#include "common/Assertions.h"
#include "common/Logging.h"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>
#include <string_view>

namespace
{
	constexpr size_t kCpuCopyAlignment = 32;

	// The ring of the persistently mapped kind. The write position only grows until a mapping no
	// longer fits; the next map then fences the tail and starts over at 0. Every block the position
	// has left behind gets a fence, and a block is handed out again only after its fence signalled,
	// so the CPU never writes bytes the GPU may still read.
	class SyncingStreamBuffer : public GLStreamBuffer
	{
	public:
		MappingResult Map(uint32_t alignment, uint32_t minSize) override
		{
			if (minSize > GetChunkSize())
				return RefuseMap(minSize);

			KVEX_ASSERT(alignment > 0);
			alignment = std::max(alignment, 1u);
			if (m_position > 0)
				m_position = (m_position + alignment - 1) / alignment * alignment;

			// Aligning the end of the buffer may step past it; there are no blocks beyond.
			FenceBlocksBefore(std::min(m_position / m_bucketSize, m_usedBlocks));
			WaitForBlocksBefore(std::min((m_position + minSize) / m_bucketSize + 1, m_blockCount));

			if (m_position + minSize > m_size)
			{
				// The tail up to the end of the buffer is done with; start over at block 0 once the
				// GPU has finished with it.
				FenceBlocksBefore(m_usedBlocks);
				m_position = 0;
				m_usedBlockIndex = 0;
				m_availableBlockIndex = 0;
				WaitForBlocksBefore(std::min(minSize / m_bucketSize + 1, m_blockCount));
			}

			const uint32_t available = std::min(m_bucketSize * m_availableBlockIndex, m_size);
			MappingResult result;
			result.pointer = m_mappedPointer + m_position;
			result.bufferOffset = m_position;
			result.indexAligned = m_position / alignment;
			result.spaceAligned = (available - m_position) / alignment;
			m_mappedSpace = available - m_position;
			return result;
		}

		void Unmap(uint32_t usedSize) override
		{
			// The mapping is coherent: nothing to flush.
			KVEX_ASSERT_MSG(usedSize <= m_mappedSpace, "stream buffer unmapped more than it mapped");
			m_position += std::min(usedSize, m_mappedSpace);
			m_mappedSpace = 0;
		}

		uint32_t GetChunkSize() const override { return m_size / m_blockCount; }

	protected:
		SyncingStreamBuffer(GLenum target, GLuint bufferId, uint32_t size, uint32_t blocks, uint8_t* mappedPointer)
			: GLStreamBuffer(target, bufferId, size)
			, m_blockCount(blocks)
			, m_bucketSize((size + blocks - 1) / blocks)
			// Every block that holds bytes of the buffer; all of them when the size is a multiple of
			// the block count.
			, m_usedBlocks((size + m_bucketSize - 1) / m_bucketSize)
			, m_availableBlockIndex(blocks)
			, m_mappedPointer(mappedPointer)
		{
		}

		~SyncingStreamBuffer() override
		{
			for (GLsync& fence : m_fences)
			{
				if (fence)
					glDeleteSync(fence);
				fence = nullptr;
			}
		}

	private:
		void FenceBlocksBefore(uint32_t end)
		{
			for (; m_usedBlockIndex < end; m_usedBlockIndex++)
			{
				KVEX_ASSERT(!m_fences[m_usedBlockIndex]);
				m_fences[m_usedBlockIndex] = glFenceSync(GL_SYNC_GPU_COMMANDS_COMPLETE, 0);
			}
		}

		// Blocks past the buffer's end never had a fence and need no wait.
		void WaitForBlocksBefore(uint32_t end)
		{
			for (; m_availableBlockIndex < end; m_availableBlockIndex++)
			{
				GLsync& fence = m_fences[m_availableBlockIndex];
				if (!fence)
					continue;
				glClientWaitSync(fence, GL_SYNC_FLUSH_COMMANDS_BIT, GL_TIMEOUT_IGNORED);
				glDeleteSync(fence);
				fence = nullptr;
			}
		}

		const uint32_t m_blockCount;
		const uint32_t m_bucketSize;
		const uint32_t m_usedBlocks;
		uint32_t m_position = 0;
		uint32_t m_usedBlockIndex = 0;
		// The whole buffer is free before the first wrap.
		uint32_t m_availableBlockIndex;
		uint32_t m_mappedSpace = 0;
		std::array<GLsync, BlockCount> m_fences = {};
		uint8_t* const m_mappedPointer;
	};

	class BufferStorageStreamBuffer final : public SyncingStreamBuffer
	{
	public:
		BufferStorageStreamBuffer(GLenum target, GLuint bufferId, uint32_t size, uint32_t blocks, uint8_t* mappedPointer)
			: SyncingStreamBuffer(target, bufferId, size, blocks, mappedPointer)
		{
		}

		~BufferStorageStreamBuffer() override
		{
			Bind();
			glUnmapBuffer(m_target);
			Unbind();
		}
	};

	// A CPU copy uploaded on every unmap: each mapping starts at offset 0, and the driver orders the
	// upload against the draws that still read the buffer.
	class BufferSubDataStreamBuffer : public GLStreamBuffer
	{
	public:
		BufferSubDataStreamBuffer(GLenum target, GLuint bufferId, uint32_t size, uint8_t* cpuCopy)
			: GLStreamBuffer(target, bufferId, size)
			, m_cpuCopy(cpuCopy)
		{
		}

		~BufferSubDataStreamBuffer() override { std::free(m_cpuCopy); }

		MappingResult Map(uint32_t alignment, uint32_t minSize) override
		{
			if (minSize > GetChunkSize())
				return RefuseMap(minSize);
			KVEX_ASSERT(alignment > 0);
			return {m_cpuCopy, 0, 0, m_size / std::max(alignment, 1u)};
		}

		void Unmap(uint32_t usedSize) override
		{
			if (usedSize == 0)
				return;
			KVEX_ASSERT_MSG(usedSize <= m_size, "stream buffer unmapped more than it mapped");
			Bind();
			Upload(std::min(usedSize, m_size));
		}

		uint32_t GetChunkSize() const override { return m_size; }

	protected:
		virtual void Upload(uint32_t usedSize) { glBufferSubData(m_target, 0, usedSize, m_cpuCopy); }

		uint8_t* const m_cpuCopy;
	};

	// The same, but the storage is re-specified on every upload, which drivers other than NVIDIA's
	// handle better than an update of a buffer still in use.
	class BufferDataStreamBuffer final : public BufferSubDataStreamBuffer
	{
	public:
		using BufferSubDataStreamBuffer::BufferSubDataStreamBuffer;

	protected:
		void Upload(uint32_t usedSize) override { glBufferData(m_target, usedSize, m_cpuCopy, GL_STREAM_DRAW); }
	};

	void LogCreateFailure(std::string_view what, uint32_t size)
	{
		Logging::WriteFormatted(
			LogLevel::Info, ConsoleColour::StrongRed, "GL: Failed to create stream buffer of {} bytes: {}", size, what);
	}
} // namespace

GLStreamBuffer::GLStreamBuffer(GLenum target, GLuint bufferId, uint32_t size)
	: m_target(target)
	, m_bufferId(bufferId)
	, m_size(size)
{
}

GLStreamBuffer::~GLStreamBuffer()
{
	glDeleteBuffers(1, &m_bufferId);
}

void GLStreamBuffer::Bind() const
{
	glBindBuffer(m_target, m_bufferId);
}

void GLStreamBuffer::Unbind() const
{
	glBindBuffer(m_target, 0);
}

GLStreamBuffer::MappingResult GLStreamBuffer::RefuseMap(uint32_t minSize) const
{
	Logging::WriteFormatted(LogLevel::Info, ConsoleColour::StrongRed,
		"GL: Stream buffer mapping of {} bytes refused: the buffer hands out at most {} bytes at once", minSize,
		GetChunkSize());
	return {nullptr, 0, 0, 0};
}

std::unique_ptr<GLStreamBuffer> GLStreamBuffer::Create(GLenum target, uint32_t size, uint32_t blocks)
{
	if (blocks == 0 || blocks > BlockCount)
	{
		LogCreateFailure("the block count is outside 1 to 16", size);
		return nullptr;
	}
	// The ring needs a byte per block at least.
	if (size < blocks)
	{
		LogCreateFailure("the size is below the block count", size);
		return nullptr;
	}

	if (GLLoader::HasVersion(4, 4) || GLLoader::Has(GLFeature::ARB_buffer_storage))
	{
		glGetError();
		GLuint buffer = 0;
		glGenBuffers(1, &buffer);
		glBindBuffer(target, buffer);
		glBufferStorage(target, size, nullptr, GL_MAP_WRITE_BIT | GL_MAP_PERSISTENT_BIT | GL_MAP_COHERENT_BIT);
		if (glGetError() == GL_NO_ERROR)
		{
			void* mapping = glMapBufferRange(target, 0, size, GL_MAP_WRITE_BIT | GL_MAP_PERSISTENT_BIT);
			if (mapping)
				return std::make_unique<BufferStorageStreamBuffer>(target, buffer, size, blocks, static_cast<uint8_t*>(mapping));
			// No recovery from here but to report it: the caller fails the device or takes its slow path.
			LogCreateFailure("the persistent mapping failed", size);
			glBindBuffer(target, 0);
			glDeleteBuffers(1, &buffer);
			return nullptr;
		}
		// Storage was refused: try a plain buffer.
		glBindBuffer(target, 0);
		glDeleteBuffers(1, &buffer);
	}

	const GLubyte* vendor = glGetString(GL_VENDOR);
	const bool nvidia = vendor && std::strstr(reinterpret_cast<const char*>(vendor), "NVIDIA");

	glGetError();
	GLuint buffer = 0;
	glGenBuffers(1, &buffer);
	glBindBuffer(target, buffer);
	glBufferData(target, size, nullptr, GL_STREAM_DRAW);
	if (glGetError() != GL_NO_ERROR)
	{
		glBindBuffer(target, 0);
		glDeleteBuffers(1, &buffer);
		return nullptr;
	}

	// Rounded up to the alignment, as aligned_alloc requires.
	const size_t copySize = (static_cast<size_t>(size) + kCpuCopyAlignment - 1) / kCpuCopyAlignment * kCpuCopyAlignment;
	auto* cpuCopy = static_cast<uint8_t*>(std::aligned_alloc(kCpuCopyAlignment, std::max<size_t>(copySize, kCpuCopyAlignment)));
	if (!cpuCopy)
	{
		LogCreateFailure("the CPU copy could not be allocated", size);
		glBindBuffer(target, 0);
		glDeleteBuffers(1, &buffer);
		return nullptr;
	}
	if (nvidia)
		return std::make_unique<BufferSubDataStreamBuffer>(target, buffer, size, cpuCopy);
	return std::make_unique<BufferDataStreamBuffer>(target, buffer, size, cpuCopy);
}
