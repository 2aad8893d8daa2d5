#pragma once

#include "core/Recording/PadSnapshot.h"

#include "common/FileSystem.h"

#include <array>
#include <cstdint>
#include <optional>
#include <string>

class Error;

// An input recording file: a 561-byte header region, the total frame count (u32 at 561) and the
// undo count (u32 at 565), one byte, then from offset 570 one 36-byte frame after another, each
// holding the 18-byte records of port 0 and port 1. Integers are little-endian; offsets are
// 64-bit, so any 32-bit frame number can be addressed.
class RecordingFile
{
public:
	static constexpr std::size_t HeaderRegionSize = 561;
	static constexpr std::int64_t TotalFramesOffset = 561;
	static constexpr std::int64_t UndoCountOffset = 565;
	static constexpr std::int64_t FirstFrameOffset = 570;
	static constexpr std::int64_t FrameSize = 2 * static_cast<std::int64_t>(PadSnapshot::RecordSize);

	// Where the record of a frame and port (0 or 1) lies.
	static std::int64_t RecordOffset(std::uint32_t frame, std::uint32_t port);

	// A new file in place of whatever the path held: the header region (a 1, then zeros), both
	// counts 0 and byte 569 zero.
	bool OpenNew(const std::string& path, Error* error);
	// An existing recording for reading and writing. A file shorter than the first frame's offset
	// is refused; a total frame count above the frames the file holds is cut to them, with a
	// warning, so that nothing is written or read far past the file's end.
	bool OpenExisting(const std::string& path, Error* error);
	// Closes the stream and forgets the file name; whether a stream was open.
	bool Close();

	const std::string& FileName() const { return m_fileName; }
	std::uint32_t TotalFrames() const { return m_totalFrames; }
	std::uint32_t UndoCount() const { return m_undoCount; }
	bool IsOpen() const { return m_file != nullptr; }

	// With a stream: the count, written to the file (a failed write is not reported), and the
	// overlay told.
	void SetTotalFrames(std::uint32_t frames);
	// The count + 1; with a stream written and the overlay told.
	void IncrementUndoCount();

	// The snapshot's record at its frame and port, flushed; false without a stream or when the
	// seek or the write fails.
	bool WritePadData(std::uint32_t frame, const PadSnapshot& snapshot);
	// The record of a frame and port, when the whole record can be read.
	std::optional<PadSnapshot> ReadPadData(std::uint32_t frame, std::uint32_t port, std::uint32_t slot);

private:
	void WriteCount(std::int64_t offset, std::uint32_t value);

	std::array<std::uint8_t, HeaderRegionSize> m_header = {1};
	std::uint32_t m_totalFrames = 0;
	std::uint32_t m_undoCount = 0;
	std::string m_fileName;
	FileSystem::OwnedStdioFile m_file;
};
