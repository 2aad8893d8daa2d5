/*
 * Owns the vertex and index storage of the slots and turns a flush into calls of HandOffDraw. A
 * flush runs from FlushWithReason through FlushQueuedDraws, which brings in the saved state of
 * each slot when several wait, to FlushOneDraw, which points the drawing state at queuedEnv and
 * back at env afterwards. CompactDrawQueue then closes the gaps that drawn slots leave.
 * SetUpDrawQueue must come before any of this, and later slot changes go through MakeSlotCurrent
 * so that the slot number and both buffer pointers agree.
 */
#include "core/GS/State/GSState.h"

#include "common/Assertions.h"
#include "common/Logging.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <type_traits>

// The draw queue: the vertex kick appends to the current slot, and the slot is handed to the
// renderer when a flush happens. With draw buffering off there is exactly one slot; with it on, up
// to three slots wait with the register state each was queued under.

namespace
{
	constexpr uint32_t kInitialVertexCount = 10000;

	// These values sit beside the registers and are copied instead of being worked out again. A
	// field added here has to be copied too, or a reloaded slot keeps the value of the slot before
	// it.
	void CopyContextDerivedState(GSContextRegisters& to, const GSContextRegisters& from)
	{
		std::copy(std::begin(from.scissor), std::end(from.scissor), std::begin(to.scissor));
		std::copy(std::begin(from.subpixelScissor), std::end(from.subpixelScissor), std::begin(to.subpixelScissor));
		to.xyOffset[0] = from.xyOffset[0];
		to.xyOffset[1] = from.xyOffset[1];
		to.frameOffset = from.frameOffset;
		to.zbufOffset = from.zbufOffset;
		to.pixelOffsets = from.pixelOffsets;
	}
} // namespace

void* GSState::AllocateDrawStorage(size_t bytes)
{
	// aligned_alloc expects a size that is a multiple of the alignment, so the size is rounded up:
	// 33 bytes become 64.
	return std::aligned_alloc(32, (bytes + 31) & ~size_t{31});
}

// Clears the buffer pointers without freeing them, so ReleaseDrawQueue has to run before a second
// call. The null pointers and the zero capacity make EnlargeVertexStorage allocate the initial
// size and copy nothing.
void GSState::SetUpDrawQueue()
{
	m_slotCount = 1;
	m_currentSlot = 0;
	m_freshSlot = false;
	m_vertexCapacity = 0;
	std::memset(static_cast<void*>(m_vertexBuffers), 0, sizeof(m_vertexBuffers));
	std::memset(static_cast<void*>(m_indexBuffers), 0, sizeof(m_indexBuffers));
	m_drawVertices = nullptr;
	m_drawIndices = nullptr;
	for (GSQueuedDrawState& state : m_slotStates)
	{
		state = {};
		state.dirtyRegs = 0xFFFF;
	}
	m_vertexBuffer = &m_vertexBuffers[0];
	m_indexBuffer = &m_indexBuffers[0];
	ForgetQuadAnswers();

	EnlargeVertexStorage();
	// With no indices queued, this also resets the pending context to -1 and the dirty registers
	// to 0.
	CompactDrawQueue();
}

void GSState::ReleaseDrawQueue()
{
	// Goes over every possible slot and not just m_slotCount of them, because storage is allocated
	// for all. The pointers are cleared so that a second call frees nothing twice.
	for (int i = 0; i < MaxQueuedDraws; i++)
	{
		std::free(m_vertexBuffers[i].vertices);
		std::free(m_vertexBuffers[i].copy);
		std::free(m_indexBuffers[i].indices);
		m_vertexBuffers[i].vertices = nullptr;
		m_vertexBuffers[i].copy = nullptr;
		m_indexBuffers[i].indices = nullptr;
	}
	std::free(m_drawVertices);
	std::free(m_drawIndices);
	m_drawVertices = nullptr;
	m_drawIndices = nullptr;
}

// Grows all slots together, since they share one capacity, and keeps queued vertices at their
// positions so the indices stay valid. Returns false when memory runs out. Pointers taken into the
// old storage are invalid after a success.
bool GSState::EnlargeVertexStorage()
{
	// The first call gives 10000. That leaves a capacity of 9997, so the next one allocates 9997 *
	// 3 / 2 = 14995.
	const uint64_t count = std::max<uint64_t>(kInitialVertexCount, uint64_t{m_vertexCapacity} * 3 / 2);
	const size_t vertexBytes = static_cast<size_t>(count) * sizeof(GSGuestVertex);
	const size_t indexBytes = static_cast<size_t>(count) * 6 * sizeof(uint16_t);

	// Everything new is allocated before anything old is let go, so a failure leaves every slot
	// with the storage and contents it had.
	GSGuestVertex* vertices[MaxQueuedDraws] = {};
	GSGuestVertex* copies[MaxQueuedDraws] = {};
	uint16_t* indices[MaxQueuedDraws] = {};
	GSGuestVertex* drawVertices = nullptr;
	uint16_t* drawIndices = nullptr;
	const char* failed = nullptr;
	// After the first failure the remaining calls do nothing and their pointers stay null, which
	// free accepts. The failed name decides which size the log reports.
	auto allocate = [&](auto*& out, size_t bytes, const char* what) {
		if (failed)
			return;
		out = static_cast<std::remove_reference_t<decltype(out)>>(AllocateDrawStorage(bytes));
		if (!out)
			failed = what;
	};
	for (int i = 0; i < MaxQueuedDraws; i++)
	{
		allocate(vertices[i], vertexBytes, "vertices");
		allocate(copies[i], vertexBytes, "vertices");
		allocate(indices[i], indexBytes, "indices");
	}
	allocate(drawVertices, vertexBytes, "vertices");
	allocate(drawIndices, indexBytes, "indices");

	if (failed)
	{
		const bool vertexFailed = std::strcmp(failed, "vertices") == 0;
		Logging::InfoErrorPrintf("GS: failed to allocate %zu bytes for %s.", vertexFailed ? vertexBytes : indexBytes, failed);
		for (int i = 0; i < MaxQueuedDraws; i++)
		{
			std::free(vertices[i]);
			std::free(copies[i]);
			std::free(indices[i]);
		}
		std::free(drawVertices);
		std::free(drawIndices);
		ReportAssertionFailure(__FILE__, __LINE__, "GrowBuffer", "Memory allocation failed");
		return false;
	}

	// Only vertices up to the tail and the counted indices are carried over; the contents of the
	// copy buffer are dropped.
	for (int i = 0; i < MaxQueuedDraws; i++)
	{
		GSVertexBuffer& vb = m_vertexBuffers[i];
		GSIndexBuffer& ib = m_indexBuffers[i];
		if (vb.vertices)
			std::memcpy(vertices[i], vb.vertices, static_cast<size_t>(vb.tail) * sizeof(GSGuestVertex));
		std::free(vb.vertices);
		std::free(vb.copy);
		vb.vertices = vertices[i];
		vb.copy = copies[i];
		if (ib.indices)
			std::memcpy(indices[i], ib.indices, static_cast<size_t>(ib.count) * sizeof(uint16_t));
		std::free(ib.indices);
		ib.indices = indices[i];
	}
	if (m_drawVertices)
		std::memcpy(drawVertices, m_drawVertices, static_cast<size_t>(m_vertexBuffer->tail) * sizeof(GSGuestVertex));
	if (m_drawIndices)
		std::memcpy(drawIndices, m_drawIndices, static_cast<size_t>(m_indexBuffer->count) * sizeof(uint16_t));
	std::free(m_drawVertices);
	std::free(m_drawIndices);
	m_drawVertices = drawVertices;
	m_drawIndices = drawIndices;

	// The capacity is kept three below the allocated count, so the vertex buffers are always a
	// little larger than it says.
	m_vertexCapacity = static_cast<uint32_t>(count - 3);
	return true;
}

void GSState::MakeSlotCurrent(int32_t slot)
{
	// The quad answers belong to the slot that was current and would be wrong for another one's
	// vertices.
	if (slot != m_currentSlot)
		ForgetQuadAnswers();
	m_currentSlot = slot;
	m_vertexBuffer = &m_vertexBuffers[slot];
	m_indexBuffer = &m_indexBuffers[slot];
}

// Moves the slots that still hold work to the front, in their order, and reloads the live dirty
// registers and draw rectangle. If slot 0 of three was drawn and slot 2 is current, slots 1 and 2
// become 0 and 1, and slot 1 is current.
void GSState::CompactDrawQueue()
{
	if (!m_options.UserHacks_DrawBuffering || m_slotCount < 2)
	{
		m_slotCount = 1;
		MakeSlotCurrent(0);
	}
	else
	{
		auto clearSlot = [this](int32_t j) {
			m_indexBuffers[j].count = 0;
			m_slotStates[j] = {};
			GSVertexBuffer& vb = m_vertexBuffers[j];
			vb.head = vb.tail = vb.next = vb.xyTail = 0;
		};

		int32_t current = m_currentSlot;
		int32_t w = 0;
		for (int32_t j = 0; j < m_slotCount; j++)
		{
			const bool holdsIndices = m_indexBuffers[j].count != 0;
			// The current slot is kept even without indices, as it may hold the vertices of a
			// primitive still being built.
			if (j != m_currentSlot && !holdsIndices)
			{
				clearSlot(j);
				continue;
			}
			if (!holdsIndices)
				m_slotStates[j].drawRect = {};
			// w never exceeds j, so a move only overwrites a slot that was already moved or
			// cleared.
			if (j != w)
			{
				const GSVertexBuffer& from = m_vertexBuffers[j];
				GSVertexBuffer& to = m_vertexBuffers[w];
				std::memcpy(to.vertices, from.vertices, static_cast<size_t>(from.tail) * sizeof(GSGuestVertex));
				to.head = from.head;
				to.tail = from.tail;
				to.next = from.next;
				// The ring is meaningful only while vertices remain; otherwise resetting its tail
				// is enough.
				if (from.tail)
				{
					std::memcpy(to.xyRing, from.xyRing, sizeof(to.xyRing));
					std::memcpy(to.xyHead, from.xyHead, sizeof(to.xyHead));
					to.xyTail = from.xyTail;
				}
				else
				{
					to.xyTail = 0;
				}
				std::memcpy(m_indexBuffers[w].indices, m_indexBuffers[j].indices, static_cast<size_t>(m_indexBuffers[j].count) * sizeof(uint16_t));
				m_indexBuffers[w].count = m_indexBuffers[j].count;
				m_slotStates[w] = m_slotStates[j];
				if (j == m_currentSlot)
					current = w;
				clearSlot(j);
			}
			w++;
		}
		m_slotCount = std::max(w, 1);
		MakeSlotCurrent(w == 0 ? 0 : current);
	}

	// Flushing overwrote both values, so a slot that still has indices gets back what was saved
	// with it. An empty slot starts over without a pending context.
	if (m_indexBuffer->count)
	{
		m_dirtyRegs = m_slotStates[m_currentSlot].dirtyRegs;
		m_drawRect = m_slotStates[m_currentSlot].drawRect;
	}
	else
	{
		m_pendingContext = -1;
		m_dirtyRegs = 0;
	}
}

void GSState::SelectDrawingContext()
{
	m_context = &m_drawEnv->CTXT[m_prim->CTXT];
	RefreshContextCache();
}

// Copies the registers of both contexts, but the derived state only for the one the slot draws
// with. The mask keeps the index at 0 or 1, even for -1.
void GSState::LoadQueuedEnvFromSlot(int32_t slot)
{
	const GSDrawingEnvironment& saved = m_slotStates[slot].env;
	queuedEnv.CopyEnvironmentRegisters(saved);
	queuedEnv.CTXT[0].CopyRegisters(saved.CTXT[0]);
	queuedEnv.CTXT[1].CopyRegisters(saved.CTXT[1]);
	const int32_t ctx = m_slotStates[slot].contextIndex & 1;
	CopyContextDerivedState(queuedEnv.CTXT[ctx], saved.CTXT[ctx]);
}

// The live dirty registers and rectangle are saved first because the flush replaces them with each
// slot's own, and CompactDrawQueue reads them back from the slot.
void GSState::FlushWithReason(uint32_t reason)
{
	m_slotStates[m_currentSlot].dirtyRegs = m_dirtyRegs;
	m_slotStates[m_currentSlot].drawRect = m_drawRect;
	FlushPendingWrite();
	FlushQueuedDraws(false, true, reason);
	CompactDrawQueue();
}

void GSState::FlushQueuedDraws(bool firstOnly, bool keepReason, uint32_t reason)
{
	if (m_slotCount < 2)
	{
		// With a single slot, queuedEnv already describes the draw and nothing is loaded. Vertical
		// sync keeps its reason in any case, as FlushOneDraw decides by it whether the draw can
		// wait.
		FlushOneDraw((keepReason || reason == GSFlushVSync) ? reason : static_cast<uint32_t>(GSFlushContextChange));
		return;
	}

	// Each slot draws under its own saved state, with the state queued after it as the live one
	// (the last slot's successor is the real live state).
	const int32_t current = m_currentSlot;
	// env is overwritten for each slot below, so the real live registers are parked here until the
	// loop ends.
	m_scratchEnv = env;
	for (int32_t j = 0; j < m_slotCount; j++)
	{
		MakeSlotCurrent(j);
		const GSQueuedDrawState& saved = m_slotStates[j];
		m_dirtyRegs = saved.dirtyRegs;
		m_pendingContext = saved.contextIndex;
		m_drawRect = saved.drawRect;
		LoadQueuedEnvFromSlot(j);
		const bool last = j == m_slotCount - 1;
		// HandOffDraw reads the primitive type from env to choose which vertices of an open
		// primitive to keep, so env must hold the state that follows this slot.
		env = last ? m_scratchEnv : m_slotStates[j + 1].env;

		// The given reason belongs to the current slot. The others were queued because the state
		// changed, and they report that, except at vertical sync.
		const bool keep = keepReason && (j == current || reason == GSFlushVSync);
		FlushOneDraw(keep ? reason : static_cast<uint32_t>(GSFlushContextChange));
		if (firstOnly)
			break;
	}
	// Stopping early must not leave a saved copy standing in for the live registers.
	env = m_scratchEnv;
	// The context pointer still follows the PRIM of the last env used in the loop, so it is
	// selected again from the restored one.
	SelectDrawingContext();

	MakeSlotCurrent(current);
	LoadQueuedEnvFromSlot(current);
}

// Compares ranges of block numbers, ends included, and not exact areas. An overlap can therefore
// be reported for a draw that is not visible, which only makes it draw earlier.
bool GSState::QueuedDrawIsDisplayed() const
{
	const GIFRegFRAME& FRAME = queuedEnv.CTXT[queuedEnv.PRIM.CTXT].FRAME;
	const uint32_t psm = static_cast<uint32_t>(FRAME.PSM);
	const uint32_t bw = static_cast<uint32_t>(FRAME.FBW);
	const uint32_t first = GSLocalMemory::BlockNumberAt(FRAME.Block(), bw, psm, m_drawRect);
	const uint32_t last = GSLocalMemory::LastBlockOfRect(FRAME.Block(), bw, psm, m_drawRect);
	for (const GSPCRTCCircuit& c : m_pcrtc.circuits)
	{
		if (!c.enabled)
			continue;
		// The display base counts pages of 32 blocks: page 70 starts at block 2240.
		const uint32_t bp = static_cast<uint32_t>(c.FBP) << 5;
		const uint32_t fbw = static_cast<uint32_t>(c.FBW);
		const uint32_t fpsm = static_cast<uint32_t>(c.PSM);
		const uint32_t circuitFirst = GSLocalMemory::BlockNumberAt(bp, fbw, fpsm, c.framebufferRect);
		const uint32_t circuitLast = GSLocalMemory::LastBlockOfRect(bp, fbw, fpsm, c.framebufferRect);
		if (circuitFirst <= last && circuitLast >= first)
			return true;
	}
	return false;
}

// Draws the current slot. An empty slot returns early, and so does a draw that is not displayed at
// vertical sync; the latter keeps its indices, dirty registers and rectangle for a later flush.
void GSState::FlushOneDraw(uint32_t reason)
{
	FlushPendingWrite();
	if (m_indexBuffer->count == 0)
	{
		m_flushReason = GSFlushNone;
		return;
	}

	// At vertical sync only what the display shows has to be drawn now; the rest may still be
	// joined by later primitives.
	if (reason == GSFlushVSync && !QueuedDrawIsDisplayed())
		return;

	m_flushReason = reason;

	// Has to come before HandOffDraw, which sets the index count to zero. It is left out when the
	// palette is already marked as dirtied by a draw.
	if (!(m_mem.Clut().PendingState() & GSClut::DirtyByDraw))
		CheckQueuedDrawsAgainstClutSource();

	// SelectDrawingContext works from these two pointers, so both are set before each call, here
	// and on the way back to env.
	m_drawEnv = &queuedEnv;
	m_prim = &queuedEnv.PRIM;
	SelectDrawingContext();
	HandOffDraw();
	m_drawEnv = &env;
	m_prim = &env.PRIM;
	SelectDrawingContext();

	m_dirtyRegs = 0;
	m_pendingContext = -1;
	m_drawRect = {};
	m_flushReason = GSFlushNone;
}
