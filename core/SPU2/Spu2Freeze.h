#pragma once

#include <cstdint>

// The SPU2's save-state section "SPU2" (the archive entry "SPU2.bin" is the VM manager's):
// 2,178,992 little-endian bytes with the register image, sound RAM, both core records, the S/PDIF
// registers and the time base.

struct Spu2FreezeRecord
{
	std::int32_t size;
	std::uint8_t* data;
};

inline constexpr std::int32_t Spu2FreezeSize = 2178992;
inline constexpr std::int32_t Spu2FreezeModeSize = 2;

// Mode 2 answers the size in the record; an odd mode saves, any other loads. 0 on success (a load
// that is refused included: it warns and keeps the running state); -1 without a data buffer.
std::int32_t Spu2FreezeCallback(std::int32_t mode, Spu2FreezeRecord& record);
void Spu2FreezeSave(std::uint8_t* data);
void Spu2FreezeLoad(const std::uint8_t* data);
