#include "core/CDVD/images/CsoFileReader.h"

#include "common/Error.h"

CsoFileReader::CsoFileReader() = default;

CsoFileReader::~CsoFileReader()
{
	StopWorker();
}

bool CsoFileReader::OpenImage(std::string fileName, Error* error)
{
	m_fileName = std::move(fileName);
	Error::StoreText(error, "CSO or ZSO images cannot be read yet.");
	return false;
}

ThreadedFileReader::Chunk CsoFileReader::LocateChunk(std::uint64_t)
{
	return {};
}

int CsoFileReader::FetchChunk(void*, std::size_t, std::int64_t)
{
	return -1;
}

void CsoFileReader::CloseImage()
{
}

std::uint32_t CsoFileReader::CountBlocks()
{
	return 0;
}
