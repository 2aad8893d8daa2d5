#pragma once

#include <chrono>
#include <ctime>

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
