#include "FreshProcess.h"

#include "ProcessRun.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

extern char** environ;

namespace kvex::test
{
	namespace
	{
		// Set in the child, so that the same test body knows it is the one to run.
		constexpr const char* kChildMarker = "KVEX_TEST_FRESH_PROCESS";
	} // namespace

	FreshProcessOutcome RunInFreshProcess(const std::vector<std::pair<std::string, std::string>>& environment)
	{
		if (const char* marker = std::getenv(kChildMarker); marker && std::strcmp(marker, "1") == 0)
			return FreshProcessOutcome::Child;

		const testing::TestInfo* test = testing::UnitTest::GetInstance()->current_test_info();
		const std::string filter = std::string("--gtest_filter=") + test->test_suite_name() + "." + test->name();

		// The parent's environment with the given variables replaced.
		std::vector<std::string> variables;
		for (char** entry = environ; *entry; entry++)
		{
			const std::string text = *entry;
			const std::string name = text.substr(0, text.find('='));
			bool replaced = name == kChildMarker;
			for (const auto& [key, value] : environment)
				replaced = replaced || name == key;
			if (!replaced)
				variables.push_back(text);
		}
		for (const auto& [key, value] : environment)
			variables.push_back(key + "=" + value);
		variables.push_back(std::string(kChildMarker) + "=1");
		const ProcessRun run = RunProcess({"/proc/self/exe", filter}, &variables);
		if (!run.started)
		{
			ADD_FAILURE() << run.error;
			return FreshProcessOutcome::Failed;
		}
		const std::string& output = run.output;

		const bool exitedCleanly = run.ExitedWith(0);
		// A child whose only case skipped exits with the code that tells ctest so (TestMain.cpp).
		if (run.ExitedWith(KVEX_ALL_CASES_SKIPPED_EXIT_CODE) && output.find("[  SKIPPED ] 1 test") != std::string::npos)
			return FreshProcessOutcome::Skipped;
		if (exitedCleanly && output.find("[  PASSED  ] 1 test.") != std::string::npos)
			return FreshProcessOutcome::Passed;
		ADD_FAILURE() << "the test failed in its fresh process (" << filter << "):\n" << output;
		return FreshProcessOutcome::Failed;
	}
} // namespace kvex::test
