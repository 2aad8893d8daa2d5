#pragma once

#include "common/emitter/Operands.h"
#include "common/emitter/Registers.h"
#include "common/emitter/SimdInstructions.h"

#include <cstdint>

// General-purpose (non-SIMD) instructions. The selector objects below name one mnemonic each and
// are passed as the first argument of the generic operations.
namespace x86Emitter
{
	// x86 condition codes; Always (-1) exists for jumps only.
	enum class Condition : std::int8_t
	{
		Always = -1,
		O = 0,
		NO = 1,
		B = 2,
		C = 2,
		AE = 3,
		NC = 3,
		E = 4,
		Z = 4,
		NE = 5,
		NZ = 5,
		BE = 6,
		A = 7,
		S = 8,
		NS = 9,
		PE = 10,
		PO = 11,
		L = 12,
		GE = 13,
		LE = 14,
		G = 15,
	};

	// Group-1 operations. ADD, SUB, AND, OR and XOR also carry their SIMD forms: packed single,
	// packed double, scalar single, scalar double (AND, OR and XOR only the packed ones).
	struct AluOp
	{
		std::uint8_t group;
		SimdOp PS;
		SimdOp PD;
		SimdOp SS;
		SimdOp SD;
	};

	inline constexpr AluOp ADD{0, ADDPS, ADDPD, ADDSS, ADDSD};
	inline constexpr AluOp OR{1, ORPS, ORPD, {}, {}};
	inline constexpr AluOp ADC{2, {}, {}, {}, {}};
	inline constexpr AluOp SBB{3, {}, {}, {}, {}};
	inline constexpr AluOp AND{4, ANDPS, ANDPD, {}, {}};
	inline constexpr AluOp SUB{5, SUBPS, SUBPD, SUBSS, SUBSD};
	inline constexpr AluOp XOR{6, XORPS, XORPD, {}, {}};
	inline constexpr AluOp CMP{7, {}, {}, {}, {}};

	// Group-2 shifts and rotates.
	struct ShiftOp
	{
		std::uint8_t group;
	};

	inline constexpr ShiftOp ROL{0};
	inline constexpr ShiftOp ROR{1};
	inline constexpr ShiftOp RCL{2};
	inline constexpr ShiftOp RCR{3};
	inline constexpr ShiftOp SHL{4};
	inline constexpr ShiftOp SHR{5};
	inline constexpr ShiftOp SAR{7};

	// Group-3 operations; IMUL and IDIV also carry the SIMD multiplies and divides.
	struct UnaryOp
	{
		std::uint8_t group;
		SimdOp PS;
		SimdOp PD;
		SimdOp SS;
		SimdOp SD;
	};

	inline constexpr UnaryOp NOT{2, {}, {}, {}, {}};
	inline constexpr UnaryOp NEG{3, {}, {}, {}, {}};
	inline constexpr UnaryOp MUL{4, {}, {}, {}, {}};
	inline constexpr UnaryOp IMUL{5, MULPS, MULPD, MULSS, MULSD};
	inline constexpr UnaryOp DIV{6, {}, {}, {}, {}};
	inline constexpr UnaryOp IDIV{7, DIVPS, DIVPD, DIVSS, DIVSD};

	struct CmovOp
	{
		Condition condition;
	};

	struct SetccOp
	{
		Condition condition;
	};

#define EMITTER_CONDITION_OBJECTS(cc) \
	inline constexpr CmovOp CMOV##cc{Condition::cc}; \
	inline constexpr SetccOp SET##cc{Condition::cc};
	EMITTER_CONDITION_OBJECTS(A)
	EMITTER_CONDITION_OBJECTS(AE)
	EMITTER_CONDITION_OBJECTS(B)
	EMITTER_CONDITION_OBJECTS(BE)
	EMITTER_CONDITION_OBJECTS(G)
	EMITTER_CONDITION_OBJECTS(GE)
	EMITTER_CONDITION_OBJECTS(L)
	EMITTER_CONDITION_OBJECTS(LE)
	EMITTER_CONDITION_OBJECTS(Z)
	EMITTER_CONDITION_OBJECTS(E)
	EMITTER_CONDITION_OBJECTS(NZ)
	EMITTER_CONDITION_OBJECTS(NE)
	EMITTER_CONDITION_OBJECTS(O)
	EMITTER_CONDITION_OBJECTS(NO)
	EMITTER_CONDITION_OBJECTS(C)
	EMITTER_CONDITION_OBJECTS(NC)
	EMITTER_CONDITION_OBJECTS(S)
	EMITTER_CONDITION_OBJECTS(NS)
	EMITTER_CONDITION_OBJECTS(PE)
	EMITTER_CONDITION_OBJECTS(PO)
#undef EMITTER_CONDITION_OBJECTS

	struct ExtendOp
	{
		std::uint8_t signExtend;
	};

	inline constexpr ExtendOp MOVZX{0};
	inline constexpr ExtendOp MOVSX{1};

	struct IncDecOp
	{
		std::uint8_t kind;
	};

	inline constexpr IncDecOp INC{0};
	inline constexpr IncDecOp DEC{1};

	struct BitScanOp
	{
		std::uint8_t opcode;
	};

	inline constexpr BitScanOp BSF{0xBC};
	inline constexpr BitScanOp BSR{0xBD};

	// Moves. A register move between the same id at the same size writes nothing.
	void EmitMovRegReg(RegisterOperand dst, RegisterOperand src);
	void EmitMovStore(const MemoryOperand& mem, RegisterOperand reg);
	void EmitMovLoad(RegisterOperand reg, const MemoryOperand& mem);
	// The immediate is sized by the memory operand's size (4 bytes sign-extended for 8).
	void EmitMovStoreImm(const MemoryOperand& mem, std::int32_t value);
	// The shortest move of a value that is a zero- or sign-extended 32-bit value: 64-bit registers
	// are written through their 32-bit form when the upper half is 0, and 0 becomes XOR unless the
	// flags must be kept.
	void EmitMovRegImm(RegisterOperand reg, std::int64_t value, bool preserveFlags = false);
	// Any 64-bit value: MOV r64, imm64 when no shorter form holds it.
	void EmitMovRegImm64(RegisterOperand reg, std::int64_t value, bool preserveFlags = false);
	// MOV qword [address], value, through `scratch` when the value is no sign-extended imm32.
	void EmitStoreImm64(std::uint64_t address, RegisterOperand scratch, std::int64_t value);

	// LEA, or a shorter MOV/ADD/SHL sequence when the flags may change (no 66 prefix ever).
	void EmitLea(RegisterOperand reg, const MemoryOperand& mem, bool preserveFlags);
	void EmitLeaAbsolute(RegisterOperand reg, const MemoryOperand& mem);
	// The shortest LEA or MOV that loads a host address; rbx is never loaded relative to itself.
	void EmitLoadHostAddress(RegisterOperand reg, std::uint64_t address);

	void EmitAluRegReg(const AluOp& op, RegisterOperand dst, RegisterOperand src);
	void EmitAluMemReg(const AluOp& op, const MemoryOperand& mem, RegisterOperand reg);
	void EmitAluRegMem(const AluOp& op, RegisterOperand reg, const MemoryOperand& mem);
	void EmitAluRegImm(const AluOp& op, RegisterOperand reg, std::int32_t value);
	void EmitAluMemImm(const AluOp& op, const MemoryOperand& mem, std::int32_t value);

	void EmitTestRegReg(RegisterOperand reg1, RegisterOperand reg2);
	void EmitTestRegImm(RegisterOperand reg, std::int32_t value);
	void EmitTestMemImm(const MemoryOperand& mem, std::int32_t value);

	// A count of 0 writes nothing.
	void EmitShiftRegImm(const ShiftOp& op, RegisterOperand reg, std::uint8_t count);
	// Count in cl.
	void EmitShiftRegCl(const ShiftOp& op, RegisterOperand reg);

	void EmitUnaryGroupReg(const UnaryOp& op, RegisterOperand reg);
	void EmitUnaryGroupMem(const UnaryOp& op, const MemoryOperand& mem);
	void EmitIncDec(const IncDecOp& op, RegisterOperand reg);

	void EmitCmovRegReg(const CmovOp& op, RegisterOperand dst, RegisterOperand src);
	void EmitCmovRegMem(const CmovOp& op, RegisterOperand dst, const MemoryOperand& mem);
	// SETcc on an 8-bit register.
	void EmitSetccReg(const SetccOp& op, RegisterOperand reg);

	void EmitMovExtend8RegReg(const ExtendOp& op, RegisterOperand dst, RegisterOperand src);
	void EmitMovExtend8Load(const ExtendOp& op, RegisterOperand dst, const MemoryOperand& mem);
	void EmitMovExtend16RegReg(const ExtendOp& op, RegisterOperand dst, RegisterOperand src);
	void EmitMovExtend16Load(const ExtendOp& op, RegisterOperand dst, const MemoryOperand& mem);
	void EmitMovsxdRegReg(RegisterOperand dst, RegisterOperand src);
	void EmitMovsxdLoad(RegisterOperand dst, const MemoryOperand& mem);

	void EmitBitScanRegReg(const BitScanOp& op, RegisterOperand dst, RegisterOperand src);

	// 64-bit registers.
	void EmitPush(RegisterOperand reg);
	void EmitPop(RegisterOperand reg);

	void EmitRet();
	void EmitCdq();
	void EmitCdqe();
	void EmitNop();

	namespace Detail
	{
		// The four bits a condition adds to the Jcc, SETcc and CMOVcc opcodes.
		constexpr std::uint8_t ConditionBits(Condition condition)
		{
			return static_cast<std::uint8_t>(static_cast<std::int8_t>(condition) & 0xF);
		}

		// The register with the same id at another size; for a byte, ids 4-7 of a wider register
		// mean spl-dil, not ah-bh.
		RegisterOperand Resized(RegisterOperand reg, std::uint32_t size);
		// LEA of an absolute address as EmitLeaAbsolute writes it (MOV for a 32-bit address,
		// else relative to rip or rbx), or MOV reg, imm64 where neither reaches.
		void EmitLeaAbsoluteOrMov(RegisterOperand reg, std::uint64_t address);
	} // namespace Detail
} // namespace x86Emitter
