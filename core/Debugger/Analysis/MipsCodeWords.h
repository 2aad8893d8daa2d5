#pragma once

#include "core/EE/R5900OpcodeTables.h"

#include <cstdint>
#include <optional>

// Fields and targets of MIPS instruction words, for the code analysis that reads guest code
// without debug information (the function scanner and the stack walk).
namespace MipsWord
{
	inline constexpr std::uint32_t SP = 29;
	inline constexpr std::uint32_t FP = 30;
	// "jr ra".
	inline constexpr std::uint32_t RETURN_JUMP = 0x03E00008;
	inline constexpr std::uint32_t PRIMARY_J = 2;

	constexpr std::uint32_t Primary(std::uint32_t word) { return word >> 26; }
	constexpr std::uint32_t Rs(std::uint32_t word) { return (word >> 21) & 31; }
	constexpr std::uint32_t Rt(std::uint32_t word) { return (word >> 16) & 31; }
	constexpr std::uint32_t Rd(std::uint32_t word) { return (word >> 11) & 31; }
	constexpr std::uint32_t Imm16(std::uint32_t word) { return word & 0xFFFF; }
	constexpr std::int32_t SignedImm16(std::uint32_t word) { return static_cast<std::int16_t>(word & 0xFFFF); }

	// addi, addiu and their 64-bit forms.
	inline bool IsImmediateAlu(const R5900Opcode& op)
	{
		return (op.flags & (OpAlu | AluKindMask)) == (OpAlu | AluAddImmediate);
	}

	// A conditional branch (GPR, COP1 or COP0) that does not link.
	inline bool IsConditionalBranch(const R5900Opcode& op)
	{
		if ((op.flags & (OpBranch | OpLink)) != OpBranch)
			return false;
		const std::uint32_t kind = op.flags & BranchKindMask;
		return kind == BranchGpr || kind == BranchCop1 || kind == BranchCop0;
	}

	// j: primary opcode 2 with a jump record.
	inline bool IsImmediateJump(std::uint32_t word, const R5900Opcode& op)
	{
		return Primary(word) == PRIMARY_J && (op.flags & (OpBranch | OpLink | BranchKindMask)) == (OpBranch | BranchJump);
	}

	constexpr std::uint32_t BranchTarget(std::uint32_t address, std::uint32_t word)
	{
		return address + 4 + 4 * static_cast<std::uint32_t>(SignedImm16(word));
	}

	constexpr std::uint32_t JumpTarget(std::uint32_t address, std::uint32_t word)
	{
		return (address & 0xF0000000) + 4 * (word & 0x03FFFFFF);
	}

	// The target of a non-linking conditional branch or of j; none for anything else.
	inline std::optional<std::uint32_t> Target(std::uint32_t address, std::uint32_t word)
	{
		const R5900Opcode& op = R5900FindOpcode(word);
		if (IsConditionalBranch(op))
			return BranchTarget(address, word);
		if (IsImmediateJump(word, op))
			return JumpTarget(address, word);
		return std::nullopt;
	}
} // namespace MipsWord
