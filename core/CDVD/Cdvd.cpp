#include "core/CDVD/Cdvd.h"

#include "core/IOP/IopNeighbourCalls.h"

std::uint8_t CdvdReadRegister8(std::uint32_t address)
{
	return static_cast<std::uint8_t>(RecordIopNeighbourCall("CdvdReadRegister8", address));
}

void CdvdWriteRegister8(std::uint32_t address, std::uint8_t value)
{
	RecordIopNeighbourCall("CdvdWriteRegister8", address, value);
}

void CdvdActionInterrupt()
{
	RecordIopNeighbourCall("CdvdActionInterrupt");
}

void CdvdReadInterrupt()
{
	RecordIopNeighbourCall("CdvdReadInterrupt");
}

void CdvdAdvanceReadySequence()
{
	RecordIopNeighbourCall("CdvdAdvanceReadySequence");
}

void CdvdInitRealTimeClock()
{
	RecordIopNeighbourCall("CdvdInitRealTimeClock");
}

void CdvdVsyncUpdate()
{
	RecordIopNeighbourCall("CdvdVsyncUpdate");
}
