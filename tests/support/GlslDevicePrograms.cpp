/*
 * Builds the lists of complete GLSL programs that the shader tests compile. The shader texts are
 * read from the resources folder first, then combined with entry points, macros and device
 * capabilities through GSShaderText, once per variant. The OpenGL and Vulkan lists have the same
 * programs in the same order, but differ in how macros are passed and which vertex shader is
 * paired. A failed read is reported to the running test and yields an empty list.
 */
#include "GlslDevicePrograms.h"

#include "core/GS/Renderers/Common/GSDevice.h"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <optional>

namespace kvex::test
{
	namespace
	{
		using Stage = GSShaderStage;

		// Clears ok on failure and leaves it alone on success, so one flag can gather the outcome
		// of several reads.
		std::string Read(const std::string& name, bool& ok)
		{
			std::optional<std::string> text = GSDevice::ReadShaderText(name);
			if (!text)
			{
				ADD_FAILURE() << name << " cannot be read from the resources folder";
				ok = false;
				return {};
			}
			return std::move(*text);
		}

		// The CAS headers are spliced into the text in place. The splice is skipped when ok is
		// already false, even if an earlier file caused that, since the caller then discards the
		// whole set.
		std::string CasText(const std::string& name, bool& ok)
		{
			std::string text = Read(name, ok);
			if (ok && !GSDevice::LoadCASShaderSource(text))
			{
				ADD_FAILURE() << "the CAS headers cannot be spliced into " << name;
				ok = false;
			}
			return text;
		}

		// The texts a device reads at creation, from shaders/<api>/ and shaders/common/.
		struct UtilitySources
		{
			// The order matters: both program lists unpack this struct by position with structured
			// bindings, and as the members share one type, a swap would still compile.
			std::string convert, present, merge, interlace, shadeboost, fxaa, cas, imgui;
		};

		std::optional<UtilitySources> ReadUtilitySources(const std::string& api)
		{
			// The flag is tested only after the last read, so a single run reports every file that
			// is unreadable.
			bool ok = true;
			const std::string folder = "shaders/" + api + "/";
			UtilitySources texts;
			texts.convert = Read(folder + "convert.glsl", ok);
			texts.present = Read(folder + "present.glsl", ok);
			texts.merge = Read(folder + "merge.glsl", ok);
			texts.interlace = Read(folder + "interlace.glsl", ok);
			texts.shadeboost = Read(folder + "shadeboost.glsl", ok);
			texts.fxaa = Read("shaders/common/fxaa.fx", ok);
			texts.cas = CasText(folder + "cas.glsl", ok);
			texts.imgui = Read(folder + "imgui.glsl", ok);
			if (!ok)
				return std::nullopt;
			return texts;
		}
	} // namespace

	std::string UtilityConvertName(size_t index, GSConvertStretchWord word)
	{
		// With write mask 15, a depth target and linear filtering in the shader, the name ends in
		// "mask f depth bilinear".
		return fmt::format("convert {} {} mask {:x}{}{}", index, GSConvertShaderName(word.Shader()), word.WriteMask(),
			word.DepthTarget() ? " depth" : "", word.ShaderLinear() ? " bilinear" : "");
	}

	std::vector<GlslProgram> OpenGLDevicePrograms(const GSOpenGLShaderCaps& caps)
	{
		const std::optional<UtilitySources> texts = ReadUtilitySources("opengl");
		if (!texts)
			return {};
		// These names refer to the strings inside texts and copy nothing, so texts has to stay
		// alive for the whole function.
		const auto& [convert, present, merge, interlace, shadeboost, fxaa, cas, imgui] = *texts;

		const auto source = [&caps](std::string_view entry, Stage stage, std::string_view body, std::string_view macros = {}) {
			return GSShaderText::OpenGLSource(caps, entry, stage, body, macros);
		};
		// The convert vertex shader serves every program without one of its own.
		const std::string convertVs = source("vs_main", Stage::Vertex, convert);

		std::vector<GlslProgram> programs;
		for (size_t i = 0; i < GSConvertVariants.size(); i++)
		{
			const GSConvertStretchWord word = GSConvertVariants[i];
			// The macros are a separate argument here, because OpenGLSource assembles the text
			// around the body. The Vulkan list puts them in front of the body instead.
			programs.push_back({UtilityConvertName(i, word), convertVs,
				source(GSConvertShaderName(word.Shader()), Stage::Fragment, convert, GSShaderText::ConvertShaderMacros(word))});
		}
		for (uint32_t variant = 0; variant < 4; variant++)
		{
			const std::string entry = GSShaderText::PrimIDInitEntry(variant);
			programs.push_back({"convert " + entry, convertVs,
				source(entry, Stage::Fragment, convert, GSShaderText::PrimIDInitMacros())});
		}
		// Present is paired with its own vertex stage, while merge, interlace, shade boost, FXAA
		// and CAS below reuse convertVs.
		const std::string presentVs = source("vs_main", Stage::Vertex, present);
		for (uint32_t shader = 0; shader < GSPresentShaderCount; shader++)
		{
			const char* entry = GSPresentShaderName(static_cast<GSPresentShader>(shader));
			programs.push_back({std::string("present ") + entry, presentVs, source(entry, Stage::Fragment, present)});
		}
		for (uint32_t i = 0; i < 2; i++)
		{
			const std::string entry = fmt::format("ps_main{}", i);
			programs.push_back({"merge " + entry, convertVs, source(entry, Stage::Fragment, merge)});
		}
		for (uint32_t i = 0; i < 5; i++)
		{
			const std::string entry = fmt::format("ps_main{}", i);
			programs.push_back({"interlace " + entry, convertVs, source(entry, Stage::Fragment, interlace)});
		}
		programs.push_back({"shadeboost", convertVs, source("ps_main", Stage::Fragment, shadeboost)});
		// FXAA names its fragment entry main for OpenGL, whereas the Vulkan list asks for ps_main.
		// The macro text ends in a newline so that the following line of source stays separate.
		programs.push_back({"fxaa", convertVs, source("main", Stage::Fragment, fxaa, "#define FXAA_GLSL_130 1\n")});
		// Both values of the macro are built, because it selects code at compile time and one
		// program could not cover the two paths.
		for (uint32_t sharpenOnly = 0; sharpenOnly < 2; sharpenOnly++)
		{
			programs.push_back({fmt::format("cas sharpen only {}", sharpenOnly), convertVs,
				source("main", Stage::Fragment, cas, fmt::format("#define CAS_SHARPEN_ONLY {}\n", sharpenOnly))});
		}
		programs.push_back({"imgui", source("vs_main", Stage::Vertex, imgui), source("ps_main", Stage::Fragment, imgui)});
		return programs;
	}

	std::vector<GlslProgram> VulkanDevicePrograms(const GSVulkanShaderCaps& caps)
	{
		const std::optional<UtilitySources> texts = ReadUtilitySources("vulkan");
		if (!texts)
			return {};
		const auto& [convert, present, merge, interlace, shadeboost, fxaa, cas, imgui] = *texts;

		// The entry defaults to empty for stages whose call names none, such as the shade boost
		// pair and the CAS fragment stage.
		const auto source = [&caps](Stage stage, std::string_view body, std::string_view entry = {}) {
			return GSShaderText::VulkanUtilitySource(caps, stage, body, entry);
		};
		const std::string convertVs = source(Stage::Vertex, convert);

		std::vector<GlslProgram> programs;
		for (size_t i = 0; i < GSConvertVariants.size(); i++)
		{
			const GSConvertStretchWord word = GSConvertVariants[i];
			programs.push_back({UtilityConvertName(i, word), convertVs,
				source(Stage::Fragment, GSShaderText::ConvertShaderMacros(word) + convert, GSConvertShaderName(word.Shader()))});
		}
		for (uint32_t variant = 0; variant < 4; variant++)
		{
			const std::string entry = GSShaderText::PrimIDInitEntry(variant);
			// Macros lead the body so that they are defined before any code that tests them.
			programs.push_back({"convert " + entry, convertVs, source(Stage::Fragment, GSShaderText::PrimIDInitMacros() + convert, entry)});
		}
		const std::string presentVs = source(Stage::Vertex, present);
		for (uint32_t shader = 0; shader < GSPresentShaderCount; shader++)
		{
			const char* entry = GSPresentShaderName(static_cast<GSPresentShader>(shader));
			programs.push_back({std::string("present ") + entry, presentVs, source(Stage::Fragment, present, entry)});
		}
		// Merge and interlace take the vertex stage from their own files here, unlike in the
		// OpenGL list, so a fault in one of those stages shows up only under its own programs.
		const std::string mergeVs = source(Stage::Vertex, merge);
		for (uint32_t i = 0; i < 2; i++)
		{
			const std::string entry = fmt::format("ps_main{}", i);
			programs.push_back({"merge " + entry, mergeVs, source(Stage::Fragment, merge, entry)});
		}
		const std::string interlaceVs = source(Stage::Vertex, interlace);
		for (uint32_t i = 0; i < 5; i++)
		{
			const std::string entry = fmt::format("ps_main{}", i);
			programs.push_back({"interlace " + entry, interlaceVs, source(Stage::Fragment, interlace, entry)});
		}
		programs.push_back({"shadeboost", source(Stage::Vertex, shadeboost), source(Stage::Fragment, shadeboost)});
		programs.push_back({"fxaa", convertVs, source(Stage::Fragment, "#define FXAA_GLSL_VK 1\n" + fxaa, "ps_main")});
		for (uint32_t sharpenOnly = 0; sharpenOnly < 2; sharpenOnly++)
		{
			programs.push_back({fmt::format("cas sharpen only {}", sharpenOnly), convertVs,
				source(Stage::Fragment, fmt::format("#define CAS_SHARPEN_ONLY {}\n", sharpenOnly) + cas)});
		}
		programs.push_back({"imgui", source(Stage::Vertex, imgui, "vs_main"), source(Stage::Fragment, imgui, "ps_main")});
		return programs;
	}

	std::vector<GlslProgram> OpenGLTfxPrograms(const GSOpenGLShaderCaps& caps,
		const std::vector<std::pair<GSVertexShaderKey, GSPixelShaderKey>>& keys)
	{
		bool ok = true;
		// OpenGL keeps the vertex and fragment code in two files. Both are read before ok is
		// tested, so that both failures are reported.
		const std::string vgs = Read("shaders/opengl/tfx_vgs.glsl", ok);
		const std::string fs = Read("shaders/opengl/tfx_fs.glsl", ok);
		if (!ok)
			return {};
		std::vector<GlslProgram> programs;
		for (const auto& [vs, ps] : keys)
		{
			// The pixel key is printed from its highest word to its lowest, as one long hex
			// number: a vertex key of 5 with only words[0] = 1 gives "tfx vs 05 ps
			// 00000000_00000000_00000000_00000001". Programs follow the order of the keys, and a
			// repeated key gives a repeated program.
			programs.push_back({fmt::format("tfx vs {:02x} ps {:08x}_{:08x}_{:08x}_{:08x}", vs.key, ps.words[3], ps.words[2],
									ps.words[1], ps.words[0]),
				GSShaderText::OpenGLSource(caps, "vs_main", Stage::Vertex, vgs, GSShaderText::OpenGLVertexProgramMacros(vs)),
				GSShaderText::OpenGLSource(caps, "ps_main", Stage::Fragment, fs, GSShaderText::OpenGLPixelProgramMacros(ps))});
		}
		return programs;
	}

	std::vector<GlslProgram> VulkanTfxPrograms(const GSVulkanShaderCaps& caps,
		const std::vector<std::pair<GSVertexShaderKey, GSPixelShaderKey>>& keys)
	{
		bool ok = true;
		// A single file holds both stages, and the two source functions each turn it into their
		// own stage under the key's settings.
		const std::string tfx = Read("shaders/vulkan/tfx.glsl", ok);
		if (!ok)
			return {};
		std::vector<GlslProgram> programs;
		for (const auto& [vs, ps] : keys)
		{
			programs.push_back({fmt::format("tfx vs {:02x} ps {:08x}_{:08x}_{:08x}_{:08x}", vs.key, ps.words[3], ps.words[2],
									ps.words[1], ps.words[0]),
				GSShaderText::VulkanTfxVertexSource(caps, vs, tfx), GSShaderText::VulkanTfxFragmentSource(caps, ps, tfx)});
		}
		return programs;
	}
} // namespace kvex::test
