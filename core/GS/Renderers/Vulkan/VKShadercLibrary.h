#pragma once

#include <shaderc/shaderc.h>

#include <array>
#include <string>

class Error;

// The GLSL compiler the shader cache uses: fifteen shaderc functions found by name in a module,
// and one compiler object made from them, both kept for the rest of the process once loaded.
// Nothing is loaded until the first compile, and a failed load is tried again at the next one.
//
// The program carries shaderc linked in (Debian ships no shared shaderc that loads on its own);
// the linked module answers the lookups from that copy. The load failures stay real paths: a test
// hands in a module of its own that does not open, or lacks a function.
namespace Vulkan::Shaderc
{
	class Module
	{
	public:
		virtual ~Module() = default;
		// The library's file name, for the log.
		virtual std::string FileName() const = 0;
		// False, with the reason in error, when the library cannot be had.
		virtual bool Open(Error* error) = 0;
		// The function of that name, or null.
		virtual void* LookupSymbol(const char* name) const = 0;
		virtual void Close() = 0;
	};

	// The module of the linked-in copy; it always opens.
	Module& LinkedModule();
	// Unloads, then takes the functions from module (the linked one again for null). Tests only.
	void SetModuleForTest(Module* module);

	struct Functions
	{
		decltype(&shaderc_compiler_initialize) compiler_initialize;
		decltype(&shaderc_compiler_release) compiler_release;
		decltype(&shaderc_compile_options_initialize) compile_options_initialize;
		decltype(&shaderc_compile_options_release) compile_options_release;
		decltype(&shaderc_compile_options_set_source_language) compile_options_set_source_language;
		decltype(&shaderc_compile_options_set_generate_debug_info) compile_options_set_generate_debug_info;
		decltype(&shaderc_compile_options_set_optimization_level) compile_options_set_optimization_level;
		decltype(&shaderc_compile_options_set_target_env) compile_options_set_target_env;
		decltype(&shaderc_compile_into_spv) compile_into_spv;
		decltype(&shaderc_result_release) result_release;
		decltype(&shaderc_result_get_length) result_get_length;
		decltype(&shaderc_result_get_num_warnings) result_get_num_warnings;
		decltype(&shaderc_result_get_bytes) result_get_bytes;
		decltype(&shaderc_result_get_error_message) result_get_error_message;
		decltype(&shaderc_result_get_compilation_status) result_get_compilation_status;
	};

	// The functions in the order they are looked up, matching the members of Functions.
	inline constexpr std::array<const char*, 15> FunctionNames = {
		"shaderc_compiler_initialize",
		"shaderc_compiler_release",
		"shaderc_compile_options_initialize",
		"shaderc_compile_options_release",
		"shaderc_compile_options_set_source_language",
		"shaderc_compile_options_set_generate_debug_info",
		"shaderc_compile_options_set_optimization_level",
		"shaderc_compile_options_set_target_env",
		"shaderc_compile_into_spv",
		"shaderc_result_release",
		"shaderc_result_get_length",
		"shaderc_result_get_num_warnings",
		"shaderc_result_get_bytes",
		"shaderc_result_get_error_message",
		"shaderc_result_get_compilation_status",
	};

	// Loads the module, resolves the functions and makes the compiler unless that is done; false
	// (logged) when any of it fails, with nothing kept. The first success arranges the unload at
	// process exit.
	bool Load();
	// Releases the compiler, clears the functions and closes the module.
	void Unload();
	bool IsLoaded();
	// Valid while loaded.
	const Functions& Get();
	shaderc_compiler_t Compiler();
} // namespace Vulkan::Shaderc
