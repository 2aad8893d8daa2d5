// A set-up that fails before a script's real work ends with a status of its own: scripts/fuzz.sh
// keeps 1 for an entry that found something or failed and gives a failed set-up 2; scripts/run.sh
// passes the runner's 0-3 and gives a failed set-up 4. A copy of the scripts in a folder of the
// test's own stands for the checkout: the npm registry out of reach, a checkout that does not
// configure, one that configures without listing its fuzz entries, and one whose build fails.
#include "LocalHttpServer.h"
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
	constexpr const char* kPin = "@kvex-test/fonts 1.0.0 sha512-AAAA";
	constexpr int kFuzzSetUpFailed = 2;
	constexpr int kRunSetUpFailed = 4;

	// Checkouts that configure: one that defines nothing, one whose only target fails to build.
	constexpr const char* kEmptyProject = "cmake_minimum_required(VERSION 3.25)\nproject(empty NONE)\n";
	constexpr const char* kBrokenProject =
		"cmake_minimum_required(VERSION 3.25)\nproject(broken NONE)\nadd_custom_target(broken ALL COMMAND sh -c \"exit 1\")\n";

	TEST(ScriptSetUp, AFailedSetUpEndsWithTheScriptsOwnStatus)
	{
		const char* source = std::getenv("KVEX_TEST_SOURCE_DIR");
		ASSERT_NE(source, nullptr) << "ctest sets KVEX_TEST_SOURCE_DIR";
		const ProcessRun npm = RunProcess({"npm", "--version"});
		if (!npm.started || !npm.ExitedWith(0))
			GTEST_SKIP() << "npm is missing: install the Debian package npm";

		struct Case
		{
			const char* what;
			const char* script;
			int status;
			// The package already fetched into the cache: install-deps passes.
			bool fetched;
			// The checkout's CMakeLists.txt; none makes the configure fail.
			const char* project;
			const char* says;
		};
		const Case cases[] = {
			{"the npm registry out of reach", "fuzz.sh", kFuzzSetUpFailed, false, nullptr, "cannot fetch @kvex-test/fonts@1.0.0"},
			{"a checkout that does not configure", "fuzz.sh", kFuzzSetUpFailed, true, nullptr, "CMakeLists.txt"},
			{"a configure that lists no fuzz entries", "fuzz.sh", kFuzzSetUpFailed, true, kEmptyProject, "wrote no list of fuzz entries"},
			{"the npm registry out of reach", "run.sh", kRunSetUpFailed, false, nullptr, "cannot fetch @kvex-test/fonts@1.0.0"},
			{"a checkout that does not configure", "run.sh", kRunSetUpFailed, true, nullptr, "CMakeLists.txt"},
			// A failed build's own status is 1, which is also the runner's "some frames were not written".
			{"a build that fails", "run.sh", kRunSetUpFailed, true, kBrokenProject, "==== why the build of build/release failed ===="},
		};
		for (const Case& c : cases)
		{
			SCOPED_TRACE(std::string(c.script) + ": " + c.what);
			TempDir dir;
			std::filesystem::create_directories(dir.file("scripts"));
			for (const char* script : {"fuzz.sh", "run.sh", "build.sh", "build-tree.sh", "install-deps.sh", "fetch-npm-fonts.sh"})
				std::filesystem::copy_file(std::string(source) + "/scripts/" + script, dir.file(std::string("scripts/") + script));
			// A package every machine that runs the tests has; the npm package is made up.
			WriteFile(dir.file("scripts/packages.txt"), "bash\n");
			WriteFile(dir.file("scripts/npm-packages.txt"), std::string(kPin) + "\n");
			if (c.project)
				WriteFile(dir.file("CMakeLists.txt"), c.project);
			if (c.fetched)
			{
				std::filesystem::create_directories(dir.file("cache/npm/kvex-test-fonts-1.0.0/package"));
				WriteFile(dir.file("cache/npm/kvex-test-fonts-1.0.0/.integrity"), "sha512-AAAA\n");
			}

			const RefusingPort refusing;
			const std::vector<std::string> environment = {
				"PATH=" + std::string(std::getenv("PATH") ? std::getenv("PATH") : "/usr/bin:/bin"),
				"HOME=" + dir.path(),
				"KVEX_CACHE_DIR=" + dir.file("cache"),
				"npm_config_registry=" + refusing.Url("/"),
				"npm_config_cache=" + dir.file("npm-client"),
				"npm_config_fetch_retries=0",
				"npm_config_update_notifier=false",
			};
			const std::string script = dir.file(std::string("scripts/") + c.script);
			const std::vector<std::string> arguments = std::string(c.script) == "fuzz.sh" ?
				std::vector<std::string>{"bash", script, "--seconds", "1"} :
				std::vector<std::string>{"bash", script};
			const ProcessRun run = RunProcess(arguments, &environment);
			ASSERT_TRUE(run.started) << run.error;
			EXPECT_TRUE(run.ExitedWith(c.status)) << run.output;
			EXPECT_NE(run.output.find(c.says), std::string::npos) << run.output;
			EXPECT_FALSE(std::filesystem::exists(dir.file("build/fuzz/runs"))) << "no fuzz entry ran";
		}
	}
} // namespace
