#pragma once

#include <cstdint>
#include <span>

// The error-correcting parts of a mode-1 CD sector (2,352 bytes): the sync pattern and the P and
// Q parity of the cross-interleaved Reed-Solomon product code over bytes 12-2,075 (P) and
// 12-2,247 (Q). Images that drop these bytes to save space get them back from here.
namespace CdSectorEcc
{
	constexpr std::size_t SectorBytes = 2352;
	constexpr std::size_t SyncBytes = 12;
	constexpr std::size_t ModeOffset = 15;
	constexpr std::size_t ParityPOffset = 2076;
	constexpr std::size_t ParityQOffset = 2248;

	// Writes 00, ten FF, 00 into bytes 0-11.
	void WriteSync(std::span<std::uint8_t, SectorBytes> sector);

	// Computes the P parity from bytes 12-2,075, then the Q parity from bytes 12-2,247 (which
	// include P), into bytes 2,076-2,351. The header and the EDC are taken as they stand.
	void WriteParity(std::span<std::uint8_t, SectorBytes> sector);
} // namespace CdSectorEcc
