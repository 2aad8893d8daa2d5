// DMA between IOP RAM and the SPU2 on the IOP device rig: plain transfers in timed chunks, reads,
// interrupts inside transfers, auto-DMA into the input buffer.

#include "Spu2TestFixture.h"

#include "core/IOP/IopDma.h"
#include "core/IOP/IopHw.h"
#include "core/IOP/IopMemory.h"
#include "core/IOP/R3000A.h"
#include "core/SPU2/Spu2Dma.h"

using namespace kvex::test;

namespace
{
	constexpr std::uint32_t ToDevice = 0x01000201;
	constexpr std::uint32_t FromDevice = 0x01000200;
	constexpr std::uint32_t Source = 0x10000;

	class Spu2Dma : public Spu2Test
	{
	protected:
		void SetUp() override
		{
			Spu2Test::SetUp();
			Spu2LastSyncCycle = iopRegs.cycle;
			for (std::uint32_t i = 0; i < 0x4000; i++)
				IopRam()[Source / 2 + i] = static_cast<std::uint16_t>(0x8000 + i);
		}

		static std::uint16_t* IopRam() { return reinterpret_cast<std::uint16_t*>(IopMemory::Block()); }

		static void SetTransferAddress(std::uint32_t core, std::uint32_t address)
		{
			WriteCore(core, 0x1A8, static_cast<std::uint16_t>(address >> 16));
			WriteCore(core, 0x1AA, static_cast<std::uint16_t>(address));
		}

		// Words (32-bit) in blocks of 16.
		static std::uint32_t Bcr(std::uint32_t halfwords) { return ((halfwords / 32) << 16) | 16; }

		std::vector<IopDmaCompletion> Completions(std::uint32_t channel) const
		{
			std::vector<IopDmaCompletion> out;
			for (const IopDmaCompletion& c : s_rig->DmaCompletions())
			{
				if (c.channel == channel)
					out.push_back(c);
			}
			return out;
		}
	};
} // namespace

TEST_F(Spu2Dma, APlainWriteMovesInTimedChunks)
{
	SetTransferAddress(0, 0x2800);
	const std::uint64_t start = s_rig->IopCycle();
	s_rig->StartIopDma(4, Source, Bcr(512), ToDevice);
	// 512 / 24 + 256 = 277 words at once; busy.
	EXPECT_EQ(Spu2SoundRam[0x2800], 0x8000);
	EXPECT_EQ(Spu2SoundRam[0x2800 + 276], 0x8000 + 276);
	EXPECT_EQ(Spu2SoundRam[0x2800 + 277], 0);
	EXPECT_EQ(Spu2Cores[0].status & 0x480, 0x400);
	EXPECT_EQ(Spu2Cores[0].dmaInterruptCounter, 277 * 24);

	s_rig->AdvanceIop(277 * 24 - 1);
	Spu2SyncToIopCycle();
	EXPECT_EQ(Spu2SoundRam[0x2800 + 277], 0);
	// The channel's address has moved on by half the elapsed cycles.
	EXPECT_EQ(IopHwRead32(IopDmaChannelBase(4) + IOP_DMA_MADR), Source + (277 * 24 - 1) / 2);
	s_rig->AdvanceIop(1);
	EXPECT_EQ(Spu2SoundRam[0x2800 + 277], 0x8000 + 277);
	EXPECT_EQ(Spu2SoundRam[0x2800 + 511], 0x8000 + 511);
	EXPECT_TRUE(Completions(4).empty());
	s_rig->AdvanceIop(235 * 24);
	ASSERT_EQ(Completions(4).size(), 1u);
	EXPECT_EQ(Completions(4)[0].cycle, start + 512 * 24);
	// At the end: the channel at its target, the status ready again, the transfer address past
	// the data.
	EXPECT_EQ(IopHwRead32(IopDmaChannelBase(4) + IOP_DMA_MADR), Source + 1024);
	EXPECT_EQ(Spu2Cores[0].status & 0x400, 0);
	EXPECT_EQ(Spu2Cores[0].transferAddress, 0x2800u + 512);
}

TEST_F(Spu2Dma, AWriteThatCrossesTheEndWrapsToZero)
{
	SetTransferAddress(1, 0xFFFF0);
	Spu2AdpcmCache[0].valid = 1;
	s_rig->StartIopDma(7, Source, Bcr(64), ToDevice);
	EXPECT_EQ(Spu2SoundRam[0xFFFF0], 0x8000);
	EXPECT_EQ(Spu2SoundRam[0xFFFFF], 0x8000 + 15);
	EXPECT_EQ(Spu2SoundRam[0x00000], 0x8000 + 16);
	EXPECT_EQ(Spu2SoundRam[0x0002F], 0x8000 + 63);
	EXPECT_EQ(Spu2Cores[1].transferAddress, 0x30u);
	// The part that wrapped invalidates nothing.
	EXPECT_EQ(Spu2AdpcmCache[0].valid, 1);
}

TEST_F(Spu2Dma, AnIrqAddressInsideTheRangeWaitsForTheChunkToComplete)
{
	SetTransferAddress(0, 0x3000);
	WriteCore(1, 0x19C, 0);
	WriteCore(1, 0x19E, 0x3010);
	WriteCore(1, 0x19A, 0x40);
	s_rig->StartIopDma(4, Source, Bcr(64), ToDevice);
	EXPECT_EQ(Spu2Raises(), 0u);
	EXPECT_EQ(Spu2DmaIrqPending[1], 1);
	s_rig->AdvanceIop(64 * 24 - 1);
	EXPECT_EQ(Spu2Raises(), 0u);
	s_rig->AdvanceIop(1);
	EXPECT_EQ(Spu2Raises(), 1u);
	EXPECT_EQ(Spu2Spdif[Spu2SpdifIrqInfo], 8);
}

TEST_F(Spu2Dma, TinyWritesCompleteAfter24Cycles)
{
	// Entered directly (the channel moves whole words); the completion's acknowledgement shows
	// as the ready bit coming back in a DMA mode.
	for (const std::uint32_t halfwords : {0u, 1u})
	{
		SCOPED_TRACE(halfwords);
		s_rig->Reset();
		Spu2LastSyncCycle = iopRegs.cycle;
		WriteCore(0, 0x19A, 0x0020);
		ASSERT_EQ(Spu2Cores[0].status & 0x80, 0x80);
		Spu2Core0DmaWrite(IopRam() + Source / 2, halfwords);
		EXPECT_EQ(Spu2Cores[0].dmaInterruptCounter, 24);
		EXPECT_EQ(Spu2Cores[0].status & 0x80, 0);
		// Nothing is copied.
		EXPECT_EQ(Spu2SoundRam[Spu2Cores[0].transferAddress], 0);
		s_rig->AdvanceIop(23);
		Spu2SyncToIopCycle();
		EXPECT_EQ(Spu2Cores[0].dmaInterruptCounter, 1);
		EXPECT_EQ(Spu2Cores[0].status & 0x80, 0);
		s_rig->AdvanceIop(1);
		Spu2SyncToIopCycle();
		EXPECT_EQ(Spu2Cores[0].dmaInterruptCounter, 0);
		EXPECT_EQ(Spu2Cores[0].status & 0x80, 0x80);
	}
}

TEST_F(Spu2Dma, TheAcknowledgementSetsReadyOnlyInADmaMode)
{
	// Control bits 4-5: 0 leaves bit 7 clear at the end, a DMA mode sets it; busy is cleared
	// either way.
	for (const std::uint16_t control : {std::uint16_t{0x0000}, std::uint16_t{0x0020}})
	{
		SCOPED_TRACE(control);
		s_rig->Reset();
		Spu2LastSyncCycle = iopRegs.cycle;
		WriteCore(0, 0x19A, control);
		SetTransferAddress(0, 0x2800);
		s_rig->StartIopDma(4, Source, Bcr(64), ToDevice);
		EXPECT_EQ(Spu2Cores[0].status & 0x480, 0x400);
		s_rig->AdvanceIop(64 * 24 - 1);
		EXPECT_EQ(Spu2Cores[0].status & 0x480, 0x400);
		s_rig->AdvanceIop(1);
		ASSERT_EQ(Completions(4).size(), 1u);
		EXPECT_EQ(Spu2Cores[0].status & 0x480, control != 0 ? 0x80 : 0);
	}
}

TEST_F(Spu2Dma, TheIopsNextEventIsBroughtForwardToEachChunk)
{
	SetTransferAddress(0, 0x2800);
	const std::uint64_t start = s_rig->IopCycle();
	iopRegs.nextEventCycle = start + 1000000;
	s_rig->StartIopDma(4, Source, Bcr(512), ToDevice);
	EXPECT_EQ(iopRegs.nextEventCycle, start + 277 * 24);
	// An earlier event stays where it is.
	iopRegs.nextEventCycle = start + 100;
	Spu2ScheduleIopEvent(277 * 24);
	EXPECT_EQ(iopRegs.nextEventCycle, start + 100);

	// The second chunk, started by the time base at the first one's completion, brings it to its
	// own end.
	s_rig->AdvanceIop(277 * 24);
	EXPECT_EQ(Spu2Cores[0].dmaInterruptCounter, 235 * 24);
	EXPECT_LE(iopRegs.nextEventCycle, start + 512 * 24);
	iopRegs.nextEventCycle = s_rig->IopCycle() + 1000000;
	s_rig->AdvanceIop(100);
	Spu2SyncToIopCycle();
	EXPECT_EQ(iopRegs.nextEventCycle, start + 512 * 24);
}

TEST_F(Spu2Dma, ReadsComeBackInChunks)
{
	for (std::uint32_t i = 0; i < 600; i++)
		Spu2SoundRam[0x5000 + i] = static_cast<std::uint16_t>(i * 3);
	SetTransferAddress(0, 0x5000);
	const std::uint32_t dest = 0x40000;
	s_rig->StartIopDma(4, dest, Bcr(576), FromDevice);
	// Nothing moves until the first chunk's time: 256 words of 24 cycles.
	EXPECT_EQ(IopRam()[dest / 2], 0);
	EXPECT_EQ(Spu2Cores[0].dmaInterruptCounter, 256 * 24);
	s_rig->AdvanceIop(256 * 24);
	EXPECT_EQ(IopRam()[dest / 2 + 255], 255 * 3);
	EXPECT_EQ(IopRam()[dest / 2 + 256], 0);
	s_rig->AdvanceIop(256 * 24);
	EXPECT_EQ(IopRam()[dest / 2 + 511], 511 * 3);
	s_rig->AdvanceIop(64 * 24 + 24 + 10);
	EXPECT_EQ(IopRam()[dest / 2 + 575], 575 * 3);
	EXPECT_EQ(Completions(4).size(), 1u);
	EXPECT_EQ(Spu2Cores[0].transferAddress, 0x5000u + 576);
}

TEST_F(Spu2Dma, AutoDmaFillsHalvesAtTheirBoundaries)
{
	Write(0x1B0, 1);
	// A block of 512 words while no half waits: nothing moves yet.
	Spu2Cores[0].autoDmaTargetHalf = 0xFFFF;
	s_rig->StartIopDma(4, Source, Bcr(512), ToDevice);
	EXPECT_EQ(Spu2Cores[0].autoDmaInProgress, 1);
	EXPECT_EQ(Spu2SoundRam[0x2000], 0);
	// At output position 0 the upper half waits: 256 words left, then 256 right.
	Produce(1);
	EXPECT_EQ(Spu2SoundRam[0x2100], 0x8000);
	EXPECT_EQ(Spu2SoundRam[0x21FF], 0x8000 + 255);
	EXPECT_EQ(Spu2SoundRam[0x2300], 0x8000 + 256);
	EXPECT_EQ(Spu2Cores[0].autoDmaTargetHalf, 0xFFFFu);
	EXPECT_EQ(Spu2Cores[0].autoDmaDataLeft, 0u);
	// The handed-over bytes are reported from the next sample on, at most 384 a sample; then the
	// channel completes.
	const std::uint32_t madr = IopHwRead32(IopDmaChannelBase(4) + IOP_DMA_MADR);
	EXPECT_EQ(madr, Source);
	Produce(1);
	EXPECT_EQ(IopHwRead32(IopDmaChannelBase(4) + IOP_DMA_MADR), Source + 384);
	Produce(1);
	EXPECT_EQ(IopHwRead32(IopDmaChannelBase(4) + IOP_DMA_MADR), Source + 768);
	EXPECT_TRUE(Completions(4).empty());
	Produce(1);
	EXPECT_EQ(IopHwRead32(IopDmaChannelBase(4) + IOP_DMA_MADR), Source + 1024);
	EXPECT_EQ(Completions(4).size(), 1u);

	// With no data left, the next boundary sets the end marker.
	Produce(128 - Spu2OutputPosition);
	EXPECT_EQ(Spu2OutputPosition, 128);
	EXPECT_EQ(Read(0x1B0), 1);
	Produce(1);
	EXPECT_EQ(Read(0x1B0), 0xFFFD);
}

TEST_F(Spu2Dma, AutoDma256WordsFillOnlyTheLeftSide)
{
	WriteCore(1, 0x1B0, 2);
	Spu2Cores[1].autoDmaTargetHalf = 0x100;
	s_rig->StartIopDma(7, Source, Bcr(256), ToDevice);
	EXPECT_EQ(Spu2SoundRam[0x2500], 0x8000);
	EXPECT_EQ(Spu2SoundRam[0x2700], 0);
	EXPECT_EQ(Spu2Cores[1].autoDmaTargetHalf, 0x180u);
	// The right side follows from the next write.
	for (std::uint32_t i = 0; i < 256; i++)
		IopRam()[0x20000 / 2 + i] = static_cast<std::uint16_t>(0x4000 + i);
	Spu2Core1DmaWrite(IopRam() + 0x20000 / 2, 256);
	EXPECT_EQ(Spu2SoundRam[0x2700], 0x4000);
	EXPECT_EQ(Spu2Cores[1].autoDmaTargetHalf, 0xFFFFu);
	// Core 1's end marker.
	Spu2Cores[1].autoDmaDataLeft = 0;
	Spu2OutputPosition = 0;
	Produce(1);
	EXPECT_EQ(ReadCore(1, 0x1B0), 0xFFFE);
}

TEST_F(Spu2Dma, AnAutoDmaLengthOfPartialUnitsMovesWholeUnitsOnly)
{
	Write(0x1B0, 1);
	Spu2Cores[0].autoDmaTargetHalf = 0;
	// 300 halfwords: one unit of 256 moves, the remaining 44 are dropped.
	s_rig->StartIopDma(4, Source, (1u << 16) | 150, ToDevice);
	EXPECT_EQ(Spu2SoundRam[0x20FF], 0x8000 + 255);
	EXPECT_EQ(Spu2SoundRam[0x2100], 0);
	EXPECT_EQ(Spu2Cores[0].autoDmaDataLeft, 0u);
	// What moved is reported (512 bytes over two samples), then the channel completes.
	Spu2OutputPosition = 1;
	Produce(2);
	EXPECT_EQ(Completions(4).size(), 1u);
	EXPECT_EQ(Spu2SoundRam[0x2200], 0);
}

TEST_F(Spu2Dma, PlayModeTwoStepsCore0AtTwiceTheRate)
{
	Write(0x1B0, 1);
	Spu2PlayMode = 2;
	Spu2OutputPosition = 64;
	Spu2Cores[0].autoDmaTargetHalf = 0xFFFF;
	Spu2Cores[0].autoDmaDataLeft = 0;
	// Position 64 is p = 128 at double rate: a boundary, so the end marker is set.
	Produce(1);
	EXPECT_EQ(Read(0x1B0), 0xFFFD);
}

TEST_F(Spu2Dma, Core1HiFiReaderWithPlayModeBit3)
{
	Spu2PlayMode = 8;
	Spu2OutputPosition = 5;
	Spu2SoundRam[0x2400 + 10] = 0xAAAA;
	Spu2SoundRam[0x2400 + 11] = 0x7FFF;
	Spu2SoundRam[0x2600 + 10] = 0x0000;
	Spu2SoundRam[0x2600 + 11] = 0x8000;
	Produce(1);
	ASSERT_EQ(m_out.size(), 1u);
	EXPECT_EQ(m_out[0].left, 0x7FFF);
	EXPECT_EQ(m_out[0].right, -0x8000);
}

TEST_F(Spu2Dma, AControlWriteWithoutAutoDmaBitsStopsItAndClearsTheInput)
{
	Write(0x1B0, 1);
	Spu2Cores[0].autoDmaTargetHalf = 0;
	Spu2Core0DmaWrite(IopRam() + Source / 2, 1024);
	EXPECT_EQ(Spu2Cores[0].autoDmaInProgress, 1);
	EXPECT_NE(Spu2SoundRam[0x2000], 0);
	Write(0x1B0, 0);
	EXPECT_EQ(Spu2Cores[0].autoDmaInProgress, 0);
	EXPECT_EQ(Spu2Cores[0].autoDmaDataLeft, 0u);
	EXPECT_EQ(Spu2SoundRam[0x2000], 0);
	EXPECT_EQ(Spu2SoundRam[0x23FF], 0);
}

TEST_F(Spu2Dma, CopiesStopAtTheEndOfIopRam)
{
	// A pointer rebuilt from the channel's address near the end of IOP RAM.
	SetTransferAddress(0, 0x6000);
	IopHwWrite32(IopDmaChannelBase(4) + IOP_DMA_MADR, 0x1FFFF0);
	Spu2Cores[0].dmaWritePointer = nullptr;
	Spu2Cores[0].activeTransferAddress = 0x6000;
	Spu2Cores[0].readSize = 64;
	Spu2Cores[0].dmaIsRead = 0;
	std::memset(&Spu2SoundRam[0x6000], 0, 128);
	Spu2PlainDmaWrite(0);
	// 8 halfwords were left in IOP RAM.
	EXPECT_EQ(Spu2Cores[0].transferAddress, 0x6008u);
	EXPECT_EQ(Spu2Cores[0].readSize, 0);
}
