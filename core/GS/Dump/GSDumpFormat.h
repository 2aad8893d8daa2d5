#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>

// Layout shared by the GS dump writers and readers. All integers in a dump are little-endian;
// the code copies them as they are in memory.
static_assert(std::endian::native == std::endian::little, "GS dumps are read and written in host byte order");

namespace GSDumpFormat
{
	// First u32 of a current-form dump; any other value starts an old-form dump (it is the CRC).
	constexpr std::uint32_t kMarker = 0xFFFFFFFFu;
	constexpr std::uint32_t kVersion = 9;
	// The fixed record at the start of the header block: version, state size, serial offset,
	// serial length, CRC, screenshot width, height, offset and size.
	constexpr std::uint32_t kHeaderRecordSize = 36;
	// The privileged GS register block carried after the state and in every registers packet.
	constexpr std::size_t kRegistersSize = 8192;

	enum class PacketType : std::uint8_t
	{
		Transfer = 0,
		VSync = 1,
		ReadFIFO = 2,
		Registers = 3,
	};

	// Path byte the readers give packets other than transfers.
	constexpr std::uint8_t kNoPath = 4;
} // namespace GSDumpFormat
