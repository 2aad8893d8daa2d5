#pragma once

#include "core/GS/HostCpuFeatures.h"
#include "core/GS/Renderers/SW/GSScanlineGlobals.h"

#include <cstddef>
#include <cstdint>

// The software renderer's run-time code generators, as the function maps call them. Each writes
// one function for a key at code, at most capacity bytes, and returns the bytes written, or 0
// when it failed (an assembler error, or more than capacity bytes needed); nothing is kept then.
//
// The generators run on any processor and write code for the vector level they are given, so
// they are compiled once, not per level; each level's front hands them its own level and its own
// reference functions, which the generated code may jump to.
namespace GSCodeGenerators
{
	// The draw-scanline (or, with the selector's edge bit, antialiased-edge) function of selector.
	size_t DrawScanline(VectorIsa level, GSDrawScanlineFunction reference, uint64_t selector, uint8_t* code, size_t capacity);

	// The setup-primitive function of a setup key (the selector masked by SetupKeyMask).
	size_t SetupPrim(VectorIsa level, GSSetupPrimFunction reference, uint64_t key, uint8_t* code, size_t capacity);
} // namespace GSCodeGenerators
