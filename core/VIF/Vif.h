#pragma once

#include "core/HW/EEHardwareRegisters.h"

#include <cstddef>
#include <cstdint>

class SaveStateBase;

// The two VIF units: VIF0 feeds VU0, VIF1 feeds VU1 and, through PATH2, the GIF. Each has a page
// of registers inside the EE hardware block, which the EE reads and writes, and an internal state
// record that the command processor, the DMA steps and the unpack share. Everything here runs on
// the EE thread.

// The register pages; each register is a word at the start of a 16-byte slot.
inline constexpr std::uint32_t VIF0_PAGE = 0x10003800;
inline constexpr std::uint32_t VIF1_PAGE = 0x10003c00;
inline constexpr std::uint32_t VIF_PAGE_SIZE = 0x400;
// What the page reset clears: the registers and two reserved words after C3.
inline constexpr std::uint32_t VIF_PAGE_RESET_BYTES = 392;

// Register offsets in a page.
inline constexpr std::uint32_t VIF_REG_STAT = 0x000;
inline constexpr std::uint32_t VIF_REG_FBRST = 0x010;
inline constexpr std::uint32_t VIF_REG_ERR = 0x020;
inline constexpr std::uint32_t VIF_REG_MARK = 0x030;
inline constexpr std::uint32_t VIF_REG_CYCLE = 0x040;
inline constexpr std::uint32_t VIF_REG_MODE = 0x050;
inline constexpr std::uint32_t VIF_REG_NUM = 0x060;
inline constexpr std::uint32_t VIF_REG_MASK = 0x070;
inline constexpr std::uint32_t VIF_REG_CODE = 0x080;
inline constexpr std::uint32_t VIF_REG_ITOPS = 0x090;
inline constexpr std::uint32_t VIF_REG_BASE = 0x0a0;
inline constexpr std::uint32_t VIF_REG_OFST = 0x0b0;
inline constexpr std::uint32_t VIF_REG_TOPS = 0x0c0;
inline constexpr std::uint32_t VIF_REG_ITOP = 0x0d0;
inline constexpr std::uint32_t VIF_REG_TOP = 0x0e0;
inline constexpr std::uint32_t VIF_REG_MSKPATH3 = 0x0f0;
// R0-R3 and C0-C3: the EE's window onto `row` and `col` of the state record.
inline constexpr std::uint32_t VIF_REG_R0 = 0x100;
inline constexpr std::uint32_t VIF_REG_C0 = 0x140;

// STAT bits.
inline constexpr std::uint32_t VIF_STAT_VPS_MASK = 3u << 0;
inline constexpr std::uint32_t VIF_STAT_VPS_WAITING = 1;
inline constexpr std::uint32_t VIF_STAT_VPS_STOPPED = 2;
inline constexpr std::uint32_t VIF_STAT_VPS_RUNNING = 3;
inline constexpr std::uint32_t VIF_STAT_MRK = 1u << 6;
inline constexpr std::uint32_t VIF_STAT_DBF = 1u << 7;
inline constexpr std::uint32_t VIF_STAT_VSS = 1u << 8;
inline constexpr std::uint32_t VIF_STAT_VFS = 1u << 9;
inline constexpr std::uint32_t VIF_STAT_VIS = 1u << 10;
inline constexpr std::uint32_t VIF_STAT_INT = 1u << 11;
inline constexpr std::uint32_t VIF_STAT_ER0 = 1u << 12;
inline constexpr std::uint32_t VIF_STAT_ER1 = 1u << 13;
inline constexpr std::uint32_t VIF_STAT_FDR = 1u << 23;
inline constexpr std::uint32_t VIF_STAT_FQC_SHIFT = 24;
inline constexpr std::uint32_t VIF_STAT_FQC_MASK = 0x1fu << VIF_STAT_FQC_SHIFT;
// The stop bits a transfer waits on.
inline constexpr std::uint32_t VIF_STAT_STOPPED = VIF_STAT_VSS | VIF_STAT_VFS | VIF_STAT_VIS;

// FBRST bits: reset, force break, stop, stall cancel.
inline constexpr std::uint32_t VIF_FBRST_RST = 1u << 0;
inline constexpr std::uint32_t VIF_FBRST_FBK = 1u << 1;
inline constexpr std::uint32_t VIF_FBRST_STP = 1u << 2;
inline constexpr std::uint32_t VIF_FBRST_STC = 1u << 3;

// Why command processing is stalled.
inline constexpr std::uint32_t VIF_STALL_TIMING = 1;
inline constexpr std::uint32_t VIF_STALL_STOP = 2;

// `inProgress` bits.
inline constexpr std::uint8_t VIF_IN_PROGRESS_BLOCK = 1u << 0;
inline constexpr std::uint8_t VIF_IN_PROGRESS_MFIFO_EMPTY = 1u << 4;

// The internal state of a unit. Saved byte for byte: the layout is a format. Compiled unpacks load
// and store `row` and `col` as aligned vectors.
struct alignas(16) VifState
{
	std::uint32_t row[4];
	std::uint32_t col[4];
	// The running command's destination or progress: UNPACK's byte address in VU data memory,
	// MPG's in micro memory, the words STROW and STCOL stored so far.
	std::uint32_t cmdAddress;
	std::uint32_t cmdWordsLeft;
	// The command byte of the running UNPACK.
	std::uint32_t cmdCode;
	std::uint32_t reserved0;
	// The command byte of the running command, i-bit included; 0: the next word is a new code.
	std::uint32_t command;
	// 0: the handler's set-up call; 1: its data calls.
	std::uint32_t phase;
	// Position of the running UNPACK in the CYCLE write/skip pattern.
	std::uint32_t writeCycle;
	std::uint8_t unsignedUnpack;
	// Where in its quadword the UNPACK began (1-3), 4 at a quadword start.
	std::uint8_t startWord;
	std::uint8_t reserved1[2];
	std::uint32_t pendingIrq;
	// The DMA has no further tag to fetch.
	std::uint8_t transferDone;
	std::uint8_t reserved2[3];
	std::uint8_t stalled;
	std::uint8_t reserved3[3];
	std::uint32_t stallReason;
	std::uint8_t reserved4;
	std::uint8_t waitingForVu;
	std::uint8_t reserved5[2];
	// UNPACK commands since the last micro-program start request.
	std::uint32_t unpackCount;
	// VIF1: the GS local-to-host transfer the download reads.
	std::uint64_t downloadBitbltbuf;
	std::uint64_t downloadTrxpos;
	std::uint64_t downloadTrxreg;
	std::uint32_t downloadQwordsLeft;
	// The last block stopped inside a quadword, at wordOffset.
	std::uint8_t offsetPending;
	std::uint8_t reserved6[3];
	std::uint32_t wordOffset;
	// Words left of the block the command loop works on.
	std::uint32_t wordsLeft;
	std::uint8_t inProgress;
	// 0 normal to memory (VIF1 download), 1 normal from memory, 2 chain.
	std::uint8_t dmaMode;
	std::uint8_t programQueued;
	std::uint8_t reserved7;
	// Start of the queued program; 0xffffffff: continue (MSCNT).
	std::uint32_t queuedStartPc;
	// The queued start waits for GIF PATH1 and PATH2 to be idle (MSCALF).
	std::uint8_t queuedNeedsGifIdle;
	std::uint8_t reserved8[7];
};
static_assert(sizeof(VifState) == 144);
static_assert(offsetof(VifState, cmdAddress) == 0x20 && offsetof(VifState, command) == 0x30);
static_assert(offsetof(VifState, unsignedUnpack) == 0x3c && offsetof(VifState, pendingIrq) == 0x40);
static_assert(offsetof(VifState, stalled) == 0x48 && offsetof(VifState, stallReason) == 0x4c);
static_assert(offsetof(VifState, waitingForVu) == 0x51 && offsetof(VifState, unpackCount) == 0x54);
static_assert(offsetof(VifState, downloadBitbltbuf) == 0x58 && offsetof(VifState, downloadQwordsLeft) == 0x70);
static_assert(offsetof(VifState, offsetPending) == 0x74 && offsetof(VifState, wordOffset) == 0x78);
static_assert(offsetof(VifState, inProgress) == 0x80 && offsetof(VifState, queuedStartPc) == 0x84);
static_assert(offsetof(VifState, queuedNeedsGifIdle) == 0x88);

// What FBRST.RST clears: everything after `row` and `col`.
inline constexpr std::size_t VIF_STATE_COMMAND_START = offsetof(VifState, cmdAddress);

// Defined once, in the library (VifState.cpp): generated code reaches them with 32-bit
// displacements, so they must lie in the library's image, not in each program that includes this
// header.
extern VifState vif0State;
extern VifState vif1State;
// EE cycles the unit's current step has used: the delay of its next DMA event.
extern std::uint32_t vif0PendingCycles;
extern std::uint32_t vif1PendingCycles;

template <int Unit>
inline VifState& VifStateOf()
{
	static_assert(Unit == 0 || Unit == 1);
	if constexpr (Unit == 0)
		return vif0State;
	else
		return vif1State;
}

// A register of a unit's page.
template <int Unit>
inline std::uint32_t VifRegister(std::uint32_t reg)
{
	return EEHwRead32((Unit == 0 ? VIF0_PAGE : VIF1_PAGE) + reg);
}

template <int Unit>
inline void SetVifRegister(std::uint32_t reg, std::uint32_t value)
{
	EEHwWrite32((Unit == 0 ? VIF0_PAGE : VIF1_PAGE) + reg, value);
}

// EE 32-bit reads of a word of the unit's page: R0-R3 and C0-C3 come from the state record (for
// VIF1 with the VU thread in use, from the thread's copy once its queue has run), everything else
// from the page.
std::uint32_t Vif0ReadRegister(std::uint32_t address);
std::uint32_t Vif1ReadRegister(std::uint32_t address);
// EE 32-bit writes with their side effects. True: the caller stores the value into the page;
// false: the write was handled here.
bool Vif0WriteRegister(std::uint32_t address, std::uint32_t value);
bool Vif1WriteRegister(std::uint32_t address, std::uint32_t value);

// The EE hardware reset: the whole state record, the register page and the unpack state cleared.
void ResetVif0State();
void ResetVif1State();

// Starts the unit's queued micro program when its VU is free (and, for MSCALF, GIF PATH1 and
// PATH2 are idle).
void VifRunQueuedProgram(int unit);

// The save-state sections "VIF0dma" and "VIF1dma": the tag, the pending cycles, the state record
// and the bytes the unpack holds of a split UNPACK. A load that carries a byte count beyond the
// unpack's buffer, a word offset beyond 3 or a phase beyond 1 changes nothing and fails.
bool FreezeVif0Dma(SaveStateBase& state);
bool FreezeVif1Dma(SaveStateBase& state);
