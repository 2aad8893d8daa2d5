#pragma once

#include "core/GS/State/GSRegisters.h"

#include <cstdint>

class SaveStateBase;

// The EE's side of the GS privileged registers: the 64 KB physical region 0x12000000-0x1200FFFF,
// which aliases every address onto the 8 KB block at (address & 0x13FF). Writes to CSR, IMR and
// BUSDIR have side effects (interrupt acknowledgement, GS reset, resuming a GIF unit stopped by a
// SIGNAL); the display registers travel to the GS thread with each vertical sync. EE thread only.
extern GSPrivilegedRegisters EEGSPrivRegs;

inline constexpr std::uint32_t GS_PRIV_BASE = 0x12000000;
inline constexpr std::uint32_t GS_PRIV_ALIAS_MASK = 0x13FF;
inline constexpr std::uint32_t GS_PRIV_CSR = 0x12001000;
inline constexpr std::uint32_t GS_PRIV_IMR = 0x12001010;
inline constexpr std::uint32_t GS_PRIV_BUSDIR = 0x12001040;
inline constexpr std::uint32_t GS_PRIV_SIGLBLID = 0x12001080;

namespace GSCsr
{
	inline constexpr std::uint32_t Signal = 1u << 0;
	inline constexpr std::uint32_t Finish = 1u << 1;
	inline constexpr std::uint32_t HSInt = 1u << 2;
	inline constexpr std::uint32_t VSInt = 1u << 3;
	inline constexpr std::uint32_t EdwInt = 1u << 4;
	inline constexpr std::uint32_t Reset = 1u << 9;
	inline constexpr std::uint32_t Field = 1u << 13;
	// The interrupt bits 0-4, each masked by IMR bit (8 + n).
	inline constexpr std::uint32_t InterruptBits = 0x1F;
	// FIFO empty, revision 0x1B, id 0x55.
	inline constexpr std::uint64_t ResetValue = 0x551B4000;
} // namespace GSCsr

namespace GSImr
{
	inline constexpr std::uint32_t SigMsk = 1u << 8;
	inline constexpr std::uint32_t FinishMsk = 1u << 9;
	inline constexpr std::uint32_t HsMsk = 1u << 10;
	inline constexpr std::uint32_t VsMsk = 1u << 11;
	inline constexpr std::uint32_t MaskBits = 0x1F00;
	// Bits 13 and 14 read as set whatever is written.
	inline constexpr std::uint32_t ForcedBits = 0x6000;
	inline constexpr std::uint64_t ResetValue = 0x7F00;
} // namespace GSImr

// The INTC line of the GS.
inline constexpr std::uint32_t INTC_GS = 0;

void GSWritePrivRegister8(std::uint32_t address, std::uint8_t value);
void GSWritePrivRegister16(std::uint32_t address, std::uint16_t value);
void GSWritePrivRegister32(std::uint32_t address, std::uint32_t value);
// A plain store at the aliased address.
void GSWritePrivRegister64(std::uint32_t address, std::uint64_t value);
// Display page: notes PMODE, DISPFB1 and DISPFB2 writes for the next vertical sync and retimes
// the video when SMODE1 or SMODE2 changes.
void GSWritePrivRegister64Display(std::uint32_t address, std::uint64_t value);
void GSWritePrivRegister64Csr(std::uint32_t address, std::uint64_t value);
// value: 16 bytes, 16-byte aligned.
void GSWritePrivRegister128Display(std::uint32_t address, const std::uint64_t* value);
void GSWritePrivRegister128Csr(std::uint32_t address, const std::uint64_t* value);

// Reads return CSR for every address but SIGLBLID's (IMR is not readable); the 128-bit read
// copies the aliased block bytes without that rule.
std::uint8_t GSReadPrivRegister8(std::uint32_t address);
std::uint16_t GSReadPrivRegister16(std::uint32_t address);
std::uint32_t GSReadPrivRegister32(std::uint32_t address);
std::uint64_t GSReadPrivRegister64(std::uint32_t address);
void GSReadPrivRegister128(std::uint32_t address, std::uint64_t* out);

// The GS part of the EE hardware reset: drops the GS thread's queued work, clears the block and
// the video mode, and retimes the video.
void ResetGSPrivRegs();
// At vertical sync: hands the display registers and whether PMODE or a DISPFB was written since
// the last vertical sync to the GS thread.
void GSPostVsync();
// Raises the GS's INTC line.
void RaiseGSInterrupt();
// The 8 KB block, then the video mode.
bool FreezeGSRegs(SaveStateBase& state);

// Tests: whether PMODE, DISPFB1 or DISPFB2 was written since the last vertical sync.
bool GSPrivRegistersChanged();
