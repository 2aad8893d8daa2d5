/*
 * Compares GSPsmTable entries 0 to 63 with expected values written out by hand. kDefined holds the
 * numbers of each format, and SwizzleOf turns a format's Kind into the layout values that several
 * formats share. ExpectRecord checks one table entry against both, and the first test runs it over
 * every index. The other two tests cover the pixel function pointers and the repetition in the
 * column tables.
 */
#include "core/GS/GSLocalMemory.h"
#include "core/GS/GSPsmTable.h"
#include "core/GS/GSSwizzleTables.h"

#include <gtest/gtest.h>

namespace
{
	// Selects the expected swizzle layout. Formats with different transfer sizes can share one: 0,
	// 1, 27, 36, 44, 48 and 49 are all K32.
	enum class Kind
	{
		K32,
		K16,
		K16S,
		K8,
		K4,
	};

	struct Expected
	{
		uint32_t psm;
		uint16_t storageBits;
		uint16_t transferBits;
		uint16_t paletteSize;
		uint16_t formatClass;
		GSSize column;
		GSSize block;
		GSSize page;
		// In the 32-bit layouts each bit stands for four bits of the word: 0x3F is the low 24 bits
		// (frameMask 0x00FFFFFF), and 0x40 is bits 24 to 27 (0x0F000000).
		uint8_t nibbles;
		uint8_t depth;
		uint32_t frameMask;
		Kind kind;
	};

	// The defined formats; every other value is C_32 with format class 3.
	const Expected kDefined[] = {
		{0, 32, 32, 0, 0, {8, 2}, {8, 8}, {64, 32}, 0xFF, 0, 0xFFFFFFFF, Kind::K32},
		{1, 32, 24, 0, 1, {8, 2}, {8, 8}, {64, 32}, 0x3F, 0, 0x00FFFFFF, Kind::K32},
		{2, 16, 16, 0, 2, {16, 2}, {16, 8}, {64, 64}, 0xFF, 0, 0x80F8F8F8, Kind::K16},
		{10, 16, 16, 0, 2, {8, 2}, {16, 8}, {64, 64}, 0xFF, 0, 0x80F8F8F8, Kind::K16S},
		{18, 16, 16, 0, 3, {16, 2}, {16, 8}, {64, 64}, 0xFF, 0, 0x00FFFFFF, Kind::K16},
		{19, 8, 8, 256, 3, {16, 4}, {16, 16}, {128, 64}, 0xFF, 0, 0xFFFFFFFF, Kind::K8},
		{20, 4, 4, 16, 3, {32, 4}, {32, 16}, {128, 128}, 0xFF, 0, 0xFFFFFFFF, Kind::K4},
		{27, 32, 8, 256, 3, {8, 2}, {8, 8}, {64, 32}, 0xC0, 0, 0xFF000000, Kind::K32},
		{36, 32, 4, 16, 3, {8, 2}, {8, 8}, {64, 32}, 0x40, 0, 0x0F000000, Kind::K32},
		{44, 32, 4, 16, 3, {8, 2}, {8, 8}, {64, 32}, 0x80, 0, 0xF0000000, Kind::K32},
		{48, 32, 32, 0, 0, {8, 2}, {8, 8}, {64, 32}, 0xFF, 1, 0xFFFFFFFF, Kind::K32},
		{49, 32, 24, 0, 1, {8, 2}, {8, 8}, {64, 32}, 0x3F, 1, 0x00FFFFFF, Kind::K32},
		{50, 16, 16, 0, 2, {16, 2}, {16, 8}, {64, 64}, 0xFF, 1, 0x80F8F8F8, Kind::K16},
		{58, 16, 16, 0, 2, {8, 2}, {16, 8}, {64, 64}, 0xFF, 1, 0x80F8F8F8, Kind::K16S},
	};

	struct SwizzleExpected
	{
		const uint8_t (*blocks)[8];
		const int32_t* rows;
		const int32_t* const* columns;
		int32_t pageMaskX, pageMaskY, blockMaskX, blockMaskY;
		uint32_t selector;
		uint8_t pageShiftX, pageShiftY, blockShiftX, blockShiftY;
		// The block XOR of 24 counted in elements: 24 * 64 = 1536 for 8 x 8 blocks and 24 * 128 =
		// 3072 for 16 x 8 blocks. It is 0 for the kinds without a depth format.
		uint32_t elementXorForDepth;
	};

	SwizzleExpected SwizzleOf(Kind kind)
	{
		namespace T = GSSwizzleTables;
		switch (kind)
		{
			case Kind::K32: return {T::blockTable32, T::rowOffset32.data(), T::columnTables32, 63, 31, 7, 7, 0, 6, 5, 3, 3, 1536};
			case Kind::K16: return {T::blockTable16, T::rowOffset16.data(), T::columnTables16, 63, 63, 15, 7, 0, 6, 6, 4, 3, 3072};
			case Kind::K16S: return {T::blockTable16S, T::rowOffset16S.data(), T::columnTables16S, 63, 63, 15, 7, 0, 6, 6, 4, 3, 3072};
			// K8 shares the K32 block table because both pages are 8 blocks wide and 4 high (128 /
			// 16 and 64 / 16). K4 shares the K16 one, with 4 by 8 blocks.
			case Kind::K8: return {T::blockTable32, T::rowOffset8.data(), T::columnTables8, 127, 63, 15, 15, 7, 7, 6, 4, 4, 0};
			case Kind::K4: return {T::blockTable16, T::rowOffset4.data(), T::columnTables4, 127, 127, 31, 15, 7, 7, 7, 5, 4, 0};
		}
		return {};
	}

	void ExpectRecord(uint32_t psm, const Expected& e)
	{
		SCOPED_TRACE(testing::Message() << "psm " << psm);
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

		const SwizzleExpected s = SwizzleOf(e.kind);
		// The three table checks compare addresses, so an entry pointing at an equal copy of a
		// table would fail.
		EXPECT_EQ(info.swizzle.blockTable, s.blocks);
		EXPECT_EQ(info.swizzle.rowOffsets, s.rows);
		EXPECT_EQ(info.swizzle.columnTables, s.columns);
		EXPECT_EQ(info.swizzle.pageMaskX, s.pageMaskX);
		EXPECT_EQ(info.swizzle.pageMaskY, s.pageMaskY);
		EXPECT_EQ(info.swizzle.blockMaskX, s.blockMaskX);
		EXPECT_EQ(info.swizzle.blockMaskY, s.blockMaskY);
		EXPECT_EQ(info.swizzle.columnSelectorMask, s.selector);
		EXPECT_EQ(info.swizzle.pageShiftX, s.pageShiftX);
		EXPECT_EQ(info.swizzle.pageShiftY, s.pageShiftY);
		EXPECT_EQ(info.swizzle.blockShiftX, s.blockShiftX);
		EXPECT_EQ(info.swizzle.blockShiftY, s.blockShiftY);
		EXPECT_EQ(info.swizzle.blockXor, e.depth ? 24u : 0u);
		EXPECT_EQ(info.swizzle.elementXor, e.depth ? s.elementXorForDepth : 0u);

		// Sizes and masks agree with each other.
		EXPECT_EQ(info.pageSize.width, 1 << info.swizzle.pageShiftX);
		EXPECT_EQ(info.pageSize.height, 1 << info.swizzle.pageShiftY);
		EXPECT_EQ(info.blockSize.width, 1 << info.swizzle.blockShiftX);
		EXPECT_EQ(info.blockSize.height, 1 << info.swizzle.blockShiftY);
	}
} // namespace

TEST(GSPsmTable, EveryRecordHasItsFormatsValues)
{
	for (uint32_t psm = 0; psm < 64; psm++)
	{
		// A value missing from kDefined keeps the sizes of format 0 with class 3. A match replaces
		// the whole record, so 0 itself gets class 0 back.
		Expected e = kDefined[0];
		e.formatClass = 3;
		for (const Expected& defined : kDefined)
		{
			if (defined.psm == psm)
				e = defined;
		}
		ExpectRecord(psm, e);
	}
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
	// Adding 64 puts the value past the table's 64 formats; class 1 is expected back, so the
	// lookup has to ignore the added 64.
	EXPECT_EQ(GSPsmInfoFor(GSPsm::C_24 + 64).formatClass, 1u);
}

// Every table entry 2048-4095 repeats entry x - 2048, so an x below 4096 needs no mask.
TEST(GSPsmTable, ColumnTablesRepeatAfter2048)
{
	for (uint32_t psm : {GSPsm::C_32, GSPsm::C_16, GSPsm::C_16S, GSPsm::P_8, GSPsm::P_4})
	{
		const GSSwizzleInfo& s = GSPsmTable[psm].swizzle;
		// The largest selector mask expected above is 7, so y from 0 to 7 gives every value the
		// mask can keep.
		for (uint32_t y = 0; y < 8; y++)
		{
			const int32_t* column = s.ColumnTable(y);
			for (int x = 0; x < 2048; x++)
				ASSERT_EQ(column[x + 2048], column[x]) << "psm " << psm << " y " << y << " x " << x;
		}
	}
}
