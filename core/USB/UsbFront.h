#pragma once

#include <cstdint>

class UsbDeviceProxy;
struct OhciController;
struct USBDevice;

// The USB front's own state, shared by its files (ports and devices, the controller's owner, the
// save state); the rest of the core goes through USB.h and UsbOhci.h.

inline constexpr std::uint32_t USB_FRONT_PORTS = 2;

// Front port n is wired to root-hub port n XOR 1.
constexpr std::uint32_t UsbRootHubPortOf(std::uint32_t port)
{
	return port ^ 1;
}

// The device in a front port and the type that built it; both null when the port is empty.
struct UsbFrontPort
{
	USBDevice* device = nullptr;
	const UsbDeviceProxy* proxy = nullptr;
};
UsbFrontPort& UsbFrontPortState(std::uint32_t port);

// The controller while it exists (null before the first use and after UsbShutdownDevices).
OhciController* UsbControllerIfCreated();
// Replaces the controller by a new one; false when it cannot be made.
bool UsbCreateController();
void UsbFreeController();

// Takes the device out of a front port without a disconnect: the controller forgets a packet of
// it that is in flight (the device hears the cancel while it still exists), the device's destroy
// callback runs, and its root-hub port and the front port are cleared.
void UsbRemovePortDevice(std::uint32_t port);

// The three USB clocks zeroed and the controller hard-reset.
void UsbResetClocksAndController();
