// Hardware draws of the Direct3D devices. One text for both: "DX12" only moves registers.
//
// Vertex stage: the 32-byte GS vertex through the input layout ("vs_main"), or read from the
// structured vertex buffer at t0 when the shader expands points, lines, sprites and antialiased
// edges itself ("vs_main_expand", VS_EXPAND 1-5). Each field means what the shared GLSL vertex
// stage makes of it:
//   clip x = X * vertex_scale.x - vertex_offset.x (likewise y), X and Y 12.4 fixed point;
//   depth Z clamped to max_depth, as a fraction of 2^32;
//   texture coordinates ST and Q as they are, or (VS_FST) UV times texture_scale plus
//   texture_offset with Q = 1; the fog byte as a fraction of 255 beside them;
//   colour bytes 0-255, flat unless VS_IIP;
//   coverage distance of antialiased edges, 0 inside (the pixel stage takes 1 - |distance|).
//
// Expansion, by VS_EXPAND; the corner comes from the vertex id:
//   1 Point        ids 4p + c: vertex p; corner c (bit 0 right, bit 1 bottom) of the one-pixel
//                  square (point_size in clip units) centred on the point.
//   3 Sprite       ids 4s + c: vertices 2s and 2s + 1 are opposite corners; x and s come from the
//                  second vertex when bit 0 of c is set, y and t when bit 1 is; colour, Z, Q and
//                  fog are the second vertex's.
//   2 Line, 4 LineAA1
//                  ids 4v + c: corners 0 and 1 at the line's start, 2 and 3 at its end, bit 0 the
//                  side; the far end is the next vertex for a start and the previous one for an
//                  end. Line: one pixel wide; LineAA1: line_aa1_width pixels, coverage distance -1
//                  and 1 at the two sides.
//   5 TriangleAA1  13 triangles per triangle, 39 ids: id / 39 the triangle (three 16-bit indices
//                  from t5 at base_index), (id % 39) / 3 the piece, id % 3 its corner. Piece 0 is
//                  the triangle; pieces 1-12 are four per edge e (corner e to corner (e + 1) % 3):
//                  two make the band one pixel wide just outside the edge (distance 0 on the edge,
//                  1 at the outer side), two close the gaps at the edge's ends from the corner to
//                  the band's outer corner and the outward bisector of the two edges there.
// The base vertex and index come from b1 (Direct3D 11's push buffer) or b2 (Direct3D 12's root
// constants).

#ifndef DX12
#define DX12 0
#endif

#ifdef VERTEX_SHADER

#ifndef VS_TME
#define VS_TME 1
#endif
#ifndef VS_FST
#define VS_FST 0
#endif
#ifndef VS_IIP
#define VS_IIP 0
#endif
#ifndef VS_EXPAND
#define VS_EXPAND 0
#endif

cbuffer cb_vs : register(b0)
{
	float2 vertex_scale;
	float2 vertex_offset;
	float2 texture_scale;
	float2 texture_offset;
	float2 point_size;
	uint max_depth;
	float line_aa1_width;
};

struct GSVertex
{
	float2 st;
	uint rgba; // bytes r, g, b, a
	float q;
	uint xy; // x low, y high; 12.4 fixed point
	uint z;
	uint uv; // u low, v high; 10.4 fixed point
	uint fog; // fog in the low byte
};

// The input layout's seven elements, in slot order.
struct VS_INPUT
{
	float2 st : TEXCOORD0;
	uint4 rgba : COLOR0;
	float q : TEXCOORD1;
	uint2 xy : POSITION0;
	uint z : POSITION1;
	uint2 uv : TEXCOORD2;
	float4 fog : COLOR1;
};

#if VS_IIP
#define TFX_COLOUR_INTERPOLATION
#else
#define TFX_COLOUR_INTERPOLATION nointerpolation
#endif

struct VS_OUTPUT
{
	float4 p : SV_Position;
	float4 t : TEXCOORD0; // s, t, q, fog 0-1
	TFX_COLOUR_INTERPOLATION float4 c : COLOR0; // 0-255 per channel
	noperspective float coverage : TEXCOORD1;
};

#if VS_EXPAND != 0
StructuredBuffer<GSVertex> vertices : register(t0);
// 16-bit indices, two to a 32-bit word.
StructuredBuffer<uint> indices : register(t5);

#if DX12
cbuffer cb_draw_offsets : register(b2)
#else
cbuffer cb_draw_offsets : register(b1)
#endif
{
	uint base_vertex;
	uint base_index;
};

GSVertex LoadVertex(uint index)
{
	return vertices[base_vertex + index];
}

uint LoadIndex(uint position)
{
	position += base_index;
	return (indices[position >> 1] >> ((position & 1u) * 16u)) & 0xFFFFu;
}
#endif

GSVertex VertexOf(VS_INPUT input)
{
	GSVertex v;
	v.st = input.st;
	v.rgba = input.rgba.r | (input.rgba.g << 8) | (input.rgba.b << 16) | (input.rgba.a << 24);
	v.q = input.q;
	v.xy = input.xy.x | (input.xy.y << 16);
	v.z = input.z;
	v.uv = input.uv.x | (input.uv.y << 16);
	v.fog = uint(input.fog.x * 255.0 + 0.5);
	return v;
}

float2 PositionOf(GSVertex v)
{
	return float2(uint2(v.xy & 0xFFFFu, v.xy >> 16)) * vertex_scale - vertex_offset;
}

float2 TexCoordOf(GSVertex v)
{
#if VS_FST
	return float2(uint2(v.uv & 0xFFFFu, v.uv >> 16)) * texture_scale + texture_offset;
#else
	return v.st;
#endif
}

// Everything but the position from the vertex; xy of the position and st are the caller's.
VS_OUTPUT Emit(GSVertex v, float2 position, float2 st, float distance)
{
	VS_OUTPUT output;
	float depth = float(min(v.z, max_depth)) * exp2(-32.0);
	output.p = float4(position, depth, 1.0);
#if VS_FST
	output.t = float4(st, 1.0, float(v.fog & 0xFFu) / 255.0);
#else
	output.t = float4(st, v.q, float(v.fog & 0xFFu) / 255.0);
#endif
	output.c = float4(uint4(v.rgba & 0xFFu, (v.rgba >> 8) & 0xFFu, (v.rgba >> 16) & 0xFFu, v.rgba >> 24));
	output.coverage = distance;
	return output;
}

// The unit direction of a to b in pixels, (1, 0) when they meet.
float2 Direction(float2 a, float2 b)
{
	float2 pixels = (b - a) / point_size;
	return dot(pixels, pixels) > 0.0 ? normalize(pixels) : float2(1.0, 0.0);
}

// The unit normal of the line from a to b in pixels, turned to clip units.
float2 LineNormal(float2 a, float2 b)
{
	float2 direction = Direction(a, b);
	return float2(-direction.y, direction.x) * point_size;
}

// The outward unit normal (in pixels) of the edge from a to b of a triangle whose third corner
// is c.
float2 EdgeNormal(float2 a, float2 b, float2 c)
{
	float2 direction = Direction(a, b);
	float2 normal = float2(-direction.y, direction.x);
	if (dot(normal, (c - a) / point_size) > 0.0)
		normal = -normal;
	return normal;
}

VS_OUTPUT vs_main(VS_INPUT input)
{
	GSVertex v = VertexOf(input);
	return Emit(v, PositionOf(v), TexCoordOf(v), 0.0);
}

#if VS_EXPAND != 0
VS_OUTPUT vs_main_expand(uint id : SV_VertexID)
{
#if VS_EXPAND == 1
	GSVertex v = LoadVertex(id >> 2);
	float2 corner = float2(float(id & 1u), float((id >> 1) & 1u)) - 0.5;
	return Emit(v, PositionOf(v) + corner * point_size, TexCoordOf(v), 0.0);
#elif VS_EXPAND == 3
	uint first = (id >> 2) * 2u;
	GSVertex v0 = LoadVertex(first);
	GSVertex v1 = LoadVertex(first + 1u);
	bool farX = (id & 1u) != 0u;
	bool farY = (id & 2u) != 0u;
	float2 p0 = PositionOf(v0), p1 = PositionOf(v1);
	float2 t0 = TexCoordOf(v0), t1 = TexCoordOf(v1);
	float2 position = float2(farX ? p1.x : p0.x, farY ? p1.y : p0.y);
	float2 st = float2(farX ? t1.x : t0.x, farY ? t1.y : t0.y);
	return Emit(v1, position, st, 0.0);
#elif VS_EXPAND == 2 || VS_EXPAND == 4
	uint index = id >> 2;
	bool end = (id & 2u) != 0u;
	GSVertex v = LoadVertex(index);
	GSVertex other = LoadVertex(end ? index - 1u : index + 1u);
	float2 p = PositionOf(v);
	float2 o = PositionOf(other);
	float2 normal = end ? LineNormal(o, p) : LineNormal(p, o);
	float side = (id & 1u) != 0u ? 1.0 : -1.0;
#if VS_EXPAND == 4
	return Emit(v, p + normal * side * (0.5 * line_aa1_width), TexCoordOf(v), side);
#else
	return Emit(v, p + normal * side * 0.5, TexCoordOf(v), 0.0);
#endif
#elif VS_EXPAND == 5
	uint triangleIndex = id / 39u;
	uint piece = (id % 39u) / 3u;
	uint corner = id % 3u;
	GSVertex tri[3];
	float2 p[3];
	for (uint i = 0; i < 3u; i++)
	{
		tri[i] = LoadVertex(LoadIndex(triangleIndex * 3u + i));
		p[i] = PositionOf(tri[i]);
	}
	if (piece == 0u)
		return Emit(tri[corner], p[corner], TexCoordOf(tri[corner]), 0.0);
	uint edge = (piece - 1u) / 4u;
	uint part = (piece - 1u) % 4u;
	uint a = edge, b = (edge + 1u) % 3u, c = (edge + 2u) % 3u;
	float2 normal = EdgeNormal(p[a], p[b], p[c]);
	float2 offset = normal * point_size;
	uint source;
	float2 position;
	float distance;
	if (part < 2u)
	{
		// Band: (a, b, b + n) and (a, b + n, a + n); bit 0 picks b, bit 1 the outer side.
		static const uint bandCorner[6] = {0u, 1u, 3u, 0u, 3u, 2u};
		uint k = bandCorner[part * 3u + corner];
		source = (k & 1u) != 0u ? b : a;
		position = p[source] + ((k & 2u) != 0u ? offset : float2(0.0, 0.0));
		distance = (k & 2u) != 0u ? 1.0 : 0.0;
	}
	else
	{
		// End caps: at a between the previous edge (c to a) and this one; at b between this edge
		// and the next (b to c).
		uint at = part == 2u ? a : b;
		float2 neighbour = part == 2u ? EdgeNormal(p[c], p[a], p[b]) : EdgeNormal(p[b], p[c], p[a]);
		float2 bisector = normal + neighbour;
		bisector = dot(bisector, bisector) > 0.0 ? normalize(bisector) : normal;
		source = at;
		position = p[at] + (corner == 0u ? float2(0.0, 0.0) : corner == 1u ? offset : bisector * point_size);
		distance = corner == 0u ? 0.0 : 1.0;
	}
	return Emit(tri[source], position, TexCoordOf(tri[source]), distance);
#else
	// A value no draw uses: the vertices as they are, as without expansion.
	GSVertex v = LoadVertex(id);
	return Emit(v, PositionOf(v), TexCoordOf(v), 0.0);
#endif
}
#endif

#endif
