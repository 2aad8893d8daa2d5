#pragma once

#include <cstdint>
#include <deque>

// The core's GS thread, which owns the GS on the virtual-machine path. The graphics library runs
// its own GS worker and never starts this thread; so far only what the overlays read of it, and
// the read of the GS download FIFO, which takes the bytes queued in `GSDownloadFifo` (as a
// local-to-host transfer of the GS would leave them), zeros past them.
namespace MTGS
{
	// Vertical syncs queued to the thread and not yet run: 0 while the thread is not running.
	std::int32_t GetQueuedVsyncCount();
	// Fills the destination with qwc quadwords of the GS download FIFO.
	void ReadGSFifo(void* destination, std::uint32_t qwc);
} // namespace MTGS

inline std::deque<std::uint8_t> GSDownloadFifo;
