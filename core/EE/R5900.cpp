#include "core/EE/R5900.h"

#include "core/Debugger/Breakpoints.h"
#include "core/EE/BiosImage.h"
#include "core/EE/EECache.h"
#include "core/EE/R5900BootHooks.h"
#include "core/EE/R5900Syscall.h"
#include "core/IOP/Pgif.h"
#include "core/IOP/R3000A.h"
#include "core/VMManager/VMManager.h"

#include <cstring>

alignas(16) cpuRegisters cpuRegs = {};
alignas(16) FpuRegisters fpuRegs = {};
alignas(16) TlbEntry tlb[TLB_ENTRIES] = {};
alignas(16) CachedTlbTable cachedTlbs = {};

std::int32_t EEIopCycleDebt = 0;
std::uint64_t EEIopLastSyncCycle = 0;
std::uint8_t EEEventTestActive = 0;
std::uint32_t EEEventPassState = 0;

const CpuProvider* ActiveEECpuProvider = nullptr;
EECpuCallRecord EECpuCalls = {};

void ResetEECpu()
{
	std::memset(&cpuRegs, 0, sizeof(cpuRegs));
	std::memset(&fpuRegs, 0, sizeof(fpuRegs));
	std::memset(tlb, 0, sizeof(tlb));
	cachedTlbs.count = 0;
	// Lines of the last run must never be written back into the new one's memory.
	EECache_Reset();

	cpuRegs.pc = EE_RESET_PC;
	cpuRegs.CP0[COP0_STATUS] = EE_RESET_STATUS;
	cpuRegs.CP0[COP0_PRID] = EE_PRID;
	cpuRegs.CP0[COP0_CONFIG] = CONFIG_FIXED_VALUE;
	fpuRegs.fprc[0] = FPU_RESET_FCR0;
	fpuRegs.fprc[31] = FPU_RESET_FCR31;

	// The first event test comes at once.
	cpuRegs.nextEventCycle = 4;
	EEIopCycleDebt = 0;
	EEIopLastSyncCycle = 0;

	ResetIopCpu();
	PgifInit();
	ResetDeci2State();

	// A fast boot answers the OSD calls itself until the boot hook sees the game's ELF.
	const bool pass_through = !VMManager::IsFastBootRunning();
	BiosInfo.OsdParamPassThrough1 = pass_through;
	BiosInfo.OsdParamPassThrough2 = pass_through;
	BiosInfo.OsdConfigRead = false;

	EeloadMainAddress = 0;
	EeloadExecAddress = 0;
	BootPathAddress = 0;
	std::memset(BootArgAddresses, 0, sizeof(BootArgAddresses));

	Breakpoints::SetTriggered(DebugCpu::All);
}
