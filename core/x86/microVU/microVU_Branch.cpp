// The generators of the ten branch instructions. The analysis pass records the branch kind, the
// VI registers read and written, a branch placed in another branch's delay slot and the VI-delay
// rule (a conditional branch right after a write of its operand reads the old value). The
// emission pass computes what the block exit consumes: the compare value or destination, the link
// value and the destination words that hand over between two branches in a row.

#include "core/x86/microVU/microVU_Branch.h"

#include "common/Logging.h"
#include "common/emitter/GeneralPurpose.h"
#include "common/emitter/Jumps.h"
#include "core/x86/RecRegisterHomes.h"
#include "core/x86/microVU/microVU_Compile.h"
#include "core/x86/microVU/microVU_Lower.h"
#include "core/x86/microVU/microVU_ProgramCache.h"
#include "core/x86/microVU/microVU_RegAlloc.h"

using namespace x86Emitter;
using namespace mVUlowerField;

// Indexed by branch kind: 3 to 8 are the conditional branches, 9 and 10 the register jumps. The
// fillers after them give each result of kind & 15 an entry.
const char mVUbranchNames[16][8] = {"None", "B", "BAL", "IBEQ", "IBGEZ", "IBGTZ", "IBLEZ", "IBLTZ", "IBNE", "JR", "JALR", "N/A", "N/A", "N/A",
	"N/A", "N/A"};

namespace
{
	// The pair whose imm11 is this goes to the pair right after its delay slot.
	constexpr std::uint32_t NEXT_PAIR_OFFSET = 1;
	constexpr std::uint32_t IMM11_MASK = 0x7ff;
	// Pairs and cycles the VI-delay walk looks back.
	constexpr std::uint32_t VI_DELAY_PAIRS = 3;
	// Whichever bound is reached first ends the walk. Without stalls both end it after four pairs
	// (i = 0 to 3); one stall cycle on the nearest pair raises its cost to 2, and the walk ends
	// after three.
	constexpr std::uint32_t VI_DELAY_CYCLES = 4;

	const char* NameOf(std::uint32_t kind)
	{
		return mVUbranchNames[kind & 15];
	}

	VUPairInfo& PairBefore(MicroVUState& mVU, std::uint32_t pairsBack)
	{
		// pc counts words and a pair takes two: from pc 0x10, one pair back is word 0x0E, pair 7.
		// At the start of program memory the mask wraps to its end, so the record found may not
		// belong to the current block; CheckDelaySlot and the VI-delay walk test compile.count for
		// that reason.
		const std::uint32_t pc = (mVU.compile.pc - 2 * pairsBack) & mVU.programWordMask;
		return mVU.compile.pairs[(pc / 2) % MICRO_MAX_PAIRS];
	}

	std::uint32_t PairAddressBefore(const MicroVUState& mVU, std::uint32_t pairsBack)
	{
		return (((mVU.compile.pc - 2 * pairsBack) & mVU.programWordMask) * 4) & ~7u;
	}

	bool InEvilBlock(const MicroVUState& mVU)
	{
		// Reads the state the block was stored for, not the working state: MarkEvil puts kind 2
		// into the latter for the successor while the block being compiled may still be an
		// ordinary one.
		return mVU.compile.currentBlock->state.blockKind == 2;
	}

	std::uint32_t LinkValue(const MicroVUState& mVU)
	{
		// The link counts pairs, not bytes: pc 0x10 is byte 0x40, the pair after the delay slot is
		// at 0x50, and the link is 0x0A. The mask wraps a link past the end of micro memory.
		return ((mVU.compile.pc * 4 + 16) & (mVU.microMemSize - 8)) >> 3;
	}

	MemoryOperand Word(const std::uint32_t& field)
	{
		return RecHomes::At(&field, 4);
	}

	// The working state makes the successor at the first branch's destination a one-pair block
	// that ends with the pending jump.
	void MarkEvil(MicroVUState& mVU, VUPairInfo& pair)
	{
		VUPipelineState& state = mVU.compile.block.state;
		pair.lower.evilBranch = true;
		state.blockKind = 2;
		// All three flag kinds must match, so the successor is looked up by its whole state and a
		// block compiled for another blockKind cannot be taken for it.
		state.exactMatch |= 7;
		state.flagInstanceInfo = 0;
	}

	// Analysis: a branch in a branch delay slot, or in the one pair of an evil block.
	void CheckDelaySlot(MicroVUState& mVU, std::uint32_t kind, const char* name)
	{
		VUPairInfo& pair = mVUcurrentPair(mVU);
		const int unit = static_cast<int>(mVU.vuIndex);
		const std::uint32_t address = mVUpairAddress(mVU);
		// The single pair of an evil block is the delay slot of a jump that is still pending, so a
		// branch here is evil whatever the pair before it holds.
		if (InEvilBlock(mVU))
		{
			MarkEvil(mVU, pair);
			// Setting bit 3 turns BAL (2) into JALR (10), so one test picks the two kinds that
			// write a link.
			if ((kind | 8) == VU_BRANCH_JALR)
				Logging::InfoErrorPrintf(
					"microVU%d: %s in branch, branch delay slot requires link [%04x] - If game broken report to OLVIX Team", unit, name, address);
			else
				Logging::VerboseWarningPrintf(
					"microVU%d: %s in branch, branch delay slot! [%04x] - If game broken report to OLVIX Team", unit, name, address);
			return;
		}
		VUPairInfo& previous = PairBefore(mVU, 1);
		// At count 0 the preceding record is not part of this block, and its branchKind must not
		// be used. Otherwise the earlier branch is marked after its own analysis; its emission
		// then sees the mark and stores its destination for this one.
		if (mVU.compile.count != 0 && previous.lower.branchKind)
		{
			previous.lower.delaySlotBranch = true;
			MarkEvil(mVU, pair);
			Logging::VerboseWarningPrintf("microVU%d: %s in %s delay slot! [%04x]  - If game broken report to OLVIX Team", unit, NameOf(kind),
				NameOf(previous.lower.branchKind), address);
		}
	}

	void AnalyseLink(MicroVUState& mVU)
	{
		const std::uint32_t it = It(mVU.codeWord);
		if (it == 0)
			return;
		mVUanalyseViWrite(mVU, it, 1);
		// Must follow CheckDelaySlot, which sets evilBranch. An evil branch links from a
		// destination word read at run time, so its link cannot be recorded as a constant.
		if (!mVUcurrentPair(mVU).lower.evilBranch)
			mVU.compile.viConst[it] = {1, LinkValue(mVU)};
	}

	// The link of BAL and JALR in a delay slot: the pair after the one the first branch went to.
	void EmitLinkFromWord(RegisterOperand reg, const std::uint32_t& source)
	{
		// The word holds a byte address and the link counts pairs: 0x100 becomes 0x108, then 0x21.
		EmitMovLoad(reg, Word(source));
		EmitAluRegImm(ADD, reg, 8);
		EmitShiftRegImm(SHR, reg, 3);
	}

	// B and BAL: the destination words when two branches follow each other.
	void EmitUnconditionalWords(MicroVUState& mVU)
	{
		const VUPairInfo& pair = mVUcurrentPair(mVU);
		const auto target = static_cast<std::int32_t>(mVUbranchTargetAddress(mVU));
		if (pair.lower.delaySlotBranch)
			EmitMovStoreImm(Word(mVU.firstBranchTarget), target);
		// In an evil block evilBranchTarget still holds the pending jump's destination, so this
		// one goes to evilChainTarget. The dynamic exit loads the first and then moves the second
		// into its place.
		if (pair.lower.evilBranch)
			EmitMovStoreImm(Word(InEvilBlock(mVU) ? mVU.evilChainTarget : mVU.evilBranchTarget), target);
	}

	enum class Compare
	{
		OneOperand,
		TwoOperands,
	};

	void ConditionalBranch(MicroVUState& mVU, int pass, std::uint32_t kind, Compare compare)
	{
		const std::uint32_t word = mVU.codeWord;
		const std::uint32_t is = Is(word);
		const std::uint32_t it = It(word);
		if (pass == MICRO_PASS_ANALYSE)
		{
			VUPairInfo& pair = mVUcurrentPair(mVU);
			mVUanalyseViRead(mVU, 0, is);
			if (compare == Compare::TwoOperands)
				mVUanalyseViRead(mVU, 1, it);
			mVUsetBranchKind(mVU, pass, kind, 0);
			CheckDelaySlot(mVU, kind, NameOf(kind));
			// A branch in another branch's delay slot skips the VI-delay analysis and so reads the
			// current values of its operands.
			if (!pair.lower.evilBranch)
			{
				mVUanalyzeBranchViDelay(mVU, is, &pair.lower.isFromBackup);
				if (compare == Compare::TwoOperands)
					mVUanalyzeBranchViDelay(mVU, it, &pair.lower.itFromBackup);
			}
			return;
		}
		if (pass == MICRO_PASS_FLAG_SCAN)
		{
			mVUsetBranchKind(mVU, pass, kind, 0);
			return;
		}
		if (pass != MICRO_PASS_EMIT)
			return;
		mVUsetBranchKind(mVU, pass, kind, 0);
		const VUPairInfo& pair = mVUcurrentPair(mVU);
		MicroRegAllocator& ra = *mVU.regAlloc;
		// The register already holds the newer value by now; the one the branch must see was kept
		// in viBackupValue by the marked write.
		if (pair.lower.isFromBackup)
		{
			EmitMovLoad(eax, Word(mVU.viBackupValue));
		}
		else if (is != 0)
		{
			const RegisterOperand r = ra.AllocViReg(static_cast<std::int32_t>(is), -1, false, false);
			EmitMovExtend16RegReg(MOVZX, eax, RegisterOperand{2, r.id});
			ra.clearNeeded(r);
		}
		else
		{
			EmitAluRegReg(XOR, eax, eax);
		}
		// XOR leaves the low 16 bits zero exactly when the operands are equal: 5 and 5 give 0, 5
		// and 7 give 2. Bits above 15 don't matter, since the later compares are 16 bits wide.
		if (compare == Compare::TwoOperands)
		{
			if (pair.lower.itFromBackup)
			{
				EmitAluRegMem(XOR, eax, Word(mVU.viBackupValue));
			}
			else
			{
				const RegisterOperand r = ra.AllocViReg(static_cast<std::int32_t>(it), -1, false, false);
				EmitAluRegReg(XOR, eax, r);
				ra.clearNeeded(r);
			}
		}
		// An ordinary branch only stores its compare value, because the delay slot must still run
		// before the exit tests it. With a branch next to it, the destination words are settled
		// here as well.
		if (pair.lower.delaySlotBranch || pair.lower.evilBranch)
			mVUemitEvilConditional(mVU, mVUbranchCondition(kind));
		else
			EmitMovStore(Word(mVU.branchValue), eax);
	}

	// Writes a BAL's or JALR's link to VI it; one in a branch's delay slot links from that
	// branch's target (JALR warns only outside the evil block).
	void EmitLink(MicroVUState& mVU, std::uint32_t it, const char* name, bool warnInEvilBlock)
	{
		const VUPairInfo& pair = mVUcurrentPair(mVU);
		MicroRegAllocator& ra = *mVU.regAlloc;
		const RegisterOperand reg = ra.AllocViReg(-1, static_cast<std::int32_t>(it), pair.lower.backupVi, false);
		if (pair.lower.evilBranch)
		{
			if (warnInEvilBlock || !InEvilBlock(mVU))
				Logging::VerboseWarningPrintf("Linking %s from %s branch taken/not taken target! - If game broken report to OLVIX Team", name,
					NameOf(PairBefore(mVU, 1).lower.branchKind));
			// The link follows the destination of the jump whose delay slot this is: the pending
			// jump in an evil block, else the first branch of the two.
			EmitLinkFromWord(reg, InEvilBlock(mVU) ? mVU.evilBranchTarget : mVU.firstBranchTarget);
		}
		else
		{
			EmitMovRegImm(reg, LinkValue(mVU));
		}
		ra.clearNeeded(reg);
	}

	void RegisterJump(MicroVUState& mVU, int pass, std::uint32_t kind)
	{
		// Set directly on every pass, without mVUsetBranchKind: the destination is known only at
		// run time, so a register jump is never removed as a branch to the next pair.
		mVU.compile.pendingBranch = static_cast<std::uint8_t>(kind);
		const std::uint32_t word = mVU.codeWord;
		if (pass == MICRO_PASS_ANALYSE)
		{
			VUPairInfo& pair = mVUcurrentPair(mVU);
			pair.lower.branchKind = kind;
			CheckDelaySlot(mVU, kind, kind == VU_BRANCH_JR ? "JR" : "JALR");
			mVUanalyseViRead(mVU, 0, Is(word));
			if (kind == VU_BRANCH_JALR)
				AnalyseLink(mVU);
			return;
		}
		if (pass != MICRO_PASS_EMIT)
			return;
		// The destination is read before the link is written; a JALR using the same VI register
		// for both would otherwise jump to its own link.
		mVUemitJumpTarget(mVU);
		const std::uint32_t it = It(word);
		if (kind != VU_BRANCH_JALR)
			return;
		EmitLink(mVU, it, "JALR", false);
	}
} // namespace

std::uint32_t mVUbranchTargetWord(const MicroVUState& mVU, std::uint32_t pc, std::uint32_t word)
{
	// The offset counts pairs from the delay slot: pc 0x10 with offset 1 gives word 0x14, the same
	// as the not-taken path. The mask wraps targets at the end of program memory.
	return (pc + 2 + 2 * static_cast<std::uint32_t>(Imm11(word))) & mVU.programWordMask;
}

std::uint32_t mVUbranchTargetAddress(const MicroVUState& mVU)
{
	return mVUbranchTargetWord(mVU, mVU.compile.pc, mVU.codeWord) * 4;
}

std::uint32_t mVUnotTakenAddress(const MicroVUState& mVU)
{
	return ((mVU.compile.pc + 4) & mVU.programWordMask) * 4;
}

Condition mVUbranchCondition(std::uint32_t kind)
{
	// The conditions apply to a signed 16-bit compare of the branch value with zero, so 0xFFFF
	// counts as -1 and satisfies L. IBNE is handled by the default.
	switch (kind)
	{
		case VU_BRANCH_IBEQ: return Condition::E;
		case VU_BRANCH_IBGEZ: return Condition::GE;
		case VU_BRANCH_IBGTZ: return Condition::G;
		case VU_BRANCH_IBLEZ: return Condition::LE;
		case VU_BRANCH_IBLTZ: return Condition::L;
		default: return Condition::NE;
	}
}

void mVUsetBranchKind(MicroVUState& mVU, int pass, std::uint32_t kind, std::uint32_t noOptimise)
{
	VUCompileState& cs = mVU.compile;
	const std::uint32_t previous = PairBefore(mVU, 1).lower.branchKind;
	// With offset 1, taken and not taken lead to the same pair, so the branch can become a no-op.
	// After another branch it must stay, as the pair following it in memory is not what runs next.
	const bool optimise = previous == 0 && noOptimise == 0 && (mVU.codeWord & IMM11_MASK) == NEXT_PAIR_OFFSET;
	if (pass == MICRO_PASS_ANALYSE)
	{
		VUPairInfo& pair = mVUcurrentPair(mVU);
		if (optimise)
		{
			Logging::VerboseColourPrintf(ConsoleColour::Green, "microVU%d: Branch Optimization", static_cast<int>(mVU.vuIndex));
			pair.lower.lowerNop = true;
			return;
		}
		cs.pendingBranch = static_cast<std::uint8_t>(kind);
		pair.lower.branchKind = kind;
		return;
	}
	// The later passes repeat the test, so a branch removed in analysis does not set pendingBranch
	// here and end the block after all.
	if (!optimise)
		cs.pendingBranch = static_cast<std::uint8_t>(kind);
}

void mVUemitEvilConditional(MicroVUState& mVU, Condition taken)
{
	const VUPairInfo& pair = mVUcurrentPair(mVU);
	const auto target = static_cast<std::int32_t>(mVUbranchTargetAddress(mVU));
	const RegisterOperand ax{2, eax.id};
	// The first of two branches: its exit still needs the compare value, and the branch in its
	// slot needs to know where it went. The taken target is stored first and replaced by the
	// not-taken address when the jump isn't made.
	if (pair.lower.delaySlotBranch)
	{
		EmitMovStore(Word(mVU.branchValue), eax);
		EmitMovStoreImm(Word(mVU.firstBranchTarget), target);
		EmitAluRegImm(CMP, ax, 0);
		std::uint8_t* const skip = EmitJump32Field(taken, 0);
		EmitMovStoreImm(Word(mVU.firstBranchTarget), static_cast<std::int32_t>(mVUnotTakenAddress(mVU)));
		SetJump32Target(skip);
		return;
	}
	const bool evilBlock = InEvilBlock(mVU);
	if (!evilBlock && PairBefore(mVU, 1).lower.branchKind >= VU_BRANCH_JR)
		Logging::VerboseWarningPrintf("Conditional in JALR/JR delay slot - If game broken report to OLVIX Team");
	// Not taken: the pair after the one the word read holds.
	const std::uint32_t& destination = evilBlock ? mVU.evilChainTarget : mVU.evilBranchTarget;
	// If the first branch went to 0x200 and this one isn't taken, the pair at 0x200 runs as the
	// delay slot and execution goes on at 0x208. That sum is formed at run time, as the first
	// destination may depend on a condition or register.
	const std::uint32_t& source = evilBlock ? mVU.evilBranchTarget : mVU.firstBranchTarget;
	EmitMovStoreImm(Word(destination), target);
	EmitAluRegImm(CMP, ax, 0);
	std::uint8_t* const skip = EmitJump32Field(taken, 0);
	EmitMovLoad(eax, Word(source));
	EmitAluRegImm(ADD, eax, 8);
	EmitMovStore(Word(destination), eax);
	SetJump32Target(skip);
}

void mVUemitJumpTarget(MicroVUState& mVU)
{
	const VUPairInfo& pair = mVUcurrentPair(mVU);
	const std::uint32_t is = Is(mVU.codeWord);
	MicroRegAllocator& ra = *mVU.regAlloc;
	if (is != 0)
	{
		const RegisterOperand r = ra.AllocViReg(static_cast<std::int32_t>(is), -1, false, false);
		EmitMovExtend16RegReg(MOVZX, eax, RegisterOperand{2, r.id});
		ra.clearNeeded(r);
	}
	else
	{
		EmitAluRegReg(XOR, eax, eax);
	}
	// The register counts pairs: 0x25 becomes byte address 0x128. The mask drops bits beyond micro
	// memory, so a large value wraps.
	EmitShiftRegImm(SHL, eax, 3);
	EmitAluRegImm(AND, eax, static_cast<std::int32_t>(mVU.microMemSize - 8));
	if (pair.lower.evilBranch)
		EmitMovStore(Word(InEvilBlock(mVU) ? mVU.evilChainTarget : mVU.evilBranchTarget), eax);
	else
		EmitMovStore(Word(mVU.branchValue), eax);
	// The branch in the delay slot reads this word for its link or its not-taken address.
	if (pair.lower.delaySlotBranch)
		EmitMovStore(Word(mVU.firstBranchTarget), eax);
}

void mVUanalyzeBranchViDelay(MicroVUState& mVU, std::uint32_t reg, bool* flag)
{
	if (reg == 0)
		return;
	VUCompileState& cs = mVU.compile;
	const int unit = static_cast<int>(mVU.vuIndex);
	const VUPairInfo& branch = mVUcurrentPair(mVU);
	const std::uint32_t address = mVUpairAddress(mVU);
	if (branch.stallCycles)
	{
		Logging::VerboseWarningPrintf("microVU%d: %d cycle stall on branch instruction [%04x]", unit, branch.stallCycles, address);
		return;
	}
	// i counts the pairs walked back and j remembers the oldest write of reg found. If the pairs
	// one and three back both write it, without stalls, j ends at 2 and the third pair back saves
	// the value from before both writes.
	std::uint32_t i = 0;
	std::uint32_t j = 0;
	std::uint32_t cyc = 0;
	do
	{
		const VUPairInfo& pair = PairBefore(mVU, i + 1);
		if (i >= 1 && pair.stallCycles)
			Logging::VerboseWarningPrintf("microVU%d: Branch VI-Delay with %d cycle stall (%d) [%04x]", unit, pair.stallCycles, i,
				PairAddressBefore(mVU, i + 1));
		if (i == cs.count)
		{
			// The walk left the block: the previous block's delay slot may have written reg.
			if (cs.currentBlock->state.viBackupReg == reg)
			{
				// The old value was already saved in the previous block. Setting the flag here
				// keeps the code after the loop from marking a pair of this block, whose backup
				// would replace it.
				Logging::VerboseColourPrintf(ConsoleColour::Green, "microVU%d: Loading Branch VI value from previous block", unit);
				*flag = true;
				j = i;
				i++;
				if (i == 1 || i == 2)
					Logging::VerboseWarningPrintf("microVU%d: Branch VI-Delay with small block (%d) [%04x]", unit, i, PairAddressBefore(mVU, i));
			}
			else if (i == 1)
			{
				Logging::VerboseWarningPrintf("microVU%d: Branch VI-Delay with small block (%d) [%04x]", unit, 1, PairAddressBefore(mVU, i + 1));
			}
			break;
		}
		if (pair.lower.viWrite.reg == reg && pair.lower.viWrite.used)
		{
			if (pair.lower.readsFlags)
			{
				if (i >= 1)
					Logging::VerboseWarningPrintf("microVU%d: Branch VI-Delay with Read Flags Set (%d) [%04x]", unit, i, PairAddressBefore(mVU, i + 1));
				break;
			}
			j = i;
		}
		else if (i == 0)
		{
			// The nearest pair doesn't write reg, so there is no delay; i stays 0 and the function
			// returns with the flag unchanged.
			break;
		}
		cyc += pair.stallCycles + 1u;
		i++;
	} while (i <= VI_DELAY_PAIRS && cyc < VI_DELAY_CYCLES);
	if (i == 0)
		return;
	if (!*flag)
	{
		PairBefore(mVU, j + 1).lower.backupVi = true;
		*flag = true;
	}
	Logging::VerboseColourPrintf(ConsoleColour::Green, "microVU%d: Branch VI-Delay (%d) [%04x][%03d]", unit, j + 1, address,
		static_cast<int>(mVU.currentProgram->number));
}

void mVU_B(MicroVUState& mVU, int pass)
{
	mVUsetBranchKind(mVU, pass, VU_BRANCH_B, 0);
	if (pass == MICRO_PASS_ANALYSE)
		CheckDelaySlot(mVU, VU_BRANCH_B, NameOf(VU_BRANCH_B));
	else if (pass == MICRO_PASS_EMIT)
		EmitUnconditionalWords(mVU);
}

void mVU_BAL(MicroVUState& mVU, int pass)
{
	const std::uint32_t it = It(mVU.codeWord);
	// Passing the link register as noOptimise keeps a BAL whose link must be written; with
	// register 0 it may be removed like a B.
	mVUsetBranchKind(mVU, pass, VU_BRANCH_BAL, it);
	if (pass == MICRO_PASS_ANALYSE)
	{
		CheckDelaySlot(mVU, VU_BRANCH_BAL, NameOf(VU_BRANCH_BAL));
		AnalyseLink(mVU);
		return;
	}
	if (pass != MICRO_PASS_EMIT)
		return;
	EmitLink(mVU, it, "BAL", true);
	EmitUnconditionalWords(mVU);
}

void mVU_JR(MicroVUState& mVU, int pass) { RegisterJump(mVU, pass, VU_BRANCH_JR); }
void mVU_JALR(MicroVUState& mVU, int pass) { RegisterJump(mVU, pass, VU_BRANCH_JALR); }
// IBEQ and IBNE differ only in the condition applied to the same XOR value; the four below compare
// one register with zero.
void mVU_IBEQ(MicroVUState& mVU, int pass) { ConditionalBranch(mVU, pass, VU_BRANCH_IBEQ, Compare::TwoOperands); }
void mVU_IBNE(MicroVUState& mVU, int pass) { ConditionalBranch(mVU, pass, VU_BRANCH_IBNE, Compare::TwoOperands); }
void mVU_IBLTZ(MicroVUState& mVU, int pass) { ConditionalBranch(mVU, pass, VU_BRANCH_IBLTZ, Compare::OneOperand); }
void mVU_IBGTZ(MicroVUState& mVU, int pass) { ConditionalBranch(mVU, pass, VU_BRANCH_IBGTZ, Compare::OneOperand); }
void mVU_IBLEZ(MicroVUState& mVU, int pass) { ConditionalBranch(mVU, pass, VU_BRANCH_IBLEZ, Compare::OneOperand); }
void mVU_IBGEZ(MicroVUState& mVU, int pass) { ConditionalBranch(mVU, pass, VU_BRANCH_IBGEZ, Compare::OneOperand); }
