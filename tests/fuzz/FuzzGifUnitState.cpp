// The save-state sections of the GIF unit, the GIF DMA, the SIF channels and the scratchpad DMA from
// bytes of any content; whatever loads is then run: the unit walks its paths and takes a packet on
// each, the GIF FIFO drains, both SIF loops and SIF2's pop run. The GS thread is not running.
//
// Input: four 16-bit section lengths, then the sections' bytes in the order "Gif Unit", "GIFdma",
// "SIFdma", "SPRdma" (each behind its section tag, which the harness writes).

#include "core/Config/OlvixConfig.h"
#include "core/EE/R5900.h"
#include "core/HW/EEHardwareRegisters.h"
#include "core/HW/GifDma.h"
#include "core/HW/GifUnit.h"
#include "core/HW/SifDma.h"
#include "core/HW/SprDma.h"
#include "core/IOP/R3000A.h"
#include "core/Memory/EEMemoryMap.h"
#include "core/Memory/EmulatorMemory.h"
#include "core/Memory/RamSize.h"
#include "core/VMManager/SaveState.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace
{
	constexpr const char* SECTIONS[] = {"Gif Unit", "GIFdma", "SIFdma", "SPRdma"};
	using Freezer = bool (*)(SaveStateBase&);
	constexpr Freezer FREEZERS[] = {&FreezeGifUnit, &FreezeGifDma, &FreezeSifDma, &FreezeSprDma};

	bool Initialise()
	{
		if (!ReserveEmulatorMemory())
		{
			std::fprintf(stderr, "fuzz_gif_unit_state: the host memory could not be reserved\n");
			std::abort();
		}
		SetEERamSize(0);
		ResetEEMemoryMap();
		CurrentConfig.Cpu.Recompiler.EnableVU1 = false;
		return true;
	}

	std::vector<std::uint8_t> Section(const char* name, const std::uint8_t* data, std::size_t size)
	{
		std::vector<std::uint8_t> bytes(SaveStateTagSize + size, 0);
		std::memcpy(bytes.data(), name, std::strlen(name));
		if (size != 0)
			std::memcpy(bytes.data() + SaveStateTagSize, data, size);
		return bytes;
	}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
	static const bool initialised = Initialise();
	(void)initialised;
	if (size < 8)
		return 0;

	std::memset(EEHardwareRegisters, 0, sizeof(EEHardwareRegisters));
	gifUnit.Reset(false);
	ResetGifDmaState();
	ResetSif();
	ResetSprDmaState();
	cpuRegs.pendingEvents = 0;
	iopRegs.pendingEvents = 0;

	std::size_t at = 8;
	bool loaded[4] = {};
	for (int i = 0; i < 4; i++)
	{
		std::uint16_t length;
		std::memcpy(&length, data + 2 * i, sizeof(length));
		const std::size_t n = std::min<std::size_t>(length, size - at);
		const std::vector<std::uint8_t> bytes = Section(SECTIONS[i], data + at, n);
		at += n;
		memLoadingState loader(bytes);
		loaded[i] = FREEZERS[i](loader);
	}

	if (loaded[0])
	{
		gifUnit.signal.waiting = false;
		EEHwWrite32(GIF_STAT, 0);
		gifUnit.Execute(false);
		const std::uint64_t packet[2] = {1u << 15, 0};
		for (const std::uint32_t type : {GIF_TRANSFER_XGKICK, GIF_TRANSFER_DIRECT, GIF_TRANSFER_DMA})
			gifUnit.TransferData(type, reinterpret_cast<const std::uint8_t*>(packet), sizeof(packet));
	}
	if (loaded[1])
		gifFifo.Flush();
	if (loaded[2])
	{
		Sif0StartFromIop();
		Sif1StartFromIop();
		Sif2FifoPopForEE();
	}
	if (loaded[3])
		Spr0DmaInterrupt();

	for (const GifPath& path : gifUnit.paths)
	{
		if (path.usedBytes > GifPath::CAPACITY || path.parsePos > path.usedBytes)
			std::abort();
	}
	return 0;
}
