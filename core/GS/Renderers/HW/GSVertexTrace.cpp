#include "core/GS/Renderers/HW/GSVertexTrace.h"

#include "common/Logging.h"
#include "core/GS/State/GSState.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cfloat>
#include <cmath>
#include <cstring>
#include <utility>

namespace
{
	// Running minima and maxima of one draw, before the positions and texture lanes are scaled.
	struct Ranges : GSVertexTraceExtremes
	{
		Ranges()
		{
			for (int i = 0; i < 4; i++)
			{
				minColour[i] = 255;
				maxColour[i] = 0;
				minPosition[i] = UINT32_MAX;
				maxPosition[i] = 0;
				minTexture[i] = FLT_MAX;
				maxTexture[i] = -FLT_MAX;
			}
			nanMask = 0;
		}

		void Colour(const GSGuestVertex& v)
		{
			const uint32_t c[4] = {v.R, v.G, v.B, v.A};
			for (int i = 0; i < 4; i++)
			{
				minColour[i] = std::min(minColour[i], c[i]);
				maxColour[i] = std::max(maxColour[i], c[i]);
			}
		}

		void PositionLane(int lane, uint32_t value)
		{
			minPosition[lane] = std::min(minPosition[lane], value);
			maxPosition[lane] = std::max(maxPosition[lane], value);
		}

		void XY(const GSGuestVertex& v)
		{
			PositionLane(0, v.XY & 0xFFFF);
			PositionLane(1, v.XY >> 16);
		}

		void ZF(const GSGuestVertex& v)
		{
			PositionLane(2, v.Z);
			PositionLane(3, v.FOG);
		}

		// A NaN never becomes a minimum or maximum; it marks its lane instead. -0 counts as +0, so
		// that the extremes do not depend on the order the vertices are visited in.
		void TextureLane(int lane, float value)
		{
			if (std::isnan(value))
			{
				nanMask |= 0xFFu << (lane * 8);
				return;
			}
			value += 0.0f;
			minTexture[lane] = std::min(minTexture[lane], value);
			maxTexture[lane] = std::max(maxTexture[lane], value);
		}

		void Stq(float s, float t, float q)
		{
			TextureLane(0, s / q);
			TextureLane(1, t / q);
			TextureLane(2, q);
			TextureLane(3, q);
		}

		void Uv(const GSGuestVertex& v)
		{
			const float u = static_cast<float>(v.UV & 0xFFFF);
			const float w = static_cast<float>(v.UV >> 16);
			TextureLane(0, u);
			TextureLane(1, w);
			TextureLane(2, u);
			TextureLane(3, w);
		}
	};

	// Walks the indices as the primitive class reads them. colour: whether the vertex colours
	// matter to the draw; flat: IIP clear, so only the last vertex of a line or triangle colours it.
	Ranges Walk(const GSGuestVertex* vertices, const uint16_t* indices, uint32_t count, uint32_t primClass, bool colour, bool flat,
		bool textured, bool fst)
	{
		Ranges r;
		if (primClass == GSPrimClass::Sprite)
		{
			// Sprites come in pairs; the second vertex carries Z, F, the colour and the valid Q.
			for (uint32_t i = 0; i < count; i += 2)
			{
				const GSGuestVertex& a = vertices[indices[i]];
				const GSGuestVertex& b = vertices[indices[std::min(i + 1, count - 1)]];
				r.XY(a);
				r.XY(b);
				r.ZF(b);
				if (colour)
					r.Colour(b);
				if (textured)
				{
					if (fst)
					{
						r.Uv(a);
						r.Uv(b);
					}
					else
					{
						r.Stq(a.S, a.T, b.Q);
						r.Stq(b.S, b.T, b.Q);
					}
				}
			}
			return r;
		}

		const uint32_t perPrimitive = primClass == GSPrimClass::Line ? 2 : primClass == GSPrimClass::Triangle ? 3 : 1;
		for (uint32_t i = 0; i < count; i++)
		{
			const GSGuestVertex& v = vertices[indices[i]];
			r.XY(v);
			r.ZF(v);
			if (colour && (!flat || primClass == GSPrimClass::Point || i % perPrimitive == perPrimitive - 1))
				r.Colour(v);
			if (textured)
			{
				if (fst)
					r.Uv(v);
				else
					r.Stq(v.S, v.T, v.Q);
			}
		}
		return r;
	}

	// The scalar walk as the finder of one table entry.
	template <uint32_t Index>
	void ScalarFinder(GSVertexTraceExtremes& out, const GSGuestVertex* vertices, const uint16_t* indices, uint32_t count)
	{
		const uint32_t primClass = Index & 3;
		const bool iip = (Index >> 2) & 1;
		const bool tme = (Index >> 3) & 1;
		const bool fst = (Index >> 4) & 1;
		const bool colour = (Index >> 5) & 1;
		out = Walk(vertices, indices, count, primClass, colour, !iip, tme, fst);
	}

	template <size_t... Index>
	constexpr std::array<GSVertexTraceFinder, sizeof...(Index)> ScalarFinderTable(std::index_sequence<Index...>)
	{
		return {&ScalarFinder<Index>...};
	}

	constexpr auto kScalarFinders = ScalarFinderTable(std::make_index_sequence<GSVertexTraceState::FinderCount>());

	// log2 of a float by a polynomial in its mantissa m in [1, 2) and its exponent e:
	// e + (m - 1) x ((0.204446 m - 1.0491306) m + 2.2833028). Works on the bits, so that no input
	// (zero, negative, NaN) is undefined; the sign is ignored.
	float ApproximateLog2(float value)
	{
		const uint32_t bits = std::bit_cast<uint32_t>(value);
		const float e = static_cast<float>(static_cast<int32_t>((bits >> 23) & 0xFF) - 127);
		const float m = std::bit_cast<float>((bits & 0x7FFFFFu) | 0x3F800000u);
		return e + (m - 1.0f) * ((0.204446f * m - 1.0491306f) * m + 2.2833028f);
	}
} // namespace

void GSVertexTraceState::InstallFinders(VectorIsa level)
{
	switch (level)
	{
		case VectorIsa::AVX2:
			isa_avx2::FillVertexTraceFinders(finders);
			break;
		case VectorIsa::AVX:
			isa_avx::FillVertexTraceFinders(finders);
			break;
		default:
			isa_sse4::FillVertexTraceFinders(finders);
			break;
	}
}

void GSVertexTraceState::InstallScalarFinders()
{
	std::copy(kScalarFinders.begin(), kScalarFinders.end(), finders);
}

void GSVertexTraceState::Init(const GSState* state)
{
	overflowReported = false;
	owner = state;
	primclass = GSPrimClass::Invalid;
	std::memset(minColour, 0, sizeof(minColour));
	std::memset(maxColour, 0, sizeof(maxColour));
	std::fill(std::begin(minPosition), std::end(minPosition), 0.0f);
	std::fill(std::begin(maxPosition), std::end(maxPosition), 0.0f);
	std::fill(std::begin(minTexture), std::end(minTexture), 0.0f);
	std::fill(std::begin(maxTexture), std::end(maxTexture), 0.0f);
	alphaRange = {};
	equalMask = 0;
	nanMask = 0;
	filterFlags = 0;
	lodRange[0] = lodRange[1] = 0.0f;
	InstallFinders(GetHostCpuFeatures().vectorIsa);
}

void GSVertexTraceState::Update(const GSGuestVertex* vertices, const uint16_t* indices, uint32_t vertexCount, uint32_t indexCount,
	uint32_t primClass)
{
	// Classes past sprites (the invalid class Init leaves behind) have no finder.
	if (indexCount == 0 || primClass > GSPrimClass::Sprite)
		return;

	const GIFRegPRIM& PRIM = owner->DrawPrim();
	const GSContextRegisters& ctx = owner->DrawContext();
	primclass = primClass;

	// A decal texture that brings its own alpha replaces the vertex colour entirely.
	const bool colour = !(PRIM.TME && ctx.TEX0.TFX == GSTextureFunction::Decal && ctx.TEX0.TCC == 1);
	const bool textured = PRIM.TME != 0;
	const bool fst = PRIM.FST != 0;
	GSVertexTraceExtremes r;
	finders[FinderIndex(colour, fst, textured, PRIM.IIP != 0, primClass)](r, vertices, indices, indexCount);

	for (int i = 0; i < 4; i++)
	{
		minColour[i] = colour ? static_cast<int32_t>(r.minColour[i]) : 0;
		maxColour[i] = colour ? static_cast<int32_t>(r.maxColour[i]) : 0;
	}

	const int32_t ofx = static_cast<int32_t>(ctx.XYOFFSET.OFX);
	const int32_t ofy = static_cast<int32_t>(ctx.XYOFFSET.OFY);
	auto finishPosition = [&](const uint32_t p[4], float out[4]) {
		out[0] = static_cast<float>(static_cast<int32_t>(p[0]) - ofx) / 16.0f;
		out[1] = static_cast<float>(static_cast<int32_t>(p[1]) - ofy) / 16.0f;
		out[2] = static_cast<float>(p[2]);
		out[3] = static_cast<float>(static_cast<int32_t>(p[3]));
	};
	finishPosition(r.minPosition, minPosition);
	finishPosition(r.maxPosition, maxPosition);

	if (textured)
	{
		const float scale[4] = {
			fst ? 1.0f / 16.0f : std::ldexp(1.0f, static_cast<int>(ctx.TEX0.TW)),
			fst ? 1.0f / 16.0f : std::ldexp(1.0f, static_cast<int>(ctx.TEX0.TH)),
			1.0f,
			1.0f,
		};
		for (int i = 0; i < 4; i++)
		{
			minTexture[i] = r.minTexture[i] * scale[i];
			maxTexture[i] = r.maxTexture[i] * scale[i];
		}
		nanMask = r.nanMask;
	}
	else
	{
		std::fill(std::begin(minTexture), std::end(minTexture), 0.0f);
		std::fill(std::begin(maxTexture), std::end(maxTexture), 0.0f);
		nanMask = 0;
	}

	if (!fst && !overflowReported && minTexture[2] > 1e30f)
	{
		Logging::InfoWarningPrintf("Vertex Trace: float overflow detected ! min %e max %e", static_cast<double>(minTexture[2]),
			static_cast<double>(maxTexture[2]));
		overflowReported = true;
	}

	// Without blending, an AA1 edge is drawn with the coverage as its alpha.
	if (PRIM.AA1 && !PRIM.ABE && (primClass == GSPrimClass::Line || primClass == GSPrimClass::Triangle))
	{
		minColour[3] = 128;
		maxColour[3] = 128;
	}

	uint32_t mask = 0;
	for (int i = 0; i < 4; i++)
	{
		if (minColour[i] == maxColour[i])
			mask |= 0xFu << (i * 4);
		if (minPosition[i] == maxPosition[i])
			mask |= 1u << (16 + i);
		if (minTexture[i] == maxTexture[i])
			mask |= 1u << (20 + i);
	}
	alphaRange.valid = false;

	// Depth values above 2^24 lose bits as floats: for a GEQUAL or GREATER test, check that the
	// raw values really are one value.
	const bool greaterDepthTest =
		ctx.TEST.ZTE && (ctx.TEST.ZTST == GSDepthTestMethod::GreaterEqual || ctx.TEST.ZTST == GSDepthTestMethod::Greater);
	if (greaterDepthTest && (mask & EqualZ) && vertexCount > 0)
	{
		const uint32_t first = primClass == GSPrimClass::Sprite && vertexCount > 1 ? 1 : 0;
		const uint32_t step = primClass == GSPrimClass::Sprite ? 2 : 1;
		const uint32_t z0 = vertices[first].Z;
		uint32_t combined = z0;
		for (uint32_t i = first; i < vertexCount; i += step)
			combined = (z0 & 1) ? (combined & vertices[i].Z) : (combined | vertices[i].Z);
		if (combined != z0)
			mask &= ~EqualZ;
	}
	equalMask = mask;

	if (textured)
		UpdateFilter(PRIM, ctx.TEX1, primClass);
}

void GSVertexTraceState::UpdateFilter(const GIFRegPRIM& PRIM, const GIFRegTEX1& TEX1, uint32_t primClass)
{
	const uint32_t mag = TEX1.MMAG == GSMagFilter::Linear ? FilterMagLinear : 0;
	const uint32_t min = GSMinFilter::IsLinearWithinLevel(TEX1.MMIN) ? FilterMinLinear : 0;
	const float K = static_cast<float>(TEX1.K) / 16.0f;

	bool linear;
	if (TEX1.MXL == 0)
	{
		// No mipmaps: the level of detail only chooses between the two filters of level 0.
		linear = mag != 0;
	}
	else if (TEX1.LCM || PRIM.FST)
	{
		// A fixed level of detail.
		lodRange[0] = lodRange[1] = K;
		linear = K <= 0.0f ? mag != 0 : min != 0;
	}
	else
	{
		// LOD = K - log2(Q) x 2^L: the largest Q gives the smallest level.
		const float scale = static_cast<float>(1u << TEX1.L);
		const float a = K - ApproximateLog2(maxTexture[2]) * scale;
		const float b = K - ApproximateLog2(minTexture[2]) * scale;
		lodRange[0] = std::min(a, b);
		lodRange[1] = std::max(a, b);
		if (lodRange[1] <= 0.0f)
			linear = mag != 0;
		else if (lodRange[0] > 0.0f)
			linear = min != 0;
		else
			linear = (mag | min) != 0;
	}

	bool optionLinear;
	switch (owner->Options().filter)
	{
		case 0: optionLinear = false; break; // nearest
		case 1: optionLinear = true; break; // bilinear, forced
		case 3: optionLinear = primClass == GSPrimClass::Sprite ? linear : true; break; // bilinear, except sprites as the GS says
		default: optionLinear = linear; break; // as the GS says
	}

	filterFlags = mag | min | (linear ? FilterLinear : 0) | (optionLinear ? FilterOptionLinear : 0);
}
