#pragma once

#include "core/GS/State/GSState.h"
#include "core/GS/Renderers/Common/GSRenderer.h"

#include <cstdint>
#include <functional>
#include <span>
#include <vector>

namespace kvex::test
{
	// One draw as the renderer was handed it.
	struct RecordedDraw
	{
		GIFRegPRIM PRIM;
		int contextIndex;
		GSContextRegisters context;
		std::vector<GSGuestVertex> vertices;
		std::vector<uint16_t> indices;
		uint32_t flushReason;
	};

	// A renderer notification about GS memory.
	struct RecordedMemoryEvent
	{
		bool write; // OnVideoMemoryWritten, else OnVideoMemoryRead
		GIFRegBITBLTBUF BITBLTBUF;
		GSRect rect;
		bool clut;
	};

	// One call of a loop handler (all remaining STQ, RGBA, XYZ loops of a tag at once).
	struct RecordedLoopCall
	{
		uint32_t kind; // 0 STQ+RGBA+XYZF2, 1 STQ+RGBA+XYZ2
		const uint64_t* data;
		uint32_t qwords;
	};

	// The state a GIF stream leaves behind, compared register by register.
	struct GSStateSnapshot
	{
		std::vector<uint64_t> registers; // env then queuedEnv: every register word and derived scissor
		GSGuestVertex vertex;
		uint32_t pendingQBits;
		std::vector<uint64_t> paths; // per path: tag, loops, registers, index, kind, register list
		uint32_t dirtyRegisters;
		bool textureFlush;
		std::vector<int32_t> transfer; // position, counters and write flag
		std::vector<uint8_t> transferData; // bytes received and not yet written to memory

		bool operator==(const GSStateSnapshot& other) const;
	};

	// A renderer that draws nothing and keeps everything it is handed: every draw (PRIM, context,
	// vertices, indices, flush reason) and every memory notification. Its display textures are
	// the ones a test sets, so the renderer base composes and presents them through whatever
	// device is active. Tests also use it to look at the state of the GSState under it.
	class RecordingRenderer : public GSRenderer
	{
	public:
		explicit RecordingRenderer(const GSStateOptions& options = {}, Error* error = nullptr);
		~RecordingRenderer() override;

		// The texture DisplayTexture answers for a circuit (-1 both from one framebuffer, 0, 1),
		// with its scale and vertical offset; null (the default) answers no texture.
		void SetDisplayTexture(int circuit, GSTexture* texture, float scale = 1.0f, int32_t verticalOffset = 0);
		// What FeedbackTexture answers; null by default.
		void SetFeedbackTexture(GSTexture* texture, float scale = 1.0f);
		GSTexture* DisplayTexture(int circuit, float& scale, int32_t& verticalOffset) override;
		GSTexture* FeedbackTexture(float& scale) override;
		// The circuits DisplayTexture was asked for, in order.
		const std::vector<int>& DisplayRequests() const { return m_displayRequests; }
		// The multiplier the renderer reports (1 by default), as an upscaling renderer would.
		void SetUpscaleMultiplier(float multiplier) { m_upscaleMultiplier = multiplier; }
		float UpscaleMultiplier() const override { return m_upscaleMultiplier; }

		// Records the draw, then runs the draw hook, if any, as a renderer's draw would.
		void RenderDraw() override;
		bool IsCoverageAlphaSupported() override { return m_coverageAlpha; }
		void SetCoverageAlphaSupported(bool supported) { m_coverageAlpha = supported; }
		// Called from every draw with the draw still current: the analyses see what a renderer's
		// draw sees.
		void OnDraw(std::function<void(RecordingRenderer&)> hook) { m_drawHook = std::move(hook); }
		void OnVideoMemoryWritten(const GIFRegBITBLTBUF& BITBLTBUF, const GSRect& rect) override;
		void OnVideoMemoryRead(const GIFRegBITBLTBUF& BITBLTBUF, const GSRect& rect, bool clut) override;

		const std::vector<RecordedDraw>& draws() const { return m_draws; }
		const std::vector<RecordedMemoryEvent>& memoryEvents() const { return m_memoryEvents; }
		// From now on (until the tables are installed again) loop handler calls are recorded and
		// then run as before.
		void RecordLoopCalls();
		const std::vector<RecordedLoopCall>& loopCalls() const { return m_loopCalls; }
		void ClearRecords();

		// Puts a draw into the current slot as the vertex kick does when one starts: the queued
		// environment becomes the live one and the dirty bits clear. drawRect is the pixel area
		// the draw covers.
		void QueueDraw(std::span<const GSGuestVertex> vertices, std::span<const uint16_t> indices, const GSRect& drawRect = {});
		// The same into a given slot, which becomes the current one, saving the live environment
		// with it as a buffered slot keeps it. Slots up to this one count as queued.
		void QueueDrawInSlot(int32_t slot, std::span<const GSGuestVertex> vertices, std::span<const uint16_t> indices,
			const GSRect& drawRect = {});
		// Runs the vertex trace over the current slot's draw as the hand-off does, under the live
		// PRIM and context, without handing the draw off.
		void TraceQueuedDraw();
		// The pixels a renderer's draw would compute for the current draw, after and before the
		// scissor, which the coverage analyses read.
		void SetDrawAreas(const GSRect& scissored, const GSRect& unscissored)
		{
			m_drawArea = scissored;
			m_drawAreaUnscissored = unscissored;
		}
		// From now on the draw queue's allocations fail after the given number have succeeded;
		// a negative number lets all succeed.
		void FailAllocationsAfter(int allocations) { m_allocationsLeft = allocations; }

		const GSDrawingEnvironment& Env() const { return env; }
		const GSDrawingEnvironment& QueuedEnv() const { return queuedEnv; }
		const GSGuestVertex& CurrentVertex() const { return m_vertex; }
		float PendingQ() const { return m_pendingQ; }
		const GSGifPathState& Path(int index) const { return m_paths[index]; }
		uint32_t DirtyRegisters() const { return m_dirtyRegs; }
		int32_t PendingContext() const { return m_pendingContext; }
		bool TextureFlush() const { return m_texFlush; }
		bool UvFromPacked() const { return m_uvFromPacked; }
		bool ClutChanged() const { return m_clutChanged; }
		bool ScissorEmpty() const { return m_scissorEmpty; }
		bool NativeResolution() const { return m_nativeResolution; }
		bool Mipmap() const { return m_mipmap; }
		uint32_t FlushReason() const { return m_flushReason; }
		const uint64_t* XyOffsetCache() const { return m_xyOffset; }
		const GSContextRegisters* CurrentContext() const { return m_context; }
		const GSTransferState& Transfer() const { return m_transfer; }
		const GSVertexBuffer& CurrentVertexBuffer() const { return *m_vertexBuffer; }
		GSVertexBuffer& CurrentVertexBuffer() { return *m_vertexBuffer; }
		const GSVertexBuffer& SlotVertexBuffer(int32_t slot) const { return m_vertexBuffers[slot]; }
		const GSIndexBuffer& SlotIndexBuffer(int32_t slot) const { return m_indexBuffers[slot]; }
		const GSQueuedDrawState& SlotState(int32_t slot) const { return m_slotStates[slot]; }
		int32_t CurrentSlot() const { return m_currentSlot; }
		const GSRect& DrawRect() const { return m_drawRect; }
		std::vector<GSTransferRecord>& Transfers() { return m_transferRecords; }
		uint32_t DisplayedFrameDraws() const { return m_displayedFrameDraws; }
		void SetDisplayedFrameDraws(uint32_t draws) { m_displayedFrameDraws = draws; }
		uint8_t ScanMaskCounter() const { return m_scanMaskCounter; }
		void SetScanMaskCounter(uint8_t counter) { m_scanMaskCounter = counter; }
		GSVertexTraceState& MutableVertexTrace() { return m_vertexTrace; }
		const GSIndexBuffer& CurrentIndexBuffer() const { return *m_indexBuffer; }
		uint32_t VertexCapacity() const { return m_vertexCapacity; }
		int32_t SlotCount() const { return m_slotCount; }
		bool FreshSlot() const { return m_freshSlot; }
		RegisterHandler AdHandler(uint32_t address) const { return m_adHandlers[address & 0xFF]; }
		RegisterHandler PackedHandler(uint32_t reg) const { return m_packedHandlers[reg & 15]; }
		RegisterHandler PackedVertexHandler(uint32_t prim, uint32_t kind) const { return m_packedVertexHandlers[prim & 7][kind & 3]; }
		RegisterHandler AdVertexHandler(uint32_t prim, uint32_t kind) const { return m_adVertexHandlers[prim & 7][kind & 3]; }
		LoopHandler LoopVertexHandler(uint32_t prim, uint32_t kind) const { return m_loopVertexHandlers[prim & 7][kind & 1]; }
		LoopHandler ActiveLoopHandler(uint32_t kind) const { return m_loopHandlers[kind & 1]; }

		GSStateSnapshot Snapshot() const;

	protected:
		void* AllocateDrawStorage(size_t bytes) override;

	private:
		template <uint32_t Kind>
		void RecordLoop(const uint64_t* data, uint32_t qwords);

		std::function<void(RecordingRenderer&)> m_drawHook;
		bool m_coverageAlpha = false;
		std::vector<RecordedDraw> m_draws;
		std::vector<RecordedMemoryEvent> m_memoryEvents;
		std::vector<RecordedLoopCall> m_loopCalls;
		LoopHandler m_recordedLoops[8][2] = {};
		int m_allocationsLeft = -1;

		struct DisplaySource
		{
			GSTexture* texture = nullptr;
			float scale = 1.0f;
			int32_t verticalOffset = 0;
		};
		DisplaySource m_displaySources[3]; // circuit -1, 0, 1
		DisplaySource m_feedbackSource;
		std::vector<int> m_displayRequests;
		float m_upscaleMultiplier = 1.0f;
	};

	// Formats a snapshot difference for a failed comparison.
	void PrintTo(const GSStateSnapshot& snapshot, std::ostream* os);
} // namespace kvex::test
