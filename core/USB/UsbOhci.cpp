#include "core/USB/UsbOhci.h"

#include "core/USB/OhciController.h"
#include "core/USB/OhciFrame.h"
#include "core/USB/UsbClocks.h"
#include "core/USB/UsbFront.h"

#include <algorithm>
#include <cstdlib>

std::uint64_t usbClock = 0;
std::uint64_t usbRemaining = 0;
std::uint64_t usbLastIrqClock = 0;

std::uint64_t UsbAdvancedCycles = 0;
std::uint32_t UsbAdvanceCount = 0;

namespace
{
	constexpr std::int32_t USB_ROOT_HUB_PORTS = 2;
	std::unique_ptr<OhciController> s_controller;

	bool AnyDevice()
	{
		for (std::uint32_t port = 0; port < USB_FRONT_PORTS; port++)
		{
			if (UsbFrontPortState(port).device)
				return true;
		}
		return false;
	}
} // namespace

OhciController* UsbControllerIfCreated()
{
	return s_controller.get();
}

bool UsbCreateController()
{
	s_controller = OhciNew(OHCI_BASE, USB_ROOT_HUB_PORTS);
	return s_controller != nullptr;
}

void UsbFreeController()
{
	s_controller.reset();
}

OhciController& UsbController()
{
	// The record is a few kilobytes; without them nothing of the machine would run either.
	if (!s_controller && !UsbCreateController())
		std::abort();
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
	// Without a device nothing advances, not even the clock. A device implies the controller.
	if (!AnyDevice() || !s_controller)
		return;
	OhciController& ohci = *s_controller;

	usbRemaining += cycles;
	// The whole accumulated remainder: while the bus is stopped it is not consumed, and the clock
	// races ahead of the cycles given.
	usbClock += usbRemaining;
	while (ohci.eofCountdown != 0 && usbRemaining >= ohci.eofCountdown)
	{
		usbRemaining -= ohci.eofCountdown;
		ohci.eofCountdown = 0;
		// Restarts the countdown at one frame unless the bus stopped.
		OhciEndFrame(ohci);
	}
	if (ohci.eofCountdown != 0 && usbRemaining > 0)
	{
		const std::uint64_t consumed = std::min(usbRemaining, ohci.eofCountdown);
		ohci.eofCountdown -= consumed;
		usbRemaining -= consumed;
	}
}

void UsbResetClocksAndController()
{
	usbClock = 0;
	usbRemaining = 0;
	usbLastIrqClock = 0;
	OhciHardReset(UsbController());
}

void UsbResetController()
{
	UsbResetClocksAndController();
}
