#pragma once

#include "core/USB/UsbDescriptors.h"
#include "core/USB/UsbDevice.h"

#include <cstdint>
#include <deque>
#include <span>
#include <string>
#include <vector>

namespace kvex::test
{
	// How the device answers the next control request or endpoint packet.
	struct UsbReply
	{
		enum class Kind
		{
			// Success with these bytes (IN; fewer than asked for is a short answer) or taking
			// the packet's bytes (OUT and host-to-device requests).
			Data,
			// Status -6: the test finishes it later with Complete.
			Async,
			Nak,
			Stall,
		};
		Kind kind = Kind::Data;
		std::vector<std::uint8_t> data;
	};

	// A USB device type for tests: its descriptors are raw configuration descriptor bytes read
	// through UsbDescriptorSet::FromBytes; control requests and endpoint packets take their
	// answers from scripts (success without data once a script is empty), and every callback
	// is recorded as a line.
	class UsbTestDevice : public USBDevice
	{
	public:
		// Fails the current test when the descriptors do not parse.
		explicit UsbTestDevice(std::span<const std::uint8_t> configurationDescriptors,
			std::int32_t speeds = USB_SPEED_MASK_LOW | USB_SPEED_MASK_FULL);
		UsbTestDevice(const UsbTestDevice&) = delete;
		UsbTestDevice& operator=(const UsbTestDevice&) = delete;

		std::deque<UsbReply> controlReplies;
		std::deque<UsbReply> dataReplies;

		// "attach", "reset", "control 8006 0100 0000 18", "data 69 2 64", "alt 0 0 1",
		// "cancel", "flush 69 2", "stopped 69 2", "destroy".
		std::vector<std::string> calls;
		// Bytes the host sent in OUT packets and host-to-device data stages, in order.
		std::vector<std::uint8_t> received;
		// The packets answered async and not yet completed or cancelled.
		std::vector<USBPacket*> pending;

		// Finishes an async packet with these bytes (IN) or its own (OUT) and tells the port.
		void Complete(USBPacket* packet, std::int32_t status = USB_RET_SUCCESS, std::span<const std::uint8_t> data = {});
		// Count of the recorded lines that start with the prefix.
		std::size_t CallsStartingWith(std::string_view prefix) const;

		UsbDescriptorSet set;
	};

	// The configuration descriptor of a device with one interface (number 0), alternate 0 with a
	// bulk IN 1 and bulk OUT 2 of 64 bytes, alternate 1 with an interrupt IN 3 of 8 bytes.
	std::vector<std::uint8_t> UsbTwoAlternateDescriptors();
} // namespace kvex::test
