/*
 * Checks an EE engine against the interpreter by running one MIPS program on both from the same
 * seeded state and comparing what is left behind. Compare resets the globals, seeds them, runs the
 * engine and captures a Snapshot, then does the same for the interpreter; the first difference
 * becomes a test failure with the seed and a listing. Random programs come from StreamGenerator,
 * whose choices rely on the register roles that Seed and SeedVu0 set up, so the two halves must
 * change together. The machine state is global, so runs cannot overlap.
 */
#include "CpuDifferential.h"

#include "core/Config/OlvixConfig.h"
#include "core/EE/R5900Events.h"
#include "core/EE/R5900Interpreter.h"
#include "core/EE/R5900OpcodeTables.h"
#include "core/HW/EECounters.h"
#include "core/HW/EEHardwareRegisters.h"
#include "core/IOP/R3000A.h"
#include "core/Memory/vtlb.h"
#include "core/Memory/vtlbFastmem.h"
#include "core/VU/VU.h"
#include "core/x86/ix86-32/iR5900.h"

#include <fmt/format.h>

#include <array>
#include <cstring>
#include <random>
#include <xmmintrin.h>
#include <set>

namespace kvex::test
{
	namespace
	{
		using namespace mips;

		// Bounds the interpreter's stepping loop in Compare, so a program that never requests an
		// exit cannot hang the test.
		constexpr std::uint64_t STEP_LIMIT = 50'000'000;
		// These roles hold because Dest draws only r1-r15: random instructions may read s4-s7 but
		// do not write them.
		constexpr Gpr LOOP_COUNTER = s5;
		constexpr Gpr HW_BASE = s6;
		constexpr Gpr RAM_BASE = s7;
		constexpr Gpr VU_BASE = s4;
		// Registers with finite floats in VU0 runs.
		constexpr std::uint32_t FINITE_GPR_FIRST = 16;
		// SeedVu0 fills r16-r19 (s0-s3) by literal numbers, which have to match these two
		// constants.
		constexpr std::uint32_t FINITE_GPRS = 4;

		// Registers as the rig's reset left them. Memory is not part of it: Restore clears the
		// code area and the hardware page, and Seed rewrites the data windows.
		struct SavedState
		{
			cpuRegisters cpu;
			FpuRegisters fpu;
			IopRegisters iop;
		};
	} // namespace

	// What one run leaves behind. The VU members are filled only when vu0 is set, so CompareVu0
	// may be called only then.
	struct CpuDifferential::Snapshot
	{
		// 0-31 are the general registers, 32 is HI and 33 is LO.
		GprRegister gpr[34];
		std::uint32_t sa;
		FpuValue fpr[32];
		std::uint32_t fcr31;
		std::vector<std::uint8_t> ram;
		std::vector<std::uint8_t> hw;
		std::uint64_t cycles;
		bool exited;
		VuVector vf[32];
		VuVector acc;
		std::uint32_t vi[32];
		std::vector<std::uint8_t> vuData;
		std::vector<std::uint8_t> vuWindow;
	};

	CpuDifferential::CpuDifferential(EeTestRig& rig) : m_rig(rig)
	{
		m_rig.Reset();
		// SavedState is private to this file, so the member keeps it as plain bytes, copied in and
		// out with memcpy.
		m_savedState.resize(sizeof(SavedState));
		SavedState state;
		state.cpu = cpuRegs;
		state.fpu = fpuRegs;
		state.iop = iopRegs;
		std::memcpy(m_savedState.data(), &state, sizeof(state));
		// The engine starts from an empty code area; later runs drop only the program's blocks.
		recCpu.Reset();
	}

	// Puts the EE, FPU and IOP registers and the run bookkeeping back to where the constructor
	// found them. Compare calls it before each of its two runs, and before the program is loaded,
	// since it also wipes the code area.
	void CpuDifferential::Restore()
	{
		SavedState state;
		std::memcpy(&state, m_savedState.data(), sizeof(state));
		cpuRegs = state.cpu;
		fpuRegs = state.fpu;
		iopRegs = state.iop;
		EEBlockCycles = 0;
		EELastBranchTarget = 0;
		EEExitRequested = 0;
		EEEventTestActive = 0;
		EEEventPassState = 0;
		EECpuCalls = {};
		EEEventHandlerCalls = {};
		IopEventRequested = false;
		recExitRequested = 0;
		std::memset(EEHardwareRegisters, 0, sizeof(EEHardwareRegisters));
		// Words left by an earlier, longer program, or by one that rewrote itself, must not
		// survive into this run. The blocks compiled from them are dropped as well; recClearRange
		// gets its length in 32-bit words, hence the division by 4.
		std::vector<std::uint8_t> zeros(CODE_SIZE, 0);
		vtlb_CopyToRam(EeTestRig::CODE_ADDRESS, zeros.data(), zeros.size());
		recClearRange(EeTestRig::CODE_ADDRESS, CODE_SIZE / 4);
		// Every run starts with the same page weights: a page reset in the middle of a run drops
		// blocks whose starts the cycle tolerance would then miss.
		for (std::uint32_t page = 0; page < CODE_SIZE >> 12; page++)
			manualPageWeight[((EeTestRig::CODE_ADDRESS & 0x1fffffff) >> 12) + page] = 0;
	}

	// Fills registers and data windows from one generator, so the same seed gives both engines the
	// same start. The order of the draws is part of the result: a draw added in the middle changes
	// what comes after it. r0 is left alone.
	void CpuDifferential::Seed(std::uint64_t seed)
	{
		std::mt19937_64 rng(seed);
		// Mixes plain random bits with values near the edges. With r % 16 = 3 the first two cases
		// give 3 and 0xfffffffffffffffd; the third sign-extends 32 bits; the fourth gives the
		// largest or smallest 32-bit integer; draws 4 and 5 keep all 64 bits.
		const auto value = [&]() -> std::uint64_t {
			const std::uint64_t r = rng();
			switch (rng() % 6)
			{
				case 0: return r % 16;
				case 1: return static_cast<std::uint64_t>(-static_cast<std::int64_t>(r % 16));
				case 2: return static_cast<std::uint64_t>(static_cast<std::int64_t>(static_cast<std::int32_t>(r)));
				case 3: return (rng() & 1) ? 0x7fffffffull : 0xffffffff80000000ull;
				default: return r;
			}
		};
		for (std::uint32_t i = 1; i < 32; i++)
		{
			cpuRegs.GPR.r[i].UD[0] = value();
			cpuRegs.GPR.r[i].UD[1] = rng();
		}
		cpuRegs.GPR.r[LOOP_COUNTER.n].UD[0] = 0;
		// Addresses go in sign-extended, the form 32-bit operations leave in a 64-bit register.
		// These lines must follow the loop above, which put random values in the same registers.
		cpuRegs.GPR.r[HW_BASE.n].UD[0] = static_cast<std::uint64_t>(static_cast<std::int32_t>(HW_WINDOW));
		cpuRegs.GPR.r[RAM_BASE.n].UD[0] = static_cast<std::uint64_t>(static_cast<std::int32_t>(RAM_WINDOW));
		cpuRegs.HI.UD[0] = rng();
		cpuRegs.HI.UD[1] = rng();
		cpuRegs.LO.UD[0] = rng();
		cpuRegs.LO.UD[1] = rng();
		cpuRegs.SA = static_cast<std::uint32_t>(rng() % 16);
		// Any bit pattern can turn up here, NaNs and infinities included. SeedFiniteFprs can
		// replace f0-f15 with finite numbers afterwards; Compare's setup hook runs at the right
		// moment for that.
		for (FpuValue& f : fpuRegs.fpr)
			f.UL = static_cast<std::uint32_t>(rng());

		std::vector<std::uint8_t> bytes(RAM_WINDOW_SIZE);
		for (std::uint8_t& b : bytes)
			b = static_cast<std::uint8_t>(rng());
		vtlb_CopyToRam(RAM_WINDOW, bytes.data(), bytes.size());
		for (std::uint32_t i = 0; i < HW_WINDOW_SIZE; i++)
			EEHardwareRegisters[i] = static_cast<std::uint8_t>(rng());
		// Drawn last, so turning vu0 on leaves the draws above as they were for this seed. SeedVu0
		// then overwrites s0-s3 and the low half of s4.
		if (vu0)
			SeedVu0(rng());
	}

	void CpuDifferential::SeedVu0(std::uint64_t seed)
	{
		std::mt19937_64 rng(seed);
		// A finite normal float of either sign with an exponent around 1.0.
		const auto finite = [&]() -> std::uint32_t {
			const std::uint32_t sign = static_cast<std::uint32_t>(rng() & 1) << 31;
			// Gives exponents 107 to 146, so magnitudes from 2^-20 to just under 2^20: the product
			// of two or three such values neither overflows nor vanishes.
			const std::uint32_t exponent = 127 - 20 + static_cast<std::uint32_t>(rng() % 40);
			return sign | (exponent << 23) | static_cast<std::uint32_t>(rng() & 0x7fffff);
		};
		VURegisters& vu = vu0Regs;
		// VF0 is the constant vector (0, 0, 0, 1); 0x3f800000 is 1.0.
		vu.VF[0].UL[0] = vu.VF[0].UL[1] = vu.VF[0].UL[2] = 0;
		vu.VF[0].UL[3] = 0x3f800000;
		for (std::uint32_t r = 1; r < 32; r++)
		{
			for (std::uint32_t& w : vu.VF[r].UL)
				w = finite();
		}
		for (std::uint32_t& w : vu.ACC.UL)
			w = finite();
		vu.VI[0].UL = 0;
		for (std::uint32_t r = 1; r < 16; r++)
			vu.VI[r].UL = static_cast<std::uint16_t>(rng());
		// Sticky flags only in STATUS: the engines keep the current ones for the next instruction.
		vu.VI[VI_STATUS].UL = static_cast<std::uint32_t>(rng()) & 0xfc0;
		// No w bits: the interpreter's VOPMSUB and VOPMULA keep them (they write x, y and z).
		vu.VI[VI_MAC].UL = static_cast<std::uint32_t>(rng()) & 0xeeee;
		vu.VI[VI_CLIP].UL = static_cast<std::uint32_t>(rng()) & 0xffffff;
		// R holds a float from 1.0 up to, but not including, 2.0: a fixed exponent with 23 random
		// mantissa bits.
		vu.VI[VI_R].UL = 0x3f800000 | (static_cast<std::uint32_t>(rng()) & 0x7fffff);
		vu.VI[VI_I].UL = finite();
		vu.VI[VI_Q].UL = finite();
		for (std::uint32_t r = 23; r < 32; r++)
			vu.VI[r].UL = 0;
		// The flags live both in VI and in these fields. Restore does not touch the VU, so without
		// the copies a run would start with flags left over from the one before.
		vu.statusFlag = vu.VI[VI_STATUS].UL;
		vu.macFlag = vu.VI[VI_MAC].UL;
		vu.clipFlag = vu.VI[VI_CLIP].UL;
		// VU1's registers show through VU0's data addresses with bit 10 set: each run starts
		// from the same ones.
		for (VuVector& v : vu1Regs.VF)
		{
			for (std::uint32_t& w : v.UL)
				w = finite();
		}
		for (std::uint32_t r = 0; r < 32; r++)
		{
			for (std::uint32_t& w : vu1Regs.VI[r].words)
				w = static_cast<std::uint16_t>(rng());
		}
		for (std::uint32_t i = 0; i < VU0_MEMORY_SIZE; i += 4)
		{
			const std::uint32_t w = finite();
			std::memcpy(vu.dataMem + i, &w, 4);
		}
		std::vector<std::uint32_t> window(VU_WINDOW_SIZE / 4);
		for (std::uint32_t& w : window)
			w = finite();
		vtlb_CopyToRam(VU_WINDOW, window.data(), VU_WINDOW_SIZE);
		// Replaces Seed's values in s0-s3 with four finite lanes each; FiniteSource hands these
		// registers to QMTC2 and CTC2.
		for (std::uint32_t r = 16; r < 20; r++)
		{
			for (std::uint32_t& w : cpuRegs.GPR.r[r].UL)
				w = finite();
		}
		// Set only with vu0 on. LQC2 and SQC2 in the streams address memory through this register,
		// so a nonzero cop2 weight calls for vu0.
		cpuRegs.GPR.r[VU_BASE.n].UD[0] = static_cast<std::uint64_t>(static_cast<std::int32_t>(VU_WINDOW));
		// VI19 holds nothing, but CTC2 stores to it and CFC2 reads it: each run starts from the same
		// value, with bit 31 set now and then (CFC2 sign-extends it).
		vu.VI[19].UL = finite();
		CurrentConfig.Speedhacks.vuFlagHack = false;
		// Moves and loads bring any bits into VF registers: both engines clamp every operand.
		CurrentConfig.Cpu.Recompiler.vu0Overflow = true;
		CurrentConfig.Cpu.Recompiler.vu0ExtraOverflow = true;
		CurrentConfig.Cpu.Recompiler.vu0SignOverflow = true;
	}

	// Copies the state out before the next Restore overwrites it. Both runs go through here, so
	// each field is gathered the same way for the two sides.
	void CpuDifferential::Capture(Snapshot& out) const
	{
		for (std::uint32_t i = 0; i < 32; i++)
			out.gpr[i] = cpuRegs.GPR.r[i];
		out.gpr[32] = cpuRegs.HI;
		out.gpr[33] = cpuRegs.LO;
		out.sa = cpuRegs.SA;
		std::memcpy(out.fpr, fpuRegs.fpr, sizeof(out.fpr));
		out.fcr31 = fpuRegs.fprc[31];
		// The mask strips the segment bits, which leaves the physical address that
		// vtlb_PhysToHostPtr works on.
		out.ram.assign(static_cast<const std::uint8_t*>(vtlb_PhysToHostPtr(RAM_WINDOW & 0x1fffffff)),
			static_cast<const std::uint8_t*>(vtlb_PhysToHostPtr(RAM_WINDOW & 0x1fffffff)) + RAM_WINDOW_SIZE);
		out.hw.assign(EEHardwareRegisters, EEHardwareRegisters + HW_WINDOW_SIZE);
		// EEBlockCycles counts in eighths of a cycle that are not in cycle yet. Cycle 100 with 20
		// pending eighths gives 100 + 20 / 8 = 102; the remainder is dropped.
		out.cycles = cpuRegs.cycle + EEBlockCycles / 8;
		if (vu0)
		{
			std::memcpy(out.vf, vu0Regs.VF, sizeof(out.vf));
			out.acc = vu0Regs.ACC;
			for (std::uint32_t i = 0; i < 32; i++)
				out.vi[i] = vu0Regs.VI[i].UL;
			out.vuData.assign(vu0Regs.dataMem, vu0Regs.dataMem + VU0_MEMORY_SIZE);
			const auto* window = static_cast<const std::uint8_t*>(vtlb_PhysToHostPtr(VU_WINDOW & 0x1fffffff));
			out.vuWindow.assign(window, window + VU_WINDOW_SIZE);
		}
	}

	::testing::AssertionResult CpuDifferential::Compare(const MipsProgram& program, const CpuProvider& engine,
		std::uint64_t seed, bool fastmem)
	{
		// A reference into the global configuration. Both switches are turned off again after the
		// engine's run, so the interpreter runs with them false.
		OlvixConfig::DynarecOptions& options = CurrentConfig.Cpu.Recompiler;

		// The engine first: its block list decides the interpreter's cycle tolerance.
		Restore();
		Seed(seed);
		// The hook runs after Seed, so it can override seeded values. It is called once per run
		// and must do the same thing both times, or the two sides start from different states.
		if (setup)
			setup();
		options.EnableEE = true;
		options.EnableFastmem = fastmem;
		// Comes after the option is set, because the function does nothing while fastmem is not in
		// use.
		EnsureFastmemViews();
		const EeRunResult engineRun = m_rig.Run(program, engine);
		options.EnableEE = false;
		options.EnableFastmem = false;
		Snapshot other;
		Capture(other);
		// A run that timed out counts as not exited, like an interpreter run that used up
		// STEP_LIMIT.
		other.exited = engineRun.exited && !engineRun.timed_out;
		// The list has to be read before the next Restore, whose recClearRange drops these blocks.
		// The set keeps one entry per start address.
		std::set<std::uint32_t> blockStarts;
		const BlockList& blocks = recBlockList();
		for (std::int32_t i = 0; i < blocks.blocks.Count(); i++)
			blockStarts.insert(blocks.blocks[i].startpc);
		engineBlocks = blockStarts.size();

		Restore();
		Seed(seed);
		if (setup)
			setup();
		// The program is loaded and stepped by hand instead of through m_rig.Run, so that the loop
		// below can look at pc before each instruction.
		m_rig.Load(program);
		cpuRegs.pc = program.entry;
		m_rig.Activate(EEInterpreterProvider);
		std::uint64_t blockEntries = 0;
		// VU0 macro arithmetic computes under the control word its caller runs under: compiled
		// code under the EE's, the interpreter under the host's unless it is given the EE's.
		const std::uint32_t hostControlWord = _mm_getcsr();
		// Only the low 16 bits go in: the upper half of MXCSR is reserved, and setting a reserved
		// bit raises a fault. The host's word comes back right after the loop, so later code
		// computes as before.
		if (vu0)
			_mm_setcsr(CurrentConfig.Cpu.FpuControlWord & 0xffff);
		for (std::uint64_t step = 0; step < STEP_LIMIT && EECpuCalls.exit_requests == 0; step++)
		{
			// Counts how often the interpreter arrives at the start of a compiled block, once per
			// pass in a loop. recBlockKey turns pc into the form the block list uses.
			if (blockStarts.count(recBlockKey(cpuRegs.pc)))
				blockEntries++;
			EEInterpreterProvider.Step();
		}
		_mm_setcsr(hostControlWord);
		Snapshot interp;
		Capture(interp);
		interp.exited = EECpuCalls.exit_requests != 0;

		interpreterCycles = interp.cycles;
		engineCycles = other.cycles;
		// Each block entry is allowed one cycle of difference, because fractions of a cycle can
		// become whole ones at different points in the two engines. With 12 entries the totals may
		// be 13 apart.
		cycleTolerance = blockEntries + 1;

		// Seed and listing go into each message, so a failing case can be rebuilt from the test
		// log.
		const auto fail = [&](const std::string& what) {
			return ::testing::AssertionFailure() << fmt::format("seed {:#x}: {}\n{}", seed, what, ListEeProgram(program));
		};
		// Checked first, since a run cut short would differ in much else and hide the real cause.
		if (interp.exited != other.exited)
			return fail(fmt::format("exit: interpreter {} engine {}", interp.exited, other.exited));
		static constexpr const char* EXTRA[] = {"HI", "LO"};
		// Compares all 128 bits of each register, with HI and LO in the last two places as Capture
		// stored them.
		for (std::uint32_t i = 0; i < 34; i++)
		{
			if (std::memcmp(&interp.gpr[i], &other.gpr[i], sizeof(GprRegister)) != 0)
			{
				return fail(fmt::format("{}: interpreter {:016x}_{:016x} engine {:016x}_{:016x}", i < 32 ? GprName(i) : EXTRA[i - 32],
					interp.gpr[i].UD[1], interp.gpr[i].UD[0], other.gpr[i].UD[1], other.gpr[i].UD[0]));
			}
		}
		if (interp.sa != other.sa)
			return fail(fmt::format("SA: interpreter {:#x} engine {:#x}", interp.sa, other.sa));
		for (std::uint32_t i = 0; i < 32; i++)
		{
			if (interp.fpr[i].UL != other.fpr[i].UL)
				return fail(fmt::format("f{}: interpreter {:08x} engine {:08x}", i, interp.fpr[i].UL, other.fpr[i].UL));
		}
		// With compareFcr31 false, differing FPU flags pass.
		if (compareFcr31 && interp.fcr31 != other.fcr31)
			return fail(fmt::format("FCR31: interpreter {:08x} engine {:08x}", interp.fcr31, other.fcr31));
		for (std::uint32_t i = 0; i < RAM_WINDOW_SIZE; i++)
		{
			if (interp.ram[i] != other.ram[i])
				return fail(fmt::format("RAM at {:08x}: interpreter {:02x} engine {:02x}", RAM_WINDOW + i, interp.ram[i], other.ram[i]));
		}
		for (std::uint32_t i = 0; i < HW_WINDOW_SIZE; i++)
		{
			if (interp.hw[i] != other.hw[i])
				return fail(fmt::format("hardware page at {:08x}: interpreter {:02x} engine {:02x}", HW_WINDOW + i, interp.hw[i], other.hw[i]));
		}
		if (vu0)
		{
			if (const std::string d = CompareVu0(interp, other); !d.empty())
				return fail(d);
		}
		// The counters are unsigned, so the smaller is taken from the larger to keep the result
		// from wrapping.
		const std::uint64_t difference =
			interp.cycles > other.cycles ? interp.cycles - other.cycles : other.cycles - interp.cycles;
		// The bound holds for the plain conversion only: a scaled one converts each engine's
		// chunks differently (OneBlock tests check those exactly).
		if (CurrentConfig.Speedhacks.EECycleRate == 0 && difference > cycleTolerance)
		{
			return fail(fmt::format("cycles: interpreter {} engine {} (allowed difference {})", interp.cycles, other.cycles,
				cycleTolerance));
		}
		return ::testing::AssertionSuccess();
	}

	// Keeps the low 12 bits of STATUS: the current flags in bits 0-5 and the sticky ones in bits
	// 6-11.
	constexpr std::uint32_t VU0_STATUS_COMPARED = 0xfff;

	// Returns a description of the first difference, or an empty string when there is none.
	// Registers are checked before memory, so when a wrong register was also stored, the message
	// names the register.
	std::string CpuDifferential::CompareVu0(const Snapshot& interp, const Snapshot& other)
	{
		const auto vector = [](const VuVector& v) { return fmt::format("{:08x} {:08x} {:08x} {:08x}", v.UL[0], v.UL[1], v.UL[2], v.UL[3]); };
		for (std::uint32_t i = 0; i < 32; i++)
		{
			if (std::memcmp(&interp.vf[i], &other.vf[i], sizeof(VuVector)) != 0)
				return fmt::format("VF{}: interpreter {} engine {}", i, vector(interp.vf[i]), vector(other.vf[i]));
		}
		if (std::memcmp(&interp.acc, &other.acc, sizeof(VuVector)) != 0)
			return fmt::format("ACC: interpreter {} engine {}", vector(interp.acc), vector(other.acc));
		// The control registers that count, beside VI1-VI15 in the next loop. Others, such as
		// VI19, are not compared directly.
		static constexpr std::uint32_t COMPARED_VI[] = {VI_STATUS, VI_MAC, VI_CLIP, VI_R, VI_I, VI_Q, VI_TPC, VI_CMSAR0, VI_FBRST,
			VI_VPU_STAT, VI_CMSAR1};
		for (std::uint32_t i = 1; i < 16; i++)
		{
			if (interp.vi[i] != other.vi[i])
				return fmt::format("VI{}: interpreter {:08x} engine {:08x}", i, interp.vi[i], other.vi[i]);
		}
		for (const std::uint32_t i : COMPARED_VI)
		{
			// For STATUS values 0x1040 and 0x0040 the XOR is 0x1000, which the mask clears, so the
			// two count as equal.
			const std::uint32_t mask = i == VI_STATUS ? VU0_STATUS_COMPARED : ~0u;
			if ((interp.vi[i] ^ other.vi[i]) & mask)
				return fmt::format("VI{}: interpreter {:08x} engine {:08x}", i, interp.vi[i], other.vi[i]);
		}
		for (std::uint32_t i = 0; i < VU_WINDOW_SIZE; i++)
		{
			if (interp.vuWindow[i] != other.vuWindow[i])
				return fmt::format("RAM at {:08x}: interpreter {:02x} engine {:02x}", VU_WINDOW + i, interp.vuWindow[i], other.vuWindow[i]);
		}
		for (std::uint32_t i = 0; i < VU0_MEMORY_SIZE; i++)
		{
			if (interp.vuData[i] != other.vuData[i])
				return fmt::format("VU0 data at {:03x}: interpreter {:02x} engine {:02x}", i, interp.vuData[i], other.vuData[i]);
		}
		return {};
	}

	// Forces the destination field of index 46 in either opcode group to x, y and z, leaving bit
	// 21 (w) clear; other words come back unchanged. Funct values of 60 and up select the second
	// group, whose index is bits 6-10 times 4 plus bits 0-1: 11 * 4 + 2 = 46.
	std::uint32_t NormalisedMacroWord(std::uint32_t word)
	{
		constexpr std::uint32_t DEST = 15u << 21;
		constexpr std::uint32_t XYZ = 14u << 21;
		const std::uint32_t funct = word & 63;
		const std::uint32_t index = ((word >> 6) & 31) * 4 + (word & 3);
		const bool special2 = funct >= 60;
		if ((!special2 && funct == 46) || (special2 && index == 46))
			return (word & ~DEST) | XYZ;
		return word;
	}

	// Keeps the recompiler switched on for as long as the object lives. The views are checked
	// last, once the fastmem option is in place.
	RecompilerOn::RecompilerOn(bool fastmem)
	{
		CurrentConfig.Cpu.Recompiler.EnableEE = true;
		CurrentConfig.Cpu.Recompiler.EnableFastmem = fastmem;
		EnsureFastmemViews();
	}

	// Sets both options to false instead of restoring earlier values, so with two nested objects
	// the recompiler is already off when the inner one ends.
	RecompilerOn::~RecompilerOn()
	{
		CurrentConfig.Cpu.Recompiler.EnableEE = false;
		CurrentConfig.Cpu.Recompiler.EnableFastmem = false;
	}

	// Builds the views only when fastmem is in use and the RAM window has none yet, so repeated
	// calls cost just the test.
	void EnsureFastmemViews()
	{
		if (vtlb_IsFastmemInUse() && vtlb_FastmemViewOffset(CpuDifferential::RAM_WINDOW) == NO_FASTMEM_VIEW)
			vtlb_ResetFastmem();
	}

	namespace
	{
		// Builds random programs that come to an end and that both engines should execute alike.
		// The emitters write into m_a and keep shared rules: random results go to r1-r15, f0-f15
		// hold finite floats, and loads and stores use a base register with a bounded offset.
		// Apart from the closing branch, jumps go backward only in counted loops. m_noBranch tells
		// the emitters when a further branch would land in a delay slot or a skipped stretch.
		class StreamGenerator
		{
		public:
			StreamGenerator(std::uint64_t seed, const EeStreamWeights& weights)
				: m_rng(seed), m_weights(weights), m_a(EeTestRig::CODE_ADDRESS)
			{
			}

			// length is a minimum: the count is checked between items, so a last branch or loop
			// can run past it, and the exit is added on top.
			MipsProgram Generate(std::size_t length)
			{
				while (m_count < length)
				{
					// Only these six weights decide between a branch, a loop and a simple
					// instruction. The cop2, mmi, fpu, hiLo and cop0 weights come into play inside
					// Simple.
					const std::uint32_t total = m_weights.alu + m_weights.immediate + m_weights.shift + m_weights.branch +
												m_weights.loop + m_weights.loadStore;
					std::uint32_t pick = Below(total);
					// Walks the weights by subtraction. With branch 2 and loop 1, picks 0 and 1
					// make a branch, pick 2 becomes 0 and makes a loop, and higher ones are
					// simple. If the total is 0, Below returns 0 and Simple runs.
					if (pick < m_weights.branch)
						Branch();
					else if ((pick -= m_weights.branch) < m_weights.loop)
						Loop();
					else
						Simple();
				}
				EmitBlockEndingExit(m_a, zero);
				return m_a.Finish();
			}

			// Two blocks in a loop of 2-4 passes. The first block rewrites an instruction of its own,
			// which runs again on the next pass, and one of the second block, which runs later in
			// the same pass; the words come from two tables of random ALU and immediate
			// instructions on a page of their own, one word per pass.
			MipsProgram GenerateSelfModifying(std::size_t length)
			{
				const std::uint32_t passes = 2 + Below(3);
				const Label top = m_a.NewLabel();
				const Label second = m_a.NewLabel();
				const Label ownSlot = m_a.NewLabel();
				const Label otherSlot = m_a.NewLabel();
				// Four stretches of random instructions take 1 to length / 4 draws each, and one
				// even for a tiny length.
				const std::size_t part = std::max<std::size_t>(length / 4, 1);
				const auto simple = [&] {
					for (std::size_t i = 0, n = 1 + Below(static_cast<std::uint32_t>(part)); i < n; i++)
						Simple();
				};
				// Overwrites the instruction at slot with the table word for this pass, using the
				// counter times 4 as byte offset. With the counter at 3, the first table is read
				// at 12 and the other at 0x20 + 12 = 0x2c.
				const auto rewrite = [&](std::int32_t table, Label slot) {
					m_a.sll(SCRATCH_ADDRESS, PASS_COUNTER, 2);
					m_a.addu(SCRATCH_ADDRESS, SCRATCH_ADDRESS, TABLE_BASE);
					m_a.lw(SCRATCH_WORD, table, SCRATCH_ADDRESS);
					m_a.la(SCRATCH_ADDRESS, slot);
					m_a.sw(SCRATCH_WORD, 0, SCRATCH_ADDRESS);
				};

				m_a.li(TABLE_BASE, WORD_TABLES);
				m_a.li(PASS_COUNTER, passes);
				m_a.Bind(top);
				// Both labels share one address, so the loop's very first instruction is the one
				// rewritten. The first pass runs the random word placed here, later passes the
				// word stored by the pass before.
				m_a.Bind(ownSlot);
				m_a.word(ComputeWord());
				simple();
				rewrite(0, ownSlot);
				rewrite(OTHER_TABLE, otherSlot);
				simple();
				// The jump ends the first block, so otherSlot belongs to a block that is entered
				// only after the store to it.
				m_a.j(second);
				m_a.nop();
				m_a.Bind(second);
				simple();
				m_a.Bind(otherSlot);
				// This word is never executed as written: rewrite has replaced it before the first
				// pass gets here.
				m_a.word(ComputeWord());
				simple();
				m_a.addiu(PASS_COUNTER, PASS_COUNTER, -1);
				m_a.bne(PASS_COUNTER, zero, top);
				m_a.nop();
				EmitBlockEndingExit(m_a, zero);

				// Emits 2 * 0x20 / 4 = 16 words, 8 for each table. The counter runs from at most 4
				// down to 1, so entries 1-4 are the ones used.
				m_a.org(WORD_TABLES);
				for (std::uint32_t i = 0; i < 2 * OTHER_TABLE / 4; i++)
					m_a.word(ComputeWord());
				return m_a.Finish();
			}

		private:
			// Registers of the self-modifying streams, which the random instructions only read.
			static constexpr Gpr TABLE_BASE = s3;
			// Inside the room the harness clears, on a page without code.
			static constexpr std::uint32_t WORD_TABLES = EeTestRig::CODE_ADDRESS + CpuDifferential::CODE_SIZE - 0x1000;
			// Byte offset of the second table; each holds one word per pass (counter 1-4).
			static constexpr std::int32_t OTHER_TABLE = 0x20;
			// The same register as VU_BASE: in these streams it holds the pass number, not the VU
			// window's address.
			static constexpr Gpr PASS_COUNTER = s4;
			// t8 and t9 lie outside both Dest (r1-r15) and Source (r0-r23), so the addresses and
			// words passing through them feed no random instruction.
			static constexpr Gpr SCRATCH_ADDRESS = t8;
			static constexpr Gpr SCRATCH_WORD = t9;

			// A random ALU or immediate instruction word, made aside from the stream.
			std::uint32_t ComputeWord()
			{
				// The swap points the emitters at an empty assembler, so the word is made without
				// landing in the program; the second swap puts the real stream back. Alu and
				// Immediate each emit exactly one instruction, so LastWord is the whole result.
				MipsAssembler aside;
				std::swap(m_a, aside);
				if (Below(2) == 0)
					Alu();
				else
					Immediate();
				std::swap(m_a, aside);
				return aside.LastWord();
			}

			// Gives 0 to n - 1, and 0 for n = 0, where a plain remainder would divide by zero.
			std::uint32_t Below(std::uint32_t n) { return n == 0 ? 0 : static_cast<std::uint32_t>(m_rng() % n); }
			// Leaves out r0 and r16 upward, which protects the base registers and the loop
			// counters.
			Gpr Dest() { return Gpr{static_cast<std::uint8_t>(1 + Below(15))}; }
			Gpr Source()
			{
				// Four draws in five read r0-r15, where Dest puts results, so instructions depend
				// on each other; the rest read s0-s7.
				const std::uint32_t r = Below(20);
				if (r < 16)
					return Gpr{static_cast<std::uint8_t>(r)};
				return Gpr{static_cast<std::uint8_t>(16 + Below(8))};
			}

			// One instruction that neither branches nor writes the reserved registers.
			void Simple()
			{
				m_count++;
				// Order matters: entry n here is the weight of entry n in CLASSES. With all
				// weights 0, WeightSum gives 1, the draw is 0 and the last class, LoadStore, is
				// picked.
				const std::uint32_t weights[] = {m_weights.cop2, m_weights.mmi, m_weights.fpu, m_weights.hiLo, m_weights.cop0,
					m_weights.alu, m_weights.immediate, m_weights.shift, m_weights.loadStore};
				static constexpr void (StreamGenerator::*CLASSES[])() = {&StreamGenerator::Cop2, &StreamGenerator::Mmi,
					&StreamGenerator::Fpu, &StreamGenerator::HiLo, &StreamGenerator::ShiftAmountOrCop0, &StreamGenerator::Alu,
					&StreamGenerator::Immediate, &StreamGenerator::Shift, &StreamGenerator::LoadStore};
				(this->*CLASSES[WeightedClass(weights, Below(WeightSum(weights)))])();
			}

			void Alu()
			{
				const Gpr d = Dest(), s = Source(), t = Source();
				// Forms 4-9 map to shared forms 0-5, so form 7 becomes 3, which is NOR.
				const std::uint32_t form = Below(12);
				switch (form)
				{
					case 0: m_a.addu(d, s, t); break;
					case 1: m_a.subu(d, s, t); break;
					case 2: m_a.daddu(d, s, t); break;
					case 3: m_a.dsubu(d, s, t); break;
					case 10: m_a.movz(d, s, t); break;
					case 11: m_a.movn(d, s, t); break;
					default: EmitSharedLogicOrCompare(m_a, form - 4, d, s, t); break;
				}
			}

			// Three registers of one MMI instruction: now and then rd = r0, an r0 source, rs = rt,
			// rd = rs or rd = rt.
			struct MmiFields
			{
				Gpr d, s, t;
			};
			MmiFields MmiOperands()
			{
				MmiFields f{Dest(), Source(), Source()};
				// Draws 7-11 keep the operands as they came, so about five in twelve have no
				// forced overlap.
				switch (Below(12))
				{
					case 0: f.d = zero; break;
					case 1: f.s = zero; break;
					case 2: f.t = zero; break;
					case 3: f.s = f.t; break;
					case 4: f.s = f.d; break;
					case 5: f.t = f.d; break;
					case 6: f.s = f.t = f.d; break;
					default: break;
				}
				return f;
			}

			void Mmi()
			{
				using Three = void (MipsAssembler::*)(Gpr, Gpr, Gpr);
				using Two = void (MipsAssembler::*)(Gpr, Gpr);
				using One = void (MipsAssembler::*)(Gpr);
				using Shift = void (MipsAssembler::*)(Gpr, Gpr, std::uint32_t);
				static constexpr Three THREE[] = {&MipsAssembler::paddb, &MipsAssembler::paddh, &MipsAssembler::paddw,
					&MipsAssembler::psubb, &MipsAssembler::psubh, &MipsAssembler::psubw, &MipsAssembler::paddsb,
					&MipsAssembler::paddsh, &MipsAssembler::paddsw, &MipsAssembler::psubsb, &MipsAssembler::psubsh,
					&MipsAssembler::psubsw, &MipsAssembler::paddub, &MipsAssembler::padduh, &MipsAssembler::padduw,
					&MipsAssembler::psubub, &MipsAssembler::psubuh, &MipsAssembler::psubuw, &MipsAssembler::padsbh,
					&MipsAssembler::pmaxh, &MipsAssembler::pminh, &MipsAssembler::pmaxw, &MipsAssembler::pminw,
					&MipsAssembler::pcgtb, &MipsAssembler::pcgth, &MipsAssembler::pcgtw, &MipsAssembler::pceqb,
					&MipsAssembler::pceqh, &MipsAssembler::pceqw, &MipsAssembler::pand, &MipsAssembler::por,
					&MipsAssembler::pxor, &MipsAssembler::pnor, &MipsAssembler::qfsrv, &MipsAssembler::ppacw,
					&MipsAssembler::ppach, &MipsAssembler::ppacb, &MipsAssembler::pextlb, &MipsAssembler::pextlh,
					&MipsAssembler::pextlw, &MipsAssembler::pextub, &MipsAssembler::pextuh, &MipsAssembler::pextuw,
					&MipsAssembler::pinth, &MipsAssembler::pinteh, &MipsAssembler::pcpyld, &MipsAssembler::pcpyud,
					&MipsAssembler::pmultw, &MipsAssembler::pmultuw, &MipsAssembler::pmaddw, &MipsAssembler::pmadduw,
					&MipsAssembler::pmsubw, &MipsAssembler::pmulth, &MipsAssembler::pmaddh, &MipsAssembler::pmsubh,
					&MipsAssembler::phmadh, &MipsAssembler::phmsbh};
				// rd, rt, rs operand order.
				static constexpr Three VARIABLE_SHIFTS[] = {&MipsAssembler::psllvw, &MipsAssembler::psrlvw, &MipsAssembler::psravw};
				static constexpr Two RD_RT[] = {&MipsAssembler::pabsh, &MipsAssembler::pabsw, &MipsAssembler::pexch,
					&MipsAssembler::pexcw, &MipsAssembler::pexeh, &MipsAssembler::pexew, &MipsAssembler::prevh,
					&MipsAssembler::prot3w, &MipsAssembler::pcpyh, &MipsAssembler::pext5, &MipsAssembler::ppac5};
				static constexpr Shift SHIFTS[] = {&MipsAssembler::psllh, &MipsAssembler::psrlh, &MipsAssembler::psrah,
					&MipsAssembler::psllw, &MipsAssembler::psrlw, &MipsAssembler::psraw};
				static constexpr One TO_RD[] = {&MipsAssembler::pmfhi, &MipsAssembler::pmflo, &MipsAssembler::pmfhl_lw,
					&MipsAssembler::pmfhl_uw, &MipsAssembler::pmfhl_slw, &MipsAssembler::pmfhl_lh, &MipsAssembler::pmfhl_sh};
				static constexpr One FROM_RS[] = {&MipsAssembler::pmthi, &MipsAssembler::pmtlo, &MipsAssembler::pmthl_lw};
				static constexpr Two DIVIDES[] = {&MipsAssembler::pdivw, &MipsAssembler::pdivuw, &MipsAssembler::pdivbw};

				const MmiFields f = MmiOperands();
				// Half the draws (8-15) use the large three-operand table, while a divide comes up
				// once in 64 on average.
				switch (Below(16))
				{
					// These take the value to shift from rt and the amounts from rs, hence f.t
					// before f.s.
					case 0: return (m_a.*VARIABLE_SHIFTS[Below(3)])(f.d, f.t, f.s);
					case 1:
					case 2: return (m_a.*RD_RT[Below(std::size(RD_RT))])(f.d, f.t);
					case 3: return (m_a.*SHIFTS[Below(std::size(SHIFTS))])(f.d, f.t, Below(32));
					case 4: return (m_a.*TO_RD[Below(std::size(TO_RD))])(f.d);
					case 5: return (m_a.*FROM_RS[Below(std::size(FROM_RS))])(f.s);
					case 6: return m_a.plzcw(f.d, f.s);
					case 7:
						if (Below(4) == 0)
							return (m_a.*DIVIDES[Below(std::size(DIVIDES))])(f.s, f.t);
						// A PMFHL form without an instruction (no effect) or PMTHL with sa 1.
						if (Below(2) == 0)
							return m_a.word(0x70000030u | (static_cast<std::uint32_t>(f.d.n) << 11) | ((5 + Below(27)) << 6));
						return m_a.word(0x70000031u | (static_cast<std::uint32_t>(f.s.n) << 21) | (1u << 6));
					default: return (m_a.*THREE[Below(std::size(THREE))])(f.d, f.s, f.t);
				}
			}

			// f0-f15 hold finite floats and f16-f31 any bits. An instruction may write a Finite
			// register only if its result is sure to be finite; otherwise it must write a Raw one.
			Fpr Finite() { return Fpr{static_cast<std::uint8_t>(Below(16))}; }
			Fpr Raw() { return Fpr{static_cast<std::uint8_t>(16 + Below(16))}; }
			Fpr Any() { return Fpr{static_cast<std::uint8_t>(Below(32))}; }

			void Fpu()
			{
				const std::int32_t offset = static_cast<std::int32_t>(Below(CpuDifferential::RAM_WINDOW_SIZE / 4) * 4);
				switch (Below(13))
				{
					case 0:
					{
						// A copy stays within its half: raw bits moved into f0-f15 would break the
						// rule for that half.
						const Fpr s = Any();
						return m_a.mov_s(s.n < 16 ? Finite() : Raw(), s);
					}
					case 1: return m_a.mfc1(Dest(), Any());
					case 2: return m_a.mtc1(Source(), Raw());
					case 3: return m_a.lwc1(Raw(), offset, RAM_BASE);
					case 4: return m_a.swc1(Any(), offset, RAM_BASE);
					// C.F clears the condition whatever its operands are, so raw bits do no harm
					// here.
					case 5: return m_a.c_f_s(Any(), Any());
					// The integer result could be any pattern when read as a float, so it goes to
					// a Raw register.
					case 6: return m_a.cvt_w_s(Raw(), Any());
					case 7:
					{
						// An integer that converts exactly (three instructions that no delay slot
						// or likely branch may split).
						if (m_noBranch > 0)
							return m_a.cvt_w_s(Raw(), Any());
						const Gpr t = Dest();
						const Fpr raw = Raw();
						// The value is at most 65535 and fits a float's 24-bit significand, so no
						// rounding takes place and the converted result may go to a Finite
						// register.
						m_a.ori(t, zero, static_cast<std::uint16_t>(m_rng()));
						m_a.mtc1(t, raw);
						return m_a.cvt_s_w(Below(2) ? Finite() : Raw(), raw);
					}
					case 8: return m_a.abs_s(Below(2) ? Finite() : Raw(), Finite());
					case 9: return m_a.neg_s(Below(2) ? Finite() : Raw(), Finite());
					case 10: return m_a.c_eq_s(Finite(), Finite());
					case 11: return Below(2) ? m_a.c_lt_s(Finite(), Finite()) : m_a.c_le_s(Finite(), Finite());
					default:
					{
						// A branch on C over a few instructions (never in a delay slot).
						if (m_noBranch > 0)
							return m_a.c_f_s(Any(), Any());
						return BranchOver({&MipsAssembler::bc1f, &MipsAssembler::bc1t, &MipsAssembler::bc1fl, &MipsAssembler::bc1tl});
					}
				}
			}

			static constexpr std::uint32_t FD_BITS = 31u << 6;
			// r0 or a register holding finite floats.
			std::uint32_t FiniteSource() { return Below(8) == 0 ? 0 : FINITE_GPR_FIRST + Below(FINITE_GPRS); }
			std::uint32_t VuReg() { return Below(32); }
			std::uint32_t Field(std::uint32_t value, std::uint32_t shift) { return value << shift; }

			// One COP2 instruction; the values it moves into VU0 are finite floats (QMTC2 and CTC2 to
			// I and Q from s0-s3, LQC2 from the VU window). Left out: VOPMSUB and VOPMULA (the interpreter keeps the w
			// bits of the MAC flag from the instruction before, compiled code clears them), VRNEXT to VF0 (compiled code still steps R, the
			// interpreter does not), VRSQRT on VF0 (0 / 0 gives the largest value in compiled code,
			// zero in the interpreter), VCALLMS and VCALLMSR (they run VU0's micro memory),
			// CTC2 to STATUS (the recompiler replaces only the sticky bits, the interpreter the
			// whole word), to FBRST and CMSAR1 (run-state side effects).
			void Cop2()
			{
				// Bit 0 of the register moves, drawn so that both forms of each get exercised.
				const std::uint32_t interlock = Below(2);
				// The lane mask is 1-15, so at least one lane is selected.
				const std::uint32_t dest = Field(1 + Below(15), 21);
				const std::uint32_t regs = Field(VuReg(), 16) | Field(VuReg(), 11) | Field(VuReg(), 6);
				switch (Below(20))
				{
					case 0:
					case 1:
					case 2:
					case 3:
					case 4:
					case 5:
					case 6:
					{
						// Every upper form of SPECIAL1 but VOPMSUB (46).
						const std::uint32_t funct = Below(47);
						return m_a.word(MipsVu(funct == 46 ? 47 : funct) | dest | regs);
					}
					case 7:
					case 8:
					case 9:
					{
						static constexpr std::uint32_t UPPER2[] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19,
							20, 21, 22, 23, 24, 25, 26, 27, 28, 29, 30, 31, 32, 33, 34, 35, 36, 37, 38, 39, 40, 41, 42, 44, 45};
						// Bits 6-10 are part of the index here.
						return m_a.word(NormalisedMacroWord(MipsVu2(UPPER2[Below(std::size(UPPER2))]) | dest | (regs & ~FD_BITS)));
					}
					case 10:
					{
						// The two upper register fields stay below 16 because the integer
						// registers are VI0-VI15.
						static constexpr std::uint32_t INTEGER[] = {48, 49, 50, 52, 53};
						return m_a.word(MipsVu(INTEGER[Below(std::size(INTEGER))]) | Field(Below(16), 16) | Field(Below(16), 11) |
										Field(Below(32), 6));
					}
					case 11:
					case 12:
					{
						static constexpr std::uint32_t LOWER2[] = {47, 48, 49, 52, 53, 54, 55, 56, 57, 58, 59, 60, 61, 62, 63, 64, 65,
							66, 67};
						const std::uint32_t index = LOWER2[Below(std::size(LOWER2))];
						std::uint32_t ft = Below(2) ? VuReg() : Below(16);
						std::uint32_t fs = Below(2) ? VuReg() : Below(16);
						if (index == 64 && ft == 0)
							ft = 1;
						// VRSQRT of 0 / 0: not from VF0's zero lanes.
						if (index == 58)
						{
							// Turns register number 0 into 1 and leaves the others as they are.
							fs |= fs == 0;
							ft |= ft == 0;
						}
						return m_a.word(NormalisedMacroWord(MipsVu2(index) | dest | Field(ft, 16) | Field(fs, 11)));
					}
					case 13: return m_a.word(MipsCop2(1) | Field(Dest().n, 16) | Field(VuReg(), 11) | interlock);
					case 14: return m_a.word(MipsCop2(5) | Field(FiniteSource(), 16) | Field(VuReg(), 11) | interlock);
					case 15: return m_a.word(MipsCop2(2) | Field(Dest().n, 16) | Field(VuReg(), 11) | interlock);
					case 16:
					{
						static constexpr std::uint32_t CONTROL[] = {0, VI_MAC, VI_CLIP, 19, VI_R, VI_I, VI_Q, 23, 24, 25, VI_TPC,
							VI_CMSAR0, VI_VPU_STAT, 30};
						if (Below(2) == 0)
						{
							const std::uint32_t id = CONTROL[Below(std::size(CONTROL))];
							const std::uint32_t source = id == VI_I || id == VI_Q ? FiniteSource() : Source().n;
							return m_a.word(MipsCop2(6) | Field(source, 16) | Field(id, 11) | interlock);
						}
						// Any value into VI1-VI15 (both engines keep its low 16 bits).
						return m_a.word(MipsCop2(6) | Field(Source().n, 16) | Field(1 + Below(15), 11) | interlock);
					}
					case 17:
					case 18:
					{
						// Offsets are multiples of 16 inside the VU window, since each of these
						// transfers moves 16 bytes.
						const std::int32_t offset = static_cast<std::int32_t>(Below(CpuDifferential::VU_WINDOW_SIZE / 16) * 16);
						const std::uint32_t op = Below(2) ? MipsOp(54) : MipsOp(62);
						return m_a.word(op | Field(VU_BASE.n, 21) | Field(VuReg(), 16) | static_cast<std::uint16_t>(offset));
					}
					default:
					{
						// In a delay slot or a skipped stretch a VNOP takes the branch's place.
						if (m_noBranch > 0)
							return m_a.word(MipsVu2(47));
						return BranchOver({&MipsAssembler::bc2f, &MipsAssembler::bc2t, &MipsAssembler::bc2fl, &MipsAssembler::bc2tl});
					}
				}
			}

			void Immediate()
			{
				const Gpr t = Dest(), s = Source();
				// simm is sign-extended, so the bits 0x8000 give -32768, while uimm stays within
				// 0-65535. Both are drawn whichever one the form uses.
				const std::int32_t simm = static_cast<std::int16_t>(m_rng());
				const std::uint32_t uimm = static_cast<std::uint16_t>(m_rng());
				const std::uint32_t form = Below(8);
				// Forms 2-7 map to shared forms 0-5, so form 7 becomes 5, which is LUI.
				switch (form)
				{
					case 0: m_a.addiu(t, s, simm); break;
					case 1: m_a.daddiu(t, s, simm); break;
					default: EmitSharedImmediate(m_a, form - 2, t, s, simm, uimm); break;
				}
			}

			void Shift()
			{
				const Gpr d = Dest(), t = Source(), s = Source();
				const std::uint32_t sa = Below(32);
				switch (Below(15))
				{
					case 0: m_a.sll(d, t, sa); break;
					case 1: m_a.srl(d, t, sa); break;
					case 2: m_a.sra(d, t, sa); break;
					case 3: m_a.dsll(d, t, sa); break;
					case 4: m_a.dsrl(d, t, sa); break;
					case 5: m_a.dsra(d, t, sa); break;
					case 6: m_a.dsll32(d, t, sa); break;
					case 7: m_a.dsrl32(d, t, sa); break;
					case 8: m_a.dsra32(d, t, sa); break;
					case 9: m_a.sllv(d, t, s); break;
					case 10: m_a.srlv(d, t, s); break;
					case 11: m_a.srav(d, t, s); break;
					case 12: m_a.dsllv(d, t, s); break;
					case 13: m_a.dsrlv(d, t, s); break;
					default: m_a.dsrav(d, t, s); break;
				}
			}

			void HiLo()
			{
				// r0 is the destination at least a quarter of the time: the multiplies then change
				// only HI and LO.
				const Gpr d = Below(4) == 0 ? zero : Dest(), s = Source(), t = Source();
				switch (Below(22))
				{
					case 0: m_a.mfhi(d); break;
					case 1: m_a.mflo(d); break;
					case 2: m_a.mfhi1(d); break;
					case 3: m_a.mflo1(d); break;
					case 4: m_a.mthi(s); break;
					case 5: m_a.mtlo(s); break;
					case 6: m_a.mthi1(s); break;
					case 7: m_a.mtlo1(s); break;
					case 8: m_a.mult(d, s, t); break;
					case 9: m_a.multu(d, s, t); break;
					case 10: m_a.mult1(d, s, t); break;
					case 11: m_a.multu1(d, s, t); break;
					case 12: m_a.div(s, t); break;
					case 13: m_a.divu(s, t); break;
					case 14: m_a.div1(s, t); break;
					case 15: m_a.divu1(s, t); break;
					case 16: m_a.madd(d, s, t); break;
					case 17: m_a.maddu(d, s, t); break;
					case 18: m_a.madd1(d, s, t); break;
					case 19: m_a.maddu1(d, s, t); break;
					case 20: m_a.movz(d, s, t); break;
					default: m_a.movn(d, s, t); break;
				}
			}

			// The shift-amount moves (SA stays below 16, where both engines agree) and reads of
			// COP0 registers that nothing in the stream changes.
			void ShiftAmountOrCop0()
			{
				const Gpr d = Dest(), s = Source();
				const std::uint32_t imm = static_cast<std::uint16_t>(m_rng());
				static constexpr std::uint32_t COP0_READS[] = {8, 12, 14, 15, 16};
				switch (Below(5))
				{
					case 0: m_a.mfsa(d); break;
					// Only r0 is sure to be below 16 here (a likely branch may skip an
					// instruction that would mask another register).
					case 1: m_a.mtsa(zero); break;
					case 2: m_a.mtsab(s, imm); break;
					case 3: m_a.mtsah(s, imm); break;
					default: m_a.mfc0(d, COP0_READS[Below(5)]); break;
				}
			}

			void LoadStore()
			{
				// One access in four goes to the hardware page, the others to RAM.
				const Gpr base = Below(4) == 0 ? HW_BASE : RAM_BASE;
				const std::uint32_t kind = Below(21);
				// Width of the access, for the alignment of its offset (the unaligned pairs take any).
				static constexpr std::uint32_t WIDTH[21] = {1, 1, 2, 2, 4, 4, 8, 16, 1, 1, 1, 1, 1, 2, 4, 8, 16, 1, 1, 1, 1};
				// Offsets stop short of the window's end by at least 16 bytes. For LQ the largest
				// is the window size minus 32, so the last byte touched is at size minus 17.
				const std::int32_t offset = static_cast<std::int32_t>(Below((CpuDifferential::RAM_WINDOW_SIZE - 16) / WIDTH[kind]) * WIDTH[kind]);
				// Loads into r0 now and then: they write nothing, in either engine.
				const Gpr t = kind >= 13 ? Source() : (kind < 12 && Below(8) == 0 ? zero : Dest());
				switch (kind)
				{
					case 0: m_a.lb(t, offset, base); break;
					case 1: m_a.lbu(t, offset, base); break;
					case 2: m_a.lh(t, offset, base); break;
					case 3: m_a.lhu(t, offset, base); break;
					case 4: m_a.lw(t, offset, base); break;
					case 5: m_a.lwu(t, offset, base); break;
					case 6: m_a.ld(t, offset, base); break;
					case 7: m_a.lq(t, offset, base); break;
					case 8: m_a.lwl(t, offset, base); break;
					case 9: m_a.lwr(t, offset, base); break;
					case 10: m_a.ldl(t, offset, base); break;
					case 11: m_a.ldr(t, offset, base); break;
					// For this kind t was drawn from Dest, so the stored register is drawn anew
					// and can also be r0 or s0-s7.
					case 12: m_a.sb(Source(), offset, base); break;
					case 13: m_a.sh(t, offset, base); break;
					case 14: m_a.sw(t, offset, base); break;
					case 15: m_a.sd(t, offset, base); break;
					case 16: m_a.sq(t, offset, base); break;
					case 17: m_a.swl(t, offset, base); break;
					case 18: m_a.swr(t, offset, base); break;
					case 19: m_a.sdl(t, offset, base); break;
					default: m_a.sdr(t, offset, base); break;
				}
			}

			// A coprocessor-condition branch, one of four forms, over one to three simple
			// instructions; nothing inside it branches on the condition again.
			void BranchOver(const std::array<void (MipsAssembler::*)(MipsTarget), 4>& forms)
			{
				m_count++;
				// Raised for the delay slot and the skipped instructions, so Fpu and Cop2 emit
				// something else instead of a nested branch.
				m_noBranch++;
				const Label over = m_a.NewLabel();
				(m_a.*forms[Below(4)])(over);
				// This first instruction starts in the delay slot. A taken branch skips what
				// follows it; a likely branch that is not taken skips the slot instead.
				Simple();
				for (std::uint32_t i = Below(3); i > 0; i--)
					Simple();
				m_a.Bind(over);
				m_noBranch--;
			}

			// A forward branch or jump over up to three instructions, with a simple delay slot.
			void Branch()
			{
				m_count += 2;
				const Label over = m_a.NewLabel();
				const Gpr s = Source(), t = Source();
				const std::uint32_t form = Below(22);
				switch (form)
				{
					case 18: m_a.bc0f(over); break;
					case 19: m_a.bc0t(over); break;
					case 20: m_a.bc0fl(over); break;
					case 21: m_a.bc0tl(over); break;
					case 6: m_a.beql(s, t, over); break;
					case 7: m_a.bnel(s, t, over); break;
					case 8: m_a.blezl(s, over); break;
					case 9: m_a.bgtzl(s, over); break;
					case 10: m_a.bltzl(s, over); break;
					case 11: m_a.bgezl(s, over); break;
					case 12: m_a.bltzal(s, over); break;
					// The linking forms write r31, which Source does not draw, so the return
					// address reaches no random instruction.
					case 13: m_a.bgezal(s, over); break;
					case 14: m_a.bltzall(s, over); break;
					case 15: m_a.bgezall(s, over); break;
					case 16: m_a.j(over); break;
					case 17: m_a.jal(over); break;
					// Forms 0-5 are the shared ones and pass through unchanged.
					default: EmitSharedBranch(m_a, form, s, t, over); break;
				}
				m_noBranch++;
				// Fills the delay slot; the loop after it adds 0-3 more draws that a taken branch
				// jumps over.
				Simple();
				for (std::uint32_t i = Below(4); i > 0; i--)
					Simple();
				m_noBranch--;
				m_a.Bind(over);
			}

			// A loop on s5 that runs one to four times.
			void Loop()
			{
				m_count += 3;
				// s5 is set right before the loop and written by no random instruction, so the BNE
				// below falls through after 1 to 4 passes.
				m_a.ori(LOOP_COUNTER, zero, 1 + Below(4));
				const Label top = m_a.NewLabel();
				m_a.Bind(top);
				// The body may contain a BranchOver. Its target lies no later than the decrement
				// below, so the counter still goes down on each pass.
				for (std::uint32_t i = 1 + Below(4); i > 0; i--)
					Simple();
				m_a.addiu(LOOP_COUNTER, LOOP_COUNTER, -1);
				m_a.bne(LOOP_COUNTER, zero, top);
				// The slot of BNE runs on the last pass too, and a branch there is not allowed.
				m_noBranch++;
				Simple();
				m_noBranch--;
			}

			std::mt19937_64 m_rng;
			EeStreamWeights m_weights;
			MipsAssembler m_a;
			std::size_t m_count = 0;
			// Inside a branch's delay slot or skipped instructions: no FPU branch.
			std::uint32_t m_noBranch = 0;
		};
	} // namespace

	// Within one build the same arguments give the same program, since the seed is the only source
	// of randomness.
	MipsProgram GenerateEeStream(std::uint64_t seed, std::size_t length, const EeStreamWeights& weights)
	{
		return StreamGenerator(seed, weights).Generate(length);
	}

	// length is only a rough size here: it bounds the random stretches, while the loop, the
	// rewrites and the tables come on top.
	MipsProgram GenerateSelfModifyingEeStream(std::uint64_t seed, std::size_t length, const EeStreamWeights& weights)
	{
		return StreamGenerator(seed, weights).GenerateSelfModifying(length);
	}

	// Replaces f0-f15, the registers StreamGenerator treats as finite; f16-f31 keep their bits. It
	// has to run after Seed, which writes random bits to all 32.
	void SeedFiniteFprs(std::uint64_t seed)
	{
		// The XOR gives a sequence different from the one Seed draws from the same number.
		std::mt19937_64 rng(seed ^ 0xf10a7);
		for (std::uint32_t i = 0; i < 16; i++)
		{
			// Exponents 1-254: normal values from tiny to huge.
			const std::uint32_t exponent = 1 + static_cast<std::uint32_t>(rng() % 254);
			// The mask keeps the sign and the 23 mantissa bits and clears the exponent field,
			// which is then filled in.
			fpuRegs.fpr[i].UL = (static_cast<std::uint32_t>(rng()) & 0x807FFFFF) | (exponent << 23);
		}
	}

	// Forms 0-5 are meant here, and any higher number also gives SLTU, so a caller with forms of
	// its own subtracts them first, as Alu does.
	void EmitSharedLogicOrCompare(MipsAssembler& a, std::uint32_t form, Gpr d, Gpr s, Gpr t)
	{
		switch (form)
		{
			case 0: a.and_(d, s, t); break;
			case 1: a.or_(d, s, t); break;
			case 2: a.xor_(d, s, t); break;
			case 3: a.nor(d, s, t); break;
			case 4: a.slt(d, s, t); break;
			default: a.sltu(d, s, t); break;
		}
	}

	// SLTI and SLTIU take simm, the others uimm; LUI ignores s.
	void EmitSharedImmediate(MipsAssembler& a, std::uint32_t form, Gpr t, Gpr s, std::int32_t simm, std::uint32_t uimm)
	{
		switch (form)
		{
			case 0: a.slti(t, s, simm); break;
			case 1: a.sltiu(t, s, simm); break;
			case 2: a.andi(t, s, uimm); break;
			case 3: a.ori(t, s, uimm); break;
			case 4: a.xori(t, s, uimm); break;
			default: a.lui(t, uimm); break;
		}
	}

	// Only BEQ and BNE use t; the others test s against zero. The delay slot is left to the
	// caller.
	void EmitSharedBranch(MipsAssembler& a, std::uint32_t form, Gpr s, Gpr t, Label target)
	{
		switch (form)
		{
			case 0: a.beq(s, t, target); break;
			case 1: a.bne(s, t, target); break;
			case 2: a.blez(s, target); break;
			case 3: a.bgtz(s, target); break;
			case 4: a.bltz(s, target); break;
			default: a.bgez(s, target); break;
		}
	}

	// A zero total becomes 1, so the result can serve directly as the upper bound of a draw.
	std::uint32_t WeightSum(std::span<const std::uint32_t> weights)
	{
		std::uint32_t total = 0;
		for (const std::uint32_t w : weights)
			total += w;
		return total == 0 ? 1 : total;
	}

	// Finds the class whose share of the total contains draw. With weights 3, 0, 2 and draw 3, the
	// first step leaves 0, the empty class does not match (0 < 0 is false), and index 2 is
	// returned. The last class needs no test, because a draw below the sum that passed the others
	// belongs there. weights must not be empty.
	std::size_t WeightedClass(std::span<const std::uint32_t> weights, std::uint32_t draw)
	{
		for (std::size_t i = 0; i + 1 < weights.size(); i++)
		{
			if (draw < weights[i])
				return i;
			draw -= weights[i];
		}
		return weights.size() - 1;
	}

	// Ends the current block with a branch that is always taken and targets itself. The first
	// instruction EmitExit emits therefore sits in the delay slot, and execution stays on this
	// pair until the run is stopped.
	void EmitBlockEndingExit(MipsAssembler& a, Gpr value)
	{
		const Label self = a.NewLabel();
		a.Bind(self);
		a.beq(zero, zero, self);
		EeTestRig::EmitExit(a, value);
	}

	std::string ListEeProgram(const MipsProgram& program)
	{
		std::string out;
		for (const MipsSegment& segment : program.segments)
		{
			// Works in whole words; up to three bytes at a segment's end are left out.
			for (std::size_t i = 0; i + 4 <= segment.bytes.size(); i += 4)
			{
				std::uint32_t w;
				std::memcpy(&w, &segment.bytes[i], 4);
				const R5900Opcode& op = R5900FindOpcode(w);
				// Prints the same fields for each word whatever its format, so some columns mean
				// nothing for a given instruction. The word 0 encodes SLL r0, r0, 0 and is shown
				// as nop.
				out += fmt::format("  {:08x}: {:08x}  {:<8} rs={} rt={} rd={} sa={} imm={:#06x}\n",
					segment.address + static_cast<std::uint32_t>(i), w, w == 0 ? "nop" : op.name, GprName((w >> 21) & 31),
					GprName((w >> 16) & 31), GprName((w >> 11) & 31), (w >> 6) & 31, w & 0xffff);
			}
		}
		return out;
	}
} // namespace kvex::test
