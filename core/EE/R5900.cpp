#include "core/EE/R5900.h"

cpuRegisters cpuRegs = {};
CachedTlbTable cachedTlbs = {};
const CpuProvider* ActiveEECpuProvider = nullptr;
EECpuCallRecord EECpuCalls = {};

namespace
{
	void Nothing() {}

	void InterpreterReset()
	{
		cpuRegs.inBranch = 0;
	}

	// The interpreter loop would leave from here at once and resume at pc.
	void InterpreterCancelInstruction()
	{
		EECpuCalls.cancelled_instructions++;
	}

	void InterpreterExitExecution()
	{
		EECpuCalls.exit_requests++;
	}

	// The interpreter keeps no translated code.
	void InterpreterClear(std::uint32_t, std::uint32_t) {}

	void RecordTlbMiss(std::uint32_t address, std::uint32_t in_delay_slot, bool store)
	{
		EECpuCalls.tlb_misses++;
		EECpuCalls.last_miss_address = address;
		EECpuCalls.last_miss_in_delay_slot = in_delay_slot;
		EECpuCalls.last_miss_was_store = store;
	}
} // namespace

const CpuProvider EEInterpreterProvider = {
	&Nothing,
	&Nothing,
	&InterpreterReset,
	&Nothing,
	&Nothing,
	&InterpreterExitExecution,
	&InterpreterCancelInstruction,
	&InterpreterClear,
};

void cpuTlbMissOnLoad(std::uint32_t address, std::uint32_t in_delay_slot)
{
	RecordTlbMiss(address, in_delay_slot, false);
}

void cpuTlbMissOnStore(std::uint32_t address, std::uint32_t in_delay_slot)
{
	RecordTlbMiss(address, in_delay_slot, true);
}
