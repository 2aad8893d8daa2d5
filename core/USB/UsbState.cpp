/*
 * Saves and restores the USB part of a save state. The order is fixed: marker, clocks and
 * controller, one record per front port, then the controller's packet. The same transfer functions
 * run in both directions, so a change to their order or widths changes the format. A port record
 * carries its data size, which lets a load step over a device that does not match the
 * configuration. The packet comes last because its endpoint lies inside a device that must be
 * restored first.
 */
#include "core/USB/UsbState.h"

#include "core/Config/OlvixConfig.h"
#include "core/USB/OhciController.h"
#include "core/USB/USB.h"
#include "core/USB/UsbClocks.h"
#include "core/USB/UsbDeviceProxy.h"
#include "core/USB/UsbFront.h"
#include "core/USB/UsbOhci.h"
#include "core/VMManager/StateWrapper.h"

#include "common/Logging.h"

#include <algorithm>
#include <limits>

namespace
{
	constexpr std::int32_t NO_OWNER = -1;
	constexpr std::int32_t NO_ENDPOINT = -1;
	// Endpoint indexes: 0 control, 1-15 IN 1-15, 16-30 OUT 1-15.
	constexpr std::int32_t FIRST_OUT_INDEX = 1 + static_cast<std::int32_t>(USB_MAX_ENDPOINTS);
	constexpr std::int32_t LAST_ENDPOINT_INDEX = 2 * static_cast<std::int32_t>(USB_MAX_ENDPOINTS);

	// The index must lie in 0 to LAST_ENDPOINT_INDEX, as nothing is checked here. Index 3 is
	// inEndpoints[2], which is IN 3; index 17 is outEndpoints[1], which is OUT 2.
	UsbEndpointSlot* EndpointAt(USBDevice& device, std::int32_t index)
	{
		if (index == 0)
			return &device.controlEndpoint;
		if (index < FIRST_OUT_INDEX)
			return &device.inEndpoints[static_cast<std::size_t>(index - 1)];
		return &device.outEndpoints[static_cast<std::size_t>(index - FIRST_OUT_INDEX)];
	}

	// The endpoint's index in the device, or NO_ENDPOINT when it is none of the device's.
	std::int32_t IndexOf(USBDevice& device, const UsbEndpointSlot* endpoint)
	{
		for (std::int32_t index = 0; index <= LAST_ENDPOINT_INDEX; index++)
		{
			if (EndpointAt(device, index) == endpoint)
				return index;
		}
		return NO_ENDPOINT;
	}

	// A loaded packet's stale queue entry would outlive the packet's new place.
	void Unlink(USBPacket& packet)
	{
		// The queue holds packet addresses, so the entry is found by pointer. A packet that has an
		// endpoint but is not queued is simply detached.
		if (packet.endpoint)
			std::erase(packet.endpoint->queue, &packet);
		packet.endpoint = nullptr;
	}

	// Skips a port record's data. A size beyond the bytes left fails (it is never a seek
	// backwards).
	bool SkipBytes(StateWrapper& sw, std::uint32_t size)
	{
		// An earlier stream error is not reported here; LoadState tests HasError itself after the
		// port loop.
		if (sw.HasError())
			return true;
		StateWrapper::IStream* stream = sw.GetStream();
		// The sum is made in 64 bits so that it cannot wrap. Position 0x100 plus size 0xFFFFFFF0
		// is 0x1000000F0 and fails, where 32 bits would give 0xF0, a seek backwards.
		const std::uint64_t target = static_cast<std::uint64_t>(stream->GetPosition()) + size;
		return target <= std::numeric_limits<std::uint32_t>::max() && stream->SeekAbsolute(static_cast<std::uint32_t>(target));
	}

	// A flag takes a whole 32-bit word in the state, and a nonzero word reads back as true.
	void TransferFlag(StateWrapper& sw, bool& flag)
	{
		std::uint32_t value = flag ? 1 : 0;
		sw.Transfer(value);
		flag = value != 0;
	}

	bool SaveState(StateWrapper& sw)
	{
		if (!sw.CheckMarker("USB") || !UsbTransferControllerState(sw))
			return false;
		std::array<bool, USB_FRONT_PORTS> saved = {};
		for (std::uint32_t port = 0; port < USB_FRONT_PORTS; port++)
		{
			const OlvixConfig::USBPortOptions& options = CurrentConfig.USB[port];
			std::int32_t type = options.DeviceType;
			std::uint32_t subtype = options.DeviceSubtype;
			sw.Transfer(type);
			sw.Transfer(subtype);
			StateWrapper::IStream* stream = sw.GetStream();
			// The size is known once the device has written its data, so a zero holds its place
			// and is overwritten afterwards.
			const std::uint32_t sizeAt = stream->GetPosition();
			std::uint32_t size = 0;
			sw.Transfer(size);

			const UsbFrontPort& front = UsbFrontPortState(port);
			if (front.device)
			{
				const bool ok = UsbTransferDeviceState(front.device, sw) && front.proxy->TransferState(front.device, sw);
				if (!ok || sw.HasError())
				{
					Logging::InfoErrorPrintf("Failed to serialize USB port %u.", port);
					return false;
				}
			}
			const std::uint32_t end = stream->GetPosition();
			// The size counts the data after the size field: with the field at 100 and the end at
			// 144 it is 144 - 100 - 4 = 40.
			size = end - sizeAt - static_cast<std::uint32_t>(sizeof(size));
			if (!stream->SeekAbsolute(sizeAt))
				return false;
			sw.Transfer(size);
			// Returns to the end of the data, or the next record would overwrite this one.
			if (!stream->SeekAbsolute(end))
				return false;
			// Set for an empty port too; UsbTransferPacketState checks for the device itself.
			saved[port] = true;
		}
		UsbTransferPacketState(UsbController().packet, sw, saved);
		return !sw.HasError();
	}

	void ResetAfterFailedLoad()
	{
		// The packet leaves its endpoint's queue before the controller is reset, while the
		// endpoint pointer still tells which queue holds it.
		Unlink(UsbController().packet);
		UsbResetClocksAndController();
	}

	void LoadState(StateWrapper& sw)
	{
		OhciController& ohci = UsbController();
		// The packet takes its place from the state; its old queue entry goes first.
		Unlink(ohci.packet);
		if (!sw.CheckMarker("USB") || !UsbTransferControllerState(sw))
		{
			Logging::InfoErrorPrintf("USB state is invalid, resetting.");
			ResetAfterFailedLoad();
			return;
		}

		// Turns false when a record cannot be stepped over. The position in the stream is then
		// unknown, so the loop ends and the packet is not read.
		bool skipped = true;
		std::array<bool, USB_FRONT_PORTS> loaded = {};
		for (std::uint32_t port = 0; port < USB_FRONT_PORTS && skipped; port++)
		{
			std::int32_t type = 0;
			std::uint32_t subtype = 0;
			std::uint32_t size = 0;
			sw.Transfer(type);
			sw.Transfer(subtype);
			sw.Transfer(size);
			// A short read gives zeros, which are no record: the reset below takes over.
			if (sw.HasError())
				break;

			const OlvixConfig::USBPortOptions& options = CurrentConfig.USB[port];
			const UsbFrontPort& front = UsbFrontPortState(port);
			// The record fits when both type and subtype equal the configuration; a fitting record
			// still needs an attached device to receive its data.
			const bool same = type == options.DeviceType && subtype == options.DeviceSubtype;
			if (same && type == -1 && !front.device)
			{
				skipped = SkipBytes(sw, size);
			}
			else if (same && front.device)
			{
				const bool ok = UsbTransferDeviceState(front.device, sw) && front.proxy->TransferState(front.device, sw);
				if (!ok || sw.HasError())
				{
					Logging::InfoErrorPrintf("Failed to deserialize USB port %u, removing device.", port);
					UsbRemovePortDevice(port);
				}
				else
				{
					// Marks the devices that the packet may be tied to again. A port that was
					// skipped, removed or reattached stays false.
					loaded[port] = true;
				}
			}
			else
			{
				Logging::InfoErrorPrintf("Save state has device type %u, but config has %u. Reattaching device.",
					static_cast<unsigned>(type), static_cast<unsigned>(options.DeviceType));
				// The attached device keeps none of the saved state, so it is reconnected on its
				// root hub port, and the record is passed over by its size.
				if (front.device)
					UsbReconnect(&ohci.ports[UsbRootHubPortOf(port)].port);
				skipped = SkipBytes(sw, size);
			}
		}

		// The order matters: the packet is read only after the port records were passed properly.
		// A failure at this point resets the clocks and the controller, even when devices were
		// loaded.
		if (!skipped || !UsbTransferPacketState(ohci.packet, sw, loaded) || sw.HasError())
		{
			Logging::InfoPrintf("Failed to read USB packet, resetting all devices.");
			ResetAfterFailedLoad();
		}
	}
} // namespace

bool UsbTransferControllerState(StateWrapper& sw)
{
	// The marker is the one failure reported by the return value. Short reads further on show up
	// in HasError, which callers must test.
	if (!sw.CheckMarker("USBOHCI"))
		return false;
	OhciController& ohci = UsbController();
	sw.Transfer(usbLastIrqClock);
	sw.Transfer(usbClock);
	sw.Transfer(usbRemaining);
	sw.Transfer(ohci.eofCountdown);
	sw.Transfer(ohci.sofClock);
	for (std::uint32_t* reg : {&ohci.control, &ohci.commandStatus, &ohci.interruptStatus, &ohci.interruptEnable,
			 &ohci.hcca, &ohci.controlHead, &ohci.controlCurrent, &ohci.bulkHead, &ohci.bulkCurrent,
			 &ohci.periodCurrent, &ohci.doneHead})
		sw.Transfer(*reg);
	sw.Transfer(ohci.doneCountdown);
	OhciFrameInterval& interval = ohci.frameInterval;
	sw.Transfer(interval.fsmps);
	TransferFlag(sw, interval.fit);
	sw.Transfer(interval.fi);
	TransferFlag(sw, interval.frt);
	if (sw.IsReading())
	{
		// The register's widths: HcFmInterval reads these back.
		interval.fsmps &= 0x7FFF;
		// For example, a loaded 0x6EDF becomes 0x2EDF.
		interval.fi &= 0x3FFF;
	}
	sw.Transfer(ohci.frameNumber);
	sw.Transfer(ohci.spare);
	sw.Transfer(ohci.periodicStart);
	sw.Transfer(ohci.lsThreshold);
	sw.Transfer(ohci.rhDescriptorA);
	sw.Transfer(ohci.rhDescriptorB);
	// Of a port, the status alone is in the state; the device attached to it comes from the
	// configuration.
	for (OhciPort& port : ohci.ports)
		sw.Transfer(port.status);
	sw.Transfer(ohci.previousControl);
	// The packet's data travels here, not with the packet, whose buffer pointer is set to this
	// array again on loading.
	sw.TransferBytes(ohci.transferBuffer.data(), static_cast<std::uint32_t>(ohci.transferBuffer.size()));
	sw.Transfer(ohci.inFlightTd);
	sw.TransferByte(ohci.inFlightCompleted);
	return true;
}

bool UsbTransferPacketState(USBPacket& packet, StateWrapper& sw, const std::array<bool, 2>& ports)
{
	if (!sw.CheckMarker("USBPacket"))
		return false;

	std::int32_t owner = NO_OWNER;
	std::int32_t index = NO_ENDPOINT;
	std::uint8_t queued = 0;
	// Pointers cannot be saved, so the endpoint is turned into a port number and an index in that
	// port's device. If no saved port owns it, both stay -1 and the packet loads without an
	// endpoint.
	if (sw.IsWriting() && packet.endpoint)
	{
		for (std::uint32_t port = 0; port < USB_FRONT_PORTS && owner == NO_OWNER; port++)
		{
			USBDevice* device = UsbFrontPortState(port).device;
			if (!ports[port] || !device || packet.endpoint->device != device)
				continue;
			index = IndexOf(*device, packet.endpoint);
			if (index != NO_ENDPOINT)
				owner = static_cast<std::int32_t>(port);
		}
		if (owner == NO_OWNER)
			Logging::InfoErrorPrintf("Failed to save USB packet from unknown endpoint");
		else
			queued = std::ranges::find(packet.endpoint->queue, &packet) != packet.endpoint->queue.end() ? 1 : 0;
		if (owner == NO_OWNER)
			index = NO_ENDPOINT;
	}
	sw.Transfer(owner);
	sw.Transfer(index);
	sw.Transfer(packet.bufferLength);
	sw.TransferByte(queued);
	sw.Transfer(packet.pid);
	sw.Transfer(packet.id);
	sw.Transfer(packet.stream);
	sw.Transfer(packet.parameter);
	sw.TransferByte(packet.shortNotOk);
	sw.TransferByte(packet.interruptRequest);
	sw.Transfer(packet.status);
	sw.Transfer(packet.actualLength);
	sw.Transfer(packet.state);
	if (sw.IsWriting())
		return true;

	// Done before the checks below, so that each way out leaves the packet out of its former
	// queue.
	Unlink(packet);
	// The data lives in the controller's buffer: a longer packet cannot be real.
	if (sw.HasError() || packet.bufferLength > OHCI_TRANSFER_BUFFER_SIZE)
	{
		packet.buffer = nullptr;
		packet.bufferLength = 0;
		return false;
	}
	const bool ownerLoaded = owner >= 0 && owner < static_cast<std::int32_t>(USB_FRONT_PORTS) &&
							 ports[static_cast<std::size_t>(owner)];
	// An owner that was not loaded is no failure: the packet loses its endpoint and buffer, and
	// the rest of the state stands.
	if (!ownerLoaded || index < 0)
	{
		packet.buffer = nullptr;
		packet.bufferLength = 0;
		return true;
	}
	// An empty packet gets no buffer; otherwise the data is in the controller's buffer, already
	// restored by UsbTransferControllerState.
	packet.buffer = packet.bufferLength ? UsbController().transferBuffer.data() : nullptr;
	USBDevice* device = UsbFrontPortState(static_cast<std::uint32_t>(owner)).device;
	// An index above 30 leaves the packet without an endpoint, which keeps EndpointAt within its
	// arrays.
	if (device && index <= LAST_ENDPOINT_INDEX)
	{
		packet.endpoint = EndpointAt(*device, index);
		if (queued)
			packet.endpoint->queue.push_back(&packet);
	}
	return true;
}

bool UsbSaveLoadState(StateWrapper& sw)
{
	if (sw.IsWriting())
		return SaveState(sw);
	// A failed load is dealt with by a reset inside LoadState, so the caller is told true either
	// way; false comes from saving alone.
	LoadState(sw);
	return true;
}
