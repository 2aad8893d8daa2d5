#pragma once

#include <array>
#include <cstdint>

// The constant address tables of GS memory, one set per swizzle kind. The 8-bit kind shares the
// block table of the 32-bit kind and the 4-bit kind that of the 16-bit kind; the depth formats
// use the tables of their colour kind and XOR the result.
//
// rowOffsetN[y]: element offset of pixel (0, y) from the start of its page.
// columnOffsetN[x]: offset of pixel (x, y) from pixel (0, y) of the same buffer row, including the
// whole pages to its left; entries 2048-4095 repeat 0-2047, so any x below 4096 may be used.
// The 8-bit and 4-bit kinds need two column tables, chosen by y mod 8 through columnTablesN.
namespace GSSwizzleTables
{
	extern const uint8_t blockTable32[8][8];
	extern const uint8_t blockTable16[8][8];
	extern const uint8_t blockTable16S[8][8];

	extern const std::array<int32_t, 32> rowOffset32;
	extern const std::array<int32_t, 64> rowOffset16;
	extern const std::array<int32_t, 64> rowOffset16S;
	extern const std::array<int32_t, 64> rowOffset8;
	extern const std::array<int32_t, 128> rowOffset4;

	extern const std::array<int32_t, 4096> columnOffset32;
	extern const std::array<int32_t, 4096> columnOffset16;
	extern const std::array<int32_t, 4096> columnOffset16S;
	extern const std::array<std::array<int32_t, 4096>, 2> columnOffset8;
	extern const std::array<std::array<int32_t, 4096>, 2> columnOffset4;

	// Column table by y mod 8.
	extern const int32_t* const columnTables32[8];
	extern const int32_t* const columnTables16[8];
	extern const int32_t* const columnTables16S[8];
	extern const int32_t* const columnTables8[8];
	extern const int32_t* const columnTables4[8];
} // namespace GSSwizzleTables
