/*
 * Turns register and memory operands into the REX, ModRM, SIB, displacement and immediate bytes of
 * x86-64 instructions, written straight to the output. Nothing is patched afterwards, so callers
 * have to write the parts in the processor's order: size prefix, REX, opcode, ModRM with its
 * displacement, immediate. A register number is split between two of these parts: the low three
 * bits go into ModRM or SIB, the extension bit into REX, so both must be emitted from the same
 * operand. Absolute operands also depend on the output position and on the address tracked for rbx
 * at that moment.
 */
#include "common/emitter/Encoding.h"

#include "common/emitter/DebugChecks.h"
#include "common/emitter/Output.h"

namespace x86Emitter
{
	namespace
	{
		constexpr std::uint8_t MOD_NO_DISPLACEMENT = 0;
		constexpr std::uint8_t MOD_DISP8 = 1;
		constexpr std::uint8_t MOD_DISP32 = 2;
		constexpr std::uint8_t MOD_REGISTER = 3;
		// In rm this value does not name a register but announces a SIB byte.
		constexpr std::uint8_t RM_SIB = 4;
		// With mod 0 this value means RIP plus disp32 in 64-bit mode, which is why a plain 32-bit
		// address needs the longer SIB form.
		constexpr std::uint8_t RM_RIP_OR_DISP32 = 5;
		constexpr std::uint8_t RM_RBX = 3;
		// SIB with no index and no base: [disp32].
		constexpr std::uint8_t SIB_ABSOLUTE = 0x25;
		// SIB with no index and base 100 (rsp or r12).
		constexpr std::uint8_t SIB_BASE_ONLY = 0x24;
		constexpr std::uint8_t SIB_NO_BASE = 5;
		constexpr std::uint8_t LOW_BITS_RBP = 5;

		void EmitModRM(std::uint8_t mod, std::uint8_t reg, std::uint8_t rm)
		{
			EmitByte(static_cast<std::uint8_t>((mod << 6) | ((reg & 7) << 3) | (rm & 7)));
		}

		// mod by displacement class: none for 0, a byte when it fits, else a dword. rbp and r13
		// have no form without a displacement: they take a zero byte.
		std::uint8_t ModForDisplacement(std::int64_t displacement, RegisterOperand reg)
		{
			if (displacement == 0 && reg.LowBits() != LOW_BITS_RBP)
				return MOD_NO_DISPLACEMENT;
			return FitsInt8(displacement) ? MOD_DISP8 : MOD_DISP32;
		}

		// Takes the mod chosen by ModForDisplacement, so the bytes written agree with what ModRM
		// announced; mod 0 writes nothing.
		void EmitDisplacement(std::uint8_t mod, std::int64_t displacement)
		{
			EMITTER_DEBUG_ASSERT(FitsInt32(displacement), "displacement beside registers must fit 32 bits");
			if (mod == MOD_DISP8)
				EmitByte(static_cast<std::uint8_t>(displacement));
			else if (mod == MOD_DISP32)
				EmitDword(static_cast<std::uint32_t>(displacement));
		}

		// Expects prefixes and opcode to be written already, because the output pointer is taken
		// as the address of the ModRM byte. A tracked base of 0 means that rbx cannot be used.
		void EmitAbsolute(std::uint8_t regField, std::int64_t address, std::uint32_t immediateBytes)
		{
			const std::int64_t base = static_cast<std::int64_t>(GetBaseRegisterAddress());
			// Register-relative before RIP-relative when a byte reaches; RIP counts from the end
			// of the instruction: ModRM, disp32, then the immediate.
			const std::int64_t modrm = static_cast<std::int64_t>(reinterpret_cast<std::uintptr_t>(GetOutputPointer()));
			// With ModRM at 0x1000 and a 4-byte immediate the instruction ends at 0x1009, so
			// address 0x1109 gives 0x100. A wrong immediateBytes would shift the target by the
			// difference.
			const std::int64_t fromRip = address - (modrm + 5 + static_cast<std::int64_t>(immediateBytes));
			if (base != 0 && FitsInt8(address - base))
			{
				// rbx needs no REX.B, so this form can still be chosen after the REX prefix is
				// out.
				EmitModRM(MOD_DISP8, regField, RM_RBX);
				EmitByte(static_cast<std::uint8_t>(address - base));
			}
			else if (FitsInt32(fromRip))
			{
				EmitModRM(MOD_NO_DISPLACEMENT, regField, RM_RIP_OR_DISP32);
				EmitDword(static_cast<std::uint32_t>(fromRip));
			}
			else if (base != 0 && FitsInt32(address - base))
			{
				EmitModRM(MOD_DISP32, regField, RM_RBX);
				EmitDword(static_cast<std::uint32_t>(address - base));
			}
			else
			{
				// The processor sign-extends the 32 bits: right only for the lowest and highest 2 GB.
				// Anything else would encode another address and the code would touch the wrong
				// memory, so every build stops here.
				KVEX_ASSERT_MSG(FitsInt32(address), "absolute operand out of reach of rip, rbx and a 32-bit address");
				EmitModRM(MOD_NO_DISPLACEMENT, regField, RM_SIB);
				EmitByte(SIB_ABSOLUTE);
				EmitDword(static_cast<std::uint32_t>(address));
			}
		}
	} // namespace

	void EmitModRMMemory(std::uint8_t regField, const MemoryOperand& mem, std::uint32_t immediateBytes)
	{
		if (mem.IsAbsolute())
		{
			EmitAbsolute(regField, mem.displacement, immediateBytes);
			return;
		}
		if (!mem.HasSib())
		{
			// One register, in the index slot.
			const std::uint8_t mod = ModForDisplacement(mem.displacement, mem.index);
			EmitModRM(mod, regField, mem.index.LowBits());
			// rsp and r12 have low bits 100, which rm reserves for SIB, so they are named as the
			// base of a SIB without index.
			if (mem.index.LowBits() == RM_SIB)
				EmitByte(SIB_BASE_ONLY);
			EmitDisplacement(mod, mem.displacement);
			return;
		}
		// Scale is the exponent: index rcx with scale 2 gives 0x88, and base rdx makes it 0x8A,
		// which is [rdx + rcx * 4].
		const std::uint8_t sibScaleIndex = static_cast<std::uint8_t>((mem.scale << 6) | (mem.index.LowBits() << 3));
		if (mem.base.IsEmpty())
		{
			// No base: always a disp32, even when it is 0.
			EmitModRM(MOD_NO_DISPLACEMENT, regField, RM_SIB);
			EmitByte(static_cast<std::uint8_t>(sibScaleIndex | SIB_NO_BASE));
			// ModRM carries mod 0 here, yet the processor reads four displacement bytes when the
			// SIB has no base, so the dword is requested explicitly.
			EmitDisplacement(MOD_DISP32, mem.displacement);
			return;
		}
		// The base decides whether the displacement can be left out: [r13 + rcx] still gets a zero
		// byte, since base bits 101 with mod 0 would mean no base.
		const std::uint8_t mod = ModForDisplacement(mem.displacement, mem.base);
		EmitModRM(mod, regField, RM_SIB);
		EmitByte(static_cast<std::uint8_t>(sibScaleIndex | mem.base.LowBits()));
		EmitDisplacement(mod, mem.displacement);
	}

	void EmitModRMRegField(std::uint8_t regField, RegisterOperand rm)
	{
		EmitModRM(MOD_REGISTER, regField, rm.LowBits());
	}

	void EmitModRMRegReg(RegisterOperand reg, RegisterOperand rm)
	{
		EmitModRM(MOD_REGISTER, reg.LowBits(), rm.LowBits());
	}

	void EmitModRMRegMem(RegisterOperand reg, const MemoryOperand& mem, std::uint32_t immediateBytes)
	{
		EmitModRMMemory(reg.LowBits(), mem, immediateBytes);
	}

	// A lone register sits in the index slot but is encoded in ModRM.rm, so its extension bit is
	// B; only with a SIB does the index use X.
	std::uint8_t Detail::RexBitsOfMemory(const MemoryOperand& mem)
	{
		if (mem.HasSib())
			return static_cast<std::uint8_t>((mem.index.IsExtended() ? REX_X : 0) | (mem.base.IsExtended() ? REX_B : 0));
		return mem.index.IsExtended() ? REX_B : 0;
	}

	void Detail::EmitRexBits(std::uint8_t bits, bool forceEmpty, [[maybe_unused]] bool highByte)
	{
		if (bits == 0 && !forceEmpty)
			return;
		// Once a REX prefix is present, register numbers 4-7 of a byte operand mean spl, bpl, sil
		// and dil, so the high-byte registers have no encoding.
		EMITTER_DEBUG_ASSERT(!highByte, "ah, ch, dh and bh cannot be used in an instruction with a REX prefix");
		EmitByte(static_cast<std::uint8_t>(REX_BASE | bits));
	}

	void Detail::EmitOperandSizePrefix(std::uint32_t size)
	{
		// Four bytes is the default size and eight is chosen by REX.W, so only 16-bit operations
		// need the prefix.
		if (size == 2)
			EmitByte(OPERAND_SIZE_PREFIX);
	}

	std::uint32_t Detail::ImmediateBytes(std::uint32_t operandSize)
	{
		EMITTER_DEBUG_ASSERT(operandSize == 1 || operandSize == 2 || operandSize == 4 || operandSize == 8,
			"operand size must be 1, 2, 4 or 8 bytes");
		return operandSize >= 4 ? 4 : operandSize;
	}

	void Detail::EmitImmediate(std::int64_t value, std::uint32_t bytes)
	{
		// Keeps only the low bytes without a range check; the caller has to know that the value
		// survives the processor's extension.
		if (bytes == 1)
			EmitByte(static_cast<std::uint8_t>(value));
		else if (bytes == 2)
			EmitWord(static_cast<std::uint16_t>(value));
		else
			EmitDword(static_cast<std::uint32_t>(value));
	}

	void EmitRexReg(RegisterOperand rm)
	{
		const std::uint8_t bits = static_cast<std::uint8_t>((rm.size == 8 ? Detail::REX_W : 0) | (rm.IsExtended() ? Detail::REX_B : 0));
		Detail::EmitRexBits(bits, rm.NeedsRexForByte(), rm.IsHighByte());
	}

	void EmitRexRegReg(RegisterOperand reg, RegisterOperand rm)
	{
		// For reg rax and rm r9, both 8 bytes wide, the bits are W and B and the prefix becomes
		// 0x49.
		const std::uint8_t bits = static_cast<std::uint8_t>(((reg.size == 8 || rm.size == 8) ? Detail::REX_W : 0) |
			(reg.IsExtended() ? Detail::REX_R : 0) | (rm.IsExtended() ? Detail::REX_B : 0));
		Detail::EmitRexBits(bits, reg.NeedsRexForByte() || rm.NeedsRexForByte(), reg.IsHighByte() || rm.IsHighByte());
	}

	void EmitRexMem(const MemoryOperand& mem)
	{
		const std::uint8_t bits = static_cast<std::uint8_t>((mem.operandSize == 8 ? Detail::REX_W : 0) | Detail::RexBitsOfMemory(mem));
		Detail::EmitRexBits(bits, false, false);
	}

	void EmitRexRegMem(RegisterOperand reg, const MemoryOperand& mem)
	{
		// W is set when either side is 8 bytes, so a memory operand marked as 8 bytes makes the
		// operation 64-bit even beside a 4-byte register.
		const std::uint8_t bits = static_cast<std::uint8_t>(((reg.size == 8 || mem.operandSize == 8) ? Detail::REX_W : 0) |
			(reg.IsExtended() ? Detail::REX_R : 0) | Detail::RexBitsOfMemory(mem));
		Detail::EmitRexBits(bits, reg.NeedsRexForByte(), reg.IsHighByte());
	}

	void EmitEscapedOpcode(std::uint8_t prefix, std::uint16_t opcode)
	{
		if (prefix != 0)
			EmitByte(prefix);
		EmitByte(0x0F);
		const std::uint8_t low = static_cast<std::uint8_t>(opcode);
		EmitByte(low);
		// Opcode 0x1038 comes out as 0F 38 10: the low byte selects the table and the high byte is
		// the opcode in it.
		if (low == 0x38 || low == 0x3A)
			EmitByte(static_cast<std::uint8_t>(opcode >> 8));
	}
} // namespace x86Emitter
