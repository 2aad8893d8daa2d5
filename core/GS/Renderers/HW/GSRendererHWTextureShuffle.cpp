#include "core/GS/Renderers/HW/GSRendererHW.h"

#include "core/GS/Memory/GSLocalMemory.h"
#include "core/GS/Memory/GSPsmTable.h"
#include "core/GS/Renderers/HW/GSEmitSpriteQuad.h"
#include "core/GS/Renderers/HW/TextureCache/GSTextureCacheSurfaces.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

// Texture shuffles: a game moves colour channels between the two 16-bit halves of 32-bit pixels
// by drawing the buffer as 16-bit through quads 8 pixels wide whose texture lies 8 pixels off (or
// reads 32-bit texels into a 16-bit frame). Drawn literally on an upscaled target that gives
// garbage, so the quads are recognised here, the kind and the channels moved recorded, and the
// quads later replaced by one primitive whose shader does the move.

namespace
{
	// One quad of the draw as integer rectangles: position P (right and bottom exclusive) and
	// texture T, which runs backwards on an axis where the quad is mirrored.
	struct ShuffleQuad
	{
		int32_t P[4];
		int32_t T[4];
		bool mirrored[2];

		int32_t Pw() const { return P[2] - P[0]; }
		int32_t Ph() const { return P[3] - P[1]; }
		int32_t Tw() const { return std::abs(T[2] - T[0]); }
		int32_t Th() const { return std::abs(T[3] - T[1]); }
	};

	// The quads of a draw, read as the analysis reads them: sprites two indices apart, triangle
	// pairs six apart.
	class GSQuadPatternProbe
	{
	public:
		GSQuadPatternProbe(const GSState& state, const GSGuestVertex* vertices, const uint16_t* indices, uint32_t count, bool triangles)
			: m_state(state)
			, m_vertices(vertices)
			, m_indices(indices)
			, m_count(count)
			, m_stride(triangles ? 6 : 2)
		{
		}

		uint32_t QuadCount() const { return m_count / m_stride; }

		// Quad n of the draw; false when there is none or it is no axis-aligned quad.
		bool Read(uint32_t n, ShuffleQuad& out) const
		{
			if ((n + 1) * m_stride > m_count)
				return false;
			GSGuestVertex c0;
			GSGuestVertex c1;
			if (!m_state.TrianglePairAsQuad(m_vertices, m_indices + n * m_stride, c0, c1))
				return false;
			float pos[4];
			float tex[4];
			m_state.QuadRectAndCoords(c0, c1, pos, tex, true);
			GSState::NormalizeQuadRect(pos, tex, false);
			out.P[0] = GSTruncateToInt(pos[0]);
			out.P[1] = GSTruncateToInt(pos[1]);
			out.P[2] = GSTruncateToInt(pos[2] + 1.0f);
			out.P[3] = GSTruncateToInt(pos[3] + 1.0f);
			for (int axis = 0; axis < 2; axis++)
			{
				const int32_t a = GSTruncateToInt(std::floor(tex[axis]));
				const int32_t b = GSTruncateToInt(std::floor(tex[axis + 2]));
				out.mirrored[axis] = b < a;
				const int32_t lo = std::min(a, b);
				const int32_t hi = std::max(a, b) + 1;
				out.T[axis] = out.mirrored[axis] ? hi : lo;
				out.T[axis + 2] = out.mirrored[axis] ? lo : hi;
			}
			return true;
		}

		// The quad after ref lies where the other one's texture is: its position offset from ref
		// equals its texture offset with x and y exchanged (8 x 8 quads only).
		bool SwappedOffset(uint32_t refIndex, const ShuffleQuad& ref) const
		{
			ShuffleQuad q;
			if (ref.Pw() != 8 || ref.Ph() != 8 || ref.Tw() != 8 || ref.Th() != 8 || !Read(refIndex + 1, q))
				return false;
			const int32_t dxP = std::abs(q.P[0] - ref.P[0]);
			const int32_t dyP = std::abs(q.P[1] - ref.P[1]);
			const int32_t dxT = std::abs(q.T[0] - ref.T[0]);
			const int32_t dyT = std::abs(q.T[1] - ref.T[1]);
			return dxP == dyT && dyP == dxT;
		}

		// The quad after ref starts distance right of ref's end, or ends distance left of its
		// start, in position and texture alike.
		bool Neighbour(uint32_t refIndex, const ShuffleQuad& ref, int32_t distance) const
		{
			ShuffleQuad q;
			if (!Read(refIndex + 1, q))
				return false;
			const bool right = q.P[0] - ref.P[2] == distance && q.T[0] - ref.T[2] == distance;
			const bool left = ref.P[0] - q.P[2] == distance && ref.T[0] - q.T[2] == distance;
			return right || left;
		}

		// SwappedOffset, and the next two quads stacked 17 rows apart.
		bool Stacked(uint32_t refIndex, const ShuffleQuad& ref) const
		{
			ShuffleQuad a;
			ShuffleQuad b;
			return SwappedOffset(refIndex, ref) && Read(refIndex + 1, a) && Read(refIndex + 2, b) && b.P[1] - a.P[3] == 17;
		}

	private:
		const GSState& m_state;
		const GSGuestVertex* m_vertices;
		const uint16_t* m_indices;
		uint32_t m_count;
		uint32_t m_stride;
	};

	// CLAMP reads whole columns of a 16-bit view of a 32-bit buffer: region repeat with MINU a
	// power-of-two mask with bit 3 clear (0x7, 0x17, ... 0x3F7), or MAXU 8.
	bool MinuSelectsColumns(const GIFRegCLAMP& CLAMP)
	{
		const uint32_t minu = static_cast<uint32_t>(CLAMP.MINU);
		const uint32_t span = minu + 9;
		return (minu & 8) == 0 && span >= 16 && span <= 1024 && (span & (span - 1)) == 0;
	}

	bool FormatProbe(const GIFRegCLAMP& CLAMP)
	{
		return CLAMP.WMS == GSWrapMode::RegionRepeat && (MinuSelectsColumns(CLAMP) || CLAMP.MAXU == 8);
	}

	bool IsLowBitMask(uint32_t v)
	{
		return v != 0 && (v & (v + 1)) == 0;
	}

	struct ShuffleResult
	{
		int32_t kind = 0;
		int32_t mask = 0;
	};

	// Rounds a range's edges to the 8-pixel columns of a shuffle: x edges to the nearest multiple
	// of 8, y edges to the integer next to them on the side of that multiple.
	void AlignShuffleRect(float (&r)[4], bool narrowKind8)
	{
		if (narrowKind8 && r[2] - r[0] < 8.0f)
		{
			for (float& v : r)
				v = std::floor(v);
			r[2] += 1.0f;
			r[3] += 1.0f;
			return;
		}
		for (int i = 0; i < 4; i++)
		{
			const float m = 8.0f * std::nearbyint(r[i] / 8.0f);
			r[i] = (i % 2 == 0) ? m : m + std::trunc(r[i] - m);
		}
	}

	GSRect ToAlignedRect(const float (&r)[4])
	{
		GSRect out = {GSTruncateToInt(r[0]), GSTruncateToInt(r[1]), GSTruncateToInt(r[2]), GSTruncateToInt(r[3])};
		const int32_t width = out.right - out.left;
		if (!(width & 8) || width < 8)
		{
			if (out.left & 8)
			{
				out.left -= 8;
				out.right -= 8;
			}
			else if (out.right & 8)
			{
				out.left |= 8;
				out.right += 8;
			}
		}
		else
		{
			out.right += 15;
			out.left &= ~15;
			out.right &= ~15;
		}
		return out;
	}
} // namespace

void GSRendererHW::DetectQuadTextureShuffle()
{
	texture_shuffle_kind = 0;
	shuffle_channel_mask = 0;
	shuffle_real16_source = 0;

	const uint32_t primclass = m_vertexTrace.primclass;
	const bool triangles = primclass == GSPrimClass::Triangle;
	if (!triangles && primclass != GSPrimClass::Sprite)
		return;

	const GSContextRegisters& ctx = *m_context;
	const uint32_t count = m_indexBuffer->count;
	const uint32_t fpsm = static_cast<uint32_t>(ctx.FRAME.PSM);
	const uint32_t tpsm = static_cast<uint32_t>(ctx.TEX0.PSM);
	if (!m_prim->TME || GSPsmInfoFor(fpsm).storageBits != 16)
		return;
	if (triangles ? (count < 6 || count % 6 != 0) : (count < 2 || count % 2 != 0))
		return;

	const GSQuadPatternProbe probe(*this, m_vertexBuffer->vertices, m_indexBuffer->indices, count, triangles);
	uint32_t refIndex = 0;
	ShuffleQuad q;
	if (!probe.Read(0, q))
		return;
	// A column that reads its neighbour backwards: the pattern starts with the next quad.
	if (q.Pw() == 8 && q.mirrored[0])
	{
		refIndex = 1;
		if (!probe.Read(1, q))
			return;
	}

	const bool single = triangles ? count < 12 : count == 2;
	const bool special = q.Pw() == 2 && q.Ph() == 2 && q.Tw() == 1 && q.Th() == 1 && GSPsmInfoFor(tpsm).storageBits == 16 && single;
	if (!special && (q.Pw() != q.Tw() || q.Pw() % 8 != 0))
		return;

	const GIFRegCLAMP& CLAMP = ctx.CLAMP;
	const uint32_t fbmsk = static_cast<uint32_t>(ctx.FRAME.FBMSK);
	const int32_t o = std::abs(q.T[0] - q.P[0]) % 16;
	const bool sameBuffer = ctx.FRAME.FBP * 32 == ctx.TEX0.TBP0;
	const bool linear = (m_vertexTrace.filterFlags & GSVertexTraceState::FilterLinear) != 0;
	const bool neighbours = single || probe.Neighbour(refIndex, q, 0) || probe.Neighbour(refIndex, q, 8);

	int32_t kind = 0;
	if (GSPsmInfoFor(tpsm).storageBits == 32)
	{
		if (!(probe.SwappedOffset(refIndex, q) && fbmsk == 0x0000FFFFu))
			return;
		kind = 7;
	}
	else if (special)
		kind = 8;
	else if (o == 0 && neighbours && IsLowBitMask(fbmsk) && !sameBuffer && DrawReplacesDestination() && !linear)
		kind = 1;
	else if (o == 8 && neighbours && CLAMP.WMS != GSWrapMode::RegionRepeat)
		kind = 2;
	else if (FormatProbe(CLAMP))
		kind = 3;
	else if (q.Pw() == 16 && (CLAMP.U64 & 0x3FFF3) == 0xF3 && static_cast<int32_t>(CLAMP.MAXU & ~0xFu) == q.P[0] && single)
		kind = 4;
	else if (o == 0 && q.Pw() == 16 && q.Tw() == 16 && q.mirrored[0])
		kind = 5;
	else if (probe.Stacked(refIndex, q))
		kind = 9;
	else if (probe.SwappedOffset(refIndex, q))
		kind = 6;
	else
		return;

	// The 16-bit view of the working mask: the low byte holds red and the low green bits, the
	// high byte the rest of green, blue and alpha. A byte not wholly masked is written.
	const uint32_t view = GSLocalMemory::Compress32To16(static_cast<uint32_t>(working.FRAME.FBMSK));
	int32_t lo = (view & 0xFF) != 0xFF ? -1 : 0;
	int32_t hi = (view >> 8) != 0xFF ? -1 : 0;
	int32_t lo2 = lo;
	int32_t hi2 = hi;
	if (q.Pw() <= 8)
	{
		// A lone column writes one half of the 32-bit pixels: which, its position tells.
		const int32_t column = std::abs(q.P[0]) % 16;
		if (column == 0)
			lo2 = hi2 = 0;
		else if (column == 8)
			lo = hi = 0;
	}

	int32_t mask;
	if (kind == 7)
		mask = 0x100;
	else if (kind == 3)
	{
		if (!MinuSelectsColumns(CLAMP))
			mask = CLAMP.MAXU == 8 ? (lo & 0x40) | (lo2 & 2) | (hi & 0x80) | (hi2 & 8) : 0;
		else
			mask = (lo & 0x10) | (lo2 & 1) | (hi & 0x20) | (hi2 & 4);
	}
	else if (o == 0 && kind != 5)
		mask = (lo & 0x10) | (lo2 & 0x40) | (hi & 0x20) | (hi2 & 0x80);
	else
		mask = (hi & 8) | (hi2 & 4) | (lo2 & 1) | (lo & 2);

	if (sameBuffer)
		mask &= 0x10F;

	// A quad next to a page edge reads across it: the channels of the far side are not moved.
	if (kind != 4 && q.Pw() > 15 && o == 8 && !sameBuffer)
	{
		const int32_t a = q.P[0];
		const int32_t b = q.T[0];
		const int32_t A = (a + 32) & ~63;
		const int32_t B = (b + 32) & ~63;
		if ((b - B == 8 && a == A) || (a - A == -8 && b == B))
		{
			if ((mask & 0x41) && !(mask & 0x184))
				mask &= ~0x41;
			if (mask & 0x184)
				mask &= ~0x1C5;
		}
		else if ((a - A == 8 && b == B) || (a == A && b - B == -8))
		{
			if ((mask & 0x12) && !(mask & 0x28))
				mask &= ~0x12;
			if (mask & 0x28)
				mask &= ~0x3A;
		}
	}

	texture_shuffle_kind = kind;
	shuffle_channel_mask = mask;
}

void GSRendererHW::SettleTextureShuffle(const GSTextureCache::Target* colorTarget, const GSTextureCache::Source* source)
{
	const uint32_t fpsm = static_cast<uint32_t>(working.FRAME.PSM);
	if (!colorTarget || !texture_in_use || GSPsmInfoFor(fpsm).storageBits != 16)
	{
		texture_shuffle_kind = 0;
		return;
	}

	const uint32_t primclass = m_vertexTrace.primclass;
	if (texture_shuffle_kind == 0)
	{
		// A 16-bit read of a 16-bit view of a 32-bit target.
		if (m_prim->TME && (primclass == GSPrimClass::Triangle || primclass == GSPrimClass::Sprite) && IsQuadList(true) &&
			GSPsmInfoFor(static_cast<uint32_t>(working.TEX0.PSM)).storageBits == 16 && source && colorTarget->wide_format &&
			source->wide_format == 1)
		{
			texture_shuffle_kind = 10;
		}
		return;
	}

	if (source && source->wide_format)
		return;
	const uint32_t fbmsk = static_cast<uint32_t>(working.FRAME.FBMSK);
	const bool linear = (m_vertexTrace.filterFlags & GSVertexTraceState::FilterLinear) != 0;
	if (working.TEX0.TBP0 != working.FRAME.FBP * 32 && colorTarget->wide_format == 1 && DrawReplacesDestination() && !linear &&
		IsLowBitMask(fbmsk))
	{
		// The texture is a real 16-bit buffer: only the frame is a 32-bit one seen as 16-bit.
		shuffle_real16_source = 1;
		return;
	}
	texture_shuffle_kind = 0;
}

bool GSRendererHW::IsEightBitTargetRead()
{
	if (!m_prim->TME || working.TEX0.PSM != GSPsm::P_8 || m_vertexTrace.primclass != GSPrimClass::Sprite)
		return false;

	const float dx = m_vertexTrace.maxPosition[0] - m_vertexTrace.minPosition[0];
	const float dy = m_vertexTrace.maxPosition[1] - m_vertexTrace.minPosition[1];
	if (m_vertexBuffer->tail <= 2 && dx <= 8.0f && dy <= 8.0f)
		return false;
	if (dx > 64.0f)
		return false;
	if (dy > 64.0f)
	{
		const GSRect rect = {static_cast<int32_t>(m_vertexTrace.minPosition[0]), static_cast<int32_t>(m_vertexTrace.minPosition[1]),
			static_cast<int32_t>(m_vertexTrace.maxPosition[0]), static_cast<int32_t>(m_vertexTrace.maxPosition[1])};
		if (working.TEX0.TBW != ((2 * working.FRAME.FBW) & 63) ||
			!GSLocalMemory::IsPageAlignedRect(static_cast<uint32_t>(working.FRAME.PSM), rect))
		{
			return false;
		}
	}

	const GSGuestVertex& v0 = m_vertexBuffer->vertices[m_indexBuffer->indices[0]];
	const GSGuestVertex& v1 = m_vertexBuffer->vertices[m_indexBuffer->indices[1]];
	const int32_t width = std::abs(static_cast<int32_t>(v1.XY & 0xFFFF) - static_cast<int32_t>(v0.XY & 0xFFFF)) & ~15;
	const int32_t height = std::abs(static_cast<int32_t>(v1.XY >> 16) - static_cast<int32_t>(v0.XY >> 16)) & ~15;
	return width == 128 || height == 32 || working.CLAMP.WMS >= GSWrapMode::RegionClamp || working.CLAMP.WMT >= GSWrapMode::RegionClamp;
}

// The conversion family shares one body; the members differ in the vertex they copy and the form
// they write.
void GSRendererHW::ConvertShuffleSpritesUV(const GSTextureCache::Target& colorTarget, const GSTextureCache::Source& source)
{
	ConvertShuffle(colorTarget, source, false, true);
}

void GSRendererHW::ConvertShuffleSpritesST(const GSTextureCache::Target& colorTarget, const GSTextureCache::Source& source)
{
	ConvertShuffle(colorTarget, source, false, false);
}

void GSRendererHW::ConvertShuffleTrianglesUV(const GSTextureCache::Target& colorTarget, const GSTextureCache::Source& source)
{
	ConvertShuffle(colorTarget, source, true, true);
}

void GSRendererHW::ConvertShuffleTrianglesST(const GSTextureCache::Target& colorTarget, const GSTextureCache::Source& source)
{
	ConvertShuffle(colorTarget, source, true, false);
}

void GSRendererHW::ConvertShuffle(const GSTextureCache::Target& colorTarget, const GSTextureCache::Source& source, bool triangles, bool uv)
{
	GSVertexTraceState& trace = m_vertexTrace;
	const int32_t kind = texture_shuffle_kind;
	const bool narrowKind8 = kind == 8;
	int32_t* scissor = m_context->scissor;

	float pos[4] = {trace.minPosition[0], trace.minPosition[1], trace.maxPosition[0], trace.maxPosition[1]};
	float tex[4] = {trace.minTexture[0], trace.minTexture[1], trace.maxTexture[0], trace.maxTexture[1]};
	float sc[4] = {static_cast<float>(scissor[0]), static_cast<float>(scissor[1]), static_cast<float>(scissor[2]),
		static_cast<float>(scissor[3])};
	AlignShuffleRect(pos, narrowKind8);
	AlignShuffleRect(tex, narrowKind8);
	AlignShuffleRect(sc, narrowKind8);
	GSRect draw = ToAlignedRect(pos);
	GSRect texture = ToAlignedRect(tex);
	GSRect clip = ToAlignedRect(sc);

	const GIFRegFRAME& FRAME = working.FRAME;
	const GIFRegTEX0& TEX0 = working.TEX0;
	const int32_t fbw = static_cast<int32_t>(FRAME.FBW);
	const int32_t tbw = static_cast<int32_t>(TEX0.TBW);
	const bool quadKind = kind >= 1 && kind <= 5;
	const bool halveTexture = quadKind && !shuffle_real16_source;
	// Halving the draw (and scissor) on one axis; the texture follows for kinds 1-5 read as 16-bit.
	const auto halveX = [&](bool withTexture) {
		draw.left /= 2;
		draw.right /= 2;
		clip.left /= 2;
		clip.right /= 2;
		if (withTexture)
		{
			texture.left /= 2;
			texture.right /= 2;
		}
	};
	const auto halveY = [&](bool withTexture) {
		draw.top /= 2;
		draw.bottom /= 2;
		clip.top /= 2;
		clip.bottom /= 2;
		if (!withTexture)
			return;
		texture.top /= 2;
		texture.bottom /= 2;
		const GSTextureCache::Target* st = source.source_target;
		// A target twice as wide as the 16-bit view reads it: the rows fold into width.
		if (st && tbw == fbw && static_cast<int32_t>(st->Tbw()) == 2 * tbw && draw.right == tbw * 64 &&
			draw.bottom > st->valid_area.bottom)
		{
			for (GSRect* r : {&draw, &texture, &clip})
			{
				r->left *= 2;
				r->right *= 2;
				r->top /= 2;
				r->bottom /= 2;
			}
		}
	};

	if (split_shuffle_pages == 0)
	{
		const GSRect& valid = colorTarget.valid_area;
		if (kind == 6 || kind == 7)
		{
			if (fbw == 2 * static_cast<int32_t>(colorTarget.Tbw()))
				halveX(false);
			else
				halveY(false);
		}
		else if (kind == 9)
		{
			draw = {0, 0, colorTarget.gs_size.width, colorTarget.gs_size.height};
			texture = {0, 0, source.gs_size.width, source.gs_size.height};
		}
		else if (quadKind && TEX0.TBP0 == FRAME.FBP * 32)
		{
			const int32_t pageWidth = GSPsmInfoFor(static_cast<uint32_t>(FRAME.PSM)).pageSize.width;
			if (draw.right - draw.left != pageWidth && draw.bottom <= valid.bottom &&
				(fbw * 64 < draw.right || static_cast<int32_t>(colorTarget.Tbw()) < fbw))
				halveX(halveTexture);
			else
				halveY(halveTexture);
		}
		else if (quadKind)
		{
			const GSTextureCache::Target* st = source.made_from_target ? source.source_target : nullptr;
			const bool wide = st && static_cast<int32_t>(source.origin_tex0.TBW) * 64 < st->valid_area.right / 2;
			const int32_t pages = std::max(1, draw.right / 64);
			bool tall = true;
			const bool belowValid = valid.bottom < draw.bottom;
			const bool withinRight = draw.right <= valid.right;
			if (belowValid != withinRight)
				tall = DrawFitsInOnePage() && draw.bottom - draw.top > 32;
			const int32_t targetTbw = static_cast<int32_t>(colorTarget.Tbw());
			if (!wide && !tall && targetTbw % pages != 0)
			{
				// No halving: the draw already is the 16-bit view's size.
			}
			else
			{
				int32_t tw = std::min(1 << TEX0.TW, draw.right);
				const GIFRegCLAMP& CLAMP = working.CLAMP;
				if (CLAMP.WMS == GSWrapMode::RegionRepeat)
					tw = std::min(tw, static_cast<int32_t>(CLAMP.MINU | CLAMP.MAXU));
				else if (CLAMP.WMS == GSWrapMode::RegionClamp)
					tw = std::min(tw, static_cast<int32_t>(CLAMP.MAXU));

				const GSContextRegisters* next = NextContext();
				const bool nextReadsFrame = next && env.PRIM.TME && next->TEX0.TBP0 == FRAME.FBP * 32 &&
											GSPsmInfoFor(static_cast<uint32_t>(next->TEX0.PSM)).storageBits == 32;
				const int32_t h = (fbw + 1) / 2;
				if (nextReadsFrame && h <= static_cast<int32_t>(next->TEX0.TBW))
				{
					const int32_t n = static_cast<int32_t>(next->TEX0.TBW);
					if ((fbw != 1 && n == h && fbw * 64 <= tw) || (tall && 2 * valid.right <= draw.right))
						halveX(halveTexture);
					else
						halveY(halveTexture);
				}
				else
				{
					if (wide)
						tw = st->valid_area.right;
					else if (source.made_from_target)
						tw = static_cast<int32_t>(source.origin_tex0.TBW) * 64;
					const uint32_t sourceTbw = source.made_from_target ? source.origin_tex0.TBW : source.tex0_value.TBW;
					if (2 * tw <= tbw * 64 && static_cast<int32_t>(sourceTbw) != tbw)
						halveX(halveTexture);
					else
						halveY(halveTexture);
				}
			}
		}
	}

	trace.minPosition[0] = static_cast<float>(draw.left);
	trace.minPosition[1] = static_cast<float>(draw.top);
	trace.maxPosition[0] = static_cast<float>(draw.right);
	trace.maxPosition[1] = static_cast<float>(draw.bottom);
	trace.minTexture[0] = static_cast<float>(texture.left);
	trace.minTexture[1] = static_cast<float>(texture.top);
	trace.maxTexture[0] = static_cast<float>(texture.right);
	trace.maxTexture[1] = static_cast<float>(texture.bottom);
	scissor[0] = clip.left;
	scissor[1] = clip.top;
	scissor[2] = clip.right;
	scissor[3] = clip.bottom;
	m_drawRect = draw;

	GSEmitSpriteQuad emit;
	emit.templateVertex = m_vertexBuffer->vertices[m_indexBuffer->indices[triangles ? 2 : 1]];
	emit.offsetX = static_cast<uint32_t>(m_context->XYOFFSET.OFX);
	emit.offsetY = static_cast<uint32_t>(m_context->XYOFFSET.OFY);
	emit.filter = (trace.filterFlags & GSVertexTraceState::FilterLinear) ? 1 : 0;
	emit.upscale = colorTarget.upscale;
	emit.textureWidth = std::ldexp(1.0f, static_cast<int>(TEX0.TW));
	emit.textureHeight = std::ldexp(1.0f, static_cast<int>(TEX0.TH));

	GSGuestVertex* v = m_vertexBuffer->vertices;
	uint16_t* indices = m_indexBuffer->indices;
	if (triangles)
	{
		// The draw had at least one triangle pair: six indices and four vertices fit.
		GSGuestVertex* out = v;
		uint16_t* outIndices = indices;
		if (uv)
			emit.EmitUV(draw, texture, out, outIndices);
		else
			emit.EmitST(draw, texture, out, outIndices);
		m_vertexBuffer->head = m_vertexBuffer->tail = m_vertexBuffer->next = 4;
		m_indexBuffer->count = 6;
		return;
	}

	// One sprite: the four corners the quad emitter writes, of which a sprite keeps the two
	// opposite ones.
	GSGuestVertex corners[4];
	uint16_t cornerIndices[6];
	GSGuestVertex* out = corners;
	uint16_t* outIndices = cornerIndices;
	if (uv)
		emit.EmitUV(draw, texture, out, outIndices);
	else
		emit.EmitST(draw, texture, out, outIndices);
	v[0] = corners[0];
	v[1] = corners[3];
	indices[0] = 0;
	indices[1] = 1;
	m_vertexBuffer->head = m_vertexBuffer->tail = m_vertexBuffer->next = 2;
	m_indexBuffer->count = 2;
}
