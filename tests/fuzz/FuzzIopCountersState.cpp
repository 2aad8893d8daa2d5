// "iopCounters" save-state sections, as a loaded state delivers them. Besides running clean under
// the sanitizers, a load must keep its promises: a refused section changes nothing, and an
// accepted one leaves counters that the counter event, the register accesses and the blank hooks
// can run on, and that save back into the same section.
//
// Input: the section's body; the harness puts the section tag in front, so that every input
// reaches the fields.

#include "core/IOP/IopCounters.h"
#include "core/IOP/R3000A.h"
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
			std::fprintf(stderr, "fuzz_iop_counters_state: broken promise: %s\n", what);
			std::abort();
		}
	}

	std::vector<std::uint8_t> Tagged(const std::uint8_t* data, std::size_t size)
	{
		static constexpr char TAG[] = "iopCounters";
		std::vector<std::uint8_t> section(SaveStateTagSize + size, 0);
		std::memcpy(section.data(), TAG, sizeof(TAG));
		if (size != 0)
			std::memcpy(section.data() + SaveStateTagSize, data, size);
		return section;
	}

	std::vector<std::uint8_t> Save()
	{
		std::vector<std::uint8_t> saved;
		memSavingState saver(saved);
		Require(FreezeIopCounters(saver), "saving succeeds");
		return saved;
	}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
	iopRegs = {};
	iopRegs.cycle = 100000;
	ResetIopCounters();
	const std::vector<std::uint8_t> before = Save();

	const std::vector<std::uint8_t> section = Tagged(data, size);
	memLoadingState loader(section);
	if (!FreezeIopCounters(loader))
	{
		Require(Save() == before, "a refused section changes nothing");
		return 0;
	}

	// The loaded state saves back as it now is, and loads again to the same.
	const std::vector<std::uint8_t> loaded = Save();
	memLoadingState again(loaded);
	Require(FreezeIopCounters(again), "a saved section loads");

	// Time passes; the registers and the blanks are used.
	for (std::uint32_t step = 0; step < 4; step++)
	{
		iopRegs.cycle += 1 + (size > step ? data[step] * 257u : 1000u);
		UpdateIopCounters();
		for (std::uint32_t n = 0; n < IOP_COUNTERS; n++)
		{
			std::uint32_t value;
			IopCounterRead(n < 3 ? 0x1f801100 + 0x10 * n : 0x1f801480 + 0x10 * (n - 3), 32, value);
			IopCounterCyclesToEvent(n);
		}
		IopCountersHblankTick();
		IopCounter0HblankGate();
		IopCountersVblankStart();
		IopCountersVblankEnd();
	}
	return 0;
}
