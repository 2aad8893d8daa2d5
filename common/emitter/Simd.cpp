/*
 * Turns SSE operations into bytes at the thread's output pointer. Callers think in three operands,
 * dst = src1 op src2, while the SSE encodings overwrite their first operand; EmitSIMDImpl and
 * EmitSIMDMemImpl bridge that by copying src1 into dst first where the two differ. Both end in a
 * register or memory form that writes prefix, REX, escape, opcode and ModRM in that order. An
 * immediate is not part of those forms: the caller appends it right afterwards, as the last byte
 * of the instruction.
 */
#include "common/emitter/Simd.h"

#include "common/Assertions.h"
#include "common/emitter/Encoding.h"
#include "common/emitter/Output.h"
#include "common/emitter/SimdInstructions.h"

#include <utility>

namespace x86Emitter
{
	namespace
	{
		// Descriptors used only by the named operations below.
		constexpr SimdOpcode MOVD_TO_XMM = Detail::Sse66(0x6E, SimdFlags::NO_SECOND_SOURCE | SimdFlags::W_FROM_RM);
		// Has no W_FROM_RM, so the load stays 32 bits wide even when the memory operand is marked
		// as 8 bytes.
		constexpr SimdOpcode MOVD_LOAD = Detail::Sse66(0x6E, SimdFlags::NO_SECOND_SOURCE);
		constexpr SimdOpcode MOVD_FROM_XMM = Detail::Sse66(0x7E, SimdFlags::NO_SECOND_SOURCE | SimdFlags::W_FROM_RM);
		constexpr SimdOpcode MOVQ_XMM_XMM = Detail::SseF3(0x7E, SimdFlags::NO_SECOND_SOURCE);
		constexpr SimdOpcode MOVQ_STORE = Detail::Sse66(0xD6, SimdFlags::NO_SECOND_SOURCE);
		// The register form keeps the upper lanes of its destination, which makes that a real
		// source. The load below shares the opcode but clears those lanes.
		constexpr SimdOpcode MOVSS_REG = Detail::SseF3(0x10);
		constexpr SimdOpcode MOVSS_LOAD = Detail::SseF3(0x10, SimdFlags::NO_SECOND_SOURCE);
		constexpr SimdOpcode MOVSS_STORE = Detail::SseF3(0x11, SimdFlags::NO_SECOND_SOURCE);
		constexpr SimdOpcode MOVSD_REG = Detail::SseF2(0x10);
		constexpr SimdOpcode MOVMSKPS = Detail::Sse(0x50, SimdFlags::NO_SECOND_SOURCE);
		constexpr SimdOpcode PMOVMSKB = Detail::Sse66(0xD7, SimdFlags::NO_SECOND_SOURCE);
		constexpr SimdOpcode PINSRD = Detail::Sse66_3A(0x22, SimdFlags::W_FROM_RM);
		constexpr SimdOpcode PEXTRD = Detail::Sse66_3A(0x16, SimdFlags::NO_SECOND_SOURCE | SimdFlags::W_FROM_RM);
		constexpr SimdOpcode INSERTPS = Detail::Sse66_3A(0x21);
		constexpr SimdOpcode EXTRACTPS = Detail::Sse66_3A(0x17, SimdFlags::NO_SECOND_SOURCE);
		constexpr SimdOpcode CVTDQ2PS = Detail::Sse(0x5B, SimdFlags::NO_SECOND_SOURCE);
		constexpr SimdOpcode CVTTPS2DQ = Detail::SseF3(0x5B, SimdFlags::NO_SECOND_SOURCE);
		constexpr SimdOpcode CVTSD2SS = Detail::SseF2(0x5A);
		constexpr SimdOpcode CVTSS2SD = Detail::SseF3(0x5A);
		constexpr SimdOpcode CVTSI2SS = Detail::SseF3(0x2A, SimdFlags::W_FROM_RM);
		// The general register sits in the reg field here, so its size, not that of the rm
		// operand, selects the 64-bit form.
		constexpr SimdOpcode CVTTSS2SI = Detail::SseF3(0x2C, SimdFlags::NO_SECOND_SOURCE | SimdFlags::W_FROM_REG);

		// The copy that makes dst = src1 before a two-operand form, by auto-move kind.
		constexpr SimdOpcode AUTO_MOVES[4] = {
			Detail::Sse(0x28), // MOVAPS
			Detail::Sse66(0x6F), // MOVDQA
			Detail::Sse66(0x28), // MOVAPD
			Detail::Sse(0x28), // MOVAPS
		};

		// Indexed by the value of op.Prefix(), so the order has to match that enum; 0 means that
		// no byte is written.
		constexpr std::uint8_t PREFIX_BYTES[4] = {0, 0x66, 0xF3, 0xF2};

		constexpr std::uint8_t LDMXCSR_OPCODE = 0xAE;
		constexpr std::uint8_t LDMXCSR_EXTENSION = 2;

		// The caller passes the width of the rm side because it can be a register or memory. With
		// MOVD_TO_XMM and rax, rmIsWide is true and W turns the move into a 64-bit one.
		std::uint8_t SimdRexW(SimdOpcode op, RegisterOperand reg, bool rmIsWide)
		{
			// An xmm register has size 16, so only 64-bit general registers set W.
			return ((op.WFromReg() && reg.size == 8) || (op.WFromRm() && rmIsWide)) ? Detail::REX_W : 0;
		}

		void EmitPrefix(SimdOpcode op)
		{
			// The prefix has to precede REX: the processor ignores a REX byte that is not directly
			// in front of the escape or opcode.
			const std::uint8_t prefix = PREFIX_BYTES[static_cast<std::uint32_t>(op.Prefix())];
			if (prefix != 0)
				EmitByte(prefix);
		}

		void EmitEscapeAndOpcode(SimdOpcode op)
		{
			EmitByte(0x0F);
			if (op.Map() == SimdMap::Map0F38)
				EmitByte(0x38);
			else if (op.Map() == SimdMap::Map0F3A)
				EmitByte(0x3A);
			EmitByte(op.Opcode());
		}

		// Prefix, REX, escape, opcode and ModRM of the register form: reg = dst, rm = src.
		void EmitRegisterForm(SimdOpcode op, RegisterOperand dst, RegisterOperand src)
		{
			EmitPrefix(op);
			EmitSimdRexRegReg(op, dst, src);
			EmitEscapeAndOpcode(op);
			EmitModRMRegReg(dst, src);
		}

		// immediateBytes announces how many bytes the caller appends after this form. It goes to
		// the ModRM encoder because a displacement counted from the end of the instruction would
		// depend on it.
		void EmitMemoryForm(SimdOpcode op, RegisterOperand reg, const MemoryOperand& mem, std::uint32_t immediateBytes)
		{
			EmitPrefix(op);
			EmitSimdRexRegMem(op, reg, mem);
			EmitEscapeAndOpcode(op);
			EmitModRMRegMem(reg, mem, immediateBytes);
		}

		void EmitAutoMove(SimdOpcode op, RegisterOperand dst, RegisterOperand src)
		{
			// The kind is the index into the table and must be 0 to 3; kind 1, for example, copies
			// with MOVDQA.
			EmitRegisterForm(AUTO_MOVES[op.AutoMoveKind()], dst, src);
		}

		// One register: the same number in the same file (xmm, or general purpose). PINSRD's
		// general register may share its number with the destination xmm register.
		bool SameRegister(RegisterOperand a, RegisterOperand b)
		{
			return a.id == b.id && (a.size >= 16) == (b.size >= 16);
		}

		// Two-operand form on xmm registers given by number: a is both destination and first
		// source, so the result is a = a op b.
		void EmitById(const SimdOp& op, int a, int b)
		{
			op.EmitRegReg(RegisterOperand{16, a}, RegisterOperand{16, b});
		}
	} // namespace

	void EmitSimdRexRegReg(SimdOpcode op, RegisterOperand reg, RegisterOperand rm)
	{
		// R extends the reg field and B the rm field: reg xmm9 with rm xmm2 sets R alone, the
		// swapped pair sets B alone.
		const std::uint8_t bits = static_cast<std::uint8_t>(SimdRexW(op, reg, rm.size == 8) | (reg.IsExtended() ? Detail::REX_R : 0) |
			(rm.IsExtended() ? Detail::REX_B : 0));
		Detail::EmitRexBits(bits, reg.NeedsRexForByte() || rm.NeedsRexForByte(), reg.IsHighByte() || rm.IsHighByte());
	}

	void EmitSimdRexRegMem(SimdOpcode op, RegisterOperand reg, const MemoryOperand& mem)
	{
		const std::uint8_t bits = static_cast<std::uint8_t>(SimdRexW(op, reg, mem.operandSize == 8) |
			(reg.IsExtended() ? Detail::REX_R : 0) | Detail::RexBitsOfMemory(mem));
		Detail::EmitRexBits(bits, reg.NeedsRexForByte(), reg.IsHighByte());
	}

	void EmitSimdRexReg(SimdOpcode op, RegisterOperand rm)
	{
		// The reg field holds an opcode extension in this form, so there is no register that could
		// set R.
		const std::uint8_t bits = static_cast<std::uint8_t>((op.WFromRm() && rm.size == 8 ? Detail::REX_W : 0) | (rm.IsExtended() ? Detail::REX_B : 0));
		Detail::EmitRexBits(bits, rm.NeedsRexForByte(), rm.IsHighByte());
	}

	// Emits dst = src1 op src2 as one or two instructions. The unnamed last parameter is the
	// immediate size, which makes no difference here because a register form has no displacement.
	void EmitSIMDImpl(SimdOpcode op, RegisterOperand dst, RegisterOperand src1, RegisterOperand src2, std::uint32_t)
	{
		// dst holds the second source, which copying src1 would destroy. A commutative operation
		// avoids this by swapping: dst xmm1, src1 xmm2, src2 xmm1 becomes a single op xmm1, xmm2
		// with no copy.
		if (!SameRegister(dst, src1) && SameRegister(dst, src2))
		{
			if (op.IsCommutative())
				std::swap(src1, src2);
			else
				ReportAssertionFailure("common/emitter/simd", __LINE__, "x86Emitter::EmitSIMDImpl", "SSE4 auto mov would destroy the second source!");
		}
		// Must follow the check above, since this copy overwrites dst before src2 is read.
		if (!SameRegister(dst, src1))
			EmitAutoMove(op, dst, src1);
		EmitRegisterForm(op, dst, src2);
	}

	void EmitSIMDMemImpl(SimdOpcode op, RegisterOperand dst, RegisterOperand src1, const MemoryOperand& mem, std::uint32_t immediateBytes)
	{
		// With dst xmm0 and src1 xmm1 this gives MOVAPS xmm0, [mem] and then op xmm0, xmm1. MOVAPS
		// reads 16 bytes and faults on an address that is not 16-byte aligned. The load is told of
		// no immediate, because a caller's immediate belongs to the second instruction.
		if (op.IsCommutative() && !SameRegister(dst, src1))
		{
			// dst = [mem] op src1: load the operand instead of copying the register.
			EmitMemoryForm(AUTO_MOVES[0], dst, mem, 0);
			EmitRegisterForm(op, dst, src1);
			return;
		}
		if (!SameRegister(dst, src1))
			EmitAutoMove(op, dst, src1);
		EmitMemoryForm(op, dst, mem, immediateBytes);
	}

	void EmitSIMDShiftImpl(SimdOpcode op, RegisterOperand dst, RegisterOperand src, std::uint32_t)
	{
		if (!SameRegister(dst, src))
			EmitAutoMove(op, dst, src);
		// The shifted register goes into rm and the opcode extension into reg, which tells apart
		// shifts that share an opcode. The count byte is left to the caller.
		EmitPrefix(op);
		EmitSimdRexReg(op, dst);
		EmitEscapeAndOpcode(op);
		EmitModRMRegField(op.Extension(), dst);
	}

	void SimdOp::EmitRegReg(RegisterOperand dst, RegisterOperand src) const
	{
		// Passing dst as src1 too means no copy is emitted: the result is dst = dst op src.
		EmitSIMDImpl(opcode, dst, dst, src, 0);
	}

	void SimdOp::EmitRegMem(RegisterOperand dst, const MemoryOperand& mem) const
	{
		EmitSIMDMemImpl(opcode, dst, dst, mem, 0);
	}

	void SimdOp::EmitRegRegImm(RegisterOperand dst, RegisterOperand src, std::uint8_t imm) const
	{
		EmitSIMDImpl(opcode, dst, dst, src, 1);
		EmitByte(imm);
	}

	void SimdOp::EmitRegRegReg(RegisterOperand dst, RegisterOperand src1, RegisterOperand src2) const
	{
		EmitSIMDImpl(opcode, dst, src1, src2, 0);
	}

	void SimdOp::EmitRegRegMem(RegisterOperand dst, RegisterOperand src1, const MemoryOperand& mem) const
	{
		EmitSIMDMemImpl(opcode, dst, src1, mem, 0);
	}

	void SimdOp::EmitRegRegRegImm(RegisterOperand dst, RegisterOperand src1, RegisterOperand src2, std::uint8_t imm) const
	{
		EmitSIMDImpl(opcode, dst, src1, src2, 1);
		EmitByte(imm);
	}

	void SimdShiftOp::EmitRegImm(RegisterOperand dst, RegisterOperand src, std::uint8_t count) const
	{
		EmitSIMDShiftImpl(byImmediate, dst, src, 1);
		EmitByte(count);
	}

	void SimdShiftOp::EmitByteShiftImm(const SimdShiftFamily& family, RegisterOperand dst, RegisterOperand src, std::uint8_t count)
	{
		// The whole-register byte shifts share the opcode of the 64-bit shifts with the next
		// extension: PSRLQ is /2 and PSRLDQ /3, PSLLQ is /6 and PSLLDQ /7. The count is in bytes.
		const SimdOpcode byteShift = family.Q.byImmediate.WithExtension(family.Q.byImmediate.Extension() + 1u);
		EmitSIMDShiftImpl(byteShift, dst, src, 1);
		EmitByte(count);
	}

	void SimdMoveOp::EmitStoreNoSource(const MemoryOperand& mem, RegisterOperand reg) const
	{
		// The store opcode is one above the load, as with 0x28 and 0x29 for MOVAPS. The stored
		// register takes the reg field, and naming it as both dst and src1 keeps a copy from
		// overwriting it.
		EmitSIMDMemImpl(opcode.PlusOpcode(1).WithFlags(SimdFlags::NO_SECOND_SOURCE), reg, reg, mem, 0);
	}

	void SimdExtendOp::EmitBDLoad(RegisterOperand reg, const MemoryOperand& mem) const
	{
		// The extensions have consecutive opcodes counted from byte-to-word: +1 is byte to dword,
		// +3 word to dword and +5 dword to qword.
		EmitSIMDMemImpl(bw.PlusOpcode(1), reg, reg, mem, 0);
	}

	void SimdExtendOp::EmitWDLoad(RegisterOperand reg, const MemoryOperand& mem) const
	{
		EmitSIMDMemImpl(bw.PlusOpcode(3), reg, reg, mem, 0);
	}

	void SimdExtendOp::EmitDQ(RegisterOperand dst, RegisterOperand src) const
	{
		EmitSIMDImpl(bw.PlusOpcode(5), dst, dst, src, 0);
	}

	void EmitMovXmmXmm(const SimdMoveGroup& move, RegisterOperand dst, RegisterOperand src)
	{
		// Compares size as well as number, so a move between xmm0 and ymm0 is not dropped here.
		if (dst == src)
			return;
		EmitSIMDImpl(move.alignedLoad, dst, dst, src, 0);
	}

	namespace
	{
		bool IsKnownAligned(const MemoryOperand& mem, RegisterOperand reg)
		{
			// Alignment can be proved at emit time just for absolute addresses; with a register in
			// the address the answer is false. For an xmm register 0x1010 passes and 0x1018 does
			// not.
			return mem.IsAbsolute() && (static_cast<std::uint64_t>(mem.displacement) % reg.size) == 0;
		}

		const SimdMoveGroup& FloatMovesFor(const SimdMoveGroup& move)
		{
			// The single-float moves copy the same bits as the integer and double ones but need no
			// prefix byte, which makes them shorter.
			return move.IsAlwaysAligned() ? MOVAPS : MOVUPS;
		}
	} // namespace

	void EmitMovXmmLoad(const SimdMoveGroup& move, RegisterOperand reg, const MemoryOperand& mem)
	{
		const SimdMoveGroup& set = FloatMovesFor(move);
		EmitSIMDMemImpl(IsKnownAligned(mem, reg) ? set.alignedLoad : set.unalignedLoad, reg, reg, mem, 0);
	}

	void EmitMovXmmStore(const SimdMoveGroup& move, const MemoryOperand& mem, RegisterOperand reg)
	{
		// A provably aligned address gets the aligned store of the group itself, whereas the load
		// above takes its opcodes from the float set in both cases.
		EmitSIMDMemImpl(IsKnownAligned(mem, reg) ? move.alignedStore : FloatMovesFor(move).unalignedStore, reg, reg, mem, 0);
	}

	void EmitCmpps(CmpPredicate predicate, RegisterOperand dst, RegisterOperand src1, RegisterOperand src2)
	{
		CMPPS.EmitRegRegRegImm(dst, src1, src2, static_cast<std::uint8_t>(predicate));
	}

	void EmitCmppsMem(CmpPredicate predicate, RegisterOperand dst, RegisterOperand src1, const MemoryOperand& mem)
	{
		// The 1 stands for the predicate byte written next.
		EmitSIMDMemImpl(CMPPS.opcode, dst, src1, mem, 1);
		EmitByte(static_cast<std::uint8_t>(predicate));
	}

	void EmitCmpss(CmpPredicate predicate, RegisterOperand dst, RegisterOperand src1, RegisterOperand src2)
	{
		CMPSS.EmitRegRegRegImm(dst, src1, src2, static_cast<std::uint8_t>(predicate));
	}

	void EmitShufps(RegisterOperand dst, RegisterOperand src1, RegisterOperand src2, std::uint8_t imm)
	{
		SHUFPS.EmitRegRegRegImm(dst, src1, src2, imm);
	}

	void EmitInsertps(RegisterOperand dst, RegisterOperand src1, RegisterOperand src2, std::uint8_t imm)
	{
		// The immediate selects lanes and a zero mask: 0x10 copies lane 0 of src2 into lane 1 and
		// clears nothing.
		EmitSIMDImpl(INSERTPS, dst, src1, src2, 1);
		EmitByte(imm);
	}

	void EmitExtractpsStore(const MemoryOperand& mem, RegisterOperand xmm, std::uint8_t imm)
	{
		EmitSIMDMemImpl(EXTRACTPS, xmm, xmm, mem, 1);
		EmitByte(imm);
	}

	void EmitPinsrd(RegisterOperand dst, RegisterOperand src1, RegisterOperand gpr, std::uint8_t imm)
	{
		// SameRegister tells the register files apart, so eax and xmm0 do not count as a clash. A
		// 64-bit general register sets W, and the immediate then picks one of two qword lanes.
		EmitSIMDImpl(PINSRD, dst, src1, gpr, 1);
		EmitByte(imm);
	}

	void EmitPinsrdLoad(RegisterOperand dst, RegisterOperand src1, const MemoryOperand& mem, std::uint8_t imm)
	{
		// An operand size of 8 sets W and inserts a qword; other sizes insert a dword.
		EmitSIMDMemImpl(PINSRD, dst, src1, mem, 1);
		EmitByte(imm);
	}

	void EmitPextrd(RegisterOperand gpr, RegisterOperand xmm, std::uint8_t imm)
	{
		// PEXTRD r/m32, xmm: the xmm register goes into the reg field.
		EmitRegisterForm(PEXTRD, xmm, gpr);
		EmitByte(imm);
	}

	void EmitPextrdStore(const MemoryOperand& mem, RegisterOperand xmm, std::uint8_t imm)
	{
		EmitMemoryForm(PEXTRD, xmm, mem, 1);
		EmitByte(imm);
	}

	// A 64-bit gpr moves 64 bits, a 32-bit one 32; the rest of the xmm register is cleared.
	void EmitMovdToXmm(RegisterOperand xmm, RegisterOperand gpr)
	{
		EmitRegisterForm(MOVD_TO_XMM, xmm, gpr);
	}

	void EmitMovdLoad(RegisterOperand xmm, const MemoryOperand& mem)
	{
		EmitMemoryForm(MOVD_LOAD, xmm, mem, 0);
	}

	void EmitMovdFromXmm(RegisterOperand gpr, RegisterOperand xmm)
	{
		// MOVD r/m32, xmm: the xmm register goes into the reg field.
		EmitRegisterForm(MOVD_FROM_XMM, xmm, gpr);
	}

	// Copies the low 64 bits and clears the upper half of dst, so it is not a no-op when both
	// registers are the same.
	void EmitMovqXmmXmm(RegisterOperand dst, RegisterOperand src)
	{
		EmitRegisterForm(MOVQ_XMM_XMM, dst, src);
	}

	void EmitMovqStore(const MemoryOperand& mem, RegisterOperand xmm)
	{
		EmitMemoryForm(MOVQ_STORE, xmm, mem, 0);
	}

	namespace
	{
		// Builds dst from the low element of src2 and the upper part of src1.
		void EmitScalarMove(SimdOpcode move, RegisterOperand dst, RegisterOperand src1, RegisterOperand src2)
		{
			if (SameRegister(src1, src2))
			{
				// Both parts come from one register: a whole copy, or nothing.
				if (!SameRegister(dst, src1))
					EmitRegisterForm(AUTO_MOVES[0], dst, src1);
				return;
			}
			// With dst xmm0, src1 xmm1 and src2 xmm2 this copies xmm1 to xmm0 first, then replaces
			// the low element from xmm2.
			EmitSIMDImpl(move, dst, src1, src2, 0);
		}
	} // namespace

	void EmitMovssRegReg(RegisterOperand dst, RegisterOperand src1, RegisterOperand src2)
	{
		EmitScalarMove(MOVSS_REG, dst, src1, src2);
	}

	void EmitMovsdRegReg(RegisterOperand dst, RegisterOperand src1, RegisterOperand src2)
	{
		EmitScalarMove(MOVSD_REG, dst, src1, src2);
	}

	// Clears the upper three lanes, unlike EmitMovssRegReg, which takes them from src1.
	void EmitMovssLoad(RegisterOperand xmm, const MemoryOperand& mem)
	{
		EmitMemoryForm(MOVSS_LOAD, xmm, mem, 0);
	}

	void EmitMovssStore(const MemoryOperand& mem, RegisterOperand xmm)
	{
		EmitMemoryForm(MOVSS_STORE, xmm, mem, 0);
	}

	void EmitMovmskps(RegisterOperand gpr, RegisterOperand xmm)
	{
		// The general register is the destination and takes the reg field, the reverse of the MOVD
		// and PEXTRD register forms that read an xmm register.
		EmitRegisterForm(MOVMSKPS, gpr, xmm);
	}

	void EmitPmovmskb(RegisterOperand gpr, RegisterOperand xmm)
	{
		EmitRegisterForm(PMOVMSKB, gpr, xmm);
	}

	void EmitCvtdq2ps(RegisterOperand dst, RegisterOperand src)
	{
		EmitRegisterForm(CVTDQ2PS, dst, src);
	}

	void EmitCvttps2dq(RegisterOperand dst, RegisterOperand src)
	{
		// Rounds toward zero whatever the rounding mode in MXCSR; lanes that do not fit an int32
		// become 0x80000000.
		EmitRegisterForm(CVTTPS2DQ, dst, src);
	}

	void EmitCvtsd2ss(RegisterOperand dst, RegisterOperand src1, RegisterOperand src2)
	{
		// Converts the low double of src2; the lanes above the result come from src1.
		EmitSIMDImpl(CVTSD2SS, dst, src1, src2, 0);
	}

	void EmitCvtss2sd(RegisterOperand dst, RegisterOperand src1, RegisterOperand src2)
	{
		EmitSIMDImpl(CVTSS2SD, dst, src1, src2, 0);
	}

	void EmitCvtsi2ssLoad(RegisterOperand dst, RegisterOperand src1, const MemoryOperand& mem)
	{
		// The operand size selects the integer width: 8 reads a qword, other sizes a dword. The
		// upper lanes come from src1.
		EmitSIMDMemImpl(CVTSI2SS, dst, src1, mem, 0);
	}

	void EmitCvttss2si(RegisterOperand gpr, RegisterOperand xmm)
	{
		EmitRegisterForm(CVTTSS2SI, gpr, xmm);
	}

	void EmitCvttss2siLoad(RegisterOperand gpr, const MemoryOperand& mem)
	{
		// The gpr size decides between a 32-bit and a 64-bit result; the operand size of mem plays
		// no part in W.
		EmitMemoryForm(CVTTSS2SI, gpr, mem, 0);
	}

	void EmitLdmxcsr(const MemoryOperand& mem)
	{
		// Works on a copy with the size set to 4, the width of MXCSR, so the size the caller left
		// in mem does not matter.
		MemoryOperand dword = mem;
		dword.operandSize = 4;
		EmitRexMem(dword);
		EmitEscapedOpcode(0, LDMXCSR_OPCODE);
		EmitModRMMemory(LDMXCSR_EXTENSION, dword, 0);
	}

	void EmitVzeroupper()
	{
		// A fixed encoding without operands. It clears the upper halves of the ymm registers,
		// which avoids the slowdown some processors show when SSE code follows 256-bit AVX code.
		EmitByte(0xC5);
		EmitByte(0xF8);
		EmitByte(0x77);
	}

	void EmitSubsdById(int a, int b)
	{
		EmitById(SUBSD, a, b);
	}

	void EmitAddsdById(int a, int b)
	{
		EmitById(ADDSD, a, b);
	}

	// Operand order matters: when either value is NaN, or both are zero, MINSS returns b. MAXSS
	// below does the same.
	void EmitMinssById(int a, int b)
	{
		EmitById(MINSS, a, b);
	}

	void EmitMaxssById(int a, int b)
	{
		EmitById(MAXSS, a, b);
	}
} // namespace x86Emitter
