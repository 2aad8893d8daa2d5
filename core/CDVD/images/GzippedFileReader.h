#pragma once

#include "core/CDVD/images/ThreadedFileReader.h"

// The reader of gzip images. Reading gzip streams with an access-point index is not built yet: opening fails with an error that
// names the format, so that such an image is refused rather than read as a plain one.
class GzippedFileReader final : public ThreadedFileReader
{
public:
	GzippedFileReader();
	~GzippedFileReader() override;

	std::uint32_t CountBlocks() override;

protected:
	Chunk LocateChunk(std::uint64_t offset) override;
	int FetchChunk(void* destination, std::size_t room, std::int64_t id) override;
	bool OpenImage(std::string fileName, Error* error) override;
	void CloseImage() override;
};
