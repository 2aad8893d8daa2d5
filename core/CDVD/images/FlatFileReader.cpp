/*
 * Serves an image whose bytes are stored just as they are read, so a chunk is simply a fixed-size
 * piece of the file. Opening records the file's size, and the later bounds checks rest on that
 * number. LocateChunk maps an offset to a piece, and FetchChunk copies that piece from the file
 * or, after precaching, from memory.
 */
#include "core/CDVD/images/FlatFileReader.h"

#include "common/Error.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <new>

FlatFileReader::FlatFileReader() = default;

FlatFileReader::~FlatFileReader()
{
	// Stopped here because a running worker may still call FetchChunk, which uses the file and
	// memory that are destroyed after this body.
	StopWorker();
}

bool FlatFileReader::OpenImage(std::string fileName, Error* error)
{
	m_fileName = std::move(fileName);
	m_file = FileSystem::OpenOwnedStdioFile(m_fileName, "rb", error);
	if (!m_file)
		return false;

	const std::int64_t size = FileSystem::StreamLength(m_file.get());
	// An empty file is refused along with an unknown size, so an opened image has at least one
	// chunk.
	if (size <= 0)
	{
		Error::StoreText(error, "Failed to determine file size.");
		m_file.reset();
		return false;
	}
	m_fileSize = static_cast<std::uint64_t>(size);
	return true;
}

ThreadedFileReader::Chunk FlatFileReader::LocateChunk(std::uint64_t offset)
{
	if (offset >= m_fileSize)
		return {};
	const std::uint64_t id = offset / ChunkBytes;
	const std::uint64_t start = id * ChunkBytes;
	// The last piece may be shorter. In a file of 300000 bytes, offset 270000 gives id 2, start
	// 262144 and a length of 37856.
	return {static_cast<std::int64_t>(id), start,
		static_cast<std::uint32_t>(std::min<std::uint64_t>(ChunkBytes, m_fileSize - start))};
}

int FlatFileReader::FetchChunk(void* destination, std::size_t room, std::int64_t id)
{
	if (id < 0)
		return -1;
	const std::uint64_t offset = static_cast<std::uint64_t>(id) * ChunkBytes;
	if (offset >= m_fileSize)
		return -1;
	// Follows the length rule of LocateChunk, limited further by the room the caller has.
	const std::size_t length =
		std::min<std::size_t>(room, static_cast<std::size_t>(std::min<std::uint64_t>(ChunkBytes, m_fileSize - offset)));

	if (m_memory)
	{
		std::memcpy(destination, m_memory.get() + offset, length);
		return static_cast<int>(length);
	}
	if (!m_file || FileSystem::SeekLarge(m_file.get(), static_cast<std::int64_t>(offset), SEEK_SET) != 0)
		return -1;
	// A short read counts as a failure and returns 0, not the number of bytes read; a bad id or a
	// failed seek returns -1.
	if (std::fread(destination, 1, length, m_file.get()) != length)
		return 0;
	return static_cast<int>(length);
}

bool FlatFileReader::PrecacheImage(ProgressCallback* progress, Error* error)
{
	if (!m_file)
	{
		Error::StoreText(error, "The image file is not open.");
		return false;
	}
	if (!HasMemoryForPrecache(m_fileSize, error))
		return false;

	std::unique_ptr<std::uint8_t[]> memory(new (std::nothrow) std::uint8_t[m_fileSize]);
	if (!memory)
	{
		Error::StoreText(error, "Failed to allocate memory for precaching.");
		return false;
	}
	if (FileSystem::SeekLarge(m_file.get(), 0, SEEK_SET) != 0)
	{
		Error::StoreErrnoWithPrefix(error, "fseek() failed: ", errno);
		return false;
	}
	const std::size_t read = FileSystem::ReadWithProgress(m_file.get(), memory.get(), m_fileSize, progress, error,
		PrecacheStepBytes);
	if (read != m_fileSize)
		return false;

	// Every later read comes from memory.
	m_memory = std::move(memory);
	m_file.reset();
	return true;
}

void FlatFileReader::CloseImage()
{
	if (!m_file)
		return;
	m_file.reset();
	m_fileSize = 0;
}

std::uint32_t FlatFileReader::CountBlocks()
{
	const std::uint64_t start = GetStartOffset();
	const std::uint32_t length = GetBlockLength();
	if (length == 0 || m_fileSize <= start)
		return 0;
	// Only whole blocks count: 5000 bytes from offset 0 in blocks of 2048 give 2.
	return static_cast<std::uint32_t>(std::min<std::uint64_t>((m_fileSize - start) / length, UINT32_MAX));
}
