#include "core/DEV9/Dev9.h"

#include "core/IOP/IopNeighbourCalls.h"

std::uint32_t Dev9AsyncWorkRuns = 0;

std::uint8_t Dev9ReadRegister8(std::uint32_t address)
{
	return static_cast<std::uint8_t>(RecordIopNeighbourCall("Dev9ReadRegister8", address));
}

std::uint16_t Dev9ReadRegister16(std::uint32_t address)
{
	return static_cast<std::uint16_t>(RecordIopNeighbourCall("Dev9ReadRegister16", address));
}

std::uint32_t Dev9ReadRegister32(std::uint32_t address)
{
	return RecordIopNeighbourCall("Dev9ReadRegister32", address);
}

void Dev9WriteRegister8(std::uint32_t address, std::uint8_t value)
{
	RecordIopNeighbourCall("Dev9WriteRegister8", address, value);
}

void Dev9WriteRegister16(std::uint32_t address, std::uint16_t value)
{
	RecordIopNeighbourCall("Dev9WriteRegister16", address, value);
}

void Dev9WriteRegister32(std::uint32_t address, std::uint32_t value)
{
	RecordIopNeighbourCall("Dev9WriteRegister32", address, value);
}

void DEV9readDMA8Mem(std::uint8_t* data, std::uint32_t bytes)
{
	RecordIopNeighbourCall("DEV9readDMA8Mem", IopRamOffsetOf(data), bytes);
}

void DEV9writeDMA8Mem(std::uint8_t* data, std::uint32_t bytes)
{
	RecordIopNeighbourCall("DEV9writeDMA8Mem", IopRamOffsetOf(data), bytes);
}

int Dev9InterruptPending()
{
	return RecordIopNeighbourCall("Dev9InterruptPending") != 0 ? 1 : 0;
}

void Dev9RunAsyncWork(int)
{
	Dev9AsyncWorkRuns++;
}
