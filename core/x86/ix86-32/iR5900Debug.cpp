// The debugger's hooks in compiled EE code: execute breakpoints and memory checks are tested
// before the instruction runs, and a hit pauses the machine and leaves compiled code.

#include "core/x86/ix86-32/iR5900.h"

#include "common/emitter/x86Emitter.h"
#include "core/Debugger/Breakpoints.h"
#include "core/EE/R5900Events.h"
#include "core/EE/R5900OpcodeTables.h"
#include "core/Memory/vtlb.h"
#include "core/VMManager/VMManager.h"
#include "core/x86/RecRegisterHomes.h"

#include <optional>
#include <vector>

using namespace x86Emitter;

namespace
{
	constexpr std::uint32_t BREAKPOINT_AT_PC = 1;
	constexpr std::uint32_t BREAKPOINT_IN_DELAY_SLOT = 2;
	constexpr int MEMCHECK_IN_DELAY_SLOT = 2;
	constexpr std::uint32_t ACCESS_SIZE_MASK = 7;
	// Bits of each access size class 1-5.
	constexpr std::uint32_t ACCESS_BITS[] = {0, 8, 16, 32, 64, 128};
	constexpr std::int32_t QUADWORD_ALIGN = -16;

	// The normalized range of the access being checked, kept across the calls of the hit
	// handler (which may return and which leaves no argument register intact).
	std::uint32_t s_accessRange[2];

	void ClearTriggeredSkipEE()
	{
		Breakpoints::ClearTriggeredSkip(DebugCpu::EE);
	}

	// Stops the machine where compiled code stands. Never returns.
	[[noreturn]] void StopAtHit()
	{
		VMManager::PauseOrResume(true);
		recLeaveCompiledCode();
	}

	// A condition that fails to evaluate or yields 0 means no hit.
	bool BreakpointHit(std::uint32_t address)
	{
		const std::optional<BreakpointCondition> condition = Breakpoints::LookupBreakpoint(DebugCpu::EE, address);
		if (condition && !condition->Holds())
			return false;
		return Breakpoints::CheckExecuteHit(DebugCpu::EE, address);
	}

	bool MemcheckStops(std::uint32_t index)
	{
		const std::vector<MemCheckRecord> checks = Breakpoints::MemChecksForCpu(DebugCpu::EE);
		if (index >= checks.size())
			return false;
		const MemCheckRecord& check = checks[index];
		if (check.has_condition && !check.condition.Holds())
			return false;
		return Breakpoints::HandleMemCheckHit(DebugCpu::EE, check.start, check.end);
	}

	bool PassingOnce()
	{
		if (Breakpoints::ActiveSkipFirst(DebugCpu::EE) == 0)
			return false;
		Breakpoints::SetTriggered(DebugCpu::EE);
		return true;
	}
} // namespace

KVEX_MS_ABI void recBreakpointCheck() noexcept
{
	if (PassingOnce())
		return;
	const std::uint32_t pc = cpuRegs.pc;
	const std::uint32_t at = static_cast<std::uint32_t>(EEBreakpointAtPc(pc));
	bool hit = false;
	if (at & BREAKPOINT_AT_PC)
		hit = BreakpointHit(pc);
	if (at & BREAKPOINT_IN_DELAY_SLOT)
		hit = BreakpointHit(pc + 4) || hit;
	if (hit)
		StopAtHit();
}

KVEX_MS_ABI void recMemcheckHit(std::uint32_t index) noexcept
{
	if (PassingOnce())
		return;
	// Decided in a function of its own: leaving compiled code skips the destructors of
	// whatever is still alive here.
	if (MemcheckStops(index))
		StopAtHit();
}

void recEmitMemcheck(std::uint32_t word, std::uint32_t bits, bool store)
{
	recFlushRegistersForCall(FLUSH_EXCEPTION);
	const int base = static_cast<int>((word >> 21) & 31);
	const std::int32_t offset = static_cast<std::int16_t>(word & 0xFFFF);
	EmitMovLoad(ecx, RecHomes::EeGpr(base, 4));
	if (offset != 0)
		EmitAluRegImm(ADD, ecx, offset);
	if (bits == 128)
		EmitAluRegImm(AND, ecx, QUADWORD_ALIGN);
	EmitHostCall(&HostThunk<&Breakpoints::NormalizeEeAddress>::Call);
	EmitMovRegReg(ecx, eax);
	EmitMovRegReg(edx, eax);
	EmitAluRegImm(ADD, edx, static_cast<std::int32_t>(bits / 8));
	EmitMovStore(RecHomes::At(&s_accessRange[0], 4), ecx);
	EmitMovStore(RecHomes::At(&s_accessRange[1], 4), edx);

	const std::vector<MemCheckRecord> checks = Breakpoints::MemChecksForCpu(DebugCpu::EE);
	const std::uint32_t wanted = store ? MEMCHECK_WRITE : MEMCHECK_READ;
	for (std::uint32_t i = 0; i < checks.size(); i++)
	{
		const MemCheckRecord& check = checks[i];
		// Only stopping checks are compiled in.
		if ((check.actions & MEMCHECK_BREAK) == 0 || (check.access & wanted) == 0)
			continue;
		EmitMovRegImm(eax, Breakpoints::NormalizeEeAddress(check.end));
		EmitAluRegReg(CMP, ecx, eax);
		std::uint8_t* const afterEnd = EmitJgeRel8();
		EmitMovRegImm(eax, Breakpoints::NormalizeEeAddress(check.start));
		EmitAluRegReg(CMP, eax, edx);
		std::uint8_t* const beforeStart = EmitJgeRel8();
		EmitHostCallImmArg(&recMemcheckHit, i);
		EmitMovLoad(ecx, RecHomes::At(&s_accessRange[0], 4));
		EmitMovLoad(edx, RecHomes::At(&s_accessRange[1], 4));
		SetJump8Target(afterEnd);
		SetJump8Target(beforeStart);
	}
}

void recCompileDebugHooks(std::uint32_t pc)
{
	if (EEBreakpointAtPc(pc) != 0)
	{
		recFlushRegistersForCall(FLUSH_EXCEPTION);
		EmitHostCall(&recBreakpointCheck);
		EmitHostCall(&HostThunk<&ClearTriggeredSkipEE>::Call);
		return;
	}
	const int memcheck = EEMemcheckAtPc(pc);
	if (memcheck == 0)
		return;
	const std::uint32_t word = vtlb_ReadVirtual32(memcheck == MEMCHECK_IN_DELAY_SLOT ? pc + 4 : pc);
	const R5900Opcode& op = R5900FindOpcode(word);
	const std::uint32_t size = op.flags & ACCESS_SIZE_MASK;
	if (size >= 1 && size <= 5)
		recEmitMemcheck(word, ACCESS_BITS[size], (op.flags & OpStore) != 0);
	else
		recFlushRegistersForCall(FLUSH_EXCEPTION);
	EmitHostCall(&HostThunk<&ClearTriggeredSkipEE>::Call);
}
