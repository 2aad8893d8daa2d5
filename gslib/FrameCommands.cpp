/*
 * Packs commands into one contiguous byte array for a later walk from its start. Both append paths
 * compute the final size, let reserve grow the storage if needed, write behind the current end and
 * advance m_size last. Nothing here locks, so one thread at a time may use a buffer.
 */
#include "gslib/FrameCommands.h"

#include <algorithm>
#include <cstring>
#include <utility>

// Zeroing the source's counts along with its pointer leaves it a valid empty buffer that can be
// appended to again.
FrameCommandBuffer::FrameCommandBuffer(FrameCommandBuffer&& other) noexcept
	: m_data(std::move(other.m_data))
	, m_size(std::exchange(other.m_size, 0))
	, m_capacity(std::exchange(other.m_capacity, 0))
{
}

FrameCommandBuffer& FrameCommandBuffer::operator=(FrameCommandBuffer&& other) noexcept
{
	m_data = std::move(other.m_data);
	m_size = std::exchange(other.m_size, 0);
	m_capacity = std::exchange(other.m_capacity, 0);
	return *this;
}

void FrameCommandBuffer::reserve(std::size_t capacity)
{
	if (capacity <= m_capacity)
		return;
	// Not value-initialised: every byte below the size is written before it is read.
	std::unique_ptr<std::uint8_t[]> grown(new std::uint8_t[capacity]);
	if (m_size)
		std::memcpy(grown.get(), m_data.get(), m_size);
	m_data = std::move(grown);
	m_capacity = capacity;
}

void FrameCommandBuffer::Append(FrameCommandKind kind, const void* payload, std::uint32_t bytes)
{
	const std::size_t padded = PaddedCommandBytes(bytes);
	// A 20-byte payload pads to 32, so with its 16-byte header the record takes 48. Doubling the
	// capacity keeps repeated appends from copying the contents each time.
	const std::size_t needed = m_size + sizeof(FrameCommandHeader) + padded;
	if (needed > m_capacity)
		reserve(std::max(needed, m_capacity * 2));

	std::uint8_t* at = m_data.get() + m_size;
	const FrameCommandHeader header = {static_cast<std::uint32_t>(kind), bytes, 0};
	std::memcpy(at, &header, sizeof(header));
	at += sizeof(header);
	if (bytes)
		std::memcpy(at, payload, bytes);
	std::memset(at + bytes, 0, padded - bytes);
	m_size = needed;
}

void FrameCommandBuffer::AppendValue(FrameCommandKind kind, std::uint32_t value)
{
	Append(kind, &value, sizeof(value));
}

void FrameCommandBuffer::AppendRecords(const FrameCommandBuffer& other)
{
	if (other.empty())
		return;
	const std::size_t needed = m_size + other.m_size;
	if (needed > m_capacity)
		reserve(std::max(needed, m_capacity * 2));
	// Records are already padded, so a raw copy keeps them aligned and in order.
	std::memcpy(m_data.get() + m_size, other.m_data.get(), other.m_size);
	m_size = needed;
}
