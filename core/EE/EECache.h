#pragma once

#include <cstdint>
#include <immintrin.h>

// The EE's data cache: 8 KB in 64 sets of two 64-byte write-back lines. Only the interpreter
// uses it, and only while the EnableEECache option and COP0 Config bit 16 are on; then every
// access to a direct page that a cacheable TLB half covers goes through it. Addresses are EE
// virtual addresses; tags hold the host page they map to.

// Tag flags, in the low 12 bits of a tag; the host page address is in the rest.
inline constexpr std::uint64_t EECACHE_TAG_LOCK = 0x08;
// Toggled at every fill of the way; the victim of a miss is LRF(way 0) XOR LRF(way 1).
inline constexpr std::uint64_t EECACHE_TAG_LRF = 0x10;
inline constexpr std::uint64_t EECACHE_TAG_VALID = 0x20;
inline constexpr std::uint64_t EECACHE_TAG_DIRTY = 0x40;
// The line was filled from memory and is written back to it.
inline constexpr std::uint64_t EECACHE_TAG_WRITES_BACK = 0x800;

inline constexpr std::uint32_t EECACHE_SETS = 64;
inline constexpr std::uint32_t EECACHE_LINE_BYTES = 64;

struct EECacheSet
{
	std::uint64_t tags[2];
	alignas(16) std::uint8_t lines[2][EECACHE_LINE_BYTES];
};
extern EECacheSet eeCache[EECACHE_SETS];

std::uint8_t EECache_Read8(std::uint32_t address);
std::uint16_t EECache_Read16(std::uint32_t address);
std::uint32_t EECache_Read32(std::uint32_t address);
std::uint64_t EECache_Read64(std::uint32_t address);
__m128i EECache_Read128(std::uint32_t address);

void EECache_Write8(std::uint32_t address, std::uint8_t value);
void EECache_Write16(std::uint32_t address, std::uint16_t value);
void EECache_Write32(std::uint32_t address, std::uint32_t value);
void EECache_Write64(std::uint32_t address, std::uint64_t value);
void EECache_Write128(std::uint32_t address, __m128i value);

// Every line invalid, every tag zero: at an EE reset and when a save state is loaded.
void EECache_Reset();
// Writes every dirty line that holds memory back and marks it clean. The interpreter calls it
// before it leaves Execute, and the memory path when the model stops being used.
void EECache_WriteBackAll();
// True while some line holds data memory has not seen yet. Read inline: the memory path checks it
// on every direct access while the model is off.
extern bool eeCacheHoldsDirtyLines;
inline bool EECache_HoldsDirtyLines()
{
	return eeCacheHoldsDirtyLines;
}

// The set of address, with the way that holds (or, on a miss, now holds) its line in *way; a
// miss fills from memory when fill is set, else zeroes the line. -1 when address is not on a
// direct page: such an address has no host memory to cache.
int EECacheFindWay(std::uint32_t address, int* way, bool fill);
