#pragma once

#include "core/IOP/IopNeighbourCalls.h"

// Every call the VM manager makes into its neighbours (the VU1 and GS threads, the sound output,
// input, achievements, the front end, the host) is written here, in order, just before it is made,
// so that the order of a boot, a pause, a resume or a settings reaction can be read back. The call
// itself is always made; the record's answer goes to nobody.
extern IopNeighbourCallRecord VMNeighbourCalls;

inline std::uint32_t RecordVMNeighbourCall(
	std::string_view name, std::uint32_t a = 0, std::uint32_t b = 0, std::uint32_t c = 0)
{
	return VMNeighbourCalls.Record(name, a, b, c);
}
