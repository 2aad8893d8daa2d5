#include "core/GS/State/GSState.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>

// The last step of drawing a queued slot: FlushOneDraw has pointed the draw environment and the
// PRIM at the queued state and selected its context. The hand-off keeps the vertices of a
// primitive still open so the kick can finish it in the next draw, traces and rounds the draw,
// writes the debug dumps, calls the renderer and counts.

namespace
{
	// Indices a primitive of each PRIM type takes; the reserved type counts no primitives.
	constexpr uint32_t kIndicesPerPrimitive[GSPrimType::Count] = {1, 2, 2, 3, 3, 3, 2, UINT32_MAX};

	uint32_t Exponent(uint32_t bits)
	{
		return (bits >> 23) & 0xFF;
	}

	// The texture unit reads a coordinate with only as many mantissa bits as Q's exponent leaves
	// it: S loses its low 9 bits plus one per step its exponent is below Q's.
	uint32_t RoundCoordinate(uint32_t bits, uint32_t qExponent)
	{
		const int32_t drop = 9 + std::clamp(static_cast<int32_t>(qExponent) - static_cast<int32_t>(Exponent(bits)), 0, 14);
		return bits & ~((1u << drop) - 1);
	}
} // namespace

void GSIncrementFrameCounter()
{
	GSState::s_drawCounter++;
}

void GSState::RoundTextureCoordinates(uint32_t primType)
{
	GSGuestVertex* vertices = m_vertexBuffer->vertices;
	const uint16_t* indices = m_indexBuffer->indices;
	const uint32_t count = m_indexBuffer->count;
	const float tw = std::ldexp(1.0f, static_cast<int>(m_context->TEX0.TW));
	const float th = std::ldexp(1.0f, static_cast<int>(m_context->TEX0.TH));

	for (uint32_t i = count; i-- > 0;)
	{
		GSGuestVertex& v = vertices[indices[i]];
		// Only the second vertex of a sprite carries a valid Q.
		const bool sharedQ = primType == GSPrimType::Sprite && (i & 1) == 0 && i + 1 < count;
		if (sharedQ)
			v.Q = vertices[indices[i + 1]].Q;

		const uint32_t q = std::bit_cast<uint32_t>(v.Q);
		v.S = std::bit_cast<float>(RoundCoordinate(std::bit_cast<uint32_t>(v.S), Exponent(q)));
		v.T = std::bit_cast<float>(RoundCoordinate(std::bit_cast<uint32_t>(v.T), Exponent(q)));
		if (!sharedQ)
			v.Q = std::bit_cast<float>(q & ~0xFFu);

		m_vertexTrace.minTexture[0] = std::min(m_vertexTrace.minTexture[0], tw * v.S / v.Q);
		m_vertexTrace.minTexture[1] = std::min(m_vertexTrace.minTexture[1], th * v.T / v.Q);
	}
}

void GSState::HandOffDraw()
{
	GSVertexBuffer& vb = *m_vertexBuffer;
	GSIndexBuffer& ib = *m_indexBuffer;
	if (ib.count == 0)
		return;

	const GIFRegPRIM& PRIM = *m_prim;
	const uint32_t primType = static_cast<uint32_t>(PRIM.PRIM);
	if (PRIM.TME)
		m_texFlush = false;

	if (m_regs)
	{
		const GSRegPMODE& PMODE = m_regs->PMODE.value;
		const uint64_t fbp = m_context->FRAME.FBP;
		if ((PMODE.EN1 && fbp == m_regs->DISPFB1.value.FBP) || (PMODE.EN2 && fbp == m_regs->DISPFB2.value.FBP))
			m_displayedFrameDraws++;
	}

	s_drawCounter++;

	// The primitive the kick is still building goes on in the next draw. Which one that is
	// follows the live PRIM: it is what the kick continues with.
	GSGuestVertex kept[2];
	uint32_t keptCount = 0;
	const uint32_t livePrim = static_cast<uint32_t>(env.PRIM.PRIM);
	if (vb.tail > vb.head)
	{
		switch (livePrim)
		{
			case GSPrimType::Line:
			case GSPrimType::LineStrip:
			case GSPrimType::Sprite:
				kept[keptCount++] = vb.vertices[vb.tail - 1];
				break;
			case GSPrimType::Triangle:
			case GSPrimType::TriStrip:
				for (uint32_t i = vb.tail - std::min(vb.tail - vb.head, 2u); i < vb.tail; i++)
					kept[keptCount++] = vb.vertices[i];
				break;
			case GSPrimType::TriFan:
				kept[keptCount++] = vb.vertices[vb.head];
				if (vb.tail - 1 > vb.head)
					kept[keptCount++] = vb.vertices[vb.tail - 1];
				break;
			default:
				break;
		}
	}
	const uint32_t oldNext = vb.next;
	const uint32_t oldHead = vb.head;

	m_drawEnv->CTXT[PRIM.CTXT].RecomputeScissor();

	m_vertexTrace.Update(vb.vertices, ib.indices, vb.tail, ib.count, GSPrimitiveClassOf[primType]);

	// Rounding only matters where it cannot move texels between vertices of different depth.
	if (PRIM.TME && !PRIM.FST && (primType == GSPrimType::Sprite || (m_vertexTrace.equalMask & GSVertexTraceState::EqualZ)))
		RoundTextureCoordinates(primType);

	ForgetQuadAnswers();

	// A depth test that never passes draws nothing; the draw is still counted and dumped.
	const bool drawsDepth = !(m_context->TEST.ZTE && m_context->TEST.ZTST == GSDepthTestMethod::Never);
	const bool dumping = m_options.InDumpRange(s_drawCounter, s_frameNumber);
	if (dumping)
	{
		if (m_options.SaveInfo)
			DumpDrawInfo(drawsDepth, drawsDepth, true);
		if (m_options.SaveTransferImages)
			DumpTransferImages();
	}

	if (drawsDepth)
		RenderDraw();

	GSLivePerfCounters[GSPerfCounters::Draw] += 1;
	GSLivePerfCounters[GSPerfCounters::Prim] += static_cast<double>(ib.count / kIndicesPerPrimitive[primType]);

	if (dumping && m_options.SaveDrawStats)
	{
		const std::string path = DumpDrawText("%05lld_draw_stats.txt", static_cast<long long>(s_drawCounter));
		if (!GSLivePerfCounters.Difference(m_perfSnapshot).DumpToFile(path.c_str(), !m_options.softwareRenderer))
			NoteDumpFailure(path);
		m_perfSnapshot = GSLivePerfCounters;
	}

	ib.count = 0;
	vb.head = 0;
	if (keptCount == 0)
	{
		vb.tail = 0;
		vb.next = 0;
		return;
	}

	std::memcpy(vb.vertices, kept, keptCount * sizeof(GSGuestVertex));
	vb.tail = keptCount;
	vb.next = oldNext > oldHead ? oldNext - oldHead : 0;
	if (livePrim == GSPrimType::TriFan)
	{
		// The fan's ring restarts with its first vertex and its newest one.
		const int32_t ofx = static_cast<int32_t>(m_xyOffset[0] & 0xFFFF);
		const int32_t ofy = static_cast<int32_t>((m_xyOffset[0] >> 32) & 0xFFFF);
		vb.xyTail = keptCount;
		for (uint32_t i = 0; i < keptCount; i++)
		{
			const int32_t x = static_cast<int32_t>(kept[i].XY & 0xFFFF) - ofx;
			const int32_t y = static_cast<int32_t>(kept[i].XY >> 16) - ofy;
			vb.xyRing[i][0] = x;
			vb.xyRing[i][1] = y;
			vb.xyRing[i][2] = x;
			vb.xyRing[i][3] = y;
		}
	}
}
