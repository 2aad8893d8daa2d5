#pragma once

#include "TempDir.h"

#include <string>
#include <vector>

namespace kvex::test
{
	// Routes every logged line (all levels, no time prefix) into a file of its own while it
	// lives, so that tests can check what was logged. Logging is process-wide: one capture at
	// a time. Afterwards the file sink is off and time prefixes are on again.
	class LogCapture
	{
	public:
		LogCapture();
		~LogCapture();
		LogCapture(const LogCapture&) = delete;
		LogCapture& operator=(const LogCapture&) = delete;

		// Every line logged so far, in order.
		std::vector<std::string> lines() const;
		// True when some line contains the text.
		bool contains(const std::string& text) const;
		// All lines joined with line feeds, for failure messages.
		std::string text() const;

	private:
		TempDir m_dir;
		std::string m_path;
	};
} // namespace kvex::test
