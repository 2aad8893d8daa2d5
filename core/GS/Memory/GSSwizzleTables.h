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

	// The pixel order inside a block of each kind, which the tables above are built from: the
	// element of pixel (x, y), x and y inside the block. Constant, so that code which walks a
	// block in its own order can take each element at a fixed offset.
	constexpr int LayoutBit(int v, int n) { return (v >> n) & 1; }

	constexpr int InBlock32(int x, int y)
	{
		return LayoutBit(x, 0) + 4 * LayoutBit(x, 1) + 8 * LayoutBit(x, 2) + 2 * LayoutBit(y, 0) + 16 * ((y >> 1) & 3);
	}

	constexpr int InBlock16(int x, int y)
	{
		return LayoutBit(x, 3) + 2 * LayoutBit(x, 0) + 8 * LayoutBit(x, 1) + 16 * LayoutBit(x, 2) + 4 * LayoutBit(y, 0) + 32 * ((y >> 1) & 3);
	}

	// The 8- and 4-bit blocks are 4 columns of 4 rows; within a column, every second group of
	// four pixels swaps halves on alternate row pairs and columns.
	constexpr int InBlock8(int x, int y)
	{
		const int c = y >> 2;
		const int r = y & 3;
		return 64 * c + 8 * LayoutBit(r, 0) + LayoutBit(r, 1) + 4 * LayoutBit(x, 0) + 16 * LayoutBit(x, 1) +
		       32 * (LayoutBit(x, 2) ^ LayoutBit(r, 1) ^ LayoutBit(c, 0)) + 2 * LayoutBit(x, 3);
	}

	constexpr int InBlock4(int x, int y)
	{
		const int c = y >> 2;
		const int r = y & 3;
		return 128 * c + 16 * LayoutBit(r, 0) + LayoutBit(r, 1) + 8 * LayoutBit(x, 0) + 32 * LayoutBit(x, 1) +
		       64 * (LayoutBit(x, 2) ^ LayoutBit(r, 1) ^ LayoutBit(c, 0)) + 2 * ((x >> 3) & 3);
	}
} // namespace GSSwizzleTables
