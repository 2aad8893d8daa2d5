#pragma once

#include <array>
#include <cstdint>
#include <vector>

class StateWrapper;
struct UsbDescriptorSet;
struct UsbConfigurationEntry;
struct UsbInterfaceEntry;
struct USBDevice;
struct USBPacket;
struct UsbPort;

// The emulated USB device as a host controller sees it: the record every device type fills in,
// its endpoints, the transfer packet and its life cycle, and the control pipe that turns SETUP,
// IN and OUT tokens into one control request per transfer.

// Token pids.
inline constexpr std::int32_t USB_TOKEN_SETUP = 0x2D;
inline constexpr std::int32_t USB_TOKEN_IN = 0x69;
inline constexpr std::int32_t USB_TOKEN_OUT = 0xE1;

// Packet results; the negative codes are what hosts test for.
inline constexpr std::int32_t USB_RET_SUCCESS = 0;
inline constexpr std::int32_t USB_RET_NODEV = -1;
inline constexpr std::int32_t USB_RET_NAK = -2;
inline constexpr std::int32_t USB_RET_STALL = -3;
inline constexpr std::int32_t USB_RET_BABBLE = -4;
inline constexpr std::int32_t USB_RET_IOERROR = -5;
inline constexpr std::int32_t USB_RET_ASYNC = -6;
inline constexpr std::int32_t USB_RET_ADD_TO_QUEUE = -7;

// Packet states.
inline constexpr std::int32_t USB_PACKET_UNDEFINED = 0;
inline constexpr std::int32_t USB_PACKET_SETUP = 1;
inline constexpr std::int32_t USB_PACKET_QUEUED = 2;
inline constexpr std::int32_t USB_PACKET_ASYNC = 3;
inline constexpr std::int32_t USB_PACKET_COMPLETE = 4;
inline constexpr std::int32_t USB_PACKET_CANCELED = 5;

// Device states.
inline constexpr std::int32_t USB_STATE_NOTATTACHED = 0;
inline constexpr std::int32_t USB_STATE_ATTACHED = 1;
inline constexpr std::int32_t USB_STATE_DEFAULT = 3;

// Control transfer stages (`setupState`).
inline constexpr std::int32_t SETUP_STATE_IDLE = 0;
inline constexpr std::int32_t SETUP_STATE_SETUP = 1;
inline constexpr std::int32_t SETUP_STATE_DATA = 2;
inline constexpr std::int32_t SETUP_STATE_ACK = 3;
inline constexpr std::int32_t SETUP_STATE_PARAM = 4;

inline constexpr std::int32_t USB_SPEED_LOW = 0;
inline constexpr std::int32_t USB_SPEED_FULL = 1;
inline constexpr std::int32_t USB_SPEED_MASK_LOW = 1 << USB_SPEED_LOW;
inline constexpr std::int32_t USB_SPEED_MASK_FULL = 1 << USB_SPEED_FULL;

inline constexpr std::uint32_t USB_MAX_ENDPOINTS = 15;
inline constexpr std::uint32_t USB_MAX_INTERFACES = 16;
// The largest data stage of one control transfer.
inline constexpr std::uint32_t USB_CONTROL_BUFFER_SIZE = 4096;
inline constexpr std::uint8_t USB_ENDPOINT_UNCONFIGURED = 0xFF;

struct UsbEndpointSlot
{
	std::uint8_t number = 0;
	std::uint8_t pid = 0;
	std::uint8_t type = USB_ENDPOINT_UNCONFIGURED;
	std::uint8_t interface = USB_ENDPOINT_UNCONFIGURED;
	std::int32_t maxPacketSize = 0;
	std::int32_t maxStreams = 0;
	bool pipeline = false;
	bool halted = false;
	USBDevice* device = nullptr;
	// Packets waiting or in progress, oldest first; the host owns them.
	std::vector<USBPacket*> queue;
};

struct USBPacket
{
	std::int32_t pid = 0;
	std::uint64_t id = 0;
	UsbEndpointSlot* endpoint = nullptr;
	std::uint32_t stream = 0;
	std::uint32_t bufferLength = 0;
	std::uint8_t* buffer = nullptr;
	// A whole SETUP packet given at once, least significant byte first; 0 = none.
	std::uint64_t parameter = 0;
	bool shortNotOk = false;
	bool interruptRequest = false;
	std::int32_t status = USB_RET_SUCCESS;
	std::int32_t actualLength = 0;
	std::int32_t state = USB_PACKET_UNDEFINED;
};

// What a host's root-hub port does when the device core connects, disconnects or wakes a device
// on it, or completes one of its async packets.
struct UsbPortOperations
{
	void (*attach)(UsbPort* port);
	void (*detach)(UsbPort* port);
	void (*wakeup)(UsbPort* port);
	void (*complete)(UsbPort* port, USBPacket* packet);
};

struct UsbPort
{
	USBDevice* device = nullptr;
	std::int32_t speedMask = 0;
	const UsbPortOperations* operations = nullptr;
	void* owner = nullptr;
	std::int32_t index = 0;
};

// Filled in by a device type, which may keep more state beside it (a derived record). Unset
// callbacks do nothing.
struct USBDevice
{
	void (*destroy)(USBDevice* device) = nullptr;
	USBDevice* (*lookupAddress)(USBDevice* device, std::uint8_t address) = nullptr;
	void (*cancelPacket)(USBDevice* device, USBPacket* packet) = nullptr;
	void (*onAttach)(USBDevice* device) = nullptr;
	void (*onReset)(USBDevice* device) = nullptr;
	// request = bmRequestType << 8 | bRequest; data is the 4096-byte data stage.
	void (*onControl)(USBDevice* device, USBPacket* packet, std::int32_t request, std::int32_t value,
		std::int32_t index, std::int32_t length, std::uint8_t* data) = nullptr;
	void (*onData)(USBDevice* device, USBPacket* packet) = nullptr;
	void (*onAltSetting)(USBDevice* device, std::int32_t interface, std::int32_t oldValue, std::int32_t newValue) = nullptr;
	void (*flushQueue)(USBDevice* device, UsbEndpointSlot* endpoint) = nullptr;
	void (*endpointStopped)(USBDevice* device, UsbEndpointSlot* endpoint) = nullptr;

	UsbPort* port = nullptr;
	std::int32_t speed = USB_SPEED_LOW;
	std::int32_t speedMask = 0;
	std::uint8_t address = 0;
	bool attached = false;
	std::int32_t state = USB_STATE_NOTATTACHED;
	std::array<std::uint8_t, 8> setupBuffer{};
	std::array<std::uint8_t, USB_CONTROL_BUFFER_SIZE> dataBuffer{};
	std::int32_t remoteWakeup = 0;
	std::int32_t setupState = SETUP_STATE_IDLE;
	std::int32_t setupLength = 0;
	std::int32_t setupIndex = 0;
	UsbEndpointSlot controlEndpoint;
	std::array<UsbEndpointSlot, USB_MAX_ENDPOINTS> inEndpoints;
	std::array<UsbEndpointSlot, USB_MAX_ENDPOINTS> outEndpoints;
	const UsbDescriptorSet* descriptors = nullptr;
	std::int32_t configuration = 0;
	std::int32_t interfaceCount = 0;
	std::array<std::int32_t, USB_MAX_INTERFACES> altSetting{};
	const UsbConfigurationEntry* activeConfig = nullptr;
	std::array<const UsbInterfaceEntry*, USB_MAX_INTERFACES> activeInterface{};
};

void UsbConnect(UsbPort* port);
void UsbReconnect(UsbPort* port);
void UsbResetPort(UsbPort* port);
void UsbResetDevice(USBDevice* device);
USBDevice* UsbLookupDevice(UsbPort* port, std::uint8_t address);

void UsbSubmitPacket(USBDevice* device, USBPacket* packet);
void usb_generic_handle_packet(USBPacket* packet);
void UsbCancelPacket(USBPacket* packet);
// Tells the port that an async packet of its device is done (the device type calls it).
void UsbPacketComplete(USBDevice* device, USBPacket* packet);
void UsbInitPacket(USBPacket* packet, std::int32_t pid, UsbEndpointSlot* endpoint, std::uint32_t stream,
	std::uint64_t id, bool shortNotOk, bool interruptRequest);
void UsbSetPacketBuffer(USBPacket* packet, std::uint8_t* buffer, std::uint32_t length);

UsbEndpointSlot* UsbGetEndpoint(USBDevice* device, std::int32_t pid, std::int32_t number);
void UsbResetEndpoints(USBDevice* device);
void UsbSetEndpointType(USBDevice* device, std::int32_t pid, std::int32_t number, std::uint8_t type);
void UsbSetEndpointInterface(USBDevice* device, std::int32_t pid, std::int32_t number, std::uint8_t interface);
// From a raw wMaxPacketSize: the size in bits 0-10 times the extra transactions of bits 11-12.
void UsbSetEndpointMaxPacketSize(USBDevice* device, std::int32_t pid, std::int32_t number, std::uint16_t raw);
// From a raw SuperSpeed companion attributes byte.
void UsbSetEndpointMaxStreams(USBDevice* device, std::int32_t pid, std::int32_t number, std::uint8_t raw);

// 0 done; -1 when the active configuration has no such entry or the interface number is 16 or
// more.
std::int32_t UsbSelectAltSetting(USBDevice* device, std::int32_t interface, std::int32_t value);
std::int32_t UsbSelectConfiguration(USBDevice* device, std::int32_t value);

// The "USBDevice" block. False when the stream failed, the marker did not match or the loaded
// control-transfer position is impossible (the device is then not usable as loaded).
bool UsbTransferDeviceState(USBDevice* device, StateWrapper& sw);
