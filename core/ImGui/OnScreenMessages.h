#pragma once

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
	// Performance-counter ticks (Stopwatch::NowTicks) of the (re)start and of the current slide.
	std::uint64_t start_time = 0;
	std::uint64_t move_time = 0;
	float duration = 0.0f;
	// Where the box slides to and from; -1 until it has been drawn once.
	float target_y = -1.0f;
	float last_y = -1.0f;
};

namespace Host
{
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
	// Takes every queued entry, oldest first, for the frame that draws them.
	std::deque<OSDMessage> TakePendingOSDMessages();
} // namespace ImGuiManager
