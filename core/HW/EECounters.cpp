#include "core/HW/EECounters.h"

#include "core/EE/R5900.h"

#include <limits>

// Until the timers exist, the event is never due on its own.
EECounterScheduleWords EECounterSchedule = {0, std::numeric_limits<std::int32_t>::max()};
std::uint8_t EEVideoInterlaced = 0;
EECounterCallRecord EECounterCalls = {};

void UpdateEECounters()
{
	EECounterCalls.updates++;
	EECounterSchedule.startCycle = cpuRegs.cycle;
}

void UpdateVSyncRate(bool force)
{
	EECounterCalls.vsyncRateUpdates++;
	if (force)
		EECounterCalls.forcedVsyncRateUpdates++;
}
