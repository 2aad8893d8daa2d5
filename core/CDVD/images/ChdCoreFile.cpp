/*
 * Gives the CHD reader one stream over either a host file or a memory copy. Whether m_memory is
 * set decides the path in each call. UseMemory makes the switch one way, after which m_position
 * replaces the file's own position.
 */
#include "core/CDVD/images/ChdCoreFile.h"

#include "common/FileSystem.h"

#include <algorithm>
#include <cstring>

ChdCoreFile::ChdCoreFile(std::FILE* file, bool owned)
	: m_file(file)
	, m_owned(owned)
{
}

ChdCoreFile::~ChdCoreFile()
{
	if (m_owned && m_file)
		std::fclose(m_file);
}

std::uint64_t ChdCoreFile::Size()
{
	if (m_memory)
		return m_memorySize;
	const std::int64_t length = m_file ? FileSystem::StreamLength(m_file) : -1;
	return length > 0 ? static_cast<std::uint64_t>(length) : 0;
}

std::size_t ChdCoreFile::Read(void* buffer, std::size_t size, std::size_t count)
{
	if (!m_memory)
		return m_file ? std::fread(buffer, size, count, m_file) : 0;
	if (size == 0 || m_position >= m_memorySize)
		return 0;
	// Only whole elements are copied, as fread counts them: with 10 bytes left, three elements of
	// 4 give 2 and move the position by 8.
	const std::size_t whole = static_cast<std::size_t>(std::min<std::uint64_t>(count, (m_memorySize - m_position) / size));
	std::memcpy(buffer, m_memory.get() + m_position, whole * size);
	m_position += std::uint64_t{whole} * size;
	return whole;
}

int ChdCoreFile::Seek(std::int64_t offset, int origin)
{
	if (!m_memory)
		return m_file && FileSystem::SeekLarge(m_file, offset, origin) == 0 ? 0 : -1;

	std::int64_t base;
	switch (origin)
	{
		case SEEK_SET:
			base = 0;
			break;
		case SEEK_CUR:
			base = static_cast<std::int64_t>(m_position);
			break;
		case SEEK_END:
			base = static_cast<std::int64_t>(m_memorySize);
			break;
		default:
			return -1;
	}
	const std::int64_t size = static_cast<std::int64_t>(m_memorySize);
	// Comparing against the distance left on each side avoids overflow in base + offset.
	if ((offset < 0 && offset < -base) || (offset > 0 && offset > size - base))
		return -1;
	m_position = static_cast<std::uint64_t>(base + offset);
	return 0;
}

void ChdCoreFile::UseMemory(std::unique_ptr<std::uint8_t[]> memory, std::uint64_t size)
{
	m_memory = std::move(memory);
	m_memorySize = size;
	m_position = 0;
	if (m_owned && m_file)
		std::fclose(m_file);
	m_file = nullptr;
	// Ownership ends with the file, so the destructor cannot close it twice.
	m_owned = false;
}
