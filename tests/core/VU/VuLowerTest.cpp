// The lower instructions: loads and stores with VU0's window onto VU1's registers and the address
// wraps, the post-increment and pre-decrement forms with their integer backup, integer
// arithmetic, transfers, the flag tests, the random-number unit and the empty encodings, each
// through the unit's decoding tables on both units; and the branch state machine as programs.

#include "core/HW/EEHardwareRegisters.h"

#include "VuTestRig.h"
#include "VuTestVectors.h"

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
	using namespace kvex::test::vuvectors;

	// Gives the low 16 bits of a VI row by reference, so the cases use it to set a register as
	// well as to read it. The flag, clip, R and P registers are wider and are reached through
	// VI[...].UL instead.
	std::uint16_t& ViOf(VURegisters& vu, unsigned reg)
	{
		return vu.VI[reg].US[0];
	}

	// A word of a unit's data memory by quadword and lane.
	std::uint32_t& Mem(VURegisters& vu, std::uint32_t quadword, std::uint32_t lane)
	{
		// No wrap is applied here: the caller must keep the quadword inside the unit's memory,
		// below 0x100 for VU0's 4 KB and below 0x400 for VU1's 16 KB. Quadword 5, lane 2 is byte 5
		// * 16 + 2 * 4 = 88.
		return *reinterpret_cast<std::uint32_t*>(vu.dataMem + quadword * 16 + lane * 4);
	}

	void SetQuadword(VURegisters& vu, std::uint32_t quadword, std::uint32_t x, std::uint32_t y, std::uint32_t z,
		std::uint32_t w)
	{
		Mem(vu, quadword, 0) = x;
		Mem(vu, quadword, 1) = y;
		Mem(vu, quadword, 2) = z;
		Mem(vu, quadword, 3) = w;
	}

	// Expects four words: a vector, a memory quadword or a register row.
	void ExpectWords(const std::uint32_t* words, std::uint32_t x, std::uint32_t y, std::uint32_t z, std::uint32_t w)
	{
		EXPECT_EQ(words[0], x);
		EXPECT_EQ(words[1], y);
		EXPECT_EQ(words[2], z);
		EXPECT_EQ(words[3], w);
	}

	// One named check, run straight on a freshly reset unit. The body gets the unit number too,
	// because several instructions have a different right answer on VU0 and VU1.
	struct LowerCase
	{
		std::string name;
		// -1: both units.
		int only_unit;
		std::function<void(VURegisters&, int unit)> run;
	};

	class VuLowerInstructions : public testing::Test
	{
	protected:
		// Runs each case on the units it applies to and stops at the first failure, so the state
		// dump shows the unit as the failing case left it.
		void RunCases(const std::vector<LowerCase>& cases)
		{
			for (const LowerCase& c : cases)
			{
				for (int unit = 0; unit < 2; unit++)
				{
					if (c.only_unit >= 0 && c.only_unit != unit)
						continue;
					// ExpectWords reports its own lines for whichever case called it; the trace is
					// what ties a failure to a case and a unit.
					SCOPED_TRACE(fmt::format("{} (VU{})", c.name, unit));
					// Cases count on this reset for registers and memory they never set: the first
					// ISUB expects VI4 to be 0, and a partial MOVE expects the unselected lanes of
					// VF3 to be 0.
					rig.Reset();
					c.run(VuTestRig::Regs(unit), unit);
					// HasFailure stays true for the rest of the test once anything has failed, so
					// going on would dump state for every later case as well.
					if (HasFailure())
					{
						ADD_FAILURE() << VuTestRig::DumpState(unit);
						return;
					}
				}
			}
		}

		// Assembles a piece of program at the given pair and puts it in the unit's memory. A test
		// may call it several times after one Reset to lay out branch targets apart from the main
		// code; a Reset between the calls would break that.
		void Load(int unit, const std::function<void(VuAssembler&)>& body, std::uint32_t start_pair = 0)
		{
			VuAssembler a(start_pair);
			body(a);
			rig.Load(unit, a.Finish());
		}

		VuTestRig rig;
	};

	// An address is a 16-bit quadword number, the register plus the immediate. On VU0 the numbers
	// from 0x400 open VU1's registers, with VF0 to VF31 at 0x400 and the VI rows from 0x420; on
	// VU1 the same numbers just wrap within 0x400 quadwords.
	TEST_F(VuLowerInstructions, LoadsStoresAndTheirAddresses)
	{
		const std::vector<LowerCase> cases = {
			{"LQ with ft = 0 loads nothing", -1,
				[](VURegisters& vu, int unit) {
					SetQuadword(vu, 0, 1, 2, 3, 4);
					Exec(unit, LQ(XYZW, vf(0), vi(0), 0));
					ExpectWords(vu.VF[0].UL, 0, 0, 0, ONE);
				}},
			{"SQ of VF0 stores (0, 0, 0, 1.0)", -1,
				[](VURegisters& vu, int unit) {
					// Nonzero filler, so that the three zero lanes of VF0 are seen to be written
					// and not merely left over from the reset.
					SetQuadword(vu, 5, 9, 9, 9, 9);
					Exec(unit, SQ(XYZW, vf(0), vi(0), 5));
					ExpectWords(&Mem(vu, 5, 0), 0, 0, 0, ONE);
				}},
			{"LQ from quadword 0x400: VU1's VF0 on VU0, data quadword 0 on VU1", -1,
				[](VURegisters& vu, int unit) {
					// On VU0 this is a decoy: 0x400 wrapped to 4 KB would be quadword 0, so
					// reading 0x11 there would mean the window was missed.
					SetQuadword(vu, 0, 0x11, 0x22, 0x33, 0x44);
					ViOf(vu, 1) = 0x400;
					Exec(unit, LQ(XYZW, vf(1), vi(1), 0));
					if (unit == 0)
						ExpectWords(vu.VF[1].UL, 0, 0, 0, ONE);
					else
						ExpectWords(vu.VF[1].UL, 0x11, 0x22, 0x33, 0x44);
				}},
			{"SQ to quadword 0x420: VU1's VI0 row on VU0, data quadword 0x20 on VU1", -1,
				[](VURegisters& vu, int unit) {
					SetVector(vu.VF[2], 0xa, 0xb, 0xc, 0xd);
					// The register alone is still in the VF part of the window; only 0x41f + 1 =
					// 0x420 reaches VI0's row, so the window has to be chosen after the immediate
					// is added.
					ViOf(vu, 1) = 0x41f;
					Exec(unit, SQ(XYZW, vf(2), vi(1), 1));
					if (unit == 0)
					{
						ExpectWords(vu1Regs.VI[0].words, 0xa, 0xb, 0xc, 0xd);
						// A plain 4 KB wrap of 0x420 would give quadword 0x20, which must still be
						// zero.
						EXPECT_EQ(Mem(vu, 0x20 & 0xff, 0), 0u);
					}
					else
					{
						ExpectWords(&Mem(vu, 0x20, 0), 0xa, 0xb, 0xc, 0xd);
					}
				}},
			{"LQ with VI = 0 and imm11 = -1 forms 0xffff: VU1's VI31 on VU0, quadword 0x3ff on VU1", -1,
				[](VURegisters& vu, int unit) {
					// The sum 0 - 1 is cut to 16 bits, 0xffff. VU1 keeps the low ten bits, 0x3ff,
					// its last quadword; VU0 ends on the last row of the window, VI31.
					if (unit == 0)
						SetVector(*reinterpret_cast<VuVector*>(&vu1Regs.VI[31]), 5, 6, 7, 8);
					else
						SetQuadword(vu, 0x3ff, 5, 6, 7, 8);
					Exec(unit, LQ(XYZW, vf(3), vi(0), -1));
					ExpectWords(vu.VF[3].UL, 5, 6, 7, 8);
				}},
			{"VU0 data addresses wrap at 4 KB, VU1's at 16 KB", -1,
				[](VURegisters& vu, int unit) {
					SetQuadword(vu, 0, 0x77, 0x77, 0x77, 0x77);
					// Both sums are the first quadword past the end: 0x100 * 16 = 0x1000 is 4 KB,
					// and (0x3ff + 1) * 16 = 0x4000 is 16 KB. Each must come back to quadword 0.
					ViOf(vu, 1) = unit == 0 ? 0x100 : 0x3ff;
					Exec(unit, LQ(X, vf(1), vi(1), unit == 0 ? 0 : 1));
					EXPECT_EQ(vu.VF[1].UL[0], 0x77u);
				}},
			{"ILW with all four dest bits loads the w word; ISW with dest x writes only x, upper half clear", -1,
				[](VURegisters& vu, int unit) {
					SetQuadword(vu, 3, 0x11111, 0x22222, 0x33333, 0x4abcd);
					ViOf(vu, 2) = 1;
					// The address is 1 + 2 = 3. With several lanes selected the last one wins, so
					// VI1 gets the low half of 0x4abcd, not of the x word.
					Exec(unit, ILW(XYZW, vi(1), vi(2), 2));
					EXPECT_EQ(ViOf(vu, 1), 0xabcdu);
					// All ones in memory show both effects of ISW: the stored word's upper half
					// becomes zero, and the lanes not selected stay 0xffffffff.
					SetQuadword(vu, 4, 0xffffffff, 0xffffffff, 0xffffffff, 0xffffffff);
					ViOf(vu, 5) = 0x1234;
					Exec(unit, ISW(X, vi(5), vi(2), 3));
					ExpectWords(&Mem(vu, 4, 0), 0x1234, 0xffffffff, 0xffffffff, 0xffffffff);
					// ILW to VI0 changes nothing; several ISW lanes each take the value.
					Exec(unit, ILW(XYZW, vi(0), vi(2), 2));
					EXPECT_EQ(ViOf(vu, 0), 0u);
					Exec(unit, ISW(YW, vi(5), vi(2), 3));
					ExpectWords(&Mem(vu, 4, 0), 0x1234, 0x1234, 0xffffffff, 0x1234);
				}},
			{"ILWR with dest xyzw leaves the low half of w; ISWR zero-extends into each selected word", -1,
				[](VURegisters& vu, int unit) {
					SetQuadword(vu, 6, 0x10001, 0x20002, 0x30003, 0xfffe8004);
					ViOf(vu, 2) = 6;
					Exec(unit, ILWR(XYZW, vi(1), vi(2)));
					EXPECT_EQ(ViOf(vu, 1), 0x8004u);
					// With x and y selected the later lane wins again: the low half of 0x20002.
					Exec(unit, ILWR(XY, vi(1), vi(2)));
					EXPECT_EQ(ViOf(vu, 1), 0x0002u);
					ViOf(vu, 3) = 0xbeef;
					Exec(unit, ISWR(XZ, vi(3), vi(2)));
					ExpectWords(&Mem(vu, 6, 0), 0xbeef, 0x20002, 0xbeef, 0xfffe8004);
					Exec(unit, ISWR(W, vi(0), vi(2)));
					EXPECT_EQ(Mem(vu, 6, 3), 0u);
				}},
			{"LQI with ft = 0 still steps VI[is] and records the backup", -1,
				[](VURegisters& vu, int unit) {
					ViOf(vu, 2) = 7;
					Exec(unit, LQI(XYZW, vf(0), vi(2)));
					ExpectWords(vu.VF[0].UL, 0, 0, 0, ONE);
					EXPECT_EQ(ViOf(vu, 2), 8u);
					// The backup names the stepped register and holds its value from before the
					// step, 7, not the new 8.
					EXPECT_EQ(vu.viBackupReg, 2u);
					EXPECT_EQ(vu.viBackupValue, 7u);
					EXPECT_EQ(vu.viBackupCycles, 2u);
				}},
			{"LQI with is = 0 loads quadword 0, keeps VI0 and saves register 0", -1,
				[](VURegisters& vu, int unit) {
					SetQuadword(vu, 0, 1, 2, 3, 4);
					// Markers that must be overwritten: a step on VI0 changes no register, yet it
					// still records a backup of register 0 with value 0.
					vu.viBackupReg = 9;
					vu.viBackupValue = 0x99;
					Exec(unit, LQI(XYZW, vf(1), vi(0)));
					ExpectWords(vu.VF[1].UL, 1, 2, 3, 4);
					EXPECT_EQ(ViOf(vu, 0), 0u);
					EXPECT_EQ(vu.viBackupReg, 0u);
					EXPECT_EQ(vu.viBackupValue, 0u);
					EXPECT_EQ(vu.viBackupCycles, 2u);
				}},
			{"LQD with is = 0 reads quadword 0 and decrements nothing", -1,
				[](VURegisters& vu, int unit) {
					SetQuadword(vu, 0, 0xa1, 0xa2, 0xa3, 0xa4);
					Exec(unit, LQD(XYZW, vf(1), vi(0)));
					ExpectWords(vu.VF[1].UL, 0xa1, 0xa2, 0xa3, 0xa4);
					EXPECT_EQ(ViOf(vu, 0), 0u);
				}},
			{"LQD with VI = 0 wraps to 0xffff: byte 0x3ff0 on VU1, VU1's VI31 row on VU0", -1,
				[](VURegisters& vu, int unit) {
					if (unit == 0)
						SetVector(*reinterpret_cast<VuVector*>(&vu1Regs.VI[31]), 0xc1, 0xc2, 0xc3, 0xc4);
					else
						SetQuadword(vu, 0x3ff, 0xc1, 0xc2, 0xc3, 0xc4);
					// VI5 is 0 after the reset. The decrement comes before the access, so the
					// address is already 0xffff, and the register keeps all 16 bits while only the
					// address is reduced.
					Exec(unit, LQD(XYZW, vf(4), vi(5)));
					EXPECT_EQ(ViOf(vu, 5), 0xffffu);
					ExpectWords(vu.VF[4].UL, 0xc1, 0xc2, 0xc3, 0xc4);
					EXPECT_EQ(vu.viBackupReg, 5u);
					EXPECT_EQ(vu.viBackupValue, 0u);
				}},
			{"LQI 0x400, 0x420 and SQI 0x401: VU1's VF0, VI0 row and VF1 on VU0; bytes 0, 0x200, 0x10 on VU1", -1,
				[](VURegisters& vu, int unit) {
					SetQuadword(vu, 0, 0xd1, 0xd2, 0xd3, 0xd4);
					if (unit == 1)
						SetQuadword(vu, 0x20, 0xe1, 0xe2, 0xe3, 0xe4);
					else
						SetVector(*reinterpret_cast<VuVector*>(&vu1Regs.VI[0]), 0xe1, 0xe2, 0xe3, 0xe4);
					ViOf(vu, 1) = 0x400;
					Exec(unit, LQI(XYZW, vf(1), vi(1)));
					if (unit == 0)
						ExpectWords(vu.VF[1].UL, 0, 0, 0, ONE);
					else
						ExpectWords(vu.VF[1].UL, 0xd1, 0xd2, 0xd3, 0xd4);
					EXPECT_EQ(ViOf(vu, 1), 0x401u);

					ViOf(vu, 2) = 0x420;
					Exec(unit, LQI(XYZW, vf(2), vi(2)));
					ExpectWords(vu.VF[2].UL, 0xe1, 0xe2, 0xe3, 0xe4);

					SetVector(vu.VF[3], 0xf1, 0xf2, 0xf3, 0xf4);
					// VI1 is still 0x401 from the first LQI, so the store goes to VU1's VF1 on VU0
					// and to quadword 1 on VU1.
					Exec(unit, SQI(XZ, vf(3), vi(1)));
					EXPECT_EQ(ViOf(vu, 1), 0x402u);
					const std::uint32_t* target = unit == 0 ? vu1Regs.VF[1].UL : &Mem(vu, 1, 0);
					EXPECT_EQ(target[0], 0xf1u);
					EXPECT_EQ(target[2], 0xf3u);
					EXPECT_NE(target[1], 0xf2u);
				}},
			{"SQD steps first and stores at the new address; SQI and SQD record their backup", -1,
				[](VURegisters& vu, int unit) {
					SetVector(vu.VF[1], 1, 2, 3, 4);
					ViOf(vu, 3) = 10;
					Exec(unit, SQD(XYZW, vf(1), vi(3)));
					EXPECT_EQ(ViOf(vu, 3), 9u);
					ExpectWords(&Mem(vu, 9, 0), 1, 2, 3, 4);
					EXPECT_EQ(vu.viBackupReg, 3u);
					EXPECT_EQ(vu.viBackupValue, 10u);
					// Still live and the same register: the first saved value stays.
					Exec(unit, SQI(XYZW, vf(1), vi(3)));
					// The store used quadword 9 and then stepped to 10. VI3 held 9 before this
					// step, so a fresh save would have left 9 in the backup instead of 10.
					EXPECT_EQ(ViOf(vu, 3), 10u);
					EXPECT_EQ(vu.viBackupValue, 10u);
				}},
			// A register field of 16 names VI0 with its top bit set: the step must still leave VI0
			// alone, though the backup is recorded.
			{"LQI, SQI, LQD and SQD with a register field of 16 never step VI0", -1,
				[](VURegisters& vu, int unit) {
					SetQuadword(vu, 0, 0x31, 0x32, 0x33, 0x34);
					const std::uint32_t is_top = 1u << 15;
					const std::uint32_t it_top = 1u << 20;
					// The loads keep their address register in bits 11-15 and the stores in bits
					// 16-20, hence the two different top bits. ORing one into an encoding of VI0
					// makes the field 16.
					const VuLower forms[] = {LowerWord(LQI(XYZW, vf(1), vi(0)).word | is_top),
						LowerWord(SQI(XYZW, vf(1), vi(0)).word | it_top), LowerWord(LQD(XYZW, vf(2), vi(0)).word | is_top),
						LowerWord(SQD(XYZW, vf(2), vi(0)).word | it_top)};
					for (const VuLower& form : forms)
					{
						// Expires the backup and names another register, so each form has to
						// record its own and cannot pass on what the one before it left.
						vu.viBackupCycles = 0;
						vu.viBackupReg = 7;
						Exec(unit, form);
						EXPECT_EQ(ViOf(vu, 0), 0u) << fmt::format("{:08x}", form.word);
						EXPECT_EQ(vu.viBackupReg, 0u);
						EXPECT_EQ(vu.viBackupCycles, 2u);
					}
					// The data went from quadword 0 to VF1, back to quadword 0 and then to VF2.
					// Had a form stepped VI0, the later accesses would have used another address.
					ExpectWords(vu.VF[2].UL, 0x31, 0x32, 0x33, 0x34);
				}},
		};
		RunCases(cases);
	}

	TEST_F(VuLowerInstructions, IntegerArithmeticTransfersFlagsAndRandomUnit)
	{
		const std::vector<LowerCase> cases = {
			{"IADDI with imm5 = 0b10000 subtracts 16; ISUB wraps 0 - 1 to 0xffff", -1,
				[](VURegisters& vu, int unit) {
					// The five-bit immediate is signed, from -16 to 15, and both ends are tried:
					// 100 - 16 = 84 and 100 + 15 = 115.
					ViOf(vu, 2) = 100;
					Exec(unit, IADDI(vi(1), vi(2), -16));
					EXPECT_EQ(ViOf(vu, 1), 84u);
					Exec(unit, IADDI(vi(1), vi(2), 15));
					EXPECT_EQ(ViOf(vu, 1), 115u);
					Exec(unit, ISUB(vi(3), vi(0), vi(4)));
					EXPECT_EQ(ViOf(vu, 3), 0u);
					ViOf(vu, 4) = 1;
					Exec(unit, ISUB(vi(3), vi(0), vi(4)));
					EXPECT_EQ(ViOf(vu, 3), 0xffffu);
				}},
			{"IADDIU with bits 21-24 set adds 0x7800 more; ISUBIU subtracts imm15", -1,
				[](VURegisters& vu, int unit) {
					ViOf(vu, 2) = 0x10;
					Exec(unit, IADDIU(vi(1), vi(2), 0x0005));
					EXPECT_EQ(ViOf(vu, 1), 0x15u);
					Exec(unit, IADDIU(vi(1), vi(2), 0x7805));
					EXPECT_EQ(ViOf(vu, 1), 0x7815u);
					Exec(unit, ISUBIU(vi(1), vi(2), 0x7fff));
					// The difference is negative and wraps to 16 bits: 0x10 - 0x7fff gives 0x8011.
					EXPECT_EQ(ViOf(vu, 1), static_cast<std::uint16_t>(0x10 - 0x7fff));
				}},
			{"IAND and IOR; integer writes to VI0 change nothing and save nothing", -1,
				[](VURegisters& vu, int unit) {
					ViOf(vu, 2) = 0xf0f0;
					ViOf(vu, 3) = 0xff00;
					Exec(unit, IAND(vi(1), vi(2), vi(3)));
					EXPECT_EQ(ViOf(vu, 1), 0xf000u);
					Exec(unit, IOR(vi(1), vi(2), vi(3)));
					EXPECT_EQ(ViOf(vu, 1), 0xfff0u);
					// Markers that must survive. Unlike the post-increment and pre-decrement
					// forms, an ordinary integer write to VI0 records no backup at all.
					vu.viBackupCycles = 0;
					vu.viBackupReg = 9;
					vu.viBackupValue = 0x55;
					for (const VuLower& l : {IADD(vi(0), vi(2), vi(3)), ISUB(vi(0), vi(2), vi(3)), IADDI(vi(0), vi(2), 1),
							 IAND(vi(0), vi(2), vi(3)), IOR(vi(0), vi(2), vi(3)), IADDIU(vi(0), vi(2), 1),
							 ISUBIU(vi(0), vi(2), 1), MTIR(vi(0), vf(1), Lane::x)})
					{
						Exec(unit, l);
						EXPECT_EQ(ViOf(vu, 0), 0u);
						EXPECT_EQ(vu.viBackupReg, 9u);
						EXPECT_EQ(vu.viBackupValue, 0x55u);
						EXPECT_EQ(vu.viBackupCycles, 0u);
					}
				}},
			{"two integer writes to one register while the backup lives keep the first save; another register replaces it",
				-1,
				[](VURegisters& vu, int unit) {
					// VI1 goes 11, 12, 13 while the backup keeps 11, the value from before the
					// first write. The write to VI4 then takes the single backup slot, although
					// VI1's save had not expired.
					ViOf(vu, 1) = 11;
					ViOf(vu, 4) = 44;
					ViOf(vu, 3) = 1;
					Exec(unit, IADD(vi(1), vi(1), vi(3)));
					Exec(unit, IADD(vi(1), vi(1), vi(3)));
					EXPECT_EQ(ViOf(vu, 1), 13u);
					EXPECT_EQ(vu.viBackupReg, 1u);
					EXPECT_EQ(vu.viBackupValue, 11u);
					Exec(unit, IADD(vi(4), vi(4), vi(3)));
					EXPECT_EQ(vu.viBackupReg, 4u);
					EXPECT_EQ(vu.viBackupValue, 44u);
					// Once the backup has expired, the same register is saved again.
					vu.viBackupCycles = 0;
					Exec(unit, IADD(vi(4), vi(4), vi(3)));
					EXPECT_EQ(vu.viBackupValue, 45u);
				}},
			{"MOVE, MR32 rotating in place and into w alone, MFIR sign-extends, MTIR takes the low half, MFP copies P", -1,
				[](VURegisters& vu, int unit) {
					SetVector(vu.VF[1], 0xa, 0xb, 0xc, 0xd);
					// Each lane takes the next one and w takes x. With source and destination the
					// same, the old x has to be kept until w is written, or w would end up as 0xb.
					Exec(unit, MR32(XYZW, vf(1), vf(1)));
					ExpectWords(vu.VF[1].UL, 0xb, 0xc, 0xd, 0xa);
					SetVector(vu.VF[2], 1, 2, 3, 4);
					Exec(unit, MR32(W, vf(2), vf(1)));
					ExpectWords(vu.VF[2].UL, 1, 2, 3, 0xb);
					Exec(unit, MOVE(XZ, vf(3), vf(1)));
					ExpectWords(vu.VF[3].UL, 0xb, 0, 0xd, 0);
					Exec(unit, MOVE(XYZW, vf(0), vf(1)));
					ExpectWords(vu.VF[0].UL, 0, 0, 0, ONE);
					ViOf(vu, 5) = 0xffff;
					Exec(unit, MFIR(XYW, vf(4), vi(5)));
					ExpectWords(vu.VF[4].UL, 0xffffffff, 0xffffffff, 0, 0xffffffff);
					SetVector(vu.VF[6], 0, 0, 0x12345678, 0);
					Exec(unit, MTIR(vi(7), vf(6), Lane::z));
					EXPECT_EQ(ViOf(vu, 7), 0x5678u);
					EXPECT_EQ(vu.viBackupReg, 7u);
					vu.VI[VI_P].UL = 0xdeadbeef;
					Exec(unit, MFP(YZ, vf(8)));
					ExpectWords(vu.VF[8].UL, 0, 0xdeadbeef, 0xdeadbeef, 0);
					Exec(unit, MFP(XYZW, vf(0)));
					Exec(unit, MFIR(XYZW, vf(0), vi(5)));
					ExpectWords(vu.VF[0].UL, 0, 0, 0, ONE);
				}},
			{"the clip tests answer in VI1; FCGET takes 12 bits; FCSET sets the working clip flag", -1,
				[](VURegisters& vu, int unit) {
					// 0xedcba9 is the 24-bit complement of 0x123456, so FCOR fills every bit and
					// answers 1; 0xedcba8 leaves bit 0 clear and answers 0. FCAND needs just one
					// common bit, and 0x800002 shares bit 1.
					vu.VI[VI_CLIP].UL = 0x123456;
					Exec(unit, FCOR(0xffffff));
					EXPECT_EQ(ViOf(vu, 1), 1u);
					Exec(unit, FCOR(0xedcba8));
					EXPECT_EQ(ViOf(vu, 1), 0u);
					Exec(unit, FCOR(0xedcba9));
					EXPECT_EQ(ViOf(vu, 1), 1u);
					Exec(unit, FCEQ(0x123456));
					EXPECT_EQ(ViOf(vu, 1), 1u);
					Exec(unit, FCEQ(0x123457));
					EXPECT_EQ(ViOf(vu, 1), 0u);
					Exec(unit, FCAND(0x000001));
					EXPECT_EQ(ViOf(vu, 1), 0u);
					Exec(unit, FCAND(0x800002));
					EXPECT_EQ(ViOf(vu, 1), 1u);
					Exec(unit, FCGET(vi(2)));
					EXPECT_EQ(ViOf(vu, 2), 0x456u);
					Exec(unit, FCGET(vi(0)));
					EXPECT_EQ(ViOf(vu, 0), 0u);
					// FCSET writes the working flag, while the clip tests above read VI_CLIP; the
					// visible register must still hold its old value here.
					Exec(unit, FCSET(0xabcdef));
					EXPECT_EQ(vu.clipFlag, 0xabcdefu);
					EXPECT_EQ(vu.VI[VI_CLIP].UL, 0x123456u);
				}},
			{"the status and MAC tests read the visible registers; imm12 takes bit 21 as bit 11", -1,
				[](VURegisters& vu, int unit) {
					// The bits above the low twelve are set to show that they are ignored. 0x8c3
					// and 0x0c3 differ only in bit 11, the one encoded apart from the rest, so
					// losing it would swap the two FSEQ answers.
					vu.VI[VI_STATUS].UL = 0xfffff8c3;
					Exec(unit, FSEQ(vi(1), 0x8c3));
					EXPECT_EQ(ViOf(vu, 1), 1u);
					Exec(unit, FSEQ(vi(1), 0x0c3));
					EXPECT_EQ(ViOf(vu, 1), 0u);
					Exec(unit, FSAND(vi(2), 0x801));
					EXPECT_EQ(ViOf(vu, 2), 0x801u);
					Exec(unit, FSOR(vi(3), 0x004));
					EXPECT_EQ(ViOf(vu, 3), 0x8c7u);
					// Bit 16 is set on purpose: the MAC tests compare 16 bits, so this still
					// equals 0xf0f0.
					vu.VI[VI_MAC].UL = 0x1f0f0;
					ViOf(vu, 4) = 0xf0f0;
					Exec(unit, FMEQ(vi(5), vi(4)));
					EXPECT_EQ(ViOf(vu, 5), 1u);
					ViOf(vu, 4) = 0x0ff1;
					Exec(unit, FMEQ(vi(5), vi(4)));
					EXPECT_EQ(ViOf(vu, 5), 0u);
					Exec(unit, FMAND(vi(6), vi(4)));
					EXPECT_EQ(ViOf(vu, 6), 0x00f0u);
					Exec(unit, FMOR(vi(7), vi(4)));
					EXPECT_EQ(ViOf(vu, 7), 0xfff1u);
					for (const VuLower& l : {FSEQ(vi(0), 0x8c3), FSAND(vi(0), 0xfff), FSOR(vi(0), 1), FMEQ(vi(0), vi(4)),
							 FMAND(vi(0), vi(4)), FMOR(vi(0), vi(4))})
						Exec(unit, l);
					EXPECT_EQ(ViOf(vu, 0), 0u);
				}},
			{"FSSET sets only the sticky bits of the working status flag", -1,
				[](VURegisters& vu, int unit) {
					// The low six bits stay and the upper six come from the immediate, so 0x2a
					// with 0xfff becomes 0xfc0 | 0x2a = 0xfea. A zero immediate clears sticky bits
					// that were set.
					vu.statusFlag = 0x2a;
					Exec(unit, FSSET(0xfff));
					EXPECT_EQ(vu.statusFlag, 0xfeau);
					vu.statusFlag = 0xfff;
					Exec(unit, FSSET(0x000));
					EXPECT_EQ(vu.statusFlag, 0x03fu);
					vu.statusFlag = 0;
					Exec(unit, FSSET(0x800));
					EXPECT_EQ(vu.statusFlag, 0x800u);
				}},
			{"RINIT, RNEXT, RGET and RXOR", -1,
				[](VURegisters& vu, int unit) {
					SetVector(vu.VF[1], 0xffffffff, 0x00400000, 0, 0);
					Exec(unit, RINIT(vf(1), Lane::x));
					EXPECT_EQ(vu.VI[VI_R].UL, 0x3fffffffu);
					// RNEXT shifts the 23-bit mantissa left and feeds in bit 4 xor bit 22, keeping
					// the exponent at 0x3f8. From 0x3f800010 bit 4 is set and bit 22 clear, giving
					// 0x20 | 1 = 0x21. A zero mantissa never leaves zero.
					const struct
					{
						std::uint32_t from, to;
					} steps[] = {{0x3fc00000, 0x3f800001}, {0x3f800001, 0x3f800002}, {0x3fffffff, 0x3ffffffe},
						{0x3f800000, 0x3f800000}, {0x3f800010, 0x3f800021}};
					for (const auto& s : steps)
					{
						vu.VI[VI_R].UL = s.from;
						Exec(unit, RNEXT(XW, vf(2)));
						EXPECT_EQ(vu.VI[VI_R].UL, s.to) << fmt::format("from {:08x}", s.from);
						EXPECT_EQ(vu.VF[2].UL[0], s.to);
						EXPECT_EQ(vu.VF[2].UL[3], s.to);
					}
					// This value would advance to 0x3f800001. With ft = 0 the step itself is
					// skipped, not only the write to the vector register.
					vu.VI[VI_R].UL = 0x3fc00000;
					Exec(unit, RNEXT(XYZW, vf(0)));
					EXPECT_EQ(vu.VI[VI_R].UL, 0x3fc00000u);
					ExpectWords(vu.VF[0].UL, 0, 0, 0, ONE);

					// Only the low 23 bits are taken: 0xabc12345 leaves 0x412345, and with the
					// fixed exponent R is 0x3fc12345. RXOR with the same low bits then clears the
					// mantissa but not the exponent.
					SetVector(vu.VF[3], 0, 0, 0, 0xabc12345);
					Exec(unit, RINIT(vf(3), Lane::w));
					Exec(unit, RGET(YZ, vf(4)));
					ExpectWords(vu.VF[4].UL, 0, 0x3fc12345, 0x3fc12345, 0);
					SetVector(vu.VF[5], 0, 0xffc12345, 0, 0);
					Exec(unit, RXOR(vf(5), Lane::y));
					EXPECT_EQ(vu.VI[VI_R].UL, 0x3f800000u);
					SetVector(vu.VF[5], 0, 0x00000003, 0, 0);
					Exec(unit, RXOR(vf(5), Lane::y));
					EXPECT_EQ(vu.VI[VI_R].UL, 0x3f800003u);
				}},
			{"WAITQ, WAITP and the unassigned encodings change nothing; so do XTOP and XGKICK on VU0", -1,
				[](VURegisters& vu, int unit) {
					// Gives every register from VI1 to VI15 its own value, so that a stray write
					// or a copy between registers shows in the comparison.
					for (std::uint32_t r = 1; r < 16; r++)
						ViOf(vu, r) = static_cast<std::uint16_t>(r * 0x111);
					SetVector(vu.VF[1], 1, 2, 3, 4);
					// Differs from VI1's 0x111, so an XTOP that did take effect on VU0 would be
					// seen.
					EEHwWrite32(VIF1_TOP, 0x3ff);
					// Taken once, after all the setup and before the first word. Anything added to
					// the setup must come above it, or the comparisons fail for every encoding.
					const VURegisters before = vu;
					std::vector<VuLower> words = {WAITQ(), WAITP(), LowerWord(0x19u << 25), LowerWord(0x7fu << 25),
						LowerWord((0x40u << 25) | 0x33), LowerWord((0x40u << 25) | (0x1fu << 6) | 0x3f),
						LowerWord((0x40u << 25) | (0x0bu << 6) | 0x3c), LowerWord((0x40u << 25) | (0x1au << 6) | 0x3e)};
					if (unit == 0)
					{
						words.push_back(XTOP(vi(1)));
						words.push_back(XGKICK(vi(2)));
					}
					const std::uint32_t vpu_stat = VpuStat();
					for (const VuLower& l : words)
					{
						Exec(unit, l);
						EXPECT_EQ(std::memcmp(vu.VF, before.VF, sizeof(vu.VF)), 0) << fmt::format("{:08x}", l.word);
						EXPECT_EQ(std::memcmp(vu.VI, before.VI, sizeof(vu.VI)), 0) << fmt::format("{:08x}", l.word);
						EXPECT_EQ(vu.statusFlag, before.statusFlag);
						EXPECT_EQ(vu.clipFlag, before.clipFlag);
						EXPECT_EQ(vu.pendingQ.UL, before.pendingQ.UL);
						EXPECT_EQ(vu.pendingP.UL, before.pendingP.UL);
						EXPECT_EQ(vu.branchCountdown, 0);
						EXPECT_EQ(vu1Regs.xgkickActive, 0u);
						EXPECT_EQ(VpuStat(), vpu_stat);
					}
				}},
		};
		RunCases(cases);
	}

	// Programs through the step: a branch in a delay slot, jumps reduced at the fetch, the links,
	// the sign tests and the integer backup that a conditional branch reads.
	TEST_F(VuLowerInstructions, BranchStateMachine)
	{
		for (int unit = 0; unit < 2; unit++)
		{
			SCOPED_TRACE(fmt::format("VU{}", unit));
			{
				SCOPED_TRACE("BAL in the delay slot of a taken B");
				rig.Reset();
				Load(unit, [](VuAssembler& a) {
					a.Pair(NOP(), B(VuTarget::Pair(10)));
					// The B at pair 0 still goes to pair 10, but that pair is now the delay slot
					// of the BAL, so one pair runs there before control moves to pair 20. The link
					// is the pair after that slot, 11, and not the one after the BAL.
					a.Pair(NOP(), BAL(vi(5), VuTarget::Pair(20)));
					a.Pair(NOP(), IADDIU(vi(9), vi(0), 1));
				});
				Load(unit, [](VuAssembler& a) {
					// These pairs add to the register instead of setting it, so the expected 1
					// also proves that the pair ran exactly once.
					a.Pair(NOP(), IADDIU(vi(1), vi(1), 1));
					a.Pair(NOP(), IADDIU(vi(2), vi(2), 1));
				}, 10);
				Load(unit, [](VuAssembler& a) {
					a.Pair(NOP().E(), IADDIU(vi(3), vi(3), 1));
					a.Pair(NOP());
				}, 20);
				rig.Start(unit, 0);
				ASSERT_TRUE(rig.RunToEnd(unit, 1000)) << VuTestRig::DumpState(unit);
				VURegisters& vu = VuTestRig::Regs(unit);
				EXPECT_EQ(ViOf(vu, 5), 11u);
				EXPECT_EQ(ViOf(vu, 1), 1u);
				EXPECT_EQ(ViOf(vu, 2), 0u);
				EXPECT_EQ(ViOf(vu, 3), 1u);
				EXPECT_EQ(ViOf(vu, 9), 0u);
			}
			{
				SCOPED_TRACE("JR and JALR: targets reduced at the next fetch, the link after the delay slot");
				rig.Reset();
				VURegisters& vu = VuTestRig::Regs(unit);
				// 0x300 pairs: byte 0x1800, which VU0 reduces to 0x800; within VU1's 16 KB.
				ViOf(vu, 1) = 0x300;
				Load(unit, [](VuAssembler& a) {
					a.Pair(NOP(), JR(vi(1)));
					a.Pair(NOP(), IADDIU(vi(2), vi(0), 2));
					a.Pair(NOP().E(), IADDIU(vi(9), vi(0), 9));
					a.Pair(NOP());
				});
				// On VU0 byte 0x1800 is reduced to 0x800, and at 8 bytes a pair that is pair
				// 0x100. The link checked below is counted from this reduced address: 0x102 on
				// VU0, 0x302 on VU1.
				const std::uint32_t landing = unit == 0 ? 0x100 : 0x300;
				Load(unit, [](VuAssembler& a) {
					a.Pair(NOP(), JALR(vi(6), vi(7)));
					a.Pair(NOP(), IADDIU(vi(3), vi(0), 3));
				}, landing);
				ViOf(vu, 7) = 0x40;
				Load(unit, [](VuAssembler& a) {
					a.Pair(NOP().E(), IADDIU(vi(4), vi(0), 4));
					a.Pair(NOP());
				}, 0x40);
				rig.Start(unit, 0);
				ASSERT_TRUE(rig.RunToEnd(unit, 1000)) << VuTestRig::DumpState(unit);
				EXPECT_EQ(ViOf(vu, 2), 2u);
				EXPECT_EQ(ViOf(vu, 3), 3u);
				EXPECT_EQ(ViOf(vu, 4), 4u);
				EXPECT_EQ(ViOf(vu, 9), 0u);
				EXPECT_EQ(ViOf(vu, 6), landing + 2);
			}
			{
				SCOPED_TRACE("the sign tests compare VI[is] as a signed 16-bit number");
				const struct
				{
					VuLower (*make)(Vi, VuTarget);
					std::uint16_t value;
					bool taken;
				} tests[] = {{IBLTZ, 0x8000, true}, {IBLTZ, 0, false}, {IBGTZ, 1, true}, {IBGTZ, 0xffff, false},
					{IBLEZ, 0, true}, {IBLEZ, 0x7fff, false}, {IBGEZ, 0, true}, {IBGEZ, 0xfffe, false}};
				for (const auto& t : tests)
				{
					rig.Reset();
					VURegisters& vu = VuTestRig::Regs(unit);
					ViOf(vu, 4) = t.value;
					// The program has two endings, one setting VI1 when the branch falls through
					// and one setting VI2 at the target. Checking both shows that exactly one path
					// ran.
					Load(unit, [&](VuAssembler& a) {
						a.Pair(NOP(), t.make(vi(4), VuTarget::Pair(8)));
						a.Pair(NOP());
						a.Pair(NOP().E(), IADDIU(vi(1), vi(0), 1));
						a.Pair(NOP());
					});
					Load(unit, [](VuAssembler& a) {
						a.Pair(NOP().E(), IADDIU(vi(2), vi(0), 1));
						a.Pair(NOP());
					}, 8);
					rig.Start(unit, 0);
					ASSERT_TRUE(rig.RunToEnd(unit, 1000));
					EXPECT_EQ(ViOf(vu, 2), t.taken ? 1u : 0u) << std::hex << t.value;
					EXPECT_EQ(ViOf(vu, 1), t.taken ? 0u : 1u) << std::hex << t.value;
				}
			}
			{
				SCOPED_TRACE("a conditional branch reads the backup directly after IADD, the new value after a stall");
				const struct
				{
					bool stall;
					std::uint16_t vi4;
					bool taken;
				} tests[] = {{false, 0, true}, {false, 2, false}, {true, 2, true}, {true, 0, false}};
				for (const auto& t : tests)
				{
					rig.Reset();
					VURegisters& vu = VuTestRig::Regs(unit);
					ViOf(vu, 2) = 1;
					ViOf(vu, 3) = 1;
					ViOf(vu, 4) = t.vi4;
					vu.VF[2].F[0] = 1.0f;
					Load(unit, [&](VuAssembler& a) {
						// The ADD's result is read by the next pair's upper instruction: a stall of 3 cycles.
						a.Pair(t.stall ? ADD(X, vf(1), vf(2), vf(2)) : NOP(), IADD(vi(1), vi(2), vi(3)));
						// An integer write keeps its backup for 2 cycles. The 3-cycle stall
						// outlasts that, so the IBEQ in this pair finds it expired and reads the
						// register itself.
						a.Pair(t.stall ? ADD(X, vf(3), vf(1), vf(1)) : NOP(), IBEQ(vi(1), vi(4), VuTarget::Pair(8)));
						a.Pair(NOP());
						a.Pair(NOP().E(), IADDIU(vi(5), vi(0), 1));
						a.Pair(NOP());
					});
					Load(unit, [](VuAssembler& a) {
						a.Pair(NOP().E(), IADDIU(vi(6), vi(0), 1));
						a.Pair(NOP());
					}, 8);
					rig.Start(unit, 0);
					ASSERT_TRUE(rig.RunToEnd(unit, 1000));
					// The backup changes only what the branch sees; the register holds the new sum
					// in all four cases.
					EXPECT_EQ(ViOf(vu, 1), 2u);
					EXPECT_EQ(ViOf(vu, 6), t.taken ? 1u : 0u) << "stall " << t.stall << " VI4 " << t.vi4;
					EXPECT_EQ(ViOf(vu, 5), t.taken ? 0u : 1u) << "stall " << t.stall << " VI4 " << t.vi4;
					// The end of the program clears the backup.
					EXPECT_EQ(vu.viBackupCycles, 0u);
				}
			}
		}
	}
} // namespace
