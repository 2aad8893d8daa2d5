#pragma once

#include "TempDir.h"

#include <string>
#include <string_view>
#include <vector>

namespace kvex::test
{
	// While one lives, messages of every level go to a log file of its own, without the time
	// prefix, so that tests can read exactly what was logged.
	class LogCapture
	{
	public:
		LogCapture();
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
