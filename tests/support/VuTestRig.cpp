/*
 * Puts the emulator's global VU state under a test's control and hands it back afterwards. The
 * constructor saves the options and engine pointers, selects the interpreters and resets; the
 * destructor restores what was saved. A test then loads a program, starts the unit and steps it or
 * runs it to the end, with the unit's running bit in VPU-STAT deciding when it has stopped.
 * Registers, memories and options are globals, so whatever one call leaves there is the next
 * call's input until a reset.
 */
#include "VuTestRig.h"

#include "core/Config/OlvixConfig.h"
#include "core/EE/R5900.h"
#include "core/HW/EEHardwareRegisters.h"
#include "core/HW/GifUnit.h"
#include "core/Memory/EmulatorMemory.h"
#include "core/VU/VUThread.h"
#include "core/VU/VUmacro.h"
#include "core/VU/VUops.h"
#include "core/VU/VUmicroInterp.h"

#include <gtest/gtest.h>

#include <bit>
#include <cstring>
#include <fmt/format.h>
#include <xmmintrin.h>

namespace kvex::test
{
	namespace vufloat
	{
		std::uint32_t Bits(float value)
		{
			return std::bit_cast<std::uint32_t>(value);
		}

		float Value(std::uint32_t bits)
		{
			return std::bit_cast<float>(bits);
		}
	} // namespace vufloat

	// The old word is read in the initializer, before the body overwrites it, so nested scopes
	// unwind in the right order.
	ScopedHostControlWord::ScopedHostControlWord(std::uint32_t word) : m_saved(_mm_getcsr())
	{
		_mm_setcsr(word);
	}

	ScopedHostControlWord::~ScopedHostControlWord()
	{
		_mm_setcsr(m_saved);
	}

	namespace
	{
		// The rig works on globals: a second one would save the first one's settings as the
		// originals to restore.
		bool s_rigExists = false;

		std::uint32_t& ControlWord(int unit)
		{
			return unit == 0 ? CurrentConfig.Cpu.Vu0ControlWord : CurrentConfig.Cpu.Vu1ControlWord;
		}

		// One size serves for both the micro and the data memory of a unit.
		std::uint32_t MemorySize(int unit)
		{
			return unit == 0 ? VU0_MEMORY_SIZE : VU1_MEMORY_SIZE;
		}

		std::uint32_t RunningBit(int unit)
		{
			return unit == 0 ? VPU_STAT_VU0_RUNNING : VPU_STAT_VU1_RUNNING;
		}

		// Zero, but for the memory pointers.
		void ClearRecord(VURegisters& vu)
		{
			// Assigning an empty record nulls the pointers too, so they are kept aside and put
			// back.
			std::uint8_t* const micro = vu.microMem;
			std::uint8_t* const data = vu.dataMem;
			vu = {};
			vu.microMem = micro;
			vu.dataMem = data;
		}
	} // namespace

	VuTestRig::VuTestRig()
	{
		if (s_rigExists)
			ADD_FAILURE() << "one VuTestRig at a time";
		s_rigExists = true;

		if (!VUmem)
		{
			// Remembers that this rig made the reservation, so the destructor releases only what
			// the rig itself reserved.
			m_reserved = ReserveEmulatorMemory();
			if (!m_reserved)
				ADD_FAILURE() << "the host memory could not be reserved";
		}

		// Everything is saved before the Reset below, which overwrites these options.
		m_savedRecompiler = CurrentConfig.Cpu.Recompiler.Bits;
		m_savedSpeedhacks = CurrentConfig.Speedhacks.Bits;
		m_savedCycleRate = CurrentConfig.Speedhacks.EECycleRate;
		m_savedGamefixes = CurrentConfig.Gamefixes.Bits;
		m_savedControlWords[0] = CurrentConfig.Cpu.Vu0ControlWord;
		m_savedControlWords[1] = CurrentConfig.Cpu.Vu1ControlWord;
		m_savedEngines[0] = CpuVU0;
		m_savedEngines[1] = CpuVU1;
		CpuVU0 = &CpuIntVU0;
		CpuVU1 = &CpuIntVU1;
		Reset();
	}

	VuTestRig::~VuTestRig()
	{
		CurrentConfig.Cpu.Recompiler.Bits = m_savedRecompiler;
		CurrentConfig.Speedhacks.Bits = m_savedSpeedhacks;
		CurrentConfig.Speedhacks.EECycleRate = m_savedCycleRate;
		CurrentConfig.Gamefixes.Bits = m_savedGamefixes;
		CurrentConfig.Cpu.Vu0ControlWord = m_savedControlWords[0];
		CurrentConfig.Cpu.Vu1ControlWord = m_savedControlWords[1];
		CpuVU0 = m_savedEngines[0];
		CpuVU1 = m_savedEngines[1];
		ClearRecord(vu0Regs);
		ClearRecord(vu1Regs);
		if (m_reserved)
			ReleaseEmulatorMemory();
		s_rigExists = false;
	}

	void VuTestRig::Reset()
	{
		OlvixConfig::DynarecOptions& recompiler = CurrentConfig.Cpu.Recompiler;
		recompiler.EnableVU0 = false;
		recompiler.EnableVU1 = false;
		recompiler.vu0Overflow = true;
		recompiler.vu1Overflow = true;
		CurrentConfig.Speedhacks.Bits = 0;
		CurrentConfig.Speedhacks.EECycleRate = 0;
		CurrentConfig.Gamefixes.Bits = 0;
		CurrentConfig.Cpu.Vu0ControlWord = vucontrol::DEFAULT;
		CurrentConfig.Cpu.Vu1ControlWord = vucontrol::DEFAULT;

		for (int unit = 0; unit < 2; unit++)
		{
			VURegisters& vu = Regs(unit);
			ClearRecord(vu);
			if (vu.microMem)
				std::memset(vu.microMem, 0, MemorySize(unit));
			if (vu.dataMem)
				std::memset(vu.dataMem, 0, MemorySize(unit));
		}
		// Must follow the clearing above, which would wipe the nonzero power-on values such as
		// VF0.w.
		ResetVURegisters();
		CpuIntVU0.Reset();
		CpuIntVU1.Reset();
		vu1Thread.Reset();
		gifUnit.ClearVuThreadPath1();
		gifUnit.Reset(false);

		cpuRegs.cycle = 0;
		cpuRegs.CP0[COP0_STATUS] = 0;
		EEHwWrite32(INTC_STAT, 0);
		EEHwWrite32(INTC_MASK, 0);
		EEHwWrite32(VIF0_STAT, 0);
		EEHwWrite32(VIF1_STAT, 0);
	}

	void VuTestRig::SetControlWord(int unit, std::uint32_t word)
	{
		ControlWord(unit) = word;
	}

	void VuTestRig::SetClamp(bool vu0_overflow, bool vu1_overflow)
	{
		CurrentConfig.Cpu.Recompiler.vu0Overflow = vu0_overflow;
		CurrentConfig.Cpu.Recompiler.vu1Overflow = vu1_overflow;
	}

	VURegisters& VuTestRig::Regs(int unit)
	{
		return unit == 0 ? vu0Regs : vu1Regs;
	}

	BaseVUmicroCPU& VuTestRig::Engine(int unit)
	{
		if (unit == 0)
			return CpuIntVU0;
		return CpuIntVU1;
	}

	// Writes micro memory only; TPC and the running bit are left to Start.
	void VuTestRig::Load(int unit, const VuProgram& program)
	{
		program.Place(Regs(unit).microMem, MemorySize(unit));
	}

	void VuTestRig::Start(int unit, std::uint32_t pair)
	{
		VURegisters& vu = Regs(unit);
		vu.VI[VI_TPC].UL = pair;
		vu.cycle = cpuRegs.cycle;
		// Sets only this unit's bit, so the other unit's state in the shared word stays as it was.
		VpuStat() |= RunningBit(unit);
	}

	bool VuTestRig::StepPair(int unit)
	{
		if (!IsRunning(unit))
			return false;
		Engine(unit).Execute(1);
		return true;
	}

	bool VuTestRig::RunToEnd(int unit, std::uint32_t max_cycles)
	{
		// The budget counts from the unit's cycle at entry. If 100 cycles are allowed and a first
		// run advances the unit by 60, the next gets 40. The result comes from the running bit and
		// not from the budget, so a program that ends on its last allowed cycle still counts as
		// ended.
		const std::uint64_t start = Regs(unit).cycle;
		while (IsRunning(unit) && Regs(unit).cycle - start < max_cycles)
			Engine(unit).Execute(static_cast<std::uint32_t>(max_cycles - (Regs(unit).cycle - start)));
		return !IsRunning(unit);
	}

	bool VuTestRig::IsRunning(int unit) const
	{
		return (VpuStat() & RunningBit(unit)) != 0;
	}

	std::string VuTestRig::DumpState(int unit)
	{
		// FBRST is read from VU0's registers whichever unit is dumped.
		const VURegisters& vu = Regs(unit);
		std::string s = fmt::format("VU{}: pc {:#x} cycle {} VPU-STAT {:#x} FBRST {:#x} code {:08x}\n", unit,
			vu.VI[VI_TPC].UL, vu.cycle, VpuStat(), vu0Regs.VI[VI_FBRST].UL, vu.code);
		s += fmt::format("  STATUS {:#05x} MAC {:#06x} CLIP {:#08x} | statusFlag {:#05x} macFlag {:#06x} clipFlag {:#08x}\n",
			vu.VI[VI_STATUS].UL, vu.VI[VI_MAC].UL, vu.VI[VI_CLIP].UL, vu.statusFlag, vu.macFlag, vu.clipFlag);
		s += fmt::format("  Q {:08x} P {:08x} I {:08x} R {:08x} pendingQ {:08x} pendingP {:08x}\n", vu.VI[VI_Q].UL,
			vu.VI[VI_P].UL, vu.VI[VI_I].UL, vu.VI[VI_R].UL, vu.pendingQ.UL, vu.pendingP.UL);
		s += fmt::format("  branch {} -> {:#x} (delayed {} -> {:#x}) end {} backup VI{}={:#x} for {}\n", vu.branchCountdown,
			vu.branchTarget, vu.takeDelayedBranch, vu.delayedBranchTarget, vu.endCountdown, vu.viBackupReg,
			vu.viBackupValue, vu.viBackupCycles);
		s += fmt::format("  fmac read {} write {} count {}; fdiv {} (start {} latency {}); efu {} (start {} latency {}); "
						 "ialu read {} write {} count {}\n",
			vu.fmacRead, vu.fmacWrite, vu.fmacCount, vu.fdivPending.active, vu.fdivPending.start, vu.fdivPending.latency,
			vu.efuPending.active, vu.efuPending.start, vu.efuPending.latency, vu.ialuRead, vu.ialuWrite, vu.ialuCount);
		s += fmt::format("  ACC {:08x} {:08x} {:08x} {:08x}\n", vu.ACC.UL[0], vu.ACC.UL[1], vu.ACC.UL[2], vu.ACC.UL[3]);
		for (std::uint32_t r = 0; r < 32; r++)
		{
			// The test is on bits, not float values, so a register holding only negative zeros is
			// still listed.
			const VuVector& v = vu.VF[r];
			if (v.UD[0] != 0 || v.UD[1] != 0)
				s += fmt::format("  VF{:<2} {:08x} {:08x} {:08x} {:08x}\n", r, v.UL[0], v.UL[1], v.UL[2], v.UL[3]);
		}
		s += "  VI";
		for (std::uint32_t r = 0; r < 16; r++)
			s += fmt::format(" {:04x}", vu.VI[r].US[0]);
		s += "\n";
		return s;
	}

	void VuTestRig::ExecLower(int unit, VuLower lower)
	{
		VURegisters& vu = Regs(unit);
		// The handler takes no arguments, so the word must be in place before the call. Bits 25-31
		// pick one of 128 entries: 0x80000000 gives entry 64. TPC and the cycle counter are not
		// advanced here.
		vu.code = lower.word;
		VuLowerDecode[unit].VuLowerTable[lower.word >> 25]();
	}

	VuTestRig::MacroTwin VuTestRig::RunMacroAndMicroTwin(const VURegisters& start, std::uint32_t cop2_word)
	{
		// Keeps bits 0-24 and drops the COP2 opcode bits above them: 0x4be00128 becomes
		// 0x01e00128.
		constexpr std::uint32_t UPPER_FIELDS = 0x01ffffff;
		VURegisters& vu = vu0Regs;
		// Copies the registers but keeps the unit's own memory pointers, since those in the given
		// record may point elsewhere. Memory contents are not restored between the two runs.
		const auto load_start = [&]() {
			std::uint8_t* const micro = vu.microMem;
			std::uint8_t* const data = vu.dataMem;
			vu = start;
			vu.microMem = micro;
			vu.dataMem = data;
		};
		MacroTwin twin;

		load_start();
		VuAssembler a;
		a.Pair(vu::UpperWord(cop2_word & UPPER_FIELDS).E());
		// Fills the delay slot of the E-bit pair.
		a.Pair(vu::NOP());
		Load(0, a.Finish());
		// Comes after load_start, which replaces the whole record and would overwrite the TPC and
		// cycle set here.
		Start(0, 0);
		if (!RunToEnd(0, 100))
			ADD_FAILURE() << "the micro twin did not end";
		// Taken before the record is loaded again for the macro run; the copy shares the memory
		// pointers and is no snapshot of memory.
		twin.micro = vu;

		load_start();
		{
			// The inner block limits the control word to the handler call. The low six bits pick
			// the handler: 0x4be00128 gives entry 40.
			const ScopedHostControlWord control(ControlWord(0));
			cpuRegs.code = cop2_word;
			Cop2TableSpecial1[cop2_word & 63]();
		}
		twin.macro = vu;
		return twin;
	}
} // namespace kvex::test
