#pragma once

#include "common/emitter/Registers.h"

#include <cstdint>

// Host register allocation shared by the EE and IOP recompilers. While one block is compiled,
// guest registers stay in host registers from one instruction to the next and go back to the
// guest register files only when they must. Two tables of slots describe the host: 16 for the
// xmm registers (this file's allocator, iCore.cpp) and 16 for the general registers (the x86
// allocator, ix86-32/iCore.cpp). Everything here runs while code is generated: an operation
// decides which host register holds what and emits the loads and stores that make it so.
// Compile-time state of the thread that runs the EE; no locks.

// What an xmm slot holds. The home is where it is loaded from and written back to.
enum XmmSlotType : std::uint8_t
{
	// Scratch of one instruction; never loaded or written back.
	XMMT_TEMP = 0,
	// EE GPR 0-31, HI 32, LO 33: the 128-bit register in cpuRegs.
	XMMT_GPR = 1,
	// FPU register 0-31, 32 bits in the low lane.
	XMMT_FPR = 6,
	// The FPU accumulator, low lane.
	XMMT_FPACC = 7,
	// VU0 VF 0-31, 32 VU0 ACC, 33 VU0 I (low lane).
	XMMT_VF = 8,
};

// What a general-register slot holds (write-back width in brackets).
enum X86SlotType : std::uint8_t
{
	X86T_TEMP = 0,
	// Low 64 bits of an EE GPR (0-31, HI 32, LO 33) [64].
	X86T_GPR = 1,
	// An EE FPU control register [32].
	X86T_FPRC = 2,
	// A VU0 integer register [16]; a negative register number is a VU0 temporary.
	X86T_VI = 3,
	// A jump target held across a delay slot, home cpuRegs.jumpTargetWriteback [32].
	X86T_PC = 4,
	// An IOP general register (0-31, HI 32, LO 33) [32].
	X86T_IOPGPR = 5,
	// An IOP jump target held across a delay slot, home iopRegs.recompilerWord [32].
	X86T_IOPPC = 6,
};

// Access-mode bits of a request; a slot gathers the first two.
inline constexpr int ACCESS_READ = 0x01;
inline constexpr int ACCESS_WRITE = 0x02;
// General registers only, never stored in a slot: a register that survives host calls.
inline constexpr int ACCESS_CALLEE_SAVED = 0x20;
// General registers only: none of the registers microVU keeps pinned in COP2 macro code.
inline constexpr int ACCESS_NO_VU_RESERVED = 0x40;

enum RegDeleteKind : int
{
	// Write back if dirty, then free.
	DELETE_FREE = 0,
	// If dirty, write back and keep the slot, clean.
	DELETE_FLUSH = 1,
	// As DELETE_FLUSH, then free.
	DELETE_FLUSH_AND_FREE = 2,
	// Free without write-back.
	DELETE_DROP = 3,
};

struct XmmSlot
{
	std::uint8_t inuse;
	std::int8_t reg;
	std::uint8_t type;
	std::uint8_t mode;
	// The instruction being compiled uses the slot: it is never evicted.
	std::uint8_t needed;
	// Stamp of the last allocation or touch; the smallest is evicted first.
	std::uint16_t counter;
};

struct X86Slot
{
	std::uint8_t inuse;
	std::int8_t reg;
	std::uint8_t mode;
	std::uint8_t needed;
	std::uint8_t type;
	std::uint16_t counter;
};
using X86RegSlot = X86Slot;

// Per-register use bits of an InstRegInfo, as the backward pass leaves them in the record of
// instruction k.
// The value held after instruction k is still needed (every register is live at a block end).
inline constexpr std::uint8_t REG_LIVE = 0x01;
// Instruction k touches the register and nothing later reads the value it leaves.
inline constexpr std::uint8_t REG_LASTUSE = 0x08;
// The register is used as a 128-bit value by instruction k or later ones.
inline constexpr std::uint8_t REG_WIDE = 0x20;
// Instruction k touches the register, or a later one reads its value before overwriting it.
inline constexpr std::uint8_t REG_USED = 0x40;

// Tests of a use byte: read again later, and read again later as a 128-bit value.
constexpr bool RegUsedAgain(std::uint8_t bits) { return (bits & (REG_USED | REG_LASTUSE)) == REG_USED; }
constexpr bool RegPrefersXmm(std::uint8_t bits) { return (bits & (REG_USED | REG_LASTUSE | REG_WIDE)) == (REG_USED | REG_WIDE); }

// COP2 bits of InstRegInfo::flags, set by the COP2 analysis passes.
inline constexpr std::uint16_t INSTF_STATUS_DENORM = 0x0100;
inline constexpr std::uint16_t INSTF_STATUS_NORM = 0x0200;
inline constexpr std::uint16_t INSTF_STATUS_NEEDED = 0x0400;
inline constexpr std::uint16_t INSTF_MAC_NEEDED = 0x0800;
inline constexpr std::uint16_t INSTF_CLIP_NEEDED = 0x1000;
inline constexpr std::uint16_t INSTF_VU0_SYNC = 0x2000;
inline constexpr std::uint16_t INSTF_VU0_FINISH = 0x4000;
inline constexpr std::uint16_t INSTF_VU0_RELEASE = 0x8000;

// Pair-list type codes of InstRegInfo: a general register (EE, or IOP in the IOP recompiler), a
// VU0 VI register, an FPU register (32 = ACC), a VU0 VF register (32 ACC, 33 I).
inline constexpr std::uint8_t INSTREG_GPR = 1;
inline constexpr std::uint8_t INSTREG_VI = 3;
inline constexpr std::uint8_t INSTREG_FPR = 6;
inline constexpr std::uint8_t INSTREG_VF = 8;

// One record per guest instruction of the block being compiled, built backwards by the liveness
// pass and read by the allocators through curInstRegInfo.
struct InstRegInfo
{
	std::uint16_t flags;
	// EE GPR 0-31, HI 32, LO 33 (the IOP recompiler keeps its registers here).
	std::uint8_t gpr[34];
	// FPU registers 0-31 and ACC 32.
	std::uint8_t fpr[33];
	// VU0 VF 0-31, ACC 32, I 33.
	std::uint8_t vf[34];
	std::uint8_t vi[16];
	// Up to three registers written and four read, as (type code, register); type 0 = empty.
	std::uint8_t writeType[3];
	std::uint8_t writeReg[3];
	std::uint8_t readType[4];
	std::uint8_t readReg[4];
};
using EEInstInfo = InstRegInfo;

inline constexpr int XMM_SLOTS = 16;
inline constexpr int X86_SLOTS = 16;

// Slots that hold a VU0 register: in COP2 macro mode they mirror microVU's allocator.
constexpr bool HoldsVu0Register(const XmmSlot& slot) { return slot.inuse && slot.type == XMMT_VF; }
constexpr bool HoldsVu0Register(const X86Slot& slot) { return slot.inuse && slot.type == X86T_VI; }

extern XmmSlot xmmSlots[XMM_SLOTS];
extern std::uint16_t xmmAllocCounter;
extern X86Slot x86Slots[X86_SLOTS];
extern std::uint16_t x86AllocCounter;
// Where the round-robin search for a free general register starts (0-15).
extern std::uint32_t x86NextProbe;
inline X86Slot (&x86RegSlots)[X86_SLOTS] = x86Slots;

// The record of the instruction being compiled (set by the block compiler).
extern InstRegInfo* curInstRegInfo;

// --- xmm allocator (iCore.cpp) -------------------------------------------------------------

void _resetXMMregSlots();
// An empty slot among 0..maxreg-1, else the evicted least recently used one. No candidate is a
// fatal programming error.
int _getFreeXMMreg(std::uint32_t maxreg = XMM_SLOTS);
// kind: 0 integer, 1 single float.
int _allocScratchXMMreg(int kind = 0);
int _allocGPRtoXMMreg(int gpr, int mode);
int _allocFPRtoXMMreg(int fpr, int mode);
int _allocFPACCtoXMMreg(int mode);
int _allocVFtoXMMreg(int vf, int mode);
void _assignXMMreg(int xmm, int type, int reg, int mode, bool freeFirst);
int _checkXMMreg(int type, int reg, int mode);
bool _isXMMregHeldWithMode(int type, int reg, int mode);
void _setNeededGPRinXMMreg(int gpr);
void _setNeededFPRinXMMreg(int fpr);
void _setNeededFPACCinXMMreg();
void _clearNeededXMMregs();
void _writebackXMMreg(int xmm);
void _flushXMMreg(int xmm);
void _flushAllXMMregs();
void _releaseXMMreg(int xmm);
void _discardXMMreg(int xmm);
void _releaseAllVFXMMregs();
// Every VU0 register the allocators hold, vector (xmm) and integer (general), written back and
// freed: what VU0 code or a host call that reads VU0's record must find there.
void _releaseAllVU0regs();
void _deleteGPRinXMMreg(int gpr, int kind);
void _deleteFPRinXMMreg(int fpr, int kind);
int _tryAllocGPRinXMMreg(int gpr, int mode);
int _tryAllocFPRinXMMreg(int fpr, int mode);

// The same operations under the names the EE block compiler uses.
inline int _allocAccToXMMreg(int mode) { return _allocFPACCtoXMMreg(mode); }
inline void _clearXMMregsNeeded() { _clearNeededXMMregs(); }
inline void _flushCOP2XMMregs() { _releaseAllVU0regs(); }
inline void _deleteGPRfromXMMreg(int gpr, int kind) { _deleteGPRinXMMreg(gpr, kind); }
inline void _addNeededGPRxmmReg(int gpr) { _setNeededGPRinXMMreg(gpr); }
inline void _addNeededFPRxmmReg(int fpr) { _setNeededFPRinXMMreg(fpr); }
inline void _addNeededAccXmmReg() { _setNeededFPACCinXMMreg(); }

// --- general-register slots used by both allocators ----------------------------------------

void _setNeededGPRinX86reg(int gpr);
void _setNeededIopGPRinX86reg(int gpr);
void _deleteGPRinX86reg(int gpr, int kind);
void _deleteIopGPRinX86reg(int gpr, int kind);
int _tryAllocGPRinX86reg(int gpr, int mode);
int _tryAllocVIinX86reg(int vi, int mode);
// Whether the x86 allocator may hand out host register r, under the settings and the emitter's
// base register as they are now.
bool _isX86regAllocatable(int r);
// Caller-saved under the calling convention of generated code (rax, rcx, rdx, r8-r11).
bool _isX86regCallerSaved(int r);

inline void _addNeededGPRx86reg(int gpr) { _setNeededGPRinX86reg(gpr); }
inline void _deleteGPRfromX86reg(int gpr, int kind) { _deleteGPRinX86reg(gpr, kind); }
inline bool _canAllocateX86reg(int r) { return _isX86regAllocatable(r); }

// --- the x86 allocator (ix86-32/iCore.cpp) --------------------------------------------------

void _resetX86regSlots();
int _getFreeX86reg(int mode);
int _claimX86reg(int type, int reg, int mode);
int _checkX86reg(int type, int reg, int mode);
bool _isX86regHeldWithMode(int type, int reg, int mode);
void _addNeededX86reg(int type, int reg);
void _clearX86regsNeeded();
void _releaseX86reg(int x86reg);
void _releaseX86regOperand(x86Emitter::RegisterOperand reg);
void _discardX86reg(int x86reg);
void _writebackX86reg(int x86reg);
void _writebackAllX86regs();

inline void _clearNeededX86regs() { _clearX86regsNeeded(); }
inline void _flushAllX86regs() { _writebackAllX86regs(); }

// Flags of recFlushRegistersForCall.
inline constexpr std::uint32_t FLUSH_CONSTANT_REGS = 0x001;
inline constexpr std::uint32_t FLUSH_FLUSH_XMM = 0x002;
inline constexpr std::uint32_t FLUSH_FREE_XMM = 0x004;
inline constexpr std::uint32_t FLUSH_FLUSH_ALLOCATED = 0x020;
inline constexpr std::uint32_t FLUSH_FREE_TEMP_X86 = 0x040;
inline constexpr std::uint32_t FLUSH_FREE_NONTEMP_X86 = 0x080;
inline constexpr std::uint32_t FLUSH_FREE_VU0 = 0x100;
inline constexpr std::uint32_t FLUSH_PC = 0x200;
inline constexpr std::uint32_t FLUSH_CODE = 0x800;
// Before a host call that only clobbers the caller-saved registers.
inline constexpr std::uint32_t FLUSH_NONE = 0x000;
// Everything: block ends.
inline constexpr std::uint32_t FLUSH_EVERYTHING = 0x1FF;
// Everything and the pc: debugger hooks.
inline constexpr std::uint32_t FLUSH_EXCEPTION = 0x3FF;
// Everything, the pc and the instruction word: interpreter calls.
inline constexpr std::uint32_t FLUSH_INTERPRETER = 0xFFF;

// Writes back and frees the slots of the kinds selected before a host call (see FLUSH_*).
void recFlushRegistersForCall(std::uint32_t flags);
// Stores every dirty xmm and general slot and every pending constant; the caches stay, clean.
void recFlushAllRegisters();

// --- per-instruction records ---------------------------------------------------------------

// Every register live, no pairs, flags 0: the state at a block's end.
void _clearInstRegInfo(InstRegInfo* info);
// 1-based position of the first of count records from `first` that lists (type, reg) as
// written or read; 0 when none or count <= 0.
int _findInstRegAccess(const InstRegInfo* first, int count, int type, int reg);
// Appends to the write or read list; a full list drops the pair.
void _addInstRegAccess(InstRegInfo* info, std::uint8_t type, std::uint8_t reg, bool isWrite);

inline void _clearInstInfo(InstRegInfo* info) { _clearInstRegInfo(info); }
inline int _instDistanceToRegUse(const InstRegInfo* first, int count, int type, int reg)
{
	return _findInstRegAccess(first, count, type, reg);
}

// The host register objects of a slot index.
constexpr x86Emitter::RegisterOperand XmmRegister(int index) { return {16, index}; }
constexpr x86Emitter::RegisterOperand X86Register64(int index) { return {8, index}; }
constexpr x86Emitter::RegisterOperand X86Register32(int index) { return {4, index}; }
