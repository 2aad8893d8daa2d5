#include "core/GS/State/GSState.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>

// A draw whose primitives read what earlier primitives of the same draw wrote (blending with the
// frame, or a texture that is the frame) needs a barrier between them on the GPU. The scan splits
// the draw's primitives, in order, into batches in which no two share a pixel. Strips, fans,
// side-by-side strips and quads are taken as one unit each, so a mesh costs a few comparisons.

namespace
{
	struct Point
	{
		int32_t x;
		int32_t y;

		friend bool operator==(const Point&, const Point&) = default;
	};

	Point PositionOf(const GSGuestVertex& v)
	{
		return {static_cast<int32_t>(v.XY & 0xFFFF), static_cast<int32_t>(v.XY >> 16)};
	}

	// The sign of the cross product a x b, as a.x * b.y < a.y * b.x; positions differ by up to
	// 16 bits each, so the products need 64.
	bool CrossIsNegative(Point a, Point b)
	{
		return int64_t{a.x} * b.y < int64_t{a.y} * b.x;
	}

	Point Minus(Point a, Point b)
	{
		return {a.x - b.x, a.y - b.y};
	}

	GSPrimitiveBoxes EmptyBoxes()
	{
		return {{INT32_MAX, INT32_MAX, INT32_MIN, INT32_MIN}, {INT32_MAX, INT32_MAX, INT32_MIN, INT32_MIN}};
	}

	void Include(GSPrimitiveBoxes& b, Point p)
	{
		const int32_t lanes[2][2] = {{p.x, p.y}, {p.x + p.y, p.x - p.y}};
		int32_t* boxes[2] = {b.axis, b.diagonal};
		for (int i = 0; i < 2; i++)
		{
			boxes[i][0] = std::min(boxes[i][0], lanes[i][0]);
			boxes[i][1] = std::min(boxes[i][1], lanes[i][1]);
			boxes[i][2] = std::max(boxes[i][2], lanes[i][0]);
			boxes[i][3] = std::max(boxes[i][3], lanes[i][1]);
		}
	}

	void Merge(GSPrimitiveBoxes& into, const GSPrimitiveBoxes& b)
	{
		for (int i = 0; i < 2; i++)
		{
			into.axis[i] = std::min(into.axis[i], b.axis[i]);
			into.axis[i + 2] = std::max(into.axis[i + 2], b.axis[i + 2]);
			into.diagonal[i] = std::min(into.diagonal[i], b.diagonal[i]);
			into.diagonal[i + 2] = std::max(into.diagonal[i + 2], b.diagonal[i + 2]);
		}
	}

	// The boxes of the whole rectangle two opposite corners span, not just of the two corners.
	GSPrimitiveBoxes RectangleBoxes(Point a, Point b)
	{
		const int32_t x0 = std::min(a.x, b.x);
		const int32_t y0 = std::min(a.y, b.y);
		const int32_t x1 = std::max(a.x, b.x);
		const int32_t y1 = std::max(a.y, b.y);
		return {{x0, y0, x1, y1}, {x0 + y0, x0 - y1, x1 + y1, x1 - y0}};
	}

	bool IntersectionHasArea(const int32_t a[4], const int32_t b[4])
	{
		return std::max(a[0], b[0]) < std::min(a[2], b[2]) && std::max(a[1], b[1]) < std::min(a[3], b[3]);
	}

	bool Overlap(const GSPrimitiveBoxes& a, const GSPrimitiveBoxes& b)
	{
		return IntersectionHasArea(a.axis, b.axis) && IntersectionHasArea(a.diagonal, b.diagonal);
	}

	// Coverage alpha draws a pixel beyond the edges; a box without width or height still covers
	// one unit.
	void Adjust(GSPrimitiveBoxes& b, bool coverageAlpha)
	{
		for (int32_t* box : {b.axis, b.diagonal})
		{
			if (coverageAlpha)
			{
				box[0]--;
				box[1]--;
				box[2]++;
				box[3]++;
			}
			box[2] += box[2] == box[0];
			box[3] += box[3] == box[1];
		}
	}

	// A batch's axis box as pixels at the renderer's scale, one pixel larger on every side.
	GSRect PixelRect(const int32_t box[4], int32_t ofx, int32_t ofy, float scale)
	{
		int32_t r[4] = {box[0] - ofx, box[1] - ofy, box[2] - ofx, box[3] - ofy};
		if (scale != 1.0f)
		{
			r[0] = GSTruncateToInt(std::floor(static_cast<float>(r[0]) * scale));
			r[1] = GSTruncateToInt(std::floor(static_cast<float>(r[1]) * scale));
			r[2] = GSTruncateToInt(std::ceil(static_cast<float>(r[2]) * scale));
			r[3] = GSTruncateToInt(std::ceil(static_cast<float>(r[3]) * scale));
		}
		return {(r[0] - 16) >> 4, (r[1] - 16) >> 4, (r[2] + 31) >> 4, (r[3] + 31) >> 4};
	}

	// What a scan records and when it stops.
	struct ScanTarget
	{
		GSDrawListCounts* counts; // null unless saving counts
		GSDrawListBoxes* boxes; // null unless saving boxes
		uint32_t* limit;
		float scale;
		int32_t ofx;
		int32_t ofy;
		bool coverageAlpha;
	};

	// Runs the batching over the index list. next(position, indices, boxes) gives the unit at a
	// position; indicesPerPrimitive turns a batch's indices into its primitive count.
	template <typename NextUnit>
	GSPrimOverlap ScanBatches(const ScanTarget& target, uint32_t indexCount, uint32_t indicesPerPrimitive, NextUnit next)
	{
		GSPrimitiveBoxes batch = EmptyBoxes();
		uint32_t batchIndices = 0;
		uint32_t batches = 0;
		bool splitEarly = false;

		// Ends the batch; true when the scan is to stop with Yes.
		auto endBatch = [&](bool early) {
			batches++;
			if (target.counts)
			{
				target.counts->push_back(batchIndices / indicesPerPrimitive);
			}
			else if (target.limit)
			{
				if (batches >= *target.limit)
				{
					*target.limit = batches;
					return true;
				}
			}
			else if (early)
			{
				return true;
			}
			if (target.boxes)
				target.boxes->push_back(PixelRect(batch.axis, target.ofx, target.ofy, target.scale));
			return false;
		};

		uint32_t position = 0;
		while (position < indexCount)
		{
			uint32_t used = 0;
			GSPrimitiveBoxes unit = EmptyBoxes();
			if (!next(position, used, unit))
				break;
			Adjust(unit, target.coverageAlpha);
			if (batchIndices != 0 && Overlap(batch, unit))
			{
				splitEarly = true;
				if (endBatch(true))
					return GSPrimOverlap::Yes;
				batch = unit;
				batchIndices = used;
			}
			else
			{
				Merge(batch, unit);
				batchIndices += used;
			}
			position += used;
		}

		if (batchIndices != 0 && endBatch(false))
			return GSPrimOverlap::Yes;
		if (target.limit)
			*target.limit = batches;
		return splitEarly ? GSPrimOverlap::Yes : GSPrimOverlap::No;
	}

	// Strips and fans are runs of triangles in which every triangle shares an edge with the one
	// before: its first vertex repeats the pivot vertex of that triangle (a strip's second, a fan's
	// first, the centre) and its second vertex repeats that triangle's third.
	enum class RunShape : uint32_t
	{
		Fan = 0,
		Strip = 1,
	};

	// The run of the shape starting at index position start, over the n indices of a draw.
	bool FindTriangleRun(RunShape shape, const GSGuestVertex* v, const uint16_t* idx, uint32_t n, uint32_t start, uint32_t& count,
		GSPrimitiveBoxes& boxes)
	{
		const uint32_t pivot = static_cast<uint32_t>(shape);
		// The vertex of a triangle across the edge it shares with the next one.
		const uint32_t opposite = 1 - pivot;
		auto continues = [=](uint32_t t) { return t + 6 <= n && idx[t + pivot] == idx[t + 3] && idx[t + 2] == idx[t + 4]; };
		if (!continues(start))
			return false;
		auto p = [v, idx](uint32_t i) { return PositionOf(v[idx[i]]); };

		GSPrimitiveBoxes b = EmptyBoxes();
		for (uint32_t k = 0; k < 3; k++)
			Include(b, p(start + k));

		// Each next triangle must put its new vertex across the shared edge from the opposite vertex
		// of the triangle before: otherwise a strip folds back over itself, or a fan stops turning
		// one way around its centre.
		uint32_t last = start;
		for (uint32_t t = start + 3;; t += 3)
		{
			const Point e = p(t);
			const Point before = Minus(p(t - 3 + opposite), e);
			const Point shared = Minus(p(t + 1), e);
			const Point after = Minus(p(t + 2), e);
			if (CrossIsNegative(before, shared) == CrossIsNegative(after, shared))
				break;
			Include(b, p(t + 2));
			last = t;
			if (!continues(t))
				break;
		}
		if (last == start)
			return false;
		count = last - start + 3;
		boxes = b;
		return true;
	}

	// One side of a strip run where another run may join it: two index positions, the vertex
	// on the run's side of it, and which of the two the join candidates are tried by.
	struct Side
	{
		uint32_t first;
		uint32_t second;
		uint32_t off;
		bool namedBySecond;

		uint32_t Named() const { return namedBySecond ? second : first; }
		uint32_t Other() const { return namedBySecond ? first : second; }
	};

	// The sides at the start of a run beginning at a, and at the end of one whose last triangle
	// begins at e.
	void StartSides(uint32_t a, Side out[2])
	{
		out[0] = {a, a + 2, a + 1, false};
		out[1] = {a + 1, a + 5, a, false};
	}

	void EndSides(uint32_t e, Side out[2])
	{
		out[0] = {e - 3, e + 1, e + 2, true};
		out[1] = {e, e + 2, e + 1, true};
	}
} // namespace

GSPrimOverlap GSState::CheckPrimitiveOverlap(bool saveCounts, bool saveBoxes, float boxScale, uint32_t* limit)
{
	switch (m_vertexTrace.primclass)
	{
		case GSPrimClass::Point:
			return CheckPointOverlap(saveCounts, saveBoxes, boxScale, limit);
		case GSPrimClass::Line:
			return CheckLineOverlap(saveCounts, saveBoxes, boxScale, limit);
		case GSPrimClass::Triangle:
			return CheckTriangleOverlap(saveCounts, saveBoxes, boxScale, limit);
		case GSPrimClass::Sprite:
			return CheckSpriteOverlap(saveCounts, saveBoxes, boxScale, limit);
		default:
			return GSPrimOverlap::Undecided;
	}
}

GSPrimOverlap GSState::CheckPointOverlap(bool saveCounts, bool saveBoxes, float boxScale, uint32_t* limit)
{
	const GSGuestVertex* v = m_vertexBuffer->vertices;
	const uint16_t* idx = m_indexBuffer->indices;
	const ScanTarget target{saveCounts ? &m_drawListCounts : nullptr, saveBoxes ? &m_drawListBoxes : nullptr, limit, boxScale,
		static_cast<int32_t>(m_context->XYOFFSET.OFX), static_cast<int32_t>(m_context->XYOFFSET.OFY), IsCoverageAlphaSupported()};
	return ScanBatches(target, m_indexBuffer->count, 1, [v, idx](uint32_t i, uint32_t& used, GSPrimitiveBoxes& boxes) {
		Include(boxes, PositionOf(v[idx[i]]));
		used = 1;
		return true;
	});
}

GSPrimOverlap GSState::CheckLineOverlap(bool saveCounts, bool saveBoxes, float boxScale, uint32_t* limit)
{
	const GSGuestVertex* v = m_vertexBuffer->vertices;
	const uint16_t* idx = m_indexBuffer->indices;
	const uint32_t count = m_indexBuffer->count;
	const ScanTarget target{saveCounts ? &m_drawListCounts : nullptr, saveBoxes ? &m_drawListBoxes : nullptr, limit, boxScale,
		static_cast<int32_t>(m_context->XYOFFSET.OFX), static_cast<int32_t>(m_context->XYOFFSET.OFY), IsCoverageAlphaSupported()};
	return ScanBatches(target, count, 2, [v, idx, count](uint32_t i, uint32_t& used, GSPrimitiveBoxes& boxes) {
		if (i + 2 > count)
			return false;
		Include(boxes, PositionOf(v[idx[i]]));
		Include(boxes, PositionOf(v[idx[i + 1]]));
		used = 2;
		return true;
	});
}

GSPrimOverlap GSState::CheckSpriteOverlap(bool saveCounts, bool saveBoxes, float boxScale, uint32_t* limit)
{
	const GSGuestVertex* v = m_vertexBuffer->vertices;
	const uint16_t* idx = m_indexBuffer->indices;
	const uint32_t count = m_indexBuffer->count;
	const ScanTarget target{saveCounts ? &m_drawListCounts : nullptr, saveBoxes ? &m_drawListBoxes : nullptr, limit, boxScale,
		static_cast<int32_t>(m_context->XYOFFSET.OFX), static_cast<int32_t>(m_context->XYOFFSET.OFY), IsCoverageAlphaSupported()};
	return ScanBatches(target, count, 2, [v, idx, count](uint32_t i, uint32_t& used, GSPrimitiveBoxes& boxes) {
		if (i + 2 > count)
			return false;
		boxes = RectangleBoxes(PositionOf(v[idx[i]]), PositionOf(v[idx[i + 1]]));
		used = 2;
		return true;
	});
}

GSPrimOverlap GSState::CheckTriangleOverlap(bool saveCounts, bool saveBoxes, float boxScale, uint32_t* limit)
{
	const bool coverageAlpha = IsCoverageAlphaSupported();
	const uint32_t count = m_indexBuffer->count;

	if (m_adjacentQuads.computed && m_adjacentQuads.answer && !coverageAlpha)
	{
		// Quads that line up edge to edge never overlap: one batch, as large as the draw.
		if (saveCounts)
			m_drawListCounts.push_back(count / 3);
		if (saveBoxes)
		{
			const GSVertexTraceState& vt = m_vertexTrace;
			const int32_t box[4] = {
				GSTruncateToInt(vt.minPosition[0] * 16.0f),
				GSTruncateToInt(vt.minPosition[1] * 16.0f),
				GSTruncateToInt(vt.maxPosition[0] * 16.0f),
				GSTruncateToInt(vt.maxPosition[1] * 16.0f),
			};
			m_drawListBoxes.push_back(PixelRect(box, 0, 0, boxScale));
		}
		if (limit)
			*limit = 1;
		return GSPrimOverlap::No;
	}

	const GSGuestVertex* v = m_vertexBuffer->vertices;
	const uint16_t* idx = m_indexBuffer->indices;
	const bool groups = !coverageAlpha && !m_options.UseDebugBlend;
	m_stripRunCache = {};

	const ScanTarget target{saveCounts ? &m_drawListCounts : nullptr, saveBoxes ? &m_drawListBoxes : nullptr, limit, boxScale,
		static_cast<int32_t>(m_context->XYOFFSET.OFX), static_cast<int32_t>(m_context->XYOFFSET.OFY), coverageAlpha};
	return ScanBatches(target, count, 3, [&](uint32_t i, uint32_t& used, GSPrimitiveBoxes& boxes) {
		if (groups && (FindStripChain(i, used, boxes) || FindFanRun(i, used, boxes)))
			return true;
		GSGuestVertex corner0;
		GSGuestVertex corner1;
		if (!coverageAlpha && i + 6 <= count && GSTrianglePairCoversRectangle(v, idx + i, corner0, corner1))
		{
			boxes = RectangleBoxes(PositionOf(corner0), PositionOf(corner1));
			used = 6;
			return true;
		}
		if (i + 3 > count)
			return false;
		boxes = EmptyBoxes();
		for (uint32_t k = 0; k < 3; k++)
			Include(boxes, PositionOf(v[idx[i + k]]));
		used = 3;
		return true;
	});
}

GSPrimOverlap GSState::ClassifyTriangleOverlap(bool saveCounts)
{
	if (m_vertexBuffer->next < 4)
		return GSPrimOverlap::No;

	switch (m_vertexTrace.primclass)
	{
		case GSPrimClass::Triangle:
			if (IsCoverageAlphaSupported() || m_indexBuffer->count != 6)
				return GSPrimOverlap::Undecided;
			return TrianglesFormQuads() ? GSPrimOverlap::No : GSPrimOverlap::Undecided;
		case GSPrimClass::Sprite:
			return CheckSpriteOverlap(saveCounts, false, 1.0f, nullptr);
		default:
			return GSPrimOverlap::Undecided;
	}
}

bool GSState::FindStripRun(uint32_t start, uint32_t& count, GSPrimitiveBoxes& boxes) const
{
	return FindTriangleRun(RunShape::Strip, m_vertexBuffer->vertices, m_indexBuffer->indices, m_indexBuffer->count, start, count, boxes);
}

bool GSState::FindFanRun(uint32_t start, uint32_t& count, GSPrimitiveBoxes& boxes) const
{
	return FindTriangleRun(RunShape::Fan, m_vertexBuffer->vertices, m_indexBuffer->indices, m_indexBuffer->count, start, count, boxes);
}

bool GSState::FindStripChain(uint32_t start, uint32_t& count, GSPrimitiveBoxes& boxes)
{
	const uint32_t n = m_indexBuffer->count;
	const uint16_t* idx = m_indexBuffer->indices;
	const GSGuestVertex* v = m_vertexBuffer->vertices;
	if (start + 6 > n)
		return false;
	auto p = [v, idx](uint32_t i) { return PositionOf(v[idx[i]]); };

	uint32_t runCount = 0;
	GSPrimitiveBoxes run;
	const bool cached = m_stripRunCache.filled && m_stripRunCache.start == start;
	if (cached)
	{
		runCount = m_stripRunCache.count;
		run = m_stripRunCache.boxes;
	}
	m_stripRunCache.filled = false;
	if (!cached && !FindStripRun(start, runCount, run))
		return false;

	// Of a pair of sides, the first whose named vertices meet decides whether they match.
	auto matchSides = [&p](const Side (&older)[2], const Side (&newer)[2], Side& o, Side& s) {
		for (const Side& a : older)
		{
			for (const Side& b : newer)
			{
				if (p(a.Named()) != p(b.Named()))
					continue;
				if (p(a.Other()) != p(b.Other()))
					return false;
				o = a;
				s = b;
				return true;
			}
		}
		return false;
	};
	// The two runs' off vertices must lie on opposite sides of the shared side; the answer is
	// which side the older run lies on.
	auto sideTest = [&p](const Side& older, const Side& newer, bool& orientation) {
		const Point u = p(older.first);
		const Point w = Minus(p(older.second), u);
		const bool olderSide = !CrossIsNegative(Minus(p(older.off), u), w);
		const bool newerSide = !CrossIsNegative(Minus(p(newer.off), u), w);
		orientation = olderSide;
		return olderSide != newerSide;
	};

	GSPrimitiveBoxes chain = run;
	const Point a0 = p(start);
	Point reach = {0, 0};
	uint32_t olderStart = start;
	uint32_t olderLast = start + runCount - 3;
	uint32_t end = start + runCount;
	bool joined = false;
	bool orientation = false;
	bool farAtStart = true;
	bool allShort = runCount <= 6;

	while (end < n)
	{
		const uint32_t newStart = end;
		uint32_t newCount = 0;
		GSPrimitiveBoxes newBoxes;
		if (!FindStripRun(newStart, newCount, newBoxes))
			break;
		const uint32_t newLast = newStart + newCount - 3;
		m_stripRunCache = {true, newStart, newCount, newBoxes};

		Side olderStarts[2], olderEnds[2], newStarts[2], newEnds[2];
		StartSides(olderStart, olderStarts);
		EndSides(olderLast, olderEnds);
		StartSides(newStart, newStarts);
		EndSides(newLast, newEnds);

		// Side by side in the same direction, or the new run going back the other way.
		Side o1, s1, o2, s2;
		bool turn1 = false;
		bool turn2 = false;
		bool crossed = false;
		if (matchSides(olderStarts, newStarts, o1, s1) && matchSides(olderEnds, newEnds, o2, s2) && sideTest(o1, s1, turn1) &&
			sideTest(o2, s2, turn2))
		{
			crossed = false;
		}
		else if (matchSides(olderStarts, newEnds, o1, s1) && matchSides(olderEnds, newStarts, o2, s2) && sideTest(o1, s1, turn1) &&
				 sideTest(o2, s2, turn2))
		{
			crossed = true;
		}
		else
		{
			break;
		}

		if (!joined ? turn1 != turn2 : (turn1 != orientation || turn2 != orientation))
			break;

		// Runs of one or two triangles must move the chain away from where it started, or they
		// may be folding back over it.
		const bool far = crossed ? !farAtStart : farAtStart;
		const Point farPoint = p(far ? newStart : newStart + newCount - 1);
		const Point d = {std::abs(farPoint.x - a0.x), std::abs(farPoint.y - a0.y)};
		const bool stillShort = allShort && newCount <= 6;
		if (joined && stillShort && d.x <= reach.x && d.y <= reach.y)
			break;

		Merge(chain, newBoxes);
		m_stripRunCache.filled = false;
		reach = {std::max(reach.x, d.x), std::max(reach.y, d.y)};
		olderStart = newStart;
		olderLast = newLast;
		end = newStart + newCount;
		if (!joined)
			orientation = turn1;
		if (crossed)
			orientation = !orientation;
		farAtStart = far;
		allShort = stillShort;
		joined = true;
	}

	count = end - start;
	boxes = chain;
	return true;
}
