#pragma once

// What every test of a library session needs: a private X server for the output window, a data
// folder of its own and a parameter block.

#include "TempDir.h"
#include "XvfbServer.h"

#include "gslib/kvexgs.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

namespace kvex::test
{
	class LibrarySessionTest : public testing::Test
	{
	protected:
		XvfbServer xvfb;
		TempDir data;

		// Starts the X server and points DISPLAY at it; false when there is none here.
		bool StartDisplay()
		{
			std::string error;
			if (!xvfb.start(&error))
				return false;
			setenv("DISPLAY", xvfb.display().c_str(), 1);
			return true;
		}

		// Automatic renderer, upscale 1, the test's data folder, everything else 0.
		KvexGsParams Block() const
		{
			KvexGsParams params = {};
			params.size = sizeof(KvexGsParams);
			params.upscale = 1.0f;
			params.data_folder = data.path().c_str();
			return params;
		}
	};
} // namespace kvex::test

// At the top of a session test: the parent runs the test in a fresh process and stops; the child
// starts its X server (skipping when there is none) and goes on.
#define KVEX_SESSION_TEST(...) \
	KVEX_TEST_IN_FRESH_PROCESS(__VA_ARGS__); \
	if (!StartDisplay()) \
	GTEST_SKIP() << "no X server: install xvfb and xauth"
