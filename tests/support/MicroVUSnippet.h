#pragma once

#include "CalleeSavedCanary.h"

#include "common/emitter/ScopedFrame.h"

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <memory>

// Runs code emitted through the microVU allocator and helpers the way compiled VU code runs: in
// the emitter's standard frame (rbx = cpuRegs + 144), in a scratch part at the top of VU1's code
// area (reached like compiled code, far beyond what compiled programs use), called through the
// Windows x64 convention with canaries in every register the callee must keep. The VU records
// are the real ones: tests read them afterwards. Needs the host memory reservation.
namespace kvex::test
{
	class MicroVUSnippet
	{
	public:
		static constexpr std::size_t SCRATCH_SIZE = 1024 * 1024;

		// Points the calling thread's emitter at the scratch part (given back at destruction) and
		// opens the frame.
		MicroVUSnippet();
		~MicroVUSnippet();
		MicroVUSnippet(const MicroVUSnippet&) = delete;
		MicroVUSnippet& operator=(const MicroVUSnippet&) = delete;

		// The first byte after the frame's prologue.
		const std::uint8_t* BodyBegin() const { return m_body; }
		// Closes the frame and writes the RET; returns the end of the body (before the epilogue).
		const std::uint8_t* End();
		// Calls the routine (End first) with canaries; rax and the damaged registers come back.
		CanaryCallResult Run(std::initializer_list<std::uint64_t> arguments = {});

		static std::uint8_t* ScratchBegin();

	private:
		std::unique_ptr<x86Emitter::ScopedFrame> m_frame;
		std::uint8_t* m_body = nullptr;
		const std::uint8_t* m_bodyEnd = nullptr;
		std::uint8_t* m_savedOutput;
		std::uint8_t* m_savedEnd;
		std::uint64_t m_savedBase;
	};
} // namespace kvex::test
