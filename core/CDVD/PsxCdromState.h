/*
 * Fixes the byte layout of one plain structure that doubles as a saved format, checks that layout
 * at compile time and declares the global instance that uses it.
 */
#pragma once

#include <cstddef>
#include <cstdint>

// The PS1 CD-ROM controller's record, saved whole (39,352 bytes) as the save-state section
// "cdrom". Its transfer buffer is also the CDVD drive's sector buffer.

inline constexpr std::uint32_t PSX_CDROM_SECTOR_SIZE = 2352;

// Member order, types and array sizes are the saved format: moving or resizing one shifts what an
// older state loads into the members after it. The number in a Reserved name is the byte offset of
// that filler, which makes the padding explicit.
struct PsxCdromState
{
	std::uint8_t SectorWaiting;
	std::uint8_t Reserved1;
	std::uint8_t IrqEnable;
	std::uint8_t PlayFlag;
	std::uint8_t Control;
	std::uint8_t IrqType;
	std::uint8_t DriveStat;
	std::uint8_t TransferBuffer[PSX_CDROM_SECTOR_SIZE];
	// TransferBuffer starts at 7 and ends at 7 + 2352 = 2359, so this one byte brings the 64-bit
	// position to 2360, a multiple of 8.
	std::uint8_t Reserved2359;
	// An offset into TransferBuffer, so that a loaded state designates the same byte in any run.
	std::uint64_t TransferPosition;
	std::uint8_t PositionBcd[3];
	std::uint8_t Reserved2371;
	std::uint8_t Params[8];
	std::uint8_t Results[8];
	std::uint8_t ParamCount;
	std::uint8_t ParamIndex;
	std::uint8_t ResultCount;
	std::uint8_t ResultIndex;
	std::uint8_t ResultReady;
	std::uint8_t Command;
	std::uint8_t SetlocPending;
	std::uint8_t DataRequested;
	std::int32_t ReadingFlag;
	std::uint8_t TrackRange[2];
	std::uint8_t TrackTime[3];
	std::uint8_t Reserved2405;
	std::uint8_t TargetMsf[4];
	std::uint8_t SeekMsf[4];
	std::uint8_t TdTrack;
	std::uint8_t Reserved2415;
	std::int32_t Seeked;
	std::int32_t CurrentTrack;
	std::int32_t Mode;
	std::int32_t FilterFile;
	std::int32_t FilterChannel;
	std::int32_t AudioOn;
	std::int32_t Reserved2440;
	std::int32_t ReadResult;
	std::int32_t FirstRead;
	// Fills 2452 to 35251, which keeps InitDone at 2452 + 32800 = 35252.
	std::uint8_t Reserved2452[32800];
	std::int32_t InitDone;
	std::uint8_t Reserved35256;
	std::uint8_t PendingIrq;
	std::uint8_t Reserved35258[2];
	std::uint32_t PendingIrqCycles;
	std::uint8_t Reserved35264[4088];
};
// These checks stop the build when an edit moves a checked member or changes the total.
static_assert(sizeof(PsxCdromState) == 39352);
static_assert(offsetof(PsxCdromState, TransferBuffer) == 7 && offsetof(PsxCdromState, TransferPosition) == 2360);
static_assert(offsetof(PsxCdromState, PositionBcd) == 2368 && offsetof(PsxCdromState, Params) == 2372);
static_assert(offsetof(PsxCdromState, Results) == 2380 && offsetof(PsxCdromState, ParamCount) == 2388);
static_assert(offsetof(PsxCdromState, ReadingFlag) == 2396 && offsetof(PsxCdromState, TrackRange) == 2400);
static_assert(offsetof(PsxCdromState, TargetMsf) == 2406 && offsetof(PsxCdromState, SeekMsf) == 2410);
static_assert(offsetof(PsxCdromState, Seeked) == 2416 && offsetof(PsxCdromState, FirstRead) == 2448);
static_assert(offsetof(PsxCdromState, InitDone) == 35252 && offsetof(PsxCdromState, PendingIrq) == 35257);
static_assert(offsetof(PsxCdromState, PendingIrqCycles) == 35260);

extern PsxCdromState PsxCdrom;
