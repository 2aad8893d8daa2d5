// Compiled once per vector ISA level (see kvex_add_isa_sources); everything here lives in that
// level's namespace.
#include "core/GS/GSPsmFunctions.h"
#include "core/GS/GSLocalMemory.h"

#if !defined(KVEX_ISA_NAMESPACE) || !defined(KVEX_ISA_LEVEL)
#error "This file is compiled once per vector ISA level."
#endif

#if KVEX_ISA_LEVEL == 2 && !(defined(__AVX2__) && defined(__FMA__) && defined(__BMI2__))
#error "The AVX2 set must be compiled with AVX2, FMA and BMI2."
#elif KVEX_ISA_LEVEL == 1 && (!defined(__AVX__) || defined(__AVX2__))
#error "The AVX set must be compiled with AVX and without AVX2."
#elif KVEX_ISA_LEVEL == 0 && (!defined(__SSE4_1__) || defined(__AVX__))
#error "The SSE4 set must be compiled with SSE4.1 and without AVX."
#endif

namespace KVEX_ISA_NAMESPACE
{
	void FillPsmFunctions(GSLocalMemory&)
	{
		// The transfer and texture functions of this set are installed here as they are written;
		// until then the six bulk slots stay empty.
	}

	VectorIsa CompiledVectorIsa()
	{
#if defined(__AVX2__)
		return VectorIsa::AVX2;
#elif defined(__AVX__)
		return VectorIsa::AVX;
#else
		return VectorIsa::SSE4;
#endif
	}
} // namespace KVEX_ISA_NAMESPACE
