#include "core/GS/State/GSState.h"

#include <algorithm>

// Games often draw rectangles as pairs of right triangles; the renderers treat such draws like
// sprites. Only the XY words of the vertices are read: X in the low 16 bits, Y in the high 16,
// both unsigned 12.4 fixed point.

namespace
{
	struct Point
	{
		uint32_t x;
		uint32_t y;
	};

	Point PointOf(uint32_t xy)
	{
		return {xy & 0xFFFF, xy >> 16};
	}

	struct Box
	{
		uint16_t x0;
		uint16_t y0;
		uint16_t x1;
		uint16_t y1;
	};

	// For each way the first vertex of a right triangle can line up with the other two
	// (m = x0==x1 | y0==y1 << 1 | x0==x2 << 2 | y0==y2 << 3): bits 0-1 say which coordinate
	// vertices 1 and 2 must share as well (bit 0 x, bit 1 y), code >> 3 is one end of the
	// hypotenuse and code >> 2 picks (right-angle corner, other end of the hypotenuse).
	constexpr uint8_t kTriangleShape[16] = {0, 2, 21, 2, 6, 2, 16, 16, 13, 8, 13, 8, 6, 8, 16, 8};
	constexpr uint8_t kCornerAndEnd[6][2] = {{1, 2}, {2, 1}, {0, 2}, {2, 0}, {0, 1}, {1, 0}};

	// A right triangle's corner and hypotenuse, as vertex positions 0-2; false when it has no
	// axis-aligned leg or its legs do not meet at one corner.
	struct RightTriangle
	{
		uint32_t corner;
		uint32_t hypotenuseFirst;
		uint32_t hypotenuseOther;
	};

	bool Classify(const uint32_t xy[3], RightTriangle& out)
	{
		const Point p0 = PointOf(xy[0]);
		const Point p1 = PointOf(xy[1]);
		const Point p2 = PointOf(xy[2]);
		const uint32_t m = (p0.x == p1.x) | ((p0.y == p1.y) << 1) | ((p0.x == p2.x) << 2) | ((p0.y == p2.y) << 3);
		if (m == 0)
			return false;
		const uint32_t code = kTriangleShape[m];
		if ((code & 1) && p1.x != p2.x)
			return false;
		if ((code & 2) && p1.y != p2.y)
			return false;
		out.hypotenuseFirst = code >> 3;
		out.corner = kCornerAndEnd[code >> 2][0];
		out.hypotenuseOther = kCornerAndEnd[code >> 2][1];
		return true;
	}

	// Which side of the line through p and q the point v lies on: the sign of the cross product.
	int64_t Side(Point p, Point q, Point v)
	{
		const int64_t vx = static_cast<int64_t>(v.x) - p.x;
		const int64_t vy = static_cast<int64_t>(v.y) - p.y;
		const int64_t qx = static_cast<int64_t>(q.x) - p.x;
		const int64_t qy = static_cast<int64_t>(q.y) - p.y;
		return vx * qy - qx * vy;
	}

	// One pair of triangles: a quad when they share an edge and lie on opposite sides of it.
	bool IsSingleQuad(const uint32_t a[3], const uint32_t b[3])
	{
		for (uint32_t i = 0; i < 3; i++)
		{
			const uint32_t p = a[i];
			const uint32_t q = a[(i + 1) % 3];
			for (uint32_t j = 0; j < 3; j++)
			{
				const uint32_t r = b[j];
				const uint32_t s = b[(j + 1) % 3];
				if (!((p == r && q == s) || (p == s && q == r)))
					continue;
				const Point pp = PointOf(p);
				const Point pq = PointOf(q);
				const bool aNegative = Side(pp, pq, PointOf(a[(i + 2) % 3])) < 0;
				const bool bNegative = Side(pp, pq, PointOf(b[(j + 2) % 3])) < 0;
				return aNegative != bNegative;
			}
		}
		return false;
	}

	// Whether one box continues the previous one: edge to edge sideways on the same rows, or
	// stacked directly above or below on the same columns.
	bool Continues(const Box& prev, const Box& box)
	{
		const bool below = prev.y1 == box.y0;
		const bool above = prev.y0 == box.y1;
		const bool sameColumns = box.x0 == prev.x0 && box.x1 == prev.x1;
		if (box.y0 == prev.y0 && box.y1 == prev.y1 && !sameColumns)
			return (box.x0 == prev.x1) != (box.x1 == prev.x0);
		return sameColumns && (below != above);
	}

	bool ComputeQuadList(const GSGuestVertex* vertices, const uint16_t* indices, uint32_t count, bool stepped)
	{
		if (count % 6 != 0)
			return false;
		if (count == 0)
			return true;

		if (count == 6)
		{
			const uint32_t a[3] = {vertices[indices[0]].XY, vertices[indices[1]].XY, vertices[indices[2]].XY};
			const uint32_t b[3] = {vertices[indices[3]].XY, vertices[indices[4]].XY, vertices[indices[5]].XY};
			return IsSingleQuad(a, b);
		}

		Box prev{};
		for (uint32_t i = 0; i < count; i += 6)
		{
			const uint32_t a[3] = {vertices[indices[i]].XY, vertices[indices[i + 1]].XY, vertices[indices[i + 2]].XY};
			const uint32_t b[3] = {vertices[indices[i + 3]].XY, vertices[indices[i + 4]].XY, vertices[indices[i + 5]].XY};
			RightTriangle ta;
			RightTriangle tb;
			if (!Classify(a, ta) || !Classify(b, tb))
				return false;
			// The two triangles must share the hypotenuse, met from opposite ends.
			if (a[ta.hypotenuseFirst] != b[tb.hypotenuseOther] || a[ta.hypotenuseOther] != b[tb.hypotenuseFirst])
				return false;

			const Point ca = PointOf(a[ta.corner]);
			const Point cb = PointOf(b[tb.corner]);
			const Box box = {static_cast<uint16_t>(std::min(ca.x, cb.x)), static_cast<uint16_t>(std::min(ca.y, cb.y)),
				static_cast<uint16_t>(std::max(ca.x, cb.x)), static_cast<uint16_t>(std::max(ca.y, cb.y))};
			if (i != 0)
			{
				// Column-by-column copies leave 8 pixels between quads: compare as if moved back.
				Box moved = box;
				if (stepped)
				{
					moved.x0 = static_cast<uint16_t>(moved.x0 - 128);
					moved.x1 = static_cast<uint16_t>(moved.x1 - 128);
				}
				if (!Continues(prev, moved))
					return false;
			}
			prev = box;
		}
		return true;
	}
} // namespace

void GSState::ForgetQuadAnswers()
{
	m_adjacentQuads = {};
	m_steppedQuads = {};
}

bool GSState::IsQuadList(bool stepped)
{
	return stepped ? IsSteppedQuadList() : IsAdjacentQuadList();
}

bool GSState::IsAdjacentQuadList()
{
	if (!m_adjacentQuads.computed)
		m_adjacentQuads = {true, ComputeQuadList(m_vertexBuffer->vertices, m_indexBuffer->indices, m_indexBuffer->count, false)};
	return m_adjacentQuads.answer;
}

bool GSState::IsSteppedQuadList()
{
	if (!m_steppedQuads.computed)
		m_steppedQuads = {true, ComputeQuadList(m_vertexBuffer->vertices, m_indexBuffer->indices, m_indexBuffer->count, true)};
	return m_steppedQuads.answer;
}
