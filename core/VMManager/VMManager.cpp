#include "core/VMManager/VMManager.h"

namespace
{
	VMManager::PauseRequestRecord s_pauseRequests = {};
} // namespace

void VMManager::PauseOrResume(bool pause)
{
	s_pauseRequests.count++;
	s_pauseRequests.last_pause = pause;
}

VMManager::PauseRequestRecord VMManager::PauseRequests()
{
	return s_pauseRequests;
}
