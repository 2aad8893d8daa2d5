// A guest program on the machine's own memory map: it starts timer 0 with a target, enables its
// INTC line and the interrupt, polls the count, and takes the interrupt through the BEV vector.

#include "EEHardwareFixture.h"

#include "core/HW/EECounters.h"

namespace
{
	using namespace kvex::test;
	using namespace kvex::test::mips;

	constexpr std::uint32_t STATUS_IE = 1u << 0;
	constexpr std::uint32_t STATUS_IM_INTC = 1u << 10;
	constexpr std::uint32_t STATUS_EIE = 1u << 16;
	constexpr std::uint32_t CAUSE_IP2 = 1u << 10;

	class EEHardwareGuest : public EEHardwareFixture
	{
	};

	TEST_F(EEHardwareGuest, PollsTimerZeroAndTakesItsInterrupt)
	{
		MipsAssembler a(EeTestRig::CODE_ADDRESS);
		a.lui(t0, 0xb000u);
		a.li(t1, 0x400);
		a.sw(t1, 0x20, t0); // T0_COMP
		a.li(t1, EECounterMode::Enable | EECounterMode::CompareInterrupt);
		a.sw(t1, 0x10, t0); // T0_MODE, bus clock
		a.lui(t2, 0xb001u);
		a.li(t1, 1u << INTC_TIMER0);
		a.sw(t1, -0x1000 + 0x10, t2); // INTC_MASK at 0xb000f010
		a.li(t1, EeTestRig::TEST_STATUS | STATUS_IE | STATUS_IM_INTC | STATUS_EIE);
		a.mtc0(t1, COP0_STATUS);
		a.li(s0, 0);
		const Label poll = a.NewLabel();
		a.Bind(poll);
		a.lw(t3, 0, t0); // T0_COUNT
		a.addiu(s0, s0, 1);
		a.beq(zero, zero, poll);
		a.nop();
		EeTestRig::EmitExit(a, zero);

		const EeRunResult result = rig.Run(a.Finish());
		ASSERT_TRUE(result.exited) << EeTestRig::DumpState();
		EXPECT_TRUE(result.by_exception);
		EXPECT_EQ(result.vector, 0xbfc00200u + static_cast<std::uint32_t>(EeVector::Interrupt)) << "the BEV vector";
		EXPECT_NE(result.value & CAUSE_IP2, 0u) << std::hex << result.value;
		EXPECT_NE(EEHwRead32(INTC_STAT) & (1u << INTC_TIMER0), 0u);
		EXPECT_NE(EECounters[0].mode & EECounterMode::EqualFlag, 0u);
		// The program polled the count until the interrupt came, once the target was reached.
		EXPECT_GT(cpuRegs.GPR.n.s0.UL[0], 10u);
		EXPECT_GE(static_cast<std::uint32_t>(cpuRegs.GPR.n.t3.UL[0]) + 0x20, 0x400u);
		EXPECT_LT(cpuRegs.GPR.n.t3.UL[0], 0x500u);
	}
} // namespace
