// Raw configuration descriptors through UsbDescriptorSet::FromBytes. A set that parses becomes the
// scripted test device's: every configuration value 0-255 is selected, then alternate settings and
// control transfers (tokens, lengths and the device's answers drawn from the input) run on it.
// Besides running clean under the sanitizers, the device must keep its promises: the active
// configuration and interfaces belong to its set, and the control pipe's position stays inside
// its 4096-byte data stage.

#include "core/USB/UsbDescriptors.h"
#include "core/USB/UsbDevice.h"

#include "common/Logging.h"

#include "UsbTestDevice.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <span>

namespace
{
	void Require(bool condition, const char* what)
	{
		if (!condition)
		{
			std::fprintf(stderr, "fuzz_usb_descriptors: broken promise: %s\n", what);
			std::abort();
		}
	}

	// A small generator seeded from the input, so that every input drives its own actions.
	struct Draw
	{
		std::uint64_t state;
		std::uint32_t Next()
		{
			state = state * 6364136223846793005ull + 1442695040888963407ull;
			return static_cast<std::uint32_t>(state >> 33);
		}
		std::uint32_t Below(std::uint32_t n) { return Next() % n; }
	};

	bool BelongsToSet(const kvex::test::UsbTestDevice& device, const UsbConfigurationEntry* config)
	{
		for (const UsbConfigurationEntry& entry : device.set.configurations)
		{
			if (&entry == config)
				return true;
		}
		return false;
	}

	void CheckDevice(const kvex::test::UsbTestDevice& device)
	{
		Require(device.activeConfig == nullptr || BelongsToSet(device, device.activeConfig), "active configuration in the set");
		Require(device.setupIndex >= 0 && device.setupIndex <= static_cast<std::int32_t>(USB_CONTROL_BUFFER_SIZE),
			"control position inside the data stage");
		Require(device.setupLength >= 0 && device.setupLength <= static_cast<std::int32_t>(USB_CONTROL_BUFFER_SIZE),
			"control length inside the data stage");
	}

	kvex::test::UsbReply RandomReply(Draw& draw)
	{
		kvex::test::UsbReply reply;
		switch (draw.Below(5))
		{
			case 0: reply.kind = kvex::test::UsbReply::Kind::Async; break;
			case 1: reply.kind = kvex::test::UsbReply::Kind::Nak; break;
			case 2: reply.kind = kvex::test::UsbReply::Kind::Stall; break;
			default: reply.data.assign(draw.Below(5000), static_cast<std::uint8_t>(draw.Next())); break;
		}
		return reply;
	}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
	static const bool quiet = [] {
		Logging::SetConsoleSinkLevel(LogLevel::None);
		return true;
	}();
	(void)quiet;

	const std::span<const std::uint8_t> bytes(data, size);
	UsbDescriptorSet set;
	if (!UsbDescriptorSet::FromBytes(bytes, &set, nullptr))
		return 0;

	kvex::test::UsbTestDevice device(bytes);
	UsbPort port;
	port.device = &device;
	port.speedMask = USB_SPEED_MASK_LOW | USB_SPEED_MASK_FULL;
	device.attached = true;
	UsbConnect(&port);
	UsbResetDevice(&device);

	for (std::int32_t value = 0; value < 256; value++)
	{
		Require(UsbSelectConfiguration(&device, value) == 0, "configuration selection answers 0");
		CheckDevice(device);
	}

	Draw draw{0x9E3779B97F4A7C15ull};
	for (const std::uint8_t byte : bytes)
		draw.state = (draw.state ^ byte) * 0x100000001B3ull;

	static std::array<std::uint8_t, 8192> buffer;
	USBPacket packet;
	for (int action = 0; action < 64; action++)
	{
		switch (draw.Below(6))
		{
			case 0:
				UsbSelectConfiguration(&device, static_cast<std::int32_t>(draw.Below(4)));
				break;
			case 1:
				UsbSelectAltSetting(&device, static_cast<std::int32_t>(draw.Below(20)) - 2, static_cast<std::int32_t>(draw.Below(4)));
				break;
			default:
			{
				// Cancelled first: the packet is reused for the next token.
				if (packet.state == USB_PACKET_QUEUED || packet.state == USB_PACKET_ASYNC)
					UsbCancelPacket(&packet);
				const std::int32_t pids[] = {USB_TOKEN_SETUP, USB_TOKEN_IN, USB_TOKEN_OUT, 0x5A};
				const std::int32_t pid = pids[draw.Below(4)];
				UsbEndpointSlot* endpoint = UsbGetEndpoint(&device, pid, static_cast<std::int32_t>(draw.Below(3)));
				UsbInitPacket(&packet, pid, endpoint, 0, 1, false, false);
				const std::uint32_t length = draw.Below(3) == 0 ? 8 : draw.Below(static_cast<std::uint32_t>(buffer.size()) + 1);
				for (std::uint32_t i = 0; i < 8; i++)
					buffer[i] = static_cast<std::uint8_t>(draw.Next());
				if (draw.Below(8) == 0)
					packet.parameter = (static_cast<std::uint64_t>(draw.Next()) << 32) | draw.Next() | 1;
				UsbSetPacketBuffer(&packet, buffer.data(), length);
				device.controlReplies.push_back(RandomReply(draw));
				device.dataReplies.push_back(RandomReply(draw));
				UsbSubmitPacket(&device, &packet);
				Require(packet.actualLength >= 0 && static_cast<std::uint32_t>(packet.actualLength) <= std::max(length, 8u),
					"no packet moves more than its buffer");
				break;
			}
		}
		CheckDevice(device);
	}
	if (packet.state == USB_PACKET_QUEUED || packet.state == USB_PACKET_ASYNC)
		UsbCancelPacket(&packet);
	return 0;
}
