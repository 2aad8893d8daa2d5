#include "core/GS/State/GSVertexKick.h"

#include "core/GS/Memory/GSPsmTable.h"

#include <algorithm>
#include <bit>
#include <cstring>

// The vertex kick. Every write of XYZF2, XYZ2, XYZF3 or XYZ3 lands in one member of the handler
// family, specialised at compile time on the primitive type, the form of the data and whether the
// auto-flush test is compiled in, so the per-vertex path never branches on any of them. A member
// brings the position into the current vertex, flushes the queue first when register changes
// since the draw started matter, appends the vertex to the current slot and, when it closes a
// primitive that survives the rejection tests, emits its indices and widens the draw rectangle.

using GSVertexFamily::Assembly;
using GSVertexFamily::Member;
using GSVertexFamily::MemberFor;
using Kind = GSVertexHandlerKind;

namespace
{
	// ADC, bit 111 of a packed position: the vertex is stored but closes no primitive.
	GS_FORCEINLINE bool PackedAdc(const uint64_t* q)
	{
		return (q[1] >> 47) & 1;
	}

	template <Kind K>
	GS_FORCEINLINE void UnpackPosition(GSGuestVertex& v, const uint64_t* data)
	{
		if constexpr (GSVertexFamily::IsPacked(K))
		{
			v.XY = static_cast<uint32_t>((data[0] & 0xFFFF) | ((data[0] >> 16) & 0xFFFF0000));
			if constexpr (GSVertexFamily::HasFog(K))
			{
				v.Z = static_cast<uint32_t>(data[1] >> 4) & 0xFFFFFF;
				v.FOG = static_cast<uint32_t>(data[1] >> 36) & 0xFF;
			}
			else
			{
				v.Z = static_cast<uint32_t>(data[1]);
			}
		}
		else
		{
			const uint64_t value = *data;
			v.XY = static_cast<uint32_t>(value);
			if constexpr (GSVertexFamily::HasFog(K))
			{
				v.Z = static_cast<uint32_t>(value >> 32) & 0xFFFFFF;
				v.FOG = static_cast<uint32_t>(value >> 56);
			}
			else
			{
				v.Z = static_cast<uint32_t>(value >> 32);
			}
		}
	}

	// Takes the least and greatest x and y of a ring entry into a box {x0, y0, x1, y1}.
	GS_FORCEINLINE void Include(int32_t box[4], const int32_t entry[4])
	{
		box[0] = std::min(box[0], entry[0]);
		box[1] = std::min(box[1], entry[1]);
		box[2] = std::max(box[2], entry[2]);
		box[3] = std::max(box[3], entry[3]);
	}

	GS_FORCEINLINE bool SamePosition(const int32_t a[4], const int32_t b[4])
	{
		return a[0] == b[0] && a[1] == b[1];
	}

	// All four values of a box pulled into the x and y ranges of a rectangle {x0, y0, x1, y1}.
	GS_FORCEINLINE void ClampBox(int32_t box[4], const int32_t r[4])
	{
		box[0] = std::min(std::max(box[0], r[0]), r[2]);
		box[1] = std::min(std::max(box[1], r[1]), r[3]);
		box[2] = std::min(std::max(box[2], r[0]), r[2]);
		box[3] = std::min(std::max(box[3], r[1]), r[3]);
	}

	// A fan's next triangle uses its first vertex and the last two stored, and a fan that stores
	// vertex after vertex without drawing (an empty scissor, or degenerate triangles) would grow past
	// what a 16-bit index can name. Nothing reads the vertices between the last one an index uses
	// and the last two stored, so those two move down over them.
	void FoldFan(GSVertexBuffer& vb)
	{
		const uint32_t keep = std::max(vb.next, vb.head + 1);
		if (vb.tail - 2 > keep)
		{
			vb.vertices[keep] = vb.vertices[vb.tail - 2];
			vb.vertices[keep + 1] = vb.vertices[vb.tail - 1];
			vb.tail = keep + 2;
		}
	}
} // namespace

template <uint32_t Prim, GSVertexHandlerKind K, bool AutoFlush>
void GSState::VertexHandler(const uint64_t* data)
{
	static_assert(Prim < GSVertexFamily::PrimitiveTypeCount && !GSVertexFamily::IsLoop(K));
	static_assert(MemberFor(Prim, K, AutoFlush) == Member{Prim, K, AutoFlush}, "not a member of the family");
	constexpr bool kicks = GSVertexFamily::Kicks(K);

	bool adc = false;
	if constexpr (GSVertexFamily::IsPacked(K))
		adc = PackedAdc(data);
	// The A+D forms have no ADC bit; the forms that close nothing act as if it were set.
	FlushIfPendingChangesMatter(!kicks || adc);
	UnpackPosition<K>(m_vertex, data);

	if constexpr (Prim == GSPrimType::Invalid)
		m_vertexBuffer->tail = m_vertexBuffer->head; // no primitive: nothing is stored
	else
		KickVertex<Prim, kicks, AutoFlush>(adc);
}

template <uint32_t Prim, GSVertexHandlerKind K, bool AutoFlush>
void GSState::VertexHandler(const uint64_t* data, uint32_t qwords)
{
	static_assert(Prim < GSVertexFamily::PrimitiveTypeCount && GSVertexFamily::IsLoop(K));
	static_assert(MemberFor(Prim, K, AutoFlush) == Member{Prim, K, AutoFlush}, "not a member of the family");
	constexpr Kind xyzKind = GSVertexFamily::LoopPositionKind(K);

	// The groups change only the current vertex, which no dirty bit covers, so once is enough.
	FlushIfPendingChangesMatter(false);

	uint32_t lastQ = std::bit_cast<uint32_t>(m_pendingQ);
	for (const uint64_t* end = data + 2 * static_cast<size_t>(qwords); end - data >= 6; data += 6)
	{
		uint32_t words[8];
		std::memcpy(words, data, sizeof(words));
		m_vertex.S = std::bit_cast<float>(words[0]);
		m_vertex.T = std::bit_cast<float>(words[1]);
		lastQ = words[2];
		// Only a zero Q is replaced here; a NaN passes through, unlike the STQ register's handler.
		m_vertex.Q = std::bit_cast<float>(lastQ ? lastQ : 0x00800000u);
		m_vertex.R = static_cast<uint8_t>(words[4]);
		m_vertex.G = static_cast<uint8_t>(words[5]);
		m_vertex.B = static_cast<uint8_t>(words[6]);
		m_vertex.A = static_cast<uint8_t>(words[7]);
		UnpackPosition<xyzKind>(m_vertex, data + 4);
		if constexpr (Prim == GSPrimType::Invalid)
			m_vertexBuffer->tail = m_vertexBuffer->head;
		else
			KickVertex<Prim, true, AutoFlush>(PackedAdc(data + 4));
	}
	m_pendingQ = std::bit_cast<float>(lastQ);
}

void GSState::FlushIfPendingChangesMatter(bool adcGate)
{
	if (m_dirtyRegs == 0 || m_indexBuffer->count == 0)
		return;
	// A vertex that closes nothing is drawn, if at all, by a later kick that makes this check
	// itself; it only matters now when the stored vertices would be read differently: under
	// another primitive class or another offset.
	if (adcGate && GSPrimitiveClassOf[queuedEnv.PRIM.PRIM] == GSPrimitiveClassOf[env.PRIM.PRIM] && !(m_dirtyRegs & GSDirtyXYOFFSET))
		return;
	if (!PendingChangesNeedFlush())
		return;

	GSQueuedDrawState& slot = m_slotStates[m_currentSlot];
	slot.dirtyRegs = m_dirtyRegs;
	slot.drawRect = m_drawRect;
	if (!CheckFlushOnRegisterWrite())
	{
		FlushQueuedDraws(false, false, GSFlushContextChange);
		CompactDrawQueue();
	}
}

template <uint32_t Prim, bool Kicks, bool AutoFlush>
void GSState::KickVertex(bool adc)
{
	static_assert(Prim < GSPrimType::Invalid);
	constexpr uint32_t n = GSVertexFamily::VerticesPerPrimitive(Prim);
	constexpr Assembly assembly = GSVertexFamily::AssemblyOf(Prim);
	constexpr uint32_t limit = GSVertexFamily::VertexLimit(Prim);

	if (m_options.UserHacks_DrawBuffering && QueuedDrawOverlapCheck(n))
		FlushWithReason(GSFlushContextChange);

	if constexpr (Kicks && AutoFlush)
	{
		const GSVertexBuffer& vb = *m_vertexBuffer;
		const uint32_t indices = m_indexBuffer->count;
		// Level 1 keeps the test for sprites; strips and fans of triangles test every other
		// triangle unless a TEXFLUSH asked for each.
		constexpr bool everyOther = Prim == GSPrimType::TriStrip || Prim == GSPrimType::TriFan;
		if (!adc && indices != 0 && vb.tail + 1 - vb.head >= n && m_prim->TME && (Prim == GSPrimType::Sprite || m_options.UserHacks_AutoFlushLevel != 1) &&
			(!everyOther || (indices & 1) == 0 || m_texFlush))
		{
			if (AutoFlushOverlapDetected<Prim>())
				FlushWithReason(GSFlushAutoFlush);
		}
	}

	LimitDepthOfCurrentVertex();

	// Taken only now: a flush above may have moved the open primitive into another slot, and the
	// vertex belongs to the draw that is current when it is stored.
	GSVertexBuffer& vb = *m_vertexBuffer;
	const uint32_t stored = vb.tail;
	vb.vertices[stored] = m_vertex;
	const int32_t x = static_cast<int32_t>(m_vertex.XY & 0xFFFF) - static_cast<int32_t>(m_xyOffset[0] & 0xFFFF);
	const int32_t y = static_cast<int32_t>(m_vertex.XY >> 16) - static_cast<int32_t>((m_xyOffset[0] >> 32) & 0xFFFF);
	int32_t* entry = vb.xyRing[vb.xyTail & 3];
	entry[0] = x;
	entry[1] = y;
	entry[2] = x;
	entry[3] = y;
	if constexpr (assembly == Assembly::Fan)
	{
		if (stored == vb.head)
			std::memcpy(vb.xyHead, entry, sizeof(vb.xyHead));
	}
	vb.tail = stored + 1;
	vb.xyTail++;
	if constexpr (assembly == Assembly::Fan)
	{
		if (vb.tail >= limit)
			FoldFan(vb);
	}

	// A primitive that is not drawn: a list gives its vertices back; a strip moves on by one and a
	// fan by nothing, both keeping every vertex, so their storage may need to grow.
	auto leaveUndrawn = [this, &vb]() {
		if constexpr (assembly == Assembly::List)
		{
			vb.tail = vb.head;
		}
		else
		{
			if constexpr (assembly == Assembly::Strip)
				vb.head++;
			MakeRoomForVertices(vb);
		}
	};

	if constexpr (!Kicks)
	{
		if (vb.tail - vb.head >= n)
			leaveUndrawn();
		return;
	}

	if (vb.tail - vb.head < n)
		return;

	int32_t box[4];
	if (adc || m_scissorEmpty || !PrimitivePassesTests<Prim>(vb, box))
	{
		leaveUndrawn();
		return;
	}

	const bool hadIndices = m_indexBuffer->count != 0;
	if (!hadIndices)
		StartQueuedDraw();
	if (!MakeRoomForVertices(vb))
		return;

	GSIndexBuffer& ib = *m_indexBuffer;
	uint16_t* out = ib.indices + ib.count;
	if constexpr (assembly == Assembly::List)
	{
		const uint32_t head = vb.head;
		for (uint32_t i = 0; i < n; i++)
			out[i] = static_cast<uint16_t>(head + i);
		// Only the second corner of a sprite carries the Q the texture coordinates are divided by.
		if constexpr (Prim == GSPrimType::Sprite)
		{
			if (!m_prim->FST)
				vb.vertices[head].Q = vb.vertices[head + 1].Q;
		}
		vb.head = head + n;
		vb.next = vb.head;
	}
	else if constexpr (assembly == Assembly::Strip)
	{
		uint32_t base = vb.head;
		if (vb.next < base)
		{
			// Undrawn primitives left vertices between the last one an index uses and this
			// primitive's first; the primitive moves down over them. The ranges may overlap and
			// the copy runs upward, which is safe because the destination lies below.
			for (uint32_t i = 0; i < n; i++)
				vb.vertices[vb.next + i] = vb.vertices[base + i];
			base = vb.next;
			vb.tail = base + n;
		}
		for (uint32_t i = 0; i < n; i++)
			out[i] = static_cast<uint16_t>(base + i);
		vb.head = base + 1;
		vb.next = base + n;
	}
	else
	{
		const uint32_t last = vb.tail - 1;
		out[0] = static_cast<uint16_t>(vb.head);
		out[1] = static_cast<uint16_t>(last - 1);
		out[2] = static_cast<uint16_t>(last);
		vb.next = vb.tail;
	}
	ib.count += n;

	GrowDrawRect(box, hadIndices);

	if (vb.tail >= limit)
		FlushWithReason(GSFlushVertexCount);
}

template <uint32_t Prim>
bool GSState::PrimitivePassesTests(const GSVertexBuffer& vb, int32_t box[4])
{
	// The ring holds the window positions of the last four vertices, so no stored vertex is read.
	const int32_t* a = vb.xyRing[(vb.xyTail - 1) & 3];
	box[0] = box[2] = a[0];
	box[1] = box[3] = a[1];
	if constexpr (Prim != GSPrimType::Point)
	{
		const int32_t* b = vb.xyRing[(vb.xyTail - 2) & 3];
		Include(box, b);
		const int32_t* c = nullptr;
		if constexpr (GSVertexFamily::IsTriangle(Prim))
		{
			c = Prim == GSPrimType::TriFan ? vb.xyHead : vb.xyRing[(vb.xyTail - 3) & 3];
			Include(box, c);
		}

		// Lines are drawn whatever their length; triangles and sprites must cover a pixel centre.
		if constexpr (GSVertexFamily::IsTriangle(Prim) || Prim == GSPrimType::Sprite)
		{
			if (m_nativeResolution)
			{
				// Minima up to the next pixel boundary, maxima less one down to one and made odd.
				box[0] = (box[0] + 15) & ~15;
				box[1] = (box[1] + 15) & ~15;
				box[2] = ((box[2] - 1) & ~15) | 1;
				box[3] = ((box[3] - 1) & ~15) | 1;
			}
			else
			{
				// A maximum on a pixel boundary does not cover that pixel.
				box[2] -= (box[2] & 15) == 0;
				box[3] -= (box[3] & 15) == 0;
			}
			if (m_prim->AA1 && IsCoverageAlphaSupported())
			{
				box[0] -= 16;
				box[1] -= 16;
				box[2] += 16;
				box[3] += 16;
			}
			if constexpr (GSVertexFamily::IsTriangle(Prim))
			{
				if (SamePosition(a, b) || SamePosition(b, c) || SamePosition(a, c))
					return false;
			}
			if (!(box[2] > box[0] && box[3] > box[1]))
				return false;
		}
	}

	int32_t covered[4] = {box[0], box[1], box[2] + 1, box[3] + 1};
	ClampBox(covered, m_context->subpixelScissor);
	return covered[2] > covered[0] && covered[3] > covered[1];
}

bool GSState::MakeRoomForVertices(GSVertexBuffer& vb)
{
	if (vb.tail < m_vertexCapacity || EnlargeVertexStorage())
		return true;
	// Out of memory (the growth has reported it): the open primitive is given up, so that no
	// vertex is stored past the arrays. Every vertex an index uses lies below next, which an
	// emission that passed this test left below the capacity.
	const uint32_t keep = std::min(vb.next, vb.tail);
	vb.head = vb.tail = vb.next = keep;
	return false;
}

void GSState::LimitDepthOfCurrentVertex()
{
	// A 32-bit depth buffer on a renderer with 24-bit depth keeps the bits the option prefers.
	const uint8_t level = m_options.UserHacks_Limit24BitDepth;
	if (level == 0 || m_options.softwareRenderer || GSPsmInfoFor(static_cast<uint32_t>(m_context->ZBUF.PSM)).storageBits != 32)
		return;
	uint32_t& z = m_vertex.Z;
	if (level == 1)
		z = (z & 0xFF) | ((z >> 16) << 8);
	else if (level == 2)
		z &= 0x00FFFFFF;
}

void GSState::StartQueuedDraw()
{
	// The first primitive of a draw fixes the state it is drawn under.
	const uint32_t ctxt = static_cast<uint32_t>(env.PRIM.CTXT);
	queuedEnv.CopyEnvironmentRegisters(env);
	queuedEnv.CTXT[ctxt] = env.CTXT[ctxt];
	m_dirtyRegs = 0;
	m_pendingContext = static_cast<int32_t>(ctxt);
	if (m_options.UserHacks_DrawBuffering)
	{
		GSQueuedDrawState& slot = m_slotStates[m_currentSlot];
		slot.env = env;
		slot.contextIndex = static_cast<int32_t>(ctxt);
	}
}

void GSState::GrowDrawRect(const int32_t box[4], bool hadIndices)
{
	GSRect r{box[0] >> 4, box[1] >> 4, (box[2] >> 4) + 1, (box[3] >> 4) + 1};
	if (hadIndices)
	{
		r.left = std::min(r.left, m_drawRect.left);
		r.top = std::min(r.top, m_drawRect.top);
		r.right = std::max(r.right, m_drawRect.right);
		r.bottom = std::max(r.bottom, m_drawRect.bottom);
	}
	int32_t values[4] = {r.left, r.top, r.right, r.bottom};
	ClampBox(values, m_context->scissor);
	m_drawRect = {values[0], values[1], values[2], values[3]};
}

template <uint32_t Prim>
void GSState::InstallVertexHandlersOf(bool autoFlush)
{
	// Each cell takes the member the family's shape names for the choice.
	auto cell = [autoFlush]<Kind K>() -> RegisterHandler {
		constexpr Member on = MemberFor(Prim, K, true);
		constexpr Member off = MemberFor(Prim, K, false);
		if (autoFlush)
			return &GSState::VertexHandler<on.prim, K, on.autoFlush>;
		return &GSState::VertexHandler<off.prim, K, off.autoFlush>;
	};
	auto loopCell = [autoFlush]<Kind K>() -> LoopHandler {
		constexpr Member on = MemberFor(Prim, K, true);
		constexpr Member off = MemberFor(Prim, K, false);
		if (autoFlush)
			return &GSState::VertexHandler<on.prim, K, on.autoFlush>;
		return &GSState::VertexHandler<off.prim, K, off.autoFlush>;
	};

	m_packedVertexHandlers[Prim][0] = cell.template operator()<Kind::PackedXYZF2>();
	m_packedVertexHandlers[Prim][1] = cell.template operator()<Kind::PackedXYZF3>();
	m_packedVertexHandlers[Prim][2] = cell.template operator()<Kind::PackedXYZ2>();
	m_packedVertexHandlers[Prim][3] = cell.template operator()<Kind::PackedXYZ3>();
	m_adVertexHandlers[Prim][0] = cell.template operator()<Kind::AdXYZF2>();
	m_adVertexHandlers[Prim][1] = cell.template operator()<Kind::AdXYZF3>();
	m_adVertexHandlers[Prim][2] = cell.template operator()<Kind::AdXYZ2>();
	m_adVertexHandlers[Prim][3] = cell.template operator()<Kind::AdXYZ3>();
	m_loopVertexHandlers[Prim][0] = loopCell.template operator()<Kind::LoopSTQRGBAXYZF2>();
	m_loopVertexHandlers[Prim][1] = loopCell.template operator()<Kind::LoopSTQRGBAXYZ2>();
}

void GSState::InstallVertexHandlerFamily(bool autoFlush)
{
	InstallVertexHandlersOf<GSPrimType::Point>(autoFlush);
	InstallVertexHandlersOf<GSPrimType::Line>(autoFlush);
	InstallVertexHandlersOf<GSPrimType::LineStrip>(autoFlush);
	InstallVertexHandlersOf<GSPrimType::Triangle>(autoFlush);
	InstallVertexHandlersOf<GSPrimType::TriStrip>(autoFlush);
	InstallVertexHandlersOf<GSPrimType::TriFan>(autoFlush);
	InstallVertexHandlersOf<GSPrimType::Sprite>(autoFlush);
	InstallVertexHandlersOf<GSPrimType::Invalid>(autoFlush);
}
