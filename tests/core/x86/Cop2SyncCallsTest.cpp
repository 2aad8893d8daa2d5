// The host calls COP2 code makes in recompiled EE blocks: the catch-up of a VU0 program that is
// behind (analysis bit 0x2000) and its threshold, the waits, the resets through FBRST, the restart
// of VU1 through CMSAR1 and the micro-program calls; EE values held in rsi, rdi and xmm6-xmm14
// around each call come out unchanged under both VU0 engines.

#include "CalleeSavedCanary.h"
#include "EeTestRig.h"
#include "MipsAssembler.h"
#include "RecTestFixture.h"
#include "VuAssembler.h"

#include "common/emitter/x86Emitter.h"
#include "core/Config/OlvixConfig.h"
#include "core/EE/R5900.h"
#include "core/HW/EEHardwareRegisters.h"
#include "core/VU/VU.h"
#include "core/VU/VUmicro.h"
#include "core/VU/VUmicroInterp.h"
#include "core/x86/RecRegisterHomes.h"
#include "core/x86/ix86-32/iR5900.h"
#include "core/x86/ix86-32/iR5900Cop2.h"
#include "core/x86/ix86-32/iR5900Templates.h"
#include "core/x86/microVU/microVU.h"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <array>
#include <cstdint>
#include <functional>
#include <iterator>
#include <ostream>
#include <vector>

namespace kvex::test::rec
{
	namespace
	{
		using namespace kvex::test::mips;
		using namespace kvex::test::vu;

		// VU0: counts down, then sets VI2 to 5 and ends (some hundred cycles).
		constexpr std::uint32_t VU0_ENDING_PAIR = 0;
		// VU0: a loop without end, for the catch-up (it must still run afterwards).
		constexpr std::uint32_t VU0_ENDLESS_PAIR = 0x40;
		// VU1: sets VI3 to 9 and ends.
		constexpr std::uint32_t VU1_SHORT_PAIR = 0x20;

		// Counts VI1 down from 30, four pairs a round, then sets VI2 to `mark` and ends.
		void PlaceCountdown(std::uint32_t startPair, std::uint32_t mark, std::uint8_t* memory, std::uint32_t size)
		{
			const VuTarget round = VuTarget::Pair(startPair + 1);
			const VuLower lowers[] = {IADDIU(vi(1), vi(0), 30), ISUBIU(vi(1), vi(1), 1), LowerNOP(), IBNE(vi(1), vi(0), round), LowerNOP(),
				IADDIU(vi(2), vi(0), mark), LowerNOP(), LowerNOP()};
			constexpr std::size_t END_PAIR = 6;
			VuAssembler a(startPair);
			for (std::size_t i = 0; i < std::size(lowers); i++)
				a.Pair(i == END_PAIR ? NOP().E() : NOP(), lowers[i]);
			a.Finish().Place(memory, size);
		}

		void PlacePrograms()
		{
			PlaceCountdown(VU0_ENDING_PAIR, 5, vu0Regs.microMem, VU0_MEMORY_SIZE);

			VuAssembler endless(VU0_ENDLESS_PAIR);
			const VuLabel spin = endless.NewLabel();
			endless.Bind(spin);
			endless.Pair(NOP(), IADDIU(vi(4), vi(4), 1));
			endless.Pair(NOP(), B(spin));
			endless.Pair(NOP());
			endless.Finish().Place(vu0Regs.microMem, VU0_MEMORY_SIZE);

			VuAssembler shortOne(VU1_SHORT_PAIR);
			shortOne.Pair(NOP(), IADDIU(vi(3), vi(0), 9));
			shortOne.Pair(NOP().E());
			shortOne.Pair(NOP());
			shortOne.Finish().Place(vu1Regs.microMem, VU1_MEMORY_SIZE);
		}

		// VU0 started at a pair, its first block run, standing at the EE's cycle.
		void StartVu0(std::uint32_t pair)
		{
			vu0ExecMicro(static_cast<std::int32_t>(pair));
			vu0Regs.cycle = cpuRegs.cycle;
		}

		class Cop2SyncCalls : public RecompilerTest
		{
		protected:
			Cop2SyncCalls()
			{
				m_savedVu0 = CpuVU0;
				m_savedVu1 = CpuVU1;
				CpuVU1 = &CpuIntVU1;
				CpuIntVU1.Reset();
			}

			~Cop2SyncCalls() override
			{
				VpuStat() = 0;
				CpuVU0 = m_savedVu0;
				CpuVU1 = m_savedVu1;
			}

			static void UseVu0(BaseVUmicroCPU* engine)
			{
				CpuVU0 = engine;
				engine->Reset();
				VpuStat() = 0;
				// A program the last case left running is dropped whole: a branch it had pending
				// must not carry over into the next start.
				vu0Regs.branchCountdown = 0;
				vu0Regs.takeDelayedBranch = false;
				vu0Regs.endCountdown = 0;
				for (VuVector& r : vu0Regs.VF)
					r = VuVector{};
				for (auto& r : vu0Regs.VI)
					r.UL = 0;
				for (auto& r : vu1Regs.VI)
					r.UL = 0;
				PlacePrograms();
			}

			// Compiles one COP2 word with the analysis word given as one block body between a
			// frame and the block-end flush; `around` runs before the word is compiled.
			const void* CompileWord(std::uint32_t word, std::uint16_t analysis, const std::function<void()>& around = {},
				const std::function<void()>& compiled = {})
			{
				buffer.reset();
				x86Emitter::SetBaseRegisterAddress(base);
				_resetXMMregSlots();
				_resetX86regSlots();
				eeResetConstState();
				recCop2ResetBlockState();
				{
					x86Emitter::ScopedFrame frame(false, true, 0);
					if (around)
						around();
					info[0].flags = analysis;
					cpuRegs.code = word;
					if (word >> 26 == 18)
						recCop2_Dispatch();
					else
						recHandlerFor(R5900CurrentOpcode())();
					if (compiled)
						compiled();
					_clearNeededXMMregs();
					_clearX86regsNeeded();
					recFlushRegistersForCall(FLUSH_EVERYTHING);
				}
				x86Emitter::EmitRet();
				return buffer.begin();
			}

			// The machine's memory: VU micro memories, the hardware page.
			EeTestRig rig;

		private:
			BaseVUmicroCPU* m_savedVu0 = nullptr;
			BaseVUmicroCPU* m_savedVu1 = nullptr;
		};

		// With bit 0x2000 a transfer runs VU0 first only when it is 4 or more cycles behind the EE
		// (after the block's cycles so far are charged); the sync game fixes count the cycles VU0
		// already ran ahead in its last block as behind too.
		TEST_F(Cop2SyncCalls, TheCatchUpRunsVu0OnlyWhenItIsFourCyclesBehind)
		{
			struct Case
			{
				std::int64_t behind;
				bool syncFix;
				std::uint64_t blockSync;
				bool runs;
			};
			const Case cases[] = {
				{0, false, 0, false},
				{3, false, 0, false},
				{4, false, 0, true},
				{40, false, 0, true},
				{40, true, 37, false},
				{40, true, 36, true},
			};
			const std::uint32_t cfc2 = MipsWord([](MipsAssembler& a) { a.cfc2(t0, 1); });
			for (BaseVUmicroCPU* engine : {static_cast<BaseVUmicroCPU*>(&CpuIntVU0), static_cast<BaseVUmicroCPU*>(&CpuMicroVU0)})
			{
				for (const Case& c : cases)
				{
					SCOPED_TRACE(fmt::format("{}: {} cycles behind, sync fix {} with {} ahead", engine->GetShortName(), c.behind, c.syncFix, c.blockSync));
					UseVu0(engine);
					CurrentConfig.Gamefixes.VUSyncHack = c.syncFix;
					const auto code = reinterpret_cast<void (*)()>(const_cast<void*>(CompileWord(cfc2, INSTF_VU0_SYNC)));

					// The block's charge so far, as the code adds it.
					cpuRegs.cycle = 1000;
					code();
					const std::uint64_t charged = cpuRegs.cycle - 1000;

					cpuRegs.cycle = 5000;
					StartVu0(VU0_ENDLESS_PAIR);
					vu0Regs.cycle = static_cast<std::uint64_t>(static_cast<std::int64_t>(cpuRegs.cycle + charged) - c.behind);
					vu0Regs.blockSyncCycles = c.blockSync;
					const std::uint64_t vuBefore = vu0Regs.cycle;
					code();
					EXPECT_EQ(cpuRegs.cycle, 5000 + charged);
					EXPECT_EQ(vu0Regs.cycle != vuBefore, c.runs);
					EXPECT_NE(VpuStat() & VPU_STAT_VU0_RUNNING, 0u) << "an endless program still runs";
				}
			}
		}

		// What CTC2 to FBRST and CMSAR1 leave behind.
		struct ControlState
		{
			std::uint32_t vpuStat;
			std::uint32_t fbrst;
			std::uint32_t cmsar1;
			std::uint32_t vif0Stat;
			std::uint32_t vif1Stat;
			std::uint32_t vu1Vi[4];
			std::uint32_t vu1StartPc;
			std::uint64_t eeCycles;

			bool operator==(const ControlState&) const = default;
		};

		void PrintTo(const ControlState& s, std::ostream* os)
		{
			*os << fmt::format("VPU-STAT {:#x} FBRST {:#x} CMSAR1 {:#x} VIF0 STAT {:#x} VIF1 STAT {:#x} VU1 VI1-3 {} {} {} start {:#x}, EE +{}",
				s.vpuStat, s.fbrst, s.cmsar1, s.vif0Stat, s.vif1Stat, s.vu1Vi[1], s.vu1Vi[2], s.vu1Vi[3], s.vu1StartPc, s.eeCycles);
		}

		constexpr std::uint64_t CONTROL_START_CYCLE = 100;

		ControlState TakeControlState()
		{
			return {VpuStat(), vu0Regs.VI[VI_FBRST].UL, vu0Regs.VI[VI_CMSAR1].UL, EEHwRead32(VIF0_STAT), EEHwRead32(VIF1_STAT),
				{vu1Regs.VI[0].UL, vu1Regs.VI[1].UL, vu1Regs.VI[2].UL, vu1Regs.VI[3].UL}, vu1Regs.startPc, cpuRegs.cycle - CONTROL_START_CYCLE};
		}

		// CTC2 to FBRST resets the units its bits name (bit 1 VU0, bit 9 VU1: the run-state byte,
		// the enables of the unit and its VIF's wait) and keeps the enables; CTC2 to CMSAR1 lets
		// VU1's program end, charging the EE, and starts the one at its low 16 bits. Compiled and
		// interpreted alike, from the same state.
		TEST_F(Cop2SyncCalls, ControlRegisterWritesAgreeWithTheInterpreter)
		{
			struct Case
			{
				std::uint32_t id;
				std::uint64_t value;
				std::function<void(const ControlState&)> check;
			};
			const auto reset = [](bool vu0, bool vu1) {
				return [vu0, vu1](const ControlState& s) {
					EXPECT_EQ((s.vpuStat & VPU_STAT_VU0_BYTE) == 0, vu0);
					EXPECT_EQ((s.vpuStat & VPU_STAT_VU1_BYTE) == 0, vu1);
					EXPECT_EQ((s.vif0Stat & VIF_STAT_VEW) == 0, vu0);
					EXPECT_EQ((s.vif1Stat & VIF_STAT_VEW) == 0, vu1);
				};
			};
			const auto stored = [](std::uint32_t value) { return [value](const ControlState& s) { EXPECT_EQ(s.fbrst, value); }; };
			const auto restarted = [](const ControlState& s) {
				EXPECT_EQ(s.vu1Vi[2], 1u) << "the old program ran to its end";
				EXPECT_EQ(s.vu1Vi[3], 9u) << "the new one ran";
				EXPECT_EQ(s.vu1StartPc, VU1_SHORT_PAIR * 8);
				EXPECT_EQ(s.cmsar1, 0x99u) << "nothing is stored";
				// Four pairs a round, less the first block run at the start.
				EXPECT_GT(s.eeCycles, 3u * 30) << "the EE was charged for the old program";
			};
			const std::vector<Case> cases = {
				{VI_FBRST, 0x202, reset(true, true)},
				{VI_FBRST, 0x002, reset(true, false)},
				{VI_FBRST, 0x200, reset(false, true)},
				{VI_FBRST, 0xffffffffffffffffull, stored(0)},
				{VI_FBRST, 0x0c0c, stored(0x0c0c)},
				{VI_FBRST, 0x0d0d, stored(0x0c0c)},
				{VI_FBRST, 0x0c0e, stored(0x0c00)},
				{VI_FBRST, 0x0e0c, stored(0x000c)},
				{VI_FBRST, 0, stored(0)},
				{VI_CMSAR1, 0xabcd0000 | VU1_SHORT_PAIR, restarted},
			};
			UseVu0(&CpuIntVU0);
			for (const Case& c : cases)
			{
				SCOPED_TRACE(fmt::format("CTC2 {:#x} to {}", c.value, c.id));
				const Gpr rt = c.value == 0 ? zero : t1;
				const std::uint32_t word = MipsWord([&](MipsAssembler& a) { a.ctc2(rt, c.id); });
				const auto arrange = [&] {
					cpuRegs.cycle = CONTROL_START_CYCLE;
					cpuRegs.GPR.r[t1.n].UD[0] = c.value;
					vu0Regs.VI[VI_FBRST].UL = 0x0f0f;
					vu0Regs.VI[VI_CMSAR1].UL = 0x99;
					EEHwWrite32(VIF0_STAT, VIF_STAT_VEW);
					EEHwWrite32(VIF1_STAT, VIF_STAT_VEW);
					vu1Regs.branchCountdown = 0;
					vu1Regs.endCountdown = 0;
					for (auto& r : vu1Regs.VI)
						r.UL = 0;
					VpuStat() = VPU_STAT_VU0_D_STOP;
					if (c.id == VI_CMSAR1)
					{
						// VU1 runs a program that needs some hundred cycles more.
						PlaceCountdown(0, 1, vu1Regs.microMem, VU1_MEMORY_SIZE);
						PlacePrograms();
						vu1StartMicroProgram(0);
					}
					else
					{
						VpuStat() |= VPU_STAT_VU1_T_STOP;
					}
				};

				arrange();
				cpuRegs.code = word;
				R5900CurrentOpcode().interpret();
				const ControlState interpreted = TakeControlState();

				const auto code = reinterpret_cast<void (*)()>(const_cast<void*>(CompileWord(word, 0)));
				arrange();
				code();
				const ControlState compiled = TakeControlState();
				EXPECT_EQ(compiled, interpreted);
				c.check(compiled);
			}
		}

		// One COP2 instruction whose code calls the host, and what the call leaves behind.
		struct CallCase
		{
			const char* name;
			std::uint32_t word;
			std::uint16_t analysis;
			// The state the call meets.
			std::function<void()> arrange;
			std::function<void()> check;
			// Calls that leave the EE's callee-saved registers alone (the interpreter calls
			// store everything first).
			bool keepsRsiAndRdi = true;
		};

		std::vector<CallCase> CallCases()
		{
			const auto ended = [] {
				EXPECT_EQ(VpuStat() & VPU_STAT_VU0_RUNNING, 0u);
				EXPECT_EQ(vu0Regs.VI[2].UL, 5u);
			};
			const auto startEnding = [] { StartVu0(VU0_ENDING_PAIR); };
			const auto startBehind = [] {
				StartVu0(VU0_ENDLESS_PAIR);
				vu0Regs.cycle -= 100;
			};
			const auto caughtUp = [] { EXPECT_GE(vu0Regs.cycle, cpuRegs.cycle); };
			return {
				{"the finish check before an FMAC instruction", MipsWord([](MipsAssembler& a) { a.vadd(XYZW, Vf{1}, Vf{2}, Vf{3}); }),
					INSTF_VU0_FINISH, startEnding, ended},
				{"the catch-up before a transfer", MipsWord([](MipsAssembler& a) { a.cfc2(t0, 1); }), INSTF_VU0_SYNC, startBehind, caughtUp},
				{"the finish check before a transfer", MipsWord([](MipsAssembler& a) { a.qmfc2(t0, Vf{1}); }), INSTF_VU0_FINISH, startEnding,
					ended},
				{"an interlocked read waits for the end", MipsWord([](MipsAssembler& a) { a.qmfc2_i(t0, Vf{1}); }), INSTF_VU0_SYNC, startEnding,
					ended},
				{"an interlocked write catches up and syncs", MipsWord([](MipsAssembler& a) { a.ctc2_i(t0, 1); }), INSTF_VU0_SYNC, startBehind,
					caughtUp},
				{"FBRST resets both units",
					MipsWord([](MipsAssembler& a) { a.ctc2(t1, VI_FBRST); }), 0,
					[] {
						cpuRegs.GPR.r[t1.n].UD[0] = 0x202;
						VpuStat() = VPU_STAT_VU0_D_STOP | VPU_STAT_VU1_T_STOP;
					},
					[] { EXPECT_EQ(VpuStat(), 0u); }, false},
				{"CMSAR1 starts VU1", MipsWord([](MipsAssembler& a) { a.ctc2(t1, VI_CMSAR1); }), 0,
					[] { cpuRegs.GPR.r[t1.n].UD[0] = VU1_SHORT_PAIR; }, [] { EXPECT_EQ(vu1Regs.VI[3].UL, 9u); }, false},
				{"VCALLMS starts VU0", MipsWord([](MipsAssembler& a) { a.vcallms(VU0_ENDING_PAIR * 8); }), 0, [] {},
					[] { EXPECT_TRUE(vu0Regs.VI[1].UL != 0 || vu0Regs.VI[2].UL == 5) << "VU0 ran"; }, false},
			};
		}

		constexpr int GPR_IN_RSI = 16;
		constexpr int GPR_IN_RDI = 17;
		constexpr int FIRST_GPR_IN_XMM = 18;
		constexpr int FIRST_XMM = 6;
		constexpr int LAST_XMM = 14;

		alignas(16) std::array<std::uint64_t, 2 * (LAST_XMM - FIRST_XMM + 1)> g_xmmCanaries;

		// The EE holds new values of GPR 16 in rsi, 17 in rdi and 18-26 in xmm6-xmm14, none stored.
		void HoldCanaries()
		{
			using namespace x86Emitter;
			const auto holdX86 = [](RegisterOperand reg, int gpr) {
				EmitMovRegImm64(reg, static_cast<std::int64_t>(0x5151000000000000ull | static_cast<std::uint64_t>(gpr)));
				x86Slots[reg.id] = X86Slot{1, static_cast<std::int8_t>(gpr), ACCESS_READ | ACCESS_WRITE, 0, X86T_GPR, 0};
			};
			holdX86(rsi, GPR_IN_RSI);
			holdX86(rdi, GPR_IN_RDI);
			for (int x = FIRST_XMM; x <= LAST_XMM; x++)
			{
				const int gpr = FIRST_GPR_IN_XMM + x - FIRST_XMM;
				EmitMovXmmLoad(MOVDQA, XmmRegister(x), RecHomes::At(&g_xmmCanaries[2 * (x - FIRST_XMM)], 16));
				xmmSlots[x] = XmmSlot{1, static_cast<std::int8_t>(gpr), XMMT_GPR, ACCESS_READ | ACCESS_WRITE, 0, 0};
			}
		}

		TEST_F(Cop2SyncCalls, EeValuesHeldInCalleeSavedRegistersSurviveEveryHostCall)
		{
			for (std::size_t i = 0; i < g_xmmCanaries.size(); i++)
				g_xmmCanaries[i] = 0xc0ffee0000000000ull | i;
			for (BaseVUmicroCPU* engine : {static_cast<BaseVUmicroCPU*>(&CpuIntVU0), static_cast<BaseVUmicroCPU*>(&CpuMicroVU0)})
			{
				for (const CallCase& c : CallCases())
				{
					SCOPED_TRACE(fmt::format("{}: {}", engine->GetShortName(), c.name));
					UseVu0(engine);
					CurrentConfig.Gamefixes.VUSyncHack = false;
					bool held = false;
					const void* code = CompileWord(c.word, c.analysis, &HoldCanaries, [&] {
						held = x86Slots[x86Emitter::rsi.id].inuse && x86Slots[x86Emitter::rsi.id].reg == GPR_IN_RSI &&
							   x86Slots[x86Emitter::rdi.id].inuse && x86Slots[x86Emitter::rdi.id].reg == GPR_IN_RDI;
					});
					EXPECT_EQ(held, c.keepsRsiAndRdi) << "rsi and rdi still hold the EE's values after the call";
					for (int g = GPR_IN_RSI; g < FIRST_GPR_IN_XMM + LAST_XMM - FIRST_XMM + 1; g++)
						cpuRegs.GPR.r[g].UD[0] = cpuRegs.GPR.r[g].UD[1] = 0;
					cpuRegs.cycle = 20000;
					c.arrange();
					const CanaryCallResult call = CallWithCanaries(code);
					EXPECT_TRUE(call.intact());
					c.check();
					EXPECT_EQ(cpuRegs.GPR.r[GPR_IN_RSI].UD[0], 0x5151000000000000ull | GPR_IN_RSI);
					EXPECT_EQ(cpuRegs.GPR.r[GPR_IN_RDI].UD[0], 0x5151000000000000ull | GPR_IN_RDI);
					for (int x = FIRST_XMM; x <= LAST_XMM; x++)
					{
						const GprRegister& r = cpuRegs.GPR.r[FIRST_GPR_IN_XMM + x - FIRST_XMM];
						EXPECT_EQ(r.UD[0], g_xmmCanaries[2 * (x - FIRST_XMM)]) << "xmm" << x;
						EXPECT_EQ(r.UD[1], g_xmmCanaries[2 * (x - FIRST_XMM) + 1]) << "xmm" << x;
					}
					VpuStat() = 0;
				}
			}
		}
	} // namespace
} // namespace kvex::test::rec
