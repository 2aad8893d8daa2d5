/*
 * Runs short MIPS programs on the EE engine a test picks, in a guest machine of RAM, ROM, hardware
 * registers and a special exit page. Reset builds the memory map, clears the machine and installs
 * exception handlers; Load copies code in; RunFrom activates the engine and turns the recorded
 * exit into a result. A run ends when guest code stores to the exit page, or when the watchdog in
 * the IOP engine's place sees the cycle limit reached. These hooks are plain functions, so the
 * run's state lives in file-level variables and rigs cannot overlap.
 */
#include "EeTestRig.h"

#include "IopTestRig.h"

#include "core/Config/OlvixConfig.h"
#include "core/Debugger/Breakpoints.h"
#include "core/EE/R5900Events.h"
#include "core/EE/R5900Interpreter.h"
#include "core/HW/EECounters.h"
#include "core/HW/EEHardwareRegisters.h"
#include "core/Memory/EEMemoryMap.h"
#include "core/IOP/IopNeighbourCalls.h"
#include "core/IOP/R3000A.h"
#include "core/Memory/EmulatorMemory.h"
#include "core/Memory/MemoryLayout.h"
#include "core/Memory/RamSize.h"
#include "core/Memory/vtlb.h"
#include "core/VMManager/VMManager.h"
#include "core/VU/VUmicro.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fmt/format.h>
#include <limits>

namespace kvex::test
{
	namespace
	{
		using namespace mips;

		constexpr std::uint32_t RAM_VECTOR_BASE = 0x80000000;
		constexpr std::uint32_t ROM_VECTOR_BASE = 0xbfc00200;
		constexpr std::uint32_t RESET_VECTOR = 0xbfc00000;
		constexpr std::uint32_t ROM_PHYSICAL = 0x1fc00000;
		constexpr std::uint32_t SEGMENT_SIZE = 0x20000000;

		// Offsets in the exit page: the program's exit, the exception handlers' (0x800, plus 0x400
		// for the ROM base, plus the vector offset) and the reset vector's.
		constexpr std::uint32_t EXIT_EXCEPTION = 0x800;
		constexpr std::uint32_t EXIT_ROM_BASE = 0x400;
		constexpr std::uint32_t EXIT_RESET = 0xf00;

		// The position in this list is also the index into m_actions, so the two must keep the
		// same order and length.
		constexpr EeVector VECTORS[] = {EeVector::TlbRefill, EeVector::Nmi, EeVector::PerformanceCounter,
			EeVector::Common, EeVector::Interrupt};

		struct ExitRecord
		{
			bool written;
			std::uint32_t offset;
			std::uint32_t value;
		};
		ExitRecord s_exit = {};
		bool s_timedOut = false;
		std::uint64_t s_cycleDeadline = 0;
		bool s_rigExists = false;
		constexpr std::int32_t NEVER_DUE = std::numeric_limits<std::int32_t>::max();
		// Set by SetIopEngine; the choice outlives the rig until the next call.
		const IopCpuProvider* s_iopEngine = &IopInterpreterProvider;

		// The exit page: a 32-bit store ends the run. Nothing with a destructor lives here: the
		// engine's exit does not return.
		KVEX_MS_ABI void ExitWrite32(std::uint32_t paddr, std::uint32_t value) noexcept
		{
			// The record must be complete before ExitExecution is called, since that does not come
			// back here. The offset within the page later tells RunFrom which code ended the run.
			s_exit = {true, paddr & VTLB_PAGE_MASK, value};
			if (ActiveEECpuProvider)
				ActiveEECpuProvider->ExitExecution();
		}

		// The EE hardware page as plain storage.
		template <typename T>
		KVEX_MS_ABI T HwRead(std::uint32_t paddr) noexcept
		{
			T value;
			// The mask keeps the offset inside the page and rounds it down to a multiple of the
			// access size, which needs EE_HW_SIZE to be a power of two. A 4-byte access drops the
			// two low address bits.
			std::memcpy(&value, &EEHardwareRegisters[paddr & (EE_HW_SIZE - sizeof(T))], sizeof(T));
			return value;
		}

		KVEX_MS_ABI __m128i HwRead128(std::uint32_t paddr) noexcept
		{
			return _mm_loadu_si128(reinterpret_cast<const __m128i*>(&EEHardwareRegisters[paddr & (EE_HW_SIZE - 16)]));
		}

		template <typename T>
		KVEX_MS_ABI void HwWrite(std::uint32_t paddr, T value) noexcept
		{
			std::memcpy(&EEHardwareRegisters[paddr & (EE_HW_SIZE - sizeof(T))], &value, sizeof(T));
		}

		KVEX_MS_ABI void HwWrite128(std::uint32_t paddr, __m128i value) noexcept
		{
			_mm_storeu_si128(reinterpret_cast<__m128i*>(&EEHardwareRegisters[paddr & (EE_HW_SIZE - 16)]), value);
		}

		// The IOP engine of the rig: it spends its budget in the chosen IOP engine (the
		// interpreter unless a test picks another), and ends a run that has used up its cycles. The
		// event test calls it whenever EE time has passed.
		std::int32_t WatchdogExecuteBlock(std::int32_t ee_cycles)
		{
			// The limit is checked just when the event test calls in, so a run can go somewhat
			// past it. s_timedOut keeps the exit from being requested twice.
			if (!s_timedOut && cpuRegs.cycle >= s_cycleDeadline)
			{
				s_timedOut = true;
				if (ActiveEECpuProvider)
					ActiveEECpuProvider->ExitExecution();
			}
			return s_iopEngine->ExecuteBlock(ee_cycles);
		}

		void Nothing() {}
		void ClearNothing(std::uint32_t, std::uint32_t) {}

		// Block execution is passed on; calls through the other slots are dropped and do not reach
		// the chosen engine.
		const IopCpuProvider WATCHDOG_PROVIDER = {&Nothing, &Nothing, &WatchdogExecuteBlock, &ClearNothing, &Nothing};

		std::uint32_t ExitOffsetOf(std::uint32_t base, EeVector vector)
		{
			// An offset of 0x180 under the ROM base would give 0x800 | 0x400 | 0x180 = 0xd80.
			// Vector offsets have to stay below 0x400 to keep clear of the flag bits.
			return EXIT_EXCEPTION | (base == ROM_VECTOR_BASE ? EXIT_ROM_BASE : 0) | static_cast<std::uint32_t>(vector);
		}
	} // namespace

	EeTestRig::EeTestRig()
	{
		if (s_rigExists)
			ADD_FAILURE() << "one EeTestRig at a time";
		s_rigExists = true;

		if (!EEmem)
		{
			// The destructor releases the memory if it was reserved here; memory that already
			// existed is left alone.
			m_reserved = ReserveEmulatorMemory();
			if (!m_reserved)
				ADD_FAILURE() << "the host memory could not be reserved";
		}

		// These settings are global, so they are saved before being changed and put back by the
		// destructor.
		OlvixConfig::DynarecOptions& recompiler = CurrentConfig.Cpu.Recompiler;
		m_savedRecompiler = recompiler.Bits;
		m_savedSpeedhacks = CurrentConfig.Speedhacks.Bits;
		m_savedCycleRate = CurrentConfig.Speedhacks.EECycleRate;
		m_savedGamefixes = CurrentConfig.Gamefixes.Bits;
		recompiler.EnableEE = false;
		recompiler.EnableFastmem = false;
		recompiler.EnableEECache = false;
		recompiler.PauseOnTLBMiss = false;
		CurrentConfig.Speedhacks.Bits = 0;
		CurrentConfig.Speedhacks.EECycleRate = 0;
		CurrentConfig.Gamefixes.Bits = 0;

		Reset();
	}

	EeTestRig::~EeTestRig()
	{
		ActiveEECpuProvider = nullptr;
		ActiveIopCpu = &IopInterpreterProvider;
		CurrentConfig.Cpu.Recompiler.Bits = m_savedRecompiler;
		CurrentConfig.Speedhacks.Bits = m_savedSpeedhacks;
		CurrentConfig.Speedhacks.EECycleRate = m_savedCycleRate;
		CurrentConfig.Gamefixes.Bits = m_savedGamefixes;
		if (m_reserved)
			ReleaseEmulatorMemory();
		s_rigExists = false;
	}

	// Swaps the rig's simple map for the emulator's own. The exit page has to be added to it, and
	// the handlers are loaded last because they are written to guest addresses that the map must
	// already cover.
	void EeTestRig::UseMachineMemoryMap()
	{
		if (!EEmem)
			return;
		ResetEEMemoryMap();
		ResetEEHardware();
		const vtlbHandler exit = vtlb_CreateHandler(
			nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &ExitWrite32, nullptr, nullptr);
		vtlb_MapPhysicalToHandler(exit, EXIT_PHYSICAL, VTLB_PAGE_SIZE);
		vtlb_MapPage(EXIT_ADDRESS, EXIT_PHYSICAL);
		ParkIopInIdleLoop();
		IopNeighbourCalls.Clear();
		InstallHandlers();
	}

	void EeTestRig::BuildMap()
	{
		SetEERamSize(0);
		vtlb_ResetTables();
		vtlb_MapPhysicalBlock(EEmem, 0, EE_RAM_SIZE_DEFAULT);
		vtlb_MapPhysicalBlock(EEmem + MemoryLayout::EE_BIOS_ROM.offset, ROM_PHYSICAL,
			static_cast<std::uint32_t>(MemoryLayout::EE_BIOS_ROM.size));

		const vtlbHandler hw = vtlb_CreateHandler(&HwRead<std::uint8_t>, &HwRead<std::uint16_t>, &HwRead<std::uint32_t>,
			&HwRead<std::uint64_t>, &HwRead128, &HwWrite<std::uint8_t>, &HwWrite<std::uint16_t>, &HwWrite<std::uint32_t>,
			&HwWrite<std::uint64_t>, &HwWrite128);
		vtlb_MapPhysicalToHandler(hw, EE_HW_BASE, EE_HW_SIZE);
		// Just the slot for 32-bit stores is filled, so an exit has to be a sw.
		const vtlbHandler exit = vtlb_CreateHandler(
			nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &ExitWrite32, nullptr, nullptr);
		vtlb_MapPhysicalToHandler(exit, EXIT_PHYSICAL, VTLB_PAGE_SIZE);

		// The three segments lead to physical 0, so 0x00100000, 0x80100000 and 0xa0100000 are the
		// same byte. The ROM vector base 0xbfc00200 lands at physical 0x1fc00200, inside the ROM.
		vtlb_MapVirtualRange(0x00000000, 0, SEGMENT_SIZE);
		vtlb_MapVirtualRange(0x80000000, 0, SEGMENT_SIZE);
		vtlb_MapVirtualRange(0xa0000000, 0, SEGMENT_SIZE);
		vtlb_MapPage(EXIT_ADDRESS, EXIT_PHYSICAL);
	}

	void EeTestRig::Reset()
	{
		if (!EEmem)
			return;
		// Rebuilding the map also undoes UnmapPage and UseMachineMemoryMap.
		BuildMap();
		std::memset(EEmem, 0, EE_RAM_SIZE_DEFAULT);
		std::memset(EEmem + MemoryLayout::EE_BIOS_ROM.offset, 0, MemoryLayout::EE_BIOS_ROM.size);
		std::memset(EEHardwareRegisters, 0, sizeof(EEHardwareRegisters));

		VMManager::BootStateForTest() = {};
		VMManager::BootStateForTest().game_elf_started = true;
		VMManager::BreakAtEntryRequest = 0;
		Breakpoints::ClearAll();

		IopNeighbourCalls.Clear();
		ResetEECpu();
		ParkIopInIdleLoop();
		IopNeighbourCalls.Clear();
		cpuRegs.CP0[COP0_STATUS] = TEST_STATUS;
		EEBlockCycles = 0;
		EELastBranchTarget = 0;
		EEExitRequested = 0;
		EEEventTestActive = 0;
		EEEventPassState = 0;

		EECpuCalls = {};
		EEEventHandlerCalls = {};
		EECounterSchedule = {cpuRegs.cycle, NEVER_DUE};
		IopEventRequested = false;
		CpuVU0 = nullptr;
		CpuVU1 = nullptr;

		for (EeExceptionAction& action : m_actions)
			action = EeExceptionAction::End;
		// Comes last: the memory that holds the handlers was cleared above, and their code depends
		// on the actions just set to End.
		InstallHandlers();
	}

	void EeTestRig::InstallHandler(std::uint32_t address, std::uint32_t exit_offset, EeExceptionAction action)
	{
		MipsAssembler a(address);
		// End stores Cause at the vector's own place in the exit page, so it becomes the run's
		// value. Skip moves EPC past the 4-byte instruction, and Return leaves EPC as it is. End
		// and Skip overwrite k0.
		switch (action)
		{
			case EeExceptionAction::End:
				a.mfc0(k0, COP0_CAUSE);
				a.sw(k0, EXIT_OFFSET + static_cast<std::int32_t>(exit_offset), zero);
				break;
			case EeExceptionAction::Skip:
				a.mfc0(k0, COP0_EPC);
				a.addiu(k0, k0, 4);
				a.mtc0(k0, COP0_EPC);
				a.eret();
				break;
			case EeExceptionAction::Return:
				a.eret();
				break;
		}
		Load(a.Finish());
	}

	void EeTestRig::InstallHandlers()
	{
		for (std::size_t i = 0; i < std::size(VECTORS); i++)
		{
			// Both bases get a handler, so an exception is caught whichever one Status selects.
			for (const std::uint32_t base : {RAM_VECTOR_BASE, ROM_VECTOR_BASE})
			{
				const std::uint32_t offset = static_cast<std::uint32_t>(VECTORS[i]);
				InstallHandler(base + offset, ExitOffsetOf(base, VECTORS[i]), m_actions[i]);
			}
		}
		InstallHandler(RESET_VECTOR, EXIT_RESET, EeExceptionAction::End);
	}

	void EeTestRig::SetExceptionAction(EeVector vector, EeExceptionAction action)
	{
		for (std::size_t i = 0; i < std::size(VECTORS); i++)
		{
			if (VECTORS[i] == vector)
				m_actions[i] = action;
		}
		InstallHandlers();
	}

	void EeTestRig::Load(const MipsProgram& program)
	{
		for (const MipsSegment& segment : program.segments)
		{
			// A segment outside guest memory is reported, and the remaining ones are still loaded.
			if (!vtlb_CopyToRam(segment.address, segment.bytes.data(), segment.bytes.size()))
				ADD_FAILURE() << fmt::format("program segment at 0x{:08x} is not in guest memory", segment.address);
		}
	}

	void EeTestRig::UnmapPage(std::uint32_t vaddr)
	{
		vtlb_UnmapPage(vaddr & ~VTLB_PAGE_MASK);
	}

	void EeTestRig::EmitExit(MipsAssembler& a, Gpr value)
	{
		// Addressing from register zero means the exit needs no scratch register.
		a.sw(value, EXIT_OFFSET, mips::zero);
	}

	// Resets nothing: the program starts with the registers and memory that the test set up or an
	// earlier run left behind.
	EeRunResult EeTestRig::Run(const MipsProgram& program, const CpuProvider& provider)
	{
		Load(program);
		return RunFrom(program.entry, provider);
	}

	EeRunResult EeTestRig::RunFrom(std::uint32_t entry, const CpuProvider& provider)
	{
		cpuRegs.pc = entry;

		const std::uint64_t start = cpuRegs.cycle;
		Activate(provider);
		provider.Execute();

		EeRunResult result;
		result.exited = s_exit.written;
		result.value = s_exit.value;
		result.timed_out = s_timedOut;
		result.cycles = cpuRegs.cycle - start;
		// Has to be tested first: 0xf00 also contains the exception bit and would otherwise be
		// read as the ROM base plus 0x300.
		if (s_exit.written && s_exit.offset == EXIT_RESET)
		{
			result.by_exception = true;
			result.vector = RESET_VECTOR;
		}
		else if (s_exit.written && (s_exit.offset & EXIT_EXCEPTION))
		{
			result.by_exception = true;
			// For an exit offset of 0xd80 the ROM bit is set and the low bits are 0x180, which
			// gives 0xbfc00380.
			const std::uint32_t base = (s_exit.offset & EXIT_ROM_BASE) ? ROM_VECTOR_BASE : RAM_VECTOR_BASE;
			result.vector = base + (s_exit.offset & 0x3ff);
		}
		return result;
	}

	void EeTestRig::SetIopEngine(const IopCpuProvider& engine)
	{
		s_iopEngine = &engine;
	}

	void EeTestRig::Activate(const CpuProvider& provider)
	{
		s_exit = {};
		s_timedOut = false;
		// The limit counts from the start of this run, not from the last Reset.
		s_cycleDeadline = cpuRegs.cycle + m_cycleLimit;
		// The rig's counters are never due, but cycle distances are taken on 32 bits: a schedule
		// left at an old start would come due again once 2^31 cycles have passed (long benchmark
		// runs) and ask for an event test at every block end.
		if (EECounterSchedule.delta == NEVER_DUE)
			EECounterSchedule.startCycle = cpuRegs.cycle;
		ActiveEECpuProvider = &provider;
		ActiveIopCpu = &WATCHDOG_PROVIDER;
		EEIopLastSyncCycle = cpuRegs.cycle;
	}

	// A normal exit stores 0, so what the instruction did has to be read from the guest state. If
	// the word is a branch, the exit store sits in its delay slot.
	EeRunResult EeTestRig::RunOne(std::uint32_t word, const CpuProvider& provider)
	{
		MipsAssembler a(CODE_ADDRESS);
		a.word(word);
		EmitExit(a, mips::zero);
		return Run(a.Finish(), provider);
	}

	std::string EeTestRig::DumpState()
	{
		std::string out = fmt::format("pc={:08x} code={:08x} cycle={} inBranch={}\n", cpuRegs.pc, cpuRegs.code,
			cpuRegs.cycle, cpuRegs.inBranch);
		// Registers are 128 bits wide: the upper half stands before the underscore, and two
		// registers share a line.
		for (std::uint32_t i = 0; i < 32; i++)
		{
			const GprRegister& r = cpuRegs.GPR.r[i];
			out += fmt::format("{:>4}={:016x}_{:016x}{}", mips::GprName(i), r.UD[1], r.UD[0], i % 2 ? "\n" : "  ");
		}
		out += fmt::format("  HI={:016x}_{:016x}    LO={:016x}_{:016x}\n", cpuRegs.HI.UD[1], cpuRegs.HI.UD[0],
			cpuRegs.LO.UD[1], cpuRegs.LO.UD[0]);
		const std::uint32_t* c = cpuRegs.CP0;
		out += fmt::format("Status={:08x} Cause={:08x} EPC={:08x} ErrorPC={:08x} BadVaddr={:08x} Count={:08x} "
						   "Compare={:08x} Config={:08x}\n",
			c[COP0_STATUS], c[COP0_CAUSE], c[COP0_EPC], c[COP0_ERROR_PC], c[COP0_BAD_VADDR], c[COP0_COUNT],
			c[COP0_COMPARE], c[COP0_CONFIG]);
		out += fmt::format("pendingEvents={:08x} dmaStall={:08x} nextEventCycle={} SA={:x}\n", cpuRegs.pendingEvents,
			cpuRegs.dmaStall, cpuRegs.nextEventCycle, cpuRegs.SA);
		return out;
	}
} // namespace kvex::test
