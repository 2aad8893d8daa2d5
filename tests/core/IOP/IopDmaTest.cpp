// The IOP interrupt controller's acknowledge rules, the DMA channel starts and completions, the
// DMA interrupt registers DICR and DICR2, and the SIO2 transfers of channels 11 and 12.

#include "core/HW/SifDma.h"
#include "core/IOP/IopDma.h"
#include "core/IOP/IopHw.h"
#include "core/IOP/IopMemory.h"
#include "core/IOP/R3000A.h"
#include "core/Memory/EmulatorMemory.h"
#include "core/SIO/Sio2.h"
#include "core/SPU2/Spu2Dma.h"
#include "core/SPU2/Spu2Registers.h"

#include "IopTest.h"
#include "LogCapture.h"

#include <cstring>

namespace
{
	using namespace kvex::test;

	constexpr std::uint32_t LINE3 = 1u << IOP_IRQ_DMA;

	class IopDma : public IopTest
	{
	protected:
		void SetUp() override
		{
			IopTest::SetUp();
			EngineClears().clear();
			ActiveIopCpu = &IOP_CLEAR_RECORDER;
			// Every channel enabled.
			IopHwWrite32(IOP_DPCR, 0x88888888);
			IopHwWrite32(IOP_DPCR2, 0x88888888);
		}
		void TearDown() override { ActiveIopCpu = &IopInterpreterProvider; }

		static void SetChannel(std::uint32_t channel, std::uint32_t madr, std::uint32_t bcr)
		{
			IopMemory::Write32(IopDmaChannelBase(channel) + IOP_DMA_MADR, madr);
			IopMemory::Write32(IopDmaChannelBase(channel) + IOP_DMA_BCR, bcr);
		}

		static void WriteChcr(std::uint32_t channel, std::uint32_t chcr)
		{
			IopMemory::Write32(IopDmaChannelBase(channel) + IOP_DMA_CHCR, chcr);
		}

		static std::uint32_t Chcr(std::uint32_t channel)
		{
			return IopHwRead32(IopDmaChannelBase(channel) + IOP_DMA_CHCR);
		}

		static std::uint32_t Ram32(std::uint32_t offset)
		{
			std::uint32_t value;
			std::memcpy(&value, IopMemory::Block() + offset, sizeof(value));
			return value;
		}
	};

	TEST_F(IopDma, InterruptStatusAcknowledge)
	{
		IopHwWrite32(IOP_I_STAT, 0x00000f01);
		IopMemory::Write32(IOP_I_STAT, 0x0000f0f1);
		EXPECT_EQ(IopHwRead32(IOP_I_STAT), 0x00000001u);
		// All ones sets lines 2 and 3 instead of acknowledging nothing.
		IopHwWrite32(IOP_I_STAT, 0x00000100);
		IopMemory::Write32(IOP_I_STAT, 0xffffffff);
		EXPECT_EQ(IopHwRead32(IOP_I_STAT), 0x0000010cu);
		// 16-bit acknowledges AND the 32-bit word at their address: at the high half, I_MASK's low
		// half goes with it.
		IopHwWrite32(IOP_I_STAT, 0xffffffff);
		IopHwWrite32(IOP_I_MASK, 0x12345678);
		IopMemory::Write16(IOP_I_STAT, 0x00ff);
		EXPECT_EQ(IopHwRead32(IOP_I_STAT), 0x000000ffu);
		IopHwWrite32(IOP_I_STAT, 0xffffffff);
		IopMemory::Write16(IOP_I_STAT + 2, 0x0f0f);
		EXPECT_EQ(IopHwRead32(IOP_I_STAT), 0x0f0fffffu);
		EXPECT_EQ(IopHwRead32(IOP_I_MASK), 0x12340000u);
	}

	TEST_F(IopDma, ChannelStartConditions)
	{
		// A 16-bit CHCR write stores the value zero-extended: bit 24 reads 0, nothing starts.
		SetChannel(4, 0x1000, 0x00010010);
		IopMemory::Write16(IopDmaChannelBase(4) + IOP_DMA_CHCR, 0x0100);
		EXPECT_EQ(Chcr(4), 0x0100u);
		EXPECT_TRUE(IopNeighbourCalls.calls.empty());
		// Without its DPCR bit a started channel stays put.
		IopHwWrite32(IOP_DPCR, 0x88808888);
		Spu2CoreReset(Spu2Cores[0], 0);
		Spu2Cores[0].status = 0;
		WriteChcr(4, 0x01000201);
		EXPECT_EQ(Spu2Cores[0].status & 0x400, 0);
		IopHwWrite32(IOP_DPCR, 0x88888888);
		WriteChcr(4, 0x01000201);
		// The SPU2 took 0x20 halfwords from 0x1000: busy, its target at the end of the range.
		EXPECT_EQ(Spu2Cores[0].status & 0x400, 0x400);
		EXPECT_EQ(Spu2ChannelTarget(0), 0x1000u + 0x40);
		EXPECT_TRUE(IopNeighbourCalls.calls.empty());

		// The MDEC channels start on every write; channel 5 never; the CD-ROM's with bit 24.
		IopNeighbourCalls.calls.clear();
		SetChannel(0, 0x100, 0x00020004);
		IopMemory::Write16(IopDmaChannelBase(0) + IOP_DMA_CHCR, 0x0201);
		SetChannel(1, 0x200, 0x00020004);
		WriteChcr(1, 0x01000200);
		WriteChcr(5, 0x01000200);
		SetChannel(3, 0x300, 0x00010200);
		WriteChcr(3, 0x00000200);
		WriteChcr(3, 0x11000000);
		// The CD-ROM had no sector asked for: the channel only ends.
		EXPECT_TRUE(IopNeighbourCalls.calls.empty());
		EXPECT_EQ(IopHwRead32(IopDmaChannelBase(3) + IOP_DMA_CHCR), 0x10000000u);
		// The MDEC serves only its own CHCR values: the 16-bit write is not one, 0x01000200 on
		// channel 1 is and completes at once.
		EXPECT_EQ(IopHwRead32(IopDmaChannelBase(0) + IOP_DMA_CHCR), 0x0201u);
		EXPECT_EQ(IopHwRead32(IopDmaChannelBase(1) + IOP_DMA_CHCR), 0x00000200u);
	}

	TEST_F(IopDma, Spu2Transfers)
	{
		IopHwWrite32(IOP_DICR, 0x00900000);
		IopHwWrite32(IOP_DICR2, 0x00810000);
		Spu2CoreReset(Spu2Cores[1], 1);
		SetChannel(7, 0x80001000, 0x00040008);
		WriteChcr(7, 0x01000200);
		// The SPU2 reads 0x40 halfwords into IOP RAM at 0x1000.
		EXPECT_EQ(Spu2Cores[1].dmaIsRead, 1);
		EXPECT_EQ(Spu2Cores[1].readSize, 0x40);
		EXPECT_EQ(reinterpret_cast<std::uint8_t*>(Spu2Cores[1].dmaReadPointer), IopMemory::Block() + 0x1000);
		// Reading into IOP RAM drops what the engine translated there.
		EXPECT_EQ(EngineClears(), (std::vector<EngineClear>{{0x80001000, 0x20}}));

		// The SPU2 completes later: its acknowledge (busy cleared), then the busy bit and the
		// channel's flag.
		EXPECT_EQ(Spu2Cores[1].status & 0x400, 0x400);
		IopDma7Complete();
		EXPECT_EQ(Spu2Cores[1].status & 0x400, 0);
		EXPECT_EQ(Chcr(7), 0x00000200u);
		EXPECT_EQ(IopHwRead32(IOP_DICR2), 0x81810000u);
		EXPECT_EQ(IopHwRead32(IOP_I_STAT), LINE3);
		// A second completion finds the channel idle: no flag again.
		IopHwWrite32(IOP_I_STAT, 0);
		IopDma7Complete();
		EXPECT_EQ(IopHwRead32(IOP_I_STAT), 0u);

		WriteChcr(4, 0x01000201);
		IopDma4Complete();
		EXPECT_EQ(IopHwRead32(IOP_DICR), 0x90900000u);

		// Any other CHCR is logged and moves nothing.
		IopNeighbourCalls.calls.clear();
		LogCapture log;
		SetChannel(4, 0x2000, 0x00010010);
		WriteChcr(4, 0x01000000);
		EXPECT_TRUE(IopNeighbourCalls.calls.empty());
		EXPECT_EQ(log.text(), "*** DMA 4 - SPU unknown *** 1000000 addr = 2000 size = 10010\n");
	}

	TEST_F(IopDma, BlockTransfersAreCutAtTheEndOfIopRam)
	{
		struct Case
		{
			std::uint32_t channel;
			std::uint32_t chcr;
			const char* call;
			std::uint32_t madr;
			std::uint32_t bcr;
			std::uint32_t expect_offset;
			std::uint32_t expect_count;
			bool logged;
		};
		const Case cases[] = {
			// 256 blocks of 256 words from 0x1FF000: 0x400 words are left, 0x800 halfwords.
			{4, 0x01000201, "Spu2Core0DmaWrite", 0x1ff000, 0x01000100, 0x1ff000, 0x800, true},
			// The whole 2^32-word range from 4 bytes before the end: one word.
			{7, 0x01000200, "Spu2Core1DmaRead", 0x801ffffc, 0xffffffff, 0x1ffffc, 2, true},
			// DEV9 counts bytes.
			{8, 0x01000201, "DEV9writeDMA8Mem", 0x1ffe00, 0x00100100, 0x1ffe00, 0x200, true},
			{8, 0x01000200, "DEV9readDMA8Mem", 0x1000, 0x00020010, 0x1000, 0x80, false},
		};
		for (const Case& c : cases)
		{
			SetUp();
			LogCapture log;
			SetChannel(c.channel, c.madr, c.bcr);
			WriteChcr(c.channel, c.chcr);
			if (c.channel == 8)
			{
				EXPECT_EQ(IopNeighbourCalls.calls, (std::vector<IopNeighbourCall>{{c.call, {c.expect_offset, c.expect_count, 0}}}))
					<< c.call;
			}
			else
			{
				// The SPU2 sets the channel's target at the end of what it was handed.
				EXPECT_EQ(Spu2ChannelTarget(c.channel == 4 ? 0 : 1), c.madr + c.expect_count * 2) << c.call;
			}
			EXPECT_EQ(!log.text().empty(), c.logged) << log.text();
		}
		// DEV9's other directions do nothing; its completion raises DICR2 index 1.
		SetUp();
		SetChannel(8, 0x1000, 0x00010001);
		WriteChcr(8, 0x01000001);
		EXPECT_TRUE(IopNeighbourCalls.calls.empty());
		IopHwWrite32(IOP_DICR2, 0x00020000);
		IopDma8Complete();
		EXPECT_EQ(IopHwRead32(IOP_DICR2), 0x02020000u);
		EXPECT_EQ(Chcr(8), 0x00000001u);
	}

	TEST_F(IopDma, OrderingTableClear)
	{
		IopHwWrite32(IOP_DICR, 0x00c00000);
		SetChannel(6, 0x1000, 4);
		WriteChcr(6, 0x11000002);
		EXPECT_EQ(Ram32(0x1000), 0x000ffcu);
		EXPECT_EQ(Ram32(0xffc), 0x000ff8u);
		EXPECT_EQ(Ram32(0xff8), 0x000ff4u);
		EXPECT_EQ(Ram32(0xff4), 0xffffffu);
		EXPECT_EQ(Ram32(0xff0), 0u);
		// Done at once: busy cleared, flag and master flag, line 3.
		EXPECT_EQ(Chcr(6), 0x10000002u);
		EXPECT_EQ(IopHwRead32(IOP_DICR), 0xc0c00000u);
		EXPECT_EQ(IopHwRead32(IOP_I_STAT), LINE3);

		// No entries: only the terminator, in the word above MADR.
		SetUp();
		SetChannel(6, 0x2000, 0);
		WriteChcr(6, 0x11000002);
		EXPECT_EQ(Ram32(0x2000), 0u);
		EXPECT_EQ(Ram32(0x2004), 0xffffffu);

		// Another CHCR writes nothing but still completes.
		SetUp();
		SetChannel(6, 0x3000, 4);
		WriteChcr(6, 0x01000002);
		EXPECT_EQ(Ram32(0x3000), 0u);
		EXPECT_EQ(Chcr(6), 0x00000002u);
	}

	TEST_F(IopDma, OrderingTableWrapsWithinIopRam)
	{
		// 16 entries from 8 reach below the start of RAM: they wrap to its end.
		std::vector<std::uint8_t> before(0x200000);
		std::memcpy(before.data(), IopMemory::Block(), before.size());
		SetChannel(6, 8, 16);
		WriteChcr(6, 0x11000002);
		EXPECT_EQ(Ram32(8), 4u);
		EXPECT_EQ(Ram32(4), 0u);
		EXPECT_EQ(Ram32(0), 0xfffffcu);
		EXPECT_EQ(Ram32(0x1ffffc), 0xfffff8u);
		EXPECT_EQ(Ram32(0x1fffd0), 0xffffccu);
		EXPECT_EQ(Ram32(0x1fffcc), 0xffffffu);
		// Nothing else in RAM changed.
		std::memcpy(before.data(), IopMemory::Block(), 12);
		std::memcpy(before.data() + 0x1fffcc, IopMemory::Block() + 0x1fffcc, 0x34);
		EXPECT_EQ(std::memcmp(before.data(), IopMemory::Block(), before.size()), 0);
	}

	TEST_F(IopDma, DicrWrites)
	{
		struct Case
		{
			const char* name;
			std::uint32_t before;
			int width;
			std::uint32_t address_offset;
			std::uint32_t value;
			std::uint32_t after;
			bool raises;
		};
		const Case cases[] = {
			// 32 bits: low 24 bits written, flags written as 1 acknowledged; enabled channels that
			// keep their flags raise line 3 again.
			{"ack one flag", 0x7f7f0000, 32, 0, 0x017f0000, 0x7e7f0000, true},
			{"ack all flags", 0x7f7f0000, 32, 0, 0x7f7f0000, 0x007f0000, false},
			// Bit 31 follows the master enable while an enabled channel keeps its flag.
			{"master flag kept", 0x01010000, 32, 0, 0x00810000, 0x81810000, true},
			{"master flag cleared", 0xc0800000, 32, 0, 0x00800000, 0x40800000, false},
			{"force", 0x00000000, 32, 0, 0x00008000, 0x80008000, true},
			// 16 bits: the enables are cleared with the upper bits of the word.
			{"16-bit", 0x407f0000, 16, 0, 0x1234, 0x40001234, false},
			{"16-bit force", 0x407f0000, 16, 0, 0x8001, 0xc0008001, true},
			// The high half: enables from the value's low byte, flags acknowledged by its high
			// byte; the halfword after the register is cleared.
			{"high", 0x7f000012, 16, 2, 0x0340, 0x7c400012, false},
			{"high 32-bit", 0x7f000012, 32, 2, 0xffff0340, 0x7c400012, false},
		};
		for (const bool second : {false, true})
		{
			const std::uint32_t dicr = second ? IOP_DICR2 : IOP_DICR;
			for (const Case& c : cases)
			{
				SetUp();
				IopHwWrite32(dicr, c.before);
				IopHwWrite32(dicr + 4, 0xffffffff);
				iopRegs.cp0[IOP_COP0_CAUSE] = 0x7c;
				LogCapture log;
				const std::uint32_t address = dicr + c.address_offset;
				if (c.width == 16)
					IopMemory::Write16(address, static_cast<std::uint16_t>(c.value));
				else
					IopMemory::Write32(address, c.value);
				SCOPED_TRACE(testing::Message() << c.name << (second ? " (DICR2)" : " (DICR)"));
				EXPECT_EQ(IopHwRead32(dicr), c.after);
				EXPECT_EQ(IopHwRead32(IOP_I_STAT), c.raises ? LINE3 : 0u);
				if (c.address_offset == 2)
				{
					EXPECT_EQ(IopHwRead32(dicr + 4), 0xffff0000u);
					EXPECT_EQ(log.text(), second ? "ICR2 high write!\n" : "High ICR Write!!\n");
				}
				else if (c.value & 0x8000)
				{
					EXPECT_EQ(log.text(), second ? "Force ICR2 IRQ!\n" : "Force ICR IRQ!\n");
					EXPECT_EQ(iopRegs.cp0[IOP_COP0_CAUSE], 0u);
				}
			}
		}
	}

	TEST_F(IopDma, DicrReevaluationAndTheUngatedSifIndices)
	{
		// An enabled channel with its flag left set raises line 3 again at every write.
		IopHwWrite32(IOP_DICR, 0x40400000);
		iopRegs.cp0[IOP_COP0_CAUSE] = 0x7c;
		IopMemory::Write32(IOP_DICR, 0x00400000);
		EXPECT_EQ(IopHwRead32(IOP_I_STAT), LINE3);
		// DICR's re-evaluation clears the Cause code; DICR2's leaves it.
		EXPECT_EQ(iopRegs.cp0[IOP_COP0_CAUSE], 0u);

		// SIF0's and SIF1's flags count without their enable bits.
		IopHwWrite32(IOP_I_STAT, 0);
		IopHwWrite32(IOP_DICR2, 0x00800000);
		iopRegs.cp0[IOP_COP0_CAUSE] = 0x7c;
		WriteChcr(9, 0x01000000);
		Sif0IopComplete();
		EXPECT_EQ(Chcr(9), 0u);
		EXPECT_EQ(IopHwRead32(IOP_DICR2), 0x84800000u);
		EXPECT_EQ(IopHwRead32(IOP_I_STAT), LINE3);
		IopHwWrite32(IOP_I_STAT, 0);
		IopMemory::Write32(IOP_DICR2, 0x00800000);
		EXPECT_EQ(IopHwRead32(IOP_I_STAT), LINE3);
		EXPECT_EQ(iopRegs.cp0[IOP_COP0_CAUSE], 0x7cu);
		// Other indices need theirs.
		IopHwWrite32(IOP_I_STAT, 0);
		IopHwWrite32(IOP_DICR2, 0x00800000);
		RaiseIopDma2Interrupt(4);
		EXPECT_EQ(IopHwRead32(IOP_DICR2), 0x00800000u);
		EXPECT_EQ(IopHwRead32(IOP_I_STAT), 0u);
		Sif1IopComplete();
		EXPECT_EQ(IopHwRead32(IOP_DICR2), 0x88800000u);
	}

	TEST_F(IopDma, SifStartsMarkTheIopSideAndRunTheTransfer)
	{
		ResetSif();
		sif0.iop.finished = true;
		// SIF0's chain: one tag that ends it with a block of 4 words.
		const std::uint32_t tag[6] = {0x3000 | (1u << 31), 4, 0x11, 0x22, 0x33, 0x44};
		std::memcpy(IOPmem + 0x2000, tag, sizeof(tag));
		IopHwWrite32(IopDmaChannelBase(9) + 0xc, 0x2000);
		iopRegs.pendingEvents = 0;
		WriteChcr(9, 0x01000000);
		EXPECT_FALSE(sif0.iop.active) << "the start took its tag and its block at once";
		EXPECT_EQ(sif0.fifo.count, 8) << "the EE tag and the block wait for the EE";
		EXPECT_NE(iopRegs.pendingEvents & (1u << IOP_EVENT_SIF0_DMA), 0u);
		// SIF1's IOP side waits for the EE with an empty FIFO.
		WriteChcr(10, 0x01000000);
		EXPECT_TRUE(sif1.iop.active);
		EXPECT_FALSE(sif1.iop.finished);
		EXPECT_EQ(sif1.fifo.count, 0);
		ResetSif();
	}

	TEST_F(IopDma, Sio2ByteLoopsAndTheirEvents)
	{
		const std::uint8_t data[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
		ASSERT_TRUE(IopMemory::CopyToMemory(0x4000, data, sizeof(data)));
		iopRegs.cycle = 1000;
		iopRegs.nextEventCycle = 1384;
		// Channel 11: 2 blocks of 2 words, byte by byte into SIO2; each block is one transfer. The
		// first goes to the (empty) controller place, which answers 0xFF to every byte; the second
		// names no device: one 0xFF, padded with zeros to the block.
		Sio2::ResetAll();
		Sio2::SetSend3(0, 0x00000500);
		Sio2::SetSend3(1, 0x00000500);
		SetChannel(11, 0x80004000, 0x00020002);
		WriteChcr(11, 0x01000201);
		EXPECT_EQ(sio2.queueIndex, 2u);
		const std::deque<std::uint8_t> answers = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 0, 0, 0, 0, 0};
		EXPECT_EQ(g_Sio2FifoOut, answers);
		EXPECT_EQ(sio2.dmaBlockSize, 8u);
		EXPECT_EQ(IopHwRead32(IopDmaChannelBase(11) + IOP_DMA_MADR), 0x80004010u);
		EXPECT_EQ(iopRegs.pendingEvents, 1u << IOP_EVENT_SIO2_IN_DMA);
		EXPECT_EQ(iopRegs.eventDelta[IOP_EVENT_SIO2_IN_DMA], 1);

		// Other CHCR values only set the block size.
		SetChannel(11, 0x4000, 0x00010005);
		WriteChcr(11, 0x01000200);
		EXPECT_EQ(sio2.queueIndex, 2u);
		EXPECT_EQ(g_Sio2FifoOut.size(), 16u);
		EXPECT_EQ(sio2.dmaBlockSize, 20u);

		// Channel 12: 1 block of 3 words, byte by byte out of SIO2 into RAM.
		SetChannel(12, 0x5000, 0x00010003);
		WriteChcr(12, 0x41000200);
		for (std::uint32_t i = 0; i < 12; i++)
			EXPECT_EQ(IopMemory::Read8(0x5000 + i), answers[i]) << i;
		EXPECT_EQ(g_Sio2FifoOut.size(), 4u);
		EXPECT_EQ(IopHwRead32(IopDmaChannelBase(12) + IOP_DMA_MADR), 0x500cu);
		EXPECT_EQ(iopRegs.eventDelta[IOP_EVENT_SIO2_OUT_DMA], 3);

		// The events complete the channels: busy cleared, DICR2 indices 4 and 5.
		IopHwWrite32(IOP_DICR2, 0x00b00000);
		iopRegs.cycle += 3;
		RunIopEventTest();
		EXPECT_EQ(Chcr(11), 0x00000200u);
		EXPECT_EQ(Chcr(12), 0x40000200u);
		EXPECT_EQ(IopHwRead32(IOP_DICR2), 0xb0b00000u);
		EXPECT_EQ(iopRegs.pendingEvents, 0u);
		Sio2::ResetAll();
	}

	TEST_F(IopDma, DeviceInterruptLines)
	{
		IopNeighbourCalls.answer = [](const IopNeighbourCall&) { return 0; };
		RaiseIopDev9Interrupt();
		EXPECT_EQ(IopHwRead32(IOP_I_STAT), 0u);
		IopNeighbourCalls.answer = [](const IopNeighbourCall&) { return 1; };
		RaiseIopDev9Interrupt();
		RaiseIopSpu2Interrupt();
		RaiseIopUsbInterrupt();
		EXPECT_EQ(IopHwRead32(IOP_I_STAT), (1u << 13) | (1u << 9) | (1u << 22));

		ScheduleIopDev9Event(10);
		ScheduleIopUsbEvent(20);
		EXPECT_EQ(iopRegs.pendingEvents, (1u << IOP_EVENT_DEV9) | (1u << IOP_EVENT_USB));
		EXPECT_EQ(iopRegs.eventDelta[IOP_EVENT_USB], 20);
	}
} // namespace
