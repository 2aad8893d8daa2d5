// Symbol database lookups on 100,000 functions: by handle, by covered address, and absorbing a
// whole database, each with the ratio to std::map::upper_bound over the same addresses measured
// in the same run ("map_ratio": 1.0 is as many operations a second as the map's lookups, 0.5
// half as many).
#include "BenchMemcpyBaseline.h"

#include "ccc/symbol_database.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <map>
#include <random>
#include <vector>

namespace
{
	constexpr std::uint32_t FUNCTIONS = 100000;
	// Spacing equals the size given to each function, so the functions leave no gaps: 100,000 of
	// them cover 0 to 6,399,999 when the base is 0.
	constexpr std::uint32_t FUNCTION_SPACING = 0x40;
	constexpr std::uint32_t LOOKUPS = 4096;

	// Functions of 0x40 bytes laid end to end, as an import leaves them.
	void Fill(ccc::SymbolDatabase& database, std::uint32_t base)
	{
		const ccc::SymbolHandle<ccc::SymbolSource> source = *database.source_for_name("Bench");
		for (std::uint32_t i = 0; i < FUNCTIONS; i++)
		{
			ccc::Function* function =
				*database.functions.add("f" + std::to_string(i), base + i * FUNCTION_SPACING, source, nullptr);
			// The size is what makes a function cover more than its start: with base 0, function 1
			// covers 0x40 to 0x7F.
			function->set_size(FUNCTION_SPACING);
		}
	}

	const std::vector<std::uint32_t>& LookupAddresses()
	{
		static const std::vector<std::uint32_t> addresses = [] {
			std::vector<std::uint32_t> a(LOOKUPS);
			std::mt19937 rng(11);
			// The fixed seed gives each benchmark and the map baseline the same addresses. The
			// remainder keeps them below 6,400,000, so each one falls inside a function filled
			// from base 0.
			for (std::uint32_t& address : a)
				address = rng() % (FUNCTIONS * FUNCTION_SPACING);
			return a;
		}();
		return addresses;
	}

	// Lookups a second of std::map::upper_bound over the functions' start addresses, measured once.
	double MapLookupsPerSecond()
	{
		// The initialiser runs on the first call only, and later calls return the stored rate. The
		// benchmarks call this before starting their clocks, so the 250 ms spent here stay out of
		// their figures.
		static const double rate = [] {
			std::map<std::uint32_t, std::uint32_t> map;
			for (std::uint32_t i = 0; i < FUNCTIONS; i++)
				map.emplace(i * FUNCTION_SPACING, i);
			std::size_t lookups = 0;
			const BenchThreadClock::time_point start = BenchThreadClock::now();
			BenchThreadClock::duration elapsed{};
			while (elapsed < std::chrono::milliseconds(250))
			{
				std::uint32_t sum = 0;
				// upper_bound finds the first start above the address, and the entry before it is
				// the covering function: 0x7F finds 0x80 and steps back to 0x40, value 1. The key
				// 0 guarantees that there is an entry to step back to.
				for (const std::uint32_t address : LookupAddresses())
					sum += std::prev(map.upper_bound(address))->second;
				benchmark::DoNotOptimize(sum);
				lookups += LOOKUPS;
				elapsed = BenchThreadClock::now() - start;
			}
			return static_cast<double>(lookups) / std::chrono::duration<double>(elapsed).count();
		}();
		return rate;
	}

	ccc::SymbolDatabase& Filled()
	{
		// Built once and shared by the two lookup benchmarks, which only read it.
		static ccc::SymbolDatabase database = [] {
			ccc::SymbolDatabase d;
			Fill(d, 0);
			return d;
		}();
		return database;
	}

	void Report(benchmark::State& state, double operations, BenchThreadClock::duration elapsed)
	{
		state.SetItemsProcessed(static_cast<std::int64_t>(operations));
		const double seconds = std::chrono::duration<double>(elapsed).count();
		if (seconds > 0)
			state.counters["map_ratio"] = operations / seconds / MapLookupsPerSecond();
	}
} // namespace

static void BM_FindByHandle(benchmark::State& state)
{
	ccc::SymbolDatabase& database = Filled();
	const std::uint32_t first = database.functions.symbol_at(0).raw_handle();
	(void)MapLookupsPerSecond();
	const BenchThreadClock::time_point start = BenchThreadClock::now();
	for (auto _ : state)
	{
		std::uint32_t sum = 0;
		// Relies on handles being consecutive in the order Fill added the functions: address 0x85
		// / 0x40 is 2, so the handle is first + 2.
		for (const std::uint32_t address : LookupAddresses())
			sum += database.functions.find_by_handle(ccc::SymbolHandle<ccc::Function>(first + address / FUNCTION_SPACING))->size();
		benchmark::DoNotOptimize(sum);
	}
	Report(state, static_cast<double>(state.iterations()) * LOOKUPS, BenchThreadClock::now() - start);
}
BENCHMARK(BM_FindByHandle);

static void BM_AnySymbolOverlapping(benchmark::State& state)
{
	ccc::SymbolDatabase& database = Filled();
	(void)MapLookupsPerSecond();
	const BenchThreadClock::time_point start = BenchThreadClock::now();
	for (auto _ : state)
	{
		std::uint32_t sum = 0;
		// The result is dereferenced directly, which depends on the database being filled from 0
		// without gaps.
		for (const std::uint32_t address : LookupAddresses())
			sum += database.any_symbol_overlapping(address, ccc::ALL_SYMBOL_KINDS)->address();
		benchmark::DoNotOptimize(sum);
	}
	Report(state, static_cast<double>(state.iterations()) * LOOKUPS, BenchThreadClock::now() - start);
}
BENCHMARK(BM_AnySymbolOverlapping);

// Absorbing 100,000 functions into a database of 100,000: one operation is one absorbed symbol.
static void BM_Absorb(benchmark::State& state)
{
	(void)MapLookupsPerSecond();
	// Sums the absorb calls alone, leaving out the filling and clearing around them.
	BenchThreadClock::duration elapsed{};
	for (auto _ : state)
	{
		state.PauseTiming();
		ccc::SymbolDatabase target;
		ccc::SymbolDatabase other;
		Fill(target, 0);
		// Starts where target's last function ends, so no addresses overlap. Both databases are
		// rebuilt in each iteration because absorb consumes one and grows the other.
		Fill(other, FUNCTIONS * FUNCTION_SPACING);
		state.ResumeTiming();
		const BenchThreadClock::time_point start = BenchThreadClock::now();
		target.absorb(std::move(other));
		elapsed += BenchThreadClock::now() - start;
		benchmark::DoNotOptimize(target.size_signature());
		state.PauseTiming();
		// Emptied while timing is paused, since target's destructor runs only after ResumeTiming.
		target.clear_all();
		state.ResumeTiming();
	}
	Report(state, static_cast<double>(state.iterations()) * FUNCTIONS, elapsed);
}
BENCHMARK(BM_Absorb)->Unit(benchmark::kMillisecond);
