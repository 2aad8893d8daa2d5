/*
 * Changes the pending draw directly in its vertex and index buffers, so that later stages see
 * fewer sprites or plain triangles. The two expansions ask for room first and then work from the
 * last sprite to the first, as their output is larger than their input and shares its storage. The
 * two merges shrink the draw: one stretches sprites to the bounds of the vertex trace and compacts
 * the rest forward, the other checks the sprites and then collapses them through
 * ReplaceDrawWithSprite. Code that replaces the whole draw also has to update the trace, the draw
 * rectangle and the primitive class, because these describe the same draw.
 */
#include "core/GS/Renderers/HW/GSRendererHW.h"

#include "core/GS/Memory/GSPsmTable.h"
#include "core/GS/Renderers/HW/TextureCache/GSTextureCacheSurfaces.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

// Rewrites of the current draw before it reaches the GPU: one sprite instead of many, sprites as
// triangles or as vertex-shader expansion indices, a grid of post-processing sprites merged. They
// edit the draw's vertices, indices, trace ranges, rectangle and class in place; those that
// produce more than they read first make room and give up when there is none.

namespace
{
	// Equality bits of the vertex trace: every colour channel, Z and fog.
	constexpr uint32_t EqualColours = 0xFFFF;
	constexpr uint32_t EqualZ = 1u << 18;
	constexpr uint32_t EqualFog = 1u << 19;

	// Joins two 16-bit halves, the first one low. It serves for positions and for texture
	// coordinates, and the mask stops a negative first value from reaching the second.
	uint32_t PackXY(int32_t x, int32_t y)
	{
		return (static_cast<uint32_t>(x) & 0xFFFF) | (static_cast<uint32_t>(y) << 16);
	}
	// Halves are read as unsigned 16-bit values, so results lie between 0 and 65535 and
	// differences of two of them may be negative.
	int32_t X(const GSGuestVertex& v)
	{
		return static_cast<int32_t>(v.XY & 0xFFFF);
	}
	int32_t Y(const GSGuestVertex& v)
	{
		return static_cast<int32_t>(v.XY >> 16);
	}
	int32_t U(const GSGuestVertex& v)
	{
		return static_cast<int32_t>(v.UV & 0xFFFF);
	}
	int32_t V(const GSGuestVertex& v)
	{
		return static_cast<int32_t>(v.UV >> 16);
	}
	// Replaces one half and keeps the other. The value is cut to 16 bits.
	void SetX(GSGuestVertex& v, int32_t x)
	{
		v.XY = (v.XY & 0xFFFF0000u) | (static_cast<uint32_t>(x) & 0xFFFF);
	}
	void SetY(GSGuestVertex& v, int32_t y)
	{
		v.XY = (v.XY & 0xFFFFu) | (static_cast<uint32_t>(y) << 16);
	}
	void SetU(GSGuestVertex& v, int32_t u)
	{
		v.UV = (v.UV & 0xFFFF0000u) | (static_cast<uint32_t>(u) & 0xFFFF);
	}
	void SetV(GSGuestVertex& v, int32_t value)
	{
		v.UV = (v.UV & 0xFFFFu) | (static_cast<uint32_t>(value) << 16);
	}
} // namespace

// Enlarges step by step until the capacity suffices. Callers fetch their buffer pointers after
// this call, since enlarging may move the storage. On false the caller must leave the draw as it
// was.
bool GSRendererHW::EnsureVertexRoom(uint32_t vertices)
{
	while (m_vertexCapacity < vertices)
	{
		if (!EnlargeVertexStorage())
			return false;
	}
	return true;
}

// Needs at least two vertices in the buffer, because vertices 0 and 1 are reused and the second
// supplies the colour, depth and fog. The position is in pixels without the drawing offset, the
// texture rectangle in texels.
void GSRendererHW::ReplaceDrawWithSprite(const GSRect& position, const GSRect& texture, GSSize textureSize, const GSRect& scissor)
{
	GSVertexBuffer& vb = *m_vertexBuffer;
	GSGuestVertex* v = vb.vertices;
	const int32_t ofx = static_cast<int32_t>(m_context->XYOFFSET.OFX);
	const int32_t ofy = static_cast<int32_t>(m_context->XYOFFSET.OFY);

	// The second vertex of a sprite carries its colour, depth and fog.
	v[0].R = v[1].R;
	v[0].G = v[1].G;
	v[0].B = v[1].B;
	v[0].A = v[1].A;
	v[0].Z = v[1].Z;
	v[0].FOG = v[1].FOG;
	// Pixels become sixteenths and the drawing offset is added back: with OFX at 28672, pixel 640
	// is stored as 640 * 16 + 28672 = 38912.
	v[0].XY = PackXY(position.left * 16 + ofx, position.top * 16 + ofy);
	v[1].XY = PackXY(position.right * 16 + ofx, position.bottom * 16 + ofy);
	if (m_prim->FST)
	{
		v[0].UV = PackXY(texture.left * 16, texture.top * 16);
		v[1].UV = PackXY(texture.right * 16, texture.bottom * 16);
	}
	else
	{
		// Without fixed coordinates the texels are divided by the texture size: texel 128 of 256
		// becomes 0.5.
		const float w = static_cast<float>(textureSize.width);
		const float h = static_cast<float>(textureSize.height);
		v[0].S = static_cast<float>(texture.left) / w;
		v[0].T = static_cast<float>(texture.top) / h;
		v[1].S = static_cast<float>(texture.right) / w;
		v[1].T = static_cast<float>(texture.bottom) / h;
	}

	// The trace still describes the old vertices. Its ranges are rewritten to match the sprite,
	// since other rewrites here read positions and texture bounds from it.
	GSVertexTraceState& trace = m_vertexTrace;
	const float z = static_cast<float>(v[1].Z);
	trace.minPosition[0] = static_cast<float>(position.left);
	trace.minPosition[1] = static_cast<float>(position.top);
	trace.minPosition[2] = z;
	trace.maxPosition[0] = static_cast<float>(position.right);
	trace.maxPosition[1] = static_cast<float>(position.bottom);
	trace.maxPosition[2] = z;
	trace.minTexture[0] = static_cast<float>(texture.left);
	trace.minTexture[1] = static_cast<float>(texture.top);
	trace.maxTexture[0] = static_cast<float>(texture.right);
	trace.maxTexture[1] = static_cast<float>(texture.bottom);
	const uint8_t colour[4] = {v[1].R, v[1].G, v[1].B, v[1].A};
	for (int i = 0; i < 4; i++)
	{
		trace.minColour[i] = colour[i];
		trace.maxColour[i] = colour[i];
	}
	// One sprite has a single colour, depth and fog value, so these equality bits hold whatever
	// the old draw had.
	trace.equalMask |= EqualColours | EqualZ | EqualFog;

	SetDrawToOneSprite();

	m_drawRect = position;
	// The scissor is written into the active context itself, not into a local copy.
	m_context->scissor[0] = scissor.left;
	m_context->scissor[1] = scissor.top;
	m_context->scissor[2] = scissor.right;
	m_context->scissor[3] = scissor.bottom;

	// One sprite overlaps nothing.
	trace.primclass = GSPrimClass::Sprite;
	m_drawListCounts.clear();
	m_drawListBoxes.clear();
	m_primOverlap = GSPrimOverlap::No;
}

// One rectangle serves as position, texture area and scissor, so each pixel takes the texel at its
// own coordinates.
void GSRendererHW::ReplaceDrawWithCopySprite(const GSRect& rect, GSSize textureSize)
{
	ReplaceDrawWithSprite(rect, rect, textureSize, rect);
}

// Treats the vertices as consecutive pairs and builds new indices without reading the old ones.
// Four vertices, or two sprites, become 8 vertices and 12 indices. It returns true when there is
// nothing to expand, and false, with the vertices and indices not rewritten, when room is lacking.
bool GSRendererHW::ExpandSpritesToTriangles()
{
	const uint32_t count = m_vertexBuffer->tail;
	if (count < 2)
		return true;
	if (!EnsureVertexRoom(count * 2))
		return false;

	GSVertexBuffer& vb = *m_vertexBuffer;
	GSGuestVertex* v = vb.vertices;
	uint16_t* indices = m_indexBuffer->indices;
	// The division is done here just for textured draws with S, T and Q coordinates whose trace
	// reported an overflow.
	const bool divideByQ = m_prim->TME && !m_prim->FST && m_vertexTrace.overflowReported;

	// From the last sprite back: sprite k's output at 4k lies at or beyond its input at 2k, and
	// every later input has been read already.
	for (uint32_t k = count / 2; k-- > 0;)
	{
		// Both vertices are copied out first, because for the first sprite the output begins on
		// top of the input.
		GSGuestVertex a = v[2 * k];
		GSGuestVertex b = v[2 * k + 1];
		if (divideByQ)
		{
			// Both corners are divided by the second vertex's Q, and b.Q is set to 1 last, so that
			// the divisions still see the old value.
			a.S /= b.Q;
			a.T /= b.Q;
			b.S /= b.Q;
			b.T /= b.Q;
			b.Q = 1.0f;
		}

		GSGuestVertex* out = &v[4 * k];
		for (int corner = 0; corner < 4; corner++)
		{
			const bool right = (corner & 1) != 0;
			const bool bottom = (corner & 2) != 0;
			GSGuestVertex& o = out[corner];
			// Each corner starts as the second vertex, which carries the sprite's colour, depth,
			// fog and Q. Then the coordinates of the left and top edges are taken from the first.
			o = b;
			o.S = right ? b.S : a.S;
			o.T = bottom ? b.T : a.T;
			o.XY = (right ? b.XY & 0xFFFF : a.XY & 0xFFFF) | (bottom ? b.XY & 0xFFFF0000u : a.XY & 0xFFFF0000u);
			o.UV = (right ? b.UV & 0xFFFF : a.UV & 0xFFFF) | (bottom ? b.UV & 0xFFFF0000u : a.UV & 0xFFFF0000u);
		}

		// Triangles 0, 1, 2 and 1, 2, 3 share the edge from right top to left bottom. Adding 4k
		// points them at this sprite's own vertices.
		constexpr uint16_t Corners[6] = {0, 1, 2, 1, 2, 3};
		for (int i = 0; i < 6; i++)
			indices[6 * k + i] = static_cast<uint16_t>(4 * k + Corners[i]);
	}

	vb.head = vb.tail = vb.next = count * 2;
	m_indexBuffer->count = count * 3;
	return true;
}

// Leaves the vertices alone and triples the indices. Each new index is four times a vertex number
// plus a corner number from 0 to 3, so vertex numbers up to 16383 fit in 16 bits.
bool GSRendererHW::ExpandSpriteIndices()
{
	const uint32_t count = m_indexBuffer->count;
	// The index storage holds six indices per vertex of capacity; the expansion works on whole
	// groups of eight.
	const uint32_t rounded = (count + 7) & ~7u;
	// Converts the index demand into vertices, rounding up: 10 indices round to 16, expand to 48,
	// and need room for 8 vertices.
	if (!EnsureVertexRoom((rounded * 3 + 5) / 6))
		return false;

	uint16_t* indices = m_indexBuffer->indices;
	for (uint32_t pair = count / 2; pair-- > 0;)
	{
		// Both inputs are read before the output is written, as the first pair overlaps its own
		// output. Indices 0 and 1 give a = 0 and b = 4, and the result is 0, 1, 6, 1, 6, 7.
		const uint32_t a = indices[2 * pair] * 4u;
		const uint32_t b = indices[2 * pair + 1] * 4u;
		uint16_t* out = &indices[6 * pair];
		out[0] = static_cast<uint16_t>(a);
		out[1] = static_cast<uint16_t>(a + 1);
		out[2] = static_cast<uint16_t>(b + 2);
		out[3] = static_cast<uint16_t>(a + 1);
		out[4] = static_cast<uint16_t>(b + 2);
		out[5] = static_cast<uint16_t>(b + 3);
	}
	m_indexBuffer->count = count * 3;
	return true;
}

// Applies when the option is on, upscaling is active, and sprites with fixed coordinates sample a
// texture made from a target, with one colour, depth and fog throughout. Otherwise the draw stays
// as it is.
void GSRendererHW::MergePostProcessingSprites(const GSTextureCache::Source* source)
{
	const GSVertexTraceState& trace = m_vertexTrace;
	if (!GraphicsOptions().UserHacks_merge_pp_sprite || !UpscaleActive() || !source || !source->made_from_target ||
		trace.primclass != GSPrimClass::Sprite || !m_prim->FST ||
		GSPsmInfoFor(source->Psm()).formatClass > static_cast<uint16_t>(GSFormatClass::Color24) ||
		(trace.equalMask & (EqualColours | EqualZ | EqualFog)) != (EqualColours | EqualZ | EqualFog))
	{
		return;
	}

	GSVertexBuffer& vb = *m_vertexBuffer;
	GSGuestVertex* v = vb.vertices;
	// An odd last vertex has no partner and is left out.
	const uint32_t count = vb.tail & ~1u;
	if (count < 2)
		return;

	const int32_t width = X(v[1]) - X(v[0]);
	const int32_t uWidth = U(v[1]) - U(v[0]);
	const int32_t height = Y(v[1]) - Y(v[0]);
	const int32_t vHeight = V(v[1]) - V(v[0]);
	bool widthsUniform = true;
	bool heightsUniform = true;
	for (uint32_t i = 2; i < count; i += 2)
	{
		// A direction counts as uniform when position size and texture size both match those of
		// the first sprite.
		widthsUniform = widthsUniform && X(v[i + 1]) - X(v[i]) == width && U(v[i + 1]) - U(v[i]) == uWidth;
		heightsUniform = heightsUniform && Y(v[i + 1]) - Y(v[i]) == height && V(v[i + 1]) - V(v[i]) == vHeight;
	}
	if (!widthsUniform && !heightsUniform)
		return;

	const int32_t ofx = static_cast<int32_t>(m_context->XYOFFSET.OFX);
	const int32_t ofy = static_cast<int32_t>(m_context->XYOFFSET.OFY);
	// Stretches a sprite to the full horizontal bounds of the draw. The trace holds positions
	// without the drawing offset, so it is added again; texture coordinates have none.
	const auto fullWidth = [&](GSGuestVertex& first, GSGuestVertex& second) {
		SetX(first, static_cast<int32_t>(trace.minPosition[0] * 16.0f) + ofx);
		SetX(second, static_cast<int32_t>(trace.maxPosition[0] * 16.0f) + ofx);
		SetU(first, static_cast<int32_t>(trace.minTexture[0] * 16.0f));
		SetU(second, static_cast<int32_t>(trace.maxTexture[0] * 16.0f));
	};
	const auto fullHeight = [&](GSGuestVertex& first, GSGuestVertex& second) {
		SetY(first, static_cast<int32_t>(trace.minPosition[1] * 16.0f) + ofy);
		SetY(second, static_cast<int32_t>(trace.maxPosition[1] * 16.0f) + ofy);
		SetV(first, static_cast<int32_t>(trace.minTexture[1] * 16.0f));
		SetV(second, static_cast<int32_t>(trace.maxTexture[1] * 16.0f));
	};

	uint32_t kept = 2;
	if (widthsUniform && heightsUniform)
	{
		// With both sizes uniform the first sprite is stretched over the whole grid and the rest
		// are dropped.
		fullWidth(v[0], v[1]);
		fullHeight(v[0], v[1]);
	}
	else
	{
		// One row (or column) of the grid per distinct start in the other direction; the sprites
		// of the first one's start are covered by it.
		const int32_t firstStart = widthsUniform ? Y(v[0]) : X(v[0]);
		const auto widen = [&](GSGuestVertex& first, GSGuestVertex& second) {
			if (widthsUniform)
				fullWidth(first, second);
			else
				fullHeight(first, second);
		};
		widen(v[0], v[1]);
		for (uint32_t i = 2; i < count; i += 2)
		{
			const int32_t start = widthsUniform ? Y(v[i]) : X(v[i]);
			// Sprites starting where the first one does are covered by it once it is widened. With
			// uniform widths and starts at Y 0, 0 and 16, the second is dropped and the third is
			// kept and widened.
			if (start == firstStart)
				continue;
			// The write position never passes the read position, so compacting forward does not
			// overwrite a sprite that is still to be read.
			v[kept] = v[i];
			v[kept + 1] = v[i + 1];
			widen(v[kept], v[kept + 1]);
			kept += 2;
		}
	}
	// Just the counts change; the index values stay as they are.
	vb.head = vb.tail = vb.next = kept;
	m_indexBuffer->count = kept;
}

// Merges when depth is equal and each sprite covers exactly half a page of texels in both
// directions, measured by the page size of the frame format. One sprite that differs ends the
// attempt before anything is changed.
void GSRendererHW::MergeUniformSprites()
{
	if (!(m_vertexTrace.equalMask & EqualZ))
		return;

	const GSSize page = GSPsmInfoFor(static_cast<uint32_t>(working.FRAME.PSM)).pageSize;
	const int32_t halfWidth = page.width / 2;
	const int32_t halfHeight = page.height / 2;
	const GSGuestVertex* v = m_vertexBuffer->vertices;
	const uint16_t* indices = m_indexBuffer->indices;
	const float tw = std::ldexp(1.0f, static_cast<int>(m_context->TEX0.TW));
	const float th = std::ldexp(1.0f, static_cast<int>(m_context->TEX0.TH));
	for (uint32_t i = 0; i + 1 < m_indexBuffer->count; i += 2)
	{
		const GSGuestVertex& a = v[indices[i]];
		const GSGuestVertex& b = v[indices[i + 1]];
		int32_t du;
		int32_t dv;
		if (m_prim->FST)
		{
			// Sixteenths are cut to whole texels: a difference of 512 is 32 texels, half of a page
			// 64 wide.
			du = static_cast<uint16_t>(std::abs(U(a) - U(b))) / 16;
			dv = static_cast<uint16_t>(std::abs(V(a) - V(b))) / 16;
		}
		else
		{
			// S and T are divided by each vertex's own Q and scaled by the texture size before
			// they are compared in texels.
			du = static_cast<int32_t>(std::fabs(a.S / a.Q * tw - b.S / b.Q * tw));
			dv = static_cast<int32_t>(std::fabs(a.T / a.Q * th - b.T / b.Q * th));
		}
		if (du != halfWidth || dv != halfHeight)
			return;
	}

	const GSVertexTraceState& trace = m_vertexTrace;
	const GSRect texture = {static_cast<int32_t>(trace.minTexture[0]), static_cast<int32_t>(trace.minTexture[1]),
		static_cast<int32_t>(trace.maxTexture[0]), static_cast<int32_t>(trace.maxTexture[1])};
	const int32_t* scissor = m_context->scissor;
	ReplaceDrawWithSprite(m_drawRect, texture,
		{1 << static_cast<int>(working.TEX0.TW), 1 << static_cast<int>(working.TEX0.TH)},
		{scissor[0], scissor[1], scissor[2], scissor[3]});
}

// Vertices 0 and 1 must already hold the sprite, or be filled in afterwards; this just sets the
// counts and the two indices.
void GSRendererHW::SetDrawToOneSprite()
{
	GSVertexBuffer& vb = *m_vertexBuffer;
	vb.head = 2;
	vb.tail = 2;
	vb.next = 2;
	m_indexBuffer->indices[0] = 0;
	m_indexBuffer->indices[1] = 1;
	m_indexBuffer->count = 2;
}
