/*
 * Sends the log to a file under m_dir while the object lives, and reads that file afresh on each
 * query, so a later call also sees lines written since the last one.
 */
#include "LogCapture.h"

#include "common/Logging.h"

#include <gtest/gtest.h>

#include <sstream>

namespace kvex::test
{
	LogCapture::LogCapture(LogLevel level)
		: m_path(m_dir.file("capture.log"))
	{
		Logging::SetTimestampPrefix(false);
		EXPECT_TRUE(Logging::SetFileSinkLevel(level, m_path));
	}

	LogCapture::~LogCapture()
	{
		Logging::SetFileSinkLevel(LogLevel::None, std::string());
		Logging::SetTimestampPrefix(true);
	}

	std::string LogCapture::text() const
	{
		return ReadFile(m_path);
	}

	std::vector<std::string> LogCapture::lines() const
	{
		std::istringstream in(text());
		std::vector<std::string> result;
		for (std::string line; std::getline(in, line);)
			result.push_back(line);
		return result;
	}

	bool LogCapture::contains(std::string_view needle) const
	{
		// Matching goes line by line, so a needle that spans a line feed is not found.
		for (const std::string& line : lines())
		{
			if (line.find(needle) != std::string::npos)
				return true;
		}
		return false;
	}
} // namespace kvex::test
