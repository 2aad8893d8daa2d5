#pragma once

#include <cstdint>

// Names of the pixel storage modes and constant relations between them. Every lookup takes a PSM
// as a register field holds it; the relation lookups use its low 6 bits.

// "C_32", "Z_16S" and the other defined names; "BAD_PSM" for any other value.
const char* GSPsmName(uint32_t psm);
// True exactly for the fourteen defined values.
bool GSIsValidPsm(uint32_t psm);

// The row of psm in the disjoint-bits matrix, two words: bit b of the row is bit b mod 32 of word
// b / 32. Set bits are the formats whose pixels use bits of the same word
// that psm does not use.
const uint32_t* GSPsmDisjointRow(uint32_t psm);
// True when psm uses bits that the row's format also uses (bit psm of the row is clear).
bool GSPsmNotInRow(uint32_t psm, const uint32_t* row);
// True when the two formats share bits of a pixel word.
bool GSPsmBitsOverlap(uint32_t psmA, uint32_t psmB);
// True when the block pointers are equal and the formats share bits.
bool GSPsmPagesConflict(uint32_t bp1, uint32_t psm1, uint32_t bp2, uint32_t psm2);
// Formats stored the same way (a format with itself, C_32/C_24, C_16/C_16S, Z_32/Z_24, Z_16/Z_16S).
bool GSPsmSameStorage(uint32_t psmA, uint32_t psmB);
// Formats that can stand in for each other (a format with itself, C_32 with C_24, P_8H, P_4HL and
// P_4HH, Z_32 with Z_24).
bool GSPsmCompatible(uint32_t psmA, uint32_t psmB);

// Channel masks, one bit per colour channel.
namespace GSChannel
{
	inline constexpr uint32_t Red = 1;
	inline constexpr uint32_t Green = 2;
	inline constexpr uint32_t Blue = 4;
	inline constexpr uint32_t Alpha = 8;
} // namespace GSChannel

// The channels (GSChannel bits) a format stores.
uint32_t GSPsmChannelMask(uint32_t psm);
// The channels a frame write changes: the format's channels less those FBMSK masks in full.
uint32_t GSFrameWriteMask(uint32_t psm, uint32_t fbmsk);
