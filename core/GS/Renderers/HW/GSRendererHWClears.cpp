/*
 * Works out the value that a constant clear leaves behind and puts it either into device textures
 * or into emulated GS memory. ClearColorOfDraw supplies the colour for both routes.
 * ClearTargetsOnDevice needs targets whose valid area lies wholly inside the draw, while
 * ClearInLocalMemory writes pixels through FillLocalMemory and can file a transfer record stamped
 * with the draw number. FindRecentClearCovering matches those records against the previous draw
 * number only, so a record serves just the draw that follows. The remaining methods judge from the
 * registers and the vertex trace whether old destination contents survive a draw.
 */
#include "core/GS/Renderers/HW/GSRendererHW.h"

#include "core/GS/Memory/GSLocalMemory.h"
#include "core/GS/Memory/GSPsmRelations.h"
#include "core/GS/Memory/GSPsmTable.h"
#include "core/GS/Renderers/Common/GSDevice.h"
#include "core/GS/Renderers/HW/TextureCache/GSTextureCacheSurfaces.h"

#include <algorithm>

// Constant clears: what a clear draw writes, the device clears that stand for it, the clears
// written straight into GS memory (recorded so that the next draw can find them), and the tests of
// how much of its destination a draw replaces.

namespace
{
	constexpr uint32_t EqualColours = 0xFFFF;
	constexpr uint32_t EqualZ = 1u << 18;
	// A 16-bit pixel keeps the top five bits of each colour and the top bit of alpha.
	constexpr uint32_t Stored16BitBits = 0x80F8F8F8u;
	// The GS draws coordinates of 11 bits; a fill never goes beyond them.
	constexpr int32_t MaxCoordinate = 2048;

	// One pixel word (or half word) of a fill: value where the mask is clear, the old bits where
	// it is set; the 24-bit formats also keep the top byte.
	struct FillRule
	{
		uint16_t formatClass;
		uint32_t value;
		uint32_t keep;

		// keep and value never share a bit, which is why Apply can simply OR them. For Color24
		// with no mask, 0x80112233 gives a value of 0x00112233, and an old word of 0x55667788
		// becomes 0x55112233.
		FillRule(uint16_t cls, uint32_t v, uint32_t mask)
			: formatClass(cls)
		{
			switch (cls)
			{
				case static_cast<uint16_t>(GSFormatClass::Color24):
					keep = mask | 0xFF000000u;
					value = v & ~keep;
					break;
				case static_cast<uint16_t>(GSFormatClass::Color16):
					keep = GSLocalMemory::Compress32To16(mask);
					value = GSLocalMemory::Compress32To16(v) & ~keep & 0xFFFF;
					break;
				default:
					keep = mask;
					value = v & ~mask;
					break;
			}
		}

		uint32_t Apply(uint32_t old) const { return (old & keep) | value; }
	};
} // namespace

// Returns the mask it worked with, even when the format or an empty rectangle made it write
// nothing. Depth formats ignore FBMSK, which applies to the frame buffer alone.
uint32_t GSRendererHW::FillLocalMemory(const GSBufferLayout& layout, const GSRect& rect, uint32_t value)
{
	uint32_t psm = layout.psm;
	const uint32_t fbmsk = static_cast<uint32_t>(working.FRAME.FBMSK);
	// A 32-bit write that keeps alpha is a 24-bit write.
	if (psm == GSPsm::C_32 && fbmsk == 0xFF000000u)
		psm = GSPsm::C_24;
	const GSPsmInfo& info = GSPsmInfoFor(psm);
	const uint32_t mask = info.isDepth ? 0 : fbmsk;
	if (info.formatClass > static_cast<uint16_t>(GSFormatClass::Color16))
		return mask;

	const FillRule rule(info.formatClass, value, mask);
	const GSSwizzleInfo& swizzle = info.swizzle;
	const uint32_t base = layout.bp;
	const uint32_t width = layout.bwPages << (swizzle.pageShiftX - 6);
	const int32_t pw = info.pageSize.width;
	const int32_t ph = info.pageSize.height;
	const GSRect r = {std::clamp(rect.left, 0, MaxCoordinate), std::clamp(rect.top, 0, MaxCoordinate),
		std::clamp(rect.right, 0, MaxCoordinate), std::clamp(rect.bottom, 0, MaxCoordinate)};
	if (r.left >= r.right || r.top >= r.bottom)
		return mask;

	uint32_t* words = m_mem.vm32();
	uint16_t* halves = m_mem.vm16();
	const bool sixteen = info.formatClass == static_cast<uint16_t>(GSFormatClass::Color16);

	int32_t firstSlowRow = r.top;
	// Filling by page needs a page-aligned base and whole pages across, starting at the origin;
	// the bottom may be ragged. With 64 x 32 pages, 640 x 230 gives 7 rows of 10 pages, and rows
	// 224 to 229 go through the pixel loop.
	const bool wholePages = r.left == 0 && r.top == 0 && r.right % pw == 0 && base % 32 == 0 &&
							static_cast<int32_t>(width) >= r.right / 64;
	if (wholePages)
	{
		const int32_t pageRows = r.bottom / ph;
		const uint32_t pagesPerRow = static_cast<uint32_t>(r.right / pw);
		constexpr uint32_t WordsPerPage = GSLocalMemory::PageSize / 4;
		// Every pixel of a page gets the same value, so the swizzle does not matter: the page is
		// filled word by word. Page numbers wrap as the memory does.
		for (int32_t row = 0; row < pageRows; row++)
		{
			const uint32_t firstPage = base / 32 + static_cast<uint32_t>(row) * width;
			for (uint32_t i = 0; i < pagesPerRow; i++)
			{
				const uint32_t page = (firstPage + i) % GSLocalMemory::PageCount;
				if (sixteen)
				{
					uint16_t* p = halves + static_cast<size_t>(page) * WordsPerPage * 2;
					for (uint32_t k = 0; k < WordsPerPage * 2; k++)
						p[k] = static_cast<uint16_t>(rule.Apply(p[k]));
				}
				else
				{
					uint32_t* p = words + static_cast<size_t>(page) * WordsPerPage;
					for (uint32_t k = 0; k < WordsPerPage; k++)
						p[k] = rule.Apply(p[k]);
				}
			}
		}
		firstSlowRow = pageRows * ph;
	}

	for (int32_t y = firstSlowRow; y < r.bottom; y++)
	{
		for (int32_t x = r.left; x < r.right; x++)
		{
			const uint32_t addr = GSLocalMemory::PixelAddress(swizzle, x, y, base, width);
			if (sixteen)
				halves[addr] = static_cast<uint16_t>(rule.Apply(halves[addr]));
			else
				words[addr] = rule.Apply(words[addr]);
		}
	}
	return mask;
}

// Gives the colour as the destination format will hold it, so that callers can compare it directly
// with a depth value. For a 16-bit frame a red of 0x47 comes back as 0x40, and an alpha of 0x7F as
// 0, or as 0x80 with FBA set.
uint32_t GSRendererHW::ClearColorOfDraw()
{
	const GSGuestVertex* v = m_vertexBuffer->vertices;
	const uint16_t* indices = m_indexBuffer->indices;
	// The GS takes a flat primitive's colour from its last vertex: the third of a triangle, the
	// second of a sprite.
	const uint32_t position = m_vertexTrace.primclass == GSPrimClass::Triangle ? 2 : 1;
	const GSGuestVertex& vertex = v[indices[position]];
	uint32_t colour = static_cast<uint32_t>(vertex.R) | (static_cast<uint32_t>(vertex.G) << 8) |
					  (static_cast<uint32_t>(vertex.B) << 16) | (static_cast<uint32_t>(vertex.A) << 24);

	const GIFRegALPHA& ALPHA = m_context->ALPHA;
	// Blending computes (A - B) * C + D, so with D zero and either A equal to B or a factor of 0,
	// the RGB is black. Alpha is not blended and stays.
	const bool zeroColour = ALPHA.D == GSBlendColor::Zero &&
							(ALPHA.A == ALPHA.B || (ALPHA.C == GSBlendAlpha::Fixed && ALPHA.FIX == 0));
	if (m_prim->ABE && zeroColour)
		colour &= 0xFF000000u;

	const uint16_t formatClass = GSPsmInfoFor(static_cast<uint32_t>(working.FRAME.PSM)).formatClass;
	if (formatClass == static_cast<uint16_t>(GSFormatClass::Color24))
		colour &= 0x00FFFFFFu;
	else
		colour |= static_cast<uint32_t>(m_context->FBA.FBA) << 31;
	if (formatClass == static_cast<uint16_t>(GSFormatClass::Color16))
		colour &= Stored16BitBits;
	return colour;
}

// True means that each target passed in was cleared. Only a null target counts as done without a
// clear; one passed with its skip flag set gives false. Colour may already be cleared when depth
// makes the result false.
bool GSRendererHW::ClearTargetsOnDevice(GSTextureCache::Target* colorTarget, GSTextureCache::Target* depthTarget, bool skipColor,
	bool skipDepth)
{
	const GSVertexTraceState& trace = m_vertexTrace;
	if ((trace.equalMask & (EqualColours | EqualZ)) != (EqualColours | EqualZ))
		return false;

	// A device clear hits the whole texture, so the draw has to cover all valid contents, or
	// pixels outside it would be lost.
	const auto inside = [this](const GSRect& r) {
		return r.left >= m_drawRect.left && r.top >= m_drawRect.top && r.right <= m_drawRect.right && r.bottom <= m_drawRect.bottom;
	};

	bool colourDone = colorTarget == nullptr;
	if (colorTarget && !skipColor)
	{
		const uint32_t fpsm = static_cast<uint32_t>(working.FRAME.PSM);
		const GSDrawingEnvironment& e = *m_drawEnv;
		// The matrix has 16 entries of three bits, four bits apart; if all are 0, dithering adds
		// nothing and the clear stays constant.
		bool dimx = false;
		for (int i = 0; i < 4 * 4; i++)
			dimx = dimx || ((e.DIMX.U64 >> (4 * i)) & 7) != 0;
		// Dithering of a 16-bit clear gives different values per pixel: no single device clear.
		const bool dithered = e.DTHE.DTHE && GraphicsOptions().dithering_ps2 != 0 &&
							  GSPsmInfoFor(fpsm).formatClass == static_cast<uint16_t>(GSFormatClass::Color16) && dimx;
		if (!dithered && inside(colorTarget->valid_area))
		{
			uint32_t v = ClearColorOfDraw();
			const uint32_t alpha = v >> 24;
			const bool twentyFour = GSPsmInfoFor(colorTarget->Psm()).transferBits == 24;
			uint32_t stored = v;
			// Doubled alpha must fit eight bits: 0x40 is stored as 0x80, and 0x80 is pinned to
			// 0xFF since 0x100 would overflow. Above 0x80 the value goes in unscaled, and
			// alpha_corrected records which of the two applies.
			if (alpha <= 0x80 && !twentyFour)
			{
				const uint32_t corrected = (alpha & 0x80) ? 0xFF : alpha * 2;
				stored = (v & 0x00FFFFFFu) | (corrected << 24);
				colorTarget->alpha_corrected = 1;
			}
			else
			{
				colorTarget->alpha_corrected = 0;
			}
			GSDevice::MarkColorClear(colorTarget->host_texture, stored);
			colorTarget->dirty_areas.Clear();
			if (!twentyFour)
			{
				// The range is kept in GS units, not doubled ones; without wide_format only the
				// top bit remains, so it is 0 or 128.
				int32_t a = static_cast<int32_t>(alpha);
				if (!colorTarget->wide_format)
					a &= 0x80;
				colorTarget->highest_alpha = a;
				colorTarget->lowest_alpha = a;
			}
			colorTarget->alpha_varies = 0;
			colourDone = true;
		}
	}

	bool depthDone = depthTarget == nullptr;
	if (depthTarget && !skipDepth && inside(depthTarget->valid_area))
	{
		const uint32_t zpsm = static_cast<uint32_t>(working.ZBUF.PSM);
		const GSGuestVertex& vertex = m_vertexBuffer->vertices[m_indexBuffer->indices[m_vertexTrace.primclass == GSPrimClass::Sprite ? 1 : 0]];
		const uint32_t z = std::min(vertex.Z, MaxDepthFor(zpsm));
		// Scaling by 2^-32 in double keeps all 32 bits until the final rounding to float;
		// 0x80000000 becomes 0.5.
		GSDevice::MarkDepthClear(depthTarget->host_texture, static_cast<float>(static_cast<double>(z) * 0x1p-32));
		depthTarget->dirty_areas.Clear();
		const bool sixteen = GSPsmInfoFor(zpsm).formatClass == static_cast<uint16_t>(GSFormatClass::Color16);
		// These are the bits that a colour view of the same memory would read as alpha: bit 15 of
		// a 16-bit value moved down to 0x80, or else the top byte.
		const int32_t top = sixteen ? static_cast<int32_t>((z >> 8) & 0x80) : static_cast<int32_t>(z >> 24);
		depthTarget->highest_alpha = top;
		depthTarget->lowest_alpha = top;
		depthDone = true;
	}

	return colourDone && depthDone;
}

// Once the coverage test has passed, the result follows from the flags alone: true when each side
// is either skipped or to be recorded. skipDepth2 holds back the depth fill without entering the
// result.
bool GSRendererHW::ClearInLocalMemory(bool skipColor, bool colorOnlyIfReplacing, bool colorRecord, uint32_t colorFirstBlock,
	bool skipDepth, bool skipDepth2, bool depthRecord, uint32_t depthFirstBlock)
{
	const GIFRegFRAME& FRAME = working.FRAME;
	const GIFRegZBUF& ZBUF = working.ZBUF;
	const uint32_t fbw = static_cast<uint32_t>(FRAME.FBW);
	// A draw may fall short of the buffer width by up to 64 pixels: with an FBW of 10, a width of
	// 576 is enough.
	if (DrawCoverage() == GSCoverageClass::GapsFound || m_drawRect.right - m_drawRect.left < static_cast<int32_t>(fbw) * 64 - 64)
		return false;

	const int64_t drawNumber = s_drawCounter.load();
	const auto record = [&](uint32_t base, uint32_t psm) {
		GSTransferRecord r{};
		r.BITBLTBUF.DBP = base;
		r.BITBLTBUF.DBW = fbw;
		r.BITBLTBUF.DPSM = psm;
		r.drawNumber = drawNumber;
		r.rect = m_drawRect;
		r.kind = GSTransferRecord::RendererClear;
		m_transferRecords.push_back(r);
		last_memory_clear_draw = drawNumber;
	};

	const uint32_t fpsm = static_cast<uint32_t>(FRAME.PSM);
	const uint32_t fbmsk = static_cast<uint32_t>(FRAME.FBMSK);
	if (!skipColor && (!colorOnlyIfReplacing || (DrawReplacesDestination() && fbmsk != 0)))
	{
		const uint32_t base = static_cast<uint32_t>(FRAME.FBP) * 32;
		const GSBufferLayout layout(base, fbw, fpsm);
		uint32_t colour = ClearColorOfDraw();
		if (GSPsmInfoFor(fpsm).formatClass == static_cast<uint16_t>(GSFormatClass::Color16))
			colour &= Stored16BitBits;
		FillLocalMemory(layout, m_drawRect, colour);
		const uint32_t last = GSLocalMemory::LastBlockOfRect(base, fbw, fpsm, m_drawRect);
		if (colorOnlyIfReplacing || !colorRecord)
		{
			m_textureCache->ClearPagesOfWrite(colorFirstBlock, last, fpsm, fbw, fbmsk, true);
		}
		else
		{
			m_textureCache->InvalidateWrittenArea(layout, m_drawRect, false);
			m_textureCache->ClearPagesOfWrite(colorFirstBlock, last, fpsm, fbw, fbmsk, false);
			record(base, fpsm);
		}
	}

	if (!skipDepth && !skipDepth2)
	{
		const uint32_t zpsm = static_cast<uint32_t>(ZBUF.PSM);
		const uint32_t base = static_cast<uint32_t>(ZBUF.ZBP) * 32;
		const GSBufferLayout layout(base, fbw, zpsm);
		const GSGuestVertex& vertex = m_vertexBuffer->vertices[m_indexBuffer->indices[1]];
		FillLocalMemory(layout, m_drawRect, vertex.Z);
		if (depthRecord)
		{
			const uint32_t last = GSLocalMemory::LastBlockOfRect(base, fbw, zpsm, m_drawRect);
			m_textureCache->InvalidateWrittenArea(layout, m_drawRect, false);
			m_textureCache->ClearPagesOfWrite(depthFirstBlock, last, zpsm, fbw, 0, false);
			record(base, zpsm);
		}
	}

	return (skipColor || colorRecord) && (skipDepth || depthRecord);
}

// One record must cover rect by itself; neighbouring clears are not joined. Where the two formats
// store pixels differently, the cleared area is first translated into the texture's format and
// width.
bool GSRendererHW::FindRecentClearCovering(const GSRect& rect)
{
	const uint32_t tbp = static_cast<uint32_t>(working.TEX0.TBP0);
	const uint32_t tpsm = static_cast<uint32_t>(working.TEX0.PSM);
	const uint32_t tbw = static_cast<uint32_t>(working.TEX0.TBW);
	const int64_t previous = s_drawCounter.load() - 1;
	for (const GSTransferRecord& r : m_transferRecords)
	{
		if (r.kind != GSTransferRecord::RendererClear || r.drawNumber != previous || r.BITBLTBUF.DBP != tbp)
			continue;
		const uint32_t rpsm = static_cast<uint32_t>(r.BITBLTBUF.DPSM);
		if (!GSPsmBitsOverlap(rpsm, tpsm))
			continue;
		GSRect cleared = r.rect;
		if (!GSPsmSameStorage(rpsm, tpsm))
		{
			const uint32_t rbw = static_cast<uint32_t>(r.BITBLTBUF.DBW);
			const uint32_t last = GSLocalMemory::LastBlockOfRect(tbp, rbw, rpsm, r.rect);
			cleared = m_textureCache->TranslateRectBetweenFormats(tbp, last, tbw, tpsm, {0, 0, MaxCoordinate, MaxCoordinate}, tbp, rpsm,
				rbw, r.rect, true);
		}
		if (rect.left >= cleared.left && rect.top >= cleared.top && rect.right <= cleared.right && rect.bottom <= cleared.bottom)
			return true;
	}
	return false;
}

bool GSRendererHW::DrawMayKeepDestination()
{
	const GIFRegTEST& TEST = working.TEST;
	// SCANMSK values 2 and 3 shut out the even or the odd rows, so half the rows keep what they
	// had.
	if (m_drawEnv->SCANMSK.MSK & 2)
		return true;
	const uint32_t fpsm = static_cast<uint32_t>(working.FRAME.PSM);
	// A failed alpha test still writes colour under FrameOnly. RgbOnly does the same outside
	// 32-bit formats, hence the check on the low four bits.
	if (TEST.ATE && TEST.ATST != GSAlphaTestMethod::Always && TEST.AFAIL != GSAlphaFailMode::FrameOnly &&
		!(TEST.AFAIL == GSAlphaFailMode::RgbOnly && (fpsm & 0xF) != 0))
	{
		return true;
	}
	if (TEST.DATE && fpsm != GSPsm::C_24)
		return true;
	if (!TEST.ZTE || TEST.ZTST == GSDepthTestMethod::Never || TEST.ZTST == GSDepthTestMethod::Always)
		return false;
	// A constant Z at the format's maximum passes against anything stored, so 0xFFFFFF in a 24-bit
	// buffer gives false and 0xFFFFFE gives true.
	if (TEST.ZTST == GSDepthTestMethod::GreaterEqual && (m_vertexTrace.equalMask & EqualZ))
	{
		const uint32_t position = m_vertexTrace.primclass == GSPrimClass::Sprite ? 1 : 0;
		const uint32_t z = m_vertexBuffer->vertices[m_indexBuffer->indices[position]].Z;
		return z < MaxDepthFor(static_cast<uint32_t>(working.ZBUF.PSM));
	}
	return true;
}

bool GSRendererHW::OverwritesDestinationRgb()
{
	const GIFRegALPHA& ALPHA = m_context->ALPHA;
	// Blending that reads the destination colour rules out an overwrite, unless the result is zero
	// whatever was there, as with a fixed factor of 0 and D zero.
	if (m_prim->ABE && !DrawReplacesDestination())
	{
		const bool readsCd = ALPHA.A == GSBlendColor::Destination || ALPHA.B == GSBlendColor::Destination ||
							 ALPHA.D == GSBlendColor::Destination;
		const bool zeroResult = (ALPHA.A == GSBlendColor::Zero && ALPHA.B == GSBlendColor::Zero && ALPHA.D == GSBlendColor::Zero) ||
								(ALPHA.C == GSBlendAlpha::Fixed && ALPHA.FIX == 0 && ALPHA.D == GSBlendColor::Zero);
		if (readsCd && !zeroResult)
			return false;
	}
	// Mask bits that the format does not store are left out, since they protect nothing.
	const uint32_t stored = GSPsmInfoFor(static_cast<uint32_t>(working.FRAME.PSM)).frameMask;
	return (static_cast<uint32_t>(working.FRAME.FBMSK) & stored & 0x00FFFFFFu) == 0;
}

bool GSRendererHW::OverwritesDestinationAlpha()
{
	if (m_prim->ABE && m_context->ALPHA.C == GSBlendAlpha::Destination)
		return false;
	const uint32_t fpsm = static_cast<uint32_t>(working.FRAME.PSM);
	const uint32_t stored = GSPsmInfoFor(fpsm).frameMask;
	if (static_cast<uint32_t>(working.FRAME.FBMSK) & stored & 0xFF000000u)
		return false;
	const GIFRegTEST& TEST = working.TEST;
	// Every pixel fails the test here, and RgbOnly then writes a 32-bit frame without its alpha.
	if (TEST.ATE && TEST.ATST == GSAlphaTestMethod::Never && TEST.AFAIL == GSAlphaFailMode::RgbOnly && fpsm == GSPsm::C_32)
		return false;
	return true;
}
