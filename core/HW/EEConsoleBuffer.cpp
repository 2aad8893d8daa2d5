/*
 * Filters guest text byte by byte into one shared line and hands it to the log, keeping an
 * unfinished line between calls.
 */
#include "core/HW/EEConsoleBuffer.h"

#include "common/Logging.h"

#include <string>

namespace
{
	constexpr std::size_t LINE_LIMIT = 4096;

	bool s_enabled = false;
	std::string s_line;

	void WriteLine()
	{
		Logging::WriteView(LogLevel::Info, ConsoleColour::Cyan, s_line);
		s_line.clear();
	}
} // namespace

bool EEConsoleBuffer::IsEnabled()
{
	return s_enabled;
}

void EEConsoleBuffer::SetEnabled(bool enabled)
{
	s_enabled = enabled;
}

void EEConsoleBuffer::Append(std::string_view text)
{
	for (const char c : text)
	{
		if (c == '\n')
		{
			WriteLine();
			continue;
		}
		// The cast keeps bytes from 0x80 up, which a signed char would make negative.
		if (static_cast<unsigned char>(c) < 0x20)
			continue;
		s_line.push_back(c);
		if (s_line.size() >= LINE_LIMIT)
			WriteLine();
	}
}
