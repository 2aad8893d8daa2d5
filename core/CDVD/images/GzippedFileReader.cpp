#include "core/CDVD/images/GzippedFileReader.h"

#include "common/Error.h"

GzippedFileReader::GzippedFileReader() = default;

GzippedFileReader::~GzippedFileReader()
{
	StopWorker();
}

bool GzippedFileReader::OpenImage(std::string fileName, Error* error)
{
	m_fileName = std::move(fileName);
	Error::StoreText(error, "Gzip images cannot be read yet.");
	return false;
}

ThreadedFileReader::Chunk GzippedFileReader::LocateChunk(std::uint64_t)
{
	return {};
}

int GzippedFileReader::FetchChunk(void*, std::size_t, std::int64_t)
{
	return -1;
}

void GzippedFileReader::CloseImage()
{
}

std::uint32_t GzippedFileReader::CountBlocks()
{
	return 0;
}
