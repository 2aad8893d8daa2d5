#include "core/EE/R5900Interpreter.h"

#include "core/Config/OlvixConfig.h"
#include "core/EE/EECache.h"
#include "core/EE/R5900BootHooks.h"
#include "core/EE/R5900Events.h"
#include "core/EE/R5900OpcodeTables.h"
#include "core/Memory/vtlb.h"
#include "core/VMManager/VMManager.h"

#include <algorithm>

std::uint32_t EEBlockCycles = 0;
std::uint8_t EEExitRequested = 0;
JumpContext EEResumeContext = {};
std::uint32_t EELastBranchTarget = 0;

namespace
{
	// The resume point of the running Execute or Step; null when neither runs, so that a cancel
	// or an exit asked for outside them changes nothing.
	JumpContext* s_resume = nullptr;
	JumpContext s_stepContext = {};

	// Values SaveJumpContext returns when jumped to.
	constexpr int RESUME_CANCEL = 0;
	constexpr int RESUME_EXIT = 1;

	// The wait-loop skip looks back this far for a polling loop.
	constexpr std::uint32_t WAIT_LOOP_SPAN = 39;
	// The BIOS's idle loop, skipped wherever it runs from.
	constexpr std::uint32_t BIOS_IDLE_LOOP = 0x81fc0;

	// One instruction: fetch (which may miss like any load), decode, charge, execute.
	inline void ExecuteInstruction()
	{
		const std::uint32_t pc = cpuRegs.pc;
		cpuRegs.pc = pc + 4;
		cpuRegs.code = vtlb_ReadVirtual32(pc);
		const R5900Opcode& op = R5900CurrentOpcode();
		std::uint32_t cost = op.cycles & 0xff;
		if ((cpuRegs.CP0[COP0_CONFIG] & CONFIG_FULL_SPEED) == 0)
			cost *= 2;
		EEBlockCycles += cost;
		op.interpret();
	}

	void WriteBackDataCacheOnExit()
	{
		if (CurrentConfig.Cpu.Recompiler.EnableEECache)
			EECache_WriteBackAll();
	}

	[[noreturn]] void Resume(int value)
	{
		JumpToSavedContext(s_resume, value);
	}

	// A loop whose body lies wholly in memory that nothing but the EE changes can only wait for an
	// event: the cycles up to the next event are skipped.
	bool IsWaitLoop(std::uint32_t target)
	{
		if (target == BIOS_IDLE_LOOP)
			return true;
		if (cpuRegs.pc - target > WAIT_LOOP_SPAN)
			return false;
		if (cpuRegs.pc <= target)
			return true;
		for (std::uint32_t address = target; address < cpuRegs.pc; address += 4)
		{
			if (vtlb_PhysToHostPtr(address & 0x1fffffff))
				return false;
		}
		return true;
	}

	void SkipToNextEvent()
	{
		if (static_cast<std::int64_t>(cpuRegs.nextEventCycle - cpuRegs.cycle) > 0)
			cpuRegs.cycle = cpuRegs.nextEventCycle;
		else
			cpuRegs.nextEventCycle = cpuRegs.cycle;
	}

	// Steps 1 and 2 of a taken branch: the delay slot, then the jump unless it raised an exception.
	void TakeBranch(std::uint32_t target)
	{
		cpuRegs.inBranch = 1;
		ExecuteInstruction();
		if (cpuRegs.inBranch != 1)
			return;

		if (ActiveEECpuProvider == &EEInterpreterProvider && CurrentConfig.Speedhacks.WaitLoop &&
			target == EELastBranchTarget)
		{
			AdvanceEECyclesFromBlock();
			if (IsWaitLoop(target))
				SkipToNextEvent();
		}
		EELastBranchTarget = target;
		cpuRegs.pc = target;
		cpuRegs.inBranch = 0;
	}

	void InterpReserve() {}
	void InterpShutdown() {}

	void InterpReset()
	{
		cpuRegs.inBranch = 0;
	}

	// Step: one instruction, with a resume point of its own when no Execute runs, so that a
	// cancelled instruction or an exit ends the step.
	void InterpStep()
	{
		if (s_resume)
		{
			ExecuteInstruction();
			return;
		}
		s_resume = &s_stepContext;
		if (SaveJumpContext(&s_stepContext) == 0)
			ExecuteInstruction();
		s_resume = nullptr;
	}

	void InterpExecute()
	{
		s_resume = &EEResumeContext;
		if (SaveJumpContext(&EEResumeContext) == RESUME_EXIT)
		{
			s_resume = nullptr;
			return;
		}
		// First entry, or a cancelled instruction: go on at pc.
		for (;;)
		{
			if (VMManager::HasGameElfStarted())
			{
				for (;;)
					ExecuteInstruction();
			}
			StartEeloadTracking();
			while (!VMManager::HasGameElfStarted())
			{
				ExecuteInstruction();
				ApplyEeloadTracking();
			}
		}
	}

	void InterpExitExecution()
	{
		EECpuCalls.exit_requests++;
		if (EEEventTestActive)
		{
			EEExitRequested = 1;
			return;
		}
		if (!s_resume)
			return;
		WriteBackDataCacheOnExit();
		Resume(RESUME_EXIT);
	}

	void InterpCancelInstruction()
	{
		EECpuCalls.cancelled_instructions++;
		if (s_resume)
			Resume(RESUME_CANCEL);
	}

	// The interpreter keeps no translated code.
	void InterpClear(std::uint32_t, std::uint32_t) {}
} // namespace

const CpuProvider EEInterpreterProvider = {
	&InterpReserve,
	&InterpShutdown,
	&InterpReset,
	&InterpStep,
	&InterpExecute,
	&InterpExitExecution,
	&InterpCancelInstruction,
	&InterpClear,
};

void intBranchTo(std::uint32_t target)
{
	TakeBranch(target);
	AdvanceEECyclesFromBlock();
	intEventTest();
}

void intCopBranchTo(std::uint32_t target)
{
	TakeBranch(target);
	if (ActiveEECpuProvider != &EEInterpreterProvider)
		return;
	AdvanceEECyclesFromBlock();
	intEventTest();
}

void intCopConditionBranch(bool taken, bool likely)
{
	if (taken)
		intCopBranchTo(BranchTarget());
	else if (likely)
		cpuRegs.pc += 4;
}

void intEventTest()
{
	RunEEEventTest();
	if (!EEExitRequested)
		return;
	EEExitRequested = 0;
	if (!s_resume)
		return;
	WriteBackDataCacheOnExit();
	Resume(RESUME_EXIT);
}

void AdvanceEECyclesFromBlock()
{
	const std::uint64_t n = EEBlockCycles;
	const std::int32_t rate = CurrentConfig.Speedhacks.EECycleRate;

	if (rate == 0 || n <= 40 || rate < -99 || rate > 3)
	{
		cpuRegs.cycle += std::max<std::uint64_t>(1, n >> 3);
	}
	else if (rate >= 2)
	{
		cpuRegs.cycle += n >> (rate + 2);
	}
	else
	{
		std::uint64_t c;
		if (rate == -1)
			c = (n > 80 && n <= 168) ? (n * 7) >> 5 : (n * 5) >> 5;
		else if (rate == 1)
			c = static_cast<std::uint64_t>(static_cast<float>(n >> 3) / 1.3f);
		else
			c = (n * static_cast<std::uint64_t>(3 - 2 * rate)) >> 5;
		cpuRegs.cycle += std::max<std::uint64_t>(1, c);
	}

	// Only what the conversion did not charge is kept: the scaled shift drops the low 4 or 5 bits,
	// the plain eighth (also under rates 2 and 3 for short blocks) the low 3. Keeping more would
	// charge those cycles a second time.
	if (rate >= 2 && rate <= 3 && n > 40)
		EEBlockCycles = static_cast<std::uint32_t>(n & ((4u << rate) - 1));
	else
		EEBlockCycles = static_cast<std::uint32_t>(n & 7);
}
