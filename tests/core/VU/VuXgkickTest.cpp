// VU1's GIF kick: the packet sizing by GIF tags under XgKickHack, wholePacket and EnableVU1 for
// PATH1 and another path; the paced transfer as VU1's cycles pass, the wrap at the end of data
// memory, the end of a packet with EOP and the VIF1 it wakes, the flush by a second kick and by
// the end of a program; and the VIF TOP reads of XTOP and XITOP.

#include "core/Config/OlvixConfig.h"
#include "core/EE/R5900.h"
#include "core/EE/R5900Events.h"
#include "core/HW/EEHardwareRegisters.h"
#include "GifPathBytes.h"
#include "core/HW/GifUnit.h"
#include "core/VU/VU1Xgkick.h"
#include "core/VU/VUThread.h"

#include "LogCapture.h"
#include "VuTestRig.h"
#include "VuTestVectors.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fmt/format.h>
#include <vector>

namespace
{
	using namespace kvex::test;
	using namespace kvex::test::vu;
	using namespace kvex::test::vuvectors;

	constexpr std::uint32_t EOP = 0x80000000;
	constexpr std::uint32_t FAIL = 0xffffffff;
	constexpr const char* TOO_LARGE = "Gif Unit - GS packet size exceeded VU memory size!";

	enum Flg : std::uint64_t
	{
		PACKED = 0,
		REGLIST = 1,
		IMAGE = 2,
	};

	// A GIF tag's 16 bytes: NLOOP, EOP, FLG, NREG (0 means 16); the register list is left 0.
	void PutTag(std::uint8_t* at, std::uint32_t nloop, bool eop, Flg flg, std::uint32_t nreg)
	{
		const std::uint64_t low = nloop | (static_cast<std::uint64_t>(eop) << 15) | (static_cast<std::uint64_t>(flg) << 58) |
								  (static_cast<std::uint64_t>(nreg & 15) << 60);
		std::memcpy(at, &low, 8);
		std::memset(at + 8, 0, 8);
	}

	// Fills a quadword's data with its own offset, so that pieces show where they came from.
	void MarkData(std::uint8_t* memory, std::uint32_t offset, std::uint32_t bytes)
	{
		for (std::uint32_t i = 0; i < bytes; i += 4)
		{
			const std::uint32_t v = 0xd0000000 | (offset + i);
			std::memcpy(memory + offset + i, &v, 4);
		}
	}

	std::uint32_t SentBytes()
	{
		return gifUnit.paths[0].usedBytes;
	}

	class VuXgkick : public testing::Test
	{
	protected:
		void SetUp() override
		{
			cpuRegs.pendingEvents = 0;
		}
		void TearDown() override
		{
			ClearEEInterrupt(EE_EVENT_VIF1_DMA);
		}

		// Sizes with the options set; FAIL when the size operation failed and said so.
		std::uint32_t Size(bool hack, bool whole, bool vu1, std::uint32_t path, const std::uint8_t* memory,
			std::uint32_t offset, std::uint32_t limit)
		{
			CurrentConfig.Gamefixes.XgKickHack = hack;
			CurrentConfig.Cpu.Recompiler.EnableVU1 = vu1;
			LogCapture log;
			const std::uint32_t r = GifPath1PacketSize(gifUnit, path, memory, offset, limit, whole);
			if (r == 0)
			{
				EXPECT_TRUE(log.contains(TOO_LARGE)) << log.text();
				return FAIL;
			}
			EXPECT_FALSE(log.contains(TOO_LARGE));
			return r;
		}

		VuTestRig rig;
	};

	TEST_F(VuXgkick, PacketSizingByModeAndPath)
	{
		// Three packets, each at its own offset of a 64 KB buffer (VU1 memory for path 0: the
		// offsets lie inside 16 KB and the 16 KB checks apply):
		// A: PACKED NLOOP 1 NREG 2 without EOP (48 bytes), then IMAGE NLOOP 2 with EOP (48 bytes).
		// B: IMAGE NLOOP 0x3fe without EOP (0x3ff0 bytes), then IMAGE NLOOP 1 with EOP (0x20).
		// C: IMAGE NLOOP 0x400 with EOP (0x4010 bytes).
		struct Row
		{
			bool hack, whole, vu1;
			std::uint32_t a, b, c;
		};
		const Row path1_rows[] = {
			{false, false, false, 48, 0x3ff0, FAIL},
			{false, false, true, 96, FAIL, FAIL},
			{false, true, false, 96 | EOP, FAIL, FAIL},
			{false, true, true, 96, FAIL, FAIL},
			{true, false, false, 48, 0x3ff0, FAIL},
			{true, false, true, 48, 0x3ff0, FAIL},
			{true, true, false, 96 | EOP, FAIL, FAIL},
			{true, true, true, 96 | EOP, FAIL, FAIL},
		};
		const Row other_path_rows[] = {
			{false, false, false, 48, 0x3ff0, 0x4010 | EOP},
			{false, false, true, 96, 0x4010, 0x4010},
			{false, true, false, 96 | EOP, 0x4010 | EOP, 0x4010 | EOP},
			{false, true, true, 96, 0x4010, 0x4010},
			{true, false, false, 48, 0x3ff0, 0x4010 | EOP},
			{true, false, true, 48, 0x3ff0, 0x4010 | EOP},
			{true, true, false, 96 | EOP, 0x4010 | EOP, 0x4010 | EOP},
			{true, true, true, 96 | EOP, 0x4010 | EOP, 0x4010 | EOP},
		};

		std::vector<std::uint8_t> memory(0x10000);
		constexpr std::uint32_t A = 0x0000, B = 0x0100, C = 0x0200;
		for (std::uint8_t* base : {memory.data(), vu1Regs.dataMem})
		{
			PutTag(base + A, 1, false, PACKED, 2);
			PutTag(base + A + 48, 2, true, IMAGE, 0);
			PutTag(base + C, 0x400, true, IMAGE, 0);
		}
		// B's second tag lies beyond 16 KB in the large buffer; in VU1 memory it wraps.
		PutTag(memory.data() + B, 0x3fe, false, IMAGE, 0);
		PutTag(memory.data() + B + 0x3ff0, 1, true, IMAGE, 0);
		PutTag(vu1Regs.dataMem + B, 0x3fe, false, IMAGE, 0);
		PutTag(vu1Regs.dataMem + ((B + 0x3ff0) & 0x3fff), 1, true, IMAGE, 0);

		for (const auto& [path, rows, base, limit] :
			{std::tuple{0u, path1_rows, vu1Regs.dataMem, 0xffffffffu}, std::tuple{2u, other_path_rows, memory.data(), 0x8000u}})
		{
			for (std::size_t i = 0; i < 8; i++)
			{
				const Row& r = rows[i];
				SCOPED_TRACE(fmt::format("path {} XgKickHack {} whole {} EnableVU1 {}", path, r.hack, r.whole, r.vu1));
				EXPECT_EQ(Size(r.hack, r.whole, r.vu1, path, base, A, limit), r.a);
				EXPECT_EQ(Size(r.hack, r.whole, r.vu1, path, base, B, limit), r.b);
				EXPECT_EQ(Size(r.hack, r.whole, r.vu1, path, base, C, limit), r.c);
			}
		}
	}

	TEST_F(VuXgkick, TagDataSizesLimitAndWrap)
	{
		std::vector<std::uint8_t> memory(0x1000);
		struct Row
		{
			const char* name;
			std::uint32_t nloop;
			Flg flg;
			std::uint32_t nreg;
			std::uint32_t size;
		};
		const Row rows[] = {
			{"PACKED: NLOOP x NREG quadwords", 3, PACKED, 5, 16 + 3 * 5 * 16},
			{"PACKED with NREG 0 means 16", 1, PACKED, 0, 16 + 16 * 16},
			{"REGLIST, an odd register count rounds up to a quadword", 3, REGLIST, 1, 16 + 32},
			{"REGLIST, an even count", 2, REGLIST, 1, 16 + 16},
			{"REGLIST with NREG 0: 16 registers per loop", 1, REGLIST, 0, 16 + 128},
			{"IMAGE: NLOOP quadwords whatever NREG says", 4, IMAGE, 7, 16 + 64},
			{"FLG 3 is IMAGE too", 4, static_cast<Flg>(3), 7, 16 + 64},
			{"NLOOP 0: the tag alone", 0, PACKED, 3, 16},
		};
		for (const Row& r : rows)
		{
			SCOPED_TRACE(r.name);
			PutTag(memory.data(), r.nloop, true, r.flg, r.nreg);
			for (const std::uint32_t path : {0u, 1u})
				EXPECT_EQ(Size(false, false, false, path, memory.data(), 0, 0x1000), r.size | EOP);
		}

		// The limit itself once the sum reaches it.
		PutTag(memory.data(), 1, false, PACKED, 2);
		PutTag(memory.data() + 48, 2, true, IMAGE, 0);
		EXPECT_EQ(Size(false, true, false, 2, memory.data(), 0, 64), 64u);
		EXPECT_EQ(Size(false, true, false, 2, memory.data(), 0, 96), 96u);
		EXPECT_EQ(Size(false, true, false, 2, memory.data(), 0, 97), 96u | EOP);

		// PATH1's tag reads wrap at 16 KB: a tag in the last quadword, the next at 0.
		PutTag(vu1Regs.dataMem + 0x3ff0, 0, false, IMAGE, 0);
		PutTag(vu1Regs.dataMem, 1, true, IMAGE, 0);
		EXPECT_EQ(Size(false, true, false, 0, vu1Regs.dataMem, 0x3ff0, 0xffffffff), 48u | EOP);
	}

	// A 4-quadword packet: the kick records the start; each call sends at most credit / 2
	// quadwords; the last piece clears VPU-STAT bit 12 and wakes the VIF1 that waits for the GIF.
	TEST_F(VuXgkick, PacedTransferAndEndOfPacket)
	{
		for (const bool vif_waits : {false, true})
		{
			SCOPED_TRACE(vif_waits ? "VIF1 waits for the GIF" : "VIF1 does not wait");
			rig.Reset();
			cpuRegs.pendingEvents = 0;
			VURegisters& vu = vu1Regs;
			PutTag(vu.dataMem + 0x100, 3, true, IMAGE, 0);
			MarkData(vu.dataMem, 0x110, 48);
			EEHwWrite32(VIF1_STAT, vif_waits ? VIF_STAT_VGW | VIF_STAT_VEW : VIF_STAT_VEW);
			vu.cycle = 500;
			vu.VI[3].US[0] = 0x10;
			Exec(1, XGKICK(vi(3)));
			EXPECT_EQ(vu.xgkickActive, 1u);
			EXPECT_EQ(vu.xgkickAddr, 0x100u);
			EXPECT_EQ(vu.xgkickBytesToEnd, 0x3f00u);
			EXPECT_EQ(vu.xgkickSizeLeft, 0u);
			EXPECT_EQ(vu.xgkickLastCycle, 500u);
			EXPECT_EQ(vu.xgkickCycles, 1u);
			EXPECT_NE(VpuStat() & VPU_STAT_VU1_XGKICK, 0u);
			EXPECT_EQ(SentBytes(), 0u);

			// One quadword per two cycles of credit; the credit starts at 1.
			std::vector<std::uint32_t> pieces;
			const struct
			{
				std::uint32_t cycles;
				std::uint32_t sent;
			} steps[] = {{0, 0}, {1, 16}, {1, 16}, {4, 48}, {1, 64}};
			for (const auto& s : steps)
			{
				const std::uint32_t before = SentBytes();
				Vu1XgkickTransfer(s.cycles, false);
				EXPECT_EQ(SentBytes(), s.sent) << "after " << s.cycles;
				if (SentBytes() != before)
				{
					pieces.push_back(SentBytes() - before);
					EXPECT_EQ(gifUnit.lastSource, GIF_TRANSFER_XGKICK);
				}
				if (s.sent < 64)
				{
					EXPECT_EQ(vu.xgkickActive, 1u);
					EXPECT_NE(VpuStat() & VPU_STAT_VU1_XGKICK, 0u);
					EXPECT_EQ(cpuRegs.pendingEvents, 0u);
				}
			}
			EXPECT_EQ(pieces, (std::vector<std::uint32_t>{16, 32, 16}));
			EXPECT_EQ(vu.xgkickLastCycle, 507u);
			EXPECT_EQ(vu.xgkickActive, 0u);
			EXPECT_EQ(VpuStat() & VPU_STAT_VU1_XGKICK, 0u);
			EXPECT_EQ(std::memcmp(gifUnit.paths[0].Data() + 48, vu.dataMem + 0x130, 16), 0);
			if (vif_waits)
			{
				EXPECT_EQ(EEHwRead32(VIF1_STAT), VIF_STAT_VEW);
				EXPECT_NE(cpuRegs.pendingEvents & (1u << EE_EVENT_VIF1_DMA), 0u);
				EXPECT_EQ(cpuRegs.eventDelta[EE_EVENT_VIF1_DMA], 8);
			}
			else
			{
				EXPECT_EQ(cpuRegs.pendingEvents, 0u);
			}
			// Inactive: nothing more is sent.
			Vu1XgkickTransfer(100, false);
			Vu1XgkickTransfer(0, true);
			EXPECT_EQ(SentBytes(), 64u);
		}
	}

	TEST_F(VuXgkick, WrapsSecondKickAndFailure)
	{
		{
			SCOPED_TRACE("a packet crossing the end of data memory goes in two pieces");
			VURegisters& vu = vu1Regs;
			PutTag(vu.dataMem + 0x3ff0, 2, true, IMAGE, 0);
			MarkData(vu.dataMem, 0, 32);
			vu.VI[1].US[0] = 0x3ff;
			Exec(1, XGKICK(vi(1)));
			Vu1XgkickTransfer(0, true);
			ASSERT_EQ(SentBytes(), 48u);
			EXPECT_EQ(std::memcmp(gifUnit.paths[0].Data(), vu.dataMem + 0x3ff0, 16), 0);
			EXPECT_EQ(std::memcmp(gifUnit.paths[0].Data() + 16, vu.dataMem, 32), 0);
			EXPECT_EQ(vu.xgkickAddr, 0x20u);
			EXPECT_EQ(vu.xgkickActive, 0u);
		}
		{
			SCOPED_TRACE("VI bit 10 is dropped: 0x400 starts at address 0");
			rig.Reset();
			VURegisters& vu = vu1Regs;
			vu.VI[1].US[0] = 0x400;
			Exec(1, XGKICK(vi(1)));
			EXPECT_EQ(vu.xgkickAddr, 0u);
			EXPECT_EQ(vu.xgkickBytesToEnd, 0x4000u);
		}
		{
			SCOPED_TRACE("a second kick completes the first at once");
			rig.Reset();
			VURegisters& vu = vu1Regs;
			PutTag(vu.dataMem + 0x40, 3, true, IMAGE, 0);
			PutTag(vu.dataMem + 0x200, 0, true, IMAGE, 0);
			vu.VI[1].US[0] = 4;
			vu.VI[2].US[0] = 0x20;
			Exec(1, XGKICK(vi(1)));
			Vu1XgkickTransfer(1, false);
			EXPECT_EQ(SentBytes(), 16u);
			Exec(1, XGKICK(vi(2)));
			EXPECT_EQ(SentBytes(), 64u);
			EXPECT_EQ(vu.xgkickAddr, 0x200u);
			EXPECT_EQ(vu.xgkickActive, 1u);
			EXPECT_NE(VpuStat() & VPU_STAT_VU1_XGKICK, 0u);
			Vu1XgkickTransfer(0, true);
			EXPECT_EQ(SentBytes(), 80u);
		}
		{
			SCOPED_TRACE("a packet larger than data memory is not sent, and the kick ends");
			rig.Reset();
			VURegisters& vu = vu1Regs;
			PutTag(vu.dataMem, 0x400, true, IMAGE, 0);
			Exec(1, XGKICK(vi(0)));
			EXPECT_NE(VpuStat() & VPU_STAT_VU1_XGKICK, 0u);
			EEHwWrite32(VIF1_STAT, VIF_STAT_VGW);
			LogCapture log;
			Vu1XgkickTransfer(5, false);
			EXPECT_TRUE(log.contains(TOO_LARGE));
			EXPECT_EQ(vu.xgkickActive, 0u);
			EXPECT_EQ(SentBytes(), 0u);
			EXPECT_EQ(VpuStat() & VPU_STAT_VU1_XGKICK, 0u) << "VPU-STAT still shows the kick";
			EXPECT_EQ(EEHwRead32(VIF1_STAT) & VIF_STAT_VGW, 0u) << "VIF1 still waits for the GIF";
		}
	}

	// Under EnableVU1 (the mode the VU thread runs in, with the interpreter as its engine too) the
	// sizing leaves bit 31 clear; the kick still ends at the EOP tag, paced or flushed, and the
	// packets after it stay in memory.
	TEST_F(VuXgkick, AKickEndsAtItsEopTagUnderTheVu1Option)
	{
		const bool savedVu1 = CurrentConfig.Cpu.Recompiler.EnableVU1;
		const bool savedHack = CurrentConfig.Gamefixes.XgKickHack;
		for (const bool flush : {true, false})
		{
			SCOPED_TRACE(flush ? "flushed" : "paced");
			rig.Reset();
			CurrentConfig.Cpu.Recompiler.EnableVU1 = true;
			CurrentConfig.Gamefixes.XgKickHack = false;
			VURegisters& vu = vu1Regs;
			PutTag(vu.dataMem, 1, false, IMAGE, 0);
			PutTag(vu.dataMem + 0x20, 1, true, IMAGE, 0);
			PutTag(vu.dataMem + 0x40, 2, true, IMAGE, 0);
			PutTag(vu.dataMem + 0x70, 1, true, IMAGE, 0);
			Exec(1, XGKICK(vi(0)));
			if (flush)
				Vu1XgkickTransfer(0, true);
			else
				Vu1XgkickTransfer(100, false);
			EXPECT_EQ(SentBytes(), 0x40u);
			EXPECT_EQ(vu.xgkickActive, 0u);
			EXPECT_EQ(VpuStat() & VPU_STAT_VU1_XGKICK, 0u);
		}
		CurrentConfig.Cpu.Recompiler.EnableVU1 = savedVu1;
		CurrentConfig.Gamefixes.XgKickHack = savedHack;
	}

	// A kick over memory without an EOP tag after a long gap (a restart of VU1 leaves a kick
	// running, and the next step finds the cycles since): one pass over the memory at most, where
	// the credit would otherwise go round it for as many cycles (or wrap to nothing at 2^32).
	TEST_F(VuXgkick, ALongGapSendsOnePassAtMost)
	{
		for (const std::uint32_t gap : {0xffffffffu, 100000u})
		{
			rig.Reset();
			Exec(1, XGKICK(vi(0)));
			Vu1XgkickTransfer(gap, false);
			EXPECT_EQ(SentBytes(), VU1_MEMORY_SIZE) << gap;
			EXPECT_EQ(vu1Regs.xgkickActive, 1u);
			EXPECT_LT(vu1Regs.xgkickCycles, 2u);
		}
	}

	// Through the step: the retire step sends paced pieces as the program runs, the end of the
	// program flushes the rest, and a flush while VU1 runs charges it two cycles per quadword.
	TEST_F(VuXgkick, ProgramsSendAsTheyRunAndFlushAtTheEnd)
	{
		for (const std::uint32_t nops : {0u, 6u})
		{
			SCOPED_TRACE(fmt::format("{} pairs after the kick", nops));
			rig.Reset();
			VURegisters& vu = vu1Regs;
			PutTag(vu.dataMem + 0x80, 7, true, IMAGE, 0);
			MarkData(vu.dataMem, 0x90, 7 * 16);
			vu.VI[1].US[0] = 8;
			VuAssembler a;
			a.Pair(NOP(), XGKICK(vi(1)));
			for (std::uint32_t i = 0; i < nops; i++)
				a.Pair(NOP());
			a.Pair(NOP().E());
			a.Pair(NOP());
			rig.Load(1, a.Finish());
			rig.Start(1, 0);
			// The pieces PATH1 receives, pair by pair.
			std::vector<std::uint32_t> pieces;
			for (std::uint32_t step = 0; step < 64 && rig.IsRunning(1); step++)
			{
				const std::uint32_t before = SentBytes();
				rig.StepPair(1);
				if (SentBytes() != before)
					pieces.push_back(SentBytes() - before);
			}
			ASSERT_FALSE(rig.IsRunning(1));
			EXPECT_EQ(SentBytes(), 128u);
			EXPECT_EQ(vu.xgkickActive, 0u);
			EXPECT_EQ(VpuStat() & VPU_STAT_VU1_XGKICK, 0u);
			EXPECT_EQ(std::memcmp(gifUnit.paths[0].Data(), vu.dataMem + 0x80, 128), 0);
			// One quadword per two cycles before the end (the kick's pair at cycle 1, the end in the
			// delay slot of the E bit at cycle nops + 3), then the rest in one piece.
			// The step of the end retires its paced piece together with the flush.
			const std::size_t paced = (nops + 2) / 2;
			ASSERT_EQ(pieces.size(), paced) << ::testing::PrintToString(pieces);
			for (std::size_t i = 0; i + 1 < paced; i++)
				EXPECT_EQ(pieces[i], 16u);
			EXPECT_EQ(pieces.back(), 128u - 16 * (paced - 1));
		}

		rig.Reset();
		VURegisters& vu = vu1Regs;
		PutTag(vu.dataMem, 3, true, IMAGE, 0);
		Exec(1, XGKICK(vi(0)));
		VpuStat() |= VPU_STAT_VU1_RUNNING;
		vu.cycle = 40;
		Vu1XgkickTransfer(0, true);
		EXPECT_EQ(vu.cycle, 48u);
		VpuStat() &= ~VPU_STAT_VU1_RUNNING;
	}

	TEST_F(VuXgkick, TopReadsTakeTheThreadsCopiesOnlyWhenItRuns)
	{
		struct Row
		{
			bool enable_vu1, vu_thread;
			std::uint16_t vu1_top, vu1_itop;
		};
		const Row rows[] = {
			{false, false, 0x1234, 0x0222},
			{false, true, 0x1234, 0x0222},
			{true, false, 0x1234, 0x0222},
		};
		for (const Row& r : rows)
		{
			SCOPED_TRACE(fmt::format("EnableVU1 {} vuThread {}", r.enable_vu1, r.vu_thread));
			rig.Reset();
			CurrentConfig.Cpu.Recompiler.EnableVU1 = r.enable_vu1;
			CurrentConfig.Speedhacks.vuThread = r.vu_thread;
			EEHwWrite32(VIF1_TOP, 0x5551234);
			EEHwWrite32(VIF1_ITOP, 0x0222);
			EEHwWrite32(VIF0_ITOP, 0x0111);
			vu1Regs.viBackupReg = 9;
			vu1Regs.viBackupValue = 0x99;
			Exec(1, XTOP(vi(4)));
			Exec(1, XITOP(vi(5)));
			EXPECT_EQ(vu1Regs.VI[4].US[0], r.vu1_top);
			EXPECT_EQ(vu1Regs.VI[5].US[0], r.vu1_itop);
			Exec(0, XITOP(vi(5)));
			EXPECT_EQ(vu0Regs.VI[5].US[0], 0x0111u);
			Exec(1, XTOP(vi(0)));
			Exec(1, XITOP(vi(0)));
			Exec(0, XITOP(vi(0)));
			EXPECT_EQ(vu1Regs.VI[0].US[0], 0u);
			EXPECT_EQ(vu0Regs.VI[0].US[0], 0u);
			// No backup for the branches.
			EXPECT_EQ(vu1Regs.viBackupReg, 9u);
			EXPECT_EQ(vu1Regs.viBackupValue, 0x99u);
		}
	}

	// On the VU thread the program reads the TOP and ITOP handed over with its start, whatever the
	// EE's page holds by then.
	TEST_F(VuXgkick, TopReadsOnTheVuThreadTakeTheValuesOfTheStart)
	{
		rig.Reset();
		CurrentConfig.Cpu.Recompiler.EnableVU1 = true;
		CurrentConfig.Speedhacks.vuThread = true;
		vu1Thread.Open();
		EEHwWrite32(VIF1_TOP, 0x5551234);
		EEHwWrite32(VIF1_ITOP, 0x0222);
		VuAssembler a;
		a.Pair(NOP(), XTOP(vi(4)));
		a.Pair(NOP().E(), XITOP(vi(5)));
		a.Pair(NOP());
		rig.Load(1, a.Finish());
		vu1Thread.RunProgram(0, 0xabc, 0x333, 0);
		vu1Thread.WaitUntilIdle();
		EXPECT_EQ(vu1Regs.VI[4].US[0], 0x0abcu);
		EXPECT_EQ(vu1Regs.VI[5].US[0], 0x0333u);
		EXPECT_EQ(EEHwRead32(VIF1_TOP), 0x5551234u);
	}
} // namespace
