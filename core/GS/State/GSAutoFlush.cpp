#include "core/GS/State/GSVertexKick.h"

#include "core/GS/Memory/GSPsmRelations.h"
#include "core/GS/Memory/GSPsmTable.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdlib>

// The auto-flush test. A game may draw with a texture that lies in the memory the draw writes,
// each primitive reading what the one before it drew. The renderers draw a queued draw at once,
// so such a primitive would read stale texels: when the texture of the primitive about to be
// closed overlaps what the queued primitives have drawn, the queue is issued first. Most
// primitives leave at the format, base pointer and page tests without touching their vertices.

namespace
{
	struct Pair
	{
		int32_t x;
		int32_t y;
	};

	// A box {x0, y0, x1, y1} over pairs, with a maximum equal to its minimum pushed one further so
	// that a single texel or pixel still has an area.
	struct Box
	{
		int32_t r[4] = {INT32_MAX, INT32_MAX, INT32_MIN, INT32_MIN};

		void Include(Pair p)
		{
			r[0] = std::min(r[0], p.x);
			r[1] = std::min(r[1], p.y);
			r[2] = std::max(r[2], p.x);
			r[3] = std::max(r[3], p.y);
		}

		void GiveArea()
		{
			r[2] += r[2] == r[0];
			r[3] += r[3] == r[1];
		}

		// Every value pulled into the x or y range of a rectangle {x0, y0, x1, y1}.
		void ClampInto(const int32_t b[4])
		{
			r[0] = std::min(std::max(r[0], b[0]), b[2]);
			r[2] = std::min(std::max(r[2], b[0]), b[2]);
			r[1] = std::min(std::max(r[1], b[1]), b[3]);
			r[3] = std::min(std::max(r[3], b[1]), b[3]);
		}

		bool HasArea() const { return r[2] > r[0] && r[3] > r[1]; }
	};

	int32_t ClampValue(int32_t v, int32_t lo, int32_t hi)
	{
		return std::min(std::max(v, lo), hi);
	}

	// A region wrap mode confines the texel coordinates the draw can reach at level l.
	void ConfineToRegion(int32_t& value, uint32_t wrap, int32_t minField, int32_t maxField, uint32_t l)
	{
		if (wrap == GSWrapMode::RegionClamp)
			value = ClampValue(value, minField >> l, maxField >> l);
		else if (wrap == GSWrapMode::RegionRepeat)
			value = ClampValue(value, maxField >> l, (minField >> l) | (maxField >> l));
	}

	// The smallest and the one-past-largest page of a range of coordinates, in pages.
	int32_t PageFloor(int32_t v, int32_t size)
	{
		return (v & ~(size - 1)) / size;
	}

	int32_t PageCeil(int32_t v, int32_t size)
	{
		return ((v + size - 1) & ~(size - 1)) / size;
	}

	// The stored vertices that close the primitive with the incoming one: by index into the
	// current slot's vertices, or none.
	template <uint32_t Prim>
	uint32_t StoredVerticesOf(const GSVertexBuffer& vb, uint32_t out[2])
	{
		if constexpr (Prim == GSPrimType::Point)
		{
			return 0;
		}
		else if constexpr (GSVertexFamily::IsTriangle(Prim))
		{
			out[0] = Prim == GSPrimType::TriFan ? vb.head : vb.tail - 2;
			out[1] = vb.tail - 1;
			return 2;
		}
		else
		{
			out[0] = vb.tail - 1;
			return 1;
		}
	}
} // namespace

bool GSState::IsChannelShuffleSprite()
{
	const GSContextRegisters& ctx = *m_context;
	const GIFRegTEX0& TEX0 = ctx.TEX0;
	const GIFRegFRAME& FRAME = ctx.FRAME;
	const uint32_t fb = GSPsmInfoFor(static_cast<uint32_t>(FRAME.PSM)).storageBits;
	const uint32_t tb = GSPsmInfoFor(static_cast<uint32_t>(TEX0.PSM)).storageBits;
	const GSGuestVertex* vertices = m_vertexBuffer->vertices;
	const uint16_t* idx = m_indexBuffer->indices;
	const GSGuestVertex& a = vertices[idx[0]];
	const GSGuestVertex& b = vertices[idx[1]];
	const int64_t ofx = static_cast<int64_t>(ctx.XYOFFSET.OFX);
	const bool fst = m_prim->FST != 0;
	const float w16 = std::ldexp(16.0f, static_cast<int>(TEX0.TW));
	const float h16 = std::ldexp(16.0f, static_cast<int>(TEX0.TH));

	// Texel coordinates in 1/16 texel, STQ ones divided by the given Q.
	auto texel = [fst, w16, h16](const GSGuestVertex& v, float q) -> Pair {
		if (fst)
			return {static_cast<int32_t>(v.UV & 0x3FFF), static_cast<int32_t>((v.UV >> 16) & 0x3FFF)};
		if (q == 0.0f)
			q = FLT_MIN;
		return {GSTruncateToInt(v.S * w16 / q), GSTruncateToInt(v.T * h16 / q)};
	};
	auto x = [](const GSGuestVertex& v) { return static_cast<int64_t>(v.XY & 0xFFFF); };
	auto y = [](const GSGuestVertex& v) { return static_cast<int64_t>(v.XY >> 16); };
	auto isStep = [](int64_t d) { return d == 128 || d == -128; };
	// The first sprite moves 8 pixels and 8 texels on both axes.
	auto eightByEight = [&](Pair ta, Pair tb2) {
		return isStep(x(b) - x(a)) && isStep(y(b) - y(a)) && isStep(int64_t{tb2.x} - ta.x) && isStep(int64_t{tb2.y} - ta.y);
	};
	const uint32_t writeMask = GSFrameWriteMask(static_cast<uint32_t>(FRAME.PSM), static_cast<uint32_t>(FRAME.FBMSK));

	if (fb == 16 && tb == 16)
	{
		// Every sprite reads its texels at the same distance from where it draws.
		const int64_t first = std::llabs(texel(a, a.Q).x - (x(a) - ofx));
		const int64_t incoming = std::llabs(texel(m_vertex, m_vertex.Q).x - (x(m_vertex) - ofx));
		return first == incoming;
	}
	if (fb == 32 && tb == 16)
	{
		// Alpha written from the red and green of a 16-bit view of the frame.
		const Pair ta = texel(a, b.Q);
		const Pair tb2 = texel(b, b.Q);
		return writeMask == GSChannel::Alpha && eightByEight(ta, tb2) && (std::min(ta.x, tb2.x) & 0x80) == 0;
	}
	if (fb == 16 && tb == 32)
	{
		const Pair ta = texel(a, b.Q);
		const Pair tb2 = texel(b, b.Q);
		return writeMask == (GSChannel::Blue | GSChannel::Alpha) && eightByEight(ta, tb2) && (std::min(x(a) - ofx, x(b) - ofx) & 0x80) != 0;
	}

	// An 8-bit palette view of the frame, read back in small pieces.
	const GSRect& r = m_drawRect;
	const int32_t width = r.right - r.left;
	const int32_t height = r.bottom - r.top;
	return TEX0.PSM == GSPsm::P_8 && width < 65 &&
		   (height < 65 || (TEX0.TBW == 2 * FRAME.FBW && GSLocalMemory::IsPageAlignedRect(static_cast<uint32_t>(FRAME.PSM), r))) &&
		   SpriteKickCheck();
}

template <uint32_t Prim>
bool GSState::AutoFlushOverlapDetected()
{
	constexpr uint32_t n = GSVertexFamily::VerticesPerPrimitive(Prim);
	const GSContextRegisters& ctx = *m_context;
	const GIFRegTEX0& TEX0 = ctx.TEX0;
	const GIFRegTEX1& TEX1 = ctx.TEX1;
	const GIFRegFRAME& FRAME = ctx.FRAME;
	const GIFRegZBUF& ZBUF = ctx.ZBUF;
	const GIFRegTEST& TEST = ctx.TEST;
	const uint32_t texPsm = static_cast<uint32_t>(TEX0.PSM);
	const uint32_t framePsm = static_cast<uint32_t>(FRAME.PSM);
	const GSPsmInfo& texInfo = GSPsmInfoFor(texPsm);
	const GSPsmInfo& frameInfo = GSPsmInfoFor(framePsm);
	const uint32_t fbmsk = static_cast<uint32_t>(FRAME.FBMSK);

	// The texture reads no channel the frame writes.
	if ((GSPsmChannelMask(texPsm) & GSFrameWriteMask(framePsm, ~frameInfo.frameMask | fbmsk)) == 0)
		return false;

	if constexpr (Prim == GSPrimType::Sprite)
	{
		if (m_indexBuffer->count >= 2 && IsChannelShuffleSprite())
			return false;
	}

	// The levels the draw can sample.
	const bool mipmapped = TEX1.MXL != 0 && GSMinFilter::UsesMipmaps(TEX1.MMIN);
	const int32_t mxl = static_cast<int32_t>(TEX1.MXL);
	const int32_t k = static_cast<int32_t>(TEX1.K); // signed, 1/16 units
	int32_t firstLevel = 0;
	int32_t lastLevel = 0;
	if (mipmapped)
	{
		if (TEX1.LCM)
		{
			firstLevel = ClampValue(k >> 4, 0, mxl);
			lastLevel = ClampValue((k + 15) >> 4, 0, mxl);
		}
		else
		{
			lastLevel = mxl;
		}
	}

	// The first level that lies at the frame or depth buffer decides.
	int32_t level = -1;
	GIFRegTEX0 levelTEX0{};
	uint32_t targetBp = 0;
	uint32_t targetPsm = 0;
	for (int32_t l = firstLevel; l <= lastLevel; l++)
	{
		Tex0ForMipLevel(levelTEX0, l);
		const uint32_t tbp = static_cast<uint32_t>(levelTEX0.TBP0);
		const bool alphaNever = TEST.ATE && TEST.ATST == GSAlphaTestMethod::Never;
		if (tbp == FRAME.Block())
		{
			// A frame the draw never writes.
			if (alphaNever && TEST.AFAIL == GSAlphaFailMode::DepthOnly)
				return false;
			if ((frameInfo.frameMask & ~fbmsk) == 0)
				return false;
			targetBp = FRAME.Block();
			targetPsm = framePsm;
		}
		else if (tbp == ZBUF.Block())
		{
			if ((alphaNever && TEST.AFAIL != GSAlphaFailMode::DepthOnly) || ZBUF.ZMSK)
				return false;
			targetBp = ZBUF.Block();
			targetPsm = static_cast<uint32_t>(ZBUF.PSM);
		}
		else
		{
			continue;
		}
		level = l;
		break;
	}
	if (level < 0)
		return false;
	if (!GSPsmPagesConflict(targetBp, targetPsm, static_cast<uint32_t>(levelTEX0.TBP0), static_cast<uint32_t>(levelTEX0.PSM)))
		return false;

	// Texel positions at the level. The incoming vertex's are truncated, stored ones rounded.
	const uint32_t shift = static_cast<uint32_t>(level);
	const bool fst = m_prim->FST != 0;
	const float texWidth = std::ldexp(1.0f, static_cast<int>(TEX0.TW));
	const float texHeight = std::ldexp(1.0f, static_cast<int>(TEX0.TH));
	auto texelOf = [&](const GSGuestVertex& v, bool incoming) -> Pair {
		if (fst)
			return {static_cast<int32_t>(((v.UV & 0x3FFF) >> 4) >> shift), static_cast<int32_t>((((v.UV >> 16) & 0x3FFF) >> 4) >> shift)};
		const float s = std::min(v.S / v.Q, 1.0f) * texWidth;
		const float t = std::min(v.T / v.Q, 1.0f) * texHeight;
		if (incoming)
			return {GSTruncateToInt(s) >> shift, GSTruncateToInt(t) >> shift};
		return {GSTruncateToInt(std::round(s)) >> shift, GSTruncateToInt(std::round(t)) >> shift};
	};

	const GSVertexBuffer& vb = *m_vertexBuffer;
	uint32_t stored[2] = {};
	const uint32_t storedCount = StoredVerticesOf<Prim>(vb, stored);
	const GSGuestVertex* primitive[3] = {&m_vertex, nullptr, nullptr};
	for (uint32_t i = 0; i < storedCount; i++)
		primitive[i + 1] = &vb.vertices[stored[i]];
	static_assert(n >= 1 && n <= 3);

	if (mipmapped)
	{
		// The levels of detail the primitive's vertices ask for must take in the level found.
		const float kf = static_cast<float>(k) / 16.0f;
		const float lodScale = std::ldexp(1.0f, static_cast<int>(TEX1.L));
		int32_t lodMin = INT32_MAX;
		int32_t lodMax = INT32_MIN;
		for (uint32_t i = 0; i < n; i++)
		{
			// log2 of a zero, infinite or NaN Q is not finite; GSTruncateToInt takes it in.
			const float lod = (TEX1.LCM || fst) ? kf : kf - lodScale * std::log2(std::fabs(primitive[i]->Q));
			lodMin = std::min(lodMin, GSTruncateToInt(std::floor(lod)));
			lodMax = std::max(lodMax, GSTruncateToInt(std::ceil(lod)));
		}
		if (lodMin > level || level > lodMax)
			return false;
	}

	// The primitive on screen, in pixels.
	const int32_t ofx = static_cast<int32_t>(ctx.XYOFFSET.OFX);
	const int32_t ofy = static_cast<int32_t>(ctx.XYOFFSET.OFY);
	auto screenOf = [ofx, ofy](const GSGuestVertex& v) -> Pair {
		return {(static_cast<int32_t>(v.XY & 0xFFFF) - ofx) >> 4, (static_cast<int32_t>(v.XY >> 16) - ofy) >> 4};
	};
	Box screen;
	Box texels;
	for (uint32_t i = 0; i < n; i++)
	{
		screen.Include(screenOf(*primitive[i]));
		texels.Include(texelOf(*primitive[i], i == 0));
	}
	screen.GiveArea();
	screen.ClampInto(ctx.scissor);
	if (!screen.HasArea())
		return false;
	texels.GiveArea();

	const GSIndexBuffer& ib = *m_indexBuffer;
	Pair last = texelOf(vb.vertices[ib.indices[ib.count - 1]], false);

	const GIFRegCLAMP& CLAMP = ctx.CLAMP;
	const uint32_t wms = static_cast<uint32_t>(CLAMP.WMS);
	const uint32_t wmt = static_cast<uint32_t>(CLAMP.WMT);
	const int32_t minu = static_cast<int32_t>(CLAMP.MINU);
	const int32_t maxu = static_cast<int32_t>(CLAMP.MAXU);
	const int32_t minv = static_cast<int32_t>(CLAMP.MINV);
	const int32_t maxv = static_cast<int32_t>(CLAMP.MAXV);
	ConfineToRegion(texels.r[0], wms, minu, maxu, shift);
	ConfineToRegion(texels.r[2], wms, minu, maxu, shift);
	ConfineToRegion(last.x, wms, minu, maxu, shift);
	ConfineToRegion(texels.r[1], wmt, minv, maxv, shift);
	ConfineToRegion(texels.r[3], wmt, minv, maxv, shift);
	ConfineToRegion(last.y, wmt, minv, maxv, shift);

	// A texture laid out like the frame can only have been drawn inside the draw's area.
	if (texInfo.isDepth == frameInfo.isDepth)
	{
		const int32_t area[4] = {m_drawRect.left, m_drawRect.top, m_drawRect.right, m_drawRect.bottom};
		texels.ClampInto(area);
		if (!texels.HasArea())
			return false;
	}

	// The game said the texture changed.
	if (m_texFlush)
		return true;

	// Still in the page the last primitive read from: taken to be its own copy going on.
	const int32_t texPageW = texInfo.pageSize.width;
	const int32_t texPageH = texInfo.pageSize.height;
	if (((texels.r[0] ^ last.x) & ~(texPageW - 1)) == 0 && ((texels.r[1] ^ last.y) & ~(texPageH - 1)) == 0)
		return false;

	if (texInfo.storageBits == frameInfo.storageBits && TEX0.TBW == FRAME.FBW)
	{
		// Texels and pixels address alike: look for a queued primitive drawn where the texels are.
		// A depth view of a colour buffer (or the reverse) is shifted by half a page.
		const bool oneIsDepth = texInfo.isDepth != frameInfo.isDepth;
		const int32_t halfX = frameInfo.pageSize.width / 2;
		const int32_t halfY = frameInfo.pageSize.height / 2;
		for (uint32_t end = ib.count; end >= n; end -= n)
		{
			Box drawn;
			for (uint32_t i = end - n; i < end; i++)
			{
				Pair p = screenOf(vb.vertices[ib.indices[i]]);
				// A sprite's second corner lies one past its last pixel; the shift applies to the
				// pixel itself.
				const bool secondCorner = Prim == GSPrimType::Sprite && (i & 1) != 0;
				if (secondCorner)
				{
					p.x -= 1;
					p.y -= 1;
				}
				if (oneIsDepth)
				{
					p.x ^= halfX;
					p.y ^= halfY;
				}
				if (secondCorner)
				{
					p.x += 1;
					p.y += 1;
				}
				drawn.Include(p);
			}
			drawn.GiveArea();
			Box overlap = texels;
			overlap.ClampInto(drawn.r);
			overlap.ClampInto(ctx.scissor);
			if (overlap.HasArea())
				return true;
		}
		return false;
	}

	// Different layouts: compare whole pages.
	const int32_t framePageW = frameInfo.pageSize.width;
	const int32_t framePageH = frameInfo.pageSize.height;
	const int32_t texPagesPerRow = static_cast<int32_t>(TEX0.TBW) * 64 / texPageW;
	const int32_t framePagesPerRow = static_cast<int32_t>(FRAME.FBW) * 64 / framePageW;
	if (texPagesPerRow != framePagesPerRow && (framePagesPerRow < texPagesPerRow || texels.r[3] / texPageH > 1))
		return true;
	const int32_t texPages[4] = {
		PageFloor(texels.r[0], texPageW),
		PageFloor(texels.r[1], texPageH),
		PageCeil(texels.r[2], texPageW),
		PageCeil(texels.r[3], texPageH),
	};
	Box framePages;
	framePages.r[0] = PageFloor(m_drawRect.left, framePageW);
	framePages.r[1] = PageFloor(m_drawRect.top, framePageH);
	framePages.r[2] = PageCeil(m_drawRect.right, framePageW);
	framePages.r[3] = PageCeil(m_drawRect.bottom, framePageH);
	framePages.ClampInto(texPages);
	return framePages.HasArea();
}

template bool GSState::AutoFlushOverlapDetected<GSPrimType::Point>();
template bool GSState::AutoFlushOverlapDetected<GSPrimType::Line>();
template bool GSState::AutoFlushOverlapDetected<GSPrimType::LineStrip>();
template bool GSState::AutoFlushOverlapDetected<GSPrimType::Triangle>();
template bool GSState::AutoFlushOverlapDetected<GSPrimType::TriStrip>();
template bool GSState::AutoFlushOverlapDetected<GSPrimType::TriFan>();
template bool GSState::AutoFlushOverlapDetected<GSPrimType::Sprite>();
