#pragma once

#include <cstdint>
#include <vector>

class DebugInterface;

// One frame of a reconstructed call stack.
struct StackFrame
{
	static constexpr std::uint32_t NO_ADDRESS = 0xFFFFFFFF;

	// Start of the frame's function.
	std::uint32_t entry = NO_ADDRESS;
	std::uint32_t pc = 0;
	// The stack pointer inside this frame, after the function's own adjustment.
	std::uint32_t sp = 0;
	// Bytes the function allocated; -1 while unknown.
	std::int32_t stack_size = -1;
};

// Rebuilds a call stack from a PC, return address and stack pointer without debug information:
// each frame's prologue is found by reading the code backwards for the stack adjustment (and the
// store of the return address) or the previous function's return.
namespace StackUnwinder
{
	// Never more frames than this, whatever the stack holds.
	inline constexpr std::size_t MAX_FRAMES = 1024;

	// Finds the start of the frame's function at or above `lowest` (NO_ADDRESS: 1 MB below the
	// PC). Sets the frame's entry and stack size; `ra` becomes the saved return address when the
	// prologue stores it.
	bool FindFrameStart(DebugInterface& cpu, StackFrame& frame, std::uint32_t lowest, std::uint32_t& ra);

	// The frames from the innermost outwards; empty when the PC is the thread's entry. Ends at
	// the thread entry, at a repeated entry or after MAX_FRAMES.
	std::vector<StackFrame> CollectFrames(DebugInterface& cpu, std::uint32_t pc, std::uint32_t ra, std::uint32_t sp,
		std::uint32_t thread_entry);
} // namespace StackUnwinder
