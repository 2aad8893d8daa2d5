// The EE's register records: their save-state layouts and what a reset leaves in them.

#include "core/Debugger/Breakpoints.h"
#include "core/EE/BiosImage.h"
#include "core/EE/R5900.h"
#include "core/EE/R5900BootHooks.h"
#include "core/EE/R5900Syscall.h"
#include "core/IOP/R3000A.h"
#include "core/VMManager/SaveState.h"
#include "core/VMManager/VMManager.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace
{
	// The records are stored byte for byte in save states.
	static_assert(sizeof(cpuRegisters) == 1160);
	static_assert(sizeof(FpuRegisters) == 264);
	static_assert(sizeof(tlb) == 768);
	static_assert(sizeof(CachedTlbTable) == 976);
	static_assert(sizeof(IopRegisters) == 952);

	// Where a skip-first waits before a reset.
	constexpr std::uint32_t SKIP_ADDRESS = 0x00100000;

	class R5900State : public testing::Test
	{
	protected:
		void TearDown() override
		{
			VMManager::BootStateForTest() = {};
			Breakpoints::ClearAll();
		}

		// Every byte of the records set, so that a reset has something to clear.
		static void Scribble()
		{
			std::memset(&cpuRegs, 0xa5, sizeof(cpuRegs));
			std::memset(&fpuRegs, 0xa5, sizeof(fpuRegs));
			std::memset(tlb, 0xa5, sizeof(tlb));
			cachedTlbs.count = 7;
			EEIopCycleDebt = 1234;
			EEIopLastSyncCycle = 5678;
			iopRegs.pc = 0x1234;
			Deci2ChannelAddress = 1;
			Deci2Handler = 2;
			std::memset(Deci2Buffer, 'x', sizeof(Deci2Buffer));
			EeloadMainAddress = 0x82180;
			EeloadExecAddress = 0x822b8;
			BootPathAddress = 0x89000;
			BiosInfo.OsdConfigRead = true;
			// A skip-first pending for the EE, one for the IOP.
			Breakpoints::SetSkipFirst(DebugCpu::EE, SKIP_ADDRESS);
			Breakpoints::SetTriggered(DebugCpu::EE);
			Breakpoints::SetSkipFirst(DebugCpu::IOP, SKIP_ADDRESS);
		}
	};

	TEST_F(R5900State, ResetGivesThePowerOnValues)
	{
		for (const bool fast_boot : {false, true})
		{
			Scribble();
			VMManager::BootStateForTest().fast_boot_running = fast_boot;
			ResetEECpu();

			cpuRegisters expected = {};
			expected.pc = 0xbfc00000;
			expected.CP0[COP0_STATUS] = 0x70400004;
			expected.CP0[COP0_PRID] = 0x2e20;
			expected.CP0[COP0_CONFIG] = 0x440;
			expected.nextEventCycle = 4;
			EXPECT_EQ(std::memcmp(&cpuRegs, &expected, sizeof(cpuRegs)), 0);

			FpuRegisters fpu = {};
			fpu.fprc[0] = 0x2e30;
			fpu.fprc[31] = 0x01000001;
			EXPECT_EQ(std::memcmp(&fpuRegs, &fpu, sizeof(fpuRegs)), 0);

			const TlbEntry empty[TLB_ENTRIES] = {};
			EXPECT_EQ(std::memcmp(tlb, empty, sizeof(tlb)), 0);
			EXPECT_EQ(cachedTlbs.count, 0u);
			EXPECT_EQ(EEIopCycleDebt, 0);
			EXPECT_EQ(EEIopLastSyncCycle, 0u);

			// The IOP, the Deci2 channel, the boot hooks and the debugger's stops go with it.
			EXPECT_EQ(iopRegs.pc, 0xbfc00000u);
			EXPECT_EQ(Deci2ChannelAddress, 0u);
			EXPECT_EQ(Deci2Handler, 0u);
			const char zeros[DECI2_BUFFER_SIZE] = {};
			EXPECT_EQ(std::memcmp(Deci2Buffer, zeros, sizeof(zeros)), 0);
			EXPECT_EQ(EeloadMainAddress, 0u);
			EXPECT_EQ(EeloadExecAddress, 0u);
			EXPECT_EQ(BootPathAddress, 0u);
			EXPECT_FALSE(BiosInfo.OsdConfigRead);
			// The EE forgets its skip-first; the IOP's is its own.
			const std::uint32_t resetPc = cpuRegs.pc;
			const std::uint32_t iopPc = iopRegs.pc;
			cpuRegs.pc = SKIP_ADDRESS;
			iopRegs.pc = SKIP_ADDRESS;
			EXPECT_EQ(Breakpoints::ActiveSkipFirst(DebugCpu::EE), 0u);
			EXPECT_EQ(Breakpoints::ActiveSkipFirst(DebugCpu::IOP), SKIP_ADDRESS);
			cpuRegs.pc = resetPc;
			iopRegs.pc = iopPc;

			// A fast boot answers the OSD calls itself until the game's ELF is known.
			EXPECT_EQ(BiosInfo.OsdParamPassThrough1, !fast_boot);
			EXPECT_EQ(BiosInfo.OsdParamPassThrough2, !fast_boot);
		}
	}

	TEST_F(R5900State, Deci2StateRoundTripsThroughItsSection)
	{
		ResetEECpu();
		Deci2ChannelAddress = 0x80123450;
		Deci2Handler = 0x80001230;
		std::strcpy(Deci2Buffer, "hello from the guest");

		std::vector<std::uint8_t> saved;
		memSavingState saver(saved);
		ASSERT_TRUE(FreezeDeci2State(saver));
		EXPECT_EQ(saved.size(), 32u + 4 + 4 + 256);
		EXPECT_EQ(std::memcmp(saved.data(), "deci2\0", 6), 0);

		ResetDeci2State();
		memLoadingState loader(saved);
		ASSERT_TRUE(FreezeDeci2State(loader));
		EXPECT_EQ(Deci2ChannelAddress, 0x80123450u);
		EXPECT_EQ(Deci2Handler, 0x80001230u);
		EXPECT_STREQ(Deci2Buffer, "hello from the guest");

		// A stored text without its NUL still ends inside the buffer; a short or mistagged section
		// fails the load.
		std::memset(saved.data() + 40, 'y', 256);
		memLoadingState unterminated(saved);
		ASSERT_TRUE(FreezeDeci2State(unterminated));
		EXPECT_EQ(std::strlen(Deci2Buffer), DECI2_BUFFER_SIZE - 1);

		std::vector<std::uint8_t> cut(saved.begin(), saved.begin() + 100);
		memLoadingState short_state(cut);
		EXPECT_FALSE(FreezeDeci2State(short_state));

		saved[0] = 'D';
		memLoadingState wrong_tag(saved);
		EXPECT_FALSE(FreezeDeci2State(wrong_tag));
	}
} // namespace
