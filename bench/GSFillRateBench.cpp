#include "FillRateBenchScene.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <memory>

// Fill rate of one rasterizer on the calling thread, in Mpixel/s: the generated draw-scanline and
// setup functions beside the reference route (the same draws through the same level's reference
// functions) in the same run, alternating draw by draw, with their ratio. Solid sprites are filled
// by FillMaskedRect on both routes; they are reported apart, without a ratio. Textured rows sample
// a repeating 256 x 256 texture: bilinear, trilinear (two levels) and palettized. The AVX2 level
// steps eight pixels; the SSE4 level four, as this processor runs it (with AVX) and as one without
// AVX would (legacy SSE code).

using namespace FillRateBenchScene;

namespace
{
	void BM_FillRate(benchmark::State& state, Scene scene)
	{
		if (!Runnable(state, scene.level))
			return;
		FillBench bench(scene);
		// The four-pixel code of a processor without AVX: the record without it.
		HostCpuFeatures withoutAvx = GetHostCpuFeatures();
		withoutAvx.vectorIsa = VectorIsa::SSE4;
		GSCodeGenerators::SetFeaturesForTest(scene.level == Level::Sse4WithoutAvx ? &withoutAvx : nullptr);
		// Two fronts sharing the code region: the one made first notices the second one's rewind at
		// its first draw and generates after it.
		const auto create = [&] {
			return std::unique_ptr<IRasterizer>(
				scene.level == Level::Avx2 ? isa_avx2::GSRasterizerList::Create(0) : isa_sse4::GSRasterizerList::Create(0));
		};
		std::unique_ptr<IRasterizer> reference = create();
		std::unique_ptr<IRasterizer> generated = create();

		using Clock = std::chrono::steady_clock;
		double generatedSeconds = 0, referenceSeconds = 0;
		int64_t generatedPixels = 0, referencePixels = 0;
		for (auto _ : state)
		{
			auto start = Clock::now();
			generatedPixels += bench.Draw(*generated, false, scene.level);
			auto middle = Clock::now();
			referencePixels += bench.Draw(*reference, true, scene.level);
			auto end = Clock::now();
			generatedSeconds += std::chrono::duration<double>(middle - start).count();
			referenceSeconds += std::chrono::duration<double>(end - middle).count();
		}

		const double generatedRate = generatedSeconds > 0 ? static_cast<double>(generatedPixels) / generatedSeconds / 1e6 : 0;
		const double referenceRate = referenceSeconds > 0 ? static_cast<double>(referencePixels) / referenceSeconds / 1e6 : 0;
		state.counters["generated_Mpx/s"] = generatedRate;
		state.counters["reference_Mpx/s"] = referenceRate;
		// A solid sprite never reaches the scanline functions: no ratio to report.
		const bool solid = scene.prim == GSPrimClass::Sprite && scene.shading == Shading::Flat;
		if (!solid && referenceRate > 0)
			state.counters["ratio"] = generatedRate / referenceRate;
		state.SetItemsProcessed(generatedPixels + referencePixels);
		GSCodeGenerators::SetFeaturesForTest(nullptr);
	}

	Scene AtLevel(Scene scene, Level level)
	{
		scene.level = level;
		return scene;
	}
} // namespace

BENCHMARK_CAPTURE(BM_FillRate, SolidSprite64, Scene{GSPrimClass::Sprite, 64, 16, Shading::Flat})->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_FillRate, SolidSpriteFullScreen, Scene{GSPrimClass::Sprite, 0, 1, Shading::Flat})->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_FillRate, BlendedDepthSprite64, Scene{GSPrimClass::Sprite, 64, 16, Shading::BlendedDepthTested})
	->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_FillRate, BlendedDepthSpriteFullScreen, Scene{GSPrimClass::Sprite, 0, 1, Shading::BlendedDepthTested})
	->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_FillRate, BilinearSprite64, Scene{GSPrimClass::Sprite, 64, 16, Shading::Bilinear})->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_FillRate, BilinearSpriteFullScreen, Scene{GSPrimClass::Sprite, 0, 1, Shading::Bilinear})
	->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_FillRate, PalettizedSprite64, Scene{GSPrimClass::Sprite, 64, 16, Shading::Palettized})
	->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_FillRate, FlatTriangle30, Scene{GSPrimClass::Triangle, 8, 512, Shading::Flat})->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_FillRate, FlatTriangleHalfScreen, Scene{GSPrimClass::Triangle, 0, 1, Shading::Flat})
	->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_FillRate, BlendedDepthTriangle30, Scene{GSPrimClass::Triangle, 8, 512, Shading::BlendedDepthTested})
	->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_FillRate, BlendedDepthTriangleHalfScreen, Scene{GSPrimClass::Triangle, 0, 1, Shading::BlendedDepthTested})
	->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_FillRate, BilinearTriangle30, Scene{GSPrimClass::Triangle, 8, 512, Shading::Bilinear})
	->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_FillRate, BilinearTriangleHalfScreen, Scene{GSPrimClass::Triangle, 0, 1, Shading::Bilinear})
	->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_FillRate, TrilinearTriangleHalfScreen, Scene{GSPrimClass::Triangle, 0, 1, Shading::Trilinear})
	->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_FillRate, PalettizedTriangleHalfScreen, Scene{GSPrimClass::Triangle, 0, 1, Shading::Palettized})
	->Unit(benchmark::kMicrosecond);

// The four-pixel level: flat, bilinear and blended + depth-tested sprites and triangles, with and
// without AVX.
#define KVEX_FOUR_PIXEL_ROWS(suffix, level) \
	BENCHMARK_CAPTURE(BM_FillRate, BlendedDepthSprite64##suffix, AtLevel(Scene{GSPrimClass::Sprite, 64, 16, Shading::BlendedDepthTested}, level)) \
		->Unit(benchmark::kMicrosecond); \
	BENCHMARK_CAPTURE(BM_FillRate, BilinearSprite64##suffix, AtLevel(Scene{GSPrimClass::Sprite, 64, 16, Shading::Bilinear}, level)) \
		->Unit(benchmark::kMicrosecond); \
	BENCHMARK_CAPTURE(BM_FillRate, FlatTriangle30##suffix, AtLevel(Scene{GSPrimClass::Triangle, 8, 512, Shading::Flat}, level)) \
		->Unit(benchmark::kMicrosecond); \
	BENCHMARK_CAPTURE(BM_FillRate, FlatTriangleHalfScreen##suffix, AtLevel(Scene{GSPrimClass::Triangle, 0, 1, Shading::Flat}, level)) \
		->Unit(benchmark::kMicrosecond); \
	BENCHMARK_CAPTURE(BM_FillRate, BlendedDepthTriangle30##suffix, \
		AtLevel(Scene{GSPrimClass::Triangle, 8, 512, Shading::BlendedDepthTested}, level)) \
		->Unit(benchmark::kMicrosecond); \
	BENCHMARK_CAPTURE(BM_FillRate, BilinearTriangle30##suffix, AtLevel(Scene{GSPrimClass::Triangle, 8, 512, Shading::Bilinear}, level)) \
		->Unit(benchmark::kMicrosecond); \
	BENCHMARK_CAPTURE(BM_FillRate, BilinearTriangleHalfScreen##suffix, \
		AtLevel(Scene{GSPrimClass::Triangle, 0, 1, Shading::Bilinear}, level)) \
		->Unit(benchmark::kMicrosecond); \
	BENCHMARK_CAPTURE(BM_FillRate, TrilinearTriangleHalfScreen##suffix, \
		AtLevel(Scene{GSPrimClass::Triangle, 0, 1, Shading::Trilinear}, level)) \
		->Unit(benchmark::kMicrosecond); \
	BENCHMARK_CAPTURE(BM_FillRate, PalettizedTriangleHalfScreen##suffix, \
		AtLevel(Scene{GSPrimClass::Triangle, 0, 1, Shading::Palettized}, level)) \
		->Unit(benchmark::kMicrosecond)

KVEX_FOUR_PIXEL_ROWS(_Sse4WithAvx, Level::Sse4WithAvx);
KVEX_FOUR_PIXEL_ROWS(_Sse4WithoutAvx, Level::Sse4WithoutAvx);
