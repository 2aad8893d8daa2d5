#pragma once

#include "common/emitter/GeneralPurpose.h"
#include "common/emitter/GeneratedCode.h"
#include "core/IOP/R3000A.h"
#include "core/x86/BaseblockEx.h"
#include "core/x86/iCore.h"
#include "core/x86/ix86-32/iR5900.h"

#include <array>
#include <cstdint>

// The IOP recompiler: IOP (R3000A) code translated block by block into host code, run against
// the EE-cycle budget the EE grants each slice. The run-time frame and block compiler live in
// iR3000A.cpp, the register and constant state with the code templates in iR3000AState.cpp, the
// liveness step and the shared emit routines in iR3000AAnalysis.cpp, the opcode table and the
// arithmetic in iR3000ATables.cpp, the branches, memory accesses and coprocessors in
// iR3000ABranchMemory.cpp. Everything belongs to the thread that runs the EE; nothing is locked.

// --- the engine --------------------------------------------------------------------------------

// Reserve, reset, execute block, clear, shutdown.
extern const IopCpuProvider IopRecompilerProvider;

void IopRecReserve();
void IopRecReset();
std::int32_t IopRecExecuteBlock(std::int32_t eeCycles);
void IopRecClear(std::uint32_t address, std::uint32_t words);
void IopRecShutdown();

// The code area: next free byte, and the last address a block may start at (64 KB before the
// area's end, so that no block can overrun it).
inline constexpr std::size_t IOP_CODE_AREA_OFFSET = 0x4000000;
inline constexpr std::size_t IOP_CODE_AREA_SIZE = 0x2000000;
inline constexpr std::size_t IOP_CODE_HEADROOM = 0x10000;
extern std::uint8_t* iopRecCodePtr;
extern std::uint8_t* iopRecCodeEnd;

// Per 64 KB guest page: the block-pointer entry of pc is the 8-byte word at
// iopRecLUT[pc >> 16] + pc * 2; pc + iopRecHwLUT[pc >> 16] is pc's block-record key, shared by
// the kuseg, kseg0 and kseg1 addresses of one word.
extern std::uintptr_t iopRecLUT[0x10000];
extern std::uint32_t iopRecHwLUT[0x10000];
// Highest end (bits 29 and 31 cleared) of the blocks compiled below 0x10000000 since the reset.
extern std::uint32_t iopRecMaxRecMem;

BaseBlockIndex& IopRecBlockIndex();
BASEBLOCK* IopRecBlockEntry(std::uint32_t pc);
std::uint32_t IopRecBlockKey(std::uint32_t pc);
// Whether pc lies in RAM or a ROM (anything else dispatches to the unmapped-jump stub).
bool IopRecIsMapped(std::uint32_t pc);

// The generated stubs at the start of the code area.
struct IopRecStubs
{
	const std::uint8_t* eventEntry;
	const std::uint8_t* dispatcher;
	const std::uint8_t* compile;
	const std::uint8_t* enter;
	const std::uint8_t* exit;
	const std::uint8_t* unmappedJump;
};
extern IopRecStubs iopRecStubs;

// --- compile state of the block being compiled --------------------------------------------------

// Guest address of the next word to compile.
extern std::uint32_t iopRecPc;
// 0 none, 1 a branch ended the block, 2 end with a branch test and an indirect dispatch,
// 3 linked to the next block.
extern std::int32_t iopRecBranchKind;
inline constexpr std::int32_t IOP_BRANCH_NONE = 0;
inline constexpr std::int32_t IOP_BRANCH_ENDED = 1;
inline constexpr std::int32_t IOP_BRANCH_DISPATCH = 2;
inline constexpr std::int32_t IOP_BRANCH_LINKED = 3;
extern std::uint32_t iopRecBlockCycles;
// Extra IOP cycles a handler charges for its own instruction.
extern std::uint32_t iopRecCyclePenalty;
extern std::uint32_t iopRecBlockEnd;
extern std::uint32_t iopRecBranchTarget;
extern bool iopRecIdleLoop;
extern bool iopRecInDelaySlot;

// Known value of register r while its bit is set in iopConstRegMask.
extern std::uint32_t iopConstRegValues[32];
// Bit r: register r holds its known constant (bit 0 always).
extern std::uint32_t iopConstRegMask;
// Bit r: that constant is already in iopRegs, or a dirty host copy will store it.
extern std::uint32_t iopConstFlushedMask;

inline bool IopIsConst(int reg)
{
	return reg < 32 && (iopConstRegMask & (1u << reg)) != 0;
}
void IopSetConst(int reg, std::uint32_t value);

// Fields of the instruction word being compiled (kept in iopRegs.code).
inline int IopRecRs() { return static_cast<int>((iopRegs.code >> 21) & 31); }
inline int IopRecRt() { return static_cast<int>((iopRegs.code >> 16) & 31); }
inline int IopRecRd() { return static_cast<int>((iopRegs.code >> 11) & 31); }
inline int IopRecSa() { return static_cast<int>((iopRegs.code >> 6) & 31); }
inline std::uint32_t IopRecImmU() { return iopRegs.code & 0xffff; }
inline std::int32_t IopRecImm() { return static_cast<std::int16_t>(iopRegs.code & 0xffff); }

// Register numbers of HI and LO in the liveness records and the x86 slots.
inline constexpr int IOP_HI = 32;
inline constexpr int IOP_LO = 33;

// --- operand info of the code templates ---------------------------------------------------------

inline constexpr std::uint32_t IOPINFO_S = 0x04;
inline constexpr std::uint32_t IOPINFO_T = 0x08;
inline constexpr std::uint32_t IOPINFO_D = 0x10;
inline constexpr std::uint32_t IOPINFO_LO = 0x40;
inline constexpr std::uint32_t IOPINFO_HI = 0x80;
inline constexpr std::uint32_t IOPINFO_NORENAME = 0x8000;
using iopRecOperandInfo = std::uint32_t;
inline int IopInfoS(std::uint32_t info) { return static_cast<int>((info >> 8) & 15); }
inline int IopInfoT(std::uint32_t info) { return static_cast<int>((info >> 12) & 15); }
inline int IopInfoD(std::uint32_t info) { return static_cast<int>((info >> 16) & 15); }
inline int IopInfoLo(std::uint32_t info) { return static_cast<int>((info >> 20) & 15); }
inline int IopInfoHi(std::uint32_t info) { return static_cast<int>((info >> 24) & 15); }

// --- flushing -----------------------------------------------------------------------------------

inline constexpr std::uint32_t IOPFLUSH_CONSTANTS = 0x001;
inline constexpr std::uint32_t IOPFLUSH_WRITEBACK = 0x020;
inline constexpr std::uint32_t IOPFLUSH_FREE_TEMPS = 0x040;
inline constexpr std::uint32_t IOPFLUSH_FREE_GUEST = 0x080;
inline constexpr std::uint32_t IOPFLUSH_PC = 0x200;
inline constexpr std::uint32_t IOPFLUSH_ALL = 0x3FF;
inline constexpr std::uint32_t IOPFLUSH_ALL_BUT_PC = 0x1FF;
inline constexpr std::uint32_t IOPFLUSH_FOR_HOST_CALL = 0x023;

// --- register and constant state (iR3000AState.cpp) -------------------------------------------

void IopRecForgetConst(int reg);
void IopRecDeleteGPR(int reg, bool flush);
void IopRecLoadGPRToReg(x86Emitter::RegisterOperand hostReg, int reg, bool allocIfUsed = false);
void IopRecFlushForCall(std::uint32_t flags);
void IopRecFlushAllDirty();
int IopRecTryRenameGPR(int to, int from, int fromHostReg, int other, std::uint32_t flags);
void IopRecSaveBranchState();
void IopRecLoadBranchState();
bool IopRecTrySwapDelaySlot(int rs, int rt, int rd);
void IopRecBranchToImm(std::uint32_t target);
void IopRecBranchToRegTarget();
// Whether register reg is read again after the instruction being compiled.
bool IopRecUsedAgain(int reg);

using IopRecFoldForm = void (*)();
using IopRecForm = void (*)(std::uint32_t info);
void IopRecTemplateRdRsRt(IopRecFoldForm fold, IopRecForm rsConst, IopRecForm rtConst, IopRecForm general, std::uint32_t flags);
void IopRecTemplateRtRsImm(IopRecFoldForm fold, IopRecForm general, std::uint32_t flags);
void IopRecTemplateRdRtSa(IopRecFoldForm fold, IopRecForm general, std::uint32_t flags);
void IopRecTemplateHiLoRsRt(IopRecFoldForm fold, IopRecForm rsConst, IopRecForm rtConst, IopRecForm general, bool writesHiLo);

// --- block compiler (iR3000A.cpp) ---------------------------------------------------------------

void IopRecRecompile(std::uint32_t startpc);
void IopRecCompileNextInstruction(bool delaySlot, bool swapped);
void IopRecBranchTest(std::uint32_t newpc);
void IopRecChargeEECycles(std::uint32_t cycles);
KVEX_MS_ABI void IopRecJumpError(std::uint32_t kind) noexcept;
KVEX_MS_ABI bool IopRecCheckBreakpoint() noexcept;
KVEX_MS_ABI bool IopRecCheckMemcheck(std::uint32_t index) noexcept;
KVEX_MS_ABI void IopRecEventTestCall() noexcept;
// The InstRegInfo array could not be grown: the block is not compiled.
extern bool iopRecInstInfoFailed;

// --- liveness step and shared emit routines (iR3000AAnalysis.cpp) -----------------------------

void IopRecAnalyzeInstruction(InstRegInfo* prev, InstRegInfo* next);

void IopRecLogicalImm(std::uint32_t info, int op);
void IopRecLogicalReg(int op, std::uint32_t info);
void IopRecLogicalConst(int op, std::uint32_t info, int constReg, int otherReg, int otherHost);
void IopRecSetLessReg(std::uint32_t info, bool isSigned);
void IopRecSetLessConst(std::uint32_t info, bool isSigned, bool rtIsConstant);
void IopRecMultiplyReg(std::uint32_t info, bool isSigned);
void IopRecMultiplyConst(std::uint32_t info, int reg, int regHost, std::uint32_t value, bool isSigned);
void IopRecStoreHiLo(std::uint32_t info);
void IopRecShiftLeftImm(std::uint32_t info, int count);
void IopRecShiftRightLogicalImm(std::uint32_t info, int count);
void IopRecShiftRightArithImm(std::uint32_t info, int count);
void IopRecShiftVariableReg(std::uint32_t info, const x86Emitter::ShiftOp& op);
void IopRecShiftVariableConstRt(std::uint32_t info, const x86Emitter::ShiftOp& op);
void IopRecCompileBEQ(int mode);
void IopRecCompileBNE(int mode);
void IopRecEmitCompareBranch(int mode);
void IopRecEmitLoad(int width, bool isSigned);
void IopRecEmitAddress();
void IopRecEmitStoreValue();
void IopRecCopyGPR(int dest, int src);

// Logical operation kinds.
inline constexpr int IOP_LOGIC_AND = 0;
inline constexpr int IOP_LOGIC_OR = 1;
inline constexpr int IOP_LOGIC_XOR = 2;
inline constexpr int IOP_LOGIC_NOR = 3;

// --- opcode table (iR3000ATables.cpp) -----------------------------------------------------------

// 64 primary, 64 SPECIAL, 32 REGIMM, 32 COP0, 64 COP2 commands, 32 COP2 moves.
inline constexpr std::size_t IOP_OPCODE_TABLE_SIZE = 288;
inline constexpr std::size_t IOP_TABLE_SPECIAL = 64;
inline constexpr std::size_t IOP_TABLE_REGIMM = 128;
inline constexpr std::size_t IOP_TABLE_COP0 = 160;
inline constexpr std::size_t IOP_TABLE_COP2 = 192;
inline constexpr std::size_t IOP_TABLE_COP2_MOVES = 256;
using IopRecHandler = void (*)();
extern const std::array<IopRecHandler, IOP_OPCODE_TABLE_SIZE> iopRecOpcodeTable;
void psxUNK();

// Handlers of the SPECIAL table that the block compiler owns.
void IopRec_SYSCALL();
void IopRec_BREAK();
