#pragma once

#include <string>
#include <utility>
#include <vector>

namespace kvex::test
{
	enum class FreshProcessOutcome
	{
		// This is the fresh process: run the test's body.
		Child,
		// The parent ran the child, which passed, failed (reported here) or skipped.
		Passed,
		Failed,
		Skipped,
	};

	// Runs the current test once more in a new process of this program, with extra environment
	// variables: for settings that a library reads once per process (driver overrides, for one).
	// The child's output is reported with its failures.
	FreshProcessOutcome RunInFreshProcess(const std::vector<std::pair<std::string, std::string>>& environment);
} // namespace kvex::test

// At the top of a test body: the parent stops there (skipping when the child skipped), the child
// goes on with the body.
#define KVEX_TEST_IN_FRESH_PROCESS(...) \
	do \
	{ \
		const kvex::test::FreshProcessOutcome kvexFreshProcessOutcome = kvex::test::RunInFreshProcess(__VA_ARGS__); \
		if (kvexFreshProcessOutcome == kvex::test::FreshProcessOutcome::Skipped) \
			GTEST_SKIP() << "skipped in the fresh process"; \
		if (kvexFreshProcessOutcome != kvex::test::FreshProcessOutcome::Child) \
			return; \
	} while (0)
