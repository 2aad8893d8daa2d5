#pragma once

#include "common/emitter/GeneralPurpose.h"
#include "common/emitter/Operands.h"
#include "common/emitter/Registers.h"

#include <cstdint>

// Jumps to known targets, forward jumps patched later, fixed-size jump forms that hand back the
// address of their displacement field, and indirect and direct calls and jumps. Patching writes
// into generated code without synchronisation: no other thread may run the patched bytes.
namespace x86Emitter
{
	// A jump whose target is set once the output reaches it. The displacement bytes stay
	// unwritten until then.
	class ForwardJump
	{
	public:
		// displacementSize 1 (rel8) or 4 (rel32); Condition::Always for JMP.
		ForwardJump(std::uint32_t displacementSize, Condition condition);

		// Points the jump at the output pointer, with the size it was made with; returns the
		// distance. Debug builds report a rel8 distance outside -128..127.
		std::int64_t SetTarget(std::uint32_t displacementSize) const;

	private:
		// Just past the jump: where its displacement ends.
		std::uint8_t* m_end;
	};

	// The shortest jump to the target: rel8 when it reaches, else rel32.
	void EmitJumpToCodePointer(Condition condition, const void* target);
	// As EmitJumpToCodePointer; with `slide`, the rel8 candidate is 3 (JMP) or 4 (Jcc) bytes
	// shorter, for a jump that will be moved that far ahead.
	void EmitJumpToAddress(Condition condition, const void* target, bool slide);
	// JMP or Jcc rel32 with the given displacement; returns the address of the rel32 field.
	std::uint8_t* EmitJump32Field(Condition condition, std::int32_t displacement);
	// E and NE, L and GE, ... swap; Always stays.
	Condition InvertCondition(Condition condition);

	// Fixed rel8 forms: write the opcode and the given rel8, return the address of the rel8 byte.
	std::uint8_t* EmitJmpRel8(std::int8_t displacement = 0);
	std::uint8_t* EmitJzRel8(std::int8_t displacement = 0);
	std::uint8_t* EmitJnzRel8(std::int8_t displacement = 0);
	std::uint8_t* EmitJnsRel8(std::int8_t displacement = 0);
	std::uint8_t* EmitJgRel8(std::int8_t displacement = 0);
	std::uint8_t* EmitJgeRel8(std::int8_t displacement = 0);
	std::uint8_t* EmitJlRel8(std::int8_t displacement = 0);
	std::uint8_t* EmitJleRel8(std::int8_t displacement = 0);
	std::uint8_t* EmitJaeRel8(std::int8_t displacement = 0);
	std::uint8_t* EmitJbRel8(std::int8_t displacement = 0);
	std::uint8_t* EmitJbeRel8(std::int8_t displacement = 0);

	// Fixed rel32 forms: write the opcode and the given rel32, return the address of the field.
	std::uint8_t* EmitJmpRel32(std::int32_t displacement = 0);
	std::uint8_t* EmitJzRel32(std::int32_t displacement = 0);
	std::uint8_t* EmitJnzRel32(std::int32_t displacement = 0);
	std::uint8_t* EmitJgRel32(std::int32_t displacement = 0);
	std::uint8_t* EmitJgeRel32(std::int32_t displacement = 0);
	std::uint8_t* EmitJlRel32(std::int32_t displacement = 0);
	std::uint8_t* EmitJleRel32(std::int32_t displacement = 0);

	// Points a rel8 field at the output pointer. A distance outside 0-127 is logged as an error
	// ("j8 greater than 0x7f!!") and its low byte written all the same.
	void SetJump8Target(std::uint8_t* field);
	// Points a rel32 field at the output pointer.
	void SetJump32Target(std::uint8_t* field);
	// Pads the output with NOPs to a multiple of 16 first, then points the field there.
	void SetJump32TargetAligned(std::uint8_t* field);

	// CALL or JMP (the ModRM reg field of the indirect form is kind * 2 + 2).
	struct BranchKind
	{
		std::uint8_t kind;

		// FF /2 or /4 through a register, in its 32-bit form (the processor uses 64 bits).
		void EmitThroughRegister(RegisterOperand reg) const;
		// FF /2 or /4 through a qword in memory.
		void EmitThroughMemory(const MemoryOperand& mem) const;
	};

	inline constexpr BranchKind CALL{0};
	inline constexpr BranchKind JMP{1};

	// CALL rel32 (no reach check: callers check), or JMP rel8/rel32.
	void EmitRelativeCallOrJump(const BranchKind& kind, const void* target);
} // namespace x86Emitter
