/*
 * Models a USB host controller's registers, root hub and interrupt line as free functions over one
 * OhciController record. Guest accesses come in through OhciReadRegister and OhciWriteRegister,
 * device events through the callbacks in OHCI_PORT_OPERATIONS. Both gather their news as bits in
 * interruptStatus, and OhciRefreshInterrupt decides whether the IOP is told. Entering the
 * operational state starts a frame with OhciStartFrame; from then on OhciEndFrame begins the next
 * one, and OhciHaltBus stops the timer they share. OhciNew has to come first, as it fixes the
 * timing values and ties the ports to their controller.
 */
#include "core/USB/OhciController.h"

#include "core/IOP/IopHw.h"
#include "core/IOP/R3000A.h"
#include "core/USB/OhciFrame.h"
#include "core/USB/UsbClocks.h"

#include "common/Logging.h"

#include <algorithm>
#include <new>

// Zero doubles as the mark that OhciNew has not yet worked out the two timing values.
std::uint64_t OhciFrameLength = 0;
std::uint64_t OhciBitTime = 0;

namespace
{
	constexpr std::uint32_t USB_HZ = 12000000;
	// Interrupts closer together than this (in USB clocks) are held back.
	constexpr std::uint64_t IRQ_THROTTLE_CLOCKS = 65;
	// doneCountdown value meaning no write-back is pending.
	constexpr std::int32_t DONE_NOTHING_PENDING = 7;

	// Byte offsets from base. The port status registers start at REG_RH_PORT_STATUS, one word per
	// port.
	constexpr std::uint32_t REG_REVISION = 0x00;
	constexpr std::uint32_t REG_CONTROL = 0x04;
	constexpr std::uint32_t REG_COMMAND_STATUS = 0x08;
	constexpr std::uint32_t REG_INTERRUPT_STATUS = 0x0C;
	constexpr std::uint32_t REG_INTERRUPT_ENABLE = 0x10;
	constexpr std::uint32_t REG_INTERRUPT_DISABLE = 0x14;
	constexpr std::uint32_t REG_HCCA = 0x18;
	constexpr std::uint32_t REG_PERIOD_CURRENT = 0x1C;
	constexpr std::uint32_t REG_CONTROL_HEAD = 0x20;
	constexpr std::uint32_t REG_CONTROL_CURRENT = 0x24;
	constexpr std::uint32_t REG_BULK_HEAD = 0x28;
	constexpr std::uint32_t REG_BULK_CURRENT = 0x2C;
	constexpr std::uint32_t REG_DONE_HEAD = 0x30;
	constexpr std::uint32_t REG_FM_INTERVAL = 0x34;
	constexpr std::uint32_t REG_FM_REMAINING = 0x38;
	constexpr std::uint32_t REG_FM_NUMBER = 0x3C;
	constexpr std::uint32_t REG_PERIODIC_START = 0x40;
	constexpr std::uint32_t REG_LS_THRESHOLD = 0x44;
	constexpr std::uint32_t REG_RH_DESCRIPTOR_A = 0x48;
	constexpr std::uint32_t REG_RH_DESCRIPTOR_B = 0x4C;
	constexpr std::uint32_t REG_RH_STATUS = 0x50;
	constexpr std::uint32_t REG_RH_PORT_STATUS = 0x54;

	constexpr std::uint32_t REVISION = 0x10;
	constexpr std::uint32_t RH_DESCRIPTOR_A_NPS = 0x200;
	constexpr std::uint32_t RESET_FSMPS = 0x2778;
	// 11999, one less than the 12000 bit times that USB_HZ gives a 1 ms frame.
	constexpr std::uint32_t RESET_FI = 0x2EDF;
	constexpr std::uint32_t RESET_LS_THRESHOLD = 0x628;
	constexpr std::uint32_t PORT_CHANGE_OR_CCS = OHCI_PORT_WTC | OHCI_PORT_CCS;
	// Clearing port power drops these.
	constexpr std::uint32_t PORT_POWERED_BITS = OHCI_PORT_PPS | OHCI_PORT_CCS | OHCI_PORT_PSS | OHCI_PORT_PRS;

	// The cast holds only for ports whose owner was set by OhciNew.
	OhciController& ControllerOf(UsbPort* port) { return *static_cast<OhciController*>(port->owner); }
	OhciPort& OhciPortOf(UsbPort* port) { return ControllerOf(port).ports[static_cast<std::size_t>(port->index)]; }

	// The state bits stay in place, unshifted, so the result compares directly with the OHCI_USB_
	// constants.
	std::uint32_t BusState(const OhciController& ohci) { return ohci.control & OHCI_CTL_HCFS; }

	// Leaves the state bits in control alone; a caller that wants another bus state sets it
	// itself.
	void OhciHaltBus(OhciController& ohci) { ohci.eofCountdown = 0; }

	void OhciRefreshInterrupt(OhciController& ohci)
	{
		if ((ohci.interruptEnable & OHCI_INTR_MIE) == 0 || (ohci.interruptStatus & ohci.interruptEnable) == 0)
			return;
		// The unsigned difference stays right when the clock wraps. After an interrupt at clock
		// 1000, a call at 1064 returns here and one at 1065 passes. The status bits stay set, so a
		// later call can still raise the interrupt.
		if (usbClock - usbLastIrqClock < IRQ_THROTTLE_CLOCKS)
			return;
		ScheduleIopUsbEvent(1);
		usbLastIrqClock = usbClock;
	}

	// The fields a soft and a hard reset both set.
	void ResetOperationalRegisters(OhciController& ohci)
	{
		// With no list enables remembered, the next OhciEndFrame does not take the reset for a
		// list being switched off.
		ohci.previousControl = 0;
		// Also clears HCR, which shows the guest that a soft reset has finished.
		ohci.commandStatus = 0;
		ohci.interruptStatus = 0;
		ohci.interruptEnable = OHCI_INTR_MIE;
		ohci.hcca = 0;
		ohci.controlHead = ohci.controlCurrent = 0;
		ohci.bulkHead = ohci.bulkCurrent = 0;
		ohci.periodCurrent = 0;
		ohci.doneHead = 0;
		ohci.doneCountdown = DONE_NOTHING_PENDING;
		ohci.frameInterval = {RESET_FSMPS, false, RESET_FI, false};
		ohci.frameNumber = 0;
		ohci.periodicStart = 0;
		ohci.lsThreshold = RESET_LS_THRESHOLD;
	}

	// Keeps the IR bit and the root hub with its port states; OhciHardReset resets those too.
	void OhciSoftReset(OhciController& ohci)
	{
		OhciHaltBus(ohci);
		ohci.control = (ohci.control & OHCI_CTL_IR) | OHCI_USB_SUSPEND;
		ResetOperationalRegisters(ohci);
	}

	void OhciResetRootHub(OhciController& ohci)
	{
		OhciHaltBus(ohci);
		// The port count sits in the low bits: two ports give 0x202.
		ohci.rhDescriptorA = static_cast<std::uint32_t>(ohci.portCount) | RH_DESCRIPTOR_A_NPS;
		ohci.rhDescriptorB = 0;
		ohci.rhStatus = 0;
		for (std::int32_t i = 0; i < ohci.portCount; i++)
		{
			OhciPort& port = ohci.ports[static_cast<std::size_t>(i)];
			// Cleared before the device is reset, so that bits a port callback sets during that
			// reset are not wiped.
			port.status = 0;
			if (port.port.device && port.port.device->attached)
				UsbResetPort(&port.port);
		}
		OhciCancelInFlight(ohci);
		OhciStopAllEndpoints(ohci);
	}

	// Acts only when the state bits change, so rewriting the operational state does not restart
	// the running frame. Changed list enables are picked up later, when OhciEndFrame compares
	// control with previousControl.
	void OhciWriteControl(OhciController& ohci, std::uint32_t value)
	{
		const std::uint32_t oldState = BusState(ohci);
		ohci.control = value;
		const std::uint32_t newState = BusState(ohci);
		if (oldState == newState)
			return;
		switch (newState)
		{
			case OHCI_USB_RESET:
				OhciResetRootHub(ohci);
				return;
			case OHCI_USB_RESUME:
				break;
			case OHCI_USB_OPERATIONAL:
				OhciStartFrame(ohci);
				break;
			case OHCI_USB_SUSPEND:
				OhciHaltBus(ohci);
				// No frames start while suspended, so a start of frame still waiting to be
				// reported is dropped before the refresh below.
				ohci.interruptStatus &= ~OHCI_INTR_SF;
				break;
		}
		OhciRefreshInterrupt(ohci);
	}

	// Treats the written value as a set of commands, not as new contents. Ones in the WTC bits
	// clear those change bits, CCS clears PES, LSDA switches power off, and the other tested bits
	// request a set. With old status 0x10003, writing 0x10000 leaves 0x3, while writing 0x1 leaves
	// 0x10001. RHSC is signalled only if the final status differs from the old one.
	void OhciWritePortStatus(OhciController& ohci, OhciPort& port, std::uint32_t value)
	{
		const std::uint32_t old = port.status;
		std::uint32_t status = old & ~(value & OHCI_PORT_WTC);
		if (value & OHCI_PORT_CCS)
			status &= ~OHCI_PORT_PES;
		if (value & PORT_CHANGE_OR_CCS)
			port.status = status;

		// The set requests take effect only on a connected port; otherwise they report a change.
		auto setIfConnected = [&](std::uint32_t bit) {
			if (port.status & OHCI_PORT_CCS)
				port.status |= bit;
			else
				port.status |= OHCI_PORT_CSC;
		};
		if (value & OHCI_PORT_PES)
			setIfConnected(OHCI_PORT_PES);
		if (value & OHCI_PORT_PSS)
			setIfConnected(OHCI_PORT_PSS);
		if (value & OHCI_PORT_PRS)
		{
			// Must be sampled before PRS is set below, or a new reset would look like one already
			// running.
			const bool wasResetting = (port.status & OHCI_PORT_PRS) != 0;
			setIfConnected(OHCI_PORT_PRS);
			if ((port.status & OHCI_PORT_CCS) && !wasResetting)
			{
				// The reset finishes within this write: PRS drops again at once, and PES and PRSC
				// report it as done.
				UsbResetDevice(port.port.device);
				port.status &= ~OHCI_PORT_PRS;
				port.status |= OHCI_PORT_PES | OHCI_PORT_PRSC;
			}
		}
		if (value & OHCI_PORT_LSDA)
			port.status &= ~PORT_POWERED_BITS;
		// Tested after the power-off request, so a write with both bits ends with PPS set but the
		// other powered bits still dropped.
		if (value & OHCI_PORT_PPS)
			port.status |= OHCI_PORT_PPS;
		if (port.status != old)
			OhciSignal(ohci, OHCI_INTR_RHSC);
	}

	// Written bits are commands here too; LPS and LPSC switch the power of all the controller's
	// ports together.
	void OhciWriteHubStatus(OhciController& ohci, std::uint32_t value)
	{
		const std::uint32_t old = ohci.rhStatus;
		if (value & OHCI_RHS_OCIC)
			ohci.rhStatus &= ~OHCI_RHS_OCIC;
		for (std::int32_t i = 0; i < ohci.portCount; i++)
		{
			OhciPort& port = ohci.ports[static_cast<std::size_t>(i)];
			if (value & OHCI_RHS_LPS)
				port.status &= ~PORT_POWERED_BITS;
			if (value & OHCI_RHS_LPSC)
				port.status |= OHCI_PORT_PPS;
		}
		if (value & OHCI_RHS_DRWE)
			ohci.rhStatus |= OHCI_RHS_DRWE;
		// Handled after DRWE, so a write carrying both bits leaves DRWE clear.
		if (value & OHCI_RHS_CRWE)
			ohci.rhStatus &= ~OHCI_RHS_DRWE;
		if (ohci.rhStatus != old)
			OhciSignal(ohci, OHCI_INTR_RHSC);
	}

	// Packs fi into bits 0 to 13, fsmps into bits 16 to 30 and fit into bit 31; the reset values
	// read as 0x27782EDF.
	std::uint32_t ReadFrameInterval(const OhciFrameInterval& fi)
	{
		return (fi.fi & 0x3FFF) | ((fi.fsmps & 0x7FFF) << 16) | (fi.fit ? 0x80000000u : 0);
	}

	// Leaves frt alone: it takes over fit at the end of a frame, which shows the guest that the
	// new interval is in use.
	void WriteFrameInterval(OhciFrameInterval& fi, std::uint32_t value)
	{
		fi.fi = value & 0x3FFF;
		fi.fsmps = (value >> 16) & 0x7FFF;
		fi.fit = (value & 0x80000000u) != 0;
	}

	void OhciOnAttach(UsbPort* usbPort)
	{
		OhciController& ohci = ControllerOf(usbPort);
		OhciPort& port = OhciPortOf(usbPort);
		const std::uint32_t old = port.status;
		usbPort->device->port = usbPort;
		port.status |= OHCI_PORT_CCS | OHCI_PORT_CSC;
		if (usbPort->device->speed == USB_SPEED_LOW)
			port.status |= OHCI_PORT_LSDA;
		else
			port.status &= ~OHCI_PORT_LSDA;
		// Plugging in on a suspended bus is reported as a resume request, but the change of state
		// is left to the guest.
		if (BusState(ohci) == OHCI_USB_SUSPEND)
			OhciSignal(ohci, OHCI_INTR_RD);
		if (port.status != old)
			OhciSignal(ohci, OHCI_INTR_RHSC);
	}

	void OhciOnDetach(UsbPort* usbPort)
	{
		OhciController& ohci = ControllerOf(usbPort);
		OhciPort& port = OhciPortOf(usbPort);
		const std::uint32_t old = port.status;
		const USBPacket& packet = ohci.packet;
		// Withdraws the pending transfer only if it belongs to the departing device; one for a
		// device on another port goes on.
		if (ohci.inFlightTd != 0 && (packet.state == USB_PACKET_QUEUED || packet.state == USB_PACKET_ASYNC) &&
			packet.endpoint && packet.endpoint->device == usbPort->device)
		{
			OhciCancelInFlight(ohci);
		}
		if (port.status & OHCI_PORT_CCS)
		{
			port.status &= ~OHCI_PORT_CCS;
			port.status |= OHCI_PORT_CSC;
		}
		if (port.status & OHCI_PORT_PES)
		{
			port.status &= ~OHCI_PORT_PES;
			port.status |= OHCI_PORT_PESC;
		}
		if (port.status != old)
			OhciSignal(ohci, OHCI_INTR_RHSC);
	}

	void OhciOnWakeup(UsbPort* usbPort)
	{
		OhciController& ohci = ControllerOf(usbPort);
		OhciPort& port = OhciPortOf(usbPort);
		std::uint32_t bits = 0;
		if (port.status & OHCI_PORT_PSS)
		{
			port.status |= OHCI_PORT_PSSC;
			port.status &= ~OHCI_PORT_PSS;
			bits = OHCI_INTR_RHSC;
		}
		// On a suspended bus RD replaces RHSC instead of joining it. The guest still finds PSSC in
		// the port status.
		if (BusState(ohci) == OHCI_USB_SUSPEND)
		{
			ohci.control = (ohci.control & ~OHCI_CTL_HCFS) | OHCI_USB_RESUME;
			bits = OHCI_INTR_RD;
		}
		OhciSignal(ohci, bits);
	}

	// The flag has to be set before the walk, because OhciRunGeneralTd stops at the pending TD
	// while it is clear. If the walk does not reach that TD, the flag stays set and a later walk
	// finishes it.
	void OhciOnPacketComplete(UsbPort* usbPort, USBPacket*)
	{
		OhciController& ohci = ControllerOf(usbPort);
		ohci.inFlightCompleted = true;
		OhciServeControlAndBulk(ohci, true);
	}

	constexpr UsbPortOperations OHCI_PORT_OPERATIONS = {OhciOnAttach, OhciOnDetach, OhciOnWakeup, OhciOnPacketComplete};
} // namespace

std::unique_ptr<OhciController> OhciNew(std::uint32_t base, std::int32_t portCount)
{
	std::unique_ptr<OhciController> ohci(new (std::nothrow) OhciController());
	if (!ohci)
		return nullptr;
	if (OhciFrameLength == 0)
	{
		OhciFrameLength = IOP_CLOCK_HZ / 1000;
		// At least 1, since OhciFrameRemaining divides by it. A 36 MHz clock, for example, would
		// give 3 cycles per bit and 36000 per frame.
		OhciBitTime = IOP_CLOCK_HZ < USB_HZ ? 1 : IOP_CLOCK_HZ / USB_HZ;
	}
	ohci->base = base;
	// Capped at the size of the ports array, which the loops over portCount index without a
	// further check.
	ohci->portCount = std::min<std::int32_t>(portCount, OHCI_MAX_PORTS);
	for (std::int32_t i = 0; i < ohci->portCount; i++)
	{
		UsbPort& port = ohci->ports[static_cast<std::size_t>(i)].port;
		port.speedMask = USB_SPEED_MASK_LOW | USB_SPEED_MASK_FULL;
		port.operations = &OHCI_PORT_OPERATIONS;
		// A raw pointer to the heap record: it stays good when the unique_ptr is moved, but not if
		// the record itself were copied elsewhere.
		port.owner = ohci.get();
		port.index = i;
	}
	// Comes after portCount is set, because the root hub reset builds descriptor A from it and
	// loops over that many ports.
	OhciHardReset(*ohci);
	return ohci;
}

std::uint32_t OhciReadRegister(OhciController& ohci, std::uint32_t address)
{
	// An address below base wraps to a huge offset, matches no register and reads as all ones.
	const std::uint32_t offset = address - ohci.base;
	if (offset & 3)
		return 0xFFFFFFFF;
	switch (offset)
	{
		case REG_REVISION: return REVISION;
		case REG_CONTROL: return ohci.control;
		case REG_COMMAND_STATUS: return ohci.commandStatus;
		case REG_INTERRUPT_STATUS: return ohci.interruptStatus;
		// Both registers read back the one enable mask; they differ only on writes, where one sets
		// bits and the other clears them.
		case REG_INTERRUPT_ENABLE:
		case REG_INTERRUPT_DISABLE: return ohci.interruptEnable;
		case REG_HCCA: return ohci.hcca;
		case REG_PERIOD_CURRENT: return ohci.periodCurrent;
		case REG_CONTROL_HEAD: return ohci.controlHead;
		case REG_CONTROL_CURRENT: return ohci.controlCurrent;
		case REG_BULK_HEAD: return ohci.bulkHead;
		case REG_BULK_CURRENT: return ohci.bulkCurrent;
		case REG_DONE_HEAD: return ohci.doneHead;
		case REG_FM_INTERVAL: return ReadFrameInterval(ohci.frameInterval);
		case REG_FM_REMAINING: return OhciFrameRemaining(ohci);
		case REG_FM_NUMBER: return ohci.frameNumber;
		case REG_PERIODIC_START: return ohci.periodicStart;
		case REG_LS_THRESHOLD: return ohci.lsThreshold;
		case REG_RH_DESCRIPTOR_A: return ohci.rhDescriptorA;
		case REG_RH_DESCRIPTOR_B: return ohci.rhDescriptorB;
		case REG_RH_STATUS: return ohci.rhStatus;
		default: break;
	}
	const std::uint32_t port = (offset - REG_RH_PORT_STATUS) / 4;
	// Ports read as powered whatever the stored bit says, in line with the NPS bit in descriptor
	// A. Offset 0x58 is port 1.
	if (offset >= REG_RH_PORT_STATUS && port < static_cast<std::uint32_t>(ohci.portCount))
		return ohci.ports[port].status | OHCI_PORT_PPS;
	return 0xFFFFFFFF;
}

void OhciWriteRegister(OhciController& ohci, std::uint32_t address, std::uint32_t value)
{
	const std::uint32_t offset = address - ohci.base;
	if (offset & 3)
	{
		Logging::InfoWarningPrintf("usb-ohci: Mis-aligned write\n");
		return;
	}
	switch (offset)
	{
		case REG_CONTROL:
			OhciWriteControl(ohci, value);
			return;
		// Writes can only add bits. CLF and BLF go away when OhciServeControlAndBulk finds a list
		// idle, or on a reset.
		case REG_COMMAND_STATUS:
			// The ownership-change request bits are not implemented.
			ohci.commandStatus |= value & ~0xC0u;
			if (ohci.commandStatus & OHCI_STATUS_HCR)
				OhciSoftReset(ohci);
			return;
		// Writing ones acknowledges those bits. The refresh then raises the interrupt again if
		// other enabled bits remain.
		case REG_INTERRUPT_STATUS:
			ohci.interruptStatus &= ~value;
			OhciRefreshInterrupt(ohci);
			return;
		case REG_INTERRUPT_ENABLE:
			ohci.interruptEnable |= value;
			OhciRefreshInterrupt(ohci);
			return;
		case REG_INTERRUPT_DISABLE:
			ohci.interruptEnable &= ~value;
			OhciRefreshInterrupt(ohci);
			return;
		// The low bits are dropped to keep the structures aligned: 256 bytes for the HCCA, 16 for
		// the list pointers below.
		case REG_HCCA: ohci.hcca = value & 0xFFFFFF00; return;
		case REG_CONTROL_HEAD: ohci.controlHead = value & 0xFFFFFFF0; return;
		case REG_CONTROL_CURRENT: ohci.controlCurrent = value & 0xFFFFFFF0; return;
		case REG_BULK_HEAD: ohci.bulkHead = value & 0xFFFFFFF0; return;
		case REG_BULK_CURRENT: ohci.bulkCurrent = value & 0xFFFFFFF0; return;
		case REG_FM_INTERVAL: WriteFrameInterval(ohci.frameInterval, value); return;
		case REG_PERIODIC_START: ohci.periodicStart = value & 0xFFFF; return;
		case REG_LS_THRESHOLD: ohci.lsThreshold = value & 0xFFFF; return;
		case REG_RH_STATUS: OhciWriteHubStatus(ohci, value); return;
		case REG_REVISION:
		case REG_PERIOD_CURRENT:
		case REG_DONE_HEAD:
		case REG_FM_REMAINING:
		case REG_FM_NUMBER:
		case REG_RH_DESCRIPTOR_A:
		case REG_RH_DESCRIPTOR_B:
			return;
		default: break;
	}
	const std::uint32_t port = (offset - REG_RH_PORT_STATUS) / 4;
	if (offset >= REG_RH_PORT_STATUS && port < static_cast<std::uint32_t>(ohci.portCount))
		OhciWritePortStatus(ohci, ohci.ports[port], value);
}

void OhciHardReset(OhciController& ohci)
{
	OhciHaltBus(ohci);
	// Zero is also OHCI_USB_RESET, so the controller comes up in the reset state.
	ohci.control = 0;
	ResetOperationalRegisters(ohci);
	OhciResetRootHub(ohci);
}

std::uint32_t OhciFrameRemaining(const OhciController& ohci)
{
	const std::uint32_t frt = ohci.frameInterval.frt ? 0x80000000u : 0;
	const std::uint64_t elapsed = usbClock - ohci.sofClock;
	if (BusState(ohci) != OHCI_USB_OPERATIONAL || elapsed >= OhciFrameLength)
		return frt;
	// With 3 cycles per bit, 3000 elapsed cycles are 1000 bits, and an fi of 11999 leaves 10999.
	// The cut to 16 bits keeps the difference out of the frt bit.
	const std::uint32_t bits = static_cast<std::uint32_t>(elapsed) / static_cast<std::uint32_t>(OhciBitTime);
	return frt | static_cast<std::uint16_t>(ohci.frameInterval.fi - bits);
}

void OhciSignal(OhciController& ohci, std::uint32_t bits)
{
	ohci.interruptStatus |= bits;
	OhciRefreshInterrupt(ohci);
}

void OhciStartFrame(OhciController& ohci)
{
	ohci.sofClock = usbClock;
	ohci.eofCountdown = OhciFrameLength;
	OhciSignal(ohci, OHCI_INTR_SF);
}

// The TD itself stays at the head of its ED's queue in guest memory, so it is offered again if
// that queue is served later.
void OhciCancelInFlight(OhciController& ohci)
{
	if (ohci.inFlightTd == 0)
		return;
	UsbCancelPacket(&ohci.packet);
	ohci.inFlightTd = 0;
	// A packet may have completed while no walk could finish its TD: its completion goes with
	// it, or the next transfer to go async would be finished with a result it does not have yet.
	ohci.inFlightCompleted = false;
}

void OhciStopAllEndpoints(OhciController& ohci)
{
	for (std::int32_t i = 0; i < ohci.portCount; i++)
	{
		USBDevice* device = ohci.ports[static_cast<std::size_t>(i)].port.device;
		if (!device || !device->attached || !device->endpointStopped)
			continue;
		device->endpointStopped(device, &device->controlEndpoint);
		for (std::uint32_t e = 0; e < USB_MAX_ENDPOINTS; e++)
		{
			device->endpointStopped(device, &device->inEndpoints[e]);
			device->endpointStopped(device, &device->outEndpoints[e]);
		}
	}
}

// UE stays set until the guest clears it or a reset does, and until then OhciEndFrame returns
// early. The state bits do not change, so the guest must leave the operational state and enter it
// again to restart frames.
void ohci_die(OhciController& ohci)
{
	Logging::InfoWarningPrintf("ohci_die: DMA error\n");
	OhciSignal(ohci, OHCI_INTR_UE);
	OhciHaltBus(ohci);
}

// Ports without PES are skipped, so devices sharing an address can be told apart by enabling one
// port at a time.
USBDevice* OhciLocateDevice(OhciController& ohci, std::uint8_t address)
{
	for (std::int32_t i = 0; i < ohci.portCount; i++)
	{
		OhciPort& port = ohci.ports[static_cast<std::size_t>(i)];
		if ((port.status & OHCI_PORT_PES) == 0)
			continue;
		if (USBDevice* device = UsbLookupDevice(&port.port, address))
			return device;
	}
	return nullptr;
}
