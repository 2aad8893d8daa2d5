// The two layers under the achievements client: the service's requests and replies, and the
// runtime that evaluates definitions over guest memory.

#include "core/Achievements/RcheevosRequests.h"
#include "core/Achievements/RcheevosRuntime.h"

#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

namespace
{
	// Guest memory behind the runtime's reads.
	struct GuestMemory
	{
		std::array<std::uint8_t, 0x10000> bytes{};

		// The reader holds a pointer to this object, so the object must outlive it and stay in
		// place. In return, later changes to bytes are seen without making a new reader.
		RcheevosRuntime::MemoryReader Reader()
		{
			return [this](std::uint32_t address, std::uint8_t* buffer, std::uint32_t count) -> std::uint32_t {
				// Tests the remaining length instead of a sum that could wrap; a read past the end
				// returns 0 and copies nothing.
				if (address >= bytes.size() || count > bytes.size() - address)
					return 0;
				for (std::uint32_t i = 0; i < count; i++)
					buffer[i] = bytes[address + i];
				return count;
			};
		}
	};

	constexpr std::uint32_t ACHIEVEMENT_ID = 42;
	// Ten frames with byte 0x10 equal to 1.
	const std::string TEN_HITS = "0xH0010=1.10.";

	// Looks at the events of the one frame passed in, so a caller has to check each DoFrame result
	// as it comes.
	bool Triggered(const std::vector<RcheevosRuntime::Event>& events, std::uint32_t id)
	{
		for (const auto& e : events)
			if (e.kind == RcheevosRuntime::EventKind::AchievementTriggered && e.id == id)
				return true;
		return false;
	}

	// Runs frames with the condition true until the achievement triggers; returns the frame, or 0.
	// With interrupt_after, the runtime's progress is saved after that frame, the runtime reset and
	// the progress restored (or, with restore false, left reset).
	int UnlockFrame(int interrupt_after, bool restore)
	{
		GuestMemory memory;
		RcheevosRuntime runtime;
		EXPECT_EQ(runtime.ActivateAchievement(ACHIEVEMENT_ID, TEN_HITS), 0);
		const auto reader = memory.Reader();
		runtime.DoFrame(reader); // false once: the achievement leaves its waiting state
		memory.bytes[0x10] = 1;
		// Leaves room for an interrupted run without a restore, which needs ten new hits after the
		// reset.
		for (int frame = 1; frame <= 40; frame++)
		{
			// Checked before the interruption, so the saved frame has already counted its hit.
			// With interrupt_after 5 the blob holds five hits and the unlock still falls on frame
			// 10.
			if (Triggered(runtime.DoFrame(reader), ACHIEVEMENT_ID))
				return frame;
			// Frames start at 1, so 0 means no interruption.
			if (frame == interrupt_after)
			{
				std::vector<std::uint8_t> blob(runtime.ProgressSize());
				EXPECT_TRUE(runtime.SerializeProgress(blob.data(), blob.size()));
				runtime.Reset();
				if (restore)
				{
					EXPECT_TRUE(runtime.DeserializeProgress(blob.data(), blob.size()));
				}
			}
		}
		return 0;
	}
} // namespace

TEST(RcheevosRuntime, RestoredProgressUnlocksAtTheSameFrame)
{
	const int plain = UnlockFrame(0, false);
	ASSERT_EQ(plain, 10);
	EXPECT_EQ(UnlockFrame(5, true), plain);
	// Without the restore the hit counts start over, so the unlock comes later.
	EXPECT_GT(UnlockFrame(5, false), plain);
}

TEST(RcheevosRuntime, MalformedProgressIsRejectedAndResets)
{
	GuestMemory memory;
	RcheevosRuntime runtime;
	ASSERT_EQ(runtime.ActivateAchievement(ACHIEVEMENT_ID, TEN_HITS), 0);
	const auto reader = memory.Reader();
	runtime.DoFrame(reader);
	memory.bytes[0x10] = 1;
	for (int i = 0; i < 5; i++)
		runtime.DoFrame(reader);
	std::vector<std::uint8_t> good(runtime.ProgressSize());
	ASSERT_TRUE(runtime.SerializeProgress(good.data(), good.size()));
	// Shows that the undamaged blob passes, so the rejections below are due to the damage alone.
	ASSERT_TRUE(RcheevosRuntime::ProgressBlobFramingValid(good.data(), good.size()));

	struct Case
	{
		const char* what;
		std::vector<std::uint8_t> blob;
	};
	std::vector<Case> cases;
	cases.push_back({"empty", {}});
	cases.push_back({"truncated", std::vector<std::uint8_t>(good.begin(), good.begin() + good.size() / 2)});
	auto wrong_marker = good;
	// Flipping all bits guarantees a byte that differs from the right one.
	wrong_marker[0] ^= 0xFF;
	cases.push_back({"wrong marker", wrong_marker});
	auto huge_chunk = good;
	// All four bytes are 0xFF, so the size is the 32-bit maximum in either byte order and reaches
	// far past the end of the blob.
	huge_chunk[8] = huge_chunk[9] = huge_chunk[10] = huge_chunk[11] = 0xFF; // first chunk's size
	cases.push_back({"chunk past the end", huge_chunk});
	cases.push_back({"no end chunk", std::vector<std::uint8_t>(good.begin(), good.end() - 8)});

	for (const Case& c : cases)
	{
		SCOPED_TRACE(c.what);
		EXPECT_FALSE(runtime.DeserializeProgress(c.blob.data(), c.blob.size()));
		// Rejected progress leaves the runtime as after a reset: ten more frames needed, not five.
		int frame = 0;
		for (int i = 1; i <= 40 && !frame; i++)
			if (Triggered(runtime.DoFrame(reader), ACHIEVEMENT_ID))
				frame = i;
		// The runtime had five hits before the call. Had they survived, five more frames would
		// have been enough.
		EXPECT_GT(frame, 5);
		// The achievement has triggered by now, so it is activated afresh, sees one false frame
		// and gets five hits again. Each case thus starts from the same state as the first.
		runtime.DeactivateAchievement(ACHIEVEMENT_ID);
		ASSERT_EQ(runtime.ActivateAchievement(ACHIEVEMENT_ID, TEN_HITS), 0);
		memory.bytes[0x10] = 0;
		runtime.DoFrame(reader);
		memory.bytes[0x10] = 1;
		for (int i = 0; i < 5; i++)
			runtime.DoFrame(reader);
	}
}

TEST(RcheevosRuntime, UnparsableDefinitionsAreRefusedOneByOne)
{
	RcheevosRuntime runtime;
	// The trailing underscore announces another condition that does not follow.
	EXPECT_LT(runtime.ActivateAchievement(1, "0xH0010=1_"), 0);
	EXPECT_EQ(runtime.ActivateAchievement(2, "0xH0010=1"), 0);
	// Only the start condition is given; a leaderboard also needs cancel, submit and value parts.
	EXPECT_LT(runtime.ActivateLeaderboard(3, "STA:0xH0001=1"), 0);
	// -1 marks an id that is not active. The refusal of 1 must not affect 2.
	EXPECT_EQ(runtime.AchievementState(1), -1);
	EXPECT_NE(runtime.AchievementState(2), -1);
}

TEST(RcheevosRuntime, OldFormatValuesBeyondTheLibrarysBufferAreRefused)
{
	// The library copies each clause of an old-format value into 61 bytes of stack without a
	// check: 71 bytes and more ended the process. A '*' before a fraction takes one byte more.
	const std::string board = "STA:0xH0001=1::CAN:0xH0002=1::SUB:0xH0003=1::";
	const auto digits = [](std::size_t n) { return std::string(n, '1'); };
	struct Case
	{
		std::string what;
		std::string definition;
		bool activates;
	};
	// The limit holds for each clause, not for the whole value: 61 bytes pass and 62 do not. In
	// "1*" with 56 digits and ".5" there are 60 characters, plus the extra byte for the fraction
	// makes 61; 57 digits make 62. "1*-" with 58 digits is 61 characters with nothing added, so it
	// still fits.
	const std::vector<Case> boards = {
		{"a clause that fills the buffer", board + "VAL:" + digits(61), true},
		{"a clause one byte longer", board + "VAL:" + digits(62), false},
		{"a clause long enough to reach the stack guard", board + "VAL:" + digits(80), false},
		{"a lower-case tag", board + "val:" + digits(80), false},
		{"the second clause", board + "VAL:1_" + digits(80), false},
		{"the clause after a maximum", board + "VAL:1$" + digits(80), false},
		{"a progress value", board + "VAL:0xH0001::PRO:" + digits(80), false},
		{"a fraction factor that fills the buffer", board + "VAL:1*" + digits(56) + ".5", true},
		{"a fraction factor one byte longer", board + "VAL:1*" + digits(57) + ".5", false},
		{"a negative factor, which adds nothing", board + "VAL:1*-" + digits(58), true},
	};
	for (const Case& c : boards)
	{
		SCOPED_TRACE(c.what);
		RcheevosRuntime runtime;
		if (c.activates)
			EXPECT_EQ(runtime.ActivateLeaderboard(3, c.definition), 0);
		else
			EXPECT_LT(runtime.ActivateLeaderboard(3, c.definition), 0);
	}
	// Conditions are no old-format value: they are parsed, not copied.
	RcheevosRuntime conditions;
	// The 70 digits would be too long for a clause of the old format, so acceptance shows that the
	// check tells the two formats apart.
	EXPECT_EQ(conditions.ActivateLeaderboard(3, board + "VAL:A:" + digits(70) + "_M:0xH0001"), 0);

	const std::string lookup = "Lookup:L\n0=Zero\n\nDisplay:\n";
	// Macro parameters obey the same limit of 61 bytes. The last script has 100 characters in
	// brackets that follow a space and not a macro name, so they are plain text and must pass.
	const std::vector<Case> scripts = {
		{"a macro parameter that fills the buffer", lookup + "At @L(" + digits(61) + ")\n", true},
		{"a macro parameter one byte longer", lookup + "At @L(" + digits(62) + ")\n", false},
		{"a macro parameter that reaches the stack guard", lookup + "At @L(" + digits(80) + ")\n", false},
		{"long text in brackets outside a macro", lookup + "At @L(0xH0001) (" + std::string(100, 'x') + ")\n", true},
	};
	for (const Case& c : scripts)
	{
		SCOPED_TRACE(c.what);
		RcheevosRuntime runtime;
		EXPECT_EQ(runtime.ActivateRichPresence(c.definition) == 0, c.activates);
		// A refused script must not stay behind half active, so both answers have to agree.
		EXPECT_EQ(runtime.HasRichPresence(), c.activates);
	}
}

TEST(RcheevosRuntime, RichPresenceFollowsMemory)
{
	GuestMemory memory;
	RcheevosRuntime runtime;
	ASSERT_EQ(runtime.ActivateRichPresence("Lookup:Area\n0=Town\n1=Cave\n\nDisplay:\nIn the @Area(0xH0020)\n"), 0);
	const auto reader = memory.Reader();
	// The text is asked for after a frame has run with the current memory, here and again after
	// the change.
	runtime.DoFrame(reader);
	EXPECT_EQ(runtime.RichPresenceText(reader), "In the Town");
	memory.bytes[0x20] = 1;
	runtime.DoFrame(reader);
	EXPECT_EQ(runtime.RichPresenceText(reader), "In the Cave");
}

TEST(RcheevosRequests, OnlyTheLoginCarriesThePasswordAndNoUrlCarriesCredentials)
{
	// The requests are built and inspected here, not sent, so nothing has to listen at this
	// address.
	RcheevosRequests::SetHost("http://127.0.0.1:9");
	RcheevosRequests::Request login;
	ASSERT_TRUE(RcheevosRequests::Login("player", "hunter2", "", &login));
	EXPECT_NE(login.post_data.find("hunter2"), std::string::npos);
	EXPECT_EQ(login.content_type, RcheevosRequests::FORM_CONTENT_TYPE);
	EXPECT_EQ(login.url.rfind("http://127.0.0.1:9/", 0), 0u);

	// One slot for each request filled below; the indexes and this size have to be changed
	// together.
	std::vector<RcheevosRequests::Request> others(6);
	ASSERT_TRUE(RcheevosRequests::Login("player", "", "tok", &others[0]));
	ASSERT_TRUE(RcheevosRequests::FetchGameData("player", "tok", 7, &others[1]));
	ASSERT_TRUE(RcheevosRequests::AwardAchievement("player", "tok", 1, true, "abc", &others[2]));
	ASSERT_TRUE(RcheevosRequests::SubmitLeaderboardEntry("player", "tok", 3, 10, "abc", &others[3]));
	ASSERT_TRUE(RcheevosRequests::Ping("player", "tok", 7, "In town", &others[4]));
	ASSERT_TRUE(RcheevosRequests::StartSession("player", "tok", 7, &others[5]));
	for (const auto& r : others)
	{
		EXPECT_EQ(r.post_data.find("hunter2"), std::string::npos);
		// The token may stand in the post data, but a URL is more likely to end up in logs.
		EXPECT_EQ(r.url.find("tok"), std::string::npos) << r.url;
	}
	// The host is shared by all users of these functions, so it is not left set for the tests that
	// follow.
	RcheevosRequests::SetHost("");
}

TEST(RcheevosRequests, HostileRepliesFailWithAText)
{
	struct Case
	{
		const char* what;
		int status;
		std::string body;
	};
	// One byte above the limit, the smallest size that has to be refused.
	const std::string big(RcheevosRequests::MAX_REPLY_BYTES + 1, ' ');
	// A status below 1 is no HTTP status: -2 is the dropped connection and -1 the cancelled
	// request. Both come with an empty body and still need a message.
	const std::vector<Case> cases = {
		{"malformed JSON", 200, R"({"Success":true,"PatchData":{"ID":)"},
		{"not JSON", 200, "<html>gateway</html>"},
		{"missing fields", 200, R"({"Success":true})"},
		{"wrong field types", 200, R"({"Success":true,"PatchData":{"ID":"x","Title":5,"Achievements":7}})"},
		{"service refusal", 200, R"({"Success":false,"Error":"No such game"})"},
		{"server error status", 500, "Internal Server Error"},
		{"body above the limit", 200, big},
		{"dropped connection", -2, ""},
		{"cancelled", -1, ""},
	};
	for (const Case& c : cases)
	{
		SCOPED_TRACE(c.what);
		const RcheevosRequests::GameData game = RcheevosRequests::ParseGameData({c.status, c.body});
		EXPECT_FALSE(game.outcome.ok);
		EXPECT_FALSE(game.outcome.message.empty());
		// A failed reply must not hand over achievements read before the error was found.
		EXPECT_TRUE(game.achievements.empty());
	}
	// Replies the library itself would mishandle: dates missing from leaderboard data (it reads
	// them unchecked), and nesting deep enough to exhaust a recursive reader.
	const std::vector<Case> board_cases = {
		{"leaderboard data without dates", 200, R"({"Success":true,"LeaderboardData":{"LBID":3,"GameID":7,"LBTitle":"B","LBFormat":"SCORE","Entries":[]}})"},
		{"leaderboard data without the update date", 200, R"({"Success":true,"LeaderboardData":{"LBID":3,"LBCreated":"2013-10-20 22:12:21","Entries":[]}})"},
		{"deep nesting", 200, R"({"Success":true,"LeaderboardData":)" + std::string(200000, '[')},
	};
	for (const Case& c : board_cases)
	{
		SCOPED_TRACE(c.what);
		const auto info = RcheevosRequests::ParseLeaderboardInfo({c.status, c.body});
		EXPECT_FALSE(info.outcome.ok);
		EXPECT_FALSE(info.outcome.message.empty());
	}

	// The service's own text reaches the caller.
	const auto refused = RcheevosRequests::ParseLogin({401, R"({"Success":false,"Error":"Invalid User/Password combination."})"});
	EXPECT_FALSE(refused.outcome.ok);
	// Separates a no from the service from a reply that could not be read; the malformed replies
	// in the next test must have this flag false.
	EXPECT_TRUE(refused.outcome.refused);
	EXPECT_EQ(refused.outcome.message, "Invalid User/Password combination.");
	EXPECT_TRUE(refused.token.empty());
}

TEST(RcheevosRequests, GameDataEntriesNeedTheirFields)
{
	// The library sizes its buffer from each list's text less a fixed share per entry: entries
	// shorter than that share made it allocate without end, so such replies must never reach it.
	const auto reply = [](const std::string& achievements, const std::string& leaderboards) {
		return R"({"Success":true,"PatchData":{"ID":7,"Title":"Game","ConsoleID":21,"Achievements":)" + achievements +
			   R"(,"Leaderboards":)" + leaderboards + "}}";
	};
	// Has exactly the ten fields that the loop below removes one at a time. No value contains a
	// comma or a closing brace, which the two helpers below depend on.
	const std::string achievement = R"({"ID":1,"MemAddr":"0xH0001=1","Title":"A","Description":"D","Points":5,)"
									R"("Author":"m","Modified":2,"Created":1,"BadgeName":"00001","Flags":3})";
	const std::string board = R"({"ID":3,"Mem":"STA:0xH0004=1::CAN:0xH0005=1::SUB:0xH0006=1::VAL:0xH0007",)"
							  R"("Format":"SCORE","Title":"L","Description":"G"})";
	const auto without = [](std::string entry, const std::string& field) {
		const std::size_t at = entry.find("\"" + field + "\":");
		// A value ends at the next comma or closing brace. For "ID" the cut takes "ID":1 with the
		// comma after it; for "Flags", the last member, it takes the comma before it, so the entry
		// stays valid JSON.
		const std::size_t end = entry.find_first_of(",}", entry.find(':', at));
		// The member and one comma beside it.
		return entry[end] == ',' ? entry.erase(at, end + 1 - at) : entry.erase(at - 1, end - at + 1);
	};
	// The value goes in as raw JSON: a text brings its own quotes, and a value may carry further
	// members after a comma, which the accepted cases use.
	const auto with = [](std::string entry, const std::string& field, const std::string& value) {
		const std::size_t at = entry.find(':', entry.find("\"" + field + "\":")) + 1;
		return entry.replace(at, entry.find_first_of(",}", at) - at, value);
	};

	struct Case
	{
		std::string what;
		std::string body;
	};
	// These bodies are valid JSON with the wrong shape, so they test the check of the fields and
	// not the parser. The complete entry before an empty one shows that a good first entry does
	// not end the check.
	std::vector<Case> refused = {
		{"an achievement of unknown fields (33 bytes)", reply(R"([{"con":"G","Mer":0,"idden":false}])", "[]")},
		{"an achievement of unknown fields (48 bytes)", reply(R"([{"x":")" + std::string(40, 'a') + R"("}])", "[]")},
		{"achievements as an object", reply(R"({"a":")" + std::string(40, 'a') + R"("})", "[]")},
		{"an achievement that is a string", reply(R"([")" + std::string(40, 'a') + R"("])", "[]")},
		{"an achievement that is an array", reply("[[1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16,17]]", "[]")},
		{"a leaderboard without fields", reply("[]", "[{}]")},
		{"a leaderboard that is a number", reply("[]", "[1]")},
		{"leaderboards as an object", reply("[]", R"({"a":"bbbbbbb"})")},
		{"a complete achievement before an empty one", reply("[" + achievement + ",{}]", "[]")},
		{"a number given as text", reply("[" + with(achievement, "Points", R"("5")") + "]", "[]")},
		{"a text given as a number", reply("[]", "[" + with(board, "Format", "7") + "]")},
	};
	for (const char* field : {"ID", "MemAddr", "Title", "Description", "Points", "Author", "Modified", "Created", "BadgeName", "Flags"})
		refused.push_back({std::string("an achievement without ") + field, reply("[" + without(achievement, field) + "]", "[]")});
	for (const char* field : {"ID", "Mem", "Format", "Title", "Description"})
		refused.push_back({std::string("a leaderboard without ") + field, reply("[" + achievement + "]", "[" + without(board, field) + "]")});
	for (const Case& c : refused)
	{
		SCOPED_TRACE(c.what);
		const RcheevosRequests::GameData game = RcheevosRequests::ParseGameData({200, c.body});
		EXPECT_FALSE(game.outcome.ok);
		EXPECT_FALSE(game.outcome.refused);
		// rfind with position 0 can match at the start only, so this tests for a prefix.
		EXPECT_EQ(game.outcome.message.rfind("Malformed reply", 0), 0u) << game.outcome.message;
	}

	// What the service sends passes: a null text is an empty one, optional fields may be left out,
	// and members the library does not know may hold anything.
	const std::vector<Case> accepted = {
		{"complete entries", reply("[" + achievement + "," + with(achievement, "ID", "2") + "]", "[" + board + "]")},
		{"a null author", reply("[" + with(achievement, "Author", "null") + "]", "[]")},
		{"no entries", reply("[]", "[]")},
		{"spaces and unknown members", reply("[ " + with(achievement, "Flags", R"(3, "Extra": {"Nested": [1, {"ID": "x"}]})") + " ]",
										   "[" + with(board, "Description", R"("G", "LowerIsBetter": 1, "Hidden": true)") + "]")},
	};
	for (const Case& c : accepted)
	{
		SCOPED_TRACE(c.what);
		const RcheevosRequests::GameData game = RcheevosRequests::ParseGameData({200, c.body});
		EXPECT_TRUE(game.outcome.ok) << game.outcome.message;
		EXPECT_EQ(game.title, "Game");
	}
	const RcheevosRequests::GameData two = RcheevosRequests::ParseGameData({200, accepted[0].body});
	ASSERT_EQ(two.achievements.size(), 2u);
	// The second entry is the first with its ID changed to 2, so this proves that it was read on
	// its own and not repeated.
	EXPECT_EQ(two.achievements[1].id, 2u);
	ASSERT_EQ(two.leaderboards.size(), 1u);
	EXPECT_EQ(two.leaderboards[0].definition, "STA:0xH0004=1::CAN:0xH0005=1::SUB:0xH0006=1::VAL:0xH0007");
}

TEST(RcheevosRequests, NumbersBeyondThirtyTwoBitsAreRefusedNotWrapped)
{
	struct Case
	{
		const char* body;
		bool ok;
	};
	// 4294967295 is the largest 32-bit value and passes. 4294967296 is one more and would wrap to
	// 0, a different achievement id, so the whole reply has to fail.
	const std::vector<Case> cases = {
		{R"({"Success":true,"UserUnlocks":[1,4294967295,3],"GameID":7})", true},
		{R"({"Success":true,"UserUnlocks":[1,4294967296,3],"GameID":7})", false},
		{R"({"Success":true,"UserUnlocks":[1,99999999999999999999999,3],"GameID":7})", false},
		{R"({"Success":true,"UserUnlocks":[1,2.99999999999999999,3],"GameID":-99999999999})", false},
		// Long digit runs inside strings and fractions are no integers.
		{R"({"Success":true,"UserUnlocks":[1],"GameID":7,"Note":"99999999999999999999","F":0.123456789012345})", true},
	};
	for (const Case& c : cases)
	{
		SCOPED_TRACE(c.body);
		const auto unlocks = RcheevosRequests::ParseUserUnlocks({200, c.body});
		EXPECT_EQ(unlocks.outcome.ok, c.ok);
		// A message is there exactly when the reply was refused.
		EXPECT_EQ(unlocks.outcome.message.empty(), c.ok);
	}
}
