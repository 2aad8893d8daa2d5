#pragma once

#include <cstdint>

// The core's GS thread, which owns the GS on the virtual-machine path. The graphics library runs
// its own GS worker and never starts this thread; so far only what the overlays read of it.
namespace MTGS
{
	// Vertical syncs queued to the thread and not yet run: 0 while the thread is not running.
	std::int32_t GetQueuedVsyncCount();
} // namespace MTGS
