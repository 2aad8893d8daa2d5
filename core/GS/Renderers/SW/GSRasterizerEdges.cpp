// The edge collectors of one vector ISA level: lines and the antialiased rims of triangles,
// walked pixel by pixel along their major axis into the rasterizer's edge buffer. Each member is
// compiled for one combination of direction, axis, side and antialiasing, so that the walk carries
// no branch on them. Compiled once per level (see kvex_add_isa_sources).
#include "core/GS/Renderers/SW/GSRasterizer.h"
#include "core/GS/Renderers/SW/GSRasterizerMath.h"

namespace KVEX_ISA_NAMESPACE
{
	namespace
	{
		using namespace GSRasterizerMath;
		using GSScanlineMath::MaxPs;
		using GSScanlineMath::MinPs;

		constexpr float MaxColour = 32640.0f; // 255 x 128

		// The interpolated values along a line or edge, at the current major coordinate.
		struct WalkValues
		{
			float p[2];
			double z;
			float t[4];
			float c[4];

			// At major coordinate major of the segment from va along dv.
			void Start(const GSVertexSW& va, const GSVertexSW& dv, int axis, int32_t major)
			{
				const float f = (static_cast<float>(major) - va.p[axis]) / dv.p[axis];
				for (int i = 0; i < 2; i++)
					p[i] = va.p[i] + f * dv.p[i];
				z = va.Depth() + (static_cast<double>(major) - va.p[axis]) / dv.p[axis] * dv.Depth();
				for (int i = 0; i < 4; i++)
				{
					t[i] = va.t[i] + f * dv.t[i];
					c[i] = va.c[i] + f * dv.c[i];
				}
			}

			// The change per step of one pixel along the axis.
			void Step(const GSVertexSW& dv, int axis)
			{
				const float length = Abs(dv.p[axis]);
				for (int i = 0; i < 2; i++)
					p[i] = dv.p[i] / length;
				z = dv.Depth() / static_cast<double>(length);
				for (int i = 0; i < 4; i++)
				{
					t[i] = dv.t[i] / length;
					c[i] = dv.c[i] / length;
				}
			}

			void Add(const WalkValues& d)
			{
				for (int i = 0; i < 2; i++)
					p[i] += d.p[i];
				z += d.z;
				for (int i = 0; i < 4; i++)
				{
					t[i] += d.t[i];
					c[i] += d.c[i];
				}
			}

			// A one-pixel record at (x, y): depth clamped to the depth format, fog and colour to
			// their range; s, t and q as they are.
			void Store(GSVertexSW& record, int32_t x, int32_t y, double zmax) const
			{
				record.p[0] = p[0];
				record.p[1] = p[1];
				const double zc = z > 0.0 ? z : 0.0;
				record.SetDepth(zc < zmax ? zc : zmax);
				SetSpan(record, 1, x, y);
				for (int i = 0; i < 3; i++)
					record.t[i] = t[i];
				record.t[3] = MinPs(MaxPs(t[3], 0.0f), MaxColour);
				for (int i = 0; i < 4; i++)
					record.c[i] = MinPs(MaxPs(c[i], 0.0f), MaxColour);
			}
		};

		GS_FORCEINLINE double DepthMax(uint32_t zpsm)
		{
			return zpsm == 0 ? 4294967295.0 : 16777215.0;
		}

		GS_FORCEINLINE int32_t CoverageWord(int32_t coverage)
		{
			return MinInt(MaxInt(coverage, 0), 65535);
		}

		// The error term of a walk: 512 steps per pixel. E / W is the distance, in pixels, from the
		// centre of pixel minor to where the segment crosses major coordinate major.
		struct ErrorTerm
		{
			int32_t W;
			int32_t DX;
			int32_t E;

			// False when the segment is too short along its major axis to walk (W = 0) or its
			// length is no number.
			bool Start(const GSVertexSW& va, const GSVertexSW& dv, int majorAxis, int sM, int32_t major, int32_t minor)
			{
				const int minorAxis = 1 - majorAxis;
				W = Truncate(512.0f * Abs(dv.p[majorAxis]));
				DX = Truncate(512.0f * dv.p[minorAxis]);
				if (W <= 0)
					return false;
				E = WrapAdd(Truncate((va.p[minorAxis] - static_cast<float>(minor)) * static_cast<float>(W)),
					Truncate(static_cast<float>(sM) * (static_cast<float>(major) - va.p[majorAxis]) * static_cast<float>(DX)));
				return true;
			}
		};

		// Number of steps from first to last in direction s; negative when last lies behind first.
		GS_FORCEINLINE int64_t StepsBetween(int64_t first, int64_t last, int s)
		{
			return s > 0 ? last - first : first - last;
		}
	} // namespace

	template <int Major, int Sx, int Sy, int Aa>
	void GSRasterizer::CollectLine(const GSVertexSW& va, const GSVertexSW& vb, const GSVertexSW& dv, const GSEdgeEquation&,
		const GSEdgeEquation&)
	{
		constexpr int AxisM = Major ? 0 : 1; // major axis: 0 x, 1 y
		constexpr int AxisMinor = 1 - AxisM;
		constexpr int sM = (Major ? Sx : Sy) ? 1 : -1;
		constexpr int sm = (Major ? Sy : Sx) ? 1 : -1;

		// Diamond-exit rule: a pixel is drawn when the segment leaves its diamond.
		const int32_t c0[2] = {FloorToInt(va.p[0] + 0.5f), FloorToInt(va.p[1] + 0.5f)};
		const int32_t c1[2] = {FloorToInt(vb.p[0] + 0.5f), FloorToInt(vb.p[1] + 0.5f)};
		const auto pastDiamond = [](const GSVertexSW& v, const int32_t (&c)[2]) {
			const float d[2] = {v.p[0] - static_cast<float>(c[0]), v.p[1] - static_cast<float>(c[1])};
			const float length = Abs(d[0]) + Abs(d[1]);
			return static_cast<float>(sM) * d[AxisM] > 0.0f && length >= 0.5f && (d[AxisMinor] >= 0.0f || length > 0.5f);
		};
		const int64_t first = pastDiamond(va, c0) ? int64_t{c0[AxisM]} + sM : int64_t{c0[AxisM]};
		const int64_t last = pastDiamond(vb, c1) ? int64_t{c1[AxisM]} : int64_t{c1[AxisM]} - sM;
		const int64_t steps = StepsBetween(first, last, sM);
		if (steps < 0 || steps > MaxWalkSteps)
			return;

		// A horizontal line without antialiasing lies in one row.
		if (!Aa && dv.p[1] == 0.0f && !IsOneOfMyScanlines(c0[1]))
			return;

		int32_t M = static_cast<int32_t>(first);
		int32_t m = c0[AxisMinor];
		ErrorTerm err;
		if (!err.Start(va, dv, AxisM, sM, M, m))
			return;
		const int32_t half = err.W / 2;
		while (err.E >= half)
			err.E -= err.W, m++;
		while (err.E < -half)
			err.E += err.W, m--;

		WalkValues values, step;
		values.Start(va, dv, AxisM, M);
		step.Step(dv, AxisM);
		const double zmax = DepthMax(static_cast<uint32_t>(m_local.global->selector.zpsm));

		const auto append = [&](int32_t major, int32_t minor, int32_t coverage, bool withCoverage) {
			const int32_t x = Major ? major : minor;
			const int32_t y = Major ? minor : major;
			if (x < m_scissor.left || x >= m_scissor.right || y < m_scissor.top || y >= m_scissor.bottom || !IsOneOfMyScanlines(y))
				return;
			GSVertexSW* record = AppendEdge();
			if (!record)
				return;
			values.Store(*record, x, y, zmax);
			if (withCoverage)
				record->p[0] = GSVertexSW::FromBits(static_cast<uint32_t>(coverage));
		};

		for (int64_t i = 0; i <= steps; i++)
		{
			if (!Aa)
			{
				append(M, m, 0, false);
			}
			else
			{
				// The nearest pixel gets 1 - d, the neighbour on the line's side d.
				const int32_t cov = CoverageWord(Truncate(Abs(static_cast<float>(err.E) / static_cast<float>(err.W)) * 65535.0f));
				append(M, m, 65535 - cov, true);
				append(M, m + (err.E < 0 ? -1 : 1), cov, true);
			}

			M += sM;
			err.E += err.DX;
			if constexpr (sm > 0)
			{
				if (err.E >= half)
					err.E -= err.W, m++;
			}
			else
			{
				if (err.E < -half)
					err.E += err.W, m--;
			}
			values.Add(step);
		}
	}

	template <int Major, int Sx, int Sy, int Inclusive, int Side>
	void GSRasterizer::CollectTriangleEdge(const GSVertexSW& va, const GSVertexSW& vb, const GSVertexSW& dv,
		const GSEdgeEquation& e1, const GSEdgeEquation& e2)
	{
		constexpr int AxisM = Major ? 0 : 1;
		constexpr int sM = (Major ? Sx : Sy) ? 1 : -1;
		constexpr int sm = (Major ? Sy : Sx) ? 1 : -1;

		if (dv.p[0] == 0.0f && dv.p[1] == 0.0f)
			return;

		// The edge's box, inclusive: its rows reach one beyond each end, its columns do not.
		const int32_t boxLeft = MaxInt(FloorToInt(MinPs(va.p[0], vb.p[0])), m_scissor.left);
		const int32_t boxRight = MinInt(CeilToInt(MaxPs(va.p[0], vb.p[0])), m_scissor.right - 1);
		const int32_t boxTop = MaxInt(CeilToInt(MinPs(va.p[1], vb.p[1]) - 1.0f), m_scissor.top);
		const int32_t boxBottom = MinInt(FloorToInt(MaxPs(va.p[1], vb.p[1]) + 1.0f), m_scissor.bottom - 1);

		// From one pixel behind va on each axis to one pixel beyond vb along the major axis.
		const int32_t x0 = Sx ? CeilToInt(va.p[0] - 1.0f) : FloorToInt(va.p[0] + 1.0f);
		const int32_t y0 = Sy ? CeilToInt(va.p[1] - 1.0f) : FloorToInt(va.p[1] + 1.0f);
		const int32_t last = sM > 0 ? FloorToInt(vb.p[AxisM] + 1.0f) : CeilToInt(vb.p[AxisM] - 1.0f);
		int32_t M = Major ? x0 : y0;
		int32_t m = Major ? y0 : x0;
		const int64_t steps = StepsBetween(M, last, sM);
		if (steps < 0 || steps > MaxWalkSteps)
			return;

		// The other two edges at the current pixel, moved along with it.
		const int32_t e1Major = Major ? e1.a : e1.b, e1Minor = Major ? e1.b : e1.a;
		const int32_t e2Major = Major ? e2.a : e2.b, e2Minor = Major ? e2.b : e2.a;
		int32_t e1v = WrapAdd(WrapAdd(WrapMul(e1.a, x0), WrapMul(e1.b, y0)), e1.c);
		int32_t e2v = WrapAdd(WrapAdd(WrapMul(e2.a, x0), WrapMul(e2.b, y0)), e2.c);

		ErrorTerm err;
		if (!err.Start(va, dv, AxisM, sM, M, m))
			return;
		const int32_t half = err.W / 2;
		while (err.E >= half)
			err.E -= err.W, m++, e1v = WrapAdd(e1v, e1Minor), e2v = WrapAdd(e2v, e2Minor);
		while (err.E < -half)
			err.E += err.W, m--, e1v = WrapSub(e1v, e1Minor), e2v = WrapSub(e2v, e2Minor);

		WalkValues values, step;
		values.Start(va, dv, AxisM, M);
		step.Step(dv, AxisM);
		const double zmax = DepthMax(static_cast<uint32_t>(m_local.global->selector.zpsm));

		for (int64_t i = 0;; i++)
		{
			// The crossing lies at m + f. Side 0 takes the first pixel centre at or beyond it toward
			// larger coordinates, side 1 toward smaller ones; with Inclusive a centre exactly on the
			// edge belongs to the spans already, and the next pixel outward gets coverage 0.
			const float f = static_cast<float>(err.E) / static_cast<float>(err.W);
			int32_t p;
			double coverage;
			if (f > 0.0f)
			{
				p = Side ? m : m + 1;
				coverage = Side ? 1.0 - f : static_cast<double>(f);
			}
			else if (f < 0.0f)
			{
				p = Side ? m - 1 : m;
				coverage = Side ? -static_cast<double>(f) : 1.0 + f;
			}
			else
			{
				p = Inclusive ? (Side ? m - 1 : m + 1) : m;
				coverage = Inclusive ? 0.0 : 1.0;
			}

			const int32_t offset = p - m;
			const int32_t e1p = WrapAdd(e1v, WrapMul(offset, e1Minor));
			const int32_t e2p = WrapAdd(e2v, WrapMul(offset, e2Minor));
			const int32_t x = Major ? M : p;
			const int32_t y = Major ? p : M;
			if (e1p > 0 && e2p > 0 && x >= boxLeft && x <= boxRight && y >= boxTop && y <= boxBottom && IsOneOfMyScanlines(y))
			{
				if (GSVertexSW* record = AppendEdge())
				{
					values.Store(*record, x, y, zmax);
					const int32_t word = CoverageWord(GSScanlineMath::Truncate(65535.0 * coverage));
					record->p[0] = GSVertexSW::FromBits(static_cast<uint32_t>(word));
				}
			}

			if (i == steps)
				break;

			M += sM;
			err.E += err.DX;
			e1v = WrapAdd(e1v, WrapMul(sM, e1Major));
			e2v = WrapAdd(e2v, WrapMul(sM, e2Major));
			if constexpr (sm > 0)
			{
				if (err.E >= half)
					err.E -= err.W, m++, e1v = WrapAdd(e1v, e1Minor), e2v = WrapAdd(e2v, e2Minor);
			}
			else
			{
				if (err.E < -half)
					err.E += err.W, m--, e1v = WrapSub(e1v, e1Minor), e2v = WrapSub(e2v, e2Minor);
			}
			values.Add(step);
		}
	}

	template <int Index>
	constexpr GSRasterizer::EdgeCollector GSRasterizer::CollectorAt()
	{
		if constexpr (Index < 32)
			return &GSRasterizer::CollectTriangleEdge<(Index >> 4) & 1, (Index >> 3) & 1, (Index >> 2) & 1, (Index >> 1) & 1, Index & 1>;
		else
			return &GSRasterizer::CollectLine<(Index >> 3) & 1, (Index >> 2) & 1, (Index >> 1) & 1, Index & 1>;
	}

#define GS_COLLECTORS_OF_8(n) \
	CollectorAt<n>(), CollectorAt<n + 1>(), CollectorAt<n + 2>(), CollectorAt<n + 3>(), CollectorAt<n + 4>(), \
		CollectorAt<n + 5>(), CollectorAt<n + 6>(), CollectorAt<n + 7>()

	GSRasterizer::EdgeCollector GSRasterizer::EdgeCollectorAt(int index)
	{
		// A local table: a global one would be one more symbol outside this level's namespace in
		// sanitizer builds.
		static constexpr EdgeCollector EdgeCollectorTable[48] = {GS_COLLECTORS_OF_8(0), GS_COLLECTORS_OF_8(8),
			GS_COLLECTORS_OF_8(16), GS_COLLECTORS_OF_8(24), GS_COLLECTORS_OF_8(32), GS_COLLECTORS_OF_8(40)};
		return EdgeCollectorTable[index];
	}

#undef GS_COLLECTORS_OF_8
} // namespace KVEX_ISA_NAMESPACE
