// Guest accesses of any width, address and value to the EE hardware block (0x10000000-0x1000FFFF)
// through the virtual TLB and the page handlers, on the machine's memory map. DMA channel starts
// run their channels on that memory (the GS thread is not running, so the GIF's packets go
// nowhere); the IPU lands in its recorders, which answer with values drawn from the call.
//
// Input: a flags byte (DMABusyHack, OPHFlagHack, VIFFIFOHack, IntcStat), then records of seven
// bytes: width and direction, the address's low 16 bits, a 32-bit value.

#include "core/Config/OlvixConfig.h"
#include "core/EE/R5900.h"
#include "core/EE/R5900Events.h"
#include "core/HW/Dmac.h"
#include "core/HW/EECounters.h"
#include "core/HW/EEHardwareRegisters.h"
#include "core/HW/EENeighbourCalls.h"
#include "core/HW/FireWire.h"
#include "core/HW/GifDma.h"
#include "core/HW/GifUnit.h"
#include "core/HW/SifDma.h"
#include "core/HW/SprDma.h"
#include "core/IOP/IopNeighbourCalls.h"
#include "core/IOP/R3000A.h"
#include "core/Memory/EEMemoryMap.h"
#include "core/Memory/EmulatorMemory.h"
#include "core/Memory/RamSize.h"
#include "core/Memory/vtlb.h"
#include "core/VIF/Vif.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace
{
	constexpr std::uint32_t KSEG1_HW = 0xb0000000;
	constexpr std::size_t RECORD_SIZE = 7;
	constexpr std::size_t MAX_RECORDS = 512;

	bool Initialise()
	{
		if (!ReserveEmulatorMemory())
		{
			std::fprintf(stderr, "fuzz_ee_hw_access: the host memory could not be reserved\n");
			std::abort();
		}
		SetEERamSize(0);
		ResetEEMemoryMap();
		FireWireInit();
		return true;
	}

	// The parts of the hardware reset that keep to the EE side (the GS thread is not running).
	void ResetBlock()
	{
		std::memset(EEHardwareRegisters, 0, sizeof(EEHardwareRegisters));
		EEHwWrite32(SBUS_F260, 0x1d000060);
		EEHwWrite32(D_ENABLEW, 0x1201);
		EEHwWrite32(D_ENABLER, 0x1201);
		DmacQueuedStarts = 0;
		ResetEECounters();
		gifUnit.Reset(false);
		ResetGifDmaState();
		ResetSif();
		ResetSprDmaState();
		ResetVif0State();
		ResetVif1State();
		EENeighbourCalls.Clear();
		IopNeighbourCalls.Clear();
		EEEventHandlerCalls = {};
		EENeighbourCalls.answer = [](const IopNeighbourCall& call) {
			return (call.args[0] * 2654435761u) ^ static_cast<std::uint32_t>(call.name.size() * 40503u);
		};
		IopClockHz = IOP_CLOCK_HZ;
	}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
	static const bool initialised = Initialise();
	(void)initialised;
	if (size == 0)
		return 0;

	cpuRegs.cycle = 1u << 20;
	ResetBlock();
	const std::uint8_t flags = data[0];
	CurrentConfig.Gamefixes.DMABusyHack = flags & 1;
	CurrentConfig.Gamefixes.OPHFlagHack = (flags >> 1) & 1;
	CurrentConfig.Gamefixes.VIFFIFOHack = (flags >> 2) & 1;
	CurrentConfig.Speedhacks.IntcStat = (flags >> 3) & 1;
	RefreshIntcPageHandler();

	std::size_t records = 0;
	for (std::size_t at = 1; at + RECORD_SIZE <= size && records < MAX_RECORDS; at += RECORD_SIZE, records++)
	{
		const std::uint8_t kind = data[at];
		const std::uint32_t address = KSEG1_HW | data[at + 1] | (static_cast<std::uint32_t>(data[at + 2]) << 8);
		std::uint32_t value;
		std::memcpy(&value, data + at + 3, sizeof(value));
		const bool write = kind & 0x80;
		const std::uint32_t width = kind % 5;
		// Keep the natural alignment the EE itself enforces.
		const std::uint32_t aligned = address & ~((1u << width) - 1);
		cpuRegs.cycle += kind & 0x1f;
		switch (width)
		{
			case 0:
				write ? vtlb_WriteVirtual8(aligned, static_cast<std::uint8_t>(value)) : (void)vtlb_ReadVirtual8(aligned);
				break;
			case 1:
				write ? vtlb_WriteVirtual16(aligned, static_cast<std::uint16_t>(value)) : (void)vtlb_ReadVirtual16(aligned);
				break;
			case 2:
				write ? vtlb_WriteVirtual32(aligned, value) : (void)vtlb_ReadVirtual32(aligned);
				break;
			case 3:
				write ? vtlb_WriteVirtual64(aligned, value * 0x100000001ull) : (void)vtlb_ReadVirtual64(aligned);
				break;
			default:
				write ? vtlb_WriteVirtual128(aligned, _mm_set1_epi32(static_cast<int>(value))) :
						(void)vtlb_ReadVirtual128(aligned);
				break;
		}
	}
	// Whatever the guest did, the cause bits and the queued starts stay consistent.
	GetIntcCauseBits();
	GetDmacCauseBits();
	DmacResumeChannels();
	return 0;
}
