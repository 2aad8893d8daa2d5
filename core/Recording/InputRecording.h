#pragma once

#include "core/Recording/InputRecordingControls.h"
#include "core/Recording/RecordingFile.h"

#include <cstdint>
#include <deque>
#include <functional>
#include <string>

class Error;
class SaveStateBase;

// Input recording: the inputs of the controllers on the two console ports (multitap slot 0)
// written to a recording file frame by frame, or played back from one into the controllers in
// place of the host's input. One object, g_InputRecording; everything runs on the CPU thread.
//
// The virtual machine's input poll drives it once per frame, while the recording tools are
// switched on: RunQueuedFrameActions, Controls().RunQueuedActions, AdvanceFrameCounter and
// CheckReplayEnd while a recording is active, then ProcessPadFrame always.
class InputRecording
{
public:
	// Starts a recording (record: a new file at path) or a replay (an existing recording). A
	// recording from a save state takes its starting frame from the first state loaded after the
	// start. False with the reason when a recording is already active or the file cannot be
	// created or read.
	bool Create(const std::string& path, bool fromSaveState, bool record, Error* error);

	void RunQueuedFrameActions();
	void AdvanceFrameCounter();
	// A replay that has reached the recording's end turns into recording.
	void CheckReplayEnd();
	// Records (record mode) or plays back (replay mode) this frame's inputs of both ports while
	// active, and logs them to the "Controller Info" channel.
	void ProcessPadFrame();

	// Whether a recording or a replay is active.
	static bool IsRunning();
	// At once while the machine is paused, else at the start of the next frame.
	void stop();
	// After a save state was loaded, while active: the counter follows the state's frame count.
	void OnStateLoaded();
	// At a reset of the machine, while active: a reset after the start plays or records from 0.
	void HandleReset();

	// Posts the overlay texts and the mode to the GS thread.
	static void InformGSThread();

	InputRecordingControls& Controls() { return controls; }
	RecordingFile& File() { return file; }
	std::uint32_t FrameCounter() const { return frameCounter; }
	std::uint32_t FrameTally() const { return frameTally; }
	std::uint32_t StartFrame() const { return startFrame; }

	// Tests: what IsRunning answers; a recording made active this way has no file.
	static void SetRunningForTest(bool running);
	// Tests: closes any recording and forgets every queued action, as at program start.
	void ResetForTest();

private:
	void SetFrameCounter(std::uint32_t frame);
	void StopNow();

	InputRecordingControls controls;
	RecordingFile file;
	// 1 when the recording starts from a save state.
	std::uint32_t savestateStart = 0;
	// The first state load or reset since the start has happened.
	bool loadedOnce = false;
	bool active = false;
	// A state was loaded: the next recorded frame counts as an undo.
	bool pendingUndo = false;
	std::deque<std::function<void()>> frameQueue;
	std::uint32_t frameCounter = 0;
	// Recorded frames, one less for every state load inside the recording; may wrap.
	std::uint32_t frameTally = 0;
	// The machine's frame count at the recording's start.
	std::uint32_t startFrame = 0;
};

extern InputRecording g_InputRecording;

// The "InputRecording" save-state section: its tag, then the machine's frame count, which a
// recording follows across state loads. Whether the stream is still good.
bool FreezeInputRecording(SaveStateBase& state);
