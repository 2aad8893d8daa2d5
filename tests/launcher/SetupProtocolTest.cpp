/*
 * Pins down how the setup script's output is read, without starting a process. Three functions are
 * covered: readMachineCheck() for the answer to the machine check, discMessage() for the disc
 * check's text, and readRunLine() for one line of a run. Each test is a table of inputs and exact
 * expected results, so a change in the script's format or in a shown sentence has to be made here
 * too.
 */
#include "LauncherFixture.h"
#include "SetupProtocol.h"

#include <gtest/gtest.h>

using Kind = SetupProtocol::RunLine::Kind;

namespace
{
	// An answer counts if it is a JSON object with something in it; anything else, [1, 2] and {}
	// included, becomes the folder problem, behind a fixed first line. A folder problem replaces
	// the whole sentence about tools and space.
	TEST(SetupProtocol, MachineCheckAnswers)
	{
		struct Case
		{
			const char* output;
			const char* tools;
			const char* folderProblem;
			const char* shown;
		};
		// 10.0 counts as the whole number 10, while 900.5 and the text "50" become 0.
		const Case cases[] = {
			{R"({"toolsDownloadMb": 900, "freeGb": 50, "needGb": 10})", "", "",
				"Setup downloads its build tools first (about 900 MB, internet needed). 50 GB free here, about 10 GB "
				"needed."},
			{R"({"tools": "MSVC 19.40", "toolsDownloadMb": 900, "freeGb": 7, "needGb": 10})", "MSVC 19.40", "",
				"Build tools ready: MSVC 19.40. 7 GB free here, about 10 GB needed."},
			// Numbers are whole numbers or 0; a title that is not text counts as none.
			{R"({"tools": 5, "toolsDownloadMb": 900.5, "freeGb": "50", "needGb": 10.0})", "", "",
				"Setup downloads its build tools first (about 0 MB, internet needed). 0 GB free here, about 10 GB "
				"needed."},
			{R"({"freeGb": -3})", "", "",
				"Setup downloads its build tools first (about 0 MB, internet needed). -3 GB free here, about 0 GB "
				"needed."},
			{R"({"folderProblem": "The folder path holds characters the build tools refuse.", "freeGb": 50})", "",
				"The folder path holds characters the build tools refuse.",
				"The folder path holds characters the build tools refuse."},
			// A text that holds "%1" is shown as written.
			{R"({"tools": "kit %1 %2", "freeGb": 1, "needGb": 2})", "kit %1 %2", "",
				"Build tools ready: kit %1 %2. 1 GB free here, about 2 GB needed."},
			{"Traceback (most recent call last):\n  boom", "",
				"Setup's own check failed:\nTraceback (most recent call last):\n  boom",
				"Setup's own check failed:\nTraceback (most recent call last):\n  boom"},
			// Error markers and backslash-n pairs are read as in the disc check's text.
			{"@error The folder is read-only.\\nMove it.", "",
				"Setup's own check failed:\nThe folder is read-only.\nMove it.",
				"Setup's own check failed:\nThe folder is read-only.\nMove it."},
			{"[1, 2]", "", "Setup's own check failed:\n[1, 2]", "Setup's own check failed:\n[1, 2]"},
			{"{}", "", "Setup's own check failed:\n{}", "Setup's own check failed:\n{}"},
			{"", "", "Setup's own check failed:\n", "Setup's own check failed:\n"},
		};
		for (const Case& c : cases)
		{
			SCOPED_TRACE(c.output);
			const SetupProtocol::MachineCheck check = SetupProtocol::readMachineCheck(QString::fromUtf8(c.output));
			EXPECT_EQ(check.tools, QString::fromUtf8(c.tools));
			EXPECT_EQ(check.folderProblem, QString::fromUtf8(c.folderProblem));
			EXPECT_EQ(check.shown(), QString::fromUtf8(c.shown));
		}
	}

	TEST(SetupProtocol, DiscMessages)
	{
		// The marker is "@error " with its space and is removed wherever it stands, so a bare
		// "@error" stays. The inputs hold a backslash and an n as two characters, which become one
		// line feed.
		const std::pair<const char*, const char*> cases[] = {
			{"@error This is not an Ostravelle disc.\\nIt is SLES-12345.",
				"This is not an Ostravelle disc.\nIt is SLES-12345."},
			{"first @error second @error third", "first second third"},
			{"@error", "@error"},
			{"one\\ntwo\\nthree", "one\ntwo\nthree"},
			{"plain", "plain"},
		};
		for (const auto& [output, message] : cases)
			EXPECT_EQ(SetupProtocol::discMessage(QString::fromUtf8(output)), QString::fromUtf8(message)) << output;
	}

	TEST(SetupProtocol, RunLines)
	{
		struct Case
		{
			const char* line;
			Kind kind;
			const char* text;
			// Percentage of a Progress line; 0 for the other kinds.
			int value;
		};
		// An unreadable number is progress 0, but a readable one outside 0 to 100 is ignored.
		// 4294967338 is 2^32 + 42: cut down to 32 bits it would pass as 42, so it has to count as
		// unreadable. In "@step 2  7 x" the second blank makes an empty total, and the 7 moves
		// into the title.
		const Case cases[] = {
			{"@step 2 7 Extract files", Kind::Step, "Step 2 of 7: Extract files", 0},
			{"@step 2 7 Build", Kind::Step, "Step 2 of 7: Build", 0},
			{"@step 2 7", Kind::Ignored, "", 0},
			// Split at single spaces with the empty parts kept.
			{"@step 2  7 x", Kind::Step, "Step 2 of : 7 x", 0},
			{"@step 3 7 Build  the %1 runner", Kind::Step, "Step 3 of 7: Build  the %1 runner", 0},
			{"@progress 42", Kind::Progress, "", 42},
			{"@progress 0", Kind::Progress, "", 0},
			{"@progress 100", Kind::Progress, "", 100},
			{"@progress abc", Kind::Progress, "", 0},
			{"@progress 4x", Kind::Progress, "", 0},
			{"@progress 4294967338", Kind::Progress, "", 0},
			{"@progress 150", Kind::Ignored, "", 0},
			{"@progress 101", Kind::Ignored, "", 0},
			{"@progress -1", Kind::Ignored, "", 0},
			{"@error Extraction failed.\\nThe disc may be damaged.", Kind::Error,
				"Extraction failed.\nThe disc may be damaged.", 0},
			{"@error ", Kind::Error, "", 0},
			// Keywords are case-sensitive and need their space.
			{"@step", Kind::Log, "@step", 0},
			{"@Step 1 2 x", Kind::Log, "@Step 1 2 x", 0},
			{"@progress", Kind::Log, "@progress", 0},
			{"Copying SLUS_219.64", Kind::Log, "Copying SLUS_219.64", 0},
			{"", Kind::Ignored, "", 0},
		};
		for (const Case& c : cases)
		{
			SCOPED_TRACE(c.line);
			const SetupProtocol::RunLine read = SetupProtocol::readRunLine(QString::fromUtf8(c.line));
			EXPECT_EQ(read.kind, c.kind);
			EXPECT_EQ(read.text, QString::fromUtf8(c.text));
			EXPECT_EQ(read.value, c.value);
		}
	}
} // namespace
