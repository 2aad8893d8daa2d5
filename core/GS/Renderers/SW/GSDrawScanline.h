#pragma once

#include "core/GS/Memory/GSTypes.h"
#include "core/GS/Renderers/SW/GSFunctionMap.h"
#include "core/GS/Renderers/SW/GSScanlineGlobals.h"
#include "core/GS/Renderers/SW/GSScanlineLocalData.h"
#include "core/GS/Renderers/SW/GSVertexSW.h"

#include <cstddef>
#include <cstdint>

class GSRasterizerData;

// The draw-scanline front exists once per vector ISA level. It gives every draw its setup,
// scanline and (antialiased draws) edge functions, generated on first use of a key into the
// process-wide code region and found by one hash lookup afterwards; it prepares a rasterizer's
// local data for a draw and fills solid sprites straight into GS memory.
//
// Its reference functions are plain code compiled with each level's flags: the pixel pipeline and
// the setup-primitive step that every generated function must match bit for bit, and the route of
// every draw whose functions are not generated. The AVX2 level steps eight pixels at a time; the
// SSE4 and AVX levels step four (lead-in skip left & 3, four lead-in records, increments for four
// pixels). The two widths give the same pixels only where values do not change along a span:
// increments are truncated once per step, so each level's generated code is compared with its
// own level's reference.
//
// Lookups, generation and resets run on the thread that queues draws; the worker threads call
// only PrepareLocalData and FillMaskedRect, which read the draw's globals and no map.
#define GS_DRAW_SCANLINE_DECLARATIONS \
	class alignas(32) GSDrawScanline \
	{ \
	public: \
		/* Rewinds the code region: code generated before is abandoned, also under other fronts, */ \
		/* whose maps notice it at their next preparation. */ \
		GSDrawScanline(); \
		/* Logs how much code was generated since the last rewind. The code stays in the region. */ \
		~GSDrawScanline(); \
		GSDrawScanline(const GSDrawScanline&) = delete; \
		GSDrawScanline& operator=(const GSDrawScanline&) = delete; \
\
		/* Fills the setup, scanline and edge functions of the draw's globals. False when one it */ \
		/* needs could not be made because the code region is full; all three are null then. */ \
		bool PrepareDrawFunctions(GSRasterizerData& data); \
		/* Empties both maps and rewinds the code region. No generated function may be running. */ \
		void ResetJitCache(); \
\
		/* At the start of each draw, on the rasterizer's thread: binds local to the draw. */ \
		static void PrepareLocalData(const GSRasterizerData& data, GSScanlineLocalData& local); \
		/* Writes a solid sprite's rectangle (right and bottom exclusive) into GS memory: depth */ \
		/* and colour of vertex under the draw's write masks, in whole 256-byte blocks where the */ \
		/* rectangle covers them. */ \
		static void FillMaskedRect(const GSRect& rect, const GSVertexSW& vertex, GSScanlineLocalData& local); \
\
		/* Prints the draw-scanline map's per-key figures to standard output. */ \
		void PrintStats() const; \
		/* Functions the maps generated since they were last emptied. */ \
		size_t GeneratedScanlineCount() const { return m_scanline_map.GeneratedCount(); } \
		size_t GeneratedSetupCount() const { return m_setup_map.GeneratedCount(); } \
\
		/* True when the USE_C_DRAW_SCANLINE list marks selector for the reference scanline. */ \
		static bool LoadCScanlineList(uint64_t selector); \
\
		/* Shades one span (pixels >= 1 from x = left on row top) of the primitive whose setup */ \
		/* filled local. With the selector's edge bit it is also the antialiased-edge function. */ \
		static GS_SCANLINE_ABI void DrawScanlineReference(int pixels, int left, int top, const GSVertexSW& scan, \
			GSScanlineLocalData& local); \
		/* The same under the draw's edge key: the route of the antialiased-edge function, which */ \
		/* the draw's own selector does not describe. */ \
		static GS_SCANLINE_ABI void DrawEdgeReference(int pixels, int left, int top, const GSVertexSW& scan, \
			GSScanlineLocalData& local); \
		/* Writes what the generated setup function of the draw's setup key writes: lead-in */ \
		/* records, steps, the sprite depth and fog and the flat colour. The key is read from the */ \
		/* selector of the globals local is bound to. */ \
		static GS_SCANLINE_ABI void SetupPrimReference(const GSVertexSW* vertices, const uint16_t* index, \
			const GSVertexSW& dscan, GSScanlineLocalData& local); \
\
	private: \
		/* The code generators of this level, as the maps call them. */ \
		static GSCodeGenerateResult GenerateSetupPrim(uint64_t key, uint8_t* code, size_t capacity); \
		static GSCodeGenerateResult GenerateScanline(uint64_t key, uint8_t* code, size_t capacity); \
		static GSDrawScanlineFunction ScanlineReferenceFor(uint64_t key); \
		static GSSetupPrimFunction SetupReferenceFor(uint64_t key); \
\
		GSCodeGeneratorFunctionMap<GSSetupPrimFunction> m_setup_map; \
		GSCodeGeneratorFunctionMap<GSDrawScanlineFunction> m_scanline_map; /* also the edge functions */ \
		uint64_t m_rewinds; /* of the code region, when the maps were last emptied */ \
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
