#pragma once

#include "VuTestRig.h"

#include "common/FPControl.h"
#include "common/emitter/Operands.h"
#include "core/Config/OlvixConfig.h"
#include "core/x86/microVU/microVU.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>

namespace kvex::test::mvu
{
	// An absolute memory operand of a size.
	x86Emitter::MemoryOperand Mem(const void* address, std::uint32_t size);

	// The control word of round to nearest with every exception masked.
	inline constexpr std::uint32_t ROUND_NEAREST = 0x1f80;

	// The recompiler instance of a unit.
	MicroVUState& State(int unit);

	// The real pieces as a run needs them: the host memory reservation and both VU records (the
	// VU test rig), the calling thread's control word at the EE FPU's (inside a guard that gives
	// the caller's back), both recompiler instances reset. Every setting the tests change is put
	// back, the seams are cleared and every compiled program is freed afterwards.
	class MicroVUTest : public ::testing::Test
	{
	protected:
		MicroVUTest();
		~MicroVUTest() override;

		// Resets both instances (after the settings or seams a test changed).
		void ResetBoth();
		// Both units' control words, then the EE FPU's (which the thread takes).
		void SetControlWords(std::uint32_t vu0, std::uint32_t vu1, std::uint32_t fpu);

		// The body of every compiled block from now on: called with the emitter at the block's
		// entry; it must end the run (mVUemitEndOfRun). Empty: the built-in block.
		void SetBlockBody(std::function<void(MicroVUState&, std::uint32_t pc, const VUPipelineState&)> body);
		// Number of blocks compiled through the body since it was set.
		int compiledBlocks = 0;

		// Marks the unit running at a pair index and runs its recompiler for `cycles`.
		void StartAndExecute(int unit, std::uint32_t pair, std::uint32_t cycles);

		VuTestRig rig;
		FPControlGuard guard;

	private:
		OlvixConfig::ProcessorOptions m_savedCpu;
		OlvixConfig::SpeedupOptions m_savedSpeedhacks;
		OlvixConfig::CompatFixOptions m_savedGamefixes;
	};
} // namespace kvex::test::mvu
