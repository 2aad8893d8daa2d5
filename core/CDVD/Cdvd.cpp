/*
 * Answers the IOP's byte reads and writes on the CDVD drive registers and runs the two command
 * sets behind them. Parameter bytes collect in one of two queues in CdvdState, and a write of the
 * command code then runs that command on them, so parameters have to be written first. N-commands
 * are checked for readiness, disc and parameter count, then finish at once or schedule later work,
 * and report through CdvdRaiseIrq. S-commands put their answer straight into SResult, which the
 * IOP drains one byte at a time until SStatus shows it as empty.
 */
#include "core/CDVD/Cdvd.h"

#include "core/CDVD/CdvdAccess.h"
#include "core/CDVD/CdvdDrive.h"
#include "core/CDVD/Nvram.h"
#include "core/EE/BiosImage.h"
#include "core/Host.h"
#include "core/IOP/IopDma.h"
#include "core/IOP/IopHw.h"
#include "core/IOP/IopMemory.h"
#include "core/IOP/R3000A.h"
#include "core/Memory/RamSize.h"
#include "core/VMManager/VMManager.h"

#include "common/Logging.h"

#include <algorithm>
#include <cstring>
#include <string>

CdvdDriveState CdvdState = {};

namespace
{
	// Register offsets (the low byte of 0x1F4020xx).
	enum CdvdRegister : std::uint32_t
	{
		REG_NCOMMAND = 0x04,
		// Reads give the ready flags, while writes queue one N-command parameter.
		REG_READY = 0x05,
		REG_ERROR = 0x06,
		REG_BREAK = 0x07,
		REG_IRQ = 0x08,
		// Handled for writes only; a read of this offset ends in the default case and returns
		// 0xFF.
		REG_STATUS_WRITE9 = 0x09,
		REG_STATUS = 0x0A,
		REG_STICKY = 0x0B,
		REG_MINUTE = 0x0C,
		REG_SECOND = 0x0D,
		REG_FRAME = 0x0E,
		REG_TYPE = 0x0F,
		REG_UNKNOWN13 = 0x13,
		REG_PS1_SPEED = 0x14,
		REG_ZERO15 = 0x15,
		REG_SCOMMAND = 0x16,
		// Reads give the result status, while writes queue one S-command parameter.
		REG_SSTATUS = 0x17,
		REG_SRESULT = 0x18,
	};

	// The drive reports this much ahead before the IOP looks at its interrupt.
	constexpr std::int32_t IRQ_EVENT_TEST_DELAY = 20;

	// The model name of identifier A, used when the stored one is blank.
	constexpr std::uint8_t DEFAULT_IDENTIFIER_A[] = {0x00, 0xAC, 0xFF, 0xFF, 0xFF, 0xFF, 0xB9, 0x86};

	// Indexed with the low three bits of CdvdMechaVersion, so the table has to keep eight entries.
	constexpr const char* REGION_NAMES[] = {"Japan", "USA", "Europe", "Oceania", "Asia", "Russia", "China", "Mexico"};

	std::uint8_t Bcd(std::uint32_t v)
	{
		// 59 becomes 5 * 16 + 9 = 0x59. The result is valid BCD only for values up to 99, as 100
		// would give 0xA0.
		return static_cast<std::uint8_t>((v / 10) * 16 + v % 10);
	}

	std::uint32_t Le32(const std::uint8_t* p)
	{
		// The top byte is made unsigned before the shift, because a value of 0x80 or more would
		// otherwise be shifted into the sign bit of an int.
		return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
	}

	void ClearNParams()
	{
		CdvdState.NParamCount = 0;
		CdvdState.NParamIndex = 0;
	}

	// The failure bit is added to the ready flags rather than replacing them. The queued
	// parameters are dropped so that they cannot be counted towards the next command.
	void FailNCommand(std::uint8_t error)
	{
		CdvdState.ErrorCode = error;
		CdvdState.ReadyFlags |= CDVD_READY_FAILED;
		CdvdRaiseIrq(CDVD_IRQ_COMMAND_COMPLETE);
		ClearNParams();
	}

	// Expected parameter counts of N-commands 0x00-0x0F; -1 for codes that are not checked.
	constexpr int N_PARAM_COUNTS[16] = {0, 0, 0, 0, 0, 4, 11, 11, 11, 1, -1, -1, -1, 2, 11, 1};

	// Count and index advance together while there is room. When the index reaches CDVD_FIFO_SIZE
	// the queue starts over instead of refusing the byte: the new value goes into slot 0 and the
	// count becomes 1, so the earlier bytes no longer count.
	void PushParam(std::uint8_t* params, std::uint8_t& count, std::uint8_t& index, std::uint8_t value, const char* overflow)
	{
		if (index < CDVD_FIFO_SIZE)
		{
			count++;
		}
		else
		{
			Logging::WriteFormatted(LogLevel::Verbose, ConsoleColour::StrongOrange, "{}", overflow);
			count = 1;
			index = 0;
		}
		params[index++] = value;
	}

	std::uint8_t SpindleSpeed()
	{
		const CdvdDriveState& s = CdvdState;
		// A disc that is not turning, or a tray still in one of its transitions, reports speed
		// zero.
		if (!s.DiscSpinning || s.TrayState != CDVD_TRAY_IDLE)
			return 0;
		const bool dvd = CdvdIsDvdKind(s.DiscType);
		// A zero speed field selects a default, 3 for a DVD and 5 for a CD, which gives 18 and 4
		// below. Replacing zero first also keeps code - 1 from going negative.
		std::uint32_t code = s.SpindleControl & CDVD_SPINDLE_SPEED_MASK;
		if (code == 0)
			code = dvd ? 3 : 5;
		return static_cast<std::uint8_t>(dvd ? code + 15 : code - 1);
	}

	// The detected disc type is shown only once the tray sequence is idle. Until then the IOP sees
	// provisional values, which while spinning up tell a CD (2) from a DVD with one layer (3) or
	// two (4).
	std::uint8_t TypeRegister()
	{
		const CdvdDriveState& s = CdvdState;
		switch (s.TrayState)
		{
			case CDVD_TRAY_IDLE:
				return s.DiscType;
			case CDVD_TRAY_SEEKING:
				return 1;
			case CDVD_TRAY_SPINNING_UP:
			{
				if (s.DiscType == 0)
					return 1;
				if (CdvdIsDvdKind(s.DiscType))
				{
					// Starting at zero means that a missing source is reported as a single-layer
					// disc.
					std::int32_t kind = 0;
					std::uint32_t start = 0;
					const CdvdSourceOps* source = CdvdCurrentSource();
					if (source)
						source->GetLayerInfo(&kind, &start);
					return kind <= 0 ? 3 : 4;
				}
				return 2;
			}
			default:
				return 0;
		}
	}

	std::uint8_t ReadResultByte()
	{
		CdvdDriveState& s = CdvdState;
		// The last test keeps the index inside SResult even if the count were larger than the
		// buffer.
		if ((s.SStatus & CDVD_SSTATUS_EMPTY) || s.SResultIndex >= s.SResultCount || s.SResultIndex >= CDVD_FIFO_SIZE)
			return 0;
		// Reading consumes the byte. With two result bytes, the first read leaves the empty flag
		// clear, the second sets it, and a third returns 0 without moving the index.
		const std::uint8_t value = s.SResult[s.SResultIndex++];
		if (s.SResultIndex >= s.SResultCount)
			s.SStatus |= CDVD_SSTATUS_EMPTY;
		return value;
	}

	// Reads the table of contents into the IOP memory channel 3 points at, keeping inside IOP RAM.
	void ReadTocIntoChannel3()
	{
		// Zero-filled so that without a source the IOP receives zeros and not leftover stack
		// contents.
		std::uint8_t toc[2048] = {};
		const CdvdSourceOps* source = CdvdCurrentSource();
		if (source)
			source->ReadToc(toc);
		const std::uint32_t base = IopDmaChannelBase(3);
		// The mask wraps the address into IOP RAM and works only while the RAM size is a power of
		// two.
		const std::uint32_t address = IopHwRead32(base + IOP_DMA_MADR) & (IopRamSize() - 1);
		// A copy near the end of RAM is cut short: with 1024 bytes left, only the first 1024 of
		// the 2048 are copied.
		const std::uint32_t length = std::min<std::uint32_t>(sizeof(toc), IopRamSize() - address);
		std::memcpy(IopMemory::Block() + address, toc, length);
		// The copy goes around the CPU, so the active core is told which range changed. The length
		// is given in four-byte words, 512 for a full table.
		ActiveIopCpu->Clear(address, length / 4);
		const std::uint32_t chcr = IopHwRead32(base + IOP_DMA_CHCR);
		// The busy bit is cleared before the interrupt is raised, so a handler that looks at the
		// channel finds it finished.
		IopHwWrite32(base + IOP_DMA_CHCR, chcr & ~IOP_CHCR_BUSY);
		RaiseIopDmaInterrupt(3);
	}

	// Runs a command that IssueNCommand has already accepted. Commands that need drive time set
	// PendingAction and schedule the action event, which completes them later; the others raise
	// the completion interrupt here. The parameters are dropped at the end in both cases, so a
	// command that needs them later has to copy them first.
	void RunNCommand(std::uint8_t code)
	{
		CdvdDriveState& s = CdvdState;
		switch (code)
		{
			case 0x00:
				s.ReadyFlags = CDVD_READY_IDLE;
				CdvdRaiseIrq(CDVD_IRQ_COMMAND_COMPLETE);
				break;
			case 0x01:
				Logging::WriteFormatted(LogLevel::Info, ConsoleColour::Default, "CDVD: Reset NCommand");
				s.ReadyFlags = CDVD_READY_IDLE;
				s.SParamCount = 0;
				s.SParamIndex = 0;
				// Assigned directly and not through CdvdSetStatus, so the sticky status does not
				// collect this value.
				s.DriveStatus = CDVD_STATUS_STOP;
				s.DiscSpinning = 0;
				std::memset(s.SResult, 0, sizeof(s.SResult));
				CdvdRaiseIrq(CDVD_IRQ_COMMAND_COMPLETE);
				break;
			case 0x02:
				Logging::WriteFormatted(LogLevel::Verbose, ConsoleColour::StrongOrange, "CdStandby : {}", 2);
				CdvdScheduleAction(CdvdStartSeek(0, CdvdIsDvdKind(s.DiscType), false));
				CdvdSetStatus(CDVD_STATUS_SEEK);
				// Tells the action event what it is completing when the seek time has passed.
				s.PendingAction = CDVD_ACTION_STANDBY;
				break;
			case 0x03:
				Logging::WriteFormatted(LogLevel::Verbose, ConsoleColour::StrongOrange, "CdStop : {}", 3);
				s.ReadyFlags = CDVD_READY_BUSY;
				s.BufferedSectors = 0;
				// The read-ahead is emptied and its event cancelled together, so the buffer does
				// not go on filling while the disc stops.
				CdvdCancelBufferEvent();
				CdvdSetStatus(CDVD_STATUS_SPIN);
				// The stop takes a sixth of a second of IOP clock cycles, passed through
				// CdvdAdjustDelay.
				ScheduleIopInterrupt(IOP_EVENT_CDVD_ACTION, static_cast<std::int32_t>(CdvdAdjustDelay(IopClockHz / 6)));
				s.PendingAction = CDVD_ACTION_STOP;
				break;
			case 0x04:
				// An action still waiting from an earlier seek or stop is cancelled, so it cannot
				// complete after the pause has already been reported.
				CancelIopInterrupt(IOP_EVENT_CDVD_ACTION);
				s.ReadyFlags = CDVD_READY_IDLE;
				CdvdRaiseIrq(CDVD_IRQ_COMMAND_COMPLETE);
				CdvdSetStatus(CDVD_STATUS_PAUSE);
				s.BufferedSectors = 0;
				// Read-ahead starts again from an empty buffer, with its first event one sector
				// time away.
				CdvdScheduleBufferEvent(static_cast<std::uint32_t>(s.SectorCycles));
				break;
			case 0x05:
				s.PendingAction = CDVD_ACTION_SEEK;
				// The target sector is in the first four parameter bytes, lowest first: 10 27 00
				// 00 is 0x2710, sector 10000. The count check in IssueNCommand guarantees that
				// exactly four bytes were queued.
				CdvdScheduleAction(CdvdStartSeek(Le32(s.NParams), CdvdIsDvdKind(s.DiscType), false));
				CdvdSetStatus(CDVD_STATUS_SEEK);
				break;
			case 0x06:
				CdvdStartReadCommand(CdvdReadKind::Cd);
				break;
			case 0x07:
			case 0x0E:
				CdvdStartReadCommand(CdvdReadKind::CdDa);
				break;
			case 0x08:
				CdvdStartReadCommand(CdvdReadKind::Dvd);
				break;
			case 0x09:
				Logging::WriteFormatted(LogLevel::Verbose, ConsoleColour::Default, "CDGetToc Param[0]={}, Param[1]={}",
					s.NParams[0], s.NParams[1]);
				ReadTocIntoChannel3();
				CdvdRaiseIrq(CDVD_IRQ_COMMAND_COMPLETE);
				s.ReadyFlags = CDVD_READY_IDLE;
				CdvdSetStatus(CDVD_STATUS_PAUSE);
				s.BufferedSectors = 0;
				CdvdScheduleBufferEvent(static_cast<std::uint32_t>(s.SectorCycles));
				break;
			case 0x0F:
				Logging::WriteFormatted(LogLevel::Info, ConsoleColour::Default, "sceCdChgSpdlCtrl({})", s.NParams[0]);
				CdvdRaiseIrq(CDVD_IRQ_COMMAND_COMPLETE);
				break;
			default:
				Logging::InfoWarningPrintf("NCMD Unknown %x", code);
				// An unknown code still raises completion, so the IOP is not left waiting for an
				// interrupt.
				CdvdRaiseIrq(CDVD_IRQ_COMMAND_COMPLETE);
				break;
		}
		ClearNParams();
	}

	// Applies the checks in a fixed order: readiness, then disc and tray, then parameter count.
	// Each failure goes through FailNCommand, so the IOP gets an error code and an interrupt in
	// place of the command's effect.
	void IssueNCommand(std::uint8_t code)
	{
		CdvdDriveState& s = CdvdState;
		// This comes before LastNCommand is stored, so a rejected write does not replace the code
		// of the command that is still running.
		if ((s.ReadyFlags & CDVD_READY_NCMD) == 0)
		{
			Logging::WriteFormatted(LogLevel::Verbose, ConsoleColour::StrongOrange, "CDVD: Error drive not ready on command issue");
			FailNCommand(CDVD_ERROR_NOT_READY);
			return;
		}
		// An abort asked for during the previous command must not hit the new one.
		s.AbortPending = 0;
		s.LastNCommand = code;
		// Command 0 is let through without a disc or with the tray open. If both conditions hold,
		// the missing disc is the error reported.
		if (code != 0 && (s.DiscType == CDVD_TYPE_NODISC || (s.DriveStatus & CDVD_STATUS_TRAY_OPEN)))
		{
			FailNCommand(s.DiscType == CDVD_TYPE_NODISC ? CDVD_ERROR_NO_DISC : CDVD_ERROR_TRAY_OPEN);
			return;
		}
		// The range test comes first because it guards the table index. Codes of 16 and above, and
		// entries of -1, accept any number of parameters.
		if (code < 16 && N_PARAM_COUNTS[code] >= 0 && s.NParamCount != N_PARAM_COUNTS[code])
		{
			Logging::WriteFormatted(LogLevel::Verbose, ConsoleColour::StrongOrange,
				"CDVD: Error in command parameter length, expecting {} got {}", N_PARAM_COUNTS[code], s.NParamCount);
			FailNCommand(CDVD_ERROR_PARAMETER);
			return;
		}
		RunNCommand(code);
	}

	// Makes count bytes readable from slot 0 on. Slots a command does not fill read as zero,
	// because IssueSCommand clears the buffer beforehand.
	void SetResult(std::uint8_t count)
	{
		CdvdState.SResultCount = count;
		CdvdState.SResultIndex = 0;
		CdvdState.SStatus &= ~CDVD_SSTATUS_EMPTY;
	}

	void MechaconTest()
	{
		CdvdDriveState& s = CdvdState;
		const CdvdNvmLayout& layout = CdvdNvmLayoutFor(BiosInfo.Version);
		std::uint8_t* r = s.SResult;
		switch (s.SParams[0])
		{
			case 0x00:
				SetResult(4);
				r[0] = static_cast<std::uint8_t>(CdvdMechaVersion);
				r[1] = static_cast<std::uint8_t>(CdvdMechaVersion >> 8);
				r[2] = static_cast<std::uint8_t>(CdvdMechaVersion >> 16);
				r[3] = static_cast<std::uint8_t>(CdvdMechaVersion >> 24);
				break;
			case 0x30:
				SetResult(2);
				r[0] = s.DriveStatus;
				// Moves the lowest status bit to bit 3, so 1 is reported as 8.
				r[1] = static_cast<std::uint8_t>((s.DriveStatus & 1) << 3);
				break;
			case 0x44:
				CdvdWriteNvm(&s.SParams[1], static_cast<int>(layout.IdentifierB), 8);
				SetResult(1);
				break;
			case 0x45:
				// Nine bytes are a leading status byte, left at zero, and the eight stored bytes
				// behind it.
				SetResult(9);
				CdvdReadNvm(&r[1], static_cast<int>(layout.IdentifierB), 8);
				break;
			case 0xEF:
				SetResult(3);
				r[1] = 0x0F;
				r[2] = 0x05;
				break;
			case 0xFD:
			{
				constexpr std::uint8_t ANSWER[] = {0x00, 0x04, 0x12, 0x10, 0x01, 0x30};
				SetResult(6);
				std::memcpy(r, ANSWER, sizeof(ANSWER));
				break;
			}
			default:
				SetResult(1);
				r[0] = 0x81;
				Logging::InfoWarningPrintf("*Unknown Mecacon Command param Test2 subparams - param[0]=%02X", s.SParams[0]);
				break;
		}
	}

	// Builds the answer to one S-command in SResult. In most branches slot 0 is a status where
	// zero means success, so they set only the result count and the data. SetResult may come
	// before or after the data is written, as it does not touch the buffer.
	void RunSCommand(std::uint8_t code)
	{
		CdvdDriveState& s = CdvdState;
		const CdvdNvmLayout& layout = CdvdNvmLayoutFor(BiosInfo.Version);
		std::uint8_t* r = s.SResult;
		const std::uint8_t* p = s.SParams;
		switch (code)
		{
			case 0x02:
			{
				SetResult(11);
				CdvdSubchannelQ q;
				const CdvdSourceOps* source = CdvdCurrentSource();
				if (!source || source->ReadSubchannelQ(s.HeadSector, &q) == -1)
				{
					r[0] = 0x80;
				}
				else
				{
					r[0] = 0;
					std::memcpy(&r[1], &q, sizeof(q));
				}
				break;
			}
			case 0x03:
				MechaconTest();
				break;
			case 0x05:
				SetResult(1);
				// Restarts the sticky status from the lowest bit of the current one; later
				// CdvdSetStatus calls add to it again.
				s.StickyStatus = s.DriveStatus & 1;
				break;
			case 0x06:
				SetResult(1);
				r[0] = static_cast<std::uint8_t>(p[0] == 0 ? CdvdOpenTray() : CdvdCloseTray());
				break;
			case 0x08:
				SetResult(8);
				// Slots 0 and 4 are not written and stay zero.
				r[1] = Bcd(s.Rtc[CDVD_RTC_SECOND]);
				r[2] = Bcd(s.Rtc[CDVD_RTC_MINUTE]);
				r[3] = Bcd(s.Rtc[CDVD_RTC_HOUR]);
				r[5] = Bcd(s.Rtc[CDVD_RTC_DAY]);
				r[6] = Bcd(s.Rtc[CDVD_RTC_MONTH]);
				r[7] = Bcd(s.Rtc[CDVD_RTC_YEAR]);
				break;
			case 0x09:
				SetResult(1);
				if (!CdvdSetClockFromParams())
					r[0] = 0x80;
				break;
			case 0x0A:
				if (p[0] < 2)
				{
					SetResult(3);
					// Addresses a two-byte word in one of two 512-byte halves: p[0] = 1 and p[1] =
					// 3 give byte 518. The highest possible offset is 512 + 510 = 1022, so a word
					// ends at byte 1023 at the latest.
					const int offset = p[0] * 512 + p[1] * 2;
					// The word is stored low byte first but returned high byte first, hence the
					// two single-byte reads in swapped order.
					CdvdReadNvm(&r[1], offset + 1, 1);
					CdvdReadNvm(&r[2], offset, 1);
				}
				else
				{
					SetResult(1);
					r[0] = 0xFF;
				}
				break;
			case 0x0B:
				SetResult(1);
				if (p[0] < 2)
				{
					// The parameters arrive high byte first and are swapped for storage, the
					// reverse of command 0x0A, so a written word reads back unchanged.
					const std::uint8_t bytes[2] = {p[3], p[2]};
					CdvdWriteNvm(bytes, p[0] * 512 + p[1] * 2, 2);
				}
				else
				{
					r[0] = 0xFF;
				}
				break;
			case 0x0F:
				Logging::WriteFormatted(LogLevel::Info, ConsoleColour::StrongBlack, "sceCdPowerOff called. Shutting down VM.");
				Host::AskVMToStop(false, false, false);
				return;
			case 0x12:
				SetResult(9);
				CdvdReadNvm(&r[1], static_cast<int>(layout.IdentifierA), 8);
				// Tests the third and fourth bytes of the identifier, as it starts at r[1]. The
				// default replaces the answer only; the stored bytes stay as they are.
				if (r[3] == 0 && r[4] == 0)
					std::memcpy(&r[1], DEFAULT_IDENTIFIER_A, sizeof(DEFAULT_IDENTIFIER_A));
				break;
			case 0x13:
				CdvdWriteNvm(&p[1], static_cast<int>(layout.IdentifierA), 8);
				SetResult(1);
				break;
			// These codes are only acknowledged, with a single zero byte.
			case 0x14:
			case 0x16:
			case 0x1B:
			case 0x1C:
			case 0x24:
			case 0x29:
			case 0x31:
				SetResult(1);
				break;
			case 0x15:
				SetResult(1);
				r[0] = 5;
				break;
			case 0x17:
				SetResult(9);
				// The parameter is a byte offset from the start of the model area, 0 to 255.
				CdvdReadNvm(&r[1], static_cast<int>(layout.ModelArea + p[0]), 8);
				break;
			case 0x18:
				CdvdWriteNvm(&p[1], static_cast<int>(layout.ModelArea + p[0]), 8);
				SetResult(1);
				break;
			case 0x1E:
				SetResult(5);
				r[1] = 0x14;
				break;
			case 0x20:
				SetResult(3);
				r[1] = 0x01;
				break;
			case 0x22:
				SetResult(10);
				break;
			case 0x27:
			{
				SetResult(13);
				const std::string serial = VMManager::CopyDiscSerial();
				// The first eight characters go to r[1] to r[8]. Character 8 is left out, and
				// characters 9 to 12 go to the slots of the same number. A shorter serial leaves
				// the remaining slots at zero.
				for (std::size_t i = 0; i < 8 && i < serial.size(); i++)
					r[1 + i] = static_cast<std::uint8_t>(serial[i]);
				for (std::size_t i = 9; i < 13 && i < serial.size(); i++)
					r[i] = static_cast<std::uint8_t>(serial[i]);
				break;
			}
			case 0x32:
				SetResult(2);
				break;
			case 0x36:
			{
				SetResult(15);
				r[1] = static_cast<std::uint8_t>(CdvdMechaVersion);
				r[2] = static_cast<std::uint8_t>(CdvdMechaVersion >> 8);
				CdvdReadNvm(&r[3], static_cast<int>(layout.RegionParams), 8);
				// The region bytes carry no terminating zero: the text is bounded by its length.
				const std::string_view region_bytes(reinterpret_cast<const char*>(&r[3]), 8);
				const std::string_view bytes_text = region_bytes.substr(0, region_bytes.find('\0'));
				Logging::WriteFormatted(LogLevel::Verbose, ConsoleColour::Default, "REGION PARAMS = {} {}",
					REGION_NAMES[CdvdMechaVersion & 7], bytes_text);
				// Turns the region number into a single set bit, so 3 becomes 8. The mask keeps
				// the shift within 32 bits, and a number of 8 or more loses its bit in the cast to
				// a byte.
				r[1] = static_cast<std::uint8_t>(1u << (r[1] & 31));
				r[2] = 0;
				std::memset(&r[11], 0, 4);
				break;
			}
			case 0x37:
				SetResult(9);
				CdvdReadNvm(&r[1], static_cast<int>(layout.Record8), 8);
				break;
			case 0x38:
				CdvdWriteNvm(p, static_cast<int>(layout.Record8), 8);
				SetResult(1);
				break;
			case 0x3E:
				// The data starts at the third parameter byte here, while command 0x38 takes it
				// from the first.
				CdvdWriteNvm(&p[2], static_cast<int>(layout.RegionParams), 8);
				SetResult(1);
				break;
			case 0x40:
				// Opens a configuration session: mode, area and block count are kept for the block
				// commands 0x41 and 0x42, starting at block 0. Command 0x43 clears all four fields
				// again.
				s.ConfigMode = p[0];
				s.ConfigArea = p[1];
				s.ConfigBlockCount = p[2];
				s.ConfigBlockIndex = 0;
				SetResult(1);
				break;
			case 0x41:
				SetResult(16);
				// The block fills the result from slot 0, so this answer has no leading status
				// byte.
				CdvdReadConfigBlock(std::span<std::uint8_t, CdvdConfigBlockSize>(r, CdvdConfigBlockSize));
				break;
			case 0x42:
				SetResult(1);
				r[0] = static_cast<std::uint8_t>(CdvdWriteConfigBlock(std::span<const std::uint8_t, CdvdConfigBlockSize>(p, CdvdConfigBlockSize)));
				break;
			case 0x43:
				s.ConfigBlockIndex = 0;
				s.ConfigArea = 0;
				s.ConfigMode = 0;
				s.ConfigBlockCount = 0;
				SetResult(1);
				break;
			default:
				SetResult(1);
				r[0] = 0x80;
				Logging::WriteFormatted(LogLevel::Info, ConsoleColour::Default, "SCMD Unknown {:x}", code);
				break;
		}
		s.SParamCount = 0;
		s.SParamIndex = 0;
	}

	void IssueSCommand(std::uint8_t code)
	{
		CdvdState.LastSCommand = code;
		// Has to come before the command runs: many branches rely on slot 0 already being zero,
		// and bytes of a longer earlier answer would otherwise show through.
		std::memset(CdvdState.SResult, 0, sizeof(CdvdState.SResult));
		RunSCommand(code);
	}
} // namespace

bool CdvdIsDvdKind(std::uint8_t discType)
{
	return discType == CDVD_TYPE_DETCT_DVDS || discType == CDVD_TYPE_DETCT_DVDD || discType == CDVD_TYPE_PS2DVD ||
		   discType == CDVD_TYPE_DVDV;
}

// Interrupts the IOP only if none of the given bits is already pending. A bit stays pending until
// the IOP writes it to REG_IRQ, so a second event of the same kind before that sets no new
// interrupt. Either way a waiting abort request is dropped.
void CdvdRaiseIrq(std::uint8_t bits)
{
	if (CdvdState.IrqFlags & bits)
	{
		Logging::WriteFormatted(LogLevel::Verbose, ConsoleColour::StrongOrange, "CDVD trying to double issue IRQ {:x}", bits);
	}
	else
	{
		RaiseIopInterrupt(IOP_IRQ_CDVD);
		ScheduleIopNextEventIn(IRQ_EVENT_TEST_DELAY);
	}
	CdvdState.IrqFlags |= bits;
	CdvdState.AbortPending = 0;
}

void CdvdSetStatus(std::uint8_t status)
{
	CdvdState.DriveStatus = status;
	// Status bits accumulate here until S-command 0x05 resets them, so the IOP can notice a state
	// that has already passed.
	CdvdState.StickyStatus |= status;
}

// Two of these reads change the drive: the error register clears itself, and the result register
// moves on to the next byte. Reading them just to inspect the drive therefore alters what the
// program sees.
std::uint8_t CdvdReadRegister8(std::uint32_t address)
{
	CdvdDriveState& s = CdvdState;
	const std::uint32_t offset = address & 0xFF;
	switch (offset)
	{
		case REG_NCOMMAND: return s.LastNCommand;
		case REG_READY: return s.ReadyFlags;
		case REG_ERROR:
		{
			const std::uint8_t value = s.ErrorCode;
			s.ErrorCode = 0;
			return value;
		}
		case REG_BREAK:
		case REG_ZERO15:
			return 0;
		case REG_IRQ: return s.IrqFlags;
		case REG_STATUS: return s.DriveStatus;
		case REG_STICKY: return s.StickyStatus;
		// A minute is 75 sectors times 60 seconds, 4500 sectors, so sector 10000 reports minute 2.
		case REG_MINUTE: return Bcd(static_cast<std::uint8_t>(s.HeadSector / 4500));
		case REG_SECOND: return Bcd(s.HeadSector / 75 % 60 + 2);
		case REG_FRAME: return Bcd(s.HeadSector % 75);
		case REG_TYPE: return TypeRegister();
		case REG_UNKNOWN13: return SpindleSpeed();
		case REG_SCOMMAND: return s.LastSCommand;
		case REG_SSTATUS: return s.SStatus;
		case REG_SRESULT: return ReadResultByte();
		default:
			Logging::InfoErrorPrintf("IOP Unknown 8bit read from addr 0x1f4020%x", offset);
			return 0xFF;
	}
}

void CdvdWriteRegister8(std::uint32_t address, std::uint8_t value)
{
	CdvdDriveState& s = CdvdState;
	const std::uint32_t offset = address & 0xFF;
	switch (offset)
	{
		case REG_NCOMMAND:
			IssueNCommand(value);
			break;
		case REG_READY:
			PushParam(s.NParams, s.NParamCount, s.NParamIndex, value, "CDVD: NCMD Overflow");
			break;
		case REG_ERROR:
			s.ControlByte = value;
			break;
		case REG_BREAK:
			// An abort is noted only while the drive is busy. It is a request: CdvdRaiseIrq and
			// the next accepted N-command clear it.
			if ((s.ReadyFlags & CDVD_READY_BUSY_BIT) && s.AbortPending == 0)
				s.AbortPending = 1;
			break;
		case REG_IRQ:
			// Writing a one acknowledges that interrupt bit: with 0x03 pending, a write of 0x01
			// leaves 0x02.
			s.IrqFlags &= static_cast<std::uint8_t>(~value);
			break;
		case REG_STATUS_WRITE9:
			if (value != 0)
				Logging::InfoWarningPrintf("8bit write to addr 0x1f402009 = 0x%x", value);
			break;
		case REG_STATUS:
			break;
		case REG_TYPE:
			Logging::WriteFormatted(LogLevel::Verbose, ConsoleColour::Default, "*OLVIX*: CDVD TYPE {:x}", value);
			break;
		case REG_PS1_SPEED:
			Logging::InfoWarningPrintf(value == 0xFE ? "*OLVIX*: Unimplemented PS1 mode DISC SPEED = FAST" :
													  "*OLVIX*: Unimplemented PS1 mode DISC SPEED = STANDARD");
			break;
		case REG_SCOMMAND:
			IssueSCommand(value);
			break;
		case REG_SSTATUS:
			PushParam(s.SParams, s.SParamCount, s.SParamIndex, value, "CDVD: SCMD Overflow");
			break;
		case REG_SRESULT:
			Logging::WriteFormatted(LogLevel::Info, ConsoleColour::Default, "*OLVIX* SDATAOUT");
			break;
		default:
			Logging::InfoWarningPrintf("IOP Unknown 8bit write to addr 0x1f4020%02x = 0x%x", offset, value);
			break;
	}
}
