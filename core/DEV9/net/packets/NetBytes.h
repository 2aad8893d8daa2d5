#pragma once

#include <array>
#include <cstdint>
#include <cstring>

// Addresses and big-endian fields as the packet classes read and write them. Addresses stay as
// their network-order bytes and are only ever copied.
namespace PacketReader
{
	using IP_Address = std::array<std::uint8_t, 4>;
	using MAC_Address = std::array<std::uint8_t, 6>;

	inline std::uint16_t ReadU16BE(const std::uint8_t* data)
	{
		return static_cast<std::uint16_t>((data[0] << 8) | data[1]);
	}

	inline std::uint32_t ReadU32BE(const std::uint8_t* data)
	{
		return (static_cast<std::uint32_t>(data[0]) << 24) | (static_cast<std::uint32_t>(data[1]) << 16) |
			   (static_cast<std::uint32_t>(data[2]) << 8) | data[3];
	}

	template <std::size_t N>
	std::array<std::uint8_t, N> ReadBytes(const std::uint8_t* data)
	{
		std::array<std::uint8_t, N> bytes;
		std::memcpy(bytes.data(), data, N);
		return bytes;
	}

	// Writers put the value at buffer + *offset and advance the offset past it.
	inline void WriteU8(std::uint8_t* buffer, int* offset, std::uint8_t value)
	{
		buffer[(*offset)++] = value;
	}

	inline void WriteU16BE(std::uint8_t* buffer, int* offset, std::uint16_t value)
	{
		buffer[*offset] = static_cast<std::uint8_t>(value >> 8);
		buffer[*offset + 1] = static_cast<std::uint8_t>(value);
		*offset += 2;
	}

	inline void WriteU32BE(std::uint8_t* buffer, int* offset, std::uint32_t value)
	{
		for (int i = 0; i < 4; i++)
			buffer[*offset + i] = static_cast<std::uint8_t>(value >> (24 - 8 * i));
		*offset += 4;
	}

	inline void WriteBytes(std::uint8_t* buffer, int* offset, const std::uint8_t* bytes, int count)
	{
		if (count > 0)
			std::memmove(buffer + *offset, bytes, static_cast<std::size_t>(count));
		*offset += count;
	}

	template <std::size_t N>
	void WriteBytes(std::uint8_t* buffer, int* offset, const std::array<std::uint8_t, N>& bytes)
	{
		WriteBytes(buffer, offset, bytes.data(), static_cast<int>(N));
	}

	inline void WriteZeros(std::uint8_t* buffer, int* offset, int count)
	{
		if (count > 0)
			std::memset(buffer + *offset, 0, static_cast<std::size_t>(count));
		*offset += count > 0 ? count : 0;
	}
} // namespace PacketReader
