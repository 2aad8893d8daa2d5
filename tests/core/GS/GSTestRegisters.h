#pragma once

#include "core/GS/State/GSRegisters.h"

#include <cstdint>

// Register values the GS tests build again and again: every other field is zero.
namespace kvex::test
{
	inline GIFRegTEXA MakeTEXA(uint32_t ta0, bool aem, uint32_t ta1)
	{
		GIFRegTEXA texa;
		texa.U64 = 0;
		texa.TA0 = ta0;
		texa.AEM = aem;
		texa.TA1 = ta1;
		return texa;
	}

	inline GIFRegTEX0 MakeTEX0(uint32_t tbp, uint32_t tbw, uint32_t psm)
	{
		GIFRegTEX0 tex0;
		tex0.U64 = 0;
		tex0.TBP0 = tbp;
		tex0.TBW = tbw;
		tex0.PSM = psm;
		return tex0;
	}
} // namespace kvex::test
