#pragma once

#include "core/CDVD/images/ThreadedFileReader.h"

#include "common/FileSystem.h"

#include <memory>

// The reader of uncompressed image files of any extension that no other reader claims. Its
// chunks are the file's 128 KiB pieces; precaching copies the whole file into memory and closes
// it.
class FlatFileReader : public ThreadedFileReader
{
public:
	static constexpr std::uint32_t ChunkBytes = 131072;
	static constexpr std::size_t PrecacheStepBytes = 16 * 1024 * 1024;

	FlatFileReader();
	~FlatFileReader() override;

	std::uint32_t CountBlocks() override;

protected:
	Chunk LocateChunk(std::uint64_t offset) override;
	int FetchChunk(void* destination, std::size_t room, std::int64_t id) override;
	bool OpenImage(std::string fileName, Error* error) override;
	bool PrecacheImage(ProgressCallback* progress, Error* error) override;
	void CloseImage() override;

private:
	FileSystem::OwnedStdioFile m_file;
	std::unique_ptr<std::uint8_t[]> m_memory;
	std::uint64_t m_fileSize = 0;
};
