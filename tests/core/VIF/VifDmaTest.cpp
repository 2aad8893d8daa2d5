// The VIF DMA steps: starts and events for normal and chain transfers, the resume inside a
// quadword with its cycle count, chain end tags, TTE words and a stall inside them, VIF1's
// download, the i-bit on MARK, DIRECT waiting for PATH2, and the VU-finish polling.

#include "core/Config/OlvixConfig.h"
#include "core/EE/R5900.h"
#include "core/EE/R5900Events.h"
#include "core/GS/State/GSFreezeData.h"
#include "core/HW/Dmac.h"
#include "GifPathBytes.h"
#include "core/HW/GifUnit.h"
#include "core/HW/MTGS.h"
#include "core/Memory/EmulatorMemory.h"
#include "core/VIF/Vif.h"
#include "core/VIF/VifDma.h"
#include "core/VU/VU.h"
#include "core/VU/VUThread.h"

#include "EeTestRig.h"
#include "LogCapture.h"
#include "VifStreamBuilder.h"
#include "VifTestAccess.h"
#include "VifTestHelpers.h"
#include "VuTestRig.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace
{
	using namespace kvex::test;
	using namespace kvex::test::vu;

	constexpr std::uint32_t DATA = 0x00100000;
	constexpr std::uint32_t TAGS = 0x00200000;

	std::uint32_t Channel(int unit, std::uint32_t reg)
	{
		return EEHwRead32((unit == 0 ? DMA_VIF0_BASE : DMA_VIF1_BASE) + reg);
	}

	void SetChannel(int unit, std::uint32_t reg, std::uint32_t value)
	{
		EEHwWrite32((unit == 0 ? DMA_VIF0_BASE : DMA_VIF1_BASE) + reg, value);
	}

	bool Pending(std::uint32_t event)
	{
		return (cpuRegs.pendingEvents & (1u << event)) != 0;
	}

	// A DMA tag: QWC, ID, IRQ, address, and the upper words the VIF sees under TTE.
	void PutTag(std::uint32_t at, std::uint32_t qwc, std::uint32_t id, std::uint32_t address, std::uint32_t upper0 = 0,
		std::uint32_t upper1 = 0, bool irq = false)
	{
		const std::uint32_t tag[4] = {qwc | (id << 28) | (irq ? 1u << 31 : 0), address, upper0, upper1};
		std::memcpy(EEmem + at, tag, sizeof(tag));
	}

	void PutWords(std::uint32_t at, const std::vector<std::uint32_t>& words)
	{
		std::memcpy(EEmem + at, words.data(), words.size() * 4);
	}

	class VifDma : public testing::Test
	{
	protected:
		void SetUp() override
		{
			std::memset(EEHardwareRegisters, 0, sizeof(EEHardwareRegisters));
			std::memset(EEmem, 0, 0x400000);
			cpuRegs.pendingEvents = 0;
			cpuRegs.dmaStall = 0;
			ResetVif0State();
			ResetVif1State();
			vif0PendingCycles = 0;
			vif1PendingCycles = 0;
			vu1Thread.Reset();
			gifUnit.Reset(false);
			EEEventHandlerCalls = {};
			EEHwWrite32(D_CTRL, D_CTRL_DMAE);
		}

		static void Start(int unit, std::uint32_t chcr)
		{
			SetChannel(unit, DMA_CHCR, chcr | CHCR_STR);
			unit == 0 ? Vif0DmaStart() : Vif1DmaStart();
		}

		static void Event(int unit)
		{
			ClearEEInterrupt(unit == 0 ? EE_EVENT_VIF0_DMA : EE_EVENT_VIF1_DMA);
			unit == 0 ? Vif0DmaInterrupt() : Vif1DmaInterrupt();
		}

		// Runs DMA events until the channel stops or nothing is scheduled.
		static void RunToEnd(int unit)
		{
			const std::uint32_t event = unit == 0 ? EE_EVENT_VIF0_DMA : EE_EVENT_VIF1_DMA;
			for (int i = 0; i < 100 && (Channel(unit, DMA_CHCR) & CHCR_STR) && Pending(event); i++)
				Event(unit);
		}

		VuTestRig vu;
	};

	// A normal transfer: the start schedules the first step in 4 cycles with FQC set; the step
	// feeds the block; the next ends the transfer with the channel's interrupt.
	TEST_F(VifDma, NormalTransferRunsToItsEnd)
	{
		PutWords(DATA, {VifCode(vifcmd::MARK, 0x11), VifCode(vifcmd::STCYCL, 0x0404), VifCode(vifcmd::NOP), VifCode(vifcmd::MARK, 0x22)});
		SetChannel(0, DMA_MADR, DATA);
		SetChannel(0, DMA_QWC, 1);
		Start(0, CHCR_DIR);
		EXPECT_TRUE(Pending(EE_EVENT_VIF0_DMA));
		EXPECT_EQ(cpuRegs.eventDelta[EE_EVENT_VIF0_DMA], 4);
		EXPECT_EQ(Stat(0) >> VIF_STAT_FQC_SHIFT, 1u);
		Event(0);
		EXPECT_EQ(EEHwRead32(VIF0_PAGE + VIF_REG_MARK), 0x22u);
		EXPECT_EQ(Channel(0, DMA_MADR), DATA + 16);
		EXPECT_EQ(cpuRegs.eventDelta[EE_EVENT_VIF0_DMA], 2) << "4 words: 2 cycles";
		Event(0);
		EXPECT_EQ(Channel(0, DMA_CHCR) & CHCR_STR, 0u);
		EXPECT_NE(EEHwRead32(D_STAT) & (1u << DMAC_CHANNEL_VIF0), 0u);
		EXPECT_FALSE(Pending(EE_EVENT_VIF0_DMA));
	}

	// A chain started with CHCR's last tag ID end and QWC > 0 ends after that block; a chain of
	// cnt then end walks the tags.
	TEST_F(VifDma, ChainEndTagsFinishTheTransfer)
	{
		PutWords(DATA, {VifCode(vifcmd::MARK, 1), 0, 0, 0});
		SetChannel(1, DMA_MADR, DATA);
		SetChannel(1, DMA_QWC, 1);
		SetChannel(1, DMA_TADR, TAGS);
		PutTag(TAGS, 1, DMA_TAG_END, 0);
		Start(1, CHCR_DIR | (DMA_MODE_CHAIN << CHCR_MOD_SHIFT) | (DMA_TAG_END << CHCR_TAG_ID_SHIFT));
		RunToEnd(1);
		EXPECT_EQ(Channel(1, DMA_CHCR) & CHCR_STR, 0u);
		EXPECT_EQ(Channel(1, DMA_TADR), TAGS) << "no further tag was read";
		EXPECT_EQ(EEHwRead32(VIF1_PAGE + VIF_REG_MARK), 1u);

		SetUp();
		PutTag(TAGS, 1, DMA_TAG_CNT, 0);
		PutWords(TAGS + 16, {VifCode(vifcmd::MARK, 2), 0, 0, 0});
		PutTag(TAGS + 32, 1, DMA_TAG_END, 0);
		PutWords(TAGS + 48, {VifCode(vifcmd::MARK, 3), 0, 0, 0});
		SetChannel(1, DMA_QWC, 0);
		SetChannel(1, DMA_TADR, TAGS);
		Start(1, CHCR_DIR | (DMA_MODE_CHAIN << CHCR_MOD_SHIFT));
		RunToEnd(1);
		EXPECT_EQ(Channel(1, DMA_CHCR) & CHCR_STR, 0u);
		EXPECT_EQ(EEHwRead32(VIF1_PAGE + VIF_REG_MARK), 3u);
	}

	// Under TTE the VIF sees exactly the tag's upper 64 bits, as two words; a stall inside them
	// zeroes QWC and the same tag is read again, its words resuming where they stopped.
	TEST_F(VifDma, TteWordsReachTheVifAndResumeAfterAStall)
	{
		PutTag(TAGS, 0, DMA_TAG_END, 0, VifCode(vifcmd::MARK, 0x33), VifCode(vifcmd::STCYCL, 0x0102));
		SetChannel(0, DMA_TADR, TAGS);
		Start(0, CHCR_DIR | CHCR_TTE | (DMA_MODE_CHAIN << CHCR_MOD_SHIFT));
		RunToEnd(0);
		EXPECT_EQ(EEHwRead32(VIF0_PAGE + VIF_REG_MARK), 0x33u);
		EXPECT_EQ(EEHwRead32(VIF0_PAGE + VIF_REG_CYCLE), 0x0102u);
		EXPECT_EQ(Channel(0, DMA_CHCR) & CHCR_STR, 0u);

		// An i-bit on the first TTE word stops the unit inside the tag.
		SetUp();
		PutTag(TAGS, 2, DMA_TAG_END, DATA, VifCode(vifcmd::NOP, 0, 0, true), VifCode(vifcmd::MARK, 0x44));
		SetChannel(0, DMA_TADR, TAGS);
		Start(0, CHCR_DIR | CHCR_TTE | (DMA_MODE_CHAIN << CHCR_MOD_SHIFT));
		Event(0);
		EXPECT_EQ(Channel(0, DMA_QWC), 0u);
		EXPECT_EQ(Channel(0, DMA_TADR), TAGS) << "the tag is read again";
		EXPECT_EQ(vif0State.wordOffset, 3u);
		EXPECT_EQ(vif0State.offsetPending, 1u);
		EXPECT_EQ(EEHwRead32(VIF0_PAGE + VIF_REG_MARK), 0u);
		// The interrupt stops the unit until STC.
		Event(0);
		EXPECT_NE(Stat(0) & VIF_STAT_INT, 0u);
		EXPECT_NE(EEHwRead32(INTC_STAT) & (1u << 4), 0u);
		VifEeWrite(0, VIF_REG_FBRST, VIF_FBRST_STC);
		RunToEnd(0);
		EXPECT_EQ(EEHwRead32(VIF0_PAGE + VIF_REG_MARK), 0x44u) << "the second word, once";
		EXPECT_EQ(Channel(0, DMA_CHCR) & CHCR_STR, 0u);
	}

	// The i-bit on MARK raises the interrupt but does not stop the unit.
	TEST_F(VifDma, IbitOnMarkDoesNotStop)
	{
		PutWords(DATA, {VifCode(vifcmd::MARK, 7, 0, true), VifCode(vifcmd::NOP), VifCode(vifcmd::NOP), VifCode(vifcmd::NOP),
						   VifCode(vifcmd::MARK, 8), 0, 0, 0});
		SetChannel(0, DMA_MADR, DATA);
		SetChannel(0, DMA_QWC, 2);
		Start(0, CHCR_DIR);
		Event(0);
		EXPECT_EQ(EEHwRead32(VIF0_PAGE + VIF_REG_MARK), 7u);
		Event(0);
		EXPECT_NE(Stat(0) & VIF_STAT_INT, 0u);
		EXPECT_EQ(Stat(0) & VIF_STAT_VIS, 0u);
		RunToEnd(0);
		EXPECT_EQ(EEHwRead32(VIF0_PAGE + VIF_REG_MARK), 8u);
	}

	// VIF1's download: 20 quadwords ready, QWC 32: 20 are read, 12 left, FQC 0 and a notice.
	TEST_F(VifDma, DownloadReadsWhatTheGsHas)
	{
		// A GS thread whose GS answers local-to-host reads with counting bytes.
		static const MTGS::GSFront countingGS = {
			[](const GSPrivilegedRegisters*) { return true; },
			[]() {},
			[](std::uint32_t, bool) {},
			[](int, GSFreezeData*) { return 0; },
			[](bool) {},
			[](const std::uint8_t*, std::uint32_t) {},
			[](std::uint8_t* destination, std::uint32_t qwords) {
				for (std::uint32_t i = 0; i < qwords * 16; i++)
					destination[i] = static_cast<std::uint8_t>(i);
			},
		};
		MTGS::SetGSFrontForTest(&countingGS);
		ASSERT_TRUE(MTGS::StartThread());
		struct CloseGS
		{
			~CloseGS()
			{
				MTGS::CloseThread();
				MTGS::SetGSFrontForTest(nullptr);
			}
		} closeGS;
		vif1State.downloadQwordsLeft = 20;
		SetChannel(1, DMA_MADR, DATA);
		SetChannel(1, DMA_QWC, 32);
		Start(1, 0);
		EXPECT_EQ(vif1State.dmaMode, 0u);
		LogCapture log(LogLevel::Verbose);
		Event(1);
		EXPECT_TRUE(log.contains("QWC left on VIF FIFO Reverse")) << log.text();
		EXPECT_EQ(Channel(1, DMA_QWC), 12u);
		EXPECT_EQ(Channel(1, DMA_MADR), DATA + 20 * 16);
		EXPECT_EQ((Stat(1) & VIF_STAT_FQC_MASK), 0u);
		EXPECT_EQ(vif1PendingCycles, 40u);
		EXPECT_EQ(EEmem[DATA + 5], 5u);
		EXPECT_EQ(EEmem[DATA + 319], static_cast<std::uint8_t>(319));
	}

	// DIRECT while PATH1 is active: the event comes back in 128 cycles, held.
	TEST_F(VifDma, DirectWaitsForPath2)
	{
		PutWords(DATA, {VifCode(vifcmd::DIRECT, 1), 1, 2, 3, 4, 0, 0, 0});
		SetChannel(1, DMA_MADR, DATA);
		SetChannel(1, DMA_QWC, 2);
		Start(1, CHCR_DIR);
		EEHwWrite32(GIF_STAT, GIF_APATH_PATH1 << GIF_STAT_APATH_SHIFT);
		Event(1);
		EXPECT_TRUE(GifPathBytes(1).empty());
		Event(1);
		EXPECT_TRUE(Pending(EE_EVENT_VIF1_DMA));
		EXPECT_EQ(cpuRegs.eventDelta[EE_EVENT_VIF1_DMA], 128);
		EXPECT_NE(cpuRegs.dmaStall & (1u << EE_EVENT_VIF1_DMA), 0u);
		EEHwWrite32(GIF_STAT, 0);
		cpuRegs.dmaStall = 0;
		RunToEnd(1);
		EXPECT_EQ(GifPathBytes(1).size(), 16u);
	}

	// A unit waiting for its VU polls every 128 cycles and goes on once the VU has stopped.
	TEST_F(VifDma, VuFinishEventsPollUntilTheVuStops)
	{
		VuAssembler a;
		const VuLabel loop = a.NewLabel();
		a.Bind(loop);
		a.Pair(NOP(), B(loop));
		a.Pair(NOP());
		vu.Load(0, a.Finish());
		vu.Start(0, 0);
		PutWords(DATA, {VifCode(vifcmd::FLUSHE), VifCode(vifcmd::MARK, 9), 0, 0});
		SetChannel(0, DMA_MADR, DATA);
		SetChannel(0, DMA_QWC, 1);
		Start(0, CHCR_DIR);
		Event(0);
		EXPECT_EQ(vif0State.waitingForVu, 1u);
		EXPECT_NE(Stat(0) & VIF_STAT_VEW, 0u);
		Event(0);
		EXPECT_TRUE(Pending(EE_EVENT_VIF0_VU_FINISH));
		EXPECT_EQ(cpuRegs.eventDelta[EE_EVENT_VIF0_VU_FINISH], 16);
		ClearEEInterrupt(EE_EVENT_VIF0_VU_FINISH);
		Vif0VuFinishEvent();
		EXPECT_EQ(cpuRegs.eventDelta[EE_EVENT_VIF0_VU_FINISH], 128);
		// The VU stops: the next poll resumes the transfer.
		VpuStat() &= ~VPU_STAT_VU0_RUNNING;
		ClearEEInterrupt(EE_EVENT_VIF0_VU_FINISH);
		cpuRegs.dmaStall = 0;
		Vif0VuFinishEvent();
		EXPECT_EQ(vif0State.waitingForVu, 0u);
		EXPECT_EQ(Stat(0) & VIF_STAT_VEW, 0u);
		RunToEnd(0);
		EXPECT_EQ(EEHwRead32(VIF0_PAGE + VIF_REG_MARK), 9u);
	}

	TEST_F(VifDma, Vif1NormalUnderStallControlSaysSo)
	{
		EEHwWrite32(D_CTRL, D_CTRL_DMAE | (D_CTRL_STD_VIF1 << D_CTRL_STD_SHIFT));
		SetChannel(1, DMA_MADR, DATA);
		SetChannel(1, DMA_QWC, 1);
		LogCapture log;
		Start(1, CHCR_DIR);
		EXPECT_TRUE(log.contains("DMA Stall Control on VIF1 normal not implemented - Report which game to OLVIX Team")) << log.text();
		EXPECT_EQ(vif1State.dmaMode, 1u);
	}
} // namespace

namespace
{
	using namespace kvex::test;

	constexpr std::uint32_t RING = 0x00300000;
	constexpr std::uint32_t RING_MASK = 0x3ff0;

	// VIF1 draining a 16 KB MFIFO ring at RING.
	class VifMfifo : public VifDma
	{
	protected:
		void SetUp() override
		{
			VifDma::SetUp();
			EEHwWrite32(D_CTRL, D_CTRL_DMAE | (D_CTRL_MFD_VIF1 << D_CTRL_MFD_SHIFT));
			EEHwWrite32(D_RBOR, RING);
			EEHwWrite32(D_RBSR, RING_MASK);
			SetChannel(1, DMA_TADR, RING);
			SetChannel(1, DMA_QWC, 0);
		}

		static void WritePosition(std::uint32_t address) { EEHwWrite32(DMA_SPR0_MADR, address); }

		// The ring is read through the physical map, which the EE bench builds.
		EeTestRig ee;

		static void Step()
		{
			ClearEEInterrupt(EE_EVENT_VIF1_MFIFO);
			Vif1MfifoInterrupt();
		}

		static void Drain()
		{
			for (int i = 0; i < 100 && (Channel(1, DMA_CHCR) & CHCR_STR) && Pending(EE_EVENT_VIF1_MFIFO) &&
							!(cpuRegs.dmaStall & (1u << EE_EVENT_VIF1_MFIFO));
				 i++)
				Step();
		}
	};

	// Fewer than 16 bytes at TADR: the drain waits, then signals the ring empty without a tag.
	TEST_F(VifMfifo, AnEmptyRingWaits)
	{
		WritePosition(RING + 8);
		Start(1, CHCR_DIR | (DMA_MODE_CHAIN << CHCR_MOD_SHIFT));
		Step();
		EXPECT_NE(vif1State.inProgress & VIF_IN_PROGRESS_MFIFO_EMPTY, 0u);
		EXPECT_EQ(cpuRegs.eventDelta[EE_EVENT_VIF1_MFIFO], 4);
		Step();
		EXPECT_NE(EEHwRead32(D_STAT) & D_STAT_MEIS, 0u);
		EXPECT_NE(cpuRegs.dmaStall & (1u << EE_EVENT_VIF1_MFIFO), 0u);
		EXPECT_EQ(Channel(1, DMA_TADR), RING) << "no tag was read";
	}

	// A cnt tag whose data runs past the ring end: fed up to the end, then from the start; MADR
	// and TADR end past the data, wrapped.
	TEST_F(VifMfifo, DataPastTheRingEndWraps)
	{
		const std::uint32_t tag_at = RING + RING_MASK - 16;
		PutTag(tag_at, 2, DMA_TAG_CNT, 0);
		PutWords(RING + RING_MASK, {VifCode(vifcmd::MARK, 1), VifCode(vifcmd::NOP), VifCode(vifcmd::NOP), VifCode(vifcmd::NOP)});
		PutWords(RING, {VifCode(vifcmd::MARK, 2), VifCode(vifcmd::NOP), VifCode(vifcmd::NOP), VifCode(vifcmd::NOP)});
		// refe moves TADR past itself, onto the write position.
		PutTag(RING + 16, 0, DMA_TAG_REFE, 0);
		SetChannel(1, DMA_TADR, tag_at);
		WritePosition(RING + 32);
		Start(1, CHCR_DIR | (DMA_MODE_CHAIN << CHCR_MOD_SHIFT));
		Step();
		EXPECT_EQ(Channel(1, DMA_MADR), RING + RING_MASK);
		Step();
		EXPECT_EQ(EEHwRead32(VIF1_PAGE + VIF_REG_MARK), 2u);
		EXPECT_EQ(Channel(1, DMA_MADR), RING + 16);
		EXPECT_EQ(Channel(1, DMA_TADR), RING + 16);
		Drain();
		EXPECT_EQ(Channel(1, DMA_CHCR) & CHCR_STR, 0u);
		EXPECT_EQ(Channel(1, DMA_TADR), RING + 32);
		EXPECT_NE(EEHwRead32(D_STAT) & D_STAT_MEIS, 0u) << "the ring is drained: TADR met the write position";
	}

	// A ref tag pointing outside the ring: its data is translated and fed as a normal block.
	TEST_F(VifMfifo, RefDataOutsideTheRingIsReadFromMemory)
	{
		PutWords(DATA, {VifCode(vifcmd::MARK, 5), 0, 0, 0});
		PutTag(RING, 1, DMA_TAG_REF, DATA);
		PutTag(RING + 16, 0, DMA_TAG_END, 0);
		WritePosition(RING + 48);
		Start(1, CHCR_DIR | (DMA_MODE_CHAIN << CHCR_MOD_SHIFT));
		Step();
		EXPECT_EQ(Channel(1, DMA_MADR), DATA);
		Step();
		EXPECT_EQ(EEHwRead32(VIF1_PAGE + VIF_REG_MARK), 5u);
		Drain();
		EXPECT_EQ(Channel(1, DMA_CHCR) & CHCR_STR, 0u);
		EXPECT_EQ(Channel(1, DMA_TADR), RING + 16) << "end leaves TADR on itself";
		EXPECT_EQ(EEHwRead32(D_STAT) & D_STAT_MEIS, 0u) << "TADR short of the write position";
	}

	// A tag address that maps nowhere: "Vif1 Tag BUSERR", the bus error, and the end of the
	// transfer; nothing is read through it.
	TEST_F(VifMfifo, AnUntranslatableTagEndsTheTransfer)
	{
		// The GS's privileged registers: served by handlers, not memory.
		EEHwWrite32(D_RBOR, 0x12000000);
		SetChannel(1, DMA_TADR, 0x12000000);
		WritePosition(0x12000100);
		Start(1, CHCR_DIR | (DMA_MODE_CHAIN << CHCR_MOD_SHIFT));
		LogCapture log;
		Step();
		EXPECT_TRUE(log.contains("Vif1 Tag BUSERR")) << log.text();
		EXPECT_NE(EEHwRead32(D_STAT) & D_STAT_BEIS, 0u);
		Step();
		EXPECT_EQ(Channel(1, DMA_CHCR) & CHCR_STR, 0u);
		EXPECT_NE(EEHwRead32(D_STAT) & (1u << DMAC_CHANNEL_VIF1), 0u);
	}
} // namespace
