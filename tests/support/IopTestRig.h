#pragma once

#include "MipsAssembler.h"

#include <cstdint>
#include <string>
#include <vector>

// A test bench for the IOP: the real host memory reservation, the IOP memory map with its page
// tables and hardware pages, and the interpreter, with guest programs from MipsAssembler.
// Programs run through the active IOP engine (the interpreter after a reset) with a budget of EE
// cycles; they end in a branch to themselves (EmitEnd) or when the IOP console writes a line (the
// console channel is on while a rig exists; the character port 0x1F80380C is the simplest way to
// write one). The units around the IOP that are not built yet record
// their calls in IopNeighbourCalls, which the rig clears at every reset.
//
// Status after a reset is the IOP's reset value (BEV set): exceptions enter at 0xBFC00180, where
// the rig's handler, in the ROM area, ends the run (a branch to itself), or returns past or to the
// faulting instruction (jr with RFE in its delay slot), as set. It uses k0. The reset vector
// 0xBFC00000 holds a branch to itself.
namespace kvex::test
{
	enum class IopExceptionAction
	{
		// Branch to itself: the run ends, pc at the vector.
		End,
		// EPC + 4, then return: execution goes on after the faulting instruction.
		Skip,
		// Return to EPC.
		Return,
	};

	struct IopRunResult
	{
		// The program reached a branch to itself, or wrote a console line.
		bool ended = false;
		// ... in the exception handler.
		bool by_exception = false;
		// The budget ran out first.
		bool budget_spent = false;
		std::uint32_t pc = 0;
		std::uint64_t cycles = 0;
		// The lines the IOP console wrote during the run.
		std::vector<std::string> console;
	};

	class IopTestRig
	{
	public:
		// Every line the IOP console wrote since the last reset.
		static const std::vector<std::string>& ConsoleLines();
		// Where programs go unless they say otherwise, and where RunOne puts its instruction.
		static constexpr std::uint32_t CODE_ADDRESS = 0x80010000;
		static constexpr std::uint32_t HANDLER_ADDRESS = 0xbfc00180;
		static constexpr std::int32_t DEFAULT_BUDGET = 8'000'000;
		static constexpr std::uint32_t CHARACTER_PORT = 0x1f80380c;

		// Reserves the host memory unless it is reserved already, and resets.
		IopTestRig();
		~IopTestRig();
		IopTestRig(const IopTestRig&) = delete;
		IopTestRig& operator=(const IopTestRig&) = delete;

		// 2 MB of IOP RAM, the IOP memory reset (RAM zeroed, tables filled), the ROM zeroed,
		// ResetIopCpu, the interpreter active, the neighbours' records and breakpoints cleared, the
		// handler back to End.
		void Reset();

		void SetExceptionAction(IopExceptionAction action);

		// Loads the program and runs it from its entry until it ends or the budget (EE cycles) is
		// spent. Run continues from pc without loading.
		IopRunResult Run(const MipsProgram& program, std::int32_t ee_budget = DEFAULT_BUDGET);
		IopRunResult Run(std::int32_t ee_budget = DEFAULT_BUDGET);
		// One instruction at CODE_ADDRESS, then the end.
		IopRunResult RunOne(std::uint32_t word);

		// Copies the program into IOP memory through the page tables (RAM), or into the ROM area
		// for addresses from 0x1FC00000.
		void Load(const MipsProgram& program);

		// A branch to itself and its delay slot.
		static void EmitEnd(MipsAssembler& a);
		// Writes the text to the character port, byte by byte (uses t8 and t9).
		static void EmitPrint(MipsAssembler& a, std::string_view text);
		// Whether a word is a branch to itself (BEQ rs, rs, -1).
		static bool IsBranchToSelf(std::uint32_t word);

		// Registers, COP0 and the scheduler, for failure messages.
		static std::string DumpState();

	private:
		void InstallHandlers();

		bool m_reserved = false;
		bool m_consoleWasEnabled = false;
		std::uint8_t m_savedRamSize = 0;
		IopExceptionAction m_action = IopExceptionAction::End;
	};

	// For EE tests, whose event tests run IOP slices: the IOP memory reset and the IOP spinning in
	// a two-instruction loop in its RAM, so that every slice runs a few cheap blocks.
	void ParkIopInIdleLoop();
} // namespace kvex::test
