// The report address that messages asking for a report end with points at a section of the README
// that exists.

#include "common/ProjectInfo.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

TEST(ProjectInfo, TheReportAddressNamesTheReadmesReportingSection)
{
	const char* source = std::getenv("KVEX_TEST_SOURCE_DIR");
	ASSERT_NE(source, nullptr) << "ctest sets KVEX_TEST_SOURCE_DIR";
	std::ifstream file(std::string(source) + "/README.md");
	ASSERT_TRUE(file) << "no README.md in " << source;
	std::stringstream text;
	text << file.rdbuf();
	const std::string readme = text.str();

	const std::string address = KVEX_REPORT_PROBLEMS_TO;
	EXPECT_EQ(address.find("://"), std::string::npos) << "the project has no web address to give: " << address;
	EXPECT_NE(address.find(std::string("\"") + KVEX_REPORT_PROBLEMS_SECTION + "\" in its README.md"), std::string::npos) << address;
	EXPECT_NE(readme.find(std::string("\n## ") + KVEX_REPORT_PROBLEMS_SECTION + "\n"), std::string::npos)
		<< "README.md has no section \"" << KVEX_REPORT_PROBLEMS_SECTION << "\"";
	// The section quotes the text the messages end in, so a reader can find it from the log.
	EXPECT_NE(readme.find(address), std::string::npos);
}
