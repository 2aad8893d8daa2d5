// EE and IOP execution engines on one guest loop of 16 instructions (ALU, LW/SW and a BNE with its
// delay slot), the same words for both processors: guest instructions per second ("guest_ips") and
// the ratio to the same loop written in C++ and measured in the same run ("cpp_ratio": 1.0 is as
// fast as the native loop). Each engine is one benchmark over the same program; a new engine adds
// a line at the end.
#include "core/EE/R5900.h"
#include "core/IOP/R3000A.h"
#include "core/Config/OlvixConfig.h"
#include "core/Memory/vtlb.h"
#include "core/Memory/vtlbFastmem.h"
#include "core/x86/iR3000A.h"
#include "core/x86/ix86-32/iR5900.h"

#include "EeTestRig.h"
#include "IopTestRig.h"
#include "MipsAssembler.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <cstring>

namespace
{
	using namespace kvex::test;
	using namespace kvex::test::mips;

	constexpr std::uint32_t DATA = 0x80100000;
	constexpr std::uint32_t ITERATIONS = 20000;
	constexpr std::uint32_t LOOP_INSTRUCTIONS = 16;

	using Clock = std::chrono::steady_clock;

	// The loop: s0 counts down; a0 points at three data words. The EE's program ends at its exit
	// page, the IOP's in a branch to itself.
	MipsProgram LoopProgram(bool iop)
	{
		MipsAssembler a(iop ? IopTestRig::CODE_ADDRESS : EeTestRig::CODE_ADDRESS);
		const Label loop = a.NewLabel();
		a.Bind(loop);
		a.lw(t1, 0, a0);
		a.addu(t2, t2, t1);
		a.addiu(t1, t1, 3);
		a.sw(t1, 0, a0);
		a.xor_(t3, t3, t2);
		a.sll(t4, t2, 2);
		a.or_(t5, t4, t3);
		a.lw(t6, 4, a0);
		a.subu(t7, t5, t6);
		a.andi(t8, t7, 0xff);
		a.sw(t8, 8, a0);
		a.slt(t9, t8, t2);
		a.srl(s1, t2, 3);
		a.addiu(s0, s0, -1);
		a.bne(s0, zero, loop);
		a.addu(s2, s2, t9); // delay slot
		if (iop)
			IopTestRig::EmitEnd(a);
		else
			EeTestRig::EmitExit(a, s2);
		return a.Finish();
	}

	// The same loop in C++, on host memory.
	std::uint32_t NativeLoop(std::uint32_t* data, std::uint32_t iterations)
	{
		std::uint32_t t2 = 0, t3 = 0, s2 = 0;
		for (std::uint32_t i = iterations; i != 0; i--)
		{
			std::uint32_t t1 = data[0];
			t2 += t1;
			t1 += 3;
			data[0] = t1;
			t3 ^= t2;
			const std::uint32_t t4 = t2 << 2;
			const std::uint32_t t5 = t4 | t3;
			const std::uint32_t t7 = t5 - data[1];
			const std::uint32_t t8 = t7 & 0xff;
			data[2] = t8;
			const std::uint32_t t9 = static_cast<std::int32_t>(t8) < static_cast<std::int32_t>(t2) ? 1 : 0;
			benchmark::DoNotOptimize(t2 >> 3);
			s2 += t9;
			benchmark::ClobberMemory();
		}
		return s2;
	}

	// Loop instructions per second of the C++ loop, measured once over 200 ms.
	double NativeInstructionsPerSecond()
	{
		static const double rate = [] {
			std::uint32_t data[3] = {1, 2, 3};
			std::uint64_t instructions = 0;
			const Clock::time_point start = Clock::now();
			Clock::duration elapsed{};
			while (elapsed < std::chrono::milliseconds(200))
			{
				benchmark::DoNotOptimize(NativeLoop(data, ITERATIONS));
				instructions += std::uint64_t{ITERATIONS} * LOOP_INSTRUCTIONS;
				elapsed = Clock::now() - start;
			}
			return static_cast<double>(instructions) / std::chrono::duration<double>(elapsed).count();
		}();
		return rate;
	}

	// The IOP recompiler's code area, reserved once for the process.
	void ReserveIopRecompiler()
	{
		static const bool reserved = [] {
			IopRecompilerProvider.Reserve();
			return true;
		}();
		benchmark::DoNotOptimize(reserved);
	}

	// The rig (the real reservation, virtual TLB and engines), made once for the process. Its
	// parked IOP runs on the IOP recompiler, the product's default, for every EE engine alike:
	// the IOP's share of each run is then small and the same on both sides, so that the EE
	// figures and their ratios measure the EE engines rather than the IOP interpreter stepping
	// through its idle loop.
	EeTestRig& Rig()
	{
		static EeTestRig rig;
		static const bool iopOnRecompiler = [] {
			ReserveIopRecompiler();
			IopRecompilerProvider.Reset();
			EeTestRig::SetIopEngine(IopRecompilerProvider);
			return true;
		}();
		benchmark::DoNotOptimize(iopOnRecompiler);
		return rig;
	}

	IopTestRig& IopRig()
	{
		static IopTestRig rig;
		return rig;
	}

	// Runs the loop once per benchmark iteration (run_loop returns false when it did not reach its
	// end) and reports the rates.
	template <typename RunLoop>
	void MeasureLoop(benchmark::State& state, RunLoop&& run_loop)
	{
		const double native_rate = NativeInstructionsPerSecond();
		std::uint64_t instructions = 0;
		const Clock::time_point start = Clock::now();
		for (auto _ : state)
		{
			if (!run_loop())
			{
				state.SkipWithError("the guest loop did not reach its end");
				return;
			}
			instructions += std::uint64_t{ITERATIONS} * LOOP_INSTRUCTIONS;
		}
		const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
		state.SetItemsProcessed(static_cast<std::int64_t>(instructions));
		state.counters["guest_ips"] = benchmark::Counter(static_cast<double>(instructions), benchmark::Counter::kIsRate);
		if (seconds > 0)
			state.counters["cpp_ratio"] = static_cast<double>(instructions) / seconds / native_rate;
	}

	void EngineLoop(benchmark::State& state, const CpuProvider& provider)
	{
		EeTestRig& rig = Rig();
		rig.SetCycleLimit(~std::uint64_t{0} >> 1);
		const MipsProgram program = LoopProgram(false);
		MeasureLoop(state, [&] {
			cpuRegs.GPR.n.s0.UD[0] = ITERATIONS;
			cpuRegs.GPR.n.a0.UD[0] = DATA;
			return rig.Run(program, provider).exited;
		});
	}

	// Nested loops over 64 KB of EE RAM: the outer one walks 64-byte rows, the inner one the
	// words of a row with loads, ALU operations, shifts and stores. Guest instructions per run.
	constexpr std::uint32_t ROWS = 1024;
	constexpr std::uint32_t WORDS_PER_ROW = 16;
	constexpr std::uint32_t INNER_INSTRUCTIONS = 12;
	constexpr std::uint32_t OUTER_INSTRUCTIONS = 5;
	constexpr std::uint64_t NESTED_INSTRUCTIONS =
		std::uint64_t{ROWS} * (WORDS_PER_ROW * INNER_INSTRUCTIONS + OUTER_INSTRUCTIONS);

	MipsProgram NestedLoopProgram()
	{
		MipsAssembler a(EeTestRig::CODE_ADDRESS);
		const Label outer = a.NewLabel();
		const Label inner = a.NewLabel();
		a.Bind(outer);
		a.ori(t0, zero, WORDS_PER_ROW);
		a.Bind(inner);
		a.lw(t1, 0, a0);
		a.addu(t2, t2, t1);
		a.sll(t3, t1, 3);
		a.xor_(t4, t3, t2);
		a.srl(t5, t4, 5);
		a.subu(t6, t5, t1);
		a.sw(t6, 0, a0);
		a.lhu(t7, 2, a0);
		a.or_(s2, s2, t7);
		a.addiu(a0, a0, 4);
		a.addiu(t0, t0, -1);
		a.bne(t0, zero, inner);
		a.nop();
		a.addiu(s0, s0, -1);
		a.bne(s0, zero, outer);
		a.nop();
		EeTestRig::EmitExit(a, s2);
		return a.Finish();
	}

	// A loop through the multiplier and the divider: products and quotients of values that change
	// each round, read back through LO and HI. Guest instructions per run.
	constexpr std::uint32_t MULDIV_ITERATIONS = 4096;
	constexpr std::uint32_t MULDIV_LOOP_INSTRUCTIONS = 12;
	constexpr std::uint64_t MULDIV_INSTRUCTIONS = std::uint64_t{MULDIV_ITERATIONS} * MULDIV_LOOP_INSTRUCTIONS;

	MipsProgram MultiplyDivideProgram()
	{
		MipsAssembler a(EeTestRig::CODE_ADDRESS);
		const Label loop = a.NewLabel();
		a.ori(t1, zero, 7);
		a.Bind(loop);
		a.mult(t2, s0, t1);
		a.mflo(t3);
		a.addiu(t4, s0, 3);
		a.div(t3, t4);
		a.mflo(t5);
		a.mfhi(t6);
		a.addu(s2, s2, t5);
		a.xor_(s2, s2, t6);
		a.multu(zero, t5, t2);
		a.mflo(t1);
		a.addiu(s0, s0, -1);
		a.bne(s0, zero, loop);
		a.ori(t1, t1, 1); // delay slot: the next multiplier stays odd
		EeTestRig::EmitExit(a, s2);
		return a.Finish();
	}

	// A loop of VU0 quadword moves: LQC2 and SQC2 through the data at a0, a SYNC between them and
	// one in the delay slot, and the loaded words summed through LW. Guest instructions per run.
	constexpr std::uint32_t QUAD_ITERATIONS = 8192;
	constexpr std::uint32_t QUAD_LOOP_INSTRUCTIONS = 10;
	constexpr std::uint64_t QUAD_INSTRUCTIONS = std::uint64_t{QUAD_ITERATIONS} * QUAD_LOOP_INSTRUCTIONS;

	MipsProgram QuadMoveProgram()
	{
		MipsAssembler a(EeTestRig::CODE_ADDRESS);
		const Label loop = a.NewLabel();
		a.Bind(loop);
		a.lqc2(Vf{1}, 0, a0);
		a.lqc2(Vf{2}, 16, a0);
		a.sqc2(Vf{2}, 32, a0);
		a.sync();
		a.sqc2(Vf{1}, 48, a0);
		a.lw(t1, 36, a0);
		a.addu(s2, s2, t1);
		a.addiu(s0, s0, -1);
		a.bne(s0, zero, loop);
		a.sync(); // delay slot
		EeTestRig::EmitExit(a, s2);
		return a.Finish();
	}

	// Runs `program` once per iteration with s0 = count and a0 = DATA.
	void ProgramLoop(benchmark::State& state, const CpuProvider& provider, const MipsProgram& program, std::uint32_t count,
		std::uint64_t perRun)
	{
		EeTestRig& rig = Rig();
		rig.SetCycleLimit(~std::uint64_t{0} >> 1);
		std::uint64_t instructions = 0;
		for (auto _ : state)
		{
			cpuRegs.GPR.n.s0.UD[0] = count;
			cpuRegs.GPR.n.a0.UD[0] = DATA;
			if (!rig.Run(program, provider).exited)
			{
				state.SkipWithError("the guest loop did not reach its end");
				return;
			}
			instructions += perRun;
		}
		state.SetItemsProcessed(static_cast<std::int64_t>(instructions));
		state.counters["guest_ips"] = benchmark::Counter(static_cast<double>(instructions), benchmark::Counter::kIsRate);
	}

	// The recompiler's runs, with the product's default of fast memory: EnableEE and
	// EnableFastmem on meanwhile, guest memory shown in fast memory, the code area reset once so
	// that the loop is compiled in the first iteration and reused after.
	struct RecompilerSession
	{
		RecompilerSession()
		{
			Rig();
			CurrentConfig.Cpu.Recompiler.EnableEE = true;
			CurrentConfig.Cpu.Recompiler.EnableFastmem = true;
			vtlb_ResetFastmem();
			recCpu.Reset();
		}
		~RecompilerSession()
		{
			CurrentConfig.Cpu.Recompiler.EnableEE = false;
			CurrentConfig.Cpu.Recompiler.EnableFastmem = false;
		}
	};

	// Guest instructions per second of the interpreter on the same loop, measured in this run.
	double InterpreterRate(const MipsProgram& program, std::uint64_t instructions, std::uint32_t s0)
	{
		EeTestRig& rig = Rig();
		rig.SetCycleLimit(~std::uint64_t{0} >> 1);
		std::uint64_t done = 0;
		const Clock::time_point start = Clock::now();
		Clock::duration elapsed{};
		while (elapsed < std::chrono::milliseconds(300))
		{
			cpuRegs.GPR.n.s0.UD[0] = s0;
			cpuRegs.GPR.n.a0.UD[0] = DATA;
			rig.Run(program, EEInterpreterProvider);
			done += instructions;
			elapsed = Clock::now() - start;
		}
		return static_cast<double>(done) / std::chrono::duration<double>(elapsed).count();
	}
} // namespace

static void BM_EEInterpreterLoop(benchmark::State& state)
{
	EngineLoop(state, EEInterpreterProvider);
}
BENCHMARK(BM_EEInterpreterLoop)->Unit(benchmark::kMillisecond);

// The recompiler on the same loop, on the nested loops, on the multiply-divide loop and on the
// VU0 quadword loop;
// "interp_ratio" is its rate over the interpreter's on the same program in the same run (the goal
// is 5 or more).
static void BM_EERecompilerLoop(benchmark::State& state)
{
	const std::int64_t kind = state.range(0);
	const bool nested = kind == 1;
	const bool muldiv = kind == 2;
	const bool quad = kind == 3;
	const MipsProgram program = nested ? NestedLoopProgram()
								: muldiv ? MultiplyDivideProgram()
								: quad	 ? QuadMoveProgram()
										 : LoopProgram(false);
	const std::uint64_t perRun = nested ? NESTED_INSTRUCTIONS
								 : muldiv ? MULDIV_INSTRUCTIONS
								 : quad	  ? QUAD_INSTRUCTIONS
										  : std::uint64_t{ITERATIONS} * LOOP_INSTRUCTIONS;
	const std::uint32_t count = nested ? ROWS : muldiv ? MULDIV_ITERATIONS : quad ? QUAD_ITERATIONS : ITERATIONS;
	const double interpreter = InterpreterRate(program, perRun, count);
	RecompilerSession session;
	const Clock::time_point start = Clock::now();
	if (kind == 0)
		EngineLoop(state, recCpu);
	else
		ProgramLoop(state, recCpu, program, count, perRun);
	const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
	const double runs = static_cast<double>(state.iterations());
	if (seconds > 0 && interpreter > 0)
		state.counters["interp_ratio"] = runs * static_cast<double>(perRun) / seconds / interpreter;
	state.SetLabel(nested ? "nested loops over 64 KB"
				   : muldiv ? "multiply and divide loop"
				   : quad	? "LQC2, SQC2 and SYNC loop"
							: "interpreter loop");
}
BENCHMARK(BM_EERecompilerLoop)->Arg(0)->Arg(1)->Arg(2)->Arg(3)->Unit(benchmark::kMillisecond);

// The IOP interpreter: the same loop in IOP RAM, run through the execute-block operation.
static void BM_IopInterpreterLoop(benchmark::State& state)
{
	IopTestRig& rig = IopRig();
	const MipsProgram program = LoopProgram(true);
	// The loop's IOP cycles in EE cycles, with room to spare.
	constexpr std::int32_t BUDGET = 8 * 2 * ITERATIONS * LOOP_INSTRUCTIONS;
	MeasureLoop(state, [&] {
		iopRegs.gpr[16] = ITERATIONS;
		iopRegs.gpr[4] = DATA;
		return rig.Run(program, BUDGET).ended;
	});
}
BENCHMARK(BM_IopInterpreterLoop)->Unit(benchmark::kMillisecond);

namespace
{
	// One run of the IOP loop through the active engine: a budget just large enough for the loop,
	// then short slices until the program stands at its final branch to itself.
	bool RunIopLoop(IopTestRig& rig, const MipsProgram& program)
	{
		rig.Load(program);
		iopRegs.pc = program.entry;
		iopRegs.gpr[16] = ITERATIONS;
		iopRegs.gpr[4] = DATA;
		ActiveIopCpu->ExecuteBlock(8 * ITERATIONS * LOOP_INSTRUCTIONS);
		for (int slice = 0; slice < 64 && !rig.Run(256).ended; slice++)
		{
		}
		return iopRegs.gpr[16] == 0;
	}
} // namespace

// The IOP recompiler on the same loop; "interp_ratio" is its rate over the interpreter's, run the
// same way in this run (the goal is 5 or more).
static void BM_IopRecompilerLoop(benchmark::State& state)
{
	IopTestRig& rig = IopRig();
	const MipsProgram program = LoopProgram(true);
	const std::uint64_t perRun = std::uint64_t{ITERATIONS} * LOOP_INSTRUCTIONS;
	ActiveIopCpu = &IopInterpreterProvider;
	std::uint64_t done = 0;
	const Clock::time_point interpStart = Clock::now();
	Clock::duration elapsed{};
	while (elapsed < std::chrono::milliseconds(300))
	{
		RunIopLoop(rig, program);
		done += perRun;
		elapsed = Clock::now() - interpStart;
	}
	const double interpreter = static_cast<double>(done) / std::chrono::duration<double>(elapsed).count();

	ReserveIopRecompiler();
	IopRecompilerProvider.Reset();
	ActiveIopCpu = &IopRecompilerProvider;
	const Clock::time_point start = Clock::now();
	MeasureLoop(state, [&] { return RunIopLoop(rig, program); });
	const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
	ActiveIopCpu = &IopInterpreterProvider;
	if (seconds > 0 && interpreter > 0)
		state.counters["interp_ratio"] = static_cast<double>(state.iterations()) * static_cast<double>(perRun) / seconds / interpreter;
}
BENCHMARK(BM_IopRecompilerLoop)->Unit(benchmark::kMillisecond);
