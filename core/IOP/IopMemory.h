#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// The IOP's address space. Every IOP load, store and instruction fetch goes through the six
// typed access functions, which map an IOP address (physical = address & 0x1FFFFFFF) onto IOP
// RAM, the ROMs, a few special areas, or the handlers of the devices in the hardware window:
//
//   0x00000000-0x007FFFFF  IOP RAM, 2 MB mirrored four times or 8 MB once
//   0x10000000-0x1000FFFF  DEV9 registers, any width
//   0x1D000000-0x1D00FFFF  SIF registers (the EE's 0x1000F200-0x1000F260) and the SIF area
//   0x1E000000-0x1E7FFFFF  ROM1 and ROM2 (read only)
//   0x1F000000-0x1F00FFFF  a 64 KB area of the IOP memory block
//   0x1F400000-0x1F40FFFF  CDVD registers, 8-bit
//   0x1F800000-0x1F80FFFF  the hardware window (IopHw.h); pages 1, 3 and 8 go to devices
//   0x1F900000-0x1F90FFFF  SPU2 registers, 16-bit
//   0x1FC00000-0x1FFFFFFF  the BIOS ROM (read only)
//
// anything else reads 0 and ignores writes. RAM writes are dropped while COP0 Status bit 16
// (isolated cache) is set; every other RAM write tells the active IOP engine to drop what it
// translated from that word.
namespace IopMemory
{
	// The 512 MB physical space in 64 KB pages.
	inline constexpr std::uint32_t PAGE_SHIFT = 16;
	inline constexpr std::size_t PAGE_COUNT = 0x2000;

	// One allocation of 0x20000 bytes, the write table first: for each page, the host address
	// that accesses of the page reach, or 0 where the access functions route them elsewhere. The
	// recompiler reads the tables directly; beside RAM, the ROMs and the 0x1F000000 area they
	// hold the hardware block (both tables) and the SIF area (read table).
	struct LookupTables
	{
		std::uintptr_t write[PAGE_COUNT];
		std::uintptr_t read[PAGE_COUNT];
	};

	// The IOP memory block, IOP RAM at its start; null while none is assigned.
	std::uint8_t* Block();
	// Null while not allocated.
	LookupTables* Tables();

	// Clears both tables, fills them for the current IOP RAM size and clears the IOP memory
	// block (the addressable RAM, the 64 KB area and the SIF area).
	void Reset();
	// Frees the tables; the block and the tables become null.
	void Release();

	std::uint8_t Read8(std::uint32_t address);
	std::uint16_t Read16(std::uint32_t address);
	std::uint32_t Read32(std::uint32_t address);
	void Write8(std::uint32_t address, std::uint8_t value);
	void Write16(std::uint32_t address, std::uint16_t value);
	void Write32(std::uint32_t address, std::uint32_t value);

	// Byte ranges for the debugger and patches, through the tables only (no device handlers, no
	// engine clears), in chunks that never cross a 4 KB boundary. The copies stop with false at
	// the first page the tables do not map (earlier chunks stay copied); CompareBytes gives -1
	// there, else the first non-zero memcmp result of host bytes against IOP bytes, or 0.
	bool CopyFromMemory(std::uint32_t address, void* destination, std::uint32_t length);
	bool CopyToMemory(std::uint32_t address, const void* source, std::uint32_t length);
	int CompareBytes(std::uint32_t address, const void* source, std::uint32_t length);

	// Bytes by 8-bit reads until a 0 byte or the maximum length; the 0 is not included.
	std::string ReadString(std::uint32_t address, std::size_t max_length);

	// The hardware page handlers; the EE's map uses them for the same pages of its own view of
	// the window. Page 1 (0x1F801xxx): interrupt controller, DMA, counters, SIO0, SPU2 window,
	// USB, PS1 CD-ROM, PS1 GPU and MDEC ports. Page 3 (0x1F803xxx): the character output port at
	// 0x1F80380C. Page 8 (0x1F808xxx): SIO2 and FireWire.
	template <typename T>
	T _HwRead_16or32_Page1(std::uint32_t address);
	template <typename T>
	void _HwWrite_16or32_Page1(std::uint32_t address, T value);
} // namespace IopMemory

// Allocates the lookup tables (an assertion on failure) and points the IOP at its block of the
// host reservation, which must exist. Tables that exist already are kept.
void iopMemAlloc();

std::uint8_t IopHwReadPage1_8(std::uint32_t address);
void IopHwWritePage1_8(std::uint32_t address, std::uint8_t value);
std::uint8_t IopHwReadPage3_8(std::uint32_t address);
std::uint16_t IopHwReadPage3_16(std::uint32_t address);
std::uint32_t IopHwReadPage3_32(std::uint32_t address);
void IopHwWritePage3_8(std::uint32_t address, std::uint8_t value);
// Page 3's 16- and 32-bit writes: the low halfword only.
void IopHwWriteStore16(std::uint32_t address, std::uint32_t value);
std::uint8_t IopHwReadPage8_8(std::uint32_t address);
std::uint16_t IopHwReadPage8_16(std::uint32_t address);
std::uint32_t IopHwReadPage8_32(std::uint32_t address);
void IopHwWritePage8_8(std::uint32_t address, std::uint8_t value);
void IopHwWritePage8_16(std::uint32_t address, std::uint16_t value);
void IopHwWritePage8_32(std::uint32_t address, std::uint32_t value);

// The SIF page 0x1D000000: registers of the EE side for k = (address >> 4) & 0x8F below 7, the
// hardware block or the SIF area otherwise.
std::uint8_t IopSifRead8(std::uint32_t address);
std::uint16_t IopSifRead16(std::uint32_t address);
std::uint32_t IopSifRead32(std::uint32_t address);
void IopSifWrite8(std::uint32_t address, std::uint8_t value);
void IopSifWrite16(std::uint32_t address, std::uint16_t value);
void IopSifWrite32(std::uint32_t address, std::uint32_t value);

// One byte access forwarded to the CDVD registers (0x1F402004-0x1F402039).
std::uint8_t IopReadCdvdRegister(std::uint32_t address);
void IopWriteCdvdRegister(std::uint32_t address, std::uint8_t value);
