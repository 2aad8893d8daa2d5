#include "core/GS/Memory/GSLocalMemory.h"
#include "core/GS/Memory/GSPsmTable.h"
#include "core/GS/Renderers/HW/TextureCache/GSTextureCache.h"
#include "core/GS/Renderers/HW/TextureCache/GSTextureCacheHost.h"
#include "core/GS/Renderers/HW/TextureCache/GSTextureCacheSurfaces.h"
#include "core/GS/Renderers/Null/GSDeviceNull.h"

#include "BenchMemcpyBaseline.h"

#include <benchmark/benchmark.h>
#include <xxhash.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <random>
#include <unordered_map>
#include <utility>
#include <vector>

// The texture cache's block searches run for every draw that samples a target; the memo must make
// a repeated one a single look-up. Compare a search run every time (the memo emptied) with the
// memoised answer, and time the marking of a target for a write in another layout. The target
// lookup runs twice a draw: it is measured against a hash-map find of a 64-bit key.

namespace
{
	class BenchHost : public GSTextureCacheHost
	{
	public:
		GSLocalMemory memory;
		OlvixConfig::GraphicsOptions options;

		GSLocalMemory& LocalMemory() override { return memory; }
		const OlvixConfig::GraphicsOptions& Options() const override { return options; }
		float UpscaleMultiplier() const override { return 1.0f; }
		uint64_t DrawCounter() const override { return 0; }
		std::vector<GSTransferRecord>& TransferRecords() override { return transfers; }

		std::vector<GSTransferRecord> transfers;
	};

	BenchHost& Host()
	{
		static BenchHost host;
		return host;
	}

	// A source four rows of blocks into a 640 pixel wide destination, at a block offset.
	GSRect Translate(GSTextureCache& cache)
	{
		const uint32_t block = GSPsmInfoFor(GSPsm::C_32).BlockAt(328, 232, 0x0, 10);
		return cache.TranslateRectBetweenFormats(0x0, 0x117F, 10, GSPsm::C_32, {0, 0, 640, 448}, block, GSPsm::C_32, 10,
			{0, 0, 64, 32}, true);
	}
} // namespace

static void BM_TranslateSearchEveryTime(benchmark::State& state)
{
	std::unique_ptr<GSTextureCache> cache = GSTextureCache::Create(Host(), nullptr, 4096);
	for (auto _ : state)
	{
		cache->OffsetQueries().Clear();
		benchmark::DoNotOptimize(Translate(*cache));
	}
}
BENCHMARK(BM_TranslateSearchEveryTime);

static void BM_TranslateMemoised(benchmark::State& state)
{
	std::unique_ptr<GSTextureCache> cache = GSTextureCache::Create(Host(), nullptr, 4096);
	Translate(*cache);
	for (auto _ : state)
		benchmark::DoNotOptimize(Translate(*cache));
}
BENCHMARK(BM_TranslateMemoised);

// A 64 x 64 16-bit write into a 640 x 448 32-bit target; the argument says whether the write
// shares the target's layout (the single-rectangle path) or not (the block walk).
static void BM_DirtyTargetForWrite(benchmark::State& state)
{
	std::unique_ptr<GSTextureCache> cache = GSTextureCache::Create(Host(), nullptr, 4096);
	GIFRegTEX0 TEX0{};
	TEX0.TBW = 10;
	TEX0.PSM = GSPsm::C_32;
	GSTextureCache::Target target(TEX0, GSTextureCache::ColorTarget);
	target.gs_size = {640, 448};
	target.ExtendValidArea({0, 0, 640, 448}, false);
	const uint32_t psm = state.range(0) ? GSPsm::C_24 : GSPsm::C_16;
	for (auto _ : state)
	{
		target.dirty_areas.Clear();
		cache->DirtyTargetForWrite(0x0, 10, psm, target, {128, 64, 192, 128});
		benchmark::DoNotOptimize(target.dirty_areas.Size());
	}
}
BENCHMARK(BM_DirtyTargetForWrite)->Arg(1)->Arg(0);

namespace
{
	// Finds per second (of the thread's processor time) of a 64-bit key in a map of 4096 entries,
	// measured once: the baseline of the lookup's ratio.
	double MapFindsPerSecond()
	{
		static const double rate = [] {
			std::unordered_map<uint64_t, uint64_t> map;
			std::mt19937_64 random(57);
			std::vector<uint64_t> keys;
			for (int i = 0; i < 4096; i++)
			{
				keys.push_back(random());
				map.emplace(keys.back(), static_cast<uint64_t>(i));
			}
			uint64_t finds = 0;
			const BenchThreadClock::time_point start = BenchThreadClock::now();
			BenchThreadClock::duration elapsed{};
			while (elapsed < std::chrono::milliseconds(250))
			{
				for (int i = 0; i < 1024; i++)
					benchmark::DoNotOptimize(map.find(keys[(finds + static_cast<uint64_t>(i) * 7) & 4095]));
				finds += 1024;
				elapsed = BenchThreadClock::now() - start;
			}
			return static_cast<double>(finds) / std::chrono::duration<double>(elapsed).count();
		}();
		return rate;
	}
} // namespace

// Forty colour targets at other bases and the wanted one either first in the list (argument 0) or
// behind all of them (argument 40). The lookup is not a use, so the list keeps its order.
static void BM_FindOrCreateTarget(benchmark::State& state)
{
	GSDeviceNull device;
	GSDevice* const previous = std::exchange(GSActiveDevice, &device);
	{
		std::unique_ptr<GSTextureCache> cache = GSTextureCache::Create(Host(), nullptr, 4096);
		const int64_t depth = state.range(0);
		auto add = [&](uint32_t bp) {
			GIFRegTEX0 TEX0{};
			TEX0.TBP0 = bp;
			TEX0.TBW = 10;
			TEX0.PSM = GSPsm::C_32;
			GSTextureCache::Target* t =
				GSTextureCache::Target::Allocate(*cache, TEX0, 640, 448, 1.0f, GSTextureCache::ColorTarget, false);
			t->ExtendValidArea({0, 0, 640, 448}, false);
			t->color_channels_ok = 1;
			t->alpha_lo_nibble_ok = t->alpha_hi_nibble_ok = 1;
		};
		// Allocate puts each new target first: the wanted one goes in first to end up last.
		if (depth != 0)
			add(0x0);
		for (uint32_t i = 1; i <= 40; i++)
			add(i * 0x100);
		if (depth == 0)
			add(0x0);

		GSTextureCache::TargetLookup lookup;
		lookup.tex0.TBW = 10;
		lookup.tex0.PSM = GSPsm::C_32;
		lookup.size = {640, 448};
		lookup.draw_rect = {0, 0, 64, 64};
		const BenchThreadClock::time_point start = BenchThreadClock::now();
		for (auto _ : state)
			benchmark::DoNotOptimize(cache->FindOrCreateTarget(lookup));
		const double seconds = std::chrono::duration<double>(BenchThreadClock::now() - start).count();
		state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
		if (seconds > 0)
			state.counters["map_find_ratio"] = static_cast<double>(state.iterations()) / seconds / MapFindsPerSecond();
	}
	GSActiveDevice = previous;
}
BENCHMARK(BM_FindOrCreateTarget)->Arg(0)->Arg(40);

// The common case of a textured draw: the same texture looked up again unchanged, one walk of its
// page's list. Measured against the same hash-map find.
static void BM_FindOrCreateSourceUnchanged(benchmark::State& state)
{
	GSDeviceNull device;
	GSDevice* const previous = std::exchange(GSActiveDevice, &device);
	{
		BenchHost& host = Host();
		host.options.texture_preloading = 0;
		std::unique_ptr<GSTextureCache> cache = GSTextureCache::Create(host, nullptr);
		GIFRegTEX0 TEX0{};
		TEX0.TBW = 4;
		TEX0.PSM = GSPsm::C_32;
		TEX0.TW = 8;
		TEX0.TH = 8;
		GIFRegCLAMP CLAMP{};
		CLAMP.WMS = 1;
		CLAMP.WMT = 1;
		GIFRegFRAME frame{};
		frame.FBP = 0x100;
		// Other textures on the same page list, looked up before the measured one.
		for (uint32_t i = 1; i <= 8; i++)
		{
			GIFRegTEX0 other = TEX0;
			other.TH = 8 - (i & 3);
			other.TW = 8 - (i >> 2);
			cache->FindOrCreateSource(true, other, {}, CLAMP, {0, 0, 16, 16}, nullptr, false, false, frame, true, true);
		}
		const GSRect rect = {0, 0, 256, 256};
		cache->FindOrCreateSource(true, TEX0, {}, CLAMP, rect, nullptr, false, false, frame, true, true);

		const BenchThreadClock::time_point start = BenchThreadClock::now();
		for (auto _ : state)
			benchmark::DoNotOptimize(cache->FindOrCreateSource(true, TEX0, {}, CLAMP, rect, nullptr, false, false, frame, true, true));
		const double seconds = std::chrono::duration<double>(BenchThreadClock::now() - start).count();
		state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
		if (seconds > 0)
			state.counters["map_find_ratio"] = static_cast<double>(state.iterations()) / seconds / MapFindsPerSecond();
	}
	GSActiveDevice = previous;
}
BENCHMARK(BM_FindOrCreateSourceUnchanged);

namespace
{
	// Bytes per second of XXH3 over one contiguous buffer of the given size, measured once per size.
	double ContiguousHashBytesPerSecond(size_t bytes)
	{
		static std::unordered_map<size_t, double> rates;
		if (const auto it = rates.find(bytes); it != rates.end())
			return it->second;
		std::vector<uint8_t> data(bytes);
		for (size_t i = 0; i < bytes; i++)
			data[i] = static_cast<uint8_t>(i * 131 + (i >> 9));
		uint64_t rounds = 0;
		const BenchThreadClock::time_point start = BenchThreadClock::now();
		BenchThreadClock::duration elapsed{};
		while (elapsed < std::chrono::milliseconds(250))
		{
			benchmark::DoNotOptimize(XXH3_64bits(data.data(), data.size()));
			rounds++;
			elapsed = BenchThreadClock::now() - start;
		}
		return rates[bytes] = static_cast<double>(rounds * bytes) / std::chrono::duration<double>(elapsed).count();
	}
} // namespace

// The hash-cache key of a 512 x 512 texture: C_32 (argument 0, raw blocks straight from memory)
// and P_8 (argument 1, indices through the scratch buffer), against XXH3 over as many contiguous
// bytes as the key hashes.
static void BM_HashCacheKey(benchmark::State& state)
{
	BenchHost& host = Host();
	std::unique_ptr<GSTextureCache> cache = GSTextureCache::Create(host, nullptr);
	for (size_t i = 0; i < GSLocalMemory::MemorySize; i++)
		host.memory.vm8()[i] = static_cast<uint8_t>(i * 2654435761u >> 13);
	const bool indexed = state.range(0) != 0;
	GIFRegTEX0 TEX0{};
	TEX0.TBW = 8;
	TEX0.PSM = indexed ? GSPsm::P_8 : GSPsm::C_32;
	TEX0.TW = 9;
	TEX0.TH = 9;
	const size_t bytes = size_t{512} * 512 * (indexed ? 1 : 4);
	uint32_t clut[256];
	for (uint32_t i = 0; i < 256; i++)
		clut[i] = i * 0x01010101u;

	const BenchThreadClock::time_point start = BenchThreadClock::now();
	for (auto _ : state)
		benchmark::DoNotOptimize(GSTextureCache::HashCacheKey::Compute(*cache, TEX0, {}, indexed ? clut : nullptr, {}));
	const double seconds = std::chrono::duration<double>(BenchThreadClock::now() - start).count();
	state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes));
	if (seconds > 0)
		state.counters["xxh3_ratio"] =
			static_cast<double>(state.iterations() * bytes) / seconds / ContiguousHashBytesPerSecond(bytes);
}
BENCHMARK(BM_HashCacheKey)->Arg(0)->Arg(1);
