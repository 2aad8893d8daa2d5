// 32-bit reads and writes of EE memory through the virtual TLB, on direct pages, with the ratio
// to plain host loads and stores of the same addresses measured in the same run ("host_ratio":
// 1.0 is as fast as the host access, 0.5 twice as slow).
#include "BenchGuestRam.h"

#include "core/Config/OlvixConfig.h"
#include "core/Memory/EmulatorMemory.h"
#include "core/Memory/vtlb.h"

#include <benchmark/benchmark.h>

#include <array>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <random>

namespace
{
	constexpr std::uint32_t RAM_VADDR = kvex::bench::GuestRamAddress;
	constexpr std::uint32_t RAM_SPAN = kvex::bench::GuestRamSpan;
	constexpr std::size_t ADDRESSES = 4096;

	// Word addresses spread over 1 MB of EE RAM, as its kernel segment shows it, the same for every
	// benchmark.
	const std::array<std::uint32_t, ADDRESSES>& Addresses()
	{
		static const std::array<std::uint32_t, ADDRESSES> addresses = [] {
			std::array<std::uint32_t, ADDRESSES> a;
			std::mt19937 rng(7);
			for (std::uint32_t& addr : a)
				addr = RAM_VADDR + (rng() % RAM_SPAN & ~3u);
			return a;
		}();
		return addresses;
	}

	bool Prepare(benchmark::State& state)
	{
		return kvex::bench::PrepareGuestRam(state);
	}

	std::uint32_t HostLoad(std::uint32_t addr)
	{
		std::uint32_t value;
		std::memcpy(&value, EEmem + (addr - RAM_VADDR), sizeof(value));
		return value;
	}

	void HostStore(std::uint32_t addr, std::uint32_t value)
	{
		std::memcpy(EEmem + (addr - RAM_VADDR), &value, sizeof(value));
	}

	using Clock = std::chrono::steady_clock;

	// One pass over the addresses: reads summed, or writes of each address to itself.
	template <bool Vtlb, bool Write>
	void Pass()
	{
		if constexpr (Write)
		{
			for (const std::uint32_t addr : Addresses())
			{
				if constexpr (Vtlb)
					vtlb_WriteVirtual32(addr, addr);
				else
					HostStore(addr, addr);
			}
			benchmark::ClobberMemory();
		}
		else
		{
			std::uint32_t sum = 0;
			for (const std::uint32_t addr : Addresses())
				sum += Vtlb ? vtlb_ReadVirtual32(addr) : HostLoad(addr);
			benchmark::DoNotOptimize(sum);
		}
	}

	// Accesses per second of plain host passes, repeated for 200 ms, measured once per direction.
	template <bool Write>
	double HostAccessesPerSecond()
	{
		static const double rate = [] {
			std::size_t accesses = 0;
			const Clock::time_point start = Clock::now();
			Clock::duration elapsed{};
			while (elapsed < std::chrono::milliseconds(200))
			{
				Pass<false, Write>();
				accesses += ADDRESSES;
				elapsed = Clock::now() - start;
			}
			return static_cast<double>(accesses) / std::chrono::duration<double>(elapsed).count();
		}();
		return rate;
	}

	template <bool Vtlb, bool Write>
	void Access32(benchmark::State& state)
	{
		if (!Prepare(state))
			return;
		const double host_rate = HostAccessesPerSecond<Write>();
		const Clock::time_point start = Clock::now();
		for (auto _ : state)
			Pass<Vtlb, Write>();

		const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
		const double accesses = static_cast<double>(state.iterations()) * ADDRESSES;
		state.SetItemsProcessed(static_cast<std::int64_t>(accesses));
		if (seconds > 0)
			state.counters["host_ratio"] = accesses / seconds / host_rate;
	}
} // namespace

static void BM_HostRead32(benchmark::State& state)
{
	Access32<false, false>(state);
}
BENCHMARK(BM_HostRead32);

static void BM_VtlbRead32(benchmark::State& state)
{
	Access32<true, false>(state);
}
BENCHMARK(BM_VtlbRead32);

static void BM_HostWrite32(benchmark::State& state)
{
	Access32<false, true>(state);
}
BENCHMARK(BM_HostWrite32);

static void BM_VtlbWrite32(benchmark::State& state)
{
	Access32<true, true>(state);
}
BENCHMARK(BM_VtlbWrite32);
