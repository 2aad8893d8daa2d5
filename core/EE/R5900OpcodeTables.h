#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

// Every EE instruction word is decoded through one constant tree of opcode records: the single
// definition of the R5900 instruction set, shared by the interpreter, the recompiler, the
// debugger's code analysis and the disassembler. A selector record leads to the next table; an
// instruction record names the instruction, its cost, its class and its implementations.

struct R5900Opcode;
using R5900SubTable = const R5900Opcode& (*)(std::uint32_t code);

struct R5900Opcode
{
	// NUL-padded mnemonic ("ADDIU", "COP1_Unknown").
	char name[16];
	// Cost in eighths of an EE cycle; the interpreter charges the low 8 bits.
	std::uint32_t cycles;
	std::uint32_t flags;
	// Selector records only: the record of the next level for an instruction word.
	R5900SubTable subTable;
	// Instruction records only; each works on cpuRegs.code. The recompiler routine comes with
	// that unit and is null until then.
	void (*interpret)();
	void (*recompile)();
	// Appends the instruction's text for the word R5900Disasm::DisassembleOp is working on.
	void (*disasm)(std::string& output);
};
static_assert(sizeof(R5900Opcode) == 56);

// Flag bits. A control transfer carries OpBranch with its kind in bits 3-6 and, for GPR
// branches, its condition in bits 0-2; a memory access carries OpMemory with its size in bits
// 0-2 and its direction; an ALU operation the code analysis looks at carries OpAlu with its kind.
inline constexpr std::uint32_t OpBranch = 0x400;
inline constexpr std::uint32_t OpLink = 0x1000;
inline constexpr std::uint32_t OpLikely = 0x2000;
inline constexpr std::uint32_t OpMemory = 0x4000;
inline constexpr std::uint32_t OpLoad = 0x100;
inline constexpr std::uint32_t OpStore = 0x200;
inline constexpr std::uint32_t OpLeft = 0x80000;
inline constexpr std::uint32_t OpRight = 0x100000;
inline constexpr std::uint32_t OpAlu = 0x20000;
inline constexpr std::uint32_t Op64Bit = 0x40000;

inline constexpr std::uint32_t BranchKindMask = 0x78;
inline constexpr std::uint32_t BranchJump = 1 << 3;
inline constexpr std::uint32_t BranchGpr = 2 << 3;
inline constexpr std::uint32_t BranchSyscall = 3 << 3;
inline constexpr std::uint32_t BranchEret = 4 << 3;
inline constexpr std::uint32_t BranchJumpRegister = 5 << 3;
inline constexpr std::uint32_t BranchCop1 = 6 << 3;
inline constexpr std::uint32_t BranchCop0 = 8 << 3;

inline constexpr std::uint32_t BranchConditionMask = 7;
inline constexpr std::uint32_t BranchEqual = 1;
inline constexpr std::uint32_t BranchNotEqual = 2;
inline constexpr std::uint32_t BranchLessOrEqualZero = 3;
inline constexpr std::uint32_t BranchGreaterThanZero = 4;
inline constexpr std::uint32_t BranchLessThanZero = 5;
inline constexpr std::uint32_t BranchGreaterOrEqualZero = 6;
inline constexpr std::uint32_t BranchFalse = 1;
inline constexpr std::uint32_t BranchTrue = 2;

inline constexpr std::uint32_t MemSizeMask = 7;
inline constexpr std::uint32_t MemByte = 1;
inline constexpr std::uint32_t MemHalf = 2;
inline constexpr std::uint32_t MemWord = 3;
inline constexpr std::uint32_t MemDouble = 4;
inline constexpr std::uint32_t MemQuad = 5;

inline constexpr std::uint32_t AluKindMask = 0x38;
inline constexpr std::uint32_t AluAdd = 1 << 3;
inline constexpr std::uint32_t AluAddImmediate = 2 << 3;
inline constexpr std::uint32_t AluSubtract = 3 << 3;
inline constexpr std::uint32_t AluConditionalMove = 4 << 3;
inline constexpr std::uint32_t AluMoveOnZero = 1;
inline constexpr std::uint32_t AluMoveOnNonZero = 2;

// The two control transfers without a delay slot.
inline constexpr std::uint32_t FlagsSyscall = OpBranch | BranchSyscall;
inline constexpr std::uint32_t FlagsEret = OpBranch | BranchEret;

// Whether a record is a branch or jump followed by a delay slot.
inline bool R5900HasDelaySlot(const R5900Opcode& op)
{
	return (op.flags & OpBranch) != 0 && op.flags != FlagsSyscall && op.flags != FlagsEret;
}

// The record of an instruction word: the top record by bits 26-31, then each selector's choice
// until an instruction record. Every word yields a record, possibly an unknown one.
const R5900Opcode& R5900FindOpcode(std::uint32_t code);
// The same for cpuRegs.code.
const R5900Opcode& R5900CurrentOpcode();

// The tables one after another: top (64), SPECIAL (64), REGIMM (32), MMI (64), MMI0-MMI3 (32
// each), COP0 (32), BC0 (32), C0 (64), COP1 (32), BC1 (32), COP1_S (64), COP1_W (64).
inline constexpr std::size_t R5900_OPCODE_RECORDS = 672;
std::span<const R5900Opcode, R5900_OPCODE_RECORDS> R5900OpcodeRecords();
