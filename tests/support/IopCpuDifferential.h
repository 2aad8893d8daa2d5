#pragma once

#include "IopTestRig.h"
#include "MipsAssembler.h"

#include "core/IOP/R3000A.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

// The IOP beside CpuDifferential's EE: one IOP program under the interpreter and under another
// IOP engine (the recompiler) from the same seeded state, compared on everything the program can
// change: the general registers, HI/LO, COP0, a window of IOP RAM, the writes to the hardware
// test page in order, and the cycle counter.
//
// The test page is the DEV9 register page (0x10000000, seen through kseg1 at 0xB0000000), taken
// from DEV9 through its test-only entry hook while the harness lives: its reads answer a fixed function of the address, its writes are kept, and a write to the exit
// register ends the slice as an EE exit request does (the budget moves to the break counter).
// Programs put that write in the delay slot of their final branch to itself, so both engines stop
// at one boundary. The interpreter runs by single steps, so that the harness can count the MULT,
// MULTU, DIV and DIVU it executes: the recompiler charges 7 more cycles for each multiply and 40
// more for each divide on purpose (the multiplier's and divider's own latency, which the
// interpreter's one cycle per instruction leaves out), and the counters must differ by exactly
// that.
//
// Stated differences between the engines that no program given to the harness may exercise:
// - JALR with rd = rs (the interpreter jumps to the link value);
// - a branch or jump in a delay slot (compiled code drops the inner one);
// - the WaitLoop speed-up (it skips cycles in compiled code only).
// Events are quiesced: no program enables an interrupt (Status keeps its mask bits clear).
namespace kvex::test
{
	class IopCpuDifferential
	{
	public:
		// Data for loads and stores, kept in s7 (RAM, kseg0) and s6 (the test page, kseg1); s4
		// holds the interrupt controller's page (I_CTRL at 0x78).
		static constexpr std::uint32_t RAM_WINDOW = 0x80100000;
		static constexpr std::uint32_t RAM_WINDOW_SIZE = 0x1000;
		static constexpr std::uint32_t TEST_PAGE = 0xb0000000;
		// Random accesses stay below this offset of the test page.
		static constexpr std::uint32_t TEST_PAGE_DATA = 0x800;
		static constexpr std::uint32_t EXIT_REGISTER = TEST_PAGE + 0xffc;
		static constexpr std::uint32_t HW_PAGE_1 = 0xbf801000;
		// Room the harness clears for each program at IopTestRig::CODE_ADDRESS.
		static constexpr std::uint32_t CODE_SIZE = 0x8000;
		// Budget of one execute-block call; a program that has not exited after this fails.
		static constexpr std::int32_t BUDGET = 0x40000000;

		// Resets the rig once; each run restores the state saved then.
		explicit IopCpuDifferential(IopTestRig& rig);
		~IopCpuDifferential();

		::testing::AssertionResult Compare(const MipsProgram& program, const IopCpuProvider& engine, std::uint64_t seed);

		// Called after the seeded state is set, before each engine runs.
		std::function<void()> setup;

		// The last comparison's cycle counters and the expected difference (engine - interpreter).
		std::uint64_t interpreterCycles = 0;
		std::uint64_t engineCycles = 0;
		std::uint64_t expectedExtraCycles = 0;

	private:
		struct Snapshot;

		void Restore();
		void Seed(std::uint64_t seed);
		void Capture(Snapshot& out) const;

		IopTestRig& m_rig;
		IopRegisters m_saved = {};
	};

	struct IopStreamWeights
	{
		std::uint32_t alu = 4;
		std::uint32_t immediate = 4;
		std::uint32_t shift = 3;
		std::uint32_t branch = 2;
		std::uint32_t jump = 1;
		std::uint32_t loop = 1;
		std::uint32_t loadStore = 3;
		std::uint32_t hiLo = 2;
		std::uint32_t cop0 = 1;
	};

	// A random IOP stream at IopTestRig::CODE_ADDRESS of about `length` instructions: ALU,
	// immediate and shift operations (r0 destinations now and then), MULT/DIV and the HI/LO moves,
	// forward branches of every condition (BLTZAL/BGEZAL also on ra) with random delay slots,
	// J/JAL/JR/JALR, counted backward loops on s5, loads and stores of every width (LWL/LWR/SWL/SWR
	// at every offset) through s7 and s6, a load into r0 from I_CTRL, MFC0/MTC0 and RFE. It ends
	// with the exit write.
	MipsProgram GenerateIopStream(std::uint64_t seed, std::size_t length, const IopStreamWeights& weights = {});

	// The exit write in the delay slot of a branch to itself (uses t9).
	void EmitIopBlockEndingExit(MipsAssembler& a);

	// What the test page answers to a read of `address`.
	std::uint32_t IopTestPageValue(std::uint32_t address);
} // namespace kvex::test
