#pragma once

#include "GSTextureCacheInspector.h"
#include "GifStreamBuilder.h"
#include "RecordingDevice.h"

#include "core/GS/Renderers/HW/GSRendererHW.h"

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <vector>

namespace kvex::test
{
	// The hardware renderer with what its later stages and the tests need to see: the draw being
	// handed off (its vertices, indices, rectangle, trace and contexts), the display state, the
	// transfer list, and a hook that runs inside each draw once its working registers are loaded,
	// so that a test asks the draw tests what the pipeline would ask. Allocations of the draw
	// storage can be made to fail.
	class GSRendererHWTestAccess : public GSRendererHW
	{
	public:
		using GSRendererHW::GSRendererHW;

		// Called from every draw with the draw still current.
		void OnDraw(std::function<void(GSRendererHWTestAccess&)> hook) { m_drawHook = std::move(hook); }
		// With full, draws run the renderer's whole pipeline; otherwise (the default, for the
		// tests of the routines the pipeline calls) they only load the working registers.
		void RunPipeline(bool full) { m_fullPipeline = full; }
		// Called from every draw before the renderer starts on it, with the vertex trace taken,
		// so that a test can put the draw into states streams cannot reach.
		void BeforeDraw(std::function<void(GSRendererHWTestAccess&)> hook) { m_beforeHook = std::move(hook); }
		void RenderDraw() override;
		uint32_t DrawCount() const { return m_draws; }

		// From now on the draw queue's allocations fail after this many have succeeded; negative:
		// all succeed.
		void FailAllocationsAfter(int allocations) { m_allocationsLeft = allocations; }

		GSVertexBuffer& Vertices() { return *m_vertexBuffer; }
		GSIndexBuffer& Indices() { return *m_indexBuffer; }
		uint32_t VertexCapacity() const { return m_vertexCapacity; }
		GSRect& DrawRect() { return m_drawRect; }
		GSRect& UnclippedDrawRect() { return m_drawAreaUnscissored; }
		GSContextRegisters& DrawContextRegisters() { return *m_context; }
		GSDrawingEnvironment& Env() { return env; }
		// The environment the draw being handed off reads (the queued one).
		GSDrawingEnvironment& DrawEnv() { return *m_drawEnv; }
		GIFRegPRIM& Prim() { return *m_prim; }
		GSVertexTraceState& Trace() { return m_vertexTrace; }
		GSPCRTCState& Display() { return m_pcrtc; }
		std::vector<GSTransferRecord>& Transfers() { return m_transferRecords; }
		GSPrimOverlap PrimOverlap() const { return m_primOverlap; }
		void SetPrimOverlap(GSPrimOverlap overlap) { m_primOverlap = overlap; }
		const GSDrawListCounts& DrawList() const { return m_drawListCounts; }
		bool NativeResolution() const { return m_nativeResolution; }
		bool Mipmap() const { return m_mipmap; }
		void SetPendingContext(int32_t context) { m_pendingContext = context; }

	protected:
		void* AllocateDrawStorage(size_t bytes) override;

	private:
		std::function<void(GSRendererHWTestAccess&)> m_drawHook;
		std::function<void(GSRendererHWTestAccess&)> m_beforeHook;
		bool m_fullPipeline = false;
		uint32_t m_draws = 0;
		int m_allocationsLeft = -1;
	};

	// A hardware renderer over the recording device (the active device for the harness's life)
	// with a chosen feature profile, given GS options and its own privileged registers: GIF
	// streams go in, and out come the device log, the submitted hardware draws and the cache's
	// records. The renderer goes before the device, so everything it held is back in the pool.
	class GSRendererHWHarness
	{
	public:
		explicit GSRendererHWHarness(const OlvixConfig::GraphicsOptions& options = {},
			const GSDeviceFeatures& features = RecordingDevice::NullFeatures(), const GSStateOptions& stateOptions = {});
		~GSRendererHWHarness();

		GSRendererHWHarness(const GSRendererHWHarness&) = delete;
		GSRendererHWHarness& operator=(const GSRendererHWHarness&) = delete;

		// The stream on a path, in one call.
		void Send(const GifStreamBuilder& stream, GifPath path = GifPath::Path2);
		// Draws what is queued.
		void Flush();
		// The display state taken from the privileged registers, as the GS front does at a vsync.
		void UpdateDisplay();

		const std::vector<DeviceCall>& DeviceLog() const { return device.Calls(); }
		const std::deque<RecordedHwDraw>& SubmittedDraws() const { return device.HwDraws(); }
		GSTextureCacheInspector& Cache() { return *inspector; }

		RecordingDevice device;

	private:
		ActiveDeviceScope m_active{&device};

	public:
		std::unique_ptr<GSPrivilegedRegisters> regs;
		std::unique_ptr<GSRendererHWTestAccess> renderer;
		std::unique_ptr<GSTextureCacheInspector> inspector;
	};

	// Register values for streams that set up scissors and transfers.
	namespace HwReg
	{
		uint64_t Scissor(int32_t x0, int32_t y0, int32_t x1, int32_t y1);
		uint64_t BitBltBuf(uint32_t sbp, uint32_t sbw, uint32_t spsm, uint32_t dbp, uint32_t dbw, uint32_t dpsm);
		uint64_t TrxPos(uint32_t sx, uint32_t sy, uint32_t dx, uint32_t dy);
		uint64_t TrxReg(uint32_t w, uint32_t h);
	} // namespace HwReg
} // namespace kvex::test
