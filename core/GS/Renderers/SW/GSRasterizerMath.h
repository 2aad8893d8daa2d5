#pragma once

// Helpers of the rasterizer and its edge collectors, and the rasterizer's own per-row members.
// Included only by the per-ISA units of the rasterizer: everything here lands in the namespace of
// the level being compiled and is always inlined.

#include "core/GS/Renderers/SW/GSRasterizer.h"
#include "core/GS/Renderers/SW/GSScanlineMathIsa.h"
#include "core/GS/Renderers/SW/GSVertexSW.h"

#include <cstdint>

namespace KVEX_ISA_NAMESPACE::GSRasterizerMath
{
	using GSScanlineMath::Truncate;

	// Rows and columns lie below 2048; the band table covers them.
	inline constexpr int GridSize = 2048;
	// A walk along a line or edge longer than this many pixels comes only from vertices no GS
	// coordinate can express (infinities, NaN, far beyond the 4096-pixel primitive space): it
	// is not walked at all.
	inline constexpr int64_t MaxWalkSteps = 1 << 16;

	GS_FORCEINLINE float Floor(float f) { return __builtin_floorf(f); }
	GS_FORCEINLINE float Ceil(float f) { return __builtin_ceilf(f); }
	GS_FORCEINLINE float Abs(float f) { return __builtin_fabsf(f); }
	// Through cvttss2si: NaN and values out of range give INT32_MIN, never undefined behaviour.
	GS_FORCEINLINE int32_t FloorToInt(float f) { return Truncate(Floor(f)); }
	GS_FORCEINLINE int32_t CeilToInt(float f) { return Truncate(Ceil(f)); }

	GS_FORCEINLINE int32_t MinInt(int32_t a, int32_t b) { return b < a ? b : a; }
	GS_FORCEINLINE int32_t MaxInt(int32_t a, int32_t b) { return a < b ? b : a; }

	// 32-bit integer arithmetic that wraps like the machine's instead of being undefined.
	GS_FORCEINLINE int32_t WrapAdd(int32_t a, int32_t b) { return static_cast<int32_t>(static_cast<uint32_t>(a) + static_cast<uint32_t>(b)); }
	GS_FORCEINLINE int32_t WrapSub(int32_t a, int32_t b) { return static_cast<int32_t>(static_cast<uint32_t>(a) - static_cast<uint32_t>(b)); }
	GS_FORCEINLINE int32_t WrapMul(int32_t a, int32_t b) { return static_cast<int32_t>(static_cast<uint32_t>(a) * static_cast<uint32_t>(b)); }

	// The three integers an edge-buffer record keeps in the 16 bytes after the depth.
	GS_FORCEINLINE void SetSpan(GSVertexSW& record, int32_t count, int32_t x, int32_t y)
	{
		record.reserved[0] = GSVertexSW::FromBits(static_cast<uint32_t>(count));
		record.reserved[1] = GSVertexSW::FromBits(static_cast<uint32_t>(x));
		record.reserved[2] = GSVertexSW::FromBits(static_cast<uint32_t>(y));
		record.reserved[3] = 0.0f;
	}
	GS_FORCEINLINE int32_t SpanCount(const GSVertexSW& record) { return static_cast<int32_t>(GSVertexSW::Bits(record.reserved[0])); }
	GS_FORCEINLINE int32_t SpanX(const GSVertexSW& record) { return static_cast<int32_t>(GSVertexSW::Bits(record.reserved[1])); }
	GS_FORCEINLINE int32_t SpanY(const GSVertexSW& record) { return static_cast<int32_t>(GSVertexSW::Bits(record.reserved[2])); }

	// b - a for position, depth (in double), texture coordinates and colour.
	GS_FORCEINLINE GSVertexSW Difference(const GSVertexSW& a, const GSVertexSW& b)
	{
		GSVertexSW d{};
		d.p[0] = b.p[0] - a.p[0];
		d.p[1] = b.p[1] - a.p[1];
		d.SetDepth(b.Depth() - a.Depth());
		for (int i = 0; i < 4; i++)
		{
			d.t[i] = b.t[i] - a.t[i];
			d.c[i] = b.c[i] - a.c[i];
		}
		return d;
	}
} // namespace KVEX_ISA_NAMESPACE::GSRasterizerMath

namespace KVEX_ISA_NAMESPACE
{
	GS_FORCEINLINE bool GSRasterizer::IsOneOfMyScanlines(int y) const
	{
		return static_cast<uint32_t>(y) < static_cast<uint32_t>(GSRasterizerMath::GridSize) && m_band_owner[y >> m_band_shift] != 0;
	}

	GS_FORCEINLINE bool GSRasterizer::IsAcceptedByScanMask(int y) const
	{
		// 2 drops even rows, 3 odd rows.
		return !(m_scanmask & 2) || (y & 1) != (m_scanmask & 1);
	}

	GS_FORCEINLINE int GSRasterizer::FindMyNextScanline(int y) const
	{
		while (!m_band_owner[y >> m_band_shift])
			y = ((y >> m_band_shift) + 1) << m_band_shift;
		return y;
	}

	GS_FORCEINLINE int GSRasterizer::NextScanline(int y) const
	{
		y++;
		// The next owned band after an owned one is worker count bands on.
		if (!m_band_owner[y >> m_band_shift])
			y += (m_worker_count - 1) << m_band_shift;
		return y;
	}

	GS_FORCEINLINE GSVertexSW* GSRasterizer::AppendEdge()
	{
		// The capacity covers the worst case of one primitive inside the 2048-pixel grid; the test
		// keeps any other input from writing past the buffer.
		if (m_edge.count >= EdgeCapacity)
			return nullptr;
		return &m_edge.buff[m_edge.count++];
	}
} // namespace KVEX_ISA_NAMESPACE
