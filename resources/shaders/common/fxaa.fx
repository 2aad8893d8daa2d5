// Fast approximate anti-aliasing of the finished frame, after the algorithm Timothy Lottes
// published as FXAA 3.11 (quality variant): find the pixels on a luma edge, walk along the edge
// to both of its ends, and re-sample each pixel part of the way across the edge, by how far it is
// from the nearer end; thin features get a sub-pixel blend on top.
//
// Read as it is by the devices, after their own header and one of these macros:
//   FXAA_GLSL_130  OpenGL: the program's entry is main, the source on texture unit 0
//   FXAA_GLSL_VK   Vulkan: the entry is ps_main (renamed to main), the source at set 0, binding 0
//   FXAA_HLSL      Direct3D: the entry is main, the source in t0 with its sampler in s0
// The vertex stage is the utility one, which hands over the texture coordinate. The body below
// is written in the words both languages share; each branch here supplies the rest.

#if defined(FXAA_GLSL_130) || defined(FXAA_GLSL_VK)
#if defined(FXAA_GLSL_130)
layout(binding = 0) uniform sampler2D u_source;
in vec2 v_tex;
#else
layout(set = 0, binding = 0) uniform sampler2D u_source;
layout(location = 0) in vec2 v_tex;
#endif

layout(location = 0) out vec4 o_col;

#define FXAA_CONST const
#define FxaaSample(uv) textureLod(u_source, uv, 0.0)
#define FxaaTexelSize() (1.0 / vec2(textureSize(u_source, 0)))
#elif defined(FXAA_HLSL)
Texture2D Texture : register(t0);
SamplerState TextureSampler : register(s0);

#define vec2 float2
#define vec3 float3
#define vec4 float4
// A plain const global would be a constant-buffer member in HLSL.
#define FXAA_CONST static const
#define FxaaSample(uv) Texture.SampleLevel(TextureSampler, uv, 0.0)

vec2 FxaaTexelSize()
{
	uint width, height;
	Texture.GetDimensions(width, height);
	return 1.0 / vec2(width, height);
}
#else
#error "fxaa.fx needs FXAA_GLSL_130, FXAA_GLSL_VK or FXAA_HLSL"
#endif

// Edges with less contrast than this share of the brightest luma around, or than the absolute
// floor, are left alone.
FXAA_CONST float kEdgeThreshold = 0.125;
FXAA_CONST float kEdgeThresholdFloor = 0.0312;
// How much of the sub-pixel blend is applied (0 none, 1 all).
FXAA_CONST float kSubpixelStrength = 0.75;
// Steps of the walk along an edge, in texels: fine near the pixel, coarser further out.
FXAA_CONST int kSearchSteps = 12;
#if defined(FXAA_HLSL)
static const float kSearchStep[12] = {1.0, 1.0, 1.0, 1.0, 1.0, 1.5, 2.0, 2.0, 2.0, 2.0, 4.0, 8.0};
#else
const float kSearchStep[12] = float[12](1.0, 1.0, 1.0, 1.0, 1.0, 1.5, 2.0, 2.0, 2.0, 2.0, 4.0, 8.0);
#endif

float Luma(vec3 c)
{
	return dot(c, vec3(0.299, 0.587, 0.114));
}

float LumaAt(vec2 uv)
{
	return Luma(FxaaSample(uv).rgb);
}

vec4 Fxaa(vec2 uv)
{
	vec2 texel = FxaaTexelSize();
	vec4 centre = FxaaSample(uv);
	float m = Luma(centre.rgb);
	float n = LumaAt(uv + vec2(0.0, -texel.y));
	float s = LumaAt(uv + vec2(0.0, texel.y));
	float w = LumaAt(uv + vec2(-texel.x, 0.0));
	float e = LumaAt(uv + vec2(texel.x, 0.0));

	float highest = max(m, max(max(n, s), max(w, e)));
	float lowest = min(m, min(min(n, s), min(w, e)));
	float contrast = highest - lowest;
	if (contrast < max(kEdgeThresholdFloor, highest * kEdgeThreshold))
		return centre;

	float nw = LumaAt(uv + vec2(-texel.x, -texel.y));
	float ne = LumaAt(uv + vec2(texel.x, -texel.y));
	float sw = LumaAt(uv + vec2(-texel.x, texel.y));
	float se = LumaAt(uv + vec2(texel.x, texel.y));

	// An edge runs along the direction in which the second differences are smaller.
	float acrossRows = abs(n + s - 2.0 * m) * 2.0 + abs(ne + se - 2.0 * e) + abs(nw + sw - 2.0 * w);
	float acrossColumns = abs(w + e - 2.0 * m) * 2.0 + abs(nw + ne - 2.0 * n) + abs(sw + se - 2.0 * s);
	bool horizontal = acrossRows >= acrossColumns;

	// The neighbour on the steeper side is the other side of the edge.
	float before = horizontal ? n : w;
	float after = horizontal ? s : e;
	float gradientBefore = before - m;
	float gradientAfter = after - m;
	bool towardsBefore = abs(gradientBefore) >= abs(gradientAfter);
	float gradient = 0.25 * max(abs(gradientBefore), abs(gradientAfter));
	float across = horizontal ? texel.y : texel.x;
	float edgeLuma;
	if (towardsBefore)
	{
		across = -across;
		edgeLuma = 0.5 * (before + m);
	}
	else
	{
		edgeLuma = 0.5 * (after + m);
	}

	// Walk both ways along the line half a texel across, until the luma there leaves the edge's.
	vec2 onEdge = uv + (horizontal ? vec2(0.0, 0.5 * across) : vec2(0.5 * across, 0.0));
	vec2 along = horizontal ? vec2(texel.x, 0.0) : vec2(0.0, texel.y);
	vec2 end1 = onEdge - along;
	vec2 end2 = onEdge + along;
	float delta1 = LumaAt(end1) - edgeLuma;
	float delta2 = LumaAt(end2) - edgeLuma;
	bool done1 = abs(delta1) >= gradient;
	bool done2 = abs(delta2) >= gradient;
	for (int i = 1; i < kSearchSteps && !(done1 && done2); i++)
	{
		if (!done1)
		{
			end1 -= along * kSearchStep[i];
			delta1 = LumaAt(end1) - edgeLuma;
			done1 = abs(delta1) >= gradient;
		}
		if (!done2)
		{
			end2 += along * kSearchStep[i];
			delta2 = LumaAt(end2) - edgeLuma;
			done2 = abs(delta2) >= gradient;
		}
	}

	float distance1 = horizontal ? uv.x - end1.x : uv.y - end1.y;
	float distance2 = horizontal ? end2.x - uv.x : end2.y - uv.y;
	bool nearer1 = distance1 < distance2;
	float nearest = min(distance1, distance2);
	float span = distance1 + distance2;

	// Only the end where the luma moves away from the centre's side closes this edge.
	bool centreDarker = m < edgeLuma;
	bool endMatches = ((nearer1 ? delta1 : delta2) < 0.0) != centreDarker;
	float offset = endMatches ? 0.5 - nearest / span : 0.0;

	// Thin lines and dots: blend by how far the centre stands out of its neighbourhood.
	float neighbourhood = (2.0 * (n + s + w + e) + nw + ne + sw + se) / 12.0;
	float standout = clamp(abs(neighbourhood - m) / contrast, 0.0, 1.0);
	float eased = (-2.0 * standout + 3.0) * standout * standout;
	offset = max(offset, eased * eased * kSubpixelStrength);

	vec2 resampled = uv + (horizontal ? vec2(0.0, offset * across) : vec2(offset * across, 0.0));
	return vec4(FxaaSample(resampled).rgb, centre.a);
}

#if defined(FXAA_HLSL)
vec4 main(vec4 position : SV_Position, vec2 uv : TEXCOORD0) : SV_Target0
{
	return Fxaa(uv);
}
#else
#if defined(FXAA_GLSL_VK)
void ps_main()
#else
void main()
#endif
{
	o_col = Fxaa(v_tex);
}
#endif
