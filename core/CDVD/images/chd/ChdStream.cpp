/*
 * Backs the ChdStream interface with a stdio file, passing reads to fread and the rest to
 * FileSystem.
 */
#include "core/CDVD/images/chd/ChdStream.h"

#include "common/FileSystem.h"

ChdStream::~ChdStream() = default;

ChdStdioStream::ChdStdioStream(std::FILE* file, bool owned)
	: m_file(file)
	, m_owned(owned)
{
}

ChdStdioStream::~ChdStdioStream()
{
	if (m_owned && m_file)
		std::fclose(m_file);
}

std::uint64_t ChdStdioStream::Size()
{
	const std::int64_t length = FileSystem::StreamLength(m_file);
	// A negative length would become a huge size in the cast, so it is reported as 0.
	return length > 0 ? static_cast<std::uint64_t>(length) : 0;
}

std::size_t ChdStdioStream::Read(void* buffer, std::size_t size, std::size_t count)
{
	return std::fread(buffer, size, count, m_file);
}

int ChdStdioStream::Seek(std::int64_t offset, int origin)
{
	return FileSystem::SeekLarge(m_file, offset, origin) == 0 ? 0 : -1;
}
