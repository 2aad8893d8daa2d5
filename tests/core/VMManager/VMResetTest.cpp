// The machine's reset: what it starts afresh (compiled EE code and its page protection, both VIF
// unpack caches, the VU thread's ring, the running ELF) and when it waits for the execution loop.

#include "CpuDifferential.h"
#include "EeTestRig.h"
#include "MipsAssembler.h"

#include "core/Config/OlvixConfig.h"
#include "core/Memory/vtlbFastmem.h"
#include "core/VIF/VifUnpack.h"
#include "core/VMManager/VMManager.h"
#include "core/VU/VUThread.h"
#include "core/x86/ix86-32/iR5900.h"

#include <gtest/gtest.h>

#include <vector>

namespace kvex::test
{
	namespace
	{
		using namespace mips;

		constexpr std::uint32_t CODE = EeTestRig::CODE_ADDRESS;
		// The mask drops the top three address bits, leaving the physical address: 0x80001000
		// would become 0x00001000. Page states are looked up by this form, compiled blocks by
		// CODE.
		constexpr std::uint32_t CODE_KEY = CODE & 0x1FFFFFFF;

		bool IsCompiled(std::uint32_t address)
		{
			// An entry that still points at the compile stub has no block of its own yet.
			return recEntryOf(address)->fnptr != reinterpret_cast<std::uintptr_t>(recStubs.compile);
		}

		// Puts the machine into a state for the test and back to none afterwards.
		struct MachineState
		{
			explicit MachineState(VMState state) { VMManager::RunStateForTest().state = state; }
			// Being a destructor, this also runs when an ASSERT leaves the test early.
			~MachineState() { VMManager::RunStateForTest().state = VMState::Shutdown; }
		};

		// A program the recompiler compiles, run so that its page is protected and its block
		// compiled, with the recompiler as the machine's EE engine.
		void CompileAProgram(EeTestRig& rig)
		{
			// Rig, page protection and recompiler are all emptied first, so the checks at the end
			// can only be met by this run and not by what an earlier test compiled.
			rig.Reset();
			vtlb_ClearCodePageProtection();
			recCpu.Reset();
			MipsAssembler a(CODE);
			a.addiu(t0, zero, 1);
			EmitBlockEndingExit(a, zero);
			ASSERT_TRUE(rig.Run(a.Finish(), recCpu).exited);
			ASSERT_TRUE(IsCompiled(CODE));
			ASSERT_EQ(vtlb_GetCodePageState(CODE_KEY), VTLB_CODE_PAGE_PROTECTED);
		}

		TEST(VMReset, DropsCompiledEECodeAndItsPageProtection)
		{
			EeTestRig rig;
			RecompilerOn on;
			MachineState paused(VMState::Paused);
			CompileAProgram(rig);
			VMManager::PerformReset();
			EXPECT_FALSE(IsCompiled(CODE));
			// Guest code loaded after the reset is written without a fault and compiles afresh.
			EXPECT_EQ(vtlb_GetCodePageState(CODE_KEY), VTLB_CODE_PAGE_UNPROTECTED);
			// A paused machine is reset on the spot and stays paused.
			EXPECT_EQ(VMManager::CurrentState(), VMState::Paused);
		}

		TEST(VMReset, WhileRunningOnlyMovesToResettingAndTheLoopFinishesIt)
		{
			EeTestRig rig;
			RecompilerOn on;
			MachineState running(VMState::Running);
			CompileAProgram(rig);
			VMManager::PerformReset();
			EXPECT_EQ(VMManager::CurrentState(), VMState::Resetting);
			// Block and protection are both still there after the first call, so the teardown has
			// not begun.
			EXPECT_TRUE(IsCompiled(CODE));
			EXPECT_EQ(vtlb_GetCodePageState(CODE_KEY), VTLB_CODE_PAGE_PROTECTED);

			// The second call plays the execution loop's part: finding the machine in Resetting,
			// it does the actual work and returns to Running.
			VMManager::PerformReset();
			EXPECT_EQ(VMManager::CurrentState(), VMState::Running);
			EXPECT_FALSE(IsCompiled(CODE));
			EXPECT_EQ(vtlb_GetCodePageState(CODE_KEY), VTLB_CODE_PAGE_UNPROTECTED);
		}

		TEST(VMReset, EmptiesBothVifUnpackCaches)
		{
			EeTestRig rig;
			MachineState paused(VMState::Paused);
			VifUnpackBlock block = {};
			block.num = 4;
			block.unpackType = 0x0c;
			std::uint8_t* areaStart[2] = {};
			for (const int unit : {0, 1})
			{
				VifUnpackCache& cache = VifUnpackCacheOf(unit);
				HashBucket::reset(unit);
				// Taken right after the bucket's own reset, this is the position the machine's
				// reset has to bring the write pointer back to.
				areaStart[unit] = cache.codeWritePtr;
				ASSERT_NE(areaStart[unit], nullptr);
				block.code = areaStart[unit];
				ASSERT_TRUE(cache.blocks.add(block));
				// Moving the pointer on by 64 bytes makes its return to the start visible;
				// otherwise the last check would pass without any reset.
				cache.codeWritePtr += 64;
			}
			VMManager::PerformReset();
			for (const int unit : {0, 1})
			{
				SCOPED_TRACE(unit);
				const VifUnpackCache& cache = VifUnpackCacheOf(unit);
				EXPECT_EQ(cache.blocks.chainLength(block.HashKey()), 0u);
				EXPECT_EQ(cache.codeWritePtr, areaStart[unit]);
			}
		}

		TEST(VMReset, EmptiesTheVuThreadRingAndRunsTheThreadOnlyWhileItIsOn)
		{
			EeTestRig rig;
			MachineState paused(VMState::Paused);
			// There is no fixture here to restore the config, so the test keeps the two settings
			// it changes and puts them back at the end.
			const bool savedVu1 = CurrentConfig.Cpu.Recompiler.EnableVU1;
			const bool savedThread = CurrentConfig.Speedhacks.vuThread;
			CurrentConfig.Cpu.Recompiler.EnableVU1 = true;
			CurrentConfig.Speedhacks.vuThread = true;
			vu1Thread.Open();
			const std::vector<std::uint8_t> data(64, 0x5a);
			vu1Thread.WriteDataMem(0, data.data(), static_cast<std::uint32_t>(data.size()));
			// The thread must have consumed the data before it is closed. The check that follows
			// makes sure the write position has moved, so that zero after the reset means
			// something.
			vu1Thread.WaitUntilIdle();
			ASSERT_NE(vu1Thread.WritePosForTest(), 0);

			// Closed on purpose, so that an open thread afterwards can only come from the reset.
			vu1Thread.Close();
			VMManager::PerformReset();
			EXPECT_EQ(vu1Thread.WritePosForTest(), 0);
			EXPECT_EQ(vu1Thread.ReadPosForTest(), 0);
			EXPECT_TRUE(vu1Thread.IsOpen()) << "a reset with the thread on starts it";
			CurrentConfig.Speedhacks.vuThread = false;
			VMManager::PerformReset();
			EXPECT_FALSE(vu1Thread.IsOpen()) << "a reset with the thread off ends it";
			CurrentConfig.Cpu.Recompiler.EnableVU1 = savedVu1;
			CurrentConfig.Speedhacks.vuThread = savedThread;
		}

		TEST(VMReset, ForgetsTheRunningElf)
		{
			EeTestRig rig;
			MachineState paused(VMState::Paused);
			VMManager::BootState& boot = VMManager::BootStateForTest();
			// This is a copy while boot is a reference to the live state, so assigning it back at
			// the end undoes both the test's changes and the reset's.
			const VMManager::BootState saved = boot;
			boot.elf_entry_point = CODE_KEY;
			boot.game_elf_started = true;
			VMManager::PerformReset();
			EXPECT_FALSE(VMManager::HasGameElfStarted());
			// Only the old address is ruled out; which entry point the reset leaves is not fixed
			// here.
			EXPECT_NE(VMManager::ActiveElfEntryPoint(), CODE_KEY);
			boot = saved;
		}
	} // namespace
} // namespace kvex::test
