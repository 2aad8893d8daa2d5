#pragma once

#include <cstdint>
#include <deque>

// The GS thread front of the core. So far the read of the GS download FIFO: the GS thread is not
// built, so a read takes the bytes queued in `GSDownloadFifo` (as a local-to-host transfer of
// the GS would leave them), zeros past them.
namespace MTGS
{
	// Fills the destination with qwc quadwords of the GS download FIFO.
	void ReadGSFifo(void* destination, std::uint32_t qwc);
} // namespace MTGS

inline std::deque<std::uint8_t> GSDownloadFifo;
