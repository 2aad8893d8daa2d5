#pragma once

// The boundary between C++ and generated code. Generated code keeps the Windows x64 calling
// convention on every platform: entry points are called through function pointers of that
// convention, and every host function that generated code calls has it and is noexcept, so that
// no exception ever unwinds through generated code (which has no unwind information).
#define KVEX_MS_ABI __attribute__((ms_abi))

namespace x86Emitter
{
	template <auto Function>
	struct HostThunk;

	// A Windows x64, noexcept entry for an ordinary C++ function, for generated code to call:
	// HostThunk<&Function>::Call. An exception that escapes the function ends the process.
	template <typename R, typename... Args, R (*Function)(Args...)>
	struct HostThunk<Function>
	{
		KVEX_MS_ABI static R Call(Args... args) noexcept { return Function(args...); }
	};

	template <typename R, typename... Args, R (*Function)(Args...) noexcept>
	struct HostThunk<Function>
	{
		KVEX_MS_ABI static R Call(Args... args) noexcept { return Function(args...); }
	};
} // namespace x86Emitter
