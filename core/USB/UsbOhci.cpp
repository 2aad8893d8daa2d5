#include "core/USB/UsbOhci.h"

#include "core/IOP/IopNeighbourCalls.h"

std::uint64_t UsbAdvancedCycles = 0;
std::uint32_t UsbAdvanceCount = 0;

std::uint32_t UsbReadRegister32(std::uint32_t address)
{
	return RecordIopNeighbourCall("UsbReadRegister32", address);
}

void UsbWriteRegister32(std::uint32_t address, std::uint32_t value)
{
	RecordIopNeighbourCall("UsbWriteRegister32", address, value);
}

void UsbAdvance(std::uint32_t cycles)
{
	UsbAdvancedCycles += cycles;
	UsbAdvanceCount++;
}

void UsbResetController()
{
	RecordIopNeighbourCall("UsbResetController");
}
