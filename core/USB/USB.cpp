/*
 * Fills and empties the front ports and passes host input and settings changes on to their
 * devices. The configured type number selects a proxy, the proxy builds the device, and the device
 * is then linked both into its root-hub port and into s_ports; removal undoes both links. The
 * controller has to exist before a device can be created, and the devices have to go before it is
 * freed. Binding queries, binding writes and host notifications turn to a test description first
 * and to the configured type or the real device after it.
 */
#include "core/USB/USB.h"

#include "core/Config/HostSettings.h"
#include "core/Config/LayeredSettingsInterface.h"
#include "core/Config/OlvixConfig.h"
#include "core/USB/OhciController.h"
#include "core/USB/UsbClocks.h"
#include "core/USB/UsbDeviceProxy.h"
#include "core/USB/UsbFront.h"

#include "common/Assertions.h"
#include "common/Logging.h"

#include <array>
#include <fmt/format.h>

namespace
{
	// The device pointer decides whether a port is occupied. Device and proxy are set together and
	// cleared together, so the proxy is used here only after the device was found non-null.
	std::array<UsbFrontPort, USB_FRONT_PORTS> s_ports;
	std::array<UsbPortDeviceForTest*, USB_FRONT_PORTS> s_testDevices = {};

	UsbPortDeviceForTest* TestDeviceIn(std::uint32_t port)
	{
		return port < USB_FRONT_PORTS ? s_testDevices[port] : nullptr;
	}

	// The registered type the port's configuration names, or null.
	const UsbDeviceProxy* ConfiguredType(std::uint32_t port)
	{
		// Reads the configuration and not s_ports, so icon and bindings are answered even when the
		// configured type could not build its device.
		return port < USB_FRONT_PORTS ? UsbFindDeviceType(CurrentConfig.USB[port].DeviceType) : nullptr;
	}

	// Null for a port out of range as well as for an empty one, so callers can use device and
	// proxy without a check of their own.
	const UsbFrontPort* FrontPort(std::uint32_t port)
	{
		return port < USB_FRONT_PORTS && s_ports[port].device ? &s_ports[port] : nullptr;
	}

	void DestroyDevice(USBDevice* device)
	{
		if (device->destroy)
			device->destroy(device);
	}

	// The controller's one packet, when it belongs to the device, is cancelled while the device
	// still exists and let go of, so that no queue or endpoint of the device stays linked to it.
	void ForgetPacketOf(OhciController& ohci, const USBDevice* device)
	{
		USBPacket& packet = ohci.packet;
		if (!packet.endpoint || packet.endpoint->device != device)
			return;
		// The cancel has to come before the endpoint is cleared: UsbCancelPacket finds both the
		// queue and the device through packet.endpoint.
		UsbCancelPacket(&packet);
		packet.endpoint = nullptr;
		// The TD record and a completion already noted for it go with the packet they describe.
		ohci.inFlightTd = 0;
		ohci.inFlightCompleted = false;
	}
} // namespace

UsbFrontPort& UsbFrontPortState(std::uint32_t port)
{
	return s_ports[port];
}

// Unlinks before it destroys: first the packet in flight, then the root-hub port, then the device
// itself. The port must be below USB_FRONT_PORTS, as it is not checked here; an empty port is left
// alone.
void UsbRemovePortDevice(std::uint32_t port)
{
	UsbFrontPort& front = s_ports[port];
	USBDevice* device = front.device;
	if (!device)
		return;
	if (OhciController* ohci = UsbControllerIfCreated())
	{
		ForgetPacketOf(*ohci, device);
		UsbPort& rootHubPort = ohci->ports[UsbRootHubPortOf(port)].port;
		// Compared first, so that a different device in the root-hub port stays connected.
		if (rootHubPort.device == device)
			rootHubPort.device = nullptr;
	}
	DestroyDevice(device);
	front = {};
}

void USB::CreateDevice(std::uint32_t port)
{
	if (port >= USB_FRONT_PORTS)
		return;
	const OlvixConfig::USBPortOptions& options = CurrentConfig.USB[port];
	if (options.DeviceType < 0)
		return;
	const UsbDeviceProxy* proxy = UsbFindDeviceType(options.DeviceType);
	if (!proxy)
		return;

	Logging::VerbosePrintf("(USB) Creating a %s in port %u", proxy->DisplayName(), port + 1);
	USBDevice* device;
	{
		// The lock covers just the building of the device, which is handed the layered settings;
		// it is released before the device is connected.
		const auto lock = Host::LockSettings();
		device = proxy->Create(Host::LayeredSettings(), port, options.DeviceSubtype);
	}
	if (!device)
	{
		Logging::InfoErrorPrintf("Failed to create USB device in port %u (%s)", port + 1, proxy->DisplayName());
		return;
	}

	// After a failed check the device goes again: the port it was meant for is missing or taken.
	OhciController* ohci = UsbControllerIfCreated();
	if (!ohci)
	{
		ReportAssertionFailure(__FILE__, __LINE__, "USB::CreateDevice", "Has OHCI");
		DestroyDevice(device);
		return;
	}
	UsbPort& rootHubPort = ohci->ports[UsbRootHubPortOf(port)].port;
	if (rootHubPort.device)
	{
		ReportAssertionFailure(__FILE__, __LINE__, "USB::CreateDevice", "No device in OHCI when creating");
		DestroyDevice(device);
		return;
	}

	// UsbConnect takes the device from the port, so the link comes first. s_ports is filled last
	// and thus holds no device that failed one of the checks above.
	rootHubPort.device = device;
	device->attached = true;
	UsbConnect(&rootHubPort);
	s_ports[port] = {device, proxy};
}

bool UsbInitializeForVm()
{
	// Devices of an earlier controller would keep pointers into it.
	for (std::uint32_t port = 0; port < USB_FRONT_PORTS; port++)
		UsbRemovePortDevice(port);
	// On failure the ports are already empty and the clocks keep their old values.
	if (!UsbCreateController())
		return false;
	usbClock = 0;
	usbRemaining = 0;
	usbLastIrqClock = 0;
	for (std::uint32_t port = 0; port < USB_FRONT_PORTS; port++)
		USB::CreateDevice(port);
	return true;
}

void UsbShutdownDevices()
{
	// Removal reaches into the controller to cancel a packet and unlink the root-hub port, so the
	// controller is freed after the last device.
	for (std::uint32_t port = 0; port < USB_FRONT_PORTS; port++)
		UsbRemovePortDevice(port);
	UsbFreeController();
}

void UsbApplySettingsChange(const OlvixConfig& old)
{
	for (std::uint32_t port = 0; port < USB_FRONT_PORTS; port++)
	{
		if (SamePortPair(CurrentConfig.USB[port], old.USB[port]))
		{
			const UsbFrontPort& front = s_ports[port];
			if (front.device)
			{
				const auto lock = Host::LockSettings();
				front.proxy->ApplySettings(front.device, Host::LayeredSettings());
			}
			continue;
		}
		// The old device has to leave first, because CreateDevice refuses a root-hub port that
		// still holds one.
		UsbRemovePortDevice(port);
		USB::CreateDevice(port);
	}
}

std::span<const InputBindingInfo> UsbDeviceBindings(std::string_view type_name, std::uint32_t subtype)
{
	// Test descriptions win over registered types; with two of the same type name, the lower port
	// answers.
	for (const UsbPortDeviceForTest* device : s_testDevices)
	{
		if (device && device->type_name && type_name == device->type_name)
			return device->bindings;
	}
	const UsbDeviceProxy* proxy = UsbFindDeviceTypeByName(type_name);
	return proxy ? proxy->BindingList(subtype) : std::span<const InputBindingInfo>();
}

const char* UsbPortDeviceIconName(std::uint32_t port)
{
	if (const UsbPortDeviceForTest* device = TestDeviceIn(port))
		return device->icon_name;
	const UsbDeviceProxy* proxy = ConfiguredType(port);
	return proxy ? proxy->Icon() : nullptr;
}

std::span<const InputBindingInfo> UsbPortDeviceBindings(std::uint32_t port)
{
	if (const UsbPortDeviceForTest* device = TestDeviceIn(port))
		return device->bindings;
	const UsbDeviceProxy* proxy = ConfiguredType(port);
	return proxy ? proxy->BindingList(CurrentConfig.USB[port].DeviceSubtype) : std::span<const InputBindingInfo>();
}

float UsbPortBindingValue(std::uint32_t port, std::uint32_t bind_index)
{
	if (const UsbPortDeviceForTest* device = TestDeviceIn(port))
		return bind_index < device->values.size() ? device->values[bind_index] : 0.0f;
	const UsbFrontPort* front = FrontPort(port);
	return front ? front->proxy->ReadBindingValue(front->device, bind_index) : 0.0f;
}

void UsbSetPortBindingValue(std::uint32_t port, std::uint32_t bind_index, float value)
{
	if (UsbPortDeviceForTest* device = TestDeviceIn(port))
	{
		// Keyboard forwarders add host key codes to their base index: keep a stray code from
		// growing the table without bound.
		constexpr std::uint32_t kMaxBindIndex = 1u << 17;
		// The limit is 131072: index 131071 is stored, 131072 is dropped.
		if (bind_index >= kMaxBindIndex)
			return;
		// Writing index 5 into an empty table grows it to six entries, with 0 to 4 reading 0.
		if (bind_index >= device->values.size())
			device->values.resize(bind_index + 1, 0.0f);
		device->values[bind_index] = value;
		return;
	}
	if (const UsbFrontPort* front = FrontPort(port))
		front->proxy->WriteBindingValue(front->device, bind_index, value);
}

void UsbNotifyInputDeviceConnected(std::string_view identifier)
{
	for (std::uint32_t port = 0; port < USB_FRONT_PORTS; port++)
	{
		// A test description stands in for the port, so a real device in the same port does not
		// hear the event.
		if (UsbPortDeviceForTest* device = s_testDevices[port])
			device->notifications.push_back(fmt::format("Connected {}", identifier));
		else if (const UsbFrontPort* front = FrontPort(port))
			front->proxy->HostDeviceConnected(front->device, identifier);
	}
}

void UsbNotifyInputDeviceDisconnected(std::string_view identifier)
{
	for (std::uint32_t port = 0; port < USB_FRONT_PORTS; port++)
	{
		if (UsbPortDeviceForTest* device = s_testDevices[port])
			device->notifications.push_back(fmt::format("Disconnected {}", identifier));
		else if (const UsbFrontPort* front = FrontPort(port))
			front->proxy->HostDeviceDisconnected(front->device, identifier);
	}
}

void UsbSetPortDeviceForTest(std::uint32_t port, UsbPortDeviceForTest* device)
{
	if (port < USB_FRONT_PORTS)
		s_testDevices[port] = device;
}
