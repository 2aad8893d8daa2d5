#include "BenchMemcpyBaseline.h"

#include "core/GS/HostCpuFeatures.h"
#include "core/SPU2/Spu2.h"
#include "core/SPU2/Spu2Core.h"
#include "core/SPU2/Spu2Mix.h"
#include "core/SPU2/Spu2Registers.h"
#include "core/IOP/R3000A.h"

#include <cstring>

// The SPU2's per-sample mix, in the processor time of the calling thread.
namespace
{
	void W(std::uint32_t offset, std::uint16_t value)
	{
		Spu2WriteRegister16(0x1F900000 + offset, value);
	}

	// All 48 voices keyed on over looping noise-like blocks, reverb running on both cores.
	void SetUpBusySpu2()
	{
		std::memset(Spu2Cores, 0, sizeof(Spu2Cores));
		std::memset(Spu2SoundRam, 0, sizeof(Spu2SoundRam));
		Spu2ClearBlockCache();
		Spu2CoreReset(Spu2Cores[0], 0);
		Spu2CoreReset(Spu2Cores[1], 1);
		// 64 blocks at 0x10000, the last looping back to the first.
		std::uint32_t x = 12345;
		for (std::uint32_t b = 0; b < 64; b++)
		{
			const std::uint32_t a = 0x10000 + b * 8;
			Spu2SoundRam[a] = static_cast<std::uint16_t>(0x0004 | ((b % 4) << 4) | ((b == 0 ? 4u : (b == 63 ? 3u : 0u)) << 8));
			for (std::uint32_t w = 1; w < 8; w++)
			{
				x = x * 1103515245 + 12345;
				Spu2SoundRam[a + w] = static_cast<std::uint16_t>(x >> 16);
			}
		}
		for (std::uint32_t c = 0; c < 2; c++)
		{
			const std::uint32_t b = c * 0x400;
			for (std::uint32_t v = 0; v < 24; v++)
			{
				W(b + v * 16 + 0, 0x2000);
				W(b + v * 16 + 2, 0x2000);
				W(b + v * 16 + 4, static_cast<std::uint16_t>(0x800 + v * 0x100));
				W(b + v * 16 + 6, 0x000F);
				W(b + v * 16 + 8, 0x0000);
				W(b + 0x1C0 + v * 12 + 0, 0x0001);
				W(b + 0x1C0 + v * 12 + 2, static_cast<std::uint16_t>((v % 8) * 0x40));
			}
			W(b + 0x19A, 0x0080);
			const std::uint32_t area = 0x40000 + c * 0x20000;
			W(b + 0x2E0, static_cast<std::uint16_t>(area >> 16));
			W(b + 0x2E2, 0);
			for (std::uint32_t r = 0; r < 22; r++)
				W(b + 0x2E6 + r * 4, static_cast<std::uint16_t>(0x100 + r * 0x321));
			W(b + 0x33C, static_cast<std::uint16_t>((area + 0xFFFF) >> 16));
			const std::uint32_t s = 0x760 + 0x28 * c;
			W(s + 0, 0x3FFF);
			W(s + 2, 0x3FFF);
			W(s + 4, 0x3000);
			W(s + 6, 0x3000);
			for (std::uint32_t r = 0; r < 10; r++)
				W(s + 0x14 + r * 2, 0x2000);
			W(b + 0x1A0, 0xFFFF);
			W(b + 0x1A2, 0x00FF);
		}
		Spu2ProduceSample();
	}
} // namespace

// samples_per_second: output samples one processor second mixes; realtime_ratio: that over the
// 48,000 a second the console needs.
static void BM_Spu2Mix(benchmark::State& state)
{
	const VectorIsa level = static_cast<VectorIsa>(state.range(0));
	if (!HostCpu::RunsLevel(level, HostCpu::Query()))
	{
		state.SkipWithError("this processor does not run the level");
		return;
	}
	SetUpBusySpu2();
	const Spu2IsaFunctions functions = Spu2IsaFunctionsFor(static_cast<std::uint32_t>(level));
	const BenchThreadClock::time_point start = BenchThreadClock::now();
	for (auto _ : state)
	{
		Spu2SampleCounter++;
		functions.mix();
	}
	const double seconds = std::chrono::duration<double>(BenchThreadClock::now() - start).count();
	if (seconds > 0)
	{
		const double rate = static_cast<double>(state.iterations()) / seconds;
		state.counters["samples_per_second"] = rate;
		state.counters["realtime_ratio"] = rate / 48000.0;
	}
}
BENCHMARK(BM_Spu2Mix)->Arg(0)->Arg(1)->Arg(2)->ArgName("isa");

// A register read whose time base finds no sample due, the common case of guest polling.
// plain_read_ratio: the time of a plain 16-bit array read over the time of one such register read.
static void BM_Spu2IdleRegisterRead(benchmark::State& state)
{
	SetUpBusySpu2();
	Spu2LastSyncCycle = iopRegs.cycle;
	std::uint32_t sink = 0;
	const BenchThreadClock::time_point start = BenchThreadClock::now();
	for (auto _ : state)
	{
		sink += Spu2ReadRegister16(0x1F900344);
		benchmark::DoNotOptimize(sink);
	}
	const double seconds = std::chrono::duration<double>(BenchThreadClock::now() - start).count();

	// The baseline: the same number of reads from a plain array, index kept opaque.
	static std::uint16_t table[1024] = {};
	constexpr int Reads = 20000000;
	std::uint32_t index = 0x344 / 2;
	std::uint32_t plainSink = 0;
	const BenchThreadClock::time_point plainStart = BenchThreadClock::now();
	for (int i = 0; i < Reads; i++)
	{
		benchmark::DoNotOptimize(index);
		plainSink += table[index & 1023];
	}
	benchmark::DoNotOptimize(plainSink);
	const double plainSeconds = std::chrono::duration<double>(BenchThreadClock::now() - plainStart).count();
	if (seconds > 0)
		state.counters["plain_read_ratio"] = (plainSeconds / Reads) / (seconds / static_cast<double>(state.iterations()));
}
BENCHMARK(BM_Spu2IdleRegisterRead);
