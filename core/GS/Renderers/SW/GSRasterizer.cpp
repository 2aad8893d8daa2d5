// The rasterizer of one vector ISA level: points, triangles and sprites cut into spans of the
// worker's own rows, and the drawing of the edge buffer that lines and antialiased rims fill
// (GSRasterizerEdges.cpp). Compiled once per level (see kvex_add_isa_sources).
#include "common/Assertions.h"
#include "core/Config/OlvixConfig.h"
#include "core/GS/HostCpuFeatures.h"
#include "core/GS/Renderers/SW/GSRasterizer.h"
#include "core/GS/Renderers/SW/GSRasterizerData.h"
#include "core/GS/Renderers/SW/GSRasterizerMath.h"
#include "core/GS/Renderers/SW/GSRegisterValuesSW.h"

#include <cstdlib>
#include <immintrin.h>

namespace KVEX_ISA_NAMESPACE
{
	namespace
	{
		using namespace GSRasterizerMath;
		using GSScanlineMath::MaxPs;
		using GSScanlineMath::MinPs;

		// The index list of draws without indices, whose vertices follow each other.
		const uint16_t ConstantIndex[3] = {0, 1, 2};
		const GSVertexSW ZeroScan{};

		int BandShiftOption()
		{
			const int shift = CurrentConfig.GS.extrathreads_height;
			return shift >= 1 && shift <= 8 ? shift : 4;
		}

		// Off only while a test asks for the library's fma. Read and written through the compiler's
		// atomic built-ins: std::atomic's members would be instantiated in each instruction-set
		// copy of this file, and the linker would keep any one of them for all.
		bool s_fusedDepthAllowed = true;

		// Values at pixel (x, y) of a triangle, from vertex r and the gradients.
		struct Gradients
		{
			GSVertexSW dx; // the dscan handed to setup
			GSVertexSW dy;
		};
	} // namespace

	GSRasterizer::GSRasterizer(GSDrawScanline* drawer, int workerIndex, int workerCount)
		: m_drawer(drawer)
		, m_worker_index(workerIndex)
		, m_worker_count(workerCount)
		, m_band_shift(BandShiftOption())
		, m_band_owner(nullptr)
		, m_scanmask(0)
		, m_scissor{}
		, m_scissor_xf{}
		, m_scissor_yf{}
		, m_edge{nullptr, 0}
		, m_pixels{0, 0}
		, m_local{}
		, m_setup_fn(nullptr)
		, m_scanline_fn(nullptr)
		, m_edge_fn(nullptr)
	{
		// Every forward search for the next owned band ends within worker count bands.
		const size_t bands = static_cast<size_t>(GridSize >> m_band_shift) + static_cast<size_t>(workerCount);
		m_band_owner = static_cast<uint8_t*>(std::aligned_alloc(64, (bands + 63) & ~size_t{63}));
		if (m_band_owner)
		{
			for (size_t k = 0; k < bands; k++)
				m_band_owner[k] = static_cast<int>(k % static_cast<size_t>(workerCount)) == workerIndex ? 1 : 0;
		}

		m_edge.buff = static_cast<GSVertexSW*>(std::aligned_alloc(32, sizeof(GSVertexSW) * EdgeCapacity));
		if (!m_edge.buff)
			KVEX_FAIL_MSG("failed to allocate storage for m_edge.buff");
	}

	GSRasterizer::~GSRasterizer()
	{
		std::free(m_band_owner);
		std::free(m_edge.buff);
	}

	int GSRasterizer::GetPixels(bool reset)
	{
		const int pixels = static_cast<int>(m_pixels.sum);
		if (reset)
			m_pixels.sum = 0;
		return pixels;
	}

	bool GSRasterizer::UsesFusedDepth()
	{
		// The process's decision can claim FMA the processor lacks (OVERRIDE_FMA): the hardware
		// path also needs the processor's own flag.
		static const bool processorFuses = GetHostCpuFeatures().hasFMA != 0 && HostCpu::Query().fma3;
		return processorFuses && __atomic_load_n(&s_fusedDepthAllowed, __ATOMIC_RELAXED);
	}

	void GSRasterizer::AllowFusedDepthForTest(bool allowed)
	{
		__atomic_store_n(&s_fusedDepthAllowed, allowed, __ATOMIC_RELAXED);
	}

	GS_FORCEINLINE void GSRasterizer::DrawEdgeBuffer(GSDrawScanlineFunction fn, bool perPixel)
	{
		for (int i = 0; i < m_edge.count; i++)
		{
			const GSVertexSW& record = m_edge.buff[i];
			const int y = SpanY(record);
			if (!IsAcceptedByScanMask(y))
				continue;
			const int count = SpanCount(record);
			fn(count, SpanX(record), y, record, m_local);
			m_pixels.draw += perPixel ? 1 : static_cast<uint32_t>(count);
		}
		m_edge.count = 0;
	}

	void GSRasterizer::Draw(GSRasterizerData& data)
	{
		if (!data.vertices || data.vertex_count == 0 || (data.indices && data.index_count == 0))
			return;

		const GSScanlineGlobals& g = data.global;
		m_pixels.draw = 0;
		m_setup_fn = g.setup_function;
		m_scanline_fn = g.scanline_function;
		m_edge_fn = g.edge_function;
		// A draw whose functions could not be prepared is dropped by its queue; never call null.
		if (!m_setup_fn || !m_scanline_fn)
			return;

		GSDrawScanline::PrepareLocalData(data, m_local);

		// Right and bottom are at most 2048 for any scissor the registers can hold; the clamp keeps
		// every row and column inside the band table and the pixel grid whatever the record says.
		m_scissor.left = MinInt(MaxInt(data.scissor.left, 0), GridSize);
		m_scissor.top = MinInt(MaxInt(data.scissor.top, 0), GridSize);
		m_scissor.right = MinInt(MaxInt(data.scissor.right, 0), GridSize);
		m_scissor.bottom = MinInt(MaxInt(data.scissor.bottom, 0), GridSize);
		m_scissor_xf[0] = m_scissor_xf[2] = static_cast<float>(m_scissor.left);
		m_scissor_xf[1] = m_scissor_xf[3] = static_cast<float>(m_scissor.right);
		m_scissor_yf[0] = m_scissor_yf[2] = static_cast<float>(m_scissor.top);
		m_scissor_yf[1] = m_scissor_yf[3] = static_cast<float>(m_scissor.bottom);
		m_scanmask = data.scanmask;

		const GSVertexSW* vertices = data.vertices;
		const uint16_t* index = data.indices;
		const uint32_t count = index ? data.index_count : data.vertex_count;

		switch (data.primclass)
		{
			case GSPrimClass::Point:
				DrawPoint(vertices, data.vertex_count, index, data.index_count);
				break;
			case GSPrimClass::Line:
				for (uint32_t i = 0; i + 2 <= count; i += 2)
					index ? DrawLine(vertices, &index[i]) : DrawLine(&vertices[i], ConstantIndex);
				break;
			case GSPrimClass::Triangle:
				if (UsesFusedDepth())
				{
					for (uint32_t i = 0; i + 3 <= count; i += 3)
						index ? DrawTriangleFused(vertices, &index[i]) : DrawTriangleFused(&vertices[i], ConstantIndex);
				}
				else
				{
					for (uint32_t i = 0; i + 3 <= count; i += 3)
						index ? DrawTriangle(vertices, &index[i]) : DrawTriangle(&vertices[i], ConstantIndex);
				}
				break;
			case GSPrimClass::Sprite:
				for (uint32_t i = 0; i + 2 <= count; i += 2)
					index ? DrawSprite(vertices, &index[i]) : DrawSprite(&vertices[i], ConstantIndex);
				break;
			default:
				break;
		}

		m_pixels.sum += m_pixels.draw;
	}

	void GSRasterizer::DrawPoint(const GSVertexSW* vertices, uint32_t vertexCount, const uint16_t* index, uint32_t indexCount)
	{
		// Every point is tested against the scissor, also when the draw's box lies inside it: a
		// point outside the box must still not reach a row outside the grid.
		const uint32_t count = index ? indexCount : vertexCount;
		for (uint32_t i = 0; i < count; i++)
		{
			const GSVertexSW* base = index ? vertices : &vertices[i];
			const uint16_t* pointIndex = index ? &index[i] : ConstantIndex;
			const GSVertexSW& v = base[pointIndex[0]];

			const int x = Truncate(v.p[0] + 0.5f);
			const int y = Truncate(v.p[1] + 0.5f);
			if (x < m_scissor.left || x >= m_scissor.right || y < m_scissor.top || y >= m_scissor.bottom)
				continue;
			if (!IsOneOfMyScanlines(y))
				continue;

			m_setup_fn(base, pointIndex, ZeroScan, m_local);
			if (IsAcceptedByScanMask(y))
			{
				m_scanline_fn(1, x, y, v, m_local);
				m_pixels.draw += 1;
			}
		}
	}

	void GSRasterizer::DrawLine(const GSVertexSW* vertices, const uint16_t* index)
	{
		const GSVertexSW& v0 = vertices[index[0]];
		const GSVertexSW& v1 = vertices[index[1]];
		const GSVertexSW dv = Difference(v0, v1);

		const int major = Abs(dv.p[0]) >= Abs(dv.p[1]) ? 1 : 0;
		const int aa = m_edge_fn ? 1 : 0;
		const int entry = 32 + 8 * major + 4 * (dv.p[0] >= 0.0f) + 2 * (dv.p[1] >= 0.0f) + aa;
		const GSEdgeEquation unused{};
		const EdgeCollector collect = EdgeCollectorAt(entry);
		(this->*collect)(v0, v1, dv, unused, unused);

		if (m_edge.count > 0)
		{
			m_setup_fn(vertices, index, ZeroScan, m_local);
			DrawEdgeBuffer(aa ? m_edge_fn : m_scanline_fn, aa != 0);
		}
	}

	// The span depth's two fused multiply-adds are library calls where the level is compiled
	// without FMA, and a call per span costs as much as a small triangle's setup; the same body
	// compiled for FMA makes them instructions. Both give the same bits (fma rounds once).
	void GSRasterizer::DrawTriangle(const GSVertexSW* vertices, const uint16_t* index)
	{
		DrawTriangleBody(vertices, index);
	}

	__attribute__((target("fma"))) void GSRasterizer::DrawTriangleFused(const GSVertexSW* vertices, const uint16_t* index)
	{
		DrawTriangleBody(vertices, index);
	}

	GS_FORCEINLINE void GSRasterizer::DrawTriangleBody(const GSVertexSW* vertices, const uint16_t* index)
	{
		// Sorted by y, stable: equal y keep their order.
		const GSVertexSW* v[3] = {&vertices[index[0]], &vertices[index[1]], &vertices[index[2]]};
		const auto order = [&v](int i) {
			if (v[i + 1]->p[1] < v[i]->p[1])
			{
				const GSVertexSW* lower = v[i + 1];
				v[i + 1] = v[i];
				v[i] = lower;
			}
		};
		order(0);
		order(1);
		order(0);
		const GSVertexSW& V0 = *v[0];
		const GSVertexSW& V1 = *v[1];
		const GSVertexSW& V2 = *v[2];

		if (V0.p[1] == V1.p[1] && V1.p[1] == V2.p[1])
			return;

		const GSVertexSW d01 = Difference(V0, V1);
		const GSVertexSW d02 = Difference(V0, V2);
		const GSVertexSW d12 = Difference(V1, V2);
		// Positive when V1 lies left of the long edge V0-V2.
		const float D = d01.p[1] * d02.p[0] - d01.p[0] * d02.p[1];
		if (D == 0.0f || D != D)
			return;

		// Each lane divides as alone: two divisions of four lanes instead of seven single ones,
		// which a small triangle waits for before its first row.
		alignas(16) float slopes[4], factors[4];
		_mm_store_ps(slopes,
			_mm_div_ps(_mm_set_ps(0.0f, d12.p[0], d02.p[0], d01.p[0]), _mm_set_ps(1.0f, d12.p[1], d02.p[1], d01.p[1])));
		_mm_store_ps(factors, _mm_div_ps(_mm_set_ps(d02.p[0], d01.p[0], d02.p[1], d01.p[1]), _mm_set1_ps(D)));
		const float s01 = slopes[0], s02 = slopes[1], s12 = slopes[2];
		const float upperLeft = D > 0 ? s01 : s02;
		const float upperRight = D > 0 ? s02 : s01;
		const float lowerLeft = D > 0 ? s12 : s02;
		const float lowerRight = D > 0 ? s02 : s12;

		// Gradients of every value across x and down y.
		Gradients grad{};
		{
			const float fy01 = factors[0], fy02 = factors[1];
			const float fx01 = factors[2], fx02 = factors[3];
			for (int i = 0; i < 2; i++)
			{
				grad.dx.p[i] = fy01 * d02.p[i] - fy02 * d01.p[i];
				grad.dy.p[i] = fx02 * d01.p[i] - fx01 * d02.p[i];
			}
			grad.dx.SetDepth(static_cast<double>(fy01) * d02.Depth() - static_cast<double>(fy02) * d01.Depth());
			grad.dy.SetDepth(static_cast<double>(fx02) * d01.Depth() - static_cast<double>(fx01) * d02.Depth());
			for (int i = 0; i < 4; i++)
			{
				grad.dx.t[i] = fy01 * d02.t[i] - fy02 * d01.t[i];
				grad.dy.t[i] = fx02 * d01.t[i] - fx01 * d02.t[i];
				grad.dx.c[i] = fy01 * d02.c[i] - fy02 * d01.c[i];
				grad.dy.c[i] = fx02 * d01.c[i] - fx01 * d02.c[i];
			}
		}

		// One part of the triangle: rows [yStart, yEnd) between a left and a right edge, each an
		// origin and a slope, with the values taken from vertex r.
		// Always inlined, so that it is compiled for FMA inside DrawTriangleFused.
		const auto collectPart = [&](int yStart, int yEnd, float leftX, float leftY, float leftSlope, float rightX,
									 float rightY, float rightSlope, const GSVertexSW& r) __attribute__((always_inline)) {
			yStart = MaxInt(yStart, m_scissor.top);
			yEnd = MinInt(yEnd, m_scissor.bottom);
			if (yStart >= yEnd)
				return;
			for (int y = FindMyNextScanline(yStart); y < yEnd; y = NextScanline(y))
			{
				const float fy = static_cast<float>(y);
				const float xl = leftX + (fy - leftY) * leftSlope;
				const float xr = rightX + (fy - rightY) * rightSlope;
				const int left = Truncate(MaxPs(Ceil(xl), m_scissor_xf[0]));
				const int right = Truncate(MinPs(Ceil(xr), m_scissor_xf[1]));
				if (right <= left)
					continue;
				GSVertexSW* record = AppendEdge();
				if (!record)
					return;
				const float dy = fy - r.p[1];
				const float dx = static_cast<float>(left) - r.p[0];
				record->p[0] = static_cast<float>(left);
				record->p[1] = fy;
				record->SetDepth(__builtin_fma(static_cast<double>(dx), grad.dx.Depth(),
					__builtin_fma(static_cast<double>(dy), grad.dy.Depth(), r.Depth())));
				SetSpan(*record, right - left, left, y);
				// Four lanes at once, each rounded as (r + dy gy) + dx gx: spans of small
				// primitives are many, and this is most of their cost here.
				const __m128 vdy = _mm_set1_ps(dy), vdx = _mm_set1_ps(dx);
				_mm_store_ps(record->t, _mm_add_ps(_mm_add_ps(_mm_load_ps(r.t), _mm_mul_ps(vdy, _mm_load_ps(grad.dy.t))),
											_mm_mul_ps(vdx, _mm_load_ps(grad.dx.t))));
				_mm_store_ps(record->c, _mm_add_ps(_mm_add_ps(_mm_load_ps(r.c), _mm_mul_ps(vdy, _mm_load_ps(grad.dy.c))),
											_mm_mul_ps(vdx, _mm_load_ps(grad.dx.c))));
			}
		};

		const int top = CeilToInt(V0.p[1]);
		const int middle = CeilToInt(V1.p[1]);
		const int bottom = CeilToInt(V2.p[1]);
		if (V0.p[1] == V1.p[1])
		{
			// Flat top: the lower edges start at the two top vertices.
			const GSVertexSW& l = D > 0 ? V1 : V0;
			const GSVertexSW& r = D > 0 ? V0 : V1;
			collectPart(middle, bottom, l.p[0], l.p[1], lowerLeft, r.p[0], r.p[1], lowerRight, l);
		}
		else
		{
			collectPart(top, middle, V0.p[0], V0.p[1], upperLeft, V0.p[0], V0.p[1], upperRight, V0);
			// The lower edges continue from where the upper ones reach the middle row.
			const float xl1 = V0.p[0] + d01.p[1] * upperLeft;
			const float xr1 = V0.p[0] + d01.p[1] * upperRight;
			collectPart(middle, bottom, xl1, V1.p[1], lowerLeft, xr1, V1.p[1], lowerRight, V1);
		}

		if (m_edge.count > 0)
		{
			m_setup_fn(vertices, index, grad.dx, m_local);
			DrawEdgeBuffer(m_scanline_fn, false);
		}

		if (!m_edge_fn)
			return;

		// The antialiased rim: integer edge equations in 1/16-pixel units, positive inside.
		struct Point16
		{
			int32_t x, y;
		};
		const Point16 P[3] = {{Truncate(V0.p[0] * 16.0f), Truncate(V0.p[1] * 16.0f)},
			{Truncate(V1.p[0] * 16.0f), Truncate(V1.p[1] * 16.0f)}, {Truncate(V2.p[0] * 16.0f), Truncate(V2.p[1] * 16.0f)}};
		const auto equation = [](const Point16& pi, const Point16& pj) {
			return GSEdgeEquation{WrapMul(16, WrapSub(pj.y, pi.y)), WrapMul(16, WrapSub(pi.x, pj.x)),
				WrapSub(WrapMul(pj.x, pi.y), WrapMul(pi.x, pj.y))};
		};
		GSEdgeEquation e01 = equation(P[0], P[1]);
		GSEdgeEquation e12 = equation(P[1], P[2]);
		GSEdgeEquation e20 = equation(P[2], P[0]);
		if (D < 0)
		{
			const auto negate = [](GSEdgeEquation& e) { e = GSEdgeEquation{WrapSub(0, e.a), WrapSub(0, e.b), WrapSub(0, e.c)}; };
			negate(e01);
			negate(e12);
			negate(e20);
		}

		// The edges whose samples the spans include (left edges and a flat top) count a sample on
		// them as inside.
		const int inclusive01 = (D >= 0 || V0.p[1] == V1.p[1]) ? 1 : 0;
		const int inclusive20 = D < 0 ? 1 : 0;
		const int inclusive12 = (D >= 0 && V1.p[1] != V2.p[1]) ? 1 : 0;
		e01.c = WrapAdd(e01.c, inclusive01);
		e20.c = WrapAdd(e20.c, inclusive20);
		e12.c = WrapAdd(e12.c, inclusive12);

		const auto collectRim = [&](const GSVertexSW& va, const GSVertexSW& vb, const GSVertexSW& dv, const GSEdgeEquation& e1,
									const GSEdgeEquation& e2, int inclusive) {
			const int major = Abs(dv.p[0]) >= Abs(dv.p[1]) ? 1 : 0;
			const int sx = dv.p[0] >= 0.0f ? 1 : 0;
			const int sy = dv.p[1] >= 0.0f ? 1 : 0;
			// On sloped x-major edges running down-right or up-left the pixel outside lies on the
			// other side of the crossing.
			const int side = (major && dv.p[1] != 0.0f && sx == sy) ? 1 - inclusive : inclusive;
			const EdgeCollector collect = EdgeCollectorAt(16 * major + 8 * sx + 4 * sy + 2 * inclusive + side);
			(this->*collect)(va, vb, dv, e1, e2);
		};
		collectRim(V0, V1, d01, e20, e12, inclusive01);
		collectRim(V0, V2, d02, e12, e01, inclusive20);
		collectRim(V1, V2, d12, e01, e20, inclusive12);

		if (m_edge.count > 0)
		{
			m_setup_fn(vertices, index, ZeroScan, m_local);
			DrawEdgeBuffer(m_edge_fn, true);
		}
	}

	bool GSRasterizer::IsSolidSprite() const
	{
		// Dithering changes a 16-bit frame's pixels and the fill does not dither; an alpha test
		// other than Always would decide per pixel.
		const GSDrawScanlineSelector sel = m_local.global->selector;
		return sel.prim == GSPrimClass::Sprite && sel.iip == 0 && sel.tfx == GSTextureFunction::None && sel.abe == 0 &&
		       sel.date == 0 && sel.fge == 0 && sel.ztst <= GSDepthTestMethod::Always && sel.atst == GSAlphaTestMethod::Always &&
		       sel.dthe == 0;
	}

	void GSRasterizer::DrawSprite(const GSVertexSW* vertices, const uint16_t* index)
	{
		const GSVertexSW& a = vertices[index[0]];
		const GSVertexSW& b = vertices[index[1]];
		const bool aLeft = a.p[0] <= b.p[0];
		const bool aTop = a.p[1] <= b.p[1];
		const GSVertexSW& minX = aLeft ? a : b;
		const GSVertexSW& maxX = aLeft ? b : a;
		const GSVertexSW& minY = aTop ? a : b;
		const GSVertexSW& maxY = aTop ? b : a;

		GSRect r{CeilToInt(minX.p[0]), CeilToInt(minY.p[1]), CeilToInt(maxX.p[0]), CeilToInt(maxY.p[1])};
		r.left = MaxInt(r.left, m_scissor.left);
		r.top = MaxInt(r.top, m_scissor.top);
		r.right = MinInt(r.right, m_scissor.right);
		r.bottom = MinInt(r.bottom, m_scissor.bottom);
		if (r.left >= r.right || r.top >= r.bottom)
			return;

		GSVertexSW scan{};
		scan.p[0] = minX.p[0];
		scan.p[1] = minY.p[1];
		scan.p[2] = b.p[2];
		scan.p[3] = b.p[3];
		scan.t[0] = minX.t[0];
		scan.t[1] = minY.t[1];
		scan.t[2] = b.t[2];
		scan.t[3] = b.t[3];
		for (int i = 0; i < 4; i++)
			scan.c[i] = b.c[i];

		const int width = r.right - r.left;
		if (!(m_scanmask & 2) && IsSolidSprite())
		{
			if (m_worker_count == 1)
			{
				GSDrawScanline::FillMaskedRect(r, scan, m_local);
				m_pixels.draw += static_cast<uint32_t>(width * (r.bottom - r.top));
				return;
			}
			for (int y = FindMyNextScanline(r.top); y < r.bottom;)
			{
				const int bandEnd = ((y >> m_band_shift) + 1) << m_band_shift;
				const GSRect band{r.left, y, r.right, MinInt(bandEnd, r.bottom)};
				GSDrawScanline::FillMaskedRect(band, scan, m_local);
				m_pixels.draw += static_cast<uint32_t>(width * (band.bottom - band.top));
				y = bandEnd + ((m_worker_count - 1) << m_band_shift);
			}
			return;
		}

		float dsdx = (maxX.t[0] - minX.t[0]) / (maxX.p[0] - minX.p[0]);
		float dtdy = (maxY.t[1] - minY.t[1]) / (maxY.p[1] - minY.p[1]);
		scan.t[0] += (static_cast<float>(r.left) - minX.p[0]) * dsdx;
		scan.t[1] += (static_cast<float>(r.top) - minY.p[1]) * dtdy;

		GSVertexSW dscan{};
		dscan.t[0] = dsdx;
		m_setup_fn(vertices, index, dscan, m_local);

		// Every worker steps through every row, so that a row's t is the same whoever draws it.
		for (int y = r.top; y < r.bottom; y++)
		{
			if (IsOneOfMyScanlines(y) && IsAcceptedByScanMask(y))
			{
				m_scanline_fn(width, r.left, y, scan, m_local);
				m_pixels.draw += static_cast<uint32_t>(width);
			}
			scan.t[1] += dtdy;
		}
	}
} // namespace KVEX_ISA_NAMESPACE
