#pragma once

#include "common/emitter/Operands.h"
#include "common/emitter/Registers.h"

#include <cstdint>

// The EE recompiler's constant propagation and the templates through which instruction handlers
// get their host registers. A handler hands a template small code generators; the template looks
// at which sources are known constants, which are held in host registers and which are needed
// again, allocates accordingly, and calls exactly one generator with a register word that says
// which host register holds which operand. Compile time only, on the thread that runs the EE.

// --- constant state: reset at every block start to "only r0 known, 0, stored" ---------------

// Known value of each register whose bit is set in eeConstMask.
extern std::uint64_t eeConstRegs[32];
// Bit r: register r holds a known constant (bit 0 always). HI and LO never do.
extern std::uint32_t eeConstMask;
// Bit r: that constant is already in cpuRegs, or in a dirty host register that will store it.
extern std::uint32_t eeConstStoredMask;

inline std::uint64_t (&eeConstValues)[32] = eeConstRegs;
inline std::uint32_t& eeConstKnownMask = eeConstMask;
inline std::uint32_t& eeConstFlushedMask = eeConstStoredMask;

// Only r0 known (as 0) and stored.
void eeResetConstState();

inline bool eeIsConstGPR(int reg)
{
	return reg >= 0 && reg < 32 && (eeConstMask & (1u << reg)) != 0;
}
// Makes reg a known constant of that value, not yet stored (its host copies must be gone).
void eeSetConstGPR(int reg, std::uint64_t value);

// --- register word passed to every non-constant generator -----------------------------------

inline constexpr std::uint32_t PROCESS_EE_XMM = 0x02;
inline constexpr std::uint32_t PROCESS_EE_S = 0x04;
inline constexpr std::uint32_t PROCESS_EE_T = 0x08;
inline constexpr std::uint32_t PROCESS_EE_D = 0x10;
inline constexpr std::uint32_t PROCESS_EE_LO = 0x40;
inline constexpr std::uint32_t PROCESS_EE_HI = 0x80;
inline constexpr std::uint32_t PROCESS_EE_ACC = 0x40;

constexpr int EEREC_S(std::uint32_t info) { return static_cast<int>((info >> 8) & 0xF); }
constexpr int EEREC_T(std::uint32_t info) { return static_cast<int>((info >> 12) & 0xF); }
constexpr int EEREC_D(std::uint32_t info) { return static_cast<int>((info >> 16) & 0xF); }
constexpr int EEREC_LO(std::uint32_t info) { return static_cast<int>((info >> 20) & 0xF); }
constexpr int EEREC_HI(std::uint32_t info) { return static_cast<int>((info >> 24) & 0xF); }
constexpr int EEREC_ACC(std::uint32_t info) { return EEREC_LO(info); }

// The host xmm registers an info word names; -1 for an operand it does not place in one. The
// FPU's accumulator travels in LO's field.
struct EeXmmOperands
{
	int s = -1;
	int t = -1;
	int d = -1;
	int lo = -1;
	int hi = -1;
};
constexpr EeXmmOperands eeXmmOperandsOf(std::uint32_t info)
{
	EeXmmOperands o;
	if (info & PROCESS_EE_S)
		o.s = EEREC_S(info);
	if (info & PROCESS_EE_T)
		o.t = EEREC_T(info);
	if (info & PROCESS_EE_D)
		o.d = EEREC_D(info);
	if (info & PROCESS_EE_LO)
		o.lo = EEREC_LO(info);
	if (info & PROCESS_EE_HI)
		o.hi = EEREC_HI(info);
	return o;
}

// --- template flags ------------------------------------------------------------------------

inline constexpr std::uint32_t XMMINFO_READLO = 0x0001;
inline constexpr std::uint32_t XMMINFO_READHI = 0x0002;
inline constexpr std::uint32_t XMMINFO_WRITELO = 0x0004;
inline constexpr std::uint32_t XMMINFO_WRITEHI = 0x0008;
inline constexpr std::uint32_t XMMINFO_WRITED = 0x0010;
inline constexpr std::uint32_t XMMINFO_READD = 0x0020;
inline constexpr std::uint32_t XMMINFO_READS = 0x0040;
inline constexpr std::uint32_t XMMINFO_READT = 0x0080;
inline constexpr std::uint32_t XMMINFO_READACC = 0x0200;
inline constexpr std::uint32_t XMMINFO_WRITEACC = 0x0400;
inline constexpr std::uint32_t XMMINFO_WRITET = 0x0800;
// A constant source that is no sign-extended 32-bit value goes into a register.
inline constexpr std::uint32_t XMMINFO_64BITOP = 0x1000;
inline constexpr std::uint32_t XMMINFO_FORCEREGS = 0x2000;
inline constexpr std::uint32_t XMMINFO_FORCEREGT = 0x4000;
inline constexpr std::uint32_t XMMINFO_NORENAME = 0x8000;

// The names the MMI and FPU handlers use for the same bits.
inline constexpr std::uint32_t MMI_READ_LO = XMMINFO_READLO;
inline constexpr std::uint32_t MMI_READ_HI = XMMINFO_READHI;
inline constexpr std::uint32_t MMI_WRITE_LO = XMMINFO_WRITELO;
inline constexpr std::uint32_t MMI_WRITE_HI = XMMINFO_WRITEHI;
inline constexpr std::uint32_t MMI_WRITE_D = XMMINFO_WRITED;
inline constexpr std::uint32_t MMI_READ_D = XMMINFO_READD;
inline constexpr std::uint32_t MMI_READ_S = XMMINFO_READS;
inline constexpr std::uint32_t MMI_READ_T = XMMINFO_READT;
inline constexpr std::uint32_t FPR_WRITE_D = XMMINFO_WRITED;
inline constexpr std::uint32_t FPR_READ_D = XMMINFO_READD;
inline constexpr std::uint32_t FPR_READ_S = XMMINFO_READS;
inline constexpr std::uint32_t FPR_READ_T = XMMINFO_READT;
inline constexpr std::uint32_t FPR_READ_ACC = XMMINFO_READACC;
inline constexpr std::uint32_t FPR_WRITE_ACC = XMMINFO_WRITEACC;

// --- generators ----------------------------------------------------------------------------

// Stores the destination's value into eeConstRegs (the template has marked it constant).
using R5900ConstCodegen = void (*)();
// Emits the instruction's code for the register word.
using R5900Codegen = void (*)(std::uint32_t info);

// rd = rs op rt: const (both sources constant), const-rs, const-rt, full.
void eeRecompileTwoSource(R5900ConstCodegen constcode, R5900Codegen constscode, R5900Codegen consttcode, R5900Codegen fullcode,
	std::uint32_t flags);
// rt = rs op immediate.
void eeRecompileImmediate(R5900ConstCodegen constcode, R5900Codegen fullcode, std::uint32_t flags);
// rd = rt op shift amount.
void eeRecompileShiftImm(R5900ConstCodegen constcode, R5900Codegen fullcode, std::uint32_t flags);
// MMI and other 128-bit operations: allocates and returns the register word.
std::uint32_t eeRecompileMmiXmm(std::uint32_t flags);
// COP1 operations on fd, fs, ft and ACC.
void eeRecompileFpuXmm(R5900Codegen generator, std::uint32_t flags);

// The names the FPU and MMI handlers use. The interpreter routine of an FPU instruction is not
// used: every operand combination is compiled.
inline void recCompileFpuOp(R5900Codegen generator, void (*)(), std::uint32_t flags)
{
	eeRecompileFpuXmm(generator, flags);
}
inline std::uint32_t eeAllocMmiOperands(std::uint32_t flags)
{
	return eeRecompileMmiXmm(flags);
}

// --- register operations -------------------------------------------------------------------

// The low 32 bits (a 32-bit host register) or all 64 bits (a 64-bit one) of a guest register.
// With preload, a register not held anywhere is first given a host register when it is used
// again (an xmm register when it is used again as a 128-bit value).
void eeLoadGPRToX86(x86Emitter::RegisterOperand dest, int reg, bool preload);
void eeLoadGPR64ToX86(x86Emitter::RegisterOperand dest64, int reg, bool preload);
inline void eeLoadGPRToX86Low32(x86Emitter::RegisterOperand dest, int reg, bool preload)
{
	eeLoadGPRToX86(x86Emitter::RegisterOperand{4, dest.id}, reg, preload);
}
// A store of the low 32 bits to the memory operand.
void eeStoreGPRToMem(const x86Emitter::MemoryOperand& mem, int reg);

void eeClearConstGPR(int reg);
// Drops the register's constant (storing it first with storeConst) and frees its host copies:
// written back when dirty.
void eeFlushAndForgetGPR(int reg, bool storeConst);
// Stores a pending constant and writes dirty host copies back; with forget, the constant is
// forgotten and the copies freed.
void eeWritebackGPR(int reg, bool forget);
// Forgets the constant and frees the host copies without writing anything.
void _eeDropGPRCaches(int reg);
// Relabels `from`'s host register as `to` when `from` is dead afterwards; -1 when refused.
int eeTryRenameGPR(int to, int from, int fromx86, int other, std::uint32_t flags);
void _flushConstGPR(int reg);
void _flushAllConstGPRs(bool forget);

inline void eeClearGPRConst(int reg) { eeClearConstGPR(reg); }
inline void eeDeleteGPR(int reg, int flush) { eeFlushAndForgetGPR(reg, flush != 0); }
inline void eeFlushGPR(int reg, int clearConst) { eeWritebackGPR(reg, clearConst != 0); }
