#pragma once

#include <cstdint>
#include <immintrin.h>

// The EE's data-cache model, through which the memory accesses of cached TLB pages go while it
// is switched on. The model itself (64 sets of 2 ways, fills and write-backs) is not built yet:
// the accesses are recorded in EECacheCalls, reads give 0 and writes change nothing.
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

// Writes every dirty line back to memory; the EE interpreter calls it before it leaves Execute.
void EECache_WriteBackAll();

// What reached the model: the number of accesses and the last one (a write's value in
// last_value, 128-bit values as two halves, low first), and the write-backs of every line.
struct EECacheCallRecord
{
	std::uint32_t accesses;
	std::uint32_t write_back_all;
	std::uint32_t last_address;
	std::uint32_t last_bits;
	bool last_was_write;
	std::uint64_t last_value[2];
};
extern EECacheCallRecord EECacheCalls;
