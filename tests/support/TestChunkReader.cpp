/*
 * Serves a computed image through the ThreadedFileReader hooks and lets a test steer the fetches.
 * LocateChunk maps an offset to its chunk, and FetchChunk records the id, waits at the gate if it
 * is closed, then fails or fills the buffer. The record, the failing ids and the gate share one
 * mutex, and one condition variable carries both "a fetch has arrived" and "the gate is open".
 */
#include "TestChunkReader.h"

#include <algorithm>

namespace kvex::test
{
	TestChunkReader::TestChunkReader(std::uint64_t imageBytes, std::uint32_t chunkBytes)
		: m_imageBytes(imageBytes)
		, m_chunkBytes(chunkBytes)
	{
	}

	TestChunkReader::~TestChunkReader()
	{
		// The gate opens first, since a fetch held at it could not return to let the worker stop.
		OpenGate();
		StopWorker();
	}

	std::uint8_t TestChunkReader::ByteAt(std::uint64_t offset)
	{
		// The shifted terms keep the pattern from repeating every 256 bytes: offset 44 gives 0x34,
		// offset 300 gives 0x35.
		return static_cast<std::uint8_t>((offset * 7) ^ (offset >> 8) ^ (offset >> 16));
	}

	void TestChunkReader::FailChunk(std::int64_t id)
	{
		std::lock_guard lock(m_lock);
		m_failing.insert(id);
	}

	void TestChunkReader::CloseGate()
	{
		std::lock_guard lock(m_lock);
		m_gateClosed = true;
	}

	void TestChunkReader::OpenGate()
	{
		{
			std::lock_guard lock(m_lock);
			m_gateClosed = false;
		}
		m_changed.notify_all();
	}

	std::int64_t TestChunkReader::WaitForFetchAtGate()
	{
		std::unique_lock lock(m_lock);
		m_changed.wait(lock, [this]() { return m_waitingAtGate >= 0; });
		return m_waitingAtGate;
	}

	std::vector<std::int64_t> TestChunkReader::FetchedChunks() const
	{
		std::lock_guard lock(m_lock);
		return m_fetched;
	}

	void TestChunkReader::ClearFetched()
	{
		std::lock_guard lock(m_lock);
		m_fetched.clear();
	}

	std::uint32_t TestChunkReader::CountBlocks()
	{
		const std::uint64_t start = GetStartOffset();
		// A stride of 0 means records lie back to back, one block length apart; a partial record
		// at the end is not counted.
		const std::uint32_t stride = GetRecordStride() != 0 ? GetRecordStride() : GetBlockLength();
		return m_imageBytes > start ? static_cast<std::uint32_t>((m_imageBytes - start) / stride) : 0;
	}

	ThreadedFileReader::Chunk TestChunkReader::LocateChunk(std::uint64_t offset)
	{
		if (offset >= m_imageBytes)
			return {};
		const std::uint64_t id = offset / m_chunkBytes;
		const std::uint64_t start = id * m_chunkBytes;
		// The last chunk may be short: with 2500 bytes in chunks of 1000, offset 2100 gives id 2,
		// start 2000, length 500.
		return {static_cast<std::int64_t>(id), start,
			static_cast<std::uint32_t>(std::min<std::uint64_t>(m_chunkBytes, m_imageBytes - start))};
	}

	int TestChunkReader::FetchChunk(void* destination, std::size_t room, std::int64_t id)
	{
		std::unique_lock lock(m_lock);
		// Recorded before the gate and the failure test, so held and failed fetches are listed
		// too.
		m_fetched.push_back(id);
		if (m_gateClosed)
		{
			m_waitingAtGate = id;
			m_changed.notify_all();
			// The wait releases m_lock, which OpenGate and WaitForFetchAtGate need in the
			// meantime.
			m_changed.wait(lock, [this]() { return !m_gateClosed; });
			m_waitingAtGate = -1;
		}
		// Tested after the gate, so FailChunk still affects a fetch that is being held.
		if (id < 0 || m_failing.count(id))
			return -1;
		const Chunk chunk = LocateChunk(static_cast<std::uint64_t>(id) * m_chunkBytes);
		if (chunk.id < 0)
			return -1;
		const std::size_t length = std::min<std::size_t>(chunk.length, room);
		auto* bytes = static_cast<std::uint8_t*>(destination);
		for (std::size_t i = 0; i < length; i++)
			bytes[i] = ByteAt(chunk.offset + i);
		return static_cast<int>(length);
	}

	bool TestChunkReader::OpenImage(std::string fileName, Error*)
	{
		m_fileName = std::move(fileName);
		return true;
	}

	bool TestChunkReader::PrecacheImage(ProgressCallback*, Error* error)
	{
		return HasMemoryForPrecache(m_imageBytes, error);
	}

	void TestChunkReader::CloseImage()
	{
	}
} // namespace kvex::test
