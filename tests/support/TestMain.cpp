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
	return RUN_ALL_TESTS();
}
