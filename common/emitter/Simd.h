#pragma once

#include "common/emitter/Operands.h"
#include "common/emitter/Registers.h"

#include <cstdint>

// SSE instructions in their legacy encodings, driven by 32-bit descriptors. The encoders take
// three-operand requests (dst = src1 op src2) and insert the register copy that the two-operand
// SSE form needs. The named descriptors are in SimdInstructions.h.
namespace x86Emitter
{
	// Every SIMD instruction is emitted in its legacy SSE encoding; there is no VEX encoder and
	// nothing turns this on. Code that would choose AVX forms reads it.
	inline constexpr bool UseAvx = false;

	enum class SimdPrefix : std::uint32_t
	{
		NoPrefix = 0,
		P66 = 1,
		PF3 = 2,
		PF2 = 3,
	};

	enum class SimdMap : std::uint32_t
	{
		Map0F = 1,
		Map0F38 = 2,
		Map0F3A = 3,
	};

	namespace SimdFlags
	{
		// Register copy before a two-operand form: 0 (and 3) MOVAPS, 1 MOVDQA, 2 MOVAPD.
		inline constexpr std::uint32_t AUTO_MOVE_MOVDQA = 1u << 15;
		inline constexpr std::uint32_t AUTO_MOVE_MOVAPD = 2u << 15;
		// The sources may be exchanged.
		inline constexpr std::uint32_t COMMUTATIVE = 1u << 20;
		// No second source register (matters only to a VEX encoding).
		inline constexpr std::uint32_t NO_SECOND_SOURCE = 1u << 21;
		// REX.W when the ModRM reg operand is a 64-bit general register.
		inline constexpr std::uint32_t W_FROM_REG = 1u << 22;
		// REX.W when the ModRM rm operand is a 64-bit general register or an 8-byte memory operand.
		inline constexpr std::uint32_t W_FROM_RM = 1u << 23;
		// Fixed W of a VEX encoding.
		inline constexpr std::uint32_t VEX_W = 1u << 24;
	} // namespace SimdFlags

	// Bits 0-7 opcode, 8-9 mandatory prefix, 10-14 opcode map, 15-16 auto-move kind, 17-19 opcode
	// extension of the shift-by-immediate forms, 20-24 the flags above.
	struct SimdOpcode
	{
		std::uint32_t bits;

		constexpr std::uint8_t Opcode() const { return static_cast<std::uint8_t>(bits); }
		constexpr SimdPrefix Prefix() const { return static_cast<SimdPrefix>((bits >> 8) & 3); }
		constexpr SimdMap Map() const { return static_cast<SimdMap>((bits >> 10) & 0x1F); }
		constexpr std::uint32_t AutoMoveKind() const { return (bits >> 15) & 3; }
		constexpr std::uint8_t Extension() const { return static_cast<std::uint8_t>((bits >> 17) & 7); }
		constexpr bool IsCommutative() const { return (bits & SimdFlags::COMMUTATIVE) != 0; }
		constexpr bool HasNoSecondSource() const { return (bits & SimdFlags::NO_SECOND_SOURCE) != 0; }
		constexpr bool WFromReg() const { return (bits & SimdFlags::W_FROM_REG) != 0; }
		constexpr bool WFromRm() const { return (bits & SimdFlags::W_FROM_RM) != 0; }

		// The same descriptor with `delta` added to the opcode byte.
		constexpr SimdOpcode PlusOpcode(std::uint32_t delta) const { return {(bits & ~0xFFu) | ((bits + delta) & 0xFFu)}; }
		// The same descriptor with another opcode extension.
		constexpr SimdOpcode WithExtension(std::uint32_t extension) const { return {(bits & ~(7u << 17)) | ((extension & 7) << 17)}; }
		constexpr SimdOpcode WithFlags(std::uint32_t flags) const { return {bits | flags}; }
		constexpr bool operator==(const SimdOpcode&) const = default;
	};

	constexpr SimdOpcode MakeSimdOpcode(SimdPrefix prefix, SimdMap map, std::uint8_t opcode, std::uint32_t flags = 0, std::uint32_t extension = 0)
	{
		return {opcode | (static_cast<std::uint32_t>(prefix) << 8) | (static_cast<std::uint32_t>(map) << 10) | ((extension & 7) << 17) | flags};
	}

	// The generic encoders. `immediateBytes` is the number of immediate bytes the caller writes
	// right after the instruction (it only matters for RIP-relative memory operands).
	// dst = src1 op src2.
	void EmitSIMDImpl(SimdOpcode op, RegisterOperand dst, RegisterOperand src1, RegisterOperand src2, std::uint32_t immediateBytes);
	// dst = src1 op [mem].
	void EmitSIMDMemImpl(SimdOpcode op, RegisterOperand dst, RegisterOperand src1, const MemoryOperand& mem, std::uint32_t immediateBytes);
	// dst = src shifted by the imm8 count the caller writes next; `op` is an immediate form.
	void EmitSIMDShiftImpl(SimdOpcode op, RegisterOperand dst, RegisterOperand src, std::uint32_t immediateBytes);

	// REX as for general-purpose instructions, with W taken from the descriptor's W flags.
	void EmitSimdRexRegReg(SimdOpcode op, RegisterOperand reg, RegisterOperand rm);
	void EmitSimdRexRegMem(SimdOpcode op, RegisterOperand reg, const MemoryOperand& mem);
	void EmitSimdRexReg(SimdOpcode op, RegisterOperand rm);

	// One SIMD instruction.
	struct SimdOp
	{
		SimdOpcode opcode;

		// dst = dst op src
		void EmitRegReg(RegisterOperand dst, RegisterOperand src) const;
		// dst = dst op [mem]
		void EmitRegMem(RegisterOperand dst, const MemoryOperand& mem) const;
		// dst = dst op src, imm
		void EmitRegRegImm(RegisterOperand dst, RegisterOperand src, std::uint8_t imm) const;
		// dst = src1 op src2
		void EmitRegRegReg(RegisterOperand dst, RegisterOperand src1, RegisterOperand src2) const;
		// dst = src1 op [mem]
		void EmitRegRegMem(RegisterOperand dst, RegisterOperand src1, const MemoryOperand& mem) const;
		// dst = src1 op src2, imm
		void EmitRegRegRegImm(RegisterOperand dst, RegisterOperand src1, RegisterOperand src2, std::uint8_t imm) const;
	};

	struct SimdShiftFamily;

	// A shift of one element size: the count in an xmm register, or an immediate.
	struct SimdShiftOp
	{
		SimdOp byRegister;
		SimdOpcode byImmediate;

		// dst = src shifted by count.
		void EmitRegImm(RegisterOperand dst, RegisterOperand src, std::uint8_t count) const;
		// PSRLDQ / PSLLDQ: whole-register byte shifts, derived from the family's quadword form.
		static void EmitByteShiftImm(const SimdShiftFamily& family, RegisterOperand dst, RegisterOperand src, std::uint8_t count);
	};

	// The word, doubleword and quadword shifts of one kind (PSRAx has no quadword form).
	struct SimdShiftFamily
	{
		SimdShiftOp W;
		SimdShiftOp D;
		SimdShiftOp Q;
	};

	// A 128-bit move: {aligned load, aligned store, unaligned load, unaligned store}. A group
	// whose two loads are equal always moves aligned.
	struct SimdMoveGroup
	{
		SimdOpcode alignedLoad;
		SimdOpcode alignedStore;
		SimdOpcode unalignedLoad;
		SimdOpcode unalignedStore;

		constexpr bool IsAlwaysAligned() const { return alignedLoad == unalignedLoad; }
	};

	// MOVHPS / MOVLPS: the load is the descriptor itself, the store its opcode + 1.
	struct SimdMoveOp : SimdOp
	{
		// MOVHPS / MOVLPS m64, xmm.
		void EmitStoreNoSource(const MemoryOperand& mem, RegisterOperand reg) const;
		// The same store under the name older call sites use.
		void EmitStore(const MemoryOperand& mem, RegisterOperand reg) const { EmitStoreNoSource(mem, reg); }
	};

	// PMOVSX / PMOVZX: the BW descriptor; BD, BQ, WD, WQ and DQ are its opcode + 1 to + 5.
	struct SimdExtendOp
	{
		SimdOpcode bw;

		// PMOVxXBD xmm, m32
		void EmitBDLoad(RegisterOperand reg, const MemoryOperand& mem) const;
		// PMOVxXWD xmm, m64
		void EmitWDLoad(RegisterOperand reg, const MemoryOperand& mem) const;
		// PMOVxXDQ xmm, xmm
		void EmitDQ(RegisterOperand dst, RegisterOperand src) const;

		// The two loads under the names older call sites use (opcode + 1 and + 3).
		void EmitStore(RegisterOperand reg, const MemoryOperand& mem) const { EmitBDLoad(reg, mem); }
		void EmitStreamingStore(RegisterOperand reg, const MemoryOperand& mem) const { EmitWDLoad(reg, mem); }
	};

	// A blend whose mask is implicit in xmm0: the SSE4.1 form (the one emitted) and the VEX form.
	struct SimdBlendOp
	{
		SimdOp sse4;
		SimdOpcode vex;

		void EmitRegReg(RegisterOperand dst, RegisterOperand src) const { sse4.EmitRegReg(dst, src); }
		void EmitRegMem(RegisterOperand dst, const MemoryOperand& mem) const { sse4.EmitRegMem(dst, mem); }
		void EmitRegRegReg(RegisterOperand dst, RegisterOperand src1, RegisterOperand src2) const { sse4.EmitRegRegReg(dst, src1, src2); }
	};

	// The imm8 predicates of CMPPS / CMPSS.
	enum class CmpPredicate : std::uint8_t
	{
		EQ = 0,
		LT = 1,
		LE = 2,
		UNORD = 3,
		NE = 4,
		NLT = 5,
		NLE = 6,
		ORD = 7,
	};

	// Register copy; nothing when dst and src are the same register of the same size.
	void EmitMovXmmXmm(const SimdMoveGroup& move, RegisterOperand dst, RegisterOperand src);
	// An access counts as aligned only at an absolute address that is a multiple of the register
	// size. Loads are MOVAPS or MOVUPS; aligned stores keep the group's own instruction.
	void EmitMovXmmLoad(const SimdMoveGroup& move, RegisterOperand reg, const MemoryOperand& mem);
	void EmitMovXmmStore(const SimdMoveGroup& move, const MemoryOperand& mem, RegisterOperand reg);

	void EmitCmpps(CmpPredicate predicate, RegisterOperand dst, RegisterOperand src1, RegisterOperand src2);
	void EmitCmppsMem(CmpPredicate predicate, RegisterOperand dst, RegisterOperand src1, const MemoryOperand& mem);
	void EmitCmpss(CmpPredicate predicate, RegisterOperand dst, RegisterOperand src1, RegisterOperand src2);
	void EmitShufps(RegisterOperand dst, RegisterOperand src1, RegisterOperand src2, std::uint8_t imm);
	void EmitInsertps(RegisterOperand dst, RegisterOperand src1, RegisterOperand src2, std::uint8_t imm);
	// EXTRACTPS m32, xmm, imm
	void EmitExtractpsStore(const MemoryOperand& mem, RegisterOperand xmm, std::uint8_t imm);
	// PINSRD (PINSRQ for a 64-bit register or an 8-byte memory operand).
	void EmitPinsrd(RegisterOperand dst, RegisterOperand src1, RegisterOperand gpr, std::uint8_t imm);
	void EmitPinsrdLoad(RegisterOperand dst, RegisterOperand src1, const MemoryOperand& mem, std::uint8_t imm);
	// PEXTRD (PEXTRQ for a 64-bit register or an 8-byte memory operand).
	void EmitPextrd(RegisterOperand gpr, RegisterOperand xmm, std::uint8_t imm);
	void EmitPextrdStore(const MemoryOperand& mem, RegisterOperand xmm, std::uint8_t imm);
	// MOVD (MOVQ when the general register is 64-bit).
	void EmitMovdToXmm(RegisterOperand xmm, RegisterOperand gpr);
	// MOVD xmm, m32
	void EmitMovdLoad(RegisterOperand xmm, const MemoryOperand& mem);
	void EmitMovdFromXmm(RegisterOperand gpr, RegisterOperand xmm);
	// MOVQ xmm, xmm: the low 64 bits, upper half zeroed.
	void EmitMovqXmmXmm(RegisterOperand dst, RegisterOperand src);
	// MOVQ m64, xmm
	void EmitMovqStore(const MemoryOperand& mem, RegisterOperand xmm);
	// dst = the low element of src2 over the upper lanes of src1.
	void EmitMovssRegReg(RegisterOperand dst, RegisterOperand src1, RegisterOperand src2);
	void EmitMovsdRegReg(RegisterOperand dst, RegisterOperand src1, RegisterOperand src2);
	void EmitMovssLoad(RegisterOperand xmm, const MemoryOperand& mem);
	void EmitMovssStore(const MemoryOperand& mem, RegisterOperand xmm);
	void EmitMovmskps(RegisterOperand gpr, RegisterOperand xmm);
	void EmitPmovmskb(RegisterOperand gpr, RegisterOperand xmm);
	void EmitCvtdq2ps(RegisterOperand dst, RegisterOperand src);
	void EmitCvttps2dq(RegisterOperand dst, RegisterOperand src);
	void EmitCvtsd2ss(RegisterOperand dst, RegisterOperand src1, RegisterOperand src2);
	void EmitCvtss2sd(RegisterOperand dst, RegisterOperand src1, RegisterOperand src2);
	// CVTSI2SS from a 32- or 64-bit integer in memory (by the operand size).
	void EmitCvtsi2ssLoad(RegisterOperand dst, RegisterOperand src1, const MemoryOperand& mem);
	// CVTTSS2SI; a 64-bit result for a 64-bit register.
	void EmitCvttss2si(RegisterOperand gpr, RegisterOperand xmm);
	void EmitCvttss2siLoad(RegisterOperand gpr, const MemoryOperand& mem);
	// LDMXCSR m32
	void EmitLdmxcsr(const MemoryOperand& mem);
	void EmitVzeroupper();

	// xmm a = xmm a op xmm b, by register number: entries of operation tables.
	void EmitSubsdById(int a, int b);
	void EmitAddsdById(int a, int b);
	void EmitMinssById(int a, int b);
	void EmitMaxssById(int a, int b);
} // namespace x86Emitter
