#pragma once

#include "core/GS/State/GSDrawAnalysis.h"
#include "core/GS/State/GSFreezeData.h"
#include "core/GS/State/GSGifPath.h"
#include "core/GS/Memory/GSLocalMemory.h"
#include "core/GS/State/GSPCRTCState.h"
#include "core/GS/GSPerfCounters.h"
#include "core/GS/State/GSRecords.h"
#include "core/GS/State/GSRegisters.h"
#include "core/GS/State/GSStateOptions.h"
#include "core/GS/Memory/GSTypes.h"
#include "core/GS/Renderers/HW/GSVertexTrace.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class Error;
class GSDumpBase;

// The forms in which a vertex position reaches the GS, in the order the per-primitive handler
// tables hold them.
enum class GSVertexHandlerKind : uint32_t
{
	PackedXYZF2,
	PackedXYZF3,
	PackedXYZ2,
	PackedXYZ3,
	AdXYZF2,
	AdXYZF3,
	AdXYZ2,
	AdXYZ3,
	LoopSTQRGBAXYZF2,
	LoopSTQRGBAXYZ2,
};

// Vertex storage of one draw slot.
struct GSVertexBuffer
{
	GSGuestVertex* vertices; // capacity + 3 entries, 32-byte aligned
	GSGuestVertex* copy; // scratch of the same size for the renderer; never kept on growth
	uint32_t head; // first vertex no completed primitive has consumed
	uint32_t tail; // vertices stored
	uint32_t next; // first vertex not used by an emitted primitive
	uint32_t xyTail; // positions pushed into the ring; the next goes to xyTail & 3
	int32_t xyRing[4][4]; // window positions (XY minus XYOFFSET) of the last four vertices, x, y, x, y
	int32_t xyHead[4]; // the fan's first position
};

// Index storage of one draw slot.
struct GSIndexBuffer
{
	uint16_t* indices; // capacity x 6 entries, 32-byte aligned
	uint32_t count;
};

// What a slot remembers of the state its draw was queued under.
struct GSQueuedDrawState
{
	GSDrawingEnvironment env;
	int32_t contextIndex;
	uint32_t dirtyRegs;
	GSRect drawRect;
};

// The GS state machine and the base of every renderer. It owns the register state, the GIF path
// state, the current vertex, the draw queue and the 4 MB local memory, and sends every register
// write through tables of member-function handlers. A PRIM write re-points the vertex handlers
// for the primitive type and an option change reinstalls the tables, so no handler tests the
// primitive type or an option per write. Used on the GS thread only.
class GSState
{
	// The software pipeline's draw set-up and the hardware renderer's CPU path read the current
	// draw's buffers, registers and trace, and append transfer records, as the renderers do.
	friend class GSScanlineSetup;
	friend class GSCpuPrimitiveRenderer;

public:
	using RegisterHandler = void (GSState::*)(const uint64_t* data);
	using LoopHandler = void (GSState::*)(const uint64_t* data, uint32_t qwords);

	static constexpr size_t TransferBufferSize = 4 * 1024 * 1024;
	static constexpr int MaxQueuedDraws = 3;

	// A state whose local memory or transfer buffer cannot be allocated reports it (assertion
	// handler and error) and is not valid: it may be destroyed, nothing else.
	explicit GSState(const GSStateOptions& options, Error* error = nullptr);
	virtual ~GSState();

	bool IsValid() const { return m_mem.IsValid() && m_transfer.buffer != nullptr; }

	GSState(const GSState&) = delete;
	GSState& operator=(const GSState&) = delete;

	// Whether the renderer draws this draw's AA1 coverage as alpha. The base answers false and
	// notes once that a renderer did not say (the null renderer never does); the GS thread goes on.
	virtual bool IsCoverageAlphaSupported();
	// Draws what is queued, then puts registers, contexts, paths and the draw queue back to their
	// power-on values. A soft reset with a hardware renderer also disables the sub-pixel scissors.
	virtual void ResetState(bool hardwareReset);
	// Called by ApplyOptions with the options that were in force before.
	virtual void OnOptionsChanged(const GSStateOptions& previous);
	// Draws the current queued draw: the vertices and indices of the current slot under the draw
	// environment and context.
	virtual void RenderDraw() = 0;
	virtual void PurgeTextureCache(bool sources, bool targets, bool hashCache);
	virtual void WriteBackTextureCache();
	virtual void OnVideoMemoryWritten(const GIFRegBITBLTBUF& BITBLTBUF, const GSRect& rect);
	virtual void OnVideoMemoryRead(const GIFRegBITBLTBUF& BITBLTBUF, const GSRect& rect, bool clut);
	virtual void CopyLocalToLocal();

	// GIF data of each path: qwords quadwords of 16 bytes at mem, which is 16-byte aligned as GIF
	// data always is. Each continues the packet its path left open. PATH1 stops at the end of a
	// packet and never carries one over to the next call.
	void TransferPath1(const uint8_t* mem, uint32_t qwords);
	void TransferPath2(const uint8_t* mem, uint32_t qwords);
	void TransferPath3(const uint8_t* mem, uint32_t qwords);
	void TransferQueued(const uint8_t* mem, uint32_t qwords);
	// PATH1 from a 16 KB VU1 data-memory block at a byte address; the packet runs at most to the
	// end of the block, and an address at or past the end gives an empty transfer. Block plus
	// address must be 16-byte aligned; anything else is reported as a programming error and
	// transfers nothing.
	void TransferPath1Block(const uint8_t* vu1Block, uint32_t address);

	// Drops the packets the paths were working on, by GIFPathMask: PATH1 with the queued data,
	// PATH2, PATH3. Also ends any image transfer and starts Q at 1 again.
	void SoftResetPaths(uint32_t mask);

	// Replaces the options and lets the state (and the renderer) react.
	void ApplyOptions(const GSStateOptions& options);
	const GSStateOptions& Options() const { return m_options; }

	void InstallRegisterHandlers();

	// The privileged register block, owned by the caller; set once after construction.
	void SetPrivilegedRegisters(const GSPrivilegedRegisters* regs) { m_regs = regs; }
	const GSPrivilegedRegisters* PrivilegedRegisters() const { return m_regs; }

	// Display state from the privileged registers.
	int32_t DetectVideoMode() const;
	bool TimingIsInterlaced() const;
	void UpdateDisplayState();
	// Refresh rate of the video mode in Hz; 0 for a mode it cannot tell (logged), which callers
	// must treat as unknown rather than divide by.
	float VideoModeRefreshRate() const;
	GSPCRTCState& PCRTC() { return m_pcrtc; }
	const GSPCRTCState& PCRTC() const { return m_pcrtc; }
	// True while SCANMSK line masking was in use in the last frames.
	bool ScanMaskActive() const { return m_scanMaskCounter != 0; }

	// Draw queue. A flush completes the pending image write and draws what is queued; the reason
	// (GSFlushReason) goes with the draw to the renderer and the dumps.
	void FlushWithReason(uint32_t reason);
	void FlushPendingWrite();
	// Draws the slots in order; keepReason false turns every reason but VSYNC into CONTEXT CHANGE,
	// and with several slots only the current one keeps it. firstOnly stops after slot 0.
	void FlushQueuedDraws(bool firstOnly, bool keepReason, uint32_t reason);
	// Draws the current slot under the queued environment. A VSYNC flush leaves a draw queued when
	// it renders into no framebuffer an enabled display circuit shows.
	void FlushOneDraw(uint32_t reason);
	// Moves the slots that still hold indices, and the current one, to the front.
	void CompactDrawQueue();
	// Grows every slot's arrays by half (to at least 10,000 vertices), keeping their contents.
	// When memory runs out the failure goes to the assertion handler and everything stays as it
	// was: false, and the capacity has not grown, so the caller must not append.
	bool EnlargeVertexStorage();
	void SelectDrawingContext();
	// Makes a slot the current one: the records the kick appends to, and the quad answers, which
	// belong to the draw they were computed for.
	void MakeSlotCurrent(int32_t slot);

	// Whether the current draw's triangles form axis-aligned quads: touching one another
	// (adjacent) or 8 pixels apart (stepped, as column-by-column copies draw them). Each flavour
	// is computed once per draw; the hand-off forgets both.
	bool IsQuadList(bool stepped);
	bool IsAdjacentQuadList();
	bool IsSteppedQuadList();

	// The draw being handed off: the PRIM and drawing context the renderer and the vertex trace read.
	const GIFRegPRIM& DrawPrim() const { return *m_prim; }
	const GSContextRegisters& DrawContext() const { return *m_context; }
	const GSVertexTraceState& VertexTrace() const { return m_vertexTrace; }

	// What the renderers ask about the draw being handed off: its PRIM, current context, vertices
	// and indices, and the vertex trace taken of them.
	//
	// Draw properties (GSDrawProperties.cpp). The alpha range is the one piece of state: computed
	// on first need with an unknown texture alpha (0, 500), it lasts until the next trace. A
	// texture alpha maximum of 500 or more means unknown: TEXA or the palette stand in for it. A
	// call with the full range (0, 255) keeps a range already computed.
	void ComputeDrawAlphaRange(int32_t tmin, int32_t tmax);
	// Narrows the frame alpha range to the values that pass the test ATST with AREF.
	void AlphaRangeForTest(int32_t atst, int32_t aref);
	// When the alpha test has one outcome for the whole draw, folds the failing case into the
	// frame and depth write masks and answers true; false when the outcome differs by pixel.
	bool ResolveAlphaTestMasks(uint32_t& fm, uint32_t& zm);
	// An AA1 line or triangle without blending whose coverage the renderer cannot draw.
	bool CoverageAlphaUnsupported();
	bool IsFlatShaded() const;
	// Whether blending leaves the source colour as it is, so the draw just overwrites.
	bool DrawReplacesDestination();
	bool DrawUsesMipmaps() const;
	// DrawUsesMipmaps, and the mipmap option on.
	bool MipmapEnabledForDraw() const;
	bool DrawUsesAA1() const;

	// Texture coordinates (GSTextureRange.cpp, GSLargeSTRewrite.cpp). The texels of the texture
	// TEX0 and CLAMP describe that the draw can read, trimmed by the scissor where the draw is a
	// rectangle; the edges say which ends of that range it reaches.
	void ComputeTextureRange(GSTextureRange& out, const GIFRegTEX0& TEX0, const GIFRegCLAMP& CLAMP, bool linear,
		bool clampToTextureSize);
	// The range [low, high) of (u AND mask) OR fix for u from min to max; true when it may wrap.
	static bool RegionRepeatRange(int32_t fix, int32_t mask, int32_t min, int32_t max, int32_t& low, int32_t& high);
	// The current context's TEX0 for one of its mip levels (0-6), base and width from MIPTBP1 and
	// MIPTBP2 and the size halved per level. Another level is logged and keeps the base.
	void Tex0ForMipLevel(GIFRegTEX0& out, int32_t level) const;
	// Rewrites STQ coordinates at or beyond the limit (in texture sizes), or not numbers, to the
	// limit or 0 per primitive, so that limited precision reads no garbage. The draw is de-indexed
	// first; one of 65,536 indices or more is left alone (logged).
	void RewriteLargeST(float limitS, float limitT, bool onlyClampedAxes);

	// Quads and coverage (GSQuadCoverage.cpp). A triangle pair at indices that covers an
	// axis-aligned rectangle gives its opposite corners; a sprite gives its two vertices.
	bool TrianglePairAsQuad(const GSGuestVertex* vertices, const uint16_t* indices, GSGuestVertex& corner0, GSGuestVertex& corner1) const;
	bool TrianglePairAsQuadSTQ(const GSGuestVertex* vertices, const uint16_t* indices, GSGuestVertex& corner0, GSGuestVertex& corner1) const;
	// Position (pixels) and texture (texels) rectangles {x0, y0, x1, y1} of two opposite corners.
	// Paired keeps the texture rectangle following the corners, so it may run backwards.
	void QuadRectAndCoords(const GSGuestVertex& corner0, const GSGuestVertex& corner1, float (&pos)[4], float (&tex)[4], bool paired) const;
	// Snaps a quad to the pixel centres it covers, moving its texture rectangle along.
	static void NormalizeQuadRect(float (&pos)[4], float (&tex)[4], bool restoreOrientation);
	bool SpritesCoverWithoutGaps();
	void ClassifyGapFreeCoverage();
	GSCoverageClass CoverageClass() const { return m_coverageClass; }
	int32_t PageLayout() const { return m_pageLayout; }
	// The adjacent flavour of the quad-list test, as the analyses ask it.
	bool TrianglesFormQuads() { return IsAdjacentQuadList(); }

	// Overlap and batching (GSDrawBatching.cpp). Splits the draw's primitives in order into
	// batches of which no two share a pixel. saveCounts and saveBoxes append each batch to
	// DrawListCounts and DrawListBoxes (the caller empties them); with a limit and no saving, the
	// scan stops once that many batches are found; without either it stops at the first overlap.
	GSPrimOverlap CheckPrimitiveOverlap(bool saveCounts, bool saveBoxes, float boxScale, uint32_t* limit);
	GSPrimOverlap CheckPointOverlap(bool saveCounts, bool saveBoxes, float boxScale, uint32_t* limit);
	GSPrimOverlap CheckLineOverlap(bool saveCounts, bool saveBoxes, float boxScale, uint32_t* limit);
	GSPrimOverlap CheckTriangleOverlap(bool saveCounts, bool saveBoxes, float boxScale, uint32_t* limit);
	GSPrimOverlap CheckSpriteOverlap(bool saveCounts, bool saveBoxes, float boxScale, uint32_t* limit);
	// A quick answer without a full scan where one is possible.
	GSPrimOverlap ClassifyTriangleOverlap(bool saveCounts);
	// Runs of triangles starting at index position start that form one batching unit: a strip
	// turning one way, a fan, or parallel strips side by side. count is in indices.
	bool FindStripRun(uint32_t start, uint32_t& count, GSPrimitiveBoxes& boxes) const;
	bool FindFanRun(uint32_t start, uint32_t& count, GSPrimitiveBoxes& boxes) const;
	bool FindStripChain(uint32_t start, uint32_t& count, GSPrimitiveBoxes& boxes);
	GSDrawListCounts& DrawListCounts() { return m_drawListCounts; }
	GSDrawListBoxes& DrawListBoxes() { return m_drawListBoxes; }

	// Debug dumps of the draw being handed off, into the renderer's dump folder, named by the draw
	// counter: its registers (context), its vertices with the trace's ranges, and the transfers
	// that came before it. A file that cannot be written is skipped (the first such failure is
	// logged) and the draw goes on.
	void DumpDrawInfo(bool context, bool vertices, bool transfers);
	void DumpVertices(const std::string& path);
	void DumpTransferText(const std::string& path);
	void DumpTransferImages();

	// Tests the vertex kick makes on the draw queue. PendingChangesNeedFlush: whether the register
	// changes since the queued draw started affect it (a false answer forgets them).
	// QueuedDrawOverlapCheck: with draw buffering, whether the primitive that n vertices close,
	// the first of a freshly opened or resumed slot, may land out of order with the queued draws.
	// SpriteKickCheck: whether the draw's first sprite has the shape of a channel shuffle.
	bool PendingChangesNeedFlush();
	bool QueuedDrawOverlapCheck(uint32_t n);
	bool SpriteKickCheck();
	// Draw buffering: at a kick after register changes, whether the queued draws may stay queued
	// because a slot with the live state is resumed or a new one is opened. False means the caller
	// flushes.
	bool CheckFlushOnRegisterWrite();
	// Opens a new slot for a new register state, carrying the open vertices of a strip or fan.
	void StartNextQueuedDraw();

	// Host-to-local image data of the running transfer.
	void WriteImageData(const uint8_t* src, int len);
	// Draws the queued draws that use the memory the transfer registers describe, so that each
	// sees memory as it was when it was queued: write for uploads and moves (the destination),
	// read for read-backs and moves (the source).
	void CheckTransferOverlap(bool write, bool read);

	// Local-to-host image data. The whole rectangle is read into the transfer buffer on the first
	// request and handed out from there; dst is not used by the preparation.
	void PrepareLocalRead(uint8_t* dst, int qwords);
	void ReadImageData(uint8_t* dst, int len);
	// The download FIFO: qwords quadwords of the prepared read, also recorded in a running dump.
	void CopyOutTransfer(uint8_t* dst, int qwords);
	// Reads the rectangle the given registers describe without flushing anything and without
	// touching the running transfer.
	void SnapshotLocalMemory(uint8_t* dst, int qwords, const GIFRegBITBLTBUF& BITBLTBUF, const GIFRegTRXPOS& TRXPOS,
		const GIFRegTRXREG& TRXREG);

	// The freeze data: 0 on success, -1 otherwise. With sizeOnly the size alone is stored.
	int FreezeTo(GSFreezeData& data, bool sizeOnly);
	// A block that is rejected (too short, a version this code does not know, or a transfer or
	// path state that does not hold together) changes nothing.
	int DefrostFrom(const GSFreezeData* data);

	// The writes into GS memory since the last vertical sync, newest last.
	const std::vector<GSTransferRecord>& TransferRecords() const { return m_transferRecords; }

	void LoadTEX0Context1(const GIFRegTEX0& TEX0);
	void LoadTEX0Context2(const GIFRegTEX0& TEX0);

	// A file path in the draw-dump folder of the running renderer, the name formatted printf-style.
	std::string DumpDrawText(const char* format, ...) const __attribute__((format(printf, 2, 3)));

	GSLocalMemory& LocalMemory() { return m_mem; }
	const GSLocalMemory& LocalMemory() const { return m_mem; }

	// The GS draw number (draws handed off and composed frames), the upload counter and the draw
	// number of the last transfer: process-wide, reset by each construction. Atomic, as the
	// renderer's threads and the debug tools read them while the GS thread counts.
	static std::atomic<int64_t> s_drawCounter;
	static std::atomic<uint64_t> s_uploadCounter;
	static std::atomic<uint64_t> s_lastTransferDraw;
	// The GS frame number the dump range is checked against; loading a state starts it at 0.
	static std::atomic<int32_t> s_frameNumber;

protected:
	// Register handlers, one per register and form; the tables point at them.
	void WriteNop(const uint64_t* data);
	void WritePRIM(const uint64_t* data);
	void WritePackedRGBAQ(const uint64_t* data);
	void WritePackedST(const uint64_t* data);
	void WritePackedUV(const uint64_t* data);
	void WritePackedUVAlt(const uint64_t* data);
	void WritePackedFOG(const uint64_t* data);
	void WritePackedAD(const uint64_t* data);
	void WriteRGBAQ(const uint64_t* data);
	void WriteST(const uint64_t* data);
	void WriteUV(const uint64_t* data);
	void WriteUVAlt(const uint64_t* data);
	void WriteFOG(const uint64_t* data);
	void WriteTEX0Context1(const uint64_t* data);
	void WriteTEX0Context2(const uint64_t* data);
	void WriteCLAMPContext1(const uint64_t* data);
	void WriteCLAMPContext2(const uint64_t* data);
	template <int N> void WriteTEX0(const uint64_t* data);
	template <int N> void WriteCLAMP(const uint64_t* data);
	template <int N> void WriteTEX1(const uint64_t* data);
	template <int N> void WriteTEX2(const uint64_t* data);
	template <int N> void WriteXYOFFSET(const uint64_t* data);
	template <int N> void WriteMIPTBP1(const uint64_t* data);
	template <int N> void WriteMIPTBP2(const uint64_t* data);
	template <int N> void WriteSCISSOR(const uint64_t* data);
	template <int N> void WriteALPHA(const uint64_t* data);
	template <int N> void WriteTEST(const uint64_t* data);
	template <int N> void WriteFBA(const uint64_t* data);
	template <int N> void WriteFRAME(const uint64_t* data);
	template <int N> void WriteZBUF(const uint64_t* data);
	void WritePRMODECONT(const uint64_t* data);
	void WritePRMODE(const uint64_t* data);
	void WriteTEXCLUT(const uint64_t* data);
	void WriteSCANMSK(const uint64_t* data);
	void WriteTEXA(const uint64_t* data);
	void WriteFOGCOL(const uint64_t* data);
	void WriteTEXFLUSH(const uint64_t* data);
	void WriteDIMX(const uint64_t* data);
	void WriteDTHE(const uint64_t* data);
	void WriteCOLCLAMP(const uint64_t* data);
	void WritePABE(const uint64_t* data);
	void WriteBITBLTBUF(const uint64_t* data);
	void WriteTRXPOS(const uint64_t* data);
	void WriteTRXREG(const uint64_t* data);
	void WriteTRXDIR(const uint64_t* data);
	void WriteHWREG(const uint64_t* data);

	template <int N> void LoadTEX0(const GIFRegTEX0& TEX0);
	// Before a CLUT load and before a draw: asks the CLUT whether a queued draw renders into the
	// memory its pending load reads, stopping at the first one that does. True when one does.
	bool CheckQueuedDrawsAgainstClutSource();
	// Tells the renderer which memory a CLUT load of TEX0 reads, so that it can write it back first.
	void NotifyClutRead(const GIFRegTEX0& TEX0);
	// Sets or clears one dirty bit by whether the masked fields differ from the queued draw's.
	void MarkDirty(uint32_t bit, uint64_t changed) { m_dirtyRegs = changed ? (m_dirtyRegs | bit) : (m_dirtyRegs & ~bit); }
	// Whether context N is the one the queued draw uses, so its registers count as dirty.
	template <int N> bool IsQueuedContext() const { return queuedEnv.PRIM.CTXT == static_cast<uint64_t>(N); }
	// Copies the XY-offset pair and the scissor-empty flag of the current context.
	void RefreshContextCache();
	// Rebuilds the frame and depth offsets of a context for a FRAME/ZBUF pair about to be stored.
	void RebuildFrameOffsets(GSContextRegisters& ctx, const GIFRegFRAME& FRAME, const GIFRegZBUF& ZBUF);

	// Fills the per-primitive vertex handler tables; autoFlush picks the members with the
	// auto-flush test where a primitive type has both.
	void InstallVertexHandlerFamily(bool autoFlush);
	// Points the active vertex and loop slots at the members of a primitive type.
	void UseVertexHandlersOf(uint32_t primType);
	template <uint32_t Prim> void InstallVertexHandlersOf(bool autoFlush);
	// The vertex handler family: one member per primitive type, register form and flush mode.
	template <uint32_t Prim, GSVertexHandlerKind Kind, bool AutoFlush> void VertexHandler(const uint64_t* data);
	template <uint32_t Prim, GSVertexHandlerKind Kind, bool AutoFlush> void VertexHandler(const uint64_t* data, uint32_t qwords);
	// The steps of the kick the members share (GSVertexKick.cpp).
	void FlushIfPendingChangesMatter(bool adcGate);
	template <uint32_t Prim, bool Kicks, bool AutoFlush> void KickVertex(bool adc);
	template <uint32_t Prim> bool PrimitivePassesTests(const GSVertexBuffer& vb, int32_t box[4]);
	// Whether the texture of the primitive the current vertex closes lies in memory the queued
	// primitives have drawn (GSAutoFlush.cpp).
	template <uint32_t Prim> bool AutoFlushOverlapDetected();
	// The sprite draws that move colour channels through a texture in their own frame, which the
	// auto-flush test lets through.
	bool IsChannelShuffleSprite();
	// RewriteLargeST per primitive class, on the de-indexed draw: limits and considered axes S, T.
	void RewriteLargeSTPoints(const float limit[2], const bool considered[2]);
	void RewriteLargeSTLines(const float limit[2], const bool considered[2]);
	void RewriteLargeSTTriangles(const float limit[2], const bool considered[2]);
	void RewriteLargeSTSprites(const float limit[2], const bool considered[2]);
	void LimitDepthOfCurrentVertex();
	// Grows the storage when the slot is full; false when it could not, the open primitive given up.
	bool MakeRoomForVertices(GSVertexBuffer& vb);
	void StartQueuedDraw();
	void GrowDrawRect(const int32_t box[4], bool hadIndices);
	// Draw buffering (GSDrawBuffering.cpp).
	bool QueueMayKeepDraws() const;
	int FindSlotWithLiveState() const;
	bool TryOpenNextQueuedDraw();
	void ResumeQueuedDraw(int slot);

	// Every call through a handler table goes through these. Taking the handler as an argument
	// also keeps GCC 12 from miscompiling a call through an indexed member-pointer array when
	// both sanitizers are on.
	GS_FORCEINLINE void Dispatch(RegisterHandler handler, const uint64_t* data) { (this->*handler)(data); }
	GS_FORCEINLINE void Dispatch(LoopHandler handler, const uint64_t* data, uint32_t qwords) { (this->*handler)(data, qwords); }

	template <int Path> void TransferGif(const uint8_t* mem, uint32_t qwords);
	void ReadGifTag(GSGifPathState& path, const uint8_t* mem);

	// Adds a write to the transfer list, widening the newest record instead when it has the same
	// kind and destination base block.
	void RecordTransfer(uint32_t kind, const GIFRegBITBLTBUF& BITBLTBUF, const GSRect& rect);

	// Where the draw queue's arrays come from: 32-byte aligned, null when memory runs out.
	virtual void* AllocateDrawStorage(size_t bytes);

	// Hands the current slot to the renderer (through the vertex trace, the texture-coordinate
	// rounding and the dumps), counts it, and empties the slot but for a primitive still open.
	void HandOffDraw();
	void RoundTextureCoordinates(uint32_t primType);
	void ReleaseDrawQueue();
	void SetUpDrawQueue();
	// queuedEnv takes a slot's saved registers, and the derived state of the context it used.
	void LoadQueuedEnvFromSlot(int32_t slot);
	// Whether the live draw rectangle lies in a framebuffer an enabled circuit displays.
	bool QueuedDrawIsDisplayed() const;
	void ForgetQuadAnswers();
	// A dump file could not be written: the first such failure of this state is logged.
	void NoteDumpFailure(const std::string& path);

	RegisterHandler& PackedHandler(GIFPackedRegister r) { return m_packedHandlers[static_cast<uint32_t>(r)]; }
	RegisterHandler& AdHandler(GIFRegAddress r) { return m_adHandlers[static_cast<uint32_t>(r)]; }

	RegisterHandler m_packedHandlers[16];
	RegisterHandler m_packedVertexHandlers[8][4]; // XYZF2, XYZF3, XYZ2, XYZ3
	RegisterHandler m_adHandlers[256];
	RegisterHandler m_adVertexHandlers[8][4]; // XYZF2, XYZF3, XYZ2, XYZ3
	LoopHandler m_loopHandlers[2]; // STQ+RGBA+XYZF2, STQ+RGBA+XYZ2 of the current type
	LoopHandler m_loopVertexHandlers[8][2];

	GSTransferState m_transfer;
	std::vector<GSTransferRecord> m_transferRecords;
	std::unique_ptr<GSDumpBase> m_dump; // the GS dump being written, if any

	alignas(32) GSGuestVertex m_vertex; // the current vertex
	float m_pendingQ; // the Q that packed STQ leaves for the next packed RGBA

	uint64_t m_xyOffset[2]; // XY-offset pair of the current context

	// The draw queue: up to three slots, one unless draw buffering is on.
	int32_t m_slotCount;
	int32_t m_currentSlot;
	bool m_freshSlot;
	uint32_t m_vertexCapacity; // vertices a slot holds, the allocation minus 3
	GSVertexBuffer m_vertexBuffers[MaxQueuedDraws];
	GSVertexBuffer* m_vertexBuffer;
	GSIndexBuffer m_indexBuffers[MaxQueuedDraws];
	GSIndexBuffer* m_indexBuffer;
	GSGuestVertex* m_drawVertices;
	uint16_t* m_drawIndices;
	GSQueuedDrawState m_slotStates[MaxQueuedDraws];

	GSGifPathState m_paths[4]; // PATH1, PATH2, PATH3, queued data

	GIFRegPRIM* m_prim; // the PRIM the handlers and the kick read
	const GSPrivilegedRegisters* m_regs;

	GSLocalMemory m_mem;

	GSDrawingEnvironment env; // what the registers hold now
	GSDrawingEnvironment queuedEnv; // what they held when the queued draw started
	GSDrawingEnvironment m_scratchEnv;

	GSDrawingEnvironment* m_drawEnv; // the environment the draw code reads
	GSContextRegisters* m_context; // the current context within it
	bool m_scissorEmpty;
	bool m_nativeResolution;
	bool m_mipmap;
	bool m_texFlush;
	bool m_uvFromPacked;
	bool m_clutChanged; // a CLUT load changed the palette's base; the renderer clears it
	uint8_t m_scanMaskCounter;
	uint32_t m_dirtyRegs; // GSDirtyRegisterBits
	int32_t m_pendingContext; // context of the queued draw, -1 while nothing is queued
	GSRect m_drawRect;

	GSVertexTraceState m_vertexTrace;
	// The pixels the renderer's draw covers, set by it before it asks the analyses: after and
	// before the scissor.
	GSRect m_drawArea;
	GSRect m_drawAreaUnscissored;
	GSDrawListCounts m_drawListCounts;
	GSDrawListBoxes m_drawListBoxes;
	GSCoverageClass m_coverageClass;
	int32_t m_pageLayout;
	// The strip run the chain finder looked at last and could not join, for the next position.
	struct
	{
		bool filled;
		uint32_t start;
		uint32_t count;
		GSPrimitiveBoxes boxes;
	} m_stripRunCache;
	bool m_coverageAlphaNoted;
	// Cached answers of the two quad tests for the current draw.
	struct QuadAnswer
	{
		bool computed;
		bool answer;
	};
	QuadAnswer m_adjacentQuads;
	QuadAnswer m_steppedQuads;
	uint32_t m_displayedFrameDraws; // draws into a displayed framebuffer; the renderer resets it at vsync
	bool m_dumpFailureLogged;

	GSPerfCounters m_perfSnapshot; // the live counters as the last per-draw statistics saw them
	uint32_t m_flushReason;
	GSPCRTCState m_pcrtc;

	GSStateOptions m_options;
};

// Adds one to the draw counter; the renderer calls it once per composed frame, so that frame and
// draw dumps share one numbering.
void GSIncrementFrameCounter();
