#pragma once

#include <cstdint>

class Error;
class SaveStateBase;

// The EE's 512 MB physical address space laid onto the virtual TLB: EE RAM, the ROMs and VU0 data
// memory mapped straight onto host memory, every device window a page handler that forwards to
// its device, and the kernel segments kseg0, kseg1 and kuseg onto physical memory. The VM's boot
// and reset rebuild it with ResetEEMemoryMap. EE thread only.

// Handler ids in registration order; 0-2 are the virtual TLB's own.
namespace EEMemoryHandler
{
	inline constexpr std::uint32_t NullPage = 3;
	inline constexpr std::uint32_t MissPage = 4;
	inline constexpr std::uint32_t Cdvd = 5;
	inline constexpr std::uint32_t ZeroWord = 6;
	inline constexpr std::uint32_t Dve = 7;
	inline constexpr std::uint32_t Dev9 = 8;
	inline constexpr std::uint32_t Spu2 = 9;
	inline constexpr std::uint32_t IopMemory = 10;
	inline constexpr std::uint32_t Vu0Micro = 11;
	inline constexpr std::uint32_t Vu1Micro = 12;
	inline constexpr std::uint32_t Vu1Data = 13;
	inline constexpr std::uint32_t IopHardware = 14;
	inline constexpr std::uint32_t IopPage1 = 15;
	inline constexpr std::uint32_t IopPage3 = 16;
	inline constexpr std::uint32_t IopPage8 = 17;
	inline constexpr std::uint32_t EEHwPage0 = 18;
	inline constexpr std::uint32_t EEHwPage0F = 33;
	inline constexpr std::uint32_t GsRegisters = 34;
	inline constexpr std::uint32_t GsDisplay = 35;
	inline constexpr std::uint32_t GsCsr = 36;
} // namespace EEMemoryHandler

// The memory reset at VM boot and reset, after SetEERamSize and RefreshIntcPageHandler: the
// virtual TLB's tables, the handlers, the physical and virtual maps, the DVE, the EE memory block
// cleared, the ROMs loaded, the IOP memory and the VU registers reset.
void ResetEEMemoryMap();
// The physical map; part of the reset.
void MapEEPhysicalRegions();
// Refills the handler of hardware page 0xF for the IntcStat speed hack's current setting.
void RefreshIntcPageHandler();
// The memory system's part of the "EE-Subsystems" save-state section: the DVE and the RAM size
// selection. A state made with the other RAM size fails to load.
bool FreezeEEMemoryState(SaveStateBase& state, Error* error);
