#pragma once

#include "common/emitter/Operands.h"
#include "common/emitter/Registers.h"

#include <cstdint>

// The parts every instruction is made of: REX prefixes, ModRM/SIB/displacement and the 0F
// escapes. Generic operations of the emitter, also used by the SIMD and control-flow parts.
namespace x86Emitter
{
	// ModRM (with SIB and displacement) for a memory operand. `immediateBytes` is the size of the
	// immediate that follows the displacement: RIP-relative displacements count from the end of
	// the instruction.
	void EmitModRMMemory(std::uint8_t regField, const MemoryOperand& mem, std::uint32_t immediateBytes);
	// ModRM with mod 3 and the register in rm.
	void EmitModRMRegField(std::uint8_t regField, RegisterOperand rm);
	void EmitModRMRegReg(RegisterOperand reg, RegisterOperand rm);
	void EmitModRMRegMem(RegisterOperand reg, const MemoryOperand& mem, std::uint32_t immediateBytes);

	// The REX prefix of an instruction, or nothing. W when an operand is 8 bytes, R/X/B for
	// extended registers, and an empty 0x40 when spl, bpl, sil or dil is named.
	// One register operand in rm.
	void EmitRexReg(RegisterOperand rm);
	void EmitRexRegReg(RegisterOperand reg, RegisterOperand rm);
	// One memory operand; W from its operand size.
	void EmitRexMem(const MemoryOperand& mem);
	void EmitRexRegMem(RegisterOperand reg, const MemoryOperand& mem);

	// Optional prefix byte, then 0F xx; a word whose low byte is 0x38 or 0x3A writes 0F 38 or
	// 0F 3A and then its high byte.
	void EmitEscapedOpcode(std::uint8_t prefix, std::uint16_t opcode);

	namespace Detail
	{
		inline constexpr std::uint8_t REX_BASE = 0x40;
		inline constexpr std::uint8_t REX_W = 0x08;
		inline constexpr std::uint8_t REX_R = 0x04;
		inline constexpr std::uint8_t REX_X = 0x02;
		inline constexpr std::uint8_t REX_B = 0x01;
		inline constexpr std::uint8_t OPERAND_SIZE_PREFIX = 0x66;

		// The X and B bits a memory operand needs.
		std::uint8_t RexBitsOfMemory(const MemoryOperand& mem);
		// Writes 0x40 | bits when bits are set or `forceEmpty`; reports ah-bh in such an
		// instruction through `highByte`.
		void EmitRexBits(std::uint8_t bits, bool forceEmpty, bool highByte);
		// 66 when the operand size is 2 bytes.
		void EmitOperandSizePrefix(std::uint32_t size);
		// Bytes of the immediate for an operand size: 1, 2, or 4 (also for 8: sign-extended).
		std::uint32_t ImmediateBytes(std::uint32_t operandSize);
		// The immediate's low bytes by operand size.
		void EmitImmediate(std::int64_t value, std::uint32_t bytes);
	} // namespace Detail
} // namespace x86Emitter
