/*
 * Gathers console text from the IOP into one static line and passes each finished line to the log,
 * then to the watcher if one is set.
 */
#include "core/IOP/IopConsole.h"

#include "common/Logging.h"

#include <string>

namespace
{
	// Longer output without a line feed is cut into lines of this length.
	constexpr std::size_t LINE_LIMIT = 4096;

	bool s_enabled = false;
	std::string s_line;
	std::function<void(std::string_view line)> s_watcher;

	// The watcher gets a view into s_line, which the clear below empties, so it must copy text it
	// wants to keep.
	void WriteLine()
	{
		Logging::WriteView(LogLevel::Info, ConsoleColour::Yellow, s_line);
		if (s_watcher)
			s_watcher(s_line);
		s_line.clear();
	}
} // namespace

bool IopConsoleBuffer::IsEnabled()
{
	return s_enabled;
}

void IopConsoleBuffer::SetEnabled(bool enabled)
{
	s_enabled = enabled;
}

void IopConsoleBuffer::Append(std::string_view text)
{
	for (const char c : text)
	{
		const unsigned char byte = static_cast<unsigned char>(c);
		if (byte == '\n')
		{
			WriteLine();
		}
		else if (byte >= 0x20)
		{
			s_line.push_back(c);
			// Cutting at the limit keeps the buffer bounded when no line feed comes.
			if (s_line.size() == LINE_LIMIT)
				WriteLine();
		}
	}
}

void IopConsoleBuffer::SetLineWatcher(std::function<void(std::string_view line)> watcher)
{
	s_watcher = std::move(watcher);
}
