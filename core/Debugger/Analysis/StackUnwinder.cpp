#include "core/Debugger/Analysis/StackUnwinder.h"

#include "core/Debugger/DebugInterface.h"
#include "core/Debugger/Analysis/MipsCodeWords.h"
#include "core/Debugger/SymbolGuardian.h"
#include "core/EE/R5900OpcodeTables.h"

#include <optional>

namespace
{
	constexpr std::uint32_t NONE = StackFrame::NO_ADDRESS;
	// Without a known function start the prologue is looked for at most this far below the PC.
	constexpr std::uint32_t DEFAULT_SEARCH_DEPTH = 0x100000;
	// The second try of a frame without a known function.
	constexpr std::uint32_t FALLBACK_SEARCH_DEPTH = 0x20000;
	// How far below a stack adjustment the copy of sp into fp of an alloca function is looked for.
	constexpr std::uint32_t ALLOCA_SEARCH_BYTES = 128;

	// "sd/sw/sq ra, offset(sp)": base register 29, source register 31.
	constexpr std::uint32_t STORE_RA_TO_SP_MASK = 0x03FF0000;
	constexpr std::uint32_t STORE_RA_TO_SP = 0x03BF0000;
	// "addiu sp, sp, imm" and its 64-bit forms.
	constexpr std::uint32_t ADJUST_SP = 0x03BD0000;
	// Register field 21-25 all ones: a jump through ra.
	constexpr std::uint32_t RS_RA = 0x03E00000;

	bool IsReturnAddressStore(std::uint32_t word, const R5900Opcode& op)
	{
		if ((op.flags & (OpMemory | OpStore)) != (OpMemory | OpStore))
			return false;
		const std::uint32_t size = op.flags & MemSizeMask;
		if (size != MemWord && size != MemDouble && size != MemQuad)
			return false;
		return (word & STORE_RA_TO_SP_MASK) == STORE_RA_TO_SP;
	}

	bool IsJumpThroughRa(std::uint32_t word, const R5900Opcode& op)
	{
		return (word & RS_RA) == RS_RA && (op.flags & OpBranch) != 0 && (op.flags & (BranchJump | 0x20)) != 0;
	}

	// A word that copies sp into fp: the frame is an alloca frame whose adjustment must not be
	// taken for the prologue's.
	bool CopiesSpToFp(std::uint32_t word)
	{
		const R5900Opcode& op = R5900FindOpcode(word);
		const std::uint32_t rs = MipsWord::Rs(word);
		const std::uint32_t rt = MipsWord::Rt(word);
		if ((op.flags & (OpAlu | AluKindMask)) == (OpAlu | AluAdd))
			return MipsWord::Rd(word) == MipsWord::FP && ((rs == MipsWord::SP && rt == 0) || (rs == 0 && rt == MipsWord::SP));
		if (MipsWord::IsImmediateAlu(op))
			return rt == MipsWord::FP && rs == MipsWord::SP && MipsWord::Imm16(word) == 0;
		return false;
	}

	bool IsAllocaAdjustment(DebugInterface& cpu, std::uint32_t adjustment)
	{
		if (adjustment < ALLOCA_SEARCH_BYTES || !cpu.IsValidAddress(adjustment))
			return false;
		for (std::uint32_t offset = 0; offset <= ALLOCA_SEARCH_BYTES; offset += 4)
		{
			const std::uint32_t address = adjustment - offset;
			if (!cpu.IsValidAddress(address))
				break;
			if (CopiesSpToFp(cpu.Read32(address)))
				return true;
		}
		return false;
	}
} // namespace

bool StackUnwinder::FindFrameStart(DebugInterface& cpu, StackFrame& frame, std::uint32_t lowest, std::uint32_t& ra)
{
	std::uint32_t address = frame.pc - 4;
	if (lowest == NONE)
		lowest = address < DEFAULT_SEARCH_DEPTH ? 0 : frame.pc - (DEFAULT_SEARCH_DEPTH + 4);
	if (!cpu.IsValidAddress(address) || address < lowest)
		return false;

	std::optional<std::int32_t> ra_slot;
	for (;;)
	{
		const std::uint32_t word = cpu.Read32(address);
		const R5900Opcode& op = R5900FindOpcode(word);
		if (IsReturnAddressStore(word, op))
			ra_slot = MipsWord::SignedImm16(word);

		if (IsJumpThroughRa(word, op))
		{
			// The previous function's return and its delay slot lie just below this one.
			frame.entry = address + 8;
			frame.stack_size = 0;
			return true;
		}

		if (MipsWord::IsImmediateAlu(op) && (word & STORE_RA_TO_SP_MASK) == ADJUST_SP && MipsWord::SignedImm16(word) <= 0 &&
			!IsAllocaAdjustment(cpu, address))
		{
			frame.entry = address;
			frame.stack_size = -MipsWord::SignedImm16(word);
			if (ra_slot)
			{
				const std::uint32_t slot_address = frame.sp + static_cast<std::uint32_t>(*ra_slot);
				if (cpu.IsValidAddress(slot_address))
					ra = cpu.Read32(slot_address);
			}
			return true;
		}

		if (address < 4)
			return false;
		address -= 4;
		if (!cpu.IsValidAddress(address) || address < lowest)
			return false;
	}
}

std::vector<StackFrame> StackUnwinder::CollectFrames(DebugInterface& cpu, std::uint32_t pc, std::uint32_t ra, std::uint32_t sp,
	std::uint32_t thread_entry)
{
	std::vector<StackFrame> frames;
	if (pc == thread_entry)
		return frames;

	SymbolGuardian& guardian = cpu.GetSymbolGuardian();
	StackFrame current;
	current.pc = pc;
	current.sp = sp;
	std::uint32_t previous_entry = NONE;
	for (;;)
	{
		const std::uint32_t function = guardian.FunctionOverlappingAddress(current.pc).address;
		if (!FindFrameStart(cpu, current, function, ra))
		{
			if (function == NONE || ra == NONE)
			{
				const std::uint32_t lowest = thread_entry < current.pc ? thread_entry : current.pc - FALLBACK_SEARCH_DEPTH;
				if (!FindFrameStart(cpu, current, lowest, ra))
				{
					current.entry = function;
					current.stack_size = 0;
					frames.push_back(current);
					break;
				}
			}
			else
			{
				current.entry = function;
				current.stack_size = 0;
			}
		}

		frames.push_back(current);
		if (current.entry == thread_entry || guardian.FunctionOverlappingAddress(current.entry).address == thread_entry ||
			current.entry == previous_entry || frames.size() >= MAX_FRAMES)
			break;

		previous_entry = current.entry;
		StackFrame next;
		next.pc = ra;
		next.sp = current.sp + static_cast<std::uint32_t>(current.stack_size);
		current = next;
		// The caller's return address is on the stack; its prologue must tell where.
		ra = NONE;
	}
	return frames;
}
