#include "core/VMManager/StateWrapper.h"

#include "common/Logging.h"

#include <algorithm>
#include <cstring>
#include <limits>

namespace
{
	// A write past the end of a vector stream first raises its capacity by its size, at most by
	// this much.
	constexpr std::size_t VECTOR_GROWTH_LIMIT = 4096;
	// A string read from a state grows by at most this many bytes at a time.
	constexpr std::uint32_t STRING_READ_CHUNK = 4096;

	// Seeks of both streams: within [0, size], or nothing moves.
	bool SeekWithin(std::uint32_t& position, std::uint64_t size, std::int32_t delta)
	{
		const std::int64_t target = static_cast<std::int64_t>(position) + delta;
		if (target < 0 || static_cast<std::uint64_t>(target) > size)
			return false;
		position = static_cast<std::uint32_t>(target);
		return true;
	}

	std::uint32_t ReadWithin(const std::uint8_t* data, std::uint64_t size, std::uint32_t& position, void* destination,
		std::uint32_t n)
	{
		const std::uint32_t count = static_cast<std::uint32_t>(std::min<std::uint64_t>(n, size - position));
		if (count != 0)
			std::memcpy(destination, data + position, count);
		position += count;
		return count;
	}
} // namespace

StateWrapper::ReadOnlyMemoryStream::ReadOnlyMemoryStream(const void* data, std::uint32_t size)
	: m_data(static_cast<const std::uint8_t*>(data)), m_size(size)
{
}

std::uint32_t StateWrapper::ReadOnlyMemoryStream::Read(void* destination, std::uint32_t n)
{
	return ReadWithin(m_data, m_size, m_position, destination, n);
}

std::uint32_t StateWrapper::ReadOnlyMemoryStream::Write(const void*, std::uint32_t)
{
	return 0;
}

bool StateWrapper::ReadOnlyMemoryStream::SeekAbsolute(std::uint32_t position)
{
	if (position > m_size)
		return false;
	m_position = position;
	return true;
}

bool StateWrapper::ReadOnlyMemoryStream::SeekRelative(std::int32_t delta)
{
	return SeekWithin(m_position, m_size, delta);
}

StateWrapper::VectorMemoryStream::VectorMemoryStream(std::uint32_t reserve)
{
	m_buffer.reserve(reserve);
}

std::uint32_t StateWrapper::VectorMemoryStream::Read(void* destination, std::uint32_t n)
{
	return ReadWithin(m_buffer.data(), m_buffer.size(), m_position, destination, n);
}

std::uint32_t StateWrapper::VectorMemoryStream::Write(const void* source, std::uint32_t n)
{
	if (n == 0)
		return 0;
	const std::uint64_t end = std::uint64_t{m_position} + n;
	// Positions are 32-bit: the stream cannot grow past them.
	if (end > std::numeric_limits<std::uint32_t>::max())
		return 0;
	if (end > m_buffer.size())
	{
		const std::size_t size = m_buffer.size();
		m_buffer.reserve(std::max<std::size_t>(size + std::min(size, VECTOR_GROWTH_LIMIT), end));
		m_buffer.resize(end);
	}
	std::memcpy(m_buffer.data() + m_position, source, n);
	m_position += n;
	return n;
}

bool StateWrapper::VectorMemoryStream::SeekAbsolute(std::uint32_t position)
{
	if (position > m_buffer.size())
		return false;
	m_position = position;
	return true;
}

bool StateWrapper::VectorMemoryStream::SeekRelative(std::int32_t delta)
{
	return SeekWithin(m_position, m_buffer.size(), delta);
}

void StateWrapper::TransferBytes(void* data, std::uint32_t length)
{
	if (IsWriting())
	{
		if (!m_error && m_stream->Write(data, length) != length)
			m_error = true;
		return;
	}
	if (!m_error && m_stream->Read(data, length) != length)
		m_error = true;
	if (m_error && length != 0)
		std::memset(data, 0, length);
}

void StateWrapper::TransferByte(std::uint8_t& value)
{
	TransferBytes(&value, 1);
}

void StateWrapper::TransferByte(bool& value)
{
	std::uint8_t byte = value ? 1 : 0;
	TransferBytes(&byte, 1);
	if (IsReading())
		value = byte != 0;
}

void StateWrapper::TransferString(std::string& value)
{
	if (IsWriting())
	{
		std::uint32_t length = static_cast<std::uint32_t>(value.size());
		Transfer(length);
		TransferBytes(value.data(), length);
	}
	else
	{
		std::uint32_t length = 0;
		Transfer(length);
		// The length comes from the state: the string grows only by bytes the stream really
		// delivers, so a damaged length cannot make it allocate gigabytes. A short read leaves
		// zeros, which the cut below turns into an empty string.
		value.clear();
		while (length != 0 && !m_error)
		{
			const std::uint32_t chunk = std::min(length, STRING_READ_CHUNK);
			const std::size_t at = value.size();
			value.resize(at + chunk);
			TransferBytes(value.data() + at, chunk);
			length -= chunk;
		}
		if (m_error)
			value.clear();
	}
	if (const std::size_t nul = value.find('\0'); nul != std::string::npos)
		value.resize(nul);
}

bool StateWrapper::CheckMarker(std::string_view marker)
{
	std::string text(marker);
	TransferString(text);
	if (m_error)
		return false;
	if (IsReading() && text != marker)
	{
		Logging::InfoPrintf("Marker mismatch at offset %u: found '%s' expected '%s'", m_stream->GetPosition(),
			text.c_str(), std::string(marker).c_str());
		return false;
	}
	return true;
}
