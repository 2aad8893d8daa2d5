/*
 * Holds the name tables of the convert and present shaders and the list of convert words that get
 * a program of their own. The list is built at compile time, and a second table is derived from it
 * that leads from shader and flag bits back to the list position. GSConvertVariantIndex uses that
 * table, except for the two shaders whose position is computed from the write mask. Tables and
 * list follow the numeric values of the enums in the header, so they have to change together.
 */
#include "core/GS/Renderers/Common/GSDeviceShaders.h"

#include "core/GS/Renderers/Common/GSTexture.h"

#include <array>
#include <cstddef>

namespace
{
	struct ConvertShaderNames
	{
		const char* entryPoint;
		const char* name;
	};

	// Indexed by the value of GSConvertShader, so the order must match the enum. An entry left out
	// at the end would compile and leave null names.
	constexpr std::array<ConvertShaderNames, GSConvertShaderCount> kConvertShaders = {{
		{"ps_copy", "COPY"},
		{"ps_depth_copy", "DEPTH_COPY"},
		{"ps_convert_rgb5a1_16bits", "RGB5A1_TO_16_BITS"},
		{"ps_datm1", "DATM_1"},
		{"ps_datm0", "DATM_0"},
		{"ps_datm1_rta_correction", "DATM_1_RTA_CORRECTION"},
		{"ps_datm0_rta_correction", "DATM_0_RTA_CORRECTION"},
		{"ps_colclip_init", "COLCLIP_INIT"},
		{"ps_colclip_resolve", "COLCLIP_RESOLVE"},
		{"ps_rta_correction", "RTA_CORRECTION"},
		{"ps_rta_decorrection", "RTA_DECORRECTION"},
		{"ps_filter_transparency", "TRANSPARENCY_FILTER"},
		{"ps_convert_depth32_32bits", "DEPTH32_TO_16_BITS"},
		{"ps_convert_depth32_32bits", "DEPTH32_TO_32_BITS"},
		{"ps_convert_depth32_rgba8", "DEPTH32_TO_RGBA8"},
		{"ps_convert_depth32_rgba8", "DEPTH32_TO_RGB8"},
		{"ps_convert_depth16_rgb5a1", "DEPTH16_TO_RGB5A1"},
		{"ps_convert_rgba8_depth32", "RGBA8_TO_DEPTH32"},
		{"ps_convert_rgba8_depth24", "RGBA8_TO_DEPTH24"},
		{"ps_convert_rgba8_depth16", "RGBA8_TO_DEPTH16"},
		{"ps_convert_rgb5a1_depth16", "RGB5A1_TO_DEPTH16"},
		{"ps_convert_depth32_depth24", "DEPTH32_TO_DEPTH24"},
		{"ps_convert_primid_rgba8", "PRIMID_TO_RGBA8"},
		{"ps_downsample_copy", "DOWNSAMPLE_COPY"},
		{"ps_convert_rgba_8i", "RGBA_TO_8I"},
		{"ps_convert_rgb5a1_8i", "RGB5A1_TO_8I"},
		{"ps_convert_clut_4", "CLUT_4"},
		{"ps_convert_clut_8", "CLUT_8"},
		{"ps_yuv", "YUV"},
		{"ps_gaussian_blur_h", "GAUSSIAN_BLUR_H"},
		{"ps_gaussian_blur_v", "GAUSSIAN_BLUR_V"},
	}};

	// Indexed by the value of GSPresentShader, in the same order.
	constexpr std::array<const char*, GSPresentShaderCount> kPresentShaders = {
		"ps_copy",
		"ps_filter_scanlines",
		"ps_filter_diagonal",
		"ps_filter_triangular",
		"ps_filter_complex",
		"ps_filter_lottes",
		"ps_4x_rgss",
		"ps_automagical_supersampling",
	};
} // namespace

namespace
{
	constexpr uint32_t kDepth = GSConvertStretchWord::DepthTargetBit;
	constexpr uint32_t kBilinear = GSConvertStretchWord::ShaderLinearBit;

	constexpr GSConvertStretchWord Variant(uint32_t shader, uint32_t mask, uint32_t bits = 0)
	{
		return {shader | (mask << GSConvertStretchWord::WriteMaskShift) | bits};
	}

	// The position of each word is its index, so inserting one moves all that follow. The entries
	// before the masked groups come to 2 + 12 + 2 + 16 + 2 + 9 = 43, which is where COPY begins;
	// its 16 masks put RTA_CORRECTION at 59 and the end at 75.
	constexpr std::array<GSConvertStretchWord, GSConvertVariantCount> MakeConvertVariants()
	{
		std::array<GSConvertStretchWord, GSConvertVariantCount> list{};
		size_t i = 0;
		list[i++] = Variant(1, 0xF);
		list[i++] = Variant(1, 0xF, kDepth);
		for (uint32_t shader : {2, 3, 4, 5, 6, 7, 8, 10, 11, 12, 13, 14})
			list[i++] = Variant(shader, 0xF);
		// DEPTH32_TO_RGB8 leaves alpha unwritten, hence the mask without its fourth bit.
		list[i++] = Variant(15, 0x7);
		list[i++] = Variant(16, 0xF);
		for (uint32_t shader = 17; shader <= 20; shader++)
		{
			// Plain, depth, bilinear, then both, so shader 17 takes entries 16 to 19.
			for (uint32_t bits : {0u, kDepth, kBilinear, kDepth | kBilinear})
				list[i++] = Variant(shader, 0xF, bits);
		}
		list[i++] = Variant(21, 0xF);
		list[i++] = Variant(21, 0xF, kDepth);
		for (uint32_t shader = 22; shader <= 30; shader++)
			list[i++] = Variant(shader, 0xF);
		for (uint32_t mask = 0; mask < 16; mask++)
			list[i++] = Variant(0, mask);
		for (uint32_t mask = 0; mask < 16; mask++)
			list[i++] = Variant(9, mask);
		return list;
	}
} // namespace

const std::array<GSConvertStretchWord, GSConvertVariantCount> GSConvertVariants = MakeConvertVariants();

namespace
{
	// Marks a combination without an entry. The positions stored in the table end at 42, so 255
	// can't be mistaken for one.
	constexpr uint8_t kNoVariant = 255;
	// These must equal the positions at which MakeConvertVariants starts the two masked groups.
	constexpr uint32_t kMaskedBase[2] = {43, 59}; // COPY, RTA_CORRECTION

	// Per convert shader, the entry of each combination of bits 16 and 17 (depth + 2 x bilinear).
	constexpr std::array<std::array<uint8_t, 4>, GSConvertShaderCount> MakeVariantIndex()
	{
		std::array<std::array<uint8_t, 4>, GSConvertShaderCount> index{};
		for (auto& row : index)
			row = {kNoVariant, kNoVariant, kNoVariant, kNoVariant};
		const auto list = MakeConvertVariants();
		// Stops before the masked groups, whose 16 words per shader would all land in the same
		// cell. COPY and RTA_CORRECTION rows therefore stay empty, and either one with a depth or
		// bilinear bit gives -1.
		for (size_t i = 0; i < kMaskedBase[0]; i++)
		{
			const GSConvertStretchWord word = list[i];
			index[static_cast<size_t>(word.Shader())][(word.DepthTarget() ? 1 : 0) + (word.ShaderLinear() ? 2 : 0)] =
				static_cast<uint8_t>(i);
		}
		return index;
	}

	constexpr auto kVariantIndex = MakeVariantIndex();
} // namespace

// COPY with mask 15 gives 43 + 15 = 58, and RTA_CORRECTION with mask 7 gives 66. For the other
// shaders the write mask is ignored.
int32_t GSConvertVariantIndex(GSConvertStretchWord word)
{
	const uint32_t shader = static_cast<uint32_t>(word.Shader());
	const uint32_t bits = (word.DepthTarget() ? 1 : 0) + (word.ShaderLinear() ? 2 : 0);
	if (bits == 0 && (word.Shader() == GSConvertShader::COPY || word.Shader() == GSConvertShader::RTA_CORRECTION))
		return static_cast<int32_t>(kMaskedBase[word.Shader() == GSConvertShader::COPY ? 0 : 1] + word.WriteMask());
	// The range check comes first because Invalid is 255, far past the end of the table.
	if (shader >= GSConvertShaderCount || kVariantIndex[shader][bits] == kNoVariant)
		return -1;
	return kVariantIndex[shader][bits];
}

const char* GSConvertShaderName(GSConvertShader shader)
{
	const uint32_t index = static_cast<uint32_t>(shader);
	return index < kConvertShaders.size() ? kConvertShaders[index].entryPoint : "ShaderConvertUnknownShader";
}

const char* GSConvertShaderEnumName(GSConvertShader shader)
{
	const uint32_t index = static_cast<uint32_t>(shader);
	return index < kConvertShaders.size() ? kConvertShaders[index].name : nullptr;
}

const char* GSPresentShaderName(GSPresentShader shader)
{
	const uint32_t index = static_cast<uint32_t>(shader);
	return index < kPresentShaders.size() ? kPresentShaders[index] : "DisplayShaderUnknownShader";
}

// Depth written to a colour target goes to R32F. Shaders not listed, including those that write
// only stencil, fall to RGBA8.
GSTextureFormat GSConvertShaderOutputFormat(GSConvertShader shader)
{
	switch (shader)
	{
		case GSConvertShader::DEPTH_COPY:
		case GSConvertShader::RGBA8_TO_DEPTH32:
		case GSConvertShader::RGBA8_TO_DEPTH24:
		case GSConvertShader::RGBA8_TO_DEPTH16:
		case GSConvertShader::RGB5A1_TO_DEPTH16:
		case GSConvertShader::DEPTH32_TO_DEPTH24:
			return GSTextureFormat::R32F;
		case GSConvertShader::RGB5A1_TO_16_BITS:
		case GSConvertShader::DEPTH32_TO_16_BITS:
			return GSTextureFormat::R16UI;
		case GSConvertShader::DEPTH32_TO_32_BITS:
			return GSTextureFormat::R32UI;
		case GSConvertShader::COLCLIP_INIT:
			return GSTextureFormat::RGBA16;
		default:
			return GSTextureFormat::RGBA8;
	}
}
