/*
 * Turns block reads into reads of the chunks a derived reader supplies through LocateChunk and
 * FetchChunk, using two buffers and a worker thread that also reads ahead. A read first takes what
 * the buffers hold. ReadBlocks then fetches the rest itself if the worker is idle; otherwise, and
 * for QueueRead, the rest goes into a single request slot. The mutex guards that slot and the
 * publishing of buffers, while m_busy marks the time in which the worker may fetch without it, so
 * their fetches do not overlap. Opening, closing and changing the block length stop the work
 * first.
 */
#include "core/CDVD/images/ThreadedFileReader.h"

#include "core/Config/TranslationCache.h"

#include "common/Error.h"
#include "common/Path.h"
#include "common/ProgressCallback.h"
#include "common/Timer.h"

#include <fmt/format.h>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <new>

namespace
{
	// Memory left free for everything else when an image is loaded whole.
	constexpr std::uint64_t kPrecacheReserveBytes = 2ull * 1024 * 1024 * 1024;
	constexpr double kBytesPerGigabyte = 1024.0 * 1024.0 * 1024.0;

	std::atomic<std::uint64_t> s_freeMemoryForTest{0};
} // namespace

ThreadedFileReader::ChunkBuffer::~ChunkBuffer()
{
	std::free(data);
}

ThreadedFileReader::ThreadedFileReader()
{
	// The thread may run before the derived class is constructed. It only waits until a request is
	// posted, so it calls no virtual method before that.
	m_workerStarted = m_worker.Start([this]() {
		Threading::NameCurrentThread("ISO Decompress");
		WorkerLoop();
	});
}

ThreadedFileReader::~ThreadedFileReader()
{
	StopWorker();
}

// May run twice for one object, from a derived destructor and from the base one; the second call
// does nothing. A request in progress is finished before the join returns, because the worker
// looks at m_quit only between requests.
void ThreadedFileReader::StopWorker()
{
	if (!m_workerStarted)
		return;
	{
		// Set under the mutex, so the worker cannot test its wait condition just before the change
		// and then sleep through the notification.
		std::lock_guard lock(m_mutex);
		m_quit = true;
	}
	m_condition.notify_all();
	m_worker.Join();
	m_workerStarted = false;
}

void ThreadedFileReader::SetFreeMemoryForTest(std::uint64_t bytes)
{
	s_freeMemoryForTest.store(bytes);
}

bool ThreadedFileReader::Open(std::string fileName, Error* error)
{
	StopWork();
	if (!m_workerStarted)
	{
		Error::StoreText(error, "Failed to start the disc image reader thread.");
		return false;
	}
	return OpenImage(std::move(fileName), error);
}

void ThreadedFileReader::Close()
{
	StopWork();
	DropBuffers();
	CloseImage();
}

void ThreadedFileReader::DropBuffers()
{
	std::lock_guard lock(m_mutex);
	// Size 0 marks a buffer as empty; its memory is kept for later chunks.
	m_buffers[0].size = 0;
	m_buffers[1].size = 0;
}

void ThreadedFileReader::SetBlockLength(std::uint32_t length)
{
	if (length == GetBlockLength())
		return;
	StopWork();
	DropBuffers();
	m_blockLength.store(length, std::memory_order_relaxed);
}

bool ThreadedFileReader::Precache(ProgressCallback* progress, Error* error)
{
	StopWork();
	if (progress)
	{
		const std::string status = fmt::format(fmt::runtime(Host::TranslatedView("CDVD", "Precaching {}...")),
			Path::FileNameOf(m_fileName));
		progress->SetStatus(status.c_str());
	}
	return PrecacheImage(progress, error);
}

bool ThreadedFileReader::PrecacheImage(ProgressCallback*, Error* error)
{
	Error::StoreText(error, "Precaching is not supported for this file format.");
	return false;
}

bool ThreadedFileReader::HasMemoryForPrecache(std::uint64_t size, Error* error) const
{
	const std::uint64_t forTest = s_freeMemoryForTest.load();
	const std::uint64_t freeMemory = forTest != 0 ? forTest : SystemInfo::FreePhysicalMemory();
	// The test keeps the unsigned subtraction from wrapping: 10 GiB free leaves 8 GiB for the
	// image, and 2 GiB or less leaves nothing.
	const std::uint64_t available = freeMemory > kPrecacheReserveBytes ? freeMemory - kPrecacheReserveBytes : 0;
	if (size <= available)
		return true;

	Error::StoreTextMoved(error,
		fmt::format(fmt::runtime(Host::TranslatedView("CDVD", "Not enough memory available for precaching ({:.2f} GB required).")),
			static_cast<double>(size + kPrecacheReserveBytes) / kBytesPerGigabyte));
	return false;
}

bool ThreadedFileReader::GeometryIsReadable() const
{
	// A block longer than its record would be cut from the next record and, at the end of a
	// chunk, from past the buffer.
	const std::uint32_t stride = GetRecordStride();
	return stride == 0 || GetBlockLength() <= stride;
}

// Offset and remaining count image bytes, while written counts delivered bytes. With a stride of
// 2448 and 2048-byte blocks, two whole records move the offset by 4896 but written by 4096.
void ThreadedFileReader::CopyOut(Transfer& transfer, const std::uint8_t* source, std::uint32_t imageBytes)
{
	const std::uint32_t stride = GetRecordStride();
	if (stride == 0)
	{
		std::memcpy(transfer.destination + transfer.written, source, imageBytes);
		transfer.written += imageBytes;
	}
	else
	{
		// Only the first block length bytes of each record are delivered. The position inside the
		// record counts from the start offset, so that a chunk that ends inside a record
		// continues it where the next chunk begins.
		const std::uint32_t blockLength = GetBlockLength();
		const std::uint64_t startOffset = GetStartOffset();
		std::uint32_t phase =
			transfer.offset >= startOffset ? static_cast<std::uint32_t>((transfer.offset - startOffset) % stride) : 0;
		std::uint32_t left = imageBytes;
		const std::uint8_t* from = source;
		while (left > 0)
		{
			// With that stride and a transfer 5000 bytes past the start offset, phase is 104: a
			// full first round passes 2344 bytes and delivers 1944 of them. Later rounds begin at
			// the start of a record.
			const std::uint32_t take = std::min(left, stride - phase);
			if (phase < blockLength)
			{
				const std::uint32_t copied = std::min(take, blockLength - phase);
				std::memcpy(transfer.destination + transfer.written, from, copied);
				transfer.written += copied;
			}
			from += take;
			left -= take;
			phase = 0;
		}
	}
	transfer.offset += imageBytes;
	transfer.remaining -= imageBytes;
}

// The caller must hold the mutex. True means that the whole request was copied and the other
// buffer begins where the one that completed it ends, so neither a fetch nor a read-ahead hint is
// needed.
bool ThreadedFileReader::CopyFromBuffers(Transfer& transfer)
{
	// Passes over 0, 1, 0, 1, so that a request whose start lies in buffer 1 and whose rest lies
	// in buffer 0 is served from both.
	bool endKnown = false;
	std::uint64_t requestEnd = 0;
	bool nextBuffered = false;
	for (int pass = 0; pass < 4; pass++)
	{
		const ChunkBuffer& buffer = m_buffers[pass & 1];
		if (buffer.size == 0)
			continue;
		if (!endKnown)
		{
			if (transfer.offset >= buffer.offset && transfer.offset - buffer.offset < buffer.size)
			{
				const std::uint32_t position = static_cast<std::uint32_t>(transfer.offset - buffer.offset);
				CopyOut(transfer, buffer.data + position, std::min(transfer.remaining, buffer.size - position));
				if (transfer.remaining == 0)
				{
					endKnown = true;
					requestEnd = buffer.offset + buffer.size;
				}
			}
		}
		else if (buffer.offset == requestEnd)
		{
			nextBuffered = true;
		}
	}
	return nextBuffered;
}

// Callable only by the one thread that may fetch at the time: ReadBlocks with the mutex held and
// the worker idle, or the worker while m_busy is set.
ThreadedFileReader::ChunkBuffer* ThreadedFileReader::BufferForChunk(const Chunk& chunk, bool holdingMutex)
{
	std::unique_lock lock(m_mutex, std::defer_lock);
	if (!holdingMutex)
		lock.lock();

	for (std::uint32_t i = 0; i < 2; i++)
	{
		ChunkBuffer& buffer = m_buffers[i];
		if (buffer.size != 0 && buffer.offset <= chunk.offset && chunk.offset + chunk.length <= buffer.offset + buffer.size)
		{
			// The buffer in use is spared; the next chunk to be fetched replaces the other one.
			m_nextBuffer = i ^ 1;
			return &buffer;
		}
	}

	ChunkBuffer& buffer = m_buffers[m_nextBuffer];
	const std::uint32_t wanted = std::max(chunk.length, MinimumBufferBytes);
	if (buffer.capacity < wanted)
	{
		// Done under the mutex, since growing may move the bytes that another thread would copy.
		// On failure the old memory stays with the buffer.
		void* grown = std::realloc(buffer.data, wanted);
		if (!grown)
			return nullptr;
		buffer.data = static_cast<std::uint8_t*>(grown);
		buffer.capacity = wanted;
	}
	buffer.size = 0;

	// The worker fills the buffer without the lock: no one reads an empty buffer.
	if (!holdingMutex)
		lock.unlock();
	const int fetched = FetchChunk(buffer.data, buffer.capacity, chunk.id);
	if (!holdingMutex)
		lock.lock();

	// After a failed fetch the buffer stays empty, and m_nextBuffer still names it as the one to
	// fill.
	if (fetched <= 0 || static_cast<std::uint32_t>(fetched) > chunk.length)
		return nullptr;
	// Published under the lock, offset with the size, so no reader sees a size with a stale offset.
	buffer.offset = chunk.offset;
	buffer.size = static_cast<std::uint32_t>(fetched);
	m_nextBuffer ^= 1;
	return &buffer;
}

// On false the transfer still shows how far it got, so ReadBlocks can hand just the rest to the
// worker.
bool ThreadedFileReader::Serve(Transfer& transfer, bool holdingMutex)
{
	while (transfer.remaining > 0)
	{
		// Stopping work ends a request of the worker between chunks.
		if (!holdingMutex && m_requestCancelled.load())
			return false;

		const Chunk chunk = LocateChunk(transfer.offset);
		if (chunk.id < 0 || chunk.length == 0)
			return false;

		if (GetRecordStride() == 0 && chunk.offset == transfer.offset && chunk.length <= transfer.remaining)
		{
			// A whole chunk goes straight to the caller.
			const int fetched = FetchChunk(transfer.destination + transfer.written, transfer.remaining, chunk.id);
			if (fetched <= 0 || static_cast<std::uint32_t>(fetched) != chunk.length)
				return false;
			transfer.written += chunk.length;
			transfer.offset += chunk.length;
			transfer.remaining -= chunk.length;
			continue;
		}

		const ChunkBuffer* buffer = BufferForChunk(chunk, holdingMutex);
		// A fetch may return fewer bytes than the chunk announced, so the wanted offset can lie
		// past the buffered data.
		if (!buffer || transfer.offset < buffer->offset || transfer.offset - buffer->offset >= buffer->size)
			return false;
		const std::uint32_t position = static_cast<std::uint32_t>(transfer.offset - buffer->offset);
		CopyOut(transfer, buffer->data + position, std::min(transfer.remaining, buffer->size - position));
	}
	return true;
}

// Called with the mutex held; it overwrites an earlier request. The destination is also the
// completion signal: readers wait until it is null.
void ThreadedFileReader::PostRequest(void* destination, std::uint64_t offset, std::uint32_t size)
{
	m_requestOffset = offset;
	m_requestSize = size;
	m_requestCancelled.store(false);
	m_requestDestination.store(destination);
}

// The size is 1 because 0 means no request. For an end of 8388608 the hint holds offset 8388607,
// and the worker's offset + size gives 8388608 again.
void ThreadedFileReader::PostReadAheadHint(std::uint64_t end)
{
	// One byte before the end: the worker reads ahead from the chunk that follows the request.
	PostRequest(nullptr, end - 1, 1);
}

int ThreadedFileReader::ReadBlocks(void* destination, std::uint32_t first, std::uint32_t count)
{
	if (!GeometryIsReadable())
		return -1;
	const std::uint32_t stride = GetRecordStride() != 0 ? GetRecordStride() : GetBlockLength();
	const std::uint64_t size = std::uint64_t{count} * stride;
	if (size > INT_MAX || std::uint64_t{count} * GetBlockLength() > INT_MAX)
		return -1;

	Transfer transfer{static_cast<std::uint8_t*>(destination), std::uint64_t{first} * stride + GetStartOffset(),
		static_cast<std::uint32_t>(size)};

	std::unique_lock lock(m_mutex);
	if (CopyFromBuffers(transfer))
		return static_cast<int>(transfer.written);

	if (transfer.remaining == 0)
	{
		PostReadAheadHint(transfer.offset);
		lock.unlock();
		m_condition.notify_all();
		return static_cast<int>(transfer.written);
	}

	// The mutex is held and the worker is idle, so it cannot begin a fetch while this thread does
	// one.
	if (!m_busy && Serve(transfer, true))
	{
		PostReadAheadHint(transfer.offset);
		lock.unlock();
		m_condition.notify_all();
		return static_cast<int>(transfer.written);
	}

	// The worker is busy, or the read failed here: hand the rest to the worker and wait.
	m_delivered = transfer.written;
	PostRequest(transfer.destination + transfer.written, transfer.offset, transfer.remaining);
	m_condition.notify_all();
	m_condition.wait(lock, [this]() { return m_requestDestination.load() == nullptr; });
	return static_cast<int>(m_delivered);
}

void ThreadedFileReader::QueueRead(void* destination, std::uint32_t first, std::uint32_t count)
{
	std::unique_lock lock(m_mutex);
	// Cleared before the checks, so that a refused request does not leave the count of an earlier
	// read.
	m_delivered = 0;
	const std::uint32_t stride = GetRecordStride() != 0 ? GetRecordStride() : GetBlockLength();
	const std::uint64_t size = std::uint64_t{count} * stride;
	if (!GeometryIsReadable() || size > INT_MAX || std::uint64_t{count} * GetBlockLength() > INT_MAX)
		return;

	Transfer transfer{static_cast<std::uint8_t*>(destination), std::uint64_t{first} * stride + GetStartOffset(),
		static_cast<std::uint32_t>(size)};
	const bool nextBuffered = CopyFromBuffers(transfer);
	// The worker adds its bytes to this count: with 2048 bytes copied here and 6144 fetched later,
	// the total is 8192.
	m_delivered = transfer.written;
	if (nextBuffered)
		return;

	if (transfer.remaining == 0)
		PostReadAheadHint(transfer.offset);
	else
		PostRequest(transfer.destination + transfer.written, transfer.offset, transfer.remaining);
	lock.unlock();
	m_condition.notify_all();
}

int ThreadedFileReader::WaitForRead()
{
	std::unique_lock lock(m_mutex);
	m_condition.wait(lock, [this]() { return m_requestDestination.load() == nullptr; });
	return static_cast<int>(m_delivered);
}

void ThreadedFileReader::WaitUntilIdle()
{
	std::unique_lock lock(m_mutex);
	// Unlike WaitForRead, this also waits for the read-ahead, which goes on after the destination
	// has been cleared.
	m_condition.wait(lock, [this]() { return m_requestSize == 0 && !m_busy; });
}

void ThreadedFileReader::StopWork()
{
	// Set before waiting for the worker, so that a long transfer ends at its next chunk.
	// PostRequest clears it again.
	m_requestCancelled.store(true);
	std::unique_lock lock(m_mutex);
	m_requestSize = 0;
	m_condition.wait(lock, [this]() { return !m_busy; });
	// A request the worker never took up is dropped; no one may wait for it afterwards.
	m_requestDestination.store(nullptr);
	lock.unlock();
	m_condition.notify_all();
}

void ThreadedFileReader::ReadAhead(std::uint64_t from)
{
	const Chunk first = LocateChunk(from);
	if (first.id < 0 || first.length == 0)
		return;

	// Consecutive chunks fill the current buffer up to its capacity, then at most one more buffer.
	ChunkBuffer* buffer = BufferForChunk(first, false);
	bool tookOther = false;
	// A hint has a null destination, so it does not interrupt the read-ahead; a request with a
	// destination or StopWork does.
	while (buffer && m_requestDestination.load() == nullptr && !m_requestCancelled.load())
	{
		const std::uint64_t end = buffer->offset + buffer->size;
		const Chunk next = LocateChunk(end);
		if (next.id < 0 || next.length == 0)
			break;
		if (next.offset == end && buffer->capacity - buffer->size >= next.length)
		{
			// The bytes land beyond the buffer's size, where readers do not look, so the fetch
			// needs no lock. Raising the size under the mutex then publishes them.
			const int fetched = FetchChunk(buffer->data + buffer->size, buffer->capacity - buffer->size, next.id);
			if (fetched < 1 || static_cast<std::uint32_t>(fetched) > next.length)
				break;
			std::lock_guard lock(m_mutex);
			buffer->size += static_cast<std::uint32_t>(fetched);
		}
		else
		{
			// Switching a second time could overwrite the buffer that was filled first.
			if (tookOther)
				break;
			tookOther = true;
			buffer = BufferForChunk(next, false);
		}
	}
}

void ThreadedFileReader::WorkerLoop()
{
	std::unique_lock lock(m_mutex);
	for (;;)
	{
		m_condition.wait(lock, [this]() { return m_requestSize != 0 || m_quit; });
		if (m_quit)
			break;

		// Set before the mutex is released: until it is cleared, ReadBlocks leaves fetching to the
		// worker.
		m_busy = true;
		void* destination = m_requestDestination.load();
		std::uint64_t offset = m_requestOffset;
		std::uint32_t size = m_requestSize;
		for (;;)
		{
			lock.unlock();
			bool served = true;
			if (destination)
			{
				Transfer transfer{static_cast<std::uint8_t*>(destination), offset, size};
				served = Serve(transfer, false);
				m_delivered += transfer.written;
				void* expected = destination;
				if (!m_requestDestination.compare_exchange_strong(expected, nullptr))
				{
					// A new request replaced this one: serve that instead.
					lock.lock();
					// Taken under the mutex, so that the three values belong to one request. If it
					// is a hint, the destination is null and the loop goes straight to the
					// read-ahead.
					destination = m_requestDestination.load();
					offset = m_requestOffset;
					size = m_requestSize;
					continue;
				}
				// The destination was cleared without the mutex; taking it here keeps a waiting
				// reader from missing the notification. Notifying before the read-ahead spares
				// that reader the extra time.
				lock.lock();
				m_condition.notify_all();
				lock.unlock();
			}
			if (served)
				ReadAhead(offset + size);
			lock.lock();
			break;
		}

		// Cleared only if the fields still describe the work just done. A different request posted
		// during the read-ahead keeps its size, so the outer loop takes it up next.
		if (m_requestSize == size && m_requestOffset == offset && m_requestDestination.load() == nullptr)
			m_requestSize = 0;
		m_busy = false;
		m_condition.notify_all();
	}
}
