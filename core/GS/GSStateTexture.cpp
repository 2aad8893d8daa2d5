#include "core/GS/GSState.h"

#include "core/GS/GSPsmTable.h"

// Applying a TEX0 value to a context: the CLUT load it may order and the dirty bit.

namespace
{
	bool IsPaletteFormat(uint64_t psm) { return (psm & 7) >= 3; }
} // namespace

template <int N>
void GSState::LoadTEX0(const GIFRegTEX0& value)
{
	GIFRegTEX0 TEX0 = value;
	// CPSM bits 0 and 2 select nothing the CLUT distinguishes.
	TEX0.CPSM &= 0xA;
	env.CTXT[N].TEX0 = TEX0;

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
