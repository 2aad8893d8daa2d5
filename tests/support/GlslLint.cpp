/*
 * Compiles GLSL with the external glslang and SPIR-V tools and turns their text output into
 * findings, reflection maps and shader words. Sources are written as numbered files in a temporary
 * folder that lives as long as the object. Check reports the messages for whole programs; the
 * Compile functions return SPIR-V, and Disassemble gives the text that PushBlock and Bindings
 * parse. Files are named on the calling thread, and worker threads only run processes and fill
 * their own result slots.
 */
#include "GlslLint.h"

#include "ProcessRun.h"
#include "TempDir.h"

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <sstream>
#include <thread>
#include <unordered_map>

namespace kvex::test
{
	namespace
	{
		constexpr const char* kCompiler = "glslangValidator";
		constexpr const char* kValidator = "spirv-val";
		constexpr const char* kDisassembler = "spirv-dis";
		// The compiler and the validator are given the same target, so that the binary is judged
		// by the rules it was built for.
		constexpr const char* kVulkanTarget = "vulkan1.1";
		// OpenGL sources per compiler run.
		constexpr size_t kFilesPerRun = 48;
		// Compiler runs at a time for Vulkan stages.
		constexpr unsigned kParallelRuns = 4;

		// An unset PATH counts as empty and gives false, and empty entries are skipped. The
		// error_code overload keeps an unreadable folder from throwing.
		bool OnPath(const std::string& program)
		{
			const char* path = std::getenv("PATH");
			std::stringstream folders(path ? path : "");
			std::string folder;
			while (std::getline(folders, folder, ':'))
			{
				std::error_code error;
				if (!folder.empty() && std::filesystem::exists(std::filesystem::path(folder) / program, error))
					return true;
			}
			return false;
		}

		// Blank lines inside the text are kept, since ReflectionSection takes one as the end of a
		// section. A final newline adds no empty line.
		std::vector<std::string> Lines(const std::string& text)
		{
			std::vector<std::string> lines;
			std::stringstream stream(text);
			std::string line;
			while (std::getline(stream, line))
				lines.push_back(line);
			return lines;
		}

		std::vector<std::string> Words(const std::string& line)
		{
			std::vector<std::string> words;
			std::stringstream stream(line);
			std::string word;
			while (stream >> word)
				words.push_back(word);
			return words;
		}

		std::string Unquote(const std::string& word)
		{
			if (word.size() >= 2 && word.front() == '"' && word.back() == '"')
				return word.substr(1, word.size() - 2);
			return word;
		}

		bool IsFinding(const std::string& line)
		{
			return line.find("ERROR") != std::string::npos || line.find("WARNING") != std::string::npos;
		}

		// Entries of one section of glslang's reflection dump: "name: offset ..., index i, binding
		// b, ...", up to the next blank line. Only entries whose index passes the test.
		std::map<std::string, int> ReflectionSection(const std::string& dump, const std::string& title, bool defaultBlockOnly)
		{
			std::map<std::string, int> entries;
			const std::vector<std::string> lines = Lines(dump);
			// The title has to match a whole line. A missing section gives an empty map, the same
			// as a section without entries.
			auto line = std::find(lines.begin(), lines.end(), title);
			if (line == lines.end())
				return entries;
			for (++line; line != lines.end() && !line->empty(); ++line)
			{
				const size_t colon = line->find(':');
				if (colon == std::string::npos)
					continue;
				// The number after key, searched from the colon on so that the entry's name cannot
				// match. For "u: offset 0, type 8b52, size 1, index -1, binding 3" the key ",
				// binding " gives 3. An absent key gives 0.
				auto field = [&](const std::string& key) {
					const size_t at = line->find(key, colon);
					return at == std::string::npos ? 0 : std::atoi(line->c_str() + at + key.size());
				};
				// Index -1 marks a uniform outside any named block. An entry without an index
				// reads as 0 and is skipped too.
				if (defaultBlockOnly && field(", index ") != -1)
					continue;
				// Absence is tested separately because field would return 0, which is also a real
				// binding; -1 stands for none.
				entries[line->substr(0, colon)] = line->find(", binding ") == std::string::npos ? -1 : field(", binding ");
			}
			return entries;
		}

		// Bytes of a scalar, vector or matrix, found by recursion: a matrix of four columns of
		// four 32-bit floats gives 4 x 4 x 4 = 64. Other types, such as arrays and structs, give
		// 0, as does an unknown id.
		uint32_t SpirvTypeSize(const std::unordered_map<std::string, std::vector<std::string>>& types, const std::string& id)
		{
			const auto it = types.find(id);
			if (it == types.end() || it->second.empty())
				return 0;
			const std::vector<std::string>& words = it->second; // opcode and operands
			if ((words[0] == "OpTypeFloat" || words[0] == "OpTypeInt") && words.size() > 1)
				return static_cast<uint32_t>(std::atoi(words[1].c_str())) / 8;
			if ((words[0] == "OpTypeVector" || words[0] == "OpTypeMatrix") && words.size() > 2)
				return SpirvTypeSize(types, words[1]) * static_cast<uint32_t>(std::atoi(words[2].c_str()));
			return 0;
		}

		std::vector<uint32_t> SpirvWords(const std::string& bytes)
		{
			// The division drops up to three trailing bytes. Copying avoids reading words through
			// a pointer that may not be aligned for them.
			std::vector<uint32_t> code(bytes.size() / sizeof(uint32_t));
			std::memcpy(code.data(), bytes.data(), code.size() * sizeof(uint32_t));
			return code;
		}

		// Calls work(0) ... work(count - 1), a few calls at a time: each runs a compiler process,
		// and one at a time leaves the machine's other cores idle.
		template <typename Work>
		void ForEachInParallel(size_t count, Work&& work)
		{
			std::atomic<size_t> next{0};
			const auto worker = [&]() {
				// The atomic increment hands each index to exactly one worker. Every worker takes
				// one index past the end before it stops.
				for (size_t i = next++; i < count; i = next++)
					work(i);
			};
			std::vector<std::thread> workers;
			// No more threads than items are started, and none for a count of zero.
			for (size_t i = 0; i < std::min<size_t>(kParallelRuns, count); i++)
				workers.emplace_back(worker);
			// The workers refer to this function's locals and the caller's results, so all of them
			// must finish before it returns.
			for (std::thread& thread : workers)
				thread.join();
		}
	} // namespace

	GlslLint::GlslLint()
	{
		// mkdtemp replaces the X's in place, which is why this is a writable array and not a
		// pointer to a literal.
		char pattern[] = "/tmp/kvex-glsl-XXXXXX";
		if (const char* folder = mkdtemp(pattern))
			m_folder = folder;
	}

	GlslLint::~GlslLint()
	{
		if (!m_folder.empty())
		{
			// With an error_code, a failed removal is ignored and cannot throw out of the
			// destructor.
			std::error_code error;
			std::filesystem::remove_all(m_folder, error);
		}
	}

	std::string GlslLint::MissingTools()
	{
		// An empty result means that all three tools were found.
		std::string missing;
		if (!OnPath(kCompiler))
			missing += "glslangValidator (package glslang-tools) ";
		if (!OnPath(kValidator) || !OnPath(kDisassembler))
			missing += "spirv-val and spirv-dis (package spirv-tools) ";
		return missing;
	}

	std::string GlslLint::WriteSource(const std::string& source, const std::string& extension)
	{
		// The extension tells glslang which stage to compile. The counter is a plain member, so
		// calls belong on the thread that owns the object and not in the workers.
		const std::string path = m_folder + "/s" + std::to_string(m_nextFile++) + "." + extension;
		WriteFile(path, source);
		return path;
	}

	std::vector<GlslLintFinding> GlslLint::Check(GlslTarget target, const std::vector<GlslProgram>& programs)
	{
		// Each distinct source once, with the programs and stages that use it.
		struct Source
		{
			std::string path;
			std::vector<std::pair<std::string, std::string>> users; // program, stage
			std::string log;
		};
		std::vector<Source> sources;
		std::unordered_map<std::string, size_t> byText;
		for (const GlslProgram& program : programs)
		{
			// Pointers to the texts keep this small list from copying whole shader sources.
			for (const auto& [text, stage] : {std::pair{&program.vertex, "vert"}, std::pair{&program.fragment, "frag"}})
			{
				if (text->empty())
					continue;
				// The stage is part of the key, so the same text used as vertex and as fragment
				// shader is compiled once for each. The value stored is the index that the push
				// below fills.
				auto [it, added] = byText.try_emplace(*text + stage, sources.size());
				if (added)
					sources.push_back({WriteSource(*text, stage), {}, {}});
				sources[it->second].users.emplace_back(program.name, stage);
			}
		}

		if (target == GlslTarget::OpenGL)
		{
			// Batches save process starts: 100 sources make runs of 48, 48 and 4.
			for (size_t first = 0; first < sources.size(); first += kFilesPerRun)
			{
				const size_t end = std::min(sources.size(), first + kFilesPerRun);
				std::vector<std::string> arguments = {kCompiler};
				for (size_t i = first; i < end; i++)
					arguments.push_back(sources[i].path);
				const ProcessRun run = RunProcess(arguments);
				if (!run.started)
				{
					// With no output to assign to a file, the error goes to the first source of
					// the batch so that it still becomes a finding.
					sources[first].log += run.error;
					continue;
				}
				// The compiler names each file before its messages.
				Source* current = nullptr;
				for (const std::string& line : Lines(run.output))
				{
					// A line equal to a path in this batch switches the current source. Later
					// findings go to that source until the next path, and any before the first
					// path go to the batch's first source.
					const auto named = std::find_if(sources.begin() + static_cast<ptrdiff_t>(first),
						sources.begin() + static_cast<ptrdiff_t>(end), [&](const Source& s) { return s.path == line; });
					if (named != sources.begin() + static_cast<ptrdiff_t>(end))
						current = &*named;
					else if (IsFinding(line))
						(current ? current : &sources[first])->log += line + "\n";
				}
				// A failed run whose output held no recognised finding must not pass silently, so
				// its whole output is kept with the first source.
				if (!run.ExitedWith(0) && std::none_of(sources.begin() + static_cast<ptrdiff_t>(first),
												sources.begin() + static_cast<ptrdiff_t>(end), [](const Source& s) { return !s.log.empty(); }))
					sources[first].log += run.output;
			}
		}
		else
		{
			// The vector no longer grows at this point, so the references taken by the workers
			// stay valid.
			ForEachInParallel(sources.size(), [&](size_t i) {
				Source& source = sources[i];
				const std::string binary = source.path + ".spv";
				const ProcessRun compiled = RunProcess({kCompiler, "-V", "--target-env", kVulkanTarget, "-o", binary, source.path});
				std::string log;
				if (!compiled.ExitedWith(0))
				{
					log = compiled.started ? compiled.output : compiled.error;
				}
				else
				{
					// A successful compile may still print warnings, and these count as findings;
					// the other lines are dropped.
					for (const std::string& line : Lines(compiled.output))
					{
						if (IsFinding(line))
							log += line + "\n";
					}
					const ProcessRun validated = RunProcess({kValidator, "--target-env", kVulkanTarget, binary});
					// Any output from the validator is taken as a finding, even when it exits with
					// 0.
					if (!validated.ExitedWith(0) || !validated.output.empty())
						log += validated.started ? validated.output : validated.error;
				}
				// Each worker writes only its own source's log.
				source.log = std::move(log);
			});
		}

		std::vector<GlslLintFinding> findings;
		for (const Source& source : sources)
		{
			if (source.log.empty())
				continue;
			// A shared source repeats its log for each user: a fault in a vertex shader used by 20
			// programs gives 20 findings.
			for (const auto& [program, stage] : source.users)
				findings.push_back({program, stage, source.log});
		}
		return findings;
	}

	std::optional<std::string> GlslLint::ReflectionDump(const GlslProgram& program, std::string* log)
	{
		// The flags make glslang link the stages and print its reflection, so the dump describes
		// the whole program. An empty stage is left out of the link.
		std::vector<std::string> arguments = {kCompiler, "-l", "-q"};
		if (!program.vertex.empty())
			arguments.push_back(WriteSource(program.vertex, "vert"));
		if (!program.fragment.empty())
			arguments.push_back(WriteSource(program.fragment, "frag"));
		const ProcessRun run = RunProcess(arguments);
		if (!run.ExitedWith(0))
		{
			if (log)
				*log = run.started ? run.output : run.error;
			return std::nullopt;
		}
		return run.output;
	}

	std::optional<std::map<std::string, int>> GlslLint::Reflect(const GlslProgram& program, Reflected what, std::string* log)
	{
		// No value means that the compile or link failed, while an empty map means that nothing of
		// the requested kind was listed.
		const std::optional<std::string> dump = ReflectionDump(program, log);
		if (!dump)
			return std::nullopt;
		switch (what)
		{
			case Reflected::Uniforms:
				// Members of named blocks are filtered out here, leaving the loose uniforms such
				// as samplers.
				return ReflectionSection(*dump, "Uniform reflection:", true);
			case Reflected::Blocks:
			default:
				return ReflectionSection(*dump, "Uniform block reflection:", false);
		}
	}

	std::optional<std::string> GlslLint::CompileToFile(const std::string& source, const std::string& stage, std::string* log)
	{
		// The binary sits beside its source in the temporary folder, so the returned path is good
		// only while this object exists.
		const std::string path = WriteSource(source, stage);
		const std::string binary = path + ".spv";
		const ProcessRun compiled = RunProcess({kCompiler, "-V", "--target-env", kVulkanTarget, "-o", binary, path});
		if (!compiled.ExitedWith(0))
		{
			if (log)
				*log = compiled.started ? compiled.output : compiled.error;
			return std::nullopt;
		}
		return binary;
	}

	std::optional<std::vector<uint32_t>> GlslLint::CompileSpirv(const std::string& source, const std::string& stage, std::string* log)
	{
		const std::optional<std::string> binary = CompileToFile(source, stage, log);
		if (!binary)
			return std::nullopt;
		return SpirvWords(ReadFile(*binary));
	}

	std::vector<std::optional<std::vector<uint32_t>>> GlslLint::CompileSpirvAll(
		const std::vector<std::pair<std::string, std::string>>& stages, std::vector<std::string>* logs)
	{
		// The files are named here, on this thread: the workers only run the compiler.
		std::vector<std::string> paths;
		for (const auto& [source, stage] : stages)
			paths.push_back(WriteSource(source, stage));
		// Sized in advance so that each worker assigns its own element without moving the others.
		// A failed stage keeps its empty optional, and the results match the input order.
		std::vector<std::optional<std::vector<uint32_t>>> codes(stages.size());
		if (logs)
			logs->assign(stages.size(), std::string());
		ForEachInParallel(stages.size(), [&](size_t i) {
			const std::string binary = paths[i] + ".spv";
			const ProcessRun compiled = RunProcess({kCompiler, "-V", "--target-env", kVulkanTarget, "-o", binary, paths[i]});
			if (!compiled.ExitedWith(0))
			{
				if (logs)
					(*logs)[i] = compiled.started ? compiled.output : compiled.error;
				return;
			}
			codes[i] = SpirvWords(ReadFile(binary));
		});
		return codes;
	}

	std::optional<std::string> GlslLint::Disassemble(const std::string& source, const std::string& stage, std::string* log)
	{
		const std::optional<std::string> binary = CompileToFile(source, stage, log);
		if (!binary)
			return std::nullopt;
		// Raw ids stay numeric, as in "%12", so the source names have to be looked up in the
		// OpName and OpMemberName lines.
		const ProcessRun disassembled = RunProcess({kDisassembler, "--raw-id", *binary});
		if (!disassembled.ExitedWith(0))
		{
			if (log)
				*log = disassembled.started ? disassembled.output : disassembled.error;
			return std::nullopt;
		}
		return disassembled.output;
	}

	std::optional<SpirvPushBlock> GlslLint::PushBlock(const std::string& disassembly)
	{
		// Two passes are needed, because member names and offsets are listed before the types and
		// variables that reveal which struct is the push block.
		std::unordered_map<std::string, std::vector<std::string>> types; // id -> opcode, operands
		std::string pointer;
		std::map<uint32_t, std::string> names;
		std::map<uint32_t, uint32_t> offsets;
		for (const std::string& line : Lines(disassembly))
		{
			const std::vector<std::string> words = Words(line);
			if (words.size() >= 3 && words[1] == "=")
			{
				// "%5 = OpTypeInt 32 0" is stored under "%5" as OpTypeInt, 32, 0.
				types[words[0]] = std::vector<std::string>(words.begin() + 2, words.end());
				// The block variable itself; other push-constant pointers point at its members.
				if (words[2] == "OpVariable" && words.size() == 5 && words[4] == "PushConstant")
					pointer = words[3];
			}
		}
		// The pointer type must have three words, OpTypePointer, PushConstant and the struct's id;
		// the last one names the block. A shader without push constants leaves pointer empty and
		// gives no value.
		const auto pointee = types.find(pointer);
		if (pointer.empty() || pointee == types.end() || pointee->second.size() != 3)
			return std::nullopt;
		const std::string block = pointee->second[2];
		for (const std::string& line : Lines(disassembly))
		{
			const std::vector<std::string> words = Words(line);
			if (words.size() == 4 && words[0] == "OpMemberName" && words[1] == block)
				names[static_cast<uint32_t>(std::atoi(words[2].c_str()))] = Unquote(words[3]);
			else if (words.size() == 5 && words[0] == "OpMemberDecorate" && words[1] == block && words[3] == "Offset")
				offsets[static_cast<uint32_t>(std::atoi(words[2].c_str()))] = static_cast<uint32_t>(std::atoi(words[4].c_str()));
		}
		SpirvPushBlock result;
		const std::vector<std::string>& members = types[block]; // OpTypeStruct and member types
		for (const auto& [index, offset] : offsets)
		{
			result.offsets[names[index]] = offset;
			// Element 0 is the opcode, so member i has its type at i + 1. The block's size is the
			// furthest member end: a vec4 at offset 16 takes it to 32.
			const uint32_t size = index + 1 < members.size() ? SpirvTypeSize(types, members[index + 1]) : 0;
			result.size = std::max(result.size, offset + size);
		}
		return result;
	}

	std::map<std::string, SpirvBinding> GlslLint::Bindings(const std::string& disassembly)
	{
		std::unordered_map<std::string, std::string> names;
		std::unordered_map<std::string, std::string> pointee; // variable -> the type its pointer points to
		std::unordered_map<std::string, std::string> pointers; // pointer type -> pointee
		std::unordered_map<std::string, SpirvBinding> bindings;
		for (const std::string& line : Lines(disassembly))
		{
			const std::vector<std::string> words = Words(line);
			if (words.size() == 3 && words[0] == "OpName")
				names[words[1]] = Unquote(words[2]);
			else if (words.size() == 4 && words[0] == "OpDecorate" && words[2] == "DescriptorSet")
				bindings[words[1]].set = static_cast<uint32_t>(std::atoi(words[3].c_str()));
			else if (words.size() == 4 && words[0] == "OpDecorate" && words[2] == "Binding")
				bindings[words[1]].binding = static_cast<uint32_t>(std::atoi(words[3].c_str()));
			else if (words.size() == 5 && words[1] == "=" && words[2] == "OpTypePointer")
				pointers[words[0]] = words[4];
			else if (words.size() >= 4 && words[1] == "=" && words[2] == "OpVariable")
				pointee[words[0]] = words[3];
		}
		// Names are resolved after the scan, once all the id maps are full. Only ids with a set or
		// binding decoration appear, and one that has just one of the two keeps the default for
		// the other.
		std::map<std::string, SpirvBinding> result;
		for (const auto& [id, binding] : bindings)
		{
			std::string name = names[id];
			// A block declared without an instance name has an empty variable name. The lookup
			// then goes from the variable to its pointer type, on to the struct, and uses the
			// struct's name.
			if (name.empty())
				name = names[pointers[pointee[id]]];
			result[name] = binding;
		}
		return result;
	}
} // namespace kvex::test
