#pragma once

#include <array>
#include <cstdint>

// The full-screen shaders every device draws copies, conversions and the presented frame with,
// the word that selects a convert shader with its write mask, and their name tables.

// Convert shaders, by the value that selects them.
enum class GSConvertShader : uint8_t
{
	COPY = 0,
	DEPTH_COPY = 1,
	RGB5A1_TO_16_BITS = 2,
	DATM_1 = 3,
	DATM_0 = 4,
	DATM_1_RTA_CORRECTION = 5,
	DATM_0_RTA_CORRECTION = 6,
	COLCLIP_INIT = 7,
	COLCLIP_RESOLVE = 8,
	RTA_CORRECTION = 9,
	RTA_DECORRECTION = 10,
	TRANSPARENCY_FILTER = 11,
	DEPTH32_TO_16_BITS = 12,
	DEPTH32_TO_32_BITS = 13,
	DEPTH32_TO_RGBA8 = 14,
	DEPTH32_TO_RGB8 = 15,
	DEPTH16_TO_RGB5A1 = 16,
	RGBA8_TO_DEPTH32 = 17,
	RGBA8_TO_DEPTH24 = 18,
	RGBA8_TO_DEPTH16 = 19,
	RGB5A1_TO_DEPTH16 = 20,
	DEPTH32_TO_DEPTH24 = 21,
	PRIMID_TO_RGBA8 = 22,
	DOWNSAMPLE_COPY = 23,
	RGBA_TO_8I = 24,
	RGB5A1_TO_8I = 25,
	CLUT_4 = 26,
	CLUT_8 = 27,
	YUV = 28,
	GAUSSIAN_BLUR_H = 29,
	GAUSSIAN_BLUR_V = 30,
	// No shader fits the formats asked for; backends draw nothing.
	Invalid = 255,
};
inline constexpr uint32_t GSConvertShaderCount = 31;

// The four conversions from colour to depth, which filter by themselves (GSConvertStretchWord
// bit 17) instead of through the sampler.
constexpr bool GSConvertShaderWritesDepthFromColor(GSConvertShader shader)
{
	return shader >= GSConvertShader::RGBA8_TO_DEPTH32 && shader <= GSConvertShader::RGB5A1_TO_DEPTH16;
}

// The four destination-alpha set-ups, which write stencil and no colour.
constexpr bool GSConvertShaderWritesStencil(GSConvertShader shader)
{
	return shader >= GSConvertShader::DATM_1 && shader <= GSConvertShader::DATM_0_RTA_CORRECTION;
}

enum class GSTextureFormat : uint8_t;

// The texture format a convert shader writes when its destination is a colour target.
GSTextureFormat GSConvertShaderOutputFormat(GSConvertShader shader);

// Present shaders of the final draw into the window.
enum class GSPresentShader : uint8_t
{
	COPY = 0,
	SCANLINE = 1,
	DIAGONAL_FILTER = 2,
	TRIANGULAR_FILTER = 3,
	COMPLEX_FILTER = 4,
	LOTTES_FILTER = 5,
	SUPERSAMPLE_4xRGSS = 6,
	SUPERSAMPLE_AUTO = 7,
};
inline constexpr uint32_t GSPresentShaderCount = 8;

// Colour write-mask bits.
namespace GSWriteMask
{
	inline constexpr uint8_t R = 1;
	inline constexpr uint8_t G = 2;
	inline constexpr uint8_t B = 4;
	inline constexpr uint8_t A = 8;
	inline constexpr uint8_t RGB = R | G | B;
	inline constexpr uint8_t RGBA = RGB | A;
} // namespace GSWriteMask

// The 32-bit argument of ConvertStretch: bits 0-7 the convert shader; bits 8-11 the colour write
// mask; bit 16 set when the destination is a D32FS8 depth target (rather than an R32F one); bit 17
// set for the conversions to depth when the shader itself filters bilinearly. Backends pick the
// pixel-shader variant from bits 0-7 and 16-17 and the blend state from bits 8-15.
struct GSConvertStretchWord
{
	static constexpr uint32_t ShaderBits = 0xFFu;
	static constexpr uint32_t WriteMaskShift = 8;
	static constexpr uint32_t WriteMaskBits = 0xFu << WriteMaskShift;
	static constexpr uint32_t BlendBits = 0xFFu << WriteMaskShift;
	static constexpr uint32_t DepthTargetBit = 1u << 16;
	static constexpr uint32_t ShaderLinearBit = 1u << 17;

	uint32_t bits;

	static constexpr GSConvertStretchWord Make(GSConvertShader shader, uint8_t writeMask = GSWriteMask::RGBA)
	{
		return {static_cast<uint32_t>(shader) | (static_cast<uint32_t>(writeMask & 0xF) << WriteMaskShift)};
	}

	constexpr GSConvertShader Shader() const { return static_cast<GSConvertShader>(bits & ShaderBits); }
	constexpr uint8_t WriteMask() const { return static_cast<uint8_t>((bits & WriteMaskBits) >> WriteMaskShift); }
	constexpr bool DepthTarget() const { return (bits & DepthTargetBit) != 0; }
	constexpr bool ShaderLinear() const { return (bits & ShaderLinearBit) != 0; }

	constexpr GSConvertStretchWord WithWriteMask(uint8_t writeMask) const
	{
		return {(bits & ~BlendBits) | (static_cast<uint32_t>(writeMask & 0xF) << WriteMaskShift)};
	}
	constexpr GSConvertStretchWord WithDepthTarget(bool depthTarget) const
	{
		return {depthTarget ? (bits | DepthTargetBit) : (bits & ~DepthTargetBit)};
	}
	constexpr GSConvertStretchWord WithShaderLinear(bool linear) const
	{
		return {linear ? (bits | ShaderLinearBit) : (bits & ~ShaderLinearBit)};
	}

	friend constexpr bool operator==(GSConvertStretchWord, GSConvertStretchWord) = default;
};

// Entry-point names ("ps_copy" ...); "ShaderConvertUnknownShader" out of range. 12 and 13, and 14
// and 15, share an entry point.
const char* GSConvertShaderName(GSConvertShader shader);
// Upper-case names ("COPY" ...); null out of range.
const char* GSConvertShaderEnumName(GSConvertShader shader);
// Entry-point names ("ps_copy" ...); "DisplayShaderUnknownShader" out of range.
const char* GSPresentShaderName(GSPresentShader shader);

// The convert words a device builds one program or pipeline for, in the order of its list:
// DEPTH_COPY to colour and to depth, the other conversions with their depth and bilinear forms,
// then COPY (43-58) and RTA_CORRECTION (59-74) with every write mask.
inline constexpr uint32_t GSConvertVariantCount = 75;
extern const std::array<GSConvertStretchWord, GSConvertVariantCount> GSConvertVariants;
// The list entry of a word: COPY and RTA_CORRECTION without bits 16 and 17 pick the member of
// their write mask; everything else the entry of its shader and bits 16-17. -1 for a word the
// list has no entry for (callers never ask for one).
int32_t GSConvertVariantIndex(GSConvertStretchWord word);
