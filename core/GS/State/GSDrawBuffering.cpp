#include "core/GS/State/GSVertexKick.h"

#include <algorithm>
#include <cstring>

// Draw buffering: with "UserHacks_DrawBuffering" the queue keeps up to three draws, each under its
// own saved register state. A state change at a kick does not draw the queue when the live state
// is one a slot was queued under (that slot is resumed) or when a new slot may be opened for it,
// so draws that alternate between a few states are collected per state. Slot 0 must pass a gate
// first: draws whose order could show are never buffered.

namespace
{
	constexpr int kNoSlot = -1;
	constexpr int kStopSearch = -2;

	// TEX0 fields a texture is read by: TBP0 to TFX, and CPSM and CSA for palette formats.
	constexpr uint64_t kTex0Texture = 0x1FFFFFFFFFull;
	constexpr uint64_t kTex0Palette = (0xFull << 51) | (0x1Full << 56);

	// Copies the ring positions of the last count vertices of one slot (oldest first) to the end of
	// another's ring. The ring has four entries, so at most the last four survive.
	void CarryRingPositions(GSVertexBuffer& to, const GSVertexBuffer& from, uint32_t count)
	{
		const uint32_t n = std::min(count, 4u);
		for (uint32_t i = 0; i < n; i++)
			std::memcpy(to.xyRing[(to.xyTail + i) & 3], from.xyRing[(from.xyTail - n + i) & 3], sizeof(to.xyRing[0]));
		to.xyTail += n;
		std::memcpy(to.xyHead, from.xyHead, sizeof(to.xyHead));
	}

	bool Intersects(const GSRect& a, const GSRect& b)
	{
		return std::max(a.left, b.left) < std::min(a.right, b.right) && std::max(a.top, b.top) < std::min(a.bottom, b.bottom);
	}
} // namespace

bool GSState::CheckFlushOnRegisterWrite()
{
	if (!m_options.UserHacks_DrawBuffering || !QueueMayKeepDraws())
		return false;

	// Drawing slot 0 alone moves the others down, after which the search runs once more.
	for (int pass = 0; pass < 2; pass++)
	{
		const int slot = FindSlotWithLiveState();
		if (slot == kStopSearch)
			return false;
		if (slot == kNoSlot)
			break;

		if (slot == m_currentSlot)
		{
			m_dirtyRegs = 0;
			return true;
		}
		if (slot == (m_currentSlot + 1) % m_slotCount)
		{
			ResumeQueuedDraw(slot);
			return true;
		}
		if (slot != 1)
			return false;

		// Slot 1 matches while slot 2 is current: slot 0 has to be drawn before slot 1 goes on.
		const GSRect& rect0 = m_slotStates[0].drawRect;
		const GSRect& rect1 = m_slotStates[1].drawRect;
		if (rect1 == rect0)
			return false;
		FlushPendingWrite();
		if (Intersects(rect1, rect0))
		{
			FlushQueuedDraws(false, false, GSFlushContextChange);
			CompactDrawQueue();
			break;
		}
		FlushQueuedDraws(true, false, GSFlushContextChange);
		CompactDrawQueue();
	}

	return TryOpenNextQueuedDraw();
}

bool GSState::QueueMayKeepDraws() const
{
	const GSDrawingEnvironment& first = m_slotStates[0].env;
	const GSContextRegisters& c0 = first.CTXT[first.PRIM.CTXT];
	const GSContextRegisters& live = env.CTXT[env.PRIM.CTXT];
	const GIFRegPRIM& prim0 = first.PRIM;

	if (c0.ZBUF.ZMSK)
		return false;
	if (c0.FRAME.FBP != live.FRAME.FBP || c0.ZBUF.ZBP != live.ZBUF.ZBP)
		return false;
	if (prim0.TME && (c0.TEX0.TFX == GSTextureFunction::Highlight || c0.TEX0.TFX == GSTextureFunction::Highlight2))
		return false;
	if (prim0.TME && prim0.ABE && !c0.TEX0.TCC && m_vertex.A != 0x80)
		return false;
	// An alpha test that can fail while keeping or writing only depth.
	const GIFRegTEST& test = c0.TEST;
	if (test.ATE && test.ATST != GSAlphaTestMethod::Never && test.ATST != GSAlphaTestMethod::Always && test.AREF != 0 &&
		(test.AFAIL == GSAlphaFailMode::Keep || test.AFAIL == GSAlphaFailMode::DepthOnly))
		return false;
	if (prim0.ABE && c0.ALPHA.C == GSBlendAlpha::Destination)
		return false;
	return true;
}

int GSState::FindSlotWithLiveState() const
{
	const uint32_t ctxt = static_cast<uint32_t>(env.PRIM.CTXT);
	const GSContextRegisters& live = env.CTXT[ctxt];

	for (int i = 0; i < m_slotCount; i++)
	{
		const GSDrawingEnvironment& saved = m_slotStates[i].env;
		if (saved.PRIM.CTXT != ctxt)
			continue;
		// PRIM to PABE compared whole also settles TEXA, FOGCOL, DIMX, DTHE and COLCLAMP.
		if (!saved.EnvironmentRegistersEqual(env))
			continue;
		if (m_indexBuffers[i].count > m_indexBuffers[0].count)
			return kStopSearch;

		const GSContextRegisters& c = saved.CTXT[ctxt];
		if (c.SCISSOR.U64 != live.SCISSOR.U64)
			continue;
		if (env.PRIM.TME)
		{
			const uint32_t psm = static_cast<uint32_t>(live.TEX0.PSM);
			const uint64_t tex0Mask = kTex0Texture | ((psm & 7) >= 3 ? kTex0Palette : 0);
			if ((c.TEX0.U64 ^ live.TEX0.U64) & tex0Mask)
				continue;
			uint64_t clampMask = 0xF;
			if (GSWrapMode::IsRegion(live.CLAMP.WMS))
				clampMask |= 0xFFFFFull << 4;
			if (GSWrapMode::IsRegion(live.CLAMP.WMT))
				clampMask |= 0xFFFFFull << 24;
			if ((c.CLAMP.U64 ^ live.CLAMP.U64) & clampMask)
				continue;
			uint64_t tex1Mask = 0xFFFFFFFFull;
			if (live.TEX1.MXL)
			{
				tex1Mask = ~0ull;
				if (c.MIPTBP1.U64 != live.MIPTBP1.U64)
					continue;
				if (live.TEX1.MXL >= 4 && c.MIPTBP2.U64 != live.MIPTBP2.U64)
					continue;
			}
			if ((c.TEX1.U64 ^ live.TEX1.U64) & tex1Mask)
				continue;
		}
		if (c.FRAME.U64 != live.FRAME.U64 || c.XYOFFSET.U64 != live.XYOFFSET.U64 || c.ZBUF.U64 != live.ZBUF.U64)
			continue;
		if (saved.PRIM.ABE && c.ALPHA.U64 != live.ALPHA.U64)
			continue;
		if (c.FBA.FBA != live.FBA.FBA || (c.TEST.U64 ^ live.TEST.U64) & 0xFFFFFFFF)
			continue;
		return i;
	}
	return kNoSlot;
}

bool GSState::TryOpenNextQueuedDraw()
{
	if (m_slotCount == MaxQueuedDraws)
		return false;

	const GSDrawingEnvironment& first = m_slotStates[0].env;
	const uint32_t type = static_cast<uint32_t>(env.PRIM.PRIM);
	// Only triangles that blend over a depth-tested scene are worth buffering.
	if (type != first.PRIM.PRIM || GSPrimitiveClassOf[type] != GSPrimClass::Triangle)
		return false;
	if (m_slotCount == 2 && m_currentSlot != 1)
		return false;
	const GSContextRegisters& live = env.CTXT[env.PRIM.CTXT];
	const GSContextRegisters& c0 = first.CTXT[first.PRIM.CTXT];
	if (env.PRIM.TME && first.PRIM.TME && live.TEX0.TBP0 == c0.TEX0.TBP0)
		return false;
	if (!env.PRIM.ABE)
		return false;
	if (!(live.TEST.ZTE && live.TEST.ZTST == GSDepthTestMethod::GreaterEqual))
		return false;

	const GIFRegALPHA& alpha = live.ALPHA;
	// (Cs - Cd) x As + Cd, a plain blend.
	const bool plainBlend = alpha.A == GSBlendColor::Source && alpha.B == GSBlendColor::Destination &&
							alpha.C == GSBlendAlpha::Source && alpha.D == GSBlendColor::Destination;
	if (plainBlend && (live.TEX0.TFX != GSTextureFunction::Modulate || m_vertex.A > 120))
		return false;
	if (alpha.A == alpha.B)
	{
		if (alpha.D == GSBlendColor::Source)
			return false;
	}
	else if (alpha.C == GSBlendAlpha::Fixed && alpha.D == GSBlendColor::Source && alpha.FIX == 0)
	{
		return false;
	}
	if (alpha.C == GSBlendAlpha::Fixed && alpha.FIX > 120)
		return false;

	StartNextQueuedDraw();
	return true;
}

void GSState::StartNextQueuedDraw()
{
	const int from = m_currentSlot;
	const int slot = m_slotCount;
	const GSVertexBuffer& source = m_vertexBuffers[from];
	GSVertexBuffer& vb = m_vertexBuffers[slot];
	vb.tail = 0;
	m_indexBuffers[slot].count = 0;

	// The open vertices of a strip or fan go on in the new slot.
	const uint32_t open = source.tail - source.head;
	if (open == 0 || m_slotStates[from].env.PRIM.PRIM != env.PRIM.PRIM)
	{
		vb.head = 0;
		vb.next = 0;
		vb.xyTail = 0;
	}
	else
	{
		std::memcpy(static_cast<void*>(vb.vertices), source.vertices + source.head, static_cast<size_t>(open) * sizeof(GSGuestVertex));
		vb.head = 0;
		vb.next = 0;
		vb.tail = open;
		vb.xyTail = 0;
		CarryRingPositions(vb, source, open);
	}

	MakeSlotCurrent(slot);
	m_drawRect = {};
	m_dirtyRegs = 0;
	m_slotCount = slot + 1;
	m_freshSlot = true;
}

void GSState::ResumeQueuedDraw(int slot)
{
	const int from = m_currentSlot;
	GSVertexBuffer& vb = m_vertexBuffers[slot];
	const GSIndexBuffer& ib = m_indexBuffers[slot];

	// Vertices after the slot's last complete primitive are dropped.
	uint32_t start = 0;
	if (ib.count == 1)
		start = ib.indices[0] + 1u;
	else if (ib.count >= 2)
		start = std::max(ib.indices[ib.count - 1], ib.indices[ib.count - 2]) + 1u;
	vb.head = vb.tail = vb.next = start;

	// The open primitive of the draw that was current goes on here when the type is the same.
	const GSVertexBuffer& source = m_vertexBuffers[from];
	const uint32_t open = source.tail - source.head;
	bool carried = open > 0 && m_slotStates[from].env.PRIM.PRIM == m_slotStates[slot].env.PRIM.PRIM;
	// A fan may carry more vertices than the slot has room left for.
	while (carried && vb.tail + open > m_vertexCapacity)
		carried = EnlargeVertexStorage();
	if (carried)
	{
		std::memcpy(static_cast<void*>(vb.vertices + vb.tail), source.vertices + source.head, static_cast<size_t>(open) * sizeof(GSGuestVertex));
		vb.tail += open;
	}
	m_freshSlot = !carried;

	GSQueuedDrawState& state = m_slotStates[slot];
	m_pendingContext = state.contextIndex;
	m_drawRect = state.drawRect;
	state.dirtyRegs = 0;
	// The slot matched the live PRIM.CTXT, so its own context is the live one.
	LoadQueuedEnvFromSlot(slot);
	SelectDrawingContext();

	if (carried)
		CarryRingPositions(vb, source, open);
	else
		vb.xyTail = 0;

	MakeSlotCurrent(slot);
	m_dirtyRegs = 0;
}
