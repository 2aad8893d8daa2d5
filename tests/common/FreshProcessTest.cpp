#include "FreshProcess.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace
{
	using kvex::test::FreshProcessOutcome;
	using kvex::test::RunInFreshProcess;

	constexpr const char* kChildVariable = "KVEX_FRESH_PROCESS_TEST_VALUE";
} // namespace

// The parent sees what its child did: the child here passes only with the variable it was given.
TEST(FreshProcess, AChildThatPassesWithItsEnvironmentIsReportedPassed)
{
	const FreshProcessOutcome outcome = RunInFreshProcess({{kChildVariable, "given"}});
	if (outcome == FreshProcessOutcome::Child)
	{
		const char* value = std::getenv(kChildVariable);
		ASSERT_NE(value, nullptr);
		EXPECT_STREQ(value, "given");
		return;
	}
	EXPECT_EQ(outcome, FreshProcessOutcome::Passed);
}

// A skipping child exits with the code that tells ctest its cases skipped; that is a skip, not a
// failure.
TEST(FreshProcess, AChildThatSkipsIsReportedSkipped)
{
	const FreshProcessOutcome outcome = RunInFreshProcess({});
	if (outcome == FreshProcessOutcome::Child)
		GTEST_SKIP() << "the child's part";
	EXPECT_EQ(outcome, FreshProcessOutcome::Skipped);
}
