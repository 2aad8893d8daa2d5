// ---- Hardware draw, vertex stage --------------------------------------------------------------
// The interface of the vertex stage of every GS draw: the vertex as the renderer stores it
// (32 bytes), read as attributes or, when the shader expands points, lines and sprites itself
// (VS_EXPAND not 0), from the vertex storage block at the draw's offsets; the vertex constants
// cb_vs; and what it hands the pixel stage. The stage's macros are VS_FST, VS_IIP, VS_POINT_SIZE,
// VS_EXPAND and, on Vulkan, VS_TME and VS_PROVOKING_VERTEX_LAST. Positions from cb_vs are already
// in target row order on both APIs.
//
// The expansion and texture-coordinate arithmetic belong to the shared hardware-draw shader; this
// body only places the vertex and passes its attributes on.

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
	uint fog; // fog in the top byte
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

// Texture coordinates (s, t, q, fog) and the colour, 0-255 per channel.
INTERSTAGE(0) out vec4 vs_tex;
INTERSTAGE(1) TFX_COLOUR_INTERPOLATION out vec4 vs_colour;

GSVertex LoadVertex()
{
	GSVertex v;
#if VS_EXPAND == 5
	// The draw's 16-bit indices, two to a word, fetched here.
	uint position = base_index + uint(VERTEX_INDEX);
	uint index = (indices[position >> 1] >> ((position & 1u) * 16u)) & 0xFFFFu;
	v = vertices[base_vertex + index];
#elif VS_EXPAND != 0
	v = vertices[base_vertex + uint(VERTEX_INDEX)];
#else
	v.st = a_st;
	v.rgba = a_rgba.r | (a_rgba.g << 8) | (a_rgba.b << 16) | (a_rgba.a << 24);
	v.q = a_q;
	v.xy = a_xy.x | (a_xy.y << 16);
	v.z = a_z;
	v.uv = a_uv.x | (a_uv.y << 16);
	v.fog = uint(a_fog.a * 255.0) << 24;
#endif
	return v;
}

#ifndef vs_main
#define vs_main main
#endif

void vs_main()
{
	GSVertex v = LoadVertex();
	vec2 position = (vec2(uvec2(v.xy & 0xFFFFu, v.xy >> 16)) - vertex_offset) * vertex_scale;
	float depth = float(min(v.z, max_depth)) * exp2(-32.0);
	gl_Position = vec4(position, CLIP_DEPTH(depth), 1.0);

#if VS_FST
	vec2 st = vec2(uvec2(v.uv & 0xFFFFu, v.uv >> 16)) * texture_scale;
	vs_tex = vec4(st, 1.0, float(v.fog >> 24) / 255.0);
#else
	vs_tex = vec4(v.st, v.q, float(v.fog >> 24) / 255.0);
#endif
	vs_colour = vec4(v.rgba & 0xFFu, (v.rgba >> 8) & 0xFFu, (v.rgba >> 16) & 0xFFu, v.rgba >> 24);
#if VS_POINT_SIZE
	gl_PointSize = point_size.x;
#endif
}

#endif
// ---- end of the hardware draw's vertex stage --------------------------------------------------
