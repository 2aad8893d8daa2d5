// One frame of the achievements runtime with 200 active achievements over a 64 KB guest-memory
// fake, given as a ratio to the same number of plain reads through the same memory callback
// measured in the same run ("read_ratio": 1.0 is as fast as the reads alone, 0.25 four times as
// slow). The reads a frame makes are counted, not assumed.
#include "core/Achievements/RcheevosRuntime.h"

#include <benchmark/benchmark.h>

#include <fmt/format.h>

#include <array>
#include <chrono>
#include <cstdint>
#include <cstring>

namespace
{
	using Clock = std::chrono::steady_clock;
	constexpr std::uint32_t GUEST_BYTES = 0x10000;
	constexpr std::uint32_t ACHIEVEMENTS = 200;

	std::array<std::uint8_t, GUEST_BYTES> s_guest{};
	std::uint64_t s_reads = 0;

	std::uint32_t ReadGuest(std::uint32_t address, std::uint8_t* buffer, std::uint32_t count)
	{
		s_reads++;
		if (address >= GUEST_BYTES || count > GUEST_BYTES - address)
			return 0;
		std::memcpy(buffer, s_guest.data() + address, count);
		return count;
	}

	const RcheevosRuntime::MemoryReader& Reader()
	{
		static const RcheevosRuntime::MemoryReader reader = ReadGuest;
		return reader;
	}

	// Plain reads per second through the callback, over the addresses the achievements use.
	double PlainReadsPerSecond()
	{
		static const double rate = [] {
			std::uint64_t reads = 0;
			std::uint32_t sum = 0;
			const Clock::time_point start = Clock::now();
			Clock::duration elapsed{};
			while (elapsed < std::chrono::milliseconds(200))
			{
				for (std::uint32_t i = 0; i < ACHIEVEMENTS * 2; i++)
				{
					std::uint8_t value[2];
					Reader()((i * 97) % (GUEST_BYTES - 2), value, i % 2 ? 2 : 1);
					sum += value[0];
				}
				benchmark::DoNotOptimize(sum);
				reads += ACHIEVEMENTS * 2;
				elapsed = Clock::now() - start;
			}
			return static_cast<double>(reads) / std::chrono::duration<double>(elapsed).count();
		}();
		return rate;
	}
} // namespace

static void BM_AchievementsDoFrame(benchmark::State& state)
{
	RcheevosRuntime runtime;
	for (std::uint32_t i = 0; i < ACHIEVEMENTS; i++)
	{
		// A byte compare with a hit target and a 16-bit delta compare: the usual shape.
		const std::uint32_t a = (2 * i * 97) % (GUEST_BYTES - 2);
		const std::uint32_t b = ((2 * i + 1) * 97) % (GUEST_BYTES - 2);
		const std::string definition = fmt::format("0xH{:04x}=1.100._d0x {:04x}<0x {:04x}", a, b, b);
		if (runtime.ActivateAchievement(i + 1, definition) != 0)
		{
			state.SkipWithError("an achievement definition was refused");
			return;
		}
	}
	PlainReadsPerSecond();
	s_reads = 0;
	runtime.DoFrame(Reader());
	const std::uint64_t reads_per_frame = s_reads;

	const Clock::time_point start = Clock::now();
	for (auto _ : state)
		benchmark::DoNotOptimize(runtime.DoFrame(Reader()));
	const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
	state.counters["reads_per_frame"] = static_cast<double>(reads_per_frame);
	if (seconds > 0)
		state.counters["read_ratio"] =
			static_cast<double>(state.iterations()) * static_cast<double>(reads_per_frame) / seconds / PlainReadsPerSecond();
}
BENCHMARK(BM_AchievementsDoFrame);
