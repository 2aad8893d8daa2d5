#include "core/GS/Renderers/Common/GSDeviceShaders.h"

#include <array>

namespace
{
	struct ConvertShaderNames
	{
		const char* entryPoint;
		const char* name;
	};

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
