#include "core/SPU2/Spu2.h"

#include "core/IOP/IopNeighbourCalls.h"
#include "core/IOP/R3000A.h"
#include "core/SPU2/Spu2Registers.h"

namespace
{
	// The PS1 SPU window goes to core 0's PS1 mapping.
	constexpr std::uint32_t Ps1WindowMask = 0xFFFF0000;
	constexpr std::uint32_t Ps1WindowBase = 0x1F800000;

	bool InPs1Window(std::uint32_t address)
	{
		return (address & Ps1WindowMask) == Ps1WindowBase;
	}
} // namespace

std::uint64_t Spu2LastSyncCycle = 0;
std::uint32_t Spu2SyncCount = 0;

std::uint16_t Spu2ReadRegister16(std::uint32_t address)
{
	return InPs1Window(address) ? Spu2ReadRegisterPs1(address) : Spu2ReadRegisterCore(address);
}

void Spu2WriteRegister16(std::uint32_t address, std::uint16_t value)
{
	if (InPs1Window(address))
		Spu2WriteRegisterPs1(address, value);
	else
		Spu2WriteRegisterCore(address, value);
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
