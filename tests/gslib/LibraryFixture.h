#pragma once

// The library front driven through its exports inside the test program, with a recorder in place
// of the GS front. Every test runs in a process of its own (the settings store, the frame queue's
// drop counter and the worker's flags live as long as the process) on a private Xvfb.

#include "FdCapture.h"
#include "FreshProcess.h"
#include "GsFrontRecorder.h"
#include "ImGuiTestSupport.h"
#include "TempDir.h"
#include "XvfbServer.h"

#include "gslib/kvexgs.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

namespace kvex::test
{
	class LibraryTest : public testing::Test
	{
	protected:
		XvfbServer xvfb;
		TempDir data;
		GsFrontRecorder gs;
		std::string resources = StagedResources::Folder();

		~LibraryTest() override { kvexgs_close(); }

		// False (with the test skipped) when no X server can be started here.
		bool StartDisplay()
		{
			std::string error;
			if (!xvfb.start(&error))
				return false;
			setenv("DISPLAY", xvfb.display().c_str(), 1);
			return true;
		}

		KvexGsParams Block() const
		{
			KvexGsParams params = {};
			params.size = sizeof(KvexGsParams);
			params.upscale = 1.0f;
			params.data_folder = data.path().c_str();
			params.resources_folder = resources.c_str();
			return params;
		}

		// Opens with the block; returns open's answer and what it wrote to standard error.
		int32_t Open(const KvexGsParams& params, std::string* err = nullptr)
		{
			FdCapture capture(2);
			const int32_t opened = kvexgs_open(&params);
			const std::string text = capture.finish();
			if (err)
				*err = text;
			return opened;
		}
	};
} // namespace kvex::test

// At the top of a library test: the parent runs the test in a fresh process and stops; the child
// starts its X server (skipping when there is none) and goes on.
#define KVEX_LIBRARY_TEST(...) \
	KVEX_TEST_IN_FRESH_PROCESS(__VA_ARGS__); \
	if (!StartDisplay()) \
	GTEST_SKIP() << "no X server: install xvfb and xauth"
