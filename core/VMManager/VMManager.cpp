#include "core/VMManager/VMManager.h"

#include <sched.h>

namespace
{
	std::vector<std::uint32_t> ReadProcessorList()
	{
		std::vector<std::uint32_t> processors;
		cpu_set_t set;
		CPU_ZERO(&set);
		if (sched_getaffinity(0, sizeof(set), &set) == 0)
		{
			for (int cpu = 0; cpu < CPU_SETSIZE; cpu++)
			{
				if (CPU_ISSET(cpu, &set))
					processors.push_back(static_cast<std::uint32_t>(cpu));
			}
		}
		if (processors.empty())
			processors.push_back(0);
		return processors;
	}

	VMManager::PauseRequestRecord s_pauseRequests = {};
} // namespace

const std::vector<std::uint32_t>& VMManager::ProcessorList()
{
	static const std::vector<std::uint32_t> s_processors = ReadProcessorList();
	return s_processors;
}

void VMManager::PauseOrResume(bool pause)
{
	s_pauseRequests.count++;
	s_pauseRequests.last_pause = pause;
}

VMManager::PauseRequestRecord VMManager::PauseRequests()
{
	return s_pauseRequests;
}
