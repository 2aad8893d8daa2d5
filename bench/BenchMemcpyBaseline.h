#pragma once

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <ctime>
#include <map>
#include <vector>

// The processor time the calling thread has used, as a std::chrono clock. Ratios between two
// measurements taken with it compare the work done, not how often a busy machine took the
// processor away.
struct BenchThreadClock
{
	using duration = std::chrono::nanoseconds;
	using rep = duration::rep;
	using period = duration::period;
	using time_point = std::chrono::time_point<BenchThreadClock>;
	static constexpr bool is_steady = true;

	static time_point now()
	{
		timespec ts{};
		clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
		return time_point(duration(static_cast<rep>(ts.tv_sec) * 1000000000 + ts.tv_nsec));
	}
};

// Bytes a second (of the thread's processor time) that memcpy moves between two buffers of this
// size, measured once per size: the baseline a benchmark's ratios are taken to.
inline double BenchMemcpyBytesPerSecond(std::size_t size)
{
	static std::map<std::size_t, double> measured;
	if (auto it = measured.find(size); it != measured.end())
		return it->second;
	std::vector<std::uint8_t> from(size, 1), to(size);
	std::size_t copied = 0;
	const BenchThreadClock::time_point start = BenchThreadClock::now();
	BenchThreadClock::duration elapsed{};
	while (elapsed < std::chrono::milliseconds(250))
	{
		std::memcpy(to.data(), from.data(), size);
		benchmark::ClobberMemory();
		copied += size;
		elapsed = BenchThreadClock::now() - start;
	}
	const double rate = static_cast<double>(copied) / std::chrono::duration<double>(elapsed).count();
	measured[size] = rate;
	return rate;
}
