/*
 * Picks the compiled function set whose filler suits a given vector ISA level.
 */
#include "core/GS/Memory/GSPsmFunctions.h"

GSPsmFunctionFiller GSPsmFunctionFillerFor(VectorIsa level)
{
	switch (level)
	{
		case VectorIsa::AVX2:
			return &isa_avx2::FillPsmFunctions;
		case VectorIsa::AVX:
			return &isa_avx::FillPsmFunctions;
		default:
			return &isa_sse4::FillPsmFunctions;
	}
}
