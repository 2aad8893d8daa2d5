#pragma once

#include "core/GS/Renderers/SW/GSScanlineGlobals.h"
#include "core/GS/Renderers/SW/GSScanlineLocalData.h"
#include "core/GS/Renderers/SW/GSVertexSW.h"

#include <cstdint>

// The draw-scanline front exists once per vector ISA level. Its reference functions are plain
// code compiled with each level's flags: the pixel pipeline and the setup-primitive step that
// every generated function must match bit for bit, and the route of every draw whose functions
// are not generated. The AVX2 level steps eight pixels at a time; the SSE4 and AVX levels step
// four (lead-in skip left & 3, four lead-in records, increments for four pixels). The two widths
// give the same pixels only where values do not change along a span: increments are truncated
// once per step, so each level's generated code is compared with its own level's reference.
#define GS_DRAW_SCANLINE_DECLARATIONS \
	class GSDrawScanline \
	{ \
	public: \
		/* Shades one span (pixels >= 1 from x = left on row top) of the primitive whose setup */ \
		/* filled local. With the selector's edge bit it is also the antialiased-edge function. */ \
		static GS_SCANLINE_ABI void DrawScanlineReference(int pixels, int left, int top, const GSVertexSW& scan, \
			GSScanlineLocalData& local); \
		/* Writes what the generated setup function of the draw's setup key writes: lead-in */ \
		/* records, steps, the sprite depth and fog and the flat colour. The key is read from the */ \
		/* selector of the globals local is bound to. */ \
		static GS_SCANLINE_ABI void SetupPrimReference(const GSVertexSW* vertices, const uint16_t* index, \
			const GSVertexSW& dscan, GSScanlineLocalData& local); \
	};

namespace isa_sse4
{
	inline constexpr int ScanlineStepPixels = 4;
	GS_DRAW_SCANLINE_DECLARATIONS
} // namespace isa_sse4

namespace isa_avx
{
	inline constexpr int ScanlineStepPixels = 4;
	GS_DRAW_SCANLINE_DECLARATIONS
} // namespace isa_avx

namespace isa_avx2
{
	inline constexpr int ScanlineStepPixels = 8;
	GS_DRAW_SCANLINE_DECLARATIONS
} // namespace isa_avx2

#undef GS_DRAW_SCANLINE_DECLARATIONS
