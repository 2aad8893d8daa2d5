/*
 * Builds VU micro programs as raw words for tests and turns such words back into text. Each
 * mnemonic function packs its registers, lanes and immediates into one upper or lower word through
 * the small field helpers. VuAssembler appends these words pair by pair, and since a branch may
 * name a label not yet bound, it notes each branch and fills in the offsets only in Finish. The
 * resulting VuProgram can then be copied into micro memory or disassembled. Misuse is reported
 * through ADD_FAILURE, which marks the test failed but lets execution go on, so a wrong operand
 * still yields some word.
 */
#include "VuAssembler.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <bit>
#include <cstring>

namespace kvex::test
{
	namespace
	{
		// Marks a label that has been created but not bound. It shares the m_labels slots with
		// real pair indices, so no label may be bound at this index.
		constexpr std::uint32_t UNBOUND = 0xffffffff;

		// The limit is the size of the register file: 32 for Vf, 16 for Vi. Both kinds sit in
		// five-bit fields, so vf(3) at shift 16 gives 0x30000.
		std::uint32_t RegisterField(std::uint8_t n, std::uint32_t shift, std::uint32_t limit)
		{
			if (n >= limit)
				ADD_FAILURE() << "VU register " << unsigned(n) << " out of range";
			// After a reported failure the mask still keeps the number inside its own field, so a
			// bad register cannot spill into the neighbouring ones. Register 33 would encode as 1.
			return static_cast<std::uint32_t>(n & 31) << shift;
		}

		std::uint32_t Ft(Vf r) { return RegisterField(r.n, 16, 32); }
		std::uint32_t Fs(Vf r) { return RegisterField(r.n, 11, 32); }
		std::uint32_t Fd(Vf r) { return RegisterField(r.n, 6, 32); }
		std::uint32_t It(Vi r) { return RegisterField(r.n, 16, 16); }
		std::uint32_t Is(Vi r) { return RegisterField(r.n, 11, 16); }
		std::uint32_t Id(Vi r) { return RegisterField(r.n, 6, 16); }

		// The mask fills bits 21-24 with x at the top: X (8) sets bit 24 and W (1) sets bit 21.
		std::uint32_t DestField(vu::Dest dest)
		{
			return static_cast<std::uint32_t>(dest) << 21;
		}

		// The result serves two purposes: it is added to an opcode base in the broadcast forms,
		// and shifted into place by Fsf and Ftf.
		std::uint32_t LaneOf(vu::Lane lane)
		{
			return static_cast<std::uint32_t>(lane);
		}

		// Uses bits 21-22, the lower half of the dest mask's position. An instruction therefore
		// carries either a dest mask or lane selectors; combining DestField with Fsf or Ftf would
		// merge their bits.
		std::uint32_t Fsf(vu::Lane lane)
		{
			return LaneOf(lane) << 21;
		}

		// Bits 23-24, just above Fsf, so an instruction with two scalar operands such as DIV can
		// carry both selectors.
		std::uint32_t Ftf(vu::Lane lane)
		{
			return LaneOf(lane) << 23;
		}

		// Two's complement cut to eleven bits: -1 becomes 0x7ff and -1024 becomes 0x400. Without
		// the mask, the sign bits of a negative value would overwrite the register and opcode
		// fields above.
		std::uint32_t Signed11(std::int32_t imm)
		{
			if (imm < -1024 || imm > 1023)
				ADD_FAILURE() << "imm11 " << imm << " out of range";
			return static_cast<std::uint32_t>(imm) & 0x7ff;
		}

		// Upper main opcodes.
		VuUpper Upper(std::uint32_t opcode, vu::Dest dest, Vf fd, Vf fs, Vf ft)
		{
			return {DestField(dest) | Ft(ft) | Fs(fs) | Fd(fd) | opcode};
		}

		// Upper special opcodes 0x3c-0x3f: index = (bits 6-10) x 4 + bits 0-1.
		VuUpper UpperSpecial(std::uint32_t index, vu::Dest dest, Vf fs, Vf ft)
		{
			// The high part of the index takes the place of fd, which is why these forms have no
			// fd operand. ABS, index 0x1d, splits into 7 in bits 6-10 and 1 in the low bits,
			// giving 0x1c0 | 0x3d.
			return {DestField(dest) | Ft(ft) | Fs(fs) | ((index >> 2) << 6) | 0x3c | (index & 3)};
		}

		// Main opcode 0x40 in the top seven bits, so the word has bit 31 set. It selects the
		// tables that LowerSpecial and LowerSpecial2 index further.
		constexpr std::uint32_t LOWER_SPECIAL = 0x40u << 25;

		// The opcode takes bits 25-31; the caller passes fields already shifted and they must stay
		// below bit 25.
		VuLower Lower(std::uint32_t opcode, std::uint32_t fields)
		{
			return {(opcode << 25) | fields};
		}

		// The function number goes into bits 0-5 and must stay below 0x3c, because the last four
		// values lead to the special-2 table.
		VuLower LowerSpecial(std::uint32_t function, std::uint32_t fields)
		{
			return {LOWER_SPECIAL | fields | function};
		}

		// Lower special-2 (function 0x3c-0x3f): index = (bits 6-10) x 4 + bits 0-1.
		VuLower LowerSpecial2(std::uint32_t index, std::uint32_t fields)
		{
			// The index may go up to 0x7f, since its upper part has five bits. XITOP, index 0x69,
			// becomes 0x1a in bits 6-10 and 1 in the low bits.
			return {LOWER_SPECIAL | fields | ((index >> 2) << 6) | 0x3c | (index & 3)};
		}

		// Leaves the eleven offset bits zero, because the distance depends on where the pair ends
		// up. The target travels with the word until VuAssembler::Pair records it and Finish
		// patches it, so the bare word is not yet a finished branch.
		VuLower Branch(std::uint32_t opcode, std::uint32_t fields, VuTarget target)
		{
			VuLower l = Lower(opcode, fields);
			l.has_target = true;
			l.target = target;
			return l;
		}

		// Fills register operands that an encoding does not use; number 0 leaves those field bits
		// clear.
		constexpr Vf VF0{0};
	} // namespace

	namespace vu
	{
		// The broadcast lane sits in the low two opcode bits, so each base is a multiple of four.
		// ADDbc with Lane::z gives 0x02, and MULbc with Lane::w gives 0x18 + 3 = 0x1b.
		VuUpper ADDbc(Dest dest, Vf fd, Vf fs, Vf ft, Lane bc) { return Upper(0x00 + LaneOf(bc), dest, fd, fs, ft); }
		VuUpper SUBbc(Dest dest, Vf fd, Vf fs, Vf ft, Lane bc) { return Upper(0x04 + LaneOf(bc), dest, fd, fs, ft); }
		VuUpper MADDbc(Dest dest, Vf fd, Vf fs, Vf ft, Lane bc) { return Upper(0x08 + LaneOf(bc), dest, fd, fs, ft); }
		VuUpper MSUBbc(Dest dest, Vf fd, Vf fs, Vf ft, Lane bc) { return Upper(0x0c + LaneOf(bc), dest, fd, fs, ft); }
		VuUpper MAXbc(Dest dest, Vf fd, Vf fs, Vf ft, Lane bc) { return Upper(0x10 + LaneOf(bc), dest, fd, fs, ft); }
		VuUpper MINIbc(Dest dest, Vf fd, Vf fs, Vf ft, Lane bc) { return Upper(0x14 + LaneOf(bc), dest, fd, fs, ft); }
		VuUpper MULbc(Dest dest, Vf fd, Vf fs, Vf ft, Lane bc) { return Upper(0x18 + LaneOf(bc), dest, fd, fs, ft); }

		VuUpper MULq(Dest dest, Vf fd, Vf fs) { return Upper(0x1c, dest, fd, fs, VF0); }
		VuUpper MAXi(Dest dest, Vf fd, Vf fs) { return Upper(0x1d, dest, fd, fs, VF0); }
		VuUpper MULi(Dest dest, Vf fd, Vf fs) { return Upper(0x1e, dest, fd, fs, VF0); }
		VuUpper MINIi(Dest dest, Vf fd, Vf fs) { return Upper(0x1f, dest, fd, fs, VF0); }
		VuUpper ADDq(Dest dest, Vf fd, Vf fs) { return Upper(0x20, dest, fd, fs, VF0); }
		VuUpper MADDq(Dest dest, Vf fd, Vf fs) { return Upper(0x21, dest, fd, fs, VF0); }
		VuUpper ADDi(Dest dest, Vf fd, Vf fs) { return Upper(0x22, dest, fd, fs, VF0); }
		VuUpper MADDi(Dest dest, Vf fd, Vf fs) { return Upper(0x23, dest, fd, fs, VF0); }
		VuUpper SUBq(Dest dest, Vf fd, Vf fs) { return Upper(0x24, dest, fd, fs, VF0); }
		VuUpper MSUBq(Dest dest, Vf fd, Vf fs) { return Upper(0x25, dest, fd, fs, VF0); }
		VuUpper SUBi(Dest dest, Vf fd, Vf fs) { return Upper(0x26, dest, fd, fs, VF0); }
		VuUpper MSUBi(Dest dest, Vf fd, Vf fs) { return Upper(0x27, dest, fd, fs, VF0); }

		VuUpper ADD(Dest dest, Vf fd, Vf fs, Vf ft) { return Upper(0x28, dest, fd, fs, ft); }
		VuUpper MADD(Dest dest, Vf fd, Vf fs, Vf ft) { return Upper(0x29, dest, fd, fs, ft); }
		VuUpper MUL(Dest dest, Vf fd, Vf fs, Vf ft) { return Upper(0x2a, dest, fd, fs, ft); }
		VuUpper MAX(Dest dest, Vf fd, Vf fs, Vf ft) { return Upper(0x2b, dest, fd, fs, ft); }
		VuUpper SUB(Dest dest, Vf fd, Vf fs, Vf ft) { return Upper(0x2c, dest, fd, fs, ft); }
		VuUpper MSUB(Dest dest, Vf fd, Vf fs, Vf ft) { return Upper(0x2d, dest, fd, fs, ft); }
		// The dest mask comes last here, unlike in the neighbouring builders, so that the
		// declaration can give it a default of XYZ. CLIP and OPMULA follow the same pattern.
		VuUpper OPMSUB(Vf fd, Vf fs, Vf ft, Dest dest) { return Upper(0x2e, dest, fd, fs, ft); }
		VuUpper MINI(Dest dest, Vf fd, Vf fs, Vf ft) { return Upper(0x2f, dest, fd, fs, ft); }

		VuUpper ADDAbc(Dest dest, Vf fs, Vf ft, Lane bc) { return UpperSpecial(0x00 + LaneOf(bc), dest, fs, ft); }
		VuUpper SUBAbc(Dest dest, Vf fs, Vf ft, Lane bc) { return UpperSpecial(0x04 + LaneOf(bc), dest, fs, ft); }
		VuUpper MADDAbc(Dest dest, Vf fs, Vf ft, Lane bc) { return UpperSpecial(0x08 + LaneOf(bc), dest, fs, ft); }
		VuUpper MSUBAbc(Dest dest, Vf fs, Vf ft, Lane bc) { return UpperSpecial(0x0c + LaneOf(bc), dest, fs, ft); }
		// The conversions and ABS write ft and read fs. Their parameters follow assembly order,
		// destination first, so the two registers are swapped when passed on to UpperSpecial.
		VuUpper ITOF0(Dest dest, Vf ft, Vf fs) { return UpperSpecial(0x10, dest, fs, ft); }
		VuUpper ITOF4(Dest dest, Vf ft, Vf fs) { return UpperSpecial(0x11, dest, fs, ft); }
		VuUpper ITOF12(Dest dest, Vf ft, Vf fs) { return UpperSpecial(0x12, dest, fs, ft); }
		VuUpper ITOF15(Dest dest, Vf ft, Vf fs) { return UpperSpecial(0x13, dest, fs, ft); }
		VuUpper FTOI0(Dest dest, Vf ft, Vf fs) { return UpperSpecial(0x14, dest, fs, ft); }
		VuUpper FTOI4(Dest dest, Vf ft, Vf fs) { return UpperSpecial(0x15, dest, fs, ft); }
		VuUpper FTOI12(Dest dest, Vf ft, Vf fs) { return UpperSpecial(0x16, dest, fs, ft); }
		VuUpper FTOI15(Dest dest, Vf ft, Vf fs) { return UpperSpecial(0x17, dest, fs, ft); }
		VuUpper MULAbc(Dest dest, Vf fs, Vf ft, Lane bc) { return UpperSpecial(0x18 + LaneOf(bc), dest, fs, ft); }
		VuUpper MULAq(Dest dest, Vf fs) { return UpperSpecial(0x1c, dest, fs, VF0); }
		VuUpper ABS(Dest dest, Vf ft, Vf fs) { return UpperSpecial(0x1d, dest, fs, ft); }
		VuUpper MULAi(Dest dest, Vf fs) { return UpperSpecial(0x1e, dest, fs, VF0); }
		VuUpper CLIP(Vf fs, Vf ft, Dest dest) { return UpperSpecial(0x1f, dest, fs, ft); }
		VuUpper ADDAq(Dest dest, Vf fs) { return UpperSpecial(0x20, dest, fs, VF0); }
		VuUpper MADDAq(Dest dest, Vf fs) { return UpperSpecial(0x21, dest, fs, VF0); }
		VuUpper ADDAi(Dest dest, Vf fs) { return UpperSpecial(0x22, dest, fs, VF0); }
		VuUpper MADDAi(Dest dest, Vf fs) { return UpperSpecial(0x23, dest, fs, VF0); }
		VuUpper SUBAq(Dest dest, Vf fs) { return UpperSpecial(0x24, dest, fs, VF0); }
		VuUpper MSUBAq(Dest dest, Vf fs) { return UpperSpecial(0x25, dest, fs, VF0); }
		VuUpper SUBAi(Dest dest, Vf fs) { return UpperSpecial(0x26, dest, fs, VF0); }
		VuUpper MSUBAi(Dest dest, Vf fs) { return UpperSpecial(0x27, dest, fs, VF0); }
		VuUpper ADDA(Dest dest, Vf fs, Vf ft) { return UpperSpecial(0x28, dest, fs, ft); }
		VuUpper MADDA(Dest dest, Vf fs, Vf ft) { return UpperSpecial(0x29, dest, fs, ft); }
		VuUpper MULA(Dest dest, Vf fs, Vf ft) { return UpperSpecial(0x2a, dest, fs, ft); }
		VuUpper SUBA(Dest dest, Vf fs, Vf ft) { return UpperSpecial(0x2c, dest, fs, ft); }
		VuUpper MSUBA(Dest dest, Vf fs, Vf ft) { return UpperSpecial(0x2d, dest, fs, ft); }
		VuUpper OPMULA(Vf fs, Vf ft, Dest dest) { return UpperSpecial(0x2e, dest, fs, ft); }
		// Comes out as 0x2ff: index 0x2f puts 11 in bits 6-10 and 3 in the low bits, with every
		// other field zero.
		VuUpper NOP() { return UpperSpecial(0x2f, NONE, VF0, VF0); }
		// Takes the word as it is, with no range checks, so a test can build encodings the
		// mnemonic builders cannot produce.
		VuUpper UpperWord(std::uint32_t word) { return {word}; }

		VuLower LQ(Dest dest, Vf ft, Vi is, std::int32_t imm11) { return Lower(0x00, DestField(dest) | Ft(ft) | Is(is) | Signed11(imm11)); }
		// The address register of a store goes into the it field, because fs already holds the
		// data; a load such as LQ keeps its address in is. SQI and SQD follow the same split.
		VuLower SQ(Dest dest, Vf fs, Vi it, std::int32_t imm11) { return Lower(0x01, DestField(dest) | It(it) | Fs(fs) | Signed11(imm11)); }
		VuLower ILW(Dest dest, Vi it, Vi is, std::int32_t imm11) { return Lower(0x04, DestField(dest) | It(it) | Is(is) | Signed11(imm11)); }
		VuLower ISW(Dest dest, Vi it, Vi is, std::int32_t imm11) { return Lower(0x05, DestField(dest) | It(it) | Is(is) | Signed11(imm11)); }

		VuLower IADDIU(Vi it, Vi is, std::uint32_t imm15)
		{
			if (imm15 > 0x7fff)
				ADD_FAILURE() << "imm15 " << imm15 << " out of range";
			// The fifteen bits do not fit in one run: bits 11-14 go to bits 21-24, where other
			// instructions keep the dest mask, and the low eleven stay at the bottom. For 0x801
			// that sets bit 21 and bit 0.
			return Lower(0x08, ((imm15 >> 11) & 0xf) << 21 | It(it) | Is(is) | (imm15 & 0x7ff));
		}

		VuLower ISUBIU(Vi it, Vi is, std::uint32_t imm15)
		{
			VuLower l = IADDIU(it, is, imm15);
			// Both instructions share one field layout, so only the seven opcode bits are
			// replaced. The range check on the immediate has already run inside IADDIU.
			l.word = (l.word & 0x01ffffff) | (0x09u << 25);
			return l;
		}

		namespace
		{
			// The immediate covers bits 0-23 and so overlaps all the register fields, which is why
			// the instructions built on it take no register operand.
			VuLower Imm24(std::uint32_t opcode, std::uint32_t imm24)
			{
				if (imm24 > 0xffffff)
					ADD_FAILURE() << "imm24 " << imm24 << " out of range";
				return Lower(opcode, imm24 & 0xffffff);
			}

			// Expects it_field already shifted into place by It, or 0 for FSSET, which has no
			// register. Bit 11 of the immediate moves to bit 21, so 0x800 sets only that bit and
			// leaves the low eleven clear.
			VuLower Imm12(std::uint32_t opcode, std::uint32_t it_field, std::uint32_t imm12)
			{
				if (imm12 > 0xfff)
					ADD_FAILURE() << "imm12 " << imm12 << " out of range";
				return Lower(opcode, ((imm12 >> 11) & 1) << 21 | it_field | (imm12 & 0x7ff));
			}
		} // namespace

		VuLower FCEQ(std::uint32_t imm24) { return Imm24(0x10, imm24); }
		VuLower FCSET(std::uint32_t imm24) { return Imm24(0x11, imm24); }
		VuLower FCAND(std::uint32_t imm24) { return Imm24(0x12, imm24); }
		VuLower FCOR(std::uint32_t imm24) { return Imm24(0x13, imm24); }
		VuLower FSEQ(Vi it, std::uint32_t imm12) { return Imm12(0x14, It(it), imm12); }
		VuLower FSSET(std::uint32_t imm12) { return Imm12(0x15, 0, imm12); }
		VuLower FSAND(Vi it, std::uint32_t imm12) { return Imm12(0x16, It(it), imm12); }
		VuLower FSOR(Vi it, std::uint32_t imm12) { return Imm12(0x17, It(it), imm12); }
		VuLower FMEQ(Vi it, Vi is) { return Lower(0x18, It(it) | Is(is)); }
		VuLower FMAND(Vi it, Vi is) { return Lower(0x1a, It(it) | Is(is)); }
		VuLower FMOR(Vi it, Vi is) { return Lower(0x1b, It(it) | Is(is)); }
		VuLower FCGET(Vi it) { return Lower(0x1c, It(it)); }

		VuLower B(VuTarget target) { return Branch(0x20, 0, target); }
		VuLower BAL(Vi it, VuTarget target) { return Branch(0x21, It(it), target); }
		// JR and JALR take their destination from a register at run time, so they go through Lower
		// instead of Branch and leave nothing for Finish to resolve.
		VuLower JR(Vi is) { return Lower(0x24, Is(is)); }
		VuLower JALR(Vi it, Vi is) { return Lower(0x25, It(it) | Is(is)); }
		VuLower IBEQ(Vi it, Vi is, VuTarget target) { return Branch(0x28, It(it) | Is(is), target); }
		VuLower IBNE(Vi it, Vi is, VuTarget target) { return Branch(0x29, It(it) | Is(is), target); }
		VuLower IBLTZ(Vi is, VuTarget target) { return Branch(0x2c, Is(is), target); }
		VuLower IBGTZ(Vi is, VuTarget target) { return Branch(0x2d, Is(is), target); }
		VuLower IBLEZ(Vi is, VuTarget target) { return Branch(0x2e, Is(is), target); }
		VuLower IBGEZ(Vi is, VuTarget target) { return Branch(0x2f, Is(is), target); }

		VuLower IADD(Vi id, Vi is, Vi it) { return LowerSpecial(0x30, It(it) | Is(is) | Id(id)); }
		VuLower ISUB(Vi id, Vi is, Vi it) { return LowerSpecial(0x31, It(it) | Is(is) | Id(id)); }

		VuLower IADDI(Vi it, Vi is, std::int32_t imm5)
		{
			if (imm5 < -16 || imm5 > 15)
				ADD_FAILURE() << "imm5 " << imm5 << " out of range";
			// The immediate occupies bits 6-10, where IADD has its id register, so the destination
			// is it. A value of -1 is stored as 31.
			return LowerSpecial(0x32, It(it) | Is(is) | (static_cast<std::uint32_t>(imm5) & 31) << 6);
		}

		VuLower IAND(Vi id, Vi is, Vi it) { return LowerSpecial(0x34, It(it) | Is(is) | Id(id)); }
		VuLower IOR(Vi id, Vi is, Vi it) { return LowerSpecial(0x35, It(it) | Is(is) | Id(id)); }

		VuLower MOVE(Dest dest, Vf ft, Vf fs) { return LowerSpecial2(0x30, DestField(dest) | Ft(ft) | Fs(fs)); }
		VuLower MR32(Dest dest, Vf ft, Vf fs) { return LowerSpecial2(0x31, DestField(dest) | Ft(ft) | Fs(fs)); }
		VuLower LQI(Dest dest, Vf ft, Vi is) { return LowerSpecial2(0x34, DestField(dest) | Ft(ft) | Is(is)); }
		VuLower SQI(Dest dest, Vf fs, Vi it) { return LowerSpecial2(0x35, DestField(dest) | It(it) | Fs(fs)); }
		VuLower LQD(Dest dest, Vf ft, Vi is) { return LowerSpecial2(0x36, DestField(dest) | Ft(ft) | Is(is)); }
		VuLower SQD(Dest dest, Vf fs, Vi it) { return LowerSpecial2(0x37, DestField(dest) | It(it) | Fs(fs)); }
		// Needs both lane selectors, as each operand is a single lane. They use the bits of the
		// dest mask, so there is no dest parameter.
		VuLower DIV(Vf fs, Lane fsf, Vf ft, Lane ftf) { return LowerSpecial2(0x38, Ftf(ftf) | Fsf(fsf) | Ft(ft) | Fs(fs)); }
		VuLower SQRT(Vf ft, Lane ftf) { return LowerSpecial2(0x39, Ftf(ftf) | Ft(ft)); }
		VuLower RSQRT(Vf fs, Lane fsf, Vf ft, Lane ftf) { return LowerSpecial2(0x3a, Ftf(ftf) | Fsf(fsf) | Ft(ft) | Fs(fs)); }
		VuLower WAITQ() { return LowerSpecial2(0x3b, 0); }
		VuLower MTIR(Vi it, Vf fs, Lane fsf) { return LowerSpecial2(0x3c, Fsf(fsf) | It(it) | Fs(fs)); }
		VuLower MFIR(Dest dest, Vf ft, Vi is) { return LowerSpecial2(0x3d, DestField(dest) | Ft(ft) | Is(is)); }
		VuLower ILWR(Dest dest, Vi it, Vi is) { return LowerSpecial2(0x3e, DestField(dest) | It(it) | Is(is)); }
		VuLower ISWR(Dest dest, Vi it, Vi is) { return LowerSpecial2(0x3f, DestField(dest) | It(it) | Is(is)); }
		VuLower RNEXT(Dest dest, Vf ft) { return LowerSpecial2(0x40, DestField(dest) | Ft(ft)); }
		VuLower RGET(Dest dest, Vf ft) { return LowerSpecial2(0x41, DestField(dest) | Ft(ft)); }
		VuLower RINIT(Vf fs, Lane fsf) { return LowerSpecial2(0x42, Fsf(fsf) | Fs(fs)); }
		VuLower RXOR(Vf fs, Lane fsf) { return LowerSpecial2(0x43, Fsf(fsf) | Fs(fs)); }
		VuLower MFP(Dest dest, Vf ft) { return LowerSpecial2(0x64, DestField(dest) | Ft(ft)); }
		VuLower XTOP(Vi it) { return LowerSpecial2(0x68, It(it)); }
		VuLower XITOP(Vi it) { return LowerSpecial2(0x69, It(it)); }
		VuLower XGKICK(Vi is) { return LowerSpecial2(0x6c, Is(is)); }
		// The builders from here to ESUM work on several lanes and take a dest mask with a default
		// in the declaration. Those from ESQRT on read one lane and put its selector in the same
		// bits.
		VuLower ESADD(Vf fs, Dest dest) { return LowerSpecial2(0x70, DestField(dest) | Fs(fs)); }
		VuLower ERSADD(Vf fs, Dest dest) { return LowerSpecial2(0x71, DestField(dest) | Fs(fs)); }
		VuLower ELENG(Vf fs, Dest dest) { return LowerSpecial2(0x72, DestField(dest) | Fs(fs)); }
		VuLower ERLENG(Vf fs, Dest dest) { return LowerSpecial2(0x73, DestField(dest) | Fs(fs)); }
		VuLower EATANxy(Vf fs, Dest dest) { return LowerSpecial2(0x74, DestField(dest) | Fs(fs)); }
		VuLower EATANxz(Vf fs, Dest dest) { return LowerSpecial2(0x75, DestField(dest) | Fs(fs)); }
		VuLower ESUM(Vf fs, Dest dest) { return LowerSpecial2(0x76, DestField(dest) | Fs(fs)); }
		VuLower ESQRT(Vf fs, Lane fsf) { return LowerSpecial2(0x78, Fsf(fsf) | Fs(fs)); }
		VuLower ERSQRT(Vf fs, Lane fsf) { return LowerSpecial2(0x79, Fsf(fsf) | Fs(fs)); }
		VuLower ERCPR(Vf fs, Lane fsf) { return LowerSpecial2(0x7a, Fsf(fsf) | Fs(fs)); }
		VuLower WAITP() { return LowerSpecial2(0x7b, 0); }
		VuLower ESIN(Vf fs, Lane fsf) { return LowerSpecial2(0x7c, Fsf(fsf) | Fs(fs)); }
		VuLower EATAN(Vf fs, Lane fsf) { return LowerSpecial2(0x7d, Fsf(fsf) | Fs(fs)); }
		VuLower EEXP(Vf fs, Lane fsf) { return LowerSpecial2(0x7e, Fsf(fsf) | Fs(fs)); }
		// Encodes as 0x8000033c. An all-zero lower word would not do as a filler, since opcode 0
		// is LQ.
		VuLower LowerNOP() { return MOVE(NONE, VF0, VF0); }
		VuLower LowerWord(std::uint32_t word) { return {word}; }
	} // namespace vu

	void VuProgram::Place(std::uint8_t* micro_memory, std::uint32_t size) const
	{
		// Computed in 64 bits so that a large start pair cannot wrap round and pass the size
		// check: 0x20000000 pairs times 8 bytes would be 0 in 32 bits.
		const std::uint64_t offset = static_cast<std::uint64_t>(start_pair) * 8;
		const std::uint64_t bytes = words.size() * sizeof(std::uint32_t);
		// The end may equal the size exactly: three pairs starting at pair 2 need 16 + 24 = 40
		// bytes. On failure nothing is written, and a null memory fails even for an empty program.
		if (!micro_memory || offset + bytes > size)
		{
			ADD_FAILURE() << "the VU program does not fit micro memory";
			return;
		}
		// An empty vector may return a null data pointer, which memcpy must not be given even for
		// zero bytes.
		if (bytes != 0)
			std::memcpy(micro_memory + offset, words.data(), bytes);
	}

	VuAssembler::VuAssembler(std::uint32_t start_pair) : m_start(start_pair) {}

	// The id is the label's index in m_labels, so a label only has meaning for the assembler that
	// created it.
	VuLabel VuAssembler::NewLabel()
	{
		m_labels.push_back(UNBOUND);
		return VuLabel{static_cast<std::uint32_t>(m_labels.size() - 1)};
	}

	void VuAssembler::Bind(VuLabel label)
	{
		if (label.id >= m_labels.size())
		{
			ADD_FAILURE() << "unknown VU label";
			return;
		}
		// Stores an absolute pair index, start included. Binding the same label again moves it,
		// and since branches are resolved in Finish, all of them then use the last position.
		m_labels[label.id] = CurrentPair();
	}

	void VuAssembler::Pair(VuUpper upper, VuLower lower)
	{
		// The fixup must be recorded before the words are pushed, while CurrentPair still names
		// this pair; afterwards every offset would be off by one.
		if (lower.has_target)
			m_fixups.push_back({CurrentPair(), lower.target});
		m_words.push_back(lower.word);
		m_words.push_back(upper.word);
	}

	void VuAssembler::PairI(VuUpper upper, std::uint32_t immediate)
	{
		m_words.push_back(immediate);
		m_words.push_back(upper.I().word);
	}

	// Passes the bit pattern on, not the converted value: 1.0f is stored as 0x3f800000. Call it
	// with a float or an unsigned argument, as a plain int or double literal is ambiguous between
	// the two overloads.
	void VuAssembler::PairI(VuUpper upper, float immediate)
	{
		PairI(upper, std::bit_cast<std::uint32_t>(immediate));
	}

	// Counts from the start of micro memory, not from the first emitted pair, so it can be
	// compared with absolute targets.
	std::uint32_t VuAssembler::CurrentPair() const
	{
		return m_start + static_cast<std::uint32_t>(m_words.size() / 2);
	}

	// Patches m_words in place and returns a copy. A branch that cannot be resolved is reported
	// and skipped, which leaves its offset bits as they were, so one run can report several bad
	// branches.
	VuProgram VuAssembler::Finish()
	{
		// A branch counts its offset in pairs from its delay slot.
		for (const Fixup& f : m_fixups)
		{
			std::uint32_t target = f.target.pair;
			if (f.target.label != VuTarget::NO_LABEL)
			{
				if (f.target.label >= m_labels.size() || m_labels[f.target.label] == UNBOUND)
				{
					ADD_FAILURE() << "unbound VU label";
					continue;
				}
				target = m_labels[f.target.label];
			}
			// Signed 64-bit arithmetic keeps backward branches negative. A branch at pair 3 to a
			// label at pair 1 gives 1 - (3 + 1) = -3, stored as 0x7fd.
			const std::int64_t offset = static_cast<std::int64_t>(target) - (static_cast<std::int64_t>(f.pair) + 1);
			if (offset < -1024 || offset > 1023)
			{
				ADD_FAILURE() << "VU branch out of reach";
				continue;
			}
			// Fixups hold absolute pair indices while m_words begins at m_start, hence the
			// subtraction. The even slot of a pair is its lower word, the one that holds the
			// branch.
			std::uint32_t& word = m_words[(f.pair - m_start) * 2];
			word = (word & ~0x7ffu) | (static_cast<std::uint32_t>(offset) & 0x7ff);
		}
		return VuProgram{m_start, m_words};
	}

	std::string DisassembleVuUpper(std::uint32_t word)
	{
		static const char* const MAIN[64] = {"ADDx", "ADDy", "ADDz", "ADDw", "SUBx", "SUBy", "SUBz", "SUBw", "MADDx", "MADDy", "MADDz",
			"MADDw", "MSUBx", "MSUBy", "MSUBz", "MSUBw", "MAXx", "MAXy", "MAXz", "MAXw", "MINIx", "MINIy", "MINIz", "MINIw", "MULx",
			"MULy", "MULz", "MULw", "MULq", "MAXi", "MULi", "MINIi", "ADDq", "MADDq", "ADDi", "MADDi", "SUBq", "MSUBq", "SUBi", "MSUBi",
			"ADD", "MADD", "MUL", "MAX", "SUB", "MSUB", "OPMSUB", "MINI", nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
			nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
		// Rows are bits 6-10 and columns bits 0-1, the same split as in UpperSpecial. The word
		// 0x2ff has row 11 and column 3, which is NOP.
		static const char* const SPECIAL[12][4] = {{"ADDAx", "ADDAy", "ADDAz", "ADDAw"}, {"SUBAx", "SUBAy", "SUBAz", "SUBAw"},
			{"MADDAx", "MADDAy", "MADDAz", "MADDAw"}, {"MSUBAx", "MSUBAy", "MSUBAz", "MSUBAw"}, {"ITOF0", "ITOF4", "ITOF12", "ITOF15"},
			{"FTOI0", "FTOI4", "FTOI12", "FTOI15"}, {"MULAx", "MULAy", "MULAz", "MULAw"}, {"MULAq", "ABS", "MULAi", "CLIP"},
			{"ADDAq", "MADDAq", "ADDAi", "MADDAi"}, {"SUBAq", "MSUBAq", "SUBAi", "MSUBAi"}, {"ADDA", "MADDA", "MULA", nullptr},
			{"SUBA", "MSUBA", "OPMULA", "NOP"}};
		const std::uint32_t op = word & 63;
		const char* name = MAIN[op];
		if (op >= 60)
		{
			// Five bits allow 32 rows but the table has 12, so the bound check must come before
			// the lookup.
			const std::uint32_t slot = (word >> 6) & 31;
			name = slot < 12 ? SPECIAL[slot][word & 3] : nullptr;
		}
		std::string flags;
		// The first element is written as a std::pair because the braced ones after it take their
		// type from it. The list order is also the order of the letters in the output.
		for (const auto& [bit, letter] : {std::pair{31u, 'I'}, {30u, 'E'}, {29u, 'M'}, {28u, 'D'}, {27u, 'T'}})
			if (word & (1u << bit))
				flags += letter;
		static const char* const DEST[16] = {"", "w", "z", "zw", "y", "yw", "yz", "yzw", "x", "xw", "xz", "xzw", "xy", "xyw", "xyz", "xyzw"};
		// The fields are printed raw, whatever the instruction uses. For special opcodes the fd
		// number is really the table row, so NOP shows fd11.
		return fmt::format("{}.{} fd{} fs{} ft{}{}{}", name ? name : "(unknown)", DEST[(word >> 21) & 15], (word >> 6) & 31,
			(word >> 11) & 31, (word >> 16) & 31, flags.empty() ? "" : " ", flags);
	}

	std::string DisassembleVuLower(std::uint32_t word)
	{
		const std::uint32_t op = word >> 25;
		const std::uint32_t mask = (word >> 21) & 15;
		const std::uint32_t t = (word >> 16) & 31;
		const std::uint32_t s = (word >> 11) & 31;
		// Moving bit 10 up to the sign bit and shifting back as a signed value extends the sign:
		// 0x7fd reads as -3.
		const std::int32_t imm11 = static_cast<std::int32_t>(word << 21) >> 21;
		static const char* const MAIN[0x20] = {"LQ", "SQ", nullptr, nullptr, "ILW", "ISW", nullptr, nullptr, "IADDIU", "ISUBIU",
			nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, "FCEQ", "FCSET", "FCAND", "FCOR", "FSEQ", "FSSET", "FSAND", "FSOR",
			"FMEQ", nullptr, "FMAND", "FMOR", "FCGET", nullptr, nullptr, nullptr};
		if (op < 0x20 && MAIN[op])
			return fmt::format("{} mask{:x} t{} s{} imm {:#x} ({})", MAIN[op], mask, t & 15, s & 15, word & 0x7ff, imm11);
		// Branches and jumps have opcodes from 0x20 up, outside the name table, so they appear by
		// number: IBNE prints as lower op 0x29.
		if (op != 0x40)
			return fmt::format("lower op {:#x}", op);
		const std::uint32_t special = word & 63;
		if (special < 60)
		{
			static const char* const INT[6] = {"IADD", "ISUB", "IADDI", nullptr, "IAND", "IOR"};
			if (special >= 0x30 && special < 0x36 && INT[special - 0x30])
				return fmt::format("{} d{} s{} t{} (imm5 {})", INT[special - 0x30], (word >> 6) & 15, s & 15, t & 15,
					static_cast<std::int32_t>(word << 21) >> 27);
			return fmt::format("lower special {:#x}", special);
		}
		// Indexed the other way round from the upper table: low two bits first, then bits 6-10.
		// Keep all 32 entries in every row, since an omitted one would be a null pointer and the
		// name test below dereferences it.
		static const char* const SUB[4][32] = {
			{"", "", "", "", "", "", "", "", "", "", "", "", "MOVE", "LQI", "DIV", "MTIR", "RNEXT", "", "", "", "", "", "", "", "", "MFP",
				"XTOP", "XGKICK", "ESADD", "EATANxy", "ESQRT", "ESIN"},
			{"", "", "", "", "", "", "", "", "", "", "", "", "MR32", "SQI", "SQRT", "MFIR", "RGET", "", "", "", "", "", "", "", "", "",
				"XITOP", "", "ERSADD", "EATANxz", "ERSQRT", "EATAN"},
			{"", "", "", "", "", "", "", "", "", "", "", "", "", "LQD", "RSQRT", "ILWR", "RINIT", "", "", "", "", "", "", "", "", "", "",
				"", "ELENG", "ESUM", "ERCPR", "EEXP"},
			{"", "", "", "", "", "", "", "", "", "", "", "", "", "SQD", "WAITQ", "ISWR", "RXOR", "", "", "", "", "", "", "", "", "", "",
				"", "ERLENG", "", "WAITP", ""},
		};
		const char* const name = SUB[word & 3][(word >> 6) & 31];
		if (!*name)
			return fmt::format("lower sub {} slot {:#x}", word & 3, (word >> 6) & 31);
		// fsf and ftf are the two halves of the same bits as the mask, so a mask of f also shows
		// fsf 3 and ftf 3. Which reading applies depends on the instruction.
		return fmt::format("{} mask{:x} t{} s{} (fsf {} ftf {})", name, mask, t, s, (word >> 21) & 3, (word >> 23) & 3);
	}

	std::string DisassembleVuProgram(const VuProgram& program)
	{
		std::string text;
		for (std::uint32_t n = 0; n < program.Pairs(); n++)
		{
			const std::uint32_t lower = program.words[2 * n];
			const std::uint32_t upper = program.words[2 * n + 1];
			const std::string lowerText = (upper & (1u << 31)) ? fmt::format("I = {:08x}", lower) : DisassembleVuLower(lower);
			text += fmt::format("{:4}: {:08x} {:08x}  {:<32} | {}\n", program.start_pair + n, upper, lower, DisassembleVuUpper(upper), lowerText);
		}
		return text;
	}

	// The count goes through IADDIU, so it may be at most 0x7fff. The counter drops before it is
	// tested, so a count of 3 takes three rounds, and the count should be at least 1. The counter
	// must not be vi(0), which always reads as zero.
	void EmitVuCountdown(VuAssembler& a, Vi counter, std::uint32_t count)
	{
		using namespace vu;
		a.Pair(NOP(), IADDIU(counter, vi(0), count));
		const VuLabel loop = a.NewLabel();
		a.Bind(loop);
		a.Pair(NOP(), ISUBIU(counter, counter, 1));
		// Keeps the decrement and the branch apart, since a VU branch placed right after an
		// integer write to its register can still see the old value.
		a.Pair(NOP());
		a.Pair(NOP(), IBNE(counter, vi(0), loop));
		// Fills the branch's delay slot, which runs in every round. Without it, the first pair the
		// caller emits next would be repeated with the loop.
		a.Pair(NOP());
	}
} // namespace kvex::test
