#pragma once

#include "common/FileSystem.h"

#include <cstdint>
#include <span>
#include <string>
#include <vector>

// Writes the sectors a run reads into a file: a block dump (format version 2), where each sector
// is stored once, in the order it was first written, behind its number; or, with any other
// version, a plain image with every sector at its own position.
class OutputIsoFile
{
public:
	OutputIsoFile();
	~OutputIsoFile();
	OutputIsoFile(const OutputIsoFile&) = delete;
	OutputIsoFile& operator=(const OutputIsoFile&) = delete;

	bool Create(std::string fileName, std::uint32_t version);
	// Stores the geometry; a block dump also gets its header.
	void WriteHeader(std::int32_t blockOffset, std::uint32_t blockSize, std::uint32_t blockCount);
	// Writes block size bytes from the source, starting at the block offset; what the source
	// lacks past its end is written as zeros. Nothing happens without an open file.
	void WriteSector(std::span<const std::uint8_t> source, std::uint32_t sector);
	void Close();

	bool IsOpen() const { return static_cast<bool>(m_file); }
	std::uint32_t BlockSize() const { return m_blockSize; }

private:
	void ResetGeometry();
	// Writes everything or reports the failure to the host and closes the file.
	bool WriteBytes(const void* data, std::size_t size);
	void ReportWriteFailure(int error, std::size_t size);

	std::string m_fileName;
	std::uint32_t m_version = 0;
	std::uint32_t m_byteOffset = 0;
	std::uint32_t m_blockOffset = 0;
	std::uint32_t m_blockSize = 0;
	std::uint32_t m_blockCount = 0;
	std::vector<std::uint32_t> m_written;
	FileSystem::OwnedStdioFile m_file;
};
