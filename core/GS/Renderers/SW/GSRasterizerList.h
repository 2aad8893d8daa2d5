#pragma once

#include "core/GS/Renderers/SW/GSDrawScanline.h"
#include "core/GS/Renderers/SW/GSRasterizer.h"
#include "core/GS/Renderers/SW/GSRasterizerData.h"
#include "core/GS/Renderers/SW/GSRingHeap.h"
#include "core/GS/Renderers/SW/IRasterizer.h"

class Error;
class GSRasterizerWorkers;

// The two kinds of IRasterizer of one vector ISA level.
//
// GSSingleRasterizer draws every draw at once on the calling thread; Sync has nothing to wait for.
//
// GSRasterizerList owns N worker threads, each with its own rasterizer, and one draw-scanline
// front that all share. A draw goes to the workers whose bands of rows it touches; each draws only
// its own rows, so their writes to GS memory never overlap. Before the code region is reset the
// list waits for its workers, which may be running generated code.
//
// Both are created by GSRasterizerList::Create and owned by its caller.
#define GS_RASTERIZER_LIST_DECLARATIONS \
	class alignas(32) GSSingleRasterizer final : public IRasterizer \
	{ \
	public: \
		GSSingleRasterizer(); \
		~GSSingleRasterizer() override; \
\
		void Queue(const GSRingHeap::SharedPtr<GSRasterizerData>& data) override; \
		void Sync() override; \
		bool IsSynced() const override; \
		int GetPixels(bool reset) override; \
		void PrintStats() override; \
\
		/* As Queue, for a draw that is not shared (the hardware renderer's CPU draws). */ \
		void Draw(GSRasterizerData& data); \
\
		bool IsValid() const { return m_rasterizer.IsValid(); } \
		GSDrawScanline& Drawer() { return m_drawer; } \
\
	private: \
		GSDrawScanline m_drawer; \
		GSRasterizer m_rasterizer; \
	}; \
\
	class alignas(32) GSRasterizerList final : public IRasterizer \
	{ \
	public: \
		/* threads <= 0: a GSSingleRasterizer; else a list of that many workers, at most */ \
		/* GSRasterizerWorkers::MaxWorkers (more are logged and clamped). Null, with error set, */ \
		/* when a worker cannot start or memory runs out. */ \
		static IRasterizer* Create(int threads, Error* error = nullptr); \
\
		~GSRasterizerList() override; \
\
		void Queue(const GSRingHeap::SharedPtr<GSRasterizerData>& data) override; \
		void Sync() override; \
		bool IsSynced() const override; \
		int GetPixels(bool reset) override; \
		void PrintStats() override; \
\
		GSDrawScanline& Drawer() { return m_drawer; } \
		GSRasterizerWorkers& Workers() { return *m_workers; } \
\
		/* Prepares the draw's functions; when the code region is full, calls wait(context), */ \
		/* which must leave no generated function running, then resets the region once and */ \
		/* prepares again. False when even that failed: the draw must be dropped. */ \
		static bool PrepareOrReset(GSDrawScanline& drawer, GSRasterizerData& data, void (*wait)(void*), void* context); \
\
	private: \
		explicit GSRasterizerList(int threads); \
		bool Start(Error* error); \
		static void DrawOnWorker(void* rasterizer, GSRasterizerData& data); \
\
		GSDrawScanline m_drawer; \
		int m_count; \
		GSRasterizer* m_rasterizers[64]; /* one per worker, owned */ \
		GSRasterizerWorkers* m_workers; /* owned */ \
	};

namespace isa_sse4
{
	GS_RASTERIZER_LIST_DECLARATIONS
} // namespace isa_sse4

namespace isa_avx
{
	GS_RASTERIZER_LIST_DECLARATIONS
} // namespace isa_avx

namespace isa_avx2
{
	GS_RASTERIZER_LIST_DECLARATIONS
} // namespace isa_avx2

#undef GS_RASTERIZER_LIST_DECLARATIONS
