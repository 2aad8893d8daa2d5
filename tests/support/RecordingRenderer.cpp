/*
 * Keeps a copy of the draws, memory notifications and loop handler calls that reach the renderer,
 * and lets a test put draws straight into the queue or cap the queue's allocations. Queued
 * vertices and indices go into the base class's current buffers, where RenderDraw later copies
 * them out. Snapshot flattens the register, path and transfer state into plain words, so that two
 * ways of feeding the same stream can be compared with one operator==.
 */
#include "RecordingRenderer.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <ostream>

namespace kvex::test
{
	namespace
	{
		void AppendContext(std::vector<uint64_t>& out, const GSContextRegisters& c)
		{
			for (uint64_t r : {c.XYOFFSET.U64, c.TEX0.U64, c.TEX1.U64, c.CLAMP.U64, c.MIPTBP1.U64, c.MIPTBP2.U64, c.SCISSOR.U64,
					 c.ALPHA.U64, c.TEST.U64, c.FBA.U64, c.FRAME.U64, c.ZBUF.U64})
				out.push_back(r);
			// The cast to uint32_t stops sign extension: -1 is stored as 0xFFFFFFFF, not as a full
			// 64-bit row of ones.
			for (int32_t v : c.scissor)
				out.push_back(static_cast<uint32_t>(v));
			for (int32_t v : c.subpixelScissor)
				out.push_back(static_cast<uint32_t>(v));
			out.push_back(c.xyOffset[0]);
			out.push_back(c.xyOffset[1]);
		}

		void AppendEnvironment(std::vector<uint64_t>& out, const GSDrawingEnvironment& e)
		{
			for (uint64_t r : {e.PRIM.U64, e.PRMODE.U64, e.PRMODECONT.U64, e.TEXCLUT.U64, e.SCANMSK.U64, e.TEXA.U64, e.FOGCOL.U64,
					 e.DIMX.U64, e.DTHE.U64, e.COLCLAMP.U64, e.PABE.U64, e.BITBLTBUF.U64, e.TRXDIR.U64, e.TRXPOS.U64, e.TRXREG.U64})
				out.push_back(r);
			AppendContext(out, e.CTXT[0]);
			AppendContext(out, e.CTXT[1]);
		}
	} // namespace

	bool GSStateSnapshot::operator==(const GSStateSnapshot& other) const
	{
		// The vertex is compared by its bytes, so a NaN in Q equals the same NaN, while 0.0 and
		// -0.0 differ. Float comparison would do the opposite on both counts.
		return registers == other.registers && std::memcmp(&vertex, &other.vertex, sizeof(vertex)) == 0 &&
			   pendingQBits == other.pendingQBits && paths == other.paths && dirtyRegisters == other.dirtyRegisters &&
			   textureFlush == other.textureFlush && transfer == other.transfer && transferData == other.transferData;
	}

	void PrintTo(const GSStateSnapshot& s, std::ostream* os)
	{
		*os << "{registers:";
		// std::hex stays set on the stream, so everything up to std::dec prints in hexadecimal;
		// the signed transfer counters then come out in decimal.
		for (uint64_t r : s.registers)
			*os << ' ' << std::hex << r;
		*os << "; vertex XY " << s.vertex.XY << " Z " << s.vertex.Z << " Q bits " << std::bit_cast<uint32_t>(s.vertex.Q);
		*os << "; pending Q bits " << s.pendingQBits << "; paths:";
		for (uint64_t p : s.paths)
			*os << ' ' << p;
		*os << "; dirty " << s.dirtyRegisters << std::dec << "; transfer:";
		for (int32_t t : s.transfer)
			*os << ' ' << t;
		*os << "}";
	}

	RecordingRenderer::RecordingRenderer(const GSStateOptions& options, Error* error)
		: GSRenderer(options, error)
	{
	}

	RecordingRenderer::~RecordingRenderer() = default;

	void RecordingRenderer::SetDisplayTexture(int circuit, GSTexture* texture, float scale, int32_t verticalOffset)
	{
		// Circuits -1, 0 and 1 map to entries 0, 1 and 2. The clamp keeps other numbers inside the
		// array: 5 lands on entry 2, like circuit 1.
		m_displaySources[std::clamp(circuit, -1, 1) + 1] = {texture, scale, verticalOffset};
	}

	void RecordingRenderer::SetFeedbackTexture(GSTexture* texture, float scale)
	{
		m_feedbackSource = {texture, scale, 0};
	}

	GSTexture* RecordingRenderer::DisplayTexture(int circuit, float& scale, int32_t& verticalOffset)
	{
		// Logged before the clamp, so a test sees the number the caller really passed.
		m_displayRequests.push_back(circuit);
		const DisplaySource& source = m_displaySources[std::clamp(circuit, -1, 1) + 1];
		scale = source.scale;
		verticalOffset = source.verticalOffset;
		return source.texture;
	}

	GSTexture* RecordingRenderer::FeedbackTexture(float& scale)
	{
		scale = m_feedbackSource.scale;
		return m_feedbackSource.texture;
	}

	void RecordingRenderer::RenderDraw()
	{
		RecordedDraw draw;
		draw.PRIM = *m_prim;
		draw.contextIndex = static_cast<int>(m_prim->CTXT);
		draw.context = *m_context;
		// Copied up to tail, because the buffers are reused: the next QueueDraw into this slot
		// writes from their start again.
		draw.vertices.assign(m_vertexBuffer->vertices, m_vertexBuffer->vertices + m_vertexBuffer->tail);
		draw.indices.assign(m_indexBuffer->indices, m_indexBuffer->indices + m_indexBuffer->count);
		draw.flushReason = m_flushReason;
		m_draws.push_back(std::move(draw));
		// Runs after the push, so the hook finds this draw at the back of draws() while the
		// buffers still hold it.
		if (m_drawHook)
			m_drawHook(*this);
	}

	void RecordingRenderer::TraceQueuedDraw()
	{
		m_vertexTrace.Update(m_vertexBuffer->vertices, m_indexBuffer->indices, m_vertexBuffer->tail, m_indexBuffer->count,
			GSPrimitiveClassOf[m_prim->PRIM]);
	}

	void RecordingRenderer::OnVideoMemoryWritten(const GIFRegBITBLTBUF& BITBLTBUF, const GSRect& rect)
	{
		m_memoryEvents.push_back({true, BITBLTBUF, rect, false});
	}

	void RecordingRenderer::OnVideoMemoryRead(const GIFRegBITBLTBUF& BITBLTBUF, const GSRect& rect, bool clut)
	{
		m_memoryEvents.push_back({false, BITBLTBUF, rect, clut});
	}

	template <uint32_t Kind>
	void RecordingRenderer::RecordLoop(const uint64_t* data, uint32_t qwords)
	{
		// Only the pointer is kept, so it may be read back only while the caller's data lives. The
		// original handler is looked up by the PRIM in force at the call.
		m_loopCalls.push_back({Kind, data, qwords});
		Dispatch(m_recordedLoops[m_prim->PRIM][Kind], data, qwords);
	}

	void RecordingRenderer::RecordLoopCalls()
	{
		for (uint32_t p = 0; p < 8; p++)
		{
			// The original must be saved before its entry is replaced. Call this once per
			// installation of the tables: a second call would save RecordLoop as its own target.
			m_recordedLoops[p][0] = m_loopVertexHandlers[p][0];
			m_recordedLoops[p][1] = m_loopVertexHandlers[p][1];
			m_loopVertexHandlers[p][0] = static_cast<LoopHandler>(&RecordingRenderer::RecordLoop<0>);
			m_loopVertexHandlers[p][1] = static_cast<LoopHandler>(&RecordingRenderer::RecordLoop<1>);
		}
		// Selects the current PRIM's handlers again, so that the replaced entries apply at once.
		UseVertexHandlersOf(static_cast<uint32_t>(m_prim->PRIM));
	}

	void RecordingRenderer::ClearRecords()
	{
		m_draws.clear();
		m_memoryEvents.clear();
		m_loopCalls.clear();
	}

	void RecordingRenderer::QueueDraw(std::span<const GSGuestVertex> vertices, std::span<const uint16_t> indices, const GSRect& drawRect)
	{
		// Grows until both lists fit. With a capacity of 1000 the index limit is 1003 * 6 = 6018.
		// If growing fails, the return comes before the environment, counts or draw area are
		// touched.
		while (vertices.size() > m_vertexCapacity || indices.size() > static_cast<size_t>(m_vertexCapacity + 3) * 6)
		{
			if (!EnlargeVertexStorage())
				return;
		}
		queuedEnv = env;
		m_dirtyRegs = 0;
		m_pendingContext = static_cast<int32_t>(env.PRIM.CTXT);
		std::copy(vertices.begin(), vertices.end(), m_vertexBuffer->vertices);
		// For four vertices all three become 4; RenderDraw and TraceQueuedDraw read tail as the
		// vertex count.
		m_vertexBuffer->head = static_cast<uint32_t>(vertices.size());
		m_vertexBuffer->tail = static_cast<uint32_t>(vertices.size());
		m_vertexBuffer->next = static_cast<uint32_t>(vertices.size());
		std::copy(indices.begin(), indices.end(), m_indexBuffer->indices);
		m_indexBuffer->count = static_cast<uint32_t>(indices.size());
		m_drawRect = drawRect;
	}

	void RecordingRenderer::QueueDrawInSlot(int32_t slot, std::span<const GSGuestVertex> vertices, std::span<const uint16_t> indices,
		const GSRect& drawRect)
	{
		// Must come first, since QueueDraw writes into whichever slot is current.
		MakeSlotCurrent(slot);
		// Slot 2 raises the count to at least 3; a lower slot never reduces it.
		m_slotCount = std::max(m_slotCount, slot + 1);
		QueueDraw(vertices, indices, drawRect);
		GSQueuedDrawState& state = m_slotStates[slot];
		state.env = env;
		state.contextIndex = m_pendingContext;
		state.dirtyRegs = 0;
		state.drawRect = drawRect;
	}

	void* RecordingRenderer::AllocateDrawStorage(size_t bytes)
	{
		// Zero is tested before the decrement, so the counter stops there and never turns
		// negative, which means no limit. Starting from 2, two calls go through and later ones
		// return null.
		if (m_allocationsLeft == 0)
			return nullptr;
		if (m_allocationsLeft > 0)
			m_allocationsLeft--;
		return GSState::AllocateDrawStorage(bytes);
	}

	GSStateSnapshot RecordingRenderer::Snapshot() const
	{
		GSStateSnapshot s;
		AppendEnvironment(s.registers, env);
		AppendEnvironment(s.registers, queuedEnv);
		s.vertex = m_vertex;
		// Kept as bits so that a NaN still compares equal to itself.
		s.pendingQBits = std::bit_cast<uint32_t>(m_pendingQ);
		for (const GSGifPathState& p : m_paths)
		{
			uint64_t regs[2];
			std::memcpy(regs, p.regs, sizeof(regs));
			for (uint64_t v : {p.tag.U64[0], uint64_t{p.nloop}, uint64_t{p.nreg}, uint64_t{p.reg}, uint64_t{p.kind}, regs[0], regs[1]})
				s.paths.push_back(v);
		}
		s.dirtyRegisters = m_dirtyRegs;
		s.textureFlush = m_texFlush;
		const GSTransferState& t = m_transfer;
		s.transfer = {t.x, t.y, t.w, t.h, t.start, t.end, t.total, t.writeActive};
		// Copies only the bytes between start and end: 16 and 48 give 32 bytes. An empty range or
		// a negative start leaves the vector empty.
		if (t.end > t.start && t.start >= 0)
			s.transferData.assign(t.buffer + t.start, t.buffer + t.end);
		return s;
	}
} // namespace kvex::test
