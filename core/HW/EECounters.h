#pragma once

#include <cstdint>

class SaveStateBase;

// The EE's four 16-bit timers and the video timing of the GS, both kept on the EE cycle counter:
// a horizontal blank every scanline and a vertical blank every field. One counter event, run by
// the EE event test whenever the next timer or blank deadline is reached, advances both and does
// the virtual machine's once-per-field work. EE thread only.

// MODE bits.
namespace EECounterMode
{
	inline constexpr std::uint32_t ClockMask = 3u << 0;
	inline constexpr std::uint32_t ClockScanline = 3;
	inline constexpr std::uint32_t Gate = 1u << 2;
	inline constexpr std::uint32_t GateVertical = 1u << 3;
	inline constexpr std::uint32_t GateModeShift = 4;
	inline constexpr std::uint32_t GateModeMask = 3u << GateModeShift;
	inline constexpr std::uint32_t ZeroReturn = 1u << 6;
	inline constexpr std::uint32_t Enable = 1u << 7;
	inline constexpr std::uint32_t CompareInterrupt = 1u << 8;
	inline constexpr std::uint32_t OverflowInterrupt = 1u << 9;
	inline constexpr std::uint32_t EqualFlag = 1u << 10;
	inline constexpr std::uint32_t OverflowFlag = 1u << 11;
} // namespace EECounterMode

// Bit 28 of a target: reached already, it does not match again until the count folds.
inline constexpr std::uint32_t EE_COUNTER_TARGET_REACHED = 0x10000000;

// One timer. Saved byte for byte: the layout is a format.
struct EECounter
{
	std::uint32_t count;
	std::uint32_t mode;
	std::uint32_t target;
	std::uint32_t hold;
	// EE cycles per count: 2, 32, 512 or one scanline.
	std::uint32_t rate;
	// The INTC line it raises: 9 + timer.
	std::uint32_t interrupt;
	// The EE cycle from which time is not yet counted.
	std::uint64_t startCycle;
};
static_assert(sizeof(EECounter) == 32);

// A blank signal: horizontal modes 0 render, 1 blank; vertical modes 0 render, 1 blank, 2 the GS
// blank at the start of the vertical blank.
struct SyncCounter
{
	std::uint32_t mode;
	std::uint32_t reserved0;
	std::uint64_t startCycle;
	std::uint32_t cycleLength;
	std::uint32_t reserved1;
};
static_assert(sizeof(SyncCounter) == 24);

inline constexpr std::uint32_t SYNC_RENDER = 0;
inline constexpr std::uint32_t SYNC_BLANK = 1;
inline constexpr std::uint32_t SYNC_GS_BLANK = 2;

// Lengths in EE cycles of the phases of the current video mode.
struct VSyncTimingInfo
{
	// Frames per second: half the field rate.
	double framerate;
	std::uint32_t videoMode;
	std::uint32_t render;
	std::uint32_t blank;
	std::uint32_t gsBlank;
	std::uint32_t hSyncError;
	std::uint32_t hRender;
	std::uint32_t hBlank;
	std::uint32_t scanlines;
};
static_assert(sizeof(VSyncTimingInfo) == 40);

inline constexpr std::uint32_t EE_COUNTERS = 4;
extern EECounter EECounters[EE_COUNTERS];
extern SyncCounter EEHSyncCounter;
extern SyncCounter EEVSyncCounter;
extern VSyncTimingInfo EEVSyncTiming;
// Fields ended since the reset.
extern std::uint32_t EEFrameCount;

// The counter event is due when (s32)(cycle - startCycle) >= delta; the event test also caps its
// next-event cycle at startCycle + delta.
struct EECounterScheduleWords
{
	std::uint64_t startCycle;
	std::int32_t delta;
};
extern EECounterScheduleWords EECounterSchedule;

// Bit 0 of the first argument of the guest's last SetGsCrt call.
extern std::uint8_t EEVideoInterlaced;

// Part of the EE hardware reset: timers zeroed, both signals at the start of their render phase,
// the timing cleared (the GS reset that follows retimes the video).
void ResetEECounters();

// The counter event, run by the EE event test when it is due.
void UpdateEECounters();

// Recomputes the video timing from the video mode and the configured rates (force: even when
// neither the mode nor the rate changed), keeping the running phases' ends.
void UpdateVSyncRate(bool force);

// Brings a timer's count up to date; its low 16 bits.
std::uint32_t EECounterCurrentCount(std::uint32_t index);

// The timer registers of hardware pages 0 and 1: 16-bit reads; a write returns true when the
// caller stores the value in the hardware block itself.
std::uint32_t ReadEECounterRegister(std::uint32_t address);
bool WriteEECounterRegister(std::uint32_t address, const std::uint32_t* value);

// The counters' part of a save state; false when the stream failed or a loaded timer cannot
// count (a cycle-clocked timer of rate 0), in which case nothing changes.
bool FreezeEECounters(SaveStateBase& state);

// Whether the FMV detection believes a movie plays; survives resets.
bool EECountersFmvPlaying();
