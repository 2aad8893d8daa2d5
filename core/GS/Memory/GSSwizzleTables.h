#pragma once

#include "core/GS/Memory/GSTypes.h"

#include <cstddef>
#include <cstdint>

// The constant address tables of GS memory, one set per swizzle kind. The 8-bit kind shares the
// block table of the 32-bit kind and the 4-bit kind that of the 16-bit kind; the depth formats
// use the tables of their colour kind and XOR the result.
//
// rowOffsetN[y]: element offset of pixel (0, y) from the start of its page.
// columnOffsetN[x]: offset of pixel (x, y) from pixel (0, y) of the same buffer row, including the
// whole pages to its left; entries 2048-4095 repeat 0-2047, so any x below 4096 may be used.
// The 8-bit and 4-bit kinds need two column tables, chosen by y mod 8 through columnTablesN.
// A constant table of element offsets. A plain array inside a struct, so that indexing it is
// never an out-of-line call that a per-ISA unit could share with the others.
template <size_t N>
struct GSOffsetTable
{
	int32_t entries[N];

	constexpr GS_FORCEINLINE int32_t operator[](size_t i) const { return entries[i]; }
	constexpr GS_FORCEINLINE const int32_t* data() const { return entries; }
	static constexpr size_t size() { return N; }
};

namespace GSSwizzleTables
{
	extern const uint8_t blockTable32[8][8];
	extern const uint8_t blockTable16[8][8];
	extern const uint8_t blockTable16S[8][8];

	extern const GSOffsetTable<32> rowOffset32;
	extern const GSOffsetTable<64> rowOffset16;
	extern const GSOffsetTable<64> rowOffset16S;
	extern const GSOffsetTable<64> rowOffset8;
	extern const GSOffsetTable<128> rowOffset4;

	extern const GSOffsetTable<4096> columnOffset32;
	extern const GSOffsetTable<4096> columnOffset16;
	extern const GSOffsetTable<4096> columnOffset16S;
	extern const GSOffsetTable<4096> columnOffset8[2];
	extern const GSOffsetTable<4096> columnOffset4[2];

	// Column table by y mod 8.
	extern const int32_t* const columnTables32[8];
	extern const int32_t* const columnTables16[8];
	extern const int32_t* const columnTables16S[8];
	extern const int32_t* const columnTables8[8];
	extern const int32_t* const columnTables4[8];
} // namespace GSSwizzleTables
