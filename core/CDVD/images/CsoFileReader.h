#pragma once

#include "core/CDVD/images/ThreadedFileReader.h"

#include "common/FileSystem.h"

#include <zlib.h>

#include <memory>
#include <vector>

// The reader of CSO and ZSO images (version 0 or 1): the image cut into frames of one
// power-of-two size, each stored raw-deflated (CSO), LZ4-compressed (ZSO) or as it is, behind a
// table of frame positions. Each frame is one chunk.
class CsoFileReader final : public ThreadedFileReader
{
public:
	static constexpr std::uint32_t HeaderBytes = 24;
	// Frames above this size, and positions shifted by more than this, are refused: the read buffer
	// holds a frame plus one alignment unit.
	static constexpr std::uint32_t MaxFrameBytes = 1024 * 1024;
	static constexpr std::uint8_t MaxIndexShift = 16;
	static constexpr std::size_t PrecacheStepBytes = 16 * 1024 * 1024;

	CsoFileReader();
	~CsoFileReader() override;

	std::uint32_t CountBlocks() override;

protected:
	Chunk LocateChunk(std::uint64_t offset) override;
	int FetchChunk(void* destination, std::size_t room, std::int64_t id) override;
	bool OpenImage(std::string fileName, Error* error) override;
	bool PrecacheImage(ProgressCallback* progress, Error* error) override;
	void CloseImage() override;

private:
	bool ReadHeader(Error* error);
	bool ReadIndex(Error* error);
	// The stored bytes of a frame (from memory or the read buffer); empty when they cannot be had.
	bool StoredFrame(std::uint32_t id, const std::uint8_t** bytes, std::size_t* size, bool* uncompressed);
	bool Decompress(const std::uint8_t* input, std::size_t size, std::uint8_t* destination);

	FileSystem::OwnedStdioFile m_file;
	std::uint64_t m_fileSize = 0;
	std::uint32_t m_frameSize = 0;
	std::uint8_t m_frameShift = 0;
	std::uint8_t m_indexShift = 0;
	bool m_isZso = false;
	std::uint64_t m_uncompressedSize = 0;

	std::unique_ptr<std::uint8_t[]> m_readBuffer;
	std::size_t m_readBufferSize = 0;
	std::vector<std::uint32_t> m_index;
	std::unique_ptr<std::uint8_t[]> m_memory;
	std::uint64_t m_memorySize = 0;

	z_stream m_inflate = {};
	bool m_inflateReady = false;
};
