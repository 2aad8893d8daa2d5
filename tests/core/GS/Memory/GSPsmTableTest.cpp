#include "../GSTestMemory.h"

#include "core/GS/Memory/GSLocalMemory.h"
#include "core/GS/Memory/GSPsmRelations.h"
#include "core/GS/Memory/GSPsmTable.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <iterator>

namespace
{
	namespace GSReference = kvex::test::GSReference;

	// What a record must hold, worked out from where the addressing oracle puts pixels rather than
	// copied from a table.
	struct Expected
	{
		uint16_t storageBits;
		uint16_t transferBits;
		uint16_t paletteSize;
		uint16_t formatClass;
		GSSize column;
		GSSize block;
		GSSize page;
		uint8_t nibbles;
		uint8_t depth;
		uint32_t frameMask;
		uint32_t selector; // 0 when every row of a page has the same column offsets, else 7
		uint32_t elementsPerBlock;
	};

	uint32_t Log2(int32_t v)
	{
		uint32_t n = 0;
		while ((1 << n) < v)
			n++;
		return n;
	}

	// The formats that are stated rather than found: the class of each, which ones are palette
	// indices, and the few quirks of the layout records.
	uint16_t FormatClassOf(uint32_t psm)
	{
		switch (psm)
		{
			case GSPsm::C_32:
			case GSPsm::Z_32: return 0;
			case GSPsm::C_24:
			case GSPsm::Z_24: return 1;
			case GSPsm::C_16:
			case GSPsm::C_16S:
			case GSPsm::Z_16:
			case GSPsm::Z_16S: return 2;
			default: return 3;
		}
	}

	bool IsPaletteIndex(uint32_t psm)
	{
		return psm == GSPsm::P_8 || psm == GSPsm::P_4 || psm == GSPsm::P_8H || psm == GSPsm::P_4HL || psm == GSPsm::P_4HH;
	}

	Expected FromOracle(uint32_t psm)
	{
		// PS24 is laid out like C_16 (its pixels are read as C_32, which the pixel test checks).
		const uint32_t layout = psm == GSPsm::PS24 ? GSPsm::C_16 : psm;
		constexpr uint32_t kWidth = 8; // 512 pixels of 32 bits: several pages across
		auto at = [layout](int x, int y) { return GSReference::Locate(layout, x, y, 0, kWidth); };
		auto page = [&](int x, int y) { return at(x, y).byteOffset / GSLocalMemory::PageSize; };
		auto block = [&](int x, int y) { return at(x, y).byteOffset / GSLocalMemory::BlockSize; };
		auto column = [&](int x, int y) { return at(x, y).byteOffset / 64; };
		auto firstChange = [](auto&& of, bool alongX) {
			int n = 1;
			while (n < 1024 && (alongX ? of(n, 0) : of(0, n)) == (alongX ? of(0, 0) : of(0, 0)))
				n++;
			return n;
		};

		Expected e{};
		const GSReference::Pixel p = at(0, 0);
		e.storageBits = static_cast<uint16_t>(p.unitBytes == 1 && p.valueMask == 0xF ? 4 : p.unitBytes * 8);
		e.transferBits = static_cast<uint16_t>(std::popcount(p.valueMask));
		e.paletteSize = static_cast<uint16_t>(IsPaletteIndex(psm) ? 1u << e.transferBits : 0);
		e.formatClass = FormatClassOf(psm);
		e.page = {firstChange(page, true), firstChange(page, false)};
		e.block = {firstChange(block, true), firstChange(block, false)};
		e.column = {firstChange(column, true), firstChange(column, false)};
		// The depth formats sit 24 blocks away from the colour ones within a page.
		e.depth = block(0, 0) == 24 ? 1 : 0;
		e.elementsPerBlock = GSLocalMemory::BlockSize * 8 / e.storageBits;

		const uint32_t stored = p.valueMask << p.shift;
		if (e.storageBits == 32)
		{
			for (uint32_t n = 0; n < 8; n++)
				e.nibbles |= ((stored >> (4 * n)) & 0xF) ? (1u << n) : 0;
			e.frameMask = stored;
		}
		else
		{
			e.nibbles = 0xFF;
			// A 16-bit frame keeps the bits of a colour that survive its packing into 16 bits; the
			// frame of a palette format is written whole.
			if (e.storageBits == 16)
			{
				for (uint32_t b = 0; b < 32; b++)
					e.frameMask |= GSLocalMemory::Compress32To16(1u << b) ? (1u << b) : 0;
			}
			else
			{
				e.frameMask = 0xFFFFFFFF;
			}
		}

		// Whether the rows of a page place their pixels alike, apart from where the row starts.
		e.selector = 0;
		for (int y = 1; y < 8 && e.selector == 0; y++)
		{
			for (int x = 0; x < e.page.width; x++)
			{
				if (at(x, y).element - at(0, y).element != at(x, 0).element - at(0, 0).element)
				{
					e.selector = 7;
					break;
				}
			}
		}

		// Stated: the column record of the 16-bit S formats is 8 x 2 though their columns are laid
		// out like C_16's; PS24 stores colours of 24 bits.
		if (psm == GSPsm::C_16S || psm == GSPsm::Z_16S)
			e.column.width = 8;
		if (psm == GSPsm::PS24)
			e.frameMask = 0x00FFFFFF;
		return e;
	}

	void ExpectRecord(uint32_t psm, const Expected& e)
	{
		SCOPED_TRACE(testing::Message() << "psm " << psm << " " << GSPsmName(psm));
		const GSPsmInfo& info = GSPsmTable[psm];
		EXPECT_EQ(info.storageBits, e.storageBits);
		EXPECT_EQ(info.transferBits, e.transferBits);
		EXPECT_EQ(info.paletteSize, e.paletteSize);
		EXPECT_EQ(info.formatClass, e.formatClass);
		EXPECT_EQ(info.columnSize, e.column);
		EXPECT_EQ(info.blockSize, e.block);
		EXPECT_EQ(info.pageSize, e.page);
		EXPECT_EQ(info.nibbleMask, e.nibbles);
		EXPECT_EQ(info.isDepth, e.depth);
		EXPECT_EQ(info.frameMask, e.frameMask);

		const GSSwizzleInfo& s = info.swizzle;
		EXPECT_EQ(s.pageMaskX, e.page.width - 1);
		EXPECT_EQ(s.pageMaskY, e.page.height - 1);
		EXPECT_EQ(s.blockMaskX, e.block.width - 1);
		EXPECT_EQ(s.blockMaskY, e.block.height - 1);
		EXPECT_EQ(s.pageShiftX, Log2(e.page.width));
		EXPECT_EQ(s.pageShiftY, Log2(e.page.height));
		EXPECT_EQ(s.blockShiftX, Log2(e.block.width));
		EXPECT_EQ(s.blockShiftY, Log2(e.block.height));
		EXPECT_EQ(s.columnSelectorMask, e.selector);
		EXPECT_EQ(s.blockXor, e.depth ? 24u : 0u);
		EXPECT_EQ(s.elementXor, e.depth ? 24 * e.elementsPerBlock : 0u);
	}

	// The tables a record points at place every pixel of a page where the oracle does: the block
	// table names each block of the page, and row plus column offset is the pixel's element.
	void ExpectTablesPlacePixels(uint32_t psm)
	{
		SCOPED_TRACE(testing::Message() << "psm " << psm << " " << GSPsmName(psm));
		const uint32_t layout = psm == GSPsm::PS24 ? GSPsm::C_16 : psm;
		const GSPsmInfo& info = GSPsmTable[psm];
		const GSSwizzleInfo& s = info.swizzle;
		const uint32_t bw = static_cast<uint32_t>(info.pageSize.width / 64);
		const uint32_t elementsPerBlock = GSLocalMemory::BlockSize * 8 / info.storageBits;
		const uint32_t depthXor = info.isDepth ? 24 * elementsPerBlock : 0;
		for (int y = 0; y < info.pageSize.height; y++)
		{
			for (int x = 0; x < info.pageSize.width; x++)
			{
				const uint32_t element = GSReference::Locate(layout, x, y, 0, bw).element ^ depthXor;
				ASSERT_EQ(static_cast<uint32_t>(s.rowOffsets[y] + s.ColumnTable(static_cast<uint32_t>(y))[x]), element)
					<< "pixel " << x << ", " << y;
			}
		}
		const int rows = info.pageSize.height / info.blockSize.height;
		const int columns = info.pageSize.width / info.blockSize.width;
		for (int by = 0; by < 8; by++)
		{
			for (int bx = 0; bx < 8; bx++)
			{
				const uint32_t element = GSReference::Locate(layout, (bx % columns) * info.blockSize.width,
					(by % rows) * info.blockSize.height, 0, bw).element ^ depthXor;
				EXPECT_EQ(s.blockTable[by][bx], element / elementsPerBlock) << "block row " << by << ", column " << bx;
			}
		}
	}

	const uint32_t kDefined[] = {GSPsm::C_32, GSPsm::C_24, GSPsm::C_16, GSPsm::C_16S, GSPsm::PS24, GSPsm::P_8, GSPsm::P_4,
		GSPsm::P_8H, GSPsm::P_4HL, GSPsm::P_4HH, GSPsm::Z_32, GSPsm::Z_24, GSPsm::Z_16, GSPsm::Z_16S};
} // namespace

TEST(GSPsmTable, EveryRecordHasItsFormatsValues)
{
	for (uint32_t psm = 0; psm < 64; psm++)
	{
		// Every undefined value is C_32 but for its format class.
		const bool defined = std::find(std::begin(kDefined), std::end(kDefined), psm) != std::end(kDefined);
		Expected e = FromOracle(defined ? psm : GSPsm::C_32);
		if (!defined)
			e.formatClass = 3;
		ExpectRecord(psm, e);
	}
}

TEST(GSPsmTable, TablesPlaceEveryPixelOfAPageAsTheOracleDoes)
{
	for (uint32_t psm : kDefined)
		ExpectTablesPlacePixels(psm);
	ExpectTablesPlacePixels(3);
}

TEST(GSPsmTable, UndefinedValuesUseTheC32PixelFunctions)
{
	const GSPsmInfo& c32 = GSPsmTable[GSPsm::C_32];
	for (uint32_t psm : {3u, 9u, 17u, 47u, 63u})
	{
		const GSPsmInfo& info = GSPsmTable[psm];
		EXPECT_EQ(info.readPixelXY, c32.readPixelXY) << psm;
		EXPECT_EQ(info.writePixelXY, c32.writePixelXY) << psm;
		EXPECT_EQ(info.readTexelXY, c32.readTexelXY) << psm;
		EXPECT_EQ(info.writeFrameAt, c32.writeFrameAt) << psm;
	}
	// PS24 is laid out as 16-bit but reads and writes pixels as C_32.
	EXPECT_EQ(GSPsmTable[GSPsm::PS24].readPixelXY, c32.readPixelXY);
	EXPECT_EQ(GSPsmTable[GSPsm::PS24].writePixelAt, c32.writePixelAt);
	EXPECT_EQ(GSPsmInfoFor(GSPsm::C_24 + 64).formatClass, 1u);
}

// Every table entry 2048-4095 repeats entry x - 2048, so an x below 4096 needs no mask.
TEST(GSPsmTable, ColumnTablesRepeatAfter2048)
{
	for (uint32_t psm : {GSPsm::C_32, GSPsm::C_16, GSPsm::C_16S, GSPsm::P_8, GSPsm::P_4})
	{
		const GSSwizzleInfo& s = GSPsmTable[psm].swizzle;
		for (uint32_t y = 0; y < 8; y++)
		{
			const int32_t* column = s.ColumnTable(y);
			for (int x = 0; x < 2048; x++)
				ASSERT_EQ(column[x + 2048], column[x]) << "psm " << psm << " y " << y << " x " << x;
		}
	}
}
