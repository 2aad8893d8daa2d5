/*
 * Checks the Path functions as pure text operations: the paths are plain strings that need not
 * exist on disk. Most cases sit in one table of actual and expected text, while calls that return
 * a flag, change a string in place or report an assertion have their own tests. Both slash kinds
 * are accepted as separators, and joined or normalised results use the forward slash.
 */
#include "common/Path.h"

#include "AssertionCapture.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

namespace
{
	// Ends every part with a bar instead of putting bars between parts, so an empty part would
	// show. No parts give "", but a single empty part would give "|".
	std::string Joined(const std::vector<std::string_view>& parts)
	{
		std::string result;
		for (const std::string_view part : parts)
		{
			result.append(part);
			result.push_back('|');
		}
		return result;
	}

	// Holds its own strings, so results that are only views are copied into the table, which is
	// why those rows convert explicitly to std::string.
	struct PathCase
	{
		const char* what;
		std::string actual;
		std::string expected;
	};
} // namespace

// Every string operation on one table: the result of the call against the expected text.
TEST(Path, EdgeCases)
{
	// Dot-dot handling depends on the root. In "a/../../b" the first dot-dot cancels "a" and the
	// second has nothing left to cancel, so it is kept and gives "../b". In "/..//a" it would
	// climb above the root and is dropped, giving "/a". For relative results, "/a/b/f.txt" seen
	// from "/a/c" shares "/a", goes up once to leave "c", then down through "b".
	const PathCase cases[] = {
		{"join drops doubled separators", Path::JoinPath("/dir/", "/file.txt"), "/dir/file.txt"},
		{"join collapses runs and trims", Path::JoinPath("/a//b", "c/"), "/a/b/c"},
		{"join accepts backslashes", Path::JoinPath("\\a\\\\b", "c\\"), "/a/b/c"},
		{"join onto empty stays relative", Path::JoinPath("", "x"), "x"},
		{"join onto empty keeps an absolute b", Path::JoinPath("", "/x"), "/x"},
		{"join onto the root", Path::JoinPath("/", "x"), "/x"},
		{"join keeps the root", Path::JoinPath("/", ""), "/"},
		{"join with empty b", Path::JoinPath("a/", ""), "a"},
		{"normalised form", Path::ToBackslashPath("\\a\\\\b/"), "/a/b"},
		{"normalised root stays", Path::ToBackslashPath("//"), "/"},
		{"split skips empty runs", Joined(Path::SplitComponents("/a//b/")), "a|b|"},
		{"split on both separators", Joined(Path::SplitComponents("a\\b/c")), "a|b|c|"},
		{"split of separators only", Joined(Path::SplitComponents("///")), ""},
		{"join components", Path::JoinComponents({"a", "b", "c"}), "a/b/c"},
		{"dots resolved, root kept", Path::ResolveDotSegments("/a/./b/../c"), "/a/c"},
		{"lone dot stays", Path::ResolveDotSegments("."), "."},
		{"dot-dot above the root", Path::ResolveDotSegments("/..//a"), "/a"},
		{"root alone", Path::ResolveDotSegments("/."), "/"},
		{"leading dot-dots kept", Path::ResolveDotSegments("../../x"), "../../x"},
		{"dot-dot past the start", Path::ResolveDotSegments("a/../../b"), "../b"},
		{"everything cancelled", Path::ResolveDotSegments("a/.."), ""},
		{"relative to a sibling", Path::RelativeTo("/a/b/f.txt", "/a/c"), "../b/f.txt"},
		{"relative through the root", Path::RelativeTo("/a/b/f.txt", "/x"), "../a/b/f.txt"},
		{"relative to itself", Path::RelativeTo("/a/b", "/a/b/"), ""},
		{"relative to a relative base", Path::RelativeTo("/a//b/f", "rel/dir"), "/a/b/f"},
		{"relative path unchanged", Path::RelativeTo("a/b", "/a"), "a/b"},
		{"directory", std::string(Path::DirectoryOf("/x/y.txt")), "/x"},
		{"directory of a file in the root", std::string(Path::DirectoryOf("/y")), "/"},
		{"directory of a bare name", std::string(Path::DirectoryOf("y")), ""},
		{"file name", std::string(Path::FileNameOf("/x\\y.txt")), "y.txt"},
		{"file name of a bare name", std::string(Path::FileNameOf("y")), "y"},
		{"title", std::string(Path::FileTitleOf("/x/a.tar.gz")), "a.tar"},
		{"title of a hidden file", std::string(Path::FileTitleOf("/x/.hidden")), ""},
		{"title of a folder path", std::string(Path::FileTitleOf("/x/dir/")), ""},
		{"title without extension", std::string(Path::FileTitleOf("noext")), "noext"},
		{"extension", std::string(Path::ExtensionOf("a.tar.gz")), "gz"},
		{"no extension from a folder", std::string(Path::ExtensionOf("/home/u/.config/file")), ""},
		{"new extension", Path::WithNewExtension("a.tar.gz", "zst"), "a.tar.zst"},
		{"no extension to replace", Path::WithNewExtension("README", "txt"), "README"},
		{"folder point is no extension", Path::WithNewExtension("/u/.cache/shot", "png"), "/u/.cache/shot"},
		{"same directory", Path::InSameDirectory("/a/f.txt", "g.bin"), "/a/g.bin"},
		{"same directory of a bare name", Path::InSameDirectory("f.txt", "g"), "g"},
		{"insert directory", Path::InsertDirectoryBeforeFileName("/a/f.txt", "x"), "/a/x/f.txt"},
		{"insert before a bare name", Path::InsertDirectoryBeforeFileName("f.txt", "x"), "x/f.txt"},
		{"insert in the root", Path::InsertDirectoryBeforeFileName("/f.txt", "x"), "/x/f.txt"},
		{"insert after a folder path", Path::InsertDirectoryBeforeFileName("/a/", "x"), "/a/x"},
		{"insert into empty", Path::InsertDirectoryBeforeFileName("", "x"), "x"},
		{"insert nothing", Path::InsertDirectoryBeforeFileName("/a//f", ""), "/a/f"},
		{"invalid characters", Path::WithInvalidFileNameCharsReplaced("a:b*c.", false), "a_b_c_"},
		{"all invalid characters", Path::WithInvalidFileNameCharsReplaced("\"<>?|\x01\x1f", false), "_______"},
		{"slashes replaced", Path::WithInvalidFileNameCharsReplaced("a/b\\c", true), "a_b_c"},
		{"slashes kept", Path::WithInvalidFileNameCharsReplaced("a/b\\c", false), "a/b\\c"},
		{"undecodable byte", Path::WithInvalidFileNameCharsReplaced("x\xFFy", false), "x\xEF\xBF\xBDy"},
		{"multibyte kept", Path::WithInvalidFileNameCharsReplaced("caf\xC3\xA9", false), "caf\xC3\xA9"},
		{"encode a high byte", Path::PercentEncode("\xE9"), "%e9"},
		{"encode a blank", Path::PercentEncode(" /"), "%20%2f"},
		{"unreserved kept", Path::PercentEncode("Az09!'()*-._~"), "Az09!'()*-._~"},
		{"decode lower case", Path::PercentDecode("%41%2f"), "A/"},
		{"decode upper case", Path::PercentDecode("%2F"), "/"},
		{"plus stays", Path::PercentDecode("a+b"), "a+b"},
		{"lone percent at the end", Path::PercentDecode("100%"), "100%"},
		{"one digit at the end", Path::PercentDecode("%4"), "%4"},
		{"not hexadecimal", Path::PercentDecode("%zz%41"), "%zzA"},
		{"file URL", Path::CreateFileURL("/My Files/a b.txt"), "file:///My%20Files/a%20b.txt"},
		{"file URL from backslashes", Path::CreateFileURL("\\srv\\x"), "file:///srv/x"},
	};
	// The rows were all computed when the table was built, so this loop only compares, and one
	// mismatch does not stop the others. Extension rows follow the last dot of the file name
	// alone: "a.tar.gz" has the title "a.tar", ".hidden" has an empty title, and the dot in
	// ".config" is ignored because a separator follows it.
	for (const PathCase& c : cases)
		EXPECT_EQ(c.actual, c.expected) << c.what;
}

TEST(Path, RootedPaths)
{
	EXPECT_TRUE(Path::IsRootedPath("/"));
	EXPECT_TRUE(Path::IsRootedPath("/a"));
	// A leading backslash counts as a root just as a slash does.
	EXPECT_TRUE(Path::IsRootedPath("\\a"));
	EXPECT_FALSE(Path::IsRootedPath(""));
	EXPECT_FALSE(Path::IsRootedPath("a/b"));
	EXPECT_FALSE(Path::IsRootedPath("./a"));
}

TEST(Path, AppendNormalisedReportsFinalSeparator)
{
	// The destination already ends in a separator and the added path starts with one, yet only one
	// remains between them. The final run "//" also shrinks to one separator, and the call returns
	// true for it; adding "c" leaves none at the end and returns false.
	std::string dest = "/a/";
	EXPECT_TRUE(Path::AppendNormalisedPath(dest, "\\b//"));
	EXPECT_EQ(dest, "/a/b/");
	EXPECT_FALSE(Path::AppendNormalisedPath(dest, "c"));
	EXPECT_EQ(dest, "/a/b/c");
}

TEST(Path, ValidFileNames)
{
	const struct
	{
		const char* name;
		// Exempts only the separators: "a?b" and the name with a tab stay invalid although it is
		// true for them. When it is false, the backslash is rejected like the slash.
		bool allowSlashes;
		bool valid;
	} cases[] = {
		{"name.txt", false, true},
		{"", false, true},
		{"trailing.", false, false},
		{"a/b", true, true},
		{"a/b", false, false},
		{"a\\b", false, false},
		{"a?b", true, false},
		{"tab\there", true, false},
		{"caf\xC3\xA9", false, true},
	};
	// The empty name counts as valid, while a final dot does not. The text "tab\there" holds a tab
	// character followed by "here".
	for (const auto& c : cases)
		EXPECT_EQ(Path::HasOnlyValidFileNameChars(c.name, c.allowSlashes), c.valid) << c.name;

	// Has both faults at once, a forbidden colon and a final dot. Each becomes an underscore in
	// place, and the result must then pass the validity check.
	std::string name = "a:b.";
	Path::ReplaceInvalidFileNameChars(name, false);
	EXPECT_EQ(name, "a_b_");
	EXPECT_TRUE(Path::HasOnlyValidFileNameChars(name, false));
}

TEST(Path, PercentDecodeStopsAtTheEndOfTheView)
{
	// The bytes after the view would complete "%4F"; they must not be read.
	const std::string backing = "x%4Fz";
	// The view is "x%4", an escape with one digit, and the next one ends right after the percent
	// sign. Both must come back unchanged, although the string behind them goes on with "F".
	EXPECT_EQ(Path::PercentDecode(std::string_view(backing).substr(0, 3)), "x%4");
	EXPECT_EQ(Path::PercentDecode(std::string_view(backing).substr(0, 2)), "x%");
}

TEST(Path, PercentEncodingRoundTripsEveryByte)
{
	std::string all;
	// The counter is an int because an 8-bit one could never reach 256. The bytes include zero and
	// those above 127, so neither a terminator nor a signed char may upset the encoder.
	for (int c = 0; c < 256; c++)
		all.push_back(static_cast<char>(c));
	const std::string encoded = Path::PercentEncode(all);
	// Finding no other character means that every byte was either kept as an unreserved one or
	// written as an escape. The percent sign is allowed here only as the start of an escape; a
	// literal one must itself be encoded, or the decoding below could not restore it.
	EXPECT_EQ(encoded.find_first_not_of(
				  "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789!'()*-._~%"),
		std::string::npos);
	EXPECT_EQ(Path::PercentDecode(encoded), all);
}

TEST(Path, FileURLOfEmptyPathIsAProgrammingError)
{
	// Must exist before the call, so that the assertion is recorded for the checks below.
	kvex::test::AssertionCapture capture;
	// The path "//" contains separators but no component, so it counts as empty. The call still
	// returns the bare scheme text.
	EXPECT_EQ(Path::CreateFileURL("//"), "file://");
	// Stops the test if the count is wrong, since the next line reads the first message by index.
	ASSERT_EQ(capture.count(), 1u);
	EXPECT_EQ(capture.messages()[0], "Trying to create a URL from an empty path.");
}
