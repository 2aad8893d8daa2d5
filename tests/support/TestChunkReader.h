#pragma once

#include "core/CDVD/images/ThreadedFileReader.h"

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <set>
#include <vector>

namespace kvex::test
{
	// A threaded reader over a made-up image (byte i is ByteAt(i)) cut into chunks of a chosen
	// size. It records the id of every chunk it fetches, fails the chunks it is told to, and can
	// hold fetches at a gate until the test opens it, so tests see what the worker does without
	// waiting on time.
	class TestChunkReader final : public ThreadedFileReader
	{
	public:
		TestChunkReader(std::uint64_t imageBytes, std::uint32_t chunkBytes);
		~TestChunkReader() override;

		static std::uint8_t ByteAt(std::uint64_t offset);

		void FailChunk(std::int64_t id);
		// While the gate is closed every fetch waits at it.
		void CloseGate();
		void OpenGate();
		// Waits until a fetch waits at the closed gate, and gives its chunk id.
		std::int64_t WaitForFetchAtGate();

		std::vector<std::int64_t> FetchedChunks() const;
		void ClearFetched();

		using ThreadedFileReader::IsCancelRequested;
		using ThreadedFileReader::SetRecordStride;
		using ThreadedFileReader::WaitUntilIdle;

		std::uint32_t CountBlocks() override;

	protected:
		Chunk LocateChunk(std::uint64_t offset) override;
		int FetchChunk(void* destination, std::size_t room, std::int64_t id) override;
		bool OpenImage(std::string fileName, Error* error) override;
		// Only asks the free-memory rule.
		bool PrecacheImage(ProgressCallback* progress, Error* error) override;
		void CloseImage() override;

	private:
		const std::uint64_t m_imageBytes;
		const std::uint32_t m_chunkBytes;

		mutable std::mutex m_lock;
		std::condition_variable m_changed;
		std::vector<std::int64_t> m_fetched;
		std::set<std::int64_t> m_failing;
		bool m_gateClosed = false;
		std::int64_t m_waitingAtGate = -1;
	};
} // namespace kvex::test
