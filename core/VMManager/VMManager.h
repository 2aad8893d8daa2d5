#pragma once

#include <cstdint>
#include <vector>

// The virtual machine's manager. So far only what the software renderer's worker threads and the
// core's error paths ask of it; no virtual machine exists yet, so pause requests are recorded for
// the callers' tests.
namespace VMManager
{
	// The processors this process may run on, in ascending order, read once from the process's
	// affinity. Worker j of a pinned thread pool takes entry j. Never empty: when the affinity
	// cannot be read, processor 0 stands for the one processor the process certainly runs on.
	const std::vector<std::uint32_t>& ProcessorList();

	// Pauses (true) or resumes (false) the virtual machine.
	void PauseOrResume(bool pause);

	struct PauseRequestRecord
	{
		std::uint32_t count;
		bool last_pause;
	};
	PauseRequestRecord PauseRequests();
} // namespace VMManager
