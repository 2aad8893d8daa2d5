#pragma once

#include <cstdint>
#include <vector>

// The virtual machine's manager. So far only what the software renderer's worker threads ask of
// it.
namespace VMManager
{
	// The processors this process may run on, in ascending order, read once from the process's
	// affinity. Worker j of a pinned thread pool takes entry j. Never empty: when the affinity
	// cannot be read, processor 0 stands for the one processor the process certainly runs on.
	const std::vector<std::uint32_t>& ProcessorList();
} // namespace VMManager
