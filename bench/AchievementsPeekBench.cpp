// The achievements memory read of 1, 2 and 4 bytes, which the client makes for every condition of
// every frame, as a ratio to memcpy moving the same sizes.

#include "BenchMemcpyBaseline.h"

#include "core/Achievements/Achievements.h"
#include "core/Memory/EmulatorMemory.h"
#include "core/Memory/RamSize.h"

#include <benchmark/benchmark.h>

#include <cstring>

namespace
{
	// Addresses spread over RAM and the scratchpad, as a set of conditions would read them.
	constexpr std::uint32_t ADDRESS_COUNT = 64;

	void PeekMemory(benchmark::State& state)
	{
		static const bool reserved = ReserveEmulatorMemory();
		if (!reserved)
		{
			state.SkipWithError("host memory reservation failed");
			return;
		}
		SetEERamSize(0);
		const std::uint32_t count = static_cast<std::uint32_t>(state.range(0));
		std::uint32_t addresses[ADDRESS_COUNT];
		for (std::uint32_t i = 0; i < ADDRESS_COUNT; i++)
			addresses[i] = (i * 0x9E3779B1u) % (EERamSize() + 0x4000 - 8);
		std::uint8_t buffer[8];
		std::uint64_t bytes = 0;
		const BenchThreadClock::time_point start = BenchThreadClock::now();
		for (auto _ : state)
		{
			for (const std::uint32_t address : addresses)
			{
				bytes += Achievements::PeekMemory(address, buffer, count, nullptr);
				benchmark::DoNotOptimize(buffer);
			}
		}
		const double peek_seconds = std::chrono::duration<double>(BenchThreadClock::now() - start).count();

		// The baseline: memcpy of the same sizes from the same places, as many times, in this run.
		const BenchThreadClock::time_point copy_start = BenchThreadClock::now();
		for (benchmark::IterationCount i = 0; i < state.iterations(); i++)
		{
			for (const std::uint32_t address : addresses)
			{
				std::memcpy(buffer, EEmem + address, count);
				benchmark::DoNotOptimize(buffer);
			}
		}
		const double copy_seconds = std::chrono::duration<double>(BenchThreadClock::now() - copy_start).count();
		// Above 1: the read costs that many memcpy calls of its size.
		state.counters["ratio_to_memcpy"] = copy_seconds > 0.0 ? peek_seconds / copy_seconds : 0.0;
		state.SetBytesProcessed(static_cast<std::int64_t>(bytes));
	}
} // namespace

BENCHMARK(PeekMemory)->Arg(1)->Arg(2)->Arg(4);
BENCHMARK_MAIN();
