// The OHCI controller's end-of-frame work over IOP memory of any content: records write IOP RAM
// words (where the HCCA, EDs, TDs and buffers live, or anything pointing anywhere), write and
// read the registers, script the test device's answers (data of any length, async, NAK, STALL),
// complete its async packets, plug and unplug it, and run frames (at most 200 per input).
// Besides running clean under the sanitizers, the controller must keep its promises: a transfer
// in flight is a queued or async packet, or a completed one marked as such (and a completion is
// marked only for the transfer in flight), and the frame timer starts only in the Operational state
// and is stopped in Reset and Suspend. A Resume written while frames run changes nothing: software
// moves to Resume from Suspend, where the bus is already stopped, so frames that run on in Resume
// were started in Operational.
//
// Input: records of 8 bytes: kind, selector, a 16-bit offset, a 32-bit value.
#include "core/IOP/IopMemory.h"
#include "core/Memory/EmulatorMemory.h"
#include "core/Memory/RamSize.h"
#include "core/USB/OhciController.h"
#include "core/USB/OhciFrame.h"

#include "common/Logging.h"

#include "UsbTestDevice.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

namespace
{
	constexpr std::size_t RECORD = 8;
	constexpr int MAX_FRAMES = 200;
	// The structures of the seeds live in the first 64 KB.
	constexpr std::uint32_t WRITE_WINDOW = 0x10000;

	void Require(bool condition, const char* what)
	{
		if (!condition)
		{
			std::fprintf(stderr, "fuzz_ohci_lists: broken promise: %s\n", what);
			std::abort();
		}
	}

	struct Bench
	{
		std::unique_ptr<OhciController> ohci;
		std::unique_ptr<kvex::test::UsbTestDevice> device;
	};

	Bench& Instance()
	{
		static Bench bench = [] {
			Logging::SetConsoleSinkLevel(LogLevel::None);
			if (!ReserveEmulatorMemory())
			{
				std::fprintf(stderr, "fuzz_ohci_lists: the host memory could not be reserved\n");
				std::abort();
			}
			Bench b;
			b.ohci = OhciNew(OHCI_BASE, 2);
			b.device = std::make_unique<kvex::test::UsbTestDevice>(kvex::test::UsbTwoAlternateDescriptors());
			return b;
		}();
		return bench;
	}

	void Plug(Bench& bench)
	{
		UsbPort& port = bench.ohci->ports[0].port;
		if (port.device)
			return;
		port.device = bench.device.get();
		bench.device->attached = true;
		UsbConnect(&port);
	}

	void Unplug(Bench& bench)
	{
		UsbPort& port = bench.ohci->ports[0].port;
		if (!port.device)
			return;
		port.operations->detach(&port);
		bench.device->attached = false;
		port.device = nullptr;
	}

	// countdownBefore: the frame timer before the step just taken.
	void CheckController(const OhciController& ohci, std::uint64_t countdownBefore)
	{
		if (ohci.inFlightTd != 0)
		{
			// With the device, or completed and waiting for the next walk that reaches its TD (one
			// may not come at once: the list's filled flag clear, the bus stopped).
			const bool pending = ohci.packet.state == USB_PACKET_QUEUED || ohci.packet.state == USB_PACKET_ASYNC;
			const bool completed = ohci.packet.state == USB_PACKET_COMPLETE;
			Require(pending ? !ohci.inFlightCompleted : completed && ohci.inFlightCompleted,
				"a transfer in flight is a pending packet, or a completed one that says so");
		}
		Require(!ohci.inFlightCompleted || ohci.inFlightTd != 0, "a completion belongs to the transfer in flight");
		if (ohci.eofCountdown != 0)
		{
			const std::uint32_t state = ohci.control & OHCI_CTL_HCFS;
			Require(state != OHCI_USB_RESET && state != OHCI_USB_SUSPEND, "frames stop in Reset and Suspend");
			if (countdownBefore == 0)
				Require(state == OHCI_USB_OPERATIONAL, "frames start only in Operational");
		}
	}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
	Bench& bench = Instance();
	kvex::test::UsbTestDevice& device = *bench.device;
	OhciController& ohci = *bench.ohci;

	// A fresh start: memory cleared, the device plugged in, the controller reset (which resets
	// the port and the device) and the device configured at address 0.
	std::memset(IopMemory::Block(), 0, IopRamSize());
	Plug(bench);
	OhciHardReset(ohci);
	device.controlReplies.clear();
	device.dataReplies.clear();
	device.calls.clear();
	device.received.clear();
	UsbSelectConfiguration(&device, 1);
	OhciWriteRegister(ohci, OHCI_BASE + 0x54, OHCI_PORT_PRS);

	int frames = 0;
	for (std::size_t at = 0; at + RECORD <= size && frames < MAX_FRAMES; at += RECORD)
	{
		const std::uint64_t countdownBefore = ohci.eofCountdown;
		const std::uint8_t kind = data[at];
		const std::uint8_t selector = data[at + 1];
		std::uint16_t offset;
		std::uint32_t value;
		std::memcpy(&offset, data + at + 2, 2);
		std::memcpy(&value, data + at + 4, 4);
		switch (kind % 8)
		{
			case 0:
			case 1:
				std::memcpy(IopMemory::Block() + ((static_cast<std::uint32_t>(offset) * 4) % WRITE_WINDOW), &value, 4);
				break;
			case 2:
				OhciWriteRegister(ohci, OHCI_BASE + (selector & 0x7F), value);
				break;
			case 3:
				OhciReadRegister(ohci, OHCI_BASE + (selector & 0xFF));
				break;
			case 4:
			{
				kvex::test::UsbReply reply;
				reply.kind = static_cast<kvex::test::UsbReply::Kind>(selector % 4);
				reply.data.assign(value % 9000, static_cast<std::uint8_t>(offset));
				(selector & 0x80 ? device.controlReplies : device.dataReplies).push_back(std::move(reply));
				break;
			}
			case 5:
				if (!device.pending.empty())
				{
					const std::int32_t statuses[] = {USB_RET_SUCCESS, USB_RET_STALL, USB_RET_NAK, USB_RET_BABBLE,
						USB_RET_IOERROR, USB_RET_NODEV, -9};
					std::vector<std::uint8_t> bytes(value % 9000, static_cast<std::uint8_t>(offset));
					device.Complete(device.pending.front(), statuses[selector % 7], bytes);
				}
				break;
			case 6:
				if (selector & 1)
					Unplug(bench);
				else
					Plug(bench);
				break;
			case 7:
				// As the frame timer: only while the bus runs.
				for (int n = 0; n <= selector % 8 && frames < MAX_FRAMES && ohci.eofCountdown != 0; n++, frames++)
				{
					const std::uint64_t running = ohci.eofCountdown;
					ohci.eofCountdown = 0;
					OhciEndFrame(ohci);
					CheckController(ohci, running);
				}
				break;
		}
		CheckController(ohci, countdownBefore);
	}
	// Nothing may stay queued on the device across inputs.
	OhciCancelInFlight(ohci);
	for (USBPacket* packet : std::vector<USBPacket*>(device.pending))
		UsbCancelPacket(packet);
	return 0;
}
