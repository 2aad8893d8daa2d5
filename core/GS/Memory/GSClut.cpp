/*
 * Copies palettes from GS memory into a halfword buffer and expands them to 32-bit colours, doing
 * each step again only when its inputs have changed. WriteTest decides whether a load is due, and
 * Write then runs the loader that the CSM, CPSM and PSM fields select. ExpandPalette32 turns the
 * loaded halfwords into colours, and AlphaMinMax scans those colours on demand. Two dirty marks
 * link the stages: m_writeDirty says memory may have changed under the palette, m_readDirty that
 * the buffer changed since the last expansion. With a target source set, the palette can also come
 * from a texture.
 */
#include "core/GS/Memory/GSClut.h"

#include "core/GS/Memory/GSLocalMemory.h"
#include "core/GS/Memory/GSPsmTable.h"
#include "core/GS/State/GSState.h"

#include <algorithm>
#include <iterator>

namespace
{
	// Low halves sit at n and high halves at n + 256, so 256 entries of 32 bits fill 512
	// halfwords. 16-bit entries use the same array without a split.
	constexpr uint32_t kHighHalf = 256; // word offset of a 32-bit entry's high half

	// TEX0 bits 37-60: CBP, CPSM, CSM and CSA.
	constexpr uint64_t kClutFieldsMask = 0x00FFFFFFull << 37;

	// A CSM1 CLUT is a 16x16 (or, for 4-bit indices, 8x2) pixel rectangle at the top left of block
	// CBP, entry e at the row-major position with bits 3 and 4 of e exchanged. These tables are that
	// order in the memory order of the 32-bit and 16-bit formats.
	constexpr uint8_t kOrder32[16] = {0, 1, 4, 5, 8, 9, 12, 13, 2, 3, 6, 7, 10, 11, 14, 15};
	// Word offset of each group of 16 entries; a block is 64 words and a column 16. Group 1 starts
	// at entry 16, which the exchange of bits 3 and 4 puts at x = 8 of the first row, so in the
	// next block at word 64. Group 2 is back in the first block, one column down, at word 16.
	constexpr uint8_t kGroupOffset32[8] = {0, 64, 16, 80, 32, 96, 48, 112};
	// Entry 8 moves to position 16, the start of the second row, which is halfword 4 of the
	// column. Entry 16 moves to position 8 of the first row, which is halfword 1.
	constexpr uint8_t kOrder16[32] = {0, 2, 8, 10, 16, 18, 24, 26, 4, 6, 12, 14, 20, 22, 28, 30, 1, 3, 9, 11, 17, 19, 25, 27, 5, 7,
		13, 15, 21, 23, 29, 31};

	GS_FORCEINLINE uint32_t PaletteSizeOf(uint32_t psm)
	{
		return GSPsmInfoFor(psm).paletteSize;
	}

	// Word w (32-bit) or halfword h (16-bit) counted from the start of block bp, wrapping at the top
	// of memory.
	GS_FORCEINLINE uint32_t BlockWord32(const GSLocalMemory& mem, uint32_t bp, uint32_t w)
	{
		return mem.vm32()[((bp * GSLocalMemory::BlockSize + w * 4) & (GSLocalMemory::MemorySize - 1)) / 4];
	}

	GS_FORCEINLINE uint32_t BlockHalf16(const GSLocalMemory& mem, uint32_t bp, uint32_t h)
	{
		return mem.vm16()[((bp * GSLocalMemory::BlockSize + h * 2) & (GSLocalMemory::MemorySize - 1)) / 2];
	}

	GS_FORCEINLINE uint32_t Expand16(uint32_t c, const GIFRegTEXA& TEXA)
	{
		// AEM makes only an all-zero halfword transparent. Black with the top bit set, 0x8000,
		// still takes TA1.
		if (TEXA.AEM && c == 0)
			return 0;
		const uint32_t alpha = (c & 0x8000) ? static_cast<uint32_t>(TEXA.TA1) : static_cast<uint32_t>(TEXA.TA0);
		// Each 5-bit channel moves to the top of its byte and the low three bits stay zero: 0x7FFF
		// with TA0 = 0x80 becomes 0x80F8F8F8.
		return ((c & 0x1F) << 3) | (((c >> 5) & 0x1F) << 11) | (((c >> 10) & 0x1F) << 19) | (alpha << 24);
	}

	bool SpansOverlap(uint32_t aFirst, uint32_t aLast, uint32_t bFirst, uint32_t bLast)
	{
		// Both ends are inclusive, so spans that share a single block overlap.
		return aLast >= bFirst && bLast >= aFirst;
	}
} // namespace

// Being nested in GSClut, the loaders can write its private buffer directly. A load touches only
// the entries it covers, so palettes loaded earlier at another CSA stay in place.
struct GSClut::Loaders
{
	using LoadFn = void (*)(GSClut& clut, const GIFRegTEX0& TEX0, const GIFRegTEXCLUT& TEXCLUT);

	// Entry n of a load starting at the first entry of the CSA.
	static GS_FORCEINLINE void Put32(GSClut& clut, uint32_t n, uint32_t c)
	{
		clut.m_words[n] = static_cast<uint16_t>(c);
		clut.m_words[n + kHighHalf] = static_cast<uint16_t>(c >> 16);
	}

	static GS_FORCEINLINE void Put16(GSClut& clut, uint32_t n, uint32_t c)
	{
		clut.m_words[n] = static_cast<uint16_t>(c);
	}

	static void Nothing(GSClut&, const GIFRegTEX0&, const GIFRegTEXCLUT&) {}

	// The 8-bit 32-bit CSM1 load keeps every group at its own place and only skips the groups
	// below the CSA; the expansion applies the CSA.
	static void Load32Index8Csm1(GSClut& clut, const GIFRegTEX0& TEX0, const GIFRegTEXCLUT&)
	{
		const uint32_t bp = static_cast<uint32_t>(TEX0.CBP);
		for (uint32_t g = TEX0.CSA & 15; g < 16; g++)
		{
			// Groups 8 to 15 repeat the pattern two blocks on. Group 9 gives 128 + 64 = 192, the
			// start of the fourth block.
			const uint32_t group = (g & 8) * 16 + kGroupOffset32[g & 7];
			for (uint32_t k = 0; k < 16; k++)
				Put32(clut, g * 16 + k, BlockWord32(clut.m_mem, bp, group + kOrder32[k]));
		}
	}

	static void Load32Index4Csm1(GSClut& clut, const GIFRegTEX0& TEX0, const GIFRegTEXCLUT&)
	{
		const uint32_t bp = static_cast<uint32_t>(TEX0.CBP);
		// The mask keeps both halves inside 512 halfwords: at CSA 15 the last entry is 255 and its
		// high half lands at 511.
		const uint32_t first = (TEX0.CSA & 15) * 16;
		for (uint32_t k = 0; k < 16; k++)
			Put32(clut, first + k, BlockWord32(clut.m_mem, bp, kOrder32[k]));
	}

	// The 16S CSM1 loads are these too: within one block the two layouts agree.
	static void Load16Index8Csm1(GSClut& clut, const GIFRegTEX0& TEX0, const GIFRegTEXCLUT&)
	{
		const uint32_t bp = static_cast<uint32_t>(TEX0.CBP);
		// CSA is used with all its five bits here. At 31 the load starts at halfword 496 and ends
		// at 751, so m_words has to reach that far.
		const uint32_t first = static_cast<uint32_t>(TEX0.CSA) * 16;
		for (uint32_t g = 0; g < 8; g++)
		{
			// Each pass reads one 32-halfword column, and the eight columns span two consecutive
			// blocks.
			for (uint32_t k = 0; k < 32; k++)
				Put16(clut, first + g * 32 + k, BlockHalf16(clut.m_mem, bp, g * 32 + kOrder16[k]));
		}
	}

	static void Load16Index4Csm1(GSClut& clut, const GIFRegTEX0& TEX0, const GIFRegTEXCLUT&)
	{
		const uint32_t bp = static_cast<uint32_t>(TEX0.CBP);
		const uint32_t first = static_cast<uint32_t>(TEX0.CSA) * 16;
		for (uint32_t k = 0; k < 16; k++)
			Put16(clut, first + k, BlockHalf16(clut.m_mem, bp, kOrder16[k]));
	}

	// CSM2: one row of count pixels from (COU x 16, COV) of the buffer at CBP, CBW wide.
	template <uint32_t Count>
	static void Load32Csm2(GSClut& clut, const GIFRegTEX0& TEX0, const GIFRegTEXCLUT& TEXCLUT)
	{
		const uint32_t first = (TEX0.CSA & 15) * 16;
		const int x0 = static_cast<int>(TEXCLUT.COU) * 16;
		const int y = static_cast<int>(TEXCLUT.COV);
		for (uint32_t i = 0; i < Count; i++)
		{
			// Neighbouring pixels of a row are not neighbours in swizzled memory, so the address
			// is worked out for each pixel.
			const uint32_t addr = GSLocalMemory::PixelAddress32(x0 + static_cast<int>(i), y, static_cast<uint32_t>(TEX0.CBP),
				static_cast<uint32_t>(TEXCLUT.CBW));
			Put32(clut, first + i, clut.m_mem.ReadPixel32(addr));
		}
	}

	template <uint32_t Count, bool Swizzle16S>
	static void Load16Csm2(GSClut& clut, const GIFRegTEX0& TEX0, const GIFRegTEXCLUT& TEXCLUT)
	{
		const uint32_t first = static_cast<uint32_t>(TEX0.CSA) * 16;
		const int x0 = static_cast<int>(TEXCLUT.COU) * 16;
		const int y = static_cast<int>(TEXCLUT.COV);
		const uint32_t bp = static_cast<uint32_t>(TEX0.CBP);
		const uint32_t bw = static_cast<uint32_t>(TEXCLUT.CBW);
		for (uint32_t i = 0; i < Count; i++)
		{
			const int x = x0 + static_cast<int>(i);
			// A CSM2 row can cross blocks, where the 16 and 16S layouts part, so here the two
			// formats need separate address functions.
			const uint32_t addr = Swizzle16S ? GSLocalMemory::PixelAddress16S(x, y, bp, bw) : GSLocalMemory::PixelAddress16(x, y, bp, bw);
			Put16(clut, first + i, clut.m_mem.ReadPixel16(addr));
		}
	}

	struct Table
	{
		// Indexed by CSM, CPSM and PSM. The dimensions cover every value of those 1-, 4- and 6-bit
		// fields, so Write needs no range check.
		LoadFn fn[2][16][64];
	};

	static Table MakeTable()
	{
		Table t;
		// The table starts out uninitialised and Write calls its entry without a null test, so
		// combinations that load nothing must still point at a function.
		for (auto& csm : t.fn)
			for (auto& cpsm : csm)
				for (auto& fn : cpsm)
					fn = &Nothing;

		// CSM1 takes every PSM whose low three bits say 8-bit (3) or 4-bit (4) indices.
		for (uint32_t psm = 0; psm < 64; psm++)
		{
			if ((psm & 7) == 3)
			{
				t.fn[0][0][psm] = t.fn[0][1][psm] = &Load32Index8Csm1;
				t.fn[0][2][psm] = t.fn[0][10][psm] = &Load16Index8Csm1;
			}
			else if ((psm & 7) == 4)
			{
				t.fn[0][0][psm] = t.fn[0][1][psm] = &Load32Index4Csm1;
				t.fn[0][2][psm] = t.fn[0][10][psm] = &Load16Index4Csm1;
			}
		}

		// CSM2 only the five indexed formats.
		for (uint32_t psm : {GSPsm::P_8, GSPsm::P_8H})
		{
			t.fn[1][0][psm] = t.fn[1][1][psm] = &Load32Csm2<256>;
			t.fn[1][2][psm] = &Load16Csm2<256, false>;
			t.fn[1][10][psm] = &Load16Csm2<256, true>;
		}
		for (uint32_t psm : {GSPsm::P_4, GSPsm::P_4HL, GSPsm::P_4HH})
		{
			t.fn[1][0][psm] = t.fn[1][1][psm] = &Load32Csm2<16>;
			t.fn[1][2][psm] = &Load16Csm2<16, false>;
			t.fn[1][10][psm] = &Load16Csm2<16, true>;
		}
		return t;
	}

	static const Table& Get()
	{
		// Built on the first call and shared by every GSClut; the language makes this
		// initialisation thread-safe.
		static const Table table = MakeTable();
		return table;
	}
};

GSClut::GSClut(GSLocalMemory& mem)
	: m_mem(mem)
{
}

GSClut::~GSClut()
{
	// The textures are handed back to m_targetSource, so a source that is still set must outlive
	// this object.
	ReleasePaletteTextures();
}

void GSClut::Reset()
{
	m_cbp[0] = m_cbp[1] = 0;
	std::fill(std::begin(m_words), std::end(m_words), uint16_t{0});
	std::fill(std::begin(m_expanded), std::end(m_expanded), 0u);
	std::fill(std::begin(m_paired), std::end(m_paired), uint64_t{0});

	m_writeTEX0.U64 = 0;
	m_writeTEXCLUT.U64 = 0;
	m_nextTEX0.U64 = 0;
	m_readTEX0.U64 = 0;
	m_readTEXA.U64 = 0;
	m_alphaDirty = 0;
	m_alphaMin = 0;
	m_alphaMax = 0;

	// The cleared registers could match a real TEX0 by chance. Setting both marks makes the next
	// load and the next expansion run regardless.
	m_writeDirty = Dirty;
	m_readDirty = 1;
}

// Answers whether CLD asks for a load. With update false it leaves m_cbp alone and is a pure
// query; with update true it records the base as a load would.
bool GSClut::CanLoad(const GIFRegTEX0& TEX0, bool update)
{
	if ((TEX0.PSM & 7) < 3)
		return false;

	const uint32_t cbp = static_cast<uint32_t>(TEX0.CBP);
	switch (TEX0.CLD)
	{
		case GSClutLoadControl::Load:
			return true;
		case GSClutLoadControl::LoadKeepCbp0:
			if (update)
				m_cbp[0] = cbp;
			return true;
		case GSClutLoadControl::LoadKeepCbp1:
			if (update)
				m_cbp[1] = cbp;
			return true;
		case GSClutLoadControl::LoadIfCbp0Differs:
			if (m_cbp[0] == cbp)
				return false;
			if (update)
				m_cbp[0] = cbp;
			return true;
		case GSClutLoadControl::LoadIfCbp1Differs:
			if (m_cbp[1] == cbp)
				return false;
			if (update)
				m_cbp[1] = cbp;
			return true;
		default:
			return false;
	}
}

// True means the caller must follow with Write, which stores the registers and clears the dirty
// mark. False means there is nothing to load, or the buffer already holds this palette. m_cbp is
// updated before that comparison, so a load skipped as redundant still counts for later
// conditional loads.
bool GSClut::WriteTest(const GIFRegTEX0& TEX0, const GIFRegTEXCLUT& TEXCLUT)
{
	if ((TEX0.PSM & 7) < 3)
		return false;

	const uint32_t cbp = static_cast<uint32_t>(TEX0.CBP);
	switch (TEX0.CLD)
	{
		case GSClutLoadControl::Load:
			break;
		case GSClutLoadControl::LoadKeepCbp0:
			m_cbp[0] = cbp;
			break;
		case GSClutLoadControl::LoadKeepCbp1:
			m_cbp[1] = cbp;
			break;
		case GSClutLoadControl::LoadIfCbp0Differs:
			if (m_cbp[0] == cbp)
				return false;
			m_cbp[0] = cbp;
			break;
		case GSClutLoadControl::LoadIfCbp1Differs:
			if (m_cbp[1] == cbp)
				return false;
			m_cbp[1] = cbp;
			break;
		default:
			return false;
	}

	// CLD lies outside the mask, so a change of CLD alone does not reload. PSM is compared by
	// palette size only, since two formats with equally wide indices use the same entries, and
	// TEXCLUT counts only for CSM2.
	if (((TEX0.U64 ^ m_writeTEX0.U64) & kClutFieldsMask) != 0 ||
		PaletteSizeOf(static_cast<uint32_t>(TEX0.PSM)) != PaletteSizeOf(static_cast<uint32_t>(m_writeTEX0.PSM)) ||
		m_writeDirty != 0 ||
		(TEX0.CSM && static_cast<uint32_t>(TEXCLUT.U64) != static_cast<uint32_t>(m_writeTEXCLUT.U64)))
	{
		return true;
	}

	m_writeTEX0 = TEX0;
	m_writeTEXCLUT = TEXCLUT;
	return false;
}

void GSClut::Write(const GIFRegTEX0& TEX0, const GIFRegTEXCLUT& TEXCLUT)
{
	m_writeTEX0 = TEX0;
	m_writeTEXCLUT = TEXCLUT;
	// Forces the next ExpandPalette32 to rebuild the colours even when TEX0 and TEXA stay the
	// same.
	m_readDirty = 1;
	m_writeDirty = 0;
	Loaders::Get().fn[TEX0.CSM][TEX0.CPSM][TEX0.PSM](*this, TEX0, TEXCLUT);
}

bool GSClut::InvalidateRange(uint32_t firstBlock, uint32_t lastBlock, bool byDraw)
{
	// This mark already forces a reload, so there is nothing to add until SettleDirtyState lowers
	// it.
	if (m_writeDirty & DirtyByDraw)
		return true;

	// A last block on an earlier page than the first means the range runs past the top of memory.
	if ((lastBlock & 0xFFE0) < (firstBlock & 0xFFE0))
		lastBlock += GSLocalMemory::BlockCount;

	// The source spans at most four blocks from CBP. Either span may run past the top of memory,
	// so compare once as given and once with either side a whole memory higher.
	const uint32_t cbp = static_cast<uint32_t>(m_nextTEX0.CBP);
	// With CBP at the last block, the source runs to wrap + 2. A write to block 0 then meets it
	// only once the written range is raised by wrap.
	constexpr uint32_t wrap = GSLocalMemory::BlockCount;
	if (SpansOverlap(cbp, cbp + 3, firstBlock, lastBlock) || SpansOverlap(cbp + wrap, cbp + wrap + 3, firstBlock, lastBlock) ||
		SpansOverlap(cbp, cbp + 3, firstBlock + wrap, lastBlock + wrap))
	{
		m_writeDirty |= byDraw ? DirtyByDraw : Dirty;
		return true;
	}

	// A range that misses the source still reports true if an earlier one hit it and no load has
	// followed.
	return m_writeDirty != 0;
}

void GSClut::SettleDirtyState()
{
	// Lowers the draw mark to the plain one. The reload stays due, but InvalidateRange compares
	// ranges again.
	if (m_writeDirty & DirtyByDraw)
		m_writeDirty = Dirty;
}

void GSClut::ExpandPalette32(const GIFRegTEX0& TEX0, const GIFRegTEXA& TEXA)
{
	const uint32_t psm = static_cast<uint32_t>(TEX0.PSM);
	const uint32_t cpsm = static_cast<uint32_t>(TEX0.CPSM);
	const uint32_t paletteSize = PaletteSizeOf(psm);

	if (((TEX0.U64 ^ m_readTEX0.U64) & kClutFieldsMask) == 0 && paletteSize == PaletteSizeOf(static_cast<uint32_t>(m_readTEX0.PSM)))
	{
		// The colours hold as long as nothing was loaded since; TEXA matters to the 16-bit
		// expansion and to the alpha range of 24-bit colours.
		const uint64_t texaChanges = TEXA.U64 ^ m_readTEXA.U64;
		// The masks pick the TEXA fields that matter: TA0 and AEM for 24-bit colours, and TA1 as
		// well for 16-bit ones.
		const bool stale = m_readDirty || (cpsm == 1 && (texaChanges & 0x80FF) != 0) ||
		                   ((cpsm & 0xE) != 0 && (texaChanges & 0xFF000080FFull) != 0);
		if (!stale)
		{
			m_readTEX0 = TEX0;
			m_readTEXA = TEXA;
			return;
		}
	}

	m_readTEX0 = TEX0;
	m_readTEXA = TEXA;
	m_readDirty = 0;
	// The alpha range is only marked here; AlphaMinMax works it out when asked.
	m_alphaDirty = 1;

	const uint16_t* w = m_words;
	uint32_t* colours = m_expanded;
	if (cpsm == 0 || cpsm == 1)
	{
		const uint32_t csaBase = (TEX0.CSA & 15) * 16;
		auto colour = [w](uint32_t n) { return static_cast<uint32_t>(w[n]) | (static_cast<uint32_t>(w[n + kHighHalf]) << 16); };
		if (paletteSize == 256)
		{
			// Groups that would run past entry 255 repeat the last group.
			for (uint32_t g = 0; g < 16; g++)
			{
				// At CSA 14 the groups start at entries 224, 240, 240 and so on, so colours 32 to
				// 47 repeat entries 240 to 255.
				const uint32_t s = std::min(csaBase + g * 16, 240u);
				for (uint32_t k = 0; k < 16; k++)
					colours[g * 16 + k] = colour(s + k);
			}
		}
		else if (paletteSize == 16)
		{
			// A CSM2 texture after a CSM1 load finds its upper half one group further on.
			const uint32_t upper = (TEX0.CSM == 1 && m_writeTEX0.CSM == 0) ? csaBase + 16 : csaBase + 8;
			// At CSA 2 the lower half is entries 32 to 39. The upper half is 40 to 47, or 48 to 55
			// in the mixed case.
			for (uint32_t k = 0; k < 8; k++)
			{
				colours[k] = colour(csaBase + k);
				colours[8 + k] = colour(upper + k);
			}
		}
	}
	else if (cpsm == 2 || cpsm == 10)
	{
		const uint32_t base = static_cast<uint32_t>(TEX0.CSA) * 16;
		if (paletteSize != 0)
		{
			for (uint32_t i = 0; i < paletteSize; i++)
				colours[i] = Expand16(w[base + i], TEXA);
		}
	}

	if (paletteSize == 16 && (cpsm == 0 || cpsm == 1 || cpsm == 2 || cpsm == 10))
	{
		// One lookup with a byte of two 4-bit indices yields both colours, the low nibble's in the
		// low half. Byte 0x52 gives colour 2 below and colour 5 above.
		for (uint32_t j = 0; j < 256; j++)
			m_paired[j] = static_cast<uint64_t>(colours[j & 15]) | (static_cast<uint64_t>(colours[j >> 4]) << 32);
	}

	ExpandTargetPalette(TEX0);
}

void GSClut::ExpandTargetPalette(const GIFRegTEX0& TEX0)
{
	if (m_targetClutMode == 0)
	{
		m_currentPaletteTexture = nullptr;
		return;
	}

	const bool index4 = PaletteSizeOf(static_cast<uint32_t>(TEX0.PSM)) == 16;
	const bool csm2 = TEX0.CSM != 0;
	const uint32_t cpsm = static_cast<uint32_t>(TEX0.CPSM);
	uint32_t offsetX = csm2 ? static_cast<uint32_t>(m_writeTEXCLUT.COU) : 0;
	uint32_t offsetY = csm2 ? static_cast<uint32_t>(m_writeTEXCLUT.COV) : 0;
	const uint32_t bw = csm2 ? static_cast<uint32_t>(m_writeTEXCLUT.CBW) : 0;
	// The same rectangles the memory loaders read: a single row for CSM2, 8x2 or 16x16 for CSM1.
	const GSSize size = csm2 ? GSSize{index4 ? 16 : 256, 1} : (index4 ? GSSize{8, 2} : GSSize{16, 16});
	float scale = 1.0f;

	GSTexture* const source = m_targetSource ?
		m_targetSource->LookupTextureRegion(static_cast<uint32_t>(TEX0.CBP), cpsm, bw, offsetX, offsetY, scale, size) :
		nullptr;
	if (!source)
	{
		m_currentPaletteTexture = nullptr;
		return;
	}

	if (source != m_currentPaletteTexture &&
		(source != m_lastSourceTexture || offsetX != m_lastSourceOffset[0] || offsetY != m_lastSourceOffset[1]))
	{
		// The flag stays set until a conversion has gone through, so a return before that does not
		// lose the request.
		m_updateNeeded = 1;
	}

	const uint32_t width = index4 ? 16 : 256;
	GSTexture*& palette = index4 ? m_paletteTexture16 : m_paletteTexture256;
	// The two widths have their own textures, created on first use and kept for later palettes.
	if (!palette)
	{
		palette = m_targetSource->CreatePaletteTexture(width);
		if (!palette)
			return;
		m_updateNeeded = 1;
	}

	if (m_updateNeeded)
	{
		const uint32_t csaMask = (cpsm == GSPsm::C_16 || cpsm == GSPsm::C_16S) ? 15 : 31;
		m_targetSource->ConvertToPalette(source, scale, offsetX, offsetY, palette, (TEX0.CSA & csaMask) * 16, width);
		m_lastSourceTexture = source;
		m_lastSourceDraw = static_cast<uint64_t>(GSState::s_drawCounter.load());
	}

	m_updateNeeded = 0;
	m_lastSourceOffset[0] = offsetX;
	m_lastSourceOffset[1] = offsetY;
	m_currentPaletteTexture = palette;
}

void GSClut::AlphaMinMax(int32_t& minimum, int32_t& maximum)
{
	if (m_alphaDirty)
	{
		m_alphaDirty = 0;
		// 24-bit colours carry no alpha of their own. Without AEM they all take TA0, so no scan is
		// needed.
		if (GSPsmInfoFor(static_cast<uint32_t>(m_readTEX0.CPSM)).transferBits == 24 && !m_readTEXA.AEM)
		{
			m_alphaMin = m_alphaMax = static_cast<int32_t>(m_readTEXA.TA0);
		}
		else
		{
			// Past entry 15, m_expanded may still hold colours of an earlier 256-entry palette, so
			// a 16-entry one must not scan further.
			const uint32_t count = PaletteSizeOf(static_cast<uint32_t>(m_readTEX0.PSM)) == 256 ? 256 : 16;
			// The bounds start crossed so that the first entry sets both. Alphas of 0x00 and 0x80
			// give 0 and 128.
			uint32_t lo = 255, hi = 0;
			for (uint32_t i = 0; i < count; i++)
			{
				const uint32_t a = m_expanded[i] >> 24;
				lo = std::min(lo, a);
				hi = std::max(hi, a);
			}
			m_alphaMin = static_cast<int32_t>(lo);
			m_alphaMax = static_cast<int32_t>(hi);
		}
	}
	minimum = m_alphaMin;
	maximum = m_alphaMax;
}

void GSClut::SetTargetSource(GSClutTargetSource* source)
{
	if (source == m_targetSource)
		return;
	// Must come before m_targetSource changes, because the textures go back to the source that
	// created them.
	ReleasePaletteTextures();
	m_targetSource = source;
	// ReleasePaletteTextures leaves this pointer alone, and it may name a texture just released.
	m_currentPaletteTexture = nullptr;
	m_lastSourceTexture = nullptr;
	m_lastSourceDraw = 0;
	m_lastSourceOffset[0] = m_lastSourceOffset[1] = 0;
	m_updateNeeded = 1;
}

void GSClut::ReleasePaletteTextures()
{
	if (m_targetSource)
	{
		if (m_paletteTexture16)
			m_targetSource->ReleasePaletteTexture(m_paletteTexture16);
		if (m_paletteTexture256)
			m_targetSource->ReleasePaletteTexture(m_paletteTexture256);
	}
	m_paletteTexture16 = nullptr;
	m_paletteTexture256 = nullptr;
}
