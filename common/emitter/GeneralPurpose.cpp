/*
 * Encodes the integer instructions of the recompiler: moves, arithmetic, shifts, address loads,
 * extensions and stack operations. Most functions follow one path: size prefix and REX, an opcode
 * adjusted by BySize, ModRM for the operands, then an immediate where there is one. Moves of
 * constants and address loads choose between several encodings by value and reach, and some of
 * these change the flags, which preserveFlags prevents where it is offered. Reach depends on the
 * output pointer and on the address tracked for rbx, so the same call can produce different bytes
 * at different places.
 */
#include "common/emitter/GeneralPurpose.h"

#include "common/emitter/DebugChecks.h"
#include "common/emitter/Encoding.h"
#include "common/emitter/Output.h"

namespace x86Emitter
{
	namespace
	{
		// Size prefix and REX for an operation whose size is `size` with register operands.
		void EmitPrefixesRegReg(std::uint32_t size, RegisterOperand reg, RegisterOperand rm)
		{
			// 66 has to precede REX, since the processor honours a REX prefix only directly before
			// the opcode.
			Detail::EmitOperandSizePrefix(size);
			EmitRexRegReg(reg, rm);
		}

		void EmitPrefixesRegMem(std::uint32_t size, RegisterOperand reg, const MemoryOperand& mem)
		{
			Detail::EmitOperandSizePrefix(size);
			EmitRexRegMem(reg, mem);
		}

		void EmitPrefixesMem(const MemoryOperand& mem)
		{
			Detail::EmitOperandSizePrefix(mem.operandSize);
			EmitRexMem(mem);
		}

		void EmitPrefixesReg(RegisterOperand reg)
		{
			Detail::EmitOperandSizePrefix(reg.size);
			EmitRexReg(reg);
		}

		// Byte forms have the opcode one below the wider forms (88/89, F6/F7, ...).
		std::uint8_t BySize(std::uint8_t wideOpcode, std::uint32_t size)
		{
			return size == 1 ? static_cast<std::uint8_t>(wideOpcode - 1) : wideOpcode;
		}

		// prefixSize is separate from the register sizes because an opcode with a fixed 16-bit
		// source must not get a 66 prefix; such callers pass 0.
		void EmitTwoByteRegReg(std::uint8_t opcode, RegisterOperand reg, RegisterOperand rm, std::uint32_t prefixSize)
		{
			EmitPrefixesRegReg(prefixSize, reg, rm);
			// No prefix is passed on: one written here would land between REX and the opcode and
			// cancel REX.
			EmitEscapedOpcode(0, opcode);
			EmitModRMRegReg(reg, rm);
		}

		void EmitTwoByteRegMem(std::uint8_t opcode, RegisterOperand reg, const MemoryOperand& mem, std::uint32_t prefixSize)
		{
			EmitPrefixesRegMem(prefixSize, reg, mem);
			EmitEscapedOpcode(0, opcode);
			EmitModRMRegMem(reg, mem, 0);
		}

		constexpr std::uint8_t MOV_RM_REG = 0x89;
		constexpr std::uint8_t MOV_REG_RM = 0x8B;
		constexpr std::uint8_t MOV_RM_IMM = 0xC7;
		// Has its own constant because it lies 8 below the wide form, not 1, so BySize does not
		// fit; the low three bits of both opcodes hold the register.
		constexpr std::uint8_t MOV_REG_IMM8 = 0xB0;
		constexpr std::uint8_t MOV_REG_IMM = 0xB8;
		constexpr std::uint8_t LEA = 0x8D;
		constexpr std::uint8_t ALU_RM_IMM8 = 0x83;
		constexpr std::uint8_t ALU_RM_IMM = 0x81;
		constexpr std::uint8_t TEST_RM_REG = 0x85;
		constexpr std::uint8_t TEST_ACC_IMM = 0xA9;
		constexpr std::uint8_t GROUP3 = 0xF7;
		constexpr std::uint8_t SHIFT_BY_1 = 0xD1;
		constexpr std::uint8_t SHIFT_BY_CL = 0xD3;
		constexpr std::uint8_t SHIFT_BY_IMM = 0xC1;
		constexpr std::uint8_t INC_DEC = 0xFF;
		constexpr std::uint8_t CMOV_BASE = 0x40;
		constexpr std::uint8_t SETCC_BASE = 0x90;
		constexpr std::uint8_t MOVZX_8 = 0xB6;
		constexpr std::uint8_t MOVSX_8 = 0xBE;
		constexpr std::uint8_t MOVZX_16 = 0xB7;
		constexpr std::uint8_t MOVSX_16 = 0xBF;
		constexpr std::uint8_t MOVSXD = 0x63;
		constexpr std::uint8_t PUSH_BASE = 0x50;
		constexpr std::uint8_t POP_BASE = 0x58;
		constexpr std::uint8_t REX_B_ONLY = 0x41;

		// MOV even between a register and itself: a 32-bit one then clears the upper half.
		void EmitMovRegRegWritten(RegisterOperand dst, RegisterOperand src)
		{
			EmitPrefixesRegReg(src.size, src, dst);
			EmitByte(BySize(MOV_RM_REG, src.size));
			EmitModRMRegReg(src, dst);
		}

		// Push and pop are 64-bit by default and need no REX.W; r12 is pushed as 41 54.
		void EmitPushPop(std::uint8_t base, RegisterOperand reg)
		{
			if (reg.IsExtended())
				EmitByte(REX_B_ONLY);
			EmitByte(static_cast<std::uint8_t>(base + reg.LowBits()));
		}
	} // namespace

	// Byte registers spl-dil have ids 20-23, because 4-7 mean ah-bh at size 1. Narrowing rsi (id
	// 6) to a byte therefore gives 22, and widening 22 gives 6 again.
	RegisterOperand Detail::Resized(RegisterOperand reg, std::uint32_t size)
	{
		RegisterOperand result{size, reg.id};
		if (size == 1 && reg.size != 1 && reg.id >= 4 && reg.id <= 7)
			result.id = reg.id + 16;
		else if (size != 1 && reg.NeedsRexForByte())
			result.id = reg.id - 16;
		return result;
	}

	void EmitMovRegReg(RegisterOperand dst, RegisterOperand src)
	{
		// Drops a 32-bit copy onto itself as well, so the upper half stays as it is; code that
		// needs it cleared uses EmitMovRegRegWritten.
		if (dst == src)
			return;
		EmitMovRegRegWritten(dst, src);
	}

	// The width comes from the register, except that a memory operand marked as 8 bytes sets REX.W
	// too. EmitMovLoad works the same way.
	void EmitMovStore(const MemoryOperand& mem, RegisterOperand reg)
	{
		EmitPrefixesRegMem(reg.size, reg, mem);
		EmitByte(BySize(MOV_RM_REG, reg.size));
		EmitModRMRegMem(reg, mem, 0);
	}

	void EmitMovLoad(RegisterOperand reg, const MemoryOperand& mem)
	{
		EmitPrefixesRegMem(reg.size, reg, mem);
		EmitByte(BySize(MOV_REG_RM, reg.size));
		EmitModRMRegMem(reg, mem, 0);
	}

	void EmitMovStoreImm(const MemoryOperand& mem, std::int32_t value)
	{
		const std::uint32_t immediateBytes = Detail::ImmediateBytes(mem.operandSize);
		EmitPrefixesMem(mem);
		EmitByte(BySize(MOV_RM_IMM, mem.operandSize));
		// The immediate is announced before it is written, because a RIP-relative displacement
		// counts from behind it.
		EmitModRMMemory(0, mem, immediateBytes);
		Detail::EmitImmediate(value, immediateBytes);
	}

	void EmitMovRegImm(RegisterOperand reg, std::int64_t value, bool preserveFlags)
	{
		// True for every negative value and for those from 2^32 up. The latter do not survive the
		// 32-bit immediate used below, so for 8-byte registers they have to go through
		// EmitMovRegImm64.
		const bool upperHalfSet = (static_cast<std::uint64_t>(value) >> 32) != 0;
		if (reg.size == 8 && upperHalfSet)
		{
			// REX.W C7 /0: the processor sign-extends the 32-bit immediate.
			EmitRexReg(reg);
			EmitByte(MOV_RM_IMM);
			EmitModRMRegField(0, reg);
			EmitDword(static_cast<std::uint32_t>(value));
			return;
		}
		// A 32-bit write clears the upper half of the 64-bit register.
		const RegisterOperand narrowed = reg.size == 8 ? Detail::Resized(reg, 4) : reg;
		// XOR is shorter than a move but overwrites the flags, so it is left out when the caller
		// still needs them.
		if (value == 0 && !preserveFlags)
		{
			EmitAluRegReg(XOR, narrowed, narrowed);
			return;
		}
		EmitPrefixesReg(narrowed);
		// The register is part of the opcode: 5 into r9 becomes 41 B9 05 00 00 00, which
		// zero-extends to all 64 bits.
		EmitByte(static_cast<std::uint8_t>((narrowed.size == 1 ? MOV_REG_IMM8 : MOV_REG_IMM) + narrowed.LowBits()));
		Detail::EmitImmediate(value, Detail::ImmediateBytes(narrowed.size));
	}

	// Uses the full 8-byte immediate only when neither extension of a 32-bit one gives the value:
	// -1 is sign-extended, 0xFFFFFFFF is zero-extended, and 0x100000000 needs the long form.
	void EmitMovRegImm64(RegisterOperand reg, std::int64_t value, bool preserveFlags)
	{
		if (value >= INT32_MIN && value <= static_cast<std::int64_t>(UINT32_MAX))
		{
			EmitMovRegImm(reg, value, preserveFlags);
			return;
		}
		// Size 8 is forced whatever size reg has, as only REX.W makes B8 take an 8-byte immediate.
		EmitRexReg(RegisterOperand{8, reg.id});
		EmitByte(static_cast<std::uint8_t>(MOV_REG_IMM + reg.LowBits()));
		EmitQword(static_cast<std::uint64_t>(value));
	}

	void EmitStoreImm64(std::uint64_t address, RegisterOperand scratch, std::int64_t value)
	{
		MemoryOperand mem = MakeIndirect(address);
		mem.operandSize = 8;
		// The store sign-extends its immediate, so 0x80000000 does not fit and goes through
		// scratch, whose old content is then lost.
		if (FitsInt32(value))
		{
			EmitMovStoreImm(mem, static_cast<std::int32_t>(value));
			return;
		}
		EmitMovRegImm64(scratch, value);
		EmitMovStore(mem, RegisterOperand{8, scratch.id});
	}

	// Replaces LEA by moves, adds and shifts where the operand is simple enough. ADD, SHL and XOR
	// change the flags and LEA does not, so with preserveFlags only plain moves and the real LEA
	// are used.
	void EmitLea(RegisterOperand reg, const MemoryOperand& mem, bool preserveFlags)
	{
		const std::int64_t displacement = mem.displacement;
		// An address that fits 32 signed bits is simply a constant; others go on to the real LEA,
		// where EmitModRMMemory picks the form.
		if (mem.IsAbsolute() && FitsInt32(displacement))
		{
			EmitMovRegImm(reg, displacement, preserveFlags);
			return;
		}
		if (mem.base.IsEmpty() && !mem.index.IsEmpty() && FitsInt32(displacement))
		{
			if (mem.scale == 0)
			{
				// [r + d]
				if (displacement == 0)
				{
					// LEA r32, [r64] zero-extends, so the copy of the same register is still written.
					const RegisterOperand source = Detail::Resized(mem.index, reg.size);
					if (reg.size == 4)
						EmitMovRegRegWritten(reg, source);
					else
						EmitMovRegReg(reg, source);
					return;
				}
				if (!preserveFlags)
				{
					EmitMovRegReg(reg, Detail::Resized(mem.index, reg.size));
					EmitAluRegImm(ADD, reg, static_cast<std::int32_t>(displacement));
					return;
				}
			}
			else if (displacement == 0 && !preserveFlags)
			{
				// [r * 2^scale]
				EmitMovRegReg(reg, mem.index);
				// scale is already the shift count: 3 multiplies by 8. The shift at the size of
				// reg also settles the upper half when reg is 32 bits wide.
				EmitShiftRegImm(SHL, reg, static_cast<std::uint8_t>(mem.scale));
				return;
			}
		}
		else if (!mem.base.IsEmpty() && mem.scale == 0)
		{
			// rsp cannot be an index in a SIB byte, where its number means no index, so an operand
			// with rsp in that slot is handled as rsp plus displacement.
			const bool rspOnly = mem.index.Is(rsp);
			if (!preserveFlags && rspOnly)
			{
				// [rsp + d]
				EmitMovRegReg(reg, Detail::Resized(rsp, reg.size));
				if (displacement != 0)
					EmitAluRegImm(ADD, reg, static_cast<std::int32_t>(displacement));
				return;
			}
			if (!preserveFlags && displacement == 0)
			{
				// [base + index]
				if (reg.Is(mem.index))
				{
					// reg already holds the index, and copying the base first would destroy it.
					// Addition works in either order, so only the base is added.
					EmitAluRegReg(ADD, reg, Detail::Resized(mem.base, reg.size));
				}
				else
				{
					// When reg is the base itself, at the same size, the copy vanishes and only
					// the ADD remains.
					EmitMovRegReg(reg, Detail::Resized(mem.base, reg.size));
					EmitAluRegReg(ADD, reg, Detail::Resized(mem.index, reg.size));
				}
				return;
			}
			if (preserveFlags && rspOnly && displacement == 0)
			{
				// A plain copy leaves the flags alone, so it is allowed here too.
				EmitMovRegReg(reg, Detail::Resized(rsp, reg.size));
				return;
			}
		}
		// Everything left is encoded as a real LEA, including each form with a displacement whose
		// flags must survive.
		EmitRexRegMem(reg, mem);
		EmitByte(LEA);
		EmitModRMRegMem(reg, mem, 0);
	}

	void EmitLeaAbsolute(RegisterOperand reg, const MemoryOperand& mem)
	{
		EmitLea(reg, mem, false);
	}

	namespace
	{
		// Whether a RIP-relative LEA of a 64-bit register written at the output pointer (REX.W 8D
		// ModRM disp32, 7 bytes) reaches the address.
		bool RipLeaReaches(std::int64_t target)
		{
			// EmitAbsolute arrives at the same end: ModRM follows two bytes after the start, and 2
			// + 5 = 7.
			return FitsInt32(target - static_cast<std::int64_t>(reinterpret_cast<std::uintptr_t>(GetOutputPointer()) + 7));
		}
	} // namespace

	void Detail::EmitLeaAbsoluteOrMov(RegisterOperand reg, std::uint64_t address)
	{
		const std::int64_t target = static_cast<std::int64_t>(address);
		const std::int64_t base = static_cast<std::int64_t>(GetBaseRegisterAddress());
		// These are the reaches that EmitLea and EmitAbsolute can encode. An address outside all
		// of them would stop at the assertion in EmitAbsolute, so it is loaded as a constant
		// instead.
		if (FitsInt32(target) || RipLeaReaches(target) || (base != 0 && FitsInt32(target - base)))
			EmitLeaAbsolute(reg, MakeIndirect(address));
		else
			EmitMovRegImm64(reg, target);
	}

	// Tries RIP-relative reach first, then distance from rbx, then a full constant. Inside the
	// first case EmitLea may still choose a constant or an rbx-relative form for the same address.
	void EmitLoadHostAddress(RegisterOperand reg, std::uint64_t address)
	{
		const std::int64_t target = static_cast<std::int64_t>(address);
		const std::int64_t base = static_cast<std::int64_t>(GetBaseRegisterAddress());
		if (RipLeaReaches(target))
		{
			// rbx is being loaded, so it cannot serve as the base of its own address.
			if (reg.Is(rbx))
				SetBaseRegisterAddress(0);
			EmitLea(reg, MakeIndirect(address), false);
			// Puts the tracked address back, so the change lasts for this one instruction only.
			SetBaseRegisterAddress(static_cast<std::uint64_t>(base));
		}
		else if (base != 0 && !reg.Is(rbx) && FitsInt32(target - base))
		{
			// With preserveFlags set, EmitLea emits a copy of rbx or a real LEA here, never a copy
			// followed by ADD.
			EmitLea(reg, MakeIndirectFromParts(rbx, noReg, 0, target - base), true);
		}
		else
		{
			EmitMovRegImm64(reg, target);
		}
	}

	void EmitAluRegReg(const AluOp& op, RegisterOperand dst, RegisterOperand src)
	{
		EmitPrefixesRegReg(dst.size, src, dst);
		// Each group owns eight opcodes: group 5 gives 0x29 for register to r/m, or 0x28 for
		// bytes. The forms below use offset 3 for r/m to register and 5 for the accumulator.
		EmitByte(BySize(static_cast<std::uint8_t>(op.group * 8 + 1), dst.size));
		EmitModRMRegReg(src, dst);
	}

	void EmitAluMemReg(const AluOp& op, const MemoryOperand& mem, RegisterOperand reg)
	{
		EmitPrefixesRegMem(reg.size, reg, mem);
		EmitByte(BySize(static_cast<std::uint8_t>(op.group * 8 + 1), reg.size));
		EmitModRMRegMem(reg, mem, 0);
	}

	// Offset 3 reverses the direction: the register is the destination and memory the source.
	void EmitAluRegMem(const AluOp& op, RegisterOperand reg, const MemoryOperand& mem)
	{
		EmitPrefixesRegMem(reg.size, reg, mem);
		EmitByte(BySize(static_cast<std::uint8_t>(op.group * 8 + 3), reg.size));
		EmitModRMRegMem(reg, mem, 0);
	}

	void EmitAluRegImm(const AluOp& op, RegisterOperand reg, std::int32_t value)
	{
		EmitPrefixesReg(reg);
		// The byte is sign-extended to the operand size, so -1 takes one byte while 200 needs the
		// full immediate. Byte registers are left out because their ordinary form already has a
		// one-byte immediate.
		if (reg.size != 1 && FitsInt8(value))
		{
			EmitByte(ALU_RM_IMM8);
			EmitModRMRegField(op.group, reg);
			EmitByte(static_cast<std::uint8_t>(value));
			return;
		}
		const std::uint32_t immediateBytes = Detail::ImmediateBytes(reg.size);
		// Id 0 is al, ax, eax or rax, depending on the size.
		if (reg.id == 0)
		{
			// The accumulator's short form has no ModRM.
			EmitByte(BySize(static_cast<std::uint8_t>(op.group * 8 + 5), reg.size));
		}
		else
		{
			EmitByte(BySize(ALU_RM_IMM, reg.size));
			EmitModRMRegField(op.group, reg);
		}
		Detail::EmitImmediate(value, immediateBytes);
	}

	void EmitAluMemImm(const AluOp& op, const MemoryOperand& mem, std::int32_t value)
	{
		// immediateBytes has to match the opcode chosen below: it sets both the bytes written at
		// the end and the RIP-relative distance.
		const bool byteImmediate = mem.operandSize == 1 || FitsInt8(value);
		const std::uint32_t immediateBytes = byteImmediate ? 1 : Detail::ImmediateBytes(mem.operandSize);
		EmitPrefixesMem(mem);
		if (mem.operandSize == 1)
			EmitByte(BySize(ALU_RM_IMM, 1));
		else
			EmitByte(byteImmediate ? ALU_RM_IMM8 : ALU_RM_IMM);
		EmitModRMMemory(op.group, mem, immediateBytes);
		Detail::EmitImmediate(value, immediateBytes);
	}

	void EmitTestRegReg(RegisterOperand reg1, RegisterOperand reg2)
	{
		// reg1 goes into rm and sets the size, so both registers should have the same width; TEST
		// gives the same flags in either order.
		EmitPrefixesRegReg(reg1.size, reg2, reg1);
		EmitByte(BySize(TEST_RM_REG, reg1.size));
		EmitModRMRegReg(reg2, reg1);
	}

	void EmitTestRegImm(RegisterOperand reg, std::int32_t value)
	{
		EmitPrefixesReg(reg);
		if (reg.id == 0)
		{
			EmitByte(BySize(TEST_ACC_IMM, reg.size));
		}
		else
		{
			EmitByte(BySize(GROUP3, reg.size));
			EmitModRMRegField(0, reg);
		}
		// TEST has no sign-extended byte form, so a small value still takes the full immediate:
		// four bytes for a 32-bit register.
		Detail::EmitImmediate(value, Detail::ImmediateBytes(reg.size));
	}

	void EmitTestMemImm(const MemoryOperand& mem, std::int32_t value)
	{
		const std::uint32_t immediateBytes = Detail::ImmediateBytes(mem.operandSize);
		EmitPrefixesMem(mem);
		EmitByte(BySize(GROUP3, mem.operandSize));
		// The reg field 0 selects TEST within the opcode that EmitUnaryGroupMem shares.
		EmitModRMMemory(0, mem, immediateBytes);
		Detail::EmitImmediate(value, immediateBytes);
	}

	void EmitShiftRegImm(const ShiftOp& op, RegisterOperand reg, std::uint8_t count)
	{
		// A shift by 0 changes neither the register nor the flags, so no code is needed.
		if (count == 0)
			return;
		EmitPrefixesReg(reg);
		// The form for a count of 1 has no immediate, which saves a byte; the count is written
		// below only for the other form.
		EmitByte(BySize(count == 1 ? SHIFT_BY_1 : SHIFT_BY_IMM, reg.size));
		EmitModRMRegField(op.group, reg);
		if (count != 1)
			EmitByte(count);
	}

	// The count is read from cl at run time, so generated code has to load it beforehand.
	void EmitShiftRegCl(const ShiftOp& op, RegisterOperand reg)
	{
		EmitPrefixesReg(reg);
		EmitByte(BySize(SHIFT_BY_CL, reg.size));
		EmitModRMRegField(op.group, reg);
	}

	void EmitUnaryGroupReg(const UnaryOp& op, RegisterOperand reg)
	{
		// The same opcode serves the whole group, and op.group in the reg field tells the
		// operations apart.
		EmitPrefixesReg(reg);
		EmitByte(BySize(GROUP3, reg.size));
		EmitModRMRegField(op.group, reg);
	}

	void EmitUnaryGroupMem(const UnaryOp& op, const MemoryOperand& mem)
	{
		EmitPrefixesMem(mem);
		EmitByte(BySize(GROUP3, mem.operandSize));
		EmitModRMMemory(op.group, mem, 0);
	}

	void EmitIncDec(const IncDecOp& op, RegisterOperand reg)
	{
		EmitPrefixesReg(reg);
		EmitByte(BySize(INC_DEC, reg.size));
		// INC and DEC share the opcode as well; kind goes into the reg field to choose between
		// them.
		EmitModRMRegField(op.kind, reg);
	}

	void EmitCmovRegReg(const CmovOp& op, RegisterOperand dst, RegisterOperand src)
	{
		// The condition forms the low bits of the opcode: condition 4, equal, gives 0F 44. CMOV
		// has no byte form, so dst has to be wider than a byte.
		EmitTwoByteRegReg(static_cast<std::uint8_t>(CMOV_BASE + Detail::ConditionBits(op.condition)), dst, src, dst.size);
	}

	void EmitCmovRegMem(const CmovOp& op, RegisterOperand dst, const MemoryOperand& mem)
	{
		EmitTwoByteRegMem(static_cast<std::uint8_t>(CMOV_BASE + Detail::ConditionBits(op.condition)), dst, mem, dst.size);
	}

	void EmitSetccReg(const SetccOp& op, RegisterOperand reg)
	{
		// SETcc writes one byte and leaves the rest of the register unchanged. reg should be a
		// byte operand, since REX for spl-dil is requested by their byte ids.
		EmitRexReg(reg);
		EmitEscapedOpcode(0, static_cast<std::uint8_t>(SETCC_BASE + Detail::ConditionBits(op.condition)));
		EmitModRMRegField(0, reg);
	}

	void EmitMovExtend8RegReg(const ExtendOp& op, RegisterOperand dst, RegisterOperand src)
	{
		// The opcode fixes the source at 8 bits, so the prefixes follow the destination. For sil
		// as source EmitRexRegReg still adds the empty REX.
		EmitTwoByteRegReg(op.signExtend ? MOVSX_8 : MOVZX_8, dst, src, dst.size);
	}

	void EmitMovExtend8Load(const ExtendOp& op, RegisterOperand dst, const MemoryOperand& mem)
	{
		EmitTwoByteRegMem(op.signExtend ? MOVSX_8 : MOVZX_8, dst, mem, dst.size);
	}

	void EmitMovExtend16RegReg(const ExtendOp& op, RegisterOperand dst, RegisterOperand src)
	{
		// The opcode fixes the source at 16 bits and the destination is 32 or 64 bits, so no 66 is
		// written; REX.W alone tells the two apart.
		EmitTwoByteRegReg(op.signExtend ? MOVSX_16 : MOVZX_16, dst, src, 0);
	}

	void EmitMovExtend16Load(const ExtendOp& op, RegisterOperand dst, const MemoryOperand& mem)
	{
		EmitTwoByteRegMem(op.signExtend ? MOVSX_16 : MOVZX_16, dst, mem, 0);
	}

	void EmitMovsxdRegReg(RegisterOperand dst, RegisterOperand src)
	{
		// An 8-byte dst brings the REX.W that makes this opcode extend 32 bits to 64.
		EmitRexRegReg(dst, src);
		EmitByte(MOVSXD);
		EmitModRMRegReg(dst, src);
	}

	void EmitMovsxdLoad(RegisterOperand dst, const MemoryOperand& mem)
	{
		EmitRexRegMem(dst, mem);
		EmitByte(MOVSXD);
		EmitModRMRegMem(dst, mem, 0);
	}

	void EmitBitScanRegReg(const BitScanOp& op, RegisterOperand dst, RegisterOperand src)
	{
		// The source sets the operand size here, so dst should have the same width.
		EmitTwoByteRegReg(op.opcode, dst, src, src.size);
	}

	void EmitPush(RegisterOperand reg)
	{
		EmitPushPop(PUSH_BASE, reg);
	}

	void EmitPop(RegisterOperand reg)
	{
		EmitPushPop(POP_BASE, reg);
	}

	void EmitRet()
	{
		EmitByte(0xC3);
	}

	void EmitCdq()
	{
		// Spreads the sign of eax through edx, overwriting what edx held, as a signed 32-bit
		// division expects.
		EmitByte(0x99);
	}

	void EmitCdqe()
	{
		// This is REX.W; without it 98 would extend ax into eax instead of eax into rax.
		EmitByte(0x48);
		EmitByte(0x98);
	}

	void EmitNop()
	{
		EmitByte(0x90);
	}
} // namespace x86Emitter
