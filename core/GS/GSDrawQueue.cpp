/*
 * Owns the memory in which vertices and indices collect, and passes a finished batch to the
 * renderer. SetUpDrawQueue has to run first: it clears the pointers, and EnlargeVertexStorage then
 * allocates, or later regrows, the slots together with the separate draw buffers. FlushWithReason
 * drives a flush: it saves the dirty registers and draw rectangle in the current slot,
 * FlushOneDraw renders under queuedEnv and returns to env, and CompactDrawQueue goes back to slot
 * 0.
 */
#include "core/GS/GSState.h"

#include "common/Assertions.h"
#include "common/Logging.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

// The draw queue: the vertex kick appends to the current slot, and the slot is handed to the
// renderer when a flush happens. With draw buffering off there is exactly one slot.

namespace
{
	constexpr uint32_t kInitialVertexCount = 10000;

	void* AllocateAligned(size_t bytes)
	{
		// aligned_alloc wants a size that is a multiple of the alignment, hence the rounding: 100
		// bytes become 128. The result is released with std::free.
		return std::aligned_alloc(32, (bytes + 31) & ~size_t{31});
	}
} // namespace

void GSState::SetUpDrawQueue()
{
	m_slotCount = 1;
	m_currentSlot = 0;
	m_freshSlot = false;
	m_vertexCapacity = 0;
	// Null pointers make EnlargeVertexStorage skip its copies. Nothing is freed here, so a queue
	// already set up has to go through ReleaseDrawQueue first.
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

	EnlargeVertexStorage();
	CompactDrawQueue();
}

void GSState::ReleaseDrawQueue()
{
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

void GSState::EnlargeVertexStorage()
{
	// Grows by half from the stored capacity: the first call allocates 10000 and leaves a capacity
	// of 9997, the next allocates 9997 * 3 / 2 = 14995.
	const uint32_t count = std::max(kInitialVertexCount, m_vertexCapacity * 3 / 2);
	const size_t vertexBytes = static_cast<size_t>(count) * sizeof(GSGuestVertex);
	const size_t indexBytes = static_cast<size_t>(count) * 6 * sizeof(uint16_t);

	// Everything new is allocated before anything old is let go, so a failure leaves the queue
	// as it was.
	GSGuestVertex* vertices[MaxQueuedDraws] = {};
	GSGuestVertex* copies[MaxQueuedDraws] = {};
	uint16_t* indices[MaxQueuedDraws] = {};
	GSGuestVertex* drawVertices = static_cast<GSGuestVertex*>(AllocateAligned(vertexBytes));
	uint16_t* drawIndices = static_cast<uint16_t*>(AllocateAligned(indexBytes));
	bool ok = drawVertices && drawIndices;
	for (int i = 0; i < MaxQueuedDraws && ok; i++)
	{
		vertices[i] = static_cast<GSGuestVertex*>(AllocateAligned(vertexBytes));
		copies[i] = static_cast<GSGuestVertex*>(AllocateAligned(vertexBytes));
		indices[i] = static_cast<uint16_t*>(AllocateAligned(indexBytes));
		ok = vertices[i] && copies[i] && indices[i];
	}
	if (!ok)
	{
		const bool vertexFailed = !drawVertices || std::find(std::begin(vertices), std::end(vertices), nullptr) != std::end(vertices);
		Logging::InfoErrorPrintf("GS: failed to allocate %zu bytes for %s.", vertexFailed ? vertexBytes : indexBytes,
			vertexFailed ? "vertices" : "indices");
		for (int i = 0; i < MaxQueuedDraws; i++)
		{
			std::free(vertices[i]);
			std::free(copies[i]);
			std::free(indices[i]);
		}
		std::free(drawVertices);
		std::free(drawIndices);
		ReportAssertionFailure(__FILE__, __LINE__, "GrowBuffer", "Memory allocation failed");
		return;
	}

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
	// The draw buffers have no counters of their own; the current slot's tail and count say how
	// much of them to keep.
	if (m_drawVertices)
		std::memcpy(drawVertices, m_drawVertices, static_cast<size_t>(m_vertexBuffer->tail) * sizeof(GSGuestVertex));
	if (m_drawIndices)
		std::memcpy(drawIndices, m_drawIndices, static_cast<size_t>(m_indexBuffer->count) * sizeof(uint16_t));
	std::free(m_drawVertices);
	std::free(m_drawIndices);
	m_drawVertices = drawVertices;
	m_drawIndices = drawIndices;

	// Three vertices of each allocation stay outside the capacity. The failure path returns before
	// this line, so the old capacity keeps matching the old buffers.
	m_vertexCapacity = count - 3;
}

void GSState::CompactDrawQueue()
{
	m_slotCount = 1;
	m_currentSlot = 0;
	m_vertexBuffer = &m_vertexBuffers[0];
	m_indexBuffer = &m_indexBuffers[0];
	// A slot that still holds indices gets its saved registers and rectangle back; an empty one,
	// as after a completed flush, has no context pending.
	if (m_indexBuffer->count)
	{
		m_dirtyRegs = m_slotStates[0].dirtyRegs;
		m_drawRect = m_slotStates[0].drawRect;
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

void GSState::FlushWithReason(uint32_t reason)
{
	m_slotStates[m_currentSlot].dirtyRegs = m_dirtyRegs;
	m_slotStates[m_currentSlot].drawRect = m_drawRect;
	FlushPendingWrite();
	FlushQueuedDraws(false, true, reason);
	CompactDrawQueue();
}

void GSState::FlushQueuedDraws(bool, bool keepReason, uint32_t reason)
{
	// Without keepReason, a reason other than the vertical sync is reported as a context change.
	FlushOneDraw((keepReason || reason == GSFlushVSync) ? reason : static_cast<uint32_t>(GSFlushContextChange));
}

void GSState::FlushOneDraw(uint32_t reason)
{
	FlushPendingWrite();
	if (m_indexBuffer->count == 0)
	{
		m_flushReason = GSFlushNone;
		return;
	}

	m_flushReason = reason;

	// The queued primitives are drawn with the registers they were queued under. m_context points
	// into the selected environment, so it has to be chosen again after each switch.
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

void GSState::HandOffDraw()
{
	if (m_indexBuffer->count == 0)
		return;
	s_drawCounter++;
	RenderDraw();
	// The positions are reset only after RenderDraw, which works on the filled buffers; the
	// storage itself is kept for the next batch.
	m_indexBuffer->count = 0;
	m_vertexBuffer->head = 0;
	m_vertexBuffer->tail = 0;
	m_vertexBuffer->next = 0;
}
