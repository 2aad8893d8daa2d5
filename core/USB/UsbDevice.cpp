/*
 * Carries packets from the host controller to an emulated device and keeps the device's control
 * transfer, endpoints and configuration. A packet is prepared with UsbInitPacket and handed to
 * UsbSubmitPacket; usb_generic_handle_packet then gives it to onData or, for endpoint 0, to a
 * state machine that shares setupState, setupLength, setupIndex and dataBuffer across the tokens
 * of one transfer. A packet left pending waits in its endpoint's queue until UsbPacketComplete or
 * UsbCancelPacket takes it out. Choosing a configuration or alternate setting rebuilds the
 * endpoint slots from the descriptors, and loading a state goes through the same path.
 */
#include "core/USB/UsbDevice.h"

#include "core/USB/UsbDescriptors.h"
#include "core/VMManager/StateWrapper.h"

#include "common/Logging.h"

#include <algorithm>
#include <cstring>

namespace
{
	constexpr std::uint8_t USB_DIR_IN = 0x80;

	// Request type in the high byte, request in the low one: the setup bytes 0x80 0x06 give
	// 0x8006, a standard GET_DESCRIPTOR to the device.
	std::int32_t SetupRequest(const USBDevice* device)
	{
		return (device->setupBuffer[0] << 8) | device->setupBuffer[1];
	}

	// Setup words are little-endian: the value is at 2, the index at 4 and the length of the data
	// stage at 6.
	std::int32_t SetupWord(const USBDevice* device, std::size_t at)
	{
		return device->setupBuffer[at] | (device->setupBuffer[at + 1] << 8);
	}

	bool DeviceToHost(const USBDevice* device) { return (device->setupBuffer[0] & USB_DIR_IN) != 0; }

	// Without onControl the packet keeps the status it arrived with, which
	// usb_generic_handle_packet has set to success.
	void CallControl(USBDevice* device, USBPacket* packet)
	{
		if (device->onControl)
		{
			device->onControl(device, packet, SetupRequest(device), SetupWord(device, 2), SetupWord(device, 4),
				device->setupLength, device->dataBuffer.data());
		}
	}

	// A packet that is in no queue, or has no endpoint, passes through unchanged, so callers need
	// not know whether it was queued.
	void RemoveFromQueue(USBPacket* packet)
	{
		if (!packet->endpoint)
			return;
		std::erase(packet->endpoint->queue, packet);
	}

	// The length comes from a 16-bit setup field and can reach 65535. Refusing it here is what
	// keeps the later copies into and out of dataBuffer within bounds.
	bool ControlLengthTooLarge(USBDevice* device, USBPacket* packet)
	{
		if (device->setupLength <= static_cast<std::int32_t>(USB_CONTROL_BUFFER_SIZE))
			return false;
		Logging::InfoWarningPrintf("usb_generic_handle_packet: ctrl buffer too small (%d > %zu)\n", device->setupLength,
			static_cast<std::size_t>(USB_CONTROL_BUFFER_SIZE));
		// The refused transfer must not leave a data stage longer than the buffer behind: a data
		// token of the stage before would read past it.
		device->setupState = SETUP_STATE_IDLE;
		device->setupLength = 0;
		packet->status = USB_RET_STALL;
		return true;
	}

	void SetupToken(USBDevice* device, USBPacket* packet)
	{
		// A setup packet of any other size stalls before the state of the current transfer is
		// touched.
		if (packet->bufferLength != device->setupBuffer.size())
		{
			packet->status = USB_RET_STALL;
			return;
		}
		std::memcpy(device->setupBuffer.data(), packet->buffer, device->setupBuffer.size());
		device->setupIndex = 0;
		packet->actualLength = 0;
		device->setupLength = SetupWord(device, 6);
		if (ControlLengthTooLarge(device, packet))
			return;

		// A read request is put to the device at once, so that its answer lies in dataBuffer
		// before the first IN token. A write request waits: its data arrives first, and onControl
		// runs at the status stage in InToken.
		if (DeviceToHost(device))
		{
			CallControl(device, packet);
			if (packet->status == USB_RET_ASYNC)
				device->setupState = SETUP_STATE_SETUP;
			if (packet->status != USB_RET_SUCCESS)
				return;
			// A short answer shortens the data stage: if the host asks for 255 bytes and the
			// device gives 18, the stage ends after 18.
			if (packet->actualLength < device->setupLength)
				device->setupLength = packet->actualLength;
			device->setupState = SETUP_STATE_DATA;
		}
		else
		{
			// Without data the transfer goes straight to its status stage.
			device->setupState = device->setupLength ? SETUP_STATE_DATA : SETUP_STATE_ACK;
		}
		// The setup packet itself moved eight bytes; this replaces the count onControl left there
		// for the answer.
		packet->actualLength = 8;
	}

	// Bytes of the data stage this packet moves.
	std::uint32_t DataStageChunk(const USBDevice* device, const USBPacket* packet)
	{
		// With 18 bytes in packets of 8, the chunks are 8, 8 and 2. A negative rest is raised to 0
		// first, since as an unsigned number it would pass for a huge one.
		const std::int32_t left = device->setupLength - device->setupIndex;
		return std::min(packet->bufferLength, static_cast<std::uint32_t>(std::max(left, 0)));
	}

	void InToken(USBDevice* device, USBPacket* packet)
	{
		switch (device->setupState)
		{
			case SETUP_STATE_ACK:
				// The status stage of a write request is an IN token, and by now all its data is
				// in dataBuffer, so this is where the device gets to act on it. For a read
				// request, an IN token after the last data byte succeeds and moves nothing.
				if (!DeviceToHost(device))
				{
					CallControl(device, packet);
					if (packet->status != USB_RET_ASYNC)
					{
						device->setupState = SETUP_STATE_IDLE;
						packet->actualLength = 0;
					}
				}
				break;
			case SETUP_STATE_DATA:
				if (DeviceToHost(device))
				{
					const std::uint32_t n = DataStageChunk(device, packet);
					if (n)
						std::memcpy(packet->buffer, device->dataBuffer.data() + device->setupIndex, n);
					packet->actualLength += static_cast<std::int32_t>(n);
					device->setupIndex += static_cast<std::int32_t>(n);
					// Once the announced length has moved, only the status stage is left.
					if (device->setupIndex >= device->setupLength)
						device->setupState = SETUP_STATE_ACK;
					break;
				}
				// An IN token while the host should be sending data abandons the transfer; the
				// next one has to start with a setup packet.
				device->setupState = SETUP_STATE_IDLE;
				packet->status = USB_RET_STALL;
				break;
			default:
				packet->status = USB_RET_STALL;
				break;
		}
	}

	void OutToken(USBDevice* device, USBPacket* packet)
	{
		switch (device->setupState)
		{
			case SETUP_STATE_ACK:
				// The status stage of a read request is an OUT token. The device has already
				// answered, so the transfer just ends.
				if (DeviceToHost(device))
					device->setupState = SETUP_STATE_IDLE;
				break;
			case SETUP_STATE_DATA:
				if (!DeviceToHost(device))
				{
					// The chunk ends at setupLength at the latest, and that was limited to the
					// size of dataBuffer when the transfer began.
					const std::uint32_t n = DataStageChunk(device, packet);
					if (n)
						std::memcpy(device->dataBuffer.data() + device->setupIndex, packet->buffer, n);
					packet->actualLength += static_cast<std::int32_t>(n);
					device->setupIndex += static_cast<std::int32_t>(n);
					if (device->setupIndex >= device->setupLength)
						device->setupState = SETUP_STATE_ACK;
					break;
				}
				device->setupState = SETUP_STATE_IDLE;
				packet->status = USB_RET_STALL;
				break;
			default:
				packet->status = USB_RET_STALL;
				break;
		}
	}

	// Runs a whole control transfer in one packet: the eight setup bytes come packed in
	// packet->parameter and the data stage uses the packet's own buffer, so no separate tokens
	// follow.
	void ParameterRequest(USBDevice* device, USBPacket* packet)
	{
		// Lowest byte first: 0x0012000001000680 unpacks to 80 06 00 01 00 00 12 00, which is
		// request 0x8006, value 0x0100, index 0 and length 18.
		for (std::size_t i = 0; i < device->setupBuffer.size(); i++)
			device->setupBuffer[i] = static_cast<std::uint8_t>(packet->parameter >> (i * 8));
		device->setupState = SETUP_STATE_PARAM;
		device->setupLength = SetupWord(device, 6);
		device->setupIndex = 0;
		if (ControlLengthTooLarge(device, packet))
			return;
		// The data stage moves through the packet's own buffer, which has to hold all of it.
		if (static_cast<std::uint32_t>(device->setupLength) > packet->bufferLength)
		{
			packet->status = USB_RET_STALL;
			return;
		}
		// Data for the device has to be in dataBuffer before onControl is called, as that is the
		// buffer it is given.
		if (packet->pid == USB_TOKEN_OUT && device->setupLength > 0)
		{
			std::memcpy(device->dataBuffer.data(), packet->buffer, static_cast<std::size_t>(device->setupLength));
			packet->actualLength += device->setupLength;
		}
		CallControl(device, packet);
		if (packet->status == USB_RET_ASYNC)
			return;
		// The device may answer with less than was asked for; a negative count is taken as 0.
		if (packet->actualLength < device->setupLength)
			device->setupLength = std::max(packet->actualLength, 0);
		if (packet->pid == USB_TOKEN_IN)
		{
			// onControl left its own count here; without the reset the length added below would be
			// counted twice.
			packet->actualLength = 0;
			if (device->setupLength > 0)
				std::memcpy(packet->buffer, device->dataBuffer.data(), static_cast<std::size_t>(device->setupLength));
			packet->actualLength += device->setupLength;
		}
	}

	void SetEndpointsFromEntry(USBDevice* device, const UsbInterfaceEntry& entry)
	{
		for (const UsbEndpointEntry& endpoint : entry.endpoints)
		{
			// Bit 7 of the address is the direction and the low four bits are the number: 0x81 is
			// IN endpoint 1, 0x02 is OUT endpoint 2.
			const std::int32_t pid = (endpoint.bEndpointAddress & 0x80) ? USB_TOKEN_IN : USB_TOKEN_OUT;
			const std::int32_t number = endpoint.bEndpointAddress & 0xF;
			// The low two bits are the transfer type; the remaining attribute bits are dropped.
			UsbSetEndpointType(device, pid, number, endpoint.bmAttributes & 3);
			UsbSetEndpointInterface(device, pid, number, entry.bInterfaceNumber);
			UsbSetEndpointMaxPacketSize(device, pid, number, endpoint.wMaxPacketSize);
			UsbSetEndpointMaxStreams(device, pid, number, endpoint.bmCompanionAttributes);
		}
	}

	// Searches the groups as well as the plain list, since the descriptor reader puts an interface
	// claimed by an association into its group only. Null when no entry has both numbers.
	const UsbInterfaceEntry* FindInterface(const UsbConfigurationEntry& config, std::int32_t interface, std::int32_t value)
	{
		auto matches = [&](const UsbInterfaceEntry& entry) {
			return entry.bInterfaceNumber == interface && entry.bAlternateSetting == value;
		};
		for (const UsbInterfaceGroup& group : config.groups)
		{
			for (const UsbInterfaceEntry& entry : group.interfaces)
			{
				if (matches(entry))
					return &entry;
			}
		}
		for (const UsbInterfaceEntry& entry : config.interfaces)
		{
			if (matches(entry))
				return &entry;
		}
		return nullptr;
	}

	void TransferEndpointFlags(StateWrapper& sw, UsbEndpointSlot& endpoint)
	{
		sw.TransferByte(endpoint.pipeline);
		sw.TransferByte(endpoint.halted);
		// The queue holds pointers to packets and is not part of the state, so a loaded endpoint
		// starts with none waiting.
		if (sw.IsReading())
			endpoint.queue.clear();
	}
} // namespace

// The port must hold a device. Full speed is preferred to low speed, and when the masks share
// neither, the device keeps the speed it had. Afterwards the device is attached but not yet in the
// default state, so UsbLookupDevice does not find it until it has been reset.
void UsbConnect(UsbPort* port)
{
	USBDevice* device = port->device;
	if ((device->speedMask & port->speedMask & USB_SPEED_MASK_FULL) != 0)
		device->speed = USB_SPEED_FULL;
	else if ((device->speedMask & port->speedMask & USB_SPEED_MASK_LOW) != 0)
		device->speed = USB_SPEED_LOW;
	if (port->operations && port->operations->attach)
		port->operations->attach(port);
	device->state = USB_STATE_ATTACHED;
	if (device->onAttach)
		device->onAttach(device);
}

void UsbReconnect(UsbPort* port)
{
	if (port->operations && port->operations->detach)
		port->operations->detach(port);
	port->device->state = USB_STATE_NOTATTACHED;
	UsbConnect(port);
}

// The reconnect leaves the device merely attached; the reset that follows moves it to the default
// state at address 0, where the host can reach it.
void UsbResetPort(UsbPort* port)
{
	UsbReconnect(port);
	UsbResetDevice(port->device);
}

// A null or detached device is ignored. Configuration and endpoints are not touched here; onReset
// is the place for a device to clear them.
void UsbResetDevice(USBDevice* device)
{
	if (!device || !device->attached)
		return;
	device->remoteWakeup = 0;
	device->address = 0;
	device->state = USB_STATE_DEFAULT;
	if (device->onReset)
		device->onReset(device);
}

USBDevice* UsbLookupDevice(UsbPort* port, std::uint8_t address)
{
	USBDevice* device = port->device;
	if (!device || !device->attached || device->state != USB_STATE_DEFAULT)
		return nullptr;
	if (device->address == address)
		return device;
	// Gives the device a chance to name another one that answers to this address.
	return device->lookupAddress ? device->lookupAddress(device, address) : nullptr;
}

// With a device given, packet->endpoint must be set. On return the packet's status tells the
// caller whether it is finished, refused for now (NAK) or still pending (ASYNC).
void UsbSubmitPacket(USBDevice* device, USBPacket* packet)
{
	if (!device)
	{
		packet->status = USB_RET_NODEV;
		return;
	}
	UsbEndpointSlot* endpoint = packet->endpoint;
	endpoint->halted = false;
	// A packet is handled at once when nothing is waiting ahead of it, or when the endpoint is
	// pipelined or the packet belongs to a stream; otherwise it lines up, which keeps the
	// endpoint's order.
	if (endpoint->queue.empty() || endpoint->pipeline || packet->stream != 0)
	{
		usb_generic_handle_packet(packet);
		switch (packet->status)
		{
			// The device has taken the packet and has to finish it later through
			// UsbPacketComplete.
			case USB_RET_ASYNC:
				packet->state = USB_PACKET_ASYNC;
				endpoint->queue.push_back(packet);
				break;
			// The caller sees ASYNC here too, but the state stays QUEUED, and so UsbCancelPacket
			// will not call the device's cancelPacket for it.
			case USB_RET_ADD_TO_QUEUE:
				packet->state = USB_PACKET_QUEUED;
				endpoint->queue.push_back(packet);
				packet->status = USB_RET_ASYNC;
				break;
			// Neither queued nor marked complete, so the controller is free to submit the same
			// packet again.
			case USB_RET_NAK:
				break;
			default:
				packet->state = USB_PACKET_COMPLETE;
				break;
		}
		return;
	}
	packet->state = USB_PACKET_QUEUED;
	endpoint->queue.push_back(packet);
	packet->status = USB_RET_ASYNC;
}

void usb_generic_handle_packet(USBPacket* packet)
{
	USBDevice* device = packet->endpoint->device;
	packet->status = USB_RET_SUCCESS;
	if (packet->endpoint->number != 0)
	{
		if (device->onData)
			device->onData(device, packet);
		return;
	}
	// A nonzero parameter marks a complete control request in one packet. UsbInitPacket clears it,
	// so a packet goes by its token unless the parameter is set afterwards.
	if (packet->parameter != 0)
	{
		ParameterRequest(device, packet);
		return;
	}
	switch (packet->pid)
	{
		case USB_TOKEN_SETUP:
			SetupToken(device, packet);
			break;
		case USB_TOKEN_IN:
			InToken(device, packet);
			break;
		case USB_TOKEN_OUT:
			OutToken(device, packet);
			break;
		default:
			packet->status = USB_RET_STALL;
			break;
	}
}

void UsbCancelPacket(USBPacket* packet)
{
	// Read before the state is overwritten: only a packet the device itself holds as ASYNC is
	// reported to cancelPacket, not one that was merely queued.
	const bool wasAsync = packet->state == USB_PACKET_ASYNC;
	packet->state = USB_PACKET_CANCELED;
	RemoveFromQueue(packet);
	if (wasAsync && packet->endpoint && packet->endpoint->device)
	{
		USBDevice* device = packet->endpoint->device;
		if (device->cancelPacket)
			device->cancelPacket(device, packet);
	}
}

void UsbPacketComplete(USBDevice* device, USBPacket* packet)
{
	// State and queue are settled before the port's complete callback runs, so the callback finds
	// the packet finished and its place in the queue free.
	packet->state = USB_PACKET_COMPLETE;
	RemoveFromQueue(packet);
	UsbPort* port = device->port;
	if (port && port->operations && port->operations->complete)
		port->operations->complete(port, packet);
}

void UsbInitPacket(USBPacket* packet, std::int32_t pid, UsbEndpointSlot* endpoint, std::uint32_t stream,
	std::uint64_t id, bool shortNotOk, bool interruptRequest)
{
	packet->id = id;
	packet->pid = pid;
	packet->endpoint = endpoint;
	packet->stream = stream;
	packet->status = USB_RET_SUCCESS;
	packet->actualLength = 0;
	packet->parameter = 0;
	packet->shortNotOk = shortNotOk;
	packet->interruptRequest = interruptRequest;
	// The buffer is cleared too, so UsbSetPacketBuffer has to come after this call.
	packet->buffer = nullptr;
	packet->bufferLength = 0;
	packet->state = USB_PACKET_SETUP;
}

void UsbSetPacketBuffer(USBPacket* packet, std::uint8_t* buffer, std::uint32_t length)
{
	packet->buffer = buffer;
	packet->bufferLength = length;
}

// Endpoint 0 is one slot for both directions, so the pid matters only from number 1 on, where
// whatever is not an IN token selects the OUT table. Null for a null device or a number out of
// range.
UsbEndpointSlot* UsbGetEndpoint(USBDevice* device, std::int32_t pid, std::int32_t number)
{
	if (!device)
		return nullptr;
	if (number == 0)
		return &device->controlEndpoint;
	if (number < 1 || number > static_cast<std::int32_t>(USB_MAX_ENDPOINTS))
		return nullptr;
	auto& slots = pid == USB_TOKEN_IN ? device->inEndpoints : device->outEndpoints;
	// The tables leave out endpoint 0, so number 1 is at index 0.
	return &slots[static_cast<std::size_t>(number - 1)];
}

// Leaves the control endpoint usable with packets of 64 bytes and marks all others unconfigured
// until SetEndpointsFromEntry fills them. The device back pointer is set here as well;
// usb_generic_handle_packet relies on it.
void UsbResetEndpoints(USBDevice* device)
{
	UsbEndpointSlot& control = device->controlEndpoint;
	control.number = 0;
	control.type = 0;
	control.interface = 0;
	control.maxPacketSize = 64;
	control.maxStreams = 0;
	control.device = device;
	control.pipeline = false;
	for (std::uint32_t i = 0; i < USB_MAX_ENDPOINTS; i++)
	{
		for (UsbEndpointSlot* slot : {&device->inEndpoints[i], &device->outEndpoints[i]})
		{
			slot->number = static_cast<std::uint8_t>(i + 1);
			slot->pid = slot == &device->inEndpoints[i] ? USB_TOKEN_IN : USB_TOKEN_OUT;
			slot->type = USB_ENDPOINT_UNCONFIGURED;
			slot->interface = USB_ENDPOINT_UNCONFIGURED;
			slot->maxPacketSize = 0;
			slot->maxStreams = 0;
			slot->device = device;
			slot->pipeline = false;
		}
	}
	control.queue.clear();
	for (std::uint32_t i = 0; i < USB_MAX_ENDPOINTS; i++)
	{
		device->inEndpoints[i].queue.clear();
		device->outEndpoints[i].queue.clear();
	}
}

void UsbSetEndpointType(USBDevice* device, std::int32_t pid, std::int32_t number, std::uint8_t type)
{
	if (UsbEndpointSlot* slot = UsbGetEndpoint(device, pid, number))
		slot->type = type;
}

void UsbSetEndpointInterface(USBDevice* device, std::int32_t pid, std::int32_t number, std::uint8_t interface)
{
	if (UsbEndpointSlot* slot = UsbGetEndpoint(device, pid, number))
		slot->interface = interface;
}

void UsbSetEndpointMaxPacketSize(USBDevice* device, std::int32_t pid, std::int32_t number, std::uint16_t raw)
{
	UsbEndpointSlot* slot = UsbGetEndpoint(device, pid, number);
	if (!slot)
		return;
	// Bits 0 to 10 are the size, bits 11 and 12 the additional transactions per microframe. 0x1400
	// is 1024 bytes with 2 additional ones, so 1024 * 3 = 3072. The value 3 counts as a single
	// transaction.
	const std::int32_t size = raw & 0x7FF;
	const std::int32_t transactions = (raw >> 11) & 3;
	const std::int32_t multiplier = transactions == 1 ? 2 : transactions == 2 ? 3 : 1;
	slot->maxPacketSize = size * multiplier;
}

void UsbSetEndpointMaxStreams(USBDevice* device, std::int32_t pid, std::int32_t number, std::uint8_t raw)
{
	UsbEndpointSlot* slot = UsbGetEndpoint(device, pid, number);
	if (!slot)
		return;
	// The field is an exponent: 4 means 1 << 4 = 16 streams, 0 means none.
	const std::int32_t streams = raw & 0x1F;
	slot->maxStreams = streams ? (1 << streams) : 0;
}

// Returns -1 and changes nothing when no configuration is active or it has no such interface and
// alternate setting.
std::int32_t UsbSelectAltSetting(USBDevice* device, std::int32_t interface, std::int32_t value)
{
	// The per-interface tables hold 16 entries; a higher number cannot be selected.
	if (!device->activeConfig || interface < 0 || interface >= static_cast<std::int32_t>(USB_MAX_INTERFACES))
		return -1;
	const UsbInterfaceEntry* entry = FindInterface(*device->activeConfig, interface, value);
	if (!entry)
		return -1;
	const std::size_t slot = static_cast<std::size_t>(interface);
	const std::int32_t old = device->altSetting[slot];
	device->altSetting[slot] = value;
	// Points into the active configuration's descriptors, which therefore have to stay in place
	// while the setting is in use.
	device->activeInterface[slot] = entry;

	// All interfaces share one set of endpoint tables. They are cleared and filled again from each
	// active interface, so that no endpoint of the previous alternate setting survives and those
	// of the other interfaces come back.
	UsbResetEndpoints(device);
	const std::int32_t count = std::min<std::int32_t>(device->interfaceCount, USB_MAX_INTERFACES);
	for (std::int32_t i = 0; i < count; i++)
	{
		if (const UsbInterfaceEntry* active = device->activeInterface[static_cast<std::size_t>(i)])
			SetEndpointsFromEntry(device, *active);
	}
	// Choosing the setting already in force rebuilds the endpoints but does not notify the device.
	if (old != value && device->onAltSetting)
		device->onAltSetting(device, interface, old, value);
	return 0;
}

std::int32_t UsbSelectConfiguration(USBDevice* device, std::int32_t value)
{
	if (value != 0)
	{
		if (device->descriptors)
		{
			for (const UsbConfigurationEntry& config : device->descriptors->configurations)
			{
				if (config.bConfigurationValue != value)
					continue;
				device->configuration = value;
				device->interfaceCount = config.bNumInterfaces;
				device->activeConfig = &config;
			}
		}
	}
	else
	{
		// Value 0 returns the device to the unconfigured state.
		device->configuration = 0;
		device->interfaceCount = 0;
		device->activeConfig = nullptr;
	}
	const std::int32_t count = std::min<std::int32_t>(device->interfaceCount, USB_MAX_INTERFACES);
	for (std::int32_t i = 0; i < count; i++)
		UsbSelectAltSetting(device, i, 0);
	// Clears the entries past the configuration's interfaces, so that none keeps pointing into the
	// previous configuration.
	for (std::int32_t i = count; i < static_cast<std::int32_t>(USB_MAX_INTERFACES); i++)
	{
		device->altSetting[static_cast<std::size_t>(i)] = 0;
		device->activeInterface[static_cast<std::size_t>(i)] = nullptr;
	}
	return 0;
}

// Saving and loading share this sequence, so the order of the transfers is the format of the
// block.
bool UsbTransferDeviceState(USBDevice* device, StateWrapper& sw)
{
	if (!sw.CheckMarker("USBDevice"))
		return false;
	sw.Transfer(device->speed);
	sw.TransferByte(device->address);
	sw.Transfer(device->state);
	sw.TransferBytes(device->setupBuffer.data(), static_cast<std::uint32_t>(device->setupBuffer.size()));
	sw.TransferBytes(device->dataBuffer.data(), static_cast<std::uint32_t>(device->dataBuffer.size()));
	sw.Transfer(device->remoteWakeup);
	sw.Transfer(device->setupState);
	sw.Transfer(device->setupLength);
	sw.Transfer(device->setupIndex);
	if (sw.IsReading())
	{
		// The data stage is read from dataBuffer + setupIndex: a position outside the buffer
		// cannot be resumed.
		if (sw.HasError() || device->setupIndex < 0 || device->setupIndex > device->setupLength ||
			device->setupLength > static_cast<std::int32_t>(USB_CONTROL_BUFFER_SIZE) ||
			device->setupState < SETUP_STATE_IDLE || device->setupState > SETUP_STATE_PARAM)
		{
			// Leaves an idle control endpoint when the block is refused, for instance with
			// position 20 in a stage of 18 bytes; configuration and endpoints are then not read.
			device->setupState = SETUP_STATE_IDLE;
			device->setupLength = 0;
			device->setupIndex = 0;
			return false;
		}
	}
	// The order from here on matters when loading: selecting the configuration sets its interfaces
	// to alternate setting 0, so the saved settings follow it, and both clear the pipeline flags,
	// so the endpoint flags come last.
	sw.Transfer(device->configuration);
	if (sw.IsReading())
		UsbSelectConfiguration(device, device->configuration);
	for (std::size_t i = 0; i < USB_MAX_INTERFACES; i++)
	{
		// The table already holds the loaded value when it is selected, so the endpoints are
		// rebuilt without a call to onAltSetting.
		sw.Transfer(device->altSetting[i]);
		if (sw.IsReading())
			UsbSelectAltSetting(device, static_cast<std::int32_t>(i), device->altSetting[i]);
	}
	TransferEndpointFlags(sw, device->controlEndpoint);
	for (UsbEndpointSlot& slot : device->inEndpoints)
		TransferEndpointFlags(sw, slot);
	for (UsbEndpointSlot& slot : device->outEndpoints)
		TransferEndpointFlags(sw, slot);
	return !sw.HasError();
}
