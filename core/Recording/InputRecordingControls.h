#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>

// Whether input recording writes the controllers' inputs (record) or plays them back (replay),
// and the mode switches that wait for the end of the frame. CPU thread, except the mode, which
// the GS thread reads for the overlay.
class InputRecordingControls
{
public:
	enum class Mode : std::uint32_t
	{
		Record = 0,
		Replay = 1,
	};

	Mode CurrentMode() const { return static_cast<Mode>(recordingMode.load(std::memory_order_relaxed)); }
	bool IsRecording() const { return CurrentMode() == Mode::Record; }
	bool IsReplaying() const { return CurrentMode() == Mode::Replay; }

	// Runs the queued switches, oldest first, and presents the frame after the last one.
	void RunQueuedActions();
	// The hotkey: replay becomes record, record becomes replay.
	void ToggleRecordReplay();
	// With waitForFrameEnd while the machine is not paused the switch waits for the next
	// RunQueuedActions; otherwise it happens at once and the frame is presented. Record releases
	// every input of every controller first, so that no held input is recorded by mistake.
	void setRecordMode(bool waitForFrameEnd);
	void setReplayMode(bool waitForFrameEnd);

	// Shows the current frame again, while the GS thread runs.
	static void PresentFrame();

	// Forgets the queued switches and goes back to replay, as at program start.
	void ResetForTest();

private:
	void SwitchTo(Mode mode, bool waitForFrameEnd);
	void ApplyMode(Mode mode, bool presentFrame);

	// Replay at program start; atomic because the GS thread reads it for the overlay.
	std::atomic<std::uint32_t> recordingMode{static_cast<std::uint32_t>(Mode::Replay)};
	std::deque<std::function<void()>> controlQueue;
};
