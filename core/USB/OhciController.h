#pragma once

#include "core/USB/UsbDevice.h"

#include <array>
#include <cstdint>
#include <memory>

// The OHCI (Release 1.0a) host controller the IOP reaches USB through: its registers, the root
// hub with its ports, the start of frame and the frame counter, and the interrupt to the IOP.
// Only the IOP thread touches it.

inline constexpr std::uint32_t OHCI_BASE = 0x1F801600;
inline constexpr std::uint32_t OHCI_MAX_PORTS = 15;
inline constexpr std::uint32_t OHCI_TRANSFER_BUFFER_SIZE = 8192;

// HcControl.
inline constexpr std::uint32_t OHCI_CTL_PLE = 0x4;
inline constexpr std::uint32_t OHCI_CTL_CLE = 0x10;
inline constexpr std::uint32_t OHCI_CTL_BLE = 0x20;
inline constexpr std::uint32_t OHCI_CTL_HCFS = 0xC0;
inline constexpr std::uint32_t OHCI_CTL_IR = 0x100;
inline constexpr std::uint32_t OHCI_USB_RESET = 0x00;
inline constexpr std::uint32_t OHCI_USB_RESUME = 0x40;
inline constexpr std::uint32_t OHCI_USB_OPERATIONAL = 0x80;
inline constexpr std::uint32_t OHCI_USB_SUSPEND = 0xC0;

// HcCommandStatus.
inline constexpr std::uint32_t OHCI_STATUS_HCR = 0x1;
inline constexpr std::uint32_t OHCI_STATUS_CLF = 0x2;
inline constexpr std::uint32_t OHCI_STATUS_BLF = 0x4;

// HcInterruptStatus and HcInterruptEnable.
inline constexpr std::uint32_t OHCI_INTR_WDH = 0x2;
inline constexpr std::uint32_t OHCI_INTR_SF = 0x4;
inline constexpr std::uint32_t OHCI_INTR_RD = 0x8;
inline constexpr std::uint32_t OHCI_INTR_UE = 0x10;
inline constexpr std::uint32_t OHCI_INTR_RHSC = 0x40;
inline constexpr std::uint32_t OHCI_INTR_MIE = 0x80000000;

// HcRhPortStatus.
inline constexpr std::uint32_t OHCI_PORT_CCS = 0x1;
inline constexpr std::uint32_t OHCI_PORT_PES = 0x2;
inline constexpr std::uint32_t OHCI_PORT_PSS = 0x4;
inline constexpr std::uint32_t OHCI_PORT_PRS = 0x10;
inline constexpr std::uint32_t OHCI_PORT_PPS = 0x100;
inline constexpr std::uint32_t OHCI_PORT_LSDA = 0x200;
inline constexpr std::uint32_t OHCI_PORT_CSC = 0x10000;
inline constexpr std::uint32_t OHCI_PORT_PESC = 0x20000;
inline constexpr std::uint32_t OHCI_PORT_PSSC = 0x40000;
inline constexpr std::uint32_t OHCI_PORT_PRSC = 0x100000;
inline constexpr std::uint32_t OHCI_PORT_WTC = 0x1F0000;

// HcRhStatus.
inline constexpr std::uint32_t OHCI_RHS_LPS = 0x1;
inline constexpr std::uint32_t OHCI_RHS_DRWE = 0x8000;
inline constexpr std::uint32_t OHCI_RHS_LPSC = 0x10000;
inline constexpr std::uint32_t OHCI_RHS_OCIC = 0x20000;
inline constexpr std::uint32_t OHCI_RHS_CRWE = 0x80000000;

// HcFmInterval as stored.
struct OhciFrameInterval
{
	std::uint32_t fsmps = 0; // 15 bits
	bool fit = false;
	std::uint32_t fi = 0; // 14 bits
	bool frt = false;
};

// A root-hub port: the device core's port and its HcRhPortStatus.
struct OhciPort
{
	UsbPort port;
	std::uint32_t status = 0;
};

struct OhciController
{
	std::uint32_t base = 0;
	std::int32_t portCount = 0;
	std::uint64_t eofCountdown = 0;
	// usbClock at the last start of frame; compared by difference, as the clock wraps.
	std::uint64_t sofClock = 0;
	std::uint32_t control = 0;
	std::uint32_t commandStatus = 0;
	std::uint32_t interruptStatus = 0;
	std::uint32_t interruptEnable = 0;
	std::uint32_t hcca = 0;
	std::uint32_t controlHead = 0;
	std::uint32_t controlCurrent = 0;
	std::uint32_t bulkHead = 0;
	std::uint32_t bulkCurrent = 0;
	std::uint32_t periodCurrent = 0;
	std::uint32_t doneHead = 0;
	std::int32_t doneCountdown = 0;
	OhciFrameInterval frameInterval;
	std::uint16_t frameNumber = 0;
	std::uint16_t spare = 0;
	std::uint32_t periodicStart = 0;
	std::uint32_t lsThreshold = 0;
	std::uint32_t rhDescriptorA = 0;
	std::uint32_t rhDescriptorB = 0;
	std::uint32_t rhStatus = 0;
	std::array<OhciPort, OHCI_MAX_PORTS> ports;
	std::uint32_t previousControl = 0;
	USBPacket packet;
	std::array<std::uint8_t, OHCI_TRANSFER_BUFFER_SIZE> transferBuffer{};
	std::uint32_t inFlightTd = 0;
	bool inFlightCompleted = false;
};

// Timing in IOP cycles, set by the first OhciNew from the IOP clock.
extern std::uint64_t OhciFrameLength;
extern std::uint64_t OhciBitTime;

// Null when the record cannot be made.
std::unique_ptr<OhciController> OhciNew(std::uint32_t base, std::int32_t portCount);

std::uint32_t OhciReadRegister(OhciController& ohci, std::uint32_t address);
void OhciWriteRegister(OhciController& ohci, std::uint32_t address, std::uint32_t value);

void OhciHardReset(OhciController& ohci);
std::uint32_t OhciFrameRemaining(const OhciController& ohci);
void OhciSignal(OhciController& ohci, std::uint32_t bits);
void OhciStartFrame(OhciController& ohci);
void OhciCancelInFlight(OhciController& ohci);
void OhciStopAllEndpoints(OhciController& ohci);
// An unrecoverable error: logged, UE signalled, the bus stopped until software starts it again.
void ohci_die(OhciController& ohci);
USBDevice* OhciLocateDevice(OhciController& ohci, std::uint8_t address);
