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
//                  end. Line: one pixel wide; LineAA1: line_aa1_width pixels to each side along
//                  the line's minor axis (y when it runs at least as much across as down, else x),
//                  coverage distance -1 and 1 at the two sides, so a pixel column (row) crossed by
//                  the line covers the nearest pixel with 1 - d and its neighbour with d. The band
//                  stretches 1/64 of its reach past each side; the pixel stage keeps of the
//                  stretch only a centre exactly on the side toward larger coordinates.
//   5 TriangleAA1  13 triangles per triangle, 39 ids: id / 39 the triangle (three 16-bit indices
//                  from t5 at base_index), (id % 39) / 3 the slice, id % 3 its corner. Slice 0 is
//                  the triangle; slices 1-12 are four per edge e (corner e to corner (e + 1) % 3):
//                  two make the band one pixel wide along the edge's minor axis just outside the
//                  edge (distance 0 on the edge, 1 at the outer side: a pixel's distance from the
//                  edge along that axis), two close the gaps at the edge's ends from the corner to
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

// An antialiased line's band reaches a little past its sides, where the coverage is 0, so that
// a pixel centre exactly on a side is drawn whatever the fill rule; the pixel stage then keeps
// the one on the larger-coordinate side only (see LineBandKeeps).
static const float LineBandReach = 1.0 + 1.0 / 64.0;

// One pixel along the minor axis of the segment from a to b (y when it runs at least as much
// across as down, else x), in pixels: antialiased coverage is measured along that axis.
float2 MinorAxis(float2 a, float2 b)
{
	float2 pixels = abs((b - a) / point_size);
	return pixels.x >= pixels.y ? float2(0.0, 1.0) : float2(1.0, 0.0);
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
	// The GS draws a point on its nearest pixel, one exactly between two on the larger: the
	// device takes the smaller, so the point moves 1/256 pixel (finer than the GS's 1/16) toward
	// larger x and y.
	return Emit(v, PositionOf(v) + vertex_scale / 16.0 + corner * point_size, TexCoordOf(v), 0.0);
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
	float side = (id & 1u) != 0u ? 1.0 : -1.0;
#if VS_EXPAND == 4
	float reach = side * LineBandReach;
	return Emit(v, p + MinorAxis(p, o) * point_size * (reach * line_aa1_width), TexCoordOf(v), reach);
#else
	float2 normal = end ? LineNormal(o, p) : LineNormal(p, o);
	return Emit(v, p + normal * side * 0.5, TexCoordOf(v), 0.0);
#endif
#elif VS_EXPAND == 5
	uint triangleIndex = id / 39u;
	uint slice = (id % 39u) / 3u;
	uint corner = id % 3u;
	GSVertex tri[3];
	float2 p[3];
	for (uint i = 0; i < 3u; i++)
	{
		tri[i] = LoadVertex(LoadIndex(triangleIndex * 3u + i));
		p[i] = PositionOf(tri[i]);
	}
	if (slice == 0u)
		return Emit(tri[corner], p[corner], TexCoordOf(tri[corner]), 0.0);
	uint edge = (slice - 1u) / 4u;
	uint edgeSlice = (slice - 1u) % 4u;
	uint a = edge, b = (edge + 1u) % 3u, c = (edge + 2u) % 3u;
	float2 normal = EdgeNormal(p[a], p[b], p[c]);
	// The band's outer side: the edge moved one pixel outward along its minor axis.
	float2 minor = MinorAxis(p[a], p[b]);
	float2 offset = minor * sign(dot(normal, minor)) * point_size;
	uint source;
	float2 position;
	float distance;
	if (edgeSlice < 2u)
	{
		// Band: (a, b, b + n) and (a, b + n, a + n); bit 0 picks b, bit 1 the outer side.
		static const uint bandCorner[6] = {0u, 1u, 3u, 0u, 3u, 2u};
		uint k = bandCorner[edgeSlice * 3u + corner];
		source = (k & 1u) != 0u ? b : a;
		position = p[source] + ((k & 2u) != 0u ? offset : float2(0.0, 0.0));
		distance = (k & 2u) != 0u ? 1.0 : 0.0;
	}
	else
	{
		// End caps: at a between the previous edge (c to a) and this one; at b between this edge
		// and the next (b to c).
		uint at = edgeSlice == 2u ? a : b;
		float2 neighbour = edgeSlice == 2u ? EdgeNormal(p[c], p[a], p[b]) : EdgeNormal(p[b], p[c], p[a]);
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

// Pixel stage: the GS pixel pipeline in the GS's order, with the meaning of every field the
// shared GLSL pixel stage gives it. Colours are worked in GS units (0-255 per channel) and turned
// into the target's encoding only at the output. The target is never fetched: a variant that
// reads it gets a copy in t2, and a software depth test reads a copy of the depth in t4 and
// writes its depth as colour to the second target. Textures t0 source, t1 palette, t2 colour
// copy, t3 primitive-id image, t4 depth copy, sampler s0; pixel constants at b0 (Direct3D 11) or
// b1 (Direct3D 12). Rasterizer-ordered views sit at u0 and u1 on Direct3D 12 and after the bound
// colour targets on Direct3D 11. Values of a field that no draw makes act as the field's 0.

#ifdef PIXEL_SHADER

#ifndef PS_HAS_CONSERVATIVE_DEPTH
#define PS_HAS_CONSERVATIVE_DEPTH 0
#endif
#ifndef PS_TFX
#define PS_TFX 4
#endif
#ifndef PS_IIP
#define PS_IIP 1
#endif
#ifndef PS_NO_COLOR1
#define PS_NO_COLOR1 1
#endif

// Every selector macro not given is 0.
#ifndef PS_AEM_FMT
#define PS_AEM_FMT 0
#endif
#ifndef PS_PAL_FMT
#define PS_PAL_FMT 0
#endif
#ifndef PS_DST_FMT
#define PS_DST_FMT 0
#endif
#ifndef PS_DEPTH_FMT
#define PS_DEPTH_FMT 0
#endif
#ifndef PS_AEM
#define PS_AEM 0
#endif
#ifndef PS_FBA
#define PS_FBA 0
#endif
#ifndef PS_FOG
#define PS_FOG 0
#endif
#ifndef PS_DATE
#define PS_DATE 0
#endif
#ifndef PS_ATST
#define PS_ATST 0
#endif
#ifndef PS_AFAIL
#define PS_AFAIL 0
#endif
#ifndef PS_ZTST
#define PS_ZTST 0
#endif
#ifndef PS_TCC
#define PS_TCC 0
#endif
#ifndef PS_WMS
#define PS_WMS 0
#endif
#ifndef PS_WMT
#define PS_WMT 0
#endif
#ifndef PS_ADJS
#define PS_ADJS 0
#endif
#ifndef PS_ADJT
#define PS_ADJT 0
#endif
#ifndef PS_LTF
#define PS_LTF 0
#endif
#ifndef PS_FBMASK
#define PS_FBMASK 0
#endif
#ifndef PS_BLEND_A
#define PS_BLEND_A 0
#endif
#ifndef PS_BLEND_B
#define PS_BLEND_B 0
#endif
#ifndef PS_BLEND_C
#define PS_BLEND_C 0
#endif
#ifndef PS_BLEND_D
#define PS_BLEND_D 0
#endif
#ifndef PS_FIXED_ONE_A
#define PS_FIXED_ONE_A 0
#endif
#ifndef PS_BLEND_HW
#define PS_BLEND_HW 0
#endif
#ifndef PS_A_MASKED
#define PS_A_MASKED 0
#endif
#ifndef PS_COLCLIP_HW
#define PS_COLCLIP_HW 0
#endif
#ifndef PS_RTA_CORRECTION
#define PS_RTA_CORRECTION 0
#endif
#ifndef PS_RTA_SRC_CORRECTION
#define PS_RTA_SRC_CORRECTION 0
#endif
#ifndef PS_COLCLIP
#define PS_COLCLIP 0
#endif
#ifndef PS_BLEND_MIX
#define PS_BLEND_MIX 0
#endif
#ifndef PS_ROUND_INV
#define PS_ROUND_INV 0
#endif
#ifndef PS_PABE
#define PS_PABE 0
#endif
#ifndef PS_NO_COLOR
#define PS_NO_COLOR 0
#endif
#ifndef PS_CHANNEL_FETCH
#define PS_CHANNEL_FETCH 0
#endif
#ifndef PS_DITHER
#define PS_DITHER 0
#endif
#ifndef PS_DITHER_ADJUST
#define PS_DITHER_ADJUST 0
#endif
#ifndef PS_ZCLAMP
#define PS_ZCLAMP 0
#endif
#ifndef PS_ZFLOOR
#define PS_ZFLOOR 0
#endif
#ifndef PS_TCOFFSETHACK
#define PS_TCOFFSETHACK 0
#endif
#ifndef PS_FST
#define PS_FST 0
#endif
#ifndef PS_POINT_SAMPLER
#define PS_POINT_SAMPLER 0
#endif
#ifndef PS_SHUFFLE
#define PS_SHUFFLE 0
#endif
#ifndef PS_SHUFFLE_SAME
#define PS_SHUFFLE_SAME 0
#endif
#ifndef PS_SHUFFLE_ACROSS
#define PS_SHUFFLE_ACROSS 0
#endif
#ifndef PS_READ16_SRC
#define PS_READ16_SRC 0
#endif
#ifndef PS_PROCESS_RG
#define PS_PROCESS_RG 0
#endif
#ifndef PS_PROCESS_BA
#define PS_PROCESS_BA 0
#endif
#ifndef PS_WRITE_RG
#define PS_WRITE_RG 0
#endif
#ifndef PS_URBAN_CHAOS_HLE
#define PS_URBAN_CHAOS_HLE 0
#endif
#ifndef PS_TALES_OF_ABYSS_HLE
#define PS_TALES_OF_ABYSS_HLE 0
#endif
#ifndef PS_MANUAL_LOD
#define PS_MANUAL_LOD 0
#endif
#ifndef PS_AUTOMATIC_LOD
#define PS_AUTOMATIC_LOD 0
#endif
#ifndef PS_ANISOTROPIC_FILTERING
#define PS_ANISOTROPIC_FILTERING 0
#endif
#ifndef PS_REGION_RECT
#define PS_REGION_RECT 0
#endif
#ifndef PS_TEX_IS_FB
#define PS_TEX_IS_FB 0
#endif
#ifndef PS_SCANMSK
#define PS_SCANMSK 0
#endif
#ifndef PS_AA1
#define PS_AA1 0
#endif
#ifndef PS_ABE
#define PS_ABE 0
#endif
#ifndef PS_ROV_COLOR
#define PS_ROV_COLOR 0
#endif
#ifndef PS_ROV_DEPTH
#define PS_ROV_DEPTH 0
#endif

// Values outside a field's meanings act as its 0.
#if PS_TFX > 4
#undef PS_TFX
#define PS_TFX 0
#endif
#if PS_DATE == 4 || PS_DATE > 6
#undef PS_DATE
#define PS_DATE 0
#endif
#if PS_ATST > 4
#undef PS_ATST
#define PS_ATST 0
#endif
#if PS_AFAIL > 5
#undef PS_AFAIL
#define PS_AFAIL 0
#endif
#if PS_DST_FMT > 2
#undef PS_DST_FMT
#define PS_DST_FMT 0
#endif
#if PS_BLEND_A > 2
#undef PS_BLEND_A
#define PS_BLEND_A 0
#endif
#if PS_BLEND_B > 2
#undef PS_BLEND_B
#define PS_BLEND_B 0
#endif
#if PS_BLEND_C > 2
#undef PS_BLEND_C
#define PS_BLEND_C 0
#endif
#if PS_BLEND_D > 2
#undef PS_BLEND_D
#define PS_BLEND_D 0
#endif
#if PS_BLEND_HW > 6 || (PS_BLEND_MIX != 0 && PS_BLEND_HW > 3)
#undef PS_BLEND_HW
#define PS_BLEND_HW 0
#endif
#if PS_CHANNEL_FETCH > 6
#undef PS_CHANNEL_FETCH
#define PS_CHANNEL_FETCH 0
#endif
#if PS_DITHER > 2
#undef PS_DITHER
#define PS_DITHER 0
#endif
#if PS_ROV_DEPTH > 2
#undef PS_ROV_DEPTH
#define PS_ROV_DEPTH 0
#endif

// The blend selectors.
#define SEL_CS 0
#define SEL_CD 1
#define SEL_ZERO 2
#define SEL_AS 0
#define SEL_AD 1
#define SEL_AF 2

#define SW_BLEND (PS_BLEND_A != SEL_CS || PS_BLEND_B != SEL_CS || PS_BLEND_D != SEL_CS)
#define BLEND_READS_CD (SW_BLEND && (PS_BLEND_A == SEL_CD || PS_BLEND_B == SEL_CD || PS_BLEND_D == SEL_CD))
#define BLEND_READS_AD ((SW_BLEND || PS_BLEND_HW != 0 || PS_A_MASKED) && PS_BLEND_C == SEL_AD && PS_DST_FMT != 1)
#define AFAIL_READS_RT (PS_ATST != 0 && (PS_AFAIL == 2 || PS_AFAIL == 3 || PS_AFAIL == 5))
#define NEEDS_RT (BLEND_READS_CD || (BLEND_READS_AD && (SW_BLEND || PS_A_MASKED)) || PS_FBMASK || PS_DATE >= 5 || AFAIL_READS_RT || PS_TEX_IS_FB)
#define READS_COPY (NEEDS_RT && !PS_ROV_COLOR)
#define AFAIL_KEEPS_DEPTH (PS_ATST != 0 && (PS_AFAIL == 1 || PS_AFAIL == 5))
#define SW_DEPTH_TEST (PS_ZTST == 2 || PS_ZTST == 3)
#define NEEDS_DEPTH (AFAIL_KEEPS_DEPTH || SW_DEPTH_TEST || PS_AA1 == 3)
#define WRITES_DEPTH (NEEDS_DEPTH || PS_ZCLAMP || PS_ZFLOOR)
#define PRIM_ID_SETUP (PS_DATE == 1 || PS_DATE == 2)
#define PALETTE (PS_PAL_FMT != 0)
#define REGION_S (PS_WMS >= 2)
#define REGION_T (PS_WMT >= 2)
// The texture holds only the region of the GS texture on that axis, or (a target's texture) holds
// the GS texture at the region's place: the shader wraps and reads the texel itself.
#define REGION_SOURCE (PS_ADJS || PS_ADJT || PS_REGION_RECT)
#define MANUAL_FILTER (PS_LTF && (PALETTE || REGION_S || REGION_T || REGION_SOURCE || PS_AEM_FMT != 0))
// The second output: the dual-source colour, else the depth as colour of a software depth test
// (Direct3D keeps that depth in a colour target beside the frame).
#define DUAL_SOURCE (!PS_NO_COLOR1)
#define DEPTH_AS_COLOUR (PS_NO_COLOR1 && NEEDS_DEPTH && !PS_ROV_DEPTH)
#define HAS_TARGET1 (DUAL_SOURCE || DEPTH_AS_COLOUR)
#define HAS_DEPTH_OUTPUT (WRITES_DEPTH && !PS_ROV_DEPTH)
// A colour written through the ordered view still goes to the first output when the stage would
// have none: a pixel stage returns something.
#define HAS_TARGET0 (!PS_ROV_COLOR || PRIM_ID_SETUP || !(HAS_TARGET1 || HAS_DEPTH_OUTPUT))

#if DX12
cbuffer cb_ps : register(b1)
#else
cbuffer cb_ps : register(b0)
#endif
{
	float4 FogColor_AREF;
	float4 WH;
	float4 TA_MaxDepth_Af;
	int4 FbMask;
	float4 HalfTexel;
	float4 MinMax;
	float4 LODParams;
	float4 STRange;
	int4 ChannelShuffle;
	float2 ChannelShuffleOffset;
	float2 TCOffsetHack;
	float2 STScale;
	float4 DitherMatrix[4];
	float4 ScaleFactor;
	float LineCovScale;
};

Texture2D<float4> Texture : register(t0);
Texture2D<float4> Palette : register(t1);
#if READS_COPY
Texture2D<float4> RtTexture : register(t2);
#endif
#if PS_DATE == 3
Texture2D<float> PrimIDTexture : register(t3);
#endif
#if NEEDS_DEPTH && !PS_ROV_DEPTH
Texture2D<float> DepthTexture : register(t4);
#endif
SamplerState TextureSampler : register(s0);

// Rasterizer-ordered views: Direct3D 12 has fixed slots; Direct3D 11 numbers them on from the
// colour targets the draw binds.
#if DX12
#define ROV_COLOR_REGISTER u0
#define ROV_DEPTH_REGISTER u1
#elif HAS_TARGET1 && PS_ROV_COLOR
#define ROV_COLOR_REGISTER u2
#define ROV_DEPTH_REGISTER u3
#elif HAS_TARGET1
#define ROV_DEPTH_REGISTER u2
#elif PS_ROV_COLOR
#define ROV_COLOR_REGISTER u1
#define ROV_DEPTH_REGISTER u2
#else
#define ROV_DEPTH_REGISTER u1
#endif
#if PS_ROV_COLOR
RasterizerOrderedTexture2D<float4> RovColor : register(ROV_COLOR_REGISTER);
#endif
#if PS_ROV_DEPTH
RasterizerOrderedTexture2D<float> RovDepth : register(ROV_DEPTH_REGISTER);
#endif

#if PS_IIP
#define TFX_PS_COLOUR_INTERPOLATION
#else
#define TFX_PS_COLOUR_INTERPOLATION nointerpolation
#endif

// The vertex stage's output, field for field.
struct PS_INPUT
{
	float4 p : SV_Position;
	float4 t : TEXCOORD0;
	TFX_PS_COLOUR_INTERPOLATION float4 c : COLOR0;
	noperspective float coverage : TEXCOORD1;
#if PS_DATE == 1 || PS_DATE == 2 || PS_DATE == 3
	uint primitive : SV_PrimitiveID;
#endif
};

// Depth written by the shader only lowers it (clamp, floor) unless the test keeps the old depth.
#if PS_HAS_CONSERVATIVE_DEPTH && !NEEDS_DEPTH
#define TFX_DEPTH_OUTPUT SV_DepthLessEqual
#else
#define TFX_DEPTH_OUTPUT SV_Depth
#endif

struct PS_OUTPUT
{
#if HAS_TARGET0
	float4 c0 : SV_Target0;
#endif
#if HAS_TARGET1
	float4 c1 : SV_Target1;
#endif
#if HAS_DEPTH_OUTPUT
	float depth : TFX_DEPTH_OUTPUT;
#endif
};

// ------------------------------------------------------------------------------------------------
// The destination and the depth target.

static float4 g_destination; // 0-1 as stored

float4 ReadDestination(int2 pixel)
{
#if PS_ROV_COLOR
	return RovColor[pixel];
#elif READS_COPY
	return RtTexture.Load(int3(pixel, 0));
#else
	return float4(0.0, 0.0, 0.0, 0.0);
#endif
}

// The destination in GS units: bytes, alpha uncorrected, the colour-clip target's 16-bit values.
float4 DestinationGS()
{
	float4 d = g_destination;
#if PS_COLCLIP_HW
	float3 rgb = floor(d.rgb * 65535.0 + 0.5);
#else
	float3 rgb = floor(d.rgb * 255.0 + 0.5);
#endif
#if PS_RTA_CORRECTION
	float a = floor(d.a * 128.0 + 0.5);
#else
	float a = floor(d.a * 255.0 + 0.5);
#endif
#if PS_DST_FMT == 1
	a = 128.0; // a 24-bit frame reads as alpha 0x80
#endif
	return float4(rgb, a);
}

#if NEEDS_DEPTH
float ReadDepth(int2 pixel)
{
#if PS_ROV_DEPTH
	return RovDepth[pixel];
#else
	return DepthTexture.Load(int3(pixel, 0));
#endif
}
#endif

// ------------------------------------------------------------------------------------------------
// Texture.

#if PS_TFX != 4
// The mip level the draw samples, counted from the texture's level 0 (the first level the draw
// reads, LODParams.z); set once per pixel by ps_main when the level of detail is the GS's.
static float g_level = 0.0;
#if !PS_FST
// Whether Q is the same over the primitive (every sprite: the GS takes the second vertex's); set
// once per pixel by ps_main.
static bool g_uniform_q = true;
#endif

#if PS_MANUAL_LOD
// log2 as the GS approximates it: a polynomial on the mantissa in [1, 2) plus the exponent, the
// sign ignored, so that a pixel takes the level the GS takes.
float GSLog2(float q)
{
	uint bits = asuint(q);
	float e = float(int((bits >> 23) & 0xFFu) - 127);
	float m = asfloat((bits & 0x007FFFFFu) | 0x3F800000u);
	return (m - 1.0) * (2.2833028 + m * (-1.0491306 + m * 0.204446)) + e;
}

// The GS's level of detail at a pixel, as a level of the texture: K - 2^L x log2(Q), or K alone
// for fixed-point coordinates; within the levels the texture holds. Whether it takes the nearest
// level or blends two is the sampler's mipmap mode, which the renderer set from MMIN.
float GSLevel(float q)
{
#if PS_FST
	float lod = LODParams.x;
#else
	float lod = LODParams.x - LODParams.y * GSLog2(q);
#endif
	return clamp(max(lod, 0.0), LODParams.z, max(LODParams.z, LODParams.w)) - LODParams.z;
}
#endif

#if PS_ANISOTROPIC_FILTERING > 1
// Anisotropic filtering in the shader: up to PS_ANISOTROPIC_FILTERING samples spread along the
// longer axis of the pixel's footprint, each at the level of the shorter axis.
float4 SampleAnisotropic(float2 uv)
{
	uint width, height, levels;
	Texture.GetDimensions(0, width, height, levels);
	float2 size = float2(width, height);
	float2 dx = ddx(uv), dy = ddy(uv);
	float lx = length(dx * size), ly = length(dy * size);
	float longer = max(lx, ly), shorter = max(min(lx, ly), 1.0e-6);
	float count = min(ceil(longer / shorter), float(PS_ANISOTROPIC_FILTERING));
	float2 axis = lx >= ly ? dx : dy;
	float level = max(log2(max(longer / count, 1.0e-6)), 0.0);
	float4 sum = float4(0.0, 0.0, 0.0, 0.0);
	int n = int(count);
	for (int i = 0; i < n; i++)
		sum += Texture.SampleLevel(TextureSampler, uv + axis * ((float(i) + 0.5) / count - 0.5), level);
	return sum / count;
}
#endif

// A filtered sample at the draw's level: the GS's (manual), the device's from the coordinates'
// footprint (automatic, or anisotropic in the shader), else level 0.
float4 SampleLevel(float2 uv)
{
#if PS_MANUAL_LOD
	return Texture.SampleLevel(TextureSampler, uv, g_level);
#elif PS_ANISOTROPIC_FILTERING > 1
	return SampleAnisotropic(uv);
#elif PS_AUTOMATIC_LOD
	return Texture.Sample(TextureSampler, uv);
#else
	return Texture.SampleLevel(TextureSampler, uv, 0.0);
#endif
}

// One GS texel index on one axis, wrapped by that axis's mode.
int WrapAxis(int t, int mode, int size, float minimum, float maximum)
{
	if (mode == 0)
		return t & (size - 1);
	if (mode == 1)
		return clamp(t, 0, size - 1);
	if (mode == 2)
		return clamp(t, int(minimum * float(size)), int(maximum * float(size)));
	return (t & int(minimum)) | int(maximum);
}

// One texel index on an axis whose texture holds only the region [first, first + width) of the
// GS texture (start = first / size, stretch = size / width): wrapped or clamped as the texture it
// is, counted from the region's first texel.
int RegionAxis(int t, int mode, float size, float start, float stretch)
{
	int first = int(round(start * size));
	int width = max(int(round(size / stretch)), 1);
	t -= first;
	return mode == 0 ? int(float(t) - float(width) * floor(float(t) / float(width))) : clamp(t, 0, width - 1);
}

int2 WrapTexel(int2 texel)
{
	int2 size = int2(WH.xy);
#if PS_ADJS
	int x = RegionAxis(texel.x, PS_WMS, WH.x, STRange.x, STRange.z);
#else
	int x = WrapAxis(texel.x, PS_WMS, size.x, MinMax.x, MinMax.z);
#endif
#if PS_ADJT
	int y = RegionAxis(texel.y, PS_WMT, WH.y, STRange.y, STRange.w);
#else
	int y = WrapAxis(texel.y, PS_WMT, size.y, MinMax.y, MinMax.w);
#endif
	return int2(x, y);
}

// Palette entry (0-1) of an index 0-255.
float4 PaletteEntry(uint index)
{
#if PS_PAL_FMT == 1
	index &= 0xFu;
#elif PS_PAL_FMT == 2
	index >>= 4;
#endif
	return Palette.Load(int3(int(index), 0, 0));
}

// Alpha expansion of 24- and 16-bit texels with TEXA, in GS units.
float4 ExpandAlpha(float4 c)
{
#if PS_AEM_FMT == 1
	c.a = (PS_AEM != 0 && all(c.rgb == 0.0)) ? 0.0 : floor(TA_MaxDepth_Af.x * 255.0 + 0.5);
#elif PS_AEM_FMT == 2
	float ta = c.a >= 128.0 ? TA_MaxDepth_Af.y : TA_MaxDepth_Af.x;
	c.a = (PS_AEM != 0 && all(c.rgb < 8.0)) ? 0.0 : floor(ta * 255.0 + 0.5);
#endif
	return c;
}

// The bytes (0-255) of a texel as read: a sampled depth made colour (16 bits as RGB5A1; a depth
// buffer that a colour texture holds, PS_DEPTH_FMT 3, is read as it is).
float4 TexelBytes(float4 c)
{
#if PS_DEPTH_FMT == 1 || PS_DEPTH_FMT == 2
	uint z = c.r >= 1.0 ? 0xFFFFFFFFu : uint(max(c.r, 0.0) * exp2(32.0));
#if PS_DEPTH_FMT == 1
	c = float4(uint4(z & 0xFFu, (z >> 8) & 0xFFu, (z >> 16) & 0xFFu, z >> 24)) / 255.0;
#else
	c = float4(uint4((z & 0x1Fu) << 3, ((z >> 5) & 0x1Fu) << 3, ((z >> 10) & 0x1Fu) << 3, (z & 0x8000u) != 0u ? 0x80u : 0u)) / 255.0;
#endif
#endif
	return floor(c * 255.0 + 0.5);
}

#if PS_CHANNEL_FETCH != 0 || PS_URBAN_CHAOS_HLE || PS_TALES_OF_ABYSS_HLE
// A channel shuffle reads a target's bytes as 8-bit indices: the byte the GS's 8-bit view finds
// at this place, which the palette (when there is one) turns into the colour.
uint ChannelIndex(float4 b)
{
#if PS_URBAN_CHAOS_HLE || PS_TALES_OF_ABYSS_HLE
	// A 16-bit depth read as bytes (its low byte in red, high byte in green): the high byte
	// feeds the index, or, with blue masked off in the frame, the low byte.
	uint z = uint(b.r) | (uint(b.g) << 8);
#if PS_TALES_OF_ABYSS_HLE
	return z & 0xFFu;
#else
	return z >> 8;
#endif
#elif PS_CHANNEL_FETCH >= 1 && PS_CHANNEL_FETCH <= 4
	return uint(b[PS_CHANNEL_FETCH - 1]);
#elif PS_CHANNEL_FETCH == 6
	// Green and blue as one 16-bit value, the eight bits from ChannelShuffle.y up: green's top
	// bits low (shifted by y, kept by the mask z) and blue's low bits high (by w, kept by x).
	return ((uint(b.g) >> uint(ChannelShuffle.y)) & uint(ChannelShuffle.z)) |
		   ((uint(b.b) << uint(ChannelShuffle.w)) & uint(ChannelShuffle.x));
#else
	return 0u;
#endif
}
#endif

// A texel as read (0-1) to GS units: the bytes, the channel fetch, the palette, the alpha
// expansion.
float4 FromTextureTexel(float4 c)
{
#if PS_CHANNEL_FETCH == 5
	c = TexelBytes(c);
	c.a = 0.0;
#elif PS_CHANNEL_FETCH != 0 || PS_URBAN_CHAOS_HLE || PS_TALES_OF_ABYSS_HLE
	uint index = ChannelIndex(TexelBytes(c));
#if PALETTE
	c = floor(PaletteEntry(index) * 255.0 + 0.5);
#else
	c = float(index).xxxx;
#endif
#elif PALETTE
	// The index is in alpha: a one-channel index texture reads its channel as alpha, and a target
	// read as 8H, 4HL or 4HH keeps its indices in the alpha byte.
	c = floor(PaletteEntry(uint(TexelBytes(c).a)) * 255.0 + 0.5);
#else
	c = TexelBytes(c);
#endif
#if PS_RTA_SRC_CORRECTION
	c.a = floor(c.a * 128.0 / 255.0 + 0.5);
#endif
	return ExpandAlpha(c);
}

// The texel of the host texture that holds GS texel (already wrapped).
int2 HostTexel(int2 wrapped)
{
	uint width, height;
	Texture.GetDimensions(width, height);
#if PS_REGION_RECT
	// Texels from the region's origin at the texture's scale, never past the region's last.
	float2 host = clamp(STRange.xy + (float2(wrapped) + 0.5) * (WH.zw / WH.xy), STRange.xy, STRange.zw);
#else
	float2 host = (float2(wrapped) + 0.5) / WH.xy * STScale * float2(width, height);
#endif
	return int2(host);
}

// One texel in GS units.
float4 FetchTexel(int2 texel)
{
	return FromTextureTexel(Texture.Load(int3(HostTexel(WrapTexel(texel)), 0)));
}

// The texel the GS takes at st (texels of the GS texture, before any level).
float2 SnappedTexel(float2 st)
{
#if PS_TCOFFSETHACK
	st += TCOffsetHack;
#endif
	float2 texel = st * WH.xy;
#if !PS_FST
	// Q varying over the primitive: the GS divides S and T by Q at each pixel, in floating point,
	// and a texel edge a hair away is its own, so only the interpolation's last bits go.
	if (!g_uniform_q)
		return round(texel * 65536.0) / 65536.0;
#endif
	// Pixel centres meet texel edges exactly, where interpolation lands a hair either side (the
	// place of a vertex on a target whose size is no power of two is rounded, and so is a large
	// coordinate): snap to 1/256 texel, finer than the GS's weight steps and coarser than those
	// hairs, so that the texel is the one the GS takes. With one Q over the primitive the GS steps
	// S/Q and T/Q as it steps UV, and they snap alike.
	return round(texel * 256.0) / 256.0;
}

float4 SampleTexture(float2 st)
{
	float2 texel = SnappedTexel(st);
#if !PS_MANUAL_LOD && !PS_AUTOMATIC_LOD
	// The GS weighs neighbouring texels by the top four bits of the fraction: a filter, the
	// shader's or the sampler's, sees the coordinate at that step. (The nearest texel is the same.)
	texel = floor(texel * 16.0) / 16.0;
#endif
#if MANUAL_FILTER
	// The GS's bilinear filter: four texels, weights of the texel fraction, each step truncated.
	float2 base = texel - 0.5;
	int2 i = int2(floor(base));
	float2 f = base - floor(base);
	float4 c00 = FetchTexel(i), c10 = FetchTexel(i + int2(1, 0));
	float4 c01 = FetchTexel(i + int2(0, 1)), c11 = FetchTexel(i + int2(1, 1));
	return floor(lerp(floor(lerp(c00, c10, f.x)), floor(lerp(c01, c11, f.x)), f.y));
#elif PALETTE || REGION_S || REGION_T || REGION_SOURCE || PS_AEM_FMT != 0 || PS_DEPTH_FMT == 1 || PS_DEPTH_FMT == 2 || PS_POINT_SAMPLER
	// A point-sampled draw (PS_POINT_SAMPLER) takes its texel exactly too.
	return FetchTexel(int2(floor(texel)));
#else
	// Repeat and clamp are the sampler's; so is its bilinear filter.
	return FromTextureTexel(SampleLevel(texel / WH.xy * STScale));
#endif
}

#if PS_SHUFFLE
// Texture shuffles. The draw writes 16-bit GS pixels over a 32-bit target, two to a host pixel:
// the low half (red and green bytes) and the high half (blue and alpha bytes). The renderer
// halved the draw, so a host pixel stands for both its halves; each half takes a 16-bit value:
//   - from a 32-bit target read as 16-bit texels: the texel's half of the same side, or with
//     PS_SHUFFLE_ACROSS of the other side (the draw read 8 texels beside the pixels it wrote);
//   - with PS_READ16_SRC (a real 16-bit texture) or PS_SHUFFLE_SAME (a 32-bit texture written
//     as 16 bits), the texel of the 16-bit pixel each half is: the texture keeps its 16-bit
//     size, so the halves are found where the GS's 16-bit page puts them.
// PS_PROCESS_RG and PS_PROCESS_BA say which halves the draw writes (bit 1) and which it reads
// (bit 0); a half it does not write keeps the destination's bytes.

// A GS colour (0-255, alpha from TEXA) as the 16 bits a 16-bit frame stores.
uint Encode16(float4 c)
{
	uint4 u = uint4(clamp(c, 0.0, 255.0));
	return (u.r >> 3) | ((u.g >> 3) << 5) | ((u.b >> 3) << 10) | ((u.a >> 7) << 15);
}

// A 16-bit texel as the GS reads it: 5-bit channels, alpha from TEXA.
float4 Decode16(uint v)
{
	float4 c = float4(float((v & 0x1Fu) << 3), float(((v >> 5) & 0x1Fu) << 3), float(((v >> 10) & 0x1Fu) << 3), 0.0);
	bool black = all(c.rgb == 0.0);
	if ((v & 0x8000u) != 0u)
		c.a = floor(TA_MaxDepth_Af.y * 255.0 + 0.5);
	else
		c.a = (PS_AEM != 0 && black) ? 0.0 : floor(TA_MaxDepth_Af.x * 255.0 + 0.5);
	return c;
}

#if PS_READ16_SRC || PS_SHUFFLE_SAME
// Block numbers within a page, by block row and column: 32-bit formats (8 x 4 blocks of 8 x 8),
// 16-bit formats (4 x 8 blocks of 16 x 8).
static const int Blocks32[32] = {0, 1, 4, 5, 16, 17, 20, 21, 2, 3, 6, 7, 18, 19, 22, 23, 8, 9, 12, 13, 24, 25, 28, 29,
	10, 11, 14, 15, 26, 27, 30, 31};
static const int Blocks16[32] = {0, 2, 8, 10, 1, 3, 9, 11, 4, 6, 12, 14, 5, 7, 13, 15, 16, 18, 24, 26, 17, 19, 25, 27,
	20, 22, 28, 30, 21, 23, 29, 31};

// The 16-bit texel (of a 64 x 64 page) whose memory is the low half of 32-bit pixel p (of the
// 64 x 32 page at the same place); the high half is 8 texels to its right.
int2 Low16Of32(int2 p)
{
	int block = Blocks32[(p.y >> 3) * 8 + (p.x >> 3)];
	int at = 0;
	for (int i = 0; i < 32; i++)
		at = Blocks16[i] == block ? i : at;
	return int2((at & 3) * 16 + (p.x & 7), (at >> 2) * 8 + (p.y & 7));
}

float4 TexelAt(int2 texel)
{
	return TexelBytes(Texture.Load(int3(HostTexel(WrapTexel(texel)), 0)));
}
#endif

// The colours (GS units, before the texture function) of the pixel's two halves.
void ShuffleTexels(float2 st, out float4 low, out float4 high)
{
	float2 texel = floor(SnappedTexel(st));
#if PS_READ16_SRC || PS_SHUFFLE_SAME
	// The texture counts 16-bit pixels: the draw was halved vertically (twice as many texel rows
	// as pixel rows) unless it was halved across. A real 16-bit texel is held expanded (alpha
	// from TEXA), a 32-bit one as it is.
	float2 step = abs(float2(ddx(st.x), ddy(st.y)) * WH.xy) * ScaleFactor.z;
	bool across = step.x > step.y * 1.5;
	int2 t = int2(texel);
	int2 page = across ? int2(t.x >> 7, t.y >> 5) : int2(t.x >> 6, t.y >> 6);
	int2 inPage = across ? int2((t.x >> 1) & 63, t.y & 31) : int2(t.x & 63, (t.y & 63) >> 1);
	int2 first = page * 64 + Low16Of32(inPage);
	low = TexelAt(first);
	high = TexelAt(first + int2(8, 0));
#else
#if PS_TEX_IS_FB
	// The draw reads the target it writes, each pixel its own texel.
	float4 bytes = TexelBytes(g_destination);
#else
	float4 bytes = TexelBytes(Texture.Load(int3(HostTexel(WrapTexel(int2(texel))), 0)));
#endif
#if PS_RTA_SRC_CORRECTION
	bytes.a = floor(bytes.a * 128.0 / 255.0 + 0.5);
#endif
	uint4 b = uint4(bytes);
	uint rg = b.r | (b.g << 8), ba = b.b | (b.a << 8);
#if PS_SHUFFLE_ACROSS
	low = Decode16(ba);
	high = Decode16(rg);
#else
	low = Decode16(rg);
	high = Decode16(ba);
#endif
#endif
}
#endif
#endif

// ------------------------------------------------------------------------------------------------
// Texture function, tests, blending.

float4 TextureFunction(float4 t, float4 f)
{
	float4 c;
#if PS_TFX == 0 // MODULATE
	c.rgb = min(floor(f.rgb * t.rgb / 128.0), 255.0);
	c.a = PS_TCC != 0 ? min(floor(f.a * t.a / 128.0), 255.0) : f.a;
#elif PS_TFX == 1 // DECAL
	c.rgb = t.rgb;
	c.a = PS_TCC != 0 ? t.a : f.a;
#elif PS_TFX == 2 // HIGHLIGHT
	c.rgb = min(floor(f.rgb * t.rgb / 128.0) + f.a, 255.0);
	c.a = PS_TCC != 0 ? min(t.a + f.a, 255.0) : f.a;
#elif PS_TFX == 3 // HIGHLIGHT2
	c.rgb = min(floor(f.rgb * t.rgb / 128.0) + f.a, 255.0);
	c.a = PS_TCC != 0 ? t.a : f.a;
#else
	c = f;
#endif
	return c;
}

#if PS_AA1 == 1
// Whether a pixel of an antialiased line's band is drawn. The band reaches a little past its
// sides (distance -1 and 1) so that a centre exactly on a side is rasterized whatever the fill
// rule: a line through pixel centres reaches both neighbours at coverage 0, and the GS draws only
// the one toward larger coordinates (distance 1). The rest of the stretch is dropped; the
// tolerance covers the interpolation's rounding.
bool LineBandKeeps(float distance)
{
	const float tolerance = 1.0 / 4096.0;
	return distance > -1.0 + tolerance && distance <= 1.0 + tolerance;
}
#endif

bool AlphaTestPasses(float a)
{
	float ref = FogColor_AREF.a;
#if PS_ATST == 1
	return a <= ref;
#elif PS_ATST == 2
	return a >= ref;
#elif PS_ATST == 3
	return a == ref;
#elif PS_ATST == 4
	return a != ref;
#else
	return true;
#endif
}

// Whether alpha in GS units has bit 7 as a destination-alpha test of DATM fails it.
bool DatmFails(float a, int datm)
{
	bool bit7 = a >= 128.0;
	return datm == 0 ? bit7 : !bit7;
}

float3 BlendSelect(int selector, float3 cs, float3 cd)
{
	return selector == SEL_CS ? cs : selector == SEL_CD ? cd : float3(0.0, 0.0, 0.0);
}

PS_OUTPUT ps_main(PS_INPUT input)
{
	PS_OUTPUT output;
#if PS_TFX != 4 && !PS_FST
	// Derivatives before anything discards, while every pixel of the quad runs. A varying Q
	// changes from pixel to pixel by far more than the interpolation's rounding of a uniform one.
	g_uniform_q = fwidth(input.t.z) <= abs(input.t.z) * exp2(-20.0);
#endif
	int2 pixel = int2(input.p.xy);
#if NEEDS_RT
	g_destination = ReadDestination(pixel);
#else
	g_destination = float4(0.0, 0.0, 0.0, 0.0);
#endif
	float depth = input.p.z;
#if NEEDS_DEPTH
	float oldDepth = ReadDepth(pixel);
#endif

	// Primitive-id test of the destination-alpha test.
#if PS_DATE == 3
	if (float(input.primitive) > PrimIDTexture.Load(int3(pixel, 0)))
		discard;
#endif

	// Destination-alpha test with the destination in reach.
#if PS_DATE >= 5 && PS_SHUFFLE && PS_WRITE_RG
	// A shuffle that writes the low 16-bit halves tests their alpha bit: bit 7 of green.
	if (DatmFails(DestinationGS().g, PS_DATE - 5))
		discard;
#elif PS_DATE >= 5
	if (DatmFails(DestinationGS().a, PS_DATE - 5))
		discard;
#endif

	// Scan mask: rows of one parity are not drawn.
#if PS_SCANMSK == 2 || PS_SCANMSK == 3
	if ((pixel.y & 1) == PS_SCANMSK - 2)
		discard;
#endif

	// Software depth test.
#if PS_ZTST == 2
	if (depth < oldDepth)
		discard;
#elif PS_ZTST == 3
	if (depth <= oldDepth)
		discard;
#endif

	float4 f = clamp(floor(input.c + (PS_IIP != 0 ? 0.0 : 0.5)), 0.0, 255.0);
#if PS_TFX != 4
	// Fixed-point coordinates are texels already (Q is 1).
#if PS_FST
	float2 st = input.t.xy;
#else
	float2 st = input.t.xy / input.t.z;
#endif
#if PS_MANUAL_LOD
	g_level = GSLevel(input.t.z);
#endif
#endif
#if PS_TFX != 4 && PS_SHUFFLE
	// Each half through the texture function as the GS draws a 16-bit pixel, stored as 16 bits;
	// a half the draw does not write is left 0 (the colour mask keeps the destination's).
	float4 lowTexel, highTexel;
	ShuffleTexels(st, lowTexel, highTexel);
	uint low16 = (PS_PROCESS_RG & 2) != 0 ? Encode16(TextureFunction(lowTexel, f)) : 0u;
	uint high16 = (PS_PROCESS_BA & 2) != 0 ? Encode16(TextureFunction(highTexel, f)) : 0u;
	float4 C = float4(float(low16 & 0xFFu), float(low16 >> 8), float(high16 & 0xFFu), float(high16 >> 8));
#else
#if PS_TFX != 4 && PS_TEX_IS_FB
	// The draw samples the target it draws to, at its own pixel.
	float4 t = FromTextureTexel(g_destination);
#elif PS_TFX != 4
	float4 t = SampleTexture(st);
#else
	float4 t = float4(0.0, 0.0, 0.0, 0.0);
#endif
	float4 C = TextureFunction(t, f);
#endif

	// Fog: FOGCOL + ((C - FOGCOL) x F >> 8), so that F 0 gives the fog colour.
#if PS_FOG && !PS_SHUFFLE
	float fog = floor(input.t.w * 255.0 + 0.5);
	C.rgb = FogColor_AREF.rgb + floor((C.rgb - FogColor_AREF.rgb) * fog / 256.0);
#endif

#if PS_AA1 == 1
	if (!LineBandKeeps(input.coverage))
		discard;
#endif
#if PS_AA1 != 0
	// The coverage replaces the alpha: every alpha without blending, only an alpha of exactly 0x80
	// with it. Edge pixels take the top seven bits of a 16-bit coverage, so a fully covered line
	// pixel is 127; only a triangle's interior counts as 0x80.
	float coverage = saturate((1.0 - abs(input.coverage)) * (PS_AA1 == 1 ? LineCovScale : 1.0));
	float coverageAlpha = (PS_AA1 != 1 && coverage == 1.0) ? 128.0 : floor(coverage * (65535.0 / 512.0));
	if (PS_ABE == 0 || C.a == 128.0)
		C.a = coverageAlpha;
#endif

	bool atstFail = !AlphaTestPasses(C.a);
#if PS_ATST != 0 && PS_AFAIL == 0
	if (atstFail)
		discard;
#endif

#if PRIM_ID_SETUP
	// The first primitive that turns the destination alpha into a failing one.
	if (atstFail || !DatmFails(C.a, PS_DATE - 1))
		discard;
	output.c0 = float4(float(input.primitive), 0.0, 0.0, 0.0);
#if HAS_TARGET1
	output.c1 = float4(0.0, 0.0, 0.0, 0.0);
#endif
#if HAS_DEPTH_OUTPUT
	output.depth = depth;
#endif
	return output;
#else

	float As = C.a; // the source alpha of the blend and of PABE
#if PS_FIXED_ONE_A
	// Coverage the device cannot give counts as full: alpha one.
	As = 128.0;
#endif
	float4 Cd = DestinationGS();

	float3 rgb = C.rgb;
	float Af = TA_MaxDepth_Af.a * 128.0;
	float Ad = Cd.a;
#if PS_BLEND_C == SEL_AS
	float factor = As;
#elif PS_BLEND_C == SEL_AD
	float factor = Ad;
#else
	float factor = Af;
#endif
	float4 second = (factor / 128.0).xxxx;
	// A shuffle's bytes are halves of 16-bit pixels, not colours: the draw moves them unblended.
#if SW_BLEND && !PS_SHUFFLE
	float3 A = BlendSelect(PS_BLEND_A, C.rgb, Cd.rgb);
	float3 B = BlendSelect(PS_BLEND_B, C.rgb, Cd.rgb);
	float3 D = BlendSelect(PS_BLEND_D, C.rgb, Cd.rgb);
#if PS_BLEND_MIX != 0
	// Mixed: this stage's share with the factor clamped to one.
	float share = min(factor, 128.0);
	float3 portion = (A - B) * share / 128.0;
#if PS_BLEND_HW == 1
	// A factor above one: this stage forms (A - B) * C, the unit takes the destination times the
	// factor's excess.
	second = (max(factor - 128.0, 0.0) / 128.0).xxxx;
	rgb = floor((A - B) * factor / 128.0) + D;
#elif PS_BLEND_HW == 2
#if PS_ROUND_INV
	rgb = ceil(portion * 0.5) + D;
#else
	rgb = floor(portion * 0.5) + D;
#endif
#else
	// The plain mixed forms and BMIX2_OVERFLOW: the product, rounded up for the unit's reverse
	// subtract. The second output is the factor less what the clamp cut off.
#if PS_ROUND_INV
	float3 full = ceil((A - B) * factor / 128.0) + D;
#else
	float3 full = floor((A - B) * factor / 128.0) + D;
#endif
	rgb = min(full, 255.0);
	second = float4(max((factor / 128.0).xxx - max(full - 255.0, 0.0) / 255.0, 0.0), 0.0);
#endif
#else
	float3 product = (A - B) * factor / 128.0;
#if PS_ROUND_INV
	rgb = ceil(product) + D;
#else
	rgb = floor(product) + D;
#endif
#endif
#if PS_PABE
	if (As < 128.0)
		rgb = C.rgb;
	second = (As < 128.0 ? 0.0 : 1.0).xxxx;
#endif
#elif PS_BLEND_HW != 0 && !PS_SHUFFLE
	float alpha = (PS_BLEND_C == SEL_AF ? Af : As) / 128.0;
#if PS_BLEND_HW == 1
	rgb = 255.0;
#elif PS_BLEND_HW == 2
	rgb = (max(alpha - 1.0, 0.0) * 255.0).xxx;
#elif PS_BLEND_HW == 3
	rgb = rgb * (255.0 / max(128.0, max(max(rgb.r, rgb.g), rgb.b)));
#elif PS_BLEND_HW == 4
	// Modes 4-6 draw half the result; the extra pass then adds the target to itself.
	rgb = (127.5).xxx;
	second = (alpha * 0.5).xxxx;
#elif PS_BLEND_HW == 5
	rgb = rgb * alpha * 0.5;
	second = ((alpha - 1.0) * 0.5).xxxx;
#elif PS_BLEND_HW == 6
	rgb = rgb * (alpha - 1.0) * 0.5;
	second = (alpha * 0.5).xxxx;
#endif
#endif

	// Dither, before the clamp (16-bit frames).
#if PS_DITHER != 0
	int2 ditherPixel = pixel;
#if PS_DITHER == 2
	ditherPixel = int2(float2(pixel) * ScaleFactor.y);
#endif
	float dither = DitherMatrix[ditherPixel.y & 3][ditherPixel.x & 3];
#if PS_DITHER_ADJUST && PS_BLEND_MIX == 2
	// The unit subtracts this stage's part from the destination's: the dither goes in negated.
	dither = -dither;
#endif
	rgb += dither;
#endif

	// Colour clamp, or the wrap of COLCLAMP 0.
#if PS_COLCLIP
	rgb = rgb - 256.0 * floor(rgb / 256.0);
#elif !PS_COLCLIP_HW
	rgb = clamp(rgb, 0.0, 255.0);
#endif

	float alphaOut = C.a;
#if PS_A_MASKED
	alphaOut = Ad; // the setup's blend reads As where the GS reads Ad
#endif

	// What a failing alpha test still writes. Under RGB_ONLY_DSB the unit blends alpha by the
	// second output's: all of a passing pixel's alpha, none of a failing one's.
#if PS_ATST != 0 && PS_AFAIL == 4
	second.a = 1.0;
#endif
#if PS_ATST != 0
	if (atstFail)
	{
#if PS_AFAIL == 2
		rgb = Cd.rgb;
		alphaOut = Cd.a;
#elif PS_AFAIL == 3 || PS_AFAIL == 5
		alphaOut = Cd.a;
#elif PS_AFAIL == 4
		second.a = 0.0;
#endif
#if AFAIL_KEEPS_DEPTH
		depth = oldDepth;
#endif
	}
#endif

	// FBA sets alpha bit 7 of what a 32-bit frame stores.
#if PS_FBA && PS_DST_FMT != 1
	alphaOut = float(uint(alphaOut) | 0x80u);
#endif

	// Frame format. A mixed blend's part is not the frame's value: the unit completes it, and the
	// frame keeps the top five bits of what the unit wrote.
#if PS_DST_FMT == 2 && PS_BLEND_MIX == 0
	rgb = float3(uint3(rgb) & 0xF8u);
#endif
#if PS_DST_FMT == 2
	alphaOut = alphaOut >= 128.0 ? 128.0 : 0.0;
#endif

	// Frame mask: masked bits keep the destination's.
#if PS_FBMASK
	uint4 mask = uint4(FbMask);
	uint4 out8 = (uint4(float4(rgb, alphaOut)) & ~mask) | (uint4(Cd) & mask);
	rgb = float3(out8.rgb);
	alphaOut = float(out8.a);
#endif

#if PS_ZCLAMP
	depth = min(depth, TA_MaxDepth_Af.z);
#endif
#if PS_ZFLOOR
	depth = floor(depth * exp2(32.0)) * exp2(-32.0);
#endif

	float4 result;
#if PS_COLCLIP_HW
	result.rgb = rgb / 65535.0;
#else
	result.rgb = rgb / 255.0;
#endif
#if PS_RTA_CORRECTION
	result.a = min(alphaOut / 128.0, 1.0);
#else
	result.a = alphaOut / 255.0;
#endif
#if PS_NO_COLOR
	result = float4(0.0, 0.0, 0.0, 0.0);
#endif

#if PS_ROV_COLOR
	RovColor[pixel] = result;
#endif
#if HAS_TARGET0
	output.c0 = result;
#endif
#if PS_ROV_DEPTH == 1
	RovDepth[pixel] = depth;
#endif
#if DUAL_SOURCE
	output.c1 = second;
#elif DEPTH_AS_COLOUR
	output.c1 = depth.xxxx;
#endif
#if HAS_DEPTH_OUTPUT
	output.depth = depth;
#endif
	return output;
#endif
}

#endif
