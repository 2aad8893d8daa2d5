#include "AssertionCapture.h"

#include <gtest/gtest.h>

int main(int argc, char** argv)
{
	testing::InitGoogleTest(&argc, argv);
	// Death tests fork; "threadsafe" re-executes the program so that threads started by
	// earlier tests cannot hold locks in the child.
	GTEST_FLAG_SET(death_test_style, "threadsafe");
	// A failed assertion fails the running test (or is recorded by an AssertionCapture)
	// instead of ending the program.
	kvex::test::InstallTestAssertionPolicy();
	const int result = RUN_ALL_TESTS();
	// ctest runs cases in groups of one suite: a group whose every case skipped (the machine lacks
	// what they need) says so through the exit code ctest reads as skipped, instead of passing.
	const testing::UnitTest& unit = *testing::UnitTest::GetInstance();
	if (result == 0 && unit.test_to_run_count() > 0 && unit.skipped_test_count() == unit.test_to_run_count())
		return KVEX_ALL_CASES_SKIPPED_EXIT_CODE;
	return result;
}
