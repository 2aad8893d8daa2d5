/*
 * Turns GS activity into a dump file, either raw, as XZ or as a Zstandard stream. The Open
 * functions build a writer and then its header; the Append calls turn events into packets that
 * pass through the virtual WriteByte and WriteBytes. The raw writer hands these on at once, the XZ
 * one holds them in memory until destruction, and the Zstandard one compresses as input piles up.
 * All end in WriteToFile, share one failure flag that stops later writes, and close the file in
 * Finish after their last output.
 */
#include "core/GS/Dump/GSDump.h"

#include "core/GS/Dump/GSDumpFormat.h"
#include "core/GS/State/GSRegisters.h"

#include "common/Assertions.h"
#include "common/Error.h"
#include "common/Logging.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <limits>

#include <lzma.h>
#include <zstd.h>

// The register block goes into the file as raw bytes with no length in front, so its size is part
// of the format.
static_assert(sizeof(GSPrivilegedRegisters) == GSDumpFormat::kRegistersSize);

namespace
{
	// Must stay a power of two, because Reserve rounds with a bit mask.
	constexpr std::size_t kBufferAlignment = 64;
	constexpr std::size_t kInitialBufferSize = 1024 * 1024;
	constexpr std::size_t kZstStepSize = 1024 * 1024;
	constexpr int kZstLevel = 6;
	constexpr std::size_t kXzOutputSize = 1024 * 1024;

	void LogError(std::string_view text)
	{
		Logging::WriteView(LogLevel::Info, ConsoleColour::StrongRed, text);
	}

	// The header is written only after construction, since the base constructor cannot reach a
	// subclass's WriteBytes. The result is non-null even when the file did not open or the header
	// failed; callers learn of that from HasFailed or from AppendVSync returning true.
	template <typename Dump>
	std::unique_ptr<GSDumpBase> OpenDump(std::string name, const char* extension, std::string_view serial,
		std::uint32_t crc, std::uint32_t width, std::uint32_t height, const std::uint32_t* pixels,
		std::span<const std::uint8_t> state, const void* registers)
	{
		name += extension;
		auto dump = std::make_unique<Dump>(std::move(name));
		dump->WriteHeader(serial, crc, width, height, pixels, state, registers);
		return dump;
	}
} // namespace

GSDumpBase::GSDumpBase(std::string fileName)
	: m_fileName(std::move(fileName))
{
	m_file = FileSystem::OpenOwnedStdioFile(m_fileName, "wb");
	if (!m_file)
	{
		LogError(fmt::format("GSDump: Error failed to open {}", m_fileName));
		m_failed = true;
	}
}

GSDumpBase::~GSDumpBase()
{
	Finish();
}

std::unique_ptr<GSDumpBase> GSDumpBase::OpenUncompressed(std::string name, std::string_view serial,
	std::uint32_t crc, std::uint32_t width, std::uint32_t height, const std::uint32_t* pixels,
	std::span<const std::uint8_t> state, const void* registers)
{
	return OpenDump<GSDumpUncompressed>(std::move(name), ".gs", serial, crc, width, height, pixels, state, registers);
}

std::unique_ptr<GSDumpBase> GSDumpBase::OpenXz(std::string name, std::string_view serial, std::uint32_t crc,
	std::uint32_t width, std::uint32_t height, const std::uint32_t* pixels, std::span<const std::uint8_t> state,
	const void* registers)
{
	return OpenDump<GSDumpXz>(std::move(name), ".gs.xz", serial, crc, width, height, pixels, state, registers);
}

std::unique_ptr<GSDumpBase> GSDumpBase::OpenZst(std::string name, std::string_view serial, std::uint32_t crc,
	std::uint32_t width, std::uint32_t height, const std::uint32_t* pixels, std::span<const std::uint8_t> state,
	const void* registers)
{
	return OpenDump<GSDumpZst>(std::move(name), ".gs.zst", serial, crc, width, height, pixels, state, registers);
}

// Layout: marker, header size, fixed record, serial, screenshot, state, registers. The header size
// covers record, serial and screenshot but not the state. With a 10-character serial and a 640 by
// 480 screenshot it is 36 + 10 + 1228800 = 1228846, and the record gives the screenshot offset as
// 46, counted from its own start.
void GSDumpBase::WriteHeader(std::string_view serial, std::uint32_t crc, std::uint32_t width, std::uint32_t height,
	const std::uint32_t* pixels, std::span<const std::uint8_t> state, const void* registers)
{
	// Sizes in 64 bits: a header or state too large for its u32 field would make the whole
	// file unreadable, so such a dump fails instead.
	const std::uint64_t screenshotSize = std::uint64_t{width} * height * 4;
	const std::uint64_t headerSize = GSDumpFormat::kHeaderRecordSize + serial.size() + screenshotSize;
	if (!pixels && screenshotSize != 0)
	{
		KVEX_FAIL_MSG("GS dump screenshot size given without pixels");
		Fail("GSDump: Error screenshot size given without pixels");
		return;
	}
	constexpr std::uint64_t fieldMax = std::numeric_limits<std::uint32_t>::max();
	if (headerSize > fieldMax || state.size() > fieldMax)
	{
		Fail(fmt::format("GSDump: Error header of {} bytes and state of {} bytes do not fit the dump format",
			headerSize, state.size()));
		return;
	}

	const auto serialSize = static_cast<std::uint32_t>(serial.size());
	WriteValue(GSDumpFormat::kMarker);
	WriteValue(static_cast<std::uint32_t>(headerSize));
	const std::uint32_t record[] = {
		GSDumpFormat::kVersion,
		static_cast<std::uint32_t>(state.size()),
		GSDumpFormat::kHeaderRecordSize,
		serialSize,
		crc,
		width,
		height,
		GSDumpFormat::kHeaderRecordSize + serialSize,
		static_cast<std::uint32_t>(screenshotSize),
	};
	static_assert(sizeof(record) == GSDumpFormat::kHeaderRecordSize);
	WriteBytes(record, sizeof(record));
	if (!serial.empty())
		WriteBytes(serial.data(), serial.size());
	if (pixels)
		WriteBytes(pixels, static_cast<std::size_t>(screenshotSize));
	if (!state.empty())
		WriteBytes(state.data(), state.size());
	WriteBytes(registers, GSDumpFormat::kRegistersSize);
}

void GSDumpBase::AppendTransfer(std::uint8_t path, const void* data, std::uint64_t size)
{
	if (size == 0)
		return;
	// The packet holds a 32-bit size; writing more data than it announces would corrupt every
	// packet after it.
	if (size > std::numeric_limits<std::uint32_t>::max())
	{
		Fail(fmt::format("GSDump: Error transfer of {} bytes does not fit a packet", size));
		return;
	}
	// A 16-byte transfer takes 22 bytes: type, path, four bytes of size, then the data.
	WriteByte(static_cast<std::uint8_t>(GSDumpFormat::PacketType::Transfer));
	WriteByte(path);
	WriteValue(static_cast<std::uint32_t>(size));
	WriteBytes(data, static_cast<std::size_t>(size));
}

void GSDumpBase::AppendReadFifo(std::uint32_t qwords)
{
	if (qwords == 0)
		return;
	WriteByte(static_cast<std::uint8_t>(GSDumpFormat::PacketType::ReadFIFO));
	WriteValue(qwords);
}

// The completion test sees the counters as they were before this call. If last is set from the
// very first call, the tests see 0, 1, 2, 3 frames with 2, 1, 0, -1 extra frames left, so the
// fourth call returns true; after one ordinary frame it is the third call with last set.
bool GSDumpBase::AppendVSync(std::uint8_t field, bool last, const void* registers)
{
	if (m_failed)
		return true;

	WriteByte(static_cast<std::uint8_t>(GSDumpFormat::PacketType::Registers));
	WriteBytes(registers, GSDumpFormat::kRegistersSize);
	WriteByte(static_cast<std::uint8_t>(GSDumpFormat::PacketType::VSync));
	WriteByte(field);

	if (!last)
	{
		m_frames++;
		return m_failed;
	}
	// Run a few frames past the request and stop on an odd count, so that both fields of an
	// interlaced picture are in the dump.
	const bool complete = m_extraFrames <= 0 && (m_frames & 1) != 0;
	m_frames++;
	m_extraFrames--;
	return complete || m_failed;
}

// Only the first reason is logged, so follow-on errors do not hide the cause.
void GSDumpBase::Fail(std::string_view reason)
{
	if (m_failed)
		return;
	LogError(reason);
	m_failed = true;
}

void GSDumpBase::WriteToFile(const void* data, std::size_t size)
{
	if (m_failed || !m_file || size == 0)
		return;
	if (std::fwrite(data, 1, size, m_file.get()) != size)
		Fail("GSDump: Error failed to write data");
}

// Releasing m_file makes a second call do nothing, so the base destructor can call this again
// after a subclass did. The failure check follows the close because the close itself can fail the
// dump.
void GSDumpBase::Finish()
{
	if (!m_file)
		return;
	// Closing writes what stdio still buffers, so it can fail like any other write.
	if (std::fclose(m_file.release()) != 0)
		Fail("GSDump: Error failed to write data");
	if (!m_failed)
		return;
	Error error;
	if (FileSystem::RemoveFile(m_fileName, &error))
		LogError(fmt::format("GSDump: Removed the incomplete dump {}", m_fileName));
	else
		LogError(fmt::format("GSDump: Error failed to remove the incomplete dump {}: {}", m_fileName,
			error.GetDescription()));
}

GSDumpUncompressed::GSDumpUncompressed(std::string fileName)
	: GSDumpBase(std::move(fileName))
{
}

GSDumpUncompressed::~GSDumpUncompressed()
{
	Finish();
}

void GSDumpUncompressed::WriteByte(std::uint8_t value)
{
	WriteToFile(&value, 1);
}

void GSDumpUncompressed::WriteBytes(const void* data, std::size_t size)
{
	WriteToFile(data, size);
}

GsDumpBuffered::GsDumpBuffered(std::string fileName)
	: GSDumpBase(std::move(fileName))
{
	if (!HasFailed())
		Reserve(kInitialBufferSize);
}

GsDumpBuffered::~GsDumpBuffered()
{
	ReleaseBuffer();
}

// Resets the members too, so the second call, from the base destructor, only frees a null pointer.
void GsDumpBuffered::ReleaseBuffer()
{
	std::free(m_buffer);
	m_buffer = nullptr;
	m_capacity = 0;
	m_size = 0;
}

bool GsDumpBuffered::Reserve(std::size_t size)
{
	if (size <= m_capacity)
		return true;
	// aligned_alloc wants a multiple of the alignment. From a capacity of 1048576, a need of
	// 3000001 exceeds the doubled 2097152 and rounds up to 3000064; a need of 1048577 just
	// doubles.
	std::size_t capacity = std::max(m_capacity * 2, size);
	capacity = (capacity + kBufferAlignment - 1) & ~(kBufferAlignment - 1);
	auto* buffer = static_cast<std::uint8_t*>(std::aligned_alloc(kBufferAlignment, capacity));
	if (!buffer)
	{
		KVEX_FAIL_MSG("Memory allocation failed.");
		return false;
	}
	if (m_size != 0)
		std::memcpy(buffer, m_buffer, m_size);
	std::free(m_buffer);
	m_buffer = buffer;
	m_capacity = capacity;
	return true;
}

void GsDumpBuffered::WriteByte(std::uint8_t value)
{
	WriteBytes(&value, 1);
}

void GsDumpBuffered::WriteBytes(const void* data, std::size_t size)
{
	// A dump that will not be written needs no copy in memory.
	if (HasFailed() || size == 0)
		return;
	// Compares by subtraction because m_size + size could wrap around; the kBufferAlignment margin
	// leaves room for Reserve to round up.
	if (size > std::numeric_limits<std::size_t>::max() - kBufferAlignment - m_size || !Reserve(m_size + size))
	{
		Fail("GSDump: Error failed to grow the dump buffer");
		return;
	}
	std::memcpy(m_buffer + m_size, data, size);
	m_size += size;
}

GSDumpXz::GSDumpXz(std::string fileName)
	: GsDumpBuffered(std::move(fileName))
{
}

GSDumpXz::~GSDumpXz()
{
	// Compression has to run here, as the base destructor frees the buffer it reads.
	if (!HasFailed())
		Compress();
	ReleaseBuffer();
	Finish();
}

void GSDumpXz::Compress()
{
	// Several blocks rather than one, so that readers can decode a large dump piece by piece.
	lzma_mt options = {};
	options.threads = 1;
	options.preset = LZMA_PRESET_DEFAULT;
	options.check = LZMA_CHECK_CRC64;
	lzma_stream stream = LZMA_STREAM_INIT;
	lzma_ret result = lzma_stream_encoder_mt(&stream, &options);
	if (result == LZMA_OK)
	{
		std::vector<std::uint8_t> output(kXzOutputSize);
		stream.next_in = BufferData();
		stream.avail_in = BufferSize();
		do
		{
			stream.next_out = output.data();
			stream.avail_out = output.size();
			result = lzma_code(&stream, LZMA_FINISH);
			WriteToFile(output.data(), output.size() - stream.avail_out);
		} while (result == LZMA_OK && !HasFailed());
	}
	lzma_end(&stream);
	// A failed write can leave the loop with LZMA_OK and also land here, but Fail then keeps the
	// write error as the logged reason.
	if (result != LZMA_STREAM_END)
		Fail(fmt::format("Xz_Encode() failed: {}", static_cast<int>(result)));
}

GSDumpZst::GSDumpZst(std::string fileName)
	: GSDumpBase(std::move(fileName))
{
	// Without an open file m_stream stays null; StreamOut checks HasFailed first and so does not
	// use it.
	if (HasFailed())
		return;
	m_stream = ZSTD_createCCtx();
	if (!m_stream)
	{
		Fail("GSDumpZstd: Error failed to create the compression stream");
		return;
	}
	ZSTD_CCtx_setParameter(m_stream, ZSTD_c_compressionLevel, kZstLevel);
	m_input.reserve(kZstStepSize);
	m_output.resize(kZstStepSize);
}

GSDumpZst::~GSDumpZst()
{
	// Must run before the context is freed and the file closed, as it writes the end of the frame.
	// After a failure it returns at once.
	StreamOut(Mode::End);
	ZSTD_freeCCtx(m_stream);
	m_input = {};
	m_output = {};
	Finish();
}

void GSDumpZst::WriteByte(std::uint8_t value)
{
	if (HasFailed())
		return;
	m_input.push_back(value);
	MaybeFlush();
}

void GSDumpZst::WriteBytes(const void* data, std::size_t size)
{
	if (HasFailed())
		return;
	const auto* bytes = static_cast<const std::uint8_t*>(data);
	m_input.insert(m_input.end(), bytes, bytes + size);
	MaybeFlush();
}

// The size is checked after appending, so input can exceed the step: a 5 MiB transfer is taken in
// whole and compressed in one StreamOut call.
void GSDumpZst::MaybeFlush()
{
	if (m_input.size() >= kZstStepSize)
		StreamOut(Mode::Continue);
}

void GSDumpZst::StreamOut(Mode mode)
{
	if (HasFailed())
		return;
	// The end mode runs even without new input: the compressor still holds data from earlier
	// steps and the frame still needs its end.
	if (m_input.empty() && mode != Mode::End)
		return;

	ZSTD_inBuffer input = {m_input.data(), m_input.size(), 0};
	const ZSTD_EndDirective directive = (mode == Mode::End) ? ZSTD_e_end : ZSTD_e_continue;
	// Each round offers an empty output buffer and writes what was filled. In Continue mode the
	// loop ends when the input is consumed, even if the compressor still holds output for later;
	// in End mode it ends when the call returns 0, meaning the frame is completely flushed.
	for (;;)
	{
		ZSTD_outBuffer output = {m_output.data(), m_output.size(), 0};
		const std::size_t remaining = ZSTD_compressStream2(m_stream, &output, &input, directive);
		if (ZSTD_isError(remaining))
		{
			Fail(fmt::format("GSDumpZstd: Error {}", ZSTD_getErrorName(remaining)));
			return;
		}
		WriteToFile(output.dst, output.pos);
		if (HasFailed())
			return;
		if ((mode == Mode::End) ? (remaining == 0) : (input.pos == input.size))
			break;
	}
	m_input.clear();
}
