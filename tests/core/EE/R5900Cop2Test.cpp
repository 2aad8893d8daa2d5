// The EE's side of VU0: the COP2 dispatch slot by slot, the transfers and their interlocks, CTC2
// by register, the quadword loads and stores through the TLB, the branches on VU1's run state, the
// VU0 starts, the synchronisation rules (catch-up, waits, M bits, the charge to the EE) and the
// bound on every wait; then whole EE programs that use them, run to the exit page.

#include "core/Config/OlvixConfig.h"
#include "core/EE/R5900.h"
#include "core/EE/R5900Cop2.h"
#include "core/EE/R5900Instructions.h"
#include "core/EE/R5900Interpreter.h"
#include "core/HW/EEHardwareRegisters.h"
#include "core/Memory/vtlb.h"
#include "core/VU/VU.h"
#include "core/VU/VUmacro.h"
#include "core/VU/VUmicro.h"
#include "core/VU/VUmicroInterp.h"

#include "EeTestRig.h"
#include "FloatBits.h"
#include "LogCapture.h"
#include "MipsAssembler.h"
#include "VuTestRig.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fmt/format.h>
#include <functional>
#include <random>
#include <string_view>
#include <vector>

namespace
{
	using namespace kvex::test;
	using namespace kvex::test::mips;
	using namespace kvex::test::vu;

	using kvex::test::FOUR;
	using kvex::test::ONE;
	using kvex::test::TWO;
	constexpr std::uint32_t THREE = 0x40400000;

	std::vector<std::uint8_t> Bytes(const void* p, std::size_t size)
	{
		const std::uint8_t* b = static_cast<const std::uint8_t*>(p);
		return std::vector<std::uint8_t>(b, b + size);
	}

	float AsFloat(std::uint32_t bits)
	{
		float f;
		std::memcpy(&f, &bits, sizeof(f));
		return f;
	}

	// Both rigs on one machine state: the EE's map and exit page, both VU interpreters.
	class R5900Cop2 : public testing::Test
	{
	protected:
		void SetUp() override
		{
			CpuVU0 = &CpuIntVU0;
			CpuVU1 = &CpuIntVU1;
			cpuRegs.CP0[COP0_STATUS] = EeTestRig::TEST_STATUS;
			// Unit tests measure VU0 against the EE's counter as it stands.
			CurrentConfig.Cpu.Recompiler.EnableEE = true;
		}

		// Runs one COP2 word as the EE's opcode table reaches it.
		static void Exec(std::uint32_t word)
		{
			cpuRegs.code = word;
			R5900Interp_COP2();
		}

		void LoadVu(int unit, const std::function<void(VuAssembler&)>& body, std::uint32_t start_pair = 0)
		{
			VuAssembler a(start_pair);
			body(a);
			vu.Load(unit, a.Finish());
		}

		// Adds VF2 to VF1 `count` times, one addition every five pairs, then sets VI2 to 1 and
		// ends: about 5 x count + 4 VU cycles.
		void LoadCountingProgram(int unit, std::uint32_t count, std::uint32_t start_pair = 0)
		{
			LoadVu(unit, [count](VuAssembler& a) {
				a.Pair(NOP(), IADDIU(vi(1), vi(0), count));
				const VuLabel loop = a.NewLabel();
				a.Bind(loop);
				a.Pair(ADD(XYZW, vf(1), vf(1), vf(2)), ISUBIU(vi(1), vi(1), 1));
				a.Pair(NOP());
				a.Pair(NOP());
				a.Pair(NOP(), IBNE(vi(1), vi(0), loop));
				a.Pair(NOP());
				a.Pair(NOP(), IADDIU(vi(2), vi(0), 1));
				a.Pair(NOP().E());
				a.Pair(NOP());
			}, start_pair);
			VuRecord0or1(unit).VF[2] = VuVector{.UL = {ONE, TWO, THREE, FOUR}};
		}

		// A program that branches to itself and never ends.
		void LoadEndlessProgram(int unit)
		{
			LoadVu(unit, [](VuAssembler& a) {
				const VuLabel loop = a.NewLabel();
				a.Bind(loop);
				a.Pair(NOP(), B(loop));
				a.Pair(NOP());
			});
		}

		static VURegisters& VuRecord0or1(int unit) { return unit == 0 ? vu0Regs : vu1Regs; }

		// Starts VU0 at a pair as a start does, at the EE's cycle, without running it.
		void StartVu0(std::uint32_t pair) { vu.Start(0, pair); }

		static VuVector Counted(std::uint32_t n)
		{
			VuVector v;
			for (std::uint32_t lane = 0; lane < 4; lane++)
			{
				const float f = static_cast<float>(n) * static_cast<float>(lane + 1);
				std::memcpy(&v.UL[lane], &f, sizeof(f));
			}
			return v;
		}

		static bool Same(const VuVector& a, const VuVector& b) { return std::memcmp(&a, &b, sizeof(a)) == 0; }
		static bool Same(const GprRegister& a, const VuVector& b) { return std::memcmp(&a, &b, sizeof(a)) == 0; }

		static std::string Show(const VuVector& v)
		{
			return fmt::format("({} {} {} {})", AsFloat(v.UL[0]), AsFloat(v.UL[1]), AsFloat(v.UL[2]), AsFloat(v.UL[3]));
		}

		VuTestRig vu;
		EeTestRig ee;
	};

	// The empty slots of the four tables: with VU0 idle, nothing of the EE or either unit changes.
	TEST_F(R5900Cop2, EmptySlotsOfEveryTableChangeNothing)
	{
		std::vector<std::uint32_t> words;
		for (std::uint32_t rs : {0u, 3u, 4u, 7u, 9u, 10u, 11u, 12u, 13u, 14u, 15u})
			words.push_back(MipsCop2(rs) | 0x001f7fc1);
		for (std::uint32_t rt = 4; rt < 32; rt++)
			words.push_back(MipsBc2(rt) | 0x1234);
		for (std::uint32_t funct : {51u, 54u, 55u, 58u, 59u})
			words.push_back(MipsVu(funct) | 0x01ef7bc0);
		for (std::uint32_t index = 0; index < 128; index++)
		{
			if (index == 43 || index == 50 || index == 51 || index >= 68)
				words.push_back(MipsVu2(index) | 0x01ef0000);
		}

		std::mt19937 random(85);
		for (const std::uint32_t word : words)
		{
			SCOPED_TRACE(fmt::format("word {:08x}", word));
			for (std::uint32_t r = 1; r < 32; r++)
			{
				for (std::uint32_t lane = 0; lane < 4; lane++)
				{
					cpuRegs.GPR.r[r].UL[lane] = static_cast<std::uint32_t>(random());
					vu0Regs.VF[r].UL[lane] = static_cast<std::uint32_t>(random());
				}
			}
			// VU1 runs, so that the BC2 slots would see a condition if they tested one.
			VpuStat() = VPU_STAT_VU1_RUNNING;
			cpuRegs.pc = 0x80010004;
			cpuRegs.code = word;
			EEBlockCycles = 80;
			const std::vector<std::uint8_t> ee_before = Bytes(&cpuRegs, sizeof(cpuRegs));
			const std::vector<std::uint8_t> vu0_before = Bytes(&vu0Regs, sizeof(vu0Regs));
			const std::vector<std::uint8_t> vu1_before = Bytes(&vu1Regs, sizeof(vu1Regs));
			Exec(word);
			EXPECT_EQ(Bytes(&cpuRegs, sizeof(cpuRegs)), ee_before);
			EXPECT_EQ(Bytes(&vu0Regs, sizeof(vu0Regs)), vu0_before);
			EXPECT_EQ(Bytes(&vu1Regs, sizeof(vu1Regs)), vu1_before);
			EXPECT_EQ(EEBlockCycles, 80u);
		}
	}

	// SPECIAL1 first lets a running VU0 program end, as WaitVU0Finish does, even for an empty slot.
	TEST_F(R5900Cop2, Special1FinishesVu0BeforeItsSlot)
	{
		for (const std::uint32_t word : {MipsVu(51), MipsWord([](MipsAssembler& a) { a.vnop(); }),
				 MipsWord([](MipsAssembler& a) { a.vaddx(XYZW, Vf{3}, Vf{2}, Vf{2}); })})
		{
			SCOPED_TRACE(fmt::format("word {:08x}", word));
			vu.Reset();
			SetUp();
			LoadCountingProgram(0, 20);
			cpuRegs.cycle = 1000;
			StartVu0(0);
			Exec(word);
			EXPECT_FALSE(vu.IsRunning(0));
			EXPECT_TRUE(Same(vu0Regs.VF[1], Counted(20))) << Show(vu0Regs.VF[1]);
			EXPECT_EQ(vu0Regs.VI[2].UL, 1u);
			// The EE waited for the whole program.
			EXPECT_EQ(cpuRegs.cycle, vu0Regs.cycle);
			EXPECT_GT(cpuRegs.cycle, 1000u + 5 * 20);
		}
	}

	// QMFC2 without the interlock sees VU0 as far as it caught up; with it, the end of the
	// program, and the EE is charged the cycles VU0 ran.
	TEST_F(R5900Cop2, Qmfc2InterlockWaitsForTheProgramsEnd)
	{
		LoadCountingProgram(0, 40);
		cpuRegs.cycle = 5000;
		StartVu0(0);
		cpuRegs.cycle = 5000 + 60;

		Exec(MipsWord([](MipsAssembler& a) { a.qmfc2(t0, Vf{1}); }));
		// Caught up: VU0 ran up to the EE's time and not beyond.
		EXPECT_TRUE(vu.IsRunning(0));
		EXPECT_GE(vu0Regs.cycle, 5060u);
		EXPECT_LT(vu0Regs.cycle, 5070u);
		EXPECT_EQ(cpuRegs.cycle, 5060u);
		EXPECT_TRUE(Same(cpuRegs.GPR.n.t0, vu0Regs.VF[1]));
		EXPECT_FALSE(Same(cpuRegs.GPR.n.t0, Counted(40)));

		Exec(MipsWord([](MipsAssembler& a) { a.qmfc2_i(t1, Vf{1}); }));
		EXPECT_FALSE(vu.IsRunning(0));
		EXPECT_TRUE(Same(cpuRegs.GPR.n.t1, Counted(40))) << Show(vu0Regs.VF[1]);
		EXPECT_EQ(cpuRegs.cycle, vu0Regs.cycle);
		EXPECT_GT(cpuRegs.cycle, 5000u + 5 * 40);
	}

	TEST_F(R5900Cop2, TransfersToVf0AndGpr0ChangeNothing)
	{
		cpuRegs.GPR.n.t2.UD[0] = 0x1122334455667788;
		cpuRegs.GPR.n.t2.UD[1] = 0x99aabbccddeeff00;
		vu0Regs.VI[5].UL = 0xffff8000;
		const VuVector vf0 = vu0Regs.VF[0];
		Exec(MipsWord([](MipsAssembler& a) { a.qmtc2(t2, Vf{0}); }));
		Exec(MipsWord([](MipsAssembler& a) { a.qmtc2_i(t2, Vf{0}); }));
		EXPECT_TRUE(Same(vu0Regs.VF[0], vf0));
		EXPECT_EQ(vu0Regs.VF[0].UL[3], ONE);

		Exec(MipsWord([](MipsAssembler& a) { a.cfc2(zero, 5); }));
		Exec(MipsWord([](MipsAssembler& a) { a.qmfc2(zero, Vf{0}); }));
		EXPECT_EQ(cpuRegs.GPR.n.zero.UD[0], 0u);
		EXPECT_EQ(cpuRegs.GPR.n.zero.UD[1], 0u);

		// The other registers take all 128 bits.
		Exec(MipsWord([](MipsAssembler& a) { a.qmtc2(t2, Vf{7}); }));
		EXPECT_TRUE(Same(cpuRegs.GPR.n.t2, vu0Regs.VF[7]));
		Exec(MipsWord([](MipsAssembler& a) { a.qmfc2_i(t3, Vf{7}); }));
		EXPECT_EQ(cpuRegs.GPR.n.t3.UD[0], 0x1122334455667788u);
		EXPECT_EQ(cpuRegs.GPR.n.t3.UD[1], 0x99aabbccddeeff00u);
	}

	// CFC2 by register: R gives its mantissa and keeps the second word; the others sign-extend
	// into it; the upper 64 bits never change.
	TEST_F(R5900Cop2, Cfc2SignExtendsAndKeepsTheUpperHalf)
	{
		struct Case
		{
			std::uint32_t fs;
			std::uint32_t value;
			std::uint32_t low;
			std::uint32_t second;
		};
		constexpr std::uint32_t KEPT = 0x5a5a5a5a;
		const Case cases[] = {
			{VI_R, 0x3fabcdef, 0x002bcdef, KEPT},
			{VI_R, 0xffffffff, 0x007fffff, KEPT},
			{VI_CMSAR0, 0x80001234, 0x80001234, 0xffffffff},
			{VI_STATUS, 0x00000fc3, 0x00000fc3, 0},
			{3, 0x0000ffff, 0x0000ffff, 0},
			{VI_I, 0xbf800000, 0xbf800000, 0xffffffff},
		};
		for (const Case& c : cases)
		{
			for (const bool interlock : {false, true})
			{
				SCOPED_TRACE(fmt::format("fs {} value {:08x} interlock {}", c.fs, c.value, interlock));
				vu0Regs.VI[c.fs].UL = c.value;
				cpuRegs.GPR.n.a1.UL[0] = 0x11111111;
				cpuRegs.GPR.n.a1.UL[1] = KEPT;
				cpuRegs.GPR.n.a1.UD[1] = 0x0123456789abcdef;
				const std::uint32_t fs = c.fs;
				Exec(MipsWord([fs, interlock](MipsAssembler& a) { interlock ? a.cfc2_i(a1, fs) : a.cfc2(a1, fs); }));
				EXPECT_EQ(cpuRegs.GPR.n.a1.UL[0], c.low);
				EXPECT_EQ(cpuRegs.GPR.n.a1.UL[1], c.second);
				EXPECT_EQ(cpuRegs.GPR.n.a1.UD[1], 0x0123456789abcdefu);
			}
		}
	}

	// CTC2 by fs: what each register keeps of the low word of rt (VI1-VI15 their 16 bits).
	TEST_F(R5900Cop2, Ctc2StoresByRegister)
	{
		constexpr std::uint32_t VALUE = 0xc2345678;
		for (std::uint32_t fs = 0; fs < 32; fs++)
		{
			if (fs == VI_FBRST || fs == VI_CMSAR1)
				continue;
			SCOPED_TRACE(fmt::format("fs {}", fs));
			vu.Reset();
			SetUp();
			// VPU-STAT with stop bits only, so that no unit runs.
			auto base = [](std::uint32_t r) { return r == VI_VPU_STAT ? 0x404u : 0x100 + r; };
			for (std::uint32_t r = 0; r < 32; r++)
				vu0Regs.VI[r].UL = base(r);
			vu0Regs.clipFlag = 0x77;
			cpuRegs.GPR.n.v0.UL[0] = VALUE;
			cpuRegs.GPR.n.v0.UL[1] = 0xdeadbeef;
			Exec(MipsWord([fs](MipsAssembler& a) { a.ctc2(v0, fs); }));

			std::uint32_t expected = VALUE;
			if (fs == 0 || fs == VI_MAC || fs == VI_TPC || fs == VI_VPU_STAT)
				expected = base(fs);
			else if (fs < 16)
				expected = VALUE & 0xffff; // the integer registers hold 16 bits
			else if (fs == VI_R)
				expected = 0x3fb45678;
			EXPECT_EQ(vu0Regs.VI[fs].UL, expected);
			EXPECT_EQ(vu0Regs.clipFlag, fs == VI_CLIP ? VALUE : 0x77u);
			// Nothing else moved.
			for (std::uint32_t r = 0; r < 32; r++)
			{
				if (r != fs)
				{
					EXPECT_EQ(vu0Regs.VI[r].UL, base(r)) << "VI" << r;
				}
			}
		}
		// R is always a float between 1.0 and 2.0.
		for (const std::uint32_t v : {0x00000000u, 0xffffffffu, 0x7f800000u})
		{
			cpuRegs.GPR.n.v0.UL[0] = v;
			Exec(MipsWord([](MipsAssembler& a) { a.ctc2_i(v0, VI_R); }));
			const float r = AsFloat(vu0Regs.VI[VI_R].UL);
			EXPECT_GE(r, 1.0f);
			EXPECT_LT(r, 2.0f);
		}
	}

	TEST_F(R5900Cop2, Ctc2FbrstResetsTheUnitsAndKeepsOnlyTheEnables)
	{
		struct Case
		{
			std::uint32_t value;
			std::uint32_t stored;
			bool vu0_reset, vu1_reset, vu0_break, vu1_break;
		};
		const Case cases[] = {
			{0xffffffff, 0, true, true, true, true},
			{0x00000c0c, 0x0c0c, false, false, false, false},
			{0x00000d0d, 0x0c0c, false, false, true, true},
			{0x00000c0e, 0x0c00, true, false, false, false},
			{0x00000e0c, 0x000c, false, true, false, false},
		};
		for (const Case& c : cases)
		{
			SCOPED_TRACE(fmt::format("FBRST {:08x}", c.value));
			vu0Regs.VI[VI_FBRST].UL = 0;
			VpuStat() = VPU_STAT_VU0_RUNNING | VPU_STAT_VU0_D_STOP | VPU_STAT_VU1_RUNNING | VPU_STAT_VU1_T_STOP;
			EEHwWrite32(VIF0_STAT, VIF_STAT_VEW);
			EEHwWrite32(VIF1_STAT, VIF_STAT_VEW);
			// Both units stand at their end of time, so that the catch-up runs nothing.
			vu0Regs.cycle = cpuRegs.cycle;
			vu1Regs.cycle = cpuRegs.cycle;
			cpuRegs.GPR.n.a2.UL[0] = c.value;
			LogCapture log;
			Exec(MipsWord([](MipsAssembler& a) { a.ctc2(a2, VI_FBRST); }));
			EXPECT_EQ(vu0Regs.VI[VI_FBRST].UL, c.stored);
			EXPECT_EQ((VpuStat() & VPU_STAT_VU0_BYTE) == 0, c.vu0_reset);
			EXPECT_EQ((VpuStat() & VPU_STAT_VU1_BYTE) == 0, c.vu1_reset);
			EXPECT_EQ((EEHwRead32(VIF0_STAT) & VIF_STAT_VEW) == 0, c.vu0_reset);
			EXPECT_EQ((EEHwRead32(VIF1_STAT) & VIF_STAT_VEW) == 0, c.vu1_reset);
			EXPECT_EQ(log.contains("fixme: VU0 Force Break"), c.vu0_break) << log.text();
			EXPECT_EQ(log.contains("fixme: VU1 Force Break"), c.vu1_break) << log.text();
		}
	}

	// CMSAR1 is a start of VU1: the running program is finished (and charged), the new one starts
	// at the low 16 bits, and nothing is stored.
	TEST_F(R5900Cop2, Ctc2Cmsar1FinishesVu1ThenStartsIt)
	{
		LoadCountingProgram(1, 30);
		LoadVu(1, [](VuAssembler& a) {
			a.Pair(NOP(), IADDIU(vi(3), vi(0), 7));
			a.Pair(NOP().E());
			a.Pair(NOP());
		}, 0x40);
		cpuRegs.cycle = 100;
		vu.Start(1, 0);
		vu0Regs.VI[VI_CMSAR1].UL = 0x99;
		cpuRegs.GPR.n.a3.UL[0] = 0xabcd0040;
		Exec(MipsWord([](MipsAssembler& a) { a.ctc2(a3, VI_CMSAR1); }));
		EXPECT_EQ(vu1Regs.VI[2].UL, 1u) << "the old program ran to its end";
		EXPECT_TRUE(Same(vu1Regs.VF[1], Counted(30)));
		EXPECT_GT(cpuRegs.cycle, 100u + 5 * 30) << "the EE was charged for it";
		EXPECT_EQ(vu1Regs.startPc, 0x40u * 8);
		EXPECT_EQ(vu0Regs.VI[VI_CMSAR1].UL, 0x99u);
		// Three pairs: the start's first run ends it.
		EXPECT_FALSE(vu.IsRunning(1));
		EXPECT_EQ(vu1Regs.VI[3].UL, 7u);
	}

	// VCALLMS lets the old program end, then starts at bits 6-20; VCALLMSR at CMSAR0's low 16 bits.
	TEST_F(R5900Cop2, VcallmsFinishesTheOldProgramThenStarts)
	{
		for (const bool by_register : {false, true})
		{
			SCOPED_TRACE(by_register ? "vcallmsr" : "vcallms");
			vu.Reset();
			SetUp();
			LoadCountingProgram(0, 25);
			LoadVu(0, [](VuAssembler& a) {
				a.Pair(NOP(), IADDIU(vi(3), vi(0), 7));
				a.Pair(NOP().E());
				a.Pair(NOP());
			}, 0x40);
			cpuRegs.cycle = 300;
			StartVu0(0);
			vu0Regs.VI[VI_CMSAR0].UL = 0x12340040;
			Exec(by_register ? MipsWord([](MipsAssembler& a) { a.vcallmsr(); })
							 : MipsWord([](MipsAssembler& a) { a.vcallms(0x40 * 8); }));
			EXPECT_EQ(vu0Regs.VI[2].UL, 1u) << "the old program ran to its end";
			EXPECT_EQ(vu0Regs.startPc, 0x40u * 8);
			// The new program is three pairs: the start's first run ends it.
			EXPECT_FALSE(vu.IsRunning(0));
			EXPECT_EQ(vu0Regs.VI[3].UL, 7u);
		}
	}

	// The catch-up of every transfer runs VU0 for the 32-bit signed difference, only when it is
	// not negative, after the interpreter's pending block cycles have become EE cycles.
	TEST_F(R5900Cop2, CatchUpRunsVu0ForTheNonNegative32BitDifference)
	{
		struct Case
		{
			const char* name;
			std::uint64_t ee;
			std::uint64_t vu0;
			std::uint32_t block_cycles;
			bool interpreter;
			std::uint64_t vu0_after;
		};
		const Case cases[] = {
			{"behind", 1100, 1000, 0, false, 1100},
			{"level", 1000, 1000, 0, false, 1000},
			{"ahead", 1000, 1010, 0, false, 1010},
			{"behind by 2^32 + 10 counts as 10", 0x1000003f2, 1000, 0, false, 1010},
			{"behind by more than 2^31 counts as ahead", 1000 + 0x80000010ull, 1000, 0, false, 1000},
			{"the interpreter converts its block first", 1000, 1000, 800, true, 1100},
			{"recompiled code has no block to convert", 1000, 1000, 800, false, 1000},
		};
		for (const Case& c : cases)
		{
			for (const std::uint32_t word : {MipsWord([](MipsAssembler& a) { a.qmfc2(t0, Vf{1}); }),
					 MipsWord([](MipsAssembler& a) { a.cfc2(t0, 1); }), MipsWord([](MipsAssembler& a) { a.ctc2(t0, 1); }),
					 MipsWord([](MipsAssembler& a) { a.qmtc2(t0, Vf{1}); })})
			{
				SCOPED_TRACE(fmt::format("{}, word {:08x}", c.name, word));
				vu.Reset();
				SetUp();
				LoadEndlessProgram(0);
				CurrentConfig.Cpu.Recompiler.EnableEE = !c.interpreter;
				VpuStat() = VPU_STAT_VU0_RUNNING;
				vu0Regs.cycle = c.vu0;
				cpuRegs.cycle = c.ee;
				EEBlockCycles = c.block_cycles;
				Exec(word);
				EXPECT_EQ(vu0Regs.cycle, c.vu0_after);
				EXPECT_TRUE(vu.IsRunning(0));
			}
		}
	}

	// The waits charge the EE what VU0 ran beyond it; Vu0FinishMicroProgram charges nothing.
	TEST_F(R5900Cop2, WaitsChargeTheEeAndTheFinishDoesNot)
	{
		struct Case
		{
			const char* name;
			void (*wait)();
			bool charges;
		};
		const Case cases[] = {
			{"WaitVU0Finish", &WaitVU0Finish, true},
			{"Vu0SyncForMacro", &Vu0SyncForMacro, true},
			{"Vu0FinishMicroProgram", &Vu0FinishMicroProgram, false},
		};
		for (const Case& c : cases)
		{
			SCOPED_TRACE(c.name);
			vu.Reset();
			SetUp();
			LoadCountingProgram(0, 30);
			cpuRegs.cycle = 2000;
			StartVu0(0);
			// The EE one cycle ahead, so that the sync has VU0 to catch up.
			cpuRegs.cycle = 2001;
			c.wait();
			EXPECT_FALSE(vu.IsRunning(0));
			EXPECT_TRUE(Same(vu0Regs.VF[1], Counted(30)));
			EXPECT_GT(vu0Regs.cycle, 2000u + 5 * 30);
			EXPECT_EQ(cpuRegs.cycle, c.charges ? vu0Regs.cycle : 2001u);
		}
	}

	// A program that ends before the EE's time moves the EE nowhere: its clock never runs back.
	TEST_F(R5900Cop2, WaitNeverTurnsTheEeClockBack)
	{
		LoadCountingProgram(0, 2);
		cpuRegs.cycle = 1000;
		StartVu0(0);
		cpuRegs.cycle = 5000;
		Exec(MipsVu(51));
		EXPECT_FALSE(vu.IsRunning(0));
		EXPECT_LT(vu0Regs.cycle, 5000u);
		EXPECT_EQ(cpuRegs.cycle, 5000u);
	}

	// Vu0SyncForMacro stops at an M bit; VU0 still runs, so the next event test comes in 4.
	// Stopped at an M bit ahead of the EE already, it only moves the EE up to VU0.
	TEST_F(R5900Cop2, SyncStopsAtAnMBitAndSchedulesTheNextEvent)
	{
		LoadVu(0, [](VuAssembler& a) {
			a.Pair(NOP(), IADDIU(vi(1), vi(0), 1));
			a.Pair(NOP().M(), IADDIU(vi(2), vi(0), 2));
			a.Pair(NOP(), IADDIU(vi(3), vi(0), 3));
			a.Pair(NOP().M(), IADDIU(vi(4), vi(0), 4));
			a.Pair(NOP().E());
			a.Pair(NOP());
		});
		cpuRegs.cycle = 100;
		StartVu0(0);
		cpuRegs.cycle = 200;
		cpuRegs.nextEventCycle = 1000;
		Vu0SyncForMacro();
		EXPECT_TRUE(vu.IsRunning(0));
		EXPECT_EQ(vu0Regs.VI[2].UL, 2u);
		EXPECT_EQ(vu0Regs.VI[3].UL, 0u);
		EXPECT_EQ(vu0Regs.cycle, 102u);
		EXPECT_EQ(cpuRegs.cycle, 200u) << "VU0 stayed behind: no charge";
		EXPECT_EQ(cpuRegs.nextEventCycle, 204u);

		// QMTC2.I goes on to the next M bit.
		cpuRegs.GPR.n.t0.UL[0] = 0x42;
		Exec(MipsWord([](MipsAssembler& a) { a.qmtc2_i(t0, Vf{9}); }));
		EXPECT_EQ(vu0Regs.VI[4].UL, 4u);
		EXPECT_EQ(vu0Regs.VF[9].UL[0], 0x42u);
		EXPECT_TRUE(vu.IsRunning(0));

		// At an M bit and ahead of the EE: the EE moves up, VU0 does not run.
		vu0Regs.runFlags |= VU_RUN_M_BIT;
		vu0Regs.cycle = 400;
		cpuRegs.cycle = 390;
		Vu0SyncForMacro();
		EXPECT_EQ(cpuRegs.cycle, 400u);
		EXPECT_EQ(vu0Regs.cycle, 400u);
		EXPECT_TRUE(vu.IsRunning(0));
	}

	// Every wait stops a VU0 program that never ends, instead of holding the EE thread.
	TEST_F(R5900Cop2, WaitsStopAProgramThatNeverEnds)
	{
		struct Case
		{
			const char* name;
			std::function<void()> wait;
		};
		const Case cases[] = {
			{"QMFC2.I", [] { Exec(MipsWord([](MipsAssembler& a) { a.qmfc2_i(t0, Vf{1}); })); }},
			{"SPECIAL1", [] { Exec(MipsWord([](MipsAssembler& a) { a.vnop(); })); }},
			{"VCALLMS", [] { Exec(MipsWord([](MipsAssembler& a) { a.vcallms(0x100); })); }},
			{"Vu0FinishMicroProgram", [] { Vu0FinishMicroProgram(); }},
		};
		for (const Case& c : cases)
		{
			SCOPED_TRACE(c.name);
			vu.Reset();
			SetUp();
			LoadEndlessProgram(0);
			cpuRegs.cycle = 10;
			StartVu0(0);
			cpuRegs.cycle = 20;
			LogCapture log(LogLevel::Verbose);
			c.wait();
			EXPECT_TRUE(log.contains("Force Stopping VU0, ran for too long")) << log.text();
			EXPECT_LT(vu0Regs.cycle, 10u + 2 * VU_FORCE_STOP_CYCLES);
			EXPECT_GE(vu0Regs.cycle, 10u + VU_FORCE_STOP_CYCLES);
			// VCALLMS then starts its own program, which runs on.
			EXPECT_EQ(vu.IsRunning(0), std::string_view(c.name) == "VCALLMS");
		}
	}

	// The sync without an M bit returns once VU0 is past the EE, after one bounded run: VU0 keeps
	// running, and the EE waits for it.
	TEST_F(R5900Cop2, SyncWithoutAnMBitReturnsAfterABoundedRun)
	{
		LoadEndlessProgram(0);
		cpuRegs.cycle = 10;
		StartVu0(0);
		cpuRegs.cycle = 20;
		cpuRegs.nextEventCycle = 0x7fff0000;
		Vu0SyncForMacro();
		EXPECT_TRUE(vu.IsRunning(0));
		EXPECT_EQ(vu0Regs.cycle, 10u + VU_FORCE_STOP_CYCLES);
		EXPECT_EQ(cpuRegs.cycle, vu0Regs.cycle);
		EXPECT_EQ(cpuRegs.nextEventCycle, cpuRegs.cycle + 4);
	}

	// A branch not taken changes nothing but pc (the likely forms skip their delay slot): no
	// event test, no conversion of the block's cycles.
	TEST_F(R5900Cop2, BranchesNotTakenRunNoEventTest)
	{
		struct Case
		{
			std::uint32_t word;
			bool vu1_running;
			std::uint32_t pc_step;
		};
		const Case cases[] = {
			{MipsBc2(0), true, 0},
			{MipsBc2(1), false, 0},
			{MipsBc2(2), true, 4},
			{MipsBc2(3), false, 4},
		};
		ActiveEECpuProvider = &EEInterpreterProvider;
		for (const Case& c : cases)
		{
			SCOPED_TRACE(fmt::format("word {:08x}", c.word));
			VpuStat() = c.vu1_running ? VPU_STAT_VU1_RUNNING : 0;
			vu1Regs.cycle = cpuRegs.cycle;
			cpuRegs.pc = 0x80010004;
			cpuRegs.nextEventCycle = cpuRegs.cycle;
			EEBlockCycles = 800;
			const std::uint64_t cycle = cpuRegs.cycle;
			LogCapture log;
			Exec(c.word | 0x10);
			EXPECT_EQ(cpuRegs.pc, 0x80010004u + c.pc_step);
			EXPECT_EQ(cpuRegs.cycle, cycle);
			EXPECT_EQ(EEBlockCycles, 800u);
			EXPECT_FALSE(log.contains("VU0 Macro Branch"));
		}
	}

	class R5900Cop2Programs : public R5900Cop2
	{
	protected:
		EeRunResult Run(const std::function<void(MipsAssembler&)>& body)
		{
			MipsAssembler a(EeTestRig::CODE_ADDRESS);
			body(a);
			EeTestRig::EmitExit(a, zero);
			const EeRunResult result = ee.Run(a.Finish());
			EXPECT_TRUE(result.exited) << EeTestRig::DumpState();
			return result;
		}
	};

	// Taken or not, with and without the delay slot: t0 counts the delay slot (1) and the fall
	// through (0x10).
	TEST_F(R5900Cop2Programs, BranchesTakeVu1sRunningBit)
	{
		struct Case
		{
			const char* name;
			void (MipsAssembler::*branch)(MipsTarget);
			bool vu1_running;
			std::uint32_t t0;
		};
		const Case cases[] = {
			{"bc2f, VU1 idle", &MipsAssembler::bc2f, false, 0x01},
			{"bc2f, VU1 running", &MipsAssembler::bc2f, true, 0x11},
			{"bc2t, VU1 running", &MipsAssembler::bc2t, true, 0x01},
			{"bc2t, VU1 idle", &MipsAssembler::bc2t, false, 0x11},
			{"bc2fl, VU1 idle", &MipsAssembler::bc2fl, false, 0x01},
			{"bc2fl, VU1 running", &MipsAssembler::bc2fl, true, 0x10},
			{"bc2tl, VU1 running", &MipsAssembler::bc2tl, true, 0x01},
			{"bc2tl, VU1 idle", &MipsAssembler::bc2tl, false, 0x10},
		};
		for (const Case& c : cases)
		{
			SCOPED_TRACE(c.name);
			ee.Reset();
			vu.Reset();
			SetUp();
			LoadCountingProgram(1, 10000);
			if (c.vu1_running)
				vu.Start(1, 0);
			LogCapture log;
			Run([&c](MipsAssembler& a) {
				const Label target = a.NewLabel();
				a.li(t0, 0);
				(a.*c.branch)(target);
				a.addiu(t0, t0, 1);
				a.addiu(t0, t0, 0x10);
				a.Bind(target);
			});
			EXPECT_EQ(cpuRegs.GPR.n.t0.UD[0], c.t0);
			EXPECT_EQ(log.contains("VU0 Macro Branch"), (c.t0 & 0x10) == 0) << log.text();
		}
	}

	// BC2T loops while VU1 runs (the taken branch's event test lets VU1 catch up) and falls
	// through when its program has ended; BC2F waits the same way from the other side.
	TEST_F(R5900Cop2Programs, BranchLoopsWaitForVu1)
	{
		for (const bool on_true : {true, false})
		{
			SCOPED_TRACE(on_true ? "bc2t" : "bc2f");
			ee.Reset();
			vu.Reset();
			SetUp();
			LoadCountingProgram(1, 200);
			vu.Start(1, 0);
			Run([on_true](MipsAssembler& a) {
				const Label loop = a.NewLabel();
				const Label done = a.NewLabel();
				a.li(t1, 0);
				a.Bind(loop);
				a.addiu(t1, t1, 1);
				if (on_true)
				{
					a.bc2t(loop);
					a.nop();
				}
				else
				{
					a.bc2f(done);
					a.nop();
					a.b(loop);
					a.nop();
				}
				a.Bind(done);
			});
			EXPECT_FALSE(vu.IsRunning(1));
			EXPECT_EQ(vu1Regs.VI[2].UL, 1u);
			EXPECT_TRUE(Same(vu1Regs.VF[1], Counted(200)));
			// It did loop: VU1's thousand cycles took more than one pass.
			EXPECT_GT(cpuRegs.GPR.n.t1.UD[0], 1u);
		}
	}

	// LQC2 and SQC2 go through the TLB: the load reads even for VF0, and both can miss.
	TEST_F(R5900Cop2Programs, QuadwordLoadsAndStoresGoThroughTheTlb)
	{
		constexpr std::uint32_t DATA = 0x80100000;
		constexpr std::uint32_t UNMAPPED = 0x20000000;
		const std::uint32_t quad[4] = {ONE, TWO, 0xdeadbeef, 0x01234567};
		vtlb_CopyToRam(DATA + 0x20, quad, sizeof(quad));

		Run([&](MipsAssembler& a) {
			a.li(a0, DATA);
			a.lqc2(Vf{0}, 0x20, a0);
			a.lqc2(Vf{5}, 0x20, a0);
			// The low four address bits are ignored, as for LQ and SQ.
			a.sqc2(Vf{5}, 0x47, a0);
		});
		EXPECT_EQ(vu0Regs.VF[0].UL[3], ONE) << "VF0 is not written";
		EXPECT_EQ(vu0Regs.VF[0].UL[0], 0u);
		EXPECT_EQ(std::memcmp(vu0Regs.VF[5].UL, quad, sizeof(quad)), 0);
		std::uint32_t stored[4] = {};
		for (std::uint32_t i = 0; i < 4; i++)
			stored[i] = vtlb_ReadVirtual32(DATA + 0x40 + 4 * i);
		EXPECT_EQ(std::memcmp(stored, quad, sizeof(quad)), 0);

		constexpr std::uint32_t CAUSE_EXCCODE_SHIFT = 2;
		constexpr std::uint32_t CAUSE_EXCCODE_MASK = 0x1f;
		constexpr std::uint32_t EXC_TLB_LOAD = 2;
		constexpr std::uint32_t EXC_TLB_STORE = 3;
		for (const bool store : {false, true})
		{
			SCOPED_TRACE(store ? "sqc2" : "lqc2 to VF0");
			ee.Reset();
			vu.Reset();
			SetUp();
			MipsAssembler a(EeTestRig::CODE_ADDRESS);
			a.li(a0, UNMAPPED);
			if (store)
				a.sqc2(Vf{5}, 0, a0);
			else
				a.lqc2(Vf{0}, 0, a0);
			EeTestRig::EmitExit(a, zero);
			const EeRunResult result = ee.Run(a.Finish());
			ASSERT_TRUE(result.by_exception) << EeTestRig::DumpState();
			EXPECT_EQ((result.value >> CAUSE_EXCCODE_SHIFT) & CAUSE_EXCCODE_MASK, store ? EXC_TLB_STORE : EXC_TLB_LOAD);
			EXPECT_EQ(EECpuCalls.last_miss_address, UNMAPPED);
		}
	}

	// A whole program: values go to VU0 by QMTC2 and CTC2, VCALLMS runs a micro program on them,
	// and the interlocked reads bring its results back to the EE, which stores them.
	TEST_F(R5900Cop2Programs, TransfersAndAStartRunToTheExit)
	{
		// VF3 = VF1 + VF2 (whole vector), VI5 = VI4 + 3, after a wait of a few hundred cycles.
		LoadVu(0, [](VuAssembler& a) {
			EmitVuCountdown(a, vi(1), 100);
			a.Pair(ADD(XYZW, vf(3), vf(1), vf(2)), IADDIU(vi(5), vi(4), 3));
			a.Pair(NOP().E());
			a.Pair(NOP());
		}, 0x20);

		constexpr std::uint32_t OUT = 0x80100000;
		Run([](MipsAssembler& a) {
			// VF1 = (1, 2, 3, 4) and VF2 = (4, 3, 2, 1), built in GPRs: PCPYLD rd, rs, rt puts rt's
			// low doubleword low and rs's high.
			auto dword = [&a](Gpr rd, std::uint32_t low, std::uint32_t high) {
				a.li(rd, high);
				a.dsll32(rd, rd, 0);
				a.li(t9, low);
				a.or_(rd, rd, t9);
			};
			dword(t0, ONE, TWO);
			dword(t1, THREE, FOUR);
			dword(t2, FOUR, THREE);
			dword(t6, TWO, ONE);
			a.pcpyld(t3, t1, t0);
			a.pcpyld(t4, t6, t2);
			a.qmtc2(t3, Vf{1});
			a.qmtc2_i(t4, Vf{2});
			a.li(t5, 40);
			a.ctc2(t5, 4);
			a.vcallms(0x20 * 8);
			// Without the interlock VU0 has not finished yet.
			a.cfc2(s0, 5);
			a.qmfc2_i(s1, Vf{3});
			a.cfc2_i(s2, 5);
			a.li(a0, OUT);
			a.sq(s1, 0, a0);
			a.sd(s2, 16, a0);
			a.sd(s0, 24, a0);
		});
		EXPECT_EQ(vtlb_ReadVirtual64(OUT + 16), 43u);
		EXPECT_EQ(vtlb_ReadVirtual64(OUT + 24), 0u);
		const std::uint32_t five = 0x40a00000;
		for (std::uint32_t lane = 0; lane < 4; lane++)
			EXPECT_EQ(vtlb_ReadVirtual32(OUT + 4 * lane), five) << "lane " << lane;
		EXPECT_FALSE(vu.IsRunning(0));
		EXPECT_GE(cpuRegs.cycle, vu0Regs.cycle);
	}
} // namespace
