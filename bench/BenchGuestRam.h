#pragma once

#include "core/Config/OlvixConfig.h"
#include "core/Memory/EmulatorMemory.h"
#include "core/Memory/vtlb.h"

#include <benchmark/benchmark.h>

#include <cstdint>

namespace kvex::bench
{
	// The first MB of EE RAM as the memory benchmarks see it, at its cached virtual address.
	constexpr std::uint32_t GuestRamAddress = 0x80000000;
	constexpr std::uint32_t GuestRamSpan = 0x100000;

	// Reserves the host memory once per process and maps the span above, never released. Views in
	// fast memory make no difference to these paths; without them the set-up is quicker. Skips the
	// benchmark when the memory cannot be reserved.
	inline bool PrepareGuestRam(benchmark::State& state)
	{
		static const bool ready = [] {
			CurrentConfig.Cpu.Recompiler.EnableFastmem = false;
			if (!ReserveEmulatorMemory())
				return false;
			vtlb_ResetTables();
			vtlb_MapPhysicalBlock(EEmem, 0, GuestRamSpan);
			vtlb_MapVirtualRange(GuestRamAddress, 0, GuestRamSpan);
			return true;
		}();
		if (!ready)
			state.SkipWithError("the host memory could not be reserved");
		return ready;
	}
} // namespace kvex::bench
