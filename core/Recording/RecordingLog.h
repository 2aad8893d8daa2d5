#pragma once

#include <string_view>

// Input recording's messages. A line goes to the "Input Recording" log channel, as "[REC]: text",
// while that channel is on; a notice also always shows on screen for the given seconds. An empty
// text does nothing.
void RecordingLogLine(std::string_view text);
void RecordingLogNotice(std::string_view text, float seconds);
