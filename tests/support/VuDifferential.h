#pragma once

#include "VuAssembler.h"
#include "VuTestRig.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>

// Runs one VU micro program under the interpreter and under the microVU recompiler from the same
// seeded state (default control words) and compares VF0-31, ACC, VI0-15, STATUS, MAC, CLIP, I, Q,
// P, R, TPC, VPU-STAT, INTC_STAT, data memory and the VU cycle counter. A failure names the seed, lists the
// program and shows the first difference.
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
		// VU0 only: per mille of pairs with the M bit.
		std::uint32_t mBitPerMille = 30;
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

		// Called after the seeded state is set, before each engine runs (FBRST, options).
		std::function<void(int unit)> setup;

		// The seeded state as the harness sets it before each run (exposed for directed tests).
		void Seed(int unit, std::uint64_t seed);
		// Runs the loaded program on the recompiler until it ends or `maxRuns` runs of `budget`
		// cycles have passed; true when it ended.
		static bool RunRecompiler(int unit, std::uint32_t budget = 0x7fffffff, int maxRuns = 64);

	private:
		VuTestRig& m_rig;
	};

	// A straight-line program of `pairs` generated pairs (upper instructions of every form with
	// random masks, MOVE and no-op lowers, I-bit pairs, VU0 M bits), then the drain tail and the
	// E-bit pair with its delay slot.
	VuProgram GenerateVuProgram(int unit, std::uint64_t seed, std::uint32_t pairs, const VuProgramWeights& weights = {});

	// The drain tail and the end: no-op pairs, an E-bit pair and its delay slot.
	void EmitVuProgramEnd(VuAssembler& a);
} // namespace kvex::test
