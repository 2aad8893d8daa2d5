// The vertex trace's finders of each vector ISA level on a 60,000-index triangle draw, in vertices
// a second, with the ratio to the scalar walk over the same draw measured in the same run
// ("scalar_ratio": 2.0 is twice as fast as the scalar walk).
#include "core/GS/HostCpuFeatures.h"
#include "core/GS/Renderers/HW/GSVertexTrace.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <map>
#include <random>
#include <vector>

namespace
{
	constexpr uint32_t kIndexCount = 60000;
	constexpr uint32_t kVertexCount = 12000;

	struct Level
	{
		const char* name;
		VectorIsa level;
	};

	const Level kLevels[] = {
		{"sse4", VectorIsa::SSE4},
		{"avx", VectorIsa::AVX},
		{"avx2", VectorIsa::AVX2},
	};

	bool Runs(VectorIsa level)
	{
		static const HostCpuReport cpu = HostCpu::Query();
		return HostCpu::RunsLevel(level, cpu);
	}

	// A triangle list over a strip-like mesh: neighbouring indices reuse nearby vertices, as a
	// real model's do.
	struct Draw
	{
		std::vector<GSGuestVertex> vertices;
		std::vector<uint16_t> indices;

		Draw()
		{
			std::mt19937 rng(7);
			std::uniform_real_distribution<float> st(0.0f, 1.0f);
			std::uniform_real_distribution<float> q(0.25f, 4.0f);
			vertices.resize(kVertexCount);
			for (GSGuestVertex& v : vertices)
			{
				v.S = st(rng);
				v.T = st(rng);
				v.Q = q(rng);
				v.R = static_cast<uint8_t>(rng());
				v.G = static_cast<uint8_t>(rng());
				v.B = static_cast<uint8_t>(rng());
				v.A = static_cast<uint8_t>(rng());
				v.XY = static_cast<uint32_t>(rng() & 0x7FFF7FFF);
				v.Z = static_cast<uint32_t>(rng());
				v.UV = static_cast<uint32_t>(rng() & 0x3FFF3FFF);
				v.FOG = rng() & 0xFF;
			}
			indices.resize(kIndexCount);
			for (uint32_t i = 0; i < kIndexCount; i++)
				indices[i] = static_cast<uint16_t>((i / 3 + i % 3 + (rng() % 4)) % kVertexCount);
		}
	};

	const Draw& TheDraw()
	{
		static const Draw draw;
		return draw;
	}

	using Clock = std::chrono::steady_clock;

	double VerticesPerSecond(GSVertexTraceFinder finder)
	{
		const Draw& draw = TheDraw();
		uint64_t traced = 0;
		const Clock::time_point start = Clock::now();
		Clock::duration elapsed{};
		while (elapsed < std::chrono::milliseconds(200))
		{
			GSVertexTraceExtremes out;
			finder(out, draw.vertices.data(), draw.indices.data(), kIndexCount);
			benchmark::DoNotOptimize(out);
			traced += kIndexCount;
			elapsed = Clock::now() - start;
		}
		return static_cast<double>(traced) / std::chrono::duration<double>(elapsed).count();
	}

	// The scalar walk's rate for a finder index, measured once.
	double ScalarVerticesPerSecond(uint32_t index)
	{
		static std::map<uint32_t, double> measured;
		if (auto it = measured.find(index); it != measured.end())
			return it->second;
		GSVertexTraceState scalar{};
		scalar.InstallScalarFinders();
		return measured[index] = VerticesPerSecond(scalar.finders[index]);
	}

	void Trace(benchmark::State& state, const Level& level, uint32_t index)
	{
		if (!Runs(level.level))
		{
			state.SkipWithError("this processor does not run the level");
			return;
		}
		GSVertexTraceState trace{};
		trace.InstallFinders(level.level);
		const GSVertexTraceFinder finder = trace.finders[index];
		const Draw& draw = TheDraw();
		const Clock::time_point start = Clock::now();
		for (auto _ : state)
		{
			GSVertexTraceExtremes out;
			finder(out, draw.vertices.data(), draw.indices.data(), kIndexCount);
			benchmark::DoNotOptimize(out);
		}
		const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
		const double vertices = static_cast<double>(kIndexCount) * static_cast<double>(state.iterations());
		state.counters["vertices/s"] = benchmark::Counter(vertices, benchmark::Counter::kIsRate);
		if (seconds > 0)
			state.counters["scalar_ratio"] = vertices / seconds / ScalarVerticesPerSecond(index);
	}

	// Gouraud-shaded textured triangles with STQ coordinates, and flat-shaded untextured ones.
	const uint32_t kTexturedGouraud = GSVertexTraceState::FinderIndex(true, false, true, true, 2);
	const uint32_t kFlatUntextured = GSVertexTraceState::FinderIndex(true, false, false, false, 2);

	[[maybe_unused]] const bool kRegistered = [] {
		for (const Level& level : kLevels)
		{
			benchmark::RegisterBenchmark((std::string("VertexTrace/textured_gouraud/") + level.name).c_str(),
				[&level](benchmark::State& state) { Trace(state, level, kTexturedGouraud); });
			benchmark::RegisterBenchmark((std::string("VertexTrace/flat_untextured/") + level.name).c_str(),
				[&level](benchmark::State& state) { Trace(state, level, kFlatUntextured); });
		}
		return true;
	}();
} // namespace
