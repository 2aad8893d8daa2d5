// The functions the build and test scripts source, run as those scripts run them (errexit, nounset,
// pipefail): build_tree (scripts/build-tree.sh) ends with the build's own status and says why, and
// run_tests (scripts/test-tree.sh) fails a selection that finds no test.
#include "ProcessRun.h"
#include "TempDir.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

using namespace kvex::test;

namespace
{
	std::string SourceDir()
	{
		const char* source = std::getenv("KVEX_TEST_SOURCE_DIR");
		return source ? source : "";
	}

	// Runs <body> in bash under the scripts' own options with <script> sourced and $root set.
	ProcessRun RunSourced(const std::string& script, const std::string& root, const std::string& body,
		const std::vector<std::string>* environment = nullptr)
	{
		return RunProcess({"bash", "-c", "set -euo pipefail; root=$1; source \"$2\"; " + body, "bash", root, script},
			environment);
	}

	TEST(BuildTree, AFailedBuildEndsWithTheBuildsStatusAndSaysWhy)
	{
		ASSERT_FALSE(SourceDir().empty()) << "ctest sets KVEX_TEST_SOURCE_DIR";
		struct Case
		{
			const char* what;
			// What the build prints before it stops with the status.
			const char* prints;
			int status;
			// A line printed again under the heading that says why.
			const char* again;
		};
		const Case cases[] = {
			{"a failed step", "[1/2] Building x.o\nFAILED: x.o\nx.cpp:1: error: nothing here", 1, "FAILED: x.o"},
			// Stopped from outside: no line of the log names an error.
			{"a build stopped from outside", "[1/2] Building x.o\nninja: build stopped: interrupted by user.", 130, nullptr},
		};
		for (const Case& c : cases)
		{
			SCOPED_TRACE(c.what);
			TempDir dir;
			// A cmake of the test's own in front of the real one: the configure passes, the build
			// prints its lines and stops.
			std::filesystem::create_directories(dir.file("bin"));
			WriteFile(dir.file("bin/cmake"),
				"#!/bin/sh\n[ \"$1\" = --build ] || exit 0\nprintf '%s\\n' \"$KVEX_TEST_BUILD_PRINTS\"\nexit " +
					std::to_string(c.status) + "\n");
			std::filesystem::permissions(dir.file("bin/cmake"), std::filesystem::perms::owner_all);
			std::filesystem::create_directories(dir.file("checkout/build/tree"));
			const std::vector<std::string> environment = {
				"PATH=" + dir.file("bin") + ":" + std::string(std::getenv("PATH") ? std::getenv("PATH") : "/usr/bin:/bin"),
				std::string("KVEX_TEST_BUILD_PRINTS=") + c.prints,
			};

			const ProcessRun run = RunSourced(SourceDir() + "/scripts/build-tree.sh", dir.file("checkout"),
				"build_tree build/tree all; echo after the build", &environment);
			ASSERT_TRUE(run.started) << run.error;
			EXPECT_TRUE(run.ExitedWith(c.status)) << run.output;
			const std::size_t why = run.output.find("==== why the build of build/tree failed ====");
			ASSERT_NE(why, std::string::npos) << run.output;
			if (c.again)
				EXPECT_NE(run.output.find(c.again, why), std::string::npos) << run.output;
			// The memory line: a build the system stopped for want of memory shows it.
			EXPECT_NE(run.output.find("Mem:", why), std::string::npos) << run.output;
			EXPECT_EQ(run.output.find("after the build"), std::string::npos) << run.output;
		}
	}

	TEST(RunTests, ASelectionThatFindsNoTestFails)
	{
		ASSERT_FALSE(SourceDir().empty()) << "ctest sets KVEX_TEST_SOURCE_DIR";
		TempDir dir;
		// A test tree of two tests, as a configure writes it.
		WriteFile(dir.file("CTestTestfile.cmake"),
			"add_test(passes /bin/true)\n"
			"add_test(fails /bin/sh -c \"echo the reason it failed; exit 1\")\n");
		struct Case
		{
			const char* what;
			const char* selection;
			bool passes;
			const char* says;
			// Said after that.
			const char* then;
		};
		const Case cases[] = {
			{"a passing test", "^passes$", true, "100% tests passed", ""},
			{"a selection that finds no test", "^nothing$", false, "No tests were found", ""},
			{"a failed test", "^fails$", false, "==== the end of the output of fails ====", "the reason it failed"},
		};
		for (const Case& c : cases)
		{
			SCOPED_TRACE(c.what);
			const ProcessRun run = RunSourced(SourceDir() + "/scripts/test-tree.sh", dir.path(),
				std::string("run_tests \"$root\" -R '") + c.selection + "'");
			ASSERT_TRUE(run.started) << run.error;
			EXPECT_EQ(run.ExitedWith(0), c.passes) << run.output;
			const std::size_t said = run.output.find(c.says);
			ASSERT_NE(said, std::string::npos) << run.output;
			EXPECT_NE(run.output.find(c.then, said), std::string::npos) << run.output;
		}
	}
} // namespace
