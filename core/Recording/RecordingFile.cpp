/*
 * Reads and writes input recordings on disk, with the two counts mirrored in memory. Either open
 * function must succeed before records can be read or written, and both drop the previous file
 * first. A new stream becomes the member only after its header was written or read, so a failed
 * open leaves the object closed. Changes of a count go through WriteCount and then notify the
 * overlay.
 */
#include "core/Recording/RecordingFile.h"

#include "core/Recording/InputRecording.h"

#include "common/Error.h"
#include "common/Logging.h"

#include <cstdio>
#include <fmt/format.h>

namespace
{
	void PutU32(std::uint8_t* out, std::uint32_t value)
	{
		// Lowest byte first whatever the host's byte order: 0x01020304 is stored as 04 03 02 01.
		for (int i = 0; i < 4; i++)
			out[i] = static_cast<std::uint8_t>(value >> (8 * i));
	}

	std::uint32_t GetU32(const std::uint8_t* in)
	{
		// The bytes are widened before the shift, since a byte of 0x80 or more shifted by 24 would
		// not fit a signed int.
		return static_cast<std::uint32_t>(in[0]) | (static_cast<std::uint32_t>(in[1]) << 8) |
			   (static_cast<std::uint32_t>(in[2]) << 16) | (static_cast<std::uint32_t>(in[3]) << 24);
	}
} // namespace

std::int64_t RecordingFile::RecordOffset(std::uint32_t frame, std::uint32_t port)
{
	// Frame 2, port 1 gives 570 + 36 * 2 + 18 = 660.
	return FirstFrameOffset + FrameSize * static_cast<std::int64_t>(frame) +
		   static_cast<std::int64_t>(PadSnapshot::RecordSize) * static_cast<std::int64_t>(port);
}

bool RecordingFile::OpenNew(const std::string& path, Error* error)
{
	Close();
	FileSystem::OwnedStdioFile file(FileSystem::OpenStdioFile(path, "w+b", error));
	if (!file)
		return false;
	// Sets the first byte to 1 and the rest of the region to zero, which also discards a header
	// read from an earlier file.
	m_header = {1};
	std::array<std::uint8_t, FirstFrameOffset> start = {};
	std::copy(m_header.begin(), m_header.end(), start.begin());
	// Both counts and byte 569 start at zero.
	if (std::fwrite(start.data(), start.size(), 1, file.get()) != 1 || std::fflush(file.get()) != 0)
	{
		Error::StoreText(error, fmt::format("Failed to write the header of '{}'.", path));
		return false;
	}
	// On the failure path above, the local owner closes the stream instead.
	m_file = std::move(file);
	m_fileName = path;
	m_totalFrames = 0;
	m_undoCount = 0;
	return true;
}

bool RecordingFile::OpenExisting(const std::string& path, Error* error)
{
	Close();
	FileSystem::OwnedStdioFile file(FileSystem::OpenStdioFile(path, "r+b", error));
	if (!file)
		return false;
	const std::int64_t size = FileSystem::StreamLength(file.get());
	std::array<std::uint8_t, FirstFrameOffset> start = {};
	if (size < FirstFrameOffset || FileSystem::SeekLarge(file.get(), 0, SEEK_SET) != 0 ||
		std::fread(start.data(), start.size(), 1, file.get()) != 1)
	{
		Error::StoreText(error, fmt::format("'{}' is not an input recording: it is shorter than its header.", path));
		return false;
	}
	std::copy(start.begin(), start.begin() + HeaderRegionSize, m_header.begin());
	m_totalFrames = GetU32(&start[TotalFramesOffset]);
	m_undoCount = GetU32(&start[UndoCountOffset]);
	// The division drops an incomplete last frame: a file of 630 bytes has 60 after the header and
	// so holds 1 frame.
	const std::int64_t held = (size - FirstFrameOffset) / FrameSize;
	if (static_cast<std::int64_t>(m_totalFrames) > held)
	{
		Logging::InfoWarningPrintf("Input recording '%s' claims %u frames but holds %lld; using %lld.", path.c_str(),
			m_totalFrames, static_cast<long long>(held), static_cast<long long>(held));
		// Fits 32 bits because it is below the claimed count. The count in the file stays as it
		// was until SetTotalFrames writes a new one.
		m_totalFrames = static_cast<std::uint32_t>(held);
	}
	m_file = std::move(file);
	m_fileName = path;
	return true;
}

bool RecordingFile::Close()
{
	if (!m_file)
		return false;
	m_file.reset();
	m_fileName.clear();
	return true;
}

void RecordingFile::WriteCount(std::int64_t offset, std::uint32_t value)
{
	std::uint8_t bytes[4];
	PutU32(bytes, value);
	// This moves the stream position, which is harmless because the record functions seek before
	// each access.
	if (FileSystem::SeekLarge(m_file.get(), offset, SEEK_SET) == 0)
		std::fwrite(bytes, sizeof(bytes), 1, m_file.get());
	std::fflush(m_file.get());
}

void RecordingFile::SetTotalFrames(std::uint32_t frames)
{
	if (!m_file)
		return;
	m_totalFrames = frames;
	WriteCount(TotalFramesOffset, frames);
	InputRecording::InformGSThread();
}

void RecordingFile::IncrementUndoCount()
{
	m_undoCount++;
	if (!m_file)
		return;
	WriteCount(UndoCountOffset, m_undoCount);
	InputRecording::InformGSThread();
}

bool RecordingFile::WritePadData(std::uint32_t frame, const PadSnapshot& snapshot)
{
	// The slot plays no part in the offset. The seek is also what C requires between a read and a
	// write on the same stream.
	if (!m_file || FileSystem::SeekLarge(m_file.get(), RecordOffset(frame, snapshot.Port()), SEEK_SET) != 0)
		return false;
	const PadSnapshot::Record record = snapshot.ToRecord();
	if (std::fwrite(record.data(), record.size(), 1, m_file.get()) != 1)
		return false;
	std::fflush(m_file.get());
	return true;
}

std::optional<PadSnapshot> RecordingFile::ReadPadData(std::uint32_t frame, std::uint32_t port, std::uint32_t slot)
{
	if (!m_file || FileSystem::SeekLarge(m_file.get(), RecordOffset(frame, port), SEEK_SET) != 0)
		return std::nullopt;
	PadSnapshot::Record record;
	// The frame is not compared with the total count; a frame past the file's end shows up as a
	// short read and gives no snapshot.
	if (std::fread(record.data(), record.size(), 1, m_file.get()) != 1)
		return std::nullopt;
	return PadSnapshot::FromRecord(port, slot, record);
}
