#pragma once

#include <cstdint>
#include <optional>

// What the frame pacer reads from the host, replaceable in tests, and the values it derives.
namespace VMManager
{
	// The performance counter and the sleep the throttle uses.
	struct PacingClock
	{
		std::uint64_t (*now)();
		std::uint64_t frequency;
		void (*sleep_milliseconds)(std::uint32_t milliseconds);
	};
	// Tests: the throttle reads this clock instead of the host's; null restores the host's.
	void SetPacingClockForTest(const PacingClock* clock);

	// The host display's refresh rate, from the GS device; empty when it cannot be told.
	using HostRefreshRateQuery = std::optional<float> (*)();
	// Tests: answers the query instead of the GS device; null restores the device.
	void SetHostRefreshRateQueryForTest(HostRefreshRateQuery query);

	struct PacingState
	{
		// Counter ticks between two frames at the target frame rate.
		std::int64_t ticks_per_frame;
		// The host's refresh is within 5 % of the guest's.
		bool can_sync;
		// can_sync at speed 1.0: frames are timed at the host's rate.
		bool use_host_rate;
		// Frames are paced by the host's vertical sync instead of sleeping.
		bool vsync_pacing;
	};
	PacingState CurrentPacing();

	// Frames left to run before a frame advance pauses again; the per-vsync work counts it down.
	std::uint32_t FrameAdvanceRemaining();
	void SetFrameAdvanceRemaining(std::uint32_t frames);
} // namespace VMManager
