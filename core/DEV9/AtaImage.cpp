// The ATA device's image file: open and close, sector reads, the IO thread that writes the queued
// DMA writes, sparse images whose all-zero blocks are given back to the file system, and the
// image failures that stop the emulation.
#include "core/DEV9/AtaConstants.h"
#include "core/DEV9/AtaDevice.h"

#include "core/Host.h"

#include "common/Logging.h"
#include "common/Threading.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace
{
	constexpr std::size_t READ_BUFFER_INITIAL = 131072;
	constexpr std::uint64_t SPARSE_BLOCK_FALLBACK = 4096;

	// The element size is 1, so the result is a byte count that WritePlain can compare with the
	// length it asked for.
	std::size_t SystemWrite(const void* data, std::size_t size, std::FILE* stream)
	{
		return std::fwrite(data, 1, size, stream);
	}

	int SystemPunchHole(int fd, std::uint64_t offset, std::uint64_t length)
	{
		// Linux takes FALLOC_FL_PUNCH_HOLE only together with FALLOC_FL_KEEP_SIZE. The file length
		// stays the same, even when the last block reaches past the end of the image.
		return fallocate(fd, FALLOC_FL_PUNCH_HOLE | FALLOC_FL_KEEP_SIZE, static_cast<off_t>(offset), static_cast<off_t>(length));
	}

	// Shared by all devices in the process and read without a lock on the IO thread, hence the
	// rule to change it only while no image is open.
	AtaDevice::FileSeams s_seams = {&SystemWrite, &SystemPunchHole};

	bool AllZero(const std::uint8_t* data, std::uint64_t length)
	{
		return std::all_of(data, data + length, [](std::uint8_t b) { return b == 0; });
	}
} // namespace

void AtaDevice::SetFileSeams(const FileSeams& seams)
{
	s_seams.write = seams.write ? seams.write : &SystemWrite;
	s_seams.punchHole = seams.punchHole ? seams.punchHole : &SystemPunchHole;
}

AtaDevice::~AtaDevice()
{
	// Close joins the IO thread, so from here on nothing else touches the list and its nodes can
	// be deleted.
	if (m_image)
		Close();
	bool leftover = false;
	HddWriteRequest* node = m_queueHead;
	while (node)
	{
		HddWriteRequest* const next = node->next;
		// The empty node that ends the list never has `ready` set, so only a request that was not
		// written counts as left over.
		leftover |= node->ready.load() != 0;
		delete node;
		node = next;
	}
	if (leftover)
		Logging::InfoErrorPrintf("DEV9: Queue not empty");
}

int AtaDevice::Open(const std::string& path)
{
	if (m_image)
		Close();
	m_readBuffer.assign(READ_BUFFER_INITIAL, 0);
	Logging::VerbosePrintf("DEV9: ATA: HddFile : %s", path.c_str());
	m_imagePath = path;
	if (path.empty() || !FileSystem::IsFile(path))
		return -1;

	m_image.reset(FileSystem::OpenStdioFile(path, "r+b"));
	// A failed open and an unreadable length both end up as -1 and share the error path below.
	const std::int64_t length = m_image ? FileSystem::StreamLength(m_image.get()) : -1;
	if (length < 0)
	{
		Logging::InfoErrorPrintf("DEV9: ATA: Failed to open HDD image '%s'", path.c_str());
		m_image.reset();
		return -1;
	}
	m_imageSize = static_cast<std::uint64_t>(length);
	m_lba48Supported = m_imageSize > ATA_LBA28_BYTES;
	BuildIdentifyData(SectorCount());
	ProbeSparseFile();
	{
		std::lock_guard lock(m_fatalLock);
		m_fatal.store(false);
		m_fatalMessage.clear();
		m_fatalReported = false;
	}

	{
		// A previous IO thread leaves m_idle true when it exits. Clearing it before the new thread
		// starts makes PauseIoThread wait until that thread has really parked.
		std::lock_guard lock(m_lock);
		m_writePending = false;
		m_idle = false;
	}
	m_exitRequested.store(false);
	m_ioThread = std::thread([this] { IoThread(); });
	m_ioThreadStarted = true;
	return 0;
}

void AtaDevice::ProbeSparseFile()
{
	m_sparse = false;
	m_cacheValid = false;
	m_blockCache.clear();
	const int fd = fileno(m_image.get());
	if (fd < 0)
	{
		Logging::InfoErrorPrintf("DEV9: ATA: Failed to open file for sparse");
		return;
	}
	// A hole before the end makes the image sparse.
	const off_t hole = lseek(fd, 0, SEEK_HOLE);
	ForgetStreamPosition();
	// For a file without holes SEEK_HOLE returns the file size, so only a smaller offset counts as
	// sparse. A failed lseek gives -1 and the image is treated as plain.
	m_sparse = hole >= 0 && static_cast<std::uint64_t>(hole) < m_imageSize;
	if (!m_sparse)
		return;
	struct stat st = {};
	m_sparseBlockSize = fstat(fd, &st) == 0 && st.st_blksize > 0 ? static_cast<std::uint64_t>(st.st_blksize) : SPARSE_BLOCK_FALLBACK;
	// The cache holds exactly one block; WriteSparseZeros relies on its size when it tests whether
	// the whole block is zero.
	m_blockCache.assign(m_sparseBlockSize, 0);
}

void AtaDevice::Close()
{
	if (m_ioThreadStarted)
	{
		// The exit flag is set before the thread is woken. The thread looks at it only after
		// finding the queue empty, so requests already queued are written before join returns.
		m_exitRequested.store(true);
		{
			std::lock_guard lock(m_lock);
			m_writePending = true;
		}
		m_workSignal.notify_one();
		m_ioThread.join();
		m_ioThreadStarted = false;
	}
	if (!QueueEmpty())
		Fatal("DEV9: ATA: Write queue not empty, possible data loss");
	// The IO thread has ended, so this is the last chance to pass on a failure it recorded; a
	// later Open clears the message.
	ReportFatal();

	m_sparse = false;
	m_blockCache.clear();
	m_cacheValid = false;
	m_image.reset();
	m_readBuffer.clear();
	m_readBuffer.shrink_to_fit();
	m_sectorsInBuffer = 0;
	m_readPosition = 0;
	// Nothing is accessible until the next open: every data command fails its range check.
	m_imageSize = 0;
	m_lba48Supported = false;
	m_dmaDataReady = false;
	m_dmaDirection = DmaDirection::None;
	m_writeBuffer.reset();
	m_finishPending = false;
}

bool AtaDevice::ReadSectorsFromImage()
{
	const std::int64_t lba = GetLba();
	if (lba == -1)
	{
		Fatal("DEV9: ATA: Invalid LBA");
		return false;
	}
	// The caller sets m_sectorsInBuffer and sizes m_readBuffer beforehand; nothing here grows the
	// buffer. A short read, for instance at the end of the file, counts as an error.
	const std::size_t bytes = static_cast<std::size_t>(m_sectorsInBuffer) * ATA_SECTOR_SIZE;
	if (FileSystem::SeekLarge(m_image.get(), lba * ATA_SECTOR_SIZE, SEEK_SET) != 0 ||
		std::fread(m_readBuffer.data(), 1, bytes, m_image.get()) != bytes)
	{
		Fatal("DEV9: ATA: File read error");
		return false;
	}
	return true;
}

// Returns once the IO thread is parked, so that the caller can use m_image and m_queueHead alone.
// With m_writePending cleared, the thread finishes the request in hand and then stops at its wait,
// even if more are queued. The old flag goes to the caller, who hands it back to ResumeIoThread.
void AtaDevice::PauseIoThread(bool& wasPending)
{
	std::unique_lock lock(m_lock);
	wasPending = m_writePending;
	m_writePending = false;
	if (m_ioThreadStarted)
		m_idleSignal.wait(lock, [this] { return m_idle; });
}

void AtaDevice::ResumeIoThread(bool wasPending)
{
	// Without pending work before the pause there is nothing to wake the thread for; it simply
	// stays parked.
	if (!wasPending)
		return;
	{
		std::lock_guard lock(m_lock);
		m_writePending = true;
	}
	m_workSignal.notify_one();
}

void AtaDevice::IoThread()
{
	Threading::NameCurrentThread("HDD IO");
	for (;;)
	{
		{
			// The loop passes here after each request, not after each full drain, so a pause takes
			// effect between two requests. m_idle is true only while the thread waits here or
			// after it has exited, and it changes under m_lock.
			std::unique_lock lock(m_lock);
			m_idle = true;
			m_idleSignal.notify_all();
			m_workSignal.wait(lock, [this] { return m_writePending; });
			m_idle = false;
		}
		if (WriteQueuedSectors())
			continue;
		if (m_exitRequested.load())
		{
			m_exitRequested.store(false);
			std::lock_guard lock(m_lock);
			// Idle stays set after the exit, so a PauseIoThread at that moment does not wait for a
			// thread that is gone.
			m_idle = true;
			m_idleSignal.notify_all();
			return;
		}
	}
}

bool AtaDevice::WriteQueuedSectors()
{
	if (WriteOneRequest())
		return true;
	std::lock_guard lock(m_lock);
	m_writePending = false;
	return false;
}

bool AtaDevice::WriteOneRequest()
{
	HddWriteRequest* const front = m_queueHead;
	// The acquire load pairs with the producer setting `ready` last: once it is seen, the
	// request's fields and its next pointer are visible as well.
	if (!front->ready.load(std::memory_order_acquire))
		return false;
	// The next pointer is not null here, because the producer appends a fresh node before it sets
	// `ready`.
	m_queueHead = front->next;
	WriteRequest(*front);
	delete front;
	// Decremented only after the write, so QueueEmpty means that no request is still being
	// written, not merely that the list is empty.
	m_queued.fetch_sub(1);
	return true;
}

void AtaDevice::WriteRequest(const HddWriteRequest& request)
{
	std::uint64_t position = static_cast<std::uint64_t>(request.lba) * ATA_SECTOR_SIZE;
	const std::uint8_t* data = request.data.get();
	std::uint64_t left = static_cast<std::uint64_t>(request.length);
	if (!m_sparse)
	{
		WritePlain(position, data, left);
		return;
	}
	while (left != 0)
	{
		// Chunks never cross a block boundary.
		const std::uint64_t blockStart = position / m_sparseBlockSize * m_sparseBlockSize;
		// With 4096-byte blocks, a 1024-byte request at position 3584 is cut into 512 bytes up to
		// 4096 and 512 bytes in the next block.
		const std::uint64_t chunk = std::min(left, blockStart + m_sparseBlockSize - position);
		// The cache describes a single block, so moving to another one invalidates it;
		// WriteSparseZeros reloads it when needed.
		if (blockStart != m_cacheStart)
			m_cacheValid = false;
		if (AllZero(data, chunk))
		{
			if (!WriteSparseZeros(position, chunk))
			{
				Logging::InfoErrorPrintf("DEV9: ATA: File sparse write error");
				m_sparse = false;
				m_blockCache.clear();
				m_cacheValid = false;
				// Writes everything that is left, including the chunk that could not be punched.
				// The image is then handled as plain until the next Open probes it again.
				WritePlain(position, data, left);
				return;
			}
		}
		else
		{
			// Keeps the cached copy in step with the file. Otherwise a later zero write could take
			// the block for empty and punch away this data.
			if (m_cacheValid)
				std::memcpy(&m_blockCache[position - blockStart], data, chunk);
			if (!WritePlain(position, data, chunk))
				return;
		}
		position += chunk;
		data += chunk;
		left -= chunk;
	}
}

bool AtaDevice::WritePlain(std::uint64_t position, const std::uint8_t* data, std::uint64_t length)
{
	std::FILE* const stream = m_image.get();
	if (FileSystem::SeekLarge(stream, static_cast<std::int64_t>(position), SEEK_SET) != 0)
	{
		Fatal("DEV9: ATA: File seek error");
		return false;
	}
	// Flushing at once puts the bytes in the file, where the descriptor-level lseek and fallocate
	// calls work, and brings out errors that buffering would delay.
	if (s_seams.write(data, length, stream) != length || std::fflush(stream) != 0)
	{
		Fatal("DEV9: ATA: File write error");
		return false;
	}
	return true;
}

// Zeros over part of one block. False only when the file system refused to deallocate the block;
// read, seek and write failures are fatal and reported as such.
bool AtaDevice::WriteSparseZeros(std::uint64_t position, std::uint64_t length)
{
	const std::uint64_t blockStart = position / m_sparseBlockSize * m_sparseBlockSize;
	// The load has already recorded a fatal error. Returning false would instead make WriteRequest
	// treat it as a refused punch and write the chunk plainly.
	if (!m_cacheValid && !LoadSparseBlock(blockStart))
		return true;
	std::memset(&m_blockCache[position - blockStart], 0, length);
	// Other data remains in the block, so it must stay allocated. Zeros over bytes 512 to 1023 of
	// a block with a non-zero byte at 2048 are written as 512 ordinary bytes.
	if (!AllZero(m_blockCache.data(), m_blockCache.size()))
	{
		WritePlain(position, m_blockCache.data() + (position - blockStart), length);
		return true;
	}

	// The whole block is zero now: hand it back to the file system.
	std::FILE* const stream = m_image.get();
	std::fflush(stream);
	const bool punched = s_seams.punchHole(fileno(stream), blockStart, m_sparseBlockSize) == 0;
	ForgetStreamPosition();
	if (!punched)
		return false;
	if (FileSystem::SeekLarge(stream, static_cast<std::int64_t>(position + length), SEEK_SET) != 0)
		Fatal("DEV9: ATA: File seek error");
	return true;
}

bool AtaDevice::LoadSparseBlock(std::uint64_t blockStart)
{
	std::FILE* const stream = m_image.get();
	// The image's end may cut the block; the cut-off tail reads as zeros.
	const std::uint64_t inImage = blockStart < m_imageSize ? std::min(m_sparseBlockSize, m_imageSize - blockStart) : 0;
	std::fill(m_blockCache.begin(), m_blockCache.end(), 0);
	std::fflush(stream);
	const std::int64_t saved = FileSystem::TellLarge(stream);
	const int fd = fileno(stream);
	const off_t data = lseek(fd, static_cast<off_t>(blockStart), SEEK_DATA);
	ForgetStreamPosition();
	// SEEK_DATA gives the first data at or after the block's start. For a 4096-byte block at 8192,
	// a result of 12288 means the whole block is a hole, so the zero-filled cache is already right
	// and the read is skipped.
	const bool noData = (data < 0 && errno == ENXIO) || (data >= 0 && static_cast<std::uint64_t>(data) >= blockStart + m_sparseBlockSize);
	if (!noData && inImage != 0)
	{
		if (FileSystem::SeekLarge(stream, static_cast<std::int64_t>(blockStart), SEEK_SET) != 0 ||
			std::fread(m_blockCache.data(), 1, inImage, stream) != inImage)
		{
			Fatal("DEV9: ATA: File read error");
			return false;
		}
	}
	if (saved >= 0)
		FileSystem::SeekLarge(stream, saved, SEEK_SET);
	// Marked valid only after a complete load; a failed read leaves the cache invalid.
	m_cacheStart = blockStart;
	m_cacheValid = true;
	return true;
}

void AtaDevice::ForgetStreamPosition()
{
	// The descriptor was used behind the stream's back (its offset moved, or blocks were given
	// back): flushing makes the stream drop its buffer and its idea of the position, so that the
	// next seek goes to the system and no read is served from bytes that are no longer there.
	std::fflush(m_image.get());
}

// May run on either thread, so it only logs and stores. The first message is kept, since later
// errors are often consequences of it; ReportFatal tells the host.
void AtaDevice::Fatal(const char* message)
{
	Logging::InfoErrorPrintf("%s", message);
	std::lock_guard lock(m_fatalLock);
	if (!m_fatal.exchange(true))
		m_fatalMessage = message;
}

void AtaDevice::ReportFatal()
{
	// Runs on the emulation thread: the host's stop request belongs there.
	std::string message;
	{
		std::lock_guard lock(m_fatalLock);
		// Each failure is reported once per opened image, however often this is called.
		if (!m_fatal.load() || m_fatalReported)
			return;
		m_fatalReported = true;
		message = m_fatalMessage;
	}
	// The message was copied so that the host is called without m_fatalLock, and a Fatal on the IO
	// thread does not have to wait for it.
	Host::ReportErrorAsync("DEV9", message);
	Host::AskVMToStop(false, false, false);
}
