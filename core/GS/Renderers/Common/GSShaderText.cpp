/*
 * Builds the GLSL text placed ahead of shader bodies for OpenGL and Vulkan, and joins the two into
 * complete sources. A packed key is turned into #define lines by looking up each macro name in a
 * field table and reading that field's bits from the key's words. Headers built from device
 * capabilities come first, then the stage define, then the key macros, then the body, since GLSL
 * wants #version ahead of the rest and the macros must exist before the body uses them. The
 * functions return new strings and keep no state except two field lists, each resolved on first
 * use.
 */
#include "core/GS/Renderers/Common/GSShaderText.h"

#include <algorithm>
#include <array>
#include <fmt/format.h>

namespace
{
	// The pixel-key macros in the order each API's device writes them.
	constexpr std::array<std::string_view, 62> kOpenGLPixelMacros = {
		"PS_FST", "PS_WMS", "PS_WMT", "PS_ADJS", "PS_ADJT", "PS_AEM_FMT", "PS_PAL_FMT", "PS_DST_FMT",
		"PS_DEPTH_FMT", "PS_CHANNEL_FETCH", "PS_URBAN_CHAOS_HLE", "PS_TALES_OF_ABYSS_HLE", "PS_TEX_IS_FB",
		"PS_AEM", "PS_TFX", "PS_TCC", "PS_ATST", "PS_AFAIL", "PS_FOG", "PS_BLEND_HW", "PS_A_MASKED", "PS_FBA",
		"PS_LTF", "PS_AUTOMATIC_LOD", "PS_MANUAL_LOD", "PS_COLCLIP", "PS_DATE", "PS_TCOFFSETHACK",
		"PS_REGION_RECT", "PS_BLEND_A", "PS_BLEND_B", "PS_BLEND_C", "PS_BLEND_D", "PS_IIP", "PS_SHUFFLE",
		"PS_SHUFFLE_SAME", "PS_PROCESS_BA", "PS_PROCESS_RG", "PS_SHUFFLE_ACROSS", "PS_READ16_SRC", "PS_WRITE_RG",
		"PS_FBMASK", "PS_COLCLIP_HW", "PS_RTA_CORRECTION", "PS_RTA_SRC_CORRECTION", "PS_DITHER",
		"PS_DITHER_ADJUST", "PS_ZCLAMP", "PS_ZFLOOR", "PS_BLEND_MIX", "PS_ROUND_INV", "PS_FIXED_ONE_A", "PS_PABE",
		"PS_SCANMSK", "PS_NO_COLOR", "PS_NO_COLOR1", "PS_ZTST", "PS_AA1", "PS_ABE", "PS_ANISOTROPIC_FILTERING",
		"PS_ROV_COLOR", "PS_ROV_DEPTH",
	};

	// Holds the same 62 names as the OpenGL list in a different order: PS_TEX_IS_FB comes after
	// PS_SCANMSK, and the PS_BLEND_MIX group comes before PS_IIP. A macro added to one list needs
	// adding to the other, along with the array sizes and the count in AppendPixelMacros.
	constexpr std::array<std::string_view, 62> kVulkanPixelMacros = {
		"PS_FST", "PS_WMS", "PS_WMT", "PS_ADJS", "PS_ADJT", "PS_AEM_FMT", "PS_PAL_FMT", "PS_DST_FMT",
		"PS_DEPTH_FMT", "PS_CHANNEL_FETCH", "PS_URBAN_CHAOS_HLE", "PS_TALES_OF_ABYSS_HLE", "PS_AEM", "PS_TFX",
		"PS_TCC", "PS_ATST", "PS_AFAIL", "PS_FOG", "PS_BLEND_HW", "PS_A_MASKED", "PS_FBA", "PS_LTF",
		"PS_AUTOMATIC_LOD", "PS_MANUAL_LOD", "PS_COLCLIP", "PS_DATE", "PS_TCOFFSETHACK", "PS_REGION_RECT",
		"PS_BLEND_A", "PS_BLEND_B", "PS_BLEND_C", "PS_BLEND_D", "PS_BLEND_MIX", "PS_ROUND_INV", "PS_FIXED_ONE_A",
		"PS_IIP", "PS_SHUFFLE", "PS_SHUFFLE_SAME", "PS_PROCESS_BA", "PS_PROCESS_RG", "PS_SHUFFLE_ACROSS",
		"PS_READ16_SRC", "PS_WRITE_RG", "PS_FBMASK", "PS_COLCLIP_HW", "PS_RTA_CORRECTION", "PS_RTA_SRC_CORRECTION",
		"PS_DITHER", "PS_DITHER_ADJUST", "PS_ZCLAMP", "PS_ZFLOOR", "PS_PABE", "PS_SCANMSK", "PS_TEX_IS_FB",
		"PS_NO_COLOR", "PS_NO_COLOR1", "PS_ZTST", "PS_AA1", "PS_ABE", "PS_ANISOTROPIC_FILTERING", "PS_ROV_COLOR",
		"PS_ROV_DEPTH",
	};

	// Linear search by name. The macro must be present in GSPixelShaderKeyFields, because the
	// iterator found is dereferenced directly. The result refers into that table, so its address
	// can be kept.
	const GSShaderKeyField& PixelField(std::string_view macro)
	{
		const auto it = std::find_if(GSPixelShaderKeyFields.begin(), GSPixelShaderKeyFields.end(),
			[macro](const GSShaderKeyField& field) { return macro == field.macro; });
		return *it;
	}

	// Vertex counterpart of PixelField, with the same precondition on the name.
	const GSShaderKeyField& VertexField(std::string_view macro)
	{
		const auto it = std::find_if(GSVertexShaderKeyFields.begin(), GSVertexShaderKeyFields.end(),
			[macro](const GSShaderKeyField& field) { return macro == field.macro; });
		return *it;
	}

	// Each list's fields, found once.
	template <size_t N>
	std::array<const GSShaderKeyField*, N> FieldsInOrder(const std::array<std::string_view, N>& macros)
	{
		std::array<const GSShaderKeyField*, N> fields{};
		for (size_t i = 0; i < N; i++)
			fields[i] = &PixelField(macros[i]);
		return fields;
	}

	// Appends one line in place. The value is signed 64-bit so that both a full 32-bit field and a
	// negative constant such as -1 print correctly.
	void AppendDefine(std::string& text, std::string_view name, int64_t value)
	{
		fmt::format_to(std::back_inserter(text), "#define {} {}\n", name, value);
	}

	// Writes all 62 macros in list order. With withRov false the two ROV macros are still defined,
	// but as 0 whatever the key holds, so the shader text can test them either way.
	void AppendPixelMacros(std::string& text, const std::array<const GSShaderKeyField*, 62>& fields,
		const GSPixelShaderKey& key, bool withRov)
	{
		for (const GSShaderKeyField* field : fields)
		{
			// Wrapping the literal in a string_view compares the characters, not pointers.
			const bool rov = field->macro == std::string_view("PS_ROV_COLOR") || field->macro == std::string_view("PS_ROV_DEPTH");
			AppendDefine(text, field->macro, rov && !withRov ? 0 : field->Read(key.words));
		}
	}

	// Values outside the three named stages fall through to the fragment define.
	const char* StageLine(GSShaderStage stage)
	{
		switch (stage)
		{
			case GSShaderStage::Vertex:
				return "#define VERTEX_SHADER 1\n";
			case GSShaderStage::Geometry:
				return "#define GEOMETRY_SHADER 1\n";
			case GSShaderStage::Fragment:
			default:
				return "#define FRAGMENT_SHADER 1\n";
		}
	}

	// Widens the one-byte vertex key into a 32-bit word so that fields can be read from it as from
	// a pixel key. The span points at the caller's word, which must outlive it.
	std::span<const uint32_t> KeyWords(const uint8_t& key, uint32_t& word)
	{
		word = key;
		return {&word, 1};
	}

	// Which of the HAS_ macros a convert shader sets, by its output and input formats.
	bool HasStencilOutput(GSConvertShader shader)
	{
		// This range test relies on the enumerators' order: inserting one between these two gives
		// it a stencil output as well.
		return shader >= GSConvertShader::DATM_1 && shader <= GSConvertShader::DATM_0_RTA_CORRECTION;
	}

	bool HasIntegerOutput(GSConvertShader shader)
	{
		return shader == GSConvertShader::RGB5A1_TO_16_BITS || shader == GSConvertShader::DEPTH32_TO_16_BITS ||
			   shader == GSConvertShader::DEPTH32_TO_32_BITS;
	}

	bool HasFloat32Input(GSConvertShader shader)
	{
		switch (shader)
		{
			case GSConvertShader::DEPTH_COPY:
			case GSConvertShader::DEPTH32_TO_16_BITS:
			case GSConvertShader::DEPTH32_TO_32_BITS:
			case GSConvertShader::DEPTH32_TO_RGBA8:
			case GSConvertShader::DEPTH32_TO_RGB8:
			case GSConvertShader::DEPTH16_TO_RGB5A1:
			case GSConvertShader::DEPTH32_TO_DEPTH24:
			case GSConvertShader::PRIMID_TO_RGBA8:
				return true;
			default:
				return false;
		}
	}

	bool HasFloat32Output(GSConvertShader shader)
	{
		// Also depends on enumerator order. DEPTH32_TO_DEPTH24 closes the range and is listed in
		// HasFloat32Input too, so it gets both float macros.
		return shader == GSConvertShader::DEPTH_COPY ||
			   (shader >= GSConvertShader::RGBA8_TO_DEPTH32 && shader <= GSConvertShader::DEPTH32_TO_DEPTH24);
	}

	// 16777215 is 2^24 - 1.
	constexpr int64_t kPrimIDMax = 16777215;
	constexpr int64_t kPrimIDMin = -1;
} // namespace

std::string GSShaderText::DefineLine(std::string_view name, int64_t value)
{
	std::string line;
	AppendDefine(line, name, value);
	return line;
}

// Features that became core in a later GL version need an extension line only below that version.
// The macros argument must end in a newline if it is not empty, as the body follows it directly.
std::string GSShaderText::OpenGLHeader(const GSOpenGLShaderCaps& caps, std::string_view entry, GSShaderStage stage,
	std::string_view macros)
{
	const GSDeviceFeatures& features = caps.features;
	const bool gl42 = caps.AtLeast(4, 2);
	std::string header;
	header.reserve(512 + macros.size());

	// A 3.3 context also requires the 420pack extension, which provides layout binding qualifiers
	// that are core from 4.2.
	if (caps.AtLeast(4, 3))
		header += "#version 430 core\n";
	else if (gl42)
		header += "#version 420 core\n";
	else
		header += "#version 330 core\n#extension GL_ARB_shading_language_420pack : require\n";

	if (features.vs_expand && !caps.AtLeast(4, 3))
		header += "#extension GL_ARB_shader_storage_buffer_object: require\n";

	if (features.framebuffer_fetch && caps.EXT_shader_framebuffer_fetch)
		header += "#extension GL_EXT_shader_framebuffer_fetch : require\n";
	header += features.framebuffer_fetch ? "#define HAS_FRAMEBUFFER_FETCH 1\n" : "#define HAS_FRAMEBUFFER_FETCH 0\n";

	// Conservative depth is core from 4.2, so a 4.2 context sets the macro without an extension
	// line. Below that, ARB is preferred over AMD when both exist.
	if (gl42 || caps.ARB_conservative_depth || caps.AMD_conservative_depth)
	{
		if (!gl42 && caps.ARB_conservative_depth)
			header += "#extension GL_ARB_conservative_depth : enable\n";
		else if (!gl42 && caps.AMD_conservative_depth)
			header += "#extension GL_AMD_conservative_depth : enable\n";
		header += "#define PS_HAS_CONSERVATIVE_DEPTH 1\n";
	}
	else
	{
		header += "#define PS_HAS_CONSERVATIVE_DEPTH 0\n";
	}

	// Three states: 0 without either kind of barrier, 1 with a barrier and depth feedback, 2 with
	// a barrier but no depth feedback.
	if (features.texture_barrier || features.barrier_by_copy)
		header += features.depth_feedback ? "#define DEPTH_FEEDBACK_SUPPORT 1\n" : "#define DEPTH_FEEDBACK_SUPPORT 2\n";
	else
		header += "#define DEPTH_FEEDBACK_SUPPORT 0\n";

	header += (caps.ARB_clip_control || caps.AtLeast(4, 5)) ? "#define HAS_CLIP_CONTROL 1\n" : "#define HAS_CLIP_CONTROL 0\n";

	if (!gl42 && caps.ARB_shading_language_packing)
		header += "#extension GL_ARB_shading_language_packing : require\n";

	header += StageLine(stage);
	// Renames the chosen function to main, so one body can hold several entry points. For example,
	// entry ps_primid_image_init_1 gives "#define ps_primid_image_init_1 main".
	if (entry != "main")
		fmt::format_to(std::back_inserter(header), "#define {} main\n", entry);
	header += macros;
	return header;
}

std::string GSShaderText::OpenGLSource(const GSOpenGLShaderCaps& caps, std::string_view entry, GSShaderStage stage,
	std::string_view body, std::string_view macros)
{
	std::string source = OpenGLHeader(caps, entry, stage, macros);
	source += body;
	return source;
}

std::string GSShaderText::OpenGLVertexProgramMacros(GSVertexShaderKey key)
{
	uint32_t word;
	const std::span<const uint32_t> words = KeyWords(key.key, word);
	std::string macros;
	for (const std::string_view macro : {"VS_FST", "VS_IIP", "VS_POINT_SIZE", "VS_EXPAND"})
		AppendDefine(macros, macro, VertexField(macro).Read(words));
	return macros;
}

std::string GSShaderText::OpenGLPixelProgramMacros(const GSPixelShaderKey& key)
{
	// Name lookups run once; initialisation of a local static is thread-safe.
	static const auto fields = FieldsInOrder(kOpenGLPixelMacros);
	std::string macros;
	// Reserves 1984 bytes to limit regrowth; longer text still fits.
	macros.reserve(62 * 32);
	AppendPixelMacros(macros, fields, key, false);
	return macros;
}

std::string GSShaderText::VulkanHeader(const GSVulkanShaderCaps& caps)
{
	const GSDeviceFeatures& features = caps.features;
	std::string header = "#version 460 core\n#extension GL_EXT_samplerless_texture_functions : require\n";
	// At most one of these two macros is defined. With barriers and framebuffer fetch both
	// present, neither is, and they are left undefined rather than set to 0 as in the OpenGL
	// header.
	if (!features.texture_barrier)
		header += "#define DISABLE_TEXTURE_BARRIER 1\n";
	else if (caps.feedback_loop_layout && !features.framebuffer_fetch)
		header += "#define HAS_FEEDBACK_LOOP_LAYOUT 1\n";
	if (features.rov)
		header += "#extension GL_ARB_fragment_shader_interlock : require\n#extension GL_ARB_shader_image_load_store : require\n";
	return header;
}

// An empty entry means no rename, whereas OpenGLHeader uses "main" for that.
std::string GSShaderText::VulkanUtilitySource(const GSVulkanShaderCaps& caps, GSShaderStage stage, std::string_view body,
	std::string_view entry)
{
	std::string source = VulkanHeader(caps);
	source += StageLine(stage);
	if (!entry.empty())
		fmt::format_to(std::back_inserter(source), "#define {} main\n", entry);
	source += body;
	return source;
}

std::string GSShaderText::VulkanTfxVertexSource(const GSVulkanShaderCaps& caps, GSVertexShaderKey key, std::string_view tfx)
{
	uint32_t word;
	const std::span<const uint32_t> words = KeyWords(key.key, word);
	std::string source = VulkanHeader(caps);
	source += StageLine(GSShaderStage::Vertex);
	for (const std::string_view macro : {"VS_TME", "VS_FST", "VS_IIP", "VS_POINT_SIZE", "VS_EXPAND"})
		AppendDefine(source, macro, VertexField(macro).Read(words));
	// Comes from the device, not the key, so the same key can yield different text on two devices.
	AppendDefine(source, "VS_PROVOKING_VERTEX_LAST", caps.features.provoking_vertex_last ? 1 : 0);
	source += tfx;
	return source;
}

std::string GSShaderText::VulkanTfxFragmentSource(const GSVulkanShaderCaps& caps, const GSPixelShaderKey& key,
	std::string_view tfx)
{
	static const auto fields = FieldsInOrder(kVulkanPixelMacros);
	std::string source = VulkanHeader(caps);
	source += StageLine(GSShaderStage::Fragment);
	// ROV fields are taken from the key here, while the header requests the interlock extension
	// from features.rov, so the key and the capabilities have to agree.
	AppendPixelMacros(source, fields, key, true);
	source += tfx;
	return source;
}

// The bilinear and depth-target macros come from the word's own flags; the other HAS_ macros
// depend on the shader alone. For DEPTH32_TO_16_BITS, HAS_INTEGER_OUTPUT and HAS_FLOAT32_INPUT are
// both 1.
std::string GSShaderText::ConvertShaderMacros(GSConvertStretchWord word)
{
	const GSConvertShader shader = word.Shader();
	std::string macros = PrimIDInitMacros();
	AppendDefine(macros, "HAS_BILN", word.ShaderLinear() ? 1 : 0);
	AppendDefine(macros, "HAS_STENCIL_OUTPUT", HasStencilOutput(shader) ? 1 : 0);
	AppendDefine(macros, "HAS_INTEGER_OUTPUT", HasIntegerOutput(shader) ? 1 : 0);
	AppendDefine(macros, "HAS_DEPTH_OUTPUT", word.DepthTarget() ? 1 : 0);
	AppendDefine(macros, "HAS_FLOAT32_INPUT", HasFloat32Input(shader) ? 1 : 0);
	AppendDefine(macros, "HAS_FLOAT32_OUTPUT", HasFloat32Output(shader) ? 1 : 0);
	return macros;
}

std::string GSShaderText::PrimIDInitMacros()
{
	std::string macros;
	AppendDefine(macros, "PRIMID_MAX", kPrimIDMax);
	AppendDefine(macros, "PRIMID_MIN", kPrimIDMin);
	return macros;
}

// Variant 2 gives "ps_primid_image_init_2". The number is not range-checked, so the shader body
// must define a function of that name.
std::string GSShaderText::PrimIDInitEntry(uint32_t variant)
{
	return fmt::format("ps_primid_image_init_{}", variant);
}
