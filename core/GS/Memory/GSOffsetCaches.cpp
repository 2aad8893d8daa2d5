/*
 * Turns GS register values into two kinds of read-only address record, each paired with a KeyFor
 * that packs the same register fields into a cache key. For a frame and depth pair, Build runs
 * BuildSide twice over one record, so the two sides fill alternate members of the same rows and
 * columns. For a texture, Build walks the blocks, collects them per memory page in ordered maps
 * and then flattens those into one array with start offsets. Both take their layout from the PSM
 * table.
 */
#include "core/GS/Memory/GSOffsetCaches.h"

#include "core/GS/Memory/GSLocalMemory.h"
#include "core/GS/Memory/GSPsmTable.h"

#include <algorithm>
#include <map>

namespace
{
	// Folds a 6-bit PSM into 4 bits: the colour formats keep their low nibble, the depth formats
	// flip bits 2-3 of theirs.
	uint32_t FoldPsm(uint32_t psm)
	{
		// Bits 4-5 of the PSM land on bits 2-3: 0x0A stays 0xA, while 0x3A gives 0xA ^ 0xC = 0x6,
		// so a depth format and its colour counterpart get different keys.
		return (psm & 0x0F) ^ ((psm >> 2) & 0x0C);
	}

	// One side (frame or depth) of the offsets. The XOR of the depth formats is applied to the
	// row value and to both terms of the column difference, so that row + column carries it.
	void BuildSide(uint32_t psm, uint32_t bp, uint32_t fbw, GSFrameDepthOffsets::Pair* rows,
		GSFrameDepthOffsets::Pair* columns, uint32_t GSFrameDepthOffsets::Pair::*side)
	{
		const GSPsmInfo& info = GSPsmInfoFor(psm);
		const GSSwizzleInfo& s = info.swizzle;
		const uint32_t storageBits = info.storageBits;
		const uint32_t elementsPerBlock = GSLocalMemory::BlockSize * 8 / storageBits;
		const uint32_t elementMask = static_cast<uint32_t>(GSLocalMemory::MemorySize * 8 / storageBits) - 1;
		const uint32_t widthPages = fbw >> (s.pageShiftX - 6);
		const uint32_t pageWidth = static_cast<uint32_t>(s.pageMaskX) + 1;
		// 1 for 32-bit storage and 0 for 16-bit, which turns element addresses into 16-bit units.
		const uint32_t shift = storageBits / 32;
		const uint32_t elementXor = s.elementXor;

		for (uint32_t y = 0; y < 2048; y++)
		{
			const uint32_t pageRowStart = y & ~static_cast<uint32_t>(s.pageMaskY);
			// Counts the elements in the page rows above y: with 64x32 pages, 10 pages of width
			// and y = 40, that is 10 * 32 * 64 = 20480.
			const uint32_t base = (bp * elementsPerBlock + widthPages * pageRowStart * pageWidth) & elementMask;
			const uint32_t v = static_cast<uint32_t>(s.ColumnTable(y)[0]) + static_cast<uint32_t>(s.rowOffsets[y & s.pageMaskY]) + base;
			rows[y].*side = (v ^ elementXor) << shift;
		}

		const uint32_t r = static_cast<uint32_t>(s.rowOffsets[0]);
		const int32_t* c = s.ColumnTable(0);
		// Column 0 becomes the zero point, so columns[0] is 0 and the rows already hold the full
		// address of x = 0. Later differences may wrap below zero; the unsigned addition to a row
		// undoes that.
		const uint32_t origin = (r + static_cast<uint32_t>(c[0])) ^ elementXor;
		for (uint32_t n = 0; n < 512; n++)
			columns[n].*side = (((r + static_cast<uint32_t>(c[4 * n])) ^ elementXor) - origin) << shift;
	}
} // namespace

uint32_t GSFrameDepthOffsets::KeyFor(const GIFRegFRAME& FRAME, const GIFRegZBUF& ZBUF)
{
	return static_cast<uint32_t>(FRAME.FBP) | (static_cast<uint32_t>(ZBUF.ZBP) << 9) | (static_cast<uint32_t>(FRAME.FBW) << 18) |
	       (FoldPsm(static_cast<uint32_t>(FRAME.PSM)) << 24) | (FoldPsm(static_cast<uint32_t>(ZBUF.PSM)) << 28);
}

std::shared_ptr<const GSFrameDepthOffsets> GSFrameDepthOffsets::Build(const GIFRegFRAME& FRAME, const GIFRegZBUF& ZBUF)
{
	auto record = std::make_shared<GSFrameDepthOffsets>();
	const uint32_t fbw = static_cast<uint32_t>(FRAME.FBW);
	BuildSide(static_cast<uint32_t>(FRAME.PSM), FRAME.Block(), fbw, record->rows, record->columns, &Pair::frame);
	BuildSide(static_cast<uint32_t>(ZBUF.PSM), ZBUF.Block(), fbw, record->rows, record->columns, &Pair::depth);
	record->key = KeyFor(FRAME, ZBUF);
	record->frameBlock = FRAME.Block();
	record->depthBlock = ZBUF.Block();
	record->framePsm = static_cast<uint32_t>(FRAME.PSM);
	record->depthPsm = static_cast<uint32_t>(ZBUF.PSM);
	record->width = fbw;
	return record;
}

uint64_t GSPageTileMap::KeyFor(const GIFRegTEX0& TEX0)
{
	// Build reads no field above these bits, so textures that differ only there can share one map.
	return TEX0.U64 & ((1ull << 34) - 1);
}

std::shared_ptr<const GSPageTileMap> GSPageTileMap::Build(const GIFRegTEX0& TEX0)
{
	const GSPsmInfo& info = GSPsmInfoFor(static_cast<uint32_t>(TEX0.PSM));
	const GSSwizzleInfo& s = info.swizzle;

	// A texture smaller than a block still occupies one; without this, a width of 4 shifted by an
	// 8-pixel block would give no columns and an empty map.
	uint32_t tw = std::max<uint32_t>(1u << TEX0.TW, static_cast<uint32_t>(info.blockSize.width));
	uint32_t th = std::max<uint32_t>(1u << TEX0.TH, static_cast<uint32_t>(info.blockSize.height));
	if (static_cast<uint64_t>(tw) * th > 4194304)
		tw = th = 2048;

	const uint32_t blockColumns = tw >> s.blockShiftX;
	const uint32_t blockRows = th >> s.blockShiftY;
	const uint32_t blocksPerPageRow = 1u << (s.pageShiftX - s.blockShiftX);
	const uint32_t blockRowsPerPage = 1u << (s.pageShiftY - s.blockShiftY);
	// Blocks from one page row of the buffer to the next: TBW 10 with 128-pixel pages is 5 pages,
	// or 160 blocks.
	const uint32_t rowStep = (static_cast<uint32_t>(TEX0.TBW) >> (s.pageShiftX - 6)) * 32;

	// Per page, the tiles' keep masks by row (ordered, so the lists come out sorted).
	std::vector<std::map<int32_t, uint32_t>> rowsOfPage(PageCount);
	uint32_t rowBase = static_cast<uint32_t>(TEX0.TBP0);
	for (uint32_t by = 0; by < blockRows; by++)
	{
		if (by != 0 && by % blockRowsPerPage == 0)
			rowBase += rowStep;
		uint32_t base = rowBase;
		for (uint32_t bx = 0; bx < blockColumns; bx++)
		{
			if (bx != 0 && bx % blocksPerPageRow == 0)
				base += 32;
			// TBP0 need not be page-aligned, so the page is taken from the sum: base 40 puts block
			// 10 in page 1 (50 / 32) and block 30 in page 2 (70 / 32). The mask wraps past the
			// last page to page 0.
			const uint32_t page = ((base + s.blockTable[by & 7][bx & 7]) >> 5) & (PageCount - 1);
			const uint32_t tile = by * 128 + bx;
			// Block row 2, column 35 is tile 291, which sets bit 3 of row 9.
			rowsOfPage[page][static_cast<int32_t>(tile >> 5)] |= 1u << (tile & 31);
		}
	}

	auto map = std::make_shared<GSPageTileMap>();
	for (uint32_t page = 0; page < PageCount; page++)
	{
		// A page without blocks gets the same start as the next page, hence an empty list.
		map->m_start[page] = static_cast<uint32_t>(map->m_entries.size());
		for (const auto& [row, mask] : rowsOfPage[page])
			map->m_entries.push_back(GSTileRowMask{row, static_cast<int32_t>(~mask)});
	}
	// The closing offset gives the last page its end, since Page() reads m_start[page + 1].
	map->m_start[PageCount] = static_cast<uint32_t>(map->m_entries.size());
	return map;
}
