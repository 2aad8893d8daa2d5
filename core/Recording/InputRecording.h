#pragma once

class SaveStateBase;

// Input recording: the controller input of every frame written to a file, or played back from one.
// Not built in this library yet: no recording or replay runs.
namespace InputRecording
{
	// Whether a recording or a replay is active.
	bool IsRunning();
	// Tests: what IsRunning answers.
	void SetRunningForTest(bool running);
} // namespace InputRecording

// The "InputRecording" save-state section. With no recording built it holds only its tag.
bool FreezeInputRecording(SaveStateBase& state);
