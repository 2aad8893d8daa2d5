#pragma once

#include "core/VIF/VifHashBucket.h"

#include <array>
#include <cstdint>

struct VifState;

// UNPACK: packed vertex data, colours and constants from a VIF's input stream into VU data
// memory. Each element (32, 16, 8 or 5 bits) becomes a 32-bit field of a vector; MASK can replace
// fields by ROW or COL values or protect them, MODE can add ROW to the data or accumulate into it,
// and CYCLE spaces written vectors (skipping) or pads them (filling). Every combination of unit,
// MODE, usn, mask bit and format is its own routine, chosen once per UNPACK.
//
// VIF1 unpacks run on the VU thread's copies of VIF1's state while that thread is in use.

// The largest UNPACK: 256 vectors of 16 bytes.
inline constexpr std::uint32_t VIF_PARTIAL_BUFFER_BYTES = 4096;
// The compiled unpacks load whole groups of elements: the S formats 16 bytes for up to four
// vectors, V3-32 the word after a vector, V4-5 32 bits. Whatever hands them data keeps this many
// readable bytes after its end.
inline constexpr std::uint32_t VIF_UNPACK_READ_SLACK = 16;

// Per unit: the data of an UNPACK whose data arrives in several blocks, and the compiled unpack
// routines with the unit's code area.
struct VifUnpackCache
{
	alignas(16) std::uint8_t partialBuffer[VIF_PARTIAL_BUFFER_BYTES + VIF_UNPACK_READ_SLACK];
	// Bytes held in partialBuffer; 0: nothing buffered.
	std::uint32_t partialBytes;
	std::uint32_t unit;
	// Where the next routine goes, and the limit past which the next compilation starts over.
	std::uint8_t* codeWritePtr;
	std::uint8_t* codeEndPtr;
	HashBucket blocks;
};

// Defined once, in the library (VifUnpack.cpp): generated code reaches them with 32-bit
// displacements, so they must lie in the library's image, not in each program that includes this
// header.
extern VifUnpackCache vif0UnpackCache;
extern VifUnpackCache vif1UnpackCache;

inline VifUnpackCache& VifUnpackCacheOf(int unit)
{
	return unit == 0 ? vif0UnpackCache : vif1UnpackCache;
}

// The state record and registers an unpack of the unit works on: VIF1's unpacks on the VU thread
// use the thread's copies.
VifState& VifUnpackState(int unit);
std::uint32_t VifUnpackRegister(int unit, std::uint32_t reg);

// Data bytes per vector by format (the UNPACK command's low four bits); 0 for the three invalid
// formats.
inline constexpr std::uint8_t VifUnpackVectorBytes[16] = {4, 2, 1, 0, 8, 4, 2, 0, 12, 6, 3, 0, 16, 8, 4, 2};

// One vector: (destination vector in VU data memory, source data).
using VifUnpackRoutine = void (*)(std::uint32_t* destination, const std::uint8_t* source);
// Index unit x 256 + MODE x 64 + usn x 32 + mask bit x 16 + format.
extern const std::array<VifUnpackRoutine, 512> VifUnpackFunctionTable;
// The invalid formats: logs "Vpu/Vif: Invalid Unpack" and writes nothing.
void VifUnpackInvalid(std::uint32_t* destination, const std::uint8_t* source);

// The interpreted loops over a whole UNPACK, index unit x 4 + (MODE non-zero) x 2 + fill.
using VifUnpackLoop = void (*)(const std::uint8_t* data);
extern const std::array<VifUnpackLoop, 8> VifUnpackLoopTable;
void VifCallUnpackEntry(int unit, const std::uint8_t* data, std::uint32_t mode, bool fill);
// Unpacks all NUM vectors of the open UNPACK from its complete data through a compiled routine
// (VifUnpackDynarec.h), or the interpreted loops where the routine would pass the end of VU data
// memory. `fill`: CL < WL, with a WL of 0 counting as 256.
void RecompiledVifUnpack(int unit, const std::uint8_t* data, bool fill);

// The UNPACK handler's set-up call, with the code in CODE and `wordsLeft` still counting it.
void Vif0UnpackSetup(const std::uint32_t* code);
void Vif1UnpackSetup(const std::uint32_t* code);
// Its data calls: takes what the block holds of the data and returns the words taken; the last
// call unpacks, from the buffered data when the data came in several blocks.
std::uint32_t Vif0UnpackPartial(const std::uint32_t* data);
std::uint32_t Vif1UnpackPartial(const std::uint32_t* data);

// Run by the unit's state reset: nothing buffered, no compiled routine.
void VifUnpackCacheReset(int unit);
