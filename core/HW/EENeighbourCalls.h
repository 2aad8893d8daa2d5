#pragma once

#include "core/IOP/IopNeighbourCalls.h"

// The VM manager's per-field work that the EE counters call (the vertical-sync work, frame pacing,
// input polling, the exit test and the re-pacing after a rate change) writes each call here, in
// order, before it runs, in a record of the same kind as the IOP's: tests read back what a field
// asked of the VM manager and in which order. The work itself always runs; the record's answer
// goes to nobody.
extern IopNeighbourCallRecord EENeighbourCalls;

inline std::uint32_t RecordEENeighbourCall(
	std::string_view name, std::uint32_t a = 0, std::uint32_t b = 0, std::uint32_t c = 0)
{
	return EENeighbourCalls.Record(name, a, b, c);
}
