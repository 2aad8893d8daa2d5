#pragma once

#include <cstdint>

class SaveStateBase;

// The drive's own record and the steps its parts share: the registers and commands (Cdvd.cpp),
// reads, seeks and timing (CdvdRead.cpp), the clock, tray and reset (CdvdClockTray.cpp). The
// whole record is the save-state section "cdvd".

// ReadyFlags values and bits.
inline constexpr std::uint8_t CDVD_READY_IDLE = 0x4C;
inline constexpr std::uint8_t CDVD_READY_IDLE_ERROR = 0x4D;
inline constexpr std::uint8_t CDVD_READY_BUSY = 0x8C;
inline constexpr std::uint8_t CDVD_READY_TRAY_OPEN = 0x0C;
inline constexpr std::uint8_t CDVD_READY_FAILED = 0x01;
inline constexpr std::uint8_t CDVD_READY_NCMD = 0x40;
inline constexpr std::uint8_t CDVD_READY_BUSY_BIT = 0x80;

// DriveStatus values; bit 0 is the open tray.
inline constexpr std::uint8_t CDVD_STATUS_STOP = 0x00;
inline constexpr std::uint8_t CDVD_STATUS_TRAY_OPEN = 0x01;
inline constexpr std::uint8_t CDVD_STATUS_SPIN = 0x02;
inline constexpr std::uint8_t CDVD_STATUS_READ = 0x06;
inline constexpr std::uint8_t CDVD_STATUS_PAUSE = 0x0A;
inline constexpr std::uint8_t CDVD_STATUS_SEEK = 0x12;

// IrqFlags bits.
inline constexpr std::uint8_t CDVD_IRQ_COMMAND_COMPLETE = 0x01;
inline constexpr std::uint8_t CDVD_IRQ_MEDIA_CHANGED = 0x08;

// SStatus bit: the result FIFO is empty.
inline constexpr std::uint8_t CDVD_SSTATUS_EMPTY = 0x40;

// Error codes of register 0x06.
inline constexpr std::uint8_t CDVD_ERROR_ABORT = 0x01;
inline constexpr std::uint8_t CDVD_ERROR_TRAY_OPEN = 0x11;
inline constexpr std::uint8_t CDVD_ERROR_NO_DISC = 0x12;
inline constexpr std::uint8_t CDVD_ERROR_NOT_READY = 0x13;
inline constexpr std::uint8_t CDVD_ERROR_WRONG_MEDIUM = 0x14;
inline constexpr std::uint8_t CDVD_ERROR_SECTOR_COUNT = 0x21;
inline constexpr std::uint8_t CDVD_ERROR_PARAMETER = 0x22;
inline constexpr std::uint8_t CDVD_ERROR_PAST_END = 0x30;
inline constexpr std::uint8_t CDVD_ERROR_READ_PAST_END = 0x32;

// SpindleControl bits.
inline constexpr std::uint32_t CDVD_SPINDLE_CAV = 0x80;
inline constexpr std::uint32_t CDVD_SPINDLE_NOMINAL = 0x40;
inline constexpr std::uint32_t CDVD_SPINDLE_SPEED_MASK = 0x3F;

// PendingAction values.
enum CdvdPendingAction : std::uint8_t
{
	CDVD_ACTION_NONE = 0,
	CDVD_ACTION_SEEK = 1,
	CDVD_ACTION_STANDBY = 2,
	CDVD_ACTION_STOP = 3,
	CDVD_ACTION_FAILED_READ = 4,
};

// TrayState values.
enum CdvdTrayState : std::int32_t
{
	CDVD_TRAY_IDLE = 0,
	CDVD_TRAY_SEEKING = 1,
	CDVD_TRAY_SPINNING_UP = 2,
	CDVD_TRAY_CLOSING = 3,
	CDVD_TRAY_OPENING = 4,
};

inline constexpr std::uint32_t CDVD_FIFO_SIZE = 16;
inline constexpr std::uint32_t CDVD_BUFFER_SECTORS = 16;

struct CdvdDriveState
{
	std::uint8_t LastNCommand;
	std::uint8_t ReadyFlags;
	std::uint8_t ErrorCode;
	std::uint8_t IrqFlags;
	std::uint8_t DriveStatus;
	std::uint8_t StickyStatus;
	std::uint8_t DiscType;
	std::uint8_t LastSCommand;
	std::uint8_t SStatus;
	std::uint8_t ControlByte;
	std::uint8_t NParams[CDVD_FIFO_SIZE];
	std::uint8_t SParams[CDVD_FIFO_SIZE];
	std::uint8_t SResult[CDVD_FIFO_SIZE];
	std::uint8_t NParamCount;
	std::uint8_t NParamIndex;
	std::uint8_t SParamCount;
	std::uint8_t SParamIndex;
	std::uint8_t SResultCount;
	std::uint8_t SResultIndex;
	std::uint8_t ConfigBlockIndex;
	std::uint8_t ConfigArea;
	std::uint8_t ConfigMode;
	std::uint8_t ConfigBlockCount;
	double RtcTickAccumulator;
	// Second, minute, hour, zero, day, month, year (after 2000), plain numbers.
	std::uint8_t Rtc[7];
	std::uint32_t HeadSector;
	std::int32_t SectorsLeft;
	std::int32_t ReadStarted;
	std::int32_t Reading;
	std::int32_t WaitingForDma;
	std::uint32_t ReadMode;
	std::uint32_t SectorBytes;
	std::uint32_t SpeedFactor;
	std::int32_t RetryLimit;
	std::int32_t RetryCount;
	std::int32_t ReadResult;
	std::uint32_t SpindleControl;
	std::uint8_t PendingAction;
	std::uint32_t TargetSector;
	std::uint32_t SectorCount;
	std::int32_t SectorCycles;
	std::int32_t RotationCycles;
	std::uint8_t DiscSpinning;
	std::int32_t TrayTimer;
	std::int32_t TrayState;
	std::uint8_t BufferedSectors;
	std::uint8_t AbortPending;
};

// Indexes of Rtc.
enum CdvdRtcField : std::uint32_t
{
	CDVD_RTC_SECOND = 0,
	CDVD_RTC_MINUTE = 1,
	CDVD_RTC_HOUR = 2,
	CDVD_RTC_PAD = 3,
	CDVD_RTC_DAY = 4,
	CDVD_RTC_MONTH = 5,
	CDVD_RTC_YEAR = 6,
};

extern CdvdDriveState CdvdState;

// A DVD kind for the drive's rules: single and dual layer detections, PS2 DVDs and video DVDs.
bool CdvdIsDvdKind(std::uint8_t discType);

// Raises the drive's interrupt with the bits (a bit already set only logs), ORs them into
// IrqFlags and clears AbortPending.
void CdvdRaiseIrq(std::uint8_t bits);
// Sets a value of DriveStatus and ORs it into StickyStatus.
void CdvdSetStatus(std::uint8_t status);

// Reads, seeks and timing.
std::uint32_t CdvdStartSeek(std::uint32_t target, bool dvd, bool switchToClv);
void CdvdScheduleAction(std::uint32_t cycles);
void CdvdScheduleReadEvent(std::uint32_t cycles);
void CdvdScheduleBufferEvent(std::uint32_t cycles);
void CdvdCancelBufferEvent();
std::int32_t CdvdDeliverSector();
bool CdvdCheckReadRange();
std::uint32_t CdvdRotationTime(bool dvd);
// The delay after the "fastCDVD" switch.
std::uint32_t CdvdAdjustDelay(std::uint32_t cycles);
// One sector's transfer time at the current sector size.
std::uint32_t CdvdTransferTime();
// N-commands 0x06 (CD), 0x07/0x0E (CD-DA), 0x08 (DVD).
enum class CdvdReadKind
{
	Cd,
	CdDa,
	Dvd,
};
void CdvdStartReadCommand(CdvdReadKind kind);
// Start of IOP DMA channel 3 with the drive's control word.
void CdvdDmaStart(std::uint32_t madr, std::uint32_t bcr, std::uint32_t chcr);

// The clock and tray.
int CdvdOpenTray();
int CdvdCloseTray();
void CdvdMediaChanged();
void CdvdTrayTick();
// S-command 0x09: the clock from the last seven parameter bytes written; false when fewer than
// seven were written.
bool CdvdSetClockFromParams();

// The disc's sector count (the start of track 0) and type, from the current source.
void CdvdDetectMedium();

// A disc swap by the VM manager: the tray opens on the next second, then closes, seeks and
// spins up.
void CdvdSwapDisc();
// Whether a DMA 3 control word starts a drive transfer.
bool CdvdIsDriveDma(std::uint32_t chcr);
