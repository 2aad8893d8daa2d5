// A small portable vocabulary for the sharpening header ffx_cas.h, in the style of AMD's
// FidelityFX headers: short names for scalar and vector types, bit casts, splats and the few
// helpers the filter uses. GLSL by default, HLSL when A_HLSL is defined; the header is spliced
// into the shader source in place of its include line before compilation.

#if defined(A_HLSL)
#define AF1 float
#define AF2 float2
#define AF3 float3
#define AF4 float4
#define AU1 uint
#define AU2 uint2
#define AU4 uint4
#define AI2 int2

// The float a 32-bit constant word holds.
AF1 AF1_AU1(AU1 x)
{
	return asfloat(x);
}

AF2 AF2_AU2(AU2 x)
{
	return asfloat(x);
}
#else
#define AF1 float
#define AF2 vec2
#define AF3 vec3
#define AF4 vec4
#define AU1 uint
#define AU2 uvec2
#define AU4 uvec4
#define AI2 ivec2

// The float a 32-bit constant word holds.
AF1 AF1_AU1(AU1 x)
{
	return uintBitsToFloat(x);
}

AF2 AF2_AU2(AU2 x)
{
	return uintBitsToFloat(x);
}
#endif

// The scalar in every component (HLSL has no one-argument vector constructor).
AF3 AF3_(AF1 x)
{
	return AF3(x, x, x);
}

AF3 AMin3F3(AF3 a, AF3 b, AF3 c)
{
	return min(a, min(b, c));
}

AF3 AMax3F3(AF3 a, AF3 b, AF3 c)
{
	return max(a, max(b, c));
}

AF3 ASatF3(AF3 x)
{
	return clamp(x, AF3_(0.0), AF3_(1.0));
}

AF3 ARcpF3(AF3 x)
{
	return AF3_(1.0) / x;
}
