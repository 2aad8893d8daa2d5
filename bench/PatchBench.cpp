// The patch system's costs on the paths that run all the time: the dynamic-patch test before each
// compiled instruction, and the continuous pass at every vertical sync. Each is given as a ratio to
// the same number of plain host reads of EE RAM measured in the same run ("read_ratio": 1.0 is as
// fast as the reads, 0.5 twice as slow). With no dynamic patch the baseline is one read.
#include "BenchGuestRam.h"

#include "core/Config/OlvixConfig.h"
#include "core/Memory/EmulatorMemory.h"
#include "core/Memory/vtlb.h"
#include "core/VMManager/Patch/Patch.h"
#include "core/VMManager/Patch/PatchInternal.h"

#include <benchmark/benchmark.h>

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <random>
#include <string>

namespace
{
	constexpr std::uint32_t RAM_VADDR = kvex::bench::GuestRamAddress;
	constexpr std::uint32_t RAM_SPAN = kvex::bench::GuestRamSpan;
	constexpr std::size_t ADDRESSES = 1024;
	constexpr std::size_t WORD_COMMANDS = 1000;

	const std::array<std::uint32_t, ADDRESSES>& Addresses()
	{
		static const std::array<std::uint32_t, ADDRESSES> addresses = [] {
			std::array<std::uint32_t, ADDRESSES> a;
			std::mt19937 rng(11);
			for (std::uint32_t& addr : a)
				addr = RAM_VADDR + (rng() % (RAM_SPAN - 0x100) & ~3u);
			return a;
		}();
		return addresses;
	}

	bool Prepare(benchmark::State& state)
	{
		return kvex::bench::PrepareGuestRam(state);
	}

	using Clock = std::chrono::steady_clock;

	// Plain host reads per second, over the same addresses, measured once.
	double HostReadsPerSecond()
	{
		static const double rate = [] {
			std::size_t reads = 0;
			std::uint32_t sum = 0;
			const Clock::time_point start = Clock::now();
			Clock::duration elapsed{};
			while (elapsed < std::chrono::milliseconds(200))
			{
				for (const std::uint32_t addr : Addresses())
				{
					std::uint32_t value;
					std::memcpy(&value, EEmem + (addr - RAM_VADDR), sizeof(value));
					sum += value;
				}
				benchmark::DoNotOptimize(sum);
				reads += ADDRESSES;
				elapsed = Clock::now() - start;
			}
			return static_cast<double>(reads) / std::chrono::duration<double>(elapsed).count();
		}();
		return rate;
	}

	void ReportRatio(benchmark::State& state, const Clock::time_point start, double readsPerIteration)
	{
		const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
		const double reads = static_cast<double>(state.iterations()) * readsPerIteration;
		if (seconds > 0)
			state.counters["read_ratio"] = reads / seconds / HostReadsPerSecond();
	}
} // namespace

// Patches whose first pattern word does not match, as nearly every instruction sees them.
static void BM_RunDynamicPatchesOn(benchmark::State& state)
{
	if (!Prepare(state))
		return;
	const auto count = static_cast<std::size_t>(state.range(0));
	Patch::DynamicPatchLists& lists = Patch::DynamicPatchListsForTest();
	lists = {};
	for (std::size_t i = 0; i < count; i++)
		lists.active.push_back(Patch::DynamicPatch{{{0, 0xFFFFFFF0u + static_cast<std::uint32_t>(i % 8)}, {4, 0}}, {{0, 0}}});
	std::memset(EEmem, 0, RAM_SPAN);
	HostReadsPerSecond();

	const Clock::time_point start = Clock::now();
	for (auto _ : state)
	{
		for (const std::uint32_t addr : Addresses())
			Patch::RunDynamicPatchesOn(addr);
	}
	ReportRatio(state, start, static_cast<double>(ADDRESSES * std::max<std::size_t>(count, 1)));
	lists = {};
}
BENCHMARK(BM_RunDynamicPatchesOn)->Arg(0)->Arg(4)->Arg(32);

// A continuous pass over word commands whose values are in memory already: one read each.
static void BM_ApplyPatchesContinuous(benchmark::State& state)
{
	if (!Prepare(state))
		return;
	std::string text;
	for (std::size_t i = 0; i < WORD_COMMANDS; i++)
		text += fmt::format("patch=1,EE,{:08X},word,{:X}\n", Addresses()[i], i);
	Patch::ClearAll();
	Patch::ParsePatchLines(Patch::Internal::TheStore().game_groups, text);
	Patch::ActivatePatches(true, false, false, false);
	Patch::ApplyPatchesContinuous();
	HostReadsPerSecond();

	const Clock::time_point start = Clock::now();
	for (auto _ : state)
		Patch::ApplyPatchesContinuous();
	ReportRatio(state, start, static_cast<double>(WORD_COMMANDS));
	Patch::ClearAll();
}
BENCHMARK(BM_ApplyPatchesContinuous);
