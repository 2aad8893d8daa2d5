#pragma once

#include "core/IOP/IopNeighbourCalls.h"

// The EE-side units that the hardware registers, the DMAC and the counters call but that are not
// built yet (the GIF DMA and FIFO, the IPU, the SIF and scratchpad channels, the VM manager's
// per-field work) record those calls here, in order, in a record of the same kind as the IOP's
// neighbours keep; reads answer with what the record's answer function gives (0 without one).
extern IopNeighbourCallRecord EENeighbourCalls;

inline std::uint32_t RecordEENeighbourCall(
	std::string_view name, std::uint32_t a = 0, std::uint32_t b = 0, std::uint32_t c = 0)
{
	return EENeighbourCalls.Record(name, a, b, c);
}
