#include "LogCapture.h"

#include "common/Logging.h"

#include <gtest/gtest.h>

#include <sstream>

namespace kvex::test
{
	LogCapture::LogCapture()
		: m_path(m_dir.file("log.txt"))
	{
		Logging::SetTimestampPrefix(false);
		if (!Logging::SetFileSinkLevel(LogLevel::Trace, m_path))
			ADD_FAILURE() << "cannot open the capture log " << m_path;
	}

	LogCapture::~LogCapture()
	{
		Logging::SetFileSinkLevel(LogLevel::None, {});
		Logging::SetTimestampPrefix(true);
	}

	std::vector<std::string> LogCapture::lines() const
	{
		// The sink flushes after every line, so the file is always complete.
		std::istringstream in(ReadFile(m_path));
		std::vector<std::string> result;
		for (std::string line; std::getline(in, line);)
			result.push_back(line);
		return result;
	}

	bool LogCapture::contains(const std::string& needle) const
	{
		for (const std::string& line : lines())
		{
			if (line.find(needle) != std::string::npos)
				return true;
		}
		return false;
	}

	std::string LogCapture::text() const
	{
		std::string result;
		for (const std::string& line : lines())
			result += line + "\n";
		return result;
	}
} // namespace kvex::test
