// The OHCI controller's registers, root hub and interrupt, on the IOP device rig (the real IOP
// event scheduler and interrupt controller), with the scripted test device on the ports.
#include "core/HW/EEHardwareRegisters.h"
#include "core/IOP/R3000A.h"
#include "core/USB/OhciController.h"
#include "core/USB/UsbClocks.h"
#include "core/USB/UsbOhci.h"

#include "LogCapture.h"
#include "OhciTestRegisters.h"
#include "UsbRig.h"
#include "UsbTestDevice.h"

#include <gtest/gtest.h>

#include <memory>

namespace kvex::test
{
	namespace
	{
		// The interrupt controller line that the scheduled USB event is expected to raise once it
		// runs on the IOP.
		constexpr std::uint32_t IOP_LINE_USB = 22;

		// Gives each test its own two-port controller, while the rig and the USB clocks are shared
		// by the whole process. Tests drive the controller through its registers and also poke its
		// fields directly, to reach a state or to see what a register read would mask.
		class Ohci : public testing::Test
		{
		protected:
			void SetUp() override
			{
				s_rig = &UsbRig();
				s_rig->Reset();
				// These globals outlive a test. The interrupt throttle and the frame remaining are
				// computed from clock differences, so a leftover value would shift the numbers the
				// tests expect.
				usbClock = usbRemaining = usbLastIrqClock = 0;
				ohci = OhciNew(OHCI_BASE, 2);
				ASSERT_NE(ohci, nullptr);
			}

			std::uint32_t Read(std::uint32_t address) { return OhciReadRegister(*ohci, address); }
			void Write(std::uint32_t address, std::uint32_t value) { OhciWriteRegister(*ohci, address, value); }
			// True while the USB event is scheduled but has not run yet. Tests must run the IOP
			// until the event before they can look for a new one.
			bool InterruptPending() const { return s_rig->IopEventDelay(IOP_EVENT_USB).has_value(); }

			// Plugs the device into root-hub port `index` as the front does.
			void Plug(UsbTestDevice& device, std::size_t index)
			{
				// The port holds a plain pointer to a device owned by the test. Both the pointer
				// and the attached flag are in place before UsbConnect announces the device to the
				// controller.
				UsbPort& port = ohci->ports[index].port;
				port.device = &device;
				device.attached = true;
				UsbConnect(&port);
			}

			static inline IopDeviceRig* s_rig = nullptr;
			std::unique_ptr<OhciController> ohci;
		};
	} // namespace

	TEST_F(Ohci, ResetValuesAndTheWindow)
	{
		struct Case
		{
			std::uint32_t offset;
			std::uint32_t value;
		};
		// Two ports put the last port register at 0x58, so 0x5C and 0xFC lie past the ports and
		// read as all ones, as do the misaligned 0x02 and 0x55. 0x10 and 0x14 are two views of one
		// enable mask, with the master enable already set.
		const Case cases[] = {{0x00, 0x10}, {0x04, 0}, {0x08, 0}, {0x0C, 0}, {0x10, 0x80000000}, {0x14, 0x80000000},
			{0x18, 0}, {0x30, 0}, {0x34, 0x27782EDF}, {0x38, 0}, {0x3C, 0}, {0x40, 0}, {0x44, 0x628}, {0x48, 0x202},
			{0x4C, 0}, {0x50, 0}, {0x54, 0x100}, {0x58, 0x100}, {0x5C, 0xFFFFFFFF}, {0xFC, 0xFFFFFFFF},
			{0x02, 0xFFFFFFFF}, {0x55, 0xFFFFFFFF}};
		for (const Case c : cases)
			EXPECT_EQ(Read(OHCI_BASE + c.offset), c.value) << std::hex << c.offset;
		EXPECT_EQ(OhciFrameLength, 36864u);
		// The default interval 0x2EDF is 11999, a frame of 12000 bit times. 36864 / 12000 is
		// 3.072, held as the integer 3.
		EXPECT_EQ(OhciBitTime, 3u);
		// 7 is the OHCI value for no done-queue interrupt being due.
		EXPECT_EQ(ohci->doneCountdown, 7);
	}

	TEST_F(Ohci, RegisterWritesKeepTheirBits)
	{
		struct Case
		{
			std::uint32_t offset;
			std::uint32_t written;
			std::uint32_t read;
		};
		// The cases run in order on one controller, so what each leaves behind stays for the
		// checks after the loop. Pointer registers lose their alignment bits: HCCA the low 8, the
		// list pointers the low 4, so 0x1F reads back as 0x10.
		const Case cases[] = {
			{0x18, 0xFFFFFFFF, 0xFFFFFF00},
			{0x20, 0xFFFFFFFF, 0xFFFFFFF0},
			{0x24, 0x1234567F, 0x12345670},
			{0x28, 0xFFFFFFFF, 0xFFFFFFF0},
			{0x2C, 0x0000001F, 0x00000010},
			{0x40, 0xFFFFFFFF, 0xFFFF},
			{0x44, 0x12345678, 0x5678},
			// Read-only registers.
			{0x00, 0xFFFFFFFF, 0x10},
			{0x1C, 0xFFFFFFFF, 0},
			{0x30, 0xFFFFFFFF, 0},
			{0x3C, 0xFFFFFFFF, 0},
			{0x48, 0xFFFFFFFF, 0x202},
			{0x4C, 0xFFFFFFFF, 0},
			// FI in bits 0-13, FSMPS in 16-30, FIT in 31; bits 14 and 15 are not kept.
			{0x34, 0xA7782EDF, 0xA7782EDF},
			{0x34, 0xFFFFFFFF, 0xFFFF3FFF},
		};
		for (const Case c : cases)
		{
			Write(OHCI_BASE + c.offset, c.written);
			EXPECT_EQ(Read(OHCI_BASE + c.offset), c.read) << std::hex << c.offset;
		}
		// Writes past the ports and misaligned ones change nothing; the latter are logged.
		LogCapture log;
		Write(OHCI_BASE + 0x5C, 0xFFFFFFFF);
		Write(OHCI_BASE + 0xFC, 0xFFFFFFFF);
		Write(HC_HCCA + 1, 0);
		// Still the value from the first case, which shows that the misaligned write of 0 did not
		// reach HCCA.
		EXPECT_EQ(Read(HC_HCCA), 0xFFFFFF00u);
		// A single message for three writes: the two past the ports are dropped silently.
		EXPECT_EQ(log.lines(), (std::vector<std::string>{"usb-ohci: Mis-aligned write", ""}));
		EXPECT_EQ(Read(HC_RH_PORT1), 0x100u);
		EXPECT_EQ(Read(HC_RH_PORT2), 0x100u);
	}

	TEST_F(Ohci, CommandStatusAndSoftReset)
	{
		// The ownership-change bits 6 and 7 are dropped.
		Write(HC_COMMAND_STATUS, 0xC6);
		// 0xC6 is 0xC0 | 0x06, so the two list-filled bits, 1 and 2, are what remains.
		EXPECT_EQ(Read(HC_COMMAND_STATUS), 0x06u);
		Write(HC_CONTROL, OHCI_CTL_IR | OHCI_USB_OPERATIONAL | OHCI_CTL_CLE);
		Write(HC_HCCA, 0x2000);
		Write(HC_FM_INTERVAL, 0x12340123);
		// Master enable is set at reset. It is turned off here so that finding it set after the
		// soft reset proves the reset restored it.
		Write(HC_INTERRUPT_DISABLE, OHCI_INTR_MIE);
		ohci->ports[1].status = OHCI_PORT_CSC;
		ohci->rhStatus = OHCI_RHS_DRWE;
		// Entering Operational started the frame countdown; without this the later check for 0
		// would prove nothing.
		ASSERT_NE(ohci->eofCountdown, 0u);

		Write(HC_COMMAND_STATUS, OHCI_STATUS_HCR);
		// A soft reset lands in Suspend, not in the Reset state, and keeps the interrupt routing
		// bit while dropping the list enables.
		EXPECT_EQ(Read(HC_CONTROL), OHCI_CTL_IR | OHCI_USB_SUSPEND);
		EXPECT_EQ(Read(HC_COMMAND_STATUS), 0u);
		EXPECT_EQ(Read(HC_INTERRUPT_STATUS), 0u);
		EXPECT_EQ(Read(HC_INTERRUPT_ENABLE), OHCI_INTR_MIE);
		EXPECT_EQ(Read(HC_HCCA), 0u);
		EXPECT_EQ(Read(HC_FM_INTERVAL), 0x27782EDFu);
		EXPECT_EQ(ohci->eofCountdown, 0u);
		// The root hub is left alone.
		EXPECT_EQ(Read(HC_RH_PORT2), OHCI_PORT_CSC | OHCI_PORT_PPS);
		EXPECT_EQ(Read(HC_RH_STATUS), OHCI_RHS_DRWE);
	}

	TEST_F(Ohci, BusStatesAndTheFrameRemaining)
	{
		// The toggle bit is reported in bit 31 of the remaining count, so every read below carries
		// 0x80000000. Outside Operational the count itself is 0.
		ohci->frameInterval.frt = true;
		usbClock = 1000;
		EXPECT_EQ(Read(HC_FM_REMAINING), 0x80000000u);

		Write(HC_CONTROL, OHCI_USB_OPERATIONAL);
		EXPECT_EQ(Read(HC_INTERRUPT_STATUS), OHCI_INTR_SF);
		EXPECT_EQ(ohci->eofCountdown, 36864u);
		EXPECT_EQ(ohci->sofClock, 1000u);
		EXPECT_EQ(Read(HC_FM_REMAINING), 0x80000000u | 0x2EDF);
		// 300 clocks at 3 clocks a bit is 100 bit times gone from 0x2EDF.
		usbClock = 1000 + 300;
		EXPECT_EQ(Read(HC_FM_REMAINING), 0x80000000u | (0x2EDF - 100));
		// A whole frame of clocks divides into 36864 / 3 = 12288 bit times, more than the 11999
		// loaded, so the count must read 0 and not wrap below it.
		usbClock = 1000 + 36864;
		EXPECT_EQ(Read(HC_FM_REMAINING), 0x80000000u);

		// Resume changes nothing; Suspend stops the bus and clears SF.
		Write(HC_CONTROL, OHCI_USB_RESUME);
		EXPECT_EQ(ohci->eofCountdown, 36864u);
		Write(HC_CONTROL, OHCI_USB_SUSPEND);
		EXPECT_EQ(ohci->eofCountdown, 0u);
		EXPECT_EQ(Read(HC_INTERRUPT_STATUS), 0u);
		// The same state again is only stored.
		Write(HC_CONTROL, OHCI_USB_SUSPEND | OHCI_CTL_BLE);
		EXPECT_EQ(Read(HC_CONTROL), OHCI_USB_SUSPEND | OHCI_CTL_BLE);
		Write(HC_INTERRUPT_STATUS, 0xFFFFFFFF);
		Write(HC_CONTROL, OHCI_USB_OPERATIONAL);
		EXPECT_EQ(Read(HC_INTERRUPT_STATUS), OHCI_INTR_SF);
	}

	TEST_F(Ohci, InterruptIsThrottledAndNeverLowered)
	{
		// Right after a reset the clock has not moved: nothing reaches the IOP.
		Write(HC_INTERRUPT_ENABLE, OHCI_INTR_SF);
		// This sets SF, so the condition is enabled and pending from here on; only the clock
		// distance holds the interrupt back.
		Write(HC_CONTROL, OHCI_USB_OPERATIONAL);
		EXPECT_FALSE(InterruptPending());
		usbClock = 64;
		// Writing 0 enables nothing new but makes the controller evaluate its interrupt again. 64
		// clocks since the last raise is still too few; it takes 65.
		Write(HC_INTERRUPT_ENABLE, 0);
		EXPECT_FALSE(InterruptPending());

		usbClock = 65;
		Write(HC_INTERRUPT_ENABLE, 0);
		ASSERT_TRUE(InterruptPending());
		EXPECT_EQ(s_rig->IopEventDelay(IOP_EVENT_USB), 1);
		EXPECT_EQ(usbLastIrqClock, 65u);
		// Running the event is what raises the line, and it also clears the pending state for the
		// next round.
		ASSERT_TRUE(s_rig->RunIopUntilEvent(IOP_EVENT_USB));
		ASSERT_EQ(s_rig->LinesRaised().size(), 1u);
		EXPECT_EQ(s_rig->LinesRaised()[0].line, IOP_LINE_USB);

		// The condition persists: again only 65 clocks after the last raise.
		usbClock = 129;
		// The distance counts from the raise at 65: 129 - 65 = 64 is refused, 130 - 65 = 65 is
		// accepted.
		Write(HC_INTERRUPT_ENABLE, 0);
		EXPECT_FALSE(InterruptPending());
		usbClock = 130;
		Write(HC_INTERRUPT_ENABLE, 0);
		EXPECT_TRUE(InterruptPending());
		ASSERT_TRUE(s_rig->RunIopUntilEvent(IOP_EVENT_USB));

		// Without MIE, or with the status acknowledged, nothing is raised.
		usbClock = 1000;
		// 870 clocks have passed since the last raise, so the throttle is open and the missing
		// master enable alone keeps the line quiet. Setting it again raises at once, because SF is
		// still set.
		Write(HC_INTERRUPT_DISABLE, OHCI_INTR_MIE);
		EXPECT_FALSE(InterruptPending());
		Write(HC_INTERRUPT_ENABLE, OHCI_INTR_MIE);
		EXPECT_TRUE(InterruptPending());
		ASSERT_TRUE(s_rig->RunIopUntilEvent(IOP_EVENT_USB));
		usbClock = 2000;
		Write(HC_INTERRUPT_STATUS, OHCI_INTR_SF);
		EXPECT_FALSE(InterruptPending());
	}

	TEST_F(Ohci, PortRequestsOnAnEmptyPort)
	{
		struct Case
		{
			std::uint32_t written;
			std::uint32_t status;
		};
		// Set requests only report a connect change; power bits still work.
		const Case cases[] = {{OHCI_PORT_PRS, OHCI_PORT_CSC}, {OHCI_PORT_PES, OHCI_PORT_CSC}, {OHCI_PORT_PSS, OHCI_PORT_CSC},
			{OHCI_PORT_PPS, OHCI_PORT_PPS}};
		for (const Case c : cases)
		{
			// The raw field starts without power, since a register read reports PPS even when the
			// field lacks it. That is why both are compared below.
			ohci->ports[0].status = 0;
			ohci->interruptStatus = 0;
			Write(HC_RH_PORT1, c.written);
			EXPECT_EQ(ohci->ports[0].status, c.status) << std::hex << c.written;
			EXPECT_EQ(Read(HC_RH_PORT1), c.status | OHCI_PORT_PPS);
			EXPECT_EQ(Read(HC_INTERRUPT_STATUS), OHCI_INTR_RHSC);
		}
		// Writing it again changes nothing and signals nothing.
		ohci->interruptStatus = 0;
		Write(HC_RH_PORT1, OHCI_PORT_PPS);
		EXPECT_EQ(Read(HC_INTERRUPT_STATUS), 0u);
		// Change bits are write-1-to-clear.
		ohci->ports[0].status = OHCI_PORT_WTC | OHCI_PORT_PPS;
		Write(HC_RH_PORT1, OHCI_PORT_CSC | OHCI_PORT_PRSC);
		// The two bits written are cleared and the other three change bits stay; 0x80000 is the
		// overcurrent change, bit 19.
		EXPECT_EQ(ohci->ports[0].status, OHCI_PORT_PESC | OHCI_PORT_PSSC | 0x80000u | OHCI_PORT_PPS);
		// Clearing port power.
		Write(HC_RH_PORT1, OHCI_PORT_LSDA);
		// Read from the field because the register would show PPS regardless. As a write, the
		// low-speed bit means clear port power.
		EXPECT_EQ(ohci->ports[0].status & OHCI_PORT_PPS, 0u);
	}

	TEST_F(Ohci, AttachSetsConnectAndSpeed)
	{
		UsbTestDevice full(UsbTwoAlternateDescriptors());
		UsbTestDevice low(UsbTwoAlternateDescriptors(), USB_SPEED_MASK_LOW);
		Plug(full, 0);
		EXPECT_EQ(ohci->ports[0].status, OHCI_PORT_CCS | OHCI_PORT_CSC);
		EXPECT_EQ(full.port, &ohci->ports[0].port);
		EXPECT_EQ(full.speed, USB_SPEED_FULL);
		EXPECT_EQ(Read(HC_INTERRUPT_STATUS), OHCI_INTR_RHSC);

		// In Suspend the attach also signals resume detected.
		Write(HC_CONTROL, OHCI_USB_SUSPEND);
		// The first attach already left RHSC set; clearing it makes the next check depend on this
		// attach alone.
		ohci->interruptStatus = 0;
		Plug(low, 1);
		EXPECT_EQ(ohci->ports[1].status, OHCI_PORT_CCS | OHCI_PORT_CSC | OHCI_PORT_LSDA);
		EXPECT_EQ(Read(HC_INTERRUPT_STATUS), OHCI_INTR_RD | OHCI_INTR_RHSC);
		EXPECT_EQ(low.calls, (std::vector<std::string>{"attach"}));
	}

	TEST_F(Ohci, PortResetResetsTheDeviceAndEnablesThePort)
	{
		UsbTestDevice device(UsbTwoAlternateDescriptors());
		Plug(device, 1);
		// The device is connected and has address 0, yet the lookup skips it because its port is
		// not enabled.
		EXPECT_EQ(OhciLocateDevice(*ohci, 0), nullptr);
		// A nonzero address makes the return to 0 by the port reset visible.
		device.address = 3;
		device.calls.clear();
		Write(HC_RH_PORT2, OHCI_PORT_PRS);
		EXPECT_EQ(device.calls, (std::vector<std::string>{"reset"}));
		EXPECT_EQ(device.address, 0);
		EXPECT_EQ(device.state, USB_STATE_DEFAULT);
		// The reset finishes within the register write: PRS is not left set, and the port is
		// already enabled with its reset change reported.
		EXPECT_EQ(ohci->ports[1].status, OHCI_PORT_CCS | OHCI_PORT_CSC | OHCI_PORT_PES | OHCI_PORT_PRSC);
		EXPECT_EQ(OhciLocateDevice(*ohci, 0), &device);
		EXPECT_EQ(OhciLocateDevice(*ohci, 1), nullptr);
		// Clearing the enable (a CCS write) hides it from the lookup.
		Write(HC_RH_PORT2, OHCI_PORT_CCS);
		EXPECT_EQ(ohci->ports[1].status & OHCI_PORT_PES, 0u);
		EXPECT_EQ(OhciLocateDevice(*ohci, 0), nullptr);
		// Suspend and set enable on a connected port.
		Write(HC_RH_PORT2, OHCI_PORT_PES | OHCI_PORT_PSS);
		EXPECT_EQ(ohci->ports[1].status & (OHCI_PORT_PES | OHCI_PORT_PSS), OHCI_PORT_PES | OHCI_PORT_PSS);
	}

	TEST_F(Ohci, DetachCancelsThePacketInFlight)
	{
		UsbTestDevice device(UsbTwoAlternateDescriptors());
		UsbTestDevice other(UsbTwoAlternateDescriptors());
		Plug(device, 0);
		Plug(other, 1);
		Write(HC_RH_PORT1, OHCI_PORT_PRS);
		// Endpoint 1 belongs to a configuration, so one must be selected before a packet can be
		// aimed at it.
		UsbSelectConfiguration(&device, 1);

		device.dataReplies.push_back({UsbReply::Kind::Async, {}});
		UsbInitPacket(&ohci->packet, USB_TOKEN_IN, UsbGetEndpoint(&device, USB_TOKEN_IN, 1), 0, 0x1000, false, false);
		UsbSetPacketBuffer(&ohci->packet, ohci->transferBuffer.data(), 64);
		UsbSubmitPacket(&device, &ohci->packet);
		ASSERT_EQ(ohci->packet.state, USB_PACKET_ASYNC);
		// The packet was submitted by hand and not by a list walk, so the controller has to be
		// told which TD it belongs to. Zero would mean nothing is in flight.
		ohci->inFlightTd = 0x1000;

		// Another device leaving does not touch it.
		ohci->ports[1].port.operations->detach(&ohci->ports[1].port);
		EXPECT_EQ(ohci->inFlightTd, 0x1000u);
		// This port was connected but not reset, so it was not enabled and leaving adds no enable
		// change. Port 1 below was enabled and does gain PESC, while its PRSC is left over from
		// the reset.
		EXPECT_EQ(ohci->ports[1].status, OHCI_PORT_CSC);

		device.calls.clear();
		ohci->interruptStatus = 0;
		ohci->ports[0].port.operations->detach(&ohci->ports[0].port);
		EXPECT_EQ(device.calls, (std::vector<std::string>{"cancel"}));
		EXPECT_EQ(ohci->packet.state, USB_PACKET_CANCELED);
		EXPECT_EQ(ohci->inFlightTd, 0u);
		EXPECT_EQ(ohci->ports[0].status, OHCI_PORT_CSC | OHCI_PORT_PESC | OHCI_PORT_PRSC);
		EXPECT_EQ(Read(HC_INTERRUPT_STATUS), OHCI_INTR_RHSC);
	}

	TEST_F(Ohci, AsyncCompletionMarksThePacketDone)
	{
		UsbTestDevice device(UsbTwoAlternateDescriptors());
		Plug(device, 0);
		Write(HC_RH_PORT1, OHCI_PORT_PRS);
		UsbSelectConfiguration(&device, 1);
		device.dataReplies.push_back({UsbReply::Kind::Async, {}});
		UsbInitPacket(&ohci->packet, USB_TOKEN_IN, UsbGetEndpoint(&device, USB_TOKEN_IN, 1), 0, 0x1000, false, false);
		UsbSetPacketBuffer(&ohci->packet, ohci->transferBuffer.data(), 64);
		UsbSubmitPacket(&device, &ohci->packet);
		ohci->inFlightTd = 0x1000;
		const std::uint8_t bytes[] = {1, 2, 3};
		device.Complete(&ohci->packet, USB_RET_SUCCESS, bytes);
		// The completion is recorded for a later list walk to act on; no list is set up here, so
		// nothing retires the TD.
		EXPECT_TRUE(ohci->inFlightCompleted);
		EXPECT_EQ(ohci->packet.state, USB_PACKET_COMPLETE);
		EXPECT_EQ(ohci->packet.actualLength, 3);
		EXPECT_TRUE(device.inEndpoints[0].queue.empty());
	}

	TEST_F(Ohci, HubStatusWritesAndPower)
	{
		ohci->ports[0].status = OHCI_PORT_CCS | OHCI_PORT_PES | OHCI_PORT_PSS | OHCI_PORT_PRS | OHCI_PORT_PPS;
		ohci->ports[1].status = OHCI_PORT_CCS | OHCI_PORT_PPS;
		// LPS clears the power of every port; the root hub status itself does not change.
		Write(HC_RH_STATUS, OHCI_RHS_LPS);
		// Losing power drops the connect, suspend and reset bits along with PPS, but the enable
		// bit stays.
		EXPECT_EQ(ohci->ports[0].status, OHCI_PORT_PES);
		EXPECT_EQ(ohci->ports[1].status, 0u);
		EXPECT_EQ(Read(HC_INTERRUPT_STATUS), 0u);
		Write(HC_RH_STATUS, OHCI_RHS_LPSC);
		// Power comes back without the connect bit, which the earlier power loss removed.
		EXPECT_EQ(ohci->ports[1].status, OHCI_PORT_PPS);

		Write(HC_RH_STATUS, OHCI_RHS_DRWE);
		EXPECT_EQ(Read(HC_RH_STATUS), OHCI_RHS_DRWE);
		EXPECT_EQ(Read(HC_INTERRUPT_STATUS), OHCI_INTR_RHSC);
		ohci->interruptStatus = 0;
		// With set and clear written together, clear wins. The status changes, so RHSC is
		// signalled again.
		Write(HC_RH_STATUS, OHCI_RHS_DRWE | OHCI_RHS_CRWE);
		EXPECT_EQ(Read(HC_RH_STATUS), 0u);
		EXPECT_EQ(Read(HC_INTERRUPT_STATUS), OHCI_INTR_RHSC);
		ohci->rhStatus = OHCI_RHS_OCIC | OHCI_RHS_DRWE;
		Write(HC_RH_STATUS, OHCI_RHS_OCIC);
		// Writing OCIC clears it, and the remote wakeup enable survives although the written value
		// lacks it: a 0 there does not clear it.
		EXPECT_EQ(Read(HC_RH_STATUS), OHCI_RHS_DRWE);
	}

	TEST_F(Ohci, WakeupResumesASuspendedBus)
	{
		UsbTestDevice device(UsbTwoAlternateDescriptors());
		Plug(device, 0);
		Write(HC_RH_PORT1, OHCI_PORT_PRS);
		Write(HC_RH_PORT1, OHCI_PORT_PSS);
		ohci->interruptStatus = 0;
		UsbPort* port = &ohci->ports[0].port;
		port->operations->wakeup(port);
		// The port leaves suspend and reports the change. The bus was not suspended, so this is
		// signalled as a root hub change.
		EXPECT_EQ(ohci->ports[0].status & (OHCI_PORT_PSS | OHCI_PORT_PSSC), OHCI_PORT_PSSC);
		EXPECT_EQ(Read(HC_INTERRUPT_STATUS), OHCI_INTR_RHSC);

		Write(HC_CONTROL, OHCI_USB_SUSPEND);
		Write(HC_RH_PORT1, OHCI_PORT_PSS);
		ohci->interruptStatus = 0;
		port->operations->wakeup(port);
		EXPECT_EQ(Read(HC_CONTROL) & OHCI_CTL_HCFS, OHCI_USB_RESUME);
		// With the bus itself suspended, resume detected is reported in place of RHSC, even though
		// the port left suspend too.
		EXPECT_EQ(Read(HC_INTERRUPT_STATUS), OHCI_INTR_RD);
	}

	TEST_F(Ohci, BusResetReconnectsAndStopsEndpoints)
	{
		UsbTestDevice device(UsbTwoAlternateDescriptors());
		Plug(device, 1);
		Write(HC_CONTROL, OHCI_USB_OPERATIONAL);
		device.calls.clear();
		Write(HC_CONTROL, OHCI_USB_RESET);
		ASSERT_GE(device.calls.size(), 2u);
		EXPECT_EQ(device.calls[0], "attach");
		EXPECT_EQ(device.calls[1], "reset");
		// One control endpoint plus 15 IN and 15 OUT endpoints make 31, with endpoint 0 stopped
		// first.
		EXPECT_EQ(device.CallsStartingWith("stopped"), 31u);
		EXPECT_EQ(device.calls[2], "stopped 00 0");
		EXPECT_EQ(ohci->eofCountdown, 0u);
		// The device is connected again but its port is not enabled; software must reset the port
		// before the device can be addressed.
		EXPECT_EQ(ohci->ports[1].status, OHCI_PORT_CCS | OHCI_PORT_CSC);
		EXPECT_EQ(Read(OHCI_BASE + 0x48), 0x202u);
	}

	TEST_F(Ohci, DieStopsTheBus)
	{
		Write(HC_CONTROL, OHCI_USB_OPERATIONAL);
		ohci->interruptStatus = 0;
		LogCapture log;
		ohci_die(*ohci);
		EXPECT_EQ(log.lines(), (std::vector<std::string>{"ohci_die: DMA error", ""}));
		EXPECT_EQ(Read(HC_INTERRUPT_STATUS), OHCI_INTR_UE);
		EXPECT_EQ(ohci->eofCountdown, 0u);
		// The state bits still say Operational although the frame countdown has stopped. Writing
		// Operational directly would match the stored state and start nothing, hence the detour
		// through Resume below.
		EXPECT_EQ(Read(HC_CONTROL) & OHCI_CTL_HCFS, OHCI_USB_OPERATIONAL);
		// Software starts it again by writing Operational after another state.
		Write(HC_CONTROL, OHCI_USB_RESUME);
		Write(HC_CONTROL, OHCI_USB_OPERATIONAL);
		EXPECT_EQ(ohci->eofCountdown, 36864u);
	}

	// Works on the machine-wide controller behind UsbController(), not on the fixture's own,
	// because that is the one ResetEEHardware reaches.
	TEST_F(Ohci, EeHardwareResetResetsTheMachineControllerAndClocks)
	{
		UsbWriteRegister32(OHCI_BASE + 0x18, 0x8000);
		UsbWriteRegister32(HC_CONTROL, OHCI_USB_OPERATIONAL);
		ASSERT_NE(UsbController().eofCountdown, 0u);
		usbClock = 500;
		usbRemaining = 3;
		usbLastIrqClock = 100;
		ResetEEHardware();
		// 0 is the Reset state with no lists enabled, unlike the soft reset through HCR, which
		// ends in Suspend.
		EXPECT_EQ(UsbReadRegister32(HC_CONTROL), 0u);
		EXPECT_EQ(UsbReadRegister32(OHCI_BASE + 0x18), 0u);
		EXPECT_EQ(UsbController().eofCountdown, 0u);
		EXPECT_EQ(usbClock, 0u);
		EXPECT_EQ(usbRemaining, 0u);
		EXPECT_EQ(usbLastIrqClock, 0u);
	}
} // namespace kvex::test
