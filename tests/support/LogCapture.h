#pragma once

#include "TempDir.h"

#include "common/Logging.h"

#include <string>
#include <string_view>
#include <vector>

namespace kvex::test
{
	// While one lives, messages up to a level (every level by default) go to a log file of its
	// own, without the time prefix, so that tests can read exactly what was logged. A lower level
	// shows at which level a line is written.
	class LogCapture
	{
	public:
		explicit LogCapture(LogLevel level = LogLevel::Trace);
		~LogCapture();
		LogCapture(const LogCapture&) = delete;
		LogCapture& operator=(const LogCapture&) = delete;

		// Everything logged so far, one line feed after each line.
		std::string text() const;
		// The same, line by line.
		std::vector<std::string> lines() const;
		// True when some line holds the text.
		bool contains(std::string_view needle) const;

	private:
		TempDir m_dir;
		std::string m_path;
	};
} // namespace kvex::test
