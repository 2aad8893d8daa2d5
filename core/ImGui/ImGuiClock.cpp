/*
 * Gives the current tick count from a replaceable source kept in an atomic pointer, or from
 * Stopwatch when that is null.
 */
#include "core/ImGui/ImGuiClock.h"

#include "common/Timer.h"

#include <atomic>

namespace
{
	std::atomic<ImGuiClock::Source> s_source{nullptr};
} // namespace

std::uint64_t ImGuiClock::NowTicks()
{
	// Loaded once, so a concurrent SetSource(nullptr) cannot slip between the test and the call.
	const Source source = s_source.load(std::memory_order_acquire);
	return source ? source() : Stopwatch::NowTicks();
}

void ImGuiClock::SetSource(Source source)
{
	s_source.store(source, std::memory_order_release);
}
