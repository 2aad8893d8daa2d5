#pragma once

#include <cstdint>

// The block-dump file (version 2), little-endian: a 16-byte header ("BDV2", block size, block
// count, block offset), then one record per sector in the order the sectors were first read: the
// u32 sector number and the sector's block-size bytes.
namespace BlockDumpFormat
{
	inline constexpr char Magic[4] = {'B', 'D', 'V', '2'};
	inline constexpr std::uint32_t HeaderBytes = 16;
	inline constexpr std::uint32_t SectorNumberBytes = 4;
	// The format version that writes records; any other writes a plain image.
	inline constexpr std::uint32_t RecordVersion = 2;

	// The sector sizes a dump may store: user data only, and raw sectors without and with
	// sub-channel data.
	inline constexpr bool IsSupportedBlockSize(std::uint32_t size)
	{
		return size == 2048 || size == 2352 || size == 2448;
	}
} // namespace BlockDumpFormat
