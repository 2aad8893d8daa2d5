#pragma once

#include <cstdint>

// The clock of the on-screen display: message start and slide times, the frame timer and the
// shader-compile notice read it. It is the performance counter (Stopwatch::NowTicks) unless a
// test puts a clock of its own in its place, so that fades and slides can be checked at exact
// times. Any thread may read it.
namespace ImGuiClock
{
	using Source = std::uint64_t (*)();

	std::uint64_t NowTicks();
	// Null goes back to the performance counter.
	void SetSource(Source source);
} // namespace ImGuiClock
