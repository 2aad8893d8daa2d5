#include "core/GS/Dump/GSDumpReader.h"

#include "core/GS/Dump/GSDumpFormat.h"
#include "core/GS/State/GSFreezeData.h"

#include "common/Error.h"
#include "common/Logging.h"
#include "common/TextUtil.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include <lzma.h>
#include <zstd.h>

namespace
{
	// The freeze data of the GS is about 4 MiB; a dump announcing much more is damaged, and
	// trusting it would mean allocating whatever the file says.
	constexpr std::uint64_t kMaxStateSize = 64 * 1024 * 1024;
	constexpr std::size_t kReadStep = 1024 * 1024;
	// Packet bytes are kept in blocks that double from the first size up to the largest; a larger
	// packet gets a block of its own.
	constexpr std::size_t kFirstPacketBlockSize = 64 * 1024;
	constexpr std::size_t kPacketBlockSize = 4 * 1024 * 1024;
	constexpr std::size_t kPacketAlignment = 16;

	// Read-ahead of an uncompressed file; reads at least this large skip it.
	constexpr std::size_t kRawBufferSize = 256 * 1024;

	constexpr std::size_t kZstInputSize = 512 * 1024;
	constexpr std::size_t kZstOutputSize = 2 * 1024 * 1024;

	constexpr std::size_t kXzInputSize = 256 * 1024;
	// Bounds for what an XZ file can make the decoder allocate: the index of all blocks, and
	// the dictionary its filters ask for (our own dumps use 8 MiB; the xz tool's largest
	// preset 64 MiB).
	constexpr std::uint64_t kXzIndexMemoryLimit = 16 * 1024 * 1024;
	constexpr std::uint64_t kXzDecoderMemoryLimit = 256 * 1024 * 1024;

	// Status numbers the XZ decode failure reports: the input ended early, or the data is bad.
	constexpr int kXzStatusNotFinished = 2;
	constexpr int kXzStatusNeedsMoreInput = 3;

	// The first bytes of an XZ stream and of a Zstandard frame.
	constexpr std::uint8_t kXzMagic[] = {0xFD, '7', 'z', 'X', 'Z', 0x00};
	constexpr std::uint8_t kZstdMagic[] = {0x28, 0xB5, 0x2F, 0xFD};

	template <std::size_t N>
	bool StartsWith(const std::uint8_t* bytes, std::size_t size, const std::uint8_t (&magic)[N])
	{
		return size >= N && std::memcmp(bytes, magic, N) == 0;
	}

	bool EndsWithIgnoringCase(std::string_view text, std::string_view suffix)
	{
		return text.size() >= suffix.size() &&
			   TextUtil::EqualsIgnoringCase(text.substr(text.size() - suffix.size()), suffix);
	}

	std::uint32_t LoadU32(const std::uint8_t* p)
	{
		std::uint32_t value;
		std::memcpy(&value, p, sizeof(value));
		return value;
	}
} // namespace

class GSDumpFile::PacketStorage
{
public:
	// size bytes at a 16-byte boundary; null when memory runs out.
	std::uint8_t* Allocate(std::size_t size)
	{
		const std::size_t rounded = (size + kPacketAlignment - 1) & ~(kPacketAlignment - 1);
		if (rounded > m_left)
		{
			// Blocks grow with the dump, so a small one costs little and a large one few blocks.
			const std::size_t blockSize = std::max(rounded, m_nextBlockSize);
			std::uint8_t* block = static_cast<std::uint8_t*>(std::aligned_alloc(kPacketAlignment, blockSize));
			if (!block)
				return nullptr;
			m_blocks.emplace_back(block);
			m_nextBlockSize = std::min(m_nextBlockSize * 2, kPacketBlockSize);
			// A packet that fills a block of its own leaves the block being filled for the ones
			// after it.
			if (blockSize != rounded || m_left == 0)
			{
				m_next = block + rounded;
				m_left = blockSize - rounded;
			}
			return block;
		}
		std::uint8_t* p = m_next;
		m_next += rounded;
		m_left -= rounded;
		return p;
	}

private:
	struct Free
	{
		void operator()(std::uint8_t* p) const { std::free(p); }
	};

	std::vector<std::unique_ptr<std::uint8_t, Free>> m_blocks;
	std::uint8_t* m_next = nullptr;
	std::size_t m_left = 0;
	std::size_t m_nextBlockSize = kFirstPacketBlockSize;
};

GSDumpFile::GSDumpFile()
	: m_packetStorage(std::make_unique<PacketStorage>())
{
}

GSDumpFile::~GSDumpFile() = default;

std::unique_ptr<GSDumpFile> GSDumpFile::CreateByExtension(std::string_view name)
{
	if (EndsWithIgnoringCase(name, ".xz"))
		return std::make_unique<GSDumpLzma>();
	if (EndsWithIgnoringCase(name, ".zst"))
		return std::make_unique<GSDumpDecompressZst>();
	return std::make_unique<GSDumpRaw>();
}

std::unique_ptr<GSDumpFile> GSDumpFile::OpenByExtension(const std::string& path, Error* error)
{
	FileSystem::OwnedStdioFile file = FileSystem::OpenOwnedStdioFile(path, "rb", error);
	if (!file)
		return nullptr;
	std::unique_ptr<GSDumpFile> dump = CreateByExtension(path);
	if (!dump->Attach(std::move(file), error))
		return nullptr;
	return dump;
}

std::unique_ptr<GSDumpFile> GSDumpFile::OpenByContent(const std::string& path, Error* error)
{
	if (FileSystem::IsDirectory(path))
	{
		Error::StoreText(error, "it is a folder, not a file");
		return nullptr;
	}
	FileSystem::OwnedStdioFile file = FileSystem::OpenOwnedStdioFile(path, "rb", error);
	if (!file)
		return nullptr;
	std::uint8_t magic[8];
	const std::size_t got = std::fread(magic, 1, sizeof(magic), file.get());
	if (std::ferror(file.get()) || FileSystem::SeekLarge(file.get(), 0, SEEK_SET) != 0)
	{
		Error::StoreErrnoWithPrefix(error, "cannot read its first bytes: ", errno);
		return nullptr;
	}
	std::clearerr(file.get());
	std::unique_ptr<GSDumpFile> dump;
	if (StartsWith(magic, got, kXzMagic))
		dump = std::make_unique<GSDumpLzma>();
	else if (StartsWith(magic, got, kZstdMagic))
		dump = std::make_unique<GSDumpDecompressZst>();
	else
		dump = std::make_unique<GSDumpRaw>();
	if (!dump->Attach(std::move(file), error))
		return nullptr;
	return dump;
}

std::size_t GSDumpFile::Read(void* destination, std::size_t size)
{
	const std::size_t allowed = static_cast<std::size_t>(std::min<std::uint64_t>(size, Remaining()));
	if (allowed < size && !m_readLimitIsFileSize)
		m_readLimitReached = true;
	const std::size_t got = allowed != 0 ? ReadBytes(destination, allowed) : 0;
	m_bytesRead += got;
	if (got < allowed && !AtEnd())
		m_sourceFailed = true;
	return got;
}

bool GSDumpFile::EndedCleanly()
{
	if (m_readLimitReached)
		return false;
	// A file read up to its size has ended, though the stream only notices at the next read.
	return (m_readLimitIsFileSize && Remaining() == 0) || AtEnd();
}

bool GSDumpFile::StoreReadFailure(Error* error, const char* text) const
{
	if (m_readLimitReached)
		Error::StoreTextMoved(error, fmt::format("A compressed GS dump may unpack to at most {} MiB.", MaxUnpackedSize >> 20));
	else
		Error::StoreText(error, text);
	return false;
}

bool GSDumpFile::ReadValue(std::uint32_t* value)
{
	return Read(value, sizeof(*value)) == sizeof(*value);
}

bool GSDumpFile::ReadChunked(std::vector<std::uint8_t>& out, std::uint64_t count, bool* ranOut)
{
	out.clear();
	if (count > Remaining())
	{
		// Beyond a file's own size the file is shorter; beyond what a compressed dump may unpack
		// to, the size is wrong.
		*ranOut = m_readLimitIsFileSize;
		return false;
	}
	while (count > 0)
	{
		const std::size_t step = static_cast<std::size_t>(std::min<std::uint64_t>(count, kReadStep));
		const std::size_t start = out.size();
		out.resize(start + step);
		const std::size_t got = Read(out.data() + start, step);
		if (got != step)
		{
			out.resize(start + got);
			*ranOut = EndedCleanly();
			return false;
		}
		count -= step;
	}
	return true;
}

bool GSDumpFile::FailIn(Section section, bool cutShort)
{
	// An uncompressed file that ran out ends at its own size, wherever the reads stopped.
	m_failure = {section, cutShort && m_readLimitIsFileSize ? m_readLimit : m_bytesRead, cutShort, !cutShort && m_sourceFailed};
	return false;
}

bool GSDumpFile::ParseAll(Error* error)
{
	std::uint32_t first = 0, second = 0;
	if (!ReadValue(&first) || !ReadValue(&second))
	{
		Error::StoreText(error, "Failed to read header.");
		return FailIn(Section::Header, EndedCleanly());
	}
	m_leadingBytesFit = first == GSDumpFormat::kMarker ? second >= GSDumpFormat::kHeaderRecordSize
														: second >= static_cast<std::uint32_t>(GSFreezeLayout::SizeVersion7) && second <= kMaxStateSize;

	bool ranOut = false;
	if (first == GSDumpFormat::kMarker)
	{
		// second is the length of the header block; only its record and serial are kept.
		std::vector<std::uint8_t> header;
		if (!ReadChunked(header, second, &ranOut))
		{
			Error::StoreText(error, "Failed to read state data.");
			return FailIn(Section::Header, ranOut);
		}
		if (header.size() < GSDumpFormat::kHeaderRecordSize)
		{
			Error::StoreText(error, "GSDump header is corrupted.");
			return FailIn(Section::Header, false);
		}
		const std::uint32_t stateSize = LoadU32(&header[4]);
		const std::uint32_t serialOffset = LoadU32(&header[8]);
		const std::uint32_t serialLength = LoadU32(&header[12]);
		m_crc = LoadU32(&header[16]);
		if (serialLength > 0 && std::uint64_t{serialOffset} + serialLength > header.size())
		{
			Error::StoreText(error, "GSDump header is corrupted.");
			return FailIn(Section::Header, false);
		}
		if (stateSize > kMaxStateSize)
		{
			Error::StoreText(error, "GSDump header is corrupted.");
			return FailIn(Section::Header, false);
		}
		if (serialLength > 0)
			m_serial.assign(reinterpret_cast<const char*>(header.data()) + serialOffset, serialLength);
		if (!ReadChunked(m_state, stateSize, &ranOut))
		{
			Error::StoreText(error, "Failed to read real state data");
			return FailIn(Section::State, ranOut);
		}
	}
	else
	{
		// Old form: no header block, the first word is the CRC and the second the state size.
		m_crc = first;
		if (second > kMaxStateSize || !ReadChunked(m_state, second, &ranOut))
		{
			Error::StoreText(error, "Failed to read state data.");
			return FailIn(Section::State, ranOut);
		}
	}

	m_registers.resize(GSDumpFormat::kRegistersSize);
	if (Read(m_registers.data(), m_registers.size()) != m_registers.size())
	{
		Error::StoreText(error, "Failed to read regs data.");
		return FailIn(Section::Registers, EndedCleanly());
	}

	return ReadPackets(error);
}

bool GSDumpFile::ReadPackets(Error* error)
{
	for (;;)
	{
		std::uint8_t id;
		if (Read(&id, 1) != 1)
		{
			if (!EndedCleanly())
			{
				StoreReadFailure(error, "Failed to read packet.");
				return FailIn(Section::Packets, false);
			}
			if (EndedInsideFrame())
				m_cutShortNote = "its compressed data ends inside a frame";
			return true;
		}

		std::uint8_t path = GSDumpFormat::kNoPath;
		std::uint64_t length;
		switch (static_cast<GSDumpFormat::PacketType>(id))
		{
			case GSDumpFormat::PacketType::Transfer:
			{
				// A dump cut inside the path and size of its last packet is cut short like one cut
				// inside the packet's data: what comes before it stays.
				std::uint32_t size;
				if (Read(&path, 1) != 1 || !ReadValue(&size))
				{
					if (!EndedCleanly())
					{
						StoreReadFailure(error, "Failed to read packet.");
						return FailIn(Section::Packets, false);
					}
					Logging::InfoErrorPrintf("(GSDump) Dropping last packet: its header is cut short");
					m_cutShortNote = "its last packet was dropped: its header is cut short";
					return true;
				}
				length = size;
				break;
			}
			case GSDumpFormat::PacketType::VSync:
				length = 1;
				break;
			case GSDumpFormat::PacketType::ReadFIFO:
				length = 4;
				break;
			case GSDumpFormat::PacketType::Registers:
				length = GSDumpFormat::kRegistersSize;
				break;
			default:
				Error::StoreTextMoved(error, fmt::format("Unknown packet type {}", static_cast<unsigned>(id)));
				// Where the packet starts: its type byte.
				FailIn(Section::Packets, false);
				m_failure.at--;
				return false;
		}

		// Storage only for what the source can still deliver: beyond it, an uncompressed file
		// ends inside the packet, and a compressed one would unpack past the limit.
		std::uint64_t got = Remaining();
		if (length > got && !m_readLimitIsFileSize)
		{
			m_readLimitReached = true;
			StoreReadFailure(error, "");
			return FailIn(Section::Packets, false);
		}
		std::uint8_t* data = nullptr;
		if (length != 0 && length <= got)
		{
			data = m_packetStorage->Allocate(static_cast<std::size_t>(length));
			if (!data)
			{
				Error::StoreTextMoved(error, fmt::format("Failed to allocate {} bytes for a packet.", length));
				return FailIn(Section::Packets, false);
			}
			got = Read(data, static_cast<std::size_t>(length));
			if (got < length && !EndedCleanly())
			{
				StoreReadFailure(error, "Failed to read packet.");
				return FailIn(Section::Packets, false);
			}
		}
		if (got < length)
		{
			// A dump cut off while it was written: keep everything before the last packet.
			Logging::InfoErrorPrintf("(GSDump) Dropping last packet of %u bytes (we only have %u bytes)",
				static_cast<unsigned>(length), static_cast<unsigned>(got));
			m_cutShortNote = fmt::format("its last packet of {} bytes was dropped: only {} bytes of it remain", length, got);
			return true;
		}
		m_packets.push_back(GSDumpPacket{id, data, length, path});
	}
}

// Uncompressed.

bool GSDumpRaw::Attach(FileSystem::OwnedStdioFile file, Error*)
{
	m_file = std::move(file);
	// The stream's own buffer would only add a copy: reads come in blocks of kRawBufferSize or
	// larger.
	std::setvbuf(m_file.get(), nullptr, _IONBF, 0);
	m_buffer = std::make_unique_for_overwrite<std::uint8_t[]>(kRawBufferSize);
	// A stream whose length cannot be told (a pipe) is held to the limit of compressed data.
	const std::int64_t size = FileSystem::StreamLength(m_file.get());
	if (size >= 0)
		LimitReadsToFileSize(static_cast<std::uint64_t>(size));
	return true;
}

bool GSDumpRaw::AtEnd()
{
	return m_bufferPos == m_bufferEnd && std::feof(m_file.get()) != 0;
}

std::size_t GSDumpRaw::ReadBytes(void* destination, std::size_t size)
{
	auto* out = static_cast<std::uint8_t*>(destination);
	std::size_t done = 0;
	while (done < size)
	{
		if (m_bufferPos < m_bufferEnd)
		{
			const std::size_t count = std::min(m_bufferEnd - m_bufferPos, size - done);
			std::memcpy(out + done, m_buffer.get() + m_bufferPos, count);
			m_bufferPos += count;
			done += count;
			continue;
		}
		if (size - done >= kRawBufferSize)
		{
			done += ReadFile(out + done, size - done);
			break;
		}
		m_bufferPos = 0;
		m_bufferEnd = ReadFile(m_buffer.get(), kRawBufferSize);
		if (m_bufferEnd == 0)
			break;
	}
	return done;
}

std::size_t GSDumpRaw::ReadFile(void* destination, std::size_t size)
{
	const std::size_t got = std::fread(destination, 1, size, m_file.get());
	if (got < size && std::ferror(m_file.get()))
		std::fprintf(stderr, "GSDumpRaw:: Read error (%zu/%zu)\n", got, size);
	return got;
}

// Zstandard.

GSDumpDecompressZst::~GSDumpDecompressZst()
{
	ZSTD_freeDCtx(m_stream);
}

bool GSDumpDecompressZst::Attach(FileSystem::OwnedStdioFile file, Error* error)
{
	m_file = std::move(file);
	m_stream = ZSTD_createDCtx();
	if (!m_stream)
	{
		Error::StoreText(error, "Failed to create the Zstandard decoder.");
		return false;
	}
	m_input = std::make_unique_for_overwrite<std::uint8_t[]>(kZstInputSize);
	m_output = std::make_unique_for_overwrite<std::uint8_t[]>(kZstOutputSize);
	return true;
}

bool GSDumpDecompressZst::AtEnd()
{
	// A decoder error near the end must not pass for a clean end of the stream.
	return !m_failed && std::feof(m_file.get()) && m_outputWaiting == 0 && InputConsumed();
}

std::size_t GSDumpDecompressZst::ReadBytes(void* destination, std::size_t size)
{
	auto* out = static_cast<std::uint8_t*>(destination);
	std::size_t done = 0;
	while (done < size)
	{
		if (m_outputWaiting > 0)
		{
			const std::size_t count = std::min(m_outputWaiting, size - done);
			std::memcpy(out + done, m_output.get() + m_outputPos, count);
			m_outputPos += count;
			m_outputWaiting -= count;
			done += count;
			continue;
		}
		if (m_failed || (InputConsumed() && std::feof(m_file.get())) || !Decode())
			break;
	}
	return done;
}

bool GSDumpDecompressZst::Decode()
{
	ZSTD_outBuffer output = {m_output.get(), kZstOutputSize, 0};
	for (;;)
	{
		if (InputConsumed() && !std::feof(m_file.get()))
		{
			m_inputSize = std::fread(m_input.get(), 1, kZstInputSize, m_file.get());
			m_inputPos = 0;
			if (std::ferror(m_file.get()))
			{
				Logging::InfoErrorPrintf("Zst read error: %s", std::strerror(errno));
				m_failed = true;
				return false;
			}
		}

		ZSTD_inBuffer input = {m_input.get(), m_inputSize, m_inputPos};
		const std::size_t result = ZSTD_decompressStream(m_stream, &output, &input);
		m_inputPos = input.pos;
		// 0 once a frame is complete and flushed; anything else while one is still open.
		if (!ZSTD_isError(result))
			m_frameOpen = result != 0;
		if (ZSTD_isError(result))
		{
			Logging::InfoErrorPrintf("Decoder error: (error code %s)", ZSTD_getErrorName(result));
			m_failed = true;
			return false;
		}
		if (output.pos > 0)
			break;
		// Input ended inside a frame: what was decoded so far is all there is.
		if (InputConsumed() && std::feof(m_file.get()))
			return false;
	}
	m_outputWaiting = output.pos;
	m_outputPos = 0;
	return true;
}

// XZ.

struct GSDumpLzma::Decoder
{
	lzma_stream stream = LZMA_STREAM_INIT;

	~Decoder() { lzma_end(&stream); }
};

GSDumpLzma::GSDumpLzma()
	: m_decoder(std::make_unique<Decoder>())
{
}

GSDumpLzma::~GSDumpLzma() = default;

bool GSDumpLzma::Attach(FileSystem::OwnedStdioFile file, Error* error)
{
	m_file = std::move(file);
	m_input.reset(new (std::nothrow) std::uint8_t[kXzInputSize]);
	if (!m_input)
	{
		Error::StoreText(error, "Failed to allocate lookahead buffer.");
		return false;
	}

	std::FILE* fp = m_file.get();
	const std::int64_t fileSize = FileSystem::StreamLength(fp);
	if (fileSize < 0)
	{
		Error::StoreErrnoWithPrefix(error, "fseeko() failed: ", errno);
		return false;
	}
	Error indexError;
	if (ReadIndex(static_cast<std::uint64_t>(fileSize), &indexError))
	{
		if (m_blockCount == 0)
		{
			Error::StoreText(error, "Stream has no blocks.");
			return false;
		}
		Logging::WriteFormatted(LogLevel::Verbose, ConsoleColour::Default, "XZ stream is {} bytes across {} blocks",
			m_decompressedSize, m_blockCount);
	}
	else
	{
		// The index closes the file, so a file cut short has lost it; one that begins as an XZ
		// stream is decoded as far as it goes, and a damaged one fails where the damage is.
		std::uint8_t magic[sizeof(kXzMagic)] = {};
		const bool startsAsXz = FileSystem::SeekLarge(fp, 0, SEEK_SET) == 0 &&
								std::fread(magic, 1, sizeof(magic), fp) == sizeof(magic) && StartsWith(magic, sizeof(magic), kXzMagic);
		if (!startsAsXz)
		{
			if (error)
				*error = std::move(indexError);
			return false;
		}
		Logging::WriteFormatted(LogLevel::Verbose, ConsoleColour::Default, "XZ index unreadable ({}); decoding from the start",
			indexError.GetDescription());
	}

	if (FileSystem::SeekLarge(fp, 0, SEEK_SET) != 0)
	{
		Error::StoreErrnoWithPrefix(error, "fseeko() failed: ", errno);
		return false;
	}
	std::clearerr(fp);
	const lzma_ret result = lzma_stream_decoder(&m_decoder->stream, kXzDecoderMemoryLimit, LZMA_CONCATENATED);
	if (result != LZMA_OK)
	{
		Error::StoreTextMoved(error, fmt::format("Failed to create the XZ decoder: {}.", static_cast<int>(result)));
		return false;
	}
	return true;
}

bool GSDumpLzma::ReadIndex(std::uint64_t fileSize, Error* error)
{
	// The index is read backwards from the end of the file, stream by stream, seeking where the
	// decoder asks.
	std::FILE* fp = m_file.get();
	if (FileSystem::SeekLarge(fp, 0, SEEK_SET) != 0)
	{
		Error::StoreErrnoWithPrefix(error, "fseeko() failed: ", errno);
		return false;
	}
	lzma_index* index = nullptr;
	Decoder reader;
	lzma_ret result = lzma_file_info_decoder(&reader.stream, &index, kXzIndexMemoryLimit, fileSize);
	while (result == LZMA_OK)
	{
		if (reader.stream.avail_in == 0)
		{
			reader.stream.next_in = m_input.get();
			reader.stream.avail_in = std::fread(m_input.get(), 1, kXzInputSize, fp);
			if (std::ferror(fp))
			{
				Error::StoreErrnoWithPrefix(error, "fread() failed: ", errno);
				return false;
			}
		}
		result = lzma_code(&reader.stream, LZMA_RUN);
		if (result == LZMA_SEEK_NEEDED)
		{
			if (FileSystem::SeekLarge(fp, static_cast<std::int64_t>(reader.stream.seek_pos), SEEK_SET) != 0)
			{
				Error::StoreErrnoWithPrefix(error, "fseeko() failed: ", errno);
				return false;
			}
			reader.stream.avail_in = 0;
			result = LZMA_OK;
		}
	}
	if (result != LZMA_STREAM_END)
	{
		// The index is read first, so this is where a file that is no xz stream shows.
		const char* what = result == LZMA_FORMAT_ERROR ? "the file is not an xz stream"
						   : result == LZMA_DATA_ERROR ? "the xz stream is damaged"
						   : result == LZMA_BUF_ERROR  ? "the xz stream ends early"
													   : "the xz stream cannot be read";
		Error::StoreTextMoved(error, fmt::format("{} (Xzs_ReadBackward() failed: {}).", what, static_cast<int>(result)));
		return false;
	}
	m_blockCount = lzma_index_block_count(index);
	m_decompressedSize = lzma_index_uncompressed_size(index);
	lzma_index_end(index, nullptr);
	return true;
}

bool GSDumpLzma::AtEnd()
{
	return m_finished;
}

std::size_t GSDumpLzma::ReadBytes(void* destination, std::size_t size)
{
	if (m_finished || m_failed)
		return 0;

	lzma_stream& stream = m_decoder->stream;
	std::FILE* fp = m_file.get();
	stream.next_out = static_cast<std::uint8_t*>(destination);
	stream.avail_out = size;
	while (stream.avail_out > 0)
	{
		if (stream.avail_in == 0 && !m_inputEnded)
		{
			const std::int64_t offset = FileSystem::TellLarge(fp);
			const std::size_t got = std::fread(m_input.get(), 1, kXzInputSize, fp);
			if (got < kXzInputSize)
			{
				if (std::ferror(fp))
				{
					Logging::WriteFormatted(LogLevel::Info, ConsoleColour::StrongRed,
						"Failed to read {} bytes from offset {}", kXzInputSize, offset);
					m_failed = true;
					break;
				}
				m_inputEnded = true;
			}
			stream.next_in = m_input.get();
			stream.avail_in = got;
		}

		const lzma_ret result = lzma_code(&stream, m_inputEnded ? LZMA_FINISH : LZMA_RUN);
		if (result == LZMA_STREAM_END)
		{
			m_finished = true;
			break;
		}
		if (result == LZMA_BUF_ERROR && m_inputEnded && stream.avail_in == 0)
		{
			// The file ended while the decoder wanted more: what it decoded is all there is.
			m_endedInsideStream = true;
			m_finished = true;
			break;
		}
		if (result != LZMA_OK)
		{
			const int status = (m_inputEnded && result == LZMA_BUF_ERROR) ? kXzStatusNeedsMoreInput : kXzStatusNotFinished;
			Logging::WriteFormatted(LogLevel::Info, ConsoleColour::StrongRed, "XzUnpacker_Code() failed: {} (status {})",
				static_cast<int>(result), status);
			m_failed = true;
			break;
		}
	}
	return size - stream.avail_out;
}
