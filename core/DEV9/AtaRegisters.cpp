// The ATA device's task file: register reads and writes, the resets, the completion steps every
// command shares and the 28/48-bit addressing with its range checks.
#include "core/DEV9/AtaConstants.h"
#include "core/DEV9/AtaDevice.h"
#include "core/DEV9/Dev9.h"
#include "core/DEV9/Dev9State.h"

#include "core/Config/OlvixConfig.h"

#include "common/Logging.h"

namespace
{
	// What a status read gives while the hard disk is off in the settings.
	constexpr std::uint16_t STATUS_HDD_DISABLED = 0xff7f;
	// Status bits kept by a command's start (DRDY, DSC, CORR, IDX), a reset, entering busy, an
	// abort and a failed range check.
	constexpr std::uint8_t STATUS_KEEP_ON_BEGIN = 0x56;
	constexpr std::uint8_t STATUS_KEEP_ON_RESET = 0x32;
	constexpr std::uint8_t STATUS_KEEP_ON_BUSY = 0x3f;
	constexpr std::uint8_t STATUS_KEEP_ON_ABORT = 0x7e;
	constexpr std::uint8_t STATUS_KEEP_ON_RANGE_FAIL = 0xee;

	// Lowers only the line in the SPEED status; m_interruptPending is left alone, so a hidden
	// interrupt can be raised again later.
	void ClearAtaInterruptLine()
	{
		dev9.intrStat &= static_cast<std::uint16_t>(~SPD_INTR_ATA);
	}
} // namespace

AtaDevice::AtaDevice()
{
	// The queue starts as the single empty node that its list form requires, with head and tail
	// both pointing at it.
	m_queueHead = new HddWriteRequest;
	m_queueTail.store(m_queueHead);
	// Set before FinishReset, whose masks keep DSC, so the device starts with DRDY and DSC set
	// (0x50).
	m_status = AtaStatus::DSC;
	FinishReset(false);
	m_interruptsEnabled = false;
}

bool AtaDevice::DriveOneSelected() const
{
	return (m_device & ATA_DEVICE_DRIVE_ONE) != 0;
}

bool AtaDevice::LbaMode() const
{
	return (m_device & ATA_DEVICE_LBA) != 0;
}

std::uint16_t AtaDevice::ReadRegister(std::uint32_t address, int width)
{
	// Only drive 0 exists, so with drive 1 selected these registers read 0. With m_hobRead set,
	// the byte written before the current one is returned, which gives access to the upper half of
	// 48-bit values.
	const auto taskFile = [this](std::uint8_t current, std::uint8_t previous) -> std::uint16_t {
		if (DriveOneSelected())
			return 0;
		return m_hobRead ? previous : current;
	};
	switch (address)
	{
		case AtaRegister::DATA:
			if (width == 8)
				Logging::InfoErrorPrintf("DEV9:ATA : ATA_R_DATA 8bit read???, Active %s", DriveOneSelected() ? "False" : "True");
			return ReadPioData();
		case AtaRegister::ERROR_FEATURES: return DriveOneSelected() ? 0 : m_error;
		case AtaRegister::SECTOR_COUNT: return taskFile(m_sectorCount, m_sectorCountPrevious);
		case AtaRegister::LBA_LOW: return taskFile(m_lbaLow, m_lbaLowPrevious);
		case AtaRegister::LBA_MID: return taskFile(m_lbaMid, m_lbaMidPrevious);
		case AtaRegister::LBA_HIGH: return taskFile(m_lbaHigh, m_lbaHighPrevious);
		case AtaRegister::DEVICE: return m_device;
		case AtaRegister::STATUS_COMMAND: return ReadStatus(false);
		case AtaRegister::CONTROL: return ReadStatus(true);
		default:
			Logging::InfoErrorPrintf("DEV9: ATA: Unknown %dbit read at address %x", width, address);
			return 0xff;
	}
}

// The normal status read acknowledges the interrupt, while the alternate one has no side effects.
// The acknowledgement comes first, so it happens even if the disk is disabled or drive 1 is
// selected.
std::uint16_t AtaDevice::ReadStatus(bool alternate)
{
	if (!alternate)
	{
		m_interruptPending = false;
		ClearAtaInterruptLine();
	}
	if (!CurrentConfig.DEV9.HddEnable)
		return STATUS_HDD_DISABLED;
	if (DriveOneSelected())
		return 0;
	std::uint8_t status = m_status;
	if (m_seekOverride != 0)
	{
		// The override replaces DSC in what is read without touching m_status: with -1, a status
		// of 0x51 reads as 0x41. It lasts until one normal status read has used it.
		status = static_cast<std::uint8_t>((status & ~AtaStatus::DSC) | (m_seekOverride > 0 ? AtaStatus::DSC : 0));
		if (!alternate)
			m_seekOverride = 0;
	}
	return status;
}

void AtaDevice::WriteRegister(std::uint32_t address, std::uint16_t value, int width)
{
	// While busy or transferring, the task file must not change under the running command. Command
	// and control writes still pass, so the guest can reset a busy drive.
	if ((m_status & (AtaStatus::BSY | AtaStatus::DRQ)) && address != AtaRegister::STATUS_COMMAND && address != AtaRegister::CONTROL)
	{
		Logging::InfoErrorPrintf("DEV9: ATA: DEVICE BUSY, DROPPING WRITE");
		return;
	}
	const auto taskFile = [this, value](std::uint8_t& current, std::uint8_t& previous) {
		m_hobRead = false;
		// Each register is two bytes deep: writing 0x12 and then 0x34 leaves 0x12 as previous and
		// 0x34 as current. 48-bit commands take their upper bytes from the previous values.
		previous = current;
		current = static_cast<std::uint8_t>(value);
	};
	switch (address)
	{
		case AtaRegister::ERROR_FEATURES: taskFile(m_features, m_featuresPrevious); break;
		case AtaRegister::SECTOR_COUNT: taskFile(m_sectorCount, m_sectorCountPrevious); break;
		case AtaRegister::LBA_LOW: taskFile(m_lbaLow, m_lbaLowPrevious); break;
		case AtaRegister::LBA_MID: taskFile(m_lbaMid, m_lbaMidPrevious); break;
		case AtaRegister::LBA_HIGH: taskFile(m_lbaHigh, m_lbaHighPrevious); break;
		case AtaRegister::DEVICE: WriteDevice(static_cast<std::uint8_t>(value)); break;
		case AtaRegister::STATUS_COMMAND:
			m_command = value;
			m_hobRead = false;
			// The old interrupt is cleared before the command runs, because a command may finish
			// inside ExecuteCommand and signal its own.
			m_interruptPending = false;
			ClearAtaInterruptLine();
			ExecuteCommand(value);
			break;
		case AtaRegister::CONTROL: WriteControl(value); break;
		default:
			Logging::InfoErrorPrintf("DEV9: ATA: Unknown %dbit write at address %x, value %x", width, address, value);
			break;
	}
}

// Selecting drive 1 hides drive 0's interrupt line, but m_interruptPending survives. Coming back
// to drive 0 raises the line again if the interrupt was never acknowledged.
void AtaDevice::WriteDevice(std::uint8_t value)
{
	const bool wasDriveOne = DriveOneSelected();
	const bool nowDriveOne = (value & ATA_DEVICE_DRIVE_ONE) != 0;
	if (nowDriveOne && !wasDriveOne)
		ClearAtaInterruptLine();
	else if (!nowDriveOne && wasDriveOne && m_interruptsEnabled && m_interruptPending)
		Dev9RaiseInterrupt(SPD_INTR_ATA, 1);
	m_device = value;
}

void AtaDevice::WriteControl(std::uint16_t value)
{
	if (value & ATA_CONTROL_NIEN)
	{
		ClearAtaInterruptLine();
		m_interruptsEnabled = false;
	}
	else
	{
		// Delivers an interrupt that was signalled while disabled. The test must precede the
		// assignment below, as it fires only on the change from disabled to enabled.
		if (!DriveOneSelected() && !m_interruptsEnabled && m_interruptPending)
			Dev9RaiseInterrupt(SPD_INTR_ATA, 1);
		m_interruptsEnabled = true;
	}
	if (value & ATA_CONTROL_SRST)
	{
		Logging::VerbosePrintf("DEV9: *ATA_R_CONTROL RESET");
		EnterBusy();
		// A software reset keeps a UDMA selection (and the MDMA mode beside it).
		ResetModes(true);
		FinishReset(false);
		// Interrupts stay off after a reset even when this same write had nIEN clear; the guest
		// has to write the control register again to enable them.
		m_interruptsEnabled = false;
	}
	// Comes after the reset handling and lasts until the next accepted task file write (not
	// DEVICE) or command write clears it.
	if (value & ATA_CONTROL_HOB)
		m_hobRead = true;
}

void AtaDevice::SoftReset()
{
	EnterBusy();
	ResetModes(false);
	FinishReset(false);
	m_interruptsEnabled = false;
}

// Restores the geometry, the multiple count and the PIO mode. A UDMA mode of -1 means none is
// selected; with keepDmaModes set, the MDMA mode goes back to 2 only in that case.
void AtaDevice::ResetModes(bool keepDmaModes)
{
	m_heads = 16;
	m_sectorsPerTrack = 63;
	m_cylinders = 0;
	m_multipleCount = 128;
	m_pioMode = 4;
	if (!keepDmaModes)
	{
		m_mdmaMode = 2;
		m_udmaMode = -1;
	}
	else if (m_udmaMode == -1)
	{
		m_mdmaMode = 2;
	}
	m_status |= AtaStatus::DSC;
	m_seekOverride = 0;
}

void AtaDevice::EnterBusy()
{
	// The mask drops DRDY, so BeginCommand refuses commands until FinishReset sets it again.
	m_status = static_cast<std::uint8_t>(AtaStatus::BSY | (m_status & STATUS_KEEP_ON_BUSY));
	m_interruptPending = false;
	ClearAtaInterruptLine();
}

void AtaDevice::FinishReset(bool interrupt)
{
	EnterBusy();
	m_error = AtaError::DIAGNOSTIC_PASSED;
	// The sector count and LBA values are the signature by which software recognises an ATA disk
	// after a reset.
	m_sectorCount = 1;
	m_lbaLow = 1;
	m_lbaMid = 0;
	m_lbaHigh = 0;
	// The mask drops BSY, DRQ and ERR. Starting from 0x50, EnterBusy gives 0x90, the mask leaves
	// 0x10, and DRDY brings it back to 0x50.
	m_status = static_cast<std::uint8_t>((m_status & STATUS_KEEP_ON_RESET) | AtaStatus::DRDY);
	m_device &= static_cast<std::uint8_t>(~ATA_DEVICE_DRIVE_ONE);
	if (interrupt)
		SignalInterrupt();
}

// The pending flag is set even while interrupts are disabled, so that WriteControl can raise the
// interrupt once they are enabled.
void AtaDevice::SignalInterrupt()
{
	m_interruptPending = true;
	if (m_interruptsEnabled)
		Dev9RaiseInterrupt(SPD_INTR_ATA, 1);
}

// Returns false and changes nothing when the drive is not ready. Otherwise the old ERR and DRQ
// bits go: 0x51 becomes 0xD0.
bool AtaDevice::BeginCommand()
{
	if (!(m_status & AtaStatus::DRDY))
		return false;
	m_status = static_cast<std::uint8_t>(AtaStatus::BSY | (m_status & STATUS_KEEP_ON_BEGIN));
	m_error = 0;
	return true;
}

void AtaDevice::FinishCommand()
{
	// BSY is cleared before the interrupt, so a handler that reads the status sees the command as
	// finished.
	m_status &= static_cast<std::uint8_t>(~AtaStatus::BSY);
	SignalInterrupt();
}

void AtaDevice::AbortCommand()
{
	// The result is ignored because the abort is reported even when the drive is not ready. On a
	// ready drive this also clears old error bits, leaving ABRT alone.
	BeginCommand();
	m_error |= AtaError::ABRT;
	// Freezes the present DSC for the next status read, whatever later happens to m_status.
	m_seekOverride = (m_status & AtaStatus::DSC) ? 1 : -1;
	m_status = static_cast<std::uint8_t>((m_status & STATUS_KEEP_ON_ABORT) | AtaStatus::ERR);
	SignalInterrupt();
}

// Has to run before GetLba, SetLba or CanAccess, since they choose the address layout by m_lba48.
// A count of 0 means the maximum: 256 sectors, or 65536 for 48-bit commands, where previous 1 and
// current 0 give 256.
void AtaDevice::SetTransferCount(bool lba48)
{
	m_lba48 = lba48;
	if (lba48)
	{
		m_transferCount = (m_sectorCountPrevious << 8) | m_sectorCount;
		if (m_transferCount == 0)
			m_transferCount = 65536;
	}
	else
	{
		m_transferCount = m_sectorCount == 0 ? 256 : m_sectorCount;
	}
}

// In 28-bit mode the top four bits come from the device register: device nibble 1 and high, mid,
// low of 2, 3, 4 give 0x1020304. In 48-bit mode the previous bytes supply bits 24 to 47. Without
// LBA mode it returns -1 and sets the error bits.
std::int64_t AtaDevice::GetLba()
{
	if (!LbaMode())
	{
		// CHS addressing is not supported.
		m_status |= AtaStatus::ERR;
		m_error |= AtaError::ABRT;
		Logging::InfoErrorPrintf("DEV9: ATA: Tried to get LBA address while LBA mode disabled");
		return -1;
	}
	if (m_lba48)
	{
		return (static_cast<std::int64_t>(m_lbaHighPrevious) << 40) | (static_cast<std::int64_t>(m_lbaMidPrevious) << 32) |
			   (static_cast<std::int64_t>(m_lbaLowPrevious) << 24) | (static_cast<std::int64_t>(m_lbaHigh) << 16) |
			   (static_cast<std::int64_t>(m_lbaMid) << 8) | m_lbaLow;
	}
	return (static_cast<std::int64_t>(m_device & 0x0f) << 24) | (static_cast<std::int64_t>(m_lbaHigh) << 16) |
		   (static_cast<std::int64_t>(m_lbaMid) << 8) | m_lbaLow;
}

void AtaDevice::SetLba(std::int64_t lba)
{
	if (!LbaMode())
	{
		m_status |= AtaStatus::ERR;
		m_error |= AtaError::ABRT;
		Logging::InfoErrorPrintf("DEV9: ATA: Tried to set LBA address while LBA mode disabled");
		return;
	}
	m_lbaLow = static_cast<std::uint8_t>(lba);
	m_lbaMid = static_cast<std::uint8_t>(lba >> 8);
	m_lbaHigh = static_cast<std::uint8_t>(lba >> 16);
	if (m_lba48)
	{
		m_lbaLowPrevious = static_cast<std::uint8_t>(lba >> 24);
		m_lbaMidPrevious = static_cast<std::uint8_t>(lba >> 32);
		m_lbaHighPrevious = static_cast<std::uint8_t>(lba >> 40);
	}
	else
	{
		// Only the low nibble carries address bits; the upper one holds the drive and LBA
		// selection and must survive.
		m_device = static_cast<std::uint8_t>((m_device & 0xf0) | ((lba >> 24) & 0x0f));
	}
}

// False has two range meanings, told apart by `sectors`: -1 when the start is outside the image,
// or a clipped count when only the end is. With 1000 sectors, 20 from LBA 990 become 10. A closed
// image has no sectors, so every start fails.
bool AtaDevice::CanAccess(std::int32_t& sectors)
{
	if (!LbaMode())
	{
		m_status |= AtaStatus::ERR;
		m_error |= AtaError::ABRT;
		Logging::InfoErrorPrintf("DEV9: ATA: Tried to get LBA address while LBA mode disabled");
		return false;
	}
	const std::uint64_t lba = static_cast<std::uint64_t>(GetLba());
	const std::uint64_t n = SectorCount();
	if (lba >= n)
	{
		sectors = -1;
		return false;
	}
	if (lba + static_cast<std::uint64_t>(sectors) > n)
	{
		sectors = static_cast<std::int32_t>(n - lba);
		return false;
	}
	return true;
}

bool AtaDevice::CanSeek()
{
	// A count of 0 leaves only the test of the start sector; the last valid one is SectorCount() -
	// 1.
	std::int32_t sectors = 0;
	return CanAccess(sectors);
}

bool AtaDevice::CheckTransferRange()
{
	// Passes the member itself, so a request that runs past the end comes back with
	// m_transferCount already shortened.
	if (CanAccess(m_transferCount))
		return true;
	m_status |= AtaStatus::ERR;
	m_error |= AtaError::IDNF;
	if (m_transferCount == -1)
	{
		// The mask removes DSC along with ERR, which is set again, and the override of -1 shows
		// DSC clear on the next status read too.
		m_status = static_cast<std::uint8_t>((m_status & STATUS_KEEP_ON_RANGE_FAIL) | AtaStatus::ERR);
		m_seekOverride = -1;
		FinishCommand();
		return false;
	}
	// Clipped: the transfer goes ahead with what the image holds.
	m_seekOverride = 1;
	return true;
}

// Relies on ERR still being set from the clipping in CheckTransferRange. It then leaves the
// address registers at the first sector past the image, LBA 1000 for a 1000-sector image.
void AtaDevice::FailTransferEnd()
{
	if (!(m_status & AtaStatus::ERR))
		return;
	const std::uint64_t n = SectorCount();
	SetLba(static_cast<std::int64_t>(n));
	Logging::InfoErrorPrintf("DEV9: ATA: Transfer from invalid LBA %lu", static_cast<unsigned long>(n));
}
