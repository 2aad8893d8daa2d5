// ---- Convert shaders --------------------------------------------------------------------------
// Copies and format conversions between device textures, one entry per convert shader. The
// device compiles one entry at a time: the entry's name is renamed to main, and everything that
// belongs to one entry alone (its constants above all) sits under that name.
//
// What each entry writes, by its GS meaning. c is the sampled colour, bytes are c x 255 rounded;
// a depth d is a GS Z value as a float: d = Z x 2^-32, and Z = d x 2^32 truncated (1.0 and above
// give 0xFFFFFFFF). A 16-bit colour held in an 8-bit target is RGB5A1 with each 5-bit channel at
// the top of its byte (c8 = c5 << 3) and alpha 0x80 for A = 1; A is alpha bit 7.
//
//   ps_copy                     c
//   ps_depth_copy               d (as depth or as R32F)
//   ps_convert_rgb5a1_16bits    R16UI: r >> 3 | (g >> 3) << 5 | (b >> 3) << 10 | (a bit 7) << 15
//   ps_datm0, ps_datm1          stencil: keeps (stencil 1) the pixels whose target alpha bit 7
//                               equals DATM (0 or 1), discards the others
//   ps_datm0/1_rta_correction   the same on a target holding corrected alpha (below)
//   ps_colclip_init             RGBA16: rgb / 257, so that the 16-bit value is the byte value and
//                               blending may go past 255; alpha as it is
//   ps_colclip_resolve          rgb: the 16-bit value modulo 256 (the GS wraps without COLCLAMP)
//   ps_rta_correction           alpha x 255 / 128, clamped: GS alpha 128 becomes 1.0
//   ps_rta_decorrection         alpha x 128 / 255: back to GS alpha
//   ps_filter_transparency      (rgb, 1)
//   ps_convert_depth32_32bits   integer Z; into R16UI (DEPTH32_TO_16_BITS) only for 16-bit depths,
//                               below 2^16: a larger value does not fit an R16UI texel
//   ps_convert_depth32_rgba8    the four bytes of Z, low byte in red
//   ps_convert_depth16_rgb5a1   the low 16 bits of Z as RGB5A1
//   ps_convert_rgba8_depth32    Z = r | g << 8 | b << 16 | a << 24
//   ps_convert_rgba8_depth24    Z = r | g << 8 | b << 16
//   ps_convert_rgba8_depth16    Z = r | g << 8
//   ps_convert_rgb5a1_depth16   Z = r >> 3 | (g >> 3) << 5 | (b >> 3) << 10 | (a & 0x80) << 8
//                               (these four convert each texel before they filter: HAS_BILN
//                               weighs the four texels around the point, else the nearest)
//   ps_convert_depth32_depth24  Z & 0xFFFFFF
//   ps_convert_primid_rgba8     the bytes of a primitive id (0 below 0), alpha 255
//   ps_downsample_copy          the DownsampleFactor^2 texels of the pixel's block, every
//                               coordinate at least ClampMin, the block's first texel counted
//                               StepMultiplier times: (sum + (StepMultiplier - 1) x first) /
//                               (Weight + StepMultiplier - 1), Weight = DownsampleFactor^2
//   ps_convert_rgba_8i          the byte of an 8-bit indexed (PSMT8) texture of width DBW that
//                               lies in a 32-bit target of width SBW in the same GS memory (both
//                               widths in pixels, BW x 64); replicated to all four channels; the
//                               top byte of a PSMCT24 target (PSM 1) reads as 0
//   ps_convert_rgb5a1_8i        the same over a 16-bit target (PSM bit 3: the 16S layout)
//   ps_convert_clut_4, _8       palette entry x + offset.z, read from the GS CLUT layout of a
//                               target at offset.xy: entry i is at ((i & 7) | (i & 0x10) >> 1,
//                               (i >> 3 & 1) | (i >> 4 & 0xE)); source texels x scale
//   ps_yuv                      the EXTBUF feedback write: EMOD.x (EMODA) alpha: 0 as it is, 1 Y,
//                               2 Y / 2, 3 zero; EMOD.y (EMODC) colour: 0 as it is, 1 (Y, Y, Y),
//                               2 (Cr, Y, Cb), 3 (A, A, A); Y, Cb, Cr of BT.601 at full range,
//                               Cb and Cr centred on 128
//   ps_gaussian_blur_h, _v      9 texels along the row (column), binomial weights 1 8 28 56 70
//                               56 28 8 1 over 256
//   ps_primid_image_init_0-3    PRIMID_MAX where a draw with destination-alpha test may write
//                               (DATM = variant & 1, corrected alpha when variant & 2), else
//                               PRIMID_MIN
//
// Outputs follow the macros: HAS_DEPTH_OUTPUT writes depth, HAS_STENCIL_OUTPUT only discards,
// HAS_INTEGER_OUTPUT one unsigned integer, HAS_FLOAT32_OUTPUT one float, else RGBA.
// HAS_FLOAT32_INPUT: the source holds a float in red (a depth or R32F texture).

#ifdef FRAGMENT_SHADER

#ifndef HAS_BILN
#define HAS_BILN 0
#endif
#ifndef HAS_STENCIL_OUTPUT
#define HAS_STENCIL_OUTPUT 0
#endif
#ifndef HAS_INTEGER_OUTPUT
#define HAS_INTEGER_OUTPUT 0
#endif
#ifndef HAS_DEPTH_OUTPUT
#define HAS_DEPTH_OUTPUT 0
#endif
#ifndef HAS_FLOAT32_INPUT
#define HAS_FLOAT32_INPUT 0
#endif
#ifndef HAS_FLOAT32_OUTPUT
#define HAS_FLOAT32_OUTPUT 0
#endif
#ifndef PRIMID_MAX
#define PRIMID_MAX 16777215
#endif
#ifndef PRIMID_MIN
#define PRIMID_MIN -1
#endif

UTILITY_TEXTURE_BINDING uniform sampler2D u_source;

INTERSTAGE(0) in vec2 v_tex;

#if HAS_DEPTH_OUTPUT || HAS_STENCIL_OUTPUT
// Depth or stencil only: no colour attachment.
#elif HAS_INTEGER_OUTPUT
layout(location = 0) out uint o_col;
#elif HAS_FLOAT32_OUTPUT
layout(location = 0) out float o_col;
#else
layout(location = 0) out vec4 o_col;
#endif

vec4 Sample()
{
	return texture(u_source, v_tex);
}

// The texel under the point, clamped to the texture.
ivec2 TexelAt(vec2 uv)
{
	ivec2 size = textureSize(u_source, 0);
	return clamp(ivec2(floor(uv * vec2(size))), ivec2(0), size - 1);
}

vec4 Fetch(ivec2 texel)
{
	return texelFetch(u_source, clamp(texel, ivec2(0), textureSize(u_source, 0) - 1), 0);
}

uvec4 Bytes(vec4 c)
{
	return uvec4(round(clamp(c, 0.0, 1.0) * 255.0));
}

vec4 FromBytes(uvec4 b)
{
	return vec4(b) / 255.0;
}

// GS Z of a float depth: exact in fp32 for every depth below 1.0.
uint DepthToZ(float d)
{
	if (d >= 1.0)
		return 0xFFFFFFFFu;
	return d > 0.0 ? uint(d * 4294967296.0) : 0u;
}

float ZToDepth(uint z)
{
	return float(z) * exp2(-32.0);
}

// Target alpha bit 7: byte 128 and above is 0.5 and above. Corrected alpha holds GS alpha / 128,
// so bit 7 is a stored byte of 254 or 255.
bool AlphaBit7(float a)
{
	return a >= 0.5;
}

bool CorrectedAlphaBit7(float a)
{
	return a * 255.0 >= 253.5;
}

#if HAS_DEPTH_OUTPUT || HAS_FLOAT32_OUTPUT
void WriteDepth(float d)
{
#if HAS_DEPTH_OUTPUT
	gl_FragDepth = d;
#else
	o_col = d;
#endif
}
#endif

#ifdef ps_copy
void ps_copy()
{
	o_col = Sample();
}
#endif

#ifdef ps_depth_copy
void ps_depth_copy()
{
	WriteDepth(Sample().r);
}
#endif

#ifdef ps_convert_rgb5a1_16bits
void ps_convert_rgb5a1_16bits()
{
	uvec4 c = Bytes(Sample());
	o_col = (c.r >> 3) | ((c.g >> 3) << 5) | ((c.b >> 3) << 10) | ((c.a & 0x80u) << 8);
}
#endif

#ifdef ps_datm0
void ps_datm0()
{
	if (AlphaBit7(Sample().a))
		discard;
}
#endif

#ifdef ps_datm1
void ps_datm1()
{
	if (!AlphaBit7(Sample().a))
		discard;
}
#endif

#ifdef ps_datm0_rta_correction
void ps_datm0_rta_correction()
{
	if (CorrectedAlphaBit7(Sample().a))
		discard;
}
#endif

#ifdef ps_datm1_rta_correction
void ps_datm1_rta_correction()
{
	if (!CorrectedAlphaBit7(Sample().a))
		discard;
}
#endif

#ifdef ps_colclip_init
void ps_colclip_init()
{
	vec4 c = Sample();
	o_col = vec4(c.rgb / 257.0, c.a);
}
#endif

#ifdef ps_colclip_resolve
void ps_colclip_resolve()
{
	vec4 c = Sample();
	uvec3 wrapped = uvec3(round(clamp(c.rgb, 0.0, 1.0) * 65535.0)) & 0xFFu;
	o_col = vec4(vec3(wrapped) / 255.0, c.a);
}
#endif

#ifdef ps_rta_correction
void ps_rta_correction()
{
	vec4 c = Sample();
	o_col = vec4(c.rgb, min(c.a * (255.0 / 128.0), 1.0));
}
#endif

#ifdef ps_rta_decorrection
void ps_rta_decorrection()
{
	vec4 c = Sample();
	o_col = vec4(c.rgb, c.a * (128.0 / 255.0));
}
#endif

#ifdef ps_filter_transparency
void ps_filter_transparency()
{
	o_col = vec4(Sample().rgb, 1.0);
}
#endif

#ifdef ps_convert_depth32_32bits
void ps_convert_depth32_32bits()
{
	o_col = DepthToZ(Sample().r);
}
#endif

#ifdef ps_convert_depth32_rgba8
void ps_convert_depth32_rgba8()
{
	uint z = DepthToZ(Sample().r);
	o_col = FromBytes(uvec4(z & 0xFFu, (z >> 8) & 0xFFu, (z >> 16) & 0xFFu, z >> 24));
}
#endif

#ifdef ps_convert_depth16_rgb5a1
void ps_convert_depth16_rgb5a1()
{
	uint z = DepthToZ(Sample().r);
	o_col = FromBytes(uvec4((z & 0x1Fu) << 3, ((z >> 5) & 0x1Fu) << 3, ((z >> 10) & 0x1Fu) << 3, (z & 0x8000u) != 0u ? 0x80u : 0u));
}
#endif

// The conversions from colour to depth: each texel becomes a depth first, then the depths are
// filtered, so that no depth is made from a blend of colour bytes.
#if defined(ps_convert_rgba8_depth32) || defined(ps_convert_rgba8_depth24) || defined(ps_convert_rgba8_depth16) || defined(ps_convert_rgb5a1_depth16)
float TexelDepth(ivec2 texel)
{
	uvec4 c = Bytes(Fetch(texel));
#if defined(ps_convert_rgba8_depth32)
	return ZToDepth(c.r | (c.g << 8) | (c.b << 16) | (c.a << 24));
#elif defined(ps_convert_rgba8_depth24)
	return ZToDepth(c.r | (c.g << 8) | (c.b << 16));
#elif defined(ps_convert_rgba8_depth16)
	return ZToDepth(c.r | (c.g << 8));
#else
	return ZToDepth((c.r >> 3) | ((c.g >> 3) << 5) | ((c.b >> 3) << 10) | ((c.a & 0x80u) << 8));
#endif
}

float FilteredDepth()
{
#if HAS_BILN
	vec2 position = v_tex * vec2(textureSize(u_source, 0)) - 0.5;
	vec2 corner = floor(position);
	vec2 weight = position - corner;
	ivec2 texel = ivec2(corner);
	float top = mix(TexelDepth(texel), TexelDepth(texel + ivec2(1, 0)), weight.x);
	float bottom = mix(TexelDepth(texel + ivec2(0, 1)), TexelDepth(texel + ivec2(1, 1)), weight.x);
	return mix(top, bottom, weight.y);
#else
	return TexelDepth(TexelAt(v_tex));
#endif
}
#endif

#ifdef ps_convert_rgba8_depth32
void ps_convert_rgba8_depth32()
{
	WriteDepth(FilteredDepth());
}
#endif

#ifdef ps_convert_rgba8_depth24
void ps_convert_rgba8_depth24()
{
	WriteDepth(FilteredDepth());
}
#endif

#ifdef ps_convert_rgba8_depth16
void ps_convert_rgba8_depth16()
{
	WriteDepth(FilteredDepth());
}
#endif

#ifdef ps_convert_rgb5a1_depth16
void ps_convert_rgb5a1_depth16()
{
	WriteDepth(FilteredDepth());
}
#endif

#ifdef ps_convert_depth32_depth24
void ps_convert_depth32_depth24()
{
	WriteDepth(ZToDepth(DepthToZ(Sample().r) & 0xFFFFFFu));
}
#endif

#ifdef ps_convert_primid_rgba8
void ps_convert_primid_rgba8()
{
	float id = Sample().r;
	uint value = id > 0.0 ? uint(id) : 0u;
	o_col = FromBytes(uvec4(value & 0xFFu, (value >> 8) & 0xFFu, (value >> 16) & 0xFFu, 0xFFu));
}
#endif

#ifdef ps_downsample_copy
UTILITY_CONSTANTS_BEGIN
UTILITY_CONSTANT(ivec2, ClampMin, 0)
UTILITY_CONSTANT(int, DownsampleFactor, 8)
UTILITY_CONSTANT(float, Weight, 16)
UTILITY_CONSTANT(float, StepMultiplier, 20)
UTILITY_CONSTANTS_END

void ps_downsample_copy()
{
	ivec2 base = ivec2(gl_FragCoord.xy) * DownsampleFactor;
	vec4 sum = vec4(0.0);
	for (int y = 0; y < DownsampleFactor; y++)
	{
		for (int x = 0; x < DownsampleFactor; x++)
			sum += Fetch(max(base + ivec2(x, y), ClampMin));
	}
	vec4 first = Fetch(max(base, ClampMin));
	o_col = (sum + (StepMultiplier - 1.0) * first) / (Weight + StepMultiplier - 1.0);
}
#endif

#if defined(ps_convert_rgba_8i) || defined(ps_convert_rgb5a1_8i)
UTILITY_CONSTANTS_BEGIN
UTILITY_CONSTANT(uint, SBW, 0)
UTILITY_CONSTANT(uint, DBW, 4)
UTILITY_CONSTANT(uint, PSM, 8)
UTILITY_CONSTANT(float, ScaleFactor, 16)
UTILITY_CONSTANTS_END

uint Bit(uint value, int n)
{
	return (value >> n) & 1u;
}

// Block number of block column bx, row by of a 32-bit (and 8-bit) page.
uint BlockOf32(uint bx, uint by)
{
	return Bit(bx, 0) | (Bit(by, 0) << 1) | (Bit(bx, 1) << 2) | (Bit(by, 1) << 3) | (Bit(bx, 2) << 4);
}

// Byte of an 8-bit texel within its 256-byte block (x, y inside the 16 x 16 block).
uint ByteInBlock8(uint x, uint y)
{
	uint column = y >> 2;
	uint row = y & 3u;
	return 64u * column + 8u * Bit(row, 0) + Bit(row, 1) + 4u * Bit(x, 0) + 16u * Bit(x, 1) +
		32u * (Bit(x, 2) ^ Bit(row, 1) ^ Bit(column, 0)) + 2u * Bit(x, 3);
}

// The texel of the target that holds the byte, and which byte of it.
ivec2 SourceTexelOfIndex(uvec2 texel, out uint byteIndex)
{
	uint page = (texel.y >> 6) * max(DBW >> 7, 1u) + (texel.x >> 7);
	uint block = BlockOf32((texel.x >> 4) & 7u, (texel.y >> 4) & 3u);
	uint inBlock = ByteInBlock8(texel.x & 15u, texel.y & 15u);
	uint pagesPerRow = max(SBW >> 6, 1u);
	uvec2 pageOrigin = uvec2(page % pagesPerRow, page / pagesPerRow);
#if defined(ps_convert_rgba_8i)
	// 64 x 32 pages of 8 x 8 blocks; words of a block: x bits 0-2 at 1, 4, 8, y bit 0 at 2,
	// y bits 1-2 at 16.
	uint word = inBlock >> 2;
	byteIndex = inBlock & 3u;
	uvec2 blockOrigin = uvec2(Bit(block, 0) | (Bit(block, 2) << 1) | (Bit(block, 4) << 2), Bit(block, 1) | (Bit(block, 3) << 1)) * 8u;
	uvec2 inside = uvec2(Bit(word, 0) | (Bit(word, 2) << 1) | (Bit(word, 3) << 2), Bit(word, 1) | (((word >> 4) & 3u) << 1));
	return ivec2(pageOrigin * uvec2(64u, 32u) + blockOrigin + inside);
#else
	// 64 x 64 pages of 16 x 8 blocks; halfwords of a block: x bit 3 at 1, x bits 0-2 at 2, 8, 16,
	// y bit 0 at 4, y bits 1-2 at 32. The blocks of the 16S layout sit in another order.
	uint halfword = inBlock >> 1;
	byteIndex = inBlock & 1u;
	uvec2 blockPosition;
	if ((PSM & 8u) != 0u)
		blockPosition = uvec2(Bit(block, 1) | (Bit(block, 4) << 1), Bit(block, 0) | (Bit(block, 3) << 1) | (Bit(block, 2) << 2));
	else
		blockPosition = uvec2(Bit(block, 1) | (Bit(block, 3) << 1), Bit(block, 0) | (Bit(block, 2) << 1) | (Bit(block, 4) << 2));
	uvec2 inside = uvec2(Bit(halfword, 1) | (Bit(halfword, 3) << 1) | (Bit(halfword, 4) << 2) | (Bit(halfword, 0) << 3), Bit(halfword, 2) | (((halfword >> 5) & 3u) << 1));
	return ivec2(pageOrigin * 64u + blockPosition * uvec2(16u, 8u) + inside);
#endif
}

uint IndexByte()
{
	uint byteIndex;
	ivec2 texel = SourceTexelOfIndex(uvec2(gl_FragCoord.xy), byteIndex);
	uvec4 c = Bytes(Fetch(ivec2(vec2(texel) * ScaleFactor)));
#if defined(ps_convert_rgba_8i)
	// A 24-bit target does not hold the top byte of its words: it reads as 0.
	if (byteIndex == 3u && (PSM & 0xFu) == 1u)
		return 0u;
	return c[byteIndex];
#else
	uint value = (c.r >> 3) | ((c.g >> 3) << 5) | ((c.b >> 3) << 10) | ((c.a & 0x80u) << 8);
	return (value >> (8u * byteIndex)) & 0xFFu;
#endif
}

#ifdef ps_convert_rgba_8i
void ps_convert_rgba_8i()
{
	o_col = vec4(float(IndexByte()) / 255.0);
}
#endif

#ifdef ps_convert_rgb5a1_8i
void ps_convert_rgb5a1_8i()
{
	o_col = vec4(float(IndexByte()) / 255.0);
}
#endif
#endif

#if defined(ps_convert_clut_4) || defined(ps_convert_clut_8)
UTILITY_CONSTANTS_BEGIN
UTILITY_CONSTANT(uvec3, offset, 0)
UTILITY_CONSTANT(float, scale, 16)
UTILITY_CONSTANTS_END

vec4 PaletteEntry()
{
	uint entry = uint(gl_FragCoord.x) + offset.z;
	uvec2 position = uvec2((entry & 7u) | ((entry & 0x10u) >> 1), ((entry >> 3) & 1u) | ((entry >> 4) & 0xEu));
	return Fetch(ivec2(vec2(offset.xy + position) * scale));
}

#ifdef ps_convert_clut_4
void ps_convert_clut_4()
{
	o_col = PaletteEntry();
}
#endif

#ifdef ps_convert_clut_8
void ps_convert_clut_8()
{
	o_col = PaletteEntry();
}
#endif
#endif

#ifdef ps_yuv
UTILITY_CONSTANTS_BEGIN
UTILITY_CONSTANT(ivec2, EMOD, 0)
UTILITY_CONSTANTS_END

void ps_yuv()
{
	vec4 c = Sample();
	float y = dot(c.rgb, vec3(0.299, 0.587, 0.114));
	float cb = 128.0 / 255.0 + (c.b - y) * 0.564;
	float cr = 128.0 / 255.0 + (c.r - y) * 0.713;

	vec4 o = c;
	switch (EMOD.x)
	{
		case 1: o.a = y; break;
		case 2: o.a = y * 0.5; break;
		case 3: o.a = 0.0; break;
		default: break;
	}
	switch (EMOD.y)
	{
		case 1: o.rgb = vec3(y); break;
		case 2: o.rgb = vec3(cr, y, cb); break;
		case 3: o.rgb = vec3(c.a); break;
		default: break;
	}
	o_col = clamp(o, 0.0, 1.0);
}
#endif

#if defined(ps_gaussian_blur_h) || defined(ps_gaussian_blur_v)
vec4 Blur(vec2 step)
{
	const float weights[5] = float[5](70.0, 56.0, 28.0, 8.0, 1.0);
	vec4 sum = texture(u_source, v_tex) * weights[0];
	for (int i = 1; i < 5; i++)
	{
		sum += texture(u_source, v_tex + step * float(i)) * weights[i];
		sum += texture(u_source, v_tex - step * float(i)) * weights[i];
	}
	return sum / 256.0;
}

#ifdef ps_gaussian_blur_h
void ps_gaussian_blur_h()
{
	o_col = Blur(vec2(1.0 / float(textureSize(u_source, 0).x), 0.0));
}
#endif

#ifdef ps_gaussian_blur_v
void ps_gaussian_blur_v()
{
	o_col = Blur(vec2(0.0, 1.0 / float(textureSize(u_source, 0).y)));
}
#endif
#endif

// The primitive-id image of the destination-alpha test starts at PRIMID_MAX where a draw may
// write and at PRIMID_MIN where the target alpha already fails the test.
#if defined(ps_primid_image_init_0) || defined(ps_primid_image_init_1) || defined(ps_primid_image_init_2) || defined(ps_primid_image_init_3)
void PrimIDInit(bool datm, bool corrected)
{
	float a = Sample().a;
	bool bit7 = corrected ? CorrectedAlphaBit7(a) : AlphaBit7(a);
	o_col = vec4(float(bit7 == datm ? PRIMID_MAX : PRIMID_MIN));
}
#endif

#ifdef ps_primid_image_init_0
void ps_primid_image_init_0()
{
	PrimIDInit(false, false);
}
#endif

#ifdef ps_primid_image_init_1
void ps_primid_image_init_1()
{
	PrimIDInit(true, false);
}
#endif

#ifdef ps_primid_image_init_2
void ps_primid_image_init_2()
{
	PrimIDInit(false, true);
}
#endif

#ifdef ps_primid_image_init_3
void ps_primid_image_init_3()
{
	PrimIDInit(true, true);
}
#endif

#endif
