#pragma once

#include "core/Config/OlvixConfig.h"

// The achievements client. It is not part of this build yet: the VM manager's calls into it are
// kept in the VM manager's call record, and it answers as a client that is logged out.
namespace Achievements
{
	// The machine paused (true) or resumed (false).
	void NotifyPaused(bool paused);
	// Whether the last pause notification said paused.
	bool IsPausedForTest();
	// Whether hardcore mode restricts the settings. A logged-out client has no hardcore session.
	bool HardcoreActive();
	// Tests: what HardcoreActive answers.
	void SetHardcoreActiveForTest(bool active);
	// The achievements options changed; the client would log in, out or reload with them.
	void ApplySettingsChange(const OlvixConfig::AchievementModeOptions& old);
} // namespace Achievements
