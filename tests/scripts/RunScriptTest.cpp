// scripts/run.sh, the main job in one command, on the built tree: its build step finds nothing to
// do, the runner replays the named dump under xvfb-run (no X display is set) into the named folder,
// and the runner's status comes back through the script.
#include "ProcessRun.h"
#include "TempDir.h"

#include "common/Image.h"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

extern char** environ;

using namespace kvex::test;

namespace
{
	// The sample's eight vertical syncs.
	constexpr int kSampleFrames = 8;

	// Our environment without an X display.
	std::vector<std::string> WithoutDisplay()
	{
		std::vector<std::string> environment;
		for (char** entry = environ; *entry; entry++)
		{
			if (std::strncmp(*entry, "DISPLAY=", 8) != 0)
				environment.emplace_back(*entry);
		}
		return environment;
	}

	TEST(RunScript, ReplaysANamedDumpIntoTheNamedFolderAndPassesTheRunnersStatus)
	{
		const char* source = std::getenv("KVEX_TEST_SOURCE_DIR");
		ASSERT_NE(source, nullptr) << "ctest sets KVEX_TEST_SOURCE_DIR";
		const std::string script = std::string(source) + "/scripts/run.sh";
		const std::vector<std::string> environment = WithoutDisplay();
		TempDir dir;

		const std::string out = dir.file("frames");
		const ProcessRun run = RunProcess({script, std::string(source) + "/build/release/samples/sample.gs.zst", out}, &environment);
		ASSERT_TRUE(run.started) << run.error;
		EXPECT_TRUE(run.ExitedWith(0)) << run.output;
		EXPECT_NE(run.output.find("ninja: no work to do."), std::string::npos) << "the built tree is current:\n" << run.output;
		for (int frame = 0; frame < kSampleFrames; frame++)
		{
			const std::string path = fmt::format("{}/frame_{:05}.png", out, frame);
			EXPECT_NE(run.output.find(path + "\n"), std::string::npos) << path << " is listed:\n" << run.output;
			RGBA8Image image;
			EXPECT_TRUE(image.ReadFile(path.c_str())) << path;
			EXPECT_EQ(image.GetWidth(), 640u);
			EXPECT_EQ(image.GetHeight(), 480u);
		}
		EXPECT_EQ(run.output.find("run.sh: the sample's frames"), std::string::npos) << "a named dump is not the sample";

		const std::string notADump = dir.file("notes.gs");
		WriteFile(notADump, "these are not the frames you are looking for\n");
		const ProcessRun bad = RunProcess({script, notADump, dir.file("none")}, &environment);
		ASSERT_TRUE(bad.started) << bad.error;
		EXPECT_TRUE(bad.ExitedWith(2)) << bad.output;
		EXPECT_NE(bad.output.find("kvex-gs-run: "), std::string::npos) << bad.output;
		EXPECT_NE(bad.output.find("not a GS dump"), std::string::npos) << bad.output;
	}
} // namespace
