#pragma once

#include "core/CDVD/images/ThreadedFileReader.h"

#include <memory>

class ChdFile;

// The reader of CHD images over the project's own version-5 container. A delta image's parent
// is looked for in the image's folder (the headers seen are remembered for the process); a CD
// image's size comes from its track records, and its blocks are taken from every unit (2448
// bytes: the raw sector and its sub-channel). Each hunk is one chunk.
class ChdFileReader final : public ThreadedFileReader
{
public:
	// Parent images searched through at most this deep.
	static constexpr std::uint32_t MaxParentDepth = 32;
	static constexpr std::size_t PrecacheStepBytes = 16 * 1024 * 1024;

	ChdFileReader();
	~ChdFileReader() override;

	std::uint32_t CountBlocks() override;

	std::uint64_t GetDataSize() const { return m_dataSize; }

protected:
	Chunk LocateChunk(std::uint64_t offset) override;
	int FetchChunk(void* destination, std::size_t room, std::int64_t id) override;
	bool OpenImage(std::string fileName, Error* error) override;
	bool PrecacheImage(ProgressCallback* progress, Error* error) override;
	void CloseImage() override;

private:
	std::unique_ptr<ChdFile> m_chd;
	std::uint64_t m_dataSize = 0;
	std::uint32_t m_hunkSize = 0;
};
