#include "core/GS/GSLocalMemory.h"
#include "core/GS/GSPsmTable.h"
#include "core/GS/Renderers/HW/GSTextureCache.h"
#include "core/GS/Renderers/HW/GSTextureCacheHost.h"
#include "core/GS/Renderers/HW/GSTextureCacheSurfaces.h"

#include <benchmark/benchmark.h>

#include <memory>

// The texture cache's block searches run for every draw that samples a target; the memo must make
// a repeated one a single look-up. Compare a search run every time (the memo emptied) with the
// memoised answer, and time the marking of a target for a write in another layout.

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
