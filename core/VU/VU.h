#pragma once

#include <cstddef>
#include <cstdint>

class SaveStateBase;

// The two vector units, VU0 and VU1: each keeps its whole architectural and emulation state in
// one record, VURegisters, one global per unit for the life of the library. The interpreters, the
// flag and pipeline model, the EE's COP2 side, the VIF and the save states all work on these two
// records directly; they are stored byte for byte in save states, so their layouts never change.
// VU0's record is touched only by the thread that runs the EE.

// One vector register: four single floats x, y, z, w, x at the lowest address.
union VuVector
{
	float F[4];
	std::uint32_t UL[4];
	std::int32_t SL[4];
	std::uint16_t US[8];
	std::int16_t SS[8];
	std::uint8_t UC[16];
	std::uint64_t UD[2];
};
static_assert(sizeof(VuVector) == 16);

// Lane indexes of a VuVector.
inline constexpr std::uint32_t VU_LANE_X = 0;
inline constexpr std::uint32_t VU_LANE_Y = 1;
inline constexpr std::uint32_t VU_LANE_Z = 2;
inline constexpr std::uint32_t VU_LANE_W = 3;

// A 128-bit cell of which only the low 32 bits carry the value (the integer registers hold
// 16-bit values in US[0]).
union VuSlot
{
	std::uint32_t UL;
	std::int32_t SL;
	float F;
	std::uint16_t US[8];
	std::int16_t SS[8];
	std::uint32_t words[4];
};
static_assert(sizeof(VuSlot) == 16);

// VI slots: 0-15 the integer registers, then the control registers.
inline constexpr std::uint32_t VI_STATUS = 16;
inline constexpr std::uint32_t VI_MAC = 17;
inline constexpr std::uint32_t VI_CLIP = 18;
inline constexpr std::uint32_t VI_R = 20;
inline constexpr std::uint32_t VI_I = 21;
inline constexpr std::uint32_t VI_Q = 22;
inline constexpr std::uint32_t VI_P = 23;
// The program counter: an instruction index (byte address / 8) between runs, a byte address
// while an engine runs.
inline constexpr std::uint32_t VI_TPC = 26;
inline constexpr std::uint32_t VI_CMSAR0 = 27;
inline constexpr std::uint32_t VI_FBRST = 28;
// VU0's slot only: the run state of both units.
inline constexpr std::uint32_t VI_VPU_STAT = 29;
inline constexpr std::uint32_t VI_CMSAR1 = 31;

// VPU-STAT bits.
inline constexpr std::uint32_t VPU_STAT_VU0_RUNNING = 1u << 0;
inline constexpr std::uint32_t VPU_STAT_VU0_D_STOP = 1u << 1;
inline constexpr std::uint32_t VPU_STAT_VU0_T_STOP = 1u << 2;
inline constexpr std::uint32_t VPU_STAT_VU1_RUNNING = 1u << 8;
inline constexpr std::uint32_t VPU_STAT_VU1_D_STOP = 1u << 9;
inline constexpr std::uint32_t VPU_STAT_VU1_T_STOP = 1u << 10;
inline constexpr std::uint32_t VPU_STAT_VU1_XGKICK = 1u << 12;
inline constexpr std::uint32_t VPU_STAT_VU0_BYTE = 0xff;
inline constexpr std::uint32_t VPU_STAT_VU1_BYTE = 0xff00;

// FBRST bits: force break, reset, D-bit enable and T-bit enable of VU0; the same 8 bits up for
// VU1. Only the enables are stored; the others act when written.
inline constexpr std::uint32_t FBRST_VU0_FORCE_BREAK = 1u << 0;
inline constexpr std::uint32_t FBRST_VU0_RESET = 1u << 1;
inline constexpr std::uint32_t FBRST_VU0_D_ENABLE = 1u << 2;
inline constexpr std::uint32_t FBRST_VU0_T_ENABLE = 1u << 3;
inline constexpr std::uint32_t FBRST_VU1_FORCE_BREAK = 1u << 8;
inline constexpr std::uint32_t FBRST_VU1_RESET = 1u << 9;
inline constexpr std::uint32_t FBRST_VU1_D_ENABLE = 1u << 10;
inline constexpr std::uint32_t FBRST_VU1_T_ENABLE = 1u << 11;
inline constexpr std::uint32_t FBRST_STORED_MASK = 0xc0c;

// runFlags bit 1: an M bit was met during the current VU0 run.
inline constexpr std::uint32_t VU_RUN_M_BIT = 1u << 1;
// runFlags bit 2: compiled code stopped on a D or T bit; the engine raises the unit's INTC line.
inline constexpr std::uint32_t VU_RUN_INTERRUPT = 1u << 2;

// One pending FMAC result: the instruction pair's upper and lower destinations and the flags
// it computed, which reach MAC, STATUS and CLIP when it retires.
struct VuFmacEntry
{
	std::uint32_t upperReg;
	std::uint32_t lowerReg;
	// The analysis write masks of both halves (VuRegIndex bits).
	std::uint32_t flagMask;
	std::uint32_t upperXyzw;
	std::uint32_t lowerXyzw;
	std::uint32_t reserved;
	std::uint64_t start;
	std::uint32_t latency;
	std::uint32_t mac;
	std::uint32_t status;
	std::uint32_t clip;
};
static_assert(sizeof(VuFmacEntry) == 48);

// The pending FDIV (Q) or EFU (P) result.
struct VuLongOpEntry
{
	std::uint32_t active;
	std::uint32_t value;
	std::uint8_t reserved[16];
	std::uint64_t start;
	std::uint32_t latency;
	// FDIV only: the status word the divider computed.
	std::uint32_t status;
};
static_assert(sizeof(VuLongOpEntry) == 40);

// A pending integer load: only times later readers (the value is written at once).
struct VuIaluEntry
{
	// Integer registers written, bit n = VIn.
	std::uint32_t regMask;
	std::uint32_t reserved0;
	std::uint64_t start;
	std::uint32_t latency;
	std::uint32_t reserved1;
};
static_assert(sizeof(VuIaluEntry) == 24);

inline constexpr std::uint32_t VU_PIPELINE_RING_SIZE = 4;

struct alignas(16) VURegisters
{
	VuVector VF[32];
	VuSlot VI[32];
	VuVector ACC;
	// Results of the last FDIV and EFU instructions before they become Q and P.
	VuSlot pendingQ;
	VuSlot pendingP;

	// +1 per instruction pair, plus stalls; kept in step with the EE cycle counter.
	std::uint64_t cycle;
	std::uint32_t runFlags;
	// The instruction word being executed or analysed.
	std::uint32_t code;
	// Byte address given to the engine's SetStartPC.
	std::uint32_t startPc;
	// 0: no branch pending; a taken branch sets 2; at 0 again the program counter takes
	// branchTarget.
	std::int32_t branchCountdown;
	std::uint32_t branchTarget;
	// A second branch found in the delay slot of the first.
	std::uint32_t delayedBranchTarget;
	bool takeDelayedBranch;
	// 0: running on; 2 after an E bit, 1 after an enabled D or T bit; the program ends at 0.
	std::int32_t endCountdown;
	// Cycles of the compiled block just run, for the VU0 synchronisation game fixes; zeroed by a
	// recompiler reset.
	std::uint64_t blockSyncCycles;

	// The flags handed to micro mode when a VU0 program starts (the recompiler reads them).
	std::uint32_t microMacCopies[4];
	std::uint32_t microClipCopies[4];
	std::uint32_t microStatusCopies[4];

	// Working flags: written by the instructions, moved into MAC, STATUS and CLIP when the
	// result retires.
	std::uint32_t macFlag;
	std::uint32_t statusFlag;
	std::uint32_t clipFlag;

	// After each run: unit cycle - EE cycle + 1.
	std::int64_t cyclesAhead;

	std::uint8_t* dataMem;
	std::uint8_t* microMem;

	// VU1's XGKICK transfer.
	std::uint32_t xgkickAddr;
	std::uint32_t xgkickBytesToEnd;
	std::uint32_t xgkickSizeLeft;
	std::uint64_t xgkickLastCycle;
	std::uint32_t xgkickCycles;
	std::uint32_t xgkickActive;
	std::uint32_t xgkickLastPacket;

	// The value an integer register had before the last integer instruction wrote it, seen by
	// branches for viBackupCycles steps.
	std::uint8_t viBackupCycles;
	std::uint32_t viBackupValue;
	std::uint32_t viBackupReg;

	VuFmacEntry fmacRing[VU_PIPELINE_RING_SIZE];
	// Oldest pending entry, entry of the current pair, number pending.
	std::int32_t fmacRead;
	std::int32_t fmacWrite;
	std::int32_t fmacCount;
	VuLongOpEntry fdivPending;
	VuLongOpEntry efuPending;
	VuIaluEntry ialuRing[VU_PIPELINE_RING_SIZE];
	// Oldest entry, next free entry, number pending.
	std::int32_t ialuRead;
	std::int32_t ialuWrite;
	std::int32_t ialuCount;
};
static_assert(offsetof(VURegisters, VI) == 0x200 && offsetof(VURegisters, ACC) == 0x400);
static_assert(offsetof(VURegisters, pendingQ) == 0x410 && offsetof(VURegisters, pendingP) == 0x420);
static_assert(offsetof(VURegisters, cycle) == 0x430 && offsetof(VURegisters, code) == 0x43c);
static_assert(offsetof(VURegisters, microMacCopies) == 0x460 && offsetof(VURegisters, macFlag) == 0x490);
static_assert(offsetof(VURegisters, cyclesAhead) == 0x4a0 && offsetof(VURegisters, dataMem) == 0x4a8);
static_assert(offsetof(VURegisters, xgkickAddr) == 0x4b8 && offsetof(VURegisters, xgkickLastCycle) == 0x4c8);
static_assert(offsetof(VURegisters, viBackupCycles) == 0x4dc && offsetof(VURegisters, fmacRing) == 0x4e8);
static_assert(offsetof(VURegisters, fdivPending) == 0x5b8 && offsetof(VURegisters, ialuRing) == 0x608);
static_assert(sizeof(VURegisters) == 0x680 && alignof(VURegisters) == 16);

// Zero at load; the memory pointers are set by AssignVUMemory. Defined once, in the library:
// generated code reaches them with 32-bit displacements, so they must lie in the library's image,
// not in each program that includes this header.
extern VURegisters vu0Regs;
extern VURegisters vu1Regs;

// VU0's VPU-STAT, which holds the run state of both units.
inline std::uint32_t& VpuStat()
{
	return vu0Regs.VI[VI_VPU_STAT].UL;
}

// The record of a unit, for code that is written once for both.
template <int Unit>
inline VURegisters& VuRecord()
{
	static_assert(Unit == 0 || Unit == 1);
	if constexpr (Unit == 0)
		return vu0Regs;
	else
		return vu1Regs;
}

// Micro memory sizes: 4 KB on VU0, 16 KB on VU1; data memory the same.
inline constexpr std::uint32_t VU0_MEMORY_SIZE = 0x1000;
inline constexpr std::uint32_t VU1_MEMORY_SIZE = 0x4000;

// For each unit: VF, VI and ACC zeroed, VF0.w = 1.0. Nothing after ACC changes: the cycle, the
// pipeline and the memory pointers stay.
void ResetVURegisters();

// The save-state section "vuMicroRegs" of both records. Returns false when the tag does not
// match, the stream is short, or it holds ring indexes, counts, a backup register, countdowns, a
// delayed-branch byte or a VU1 kick in progress no running unit can have; then neither record
// changes.
bool FreezeVuMicroRegs(SaveStateBase& state);
