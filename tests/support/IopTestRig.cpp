/*
 * Builds a bare IOP in reserved host memory and runs assembled guest programs on it, slice by
 * slice, until they stop. Segments for ROM addresses are copied straight into the host's ROM area,
 * the others through the IOP memory map; Run then hands slices to the active engine. Results come
 * back through iopRegs and one list of console lines shared by the whole process, which is why two
 * rigs cannot coexist. Reset wipes RAM and ROM, so a program must be loaded after it.
 */
#include "IopTestRig.h"

#include "core/Debugger/Breakpoints.h"
#include "core/IOP/IopConsole.h"
#include "core/IOP/IopMemory.h"
#include "core/IOP/IopNeighbourCalls.h"
#include "core/IOP/R3000A.h"
#include "core/Memory/EmulatorMemory.h"
#include "core/Memory/MemoryLayout.h"
#include "core/Memory/RamSize.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <fmt/format.h>

namespace kvex::test
{
	namespace
	{
		using namespace mips;

		constexpr std::uint32_t ROM_PHYSICAL = 0x1fc00000;
		constexpr std::uint32_t PHYSICAL_MASK = 0x1fffffff;
		constexpr std::uint32_t RESET_VECTOR = 0xbfc00000;
		// EE cycles per call of the execute-block operation: the run looks for its end between
		// calls.
		constexpr std::int32_t SLICE = 8 * 256;
		// Where the parked IOP of the EE tests spins.
		constexpr std::uint32_t IDLE_LOOP = 0x00001000;

		bool s_rigExists = false;
		// The IOP console's lines while a rig exists.
		std::vector<std::string> s_consoleLines;

		std::uint8_t* Rom()
		{
			return MemDataRegionOffsetToPtr(MemoryLayout::EE_BIOS_ROM.offset);
		}

		void LoadSegment(const MipsSegment& segment)
		{
			// Dropping the top three bits makes the KSEG addresses physical: 0xbfc00180 becomes
			// 0x1fc00180, offset 0x180 in the ROM.
			const std::uint32_t physical = segment.address & PHYSICAL_MASK;
			if (physical >= ROM_PHYSICAL)
			{
				const std::size_t offset = physical - ROM_PHYSICAL;
				if (offset + segment.bytes.size() > MemoryLayout::EE_BIOS_ROM.size)
				{
					ADD_FAILURE() << fmt::format("program segment at 0x{:08x} runs past the ROM", segment.address);
					return;
				}
				std::memcpy(Rom() + offset, segment.bytes.data(), segment.bytes.size());
				return;
			}
			if (!IopMemory::CopyToMemory(segment.address, segment.bytes.data(), static_cast<std::uint32_t>(segment.bytes.size())))
				ADD_FAILURE() << fmt::format("program segment at 0x{:08x} is not in IOP memory", segment.address);
		}

		void LoadProgram(const MipsProgram& program)
		{
			for (const MipsSegment& segment : program.segments)
				LoadSegment(segment);
		}
	} // namespace

	IopTestRig::IopTestRig()
	{
		if (s_rigExists)
			ADD_FAILURE() << "one IopTestRig at a time";
		s_rigExists = true;
		// Another rig may have reserved the memory already; m_reserved stays false then, and the
		// destructor leaves the release to the owner.
		if (!EEmem)
		{
			m_reserved = ReserveEmulatorMemory();
			if (!m_reserved)
				ADD_FAILURE() << "the host memory could not be reserved";
		}
		// Read before Reset, which changes the RAM size; the destructor puts this value back.
		m_savedRamSize = GetEERamSizeSetting();
		m_consoleWasEnabled = IopConsoleBuffer::IsEnabled();
		IopConsoleBuffer::SetEnabled(true);
		IopConsoleBuffer::SetLineWatcher([](std::string_view line) { s_consoleLines.emplace_back(line); });
		Reset();
	}

	IopTestRig::~IopTestRig()
	{
		ActiveIopCpu = &IopInterpreterProvider;
		IopNeighbourCalls.Clear();
		IopConsoleBuffer::SetLineWatcher(nullptr);
		s_consoleLines.clear();
		IopConsoleBuffer::SetEnabled(m_consoleWasEnabled);
		SetEERamSize(m_savedRamSize);
		if (m_reserved)
			ReleaseEmulatorMemory();
		s_rigExists = false;
	}

	void IopTestRig::Reset()
	{
		if (!EEmem)
			return;
		SetEERamSize(0);
		IopMemory::Reset();
		std::memset(Rom(), 0, MemoryLayout::EE_BIOS_ROM.size);
		Breakpoints::ClearAll();
		ActiveIopCpu = &IopInterpreterProvider;
		// A test's answer function may refer to what the test has destroyed.
		IopNeighbourCalls.Clear();
		ResetIopCpu();
		// What the reset itself called is not the test's.
		IopNeighbourCalls.Clear();
		s_consoleLines.clear();
		IopEventRequested = false;
		m_action = IopExceptionAction::End;
		// Comes last: the ROM was zeroed above, and the handler is assembled from the m_action
		// just set.
		InstallHandlers();
	}

	void IopTestRig::InstallHandlers()
	{
		MipsAssembler a(HANDLER_ADDRESS);
		switch (m_action)
		{
			case IopExceptionAction::End:
				EmitEnd(a);
				break;
			case IopExceptionAction::Skip:
				// COP0 register 14 is EPC. RFE sits in the jump's delay slot so that the old
				// Status bits are back when the program resumes.
				a.mfc0(k0, 14);
				a.addiu(k0, k0, 4);
				a.jr(k0);
				a.rfe();
				break;
			case IopExceptionAction::Return:
				// The same instruction runs again, so a fault whose cause remains repeats until
				// the budget is spent.
				a.mfc0(k0, 14);
				a.jr(k0);
				a.rfe();
				break;
		}
		MipsAssembler reset(RESET_VECTOR);
		EmitEnd(reset);
		LoadProgram(a.Finish());
		LoadProgram(reset.Finish());
	}

	void IopTestRig::SetExceptionAction(IopExceptionAction action)
	{
		m_action = action;
		InstallHandlers();
	}

	void IopTestRig::Load(const MipsProgram& program)
	{
		LoadProgram(program);
	}

	IopRunResult IopTestRig::Run(const MipsProgram& program, std::int32_t ee_budget)
	{
		Load(program);
		iopRegs.pc = program.entry;
		return Run(ee_budget);
	}

	IopRunResult IopTestRig::Run(std::int32_t ee_budget)
	{
		IopRunResult result;
		const std::uint64_t start = iopRegs.cycle;
		const std::size_t console_before = s_consoleLines.size();
		std::int64_t left = ee_budget;
		while (left > 0)
		{
			const std::int32_t slice = static_cast<std::int32_t>(std::min<std::int64_t>(left, SLICE));
			// ExecuteBlock returns the unused part of the slice: with 2048 given and 48 returned,
			// 2000 come off the budget.
			left -= slice - ActiveIopCpu->ExecuteBlock(slice);
			// Looked at only between slices, so a finished program spins in its end loop for the
			// rest of the slice and result.cycles includes those turns. One new console line is
			// enough to stop.
			if (IsBranchToSelf(IopMemory::Read32(iopRegs.pc)) || s_consoleLines.size() != console_before)
			{
				result.ended = true;
				break;
			}
		}
		result.console.assign(s_consoleLines.begin() + static_cast<std::ptrdiff_t>(console_before), s_consoleLines.end());
		// Only the End handler loops at this address; Skip and Return lead back into the program.
		result.by_exception = result.ended && iopRegs.pc == HANDLER_ADDRESS;
		result.budget_spent = !result.ended;
		result.pc = iopRegs.pc;
		result.cycles = iopRegs.cycle - start;
		return result;
	}

	IopRunResult IopTestRig::RunOne(std::uint32_t word)
	{
		// The end loop's branch follows directly, so a jump or branch passed as the word gets it
		// as its delay slot.
		MipsAssembler a(CODE_ADDRESS);
		a.word(word);
		EmitEnd(a);
		return Run(a.Finish());
	}

	void IopTestRig::EmitEnd(MipsAssembler& a)
	{
		const Label self = a.NewLabel();
		a.Bind(self);
		a.b(self);
		a.nop();
	}

	void IopTestRig::EmitPrint(MipsAssembler& a, std::string_view text)
	{
		a.li(t9, CHARACTER_PORT);
		for (const char c : text)
		{
			// The cast keeps bytes from 0x80 up positive, so the sign-extended immediate still
			// holds the plain byte.
			a.addiu(t8, zero, static_cast<std::uint8_t>(c));
			a.sb(t8, 0, t9);
		}
	}

	const std::vector<std::string>& IopTestRig::ConsoleLines()
	{
		return s_consoleLines;
	}

	bool IopTestRig::IsBranchToSelf(std::uint32_t word)
	{
		// BEQ with equal registers is always taken, and offset -1 counts from the delay slot,
		// which leads back to the branch itself; 0x1000ffff is one such word.
		return (word >> 26) == 4 && ((word >> 21) & 31) == ((word >> 16) & 31) && (word & 0xffff) == 0xffff;
	}

	std::string IopTestRig::DumpState()
	{
		std::string out = fmt::format("pc={:08x} code={:08x} cycle={} nextEventCycle={} pendingEvents={:08x} budget={}\n",
			iopRegs.pc, iopRegs.code, iopRegs.cycle, iopRegs.nextEventCycle, iopRegs.pendingEvents, iopRegs.eeCycleBudget);
		for (std::uint32_t i = 0; i < 32; i++)
			out += fmt::format("{:>4}={:08x}{}", GprName(i), iopRegs.gpr[i], i % 4 == 3 ? "\n" : "  ");
		out += fmt::format("  HI={:08x}    LO={:08x}\n", iopRegs.hi, iopRegs.lo);
		out += fmt::format("Status={:08x} Cause={:08x} EPC={:08x}\n", iopRegs.cp0[IOP_COP0_STATUS],
			iopRegs.cp0[IOP_COP0_CAUSE], iopRegs.cp0[IOP_COP0_EPC]);
		return out;
	}

	void ParkIopInIdleLoop()
	{
		if (!IopMemory::Block())
			return;
		// Before the load, as the reset zeroes the RAM the loop goes into.
		IopMemory::Reset();
		MipsAssembler a(IDLE_LOOP);
		IopTestRig::EmitEnd(a);
		LoadProgram(a.Finish());
		iopRegs.pc = IDLE_LOOP;
	}
} // namespace kvex::test
