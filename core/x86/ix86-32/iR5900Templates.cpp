/*
 * Turns one guest instruction into host code by choosing registers for its operands and then
 * calling a generator the handler supplies. The constant state of the 32 general registers is
 * shared by all of it: a register known at compile time costs no code until a flush stores its
 * value. The two-source, immediate and shift templates run the const generator when their sources
 * are known. Otherwise they claim x86 registers, reuse a dying source as destination where
 * possible, and pass the choice on as bits in an info word. The 128-bit and FPU templates do the
 * same with xmm slots. Every template reads its register fields from cpuRegs.code, so that must
 * hold the instruction being compiled.
 */
#include "core/x86/ix86-32/iR5900Templates.h"

#include "common/Logging.h"
#include "common/emitter/x86Emitter.h"
#include "core/EE/R5900.h"
#include "core/x86/RecRegisterHomes.h"
#include "core/x86/iCore.h"

#include <cstring>

using namespace x86Emitter;

// Value of each register whose bit is set in eeConstMask. Clearing the bit leaves the value here,
// so a generator can still read a source constant after the destination, perhaps the same
// register, has lost its mark.
std::uint64_t eeConstRegs[32];
// Bit n set means register n is known. Bit 0 stays set because r0 is zero, which lets r0 take the
// constant paths without a test of its own.
std::uint32_t eeConstMask = 1;
// Bit n set means memory already holds the constant of register n. It counts only together with
// the bit in eeConstMask, so a leftover bit of a register no longer constant does no harm; setting
// a new constant clears it.
std::uint32_t eeConstStoredMask = 1;

namespace
{
	constexpr std::uint64_t ALL_ONES = ~std::uint64_t{0};

	// Example for the three integer fields: the word 0x00851020 gives rs = 4, rt = 5 and rd = 2.
	int FieldRs() { return static_cast<int>((cpuRegs.code >> 21) & 31); }
	int FieldRt() { return static_cast<int>((cpuRegs.code >> 16) & 31); }
	int FieldRd() { return static_cast<int>((cpuRegs.code >> 11) & 31); }
	// The FPU fields overlap the integer ones: fs sits where rd does and ft where rt does, with fd
	// six bits up.
	int FieldFs() { return static_cast<int>((cpuRegs.code >> 11) & 31); }
	int FieldFt() { return static_cast<int>((cpuRegs.code >> 16) & 31); }
	int FieldFd() { return static_cast<int>((cpuRegs.code >> 6) & 31); }

	// Index of the accumulator in the liveness array, just past the 32 FPU registers. In the xmm
	// slots it is instead type XMMT_FPACC, register 0.
	constexpr int FPU_ACC = 32;

	// Without liveness data the answer is false. A source may then be renamed away, which stays
	// correct because a dirty value is written back first.
	bool GprUsedAgain(int reg)
	{
		return curInstRegInfo != nullptr && RegUsedAgain(curInstRegInfo->gpr[reg]);
	}

	bool GprPrefersXmm(int reg)
	{
		return curInstRegInfo != nullptr && RegPrefersXmm(curInstRegInfo->gpr[reg]);
	}

	bool FprUsedAgain(int reg)
	{
		return curInstRegInfo != nullptr && RegUsedAgain(curInstRegInfo->fpr[reg]);
	}

	bool FprLastUse(int reg)
	{
		return curInstRegInfo != nullptr && (curInstRegInfo->fpr[reg] & REG_LASTUSE) != 0;
	}

	// Packs a host register number with its valid bit; -1 gives 0, which tells the generator to
	// use memory or the constant. The shifts are 4 bits apart, so numbers must be 0 to 15.
	// Example: 3 at shift 8 adds 0x300, 5 at shift 16 adds 0x50000.
	std::uint32_t Field(std::uint32_t valid, int reg, int shift)
	{
		return reg < 0 ? 0 : valid | (static_cast<std::uint32_t>(reg) << shift);
	}

	// The destination becomes a known constant that the const generator fills in: its upper half
	// goes to memory with the xmm copy, its x86 copy is stale.
	void MakeConstDestination(int rd)
	{
		// Only the masks change here, not eeConstRegs, so a const generator whose source is also
		// rd still reads the old value before it stores the new one.
		_deleteGPRinX86reg(rd, DELETE_DROP);
		_deleteGPRinXMMreg(rd, DELETE_FLUSH_AND_FREE);
		eeConstMask |= 1u << rd;
		eeConstStoredMask &= ~(1u << rd);
	}

	// The host register of `from` now holds guest register `to`, read and write; no code but
	// the write-back of `from` when it is dirty.
	void RelabelX86(int to, int fromx86)
	{
		X86Slot& slot = x86Slots[fromx86];
		// The write-back has to come before the slot changes its name; afterwards nothing would
		// link the dirty value to the old register and it would be lost.
		if (slot.mode & ACCESS_WRITE)
			_writebackX86reg(fromx86);
		_deleteGPRinX86reg(to, DELETE_DROP);
		// The x86 copy covers only the low 64 bits, so the upper half in an xmm copy must reach
		// memory, while the old x86 copy is replaced entirely and can be dropped.
		_deleteGPRinXMMreg(to, DELETE_FLUSH_AND_FREE);
		eeClearConstGPR(to);
		slot.reg = static_cast<std::int8_t>(to);
		slot.mode = ACCESS_READ | ACCESS_WRITE;
	}

	// An xmm source slot becomes the destination (GPR template) after its value is safe.
	void RelabelXmm(int xmm, int type, int reg, int mode)
	{
		// The callers get here only after finding no slot for the destination, so no second slot
		// with the same name can arise.
		XmmSlot& slot = xmmSlots[xmm];
		if (slot.mode & ACCESS_WRITE)
			_writebackXMMreg(xmm);
		slot.type = static_cast<std::uint8_t>(type);
		slot.reg = static_cast<std::int8_t>(reg);
		slot.mode = static_cast<std::uint8_t>(mode);
	}

	// Whether a source goes into a host register: always when it is not constant and something
	// asks for it; a constant only when it cannot be an immediate of a 64-bit operation.
	bool WantsRegister(int reg, bool isConst, bool forced, bool isDestination, bool inXmm, std::uint32_t flags)
	{
		// A 64-bit operation sign-extends its 32-bit immediate. 0xFFFFFFFF80000000 is -2147483648
		// and fits; 0x0000000080000000 is +2147483648, does not fit, and so needs a register.
		if (isConst)
			return (flags & XMMINFO_64BITOP) != 0 && !FitsInt32(static_cast<std::int64_t>(eeConstRegs[reg]));
		return GprUsedAgain(reg) || inXmm || forced || isDestination;
	}
} // namespace

// Emits no code, so constants not yet stored are gone; flush them first if memory needs them.
void eeResetConstState()
{
	std::memset(eeConstRegs, 0, sizeof(eeConstRegs));
	eeConstMask = 1;
	eeConstStoredMask = 1;
}

// Leaves host register copies alone; a caller that may have some must remove them, as
// MakeConstDestination does for the templates.
void eeSetConstGPR(int reg, std::uint64_t value)
{
	if (reg <= 0 || reg >= 32)
		return;
	eeConstRegs[reg] = value;
	eeConstMask |= 1u << reg;
	eeConstStoredMask &= ~(1u << reg);
}

void eeClearConstGPR(int reg)
{
	if (reg > 0 && reg < 32)
		eeConstMask &= ~(1u << reg);
}

// The register stays known after the store, and the stored bit keeps a second flush from emitting
// it again. The store may go through rax, so rax must not hold a live value here.
void _flushConstGPR(int reg)
{
	if (reg < 0 || reg >= 32)
		return;
	const std::uint32_t bit = 1u << reg;
	if (!(eeConstMask & bit) || (eeConstStoredMask & bit))
		return;
	if (reg == 0)
		Logging::VerboseWarningPrintf("Flushing r0!");
	EmitStoreImm64(reinterpret_cast<std::uint64_t>(&cpuRegs.GPR.r[reg]), rax, static_cast<std::int64_t>(eeConstRegs[reg]));
	eeConstStoredMask |= bit;
}

// Works only on constants not yet in memory. With forget, those it stores stop being known, while
// ones stored earlier keep their mark. Uses rax and can change the flags.
void _flushAllConstGPRs(bool forget)
{
	std::uint32_t pending = eeConstMask & ~eeConstStoredMask;
	if (pending == 0)
		return;

	const auto stored = [forget](int reg) {
		eeConstStoredMask |= 1u << reg;
		if (forget)
			eeClearConstGPR(reg);
	};

	int zeros = 0;
	int ones = 0;
	for (int reg = 0; reg < 32; reg++)
	{
		if (!(pending & (1u << reg)))
			continue;
		zeros += eeConstRegs[reg] == 0;
		ones += eeConstRegs[reg] == ALL_ONES;
	}
	if (pending & 1u)
		Logging::VerboseWarningPrintf("Flushing r0!");

	// Equal zero and all-ones values share rax: one XOR (and one NOT) instead of an immediate
	// per store.
	const auto storeGroup = [&](std::uint64_t value) {
		// Removing each stored register from pending leaves the last loop only the values that no
		// group covered.
		for (int reg = 0; reg < 32; reg++)
		{
			if ((pending & (1u << reg)) && eeConstRegs[reg] == value)
			{
				EmitMovStore(RecHomes::EeGpr(reg, 8), rax);
				stored(reg);
				pending &= ~(1u << reg);
			}
		}
	};
	// Zeros go first because one NOT turns rax from 0 into all ones. With values 0, 0, -1, -1, 5
	// the code is XOR, two stores, NOT, two stores, then a separate store of 5. A single 0 or -1
	// gains nothing from sharing and waits for the last loop.
	if (zeros >= 2)
	{
		EmitAluRegReg(XOR, eax, eax);
		storeGroup(0);
		if (ones >= 2)
			EmitUnaryGroupReg(NOT, rax);
	}
	else if (ones >= 2)
	{
		EmitMovRegImm64(rax, -1);
	}
	if (ones >= 2)
		storeGroup(ALL_ONES);

	for (int reg = 0; reg < 32; reg++)
	{
		if (!(pending & (1u << reg)))
			continue;
		EmitStoreImm64(reinterpret_cast<std::uint64_t>(&cpuRegs.GPR.r[reg]), rax, static_cast<std::int64_t>(eeConstRegs[reg]));
		stored(reg);
	}
}

// Copies the low 32 or 64 bits, by the size of dest, from the cheapest place: constant, x86
// register, xmm register, then memory. With preload, a register used again is first brought into a
// host register, so later reads are cheaper.
void eeLoadGPRToX86(RegisterOperand dest, int reg, bool preload)
{
	const bool wide = dest.size == 8;
	const RegisterOperand dest32{4, dest.id};
	const RegisterOperand dest64{8, dest.id};
	if (reg == 0)
	{
		// The 32-bit XOR also clears the upper half of the 64-bit register. It changes the flags,
		// so load before a compare, not between the compare and its jump.
		EmitAluRegReg(XOR, dest32, dest32);
		return;
	}
	if (eeIsConstGPR(reg))
	{
		if (wide)
			EmitMovRegImm64(dest64, static_cast<std::int64_t>(eeConstRegs[reg]));
		else
			EmitMovRegImm(dest32, static_cast<std::int32_t>(eeConstRegs[reg]));
		return;
	}

	int x86reg = _checkX86reg(X86T_GPR, reg, ACCESS_READ);
	int xmm = _checkXMMreg(XMMT_GPR, reg, ACCESS_READ);
	if (x86reg < 0 && xmm < 0 && preload)
	{
		if (GprPrefersXmm(reg))
			xmm = _allocGPRtoXMMreg(reg, ACCESS_READ);
		else if (GprUsedAgain(reg))
			x86reg = _claimX86reg(X86T_GPR, reg, ACCESS_READ);
	}

	if (x86reg >= 0)
		EmitMovRegReg(wide ? dest64 : dest32, wide ? X86Register64(x86reg) : X86Register32(x86reg));
	else if (xmm < 0)
		EmitMovLoad(wide ? dest64 : dest32, RecHomes::EeGpr(reg, wide ? 8 : 4));
	else
		EmitMovdFromXmm(wide ? dest64 : dest32, XmmRegister(xmm));
}

void eeLoadGPR64ToX86(RegisterOperand dest64, int reg, bool preload)
{
	eeLoadGPRToX86(RegisterOperand{8, dest64.id}, reg, preload);
}

// Stores the low word only, whatever size mem has. r0 needs no case of its own, being a constant.
void eeStoreGPRToMem(const MemoryOperand& mem, int reg)
{
	MemoryOperand dword = mem;
	dword.operandSize = 4;
	if (eeIsConstGPR(reg))
	{
		EmitMovStoreImm(dword, static_cast<std::int32_t>(eeConstRegs[reg]));
		return;
	}

	int x86reg = _checkX86reg(X86T_GPR, reg, ACCESS_READ);
	int xmm = _checkXMMreg(XMMT_GPR, reg, ACCESS_READ);
	if (x86reg < 0 && xmm < 0)
	{
		if (GprPrefersXmm(reg))
			xmm = _allocGPRtoXMMreg(reg, ACCESS_READ);
		else if (GprUsedAgain(reg))
			x86reg = _claimX86reg(X86T_GPR, reg, ACCESS_READ);
	}

	if (x86reg >= 0)
	{
		EmitMovStore(dword, X86Register32(x86reg));
	}
	else if (xmm >= 0)
	{
		EmitMovssStore(dword, XmmRegister(xmm));
	}
	else
	{
		// The guest value passes through eax here, so mem must not be addressed through rax.
		EmitMovLoad(eax, RecHomes::EeGpr(reg, 4));
		EmitMovStore(dword, eax);
	}
}

// Ends all tracking of reg, so that memory is its only home. With storeConst false an unstored
// constant is discarded, which suits a caller about to overwrite the low 64 bits, as the
// multiply-add does with rd.
void eeFlushAndForgetGPR(int reg, bool storeConst)
{
	if (reg == 0)
		return;
	// HI and LO are numbers 32 and 33 and have no bit in the 32-bit masks, so only their host
	// copies are handled.
	if (reg < 32)
	{
		if (storeConst)
			_flushConstGPR(reg);
		eeClearConstGPR(reg);
	}
	const int kind = storeConst ? DELETE_FREE : DELETE_FLUSH_AND_FREE;
	_deleteGPRinXMMreg(reg, kind);
	_deleteGPRinX86reg(reg, kind);
}

// Brings memory up to date; unlike eeFlushAndForgetGPR it always stores a pending constant, and
// without forget the constant stays known.
void eeWritebackGPR(int reg, bool forget)
{
	if (reg == 0)
		return;
	if (reg < 32)
	{
		_flushConstGPR(reg);
		if (forget)
			eeClearConstGPR(reg);
	}
	const int kind = forget ? DELETE_FLUSH_AND_FREE : DELETE_FLUSH;
	_deleteGPRinXMMreg(reg, kind);
	_deleteGPRinX86reg(reg, kind);
}

// Writes nothing back: a value held only as a constant or in a host register is lost. Use it only
// when memory is already current or the whole register is being replaced.
void _eeDropGPRCaches(int reg)
{
	if (reg == 0)
		return;
	eeClearConstGPR(reg);
	_deleteGPRinXMMreg(reg, DELETE_DROP);
	_deleteGPRinX86reg(reg, DELETE_DROP);
}

int eeTryRenameGPR(int to, int from, int fromx86, int other, std::uint32_t flags)
{
	// Refuses when the destination is also the other operand, whose copy the rename would drop, or
	// when the source is still needed. r0 may always be given away since its value is known.
	if (to == other || to == from || fromx86 < 0 || (flags & XMMINFO_NORENAME) || (from != 0 && GprUsedAgain(from)))
		return -1;
	RelabelX86(to, fromx86);
	return fromx86;
}

void eeRecompileTwoSource(R5900ConstCodegen constcode, R5900Codegen constscode, R5900Codegen consttcode, R5900Codegen fullcode,
	std::uint32_t flags)
{
	const int rs = FieldRs();
	const int rt = FieldRt();
	const int rd = FieldRd();
	const bool writesD = (flags & XMMINFO_WRITED) != 0;
	if (writesD && rd == 0)
		return;

	// Read once up front, because rd may equal rs or rt and its const mark is cleared before the
	// generator is chosen below.
	const bool sconst = eeIsConstGPR(rs);
	const bool tconst = eeIsConstGPR(rt);
	if (sconst && tconst)
	{
		if (writesD)
			MakeConstDestination(rd);
		constcode();
		return;
	}

	const bool sUsed = GprUsedAgain(rs);
	const bool sXmm = _isXMMregHeldWithMode(XMMT_GPR, rs, 0);
	const bool tXmm = _isXMMregHeldWithMode(XMMT_GPR, rt, 0);
	// All operands are marked before the first claim; a mark made later could come after a claim
	// had already taken that operand's register.
	if ((flags & XMMINFO_READS) && !sconst)
		_addNeededGPRx86reg(rs);
	if ((flags & XMMINFO_READT) && !tconst)
		_addNeededGPRx86reg(rt);
	if ((flags & XMMINFO_READD) && !eeIsConstGPR(rd))
		_addNeededGPRx86reg(rd);

	int regs = -1;
	int regt = -1;
	int regd = -1;
	if (flags & XMMINFO_READS)
	{
		regs = _checkX86reg(X86T_GPR, rs, ACCESS_READ);
		if (regs < 0 && WantsRegister(rs, sconst, (flags & XMMINFO_FORCEREGS) != 0, writesD && rd == rs, sXmm, flags))
			regs = _claimX86reg(X86T_GPR, rs, ACCESS_READ);
	}
	// Both sources are looked up before any rename: afterwards the slot answers to rd, and with rs
	// equal to rt this lookup would miss.
	if (flags & XMMINFO_READT)
	{
		regt = _checkX86reg(X86T_GPR, rt, ACCESS_READ);
		if (regt < 0 && WantsRegister(rt, tconst, (flags & XMMINFO_FORCEREGT) != 0, writesD && rd == rt, tXmm, flags))
			regt = _claimX86reg(X86T_GPR, rt, ACCESS_READ);
	}

	if (flags & (XMMINFO_WRITED | XMMINFO_READD))
	{
		// The destination takes over the register of rs at its last use, so the generator sees D
		// and S as one register and can work in place. That is ruled out when rd is a source too:
		// its old value would be dropped before it was read.
		const bool renames = writesD && (!(flags & XMMINFO_READT) || rd != rt) && (!(flags & XMMINFO_READS) || rd != rs) &&
							 !(flags & XMMINFO_NORENAME) && regs >= 0 && (rs == 0 || !sUsed);
		if (renames)
		{
			RelabelX86(rd, regs);
			regd = regs;
		}
		else
		{
			// A conditional move reads rd as well, since the old value must survive when the move
			// does not happen.
			const int mode = (writesD ? ACCESS_WRITE : 0) | ((flags & XMMINFO_READD) ? ACCESS_READ : 0);
			regd = _claimX86reg(X86T_GPR, rd, mode);
		}
	}
	if (writesD)
		eeClearConstGPR(rd);

	const std::uint32_t info = Field(PROCESS_EE_S, regs, 8) | Field(PROCESS_EE_T, regt, 12) | Field(PROCESS_EE_D, regd, 16);
	// A constant too wide for an immediate was given a register above, so it falls through to the
	// full generator like an ordinary operand.
	if (sconst && regs < 0)
		constscode(info);
	else if (tconst && regt < 0)
		consttcode(info);
	else
		fullcode(info);
}

// Here rt is the destination and rs the only source, so the constant and rename rules apply to
// that pair.
void eeRecompileImmediate(R5900ConstCodegen constcode, R5900Codegen fullcode, std::uint32_t flags)
{
	const int rs = FieldRs();
	const int rt = FieldRt();
	if (rt == 0)
		return;
	if (eeIsConstGPR(rs))
	{
		MakeConstDestination(rt);
		constcode();
		return;
	}

	const bool sUsed = GprUsedAgain(rs);
	int regs = _checkX86reg(X86T_GPR, rs, ACCESS_READ);
	// When rt equals rs the source is loaded first, because the destination claim below asks only
	// for write access and would not bring in the old value.
	if (regs < 0 && (sUsed || _isXMMregHeldWithMode(XMMT_GPR, rs, 0) || (flags & XMMINFO_FORCEREGS) || rt == rs))
		regs = _claimX86reg(X86T_GPR, rs, ACCESS_READ);

	int regt;
	if (!(flags & XMMINFO_NORENAME) && rt != rs && regs >= 0 && (rs == 0 || !sUsed))
	{
		RelabelX86(rt, regs);
		regt = regs;
	}
	else
	{
		regt = _claimX86reg(X86T_GPR, rt, ACCESS_WRITE);
	}
	eeClearConstGPR(rt);
	fullcode(Field(PROCESS_EE_S, regs, 8) | Field(PROCESS_EE_T, regt, 12));
}

// Same scheme with rt as the source and rd as the destination; the generator gets the T and D
// fields, not S.
void eeRecompileShiftImm(R5900ConstCodegen constcode, R5900Codegen fullcode, std::uint32_t flags)
{
	const int rt = FieldRt();
	const int rd = FieldRd();
	if (rd == 0)
		return;
	if (eeIsConstGPR(rt))
	{
		MakeConstDestination(rd);
		constcode();
		return;
	}

	const bool tUsed = GprUsedAgain(rt);
	int regt = _checkX86reg(X86T_GPR, rt, ACCESS_READ);
	if (regt < 0 && (tUsed || _isXMMregHeldWithMode(XMMT_GPR, rt, 0) || (flags & XMMINFO_FORCEREGT) || rd == rt))
		regt = _claimX86reg(X86T_GPR, rt, ACCESS_READ);

	int regd;
	if (!(flags & XMMINFO_NORENAME) && rd != rt && regt >= 0 && (rt == 0 || !tUsed))
	{
		RelabelX86(rd, regt);
		regd = regt;
	}
	else
	{
		regd = _claimX86reg(X86T_GPR, rd, ACCESS_WRITE);
	}
	eeClearConstGPR(rd);
	fullcode(Field(PROCESS_EE_T, regt, 12) | Field(PROCESS_EE_D, regd, 16));
}

// Returns the info word instead of calling a generator, so the handler emits its code after this
// returns. All requested operands are in xmm registers by then.
std::uint32_t eeRecompileMmiXmm(std::uint32_t flags)
{
	const int rs = FieldRs();
	const int rt = FieldRt();
	const int rd = FieldRd();
	constexpr int HI = 32;
	constexpr int LO = 33;

	if (flags & (XMMINFO_READLO | XMMINFO_WRITELO))
		_addNeededGPRxmmReg(LO);
	if (flags & (XMMINFO_READHI | XMMINFO_WRITEHI))
		_addNeededGPRxmmReg(HI);
	if (flags & XMMINFO_READS)
		_addNeededGPRxmmReg(rs);
	if (flags & XMMINFO_READT)
		_addNeededGPRxmmReg(rt);
	if (flags & XMMINFO_WRITED)
		_addNeededGPRxmmReg(rd);

	std::uint32_t info = PROCESS_EE_XMM;
	int regs = -1;
	int regt = -1;
	if (flags & XMMINFO_READS)
	{
		regs = _allocGPRtoXMMreg(rs, ACCESS_READ);
		info |= Field(PROCESS_EE_S, regs, 8);
	}
	if (flags & XMMINFO_READT)
	{
		regt = _allocGPRtoXMMreg(rt, ACCESS_READ);
		info |= Field(PROCESS_EE_T, regt, 12);
	}

	if (flags & XMMINFO_WRITED)
	{
		const bool readsD = (flags & XMMINFO_READD) != 0;
		const int mode = ACCESS_WRITE | (readsD ? ACCESS_READ : 0);
		int regd = _checkXMMreg(XMMT_GPR, rd, mode);
		if (regd < 0)
		{
			int given = -1;
			// A source not used again hands its register to rd, rt before rs. D can then equal T
			// in the info word, the case mmiEmitNonCommutativeOp handles by copying t aside. When
			// the old rd is read too, nothing is handed over, since both values are needed.
			if ((flags & XMMINFO_READT) && !readsD && (rt == 0 || !GprUsedAgain(rt)))
				given = regt;
			else if ((flags & XMMINFO_READS) && !readsD && (rs == 0 || !GprUsedAgain(rs)))
				given = regs;
			if (given >= 0)
			{
				if (rd != 0)
				{
					// The old copies of rd go before the slot is reassigned, or the drop would hit
					// the new one. No write-back is needed, as all 128 bits of rd are replaced.
					eeClearConstGPR(rd);
					_deleteGPRinXMMreg(rd, DELETE_DROP);
					_deleteGPRinX86reg(rd, DELETE_DROP);
				}
				_assignXMMreg(given, XMMT_GPR, rd, mode, true);
				regd = given;
			}
			else
			{
				regd = _allocGPRtoXMMreg(rd, mode);
			}
		}
		info |= Field(PROCESS_EE_D, regd, 16);
	}

	if (flags & (XMMINFO_READLO | XMMINFO_WRITELO))
	{
		const int mode = ((flags & XMMINFO_READLO) ? ACCESS_READ : 0) | ((flags & XMMINFO_WRITELO) ? ACCESS_WRITE : 0);
		info |= Field(PROCESS_EE_LO, _allocGPRtoXMMreg(LO, mode), 20);
	}
	if (flags & (XMMINFO_READHI | XMMINFO_WRITEHI))
	{
		const int mode = ((flags & XMMINFO_READHI) ? ACCESS_READ : 0) | ((flags & XMMINFO_WRITEHI) ? ACCESS_WRITE : 0);
		info |= Field(PROCESS_EE_HI, _allocGPRtoXMMreg(HI, mode), 24);
	}
	if (flags & XMMINFO_WRITED)
		eeClearConstGPR(rd);
	return info;
}

// Generators must accept a missing S or T field and read that operand from memory, and must expect
// D or ACC to share a register with a source.
void eeRecompileFpuXmm(R5900Codegen generator, std::uint32_t flags)
{
	const int fs = FieldFs();
	const int ft = FieldFt();
	const int fd = FieldFd();
	const bool readsS = (flags & XMMINFO_READS) != 0;
	const bool readsT = (flags & XMMINFO_READT) != 0;
	const bool readsD = (flags & XMMINFO_READD) != 0;
	const bool writesD = (flags & XMMINFO_WRITED) != 0;
	const bool readsAcc = (flags & XMMINFO_READACC) != 0;
	const bool writesAcc = (flags & XMMINFO_WRITEACC) != 0;

	if (readsS)
		_addNeededFPRxmmReg(fs);
	if (readsT)
		_addNeededFPRxmmReg(ft);
	if (writesD || readsD)
		_addNeededFPRxmmReg(fd);
	if (readsAcc || writesAcc)
		_addNeededAccXmmReg();

	// At a source's last use only a copy already in a register is taken.
	const auto source = [](int fpr) { return FprLastUse(fpr) ? _checkXMMreg(XMMT_FPR, fpr, ACCESS_READ) : _allocFPRtoXMMreg(fpr, ACCESS_READ); };

	int regt = -1;
	int regs = -1;
	int regd = -1;
	int rega = -1;
	if (readsT)
		regt = source(ft);
	if (readsS)
	{
		// If t stayed in memory, s is loaded even at its last use, so a two-source operation has
		// at least one operand in a register. With fs equal to ft that load serves both: regt -1
		// and regs 4 become 4 and 4.
		regs = (readsT && regt < 0) ? _allocFPRtoXMMreg(fs, ACCESS_READ) : source(fs);
		if (readsT && fs == ft && regs >= 0)
			regt = regs;
	}
	if (readsD)
		regd = _allocFPRtoXMMreg(fd, ACCESS_READ);

	if (readsAcc)
		rega = (writesAcc || !FprLastUse(FPU_ACC)) ? _allocAccToXMMreg(ACCESS_READ) : _checkXMMreg(XMMT_FPACC, 0, ACCESS_READ);

	if (writesAcc)
	{
		const int mode = ACCESS_WRITE | (readsAcc ? ACCESS_READ : 0);
		rega = _checkXMMreg(XMMT_FPACC, 0, mode);
		// Reached only when the accumulator is written but not read, as a read has already given
		// it a slot. Taking over a dying source is then safe for the old value, which is not
		// needed.
		if (rega < 0)
		{
			if (regt >= 0 && !FprUsedAgain(ft))
			{
				rega = regt;
				RelabelXmm(rega, XMMT_FPACC, 0, mode);
			}
			else if (regs >= 0 && !FprUsedAgain(fs))
			{
				rega = regs;
				RelabelXmm(rega, XMMT_FPACC, 0, mode);
			}
			else
			{
				rega = _allocAccToXMMreg(mode);
			}
		}
		// Marks the slot dirty however it was found, so the new accumulator value will be written
		// back.
		xmmSlots[rega].mode |= ACCESS_WRITE;
	}
	else if (writesD)
	{
		const int mode = ACCESS_WRITE | (readsD ? ACCESS_READ : 0);
		regd = readsD ? _allocFPRtoXMMreg(fd, mode) : _checkXMMreg(XMMT_FPR, fd, mode);
		if (regd < 0)
		{
			// The dying source is relabelled before the generator runs, but the register still
			// holds its value, so the S, T or ACC field stays valid until the generator writes D.
			if (regt >= 0 && !FprUsedAgain(ft))
				regd = regt;
			else if (regs >= 0 && !FprUsedAgain(fs))
				regd = regs;
			else if (readsAcc && rega >= 0 && !FprUsedAgain(FPU_ACC))
				regd = rega;

			if (regd >= 0)
				RelabelXmm(regd, XMMT_FPR, fd, mode);
			else
				regd = _allocFPRtoXMMreg(fd, mode);
		}
	}

	std::uint32_t info = PROCESS_EE_XMM | Field(PROCESS_EE_S, regs, 8) | Field(PROCESS_EE_T, regt, 12);
	if (writesD)
		info |= Field(PROCESS_EE_D, regd, 16);
	if (readsAcc || writesAcc)
		info |= Field(PROCESS_EE_ACC, rega, 20);
	generator(info);
}
