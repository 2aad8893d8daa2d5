// The EE hardware pages as the EE reaches them: the narrow and wide access rules, the FIFO
// windows, the GIF registers, page 0xF (INTC, serial console, sub-bus, memory controller, PS1 GPU
// window) and the FireWire stub of the IOP side.

#include "EEHardwareFixture.h"
#include "IopTestRig.h"
#include "LogCapture.h"

#include "core/CDVD/PsxCdrom.h"
#include "core/SPU2/Spu2.h"
#include "core/HW/Dmac.h"
#include "core/HW/EEConsoleBuffer.h"
#include "core/HW/EEHwPages.h"
#include "core/HW/FireWire.h"
#include "core/HW/GifDma.h"
#include "core/HW/GifUnit.h"
#include "core/HW/SifDma.h"
#include "core/IPU/IpuFifo.h"
#include "core/IPU/IpuState.h"
#include "core/IOP/IopHw.h"
#include "core/IOP/R3000A.h"
#include "core/Memory/EEMemoryMap.h"

#include <cstring>
#include <string>

namespace
{
	using namespace kvex::test;

	std::uint32_t WordOf(__m128i value, int n)
	{
		std::uint32_t words[4];
		std::memcpy(words, &value, sizeof(words));
		return words[n];
	}

	class EEHwPages : public EEHardwareFixture
	{
	protected:
		void TearDown() override
		{
			EEConsoleBuffer::SetEnabled(false);
			EEHardwareFixture::TearDown();
		}
	};

	TEST_F(EEHwPages, NarrowWritesToActionRegistersDoNotMerge)
	{
		LogCapture log;
		EEHwWrite32(INTC_STAT, 0x00000f0f);
		Write8(INTC_STAT + 1, 0x01);
		EXPECT_EQ(Read32(INTC_STAT), 0x00000e0fu) << "only bit 8 cleared";
		EXPECT_TRUE(log.contains("8bit write mem = 1000f001 value 1")) << log.text();
		EEHwWrite32(INTC_MASK, 0x00000001);
		Write16(INTC_MASK + 2, 0x0001);
		EXPECT_EQ(Read32(INTC_MASK), 0x00000001u) << "the upper half of a toggle is masked away";
		EXPECT_TRUE(log.contains("16bit write mem = 1000f012 value 1")) << log.text();

		// Elsewhere the byte is merged into the word the page reads.
		EEHwWrite32(GIF_STAT, 0x11223344);
		Write8(GIF_STAT + 1, 0xaa);
		EXPECT_EQ(EEHwRead32(GIF_STAT), 0x1122aa44u);
		EXPECT_EQ(Read8(GIF_STAT + 2), 0x22u);
		EXPECT_EQ(Read16(GIF_STAT + 2), 0x1122u);
		// Wide accesses to register pages use the low word; reads repeat the word.
		Write64(0x10000400, 0xaaaabbbbccccddddull);
		EXPECT_EQ(EEHwRead32(0x10000404), 0u);
		EXPECT_EQ(Read64(GIF_STAT), 0x1122aa44ull);
		const __m128i wide = vtlb_ReadVirtual128(KSEG1 | GIF_STAT);
		EXPECT_EQ(WordOf(wide, 2), 0x1122aa44u);
		EXPECT_EQ(WordOf(wide, 3), 0u);
	}

	TEST_F(EEHwPages, TheMergeReadOfAFifoWindowIsARealRead)
	{
		// Three quadwords in the IPU's output FIFO, their words counting up from 0x10.
		std::uint32_t queued[12];
		for (std::uint32_t i = 0; i < 12; i++)
			queued[i] = 0x10 + i;
		ASSERT_EQ(IpuOutputFifo::WriteQuadwords(reinterpret_cast<const std::uint8_t*>(queued), 3), 3u);
		// The output FIFO: every read pops a quadword and returns its part; a write is ignored.
		EXPECT_EQ(Read32(0x10007008), 0x12u);
		EXPECT_EQ(Read64(0x10007008), 0x0000001700000016ull);
		EXPECT_EQ(IpuOutputFifoCount(), 1u);
		Write8(0x10007001, 0x55);
		EXPECT_EQ(IpuOutputFifoCount(), 0u) << "one quadword popped for the merge";
		EXPECT_EQ(IpuBitstream.inputCount, 0u);
		// The input FIFO reads 0 and takes the written word at its place in the quadword.
		EXPECT_EQ(Read32(0x10007014), 0u);
		Write32(0x10007018, 0xabcd);
		ASSERT_EQ(IpuBitstream.inputCount, 1u);
		EXPECT_EQ(IpuFifos.in.data[2], 0xabcdu);
		EXPECT_EQ(IpuFifos.in.data[0], 0u);
		// The GIF FIFO window reads 0 and hands a 64-bit write over to PATH3 at its half.
		gifUnit.Reset(false);
		EXPECT_EQ(Read32(0x10006000), 0u);
		Write64(0x10006008, 0x0000000200000001ull);
		const std::uint32_t expected[4] = {0, 0, 1, 2};
		ASSERT_EQ(gifUnit.paths[2].usedBytes, 16u);
		EXPECT_EQ(std::memcmp(gifUnit.paths[2].Data(), expected, 16), 0);
		EXPECT_EQ(gifUnit.lastSource, GIF_TRANSFER_FIFO);
	}

	TEST_F(EEHwPages, SerialConsoleLines)
	{
		EEConsoleBuffer::SetEnabled(true);
		Write8(SIO_TXFIFO, '\n'); // end whatever an earlier test left
		{
			LogCapture log;
			// Bytes A, CR, LF, CR: "A", the LF after the CR dropped, then an empty line.
			Write32(SIO_TXFIFO, 0x0d0a0d41);
			EXPECT_EQ(log.lines(), (std::vector<std::string>{"A", ""}));
		}
		{
			LogCapture log;
			for (int i = 0; i < 1500; i++)
				Write8(SIO_TXFIFO, static_cast<std::uint8_t>('a' + i % 26));
			EXPECT_TRUE(log.lines().empty()) << "no line yet";
			Write8(SIO_TXFIFO, '\n');
			const std::vector<std::string> lines = log.lines();
			ASSERT_EQ(lines.size(), 1u);
			EXPECT_EQ(lines[0].size(), 1500u);
			EXPECT_EQ(lines[0].substr(0, 3), "abc");
		}
		{
			LogCapture log;
			// Shift-JIS HIRAGANA LETTER A arrives as UTF-8.
			for (const std::uint8_t b : {0x82, 0xa0, 0x0a})
				Write8(SIO_TXFIFO, b);
			EXPECT_EQ(log.lines(), (std::vector<std::string>{"\xe3\x81\x82"}));
		}
		{
			// With the console off nothing is logged.
			EEConsoleBuffer::SetEnabled(false);
			LogCapture log;
			Write32(SIO_TXFIFO, 0x0a424242);
			EXPECT_TRUE(log.lines().empty());
		}
	}

	TEST_F(EEHwPages, GifRegisters)
	{
		// GIF_CTRL keeps RST and PSE; RST resets the unit (clearing GIF_CTRL again); PSE shows in
		// GIF_STAT.
		Write32(GIF_CTRL, 0xffffffff & ~GIF_CTRL_RST);
		EXPECT_EQ(Read32(GIF_CTRL), GIF_CTRL_PSE);
		EXPECT_EQ(Read32(GIF_STAT) & GIF_STAT_PSE, GIF_STAT_PSE);
		// Unread PATH3 bytes are dropped by the soft reset.
		gifUnit.paths[2].usedBytes = gifUnit.paths[2].parsePos + 32;
		Write32(GIF_CTRL, GIF_CTRL_RST);
		EXPECT_EQ(gifUnit.paths[2].usedBytes, gifUnit.paths[2].parsePos);
		EXPECT_EQ(Read32(GIF_CTRL), 0u);
		EXPECT_EQ(Read32(GIF_STAT) & GIF_STAT_PSE, 0u);

		// GIF_MODE: M3R and IMT show in GIF_STAT; clearing M3R while PATH3 has work kicks it.
		LogCapture log;
		Write32(GIF_MODE, GIF_MODE_M3R | GIF_MODE_IMT | 0xf0);
		EXPECT_EQ(Read32(GIF_STAT) & (GIF_STAT_M3R | GIF_STAT_IMT), GIF_STAT_M3R | GIF_STAT_IMT);
		Write32(GIF_MODE, 0);
		EXPECT_EQ(cpuRegs.pendingEvents & (1u << EE_EVENT_GIF_DMA), 0u) << "PATH3 idle";
		Write32(GIF_MODE, GIF_MODE_M3R);
		gifFifo.fifoCount = 2;
		Write32(GIF_MODE, 0);
		EXPECT_NE(cpuRegs.pendingEvents & (1u << EE_EVENT_GIF_DMA), 0u);
		EXPECT_EQ(cpuRegs.eventDelta[EE_EVENT_GIF_DMA], 8);
		EXPECT_TRUE(log.contains("GIF Mode cancelling P3 Disable"));
		gifFifo.fifoCount = 0;
	}

	TEST_F(EEHwPages, OphFlagHackShowsEachPathOnEverySecondRead)
	{
		CurrentConfig.Gamefixes.OPHFlagHack = true;
		EEHwWrite32(GIF_STAT, 0xf1ff);
		const std::uint32_t expected[] = {0x000, 0x600, 0x000, 0xa00, 0x000, 0xe00, 0x000, 0x600};
		for (const std::uint32_t e : expected)
		{
			const std::uint32_t stat = Read32(GIF_STAT);
			EXPECT_EQ(stat & 0xe00, e);
			EXPECT_EQ(stat & ~0xe00u, 0xf1ffu & ~0xe00u);
		}
		CurrentConfig.Gamefixes.OPHFlagHack = false;
		EXPECT_EQ(Read32(GIF_STAT), 0xf1ffu);
	}

	TEST_F(EEHwPages, MemoryControllerReplies)
	{
		Write32(MCH_RICM, 0x80210040);
		EXPECT_EQ(EEHwRead32(MCH_RICM), 0x00210040u);
		EXPECT_EQ(Read32(MCH_RICM), 0u) << "reads 0";
		EXPECT_EQ(Read32(MCH_DRD), 0u) << "bit 6 of MCH_RICM set";
		Write32(MCH_RICM, 0x00210000);
		EXPECT_EQ(Read32(MCH_DRD), 0x1fu);
		EXPECT_EQ(Read32(MCH_DRD), 0x1fu);
		EXPECT_EQ(Read32(MCH_DRD), 0u);
		const std::pair<std::uint32_t, std::uint32_t> replies[] = {
			{0x00230000, 0x0d0d}, {0x00240000, 0x0090}, {0x0040001b, 0x1b}, {0x00990000, 0}};
		for (const auto& [ricm, drd] : replies)
		{
			Write32(MCH_RICM, ricm);
			EXPECT_EQ(Read32(MCH_DRD), drd) << std::hex << ricm;
		}
	}

	TEST_F(EEHwPages, SubBusRegistersAndThePs1Switch)
	{
		Write32(SBUS_F220, 0x5);
		Write32(SBUS_F220, 0x2);
		EXPECT_EQ(Read32(SBUS_F220), 0x7u);
		EEHwWrite32(SBUS_F230, 0xff);
		Write32(SBUS_F230, 0x0f);
		EXPECT_EQ(Read32(SBUS_F230), 0xf0u);
		EXPECT_EQ(Read32(SBUS_F260), 0x1d000060u) << "reset value";

		// Bit 18 raises the IOP's SBUS line.
		Write32(SBUS_F240, 0x40000);
		EXPECT_NE(IopHwRead32(IOP_I_STAT) & (1u << IOP_IRQ_SBUS), 0u);
		EXPECT_EQ(Read32(SBUS_F240), 0xf0000102u);

		const std::uint32_t saved_clock = IopClockHz;
		iopRegs.cycle = 123456;
		Write32(SBUS_F240, 0x00080100);
		EXPECT_EQ(Read32(SBUS_F240), 0xf0000102u | 0x100u);
		EXPECT_TRUE(IopInPs1Mode());
		EXPECT_EQ(IopHwRead32(IOP_CONFIG), 8u);
		EXPECT_EQ(IopHwRead32(IOP_I_CTRL), 1u);
		EXPECT_EQ(IopClockHz, IOP_PS1_CLOCK_HZ);
		EXPECT_EQ(iopRegs.cycle, 123456u) << "the IOP's cycle counter survives its reset";
		EXPECT_TRUE(Spu2IsPs1Mode());
		EXPECT_EQ(Spu2OutputSampleRate(), 44100u);
		// The CD-ROM's sector time follows the drive's speed at the PS1 clock.
		EXPECT_EQ(PsxCdromSectorCycles(), IOP_PS1_CLOCK_HZ / (PsxCdromSpeed() * 75));
		Write32(SBUS_F240, 0);
		EXPECT_EQ(Read32(SBUS_F240), 0xf0000102u);
		EXPECT_TRUE(IopInPs1Mode()) << "PS1 mode is not left";
		IopClockHz = saved_clock;
		ResetIopCpu();
		ParkIopInIdleLoop();
	}

	TEST_F(EEHwPages, Ps1GpuWindowAndSif2Reads)
	{
		ResetSif();
		std::uint32_t words[6];
		for (std::uint32_t i = 0; i < 6; i++)
			words[i] = 0x100 + i;
		sif2.fifo.Write(words, 6);
		// 32 bits go to the PS1 GPU window; 64 and 128 pop SIF2 words in order.
		Read32(SIF2_FIFO_EE);
		EXPECT_EQ(sif2.fifo.count, 6);
		EXPECT_EQ(Read64(SIF2_FIFO_EE), 0x0000010100000100ull);
		const __m128i q = vtlb_ReadVirtual128(KSEG1 | 0x1000f100);
		EXPECT_EQ(WordOf(q, 0), 0x102u);
		EXPECT_EQ(WordOf(q, 3), 0x105u);
		EXPECT_EQ(sif2.fifo.count, 0);
		// Other 64-bit reads of the page are its 32-bit read.
		EEHwWrite32(0x1000f500, 0x77);
		EXPECT_EQ(Read64(0x1000f500), 0x77u);
	}

	TEST_F(EEHwPages, TimerAndDmacPages)
	{
		// Timer registers read 16 bits; writes to registers without a rule are stored.
		Write32(0x10000020, 0x12345678);
		EXPECT_EQ(Read32(0x10000020), 0x5678u);
		Write32(0x10001830, 0xabcdef);
		EXPECT_EQ(Read32(0x10001830), 0xcdefu) << "timer 3 has no HOLD: stored, read as 16 bits";
		// The DMAC pages go through the write rule; VIFFIFOHack's view of VIF1 MADR.
		Write32(DMA_VIF1_BASE + DMA_MADR, 0x1000);
		Write32(DMA_VIF1_BASE + DMA_QWC, 3);
		EXPECT_EQ(Read32(DMA_VIF1_BASE + DMA_MADR), 0x1000u);
		CurrentConfig.Gamefixes.VIFFIFOHack = true;
		EXPECT_EQ(Read32(DMA_VIF1_BASE + DMA_MADR), 0x1030u);
		EXPECT_EQ(Read16(DMA_VIF1_BASE + DMA_MADR), 0x1030u);
		CurrentConfig.Gamefixes.VIFFIFOHack = false;
	}

	TEST_F(EEHwPages, IntcStatPollingJumpsToTheNextEvent)
	{
		cpuRegs.cycle = 1000;
		cpuRegs.lastEventCycle = 990;
		cpuRegs.nextEventCycle = 5000;
		Read32(INTC_STAT);
		EXPECT_EQ(cpuRegs.cycle, 1000u) << "without the speed hack";
		CurrentConfig.Speedhacks.IntcStat = true;
		RefreshIntcPageHandler();
		Read32(INTC_STAT + 4);
		EXPECT_EQ(cpuRegs.cycle, 1000u) << "only INTC_STAT";
		cpuRegs.lastEventCycle = 995;
		Read32(INTC_STAT);
		EXPECT_EQ(cpuRegs.cycle, 1000u) << "fewer than 9 cycles since the event test";
		cpuRegs.lastEventCycle = 991;
		Read16(INTC_STAT);
		EXPECT_EQ(cpuRegs.cycle, 5000u);
		CurrentConfig.Speedhacks.IntcStat = false;
		RefreshIntcPageHandler();
	}

	TEST_F(EEHwPages, FireWirePhyAccess)
	{
		ASSERT_EQ(FireWireInit(), 0);
		EXPECT_EQ(FireWireRead32(0x1f808400), 0xffc00001u);
		EXPECT_EQ(FireWireRead32(0x1f80847c), 0x10000001u);
		FireWireWrite32(0x1f808414, 0x40000355);
		EXPECT_EQ(FireWirePhyRegister(3), 0x55u);
		EXPECT_EQ(FireWireRead32(0x1f808414), 0u);
		// A PHY read with the interrupt enabled raises IOP interrupt 24.
		FireWireWrite32(0x1f808424, 1u << 30);
		FireWireWrite32(0x1f808414, 0x83000000);
		EXPECT_EQ(FireWireRead32(0x1f808414), 0x03000355u);
		EXPECT_NE(FireWireRead32(0x1f808420) & (1u << 30), 0u);
		EXPECT_NE(IopHwRead32(IOP_I_STAT) & (1u << IOP_IRQ_FIREWIRE), 0u);
		FireWireWrite32(0x1f808420, 1u << 30);
		EXPECT_EQ(FireWireRead32(0x1f808420), 0u);
		FireWireWrite32(0x1f808410, 0x1234);
		EXPECT_EQ(FireWireRead32(0x1f808410), 8u);
		FireWireWrite32(0x1f808408, 0xffffffff);
		EXPECT_EQ(FireWireRead32(0x1f808408), 0xff7fffffu);
		FireWireShutdown();
		EXPECT_EQ(FireWireRead32(0x1f808408), 0u) << "no image after shutdown";
	}
} // namespace
