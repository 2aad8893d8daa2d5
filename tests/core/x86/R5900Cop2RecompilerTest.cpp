// COP2 in recompiled EE blocks against the interpreter: every macro form, the moves, loads,
// stores and branches, random streams mixing them with EE instructions, and the edge cases of
// the macro-mode hand-over (flags, Q, the control registers).

#include "CpuDifferential.h"
#include "EeRecompilerTestHelpers.h"
#include "EeTestRig.h"
#include "LogCapture.h"
#include "MipsAssembler.h"
#include "RecTestFixture.h"
#include "VuAssembler.h"

#include "core/Config/OlvixConfig.h"
#include "core/EE/R5900.h"
#include "core/EE/R5900OpcodeTables.h"
#include "core/VU/VU.h"
#include "core/VU/VUmicroInterp.h"
#include "core/x86/ix86-32/iR5900.h"
#include "core/x86/ix86-32/iR5900Cop2.h"
#include "core/x86/microVU/microVU.h"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace kvex::test
{
	namespace
	{
		using namespace mips;

#if defined(__SANITIZE_ADDRESS__)
		constexpr std::uint64_t COP2_RANDOM_STREAMS = 200;
#else
		constexpr std::uint64_t COP2_RANDOM_STREAMS = 2000;
#endif

		// One word of every macro form (by its table slot) with fields from the seed: the form,
		// then a QMFC2 of its likely destination so that the EE side sees the value too.
		std::vector<std::uint32_t> EveryMacroForm()
		{
			std::vector<std::uint32_t> words;
			for (std::uint32_t i = 0; i < 64; i++)
			{
				if (i == 51 || i == 54 || i == 55 || i == 56 || i == 57 || i == 58 || i == 59 || i >= 60)
					continue;
				words.push_back(MipsVu(i));
			}
			for (std::uint32_t i = 0; i < 68; i++)
			{
				if (i == 43 || i == 50 || i == 51)
					continue;
				words.push_back(MipsVu2(i));
			}
			return words;
		}

		TEST(R5900Cop2Recompiler, EveryMacroFormAgreesWithTheInterpreter)
		{
			EeTestRig rig;
			CpuDifferential diff(rig);
			diff.vu0 = true;
			std::uint64_t seed = 1;
			for (const std::uint32_t form : EveryMacroForm())
			{
				for (const std::uint32_t fields : {0x01e20c40u, 0x0083a9c0u, 0x01000000u | (5u << 16) | (5u << 11) | (5u << 6), 0x01ff0800u})
				{
					// SPECIAL2 forms keep their index in bits 6-10.
					const bool special2 = (form & 63) >= 60;
					const std::uint32_t word = NormalisedMacroWord(form | (special2 ? fields & ~(31u << 6) : fields));
					SCOPED_TRACE(fmt::format("word {:08x}", word));
					const MipsProgram program = Program([&](MipsAssembler& a) {
						a.word(word);
						a.word(MipsCop2(1) | (t0.n << 16) | (((word >> 6) & 31) << 11));
						a.word(MipsCop2(2) | (t1.n << 16) | (VI_STATUS << 11));
						a.word(MipsCop2(2) | (t2.n << 16) | (VI_MAC << 11));
					});
					EXPECT_TRUE(diff.Compare(program, recCpu, seed++));
				}
			}
		}

		// The macro divider's flags through a sequence, on both engines: each division's I and D
		// (and IS and DS, which a macro division replaces) reach STATUS at once, an FMAC clears I
		// and D and keeps the sticky bits, and RSQRT by zero or 0 / 0 takes the interpreter's
		// values.
		TEST(R5900Cop2Recompiler, MacroDividerFlagsAgreeWithTheInterpreter)
		{
			constexpr std::uint32_t DIVIDER_BITS = 0xc30;
			constexpr std::uint32_t D_AND_DS = 0x820;
			constexpr std::uint32_t I_AND_IS = 0x410;
			const auto cfc2 = [](MipsAssembler& a, Gpr rt, std::uint32_t id) { a.word(MipsCop2(2) | (rt.n << 16) | (id << 11)); };
			EeTestRig rig;
			CpuDifferential diff(rig);
			diff.vu0 = true;
			const MipsProgram program = Program([&](MipsAssembler& a) {
				a.lui(t0, 0x4080); // VF1: x 4.0, y 0
				a.word(MipsCop2(5) | (t0.n << 16) | (1u << 11));
				a.lui(t0, 0xc080); // VF2.x -4.0
				a.word(MipsCop2(5) | (t0.n << 16) | (2u << 11));
				a.lui(t0, 0x8000); // VF3.x -0
				a.word(MipsCop2(5) | (t0.n << 16) | (3u << 11));
				a.vdiv(Vf{1}, vu::Lane::x, Vf{1}, vu::Lane::y);
				cfc2(a, t1, VI_STATUS);
				a.vadd(vu::X, Vf{4}, Vf{1}, Vf{1});
				cfc2(a, t2, VI_STATUS);
				a.vrsqrt(Vf{1}, vu::Lane::y, Vf{1}, vu::Lane::y);
				cfc2(a, t3, VI_STATUS);
				a.vsqrt(Vf{1}, vu::Lane::x);
				cfc2(a, t4, VI_STATUS);
				a.vsqrt(Vf{2}, vu::Lane::x);
				cfc2(a, t5, VI_STATUS);
				a.vrsqrt(Vf{1}, vu::Lane::x, Vf{3}, vu::Lane::x);
				cfc2(a, t6, VI_STATUS);
				cfc2(a, t7, VI_Q);
			});
			ASSERT_TRUE(diff.Compare(program, recCpu, 1));
			const auto gpr = [](Gpr r) { return static_cast<std::uint32_t>(cpuRegs.GPR.r[r.n].UD[0]); };
			EXPECT_EQ(gpr(t1) & DIVIDER_BITS, D_AND_DS) << "4 / 0";
			EXPECT_EQ(gpr(t2) & DIVIDER_BITS, 0x800u) << "an FMAC after it";
			EXPECT_EQ(gpr(t3) & DIVIDER_BITS, DIVIDER_BITS) << "RSQRT 0 / 0";
			EXPECT_EQ(gpr(t4) & DIVIDER_BITS, 0u) << "SQRT 4";
			EXPECT_EQ(gpr(t5) & DIVIDER_BITS, I_AND_IS) << "SQRT -4";
			EXPECT_EQ(gpr(t6) & DIVIDER_BITS, D_AND_DS) << "RSQRT 4 / sqrt(-0)";
			EXPECT_EQ(gpr(t7), 0xff7fffffu) << "RSQRT 4 / sqrt(-0): the signs differ";
		}

		// VI1-VI15 hold 16 bits: a CTC2 of a wider value keeps its low half on both engines, and a
		// CFC2 reads it back zero-extended; VI19, which holds nothing, keeps all 32 bits.
		TEST(R5900Cop2Recompiler, Ctc2OfAWideValueAgreesWithTheInterpreter)
		{
			EeTestRig rig;
			CpuDifferential diff(rig);
			diff.vu0 = true;
			std::uint64_t seed = 1;
			for (const std::uint32_t id : {1u, 7u, 15u, 19u})
			{
				SCOPED_TRACE(fmt::format("VI{}", id));
				const MipsProgram program = Program([&](MipsAssembler& a) {
					a.lui(t0, 0x8765);
					a.ori(t0, t0, 0xc321);
					a.word(MipsCop2(6) | (t0.n << 16) | (id << 11));
					a.word(MipsCop2(2) | (t1.n << 16) | (id << 11));
				});
				EXPECT_TRUE(diff.Compare(program, recCpu, seed++));
				if (id < VI_STATUS)
				{
					EXPECT_EQ(vu0Regs.VI[id].UL, 0xc321u);
					EXPECT_EQ(cpuRegs.GPR.r[t1.n].UD[0], 0xc321u);
				}
				else
				{
					EXPECT_EQ(cpuRegs.GPR.r[t1.n].UD[0], 0xffffffff8765c321ull);
				}
			}
		}

		TEST(R5900Cop2Recompiler, RandomStreamsAgreeWithTheInterpreter)
		{
			EeTestRig rig;
			CpuDifferential diff(rig);
			diff.vu0 = true;
			EeStreamWeights weights;
			weights.cop2 = 20;
			for (std::uint64_t seed = 1; seed <= COP2_RANDOM_STREAMS; seed++)
			{
				const MipsProgram program = GenerateEeStream(seed, 60, weights);
				// Fast memory on for every other stream: it changes which host registers the EE
				// allocator (and through it microVU's) hands out.
				ASSERT_TRUE(diff.Compare(program, recCpu, seed, seed % 2 == 0));
			}
		}
	} // namespace
} // namespace kvex::test

namespace kvex::test
{
	namespace
	{
		using namespace mips;

		constexpr std::uint32_t VU_MAX = 0x7f7fffff;

		void SetVf(std::uint32_t reg, std::uint32_t x, std::uint32_t y, std::uint32_t z, std::uint32_t w)
		{
			vu0Regs.VF[reg].UL[0] = x;
			vu0Regs.VF[reg].UL[1] = y;
			vu0Regs.VF[reg].UL[2] = z;
			vu0Regs.VF[reg].UL[3] = w;
		}

		std::uint32_t VclipXyz(std::uint32_t fs, std::uint32_t ft) { return MipsVu2(31) | (14u << 21) | (ft << 16) | (fs << 11); }
		// Lanes x = 0 ... w = 3.
		std::uint32_t Vdiv(std::uint32_t fs, std::uint32_t fsf, std::uint32_t ft, std::uint32_t ftf)
		{
			return MipsVu2(56) | (((ftf << 2) | fsf) << 21) | (ft << 16) | (fs << 11);
		}
		std::uint32_t Ctc2(Gpr rt, std::uint32_t id) { return MipsCop2(6) | (rt.n << 16) | (id << 11); }
		std::uint32_t Cfc2(Gpr rt, std::uint32_t id) { return MipsCop2(2) | (rt.n << 16) | (id << 11); }

		struct EdgeCase
		{
			const char* name;
			bool flagHack;
			std::function<void()> setup;
			std::vector<std::uint32_t> words;
			std::function<void()> check;
		};

		// Each case runs compiled, from a clean VU0 and a code area without blocks.
		void RunEdgeCases(const std::vector<EdgeCase>& cases)
		{
			EeTestRig rig;
			for (const EdgeCase& c : cases)
			{
				SCOPED_TRACE(c.name);
				rig.Reset();
				recCpu.Reset();
				vu0Regs.VF[0].UL[3] = ONE;
				CurrentConfig.Speedhacks.vuFlagHack = c.flagHack;
				c.setup();
				RecompilerOn on;
				const MipsProgram program = Program([&](MipsAssembler& a) {
					for (const std::uint32_t w : c.words)
						a.word(w);
				});
				const EeRunResult run = rig.Run(program, recCpu);
				ASSERT_TRUE(run.exited);
				c.check();
			}
		}

		TEST(R5900Cop2Recompiler, MacroModeEdgeCases)
		{
			RunEdgeCases({
				{"VCLIPw without the flag speed-up: the clip flag moves up by six in VI[18]", false,
					[] {
						SetVf(1, TWO, 0xc0000000, 0, 0);
						SetVf(2, 0, 0, 0, ONE);
						vu0Regs.VI[VI_CLIP].UL = 0x2a;
					},
					{VclipXyz(1, 2)},
					// x > +1 (bit 0), y < -1 (bit 3) after the previous judgement shifted up.
					[] { EXPECT_EQ(vu0Regs.VI[VI_CLIP].UL, (0x2au << 6) | 0x1 | 0x8); }},
				{"VDIV by zero: Q the largest value with the quotient's sign, D and DS in STATUS", false,
					[] {
						SetVf(1, 0xbf800000, 0, 0, 0);
						SetVf(2, 0, 0, 0, 0);
						vu0Regs.VI[VI_STATUS].UL = 0;
					},
					{Vdiv(1, 0, 2, 0)},
					[] {
						EXPECT_EQ(vu0Regs.VI[VI_Q].UL, 0x80000000u | VU_MAX);
						EXPECT_EQ(vu0Regs.VI[VI_STATUS].UL & 0xfff, 0x820u);
					}},
				{"VDIV 0 / 0: I and IS", false,
					[] {
						SetVf(1, 0, 0, 0, 0);
						vu0Regs.VI[VI_STATUS].UL = 0;
					},
					{Vdiv(1, 0, 1, 1)}, [] { EXPECT_EQ(vu0Regs.VI[VI_STATUS].UL & 0xfff, 0x410u); }},
				{"VDIV 6 / 2: Q 3, no divider flag", false,
					[] {
						SetVf(1, 0x40c00000, TWO, 0, 0);
						vu0Regs.VI[VI_STATUS].UL = 0;
					},
					{Vdiv(1, 0, 1, 1)},
					[] {
						EXPECT_EQ(vu0Regs.VI[VI_Q].UL, 0x40400000u);
						EXPECT_EQ(vu0Regs.VI[VI_STATUS].UL & 0x30, 0u);
					}},
				{"CTC2 to STATUS keeps bits 0-5, replaces the sticky bits and refreshes the micro copies", false,
					[] {
						vu0Regs.VI[VI_STATUS].UL = 0x03f;
						cpuRegs.GPR.r[t0.n].UD[0] = 0xffffffffffff0a95ull;
						for (std::uint32_t& c : vu0Regs.microStatusCopies)
							c = 0x12345678;
					},
					{Ctc2(t0, VI_STATUS)},
					[] {
						EXPECT_EQ(vu0Regs.VI[VI_STATUS].UL, 0xa80u | 0x3fu);
						// Z, S, U, O, I, D and US, IS, DS (0xa80 has SS, US, IS, DS... as set) in the
						// generators' layout: the same conversion as at a micro-program start.
						const std::uint32_t s = vu0Regs.VI[VI_STATUS].UL;
						const std::uint32_t converted = ((s >> 3) & 0x18) | ((s << 11) & 0x1800) | ((s << 14) & 0x3cf0000);
						for (const std::uint32_t c : vu0Regs.microStatusCopies)
							EXPECT_EQ(c, converted);
					}},
				{"CTC2 to STATUS from r0 clears the sticky bits only", false,
					[] { vu0Regs.VI[VI_STATUS].UL = 0xfff; }, {Ctc2(zero, VI_STATUS)},
					[] { EXPECT_EQ(vu0Regs.VI[VI_STATUS].UL, 0x3fu); }},
				{"CTC2 to R keeps 23 bits under the exponent of 1.0", false,
					[] { cpuRegs.GPR.r[t0.n].UD[0] = 0xffffffffc0123456ull; }, {Ctc2(t0, VI_R)},
					[] { EXPECT_EQ(vu0Regs.VI[VI_R].UL, 0x3f800000u | 0x00123456u); }},
				{"CFC2 zero-extends VI1-VI15, sign-extends control registers, masks R to 23 bits in the low word only", false,
					[] {
						vu0Regs.VI[5].UL = 0x8001;
						vu0Regs.VI[VI_CLIP].UL = 0x80000001;
						vu0Regs.VI[VI_R].UL = 0xbfffffff;
						for (const Gpr g : {t0, t1, t2})
							cpuRegs.GPR.r[g.n].UD[0] = 0x5555555555555555ull;
					},
					{Cfc2(t0, 5), Cfc2(t1, VI_CLIP), Cfc2(t2, VI_R)},
					[] {
						EXPECT_EQ(cpuRegs.GPR.r[t0.n].UD[0], 0x8001u);
						EXPECT_EQ(cpuRegs.GPR.r[t1.n].UD[0], 0xffffffff80000001ull);
						EXPECT_EQ(cpuRegs.GPR.r[t2.n].UD[0], 0x55555555007fffffull);
					}},
				{"Moves to register 0 and CTC2 to VI0, MAC, TPC and VPU-STAT change nothing", false,
					[] {
						cpuRegs.GPR.r[t0.n].UD[0] = 0x1234;
						vu0Regs.VI[VI_MAC].UL = 0x11;
						vu0Regs.VI[VI_TPC].UL = 0x22;
						VpuStat() = 0;
						SetVf(3, 1, 2, 3, 4);
					},
					{Ctc2(t0, 0), Ctc2(t0, VI_MAC), Ctc2(t0, VI_TPC), Ctc2(t0, VI_VPU_STAT), Cfc2(zero, VI_MAC), MipsCop2(1) | (3u << 11),
						MipsCop2(5) | (t0.n << 16)},
					[] {
						EXPECT_EQ(vu0Regs.VI[0].UL, 0u);
						EXPECT_EQ(vu0Regs.VI[VI_MAC].UL, 0x11u);
						EXPECT_EQ(vu0Regs.VI[VI_TPC].UL, 0x22u);
						EXPECT_EQ(VpuStat(), 0u);
						EXPECT_EQ(cpuRegs.GPR.r[0].UD[0], 0u);
						EXPECT_EQ(vu0Regs.VF[0].UL[3], ONE);
					}},
			});
		}

		// BC2F and BC2T on VU1's running bit (VPU-STAT bit 8), likely forms too, against the
		// interpreter with the bit set and clear.
		TEST(R5900Cop2Recompiler, Bc2BranchesOnVu1Running)
		{
			EeTestRig rig;
			CpuDifferential diff(rig);
			for (const std::uint32_t running : {0u, VPU_STAT_VU1_RUNNING})
			{
				diff.setup = [&] { VpuStat() = running; };
				for (int form = 0; form < 4; form++)
				{
					SCOPED_TRACE(fmt::format("BC2 form {} VPU-STAT {:#x}", form, running));
					const MipsProgram program = Program([&](MipsAssembler& a) {
						a.li(t0, 0);
						const Label over = a.NewLabel();
						switch (form)
						{
							case 0: a.bc2f(over); break;
							case 1: a.bc2t(over); break;
							case 2: a.bc2fl(over); break;
							default: a.bc2tl(over); break;
						}
						a.addiu(t0, t0, 1);
						a.addiu(t0, t0, 2);
						a.Bind(over);
					});
					EXPECT_TRUE(diff.Compare(program, recCpu, 11));
					const bool taken = (form == 0 || form == 2) == (running == 0);
					const std::uint64_t expected = taken ? 1 : (form >= 2 ? 2 : 3);
					EXPECT_EQ(cpuRegs.GPR.r[t0.n].UD[0], expected);
				}
			}
		}

		TEST(R5900Cop2Recompiler, EverySlotReachesAHandler)
		{
			// Slots with no instruction, by table section.
			std::vector<std::size_t> bad;
			for (std::size_t i = 0; i < 32; i++)
			{
				if (i != 1 && i != 2 && i != 5 && i != 6 && i != 8 && i < 16)
					bad.push_back(i);
			}
			for (std::size_t i = 4; i < 32; i++)
				bad.push_back(32 + i);
			for (const std::size_t i : {51, 54, 55, 58, 59})
				bad.push_back(64 + i);
			for (const std::size_t i : {43, 50, 51})
				bad.push_back(128 + i);
			for (std::size_t i = 68; i < 128; i++)
				bad.push_back(128 + i);
			for (std::size_t i = 0; i < RECOP2_TABLE_SIZE; i++)
			{
				const bool isBad = std::find(bad.begin(), bad.end(), i) != bad.end();
				EXPECT_EQ(recCop2MacroTable[i] == &recCop2_BadOpcode, isBad) << "slot " << i;
				EXPECT_NE(recCop2MacroTable[i], nullptr) << "slot " << i;
			}
		}
	} // namespace
} // namespace kvex::test


namespace kvex::test::rec
{
	namespace
	{
		class Cop2Emission : public RecompilerTest
		{
		protected:
			void Compile(std::uint32_t word)
			{
				cpuRegs.code = word;
				if (word >> 26 == 18)
					recCop2_Dispatch();
				else
					recHandlerFor(R5900CurrentOpcode())();
			}

			bool Mentions(const std::vector<std::string>& lines, const std::string& operand)
			{
				return std::any_of(lines.begin(), lines.end(), [&](const std::string& l) { return l.find(operand) != std::string::npos; });
			}
		};

		TEST_F(Cop2Emission, BadOpcodesLogAndEmitNothing)
		{
			for (const std::uint32_t word : {0x48000000u, 0x49040000u, MipsVu(51), MipsVu(59), MipsVu2(43), MipsVu2(50), MipsVu2(68), MipsVu2(127)})
			{
				SCOPED_TRACE(fmt::format("{:08x}", word));
				LogCapture log;
				Compile(word);
				EXPECT_TRUE(EmittedIs({}));
				EXPECT_TRUE(log.contains(fmt::format("Cop2 bad opcode: {:x}", word)));
			}
		}

		// Without the interlock bit and without a synchronisation asked by the analysis, a move
		// whose destination is register 0 and a CTC2 to a read-only register emit nothing at all.
		TEST_F(Cop2Emission, MovesToRegisterZeroAndReadOnlyControlRegistersEmitNothing)
		{
			constexpr std::uint32_t T0 = 8;
			info[0].flags = 0;
			for (const std::uint32_t word : {MipsCop2(1) | (3u << 11), MipsCop2(2) | (VI_MAC << 11), MipsCop2(5) | (T0 << 16),
					 MipsCop2(6) | (T0 << 16), MipsCop2(6) | (T0 << 16) | (VI_MAC << 11), MipsCop2(6) | (T0 << 16) | (VI_TPC << 11),
					 MipsCop2(6) | (T0 << 16) | (VI_VPU_STAT << 11)})
			{
				SCOPED_TRACE(fmt::format("{:08x}", word));
				Compile(word);
				EXPECT_TRUE(EmittedIs({}));
			}
		}

		// A VF register that the block does not read again lends its slot to the GPR.
		TEST_F(Cop2Emission, Qmfc2OfADeadVfRegisterCopiesNothing)
		{
			for (const bool readAgain : {false, true})
			{
				SCOPED_TRACE(readAgain ? "read again" : "dead");
				_resetXMMregSlots();
				info[0].flags = 0;
				info[0].vf[5] = readAgain ? REG_USED : REG_LASTUSE | REG_USED;
				Compile(MipsCop2(1) | (8u << 16) | (5u << 11));
				const std::vector<std::string> lines = Emitted();
				const bool copies = std::any_of(lines.begin(), lines.end(), [](const std::string& l) {
					const std::size_t comma = l.find(", xmm");
					return l.rfind("movaps xmm", 0) == 0 && comma != std::string::npos && l.find("xmmword", comma) == std::string::npos;
				});
				EXPECT_EQ(copies, readAgain);
				EXPECT_EQ(_checkXMMreg(XMMT_GPR, 8, 0) >= 0, true);
				_flushAllXMMregs();
				Skip();
			}
		}

		// An EE value in xmm15 goes home before Q is loaded there.
		TEST_F(Cop2Emission, Xmm15IsReleasedBeforeQIsLoaded)
		{
			constexpr int GPR = 7;
			_assignXMMreg(15, XMMT_GPR, GPR, ACCESS_READ | ACCESS_WRITE, false);
			info[0].flags = 0;
			// VMULq.xyzw vf1, vf2, Q.
			Compile(MipsVu(28) | (15u << 21) | (2u << 11) | (1u << 6));
			const std::vector<std::string> lines = Emitted();
			const auto at = [&](const std::string& text) {
				return std::find_if(lines.begin(), lines.end(), [&](const std::string& l) { return l == text; }) - lines.begin();
			};
			const auto home = at("movdqa " + GprHome(GPR, 16) + ", xmm15");
			const auto load = at("movss xmm15, " + Home(&vu0Regs.VI[VI_Q], 4));
			ASSERT_LT(load, static_cast<std::ptrdiff_t>(lines.size()));
			EXPECT_LT(home, load);
			EXPECT_FALSE(xmmSlots[15].inuse);
		}

		// VCLIPw writes VI[18] directly unless the speed-up is on and nothing reads the result.
		TEST_F(Cop2Emission, VclipWritesVi18OrInstanceZero)
		{
			const std::string vi18 = Home(&vu0Regs.VI[VI_CLIP], 4);
			const std::string slot0 = Home(&microVU0.clipFlagInstances[0], 4);
			struct Case
			{
				bool hack;
				std::uint16_t flags;
				bool direct;
			};
			for (const Case c : {Case{false, 0, true}, Case{true, INSTF_CLIP_NEEDED, true}, Case{true, 0, false}})
			{
				SCOPED_TRACE(fmt::format("speed-up {} analysis {:#x}", c.hack, c.flags));
				CurrentConfig.Speedhacks.vuFlagHack = c.hack;
				info[0].flags = c.flags;
				Compile(MipsVu2(31) | (14u << 21) | (2u << 16) | (1u << 11));
				const std::vector<std::string> lines = Emitted();
				EXPECT_EQ(Mentions(lines, vi18), c.direct);
				EXPECT_EQ(Mentions(lines, slot0), !c.direct);
			}
		}
	} // namespace
} // namespace kvex::test::rec


namespace kvex::test
{
	namespace
	{
		// A VU0 program of some 60 pairs: VF1 = VF2 + VF3 added twenty times, then the end.
		VuProgram CountingProgram()
		{
			using namespace vu;
			VuAssembler a;
			a.Pair(NOP(), IADDIU(vi(1), vi(0), 20));
			const VuLabel loop = a.NewLabel();
			a.Bind(loop);
			a.Pair(ADD(XYZW, vf(1), vf(1), vf(3)), IADDI(vi(1), vi(1), -1));
			a.Pair(NOP(), IBNE(vi(1), vi(0), loop));
			a.Pair(NOP(), LowerNOP());
			a.Pair(NOP().E(), LowerNOP());
			a.Pair(NOP(), LowerNOP());
			return a.Finish();
		}

		// A program started by VCALLMS is still running when an interlocked QMFC2 or CFC2 reads:
		// both engines finish it first, with VU0 under its interpreter and under microVU (the
		// engine is read when the code runs, so the same block serves both).
		TEST(R5900Cop2Recompiler, InterlockedReadsWaitForARunningProgram)
		{
			EeTestRig rig;
			CpuDifferential diff(rig);
			diff.vu0 = true;
			const VuProgram micro = CountingProgram();
			for (BaseVUmicroCPU* engine : {static_cast<BaseVUmicroCPU*>(&CpuIntVU0), static_cast<BaseVUmicroCPU*>(&CpuMicroVU0)})
			{
				SCOPED_TRACE(engine->GetShortName());
				diff.setup = [&] {
					CpuVU0 = engine;
					engine->Reset();
					micro.Place(vu0Regs.microMem, VU0_MEMORY_SIZE);
					vu0Regs.cycle = cpuRegs.cycle;
				};
				for (const bool interlocked : {true, false})
				{
					const MipsProgram program = Program([&](MipsAssembler& a) {
						a.word(MipsVu(0x38));
						a.word(MipsCop2(1) | (8u << 16) | (1u << 11) | (interlocked ? 1 : 0));
						a.word(MipsCop2(2) | (9u << 16) | (1u << 11) | (interlocked ? 1 : 0));
					});
					EXPECT_TRUE(diff.Compare(program, recCpu, 5)) << (interlocked ? "interlocked" : "plain");
					if (interlocked)
					{
						// Read after the end: VU0 stopped, the reads saw its final VF1 and VI1.
						EXPECT_EQ(VpuStat() & VPU_STAT_VU0_RUNNING, 0u);
						EXPECT_EQ(cpuRegs.GPR.r[9].UD[0], vu0Regs.VI[1].UL);
						EXPECT_EQ(cpuRegs.GPR.r[8].UL[0], vu0Regs.VF[1].UL[0]);
						// The branch reads VI1 before each decrement, so the loop ends one pass after
						// VI1 reaches 0: both engines leave -1.
						EXPECT_EQ(vu0Regs.VI[1].UL & 0xffff, 0xffffu);
					}
				}
			}
			CpuVU0 = nullptr;
		}
	} // namespace
} // namespace kvex::test
