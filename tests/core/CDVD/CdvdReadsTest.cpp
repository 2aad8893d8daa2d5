/*
 * Drives the emulated disc drive through its registers and checks what reaches IOP RAM, the
 * interrupt flags and the event schedule. A typical test starts DMA channel 3, sends a command
 * with its parameters, steps drive events until completion and compares memory with a pattern that
 * depends on the sector number. Delay tests look at the delay just scheduled instead. Drive state,
 * configuration and IOP memory are globals, so several loops reset the drive or remount the disc
 * for each case, and the completion flag is acknowledged before a follow-up command. The last
 * tests carry the drive through a save state.
 */
#include "CdvdDriveFixture.h"

#include "core/CDVD/PsxCdromState.h"
#include "core/VMManager/SaveState.h"

#include <cmath>
#include <cstring>

namespace kvex::test
{
	namespace
	{
		constexpr std::uint32_t DEST = 0x10000;

		TEST_F(CdvdDriveTest, CdReadDeliversSectorsThroughDma3AndCompletes)
		{
			// Room for four blocks of 512 words, 8192 bytes, which is exactly the four 2048-byte
			// sectors the command asks for. A shorter channel would leave the drive waiting, as
			// the test with one block for two sectors shows.
			StartDma(DEST, 512, 4);
			ReadCommand(0x06, 100, 4, 0x05);
			ASSERT_TRUE(RunUntilComplete());
			for (std::uint32_t i = 0; i < 4; i++)
				EXPECT_EQ(std::memcmp(Ram(DEST + i * 2048), SectorPattern(100 + i).data(), 2048), 0) << i;
			EXPECT_EQ(CdvdState.ReadyFlags, CDVD_READY_IDLE);
			EXPECT_EQ(CdvdState.HeadSector, 104u);
			ASSERT_EQ(m_rig.DmaCompletions().size(), 1u);
			EXPECT_EQ(m_rig.DmaCompletions()[0].channel, 3u);
			EXPECT_EQ(IopHwRead32(IopDmaChannelBase(3) + IOP_DMA_CHCR) & IOP_CHCR_BUSY, 0u);
		}

		TEST_F(CdvdDriveTest, SeekDelaysByDistanceAndTheFastSwitchHalvesOnlyBelowAFullSeek)
		{
			struct Case
			{
				std::uint32_t target;
				bool fast;
				// Delays are in IOP cycles at 36,864,000 a second, so 1,105,920 is 30 ms and
				// 3,686,400 is 100 ms. The fast switch halves the first to 552,960 and leaves the
				// second as it is.
				std::int32_t expected;
			};
			// From the head at 0 on a CD: 10 sectors is a fast seek, 5000 a full one.
			const Case cases[] = {{10, false, 1105920}, {10, true, 552960}, {5000, false, 3686400}, {5000, true, 3686400}};
			for (const Case& c : cases)
			{
				ReadyDrive();
				CdvdState.HeadSector = 0;
				CurrentConfig.Speedhacks.fastCDVD = c.fast;
				ReadCommand(0x06, c.target, 1, 0x05);
				EXPECT_EQ(m_rig.IopEventDelay(IOP_EVENT_CDVD_READ), c.expected) << c.target << " " << c.fast;
			}
			// The fast switch is still on from the last case. One cycle below a full seek is
			// halved and rounded down, 3,686,399 to 1,843,199, while a delay of 1 stays 1 instead
			// of becoming 0.
			EXPECT_EQ(CdvdAdjustDelay(3686399), 1843199u);
			EXPECT_EQ(CdvdAdjustDelay(1), 1u);
		}

		TEST_F(CdvdDriveTest, ReadAtTheHeadWithAFullBufferTakesOneTransferTime)
		{
			CdvdState.HeadSector = 100;
			CdvdState.BufferedSectors = 16;
			ReadCommand(0x06, 100, 1, 0x05);
			// No distance to cover and data already buffered leave only the transfer: 512 words at
			// 12 cycles each, 6144.
			EXPECT_EQ(m_rig.IopEventDelay(IOP_EVENT_CDVD_READ), 2048 / 4 * 12);
			EXPECT_EQ(CdvdState.DriveStatus, CDVD_STATUS_READ);
		}

		TEST_F(CdvdDriveTest, SpinUpAndHalfRevolutionDelays)
		{
			// Spin-up: a third of a second, then one transfer.
			CdvdState.DiscSpinning = 0;
			CdvdState.HeadSector = 100;
			ReadCommand(0x06, 100, 1, 0x05);
			EXPECT_EQ(m_rig.IopEventDelay(IOP_EVENT_CDVD_READ), 36864000 / 3 + 6144);

			// A short move with an empty buffer waits half a revolution and a sector (CLV at 24x,
			// held to 10.3x on a CD).
			ReadyDrive();
			CdvdState.HeadSector = 95;
			ReadCommand(0x06, 100, 1, 0x05);
			// The spindle slows linearly with the head's place on a scale of 360,000 sectors, from
			// 1.4 times the base rate at sector 0. At sector 100 that is about 7166 rpm or 308,662
			// cycles a revolution, so half a revolution, one sector (47,720) and the transfer come
			// to about 208,195.
			const double p = 100.0 / 360000.0;
			const double rpm = 10.3 * 497.0 * (p * -0.6 + 1.4);
			const double revolution = 36864.0 * (1000.0 / (rpm / 60.0));
			const double sector = 36864000.0 / (10.3 * 75.0);
			const double expected = std::floor(revolution) / 2 + std::floor(sector) + 6144;
			// The three cycles of slack absorb differences in where the drive and this formula
			// round to whole numbers.
			EXPECT_NEAR(static_cast<double>(*m_rig.IopEventDelay(IOP_EVENT_CDVD_READ)), expected, 3.0);
		}

		TEST_F(CdvdDriveTest, ReadErrorsOfTheReadCommands)
		{
			struct Case
			{
				const char* name;
				std::uint8_t code;
				std::uint32_t sector;
				std::uint32_t count;
				std::uint8_t spindle;
				std::uint8_t size;
				std::uint8_t error;
			};
			const Case cases[] = {
				{"no sectors", 0x06, 100, 0, 0x05, 0, CDVD_ERROR_SECTOR_COUNT},
				{"past the end", 0x06, 20000, 1, 0x05, 0, CDVD_ERROR_PAST_END},
				{"bad size", 0x06, 100, 1, 0x05, 3, CDVD_ERROR_PARAMETER},
				{"bad speed", 0x06, 100, 1, 0x07, 0, CDVD_ERROR_PARAMETER},
				{"DVD read of a CD", 0x08, 100, 1, 0x03, 0, CDVD_ERROR_WRONG_MEDIUM},
			};
			for (const Case& c : cases)
			{
				ReadyDrive();
				ReadCommand(c.code, c.sector, c.count, c.spindle, c.size);
				ASSERT_TRUE(RunUntilComplete()) << c.name;
				// Reading register 0x06 also clears the code, so each case reads it once.
				EXPECT_EQ(Read(0x06), c.error) << c.name;
				EXPECT_EQ(CdvdState.ReadyFlags, CDVD_READY_IDLE_ERROR) << c.name;
			}
		}

		TEST_F(CdvdDriveTest, BadDvdSpeedFailsAfterTheSectorTimeAndKeepsTheSpindle)
		{
			MountDisc(true);
			ASSERT_EQ(CdvdState.DiscType, CDVD_TYPE_PS2DVD);
			CdvdState.SpindleControl = 0x83;
			ReadCommand(0x06, 100, 1, 0x04);
			EXPECT_EQ(CdvdState.SpindleControl, 0x83u);
			// The refusal arrives through the action event, not the read event, and waits 12
			// cycles for each byte of the sector, where a transfer takes 12 for each word.
			EXPECT_EQ(m_rig.IopEventDelay(IOP_EVENT_CDVD_ACTION), static_cast<std::int32_t>(CdvdState.SectorBytes * 12));
			ASSERT_TRUE(RunUntilComplete());
			EXPECT_EQ(Read(0x06), CDVD_ERROR_PARAMETER);
			// A CD-DA read of a DVD.
			Write(0x08, 0xFF);
			ReadCommand(0x07, 100, 1);
			EXPECT_EQ(Read(0x06), CDVD_ERROR_WRONG_MEDIUM);
		}

		TEST_F(CdvdDriveTest, HeadPastTheEndAndBreakEndTheRead)
		{
			StartDma(DEST, 512, 8);
			ReadCommand(0x06, 100, 8, 0x05);
			// The disc shrinks under the head.
			CdvdState.SectorCount = 101;
			ASSERT_TRUE(RunUntilComplete());
			// The range was valid when the command was accepted, so sector 100 is still good and
			// the head meets the new end at 101. That gives a different code from a read which
			// starts past the end.
			EXPECT_EQ(Read(0x06), CDVD_ERROR_READ_PAST_END);

			ReadyDrive();
			StartDma(DEST, 512, 8);
			ReadCommand(0x06, 100, 8, 0x05);
			// The break only sets a flag. The drive notices it in a later event, which ends the
			// read with the abort error and clears the flag again.
			Write(0x07, 0);
			EXPECT_EQ(CdvdState.AbortPending, 1);
			ASSERT_TRUE(RunUntilComplete());
			EXPECT_EQ(Read(0x06), CDVD_ERROR_ABORT);
			EXPECT_EQ(CdvdState.AbortPending, 0);
		}

		TEST_F(CdvdDriveTest, AFailingSectorIsStartedRetryLimitPlusOneTimesThenTheDriveStaysBusy)
		{
			ScriptedDiscState().failingSectors.insert(101);
			LogCapture log;
			StartDma(DEST, 512, 4);
			// The last argument is the retry count, and 0 counts as 256. Sector 101 is therefore
			// started once and then 256 times more, and the log numbers the retries up to 256.
			ReadCommand(0x06, 100, 2, 0x05, 0, 0);
			EXPECT_FALSE(RunUntilComplete(2000));
			int retries = 0;
			for (const std::string& line : log.lines())
				retries += line.find("CDVD read err, retrying...") != std::string::npos;
			EXPECT_EQ(retries, 256);
			EXPECT_TRUE(log.contains("CDVD read err, retrying... (attempt 256 of 256)"));
			EXPECT_TRUE(log.contains("CDVD READ ERROR, sector = 101"));
			EXPECT_EQ(CdvdState.ReadyFlags, CDVD_READY_BUSY);
			EXPECT_EQ(CdvdState.IrqFlags & 1, 0);
			// Sector 100, read before the failing one, was still delivered although the command
			// never completes.
			EXPECT_EQ(std::memcmp(Ram(DEST), SectorPattern(100).data(), 2048), 0);
		}

		TEST_F(CdvdDriveTest, ADmaWithoutRoomEndsTheChannelAndTheNextStartResumes)
		{
			StartDma(DEST, 512, 1);
			ReadCommand(0x06, 100, 2, 0x05);
			// Steps only until the drive reports that it waits for a channel; the bound keeps a
			// drive that never gets there from looping for ever.
			for (int i = 0; i < 200 && !CdvdState.WaitingForDma; i++)
				ASSERT_TRUE(StepDriveEvent());
			ASSERT_EQ(CdvdState.WaitingForDma, 1);
			EXPECT_EQ(CdvdState.DriveStatus, CDVD_STATUS_PAUSE);
			ASSERT_EQ(m_rig.DmaCompletions().size(), 1u);
			EXPECT_EQ(std::memcmp(Ram(DEST), SectorPattern(100).data(), 2048), 0);

			StartDma(DEST + 0x1000, 512, 1);
			// Starting the channel is enough to wake the waiting drive, without a new command. The
			// next sector is due after one transfer time, 6144 cycles.
			EXPECT_EQ(m_rig.IopEventDelay(IOP_EVENT_CDVD_READ), 6144);
			ASSERT_TRUE(RunUntilComplete());
			EXPECT_EQ(std::memcmp(Ram(DEST + 0x1000), SectorPattern(101).data(), 2048), 0);
			EXPECT_EQ(m_rig.DmaCompletions().size(), 2u);
		}

		TEST_F(CdvdDriveTest, DvdSectorsCarryTheirHeaderForEachLayerForm)
		{
			struct Case
			{
				std::int32_t kind;
				std::uint32_t sector;
				std::uint8_t header[4];
			};
			// Kind 0 adds 0x30000 to the sector, so 0x100005 becomes 0x130005 behind a first byte
			// of 0x20. Kind 1 counts from the start of the second layer, 0x100005 - 0x100000 +
			// 0x30000 = 0x030005, and the first byte becomes 0x21.
			const Case cases[] = {
				{0, 0x100005, {0x20, 0x13, 0x00, 0x05}},
				{1, 0x100005, {0x21, 0x03, 0x00, 0x05}},
				{2, 0x100005, {0x21, 0xED, 0x00, 0x00}},
				{2, 0x100020, {0x21, 0xED, 0x00, 0x00}},
			};
			for (const Case& c : cases)
			{
				MountDisc(true);
				ScriptedDisc& disc = ScriptedDiscState();
				disc.layerKind = c.kind;
				disc.layer1Start = 0x100000;
				disc.sectors[c.sector] = SectorPattern(c.sector);
				// 516 words are 2064 bytes: 12 of header, 2048 of data and 4 at the end. The
				// header's last 8 bytes and the closing 4 are expected to be zero.
				StartDma(DEST, 516, 1);
				ReadCommand(0x08, c.sector, 1, 0x03);
				ASSERT_TRUE(RunUntilComplete()) << c.kind;
				EXPECT_EQ(std::memcmp(Ram(DEST), c.header, 4), 0) << c.kind << " " << c.sector;
				EXPECT_EQ(std::memcmp(Ram(DEST + 12), SectorPattern(c.sector).data(), 2048), 0);
				const std::uint8_t zeros[8] = {};
				EXPECT_EQ(std::memcmp(Ram(DEST + 4), zeros, 8), 0);
				EXPECT_EQ(std::memcmp(Ram(DEST + 2060), zeros, 4), 0);
			}
		}

		TEST_F(CdvdDriveTest, CdDaSectorsOf2368BytesEndInZerosAndCopiesStopAtTheEndOfIopRam)
		{
			// Filled with a non-zero byte first, so zeros found after the sector must have been
			// written by the drive. 592 words make 2368 bytes, 16 more than the 2352 of the sector
			// itself.
			std::memset(IopMemory::Block() + DEST, 0xEE, 4096);
			StartDma(DEST, 592, 1);
			ReadCommand(0x07, 100, 1, 0x05, 1);
			ASSERT_TRUE(RunUntilComplete());
			const std::uint8_t zeros[16] = {};
			EXPECT_EQ(std::memcmp(Ram(DEST + 2352), zeros, 16), 0);

			// A transfer at the last bytes of IOP RAM writes only what fits.
			ReadyDrive();
			// Half of the 2048-byte sector fits below the 2 MiB end, so only its first 1024 bytes
			// can be compared.
			const std::uint32_t near_end = 0x200000 - 1024;
			StartDma(near_end, 512, 1);
			ReadCommand(0x06, 100, 1, 0x05);
			ASSERT_TRUE(RunUntilComplete());
			EXPECT_EQ(std::memcmp(Ram(near_end), SectorPattern(100).data(), 1024), 0);
		}

		TEST_F(CdvdDriveTest, StopStandbyAndSeekEndInTheActionEvent)
		{
			NCommand(0x03, {});
			EXPECT_EQ(m_rig.IopEventDelay(IOP_EVENT_CDVD_ACTION), 36864000 / 6);
			ASSERT_TRUE(RunUntilComplete());
			EXPECT_EQ(CdvdState.DriveStatus, CDVD_STATUS_STOP);
			EXPECT_EQ(CdvdState.DiscSpinning, 0);

			Write(0x08, 0xFF);
			// The target goes in as four bytes, lowest first: 0x10, 0x27 is 0x2710, sector 10,000.
			NCommand(0x05, {0x10, 0x27, 0, 0});
			ASSERT_TRUE(RunUntilComplete());
			EXPECT_EQ(CdvdState.HeadSector, 10000u);
			EXPECT_EQ(CdvdState.DriveStatus, CDVD_STATUS_PAUSE);
			EXPECT_EQ(CdvdState.ReadyFlags, CDVD_READY_IDLE);

			Write(0x08, 0xFF);
			LogCapture log;
			NCommand(0x02, {});
			ASSERT_TRUE(RunUntilComplete());
			EXPECT_TRUE(log.contains("CDVD Standby Call"));
			EXPECT_EQ(CdvdState.HeadSector, 0u);
		}

		TEST_F(CdvdDriveTest, SeeksFarPastTheDiscKeepTheirDelaysBounded)
		{
			// Around sector 840,000 the modelled CD spindle stops; past it, it would turn backwards.
			for (const std::uint32_t target : {840000u, 839999u, 0x00FFFFFFu})
			{
				ReadyDrive();
				NCommand(0x05, {static_cast<std::uint8_t>(target), static_cast<std::uint8_t>(target >> 8),
								   static_cast<std::uint8_t>(target >> 16), static_cast<std::uint8_t>(target >> 24)});
				EXPECT_GE(CdvdState.RotationCycles, 1) << target;
				EXPECT_LE(CdvdState.RotationCycles, 0x3FFFFFFF) << target;
				ASSERT_TRUE(m_rig.IopEventDelay(IOP_EVENT_CDVD_ACTION).has_value()) << target;
				EXPECT_GT(*m_rig.IopEventDelay(IOP_EVENT_CDVD_ACTION), 0) << target;
			}
		}

		TEST_F(CdvdDriveTest, TheBufferFillsToSixteenAndPausesAnIdleDrive)
		{
			NCommand(0x04, {});
			// The stepping does all the work in the condition and ends after 40 events or when
			// none is left to run.
			for (int i = 0; i < 40 && StepDriveEvent(); i++)
			{
			}
			EXPECT_EQ(CdvdState.BufferedSectors, 16);
			EXPECT_EQ(CdvdState.DriveStatus, CDVD_STATUS_PAUSE);
		}

		TEST_F(CdvdDriveTest, TableOfContentsGoesToDma3WithinIopRam)
		{
			// One block of 0x200 words, 2048 bytes, is requested where only 16 bytes of RAM
			// remain.
			m_rig.StartIopDma(3, 0x200000 - 16, 0x00010200, 0x41000200);
			NCommand(0x09, {0});
			EXPECT_EQ(CdvdState.IrqFlags & 1, 1);
			ASSERT_FALSE(m_rig.DmaCompletions().empty());
			EXPECT_EQ(m_rig.DmaCompletions().back().channel, 3u);
		}

		// The state of a read in flight: the drive's section, the transfer buffer, the IOP's
		// registers and hardware block, and IOP RAM.
		struct Snapshot
		{
			// Holds the drive's frozen section with the raw bytes of PsxCdrom appended, which have
			// to be taken off before the section is loaded.
			std::vector<std::uint8_t> section;
			IopRegisters regs;
			std::vector<std::uint8_t> hardware;
			std::vector<std::uint8_t> ram;
		};

		TEST_F(CdvdDriveTest, ASectionSavedMidReadContinuesToTheSameMemory)
		{
			// Both runs start from the same drive state and a zeroed target, so a sector missing
			// from the second cannot be hidden by data left from the first.
			auto run_read = [&](int stopAfter, Snapshot* snapshot) {
				ReadyDrive();
				std::memset(IopMemory::Block() + DEST, 0, 8 * 2048);
				StartDma(DEST, 512, 8);
				ReadCommand(0x06, 100, 8, 0x05);
				for (int i = 0; i < stopAfter; i++)
					StepDriveEvent();
				if (snapshot)
				{
					memSavingState saver(snapshot->section);
					EXPECT_TRUE(FreezeCdvd(saver));
					snapshot->regs = iopRegs;
					snapshot->hardware.assign(IopHardwareRegisters, IopHardwareRegisters + IOP_HW_SIZE);
					snapshot->ram.assign(IopMemory::Block(), IopMemory::Block() + 0x200000);
					snapshot->section.insert(snapshot->section.end(), reinterpret_cast<std::uint8_t*>(&PsxCdrom),
						reinterpret_cast<std::uint8_t*>(&PsxCdrom) + sizeof(PsxCdrom));
				}
			};

			run_read(0, nullptr);
			ASSERT_TRUE(RunUntilComplete());
			const std::vector<std::uint8_t> expected(IopMemory::Block() + DEST, IopMemory::Block() + DEST + 8 * 2048);

			Snapshot snap;
			run_read(9, &snap);
			// Something else runs, then the state comes back.
			ReadyDrive();
			// Wiping all of RAM makes sure that the sectors delivered before the save come from
			// the snapshot.
			std::memset(IopMemory::Block(), 0, 0x200000);
			iopRegs = snap.regs;
			std::memcpy(IopHardwareRegisters, snap.hardware.data(), IOP_HW_SIZE);
			std::memcpy(IopMemory::Block(), snap.ram.data(), snap.ram.size());
			// PsxCdrom sits at the tail, so it is copied out by its size first and the section is
			// then cut back to what FreezeCdvd wrote.
			std::memcpy(&PsxCdrom, snap.section.data() + snap.section.size() - sizeof(PsxCdrom), sizeof(PsxCdrom));
			snap.section.resize(snap.section.size() - sizeof(PsxCdrom));
			memLoadingState loader(snap.section);
			ASSERT_TRUE(FreezeCdvd(loader));
			ASSERT_TRUE(RunUntilComplete());
			EXPECT_EQ(std::vector<std::uint8_t>(IopMemory::Block() + DEST, IopMemory::Block() + DEST + 8 * 2048), expected);
		}

		TEST_F(CdvdDriveTest, DamagedSectionsFailAndKeepTheDrive)
		{
			struct Case
			{
				const char* name;
				void (*damage)(CdvdDriveState&);
			};
			const Case cases[] = {
				{"sector size", [](CdvdDriveState& s) { s.SectorBytes = 4096; }},
				{"read mode", [](CdvdDriveState& s) { s.ReadMode = 5; }},
				{"speed", [](CdvdDriveState& s) { s.SpeedFactor = 3; }},
				{"result count", [](CdvdDriveState& s) { s.SResultCount = 17; }},
				{"parameter index", [](CdvdDriveState& s) { s.SParamIndex = 200; }},
				{"pending action", [](CdvdDriveState& s) { s.PendingAction = 5; }},
				{"tray state", [](CdvdDriveState& s) { s.TrayState = 5; }},
				{"sector cycles", [](CdvdDriveState& s) { s.SectorCycles = 0; }},
				{"rotation cycles", [](CdvdDriveState& s) { s.RotationCycles = -1; }},
			};
			for (const Case& c : cases)
			{
				CdvdDriveState damaged = CdvdState;
				c.damage(damaged);
				std::vector<std::uint8_t> bytes;
				{
					// FreezeCdvd saves the live global, so the damaged copy is swapped in just for
					// the save. The good state is back before loading, which lets the check below
					// show that a refused load leaves it alone.
					const CdvdDriveState kept = CdvdState;
					CdvdState = damaged;
					memSavingState saver(bytes);
					ASSERT_TRUE(FreezeCdvd(saver));
					CdvdState = kept;
				}
				const std::uint32_t before = CdvdState.SectorBytes;
				memLoadingState loader(bytes);
				EXPECT_FALSE(FreezeCdvd(loader)) << c.name;
				EXPECT_EQ(CdvdState.SectorBytes, before);
			}
			// A short stream fails too.
			std::vector<std::uint8_t> tag_only;
			memSavingState saver(tag_only);
			// The tag matches but nothing follows it, so the failure comes from the missing body.
			saver.MatchSectionTag("cdvd");
			memLoadingState loader(tag_only);
			EXPECT_FALSE(FreezeCdvd(loader));
		}
	} // namespace
} // namespace kvex::test
