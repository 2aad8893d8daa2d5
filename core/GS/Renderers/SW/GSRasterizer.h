#pragma once

#include "core/GS/Memory/GSTypes.h"
#include "core/GS/Renderers/SW/GSDrawScanline.h"
#include "core/GS/Renderers/SW/GSScanlineGlobals.h"
#include "core/GS/Renderers/SW/GSScanlineLocalData.h"
#include "core/GS/Renderers/SW/GSVertexSW.h"

#include <cstdint>

class GSRasterizerData;

// One edge of a triangle as an integer equation E(X, Y) = a X + b Y + c at pixel coordinates,
// positive inside the triangle (and biased by 1 on the edges whose samples the spans include).
struct GSEdgeEquation
{
	int32_t a;
	int32_t b;
	int32_t c;
};

// Turns one queued draw into calls of its setup, scanline and edge functions, keeping to the rows
// of its own worker's bands: band k (rows k << band shift up to the next band) belongs to worker
// k mod worker count. It classifies the draw by primitive class, clips to the scissor, applies the
// scan mask and counts the pixels it hands out; only the functions it calls touch GS memory.
//
// Pixel (X, Y) samples the point (X, Y): left and top edges include samples that lie on them,
// right and bottom edges exclude them. Lines and the antialiased rims of triangles are walked pixel
// by pixel (the edge collectors) into an edge buffer of records, which is drawn and emptied per
// primitive.
//
// One per worker thread, used by that thread only; the drawer is shared by all rasterizers of a
// renderer. Exists once per vector ISA level.
#define GS_RASTERIZER_DECLARATIONS \
	class alignas(32) GSRasterizer \
	{ \
	public: \
		/* The band shift comes from the "extrathreads_height" option (1 to 8, else 4). */ \
		GSRasterizer(GSDrawScanline* drawer, int workerIndex, int workerCount); \
		~GSRasterizer(); \
		GSRasterizer(const GSRasterizer&) = delete; \
		GSRasterizer& operator=(const GSRasterizer&) = delete; \
\
		/* False when the band table or the edge buffer could not be allocated; such a */ \
		/* rasterizer must not draw. */ \
		bool IsValid() const { return m_band_owner && m_edge.buff; } \
\
		/* Draws the whole draw, restricted to this worker's bands. Its functions are prepared. */ \
		void Draw(GSRasterizerData& data); \
\
		/* Pixels handed out since the last call with reset. */ \
		int GetPixels(bool reset); \
\
		int BandShift() const { return m_band_shift; } \
\
		/* Records the edge buffer holds: the worst case of one primitive, the three antialiased */ \
		/* rims of a triangle as tall as the scissor allows (an antialiased line needs at most */ \
		/* two per column, fewer). */ \
		static constexpr int EdgeCapacity = 3 * 2050; \
\
		/* Whether triangle spans take their depth from the processor's fused multiply-add */ \
		/* instead of the library's fma (decided once: where the processor has FMA and the */ \
		/* process's FMA decision keeps it). fma rounds once either way: the depths are the */ \
		/* same bits on both paths. Tests turn the hardware path off (false) and back on. */ \
		static bool UsesFusedDepth(); \
		static void AllowFusedDepthForTest(bool allowed); \
\
	private: \
		struct EdgeBuffer \
		{ \
			GSVertexSW* buff; \
			int count; \
		}; \
		struct Pixels \
		{ \
			uint32_t sum; \
			uint32_t draw; \
		}; \
\
		using EdgeCollector = void (GSRasterizer::*)(const GSVertexSW& va, const GSVertexSW& vb, const GSVertexSW& dv, \
			const GSEdgeEquation& e1, const GSEdgeEquation& e2); \
		/* The edge collector table, 48 entries: 0-31 triangle rims: 16 major + 8 sx + 4 sy */ \
		/* + 2 inclusive + side; 32-47 lines: 32 + 8 major + 4 sx + 2 sy + aa. */ \
		static EdgeCollector EdgeCollectorAt(int index); \
\
		/* Per row and per record: defined inline with the rasterizer's helpers */ \
		/* (GSRasterizerMath.h), since a library built position-independent inlines no call */ \
		/* to an out-of-line member. */ \
		inline bool IsOneOfMyScanlines(int y) const; \
		inline bool IsAcceptedByScanMask(int y) const; \
		inline int FindMyNextScanline(int y) const; \
		inline int NextScanline(int y) const; \
		inline GSVertexSW* AppendEdge(); \
		inline void DrawEdgeBuffer(GSDrawScanlineFunction fn, bool perPixel); \
\
		void DrawPoint(const GSVertexSW* vertices, uint32_t vertexCount, const uint16_t* index, uint32_t indexCount); \
		void DrawLine(const GSVertexSW* vertices, const uint16_t* index); \
		void DrawTriangle(const GSVertexSW* vertices, const uint16_t* index); \
		void DrawTriangleFused(const GSVertexSW* vertices, const uint16_t* index); \
		void DrawTriangleBody(const GSVertexSW* vertices, const uint16_t* index); \
		void DrawSprite(const GSVertexSW* vertices, const uint16_t* index); \
		bool IsSolidSprite() const; \
\
		template <int Major, int Sx, int Sy, int Aa> \
		void CollectLine(const GSVertexSW& va, const GSVertexSW& vb, const GSVertexSW& dv, const GSEdgeEquation& e1, \
			const GSEdgeEquation& e2); \
		template <int Major, int Sx, int Sy, int Inclusive, int Side> \
		void CollectTriangleEdge(const GSVertexSW& va, const GSVertexSW& vb, const GSVertexSW& dv, const GSEdgeEquation& e1, \
			const GSEdgeEquation& e2); \
		template <int Index> \
		static constexpr EdgeCollector CollectorAt(); \
\
		GSDrawScanline* m_drawer; \
		int m_worker_index; \
		int m_worker_count; \
		int m_band_shift; \
		uint8_t* m_band_owner; /* (2048 >> band shift) + worker count entries, 1 for an owned band */ \
		uint8_t m_scanmask; \
		GSRect m_scissor; \
		float m_scissor_xf[4]; /* left, right, left, right */ \
		float m_scissor_yf[4]; /* top, bottom, top, bottom */ \
		EdgeBuffer m_edge; \
		Pixels m_pixels; \
		GSScanlineLocalData m_local; \
		GSSetupPrimFunction m_setup_fn; \
		GSDrawScanlineFunction m_scanline_fn; \
		GSDrawScanlineFunction m_edge_fn; /* null unless the draw is antialiased */ \
	};

namespace isa_sse4
{
	GS_RASTERIZER_DECLARATIONS
} // namespace isa_sse4

namespace isa_avx
{
	GS_RASTERIZER_DECLARATIONS
} // namespace isa_avx

namespace isa_avx2
{
	GS_RASTERIZER_DECLARATIONS
} // namespace isa_avx2

#undef GS_RASTERIZER_DECLARATIONS
