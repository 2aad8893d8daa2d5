#pragma once

#include "MipsAssembler.h"

#include "core/EE/R5900.h"

#include <cstdint>
#include <string>

struct IopCpuProvider;

// A test bench for the EE: the real host memory reservation, virtual TLB and execution engines,
// with guest programs from MipsAssembler. Programs run through a CpuProvider's Execute, so the
// same program can run under the interpreter and the recompiler and the results be compared.
//
// The map: EE RAM (32 MB) and the boot ROM (4 MB at physical 0x1FC00000) appear in kuseg
// (0x00000000), kseg0 (0x80000000) and kseg1 (0xA0000000); the EE hardware page at physical
// 0x10000000 is plain storage (EEHardwareRegisters); everything from 0x20000000 to 0x7FFFFFFF
// and from 0xC0000000 up misses, but for the exit page.
//
// The hardware page starts zeroed, D_CTRL included: with the DMAC disabled the event test runs
// no event handler at all (a GIF DMA event a test schedules stays pending), so tests of event
// handlers set D_CTRL's DMAE bit first.
//
// The exit page: a 32-bit store there ends the run, recording the value. A program ends with
// EmitExit (sw value, -0x8000($zero)), which needs no base register. Exception handlers at every
// vector (BEV on and off, level 1 and 2, and the reset vector) end the run too, with Cause as the
// value, or skip the faulting instruction, or return to it, as set per vector; they use k0.
namespace kvex::test
{
	enum class EeExceptionAction
	{
		// Write Cause to the exit page: the run ends.
		End,
		// EPC += 4, then ERET: execution goes on after the faulting instruction.
		Skip,
		// ERET: execution goes on at EPC.
		Return,
	};

	// The level-1 and level-2 vector offsets, the same from both bases.
	enum class EeVector : std::uint32_t
	{
		TlbRefill = 0x000,
		Nmi = 0x080,
		PerformanceCounter = 0x100,
		Common = 0x180,
		Interrupt = 0x200,
	};

	struct EeRunResult
	{
		// The exit page was written.
		bool exited = false;
		// ... by an exception handler, which ran from this vector.
		bool by_exception = false;
		std::uint32_t vector = 0;
		// The value written: the program's, or Cause for an exception.
		std::uint32_t value = 0;
		// The cycle limit was reached first.
		bool timed_out = false;
		std::uint64_t cycles = 0;
	};

	class EeTestRig
	{
	public:
		static constexpr std::uint32_t EXIT_ADDRESS = 0xffff8000;
		static constexpr std::int32_t EXIT_OFFSET = -0x8000;
		static constexpr std::uint32_t EXIT_PHYSICAL = 0x14000000;
		// Where programs go unless they say otherwise, and where RunOne puts its instruction.
		static constexpr std::uint32_t CODE_ADDRESS = 0x80010000;
		// Status for tests: kernel mode, BEV set, every interrupt and the error level off.
		static constexpr std::uint32_t TEST_STATUS = 0x70400000;
		static constexpr std::uint64_t DEFAULT_CYCLE_LIMIT = 20'000'000;

		// Reserves the host memory unless it is reserved already, builds the map and resets.
		EeTestRig();
		~EeTestRig();
		EeTestRig(const EeTestRig&) = delete;
		EeTestRig& operator=(const EeTestRig&) = delete;

		// ResetEECpu, the IOP parked in an idle loop, Status TEST_STATUS, RAM and the hardware page
		// zeroed, the neighbours' records cleared, every exception handler back to End.
		void Reset();

		void SetExceptionAction(EeVector vector, EeExceptionAction action);
		void SetCycleLimit(std::uint64_t cycles) { m_cycleLimit = cycles; }
		// The engine that runs the parked IOP's slices (the IOP interpreter by default); it stays
		// for every rig until set again. A recompiler must be reserved first.
		static void SetIopEngine(const IopCpuProvider& engine);

		// Loads the program and runs it from its entry until the exit page is written or the
		// cycle limit passes (checked at event tests). The provider becomes the active engine.
		EeRunResult Run(const MipsProgram& program, const CpuProvider& provider = EEInterpreterProvider);
		// As Run, from `entry` with what guest memory holds now (nothing is copied in first).
		EeRunResult RunFrom(std::uint32_t entry, const CpuProvider& provider = EEInterpreterProvider);
		// Makes the provider the active engine and the rig's IOP engine (which ends runs past the
		// cycle limit) active, as Run does; for tests that drive Step themselves.
		void Activate(const CpuProvider& provider = EEInterpreterProvider);
		// One instruction at CODE_ADDRESS, followed by the exit.
		EeRunResult RunOne(std::uint32_t word, const CpuProvider& provider = EEInterpreterProvider);

		// Copies the program into guest memory.
		void Load(const MipsProgram& program);
		// The page misses from now on, until the next Reset.
		void UnmapPage(std::uint32_t vaddr);
		// Until the next Reset: the machine's own memory map (ResetEEMemoryMap) and hardware reset
		// (ResetEEHardware) in place of the rig's map, with the exit page and the exception
		// handlers put back and the IOP parked again.
		void UseMachineMemoryMap();

		static void EmitExit(MipsAssembler& a, Gpr value);

		// Registers, COP0 and the scheduler, for failure messages.
		static std::string DumpState();

	private:
		void BuildMap();
		void InstallHandler(std::uint32_t address, std::uint32_t exit_offset, EeExceptionAction action);
		void InstallHandlers();

		bool m_reserved = false;
		std::uint32_t m_savedRecompiler = 0;
		std::uint32_t m_savedSpeedhacks = 0;
		std::int8_t m_savedCycleRate = 0;
		std::uint32_t m_savedGamefixes = 0;
		std::uint64_t m_cycleLimit = DEFAULT_CYCLE_LIMIT;
		EeExceptionAction m_actions[5] = {};
	};
} // namespace kvex::test
