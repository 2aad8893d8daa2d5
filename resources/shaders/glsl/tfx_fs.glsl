// ---- Hardware draw, pixel stage ---------------------------------------------------------------
// The interface of the pixel stage of every GS draw: what the vertex stage hands over, the pixel
// constants cb_ps, the textures (0 source, 1 palette, 2 colour target, 3 primitive-id image,
// 4 depth target), the rasterizer-ordered images on Vulkan, and the two colour outputs of
// dual-source blending. Its macros are the PS_ fields of the pixel-shader key.
//
// The GS pixel pipeline itself (texture functions, alpha test, blending, destination alpha,
// dithering, shuffles ...) belongs to the shared hardware-draw shader; this body only outputs the
// vertex colour, modulated by the texture when there is one and fogged when the key asks.

#ifdef FRAGMENT_SHADER

#ifndef PS_TFX
#define PS_TFX 4
#endif
#ifndef PS_IIP
#define PS_IIP 1
#endif
#ifndef PS_NO_COLOR1
#define PS_NO_COLOR1 1
#endif
#ifndef PS_ROV_COLOR
#define PS_ROV_COLOR 0
#endif
#ifndef PS_ROV_DEPTH
#define PS_ROV_DEPTH 0
#endif

TFX_PS_CONSTANTS_BLOCK cb_ps
{
	vec4 FogColor_AREF;
	vec4 WH;
	vec4 TA_MaxDepth_Af;
	ivec4 FbMask;
	vec4 HalfTexel;
	vec4 MinMax;
	vec4 LODParams;
	vec4 STRange;
	ivec4 ChannelShuffle;
	vec2 ChannelShuffleOffset;
	vec2 TCOffsetHack;
	vec2 STScale;
	vec4 DitherMatrix[4];
	vec4 ScaleFactor;
	float LineCovScale;
};

TFX_TEXTURE_BINDING(0) uniform sampler2D Texture;
TFX_TEXTURE_BINDING(1) uniform FETCH_TEXTURE Palette;

#if PS_ROV_COLOR && defined(API_VULKAN)
layout(set = 1, binding = 5, rgba8) uniform coherent image2D RovColor;
#endif
#if PS_ROV_DEPTH && defined(API_VULKAN)
layout(set = 1, binding = 6, r32f) uniform coherent image2D RovDepth;
#endif

#if PS_IIP
#define TFX_COLOUR_INTERPOLATION
#else
#define TFX_COLOUR_INTERPOLATION flat
#endif

INTERSTAGE(0) in vec4 vs_tex;
INTERSTAGE(1) TFX_COLOUR_INTERPOLATION in vec4 vs_colour;

layout(location = 0, index = 0) out vec4 SV_Target0;
#if !PS_NO_COLOR1
layout(location = 0, index = 1) out vec4 SV_Target1;
#endif

#ifndef ps_main
#define ps_main main
#endif

void ps_main()
{
	vec4 colour = vs_colour / 255.0;
#if PS_TFX != 4
	colour *= texture(Texture, vs_tex.xy / vs_tex.z);
#endif
#if PS_FOG
	colour.rgb = mix(FogColor_AREF.rgb / 255.0, colour.rgb, vs_tex.w);
#endif
	SV_Target0 = colour;
#if !PS_NO_COLOR1
	SV_Target1 = vec4(colour.a);
#endif
}

#endif
// ---- end of the hardware draw's pixel stage ---------------------------------------------------
