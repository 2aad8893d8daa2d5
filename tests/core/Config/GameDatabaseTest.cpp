// Reading the game database: the file as a whole, each kind of entry of a record, and the
// one-time load of the shipped file.
#include "common/Path.h"
#include "core/Config/DataFolders.h"
#include "core/Config/GameDatabase.h"

#include "LogCapture.h"
#include "TempDir.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <regex>
#include <string>
#include <thread>
#include <vector>

using GameDatabase::DynamicPatch;
using GameDatabase::GSHWFixId;
using kvex::test::LogCapture;

namespace
{
	// Every record message of the reader, as the log shows it.
	std::vector<std::string> InvalidLines(const LogCapture& log)
	{
		std::vector<std::string> lines;
		for (const std::string& line : log.lines())
		{
			// Searching from position 0 for the last match makes this a plain "starts with" test.
			// The start and count lines of a file load carry the same prefix, so they are returned
			// too when a test calls ReadDatabaseFile or LookupSerial. ReadDatabaseText writes
			// neither, which lets the record tests compare the whole list.
			if (line.rfind("GameDB: ", 0) == 0)
				lines.push_back(line);
		}
		return lines;
	}

	// Keys are stored in lower case, so callers pass "slus-00001" even where the text says
	// "SLUS-00001". The reference points into the map, so the map must outlive it.
	const GameDatabase::GameRecord& Record(const GameDatabase::RecordMap& records, const std::string& serial)
	{
		const auto it = records.find(serial);
		if (it == records.end())
		{
			ADD_FAILURE() << "no record " << serial;
			static const GameDatabase::GameRecord empty;
			return empty;
		}
		return it->second;
	}

	// The load time differs from run to run, so the pattern only fixes its form, digits with two
	// decimals, and captures the number of games. It is used with regex_match, which must cover
	// the whole line.
	const std::regex kCountLine(R"(GameDB: (\d+) games on record \(loaded in \d+\.\d\dms\))");
} // namespace

// Four entries go in and two come out. The scalar entry is dropped without a message, while
// "slus-00001" meets the key already made from "SLUS-00001" and is dropped with one. The first
// spelling in the file wins, so the order of entries matters.
TEST(GameDatabaseFile, SerialsRepeatedButForCaseKeepTheFirst)
{
	kvex::test::TempDir dir;
	const std::string path = dir.file("GameIndex.yaml");
	kvex::test::WriteFile(path,
		"SLUS-00001:\n  name: First\n"
		"SLUS-00002: just a scalar\n"
		"slus-00001:\n  name: Second\n"
		"Slus-00003:\n  name: Third\n");

	LogCapture log;
	const GameDatabase::RecordMap records = GameDatabase::ReadDatabaseFile(path);

	ASSERT_EQ(records.size(), 2u);
	EXPECT_EQ(Record(records, "slus-00001").Name, "First");
	EXPECT_EQ(Record(records, "slus-00003").Name, "Third");
	EXPECT_FALSE(records.contains("slus-00002"));

	const std::vector<std::string> lines = log.lines();
	// Fatal on purpose: the checks below index up to lines[2]. The exact count also proves that
	// the scalar record was skipped silently.
	ASSERT_EQ(lines.size(), 3u) << log.text();
	EXPECT_EQ(lines[0], "GameDB: Has not been initialized yet, initializing...");
	EXPECT_EQ(lines[1], "GameDB: Duplicate serial 'slus-00001' found in GameDB. Skipping, Serials are case-insensitive!");
	std::smatch match;
	// The match keeps iterators into lines[2], so the string has to stay alive and unchanged until
	// the last use of match.
	ASSERT_TRUE(std::regex_match(lines[2], match, kCountLine)) << lines[2];
	// The count covers the records kept, not the entries read.
	EXPECT_EQ(match[1], "2");
}

// A missing file is no exception to the usual frame of messages: the start line comes first, then
// the error, then the count line with 0.
TEST(GameDatabaseFile, MissingFileLeavesNoRecords)
{
	kvex::test::TempDir dir;
	LogCapture log;
	EXPECT_TRUE(GameDatabase::ReadDatabaseFile(dir.file("GameIndex.yaml")).empty());

	const std::vector<std::string> lines = log.lines();
	ASSERT_EQ(lines.size(), 3u) << log.text();
	EXPECT_EQ(lines[1], "GameDB: Unable to open GameDB file, file does not exist.");
	std::smatch match;
	ASSERT_TRUE(std::regex_match(lines[2], match, kCountLine)) << lines[2];
	EXPECT_EQ(match[1], "0");
}

// One syntax error costs the whole file: the first record is well formed and is still not
// returned.
TEST(GameDatabaseFile, MalformedFileLeavesNoRecords)
{
	kvex::test::TempDir dir;
	const std::string path = dir.file("GameIndex.yaml");
	kvex::test::WriteFile(path, "SLUS-00001:\n  name: First\nSLUS-00002: [open\n");

	LogCapture log;
	EXPECT_TRUE(GameDatabase::ReadDatabaseFile(path).empty());

	const std::vector<std::string> lines = log.lines();
	ASSERT_EQ(lines.size(), 4u) << log.text();
	EXPECT_EQ(lines[1], "GameDB: Failed to parse game database file " + path + ":");
	EXPECT_EQ(lines[2].rfind("GameIndex.yaml:4:1: ", 0), 0u) << lines[2];
	EXPECT_TRUE(std::regex_match(lines[3], kCountLine)) << lines[3];
}

// A list at the root and an empty text both parse, so neither is reported as an error. They simply
// contain no serials.
TEST(GameDatabaseFile, RootThatIsNoMappingHoldsNoGames)
{
	LogCapture log;
	EXPECT_TRUE(GameDatabase::ReadDatabaseText("- SLUS-00001\n- SLUS-00002\n", "list.yaml").empty());
	EXPECT_TRUE(GameDatabase::ReadDatabaseText("", "empty.yaml").empty());
	EXPECT_TRUE(InvalidLines(log).empty()) << log.text();
}

// Numbers in scalar entries take an optional 0x prefix, and a refused one costs only its own
// entry. Each record here holds one such edge case.
TEST(GameDatabaseRecord, NamesRegionAndCompat)
{
	LogCapture log;
	const GameDatabase::RecordMap records = GameDatabase::ReadDatabaseText(
		"A-1:\n  name: Title\n  name-sort: Sort\n  name-en: English\n  region: NTSC-U\n  compat: 010\n"
		"A-2:\n  compat: 0x10\n  name: ~\n"
		"A-3:\n  compat: 2147483648\n  region: PAL\n"
		"A-4:\n  compat: [5]\n",
		"f.yaml");

	const GameDatabase::GameRecord& a1 = Record(records, "a-1");
	EXPECT_EQ(a1.Name, "Title");
	EXPECT_EQ(a1.NameSort, "Sort");
	EXPECT_EQ(a1.NameEN, "English");
	EXPECT_EQ(a1.Region, "NTSC-U");
	// A leading zero does not mean octal: 010 is ten, not eight.
	EXPECT_EQ(a1.Compat, 10);
	EXPECT_EQ(Record(records, "a-2").Compat, 16);
	// The tilde is YAML's null, which reads as an empty name and causes no message.
	EXPECT_EQ(Record(records, "a-2").Name, "");
	// A number that does not convert is dropped with a message; the rest of the record stays.
	EXPECT_EQ(Record(records, "a-3").Compat, 0);
	EXPECT_EQ(Record(records, "a-3").Region, "PAL");
	// A list has no text of its own, so the message for this record shows an empty value between
	// the quotes.
	EXPECT_EQ(Record(records, "a-4").Compat, 0);
	EXPECT_EQ(InvalidLines(log), (std::vector<std::string>{
									 "GameDB: Invalid compat '2147483648', specified for serial: 'a-3'.",
									 "GameDB: Invalid compat '', specified for serial: 'a-4'.",
								 }));
}

// The vu keys set both units and the vu0 and vu1 keys then replace one of them. In G-1,
// vuRoundMode 2 with vu1RoundMode 3 gives 2 and 3, and vuClampMode 1 with vu0ClampMode 3 gives 3
// and 1.
TEST(GameDatabaseRecord, RoundAndClampModes)
{
	LogCapture log;
	const GameDatabase::RecordMap records = GameDatabase::ReadDatabaseText(
		"G-1:\n"
		"  roundModes: {eeRoundMode: 4, eeDivRoundMode: 3, vuRoundMode: 2, vu1RoundMode: 3}\n"
		"  clampModes: {eeClampMode: 2, vuClampMode: 1, vu0ClampMode: 3}\n"
		"G-2:\n"
		"  roundModes: {eeRoundMode: -1, vuRoundMode: 1, vu0RoundMode: x, vu1RoundMode: 0x2}\n"
		"  clampModes: {eeClampMode: -2, vuClampMode: 7, vu1ClampMode: -1}\n"
		"G-3:\n"
		"  roundModes: {eeDivRoundMode: 9}\n"
		"  clampModes: {vu0ClampMode: abc, vu1ClampMode: 0}\n",
		"f.yaml");

	const GameDatabase::GameRecord& g1 = Record(records, "g-1");
	// Round modes have an upper limit as well as a lower one: 4 is refused here while 3 is
	// accepted on the next line.
	EXPECT_EQ(g1.EERoundMode, GameDatabase::RoundModeNotSet);
	EXPECT_EQ(g1.EEDivRoundMode, 3);
	EXPECT_EQ(g1.VU0RoundMode, 2);
	EXPECT_EQ(g1.VU1RoundMode, 3);
	EXPECT_EQ(g1.EEClampMode, 2);
	EXPECT_EQ(g1.VU0ClampMode, 3);
	EXPECT_EQ(g1.VU1ClampMode, 1);

	const GameDatabase::GameRecord& g2 = Record(records, "g-2");
	EXPECT_EQ(g2.EERoundMode, GameDatabase::RoundModeNotSet);
	// The refused vu0RoundMode 'x' does not undo what vuRoundMode set before it, so the unit keeps
	// 1.
	EXPECT_EQ(g2.VU0RoundMode, 1);
	EXPECT_EQ(g2.VU1RoundMode, 2);
	// Clamp levels above 3 are kept as they are; below "not set" they are refused.
	EXPECT_EQ(g2.EEClampMode, GameDatabase::ClampModeNotSet);
	EXPECT_EQ(g2.VU0ClampMode, 7);
	// A clamp level of -1 is accepted without a message and puts the unit back to "not set",
	// replacing the 7 that came from vuClampMode. Only -2 appears in the message list.
	EXPECT_EQ(g2.VU1ClampMode, GameDatabase::ClampModeNotSet);

	const GameDatabase::GameRecord& g3 = Record(records, "g-3");
	EXPECT_EQ(g3.EEDivRoundMode, GameDatabase::RoundModeNotSet);
	EXPECT_EQ(g3.VU0ClampMode, GameDatabase::ClampModeNotSet);
	// Zero is a real setting and must not be confused with "not set".
	EXPECT_EQ(g3.VU1ClampMode, 0);

	EXPECT_EQ(InvalidLines(log), (std::vector<std::string>{
									 "GameDB: Invalid EE round mode '4', specified for serial: 'g-1'.",
									 "GameDB: Invalid EE round mode '-1', specified for serial: 'g-2'.",
									 "GameDB: Invalid VU0 round mode 'x', specified for serial: 'g-2'.",
									 "GameDB: Invalid EE clamp mode '-2', specified for serial: 'g-2'.",
									 "GameDB: Invalid EE division round mode '9', specified for serial: 'g-3'.",
									 "GameDB: Invalid VU0 clamp mode 'abc', specified for serial: 'g-3'.",
								 }));
}

// Fix names must end in "Hack", which is cut off before the lookup and therefore also missing in
// the messages. Both lookups are case-sensitive, and a repeated name keeps its first entry and
// reports the later one.
TEST(GameDatabaseRecord, GameFixesAndSpeedHacks)
{
	LogCapture log;
	const GameDatabase::RecordMap records = GameDatabase::ReadDatabaseText(
		"S-1:\n"
		"  gameFixes: [FpuMulHack, FpuMul, FpuMulHack, GoemonTlbHack, fpumulHack, Hack, XGKickHack, {a: 1}]\n"
		"  speedHacks: {mtvu: 1, mtvu: 0, eeCycleRate: -2, MTVU: 1, mvuFlag: x, instantVU1: 1abc, mvuFlag:}\n",
		"f.yaml");

	const GameDatabase::GameRecord& s1 = Record(records, "s-1");
	// FpuMulHack, GoemonTlbHack and XGKickHack survive. The messages below follow the list: the
	// name without its ending, the repeated FpuMulHack, the wrong case, the bare "Hack", whose
	// remaining name is empty, and the mapping, which has no text.
	EXPECT_EQ(s1.GameFixes, (std::vector<std::uint32_t>{0, 1, 15}));
	// Values follow the settings-text rule, which reads a leading number and ignores the rest.
	EXPECT_EQ(s1.SpeedHacks, (std::vector<std::pair<std::uint32_t, std::int32_t>>{{2, 1}, {3, -2}, {1, 1}}));
	// A speed hack is reported as key=value, so the refused second mtvu shows up as 'mtvu=0' while
	// the first one, with value 1, stays in force. A value without a leading number, 'x' or
	// nothing at all, is refused too.
	EXPECT_EQ(InvalidLines(log), (std::vector<std::string>{
									 "GameDB: Invalid gamefix: 'FpuMul', specified for serial: 's-1'. Dropping!",
									 "GameDB: Invalid gamefix: 'FpuMul', specified for serial: 's-1'. Dropping!",
									 "GameDB: Invalid gamefix: 'fpumul', specified for serial: 's-1'. Dropping!",
									 "GameDB: Invalid gamefix: '', specified for serial: 's-1'. Dropping!",
									 "GameDB: Invalid gamefix: '', specified for serial: 's-1'. Dropping!",
									 "GameDB: Invalid speedhack: 'mtvu=0', specified for serial: 's-1'. Dropping!",
									 "GameDB: Invalid speedhack: 'MTVU=1', specified for serial: 's-1'. Dropping!",
									 "GameDB: Invalid speedhack: 'mvuFlag=x', specified for serial: 's-1'. Dropping!",
									 "GameDB: Invalid speedhack: 'mvuFlag=', specified for serial: 's-1'. Dropping!",
								 }));
}

// Unlike game fixes and speed hacks, repeated GS fixes are all kept, in the order of the text:
// autoFlush appears twice in the result. The three handler fixes take function names instead of
// numbers.
TEST(GameDatabaseRecord, GSHardwareFixes)
{
	LogCapture log;
	const GameDatabase::RecordMap records = GameDatabase::ReadDatabaseText(
		"H-1:\n"
		"  gsHWFixes:\n"
		"    autoFlush:\n"
		"      nested: 1\n"
		"    mipmap:\n"
		"    halfPixelOffset: 2\n"
		"    beforeDraw: OI_Unknown\n"
		"    getSkipCount: GSC_BurnoutGames\n"
		"    moveHandler: MV_Ico\n"
		"    AutoFlush: 1\n"
		"    autoFlush: 2\n"
		"    beforeDraw: OI_BurnoutGames\n"
		"    getSkipCount: gsc_burnoutgames\n"
		"    roundSprite: -3\n"
		"    texturePreloading: [1, 2]\n"
		"    skipDrawStart: x5\n",
		"f.yaml");

	// A mapping as the value counts as 1, as the first autoFlush shows, and so does the list given
	// for texturePreloading. An entry with no value, like mipmap, is dropped instead.
	const std::vector<std::pair<GSHWFixId, std::int32_t>> expected = {
		{GSHWFixId::AutoFlush, 1},
		{GSHWFixId::HalfPixelOffset, 2},
		{GSHWFixId::GetSkipCount, 17},
		{GSHWFixId::MoveHandler, 1},
		{GSHWFixId::AutoFlush, 2},
		{GSHWFixId::BeforeDraw, 5},
		{GSHWFixId::RoundSprite, -3},
		{GSHWFixId::TexturePreloading, 1},
	};
	EXPECT_EQ(Record(records, "h-1").GSHWFixes, expected);
	// There are two forms of message. An unknown fix name or an unreadable number drops the fix by
	// name; an unknown function name also shows the value. Both names are matched with their case.
	EXPECT_EQ(InvalidLines(log), (std::vector<std::string>{
									 "GameDB: Invalid GS HW Fix: 'mipmap' specified for serial 'h-1'. Dropping!",
									 "GameDB: Invalid GS HW Fix Value for 'beforeDraw' in 'h-1': 'OI_Unknown'",
									 "GameDB: Invalid GS HW Fix: 'AutoFlush' specified for serial 'h-1'. Dropping!",
									 "GameDB: Invalid GS HW Fix Value for 'getSkipCount' in 'h-1': 'gsc_burnoutgames'",
									 "GameDB: Invalid GS HW Fix: 'skipDrawStart' specified for serial 'h-1'. Dropping!",
								 }));
}

TEST(GameDatabaseRecord, EveryFixNameRoundTrips)
{
	for (std::uint32_t i = 0; i < static_cast<std::uint32_t>(GSHWFixId::Count); i++)
	{
		const auto id = static_cast<GSHWFixId>(i);
		const char* name = GameDatabase::GSHWFixName(id);
		// Fatal because the next check passes the name on. A new id without an entry in the name
		// table stops here, with its number in the output.
		ASSERT_NE(name, nullptr) << i;
		EXPECT_EQ(GameDatabase::GSHWFixFromName(name), id) << name;
	}
	// Adding or removing a fix id means changing this number as well.
	EXPECT_EQ(static_cast<std::uint32_t>(GSHWFixId::Count), 42u);
	EXPECT_EQ(GameDatabase::GSHWFixName(GSHWFixId::Count), nullptr);
	EXPECT_EQ(GameDatabase::GSHWFixFromName("PCRTCOffsets"), GSHWFixId::PCRTCOffsets);
	// This name starts with capitals, unlike most of the keys used in these tests, and the lookup
	// does not forgive the difference.
	EXPECT_EQ(GameDatabase::GSHWFixFromName("pcrtcOffsets"), std::nullopt);
	// One letter short of moveHandler: a prefix is not enough for a match.
	EXPECT_EQ(GameDatabase::GSHWFixFromName("moveHandle"), std::nullopt);
}

TEST(GameDatabaseRecord, MemcardFilters)
{
	const GameDatabase::RecordMap records = GameDatabase::ReadDatabaseText(
		"M-1:\n  memcardFilters: [SLUS-1, SLES-2, SLPM-3]\n"
		"M-2:\n  memcardFilters: [ONLY-1]\n"
		"M-3:\n  memcardFilters: []\n",
		"f.yaml");
	EXPECT_EQ(Record(records, "m-1").MemcardFilters, (std::vector<std::string>{"SLUS-1", "SLES-2", "SLPM-3"}));
	// The slash stands only between entries, so a single filter has none and an empty list joins
	// to an empty string.
	EXPECT_EQ(Record(records, "m-1").JoinedMemcardFilters(), "SLUS-1/SLES-2/SLPM-3");
	EXPECT_EQ(Record(records, "m-2").JoinedMemcardFilters(), "ONLY-1");
	EXPECT_EQ(Record(records, "m-3").JoinedMemcardFilters(), "");
}

// Keys are hexadecimal and are read up to the first character that is no hex digit. "default", in
// any case, takes the slot of CRC 0. "0x1234" stops at the x and also gives 0, so after "default"
// it is reported as a duplicate; "12g" gives 0x12.
TEST(GameDatabaseRecord, PatchesByCrc)
{
	LogCapture log;
	const GameDatabase::RecordMap records = GameDatabase::ReadDatabaseText(
		"P-1:\n"
		"  patches:\n"
		"    default:\n      content: D\n"
		"    0x1234:\n      content: X\n"
		"    ABCDEF01:\n      content: A\n"
		"    zz:\n      content: Z\n"
		"    100000000:\n      content: O\n"
		"    abcdef01:\n      content: B\n"
		"    12g:\n      other: 1\n"
		"P-2:\n"
		"  patches:\n"
		"    DEFAULT:\n      content: only default\n"
		"P-3:\n"
		"  patches:\n"
		"    0000FFFF:\n      content: F\n",
		"f.yaml");

	const GameDatabase::GameRecord& p1 = Record(records, "p-1");
	EXPECT_EQ(p1.Patches.size(), 3u);
	EXPECT_EQ(p1.PatchForCrc(0xABCDEF01), "A");
	// The entry "12g" has no content, which stores an empty patch. An empty patch is still a
	// match, so the default "D" is not used in its place.
	EXPECT_EQ(p1.PatchForCrc(0x12), "");
	EXPECT_EQ(p1.PatchForCrc(0x5), "D");
	// CRC 0 itself never receives the default, although the default is stored under that number.
	EXPECT_EQ(p1.PatchForCrc(0), std::nullopt);
	EXPECT_EQ(Record(records, "p-2").PatchForCrc(0x77), "only default");
	EXPECT_EQ(Record(records, "p-3").PatchForCrc(0xFFFF), "F");
	EXPECT_EQ(Record(records, "p-3").PatchForCrc(0x1), std::nullopt);

	std::vector<std::string> lines = InvalidLines(log);
	std::vector<std::string> expected = {
		"GameDB: Duplicate CRC '0x1234' found for serial: 'p-1'. Skipping, CRCs are case-insensitive!",
		"GameDB: Invalid CRC 'zz' found for serial: 'p-1'. Skipping!",
		"GameDB: Invalid CRC '100000000' found for serial: 'p-1'. Skipping!",
		"GameDB: Duplicate CRC 'abcdef01' found for serial: 'p-1'. Skipping, CRCs are case-insensitive!",
	};
	EXPECT_EQ(lines, expected);
}

// A missing or empty part is allowed and stays empty, but one unusable entry within a pattern or
// replacement drops the whole patch. Offsets and values must fit 32 unsigned bits, so -1 and
// 0x100000000 are refused, while 0xFFFFFFFF is the largest that passes.
TEST(GameDatabaseRecord, DynamicPatches)
{
	LogCapture log;
	const GameDatabase::RecordMap records = GameDatabase::ReadDatabaseText(
		"D-1:\n"
		"  dynaPatches:\n"
		"    - pattern: [{offset: 0, value: 0x10}, {offset: 4, value: 0xFFFFFFFF}]\n"
		"      replacement: [{offset: 4, value: 0b11}]\n"
		"    - pattern: []\n"
		"    - name: no pattern\n"
		"    - pattern: [{offset: 1}]\n"
		"      replacement: [{offset: 2, value: 3}]\n"
		"    - pattern: [{offset: 1, value: 2}]\n"
		"    - pattern: [{offset: 1, value: 2}]\n"
		"      replacement: [{offset: -1, value: 3}]\n"
		"    - pattern: [{offset: 1, value: 0x100000000}]\n",
		"f.yaml");

	// Seven patches go in. The second and third both come out empty, the fifth has no replacement,
	// and the fourth, sixth and seventh are dropped, with one message each.
	const std::vector<DynamicPatch> expected = {
		{{{0, 0x10}, {4, 0xFFFFFFFF}}, {{4, 3}}},
		{{}, {}},
		{{}, {}},
		{{{1, 2}}, {}},
	};
	EXPECT_EQ(Record(records, "d-1").DynaPatches, expected);
	const std::string dropped = "GameDB: Invalid dynamic patch specified for serial: 'd-1'. Dropping!";
	EXPECT_EQ(InvalidLines(log), (std::vector<std::string>{dropped, dropped, dropped}));
}

// Children of the wrong kind anywhere in a record: nothing throws, the record stays and every
// readable entry is read.
TEST(GameDatabaseRecord, WrongKindsNeverEndTheLoad)
{
	LogCapture log;
	const GameDatabase::RecordMap records = GameDatabase::ReadDatabaseText(
		"W-1:\n"
		"  name: [a, b]\n"
		"  region: {x: 1}\n"
		"  roundModes: 3\n"
		"  clampModes: [1, 2]\n"
		"  gameFixes: {FpuMulHack: 1}\n"
		"  speedHacks: [mtvu]\n"
		"  gsHWFixes: [mipmap]\n"
		"  memcardFilters: {a: b}\n"
		"  patches: text\n"
		"  dynaPatches: {pattern: 1}\n"
		"W-2:\n"
		"  patches: [default]\n"
		"  dynaPatches: [1, [2], {pattern: {offset: 1, value: 2}}]\n"
		"  compat: 3\n"
		"? [complex, key]\n"
		": name: odd\n",
		"f.yaml");

	const GameDatabase::GameRecord& w1 = Record(records, "w-1");
	EXPECT_EQ(w1.Name, "");
	EXPECT_EQ(w1.Region, "");
	EXPECT_EQ(w1.EERoundMode, GameDatabase::RoundModeNotSet);
	EXPECT_EQ(w1.EEClampMode, GameDatabase::ClampModeNotSet);
	EXPECT_TRUE(w1.GameFixes.empty());
	EXPECT_TRUE(w1.SpeedHacks.empty());
	EXPECT_TRUE(w1.GSHWFixes.empty());
	// The reader goes through the children of the node whatever its kind, so a mapping yields its
	// values and the key "a" is lost.
	EXPECT_EQ(w1.MemcardFilters, (std::vector<std::string>{"b"}));
	EXPECT_TRUE(w1.Patches.empty());
	// The mapping's single child is the scalar 1, which has neither pattern nor replacement and so
	// becomes an empty patch.
	EXPECT_EQ(w1.DynaPatches.size(), 1u);
	const GameDatabase::GameRecord& w2 = Record(records, "w-2");
	EXPECT_EQ(w2.Compat, 3);
	EXPECT_TRUE(w2.Patches.empty());
	// A pattern written as one mapping has no entries with an offset and a value: dropped.
	EXPECT_EQ(w2.DynaPatches.size(), 2u);
	EXPECT_FALSE(InvalidLines(log).empty());
}

// The one program-wide load, on the database the project ships: many threads asking at once
// see one load and the same record.
TEST(GameDatabaseShipped, ConcurrentLookupsLoadOnce)
{
	const char* source = std::getenv("KVEX_TEST_SOURCE_DIR");
	ASSERT_NE(source, nullptr);
	// This has to be set before the first lookup, since the load happens once and would not look
	// at a later folder.
	DataFolders::Resources = Path::JoinPath(source, "resources");

	// The capture must start before the first lookup. Were the database already loaded by an
	// earlier lookup in this process, the two lines expected below would be missing.
	LogCapture log;
	const char* spellings[] = {"SLUS-21964", "slus-21964", "Slus-21964", "sLUS-21964"};
	// The vector gets its full size up front, so each thread writes its own element and needs no
	// lock.
	std::vector<const GameDatabase::GameRecord*> found(8, nullptr);
	std::vector<std::thread> threads;
	for (std::size_t i = 0; i < found.size(); i++)
		threads.emplace_back([&found, &spellings, i] { found[i] = GameDatabase::LookupSerial(spellings[i % 4]); });
	// Joining comes before any read of the results and also guarantees that the captured local
	// variables outlive the threads.
	for (std::thread& thread : threads)
		thread.join();

	ASSERT_NE(found[0], nullptr);
	// The pointers are compared, not the contents: every spelling must lead to the same stored
	// record.
	for (const GameDatabase::GameRecord* record : found)
		EXPECT_EQ(record, found[0]);
	EXPECT_EQ(found[0]->Name, "Ostravelle");
	EXPECT_FALSE(found[0]->GSHWFixes.empty());
	EXPECT_EQ(GameDatabase::LookupSerial("SLUS-00000"), nullptr);

	// One load, and no entry of the shipped file is refused.
	const std::vector<std::string> lines = InvalidLines(log);
	// A second load would add another start and count line, and a refused entry a message of its
	// own, so exactly two lines prove both claims.
	ASSERT_EQ(lines.size(), 2u) << log.text();
	EXPECT_EQ(lines[0], "GameDB: Has not been initialized yet, initializing...");
	EXPECT_TRUE(std::regex_match(lines[1], kCountLine)) << lines[1];

	// The regional releases share the fixes through an alias.
	const GameDatabase::GameRecord* pal = GameDatabase::LookupSerial("sles-55763");
	ASSERT_NE(pal, nullptr);
	EXPECT_EQ(pal->GSHWFixes, found[0]->GSHWFixes);
}
