/*
 * Emulates the video encoder's registers and its small command interface. A guest writes a command
 * code and parameters, then starts the command by writing the control register; the work is done
 * within that write, and its completion is played out over later status reads. The functions share
 * the global Dve record, except FreezeDve, which works on the record it is given.
 */
#include "core/Memory/Dve.h"

#include "common/Logging.h"
#include "core/VMManager/SaveState.h"

DveState Dve = {};

namespace
{
	constexpr std::uint32_t REG_CONTROL = 0;
	constexpr std::uint32_t REG_COMMAND = 2;
	constexpr std::uint32_t REG_STATUS = 6;
	constexpr std::uint32_t REG_POWER = 10;
	constexpr std::uint32_t REG_PARAMETERS = 16;
	constexpr std::uint32_t RESET_MEMORY_WORD = 126;
	constexpr std::uint16_t RESET_MEMORY_VALUE = 28;
	constexpr std::uint16_t CONTROL_START = 1u << 7;
	constexpr std::uint16_t CONTROL_COUNT_MASK = 0xf;
	constexpr std::uint16_t STATUS_BUSY_MASK = 3;
	constexpr std::uint16_t STATUS_READY = 2;
	constexpr std::uint16_t COMMAND_WRITE = 0x43;
	constexpr std::uint16_t COMMAND_READ = 0x42;
	constexpr std::uint16_t COMMAND_FAILING_A = 0x4f;
	constexpr std::uint16_t COMMAND_FAILING_B = 0x41;
} // namespace

void ResetDve()
{
	Dve = {};
	Dve.registers[REG_POWER] = 1;
	Dve.memory[RESET_MEMORY_WORD] = RESET_MEMORY_VALUE;
}

std::uint16_t ReadDveRegister(std::uint32_t address)
{
	if (address != DVE_STATUS_ADDRESS)
		return Dve.registers[address & 0x1f];
	// The value is taken before the counter moves. After a command with the counter at 0,
	// successive reads give 0, 0, 2, 2: the ready bit shows once the counter is 2, and the read
	// that finds 3 clears done.
	const std::uint16_t value = Dve.statusFlag | (Dve.registers[REG_STATUS] & STATUS_READY);
	if (Dve.registers[REG_STATUS] <= 2 && Dve.done)
		Dve.registers[REG_STATUS]++;
	else
		Dve.done = 0;
	return value;
}

void WriteDveRegister(std::uint32_t address, std::uint16_t value)
{
	const std::uint32_t index = address & 0xff;
	if (index == REG_STATUS)
	{
		Dve.registers[REG_STATUS] &= static_cast<std::uint16_t>(~STATUS_BUSY_MASK);
		return;
	}
	// The file has 255 registers: index 255 names none.
	if (index >= DVE_WORDS)
		return;
	Dve.registers[index] = value;
	if (index == REG_POWER)
	{
		Dve.statusFlag = value == 0 ? 1 : 0;
		Logging::VerboseWarningPrintf("DVE powered %s", value == 0 ? "off" : "on");
		return;
	}
	if (index != REG_CONTROL)
		return;
	const std::uint16_t command = Dve.registers[REG_COMMAND];
	if (command == COMMAND_FAILING_A || command == COMMAND_FAILING_B)
	{
		Logging::VerboseWarningPrintf("Error running DVE command, Control Reg value set to %x", value);
		Dve.statusFlag = 1;
		return;
	}
	if (!(Dve.registers[REG_CONTROL] & CONTROL_START))
		return;
	const std::uint32_t n = Dve.registers[REG_CONTROL] & CONTROL_COUNT_MASK;
	if (command == COMMAND_WRITE)
	{
		// The address is a guest value and memory has 255 words: a command past them is ignored.
		if (Dve.registers[REG_PARAMETERS] >= DVE_WORDS)
			return;
		Dve.address = Dve.registers[REG_PARAMETERS];
		// With n below 2 only the address is set, ready for a read command. n is at most 15, so
		// register 31 is the last one reached.
		if (n >= 2)
			Dve.memory[Dve.address] = Dve.registers[REG_PARAMETERS + n];
	}
	else if (command == COMMAND_READ)
	{
		// A loaded save state can bring in any address, so the range is checked here too.
		if (Dve.address >= DVE_WORDS)
			return;
		if (n >= 1)
		{
			const std::uint16_t word = Dve.memory[Dve.address];
			for (std::uint32_t i = 0; i < n; i++)
				Dve.registers[REG_PARAMETERS + i] = word;
		}
	}
	else
	{
		return;
	}
	Dve.done = 1;
	Dve.statusFlag = 0;
}

// The order differs from the struct, where address comes before done; changing it would misread
// existing states.
void FreezeDve(SaveStateBase& state, DveState& dve)
{
	state.FreezeMem(dve.registers, sizeof(dve.registers));
	state.FreezeMem(dve.memory, sizeof(dve.memory));
	state.Freeze(dve.done);
	state.Freeze(dve.statusFlag);
	state.Freeze(dve.address);
}
