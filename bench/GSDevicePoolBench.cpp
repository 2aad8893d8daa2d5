// The device's texture pool against making textures: a pool of 300 render targets of distinct
// sizes on the null device, and per iteration one target fetched from it and returned. The
// baseline, measured in the same run, makes a texture of the same size with MakeSurface and
// deletes it. "make_ratio" is how many pool round trips take the time of one make and delete.
#include "core/GS/Renderers/Null/GSDeviceNull.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <vector>

namespace
{
	using Clock = std::chrono::steady_clock;

	constexpr int32_t kPoolSize = 300;
	constexpr int32_t kWidth = 640;
	constexpr int32_t kHeight = 448;

	// Makes and deletes per second of a kWidth x kHeight target, measured once.
	double MakeAndDeletePerSecond()
	{
		static const double rate = [] {
			GSDeviceNull device;
			uint64_t made = 0;
			const Clock::time_point start = Clock::now();
			Clock::duration elapsed{};
			while (elapsed < std::chrono::milliseconds(300))
			{
				GSTexture* texture = device.MakeSurface(KindRenderTarget, kWidth, kHeight, 1, GSTextureFormat::RGBA8);
				benchmark::DoNotOptimize(texture);
				delete texture;
				made++;
				elapsed = Clock::now() - start;
			}
			return static_cast<double>(made) / std::chrono::duration<double>(elapsed).count();
		}();
		return rate;
	}

	void Report(benchmark::State& state, Clock::time_point start)
	{
		const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
		state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
		if (seconds > 0)
			state.counters["make_ratio"] = static_cast<double>(state.iterations()) / seconds / MakeAndDeletePerSecond();
	}
} // namespace

static void BM_MakeSurfaceAndDelete(benchmark::State& state)
{
	GSDeviceNull device;
	const Clock::time_point start = Clock::now();
	for (auto _ : state)
	{
		GSTexture* texture = device.MakeSurface(KindRenderTarget, kWidth, kHeight, 1, GSTextureFormat::RGBA8);
		benchmark::DoNotOptimize(texture);
		delete texture;
	}
	Report(state, start);
}
BENCHMARK(BM_MakeSurfaceAndDelete);

// Argument 0 fetches the target returned longest ago, so each fetch walks the whole list;
// argument 1 the one returned last, found first.
static void BM_PoolFetchAndReturn(benchmark::State& state)
{
	GSDeviceNull device;
	std::vector<GSTexture*> targets;
	for (int32_t i = 0; i < kPoolSize; i++)
		targets.push_back(device.FetchRenderTarget(kWidth + i, kHeight, GSTextureFormat::RGBA8, false, true));
	for (GSTexture* texture : targets)
		device.ReturnTextureToPool(texture);

	const bool newest = state.range(0) != 0;
	int32_t next = 0;
	const Clock::time_point start = Clock::now();
	for (auto _ : state)
	{
		const int32_t width = kWidth + (newest ? kPoolSize - 1 : next);
		GSTexture* texture = device.FetchRenderTarget(width, kHeight, GSTextureFormat::RGBA8, false, true);
		benchmark::DoNotOptimize(texture);
		device.ReturnTextureToPool(texture);
		next = next + 1 == kPoolSize ? 0 : next + 1;
	}
	Report(state, start);
	if (device.PooledTextureCount() != kPoolSize)
		state.SkipWithError("the pool lost or gained textures");
	device.Teardown();
}
BENCHMARK(BM_PoolFetchAndReturn)->Arg(0)->Arg(1);
