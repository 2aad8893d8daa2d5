#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>

// Reads a byte stream as bits, most significant bit first. Reading past the end gives zero bits
// and marks the reader overflowed, so a decoder can run its loop and test once at the end.
class ChdBitReader
{
public:
	explicit ChdBitReader(std::span<const std::uint8_t> data)
		: m_data(data.data())
		, m_bits(static_cast<std::uint64_t>(data.size()) * 8)
	{
	}

	// The next count bits (0-32) without consuming them; a count of 0 gives 0.
	std::uint32_t Peek(unsigned count) const
	{
		if (count == 0)
			return 0;
		const std::uint64_t byte = m_position >> 3;
		const std::uint64_t size = m_bits >> 3;
		std::uint64_t window;
		if (byte + 8 <= size)
		{
			std::memcpy(&window, m_data + byte, sizeof(window));
			window = __builtin_bswap64(window);
		}
		else
		{
			window = 0;
			for (std::uint64_t i = 0; i < 8; i++)
				window = (window << 8) | (byte + i < size ? m_data[byte + i] : 0u);
		}
		// At most 7 bits of the window lie before the position, so 57 bits remain after it.
		window <<= (m_position & 7);
		return static_cast<std::uint32_t>(window >> (64 - count));
	}

	void Skip(unsigned count) { m_position += count; }

	std::uint32_t Read(unsigned count)
	{
		const std::uint32_t value = Peek(count);
		Skip(count);
		return value;
	}

	bool Overflowed() const { return m_position > m_bits; }
	// Bits consumed so far.
	std::uint64_t Position() const { return m_position; }
	// Bytes touched so far: a partly read byte counts whole.
	std::uint64_t BytesConsumed() const { return (m_position + 7) >> 3; }

private:
	const std::uint8_t* m_data;
	std::uint64_t m_bits;
	std::uint64_t m_position = 0;
};
