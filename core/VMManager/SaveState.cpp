/*
 * Moves a cursor through one byte buffer, the same way for saving and loading. Sections call
 * FreezeMem, which copies at m_offset and advances it; the saver grows the buffer first, the
 * loader checks that enough bytes remain. Blocks handled in place go through PrepBlock,
 * GetBlockPtr and CommitBlock, in that order. A failure sets m_error, which nothing here clears.
 */
#include "core/VMManager/SaveState.h"

#include "common/Logging.h"
#include "core/EE/BiosImage.h"

#include <algorithm>
#include <cstring>

std::size_t SaveStateBase::GetBytesLeft() const
{
	// CommitBlock moves the offset unchecked, so it may lie past the end; that counts as 0 bytes
	// left, where a plain subtraction would wrap.
	const std::size_t offset = static_cast<std::size_t>(m_offset);
	return offset < m_buffer->size() ? m_buffer->size() - offset : 0;
}

std::span<const std::uint8_t> SaveStateBase::RemainingBytes() const
{
	return std::span<const std::uint8_t>(*m_buffer).last(GetBytesLeft());
}

std::uint8_t* SaveStateBase::GetBlockPtr()
{
	return m_buffer->data() + m_offset;
}

void SaveStateBase::GrowBuffer(std::size_t end)
{
	// Growing by half keeps many small writes from reallocating each time: with capacity 100 and
	// end 101, room for 150 is reserved. Growth can move the buffer, so pointers from GetBlockPtr
	// do not survive it.
	if (m_buffer->capacity() < end)
		m_buffer->reserve(std::max(end, m_buffer->capacity() + m_buffer->capacity() / 2));
	m_buffer->resize(end);
}

void SaveStateBase::PrepBlock(std::int32_t size)
{
	if (m_error)
		return;
	const std::size_t end = static_cast<std::size_t>(m_offset) + static_cast<std::size_t>(std::max(size, 0));
	if (IsSaving())
	{
		if (end > m_buffer->size())
			GrowBuffer(end);
	}
	else if (m_buffer->size() < end)
	{
		Logging::InfoErrorPrintf(
			"(SaveStateBase) Buffer overflow in PrepBlock(), expected %zu got %zu", end, m_buffer->size());
		m_error = true;
	}
}

bool SaveStateBase::MatchSectionTag(const char* name)
{
	if (m_error)
		return false;

	char expected[SaveStateTagSize] = {};
	std::strncpy(expected, name, SaveStateTagSize - 1);
	char tag[SaveStateTagSize];
	// A saver writes this copy and so matches itself; a loader overwrites it with the stored tag.
	std::memcpy(tag, expected, sizeof(tag));
	FreezeMem(tag, sizeof(tag));

	// Compared as text: bytes after the stored tag's NUL do not matter.
	if (std::strncmp(tag, expected, SaveStateTagSize) == 0)
		return true;

	Logging::InfoErrorPrintf("Savestate data corruption detected while reading tag: %s", expected);
	m_error = true;
	return false;
}

bool SaveStateBase::FreezeBios()
{
	if (!MatchSectionTag("BIOS"))
		return false;

	// Local copies, so that loading leaves BiosInfo untouched.
	std::uint32_t checksum = BiosInfo.Checksum;
	char description[SaveStateBiosDescriptionSize] = {};
	std::strncpy(description, BiosInfo.Description.c_str(), sizeof(description) - 1);
	Freeze(checksum);
	FreezeMem(description, sizeof(description));
	// A stored description need not end in a NUL.
	description[sizeof(description) - 1] = 0;

	if (IsLoading() && !m_error && checksum != BiosInfo.Checksum)
	{
		Logging::InfoErrorPrintf("\n  Warning: BIOS Version Mismatch, savestate may be unstable!");
		Logging::InfoErrorPrintf("    Current BIOS:   %s (crc=0x%08x)\n    Savestate BIOS: %s (crc=0x%08x)\n",
			BiosInfo.Description.c_str(), BiosInfo.Checksum, description, checksum);
	}
	return !m_error;
}

void memSavingState::FreezeMem(void* data, std::int32_t size)
{
	if (size <= 0)
		return;
	const std::size_t end = static_cast<std::size_t>(m_offset) + static_cast<std::size_t>(size);
	if (m_buffer->size() < end)
		GrowBuffer(end);
	std::memcpy(m_buffer->data() + m_offset, data, static_cast<std::size_t>(size));
	m_offset += size;
}

void memLoadingState::FreezeMem(void* data, std::int32_t size)
{
	if (size <= 0)
		return;
	const std::size_t end = static_cast<std::size_t>(m_offset) + static_cast<std::size_t>(size);
	if (end > m_buffer->size())
		m_error = true;
	// A read is all or nothing: at offset 96 of 100 bytes, a request for 8 yields 8 zeros, not the
	// 4 bytes left. The offset stays put, and later smaller reads give zeros too.
	if (m_error)
	{
		std::memset(data, 0, static_cast<std::size_t>(size));
		return;
	}
	std::memcpy(data, m_buffer->data() + m_offset, static_cast<std::size_t>(size));
	m_offset += size;
}
