#include "core/VMManager/SaveState.h"

#include "common/Logging.h"

#include <cstring>

bool SaveStateBase::MatchSectionTag(const char* name)
{
	if (m_error)
		return false;

	char expected[SaveStateTagSize] = {};
	std::strncpy(expected, name, SaveStateTagSize - 1);
	char tag[SaveStateTagSize];
	std::memcpy(tag, expected, sizeof(tag));
	FreezeMem(tag, sizeof(tag));

	// Compared as text: bytes after the stored tag's NUL do not matter.
	if (std::strncmp(tag, expected, SaveStateTagSize) == 0)
		return true;

	Logging::InfoErrorPrintf("Savestate data corruption detected while reading tag: %s", expected);
	m_error = true;
	return false;
}

void memSavingState::FreezeMem(void* data, std::int32_t size)
{
	if (size <= 0)
		return;
	const std::size_t end = static_cast<std::size_t>(m_offset) + static_cast<std::size_t>(size);
	if (m_buffer.size() < end)
		m_buffer.resize(end);
	std::memcpy(m_buffer.data() + m_offset, data, static_cast<std::size_t>(size));
	m_offset += size;
}

void memLoadingState::FreezeMem(void* data, std::int32_t size)
{
	if (size <= 0)
		return;
	const std::size_t end = static_cast<std::size_t>(m_offset) + static_cast<std::size_t>(size);
	if (end > m_buffer.size())
		m_error = true;
	if (m_error)
	{
		std::memset(data, 0, static_cast<std::size_t>(size));
		return;
	}
	std::memcpy(data, m_buffer.data() + m_offset, static_cast<std::size_t>(size));
	m_offset += size;
}
