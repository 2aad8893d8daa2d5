// The EE's integer instructions: immediate and register ALU, shifts, multiply and divide, HI/LO
// and SA moves, jumps and branches, traps, loads and stores, and the empty SYNC and PREF.
//
// Writing a destination register changes only its low 64 bits and never register 0. Arithmetic
// that may wrap is done on unsigned types; no division or shift reaches an undefined case.

#include "common/Logging.h"
#include "core/Config/OlvixConfig.h"
#include "core/EE/R5900.h"
#include "core/EE/R5900Divide.h"
#include "core/EE/R5900Instructions.h"
#include "core/EE/R5900Interpreter.h"
#include "core/Memory/vtlb.h"

#include <cstdint>
#include <type_traits>

namespace
{
	// The EE timer registers: a load there brings the cycle counter up to date, so that polling
	// loops see the timers move.
	constexpr std::uint32_t TIMER_REGISTERS_START = 0x10000000;
	constexpr std::uint32_t TIMER_REGISTERS_END = 0x10001fff;

	// The GoemonTlbHack game fix: calls into the game's own TLB routines.
	constexpr std::uint32_t GOEMON_UNLOAD_TARGET_FIELD = 0xd58ee;
	constexpr std::uint32_t GOEMON_PRELOAD_TARGET_A = 0x35060c;
	constexpr std::uint32_t GOEMON_PRELOAD_TARGET_B = 0x33ad48;
	constexpr std::uint32_t GOEMON_CODE_LIMIT = 0x10000000;

	GprRegister& Gpr(std::uint32_t n)
	{
		return cpuRegs.GPR.r[n];
	}

	std::uint64_t Rs64()
	{
		return Gpr(InstrRs()).UD[0];
	}

	std::uint64_t Rt64()
	{
		return Gpr(InstrRt()).UD[0];
	}

	std::uint32_t Rs32()
	{
		return Gpr(InstrRs()).UL[0];
	}

	std::uint32_t Rt32()
	{
		return Gpr(InstrRt()).UL[0];
	}

	// The cast to a signed 32-bit type makes the widening copy bit 31 upward: 0x80000000 becomes
	// 0xffffffff80000000.
	std::uint64_t SignExtend32(std::uint32_t value)
	{
		return static_cast<std::uint64_t>(static_cast<std::int64_t>(static_cast<std::int32_t>(value)));
	}

	void WriteRd(std::uint64_t value)
	{
		if (const std::uint32_t rd = InstrRd())
			Gpr(rd).UD[0] = value;
	}

	void WriteRt(std::uint64_t value)
	{
		if (const std::uint32_t rt = InstrRt())
			Gpr(rt).UD[0] = value;
	}

	// An overflow exception reports the instruction after the faulting one: pc is not stepped back.
	void RaiseOverflow()
	{
		cpuException(EXCEPTION_OVERFLOW, cpuRegs.inBranch);
	}

	// A 32-bit sum or difference that does not fit: bits 31 and 32 of the 64-bit result differ.
	bool Overflows32(std::int64_t result)
	{
		// For example, 0x7fffffff + 1 gives 0x80000000, with bit 31 set and bit 32 clear, so it
		// overflows. A result of -1 has both bits set and fits.
		return ((result >> 31) & 1) != ((result >> 32) & 1);
	}

	// Traps, BREAK and SYSCALL report the instruction itself.
	void RaiseTrap()
	{
		// pc already points past the instruction. After the step back, cpuException sets EPC to
		// the trap itself or, for a trap in a delay slot, to the branch before it.
		cpuRegs.pc -= 4;
		Logging::InfoWarningPrintf("Trap exception at 0x%08x", cpuRegs.pc);
		cpuException(EXCEPTION_TRAP, cpuRegs.inBranch);
	}

	// A misaligned access raises no exception: it is logged and the instruction abandoned.
	// Nothing with a destructor may live here: CancelInstruction does not return.
	void RaiseAddressError(std::uint32_t address, bool store)
	{
		Logging::InfoErrorPrintf("Address Error, addr=0x%x [%s]", address, store ? "store" : "load");
		// Without an active provider this function returns normally, so each caller must return
		// right after calling it and leave registers and memory alone.
		if (ActiveEECpuProvider)
			ActiveEECpuProvider->CancelInstruction();
	}

	std::uint32_t EffectiveAddress()
	{
		// The unsigned sum wraps modulo 2^32, so a negative offset works as a subtraction: 0x1000
		// with offset -4 gives 0xffc.
		return Rs32() + static_cast<std::uint32_t>(InstrSimm());
	}

	// When the branch isn't taken, pc already points at the delay slot, which then runs as the
	// next ordinary instruction. Only the event test is left to do.
	void TakeBranchIf(bool condition)
	{
		if (condition)
			intBranchTo(BranchTarget());
		else
			intEventTest();
	}

	void TakeLikelyBranchIf(bool condition)
	{
		if (condition)
		{
			intBranchTo(BranchTarget());
			return;
		}
		// A likely branch that isn't taken skips its delay slot. pc moves before the event test,
		// so the test sees the address where execution goes on.
		cpuRegs.pc += 4;
		intEventTest();
	}

	// The link of BLTZAL and its kin: written before the condition is read, taken or not.
	void LinkRa()
	{
		// pc is at the delay slot, so the link is the instruction after it: a branch at 0x1000
		// leaves 0x1008 in ra.
		cpuRegs.GPR.n.ra.UD[0] = cpuRegs.pc + 4;
	}

	std::int64_t Rs64Signed()
	{
		return static_cast<std::int64_t>(Rs64());
	}

	// After a load from the timers, the event test runs so that a polling loop sees them move.
	void SyncAfterTimerLoad(std::uint32_t address)
	{
		if (address >= TIMER_REGISTERS_START && address <= TIMER_REGISTERS_END)
		{
			// The cycle counter must advance first, since the event test would otherwise run
			// against the old count.
			AdvanceEECyclesFromBlock();
			intEventTest();
		}
	}

	template <typename T>
	bool Misaligned(std::uint32_t address)
	{
		// The mask works because the access sizes are powers of two: for a word it is 3, so 0x1002
		// leaves 2 and is misaligned.
		return (address & (sizeof(T) - 1)) != 0;
	}

	// LB, LBU, LH, LHU, LW, LWU: the read happens even for register 0.
	template <typename T, bool Signed, bool TimerSync>
	void LoadNarrow()
	{
		const std::uint32_t address = EffectiveAddress();
		if (sizeof(T) > 1 && Misaligned<T>(address))
		{
			RaiseAddressError(address, false);
			return;
		}
		T value;
		if constexpr (sizeof(T) == 1)
			value = vtlb_ReadVirtual8(address);
		else if constexpr (sizeof(T) == 2)
			value = vtlb_ReadVirtual16(address);
		else
			value = vtlb_ReadVirtual32(address);

		// A load into register 0 ends here, before the timer sync as well as before the write.
		const std::uint32_t rt = InstrRt();
		if (rt == 0)
			return;
		// The byte 0x80 becomes 0xffffffffffffff80 when Signed is set, and 0x80 when it isn't.
		if constexpr (Signed)
			Gpr(rt).SD[0] = static_cast<std::make_signed_t<T>>(value);
		else
			Gpr(rt).UD[0] = value;
		// The sync follows the register write, so the load is complete before the event test runs.
		if constexpr (TimerSync)
			SyncAfterTimerLoad(address);
	}

	// Byte masks of the unaligned word accesses by address & 3.
	constexpr std::uint32_t LWL_KEEP[4] = {0x00ffffff, 0x0000ffff, 0x000000ff, 0};
	// The stores use the shift tables in the other direction: SWL shifts right by LWL_SHIFT, and
	// SWR shifts left by LWR_SHIFT.
	constexpr std::uint32_t LWL_SHIFT[4] = {24, 16, 8, 0};
	constexpr std::uint32_t LWR_KEEP[4] = {0, 0xff000000, 0xffff0000, 0xffffff00};
	constexpr std::uint32_t LWR_SHIFT[4] = {0, 8, 16, 24};
	// The store masks select the bytes of the memory word that survive, while the load masks
	// select bytes of the register.
	constexpr std::uint32_t SWL_KEEP[4] = {0xffffff00, 0xffff0000, 0xff000000, 0};
	constexpr std::uint32_t SWR_KEEP[4] = {0, 0xff, 0xffff, 0xffffff};
} // namespace

// Immediate ALU -------------------------------------------------------------------------------

void R5900Interp_ADDI()
{
	// Adding in 64 bits keeps the exact sum, which the overflow check needs. A sum that passes is
	// already correctly sign-extended, and on overflow rt keeps its old value.
	const std::int64_t sum = static_cast<std::int64_t>(Gpr(InstrRs()).SL[0]) + InstrSimm();
	if (Overflows32(sum))
	{
		RaiseOverflow();
		return;
	}
	WriteRt(static_cast<std::uint64_t>(sum));
}

void R5900Interp_ADDIU()
{
	WriteRt(SignExtend32(Rs32() + static_cast<std::uint32_t>(InstrSimm())));
}

void R5900Interp_DADDI()
{
	std::int64_t sum;
	// The builtin reports whether the exact sum fits in 64 bits. The 32-bit bit test can't serve
	// here, as there is no wider type holding the sum.
	if (__builtin_add_overflow(Rs64Signed(), static_cast<std::int64_t>(InstrSimm()), &sum))
	{
		RaiseOverflow();
		return;
	}
	WriteRt(static_cast<std::uint64_t>(sum));
}

void R5900Interp_DADDIU()
{
	WriteRt(Rs64() + static_cast<std::uint64_t>(static_cast<std::int64_t>(InstrSimm())));
}

void R5900Interp_SLTI()
{
	WriteRt(Rs64Signed() < InstrSimm() ? 1 : 0);
}

void R5900Interp_SLTIU()
{
	// The immediate is sign-extended first and only then treated as unsigned. An immediate of -1
	// therefore stands for 2^64 - 1, and every rs value except all ones compares below it.
	WriteRt(Rs64() < static_cast<std::uint64_t>(static_cast<std::int64_t>(InstrSimm())) ? 1 : 0);
}

void R5900Interp_ANDI()
{
	WriteRt(Rs64() & InstrUimm());
}

void R5900Interp_ORI()
{
	WriteRt(Rs64() | InstrUimm());
}

void R5900Interp_XORI()
{
	WriteRt(Rs64() ^ InstrUimm());
}

void R5900Interp_LUI()
{
	// The shifted value is sign-extended like other 32-bit results: 0x8000 gives
	// 0xffffffff80000000.
	WriteRt(SignExtend32(InstrUimm() << 16));
}

// Register ALU --------------------------------------------------------------------------------

void R5900Interp_ADD()
{
	// Only the low words of rs and rt take part. Widening the first operand makes the whole
	// addition 64-bit, so bit 32 is there for the overflow check.
	const std::int64_t sum = static_cast<std::int64_t>(Gpr(InstrRs()).SL[0]) + Gpr(InstrRt()).SL[0];
	if (Overflows32(sum))
	{
		RaiseOverflow();
		return;
	}
	WriteRd(SignExtend32(static_cast<std::uint32_t>(sum)));
}

void R5900Interp_ADDU()
{
	WriteRd(SignExtend32(Rs32() + Rt32()));
}

void R5900Interp_SUB()
{
	const std::int64_t difference = static_cast<std::int64_t>(Gpr(InstrRs()).SL[0]) - Gpr(InstrRt()).SL[0];
	if (Overflows32(difference))
	{
		RaiseOverflow();
		return;
	}
	WriteRd(SignExtend32(static_cast<std::uint32_t>(difference)));
}

void R5900Interp_SUBU()
{
	WriteRd(SignExtend32(Rs32() - Rt32()));
}

void R5900Interp_DADD()
{
	std::int64_t sum;
	// rd is written only after the check, so an overflowing sum leaves it unchanged.
	if (__builtin_add_overflow(Rs64Signed(), static_cast<std::int64_t>(Rt64()), &sum))
	{
		RaiseOverflow();
		return;
	}
	WriteRd(static_cast<std::uint64_t>(sum));
}

void R5900Interp_DADDU()
{
	WriteRd(Rs64() + Rt64());
}

void R5900Interp_DSUB()
{
	std::int64_t difference;
	if (__builtin_sub_overflow(Rs64Signed(), static_cast<std::int64_t>(Rt64()), &difference))
	{
		RaiseOverflow();
		return;
	}
	WriteRd(static_cast<std::uint64_t>(difference));
}

void R5900Interp_DSUBU()
{
	WriteRd(Rs64() - Rt64());
}

void R5900Interp_AND()
{
	WriteRd(Rs64() & Rt64());
}

void R5900Interp_OR()
{
	WriteRd(Rs64() | Rt64());
}

void R5900Interp_XOR()
{
	WriteRd(Rs64() ^ Rt64());
}

void R5900Interp_NOR()
{
	WriteRd(~(Rs64() | Rt64()));
}

void R5900Interp_SLT()
{
	WriteRd(Rs64Signed() < static_cast<std::int64_t>(Rt64()) ? 1 : 0);
}

void R5900Interp_SLTU()
{
	WriteRd(Rs64() < Rt64() ? 1 : 0);
}

void R5900Interp_MOVZ()
{
	// The test covers all 64 bits of rt, so a value with an empty low word but a set upper bit
	// doesn't count as zero. If the test fails, rd keeps its old value.
	if (Rt64() == 0)
		WriteRd(Rs64());
}

void R5900Interp_MOVN()
{
	if (Rt64() != 0)
		WriteRd(Rs64());
}

// Shifts --------------------------------------------------------------------------------------

void R5900Interp_SLL()
{
	// Bits shifted out of the low word are dropped before the sign extension: 1 shifted by 31
	// gives 0xffffffff80000000. The all-zero instruction word also arrives here as a NOP, because
	// WriteRd ignores register 0.
	WriteRd(SignExtend32(Rt32() << InstrSa()));
}

void R5900Interp_SRL()
{
	// The shift is logical within 32 bits, yet a shift of 0 still sign-extends: 0x80000000 becomes
	// 0xffffffff80000000, while a shift of 1 gives 0x40000000.
	WriteRd(SignExtend32(Rt32() >> InstrSa()));
}

void R5900Interp_SRA()
{
	// Shifting the signed low word copies its bit 31 downward; the upper half of rt plays no part.
	WriteRd(SignExtend32(static_cast<std::uint32_t>(Gpr(InstrRt()).SL[0] >> InstrSa())));
}

void R5900Interp_SLLV()
{
	// Only the low five bits of rs count, so 33 shifts by 1. The mask also keeps the count below
	// the operand width, as C++ requires.
	WriteRd(SignExtend32(Rt32() << (Rs32() & 31)));
}

void R5900Interp_SRLV()
{
	WriteRd(SignExtend32(Rt32() >> (Rs32() & 31)));
}

void R5900Interp_SRAV()
{
	WriteRd(SignExtend32(static_cast<std::uint32_t>(Gpr(InstrRt()).SL[0] >> (Rs32() & 31))));
}

void R5900Interp_DSLL()
{
	WriteRd(Rt64() << InstrSa());
}

void R5900Interp_DSRL()
{
	WriteRd(Rt64() >> InstrSa());
}

void R5900Interp_DSRA()
{
	WriteRd(static_cast<std::uint64_t>(static_cast<std::int64_t>(Rt64()) >> InstrSa()));
}

void R5900Interp_DSLL32()
{
	// The five-bit field plus 32 covers shifts from 32 to 63, which DSLL can't encode.
	WriteRd(Rt64() << (InstrSa() + 32));
}

void R5900Interp_DSRL32()
{
	WriteRd(Rt64() >> (InstrSa() + 32));
}

void R5900Interp_DSRA32()
{
	WriteRd(static_cast<std::uint64_t>(static_cast<std::int64_t>(Rt64()) >> (InstrSa() + 32)));
}

void R5900Interp_DSLLV()
{
	// A doubleword shift takes six bits of rs, so 65 shifts by 1.
	WriteRd(Rt64() << (Rs32() & 63));
}

void R5900Interp_DSRLV()
{
	WriteRd(Rt64() >> (Rs32() & 63));
}

void R5900Interp_DSRAV()
{
	WriteRd(static_cast<std::uint64_t>(static_cast<std::int64_t>(Rt64()) >> (Rs32() & 63)));
}

// Multiply and divide -------------------------------------------------------------------------

namespace
{
	// HI and LO take the sign-extended halves of a 64-bit product; MULT also writes LO to rd.
	void StoreProduct(std::uint64_t product)
	{
		cpuRegs.LO.UD[0] = SignExtend32(static_cast<std::uint32_t>(product));
		cpuRegs.HI.UD[0] = SignExtend32(static_cast<std::uint32_t>(product >> 32));
		// Both operands were read before this call, so rd may be the same register as rs or rt.
		// With rd = 0 only HI and LO change.
		WriteRd(cpuRegs.LO.UD[0]);
	}
} // namespace

void R5900Interp_MULT()
{
	// Signed widening matters for HI: 0xffffffff times 2 is -2 here, so HI is all ones. MULTU gets
	// 0x1fffffffe from the same words, so its HI is 1.
	const std::int64_t product = static_cast<std::int64_t>(Gpr(InstrRs()).SL[0]) * Gpr(InstrRt()).SL[0];
	StoreProduct(static_cast<std::uint64_t>(product));
}

void R5900Interp_MULTU()
{
	StoreProduct(static_cast<std::uint64_t>(Rs32()) * Rt32());
}

void R5900Interp_DIV()
{
	const R5900Quotient q = R5900DivideSigned(Gpr(InstrRs()).SL[0], Gpr(InstrRt()).SL[0]);
	cpuRegs.LO.UD[0] = SignExtend32(q.quotient);
	cpuRegs.HI.UD[0] = SignExtend32(q.remainder);
}

void R5900Interp_DIVU()
{
	const R5900Quotient q = R5900DivideUnsigned(Rs32(), Rt32());
	// Even the unsigned results are stored sign-extended: a quotient of 0x80000000 leaves
	// 0xffffffff80000000 in LO.
	cpuRegs.LO.UD[0] = SignExtend32(q.quotient);
	cpuRegs.HI.UD[0] = SignExtend32(q.remainder);
}

// HI, LO and SA moves -------------------------------------------------------------------------

void R5900Interp_MFHI()
{
	WriteRd(cpuRegs.HI.UD[0]);
}

void R5900Interp_MFLO()
{
	WriteRd(cpuRegs.LO.UD[0]);
}

void R5900Interp_MTHI()
{
	cpuRegs.HI.UD[0] = Rs64();
}

void R5900Interp_MTLO()
{
	cpuRegs.LO.UD[0] = Rs64();
}

void R5900Interp_MFSA()
{
	WriteRd(cpuRegs.SA);
}

void R5900Interp_MTSA()
{
	cpuRegs.SA = Rs32();
}

void R5900Interp_MTSAB()
{
	// SA counts bytes, here 0 to 15. The immediate is combined by XOR, not added: rs = 3 with
	// immediate 5 gives 6.
	cpuRegs.SA = (Rs32() ^ InstrUimm()) & 15;
}

void R5900Interp_MTSAH()
{
	// The combined value is a halfword count from 0 to 7, doubled to give bytes: rs = 5 with
	// immediate 1 gives 4, so SA becomes 8.
	cpuRegs.SA = ((Rs32() ^ InstrUimm()) & 7) * 2;
}

// Jumps and branches --------------------------------------------------------------------------

void R5900Interp_J()
{
	// The top four bits come from the delay slot's address, as pc has already moved on. A jump at
	// 0x0ffffffc therefore lands in the region starting at 0x10000000.
	intBranchTo((cpuRegs.pc & 0xf0000000) | (InstrTarget() << 2));
}

void R5900Interp_JAL()
{
	// The constant is compared with the raw target field, before the shift by 2: 0xd58ee stands
	// for address 0x3563b8. pc - 4 is the address of the JAL itself.
	if (CurrentConfig.Gamefixes.GoemonTlbHack && InstrTarget() == GOEMON_UNLOAD_TARGET_FIELD &&
		cpuRegs.pc - 4 < GOEMON_CODE_LIMIT)
	{
		// This precedes intBranchTo, so a0 is read as it stands at the JAL.
		GoemonUnloadTlb(cpuRegs.GPR.n.a0.UL[0]);
	}
	cpuRegs.GPR.n.ra.UD[0] = cpuRegs.pc + 4;
	intBranchTo((cpuRegs.pc & 0xf0000000) | (InstrTarget() << 2));
}

void R5900Interp_JR()
{
	const std::uint32_t target = Rs32();
	// The register holds a full byte address, so these constants are compared unshifted, unlike
	// the field in JAL.
	if (CurrentConfig.Gamefixes.GoemonTlbHack && (target == GOEMON_PRELOAD_TARGET_A || target == GOEMON_PRELOAD_TARGET_B))
		GoemonPreloadTlb();
	intBranchTo(target);
}

// rs is read before the link, so JALR with rd = rs jumps to the old value.
void R5900Interp_JALR()
{
	const std::uint32_t target = Rs32();
	WriteRd(cpuRegs.pc + 4);
	intBranchTo(target);
}

void R5900Interp_BEQ()
{
	// All 64 bits are compared, so two registers with equal low words but different upper halves
	// aren't equal.
	TakeBranchIf(Rs64() == Rt64());
}

void R5900Interp_BNE()
{
	TakeBranchIf(Rs64() != Rt64());
}

void R5900Interp_BLEZ()
{
	TakeBranchIf(Rs64Signed() <= 0);
}

void R5900Interp_BGTZ()
{
	TakeBranchIf(Rs64Signed() > 0);
}

void R5900Interp_BLTZ()
{
	TakeBranchIf(Rs64Signed() < 0);
}

void R5900Interp_BGEZ()
{
	TakeBranchIf(Rs64Signed() >= 0);
}

void R5900Interp_BLTZAL()
{
	LinkRa();
	TakeBranchIf(Rs64Signed() < 0);
}

void R5900Interp_BGEZAL()
{
	LinkRa();
	TakeBranchIf(Rs64Signed() >= 0);
}

void R5900Interp_BEQL()
{
	TakeLikelyBranchIf(Rs64() == Rt64());
}

void R5900Interp_BNEL()
{
	TakeLikelyBranchIf(Rs64() != Rt64());
}

void R5900Interp_BLEZL()
{
	TakeLikelyBranchIf(Rs64Signed() <= 0);
}

void R5900Interp_BGTZL()
{
	TakeLikelyBranchIf(Rs64Signed() > 0);
}

void R5900Interp_BLTZL()
{
	TakeLikelyBranchIf(Rs64Signed() < 0);
}

void R5900Interp_BGEZL()
{
	TakeLikelyBranchIf(Rs64Signed() >= 0);
}

void R5900Interp_BLTZALL()
{
	// When the branch isn't taken, the link stays in ra and equals the address where execution
	// goes on, just after the skipped slot.
	LinkRa();
	TakeLikelyBranchIf(Rs64Signed() < 0);
}

void R5900Interp_BGEZALL()
{
	LinkRa();
	TakeLikelyBranchIf(Rs64Signed() >= 0);
}

// Traps and BREAK -----------------------------------------------------------------------------

namespace
{
	std::int64_t ImmediateSigned()
	{
		return InstrSimm();
	}

	std::uint64_t ImmediateUnsigned()
	{
		// The value is sign-extended before it becomes unsigned, so for TGEIU an immediate of -1
		// traps only when rs is all ones.
		return static_cast<std::uint64_t>(static_cast<std::int64_t>(InstrSimm()));
	}

	void TrapIf(bool condition)
	{
		if (condition)
			RaiseTrap();
	}
} // namespace

void R5900Interp_TGE()
{
	TrapIf(Rs64Signed() >= static_cast<std::int64_t>(Rt64()));
}

void R5900Interp_TGEU()
{
	TrapIf(Rs64() >= Rt64());
}

void R5900Interp_TLT()
{
	TrapIf(Rs64Signed() < static_cast<std::int64_t>(Rt64()));
}

void R5900Interp_TLTU()
{
	TrapIf(Rs64() < Rt64());
}

void R5900Interp_TEQ()
{
	TrapIf(Rs64() == Rt64());
}

void R5900Interp_TNE()
{
	TrapIf(Rs64() != Rt64());
}

void R5900Interp_TGEI()
{
	TrapIf(Rs64Signed() >= ImmediateSigned());
}

void R5900Interp_TGEIU()
{
	TrapIf(Rs64() >= ImmediateUnsigned());
}

void R5900Interp_TLTI()
{
	TrapIf(Rs64Signed() < ImmediateSigned());
}

void R5900Interp_TLTIU()
{
	TrapIf(Rs64() < ImmediateUnsigned());
}

void R5900Interp_TEQI()
{
	TrapIf(Rs64Signed() == ImmediateSigned());
}

void R5900Interp_TNEI()
{
	TrapIf(Rs64Signed() != ImmediateSigned());
}

void R5900Interp_BREAK()
{
	// EPC will name the BREAK itself, or the branch if it sits in a delay slot, so a handler that
	// wants to go on past it must move EPC.
	cpuRegs.pc -= 4;
	cpuException(EXCEPTION_BREAK, cpuRegs.inBranch);
}

void R5900Interp_SYNC()
{
}

void R5900Interp_PREF()
{
}

// Loads ---------------------------------------------------------------------------------------

void R5900Interp_LB()
{
	LoadNarrow<std::uint8_t, true, true>();
}

void R5900Interp_LBU()
{
	LoadNarrow<std::uint8_t, false, true>();
}

void R5900Interp_LH()
{
	LoadNarrow<std::uint16_t, true, true>();
}

void R5900Interp_LHU()
{
	LoadNarrow<std::uint16_t, false, true>();
}

void R5900Interp_LW()
{
	LoadNarrow<std::uint32_t, true, true>();
}

void R5900Interp_LWU()
{
	// LWU is the one narrow load instantiated without the timer sync. It zero-extends, so
	// 0x80000000 stays positive as a 64-bit value.
	LoadNarrow<std::uint32_t, false, false>();
}

void R5900Interp_LD()
{
	const std::uint32_t address = EffectiveAddress();
	if (Misaligned<std::uint64_t>(address))
	{
		RaiseAddressError(address, false);
		return;
	}
	// Unlike the narrow loads, LD into register 0 reads nothing.
	if (const std::uint32_t rt = InstrRt())
		Gpr(rt).UD[0] = vtlb_ReadVirtual64(address);
}

void R5900Interp_LQ()
{
	// The low four address bits are dropped rather than checked, so 0x1007 reads the quadword at
	// 0x1000 and no address error can arise.
	const std::uint32_t address = EffectiveAddress() & ~15u;
	const __m128i value = vtlb_ReadVirtual128(address);
	// All 128 bits of the register are replaced, unlike the other loads here. The read above
	// happens even for register 0.
	if (const std::uint32_t rt = InstrRt())
		_mm_storeu_si128(reinterpret_cast<__m128i*>(Gpr(rt).UD), value);
}

void R5900Interp_LWL()
{
	const std::uint32_t address = EffectiveAddress();
	const std::uint32_t k = address & 3;
	const std::uint32_t memory = vtlb_ReadVirtual32(address & ~3u);
	if (InstrRt() == 0)
		return;
	// At offset 1, memory 0x44332211 and rt 0xaabbccdd give 0x2211ccdd: the bytes up to the
	// address fill the top of rt. LWR at A paired with LWL at A + 3 loads an unaligned word.
	WriteRt(SignExtend32((Rt32() & LWL_KEEP[k]) | (memory << LWL_SHIFT[k])));
}

void R5900Interp_LWR()
{
	const std::uint32_t address = EffectiveAddress();
	const std::uint32_t k = address & 3;
	const std::uint32_t memory = vtlb_ReadVirtual32(address & ~3u);
	const std::uint32_t rt = InstrRt();
	if (rt == 0)
		return;
	// At offset 1, memory 0x44332211 and rt 0xaabbccdd give 0xaa443322: the bytes from the address
	// upward fill the bottom of rt.
	const std::uint32_t result = (Rt32() & LWR_KEEP[k]) | (memory >> LWR_SHIFT[k]);
	// Only the aligned form is a whole word, and sign-extends; the others keep bits 32-63.
	if (k == 0)
		Gpr(rt).UD[0] = SignExtend32(result);
	else
		Gpr(rt).UL[0] = result;
}

void R5900Interp_LDL()
{
	const std::uint32_t address = EffectiveAddress();
	const std::uint32_t shift = (address & 7) * 8;
	const std::uint64_t memory = vtlb_ReadVirtual64(address & ~7u);
	if (InstrRt() == 0)
		return;
	// At offset 7 the mask is 0 and the whole doubleword is loaded; at offset 0 only memory's
	// lowest byte goes into the top of rt. Both shift counts stay between 0 and 56.
	const std::uint64_t keep = 0x00ffffffffffffffULL >> shift;
	WriteRt((Rt64() & keep) | (memory << (56 - shift)));
}

void R5900Interp_LDR()
{
	const std::uint32_t address = EffectiveAddress();
	const std::uint32_t shift = (address & 7) * 8;
	const std::uint64_t memory = vtlb_ReadVirtual64(address & ~7u);
	if (InstrRt() == 0)
		return;
	// The mask covers the top bytes that the right shift leaves empty: nothing at offset 0, and
	// 0xff00000000000000 at offset 1.
	const std::uint64_t keep = ~(~std::uint64_t{0} >> shift);
	WriteRt((Rt64() & keep) | (memory >> shift));
}

// Stores --------------------------------------------------------------------------------------

void R5900Interp_SB()
{
	vtlb_WriteVirtual8(EffectiveAddress(), Gpr(InstrRt()).UC[0]);
}

void R5900Interp_SH()
{
	const std::uint32_t address = EffectiveAddress();
	if (Misaligned<std::uint16_t>(address))
	{
		RaiseAddressError(address, true);
		return;
	}
	vtlb_WriteVirtual16(address, Gpr(InstrRt()).US[0]);
}

void R5900Interp_SW()
{
	const std::uint32_t address = EffectiveAddress();
	if (Misaligned<std::uint32_t>(address))
	{
		RaiseAddressError(address, true);
		return;
	}
	vtlb_WriteVirtual32(address, Rt32());
}

void R5900Interp_SD()
{
	const std::uint32_t address = EffectiveAddress();
	if (Misaligned<std::uint64_t>(address))
	{
		RaiseAddressError(address, true);
		return;
	}
	vtlb_WriteVirtual64(address, Rt64());
}

void R5900Interp_SQ()
{
	// The full 128-bit register is stored, and as in LQ the low four address bits are dropped.
	const __m128i value = _mm_loadu_si128(reinterpret_cast<const __m128i*>(Gpr(InstrRt()).UD));
	vtlb_WriteVirtual128(EffectiveAddress() & ~15u, value);
}

void R5900Interp_SWL()
{
	const std::uint32_t address = EffectiveAddress();
	const std::uint32_t k = address & 3;
	const std::uint32_t aligned = address & ~3u;
	const std::uint32_t memory = vtlb_ReadVirtual32(aligned);
	// The aligned word is read, merged and written back whole. At offset 1, rt 0xaabbccdd over
	// memory 0x44332211 gives 0x4433aabb.
	vtlb_WriteVirtual32(aligned, (Rt32() >> LWL_SHIFT[k]) | (memory & SWL_KEEP[k]));
}

void R5900Interp_SWR()
{
	const std::uint32_t address = EffectiveAddress();
	const std::uint32_t k = address & 3;
	const std::uint32_t aligned = address & ~3u;
	const std::uint32_t memory = vtlb_ReadVirtual32(aligned);
	// At offset 1, rt 0xaabbccdd over memory 0x44332211 gives 0xbbccdd11: the low bytes of rt go
	// from the address upward.
	vtlb_WriteVirtual32(aligned, (Rt32() << LWR_SHIFT[k]) | (memory & SWR_KEEP[k]));
}

void R5900Interp_SDL()
{
	const std::uint32_t address = EffectiveAddress();
	const std::uint32_t shift = (address & 7) * 8;
	const std::uint32_t aligned = address & ~7u;
	const std::uint64_t memory = vtlb_ReadVirtual64(aligned);
	// At offset 0 only the top byte of rt is stored, into the lowest byte; at offset 7 the mask
	// shifts out to 0 and all of rt is stored.
	const std::uint64_t keep = 0xffffffffffffff00ULL << shift;
	vtlb_WriteVirtual64(aligned, (Rt64() >> (56 - shift)) | (memory & keep));
}

void R5900Interp_SDR()
{
	const std::uint32_t address = EffectiveAddress();
	const std::uint32_t shift = (address & 7) * 8;
	const std::uint32_t aligned = address & ~7u;
	const std::uint64_t memory = vtlb_ReadVirtual64(aligned);
	// The kept bytes lie below the address: none at offset 0, and seven at offset 7, where only
	// the low byte of rt is stored.
	const std::uint64_t keep = 0x00ffffffffffffffULL >> (56 - shift);
	vtlb_WriteVirtual64(aligned, (Rt64() << shift) | (memory & keep));
}
