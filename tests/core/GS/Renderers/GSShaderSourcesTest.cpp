// The GLSL sources as the devices compile them: each API's copies, the reference compiler's and
// validator's verdict on every program the devices build, and the interfaces the devices set
// (uniform names, push-constant offsets, bindings).
#include "GlslDevicePrograms.h"
#include "GlslLint.h"
#include "ImGuiTestSupport.h"
#include "TempDir.h"

#include "core/GS/Renderers/Common/GSDevice.h"
#include "core/GS/Renderers/Common/GSShaderText.h"
#include "core/GS/Renderers/DX11/D3DTfxShaderMacros.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <optional>
#include <random>
#include <set>
#include <sstream>

using kvex::test::GlslLint;
using kvex::test::GlslLintFinding;
using kvex::test::GlslProgram;
using kvex::test::GlslTarget;

namespace
{
	// Gives an empty string when the variable is unset, since building a std::string from a null
	// pointer is undefined. The callers' paths would then start at /resources.
	std::string SourceTree()
	{
		const char* dir = std::getenv("KVEX_TEST_SOURCE_DIR");
		return dir ? dir : "";
	}

	// GoogleTest builds a fresh fixture for each test, so neither the staged resources nor the
	// lint carries state from one test to the next. Both members are constructed before SetUp
	// runs, even for a test that is then skipped.
	class GSShaderSources : public testing::Test
	{
	protected:
		void SetUp() override
		{
			// MissingTools answers with text that goes straight into the skip message, and an
			// empty answer means that all is there. Skipping in SetUp keeps the test body from
			// running.
			const std::string missing = GlslLint::MissingTools();
			if (!missing.empty())
				GTEST_SKIP() << "needs " << missing;
		}

		// No test names this member: it has to live as long as the test, because the shader texts
		// are read from the resources it stages. It is declared before m_lint, so it is destroyed
		// after it.
		kvex::test::StagedResources m_resources;
		GlslLint m_lint;
	};

	// Joins the findings into one failure message, each with its program, its stage and the
	// compiler's log. No findings give an empty string.
	std::string Describe(const std::vector<GlslLintFinding>& findings)
	{
		std::string text;
		for (const GlslLintFinding& finding : findings)
			text += finding.program + " (" + finding.stage + "):\n" + finding.log + "\n";
		return text;
	}

	// Sets no version and no features, so what counts as the least context comes from the defaults
	// of GSOpenGLShaderCaps. A change to those defaults changes what the tests cover.
	GSOpenGLShaderCaps OpenGL33()
	{
		// The least context the device takes, with the packing extension CAS needs.
		GSOpenGLShaderCaps caps;
		caps.ARB_shading_language_packing = true;
		return caps;
	}

	// The opposite end from OpenGL33: vs_expand here also makes the compile test ask TfxKeys for
	// expanded draws, which the lesser context does not get.
	GSOpenGLShaderCaps OpenGL45()
	{
		GSOpenGLShaderCaps caps;
		caps.major = 4;
		caps.minor = 5;
		caps.features.vs_expand = true;
		caps.features.texture_barrier = true;
		caps.features.depth_feedback = true;
		return caps;
	}

	// Leaves vs_expand alone. The tests that want expanded Vulkan draws ask for them through the
	// vertex key.
	GSVulkanShaderCaps Vulkan()
	{
		GSVulkanShaderCaps caps;
		caps.features.texture_barrier = true;
		caps.features.provoking_vertex_last = true;
		return caps;
	}

	// Keys of plausible draws: every field within its range, a few expansions.
	std::vector<std::pair<GSVertexShaderKey, GSPixelShaderKey>> TfxKeys(bool expand)
	{
		// The fixed seed makes the keys the same on each run, so a failure can be repeated. The
		// standard fixes the output of mt19937, but adding, dropping or moving a random() call
		// changes all keys after it.
		std::mt19937 random(38);
		std::vector<std::pair<GSVertexShaderKey, GSPixelShaderKey>> keys;
		for (int i = 0; i < 6; i++)
		{
			GSVertexShaderKey vs;
			// Random values fill only the low four bits. The expansion is set afterwards because
			// writing the whole key would overwrite it.
			vs.key = static_cast<uint8_t>(random() & 0x0F);
			// With six rounds, i % 6 gives each expansion from 0 to 5 once.
			vs.expand = expand ? static_cast<uint8_t>(i % 6) : 0;
			GSPixelShaderKey ps;
			for (uint32_t& word : ps.words)
				word = random();
			// Both stages must agree on iip, so the pixel key copies the vertex key's value. This
			// and the settings below have to follow the loop over the words, which would overwrite
			// them with random bits.
			ps.iip = vs.iip;
			// Over the six rounds this gives 0, 1, 2, 3, 4 and 0 again, so random bits cannot
			// carry tfx past 4.
			ps.tfx = i % 5;
			ps.no_color1 = i % 2;
			ps.rov_color = 0;
			ps.rov_depth = 0;
			keys.emplace_back(vs, ps);
		}
		return keys;
	}

	// Returns the first program of that name, as a pointer into the caller's vector, so it holds
	// only while that vector is neither changed nor destroyed. A missing name records a failure
	// without stopping the test, and the caller has to handle the null.
	const GlslProgram* Find(const std::vector<GlslProgram>& programs, const std::string& name)
	{
		for (const GlslProgram& program : programs)
		{
			if (program.name == name)
				return &program;
		}
		ADD_FAILURE() << "no program " << name;
		return nullptr;
	}
} // namespace

TEST_F(GSShaderSources, TheLintReportsWhatTheCompilerRejects)
{
	const std::string good = "layout(location = 0) out vec4 o;\nvoid main() { o = vec4(1.0); }\n";
	const std::string bad = "layout(location = 0) out vec4 o;\nvoid main() { o = vec3(1.0); }\n";
	// The bad program sits between two good ones, so a verdict credited to a neighbour would show
	// up in the name checked below. The trailing comment makes the third text differ from the
	// first.
	const std::vector<GlslProgram> programs = {
		{"good", "", "#version 330 core\n" + good},
		{"bad", "", "#version 330 core\n" + bad},
		{"also good", "", "#version 330 core\n" + good + "// another text\n"},
	};
	std::vector<GlslLintFinding> findings = m_lint.Check(GlslTarget::OpenGL, programs);
	// This has to be an ASSERT, since the lines below index findings[0].
	ASSERT_EQ(findings.size(), 1u) << Describe(findings);
	EXPECT_EQ(findings[0].program, "bad");
	EXPECT_EQ(findings[0].stage, "frag");
	EXPECT_NE(findings[0].log.find("ERROR"), std::string::npos);

	// Vulkan rules: a uniform outside a block is refused even where OpenGL takes it.
	const std::string loose = "#version 460 core\nuniform float f;\n" + good;
	findings = m_lint.Check(GlslTarget::Vulkan, {{"loose", "", loose}, {"good", "", "#version 460 core\n" + good}});
	ASSERT_EQ(findings.size(), 1u) << Describe(findings);
	EXPECT_EQ(findings[0].program, "loose");
	// The same text passes under the OpenGL target, which shows that the refusal came from the
	// Vulkan rules and not from a mistake in the shader.
	EXPECT_TRUE(m_lint.Check(GlslTarget::OpenGL, {{"loose", "", loose}}).empty());
}

TEST_F(GSShaderSources, TheTwoApisCopiesDifferOnlyInTheirPrologue)
{
	const std::string glsl = SourceTree() + "/resources/shaders/glsl/";
	const std::string openglPrologue = kvex::test::ReadFile(glsl + "api_opengl.glsl");
	const std::string vulkanPrologue = kvex::test::ReadFile(glsl + "api_vulkan.glsl");
	// Checks that a staged text starts with its prologue and returns the rest. It uses EXPECT and
	// an early return because GoogleTest's fatal assertions work only in functions that return
	// void.
	const auto body = [](const std::string& name, const std::string& prologue) {
		const std::optional<std::string> text = GSDevice::ReadShaderText(name);
		EXPECT_TRUE(text.has_value()) << name;
		if (!text)
			return std::string();
		EXPECT_EQ(text->compare(0, prologue.size(), prologue), 0) << name << " does not start with its prologue";
		// substr throws when its start lies past the end, so the start is capped at the text's
		// size. A text shorter than the prologue gives an empty body.
		return text->substr(std::min(prologue.size(), text->size()));
	};

	for (const char* name : {"convert.glsl", "present.glsl", "merge.glsl", "interlace.glsl", "shadeboost.glsl", "cas.glsl", "imgui.glsl"})
	{
		const std::string opengl = body(std::string("shaders/opengl/") + name, openglPrologue);
		// Two missing or empty copies would compare equal on the next line, so emptiness is a
		// failure of its own.
		EXPECT_FALSE(opengl.empty()) << name;
		EXPECT_EQ(opengl, body(std::string("shaders/vulkan/") + name, vulkanPrologue)) << name;
	}
	// OpenGL keeps the hardware draw in two files and Vulkan in one. Each OpenGL file has its own
	// prologue, which must come off before the bodies are joined, or the second would be left in
	// the middle.
	EXPECT_EQ(body("shaders/opengl/tfx_vgs.glsl", openglPrologue) + body("shaders/opengl/tfx_fs.glsl", openglPrologue),
		body("shaders/vulkan/tfx.glsl", vulkanPrologue));

	// Files with a vertex stage carry the utility vertex shader right after the prologue.
	const std::string utilityVs = kvex::test::ReadFile(glsl + "utility_vs.glsl");
	// cas.glsl and imgui.glsl are left out of this list, so nothing here requires them to begin
	// with the utility vertex shader.
	for (const char* name : {"convert.glsl", "present.glsl", "merge.glsl", "interlace.glsl", "shadeboost.glsl"})
		EXPECT_EQ(body(std::string("shaders/vulkan/") + name, vulkanPrologue).compare(0, utilityVs.size(), utilityVs), 0) << name;

	// The shared files are staged as they are.
	for (const char* name : {"fxaa.fx", "ffx_a.h", "ffx_cas.h"})
	{
		EXPECT_EQ(GSDevice::ReadShaderText(std::string("shaders/common/") + name).value_or(""),
			kvex::test::ReadFile(SourceTree() + "/resources/shaders/common/" + name))
			<< name;
	}
}

TEST_F(GSShaderSources, EveryOpenGLProgramCompilesUnderTheLeastAndTheNewestHeader)
{
	for (const GSOpenGLShaderCaps& caps : {OpenGL33(), OpenGL45()})
	{
		// The casts make the version print as numbers, since a uint8_t would be streamed as a
		// character.
		SCOPED_TRACE(testing::Message() << "GL " << int(caps.major) << "." << int(caps.minor));
		std::vector<GlslProgram> programs = kvex::test::OpenGLDevicePrograms(caps);
		// The sum is 99. The count is exact so that a program dropped from the device list fails
		// here instead of going unchecked, and it is taken before the draw programs are appended.
		// A new device program needs its term raised here and in the Vulkan test.
		ASSERT_EQ(programs.size(), 75u + 4 + 8 + 2 + 5 + 1 + 1 + 2 + 1);
		// Expanded keys are asked for only when the context has vs_expand. The lesser context gets
		// six keys with expansion 0.
		const std::vector<GlslProgram> tfx = kvex::test::OpenGLTfxPrograms(caps, TfxKeys(caps.features.vs_expand));
		programs.insert(programs.end(), tfx.begin(), tfx.end());
		const std::vector<GlslLintFinding> findings = m_lint.Check(GlslTarget::OpenGL, programs);
		EXPECT_TRUE(findings.empty()) << Describe(findings);
	}
}

TEST_F(GSShaderSources, EveryVulkanProgramCompilesToValidSpirv)
{
	std::vector<GlslProgram> programs = kvex::test::VulkanDevicePrograms(Vulkan());
	// The same 99 programs as for OpenGL, so a program added for one API alone shows up in one of
	// the two counts.
	ASSERT_EQ(programs.size(), 75u + 4 + 8 + 2 + 5 + 1 + 1 + 2 + 1);
	const std::vector<GlslProgram> tfx = kvex::test::VulkanTfxPrograms(Vulkan(), TfxKeys(true));
	programs.insert(programs.end(), tfx.begin(), tfx.end());
	const std::vector<GlslLintFinding> findings = m_lint.Check(GlslTarget::Vulkan, programs);
	EXPECT_TRUE(findings.empty()) << Describe(findings);
}

TEST_F(GSShaderSources, TheOpenGLUniformsTheDeviceSetsAreActive)
{
	const std::vector<GlslProgram> programs = kvex::test::OpenGLDevicePrograms(OpenGL33());
	ASSERT_FALSE(programs.empty());

	// Uniforms each program uses itself, and uniforms a family registers in every member though
	// only some members use them (the present shaders all take the same nine).
	struct Family
	{
		std::vector<std::string> programs;
		std::vector<std::string> uniforms;
		// When true, each uniform must be active in each program of the family. When false, it is
		// enough that one program of the family uses it.
		bool eachProgram;
	};
	// The names must match the program names exactly, including the convert index. Renumbering the
	// convert programs makes Find report them missing here and in the push-constant table.
	const std::vector<Family> families = {
		{{"convert 35 ps_downsample_copy mask f"}, {"ClampMin", "DownsampleFactor", "Weight", "StepMultiplier"}, true},
		{{"convert 36 ps_convert_rgba_8i mask f", "convert 37 ps_convert_rgb5a1_8i mask f"}, {"SBW", "DBW", "PSM", "ScaleFactor"}, true},
		{{"convert 38 ps_convert_clut_4 mask f", "convert 39 ps_convert_clut_8 mask f"}, {"offset", "scale"}, true},
		{{"convert 40 ps_yuv mask f"}, {"EMOD"}, true},
		{{"present ps_copy", "present ps_filter_scanlines", "present ps_filter_diagonal", "present ps_filter_triangular",
			 "present ps_filter_complex", "present ps_filter_lottes", "present ps_4x_rgss", "present ps_automagical_supersampling"},
			{"u_source_rect", "u_target_rect", "u_source_size", "u_target_size", "u_target_resolution", "u_rcp_target_resolution",
				"u_source_resolution", "u_rcp_source_resolution", "u_time"},
			false},
		{{"merge ps_main1"}, {"BGColor"}, true},
		{{"interlace ps_main0", "interlace ps_main2", "interlace ps_main3", "interlace ps_main4"}, {"ZrH"}, true},
		{{"shadeboost"}, {"params"}, true},
		{{"cas sharpen only 0"}, {"const0", "const1", "srcOffset"}, true},
		{{"cas sharpen only 1"}, {"const1", "srcOffset"}, true},
		{{"imgui"}, {"ProjMtx"}, true},
	};

	for (const Family& family : families)
	{
		// Collects what was active in at least one program of the family, for the check after the
		// inner loop.
		std::set<std::string> seen;
		for (const std::string& name : family.programs)
		{
			const GlslProgram* program = Find(programs, name);
			if (!program)
				continue;
			std::string log;
			const auto uniforms = m_lint.Reflect(*program, GlslLint::Reflected::Uniforms, &log);
			// Stops the whole test, because the optional is dereferenced below and is empty when
			// the program does not link.
			ASSERT_TRUE(uniforms.has_value()) << name << " does not link:\n" << log;
			for (const std::string& uniform : family.uniforms)
			{
				if (uniforms->count(uniform))
					seen.insert(uniform);
				else if (family.eachProgram)
					ADD_FAILURE() << uniform << " is not active in " << name;
			}
			// Every program samples its source on unit 0.
			const auto sampler = std::find_if(uniforms->begin(), uniforms->end(), [](const auto& u) { return u.first.rfind("u_", 0) == 0 && u.second >= 0; });
			// The prefix u_ is shared by samplers and the present shaders' plain uniforms, so
			// entries with a value below 0 are passed over. Only the first match is checked, and a
			// program without one is left alone.
			if (sampler != uniforms->end())
			{
				EXPECT_EQ(sampler->second, 0) << sampler->first << " in " << name;
			}
		}
		// For the present family this is the only check on the uniforms. For the others it repeats
		// the per-program result, and it also fails when none of the programs was found.
		for (const std::string& uniform : family.uniforms)
			EXPECT_TRUE(seen.count(uniform)) << uniform << " is active in none of " << family.programs.front() << " ...";
	}

	// The hardware draw: constant blocks 0 and 1, draw offsets 4, storage 2 and 3, units 0 and 1.
	GSVertexShaderKey vs;
	// Reflection lists only what the linked program uses, so the key has to select a draw that
	// reaches all five blocks expected below.
	vs.expand = 5;
	GSPixelShaderKey ps;
	ps.tfx = 0;
	ps.fog = 1;
	const std::vector<GlslProgram> tfx = kvex::test::OpenGLTfxPrograms(OpenGL45(), {{vs, ps}});
	ASSERT_EQ(tfx.size(), 1u);
	std::string log;
	const auto blocks = m_lint.Reflect(tfx[0], GlslLint::Reflected::Blocks, &log);
	ASSERT_TRUE(blocks.has_value()) << log;
	// Compares the whole map, so an additional block fails as surely as a missing or moved one.
	EXPECT_EQ(*blocks, (std::map<std::string, int>{
						   {"cb_ps", 0}, {"cb_vs", 1}, {"cb_draw_offsets", 4}, {"cb_vertices", 2}, {"cb_indices", 3}}));
	const auto samplers = m_lint.Reflect(tfx[0], GlslLint::Reflected::Uniforms, &log);
	ASSERT_TRUE(samplers.has_value()) << log;
	// at() throws if Texture is not active, and GoogleTest reports the exception as a failure of
	// this test.
	EXPECT_EQ(samplers->at("Texture"), 0);
}

TEST_F(GSShaderSources, VulkanPushConstantsAndBindingsSitWhereTheDeviceWritesThem)
{
	const std::vector<GlslProgram> programs = kvex::test::VulkanDevicePrograms(Vulkan());
	ASSERT_FALSE(programs.empty());

	struct Expected
	{
		std::string program;
		// Picks the stage to disassemble: true for the vertex shader, false for the fragment
		// shader.
		bool vertex;
		// Byte offsets of the members within the push-constant block, by member name.
		std::map<std::string, uint32_t> offsets;
	};
	// These offsets restate the layout that the device writes, so a member moved in a shader must
	// move here and in the device code too. For ps_filter_lottes, two rectangles of 16 bytes end
	// at 32 and six pairs of 8 bytes end at 80, where u_time starts.
	const std::vector<Expected> table = {
		{"convert 35 ps_downsample_copy mask f", false, {{"ClampMin", 0}, {"DownsampleFactor", 8}, {"Weight", 16}, {"StepMultiplier", 20}}},
		{"convert 36 ps_convert_rgba_8i mask f", false, {{"SBW", 0}, {"DBW", 4}, {"PSM", 8}, {"ScaleFactor", 16}}},
		{"convert 37 ps_convert_rgb5a1_8i mask f", false, {{"SBW", 0}, {"DBW", 4}, {"PSM", 8}, {"ScaleFactor", 16}}},
		{"convert 38 ps_convert_clut_4 mask f", false, {{"offset", 0}, {"scale", 16}}},
		{"convert 39 ps_convert_clut_8 mask f", false, {{"offset", 0}, {"scale", 16}}},
		{"convert 40 ps_yuv mask f", false, {{"EMOD", 0}}},
		{"present ps_filter_lottes", false,
			{{"u_source_rect", 0}, {"u_target_rect", 16}, {"u_source_size", 32}, {"u_target_size", 40},
				{"u_target_resolution", 48}, {"u_rcp_target_resolution", 56}, {"u_source_resolution", 64},
				{"u_rcp_source_resolution", 72}, {"u_time", 80}}},
		{"merge ps_main1", false, {{"BGColor", 0}}},
		{"interlace ps_main4", false, {{"ZrH", 0}}},
		{"shadeboost", false, {{"params", 0}}},
		{"cas sharpen only 0", false, {{"const0", 0}, {"const1", 16}, {"srcOffset", 32}}},
		{"imgui", true, {{"u_scale", 0}, {"u_offset", 8}}},
	};
	for (const Expected& expected : table)
	{
		const GlslProgram* program = Find(programs, expected.program);
		if (!program)
			continue;
		std::string log;
		// The source and the stage name hang on the same flag and have to be changed together, or
		// the text would be compiled as the wrong stage.
		const auto disassembly = m_lint.Disassemble(expected.vertex ? program->vertex : program->fragment,
			expected.vertex ? "vert" : "frag", &log);
		ASSERT_TRUE(disassembly.has_value()) << expected.program << ":\n" << log;
		const auto block = GlslLint::PushBlock(*disassembly);
		ASSERT_TRUE(block.has_value()) << expected.program << " has no push constants";
		// An exact comparison of the maps: a member that the table does not list fails as well.
		EXPECT_EQ(block->offsets, expected.offsets) << expected.program;
		// The largest block in the table has its last member at 80, which leaves 16 bytes below
		// this limit.
		EXPECT_LE(block->size, 96u) << expected.program;
		if (!expected.vertex)
		{
			// Set 0, binding 0. Rows that look at the vertex stage skip this, since the
			// disassembly then holds no fragment code.
			EXPECT_EQ(GlslLint::Bindings(*disassembly).at("u_source"), (kvex::test::SpirvBinding{0, 0})) << expected.program;
		}
	}

	// Shaders without constants push nothing; a convert entry sees only its own block.
	const GlslProgram* copy = Find(programs, "convert 58 ps_copy mask f");
	ASSERT_NE(copy, nullptr);
	const auto copyCode = m_lint.Disassemble(copy->fragment, "frag");
	ASSERT_TRUE(copyCode.has_value());
	// An empty result means that the module has no push-constant block at all, not that the block
	// is empty.
	EXPECT_FALSE(GlslLint::PushBlock(*copyCode).has_value());

	// The hardware draw: set 0 constants and storage, set 1 textures, the 16-byte vertex push block.
	GSVertexShaderKey vs;
	vs.expand = 5;
	GSPixelShaderKey ps;
	ps.tfx = 0;
	ps.fog = 1;
	const std::vector<GlslProgram> tfx = kvex::test::VulkanTfxPrograms(Vulkan(), {{vs, ps}});
	ASSERT_EQ(tfx.size(), 1u);
	// The stages are disassembled separately, so each binding map below covers one stage only.
	const auto vertex = m_lint.Disassemble(tfx[0].vertex, "vert");
	const auto fragment = m_lint.Disassemble(tfx[0].fragment, "frag");
	ASSERT_TRUE(vertex.has_value() && fragment.has_value());
	const auto vertexBindings = GlslLint::Bindings(*vertex);
	// The constant blocks are numbered the other way round from OpenGL: here cb_vs is 0 and cb_ps
	// is 1, there cb_ps is 0 and cb_vs is 1. The storage blocks keep 2 and 3 in both.
	EXPECT_EQ(vertexBindings.at("cb_vs"), (kvex::test::SpirvBinding{0, 0}));
	EXPECT_EQ(vertexBindings.at("cb_vertices"), (kvex::test::SpirvBinding{0, 2}));
	EXPECT_EQ(vertexBindings.at("cb_indices"), (kvex::test::SpirvBinding{0, 3}));
	const auto push = GlslLint::PushBlock(*vertex);
	ASSERT_TRUE(push.has_value());
	EXPECT_EQ(push->offsets, (std::map<std::string, uint32_t>{{"base_vertex", 0}, {"base_index", 4}}));
	EXPECT_LE(push->size, 16u);
	const auto fragmentBindings = GlslLint::Bindings(*fragment);
	EXPECT_EQ(fragmentBindings.at("cb_ps"), (kvex::test::SpirvBinding{0, 1}));
	EXPECT_EQ(fragmentBindings.at("Texture"), (kvex::test::SpirvBinding{1, 0}));
	EXPECT_EQ(fragmentBindings.at("Palette"), (kvex::test::SpirvBinding{1, 1}));
}

TEST_F(GSShaderSources, EveryKeyFieldOverItsRangeCompilesForVulkan)
{
	// One field at a time, the others zero; the five-bit filter level at its powers of two and top.
	std::vector<std::pair<GSVertexShaderKey, GSPixelShaderKey>> keys;
	for (const GSShaderKeyField& field : GSPixelShaderKeyFields)
	{
		// For five bits this is (1 << 5) - 1 = 31. The values start at 1 because 0 would give the
		// same all-zero key for each field.
		const uint32_t top = (1u << field.bits) - 1u;
		for (uint32_t value = 1; value <= top; value++)
		{
			// value & (value - 1) clears the lowest set bit, so it is zero only for powers of two.
			// A five-bit field is tried at 1, 2, 4, 8, 16 and 31, while fields of up to three bits
			// are tried at each value.
			if (field.bits > 3 && (value & (value - 1)) != 0 && value != top)
				continue;
			GSPixelShaderKey ps;
			// The key starts out zero, so OR-ing in the shifted value sets this one field and
			// leaves the rest at 0.
			ps.words[field.word] |= value << field.shift;
			keys.emplace_back(GSVertexShaderKey{}, ps);
		}
	}
	for (const GSShaderKeyField& field : GSVertexShaderKeyFields)
	{
		for (uint32_t value = 1; value < (1u << field.bits); value++)
		{
			// Expansions past TriangleAA1 do not exist.
			if (std::string_view(field.macro) == "VS_EXPAND" && value > GSVertexExpand::TriangleAA1)
				continue;
			GSVertexShaderKey vs;
			// The vertex key is a single byte, so a field has to fit into it after the shift. Bits
			// above the eighth would be lost in the cast.
			vs.key = static_cast<uint8_t>(value << field.shift);
			keys.emplace_back(vs, GSPixelShaderKey{});
		}
	}
	// Guards against passing on an almost empty set, for instance if a field table lost its
	// entries.
	ASSERT_GT(keys.size(), 120u);
	const std::vector<GlslProgram> programs = kvex::test::VulkanTfxPrograms(Vulkan(), keys);
	ASSERT_EQ(programs.size(), keys.size());
	const std::vector<GlslLintFinding> findings = m_lint.Check(GlslTarget::Vulkan, programs);
	EXPECT_TRUE(findings.empty()) << Describe(findings);
}

namespace
{
	// The names a shader text reads: every identifier outside comments, except the name that a
	// default (#ifndef NAME / #define NAME / #undef NAME) or a range fix (#if NAME > N followed by
	// #undef NAME) handles. A selector whose only mention is its default has no effect.
	std::set<std::string> NamesRead(const std::string& text)
	{
		// The text without its comments, so that a name mentioned only in a comment does not count
		// as read.
		std::string code;
		code.reserve(text.size());
		for (size_t i = 0; i < text.size(); i++)
		{
			if (text.compare(i, 2, "//") == 0)
			{
				// Stops on the newline, which is then appended below, so the next line stays
				// separate. A comment that runs to the end of the text leaves i at the size, hence
				// the check before the append.
				while (i < text.size() && text[i] != '\n')
					i++;
			}
			else if (text.compare(i, 2, "/*") == 0)
			{
				const size_t end = text.find("*/", i + 2);
				// Lands on the closing slash, and the loop's own increment steps past it. A
				// comment that is never closed ends the scan.
				i = end == std::string::npos ? text.size() : end + 1;
				continue;
			}
			if (i < text.size())
				code += text[i];
		}

		std::vector<std::string> lines;
		std::stringstream stream(code);
		for (std::string line; std::getline(stream, line);)
			lines.push_back(line);

		// Splits a line into its identifiers and drops all else, the # included, so a directive's
		// word comes first: "#if PS_B > 2" gives "if" and "PS_B".
		const auto identifiers = [](const std::string& line) {
			std::vector<std::string> names;
			for (size_t i = 0; i < line.size();)
			{
				// The cast is needed because isalpha is undefined for negative values, which a
				// plain char can hold for bytes outside ASCII.
				if (std::isalpha(static_cast<unsigned char>(line[i])) || line[i] == '_')
				{
					size_t j = i;
					while (j < line.size() && (std::isalnum(static_cast<unsigned char>(line[j])) || line[j] == '_'))
						j++;
					names.push_back(line.substr(i, j - i));
					i = j;
				}
				else
				{
					i++;
				}
			}
			return names;
		};

		std::set<std::string> read;
		for (size_t n = 0; n < lines.size(); n++)
		{
			std::vector<std::string> names = identifiers(lines[n]);
			if (names.empty())
				continue;
			const std::string& first = names[0];
			// Exactly two names means the directive and its macro. These lines manage a default
			// and do not use the value.
			if ((first == "ifndef" || first == "undef") && names.size() == 2)
				continue;
			if (first == "define" && names.size() >= 2)
				names.erase(names.begin(), names.begin() + 2);
			if (first == "if" && names.size() >= 2 && n + 1 < lines.size())
			{
				// The #undef has to stand on the very next line and name the first macro of the
				// condition. Any other condition counts as a read of its names.
				const std::vector<std::string> next = identifiers(lines[n + 1]);
				if (next.size() == 2 && next[0] == "undef" && next[1] == names[1])
					continue;
			}
			// Directive words and GLSL keywords land in the set too. This does no harm, as the set
			// is only asked about macro names.
			read.insert(names.begin(), names.end());
		}
		return read;
	}

	// The names of macro lines ("#define NAME value") in a text.
	std::vector<std::string> DefinedNames(const std::string& text)
	{
		std::vector<std::string> names;
		std::stringstream stream(text);
		for (std::string line; std::getline(stream, line);)
		{
			// Splits at white space, so "#define" has to be one word at the start of the line, and
			// the value after the name is ignored. A #define without a name adds nothing.
			std::stringstream words(line);
			std::string directive, name;
			if (words >> directive >> name && directive == "#define")
				names.push_back(name);
		}
		return names;
	}

	// The key-field macros of a list that the shader does not read (the device macros beside them
	// describe the device, not the draw).
	std::vector<std::string> Unread(const std::vector<std::string>& macros, const std::set<std::string>& read)
	{
		std::vector<std::string> unread;
		for (const std::string& macro : macros)
		{
			const auto named = [&macro](const GSShaderKeyField& field) { return macro == field.macro; };
			// A name counts as a selector if either stage's table has it, so the caller need not
			// say which stage the list is for.
			const bool selector = std::any_of(GSPixelShaderKeyFields.begin(), GSPixelShaderKeyFields.end(), named) ||
								  std::any_of(GSVertexShaderKeyFields.begin(), GSVertexShaderKeyFields.end(), named);
			if (selector && !read.count(macro))
				unread.push_back(macro);
		}
		return unread;
	}

	// Turns the list into text so that a failed comparison with "" prints the names themselves.
	std::string Joined(const std::vector<std::string>& names)
	{
		std::string text;
		for (const std::string& name : names)
			text += (text.empty() ? "" : ", ") + name;
		return text;
	}
} // namespace

// Every selector a device hands its compiler is read by the source it compiles: a field the
// renderer sets and no shader reads would draw as if it were 0.
TEST(GSShaderSelectors, EverySelectorTheDevicesDefineIsReadByTheirSource)
{
	// This test does not use the fixture, so it runs even where the shader tools are missing, and
	// it has to stage the resources itself before reading them.
	kvex::test::StagedResources resources;
	const std::optional<std::string> vgs = GSDevice::ReadShaderText("shaders/opengl/tfx_vgs.glsl");
	const std::optional<std::string> fs = GSDevice::ReadShaderText("shaders/opengl/tfx_fs.glsl");
	const std::optional<std::string> vulkan = GSDevice::ReadShaderText("shaders/vulkan/tfx.glsl");
	const std::optional<std::string> hlsl = GSDevice::ReadShaderText("shaders/dx11/tfx.fx");
	// Checks all four at once, since each is dereferenced further down.
	ASSERT_TRUE(vgs && fs && vulkan && hlsl) << "the hardware-draw sources are not in the resources folder";

	// Only the macro names matter in this test, not their values, so default keys are enough.
	const GSPixelShaderKey ps;
	const GSVertexShaderKey vs;
	const std::vector<std::string> openglPixel = DefinedNames(GSShaderText::OpenGLPixelProgramMacros(ps));
	const std::vector<std::string> openglVertex = DefinedNames(GSShaderText::OpenGLVertexProgramMacros(vs));
	// The Vulkan names are taken from the #define lines of a built source. Other defines found
	// there are harmless, because Unread looks only at key fields, and that is why the count below
	// is a minimum.
	const std::vector<std::string> vulkanPixel = DefinedNames(GSShaderText::VulkanTfxFragmentSource({}, ps, ""));
	const std::vector<std::string> vulkanVertex = DefinedNames(GSShaderText::VulkanTfxVertexSource({}, vs, ""));
	ASSERT_EQ(openglPixel.size(), 62u);
	ASSERT_GE(vulkanPixel.size(), 62u);

	std::vector<std::string> d3dPixel, d3dVertex;
	{
		ShaderMacroList pixel = D3DTfxShaderMacros::PixelShader(ps, D3DTfxShaderMacros::Device12());
		// The Direct3D macro array ends with an entry whose Name is null. The names are copied
		// into strings, so they outlive the macro list, which dies with this block.
		for (const D3D_SHADER_MACRO* m = pixel.GetPtr(); m->Name; m++)
			d3dPixel.emplace_back(m->Name);
		ShaderMacroList vertex = D3DTfxShaderMacros::VertexShader(vs, true);
		for (const D3D_SHADER_MACRO* m = vertex.GetPtr(); m->Name; m++)
			d3dVertex.emplace_back(m->Name);
	}
	ASSERT_GE(d3dPixel.size(), 63u);

	// Every key field reaches at least one device's list, so the three checks cover them all.
	for (const GSShaderKeyField& field : GSPixelShaderKeyFields)
	{
		// Only the Direct3D 12 pixel list is searched, so a new pixel field has to be added there
		// even if the other devices already define it.
		const bool listed = std::find(d3dPixel.begin(), d3dPixel.end(), field.macro) != d3dPixel.end();
		EXPECT_TRUE(listed) << field.macro << " reaches no Direct3D macro list";
	}

	// The two OpenGL texts are joined, so a read in either file counts for both the pixel and the
	// vertex check.
	const std::set<std::string> openglRead = NamesRead(*vgs + *fs);
	const std::set<std::string> vulkanRead = NamesRead(*vulkan);
	const std::set<std::string> hlslRead = NamesRead(*hlsl);
	EXPECT_EQ(Joined(Unread(openglPixel, openglRead)), "") << "OpenGL pixel selectors tfx_fs.glsl never reads";
	EXPECT_EQ(Joined(Unread(openglVertex, openglRead)), "") << "OpenGL vertex selectors tfx_vgs.glsl never reads";
	EXPECT_EQ(Joined(Unread(vulkanPixel, vulkanRead)), "") << "Vulkan pixel selectors tfx.glsl never reads";
	EXPECT_EQ(Joined(Unread(vulkanVertex, vulkanRead)), "") << "Vulkan vertex selectors tfx.glsl never reads";
	EXPECT_EQ(Joined(Unread(d3dPixel, hlslRead)), "") << "Direct3D pixel selectors tfx.fx never reads";
	// The Direct3D 11 input layout is made with each key's vertex shader, which has to read every
	// element of it: an untextured draw's coordinates go on unread, and VS_TME changes nothing.
	std::erase(d3dVertex, "VS_TME");
	EXPECT_EQ(Joined(Unread(d3dVertex, hlslRead)), "") << "Direct3D vertex selectors tfx.fx never reads";
}

// The reading rule itself: a default or a range fix is no read; a condition or an expression is.
TEST(GSShaderSelectors, ADefaultAloneIsNoRead)
{
	// PS_B's #if is skipped because the next line undefines PS_B. PS_D's #if is followed by
	// #endif, so it counts. PS_E is read in the body of another macro and PS_F in plain code.
	const std::set<std::string> read = NamesRead("#ifndef PS_A\n#define PS_A 0\n#endif\n#if PS_B > 2\n#undef PS_B\n#define PS_B 0\n"
												 "#endif\n// PS_C in a comment\n#if PS_D\n#endif\n#define X (PS_E + 1)\nint y = PS_F;\n");
	EXPECT_FALSE(read.count("PS_A"));
	EXPECT_FALSE(read.count("PS_B"));
	EXPECT_FALSE(read.count("PS_C"));
	EXPECT_TRUE(read.count("PS_D"));
	EXPECT_TRUE(read.count("PS_E"));
	EXPECT_TRUE(read.count("PS_F"));
}
