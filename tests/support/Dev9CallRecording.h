#pragma once

#include "core/DEV9/Dev9.h"
#include "core/IOP/IopNeighbourCalls.h"

// While one lives, DEV9's entries (register accesses, the two DMA 8 calls, the interrupt query)
// go to IopNeighbourCalls instead of the device, as for the IOP's other neighbours: tests of the
// IOP's memory map, DMA and events see the calls by name and answer reads through the record.
namespace kvex::test
{
	class Dev9CallRecording
	{
	public:
		Dev9CallRecording() { SetDev9EntryHook(&RecordIopNeighbourCall); }
		~Dev9CallRecording() { SetDev9EntryHook(nullptr); }
		Dev9CallRecording(const Dev9CallRecording&) = delete;
		Dev9CallRecording& operator=(const Dev9CallRecording&) = delete;
	};
} // namespace kvex::test
