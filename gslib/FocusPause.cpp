#include "gslib/FocusPause.h"

#include "core/Config/HostSettings.h"
#include "core/Host.h"
#include "core/VMManager/VMManager.h"

#include <cstdint>
#include <utility>

namespace
{
	// The machine is paused because the window lost the focus, and the count of pause requests
	// right after that pause: another request since then (the user resumed, or paused again)
	// makes the pause no longer this one's. Read and written on the CPU thread only.
	bool s_pausedByFocusLoss = false;
	std::uint32_t s_requestsAtPause = 0;
} // namespace

void FocusPause::FocusChanged(bool focused)
{
	if (!VMManager::HasActiveVM())
		return;
	if (!focused)
	{
		if (!Host::ReadBaseBool("UI", "PauseOnFocusLoss", false))
			return;
		Host::RunOnCPUThread([] {
			if (VMManager::CurrentState() != VMState::Running)
				return;
			VMManager::PauseOrResume(true);
			s_pausedByFocusLoss = true;
			s_requestsAtPause = VMManager::PauseRequests().count;
		});
		return;
	}
	// Resumed even when the setting went off meanwhile: the pause was this one's.
	Host::RunOnCPUThread([] {
		if (!std::exchange(s_pausedByFocusLoss, false))
			return;
		if (VMManager::CurrentState() == VMState::Paused && VMManager::PauseRequests().count == s_requestsAtPause)
			VMManager::PauseOrResume(false);
	});
}
