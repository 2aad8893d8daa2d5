// The USE_C_DRAW_SCANLINE list: reading, marking, the ascending rewrite and its failures.
#include "LogCapture.h"
#include "TempDir.h"

#include "core/GS/Renderers/SW/GSDrawScanlineSelector.h"
#include "core/GS/Renderers/SW/GSReferenceScanlineList.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

using namespace kvex::test;

namespace
{
	class GSReferenceScanlineListTest : public ::testing::Test
	{
	protected:
		// The path is static state of the list, so it is cleared before the next test can look up
		// selectors through a path in this test's folder.
		void TearDown() override { GSReferenceScanlineList::SetPathForTest(nullptr); }

		std::string Path(const char* name) const { return m_dir.path() + "/" + name; }

		static std::string Read(const std::string& path)
		{
			std::ifstream in(path);
			std::stringstream text;
			text << in.rdbuf();
			return text.str();
		}
		// The temporary stream closes at the end of the statement, so the text is in the file
		// before the list reads it.
		static void Write(const std::string& path, const std::string& text) { std::ofstream(path) << text; }

		// A line as the list writes it: 0x12 with Y becomes 0000000000000012, Y and the selector's
		// own text. Using ToString here keeps the expectation in step with the selector's fields.
		static std::string Line(uint64_t key, char letter)
		{
			GSDrawScanlineSelector sel;
			sel.key = key;
			char head[32];
			std::snprintf(head, sizeof(head), "%016llX %c ", static_cast<unsigned long long>(key), letter);
			return head + sel.ToString() + "\n";
		}

		TempDir m_dir;
	};
} // namespace

TEST_F(GSReferenceScanlineListTest, WithoutTheVariableNothingIsTouched)
{
	GSReferenceScanlineList::SetPathForTest(nullptr);
	EXPECT_FALSE(GSReferenceScanlineList::UsesReference(0x1234));
	EXPECT_TRUE(std::filesystem::is_empty(m_dir.path()));
}

TEST_F(GSReferenceScanlineListTest, AMissingFileIsCreatedAtTheFirstSelector)
{
	const std::string path = Path("list.txt");
	GSReferenceScanlineList::SetPathForTest(path.c_str());
	EXPECT_FALSE(GSReferenceScanlineList::UsesReference(0x3FC0404F));
	EXPECT_EQ(Read(path), Line(0x3FC0404F, 'N'));
}

TEST_F(GSReferenceScanlineListTest, ReadsMarksAndRewritesInAscendingOrder)
{
	const std::string path = Path("list.txt");
	Write(path, "1234 y whatever follows\n"
				"12 Y\n"
				"zz N\n"
				"ab Q\n"
				"0000000000000777 N fpsm:0\n");
	GSReferenceScanlineList::SetPathForTest(path.c_str());
	LogCapture log;
	// The first lookup loads the file, so the messages about its bad lines can be checked only
	// after it. Lower-case y, short keys and trailing text are accepted.
	EXPECT_TRUE(GSReferenceScanlineList::UsesReference(0x1234));
	EXPECT_TRUE(log.contains("Failed to process line zz N"));
	EXPECT_TRUE(log.contains("Failed to parse ab Q: Not y/n"));
	EXPECT_TRUE(GSReferenceScanlineList::UsesReference(0x12));
	EXPECT_FALSE(GSReferenceScanlineList::UsesReference(0xAB));
	EXPECT_FALSE(GSReferenceScanlineList::UsesReference(0x777));

	// A new selector is added as N and the list written whole, in ascending order.
	EXPECT_FALSE(GSReferenceScanlineList::UsesReference(0x500));
	// The line with zz had no key and is gone. The one with ab had a key but no valid letter, so
	// it is kept as N.
	EXPECT_EQ(Read(path), Line(0x12, 'Y') + Line(0xAB, 'N') + Line(0x500, 'N') + Line(0x777, 'N') + Line(0x1234, 'Y'));
}

TEST_F(GSReferenceScanlineListTest, AFailedRewriteKeepsTheOldList)
{
	const std::string path = Path("list.txt");
	Write(path, "12 Y\n");
	// The temporary file cannot be made where a folder of its name stands.
	std::filesystem::create_directory(path + ".tmp");
	GSReferenceScanlineList::SetPathForTest(path.c_str());
	LogCapture log;
	// 0x99 is not listed, which forces the rewrite that fails here.
	EXPECT_FALSE(GSReferenceScanlineList::UsesReference(0x99));
	EXPECT_TRUE(log.contains("Failed to write C draw scanline usage config: "));
	EXPECT_EQ(Read(path), "12 Y\n");
	// The entries already read stay in use after the failure.
	EXPECT_TRUE(GSReferenceScanlineList::UsesReference(0x12));
}

TEST_F(GSReferenceScanlineListTest, APathThatIsNoRegularFileIsRefused)
{
	const std::string path = Path("folder");
	std::filesystem::create_directory(path);
	GSReferenceScanlineList::SetPathForTest(path.c_str());
	LogCapture log;
	EXPECT_FALSE(GSReferenceScanlineList::UsesReference(0x12));
	// A second, different selector shows that the refusal is remembered: the count below must
	// still be one message.
	EXPECT_FALSE(GSReferenceScanlineList::UsesReference(0x13));
	EXPECT_TRUE(std::filesystem::is_empty(path));
	size_t refusals = 0;
	for (const std::string& line : log.lines())
		refusals += line.find("not a regular file") != std::string::npos;
	EXPECT_EQ(refusals, 1u);
}
