// ---- Hardware draw, vertex stage --------------------------------------------------------------
// The vertex stage of every GS draw: the vertex as the renderer stores it (32 bytes), read as
// attributes or, when the shader expands points, lines, sprites and antialiased edges itself
// (VS_EXPAND not 0), from the vertex storage block at the draw's offsets; the vertex constants
// cb_vs; and what it hands the pixel stage. The stage's macros are VS_FST, VS_IIP, VS_POINT_SIZE,
// VS_EXPAND and, on Vulkan, VS_TME and VS_PROVOKING_VERTEX_LAST.
//
// Positions: X and Y are 12.4 fixed point with the XYOFFSET bias; clip x = X * vertex_scale.x -
// vertex_offset.x (likewise y), which puts a GS pixel position on the centre of its target pixel.
// Depth: Z clamped to max_depth, as a fraction of 2^32. Texture coordinates: ST and Q as they are,
// or UV (1/16 texel) times texture_scale plus texture_offset with Q = 1; the fog byte goes with
// them to the pixel stage.
//
// Expansion layout, by VS_EXPAND. Every expanded vertex is one corner of a quad or triangle built
// from the draw's vertices in the storage block; the corner comes from the vertex id:
//   1 Point        quad list ids 4p + c: vertex p; corner c (bit 0 right, bit 1 bottom) of the
//                  one-pixel square ("point_size" in clip units) centred on the point.
//   3 Sprite       quad list ids 4s + c: vertices 2s and 2s + 1 are opposite corners; x and s come
//                  from the second vertex when bit 0 of c is set, y and t when bit 1 is set. Colour,
//                  Z, Q and fog are the second vertex's, as the GS takes them.
//   2 Line, 4 LineAA1
//                  index ids 4v + c, six per line (4a, 4a+1, 4b+2, 4a+1, 4b+2, 4b+3): corners 0 and
//                  1 sit at the line's start a, 2 and 3 at its end b, bit 0 choosing the side. The
//                  far end is the next vertex for a start and the previous one for an end, as line
//                  lists and strips store their lines. Line: one pixel wide. LineAA1: reaching
//                  "line_aa1_width" pixels to each side along the line's minor axis (y when the
//                  line runs more across than down, else x), the coverage ramping from 1 on the
//                  line to 0 at its sides: a pixel column (row) crossed by the line covers the
//                  nearest pixel with 1 - d and its neighbour on the line's side with d, d the
//                  distance of the crossing from the nearest centre. The band stretches 1/64 of
//                  its reach past each side; the pixel stage keeps of the stretch only a centre
//                  exactly on the side toward larger coordinates (coverage 0).
//   5 TriangleAA1  13 triangles per triangle, 39 vertex ids: id / 39 is the triangle (three
//                  indices read from the index block at base_index), (id % 39) / 3 the slice,
//                  id % 3 the corner of the slice. Slice 0 is the triangle itself with coverage 1.
//                  Slices 1-12 are four per edge, edge e = (slice - 1) / 4 running from corner e to
//                  corner (e + 1) % 3: the first two are the band one pixel wide along the edge's
//                  minor axis just outside the edge (coverage 1 on the edge, 0 at the band's outer
//                  side, so a pixel's coverage is 1 - its distance from the edge along that axis,
//                  as a walk along the edge's major axis measures it), the other two close
//                  the gaps at the edge's ends: a triangle at each end from the corner (coverage 1)
//                  to the band's outer corner and the outward bisector of the two edges meeting
//                  there (coverage 0).

#ifdef VERTEX_SHADER

#ifndef VS_TME
#define VS_TME 1
#endif
#ifndef VS_PROVOKING_VERTEX_LAST
#define VS_PROVOKING_VERTEX_LAST 1
#endif

TFX_VS_CONSTANTS_BLOCK cb_vs
{
	vec2 vertex_scale;
	vec2 vertex_offset;
	vec2 texture_scale;
	vec2 texture_offset;
	vec2 point_size;
	uint max_depth;
	float line_aa1_width;
};

TFX_DRAW_OFFSETS_BLOCK cb_draw_offsets
{
	uint base_vertex;
	uint base_index;
};

struct GSVertex
{
	vec2 st;
	uint rgba; // bytes r, g, b, a
	float q;
	uint xy; // x low, y high; 12.4 fixed point
	uint z;
	uint uv; // u low, v high; 10.4 fixed point
	uint fog; // fog in the low byte
};

#if VS_EXPAND != 0
TFX_VERTEX_STORAGE_BLOCK cb_vertices
{
	GSVertex vertices[];
};
#if VS_EXPAND == 5
// 16-bit indices, two per word.
TFX_INDEX_STORAGE_BLOCK cb_indices
{
	uint indices[];
};
#endif
#else
layout(location = TFX_ATTRIBUTE_ST) in vec2 a_st;
layout(location = TFX_ATTRIBUTE_RGBA) in uvec4 a_rgba;
layout(location = TFX_ATTRIBUTE_Q) in float a_q;
layout(location = TFX_ATTRIBUTE_XY) in uvec2 a_xy;
layout(location = TFX_ATTRIBUTE_Z) in uint a_z;
layout(location = TFX_ATTRIBUTE_UV) in uvec2 a_uv;
layout(location = TFX_ATTRIBUTE_FOG) in vec4 a_fog;
#endif

#if VS_IIP
#define TFX_COLOUR_INTERPOLATION
#else
#define TFX_COLOUR_INTERPOLATION flat
#endif

// Texture coordinates (s, t, q, fog 0-1), the colour (0-255 per channel) and the distance of the
// antialiased edges: the pixel stage's coverage is 1 - |distance| (0 inside, 1 at the outer side
// of an edge band, -1 and 1 at the two sides of an antialiased line, a little beyond where its
// band stretches past them).
// A pixel stage that reads some of them pairs with a vertex stage compiled with TFX_VS_NO_TEX,
// TFX_VS_NO_COLOUR or TFX_VS_NO_COVERAGE for the others, so that no output goes unread.
#ifndef TFX_VS_NO_TEX
INTERSTAGE(0) out vec4 vs_tex;
#endif
#ifndef TFX_VS_NO_COLOUR
INTERSTAGE(1) TFX_COLOUR_INTERPOLATION out vec4 vs_colour;
#endif
#ifndef TFX_VS_NO_COVERAGE
INTERSTAGE(2) noperspective out float vs_coverage;
#endif

#if VS_EXPAND != 0
GSVertex LoadVertex(uint index)
{
	return vertices[base_vertex + index];
}
#if VS_EXPAND == 5
uint LoadIndex(uint position)
{
	// The draw's 16-bit indices, two to a word.
	position += base_index;
	return (indices[position >> 1] >> ((position & 1u) * 16u)) & 0xFFFFu;
}
#endif
#else
GSVertex LoadVertex()
{
	GSVertex v;
	v.st = a_st;
	v.rgba = a_rgba.r | (a_rgba.g << 8) | (a_rgba.b << 16) | (a_rgba.a << 24);
	v.q = a_q;
	v.xy = a_xy.x | (a_xy.y << 16);
	v.z = a_z;
	v.uv = a_uv.x | (a_uv.y << 16);
	v.fog = uint(a_fog.x * 255.0 + 0.5);
	return v;
}
#endif

vec2 PositionOf(GSVertex v)
{
	return vec2(uvec2(v.xy & 0xFFFFu, v.xy >> 16)) * vertex_scale - vertex_offset;
}

vec2 TexCoordOf(GSVertex v)
{
#if VS_FST
	return vec2(uvec2(v.uv & 0xFFFFu, v.uv >> 16)) * texture_scale + texture_offset;
#else
	return v.st;
#endif
}

// Writes everything but the position from the vertex; xy of the position and st are the
// caller's.
void EmitVertex(GSVertex v, vec2 position, vec2 st, float distance)
{
	float depth = float(min(v.z, max_depth)) * exp2(-32.0);
	gl_Position = vec4(position, CLIP_DEPTH(depth), 1.0);
#ifndef TFX_VS_NO_TEX
	// An untextured draw hands on only the fog.
#if !VS_TME
	vs_tex = vec4(0.0, 0.0, 1.0, float(v.fog & 0xFFu) / 255.0);
#elif VS_FST
	vs_tex = vec4(st, 1.0, float(v.fog & 0xFFu) / 255.0);
#else
	vs_tex = vec4(st, v.q, float(v.fog & 0xFFu) / 255.0);
#endif
#endif
#ifndef TFX_VS_NO_COLOUR
	vs_colour = vec4(uvec4(v.rgba & 0xFFu, (v.rgba >> 8) & 0xFFu, (v.rgba >> 16) & 0xFFu, v.rgba >> 24));
#endif
#ifndef TFX_VS_NO_COVERAGE
	vs_coverage = distance;
#endif
#if VS_POINT_SIZE
	gl_PointSize = point_size.x;
#endif
}

#if VS_EXPAND == 2
// The unit normal of the line from a to b in pixels, turned to clip units.
vec2 LineNormal(vec2 a, vec2 b)
{
	vec2 pixels = (b - a) / point_size;
	vec2 direction = dot(pixels, pixels) > 0.0 ? normalize(pixels) : vec2(1.0, 0.0);
	return vec2(-direction.y, direction.x) * point_size;
}
#endif

#if VS_EXPAND == 4
// An antialiased line's band reaches a little past its sides, where the coverage is 0, so that
// a pixel centre exactly on a side is drawn whatever the fill rule; the pixel stage then keeps
// the one on the larger-coordinate side only (see LineBandKeeps).
const float LineBandReach = 1.0 + 1.0 / 64.0;
#endif

#if VS_EXPAND == 4 || VS_EXPAND == 5
// One pixel along the minor axis of the segment from a to b (y when it runs at least as much
// across as down, else x), in pixels: antialiased coverage is measured along that axis.
vec2 MinorAxis(vec2 a, vec2 b)
{
	vec2 pixels = abs((b - a) / point_size);
	return pixels.x >= pixels.y ? vec2(0.0, 1.0) : vec2(1.0, 0.0);
}
#endif

#if VS_EXPAND == 5
// The outward unit normal (clip units per pixel) of the edge from a to b of a triangle whose
// third corner is c.
vec2 EdgeNormal(vec2 a, vec2 b, vec2 c)
{
	vec2 pixels = (b - a) / point_size;
	vec2 direction = dot(pixels, pixels) > 0.0 ? normalize(pixels) : vec2(1.0, 0.0);
	vec2 normal = vec2(-direction.y, direction.x);
	if (dot(normal, (c - a) / point_size) > 0.0)
		normal = -normal;
	return normal;
}
#endif

#if VS_POINT_SIZE || VS_EXPAND == 1
// The GS draws a point on its nearest pixel, one exactly between two on the larger: the device
// takes the smaller, so the point moves 1/256 pixel (finer than the GS's 1/16) toward larger x
// and y.
vec2 PointPosition(GSVertex v)
{
	return PositionOf(v) + vertex_scale / 16.0;
}
#endif

#ifndef vs_main
#define vs_main main
#endif

void vs_main()
{
	uint id = uint(VERTEX_INDEX);
#if VS_EXPAND == 0
	GSVertex v = LoadVertex();
#if VS_POINT_SIZE
	EmitVertex(v, PointPosition(v), TexCoordOf(v), 0.0);
#else
	EmitVertex(v, PositionOf(v), TexCoordOf(v), 0.0);
#endif
#elif VS_EXPAND == 1
	GSVertex v = LoadVertex(id >> 2);
	vec2 corner = vec2(float(id & 1u), float((id >> 1) & 1u)) - 0.5;
	EmitVertex(v, PointPosition(v) + corner * point_size, TexCoordOf(v), 0.0);
#elif VS_EXPAND == 3
	uint first = (id >> 2) * 2u;
	GSVertex v0 = LoadVertex(first);
	GSVertex v1 = LoadVertex(first + 1u);
	bvec2 far = bvec2((id & 1u) != 0u, (id & 2u) != 0u);
	vec2 p0 = PositionOf(v0), p1 = PositionOf(v1);
	vec2 t0 = TexCoordOf(v0), t1 = TexCoordOf(v1);
	vec2 position = vec2(far.x ? p1.x : p0.x, far.y ? p1.y : p0.y);
	vec2 st = vec2(far.x ? t1.x : t0.x, far.y ? t1.y : t0.y);
	EmitVertex(v1, position, st, 0.0);
#elif VS_EXPAND == 2 || VS_EXPAND == 4
	uint index = id >> 2;
	bool end = (id & 2u) != 0u;
	GSVertex v = LoadVertex(index);
	GSVertex other = LoadVertex(end ? index - 1u : index + 1u);
	vec2 p = PositionOf(v);
	vec2 o = PositionOf(other);
	float side = (id & 1u) != 0u ? 1.0 : -1.0;
#if VS_EXPAND == 4
	float reach = side * LineBandReach;
	EmitVertex(v, p + MinorAxis(p, o) * point_size * (reach * line_aa1_width), TexCoordOf(v), reach);
#else
	vec2 normal = end ? LineNormal(o, p) : LineNormal(p, o);
	EmitVertex(v, p + normal * side * 0.5, TexCoordOf(v), 0.0);
#endif
#else // TriangleAA1
	uint triangle = id / 39u;
	uint slice = (id % 39u) / 3u;
	uint corner = id % 3u;
	uint i0 = LoadIndex(triangle * 3u), i1 = LoadIndex(triangle * 3u + 1u), i2 = LoadIndex(triangle * 3u + 2u);
	GSVertex tri[3] = GSVertex[3](LoadVertex(i0), LoadVertex(i1), LoadVertex(i2));
	vec2 p[3] = vec2[3](PositionOf(tri[0]), PositionOf(tri[1]), PositionOf(tri[2]));
	if (slice == 0u)
	{
		EmitVertex(tri[corner], p[corner], TexCoordOf(tri[corner]), 0.0);
		return;
	}
	uint edge = (slice - 1u) / 4u;
	uint edgeSlice = (slice - 1u) % 4u;
	uint a = edge, b = (edge + 1u) % 3u, c = (edge + 2u) % 3u;
	vec2 normal = EdgeNormal(p[a], p[b], p[c]);
	// The band's outer side: the edge moved one pixel outward along its minor axis.
	vec2 minor = MinorAxis(p[a], p[b]);
	vec2 offset = minor * sign(dot(normal, minor)) * point_size;
	uint source;
	vec2 position;
	float distance;
	if (edgeSlice < 2u)
	{
		// Band: (a, b, b + n) and (a, b + n, a + n).
		const uint bandCorner[6] = uint[6](0u, 1u, 3u, 0u, 3u, 2u);
		uint k = bandCorner[edgeSlice * 3u + corner];
		source = (k & 1u) != 0u ? b : a;
		position = p[source] + ((k & 2u) != 0u ? offset : vec2(0.0));
		distance = (k & 2u) != 0u ? 1.0 : 0.0;
	}
	else
	{
		// End caps: at a between the previous edge (c to a) and this one; at b between this edge
		// and the next (b to c).
		uint at = edgeSlice == 2u ? a : b;
		vec2 neighbour = edgeSlice == 2u ? EdgeNormal(p[c], p[a], p[b]) : EdgeNormal(p[b], p[c], p[a]);
		vec2 bisector = normal + neighbour;
		bisector = dot(bisector, bisector) > 0.0 ? normalize(bisector) : normal;
		source = at;
		if (corner == 0u)
		{
			position = p[at];
			distance = 0.0;
		}
		else
		{
			position = p[at] + (corner == 1u ? offset : bisector * point_size);
			distance = 1.0;
		}
	}
	EmitVertex(tri[source], position, TexCoordOf(tri[source]), distance);
#endif
}

#endif
// ---- end of the hardware draw's vertex stage --------------------------------------------------
