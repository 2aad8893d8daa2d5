#include "core/SPU2/Spu2.h"

#include "core/IOP/IopNeighbourCalls.h"
#include "core/IOP/R3000A.h"

std::uint64_t Spu2LastSyncCycle = 0;
std::uint32_t Spu2SyncCount = 0;

std::uint16_t Spu2ReadRegister16(std::uint32_t address)
{
	return static_cast<std::uint16_t>(RecordIopNeighbourCall("Spu2ReadRegister16", address));
}

void Spu2WriteRegister16(std::uint32_t address, std::uint16_t value)
{
	RecordIopNeighbourCall("Spu2WriteRegister16", address, value);
}

void Spu2Core0DmaWrite(std::uint16_t* data, std::uint32_t halfwords)
{
	RecordIopNeighbourCall("Spu2Core0DmaWrite", IopRamOffsetOf(data), halfwords);
}

void Spu2Core1DmaWrite(std::uint16_t* data, std::uint32_t halfwords)
{
	RecordIopNeighbourCall("Spu2Core1DmaWrite", IopRamOffsetOf(data), halfwords);
}

void Spu2Core0DmaRead(std::uint16_t* data, std::uint32_t halfwords)
{
	RecordIopNeighbourCall("Spu2Core0DmaRead", IopRamOffsetOf(data), halfwords);
}

void Spu2Core1DmaRead(std::uint16_t* data, std::uint32_t halfwords)
{
	RecordIopNeighbourCall("Spu2Core1DmaRead", IopRamOffsetOf(data), halfwords);
}

void Spu2Core0DmaInterruptAck()
{
	RecordIopNeighbourCall("Spu2Core0DmaInterruptAck");
}

void Spu2Core1DmaInterruptAck()
{
	RecordIopNeighbourCall("Spu2Core1DmaInterruptAck");
}

void Spu2SyncToIopCycle()
{
	Spu2LastSyncCycle = iopRegs.cycle;
	Spu2SyncCount++;
}

void Spu2ResetCores(bool ps1Mode)
{
	RecordIopNeighbourCall("Spu2ResetCores", ps1Mode ? 1 : 0);
}
