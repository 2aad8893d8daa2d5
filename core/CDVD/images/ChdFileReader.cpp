#include "core/CDVD/images/ChdFileReader.h"

#include "common/Error.h"

ChdFileReader::ChdFileReader() = default;

ChdFileReader::~ChdFileReader()
{
	StopWorker();
}

bool ChdFileReader::OpenImage(std::string fileName, Error* error)
{
	m_fileName = std::move(fileName);
	Error::StoreText(error, "CHD images cannot be read yet.");
	return false;
}

ThreadedFileReader::Chunk ChdFileReader::LocateChunk(std::uint64_t)
{
	return {};
}

int ChdFileReader::FetchChunk(void*, std::size_t, std::int64_t)
{
	return -1;
}

void ChdFileReader::CloseImage()
{
}

std::uint32_t ChdFileReader::CountBlocks()
{
	return 0;
}
