#pragma once

#include "core/CDVD/images/ThreadedFileReader.h"

#include "common/FileSystem.h"

#include <vector>

// Reads a block dump back as a disc image: one chunk per stored sector, found through an index of
// the records' sector numbers. Sectors the dump lacks fail their reads. Records are positioned by
// the current block length, so a probe with another length than the dump's fails by itself.
class BlockdumpFileReader final : public ThreadedFileReader
{
public:
	BlockdumpFileReader();
	~BlockdumpFileReader() override;

	std::uint32_t CountBlocks() override;

protected:
	Chunk LocateChunk(std::uint64_t offset) override;
	int FetchChunk(void* destination, std::size_t room, std::int64_t id) override;
	bool OpenImage(std::string fileName, Error* error) override;
	void CloseImage() override;

private:
	bool BuildIndex(std::uint64_t fileSize, Error* error);

	FileSystem::OwnedStdioFile m_file;
	std::uint32_t m_blockSize = 0;
	std::uint32_t m_blockCount = 0;
	// Kept as the header gives it; no read uses it.
	std::uint32_t m_blockOffset = 0;
	// The sector number of every record, in file order.
	std::vector<std::uint32_t> m_index;
};
