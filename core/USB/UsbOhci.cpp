#include "core/USB/UsbOhci.h"

#include "core/USB/OhciController.h"
#include "core/USB/UsbClocks.h"

#include <cstdlib>

std::int64_t usbClock = 0;
std::int64_t usbRemaining = 0;
std::int64_t usbLastIrqClock = 0;

std::uint64_t UsbAdvancedCycles = 0;
std::uint32_t UsbAdvanceCount = 0;

namespace
{
	constexpr std::int32_t USB_ROOT_HUB_PORTS = 2;
	std::unique_ptr<OhciController> s_controller;
} // namespace

OhciController& UsbController()
{
	if (!s_controller)
	{
		s_controller = OhciNew(OHCI_BASE, USB_ROOT_HUB_PORTS);
		// The record is a few kilobytes; without them nothing of the machine would run either.
		if (!s_controller)
			std::abort();
	}
	return *s_controller;
}

std::uint32_t UsbReadRegister32(std::uint32_t address)
{
	return OhciReadRegister(UsbController(), address);
}

void UsbWriteRegister32(std::uint32_t address, std::uint32_t value)
{
	OhciWriteRegister(UsbController(), address, value);
}

void UsbAdvance(std::uint32_t cycles)
{
	UsbAdvancedCycles += cycles;
	UsbAdvanceCount++;
}

void UsbResetController()
{
	usbClock = 0;
	usbRemaining = 0;
	usbLastIrqClock = 0;
	OhciHardReset(UsbController());
}
