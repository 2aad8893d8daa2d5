// The IOP's reset and exception entry.

#include "core/CDVD/CdvdDrive.h"
#include "core/CDVD/PsxCdromState.h"
#include "core/IOP/IopCounters.h"
#include "core/IOP/IopHostFs.h"
#include "core/IOP/IopHw.h"
#include "core/IOP/Mdec.h"
#include "core/IOP/R3000A.h"

#include "IopTest.h"

#include <cstring>

namespace
{
	using namespace kvex::test;

	class R3000AState : public IopTest
	{
	};

	TEST_F(R3000AState, ResetGivesThePowerOnValuesAndResetsTheHardwareInOrder)
	{
		std::memset(&iopRegs, 0xa5, sizeof(iopRegs));
		std::memset(IopHardwareRegisters, 0x5a, sizeof(IopHardwareRegisters));
		std::memset(iopCounters, 0x11, sizeof(iopCounters));
		IopClockHz = IOP_PS1_CLOCK_HZ;

		// The drive reset comes after the hardware block was cleared and the PS1 CD-ROM was reset:
		// it leaves the drive's reset values, with the tray closing.
		std::memset(&CdvdState, 0x33, sizeof(CdvdState));
		std::memset(&PsxCdrom, 0x33, sizeof(PsxCdrom));
		MdecWriteCommand(0x30000000);
		ResetIopCpu();
		EXPECT_EQ(MdecReadCommand(), 0u);
		EXPECT_EQ(CdvdState.SStatus, 0x40);
		EXPECT_EQ(CdvdState.SectorBytes, 2064u);
		// The hardware is reset before the clock: the drive's timing is the PS1 clock's set above.
		EXPECT_EQ(CdvdState.SectorCycles, static_cast<std::int32_t>(IOP_PS1_CLOCK_HZ / 1080));
		EXPECT_EQ(CdvdState.RotationCycles, static_cast<std::int32_t>(static_cast<float>(IOP_PS1_CLOCK_HZ / 1000) * 17.68034f));
		EXPECT_EQ(CdvdState.TrayState, 1);
		EXPECT_EQ(PsxCdrom.CurrentTrack, 1);
		EXPECT_EQ(PsxCdrom.Mode, 0);

		IopRegisters expected = {};
		expected.pc = 0xbfc00000;
		expected.cp0[12] = 0x00400000;
		expected.cp0[15] = 0x1f;
		expected.eeCycleBudget = -1;
		expected.nextEventCycle = 4;
		EXPECT_EQ(std::memcmp(&iopRegs, &expected, sizeof(iopRegs)), 0) << IopTestRig::DumpState();
		EXPECT_EQ(IopClockHz, 36864000u);

		EXPECT_TRUE(IopNeighbourCalls.Names().empty());
		EXPECT_EQ(iopCounters[0].mode, 0x400u);
		const std::uint8_t zeros[IOP_HW_SIZE] = {};
		EXPECT_EQ(std::memcmp(IopHardwareRegisters, zeros, sizeof(zeros)), 0);
	}

	TEST_F(R3000AState, ExceptionEntryTable)
	{
		struct Case
		{
			const char* name;
			std::uint32_t status;
			std::uint32_t cause;
			bool delay_slot;
			std::uint32_t code;
			std::uint32_t expect_cause;
			std::uint32_t expect_epc;
			std::uint32_t expect_pc;
			std::uint32_t expect_status;
		};
		constexpr std::uint32_t PC = 0x80012340;
		const Case cases[] = {
			// The mode stack (IEc, KUc, IEp, KUp) moves up one pair; the old pair drops out.
			{"syscall, boot vectors", 0x0040000d, 0x00000400, false, 0x20, 0x00000420, PC, 0xbfc00180, 0x00400034},
			{"break, RAM vector", 0x00000001, 0x0000007c, false, 0x24, 0x00000024, PC, 0x80000080, 0x00000004},
			{"delay slot", 0x00400000, 0x00000000, true, 0x20, 0x80000020, PC - 4, 0xbfc00180, 0x00400000},
			// Outside a delay slot bit 31 keeps its old value.
			{"bit 31 kept", 0x00400000, 0x80000000, false, 0x24, 0x80000024, PC, 0xbfc00180, 0x00400000},
			{"bits above the mode stack stay", 0x1040ff3f, 0x00000000, false, 0x00, 0x00000000, PC, 0xbfc00180, 0x1040ff3c},
		};
		for (const Case& c : cases)
		{
			iopRegs.pc = PC;
			iopRegs.cp0[IOP_COP0_STATUS] = c.status;
			iopRegs.cp0[IOP_COP0_CAUSE] = c.cause;
			RaiseIopException(c.code, c.delay_slot);
			EXPECT_EQ(iopRegs.cp0[IOP_COP0_CAUSE], c.expect_cause) << c.name;
			EXPECT_EQ(iopRegs.cp0[IOP_COP0_EPC], c.expect_epc) << c.name;
			EXPECT_EQ(iopRegs.pc, c.expect_pc) << c.name;
			EXPECT_EQ(iopRegs.cp0[IOP_COP0_STATUS], c.expect_status) << c.name;
		}
	}
} // namespace
