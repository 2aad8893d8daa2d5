#pragma once

#include "VuAssembler.h"
#include "VuTestRig.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>

// Runs one VU micro program under the interpreter and under the microVU recompiler from the same
// seeded state (default control words) and compares VF0-31, ACC, VI0-15, STATUS, MAC, CLIP, I, Q,
// P, R, TPC, VPU-STAT, INTC_STAT, data memory, the bytes GIF PATH1 received and the VU cycle
// counter. A failure names the seed, lists the program and shows the first difference.
//
// Seeded registers hold no infinity, NaN or denormal patterns. Stated differences between the
// engines that the programs given to the harness must not exercise (each the two behaviours that
// differ):
// - U, O, US and OS: the recompiler computes no underflow and sets overflow only with the
//   VUOverflowHack game fix, the interpreter sets both from every result. A program whose
//   interpreter run sets any of them is reported as excluded (Compare returns Excluded) rather
//   than compared; the generator keeps magnitudes small so that few are.
// - D bits: the recompiler only logs them, the interpreter stops when FBRST enables them; the
//   D-enable bits stay clear here.
// - The end drain: the interpreter advances its cycle counter to the last retirement at an E bit,
//   the recompiler drains its pipeline model and takes those cycles off again; every program ends
//   in a tail of no-op pairs long enough for every pending result to retire before the E bit.
// - The w bits of MAC after OPMULA and OPMSUB: the interpreter ignores the dest mask and keeps
//   "ACC.w and the w bits of macFlag", so a stale w sign reaches S and SS; the recompiler's flag
//   update masks MAC by the instruction's dest mask and clears the w bits of MAC.xyz results. The
//   outer products run in directed single-pair programs from a zero MAC, not in random ones.
// - A program without any end: the recompiler closes it as an end after one full pass of micro
//   memory, the interpreter runs on; such programs are tested on the recompiler alone.
// - When the divider's I, D, IS and DS become visible to later flag readers: the interpreter
//   merges them into STATUS when the result retires, the recompiler into the status instance of
//   the pair the result's countdown reaches, so flag tests and the STATUS left at the end can
//   differ around a division that flags. The values and flags of each division agree (tested
//   directly on both engines); a program where either engine leaves I, D, IS or DS set is
//   reported as excluded. Generated divisors and roots read a register set just before to the
//   magnitudes of I (never zero).
// - VI registers read within the latency of an ILW or ILWR that loads them: the recompiler
//   stalls every reader, the interpreter only branches (cycles differ); the generator keeps a
//   loaded register untouched until its load has retired.
// - RNEXT to VF0: the recompiler steps R on purpose (it drops only the VF write), the interpreter
//   leaves R alone; generated RNEXTs write a register.
// - MFP on VU0: the recompiler compiles it to nothing on purpose (VU0 has no EFU, so its P means
//   nothing), the interpreter copies VU0's P; generated on VU1 only. XTOP on VU0 does nothing in
//   either engine and is generated on both units.
// - A pair whose upper and lower write the same VF while the lower also writes VI or R: the
//   recompiler drops only the lower's VF write, the interpreter skips the lower; the generator
//   gives such lowers another destination.
// - FSSET and FCSET while an upper result that writes the same flag is in flight (or in their
//   own pair): the recompiler applies the set to the flag instance at issue, after the result's
//   flags; the interpreter merges the result's flags when it retires, after the set. The
//   interpreter also shows a set only when a later result's flags retire. Generated sets follow
//   a drain of no-op pairs and precede a result that writes the flag.
// - MAC tests while a block's first MAC-writing result is in flight: a block entered without
//   exact flag instances has no instance for the MAC flag it started with, and the recompiler
//   reads that result's MAC early (it logs "mFlag Info was expected to be set"); the interpreter
//   reads the retired value. Generated MAC tests wait for it, and after an M bit (which starts a
//   new block) for every result of the block before.
// - ESIN, EATAN, EATANxy, EATANxz, EEXP and ESUM: the engines use different series or addition
//   orders (the recompiler's own values are tested directly); ESQRT and ERSQRT of negatives and
//   ERCPR and ERSADD of zero: different results. Generated EFU instructions are the others; the
//   reciprocals and roots read the register set from I.
// - A branch in an E bit's delay slot: the recompiler makes it a no-op and ends with TPC at the
//   pair after it, the interpreter takes it as the program ends (TPC at its target); generated
//   ones branch to the pair after them.
// - T bits on branch pairs: the recompiler runs the delay slot and stops with TPC at the
//   target, the interpreter stops after the branch pair; no branch pair gets a T bit.
// - BAL or JALR in a branch delay slot and E bits on branches in delay slots: the recompiler
//   approximates them (and says so); none is generated.
// - A branch right after an XTOP or XITOP of its operand: the interpreter keeps no old value for
//   them, the recompiler's VI-delay rule backs up any VI writer that reads no flags; the branch
//   operands are never their destination.
// - A conditional branch whose operand was written two or three pairs before it, with the pair
//   right before writing it too: the recompiler reads the value before the oldest of those
//   writes, the interpreter the one after it; loop counters and branch operands are written
//   once, right before the branch or earlier.
// - A block entered with a VF result still in flight on one path and not on another: the
//   recompiler finds a block by the first 8 bytes of its entry state, which hold no VF counters,
//   so the stalls compiled for the first entry apply to every later one; the interpreter stalls
//   on what is in flight. The pair before each branch pair and each delay slot write no VF
//   register, so no result is in flight when a successor block starts.
// On VU0 the data-memory instructions may reach VU1's registers (quadword addresses with bit 10
// set); VU1's VF and VI words are compared too.
namespace kvex::test
{
	// Instruction mix of generated programs, by weight.
	struct VuProgramWeights
	{
		std::uint32_t fmac = 12;
		std::uint32_t conversion = 2;
		std::uint32_t clip = 1;
		// OPMULA and OPMSUB: off by default (see the MAC w bits above).
		std::uint32_t outerProduct = 0;
		std::uint32_t nop = 1;
		// Lower slots: MOVE between float registers, the lower no-op, an I-bit immediate.
		std::uint32_t move = 3;
		std::uint32_t lowerNop = 3;
		std::uint32_t iBit = 1;
		// The other lower classes, off by default: VI arithmetic (IADD ... ISUBIU), data memory
		// (LQ ... ISWR), flag tests and sets, VF/VI moves (MFIR, MTIR, MR32), the random unit,
		// the division unit with WAITQ, the VIF TOP reads and, on VU1, the EFU, MFP and WAITP.
		std::uint32_t viArithmetic = 0;
		std::uint32_t memory = 0;
		std::uint32_t flags = 0;
		std::uint32_t intMove = 0;
		std::uint32_t random = 0;
		std::uint32_t division = 0;
		std::uint32_t vifTop = 0;
		std::uint32_t pUnit = 0;
		// Branching programs: weights of the pieces with a branch in another branch's delay slot
		// and of the JR/JALR pieces (against 1 for straight pieces, 2 for loops and 1 for
		// forward branches).
		std::uint32_t branchInDelaySlot = 1;
		std::uint32_t registerJumps = 1;
		// VU0 only: per mille of pairs with the M bit.
		std::uint32_t mBitPerMille = 30;
		// Every lower class at once.
		static VuProgramWeights AllLowerClasses();
	};

	// Float registers the generator computes on; the last four take FTOI results, which only
	// ITOF reads again (integer patterns are denormals or NaNs as floats).
	inline constexpr std::uint32_t VU_GEN_FLOAT_REGS = 28;

	class VuDifferential
	{
	public:
		enum class Outcome
		{
			Same,
			Different,
			// The interpreter's run set U, O, US or OS.
			Excluded,
		};

		explicit VuDifferential(VuTestRig& rig);

		// Seeds the state, runs the program on both engines and compares; `failure` receives the
		// message of a difference.
		Outcome Compare(int unit, const VuProgram& program, std::uint64_t seed, std::string& failure);

		// The cycle budget of the recompiler's run: a program that runs on past it has not ended.
		std::uint32_t recompilerBudget = 0x7fffffff;

		// Called after the seeded state is set, before each engine runs (FBRST, options).
		std::function<void(int unit)> setup;

		// Runs the program on the recompiler once with an unlimited budget and once in runs of
		// seeded random budgets of 1-64 cycles until it ends, and compares everything but the
		// cycle counter (a run that overdraws its budget counts the whole budget).
		Outcome CompareSplitRuns(int unit, const VuProgram& program, std::uint64_t seed, std::string& failure);

		// Runs the program on the recompiler twice from the same seeded state (after the setup and
		// a reset of the unit's recompiler), through `first` and through `second`, each of which
		// runs the loaded program and says whether it ended, and compares everything but the cycle
		// counter; `what` names the two runs in a failure.
		Outcome CompareRecompilerRuns(int unit, const VuProgram& program, std::uint64_t seed, const std::function<bool()>& first,
			const std::function<bool()>& second, std::string& failure, const char* what);

		// The seeded state as the harness sets it before each run (exposed for directed tests).
		void Seed(int unit, std::uint64_t seed);
		// Runs the loaded program on the recompiler until it ends or `maxRuns` runs of `budget`
		// cycles have passed; true when it ended.
		static bool RunRecompiler(int unit, std::uint32_t budget = 0x7fffffff, int maxRuns = 64);

	private:
		// Resets the rig, seeds the state, runs the setup, drops the unit's compiled blocks and
		// loads the program: the start of every recompiler run.
		void PrepareRecompilerRun(int unit, const VuProgram& program, std::uint64_t seed);

		VuTestRig& m_rig;
	};

	// A straight-line program of `pairs` generated pairs (upper instructions of every form with
	// random masks, MOVE and no-op lowers, I-bit pairs, VU0 M bits), then the drain tail and the
	// E-bit pair with its delay slot.
	VuProgram GenerateVuProgram(int unit, std::uint64_t seed, std::uint32_t pairs, const VuProgramWeights& weights = {});

	// A program of `segments` pieces with branches: counted loops (every conditional branch, on
	// counters and on values around the 16-bit sign boundary, nested once, the counter stepped
	// right before the branch, earlier or in the delay slot), forward branches after VI writers
	// and ILW, B and BAL, JR and JALR to IADDIU constants and to BAL links, a B in a conditional
	// branch's delay slot and the reverse, and now and then a branch in the E bit's delay slot;
	// straight pieces of generated pairs in between. Trip counts are bounded, so every program
	// ends. VI2-VI6 belong to the branches (see the exclusions for what the generator avoids).
	VuProgram GenerateVuBranchProgram(int unit, std::uint64_t seed, std::uint32_t segments, const VuProgramWeights& weights = {});

	// The drain tail and the end: no-op pairs, an E-bit pair and its delay slot.
	void EmitVuProgramEnd(VuAssembler& a);
} // namespace kvex::test
