#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <string>
#include <string_view>

// A short text shown over the game for a while. Any thread queues messages; the GS thread
// takes the pending ones once per presented frame and draws them. A message with a key
// replaces the shown message with the same key in place; a removal request is a keyed entry
// with empty text and zero duration.
struct OSDMessage
{
	std::string key;
	std::string text;
	// Ticks of the display's clock (ImGuiClock::NowTicks) at the (re)start and at the start of
	// the current slide.
	std::uint64_t start_time = 0;
	std::uint64_t move_time = 0;
	float duration = 0.0f;
	// Where the box slides to and from; -1 until it has been drawn once.
	float target_y = -1.0f;
	float last_y = -1.0f;
};

namespace Host
{
	// QueueKeyedOSDMessage without a key.
	void PostOnScreenMessage(std::string message, float duration);
	// Logs "OSD [key]: message" (or "OSD: message" without a key) and queues the message for
	// duration seconds.
	void QueueKeyedOSDMessage(std::string key, std::string message, float duration);
	// The same with an icon glyph of the icon font in front: the shown text is the icon, two
	// blanks and the message; the log line has no icon.
	void QueueIconOSDMessage(std::string key, std::string_view icon, std::string_view message, float duration);
	// Queues the removal of the message with this key; nothing happens when none is shown.
	void DropKeyedOnScreenMessage(std::string key);
} // namespace Host

namespace ImGuiManager
{
	// At most this many messages wait, and at most this many are shown; past it the oldest go.
	inline constexpr std::size_t MaxOSDMessages = 512;

	// Takes every queued entry, oldest first, for the frame that draws them.
	std::deque<OSDMessage> TakePendingOSDMessages();

	// Once per presentation, inside the ImGui frame: takes the pending messages into the shown
	// ones and draws those as boxes stacked at the "OsdMessagesPos" anchor, fading in and out and
	// sliding into place when the stack changes.
	void DrawOnScreenDisplay();
	// The host's own text covers the top of the display down to y (0: none) in the frame being
	// drawn: boxes anchored at the top start below it instead of under it. Set before
	// DrawOnScreenDisplay in each frame.
	void SetMessagesTopInset(float y);
} // namespace ImGuiManager
