// The EE recompiler's COP1 handlers: stated results of the clamp levels, the aligned add and
// subtract, the multiply game fix, DIV, SQRT, compares and conversions, with the operands cached
// and only in memory; and random streams of what both engines define alike.

#include "CpuDifferential.h"
#include "EeRecompilerTestHelpers.h"
#include "EeTestRig.h"
#include "MipsAssembler.h"

#include "core/Config/OlvixConfig.h"
#include "core/EE/R5900.h"
#include "core/x86/ix86-32/iR5900.h"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <cstdint>
#include <functional>
#include <random>
#include <string>
#include <vector>

namespace kvex::test
{
	namespace
	{
		using namespace mips;

#if defined(__SANITIZE_ADDRESS__)
		// AddressSanitizer slows each stream down, so such a build runs fewer. The arithmetic test
		// at the end takes a quarter of either number: 75 or 1000 programs.
		constexpr std::uint64_t FPU_RANDOM_STREAMS = 300;
#else
		constexpr std::uint64_t FPU_RANDOM_STREAMS = 4000;
#endif

		// Infinity to the host. At clamp level 3 the same bits are an ordinary number, 2^128,
		// because exponent 255 is then valid.
		constexpr std::uint32_t INF = 0x7F800000;
		constexpr std::uint32_t MAX = 0x7F7FFFFF;
		constexpr std::uint32_t NEG_MAX = 0xFF7FFFFF;
		constexpr std::uint32_t I_SI = 0x00020040;
		constexpr std::uint32_t D_SD = 0x00010020;
		// In the layout of the host's MXCSR this truncates, flushes denormal results and reads
		// denormal operands as zero. The division word 0x9FC0 differs only in rounding to nearest;
		// NEAREST_WORD rounds to nearest with neither denormal setting.
		constexpr std::uint32_t DEFAULT_WORD = 0xFFC0;
		constexpr std::uint32_t DEFAULT_DIV_WORD = 0x9FC0;
		constexpr std::uint32_t NEAREST_WORD = 0x1F80;

		// Clamp level, game fix and control words for one scope.
		struct FpuSettings
		{
			// The levels are cumulative: level 2 also sets fpuOverflow, and level 3 sets all three
			// options. The whole configuration is saved before the first change.
			FpuSettings(int level, bool mulHack, std::uint32_t word = DEFAULT_WORD, std::uint32_t divWord = DEFAULT_DIV_WORD)
				: saved(CurrentConfig)
			{
				OlvixConfig::DynarecOptions& o = CurrentConfig.Cpu.Recompiler;
				o.fpuOverflow = level >= 1;
				o.fpuExtraOverflow = level >= 2;
				o.fpuFullMode = level >= 3;
				CurrentConfig.Gamefixes.FpuMulHack = mulHack;
				CurrentConfig.Cpu.FpuControlWord = word;
				CurrentConfig.Cpu.FpuDivControlWord = divWord;
			}
			~FpuSettings() { CurrentConfig = saved; }
			// A copy would write the saved configuration back a second time, possibly after
			// another scope has changed it, so copying is ruled out.
			FpuSettings(const FpuSettings&) = delete;
			FpuSettings& operator=(const FpuSettings&) = delete;
			OlvixConfig saved;
		};

		// One instruction on f1 (FS) and f2 (FT) into f3 (FD), run as compiled code twice: with
		// the sources only in memory (overwritten afterwards, so not worth loading) and with them
		// cached (read before and used again after).
		struct FpuCase
		{
			const char* name;
			int level;
			bool mulHack;
			std::uint32_t fs, ft;
			std::function<void(MipsAssembler&)> op;
			// Raw bits expected in f3, compared as an integer so that +0 and -0 or two NaN
			// patterns count as different.
			std::uint32_t expected;
			// FCR31 bits checked (mask) and their expected value; 0x00800000 is C.
			std::uint32_t flagMask = 0;
			// With the default mask of 0 this comparison is 0 against 0, so a case that names no
			// flags checks none.
			std::uint32_t flags = 0;
			// Starting FCR31.
			std::uint32_t fcr31 = 0;
			// The result is C (flags) only.
			bool conditionOnly = false;
			std::uint32_t word = DEFAULT_WORD;
			std::uint32_t divWord = DEFAULT_DIV_WORD;
		};

		class FpuRig
		{
		public:
			// The rig and the recompiler are reset once; all cases then run on the same instance,
			// and RunOnce clears just the code range between them.
			FpuRig()
			{
				m_rig.Reset();
				recCpu.Reset();
			}

			void Run(const FpuCase& c)
			{
				for (const bool cached : {false, true})
					RunOnce(c, cached);
			}

			void RunOnce(const FpuCase& c, bool cached)
			{
				{
					SCOPED_TRACE(cached ? "cached" : "in memory");
					// Every case puts its program at the same address, often with other settings.
					// Without the clear, a block compiled for an earlier case could run in its
					// place. The count is in words, hence the division by 4.
					recClearRange(EeTestRig::CODE_ADDRESS, CpuDifferential::CODE_SIZE / 4);
					MipsAssembler a(EeTestRig::CODE_ADDRESS);
					if (cached)
					{
						// Reading f1 and f2 ahead of the instruction brings them into host
						// registers, and the moves after it keep them in use, so the instruction
						// must work from the cached values and leave them intact.
						a.mov_s(f(20), f(1));
						a.mov_s(f(21), f(2));
					}
					c.op(a);
					if (cached)
					{
						a.mov_s(f(22), f(1));
						a.mov_s(f(23), f(2));
					}
					else
					{
						// FS and FT are dead after the instruction: the template leaves them in memory.
						a.mtc1(zero, f(1));
						a.mtc1(zero, f(2));
					}
					EmitBlockEndingExit(a, zero);
					const MipsProgram program = a.Finish();
					fpuRegs.fpr[1].UL = c.fs;
					fpuRegs.fpr[2].UL = c.ft;
					// A marker that no case expects: an instruction that never writes f3 cannot
					// pass on the result of the case before.
					fpuRegs.fpr[3].UL = 0x12345678;
					fpuRegs.fprc[31] = c.fcr31;
					{
						// The block is compiled during the run, so the settings must already be in
						// place. This scope restores them before the results are checked, also
						// when the assertion leaves the function early.
						FpuSettings settings(c.level, c.mulHack, c.word, c.divWord);
						RecompilerOn on;
						ASSERT_TRUE(m_rig.Run(program, recCpu).exited);
					}
					// Compares do not write f3, so for them only the flags are checked.
					if (!c.conditionOnly)
					{
						EXPECT_EQ(fpuRegs.fpr[3].UL, c.expected) << fmt::format("{:#010x}", fpuRegs.fpr[3].UL);
					}
					EXPECT_EQ(fpuRegs.fprc[31] & c.flagMask, c.flags) << fmt::format("FCR31 {:#010x}", fpuRegs.fprc[31]);
				}
			}

		private:
			EeTestRig m_rig;
		};

		void RunFpuCases(const std::vector<FpuCase>& cases)
		{
			FpuRig rig;
			for (const FpuCase& c : cases)
			{
				SCOPED_TRACE(c.name);
				rig.Run(c);
			}
		}

		// The instructions under test, on the fixed registers of FpuCase. SQRT reads only f2, so
		// its cases carry the operand as FT; ABS, NEG and the conversions read only f1.
		const auto ADD = [](MipsAssembler& a) { a.add_s(f(3), f(1), f(2)); };
		const auto SUB = [](MipsAssembler& a) { a.sub_s(f(3), f(1), f(2)); };
		const auto MUL = [](MipsAssembler& a) { a.mul_s(f(3), f(1), f(2)); };
		const auto DIV = [](MipsAssembler& a) { a.div_s(f(3), f(1), f(2)); };
		const auto SQRT = [](MipsAssembler& a) { a.sqrt_s(f(3), f(2)); };
		const auto ABS = [](MipsAssembler& a) { a.abs_s(f(3), f(1)); };
		const auto NEG = [](MipsAssembler& a) { a.neg_s(f(3), f(1)); };
		const auto MAXS = [](MipsAssembler& a) { a.max_s(f(3), f(1), f(2)); };
		const auto MINS = [](MipsAssembler& a) { a.min_s(f(3), f(1), f(2)); };
		const auto CVTW = [](MipsAssembler& a) { a.cvt_w_s(f(3), f(1)); };
		const auto CVTS = [](MipsAssembler& a) { a.cvt_s_w(f(3), f(1)); };

		TEST(R5900FpuRecompiler, ArithmeticEdgeCases)
		{
			// MAXSS and MINSS pick their second operand for two zeros: the order stays FS, FT when
			// FT is loaded into the destination or is the destination.
			const auto maxKeepingFs = [](MipsAssembler& a) { a.max_s(f(3), f(1), f(2)); a.mov_s(f(4), f(1)); };
			const auto minKeepingFs = [](MipsAssembler& a) { a.min_s(f(3), f(1), f(2)); a.mov_s(f(4), f(1)); };
			// The destination is also the second operand, so the operands must not be swapped to
			// save a move. The copy into f3 puts the result where RunOnce looks for it.
			const auto maxIntoFt = [](MipsAssembler& a) { a.max_s(f(2), f(1), f(2)); a.mov_s(f(3), f(2)); };
			const auto minIntoFt = [](MipsAssembler& a) { a.min_s(f(2), f(1), f(2)); a.mov_s(f(3), f(2)); };
			// The read of f1 afterwards means that the product cannot simply be built in the host
			// register that holds FS.
			const auto mulKeepingFs = [](MipsAssembler& a) { a.mul_s(f(3), f(1), f(2)); a.mov_s(f(4), f(1)); };
			const auto mulIntoFt = [](MipsAssembler& a) { a.mul_s(f(2), f(1), f(2)); a.mov_s(f(3), f(2)); };
			// SUB shows the alignment. With exponents 127 and 104 the difference is 23, so
			// 0x34000001 loses its low bit before the subtraction: 1 - 2^-23 is 0x3F7FFFFE, where
			// an exact difference rounded toward zero would give 0x3F7FFFFD. The multiply fix
			// depends on operand order: 0x3E800000 times 0x40490FDB ends in DA, exchanged it ends
			// in DB. The NaN times 0 gives MAX at level 1, so the result is clamped; clamping just
			// the operand would give 0.
			RunFpuCases({
				{"ADD difference 24 truncates", 0, false, ONE, 0x33FFFFFF, ADD, ONE},
				{"ADD difference 25 adds zero", 0, false, ONE, 0x337FFFFF, ADD, ONE},
				{"SUB difference 23 truncates first", 0, false, ONE, 0x34000001, SUB, 0x3F7FFFFE},
				{"SUB difference 1 truncates nothing", 0, false, ONE, 0x3F000001, SUB, 0x3EFFFFFE},
				{"SUB equal exponents", 0, false, 0x3FC00000, ONE, SUB, 0x3F000000},
				{"MUL game fix", 0, true, 0x3E800000, 0x40490FDB, MUL, 0x3F490FDA},
				{"MUL game fix, operands exchanged", 0, true, 0x40490FDB, 0x3E800000, MUL, 0x3F490FDB},
				{"MUL without the game fix", 0, false, 0x3E800000, 0x40490FDB, MUL, 0x3F490FDB},
				{"MUL game fix with FS used again", 0, true, 0x3E800000, 0x40490FDB, mulKeepingFs, 0x3F490FDA},
				{"MUL game fix into FT", 0, true, 0x3E800000, 0x40490FDB, mulIntoFt, 0x3F490FDA},
				{"MUL infinity level 0", 0, false, INF, TWO, MUL, INF},
				{"MUL infinity level 1", 1, false, INF, TWO, MUL, MAX},
				{"MUL NaN level 1", 1, false, 0x7FC00000, 0, MUL, MAX},
				{"DIV 0/0", 0, false, 0, 0, DIV, MAX, I_SI | D_SD, I_SI},
				{"DIV -0/0", 0, false, 0x80000000, 0, DIV, NEG_MAX, I_SI | D_SD, I_SI},
				{"DIV 1/0", 0, false, ONE, 0, DIV, MAX, I_SI | D_SD, D_SD},
				{"DIV -1/+0", 0, false, 0xBF800000, 0, DIV, NEG_MAX, I_SI | D_SD, D_SD},
				{"DIV clears D and I, keeps the sticky bits", 0, false, TWO, TWO, DIV, ONE, 0x00030060, 0x60, 0x00030060},
				{"DIV rounds to nearest", 0, false, ONE, 0x40400000, DIV, 0x3EAAAAAB},
				{"SQRT of -4", 0, false, 0, 0xC0800000, SQRT, TWO, I_SI, I_SI},
				{"SQRT of -0 is invalid", 0, false, 0, 0x80000000, SQRT, 0, I_SI, I_SI},
				{"SQRT rounds to nearest", 0, false, 0, TWO, SQRT, 0x3FB504F3},
				{"RSQRT reads FS written just before", 0, false, TWO, 0x40800000,
					[](MipsAssembler& a) { a.add_s(f(1), f(1), f(1)); a.rsqrt_s(f(3), f(1), f(2)); a.mtc1(zero, f(1)); }, TWO},
				{"NEG of infinity level 0", 0, false, INF, 0, NEG, NEG_MAX},
				{"NEG of infinity level 1", 1, false, INF, 0, NEG, NEG_MAX},
				{"ABS of -infinity level 0", 0, false, 0xFF800000, 0, ABS, INF},
				{"ABS of -infinity level 1", 1, false, 0xFF800000, 0, ABS, MAX},
				{"MAX of +0 and -0 in order FS, FT", 0, false, 0, 0x80000000, MAXS, 0x80000000},
				{"MAX of -0 and +0 in order FS, FT", 0, false, 0x80000000, 0, MAXS, 0},
				{"MIN of +0 and -0 in order FS, FT", 0, false, 0, 0x80000000, MINS, 0x80000000},
				{"MAX of a NaN pattern level 1", 1, false, 0x7FC00000, ONE, MAXS, MAX},
				{"MAX of +0 and -0 with FS used again", 0, false, 0, 0x80000000, maxKeepingFs, 0x80000000},
				{"MIN of -0 and +0 with FS used again", 0, false, 0x80000000, 0, minKeepingFs, 0},
				{"MAX of +0 and -0 into FT", 0, false, 0, 0x80000000, maxIntoFt, 0x80000000},
				{"MIN of -0 and +0 into FT", 0, false, 0x80000000, 0, minIntoFt, 0},
				{"CVT.W of 2^31", 0, false, 0x4F000000, 0, CVTW, 0x7FFFFFFF},
				{"CVT.W of -2^31", 0, false, 0xCF000000, 0, CVTW, 0x80000000},
				{"CVT.W of -3.7", 0, false, 0xC06CCCCD, 0, CVTW, 0xFFFFFFFD},
				{"CVT.W of a positive NaN", 0, false, 0x7FC00000, 0, CVTW, 0x7FFFFFFF},
				{"CVT.S of 0x7FFFFFFF rounds toward zero", 0, false, 0x7FFFFFFF, 0, CVTS, 0x4EFFFFFF},
			});
		}

		// Clamp level 3: double-precision arithmetic on copies and the console's own narrowing.
		TEST(R5900FpuRecompiler, FullPrecisionEdgeCases)
		{
			constexpr std::uint32_t O_SO = 0x8010;
			constexpr std::uint32_t U_SU = 0x4008;
			constexpr std::uint32_t OU = O_SO | U_SU;
			constexpr std::uint32_t O_U = 0xC000;
			// f1 * f2 goes into the accumulator and f2 * f2 is added on top. When the first
			// product overflows, the MADD must still report the overflow, although its own product
			// is only 4.
			const auto madda = [](MipsAssembler& a) {
				a.madda_s(f(1), f(2));
				a.madd_s(f(3), f(2), f(2));
			};
			// The MULA replaces the overflowed accumulator with 2 * 2 = 4, so the MADD gives 4 + 4
			// = 8, which is 0x41000000, and O is clear again.
			const auto maddaThenMula = [](MipsAssembler& a) {
				a.madda_s(f(1), f(2));
				a.mula_s(f(2), f(2));
				a.madd_s(f(3), f(2), f(2));
			};
			const auto msub = [](MipsAssembler& a) { a.msub_s(f(3), f(1), f(2)); };
			const auto lt = [](MipsAssembler& a) { a.c_lt_s(f(1), f(2)); };
			// INF is 2^128 here: doubled it is out of range and becomes 0x7FFFFFFF with O, while
			// 2^127 doubled just fits. In the SUB case 1.75 * 2^-126 minus 2^-126 is 1.5 * 2^-127:
			// the exponent field becomes 0 and the fraction bits stay, giving 0x00400000 and not
			// the host's denormal 0x00600000. Cases with a starting FCR31 of O_U or OU check that
			// the flags are cleared, not merely left unset.
			RunFpuCases({
				{"MUL to 2^129 overflows", 3, false, INF, TWO, MUL, 0x7FFFFFFF, OU, O_SO},
				{"MUL to 2^128 keeps exponent 255", 3, false, 0x7F000000, TWO, MUL, INF, OU, 0},
				{"ADD of the largest finite value twice", 3, false, MAX, MAX, ADD, 0x7FFFFFFF, OU, 0},
				{"MUL below 2^-126", 3, false, 0x0D800000, 0x30800000, MUL, 0, OU, U_SU},
				{"SUB below 2^-126 keeps fraction bits", 3, false, 0x00E00000, 0x00800000, SUB, 0x00400000, OU, U_SU},
				{"ADD to zero sets no flag", 3, false, ONE, 0xBF800000, ADD, 0, O_U, 0, O_U},
				{"DIV 1/0", 3, false, ONE, 0, DIV, 0x7FFFFFFF, I_SI | D_SD | OU, D_SD},
				{"DIV -1/0", 3, false, 0xBF800000, 0, DIV, 0xFFFFFFFF, I_SI | D_SD | OU, D_SD},
				{"DIV overflow sets no flag", 3, false, INF, 0x3F000000, DIV, 0x7FFFFFFF, OU, 0},
				{"MAX with exponent 255", 3, false, INF, MAX, MAXS, INF},
				{"MIN of +0 and -0", 3, false, 0, 0x80000000, MINS, 0x80000000},
				{"MIN of -0 and +0", 3, false, 0x80000000, 0, MINS, 0x80000000},
				{"ABS of exponent 255 clears O and U", 3, false, 0xFF800000, 0, ABS, INF, OU, 0x18, OU},
				{"NEG without a clamp", 3, false, INF, 0, NEG, 0xFF800000},
				{"SQRT of 4", 3, false, 0, 0x40800000, SQRT, TWO, I_SI, 0},
				{"SQRT of -4", 3, false, 0, 0xC0800000, SQRT, TWO, I_SI, I_SI},
				{"MADD after an overflowed MADDA", 3, false, INF, TWO, madda, 0x7FFFFFFF, OU, O_SO},
				{"MULA clears the accumulator overflow", 3, false, INF, TWO, maddaThenMula, 0x41000000, O_U, 0},
				{"MSUB of an overflowed product", 3, false, INF, TWO, msub, 0xFFFFFFFF, OU, O_SO},
				{"MUL game fix", 3, true, 0x3E800000, 0x40490FDB, MUL, 0x3F490FDA},
				{"C.LT: exponent 255 is larger", 3, false, MAX, INF, lt, 0, 0x00800000, 0x00800000, 0, true},
			});
		}

		// DIV and SQRT switch to their own rounding and denormal settings only around themselves.
		TEST(R5900FpuRecompiler, DivisionAndRootControlWords)
		{
			// Truncates like the default word but leaves both denormal settings off.
			constexpr std::uint32_t TOWARD_ZERO = 0x7F80;
			constexpr std::uint32_t THIRD = 0x40400000;
			constexpr std::uint32_t DENORMAL = 0x00000001;
			// The conversion overwrites the quotient in f3, so the case judges only the rounding
			// in force after the division.
			const auto divThenConvert = [](MipsAssembler& a) {
				a.div_s(f(3), f(1), f(2));
				a.cvt_s_w(f(3), f(1));
			};
			// 1/3 tells the roundings apart: 0x3EAAAAAB to nearest, 0x3EAAAAAA toward zero. If the
			// nearest mode of DIV were left on, CVT.S of 0x7FFFFFFF would give 0x4F000000. A
			// denormal divisor read as zero sets D and gives MAX; read as 2^-149 it gives 2^149,
			// which is beyond single precision and so becomes infinity without D.
			RunFpuCases({
				{"DIV nearest under the default pair", 0, false, ONE, THIRD, DIV, 0x3EAAAAAB},
				{"DIV toward zero under a toward-zero division word", 0, false, ONE, THIRD, DIV, 0x3EAAAAAA, 0, 0, 0, false,
					NEAREST_WORD, TOWARD_ZERO},
				{"CVT.S after DIV runs under the FPU word again", 0, false, 0x7FFFFFFF, THIRD, divThenConvert, 0x4EFFFFFF},
				{"DIV by a denormal counts it as zero under DAZ", 0, false, ONE, DENORMAL, DIV, MAX, D_SD, D_SD},
				{"DIV by a denormal without DAZ", 0, false, ONE, DENORMAL, DIV, INF, D_SD, 0, 0, false, NEAREST_WORD,
					NEAREST_WORD},
				{"SQRT nearest under a toward-zero FPU word", 0, false, 0, TWO, SQRT, 0x3FB504F3, 0, 0, 0, false, TOWARD_ZERO,
					TOWARD_ZERO},
				{"SQRT in full precision rounds to nearest too", 3, false, 0, TWO, SQRT, 0x3FB504F3},
			});
		}

		TEST(R5900FpuRecompiler, ComparesFollowTheValuesWhereverTheOperandsSit)
		{
			constexpr std::uint32_t C = 0x00800000;
			const auto lt = [](MipsAssembler& a) { a.c_lt_s(f(1), f(2)); };
			const auto eq = [](MipsAssembler& a) { a.c_eq_s(f(1), f(2)); };
			const auto le = [](MipsAssembler& a) { a.c_le_s(f(1), f(2)); };
			const auto cf = [](MipsAssembler& a) { a.c_f_s(f(1), f(2)); };
			// Cases that expect C clear start with it set, so a compare that forgets to write C
			// fails. The others start with it clear. The list is not const because the loop below
			// changes the level.
			std::vector<FpuCase> cases = {
				{"C.LT -2 < -1", 0, false, 0xC0000000, 0xBF800000, lt, 0, C, C, 0, true},
				{"C.EQ +0 = -0", 0, false, 0, 0x80000000, eq, 0, C, C, 0, true},
				{"C.EQ of two infinities", 0, false, INF, INF, eq, 0, C, C, 0, true},
				{"C.LT of infinity and the largest value", 0, false, INF, MAX, lt, 0, C, 0, C, true},
				{"C.LE -1 <= -1", 0, false, 0xBF800000, 0xBF800000, le, 0, C, C, 0, true},
				{"C.LE 2 <= 1", 0, false, TWO, ONE, le, 0, C, 0, C, true},
				{"C.F clears C", 0, false, ONE, ONE, cf, 0, C, 0, C | 0x60, true},
			};
			// The answers must be the same at levels 0 to 2: even with INF clamped to MAX, INF <
			// MAX stays false. Level 3 orders exponent 255 differently and has its own case above.
			for (int level = 0; level <= 2; level++)
			{
				for (FpuCase& c : cases)
					c.level = level;
				SCOPED_TRACE(fmt::format("level {}", level));
				RunFpuCases(cases);
			}
		}

		TEST(R5900FpuRecompiler, ControlRegisterMoves)
		{
			EeTestRig rig;
			rig.Reset();
			recCpu.Reset();
			const MipsProgram program = [] {
				MipsAssembler a(EeTestRig::CODE_ADDRESS);
				a.lui(t0, 0x8765);
				a.ori(t0, t0, 0x4321);
				// This write must have no effect: the CFC1 after it still reads the bits of the
				// 0xFFFFFFFF set before the run.
				a.ctc1(t0, 30);
				a.cfc1(t1, 20);
				a.ctc1(t0, 31);
				a.cfc1(t2, 31);
				EmitBlockEndingExit(a, zero);
				return a.Finish();
			}();
			{
				RecompilerOn on;
				const std::uint32_t fcr0 = fpuRegs.fprc[0];
				fpuRegs.fprc[31] = 0xFFFFFFFF;
				ASSERT_TRUE(rig.Run(program, recCpu).exited);
				// Register 20 reads as FCR31. Reads go through a mask and two fixed bits: all ones
				// come back as 0x0183C079, and 0x87654321 as 0x01014021.
				EXPECT_EQ(cpuRegs.GPR.n.t1.UD[0], (0xFFFFFFFFu & 0x0083C078u) | 0x01000001u);
				EXPECT_EQ(cpuRegs.GPR.n.t2.UD[0], (0x87654321u & 0x0083C078u) | 0x01000001u);
				// The stored word keeps every bit that was written; the mask applies only when it
				// is read.
				EXPECT_EQ(fpuRegs.fprc[31], 0x87654321u);
				EXPECT_EQ(fpuRegs.fprc[0], fcr0);
			}
		}

		// A branch on C whose delay slot writes C tests the value from before the delay slot:
		// the slot is never moved ahead of the test.
		TEST(R5900FpuRecompiler, BranchesTestTheConditionBeforeTheirDelaySlot)
		{
			EeTestRig rig;
			CpuDifferential diff(rig);
			// t2 ends as 0 if the branch is taken and 1 if not. Both compares for the slot give
			// false, the opposite of the C.EQ, so moving the slot ahead of the test would flip the
			// outcome of either branch.
			const auto program = [](bool onTrue, bool compareInSlot) {
				MipsAssembler a(EeTestRig::CODE_ADDRESS);
				const Label over = a.NewLabel();
				a.li(t2, 0);
				a.c_eq_s(f(1), f(1));
				if (onTrue)
					a.bc1t(over);
				else
					a.bc1f(over);
				if (compareInSlot)
					a.c_lt_s(f(1), f(1));
				else
					a.c_f_s(f(1), f(1));
				a.li(t2, 1);
				a.Bind(over);
				EmitBlockEndingExit(a, zero);
				return a.Finish();
			};
			// The value has to equal itself and not be less than itself, which any finite number
			// satisfies.
			diff.setup = [] { fpuRegs.fpr[1].UL = ONE; };
			for (const bool onTrue : {false, true})
			{
				for (const bool compareInSlot : {false, true})
				{
					SCOPED_TRACE(fmt::format("{} {}", onTrue ? "BC1T" : "BC1F", compareInSlot ? "C.LT" : "C.F"));
					ASSERT_TRUE(diff.Compare(program(onTrue, compareInSlot), recCpu, 1));
					// C was set at the branch: BC1T skips the move, BC1F runs it.
					EXPECT_EQ(cpuRegs.GPR.n.t2.UD[0], onTrue ? 0u : 1u);
				}
			}
		}

		// Moves, loads, stores, conversions, ABS and NEG of finite values, compares of finite
		// values and the branches on C: both engines alike.
		TEST(R5900FpuRecompiler, RandomStreamsAgreeWithTheInterpreter)
		{
			EeTestRig rig;
			CpuDifferential diff(rig);
			EeStreamWeights weights;
			weights.fpu = 12;
			for (std::uint64_t seed = 1; seed <= FPU_RANDOM_STREAMS; seed++)
			{
				// One seed drives both the registers and the instructions, so the seed of a
				// failing run is enough to repeat it.
				diff.setup = [seed] { SeedFiniteFprs(seed); };
				const MipsProgram program = GenerateEeStream(seed, 60, weights);
				ASSERT_TRUE(diff.Compare(program, recCpu, seed));
			}
		}

		// At clamp level 1 under a nearest pair of control words, the values of ADD and SUB with
		// equal exponents and of MUL and DIV with normal results agree with the interpreter.
		TEST(R5900FpuRecompiler, ArithmeticValuesAgreeWithTheInterpreter)
		{
			EeTestRig rig;
			CpuDifferential diff(rig);
			// Agreement is claimed for the values only, so the flags are left out of the
			// comparison.
			diff.compareFcr31 = false;
			FpuSettings settings(1, false, NEAREST_WORD, NEAREST_WORD);
			// A fixed seed gives the same operands on every run.
			std::mt19937_64 rng(99);
			// Keeps a random sign and fraction and puts in the given exponent, which must lie
			// between 1 and 254 for the number to be normal.
			const auto normal = [&](std::uint32_t exponent) {
				return (static_cast<std::uint32_t>(rng()) & 0x807FFFFF) | (exponent << 23);
			};
			int checked = 0;
			for (int i = 0; i < static_cast<int>(FPU_RANDOM_STREAMS / 4); i++)
			{
				// Kinds 0 and 1 are ADD and SUB, 2 is MUL and 3 is DIV.
				const int kind = i % 4;
				std::uint32_t fs;
				std::uint32_t ft;
				if (kind < 2)
				{
					// One exponent from 30 to 249 for both operands, so neither is shifted for
					// alignment. A sum reaches at most 250, and cancelling up to 23 bits leaves at
					// least 7, so nonzero results stay normal.
					const std::uint32_t e = 30 + static_cast<std::uint32_t>(rng() % 220);
					fs = normal(e);
					ft = normal(e);
				}
				else
				{
					// Exponents from 64 to 189 are powers from -63 to 62. Products and quotients
					// then lie between 2^-126 and 2^126, so no result overflows or becomes
					// denormal.
					fs = normal(64 + static_cast<std::uint32_t>(rng() % 126));
					ft = normal(64 + static_cast<std::uint32_t>(rng() % 126));
				}
				// Captures this iteration's operands by reference, which holds because Compare is
				// called before they go out of scope and the next iteration replaces the function.
				diff.setup = [&] {
					fpuRegs.fpr[1].UL = fs;
					fpuRegs.fpr[2].UL = ft;
				};
				const MipsProgram program = [&] {
					MipsAssembler a(EeTestRig::CODE_ADDRESS);
					// The second half of every eight programs reads f1 before and after the
					// operation, so each of the four kinds is tested with FS cached and without
					// these extra uses.
					if (i % 8 >= 4)
						a.mov_s(f(20), f(1));
					switch (kind)
					{
						case 0: a.add_s(f(3), f(1), f(2)); break;
						case 1: a.sub_s(f(3), f(1), f(2)); break;
						case 2: a.mul_s(f(3), f(1), f(2)); break;
						default: a.div_s(f(3), f(1), f(2)); break;
					}
					if (i % 8 >= 4)
						a.add_s(f(21), f(20), f(1));
					EmitBlockEndingExit(a, zero);
					return a.Finish();
				}();
				ASSERT_TRUE(diff.Compare(program, recCpu, 5)) << fmt::format("{:#010x} {:#010x}", fs, ft);
				checked++;
			}
			EXPECT_GT(checked, 0);
		}
	} // namespace
} // namespace kvex::test
