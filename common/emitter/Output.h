#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>

// The emitter has no buffer object: every operation appends the bytes of one instruction at the
// calling thread's output pointer and advances it. The caller owns the memory behind the pointer.
// All of this state is per thread, so several threads can emit into different areas at once.
namespace x86Emitter
{
	namespace Detail
	{
		struct ThreadState
		{
			std::uint8_t* output;
			// What generated code keeps in rbx, or 0. While set, absolute operands near it are
			// encoded relative to rbx.
			std::uint64_t baseRegisterAddress;
			// First byte past the caller's area, or null when the caller set none.
			std::uint8_t* outputEnd;
			// What the xmm allocator last put in each xmm register (0 integer, 1 single float);
			// no emitter operation reads it.
			std::array<std::uint8_t, 16> xmmDataKinds;
		};

		extern constinit thread_local ThreadState t_state;

		// Debug builds check that no write passes the output end; the report is out of line.
		void ReportOutputPastEnd(std::size_t bytes);

		inline void CheckRoom([[maybe_unused]] std::size_t bytes)
		{
#ifndef NDEBUG
			const std::uintptr_t end = reinterpret_cast<std::uintptr_t>(t_state.outputEnd);
			if (end != 0 && reinterpret_cast<std::uintptr_t>(t_state.output) + bytes > end) [[unlikely]]
				ReportOutputPastEnd(bytes);
#endif
		}

		template <typename T>
		inline void Store(T value)
		{
			CheckRoom(sizeof(T));
			std::memcpy(t_state.output, &value, sizeof(T));
			t_state.output += sizeof(T);
		}
	} // namespace Detail

	inline void EmitByte(std::uint8_t value) { Detail::Store(value); }
	inline void EmitWord(std::uint16_t value) { Detail::Store(value); }
	inline void EmitDword(std::uint32_t value) { Detail::Store(value); }
	inline void EmitQword(std::uint64_t value) { Detail::Store(value); }

	// Skips bytes without writing them (a displacement that is filled in later).
	inline void AdvanceOutputPointer(std::uint32_t bytes)
	{
		Detail::CheckRoom(bytes);
		Detail::t_state.output += bytes;
	}

	inline void SetOutputPointer(std::uint8_t* pointer) { Detail::t_state.output = pointer; }
	inline std::uint8_t* GetOutputPointer() { return Detail::t_state.output; }

	// The end of the area the caller emits into (null: none). Debug builds report an assertion
	// when a write would pass it.
	inline void SetOutputEndPointer(std::uint8_t* end) { Detail::t_state.outputEnd = end; }
	inline std::uint8_t* GetOutputEndPointer() { return Detail::t_state.outputEnd; }

	inline void SetBaseRegisterAddress(std::uint64_t address) { Detail::t_state.baseRegisterAddress = address; }
	inline std::uint64_t GetBaseRegisterAddress() { return Detail::t_state.baseRegisterAddress; }

	// The calling thread's xmm data kinds, kept for the xmm register allocator.
	inline std::array<std::uint8_t, 16>& XmmDataKinds() { return Detail::t_state.xmmDataKinds; }
} // namespace x86Emitter
