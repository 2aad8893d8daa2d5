/*
 * Finds the shaderc functions by name in a module, copies them into one process-wide table and
 * makes a single compiler object with them. Load goes through open, lookup, copy and initialize in
 * that order, and calls Unload when a step after the open fails, so the shared State ends up
 * either complete or cleared. A non-null compiler is the mark of being loaded; it is set last and
 * released first.
 */
#include "core/GS/Renderers/Vulkan/VKShadercLibrary.h"

#include "common/Error.h"
#include "common/LoadableModule.h"
#include "common/Logging.h"

#include <cstdlib>
#include <cstring>

namespace
{
	class LinkedShadercModule final : public Vulkan::Shaderc::Module
	{
	public:
		std::string FileName() const override { return LoadableModule::VersionedFileName("shaderc_shared", -1, -1); }
		bool Open(Error*) override { return true; }
		// A name's index in FunctionNames selects the pointer, so a new function has to go into
		// the same place in both lists and in Functions.
		void* LookupSymbol(const char* name) const override
		{
			// Indexed like FunctionNames.
			static void* const functions[] = {
				reinterpret_cast<void*>(&shaderc_compiler_initialize),
				reinterpret_cast<void*>(&shaderc_compiler_release),
				reinterpret_cast<void*>(&shaderc_compile_options_initialize),
				reinterpret_cast<void*>(&shaderc_compile_options_release),
				reinterpret_cast<void*>(&shaderc_compile_options_set_source_language),
				reinterpret_cast<void*>(&shaderc_compile_options_set_generate_debug_info),
				reinterpret_cast<void*>(&shaderc_compile_options_set_optimization_level),
				reinterpret_cast<void*>(&shaderc_compile_options_set_target_env),
				reinterpret_cast<void*>(&shaderc_compile_into_spv),
				reinterpret_cast<void*>(&shaderc_result_release),
				reinterpret_cast<void*>(&shaderc_result_get_length),
				reinterpret_cast<void*>(&shaderc_result_get_num_warnings),
				reinterpret_cast<void*>(&shaderc_result_get_bytes),
				reinterpret_cast<void*>(&shaderc_result_get_error_message),
				reinterpret_cast<void*>(&shaderc_result_get_compilation_status),
			};
			// Compares the counts alone: two swapped entries would still compile and hand out the
			// wrong function.
			static_assert(std::size(functions) == Vulkan::Shaderc::FunctionNames.size());
			for (size_t i = 0; i < Vulkan::Shaderc::FunctionNames.size(); i++)
			{
				if (std::strcmp(name, Vulkan::Shaderc::FunctionNames[i]) == 0)
					return functions[i];
			}
			return nullptr;
		}
		void Close() override {}
	};

	struct State
	{
		// Null stands for the linked module, as CurrentModule resolves it.
		Vulkan::Shaderc::Module* module = nullptr;
		// Kept apart from compiler, because a module whose lookups failed is open without a
		// compiler and still has to be closed.
		bool open = false;
		Vulkan::Shaderc::Functions functions{};
		shaderc_compiler_t compiler = nullptr;
		bool exit_hook = false;
	};

	State& GetState()
	{
		static State state;
		return state;
	}

	Vulkan::Shaderc::Module& CurrentModule()
	{
		State& state = GetState();
		return state.module ? *state.module : Vulkan::Shaderc::LinkedModule();
	}
} // namespace

Vulkan::Shaderc::Module& Vulkan::Shaderc::LinkedModule()
{
	static LinkedShadercModule module;
	return module;
}

void Vulkan::Shaderc::SetModuleForTest(Module* module)
{
	// Must come before the switch: Unload closes whatever CurrentModule returns, which has to be
	// the module that was opened.
	Unload();
	GetState().module = module;
}

bool Vulkan::Shaderc::Load()
{
	State& state = GetState();
	if (state.compiler)
		return true;

	Module& module = CurrentModule();
	Error error;
	if (!module.Open(&error))
	{
		Logging::WriteFormatted(LogLevel::Error, ConsoleColour::StrongRed, "Failed to load shaderc: {}", error.GetDescription());
		return false;
	}
	// Set before the lookups, so that Unload closes the module if one of them fails.
	state.open = true;

	std::array<void*, FunctionNames.size()> found{};
	for (size_t i = 0; i < FunctionNames.size(); i++)
	{
		found[i] = module.LookupSymbol(FunctionNames[i]);
		if (!found[i])
		{
			Logging::WriteFormatted(LogLevel::Error, ConsoleColour::StrongRed, "Failed to find function {}", FunctionNames[i]);
			Unload();
			return false;
		}
	}
	// Functions is the fifteen pointers in this order.
	static_assert(sizeof(Functions) == sizeof(found));
	// Copies by position, for example found[8] into compile_into_spv.
	std::memcpy(&state.functions, found.data(), sizeof(found));

	state.compiler = state.functions.compiler_initialize();
	if (!state.compiler)
	{
		Logging::WriteView(LogLevel::Error, ConsoleColour::StrongRed, "shaderc_compiler_initialize() failed");
		Unload();
		return false;
	}

	if (!state.exit_hook)
	{
		// Unload leaves this flag set, so loading again does not register a second exit call.
		state.exit_hook = true;
		std::atexit(&Unload);
	}
	return true;
}

void Vulkan::Shaderc::Unload()
{
	State& state = GetState();
	// The release function comes from the module, so it runs before the table is cleared and the
	// module closed.
	if (state.compiler && state.functions.compiler_release)
		state.functions.compiler_release(state.compiler);
	state.compiler = nullptr;
	state.functions = {};
	if (state.open)
		CurrentModule().Close();
	state.open = false;
}

bool Vulkan::Shaderc::IsLoaded()
{
	return GetState().compiler != nullptr;
}

const Vulkan::Shaderc::Functions& Vulkan::Shaderc::Get()
{
	return GetState().functions;
}

shaderc_compiler_t Vulkan::Shaderc::Compiler()
{
	return GetState().compiler;
}
