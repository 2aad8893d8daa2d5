/*
 * Provides a scripted USB device and a device type that creates such devices, both writing down
 * each call as a line of text for tests to compare. A control or data packet takes the next reply
 * from its script: it ends at once with data, a NAK or a stall, or is parked in pending until
 * Complete finishes it or a cancel drops it. The proxy registers itself under its type number, and
 * its devices report back to it through an owner pointer. Their destroy callback frees them.
 */
#include "UsbTestDevice.h"

#include "core/Config/SettingSpec.h"
#include "core/USB/USB.h"
#include "core/VMManager/StateWrapper.h"

#include "common/Error.h"
#include "common/SettingsInterface.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

namespace kvex::test
{
	namespace
	{
		UsbTestDevice& Self(USBDevice* device) { return *static_cast<UsbTestDevice*>(device); }

		UsbReply NextReply(std::deque<UsbReply>& script)
		{
			// Once the script runs out, packets get a default-made reply.
			if (script.empty())
				return {};
			UsbReply reply = std::move(script.front());
			script.pop_front();
			return reply;
		}

		// Applies a non-data reply; true when it was one.
		bool ApplyStatus(UsbTestDevice& self, USBPacket* packet, const UsbReply& reply)
		{
			switch (reply.kind)
			{
				case UsbReply::Kind::Async:
					packet->status = USB_RET_ASYNC;
					// Only the pointer is kept, so the packet must stay alive until Complete or
					// OnCancel takes it out.
					self.pending.push_back(packet);
					return true;
				case UsbReply::Kind::Nak:
					packet->status = USB_RET_NAK;
					return true;
				case UsbReply::Kind::Stall:
					packet->status = USB_RET_STALL;
					return true;
				case UsbReply::Kind::Data:
					return false;
			}
			return false;
		}

		void OnControl(USBDevice* device, USBPacket* packet, std::int32_t request, std::int32_t value, std::int32_t index,
			std::int32_t length, std::uint8_t* data)
		{
			UsbTestDevice& self = Self(device);
			self.calls.push_back(fmt::format("control {:04x} {:04x} {:04x} {}", request, value, index, length));
			const UsbReply reply = NextReply(self.controlReplies);
			if (ApplyStatus(self, packet, reply))
				return;
			// The high byte of request is the USB request type, whose top bit means device to
			// host. 0x8006 (get descriptor) is answered with data, while 0x0009 (set
			// configuration) has its bytes recorded.
			if (request & 0x8000)
			{
				// The host may ask for less than the script holds: 18 reply bytes with a length of
				// 8 give 8. A negative length counts as 0.
				const std::size_t n = std::min<std::size_t>(reply.data.size(), static_cast<std::size_t>(std::max(length, 0)));
				if (n)
					std::memcpy(data, reply.data.data(), n);
				packet->actualLength = static_cast<std::int32_t>(n);
			}
			else
			{
				self.received.insert(self.received.end(), data, data + std::max(length, 0));
			}
		}

		void OnData(USBDevice* device, USBPacket* packet)
		{
			UsbTestDevice& self = Self(device);
			// The packet id is written in hex, so an IN packet of 64 bytes on endpoint 1 reads
			// "data 69 1 64".
			self.calls.push_back(fmt::format("data {:02x} {} {}", packet->pid, packet->endpoint->number, packet->bufferLength));
			const UsbReply reply = NextReply(self.dataReplies);
			if (ApplyStatus(self, packet, reply))
				return;
			if (packet->pid == USB_TOKEN_IN)
			{
				// A reply longer than the packet is cut to fit; a shorter one makes a short packet
				// through actualLength.
				const std::size_t n = std::min<std::size_t>(reply.data.size(), packet->bufferLength);
				if (n)
					std::memcpy(packet->buffer, reply.data.data(), n);
				packet->actualLength = static_cast<std::int32_t>(n);
			}
			else
			{
				if (packet->bufferLength)
					self.received.insert(self.received.end(), packet->buffer, packet->buffer + packet->bufferLength);
				// An OUT packet is taken whole; any data in its scripted reply is ignored.
				packet->actualLength = static_cast<std::int32_t>(packet->bufferLength);
			}
		}

		void OnCancel(USBDevice* device, USBPacket* packet)
		{
			UsbTestDevice& self = Self(device);
			self.calls.push_back("cancel");
			std::erase(self.pending, packet);
		}

		std::string EndpointText(const UsbEndpointSlot* endpoint)
		{
			return fmt::format("{:02x} {}", endpoint->pid, endpoint->number);
		}
	} // namespace

	UsbTestDevice::UsbTestDevice(std::span<const std::uint8_t> configurationDescriptors, std::int32_t speeds)
	{
		Error error;
		EXPECT_TRUE(UsbDescriptorSet::FromBytes(configurationDescriptors, &set, &error)) << error.GetDescription();
		// Points into this object, so the device has to stay at its address.
		descriptors = &set;
		speedMask = speeds;
		// Only records the call and frees nothing, which suits a device owned by the test itself.
		// UsbTestDeviceProxy::Create installs a callback that deletes.
		destroy = [](USBDevice* device) { Self(device).calls.push_back("destroy"); };
		cancelPacket = OnCancel;
		onAttach = [](USBDevice* device) { Self(device).calls.push_back("attach"); };
		onReset = [](USBDevice* device) { Self(device).calls.push_back("reset"); };
		onControl = OnControl;
		onData = OnData;
		onAltSetting = [](USBDevice* device, std::int32_t interface, std::int32_t oldValue, std::int32_t newValue) {
			Self(device).calls.push_back(fmt::format("alt {} {} {}", interface, oldValue, newValue));
		};
		flushQueue = [](USBDevice* device, UsbEndpointSlot* endpoint) {
			Self(device).calls.push_back("flush " + EndpointText(endpoint));
		};
		endpointStopped = [](USBDevice* device, UsbEndpointSlot* endpoint) {
			Self(device).calls.push_back("stopped " + EndpointText(endpoint));
		};
		UsbResetEndpoints(this);
	}

	void UsbTestDevice::Complete(USBPacket* packet, std::int32_t status, std::span<const std::uint8_t> data)
	{
		// Taken out before UsbPacketComplete runs, so that a packet parked again during that call
		// would keep its new entry.
		std::erase(pending, packet);
		packet->status = status;
		// An IN packet gets as much data as its buffer holds. An OUT packet reports its full
		// length, but its bytes are not added to received, because OnData returned before that
		// step.
		if (packet->pid == USB_TOKEN_IN)
		{
			const std::size_t n = std::min<std::size_t>(data.size(), packet->bufferLength);
			if (n)
				std::memcpy(packet->buffer, data.data(), n);
			packet->actualLength = static_cast<std::int32_t>(n);
		}
		else
		{
			packet->actualLength = static_cast<std::int32_t>(packet->bufferLength);
		}
		UsbPacketComplete(this, packet);
	}

	std::size_t UsbTestDevice::CallsStartingWith(std::string_view prefix) const
	{
		// The prefix sets how narrow the count is: "data" counts packets both ways, "data 69" only
		// the IN ones.
		return static_cast<std::size_t>(
			std::count_if(calls.begin(), calls.end(), [&](const std::string& line) { return line.starts_with(prefix); }));
	}

	// The device that the proxy hands out: a scripted device plus what the proxy must know about
	// it. Of these fields, TransferState saves the counter alone.
	struct UsbTestDeviceProxy::Device final : UsbTestDevice
	{
		Device() : UsbTestDevice(UsbTwoAlternateDescriptors()) {}

		const UsbTestDeviceProxy* owner = nullptr;
		std::uint32_t frontPort = 0;
		std::uint32_t subtype = 0;
		std::uint32_t counter = 0;
		std::vector<float> values;
	};

	namespace
	{
		// BindingList gives out a leading part of this table, so Wheel must stay last and the
		// indices must follow the order of the rows.
		const InputBindingInfo kTestBindings[] = {
			{"Start", "Start", nullptr, InputBindingInfo::Type::Button, 0},
			{"Select", "Select", nullptr, InputBindingInfo::Type::Button, 1},
			{"Wheel", "Wheel", nullptr, InputBindingInfo::Type::Axis, 2},
		};
		const SettingSpec kTestSettings[] = {
			{SettingSpec::Type::Integer, "Volume", "Volume", nullptr, "5", "0", "10", "1", nullptr, nullptr, nullptr, 1.0f},
			{SettingSpec::Type::String, "Name", "Name", nullptr, "", nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, 1.0f},
		};

		std::int32_t ReadVolume(const SettingsInterface& si, std::uint32_t port, const char* keyName)
		{
			// The same default as the Volume row of kTestSettings; the two have to be changed
			// together.
			std::int32_t volume = 5;
			si.LookupIntValue(UsbPortSectionName(port).c_str(), UsbBindingKey(keyName, "Volume").c_str(), &volume);
			return volume;
		}
	} // namespace

	UsbTestDeviceProxy::UsbTestDeviceProxy(std::int32_t type_, const char* keyName_) : type(type_), keyName(keyName_)
	{
		// Registers a plain pointer to this object, so the proxy must stay at its address until
		// the destructor replaces the entry with null.
		UsbRegisterDeviceTypeForTest(type, this);
	}

	// The destroy callback of a device writes to the proxy's log and device list, so the devices
	// must go while those members still exist.
	UsbTestDeviceProxy::~UsbTestDeviceProxy()
	{
		// Its devices cannot outlive it: the front's USB goes as at a VM shutdown.
		if (!m_devices.empty())
			UsbShutdownDevices();
		UsbRegisterDeviceTypeForTest(type, nullptr);
	}

	std::span<const InputBindingInfo> UsbTestDeviceProxy::BindingList(std::uint32_t subtype) const
	{
		// Subtype 0 has the two buttons; any other subtype has the wheel as well.
		return std::span<const InputBindingInfo>(kTestBindings).first(subtype == 0 ? 2 : 3);
	}

	std::span<const SettingSpec> UsbTestDeviceProxy::SettingList(std::uint32_t) const
	{
		return kTestSettings;
	}

	USBDevice* UsbTestDeviceProxy::Create(SettingsInterface& si, std::uint32_t port, std::uint32_t subtype) const
	{
		// Logged before the failure test, so a refused creation is visible to the test, while
		// lastVolume keeps its earlier value.
		log.push_back(fmt::format("create {} {}", port, subtype));
		if (failCreate)
			return nullptr;
		lastVolume = ReadVolume(si, port, keyName);
		// The proxy lists the device but has no owning pointer to it; the callback set below is
		// what deletes it.
		Device* device = new Device;
		device->owner = this;
		device->frontPort = port;
		device->subtype = subtype;
		device->counter = initialCounter;
		// Replaces the recorder set by the UsbTestDevice constructor: the device's own call list
		// dies with it, so the line goes to the proxy's log.
		device->destroy = [](USBDevice* base) {
			Device* self = static_cast<Device*>(base);
			self->owner->log.push_back(fmt::format("destroy {} state {}", self->frontPort, self->state));
			// Taken off the list before the delete, so DeviceIn and CounterIn cannot return a
			// freed device.
			std::erase(self->owner->m_devices, self);
			delete self;
		};
		m_devices.push_back(device);
		return device;
	}

	float UsbTestDeviceProxy::ReadBindingValue(USBDevice* base, std::uint32_t bind_index) const
	{
		const Device* device = static_cast<Device*>(base);
		// An index that was not written yet reads as 0.
		return bind_index < device->values.size() ? device->values[bind_index] : 0.0f;
	}

	void UsbTestDeviceProxy::WriteBindingValue(USBDevice* base, std::uint32_t bind_index, float value) const
	{
		Device* device = static_cast<Device*>(base);
		log.push_back(fmt::format("write {} {} {}", device->frontPort, bind_index, value));
		// Keeps a wild index from growing the vector; the call is logged all the same. Writing
		// index 5 to an empty vector makes six entries, with 0 to 4 left at zero.
		if (bind_index < 64)
		{
			device->values.resize(std::max<std::size_t>(device->values.size(), bind_index + 1));
			device->values[bind_index] = value;
		}
	}

	bool UsbTestDeviceProxy::TransferState(USBDevice* base, StateWrapper& sw) const
	{
		Device* device = static_cast<Device*>(base);
		// A forced failure returns before the wrapper is touched. The marker is checked ahead of
		// the counter, so data that does not belong to this device is refused before the counter
		// is transferred.
		if (failState || !sw.CheckMarker("TestDeviceState"))
			return false;
		sw.Transfer(device->counter);
		return !sw.HasError();
	}

	void UsbTestDeviceProxy::ApplySettings(USBDevice* base, SettingsInterface& si) const
	{
		const Device* device = static_cast<Device*>(base);
		log.push_back(fmt::format("apply {}", device->frontPort));
		// Read again from the settings, so a test can compare lastVolume before and after a
		// change.
		lastVolume = ReadVolume(si, device->frontPort, keyName);
	}

	void UsbTestDeviceProxy::HostDeviceConnected(USBDevice* base, std::string_view identifier) const
	{
		log.push_back(fmt::format("connected {} {}", static_cast<Device*>(base)->frontPort, identifier));
	}

	void UsbTestDeviceProxy::HostDeviceDisconnected(USBDevice* base, std::string_view identifier) const
	{
		log.push_back(fmt::format("disconnected {} {}", static_cast<Device*>(base)->frontPort, identifier));
	}

	// Gives the device as its base type, so a test can script replies and read calls; null when
	// the port has none.
	UsbTestDevice* UsbTestDeviceProxy::DeviceIn(std::uint32_t port) const
	{
		for (Device* device : m_devices)
		{
			if (device->frontPort == port)
				return device;
		}
		return nullptr;
	}

	// The pointer leads into the device itself and is valid only until that device is destroyed.
	std::uint32_t* UsbTestDeviceProxy::CounterIn(std::uint32_t port) const
	{
		for (Device* device : m_devices)
		{
			if (device->frontPort == port)
				return &device->counter;
		}
		return nullptr;
	}

	std::vector<std::uint8_t> UsbTwoAlternateDescriptors()
	{
		// The total length in the first row, 0x30, is the sum of the six descriptors: 9 + 9 + 7 +
		// 7 + 9 + 7 = 48. It must follow when a row is added or removed. The two alternates share
		// no endpoint, so switching between them changes the whole set.
		return {
			0x09, 0x02, 0x30, 0x00, 0x01, 0x01, 0x00, 0x80, 0x32, // configuration 1, one interface
			0x09, 0x04, 0x00, 0x00, 0x02, 0xFF, 0x00, 0x00, 0x00, // interface 0 alternate 0
			0x07, 0x05, 0x81, 0x02, 0x40, 0x00, 0x00, // bulk IN 1
			0x07, 0x05, 0x02, 0x02, 0x40, 0x00, 0x00, // bulk OUT 2
			0x09, 0x04, 0x00, 0x01, 0x01, 0xFF, 0x00, 0x00, 0x00, // interface 0 alternate 1
			0x07, 0x05, 0x83, 0x03, 0x08, 0x00, 0x0A, // interrupt IN 3
		};
	}
} // namespace kvex::test
