// Micro memory of both vector units compiled and run by the microVU recompiler: whatever the
// words hold, the compile and the run end within a bounded budget, without a crash, and the
// compiled code stays inside its unit's code area.
//
// Input: two bytes of option bits (below), then up to 4 KB of VU0 micro memory and 16 KB of VU1
// micro memory (the rest zero).

#include "common/Logging.h"
#include "core/Config/OlvixConfig.h"
#include "core/Memory/EmulatorMemory.h"
#include "core/Memory/MemoryLayout.h"
#include "core/VU/VU.h"
#include "core/VU/VUMemory.h"
#include "core/x86/microVU/microVU.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <xmmintrin.h>

namespace
{
	constexpr std::size_t OPTION_BYTES = 2;
	constexpr std::uint32_t RUN_CYCLES = 4000;
	constexpr int MAX_RUNS = 8;

	enum OptionBit : std::uint32_t
	{
		IBIT_HACK = 1u << 0,
		VU0_OVERFLOW = 1u << 1,
		VU1_OVERFLOW = 1u << 2,
		OVERFLOW_HACK = 1u << 3,
		FLAG_HACK = 1u << 4,
		VU0_T_ENABLE = 1u << 5,
		VU1_T_ENABLE = 1u << 6,
		ADD_SUB_HACK = 1u << 7,
		EXTRA_OVERFLOW = 1u << 8,
		SIGN_OVERFLOW = 1u << 9,
	};

	void Require(bool condition, const char* what)
	{
		if (!condition)
		{
			std::fprintf(stderr, "fuzz_microvu: broken promise: %s\n", what);
			std::abort();
		}
	}

	void RunUnit(int unit)
	{
		VURegisters& vu = unit ? vu1Regs : vu0Regs;
		const std::uint32_t running = unit ? VPU_STAT_VU1_RUNNING : VPU_STAT_VU0_RUNNING;
		vu.VI[VI_TPC].UL = 0;
		vu.startPc = 0;
		VpuStat() |= running;
		for (int run = 0; run < MAX_RUNS && (VpuStat() & running); run++)
		{
			if (unit)
				CpuMicroVU1.Execute(RUN_CYCLES);
			else
				CpuMicroVU0.Execute(RUN_CYCLES);
		}
		// A program that runs on is stopped from outside.
		VpuStat() &= ~running;

		const MicroVUState& mVU = mVUstate(static_cast<std::uint32_t>(unit));
		const MemoryLayout::Block area = unit ? MemoryLayout::MICRO_VU1_RECOMPILER_CACHE : MemoryLayout::MICRO_VU0_RECOMPILER_CACHE;
		Require(mVU.codeWritePtr >= mVU.codeStart && mVU.codeWritePtr <= mVU.codeAreaStart + area.size, "code inside its area");
	}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
	static const bool reserved = [] {
		Logging::SetConsoleSinkLevel(LogLevel::None);
		return ReserveEmulatorMemory();
	}();
	if (!reserved)
		return 0;

	vu0Regs = {};
	vu1Regs = {};
	AssignVUMemory();
	ResetVURegisters();
	std::memset(vu0Regs.microMem, 0, VU0_MEMORY_SIZE);
	std::memset(vu1Regs.microMem, 0, VU1_MEMORY_SIZE);
	std::memset(vu0Regs.dataMem, 0, VU0_MEMORY_SIZE);
	std::memset(vu1Regs.dataMem, 0, VU1_MEMORY_SIZE);

	std::uint32_t options = 0;
	for (std::size_t i = 0; i < std::min(size, OPTION_BYTES); i++)
		options |= static_cast<std::uint32_t>(data[i]) << (8 * i);
	if (size > OPTION_BYTES)
	{
		const std::size_t program = size - OPTION_BYTES;
		const std::size_t vu0Bytes = std::min<std::size_t>(program, VU0_MEMORY_SIZE);
		std::memcpy(vu0Regs.microMem, data + OPTION_BYTES, vu0Bytes);
		std::memcpy(vu1Regs.microMem, data + OPTION_BYTES + vu0Bytes, std::min<std::size_t>(program - vu0Bytes, VU1_MEMORY_SIZE));
	}

	auto& recompiler = CurrentConfig.Cpu.Recompiler;
	recompiler.EnableVU0 = true;
	recompiler.EnableVU1 = true;
	recompiler.vu0Overflow = (options & VU0_OVERFLOW) != 0;
	recompiler.vu1Overflow = (options & VU1_OVERFLOW) != 0;
	recompiler.vu0ExtraOverflow = recompiler.vu1ExtraOverflow = (options & EXTRA_OVERFLOW) != 0;
	recompiler.vu0SignOverflow = recompiler.vu1SignOverflow = (options & SIGN_OVERFLOW) != 0;
	CurrentConfig.Speedhacks.vuThread = false;
	CurrentConfig.Speedhacks.vuFlagHack = (options & FLAG_HACK) != 0;
	CurrentConfig.Gamefixes.IbitHack = (options & IBIT_HACK) != 0;
	CurrentConfig.Gamefixes.VUOverflowHack = (options & OVERFLOW_HACK) != 0;
	CurrentConfig.Gamefixes.VuAddSubHack = (options & ADD_SUB_HACK) != 0;
	vu0Regs.VI[VI_FBRST].UL = ((options & VU0_T_ENABLE) ? FBRST_VU0_T_ENABLE : 0) | ((options & VU1_T_ENABLE) ? FBRST_VU1_T_ENABLE : 0);
	_mm_setcsr(CurrentConfig.Cpu.FpuControlWord);

	CpuMicroVU0.ResetRecompiler();
	CpuMicroVU1.ResetRecompiler();
	RunUnit(0);
	RunUnit(1);
	// The programs this input compiled go now, not at the next input: an input that ends holding
	// more blocks than it began with is run a second time by the fuzzer, looking for a leak.
	CpuMicroVU0.ResetRecompiler();
	CpuMicroVU1.ResetRecompiler();
	return 0;
}
