#pragma once

#include "core/GS/HostCpuFeatures.h"

class GSLocalMemory;

// The bulk functions of the PSM table (uploads, read-backs, texture reads) exist once per vector
// ISA level, each set in its own namespace and compiled with its own instruction set. A set's
// filler writes its functions into the six bulk slots of all 64 records and into
// GSLocalMemory::ReadBackImageFunction.
#define GS_PSM_FUNCTION_SET_DECLARATIONS \
	void FillPsmFunctions(GSLocalMemory& mem); \
	/* The instruction set this unit was compiled for. */ \
	VectorIsa CompiledVectorIsa();

namespace isa_sse4
{
	GS_PSM_FUNCTION_SET_DECLARATIONS
}

namespace isa_avx
{
	GS_PSM_FUNCTION_SET_DECLARATIONS
}

namespace isa_avx2
{
	GS_PSM_FUNCTION_SET_DECLARATIONS
}

#undef GS_PSM_FUNCTION_SET_DECLARATIONS

using GSPsmFunctionFiller = void (*)(GSLocalMemory& mem);

// The filler a level runs: AVX2 at level 2, AVX at level 1, SSE4 at every other level (AVX-512F
// hosts included).
GSPsmFunctionFiller GSPsmFunctionFillerFor(VectorIsa level);
