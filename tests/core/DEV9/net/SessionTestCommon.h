#pragma once

#include <cstdio>
#include <string>

namespace kvex::test::SessionTestCommon
{
	// A log line as the session writes it, with its one number filled in.
	inline std::string Line(const char* format, int value)
	{
		char text[160];
		std::snprintf(text, sizeof(text), format, value);
		return text;
	}
} // namespace kvex::test::SessionTestCommon
