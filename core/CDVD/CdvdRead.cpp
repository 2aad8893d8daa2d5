/*
 * Models the timing and data flow of disc reads, seeks and drive actions on the shared CdvdState.
 * A read command is decoded and checked, CdvdStartSeek works out the delay, and CdvdReadInterrupt
 * then fetches a sector into PsxCdrom.TransferBuffer, passes it to DMA channel 3 through
 * CdvdDeliverSector and schedules itself for the next one. Alongside, CdvdBufferEvent counts
 * sectors into BufferedSectors at disc speed, and delivery waits until that count is above zero.
 * Drive actions and refused parameters end in CdvdActionInterrupt, which acts on PendingAction, so
 * that field must be set before the action is scheduled.
 */
#include "core/CDVD/Cdvd.h"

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
#include <cmath>
#include <cstdlib>
#include <cstring>

namespace
{
	// The timing model, per disc kind.
	struct DiscTiming
	{
		float baseRpm;
		// Caps the speed factor in CLV mode: a 4x DVD read runs at 1.6x there, 675 * 1.6 = 1080
		// sectors a second.
		float highestClvSpeed;
		float layerSectors;
		std::uint32_t sectorsPerSecond;
		// Both limits are distances in sectors. On a DVD 15 sectors is still no seek, 16 to 14763
		// cost FAST_SEEK_CYCLES and 14764 or more cost FULL_SEEK_CYCLES.
		std::uint32_t shortSeekLimit;
		std::uint32_t fastSeekLimit;
	};
	constexpr DiscTiming CD_TIMING = {497.0f, 10.3f, 360000.0f, 75, 8, 4371};
	constexpr DiscTiming DVD_TIMING = {1515.0f, 1.6f, 2298496.0f, 675, 16, 14764};

	constexpr std::uint32_t FAST_SEEK_CYCLES = 1105920;
	constexpr std::uint32_t FULL_SEEK_CYCLES = 3686400;
	constexpr float SPEED_CHANGE_MS_PER_RPM = 0.054950494f;

	// DVD sector framing: a 12-byte header before the 2048 data bytes, 4 bytes after.
	constexpr std::uint32_t DVD_HEADER_SIZE = 12;
	constexpr std::uint32_t DVD_DATA_SIZE = 2048;
	constexpr std::uint32_t DVD_SECTOR_BYTES = 2064;
	constexpr std::uint32_t DVD_SECTOR_ID_BASE = 0x30000;

	// The DMA 3 control word of a drive transfer.
	constexpr std::uint32_t DMA3_DRIVE_CHCR = 0x41000200;

	const DiscTiming& Timing(bool dvd)
	{
		return dvd ? DVD_TIMING : CD_TIMING;
	}

	// DiscType 0x03, 0x04 and 0x14: the kinds whose layer-1 start moves the position.
	bool HasLayers(std::uint8_t type)
	{
		return type == CDVD_TYPE_DETCT_DVDS || type == CDVD_TYPE_DETCT_DVDD || type == CDVD_TYPE_PS2DVD;
	}

	// Both outputs are zeroed first, so they are defined even when no source is set; they count as
	// layer data only when this returns true.
	bool LayerInfo(std::int32_t* kind, std::uint32_t* start)
	{
		*kind = 0;
		*start = 0;
		const CdvdSourceOps* source = CdvdCurrentSource();
		return source && source->GetLayerInfo(kind, start) == 0;
	}

	// How far out on the disc a sector lies, from 0 to about 1.
	float Position(std::uint32_t sector, bool dvd)
	{
		// The origin moves only to a layer start at or before the sector, which keeps the unsigned
		// subtraction from wrapping. Sector 2300000 with layer 1 at 2000000 gives 300000 /
		// 2298496, about 0.13.
		std::uint32_t origin = 0;
		if (HasLayers(CdvdState.DiscType))
		{
			std::int32_t kind;
			std::uint32_t start;
			if (LayerInfo(&kind, &start) && kind > 0 && start <= sector)
				origin = start;
		}
		return static_cast<float>(sector - origin) / Timing(dvd).layerSectors;
	}

	// In CAV mode the spindle speed is the same wherever the head is. In CLV it falls from 1.4
	// times the base at position 0 to 0.8 times at position 1, because the longer outer tracks
	// need fewer turns for the same data rate.
	float Rpm(std::uint32_t sector, bool dvd)
	{
		const DiscTiming& t = Timing(dvd);
		const CdvdDriveState& s = CdvdState;
		if (s.SpindleControl & CDVD_SPINDLE_CAV)
			return t.baseRpm * static_cast<float>(s.SpeedFactor);
		const float p = Position(sector, dvd);
		return std::min(static_cast<float>(s.SpeedFactor), t.highestClvSpeed) * t.baseRpm * (p * -0.6f + 1.0f + 0.4f);
	}

	// The longest delay the drive schedules: a seek far past the disc's end (which N-command 0x05
	// allows) slows the modelled spindle to a standstill, and its revolution becomes endless.
	constexpr std::int32_t LONGEST_DELAY = 0x3FFFFFFF;

	// Cycles from a time in single precision, truncated and held to 1..LONGEST_DELAY.
	std::int32_t ToCycles(float cycles)
	{
		// The negated comparison lets NaN in as well. NaN and negative times become the longest
		// delay, and 0 up to 1 becomes one cycle.
		if (!(cycles >= 1.0f))
			return cycles < 0.0f || cycles != cycles ? LONGEST_DELAY : 1;
		// Also catches infinity from a division by zero; converting a float beyond the integer's
		// range would be undefined.
		if (cycles >= static_cast<float>(LONGEST_DELAY))
			return LONGEST_DELAY;
		return static_cast<std::int32_t>(cycles);
	}

	// A turn takes 60 / rpm seconds: a DVD at 4x CAV spins at 6060 rpm, which is 101 turns a
	// second or about 9.9 ms.
	std::int32_t RevolutionCycles(float rpm)
	{
		return ToCycles(static_cast<float>(IopClockHz / 1000) * (1000.0f / (rpm / 60.0f)));
	}

	// Counterpart of Rpm: in CLV the data rate is constant, in CAV it grows from 40% of the
	// nominal rate at position 0 to all of it at position 1. A 4x DVD in CAV starts at 675 * 4 *
	// 0.4 = 1080 sectors a second.
	std::int32_t SectorCyclesAt(std::uint32_t sector, bool dvd)
	{
		const DiscTiming& t = Timing(dvd);
		const CdvdDriveState& s = CdvdState;
		const float clock = static_cast<float>(IopClockHz);
		if (s.SpindleControl & CDVD_SPINDLE_CAV)
		{
			const float p = Position(sector, dvd);
			return ToCycles(clock / (static_cast<float>(t.sectorsPerSecond) * static_cast<float>(s.SpeedFactor) * (p * 0.6f + 0.4f)));
		}
		return ToCycles(clock / (std::min(static_cast<float>(s.SpeedFactor), t.highestClvSpeed) * static_cast<float>(t.sectorsPerSecond)));
	}

	bool IsPending(std::uint32_t event)
	{
		return (iopRegs.pendingEvents & (1u << event)) != 0;
	}

	// An overdue event could count as negative, which would turn into a huge unsigned delay, hence
	// the clamp to 0.
	std::uint32_t BufferRemaining()
	{
		return static_cast<std::uint32_t>(std::max(IopInterruptCyclesRemaining(IOP_EVENT_CDVD_READY), 0));
	}

	bool VerboseReads()
	{
		return CurrentConfig.CdvdVerboseReads;
	}

	// DMA channel 3 registers.
	std::uint32_t Dma3(std::uint32_t reg)
	{
		return IopHwRead32(IopDmaChannelBase(3) + reg);
	}

	void SetDma3(std::uint32_t reg, std::uint32_t value)
	{
		IopHwWrite32(IopDmaChannelBase(3) + reg, value);
	}

	void EndDma3()
	{
		SetDma3(IOP_DMA_CHCR, Dma3(IOP_DMA_CHCR) & ~IOP_CHCR_BUSY);
		RaiseIopDmaInterrupt(3);
	}

	// Copies bytes into IOP RAM at a masked address, dropping what would pass its end.
	void CopyToIopRam(std::uint32_t address, const std::uint8_t* data, std::uint32_t length)
	{
		// The mask acts as a modulo only while the RAM size is a power of two. It keeps start
		// below that size, so room is at least 1.
		const std::uint32_t start = address & (IopRamSize() - 1);
		const std::uint32_t room = IopRamSize() - start;
		std::memcpy(IopMemory::Block() + start, data, std::min(length, room));
	}

	void LogRead(CdvdReadKind kind)
	{
		if (!VerboseReads())
			return;
		const CdvdDriveState& s = CdvdState;
		const char* velocity = (s.SpindleControl & CDVD_SPINDLE_CAV) ? "CAV" : "CLV";
		switch (kind)
		{
			case CdvdReadKind::Cd:
				Logging::InfoColourPrintf(ConsoleColour::Gray,
					"CDRead: Reading Sector %07d (%03d Blocks of Size %d) at Speed=%dx(%s) Spindle=%x", s.TargetSector,
					s.SectorsLeft, s.SectorBytes, s.SpeedFactor, velocity, s.SpindleControl);
				break;
			case CdvdReadKind::CdDa:
				Logging::InfoColourPrintf(ConsoleColour::Gray,
					"CdAudioRead: Reading Sector %07d (%03d Blocks of Size %d) at Speed=%dx(%s) Spindle=%x", s.HeadSector,
					s.SectorsLeft, s.SectorBytes, s.SpeedFactor, velocity, s.SpindleControl);
				break;
			case CdvdReadKind::Dvd:
				Logging::InfoColourPrintf(ConsoleColour::Gray,
					"DvdRead: Reading Sector %07d (%03d Blocks of Size %d) at Speed=%dx(%s) SpindleCtrl=%x", s.TargetSector,
					s.SectorsLeft, s.SectorBytes, s.SpeedFactor, velocity, s.SpindleControl);
				break;
		}
	}

	// Turns a read that failed its range check into a delayed action: the drive looks busy first,
	// and the default case of CdvdActionInterrupt reports the error. ErrorCode must already be
	// set, as CdvdCheckReadRange does.
	void FailRead(std::uint32_t delay)
	{
		CdvdDriveState& s = CdvdState;
		s.PendingAction = CDVD_ACTION_FAILED_READ;
		CdvdSetStatus(CDVD_STATUS_SEEK);
		s.ReadyFlags = CDVD_READY_BUSY;
		CdvdScheduleAction(delay);
	}

	// The sizes CdvdStartReadCommand can assign. A larger one from a loaded state would overrun
	// the 2368-byte buffer in CdvdDeliverSector.
	bool ValidSectorBytes(std::uint32_t bytes)
	{
		switch (bytes)
		{
			case 2048:
			case 2064:
			case 2328:
			case 2340:
			case 2352:
			case 2368:
				return true;
			default:
				return false;
		}
	}

	// The nonzero entries of the speed tables in CdvdStartReadCommand; the timing formulas divide
	// by this factor.
	bool ValidSpeed(std::uint32_t speed)
	{
		return speed == 1 || speed == 2 || speed == 4 || speed == 12 || speed == 24;
	}
} // namespace

// The speedhack halves delays from 2 cycles to just below a full seek: a fast seek of 1105920
// becomes 552960, while a full seek keeps its 3686400. A delay of 1 is left alone because its half
// would truncate to 0.
std::uint32_t CdvdAdjustDelay(std::uint32_t cycles)
{
	if (CurrentConfig.Speedhacks.fastCDVD && cycles >= 2 && cycles < FULL_SEEK_CYCLES)
		return static_cast<std::uint32_t>(static_cast<float>(cycles) * 0.5f);
	return cycles;
}

// Twelve cycles per 32-bit word: a 2064-byte sector is 516 words and takes 6192 cycles.
std::uint32_t CdvdTransferTime()
{
	return (CdvdState.SectorBytes / 4) * 12;
}

void CdvdScheduleReadEvent(std::uint32_t cycles)
{
	ScheduleIopInterrupt(IOP_EVENT_CDVD_READ, static_cast<std::int32_t>(CdvdAdjustDelay(cycles)));
}

// A request is dropped while a buffer event is pending, so repeated calls do not push back the
// sector already on its way. To set a new time, call CdvdCancelBufferEvent first.
void CdvdScheduleBufferEvent(std::uint32_t cycles)
{
	if (!IsPending(IOP_EVENT_CDVD_READY))
		ScheduleIopInterrupt(IOP_EVENT_CDVD_READY, static_cast<std::int32_t>(CdvdAdjustDelay(cycles)));
}

void CdvdCancelBufferEvent()
{
	CancelIopInterrupt(IOP_EVENT_CDVD_READY);
}

// A zero delay runs the action inside this call, so status, ready flags and error code must be
// complete beforehand.
void CdvdScheduleAction(std::uint32_t cycles)
{
	if (cycles != 0)
		ScheduleIopInterrupt(IOP_EVENT_CDVD_ACTION, static_cast<std::int32_t>(CdvdAdjustDelay(cycles)));
	else
		CdvdActionInterrupt();
}

// Works from TargetSector, not from the head, so the target has to be stored first.
std::uint32_t CdvdRotationTime(bool dvd)
{
	const float rpm = Rpm(CdvdState.TargetSector, dvd);
	return static_cast<std::uint32_t>(ToCycles(1000.0f / (rpm / 60.0f) * static_cast<float>(IopClockHz / 1000)));
}

// Points the drive at the target and returns how long the caller must wait before its own event.
// The delay adds up speed change or spin-up, head movement, rotation and transfer, and the
// branches decide which of these apply. The buffer event is scheduled in here; the caller's event
// is not.
std::uint32_t CdvdStartSeek(std::uint32_t target, bool dvd, bool switchToClv)
{
	CdvdDriveState& s = CdvdState;
	const std::uint32_t old_head = s.HeadSector;
	// Saved before the new value overwrites it, since a speed change is timed from the difference
	// between the two.
	const std::int32_t old_rotation = s.RotationCycles;
	const std::uint32_t distance = target > old_head ? target - old_head : old_head - target;
	s.ReadyFlags = CDVD_READY_BUSY;
	s.ReadStarted = 0;
	s.Reading = 1;
	s.TargetSector = target;

	s.RotationCycles = RevolutionCycles(Rpm(target, dvd));
	s.SectorCycles = SectorCyclesAt(target, dvd);

	const DiscTiming& timing = Timing(dvd);
	const std::uint32_t transfer = CdvdTransferTime();
	std::uint32_t base = 0;
	std::uint32_t extra = 0;
	std::uint32_t moved = distance;
	bool seek = false;
	bool to_total = false;

	if (switchToClv && s.DiscSpinning == 1)
	{
		// Leaving CAV changes the spindle speed while the disc turns, and the time grows with the
		// difference: 6060 to 3000 rpm is 3060 * 0.05495, about 168 ms.
		const float clock = static_cast<float>(IopClockHz);
		const float rpm_new = clock / static_cast<float>(s.RotationCycles) * 60.0f;
		const float rpm_old = clock / static_cast<float>(std::max(old_rotation, 1)) * 60.0f;
		const float change = std::fabs(rpm_new - rpm_old) * SPEED_CHANGE_MS_PER_RPM * static_cast<float>(IopClockHz / 1000);
		base = change < 1.0f ? 0 : static_cast<std::uint32_t>(ToCycles(change));
		s.BufferedSectors = 0;
		CdvdCancelBufferEvent();
	}
	else
	{
		CdvdSetStatus(CDVD_STATUS_SEEK);
		if (!s.DiscSpinning)
		{
			// Spin-up.
			s.DiscSpinning = 1;
			// Spin-up takes a third of a second, and the first sector is in the buffer one sector
			// time later. Setting to_total skips the seek branches below.
			s.BufferedSectors = 0;
			extra = IopClockHz / 3;
			CdvdScheduleBufferEvent(extra + static_cast<std::uint32_t>(s.SectorCycles));
			to_total = true;
		}
	}

	if (!to_total)
	{
		CdvdSetStatus(CDVD_STATUS_SEEK);
		if (distance >= timing.shortSeekLimit)
		{
			// The sectors read ahead belong to the old position. The pending event has to go as
			// well, or the new one would be dropped by CdvdScheduleBufferEvent.
			s.BufferedSectors = 0;
			CdvdCancelBufferEvent();
			extra = distance < timing.fastSeekLimit ? FAST_SEEK_CYCLES : FULL_SEEK_CYCLES;
			seek = true;
		}
		else if (base == 0 && s.PendingAction != CDVD_ACTION_SEEK)
		{
			// From here on moved serves as a flag: 1 means waiting for the disc to turn, 0 means
			// the wanted sector is already coming in.
			moved = 1;
			if (target == old_head)
			{
				s.DriveStatus = CDVD_STATUS_READ;
				s.StickyStatus |= 0x16;
				s.ReadStarted = 1;
				s.Reading = 1;
				s.RetryCount = 0;
				// The next sector in sequence is already buffered, so the copy is the whole delay.
				if (s.BufferedSectors > 0)
					return transfer;
				if (IsPending(IOP_EVENT_CDVD_READY))
				{
					extra = BufferRemaining() + transfer;
					moved = 0;
				}
			}
			else if (distance < s.BufferedSectors)
			{
				// Skipped sectors are used up: 6 buffered and a distance of 2 leave 4, and a count
				// above zero avoids the half turn below.
				s.BufferedSectors = static_cast<std::uint8_t>(s.BufferedSectors - distance);
			}
			else
			{
				s.BufferedSectors = 0;
				CdvdCancelBufferEvent();
			}
		}
	}

	std::uint32_t total = base + extra;
	if (seek)
	{
		// The buffer event falls due together with the caller's event. If the read event runs
		// first, CdvdReadInterrupt finds nothing buffered and waits again.
		CdvdScheduleBufferEvent(total);
		return total;
	}
	if ((moved == 0 && s.PendingAction != CDVD_ACTION_SEEK) || s.BufferedSectors > 0)
	{
		if (!IsPending(IOP_EVENT_CDVD_READY))
		{
			total += static_cast<std::uint32_t>(s.SectorCycles);
			CdvdScheduleBufferEvent(total);
		}
		return total + transfer;
	}
	// Wait for the sector to come round: half a revolution at the disc's own speed.
	const bool disc_dvd = CdvdIsDvdKind(s.DiscType);
	total += static_cast<std::uint32_t>(RevolutionCycles(Rpm(target, disc_dvd))) / 2;
	if (s.PendingAction == CDVD_ACTION_SEEK)
	{
		// A seek without data is done on arrival; CdvdActionInterrupt starts filling the buffer
		// then.
		s.BufferedSectors = 0;
		CdvdCancelBufferEvent();
		return total;
	}
	// The buffer event comes one transfer time ahead of the returned delay, so a sector is counted
	// in before the read event asks for it.
	total += static_cast<std::uint32_t>(s.SectorCycles);
	CdvdScheduleBufferEvent(total);
	return total + transfer;
}

// The count is signed, so a value with its top bit set is refused along with zero. Just the first
// sector is compared with the disc size: a run that crosses the end starts normally and stops in
// CdvdReadInterrupt.
bool CdvdCheckReadRange()
{
	CdvdDriveState& s = CdvdState;
	if (s.SectorsLeft <= 0)
	{
		Logging::WriteFormatted(LogLevel::Verbose, ConsoleColour::StrongOrange, "Bad Sector Count Error");
		s.ErrorCode = CDVD_ERROR_SECTOR_COUNT;
		return false;
	}
	if (s.TargetSector >= s.SectorCount)
	{
		Logging::WriteFormatted(LogLevel::Verbose, ConsoleColour::StrongOrange, "Error reading past end of disc");
		s.ErrorCode = CDVD_ERROR_PAST_END;
		return false;
	}
	return true;
}

// Parameter bytes 0 to 3 hold the sector and 4 to 7 the count, both little-endian, 8 the retry
// limit, 9 the spindle mode and speed, 10 the sector size. A wrong medium raises the completion
// interrupt at once, while bad parameters and ranges end in a delayed CDVD_ACTION_FAILED_READ.
void CdvdStartReadCommand(CdvdReadKind kind)
{
	CdvdDriveState& s = CdvdState;
	const std::uint8_t* p = s.NParams;
	const bool dvd_disc = CdvdIsDvdKind(s.DiscType);
	if ((kind == CdvdReadKind::CdDa && dvd_disc) || (kind == CdvdReadKind::Dvd && !dvd_disc))
	{
		Logging::WriteFormatted(LogLevel::Verbose, ConsoleColour::StrongOrange, "CDVD: DVD Read when CD Error");
		s.ReadyFlags = CDVD_READY_IDLE_ERROR;
		s.ErrorCode = CDVD_ERROR_WRONG_MEDIUM;
		CdvdRaiseIrq(CDVD_IRQ_COMMAND_COMPLETE);
		return;
	}

	s.TargetSector = p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
	s.SectorsLeft = static_cast<std::int32_t>(p[4] | (p[5] << 8) | (p[6] << 16) | (static_cast<std::uint32_t>(p[7]) << 24));
	s.RetryLimit = p[8] == 0 ? 256 : p[8];
	// Needed twice: to detect a change from CAV to CLV, and to be put back if the parameters are
	// refused.
	const std::uint32_t old_spindle = s.SpindleControl;
	const bool switch_to_clv = (old_spindle & CDVD_SPINDLE_CAV) && !(p[9] & CDVD_SPINDLE_CAV);

	if (p[9] & CDVD_SPINDLE_SPEED_MASK)
	{
		s.SpindleControl = p[9];
	}
	else
	{
		// No speed was requested, so the default depends on the medium: code 3, which is 4x, for a
		// DVD and code 5, which is 24x, for a CD.
		std::uint32_t code = 3;
		if (kind == CdvdReadKind::Cd)
			code = dvd_disc ? 3 : 5;
		else if (kind == CdvdReadKind::CdDa)
			code = 5;
		s.SpindleControl = (p[9] & CDVD_SPINDLE_CAV) | code;
	}
	if (p[9] & CDVD_SPINDLE_NOMINAL)
	{
		Logging::WriteFormatted(LogLevel::Verbose, ConsoleColour::StrongOrange, "{}",
			kind == CdvdReadKind::Cd     ? "CDVD: CD Read using Nominal switch from CAV to CLV, unhandled" :
			kind == CdvdReadKind::CdDa ? "CDVD: CDDA Read using Nominal switch from CAV to CLV, unhandled" :
										   "CDVD: DVD Read using Nominal switch from CAV to CLV, unhandled");
	}

	bool valid = true;
	const std::uint32_t code = s.SpindleControl & 7;
	if (kind == CdvdReadKind::Dvd)
	{
		constexpr std::uint32_t SPEEDS[] = {0, 1, 2, 4};
		if (code >= 1 && code <= 3)
			s.SpeedFactor = SPEEDS[code];
		else
		{
			Logging::InfoErrorPrintf("Unknown CDVD Read Speed SpindleCtrl=%x", s.SpindleControl);
			valid = false;
		}
	}
	else
	{
		constexpr std::uint32_t SPEEDS[] = {0, 1, 2, 4, 12, 24};
		// Codes 4 and 5 mean 12x and 24x, which are refused on a DVD.
		if (kind == CdvdReadKind::Cd && dvd_disc && (code == 4 || code == 5))
		{
			Logging::InfoErrorPrintf("CDVD Read invalid DVD Speed %d", code);
			valid = false;
		}
		else if (code >= 1 && code <= 5)
			s.SpeedFactor = SPEEDS[code];
		else
		{
			Logging::InfoErrorPrintf("Unknown CDVD Read Speed SpindleCtrl=%x", s.SpindleControl);
			valid = false;
		}
	}

	switch (kind)
	{
		case CdvdReadKind::Cd:
			// The byte indexes the two tables below, so the limit of 2 guards them too. On a DVD 0
			// is the one accepted value.
			if (p[10] > 2 || (p[10] != 0 && dvd_disc))
				valid = false;
			else
			{
				constexpr std::uint32_t MODES[] = {CDVD_MODE_2048, CDVD_MODE_2328, CDVD_MODE_2340};
				constexpr std::uint32_t BYTES[] = {2048, 2328, 2340};
				s.ReadMode = MODES[p[10]];
				s.SectorBytes = BYTES[p[10]];
			}
			break;
		case CdvdReadKind::CdDa:
			if (p[10] == 0)
			{
				s.ReadMode = CDVD_MODE_2352;
				s.SectorBytes = 2352;
			}
			else if (p[10] == 1)
			{
				s.ReadMode = CDVD_MODE_2368;
				s.SectorBytes = 2368;
			}
			else
				valid = false;
			break;
		case CdvdReadKind::Dvd:
			if (p[10] != 0)
				valid = false;
			else
			{
				s.ReadMode = CDVD_MODE_2048;
				s.SectorBytes = DVD_SECTOR_BYTES;
			}
			break;
	}

	if (!valid)
	{
		Logging::WriteFormatted(LogLevel::Verbose, ConsoleColour::StrongOrange, "{}",
			kind == CdvdReadKind::Cd     ? "CDVD: CD Read Bad Parameter Error" :
			kind == CdvdReadKind::CdDa ? "CDVD: CDDA Read Bad Parameter Error" :
										   "CDVD: DVD Read Bad Parameter Error");
		s.PendingAction = CDVD_ACTION_FAILED_READ;
		CdvdSetStatus(CDVD_STATUS_SEEK);
		s.ReadyFlags = CDVD_READY_BUSY;
		s.ErrorCode = CDVD_ERROR_PARAMETER;
		// A refused command must not change the mode that later timing and CLV switches are based
		// on.
		s.SpindleControl = old_spindle;
		CdvdScheduleAction(s.SectorBytes * 12);
		return;
	}

	const bool dvd_timing = kind == CdvdReadKind::Dvd || (kind == CdvdReadKind::Cd && dvd_disc);
	// CD-DA reads skip this check. CdvdReadInterrupt deals with their bad sectors and counts when
	// the read event arrives.
	if (kind != CdvdReadKind::CdDa && !CdvdCheckReadRange())
	{
		FailRead(CdvdRotationTime(dvd_timing));
		return;
	}
	LogRead(kind);
	CdvdScheduleReadEvent(CdvdStartSeek(s.TargetSector, dvd_timing, switch_to_clv));
	// The source starts loading while the modelled seek still runs; CdvdReadInterrupt collects the
	// result.
	s.ReadResult = CdvdStartRead(s.TargetSector, static_cast<int>(s.ReadMode));
	s.Reading = 1;
}

// Copies the sector in the transfer buffer to IOP RAM and advances channel 3 by its size. When the
// programmed transfer has less room than a whole sector, nothing is copied, a busy channel is
// ended and -1 is returned.
std::int32_t CdvdDeliverSector()
{
	const CdvdDriveState& s = CdvdState;
	const std::uint32_t bcr = Dma3(IOP_DMA_BCR);
	const std::uint32_t block_words = bcr & 0xFFFF;
	std::uint32_t blocks = bcr >> 16;
	// The product needs 64 bits, as 65535 blocks of 65535 words overflow 32. Passing this test
	// with a nonzero sector size also proves block_words is not 0, so the division below is
	// defined.
	if (static_cast<std::uint64_t>(blocks) * block_words * 4 < s.SectorBytes)
	{
		if (Dma3(IOP_DMA_CHCR) & IOP_CHCR_BUSY)
			EndDma3();
		return -1;
	}

	const std::uint32_t madr = Dma3(IOP_DMA_MADR);
	const std::uint8_t* buffer = PsxCdrom.TransferBuffer;
	if (s.SectorBytes == DVD_SECTOR_BYTES)
	{
		std::uint8_t sector[DVD_SECTOR_BYTES] = {};
		std::uint32_t id = s.HeadSector + DVD_SECTOR_ID_BASE;
		sector[0] = 0x20;
		std::int32_t kind;
		std::uint32_t start;
		if (LayerInfo(&kind, &start) && s.HeadSector >= start)
		{
			if (kind == 1)
			{
				sector[0] = 0x21;
				// Numbering restarts on the second of two parallel layers: with layer 1 at 1000,
				// sector 1005 gets id 0x30005, stored as 03 00 05.
				id = s.HeadSector - start + DVD_SECTOR_ID_BASE;
			}
			else if (kind == 2)
			{
				sector[0] = 0x21;
				id = ~(start + DVD_SECTOR_ID_BASE - 1);
			}
		}
		sector[1] = static_cast<std::uint8_t>(id >> 16);
		sector[2] = static_cast<std::uint8_t>(id >> 8);
		sector[3] = static_cast<std::uint8_t>(id);
		std::memcpy(sector + DVD_HEADER_SIZE, buffer, DVD_DATA_SIZE);
		CopyToIopRam(madr, sector, DVD_SECTOR_BYTES);
	}
	else
	{
		// A 2368-byte CD-DA transfer gets zeros past the 2352 bytes the buffer holds.
		std::uint8_t sector[2368] = {};
		std::memcpy(sector, buffer, std::min<std::uint32_t>(s.SectorBytes, PSX_CDROM_SECTOR_SIZE));
		CopyToIopRam(madr, sector, s.SectorBytes);
	}
	ActiveIopCpu->Clear(madr & (IopRamSize() - 1), s.SectorBytes / 4);
	SetDma3(IOP_DMA_MADR, madr + s.SectorBytes);
	// With 12-word blocks a 2064-byte sector uses 2064 / 48 = 43 blocks, so a count of 86 drops to
	// 43 and the channel stays open.
	blocks -= s.SectorBytes / (block_words * 4);
	SetDma3(IOP_DMA_BCR, (bcr & 0xFFFF) | (blocks << 16));
	if (blocks == 0)
		EndDma3();
	return 0;
}

// A block count of zero completes at once. Otherwise the start matters when CdvdReadInterrupt
// stopped with WaitingForDma set: it left no read event behind, and this call restarts it.
void CdvdDmaStart(std::uint32_t madr, std::uint32_t bcr, std::uint32_t chcr)
{
	(void)madr;
	(void)chcr;
	if ((bcr >> 16) == 0)
	{
		EndDma3();
		return;
	}
	// The last sector found no room: deliver it now that there is some.
	if (CdvdState.WaitingForDma)
		ScheduleIopInterrupt(IOP_EVENT_CDVD_READ, static_cast<std::int32_t>(CdvdTransferTime()));
}

void CdvdReadInterrupt()
{
	CdvdDriveState& s = CdvdState;
	s.ReadyFlags = CDVD_READY_BUSY;
	CdvdSetStatus(CDVD_STATUS_READ);
	s.WaitingForDma = 0;
	// First event after a seek: the head has arrived. A sequential read comes in with ReadStarted
	// set and its head already in place.
	if (s.ReadStarted == 0)
	{
		s.DiscSpinning = 1;
		s.RetryCount = 0;
		s.ReadStarted = 1;
		s.Reading = 1;
		s.HeadSector = s.TargetSector;
	}

	if (s.AbortPending == 1)
	{
		Logging::InfoWarningPrintf("Read Abort");
		s.ReadyFlags = CDVD_READY_IDLE_ERROR;
		s.ErrorCode = CDVD_ERROR_ABORT;
		CdvdSetStatus(CDVD_STATUS_PAUSE);
		CdvdCancelBufferEvent();
		s.WaitingForDma = 0;
		s.BufferedSectors = 0;
		CdvdRaiseIrq(CDVD_IRQ_COMMAND_COMPLETE);
		return;
	}

	if (s.HeadSector >= s.SectorCount)
	{
		Logging::WriteFormatted(LogLevel::Verbose, ConsoleColour::StrongOrange, "Read past end of disc Sector {} Max Sector {}",
			s.HeadSector, s.SectorCount);
		s.ReadyFlags = CDVD_READY_IDLE_ERROR;
		s.ErrorCode = CDVD_ERROR_READ_PAST_END;
		CdvdSetStatus(CDVD_STATUS_PAUSE);
		s.WaitingForDma = 0;
		CdvdRaiseIrq(CDVD_IRQ_COMMAND_COMPLETE);
		return;
	}

	if (s.Reading)
	{
		if (s.ReadResult == 0)
			s.ReadResult = CdvdFetchSector(PsxCdrom.TransferBuffer);
		// The -1 can come from starting the read or from fetching it. If a restart fails at once,
		// the next event counts it as a further attempt.
		if (s.ReadResult == -1)
		{
			const std::int32_t old_count = s.RetryCount++;
			// The count before the increment is compared, so a limit of 3 allows three retries,
			// logged as 1 to 3.
			if (old_count < s.RetryLimit)
			{
				Logging::WriteFormatted(LogLevel::Error, ConsoleColour::StrongRed, "CDVD read err, retrying... (attempt {} of {})",
					s.RetryCount, s.RetryLimit);
				s.ReadResult = CdvdStartRead(s.HeadSector, static_cast<int>(s.ReadMode));
				CdvdScheduleReadEvent(static_cast<std::uint32_t>(s.SectorCycles));
			}
			else
			{
				Logging::WriteFormatted(LogLevel::Error, ConsoleColour::Default, "CDVD READ ERROR, sector = {}", s.HeadSector);
			}
			return;
		}
		// The data is now in the transfer buffer. If delivery has to wait, the next event skips
		// the fetch and uses the same bytes.
		s.Reading = 0;
	}

	if (s.SectorsLeft > 0 && s.BufferedSectors > 0)
	{
		if (CdvdDeliverSector() == -1)
		{
			CdvdSetStatus(CDVD_STATUS_PAUSE);
			s.WaitingForDma = 1;
			return;
		}
		s.BufferedSectors--;
		// Taking a sector frees a place, so read-ahead resumes if it had stopped at a full buffer.
		CdvdScheduleBufferEvent(static_cast<std::uint32_t>(s.SectorCycles));
		s.TargetSector++;
		s.HeadSector++;
		s.SectorsLeft--;
		if (s.SectorsLeft > 0)
		{
			s.RetryCount = 0;
			s.Reading = 1;
			s.ReadResult = CdvdStartRead(s.HeadSector, static_cast<int>(s.ReadMode));
			if (s.BufferedSectors > 0)
				CdvdScheduleReadEvent(CdvdTransferTime());
			else
				CdvdScheduleReadEvent(BufferRemaining() + CdvdTransferTime());
		}
		else
		{
			CdvdRaiseIrq(CDVD_IRQ_COMMAND_COMPLETE);
			s.ReadyFlags = CDVD_READY_IDLE;
			s.Reading = 0;
			CdvdSetStatus(s.BufferedSectors <= 15 ? CDVD_STATUS_READ : CDVD_STATUS_PAUSE);
		}
		return;
	}
	if (s.SectorsLeft <= 0)
	{
		CdvdRaiseIrq(CDVD_IRQ_COMMAND_COMPLETE);
		s.ReadyFlags = CDVD_READY_IDLE;
		CdvdSetStatus(CDVD_STATUS_PAUSE);
		return;
	}
	// The data is fetched, but the modelled disc has not brought the sector in yet.
	CdvdScheduleReadEvent(BufferRemaining() + CdvdTransferTime());
}

// Completes a stop, standby or seek, or reports a failed read through the default case. An abort
// turns the result into an error, yet the state changes of the pending action still take place.
void CdvdActionInterrupt()
{
	CdvdDriveState& s = CdvdState;
	std::uint8_t ready = CDVD_READY_IDLE;
	if (s.AbortPending == 1)
	{
		Logging::InfoWarningPrintf("Action Abort %d", s.PendingAction);
		s.ReadyFlags = CDVD_READY_IDLE_ERROR;
		s.ErrorCode = CDVD_ERROR_ABORT;
		CdvdSetStatus(CDVD_STATUS_PAUSE);
		s.WaitingForDma = 0;
		s.BufferedSectors = 0;
		CancelIopInterrupt(IOP_EVENT_CDVD_ACTION);
		CdvdCancelBufferEvent();
		ready = CDVD_READY_IDLE_ERROR;
	}
	switch (s.PendingAction)
	{
		case CDVD_ACTION_STOP:
			s.DiscSpinning = 0;
			s.ReadyFlags = ready;
			s.HeadSector = 0;
			s.DriveStatus = CDVD_STATUS_STOP;
			break;
		case CDVD_ACTION_STANDBY:
		case CDVD_ACTION_SEEK:
			if (s.PendingAction == CDVD_ACTION_STANDBY)
			{
				Logging::WriteFormatted(LogLevel::Verbose, ConsoleColour::StrongOrange, "CDVD Standby Call");
				s.BufferedSectors = 0;
			}
			s.DiscSpinning = 1;
			s.ReadyFlags = ready;
			s.HeadSector = s.TargetSector;
			CdvdSetStatus(CDVD_STATUS_PAUSE);
			CdvdScheduleBufferEvent(static_cast<std::uint32_t>(s.SectorCycles));
			break;
		default:
			s.ReadyFlags = CDVD_READY_IDLE_ERROR;
			CdvdSetStatus(CDVD_STATUS_PAUSE);
			break;
	}
	// A leftover CDVD_ACTION_SEEK would make CdvdStartSeek time the next read as a seek without
	// data.
	s.PendingAction = CDVD_ACTION_NONE;
	CdvdRaiseIrq(CDVD_IRQ_COMMAND_COMPLETE);
}

// Counts one more sector as read ahead and rearms itself until there are 16: going from 14 to 15
// schedules another event, going from 15 to 16 does not.
void CdvdBufferEvent()
{
	CdvdDriveState& s = CdvdState;
	if (s.BufferedSectors <= 15)
	{
		const std::uint8_t before = s.BufferedSectors++;
		if (before < 15)
			CdvdScheduleBufferEvent(static_cast<std::uint32_t>(s.SectorCycles));
	}
	if (s.BufferedSectors >= CDVD_BUFFER_SECTORS && s.Reading == 0)
		CdvdSetStatus(CDVD_STATUS_PAUSE);
}

bool FreezeCdvd(SaveStateBase& state)
{
	if (!state.MatchSectionTag("cdvd"))
		return false;
	if (state.IsSaving())
	{
		state.Freeze(CdvdState);
		return !state.HasError();
	}
	// Loading into a local copy means a short or damaged record leaves the running drive as it
	// was.
	CdvdDriveState loaded;
	state.Freeze(loaded);
	if (state.HasError())
		return false;
	// The record comes from outside: every size, count and index is checked before the drive
	// copies or divides by it.
	const bool valid = ValidSectorBytes(loaded.SectorBytes) && loaded.ReadMode <= CDVD_MODE_2368 &&
					   ValidSpeed(loaded.SpeedFactor) && loaded.NParamCount <= CDVD_FIFO_SIZE &&
					   loaded.NParamIndex <= CDVD_FIFO_SIZE && loaded.SParamCount <= CDVD_FIFO_SIZE &&
					   loaded.SParamIndex <= CDVD_FIFO_SIZE && loaded.SResultCount <= CDVD_FIFO_SIZE &&
					   loaded.SResultIndex <= CDVD_FIFO_SIZE && loaded.BufferedSectors <= CDVD_BUFFER_SECTORS &&
					   loaded.PendingAction <= CDVD_ACTION_FAILED_READ && loaded.TrayState >= 0 &&
					   loaded.TrayState <= CDVD_TRAY_OPENING && loaded.SectorCycles > 0 && loaded.RotationCycles > 0;
	if (!valid)
	{
		Logging::InfoErrorPrintf("CDVD: the saved drive state is damaged");
		return false;
	}
	CdvdState = loaded;
	// The source's own pending read is not in the record, so it is begun again, at the head once
	// the read has started and at the target while the seek is still running.
	if (CdvdState.Reading)
		CdvdState.ReadResult =
			CdvdStartRead(CdvdState.ReadStarted ? CdvdState.HeadSector : CdvdState.TargetSector, static_cast<int>(CdvdState.ReadMode));
	return true;
}

// Referenced by the DMA 3 dispatch so that the control word has one home.
bool CdvdIsDriveDma(std::uint32_t chcr)
{
	return chcr == DMA3_DRIVE_CHCR;
}
