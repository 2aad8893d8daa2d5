#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace kvex::test
{
	// One program as a device builds it: the complete source of each stage it has (an empty
	// source is a stage the program does not have).
	struct GlslProgram
	{
		std::string name;
		std::string vertex;
		std::string fragment;
	};

	enum class GlslTarget
	{
		OpenGL, // GLSL as the header's version and extensions define it
		Vulkan, // SPIR-V for Vulkan 1.1, checked by spirv-val
	};

	// What went wrong with one program: the compiler's or validator's words.
	struct GlslLintFinding
	{
		std::string program;
		std::string stage;
		std::string log;
	};

	// A descriptor a Vulkan stage declares.
	struct SpirvBinding
	{
		uint32_t set = 0;
		uint32_t binding = 0;
		friend bool operator==(const SpirvBinding&, const SpirvBinding&) = default;
	};

	// The push-constant block of a Vulkan stage.
	struct SpirvPushBlock
	{
		std::map<std::string, uint32_t> offsets; // member name -> byte offset
		uint32_t size = 0; // end of the last member
	};

	// Runs Khronos' reference compiler (glslangValidator, glslang-tools) and SPIR-V tools
	// (spirv-val, spirv-dis, spirv-tools) over shader sources, in a temporary folder.
	class GlslLint
	{
	public:
		GlslLint();
		~GlslLint();
		GlslLint(const GlslLint&) = delete;
		GlslLint& operator=(const GlslLint&) = delete;

		// Empty when the tools are there; else what is missing and the package that brings it.
		static std::string MissingTools();

		// Compiles every stage of every program; sources met twice are compiled once. OpenGL sources
		// go many to a compiler run; Vulkan stages one per run, a few runs at a time, each result
		// then through spirv-val, which must stay silent. Every error, warning or validator line is
		// a finding.
		std::vector<GlslLintFinding> Check(GlslTarget target, const std::vector<GlslProgram>& programs);

		// What glslang's reflection of a linked OpenGL program lists, by name with its binding (-1
		// for none): the active uniforms of the default block, or the active uniform and storage
		// blocks. No value when the program does not link.
		enum class Reflected
		{
			Uniforms,
			Blocks,
		};
		std::optional<std::map<std::string, int>> Reflect(const GlslProgram& program, Reflected what, std::string* log = nullptr);

		// SPIR-V of one Vulkan stage ("vert" or "frag"); no value when it does not compile.
		std::optional<std::vector<uint32_t>> CompileSpirv(const std::string& source, const std::string& stage, std::string* log = nullptr);
		// The same for many stages (source, "vert" or "frag"), a few compiler runs at a time; each
		// result at its stage's index, with the compiler's words in *logs for those that fail.
		std::vector<std::optional<std::vector<uint32_t>>> CompileSpirvAll(
			const std::vector<std::pair<std::string, std::string>>& stages, std::vector<std::string>* logs = nullptr);
		// The same, disassembled.
		std::optional<std::string> Disassemble(const std::string& source, const std::string& stage, std::string* log = nullptr);
		static std::optional<SpirvPushBlock> PushBlock(const std::string& disassembly);
		// Set and binding of every decorated variable, by name.
		static std::map<std::string, SpirvBinding> Bindings(const std::string& disassembly);

	private:
		std::string WriteSource(const std::string& source, const std::string& extension);
		std::optional<std::string> ReflectionDump(const GlslProgram& program, std::string* log);
		// Compiles to a file; its path, or no value.
		std::optional<std::string> CompileToFile(const std::string& source, const std::string& stage, std::string* log);

		std::string m_folder;
		uint32_t m_nextFile = 0;
	};
} // namespace kvex::test
