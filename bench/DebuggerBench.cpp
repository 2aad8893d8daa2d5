// The debugger's costs on the paths compiled code takes: a breakpoint condition evaluated each
// time its breakpoint is reached, as a ratio to the same test written in C++ over the same debug
// interface ("cpp_ratio": 1.0 is as fast, 0.1 ten times slower), and the breakpoint query the
// engines make for each instruction they compile, among 100 records, as a ratio to a plain scan
// of 100 normalized addresses ("scan_ratio").
#include "FakeDebugInterface.h"

#include "core/Debugger/Breakpoints.h"
#include "core/EE/R5900.h"
#include "core/IOP/R3000A.h"

#include <benchmark/benchmark.h>

#include <array>
#include <chrono>
#include <cstdint>
#include <string>

namespace
{
	using Clock = std::chrono::steady_clock;
	constexpr const char* CONDITION = "[sp + 8] == 5 && a0 > 10";
	constexpr std::uint32_t STACK = 0x1000;
	constexpr std::size_t RECORDS = 100;

	kvex::test::FakeDebugInterface& Cpu()
	{
		static kvex::test::FakeDebugInterface cpu;
		static const bool ready = [] {
			cpu.SetGpr(29, STACK);
			cpu.SetGpr(4, 0x20);
			cpu.Poke32(STACK + 8, 5);
			return true;
		}();
		(void)ready;
		return cpu;
	}

	// Runs `body` for about 200 ms and gives its calls per second.
	template <typename Body>
	double RatePerSecond(Body body)
	{
		std::size_t calls = 0;
		const Clock::time_point start = Clock::now();
		Clock::duration elapsed{};
		while (elapsed < std::chrono::milliseconds(200))
		{
			for (int i = 0; i < 1000; i++)
				body();
			calls += 1000;
			elapsed = Clock::now() - start;
		}
		return static_cast<double>(calls) / std::chrono::duration<double>(elapsed).count();
	}

	void ReportRatio(benchmark::State& state, const char* name, Clock::time_point start, double baselineRate)
	{
		const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
		if (seconds > 0)
			state.counters[name] = static_cast<double>(state.iterations()) / seconds / baselineRate;
	}

	// The condition as C++ over the same interface: the same reads, the same comparisons.
	bool ConditionInCpp(DebugInterface& cpu)
	{
		const std::uint32_t sp = static_cast<std::uint32_t>(cpu.GetRegister(0, 29).Low64());
		return cpu.Read32(sp + 8) == 5 && cpu.GetRegister(0, 4).Low64() > 0x10;
	}
} // namespace

static void BM_EvaluateCompiledCondition(benchmark::State& state)
{
	kvex::test::FakeDebugInterface& cpu = Cpu();
	PostfixExpression expression;
	std::string error;
	if (!DebugInterface::CompileExpression(cpu, CONDITION, expression, error))
	{
		state.SkipWithError(error.c_str());
		return;
	}
	const double baseline = RatePerSecond([&] { benchmark::DoNotOptimize(ConditionInCpp(cpu)); });

	const Clock::time_point start = Clock::now();
	for (auto _ : state)
	{
		std::uint64_t value = 0;
		benchmark::DoNotOptimize(DebugInterface::EvaluateCompiledExpression(cpu, expression, value, error));
		benchmark::DoNotOptimize(value);
	}
	ReportRatio(state, "cpp_ratio", start, baseline);
}
BENCHMARK(BM_EvaluateCompiledCondition);

static void BM_HasBreakpointAt(benchmark::State& state)
{
	// No engine to reset: only the records matter here.
	ActiveEECpuProvider = nullptr;
	Breakpoints::ClearAll();
	std::array<std::uint32_t, RECORDS> normalized{};
	for (std::size_t i = 0; i < RECORDS; i++)
	{
		const std::uint32_t address = 0x80100000 + static_cast<std::uint32_t>(i) * 0x40;
		Breakpoints::AddBreakpoint(DebugCpu::EE, address, false, true);
		normalized[i] = Breakpoints::NormalizeEeAddress(address);
	}
	// A miss: every record is compared, as for nearly every instruction compiled.
	const std::uint32_t probe = 0x00200000;
	const double baseline = RatePerSecond([&] {
		bool found = false;
		const std::uint32_t wanted = Breakpoints::NormalizeEeAddress(probe);
		for (const std::uint32_t a : normalized)
			found |= a == wanted;
		benchmark::DoNotOptimize(found);
	});

	const Clock::time_point start = Clock::now();
	for (auto _ : state)
		benchmark::DoNotOptimize(Breakpoints::HasBreakpointAt(DebugCpu::EE, probe));
	ReportRatio(state, "scan_ratio", start, baseline);
	Breakpoints::ClearAll();
}
BENCHMARK(BM_HasBreakpointAt);

