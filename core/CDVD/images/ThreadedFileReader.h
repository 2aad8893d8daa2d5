#pragma once

#include "common/Threading.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>

class Error;
class ProgressCallback;

// The base of every disc-image file reader. A concrete reader only knows how its image is cut
// into chunks (a plain file's 128 KiB pieces, a dump's records, a compressed frame or hunk) and
// how to produce one chunk's bytes. The base turns block reads into byte ranges of the image,
// serves them from two chunk buffers, and runs a worker thread ("ISO Decompress") that performs
// queued reads and reads ahead so that sequential reads find the next chunk already buffered.
//
// One caller issues one request at a time: QueueRead is followed by WaitForRead before the next
// QueueRead or ReadBlocks.
class ThreadedFileReader
{
public:
	virtual ~ThreadedFileReader();
	ThreadedFileReader(const ThreadedFileReader&) = delete;
	ThreadedFileReader& operator=(const ThreadedFileReader&) = delete;

	// Opens the image once; a reader object serves one image.
	bool Open(std::string fileName, Error* error);
	// Stops any running work, empties both buffers and closes the image.
	void Close();
	// Loads the whole image into memory; the reader stays usable from its file when that fails.
	bool Precache(ProgressCallback* progress, Error* error);

	// Synchronous read of count blocks from first: the bytes delivered (fewer than asked when a
	// chunk could not be produced or the image ends), -1 when the geometry cannot be read.
	int ReadBlocks(void* destination, std::uint32_t first, std::uint32_t count);
	// Starts an asynchronous read into the destination; WaitForRead gives its result.
	void QueueRead(void* destination, std::uint32_t first, std::uint32_t count);
	int WaitForRead();

	// Blocks of the current block length (after the start offset) in the image.
	virtual std::uint32_t CountBlocks() = 0;

	// The worker reads the geometry while it reads ahead, hence the atomics. A new block length
	// stops any running work and empties the buffers: a reader may cut its chunks by the block
	// length (a block dump places its records by it), so what they hold is stale.
	void SetBlockLength(std::uint32_t length);
	void SetStartOffset(std::uint32_t offset) { m_startOffset.store(offset, std::memory_order_relaxed); }
	std::uint32_t GetBlockLength() const { return m_blockLength.load(std::memory_order_relaxed); }
	std::uint32_t GetStartOffset() const { return m_startOffset.load(std::memory_order_relaxed); }
	const std::string& GetFileName() const { return m_fileName; }

	// Free physical memory as the precache rule sees it; tests set a figure of their own (0 goes
	// back to the system's).
	static void SetFreeMemoryForTest(std::uint64_t bytes);

protected:
	ThreadedFileReader();

	struct Chunk
	{
		// -1: the offset lies at or beyond the end of the image.
		std::int64_t id = -1;
		std::uint64_t offset = 0;
		std::uint32_t length = 0;
	};

	// The chunk that holds the image byte offset.
	virtual Chunk LocateChunk(std::uint64_t offset) = 0;
	// Writes the chunk's bytes to the destination, never more than room, and returns their count;
	// 0 or less is failure, -1 for a negative id. A count above the chunk's length counts as
	// failure too.
	virtual int FetchChunk(void* destination, std::size_t room, std::int64_t id) = 0;
	virtual bool OpenImage(std::string fileName, Error* error) = 0;
	virtual bool PrecacheImage(ProgressCallback* progress, Error* error);
	virtual void CloseImage() = 0;

	// Whether an image of this size may be loaded into memory: 2 GiB of free memory stay free.
	bool HasMemoryForPrecache(std::uint64_t size, Error* error) const;

	// Blocks lie every stride bytes of the image, of which the first block length are delivered;
	// 0 packs them.
	void SetRecordStride(std::uint32_t stride) { m_recordStride.store(stride, std::memory_order_relaxed); }
	std::uint32_t GetRecordStride() const { return m_recordStride.load(std::memory_order_relaxed); }

	// Ends the worker thread. A concrete reader calls it first in its destructor, so that the
	// worker never calls into a reader that is half destroyed.
	void StopWorker();

	// Waits until the worker has taken up every posted request (read-ahead hints included) and
	// gone idle; for derived readers that must know no fetch is under way.
	void WaitUntilIdle();
	// True once stopping work has been asked for and until the next request is posted.
	bool IsCancelRequested() const { return m_requestCancelled.load(); }

	std::string m_fileName;

private:
	struct ChunkBuffer
	{
		~ChunkBuffer();
		std::uint8_t* data = nullptr;
		std::uint64_t offset = 0;
		std::uint32_t size = 0;
		std::uint32_t capacity = 0;
	};

	// A range of the image being delivered into a caller's buffer.
	struct Transfer
	{
		std::uint8_t* destination;
		std::uint64_t offset;
		std::uint32_t remaining;
		std::uint32_t written = 0;
	};

	static constexpr std::uint32_t MinimumBufferBytes = 131072;

	bool GeometryIsReadable() const;
	void CopyOut(Transfer& transfer, const std::uint8_t* source, std::uint32_t imageBytes);
	bool CopyFromBuffers(Transfer& transfer);
	ChunkBuffer* BufferForChunk(const Chunk& chunk, bool holdingMutex);
	bool Serve(Transfer& transfer, bool holdingMutex);
	void PostRequest(void* destination, std::uint64_t offset, std::uint32_t size);
	void PostReadAheadHint(std::uint64_t end);
	void ReadAhead(std::uint64_t from);
	void StopWork();
	void DropBuffers();
	void WorkerLoop();

	std::atomic<std::uint32_t> m_startOffset{0};
	std::atomic<std::uint32_t> m_blockLength{2048};
	std::atomic<std::uint32_t> m_recordStride{0};

	std::uint32_t m_delivered = 0;
	std::atomic<void*> m_requestDestination{nullptr};
	std::uint64_t m_requestOffset = 0;
	std::uint32_t m_requestSize = 0;
	std::atomic<bool> m_requestCancelled{false};

	ChunkBuffer m_buffers[2];
	std::uint32_t m_nextBuffer = 0;

	Threading::Thread m_worker;
	bool m_workerStarted = false;
	std::mutex m_mutex;
	std::condition_variable m_condition;
	bool m_quit = false;
	bool m_busy = false;
};
