/*
 * Works out, for one block of EE instructions, which registers are live around each instruction
 * and which COP2 instructions need VU0 flag or synchronisation marks. eeAnalyseBlock reads the
 * words and runs eeBackwardPass, which walks from the last instruction to the first and lets
 * eeScanRegisterUse and its per-opcode decoders apply reads and writes through Scan. With n
 * instructions there are n + 1 records: records[k] holds the state before instruction k and
 * records[k + 1] the state after it. Only when the block holds COP2 work do the forward passes
 * follow, adding their flags to the after records.
 */
#include "core/x86/ix86-32/iR5900Analysis.h"

#include "common/Logging.h"
#include "core/Config/OlvixConfig.h"
#include "core/EE/R5900.h"
#include "core/Memory/vtlb.h"
#include "core/VU/VU.h"

namespace
{
	// HI and LO take the slots behind the 32 general registers in the gpr array, so the same Scan
	// helpers serve them, and the register-0 test in those helpers never skips them.
	constexpr std::uint32_t HI = 32;
	constexpr std::uint32_t LO = 33;
	// FPU ACC in the fpr array; VU0 ACC and I in the vf array.
	constexpr std::uint32_t FPU_ACC = 32;
	constexpr std::uint32_t VU_ACC = 32;
	constexpr std::uint32_t VU_I = 33;

	// Example for the field helpers: 0x00A62021 (addu r4, r5, r6) gives Op 0, Rs 5, Rt 6, Rd 4, Sa
	// 0 and Funct 33.
	constexpr std::uint32_t Op(std::uint32_t c) { return c >> 26; }
	constexpr std::uint32_t Rs(std::uint32_t c) { return (c >> 21) & 31; }
	constexpr std::uint32_t Rt(std::uint32_t c) { return (c >> 16) & 31; }
	constexpr std::uint32_t Rd(std::uint32_t c) { return (c >> 11) & 31; }
	constexpr std::uint32_t Sa(std::uint32_t c) { return (c >> 6) & 31; }
	constexpr std::uint32_t Funct(std::uint32_t c) { return c & 63; }
	// COP1 and COP2 register fields.
	constexpr std::uint32_t Ft(std::uint32_t c) { return (c >> 16) & 31; }
	constexpr std::uint32_t Fs(std::uint32_t c) { return (c >> 11) & 31; }
	constexpr std::uint32_t Fd(std::uint32_t c) { return (c >> 6) & 31; }
	// VU integer registers number 16, so these fields keep four bits where the vector fields keep
	// five.
	constexpr std::uint32_t It(std::uint32_t c) { return (c >> 16) & 15; }
	constexpr std::uint32_t Is(std::uint32_t c) { return (c >> 11) & 15; }
	constexpr std::uint32_t Id(std::uint32_t c) { return (c >> 6) & 15; }

	// The top bit of the rs field. Set, the word is a VU0 macro operation decoded by its low bits;
	// clear, it is a transfer or a branch selected by rs.
	constexpr std::uint32_t COP2_MACRO_BIT = 1u << 25;

	// Only logs. No register effect is recorded, so the before record keeps the liveness copied
	// from the after record, as if the instruction touched nothing.
	void Unknown(const char* decoder, std::uint32_t code)
	{
		Logging::InfoWarningPrintf("Unknown R5900 %s: %08X", decoder, code);
	}

	// The effects of one instruction on its two records, in the order they are applied.
	class Scan
	{
	public:
		Scan(InstRegInfo* before, InstRegInfo* after) : b(*before), a(*after) {}

		// A 64-bit write ends the life of the old value, so the before record loses its live, wide
		// and used bits. Callers must apply an instruction's writes before its reads: for addu r4,
		// r4, r5, W(4) clears r4 and R(4) then makes it live again, while the reverse order would
		// lose the read. Register 0 is hardwired to zero and is not tracked.
		void W(std::uint32_t r)
		{
			if (r == 0)
				return;
			b.gpr[r] &= ~(REG_LIVE | REG_WIDE | REG_USED);
			LastUse(a.gpr[r]);
			a.gpr[r] |= REG_USED;
			_addInstRegAccess(&a, INSTREG_GPR, static_cast<std::uint8_t>(r), true);
		}
		// Unlike W, this leaves REG_WIDE in the before record as it was and sets it in the after
		// record.
		void W128(std::uint32_t r)
		{
			if (r == 0)
				return;
			b.gpr[r] &= ~(REG_LIVE | REG_USED);
			LastUse(a.gpr[r]);
			a.gpr[r] |= REG_USED | REG_WIDE;
			_addInstRegAccess(&a, INSTREG_GPR, static_cast<std::uint8_t>(r), true);
		}
		// A write of the upper half only (HI1/LO1, PMFHL's destination): the lower half lives on.
		void WH(std::uint32_t r)
		{
			if (r == 0)
				return;
			// REG_LIVE is not cleared here, because the untouched lower half still carries the old
			// value past this instruction.
			b.gpr[r] |= REG_USED | REG_WIDE;
			LastUse(a.gpr[r]);
			a.gpr[r] |= REG_LIVE | REG_USED | REG_WIDE;
			_addInstRegAccess(&a, INSTREG_GPR, static_cast<std::uint8_t>(r), true);
		}
		// The before record is assigned, not ORed, so a 64-bit read also drops REG_WIDE there, and
		// the next line but one drops it from the after record. R128 ORs instead and sets the bit
		// on both sides.
		void R(std::uint32_t r)
		{
			if (r == 0)
				return;
			b.gpr[r] = REG_LIVE | REG_USED;
			LastUse(a.gpr[r]);
			a.gpr[r] = static_cast<std::uint8_t>((a.gpr[r] & ~REG_WIDE) | REG_USED);
			_addInstRegAccess(&a, INSTREG_GPR, static_cast<std::uint8_t>(r), false);
		}
		void R128(std::uint32_t r)
		{
			if (r == 0)
				return;
			b.gpr[r] |= REG_LIVE | REG_WIDE | REG_USED;
			LastUse(a.gpr[r]);
			a.gpr[r] |= REG_WIDE | REG_USED;
			_addInstRegAccess(&a, INSTREG_GPR, static_cast<std::uint8_t>(r), false);
		}

		void WF(std::uint32_t r) { Write(b.fpr, a.fpr, INSTREG_FPR, r); }
		void RF(std::uint32_t r) { Read(b.fpr, a.fpr, INSTREG_FPR, r); }
		void WV(std::uint32_t r) { Write(b.vf, a.vf, INSTREG_VF, r); }
		void RV(std::uint32_t r) { Read(b.vf, a.vf, INSTREG_VF, r); }
		void WI(std::uint32_t r) { Write(b.vi, a.vi, INSTREG_VI, r); }
		void RI(std::uint32_t r) { Read(b.vi, a.vi, INSTREG_VI, r); }

		// Every register live before the instruction (SYSCALL, BREAK).
		void ResetBefore()
		{
			// Changes the before record only; what later instructions noted in the after record
			// stays.
			_clearInstRegInfo(&b);
			b.flags = 0;
		}

	private:
		// The walk goes backwards, so a register without REG_USED in the after record has no later
		// use of its present value, and this access is the last one. It must run before the caller
		// sets REG_USED, or the test could never succeed. Within one instruction the first helper
		// to touch a register decides, since that helper sets REG_USED.
		static void LastUse(std::uint8_t& bits)
		{
			if (!(bits & REG_USED))
				bits |= REG_LASTUSE;
		}
		// FPU, VF and VI registers have no wide form here, and there is no register-0 test: index
		// 0 is tracked like the others.
		void Write(std::uint8_t* before, std::uint8_t* after, std::uint8_t type, std::uint32_t r)
		{
			before[r] &= ~(REG_LIVE | REG_USED);
			LastUse(after[r]);
			after[r] |= REG_USED;
			_addInstRegAccess(&a, type, static_cast<std::uint8_t>(r), true);
		}
		void Read(std::uint8_t* before, std::uint8_t* after, std::uint8_t type, std::uint32_t r)
		{
			before[r] |= REG_LIVE | REG_USED;
			LastUse(after[r]);
			after[r] |= REG_USED;
			_addInstRegAccess(&a, type, static_cast<std::uint8_t>(r), false);
		}

		InstRegInfo& b;
		InstRegInfo& a;
	};

	void ScanCop2Macro(std::uint32_t c, Scan& s)
	{
		const std::uint32_t fd = Fd(c), fs = Fs(c), ft = Ft(c);
		switch (Funct(c))
		{
			case 0: case 1: case 2: case 3: case 4: case 5: case 6: case 7:
			case 16: case 17: case 18: case 19: case 20: case 21: case 22: case 23: case 24: case 25: case 26: case 27:
			case 40: case 42: case 43: case 44: case 47:
				// A VU vector operation writes only the fields its destination mask selects.
				// Reading fd as well keeps the old value live, since unselected fields survive the
				// write.
				s.WV(fd), s.RV(fs), s.RV(ft), s.RV(fd);
				break;
			case 8: case 9: case 10: case 11: case 12: case 13: case 14: case 15:
			case 41: case 45: case 46:
				s.WV(fd), s.RV(fs), s.RV(ft), s.RV(VU_ACC), s.RV(fd);
				break;
			case 28: case 32: case 36:
				s.WV(fd), s.RV(fs);
				break;
			case 29: case 30: case 31: case 34: case 38:
				s.WV(fd), s.RV(fs), s.RV(VU_I);
				break;
			case 33: case 37:
				s.WV(fd), s.RV(fs), s.RV(VU_ACC);
				break;
			case 35: case 39:
				s.WV(fd), s.RV(fs), s.RV(VU_ACC), s.RV(VU_I);
				break;
			case 48: case 49: case 50: case 52: case 53:
				s.WI(Id(c)), s.RI(Is(c)), s.RI(It(c)), s.RI(Id(c));
				break;
			case 56: case 57:
				break;
			case 60: case 61: case 62: case 63:
			{
				// The second opcode table is selected by funct 60 to 63; its index joins the sa
				// field with the two low bits. Example: sa 7 with low bits 3 gives 7 * 4 + 3 = 31,
				// the CLIP entry.
				const std::uint32_t index = Sa(c) * 4 + (c & 3);
				switch (index)
				{
					case 0: case 1: case 2: case 3: case 4: case 5: case 6: case 7:
					case 8: case 9: case 10: case 11: case 12: case 13: case 14: case 15:
					case 24: case 25: case 26: case 27: case 40: case 41: case 42: case 44: case 45: case 46:
						s.WV(VU_ACC), s.RV(fs), s.RV(ft), s.RV(VU_ACC);
						break;
					case 16: case 17: case 18: case 19: case 20: case 21: case 22: case 23: case 29: case 48: case 49:
						s.WV(ft), s.RV(fs), s.RV(ft);
						break;
					case 28: case 32: case 33: case 36: case 37:
						s.WV(VU_ACC), s.RV(fs), s.RV(VU_ACC);
						break;
					case 30: case 34: case 35: case 38: case 39:
						s.WV(VU_ACC), s.RV(fs), s.RV(VU_I), s.RV(VU_ACC);
						break;
					case 31: case 66: case 67:
						s.RV(fs);
						break;
					case 47: case 59:
						break;
					case 52: case 54:
						// LQI and LQD step their address register, so it is written as well as
						// read; SQI and SQD below do the same with the other integer field.
						s.WV(ft), s.WI(Is(c)), s.RI(Is(c)), s.RV(ft);
						break;
					case 53: case 55:
						s.WI(It(c)), s.RI(It(c)), s.RV(fs);
						break;
					case 56: case 58:
						s.RV(fs), s.RV(ft);
						break;
					case 57:
						s.RV(ft);
						break;
					case 60:
						s.WI(It(c)), s.RV(fs);
						break;
					case 61:
						s.WV(ft), s.RI(Is(c));
						break;
					case 62:
						s.WI(It(c)), s.RI(Is(c));
						break;
					case 63:
						s.RI(Is(c)), s.RI(It(c));
						break;
					case 64: case 65:
						s.WV(ft);
						break;
					default:
						Unknown("COP2 SPEC2", c);
						break;
				}
				break;
			}
			default:
				Unknown("COP2 SPEC1", c);
				break;
		}
	}

	// Three-operand multimedia forms.
	void Wide3(std::uint32_t c, Scan& s)
	{
		s.W128(Rd(c)), s.R128(Rs(c)), s.R128(Rt(c));
	}
	void Wide2(std::uint32_t c, Scan& s)
	{
		s.W128(Rd(c)), s.R128(Rt(c));
	}
	// Multiply-adds of MMI2/MMI3: rd, LO and HI from rs, rt, LO and HI.
	void WideMultiplyAdd(std::uint32_t c, Scan& s)
	{
		s.W128(Rd(c)), s.W128(LO), s.W128(HI), s.R128(Rs(c)), s.R128(Rt(c)), s.R128(LO), s.R128(HI);
	}
	void WideMultiply(std::uint32_t c, Scan& s)
	{
		s.W128(Rd(c)), s.W128(LO), s.W128(HI), s.R128(Rs(c)), s.R128(Rt(c));
	}
	void WideDivide(std::uint32_t c, Scan& s)
	{
		s.W128(LO), s.W128(HI), s.R128(Rs(c)), s.R128(Rt(c));
	}
} // namespace

void eeScanRegisterUseSPECIAL(std::uint32_t c, InstRegInfo* before, InstRegInfo* after)
{
	Scan s(before, after);
	switch (Funct(c))
	{
		case 0: case 2: case 3: case 56: case 58: case 59: case 60: case 62: case 63:
			s.W(Rd(c)), s.R(Rt(c));
			break;
		case 4: case 6: case 7: case 20: case 22: case 23:
		case 32: case 33: case 34: case 35: case 36: case 37: case 38: case 39:
		case 42: case 43: case 44: case 45: case 46: case 47:
			s.W(Rd(c)), s.R(Rs(c)), s.R(Rt(c));
			break;
		case 10: case 11:
			// MOVZ and MOVN keep rd when they do not move: its old value is read.
			s.W(Rd(c)), s.R(Rs(c)), s.R(Rt(c)), s.R(Rd(c));
			break;
		case 8: case 41: case 48: case 49: case 50: case 51: case 52: case 54:
			s.R(Rs(c));
			break;
		case 9:
			s.W(Rd(c)), s.R(Rs(c));
			break;
		case 12: case 13:
			s.ResetBefore();
			break;
		case 15:
			break;
		case 16:
			s.W(Rd(c)), s.R(HI);
			break;
		case 18:
			s.W(Rd(c)), s.R(LO);
			break;
		case 17:
			s.W(HI), s.R(Rs(c));
			break;
		case 19:
			s.W(LO), s.R(Rs(c));
			break;
		case 24: case 25:
			// The EE forms of MULT and MULTU also copy the new LO to rd. When rd is 0, W ignores
			// it and only LO and HI are recorded.
			s.W(Rd(c)), s.W(LO), s.W(HI), s.R(Rs(c)), s.R(Rt(c));
			break;
		case 26: case 27:
			s.W(LO), s.W(HI), s.R(Rs(c)), s.R(Rt(c));
			break;
		case 40:
			s.W(Rd(c));
			break;
		default:
			Unknown("SPECIAL", c);
			break;
	}
}

void eeScanRegisterUseREGIMM(std::uint32_t c, InstRegInfo* before, InstRegInfo* after)
{
	Scan s(before, after);
	switch (Rt(c))
	{
		case 0: case 1: case 2: case 3:
		case 8: case 9: case 10: case 11: case 12: case 14:
		case 16: case 17: case 18: case 19: case 24: case 25:
			s.R(Rs(c));
			break;
		default:
			Unknown("REGIMM", c);
			break;
	}
}

void eeScanRegisterUseCOP0(std::uint32_t c, InstRegInfo* before, InstRegInfo* after)
{
	Scan s(before, after);
	switch (Rs(c))
	{
		case 0: case 2:
			s.W(Rt(c));
			break;
		case 4: case 6:
			s.R(Rt(c));
			break;
		case 8: case 16:
			break;
		default:
			Unknown("COP0", c);
			break;
	}
}

void eeScanRegisterUseCOP1(std::uint32_t c, InstRegInfo* before, InstRegInfo* after)
{
	Scan s(before, after);
	const std::uint32_t fd = Fd(c), fs = Fs(c), ft = Ft(c);
	switch (Rs(c))
	{
		case 0:
			s.W(Rt(c)), s.RF(fs);
			return;
		case 2:
			s.W(Rt(c));
			return;
		case 4:
			s.WF(fs), s.R(Rt(c));
			return;
		case 6:
			s.R(Rt(c));
			return;
		case 8:
			return;
		case 16:
			switch (Funct(c))
			{
				case 0: case 1: case 2: case 3: case 40: case 41:
					s.WF(fd), s.RF(fs), s.RF(ft);
					return;
				case 4: case 22:
					s.WF(fd), s.RF(ft);
					return;
				case 5: case 6: case 7: case 36:
					s.WF(fd), s.RF(fs);
					return;
				case 24: case 25: case 26:
					s.WF(FPU_ACC), s.RF(fs), s.RF(ft);
					return;
				case 28: case 29:
					s.WF(fd), s.RF(fs), s.RF(ft), s.RF(FPU_ACC);
					return;
				case 30: case 31:
					s.WF(FPU_ACC), s.RF(fs), s.RF(ft), s.RF(FPU_ACC);
					return;
				case 48:
					return;
				case 50: case 52: case 54:
					s.RF(fs), s.RF(ft);
					return;
				default:
					break;
			}
			break;
		case 20:
			if (Funct(c) == 32)
			{
				s.WF(fd), s.RF(fs);
				return;
			}
			break;
		default:
			break;
	}
	// Recognised forms return from the switches above, so only words that matched no case arrive
	// here.
	Unknown("COP1", c);
}

void eeScanRegisterUseCOP2(std::uint32_t c, InstRegInfo* before, InstRegInfo* after)
{
	Scan s(before, after);
	if (c & COP2_MACRO_BIT)
	{
		ScanCop2Macro(c, s);
		return;
	}
	// Control registers 16-31 are not tracked.
	constexpr std::uint32_t TRACKED_VI = 16;
	switch (Rs(c))
	{
		case 1:
			s.W128(Rt(c)), s.RV(Fs(c));
			break;
		case 2:
			s.W(Rt(c));
			if (Fs(c) < TRACKED_VI)
				s.RI(Fs(c));
			break;
		case 5:
			// QMTC2 replaces all four fields of the vector register, so its old value is not read.
			s.WV(Fs(c)), s.R128(Rt(c));
			break;
		case 6:
			if (Fs(c) < TRACKED_VI)
				s.WI(Fs(c));
			s.R(Rt(c));
			break;
		// Not reported as unknown: COP2 branches also land here, and they use no tracked register.
		default:
			break;
	}
}

void eeScanRegisterUseMMI(std::uint32_t c, InstRegInfo* before, InstRegInfo* after)
{
	Scan s(before, after);
	const std::uint32_t sa = Sa(c);
	switch (Funct(c))
	{
		case 0: case 1:
			// MADD and MADDU write rd (the new LO) as well.
			s.W(Rd(c)), s.W(LO), s.W(HI), s.R(Rs(c)), s.R(Rt(c)), s.R(LO), s.R(HI);
			break;
		case 4:
			// Writes before reads: rd = rs still reads rs.
			s.W(Rd(c)), s.R(Rs(c));
			break;
		case 8:
			if (sa <= 10 || (sa >= 16 && sa <= 27))
				Wide3(c, s);
			else if (sa == 30 || sa == 31)
				Wide2(c, s);
			else
				Unknown("MMI0", c);
			break;
		case 9:
			switch (sa)
			{
				case 0: case 4: case 16: case 17: case 20: case 21:
					WideMultiplyAdd(c, s);
					break;
				case 2: case 3: case 10: case 14: case 18: case 19:
					Wide3(c, s);
					break;
				case 8:
					s.W128(Rd(c)), s.R128(HI);
					break;
				case 9:
					s.W128(Rd(c)), s.R128(LO);
					break;
				case 12: case 28:
					WideMultiply(c, s);
					break;
				case 13: case 29:
					WideDivide(c, s);
					break;
				case 26: case 27: case 30: case 31:
					Wide2(c, s);
					break;
				default:
					Unknown("MMI2", c);
					break;
			}
			break;
		case 16:
			s.R128(HI), s.W(Rd(c));
			break;
		case 18:
			s.R128(LO), s.W(Rd(c));
			break;
		case 17:
			// The second pipeline's HI1 and LO1 are the upper halves of HI and LO. WH keeps the
			// lower half live, where W would declare it dead.
			s.WH(HI), s.R(Rs(c));
			break;
		case 19:
			s.WH(LO), s.R(Rs(c));
			break;
		case 24: case 25:
			s.W(Rd(c)), s.WH(LO), s.WH(HI), s.R(Rs(c)), s.R(Rt(c));
			break;
		case 26: case 27:
			s.WH(LO), s.WH(HI), s.R(Rs(c)), s.R(Rt(c));
			break;
		case 32: case 33:
			s.W(Rd(c)), s.WH(LO), s.WH(HI), s.R(Rs(c)), s.R(Rt(c)), s.R128(LO), s.R128(HI);
			break;
		case 40:
			switch (sa)
			{
				case 2: case 3: case 4: case 6: case 7: case 10: case 16: case 17:
				case 18: case 20: case 21: case 22: case 24: case 25: case 26: case 27:
					Wide3(c, s);
					break;
				case 1: case 5:
					Wide2(c, s);
					break;
				default:
					Unknown("MMI1", c);
					break;
			}
			break;
		case 41:
			switch (sa)
			{
				case 0:
					WideMultiplyAdd(c, s);
					break;
				case 3: case 10: case 14: case 18: case 19:
					Wide3(c, s);
					break;
				case 8:
					s.W128(HI), s.R128(Rs(c));
					break;
				case 9:
					s.W128(LO), s.R128(Rs(c));
					break;
				case 12:
					WideMultiply(c, s);
					break;
				case 13:
					WideDivide(c, s);
					break;
				case 26: case 27: case 30:
					Wide2(c, s);
					break;
				default:
					Unknown("MMI3", c);
					break;
			}
			break;
		case 48:
			s.WH(Rd(c)), s.R128(LO), s.R128(HI);
			break;
		case 49:
			// PMTHL replaces only some of the words of LO and HI, so the old values must stay live
			// across it.
			s.WH(LO), s.WH(HI), s.R128(Rs(c));
			break;
		case 52: case 54: case 55: case 60: case 62: case 63:
			Wide2(c, s);
			break;
		default:
			Unknown("MMI", c);
			break;
	}
}

void eeScanRegisterUse(std::uint32_t c, InstRegInfo* before, InstRegInfo* after)
{
	// Scan holds nothing but the two references, so the per-opcode functions can build their own
	// on the same records without losing state.
	Scan s(before, after);
	switch (Op(c))
	{
		case 0:
			eeScanRegisterUseSPECIAL(c, before, after);
			break;
		case 1:
			eeScanRegisterUseREGIMM(c, before, after);
			break;
		case 2: case 51:
			break;
		case 3:
			s.W(31);
			break;
		case 4: case 5: case 20: case 21:
			s.R(Rs(c)), s.R(Rt(c));
			break;
		case 6: case 7: case 22: case 23: case 47:
			s.R(Rs(c));
			break;
		case 8: case 9: case 10: case 11: case 12: case 13: case 14: case 24: case 25:
		case 32: case 33: case 35: case 36: case 37: case 39: case 55:
			s.W(Rt(c)), s.R(Rs(c));
			break;
		case 15:
			s.W(Rt(c));
			break;
		case 16:
			eeScanRegisterUseCOP0(c, before, after);
			break;
		case 17:
			eeScanRegisterUseCOP1(c, before, after);
			break;
		case 18:
			eeScanRegisterUseCOP2(c, before, after);
			break;
		case 28:
			eeScanRegisterUseMMI(c, before, after);
			break;
		case 26: case 27: case 34: case 38:
			// LDL, LDR, LWL and LWR merge memory bytes into rt, so the old rt is read as well as
			// written.
			s.W(Rt(c)), s.R(Rs(c)), s.R(Rt(c));
			break;
		case 30:
			s.W128(Rt(c)), s.R(Rs(c));
			break;
		case 31:
			s.R(Rt(c)), s.R128(Rs(c));
			break;
		case 40: case 41: case 42: case 43: case 44: case 45: case 46: case 63:
			s.R(Rt(c)), s.R(Rs(c));
			break;
		case 49:
			// LWC1 writes ft.
			s.WF(Rt(c)), s.R(Rs(c));
			break;
		case 57:
			s.R(Rs(c)), s.RF(Rt(c));
			break;
		case 54:
			s.WV(Rt(c)), s.R128(Rs(c));
			break;
		case 62:
			s.R128(Rs(c)), s.RV(Rt(c));
			break;
		default:
			Unknown("Standard", c);
			break;
	}
}

// Returns the VU0 flags a macro operation updates, as a mask. The low six bits split into f * 4 +
// low, and for f 15 the sa field g selects the entry, so g * 4 + low matches the index used in
// ScanCop2Macro.
std::uint32_t cop2FlagsWritten(std::uint32_t code)
{
	constexpr std::uint32_t NONE = 0;
	constexpr std::uint32_t STATUS_AND_MAC = COP2_FLAG_STATUS | COP2_FLAG_MAC;
	// This range is exactly primary opcode 18 with the macro bit set; transfers and COP2 branches
	// lie below it and write no flags here.
	if (code < 0x4A000000 || code > 0x4BFFFFFF)
		return NONE;
	const std::uint32_t f = (code >> 2) & 15;
	const std::uint32_t g = (code >> 6) & 31;
	const std::uint32_t low = code & 3;
	const bool endsIn3 = low == 3;
	switch (f)
	{
		case 4: case 5: case 12: case 13: case 14:
			return NONE;
		case 7:
			// Funct 28 to 31: the even ones are MULq and MULi, which set flags, the odd ones MAXi
			// and MINIi, which do not.
			return (code & 1) ? NONE : STATUS_AND_MAC;
		case 10: case 11:
			return endsIn3 ? NONE : STATUS_AND_MAC;
		case 15:
			switch (g)
			{
				case 4: case 5: case 12: case 13: case 15: case 16:
					return NONE;
				case 7:
					// Entries 28 to 31: MULAq and MULAi set status and MAC, ABS sets nothing, and
					// CLIP sets only the clip flag.
					return low == 1 ? NONE : (endsIn3 ? COP2_FLAG_CLIP : STATUS_AND_MAC);
				case 11:
					return endsIn3 ? NONE : STATUS_AND_MAC;
				case 14:
					// DIV, SQRT and RSQRT update the status flag but not MAC; the fourth entry,
					// WAITQ, only waits.
					return endsIn3 ? NONE : COP2_FLAG_STATUS;
				default:
					return STATUS_AND_MAC;
			}
		default:
			return STATUS_AND_MAC;
	}
}

namespace
{
	constexpr std::uint32_t OP_COP2 = 18;
	constexpr std::uint32_t OP_LQC2 = 54;
	constexpr std::uint32_t OP_SQC2 = 62;

	std::uint32_t ReadWord(std::uint32_t pc)
	{
		const std::uint32_t word = vtlb_ReadVirtual32(pc);
		// Each read also replaces cpuRegs.code, look-ahead reads included, so after a pass it
		// holds the last word fetched. The passes therefore decode from their local copy of the
		// word.
		cpuRegs.code = word;
		return word;
	}

	// Stores that can make the VU0 flags visible to the guest, or that VU0 may observe.
	bool IsByteHalfWordStore(std::uint32_t op)
	{
		return op == 40 || op == 41 || op == 43;
	}

	bool IsMicroCall(std::uint32_t w)
	{
		// Bit 0 is left out of the mask, so this matches funct 56 and 57, VCALLMS and VCALLMSR.
		return Op(w) == OP_COP2 && (w & 0x0200003E) == 0x02000038;
	}
} // namespace

namespace R5900
{
	// Marks the latest status writer as the one whose result is observed. Clearing
	// statusDenormalized makes the next status writer open a new run with INSTF_STATUS_DENORM.
	// Before the first writer there is nothing to mark, and the state stays as it is.
	void COP2FlagHackPass::CommitStatus()
	{
		if (lastStatusWriter != nullptr)
		{
			lastStatusWriter->flags |= INSTF_STATUS_NORM | INSTF_STATUS_NEEDED;
			statusDenormalized = false;
		}
	}

	void COP2FlagHackPass::CommitMac()
	{
		if (lastMacWriter != nullptr)
			lastMacWriter->flags |= INSTF_MAC_NEEDED;
	}

	void COP2FlagHackPass::CommitClip()
	{
		if (lastClipWriter != nullptr)
			lastClipWriter->flags |= INSTF_CLIP_NEEDED;
	}

	void COP2FlagHackPass::CommitAll()
	{
		CommitStatus();
		CommitMac();
		CommitClip();
	}

	// Walks forward remembering the latest writer of each flag and marks it only when something
	// may observe the flag, so writers overwritten unseen stay unmarked. Commits come before the
	// current instruction is entered as a writer, so a commit reaches only earlier instructions.
	// first must be the after record of the instruction at start.
	void COP2FlagHackPass::Run(std::uint32_t start, std::uint32_t end, InstRegInfo* first)
	{
		statusDenormalized = false;
		lastStatusWriter = lastMacWriter = lastClipWriter = nullptr;
		statusReadPc = start;

		InstRegInfo* record = first;
		for (std::uint32_t pc = start; pc < end; pc += 4, record++)
		{
			const std::uint32_t w = ReadWord(pc);
			if (IsByteHalfWordStore(Op(w)))
			{
				CommitAll();
				continue;
			}
			if (Op(w) != OP_COP2)
				continue;

			// A CTC2 to the status flag: status writers up to the next CFC2 of it must compute it.
			if ((w & 0x03E0F800) == 0x00C08000)
			{
				// Without a matching CFC2 in the block, statusReadPc stays at this pc. No later pc
				// is below it, so the range test further down marks nothing.
				statusReadPc = pc;
				for (std::uint32_t p = pc; p < end; p += 4)
				{
					if ((ReadWord(p) & 0xFFE0F800) == 0x48408000)
					{
						statusReadPc = p;
						break;
					}
				}
			}

			const std::uint32_t rs = Rs(w);
			// CFC2 reads a control register and CTC2 overwrites it, so either one settles the flag
			// written before it. The FBRST register settles all three flags, but only when read.
			if (rs == 2 || rs == 6)
			{
				switch (Rd(w))
				{
					case VI_STATUS:
						CommitStatus();
						break;
					case VI_MAC:
						CommitMac();
						break;
					case VI_CLIP:
						CommitClip();
						break;
					case VI_FBRST:
						if (rs == 2)
							CommitAll();
						break;
					default:
						break;
				}
			}
			if ((w & 0x0200003C) == 0x02000038)
				CommitAll();

			const std::uint32_t written = cop2FlagsWritten(w);
			if (written & COP2_FLAG_STATUS)
			{
				// Only the first status writer after a commit gets the denormalise mark; the rest
				// of the run continues from its form. Example: two ADDs followed by a CFC2 of the
				// status flag mark the first DENORM and the second NORM and NEEDED.
				if (!statusDenormalized)
				{
					record->flags |= INSTF_STATUS_DENORM;
					statusDenormalized = true;
				}
				const std::uint32_t index = Sa(w) * 4 + (w & 3);
				// Entries 56 to 58 are DIV, SQRT and RSQRT. Their status result is kept even when
				// a later writer follows.
				const bool divider = (w & COP2_MACRO_BIT) && ((w >> 2) & 15) == 15 && index >= 56 && index <= 58;
				if (pc < statusReadPc || divider)
					record->flags |= INSTF_STATUS_NEEDED;
				lastStatusWriter = record;
			}
			if (written & COP2_FLAG_MAC)
				lastMacWriter = record;
			if (written & COP2_FLAG_CLIP)
			{
				// The clip flag is a history into which each CLIP shifts its result, so none may
				// be skipped and each is marked at once.
				record->flags |= INSTF_CLIP_NEEDED;
				lastClipWriter = record;
			}
		}
		// Code after the block may read the flags, so the last writers must leave them complete.
		CommitAll();
	}

	// Decides before which instructions compiled code must synchronise with or finish the VU0
	// microprogram. The choice depends on what follows within the block, so it looks ahead from
	// the access at hand.
	void COP2MicroFinishPass::Run(std::uint32_t start, std::uint32_t end, InstRegInfo* first)
	{
		bool syncAll = CurrentConfig.Gamefixes.FullVU0SyncHack;
		for (std::uint32_t pc = start; pc < end && !syncAll; pc += 4)
		{
			const std::uint32_t w = ReadWord(pc);
			const std::uint32_t rs = Rs(w);
			// Bit 0 of a COP2 transfer requests the interlock. One such transfer anywhere in the
			// block rules out the Finish answer of the look-ahead for the whole block.
			if (Op(w) == OP_COP2 && (rs == 1 || rs == 2 || rs == 5 || rs == 6) && (w & 1))
				syncAll = true;
		}

		enum class LookAhead
		{
			Sync,
			Finish,
		};
		const auto lookAhead = [&](std::uint32_t pc) {
			for (std::uint32_t p = pc + 4; p < end; p += 4)
			{
				const std::uint32_t u = ReadWord(p);
				if (Op(u) != OP_COP2)
					continue;
				// Tested before the macro bit, because a micro call has that bit set too and would
				// otherwise count as an ordinary macro operation.
				if (IsMicroCall(u))
					return LookAhead::Sync;
				if (u & COP2_MACRO_BIT)
					return syncAll ? LookAhead::Sync : LookAhead::Finish;
			}
			// No macro operation or micro call before the end of the block.
			return LookAhead::Sync;
		};

		// While vu0Idle is true, the next COP2 access or LQC2/SQC2 is given a sync or finish mark.
		// finishArmed lets the next macro operation take a finish. Both start true because the
		// block knows nothing of what ran before it, and each path that sets vu0Idle to true
		// leaves finishArmed true as well.
		bool vu0Idle = true;
		bool finishArmed = true;
		InstRegInfo* record = first;
		for (std::uint32_t pc = start; pc < end; pc += 4, record++)
		{
			const std::uint32_t w = ReadWord(pc);
			const std::uint32_t op = Op(w);
			if (IsByteHalfWordStore(op) || op == 63 || IsMicroCall(w))
			{
				// These stores and micro calls put both states back to their starting values, so
				// the next VU0 access is marked again even if an earlier one already was.
				record->flags |= INSTF_VU0_RELEASE;
				vu0Idle = true;
				finishArmed = true;
				continue;
			}

			const bool cop2 = op == OP_COP2;
			const bool move = cop2 && !(w & COP2_MACRO_BIT);
			const bool noInterlockMove = move && !(w & 1);
			// rs 5 to 15 with rt 0, which includes QMTC2 and CTC2 from register 0. Such a word is
			// examined even when vu0Idle is false.
			const bool zeroMove = move && Rs(w) >= 5 && Rs(w) <= 15 && Rt(w) == 0;
			const bool lqsq = op == OP_LQC2 || op == OP_SQC2;

			const auto finish = [&] {
				record->flags |= INSTF_VU0_FINISH | INSTF_VU0_RELEASE;
				vu0Idle = false;
				finishArmed = false;
			};

			if ((vu0Idle && (noInterlockMove || zeroMove || lqsq)) || (!vu0Idle && zeroMove))
			{
				if (lookAhead(pc) == LookAhead::Sync)
				{
					record->flags |= INSTF_VU0_SYNC | INSTF_VU0_RELEASE;
					// A sync leaves finishArmed set, so a later macro operation still gets its
					// finish. After a non-interlocked zero move, or under syncAll, vu0Idle stays
					// true and the next access is marked too.
					vu0Idle = (noInterlockMove && zeroMove) || syncAll;
					finishArmed = true;
				}
				else
				{
					finish();
				}
				continue;
			}
			if (!cop2)
				continue;
			// Once a finish has been given, further macro operations get no mark until a store, a
			// micro call or a sync arms it again.
			if ((w & COP2_MACRO_BIT) && finishArmed)
			{
				finish();
			}
			else if (vu0Idle)
			{
				record->flags |= INSTF_VU0_SYNC | INSTF_VU0_RELEASE;
				vu0Idle = syncAll;
			}
			else
			{
				vu0Idle = false;
			}
		}
	}
} // namespace R5900

// records must hold n + 1 elements. Returns whether the block contains a COP2 instruction, LQC2 or
// SQC2; with n = 0 it only clears records[0] and returns false.
bool eeBackwardPass(const std::uint32_t* words, std::size_t n, InstRegInfo* records)
{
	_clearInstRegInfo(&records[n]);
	records[n].flags = 0;
	bool cop2 = false;
	for (std::size_t k = n; k-- > 0;)
	{
		// The copy must come before the scan. The scan then adds this instruction's accesses and
		// last-use bits to records[k + 1] only, so they do not spread to earlier instructions,
		// while liveness carries on through records[k].
		records[k] = records[k + 1];
		eeScanRegisterUse(words[k], &records[k], &records[k + 1]);
		const std::uint32_t op = Op(words[k]);
		cop2 |= op == OP_COP2 || op == OP_LQC2 || op == OP_SQC2;
	}
	return cop2;
}

void eeAnalyseBlock(std::uint32_t start, std::uint32_t end, std::vector<InstRegInfo>& records)
{
	// end is exclusive. Example: 0x1000 to 0x1010 gives n = 4 and uses records 0 to 4, which is
	// why a vector of exactly n elements is still too small.
	const std::size_t n = (end - start) / 4;
	if (records.size() <= n)
		records.assign(n + 10, InstRegInfo{});
	std::vector<std::uint32_t> words(n);
	for (std::size_t k = 0; k < n; k++)
		words[k] = vtlb_ReadVirtual32(start + static_cast<std::uint32_t>(k) * 4);
	if (!eeBackwardPass(words.data(), n, records.data()))
		return;
	// Passing records[1] pairs each instruction with its after record. Both passes only OR flags
	// in, relying on the zero that eeBackwardPass spread from records[n] to the records before it.
	R5900::COP2MicroFinishPass().Run(start, end, &records[1]);
	if (CurrentConfig.Speedhacks.vuFlagHack)
		R5900::COP2FlagHackPass().Run(start, end, &records[1]);
}
