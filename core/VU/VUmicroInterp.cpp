#include "core/VU/VUmicroInterp.h"


#include "common/Logging.h"
#include "core/Config/OlvixConfig.h"
#include "core/EE/R5900.h"
#include "core/HW/EEHardwareRegisters.h"
#include "core/VU/VU.h"
#include "core/VU/VU1Xgkick.h"
#include "core/VU/VUanalysis.h"
#include "core/VU/VUdecode.h"
#include "core/VU/VUops.h"
#include "core/VU/VUThread.h"
#include "core/VU/VUpipeline.h"

#include <algorithm>
#include <cstring>
#include <xmmintrin.h>

InterpVU0 CpuIntVU0;
InterpVU1 CpuIntVU1;

namespace
{
	using namespace VuField;

	constexpr std::uint32_t VU0_PC_MASK = VU0_MEMORY_SIZE - 1;
	constexpr std::uint32_t VU1_PC_MASK = VU1_MEMORY_SIZE - 1;
	constexpr std::uint32_t PAIR_BYTES = 8;
	// The host control register keeps its control bits (and the flags) in the low 16 bits; the
	// others must stay clear.
	constexpr std::uint32_t MXCSR_BITS = 0xffff;
	constexpr std::uint32_t CLIP_REGISTER = VuRegMask(VU_REG_CLIP);

	// While one lives, the host floating-point control word is the unit's.
	class ScopedUnitControlWord
	{
	public:
		explicit ScopedUnitControlWord(int unit)
			: m_saved(_mm_getcsr())
		{
			const std::uint32_t word = unit == 0 ? CurrentConfig.Cpu.Vu0ControlWord : CurrentConfig.Cpu.Vu1ControlWord;
			_mm_setcsr(word & MXCSR_BITS);
		}
		~ScopedUnitControlWord() { _mm_setcsr(m_saved); }
		ScopedUnitControlWord(const ScopedUnitControlWord&) = delete;
		ScopedUnitControlWord& operator=(const ScopedUnitControlWord&) = delete;

	private:
		std::uint32_t m_saved;
	};

	template <int Unit>
	struct UnitTraits;

	template <>
	struct UnitTraits<0>
	{
		static constexpr std::uint32_t RUNNING = VPU_STAT_VU0_RUNNING;
		static constexpr std::uint32_t D_ENABLE = FBRST_VU0_D_ENABLE;
		static constexpr std::uint32_t T_ENABLE = FBRST_VU0_T_ENABLE;
		static constexpr std::uint32_t D_STOP = VPU_STAT_VU0_D_STOP;
		static constexpr std::uint32_t T_STOP = VPU_STAT_VU0_T_STOP;
		static constexpr std::uint32_t INTC = INTC_VU0;
		static constexpr std::uint32_t VIF_STAT = VIF0_STAT;
	};

	template <>
	struct UnitTraits<1>
	{
		static constexpr std::uint32_t RUNNING = VPU_STAT_VU1_RUNNING;
		static constexpr std::uint32_t D_ENABLE = FBRST_VU1_D_ENABLE;
		static constexpr std::uint32_t T_ENABLE = FBRST_VU1_T_ENABLE;
		static constexpr std::uint32_t D_STOP = VPU_STAT_VU1_D_STOP;
		static constexpr std::uint32_t T_STOP = VPU_STAT_VU1_T_STOP;
		static constexpr std::uint32_t INTC = INTC_VU1;
		static constexpr std::uint32_t VIF_STAT = VIF1_STAT;
	};

	std::uint32_t LoadWord(const std::uint8_t* p)
	{
		std::uint32_t value;
		std::memcpy(&value, p, sizeof(value));
		return value;
	}

	// The integer backup stays visible for its count of cycles: each pair lowers it by the cycles
	// the pair took (1 plus stalls), never below 0.
	void CountDownBackup(VURegisters& vu, std::uint64_t pair_start)
	{
		const std::uint8_t elapsed = static_cast<std::uint8_t>(vu.cycle - pair_start);
		vu.viBackupCycles = elapsed >= vu.viBackupCycles ? 0 : static_cast<std::uint8_t>(vu.viBackupCycles - elapsed);
	}

	// A D or T bit with its FBRST enable stops the program after this pair and interrupts the EE.
	// On the VU thread VU1 keeps its run state and its FBRST copy with the thread, and hands its
	// end and interrupt to the EE as events: VPU-STAT, the INTC and VIF1's STAT are the EE's.
	template <int Unit>
	bool OnVuThread()
	{
		return Unit == 1 && VU_Thread::OnThread();
	}

	template <int Unit>
	bool IsRunning()
	{
		if (OnVuThread<Unit>())
			return vu1Thread.programRunning;
		return (VpuStat() & UnitTraits<Unit>::RUNNING) != 0;
	}

	template <int Unit>
	std::uint32_t Fbrst()
	{
		return OnVuThread<Unit>() ? vu1Thread.fbrstAtStart : vu0Regs.VI[VI_FBRST].UL;
	}

	template <int Unit>
	void StopBit(VURegisters& vu, std::uint32_t stop_bit)
	{
		if (OnVuThread<Unit>())
		{
			vu1Thread.RaiseVu1Interrupt();
		}
		else
		{
			VpuStat() |= stop_bit;
			RaiseIntcInterrupt(UnitTraits<Unit>::INTC);
		}
		vu.endCountdown = 1;
	}

	template <int Unit>
	void EndProgram(VURegisters& vu)
	{
		vu.viBackupCycles = 0;
		VuPipeline_FlushAll(vu);
		if (OnVuThread<Unit>())
		{
			vu1Thread.programRunning = false;
			vu1Thread.RaiseVu1End();
		}
		else
		{
			VpuStat() &= ~UnitTraits<Unit>::RUNNING;
			EEHwWrite32(UnitTraits<Unit>::VIF_STAT, EEHwRead32(UnitTraits<Unit>::VIF_STAT) & ~VIF_STAT_VEW);
		}
		if constexpr (Unit == 1)
		{
			if (vu.xgkickActive)
			{
				Vu1XgkickTransfer(0, true);
				if (CurrentConfig.Speedhacks.vu1Instant && !OnVuThread<Unit>())
					vu.xgkickLastCycle = cpuRegs.cycle;
			}
		}
	}

	// One instruction pair: the lower word at the program counter, the upper word after it.
	template <int Unit>
	void StepPair(VURegisters& vu)
	{
		std::uint32_t& pc = vu.VI[VI_TPC].UL;
		if constexpr (Unit == 0)
			pc &= VU0_PC_MASK;
		vu.cycle++;
		const std::uint32_t lower = LoadWord(vu.microMem + pc);
		const std::uint32_t upper = LoadWord(vu.microMem + pc + 4);
		pc += PAIR_BYTES;

		if (upper & UPPER_E)
			vu.endCountdown = 2;
		if constexpr (Unit == 0)
		{
			if (upper & UPPER_M)
				vu.runFlags |= VU_RUN_M_BIT;
		}
		const std::uint32_t fbrst = Fbrst<Unit>();
		if ((upper & UPPER_D) && (fbrst & UnitTraits<Unit>::D_ENABLE))
			StopBit<Unit>(vu, UnitTraits<Unit>::D_STOP);
		if ((upper & UPPER_T) && (fbrst & UnitTraits<Unit>::T_ENABLE))
			StopBit<Unit>(vu, UnitTraits<Unit>::T_STOP);

		const VuInstruction run_upper = VuUpperDecode[Unit].VuUpperTable[upper & 63];
		vu.code = upper;
		VuOpAnalysis u;
		VuAnalyseUpper(upper, u);
		VuOpAnalysis l = {};
		const std::uint64_t pair_start = vu.cycle - 1;
		VuPipeline_TestFmacStall(vu, u);

		if (upper & UPPER_I)
		{
			// The lower word is the I immediate, which the upper instruction does not see yet.
			VuPipeline_RetireDue(vu);
			CountDownBackup(vu, pair_start);
			run_upper();
			vu.VI[VI_I].UL = lower;
		}
		else
		{
			vu.code = lower;
			VuAnalyseLower(lower, l);
			VuPipeline_TestStallByType(vu, l);
			VuPipeline_RetireDue(vu);
			CountDownBackup(vu, pair_start);

			// Both halves execute at once: a lower instruction writing the upper's VF register is
			// dropped, and one reading it (or CLIP, beside the CLIP instruction) sees the old value.
			bool skip = false;
			const std::uint32_t w = u.vfWrite;
			const bool keep_vf = w != 0 && (l.vfRead0 == w || l.vfRead1 == w);
			if (w != 0)
				skip = l.vfWrite == w;
			const bool upper_is_clip = (u.viWrite & CLIP_REGISTER) && (u.viRead & CLIP_REGISTER);
			const bool keep_clip = upper_is_clip && (l.viRead & CLIP_REGISTER);
			if (upper_is_clip && (l.viWrite & CLIP_REGISTER))
				skip = true;
			VuVector vf_before = {};
			std::uint32_t clip_before = 0;
			if (keep_vf)
				vf_before = vu.VF[w];
			if (keep_clip)
				clip_before = vu.VI[VI_CLIP].UL;

			vu.code = upper;
			run_upper();
			if (!skip)
			{
				VuVector vf_after = {};
				std::uint32_t clip_after = 0;
				if (keep_vf)
				{
					vf_after = vu.VF[w];
					vu.VF[w] = vf_before;
				}
				if (keep_clip)
				{
					clip_after = vu.VI[VI_CLIP].UL;
					vu.VI[VI_CLIP].UL = clip_before;
				}
				vu.code = lower;
				VuLowerDecode[Unit].VuLowerTable[lower >> 25]();
				if (keep_vf)
					vu.VF[w] = vf_after;
				if (keep_clip)
					vu.VI[VI_CLIP].UL = clip_after;
			}
		}

		const bool uses_fmac = u.pipe == VuPipe::Fmac || l.pipe == VuPipe::Fmac;
		if (uses_fmac)
			VuPipeline_OpenFmacEntry(vu);
		VuPipeline_AddFmac(vu, u);
		VuPipeline_AddByType(vu, l);

		if (vu.branchCountdown != 0 && --vu.branchCountdown == 0)
		{
			pc = vu.branchTarget;
			if (vu.takeDelayedBranch)
			{
				if constexpr (Unit == 0)
					Logging::VerboseWarningPrintf("VU0 - Branch/Jump in Delay Slot");
				vu.branchCountdown = 1;
				vu.branchTarget = vu.delayedBranchTarget;
				vu.takeDelayedBranch = false;
			}
		}

		if (vu.endCountdown != 0 && --vu.endCountdown == 0)
			EndProgram<Unit>(vu);

		if (uses_fmac)
			vu.fmacWrite = (vu.fmacWrite + 1) & static_cast<std::int32_t>(VU_PIPELINE_RING_SIZE - 1);
	}

	// The EECycleRate speed option stretches or shrinks VU0's time (VUSyncHack keeps the
	// shrinking off). Scaled through single precision as the option is defined.
	void ScaleVu0Cycles(VURegisters& vu, std::uint64_t start)
	{
		const std::int32_t rate = CurrentConfig.Speedhacks.EECycleRate;
		if (rate == 0 || (rate > 0 && CurrentConfig.Gamefixes.VUSyncHack))
			return;
		const std::uint64_t elapsed = vu.cycle - start;
		const std::int32_t k = std::min(rate, static_cast<std::int32_t>(static_cast<std::uint32_t>(elapsed)));
		vu.cycle = start + VuScaleCyclesByRate(elapsed, k);
	}

	template <int Unit>
	void Run(std::uint32_t cycles)
	{
		VURegisters& vu = VuRecord<Unit>();
		const ScopedUnitControlWord control_word(Unit);
		std::uint32_t& pc = vu.VI[VI_TPC].UL;
		pc *= PAIR_BYTES;
		if constexpr (Unit == 0)
			vu.runFlags &= ~VU_RUN_M_BIT;

		const std::uint64_t start = vu.cycle;
		while (cycles != 0)
		{
			if (!IsRunning<Unit>())
			{
				// A program stopped from outside still takes a branch it had pending.
				const bool pending = Unit == 0 ? vu.branchCountdown != 0 : vu.branchCountdown == 1;
				if (pending)
				{
					pc = vu.branchTarget;
					vu.branchCountdown = 0;
				}
				break;
			}
			if constexpr (Unit == 0)
			{
				if (vu.runFlags & VU_RUN_M_BIT)
					break;
			}
			else
			{
				pc &= VU1_PC_MASK;
			}
			StepPair<Unit>(vu);
			if (vu.cycle - start >= cycles)
				break;
		}

		pc /= PAIR_BYTES;
		if constexpr (Unit == 0)
			ScaleVu0Cycles(vu, start);
		// The thread's programs start at cycle 0 and keep no distance to the EE.
		if (!OnVuThread<Unit>())
			vu.cyclesAhead = static_cast<std::int64_t>(vu.cycle - cpuRegs.cycle + 1);
	}

	template <int Unit>
	void StepOnce()
	{
		VURegisters& vu = VuRecord<Unit>();
		const ScopedUnitControlWord control_word(Unit);
		std::uint32_t& pc = vu.VI[VI_TPC].UL;
		pc *= PAIR_BYTES;
		if constexpr (Unit == 1)
			pc &= VU1_PC_MASK;
		StepPair<Unit>(vu);
		pc /= PAIR_BYTES;
	}

	void ResetRings(VURegisters& vu)
	{
		vu.fmacRead = 0;
		vu.fmacWrite = 0;
		vu.fmacCount = 0;
		vu.ialuRead = 0;
		vu.ialuWrite = 0;
		vu.ialuCount = 0;
	}
} // namespace

void InterpVU0::Reset()
{
	Logging::VerboseWarningPrintf("VU0 Int Reset");
	ResetRings(vu0Regs);
}

void InterpVU0::Execute(std::uint32_t cycles)
{
	Run<0>(cycles);
}

void InterpVU0::Step()
{
	StepOnce<0>();
}

void InterpVU1::Reset()
{
	Logging::VerboseWarningPrintf("VU1 Int Reset");
	ResetRings(vu1Regs);
}

void InterpVU1::Execute(std::uint32_t cycles)
{
	Run<1>(cycles);
}

void InterpVU1::Step()
{
	StepOnce<1>();
}

std::uint64_t VuScaleCyclesByRate(std::uint64_t cycles, std::int32_t k)
{
	float scaled = static_cast<float>(cycles);
	switch (k)
	{
		case -3: scaled *= 2.0f; break;
		case -2: scaled *= 1.6666667f; break;
		case -1: scaled *= 1.3333333f; break;
		case 1: scaled /= 1.3f; break;
		case 2: scaled /= 1.8f; break;
		case 3: scaled /= 3.0f; break;
		default: break;
	}
	return static_cast<std::uint64_t>(scaled);
}
