#pragma once

#include "core/GS/Memory/GSClut.h"
#include "core/GS/Memory/GSOffsetCaches.h"
#include "core/GS/Memory/GSPsmTable.h"
#include "core/GS/State/GSRegisters.h"
#include "core/GS/Memory/GSSwizzleTables.h"
#include "core/GS/Memory/GSTypes.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

class Error;
class GSOffset;

// The 4 MB local memory of the GS. The memory is one 4 MB section mapped four times back to back,
// so an address up to 12 MB past the end reaches the same bytes as the address 4, 8 or 12 MB
// below it. The pixel address functions rely on this: they wrap only the block-and-page part of
// an address and add the in-page row and column offsets after the wrap.
//
// One object exists while the GS is open. An object whose memory could not be mapped holds none
// (IsValid is false): it may be destroyed, nothing else.
class GSLocalMemory
{
public:
	static constexpr size_t MemorySize = 4 * 1024 * 1024;
	static constexpr size_t MirrorCount = 4;
	static constexpr uint32_t BlockSize = 256;
	static constexpr uint32_t PageSize = 8192;
	static constexpr uint32_t BlockCount = 16384;
	static constexpr uint32_t PageCount = 512;

	// Maps the memory, which starts cleared, and fills the bulk functions of the PSM table when no object has
	// done so before. A mapping that fails is reported to the assertion handler and in error.
	explicit GSLocalMemory(Error* error = nullptr);
	~GSLocalMemory();

	bool IsValid() const { return m_vm8 != nullptr; }

	GSLocalMemory(const GSLocalMemory&) = delete;
	GSLocalMemory& operator=(const GSLocalMemory&) = delete;

	GS_FORCEINLINE uint8_t* vm8() const { return m_vm8; }
	GS_FORCEINLINE uint16_t* vm16() const { return reinterpret_cast<uint16_t*>(m_vm8); }
	GS_FORCEINLINE uint32_t* vm32() const { return reinterpret_cast<uint32_t*>(m_vm8); }

	GS_FORCEINLINE GSClut& Clut() { return m_clut; }
	GS_FORCEINLINE const GSClut& Clut() const { return m_clut; }

	// The 32-bit palette that the palette formats' texel reads look up: the CLUT's expanded
	// palette, unless another one is set in its place (null goes back to the CLUT's).
	GS_FORCEINLINE const uint32_t* TexelPalette() const { return m_texelPalette; }
	void SetTexelPalette(const uint32_t* palette256);

	// The pixel offsets of a FRAME/ZBUF pair, built on the first request. The cache keeps the most
	// recently asked-for pairs; a holder keeps its record alive beyond that.
	std::shared_ptr<const GSFrameDepthOffsets> PixelOffsetCacheFor(const GIFRegFRAME& FRAME, const GIFRegZBUF& ZBUF);
	// Which blocks of a texture lie in each memory page, built on the first request; cached like
	// the pixel offsets.
	std::shared_ptr<const GSPageTileMap> PageTileMapFor(const GIFRegTEX0& TEX0);
	static constexpr size_t PixelOffsetCacheCapacity = 128;
	static constexpr size_t PageTileCacheCapacity = 256;

	// The texels of rect (right and bottom exclusive) of the buffer off describes, as 32-bit
	// colours, row by row into dst. The block-aligned inside goes through the format's block reader
	// when dst is 16-byte aligned there; the rest is read texel by texel.
	void ReadTexture(const GSOffset& off, const GSRect& rect, uint8_t* dst, int dstPitch, const GIFRegTEXA& TEXA) const;

	// Writes the raw pixel values of a width x height region at (x, y) of a buffer as a PNG image
	// (RGBA with saveAlpha, else RGB); path's last four characters are replaced by the writer's
	// suffix. False when no image could be written.
	bool SaveRegionImage(const std::string& path, uint32_t bp, uint32_t bw, uint32_t psm, int width, int height, int x, int y,
		bool saveAlpha, uint32_t compressionLevel) const;

	// The local-to-host read-back of the installed vector ISA set; the same function stands in
	// every record's ReadBackImage slot.
	static GSImageReadBackFn ReadBackImageFunction;

	// Element address of pixel (x, y) in a buffer at block bp, bw 64-pixel units wide. x and y
	// may come straight from guest registers or dump files: x is taken modulo 4096, the size of
	// the column tables, and y's high bits fall away in the page arithmetic.
	static GS_FORCEINLINE uint32_t PixelAddress32(int x, int y, uint32_t bp, uint32_t bw)
	{
		const uint32_t uy = static_cast<uint32_t>(y);
		const uint32_t page = (((uy & 0x3FE0) * bw + bp) * 64) & 0xFFFC0;
		return page + GSSwizzleTables::rowOffset32[uy & 31] + GSSwizzleTables::columnOffset32[static_cast<uint32_t>(x) & 0xFFF];
	}

	static GS_FORCEINLINE uint32_t PixelAddress16(int x, int y, uint32_t bp, uint32_t bw)
	{
		const uint32_t uy = static_cast<uint32_t>(y);
		const uint32_t page = (bp * 128 + ((uy * 64) & 0x1FF000) * bw) & 0x1FFF80;
		return page + GSSwizzleTables::rowOffset16[uy & 63] + GSSwizzleTables::columnOffset16[static_cast<uint32_t>(x) & 0xFFF];
	}

	static GS_FORCEINLINE uint32_t PixelAddress16S(int x, int y, uint32_t bp, uint32_t bw)
	{
		const uint32_t uy = static_cast<uint32_t>(y);
		const uint32_t page = (bp * 128 + ((uy * 64) & 0x1FF000) * bw) & 0x1FFF80;
		return page + GSSwizzleTables::rowOffset16S[uy & 63] + GSSwizzleTables::columnOffset16S[static_cast<uint32_t>(x) & 0xFFF];
	}

	static GS_FORCEINLINE uint32_t PixelAddress8(int x, int y, uint32_t bp, uint32_t bw)
	{
		const uint32_t uy = static_cast<uint32_t>(y);
		const uint32_t page = (bp * 256 + ((uy * 128) & 0x3FE000) * (bw >> 1)) & 0x3FFF00;
		return page + GSSwizzleTables::rowOffset8[uy & 63] + GSSwizzleTables::columnTables8[uy & 7][static_cast<uint32_t>(x) & 0xFFF];
	}

	static GS_FORCEINLINE uint32_t PixelAddress4(int x, int y, uint32_t bp, uint32_t bw)
	{
		const uint32_t uy = static_cast<uint32_t>(y);
		const uint32_t page = (bp * 512 + ((uy * 128) & 0x7FC000) * (bw >> 1)) & 0x7FFE00;
		return page + GSSwizzleTables::rowOffset4[uy & 127] + GSSwizzleTables::columnTables4[uy & 7][static_cast<uint32_t>(x) & 0xFFF];
	}

	// Element address of pixel (x, y) by any format's layout (GSPsmInfo::swizzle), for code that
	// writes pixels of a format chosen at run time. Equals the address of the format's own pixel
	// functions above; the page part wraps at 4 MB alone, before the in-page offsets are added.
	static GS_FORCEINLINE uint32_t PixelAddress(const GSSwizzleInfo& layout, int x, int y, uint32_t base, uint32_t width)
	{
		const uint32_t uy = static_cast<uint32_t>(y);
		const uint32_t w = layout.pageShiftX;
		const uint32_t h = layout.pageShiftY;
		const uint32_t rowMask = static_cast<uint32_t>(layout.pageMaskY);
		const uint32_t column = static_cast<uint32_t>(layout.ColumnTable(uy)[static_cast<uint32_t>(x) & 0xFFF]);
		const uint32_t row = static_cast<uint32_t>(layout.rowOffsets[uy & rowMask]);
		const uint32_t page = ((base << (w + h - 5)) + (((width >> (w - 6)) * (uy & ~rowMask)) << w)) & ((512u << (w + h)) - 1);
		return (column + row + page) ^ layout.elementXor;
	}

	// The depth formats lie 24 blocks away from their colour counterparts within each page.
	static constexpr uint32_t DepthXor32 = 24 * 64;
	static constexpr uint32_t DepthXor16 = 24 * 128;

	static GS_FORCEINLINE uint32_t PixelAddress32Z(int x, int y, uint32_t bp, uint32_t bw)
	{
		return PixelAddress32(x, y, bp, bw) ^ DepthXor32;
	}

	static GS_FORCEINLINE uint32_t PixelAddress16Z(int x, int y, uint32_t bp, uint32_t bw)
	{
		return PixelAddress16(x, y, bp, bw) ^ DepthXor16;
	}

	static GS_FORCEINLINE uint32_t PixelAddress16SZ(int x, int y, uint32_t bp, uint32_t bw)
	{
		return PixelAddress16S(x, y, bp, bw) ^ DepthXor16;
	}

	// Raw access by element address. Partial formats read and write only their own bits.
	GS_FORCEINLINE uint32_t ReadPixel32(uint32_t addr) const { return vm32()[addr]; }
	GS_FORCEINLINE uint32_t ReadPixel24(uint32_t addr) const { return vm32()[addr] & 0x00FFFFFF; }
	GS_FORCEINLINE uint32_t ReadPixel16(uint32_t addr) const { return vm16()[addr]; }
	GS_FORCEINLINE uint32_t ReadPixel8(uint32_t addr) const { return m_vm8[addr]; }
	GS_FORCEINLINE uint32_t ReadPixel4(uint32_t addr) const { return (m_vm8[addr >> 1] >> ((addr & 1) << 2)) & 0x0F; }
	GS_FORCEINLINE uint32_t ReadPixel8H(uint32_t addr) const { return vm32()[addr] >> 24; }
	GS_FORCEINLINE uint32_t ReadPixel4HL(uint32_t addr) const { return (vm32()[addr] >> 24) & 0x0F; }
	GS_FORCEINLINE uint32_t ReadPixel4HH(uint32_t addr) const { return vm32()[addr] >> 28; }

	GS_FORCEINLINE void WritePixel32(uint32_t addr, uint32_t c) { vm32()[addr] = c; }
	GS_FORCEINLINE void WritePixel24(uint32_t addr, uint32_t c)
	{
		uint32_t& word = vm32()[addr];
		word = (word & 0xFF000000) | (c & 0x00FFFFFF);
	}
	GS_FORCEINLINE void WritePixel16(uint32_t addr, uint32_t c) { vm16()[addr] = static_cast<uint16_t>(c); }
	GS_FORCEINLINE void WritePixel8(uint32_t addr, uint32_t c) { m_vm8[addr] = static_cast<uint8_t>(c); }
	GS_FORCEINLINE void WritePixel4(uint32_t addr, uint32_t c)
	{
		uint8_t& byte = m_vm8[addr >> 1];
		const uint32_t shift = (addr & 1) << 2;
		byte = static_cast<uint8_t>((byte & ~(0x0F << shift)) | ((c & 0x0F) << shift));
	}
	GS_FORCEINLINE void WritePixel8H(uint32_t addr, uint32_t c)
	{
		uint32_t& word = vm32()[addr];
		word = (word & 0x00FFFFFF) | (c << 24);
	}
	GS_FORCEINLINE void WritePixel4HL(uint32_t addr, uint32_t c)
	{
		uint32_t& word = vm32()[addr];
		word = (word & 0xF0FFFFFF) | ((c & 0x0F) << 24);
	}
	GS_FORCEINLINE void WritePixel4HH(uint32_t addr, uint32_t c)
	{
		uint32_t& word = vm32()[addr];
		word = (word & 0x0FFFFFFF) | ((c & 0x0F) << 28);
	}

	// Colour conversions of texel reads and frame writes. Colours are R in bits 0-7, G 8-15,
	// B 16-23, A 24-31.

	// A 24-bit texel takes alpha TA0, or 0 when AEM is set and the texel is black.
	static GS_FORCEINLINE uint32_t Expand24To32(uint32_t c, const GIFRegTEXA& TEXA)
	{
		const uint32_t rgb = c & 0x00FFFFFF;
		const uint32_t alpha = (TEXA.AEM && rgb == 0) ? 0 : static_cast<uint32_t>(TEXA.TA0);
		return rgb | (alpha << 24);
	}

	// A 16-bit texel spreads its 5-bit channels to the top of each byte; alpha is TA1 when bit 15
	// is set, else TA0, or 0 when AEM is set and the texel is 0.
	static GS_FORCEINLINE uint32_t Expand16To32(uint32_t c, const GIFRegTEXA& TEXA)
	{
		const uint32_t rgb = ((c & 0x001F) << 3) | ((c & 0x03E0) << 6) | ((c & 0x7C00) << 9);
		uint32_t alpha;
		if (c & 0x8000)
			alpha = static_cast<uint32_t>(TEXA.TA1);
		else
			alpha = (TEXA.AEM && (c & 0x7FFF) == 0) ? 0 : static_cast<uint32_t>(TEXA.TA0);
		return rgb | (alpha << 24);
	}

	// A 32-bit colour in the stored 16-bit form: the top 5 bits of each channel and alpha's top bit.
	static GS_FORCEINLINE uint32_t Compress32To16(uint32_t c)
	{
		return ((c >> 3) & 0x001F) | ((c >> 6) & 0x03E0) | ((c >> 9) & 0x7C00) | ((c >> 16) & 0x8000);
	}

	// Block and page arithmetic for a buffer at block bp, bw 64-pixel units wide, in format psm.
	// Block numbers are 14-bit; a number carried past the top of memory (unwrapped) may reach 32767.

	// Block of pixel (left, top); a page-aligned corner gives its page's first block.
	static uint32_t BlockNumberAt(uint32_t bp, uint32_t bw, uint32_t psm, const GSRect& rect);
	// Block of pixel (right - 1, bottom - 1); a page-aligned corner gives its page's last block.
	static uint32_t LastBlockOfRect(uint32_t bp, uint32_t bw, uint32_t psm, const GSRect& rect);
	// LastBlockOfRect, unwrapped by 16,384 when the rectangle runs past the top of memory.
	static uint32_t EndBlockOfRect(uint32_t bp, uint32_t bw, uint32_t psm, const GSRect& rect);
	// Four bits per edge (left 0-3, top 4-7, right 8-11, bottom 12-15), set when that edge lies on
	// a page boundary.
	static uint32_t PageAlignmentMask(uint32_t psm, const GSRect& rect);
	static bool IsPageAlignedRect(uint32_t psm, const GSRect& rect);
	// Pixel rectangle of the page at block bp in a buffer starting at block baseBp that is bwPages
	// pages wide (0 counts as 1).
	static GSRect RectForBlockSpan(uint32_t baseBp, uint32_t bp, uint32_t bwPages, uint32_t psm);
	// Whether the pages of two buffer areas overlap, allowing for either one wrapping past the top.
	static bool PageRangesOverlap(uint32_t bp1, uint32_t bw1, uint32_t psm1, const GSRect& rect1,
		uint32_t bp2, uint32_t bw2, uint32_t psm2, const GSRect& rect2);

private:
	GSClut m_clut;
	GSBoundedCache<uint32_t, GSFrameDepthOffsets> m_pixelOffsetCache{PixelOffsetCacheCapacity};
	GSBoundedCache<uint64_t, GSPageTileMap> m_pageTileCache{PageTileCacheCapacity};
	uint8_t* m_vm8 = nullptr;
	const uint32_t* m_texelPalette;
};
