// Convert shaders of the Direct3D devices: copies and format conversions between device textures,
// one entry per convert shader. The device compiles one entry at a time and defines "__name__"
// for it, so everything that belongs to one entry alone (its outputs and constants) sits under
// that macro. Each entry writes what the OpenGL and Vulkan entry of the same name writes:
// c is the sampled colour, bytes are c x 255 rounded, a depth d is a GS Z value as a float
// (d = Z x 2^-32, Z = d x 2^32 truncated, 1.0 and above giving 0xFFFFFFFF), and a 16-bit colour
// in an 8-bit target is RGB5A1 with each 5-bit channel at the top of its byte.
//
// Outputs follow the macros: HAS_DEPTH_OUTPUT writes depth, HAS_STENCIL_OUTPUT only discards,
// HAS_INTEGER_OUTPUT one unsigned integer, HAS_FLOAT32_OUTPUT one float, else RGBA.
// Kept to shader model 4.0: feature level 10.0 devices compile it with ps_4_0.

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

#ifdef VERTEX_SHADER

struct VS_INPUT
{
	float4 p : POSITION;
	float2 t : TEXCOORD0;
};

struct VS_OUTPUT
{
	float4 p : SV_Position;
	float2 t : TEXCOORD0;
};

// Positions arrive in clip space (y = 1 at target row 0), texture coordinates (0, 0) at the
// first texel.
VS_OUTPUT vs_main(VS_INPUT input)
{
	VS_OUTPUT output;
	output.p = float4(input.p.xy, 0.5, 1.0);
	output.t = input.t;
	return output;
}

#endif

#ifdef PIXEL_SHADER

Texture2D Texture : register(t0);
SamplerState TextureSampler : register(s0);

// The constants shared by the palette, index and downsample conversions and the feedback write:
// a float4 and an int4, filled per pass.
cbuffer cb0 : register(b0)
{
	float4 FloatParams;
	int4 IntParams;
};

struct PS_INPUT
{
	float4 p : SV_Position;
	float2 t : TEXCOORD0;
};

struct PS_OUTPUT
{
#if HAS_DEPTH_OUTPUT
	float depth : SV_Depth;
#elif HAS_INTEGER_OUTPUT
	uint c : SV_Target0;
#elif HAS_FLOAT32_OUTPUT
	float c : SV_Target0;
#else
	float4 c : SV_Target0;
#endif
};

float4 Sample(float2 uv)
{
	return Texture.Sample(TextureSampler, uv);
}

int2 TextureSize()
{
	uint width, height;
	Texture.GetDimensions(width, height);
	return int2(width, height);
}

float4 Fetch(int2 texel)
{
	return Texture.Load(int3(clamp(texel, int2(0, 0), TextureSize() - 1), 0));
}

// The texel under the point, clamped to the texture.
int2 TexelAt(float2 uv)
{
	int2 size = TextureSize();
	return clamp(int2(floor(uv * float2(size))), int2(0, 0), size - 1);
}

uint4 Bytes(float4 c)
{
	return uint4(round(saturate(c) * 255.0));
}

float4 FromBytes(uint4 b)
{
	return float4(b) / 255.0;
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

uint RGB5A1Value(uint4 c)
{
	return (c.r >> 3) | ((c.g >> 3) << 5) | ((c.b >> 3) << 10) | ((c.a & 0x80u) << 8);
}

// Target alpha bit 7: byte 128 and above. Corrected alpha holds GS alpha / 128, so bit 7 is a
// stored byte of 254 or 255.
bool AlphaBit7(float a)
{
	return a >= 0.5;
}

bool CorrectedAlphaBit7(float a)
{
	return a * 255.0 >= 253.5;
}

PS_OUTPUT WriteColour(float4 c)
{
	PS_OUTPUT output;
#if !HAS_DEPTH_OUTPUT && !HAS_INTEGER_OUTPUT && !HAS_FLOAT32_OUTPUT
	output.c = c;
#endif
	return output;
}

PS_OUTPUT WriteDepth(float d)
{
	PS_OUTPUT output;
#if HAS_DEPTH_OUTPUT
	output.depth = d;
#elif HAS_FLOAT32_OUTPUT
	output.c = d;
#endif
	return output;
}

#ifdef __ps_copy__
PS_OUTPUT ps_copy(PS_INPUT input)
{
	return WriteColour(Sample(input.t));
}
#endif

#ifdef __ps_depth_copy__
PS_OUTPUT ps_depth_copy(PS_INPUT input)
{
	return WriteDepth(Sample(input.t).r);
}
#endif

#if defined(__ps_convert_rgb5a1_16bits__) && HAS_INTEGER_OUTPUT
PS_OUTPUT ps_convert_rgb5a1_16bits(PS_INPUT input)
{
	PS_OUTPUT output;
	output.c = RGB5A1Value(Bytes(Sample(input.t)));
	return output;
}
#endif

// The DATM entries write no colour: the pipeline sets stencil 1 where they do not discard.
#ifdef __ps_datm0__
void ps_datm0(PS_INPUT input)
{
	if (AlphaBit7(Sample(input.t).a))
		discard;
}
#endif

#ifdef __ps_datm1__
void ps_datm1(PS_INPUT input)
{
	if (!AlphaBit7(Sample(input.t).a))
		discard;
}
#endif

#ifdef __ps_datm0_rta_correction__
void ps_datm0_rta_correction(PS_INPUT input)
{
	if (CorrectedAlphaBit7(Sample(input.t).a))
		discard;
}
#endif

#ifdef __ps_datm1_rta_correction__
void ps_datm1_rta_correction(PS_INPUT input)
{
	if (!CorrectedAlphaBit7(Sample(input.t).a))
		discard;
}
#endif

// RGBA16 holding the byte value in 16 bits, so blending may go past 255.
#ifdef __ps_colclip_init__
PS_OUTPUT ps_colclip_init(PS_INPUT input)
{
	float4 c = Sample(input.t);
	return WriteColour(float4(c.rgb / 257.0, c.a));
}
#endif

// The GS wraps colours without COLCLAMP: the 16-bit value modulo 256.
#ifdef __ps_colclip_resolve__
PS_OUTPUT ps_colclip_resolve(PS_INPUT input)
{
	float4 c = Sample(input.t);
	uint3 wrapped = uint3(round(saturate(c.rgb) * 65535.0)) & 0xFFu;
	return WriteColour(float4(float3(wrapped) / 255.0, c.a));
}
#endif

#ifdef __ps_rta_correction__
PS_OUTPUT ps_rta_correction(PS_INPUT input)
{
	float4 c = Sample(input.t);
	return WriteColour(float4(c.rgb, min(c.a * (255.0 / 128.0), 1.0)));
}
#endif

#ifdef __ps_rta_decorrection__
PS_OUTPUT ps_rta_decorrection(PS_INPUT input)
{
	float4 c = Sample(input.t);
	return WriteColour(float4(c.rgb, c.a * (128.0 / 255.0)));
}
#endif

#ifdef __ps_filter_transparency__
PS_OUTPUT ps_filter_transparency(PS_INPUT input)
{
	return WriteColour(float4(Sample(input.t).rgb, 1.0));
}
#endif

// Into R32UI the whole Z, into R16UI (the 16-bit depths) its low half.
#if defined(__ps_convert_depth32_32bits__) && HAS_INTEGER_OUTPUT
PS_OUTPUT ps_convert_depth32_32bits(PS_INPUT input)
{
	PS_OUTPUT output;
	output.c = DepthToZ(Sample(input.t).r);
	return output;
}
#endif

#ifdef __ps_convert_depth32_rgba8__
PS_OUTPUT ps_convert_depth32_rgba8(PS_INPUT input)
{
	uint z = DepthToZ(Sample(input.t).r);
	return WriteColour(FromBytes(uint4(z & 0xFFu, (z >> 8) & 0xFFu, (z >> 16) & 0xFFu, z >> 24)));
}
#endif

#ifdef __ps_convert_depth16_rgb5a1__
PS_OUTPUT ps_convert_depth16_rgb5a1(PS_INPUT input)
{
	uint z = DepthToZ(Sample(input.t).r);
	return WriteColour(FromBytes(uint4((z & 0x1Fu) << 3, ((z >> 5) & 0x1Fu) << 3, ((z >> 10) & 0x1Fu) << 3,
		(z & 0x8000u) != 0u ? 0x80u : 0u)));
}
#endif

// The conversions from colour to depth: each texel becomes a depth first, then the depths are
// filtered, so that no depth is made from a blend of colour bytes.
#if defined(__ps_convert_rgba8_depth32__) || defined(__ps_convert_rgba8_depth24__) || \
	defined(__ps_convert_rgba8_depth16__) || defined(__ps_convert_rgb5a1_depth16__)
float TexelDepth(int2 texel)
{
	uint4 c = Bytes(Fetch(texel));
#if defined(__ps_convert_rgba8_depth32__)
	return ZToDepth(c.r | (c.g << 8) | (c.b << 16) | (c.a << 24));
#elif defined(__ps_convert_rgba8_depth24__)
	return ZToDepth(c.r | (c.g << 8) | (c.b << 16));
#elif defined(__ps_convert_rgba8_depth16__)
	return ZToDepth(c.r | (c.g << 8));
#else
	return ZToDepth(RGB5A1Value(c));
#endif
}

float FilteredDepth(float2 uv)
{
#if HAS_BILN
	float2 position = uv * float2(TextureSize()) - 0.5;
	float2 corner = floor(position);
	float2 weight = position - corner;
	int2 texel = int2(corner);
	float top = lerp(TexelDepth(texel), TexelDepth(texel + int2(1, 0)), weight.x);
	float bottom = lerp(TexelDepth(texel + int2(0, 1)), TexelDepth(texel + int2(1, 1)), weight.x);
	return lerp(top, bottom, weight.y);
#else
	return TexelDepth(TexelAt(uv));
#endif
}
#endif

#ifdef __ps_convert_rgba8_depth32__
PS_OUTPUT ps_convert_rgba8_depth32(PS_INPUT input)
{
	return WriteDepth(FilteredDepth(input.t));
}
#endif

#ifdef __ps_convert_rgba8_depth24__
PS_OUTPUT ps_convert_rgba8_depth24(PS_INPUT input)
{
	return WriteDepth(FilteredDepth(input.t));
}
#endif

#ifdef __ps_convert_rgba8_depth16__
PS_OUTPUT ps_convert_rgba8_depth16(PS_INPUT input)
{
	return WriteDepth(FilteredDepth(input.t));
}
#endif

#ifdef __ps_convert_rgb5a1_depth16__
PS_OUTPUT ps_convert_rgb5a1_depth16(PS_INPUT input)
{
	return WriteDepth(FilteredDepth(input.t));
}
#endif

#ifdef __ps_convert_depth32_depth24__
PS_OUTPUT ps_convert_depth32_depth24(PS_INPUT input)
{
	return WriteDepth(ZToDepth(DepthToZ(Sample(input.t).r) & 0xFFFFFFu));
}
#endif

#ifdef __ps_convert_primid_rgba8__
PS_OUTPUT ps_convert_primid_rgba8(PS_INPUT input)
{
	float id = Sample(input.t).r;
	uint value = id > 0.0 ? uint(id) : 0u;
	return WriteColour(FromBytes(uint4(value & 0xFFu, (value >> 8) & 0xFFu, (value >> 16) & 0xFFu, 0xFFu)));
}
#endif

// The factor x factor texels of the pixel's block, every coordinate at least the minimum
// (IntParams.xy), the block's first texel counted FloatParams.y times:
// (sum + (step - 1) x first) / (weight + step - 1), weight = factor^2 (FloatParams.x).
#ifdef __ps_downsample_copy__
PS_OUTPUT ps_downsample_copy(PS_INPUT input)
{
	int factor = IntParams.z;
	int2 clampMin = IntParams.xy;
	float weight = FloatParams.x;
	float stepMultiplier = FloatParams.y;
	int2 base = int2(input.p.xy) * factor;
	float4 sum = float4(0.0, 0.0, 0.0, 0.0);
	for (int y = 0; y < factor; y++)
	{
		for (int x = 0; x < factor; x++)
			sum += Fetch(max(base + int2(x, y), clampMin));
	}
	float4 first = Fetch(max(base, clampMin));
	return WriteColour((sum + (stepMultiplier - 1.0) * first) / (weight + stepMultiplier - 1.0));
}
#endif

// The byte of an 8-bit indexed (PSMT8) texture of width DBW (IntParams.y) that lies in a target
// of width SBW (IntParams.x) and format PSM (IntParams.z) in the same GS memory, both widths in
// pixels; the target is read at its texels x FloatParams.x. Replicated to all four channels.
#if defined(__ps_convert_rgba_8i__) || defined(__ps_convert_rgb5a1_8i__)
uint Bit(uint value, uint n)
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

// The texel of the target that holds the byte of texel, and which byte of it.
int2 SourceTexelOfIndex(uint2 texel, out uint byteIndex)
{
	uint sbw = uint(IntParams.x);
	uint dbw = uint(IntParams.y);
	uint psm = uint(IntParams.z);
	uint page = (texel.y >> 6) * max(dbw >> 7, 1u) + (texel.x >> 7);
	uint block = BlockOf32((texel.x >> 4) & 7u, (texel.y >> 4) & 3u);
	uint inBlock = ByteInBlock8(texel.x & 15u, texel.y & 15u);
	uint pagesPerRow = max(sbw >> 6, 1u);
	uint2 pageOrigin = uint2(page % pagesPerRow, page / pagesPerRow);
#if defined(__ps_convert_rgba_8i__)
	// 64 x 32 pages of 8 x 8 blocks; words of a block: x bits 0-2 at 1, 4, 8, y bit 0 at 2,
	// y bits 1-2 at 16.
	uint word = inBlock >> 2;
	byteIndex = inBlock & 3u;
	uint2 blockOrigin = uint2(Bit(block, 0) | (Bit(block, 2) << 1) | (Bit(block, 4) << 2),
		Bit(block, 1) | (Bit(block, 3) << 1)) * 8u;
	uint2 inside = uint2(Bit(word, 0) | (Bit(word, 2) << 1) | (Bit(word, 3) << 2), Bit(word, 1) | (((word >> 4) & 3u) << 1));
	return int2(pageOrigin * uint2(64u, 32u) + blockOrigin + inside);
#else
	// 64 x 64 pages of 16 x 8 blocks; halfwords of a block: x bit 3 at 1, x bits 0-2 at 2, 8, 16,
	// y bit 0 at 4, y bits 1-2 at 32. The blocks of the 16S layout sit in another order.
	uint halfword = inBlock >> 1;
	byteIndex = inBlock & 1u;
	uint2 blockPosition;
	if ((psm & 8u) != 0u)
		blockPosition = uint2(Bit(block, 1) | (Bit(block, 4) << 1), Bit(block, 0) | (Bit(block, 3) << 1) | (Bit(block, 2) << 2));
	else
		blockPosition = uint2(Bit(block, 1) | (Bit(block, 3) << 1), Bit(block, 0) | (Bit(block, 2) << 1) | (Bit(block, 4) << 2));
	uint2 inside = uint2(Bit(halfword, 1) | (Bit(halfword, 3) << 1) | (Bit(halfword, 4) << 2) | (Bit(halfword, 0) << 3),
		Bit(halfword, 2) | (((halfword >> 5) & 3u) << 1));
	return int2(pageOrigin * 64u + blockPosition * uint2(16u, 8u) + inside);
#endif
}

uint IndexByte(float4 position)
{
	uint byteIndex;
	int2 texel = SourceTexelOfIndex(uint2(position.xy), byteIndex);
	uint4 c = Bytes(Fetch(int2(float2(texel) * FloatParams.x)));
#if defined(__ps_convert_rgba_8i__)
	// A 24-bit target does not hold the top byte of its words: it reads as 0.
	if (byteIndex == 3u && (uint(IntParams.z) & 0xFu) == 1u)
		return 0u;
	return byteIndex == 0u ? c.r : byteIndex == 1u ? c.g : byteIndex == 2u ? c.b : c.a;
#else
	return (RGB5A1Value(c) >> (8u * byteIndex)) & 0xFFu;
#endif
}

#ifdef __ps_convert_rgba_8i__
PS_OUTPUT ps_convert_rgba_8i(PS_INPUT input)
{
	return WriteColour((float(IndexByte(input.p)) / 255.0).xxxx);
}
#endif

#ifdef __ps_convert_rgb5a1_8i__
PS_OUTPUT ps_convert_rgb5a1_8i(PS_INPUT input)
{
	return WriteColour((float(IndexByte(input.p)) / 255.0).xxxx);
}
#endif
#endif

// Palette entry x + destination offset (IntParams.z), read from the GS CLUT layout of a target
// at IntParams.xy: entry i is at ((i & 7) | (i & 0x10) >> 1, (i >> 3 & 1) | (i >> 4 & 0xE));
// the target is read at its texels x FloatParams.x.
#if defined(__ps_convert_clut_4__) || defined(__ps_convert_clut_8__)
float4 PaletteEntry(float4 position)
{
	uint entry = uint(position.x) + uint(IntParams.z);
	uint2 place = uint2((entry & 7u) | ((entry & 0x10u) >> 1), ((entry >> 3) & 1u) | ((entry >> 4) & 0xEu));
	return Fetch(int2(float2(uint2(IntParams.xy) + place) * FloatParams.x));
}

#ifdef __ps_convert_clut_4__
PS_OUTPUT ps_convert_clut_4(PS_INPUT input)
{
	return WriteColour(PaletteEntry(input.p));
}
#endif

#ifdef __ps_convert_clut_8__
PS_OUTPUT ps_convert_clut_8(PS_INPUT input)
{
	return WriteColour(PaletteEntry(input.p));
}
#endif
#endif

// The EXTBUF feedback write: EMODA (IntParams.x) picks the alpha (0 as it is, 1 Y, 2 Y / 2,
// 3 zero), EMODC (IntParams.y) the colour (0 as it is, 1 (Y, Y, Y), 2 (Cr, Y, Cb), 3 (A, A, A));
// BT.601 at full range with Cb and Cr centred on 128.
#ifdef __ps_yuv__
PS_OUTPUT ps_yuv(PS_INPUT input)
{
	float4 c = Sample(input.t);
	float y = dot(c.rgb, float3(0.299, 0.587, 0.114));
	float cb = 128.0 / 255.0 + (c.b - y) * 0.564;
	float cr = 128.0 / 255.0 + (c.r - y) * 0.713;

	float4 o = c;
	if (IntParams.x == 1)
		o.a = y;
	else if (IntParams.x == 2)
		o.a = y * 0.5;
	else if (IntParams.x == 3)
		o.a = 0.0;

	if (IntParams.y == 1)
		o.rgb = y.xxx;
	else if (IntParams.y == 2)
		o.rgb = float3(cr, y, cb);
	else if (IntParams.y == 3)
		o.rgb = c.aaa;
	return WriteColour(saturate(o));
}
#endif

// Nine texels along the row (column), binomial weights 1 8 28 56 70 56 28 8 1 over 256.
#if defined(__ps_gaussian_blur_h__) || defined(__ps_gaussian_blur_v__)
float4 Blur(float2 uv, float2 step)
{
	static const float weights[5] = {70.0, 56.0, 28.0, 8.0, 1.0};
	float4 sum = Sample(uv) * weights[0];
	for (int i = 1; i < 5; i++)
	{
		sum += Sample(uv + step * float(i)) * weights[i];
		sum += Sample(uv - step * float(i)) * weights[i];
	}
	return sum / 256.0;
}

#ifdef __ps_gaussian_blur_h__
PS_OUTPUT ps_gaussian_blur_h(PS_INPUT input)
{
	return WriteColour(Blur(input.t, float2(1.0 / float(TextureSize().x), 0.0)));
}
#endif

#ifdef __ps_gaussian_blur_v__
PS_OUTPUT ps_gaussian_blur_v(PS_INPUT input)
{
	return WriteColour(Blur(input.t, float2(0.0, 1.0 / float(TextureSize().y))));
}
#endif
#endif

// The primitive-id image of the destination-alpha test starts at PRIMID_MAX where a draw may
// write (DATM = variant & 1, corrected alpha when variant & 2) and at PRIMID_MIN where the target
// alpha already fails the test.
#if defined(__ps_primid_image_init_0__) || defined(__ps_primid_image_init_1__) || \
	defined(__ps_primid_image_init_2__) || defined(__ps_primid_image_init_3__)
float4 PrimIDInit(float2 uv, bool datm, bool corrected)
{
	float a = Sample(uv).a;
	bool bit7 = corrected ? CorrectedAlphaBit7(a) : AlphaBit7(a);
	return float(bit7 == datm ? PRIMID_MAX : PRIMID_MIN).xxxx;
}
#endif

#ifdef __ps_primid_image_init_0__
float4 ps_primid_image_init_0(PS_INPUT input) : SV_Target0
{
	return PrimIDInit(input.t, false, false);
}
#endif

#ifdef __ps_primid_image_init_1__
float4 ps_primid_image_init_1(PS_INPUT input) : SV_Target0
{
	return PrimIDInit(input.t, true, false);
}
#endif

#ifdef __ps_primid_image_init_2__
float4 ps_primid_image_init_2(PS_INPUT input) : SV_Target0
{
	return PrimIDInit(input.t, false, true);
}
#endif

#ifdef __ps_primid_image_init_3__
float4 ps_primid_image_init_3(PS_INPUT input) : SV_Target0
{
	return PrimIDInit(input.t, true, true);
}
#endif

#endif
