// The device rig over the real IOP and EE schedulers: an IOP event fires at its cycle and not
// before, the DMA channels the devices use start through their registers and hand the device its
// range of IOP RAM, completions and interrupt lines are logged with their cycles, and the IPU's EE
// events run as the EE's event test runs them.

#include "core/EE/R5900.h"
#include "core/EE/R5900Events.h"
#include "core/HW/EEHardwareRegisters.h"
#include "core/IOP/IopDma.h"
#include "core/IOP/IopHw.h"
#include "core/IOP/IopNeighbourCalls.h"
#include "core/IOP/R3000A.h"
#include "core/SIO/Sio2.h"
#include "core/SPU2/Spu2Dma.h"
#include "core/SPU2/Spu2Registers.h"

#include "Dev9CallRecording.h"
#include "IopDeviceRig.h"

#include <gtest/gtest.h>

#include <string_view>
#include <vector>

namespace
{
	using namespace kvex::test;

	constexpr std::uint32_t TO_DEVICE = 0x01000201;
	constexpr std::uint32_t FROM_DEVICE = 0x01000200;
	constexpr std::uint32_t SIO2_OUT = 0x41000200;

	class IopDeviceRigTest : public testing::Test
	{
	protected:
		static void SetUpTestSuite() { s_rig = new IopDeviceRig; }
		static void TearDownTestSuite()
		{
			delete s_rig;
			s_rig = nullptr;
		}
		void SetUp() override { s_rig->Reset(); }
		void TearDown() override { IopNeighbourCalls.Clear(); }

		static IopDeviceRig& rig() { return *s_rig; }

		// DEV9 stands for any device here: its calls are recorded.
		Dev9CallRecording m_dev9Recording;

		static std::vector<IopNeighbourCall> CallsNamed(std::string_view name)
		{
			std::vector<IopNeighbourCall> calls;
			for (const IopNeighbourCall& call : IopNeighbourCalls.calls)
			{
				if (call.name == name)
					calls.push_back(call);
			}
			return calls;
		}

		static std::vector<IopLineRaise> LinesNamed(std::uint32_t line)
		{
			std::vector<IopLineRaise> raised;
			for (const IopLineRaise& raise : rig().LinesRaised())
			{
				if (raise.line == line)
					raised.push_back(raise);
			}
			return raised;
		}

		static std::uint32_t Chcr(std::uint32_t channel)
		{
			return IopHwRead32(IopDmaChannelBase(channel) + IOP_DMA_CHCR);
		}

		static inline IopDeviceRig* s_rig = nullptr;
	};

	TEST_F(IopDeviceRigTest, Dev9EventFiresOnceAtItsCycleAndNotBefore)
	{
		// DEV9 reports an unmasked interrupt whenever it is asked.
		IopNeighbourCalls.answer = [](const IopNeighbourCall& call) { return call.name == "Dev9InterruptPending" ? 1u : 0u; };
		rig().AdvanceIop(1000);
		const std::uint64_t start = rig().IopCycle();
		ScheduleIopDev9Event(300);
		EXPECT_EQ(rig().IopEventDelay(IOP_EVENT_DEV9), 300);

		rig().AdvanceIop(299);
		EXPECT_TRUE(CallsNamed("Dev9InterruptPending").empty());
		EXPECT_TRUE(LinesNamed(IOP_IRQ_DEV9).empty());
		EXPECT_EQ(IopInterruptCyclesRemaining(IOP_EVENT_DEV9), 1);

		rig().AdvanceIop(1);
		EXPECT_EQ(CallsNamed("Dev9InterruptPending").size(), 1u);
		EXPECT_EQ(LinesNamed(IOP_IRQ_DEV9), (std::vector<IopLineRaise>{{IOP_IRQ_DEV9, start + 300}}));
		EXPECT_FALSE(rig().IopEventDelay(IOP_EVENT_DEV9).has_value());

		rig().AdvanceIop(5000);
		EXPECT_EQ(CallsNamed("Dev9InterruptPending").size(), 1u);
		EXPECT_EQ(LinesNamed(IOP_IRQ_DEV9).size(), 1u);
	}

	TEST_F(IopDeviceRigTest, RunUntilEventStopsAtTheDueCycle)
	{
		// Without a pending DEV9 interrupt the handler asks and raises nothing.
		ScheduleIopDev9Event(777);
		const std::uint64_t due = rig().IopCycle() + 777;
		EXPECT_TRUE(rig().RunIopUntilEvent(IOP_EVENT_DEV9));
		EXPECT_EQ(rig().IopCycle(), due);
		EXPECT_EQ(CallsNamed("Dev9InterruptPending").size(), 1u);
		EXPECT_TRUE(LinesNamed(IOP_IRQ_DEV9).empty());
		// Nothing pending: nothing runs, the clock stays.
		EXPECT_FALSE(rig().RunIopUntilEvent(IOP_EVENT_DEV9));
		EXPECT_EQ(rig().IopCycle(), due);

		// An event already overdue fires at once.
		ScheduleIopInterrupt(IOP_EVENT_USB, -5);
		EXPECT_TRUE(rig().RunIopUntilEvent(IOP_EVENT_USB));
		EXPECT_EQ(rig().IopCycle(), due);
		EXPECT_EQ(LinesNamed(IOP_IRQ_USB), (std::vector<IopLineRaise>{{IOP_IRQ_USB, due}}));
	}

	TEST_F(IopDeviceRigTest, Dma8HandsTheDeviceItsRangeOfRamAndLogsTheCompletion)
	{
		struct Case
		{
			std::uint32_t madr;
			std::uint32_t bcr;
			std::uint32_t chcr;
			std::string_view call;
			std::uint32_t offset;
			std::uint32_t bytes;
		};
		const Case cases[] = {
			// 4 blocks of 16 words.
			{0x00001000, 0x00040010, TO_DEVICE, "DEV9writeDMA8Mem", 0x1000, 256},
			// The address wraps within the 2 MB of RAM.
			{0x00201000, 0x00040010, FROM_DEVICE, "DEV9readDMA8Mem", 0x1000, 256},
			// 16 blocks of 256 words from 0x1FFF00: only the 256 bytes up to the end of RAM move.
			{0x001fff00, 0x00100100, TO_DEVICE, "DEV9writeDMA8Mem", 0x1fff00, 0x100},
			{0x001fff00, 0x00100100, FROM_DEVICE, "DEV9readDMA8Mem", 0x1fff00, 0x100},
		};
		for (const Case& c : cases)
		{
			SCOPED_TRACE(testing::Message() << std::hex << "madr " << c.madr << " chcr " << c.chcr);
			rig().Reset();
			rig().StartIopDma(8, c.madr, c.bcr, c.chcr);
			ASSERT_EQ(IopNeighbourCalls.calls.size(), 1u);
			EXPECT_EQ(IopNeighbourCalls.calls[0], (IopNeighbourCall{c.call, {c.offset, c.bytes, 0}}));
			EXPECT_NE(Chcr(8) & IOP_CHCR_BUSY, 0u);
			EXPECT_TRUE(rig().DmaCompletions().empty());

			// The device finishes later, as DEV9 does.
			rig().AdvanceIop(120);
			const std::uint64_t done = rig().IopCycle();
			IopDma8Complete();
			EXPECT_EQ(rig().DmaCompletions(), (std::vector<IopDmaCompletion>{{8, done}}));
			EXPECT_EQ(LinesNamed(IOP_IRQ_DMA), (std::vector<IopLineRaise>{{IOP_IRQ_DMA, done}}));
			EXPECT_EQ(Chcr(8) & IOP_CHCR_BUSY, 0u);
			// A second completion of an idle channel is none.
			IopDma8Complete();
			EXPECT_EQ(rig().DmaCompletions().size(), 1u);
		}
	}

	TEST_F(IopDeviceRigTest, ChannelsOfTheOtherDevicesStartThroughTheirRegisters)
	{
		// 2 blocks of 4 words at 0x2000: the CD-ROM, with no sector asked for, ends the channel.
		rig().Reset();
		rig().StartIopDma(3, 0x2000, 0x00020004, 0x11000000);
		EXPECT_TRUE(IopNeighbourCalls.calls.empty());
		ASSERT_EQ(rig().DmaCompletions().size(), 1u);
		EXPECT_EQ(rig().DmaCompletions()[0].channel, 3u);

		// The SPU2 gets 16 halfwords either way on either core...
		struct Case
		{
			std::uint32_t channel;
			std::uint32_t chcr;
		};
		for (const Case c : {Case{4, TO_DEVICE}, Case{4, FROM_DEVICE}, Case{7, TO_DEVICE}, Case{7, FROM_DEVICE}})
		{
			SCOPED_TRACE(testing::Message() << "channel " << c.channel << " control " << std::hex << c.chcr);
			rig().Reset();
			const std::uint32_t core = c.channel == 4 ? 0 : 1;
			Spu2CoreReset(Spu2Cores[core], core);
			Spu2Cores[core].dmaReadPointer = nullptr;
			rig().StartIopDma(c.channel, 0x2000, 0x00020004, c.chcr);
			EXPECT_TRUE(IopNeighbourCalls.calls.empty());
			EXPECT_EQ(Spu2ChannelTarget(core), 0x2000u + 32);
			EXPECT_EQ(Spu2Cores[core].dmaIsRead, c.chcr == FROM_DEVICE ? 1 : 0);
		}

		// ... and completes its channels itself, 24 cycles a halfword later.
		rig().Reset();
		Spu2CoreReset(Spu2Cores[1], 1);
		const std::uint64_t start = rig().IopCycle();
		rig().StartIopDma(7, 0x2000, 0x00020004, TO_DEVICE);
		rig().AdvanceIop(1000);
		ASSERT_EQ(rig().DmaCompletions().size(), 1u);
		EXPECT_EQ(rig().DmaCompletions()[0].channel, 7u);
		EXPECT_GE(rig().DmaCompletions()[0].cycle, start + 16 * 24);
		EXPECT_LE(rig().DmaCompletions()[0].cycle, start + 16 * 24 + 768);
	}

	TEST_F(IopDeviceRigTest, SerialChannelsCompleteThroughTheirEventsAtTheirCycles)
	{
		// Channel 11 feeds 2 blocks of 2 words (16 bytes) to SIO2 and completes after 1 cycle;
		// channel 12 takes 4 blocks of 4 words (64 bytes) and completes after 16.
		rig().AdvanceIop(10);
		const std::uint64_t start = rig().IopCycle();
		// Each 8-byte block is one SIO2 transfer of the two-entry queue, answered in whole blocks.
		Sio2::ResetAll();
		Sio2::SetSend3(0, 0x00000500);
		Sio2::SetSend3(1, 0x00000500);
		rig().StartIopDma(11, 0x3000, 0x00020002, TO_DEVICE);
		EXPECT_EQ(sio2.queueIndex, 2u);
		EXPECT_EQ(g_Sio2FifoOut.size(), 16u);
		EXPECT_EQ(rig().IopEventDelay(IOP_EVENT_SIO2_IN_DMA), 1);
		rig().StartIopDma(12, 0x4000, 0x00040004, SIO2_OUT);
		EXPECT_TRUE(g_Sio2FifoOut.empty());
		EXPECT_EQ(rig().IopEventDelay(IOP_EVENT_SIO2_OUT_DMA), 16);

		EXPECT_TRUE(rig().RunIopUntilEvent(IOP_EVENT_SIO2_OUT_DMA));
		// The earlier event fired on the way, at its own cycle.
		EXPECT_EQ(rig().DmaCompletions(),
			(std::vector<IopDmaCompletion>{{11, start + 1}, {12, start + 16}}));
		EXPECT_EQ(Chcr(11) & IOP_CHCR_BUSY, 0u);
		EXPECT_EQ(Chcr(12) & IOP_CHCR_BUSY, 0u);
	}

	TEST_F(IopDeviceRigTest, IpuEventsRunAsTheEventTestRunsThem)
	{
		for (const std::uint32_t event : {EE_EVENT_IPU_FROM_DMA, EE_EVENT_IPU_TO_DMA, EE_EVENT_IPU_COMMAND})
		{
			SCOPED_TRACE(testing::Message() << "EE event " << event);
			rig().Reset();
			rig().AdvanceEe(100);
			const std::uint64_t start = rig().EeCycle();
			ScheduleEEInterrupt(event, 500);
			EXPECT_EQ(rig().EeEventDelay(event), 500);

			rig().AdvanceEe(499);
			EXPECT_EQ(EEEventHandlerCalls.count, 0u);
			EXPECT_TRUE(rig().RunEeUntilEvent(event));
			EXPECT_EQ(rig().EeCycle(), start + 500);
			ASSERT_EQ(EEEventHandlerCalls.count, 1u);
			EXPECT_EQ(EEEventHandlerCalls.events[0], event);
			EXPECT_FALSE(rig().EeEventDelay(event).has_value());
		}

		// With the DMAC off no DMA event runs: the event stays pending.
		rig().Reset();
		EEHwWrite32(D_CTRL, 0);
		ScheduleEEInterrupt(EE_EVENT_IPU_TO_DMA, 50);
		EXPECT_FALSE(rig().RunEeUntilEvent(EE_EVENT_IPU_TO_DMA));
		EXPECT_EQ(EEEventHandlerCalls.count, 0u);
		EXPECT_EQ(rig().EeEventDelay(EE_EVENT_IPU_TO_DMA), 50);
	}
} // namespace
