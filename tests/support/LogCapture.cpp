#include "LogCapture.h"

#include "common/Logging.h"

#include <gtest/gtest.h>

namespace kvex::test
{
	LogCapture::LogCapture()
		: m_path(m_dir.file("capture.log"))
	{
		Logging::SetTimestampPrefix(false);
		EXPECT_TRUE(Logging::SetFileSinkLevel(LogLevel::Trace, m_path));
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
} // namespace kvex::test
