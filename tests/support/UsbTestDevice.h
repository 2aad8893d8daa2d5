#pragma once

#include "core/Input/InputTypes.h"
#include "core/USB/UsbDescriptors.h"
#include "core/USB/UsbDevice.h"
#include "core/USB/UsbDeviceProxy.h"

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

	// A device type whose devices are UsbTestDevices (with UsbTwoAlternateDescriptors), registered
	// under its number while it lives; when it goes with devices still plugged in, the front's USB
	// is shut down (UsbShutdownDevices). Everything the front asks of it is recorded as a line:
	// "create <port> <subtype>", "destroy <port> state <device state>", "apply <port>",
	// "connected <port> <identifier>", "disconnected <port> <identifier>",
	// "write <port> <index> <value>".
	class UsbTestDeviceProxy final : public UsbDeviceProxy
	{
	public:
		explicit UsbTestDeviceProxy(std::int32_t type = 3, const char* keyName = "TestDevice");
		~UsbTestDeviceProxy() override;
		UsbTestDeviceProxy(const UsbTestDeviceProxy&) = delete;
		UsbTestDeviceProxy& operator=(const UsbTestDeviceProxy&) = delete;

		const char* DisplayName() const override { return displayName; }
		const char* KeyName() const override { return keyName; }
		const char* Icon() const override { return icon; }
		std::span<const char* const> SubtypeNames() const override { return subtypes; }
		std::span<const InputBindingInfo> BindingList(std::uint32_t subtype) const override;
		std::span<const SettingSpec> SettingList(std::uint32_t subtype) const override;
		USBDevice* Create(SettingsInterface& si, std::uint32_t port, std::uint32_t subtype) const override;
		float ReadBindingValue(USBDevice* device, std::uint32_t bind_index) const override;
		void WriteBindingValue(USBDevice* device, std::uint32_t bind_index, float value) const override;
		// The device's "counter" (marker "TestDeviceState", then a u32).
		bool TransferState(USBDevice* device, StateWrapper& sw) const override;
		void ApplySettings(USBDevice* device, SettingsInterface& si) const override;
		void HostDeviceConnected(USBDevice* device, std::string_view identifier) const override;
		void HostDeviceDisconnected(USBDevice* device, std::string_view identifier) const override;

		// The device in a front port, or null.
		UsbTestDevice* DeviceIn(std::uint32_t port) const;
		// The saved value of that device, or null.
		std::uint32_t* CounterIn(std::uint32_t port) const;

		std::int32_t type;
		const char* keyName;
		const char* displayName = "Test Device";
		const char* icon = "TestIcon";
		std::vector<const char*> subtypes = {"Plain", "Fancy"};
		// Subtype 0 has two buttons ("Start", "Select"), subtype 1 adds an axis ("Wheel").
		// Settings: "Volume" (integer, default 5) and "Name" (text).
		bool failCreate = false;
		bool failState = false;
		// Written into each new device's counter.
		std::uint32_t initialCounter = 0;
		// "Volume" of the port's section as Create and ApplySettings last read it.
		mutable std::int32_t lastVolume = 0;
		mutable std::vector<std::string> log;

	private:
		struct Device;
		mutable std::vector<Device*> m_devices;
	};

	// The configuration descriptor of a device with one interface (number 0), alternate 0 with a
	// bulk IN 1 and bulk OUT 2 of 64 bytes, alternate 1 with an interrupt IN 3 of 8 bytes.
	std::vector<std::uint8_t> UsbTwoAlternateDescriptors();
} // namespace kvex::test
