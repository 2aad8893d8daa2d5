// The EE DMA channels on the machine's memory: the GIF channel in normal, chain and MFIFO mode
// with its FIFO, the SIF channels between EE and IOP memory, and the scratchpad channels.

#include "DmaChainBuilder.h"
#include "EEHardwareFixture.h"
#include "GifPathBytes.h"
#include "GifStreamBuilder.h"
#include "LogCapture.h"

#include "core/EE/R5900Events.h"
#include "core/HW/Dmac.h"
#include "core/HW/GSPrivRegs.h"
#include "core/HW/GifDma.h"
#include "core/HW/GifUnit.h"
#include "core/HW/SifDma.h"
#include "core/HW/SprDma.h"
#include "core/IOP/IopDma.h"
#include "core/IOP/IopHw.h"
#include "core/IOP/R3000A.h"
#include "core/Memory/EmulatorMemory.h"
#include "core/Memory/MemoryLayout.h"
#include "core/VMManager/SaveState.h"

#include <cstring>
#include <vector>

namespace
{
	using namespace kvex::test;

	// Bytes in a quadword. QWC registers count quadwords, while MADR, TADR, SADR and usedBytes
	// count bytes, so expected values multiply by this.
	constexpr std::uint32_t QW = 16;
	// Mode bits to OR into a CHCR write; a write with neither CHAIN nor INTERLEAVE starts the
	// channel in normal mode.
	constexpr std::uint32_t CHAIN = DMA_MODE_CHAIN << CHCR_MOD_SHIFT;
	constexpr std::uint32_t INTERLEAVE = DMA_MODE_INTERLEAVE << CHCR_MOD_SHIFT;
	// Tests set addresses and counts through these handles, then start the channel with a Write32
	// to its CHCR. That write runs the first transfer step itself, so the registers can be checked
	// straight after it.
	constexpr DmaChannel gif{DMA_GIF_BASE};
	constexpr DmaChannel spr0{DMA_SPR0_BASE};
	constexpr DmaChannel spr1{DMA_SPR1_BASE};
	constexpr DmaChannel eeSif0{DMA_SIF0_BASE};
	constexpr DmaChannel eeSif1{DMA_SIF1_BASE};

	std::uint8_t* Scratchpad()
	{
		return EEmem + MemoryLayout::EE_SCRATCHPAD.offset;
	}

	// Copies the range, so EXPECT_EQ compares contents rather than pointers. It does not wrap:
	// data that crosses the end of a ring or of the scratchpad has to be compared in two pieces.
	std::vector<std::uint8_t> Memory(const std::uint8_t* base, std::uint32_t address, std::uint32_t bytes)
	{
		return {base + address, base + address + bytes};
	}

	// A GIF packet of `qwords` quadwords: an IMAGE tag and counting data.
	std::vector<std::uint8_t> ImagePacket(std::uint32_t qwords, std::uint8_t seed)
	{
		std::vector<std::uint8_t> bytes(qwords * QW);
		// Bits 0 to 14 hold the number of data quadwords, bit 15 marks the last packet, and 2 at
		// bit 58 selects IMAGE. The tag itself takes one quadword, so 100 quadwords give a count
		// of 99 and qwords must be at least 1.
		const std::uint64_t tag = (qwords - 1) | (1ull << 15) | (2ull << 58);
		std::memcpy(bytes.data(), &tag, 8);
		// Data starts behind the tag, whose upper eight bytes stay zero. The values wrap at 256,
		// so the pattern repeats every 16 quadwords.
		for (std::size_t i = QW; i < bytes.size(); i++)
			bytes[i] = static_cast<std::uint8_t>(seed + i);
		return bytes;
	}

	// Looks at the EE's events only; the IOP's are checked through iopRegs.pendingEvents.
	bool Pending(std::uint32_t event)
	{
		return (cpuRegs.pendingEvents & (1u << event)) != 0;
	}

	// Gives each test reset DMA channels with no event pending. Tests then either call the channel
	// handlers directly, to look at the state between two steps, or run the GIF channel to its end
	// with RunGifToEnd.
	class EEDmaChannels : public EEHardwareFixture
	{
	protected:
		void SetUp() override
		{
			EEHardwareFixture::SetUp();
			// The configuration is global, and the FIFO hack test changes it; TearDown puts this
			// copy back so that later tests do not run with the hack.
			m_savedFixes = CurrentConfig.Gamefixes;
			CurrentConfig.Cpu.Recompiler.EnableVU1 = false;
			ResetEEHardware();
			EEGSPrivRegs.CSR.value = GSCsr::ResetValue;
			ResetSif();
			ResetSprDmaState();
			// Cleared so that a bit found later was set by the test's own transfer.
			cpuRegs.pendingEvents = 0;
			cpuRegs.dmaStall = 0;
			iopRegs.pendingEvents = 0;
			// Channels run only while DMAE is set. A later write to D_CTRL replaces the whole
			// register, so tests that pick a stall or MFIFO mode have to OR this bit in again.
			Write32(D_CTRL, D_CTRL_DMAE);
		}

		void TearDown() override
		{
			CurrentConfig.Gamefixes = m_savedFixes;
			gifUnit.Reset(false);
			ResetGifDmaState();
			EEHardwareFixture::TearDown();
		}

		// Runs the GIF channel's event until the channel stops; false when it does not.
		static bool RunGifToEnd()
		{
			// The limit of 100 turns a channel that never stops into a failed assertion instead of
			// a hang. If STR is already clear, no handler runs and the result is true.
			for (int i = 0; i < 100 && (gif.Read(DMA_CHCR) & CHCR_STR); i++)
			{
				// The handler is called directly, without the event dispatcher, so the bits are
				// cleared here first. Any that are set afterwards come from the handler.
				cpuRegs.pendingEvents &= ~((1u << EE_EVENT_GIF_DMA) | (1u << EE_EVENT_GIF_MFIFO));
				GifDmaInterrupt();
			}
			return !(gif.Read(DMA_CHCR) & CHCR_STR);
		}

		OlvixConfig::CompatFixOptions m_savedFixes;
	};
} // namespace

TEST_F(EEDmaChannels, ANormalGifTransferHoldsBackItsLastEightQuadwords)
{
	const std::vector<std::uint8_t> packet = ImagePacket(100, 1);
	std::memcpy(EEmem + 0x10000, packet.data(), packet.size());
	gif.Write(DMA_MADR, 0x10000);
	gif.Write(DMA_QWC, 100);
	Write32(DMA_GIF_BASE + DMA_CHCR, CHCR_STR | CHCR_DIR);
	// The start moves 100 - 8 = 92 quadwords at once: MADR becomes 0x10000 + 0x5c0 and PATH3,
	// which is index 2 in paths, holds 1472 bytes. The last eight wait for the event.
	EXPECT_EQ(gif.Read(DMA_QWC), 8u);
	EXPECT_EQ(gif.Read(DMA_MADR), 0x10000u + 92 * QW);
	EXPECT_EQ(gifUnit.paths[2].usedBytes, 92 * QW);
	EXPECT_TRUE(Pending(EE_EVENT_GIF_DMA));
	GifDmaInterrupt();
	EXPECT_EQ(gif.Read(DMA_QWC), 0u);
	EXPECT_EQ(GifPathBytes(2), packet);
	EXPECT_EQ(gifUnit.paths[2].parsePos, 100 * QW) << "the packet went on whole";
	// A QWC of 0 does not yet prove completion; the channel is done when STR is clear and its bit
	// is set in D_STAT.
	ASSERT_TRUE(RunGifToEnd());
	EXPECT_NE(Read32(D_STAT) & (1u << DMAC_CHANNEL_GIF), 0u);
}

TEST_F(EEDmaChannels, AMaskedPath3StepsTheDmaBackAndTakesTheRestOnceReleased)
{
	// Five quadwords in all: an image packet of three, then a packet of two, a tag with one
	// register write.
	std::vector<std::uint8_t> data = ImagePacket(3, 7);
	GifStreamBuilder next;
	next.WriteRegisters({{GIFRegAddress::FOGCOL, 1}}, true);
	data.insert(data.end(), next.data(), next.data() + next.size() * QW);
	std::memcpy(EEmem + 0x20000, data.data(), data.size());

	// The first two quadwords open the packet: a mask does not hold PATH3 inside it.
	gif.Write(DMA_MADR, 0x20000);
	// The tag and one of its two data quadwords, so the path is left one quadword short of the
	// packet's end.
	gif.Write(DMA_QWC, 2);
	Write32(DMA_GIF_BASE + DMA_CHCR, CHCR_STR | CHCR_DIR);
	ASSERT_TRUE(RunGifToEnd());
	ASSERT_EQ(gifUnit.paths[2].state, GifPathMode::Image);

	// Masked now: the packet ends, the quadwords behind it go back.
	Write32(GIF_MODE, GIF_MODE_M3R | GIF_MODE_IMT);
	// MADR still stands at 0x20020 from the first transfer. Of the three quadwords now sent, one
	// ends the image packet and two belong to the next packet. Those two are given back, which
	// leaves QWC at 2 and MADR at 0x20030.
	gif.Write(DMA_QWC, 3);
	Write32(DMA_GIF_BASE + DMA_CHCR, CHCR_STR | CHCR_DIR);
	EXPECT_EQ(gif.Read(DMA_QWC), 2u);
	EXPECT_EQ(gif.Read(DMA_MADR), 0x20000u + 3 * QW);
	EXPECT_EQ(GifPathBytes(2), Memory(EEmem, 0x20000, 3 * QW));
	EXPECT_TRUE(gifUnit.IsPath3Masked());

	// While masked the FIFO takes the rest and holds it.
	GifDmaInterrupt();
	EXPECT_EQ(gifFifo.fifoCount, 2);
	EXPECT_EQ(gif.Read(DMA_QWC), 0u);
	EXPECT_EQ(gifUnit.paths[2].usedBytes, 3 * QW);
	GifDmaInterrupt();
	EXPECT_EQ(gifFifo.fifoCount, 2) << "nothing moves while masked";
	EXPECT_EQ(gif.Read(DMA_CHCR) & CHCR_STR, 0u) << "the channel ends with its data in the FIFO";
	// The event has to stay pending although STR is clear, since it is what empties the FIFO
	// later.
	EXPECT_TRUE(Pending(EE_EVENT_GIF_DMA));

	// Unmasked, the next event drains the FIFO into PATH3.
	Write32(GIF_MODE, 0);
	// STR is already clear here, so this shows that the handler drains the FIFO without a running
	// channel.
	GifDmaInterrupt();
	EXPECT_EQ(gifFifo.fifoCount, 0);
	EXPECT_EQ(GifPathBytes(2), data);
}

TEST_F(EEDmaChannels, TheFifoHackHoldsSmallTransfersAndReportsItsFill)
{
	CurrentConfig.Gamefixes.GIFFIFOHack = true;
	const std::vector<std::uint8_t> packet = ImagePacket(3, 9);
	std::memcpy(EEmem + 0x30000, packet.data(), packet.size());
	gif.Write(DMA_MADR, 0x30000);
	gif.Write(DMA_QWC, 3);
	Write32(DMA_GIF_BASE + DMA_CHCR, CHCR_STR | CHCR_DIR);
	// With the hack on, the start puts the three quadwords in the FIFO and none in the path; the
	// path gets them from the events that follow.
	EXPECT_EQ(gifFifo.fifoCount, 3);
	EXPECT_EQ(EEHwRead32(GIF_STAT) & GIF_STAT_FQC_MASK, 3u << GIF_STAT_FQC_SHIFT);
	// Bits 14 and 15 of CSR report the FIFO's fill: 0 in between, 1 empty, 2 almost full.
	EXPECT_EQ(EEGSPrivRegs.CSR.value & (3ull << 14), 0u) << "neither empty nor almost full";
	EXPECT_EQ(gifUnit.paths[2].usedBytes, 0u);
	ASSERT_TRUE(RunGifToEnd());
	EXPECT_EQ(gifFifo.fifoCount, 0);
	EXPECT_EQ(GifPathBytes(2), packet);
	EXPECT_EQ(EEHwRead32(GIF_STAT) & GIF_STAT_FQC_MASK, 0u);
	EXPECT_EQ(EEGSPrivRegs.CSR.value & (3ull << 14), 1ull << 14) << "empty";

	// Fifteen quadwords and more read almost full.
	Write32(GIF_MODE, GIF_MODE_M3R);
	// Write counts in quadwords and returns how many it took. Sixteen quadwords, 64 words, fill
	// the FIFO, so one more is refused with 0.
	std::vector<std::uint32_t> words(16 * 4, 0);
	EXPECT_EQ(gifFifo.Write(words.data(), 16), 16);
	EXPECT_EQ(EEGSPrivRegs.CSR.value & (3ull << 14), 2ull << 14);
	EXPECT_EQ(EEHwRead32(GIF_STAT) & GIF_STAT_FQC_MASK, 16u << GIF_STAT_FQC_SHIFT);
	EXPECT_EQ(gifFifo.Write(words.data(), 1), 0) << "full";
}

TEST_F(EEDmaChannels, TheMfifoDrainReadsAcrossTheRingsEnd)
{
	constexpr std::uint32_t RING = 0x100000;
	// The mask keeps the quadword offset within a ring of 0x400 bytes, whose last quadword lies at
	// 0x3f0.
	constexpr std::uint32_t MASK = 0x3f0;
	Write32(D_RBOR, RING);
	Write32(D_RBSR, MASK);
	Write32(D_CTRL, D_CTRL_DMAE | (D_CTRL_MFD_GIF << D_CTRL_MFD_SHIFT));
	const std::vector<std::uint8_t> packet = ImagePacket(3, 3);
	// The tag sits in the last quadword but one, so its three data quadwords fall at offsets
	// 0x3f0, 0 and 0x10. The two copies below place the packet in that order.
	DmaChainBuilder chain(EEmem, RING + 0x3e0);
	chain.Tag(DMA_TAG_END, 3);
	std::memcpy(EEmem + RING + 0x3f0, packet.data(), QW);
	std::memcpy(EEmem + RING, packet.data() + QW, 2 * QW);
	// In MFIFO mode SPR0's MADR marks how far the ring has been filled. It is set just behind the
	// packet, so the drain finds all of its data there.
	spr0.Write(DMA_MADR, RING + 0x20);
	gif.Write(DMA_TADR, RING + 0x3e0);
	Write32(DMA_GIF_BASE + DMA_CHCR, CHCR_STR | CHCR_DIR | CHAIN);
	for (int i = 0; i < 10 && gifUnit.paths[2].usedBytes < packet.size(); i++)
		GifMfifoInterrupt();
	EXPECT_EQ(GifPathBytes(2), packet);
	// 0x3f0 + 3 * 0x10 = 0x420, which wraps to 0x20.
	EXPECT_EQ(gif.Read(DMA_MADR), RING + 0x20) << "wrapped to the ring's start";
	ASSERT_TRUE(RunGifToEnd());
	EXPECT_NE(Read32(D_STAT) & (1u << DMAC_CHANNEL_GIF), 0u);
}

TEST_F(EEDmaChannels, GifChainsCallReturnAndStopOnTagInterrupts)
{
	{
		SCOPED_TRACE("call, cnt, ret, end");
		const std::vector<std::uint8_t> packet = ImagePacket(4, 5);
		// The packet is spread so that it comes out whole only if the tags are followed in order:
		// quadword 0 behind the call, 1 and 2 in the called chain, and 3 behind the end tag at
		// 0x40020, where the return must land.
		DmaChainBuilder chain(EEmem, 0x40000);
		chain.Tag(DMA_TAG_CALL, 1, 0x41000);
		chain.Data({packet.data(), QW});
		chain.Tag(DMA_TAG_END, 1);
		chain.Data({packet.data() + 3 * QW, QW});
		chain.At(0x41000);
		chain.Tag(DMA_TAG_CNT, 1);
		chain.Data({packet.data() + QW, QW});
		chain.Tag(DMA_TAG_RET, 1);
		chain.Data({packet.data() + 2 * QW, QW});
		gif.Write(DMA_TADR, 0x40000);
		Write32(DMA_GIF_BASE + DMA_CHCR, CHCR_STR | CHCR_DIR | CHAIN);
		ASSERT_TRUE(RunGifToEnd());
		EXPECT_EQ(GifPathBytes(2), packet);
	}
	// Empties PATH3, so that the next block's GifPathBytes holds nothing from this one.
	gifUnit.Reset(false);
	{
		SCOPED_TRACE("TIE with the tag's IRQ ends the chain after its data");
		const std::vector<std::uint8_t> packet = ImagePacket(2, 6);
		DmaChainBuilder chain(EEmem, 0x42000);
		chain.Tag(DMA_TAG_CNT, 2, 0, true);
		chain.Data(packet);
		// The chain must stop in front of this tag. It lies one tag and two data quadwords on, at
		// 0x42030, and TADR is expected to point there; its counting data must not reach the path.
		const std::uint32_t next = chain.Tag(DMA_TAG_END, 1);
		chain.Counting(1, 0x100);
		gif.Write(DMA_TADR, 0x42000);
		Write32(DMA_GIF_BASE + DMA_CHCR, CHCR_STR | CHCR_DIR | CHAIN | CHCR_TIE);
		ASSERT_TRUE(RunGifToEnd());
		EXPECT_EQ(GifPathBytes(2), packet);
		EXPECT_EQ(gif.Read(DMA_TADR), next);
	}
}

TEST_F(EEDmaChannels, GifPausesStallsAndSkipsWhatDoesNotTranslate)
{
	LogCapture log;
	{
		SCOPED_TRACE("PSE holds the chain");
		EEHwWrite32(GIF_CTRL, GIF_CTRL_PSE);
		DmaChainBuilder chain(EEmem, 0x50000);
		chain.Tag(DMA_TAG_END, 1);
		chain.Counting(1, 0);
		gif.Write(DMA_TADR, 0x50000);
		Write32(DMA_GIF_BASE + DMA_CHCR, CHCR_STR | CHCR_DIR | CHAIN);
		EXPECT_TRUE(log.contains("Gif dma paused by PSE bit.")) << log.text();
		// The pause comes before the tag is read, so the chain can resume at the same place. The
		// stall bit is set and the event is scheduled again 16 cycles on.
		EXPECT_EQ(gif.Read(DMA_TADR), 0x50000u);
		EXPECT_NE(cpuRegs.dmaStall & (1u << EE_EVENT_GIF_DMA), 0u);
		EXPECT_EQ(cpuRegs.eventDelta[EE_EVENT_GIF_DMA], 16);
		EEHwWrite32(GIF_CTRL, 0);
		ASSERT_TRUE(RunGifToEnd());
		EXPECT_EQ(gifUnit.paths[2].usedBytes, QW);
	}
	gifUnit.Reset(false);
	{
		SCOPED_TRACE("a REFS tag past D_STADR stalls the drain");
		// The value 2 makes GIF the channel that stalls behind D_STADR; the SIF1 test uses 3.
		Write32(D_CTRL, D_CTRL_DMAE | (2u << D_CTRL_STD_SHIFT));
		// The tag's data runs from 0x60000 to 0x60020, past this limit, so no part of it may be
		// sent. Moving D_STADR to 0x61000 below puts the whole block behind the source.
		EEHwWrite32(D_STADR, 0x60000);
		const std::vector<std::uint8_t> packet = ImagePacket(2, 8);
		std::memcpy(EEmem + 0x60000, packet.data(), packet.size());
		DmaChainBuilder chain(EEmem, 0x51000);
		chain.Tag(DMA_TAG_REFS, 2, 0x60000);
		chain.Tag(DMA_TAG_END, 0);
		gif.Write(DMA_TADR, 0x51000);
		Write32(DMA_GIF_BASE + DMA_CHCR, CHCR_STR | CHCR_DIR | CHAIN);
		EXPECT_NE(Read32(D_STAT) & (1u << DMAC_STALL_INTERRUPT), 0u);
		EXPECT_EQ(gif.Read(DMA_TADR), 0x51000u) << "the tag is read again";
		EXPECT_EQ(gifUnit.paths[2].usedBytes, 0u);
		GifDmaInterrupt();
		EXPECT_EQ(gifUnit.paths[2].usedBytes, 0u) << "still behind the source";
		EEHwWrite32(D_STADR, 0x61000);
		ASSERT_TRUE(RunGifToEnd());
		EXPECT_EQ(GifPathBytes(2), packet);
	}
	gifUnit.Reset(false);
	{
		SCOPED_TRACE("an address that does not translate is skipped");
		// Turns stall control off again, so that only the address decides what happens here.
		Write32(D_CTRL, D_CTRL_DMAE);
		gif.Write(DMA_MADR, 0x12000000);
		gif.Write(DMA_QWC, 4);
		Write32(DMA_GIF_BASE + DMA_CHCR, CHCR_STR | CHCR_DIR);
		EXPECT_TRUE(log.contains("Hackfix - NULL GIFchain")) << log.text();
		// The registers move on as if the data had been sent, 4 * 16 = 0x40 bytes, which lets the
		// channel end instead of waiting on the address.
		EXPECT_EQ(gif.Read(DMA_QWC), 0u);
		EXPECT_EQ(gif.Read(DMA_MADR), 0x12000040u);
		ASSERT_TRUE(RunGifToEnd());
	}
}

TEST_F(EEDmaChannels, GifDmaStateRoundTripsAndADamagedFifoFails)
{
	gifFifo.fifoCount = 5;
	gifFifo.data[3] = 0x12345678;
	gifDmaState.stalledCycles = 9;
	gifDmaState.chainDone = false;
	std::vector<std::uint8_t> bytes;
	memSavingState saver(bytes);
	ASSERT_TRUE(FreezeGifDma(saver));
	// The FIFO's part is 260 bytes: 16 quadwords of data and a four-byte count at the very end.
	EXPECT_EQ(bytes.size(), 32u + 28 + 260);
	ResetGifDmaState();
	{
		memLoadingState loader(bytes);
		ASSERT_TRUE(FreezeGifDma(loader));
	}
	EXPECT_EQ(gifFifo.fifoCount, 5);
	EXPECT_EQ(gifFifo.data[3], 0x12345678u);
	EXPECT_EQ(gifDmaState.stalledCycles, 9);
	EXPECT_FALSE(gifDmaState.chainDone);
	// Overwrites the trailing count with one more than the FIFO's 16 quadwords. The load must
	// refuse it and leave the live count at 5.
	const std::int32_t damaged = 17;
	std::memcpy(bytes.data() + bytes.size() - 4, &damaged, 4);
	LogCapture log;
	memLoadingState loader(bytes);
	EXPECT_FALSE(FreezeGifDma(loader));
	EXPECT_EQ(gifFifo.fifoCount, 5);
}

// SIF --------------------------------------------------------------------------------------------

TEST_F(EEDmaChannels, Sif0FillsShortBlocksAndTakesItsChainTagsFromTheFifo)
{
	constexpr std::uint32_t IOP_TAGS = 0x1000;
	constexpr std::uint32_t IOP_DATA = 0x2000;
	const std::uint32_t words[5] = {0xa0, 0xa1, 0xa2, 0xa3, 0xa4};
	std::memcpy(IOPmem + IOP_DATA, words, sizeof(words));
	// The IOP side offers five words while the EE tag inside asks for two quadwords, eight words.
	// The three missing ones are filled in, here with the values of the block's first three words.
	WriteSifIopTag(IOPmem, IOP_TAGS, IOP_DATA | (1u << 31), 5, 2 | (DMA_TAG_END << 28), 0x70000);
	IopHwWrite32(IopDmaChannelBase(9) + 0xc, IOP_TAGS);
	IopHwWrite32(IopDmaChannelBase(9) + IOP_DMA_CHCR, IOP_CHCR_BUSY);
	EEHwWrite32(SBUS_F240, 0x100);

	Write32(DMA_SIF0_BASE + DMA_CHCR, CHCR_STR | CHAIN);
	EXPECT_EQ(EEHwRead32(SBUS_F240), 0x100u) << "the loop ends clearing its bits";
	// The EE side is already waiting, so this one call takes the block from IOP memory through the
	// FIFO to EE memory. Each side then has its own completion event, run by hand below.
	IopDma9Start(0, 0, 0);
	const std::uint32_t expected[8] = {0xa0, 0xa1, 0xa2, 0xa3, 0xa4, 0xa0, 0xa1, 0xa2};
	EXPECT_EQ(Memory(EEmem, 0x70000, 32), Memory(reinterpret_cast<const std::uint8_t*>(expected), 0, 32));
	EXPECT_EQ(eeSif0.Read(DMA_QWC), 0u);
	EXPECT_EQ(sif0.fifo.count, 0);
	EXPECT_TRUE(Pending(EE_EVENT_SIF0_EE));
	EXPECT_NE(iopRegs.pendingEvents & (1u << IOP_EVENT_SIF0_DMA), 0u);

	Sif0EEComplete();
	EXPECT_EQ(eeSif0.Read(DMA_CHCR) & CHCR_STR, 0u);
	EXPECT_NE(Read32(D_STAT) & (1u << DMAC_CHANNEL_SIF0), 0u);
	Sif0IopComplete();
	EXPECT_EQ(IopHwRead32(IopDmaChannelBase(9) + IOP_DMA_CHCR) & IOP_CHCR_BUSY, 0u);
	// The flag's place counts from channel 7: channel 9 has bit 2, and channel 10 bit 3 in the
	// SIF1 test.
	EXPECT_NE(IopHwRead32(IOP_DICR2) & (1u << (DICR_FLAG_SHIFT + 2)), 0u);
}

TEST_F(EEDmaChannels, Sif0HalvesALongIopSideAndNeverOverfillsItsFifo)
{
	constexpr std::uint32_t IOP_TAGS = 0x1000;
	// 1200 words are 300 quadwords, many times what the FIFO holds, so both sides have to take
	// turns until the block is through.
	WriteSifIopTag(IOPmem, IOP_TAGS, 0x3000 | (1u << 31), 1200, 300 | (DMA_TAG_END << 28), 0x80000);
	IopHwWrite32(IopDmaChannelBase(9) + 0xc, IOP_TAGS);
	Write32(DMA_SIF0_BASE + DMA_CHCR, CHCR_STR | CHAIN);
	IopDma9Start(0, 0, 0);
	EXPECT_EQ(Memory(EEmem, 0x80000, 1200 * 4), Memory(IOPmem, 0x3000, 1200 * 4));
	// Half of the 1200 words.
	EXPECT_EQ(iopRegs.eventDelta[IOP_EVENT_SIF0_DMA], 600);

	// An IOP tag meets a nearly full FIFO: it waits for room.
	ResetSif();
	// Count and tail are set together, with the head at its reset position, so that the FIFO looks
	// as if 126 words had been written.
	sif0.fifo.count = 126;
	sif0.fifo.tail = 126;
	WriteSifIopTag(IOPmem, IOP_TAGS, 0x3000, 4, 0, 0);
	IopHwWrite32(IopDmaChannelBase(9) + 0xc, IOP_TAGS);
	LogCapture log;
	IopDma9Start(0, 0, 0);
	EXPECT_TRUE(log.contains("Not enough space in SIF0 FIFO!")) << log.text();
	EXPECT_EQ(sif0.fifo.count, 126);
	EXPECT_EQ(IopHwRead32(IopDmaChannelBase(9) + 0xc), IOP_TAGS) << "the tag is read once there is room";
}

TEST_F(EEDmaChannels, Sif1SendsTteWordsFirstAndStallsBehindTheSource)
{
	{
		SCOPED_TRACE("TTE");
		DmaChainBuilder chain(EEmem, 0x90000);
		chain.Tag(DMA_TAG_END, 2, 0, false, false, 0x4000 | (1u << 31), 4);
		chain.Counting(2, 0xb0);
		// The IOP side is started first and waits, so the EE's CHCR write below carries the whole
		// transfer.
		IopDma10Start(0, 0, 0);
		eeSif1.Write(DMA_TADR, 0x90000);
		LogCapture log;
		Write32(DMA_SIF1_BASE + DMA_CHCR, CHCR_STR | CHAIN | CHCR_TTE);
		EXPECT_TRUE(log.contains("SIF1 TTE"));
		// The IOP tag: the two TTE words, then the first two data words.
		EXPECT_EQ(IopHwRead32(IopDmaChannelBase(10) + IOP_DMA_MADR), 0x4000u + 16);
		// The counting data starts at 0xb0. The IOP's four-word tag uses up 0xb0 and 0xb1 after
		// the two tag words, so the block of four begins at 0xb2.
		const std::uint32_t expected[4] = {0xb2, 0xb3, 0xb4, 0xb5};
		EXPECT_EQ(Memory(IOPmem, 0x4000, 16), Memory(reinterpret_cast<const std::uint8_t*>(expected), 0, 16));
		EXPECT_NE(iopRegs.pendingEvents & (1u << IOP_EVENT_SIF1_DMA), 0u);
		Sif1EEComplete();
		EXPECT_NE(Read32(D_STAT) & (1u << DMAC_CHANNEL_SIF1), 0u);
		Sif1IopComplete();
		EXPECT_NE(IopHwRead32(IOP_DICR2) & (1u << (DICR_FLAG_SHIFT + 3)), 0u);
	}
	ResetSif();
	{
		SCOPED_TRACE("stall control");
		Write32(D_CTRL, D_CTRL_DMAE | (3u << D_CTRL_STD_SHIFT));
		// The transfer would run from 0xa0000 to 0xa0040, beyond this limit. It is held back as a
		// whole, including the first quadword that lies below the limit.
		EEHwWrite32(D_STADR, 0xa0010);
		eeSif1.Write(DMA_MADR, 0xa0000);
		eeSif1.Write(DMA_QWC, 4);
		Write32(DMA_SIF1_BASE + DMA_CHCR, CHCR_STR);
		EXPECT_NE(Read32(D_STAT) & (1u << DMAC_STALL_INTERRUPT), 0u);
		EXPECT_TRUE(sif1StallWait);
		EXPECT_EQ(sif1.fifo.count, 0);
		Sif1StartFromIop();
		EXPECT_EQ(sif1.fifo.count, 0) << "D_STADR has not moved";
		EEHwWrite32(D_STADR, 0xa1000);
		Sif1StartFromIop();
		EXPECT_FALSE(sif1StallWait);
		// Four quadwords are 16 words. They stay in the FIFO because the IOP side has not been
		// started since the reset.
		EXPECT_EQ(sif1.fifo.count, 16);
		EXPECT_EQ(eeSif1.Read(DMA_QWC), 0u);
	}
}

// SIF2's EE side in normal mode takes what the FIFO holds into EE memory and completes through
// its own event (7): CHCR.STR cleared, DMAC interrupt 7 raised, MADR past the data.
TEST_F(EEDmaChannels, Sif2EeSideCompletesThroughItsEvent)
{
	constexpr DmaChannel eeSif2{DMA_SIF2_BASE};
	constexpr std::uint32_t TARGET = 0x60000;
	// A quadword more than the channel takes: the side ends while the FIFO still holds data.
	const std::uint32_t words[12] = {0x51, 0x52, 0x53, 0x54, 0x55, 0x56, 0x57, 0x58, 0x59, 0x5a, 0x5b, 0x5c};
	sif2.fifo.Write(words, 12);
	Write32(DMA_SIF2_BASE + DMA_MADR, TARGET);
	Write32(DMA_SIF2_BASE + DMA_QWC, 2);
	Write32(DMA_SIF2_BASE + DMA_CHCR, CHCR_STR);
	EXPECT_EQ(Memory(EEmem, TARGET, 32), Memory(reinterpret_cast<const std::uint8_t*>(words), 0, 32));
	EXPECT_EQ(eeSif2.Read(DMA_QWC), 0u);
	ASSERT_TRUE(Pending(EE_EVENT_SIF2));

	// Makes the event due, so that RunEEEventTest dispatches it. Calling the handler directly
	// would not show that SIF2 is connected to its event.
	cpuRegs.cycle += 1000;
	RunEEEventTest();
	EXPECT_FALSE(Pending(EE_EVENT_SIF2));
	EXPECT_EQ(eeSif2.Read(DMA_CHCR) & CHCR_STR, 0u) << "SIF2's EE side never completed";
	EXPECT_NE(Read32(D_STAT) & (1u << DMAC_CHANNEL_SIF2), 0u);
	EXPECT_EQ(eeSif2.Read(DMA_MADR), TARGET + 32);
	// Twelve words less the eight that were transferred.
	EXPECT_EQ(sif2.fifo.count, 4);
}

TEST_F(EEDmaChannels, Sif2WordsArePoppedByWideReadsAndTheStateRoundTrips)
{
	const std::uint32_t words[4] = {0x11, 0x22, 0x33, 0x44};
	sif2.fifo.Write(words, 4);
	// A 64-bit read pops two words, the older one into the lower half.
	EXPECT_EQ(Read64(SIF2_FIFO_EE), 0x0000002200000011ull);
	EXPECT_EQ(sif2.fifo.count, 2);

	sif0.fifo.Write(words, 3);
	sif1.iop.wordsLeft = 8;
	std::vector<std::uint8_t> bytes;
	memSavingState saver(bytes);
	ASSERT_TRUE(FreezeSifDma(saver));
	EXPECT_EQ(bytes.size(), 32u + 2 * 580);
	ResetSif();
	{
		memLoadingState loader(bytes);
		ASSERT_TRUE(FreezeSifDma(loader));
	}
	EXPECT_EQ(sif0.fifo.count, 3);
	EXPECT_EQ(sif0.fifo.data[2], 0x33u);
	EXPECT_EQ(sif1.iop.wordsLeft, 8);
	const std::int32_t badHead = 200;
	// Aims at the head index of the first channel record, behind the 32 bytes that open the
	// section. An index of 200 lies outside the FIFO, so the load has to fail.
	std::memcpy(bytes.data() + 32 + offsetof(SifChannel, fifo) + offsetof(SifFifo, head), &badHead, 4);
	LogCapture log;
	memLoadingState loader(bytes);
	EXPECT_FALSE(FreezeSifDma(loader));
}

// Scratchpad -------------------------------------------------------------------------------------

TEST_F(EEDmaChannels, Spr0StopsAtTheScratchpadsEndAndGoesOnAtItsStart)
{
	for (std::uint32_t i = 0; i < 0x4000; i++)
		Scratchpad()[i] = static_cast<std::uint8_t>(i * 7 + 1);
	// The scratchpad's last quadword. One of the four fits, so the first step leaves QWC at 3 and
	// SADR wrapped to 0; the next event copies the other three.
	spr0.Write(DMA_SADR, 0x3ff0);
	spr0.Write(DMA_MADR, 0xb0000);
	spr0.Write(DMA_QWC, 4);
	// The value 2 at bit 4 makes SPR0 the stall source, so D_STADR follows its MADR to 0xb0000 +
	// 0x40.
	Write32(D_CTRL, D_CTRL_DMAE | (2u << 4));
	EEHwWrite32(D_STADR, 1u << 31);
	Write32(DMA_SPR0_BASE + DMA_CHCR, CHCR_STR);
	EXPECT_EQ(spr0.Read(DMA_QWC), 3u);
	EXPECT_EQ(spr0.Read(DMA_SADR), 0u);
	Spr0DmaInterrupt();
	EXPECT_EQ(spr0.Read(DMA_QWC), 0u);
	EXPECT_EQ(Memory(EEmem, 0xb0000, QW), Memory(Scratchpad(), 0x3ff0, QW));
	EXPECT_EQ(Memory(EEmem, 0xb0010, 3 * QW), Memory(Scratchpad(), 0, 3 * QW));
	EXPECT_EQ(EEHwRead32(D_STADR), (1u << 31) | 0xb0040) << "D_STADR follows with its bit 31 kept";
	Spr0DmaInterrupt();
	EXPECT_EQ(spr0.Read(DMA_CHCR) & CHCR_STR, 0u);
	EXPECT_NE(Read32(D_STAT) & (1u << DMAC_CHANNEL_SPR0), 0u);

	// SPR1 in one step splits at the end too.
	std::vector<std::uint8_t> source(4 * QW);
	for (std::size_t i = 0; i < source.size(); i++)
		source[i] = static_cast<std::uint8_t>(0xc0 + i);
	std::memcpy(EEmem + 0xc0000, source.data(), source.size());
	// Two quadwords fit before the end and two go to the start, which leaves SADR at 0x20, all
	// within the CHCR write.
	spr1.Write(DMA_SADR, 0x3fe0);
	spr1.Write(DMA_MADR, 0xc0000);
	spr1.Write(DMA_QWC, 4);
	Write32(DMA_SPR1_BASE + DMA_CHCR, CHCR_STR);
	EXPECT_EQ(Memory(Scratchpad(), 0x3fe0, 2 * QW), Memory(source.data(), 0, 2 * QW));
	EXPECT_EQ(Memory(Scratchpad(), 0, 2 * QW), Memory(source.data(), 2 * QW, 2 * QW));
	EXPECT_EQ(spr1.Read(DMA_SADR), 0x20u);
}

TEST_F(EEDmaChannels, InterleaveCopiesBlocksAndSkipsBetweenThem)
{
	for (std::uint32_t i = 0; i < 8 * QW; i++)
		Scratchpad()[i] = static_cast<std::uint8_t>(0x40 + i);
	// A value the scratchpad data does not contain, so any write into the skipped part shows.
	std::memset(EEmem + 0xd0000, 0xee, 12 * QW);
	// The low half is the skip and the upper half the block, in quadwords. Eight quadwords make
	// two blocks of four, each followed by a skip of two, so MADR moves by 12. Only main memory is
	// skipped; the scratchpad is read without gaps.
	EEHwWrite32(D_SQWC, 2 | (4u << 16));
	spr0.Write(DMA_SADR, 0);
	spr0.Write(DMA_MADR, 0xd0000);
	spr0.Write(DMA_QWC, 8);
	Write32(DMA_SPR0_BASE + DMA_CHCR, CHCR_STR | INTERLEAVE);
	EXPECT_EQ(Memory(EEmem, 0xd0000, 4 * QW), Memory(Scratchpad(), 0, 4 * QW));
	EXPECT_EQ(Memory(EEmem, 0xd0040, 2 * QW), std::vector<std::uint8_t>(2 * QW, 0xee)) << "skipped";
	EXPECT_EQ(Memory(EEmem, 0xd0060, 4 * QW), Memory(Scratchpad(), 4 * QW, 4 * QW));
	EXPECT_EQ(spr0.Read(DMA_MADR), 0xd0000u + 12 * QW);
	EXPECT_EQ(spr0.Read(DMA_QWC), 0u);
}

TEST_F(EEDmaChannels, Spr0WrapsInTheMfifoAndWakesTheWaitingGif)
{
	constexpr std::uint32_t RING = 0x100000;
	Write32(D_RBOR, RING);
	Write32(D_RBSR, 0x3f0);
	Write32(D_CTRL, D_CTRL_DMAE | (D_CTRL_MFD_GIF << D_CTRL_MFD_SHIFT));
	for (std::uint32_t i = 0; i < 2 * QW; i++)
		Scratchpad()[i] = static_cast<std::uint8_t>(0x90 + i);
	// Puts the GIF drain in the state where it waits for data. SPR0's write into the ring must
	// clear it and raise the MFIFO event, or the drain would not go on.
	gifDmaState.mfifoState = GIF_MFIFO_EMPTY;
	spr0.Write(DMA_SADR, 0);
	spr0.Write(DMA_MADR, RING + 0x3f0);
	spr0.Write(DMA_QWC, 2);
	Write32(DMA_SPR0_BASE + DMA_CHCR, CHCR_STR);
	EXPECT_EQ(Memory(EEmem, RING + 0x3f0, QW), Memory(Scratchpad(), 0, QW));
	EXPECT_EQ(Memory(EEmem, RING, QW), Memory(Scratchpad(), QW, QW));
	// 0x3f0 + 0x20 = 0x410, wrapped to 0x10.
	EXPECT_EQ(spr0.Read(DMA_MADR), RING + 0x10);
	EXPECT_TRUE(Pending(EE_EVENT_GIF_MFIFO));
	EXPECT_EQ(gifDmaState.mfifoState, 0u);
}

TEST_F(EEDmaChannels, Spr0IntoVu0MicroMemoryWarnsWhenItCrossesTheMirror)
{
	for (std::uint32_t i = 0; i < 2 * QW; i++)
		Scratchpad()[i] = static_cast<std::uint8_t>(0x30 + i);
	spr0.Write(DMA_SADR, 0);
	// The last quadword of VU0's 4 KB of micro memory. The second one goes to 0x11001000, which
	// mirrors offset 0.
	spr0.Write(DMA_MADR, 0x11000ff0);
	spr0.Write(DMA_QWC, 2);
	LogCapture log;
	Write32(DMA_SPR0_BASE + DMA_CHCR, CHCR_STR);
	EXPECT_TRUE(log.contains("Warning! SPR0 Crossing in to VU0 Micro Mirror address! Start MADR = 11000ff0, End MADR = 11001010"))
		<< log.text();
	EXPECT_EQ(Memory(VUmem, MemoryLayout::VU0_MICRO_MEMORY.offset + 0xff0, QW), Memory(Scratchpad(), 0, QW));
	EXPECT_EQ(Memory(VUmem, MemoryLayout::VU0_MICRO_MEMORY.offset, QW), Memory(Scratchpad(), QW, QW)) << "the mirror wraps";
}

TEST_F(EEDmaChannels, Spr1StoresEachTteTagBeforeItsData)
{
	DmaChainBuilder chain(EEmem, 0xe0000);
	chain.Tag(DMA_TAG_CNT, 1);
	chain.Counting(1, 0x10);
	chain.Tag(DMA_TAG_END, 1);
	chain.Counting(1, 0x20);
	spr1.Write(DMA_SADR, 0x100);
	spr1.Write(DMA_TADR, 0xe0000);
	Write32(DMA_SPR1_BASE + DMA_CHCR, CHCR_STR | CHAIN | CHCR_TTE);
	// Steps the channel by hand, with a limit so that a chain that does not end fails the check
	// below instead of hanging.
	for (int i = 0; i < 10 && (spr1.Read(DMA_CHCR) & CHCR_STR); i++)
		Spr1DmaInterrupt();
	EXPECT_EQ(spr1.Read(DMA_CHCR) & CHCR_STR, 0u);
	// With TTE the tags are stored too, so the scratchpad holds an exact copy of the chain: tag,
	// data, tag, data.
	EXPECT_EQ(Memory(Scratchpad(), 0x100, 4 * QW), Memory(EEmem, 0xe0000, 4 * QW));

	std::vector<std::uint8_t> bytes;
	sprDmaState = {true, false, 0x5eed};
	memSavingState saver(bytes);
	ASSERT_TRUE(FreezeSprDma(saver));
	// Two flags of one byte each and four reserved bytes, which have to survive the round trip as
	// well.
	EXPECT_EQ(bytes.size(), 32u + 6);
	sprDmaState = {};
	memLoadingState loader(bytes);
	ASSERT_TRUE(FreezeSprDma(loader));
	EXPECT_TRUE(sprDmaState.spr0Done);
	EXPECT_FALSE(sprDmaState.spr1Done);
	EXPECT_EQ(sprDmaState.reserved, 0x5eedu);
}
