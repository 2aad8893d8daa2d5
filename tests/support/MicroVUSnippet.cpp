/*
 * Borrows the calling thread's emitter to write one routine into scratch memory, then runs it. The
 * constructor saves the emitter's state and opens the frame, the test emits its body, End closes
 * the routine, Run calls it, and the destructor puts the saved state back.
 */
#include "MicroVUSnippet.h"

#include "common/emitter/GeneralPurpose.h"
#include "common/emitter/Output.h"
#include "core/EE/R5900.h"
#include "core/Memory/EmulatorMemory.h"
#include "core/Memory/MemoryLayout.h"

#include <gtest/gtest.h>

namespace kvex::test
{
	std::uint8_t* MicroVUSnippet::ScratchBegin()
	{
		return MemCodeRegionOffsetToPtr(MemoryLayout::MICRO_VU1_RECOMPILER_CACHE.end() - SCRATCH_SIZE);
	}

	MicroVUSnippet::MicroVUSnippet()
		: m_savedOutput(x86Emitter::GetOutputPointer())
		, m_savedEnd(x86Emitter::GetOutputEndPointer())
		, m_savedBase(x86Emitter::GetBaseRegisterAddress())
	{
		std::uint8_t* const begin = ScratchBegin();
		EXPECT_NE(begin, nullptr) << "the snippet runner needs the host memory reservation";
		x86Emitter::SetOutputPointer(begin);
		x86Emitter::SetOutputEndPointer(begin + SCRATCH_SIZE);
		x86Emitter::SetBaseRegisterAddress(reinterpret_cast<std::uint64_t>(&cpuRegs) + 144);
		m_frame = std::make_unique<x86Emitter::ScopedFrame>(false, true, 0);
		m_body = x86Emitter::GetOutputPointer();
	}

	MicroVUSnippet::~MicroVUSnippet()
	{
		x86Emitter::SetOutputPointer(m_savedOutput);
		x86Emitter::SetOutputEndPointer(m_savedEnd);
		x86Emitter::SetBaseRegisterAddress(m_savedBase);
	}

	const std::uint8_t* MicroVUSnippet::End()
	{
		if (m_frame)
		{
			// Taken before the reset, which writes the epilogue. With m_frame empty, later calls
			// return the same end and write nothing.
			m_bodyEnd = x86Emitter::GetOutputPointer();
			m_frame.reset();
			x86Emitter::EmitRet();
		}
		return m_bodyEnd;
	}

	CanaryCallResult MicroVUSnippet::Run(std::initializer_list<std::uint64_t> arguments)
	{
		End();
		// Enters at the prologue, not at BodyBegin.
		return CallWithCanaries(ScratchBegin(), arguments);
	}
} // namespace kvex::test
