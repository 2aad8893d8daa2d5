#include "core/HW/FireWire.h"

#include "core/IOP/IopNeighbourCalls.h"

std::uint32_t FireWireRead32(std::uint32_t address)
{
	return RecordIopNeighbourCall("FireWireRead32", address);
}

void FireWireWrite32(std::uint32_t address, std::uint32_t value)
{
	RecordIopNeighbourCall("FireWireWrite32", address, value);
}
