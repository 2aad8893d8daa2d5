#pragma once

#include "common/Image.h"

#include <cstdio>

namespace kvex::test
{
	// Closes a stdio stream held in a std::unique_ptr.
	struct StreamCloser
	{
		void operator()(std::FILE* stream) const { std::fclose(stream); }
	};

	// The picture a failed load must leave untouched.
	inline const RGBA8Image kSentinel(1, 1, {0x12345678u});
} // namespace kvex::test
