/*
 * Reads disc images that are stored as separately compressed frames. Opening checks the header,
 * loads the table of frame positions and, for deflate images, sets up one zlib stream that is
 * reused for each frame. A read then goes from an image offset to a frame number in LocateChunk,
 * and from that number to the stored bytes and their decompressed form in FetchChunk. Precaching
 * swaps the file for a copy in memory, and StoredFrame hides that difference from the
 * decompression. The zlib stream and the read buffer are shared state, so two fetches must not run
 * at the same time.
 */
#include "core/CDVD/images/CsoFileReader.h"

#include "common/Error.h"
#include "common/Logging.h"

#include <lz4.h>

#include <algorithm>
#include <bit>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <new>

namespace
{
	// Bit 31 of an index entry marks a frame stored as it is; the rest is its shifted position.
	constexpr std::uint32_t kStoredFlag = 0x80000000u;
	constexpr std::uint32_t kPositionMask = 0x7FFFFFFFu;
	constexpr std::uint8_t kMaxVersion = 1;
	constexpr std::uint32_t kSectorBytes = 2048;
	// The read buffer is never smaller than this, so small frames need no reallocation.
	constexpr std::size_t kMinReadBufferBytes = 262144;
	// Raw deflate: no zlib or gzip wrapper around a frame.
	constexpr int kRawDeflateWindowBits = -15;

	std::uint32_t LoadLE32(const std::uint8_t* bytes)
	{
		// Each byte is widened before its shift: a plain byte would become a signed int, and the
		// top byte shifted by 24 could overflow it. Putting the value together from bytes also
		// makes the result independent of the host's byte order and alignment.
		return std::uint32_t{bytes[0]} | (std::uint32_t{bytes[1]} << 8) | (std::uint32_t{bytes[2]} << 16) |
			   (std::uint32_t{bytes[3]} << 24);
	}

	std::uint64_t LoadLE64(const std::uint8_t* bytes)
	{
		return std::uint64_t{LoadLE32(bytes)} | (std::uint64_t{LoadLE32(bytes + 4)} << 32);
	}

	void LogFrameError(const char* text)
	{
		Logging::WriteView(LogLevel::Info, ConsoleColour::StrongRed, text);
	}
} // namespace

CsoFileReader::CsoFileReader() = default;

CsoFileReader::~CsoFileReader()
{
	// The worker has to stop first, since CloseImage releases the file, buffers and zlib stream
	// that a running FetchChunk would still be using.
	StopWorker();
	CloseImage();
}

bool CsoFileReader::OpenImage(std::string fileName, Error* error)
{
	CloseImage();
	m_fileName = std::move(fileName);
	m_file = FileSystem::OpenOwnedStdioFile(m_fileName, "rb", error);
	// The order matters: ReadIndex needs the frame size and shift set by ReadHeader, and reads on
	// from the stream position that it leaves.
	if (!m_file || !ReadHeader(error) || !ReadIndex(error))
	{
		CloseImage();
		return false;
	}
	if (!m_isZso)
	{
		if (inflateInit2(&m_inflate, kRawDeflateWindowBits) != Z_OK)
		{
			Error::StoreText(error, "Unable to initialize zlib for CSO decompression.");
			CloseImage();
			return false;
		}
		// Set only after a successful inflateInit2, so that CloseImage calls inflateEnd exactly
		// when there is a stream to end.
		m_inflateReady = true;
	}
	return true;
}

bool CsoFileReader::ReadHeader(Error* error)
{
	std::uint8_t header[HeaderBytes];
	if (FileSystem::SeekLarge(m_file.get(), GetStartOffset(), SEEK_SET) != 0 ||
		std::fread(header, 1, sizeof(header), m_file.get()) != sizeof(header))
	{
		Error::StoreText(error, "Failed to read CSO file header.");
		return false;
	}

	if ((header[0] != 'C' && header[0] != 'Z') || std::memcmp(header + 1, "ISO", 3) != 0)
	{
		Error::StoreText(error, "File is not a CSO or ZSO.");
		return false;
	}
	const std::uint8_t version = header[20];
	if (version > kMaxVersion)
	{
		Error::StoreText(error, "Only CSOv1 files are supported.");
		return false;
	}
	const std::uint32_t frameSize = LoadLE32(header + 16);
	// A power of two shares no bits with the number below it: 2048 & 2047 is 0, while 3000 & 2999
	// is not. Zero also gets through here and is refused by the minimum size check that follows.
	if ((frameSize & (frameSize - 1)) != 0)
	{
		Error::StoreText(error, "CSO frame size must be a power of two.");
		return false;
	}
	if (frameSize < kSectorBytes)
	{
		Error::StoreText(error, "CSO frame size must be at least one sector.");
		return false;
	}
	const std::uint8_t indexShift = header[21];
	if (frameSize > MaxFrameBytes || indexShift > MaxIndexShift)
	{
		Error::StoreText(error, "CSO frame size or index shift is out of range.");
		return false;
	}

	// Members are set only once all header checks have passed. The shift equals a division by the
	// frame size because that size is a power of two: 2048 gives 11.
	m_frameSize = frameSize;
	m_frameShift = static_cast<std::uint8_t>(std::countr_zero(frameSize));
	m_indexShift = indexShift;
	m_uncompressedSize = LoadLE64(header + 8);
	m_isZso = header[0] == 'Z';
	return true;
}

bool CsoFileReader::ReadIndex(Error* error)
{
	const std::int64_t fileSize = FileSystem::StreamLength(m_file.get());
	m_fileSize = fileSize > 0 ? static_cast<std::uint64_t>(fileSize) : 0;

	// The size comes from the header, so the entry count is checked against the file before
	// anything is allocated for it.
	const std::uint64_t frames = m_uncompressedSize / m_frameSize + (m_uncompressedSize % m_frameSize != 0 ? 1 : 0);
	// The extra entry marks where the last frame ends, since a frame's length is the distance to
	// the next position. An image of 5000 bytes in frames of 2048 has 3 frames and 4 entries.
	const std::uint64_t entries = frames + 1;
	const std::uint64_t indexStart = std::uint64_t{GetStartOffset()} + HeaderBytes;
	// Dividing the space left in the file, instead of multiplying the entry count, avoids overflow
	// with a huge size from the header.
	if (m_fileSize < indexStart || (m_fileSize - indexStart) / sizeof(std::uint32_t) < entries)
	{
		Error::StoreText(error, "Unable to read index data from CSO.");
		return false;
	}

	// The alignment unit leaves room for padding after a frame that did not shrink. The largest
	// allowed frame and shift give 1048576 + 65536 = 1114112 bytes.
	m_readBufferSize = std::max<std::size_t>(std::size_t{m_frameSize} + (std::size_t{1} << m_indexShift), kMinReadBufferBytes);
	m_readBuffer.reset(new (std::nothrow) std::uint8_t[m_readBufferSize]());
	std::vector<std::uint8_t> raw;
	try
	{
		raw.resize(static_cast<std::size_t>(entries) * sizeof(std::uint32_t));
		m_index.resize(static_cast<std::size_t>(entries));
	}
	catch (const std::bad_alloc&)
	{
		// An empty raw vector stands for a failed allocation in the check below; it is never empty
		// otherwise, as there is at least one entry.
		raw.clear();
	}
	// Continues directly behind the header, so nothing between ReadHeader and this read may leave
	// the stream position changed.
	if (!m_readBuffer || raw.empty() || std::fread(raw.data(), 1, raw.size(), m_file.get()) != raw.size())
	{
		Error::StoreText(error, "Unable to read index data from CSO.");
		return false;
	}
	for (std::size_t i = 0; i < m_index.size(); i++)
		m_index[i] = LoadLE32(&raw[i * sizeof(std::uint32_t)]);
	return true;
}

ThreadedFileReader::Chunk CsoFileReader::LocateChunk(std::uint64_t offset)
{
	if (offset >= m_uncompressedSize || m_frameSize == 0)
		return {};
	const std::uint64_t id = offset >> m_frameShift;
	// With frames of 2048 bytes, offset 5000 gives id 2 and start 4096. The length is a whole
	// frame even for the last one, which may reach past the image size.
	return {static_cast<std::int64_t>(id), id << m_frameShift, m_frameSize};
}

bool CsoFileReader::StoredFrame(std::uint32_t id, const std::uint8_t** bytes, std::size_t* size, bool* uncompressed)
{
	// The last entry only closes the final frame, so it is not a valid id itself.
	if (std::size_t{id} + 1 >= m_index.size())
		return false;
	const std::uint32_t entry = m_index[id];
	// The shift lets 31 bits reach past 2 GiB. With a shift of 2, entry 0x80000010 is a stored
	// frame at 0x10 << 2 = 64; if the next entry is 0x210, that frame ends at 2112 and is 2048
	// bytes long.
	const std::uint64_t position = std::uint64_t{entry & kPositionMask} << m_indexShift;
	const std::uint64_t next = std::uint64_t{m_index[id + 1] & kPositionMask} << m_indexShift;
	*uncompressed = (entry & kStoredFlag) != 0;
	// An index whose positions go backwards, or a frame longer than the read buffer, is damage.
	if (next < position || next - position > m_readBufferSize)
	{
		LogFrameError(*uncompressed ? "Unable to seek to uncompressed CSO data." : "Unable to seek to compressed CSO data.");
		return false;
	}
	const std::size_t stored = static_cast<std::size_t>(next - position);

	if (m_memory)
	{
		if (position >= m_memorySize)
			return false;
		*bytes = m_memory.get() + position;
		*size = static_cast<std::size_t>(std::min<std::uint64_t>(stored, m_memorySize - position));
		// Drops alignment padding, so that FetchChunk never copies more than a frame into its
		// destination.
		if (*uncompressed)
			*size = std::min<std::size_t>(*size, m_frameSize);
		return true;
	}

	if (!m_file || FileSystem::SeekLarge(m_file.get(), static_cast<std::int64_t>(position), SEEK_SET) != 0)
	{
		LogFrameError(*uncompressed ? "Unable to seek to uncompressed CSO data." : "Unable to seek to compressed CSO data.");
		return false;
	}
	// A stored frame is read whole, whatever its entry says its length is.
	const std::size_t wanted = *uncompressed ? m_frameSize : stored;
	*size = std::fread(m_readBuffer.get(), 1, wanted, m_file.get());
	*bytes = m_readBuffer.get();
	return true;
}

bool CsoFileReader::Decompress(const std::uint8_t* input, std::size_t size, std::uint8_t* destination)
{
	bool ok;
	if (m_isZso)
	{
		// Decoding stops once a full frame has been produced, so padding after the LZ4 data does
		// no harm.
		const int produced = LZ4_decompress_safe_partial(reinterpret_cast<const char*>(input),
			reinterpret_cast<char*>(destination), static_cast<int>(std::min<std::size_t>(size, INT_MAX)),
			static_cast<int>(m_frameSize), static_cast<int>(m_frameSize));
		ok = produced > 0;
		// A frame that decodes short leaves no stale bytes behind it.
		if (ok && static_cast<std::uint32_t>(produced) < m_frameSize)
			std::memset(destination + produced, 0, m_frameSize - static_cast<std::uint32_t>(produced));
	}
	else
	{
		m_inflate.next_in = const_cast<Bytef*>(input);
		m_inflate.avail_in = static_cast<uInt>(size);
		m_inflate.next_out = destination;
		m_inflate.avail_out = m_frameSize;
		const int status = inflate(&m_inflate, Z_FINISH);
		// Unlike LZ4 frames, a deflated frame has to end its stream and fill the frame exactly,
		// the last one included.
		ok = status == Z_STREAM_END && m_inflate.total_out == m_frameSize;
		// Reset after failures too: the next frame needs a fresh stream, and the total_out test
		// above relies on counting from zero.
		inflateReset(&m_inflate);
	}
	if (!ok)
		Logging::WriteFormatted(LogLevel::Info, ConsoleColour::StrongRed, "Unable to decompress CSO frame using {}",
			m_isZso ? "lz4" : "zlib");
	return ok;
}

int CsoFileReader::FetchChunk(void* destination, std::size_t room, std::int64_t id)
{
	if (id < 0)
		return -1;
	// The id is compared before it is narrowed to 32 bits, as a larger one would wrap round to
	// some other frame. The room check covers the whole frame that Decompress may write.
	if (id > UINT32_MAX || room < m_frameSize || (!m_isZso && !m_inflateReady))
		return 0;

	const std::uint8_t* input = nullptr;
	std::size_t size = 0;
	bool uncompressed = false;
	if (!StoredFrame(static_cast<std::uint32_t>(id), &input, &size, &uncompressed))
		return 0;
	if (uncompressed)
	{
		std::memcpy(destination, input, size);
		return static_cast<int>(size);
	}
	return Decompress(input, size, static_cast<std::uint8_t*>(destination)) ? static_cast<int>(m_frameSize) : 0;
}

bool CsoFileReader::PrecacheImage(ProgressCallback* progress, Error* error)
{
	if (!m_file)
	{
		Error::StoreText(error, "The image file is not open.");
		return false;
	}
	const std::int64_t size = FileSystem::StreamLength(m_file.get());
	if (size < 0)
	{
		Error::StoreText(error, "Failed to determine file size.");
		return false;
	}
	if (!HasMemoryForPrecache(static_cast<std::uint64_t>(size), error))
		return false;

	std::unique_ptr<std::uint8_t[]> memory(new (std::nothrow) std::uint8_t[static_cast<std::size_t>(size)]);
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
	const std::size_t read = FileSystem::ReadWithProgress(m_file.get(), memory.get(), static_cast<std::size_t>(size),
		progress, error, PrecacheStepBytes);
	if (read != static_cast<std::size_t>(size))
		return false;

	// Frames are decompressed straight from memory from now on.
	m_memory = std::move(memory);
	m_memorySize = static_cast<std::uint64_t>(size);
	// Only the buffer goes; m_readBufferSize stays, since StoredFrame still uses it as the limit
	// for a frame's length.
	m_readBuffer.reset();
	m_file.reset();
	return true;
}

void CsoFileReader::CloseImage()
{
	m_fileName.clear();
	m_file.reset();
	m_memory.reset();
	m_memorySize = 0;
	if (m_inflateReady)
	{
		inflateEnd(&m_inflate);
		m_inflateReady = false;
	}
	// Cleared only after inflateEnd, which needs the stream's own state to free its memory.
	m_inflate = {};
	m_readBuffer.reset();
	m_readBufferSize = 0;
	m_index.clear();
	// With the size and the frame size at zero, LocateChunk returns an empty chunk and CountBlocks
	// returns 0 while nothing is open.
	m_uncompressedSize = 0;
	m_frameSize = 0;
}

std::uint32_t CsoFileReader::CountBlocks()
{
	const std::uint64_t start = GetStartOffset();
	const std::uint32_t length = GetBlockLength();
	if (length == 0 || m_uncompressedSize <= start)
		return 0;
	// A partial block at the end is not counted, and the result is capped instead of wrapping in
	// 32 bits.
	return static_cast<std::uint32_t>(std::min<std::uint64_t>((m_uncompressedSize - start) / length, UINT32_MAX));
}
