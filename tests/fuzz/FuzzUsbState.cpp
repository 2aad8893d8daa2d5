// Random "USB" save-state blocks loaded into the USB front, with the scripted test device type in
// front port 0 or no device: either the input itself as the block, or a real block (the device
// with an async packet in flight, the bus running) with input bytes laid over it. A load never
// fails; afterwards the controller's packet belongs to a port's device or to nobody and uses the
// controller's own buffer, a few frames run over whatever was loaded, and a save works again.
//
// Input: byte 0 bit 0 set: the rest is the block; clear: (offset low, offset high, byte)
// triples laid over the real block. Bit 1: a device in front port 0.
#include "core/Config/OlvixConfig.h"
#include "core/IOP/IopMemory.h"
#include "core/Memory/EmulatorMemory.h"
#include "core/Memory/RamSize.h"
#include "core/USB/OhciController.h"
#include "core/USB/OhciFrame.h"
#include "core/USB/USB.h"
#include "core/USB/UsbOhci.h"
#include "core/VMManager/StateWrapper.h"

#include "common/Logging.h"

#include "UsbTestDevice.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace
{
	constexpr int FRAMES_AFTER_LOAD = 8;
	constexpr std::size_t MAX_OVERLAYS = 64;
	constexpr std::uint32_t TD_IN_FLIGHT = 0x2000;

	void Require(bool condition, const char* what)
	{
		if (!condition)
		{
			std::fprintf(stderr, "fuzz_usb_state: broken promise: %s\n", what);
			std::abort();
		}
	}

	kvex::test::UsbTestDeviceProxy& Proxy()
	{
		static kvex::test::UsbTestDeviceProxy* proxy = [] {
			Logging::SetConsoleSinkLevel(LogLevel::None);
			if (!ReserveEmulatorMemory())
			{
				std::fprintf(stderr, "fuzz_usb_state: the host memory could not be reserved\n");
				std::abort();
			}
			return new kvex::test::UsbTestDeviceProxy;
		}();
		return *proxy;
	}

	std::vector<std::uint8_t> Save(bool* ok)
	{
		StateWrapper::VectorMemoryStream stream;
		StateWrapper sw(&stream, StateWrapper::Mode::Write);
		*ok = UsbSaveLoadState(sw);
		return stream.GetBuffer();
	}

	// The machine a driver leaves: HCCA set, lists enabled, the bus running and, with a device,
	// an OUT transfer the device has not answered yet.
	void Drive(kvex::test::UsbTestDevice* device)
	{
		UsbWriteRegister32(OHCI_BASE + 0x18, 0x1000);
		UsbWriteRegister32(OHCI_BASE + 0x04, OHCI_USB_OPERATIONAL | OHCI_CTL_CLE | OHCI_CTL_BLE | OHCI_CTL_PLE);
		if (!device)
			return;
		UsbWriteRegister32(OHCI_BASE + 0x58, OHCI_PORT_PRS);
		UsbSelectConfiguration(device, 1);
		OhciController& ohci = UsbController();
		device->dataReplies.push_back({kvex::test::UsbReply::Kind::Async, {}});
		UsbInitPacket(&ohci.packet, USB_TOKEN_OUT, UsbGetEndpoint(device, USB_TOKEN_OUT, 2), 0, TD_IN_FLIGHT, true, false);
		UsbSetPacketBuffer(&ohci.packet, ohci.transferBuffer.data(), 64);
		UsbSubmitPacket(device, &ohci.packet);
		ohci.inFlightTd = TD_IN_FLIGHT;
	}

	void CheckPacket(const OhciController& ohci, const kvex::test::UsbTestDevice* device)
	{
		const USBPacket& packet = ohci.packet;
		Require(packet.bufferLength <= OHCI_TRANSFER_BUFFER_SIZE, "the packet fits the transfer buffer");
		Require(packet.buffer == nullptr || packet.buffer == ohci.transferBuffer.data(), "the packet uses the controller's buffer");
		if (!packet.endpoint)
			return;
		Require(device && packet.endpoint->device == device, "the packet's endpoint is a port device's");
		Require(std::count(packet.endpoint->queue.begin(), packet.endpoint->queue.end(), &packet) <= 1, "queued at most once");
	}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
	kvex::test::UsbTestDeviceProxy& proxy = Proxy();
	if (size == 0)
		return 0;
	const bool raw = data[0] & 1;
	const bool withDevice = data[0] & 2;

	std::memset(IopMemory::Block(), 0, IopRamSize());
	CurrentConfig.USB[0] = {withDevice ? proxy.type : -1, 0};
	CurrentConfig.USB[1] = {-1, 0};
	Require(UsbInitializeForVm(), "the controller is made");
	kvex::test::UsbTestDevice* device = proxy.DeviceIn(0);
	Require(withDevice == (device != nullptr), "the configured device is created");
	Drive(device);

	std::vector<std::uint8_t> state;
	if (raw)
	{
		state.assign(data + 1, data + size);
	}
	else
	{
		bool saved = false;
		state = Save(&saved);
		Require(saved, "a real block saves");
		for (std::size_t at = 1; at + 3 <= size && at < 1 + 3 * MAX_OVERLAYS; at += 3)
			state[(data[at] | (data[at + 1] << 8)) % state.size()] = data[at + 2];
	}

	{
		StateWrapper::ReadOnlyMemoryStream stream(state.data(), static_cast<std::uint32_t>(state.size()));
		StateWrapper sw(&stream, StateWrapper::Mode::Read);
		Require(UsbSaveLoadState(sw), "a load never fails");
	}
	// A failed device block removes the device.
	device = proxy.DeviceIn(0);
	OhciController& ohci = UsbController();
	CheckPacket(ohci, device);

	// Frames over the loaded controller, as the frame timer ends them.
	for (int frame = 0; frame < FRAMES_AFTER_LOAD; frame++)
	{
		ohci.eofCountdown = 0;
		OhciEndFrame(ohci);
		CheckPacket(ohci, device);
	}
	bool saved = false;
	Save(&saved);
	Require(saved, "the loaded machine saves again");

	UsbShutdownDevices();
	return 0;
}
