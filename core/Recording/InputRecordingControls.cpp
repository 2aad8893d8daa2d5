/*
 * Switches input recording between recording and replay, at once or at a frame boundary. Both
 * setters and the toggle go through SwitchTo, which either calls ApplyMode directly or queues the
 * call. RunQueuedActions has to be called regularly for a queued switch to take effect, and until
 * then CurrentMode still gives the old mode.
 */
#include "core/Recording/InputRecordingControls.h"

#include "core/Config/TranslationCache.h"
#include "core/HW/MTGS.h"
#include "core/Recording/RecordingLog.h"
#include "core/SIO/Pad.h"
#include "core/VMManager/VMManager.h"

namespace
{
	constexpr float kModeNoticeSeconds = 5.0f;
} // namespace

void InputRecordingControls::PresentFrame()
{
	// Without the GS thread there is no frame to show again.
	if (MTGS::IsOpen())
		MTGS::PresentCurrentFrame();
}

void InputRecordingControls::RunQueuedActions()
{
	if (controlQueue.empty())
		return;
	while (!controlQueue.empty())
	{
		// The action leaves the queue before it runs, so one that queues a further action cannot
		// disturb it, and the loop runs the new one too.
		std::function<void()> action = std::move(controlQueue.front());
		controlQueue.pop_front();
		action();
	}
	PresentFrame();
}

void InputRecordingControls::ToggleRecordReplay()
{
	if (IsReplaying())
		setRecordMode(true);
	else
		setReplayMode(true);
}

void InputRecordingControls::setRecordMode(bool waitForFrameEnd)
{
	SwitchTo(Mode::Record, waitForFrameEnd);
}

void InputRecordingControls::setReplayMode(bool waitForFrameEnd)
{
	SwitchTo(Mode::Replay, waitForFrameEnd);
}

void InputRecordingControls::SwitchTo(Mode mode, bool waitForFrameEnd)
{
	// A queued switch passes false because RunQueuedActions presents once after the whole batch.
	if (waitForFrameEnd && VMManager::CurrentState() != VMState::Paused)
		controlQueue.push_back([this, mode]() { ApplyMode(mode, false); });
	else
		ApplyMode(mode, true);
}

void InputRecordingControls::ApplyMode(Mode mode, bool presentFrame)
{
	recordingMode.store(static_cast<std::uint32_t>(mode), std::memory_order_relaxed);
	if (mode == Mode::Record)
	{
		PadReleaseAllInputs();
		RecordingLogNotice(Host::TranslatedView("InputRecordingControls", "Record Mode Enabled"), kModeNoticeSeconds);
	}
	else
	{
		RecordingLogNotice(Host::TranslatedView("InputRecordingControls", "Replay Mode Enabled"), kModeNoticeSeconds);
	}
	if (presentFrame)
		PresentFrame();
}

void InputRecordingControls::ResetForTest()
{
	controlQueue.clear();
	recordingMode.store(static_cast<std::uint32_t>(Mode::Replay));
}
