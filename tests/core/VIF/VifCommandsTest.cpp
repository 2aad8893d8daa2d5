// The VIF command processor: the decode table, the edge cases of the commands as one table, the
// block accounting, and one stream of every kind of command fed whole, split at every word and
// quadword by quadword through the FIFO window (VIF1 also with the VU thread in use), which must
// all leave the same VU memories, ROW/COL, registers and STAT.

#include "core/Config/OlvixConfig.h"
#include "core/EE/R5900.h"
#include "core/EE/R5900Events.h"
#include "core/HW/Dmac.h"
#include "GifPathBytes.h"
#include "core/HW/GifDma.h"
#include "core/HW/GifUnit.h"
#include "core/VIF/Vif.h"
#include "core/VIF/VifCommands.h"
#include "core/VIF/VifDma.h"
#include "core/VIF/VifUnpack.h"
#include "core/VU/VU.h"
#include "core/VU/VUmicroInterp.h"
#include "core/VU/VUThread.h"

#include "LogCapture.h"
#include "VifStreamBuilder.h"
#include "VifTestAccess.h"
#include "VifTestHelpers.h"
#include "VuTestRig.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fmt/format.h>
#include <functional>
#include <string>
#include <vector>

namespace
{
	using namespace kvex::test;
	using namespace kvex::test::vu;

	std::uint32_t Reg(int unit, std::uint32_t reg)
	{
		return EEHwRead32(VifPageOf(unit) + reg);
	}

	void SetReg(int unit, std::uint32_t reg, std::uint32_t value)
	{
		EEHwWrite32(VifPageOf(unit) + reg, value);
	}

	// VU1's interpreter, with a record of what it was told of micro-memory changes.
	class ClearRecordingVu1 final : public BaseVUmicroCPU
	{
	public:
		ClearRecordingVu1() : BaseVUmicroCPU(1, true) {}
		const char* GetShortName() const override { return "recVU1"; }
		const char* GetLongName() const override { return "VU1 interpreter, recording clears"; }
		void Reset() override { CpuIntVU1.Reset(); }
		void Execute(std::uint32_t cycles) override { CpuIntVU1.Execute(cycles); }
		void Step() override { CpuIntVU1.Step(); }
		void Clear(std::uint32_t address, std::uint32_t size) override { clears.push_back({address, size}); }

		struct Range
		{
			std::uint32_t address, size;
		};
		std::vector<Range> clears;
	};

	class VifCommands : public testing::Test
	{
	protected:
		void SetUp() override { ResetAll(); }

		void ResetAll()
		{
			vu.Reset();
			std::memset(EEHardwareRegisters, 0, sizeof(EEHardwareRegisters));
			cpuRegs.pendingEvents = 0;
			cpuRegs.dmaStall = 0;
			ResetVif0State();
			ResetVif1State();
			vif0PendingCycles = 0;
			vif1PendingCycles = 0;
			vu1Thread.Reset();
			gifUnit.Reset(false);
			EEEventHandlerCalls = {};
			CurrentConfig.Cpu.Recompiler.EnableVU1 = false;
			CurrentConfig.Speedhacks.vuThread = false;
		}

		static void UseVuThread(bool on)
		{
			CurrentConfig.Cpu.Recompiler.EnableVU1 = on;
			CurrentConfig.Speedhacks.vuThread = on;
			// The VM opens the thread before anything is queued for it.
			if (on)
				vu1Thread.Open();
		}

		// A running DMA block: the channel started with the block's quadwords.
		static void StartChannel(int unit, std::uint32_t words)
		{
			EEHwWrite32(ChannelOf(unit) + DMA_CHCR, CHCR_STR | CHCR_DIR);
			EEHwWrite32(ChannelOf(unit) + DMA_QWC, (words + 3) / 4);
		}

		static bool Transfer(int unit, const std::uint32_t* words, std::uint32_t count)
		{
			return unit == 0 ? Vif0TransferData(words, static_cast<std::int32_t>(count), false)
							 : Vif1TransferData(words, static_cast<std::int32_t>(count), false);
		}

		VuTestRig vu;
	};

	// The decode table: which command reaches a handler of its own on each unit.
	TEST_F(VifCommands, DecodeTableSendsUndefinedCodesToOneHandler)
	{
		const std::vector<std::uint32_t> both = {0x00, 0x01, 0x04, 0x05, 0x07, 0x10, 0x14, 0x15, 0x17, 0x20, 0x30, 0x31, 0x4a};
		const std::vector<std::uint32_t> vif1_only = {0x02, 0x03, 0x06, 0x11, 0x13, 0x50, 0x51};
		const VifCommandHandler invalid0 = VifCommandTable[0x08];
		const VifCommandHandler invalid1 = VifCommandTable[128 + 0x08];
		for (std::uint32_t code = 0; code < 128; code++)
		{
			const bool unpack = code >= 0x60 && code != 0x67 && code != 0x77 && code != 0x7b;
			const bool known0 = unpack || std::find(both.begin(), both.end(), code) != both.end();
			const bool known1 = known0 || std::find(vif1_only.begin(), vif1_only.end(), code) != vif1_only.end();
			EXPECT_EQ(VifCommandTable[code] != invalid0, known0) << std::hex << code;
			EXPECT_EQ(VifCommandTable[128 + code] != invalid1, known1) << std::hex << code;
		}
		// The UNPACK codes share one handler per unit, the invalid formats 63, 6b and 73 included.
		EXPECT_EQ(VifCommandTable[0x63], VifCommandTable[0x6c]);
		EXPECT_EQ(VifCommandTable[128 + 0x73], VifCommandTable[128 + 0x60]);
		EXPECT_NE(VifCommandTable[0x60], VifCommandTable[128 + 0x60]);
	}

	// The edge cases of the commands, one row each: a stream, how it is fed, what it leaves.
	TEST_F(VifCommands, CommandEdgeCases)
	{
		struct Case
		{
			const char* name;
			int unit;
			bool dma;
			std::function<void()> prepare;
			std::vector<std::vector<std::uint32_t>> blocks;
			std::function<void(const LogCapture&)> check;
		};
		const std::vector<Case> cases = {
			{"STROW split after 2 data words", 1, true, nullptr,
				{{VifCode(vifcmd::STROW), 11, 12}, {13, 14, VifCode(vifcmd::NOP)}},
				[](const LogCapture&) {
					EXPECT_EQ(vif1State.row[0], 11u);
					EXPECT_EQ(vif1State.row[3], 14u);
					EXPECT_EQ(vif1State.command, 0u);
				}},
			{"STROW: the first block leaves 2 of 4 stored", 0, true, nullptr, {{VifCode(vifcmd::STROW), 11, 12}},
				[](const LogCapture&) {
					EXPECT_EQ(vif0State.cmdAddress, 2u);
					EXPECT_EQ(vif0State.cmdWordsLeft, 2u);
					EXPECT_EQ(vif0State.phase, 1u);
				}},
			{"MPG with NUM 0 expects 512 words", 0, true, nullptr, {{VifCode(vifcmd::MPG, 0, 0)}},
				[](const LogCapture&) { EXPECT_EQ(vif0State.cmdWordsLeft, 512u); }},
			{"DIRECT with IMMEDIATE 0 expects 262144 words", 1, true, nullptr, {{VifCode(vifcmd::DIRECT, 0)}},
				[](const LogCapture&) { EXPECT_EQ(vif1State.cmdWordsLeft, 262144u); }},
			{"NUM 0 UNPACK V4-32 expects 1024 words", 1, true, [] { SetReg(1, VIF_REG_CYCLE, 0x0404); },
				{{VifUnpackCode({static_cast<std::uint32_t>(VifFormat::V4_32), 0, 0})}},
				[](const LogCapture&) { EXPECT_EQ(vif1State.cmdWordsLeft, 1024u); }},
			{"IMMEDIATE commands", 1, true, nullptr,
				{{VifCode(vifcmd::STCYCL, 0x0102), VifCode(vifcmd::STMOD, 0xfffe), VifCode(vifcmd::ITOP, 0xffff),
					VifCode(vifcmd::BASE, 0xffff), VifCode(vifcmd::MARK, 0xbeef), VifCode(vifcmd::STMASK), 0x12345678}},
				[](const LogCapture&) {
					EXPECT_EQ(Reg(1, VIF_REG_CYCLE), 0x0102u);
					EXPECT_EQ(Reg(1, VIF_REG_MODE), 2u);
					EXPECT_EQ(Reg(1, VIF_REG_ITOPS), 0x3ffu);
					EXPECT_EQ(Reg(1, VIF_REG_BASE), 0x3ffu);
					EXPECT_EQ(Reg(1, VIF_REG_MARK), 0xbeefu);
					EXPECT_NE(Reg(1, VIF_REG_STAT) & VIF_STAT_MRK, 0u);
					EXPECT_EQ(Reg(1, VIF_REG_MASK), 0x12345678u);
				}},
			{"OFFSET clears DBF and sets TOPS to BASE", 1, true,
				[] {
					SetReg(1, VIF_REG_STAT, VIF_STAT_DBF);
					SetReg(1, VIF_REG_BASE, 0x123);
				},
				{{VifCode(vifcmd::OFFSET, 0x1456)}},
				[](const LogCapture&) {
					EXPECT_EQ(Reg(1, VIF_REG_STAT) & VIF_STAT_DBF, 0u);
					EXPECT_EQ(Reg(1, VIF_REG_OFST), 0x56u);
					EXPECT_EQ(Reg(1, VIF_REG_TOPS), 0x123u);
				}},
			{"VIF0 MSCAL with ITOPS 0x1ff", 0, true, [] { SetReg(0, VIF_REG_ITOPS, 0x1ff); }, {{VifCode(vifcmd::MSCAL, 0)}},
				[](const LogCapture& log) {
					EXPECT_TRUE(log.contains("VIF0 ITOP overrun! 1ff")) << log.text();
					EXPECT_EQ(Reg(0, VIF_REG_ITOPS), 0xffu);
					EXPECT_EQ(Reg(0, VIF_REG_ITOP), 0xffu);
				}},
			{"VIF1 MSCAL double buffering", 1, true,
				[] {
					SetReg(1, VIF_REG_BASE, 0x100);
					SetReg(1, VIF_REG_OFST, 0x80);
					SetReg(1, VIF_REG_TOPS, 0x3c5);
				},
				{{VifCode(vifcmd::MSCAL, 0)}},
				[](const LogCapture&) {
					EXPECT_EQ(Reg(1, VIF_REG_TOP), 0x3c5u);
					EXPECT_EQ(Reg(1, VIF_REG_TOPS), 0x180u);
					EXPECT_NE(Reg(1, VIF_REG_STAT) & VIF_STAT_DBF, 0u);
				}},
			{"VIF1 MSCAL twice", 1, true,
				[] {
					SetReg(1, VIF_REG_BASE, 0x100);
					SetReg(1, VIF_REG_OFST, 0x80);
				},
				{{VifCode(vifcmd::MSCAL, 0)}, {VifCode(vifcmd::MSCAL, 0)}},
				[](const LogCapture&) {
					EXPECT_EQ(Reg(1, VIF_REG_TOP), 0x180u);
					EXPECT_EQ(Reg(1, VIF_REG_TOPS), 0x100u);
					EXPECT_EQ(Reg(1, VIF_REG_STAT) & VIF_STAT_DBF, 0u);
				}},
			{"i-bit with ERR.MII", 0, true, [] { SetReg(0, VIF_REG_ERR, 1); },
				{{VifCode(vifcmd::NOP, 0, 0, true), VifCode(vifcmd::MARK, 5)}},
				[](const LogCapture&) {
					EXPECT_EQ(vif0State.pendingIrq, 0u);
					EXPECT_EQ(Reg(0, VIF_REG_MARK), 5u) << "the loop went on";
				}},
			{"i-bit without ERR.MII stops the fetch", 0, true, nullptr,
				{{VifCode(vifcmd::NOP, 0, 0, true), VifCode(vifcmd::MARK, 5)}},
				[](const LogCapture&) {
					EXPECT_EQ(vif0State.pendingIrq, 1u);
					EXPECT_EQ(Reg(0, VIF_REG_MARK), 0u);
					EXPECT_EQ(vif0State.stalled, 1u);
					EXPECT_EQ(vif0State.stallReason, VIF_STALL_STOP);
				}},
			{"undefined command with ERR.ME1", 1, true,
				[] {
					SetReg(1, VIF_REG_ERR, 4);
					vif1State.pendingIrq = 0;
				},
				{{VifCode(0x08, 0, 0, true)}},
				[](const LogCapture& log) {
					EXPECT_FALSE(log.contains("Unknown VifCmd")) << log.text();
					EXPECT_EQ(vif1State.pendingIrq, 0u) << "its i-bit clears the owed interrupt";
					EXPECT_EQ(Reg(1, VIF_REG_STAT) & VIF_STAT_ER1, 0u);
				}},
			{"undefined command", 1, true, nullptr, {{VifCode(0x08), VifCode(vifcmd::MARK, 5)}},
				[](const LogCapture& log) {
					EXPECT_TRUE(log.contains("Vif1: Unknown VifCmd! [8]")) << log.text();
					EXPECT_NE(Reg(1, VIF_REG_STAT) & VIF_STAT_ER1, 0u);
					EXPECT_EQ(vif1State.stallReason, VIF_STALL_STOP);
					EXPECT_EQ(Reg(1, VIF_REG_MARK), 0u) << "stopped after it";
				}},
			{"NOP before a masking MSKPATH3 yields", 1, true, nullptr,
				{{VifCode(vifcmd::NOP), VifCode(vifcmd::MSKPATH3, 0x8000) | 1}},
				[](const LogCapture&) {
					EXPECT_EQ(vif1State.stalled, 1u);
					EXPECT_EQ(vif1State.stallReason, VIF_STALL_TIMING);
					EXPECT_EQ(Reg(1, VIF_REG_MSKPATH3), 0u) << "not run yet";
				}},
			// The GIF FIFO holds a packet (an empty EOP tag) that PATH3 takes once released.
			{"MSKPATH3 masks, then releases PATH3", 1, false,
				[] {
					gifFifo = {};
					gifFifo.data[0] = 1u << 15;
					gifFifo.fifoCount = 1;
				},
				{{VifCode(vifcmd::MSKPATH3, 0x8000), VifCode(vifcmd::MSKPATH3, 0)}},
				[](const LogCapture&) {
					EXPECT_EQ(Reg(1, VIF_REG_MSKPATH3), 0u);
					EXPECT_EQ(EEHwRead32(GIF_STAT) & GIF_STAT_M3P, 0u);
					EXPECT_EQ(gifFifo.fifoCount, 0);
					EXPECT_EQ(gifUnit.paths[2].usedBytes, 16u);
					EXPECT_EQ(gifUnit.paths[2].parsePos, 16u) << "the packet went on";
					gifFifo = {};
				}},
			{"DIRECT while PATH1 is active", 1, true, [] { EEHwWrite32(GIF_STAT, GIF_APATH_PATH1 << GIF_STAT_APATH_SHIFT); },
				{{VifCode(vifcmd::DIRECT, 1), 1, 2, 3, 4}},
				[](const LogCapture&) {
					EXPECT_NE(EEHwRead32(GIF_STAT) & GIF_STAT_P2Q, 0u);
					EXPECT_NE(Reg(1, VIF_REG_STAT) & VIF_STAT_VGW, 0u);
					EXPECT_EQ(vif1State.stalled, 1u);
					EXPECT_EQ(vif1State.cmdWordsLeft, 4u);
					EXPECT_TRUE(GifPathBytes(1).empty());
				}},
			{"DIRECT hands PATH2 its packet and yields", 1, true, nullptr,
				{{VifCode(vifcmd::DIRECT, 1), 1, 2, 3, 4, VifCode(vifcmd::MARK, 5)}},
				[](const LogCapture&) {
					EXPECT_EQ(GifPathBytes(1).size(), 16u);
					EXPECT_EQ(gifUnit.lastSource, GIF_TRANSFER_DIRECT);
					EXPECT_EQ(vif1State.command, 0u);
					EXPECT_EQ(vif1State.stalled, 1u);
					EXPECT_EQ(Reg(1, VIF_REG_MARK), 0u);
				}},
		};
		for (const Case& c : cases)
		{
			SCOPED_TRACE(c.name);
			ResetAll();
			// VU programs that end at once at address 0.
			for (int unit = 0; unit < 2; unit++)
			{
				VuAssembler a;
				a.Pair(NOP().E());
				a.Pair(NOP());
				vu.Load(unit, a.Finish());
			}
			if (c.prepare)
				c.prepare();
			LogCapture log;
			for (const std::vector<std::uint32_t>& block : c.blocks)
			{
				if (c.dma)
					StartChannel(c.unit, static_cast<std::uint32_t>(block.size()));
				VifStateOfUnit(c.unit).stalled = 0;
				Transfer(c.unit, block.data(), static_cast<std::uint32_t>(block.size()));
			}
			c.check(log);
		}
	}

	// MPG past the end of VU1's micro memory: 8 bytes at 0x3ff8, 24 at 0, only the first part
	// announced to the engine.
	TEST_F(VifCommands, MpgWrapsAndAnnouncesTheFirstPartOnly)
	{
		ClearRecordingVu1 engine;
		BaseVUmicroCPU* const saved = CpuVU1;
		CpuVU1 = &engine;
		const std::vector<std::uint32_t> words = {VifCode(vifcmd::MPG, 0x3ff8 / 8, 4), 1, 2, 3, 4, 5, 6, 7, 8};
		StartChannel(1, static_cast<std::uint32_t>(words.size()));
		Transfer(1, words.data(), static_cast<std::uint32_t>(words.size()));
		CpuVU1 = saved;

		const std::uint32_t* micro = reinterpret_cast<const std::uint32_t*>(vu1Regs.microMem);
		EXPECT_EQ(micro[0x3ff8 / 4], 1u);
		EXPECT_EQ(micro[0x3ffc / 4], 2u);
		for (std::uint32_t i = 0; i < 6; i++)
			EXPECT_EQ(micro[i], 3 + i);
		EXPECT_EQ(vif1State.cmdAddress, 24u);
		ASSERT_EQ(engine.clears.size(), 1u);
		EXPECT_EQ(engine.clears[0].address, 0x3ff8u);
		EXPECT_EQ(engine.clears[0].size, 8u);
	}

	// The block accounting: cycles from the start of the first quadword, the resume inside it.
	TEST_F(VifCommands, BlockAccountingCountsFromTheQuadwordStart)
	{
		// A step with QWC 2 whose loop stops after 3 words: STMASK and its word, then a NOP with
		// the i-bit, after which the owed interrupt stops the fetch.
		EEHwWrite32(DMA_VIF0_BASE + DMA_CHCR, CHCR_STR | CHCR_DIR);
		EEHwWrite32(DMA_VIF0_BASE + DMA_QWC, 2);
		EEHwWrite32(DMA_VIF0_BASE + DMA_MADR, 0x1000);
		std::vector<std::uint32_t> first = {VifCode(vifcmd::STMASK), 7, VifCode(vifcmd::NOP, 0, 0, true), VifCode(vifcmd::MARK, 1),
			VifCode(vifcmd::MARK, 2), VifCode(vifcmd::MARK, 3), VifCode(vifcmd::MARK, 4), VifCode(vifcmd::MARK, 5)};
		EXPECT_FALSE(Vif0TransferData(first.data(), 8, false));
		EXPECT_EQ(vif0PendingCycles, 1u);
		EXPECT_EQ(vif0State.wordOffset, 3u);
		EXPECT_EQ(vif0State.offsetPending, 1u);
		EXPECT_EQ(EEHwRead32(DMA_VIF0_BASE + DMA_QWC), 2u);
		EXPECT_EQ(EEHwRead32(DMA_VIF0_BASE + DMA_MADR), 0x1000u);

		// The interrupt taken, the next step feeds the remaining 5 words, counted from the start of
		// the first quadword: 8 words, 4 cycles, two quadwords.
		vif0State.pendingIrq = 0;
		vif0State.stalled = 0;
		vif0PendingCycles = 0;
		EXPECT_TRUE(Vif0TransferData(first.data() + 3, 5, false));
		EXPECT_EQ(vif0PendingCycles, 4u);
		EXPECT_EQ(EEHwRead32(DMA_VIF0_BASE + DMA_QWC), 0u);
		EXPECT_EQ(EEHwRead32(DMA_VIF0_BASE + DMA_MADR), 0x1020u);
		EXPECT_EQ(Reg(0, VIF_REG_MARK), 5u);
		EXPECT_EQ(vif0State.offsetPending, 0u);

		// 1 word costs 1 cycle, 10 words cost 5.
		for (const std::uint32_t count : {1u, 10u})
		{
			vif0PendingCycles = 0;
			vif0State.offsetPending = 0;
			const std::vector<std::uint32_t> nops(count, VifCode(vifcmd::NOP));
			Vif0TransferData(nops.data(), static_cast<std::int32_t>(count), true);
			EXPECT_EQ(vif0PendingCycles, count == 1 ? 1u : 5u);
		}
	}

	// V3 unpacks take the word after each vector for W. An UNPACK whose data ends at the last word
	// of the FIFO window (a quadword carried from a held write, then the new one) reads that word
	// past the window: zero, never the stack beyond it. Its two vectors wrap at the end of VU
	// memory, which the interpreted loop does, so the sanitizer sees every read.
	TEST_F(VifCommands, AFifoUnpackEndingWithTheWindowReadsZeroPastIt)
	{
		for (int unit = 0; unit < 2; unit++)
		{
			SCOPED_TRACE(unit);
			ResetAll();
			const auto write = [unit](std::vector<std::uint32_t> quadword) {
				unit == 0 ? Vif0FifoWrite(quadword.data()) : Vif1FifoWrite(quadword.data());
			};
			VURegisters& regs = unit == 0 ? vu0Regs : vu1Regs;
			const std::uint32_t last = (unit == 0 ? VU0_MEMORY_SIZE : VU1_MEMORY_SIZE) / 16 - 1;
			std::memset(regs.dataMem, 0xEE, unit == 0 ? VU0_MEMORY_SIZE : VU1_MEMORY_SIZE);

			// The owed interrupt of the i-bit holds the next quadword whole until it is served.
			write({VifCode(vifcmd::STCYCL, 0x0404), VifCode(vifcmd::NOP), VifCode(vifcmd::NOP), VifCode(vifcmd::NOP, 0, 0, true)});
			write({VifCode(vifcmd::NOP), VifUnpackCode({static_cast<std::uint32_t>(VifFormat::V3_32), last, 2}), 0x10, 0x11});
			ASSERT_EQ(VifFifoHeldWords(unit), 4u);
			VifStateOfUnit(unit).pendingIrq = 0;
			write({0x12, 0x13, 0x14, 0x15});
			EXPECT_EQ(VifFifoHeldWords(unit), 0u);

			std::uint32_t first[4], second[4];
			std::memcpy(first, regs.dataMem + 16 * last, sizeof(first));
			std::memcpy(second, regs.dataMem, sizeof(second));
			EXPECT_EQ(std::vector<std::uint32_t>(first, first + 4), (std::vector<std::uint32_t>{0x10, 0x11, 0x12, 0x13}));
			EXPECT_EQ(std::vector<std::uint32_t>(second, second + 4), (std::vector<std::uint32_t>{0x13, 0x14, 0x15, 0}));
		}
	}

	// One stream of every kind of command, fed three ways (and on the VU thread for VIF1), leaves
	// the same state.
	TEST_F(VifCommands, StreamFedWholeSplitOrThroughTheFifoLeavesTheSameState)
	{
		for (int unit = 0; unit < 2; unit++)
		{
			VifStreamBuilder s;
			// A micro program longer than a start's first run, so that FLUSHE waits for it: VI1 = 5,
			// a loop of 30, VI2 = VI1 + 3, end.
			VuAssembler program(0x10);
			program.Pair(NOP(), IADDIU(vi(1), vi(0), 5));
			EmitVuCountdown(program, vi(3), 30);
			program.Pair(NOP(), IADDIU(vi(2), vi(1), 3));
			program.Pair(NOP().E());
			program.Pair(NOP());
			const std::vector<std::uint32_t> code = program.Finish().words;
			s.Code(vifcmd::MPG, 0x10, static_cast<std::uint32_t>(code.size() / 2)).Words(code);
			s.Code(vifcmd::STCYCL, 0x0404).Code(vifcmd::STMOD, 0);
			s.Code(vifcmd::STROW).Words({1, 2, 3, 4}).Code(vifcmd::STCOL).Words({5, 6, 7, 8});
			s.Code(vifcmd::STMASK).Words({0xe4e4e4e4});
			s.Unpack({static_cast<std::uint32_t>(VifFormat::V4_32), 0, 3}, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12});
			s.Unpack({static_cast<std::uint32_t>(VifFormat::V3_16), 8, 5, true}, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15});
			s.Code(vifcmd::STMOD, 2);
			s.Unpack({static_cast<std::uint32_t>(VifFormat::S8), 16, 7, false, false, true}, {1, 0xff, 3, 4, 0x80, 6, 7});
			s.Code(vifcmd::STCYCL, 0x0402).Code(vifcmd::STMOD, 1);
			s.Unpack({static_cast<std::uint32_t>(VifFormat::V2_32), 32, 6}, {1, 2, 3, 4, 5, 6, 7, 8});
			s.Code(vifcmd::STCYCL, 0x0204);
			s.Unpack({static_cast<std::uint32_t>(VifFormat::V4_5), 48, 8}, {0x8421, 0x7fff, 0x1234, 0xffff});
			s.Code(vifcmd::ITOP, 0x12).Code(vifcmd::MARK, 0x77);
			s.Code(vifcmd::MSCAL, 0x10);
			s.Code(vifcmd::FLUSHE);
			s.Unpack({static_cast<std::uint32_t>(VifFormat::S32), 64, 2}, {0xaaaa, 0xbbbb});
			if (unit == 1)
			{
				s.Code(vifcmd::BASE, 0x40).Code(vifcmd::OFFSET, 0x20);
				s.Code(vifcmd::DIRECT, 1).Words({0x11, 0x22, 0x33, 0x44});
			}
			s.Code(vifcmd::MSCNT).Code(vifcmd::FLUSHE).Code(vifcmd::NOP);
			s.PadToQuadword();
			const std::vector<std::uint32_t> words = s.words();

			struct Result
			{
				std::vector<std::uint8_t> data, micro;
				std::uint32_t row[4], col[4];
				std::vector<std::uint32_t> registers;
				std::vector<std::uint8_t> gif;
				std::uint32_t vi2;
			};
			enum class Way
			{
				Whole,
				EveryWord,
				Fifo,
				VuThread,
			};
			auto run = [&](Way way) {
				ResetAll();
				UseVuThread(way == Way::VuThread);
				VifState& vif = VifStateOfUnit(unit);
				const std::uint32_t total = static_cast<std::uint32_t>(words.size());
				if (way == Way::Fifo)
				{
					for (std::uint32_t i = 0; i < total; i += 4)
						unit == 0 ? Vif0FifoWrite(words.data() + i) : Vif1FifoWrite(words.data() + i);
					EXPECT_EQ(VifFifoHeldWords(unit), 0u);
				}
				else
				{
					// A DMA-like feeder: a stalled unit is resumed as the DMA event does, a unit
					// waiting for its VU once the VU has finished.
					StartChannel(unit, total);
					std::uint32_t at = 0;
					std::uint32_t rounds = 0;
					while (at < total && rounds++ < 10 * total)
					{
						const std::uint32_t count = way == Way::EveryWord ? 1 : total - at;
						Transfer(unit, words.data() + at, count);
						at += count - vif.wordsLeft;
						if (vif.waitingForVu)
						{
							if (way == Way::VuThread)
							{
								// The program runs on the thread; event 20 ends the EE's estimate.
								vu1Thread.WaitUntilIdle();
								ClearVu1RunningByte();
							}
							else
							{
								EXPECT_TRUE(vu.RunToEnd(unit));
							}
							vif.waitingForVu = 0;
						}
						vif.stalled = 0;
					}
					EXPECT_EQ(at, total);
				}
				vu1Thread.WaitUntilIdle();
				Result r;
				const VURegisters& regs = unit == 0 ? vu0Regs : vu1Regs;
				const std::uint32_t size = unit == 0 ? VU0_MEMORY_SIZE : VU1_MEMORY_SIZE;
				r.data.assign(regs.dataMem, regs.dataMem + size);
				r.micro.assign(regs.microMem, regs.microMem + size);
				for (std::uint32_t j = 0; j < 4; j++)
				{
					r.row[j] = VifEeRead(unit, VIF_REG_R0 + 16 * j);
					r.col[j] = VifEeRead(unit, VIF_REG_C0 + 16 * j);
				}
				for (std::uint32_t reg = VIF_REG_CYCLE; reg <= VIF_REG_MSKPATH3; reg += 16)
				{
					if (reg != VIF_REG_CODE && reg != VIF_REG_NUM)
						r.registers.push_back(Reg(unit, reg));
				}
				r.registers.push_back(Reg(unit, VIF_REG_STAT) & ~(VIF_STAT_VPS_MASK | VIF_STAT_VEW));
				for (std::uint32_t path = 0; path < 3; path++)
				{
					const std::vector<std::uint8_t> bytes = GifPathBytes(path);
					r.gif.insert(r.gif.end(), bytes.begin(), bytes.end());
				}
				r.vi2 = regs.VI[2].UL;
				return r;
			};

			SCOPED_TRACE(fmt::format("VIF{}", unit));
			const Result whole = run(Way::Whole);
			EXPECT_EQ(whole.vi2, 8u) << "the micro program ran";
			EXPECT_EQ(whole.row[0], 1u + 1 + 0xffffffffu + 3 + 4 + 0xffffff80u + 6 + 7) << "MODE 2 accumulated";
			std::vector<Way> others = {Way::EveryWord, Way::Fifo};
			if (unit == 1)
				others.push_back(Way::VuThread);
			for (const Way way : others)
			{
				SCOPED_TRACE(fmt::format("way {}", static_cast<int>(way)));
				const Result other = run(way);
				EXPECT_EQ(other.data, whole.data);
				EXPECT_EQ(other.micro, whole.micro);
				for (std::uint32_t j = 0; j < 4; j++)
				{
					EXPECT_EQ(other.row[j], whole.row[j]);
					EXPECT_EQ(other.col[j], whole.col[j]);
				}
				EXPECT_EQ(other.gif, whole.gif);
				if (way != Way::VuThread)
				{
					EXPECT_EQ(other.registers, whole.registers);
					EXPECT_EQ(other.vi2, whole.vi2);
				}
			}
		}
	}
} // namespace
