/*
 * Models the CD-ROM registers at 0x1F801800, DMA channel 3 and two timed events. A command write
 * records its code in PendingIrq and schedules the command event, which prepares the result bytes,
 * sets the interrupt type and, for reads, starts a sector. The read event then delivers sectors
 * into TransferBuffer, to be drained through the data register or DMA after a request. Both events
 * put themselves off while an interrupt type is still set, so the program's acknowledgement paces
 * the flow. Nearly all state is in PsxCdrom; two file-level variables hold the timing.
 */
#include "core/CDVD/PsxCdrom.h"

#include "core/CDVD/CdvdAccess.h"
#include "core/CDVD/CdvdDrive.h"
#include "core/CDVD/PsxCdromState.h"
#include "core/Config/OlvixConfig.h"
#include "core/IOP/IopDma.h"
#include "core/IOP/IopHw.h"
#include "core/IOP/IopMemory.h"
#include "core/IOP/R3000A.h"
#include "core/Memory/RamSize.h"
#include "core/VMManager/SaveState.h"

#include "common/Logging.h"

#include <algorithm>
#include <cstring>

// PsxCdromReset clears this with memset, so its members must stay plain data.
PsxCdromState PsxCdrom = {};

namespace
{
	constexpr std::uint32_t CDROM_BASE = 0x1F801800;

	// Control bits.
	constexpr std::uint8_t CONTROL_BANK = 0x01;
	constexpr std::uint8_t CONTROL_BUSY = 0x80;

	// Interrupt types.
	constexpr std::uint8_t IRQ_NONE = 0;
	constexpr std::uint8_t IRQ_DATA_READY = 1;
	constexpr std::uint8_t IRQ_COMPLETE = 2;
	constexpr std::uint8_t IRQ_ACKNOWLEDGE = 3;
	constexpr std::uint8_t IRQ_ERROR = 5;
	// IrqEnable value with which the line stays quiet.
	constexpr std::uint8_t IRQ_ENABLE_MASKED = 0x18;

	// PendingIrq values besides command codes.
	constexpr std::uint8_t PENDING_READ_START = 0xFA;
	// Stands in PendingIrq once the command event has taken its code and nothing follows. The
	// acknowledgement in PsxCdromWriteRequest turns it into 0.
	constexpr std::uint8_t PENDING_NONE = 0xFF;

	// Mode bits.
	constexpr std::int32_t MODE_CDDA = 0x01;
	constexpr std::int32_t MODE_AUTO_PAUSE = 0x02;
	constexpr std::int32_t MODE_WHOLE_SECTOR = 0x20;
	constexpr std::int32_t MODE_DOUBLE_SPEED = 0x80;

	// DriveStat bits.
	constexpr std::uint8_t STAT_ERROR = 0x01;
	constexpr std::uint8_t STAT_MOTOR = 0x02;
	constexpr std::uint8_t STAT_NOP_CLEARS = 0x10;
	constexpr std::uint8_t STAT_READING = 0x20;
	constexpr std::uint8_t STAT_SEEK_PLAY = 0x80;

	constexpr std::int32_t COMMAND_DELAY = 2048;
	constexpr std::int32_t PAUSE_DELAY = 262144;
	constexpr std::int32_t BUSY_RETRY_DELAY = 2048;
	constexpr std::int32_t READ_RETRY_DELAY = 8192;
	constexpr std::int32_t SEEK_DELAY_AFTER_USE = 1000;
	constexpr std::int32_t SEEK_CYCLES_PER_SECTOR = 100;
	// Header and sub-header before the 2048 data bytes of a mode-2 form-1 sector.
	constexpr std::uint64_t DATA_WINDOW_START = 12;
	// The sub-header's submode byte; bit 7 marks the end of a file.
	constexpr std::size_t SUBMODE_BYTE = 6;
	constexpr std::uint8_t SUBMODE_EOF = 0x80;
	// Lead-in before sector 0.
	constexpr std::uint32_t LEAD_IN_SECTORS = 150;

	constexpr std::uint32_t DMA3_PS1 = 0x11000000;
	constexpr std::uint32_t DMA3_PS1_CHOPPED = 0x11400100;

	std::uint32_t s_sectorCycles = 0;
	// Set by command 0x02 from the distance to the new target and used up by the next play, read
	// or seek.
	std::int32_t s_seekCycles = COMMAND_DELAY;

	PsxCdromState& C()
	{
		return PsxCdrom;
	}

	bool Bank1()
	{
		return (C().Control & CONTROL_BANK) != 0;
	}

	std::uint8_t Bcd(std::uint32_t v)
	{
		return static_cast<std::uint8_t>((v / 10) * 16 + v % 10);
	}

	// Digits are not checked: 0x59 gives 59, while 0x1F gives 10 + 15 = 25.
	std::uint8_t FromBcd(std::uint8_t v)
	{
		return static_cast<std::uint8_t>((v >> 4) * 10 + (v & 0x0F));
	}

	// Stores the value in the IOP's hardware register area as well, so that copy agrees with what
	// the read returned.
	std::uint8_t Mirror(std::uint32_t reg, std::uint8_t value)
	{
		IopHwWrite<std::uint8_t>(CDROM_BASE + reg, value);
		return value;
	}

	void Schedule(std::int32_t delay)
	{
		ScheduleIopInterrupt(IOP_EVENT_CDROM_COMMAND, delay);
	}

	// The stored delay of a play, read or seek, then back to its short value.
	void ScheduleSeek()
	{
		Schedule(s_seekCycles);
		s_seekCycles = SEEK_DELAY_AFTER_USE;
	}

	std::int32_t SectorDelay()
	{
		// The double-speed mode bit halves the time per sector. A result of 0, as before the first
		// reset, is raised to 1 cycle.
		const std::uint32_t cycles = (C().Mode & MODE_DOUBLE_SPEED) ? s_sectorCycles / 2 : s_sectorCycles;
		return static_cast<std::int32_t>(std::max<std::uint32_t>(cycles, 1));
	}

	// Replaces the whole response and rewinds it. The list is not checked against the size of
	// Results, so a caller must pass no more than fits; the longest here has 8 bytes.
	void SetResults(std::initializer_list<std::uint8_t> bytes)
	{
		PsxCdromState& c = C();
		std::memset(c.Results, 0, sizeof(c.Results));
		std::size_t i = 0;
		for (const std::uint8_t b : bytes)
			c.Results[i++] = b;
		c.ResultCount = static_cast<std::uint8_t>(bytes.size());
		c.ResultIndex = 0;
		c.ResultReady = 1;
	}

	// Opens a response of this length without clearing Results; the caller fills in the bytes
	// itself.
	void ResultCount(std::uint8_t count)
	{
		C().ResultCount = count;
		C().ResultIndex = 0;
		C().ResultReady = 1;
	}

	void Ack(std::uint8_t type)
	{
		PsxCdromState& c = C();
		// Set before the status is copied into the response, so the program already sees the motor
		// running.
		c.DriveStat |= STAT_MOTOR;
		SetResults({c.DriveStat});
		c.IrqType = type;
	}

	// Only records the follow-up. PsxCdromWriteRequest schedules it once the program acknowledges
	// the first interrupt, so the two responses cannot overlap.
	void SecondStage(std::uint8_t stage)
	{
		C().PendingIrq = stage;
		C().PendingIrqCycles = COMMAND_DELAY;
	}

	// Starts reading the sector at TargetMsf and records that position in BCD for command 0x11.
	// The data is fetched later by PsxCdromReadInterrupt, which first looks at ReadResult.
	void StartSectorRead()
	{
		PsxCdromState& c = C();
		c.PositionBcd[0] = Bcd(c.TargetMsf[0]);
		c.PositionBcd[1] = Bcd(c.TargetMsf[1]);
		c.PositionBcd[2] = Bcd(c.TargetMsf[2]);
		// Turns minute, second and frame into a sector number: 00:02:16 is 16 + 150 - 150 = 16.
		const std::uint32_t sector = c.TargetMsf[2] + c.TargetMsf[1] * 75u + c.TargetMsf[0] * 4500u - LEAD_IN_SECTORS;
		if (CurrentConfig.CdvdVerboseReads)
			Logging::WriteFormatted(LogLevel::Verbose, ConsoleColour::Default, "CD Read Sector {:x}", sector);
		c.ReadResult = CdvdStartRead(sector, CDVD_MODE_2340);
	}

	// Clears the busy bit before raising the channel's interrupt, so a handler that looks at the
	// channel finds it finished.
	void EndDma3()
	{
		const std::uint32_t address = IopDmaChannelBase(3) + IOP_DMA_CHCR;
		IopHwWrite32(address, IopHwRead32(address) & ~IOP_CHCR_BUSY);
		RaiseIopDmaInterrupt(3);
	}

	// Cancels the pending sector event too; a late sector would otherwise interrupt the program
	// after it had stopped the drive.
	void StopReading()
	{
		PsxCdromState& c = C();
		if (c.Seeked)
		{
			c.DriveStat &= static_cast<std::uint8_t>(~STAT_SEEK_PLAY);
			c.Seeked = 0;
		}
		if (c.ReadingFlag)
		{
			c.ReadingFlag = 0;
			CancelIopInterrupt(IOP_EVENT_CDROM_READ);
		}
	}

	void IssueCommand(std::uint8_t code)
	{
		PsxCdromState& c = C();
		switch (code)
		{
			// These codes and those above 0x1E return before any state changes, so they neither
			// set busy nor cause an interrupt.
			case 0x12:
			case 0x17:
			case 0x18:
			case 0x1D:
				Logging::WriteFormatted(LogLevel::Verbose, ConsoleColour::StrongOrange, "Unknown CD Cmd: {:x}\n", code);
				return;
			default:
				if (code > 0x1E)
				{
					Logging::WriteFormatted(LogLevel::Verbose, ConsoleColour::StrongOrange, "Unknown CD Cmd: {:x}\n", code);
					return;
				}
				break;
		}
		c.Control |= CONTROL_BUSY;
		// Clears an interrupt that was never acknowledged; it would otherwise keep the command
		// event in its retry loop.
		c.IrqType = IRQ_NONE;
		c.PendingIrq = code;
		switch (code)
		{
			case 0x02:
			{
				std::uint8_t target[3] = {FromBcd(c.Params[0]), FromBcd(c.Params[1]), FromBcd(c.Params[2])};
				// 00:00:00 keeps the last play or seek position.
				if (target[0] == 0 && target[1] == 0 && target[2] == 0)
					std::memcpy(target, c.SeekMsf, 3);
				// Must be computed before the target is overwritten. From 00:02:00 to 00:03:00 is
				// 75 sectors, or 7,500 cycles; moves under 10 sectors take the minimum of 1,000.
				const std::int32_t distance = (target[0] - c.TargetMsf[0]) * 4500 + (target[1] - c.TargetMsf[1]) * 75 +
											  (target[2] - c.TargetMsf[2]);
				s_seekCycles = std::max((distance < 0 ? -distance : distance) * SEEK_CYCLES_PER_SECTOR, SEEK_DELAY_AFTER_USE);
				std::memcpy(c.TargetMsf, target, 3);
				c.TargetMsf[3] = 0;
				// Lets the next play adopt this target as its start. Without a new target, play
				// keeps the earlier SeekMsf.
				c.SetlocPending = 1;
				Schedule(COMMAND_DELAY);
				return;
			}
			case 0x03:
				if (c.SetlocPending)
				{
					std::memcpy(c.SeekMsf, c.TargetMsf, 4);
					c.SetlocPending = 0;
				}
				c.Seeked = 1;
				c.ReadingFlag = 2;
				c.DriveStat &= static_cast<std::uint8_t>(~STAT_ERROR);
				c.FirstRead = 1;
				c.DataRequested = 0xFF;
				ScheduleSeek();
				return;
			case 0x04:
				// Together with the lower limit in command 0x05, this keeps CurrentTrack between 1
				// and 170.
				if (c.CurrentTrack <= 169)
					c.CurrentTrack++;
				break;
			case 0x05:
				if (c.CurrentTrack >= 2)
					c.CurrentTrack--;
				break;
			case 0x06:
			case 0x1B:
				// A sector event of the previous read could otherwise fire before the new read has
				// been acknowledged.
				if (c.ReadingFlag)
					CancelIopInterrupt(IOP_EVENT_CDROM_READ);
				c.ReadingFlag = code == 0x06 ? 1 : 2;
				c.DriveStat &= static_cast<std::uint8_t>(~STAT_ERROR);
				c.FirstRead = 1;
				// Any nonzero value makes PsxCdromWriteRequest ignore a data request. The next
				// delivered sector sets it to 0, and only then does a request open a transfer.
				c.DataRequested = 0xFF;
				// Replaces the code stored above, so both read commands share one path in the
				// command event.
				c.PendingIrq = PENDING_READ_START;
				ScheduleSeek();
				return;
			case 0x08:
			case 0x09:
			case 0x0A:
			case 0x1C:
				StopReading();
				// Pause takes 128 times as long as the other stop commands: 262,144 cycles against
				// 2,048.
				Schedule(code == 0x09 ? PAUSE_DELAY : COMMAND_DELAY);
				return;
			case 0x0B:
				c.AudioOn = 0;
				break;
			case 0x0C:
				c.AudioOn = 1;
				break;
			case 0x0D:
				c.FilterFile = c.Params[0];
				c.FilterChannel = c.Params[1];
				break;
			case 0x0E:
				c.Mode = c.Params[0];
				if (c.Mode & MODE_CDDA)
				{
					if (c.Seeked)
					{
						c.Seeked = 0;
						c.DriveStat &= static_cast<std::uint8_t>(~STAT_SEEK_PLAY);
					}
					// This changes the disc type of the shared drive state, not just this
					// controller's.
					CdvdState.DiscType = CDVD_TYPE_PSCDDA;
				}
				PsxCdromSetSpeed(CdvdState.SpeedFactor);
				break;
			case 0x15:
			case 0x16:
				std::memcpy(c.SeekMsf, c.TargetMsf, 4);
				ScheduleSeek();
				return;
			default:
				break;
		}
		Schedule(COMMAND_DELAY);
	}

	void RaiseLine()
	{
		RaiseIopInterrupt(IOP_IRQ_CDVD);
	}

	// Steps the binary target by one frame with carry: 00:02:74 becomes 00:03:00, and 00:59:74
	// becomes 01:00:00.
	void AdvanceTarget()
	{
		std::uint8_t* t = C().TargetMsf;
		if (++t[2] < 75)
			return;
		t[2] = 0;
		if (++t[1] < 60)
			return;
		t[1] = 0;
		t[0]++;
	}
} // namespace

// Bits 0x20 and 0x40 are rebuilt from the flags at each read; only the bits in 0x87 survive from
// Control. Idle in bank 0 with a response waiting reads as 0x38.
std::uint8_t PsxCdromReadStatus()
{
	PsxCdromState& c = C();
	const std::uint8_t value = static_cast<std::uint8_t>((c.ResultReady ? 0x20 : 0) | (c.Control & 0x87) | 0x18 |
														 (c.SectorWaiting ? 0x40 : 0));
	c.Control = value;
	return Mirror(0, value);
}

void PsxCdromWriteIndex(std::uint8_t value)
{
	PsxCdromState& c = C();
	c.Control = static_cast<std::uint8_t>((c.Control & 0xFC) | value);
	// Selecting index 0 also empties the parameter list and discards an unread response.
	// Parameters must therefore be written after this selection, not before it.
	if (value == 0)
	{
		c.ParamCount = 0;
		c.ParamIndex = 0;
		c.ResultReady = 0;
	}
}

// Gives the response bytes one at a time, in bank 1 only; in other cases it returns 0. Taking the
// last byte drops ResultReady, which the status register shows as bit 0x20.
std::uint8_t PsxCdromReadResponse()
{
	PsxCdromState& c = C();
	std::uint8_t value = 0;
	if (Bank1() && c.ResultReady && c.ResultIndex < sizeof(c.Results))
	{
		value = c.Results[c.ResultIndex++];
		if (c.ResultIndex >= c.ResultCount)
			c.ResultReady = 0;
	}
	return Mirror(1, value);
}

void PsxCdromWriteCommand(std::uint8_t value)
{
	C().Command = value;
	C().SectorWaiting = 0;
	// Outside bank 0 the value is only remembered and no command starts. The waiting-sector flag
	// has been cleared either way.
	if (!Bank1())
		IssueCommand(value);
}

std::uint8_t PsxCdromReadData()
{
	PsxCdromState& c = C();
	if (c.DataRequested == 0)
		return 0;
	// Past the sector the register reads 0.
	if (c.TransferPosition >= PSX_CDROM_SECTOR_SIZE)
		return 0;
	return c.TransferBuffer[c.TransferPosition++];
}

void PsxCdromWriteParameter(std::uint8_t value)
{
	PsxCdromState& c = C();
	if (!Bank1())
	{
		// Excess bytes are ignored. Issuing a command does not rewind the index; only selecting
		// index 0, or writing 7 in bank 1, does.
		if (c.ParamIndex < sizeof(c.Params))
		{
			c.Params[c.ParamIndex++] = value;
			c.ParamCount++;
		}
		return;
	}
	if (value == 7)
	{
		c.ParamCount = 0;
		c.ParamIndex = 0;
		c.ResultReady = 0;
		// Also clears the busy bit and returns to bank 0.
		c.Control = 0;
		return;
	}
	c.IrqEnable = value;
}

std::uint8_t PsxCdromReadInterruptFlags()
{
	const PsxCdromState& c = C();
	std::uint8_t value = 0;
	// In bank 1 the type sits in the low bits, so an acknowledgement (3) reads as 0xE3. The other
	// bank only shows that something is pending, as 0xFF.
	if (c.IrqType != IRQ_NONE)
		value = Bank1() ? static_cast<std::uint8_t>(c.IrqType | 0xE0) : 0xFF;
	return Mirror(3, value);
}

// Two writes matter here: 0x80 in bank 0 asks for the sector data, and 7 in bank 1 acknowledges
// the interrupt. Other values are ignored.
void PsxCdromWriteRequest(std::uint8_t value)
{
	PsxCdromState& c = C();
	if (value == 0x80 && !Bank1())
	{
		if (c.DataRequested == 0)
		{
			c.DataRequested = 1;
			// The buffer starts with 4 header and 8 sub-header bytes. Whole-sector mode delivers
			// them; otherwise the transfer begins at byte 12, the first data byte. A repeated
			// request does not rewind it.
			c.TransferPosition = (c.Mode & MODE_WHOLE_SECTOR) ? 0 : DATA_WINDOW_START;
		}
		return;
	}
	if (value == 7 && Bank1())
	{
		c.IrqType = IRQ_NONE;
		// After a one-stage command there is nothing to run, so the marker is just cleared. Pause,
		// for example, has left 0x29 here, and acknowledging its first response starts the delay
		// of the second.
		if (c.PendingIrq == PENDING_NONE)
			c.PendingIrq = 0;
		else if (c.PendingIrq != 0)
			Schedule(static_cast<std::int32_t>(c.PendingIrqCycles));
	}
}

// Channel 3 is shared: transfers that CdvdIsDriveDma recognises go to the drive code, which then
// handles them entirely. The rest end in EndDma3, even when no data was requested, so the channel
// does not stay busy.
void PsxCdromDma3(std::uint32_t madr, std::uint32_t bcr, std::uint32_t chcr)
{
	if (CdvdIsDriveDma(chcr))
	{
		CdvdDmaStart(madr, bcr, chcr);
		return;
	}
	if (chcr == DMA3_PS1 || chcr == DMA3_PS1_CHOPPED)
	{
		PsxCdromState& c = C();
		if (c.DataRequested != 0)
		{
			// The low half of the register counts 32-bit words: 0x200 is 2,048 bytes.
			const std::uint32_t length = (bcr & 0xFFFF) * 4;
			// The mask works only while the IOP RAM size is a power of two.
			const std::uint32_t start = madr & (IopRamSize() - 1);
			const std::uint32_t room = IopRamSize() - start;
			std::uint8_t* destination = IopMemory::Block() + start;
			const std::uint32_t in_ram = std::min(length, room);
			// What lies past the sector arrives as zeros; what lies past IOP RAM is dropped.
			const std::uint64_t available = c.TransferPosition < PSX_CDROM_SECTOR_SIZE ? PSX_CDROM_SECTOR_SIZE - c.TransferPosition : 0;
			const std::uint32_t copied = static_cast<std::uint32_t>(std::min<std::uint64_t>(in_ram, available));
			if (copied != 0)
				std::memcpy(destination, c.TransferBuffer + c.TransferPosition, copied);
			std::memset(destination + copied, 0, in_ram - copied);
			ActiveIopCpu->Clear(start, in_ram / 4);
			// Moves on by the full length asked for, including the part beyond RAM, but stops at
			// the sector's end. FreezePsxCdrom relies on that limit.
			c.TransferPosition = std::min<std::uint64_t>(c.TransferPosition + length, PSX_CDROM_SECTOR_SIZE);
		}
		else
		{
			Logging::WriteFormatted(LogLevel::Verbose, ConsoleColour::StrongOrange, "*** DMA 3 *** NOT READY");
		}
	}
	EndDma3();
}

void PsxCdromCommandInterrupt()
{
	PsxCdromState& c = C();
	// The previous interrupt has not been acknowledged; answering now would overwrite its type and
	// response, so the event tries again after 2,048 cycles.
	if (c.IrqType != IRQ_NONE)
	{
		Schedule(BUSY_RETRY_DELAY);
		return;
	}
	// Taken and reset before the switch, because several cases queue their second stage by setting
	// PendingIrq again.
	const std::uint8_t taken = c.PendingIrq;
	c.PendingIrq = PENDING_NONE;
	c.Control &= static_cast<std::uint8_t>(~CONTROL_BUSY);

	switch (taken)
	{
		case 0x00:
		case 0x0B:
		case 0x0C:
		case 0x0D:
		case 0x0E:
			Ack(IRQ_ACKNOWLEDGE);
			break;
		case 0x01:
			c.DriveStat &= static_cast<std::uint8_t>(~STAT_NOP_CLEARS);
			SetResults({c.DriveStat});
			c.IrqType = IRQ_ACKNOWLEDGE;
			break;
		case 0x02:
			c.PlayFlag = 0;
			Ack(IRQ_ACKNOWLEDGE);
			break;
		case 0x03:
			c.PlayFlag = 0;
			// The response is copied before the play bit is set, so this acknowledgement still
			// shows the earlier status.
			SetResults({c.DriveStat});
			c.IrqType = IRQ_ACKNOWLEDGE;
			c.DriveStat |= STAT_SEEK_PLAY | STAT_MOTOR;
			break;
		case 0x04:
		case 0x05:
			c.PlayFlag = 0;
			Ack(IRQ_COMPLETE);
			break;
		case 0x07:
			c.PlayFlag = 0;
			// With the motor off this only starts it; with the motor already on it sets the
			// reading bit.
			c.DriveStat |= (c.DriveStat & STAT_MOTOR) ? STAT_READING : STAT_MOTOR;
			SetResults({c.DriveStat});
			c.IrqType = IRQ_COMPLETE;
			break;
		case 0x08:
			c.PlayFlag = 0;
			c.DriveStat &= static_cast<std::uint8_t>(~STAT_MOTOR);
			SetResults({c.DriveStat});
			c.IrqType = IRQ_COMPLETE;
			break;
		case 0x09:
			SetResults({c.DriveStat});
			c.IrqType = IRQ_ACKNOWLEDGE;
			SecondStage(0x29);
			break;
		case 0x0A:
			SetResults({0x02});
			c.IrqType = IRQ_ACKNOWLEDGE;
			c.DriveStat = STAT_MOTOR;
			SecondStage(0x2A);
			break;
		case 0x0F:
			c.DriveStat |= STAT_MOTOR;
			SetResults({c.DriveStat, static_cast<std::uint8_t>(c.Mode), static_cast<std::uint8_t>(c.FilterFile),
				static_cast<std::uint8_t>(c.FilterChannel), 0, 0});
			c.IrqType = IRQ_ACKNOWLEDGE;
			break;
		case 0x10:
			ResultCount(8);
			std::memcpy(c.Results, c.TransferBuffer, 8);
			c.IrqType = IRQ_ACKNOWLEDGE;
			break;
		case 0x11:
		{
			const std::uint8_t m = c.PositionBcd[0], s = c.PositionBcd[1], f = c.PositionBcd[2];
			const std::uint8_t seconds = FromBcd(s);
			// Two seconds back without borrowing from the minute.
			const std::uint8_t back = seconds >= 2 ? Bcd(seconds - 2u) : static_cast<std::uint8_t>(seconds - 2);
			SetResults({1, 1, m, back, f, m, s, f});
			c.IrqType = IRQ_ACKNOWLEDGE;
			break;
		}
		case 0x13:
		{
			c.PlayFlag = 0;
			c.DriveStat |= STAT_MOTOR;
			SetResults({c.DriveStat, 0, 0});
			CdvdTrackRange range;
			const CdvdSourceOps* source = CdvdCurrentSource();
			// A missing source and a failed query look alike to the program: error type 5 with the
			// error bit in the first byte, which DriveStat itself does not keep.
			if (!source || source->GetTrackRange(&range) == -1)
			{
				c.IrqType = IRQ_ERROR;
				c.Results[0] |= STAT_ERROR;
			}
			else
			{
				c.TrackRange[0] = range.first;
				c.TrackRange[1] = range.last;
				c.IrqType = IRQ_ACKNOWLEDGE;
				c.Results[1] = Bcd(range.first);
				c.Results[2] = Bcd(range.last);
			}
			break;
		}
		case 0x14:
		{
			c.PlayFlag = 0;
			c.TdTrack = FromBcd(c.Params[0]);
			ResultCount(4);
			c.DriveStat |= STAT_MOTOR;
			CdvdTrackStart start;
			const CdvdSourceOps* source = CdvdCurrentSource();
			if (!source || source->GetTrackStart(c.TdTrack, &start) == -1)
			{
				c.IrqType = IRQ_ERROR;
				c.Results[0] |= STAT_ERROR;
			}
			else
			{
				// Adds the lead-in so the time is absolute: a track at sector 0 becomes frame 150,
				// or 00:02:00.
				const std::uint32_t t = start.sector + LEAD_IN_SECTORS;
				const std::uint32_t minute = t / 4500, second = (t % 4500) / 75, frame = (t % 4500) % 75;
				c.TrackTime[0] = Bcd(minute);
				c.TrackTime[1] = Bcd(second);
				c.TrackTime[2] = Bcd(frame);
				c.Results[0] = c.DriveStat;
				c.Results[1] = Bcd(frame);
				c.Results[2] = Bcd(second);
				c.Results[3] = Bcd(minute);
				c.IrqType = IRQ_ACKNOWLEDGE;
			}
			break;
		}
		case 0x15:
		case 0x16:
			Ack(IRQ_ACKNOWLEDGE);
			// Adds 0x20 to the code, so the second stage cannot be confused with a real command.
			SecondStage(taken == 0x15 ? 0x35 : 0x36);
			break;
		case 0x19:
			c.IrqType = IRQ_ACKNOWLEDGE;
			switch (c.Params[0])
			{
				case 0x20: SetResults({0x98, 0x06, 0x10, 0xC3}); break;
				case 0x22: SetResults({'f', 'o', 'r', ' ', 'E', 'u', 'r', 'o'}); break;
				case 0x23:
				case 0x24: SetResults({'C', 'X', 'D', '2', '9', '4', '0', 'Q'}); break;
				default: break;
			}
			break;
		case 0x1A:
			Ack(IRQ_ACKNOWLEDGE);
			SecondStage(0x3A);
			break;
		case 0x1C:
			SetResults({0x02});
			c.IrqType = IRQ_ACKNOWLEDGE;
			c.DriveStat = STAT_MOTOR;
			break;
		case 0x1E:
			Ack(IRQ_ACKNOWLEDGE);
			SecondStage(0x3E);
			break;
		case 0x29:
			// Clears the reading and motor bits, then sets the motor again: the net effect is that
			// reading ends while the disc keeps turning.
			c.DriveStat = static_cast<std::uint8_t>((c.DriveStat & ~0x22) | STAT_MOTOR);
			SetResults({c.DriveStat});
			c.IrqType = IRQ_COMPLETE;
			break;
		case 0x2A:
			SetResults({c.DriveStat});
			c.IrqType = IRQ_COMPLETE;
			c.InitDone = 1;
			break;
		case 0x35:
		case 0x36:
		case 0x3E:
			Ack(IRQ_COMPLETE);
			break;
		case 0x3A:
			SetResults({0x00, 0x80, 0x00, 0x00, 'K', 'L', 'O', 'M'});
			c.IrqType = IRQ_COMPLETE;
			break;
		case PENDING_READ_START:
			// The read was stopped before its start was handled, so it gets no response and no
			// sector.
			if (c.ReadingFlag == 0)
				return;
			Ack(IRQ_ACKNOWLEDGE);
			StartSectorRead();
			ScheduleIopInterrupt(IOP_EVENT_CDROM_READ, SectorDelay());
			break;
		case PENDING_NONE:
			return;
		default:
			c.IrqType = IRQ_COMPLETE;
			break;
	}
	// With the line masked, the type and response are still in place, so a program that polls the
	// flags finds them.
	if (c.IrqType != IRQ_NONE && c.IrqEnable != IRQ_ENABLE_MASKED)
		RaiseLine();
}

void PsxCdromReadInterrupt()
{
	PsxCdromState& c = C();
	if (c.ReadingFlag == 0)
		return;
	// The last interrupt is still open, so the sector waits. Its position does not advance, and no
	// sector is skipped however slow the program is.
	if (c.IrqType != IRQ_NONE)
	{
		ScheduleIopInterrupt(IOP_EVENT_CDROM_READ, READ_RETRY_DELAY);
		return;
	}
	c.SectorWaiting = 1;
	c.DriveStat = static_cast<std::uint8_t>((c.DriveStat & 0x9F) | STAT_READING);
	SetResults({c.DriveStat});
	// ReadResult is 0 when StartSectorRead succeeded. A failed start skips the fetch and falls
	// into the error branch with its -1.
	if (c.ReadResult == 0)
		c.ReadResult = CdvdFetchSector(c.TransferBuffer);
	if (c.ReadResult == -1)
	{
		Logging::WriteFormatted(LogLevel::Verbose, ConsoleColour::StrongOrange, "CD err");
		std::memset(c.TransferBuffer, 0, sizeof(c.TransferBuffer));
		c.IrqType = IRQ_ERROR;
		c.DriveStat |= STAT_ERROR;
		// The response was built before the error bit was set, so its first byte is refreshed.
		c.Results[0] = c.DriveStat;
		// The target has not moved, so this tries the same sector again.
		StartSectorRead();
		ScheduleIopInterrupt(IOP_EVENT_CDROM_READ, SectorDelay());
		return;
	}
	c.IrqType = IRQ_DATA_READY;
	// Must come before StartSectorRead, which reads whatever the target names and would otherwise
	// fetch the same sector again.
	AdvanceTarget();
	// Each sector needs a fresh request, which also puts the transfer position back to its start.
	c.DataRequested = 0;
	if ((c.TransferBuffer[SUBMODE_BYTE] & SUBMODE_EOF) && (c.Mode & MODE_AUTO_PAUSE))
	{
		Logging::WriteFormatted(LogLevel::Verbose, ConsoleColour::StrongOrange, "CD AutoPausing Read");
		// Queues a pause as the follow-up to this sector. It runs after the acknowledgement, and
		// since no further read is scheduled the file's last sector stays in the buffer.
		c.PendingIrq = 0x09;
		c.PendingIrqCycles = COMMAND_DELAY;
	}
	else
	{
		StartSectorRead();
		ScheduleIopInterrupt(IOP_EVENT_CDROM_READ, SectorDelay());
	}
	RaiseLine();
}

// Zero is not a usable start for the track and the filter, so they get 1. A zero IrqEnable leaves
// the line active, since only 0x18 silences it.
void PsxCdromReset()
{
	std::memset(&PsxCdrom, 0, sizeof(PsxCdrom));
	PsxCdrom.CurrentTrack = 1;
	PsxCdrom.FilterFile = 1;
	PsxCdrom.FilterChannel = 1;
	s_sectorCycles = (IopClockHz / 1757) * 2;
	s_seekCycles = COMMAND_DELAY;
}

std::uint32_t PsxCdromSpeed()
{
	return CdvdState.SpeedFactor;
}

void PsxCdromSetSpeed(std::uint32_t speed)
{
	// A drive that never set its speed reads at 1x rather than dividing by zero.
	s_sectorCycles = IopClockHz / (std::max<std::uint32_t>(speed, 1) * 75);
}

std::uint32_t PsxCdromSectorCycles()
{
	return s_sectorCycles;
}

// Saves the state, or loads it into a separate copy that replaces the live one only after the
// checks. A failed load therefore leaves the controller as it was.
bool FreezePsxCdrom(SaveStateBase& state)
{
	if (!state.MatchSectionTag("cdrom"))
		return false;
	if (state.IsSaving())
	{
		state.Freeze(PsxCdrom);
		return !state.HasError();
	}
	static PsxCdromState loaded;
	state.Freeze(loaded);
	if (state.HasError())
		return false;
	// These values index fixed arrays elsewhere. Being equal to the size is allowed, since that is
	// where a used-up buffer leaves its index.
	const bool valid = loaded.TransferPosition <= PSX_CDROM_SECTOR_SIZE && loaded.ParamCount <= sizeof(loaded.Params) &&
					   loaded.ParamIndex <= sizeof(loaded.Params) && loaded.ResultCount <= sizeof(loaded.Results) &&
					   loaded.ResultIndex <= sizeof(loaded.Results);
	if (!valid)
	{
		Logging::InfoErrorPrintf("CDROM: the saved controller state is damaged");
		return false;
	}
	PsxCdrom = loaded;
	return true;
}
