#include "GifPathBytes.h"
#include "GifStreamBuilder.h"
#include "MicroVUTestFixture.h"
#include "VuDifferential.h"

#include "core/HW/EEHardwareRegisters.h"
#include "core/VU/VU1Xgkick.h"
#include "core/x86/microVU/microVU_Compile.h"
#include "core/x86/microVU/microVU_Efu.h"
#include "core/x86/microVU/microVU_Lower.h"
#include "core/x86/microVU/microVU_ProgramCache.h"
#include "core/x86/microVU/microVU_RegAlloc.h"
#include "core/x86/microVU/microVU_Xgkick.h"

#include <cstdlib>
#include <cstring>
#include <utility>
#include <random>
#include <string>
#include <vector>

namespace kvex::test::mvu
{
	namespace
	{
		using namespace vu;

		class MicroVULowerTest : public MicroVUTest
		{
		protected:
			// Loads the program (with the drain tail and end) and runs it on the recompiler from the
			// rig's reset state plus whatever `prepare` sets.
			void RunCompiled(int unit, VuAssembler& a, const std::function<void()>& prepare = {})
			{
				EmitVuProgramEnd(a);
				const VuProgram program = a.Finish();
				rig.Reset();
				if (prepare)
					prepare();
				ResetBoth();
				rig.Load(unit, program);
				ASSERT_TRUE(VuDifferential::RunRecompiler(unit));
			}

			static std::uint32_t Word(int unit, std::uint32_t quadword, std::uint32_t lane)
			{
				std::uint32_t w;
				std::memcpy(&w, VuTestRig::Regs(unit).dataMem + quadword * 16 + lane * 4, 4);
				return w;
			}

			static void SetWord(int unit, std::uint32_t quadword, std::uint32_t lane, std::uint32_t value)
			{
				std::memcpy(VuTestRig::Regs(unit).dataMem + quadword * 16 + lane * 4, &value, 4);
			}
		};

		// A 64-byte GS packet: an IMAGE tag with EOP and three quadwords of data.
		GifStreamBuilder FourQuadwordPacket()
		{
			GifStreamBuilder b;
			b.Tag(3, GIFDataFormat::Image, {}, true);
			b.Qword(0x1111111111111111ull, 0x2222222222222222ull);
			b.Qword(0x3333333333333333ull, 0x4444444444444444ull);
			b.Qword(0x5555555555555555ull, 0x6666666666666666ull);
			return b;
		}

		void PlacePacket(const GifStreamBuilder& packet, std::uint32_t byteAddress)
		{
			for (std::uint32_t q = 0; q < packet.size(); q++)
				std::memcpy(vu1Regs.dataMem + ((byteAddress + 16 * q) & 0x3fff), packet.data() + 16 * q, 16);
		}

		// The data-address fix as one table: wraps, VU0's window onto VU1's registers, the
		// stepped forms on VI0 and the integer field rules.
		TEST_F(MicroVULowerTest, DataAddressEdgeCases)
		{
			struct Case
			{
				const char* name;
				int unit;
				std::vector<VuLower> lowers;
				std::function<void()> prepare;
				std::function<void()> check;
			};
			const std::uint32_t marker = 0x12345678;
			const Case cases[] = {
				{"VU1 LQ wraps at 1024", 1, {IADDIU(vi(1), vi(0), 0x3ff), LQ(XYZW, vf(28), vi(1), 1)},
					[&] { SetWord(1, 0, 2, marker); },
					[&] { EXPECT_EQ(vu1Regs.VF[28].UL[2], marker); }},
				{"VU0 LQ wraps at 256", 0, {IADDIU(vi(1), vi(0), 0xfe), LQ(XYZW, vf(28), vi(1), 2)},
					[&] { SetWord(0, 0, 1, marker); },
					[&] { EXPECT_EQ(vu0Regs.VF[28].UL[1], marker); }},
				{"VU0 SQ to 0x405 writes VU1's VF5", 0, {IADDIU(vi(1), vi(0), 0x400), SQ(XYZW, vf(3), vi(1), 5)},
					[&] { vu0Regs.VF[3].UL[0] = marker; },
					[&] { EXPECT_EQ(vu1Regs.VF[5].UL[0], marker); }},
				{"VU0 SQ to 0x420 writes VU1's VI0 slot", 0, {IADDIU(vi(1), vi(0), 0x420), SQ(XYZW, vf(3), vi(1), 0)},
					[&] { vu0Regs.VF[3].UL[3] = marker; },
					[&] { EXPECT_EQ(vu1Regs.VI[0].words[3], marker); }},
				{"VU0 LQ VI0 - 1 reaches VU1's VI31 slot", 0, {LQ(XYZW, vf(28), vi(0), -1)},
					[&] { vu1Regs.VI[31].words[1] = marker; },
					[&] { EXPECT_EQ(vu0Regs.VF[28].UL[1], marker); }},
				{"VU1 LQD VI0 reads quadword 0", 1, {LQD(XYZW, vf(28), vi(0))},
					[&] { SetWord(1, 0, 0, marker); },
					[&] {
						EXPECT_EQ(vu1Regs.VF[28].UL[0], marker);
						EXPECT_EQ(vu1Regs.VI[0].UL & 0xffff, 0u);
					}},
				{"VU0 SQD VI0 writes quadword 0", 0, {SQD(XYZW, vf(3), vi(0))},
					[&] { vu0Regs.VF[3].UL[2] = marker; },
					[&] {
						EXPECT_EQ(Word(0, 0, 2), marker);
						EXPECT_EQ(vu0Regs.VI[0].UL & 0xffff, 0u);
					}},
				{"LQI from 0xffff wraps VI to 0", 1, {IADDIU(vi(2), vi(0), 0x7fff), IADD(vi(2), vi(2), vi(2)), IADDI(vi(2), vi(2), 1), LQI(X, vf(28), vi(2)), LQI(Y, vf(29), vi(2))},
					[&] {
						SetWord(1, 0x3ff, 0, marker);
						SetWord(1, 0, 1, marker + 1);
					},
					[&] {
						EXPECT_EQ(vu1Regs.VF[28].UL[0], marker);
						EXPECT_EQ(vu1Regs.VF[29].UL[1], marker + 1);
						EXPECT_EQ(vu1Regs.VI[2].UL & 0xffff, 1u);
					}},
				{"LQI to VF0 still steps", 1, {IADDIU(vi(3), vi(0), 7), LQI(XYZW, vf(0), vi(3))}, {},
					[&] {
						EXPECT_EQ(vu1Regs.VI[3].UL & 0xffff, 8u);
						EXPECT_EQ(vu1Regs.VF[0].UL[3], 0x3f800000u);
					}},
				{"LQD to VF0 still steps", 0, {IADDIU(vi(3), vi(0), 7), LQD(XYZW, vf(0), vi(3))}, {},
					[&] { EXPECT_EQ(vu0Regs.VI[3].UL & 0xffff, 6u); }},
				{"ILW y|z keeps z", 1, {IADDIU(vi(4), vi(0), 10), ILW(YZ, vi(5), vi(4), 0)},
					[&] {
						SetWord(1, 10, 1, 0xaaaa1234);
						SetWord(1, 10, 2, 0xbbbb5678);
					},
					[&] { EXPECT_EQ(vu1Regs.VI[5].UL & 0xffff, 0x5678u); }},
				{"ILWR with no field leaves its target", 1, {IADDIU(vi(5), vi(0), 0x4321), IADDIU(vi(4), vi(0), 12), ILWR(NONE, vi(5), vi(4))},
					[&] { SetWord(1, 12, 3, 0x9999); },
					[&] { EXPECT_EQ(vu1Regs.VI[5].UL & 0xffff, 0x4321u); }},
				{"ISW x|w writes two zero-extended words", 1, {ISUBIU(vi(4), vi(0), 0x124), ISW(XW, vi(4), vi(0), 20)},
					[&] {
						for (std::uint32_t lane = 0; lane < 4; lane++)
							SetWord(1, 20, lane, 0xffffffff);
					},
					[&] {
						EXPECT_EQ(Word(1, 20, 0), 0xfedcu);
						EXPECT_EQ(Word(1, 20, 1), 0xffffffffu);
						EXPECT_EQ(Word(1, 20, 2), 0xffffffffu);
						EXPECT_EQ(Word(1, 20, 3), 0xfedcu);
					}},
				{"ISWR with no field stores nothing", 0, {IADDIU(vi(4), vi(0), 3), ISWR(NONE, vi(4), vi(4))},
					[&] { SetWord(0, 3, 0, marker); },
					[&] { EXPECT_EQ(Word(0, 3, 0), marker); }},
			};
			for (const Case& c : cases)
			{
				SCOPED_TRACE(c.name);
				VuAssembler a;
				for (const VuLower& lower : c.lowers)
					a.Pair(NOP(), lower);
				RunCompiled(c.unit, a, c.prepare);
				c.check();
			}
		}

		// A VI0 base without IbitHack folds the address: the block's code holds no arithmetic for
		// it, so it is as long as with a lower no-op; an other base adds the address fix.
		TEST_F(MicroVULowerTest, AVi0BaseEmitsNoAddressArithmetic)
		{
			const auto codeBytes = [&](VuLower lower) {
				VuAssembler a;
				a.Pair(NOP(), lower);
				RunCompiled(1, a);
				return mVUstate(1).codeWritePtr - mVUstate(1).codeStart;
			};
			const auto withVi0 = codeBytes(LQ(X, vf(28), vi(0), 5));
			const auto withVi1 = codeBytes(LQ(X, vf(28), vi(1), 5));
			const auto withIbitHack = [&] {
				CurrentConfig.Gamefixes.IbitHack = true;
				VuAssembler a;
				a.Pair(NOP(), LQ(X, vf(28), vi(0), 5));
				EmitVuProgramEnd(a);
				const VuProgram program = a.Finish();
				rig.Reset();
				CurrentConfig.Gamefixes.IbitHack = true;
				ResetBoth();
				rig.Load(1, program);
				EXPECT_TRUE(VuDifferential::RunRecompiler(1));
				return mVUstate(1).codeWritePtr - mVUstate(1).codeStart;
			}();
			EXPECT_LT(withVi0, withVi1);
			EXPECT_LT(withVi0, withIbitHack);
		}

		// XTOP and XGKICK on VU0, and WAITP there, compile to nothing: the block is byte for byte
		// as long as with a lower no-op.
		TEST_F(MicroVULowerTest, Vu1OnlyInstructionsCompileToNothingOnVu0)
		{
			const auto codeBytes = [&](VuLower lower) {
				VuAssembler a;
				a.Pair(NOP(), lower);
				RunCompiled(0, a);
				return mVUstate(0).codeWritePtr - mVUstate(0).codeStart;
			};
			const auto nothing = codeBytes(LowerNOP());
			EXPECT_EQ(codeBytes(XTOP(vi(3))), nothing);
			EXPECT_EQ(codeBytes(XGKICK(vi(3))), nothing);
			EXPECT_EQ(codeBytes(WAITP()), nothing);
			EXPECT_EQ(codeBytes(MFP(XYZW, vf(3))), nothing);
		}

		// The status tests over all 4,096 immediates agree with the interpreter on status values
		// made by real results (zero and sign per field, with sticky bits from an earlier result).
		TEST_F(MicroVULowerTest, StatusTestsOverEveryImmediateAgreeWithTheInterpreter)
		{
			VuDifferential differential(rig);
			std::mt19937_64 rng(0x95f1a9);
			std::uint32_t compared = 0;
			for (int unit = 0; unit < 2; unit++)
			{
				for (std::uint32_t imm = 0; imm < 0x1000; imm += 4)
				{
					// Per field: equal operands (zero), or a positive or negative difference.
					std::uint32_t kinds[2][4];
					for (auto& result : kinds)
						for (std::uint32_t& k : result)
							k = static_cast<std::uint32_t>(rng() % 3);
					differential.setup = [&](int u) {
						VURegisters& vu = VuTestRig::Regs(u);
						for (int r = 0; r < 2; r++)
						{
							for (int f = 0; f < 4; f++)
							{
								const float a = 2.0f;
								const float b = kinds[r][f] == 0 ? 2.0f : (kinds[r][f] == 1 ? 1.0f : 3.0f);
								std::memcpy(&vu.VF[2 + 2 * r].UL[f], &a, 4);
								std::memcpy(&vu.VF[3 + 2 * r].UL[f], &b, 4);
							}
						}
					};
					VuAssembler a;
					a.Pair(SUB(XYZW, vf(10), vf(2), vf(3)), LowerNOP());
					a.Pair(SUB(XYZW, vf(11), vf(4), vf(5)), LowerNOP());
					for (int n = 0; n < 4; n++)
						a.Pair(NOP(), LowerNOP());
					for (std::uint32_t k = 0; k < 4; k++)
					{
						a.Pair(NOP(), FSAND(vi(1 + k), imm + k));
						a.Pair(NOP(), FSEQ(vi(5 + k), imm + k));
						a.Pair(NOP(), FSOR(vi(9 + k), imm + k));
					}
					EmitVuProgramEnd(a);
					std::string failure;
					const auto outcome = differential.Compare(unit, a.Finish(), imm, failure);
					ASSERT_NE(outcome, VuDifferential::Outcome::Different) << "immediates from " << imm << "\n" << failure;
					compared += outcome == VuDifferential::Outcome::Same;
				}
			}
			EXPECT_EQ(compared, 2u * 0x1000 / 4);
		}

		// The flag edge cases: FSEQ of 0x041 and 0x001 on a zero result with its sticky copy,
		// FCOR of all bits and FCAND of none, FSSET keeping the current bits.
		TEST_F(MicroVULowerTest, FlagInstructionEdgeCases)
		{
			VuAssembler a;
			a.Pair(SUB(XYZW, vf(10), vf(2), vf(2)), LowerNOP());
			for (int n = 0; n < 4; n++)
				a.Pair(NOP(), LowerNOP());
			a.Pair(NOP(), FSEQ(vi(1), 0x041));
			a.Pair(NOP(), FSEQ(vi(2), 0x001));
			a.Pair(NOP(), FCOR(0xffffff));
			a.Pair(NOP(), IADD(vi(3), vi(1), vi(0)));
			a.Pair(NOP(), FCAND(0));
			a.Pair(NOP(), FSSET(0x800));
			a.Pair(ADD(XYZW, vf(11), vf(2), vf(2)), LowerNOP());
			RunCompiled(1, a, [] {
				vu1Regs.VF[2].UL[0] = vu1Regs.VF[2].UL[1] = vu1Regs.VF[2].UL[2] = vu1Regs.VF[2].UL[3] = 0x3f800000;
				vu1Regs.VI[VI_CLIP].UL = 0x123456;
				vu1Regs.clipFlag = 0x123456;
				for (std::uint32_t& c : vu1Regs.microClipCopies)
					c = 0x123456;
			});
			EXPECT_EQ(vu1Regs.VI[2].UL & 0xffff, 0u) << "the sticky zero bit is set too";
			EXPECT_EQ(vu1Regs.VI[3].UL & 0xffff, 1u) << "Z and ZS";
			EXPECT_EQ(vu1Regs.VI[1].UL & 0xffff, 0u) << "FCAND of no bit";
			// FSSET replaced ZS by DS; the later ADD's result (non-zero, positive) adds nothing.
			EXPECT_EQ(vu1Regs.VI[VI_STATUS].UL & 0xfc0, 0x800u);
		}

		// The division unit's edge cases as a table: Q, and I and D with their sticky copies in
		// VI16 (the interpreter's rules: the operands are conditioned, a denormal counts as zero).
		TEST_F(MicroVULowerTest, DivisionEdgeCases)
		{
			constexpr std::uint32_t POS_MAX = 0x7f7fffff;
			constexpr std::uint32_t NEG_MAX = 0xff7fffff;
			constexpr std::uint32_t I = 0x10;
			constexpr std::uint32_t D = 0x20;
			constexpr std::uint32_t DIVIDER_FLAGS_AND_STICKY = 0xc30;
			struct Case
			{
				const char* name;
				VuLower lower;
				std::uint32_t fs;
				std::uint32_t ft;
				std::uint32_t q;
				std::uint32_t flags;
			};
			const Case cases[] = {
				{"0/0 same signs", DIV(vf(2), Lane::x, vf(3), Lane::y), 0x00000000, 0x00000000, POS_MAX, I},
				{"0/0 signs differ", DIV(vf(2), Lane::x, vf(3), Lane::y), 0x80000000, 0x00000000, NEG_MAX, I},
				{"x/0", DIV(vf(2), Lane::x, vf(3), Lane::y), 0xc0000000, 0x00000000, NEG_MAX, D},
				{"x/y", DIV(vf(2), Lane::x, vf(3), Lane::y), 0x40400000, 0x40000000, 0x3fc00000, 0},
				{"sqrt of a negative", SQRT(vf(3), Lane::y), 0, 0xc0800000, 0x40000000, I},
				{"sqrt of -0 flags nothing", SQRT(vf(3), Lane::y), 0, 0x80000000, 0, 0},
				{"sqrt of a negative denormal is a zero root", SQRT(vf(3), Lane::y), 0, 0x80000001, 0, 0},
				{"sqrt", SQRT(vf(3), Lane::y), 0, 0x40800000, 0x40000000, 0},
				{"rsqrt by +0 takes the dividend's sign", RSQRT(vf(2), Lane::x, vf(3), Lane::y), 0xbf800000, 0x00000000, NEG_MAX, D},
				{"rsqrt by -0: the signs agree", RSQRT(vf(2), Lane::x, vf(3), Lane::y), 0xbf800000, 0x80000000, POS_MAX, D},
				{"rsqrt by a negative denormal divides by zero", RSQRT(vf(2), Lane::x, vf(3), Lane::y), 0x3f800000, 0x80000001, NEG_MAX, D},
				{"rsqrt 0/0 is a zero", RSQRT(vf(2), Lane::x, vf(3), Lane::y), 0x00000000, 0x00000000, 0, I | D},
				{"rsqrt -0/0 keeps the sign", RSQRT(vf(2), Lane::x, vf(3), Lane::y), 0x80000000, 0x00000000, 0x80000000, I | D},
				{"rsqrt of a negative", RSQRT(vf(2), Lane::x, vf(3), Lane::y), 0x40000000, 0xc0800000, 0x3f800000, I},
			};
			for (int unit = 0; unit < 2; unit++)
			{
				for (const Case& c : cases)
				{
					SCOPED_TRACE(std::string(c.name) + (unit ? " VU1" : " VU0"));
					VuAssembler a;
					a.Pair(NOP(), c.lower);
					a.Pair(NOP(), WAITQ());
					RunCompiled(unit, a, [&] {
						VuTestRig::Regs(unit).VF[2].UL[0] = c.fs;
						VuTestRig::Regs(unit).VF[3].UL[1] = c.ft;
					});
					const VURegisters& vu = VuTestRig::Regs(unit);
					EXPECT_EQ(vu.VI[VI_Q].UL, c.q);
					EXPECT_EQ(vu.VI[VI_STATUS].UL & DIVIDER_FLAGS_AND_STICKY, c.flags | (c.flags << 6));
				}
			}
		}

		// A successful division clears the division flags of an earlier one.
		TEST_F(MicroVULowerTest, ASuccessfulDivisionClearsTheDivisionFlags)
		{
			VuAssembler a;
			a.Pair(NOP(), DIV(vf(2), Lane::x, vf(3), Lane::y));
			a.Pair(NOP(), WAITQ());
			a.Pair(NOP(), DIV(vf(2), Lane::x, vf(2), Lane::x));
			a.Pair(NOP(), WAITQ());
			RunCompiled(1, a, [] { vu1Regs.VF[2].UL[0] = 0x40000000; });
			EXPECT_EQ(mVUstate(1).divFlagWord, 0u);
			EXPECT_EQ(vu1Regs.VI[VI_Q].UL, 0x3f800000u);
			EXPECT_EQ(vu1Regs.VI[VI_STATUS].UL & 0x30, 0u);
			EXPECT_EQ(vu1Regs.VI[VI_STATUS].UL & 0xc00, 0x800u) << "the sticky DS of the first stays";
		}

		// With IbitHack, rewriting IADDI's immediate in micro memory (and the Clear the VU services
		// make) reuses the cached program, and the next run adds the new value.
		TEST_F(MicroVULowerTest, IbitHackTakesTheImmediateFromMicroMemory)
		{
			CurrentConfig.Gamefixes.IbitHack = true;
			VuAssembler a;
			a.Pair(NOP(), IADDI(vi(1), vi(0), 5));
			a.Pair(NOP(), IADDIU(vi(2), vi(0), 0x1234));
			EmitVuProgramEnd(a);
			const VuProgram program = a.Finish();
			rig.Reset();
			CurrentConfig.Gamefixes.IbitHack = true;
			ResetBoth();
			rig.Load(1, program);
			ASSERT_TRUE(VuDifferential::RunRecompiler(1));
			EXPECT_EQ(vu1Regs.VI[1].UL & 0xffff, 5u);
			EXPECT_EQ(vu1Regs.VI[2].UL & 0xffff, 0x1234u);
			const std::int32_t programs = mVUstate(1).programCount;

			auto* micro = reinterpret_cast<std::uint32_t*>(vu1Regs.microMem);
			micro[0] = IADDI(vi(1), vi(0), -3).word;
			// Only the low 11 bits of IADDIU's immediate share IADDI's place in the word.
			micro[2] = IADDIU(vi(2), vi(0), 0x12ab).word;
			CpuMicroVU1.Clear(0, 16);
			ASSERT_TRUE(VuDifferential::RunRecompiler(1));
			EXPECT_EQ(vu1Regs.VI[1].UL & 0xffff, 0xfffdu);
			EXPECT_EQ(vu1Regs.VI[2].UL & 0xffff, 0x12abu);
			EXPECT_EQ(mVUstate(1).programCount, programs) << "the program was compiled again";
		}

		// IADDI and IADDIU from VI0 record their value as a known constant (without IbitHack).
		TEST_F(MicroVULowerTest, ImmediateAddsFromVi0RecordAConstant)
		{
			int seen = 0;
			SetBlockBody([&](MicroVUState& mVU, std::uint32_t, const VUPipelineState&) {
				mVU.compile.pc = 0;
				mVUloadCodeWord(mVU);
				mVUcurrentPair(mVU) = {};
				mVU.compile.viConst[7] = {};
				mVUcallLower(mVU, MICRO_PASS_ANALYSE);
				EXPECT_EQ(mVU.compile.viConst[7].known, 1);
				EXPECT_EQ(mVU.compile.viConst[7].value, 0xfffffffbu);
				mVU.compile.pc = 2;
				mVUloadCodeWord(mVU);
				mVUcallLower(mVU, MICRO_PASS_ANALYSE);
				EXPECT_EQ(mVU.compile.viConst[8].known, 1);
				EXPECT_EQ(mVU.compile.viConst[8].value, 0x4321u);
				seen++;
				mVUemitEndOfRun(mVU, 0);
			});
			VuAssembler a;
			a.Pair(NOP(), IADDI(vi(7), vi(0), -5));
			a.Pair(NOP(), IADDIU(vi(8), vi(0), 0x4321));
			rig.Load(1, a.Finish());
			StartAndExecute(1, 0, 100);
			EXPECT_EQ(seen, 1);
		}

		// The random unit's steps: bit 0 from bits 4 and 22, R = 1.0 stays, RNEXT to VF0 steps.
		TEST_F(MicroVULowerTest, RandomUnitEdgeCases)
		{
			struct Case
			{
				const char* name;
				std::vector<VuLower> lowers;
				std::uint32_t r;
				std::uint32_t expected;
			};
			const Case cases[] = {
				{"1.0 stays", {RNEXT(XYZW, vf(3))}, 0x3f800000, 0x3f800000},
				{"bit 4 gives bits 5 and 0", {RNEXT(XYZW, vf(3))}, 0x3f800010, 0x3f800021},
				{"bit 22 drops out and feeds bit 0", {RNEXT(XYZW, vf(3))}, 0x3fc00000, 0x3f800001},
				{"RNEXT to VF0 still steps", {RNEXT(XYZW, vf(0))}, 0x3f800010, 0x3f800021},
				{"RINIT from VF0.x is 1.0", {RINIT(vf(0), Lane::x)}, 0x3fabcdef, 0x3f800000},
				{"RINIT from VF0.w is 1.0", {RINIT(vf(0), Lane::w)}, 0x3fabcdef, 0x3f800000},
				{"RXOR", {RXOR(vf(4), Lane::z)}, 0x3f80ff00, 0x3f80f0f0},
			};
			for (const Case& c : cases)
			{
				SCOPED_TRACE(c.name);
				VuAssembler a;
				for (const VuLower& lower : c.lowers)
					a.Pair(NOP(), lower);
				RunCompiled(1, a, [&] {
					vu1Regs.VI[VI_R].UL = c.r;
					vu1Regs.VF[4].UL[2] = 0x40000ff0;
				});
				EXPECT_EQ(vu1Regs.VI[VI_R].UL, c.expected);
			}
		}

		// MFIR sign-extends, MR32 rotates a single field from the next one.
		TEST_F(MicroVULowerTest, MoveEdgeCases)
		{
			VuAssembler a;
			a.Pair(NOP(), ISUBIU(vi(4), vi(0), 0x7fff));
			a.Pair(NOP(), MFIR(XZ, vf(28), vi(4)));
			a.Pair(NOP(), MR32(W, vf(5), vf(6)));
			RunCompiled(1, a, [] {
				vu1Regs.VF[6].UL[0] = 0x11111111;
				vu1Regs.VF[5].UL[3] = 0;
			});
			EXPECT_EQ(vu1Regs.VF[28].UL[0], 0xffff8001u);
			EXPECT_EQ(vu1Regs.VF[28].UL[1], 0u);
			EXPECT_EQ(vu1Regs.VF[28].UL[2], 0xffff8001u);
			EXPECT_EQ(vu1Regs.VF[5].UL[3], 0x11111111u);
		}

		// XTOP reads TOP's low 16 bits, XITOP ITOP's on both units.
		TEST_F(MicroVULowerTest, VifTopReads)
		{
			for (int unit = 0; unit < 2; unit++)
			{
				VuAssembler a;
				if (unit)
					a.Pair(NOP(), XTOP(vi(1)));
				a.Pair(NOP(), XITOP(vi(2)));
				RunCompiled(unit, a, [] {
					EEHwWrite32(VIF1_TOP, 0xabcd1234);
					EEHwWrite32(VIF1_ITOP, 0x1ffff);
					EEHwWrite32(VIF0_ITOP, 0x2fffe);
				});
				const VURegisters& vu = VuTestRig::Regs(unit);
				if (unit)
				{
					EXPECT_EQ(vu.VI[1].UL & 0xffff, 0x1234u);
				}
				EXPECT_EQ(vu.VI[2].UL & 0xffff, unit ? 0xffffu : 0xfffeu);
			}
		}

		// A delayed kick of a 64-byte packet at 0x3ff0 goes as 16 bytes from 0x3ff0 and 48 from
		// the start of data memory, in that order.
		TEST_F(MicroVULowerTest, ADelayedKickOfAWrappingPacketSendsBothPieces)
		{
			const GifStreamBuilder packet = FourQuadwordPacket();
			VuAssembler a;
			a.Pair(NOP(), IADDIU(vi(1), vi(0), 0x3ff));
			a.Pair(NOP(), XGKICK(vi(1)));
			a.Pair(NOP(), LowerNOP());
			RunCompiled(1, a, [&] { PlacePacket(packet, 0x3ff0); });
			const std::vector<std::uint8_t> expected(packet.data(), packet.data() + 64);
			EXPECT_EQ(GifPathBytes(GIF_PATH1_INDEX), expected);
		}

		// A packet larger than VU1 memory yields size 0: nothing reaches PATH1.
		TEST_F(MicroVULowerTest, AnOversizePacketSendsNothing)
		{
			GifStreamBuilder huge;
			huge.Tag(0x7fff, GIFDataFormat::Image, {}, true);
			VuAssembler a;
			a.Pair(NOP(), XGKICK(vi(0)));
			a.Pair(NOP(), LowerNOP());
			RunCompiled(1, a, [&] { PlacePacket(huge, 0); });
			EXPECT_TRUE(GifPathBytes(GIF_PATH1_INDEX).empty());
		}

		// A kick in the E-bit pair's delay slot is sent before the program ends.
		TEST_F(MicroVULowerTest, AnEndWithADelayedKickPendingSendsItFirst)
		{
			const GifStreamBuilder packet = FourQuadwordPacket();
			VuAssembler a;
			a.Pair(NOP(), IADDIU(vi(1), vi(0), 0x20));
			a.Pair(NOP().E(), LowerNOP());
			a.Pair(NOP(), XGKICK(vi(1)));
			const VuProgram program = a.Finish();
			rig.Reset();
			PlacePacket(packet, 0x200);
			ResetBoth();
			rig.Load(1, program);
			ASSERT_TRUE(VuDifferential::RunRecompiler(1));
			EXPECT_EQ(GifPathBytes(GIF_PATH1_INDEX), std::vector<std::uint8_t>(packet.data(), packet.data() + 64));
		}

		// The timed form (XgKickHack) sends 8 bytes per cycle: the store five cycles after the kick
		// first lets the transfer take its 40 bytes, then changes bytes 40-47 of the packet before
		// they are sent; the end of the program sends the rest.
		TEST_F(MicroVULowerTest, ATimedKickSendsEightBytesPerCycleAndFinishesAtTheEnd)
		{
			GifStreamBuilder packet;
			packet.Tag(15, GIFDataFormat::Image, {}, true);
			for (std::uint64_t q = 0; q < 15; q++)
				packet.Qword(q * 0x0101010101010101ull, ~q);
			VuAssembler a;
			a.Pair(NOP(), IADDIU(vi(1), vi(0), 0x40));
			a.Pair(NOP(), XGKICK(vi(1)));
			for (int n = 0; n < 4; n++)
				a.Pair(NOP(), LowerNOP());
			a.Pair(NOP(), SQ(XYZW, vf(0), vi(1), 2));
			RunCompiled(1, a, [&] {
				CurrentConfig.Gamefixes.XgKickHack = true;
				PlacePacket(packet, 0x400);
			});
			const std::vector<std::uint8_t> sent = GifPathBytes(GIF_PATH1_INDEX);
			std::vector<std::uint8_t> expected(packet.data(), packet.data() + 256);
			std::memcpy(expected.data() + 40, &vu1Regs.VF[0].UL[2], 8);
			EXPECT_EQ(sent, expected);
			EXPECT_EQ(vu1Regs.xgkickActive, 0u);
		}

		// Programs ending in kicks of packets the seeded state leaves in VU1 memory agree with the
		// interpreter in every register and in the bytes PATH1 received.
		TEST_F(MicroVULowerTest, KickProgramsAgreeWithTheInterpreter)
		{
			VuDifferential differential(rig);
			std::mt19937_64 rng(0x95c1c);
			for (int n = 0; n < 200; n++)
			{
				const std::uint64_t seed = 0x95c00000 + static_cast<std::uint64_t>(n);
				VuProgram body = GenerateVuProgram(1, seed, 1 + static_cast<std::uint32_t>(rng() % 40), VuProgramWeights::AllLowerClasses());
				// The body without its end, then one or two kicks and a tail long enough for the
				// interpreter's transfer to finish before the end.
				VuAssembler a;
				const std::uint32_t bodyPairs = body.Pairs() - 6;
				for (std::uint32_t p = 0; p < bodyPairs; p++)
				{
					const std::uint32_t upper = body.words[2 * p + 1];
					if (upper & (1u << 31))
						a.PairI(VuUpper{upper}, body.words[2 * p]);
					else
						a.Pair(VuUpper{upper}, VuLower{body.words[2 * p]});
				}
				const std::uint32_t first = 0x300 + static_cast<std::uint32_t>(rng() % 0xff);
				const std::uint32_t second = static_cast<std::uint32_t>(rng() % 0x3ff);
				const bool two = rng() % 2;
				for (int k = 0; k < 4; k++)
					a.Pair(NOP(), LowerNOP());
				a.Pair(NOP(), IADDIU(vi(14), vi(0), first));
				a.Pair(NOP(), IADDIU(vi(15), vi(0), second));
				a.Pair(NOP(), XGKICK(vi(14)));
				// The second kick once the interpreter has sent the first (2 cycles a quadword).
				for (int k = 0; k < 40; k++)
					a.Pair(NOP(), k == 20 && two ? XGKICK(vi(15)) : LowerNOP());
				EmitVuProgramEnd(a);
				differential.setup = [&](int) {
					GifStreamBuilder p1;
					p1.Tag(static_cast<std::uint32_t>(1 + n % 7), GIFDataFormat::Image, {}, true);
					for (int q = 0; q < 1 + n % 7; q++)
						p1.Qword(seed * (q + 1), ~seed);
					PlacePacket(p1, first * 16);
					PlacePacket(p1, second * 16);
				};
				std::string failure;
				ASSERT_NE(differential.Compare(1, a.Finish(), seed, failure), VuDifferential::Outcome::Different) << failure;
			}
		}

		// The EFU's own values (some of which the interpreter computes by other series), read
		// back through MFP after WAITP.
		TEST_F(MicroVULowerTest, EfuEdgeCases)
		{
			constexpr std::uint32_t QUARTER_PI = 0x3f490fdb;
			struct Case
			{
				const char* name;
				VuLower lower;
				std::uint32_t x, y, z, w;
				std::uint32_t p;
				// Acceptable distance in units in the last place (series results).
				std::uint32_t ulps;
			};
			const Case cases[] = {
				{"ESUM of 1, 2, 3, 4", ESUM(vf(2)), 0x3f800000, 0x40000000, 0x40400000, 0x40800000, 0x41200000, 0},
				{"ESADD", ESADD(vf(2)), 0x3f800000, 0x40000000, 0x40400000, 0, 0x41600000, 0},
				{"ELENG", ELENG(vf(2)), 0x40400000, 0x40800000, 0, 0, 0x40a00000, 0},
				{"ERLENG", ERLENG(vf(2)), 0x40400000, 0x40800000, 0, 0, 0x3e4ccccd, 1},
				{"ESQRT of a negative uses its magnitude", ESQRT(vf(2), Lane::y), 0, 0xc1800000, 0, 0, 0x40800000, 0},
				{"ERSQRT of a negative uses its magnitude", ERSQRT(vf(2), Lane::y), 0, 0xc0800000, 0, 0, 0x3f000000, 0},
				{"ERCPR", ERCPR(vf(2), Lane::w), 0, 0, 0, 0x40800000, 0x3e800000, 0},
				{"EATANxy with x = y", EATANxy(vf(2)), 0x40000000, 0x40000000, 0, 0, QUARTER_PI, 0},
				{"EATANxz with x = z", EATANxz(vf(2)), 0x3f000000, 0, 0x3f000000, 0, QUARTER_PI, 0},
				{"EATAN of 1", EATAN(vf(2), Lane::z), 0, 0, 0x3f800000, 0, QUARTER_PI, 0},
				{"EEXP of 0", EEXP(vf(2), Lane::x), 0, 0, 0, 0, 0x3f800000, 0},
				{"ESIN of 0.5", ESIN(vf(2), Lane::x), 0x3f000000, 0, 0, 0, 0x3ef57744, 2},
			};
			for (const Case& c : cases)
			{
				SCOPED_TRACE(c.name);
				VuAssembler a;
				a.Pair(NOP(), c.lower);
				a.Pair(NOP(), WAITP());
				a.Pair(NOP(), MFP(XYZW, vf(3)));
				RunCompiled(1, a, [&] {
					vu1Regs.VF[2].UL[0] = c.x;
					vu1Regs.VF[2].UL[1] = c.y;
					vu1Regs.VF[2].UL[2] = c.z;
					vu1Regs.VF[2].UL[3] = c.w;
				});
				const auto distance = static_cast<std::int64_t>(vu1Regs.VF[3].UL[0]) - static_cast<std::int64_t>(c.p);
				EXPECT_LE(std::abs(distance), static_cast<std::int64_t>(c.ulps)) << std::hex << vu1Regs.VF[3].UL[0];
				EXPECT_EQ(vu1Regs.VF[3].UL[3], vu1Regs.VF[3].UL[0]);
				EXPECT_EQ(vu1Regs.VI[VI_P].UL, vu1Regs.VF[3].UL[0]);
			}
		}

		// A reader of P stalls by the EFU latency minus one; MFP itself does not wait, and reads
		// the instance of its pair.
		TEST_F(MicroVULowerTest, PReadersWaitForTheEfu)
		{
			const auto cyclesWith = [&](std::vector<VuLower> lowers) {
				VuAssembler a;
				for (const VuLower& l : lowers)
					a.Pair(NOP(), l);
				RunCompiled(1, a, [] { vu1Regs.VF[2].UL[0] = 0x40800000; });
				return vu1Regs.cycle;
			};
			const std::uint64_t plain = cyclesWith({ERCPR(vf(2), Lane::x), LowerNOP()});
			const std::uint64_t waited = cyclesWith({ERCPR(vf(2), Lane::x), WAITP()});
			// ERCPR takes 12 cycles: WAITP in the next pair waits 12 - 1 - 1.
			EXPECT_EQ(waited - plain, 10u);
			VuAssembler a;
			a.Pair(NOP(), ERCPR(vf(2), Lane::x));
			a.Pair(NOP(), MFP(X, vf(3)));
			RunCompiled(1, a, [] {
				vu1Regs.VF[2].UL[0] = 0x40800000;
				vu1Regs.VI[VI_P].UL = 0x12345678;
				vu1Regs.pendingP.UL = 0x12345678;
			});
			EXPECT_EQ(vu1Regs.VF[3].UL[0], 0x12345678u) << "MFP reads the P before the EFU's result";
			EXPECT_EQ(vu1Regs.VI[VI_P].UL, 0x3e800000u);
		}

		// On VU0 the EFU instructions compile to nothing and record no latency.
		TEST_F(MicroVULowerTest, EfuInstructionsAreNothingOnVu0)
		{
			const auto run = [&](VuLower lower) {
				VuAssembler a;
				a.Pair(NOP(), lower);
				a.Pair(NOP(), WAITP());
				RunCompiled(0, a);
				return std::make_pair(mVUstate(0).codeWritePtr - mVUstate(0).codeStart, vu0Regs.cycle);
			};
			const auto nothing = run(LowerNOP());
			for (const VuLower& lower : {ESADD(vf(2)), ERSADD(vf(2)), ELENG(vf(2)), ERLENG(vf(2)), ESUM(vf(2)), EATANxy(vf(2)),
					 EATANxz(vf(2)), ESQRT(vf(2), Lane::x), ERSQRT(vf(2), Lane::x), ERCPR(vf(2), Lane::x), ESIN(vf(2), Lane::x),
					 EATAN(vf(2), Lane::x), EEXP(vf(2), Lane::x)})
				EXPECT_EQ(run(lower), nothing) << DisassembleVuLower(lower.word);
		}

		// An E-bit end on VU1 with a division in flight: the result is the current Q instance and
		// goes to VI22, the Q before it to the pending word.
		TEST_F(MicroVULowerTest, AnEndWithADivisionInFlightSettlesBothQInstances)
		{
			VuAssembler a;
			a.Pair(NOP(), DIV(vf(2), Lane::x, vf(3), Lane::x));
			a.Pair(NOP().E(), LowerNOP());
			a.Pair(NOP(), LowerNOP());
			const VuProgram program = a.Finish();
			rig.Reset();
			vu1Regs.VF[2].UL[0] = 0x40800000;
			vu1Regs.VF[3].UL[0] = 0x40000000;
			vu1Regs.VI[VI_Q].UL = 0x3f800000;
			vu1Regs.pendingQ.UL = 0x3f800000;
			ResetBoth();
			rig.Load(1, program);
			ASSERT_TRUE(VuDifferential::RunRecompiler(1));
			EXPECT_EQ(vu1Regs.VI[VI_Q].UL, 0x40000000u);
			EXPECT_EQ(vu1Regs.pendingQ.UL, 0x3f800000u);
		}

		// A pair whose upper and lower write the same VF while the lower also writes VI: only the
		// lower's VF write is dropped.
		TEST_F(MicroVULowerTest, ASameDestinationPairWithAViWriteDropsOnlyTheVfWrite)
		{
			VuAssembler a;
			a.Pair(NOP(), IADDIU(vi(3), vi(0), 9));
			a.Pair(ADD(XYZW, vf(28), vf(2), vf(2)), LQI(XYZW, vf(28), vi(3)));
			RunCompiled(1, a, [] {
				for (std::uint32_t& w : vu1Regs.VF[2].UL)
					w = 0x3f800000;
				SetWord(1, 9, 0, 0xdeadbeef);
			});
			EXPECT_EQ(vu1Regs.VF[28].UL[0], 0x40000000u);
			EXPECT_EQ(vu1Regs.VI[3].UL & 0xffff, 10u);
		}
	} // namespace
} // namespace kvex::test::mvu
