#pragma once

#include <cstdint>

// The virtual machine's manager. So far only the pause request that the core's error paths
// make; no virtual machine exists yet, so the requests are recorded for the callers' tests.
namespace VMManager
{
	// Pauses (true) or resumes (false) the virtual machine.
	void PauseOrResume(bool pause);

	struct PauseRequestRecord
	{
		std::uint32_t count;
		bool last_pause;
	};
	PauseRequestRecord PauseRequests();
} // namespace VMManager
