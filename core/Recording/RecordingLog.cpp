/*
 * Passes input recording's messages to its log channel and, for notices, to the screen as well.
 */
#include "core/Recording/RecordingLog.h"

#include "core/ImGui/OnScreenMessages.h"
#include "core/VMManager/TraceLog.h"

#include <fmt/format.h>

namespace
{
	// One key, so that a newer notice replaces the one shown.
	constexpr const char* kNoticeKey = "input_rec_log";
	constexpr const char* kNoticeGlyph = "\u21D4";
} // namespace

void RecordingLogLine(std::string_view text)
{
	if (text.empty() || !ConsoleLogging.RecordingConsole.Enabled)
		return;
	ConsoleLogging.RecordingConsole.AppendText(fmt::format("[REC]: {}\n", text));
}

void RecordingLogNotice(std::string_view text, float seconds)
{
	if (text.empty())
		return;
	// Checks the channel itself, so the message on screen appears even when the log line is
	// dropped.
	RecordingLogLine(text);
	Host::QueueIconOSDMessage(kNoticeKey, kNoticeGlyph, text, seconds);
}
