#include "core/GS/State/GSState.h"

#include "common/Logging.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <utility>

// Texture coordinates far outside the texture, or not numbers at all, read garbage on a renderer
// that interpolates them in limited precision. Each primitive's offending axis is pinned to the
// limit (or to 0 when it runs past both ends or is not a number) before the draw.

namespace
{
	// Indices of the draw from which on it is left alone: beyond them the de-indexed vertices
	// would need indices past 16 bits.
	constexpr uint32_t kMaxRewrittenIndices = 65536;

	// Rewrites the primitives of N vertices each in vertices [0, count); the draw is de-indexed.
	template <uint32_t N, bool Sprite>
	void RewritePrimitives(GSGuestVertex* v, uint32_t count, const float limit[2], const bool considered[2])
	{
		static_assert(!Sprite || N == 2);
		for (uint32_t first = 0; first + N <= count; first += N)
		{
			GSGuestVertex* prim = v + first;
			float replacement[2] = {};
			bool replaced[2] = {};
			for (int axis = 0; axis < 2; axis++)
			{
				bool nan = false;
				bool above = false;
				bool below = false;
				for (uint32_t i = 0; i < N; i++)
				{
					// Only a sprite's second corner carries the Q both are divided by.
					const float q = Sprite ? prim[1].Q : prim[i].Q;
					const float s = (axis == 0 ? prim[i].S : prim[i].T) / q;
					nan |= std::isnan(s);
					above |= s >= limit[axis];
					below |= s <= -limit[axis];
				}
				// A coordinate that is not a number is replaced whether its axis is looked at or not.
				if (nan || (considered[axis] && (above || below)))
				{
					replaced[axis] = true;
					replacement[axis] = (nan || (above && below)) ? 0.0f : above ? limit[axis] : -limit[axis];
				}
			}

			if (replaced[0] && replaced[1])
			{
				for (uint32_t i = 0; i < N; i++)
					prim[i].Q = 1.0f;
			}
			for (uint32_t i = 0; i < N; i++)
			{
				const float q = Sprite ? prim[1].Q : prim[i].Q;
				if (replaced[0])
					prim[i].S = replacement[0] * q;
				if (replaced[1])
					prim[i].T = replacement[1] * q;
			}
		}
	}
} // namespace

void GSState::RewriteLargeSTPoints(const float limit[2], const bool considered[2])
{
	RewritePrimitives<1, false>(m_vertexBuffer->vertices, m_indexBuffer->count, limit, considered);
}

void GSState::RewriteLargeSTLines(const float limit[2], const bool considered[2])
{
	RewritePrimitives<2, false>(m_vertexBuffer->vertices, m_indexBuffer->count, limit, considered);
}

void GSState::RewriteLargeSTTriangles(const float limit[2], const bool considered[2])
{
	RewritePrimitives<3, false>(m_vertexBuffer->vertices, m_indexBuffer->count, limit, considered);
}

void GSState::RewriteLargeSTSprites(const float limit[2], const bool considered[2])
{
	RewritePrimitives<2, true>(m_vertexBuffer->vertices, m_indexBuffer->count, limit, considered);
}

void GSState::RewriteLargeST(float limitS, float limitT, bool onlyClampedAxes)
{
	const GIFRegPRIM& PRIM = *m_prim;
	if (!PRIM.TME || PRIM.FST)
		return;

	const GSContextRegisters& ctx = *m_context;
	const bool considered[2] = {
		!onlyClampedAxes || GSWrapMode::IsClamp(ctx.CLAMP.WMS),
		!onlyClampedAxes || GSWrapMode::IsClamp(ctx.CLAMP.WMT),
	};
	const float limit[2] = {limitS, limitT};

	// The trace holds S/Q and T/Q in texels; back to texture sizes.
	GSVertexTraceState& vt = m_vertexTrace;
	const float size[2] = {std::ldexp(1.0f, static_cast<int>(ctx.TEX0.TW)), std::ldexp(1.0f, static_cast<int>(ctx.TEX0.TH))};
	bool trigger = (vt.nanMask & 0xFFFF) != 0;
	for (int axis = 0; axis < 2; axis++)
	{
		if (!considered[axis])
			continue;
		trigger |= std::fabs(vt.minTexture[axis] / size[axis]) >= limit[axis];
		if (!onlyClampedAxes)
			trigger |= std::fabs(vt.maxTexture[axis] / size[axis]) >= limit[axis];
	}
	if (!trigger)
		return;

	GSVertexBuffer& vb = *m_vertexBuffer;
	GSIndexBuffer& ib = *m_indexBuffer;
	const uint32_t count = ib.count;
	if (count >= kMaxRewrittenIndices)
	{
		Logging::VerboseWarningPrintf("Large ST detected but too many vertices to rewrite safely.");
		return;
	}

	// One vertex per index: the storage must hold that many before the copy is written. When it
	// cannot grow (reported by the growth) the draw keeps its coordinates.
	while (m_vertexCapacity < count)
	{
		if (!EnlargeVertexStorage())
			return;
	}

	for (uint32_t k = 0; k < count; k++)
	{
		vb.copy[k] = vb.vertices[ib.indices[k]];
		ib.indices[k] = static_cast<uint16_t>(k);
	}
	std::swap(vb.vertices, vb.copy);
	vb.head = vb.tail = vb.next = count;

	switch (vt.primclass)
	{
		case GSPrimClass::Point:
			RewriteLargeSTPoints(limit, considered);
			break;
		case GSPrimClass::Line:
			RewriteLargeSTLines(limit, considered);
			break;
		case GSPrimClass::Triangle:
			RewriteLargeSTTriangles(limit, considered);
			break;
		case GSPrimClass::Sprite:
			RewriteLargeSTSprites(limit, considered);
			break;
		default:
			break;
	}

	// The trace's texture range as the renderer will now read it.
	const bool sprite = vt.primclass == GSPrimClass::Sprite;
	float lo[4] = {FLT_MAX, FLT_MAX, FLT_MAX, FLT_MAX};
	float hi[4] = {-FLT_MAX, -FLT_MAX, -FLT_MAX, -FLT_MAX};
	for (uint32_t k = 0; k < count; k++)
	{
		const GSGuestVertex& v = vb.vertices[k];
		const float q = (sprite && (k & 1) == 0 && k + 1 < count) ? vb.vertices[k + 1].Q : v.Q;
		const float lanes[4] = {v.S / q * size[0], v.T / q * size[1], q, q};
		for (int i = 0; i < 4; i++)
		{
			lo[i] = std::min(lo[i], lanes[i]);
			hi[i] = std::max(hi[i], lanes[i]);
		}
	}
	for (int i = 0; i < 4; i++)
	{
		vt.minTexture[i] = lo[i];
		vt.maxTexture[i] = hi[i];
		const uint32_t bit = 1u << (20 + i);
		vt.equalMask = lo[i] == hi[i] ? (vt.equalMask | bit) : (vt.equalMask & ~bit);
	}

	if (m_options.SaveInfo && m_options.InDumpRange(s_drawCounter, s_frameNumber))
		DumpVertices(DumpDrawText("%05lld_vertices_st_rewrite.txt", static_cast<long long>(s_drawCounter)));
}
