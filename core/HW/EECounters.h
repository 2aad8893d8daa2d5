#pragma once

#include <cstdint>

// The EE timers and video timing, as far as the EE core needs them: the scheduling words of the
// counter event, which the event test compares with the cycle counter, the event itself and the
// interlace flag that the SetGsCrt system call sets. The timers, the blanks and the video timing
// are not built yet: the event records its calls and moves its start to the present.

// The counter event is due when (s32)(cycle - startCycle) >= delta; the event test also caps its
// next-event cycle at startCycle + delta.
struct EECounterScheduleWords
{
	std::uint64_t startCycle;
	std::int32_t delta;
};
extern EECounterScheduleWords EECounterSchedule;

// The counter event, run by the EE event test when it is due.
void UpdateEECounters();

// Bit 0 of the first argument of the guest's last SetGsCrt call.
extern std::uint8_t EEVideoInterlaced;

// Recomputes the video timing from the video mode (force: even when neither the mode nor the
// rate changed). The timing is not built yet: the calls are recorded.
void UpdateVSyncRate(bool force);

struct EECounterCallRecord
{
	std::uint32_t updates;
	std::uint32_t vsyncRateUpdates;
	std::uint32_t forcedVsyncRateUpdates;
};
extern EECounterCallRecord EECounterCalls;
