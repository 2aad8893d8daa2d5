/*
 * Pins down, character by character where it can, the preprocessor text that is put in front of
 * shader bodies for OpenGL and Vulkan. Driver capabilities decide the version, extension and
 * feature lines; vertex, pixel and convert keys decide the macros that follow. Most texts are
 * compared whole, so the order of lines matters as much as their values. The pixel macros are
 * instead parsed back into name and value pairs and compared with the field table of the key,
 * using random keys from fixed seeds so that a failure repeats.
 */
#include "core/GS/Renderers/Common/GSShaderText.h"

#include <gtest/gtest.h>

#include <random>
#include <sstream>
#include <utility>
#include <vector>

namespace
{
	GSOpenGLShaderCaps GL(uint8_t major, uint8_t minor)
	{
		GSOpenGLShaderCaps caps;
		caps.major = major;
		caps.minor = minor;
		return caps;
	}

	// The "#define NAME value" lines of a text, in order.
	std::vector<std::pair<std::string, std::string>> Defines(const std::string& text)
	{
		std::vector<std::pair<std::string, std::string>> defines;
		std::stringstream stream(text);
		std::string line;
		while (std::getline(stream, line))
		{
			std::stringstream words(line);
			std::string directive, name, value;
			// All three reads must succeed, so a #define without a value is left out, as is an
			// #extension line. Only the first word of a value is kept, which is enough for the
			// plain numbers of the key macros.
			if (words >> directive >> name >> value && directive == "#define")
				defines.emplace_back(name, value);
		}
		return defines;
	}

	// Lines that start with prefix.
	std::vector<std::pair<std::string, std::string>> WithPrefix(const std::vector<std::pair<std::string, std::string>>& defines, const std::string& prefix)
	{
		std::vector<std::pair<std::string, std::string>> out;
		for (const auto& define : defines)
		{
			// Searching backwards from position 0 can match only at the very start, so a name that
			// merely contains the prefix is not taken.
			if (define.first.rfind(prefix, 0) == 0)
				out.push_back(define);
		}
		return out;
	}

	// Fills the raw words instead of setting fields one by one, so a field added to the key gets
	// random values without a change here.
	GSPixelShaderKey RandomPixelKey(std::mt19937& random)
	{
		GSPixelShaderKey key;
		for (uint32_t& word : key.words)
			word = random();
		return key;
	}

	// Looks the macro up in the key's own field table and reads the value from the raw words. This
	// gives the tests an expected value that does not pass through the text builders.
	uint32_t FieldValue(const GSPixelShaderKey& key, const std::string& macro)
	{
		for (const GSShaderKeyField& field : GSPixelShaderKeyFields)
		{
			if (macro == field.macro)
				return field.Read(key.words);
		}
		// Records a failure without ending the test; the 0 returned afterwards is only a filler.
		ADD_FAILURE() << "no field for " << macro;
		return 0;
	}

	// The orders the two devices write the pixel macros in.
	const std::vector<std::string> kOpenGLOrder = {"PS_FST", "PS_WMS", "PS_WMT", "PS_ADJS", "PS_ADJT", "PS_AEM_FMT",
		"PS_PAL_FMT", "PS_DST_FMT", "PS_DEPTH_FMT", "PS_CHANNEL_FETCH", "PS_URBAN_CHAOS_HLE", "PS_TALES_OF_ABYSS_HLE",
		"PS_TEX_IS_FB", "PS_AEM", "PS_TFX", "PS_TCC", "PS_ATST", "PS_AFAIL", "PS_FOG", "PS_BLEND_HW", "PS_A_MASKED",
		"PS_FBA", "PS_LTF", "PS_AUTOMATIC_LOD", "PS_MANUAL_LOD", "PS_COLCLIP", "PS_DATE", "PS_TCOFFSETHACK",
		"PS_REGION_RECT", "PS_BLEND_A", "PS_BLEND_B", "PS_BLEND_C", "PS_BLEND_D", "PS_IIP", "PS_SHUFFLE",
		"PS_SHUFFLE_SAME", "PS_PROCESS_BA", "PS_PROCESS_RG", "PS_SHUFFLE_ACROSS", "PS_READ16_SRC", "PS_WRITE_RG",
		"PS_FBMASK", "PS_COLCLIP_HW", "PS_RTA_CORRECTION", "PS_RTA_SRC_CORRECTION", "PS_DITHER", "PS_DITHER_ADJUST",
		"PS_ZCLAMP", "PS_ZFLOOR", "PS_BLEND_MIX", "PS_ROUND_INV", "PS_FIXED_ONE_A", "PS_PABE", "PS_SCANMSK",
		"PS_NO_COLOR", "PS_NO_COLOR1", "PS_ZTST", "PS_AA1", "PS_ABE", "PS_ANISOTROPIC_FILTERING", "PS_ROV_COLOR",
		"PS_ROV_DEPTH"};
	// Holds the same 62 names as the OpenGL list, with two moves: PS_BLEND_MIX, PS_ROUND_INV and
	// PS_FIXED_ONE_A follow PS_BLEND_D instead of PS_ZFLOOR, and PS_TEX_IS_FB follows PS_SCANMSK
	// instead of PS_TALES_OF_ABYSS_HLE. A new macro has to be added to both lists.
	const std::vector<std::string> kVulkanOrder = {"PS_FST", "PS_WMS", "PS_WMT", "PS_ADJS", "PS_ADJT", "PS_AEM_FMT",
		"PS_PAL_FMT", "PS_DST_FMT", "PS_DEPTH_FMT", "PS_CHANNEL_FETCH", "PS_URBAN_CHAOS_HLE", "PS_TALES_OF_ABYSS_HLE",
		"PS_AEM", "PS_TFX", "PS_TCC", "PS_ATST", "PS_AFAIL", "PS_FOG", "PS_BLEND_HW", "PS_A_MASKED", "PS_FBA", "PS_LTF",
		"PS_AUTOMATIC_LOD", "PS_MANUAL_LOD", "PS_COLCLIP", "PS_DATE", "PS_TCOFFSETHACK", "PS_REGION_RECT",
		"PS_BLEND_A", "PS_BLEND_B", "PS_BLEND_C", "PS_BLEND_D", "PS_BLEND_MIX", "PS_ROUND_INV", "PS_FIXED_ONE_A",
		"PS_IIP", "PS_SHUFFLE", "PS_SHUFFLE_SAME", "PS_PROCESS_BA", "PS_PROCESS_RG", "PS_SHUFFLE_ACROSS",
		"PS_READ16_SRC", "PS_WRITE_RG", "PS_FBMASK", "PS_COLCLIP_HW", "PS_RTA_CORRECTION", "PS_RTA_SRC_CORRECTION",
		"PS_DITHER", "PS_DITHER_ADJUST", "PS_ZCLAMP", "PS_ZFLOOR", "PS_PABE", "PS_SCANMSK", "PS_TEX_IS_FB",
		"PS_NO_COLOR", "PS_NO_COLOR1", "PS_ZTST", "PS_AA1", "PS_ABE", "PS_ANISOTROPIC_FILTERING", "PS_ROV_COLOR",
		"PS_ROV_DEPTH"};

	// The opening expected for contexts below 4.2, so 4.1 gets it as well as 3.3. The later cases
	// show the other steps: 420 for 4.2, and 430 from 4.3 on, even for a 4.6 context.
	constexpr const char* k330 = "#version 330 core\n#extension GL_ARB_shading_language_420pack : require\n";
} // namespace

TEST(GSShaderText, OpenGLHeaderFollowsTheContextAndTheFeatures)
{
	struct Case
	{
		const char* what;
		GSOpenGLShaderCaps caps;
		GSShaderStage stage;
		const char* entry;
		// The whole header is compared, so a line that is added, dropped or moved in the builder
		// breaks each case it touches.
		std::string expected;
	};
	std::vector<Case> cases;

	// The bare 3.3 driver of the worked example.
	cases.push_back({"3.3 without extras", GL(3, 3), GSShaderStage::Fragment, "ps_main",
		std::string(k330) +
			"#define HAS_FRAMEBUFFER_FETCH 0\n#define PS_HAS_CONSERVATIVE_DEPTH 0\n#define DEPTH_FEEDBACK_SUPPORT 0\n"
			"#define HAS_CLIP_CONTROL 0\n#define FRAGMENT_SHADER 1\n#define ps_main main\n"});

	// DEPTH_FEEDBACK_SUPPORT takes three values in these cases: 0 with neither a texture barrier
	// nor the copy fallback, 1 with a barrier and depth_feedback, and 2 with a barrier or the copy
	// but no depth_feedback. Here the copy fallback alone gives 2.
	GSOpenGLShaderCaps packed = GL(3, 3);
	packed.ARB_shading_language_packing = true;
	packed.ARB_conservative_depth = true;
	packed.ARB_clip_control = true;
	// Vertex expansion reads storage blocks, which are core only from 4.3, so at 3.3 the feature
	// brings in the extension line.
	packed.features.vs_expand = true;
	packed.features.barrier_by_copy = true;
	cases.push_back({"3.3 with packing, conservative depth, clip control, storage, copy fallback", packed,
		GSShaderStage::Vertex, "vs_main",
		std::string(k330) +
			"#extension GL_ARB_shader_storage_buffer_object: require\n#define HAS_FRAMEBUFFER_FETCH 0\n"
			"#extension GL_ARB_conservative_depth : enable\n#define PS_HAS_CONSERVATIVE_DEPTH 1\n"
			"#define DEPTH_FEEDBACK_SUPPORT 2\n#define HAS_CLIP_CONTROL 1\n"
			"#extension GL_ARB_shading_language_packing : require\n#define VERTEX_SHADER 1\n#define vs_main main\n"});

	// Entry "main" needs no rename, so the text ends at the stage macro. Other entry names get a
	// line such as "#define ps_main main", because GLSL starts a shader at main.
	GSOpenGLShaderCaps amd = GL(4, 1);
	amd.AMD_conservative_depth = true;
	amd.features.texture_barrier = true;
	amd.features.depth_feedback = true;
	cases.push_back({"4.1 with AMD conservative depth and barriers with depth feedback", amd, GSShaderStage::Fragment,
		"main",
		std::string(k330) +
			"#define HAS_FRAMEBUFFER_FETCH 0\n#extension GL_AMD_conservative_depth : enable\n"
			"#define PS_HAS_CONSERVATIVE_DEPTH 1\n#define DEPTH_FEEDBACK_SUPPORT 1\n#define HAS_CLIP_CONTROL 0\n"
			"#define FRAGMENT_SHADER 1\n"});

	// Copied from the AMD case, so both extension flags are set and only the ARB line may appear.
	// Turning depth_feedback off moves DEPTH_FEEDBACK_SUPPORT from 1 to 2 although the barrier
	// stays.
	GSOpenGLShaderCaps both = amd;
	both.ARB_conservative_depth = true;
	both.features.depth_feedback = false;
	cases.push_back({"both conservative-depth extensions take the ARB one", both, GSShaderStage::Fragment, "main",
		std::string(k330) +
			"#define HAS_FRAMEBUFFER_FETCH 0\n#extension GL_ARB_conservative_depth : enable\n"
			"#define PS_HAS_CONSERVATIVE_DEPTH 1\n#define DEPTH_FEEDBACK_SUPPORT 2\n#define HAS_CLIP_CONTROL 0\n"
			"#define FRAGMENT_SHADER 1\n"});

	// At 4.2 conservative depth and packing are core: no extension lines for them.
	GSOpenGLShaderCaps gl42 = GL(4, 2);
	// These flags are set on purpose: they must leave no trace in the text, while
	// PS_HAS_CONSERVATIVE_DEPTH is still 1 because of the version.
	gl42.ARB_shading_language_packing = true;
	gl42.ARB_conservative_depth = true;
	gl42.features.vs_expand = true;
	cases.push_back({"4.2 with storage blocks by extension", gl42, GSShaderStage::Geometry, "gs_main",
		"#version 420 core\n#extension GL_ARB_shader_storage_buffer_object: require\n#define HAS_FRAMEBUFFER_FETCH 0\n"
		"#define PS_HAS_CONSERVATIVE_DEPTH 1\n#define DEPTH_FEEDBACK_SUPPORT 0\n#define HAS_CLIP_CONTROL 0\n"
		"#define GEOMETRY_SHADER 1\n#define gs_main main\n"});

	GSOpenGLShaderCaps gl43 = GL(4, 3);
	gl43.features.vs_expand = true;
	gl43.features.texture_barrier = true;
	cases.push_back({"4.3 has storage blocks", gl43, GSShaderStage::Vertex, "vs_main",
		"#version 430 core\n#define HAS_FRAMEBUFFER_FETCH 0\n#define PS_HAS_CONSERVATIVE_DEPTH 1\n"
		"#define DEPTH_FEEDBACK_SUPPORT 2\n#define HAS_CLIP_CONTROL 0\n#define VERTEX_SHADER 1\n#define vs_main main\n"});

	// HAS_CLIP_CONTROL is expected to be 1 without ARB_clip_control being set, since clip control
	// is core from 4.5.
	GSOpenGLShaderCaps gl45 = GL(4, 6);
	gl45.EXT_shader_framebuffer_fetch = true;
	gl45.features.framebuffer_fetch = true;
	gl45.features.texture_barrier = true;
	cases.push_back({"4.6 with framebuffer fetch", gl45, GSShaderStage::Fragment, "ps_main",
		"#version 430 core\n#extension GL_EXT_shader_framebuffer_fetch : require\n#define HAS_FRAMEBUFFER_FETCH 1\n"
		"#define PS_HAS_CONSERVATIVE_DEPTH 1\n#define DEPTH_FEEDBACK_SUPPORT 2\n#define HAS_CLIP_CONTROL 1\n"
		"#define FRAGMENT_SHADER 1\n#define ps_main main\n"});

	// The feature without the extension flag: the macro follows the feature, the line the extension.
	GSOpenGLShaderCaps fetchOnly = GL(4, 5);
	fetchOnly.features.framebuffer_fetch = true;
	cases.push_back({"4.5, framebuffer fetch without the extension flag", fetchOnly, GSShaderStage::Fragment, "main",
		"#version 430 core\n#define HAS_FRAMEBUFFER_FETCH 1\n#define PS_HAS_CONSERVATIVE_DEPTH 1\n"
		"#define DEPTH_FEEDBACK_SUPPORT 0\n#define HAS_CLIP_CONTROL 1\n#define FRAGMENT_SHADER 1\n"});

	for (const Case& c : cases)
		EXPECT_EQ(GSShaderText::OpenGLHeader(c.caps, c.entry, c.stage, ""), c.expected) << c.what;

	// The caller's macros come last, the body after them.
	const std::string macros = "#define PS_FST 1\n";
	// The first case doubles as the expected prefix here, so the bare 3.3 fragment case has to
	// stay at index 0.
	EXPECT_EQ(GSShaderText::OpenGLHeader(GL(3, 3), "ps_main", GSShaderStage::Fragment, macros),
		cases[0].expected + macros);
	EXPECT_EQ(GSShaderText::OpenGLSource(GL(3, 3), "ps_main", GSShaderStage::Fragment, "void main() {}\n", macros),
		cases[0].expected + macros + "void main() {}\n");
}

TEST(GSShaderText, VulkanHeaderFollowsTheFeatures)
{
	struct Case
	{
		bool barrier, fetch, feedbackLoop, rov;
		const char* tail;
	};
	// A missing barrier gives the disable line, even when the feedback loop layout is there. The
	// layout line needs the barrier and the layout but no framebuffer fetch, so the fourth row has
	// an empty tail. The interlock and image extensions depend on rov alone and come last.
	const Case cases[] = {
		{false, false, false, false, "#define DISABLE_TEXTURE_BARRIER 1\n"},
		{false, false, true, false, "#define DISABLE_TEXTURE_BARRIER 1\n"},
		{true, false, true, false, "#define HAS_FEEDBACK_LOOP_LAYOUT 1\n"},
		{true, true, true, false, ""},
		{true, false, false, false, ""},
		{true, true, false, true,
			"#extension GL_ARB_fragment_shader_interlock : require\n#extension GL_ARB_shader_image_load_store : require\n"},
		{false, false, false, true,
			"#define DISABLE_TEXTURE_BARRIER 1\n#extension GL_ARB_fragment_shader_interlock : require\n"
			"#extension GL_ARB_shader_image_load_store : require\n"},
	};
	for (const Case& c : cases)
	{
		GSVulkanShaderCaps caps;
		caps.features.texture_barrier = c.barrier;
		caps.features.framebuffer_fetch = c.fetch;
		caps.features.rov = c.rov;
		caps.feedback_loop_layout = c.feedbackLoop;
		EXPECT_EQ(GSShaderText::VulkanHeader(caps),
			std::string("#version 460 core\n#extension GL_EXT_samplerless_texture_functions : require\n") + c.tail)
			<< "barrier " << c.barrier << " fetch " << c.fetch << " feedback loop " << c.feedbackLoop << " rov " << c.rov;
	}

	// Utility shaders: the stage, then the rename only when an entry is named, then the body.
	GSVulkanShaderCaps caps;
	caps.features.texture_barrier = true;
	// The header has its own table above, so it is taken as given and only what is appended to it
	// is spelled out.
	const std::string header = GSShaderText::VulkanHeader(caps);
	EXPECT_EQ(GSShaderText::VulkanUtilitySource(caps, GSShaderStage::Fragment, "body\n", "ps_convert_clut_4"),
		header + "#define FRAGMENT_SHADER 1\n#define ps_convert_clut_4 main\nbody\n");
	EXPECT_EQ(GSShaderText::VulkanUtilitySource(caps, GSShaderStage::Vertex, "body\n"),
		header + "#define VERTEX_SHADER 1\nbody\n");
}

TEST(GSShaderText, VertexKeyMacrosInEachApisOrder)
{
	// fst, tme and expand 1: the worked example of the Vulkan device.
	GSVertexShaderKey key;
	// 0x13 is binary 0001 0011: bit 0 (fst) and bit 1 (tme) are set, bit 2 (iip) and bit 3 (point
	// size) are clear, and the bits from 4 up hold expand = 1.
	key.key = 0x13;
	GSVulkanShaderCaps caps;
	caps.features.texture_barrier = true;
	caps.features.provoking_vertex_last = true;
	EXPECT_EQ(GSShaderText::VulkanTfxVertexSource(caps, key, "tfx\n"),
		GSShaderText::VulkanHeader(caps) +
			"#define VERTEX_SHADER 1\n#define VS_TME 1\n#define VS_FST 1\n#define VS_IIP 0\n#define VS_POINT_SIZE 0\n"
			"#define VS_EXPAND 1\n#define VS_PROVOKING_VERTEX_LAST 1\ntfx\n");
	// The macro is written as 0 rather than left out, so shader code can test its value with #if
	// in both cases.
	caps.features.provoking_vertex_last = false;
	EXPECT_NE(GSShaderText::VulkanTfxVertexSource(caps, key, "").find("#define VS_PROVOKING_VERTEX_LAST 0\n"), std::string::npos);

	// OpenGL has no VS_TME.
	for (uint32_t value = 0; value < 128; value++)
	{
		// Covers all seven bits of the key. For 0x5C the text has VS_FST 0, VS_IIP 1,
		// VS_POINT_SIZE 1 and VS_EXPAND 5; bit 1 is skipped because it is tme.
		key.key = static_cast<uint8_t>(value);
		EXPECT_EQ(GSShaderText::OpenGLVertexProgramMacros(key),
			"#define VS_FST " + std::to_string(value & 1) + "\n#define VS_IIP " + std::to_string((value >> 2) & 1) +
				"\n#define VS_POINT_SIZE " + std::to_string((value >> 3) & 1) + "\n#define VS_EXPAND " +
				std::to_string(value >> 4) + "\n");
	}
}

TEST(GSShaderText, EveryPixelKeyFieldLandsInItsMacro)
{
	// The standard fixes the output of mt19937 for a given seed, so each run and platform checks
	// the same 200 keys.
	std::mt19937 random(20240538);
	GSVulkanShaderCaps caps;
	for (int round = 0; round < 200; round++)
	{
		const GSPixelShaderKey key = RandomPixelKey(random);
		// Adds the four key words in hex to each failure message, so that the failing key can be
		// rebuilt by hand.
		SCOPED_TRACE(testing::Message() << "key " << std::hex << key.words[0] << " " << key.words[1] << " "
										<< key.words[2] << " " << key.words[3]);

		const auto gl = Defines(GSShaderText::OpenGLPixelProgramMacros(key));
		// The loop indexes the order list with positions from gl, so a size mismatch has to stop
		// the test before it reads past the end.
		ASSERT_EQ(gl.size(), kOpenGLOrder.size());
		for (size_t i = 0; i < gl.size(); i++)
		{
			EXPECT_EQ(gl[i].first, kOpenGLOrder[i]);
			// OpenGL still writes the two ROV macros, but as 0 whatever the key holds. Random keys
			// often have these fields set, so copying the field through would be noticed.
			const bool rov = gl[i].first == "PS_ROV_COLOR" || gl[i].first == "PS_ROV_DEPTH";
			EXPECT_EQ(gl[i].second, std::to_string(rov ? 0 : FieldValue(key, gl[i].first))) << gl[i].first;
		}

		// The Vulkan text also carries the version header and the stage macro; the prefix filter
		// leaves only the macros that come from the pixel key.
		const auto vk = WithPrefix(Defines(GSShaderText::VulkanTfxFragmentSource(caps, key, "")), "PS_");
		ASSERT_EQ(vk.size(), kVulkanOrder.size());
		for (size_t i = 0; i < vk.size(); i++)
		{
			EXPECT_EQ(vk[i].first, kVulkanOrder[i]);
			EXPECT_EQ(vk[i].second, std::to_string(FieldValue(key, vk[i].first))) << vk[i].first;
		}
	}
}

TEST(GSShaderText, KeysDifferingOnlyInFieldsWithoutMacroGiveOneText)
{
	std::mt19937 random(538);
	GSVulkanShaderCaps caps;
	for (int round = 0; round < 50; round++)
	{
		const GSPixelShaderKey key = RandomPixelKey(random);
		GSPixelShaderKey other = key;
		// Flips a field that no macro carries. Both texts must stay equal, which means two such
		// keys can share one compiled shader.
		other.point_sampler = !key.point_sampler;
		EXPECT_EQ(GSShaderText::OpenGLPixelProgramMacros(key), GSShaderText::OpenGLPixelProgramMacros(other));
		EXPECT_EQ(GSShaderText::VulkanTfxFragmentSource(caps, key, "t"), GSShaderText::VulkanTfxFragmentSource(caps, other, "t"));

		// OpenGL has no rasterizer-ordered views: the two fields change nothing there.
		other = key;
		other.rov_color = !key.rov_color;
		// Adding 1 modulo 3 gives a different value whatever the field held: 0, 1 and 2 become 1,
		// 2 and 0. The Vulkan text must therefore change, as it writes both ROV fields.
		other.rov_depth = (key.rov_depth + 1) % 3;
		EXPECT_EQ(GSShaderText::OpenGLPixelProgramMacros(key), GSShaderText::OpenGLPixelProgramMacros(other));
		EXPECT_NE(GSShaderText::VulkanTfxFragmentSource(caps, key, "t"), GSShaderText::VulkanTfxFragmentSource(caps, other, "t"));

		// Any other field does change the text.
		other = key;
		// Guards against a builder that ignores the key altogether, which would pass the equality
		// checks above.
		other.fst = !key.fst;
		EXPECT_NE(GSShaderText::OpenGLPixelProgramMacros(key), GSShaderText::OpenGLPixelProgramMacros(other));
	}
}

TEST(GSShaderText, ConvertVariantsAndTheirMacros)
{
	ASSERT_EQ(GSConvertVariants.size(), 75u);
	// Each word must map back to its own position. This also rules out duplicates, since a word
	// listed twice can return only one of its two positions.
	for (size_t i = 0; i < GSConvertVariants.size(); i++)
		EXPECT_EQ(GSConvertVariantIndex(GSConvertVariants[i]), static_cast<int32_t>(i)) << i;

	const auto word = [](GSConvertShader shader, uint8_t mask, bool depth = false, bool linear = false) {
		// Sets the colour mask first and then the two flags, so the checks below name only what
		// differs from a plain colour target without shader filtering.
		return GSConvertStretchWord::Make(shader, mask).WithDepthTarget(depth).WithShaderLinear(linear);
	};
	// The position moves with the write mask: 0xF - 0x7 = 8 and 58 - 50 = 8. The two
	// RTA_CORRECTION checks agree, with 15 masks between 59 and 74, the last entry of the 75.
	// Inserting a variant shifts the numbers behind it.
	EXPECT_EQ(GSConvertVariantIndex(word(GSConvertShader::COPY, 0xF)), 58);
	EXPECT_EQ(GSConvertVariantIndex(word(GSConvertShader::COPY, 0x7)), 50);
	EXPECT_EQ(GSConvertVariantIndex(word(GSConvertShader::RTA_CORRECTION, 0)), 59);
	EXPECT_EQ(GSConvertVariantIndex(word(GSConvertShader::RTA_CORRECTION, 0xF)), 74);
	EXPECT_EQ(GSConvertVariantIndex(word(GSConvertShader::DEPTH_COPY, 0xF, true)), 1);
	EXPECT_EQ(GSConvertVariantIndex(word(GSConvertShader::RGBA8_TO_DEPTH24, 0xF, false, true)), 22);
	EXPECT_EQ(GSConvertVariantIndex(word(GSConvertShader::DEPTH32_TO_RGB8, 0x7)), 14);
	EXPECT_EQ(GSConvertVariantIndex(word(GSConvertShader::DEPTH32_TO_DEPTH24, 0xF, true)), 33);
	EXPECT_EQ(GSConvertVariantIndex(word(GSConvertShader::GAUSSIAN_BLUR_V, 0xF)), 42);
	// Cells the list does not have.
	EXPECT_EQ(GSConvertVariantIndex(word(GSConvertShader::COPY, 0xF, true)), -1);
	// This word is in the list: with the depth target added to shader filtering it sits at 23,
	// right after the colour variant at 22.
	EXPECT_EQ(GSConvertVariantIndex(word(GSConvertShader::RGBA8_TO_DEPTH24, 0xF, false, false).WithShaderLinear(true).WithDepthTarget(true)), 23);
	EXPECT_EQ(GSConvertVariantIndex(word(GSConvertShader::YUV, 0xF, true)), -1);
	// Looking up a word that matches no entry gives -1, so callers have to check the result before
	// using it as an index.
	EXPECT_EQ(GSConvertVariantIndex(GSConvertStretchWord{200}), -1);

	// The eight lines, with the output and input classes of each shader.
	struct Expected
	{
		GSConvertShader shader;
		bool depth, linear;
		int stencil, integer, float32In, float32Out;
	};
	// depth and linear are flags of the word, while the four classes belong to the shader itself.
	// DEPTH32_TO_DEPTH24 shows the difference: with no depth target it has HAS_DEPTH_OUTPUT 0 but
	// still HAS_FLOAT32_OUTPUT 1.
	const Expected table[] = {
		{GSConvertShader::COPY, false, false, 0, 0, 0, 0},
		{GSConvertShader::DEPTH_COPY, true, false, 0, 0, 1, 1},
		{GSConvertShader::RGB5A1_TO_16_BITS, false, false, 0, 1, 0, 0},
		{GSConvertShader::DATM_0_RTA_CORRECTION, false, false, 1, 0, 0, 0},
		{GSConvertShader::DEPTH32_TO_16_BITS, false, false, 0, 1, 1, 0},
		{GSConvertShader::DEPTH32_TO_RGB8, false, false, 0, 0, 1, 0},
		{GSConvertShader::DEPTH16_TO_RGB5A1, false, false, 0, 0, 1, 0},
		{GSConvertShader::RGB5A1_TO_DEPTH16, true, true, 0, 0, 0, 1},
		{GSConvertShader::DEPTH32_TO_DEPTH24, false, false, 0, 0, 1, 1},
		{GSConvertShader::PRIMID_TO_RGBA8, false, false, 0, 0, 1, 0},
		{GSConvertShader::CLUT_8, false, false, 0, 0, 0, 0},
	};
	for (const Expected& e : table)
	{
		const std::string expected = "#define PRIMID_MAX 16777215\n#define PRIMID_MIN -1\n#define HAS_BILN " +
									 std::to_string(e.linear) + "\n#define HAS_STENCIL_OUTPUT " + std::to_string(e.stencil) +
									 "\n#define HAS_INTEGER_OUTPUT " + std::to_string(e.integer) + "\n#define HAS_DEPTH_OUTPUT " +
									 std::to_string(e.depth) + "\n#define HAS_FLOAT32_INPUT " + std::to_string(e.float32In) +
									 "\n#define HAS_FLOAT32_OUTPUT " + std::to_string(e.float32Out) + "\n";
		EXPECT_EQ(GSShaderText::ConvertShaderMacros(word(e.shader, 0xF, e.depth, e.linear)), expected)
			<< GSConvertShaderEnumName(e.shader);
	}
	// These are the same two lines that open the convert macros, without the six that depend on
	// the word.
	EXPECT_EQ(GSShaderText::PrimIDInitMacros(), "#define PRIMID_MAX 16777215\n#define PRIMID_MIN -1\n");
	EXPECT_EQ(GSShaderText::PrimIDInitEntry(3), "ps_primid_image_init_3");
}
