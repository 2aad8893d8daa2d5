// The VIF register pages and state records: EE reads and writes with their side effects (FBRST
// in all its combinations, STC, MARK, VIF1's FIFO direction, ROW/COL with and without the VU
// thread), the resets, and the save-state sections, round trips and doctored streams alike.

#include "core/Config/OlvixConfig.h"
#include "core/EE/R5900.h"
#include "core/EE/R5900Events.h"
#include "core/HW/Dmac.h"
#include "core/HW/GifUnit.h"
#include "core/VIF/Vif.h"
#include "core/VIF/VifUnpack.h"
#include "core/VMManager/SaveState.h"
#include "core/VU/VUThread.h"

#include "LogCapture.h"
#include "VifTestAccess.h"
#include "VifTestHelpers.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fmt/format.h>
#include <vector>

namespace
{
	using namespace kvex::test;

	// The FBRST test writes a word here and expects zero after VIF0's reset, which shows that the
	// reset clears the FIFO word as well as the register page.
	constexpr std::uint32_t VIF0_FIFO = 0x10004000;
	// Length of the tag that opens a save-state section. The doctored streams count their byte
	// offsets from its end, so a different tag length would send their patches to the wrong
	// fields.
	constexpr std::uint32_t TAG_BYTES = 32;

	// Puts a value straight into the page. Going through VifEeWrite would not do for setup: VIF0
	// drops STAT writes there, and VIF1 acts on the direction bit.
	void SetStat(int unit, std::uint32_t value)
	{
		EEHwWrite32(VifPageOf(unit) + VIF_REG_STAT, value);
	}

	bool EventPending(std::uint32_t n)
	{
		return (cpuRegs.pendingEvents & (1u << n)) != 0;
	}

	class VifRegisters : public testing::Test
	{
	protected:
		void SetUp() override
		{
			std::memset(EEHardwareRegisters, 0, sizeof(EEHardwareRegisters));
			std::memset(&cpuRegs, 0, sizeof(cpuRegs));
			// The memset leaves cycle 0 as the next event, so it is moved to the largest signed
			// 32-bit value, far from the current cycle.
			cpuRegs.nextEventCycle = 0x7fffffff;
			ResetVif0State();
			ResetVif1State();
			vu1Thread.Reset();
			vif0PendingCycles = 0;
			vif1PendingCycles = 0;
			m_savedRecompiler = CurrentConfig.Cpu.Recompiler.Bits;
			m_savedSpeedhacks = CurrentConfig.Speedhacks.Bits;
			UseVuThread(false);
		}

		void TearDown() override
		{
			CurrentConfig.Cpu.Recompiler.Bits = m_savedRecompiler;
			CurrentConfig.Speedhacks.Bits = m_savedSpeedhacks;
			// The records are globals, and several tests leave them full of patterns. Clearing
			// them here keeps those values out of whatever runs next.
			ResetVif0State();
			ResetVif1State();
		}

		// Both flags go on or off together. Turning them off does not close the thread, so a test
		// can switch back to the record in the middle, as RowColReadsAndWrites does.
		static void UseVuThread(bool on)
		{
			CurrentConfig.Cpu.Recompiler.EnableVU1 = on;
			CurrentConfig.Speedhacks.vuThread = on;
			// The VM opens the thread before anything is queued for it.
			if (on)
				vu1Thread.Open();
		}

		// A running transfer with work left and both units' command state in use.
		static void StartTransfer(int unit)
		{
			EEHwWrite32(ChannelOf(unit) + DMA_CHCR, CHCR_STR | CHCR_DIR);
			EEHwWrite32(ChannelOf(unit) + DMA_QWC, 5);
			VifState& vif = VifStateOfUnit(unit);
			vif.command = 0x6c;
			vif.cmdWordsLeft = 12;
			// Two bits, because the units differ: VIF0's FBRST reset drops both, while VIF1's
			// keeps the MFIFO-empty one.
			vif.inProgress = VIF_IN_PROGRESS_BLOCK | VIF_IN_PROGRESS_MFIFO_EMPTY;
			for (std::uint32_t j = 0; j < 4; j++)
			{
				// ROW and COL get different values per index, so a cleared, swapped or shifted
				// register shows up in the comparison.
				vif.row[j] = 0x100 + j;
				vif.col[j] = 0x200 + j;
			}
		}

	private:
		std::uint32_t m_savedRecompiler = 0;
		std::uint32_t m_savedSpeedhacks = 0;
	};

	// FBRST with RST, FBK, STP and STC: the force break, the stop and the cancel act, then the
	// reset leaves STAT as it leaves it; ROW and COL survive.
	TEST_F(VifRegisters, FbrstWithAllFourBitsEndsInTheReset)
	{
		for (int unit = 0; unit < 2; unit++)
		{
			SCOPED_TRACE(fmt::format("VIF{}", unit));
			// The second pass needs a fresh start, since the first has changed the DMAC, GIF and
			// event state that both units share.
			SetUp();
			StartTransfer(unit);
			// Enough bits to tell the two resets apart: VIF0 keeps MRK and DBF and loses the rest,
			// while VIF1 ends with STAT at 0.
			SetStat(unit, VIF_STAT_VPS_RUNNING | VIF_STAT_MRK | VIF_STAT_DBF | VIF_STAT_ER0 | (3u << VIF_STAT_FQC_SHIFT));
			EEHwWrite32(VifPageOf(unit) + VIF_REG_ERR, 7);
			EEHwWrite32(VifPageOf(unit) + VIF_REG_MSKPATH3, 1);
			// Set for both units, though it belongs to the PATH3 mask: VIF0's reset must leave it
			// alone, and VIF1's must clear it together with MSKPATH3.
			EEHwWrite32(GIF_STAT, GIF_STAT_M3P);
			EEHwWrite32(VIF0_FIFO, 0xdeadbeef);
			LogCapture log;
			VifEeWrite(unit, VIF_REG_FBRST, VIF_FBRST_RST | VIF_FBRST_FBK | VIF_FBRST_STP | VIF_FBRST_STC);

			EXPECT_TRUE(log.contains(fmt::format("vif{} force break", unit))) << log.text();
			const VifState& vif = VifStateOfUnit(unit);
			EXPECT_EQ(vif.command, 0u);
			EXPECT_EQ(vif.cmdWordsLeft, 0u);
			// STP alone on a running channel would leave this at 1, as the table in the next test
			// shows. With STC and RST in the same write it must be back at 0.
			EXPECT_EQ(vif.stalled, 0u);
			for (std::uint32_t j = 0; j < 4; j++)
			{
				EXPECT_EQ(vif.row[j], 0x100 + j);
				EXPECT_EQ(vif.col[j], 0x200 + j);
			}
			EXPECT_EQ(EEHwRead32(VifPageOf(unit) + VIF_REG_ERR), 0u);
			EXPECT_EQ(EEHwRead32(VifPageOf(unit) + VIF_REG_FBRST), 0u) << "FBRST is not stored";
			if (unit == 0)
			{
				EXPECT_EQ(Stat(0), VIF_STAT_MRK | VIF_STAT_DBF);
				EXPECT_EQ(vif.transferDone, 1u);
				EXPECT_EQ(vif.inProgress, 0u);
				EXPECT_EQ(EEHwRead32(DMA_VIF0_BASE + DMA_QWC), 0u);
				// The channel loses STR and keeps its direction bit, so the reset ends the
				// transfer without wiping CHCR.
				EXPECT_EQ(EEHwRead32(DMA_VIF0_BASE + DMA_CHCR), CHCR_DIR);
				EXPECT_EQ(EEHwRead32(VIF0_FIFO), 0u);
				EXPECT_FALSE(EventPending(EE_EVENT_VIF0_DMA)) << "the cancel's event went with the reset";
				EXPECT_EQ(EEHwRead32(GIF_STAT), GIF_STAT_M3P);
			}
			else
			{
				EXPECT_EQ(Stat(1), 0u);
				EXPECT_EQ(vif.inProgress, VIF_IN_PROGRESS_MFIFO_EMPTY);
				EXPECT_EQ(EEHwRead32(VifPageOf(1) + VIF_REG_MSKPATH3), 0u);
				EXPECT_EQ(EEHwRead32(GIF_STAT), 0u);
				EXPECT_EQ(EEHwRead32(DMA_VIF1_BASE + DMA_QWC), 5u) << "VIF1's reset leaves the channel";
				EXPECT_TRUE(EventPending(EE_EVENT_VIF1_DMA)) << "scheduled by the cancel";
			}
		}
	}

	// Each FBRST bit alone.
	TEST_F(VifRegisters, FbrstBitsOneByOne)
	{
		struct Case
		{
			const char* name;
			int unit;
			std::uint32_t bits;
			std::uint32_t stat_before;
			bool running;
			// Value for D_CTRL's MFD field. It is 2 in the row where VIF1 drains the ring, and
			// there the cancel must schedule the MFIFO event instead of the plain DMA one.
			std::uint32_t mfd;
			std::uint32_t stat_after;
			std::uint8_t stalled;
			std::uint32_t stall_reason;
			// The one event that must be pending afterwards, or -1, which matches no event number,
			// when nothing may be scheduled.
			int event;
		};
		const std::uint32_t vps = VIF_STAT_VPS_RUNNING;
		// In the "through the FIFO" rows the channel is not running, so VIF1 records the stall
		// reason but stays unstalled. VIF0's force break sets neither. STC clears the stop,
		// interrupt and error bits but keeps VPS and FDR, and it restarts the channel if that is
		// running and not downloading.
		const Case cases[] = {
			{"VIF0 force break", 0, VIF_FBRST_FBK, vps, true, 0, VIF_STAT_VFS, 0, 0, -1},
			{"VIF1 force break", 1, VIF_FBRST_FBK, vps, true, 0, VIF_STAT_VFS, 1, VIF_STALL_STOP, -1},
			{"VIF1 force break through the FIFO", 1, VIF_FBRST_FBK, vps, false, 0, VIF_STAT_VFS, 0, VIF_STALL_STOP, -1},
			{"VIF0 stop", 0, VIF_FBRST_STP, vps, true, 0, VIF_STAT_VSS, 1, VIF_STALL_STOP, -1},
			{"VIF1 stop through the FIFO", 1, VIF_FBRST_STP, vps, false, 0, VIF_STAT_VSS, 0, VIF_STALL_STOP, -1},
			{"STC with nothing stopped", 0, VIF_FBRST_STC, VIF_STAT_ER0 | VIF_STAT_ER1 | vps, true, 0, vps, 0, 0, -1},
			{"VIF0 STC after a stop", 0, VIF_FBRST_STC, VIF_STAT_VSS | VIF_STAT_INT, true, 0, 0, 0, 0, EE_EVENT_VIF0_DMA},
			{"VIF0 STC, channel idle", 0, VIF_FBRST_STC, VIF_STAT_VIS, false, 0, 0, 0, 0, -1},
			{"VIF1 STC after a stop", 1, VIF_FBRST_STC, VIF_STAT_VFS, true, 0, 0, 0, 0, EE_EVENT_VIF1_DMA},
			{"VIF1 STC, MFIFO drain", 1, VIF_FBRST_STC, VIF_STAT_VFS, true, 2, 0, 0, 0, EE_EVENT_VIF1_MFIFO},
			{"VIF1 STC while downloading", 1, VIF_FBRST_STC, VIF_STAT_VFS | VIF_STAT_FDR, true, 0, VIF_STAT_FDR, 0, 0, -1},
		};
		for (const Case& c : cases)
		{
			SCOPED_TRACE(c.name);
			SetUp();
			EEHwWrite32(ChannelOf(c.unit) + DMA_CHCR, c.running ? CHCR_STR : 0);
			EEHwWrite32(D_CTRL, c.mfd << D_CTRL_MFD_SHIFT);
			SetStat(c.unit, c.stat_before);
			(c.unit == 0 ? vif0PendingCycles : vif1PendingCycles) = 77;
			VifEeWrite(c.unit, VIF_REG_FBRST, c.bits);
			EXPECT_EQ(Stat(c.unit), c.stat_after);
			EXPECT_EQ(VifStateOfUnit(c.unit).stalled, c.stalled);
			EXPECT_EQ(VifStateOfUnit(c.unit).stallReason, c.stall_reason);
			// Checking all three events on every row also catches a cancel that wakes the wrong
			// unit or the wrong kind of transfer.
			for (const std::uint32_t e : {EE_EVENT_VIF0_DMA, EE_EVENT_VIF1_DMA, EE_EVENT_VIF1_MFIFO})
				EXPECT_EQ(EventPending(e), static_cast<int>(e) == c.event) << "event " << e;
			// The count starts at 77 so that zeroed and untouched can be told apart. STC on a
			// stopped unit drops the cycles still owed; FBK, STP, or STC with nothing stopped must
			// leave 77.
			const bool cancelled = (c.bits & VIF_FBRST_STC) && (c.stat_before & VIF_STAT_STOPPED);
			EXPECT_EQ(c.unit == 0 ? vif0PendingCycles : vif1PendingCycles, cancelled ? 0u : 77u);
		}
	}

	// MARK: the write clears STAT.MRK and is stored; writes off a slot start and plain registers
	// are stored too; FBRST and STAT of VIF0 are not.
	TEST_F(VifRegisters, WritesStoreWhatTheyDoNotHandle)
	{
		for (int unit = 0; unit < 2; unit++)
		{
			SetStat(unit, VIF_STAT_MRK | VIF_STAT_DBF);
			VifEeWrite(unit, VIF_REG_MARK, 0x1234);
			EXPECT_EQ(Stat(unit), VIF_STAT_DBF);
			EXPECT_EQ(EEHwRead32(VifPageOf(unit) + VIF_REG_MARK), 0x1234u);
			VifEeWrite(unit, VIF_REG_CYCLE, 0x0204);
			EXPECT_EQ(EEHwRead32(VifPageOf(unit) + VIF_REG_CYCLE), 0x0204u);
			// ROW slots are 16 bytes apart and only the first word of a slot is the register. R0 +
			// 4 falls inside the slot, so it is plain page storage and row[0] stays 0.
			VifEeWrite(unit, VIF_REG_R0 + 4, 0x55);
			EXPECT_EQ(EEHwRead32(VifPageOf(unit) + VIF_REG_R0 + 4), 0x55u);
			EXPECT_EQ(VifStateOfUnit(unit).row[0], 0u);
			EXPECT_EQ(VifEeRead(unit, VIF_REG_R0 + 4), 0x55u) << "off a slot start reads the page";
		}
		// VIF0 ignores this write, so STAT still holds the DBF left by the loop's first pass. The
		// check depends on running after that loop.
		VifEeWrite(0, VIF_REG_STAT, 0xffffffff);
		EXPECT_EQ(Stat(0), VIF_STAT_DBF);
	}

	// ROW and COL: VIF0's change only its record; VIF1's reach the VU thread's copy in use, and
	// its reads come from that copy.
	TEST_F(VifRegisters, RowColReadsAndWrites)
	{
		for (std::uint32_t j = 0; j < 4; j++)
		{
			VifEeWrite(0, VIF_REG_R0 + 16 * j, 0x10 + j);
			VifEeWrite(0, VIF_REG_C0 + 16 * j, 0x20 + j);
		}
		for (std::uint32_t j = 0; j < 4; j++)
		{
			EXPECT_EQ(vif0State.row[j], 0x10 + j);
			EXPECT_EQ(vif0State.col[j], 0x20 + j);
			EXPECT_EQ(VifEeRead(0, VIF_REG_R0 + 16 * j), 0x10 + j);
			EXPECT_EQ(VifEeRead(0, VIF_REG_C0 + 16 * j), 0x20 + j);
			EXPECT_EQ(EEHwRead32(VIF0_PAGE + VIF_REG_R0 + 16 * j), 0u) << "the page slot is not used";
			// VIF0's writes must not leak into VIF1's record or the thread's copy, which is why
			// both are checked for zero here.
			EXPECT_EQ(vu1Thread.vifState.row[j], 0u);
			EXPECT_EQ(vif1State.row[j], 0u);
		}

		UseVuThread(true);
		// Slots are found by dividing by 16: offset 32 is ROW 2 and offset 48 is COL 3.
		VifEeWrite(1, VIF_REG_R0 + 32, 0xabc);
		VifEeWrite(1, VIF_REG_C0 + 48, 0xdef);
		EXPECT_EQ(vif1State.row[2], 0xabcu);
		// The record changes at once, but the thread's copy changes when the thread handles the
		// queued write. Reading the copy before this wait would be a race.
		vu1Thread.WaitUntilIdle();
		EXPECT_EQ(vu1Thread.vifState.row[2], 0xabcu);
		EXPECT_EQ(vu1Thread.vifState.col[3], 0xdefu);
		// The thread's copy is what the EE reads back.
		vu1Thread.vifState.row[2] = 0x777;
		// The copy now holds 0x777 and the record 0xabc, so the value read tells which one was
		// used. With the thread switched off, the same read must give 0xabc again.
		EXPECT_EQ(VifEeRead(1, VIF_REG_R0 + 32), 0x777u);
		UseVuThread(false);
		EXPECT_EQ(VifEeRead(1, VIF_REG_R0 + 32), 0xabcu);
	}

	// VIF1's FIFO direction: a change ends a running transfer unless it is interrupted with
	// nothing left; FDR sets FQC from the download, clearing it reschedules a running channel.
	TEST_F(VifRegisters, Vif1FifoDirection)
	{
		struct Case
		{
			const char* name;
			std::uint32_t stat_before;
			std::uint32_t qwc;
			std::uint32_t write;
			// Whether the write ends the transfer: STR and QWC go to 0, the channel's interrupt is
			// raised in D_STAT and the pending events are dropped.
			bool ends;
			std::uint32_t stat_after;
		};
		// FQC comes out as 16 although 40 quadwords are waiting, so the count is capped. The "no
		// change" row starts with FQC 0 and still gets 16, and the low bits 0x3 it writes do not
		// reach STAT.
		const Case cases[] = {
			{"to memory, transfer running", 0, 4, VIF_STAT_FDR, true, VIF_STAT_FDR | (16u << VIF_STAT_FQC_SHIFT)},
			{"interrupted, nothing left", VIF_STAT_INT, 0, VIF_STAT_FDR, false, VIF_STAT_INT | VIF_STAT_FDR | (16u << VIF_STAT_FQC_SHIFT)},
			{"interrupted, work left", VIF_STAT_INT, 3, VIF_STAT_FDR, true, VIF_STAT_INT | VIF_STAT_FDR | (16u << VIF_STAT_FQC_SHIFT)},
			{"back from memory", VIF_STAT_FDR | (5u << VIF_STAT_FQC_SHIFT), 0, 0, true, 0},
			{"no change", VIF_STAT_FDR, 4, VIF_STAT_FDR | 0x3, false, VIF_STAT_FDR | (16u << VIF_STAT_FQC_SHIFT)},
		};
		for (const Case& c : cases)
		{
			SCOPED_TRACE(c.name);
			SetUp();
			vif1State.downloadQwordsLeft = 40;
			EEHwWrite32(DMA_VIF1_BASE + DMA_CHCR, CHCR_STR);
			EEHwWrite32(DMA_VIF1_BASE + DMA_QWC, c.qwc);
			SetStat(1, c.stat_before);
			// Planted so that its removal can be seen; it must survive in the rows where the
			// transfer goes on.
			ScheduleEEInterrupt(EE_EVENT_VIF1_MFIFO, 1000);
			VifEeWrite(1, VIF_REG_STAT, c.write);
			EXPECT_EQ(Stat(1), c.stat_after);
			EXPECT_EQ((EEHwRead32(DMA_VIF1_BASE + DMA_CHCR) & CHCR_STR) == 0, c.ends);
			EXPECT_EQ((EEHwRead32(D_STAT) & (1u << DMAC_CHANNEL_VIF1)) != 0, c.ends);
			EXPECT_EQ(EventPending(EE_EVENT_VIF1_MFIFO), !c.ends) << "events 1 and 10 go with the transfer";
			EXPECT_EQ(EEHwRead32(DMA_VIF1_BASE + DMA_QWC), c.ends ? 0u : c.qwc);
		}

		// FDR cleared with the channel still running: the DMA event comes at once.
		SetUp();
		// INT with QWC 0 is the case that spares the transfer. Without INT the direction change
		// would clear STR, and there would be no running channel to reschedule.
		SetStat(1, VIF_STAT_FDR | VIF_STAT_INT);
		EEHwWrite32(DMA_VIF1_BASE + DMA_CHCR, CHCR_STR);
		VifEeWrite(1, VIF_REG_STAT, 0);
		EXPECT_EQ(Stat(1), VIF_STAT_INT);
		EXPECT_TRUE(EventPending(EE_EVENT_VIF1_DMA));
		EXPECT_EQ(cpuRegs.eventDelta[EE_EVENT_VIF1_DMA], 0);
	}

	// The reset clears the whole record (ROW and COL too), the page and the buffered UNPACK data.
	TEST_F(VifRegisters, StateResetClearsEverything)
	{
		for (int unit = 0; unit < 2; unit++)
		{
			StartTransfer(unit);
			for (std::uint32_t reg = 0; reg < VIF_PAGE_RESET_BYTES; reg += 4)
				EEHwWrite32(VifPageOf(unit) + reg, 0xffffffff);
			// A guard word just past the reset range, which catches a reset that clears too much.
			EEHwWrite32(VifPageOf(unit) + VIF_PAGE_RESET_BYTES, 0x5a5a5a5a);
			VifUnpackCacheOf(unit).partialBytes = 48;
			VifUnpackCacheOf(unit).partialBuffer[0] = 1;
			unit == 0 ? ResetVif0State() : ResetVif1State();
			const VifState zero = {};
			// Compares the whole record, so ROW and COL must be zero here, unlike after FBRST's
			// reset, which keeps them.
			EXPECT_EQ(std::memcmp(&VifStateOfUnit(unit), &zero, sizeof(zero)), 0);
			for (std::uint32_t reg = 0; reg < VIF_PAGE_RESET_BYTES; reg += 4)
				EXPECT_EQ(EEHwRead32(VifPageOf(unit) + reg), 0u) << reg;
			EXPECT_EQ(EEHwRead32(VifPageOf(unit) + VIF_PAGE_RESET_BYTES), 0x5a5a5a5au);
			EXPECT_EQ(VifUnpackCacheOf(unit).partialBytes, 0u);
			EXPECT_EQ(VifUnpackCacheOf(unit).partialBuffer[0], 0u);
			// The cache is cleared but must still know its unit. The pass for VIF1 is the one that
			// would notice a plain zeroing.
			EXPECT_EQ(VifUnpackCacheOf(unit).unit, static_cast<std::uint32_t>(unit));
		}
	}

	// Adds save-state helpers to the register fixture. Tests fill a unit, save it into a byte
	// vector, call SetUp to wipe the live state, and load the vector back.
	class VifFreeze : public VifRegisters
	{
	protected:
		// One function serves both directions: it saves when given a memSavingState and loads when
		// given a memLoadingState. The result is false when a section is refused.
		static bool Freeze(int unit, SaveStateBase& state) { return unit == 0 ? FreezeVif0Dma(state) : FreezeVif1Dma(state); }

		// A state with every field set, and optionally bytes of a split UNPACK.
		static void Fill(int unit, std::uint32_t partial_bytes)
		{
			VifState& vif = VifStateOfUnit(unit);
			std::uint8_t* bytes = reinterpret_cast<std::uint8_t*>(&vif);
			// Neighbouring bytes differ by 7 and the pattern repeats only after 256 bytes, so a
			// field restored from the wrong place does not compare equal.
			for (std::size_t i = 0; i < sizeof(VifState); i++)
				bytes[i] = static_cast<std::uint8_t>(i * 7 + 1);
			// The loader checks these fields, so the pattern must give way to valid values. At
			// offset 0x78 it would leave a low byte of 120 * 7 + 1 = 841, or 73 modulo 256, far
			// beyond the largest word offset of 3, and the round trip would fail.
			vif.wordOffset = 2;
			vif.phase = 1;
			vif.command = 0x6c;
			vif.cmdWordsLeft = 8;
			(unit == 0 ? vif0PendingCycles : vif1PendingCycles) = 1234;
			VifUnpackCache& cache = VifUnpackCacheOf(unit);
			cache.partialBytes = partial_bytes;
			for (std::uint32_t i = 0; i < partial_bytes; i++)
				cache.partialBuffer[i] = static_cast<std::uint8_t>(0x80 + i);
		}
	};

	TEST_F(VifFreeze, SectionsRoundTripWithAndWithoutBufferedBytes)
	{
		for (int unit = 0; unit < 2; unit++)
		{
			for (const std::uint32_t partial : {0u, 24u})
			{
				SCOPED_TRACE(fmt::format("VIF{} with {} buffered bytes", unit, partial));
				SetUp();
				Fill(unit, partial);
				const VifState saved = VifStateOfUnit(unit);
				std::vector<std::uint8_t> stream;
				memSavingState saver(stream);
				ASSERT_TRUE(Freeze(unit, saver));
				// 184 bytes without buffered data and 208 with 24. The fixed 152 pins the layout,
				// so a change to the size of VifState shows up here, and the offsets in the
				// doctored cases then need another look.
				EXPECT_EQ(stream.size(), TAG_BYTES + 152 + partial);

				// Wipes the live state so that the values compared below can only have come from
				// the stream.
				SetUp();
				memLoadingState loader(stream);
				ASSERT_TRUE(Freeze(unit, loader));
				EXPECT_EQ(std::memcmp(&VifStateOfUnit(unit), &saved, sizeof(saved)), 0);
				EXPECT_EQ(unit == 0 ? vif0PendingCycles : vif1PendingCycles, 1234u);
				EXPECT_EQ(VifUnpackCacheOf(unit).partialBytes, partial);
				for (std::uint32_t i = 0; i < partial; i++)
					EXPECT_EQ(VifUnpackCacheOf(unit).partialBuffer[i], static_cast<std::uint8_t>(0x80 + i));

				// The other unit's section does not load here.
				memLoadingState wrong(stream);
				EXPECT_FALSE(unit == 0 ? FreezeVif1Dma(wrong) : FreezeVif0Dma(wrong));
			}
		}
	}

	// Doctored streams fail before anything is taken: a byte count beyond the buffer, a word
	// offset beyond 3, a phase beyond 1, an open UNPACK whose words would not fit, a short stream.
	TEST_F(VifFreeze, DoctoredSectionsChangeNothing)
	{
		struct Case
		{
			const char* name;
			std::size_t offset;
			std::uint32_t value;
			// Bytes to drop from the end of the stream. When it is 0, the four bytes at offset are
			// overwritten with value instead.
			std::size_t cut;
		};
		// The record starts 4 bytes after the tag, at 36, and the buffered byte count follows it
		// directly. The cases add fixed offsets inside VifState, which must move with its fields.
		const std::size_t state_at = TAG_BYTES + 4;
		const std::size_t count_at = state_at + sizeof(VifState);
		const Case cases[] = {
			{"byte count 4097", count_at, 4097, 0},
			{"word offset 4", state_at + 0x78, 4, 0},
			{"phase 2", state_at + 0x34, 2, 0},
			{"open UNPACK beyond the buffer", state_at + 0x24, 1020, 0},
			{"short stream", 0, 0, 10},
		};
		for (const Case& c : cases)
		{
			SCOPED_TRACE(c.name);
			SetUp();
			// The 24 buffered bytes matter to the open UNPACK case: 1020 words are 4080 bytes,
			// which would fit in 4096 alone, but 24 more make 4104.
			Fill(1, 24);
			std::vector<std::uint8_t> stream;
			memSavingState saver(stream);
			ASSERT_TRUE(FreezeVif1Dma(saver));
			if (c.cut != 0)
				stream.resize(stream.size() - c.cut);
			else
				std::memcpy(stream.data() + c.offset, &c.value, sizeof(c.value));

			SetUp();
			// Markers that differ from what the stream holds (1234 cycles, 24 buffered bytes). If
			// the loader copied anything before finishing its checks, one of them would be
			// overwritten.
			vif1State.row[0] = 0x42;
			vif1PendingCycles = 9;
			VifUnpackCacheOf(1).partialBytes = 0;
			memLoadingState loader(stream);
			EXPECT_FALSE(FreezeVif1Dma(loader));
			EXPECT_EQ(vif1State.row[0], 0x42u);
			EXPECT_EQ(vif1PendingCycles, 9u);
			EXPECT_EQ(VifUnpackCacheOf(1).partialBytes, 0u);
		}
	}
} // namespace
