// ---- Hardware draw, pixel stage ---------------------------------------------------------------
// The GS pixel pipeline of every hardware draw, in the GS's order: texture (addressing, palette,
// alpha expansion, filtering), texture function, fog, antialiased-edge coverage, alpha test,
// destination-alpha test, depth (software test, clamp, floor), blending, dither, colour clamp or
// wrap, frame format and frame mask. Colours are worked in GS units (0-255 per channel) and
// turned into the target's encoding only at the output: unorm bytes, alpha x 255 / 128 when the
// target holds corrected alpha (PS_RTA_CORRECTION), and the 16-bit byte values of the colour-clip
// target (PS_COLCLIP_HW, rgb / 65535).
//
// Textures: 0 source, 1 palette, 2 colour target, 3 primitive-id image, 4 depth target (or its
// colour copy). The two outputs feed dual-source blending when PS_NO_COLOR1 is 0.
//
// Blending. The GS equation is ((A - B) * C >> 7) + D with A, B, D each Cs, Cd or 0 and C each As,
// Ad or FIX, then clamped (COLCLAMP 1) or wrapped to 8 bits. The setup splits it between this
// stage and the fixed-function unit, and the key tells which part is here:
//   - A, B and D in the key are what this stage computes. All three Cs (the key's zero) means the
//     stage passes Cs on and the fixed-function unit blends (hardware blending, PS_BLEND_HW
//     shaping Cs for factors the unit cannot express). Otherwise the stage computes the equation
//     with the selectors it was given: the whole equation when one of them is Cd (the destination
//     is read), or the (A - B) * C part when the setup moved Cd into the unit (accumulation, the
//     unit adds or subtracts Cd with factors 1 and 1), or a share of it with PS_BLEND_MIX.
//   - PS_ROUND_INV rounds the computed part up for the unit's reverse subtract, so that
//     Cd - X equals the GS's rounded-down Cd - (Cs * C >> 7).
//   - PS_DITHER_ADJUST (mixed blends): the dither rides on this stage's part, negated when the
//     unit subtracts the part.
//   - PS_PABE: pixels whose alpha has bit 7 clear are not blended; under accumulation the second
//     output is the unit's destination factor and is 0 for them.
// Hardware modes (PS_BLEND_MIX 0), with Alpha the C factor (As or FIX over 128):
//   1 SRC_ONE_DST_FACTOR       Cs = 1: the unit forms Cd * (1 + Alpha) from Cs * Cd + Cd * Alpha.
//   2 SRC_ALPHA_DST_FACTOR     Cs = Alpha - 1 (from 0): the part of Cd * Alpha above Cd.
//   3 SRC_DOUBLE               Cs x 255 / 128 (less when a channel exceeds 128): the unit's
//                              destination alpha counts 255 where the GS counts 128.
//   Modes 4-6 draw half the result; the extra pass then adds the target to itself.
//   4 SRC_HALF_ONE_DST_FACTOR  Cs = 1/2, second output Alpha / 2: the unit forms Cd / 2 plus or
//                              minus Cd times half the factor (the second output, or its own Ad).
//   5 SRC_INV_DST_BLEND_HALF   Cs x Alpha / 2, second output (Alpha - 1) / 2: half of
//                              Cs * Alpha - Cd * (Alpha - 1), the unit subtracting.
//   6 INV_SRC_DST_BLEND_HALF   Cs x (Alpha - 1) / 2, second output Alpha / 2: half of
//                              Cd * Alpha - Cs * (Alpha - 1), the unit subtracting in reverse.
// Mixed modes (PS_BLEND_MIX 1 or 2): the stage computes its selectors' part and the second output
// carries the rest for the unit: 1 BMIX1_ALPHA_HIGH_ONE (A - B) * C with the whole factor, the
// factor's excess above one (C - 1) as the unit's destination factor; 2 BMIX1_SRC_HALF half of
// (A - B) * C with the factor clamped to one, an approximation (the exact form needs Cd here);
// 3 BMIX2_OVERFLOW Cs + Cs * C, clamped, and the unit subtracts Cd times the second output: the
// factor, less what the clamp cut off (exact while Cs + Cs * C stays below 256).
//
// Alpha test failures by PS_AFAIL: KEEP discards; FB_ONLY keeps the depth (written back from the
// depth texture); ZB_ONLY writes the destination colour back; RGB_ONLY keeps the destination
// alpha; RGB_ONLY_DSB hands the unit a second-output alpha of 0, and of 1 for passing pixels (the
// setup blends alpha with it); RGB_ONLY_SW_Z keeps alpha and depth.
//
// Destination-alpha test by PS_DATE: 1 and 2 write the primitive id (red, blended with min) of
// the pixels where this primitive leaves an alpha that fails the test for later ones; 3 discards
// a primitive later than the one stored for the pixel; 5 and 6 read the destination alpha.
//
// PS_ROV_COLOR and PS_ROV_DEPTH (Vulkan only) read and write the targets as images instead of
// outputs; on OpenGL both are always 0.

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
#ifndef PS_FST
#define PS_FST 0
#endif
#ifndef PS_SHUFFLE
#define PS_SHUFFLE 0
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
#ifndef PS_ROV_DEPTH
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
#define AFAIL_KEEPS_DEPTH (PS_ATST != 0 && (PS_AFAIL == 1 || PS_AFAIL == 5))
#define SW_DEPTH_TEST (PS_ZTST == 2 || PS_ZTST == 3)
#define NEEDS_DEPTH (AFAIL_KEEPS_DEPTH || SW_DEPTH_TEST || PS_AA1 == 3)
#define WRITES_DEPTH (NEEDS_DEPTH || PS_ZCLAMP || PS_ZFLOOR)
#define USE_FETCH (NEEDS_RT && DST_READ_MODE == DST_READ_FRAMEBUFFER_FETCH && PS_NO_COLOR1 && !PS_ROV_COLOR)
#define USE_ATTACHMENT (NEEDS_RT && DST_READ_MODE == DST_READ_INPUT_ATTACHMENT && !PS_ROV_COLOR)
#define PALETTE (PS_PAL_FMT != 0)
#define REGION_S (PS_WMS >= 2)
#define REGION_T (PS_WMT >= 2)
// The texture holds only the region of the GS texture on that axis, or (a target's texture) holds
// the GS texture at the region's place: the shader wraps and reads the texel itself.
#define REGION_SOURCE (PS_ADJS || PS_ADJT || PS_REGION_RECT)
#define MANUAL_FILTER (PS_LTF && (PALETTE || REGION_S || REGION_T || REGION_SOURCE || PS_AEM_FMT != 0))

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
#if NEEDS_RT && !USE_FETCH && !USE_ATTACHMENT && !PS_ROV_COLOR
TFX_TEXTURE_BINDING(2) uniform FETCH_TEXTURE RtSampler;
#endif
#if PS_DATE == 3
TFX_TEXTURE_BINDING(3) uniform FETCH_TEXTURE PrimIDSampler;
#endif
#if NEEDS_DEPTH && !PS_ROV_DEPTH
TFX_TEXTURE_BINDING(4) uniform FETCH_TEXTURE DepthSampler;
#endif
#if USE_ATTACHMENT
layout(input_attachment_index = 0, set = 1, binding = 2) uniform subpassInput RtAttachment;
#endif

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
INTERSTAGE(2) noperspective in float vs_coverage;

// A Vulkan draw that writes no colour may have no colour attachment: it declares no output.
#if defined(API_VULKAN) && PS_NO_COLOR && PS_NO_COLOR1 && !USE_FETCH && PS_DATE != 1 && PS_DATE != 2
#define HAS_COLOUR_OUTPUT 0
#else
#define HAS_COLOUR_OUTPUT 1
#endif

#if USE_FETCH
layout(location = 0) inout vec4 SV_Target0;
#elif HAS_COLOUR_OUTPUT
layout(location = 0, index = 0) out vec4 SV_Target0;
#endif
#if !PS_NO_COLOR1
layout(location = 0, index = 1) out vec4 SV_Target1;
#endif

// ------------------------------------------------------------------------------------------------
// The destination and the depth target.

vec4 g_destination; // 0-1 as stored

vec4 ReadDestination()
{
#if PS_ROV_COLOR && defined(API_VULKAN)
	return imageLoad(RovColor, ivec2(gl_FragCoord.xy));
#elif USE_FETCH
	return SV_Target0;
#elif USE_ATTACHMENT
	return subpassLoad(RtAttachment);
#elif NEEDS_RT
	return texelFetch(RtSampler, ivec2(gl_FragCoord.xy), 0);
#else
	return vec4(0.0);
#endif
}

// The destination in GS units: bytes, alpha uncorrected, the colour-clip target's 16-bit values.
vec4 DestinationGS()
{
	vec4 d = g_destination;
#if PS_COLCLIP_HW
	vec3 rgb = floor(d.rgb * 65535.0 + 0.5);
#else
	vec3 rgb = floor(d.rgb * 255.0 + 0.5);
#endif
#if PS_RTA_CORRECTION
	float a = floor(d.a * 128.0 + 0.5);
#else
	float a = floor(d.a * 255.0 + 0.5);
#endif
#if PS_DST_FMT == 1
	a = 128.0; // a 24-bit frame reads as alpha 0x80
#endif
	return vec4(rgb, a);
}

#if NEEDS_DEPTH
float ReadDepth()
{
#if PS_ROV_DEPTH && defined(API_VULKAN)
	return imageLoad(RovDepth, ivec2(gl_FragCoord.xy)).r;
#else
	return texelFetch(DepthSampler, ivec2(gl_FragCoord.xy), 0).r;
#endif
}
#endif

// ------------------------------------------------------------------------------------------------
// Texture.

#if PS_TFX != 4
// The mip level the draw samples, counted from the texture's level 0 (the first level the draw
// reads, LODParams.z); set once per pixel by ps_main when the level of detail is the GS's.
float g_level = 0.0;
#if !PS_FST
// Whether Q is the same over the primitive (every sprite: the GS takes the second vertex's); set
// once per pixel by ps_main.
bool g_uniform_q = true;
#endif

// GS coordinates (texels of 2^TW x 2^TH) to the texture's normalised coordinates.
vec2 ToTexture(vec2 texel)
{
	return texel / WH.xy * STScale;
}

#if PS_MANUAL_LOD
// log2 as the GS approximates it: a polynomial on the mantissa in [1, 2) plus the exponent, the
// sign ignored, so that a pixel takes the level the GS takes even where the true log2 would round
// the other way.
float GSLog2(float q)
{
	uint bits = floatBitsToUint(q);
	float e = float(int((bits >> 23) & 0xFFu) - 127);
	float m = uintBitsToFloat((bits & 0x007FFFFFu) | 0x3F800000u);
	return (m - 1.0) * (2.2833028 + m * (-1.0491306 + m * 0.204446)) + e;
}

// The GS's level of detail at a pixel, as a level of the texture: K - 2^L x log2(Q), or K alone
// for fixed-point coordinates (their level is fixed); within the levels the texture holds (the
// first and last the draw reads). Whether it takes the nearest level or blends two is the
// sampler's mipmap mode, which the renderer set from MMIN.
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
vec4 SampleAnisotropic(vec2 uv)
{
	vec2 size = vec2(textureSize(Texture, 0));
	vec2 dx = dFdx(uv), dy = dFdy(uv);
	float lx = length(dx * size), ly = length(dy * size);
	float longer = max(lx, ly), shorter = max(min(lx, ly), 1.0e-6);
	float count = min(ceil(longer / shorter), float(PS_ANISOTROPIC_FILTERING));
	vec2 axis = lx >= ly ? dx : dy;
	float level = max(log2(max(longer / count, 1.0e-6)), 0.0);
	vec4 sum = vec4(0.0);
	int n = int(count);
	for (int i = 0; i < n; i++)
		sum += textureLod(Texture, uv + axis * ((float(i) + 0.5) / count - 0.5), level);
	return sum / count;
}
#endif

// A filtered sample at the draw's level: the GS's (manual), the device's from the coordinates'
// footprint (automatic, or anisotropic in the shader), else level 0.
vec4 SampleLevel(vec2 uv)
{
#if PS_MANUAL_LOD
	return textureLod(Texture, uv, g_level);
#elif PS_ANISOTROPIC_FILTERING > 1
	return SampleAnisotropic(uv);
#elif PS_AUTOMATIC_LOD
	return SAMPLE_FILTERED(Texture, uv);
#else
	return textureLod(Texture, uv, 0.0);
#endif
}

// One texel index on an axis whose texture holds only the region [first, first + width) of the
// GS texture (start = first / size, stretch = size / width): wrapped or clamped as the texture it
// is, counted from the region's first texel.
int RegionTexel(int t, int mode, float size, float start, float stretch)
{
	int first = int(round(start * size));
	int width = max(int(round(size / stretch)), 1);
	t -= first;
	return mode == 0 ? int(mod(float(t), float(width))) : clamp(t, 0, width - 1);
}

// One texel of the GS texture, wrapped by the modes of both axes.
ivec2 WrapTexel(ivec2 texel)
{
	ivec2 size = ivec2(WH.xy);
	ivec2 wrapped;
	int modes[2] = int[2](PS_WMS, PS_WMT);
	bool inRegion[2] = bool[2](PS_ADJS != 0, PS_ADJT != 0);
	for (int axis = 0; axis < 2; axis++)
	{
		int t = texel[axis];
		int mode = modes[axis];
		if (inRegion[axis])
			t = RegionTexel(t, mode, WH[axis], STRange[axis], STRange[axis + 2]);
		else if (mode == 0)
			t = t & (size[axis] - 1);
		else if (mode == 1)
			t = clamp(t, 0, size[axis] - 1);
		else if (mode == 2)
			t = clamp(t, int(MinMax[axis] * WH[axis]), int(MinMax[axis + 2] * WH[axis]));
		else
			t = (t & int(MinMax[axis])) | int(MinMax[axis + 2]);
		wrapped[axis] = t;
	}
	return wrapped;
}

// Palette entry (0-1) of an index 0-255.
vec4 PaletteEntry(uint index)
{
#if PS_PAL_FMT == 1
	index &= 0xFu;
#elif PS_PAL_FMT == 2
	index >>= 4;
#endif
	return texelFetch(Palette, ivec2(int(index), 0), 0);
}

// Alpha expansion of 24- and 16-bit texels with TEXA, in GS units.
vec4 ExpandAlpha(vec4 c)
{
#if PS_AEM_FMT == 1
	c.a = (PS_AEM != 0 && all(equal(c.rgb, vec3(0.0)))) ? 0.0 : floor(TA_MaxDepth_Af.x * 255.0 + 0.5);
#elif PS_AEM_FMT == 2
	float ta = c.a >= 128.0 ? TA_MaxDepth_Af.y : TA_MaxDepth_Af.x;
	c.a = (PS_AEM != 0 && all(lessThan(c.rgb, vec3(8.0)))) ? 0.0 : floor(ta * 255.0 + 0.5);
#endif
	return c;
}

vec4 FromTextureTexel(vec4 c);

// The texel of the host texture that holds GS texel (already wrapped).
ivec2 HostTexel(ivec2 wrapped)
{
#if PS_REGION_RECT
	// Texels from the region's origin at the texture's scale, never past the region's last.
	vec2 host = clamp(STRange.xy + (vec2(wrapped) + 0.5) * (WH.zw / WH.xy), STRange.xy, STRange.zw);
#else
	vec2 host = (vec2(wrapped) + 0.5) / WH.xy * STScale * vec2(textureSize(Texture, 0));
#endif
	return ivec2(host);
}

// One texel in GS units.
vec4 FetchTexel(ivec2 texel)
{
	return FromTextureTexel(texelFetch(Texture, HostTexel(WrapTexel(texel)), 0));
}

// The bytes (0-255) of a texel as read: a sampled depth made colour (16 bits as RGB5A1; a depth
// buffer that a colour texture holds, PS_DEPTH_FMT 3, is read as it is).
vec4 TexelBytes(vec4 c)
{
#if PS_DEPTH_FMT == 1 || PS_DEPTH_FMT == 2
	uint z = c.r >= 1.0 ? 0xFFFFFFFFu : uint(max(c.r, 0.0) * exp2(32.0));
#if PS_DEPTH_FMT == 1
	c = vec4(uvec4(z & 0xFFu, (z >> 8) & 0xFFu, (z >> 16) & 0xFFu, z >> 24)) / 255.0;
#else
	c = vec4(uvec4((z & 0x1Fu) << 3, ((z >> 5) & 0x1Fu) << 3, ((z >> 10) & 0x1Fu) << 3, (z & 0x8000u) != 0u ? 0x80u : 0u)) / 255.0;
#endif
#endif
	return floor(c * 255.0 + 0.5);
}

#if PS_CHANNEL_FETCH != 0 || PS_URBAN_CHAOS_HLE || PS_TALES_OF_ABYSS_HLE
// A channel shuffle reads a target's bytes as 8-bit indices: the byte the GS's 8-bit view finds
// at this place, which the palette (when there is one) turns into the colour.
uint ChannelIndex(vec4 b)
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
vec4 FromTextureTexel(vec4 c)
{
#if PS_CHANNEL_FETCH == 5
	c = TexelBytes(c);
	c.a = 0.0;
#elif PS_CHANNEL_FETCH != 0 || PS_URBAN_CHAOS_HLE || PS_TALES_OF_ABYSS_HLE
	uint index = ChannelIndex(TexelBytes(c));
#if PALETTE
	c = floor(PaletteEntry(index) * 255.0 + 0.5);
#else
	c = vec4(float(index));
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

// The texel the GS takes at st (texels of the GS texture, before any level).
vec2 SnappedTexel(vec2 st)
{
#if PS_TCOFFSETHACK
	st += TCOffsetHack;
#endif
	vec2 texel = st * WH.xy;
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

vec4 SampleTexture(vec2 st)
{
	vec2 texel = SnappedTexel(st);
#if !PS_MANUAL_LOD && !PS_AUTOMATIC_LOD
	// The GS weighs neighbouring texels by the top four bits of the fraction: a filter, the
	// shader's or the sampler's, sees the coordinate at that step. (The nearest texel is the same.)
	texel = floor(texel * 16.0) / 16.0;
#endif
#if MANUAL_FILTER
	// The GS's bilinear filter: four texels, weights of the texel fraction, each step truncated.
	vec2 base = texel - 0.5;
	ivec2 i = ivec2(floor(base));
	vec2 f = base - floor(base);
	vec4 c00 = FetchTexel(i), c10 = FetchTexel(i + ivec2(1, 0));
	vec4 c01 = FetchTexel(i + ivec2(0, 1)), c11 = FetchTexel(i + ivec2(1, 1));
	return floor(mix(floor(mix(c00, c10, f.x)), floor(mix(c01, c11, f.x)), f.y));
#elif PALETTE || REGION_S || REGION_T || REGION_SOURCE || PS_AEM_FMT != 0 || PS_DEPTH_FMT == 1 || PS_DEPTH_FMT == 2
	return FetchTexel(ivec2(floor(texel)));
#else
	// Repeat and clamp are the sampler's; so is its bilinear filter.
	return FromTextureTexel(SampleLevel(ToTexture(texel)));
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
uint Encode16(vec4 c)
{
	uvec4 u = uvec4(clamp(c, 0.0, 255.0));
	return (u.r >> 3) | ((u.g >> 3) << 5) | ((u.b >> 3) << 10) | ((u.a >> 7) << 15);
}

// A 16-bit texel as the GS reads it: 5-bit channels, alpha from TEXA.
vec4 Decode16(uint v)
{
	vec4 c = vec4(float((v & 0x1Fu) << 3), float(((v >> 5) & 0x1Fu) << 3), float(((v >> 10) & 0x1Fu) << 3), 0.0);
	bool black = all(equal(c.rgb, vec3(0.0)));
	if ((v & 0x8000u) != 0u)
		c.a = floor(TA_MaxDepth_Af.y * 255.0 + 0.5);
	else
		c.a = (PS_AEM != 0 && black) ? 0.0 : floor(TA_MaxDepth_Af.x * 255.0 + 0.5);
	return c;
}

#if PS_READ16_SRC || PS_SHUFFLE_SAME
// Block numbers within a page, by block row and column: 32-bit formats (8 x 4 blocks of 8 x 8),
// 16-bit formats (4 x 8 blocks of 16 x 8).
const int Blocks32[32] = int[32](0, 1, 4, 5, 16, 17, 20, 21, 2, 3, 6, 7, 18, 19, 22, 23, 8, 9, 12, 13, 24, 25, 28, 29,
	10, 11, 14, 15, 26, 27, 30, 31);
const int Blocks16[32] = int[32](0, 2, 8, 10, 1, 3, 9, 11, 4, 6, 12, 14, 5, 7, 13, 15, 16, 18, 24, 26, 17, 19, 25, 27,
	20, 22, 28, 30, 21, 23, 29, 31);

// The 16-bit texel (of a 64 x 64 page) whose memory is the low half of 32-bit pixel p (of the
// 64 x 32 page at the same place); the high half is 8 texels to its right.
ivec2 Low16Of32(ivec2 p)
{
	int block = Blocks32[(p.y >> 3) * 8 + (p.x >> 3)];
	int at = 0;
	for (int i = 0; i < 32; i++)
		at = Blocks16[i] == block ? i : at;
	return ivec2((at & 3) * 16 + (p.x & 7), (at >> 2) * 8 + (p.y & 7));
}

vec4 TexelAt(ivec2 texel)
{
	return TexelBytes(texelFetch(Texture, HostTexel(WrapTexel(texel)), 0));
}
#endif

// The colours (GS units, before the texture function) of the pixel's two halves: x the low
// half, y the high half.
void ShuffleTexels(vec2 st, out vec4 low, out vec4 high)
{
	vec2 texel = floor(SnappedTexel(st));
#if PS_READ16_SRC || PS_SHUFFLE_SAME
	// The texture counts 16-bit pixels: the draw was halved vertically (twice as many texel rows
	// as pixel rows) unless it was halved across. A real 16-bit texel is held expanded (alpha
	// from TEXA), a 32-bit one as it is.
	vec2 step = abs(vec2(dFdx(st.x), dFdy(st.y)) * WH.xy) * ScaleFactor.z;
	bool across = step.x > step.y * 1.5;
	ivec2 t = ivec2(texel);
	ivec2 page = across ? ivec2(t.x >> 7, t.y >> 5) : ivec2(t.x >> 6, t.y >> 6);
	ivec2 inPage = across ? ivec2((t.x >> 1) & 63, t.y & 31) : ivec2(t.x & 63, (t.y & 63) >> 1);
	ivec2 first = page * 64 + Low16Of32(inPage);
	low = TexelAt(first);
	high = TexelAt(first + ivec2(8, 0));
#else
#if PS_TEX_IS_FB
	// The draw reads the target it writes, each pixel its own texel.
	vec4 bytes = TexelBytes(g_destination);
#else
	vec4 bytes = TexelBytes(texelFetch(Texture, HostTexel(WrapTexel(ivec2(texel))), 0));
#endif
#if PS_RTA_SRC_CORRECTION
	bytes.a = floor(bytes.a * 128.0 / 255.0 + 0.5);
#endif
	uvec4 b = uvec4(bytes);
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
// Texture function, fog, coverage.

vec4 TextureFunction(vec4 t, vec4 f)
{
	vec4 c;
#if PS_TFX == 0 // MODULATE
	c.rgb = min(floor(f.rgb * t.rgb / 128.0), vec3(255.0));
	c.a = PS_TCC != 0 ? min(floor(f.a * t.a / 128.0), 255.0) : f.a;
#elif PS_TFX == 1 // DECAL
	c.rgb = t.rgb;
	c.a = PS_TCC != 0 ? t.a : f.a;
#elif PS_TFX == 2 // HIGHLIGHT
	c.rgb = min(floor(f.rgb * t.rgb / 128.0) + f.a, vec3(255.0));
	c.a = PS_TCC != 0 ? min(t.a + f.a, 255.0) : f.a;
#elif PS_TFX == 3 // HIGHLIGHT2
	c.rgb = min(floor(f.rgb * t.rgb / 128.0) + f.a, vec3(255.0));
	c.a = PS_TCC != 0 ? t.a : f.a;
#else
	c = f;
#endif
	return c;
}

// ------------------------------------------------------------------------------------------------
// Tests.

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

// ------------------------------------------------------------------------------------------------
// Blending in GS units.

vec3 BlendSelect(int selector, vec3 cs, vec3 cd)
{
	return selector == SEL_CS ? cs : selector == SEL_CD ? cd : vec3(0.0);
}

#ifndef ps_main
#define ps_main main
#endif

void ps_main()
{
#if PS_TFX != 4 && !PS_FST
	// Derivatives before anything discards, while every pixel of the quad runs. A varying Q
	// changes from pixel to pixel by far more than the interpolation's rounding of a uniform one.
	g_uniform_q = fwidth(vs_tex.z) <= abs(vs_tex.z) * exp2(-20.0);
#endif
#if NEEDS_RT
	g_destination = ReadDestination();
#else
	g_destination = vec4(0.0);
#endif
	float depth = gl_FragCoord.z;
#if NEEDS_DEPTH
	float oldDepth = ReadDepth();
#endif

	// Primitive-id test of the destination-alpha test.
#if PS_DATE == 3
	if (float(gl_PrimitiveID) > texelFetch(PrimIDSampler, ivec2(gl_FragCoord.xy), 0).r)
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
	if ((int(gl_FragCoord.y) & 1) == PS_SCANMSK - 2)
		discard;
#endif

	// Software depth test.
#if SW_DEPTH_TEST
#if PS_ZTST == 2
	if (depth < oldDepth)
		discard;
#else
	if (depth <= oldDepth)
		discard;
#endif
#endif

	vec4 f = floor(vs_colour + (PS_IIP != 0 ? 0.0 : 0.5));
	f = clamp(f, 0.0, 255.0);
#if PS_TFX != 4
	// Fixed-point coordinates are texels already (Q is 1).
#if PS_FST
	vec2 st = vs_tex.xy;
#else
	vec2 st = vs_tex.xy / vs_tex.z;
#endif
#if PS_MANUAL_LOD
	g_level = GSLevel(vs_tex.z);
#endif
#endif
#if PS_TFX != 4 && PS_SHUFFLE
	// Each half through the texture function as the GS draws a 16-bit pixel, stored as 16 bits;
	// a half the draw does not write is left 0 (the colour mask keeps the destination's).
	vec4 lowTexel, highTexel;
	ShuffleTexels(st, lowTexel, highTexel);
	uint low16 = (PS_PROCESS_RG & 2) != 0 ? Encode16(TextureFunction(lowTexel, f)) : 0u;
	uint high16 = (PS_PROCESS_BA & 2) != 0 ? Encode16(TextureFunction(highTexel, f)) : 0u;
	vec4 C = vec4(float(low16 & 0xFFu), float(low16 >> 8), float(high16 & 0xFFu), float(high16 >> 8));
#else
#if PS_TFX != 4 && PS_TEX_IS_FB
	// The draw samples the target it draws to, at its own pixel.
	vec4 t = FromTextureTexel(g_destination);
#elif PS_TFX != 4
	vec4 t = SampleTexture(st);
#else
	vec4 t = vec4(0.0);
#endif
	vec4 C = TextureFunction(t, f);
#endif

	// Fog: FOGCOL + ((C - FOGCOL) x F >> 8), so that F 0 gives the fog colour.
#if PS_FOG && !PS_SHUFFLE
	float fog = floor(vs_tex.w * 255.0 + 0.5);
	C.rgb = FogColor_AREF.rgb + floor((C.rgb - FogColor_AREF.rgb) * fog / 256.0);
#endif

#if PS_AA1 == 1
	if (!LineBandKeeps(vs_coverage))
		discard;
#endif
#if PS_AA1 != 0
	// The coverage replaces the alpha: every alpha without blending, only an alpha of exactly 0x80
	// with it. Edge pixels take the top seven bits of a 16-bit coverage, so a fully covered line
	// pixel is 127; only a triangle's interior counts as 0x80.
	float coverage = clamp((1.0 - abs(vs_coverage)) * (PS_AA1 == 1 ? LineCovScale : 1.0), 0.0, 1.0);
	float coverageAlpha = (PS_AA1 != 1 && coverage == 1.0) ? 128.0 : floor(coverage * (65535.0 / 512.0));
	if (PS_ABE == 0 || C.a == 128.0)
		C.a = coverageAlpha;
#endif

	// Alpha test.
	bool atstFail = !AlphaTestPasses(C.a);
#if PS_ATST != 0
#if PS_AFAIL == 0
	if (atstFail)
		discard;
#endif
#endif

	// Primitive-id set-up: the first primitive that turns the destination alpha into a failing one.
#if PS_DATE == 1 || PS_DATE == 2
	if (atstFail || !DatmFails(C.a, PS_DATE - 1))
		discard;
	SV_Target0 = vec4(float(gl_PrimitiveID), 0.0, 0.0, 0.0);
#if WRITES_DEPTH
	gl_FragDepth = depth;
#endif
#if !PS_NO_COLOR1
	SV_Target1 = vec4(0.0);
#endif
	return;
#else

	float As = C.a; // the source alpha of the blend and of PABE
#if PS_FIXED_ONE_A
	// Coverage the device cannot give counts as full: alpha one.
	As = 128.0;
#endif
	vec4 Cd = DestinationGS();

	// Blending.
	vec3 rgb = C.rgb;
	float Af = TA_MaxDepth_Af.a * 128.0;
	float Ad = Cd.a;
#if PS_BLEND_C == SEL_AS
	float factor = As;
#elif PS_BLEND_C == SEL_AD
	float factor = Ad;
#else
	float factor = Af;
#endif
	vec4 second = vec4(factor / 128.0);
	// A shuffle's bytes are halves of 16-bit pixels, not colours: the draw moves them unblended.
#if SW_BLEND && !PS_SHUFFLE
	vec3 A = BlendSelect(PS_BLEND_A, C.rgb, Cd.rgb);
	vec3 B = BlendSelect(PS_BLEND_B, C.rgb, Cd.rgb);
	vec3 D = BlendSelect(PS_BLEND_D, C.rgb, Cd.rgb);
#if PS_BLEND_MIX != 0
	// Mixed: this stage's share with the factor clamped to one.
	float share = min(factor, 128.0);
	vec3 part = (A - B) * share / 128.0;
#if PS_BLEND_HW == 1
	// A factor above one: this stage forms (A - B) * C, the unit takes the destination times the
	// factor's excess.
	second = vec4(max(factor - 128.0, 0.0) / 128.0);
	rgb = floor((A - B) * factor / 128.0) + D;
#elif PS_BLEND_HW == 2
#if PS_ROUND_INV
	rgb = ceil(part * 0.5) + D;
#else
	rgb = floor(part * 0.5) + D;
#endif
#else
	// The plain mixed forms and BMIX2_OVERFLOW: the product, rounded up for the unit's reverse
	// subtract.
#if PS_ROUND_INV
	vec3 full = ceil((A - B) * factor / 128.0) + D;
#else
	vec3 full = floor((A - B) * factor / 128.0) + D;
#endif
	rgb = min(full, vec3(255.0));
	second = vec4(max(vec3(factor / 128.0) - max(full - 255.0, vec3(0.0)) / 255.0, vec3(0.0)), 0.0);
#endif
#else
	vec3 product = (A - B) * factor / 128.0;
#if PS_ROUND_INV
	rgb = ceil(product) + D;
#else
	rgb = floor(product) + D;
#endif
#endif
#if PS_PABE
	if (As < 128.0)
		rgb = C.rgb;
	second = vec4(As < 128.0 ? 0.0 : 1.0);
#endif
#elif PS_BLEND_HW != 0 && !PS_SHUFFLE
	float alpha = (PS_BLEND_C == SEL_AF ? Af : As) / 128.0;
#if PS_BLEND_HW == 1
	rgb = vec3(255.0);
#elif PS_BLEND_HW == 2
	rgb = vec3(max(alpha - 1.0, 0.0) * 255.0);
#elif PS_BLEND_HW == 3
	rgb = rgb * (255.0 / max(128.0, max(max(rgb.r, rgb.g), rgb.b)));
#elif PS_BLEND_HW == 4
	rgb = vec3(127.5);
	second = vec4(alpha * 0.5);
#elif PS_BLEND_HW == 5
	rgb = rgb * alpha * 0.5;
	second = vec4((alpha - 1.0) * 0.5);
#elif PS_BLEND_HW == 6
	rgb = rgb * (alpha - 1.0) * 0.5;
	second = vec4(alpha * 0.5);
#endif
#endif

	// Dither, before the clamp (16-bit frames).
#if PS_DITHER != 0
	ivec2 pixel = ivec2(gl_FragCoord.xy);
#if PS_DITHER == 2
	pixel = ivec2(vec2(pixel) * ScaleFactor.y);
#endif
	float dither = DitherMatrix[pixel.y & 3][pixel.x & 3];
#if PS_DITHER_ADJUST && PS_BLEND_MIX == 2
	// The unit subtracts this stage's part from the destination's: the dither goes in negated.
	dither = -dither;
#endif
	rgb += dither;
#endif

	// Colour clamp, or the wrap of COLCLAMP 0.
#if PS_COLCLIP
	rgb = mod(rgb, 256.0);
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
	rgb = vec3(uvec3(rgb) & 0xF8u);
#endif
#if PS_DST_FMT == 2
	alphaOut = alphaOut >= 128.0 ? 128.0 : 0.0;
#endif

	// Frame mask: masked bits keep the destination's.
#if PS_FBMASK
	uvec4 mask = uvec4(FbMask);
	uvec4 out8 = (uvec4(vec4(rgb, alphaOut)) & ~mask) | (uvec4(Cd) & mask);
	rgb = vec3(out8.rgb);
	alphaOut = float(out8.a);
#endif

	// Depth.
#if PS_ZCLAMP
	depth = min(depth, TA_MaxDepth_Af.z);
#endif
#if PS_ZFLOOR
	depth = floor(depth * exp2(32.0)) * exp2(-32.0);
#endif
#if WRITES_DEPTH
	gl_FragDepth = depth;
#endif

	vec4 result;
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
	result = vec4(0.0);
#endif

#if PS_ROV_COLOR && defined(API_VULKAN)
	imageStore(RovColor, ivec2(gl_FragCoord.xy), result);
#endif
#if PS_ROV_DEPTH == 1 && defined(API_VULKAN)
	imageStore(RovDepth, ivec2(gl_FragCoord.xy), vec4(depth));
#endif
#if HAS_COLOUR_OUTPUT
	SV_Target0 = result;
#endif
#if !PS_NO_COLOR1
	SV_Target1 = second;
#endif
#endif
}

#endif
// ---- end of the hardware draw's pixel stage ---------------------------------------------------
