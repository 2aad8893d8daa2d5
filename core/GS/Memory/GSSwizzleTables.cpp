#include "core/GS/Memory/GSSwizzleTables.h"

// The block tables are written out; the row and column tables are derived from them and the pixel
// order inside each block at compile time, so the numbers in the binary cannot drift from the
// layout rules written here.

namespace GSSwizzleTables
{
	// Blocks of a 32-bit page: 4 rows of 8, repeated to fill 8 rows.
	constexpr uint8_t blockTable32[8][8] = {
		{0, 1, 4, 5, 16, 17, 20, 21},
		{2, 3, 6, 7, 18, 19, 22, 23},
		{8, 9, 12, 13, 24, 25, 28, 29},
		{10, 11, 14, 15, 26, 27, 30, 31},
		{0, 1, 4, 5, 16, 17, 20, 21},
		{2, 3, 6, 7, 18, 19, 22, 23},
		{8, 9, 12, 13, 24, 25, 28, 29},
		{10, 11, 14, 15, 26, 27, 30, 31},
	};

	// Blocks of a 16-bit page: 8 rows of 4, each row repeated to fill 8 columns.
	constexpr uint8_t blockTable16[8][8] = {
		{0, 2, 8, 10, 0, 2, 8, 10},
		{1, 3, 9, 11, 1, 3, 9, 11},
		{4, 6, 12, 14, 4, 6, 12, 14},
		{5, 7, 13, 15, 5, 7, 13, 15},
		{16, 18, 24, 26, 16, 18, 24, 26},
		{17, 19, 25, 27, 17, 19, 25, 27},
		{20, 22, 28, 30, 20, 22, 28, 30},
		{21, 23, 29, 31, 21, 23, 29, 31},
	};

	constexpr uint8_t blockTable16S[8][8] = {
		{0, 2, 16, 18, 0, 2, 16, 18},
		{1, 3, 17, 19, 1, 3, 17, 19},
		{8, 10, 24, 26, 8, 10, 24, 26},
		{9, 11, 25, 27, 9, 11, 25, 27},
		{4, 6, 20, 22, 4, 6, 20, 22},
		{5, 7, 21, 23, 5, 7, 21, 23},
		{12, 14, 28, 30, 12, 14, 28, 30},
		{13, 15, 29, 31, 13, 15, 29, 31},
	};
} // namespace GSSwizzleTables

namespace
{
	struct Kind
	{
		int pageWidth;
		int pageHeight;
		int blockWidth;
		int blockHeight;
		const uint8_t (*blocks)[8];
		int (*inBlock)(int, int);

		constexpr int ElementsPerBlock() const { return blockWidth * blockHeight; }
		constexpr int ElementsPerPage() const { return ElementsPerBlock() * 32; }

		// Element offset of pixel (x, y) from the start of its page, x and y inside the page.
		constexpr int PageElement(int x, int y) const
		{
			const int block = blocks[(y / blockHeight) & 7][(x / blockWidth) & 7];
			return block * ElementsPerBlock() + inBlock(x % blockWidth, y % blockHeight);
		}
	};

	constexpr Kind kKind32{64, 32, 8, 8, GSSwizzleTables::blockTable32, GSSwizzleTables::InBlock32};
	constexpr Kind kKind16{64, 64, 16, 8, GSSwizzleTables::blockTable16, GSSwizzleTables::InBlock16};
	constexpr Kind kKind16S{64, 64, 16, 8, GSSwizzleTables::blockTable16S, GSSwizzleTables::InBlock16};
	constexpr Kind kKind8{128, 64, 16, 16, GSSwizzleTables::blockTable32, GSSwizzleTables::InBlock8};
	constexpr Kind kKind4{128, 128, 32, 16, GSSwizzleTables::blockTable16, GSSwizzleTables::InBlock4};

	template <int Rows>
	constexpr GSOffsetTable<Rows> MakeRows(const Kind& kind)
	{
		GSOffsetTable<Rows> rows{};
		for (int y = 0; y < Rows; y++)
			rows.entries[y] = kind.PageElement(0, y);
		return rows;
	}

	// Column offsets for the rows that share y's column table.
	constexpr GSOffsetTable<4096> MakeColumns(const Kind& kind, int y)
	{
		GSOffsetTable<4096> columns{};
		const int row = kind.PageElement(0, y);
		for (int x = 0; x < 4096; x++)
		{
			const int xp = x % 2048;
			columns.entries[x] = (xp / kind.pageWidth) * kind.ElementsPerPage() + kind.PageElement(xp % kind.pageWidth, y) - row;
		}
		return columns;
	}

	// Whether one column table is right for every row of a page whose y mod 8 is in the group.
	constexpr bool ColumnsAgree(const Kind& kind, int representative, int yMod8)
	{
		for (int y = yMod8; y < kind.pageHeight; y += 8)
		{
			for (int x = 0; x < kind.pageWidth; x++)
			{
				const int expected = kind.PageElement(x, y) - kind.PageElement(0, y);
				const int actual = kind.PageElement(x, representative) - kind.PageElement(0, representative);
				if (expected != actual)
					return false;
			}
		}
		return true;
	}

	static_assert(ColumnsAgree(kKind32, 0, 0) && ColumnsAgree(kKind32, 0, 5));
	static_assert(ColumnsAgree(kKind16, 0, 3) && ColumnsAgree(kKind16S, 0, 7));
	// 8- and 4-bit: rows with y mod 8 in {0, 1, 6, 7} use the first table, {2, 3, 4, 5} the second.
	static_assert(ColumnsAgree(kKind8, 0, 1) && ColumnsAgree(kKind8, 0, 6) && ColumnsAgree(kKind8, 0, 7));
	static_assert(ColumnsAgree(kKind8, 2, 3) && ColumnsAgree(kKind8, 2, 4) && ColumnsAgree(kKind8, 2, 5));
	static_assert(ColumnsAgree(kKind4, 0, 1) && ColumnsAgree(kKind4, 0, 6) && ColumnsAgree(kKind4, 0, 7));
	static_assert(ColumnsAgree(kKind4, 2, 3) && ColumnsAgree(kKind4, 2, 4) && ColumnsAgree(kKind4, 2, 5));
} // namespace

namespace GSSwizzleTables
{
	constexpr GSOffsetTable<32> rowOffset32 = MakeRows<32>(kKind32);
	constexpr GSOffsetTable<64> rowOffset16 = MakeRows<64>(kKind16);
	constexpr GSOffsetTable<64> rowOffset16S = MakeRows<64>(kKind16S);
	constexpr GSOffsetTable<64> rowOffset8 = MakeRows<64>(kKind8);
	constexpr GSOffsetTable<128> rowOffset4 = MakeRows<128>(kKind4);

	constexpr GSOffsetTable<4096> columnOffset32 = MakeColumns(kKind32, 0);
	constexpr GSOffsetTable<4096> columnOffset16 = MakeColumns(kKind16, 0);
	constexpr GSOffsetTable<4096> columnOffset16S = MakeColumns(kKind16S, 0);
	constexpr GSOffsetTable<4096> columnOffset8[2] = {MakeColumns(kKind8, 0), MakeColumns(kKind8, 2)};
	constexpr GSOffsetTable<4096> columnOffset4[2] = {MakeColumns(kKind4, 0), MakeColumns(kKind4, 2)};

	constexpr const int32_t* columnTables32[8] = {
		columnOffset32.data(), columnOffset32.data(), columnOffset32.data(), columnOffset32.data(),
		columnOffset32.data(), columnOffset32.data(), columnOffset32.data(), columnOffset32.data()};
	constexpr const int32_t* columnTables16[8] = {
		columnOffset16.data(), columnOffset16.data(), columnOffset16.data(), columnOffset16.data(),
		columnOffset16.data(), columnOffset16.data(), columnOffset16.data(), columnOffset16.data()};
	constexpr const int32_t* columnTables16S[8] = {
		columnOffset16S.data(), columnOffset16S.data(), columnOffset16S.data(), columnOffset16S.data(),
		columnOffset16S.data(), columnOffset16S.data(), columnOffset16S.data(), columnOffset16S.data()};
	constexpr const int32_t* columnTables8[8] = {
		columnOffset8[0].data(), columnOffset8[0].data(), columnOffset8[1].data(), columnOffset8[1].data(),
		columnOffset8[1].data(), columnOffset8[1].data(), columnOffset8[0].data(), columnOffset8[0].data()};
	constexpr const int32_t* columnTables4[8] = {
		columnOffset4[0].data(), columnOffset4[0].data(), columnOffset4[1].data(), columnOffset4[1].data(),
		columnOffset4[1].data(), columnOffset4[1].data(), columnOffset4[0].data(), columnOffset4[0].data()};
} // namespace GSSwizzleTables
