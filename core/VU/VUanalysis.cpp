/*
 * Maps an upper or lower VU instruction word to a VuOpAnalysis record without executing it. The
 * two entry points clear the caller's record, pick a table slot from the word's opcode bits and
 * call the analyser stored there, which fills in just the fields its instruction shape needs; the
 * rest keep the cleared zero. Instructions with the same operand layout share one analyser, with
 * template arguments for what differs, such as the latency or a special register. The tables are
 * compile-time constants, so the functions share no mutable state.
 */
#include "core/VU/VUanalysis.h"

#include "core/VU/VUdecode.h"

#include <array>

namespace
{
	using namespace VuField;
	using Analyser = void (*)(std::uint32_t code, VuOpAnalysis& out);

	constexpr std::uint32_t STATUS = VuRegMask(VU_REG_STATUS);
	constexpr std::uint32_t MAC = VuRegMask(VU_REG_MAC);
	constexpr std::uint32_t CLIP = VuRegMask(VU_REG_CLIP);
	constexpr std::uint32_t ACC = VuRegMask(VU_REG_ACC);
	constexpr std::uint32_t R = VuRegMask(VU_REG_R);
	constexpr std::uint32_t I = VuRegMask(VU_REG_I);
	constexpr std::uint32_t Q = VuRegMask(VU_REG_Q);
	constexpr std::uint32_t P = VuRegMask(VU_REG_P);
	constexpr std::uint32_t VF0 = VuRegMask(VU_REG_VF0);
	constexpr std::uint32_t VI1 = 1u << 1;

	// The It, Is and Id fields are four bits wide, so the shift stays within bits 0-15 and cannot
	// run into the flag and special-register marks that start at bit 16.
	std::uint32_t ViBit(std::uint32_t reg)
	{
		return 1u << reg;
	}

	std::uint32_t Vf0If(bool is_vf0)
	{
		return is_vf0 ? VF0 : 0;
	}

	// Relies on the entry points having cleared the record, so doing nothing leaves pipe None, no
	// registers and 0 cycles.
	void Empty(std::uint32_t, VuOpAnalysis&) {}

	// Register number 0 stands for no destination, so a target field of VF0 needs no special case:
	// the lane mask is still set, but vfWrite stays 0.
	void WritesVf(VuOpAnalysis& out, std::uint32_t reg, std::uint8_t mask)
	{
		out.vfWrite = static_cast<std::uint8_t>(reg);
		out.vfWriteMask = mask;
	}

	void Reads0(VuOpAnalysis& out, std::uint32_t reg, std::uint8_t mask)
	{
		out.vfRead0 = static_cast<std::uint8_t>(reg);
		out.vfRead0Mask = mask;
	}

	void Reads1(VuOpAnalysis& out, std::uint32_t reg, std::uint8_t mask)
	{
		out.vfRead1 = static_cast<std::uint8_t>(reg);
		out.vfRead1Mask = mask;
	}

	// Upper, main table.

	// fd = fs op ft.bc: ADD, SUB, MADD, MSUB, MAX, MINI and MUL broadcast forms.
	void UpperBc(std::uint32_t code, VuOpAnalysis& out)
	{
		out.pipe = VuPipe::Fmac;
		WritesVf(out, Fd(code), Dest(code));
		Reads0(out, Fs(code), Dest(code));
		// One lane of ft is read however many are written: the low two opcode bits pick it, so bc
		// = 2 gives 8 >> 2 = 2, the z bit.
		Reads1(out, Ft(code), LaneMask(Bc(code)));
	}

	// fd = fs op Q or I. The scalar is not a VF register, so it goes into viRead and the second VF
	// source stays empty.
	template <std::uint32_t Special>
	void UpperScalar(std::uint32_t code, VuOpAnalysis& out)
	{
		out.pipe = VuPipe::Fmac;
		WritesVf(out, Fd(code), Dest(code));
		Reads0(out, Fs(code), Dest(code));
		out.viRead = Special;
	}

	void UpperVector(std::uint32_t code, VuOpAnalysis& out)
	{
		out.pipe = VuPipe::Fmac;
		WritesVf(out, Fd(code), Dest(code));
		Reads0(out, Fs(code), Dest(code));
		Reads1(out, Ft(code), Dest(code));
	}

	// Works on x, y and z whatever the dest field holds, hence the fixed mask.
	void UpperOpmsub(std::uint32_t code, VuOpAnalysis& out)
	{
		out.pipe = VuPipe::Fmac;
		WritesVf(out, Fd(code), VU_MASK_XYZ);
		Reads0(out, Fs(code), VU_MASK_XYZ);
		Reads1(out, Ft(code), VU_MASK_XYZ);
	}

	// Upper, special table: the accumulator forms write ACC (no VF register) with the dest lanes.
	// Forms that keep some ACC lanes (dest not xyzw) or add to ACC also read it.

	std::uint32_t AccReadUnlessWhole(std::uint32_t code)
	{
		// Dest 14 (xyz) leaves the old w in place, so the result depends on the previous ACC; dest
		// 15 replaces all four lanes and needs no read.
		return Dest(code) != VU_MASK_XYZW ? ACC : 0;
	}

	// Leaves viRead to the caller, because the forms differ in whether they read ACC and in which
	// sources can mark VF0.
	void AccCommon(std::uint32_t code, VuOpAnalysis& out)
	{
		out.pipe = VuPipe::Fmac;
		WritesVf(out, 0, Dest(code));
		Reads0(out, Fs(code), Dest(code));
		out.viWrite = ACC;
	}

	// ADDAbc, SUBAbc (Accumulates false); MADDAbc, MSUBAbc (true).
	template <bool Accumulates>
	void AccBc(std::uint32_t code, VuOpAnalysis& out)
	{
		AccCommon(code, out);
		Reads1(out, Ft(code), LaneMask(Bc(code)));
		// A form that adds to ACC needs its old value even when all four lanes are written, so the
		// dest test applies just to the others.
		out.viRead = (Accumulates ? ACC : AccReadUnlessWhole(code)) | Vf0If(Fs(code) == 0 || Ft(code) == 0);
	}

	// MULAbc marks VF0 only for fs.
	void MulaBc(std::uint32_t code, VuOpAnalysis& out)
	{
		AccCommon(code, out);
		Reads1(out, Ft(code), LaneMask(Bc(code)));
		out.viRead = AccReadUnlessWhole(code) | Vf0If(Fs(code) == 0);
	}

	// The q and i forms: ADDA, SUBA, MULA (Accumulates false); MADDA, MSUBA (true).
	template <std::uint32_t Special, bool Accumulates>
	void AccScalar(std::uint32_t code, VuOpAnalysis& out)
	{
		AccCommon(code, out);
		out.viRead = Special | (Accumulates ? ACC : AccReadUnlessWhole(code)) | Vf0If(Fs(code) == 0);
	}

	template <bool Accumulates>
	void AccVector(std::uint32_t code, VuOpAnalysis& out)
	{
		AccCommon(code, out);
		Reads1(out, Ft(code), Dest(code));
		out.viRead = (Accumulates ? ACC : AccReadUnlessWhole(code)) | Vf0If(Fs(code) == 0 || Ft(code) == 0);
	}

	// Writes x, y and z, so w of ACC survives and ACC counts as read without a look at dest.
	void Opmula(std::uint32_t code, VuOpAnalysis& out)
	{
		out.pipe = VuPipe::Fmac;
		WritesVf(out, 0, VU_MASK_XYZ);
		Reads0(out, Fs(code), VU_MASK_XYZ);
		Reads1(out, Ft(code), VU_MASK_XYZ);
		out.viWrite = ACC;
		out.viRead = ACC | Vf0If(Fs(code) == 0 || Ft(code) == 0);
	}

	// ITOF, FTOI and ABS: ft = f(fs).
	void Convert(std::uint32_t code, VuOpAnalysis& out)
	{
		out.pipe = VuPipe::Fmac;
		WritesVf(out, Ft(code), Dest(code));
		Reads0(out, Fs(code), Dest(code));
		// A conversion into VF0 changes nothing, so the VF0 mark is left out when ft is 0.
		out.viRead = Vf0If(Ft(code) != 0 && Fs(code) == 0);
	}

	// CLIP is in both masks because the new judgement bits are shifted in beneath the older ones,
	// so the result depends on the previous value. ft supplies just w, the bound that x, y and z
	// of fs are tested against.
	void Clip(std::uint32_t code, VuOpAnalysis& out)
	{
		out.pipe = VuPipe::Fmac;
		Reads0(out, Fs(code), VU_MASK_XYZ);
		Reads1(out, Ft(code), VU_MASK_W);
		out.viWrite = CLIP;
		out.viRead = CLIP | Vf0If(Fs(code) == 0 || Ft(code) == 0);
	}

	// Lower, main table.

	void Lq(std::uint32_t code, VuOpAnalysis& out)
	{
		out.pipe = VuPipe::Fmac;
		WritesVf(out, Ft(code), Dest(code));
		out.viRead = ViBit(Is(code));
	}

	// Quadword stores take the address base from the it field and the data from fs, where loads
	// use is and ft.
	void Sq(std::uint32_t code, VuOpAnalysis& out)
	{
		out.pipe = VuPipe::Fmac;
		Reads0(out, Fs(code), Dest(code));
		out.viRead = ViBit(It(code));
	}

	// it = f(is) on the integer unit with a latency: ILW (4), IADDIU and ISUBIU (0), ILWR (4).
	template <std::int32_t Cycles>
	void IaluItFromIs(std::uint32_t code, VuOpAnalysis& out)
	{
		out.pipe = VuPipe::Ialu;
		out.viWrite = ViBit(It(code));
		out.viRead = ViBit(Is(code));
		out.cycles = Cycles;
	}

	// ISW, ISWR: read both, write none.
	void IaluStore(std::uint32_t code, VuOpAnalysis& out)
	{
		out.pipe = VuPipe::Ialu;
		out.viRead = ViBit(Is(code)) | ViBit(It(code));
	}

	// FCEQ, FCAND, FCOR: VI1 from CLIP.
	void ClipTest(std::uint32_t, VuOpAnalysis& out)
	{
		// The destination is fixed at VI1 and has no field in the word, which is why the code
		// parameter goes unused.
		out.pipe = VuPipe::Fmac;
		out.viWrite = VI1;
		out.viRead = CLIP;
	}

	// FCSET, FSSET: write a flag register.
	template <std::uint32_t Flag>
	void FlagSet(std::uint32_t, VuOpAnalysis& out)
	{
		out.pipe = VuPipe::Fmac;
		out.viWrite = Flag;
	}

	// FCGET, FSEQ, FSAND, FSOR: it from a flag register.
	template <std::uint32_t Flag>
	void FlagGet(std::uint32_t code, VuOpAnalysis& out)
	{
		out.pipe = VuPipe::Fmac;
		out.viWrite = ViBit(It(code));
		out.viRead = Flag;
	}

	// FMEQ, FMAND, FMOR: it from is and MAC.
	void MacTest(std::uint32_t code, VuOpAnalysis& out)
	{
		out.pipe = VuPipe::Fmac;
		out.viWrite = ViBit(It(code));
		out.viRead = ViBit(Is(code)) | MAC;
	}

	void B(std::uint32_t, VuOpAnalysis& out)
	{
		out.pipe = VuPipe::Branch;
	}

	void Bal(std::uint32_t code, VuOpAnalysis& out)
	{
		out.pipe = VuPipe::Branch;
		out.viWrite = ViBit(It(code));
	}

	// JR and the branches that test is against zero.
	void BranchOnIs(std::uint32_t code, VuOpAnalysis& out)
	{
		out.pipe = VuPipe::Branch;
		out.viRead = ViBit(Is(code));
	}

	// is and it may name the same register; its bit is then in both masks, the read being of the
	// value before the link is written.
	void Jalr(std::uint32_t code, VuOpAnalysis& out)
	{
		out.pipe = VuPipe::Branch;
		out.viWrite = ViBit(It(code));
		out.viRead = ViBit(Is(code));
	}

	void BranchCompare(std::uint32_t code, VuOpAnalysis& out)
	{
		out.pipe = VuPipe::Branch;
		out.viRead = ViBit(Is(code)) | ViBit(It(code));
	}

	// Lower, special table.

	// IADD, ISUB, IAND, IOR.
	void IaluThree(std::uint32_t code, VuOpAnalysis& out)
	{
		out.pipe = VuPipe::Ialu;
		out.viWrite = ViBit(Id(code));
		out.viRead = ViBit(Is(code)) | ViBit(It(code));
	}

	// Lower, special-2 table.

	void Move(std::uint32_t code, VuOpAnalysis& out)
	{
		// With ft = VF0 the move does nothing, so it takes no pipe and gets no VF0 mark, though
		// its fs lanes are still recorded.
		out.pipe = Ft(code) != 0 ? VuPipe::Fmac : VuPipe::None;
		WritesVf(out, Ft(code), Dest(code));
		Reads0(out, Fs(code), Dest(code));
		out.viRead = Vf0If(Fs(code) == 0 && Ft(code) != 0);
	}

	// Writing x reads y, y reads z, z reads w, w reads x.
	void Mr32(std::uint32_t code, VuOpAnalysis& out)
	{
		const std::uint8_t dest = Dest(code);
		out.pipe = VuPipe::Fmac;
		WritesVf(out, Ft(code), dest);
		// Rotates the four-bit mask right by one. Dest 9 (x and w) gives 9 >> 1 = 4 and 9 << 3 =
		// 72, together 76, and 76 & 15 = 12: y is read for x, and x for w.
		Reads0(out, Fs(code), static_cast<std::uint8_t>(((dest >> 1) | (dest << 3)) & VU_MASK_XYZW));
		out.viRead = Vf0If(Fs(code) == 0 && Ft(code) != 0);
	}

	// LQI, LQD: load ft and step is.
	void LoadStep(std::uint32_t code, VuOpAnalysis& out)
	{
		out.pipe = VuPipe::Fmac;
		WritesVf(out, Ft(code), Dest(code));
		// The address register is in both masks since the step reads the old address and writes
		// the new one.
		out.viWrite = ViBit(Is(code));
		out.viRead = ViBit(Is(code));
	}

	// SQI, SQD: store fs and step it.
	void StoreStep(std::uint32_t code, VuOpAnalysis& out)
	{
		out.pipe = VuPipe::Fmac;
		Reads0(out, Fs(code), Dest(code));
		out.viWrite = ViBit(It(code));
		out.viRead = ViBit(It(code));
	}

	// DIV (7) and RSQRT (13): fs.fsf by ft.ftf.
	template <std::int32_t Cycles>
	void Divide(std::uint32_t code, VuOpAnalysis& out)
	{
		out.pipe = VuPipe::Fdiv;
		// fsf and ftf lie in bits 21-22 and 23-24, where other words hold dest, so Dest would
		// misread them as a lane mask. fsf = 3 gives 8 >> 3 = 1, the w bit.
		Reads0(out, Fs(code), LaneMask(Fsf(code)));
		Reads1(out, Ft(code), LaneMask(Ftf(code)));
		out.viWrite = Q;
		out.viRead = Vf0If(Fs(code) == 0 || Ft(code) == 0);
		out.cycles = Cycles;
	}

	void Sqrt(std::uint32_t code, VuOpAnalysis& out)
	{
		out.pipe = VuPipe::Fdiv;
		// ft goes into the second source slot as in Divide; the first keeps its zero mask, which
		// means no lanes read.
		Reads1(out, Ft(code), LaneMask(Ftf(code)));
		out.viWrite = Q;
		out.viRead = Vf0If(Ft(code) == 0);
		out.cycles = 7;
	}

	// WAITQ and WAITP. Their interpreter bodies do nothing, so the pipe named here is what tells
	// the pipeline model which unit to wait for.
	template <VuPipe Pipe>
	void Wait(std::uint32_t, VuOpAnalysis& out)
	{
		out.pipe = Pipe;
	}

	void Mtir(std::uint32_t code, VuOpAnalysis& out)
	{
		out.pipe = VuPipe::Fmac;
		Reads0(out, Fs(code), LaneMask(Fsf(code)));
		out.viWrite = ViBit(It(code));
		out.viRead = Vf0If(Fs(code) == 0);
	}

	// MFIR (reads is), RGET (R), MFP (P): ft = a register value.
	template <std::uint32_t Special>
	void VfFromSpecial(std::uint32_t code, VuOpAnalysis& out)
	{
		out.pipe = VuPipe::Fmac;
		WritesVf(out, Ft(code), Dest(code));
		out.viRead = Special;
	}

	// Kept apart from VfFromSpecial because its source register comes from the word and cannot be
	// a template argument.
	void Mfir(std::uint32_t code, VuOpAnalysis& out)
	{
		out.pipe = VuPipe::Fmac;
		WritesVf(out, Ft(code), Dest(code));
		out.viRead = ViBit(Is(code));
	}

	void Rnext(std::uint32_t code, VuOpAnalysis& out)
	{
		out.pipe = VuPipe::Fmac;
		WritesVf(out, Ft(code), Dest(code));
		out.viWrite = R;
		out.viRead = R;
	}

	// RINIT (reads no R) and RXOR (reads R).
	template <std::uint32_t ReadsR>
	void RandomSeed(std::uint32_t code, VuOpAnalysis& out)
	{
		out.pipe = VuPipe::Fmac;
		Reads0(out, Fs(code), LaneMask(Fsf(code)));
		out.viWrite = R;
		out.viRead = ReadsR | Vf0If(Fs(code) == 0);
	}

	// XTOP, XITOP.
	void ViFromVif(std::uint32_t code, VuOpAnalysis& out)
	{
		// The source is a VIF register, which has no bit in the masks, so no read is recorded.
		out.pipe = VuPipe::Ialu;
		out.viWrite = ViBit(It(code));
	}

	void Xgkick(std::uint32_t code, VuOpAnalysis& out)
	{
		out.pipe = VuPipe::Xgkick;
		out.viRead = ViBit(Is(code));
	}

	// The vector EFU functions read fs with the dest lanes; the scalar ones its fsf lane.
	template <std::int32_t Cycles, bool Scalar>
	void Efu(std::uint32_t code, VuOpAnalysis& out)
	{
		out.pipe = VuPipe::Efu;
		Reads0(out, Fs(code), Scalar ? LaneMask(Fsf(code)) : Dest(code));
		out.viWrite = P;
		out.viRead = Vf0If(Fs(code) == 0);
		out.cycles = Cycles;
	}

	struct Tables
	{
		// Indexed by bits 0-5. Slots 0x3c-0x3f are not reached, since those words go to
		// upperSpecial.
		std::array<Analyser, 64> upper;
		// Upper opcodes 0x3c-0x3f: index (bits 6-10) x 4 + bits 0-1.
		std::array<Analyser, 128> upperSpecial;
		// Indexed by bits 25-31: seven bits, so 128 slots cover every word without a mask. Slot
		// 0x40 is bypassed in favour of the special tables.
		std::array<Analyser, 128> lower;
		// Lower opcode 0x40: index bits 0-5.
		std::array<Analyser, 64> lowerSpecial;
		// Lower special 0x3c-0x3f: index (bits 6-10) x 4 + bits 0-1.
		std::array<Analyser, 128> lowerSpecial2;
	};

	constexpr Tables BuildTables()
	{
		Tables t{};
		// Each slot starts as Empty so that the entry points can call through any index without a
		// null test; the assignments below replace the slots that name an instruction.
		t.upper.fill(&Empty);
		t.upperSpecial.fill(&Empty);
		t.lower.fill(&Empty);
		t.lowerSpecial.fill(&Empty);
		t.lowerSpecial2.fill(&Empty);

		// Seven operations of four broadcast lanes each fill 7 x 4 = 28 slots, 0x00-0x1b.
		for (std::uint32_t i = 0x00; i <= 0x1b; i++)
			t.upper[i] = &UpperBc;
		for (const std::uint32_t i : {0x1c, 0x20, 0x21, 0x24, 0x25})
			t.upper[i] = &UpperScalar<Q>;
		for (const std::uint32_t i : {0x1d, 0x1e, 0x1f, 0x22, 0x23, 0x26, 0x27})
			t.upper[i] = &UpperScalar<I>;
		for (const std::uint32_t i : {0x28, 0x29, 0x2a, 0x2b, 0x2c, 0x2d, 0x2f})
			t.upper[i] = &UpperVector;
		t.upper[0x2e] = &UpperOpmsub;

		for (std::uint32_t i = 0x00; i <= 0x07; i++)
			t.upperSpecial[i] = &AccBc<false>;
		for (std::uint32_t i = 0x08; i <= 0x0f; i++)
			t.upperSpecial[i] = &AccBc<true>;
		for (std::uint32_t i = 0x10; i <= 0x17; i++)
			t.upperSpecial[i] = &Convert;
		for (std::uint32_t i = 0x18; i <= 0x1b; i++)
			t.upperSpecial[i] = &MulaBc;
		t.upperSpecial[0x1c] = &AccScalar<Q, false>;
		t.upperSpecial[0x1d] = &Convert;
		t.upperSpecial[0x1e] = &AccScalar<I, false>;
		t.upperSpecial[0x1f] = &Clip;
		t.upperSpecial[0x20] = &AccScalar<Q, false>;
		t.upperSpecial[0x21] = &AccScalar<Q, true>;
		t.upperSpecial[0x22] = &AccScalar<I, false>;
		t.upperSpecial[0x23] = &AccScalar<I, true>;
		t.upperSpecial[0x24] = &AccScalar<Q, false>;
		t.upperSpecial[0x25] = &AccScalar<Q, true>;
		t.upperSpecial[0x26] = &AccScalar<I, false>;
		t.upperSpecial[0x27] = &AccScalar<I, true>;
		t.upperSpecial[0x28] = &AccVector<false>;
		t.upperSpecial[0x29] = &AccVector<true>;
		t.upperSpecial[0x2a] = &AccVector<false>;
		t.upperSpecial[0x2c] = &AccVector<false>;
		t.upperSpecial[0x2d] = &AccVector<true>;
		t.upperSpecial[0x2e] = &Opmula;
		// 0x2f NOP: the empty record.

		t.lower[0x00] = &Lq;
		t.lower[0x01] = &Sq;
		t.lower[0x04] = &IaluItFromIs<4>;
		t.lower[0x05] = &IaluStore;
		t.lower[0x08] = &IaluItFromIs<0>;
		t.lower[0x09] = &IaluItFromIs<0>;
		t.lower[0x10] = &ClipTest;
		t.lower[0x11] = &FlagSet<CLIP>;
		t.lower[0x12] = &ClipTest;
		t.lower[0x13] = &ClipTest;
		t.lower[0x14] = &FlagGet<STATUS>;
		t.lower[0x15] = &FlagSet<STATUS>;
		t.lower[0x16] = &FlagGet<STATUS>;
		t.lower[0x17] = &FlagGet<STATUS>;
		t.lower[0x18] = &MacTest;
		t.lower[0x1a] = &MacTest;
		t.lower[0x1b] = &MacTest;
		t.lower[0x1c] = &FlagGet<CLIP>;
		t.lower[0x20] = &B;
		t.lower[0x21] = &Bal;
		t.lower[0x24] = &BranchOnIs;
		t.lower[0x25] = &Jalr;
		t.lower[0x28] = &BranchCompare;
		t.lower[0x29] = &BranchCompare;
		for (std::uint32_t i = 0x2c; i <= 0x2f; i++)
			t.lower[i] = &BranchOnIs;

		for (const std::uint32_t i : {0x30, 0x31, 0x34, 0x35})
			t.lowerSpecial[i] = &IaluThree;
		t.lowerSpecial[0x32] = &IaluItFromIs<0>;

		// The slots match VuLowerOpSubTables in VUlower.cpp: MOVE, sub-table 0 entry 0x0c, is 0x0c
		// x 4 + 0 = 0x30, and ERCPR, sub-table 2 entry 0x1e, is 0x1e x 4 + 2 = 0x7a. An
		// instruction moved in one place must move in the other.
		t.lowerSpecial2[0x30] = &Move;
		t.lowerSpecial2[0x31] = &Mr32;
		t.lowerSpecial2[0x34] = &LoadStep;
		t.lowerSpecial2[0x35] = &StoreStep;
		t.lowerSpecial2[0x36] = &LoadStep;
		t.lowerSpecial2[0x37] = &StoreStep;
		t.lowerSpecial2[0x38] = &Divide<7>;
		t.lowerSpecial2[0x39] = &Sqrt;
		t.lowerSpecial2[0x3a] = &Divide<13>;
		t.lowerSpecial2[0x3b] = &Wait<VuPipe::Fdiv>;
		t.lowerSpecial2[0x3c] = &Mtir;
		t.lowerSpecial2[0x3d] = &Mfir;
		t.lowerSpecial2[0x3e] = &IaluItFromIs<4>;
		t.lowerSpecial2[0x3f] = &IaluStore;
		t.lowerSpecial2[0x40] = &Rnext;
		t.lowerSpecial2[0x41] = &VfFromSpecial<R>;
		t.lowerSpecial2[0x42] = &RandomSeed<0>;
		t.lowerSpecial2[0x43] = &RandomSeed<R>;
		t.lowerSpecial2[0x64] = &VfFromSpecial<P>;
		t.lowerSpecial2[0x68] = &ViFromVif;
		t.lowerSpecial2[0x69] = &ViFromVif;
		t.lowerSpecial2[0x6c] = &Xgkick;
		t.lowerSpecial2[0x70] = &Efu<11, false>;
		t.lowerSpecial2[0x71] = &Efu<18, false>;
		t.lowerSpecial2[0x72] = &Efu<18, false>;
		t.lowerSpecial2[0x73] = &Efu<24, false>;
		t.lowerSpecial2[0x74] = &Efu<54, false>;
		t.lowerSpecial2[0x75] = &Efu<54, false>;
		t.lowerSpecial2[0x76] = &Efu<12, false>;
		t.lowerSpecial2[0x78] = &Efu<12, true>;
		t.lowerSpecial2[0x79] = &Efu<18, true>;
		t.lowerSpecial2[0x7a] = &Efu<12, true>;
		t.lowerSpecial2[0x7b] = &Wait<VuPipe::Efu>;
		t.lowerSpecial2[0x7c] = &Efu<29, true>;
		t.lowerSpecial2[0x7d] = &Efu<54, true>;
		t.lowerSpecial2[0x7e] = &Efu<44, true>;
		return t;
	}

	// Evaluated at compile time, so the tables are ready before any static constructor can ask for
	// an analysis.
	constexpr Tables TABLES = BuildTables();

	// Serves as both mask and value: bits 2-5 all set means 0x3c-0x3f, and the two bits left over
	// become the low part of the index.
	constexpr std::uint32_t SPECIAL_OPCODES = 0x3c;
	constexpr std::uint32_t LOWER_SPECIAL = 0x40;

	std::uint32_t SpecialIndex(std::uint32_t code)
	{
		// At most 31 x 4 + 3 = 127, the last slot of the 128-entry tables.
		return ((code >> 6) & 31) * 4 + (code & 3);
	}
} // namespace

void VuAnalyseUpper(std::uint32_t code, VuOpAnalysis& out)
{
	// The caller's record may still describe another instruction, and an analyser writes only the
	// fields it uses, so stale registers would survive without this.
	out = {};
	const std::uint32_t op = code & 63;
	if ((op & SPECIAL_OPCODES) == SPECIAL_OPCODES)
		TABLES.upperSpecial[SpecialIndex(code)](code, out);
	else
		TABLES.upper[op](code, out);
}

void VuAnalyseLower(std::uint32_t code, VuOpAnalysis& out)
{
	out = {};
	const std::uint32_t op = code >> 25;
	if (op != LOWER_SPECIAL)
	{
		TABLES.lower[op](code, out);
		return;
	}
	// For example, function 0x3c with 0x0e in bits 6-10 goes to slot 0x0e x 4 + 0 = 0x38, DIV with
	// 7 cycles.
	const std::uint32_t function = code & 63;
	if ((function & SPECIAL_OPCODES) == SPECIAL_OPCODES)
		TABLES.lowerSpecial2[SpecialIndex(code)](code, out);
	else
		TABLES.lowerSpecial[function](code, out);
}
