#include "core/GS/State/GSState.h"

#include <algorithm>
#include <cstdlib>

// The questions the vertex kick asks about the queued draws before it adds a primitive: do the
// registers changed since the draw started matter to it, may a primitive land out of order with
// the other queued draws, and does the draw's first sprite look like a channel shuffle.

namespace
{
	// A rectangle with each of its values pulled into the x or y range of another.
	GSRect ClampInto(const GSRect& r, const GSRect& bounds)
	{
		auto x = [&bounds](int32_t v) { return std::min(std::max(v, bounds.left), bounds.right); };
		auto y = [&bounds](int32_t v) { return std::min(std::max(v, bounds.top), bounds.bottom); };
		return {x(r.left), y(r.top), x(r.right), y(r.bottom)};
	}

	bool HasArea(const GSRect& r)
	{
		return r.right > r.left && r.bottom > r.top;
	}
} // namespace

bool GSState::PendingChangesNeedFlush()
{
	uint32_t& dirty = m_dirtyRegs;
	const GIFRegPRIM& queuedPrim = queuedEnv.PRIM;

	if (dirty & GSDirtyPRIM)
	{
		// Another kind of primitive, or other shading, texturing, blending or context bits.
		if (GSPrimitiveClassOf[queuedPrim.PRIM] != GSPrimitiveClassOf[env.PRIM.PRIM] || ((queuedPrim.U64 ^ env.PRIM.U64) & GIFRegPRIM::AttributeBits))
			return true;
		dirty &= ~GSDirtyPRIM;
		if (dirty == 0)
			return false;
	}

	if (dirty & (GSDirtyDTHE | GSDirtySCANMSK | GSDirtySCISSOR | GSDirtyTEST | GSDirtyXYOFFSET))
		return true;
	if ((dirty & GSDirtyDIMX) && queuedEnv.DTHE.DTHE)
		return true;
	if ((dirty & (GSDirtyALPHA | GSDirtyPABE)) && queuedPrim.ABE)
		return true;
	if ((dirty & GSDirtyFOGCOL) && queuedPrim.FGE)
		return true;

	// Frame and depth registers do not matter to a draw whose alpha test never lets it write them.
	const GSContextRegisters& ctx = queuedEnv.CTXT[queuedPrim.CTXT];
	const GIFRegTEST& test = ctx.TEST;
	const bool alphaNever = test.ATE && test.ATST == GSAlphaTestMethod::Never;
	const bool frameNeverWritten = alphaNever && (test.AFAIL == GSAlphaFailMode::Keep || test.AFAIL == GSAlphaFailMode::DepthOnly) && !test.DATE;
	const bool depthNeverWritten = alphaNever && test.AFAIL != GSAlphaFailMode::DepthOnly;
	if ((dirty & (GSDirtyCOLCLAMP | GSDirtyFBA | GSDirtyFRAME)) && !frameNeverWritten)
		return true;
	if ((dirty & GSDirtyZBUF) && !depthNeverWritten)
		return true;

	if (!queuedPrim.TME)
	{
		dirty = 0;
		return false;
	}
	if (dirty & (GSDirtyCLAMP | GSDirtyTEX0 | GSDirtyTEX1 | GSDirtyTEXA))
		return true;
	if ((dirty & (GSDirtyMIPTBP1 | GSDirtyMIPTBP2)) && ctx.TEX1.MXL)
		return true;

	dirty = 0;
	return false;
}

bool GSState::QueuedDrawOverlapCheck(uint32_t n)
{
	if (!m_freshSlot)
		return false;
	const GSVertexBuffer& vb = *m_vertexBuffer;
	// Only the first primitive of a freshly opened or resumed slot is looked at.
	if (vb.tail + 1 - vb.head != n)
		return false;
	m_freshSlot = false;
	if (m_slotCount < 2)
		return false;

	const uint32_t ofx = static_cast<uint32_t>(m_xyOffset[0] & 0xFFFF);
	const uint32_t ofy = static_cast<uint32_t>((m_xyOffset[0] >> 32) & 0xFFFF);
	auto position = [ofx, ofy](uint32_t xy, int32_t out[2]) {
		out[0] = static_cast<int32_t>(xy & 0xFFFF) - static_cast<int32_t>(ofx);
		out[1] = static_cast<int32_t>(xy >> 16) - static_cast<int32_t>(ofy);
	};

	// The new vertex and the stored ones it closes the primitive with; a fan's include its first.
	int32_t pos[3][2];
	position(m_vertex.XY, pos[0]);
	const bool fan = env.PRIM.PRIM == GSPrimType::TriFan;
	for (uint32_t i = 1; i < n; i++)
	{
		const uint32_t v = (fan && i == 2) ? vb.head : vb.tail - i;
		position(vb.vertices[v].XY, pos[i]);
	}
	int32_t box[4] = {pos[0][0], pos[0][1], pos[0][0], pos[0][1]};
	for (uint32_t i = 1; i < n; i++)
	{
		box[0] = std::min(box[0], pos[i][0]);
		box[1] = std::min(box[1], pos[i][1]);
		box[2] = std::max(box[2], pos[i][0]);
		box[3] = std::max(box[3], pos[i][1]);
	}

	// A primitive that shares all but one vertex with the last one drawn continues a strip where
	// it stopped, and is not out of order.
	const GSIndexBuffer& ib = *m_indexBuffer;
	if (ib.count != 0)
	{
		uint32_t shared = 0;
		for (uint32_t j = ib.count - std::min(n, ib.count); j < ib.count; j++)
		{
			int32_t p[2];
			position(vb.vertices[ib.indices[j]].XY, p);
			for (uint32_t i = 0; i < n; i++)
				shared += p[0] == pos[i][0] && p[1] == pos[i][1];
		}
		if (shared == n - 1)
			return false;
	}

	const int32_t* s = m_context->scissor;
	const GSRect scissor{s[0], s[1], s[2], s[3]};
	const GSRect g = ClampInto({box[0] >> 4, box[1] >> 4, box[2] >> 4, box[3] >> 4}, scissor);

	// Inside what this slot has drawn already: drawing it later than the slots queued in between
	// could change what they see.
	if (ClampInto(g, m_slotStates[m_currentSlot].drawRect) == g)
		return true;
	if (m_currentSlot == m_slotCount - 1)
		return false;

	// Over an alpha-tested draw queued after this one.
	const GSQueuedDrawState& after = m_slotStates[m_currentSlot + 1];
	const GIFRegTEST& test = after.env.CTXT[after.env.PRIM.CTXT].TEST;
	if (!(test.ATE && test.ATST != GSAlphaTestMethod::Never && test.ATST != GSAlphaTestMethod::Always))
		return false;
	return HasArea(ClampInto(g, after.drawRect));
}

bool GSState::SpriteKickCheck()
{
	const GSGuestVertex* v = m_vertexBuffer->vertices;
	const int32_t dx = std::abs(static_cast<int32_t>(v[1].XY & 0xFFFF) - static_cast<int32_t>(v[0].XY & 0xFFFF));
	const int32_t dy = std::abs(static_cast<int32_t>(v[1].XY >> 16) - static_cast<int32_t>(v[0].XY >> 16));
	const GIFRegCLAMP& clamp = m_context->CLAMP;
	// Eight pixels wide, two pixels high, or a region wrap mode.
	return (dx & 0x7FFFFFF0) == 0x80 || (dy & 0x7FFFFFF0) == 0x20 || GSWrapMode::IsRegion(clamp.WMS) || GSWrapMode::IsRegion(clamp.WMT);
}
