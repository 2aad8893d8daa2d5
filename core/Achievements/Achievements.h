#pragma once

// The achievements client. It is not part of this build yet: the VM manager's calls into it are
// kept in the VM manager's call record, and it answers as a client that is logged out.
namespace Achievements
{
	// The machine paused (true) or resumed (false).
	void NotifyPaused(bool paused);
	// Whether the last pause notification said paused.
	bool IsPausedForTest();
} // namespace Achievements
