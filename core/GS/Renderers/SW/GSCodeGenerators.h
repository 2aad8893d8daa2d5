#pragma once

#include "core/GS/HostCpuFeatures.h"
#include "core/GS/Renderers/SW/GSFunctionMap.h"
#include "core/GS/Renderers/SW/GSScanlineGlobals.h"

#include <cstddef>
#include <cstdint>

// The software renderer's run-time code generators, as the function maps call them. Each writes
// one function for a key at code, at most capacity bytes. A failed function (an instruction the
// processor flags refuse, an assembler error, more than capacity bytes needed) is reported as
// such and must not be used.
//
// The generators run on any processor and write code for the flags they are given, so they are
// compiled once, not per level; each level's front hands them its own level (the width of its
// steps) and its own reference functions, which the generated code may jump to. Every selector
// (the USE_C_DRAW_SCANLINE list aside) gets generated code: eight pixels per step at the AVX2
// level, four at the SSE4 and AVX levels, in legacy SSE encodings when the flags have no AVX and
// in VEX encodings when they have.
namespace GSCodeGenerators
{
	// What the generators of the front of a level may use: this process's processor flags, with
	// the vector level lowered to AVX2 for the AVX2 front. The four-pixel fronts take the flags as
	// they are (an AVX-512 processor runs them with AVX).
	HostCpuFeatures FeaturesFor(VectorIsa level);

	// The draw-scanline (or, with the selector's edge bit, antialiased-edge) function of selector.
	GSCodeGenerateResult DrawScanline(VectorIsa level, const HostCpuFeatures& cpu, GSDrawScanlineFunction reference,
		uint64_t selector, uint8_t* code, size_t capacity);

	// The setup-primitive function of a setup key (the selector masked by SetupKeyMask).
	GSCodeGenerateResult SetupPrim(VectorIsa level, const HostCpuFeatures& cpu, GSSetupPrimFunction reference, uint64_t key,
		uint8_t* code, size_t capacity);

	// Tests: while on, every function is the tail jump to its reference function, as on a level
	// without generated bodies.
	void SetReferenceRouteForTest(bool on);
	// Tests and benchmarks: FeaturesFor starts from this record instead of the process's while it
	// is set (null: the process's again), so that one process generates for other processors.
	void SetFeaturesForTest(const HostCpuFeatures* cpu);
} // namespace GSCodeGenerators
