#pragma once

#include "EeTestRig.h"
#include "MipsAssembler.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <vector>

// Runs one EE program under the interpreter and under another execution engine (the recompiler)
// from the same seeded state and compares everything the program can change: the 128-bit GPRs,
// HI/LO, SA, the FPU registers and FCR31, a RAM window and the hardware test page, and the cycle
// counter. A failure names the seed, lists the program and shows the first difference.
//
// The interpreter runs by single steps, so that its trace can be compared with the other
// engine's block list: the engines convert instruction costs into cycles at different points
// (the interpreter at taken branches, the recompiler at block ends), so their counters may
// differ by one cycle each time the interpreter's trace enters a block start of the recompiler,
// plus one.
//
// Stated differences between the engines that no program given to the harness may exercise:
// - overflow traps of ADD, ADDI, DADD, DADDI, SUB and DSUB are not raised by compiled code;
// - TLB misses are logged by the recompiler instead of raised;
// - misaligned accesses are performed by compiled code instead of abandoned;
// - the data-cache model (EnableEECache) is the interpreter's only;
// - the WaitLoop speed-up stays off (it skips cycles differently in each engine).
namespace kvex::test
{
	// Instruction classes of the random streams, by weight.
	struct EeStreamWeights
	{
		std::uint32_t alu = 4;
		std::uint32_t immediate = 4;
		std::uint32_t shift = 3;
		std::uint32_t branch = 2;
		std::uint32_t loop = 1;
		std::uint32_t loadStore = 3;
		// Moves to and from HI and LO, multiplies, divides and multiply-accumulates of both pipelines.
		std::uint32_t hiLo = 2;
		// Shift-amount moves and COP0 reads.
		std::uint32_t cop0 = 1;
		// MMI instructions (none by default: the earlier streams stay as they were).
		std::uint32_t mmi = 0;
		// COP1 moves, loads and stores, conversions, ABS, NEG, compares and branches on C, on
		// f0-f15 holding finite normal values (see SeedFiniteFprs) and f16-f31 holding anything.
		std::uint32_t fpu = 0;
		// VU0 macro arithmetic, integer and memory instructions, the COP2 moves, LQC2 and SQC2,
		// and the BC2 branches (see GenerateEeStream for what they leave out); for runs with
		// CpuDifferential::vu0 set.
		std::uint32_t cop2 = 0;
	};

	class CpuDifferential
	{
	public:
		// Data for loads and stores: a window of EE RAM (kseg0) and the hardware test page (kseg1),
		// kept in s7 and s6.
		static constexpr std::uint32_t RAM_WINDOW = 0x80100000;
		static constexpr std::uint32_t RAM_WINDOW_SIZE = 0x1000;
		static constexpr std::uint32_t HW_WINDOW = 0xb0000000;
		static constexpr std::uint32_t HW_WINDOW_SIZE = 0x1000;
		// With vu0: finite floats for LQC2 and SQC2, right after the RAM window, kept in s4; s0-s3
		// hold finite floats too (random instructions only read registers 16-23).
		static constexpr std::uint32_t VU_WINDOW = RAM_WINDOW + RAM_WINDOW_SIZE;
		static constexpr std::uint32_t VU_WINDOW_SIZE = 0x1000;
		// Room the harness clears for each program at EeTestRig::CODE_ADDRESS.
		static constexpr std::uint32_t CODE_SIZE = 0x4000;

		// Resets the rig once; each run afterwards restores the state saved then, which is much
		// cheaper than a full reset.
		explicit CpuDifferential(EeTestRig& rig);

		// Runs the program under the interpreter and under `engine` from the state the seed
		// makes. `fastmem` sets EnableFastmem for the engine's run (EnableEE is on for it).
		::testing::AssertionResult Compare(const MipsProgram& program, const CpuProvider& engine, std::uint64_t seed,
			bool fastmem = false);

		// Called after the seeded state is set, before each engine runs: tests adjust the start.
		std::function<void()> setup;
		// FCR31 is compared (off for instructions whose flags the engines define differently).
		bool compareFcr31 = true;
		// VU0 is seeded (VF1-31 and ACC with finite values, VI1-15 with 16-bit values, the
		// control registers, its data memory) and compared: VF, VI, ACC and data memory. The
		// speed-up that produces VU0 flags only where the block reads them stays off.
		bool vu0 = false;

		// The last comparison's cycle counters and the allowed difference.
		std::uint64_t interpreterCycles = 0;
		std::uint64_t engineCycles = 0;
		std::uint64_t cycleTolerance = 0;
		// Blocks the engine's run left in the recompiler's block list.
		std::size_t engineBlocks = 0;

	private:
		struct Snapshot;

		void Restore();
		void Seed(std::uint64_t seed);
		void Capture(Snapshot& out) const;
		void SeedVu0(std::uint64_t seed);
		static std::string CompareVu0(const Snapshot& interp, const Snapshot& other);

		EeTestRig& m_rig;
		std::vector<std::uint8_t> m_savedState;
	};

	// A random stream at EeTestRig::CODE_ADDRESS of `length` instructions or so: ALU, immediate
	// and shift operations on registers 1-15, forward branches of every condition (likely and
	// link forms too), counted backward loops on s5, loads and stores of every width through s7
	// (RAM) and s6 (the hardware page) at addresses aligned to their width, the HI/LO
	// instructions of both pipelines, the shift-amount moves, COP0 reads and the COP0 branches,
	// and, when weighted, MMI instructions with every operand pattern (rd = rs, rd = rt, rs = rt,
	// r0 sources, an r0 destination). It ends with the exit store.
	MipsProgram GenerateEeStream(std::uint64_t seed, std::size_t length, const EeStreamWeights& weights = {});

	// A stream of about `length` instructions that writes its own code, from the instructions
	// above without branches and loops: a loop of two blocks in which the first rewrites an
	// instruction of its own (run again on the next pass) and one of the second block (run later
	// in the same pass) with a different word on every pass. It keeps s3 (the word tables' address) and
	// s4 (the pass counter) and uses t8 and t9.
	//
	// A rewrite takes effect for compiled code when the rewritten block is entered next; a stream
	// never rewrites an instruction that the running block still has to reach.
	MipsProgram GenerateSelfModifyingEeStream(std::uint64_t seed, std::size_t length, const EeStreamWeights& weights = {});

	// The exit store in the delay slot of a branch to itself: the store ends the run and the block
	// at once, so that both engines stop at the same boundary.
	void EmitBlockEndingExit(MipsAssembler& a, Gpr value);

	// The instruction class of a random stream that a draw picks: the draw runs over the classes'
	// weights in order, and the last class takes it when every weight is 0. The generator draws
	// below WeightSum (at least 1).
	std::uint32_t WeightSum(std::span<const std::uint32_t> weights);
	std::size_t WeightedClass(std::span<const std::uint32_t> weights, std::uint32_t draw);

	// The MIPS I forms both processors' streams draw, by index: the six logic and compare register
	// operations (AND .. SLTU), the six immediate forms after the adds (SLTI .. LUI) and the six
	// branches without likely or link (BEQ .. BGEZ).
	inline constexpr std::uint32_t SHARED_FORMS = 6;
	void EmitSharedLogicOrCompare(MipsAssembler& a, std::uint32_t form, Gpr d, Gpr s, Gpr t);
	void EmitSharedImmediate(MipsAssembler& a, std::uint32_t form, Gpr t, Gpr s, std::int32_t simm, std::uint32_t uimm);
	void EmitSharedBranch(MipsAssembler& a, std::uint32_t form, Gpr s, Gpr t, Label target);

	// The recompiler on (and fast memory as asked) for runs that call the rig directly; both off
	// again at the end of the scope.
	struct RecompilerOn
	{
		explicit RecompilerOn(bool fastmem = false);
		~RecompilerOn();
		RecompilerOn(const RecompilerOn&) = delete;
		RecompilerOn& operator=(const RecompilerOn&) = delete;
	};

	// Shows guest memory in fast memory when the recompiler options ask for it and it is not
	// shown yet (the views follow the options only when rebuilt).
	void EnsureFastmemViews();

	// f0-f15 become finite normal values of either sign (the FPU streams keep them so).
	void SeedFiniteFprs(std::uint64_t seed);

	// A VU0 macro word in the form its instruction has: VOPMULA and VOPMSUB on xyz.
	std::uint32_t NormalisedMacroWord(std::uint32_t word);

	// One line per instruction word: address, word, mnemonic and fields.
	std::string ListEeProgram(const MipsProgram& program);
} // namespace kvex::test
