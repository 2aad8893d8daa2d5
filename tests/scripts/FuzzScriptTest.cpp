// scripts/fuzz.sh keeps status 1 for "something found": a set-up that fails before any entry runs
// ends with 2. A copy of the scripts in a folder of the test's own stands for the checkout: the
// npm registry out of reach, then a checkout that does not configure.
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

	TEST(FuzzScript, AFailedSetUpExitsWithTwo)
	{
		const char* source = std::getenv("KVEX_TEST_SOURCE_DIR");
		ASSERT_NE(source, nullptr) << "ctest sets KVEX_TEST_SOURCE_DIR";
		const ProcessRun npm = RunProcess({"npm", "--version"});
		if (!npm.started || !npm.ExitedWith(0))
			GTEST_SKIP() << "npm is missing: install the Debian package npm";

		struct Case
		{
			const char* what;
			// The package already fetched into the cache: install-deps passes, configure fails.
			bool fetched;
			const char* says;
		};
		const Case cases[] = {
			{"the npm registry out of reach", false, "cannot fetch @kvex-test/fonts@1.0.0"},
			{"a checkout that does not configure", true, "CMakeLists.txt"},
		};
		for (const Case& c : cases)
		{
			SCOPED_TRACE(c.what);
			// Scripts only, no CMakeLists.txt: nothing here configures.
			TempDir dir;
			std::filesystem::create_directories(dir.file("scripts"));
			for (const char* script : {"fuzz.sh", "install-deps.sh", "fetch-npm-fonts.sh"})
				std::filesystem::copy_file(std::string(source) + "/scripts/" + script, dir.file(std::string("scripts/") + script));
			// A package every machine that runs the tests has; the npm package is made up.
			WriteFile(dir.file("scripts/packages.txt"), "bash\n");
			WriteFile(dir.file("scripts/npm-packages.txt"), std::string(kPin) + "\n");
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
			const ProcessRun run = RunProcess({"bash", dir.file("scripts/fuzz.sh"), "--seconds", "1"}, &environment);
			ASSERT_TRUE(run.started) << run.error;
			EXPECT_TRUE(run.ExitedWith(2)) << run.output;
			EXPECT_NE(run.output.find(c.says), std::string::npos) << run.output;
			EXPECT_FALSE(std::filesystem::exists(dir.file("build/fuzz/runs"))) << "no entry ran";
		}
	}
} // namespace
