#pragma once

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <map>
#include <memory>
#include <new>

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

// Two buffers for a copy baseline, from one allocation: the destination starts half a page past
// a page boundary relative to the source. Where two separate heap buffers land is chance, and on
// some hosts glibc's memcpy runs at a tenth of its speed for some placements (a destination 16
// bytes past the source modulo the page size copied 256 KiB at 2 GB/s against 32 on this
// project's Zen 3 machine), which made every ratio taken to such a baseline ten times too high.
class BenchCopyBuffers
{
public:
	BenchCopyBuffers(std::size_t fromBytes, std::size_t toBytes)
		: m_toOffset((fromBytes + PageBytes - 1) / PageBytes * PageBytes + PageBytes / 2)
		, m_storage(static_cast<std::uint8_t*>(std::aligned_alloc(PageBytes, (m_toOffset + toBytes + PageBytes - 1) / PageBytes * PageBytes)))
	{
		if (!m_storage)
			throw std::bad_alloc();
		std::memset(m_storage.get(), 1, fromBytes);
		std::memset(m_storage.get() + m_toOffset, 0, toBytes);
	}

	std::uint8_t* From() { return m_storage.get(); }
	std::uint8_t* To() { return m_storage.get() + m_toOffset; }

private:
	static constexpr std::size_t PageBytes = 4096;
	struct Free
	{
		void operator()(std::uint8_t* p) const { std::free(p); }
	};
	std::size_t m_toOffset;
	std::unique_ptr<std::uint8_t, Free> m_storage;
};

// Bytes a second (of the thread's processor time) that memcpy moves between two buffers of this
// size, measured once per size: the baseline a benchmark's ratios are taken to.
inline double BenchMemcpyBytesPerSecond(std::size_t size)
{
	static std::map<std::size_t, double> measured;
	if (auto it = measured.find(size); it != measured.end())
		return it->second;
	BenchCopyBuffers buffers(size, size);
	std::size_t copied = 0;
	const BenchThreadClock::time_point start = BenchThreadClock::now();
	BenchThreadClock::duration elapsed{};
	while (elapsed < std::chrono::milliseconds(250))
	{
		std::memcpy(buffers.To(), buffers.From(), size);
		benchmark::ClobberMemory();
		copied += size;
		elapsed = BenchThreadClock::now() - start;
	}
	const double rate = static_cast<double>(copied) / std::chrono::duration<double>(elapsed).count();
	measured[size] = rate;
	return rate;
}
