// The EE recompiler's MMI handlers against the interpreter: random streams with every operand
// pattern, the handlers' edge cases with stated results, and QFSRV's shift amounts.

#include "CpuDifferential.h"
#include "EeRecompilerTestHelpers.h"
#include "EeTestRig.h"
#include "MipsAssembler.h"

#include "core/EE/R5900.h"
#include "core/x86/ix86-32/iR5900.h"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace kvex::test
{
	namespace
	{
		using namespace mips;

#if defined(__SANITIZE_ADDRESS__)
		// With AddressSanitizer each memory access is checked and runs much slower, so this build
		// compares 300 streams where others compare 4000.
		constexpr std::uint64_t MMI_RANDOM_STREAMS = 300;
#else
		constexpr std::uint64_t MMI_RANDOM_STREAMS = 4000;
#endif

		// HI and LO take the numbers just past the general registers 0-31, so one int can name any
		// register a case starts with or checks. Code that emits instructions must filter them
		// out, because a 5-bit register field cannot hold 32 or 33.
		constexpr int HI = 32;
		constexpr int LO = 33;

		// Words 0-3 of a 128-bit register.
		using Words = std::array<std::uint32_t, 4>;

		// Takes all 128 bits from the global cpuRegs, so it must be called after Compare and
		// before anything else changes the registers. Numbers other than HI and LO index GPR.r
		// without a range check.
		Words Read(int reg)
		{
			const GprRegister& r = reg == HI ? cpuRegs.HI : reg == LO ? cpuRegs.LO : cpuRegs.GPR.r[reg];
			return {r.UL[0], r.UL[1], r.UL[2], r.UL[3]};
		}

		// Replaces the whole 128-bit register, upper half included, because MMI instructions work
		// on all four words. Word 0 is the least significant.
		void Write(int reg, const Words& w)
		{
			GprRegister& r = reg == HI ? cpuRegs.HI : reg == LO ? cpuRegs.LO : cpuRegs.GPR.r[reg];
			for (int i = 0; i < 4; i++)
				r.UL[i] = w[i];
		}

		struct MmiCase
		{
			const char* name;
			// Registers left out here are not written by the setup, so the expected value must not
			// depend on them. "PMADDUW with rs r0" leaves T1 out because the product is zero
			// whatever T1 holds.
			std::vector<std::pair<int, Words>> start;
			std::function<void(MipsAssembler&)> body;
			// A register number, or HI or LO. An instruction with several destinations needs one
			// case for each: PMADDW appears once checking T2 and once checking HI.
			int check;
			Words expected;
		};

		// Each case runs once with its operands only in memory and once with them loaded into
		// xmm registers first (an LQ of a copy keeps them cached as 128-bit values), and must
		// agree with the interpreter and give the stated value both times.
		void RunMmiCases(const std::vector<MmiCase>& cases)
		{
			EeTestRig rig;
			CpuDifferential diff(rig);
			for (const MmiCase& c : cases)
			{
				SCOPED_TRACE(c.name);
				// The start values go through the setup hook instead of being written here once,
				// because both engines have to begin from the same registers.
				diff.setup = [&] {
					for (const auto& [reg, value] : c.start)
						Write(reg, value);
				};
				for (const bool cached : {false, true})
				{
					const MipsProgram program = Program([&](MipsAssembler& a) {
						if (cached)
						{
							for (const auto& [reg, value] : c.start)
							{
								// SQ and LQ address general registers only, so HI and LO are
								// skipped and start in memory in the cached pass too.
								if (reg < 32)
								{
									// Each register gets its own aligned 16-byte slot: register 31
									// ends at 0x2FF, just below the 0x300 that one PLZCW case
									// stores to. The LQ reads back what the SQ wrote, so the value
									// stays the same and only the place it is held changes.
									a.sq(Gpr{static_cast<std::uint8_t>(reg)}, 0x100 + 16 * reg, s7);
									a.lq(Gpr{static_cast<std::uint8_t>(reg)}, 0x100 + 16 * reg, s7);
								}
							}
						}
						// The body comes last, so its operands are already loaded when the
						// instruction under test is compiled.
						c.body(a);
					});
					EXPECT_TRUE(diff.Compare(program, recCpu, 7)) << (cached ? "cached" : "in memory");
					// Agreement alone would miss a mistake that both engines share, so the result
					// is also held against the stated value.
					const Words got = Read(c.check);
					// Word 3 is printed first, so the four groups read as one 128-bit hexadecimal
					// number. The initializers in the tables run the other way, from word 0.
					EXPECT_EQ(got, c.expected) << fmt::format("{} got {:08x} {:08x} {:08x} {:08x}", cached ? "cached" : "in memory",
						got[3], got[2], got[1], got[0]);
				}
			}
		}

		// Covers limits, shift counts and destinations that overlap a source. In PADDSW,
		// 0x7FFFFFFF + 1 stays 0x7FFFFFFF, while 0x7FFFFFFF + 0x80000000 does not overflow and
		// gives 0xFFFFFFFF. PADSBH subtracts in the low four halfwords and adds in the high four:
		// 5 and 2 give 3 below and 7 above. PSRLVW shifts words 0 and 2 only and sign-extends each
		// to 64 bits, so 0x80000000 by 0 fills word 1 with ones. PLZCW counts the bits after the
		// sign that equal it: 1 gives 30.
		TEST(R5900MmiRecompiler, ArithmeticEdgeCases)
		{
			const int T0 = t0.n, T1 = t1.n, T2 = t2.n;
			RunMmiCases({
				{"PADDSW saturates", {{T0, {0x7FFFFFFF, 0x80000000, 0x7FFFFFFF, 5}}, {T1, {1, 0xFFFFFFFF, 0x80000000, 6}}},
					[](MipsAssembler& a) { a.paddsw(t2, t0, t1); }, T2, {0x7FFFFFFF, 0x80000000, 0xFFFFFFFF, 11}},
				{"PADDSW rd = rs = rt", {{T0, {0x40000000, 0xC0000000, 0x80000000, 3}}},
					[](MipsAssembler& a) { a.paddsw(t0, t0, t0); }, T0, {0x7FFFFFFF, 0x80000000, 0x80000000, 6}},
				{"PADDSW rd = rt", {{T0, {0x7FFFFFFF, 1, 2, 3}}, {T1, {1, 2, 3, 0x80000000}}},
					[](MipsAssembler& a) { a.paddsw(t1, t0, t1); }, T1, {0x7FFFFFFF, 3, 5, 0x80000003}},
				{"PSUBSW saturates", {{T0, {0x80000000, 0x7FFFFFFF, 0, 9}}, {T1, {1, 0xFFFFFFFF, 0x80000000, 4}}},
					[](MipsAssembler& a) { a.psubsw(t2, t0, t1); }, T2, {0x80000000, 0x7FFFFFFF, 0x7FFFFFFF, 5}},
				{"PSUBSW rd = rt", {{T0, {0x80000000, 7, 0, 0}}, {T1, {1, 2, 0x80000000, 0}}},
					[](MipsAssembler& a) { a.psubsw(t1, t0, t1); }, T1, {0x80000000, 5, 0x7FFFFFFF, 0}},
				{"PADDUW carries to all ones", {{T0, {0xFFFFFFFF, 1, 0x80000000, 0}}, {T1, {1, 2, 0x80000000, 0}}},
					[](MipsAssembler& a) { a.padduw(t2, t0, t1); }, T2, {0xFFFFFFFF, 3, 0xFFFFFFFF, 0}},
				{"PSUBUW floors at zero", {{T0, {1, 5, 0xFFFFFFFF, 0}}, {T1, {2, 5, 1, 0}}},
					[](MipsAssembler& a) { a.psubuw(t2, t0, t1); }, T2, {0, 0, 0xFFFFFFFE, 0}},
				{"PSUBUW rd = rt", {{T0, {1, 9, 0, 0}}, {T1, {2, 5, 0, 0}}}, [](MipsAssembler& a) { a.psubuw(t1, t0, t1); }, T1,
					{0, 4, 0, 0}},
				{"PABSW of the minimum", {{T0, {0x80000000, 0xFFFFFFFF, 5, 0x80000001}}}, [](MipsAssembler& a) { a.pabsw(t2, t0); },
					T2, {0x7FFFFFFF, 1, 5, 0x7FFFFFFF}},
				{"PABSH of the minimum", {{T0, {0xFFFF8000, 0x00018000, 0, 0}}}, [](MipsAssembler& a) { a.pabsh(t0, t0); }, T0,
					{0x00017FFF, 0x00017FFF, 0, 0}},
				{"PADSBH", {{T0, {0x00050005, 0x00050005, 0x00050005, 0x00050005}}, {T1, {0x00010002, 0x00010002, 0x00010002, 0x00010002}}},
					[](MipsAssembler& a) { a.padsbh(t2, t0, t1); }, T2, {0x00040003, 0x00040003, 0x00060007, 0x00060007}},
				{"PADSBH rs = rt", {{T0, {1, 2, 3, 4}}}, [](MipsAssembler& a) { a.padsbh(t2, t0, t0); }, T2, {0, 0, 6, 8}},
				{"PNOR of r0 and r0", {}, [](MipsAssembler& a) { a.pnor(t2, zero, zero); }, T2, {~0u, ~0u, ~0u, ~0u}},
				{"PNOR rd = rs with r0", {{T0, {1, 2, 3, 4}}}, [](MipsAssembler& a) { a.pnor(t0, t0, zero); }, T0, {~1u, ~2u, ~3u, ~4u}},
				{"PMAXW rs = rt", {{T0, {1, 0x80000000, 3, 4}}}, [](MipsAssembler& a) { a.pmaxw(t2, t0, t0); }, T2, {1, 0x80000000, 3, 4}},
				{"PCGTW rd = rt", {{T0, {5, 0, 0x80000000, 0}}, {T1, {4, 0, 1, 1}}}, [](MipsAssembler& a) { a.pcgtw(t1, t0, t1); }, T1,
					{~0u, 0, 0, 0}},
				{"PSLLH by 17 shifts by 1", {{T0, {0x80010001, 2, 3, 4}}}, [](MipsAssembler& a) { a.psllh(t2, t0, 17); }, T2,
					{0x00020002, 4, 6, 8}},
				{"PSRAW by 0 copies", {{T0, {0x80010001, 2, 3, 4}}}, [](MipsAssembler& a) { a.psraw(t2, t0, 0); }, T2,
					{0x80010001, 2, 3, 4}},
				{"PSRLVW by 0", {{T0, {0, 0, 1, 0}}, {T1, {0x80000000, 7, 0x80000000, 7}}}, [](MipsAssembler& a) { a.psrlvw(t2, t1, t0); },
					T2, {0x80000000, 0xFFFFFFFF, 0x40000000, 0}},
				{"PSRAVW with rs r0", {{T1, {0x80000000, 7, 5, 7}}}, [](MipsAssembler& a) { a.psravw(t2, t1, zero); }, T2,
					{0x80000000, 0xFFFFFFFF, 5, 0}},
				{"PLZCW", {{T0, {0, 0xFFFFFFFF, 1, 2}}, {T2, {9, 9, 9, 9}}}, [](MipsAssembler& a) { a.plzcw(t2, t0); }, T2, {31, 31, 9, 9}},
				{"PLZCW rd = rs", {{T0, {1, 0x40000000, 7, 8}}}, [](MipsAssembler& a) { a.plzcw(t0, t0); }, T0, {30, 0, 7, 8}},
				{"PLZCW of a known value", {{T2, {9, 9, 9, 9}}},
					[](MipsAssembler& a) { a.lui(t0, 0x8000); a.plzcw(t2, t0); a.sq(t2, 0x300, s7); }, T2, {0, 31, 9, 9}},
				{"QFSRV by 0 gives rt", {{T0, {1, 2, 3, 4}}, {T1, {5, 6, 7, 8}}},
					[](MipsAssembler& a) { a.mtsab(zero, 0); a.qfsrv(t2, t1, t0); }, T2, {1, 2, 3, 4}},
				{"QFSRV by 8", {{T0, {1, 2, 3, 4}}, {T1, {5, 6, 7, 8}}},
					[](MipsAssembler& a) { a.mtsab(zero, 8); a.qfsrv(t2, t1, t0); }, T2, {3, 4, 5, 6}},
			});
		}

		// Covers pack and interleave orders and the accumulator in HI and LO. PMADDW adds 1 x 1 to
		// a LO word of 0xFFFFFFFF, so LO becomes 0 and HI 1. PMADDUW with a zero product still
		// rewrites LO: 0x80000000 is sign-extended over word 1, so the write cannot be skipped.
		// PHMSBH on halfwords 3, 2 and 5, 4 gives 15 - 8 = 7 in word 0 and the complement of 15 in
		// word 1.
		TEST(R5900MmiRecompiler, RearrangementAndMultiplyEdgeCases)
		{
			// T2 has to stay a compile-time constant: the "PMFHL with sa 5" lambda builds its
			// instruction word from it without capturing it.
			const int T0 = t0.n, T1 = t1.n, T2 = t2.n;
			RunMmiCases({
				{"PMFHL.SH saturates", {{LO, {40000, 0xFFFF8000, 0xFFFE7960, 1}}, {HI, {0, 0, 0, 0}}},
					[](MipsAssembler& a) { a.pmfhl_sh(t2); }, T2, {0x80007FFF, 0, 0x00018000, 0}},
				{"PMFHL with sa 5 changes nothing", {{T2, {1, 2, 3, 4}}}, [](MipsAssembler& a) { a.word(0x70000030u | (T2 << 11) | (5u << 6)); },
					T2, {1, 2, 3, 4}},
				{"PMTHL with sa 1 changes nothing", {{T0, {1, 2, 3, 4}}, {LO, {5, 6, 7, 8}}},
					[](MipsAssembler& a) { a.word(0x70000031u | (8u << 21) | (1u << 6)); }, LO, {5, 6, 7, 8}},
				{"PMTHL.LW", {{T0, {1, 2, 3, 4}}, {LO, {5, 6, 7, 8}}, {HI, {9, 10, 11, 12}}}, [](MipsAssembler& a) { a.pmthl_lw(t0); }, HI,
					{2, 10, 4, 12}},
				{"PMADDW carries into HI", {{LO, {0xFFFFFFFF, 0, 0, 0}}, {HI, {0, 0, 0, 0}}, {T0, {1, 0, 1, 0}}, {T1, {1, 0, 0, 0}}},
					[](MipsAssembler& a) { a.pmaddw(t2, t0, t1); }, T2, {0, 1, 0, 0}},
				{"PMADDW HI", {{LO, {0xFFFFFFFF, 0, 0, 0}}, {HI, {0, 0, 0, 0}}, {T0, {1, 0, 1, 0}}, {T1, {1, 0, 0, 0}}},
					[](MipsAssembler& a) { a.pmaddw(t2, t0, t1); }, HI, {1, 0, 0, 0}},
				{"PMSUBW from zero", {{LO, {0, 0, 0, 0}}, {HI, {0, 0, 0, 0}}, {T0, {1, 0, 1, 0}}, {T1, {1, 0, 1, 0}}},
					[](MipsAssembler& a) { a.pmsubw(zero, t0, t1); }, LO, {~0u, ~0u, ~0u, ~0u}},
				{"PMULTW with rd r0 writes LO", {{T0, {3, 0, 0xFFFFFFFF, 0}}, {T1, {5, 0, 2, 0}}}, [](MipsAssembler& a) { a.pmultw(zero, t0, t1); },
					LO, {15, 0, 0xFFFFFFFE, 0xFFFFFFFF}},
				{"PMADDUW with rs r0", {{LO, {0x80000000, 1, 2, 3}}, {HI, {4, 5, 6, 7}}}, [](MipsAssembler& a) { a.pmadduw(t2, zero, t1); },
					LO, {0x80000000, 0xFFFFFFFF, 2, 0}},
				{"PHMADH wraps", {{T0, {0x80008000, 0x80008000, 0, 0}}, {T1, {0x80008000, 0x80008000, 0, 0}}},
					[](MipsAssembler& a) { a.phmadh(t2, t0, t1); }, T2, {0x80000000, 0x80000000, 0, 0}},
				{"PHMSBH complements", {{T0, {0x00030002, 0, 0, 0}}, {T1, {0x00050004, 0, 0, 0}}},
					[](MipsAssembler& a) { a.phmsbh(t2, t0, t1); }, LO, {7, ~15u, 0, ~0u}},
				{"PEXT5", {{T0, {0x0000FFFF, 0x1234FFFF, 0, 0x8000}}}, [](MipsAssembler& a) { a.pext5(t2, t0); }, T2,
					{0x80F8F8F8, 0x80F8F8F8, 0, 0x80000000}},
				{"PPAC5", {{T0, {0x80F8F8F8, 0, 0xFFFFFFFF, 0}}}, [](MipsAssembler& a) { a.ppac5(t2, t0); }, T2, {0x0000FFFF, 0, 0xFFFF, 0}},
				{"PINTEH with rs r0", {{T1, {0x11112222, 0x33334444, 0x55556666, 0x77778888}}}, [](MipsAssembler& a) { a.pinteh(t2, zero, t1); },
					T2, {0x2222, 0x4444, 0x6666, 0x8888}},
				{"PCPYUD with rt r0", {{T0, {1, 2, 3, 4}}}, [](MipsAssembler& a) { a.pcpyud(t0, t0, zero); }, T0, {3, 4, 0, 0}},
				{"PEXTLW with rs r0", {{T1, {1, 2, 3, 4}}}, [](MipsAssembler& a) { a.pextlw(t2, zero, t1); }, T2, {1, 0, 2, 0}},
				{"PPACW rd = rt", {{T0, {1, 2, 3, 4}}, {T1, {5, 6, 7, 8}}}, [](MipsAssembler& a) { a.ppacw(t1, t0, t1); }, T1, {5, 7, 1, 3}},
				{"PPACW rd = rs", {{T0, {1, 2, 3, 4}}, {T1, {5, 6, 7, 8}}}, [](MipsAssembler& a) { a.ppacw(t0, t0, t1); }, T0, {5, 7, 1, 3}},
				{"PPACW rd apart, used again", {{T0, {1, 2, 3, 4}}, {T1, {5, 6, 7, 8}}},
					[](MipsAssembler& a) { a.ppacw(t2, t0, t1); a.paddw(t3, t2, t2); a.psubw(t2, t3, t2); }, T2, {5, 7, 1, 3}},
				{"PCPYLD rd = rs", {{T0, {1, 2, 3, 4}}, {T1, {5, 6, 7, 8}}}, [](MipsAssembler& a) { a.pcpyld(t0, t0, t1); }, T0, {5, 6, 1, 2}},
				{"PINTH rd = rs", {{T0, {0x00020001, 0x00040003, 0x00060005, 0x00080007}}, {T1, {0x00200010, 0x00400030, 0, 0}}},
					[](MipsAssembler& a) { a.pinth(t0, t0, t1); }, T0, {0x00050010, 0x00060020, 0x00070030, 0x00080040}},
			});
		}

		TEST(R5900MmiRecompiler, RandomStreamsAgreeWithTheInterpreter)
		{
			EeTestRig rig;
			CpuDifferential diff(rig);
			EeStreamWeights weights;
			// Only the MMI weight is changed; the other instruction kinds keep their default
			// weights and still mix with it.
			weights.mmi = 14;
			for (std::uint64_t seed = 1; seed <= MMI_RANDOM_STREAMS; seed++)
			{
				const MipsProgram program = GenerateEeStream(seed, 60, weights);
				// Stops at the first stream that differs. The seed feeds both the generator and
				// Compare.
				ASSERT_TRUE(diff.Compare(program, recCpu, seed));
			}
		}

		// Every shift amount through both code paths (rs = rt + 1 reads the register file, other
		// pairs the window); SA 16-31 reads within the 32 bytes of the two sources.
		TEST(R5900MmiRecompiler, QfsrvEveryShiftAmount)
		{
			EeTestRig rig;
			CpuDifferential diff(rig);
			for (std::uint32_t sa = 0; sa < 32; sa++)
			{
				diff.setup = [&] {
					// Every byte holds its own offset in the 32 bytes formed by t0 below and t1
					// above, so a result byte tells where it was read from.
					Write(t0.n, {0x03020100, 0x07060504, 0x0B0A0908, 0x0F0E0D0C});
					Write(t1.n, {0x13121110, 0x17161514, 0x1B1A1918, 0x1F1E1D1C});
					// The same value as t1, so both register pairs must give the same result.
					Write(t3.n, {0x13121110, 0x17161514, 0x1B1A1918, 0x1F1E1D1C});
					// Set directly because MTSAB keeps only the low four bits of the amount and
					// could not produce 16-31.
					cpuRegs.SA = sa;
				};
				for (const bool adjacent : {true, false})
				{
					SCOPED_TRACE(fmt::format("SA {} {}", sa, adjacent ? "adjacent" : "window"));
					const MipsProgram program = Program([&](MipsAssembler& a) { a.qfsrv(t2, adjacent ? t1 : t3, t0); });
					EXPECT_TRUE(diff.Compare(program, recCpu, 3));
					const Words got = Read(t2.n);
					// SA 20 gives offset 4, so the result must be bytes 0x04 to 0x13. The highest
					// byte reached is 15 + 15 = 30, still inside the sources.
					const std::uint32_t offset = sa & 15;
					// Byte i is taken from word i / 4, lowest byte first: byte 5 is bits 8-15 of
					// word 1.
					for (std::uint32_t i = 0; i < 16; i++)
						EXPECT_EQ((got[i / 4] >> (8 * (i % 4))) & 0xFF, offset + i) << i;
				}
			}
		}
	} // namespace
} // namespace kvex::test
