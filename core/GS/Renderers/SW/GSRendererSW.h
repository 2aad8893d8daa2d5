#pragma once

#include "core/GS/Memory/GSOffset.h"
#include "core/GS/Memory/GSOffsetCaches.h"
#include "core/GS/HostCpuFeatures.h"
#include "core/GS/Renderers/Common/GSRenderer.h"
#include "core/GS/Renderers/SW/GSRasterizerData.h"
#include "core/GS/Renderers/SW/GSRingHeap.h"
#include "core/GS/Renderers/SW/GSScanlineSetup.h"
#include "core/GS/Renderers/SW/GSTextureCacheSW.h"

#include <atomic>
#include <cstdint>
#include <memory>

class Error;
class GSTexture;
class IRasterizer;

// What the vertex converters take from the draw's registers.
struct GSVertexConvertConstants
{
	int32_t ofx; // XYOFFSET, 12.4
	int32_t ofy;
	float sScale; // 2^TW x 65536
	float tScale; // 2^TH x 65536
	uint32_t zMax; // the largest depth the depth format stores
};

// Converts a draw's guest vertices into the software pipeline's (GSVertexSW): vertexCount
// vertices, of which the index list names the primitives (sprites read their pairs from it).
using GSVertexConverter = void (*)(const GSVertexConvertConstants& k, GSVertexSW* dst, const GSGuestVertex* src,
	uint32_t vertexCount, const uint16_t* indices, uint32_t indexCount);

// The software renderer: every draw becomes a SharedData record in the ring heap, queued to the
// rasterizers, which draw straight into GS local memory. Because workers draw while the GS thread
// goes on decoding, the renderer counts per 8 KB page the queued draws that use it (as frame,
// depth or texture) and waits for the workers exactly when a draw, a transfer or a display read
// would touch pages queued draws still use.
//
// One implementation serves the three vector ISA levels; a level's factory hands it that level's
// rasterizer, the width its scanlines step by, and fills the vertex converters with that level's
// code. All operations run on the GS thread; only the records' destruction (page use removed)
// happens on worker threads.
class alignas(32) GSRendererSW final : public GSRenderer
{
public:
	// One queued draw and what the renderer must undo when it is gone.
	class SharedData final : public GSRasterizerData
	{
	public:
		explicit SharedData(GSRendererSW* owner);
		// Removes the page use the draw registered from its renderer and returns the palette and
		// dither copies.
		~SharedData() override;

		GSRendererSW* renderer; // whose page counters this draw is registered in
		GSPageSpan frame_pages{};
		GSPageSpan depth_pages{};
		uint32_t frame_psm = 0;
		uint32_t depth_psm = 0;
		bool pages_registered = false;
		// The first without a texture ends the list; each level's pages as registered.
		GSScanlineSetup::TextureLevel textures[GSScanlineSetup::MaxTextureLevels + 1]{};
		GSPageSpan texture_pages[GSScanlineSetup::MaxTextureLevels]{};
		uint32_t syncpoint = 0; // 0 none, 1 wait before the textures are prepared, 2 after
		void* palette_block = nullptr; // ring-heap copies the globals point into
		void* dither_block = nullptr;

		// Brings every listed level up to date and points the globals at their buffers. A level
		// that cannot be allocated turns texturing off for the draw, with a message.
		void SetupTexturing();
	};

	static constexpr uint32_t PageCount = 512;
	// Frame use counts in the low half of a frame-and-depth counter, depth use in the high half.
	static constexpr uint32_t FramePageUse = 1;
	static constexpr uint32_t DepthPageUse = 0x10000;

	// The renderer of a level over the rasterizer makeRasterizer makes for extraThreads worker
	// threads. Null, with error set and the reason logged, when the rasterizer or the renderer
	// cannot be made.
	using RasterizerFactory = IRasterizer* (*)(int threads, Error* error);
	static GSRendererSW* Create(const GSStateOptions& options, RasterizerFactory makeRasterizer, uint16_t extraThreads,
		int scanlineStep, VectorIsa level, Error* error);

	// Takes ownership of rasterizer; scanlineStep is the pixels its scanlines step by (8 or 4).
	GSRendererSW(const GSStateOptions& options, IRasterizer* rasterizer, int scanlineStep, VectorIsa level, Error* error = nullptr);
	// Waits for the rasterizers and releases them before anything they use.
	~GSRendererSW() override;

	bool IsCoverageAlphaSupported() override;
	void ResetState(bool hardwareReset) override;
	void RenderDraw() override;
	void OnVideoMemoryWritten(const GIFRegBITBLTBUF& BITBLTBUF, const GSRect& rect) override;
	void OnVideoMemoryRead(const GIFRegBITBLTBUF& BITBLTBUF, const GSRect& rect, bool clut) override;
	GSTexture* DisplayTexture(int circuit, float& scale, int32_t& verticalOffset) override;
	GSTexture* FeedbackTexture(float& scale) override;
	void ReleaseResources() override;
	void OnVSync(uint32_t field, bool registersWritten, bool frameUnchanged) override;

	// The 32 vertex converters of the ISA level in use, indexed by ConverterIndex; filled by the
	// level's GSFillVertexConverters.
	static GSVertexConverter s_vertexConverters[32];
	static constexpr uint32_t ConverterIndex(uint32_t primClass, bool tme, bool fst, bool divide)
	{
		return (primClass & 3) * 8 + (tme ? 4u : 0u) + (fst ? 2u : 0u) + (divide ? 1u : 0u);
	}

	// Inspection, for tests and statistics.
	VectorIsa IsaLevel() const { return m_level; }
	bool NativeScale() const { return m_nativeResolution; }
	int ScanlineStep() const { return m_scanlineStep; }
	IRasterizer* Rasterizer() const { return m_rasterizer; }
	GSTextureCacheSW* TextureCache() const { return m_textureCache.get(); }
	uint32_t FrameDepthPageUse(uint32_t page) const { return m_fzbPages[page & 511].load(std::memory_order_acquire); }
	uint16_t TexturePageUse(uint32_t page) const { return m_texPages[page & 511].load(std::memory_order_acquire); }
	// The selector and globals the last queued draw was built with (zero after a dropped one).
	const GSScanlineGlobals& LastGlobals() const { return m_lastGlobals; }
	// Draws handed to the rasterizer since construction.
	uint64_t QueuedDrawCount() const { return m_queuedDraws; }
	size_t StagingBytes() const { return m_stagingBytes; }
	// Tests: a hook run on each record just before it is queued.
	void SetQueueHookForTest(void (*hook)(void*, SharedData&), void* context)
	{
		m_queueHook = hook;
		m_queueHookContext = context;
	}

	// Waits for the rasterizers and adds their pixels to "Fillrate".
	void Sync();

	// Tests: the ring heap of renderers constructed from now on takes its buffers from allocator
	// (null: the default).
	static void SetHeapAllocatorForTest(const GSRingHeap::BufferAllocator* allocator) { s_heapAllocator = allocator; }

private:
	friend class SharedData;
	// Textures from the cache, palette and dither copies in the draw's ring-heap blocks.
	class DrawSources;
	void QueueDraw(const GSRingHeap::SharedPtr<SharedData>& data);
	bool TargetPagesConflict(const SharedData& data, const GSRect& clipped);
	bool SourcePagesConflict(const SharedData& data);
	void AddPageUse(SharedData& data);
	void RemovePageUse(SharedData& data);
	// Whether any page of a span has use in the frame-and-depth (mask) or texture counters.
	bool SpanInUse(const GSPageSpan& span, uint32_t fzbMask, bool textures) const;
	void InvalidateWrittenPages(const SharedData& data);
	void DumpDraw(const GSRingHeap::SharedPtr<SharedData>& data, const GSRect& clipped, bool after);
	void ReleaseDisplayTextures();

	IRasterizer* m_rasterizer; // owned
	std::unique_ptr<GSTextureCacheSW> m_textureCache;
	GSRingHeap m_heap;
	GSTexture* m_displayTextures[2] = {};
	uint8_t* m_staging = nullptr; // rows of StagingPitch bytes
	size_t m_stagingBytes = 0;
	int m_scanlineStep;
	VectorIsa m_level;

	std::atomic<uint32_t> m_fzbPages[PageCount];
	std::atomic<uint16_t> m_texPages[PageCount];

	// The target check: the pixel-offset record of the last target layout, the box of the draws
	// drawn into it and the pages those draws covered.
	const GSFrameDepthOffsets* m_targetOffsets = nullptr;
	std::shared_ptr<const GSFrameDepthOffsets> m_targetOffsetsHold;
	GSRect m_targetBox{};
	uint64_t m_targetPages[PageCount / 64] = {};

	GSScanlineDitherTable m_ditherTable;

	GSScanlineGlobals m_lastGlobals{};
	uint64_t m_queuedDraws = 0;
	void (*m_queueHook)(void*, SharedData&) = nullptr;
	void* m_queueHookContext = nullptr;
	static inline const GSRingHeap::BufferAllocator* s_heapAllocator = nullptr;

public:
	static constexpr uint32_t StagingPitch = 4096;
};

// Creates the software renderer of the ISA level the rule picks: level 2 the AVX2 one, level 1
// the AVX one, any other the SSE4 one; extraThreads worker threads (0 draws on the GS thread).
// Null, with error set, when its rasterizers cannot be made.
GSRenderer* GSCreateRendererSW(VectorIsa level, const GSStateOptions& options, uint16_t extraThreads, Error* error = nullptr);
// Fills GSRendererSW's vertex converters with the code of the level the same rule picks.
void GSFillVertexConverters(VectorIsa level);

// The factories and converter fillers of each level.
#define GS_RENDERER_SW_DECLARATIONS \
	GSRenderer* CreateGSRendererSW(const GSStateOptions& options, uint16_t extraThreads, Error* error = nullptr); \
	void GSFillVertexConverters(); \
	/* The level's converter of a table index (ConverterIndex). */ \
	GSVertexConverter VertexConverterAt(uint32_t index);

namespace isa_sse4
{
	GS_RENDERER_SW_DECLARATIONS
} // namespace isa_sse4

namespace isa_avx
{
	GS_RENDERER_SW_DECLARATIONS
} // namespace isa_avx

namespace isa_avx2
{
	GS_RENDERER_SW_DECLARATIONS
} // namespace isa_avx2

#undef GS_RENDERER_SW_DECLARATIONS
