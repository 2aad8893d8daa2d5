// A VU1 vertex transform loop (LQI; MULAx, MADDAy, MADDAz, MADDw by a matrix; DIV, WAITQ, MULq;
// FTOI4; SQI; ISUBIU and IBNE over 256 vertices) run by the interpreter and by the microVU
// recompiler in the same process. The recompiler's first run compiles the program and is
// reported apart ("compile_seconds"); "interpreted_ratio" is the compiled vertex rate over the
// interpreted one (5.0: five times as fast).

#include "VuAssembler.h"
#include "VuDifferential.h"
#include "VuTestRig.h"

#include "core/VU/VU.h"
#include "core/x86/microVU/microVU.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstring>

namespace
{
	using namespace kvex::test;
	using namespace kvex::test::vu;

	constexpr std::uint32_t VERTICES = 256;
	constexpr std::uint32_t OUTPUT_QUADWORD = 512;
	constexpr std::uint32_t MAX_CYCLES = 10000000;
	constexpr int VU1 = 1;

	VuProgram TransformLoop()
	{
		VuAssembler a;
		a.Pair(NOP(), IADDIU(vi(1), vi(0), 0));
		a.Pair(NOP(), IADDIU(vi(2), vi(0), VERTICES));
		a.Pair(NOP(), IADDIU(vi(3), vi(0), OUTPUT_QUADWORD));
		const VuLabel loop = a.NewLabel();
		a.Bind(loop);
		a.Pair(NOP(), LQI(XYZW, vf(1), vi(1)));
		a.Pair(MULAbc(XYZW, vf(10), vf(1), Lane::x), LowerNOP());
		a.Pair(MADDAbc(XYZW, vf(11), vf(1), Lane::y), LowerNOP());
		a.Pair(MADDAbc(XYZW, vf(12), vf(1), Lane::z), LowerNOP());
		a.Pair(MADDbc(XYZW, vf(2), vf(13), vf(1), Lane::w), LowerNOP());
		a.Pair(NOP(), DIV(vf(0), Lane::w, vf(2), Lane::w));
		a.Pair(NOP(), WAITQ());
		a.Pair(MULq(XYZW, vf(3), vf(2)), LowerNOP());
		a.Pair(FTOI4(XYZW, vf(4), vf(3)), ISUBIU(vi(2), vi(2), 1));
		a.Pair(NOP(), SQI(XYZW, vf(4), vi(3)));
		a.Pair(NOP(), IBNE(vi(2), vi(0), loop));
		a.Pair(NOP(), LowerNOP());
		EmitVuProgramEnd(a);
		return a.Finish();
	}

	// A matrix that keeps w at 1 and vertices of small coordinates with w = 1.
	void SeedInput()
	{
		VURegisters& vu = VuTestRig::Regs(VU1);
		const float rows[4][4] = {{1.5f, 0.25f, 0, 0}, {-0.5f, 1.25f, 0.125f, 0}, {0.25f, 0, 0.75f, 0}, {10, 20, 30, 1}};
		for (int r = 0; r < 4; r++)
			std::memcpy(vu.VF[10 + r].F, rows[r], sizeof(rows[r]));
		for (std::uint32_t v = 0; v < VERTICES; v++)
		{
			const float vertex[4] = {static_cast<float>(v % 17), static_cast<float>(v % 5) - 2.0f, static_cast<float>(v % 9), 1.0f};
			std::memcpy(vu.dataMem + v * 16, vertex, sizeof(vertex));
		}
	}

	void RunOnce(VuTestRig& rig, bool compiled)
	{
		SeedInput();
		if (compiled)
		{
			VuDifferential::RunRecompiler(VU1, MAX_CYCLES);
		}
		else
		{
			rig.Start(VU1, 0);
			rig.RunToEnd(VU1, MAX_CYCLES);
		}
		benchmark::ClobberMemory();
	}

	using Clock = std::chrono::steady_clock;

	// Vertices per second through the interpreter, repeated for 200 ms.
	double InterpretedPerSecond(VuTestRig& rig)
	{
		std::size_t runs = 0;
		const Clock::time_point start = Clock::now();
		Clock::duration elapsed{};
		while (elapsed < std::chrono::milliseconds(200))
		{
			RunOnce(rig, false);
			runs++;
			elapsed = Clock::now() - start;
		}
		return static_cast<double>(runs * VERTICES) / std::chrono::duration<double>(elapsed).count();
	}
} // namespace

static void BM_MicroVUTransformLoop(benchmark::State& state)
{
	VuTestRig rig;
	rig.Reset();
	rig.Load(VU1, TransformLoop());
	const double interpreted = InterpretedPerSecond(rig);
	CpuMicroVU1.ResetRecompiler();
	// The first run compiles; the measured ones find the program cached.
	const Clock::time_point compileStart = Clock::now();
	RunOnce(rig, true);
	const double compileSeconds = std::chrono::duration<double>(Clock::now() - compileStart).count();
	const Clock::time_point start = Clock::now();
	for (auto _ : state)
		RunOnce(rig, true);
	const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
	state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * VERTICES));
	state.counters["compile_seconds"] = compileSeconds;
	state.counters["interpreted_vertices_per_second"] = interpreted;
	if (seconds > 0)
		state.counters["interpreted_ratio"] = static_cast<double>(state.iterations() * VERTICES) / seconds / interpreted;
	CpuMicroVU1.Shutdown();
}
BENCHMARK(BM_MicroVUTransformLoop);
