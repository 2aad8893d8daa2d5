// The operations of GSLocalMemory that work on more than single pixels: the offset caches, the
// texture-region reader and the region image dump.

#include "core/GS/Memory/GSLocalMemory.h"
#include "core/GS/Memory/GSOffset.h"
#include "core/GS/GSPngWriter.h"

#include <cstdio>
#include <cstring>
#include <vector>

namespace
{
	// The mask works only when n is a power of two. With n = 8, 13 rounds up to 16 and down to 8,
	// and a multiple stays as it is.
	constexpr int32_t RoundUp(int32_t v, int32_t n) { return (v + n - 1) & ~(n - 1); }
	constexpr int32_t RoundDown(int32_t v, int32_t n) { return v & ~(n - 1); }
	constexpr bool IsMultiple(int32_t v, int32_t n) { return (v & (n - 1)) == 0; }
} // namespace

std::shared_ptr<const GSFrameDepthOffsets> GSLocalMemory::PixelOffsetCacheFor(const GIFRegFRAME& FRAME, const GIFRegZBUF& ZBUF)
{
	// The lambda runs only when the key has no record yet, so a repeated FRAME/ZBUF pair shares
	// the record built before.
	return m_pixelOffsetCache.Get(GSFrameDepthOffsets::KeyFor(FRAME, ZBUF), [&] { return GSFrameDepthOffsets::Build(FRAME, ZBUF); });
}

std::shared_ptr<const GSPageTileMap> GSLocalMemory::PageTileMapFor(const GIFRegTEX0& TEX0)
{
	return m_pageTileCache.Get(GSPageTileMap::KeyFor(TEX0), [&] { return GSPageTileMap::Build(TEX0); });
}

void GSLocalMemory::ReadTexture(const GSOffset& off, const GSRect& rect, uint8_t* dst, int dstPitch, const GIFRegTEXA& TEXA) const
{
	const GSPsmInfo& info = GSPsmInfoFor(off.psm);
	const int32_t bw = info.blockSize.width;
	const int32_t bh = info.blockSize.height;

	// The size tests keep an empty or inverted rectangle out of the block reader, since its edges
	// could still be block multiples.
	if (rect.right - rect.left >= bw && rect.bottom - rect.top >= bh && IsMultiple(rect.left, bw) && IsMultiple(rect.right, bw) &&
		IsMultiple(rect.top, bh) && IsMultiple(rect.bottom, bh))
	{
		info.ReadTextureRect(*this, off, rect, dst, dstPitch, TEXA);
		return;
	}

	GIFRegTEX0 TEX0;
	TEX0.U64 = 0;
	TEX0.TBP0 = off.bp & 0x3FFF;
	// TBW counts 64-pixel units, while the offset holds its width in pages: with 128-pixel pages
	// (shift 7), 3 pages become 6.
	TEX0.TBW = off.bwPages << (off.swizzle.pageShiftX - 6);
	TEX0.PSM = off.psm;

	auto readTexels = [&](int32_t left, int32_t top, int32_t right, int32_t bottom) {
		for (int32_t y = top; y < bottom; y++)
		{
			// Rows and columns count from rect's corner, not from the strip's, so every strip
			// lands in its place in dst.
			uint8_t* row = dst + static_cast<ptrdiff_t>(y - rect.top) * dstPitch;
			for (int32_t x = left; x < right; x++)
			{
				const uint32_t texel = info.readTexelXY(*this, x, y, TEX0, TEXA);
				std::memcpy(row + static_cast<ptrdiff_t>(x - rect.left) * 4, &texel, 4);
			}
		}
	};

	// With 8-pixel blocks, left 5 and right 30 give an inner span of 8 to 24. A span of 9 to 15
	// gives 16 to 8, which counts as empty.
	const GSRect inner{RoundUp(rect.left, bw), RoundUp(rect.top, bh), RoundDown(rect.right, bw), RoundDown(rect.bottom, bh)};
	const bool innerEmpty = inner.left >= inner.right || inner.top >= inner.bottom;
	// Only the column offset is tested here; lower rows share this alignment when dstPitch is a
	// multiple of 16.
	const bool innerAligned = (reinterpret_cast<uintptr_t>(dst + static_cast<ptrdiff_t>(inner.left - rect.left) * 4) & 15) == 0;
	if (innerEmpty || !innerAligned)
	{
		if (!innerEmpty)
			std::fputs("unaligned memory pointer passed to ReadTexture\n", stdout);
		readTexels(rect.left, rect.top, rect.right, rect.bottom);
		return;
	}

	// The top and bottom strips take the full width and the side strips only the inner height, so
	// no texel is read twice.
	readTexels(rect.left, rect.top, rect.right, inner.top);
	readTexels(rect.left, inner.top, inner.left, inner.bottom);
	readTexels(inner.right, inner.top, rect.right, inner.bottom);
	readTexels(rect.left, inner.bottom, rect.right, rect.bottom);

	uint8_t* innerDst = dst + static_cast<ptrdiff_t>(inner.top - rect.top) * dstPitch + static_cast<ptrdiff_t>(inner.left - rect.left) * 4;
	info.ReadTextureRect(*this, off, inner, innerDst, dstPitch, TEXA);
}

bool GSLocalMemory::SaveRegionImage(const std::string& path, uint32_t bp, uint32_t bw, uint32_t psm, int width, int height, int x,
	int y, bool saveAlpha, uint32_t compressionLevel) const
{
	// A negative size would turn into a huge size_t in the allocation below.
	if (width <= 0 || height <= 0)
		return false;

	const GSPsmInfo& info = GSPsmInfoFor(psm);
	std::vector<uint32_t> pixels(static_cast<size_t>(width) * static_cast<size_t>(height));
	for (int i = 0; i < height; i++)
	{
		uint32_t* row = pixels.data() + static_cast<size_t>(i) * static_cast<size_t>(width);
		for (int j = 0; j < width; j++)
			row[j] = info.readPixelXY(*this, x + j, y + i, bp & 0x3FFF, bw & 0x3F);
	}

	const auto format = saveAlpha ? GSPngWriter::Format::RGBA : GSPngWriter::Format::RGB;
	// Each pixel takes four bytes in the buffer, even when the image is saved as RGB.
	return GSPngWriter::Save(format, path, reinterpret_cast<const uint8_t*>(pixels.data()), width, height, width * 4,
		compressionLevel, false);
}
