#include "core/GS/State/GSState.h"

#include <cmath>
#include <cstdlib>
#include <utility>

// Rectangles in disguise: a pair of triangles that covers an axis-aligned rectangle, its position
// and texture rectangles snapped to the pixels it covers, and whether the sprites or quads of a
// draw cover their area without gaps, so that a renderer may treat the draw as one rectangle.

namespace
{
	// By which coordinates a triangle's first vertex lines up with the other two
	// (m = x0=x1 | y0=y1 << 1 | x0=x2 << 2 | y0=y2 << 3): bits 0-1 name what vertices 1 and 2
	// must also share (bit 0 x, bit 1 y), bits 3 up one end of the hypotenuse, bits 2 up a row of
	// the pair table below.
	constexpr uint8_t kRightAngle[16] = {0x00, 0x02, 0x15, 0x02, 0x06, 0x02, 0x10, 0x10, 0x0D, 0x08, 0x0D, 0x08, 0x06, 0x08, 0x10, 0x08};
	// (right-angle corner, other end of the hypotenuse).
	constexpr uint8_t kVertexPair[6][2] = {{1, 2}, {2, 1}, {0, 2}, {2, 0}, {0, 1}, {1, 0}};

	uint32_t X(const GSGuestVertex& v)
	{
		return v.XY & 0xFFFF;
	}

	uint32_t Y(const GSGuestVertex& v)
	{
		return v.XY >> 16;
	}

	uint32_t U(const GSGuestVertex& v)
	{
		return v.UV & 0x3FFF;
	}

	uint32_t V(const GSGuestVertex& v)
	{
		return (v.UV >> 16) & 0x3FFF;
	}

	// What two vertices must share to count as lined up, per texturing.
	enum class Match
	{
		Position, // untextured: X and Y
		PositionUV, // UV texturing: X with U, Y with V
		PositionST, // STQ texturing: X with S, Y with T
	};

	template <Match M>
	bool SameX(const GSGuestVertex& a, const GSGuestVertex& b)
	{
		if constexpr (M == Match::PositionUV)
			return X(a) == X(b) && U(a) == U(b);
		else if constexpr (M == Match::PositionST)
			return X(a) == X(b) && a.S == b.S;
		else
			return X(a) == X(b);
	}

	template <Match M>
	bool SameY(const GSGuestVertex& a, const GSGuestVertex& b)
	{
		if constexpr (M == Match::PositionUV)
			return Y(a) == Y(b) && V(a) == V(b);
		else if constexpr (M == Match::PositionST)
			return Y(a) == Y(b) && a.T == b.T;
		else
			return Y(a) == Y(b);
	}

	template <Match M>
	bool SameCorner(const GSGuestVertex& a, const GSGuestVertex& b)
	{
		if constexpr (M == Match::PositionUV)
			return a.XY == b.XY && U(a) == U(b) && V(a) == V(b);
		else if constexpr (M == Match::PositionST)
			return a.XY == b.XY && a.S == b.S && a.T == b.T;
		else
			return a.XY == b.XY;
	}

	template <Match M>
	uint32_t LineUp(const GSGuestVertex& v0, const GSGuestVertex& v1, const GSGuestVertex& v2)
	{
		return static_cast<uint32_t>(SameX<M>(v0, v1)) | (static_cast<uint32_t>(SameY<M>(v0, v1)) << 1) |
			   (static_cast<uint32_t>(SameX<M>(v0, v2)) << 2) | (static_cast<uint32_t>(SameY<M>(v0, v2)) << 3);
	}

	// Two right triangles sharing their hypotenuse from opposite ends cover the rectangle between
	// their right-angle corners.
	template <Match M>
	bool PairCoversRectangle(const GSGuestVertex* vertices, const uint16_t* indices, GSGuestVertex& corner0, GSGuestVertex& corner1)
	{
		const GSGuestVertex* a[3] = {&vertices[indices[0]], &vertices[indices[1]], &vertices[indices[2]]};
		const GSGuestVertex* b[3] = {&vertices[indices[3]], &vertices[indices[4]], &vertices[indices[5]]};
		const uint32_t ma = LineUp<M>(*a[0], *a[1], *a[2]);
		const uint32_t mb = LineUp<M>(*b[0], *b[1], *b[2]);
		if (ma == 0 || mb == 0)
			return false;
		const uint32_t ta = kRightAngle[ma];
		const uint32_t tb = kRightAngle[mb];

		const uint32_t needed = ((tb & 3) << 2) | (ta & 3);
		const uint32_t found = static_cast<uint32_t>(SameX<M>(*a[1], *a[2])) | (static_cast<uint32_t>(SameY<M>(*a[1], *a[2])) << 1) |
							   (static_cast<uint32_t>(SameX<M>(*b[1], *b[2])) << 2) | (static_cast<uint32_t>(SameY<M>(*b[1], *b[2])) << 3);
		if (needed & ~found)
			return false;

		const uint8_t* pairA = kVertexPair[ta >> 2];
		const uint8_t* pairB = kVertexPair[tb >> 2];
		if (!SameCorner<M>(*a[ta >> 3], *b[pairB[1]]) || !SameCorner<M>(*a[pairA[1]], *b[tb >> 3]))
			return false;

		corner0 = *a[pairA[0]];
		corner1 = *b[pairB[0]];
		return true;
	}
} // namespace

bool GSTrianglePairCoversRectangle(const GSGuestVertex* vertices, const uint16_t* indices, GSGuestVertex& corner0,
	GSGuestVertex& corner1)
{
	return PairCoversRectangle<Match::Position>(vertices, indices, corner0, corner1);
}

bool GSState::TrianglePairAsQuad(const GSGuestVertex* vertices, const uint16_t* indices, GSGuestVertex& corner0,
	GSGuestVertex& corner1) const
{
	const uint32_t primClass = m_vertexTrace.primclass;
	if (primClass == GSPrimClass::Sprite)
	{
		corner0 = vertices[indices[0]];
		corner1 = vertices[indices[1]];
		return true;
	}
	if (primClass != GSPrimClass::Triangle)
		return false;

	const GIFRegPRIM& PRIM = *m_prim;
	if (PRIM.TME && !PRIM.FST)
		return TrianglePairAsQuadSTQ(vertices, indices, corner0, corner1);
	if (PRIM.TME)
		return PairCoversRectangle<Match::PositionUV>(vertices, indices, corner0, corner1);
	return PairCoversRectangle<Match::Position>(vertices, indices, corner0, corner1);
}

bool GSState::TrianglePairAsQuadSTQ(const GSGuestVertex* vertices, const uint16_t* indices, GSGuestVertex& corner0,
	GSGuestVertex& corner1) const
{
	return PairCoversRectangle<Match::PositionST>(vertices, indices, corner0, corner1);
}

void GSState::QuadRectAndCoords(const GSGuestVertex& corner0, const GSGuestVertex& corner1, float (&pos)[4], float (&tex)[4],
	bool paired) const
{
	const uint32_t primClass = m_vertexTrace.primclass;
	if (primClass != GSPrimClass::Sprite && primClass != GSPrimClass::Triangle)
		return;

	const GSContextRegisters& ctx = *m_context;
	const int32_t ofx = static_cast<int32_t>(ctx.XYOFFSET.OFX);
	const int32_t ofy = static_cast<int32_t>(ctx.XYOFFSET.OFY);
	const float p0[2] = {static_cast<float>(static_cast<int32_t>(X(corner0)) - ofx) / 16.0f,
		static_cast<float>(static_cast<int32_t>(Y(corner0)) - ofy) / 16.0f};
	const float p1[2] = {static_cast<float>(static_cast<int32_t>(X(corner1)) - ofx) / 16.0f,
		static_cast<float>(static_cast<int32_t>(Y(corner1)) - ofy) / 16.0f};

	const GIFRegPRIM& PRIM = *m_prim;
	if (!PRIM.TME)
	{
		pos[0] = std::fmin(p0[0], p1[0]);
		pos[1] = std::fmin(p0[1], p1[1]);
		pos[2] = std::fmax(p0[0], p1[0]);
		pos[3] = std::fmax(p0[1], p1[1]);
		return;
	}

	float t0[2];
	float t1[2];
	if (PRIM.FST)
	{
		t0[0] = static_cast<float>(U(corner0)) / 16.0f;
		t0[1] = static_cast<float>(V(corner0)) / 16.0f;
		t1[0] = static_cast<float>(U(corner1)) / 16.0f;
		t1[1] = static_cast<float>(V(corner1)) / 16.0f;
	}
	else
	{
		const float w = std::ldexp(1.0f, static_cast<int>(ctx.TEX0.TW));
		const float h = std::ldexp(1.0f, static_cast<int>(ctx.TEX0.TH));
		// A sprite's first corner has no Q of its own.
		const float q0 = primClass == GSPrimClass::Sprite ? corner1.Q : corner0.Q;
		t0[0] = corner0.S / q0 * w;
		t0[1] = corner0.T / q0 * h;
		t1[0] = corner1.S / corner1.Q * w;
		t1[1] = corner1.T / corner1.Q * h;
	}

	if (!paired)
	{
		pos[0] = std::fmin(p0[0], p1[0]);
		pos[1] = std::fmin(p0[1], p1[1]);
		pos[2] = std::fmax(p0[0], p1[0]);
		pos[3] = std::fmax(p0[1], p1[1]);
		tex[0] = std::fmin(t0[0], t1[0]);
		tex[1] = std::fmin(t0[1], t1[1]);
		tex[2] = std::fmax(t0[0], t1[0]);
		tex[3] = std::fmax(t0[1], t1[1]);
		return;
	}

	// The texture rectangle follows the corners, so a mirrored quad keeps its mirroring.
	pos[0] = p0[0];
	pos[1] = p0[1];
	pos[2] = p1[0];
	pos[3] = p1[1];
	tex[0] = t0[0];
	tex[1] = t0[1];
	tex[2] = t1[0];
	tex[3] = t1[1];
	for (int axis = 0; axis < 2; axis++)
	{
		if (pos[axis + 2] < pos[axis])
		{
			std::swap(pos[axis], pos[axis + 2]);
			std::swap(tex[axis], tex[axis + 2]);
		}
	}
}

void GSState::NormalizeQuadRect(float (&pos)[4], float (&tex)[4], bool restoreOrientation)
{
	bool flipped[2];
	for (int axis = 0; axis < 2; axis++)
	{
		flipped[axis] = pos[axis + 2] < pos[axis];
		if (flipped[axis])
		{
			std::swap(pos[axis], pos[axis + 2]);
			std::swap(tex[axis], tex[axis + 2]);
		}
	}

	// The pixel centres covered: from the first at or right of the left edge to the last left of
	// the right edge.
	float snapped[4];
	for (int axis = 0; axis < 2; axis++)
	{
		snapped[axis] = std::ceil(pos[axis]);
		const float hi = pos[axis + 2];
		snapped[axis + 2] = std::floor(hi) - (hi == std::floor(hi) ? 1.0f : 0.0f);
	}
	for (int axis = 0; axis < 2; axis++)
	{
		const float scale = (tex[axis + 2] - tex[axis]) / (pos[axis + 2] - pos[axis]);
		tex[axis] += (snapped[axis] - pos[axis]) * scale;
		tex[axis + 2] += (snapped[axis + 2] - pos[axis + 2]) * scale;
	}
	for (int i = 0; i < 4; i++)
		pos[i] = snapped[i];

	if (restoreOrientation)
	{
		for (int axis = 0; axis < 2; axis++)
		{
			if (flipped[axis])
			{
				std::swap(pos[axis], pos[axis + 2]);
				std::swap(tex[axis], tex[axis + 2]);
			}
		}
	}
}

bool GSState::SpritesCoverWithoutGaps()
{
	const GSGuestVertex* v = m_vertexBuffer->vertices;
	const uint32_t count = m_vertexBuffer->next;
	if (count < 2)
		return true; // no sprite, no gap
	// Sprites are stored corner after corner, so sprite k is vertices 2k and 2k + 1.
	auto x = [v](uint32_t i) { return static_cast<int32_t>(X(v[i])); };
	auto y = [v](uint32_t i) { return static_cast<int32_t>(Y(v[i])); };
	auto within15 = [](int32_t a, int32_t b) { return std::abs(a - b) <= 15; };

	const int32_t w0 = x(1) - x(0);
	const int32_t h0 = y(1) - y(0);
	const int32_t ofx = static_cast<int32_t>(m_context->XYOFFSET.OFX);
	const int32_t ofy = static_cast<int32_t>(m_context->XYOFFSET.OFY);

	// Full-width rows stacked one under the other.
	if (((w0 + 8) >> 4) == m_drawAreaUnscissored.right)
	{
		for (uint32_t i = 2; i + 1 < count; i += 2)
		{
			if (!within15(y(i + 1) - y(i), h0) || !within15(y(i), y(i - 1)))
				return false;
		}
		return true;
	}

	// Full-height columns side by side, possibly wrapping back to the left in a new column.
	if (((h0 + 8) >> 4) == m_drawAreaUnscissored.bottom)
	{
		for (uint32_t i = 2; i + 1 < count; i += 2)
		{
			if (x(i) < x(i - 2))
			{
				if (std::abs(ofx + (x(i + 1) - x(i)) - x(i - 2)) > 15 || std::abs(x(i) - ofx) > 15)
					return false;
			}
			else
			{
				const bool last = i + 2 >= count;
				if ((!last && !within15(y(i + 1) - y(i), h0)) || x(i) - x(i - 1) > 15)
					return false;
			}
		}
		return true;
	}

	// Page-sized sprites laid out column by column: down a column, then to the top of the next.
	if (((h0 + 8) >> 4) != GSPsmInfoFor(static_cast<uint32_t>(m_context->FRAME.PSM)).pageSize.height)
		return false;
	for (uint32_t i = 2; i + 1 < count; i += 2)
	{
		const int32_t top = std::min(y(i), y(i + 1));
		const int32_t left = std::min(x(i), x(i + 1));
		const int32_t right = std::max(x(i), x(i + 1));
		const int32_t previousBottom = std::max(y(i - 2), y(i - 1));
		const int32_t previousRight = std::max(x(i - 2), x(i - 1));
		if (y(i + 1) - y(i) != h0)
			return false;
		if (top == previousBottom)
		{
			if (x(i + 1) - x(i) != w0 || right != previousRight)
				return false;
		}
		else if (top != ofy || left != previousRight)
		{
			return false;
		}
	}
	m_pageLayout = GSPageLayoutColumns;
	return true;
}

void GSState::ClassifyGapFreeCoverage()
{
	const bool atOrigin = m_drawArea.left == 0 && m_drawArea.top == 0;
	const GSCoverageClass start = atOrigin ? GSCoverageClass::FullCover : GSCoverageClass::GapsFound;
	const uint32_t indices = m_indexBuffer->count;

	switch (m_vertexTrace.primclass)
	{
		case GSPrimClass::Sprite:
			if (atOrigin && indices == 2)
				m_coverageClass = GSCoverageClass::FullCover;
			else if (!SpritesCoverWithoutGaps())
				m_coverageClass = GSCoverageClass::GapsFound;
			else
				m_coverageClass = atOrigin ? GSCoverageClass::FullCover : GSCoverageClass::SpriteNoGaps;
			break;
		case GSPrimClass::Triangle:
			if (indices == 6 || (indices % 6 == 0 && atOrigin))
				m_coverageClass = TrianglesFormQuads() ? start : GSCoverageClass::GapsFound;
			else
				m_coverageClass = GSCoverageClass::GapsFound;
			break;
		case GSPrimClass::Point:
			m_coverageClass = m_vertexBuffer->next >= 2 ? GSCoverageClass::GapsFound : start;
			break;
		default:
			m_coverageClass = GSCoverageClass::GapsFound;
			break;
	}
}
