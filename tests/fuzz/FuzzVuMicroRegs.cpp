// The VU save-state section "vuMicroRegs" as a save state delivers it, followed by micro
// programs: a stream that loads must leave both units in a state the interpreters can run from,
// whatever the programs hold, and a refused stream must change nothing.
//
// Input: the section (tag, VU0's part, VU1's part), then up to 4 KB of VU0 micro memory and 16 KB
// of VU1 micro memory.

#include "core/Memory/EmulatorMemory.h"
#include "core/VMManager/SaveState.h"
#include "core/VU/VU.h"
#include "core/VU/VUMemory.h"
#include "core/VU/VUmicroInterp.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace
{
	constexpr std::size_t SECTION_SIZE = 32 + 1570 + 1618;
	constexpr std::uint32_t RUN_CYCLES = 300;

	void Require(bool condition, const char* what)
	{
		if (!condition)
		{
			std::fprintf(stderr, "fuzz_vu_micro_regs: broken promise: %s\n", what);
			std::abort();
		}
	}

	struct Bytes
	{
		explicit Bytes(const VURegisters& vu) { std::memcpy(data, &vu, sizeof(data)); }
		bool Matches(const VURegisters& vu) const { return std::memcmp(data, &vu, sizeof(data)) == 0; }
		std::uint8_t data[sizeof(VURegisters)];
	};

	void RequirePipelineInRange(const VURegisters& vu)
	{
		Require(vu.fmacRead >= 0 && vu.fmacRead < 4 && vu.fmacWrite >= 0 && vu.fmacWrite < 4, "FMAC ring indexes");
		Require(vu.fmacCount >= 0 && vu.fmacCount <= 4, "FMAC ring count");
		Require(vu.ialuRead >= 0 && vu.ialuRead < 4 && vu.ialuWrite >= 0 && vu.ialuWrite < 4, "IALU ring indexes");
		Require(vu.ialuCount >= 0 && vu.ialuCount <= 4, "IALU ring count");
		Require(vu.viBackupReg < 16, "backup register");
	}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
	static const bool reserved = ReserveEmulatorMemory();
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

	const std::size_t section = std::min(size, SECTION_SIZE);
	const std::vector<std::uint8_t> stream(data, data + section);
	if (size > SECTION_SIZE)
	{
		const std::size_t program = size - SECTION_SIZE;
		const std::size_t vu0_bytes = std::min<std::size_t>(program, VU0_MEMORY_SIZE);
		std::memcpy(vu0Regs.microMem, data + SECTION_SIZE, vu0_bytes);
		std::memcpy(vu1Regs.microMem, data + SECTION_SIZE + vu0_bytes, std::min<std::size_t>(program - vu0_bytes, VU1_MEMORY_SIZE));
	}

	const Bytes vu0_before(vu0Regs);
	const Bytes vu1_before(vu1Regs);
	memLoadingState loader(stream);
	if (!FreezeVuMicroRegs(loader))
	{
		Require(vu0_before.Matches(vu0Regs) && vu1_before.Matches(vu1Regs), "a refused stream changes nothing");
		return 0;
	}
	RequirePipelineInRange(vu0Regs);
	RequirePipelineInRange(vu1Regs);
	Require(vu0Regs.microMem && vu1Regs.dataMem, "the memory pointers survive a load");

	// Whatever was loaded, both units run: the loaded VPU-STAT says which.
	CpuIntVU0.Execute(RUN_CYCLES);
	CpuIntVU1.Execute(RUN_CYCLES);
	CpuIntVU0.Step();
	CpuIntVU1.Step();
	RequirePipelineInRange(vu0Regs);
	RequirePipelineInRange(vu1Regs);

	// What runs saves and loads again.
	std::vector<std::uint8_t> saved;
	memSavingState saver(saved);
	Require(FreezeVuMicroRegs(saver), "a running state saves");
	memLoadingState reloader(saved);
	Require(FreezeVuMicroRegs(reloader), "a saved state loads");
	return 0;
}
