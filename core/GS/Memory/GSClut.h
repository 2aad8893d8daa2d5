#pragma once

#include "core/GS/State/GSRegisters.h"
#include "core/GS/Memory/GSTypes.h"

#include <cstdint>

class GSLocalMemory;
class GSTexture;

// What the CLUT asks of the renderer when palettes may be taken straight from render targets
// ("UserHacks_GPUTargetCLUTMode"). Without a source every lookup finds no target.
class GSClutTargetSource
{
public:
	virtual ~GSClutTargetSource() = default;

	// The render target or texture that holds size pixels of GS memory at block cbp (format cpsm,
	// buffer width bw) starting at (offsetX, offsetY); null when none does. May move the offset
	// into the found texture and sets the scale of that texture against GS pixels.
	virtual GSTexture* LookupTextureRegion(uint32_t cbp, uint32_t cpsm, uint32_t bw, uint32_t& offsetX,
		uint32_t& offsetY, float& scale, GSSize size) = 0;
	// A colour render target width x 1 to hold a palette; null when none can be made. The CLUT
	// keeps it until ReleasePaletteTexture.
	virtual GSTexture* CreatePaletteTexture(uint32_t width) = 0;
	virtual void ReleasePaletteTexture(GSTexture* texture) = 0;
	// Copies count palette entries from source (at offset, scale) into palette from entry dstOffset.
	virtual void ConvertToPalette(GSTexture* source, float scale, uint32_t offsetX, uint32_t offsetY,
		GSTexture* palette, uint32_t dstOffset, uint32_t count) = 0;
};

// The colour look-up table of the GS: the palettes of the 8-bit and 4-bit indexed formats. It lives
// inside GSLocalMemory, loads from it when a TEX0 asks for it, and expands on demand into 32-bit
// colours for a TEX0/TEXA pair. Both steps remember what they did last, so a stream of draws with
// the same palette neither reloads nor re-expands it. GS thread only. The accessors are always
// inlined, as per-ISA units call them.
class GSClut
{
public:
	explicit GSClut(GSLocalMemory& mem);
	~GSClut();

	GSClut(const GSClut&) = delete;
	GSClut& operator=(const GSClut&) = delete;

	// Back to the power-on state: no load done, palettes zero, everything dirty.
	void Reset();

	// Whether this TEX0 would load the CLUT (by its CLD field); with update set, CBP0/CBP1 follow
	// as the load would move them.
	bool CanLoad(const GIFRegTEX0& TEX0, bool update);
	// Whether a load must happen now. Moves CBP0/CBP1; when no load is due it takes TEX0 and
	// TEXCLUT as the state of the last load.
	bool WriteTest(const GIFRegTEX0& TEX0, const GIFRegTEXCLUT& TEXCLUT);
	// Loads the CLUT from local memory.
	void Write(const GIFRegTEX0& TEX0, const GIFRegTEXCLUT& TEXCLUT);

	// Whether blocks first..last (a last block on an earlier page than the first wraps past the top
	// of memory) cover the pending load's source, marking the CLUT dirty when they do; byDraw tells
	// a draw from a transfer (DirtyByDraw, Dirty). Also true when the CLUT is dirty already.
	bool InvalidateRange(uint32_t firstBlock, uint32_t lastBlock, bool byDraw);
	// The TEX0 whose load is pending; its CBP is what InvalidateRange protects.
	GS_FORCEINLINE void SetNextTex0(const GIFRegTEX0& TEX0) { m_nextTEX0 = TEX0; }
	// The bits of PendingState; 0 when clean. Dirty: the pending source was overwritten by a
	// transfer, or nothing has been loaded; DirtyByDraw: a queued draw overwrote it.
	static constexpr uint8_t Dirty = 1;
	static constexpr uint8_t DirtyByDraw = 2;
	GS_FORCEINLINE uint8_t PendingState() const { return m_writeDirty; }
	// A draw's mark becomes a plain dirty mark.
	void SettleDirtyState();
	GS_FORCEINLINE uint32_t StoredCbp() const { return static_cast<uint32_t>(m_writeTEX0.CBP); }
	GS_FORCEINLINE uint32_t StoredCpsm() const { return static_cast<uint32_t>(m_writeTEX0.CPSM); }

	// Makes the expanded palette valid for this pair (the paired palette too for 4-bit formats, and
	// the current palette texture when target palettes are on).
	void ExpandPalette32(const GIFRegTEX0& TEX0, const GIFRegTEXA& TEXA);
	// Alpha range of the expanded palette.
	void AlphaMinMax(int32_t& minimum, int32_t& maximum);

	// 1,024 words as loaded: a 16-bit entry n is word n; a 32-bit entry n keeps its low half in
	// word n and its high half in word n + 256.
	GS_FORCEINLINE const uint16_t* ClutWords() const { return m_words; }
	// 256 colours, A in bits 24-31, B 16-23, G 8-15, R 0-7.
	GS_FORCEINLINE const uint32_t* ExpandedPalette() const { return m_expanded; }
	// For 4-bit formats, 256 pairs: entry j holds colour (j & 15) in its low and colour (j >> 4) in
	// its high 32 bits, so one byte of two indices looks both up at once.
	GS_FORCEINLINE const uint64_t* PairedPalette() const { return m_paired; }

	// Target palettes. The mode is the option's value (0 off); the later GS state sets it from the
	// options. The source must outlive the CLUT or be detached (null) first; changing it releases
	// the palette textures made by the old one.
	GS_FORCEINLINE void SetTargetClutMode(uint8_t mode) { m_targetClutMode = mode; }
	void SetTargetSource(GSClutTargetSource* source);
	// The palette texture of the last expansion; null when its palette lives in GS memory only.
	GS_FORCEINLINE GSTexture* CurrentPaletteTexture() const { return m_currentPaletteTexture; }
	// The target texture the last target palette was converted from, and the draw number of that
	// conversion. A draw into that texture afterwards marks the palette for conversion again
	// (MarkPaletteSourceDrawn) and the number follows the draw.
	GS_FORCEINLINE GSTexture* PaletteSourceTexture() const { return m_lastSourceTexture; }
	GS_FORCEINLINE uint64_t PaletteSourceDraw() const { return m_lastSourceDraw; }
	GS_FORCEINLINE bool PaletteReloadPending() const { return m_updateNeeded != 0; }
	void MarkPaletteSourceDrawn(uint64_t drawNumber)
	{
		m_lastSourceDraw = drawNumber;
		m_updateNeeded = 1;
	}

private:
	// The load functions, one per CSM, CPSM group and index width.
	struct Loaders;

	void ExpandTargetPalette(const GIFRegTEX0& TEX0);
	void ReleasePaletteTextures();

	GSLocalMemory& m_mem;
	uint32_t m_cbp[2] = {};

	// The palettes live in the object, so a CLUT always has them; each is 32-byte aligned for the
	// vector loads of the expansion and the texture reads.
	alignas(32) uint16_t m_words[1024] = {};
	alignas(32) uint32_t m_expanded[256] = {};
	alignas(32) uint64_t m_paired[256] = {};

	GIFRegTEX0 m_writeTEX0{};
	GIFRegTEXCLUT m_writeTEXCLUT{};
	uint8_t m_writeDirty = Dirty;
	GIFRegTEX0 m_nextTEX0{};

	GIFRegTEX0 m_readTEX0{};
	GIFRegTEXA m_readTEXA{};
	uint8_t m_readDirty = 1;
	uint8_t m_alphaDirty = 0;
	int32_t m_alphaMin = 0;
	int32_t m_alphaMax = 0;

	uint8_t m_targetClutMode = 0;
	GSClutTargetSource* m_targetSource = nullptr;
	GSTexture* m_paletteTexture16 = nullptr;
	GSTexture* m_paletteTexture256 = nullptr;
	GSTexture* m_currentPaletteTexture = nullptr;
	GSTexture* m_lastSourceTexture = nullptr;
	uint32_t m_lastSourceOffset[2] = {};
	uint64_t m_lastSourceDraw = 0;
	uint8_t m_updateNeeded = 1;
};
