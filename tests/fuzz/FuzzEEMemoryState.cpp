// The EE counters' and the memory system's parts of the "EE-Subsystems" save-state section, as a
// loaded state delivers them. Besides running clean under the sanitizers, a load must keep its
// promises: a refused counter section changes nothing, and an accepted one leaves timers and
// signals that the counter event, the timer registers and the DVE can run on, and that save back
// to the same size.
//
// Input: the section's bytes, counters first.

#include "core/EE/R5900.h"
#include "core/HW/EECounters.h"
#include "core/HW/EEHardwareRegisters.h"
#include "core/HW/MTGS.h"
#include "core/Memory/Dve.h"
#include "core/Memory/EEMemoryMap.h"
#include "core/Memory/RamSize.h"
#include "core/VMManager/SaveState.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace
{
	void Require(bool condition, const char* what)
	{
		if (!condition)
		{
			std::fprintf(stderr, "fuzz_ee_memory_state: broken promise: %s\n", what);
			std::abort();
		}
	}

	// The counter event hands vertical syncs to the GS thread; one that takes them and does
	// nothing keeps its ring from filling.
	bool StartGSThread()
	{
		static const MTGS::GSFront front = {
			[](const GSPrivilegedRegisters*) { return true; },
			[]() {},
			[](std::uint32_t, bool) {},
			[](int, GSFreezeData*) { return 0; },
			[](bool) {},
			[](const std::uint8_t*, std::uint32_t) {},
			[](std::uint8_t*, std::uint32_t) {},
		};
		MTGS::SetGSFrontForTest(&front);
		return MTGS::StartThread();
	}

	std::vector<std::uint8_t> Save()
	{
		std::vector<std::uint8_t> saved;
		memSavingState saver(saved);
		Require(FreezeEECounters(saver), "saving the counters succeeds");
		Require(FreezeEEMemoryState(saver, nullptr), "saving the memory state succeeds");
		return saved;
	}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
	static const bool started = StartGSThread();
	Require(started, "the GS thread starts");

	SetEERamSize(0);
	cpuRegs = {};
	cpuRegs.cycle = 1u << 24;
	std::memset(EEHardwareRegisters, 0, sizeof(EEHardwareRegisters));
	ResetEECounters();
	ResetDve();
	const std::vector<std::uint8_t> before = Save();

	const std::vector<std::uint8_t> section(data, data + size);
	memLoadingState loader(section);
	if (!FreezeEECounters(loader))
	{
		Require(Save() == before, "a refused counter section changes nothing");
		return 0;
	}
	FreezeEEMemoryState(loader, nullptr);
	Require(Save().size() == before.size(), "a loaded state saves to the same size");

	// Time passes; the event, the registers and the DVE are used.
	for (std::uint32_t step = 0; step < 8; step++)
	{
		cpuRegs.cycle += 1 + (size > step ? data[step] * 4099u : 5000u);
		UpdateEECounters();
		for (std::uint32_t timer = 0; timer < EE_COUNTERS; timer++)
		{
			const std::uint32_t base = 0x10000000 + timer * 0x800;
			ReadEECounterRegister(base);
			ReadEECounterRegister(base + 0x20);
			std::uint32_t value = step * 0x1111 + timer;
			WriteEECounterRegister(base + 0x20, &value);
		}
		ReadDveRegister(DVE_STATUS_ADDRESS);
		WriteDveRegister(0x1a000000, static_cast<std::uint16_t>(0x80 | step));
	}
	return 0;
}
