#pragma once

#include "core/GS/State/GSRegisters.h"
#include "core/GS/Memory/GSTypes.h"

#include <cstddef>
#include <cstdint>

class GSLocalMemory;
class GSOffset;

// How a pixel storage mode lays pixels out in GS memory: which block of a page a block position
// is, and the element offset of every pixel row and column of a page. Element addresses count
// the format's own unit (32-bit words, 16-bit halfwords, bytes or 4-bit nibbles).
struct GSSwizzleInfo
{
	const uint8_t (*blockTable)[8]; // [block row mod 8][block column mod 8] -> block in page
	const int32_t* rowOffsets; // offset of pixel (0, y) from its page start, per page row
	const int32_t* const* columnTables; // 8 tables by y mod 8, each 4,096 offsets indexed by x
	int32_t pageMaskX;
	int32_t pageMaskY;
	int32_t blockMaskX;
	int32_t blockMaskY;
	uint32_t columnSelectorMask; // 0 when one column table serves every row, else 7
	uint8_t pageShiftX;
	uint8_t pageShiftY;
	uint8_t blockShiftX;
	uint8_t blockShiftY;
	uint32_t blockXor; // 24 for the depth formats
	uint32_t elementXor; // the same 24 blocks counted in elements

	GS_FORCEINLINE const int32_t* ColumnTable(uint32_t y) const { return columnTables[y & columnSelectorMask]; }

	// Block number of pixel (x, y) of a buffer at base block bp, bw x 64 pixels wide, before the
	// 14-bit wrap. x and y shift arithmetically, bw logically; the depth formats' XOR moves blocks
	// only within their page.
	GS_FORCEINLINE uint32_t UnwrappedBlockAt(int32_t x, int32_t y, uint32_t bp, uint32_t bw) const
	{
		const uint32_t pageX = static_cast<uint32_t>(x >> (pageShiftX - 5)) & 0x3FE0;
		const uint32_t pageY = static_cast<uint32_t>(y >> (pageShiftY - 5)) & 0x3FE0;
		const uint32_t block = blockTable[(y >> blockShiftY) & 7][(x >> blockShiftX) & 7];
		return (bp + pageX + pageY * (bw >> (pageShiftX - 6)) + block) ^ blockXor;
	}
};

// Single-pixel access, one family per format (see GSPsmTable.cpp).
using GSReadPixelXYFn = uint32_t (*)(const GSLocalMemory& mem, int x, int y, uint32_t bp, uint32_t bw);
using GSReadPixelAtFn = uint32_t (*)(const GSLocalMemory& mem, uint32_t addr);
using GSWritePixelXYFn = void (*)(GSLocalMemory& mem, int x, int y, uint32_t c, uint32_t bp, uint32_t bw);
using GSWritePixelAtFn = void (*)(GSLocalMemory& mem, uint32_t addr, uint32_t c);
using GSReadTexelXYFn = uint32_t (*)(const GSLocalMemory& mem, int x, int y, const GIFRegTEX0& TEX0, const GIFRegTEXA& TEXA);
using GSReadTexelAtFn = uint32_t (*)(const GSLocalMemory& mem, uint32_t addr, const GIFRegTEXA& TEXA);
using GSWriteFrameAtFn = void (*)(GSLocalMemory& mem, uint32_t addr, uint32_t c);

// Bulk work, compiled once per vector ISA level and installed by that level's filler.
// Host-to-local upload: writes len bytes of image data from the running position (tx, ty).
using GSImageUploadFn = void (*)(GSLocalMemory& mem, int& tx, int& ty, const uint8_t* src, int len,
	const GIFRegBITBLTBUF& BITBLTBUF, const GIFRegTRXPOS& TRXPOS, const GIFRegTRXREG& TRXREG);
// Local-to-host read-back: the reverse of the upload, into dst.
using GSImageReadBackFn = void (*)(const GSLocalMemory& mem, int& tx, int& ty, uint8_t* dst, int len,
	const GIFRegBITBLTBUF& BITBLTBUF, const GIFRegTRXPOS& TRXPOS, const GIFRegTRXREG& TRXREG);
// Texture read of a block-aligned rectangle of a buffer into linear texels.
using GSTextureRectReadFn = void (*)(const GSLocalMemory& mem, const GSOffset& off, const GSRect& rect,
	uint8_t* dst, int dstpitch, const GIFRegTEXA& TEXA);
// Texture read of one block (block number bp, low 14 bits) into linear texels.
using GSTextureBlockReadFn = void (*)(const GSLocalMemory& mem, uint32_t bp, uint8_t* dst, int dstpitch,
	const GIFRegTEXA& TEXA);

// Format classes.
enum class GSFormatClass : uint16_t
{
	Color32 = 0,
	Color24 = 1,
	Color16 = 2,
	Palette = 3, // also PS24 and every undefined value
};

// Everything the GS knows about one pixel storage mode.
struct GSPsmInfo
{
	GSSwizzleInfo swizzle;

	GSReadPixelXYFn readPixelXY;
	GSReadPixelAtFn readPixelAt;
	GSWritePixelXYFn writePixelXY;
	GSWritePixelAtFn writePixelAt;
	GSReadTexelXYFn readTexelXY;
	GSReadTexelAtFn readTexelAt;
	GSWriteFrameAtFn writeFrameAt;

	GSImageUploadFn UploadImage;
	GSImageReadBackFn ReadBackImage;
	GSTextureRectReadFn ReadTextureRect;
	GSTextureRectReadFn ReadTextureRectIndexed;
	GSTextureBlockReadFn ReadTextureBlock;
	GSTextureBlockReadFn ReadTextureBlockIndexed;

	uint16_t storageBits;
	uint16_t transferBits;
	uint16_t paletteSize;
	uint16_t formatClass; // GSFormatClass
	GSSize columnSize;
	GSSize blockSize;
	GSSize pageSize;
	uint8_t nibbleMask; // bit n set when nibble n of the pixel word belongs to the format
	uint8_t isDepth;
	uint32_t frameMask; // the bits of a pixel word the format stores

	// Block number (0..0x3FFF) that pixel (x, y) of a buffer at base block bp and width bw lies in.
	GS_FORCEINLINE uint32_t BlockAt(int32_t x, int32_t y, uint32_t bp, uint32_t bw) const
	{
		return swizzle.UnwrappedBlockAt(x, y, bp, bw) & 0x3FFF;
	}
};

// The 64 records, indexed by the 6-bit PSM. Everything except the six bulk-function slots is
// constant and in place before any code runs; the slots are written by the vector ISA filler
// that each GSLocalMemory construction runs, always with the same functions in one process.
struct GSPsmTableArray
{
	GSPsmInfo entries[64];

	constexpr GS_FORCEINLINE GSPsmInfo& operator[](size_t psm) { return entries[psm]; }
	constexpr GS_FORCEINLINE const GSPsmInfo& operator[](size_t psm) const { return entries[psm]; }
};
extern GSPsmTableArray GSPsmTable;

GS_FORCEINLINE const GSPsmInfo& GSPsmInfoFor(uint32_t psm)
{
	return GSPsmTable[psm & 63];
}
