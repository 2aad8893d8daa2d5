#include "core/GS/State/GSState.h"

#include "core/GS/Memory/GSPsmTable.h"

// Applying a TEX0 value to a context. A TEX0 of a palette format may order a CLUT load from GS
// memory; the load must come after every queued draw that still samples the old palette, and
// after every queued draw that renders into the memory the palette is loaded from.

namespace
{
	bool IsPaletteFormat(uint64_t psm) { return (psm & 7) >= 3; }
} // namespace

bool GSState::CheckQueuedDrawsAgainstClutSource()
{
	GSClut& clut = m_mem.Clut();
	const uint32_t primType = static_cast<uint32_t>(queuedEnv.PRIM.PRIM);
	const uint32_t clutBits = GSPsmInfoFor(clut.StoredCpsm()).storageBits;
	for (int32_t i = 0; i < m_slotCount; i++)
	{
		const GSDrawingEnvironment& e = i == m_currentSlot ? queuedEnv : m_slotStates[i].env;
		const GSContextRegisters& c = e.CTXT[e.PRIM.CTXT];
		const GSIndexBuffer& ib = m_indexBuffers[i];
		// A slot without primitives counts only when its next vertex would complete one.
		if (ib.count == 0 && m_vertexBuffers[i].tail != GSPrimitiveExtraVertices[primType])
			continue;
		// Draws that read a palette, write nothing to the frame, or write pixels of another size
		// than the palette's cannot have produced it.
		if (e.PRIM.TME && IsPaletteFormat(c.TEX0.PSM))
			continue;
		if (c.TEST.ATE && c.TEST.ATST == GSAlphaTestMethod::Never && c.TEST.AFAIL == GSAlphaFailMode::DepthOnly)
			continue;
		const uint32_t framePsm = static_cast<uint32_t>(c.FRAME.PSM);
		if ((GSPsmInfoFor(framePsm).frameMask & ~static_cast<uint32_t>(c.FRAME.FBMSK)) == 0)
			continue;
		if (GSPsmInfoFor(framePsm).storageBits != clutBits)
			continue;

		const uint32_t bp = c.FRAME.Block();
		const uint32_t bw = static_cast<uint32_t>(c.FRAME.FBW);
		const uint32_t first = GSLocalMemory::BlockNumberAt(bp, bw, framePsm, m_drawRect);
		const uint32_t last = (primType == GSPrimType::Point && ib.count < 2) ? first : GSLocalMemory::LastBlockOfRect(bp, bw, framePsm, m_drawRect);
		if (clut.InvalidateRange(first, last, true))
			return true;
	}
	return false;
}

void GSState::NotifyClutRead(const GIFRegTEX0& TEX0)
{
	const uint32_t cpsm = static_cast<uint32_t>(TEX0.CPSM);
	const GSPsmInfo& clutFormat = GSPsmInfoFor(cpsm);
	GIFRegBITBLTBUF source{};
	source.SPSM = cpsm;

	if (TEX0.CSM == 0)
	{
		// The palette lies in whole blocks from CBP: 16 or 256 entries of 16 or 32 bits.
		uint32_t blocks = clutFormat.transferBits == 16 ? 2 : 4;
		if (GSPsmInfoFor(static_cast<uint32_t>(TEX0.PSM)).transferBits == 4)
			blocks /= 2;
		const GSRect rect = {0, 0, clutFormat.blockSize.width, clutFormat.blockSize.height};
		source.SBW = 1;
		for (uint32_t i = 0; i < blocks; i++)
		{
			source.SBP = (TEX0.CBP + i) & 0x3FFF;
			OnVideoMemoryRead(source, rect, true);
		}
		return;
	}

	// One row of the buffer at CBP, CBW wide: as many entries as the texture format indexes,
	// from pixel (COU x 16, COV).
	const GIFRegTEXCLUT& clut = env.TEXCLUT;
	const int32_t x = static_cast<int32_t>(clut.COU) * 16;
	const int32_t y = static_cast<int32_t>(clut.COV);
	const int32_t entries = GSPsmInfoFor(static_cast<uint32_t>(TEX0.PSM)).paletteSize;
	source.SBP = TEX0.CBP;
	source.SBW = clut.CBW;
	OnVideoMemoryRead(source, GSRect{x, y, x + entries, y + 1}, true);
}

template <int N>
void GSState::LoadTEX0(const GIFRegTEX0& value)
{
	GIFRegTEX0 TEX0 = value;
	GSClut& clut = m_mem.Clut();

	if (IsPaletteFormat(TEX0.PSM) && clut.CanLoad(TEX0, false))
	{
		clut.SettleDirtyState();
		clut.SetNextTex0(TEX0);
		if (!(clut.PendingState() & GSClut::DirtyByDraw))
			CheckQueuedDrawsAgainstClutSource();
	}

	if (clut.WriteTest(TEX0, env.TEXCLUT))
	{
		// Draws still queued with the old palette go first.
		for (int32_t i = 0; i < m_slotCount; i++)
		{
			const GSDrawingEnvironment& e = i == m_currentSlot ? queuedEnv : m_slotStates[i].env;
			const bool samplesPalette = e.PRIM.TME && IsPaletteFormat(e.CTXT[e.PRIM.CTXT].TEX0.PSM);
			if (samplesPalette || (clut.PendingState() & GSClut::DirtyByDraw))
				FlushWithReason(GSFlushClutChange);
		}
		FlushPendingWrite();

		if (TEX0.CBP != clut.StoredCbp())
			m_clutChanged = true;
		// CPSM bits 0 and 2 select nothing the CLUT distinguishes.
		TEX0.CPSM &= 0xA;
		env.CTXT[N].TEX0 = TEX0;
		NotifyClutRead(TEX0);
		clut.Write(env.CTXT[N].TEX0, env.TEXCLUT);
	}
	else
	{
		TEX0.CPSM &= 0xA;
		env.CTXT[N].TEX0 = TEX0;
	}

	if (IsQueuedContext<N>())
	{
		const GIFRegTEX0& queued = queuedEnv.CTXT[N].TEX0;
		if (TEX0.TBP0 != queued.TBP0)
			m_texFlush = false;
		// For palette formats the palette format and offset matter too.
		const uint64_t mask = IsPaletteFormat(TEX0.PSM) ? 0x1F78001FFFFFFFFFull : 0x1FFFFFFFFFull;
		MarkDirty(GSDirtyTEX0, (TEX0.U64 ^ queued.U64) & mask);
	}
}

void GSState::LoadTEX0Context1(const GIFRegTEX0& TEX0)
{
	LoadTEX0<0>(TEX0);
}

void GSState::LoadTEX0Context2(const GIFRegTEX0& TEX0)
{
	LoadTEX0<1>(TEX0);
}
