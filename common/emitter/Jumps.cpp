/*
 * Encodes x86 jumps and calls at the output position and patches displacements once a target is
 * reached. A displacement counts from the end of its instruction, so the code notes the output
 * position before the opcode or allows for the length of the field. Known targets go through
 * EmitJumpTo, which picks the size. For later targets a field of fixed size is kept by ForwardJump
 * or handed back for the SetJump functions, which must be called when the output stands at the
 * target.
 */
#include "common/emitter/Jumps.h"

#include "common/emitter/DebugChecks.h"
#include "common/Logging.h"
#include "common/emitter/Encoding.h"
#include "common/emitter/Output.h"

#include <cstring>

namespace x86Emitter
{
	namespace
	{
		constexpr std::uint8_t JMP_REL8 = 0xEB;
		constexpr std::uint8_t JMP_REL32 = 0xE9;
		// The condition bits are added to these two bases: Z is 4, so JZ is 74 in the short form
		// and 0F 84 in the long one.
		constexpr std::uint8_t JCC_REL8 = 0x70;
		constexpr std::uint8_t JCC_REL32 = 0x80;
		constexpr std::uint8_t CALL_REL32 = 0xE8;
		constexpr std::uint8_t INDIRECT = 0xFF;
		constexpr std::uint8_t NOP = 0x90;
		constexpr std::uintptr_t JUMP_TARGET_ALIGNMENT = 16;

		std::int64_t Address(const void* pointer)
		{
			// Signed, so that the distance to a target behind the jump comes out negative.
			return static_cast<std::int64_t>(reinterpret_cast<std::uintptr_t>(pointer));
		}

		// Opcode bytes of a jump with an 8-bit or a 32-bit displacement.
		void EmitJumpOpcode(Condition condition, bool rel8)
		{
			if (condition == Condition::Always)
			{
				EmitByte(rel8 ? JMP_REL8 : JMP_REL32);
			}
			else if (rel8)
			{
				EmitByte(static_cast<std::uint8_t>(JCC_REL8 + Detail::ConditionBits(condition)));
			}
			else
			{
				EmitByte(0x0F);
				EmitByte(static_cast<std::uint8_t>(JCC_REL32 + Detail::ConditionBits(condition)));
			}
		}

		std::uint32_t Rel32JumpLength(Condition condition)
		{
			// One opcode byte (JMP) or two (Jcc), plus the four bytes of the rel32.
			return condition == Condition::Always ? 5 : 6;
		}

		void EmitJumpTo(Condition condition, const void* target, std::int64_t rel8Reduction)
		{
			// Taken before a byte is written, since both distances are worked out from the start
			// of the jump.
			const std::int64_t here = Address(GetOutputPointer());
			// The short form is 2 bytes long. From 0x1000 to 0x1010 the rel8 is 0x0E; to 0x1200 it
			// would be 0x1FE, which does not fit, so a JMP gets the rel32 0x1FB and a Jcc 0x1FA.
			const std::int64_t rel8 = Address(target) - (here + 2) - rel8Reduction;
			if (FitsInt8(rel8))
			{
				EmitJumpOpcode(condition, true);
				EmitByte(static_cast<std::uint8_t>(rel8));
				return;
			}
			EmitJumpOpcode(condition, false);
			// The reduction is not applied to the long form. The target must lie within reach of a
			// signed 32-bit displacement, as only the low 32 bits are kept.
			EmitDword(static_cast<std::uint32_t>(Address(target) - (here + Rel32JumpLength(condition))));
		}

		std::uint8_t* EmitRel8(Condition condition, std::int8_t displacement)
		{
			EmitJumpOpcode(condition, true);
			// Read between opcode and displacement, so it points at the byte to patch.
			std::uint8_t* const field = GetOutputPointer();
			EmitByte(static_cast<std::uint8_t>(displacement));
			return field;
		}

		std::uint8_t* EmitRel32(Condition condition, std::int32_t displacement)
		{
			EmitJumpOpcode(condition, false);
			std::uint8_t* const field = GetOutputPointer();
			EmitDword(static_cast<std::uint32_t>(displacement));
			return field;
		}

		void WriteRel32(std::uint8_t* field, std::int64_t distance)
		{
			const std::uint32_t value = static_cast<std::uint32_t>(distance);
			// The field follows the opcode at any alignment, so it is copied bytewise instead of
			// stored through an integer pointer.
			std::memcpy(field, &value, sizeof(value));
		}
	} // namespace

	ForwardJump::ForwardJump(std::uint32_t displacementSize, Condition condition)
	{
		EmitJumpOpcode(condition, displacementSize == 1);
		// Only reserves the displacement. The jump must not run before SetTarget has filled it.
		AdvanceOutputPointer(displacementSize);
		m_end = GetOutputPointer();
	}

	std::int64_t ForwardJump::SetTarget(std::uint32_t displacementSize) const
	{
		// The size is not stored, so the caller has to repeat the one given to the constructor;
		// another size would patch the wrong bytes. A rel8 jump at 0x1000 has m_end 0x1002, and
		// with the output at 0x1020 it gets 0x1E.
		const std::int64_t distance = Address(GetOutputPointer()) - Address(m_end);
		if (displacementSize == 1)
		{
			EMITTER_DEBUG_ASSERT(FitsInt8(distance), "forward jump target out of reach of its rel8");
			m_end[-1] = static_cast<std::uint8_t>(distance);
		}
		else
		{
			WriteRel32(m_end - 4, distance);
		}
		return distance;
	}

	void EmitJumpToCodePointer(Condition condition, const void* target)
	{
		EmitJumpTo(condition, target, 0);
	}

	void EmitJumpToAddress(Condition condition, const void* target, bool slide)
	{
		// 3 and 4 are what the short form saves over the long one (5 - 2 and 6 - 2). A JMP at
		// 0x1000 to 0x1010 gets 0x0B, which is right only once the jump sits at 0x1003.
		EmitJumpTo(condition, target, slide ? (condition == Condition::Always ? 3 : 4) : 0);
	}

	std::uint8_t* EmitJump32Field(Condition condition, std::int32_t displacement)
	{
		return EmitRel32(condition, displacement);
	}

	Condition InvertCondition(Condition condition)
	{
		// Flipping the low bit of -1 would give -2, which is no condition.
		if (condition == Condition::Always)
			return condition;
		// Opposite conditions differ only in the lowest bit: E (4) and NE (5), L (12) and GE (13).
		return static_cast<Condition>(static_cast<std::int8_t>(condition) ^ 1);
	}

	std::uint8_t* EmitJmpRel8(std::int8_t displacement) { return EmitRel8(Condition::Always, displacement); }
	std::uint8_t* EmitJzRel8(std::int8_t displacement) { return EmitRel8(Condition::Z, displacement); }
	std::uint8_t* EmitJnzRel8(std::int8_t displacement) { return EmitRel8(Condition::NZ, displacement); }
	std::uint8_t* EmitJnsRel8(std::int8_t displacement) { return EmitRel8(Condition::NS, displacement); }
	std::uint8_t* EmitJgRel8(std::int8_t displacement) { return EmitRel8(Condition::G, displacement); }
	std::uint8_t* EmitJgeRel8(std::int8_t displacement) { return EmitRel8(Condition::GE, displacement); }
	std::uint8_t* EmitJlRel8(std::int8_t displacement) { return EmitRel8(Condition::L, displacement); }
	std::uint8_t* EmitJleRel8(std::int8_t displacement) { return EmitRel8(Condition::LE, displacement); }
	std::uint8_t* EmitJaeRel8(std::int8_t displacement) { return EmitRel8(Condition::AE, displacement); }
	std::uint8_t* EmitJbRel8(std::int8_t displacement) { return EmitRel8(Condition::B, displacement); }
	std::uint8_t* EmitJbeRel8(std::int8_t displacement) { return EmitRel8(Condition::BE, displacement); }

	std::uint8_t* EmitJmpRel32(std::int32_t displacement) { return EmitRel32(Condition::Always, displacement); }
	std::uint8_t* EmitJzRel32(std::int32_t displacement) { return EmitRel32(Condition::Z, displacement); }
	std::uint8_t* EmitJnzRel32(std::int32_t displacement) { return EmitRel32(Condition::NZ, displacement); }
	std::uint8_t* EmitJgRel32(std::int32_t displacement) { return EmitRel32(Condition::G, displacement); }
	std::uint8_t* EmitJgeRel32(std::int32_t displacement) { return EmitRel32(Condition::GE, displacement); }
	std::uint8_t* EmitJlRel32(std::int32_t displacement) { return EmitRel32(Condition::L, displacement); }
	std::uint8_t* EmitJleRel32(std::int32_t displacement) { return EmitRel32(Condition::LE, displacement); }

	void SetJump8Target(std::uint8_t* field)
	{
		// The jump ends one byte after the field starts: a field at 0x1001 and output at 0x1010
		// give 0x0E.
		const std::int64_t distance = Address(GetOutputPointer()) - (Address(field) + 1);
		if (distance < 0 || distance > 0x7F)
			Logging::InfoErrorPrintf("j8 greater than 0x7f!!");
		*field = static_cast<std::uint8_t>(distance);
	}

	void SetJump32Target(std::uint8_t* field)
	{
		WriteRel32(field, Address(GetOutputPointer()) - (Address(field) + 4));
	}

	void SetJump32TargetAligned(std::uint8_t* field)
	{
		// Padding comes before patching so that the jump lands past the NOPs; code that falls
		// through from above runs them. From 0x100D three are written.
		while (reinterpret_cast<std::uintptr_t>(GetOutputPointer()) % JUMP_TARGET_ALIGNMENT != 0)
			EmitByte(NOP);
		SetJump32Target(field);
	}

	void BranchKind::EmitThroughRegister(RegisterOperand reg) const
	{
		// Size 4 keeps the 64-bit operand prefix bit out, while the id still lets r8-r15 be
		// encoded.
		EmitRexReg(RegisterOperand{4, reg.id});
		EmitByte(INDIRECT);
		EmitModRMRegField(static_cast<std::uint8_t>(kind * 2 + 2), reg);
	}

	void BranchKind::EmitThroughMemory(const MemoryOperand& mem) const
	{
		// The operand size of an indirect branch is always 64 bits: no W.
		MemoryOperand target = mem;
		target.operandSize = 0;
		EmitRexMem(target);
		EmitByte(INDIRECT);
		EmitModRMMemory(static_cast<std::uint8_t>(kind * 2 + 2), target, 0);
	}

	void EmitRelativeCallOrJump(const BranchKind& kind, const void* target)
	{
		// CALL has no rel8 form, so it is 5 bytes at any distance, while a JMP may take 2 or 5.
		if (kind.kind == CALL.kind)
		{
			const std::int64_t here = Address(GetOutputPointer());
			EmitByte(CALL_REL32);
			EmitDword(static_cast<std::uint32_t>(Address(target) - (here + 5)));
			return;
		}
		EmitJumpTo(Condition::Always, target, 0);
	}
} // namespace x86Emitter
