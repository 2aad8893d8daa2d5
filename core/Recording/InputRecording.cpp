/*
 * Plays or records controller input, one recording at a time, with frameCounter as the index into
 * the recording file. ProcessPadFrame writes or reads the pads at that index and
 * AdvanceFrameCounter moves it on; CheckReplayEnd turns a finished replay into a recording.
 * Loading a state or resetting the machine moves the index through SetFrameCounter, measured from
 * startFrame. Stopping may wait in frameQueue until RunQueuedFrameActions, and the GS thread gets
 * its overlay text through InformGSThread.
 */
#include "core/Recording/InputRecording.h"

#include "core/Config/TranslationCache.h"
#include "core/HW/EECounters.h"
#include "core/HW/MTGS.h"
#include "core/ImGui/ImGuiOverlays.h"
#include "core/Recording/PadSnapshot.h"
#include "core/Recording/RecordingLog.h"
#include "core/SIO/Pad.h"
#include "core/VMManager/SaveState.h"
#include "core/VMManager/VMManager.h"

#include "common/Error.h"

#include <fmt/format.h>

#include <array>
#include <string>

// IsRunning and InformGSThread read this object by name, so another instance's progress would not
// reach the overlay.
InputRecording g_InputRecording;

namespace
{
	constexpr std::uint32_t kPorts = 2;
	// Only the ports' own controllers are recorded.
	constexpr std::uint32_t kRecordedSlot = 0;
	constexpr std::uint32_t kLastFrame = 0xFFFFFFFFu;
	constexpr float kFrameLimitNoticeSeconds = 20.0f;
	constexpr float kStopNoticeSeconds = 15.0f;

	// A translation whose braces do not fit the arguments falls back to the original text.
	template <typename... Args>
	std::string FormatTranslated(std::string_view context, std::string_view text, Args&&... args)
	{
		// Translations are only known at run time, so their braces are checked here: a text with
		// two {} for one argument throws.
		try
		{
			return fmt::format(fmt::runtime(Host::TranslatedView(context, text)), std::forward<Args>(args)...);
		}
		catch (const fmt::format_error&)
		{
			return fmt::format(fmt::runtime(text), std::forward<Args>(args)...);
		}
	}
} // namespace

bool InputRecording::Create(const std::string& path, bool fromSaveState, bool record, Error* error)
{
	if (active)
	{
		Error::StoreText(error, "An input recording is already active.");
		return false;
	}
	// The file is opened before any member changes, so a failed open leaves the counters and the
	// queue as they were.
	if (!(record ? file.OpenNew(path, error) : file.OpenExisting(path, error)))
		return false;

	savestateStart = fromSaveState ? 1 : 0;
	loadedOnce = false;
	pendingUndo = false;
	frameQueue.clear();
	frameCounter = 0;
	frameTally = 0;
	startFrame = 0;
	if (record)
		controls.setRecordMode(false);
	else
		controls.setReplayMode(false);
	active = true;
	InformGSThread();
	return true;
}

void InputRecording::RunQueuedFrameActions()
{
	while (!frameQueue.empty())
	{
		// Taken off the queue before it runs, so an action may itself change the queue. One that
		// it adds still runs in this call.
		std::function<void()> action = std::move(frameQueue.front());
		frameQueue.pop_front();
		action();
	}
}

void InputRecording::AdvanceFrameCounter()
{
	if (!active)
		return;
	// One more increment would wrap the counter to 0, and the next pad write would land on the
	// first frame.
	if (frameCounter == kLastFrame)
	{
		RecordingLogNotice(Host::TranslatedView("InputRecording",
							   "Congratulations, you've been playing for far too long and thus have reached the limit of "
							   "input recording! Stopping recording now..."),
			kFrameLimitNoticeSeconds);
		stop();
		return;
	}
	frameCounter++;
	if (controls.IsReplaying())
	{
		InformGSThread();
		// With 600 frames, indices 0 to 599 are played and the machine pauses at 600.
		// CheckReplayEnd then finds 600 >= 600 and switches to recording, so new input is added
		// from index 600.
		if (frameCounter == file.TotalFrames())
		{
			VMManager::PauseOrResume(true);
			pendingUndo = false;
		}
		return;
	}
	frameTally++;
	file.SetTotalFrames(frameCounter);
	// A loaded state counts as an undo only once a frame is recorded after it, so several loads in
	// a row count once.
	if (pendingUndo)
	{
		file.IncrementUndoCount();
		pendingUndo = false;
	}
	InformGSThread();
}

void InputRecording::CheckReplayEnd()
{
	if (frameCounter >= file.TotalFrames() && controls.IsReplaying())
		controls.setRecordMode(false);
}

// Without an active recording the snapshot is only logged. A failed read leaves the controller
// with its own input for that frame.
void InputRecording::ProcessPadFrame()
{
	for (std::uint32_t port = 0; port < kPorts; port++)
	{
		PadSnapshot snapshot = PadSnapshot::FromController(port, kRecordedSlot);
		if (active && controls.IsRecording())
		{
			if (!file.WritePadData(frameCounter, snapshot))
				RecordingLogLine(fmt::format("Failed to write input data at [{}:{}:{}]", frameCounter, port, kRecordedSlot));
		}
		else if (active && controls.IsReplaying())
		{
			if (std::optional<PadSnapshot> played = file.ReadPadData(frameCounter, port, kRecordedSlot))
			{
				played->ApplyToController();
				snapshot = *played;
			}
			else
			{
				RecordingLogLine(fmt::format("Failed to read input data at [{}:{}:{}]", frameCounter, port, kRecordedSlot));
			}
		}
		snapshot.Log();
	}
}

bool InputRecording::IsRunning()
{
	return g_InputRecording.active;
}

// Unless the machine is paused, the recording stays active and its file open until the queue is
// run.
void InputRecording::stop()
{
	if (VMManager::CurrentState() == VMState::Paused)
		StopNow();
	else
		frameQueue.push_back([this]() { StopNow(); });
}

void InputRecording::StopNow()
{
	// Several stops can be queued before the queue runs; the later ones end here.
	if (!active)
		return;
	// A failed close keeps the recording active, so stopping can be tried again.
	if (!file.Close())
	{
		RecordingLogNotice(Host::TranslatedView("InputRecording", "Unable to stop input recording"), kStopNoticeSeconds);
		return;
	}
	active = false;
	PadReleaseAllInputs();
	RecordingLogNotice(Host::TranslatedView("InputRecording", "Input recording stopped"), kStopNoticeSeconds);
	InputRecordingControls::PresentFrame();
}

// EEFrameCount must already hold the loaded state's count, which FreezeInputRecording handles.
void InputRecording::OnStateLoaded()
{
	if (savestateStart != 1 || loadedOnce)
	{
		SetFrameCounter(EEFrameCount);
		pendingUndo = true;
		return;
	}
	// The first load of a recording that starts from a save state: the recording begins here.
	RecordingLogLine(fmt::format("Internal Starting Frame: {}", EEFrameCount));
	startFrame = EEFrameCount;
	InformGSThread();
	loadedOnce = true;
}

// Create clears loadedOnce, so a reset that comes before any state load only sets it; later resets
// go back to frame 0.
void InputRecording::HandleReset()
{
	if (loadedOnce)
		SetFrameCounter(0);
	loadedOnce = true;
}

// Turns an EE frame count into an index. With startFrame 1000 and 600 frames, 1300 gives 300 and
// 1600 gives 600, while 1601 is held at 600 and 999 at 0.
void InputRecording::SetFrameCounter(std::uint32_t frame)
{
	// The sum is 32-bit, as the counts are.
	if (frame > startFrame + file.TotalFrames())
	{
		RecordingLogLine("Warning, you've loaded OLVIX emulation to a point after the end of the original recording. "
						 "This should be avoided.");
		RecordingLogLine("Save state's framecount has been ignored, using the max length of the recording instead.");
		frameCounter = file.TotalFrames();
		if (controls.IsReplaying())
			controls.setRecordMode(true);
		return;
	}
	if (frame < startFrame)
	{
		RecordingLogLine("Warning, you've loaded OLVIX emulation to a point before the start of the original recording. "
						 "This should be avoided.");
		RecordingLogLine("Save state's framecount has been ignored, starting from the beginning in replay mode.");
		frameCounter = 0;
		if (controls.IsRecording())
			controls.setReplayMode(true);
		return;
	}
	// Frame 0 gets this far only when startFrame is 0; otherwise the check above has returned.
	if (frame == 0 && controls.IsRecording())
		controls.setReplayMode(true);
	frameCounter = frame - startFrame;
	frameTally--;
	// The recording now ends at the loaded frame.
	file.SetTotalFrames(frameCounter);
	InformGSThread();
}

void InputRecording::InformGSThread()
{
	const InputRecording& r = g_InputRecording;
	std::array<std::string, 3> lines = {
		FormatTranslated("InputRecording", "Input Recording Active: {}", r.file.FileName()),
		FormatTranslated("InputRecording", "Frame: {}/{} ({})", r.frameCounter, r.file.TotalFrames(), r.frameTally),
		FormatTranslated("InputRecording", "Undo Count: {}", r.file.UndoCount()),
	};
	// The finished strings move into the task, so the GS thread does not read the counters while
	// they change.
	MTGS::RunOnGSThread([lines = std::move(lines)]() {
		ImGuiOverlays::InputRecordingInfo& info = ImGuiOverlays::InputRecordingOverlayInfo();
		for (std::size_t i = 0; i < lines.size(); i++)
			info.lines[i].set_view(lines[i]);
		// The mode as it is when the GS thread gets here.
		info.is_recording = g_InputRecording.controls.IsRecording();
	});
}

// Sets the flag alone: no file is opened and no mode chosen.
void InputRecording::SetRunningForTest(bool running)
{
	g_InputRecording.active = running;
}

// Unlike StopNow, clears active even when the file does not close.
void InputRecording::ResetForTest()
{
	file.Close();
	controls.ResetForTest();
	frameQueue.clear();
	savestateStart = 0;
	loadedOnce = false;
	active = false;
	pendingUndo = false;
	frameCounter = 0;
	frameTally = 0;
	startFrame = 0;
}

// The frame count is the section's only value; the index is worked out from it after a load.
bool FreezeInputRecording(SaveStateBase& state)
{
	if (!state.MatchSectionTag("InputRecording"))
		return false;
	state.Freeze(EEFrameCount);
	return !state.HasError();
}
