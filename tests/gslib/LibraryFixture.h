#pragma once

// The library front driven through its exports inside the test program, with a recorder in place
// of the GS front. Every test runs in a process of its own (the settings store, the frame queue's
// drop counter and the worker's flags live as long as the process) on a private Xvfb.

#include "FdCapture.h"
#include "FreshProcess.h"
#include "GsFrontRecorder.h"
#include "ImGuiTestSupport.h"
#include "LibrarySession.h"

#include <string>

namespace kvex::test
{
	class LibraryTest : public LibrarySessionTest
	{
	protected:
		GsFrontRecorder gs;
		std::string resources = StagedResources::Folder();

		~LibraryTest() override { kvexgs_close(); }

		KvexGsParams Block() const
		{
			KvexGsParams params = LibrarySessionTest::Block();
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

#define KVEX_LIBRARY_TEST(...) KVEX_SESSION_TEST(__VA_ARGS__)
