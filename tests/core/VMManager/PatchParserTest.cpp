// The patch text format: texts through ParsePatchLines into groups, with the exact messages of
// malformed lines; the unlabelled-line scan and the UI's patch lists read the same lines.

#include "LogCapture.h"

#include "core/VMManager/Patch.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace
{
	using kvex::test::LogCapture;

	// Flattens a group into one string so that a case can compare the whole of it at once. A group
	// A with one byte patch reads "[A] 0,EE,byte,00000010,1", and the unlabelled group has the
	// empty name "[]".
	std::string Describe(const Patch::PatchGroup& group)
	{
		std::string text = "[" + group.name + "]";
		for (const Patch::PatchCommand& c : group.commands)
		{
			// The address is padded to eight digits and the data is not, so 0000000F appears as F.
			text += fmt::format(" {},{},{},{:08X},{:X}", c.place, c.cpu == Patch::CPU_EE ? "EE" : "IOP",
				Patch::PatchTypeName(c.type), c.address, c.data);
			// With the bytes type, `data` is the length and `bytes` the content: 0A0B0C is shown
			// as "3=0A0B0C". Other types have no `bytes`, and their data must not be taken for a
			// length.
			if (c.bytes)
			{
				text += "=";
				for (std::uint64_t i = 0; i < c.data; i++)
					text += fmt::format("{:02X}", c.bytes[i]);
			}
		}
		for (const Patch::DynamicPatch& d : group.dynamic_patches)
		{
			// The marker comes before the pairs, so a dynamic patch with no pairs still shows up
			// as " d".
			text += " d";
			for (const auto& e : d.pattern)
				text += fmt::format(" p{:X}:{:X}", e.offset, e.value);
			for (const auto& e : d.replacement)
				text += fmt::format(" r{:X}:{:X}", e.offset, e.value);
		}
		// Both settings are optional and printed only when present. A rejected value therefore
		// leaves no trace in the string, and only the log shows it.
		if (group.aspect_ratio)
			text += fmt::format(" ar={}", *group.aspect_ratio);
		if (group.deinterlace)
			text += fmt::format(" di={}", *group.deinterlace);
		return text;
	}

	// The texts of a case go one after another into the same list. `added` has one entry per text,
	// while `groups` and `log` describe the result after the last one.
	struct ParseCase
	{
		const char* name;
		std::vector<std::string> texts;
		// Counts the groups that a text adds to the list, not its lines. A text whose group is
		// merged into the unlabelled one or dropped as a duplicate gives 0.
		std::vector<std::uint32_t> added;
		// The order matters: groups stand as they were first added, and merged commands follow the
		// earlier ones.
		std::vector<std::string> groups;
		// The complete log in order, so an empty list also states that the text was accepted or
		// ignored silently.
		std::vector<std::string> log;
	};

	// A valid line appended to many texts. The group it lands in shows whether the header before
	// it was accepted.
	const std::string kWord = "patch=1,EE,0010A000,word,0000000F";

	std::string PatchError(const std::string& value, const std::string& rest)
	{
		// The message repeats the value exactly as written, so the tests pass the same text here
		// as after "patch=".
		return "(Patch) Error Parsing: patch=" + value + ": " + rest;
	}

	// The "//" is cut before anything else is read. "[Widescreen] // 16:9" becomes "[Widescreen] "
	// with its space, which is no longer a header, so the next line falls into the unlabelled
	// group. In the same way "00000//0F" is cut to 00000 and gives the value 0.
	const std::vector<ParseCase>& ParseCases()
	{
		// A dpatch holds a type, two counts and then offset and value pairs:
		// "0,1,1,0,3C02000A,4,2442000B" has 3 + 2 * (1 + 1) = 7 fields. Two counts of 2147483648
		// add up to 2^32, which is 0 in 32 bits and would match a line without pairs; the case
		// keeps such a line rejected. Pair numbers end at the first character that is not a hex
		// digit, so "0x10" gives 0 and "7z" gives 7, while "g" has no digit at all and fails.
		static const std::vector<ParseCase> cases = {
			{"a plain word line", {kWord}, {1}, {"[] 1,EE,word,0010A000,F"}, {}},
			{"a comment after a header keeps the space and spoils the header",
				{"[Widescreen] // 16:9\n" + kWord}, {1}, {"[] 1,EE,word,0010A000,F"}, {"Malformed patch line: [Widescreen] "}},
			{"a comment inside a value cuts it", {"patch=1,EE,0010A000,word,00000//0F"}, {1}, {"[] 1,EE,word,0010A000,0"}, {}},
			{"whole comment lines and blank lines", {"  // [A]\n\n\t\n" + kWord + "  \r\n"}, {1},
				{"[] 1,EE,word,0010A000,F"}, {}},
			{"white space inside the brackets names the group", {"[ Wide ]\n" + kWord}, {1},
				{"[ Wide ] 1,EE,word,0010A000,F"}, {}},
			{"an empty header makes the lines after it unlabelled", {"[]\n" + kWord}, {1}, {"[] 1,EE,word,0010A000,F"},
				{"Malformed patch name: []"}},
			{"a lone bracket", {"[\n" + kWord}, {1}, {"[] 1,EE,word,0010A000,F"}, {"Malformed patch line: ["}},
			{"a header with only a display command gives no group", {"[Ratio]\ngsaspectratio=16:9"}, {0}, {}, {}},
			{"two unlabelled texts merge; the second's dynamic patches are lost",
				{"patch=0,EE,00100000,word,1", "patch=0,EE,00100004,word,2\ndpatch=0,0,0"}, {1, 0},
				{"[] 0,EE,word,00100000,1 0,EE,word,00100004,2"},
				{"Patch: Merging 1 new patch commands into ungrouped list."}},
			{"the first group of a name wins", {"[A]\npatch=0,EE,00000010,byte,1\n[A]\npatch=0,EE,00000020,byte,2"}, {1},
				{"[A] 0,EE,byte,00000010,1"},
				{"Patch: Skipped loading patch 'A' since a patch with a duplicate name was already loaded."}},
			{"a second unlabelled group without commands is a duplicate", {"patch=0,EE,00000010,byte,1", "dpatch=0,0,0"},
				{1, 0}, {"[] 0,EE,byte,00000010,1"},
				{"Patch: Skipped loading patch '' since a patch with a duplicate name was already loaded."}},
			{"the cpu is case-sensitive", {"patch=1,ee,0010A000,word,0000000F"}, {0}, {},
				{PatchError("1,ee,0010A000,word,0000000F", "Unrecognized CPU Target: 'ee'")}},
			{"place 4", {"patch=4,EE,0010A000,word,0000000F"}, {0}, {},
				{PatchError("4,EE,0010A000,word,0000000F",
					"Invalid 'place' value '4' (0: on boot only, 1: continuously, 2: on boot and continuously, 3: on boot "
					"and when enabled in the GUI)")}},
			{"place 01", {"patch=01,EE,0010A000,word,0000000F"}, {0}, {},
				{PatchError("01,EE,0010A000,word,0000000F",
					"Invalid 'place' value '01' (0: on boot only, 1: continuously, 2: on boot and continuously, 3: on boot "
					"and when enabled in the GUI)")}},
			{"nine significant address digits", {"patch=1,EE,10010A000,word,0"}, {0}, {},
				{PatchError("1,EE,10010A000,word,0",
					"Malformed address '10010A000', a hex number without prefix (e.g. 0123ABCD) is expected")}},
			{"leading zeros of the address are free", {"patch=1,EE,000010a000,word,0"}, {1}, {"[] 1,EE,word,0010A000,0"}, {}},
			{"an empty address", {"patch=1,EE,,word,0"}, {0}, {},
				{PatchError("1,EE,,word,0", "Malformed address '', a hex number without prefix (e.g. 0123ABCD) is expected")}},
			{"data with a space", {"patch=1,EE,0010A000,word,1 2"}, {0}, {},
				{PatchError("1,EE,0010A000,word,1 2", "Malformed data '1 2', a hex number without prefix (e.g. 0123ABCD) is expected")}},
			{"data of 17 digits", {"patch=1,EE,0,double,10000000000000000"}, {0}, {},
				{PatchError("1,EE,0,double,10000000000000000",
					"Malformed data '10000000000000000', a hex number without prefix (e.g. 0123ABCD) is expected")}},
			{"data wider than the type is kept", {"patch=0,EE,0,byte,FFFFFFFFFFFFFFFF"}, {1},
				{"[] 0,EE,byte,00000000,FFFFFFFFFFFFFFFF"}, {}},
			{"an unknown type name", {"patch=1,EE,0,Word,0"}, {0}, {}, {PatchError("1,EE,0,Word,0", "Unrecognized Operand Size: 'Word'")}},
			{"four fields", {"patch=1,EE,0,word"}, {0}, {}, {PatchError("1,EE,0,word", "Expected 5 data parameters; only found 4")}},
			{"six fields", {"patch=1,EE,0,word,0,0"}, {0}, {}, {PatchError("1,EE,0,word,0,0", "Expected 5 data parameters; only found 6")}},
			{"an IOP double is stored", {"patch=0,IOP,00001000,double,1"}, {1}, {"[] 0,IOP,double,00001000,1"}, {}},
			{"bytes", {"patch=1,EE,00100000,bytes,0A0B0C"}, {1}, {"[] 1,EE,bytes,00100000,3=0A0B0C"}, {}},
			{"bytes without a hex digit", {"patch=1,EE,00100000,bytes,zz"}, {0}, {},
				{PatchError("1,EE,00100000,bytes,zz", "Malformed data 'zz', a hex string without prefix (e.g. 0123ABCD) is expected")}},
			{"bytes of a single digit give none", {"patch=1,EE,00100000,bytes,A"}, {0}, {},
				{PatchError("1,EE,00100000,bytes,A", "Malformed data 'A', a hex string without prefix (e.g. 0123ABCD) is expected")}},
			{"aspect ratio 16:9", {"[W]\ngsaspectratio=16:9\n" + kWord}, {1}, {"[W] 1,EE,word,0010A000,F ar=1.7777778"}, {}},
			{"aspect ratio with spaces and trailing text", {"[W]\ngsaspectratio= 4 : 3 wide\n" + kWord}, {1},
				{"[W] 1,EE,word,0010A000,F ar=1.3333334"}, {}},
			{"bad aspect ratios", {"[W]\ngsaspectratio=16:0\ngsaspectratio=16/9\ngsaspectratio=0:9\n" + kWord}, {1},
				{"[W] 1,EE,word,0010A000,F"},
				{"Patch error: 16:0 is an unknown aspect ratio.", "Patch error: 16/9 is an unknown aspect ratio.",
					"Patch error: 0:9 is an unknown aspect ratio."}},
			{"interlace mode 3x", {"[I]\ngsinterlacemode=3x\n" + kWord}, {1}, {"[I] 1,EE,word,0010A000,F di=3"}, {}},
			{"bad interlace modes", {"[I]\ngsinterlacemode=10\ngsinterlacemode=-1\ngsinterlacemode=x\n" + kWord}, {1},
				{"[I] 1,EE,word,0010A000,F"},
				{"Patch error: 10 is an unknown interlace mode.", "Patch error: -1 is an unknown interlace mode.",
					"Patch error: x is an unknown interlace mode."}},
			{"dpatch with one pair each", {"dpatch=0,1,1,0,3C02000A,4,2442000B"}, {1}, {"[] d p0:3C02000A r4:2442000B"}, {}},
			{"dpatch missing its replacement pair", {"dpatch=0,1,1,0,3C02000A"}, {0}, {},
				{"(dPatch) Error Parsing: dpatch=0,1,1,0,3C02000A: Expected 2 fields for each 1 patterns and 1 replacements; found 3"}},
			{"dpatch type 1", {"dpatch=1,0,0"}, {0}, {},
				{"(dPatch) Error Parsing: dpatch=1,0,0: Unsupported version/type '1', only 0 is currently supported"}},
			{"dpatch without pairs", {"dpatch=0,0,0"}, {1}, {"[] d"}, {}},
			{"dpatch counts that wrap 32 bits", {"dpatch=0,2147483648,2147483648"}, {0}, {},
				{"(dPatch) Error Parsing: dpatch=0,2147483648,2147483648: Expected 2 fields for each 2147483648 patterns and "
				 "2147483648 replacements; found 1"}},
			{"dpatch with two fields", {"dpatch=0,1"}, {0}, {},
				{"(dPatch) Error Parsing: dpatch=0,1: Expected at least 3 data parameters; only found 2"}},
			{"dpatch with a malformed type and counts", {"dpatch=x,0,0\ndpatch=0,y,0\ndpatch=0,0,z"}, {0}, {},
				{"(dPatch) Error Parsing: dpatch=x,0,0: Malformed version/type 'x', a decimal number(e.g. 0,1,2) is expected",
					"(dPatch) Error Parsing: dpatch=0,y,0: Malformed number of patterns 'y', a decimal number is expected",
					"(dPatch) Error Parsing: dpatch=0,0,z: Malformed number of replacements 'z', a decimal number is expected"}},
			{"dpatch with bad pairs", {"dpatch=0,1,0,g,1\ndpatch=0,0,1,1,\ndpatch=0,1,0,0x10,7z"}, {1}, {"[] d p0:7"},
				{"(dPatch) Error Parsing: dpatch=0,1,0,g,1: Malformed offset 'g', a hex number without prefix (e.g. 0123ABCD) is "
				 "expected",
					"(dPatch) Error Parsing: dpatch=0,0,1,1,: Expected 2 fields for each 0 patterns and 1 replacements; found 2"}},
			{"other keys and lines without '=' are silent",
				{"Patch=1,EE,0010A000,word,0000000F\nauthor=me\ncomment=c\ndescription=d\njust some words\n=1"}, {0}, {}, {}},
		};
		return cases;
	}

	TEST(PatchParser, TextsGiveGroupsAndMessages)
	{
		for (const ParseCase& c : ParseCases())
		{
			SCOPED_TRACE(c.name);
			// Made anew for each case and before the first parse, so that it holds this case's
			// messages and no others. The Info level is needed because the merge and duplicate
			// notices are compared along with the errors.
			LogCapture log(LogLevel::Info);
			// One list for all texts of the case: merging and duplicate detection only happen
			// against groups that are already in it.
			Patch::PatchList list;
			std::vector<std::uint32_t> added;
			for (const std::string& text : c.texts)
				added.push_back(Patch::ParsePatchLines(list, text));
			std::vector<std::string> groups;
			for (const Patch::PatchGroup& group : list)
				groups.push_back(Describe(group));
			EXPECT_EQ(added, c.added);
			EXPECT_EQ(groups, c.groups);
			// Compares whole lines, so rewording a parser message means changing the tables here
			// as well.
			EXPECT_EQ(log.lines(), c.log);
		}
	}

	// The scan for "patch" lines before the first header, which disables the built-in archive.
	TEST(PatchParser, UnlabelledLinesAreOnlyPatchLinesBeforeAHeader)
	{
		// "[]" and "[A] // x" are not valid headers, so a patch line after them still counts as
		// unlabelled. The key is trimmed but case-sensitive, its value is not checked ("patch =
		// whatever" counts), and dpatch or aspect ratio lines alone do not count.
		const struct
		{
			const char* text;
			bool unlabelled;
		} cases[] = {
			{"patch=1,EE,0,word,0", true},
			{"// comment\n  patch = whatever", true},
			{"[A]\npatch=1,EE,0,word,0", false},
			{"dpatch=0,0,0\ngsaspectratio=16:9\n[A]\npatch=1,EE,0,word,0", false},
			{"[]\npatch=1,EE,0,word,0", true},
			{"[A] // x\npatch=1,EE,0,word,0", true},
			{"Patch=1,EE,0,word,0", false},
			{"", false},
		};
		// These cases have no names, so the text itself is printed on a failure.
		for (const auto& c : cases)
			EXPECT_EQ(Patch::HasUnlabelledLines(c.text), c.unlabelled) << c.text;
	}

	std::string Describe(const Patch::PatchInfo& info)
	{
		// The fields are name, description, author and place. A dash stands for a missing place,
		// which keeps it apart from place 0: "A|||0" against "A|||-".
		return fmt::format("{}|{}|{}|{}", info.name, info.description, info.author,
			info.place ? std::to_string(*info.place) : std::string("-"));
	}

	// The UI's lists: descriptions, authors, the shared place, the unlabelled count and duplicates.
	TEST(PatchParser, PatchInfoReadsNamesPlacesAndDescriptions)
	{
		// The place survives only while each patch line of the group agrees. Places 2 and " 2 "
		// give 2, but 1, 2, 1 gives none: once lost, it is not restored by a later line. A dpatch,
		// a place outside the valid range or a line without a comma loses it too.
		const struct
		{
			const char* name;
			std::vector<std::string> texts;
			std::vector<std::string> infos;
			// Patch lines before the first header. They raise this count and do not appear as an
			// entry of their own.
			std::uint32_t unlabelled;
			// A group is finished by the next header or by the end of the text, and only the first
			// path logs a duplicate. This is why the second text of the logged case needs "[B]"
			// after its "[A]".
			std::vector<std::string> log;
		} cases[] = {
			{"comment fills the description only while it is empty",
				{"[A]\ncomment=c1\ndescription=d\ncomment=c2\nauthor=me\n[B]\ncomment=c3\ncomment=c4"},
				{"A|d|me|-", "B|c3||-"}, 0, {}},
			{"one place shared", {"[A]\npatch=2,EE,0,word,0\npatch= 2 ,EE,4,word,0"}, {"A|||2"}, 0, {}},
			{"mixed places", {"[A]\npatch=1,EE,0,word,0\npatch=2,EE,4,word,0\npatch=1,EE,8,word,0"}, {"A|||-"}, 0, {}},
			{"a dpatch clears the place", {"[A]\npatch=1,EE,0,word,0\ndpatch=0,0,0\npatch=1,EE,8,word,0"}, {"A|||-"}, 0, {}},
			{"a malformed place", {"[A]\npatch=7,EE,0,word,0"}, {"A|||-"}, 0, {}},
			{"a patch line without a comma", {"[A]\npatch=1"}, {"A|||-"}, 0, {}},
			{"unlabelled lines only count", {"patch=1,EE,0,word,0\npatch=1,EE,4,word,0\n[A]\npatch=0,EE,0,word,0"},
				{"A|||0"}, 2, {}},
			{"a duplicate at a header is logged", {"[A]\nauthor=1\n", "[A]\nauthor=2\n[B]\n"}, {"A||1|-", "B|||-"}, 0,
				{"Patch: Skipped reading patch 'A' since a patch with a duplicate name was already loaded."}},
			{"a duplicate at the end is silent", {"[A]\nauthor=1\n", "[A]\nauthor=2\n"}, {"A||1|-"}, 0, {}},
			{"a spoilt header is no header", {"[A] // x\n[B]\n"}, {"B|||-"}, 0, {}},
		};
		for (const auto& c : cases)
		{
			SCOPED_TRACE(c.name);
			LogCapture log(LogLevel::Info);
			// Shared by the texts of a case, so the second text finds the names that the first one
			// added.
			std::vector<Patch::PatchInfo> infos;
			std::uint32_t unlabelled = 0;
			for (const std::string& text : c.texts)
				Patch::ReadPatchInfo(infos, &unlabelled, text);
			std::vector<std::string> described;
			for (const Patch::PatchInfo& info : infos)
				described.push_back(Describe(info));
			// Entries keep the order in which their headers were read, and a duplicate leaves the
			// first entry unchanged.
			EXPECT_EQ(described, c.infos);
			EXPECT_EQ(unlabelled, c.unlabelled);
			EXPECT_EQ(log.lines(), c.log);
		}
	}
} // namespace
