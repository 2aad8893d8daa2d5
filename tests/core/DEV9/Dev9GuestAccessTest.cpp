// The SPEED registers as guests reach them: an IOP program through the DEV9 page (0x10000000) and
// its kseg1 view (0xB0000000), and the EE through its DEV9 window (physical 0x14000000) after the
// EE memory map is rebuilt, all meeting the same registers.
#include "Dev9TestFixture.h"
#include "MipsAssembler.h"

#include "core/IOP/IopMemory.h"
#include "core/Memory/EEMemoryMap.h"
#include "core/Memory/vtlb.h"

namespace
{
	using namespace kvex::test;
	using namespace kvex::test::mips;

	constexpr std::uint32_t RESULTS = 0x1000;
	// The EE's uncached view of physical 0x14000000.
	constexpr std::uint32_t EE_DEV9 = 0xb4000000;

	class Dev9GuestAccess : public Dev9Test
	{
	};

	TEST_F(Dev9GuestAccess, IopProgramAndEeWindowReachTheSameRegisters)
	{
		MipsAssembler a(IopTestRig::CODE_ADDRESS);
		a.lui(t0, 0xb000u);
		a.lui(t1, 0x1000u);
		a.lui(t5, 0x8000u);
		// The mask through kseg1, read back through the plain page.
		a.ori(t2, zero, 0x0105u);
		a.sh(t2, 0x2a, t0);
		a.lhu(t3, 0x2a, t1);
		a.sw(t3, RESULTS, t5);
		// The revision and a byte read of the capabilities.
		a.lhu(t3, 0x02, t0);
		a.sw(t3, RESULTS + 4, t5);
		a.lbu(t3, 0x04, t1);
		a.sw(t3, RESULTS + 8, t5);
		// PIO mode through the plain page, a register with no read of its own.
		a.ori(t2, zero, 0x0092u);
		a.sh(t2, 0x70, t1);
		IopTestRig::EmitEnd(a);
		const IopRunResult result = rig().Iop().Run(a.Finish());
		ASSERT_TRUE(result.ended) << IopTestRig::DumpState();

		EXPECT_EQ(IopMemory::Read32(RESULTS), 0x0105u);
		EXPECT_EQ(IopMemory::Read32(RESULTS + 4), 0x0011u);
		EXPECT_EQ(IopMemory::Read32(RESULTS + 8), 0x22u);
		EXPECT_EQ(dev9.intrMask, 0x0105u);
		EXPECT_EQ(dev9.pioMode, 0x0092u);

		// The EE side, through the rebuilt map (the EE rig's exit page sits on this window).
		ResetEEMemoryMap();
		EXPECT_EQ(vtlb_ReadVirtual16(EE_DEV9 + 0x2a), 0x0105u);
		EXPECT_EQ(vtlb_ReadVirtual16(EE_DEV9 + 0x02), 0x0011u);
		vtlb_WriteVirtual16(EE_DEV9 + 0x2a, 0x0044);
		EXPECT_EQ(IopMemory::Read16(0xb000002a), 0x0044u);
		EXPECT_EQ(IopMemory::Read16(0x1000002a), 0x0044u);
		// 32 bits from the EE see the register image, as from the IOP.
		vtlb_WriteVirtual32(EE_DEV9 + 0x8000, 0xfeedf00d);
		EXPECT_EQ(IopMemory::Read32(0x10008000), 0xfeedf00du);
		EXPECT_EQ(vtlb_ReadVirtual32(EE_DEV9 + 0x28), 0u);
	}
} // namespace
