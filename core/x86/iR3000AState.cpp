// What the IOP block compiler knows about each guest register while it compiles a block (a known
// constant, whether that constant is in memory yet, which host register holds a copy), the
// operations every handler uses on that knowledge, the two block exits of branches and jumps,
// and the four code templates that either fold an instruction to a constant or emit it with its
// operands in host registers or memory.

#include "core/x86/iR3000A.h"

#include "common/emitter/x86Emitter.h"
#include "core/IOP/IopHle.h"
#include "core/IOP/IopMemory.h"
#include "core/x86/RecRegisterHomes.h"

#include <cstring>

using namespace x86Emitter;

// Keeps the compile-time picture of where each guest register's newest value lives: in this
// constant table, in a host slot or in memory. Handlers and templates consult it to choose
// immediates, host registers or memory operands, and update it as they emit code. Flushes emit the
// stores that bring memory up to date, which the block exits need before control leaves. The
// picture describes one point in the emitted code, so where the code forks it is saved and later
// restored for the second path.
std::uint32_t iopConstRegValues[32];
// Bit r set means the value of register r is known while compiling. It starts as 1 because r0 is
// the constant 0.
std::uint32_t iopConstRegMask = 1;
// Bit r set means the constant is in memory too. It has meaning only while the same bit of
// iopConstRegMask is set, since forgetting a constant leaves this bit behind.
std::uint32_t iopConstFlushedMask = 1;
// Set while a swapped delay slot is being compiled, which makes IopRecTrySwapDelaySlot refuse a
// nested swap.
bool iopRecInDelaySlot = false;

namespace
{
	// The upper half of ADDIU r0, r0, n: opcode 9 in the top six bits, with rs and rt both 0.
	constexpr std::uint32_t IMPORT_STUB_MARK = 0x2400;
	constexpr std::uint32_t IMPORT_TABLE_NAME_OFFSET = 12;
	constexpr std::size_t IMPORT_NAME_LENGTH = 8;

	// One static copy: nested saves do not happen (a branch in a delay slot compiles nothing).
	struct SavedBranchState
	{
		std::uint32_t blockCycles;
		std::uint32_t values[32];
		std::uint32_t mask;
		std::uint32_t flushed;
		InstRegInfo* info;
		X86Slot slots[X86_SLOTS];
	};
	SavedBranchState s_saved;

	MemoryOperand Gpr(int reg)
	{
		return RecHomes::IopGpr(reg);
	}

	// The store happens at run time but the flushed bit is set now, so this must be emitted where
	// all code relying on that bit will have passed through it.
	void StoreConst(int reg)
	{
		EmitMovStoreImm(Gpr(reg), static_cast<std::int32_t>(iopConstRegValues[reg]));
		iopConstFlushedMask |= 1u << reg;
	}

	// Marks the host copy of a register needed, unless the register is a known constant.
	void SetNeededUnlessConst(int reg, bool isConst)
	{
		if (!isConst)
			_setNeededIopGPRinX86reg(reg);
	}

	// Gives emitted code a fixed calling convention: the handler arrives as an argument and its
	// result returns in eax.
	KVEX_MS_ABI int CallHleFunction(IopHleHandler function) noexcept
	{
		return function();
	}

	// ADDIU r0, r0, n in an IRX import stub: a function the host answers is called in place.
	void CompileImportHook()
	{
		// iopRecPc is already at the next word, so the stub instruction itself is four bytes back.
		const std::uint32_t address = iopRecPc - 4;
		const std::uint32_t table = FindIopModuleImportTable(address);
		if (table == 0)
			return;
		const std::string name = IopMemory::ReadString(table + IMPORT_TABLE_NAME_OFFSET, IMPORT_NAME_LENGTH);
		// The immediate is the function number within the named module. Without a handler no code
		// is emitted and the guest's own code goes on.
		const IopHleHandler function = GetIopHleFunction(name, static_cast<std::uint16_t>(IopRecImmU()));
		if (!function)
			return;
		EmitMovStoreImm(RecHomes::At(&iopRegs.code, 4), static_cast<std::int32_t>(iopRegs.code));
		EmitMovStoreImm(RecHomes::At(&iopRegs.pc, 4), static_cast<std::int32_t>(iopRecPc));
		IopRecFlushForCall(IOPFLUSH_FOR_HOST_CALL);
		EmitHostCallAddressArg(&CallHleFunction, reinterpret_cast<std::uint64_t>(function));
		// A nonzero result leaves the block through the dispatcher; 0 falls into the code of the
		// next instruction.
		EmitTestRegReg(eax, eax);
		EmitJumpToCodePointer(Condition::NZ, iopRecStubs.dispatcher);
	}
} // namespace

// Emits nothing; a later flush stores the value. A host copy of the register is not dropped here,
// so the caller does that first, or lookups would find the old value. Not for r0, which has to
// stay 0.
void IopSetConst(int reg, std::uint32_t value)
{
	iopConstRegValues[reg] = value;
	iopConstRegMask |= 1u << reg;
	iopConstFlushedMask &= ~(1u << reg);
}

// Without register usage information the answer is no, so values are not kept in host registers
// for later reads.
bool IopRecUsedAgain(int reg)
{
	return curInstRegInfo != nullptr && RegUsedAgain(curInstRegInfo->gpr[reg]);
}

// For registers whose memory copy has become the current one. It neither stores the constant nor
// touches a host copy, and r0 keeps its bit.
void IopRecForgetConst(int reg)
{
	if (reg > 0 && reg < 32)
		iopConstRegMask &= ~(1u << reg);
}

// With flush the current value survives in memory; without it the value is discarded, which suits
// a register about to be overwritten. Numbers from 32 up, such as HI and LO, have no constant bit.
void IopRecDeleteGPR(int reg, bool flush)
{
	if (reg == 0)
		return;
	if (reg < 32)
	{
		if (flush && IopIsConst(reg) && !(iopConstFlushedMask & (1u << reg)))
			StoreConst(reg);
		iopConstRegMask &= ~(1u << reg);
	}
	_deleteIopGPRinX86reg(reg, flush ? DELETE_FREE : DELETE_DROP);
}

// Looks at the constant first, then the host copy, then memory, since memory may be behind either
// of the others. allocIfUsed keeps a host copy when the register is read again.
void IopRecLoadGPRToReg(RegisterOperand hostReg, int reg, bool allocIfUsed)
{
	if (IopIsConst(reg))
	{
		EmitMovRegImm(hostReg, iopConstRegValues[reg]);
		return;
	}
	int x86reg = _checkX86reg(X86T_IOPGPR, reg, ACCESS_READ);
	if (x86reg < 0 && allocIfUsed && IopRecUsedAgain(reg))
		x86reg = _claimX86reg(X86T_IOPGPR, reg, ACCESS_READ);
	if (x86reg >= 0)
		EmitMovRegReg(hostReg, X86Register32(x86reg));
	else
		EmitMovLoad(hostReg, Gpr(reg));
}

// Even with flags 0 the caller-saved slots are released, because the call may destroy them. The
// flags add further releases and stores.
void IopRecFlushForCall(std::uint32_t flags)
{
	for (int i = 0; i < X86_SLOTS; i++)
	{
		const X86Slot& slot = x86Slots[i];
		if (!slot.inuse)
			continue;
		const bool temp = slot.type == X86T_TEMP;
		if (_isX86regCallerSaved(i) || ((flags & IOPFLUSH_FREE_GUEST) && !temp) || ((flags & IOPFLUSH_FREE_TEMPS) && temp))
			_releaseX86reg(i);
	}
	// Slots that survived the release loop keep their copies but have their changes stored, so the
	// callee finds current values in memory.
	if (flags & IOPFLUSH_WRITEBACK)
		_writebackAllX86regs();
	if (flags & IOPFLUSH_CONSTANTS)
	{
		for (int r = 1; r < 32; r++)
		{
			if (!(iopConstRegMask & (1u << r)))
				continue;
			if (!(iopConstFlushedMask & (1u << r)))
				StoreConst(r);
			// Equal masks mean that no constant is left unstored. Leftover flushed bits merely
			// keep them unequal and the loop runs to its end.
			if (iopConstFlushedMask == iopConstRegMask)
				break;
		}
	}
	if (flags & IOPFLUSH_PC)
		EmitMovStoreImm(RecHomes::At(&iopRegs.pc, 4), static_cast<std::int32_t>(iopRecPc));
}

// Unlike IopRecFlushForCall this releases no slots: constants stay known and host copies stay
// usable, with memory now matching them.
void IopRecFlushAllDirty()
{
	for (int r = 0; r < 32; r++)
	{
		if ((iopConstRegMask & (1u << r)) && !(iopConstFlushedMask & (1u << r)))
			StoreConst(r);
	}
	_writebackAllX86regs();
}

// Lets a result take over the host register of a source that is not read again, saving a move. For
// ADDU r4, r5, r6 with r5 dying here, r5's register becomes r4's. Returns -1 if that cannot be
// done.
int IopRecTryRenameGPR(int to, int from, int fromHostReg, int other, std::uint32_t flags)
{
	// Renaming onto the other operand would drop its host copy while it is still to be read. r0
	// may give up its register even if used again, since it is a known constant.
	if (to == other || to == from || fromHostReg < 0 || (flags & IOPINFO_NORENAME) || (from != 0 && IopRecUsedAgain(from)))
		return -1;
	X86Slot& slot = x86Slots[fromHostReg];
	if (slot.mode & ACCESS_WRITE)
	{
		// The old value of `from` stays valid in memory.
		_writebackX86reg(fromHostReg);
		slot.mode &= ~ACCESS_WRITE;
	}
	// The old value of the destination is about to be replaced, so it is dropped unstored. As to
	// differs from from, this cannot hit the slot being renamed.
	_deleteIopGPRinX86reg(to, DELETE_DROP);
	if (to < 32)
		iopConstRegMask &= ~(1u << to);
	slot.reg = static_cast<std::int8_t>(to);
	// Read, because the slot still holds the source value; write, because it will hold a result
	// that memory lacks.
	slot.mode |= ACCESS_READ | ACCESS_WRITE;
	return fromHostReg;
}

// Captures the compile-time state where the emitted code forks. iopRecPc and iopRegs.code are not
// included, so the caller rewinds the address itself.
void IopRecSaveBranchState()
{
	s_saved.blockCycles = iopRecBlockCycles;
	std::memcpy(s_saved.values, iopConstRegValues, sizeof(s_saved.values));
	s_saved.mask = iopConstRegMask;
	s_saved.flushed = iopConstFlushedMask;
	s_saved.info = curInstRegInfo;
	std::memcpy(s_saved.slots, x86Slots, sizeof(s_saved.slots));
}

void IopRecLoadBranchState()
{
	iopRecBlockCycles = s_saved.blockCycles;
	std::memcpy(iopConstRegValues, s_saved.values, sizeof(s_saved.values));
	iopConstRegMask = s_saved.mask;
	iopConstFlushedMask = s_saved.flushed;
	curInstRegInfo = s_saved.info;
	std::memcpy(x86Slots, s_saved.slots, sizeof(s_saved.slots));
}

// Tries to compile the delay slot ahead of its branch. rs and rt are what the branch reads and rd
// is the link it writes afterwards, with 0 for none. On true the slot's code is emitted and
// iopRecPc is past it; on false nothing was emitted or changed.
bool IopRecTrySwapDelaySlot(int rs, int rt, int rd)
{
	if (iopRecInDelaySlot)
		return false;
	const std::uint32_t w = IopMemory::Read32(iopRecPc);
	// A zero word is a NOP, which conflicts with nothing.
	if (w != 0)
	{
		const int s = static_cast<int>((w >> 21) & 31);
		const int t = static_cast<int>((w >> 16) & 31);
		const int d = static_cast<int>((w >> 11) & 31);
		const std::uint32_t op = w >> 26;
		// The slot writes t: it must write neither rs nor rt and must not be read as rd.
		const auto writesT = [&] { return (rs != 0 && rs == t) || (rt != 0 && rt == t) || (rd != 0 && (rd == s || rd == t)); };
		bool unsafe;
		// Immediate operations, loads and stores. For BNE r4, r0 with ADDIU r4, r4, 1 in the slot,
		// t = 4 matches rs, so the swap is refused: the compare needs the old r4. Stores write no
		// register but go through the same stricter test.
		if ((op >= 8 && op <= 15) || (op >= 32 && op <= 43) || op == 46)
		{
			unsafe = writesT();
		}
		else if (op == 50 || op == 58)
		{
			// The base register is read: JALR's link must be written first.
			unsafe = rd != 0 && rd == s;
		}
		else if (op == 0)
		{
			const std::uint32_t funct = w & 63;
			switch (funct)
			{
				// Shifts and register ALU operations.
				case 0: case 2: case 3: case 4: case 6: case 7:
				case 32: case 33: case 34: case 35: case 36: case 37: case 38: case 39: case 42: case 43:
					// These write d, so d is checked against the branch operands and both sources
					// against the link.
					unsafe = (rs != 0 && rs == d) || (rt != 0 && rt == d) || (rd != 0 && (rd == s || rd == t));
					break;
				case 15: case 24: case 25: case 26: case 27:
					// They read rs and rt, which may be JALR's link register.
					unsafe = rd != 0 && (rd == s || rd == t);
					break;
				// Everything not listed, including jumps, SYSCALL and the moves from HI and LO,
				// stays behind the branch.
				default:
					unsafe = true;
					break;
			}
		}
		else if (op >= 16 && op <= 19)
		{
			switch (s)
			{
				// Moves from a coprocessor write the guest register t.
				case 0: case 2:
					unsafe = (rs != 0 && rs == t) || (rt != 0 && rt == t) || (rd != 0 && rd == t);
					break;
				// Moves to a coprocessor read t, which matters only if the branch links to it.
				case 4: case 6:
					unsafe = rd != 0 && rd == t;
					break;
				default:
					// COP2 commands work on GTE registers and may go first; for the other
					// coprocessors the swap is refused, RFE among them.
					unsafe = op != 18;
					break;
			}
		}
		else
		{
			unsafe = true;
		}
		if (unsafe)
			return false;
	}

	// Handlers decode from iopRegs.code, and the branch still has fields to read after the slot,
	// so its word and usage information are put back below.
	const std::uint32_t savedCode = iopRegs.code;
	InstRegInfo* const savedInfo = curInstRegInfo;
	iopRecInDelaySlot = true;
	_clearX86regsNeeded();
	const std::uint32_t word = IopMemory::Read32(iopRecPc);
	iopRecBlockCycles++;
	// Advanced before the handler runs, since handlers expect iopRecPc at the word after their
	// own. It is not restored, so branch targets must be computed before the swap.
	iopRecPc += 4;
	curInstRegInfo++;
	iopRegs.code = word;
	// Cleared so that the amount added after the call is the slot's own penalty.
	iopRecCyclePenalty = 0;
	iopRecOpcodeTable[word >> 26]();
	iopRecBlockCycles += iopRecCyclePenalty;
	iopRegs.code = savedCode;
	curInstRegInfo = savedInfo;
	iopRecInDelaySlot = false;
	return true;
}

void IopRecBranchToImm(std::uint32_t target)
{
	iopRecBranchKind = IOP_BRANCH_ENDED;
	// pc and the registers are in memory before the branch test, so guest state is complete should
	// control leave the block there.
	EmitMovStoreImm(RecHomes::At(&iopRegs.pc, 4), static_cast<std::int32_t>(target));
	IopRecFlushForCall(IOPFLUSH_ALL_BUT_PC);
	IopRecBranchTest(target);
	if (!IopRecIsMapped(target) || (target & 3) != 0)
	{
		// No block can start there: the dispatcher reports the jump.
		EmitJumpToCodePointer(Condition::Always, iopRecStubs.dispatcher);
		return;
	}
	// The index receives the address of the displacement field, so the jump can lead straight to
	// the target's block without the dispatcher.
	std::uint8_t* const field = EmitJmpRel32();
	IopRecBlockIndex().LinkJump(IopRecBlockKey(target), reinterpret_cast<std::uint64_t>(field));
}

// Expects the target in eax. A target such as 0x1002 has a nonzero low bit pair and goes to the
// error call and the exit instead of the dispatcher.
void IopRecBranchToRegTarget()
{
	iopRecBranchKind = IOP_BRANCH_ENDED;
	EmitMovStore(RecHomes::At(&iopRegs.pc, 4), eax);
	// Written back before the test, so that a paused machine shows the guest registers as they are.
	IopRecFlushForCall(IOPFLUSH_ALL_BUT_PC);
	EmitTestRegImm(eax, 3);
	std::uint8_t* const misaligned = EmitJnzRel32();
	// The target is unknown while compiling, so no block address can be given.
	IopRecBranchTest(0xFFFFFFFF);
	EmitJumpToCodePointer(Condition::Always, iopRecStubs.dispatcher);
	SetJump32Target(misaligned);
	EmitHostCallImmArg(&IopRecJumpError, 1);
	EmitJumpToCodePointer(Condition::Always, iopRecStubs.exit);
}

// Chooses between folding, an immediate form and the general form. The info word tells the form
// which operands are in host registers: rs at bit 8, rt at bit 12, rd at bit 16. Host registers 3
// and 6 for rs and rt give 0x6300 plus the flags.
void IopRecTemplateRdRsRt(IopRecFoldForm fold, IopRecForm rsConst, IopRecForm rtConst, IopRecForm general, std::uint32_t flags)
{
	const int rd = IopRecRd();
	const int rs = IopRecRs();
	const int rt = IopRecRt();
	if (rd == 0)
		return;
	const bool sConst = IopIsConst(rs);
	const bool tConst = IopIsConst(rt);
	if (sConst && tConst)
	{
		_deleteIopGPRinX86reg(rd, DELETE_DROP);
		// Only the bits change before fold, not the value: rd may also be rs or rt, whose old
		// constant fold has yet to read.
		iopConstRegMask |= 1u << rd;
		iopConstFlushedMask &= ~(1u << rd);
		fold();
		return;
	}
	const bool sUsed = IopRecUsedAgain(rs);
	const bool tUsed = IopRecUsedAgain(rt);
	SetNeededUnlessConst(rs, sConst);
	SetNeededUnlessConst(rt, tConst);
	SetNeededUnlessConst(rd, IopIsConst(rd));

	std::uint32_t info = 0;
	int regS = _checkX86reg(X86T_IOPGPR, rs, ACCESS_READ);
	// When rs is also rd it is loaded even if it is not read again, because the write claim below
	// takes the same register and the form still needs the old value.
	if (regS < 0 && ((!sConst && sUsed) || rs == rd))
		regS = _claimX86reg(X86T_IOPGPR, rs, ACCESS_READ);
	if (regS >= 0)
		info |= IOPINFO_S | (static_cast<std::uint32_t>(regS) << 8);
	int regT = _checkX86reg(X86T_IOPGPR, rt, ACCESS_READ);
	if (regT < 0 && ((!tConst && tUsed) || rt == rd))
		regT = _claimX86reg(X86T_IOPGPR, rt, ACCESS_READ);
	if (regT >= 0)
		info |= IOPINFO_T | (static_cast<std::uint32_t>(regT) << 12);
	// Tried after both sources are located, with rt as the operand that must not be overwritten.
	int regD = IopRecTryRenameGPR(rd, rs, regS, rt, flags);
	if (regD < 0)
		regD = _claimX86reg(X86T_IOPGPR, rd, ACCESS_WRITE);
	if (regD >= 0)
		info |= IOPINFO_D | (static_cast<std::uint32_t>(regD) << 16);

	// Cleared last, because rd may be a source whose constant the steps above had to see.
	iopConstRegMask &= ~(1u << rd);
	// A constant that already has a host copy does not use the immediate form; it is read from its
	// register.
	if (sConst && regS < 0)
		rsConst(info);
	else if (tConst && regT < 0)
		rtConst(info);
	else
		general(info);
}

namespace
{
	// dst = f(src) with one register source: folded when src is a known constant, else src in a
	// host register when it is read again (or already there) and dst renamed onto it or claimed.
	// The info word carries each register at its own field.
	struct IopOperandField
	{
		int reg;
		std::uint32_t flag;
		// Bit position of the host register number within the info word.
		int shift;
	};

	// For ADDIU r4, r5, 4 with r5 known as 0x100, fold records r4 = 0x104 and no code is emitted.
	// The destination must not be r0; both callers check that.
	void OneSourceTemplate(IopOperandField src, IopOperandField dst, IopRecFoldForm fold, IopRecForm general, std::uint32_t flags)
	{
		if (IopIsConst(src.reg))
		{
			_deleteIopGPRinX86reg(dst.reg, DELETE_DROP);
			iopConstRegMask |= 1u << dst.reg;
			iopConstFlushedMask &= ~(1u << dst.reg);
			fold();
			return;
		}
		_setNeededIopGPRinX86reg(src.reg);
		_setNeededIopGPRinX86reg(dst.reg);
		std::uint32_t info = 0;
		const int regSrc = IopRecUsedAgain(src.reg) ? _claimX86reg(X86T_IOPGPR, src.reg, ACCESS_READ)
													 : _checkX86reg(X86T_IOPGPR, src.reg, ACCESS_READ);
		if (regSrc >= 0)
			info |= src.flag | (static_cast<std::uint32_t>(regSrc) << src.shift);
		// There is no second operand, and the 0 passed for it matches no destination, so it does
		// not block the rename.
		int regDst = IopRecTryRenameGPR(dst.reg, src.reg, regSrc, 0, flags);
		if (regDst < 0)
			regDst = _claimX86reg(X86T_IOPGPR, dst.reg, ACCESS_WRITE);
		if (regDst >= 0)
			info |= dst.flag | (static_cast<std::uint32_t>(regDst) << dst.shift);
		iopConstRegMask &= ~(1u << dst.reg);
		general(info);
	}

	constexpr int INFO_S_SHIFT = 8;
	constexpr int INFO_T_SHIFT = 12;
	constexpr int INFO_D_SHIFT = 16;
} // namespace

void IopRecTemplateRtRsImm(IopRecFoldForm fold, IopRecForm general, std::uint32_t flags)
{
	const int rt = IopRecRt();
	if (rt == 0)
	{
		// With rt = 0 the result is discarded, so the instruction matters only as an import stub,
		// which also requires rs = 0.
		if ((iopRegs.code >> 16) == IMPORT_STUB_MARK)
			CompileImportHook();
		return;
	}
	OneSourceTemplate({IopRecRs(), IOPINFO_S, INFO_S_SHIFT}, {rt, IOPINFO_T, INFO_T_SHIFT}, fold, general, flags);
}

// The source is rt and the result rd, so they fill the T and D fields where the immediate template
// fills S and T.
void IopRecTemplateRdRtSa(IopRecFoldForm fold, IopRecForm general, std::uint32_t flags)
{
	const int rd = IopRecRd();
	if (rd == 0)
		return;
	OneSourceTemplate({IopRecRt(), IOPINFO_T, INFO_T_SHIFT}, {rd, IOPINFO_D, INFO_D_SHIFT}, fold, general, flags);
}

// For operations on rs and rt whose results, if writesHiLo is set, go to HI and LO. Those have no
// constant bits, so fold has to deliver its results itself and nothing is recorded for them here.
void IopRecTemplateHiLoRsRt(IopRecFoldForm fold, IopRecForm rsConst, IopRecForm rtConst, IopRecForm general, bool writesHiLo)
{
	const int rs = IopRecRs();
	const int rt = IopRecRt();
	const bool sConst = IopIsConst(rs);
	const bool tConst = IopIsConst(rt);
	if (sConst && tConst)
	{
		if (writesHiLo)
		{
			_deleteIopGPRinX86reg(IOP_LO, DELETE_DROP);
			_deleteIopGPRinX86reg(IOP_HI, DELETE_DROP);
		}
		fold();
		return;
	}
	SetNeededUnlessConst(rs, sConst);
	SetNeededUnlessConst(rt, tConst);
	if (writesHiLo)
	{
		_setNeededIopGPRinX86reg(IOP_LO);
		_setNeededIopGPRinX86reg(IOP_HI);
	}
	std::uint32_t info = 0;
	int regS = _checkX86reg(X86T_IOPGPR, rs, ACCESS_READ);
	if (regS < 0 && !sConst && IopRecUsedAgain(rs))
		regS = _claimX86reg(X86T_IOPGPR, rs, ACCESS_READ);
	if (regS >= 0)
		info |= IOPINFO_S | (static_cast<std::uint32_t>(regS) << 8);
	int regT = _checkX86reg(X86T_IOPGPR, rt, ACCESS_READ);
	// If rs has no host register one is requested for rt, even for a constant, so that the emitted
	// form has an operand in a register.
	if (regT < 0 && (regS < 0 || (!tConst && IopRecUsedAgain(rt))))
		regT = _claimX86reg(X86T_IOPGPR, rt, ACCESS_READ);
	if (regT >= 0)
		info |= IOPINFO_T | (static_cast<std::uint32_t>(regT) << 12);
	if (writesHiLo)
	{
		const auto claimOrDrop = [&](int reg, std::uint32_t flag, int shift) {
			// A result that is read again gets a host register. Otherwise the old copy is dropped
			// and the missing flag tells the form that it has no register for that half.
			int x86reg = IopRecUsedAgain(reg) ? _claimX86reg(X86T_IOPGPR, reg, ACCESS_WRITE) : -1;
			if (x86reg >= 0)
				info |= flag | (static_cast<std::uint32_t>(x86reg) << shift);
			else
				_deleteIopGPRinX86reg(reg, DELETE_DROP);
		};
		// LO goes at bit 20 and HI at bit 24: host register 5 for LO adds 0x500000.
		claimOrDrop(IOP_LO, IOPINFO_LO, 20);
		claimOrDrop(IOP_HI, IOPINFO_HI, 24);
	}
	if (sConst && regS < 0)
		rsConst(info);
	else if (tConst && regT < 0)
		rtConst(info);
	else
		general(info);
}
