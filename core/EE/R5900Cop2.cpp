#include "core/EE/R5900Cop2.h"

#include "common/Logging.h"
#include "core/Config/OlvixConfig.h"
#include "core/EE/R5900Events.h"
#include "core/EE/R5900Instructions.h"
#include "core/EE/R5900Interpreter.h"
#include "core/Memory/vtlb.h"
#include "core/VU/VU.h"
#include "core/VU/VUmacro.h"
#include "core/VU/VUmicro.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <emmintrin.h>

namespace
{
	// The interlock bit of QMFC2, QMTC2, CFC2 and CTC2.
	constexpr std::uint32_t COP2_INTERLOCK = 1;
	// Bits 6-20 of VCALLMS: the start as a pair index.
	constexpr std::uint32_t VCALLMS_SHIFT = 6;
	constexpr std::uint32_t VCALLMS_MASK = 0x7fff;
	constexpr std::uint32_t CMSAR_MASK = 0xffff;
	// R holds a float between 1.0 and 2.0: 23 mantissa bits under a fixed exponent of 0x7f.
	constexpr std::uint32_t R_MANTISSA = 0x7fffff;
	constexpr std::uint32_t R_ONE = 0x3f800000;
	// Quadword accesses ignore the low four address bits, as LQ and SQ do.
	constexpr std::uint32_t QUADWORD_MASK = ~15u;
	constexpr std::size_t QUADWORD_BYTES = 16;
	static_assert(sizeof(GprRegister) == QUADWORD_BYTES && sizeof(VuVector) == QUADWORD_BYTES);
	// How soon the event test comes back while VU0 still runs after a wait.
	constexpr std::int32_t VU0_STILL_RUNNING_EVENT_DELTA = 4;

	bool Vu0Running()
	{
		return (VpuStat() & VPU_STAT_VU0_RUNNING) != 0;
	}

	// Recompiled code keeps the cycle counter current; the interpreter charges its block's costs
	// only at branches, so it converts them before VU0 is measured against the EE.
	void BringEECyclesUpToDate()
	{
		if (!CurrentConfig.Cpu.Recompiler.EnableEE)
			AdvanceEECyclesFromBlock();
	}

	// How far VU0 is behind the EE, in the 32 bits its time is compared in.
	std::int32_t Vu0CyclesBehind()
	{
		return static_cast<std::int32_t>(static_cast<std::uint32_t>(cpuRegs.cycle - vu0Regs.cycle));
	}

	// Runs VU0 while it runs and keep_going says so, for at most VU_FORCE_STOP_CYCLES of its time.
	// A run returns early at an M bit, so the budget is spent over several runs; each counts at
	// least one cycle, so that the bound holds however the cycles are scaled.
	template <typename KeepGoing>
	void RunVu0Bounded(KeepGoing keep_going)
	{
		std::uint64_t budget = VU_FORCE_STOP_CYCLES;
		while (Vu0Running() && keep_going())
		{
			if (budget == 0)
			{
				Logging::VerboseWarningPrintf("Force Stopping VU0, ran for too long");
				VpuStat() &= ~VPU_STAT_VU0_RUNNING;
				VuDropPendingBranchOfStoppedProgram(0);
				return;
			}
			const std::uint64_t before = vu0Regs.cycle;
			CpuVU0->Execute(static_cast<std::uint32_t>(budget));
			budget -= std::min(budget, std::max<std::uint64_t>(vu0Regs.cycle - before, 1));
		}
	}

	// The EE waited for VU0: it goes on where VU0 stopped, never before where it was.
	void ChargeEEForVu0(std::uint64_t start)
	{
		if (vu0Regs.cycle > start)
			cpuRegs.cycle += vu0Regs.cycle - start;
		if (CpuVU1)
			CpuVU1->ExecuteBlock(false);
		if (Vu0Running())
			ScheduleEENextEventIn(VU0_STILL_RUNNING_EVENT_DELTA);
	}

	// Every transfer first runs VU0 up to the EE's time.
	void CatchUpVu0()
	{
		if (!Vu0Running() || !CpuVU0)
			return;
		BringEECyclesUpToDate();
		const std::int32_t behind = Vu0CyclesBehind();
		if (behind >= 0)
			CpuVU0->Execute(static_cast<std::uint32_t>(behind));
	}

	VuVector& VfOf(std::uint32_t n)
	{
		return vu0Regs.VF[n];
	}

	bool Interlocked()
	{
		return (cpuRegs.code & COP2_INTERLOCK) != 0;
	}

	std::uint32_t EffectiveAddress()
	{
		return cpuRegs.GPR.r[InstrRs()].UL[0] + static_cast<std::uint32_t>(InstrSimm());
	}

	void Cop2Branch(bool taken, bool likely)
	{
		if (taken)
			Logging::InfoPrintf("VU0 Macro Branch");
		intCopConditionBranch(taken, likely);
	}

	bool Vu1Running()
	{
		return (VpuStat() & VPU_STAT_VU1_RUNNING) != 0;
	}

	void Cop2_Empty()
	{
	}

	// Slots first to last hold the handler; every other slot is empty.
	struct Cop2Slots
	{
		std::uint32_t first;
		std::uint32_t last;
		Cop2Handler handler;
	};

	template <std::size_t N>
	constexpr std::array<Cop2Handler, 32> BuildTable(const Cop2Slots (&slots)[N])
	{
		std::array<Cop2Handler, 32> t{};
		t.fill(&Cop2_Empty);
		for (const Cop2Slots& s : slots)
		{
			for (std::uint32_t i = s.first; i <= s.last; i++)
				t[i] = s.handler;
		}
		return t;
	}

	// By rs.
	constexpr Cop2Slots COP2_SLOTS[] = {
		{1, 1, &Cop2_QMFC2},
		{2, 2, &Cop2_CFC2},
		{5, 5, &Cop2_QMTC2},
		{6, 6, &Cop2_CTC2},
		{8, 8, &Cop2DispatchBC2},
		{16, 31, &Cop2DispatchSpecial1},
	};
	// By rt.
	constexpr Cop2Slots BC2_SLOTS[] = {
		{0, 0, &Cop2_BC2F},
		{1, 1, &Cop2_BC2T},
		{2, 2, &Cop2_BC2FL},
		{3, 3, &Cop2_BC2TL},
	};

	constinit const std::array<Cop2Handler, 32> COP2_TABLE = BuildTable(COP2_SLOTS);
	constinit const std::array<Cop2Handler, 32> BC2_TABLE = BuildTable(BC2_SLOTS);
} // namespace

void WaitVU0Finish()
{
	if (!Vu0Running() || !CpuVU0)
		return;
	BringEECyclesUpToDate();
	const std::uint64_t start = cpuRegs.cycle;
	RunVu0Bounded([] { return true; });
	ChargeEEForVu0(start);
}

void Vu0SyncForMacro()
{
	if (!Vu0Running() || !CpuVU0)
		return;
	// VU0 already stopped at an M bit ahead of the EE: the EE waits until then.
	if ((vu0Regs.runFlags & VU_RUN_M_BIT) && static_cast<std::int64_t>(cpuRegs.cycle - vu0Regs.cycle) <= 0)
	{
		cpuRegs.cycle = vu0Regs.cycle;
		return;
	}
	BringEECyclesUpToDate();
	const std::uint64_t start = cpuRegs.cycle;
	RunVu0Bounded([] { return !(vu0Regs.runFlags & VU_RUN_M_BIT) && Vu0CyclesBehind() > 0; });
	ChargeEEForVu0(start);
}

void Vu0FinishMicroProgram()
{
	if (!Vu0Running() || !CpuVU0)
		return;
	BringEECyclesUpToDate();
	RunVu0Bounded([] { return true; });
}

void R5900Interp_COP2()
{
	COP2_TABLE[InstrRs()]();
}

void Cop2DispatchBC2()
{
	BC2_TABLE[InstrRt()]();
}

void Cop2DispatchSpecial1()
{
	WaitVU0Finish();
	Cop2TableSpecial1[cpuRegs.code & 63]();
}

void Cop2_QMFC2()
{
	CatchUpVu0();
	if (Interlocked())
		WaitVU0Finish();
	if (const std::uint32_t rt = InstrRt())
		std::memcpy(&cpuRegs.GPR.r[rt], &VfOf(InstrRd()), QUADWORD_BYTES);
}

void Cop2_QMTC2()
{
	CatchUpVu0();
	if (Interlocked())
		Vu0SyncForMacro();
	if (const std::uint32_t fs = InstrRd())
		std::memcpy(&VfOf(fs), &cpuRegs.GPR.r[InstrRt()], QUADWORD_BYTES);
}

void Cop2_CFC2()
{
	CatchUpVu0();
	if (Interlocked())
		WaitVU0Finish();
	const std::uint32_t rt = InstrRt();
	if (rt == 0)
		return;
	GprRegister& target = cpuRegs.GPR.r[rt];
	const std::uint32_t fs = InstrRd();
	if (fs == VI_R)
	{
		// R's exponent is fixed: only its mantissa goes over, and the second word stays.
		target.UL[0] = vu0Regs.VI[VI_R].UL & R_MANTISSA;
		return;
	}
	const std::int32_t value = vu0Regs.VI[fs].SL;
	target.UL[0] = static_cast<std::uint32_t>(value);
	target.UL[1] = value < 0 ? 0xffffffffu : 0;
}

void Cop2_CTC2()
{
	CatchUpVu0();
	if (Interlocked())
		Vu0SyncForMacro();
	const std::uint32_t value = cpuRegs.GPR.r[InstrRt()].UL[0];
	const std::uint32_t fs = InstrRd();
	switch (fs)
	{
		// VI0, MAC, the program counter and VPU-STAT are read-only to the EE.
		case 0:
		case VI_MAC:
		case VI_TPC:
		case VI_VPU_STAT:
			break;
		case VI_CLIP:
			vu0Regs.clipFlag = value;
			vu0Regs.VI[VI_CLIP].UL = value;
			break;
		case VI_R:
			vu0Regs.VI[VI_R].UL = (value & R_MANTISSA) | R_ONE;
			break;
		case VI_FBRST:
			// Only the enables are kept; the resets clear them again for their unit.
			vu0Regs.VI[VI_FBRST].UL = value & FBRST_STORED_MASK;
			if (value & FBRST_VU0_FORCE_BREAK)
				Logging::InfoErrorPrintf("fixme: VU0 Force Break");
			if (value & FBRST_VU0_RESET)
				ClearVu0RunState();
			if (value & FBRST_VU1_FORCE_BREAK)
				Logging::InfoPrintf("fixme: VU1 Force Break");
			if (value & FBRST_VU1_RESET)
				ClearVu1RunState();
			break;
		case VI_CMSAR1:
			// A start of VU1, not a register: the address is not kept.
			vu1FinishMicroProgram(true);
			vu1StartMicroProgram(static_cast<std::int32_t>(value & CMSAR_MASK));
			break;
		default:
			// VI1-VI15 are 16-bit registers: the bits above never reach them.
			vu0Regs.VI[fs].UL = fs < VI_STATUS ? static_cast<std::uint16_t>(value) : value;
			break;
	}
}

void R5900Interp_LQC2()
{
	CatchUpVu0();
	// The load happens even for VF0: it can still miss the TLB.
	const __m128i value = vtlb_ReadVirtual128(EffectiveAddress() & QUADWORD_MASK);
	if (const std::uint32_t ft = InstrRt())
		_mm_storeu_si128(reinterpret_cast<__m128i*>(VfOf(ft).UD), value);
}

void R5900Interp_SQC2()
{
	CatchUpVu0();
	const __m128i value = _mm_loadu_si128(reinterpret_cast<const __m128i*>(VfOf(InstrRt()).UD));
	vtlb_WriteVirtual128(EffectiveAddress() & QUADWORD_MASK, value);
}

void Cop2_BC2F()
{
	Cop2Branch(!Vu1Running(), false);
}

void Cop2_BC2T()
{
	Cop2Branch(Vu1Running(), false);
}

void Cop2_BC2FL()
{
	Cop2Branch(!Vu1Running(), true);
}

void Cop2_BC2TL()
{
	Cop2Branch(Vu1Running(), true);
}

void Cop2_VCALLMS()
{
	WaitVU0Finish();
	vu0ExecMicro(static_cast<std::int32_t>((cpuRegs.code >> VCALLMS_SHIFT) & VCALLMS_MASK));
}

void Cop2_VCALLMSR()
{
	WaitVU0Finish();
	vu0ExecMicro(static_cast<std::int32_t>(vu0Regs.VI[VI_CMSAR0].UL & CMSAR_MASK));
}
