#include "core/GS/State/GSState.h"

#include "common/Logging.h"
#include "common/ProjectInfo.h"

#include <algorithm>
#include <bit>
#include <cfloat>
#include <cmath>

// Which texels of the current texture a draw can read, so that the renderers load only those, and
// the TEX0 of one of the guest's own mip levels.

namespace
{
	// All ones from bit 0 up to and including the highest set bit of v; 0 for 0.
	uint32_t BitsUpToHighest(uint32_t v)
	{
		return v ? (~0u >> std::countl_zero(v)) : 0;
	}

	int32_t ClampInto(int32_t v, int32_t lo, int32_t hi)
	{
		return std::min(std::max(v, lo), hi);
	}

	// One axis of the range: the wrap mode and region of CLAMP for it, the log2 size from TEX0.
	struct Axis
	{
		uint32_t wrap;
		int32_t minField; // MINU or MINV
		int32_t maxField; // MAXU or MAXV
		uint32_t log2Size;
		uint8_t lowEdge;
		uint8_t highEdge;
	};
} // namespace

bool GSState::RegionRepeatRange(int32_t fix, int32_t mask, int32_t min, int32_t max, int32_t& low, int32_t& high)
{
	const uint32_t f = static_cast<uint32_t>(fix);
	const uint32_t m = static_cast<uint32_t>(mask);
	const uint32_t c = static_cast<uint32_t>(min);
	const uint32_t d = static_cast<uint32_t>(max);

	if ((min ^ max) < 0)
	{
		// The range crosses zero: every masked value can come up.
		low = fix;
		high = static_cast<int32_t>((m | f) + 1);
		return true;
	}

	// Below the highest bit in which the ends differ, every pattern occurs somewhere in the range.
	const uint32_t varying = BitsUpToHighest(c ^ d);
	const uint32_t zeros = ~(m | f);
	const uint32_t passing = (~m | f) & varying;

	// Where a bit the mask drops first turns on above c, the low bits below it start again at 0;
	// where one is on in d, the bits below it have run through all their values.
	const uint32_t a = passing & ~c;
	const uint32_t lowKeep = a ? (~0u << (31 - std::countl_zero(a))) : ~0u;
	const uint32_t b = passing & d;
	const uint32_t highFill = b ? (BitsUpToHighest(b) >> 1) : 0;

	low = static_cast<int32_t>((c & m & lowKeep) | f);
	high = static_cast<int32_t>((((d | highFill) & m) | f) + 1);
	return (((varying | c) & zeros) | (f & ~(c & ~varying))) != 0;
}

void GSState::ComputeTextureRange(GSTextureRange& out, const GIFRegTEX0& TEX0, const GIFRegCLAMP& CLAMP, bool linear,
	bool clampToTextureSize)
{
	const uint32_t tw = static_cast<uint32_t>(TEX0.TW);
	const uint32_t th = static_cast<uint32_t>(TEX0.TH);
	const int32_t w = 1 << tw;
	const int32_t h = 1 << th;
	const Axis axes[2] = {
		{static_cast<uint32_t>(CLAMP.WMS), static_cast<int32_t>(CLAMP.MINU), static_cast<int32_t>(CLAMP.MAXU), tw, GSTextureRange::Left,
			GSTextureRange::Right},
		{static_cast<uint32_t>(CLAMP.WMT), static_cast<int32_t>(CLAMP.MINV), static_cast<int32_t>(CLAMP.MAXV), th, GSTextureRange::Top,
			GSTextureRange::Bottom},
	};

	// The region the wrap modes let the draw read, {x0, y0, x1, y1}.
	int32_t r[4] = {0, 0, w, h};
	for (int i = 0; i < 2; i++)
	{
		if (axes[i].wrap == GSWrapMode::RegionClamp)
		{
			r[i] = axes[i].minField;
			r[i + 2] = axes[i].maxField + 1;
		}
		else if (axes[i].wrap == GSWrapMode::RegionRepeat)
		{
			r[i] = axes[i].maxField;
			r[i + 2] = (axes[i].maxField | axes[i].minField) + 1;
		}
	}

	int32_t bound[4] = {0, 0, w, h};
	if (clampToTextureSize)
	{
		r[0] = ClampInto(r[0], 0, w);
		r[2] = ClampInto(r[2], 0, w);
		r[1] = ClampInto(r[1], 0, h);
		r[3] = ClampInto(r[3], 0, h);
	}
	else
	{
		bound[2] = std::max(r[2], w);
		bound[3] = std::max(r[3], h);
	}

	uint8_t edges = 0x0F;
	const GSVertexTraceState& vt = m_vertexTrace;
	const bool usable = vt.maxTexture[0] < FLT_MAX && vt.maxTexture[1] < FLT_MAX && vt.minTexture[0] > -FLT_MAX &&
						vt.minTexture[1] > -FLT_MAX;
	if (usable)
	{
		float st[4] = {vt.minTexture[0], vt.minTexture[1], vt.maxTexture[0], vt.maxTexture[1]};
		if (linear)
		{
			st[0] -= 0.5f;
			st[1] -= 0.5f;
			st[2] += 0.5f;
			st[3] += 0.5f;
			// A bilinear tap half a texel left of texel 0 reads nothing outside the texture there.
			if (!clampToTextureSize)
			{
				for (int i = 0; i < 2; i++)
				{
					if (std::floor(vt.minTexture[i]) == 0.0f)
						st[i] = std::max(st[i], 0.0f);
				}
			}
		}

		const float k[2] = {
			(vt.maxTexture[0] - vt.minTexture[0]) / std::max(vt.maxPosition[0] - vt.minPosition[0], 1.0f),
			(vt.maxTexture[1] - vt.minTexture[1]) / std::max(vt.maxPosition[1] - vt.minPosition[1], 1.0f),
		};
		const uint32_t primClass = vt.primclass;

		// A rectangle the scissor cuts reads fewer texels: trim the range by the cut-off pixels.
		const bool rectangle = primClass == GSPrimClass::Sprite ||
							   (primClass == GSPrimClass::Triangle && k[0] == 1.0f && k[1] == 1.0f && TrianglesFormQuads());
		if (m_coverageClass != GSCoverageClass::GapsFound && rectangle)
		{
			const int32_t p[4] = {
				GSTruncateToInt(std::ceil(vt.minPosition[0])),
				GSTruncateToInt(std::ceil(vt.minPosition[1])),
				GSTruncateToInt(std::floor(vt.maxPosition[0])),
				GSTruncateToInt(std::floor(vt.maxPosition[1])),
			};
			const int32_t* sc = m_context->scissor;
			const int32_t q[4] = {
				ClampInto(p[0], sc[0], sc[2]),
				ClampInto(p[1], sc[1], sc[3]),
				ClampInto(p[2], sc[0], sc[2]),
				ClampInto(p[3], sc[1], sc[3]),
			};
			if (!std::equal(std::begin(p), std::end(p), std::begin(q)))
			{
				const GSGuestVertex* v = m_vertexBuffer->vertices;
				const uint16_t* idx = m_indexBuffer->indices;
				const bool triangle = primClass == GSPrimClass::Triangle;
				const GSGuestVertex& a = v[idx[0]];
				const GSGuestVertex& b = v[idx[1]];
				const GSGuestVertex& c = triangle ? v[idx[2]] : b;
				const bool fst = m_prim->FST != 0;
				for (int i = 0; i < 2; i++)
				{
					// Whether the texture coordinate grows with the position along this axis.
					float ta, tb, tc;
					if (fst)
					{
						const uint32_t shift = i == 0 ? 0 : 16;
						ta = static_cast<float>((a.UV >> shift) & 0x3FFF);
						tb = static_cast<float>((b.UV >> shift) & 0x3FFF);
						tc = static_cast<float>((c.UV >> shift) & 0x3FFF);
					}
					else
					{
						ta = (i == 0 ? a.S : a.T) / a.Q;
						tb = (i == 0 ? b.S : b.T) / a.Q;
						tc = (i == 0 ? c.S : c.T) / c.Q;
					}
					const uint32_t shift = i == 0 ? 0 : 16;
					const uint32_t pa = (a.XY >> shift) & 0xFFFF;
					const uint32_t pb = (b.XY >> shift) & 0xFFFF;
					const uint32_t pc = (c.XY >> shift) & 0xFFFF;
					const bool texGrows = ta < tb || (triangle && ta < tc);
					const bool posGrows = pa < pb || (triangle && pa < pc);
					const bool flipped = texGrows != posGrows;

					float lo = st[i];
					float hi = st[i + 2];
					if (q[i] > p[i])
					{
						// Pixels cut off at the low end of the position: texels off the end they map to.
						const float cut = std::floor(static_cast<float>(q[i] - p[i]) * k[i]);
						if (flipped)
							hi -= cut;
						else
							lo += cut;
					}
					if (q[i + 2] < p[i + 2])
					{
						const float cut = std::floor(static_cast<float>(p[i + 2] - q[i + 2]) * k[i]);
						if (flipped)
							lo += cut;
						else
							hi -= cut;
					}

					const uint32_t wrap = axes[i].wrap;
					const bool sameRepeat = ((GSTruncateToInt(hi - 1.0f) ^ GSTruncateToInt(lo)) >> axes[i].log2Size) == 0;
					if (wrap != GSWrapMode::RegionRepeat && (wrap != GSWrapMode::Repeat || sameRepeat))
					{
						st[i] = lo;
						st[i + 2] = hi;
					}
				}
			}
		}

		const int32_t t[4] = {
			GSTruncateToInt(std::floor(st[0])),
			GSTruncateToInt(std::floor(st[1])),
			GSTruncateToInt(std::floor(st[2])),
			GSTruncateToInt(std::floor(st[3])),
		};
		edges = 0;
		edges |= t[0] < r[0] ? GSTextureRange::Left : 0;
		edges |= t[1] < r[1] ? GSTextureRange::Top : 0;
		edges |= t[2] >= r[2] ? GSTextureRange::Right : 0;
		edges |= t[3] >= r[3] ? GSTextureRange::Bottom : 0;

		for (int i = 0; i < 2; i++)
		{
			// The texel beyond the last one a hardware draw at one texel per pixel reaches only
			// when it ends between pixel centres.
			int32_t e = 1;
			if (!m_options.softwareRenderer && (primClass == GSPrimClass::Triangle || primClass == GSPrimClass::Sprite) && k[i] >= 1.0f)
			{
				if (k[i] != 1.0f)
					e = 0;
				else
					e = vt.maxPosition[i] != std::floor(vt.maxPosition[i]) ? 1 : 0;
			}

			const Axis& axis = axes[i];
			const int32_t size = i == 0 ? w : h;
			switch (axis.wrap)
			{
				case GSWrapMode::Clamp:
				case GSWrapMode::RegionClamp:
					if (r[i] < t[i])
						r[i] = std::min(t[i], r[i + 2] - 1);
					if (t[i + 2] + 1 < r[i + 2])
						r[i + 2] = std::max(r[i], t[i + 2]) + e;
					break;
				case GSWrapMode::RegionRepeat:
					if (RegionRepeatRange(axis.maxField, axis.minField, t[i], t[i + 2], r[i], r[i + 2]) ||
						static_cast<int32_t>(axis.log2Size) <= axis.maxField)
					{
						edges |= axis.lowEdge | axis.highEdge;
					}
					break;
				case GSWrapMode::Repeat:
					if (((t[i + 2] ^ t[i]) >> axis.log2Size) == 0)
					{
						r[i] = std::max(t[i] & (size - 1), r[i]);
						r[i + 2] = std::min((t[i + 2] & (size - 1)) + e, r[i + 2]);
					}
					break;
				default:
					break;
			}
		}
	}

	auto clampToBound = [&r, &bound]() {
		r[0] = ClampInto(r[0], bound[0], bound[2]);
		r[2] = ClampInto(r[2], bound[0], bound[2]);
		r[1] = ClampInto(r[1], bound[1], bound[3]);
		r[3] = ClampInto(r[3], bound[1], bound[3]);
	};
	clampToBound();
	if (r[0] >= r[2] || r[1] >= r[3])
	{
		// An empty range still reads one texel.
		for (int i = 0; i < 2; i++)
		{
			if (r[i] >= bound[i + 2])
				r[i]--;
			else
				r[i + 2]++;
		}
		clampToBound();
	}

	out.rect = {r[0], r[1], r[2], r[3]};
	out.edges = edges;
}

void GSState::Tex0ForMipLevel(GIFRegTEX0& out, int32_t level) const
{
	out = m_context->TEX0;
	if (level == 0)
		return;

	// Each of MIPTBP1 and MIPTBP2 holds three 20-bit (base, width) groups, for levels 1-3 and 4-6.
	if (level >= 1 && level <= 3)
	{
		const uint64_t group = (m_context->MIPTBP1.U64 >> (20 * (level - 1))) & 0xFFFFF;
		out.U64 = (out.U64 & ~uint64_t{0xFFFFF}) | group;
	}
	else if (level >= 4 && level <= 6)
	{
		const uint64_t group = (m_context->MIPTBP2.U64 >> (20 * (level - 4))) & 0xFFFFF;
		out.U64 = (out.U64 & ~uint64_t{0xFFFFF}) | group;
	}
	else
	{
		Logging::InfoErrorPrintf("GS: Invalid guest lod setting. Please report: %s", KVEX_REPORT_PROBLEMS_TO);
	}

	// Unsigned, so a negative level leaves nothing.
	const uint32_t l = static_cast<uint32_t>(level);
	out.TH = out.TH > l ? out.TH - l : 0;
	out.TW = out.TW > l ? out.TW - l : 0;
}
