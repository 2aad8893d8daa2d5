// The achievements client over rcheevos against the service fake on 127.0.0.1, with requests
// carried by the project's downloader and guest memory the tests change between frames.

#include "core/Achievements/RcheevosAchievementsClient.h"

#include "common/HTTPDownloader.h"
#include "RcheevosServiceFake.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <string>
#include <vector>

namespace
{
	using Client = AchievementsClient;
	using kvex::test::RcheevosServiceFake;

	// Runs one achievements client against a local service fake and compares the events,
	// completions and recorded requests with what the fake was given. SetUp fills the fake and
	// builds the downloader and the client; the client then calls back into the static ReadMemory,
	// ServerCall and OnEvent, which find the fixture through s_current. A test begins an
	// operation, lets Pump wait until its requests are answered, and then reads the Completion or
	// the event list. Tests of triggers run one frame with the condition false before they change
	// memory, because a condition that holds from the first frame on does not trigger.
	constexpr char GAME_HASH[] = "0123456789abcdef0123456789abcdef";
	constexpr std::uint32_t GAME_ID = 7;
	// Achievement 1 unlocks once byte 0x10 is 1; 2 is unlocked already; 3 is unofficial; 4 has a
	// definition the runtime refuses; 5 needs ten frames of byte 0x11 at 1.
	constexpr std::uint32_t UNLOCK_ME = 1;
	// An id, not a number of frames. The ten is in the definition 0xH0011=1.10. in SetUp, where
	// .10. asks for ten hits.
	constexpr std::uint32_t TEN_FRAMES = 5;
	constexpr std::uint32_t BOARD_ID = 30;
	// 6 is primed (a challenge) while byte 0x40 is 1 and unlocks when 0x41 becomes 1; 7 measures
	// byte 0x42 against a target of 8.
	constexpr std::uint32_t CHALLENGE = 6;
	constexpr std::uint32_t MEASURED = 7;

	// Owns its text, so a test can look at it long after the callback that delivered the event has
	// returned.
	struct RecordedEvent
	{
		std::uint32_t type;
		// Stays 0 for events without an achievement, leaderboard or tracker, which is why tests
		// count disconnects and server errors under id 0.
		std::uint32_t id;
		std::string text;
	};

	// Its address travels through the client as the callback's data, so it must outlive the
	// operation: until the callback has run or the operation is aborted.
	struct Completion
	{
		bool ran = false;
		// Starts at 1, so a test that expects a negative code also fails when the callback did not
		// run at all.
		int result = 1;
		std::string message;
	};

	class RcheevosClientTest : public ::testing::Test
	{
	protected:
		// The callbacks get no pointer to the fixture and reach it through this one. It therefore
		// has to be set whenever the client may call back.
		static RcheevosClientTest* s_current;

		// All zero at the start, so each "equals 1" condition in SetUp begins false. The 0x10000
		// bytes are also the limit that ReadMemory enforces.
		std::array<std::uint8_t, 0x10000> memory{};
		RcheevosServiceFake service;
		std::unique_ptr<HTTPDownloader> downloader;
		std::unique_ptr<RcheevosAchievementsClient> client;
		std::vector<RecordedEvent> events;

		void SetUp() override
		{
			s_current = this;
			service.game_ids[GAME_HASH] = GAME_ID;
			service.game_id = GAME_ID;
			// Byte 0x20 picks the word: 0 gives "In the Town" and 1 gives "In the Cave".
			service.rich_presence = "Lookup:Area\n0=Town\n1=Cave\n\nDisplay:\nIn the @Area(0xH0020)\n";
			// After the id come the points and the category, 3 for core and 5 for unofficial. The
			// six core entries add up to 10+5+5+20+5+5 = 50 points, which the summary checks rely
			// on; changing a row here changes those figures and the bucket counts.
			service.achievements = {
				{UNLOCK_ME, 10, 3, "First", "0xH0010=1", "00001"},
				{2, 5, 3, "Done before", "0xH0012=1", "00002"},
				{3, 1, 5, "Unofficial", "0xH0013=1", "00003"},
				{4, 5, 3, "Broken", "0xH0014=1_", "00004"},
				{TEN_FRAMES, 20, 3, "Ten", "0xH0011=1.10.", "00005"},
				{CHALLENGE, 5, 3, "Challenge", "0xH0040=1_T:0xH0041=1", "00006"},
				{MEASURED, 5, 3, "Collect", "M:0xH0042>=8", "00007"},
			};
			service.unlocks = {2};
			// Byte 0x30 starts an attempt, 0x31 cancels it, 0x32 submits it, and byte 0x33 is the
			// value.
			service.leaderboards = {{BOARD_ID, "Race", "STA:0xH0030=1::CAN:0xH0031=1::SUB:0xH0032=1::VAL:0xH0033", "SCORE"}};
			// Ranks 1 to 50 with falling scores of 1000 minus the rank. The user holds rank 33
			// with 967, and rank 21 has 979.
			for (std::uint32_t i = 1; i <= 50; i++)
				service.entries.push_back({i == 33 ? service.user : "rival" + std::to_string(i), i, static_cast<int>(1000 - i)});

			downloader = HTTPDownloader::MakeDownloader("kvex-test");
			ASSERT_TRUE(downloader);
			client = std::make_unique<RcheevosAchievementsClient>(&ReadMemory, &ServerCall);
			client->SetHost(service.Host().c_str());
			client->SetEventHandler(&OnEvent);
		}

		void TearDown() override
		{
			// The client goes first and s_current is cleared last, so a callback made while either
			// object is destroyed still finds the fixture.
			client.reset();
			downloader.reset();
			s_current = nullptr;
		}

		static std::uint32_t ReadMemory(std::uint32_t address, std::uint8_t* buffer, std::uint32_t count, Client*)
		{
			auto& mem = s_current->memory;
			// Compares count with the bytes left rather than adding it to address, which could
			// wrap. At address 0xFFFF one byte is left, so a read of two returns 0; a read is done
			// whole or not at all.
			if (address >= mem.size() || count > mem.size() - address)
				return 0;
			std::memcpy(buffer, mem.data() + address, count);
			return count;
		}

		static void ServerCall(const Client::ServerRequest* request, Client::ServerCallback callback, void* data, Client*)
		{
			// Captures callback and data by value, since it runs after ServerCall has returned.
			// The request is not captured; its fields are used only while queuing.
			auto done = [callback, data](std::int32_t status, const std::string&, HTTPDownloader::Data body) {
				Client::ServerResponse response;
				// The response borrows these bytes and gives their length beside them, so the body
				// needs no terminating zero.
				response.body = reinterpret_cast<const char*>(body.data());
				response.body_length = body.size();
				// An HTTP status passes unchanged, so a 500 arrives as 500. Values below 1 come
				// from the downloader: a cancelled request keeps its own code, and the rest, such
				// as a dropped connection, become the general failure.
				response.http_status_code = status >= 1 ? status :
											status == HTTPDownloader::HTTP_STATUS_CANCELLED ? Client::SERVER_STATUS_CANCELLED :
																							  Client::SERVER_STATUS_FAILED;
				callback(&response, data);
			};
			// A request without post data goes out as a GET.
			if (request->post_data)
				s_current->downloader->QueuePost(request->url, request->post_data, done);
			else
				s_current->downloader->QueueGet(request->url, done);
		}

		static void OnEvent(const Client::Event* event, Client*)
		{
			RecordedEvent e{event->type, 0, {}};
			if (event->achievement)
				e.id = event->achievement->id;
			else if (event->leaderboard)
				e.id = event->leaderboard->id;
			// Not part of the else chain above: when an event has a tracker, the tracker's id
			// replaces the one already stored.
			if (event->leaderboard_tracker)
			{
				e.id = event->leaderboard_tracker->id;
				e.text = event->leaderboard_tracker->display;
			}
			if (event->leaderboard_scoreboard)
				e.text = fmt::format("{} of {}", event->leaderboard_scoreboard->new_rank, event->leaderboard_scoreboard->num_entries);
			// Both the error and its text may be null; assigning a null pointer to a std::string
			// would be undefined behaviour.
			if (event->server_error && event->server_error->error_message)
				e.text = event->server_error->error_message;
			s_current->events.push_back(e);
		}

		// Expects data to point to a live Completion. A null message is stored as an empty string,
		// so tests can compare or print it directly.
		static void OnDone(int result, const char* message, Client*, void* data)
		{
			auto* c = static_cast<Completion*>(data);
			c->ran = true;
			c->result = result;
			c->message = message ? message : "";
		}

		// One call is enough for a whole load, although that takes several requests one after
		// another (gameid, patch, unlocks and postactivity among them), because requests queued by
		// a reply are waited for too.
		void Pump() { downloader->WaitUntilIdle(); }

		// Pumps before it returns, so the callback has written to the local Completion while that
		// still exists.
		Completion Login()
		{
			Completion done;
			EXPECT_NE(client->BeginLoginWithPassword(service.user.c_str(), service.password.c_str(), &OnDone, &done), nullptr);
			Pump();
			return done;
		}

		// Ignores the returned handle, because tests also use it for loads that are meant to fail.
		// They judge by the Completion.
		Completion Load(const char* hash = GAME_HASH)
		{
			Completion done;
			client->BeginLoadGame(hash, &OnDone, &done);
			Pump();
			return done;
		}

		// Returns void, as ASSERT_EQ requires. A failed assertion leaves this helper but not the
		// test that called it.
		void LoginAndLoad()
		{
			ASSERT_EQ(Login().result, Client::RESULT_OK);
			const Completion loaded = Load();
			ASSERT_EQ(loaded.result, Client::RESULT_OK) << loaded.message;
		}

		// Counts over all events recorded so far, not just those of the last frame; a test that
		// wants a fresh count clears the list or compares with an earlier one.
		std::size_t Count(std::uint32_t type, std::uint32_t id) const
		{
			std::size_t n = 0;
			for (const auto& e : events)
				n += e.type == type && e.id == id;
			return n;
		}

		// Frames until the achievement unlocks, 0 when it does not within limit.
		int FramesToUnlock(std::uint32_t id, int limit)
		{
			for (int frame = 1; frame <= limit; frame++)
			{
				// Taken anew before each frame, so an unlock from before the call is not mistaken
				// for a new one.
				const std::size_t before = Count(Client::EVENT_ACHIEVEMENT_TRIGGERED, id);
				client->DoFrame();
				if (Count(Client::EVENT_ACHIEVEMENT_TRIGGERED, id) > before)
					return frame;
			}
			return 0;
		}
	};

	RcheevosClientTest* RcheevosClientTest::s_current = nullptr;
} // namespace

// Three logins share one client. Each later one follows a Logout, so the user seen afterwards, or
// its absence, is the result of the login just made.
TEST_F(RcheevosClientTest, PasswordAndTokenLoginsKeepTheUserAndAWrongPasswordGivesTheServiceText)
{
	const Completion ok = Login();
	ASSERT_TRUE(ok.ran);
	ASSERT_EQ(ok.result, Client::RESULT_OK) << ok.message;
	// Used only until the Logout below; the later checks ask the client again rather than keep
	// this pointer.
	const Client::User* user = client->GetUserInfo();
	ASSERT_NE(user, nullptr);
	EXPECT_STREQ(user->username, "player");
	EXPECT_STREQ(user->display_name, "Player One");
	EXPECT_STREQ(user->token, "tok123");
	EXPECT_EQ(user->score, 1000u);
	EXPECT_NE(std::string(user->avatar_url).find("/UserPic/player"), std::string::npos);

	client->Logout();
	EXPECT_EQ(client->GetUserInfo(), nullptr);
	Completion token;
	ASSERT_NE(client->BeginLoginWithToken("player", "tok123", &OnDone, &token), nullptr);
	Pump();
	EXPECT_EQ(token.result, Client::RESULT_OK) << token.message;
	ASSERT_NE(client->GetUserInfo(), nullptr);

	client->Logout();
	Completion wrong;
	ASSERT_NE(client->BeginLoginWithPassword("player", "nope", &OnDone, &wrong), nullptr);
	Pump();
	EXPECT_EQ(wrong.result, Client::RESULT_INVALID_CREDENTIALS);
	EXPECT_EQ(wrong.message, "Invalid User/Password combination. Please try again");
	EXPECT_EQ(client->GetUserInfo(), nullptr);

	// The password went out with the password logins only.
	for (const auto& call : service.Calls())
		EXPECT_TRUE(call.kind == "login" || !call.fields.count("p")) << call.kind;
}

TEST_F(RcheevosClientTest, GamesLoadByHashAndFailWithTheirCodes)
{
	// Even a load refused for want of a login reports through the callback, so callers can rely on
	// the completion.
	Completion no_login = Load();
	EXPECT_TRUE(no_login.ran);
	EXPECT_EQ(no_login.result, Client::RESULT_LOGIN_REQUIRED);

	ASSERT_EQ(Login().result, Client::RESULT_OK);
	// As long as a real hash but absent from the fake's game_ids, so the service does not know the
	// game.
	const Completion unknown = Load("ffffffffffffffffffffffffffffffff");
	EXPECT_EQ(unknown.result, Client::RESULT_NO_GAME_LOADED);
	EXPECT_EQ(client->GetGameInfo(), nullptr);

	// An aborted load never completes and leaves no game.
	Completion aborted;
	Client::AsyncHandle* handle = client->BeginLoadGame(GAME_HASH, &OnDone, &aborted);
	ASSERT_NE(handle, nullptr);
	// Aborted before Pump, while the request is still open. The later reply must then neither run
	// the callback nor set a game.
	client->AbortAsync(handle);
	Pump();
	EXPECT_FALSE(aborted.ran);
	EXPECT_EQ(client->GetGameInfo(), nullptr);

	const Completion loaded = Load();
	ASSERT_EQ(loaded.result, Client::RESULT_OK) << loaded.message;
	const Client::Game* game = client->GetGameInfo();
	ASSERT_NE(game, nullptr);
	EXPECT_EQ(game->id, GAME_ID);
	EXPECT_STREQ(game->title, "Test Game");
	EXPECT_STREQ(game->hash, GAME_HASH);
	EXPECT_TRUE(client->HasAchievements());
	EXPECT_TRUE(client->HasLeaderboards());
	EXPECT_TRUE(client->HasRichPresence());
	Client::UserGameSummary summary;
	client->GetUserGameSummary(&summary);
	// Counts the core achievements 1, 2, 4, 5, 6 and 7. The unofficial 3 is left out, while 4 is
	// counted here and again as unsupported, and its 5 points belong to the 50.
	EXPECT_EQ(summary.num_core_achievements, 6u);
	EXPECT_EQ(summary.num_unlocked_achievements, 1u);
	EXPECT_EQ(summary.num_unsupported_achievements, 1u);
	EXPECT_EQ(summary.points_core, 50u);
	EXPECT_EQ(summary.points_unlocked, 5u);
	// One session start for four attempted loads: those without a login, with an unknown hash and
	// aborted must not have started one.
	EXPECT_EQ(service.CallsOf("postactivity").size(), 1u);
}

TEST_F(RcheevosClientTest, AnAchievementUnlocksOnceAndIsAwardedWithTheHardcoreFlag)
{
	// Set before the game is loaded; the award sent later must carry it as h=1.
	client->SetHardcoreEnabled(true);
	LoginAndLoad();
	client->DoFrame(); // false once: the achievement leaves its waiting state
	memory[0x10] = 1;
	EXPECT_EQ(FramesToUnlock(UNLOCK_ME, 3), 1);
	// The byte stays 1 through these frames, so a client that triggered again would raise the
	// counts below.
	for (int i = 0; i < 5; i++)
		client->DoFrame();
	Pump();
	EXPECT_EQ(Count(Client::EVENT_ACHIEVEMENT_TRIGGERED, UNLOCK_ME), 1u);
	const auto awards = service.CallsOf("awardachievement");
	ASSERT_EQ(awards.size(), 1u);
	EXPECT_EQ(awards[0].fields.at("a"), "1");
	EXPECT_EQ(awards[0].fields.at("h"), "1");
	// The achievement is worth 10 points, yet the score goes from 1000 to 1005, so this is the
	// service's figure and not a local sum.
	EXPECT_EQ(client->GetUserInfo()->score, 1005u);
	Client::UserGameSummary summary;
	client->GetUserGameSummary(&summary);
	// Here the client adds up itself: 5 points from achievement 2, unlocked before, and 10 from
	// this one.
	EXPECT_EQ(summary.points_unlocked, 15u);
}

TEST_F(RcheevosClientTest, ALeaderboardStartsTracksSubmitsAndGetsItsScoreboard)
{
	client->SetHardcoreEnabled(true);
	LoginAndLoad();
	client->DoFrame();
	// The value is in place before the start byte, so the attempt begins with 12 and the change to
	// 15 later forces a tracker update.
	memory[0x33] = 12;
	memory[0x30] = 1;
	client->DoFrame();
	EXPECT_EQ(Count(Client::EVENT_LEADERBOARD_STARTED, BOARD_ID), 1u);
	// Found under the leaderboard's id, although OnEvent stores the tracker's id: the two have to
	// be equal for this check to hold.
	ASSERT_EQ(Count(Client::EVENT_LEADERBOARD_TRACKER_SHOW, BOARD_ID), 1u);
	// The start condition need not stay true. The attempt runs on until the cancel or submit
	// condition holds.
	memory[0x30] = 0;
	memory[0x33] = 15;
	client->DoFrame();
	ASSERT_GE(Count(Client::EVENT_LEADERBOARD_TRACKER_UPDATE, BOARD_ID), 1u);
	EXPECT_EQ(events.back().text, "000015"); // the score format's six digits
	memory[0x32] = 1;
	client->DoFrame();
	EXPECT_EQ(Count(Client::EVENT_LEADERBOARD_SUBMITTED, BOARD_ID), 1u);
	EXPECT_EQ(Count(Client::EVENT_LEADERBOARD_TRACKER_HIDE, BOARD_ID), 1u);
	Pump();
	const auto submits = service.CallsOf("submitlbentry");
	ASSERT_EQ(submits.size(), 1u);
	EXPECT_EQ(submits[0].fields.at("i"), std::to_string(BOARD_ID));
	// The submission carries the plain number, not the padded text the tracker shows.
	EXPECT_EQ(submits[0].fields.at("s"), "15");
	// Looked at after Pump, because the scoreboard is made from the reply to the submission.
	ASSERT_EQ(Count(Client::EVENT_LEADERBOARD_SCOREBOARD, BOARD_ID), 1u);
	EXPECT_EQ(events.back().text, "3 of 57");
}

TEST_F(RcheevosClientTest, RichPresenceFollowsMemoryAndGoesOutWithThePing)
{
	LoginAndLoad();
	// With an interval of zero a ping is due at the next frame, so the test need not wait for real
	// time to pass.
	client->SetPingInterval(std::chrono::milliseconds(0));
	char text[256];
	client->DoFrame();
	client->GetRichPresenceMessage(text, sizeof(text));
	EXPECT_STREQ(text, "In the Town");
	// Sends off the first ping before memory changes, so it reports the Town.
	Pump();
	memory[0x20] = 1;
	client->DoFrame();
	client->GetRichPresenceMessage(text, sizeof(text));
	EXPECT_STREQ(text, "In the Cave");
	Pump();
	const auto pings = service.CallsOf("ping");
	ASSERT_GE(pings.size(), 2u);
	EXPECT_EQ(pings.front().fields.at("m"), "In the Town");
	EXPECT_EQ(pings.back().fields.at("m"), "In the Cave");
	EXPECT_EQ(pings.back().fields.at("g"), std::to_string(GAME_ID));
}

// Spectator mode cuts off the requests but not the evaluation: the unlock and the submission still
// appear as local events, while the fake receives neither.
TEST_F(RcheevosClientTest, SpectatorModeSendsNoAwardsOrSubmissions)
{
	client->SetHardcoreEnabled(true);
	client->SetSpectatorModeEnabled(true);
	LoginAndLoad();
	client->DoFrame();
	memory[0x10] = 1;
	memory[0x30] = 1;
	client->DoFrame();
	memory[0x32] = 1;
	client->DoFrame();
	Pump();
	EXPECT_EQ(Count(Client::EVENT_ACHIEVEMENT_TRIGGERED, UNLOCK_ME), 1u);
	EXPECT_EQ(Count(Client::EVENT_LEADERBOARD_SUBMITTED, BOARD_ID), 1u);
	EXPECT_TRUE(service.CallsOf("awardachievement").empty());
	EXPECT_TRUE(service.CallsOf("submitlbentry").empty());
}

TEST_F(RcheevosClientTest, TheProgressBlobKeepsHitCountsAndACorruptedOneIsRejected)
{
	LoginAndLoad();
	client->DoFrame();
	memory[0x11] = 1;
	// Five of the ten hits that achievement 5 needs; the blob below is taken at this point.
	for (int i = 0; i < 5; i++)
		client->DoFrame();
	std::vector<std::uint8_t> blob(client->ProgressSize());
	ASSERT_FALSE(blob.empty());
	ASSERT_EQ(client->SerializeProgressSized(blob.data(), blob.size()), Client::RESULT_OK);
	// One byte short must be an error. The call gets the same buffer that is restored below, so it
	// must also leave the good blob intact.
	EXPECT_EQ(client->SerializeProgressSized(blob.data(), blob.size() - 1), Client::RESULT_INSUFFICIENT_BUFFER);
	// Drops the five hits from the runtime, so that they can come back only out of the blob.
	client->Reset();
	ASSERT_EQ(client->DeserializeProgressSized(blob.data(), blob.size()), Client::RESULT_OK);
	// Ten frames in all: five before the blob, five after.
	EXPECT_EQ(FramesToUnlock(TEN_FRAMES, 20), 5);

	std::vector<std::uint8_t> corrupt(blob.begin(), blob.begin() + blob.size() / 2);
	EXPECT_EQ(client->DeserializeProgressSized(corrupt.data(), corrupt.size()), Client::RESULT_INVALID_STATE);
	client->UnloadGame();
	// The blob is still good here; the error comes from there being no game to apply it to.
	EXPECT_EQ(client->DeserializeProgressSized(blob.data(), blob.size()), Client::RESULT_NO_GAME_LOADED);
}

TEST_F(RcheevosClientTest, ListsGroupAchievementsInTheWindowsBucketOrder)
{
	LoginAndLoad();
	struct Expected
	{
		std::uint8_t bucket;
		std::uint32_t count;
	};
	// Compares bucket by bucket by index, so the order of expected matters as much as the counts.
	// The list belongs to the caller and goes back to the client that made it.
	const auto check = [&](const std::vector<Expected>& expected) {
		Client::AchievementList* list = client->CreateAchievementList(Client::ACHIEVEMENT_CATEGORY_CORE_AND_UNOFFICIAL,
			Client::LIST_GROUPING_PROGRESS);
		ASSERT_NE(list, nullptr);
		ASSERT_EQ(list->num_buckets, expected.size());
		for (std::size_t i = 0; i < expected.size(); i++)
		{
			EXPECT_EQ(list->buckets[i].bucket_type, expected[i].bucket) << i;
			EXPECT_EQ(list->buckets[i].num_achievements, expected[i].count) << i;
			EXPECT_EQ(list->buckets[i].subset_id, GAME_ID);
		}
		client->DestroyAchievementList(list);
	};
	// Achievement 2 is unlocked, 1, 5, 6 and 7 are locked, 3 is unofficial and 4 is unsupported.
	check({{Client::ACHIEVEMENT_BUCKET_UNLOCKED, 1}, {Client::ACHIEVEMENT_BUCKET_LOCKED, 4},
		{Client::ACHIEVEMENT_BUCKET_UNOFFICIAL, 1}, {Client::ACHIEVEMENT_BUCKET_UNSUPPORTED, 1}});

	client->DoFrame();
	memory[0x10] = 1;
	client->DoFrame();
	Pump();
	// Achievement 1 moves from the locked to the recently unlocked, leaving 5, 6 and 7.
	// Achievement 2 stays where it was, since its unlock came with the load.
	check({{Client::ACHIEVEMENT_BUCKET_RECENTLY_UNLOCKED, 1}, {Client::ACHIEVEMENT_BUCKET_UNLOCKED, 1},
		{Client::ACHIEVEMENT_BUCKET_LOCKED, 3}, {Client::ACHIEVEMENT_BUCKET_UNOFFICIAL, 1},
		{Client::ACHIEVEMENT_BUCKET_UNSUPPORTED, 1}});

	// A primed challenge and nearly complete progress get buckets of their own, first in order.
	memory[0x40] = 1;
	// 7 of 8 is 87.5 percent, enough for the almost-there bucket but short of the unlock at 8.
	memory[0x42] = 7;
	client->DoFrame();
	// 6 is now the challenge and 7 is almost there, so of the locked ones only 5 remains.
	check({{Client::ACHIEVEMENT_BUCKET_ACTIVE_CHALLENGE, 1}, {Client::ACHIEVEMENT_BUCKET_RECENTLY_UNLOCKED, 1},
		{Client::ACHIEVEMENT_BUCKET_UNLOCKED, 1}, {Client::ACHIEVEMENT_BUCKET_ALMOST_THERE, 1},
		{Client::ACHIEVEMENT_BUCKET_LOCKED, 1}, {Client::ACHIEVEMENT_BUCKET_UNOFFICIAL, 1},
		{Client::ACHIEVEMENT_BUCKET_UNSUPPORTED, 1}});

	Client::SubsetList* subsets = client->CreateSubsetList();
	ASSERT_NE(subsets, nullptr);
	ASSERT_EQ(subsets->num_subsets, 1u);
	EXPECT_EQ(subsets->subsets[0]->id, GAME_ID);
	// The subset counts core achievements alone, so the unofficial 3 is missing although the lists
	// above show it.
	EXPECT_EQ(subsets->subsets[0]->num_achievements, 6u);
	client->DestroySubsetList(subsets);

	Client::LeaderboardList* boards = client->CreateLeaderboardList(Client::LIST_GROUPING_PROGRESS);
	ASSERT_NE(boards, nullptr);
	ASSERT_EQ(boards->num_buckets, 1u);
	EXPECT_EQ(boards->buckets[0].num_leaderboards, 1u);
	client->DestroyLeaderboardList(boards);
}

TEST_F(RcheevosClientTest, LeaderboardEntriesComeInPagesAndAroundTheUser)
{
	LoginAndLoad();
	struct Fetched
	{
		int result = 1;
		// Ownership passes to the test with the callback; each list is given back through
		// DestroyLeaderboardEntryList.
		Client::LeaderboardEntryList* list = nullptr;
	};
	// Captures nothing, so it converts to a plain function pointer, and the result travels through
	// data instead.
	const auto on_fetched = [](int result, const char*, Client::LeaderboardEntryList* list, Client*, void* data) {
		auto* f = static_cast<Fetched*>(data);
		f->result = result;
		f->list = list;
	};
	Fetched page;
	// First rank and count: 20 entries from rank 21 are the ranks 21 to 40.
	ASSERT_NE(client->BeginFetchLeaderboardEntries(BOARD_ID, 21, 20, on_fetched, &page), nullptr);
	Pump();
	ASSERT_EQ(page.result, Client::RESULT_OK);
	ASSERT_NE(page.list, nullptr);
	ASSERT_EQ(page.list->num_entries, 20u);
	EXPECT_EQ(page.list->entries[0].rank, 21u);
	EXPECT_EQ(page.list->entries[19].rank, 40u);
	// 1000 - 21 = 979, padded to the six digits of the score format.
	EXPECT_STREQ(page.list->entries[0].display, "000979");
	EXPECT_EQ(page.list->user_index, 12); // rank 33 is the user
	client->DestroyLeaderboardEntryList(page.list);

	Fetched around;
	ASSERT_NE(client->BeginFetchLeaderboardEntriesAroundUser(BOARD_ID, 10, on_fetched, &around), nullptr);
	Pump();
	ASSERT_EQ(around.result, Client::RESULT_OK);
	ASSERT_NE(around.list, nullptr);
	ASSERT_EQ(around.list->num_entries, 10u);
	// Must be checked before the index is used below, because a list without the user has a
	// negative one.
	ASSERT_GE(around.list->user_index, 0);
	EXPECT_STREQ(around.list->entries[around.list->user_index].user, "player");
	EXPECT_EQ(around.list->entries[around.list->user_index].rank, 33u);
	EXPECT_EQ(service.CallsOf("lbinfo").back().fields.at("u"), "player");
	client->DestroyLeaderboardEntryList(around.list);
}

TEST_F(RcheevosClientTest, HostileRepliesFailTheOperationWithAText)
{
	struct Case
	{
		const char* what;
		const char* kind;
		RcheevosServiceFake::Override reply;
	};
	// The cases hit different steps of a load, so a failure early or late must leave no game
	// behind. 9u << 20 is 9 MiB, one above the limit, and status 0 makes the fake drop the
	// connection.
	const std::vector<Case> cases = {
		{"malformed JSON", "patch", {200, R"({"Success":true,"PatchData":{"ID":7,)"}},
		{"missing fields", "patch", {200, R"({"Success":true,"PatchData":{"ID":7}})"}},
		{"huge numbers", "gameid", {200, R"({"Success":true,"GameID":999999999999999999999999999999})"}},
		{"body above 8 MiB", "unlocks", {200, std::string(9u << 20, ' ')}},
		{"500 status", "postactivity", {500, "Internal Server Error"}},
		{"dropped connection", "patch", {0, ""}},
	};
	ASSERT_EQ(Login().result, Client::RESULT_OK);
	for (const Case& c : cases)
	{
		SCOPED_TRACE(c.what);
		service.SetOverride(c.kind, c.reply);
		const Completion done = Load();
		// Removed before the checks, so the next case fails through its own reply and not through
		// this one.
		service.SetOverride(c.kind, std::nullopt);
		ASSERT_TRUE(done.ran);
		EXPECT_LT(done.result, 0);
		EXPECT_FALSE(done.message.empty());
		EXPECT_EQ(client->GetGameInfo(), nullptr);
	}
	// A failed login reply and a refused award.
	client->Logout();
	service.SetOverride("login", RcheevosServiceFake::Override{200, "{not json"});
	const Completion bad_login = Login();
	EXPECT_LT(bad_login.result, 0);
	EXPECT_FALSE(bad_login.message.empty());
	EXPECT_EQ(client->GetUserInfo(), nullptr);
	service.SetOverride("login", std::nullopt);

	LoginAndLoad();
	// A proper answer that says no, unlike a missing answer: it is reported as a server error
	// carrying the service's text.
	service.SetOverride("awardachievement", RcheevosServiceFake::Override{200, R"({"Success":false,"Error":"Achievement not found"})"});
	client->DoFrame();
	memory[0x10] = 1;
	client->DoFrame();
	Pump();
	ASSERT_EQ(Count(Client::EVENT_SERVER_ERROR, 0), 1u);
	EXPECT_EQ(events.back().text, "Achievement not found");
}

TEST_F(RcheevosClientTest, UnloadingAGameAbortsItsOwnOperationsOnly)
{
	LoginAndLoad();
	Completion login;
	ASSERT_NE(client->BeginLoginWithToken("player", "tok123", &OnDone, &login), nullptr);
	bool fetched = false;
	ASSERT_NE(client->BeginFetchLeaderboardEntries(
				  BOARD_ID, 1, 20, [](int, const char*, Client::LeaderboardEntryList*, Client*, void* data) { *static_cast<bool*>(data) = true; },
				  &fetched),
		nullptr);
	// Called before Pump, so both requests are still open. The login belongs to the user and must
	// complete; the fetch belongs to the game and must not call back.
	client->UnloadGame();
	Pump();
	EXPECT_TRUE(login.ran);
	EXPECT_EQ(login.result, Client::RESULT_OK);
	EXPECT_FALSE(fetched);
	EXPECT_EQ(client->GetGameInfo(), nullptr);
	// Null rather than an empty list when no game is loaded, so there is nothing to destroy.
	EXPECT_EQ(client->CreateAchievementList(Client::ACHIEVEMENT_CATEGORY_CORE, Client::LIST_GROUPING_LOCK_STATE), nullptr);
}

TEST_F(RcheevosClientTest, TheLibraryMakesThisClientWhenItHasBothCallbacks)
{
	const AchievementsClientMaker make = Achievements::DefaultClientMaker();
	ASSERT_NE(make, nullptr);
	const std::unique_ptr<AchievementsClient> made = make(&ReadMemory, &ServerCall);
	// The maker returns the interface type; the cast proves which class is behind it.
	EXPECT_NE(dynamic_cast<RcheevosAchievementsClient*>(made.get()), nullptr);
	EXPECT_EQ(make(nullptr, &ServerCall), nullptr);
	EXPECT_EQ(make(&ReadMemory, nullptr), nullptr);
}

TEST_F(RcheevosClientTest, AnUnansweredUnlockIsSentAgainUntilItGoesThrough)
{
	LoginAndLoad();
	// Makes the resend due at once, so the Idle call below can send it without a wait.
	client->SetRetryInterval(std::chrono::milliseconds(0));
	service.SetOverride("awardachievement", RcheevosServiceFake::Override{0, ""});
	client->DoFrame();
	memory[0x10] = 1;
	client->DoFrame();
	Pump();
	// The unlock counts as unanswered, not refused, so the client reports a lost connection and
	// keeps the award for later.
	EXPECT_EQ(Count(Client::EVENT_DISCONNECTED, 0), 1u);
	EXPECT_EQ(Count(Client::EVENT_RECONNECTED, 0), 0u);

	service.SetOverride("awardachievement", std::nullopt);
	// Idle alone has to resend the award; no frame is run in between.
	client->Idle();
	Pump();
	EXPECT_EQ(Count(Client::EVENT_RECONNECTED, 0), 1u);
	const auto awards = service.CallsOf("awardachievement");
	// The fake also recorded the attempt it did not answer, so the two calls are the first try and
	// the resend.
	ASSERT_EQ(awards.size(), 2u);
	EXPECT_EQ(awards[1].fields.at("a"), std::to_string(UNLOCK_ME));
	// Nothing is left to send.
	client->Idle();
	Pump();
	EXPECT_EQ(service.CallsOf("awardachievement").size(), 2u);
}

TEST_F(RcheevosClientTest, TheClientLogNeverCarriesCredentials)
{
	// Static because the log callback cannot capture anything. It outlives the test, hence the
	// clear for repeated runs in one process.
	static std::vector<std::string> s_messages;
	s_messages.clear();
	client->EnableLogging(Client::LOG_LEVEL_VERBOSE, [](const char* message, const Client*) { s_messages.emplace_back(message); });
	LoginAndLoad();
	client->Logout();
	Completion wrong;
	client->BeginLoginWithPassword("player", "secret-but-wrong", &OnDone, &wrong);
	Pump();
	// Without this the loop below would pass on an empty log and prove nothing.
	ASSERT_FALSE(s_messages.empty());
	for (const std::string& m : s_messages)
	{
		EXPECT_EQ(m.find(service.token), std::string::npos) << m;
		EXPECT_EQ(m.find(service.password), std::string::npos) << m;
	}
}

TEST_F(RcheevosClientTest, ChallengeAndProgressIndicatorsFollowTheRuntime)
{
	LoginAndLoad();
	client->DoFrame();
	// The first condition of achievement 6 now holds and just the one marked T: is open, which is
	// what primes it.
	memory[0x40] = 1;
	client->DoFrame();
	EXPECT_EQ(Count(Client::EVENT_ACHIEVEMENT_CHALLENGE_INDICATOR_SHOW, CHALLENGE), 1u);
	client->DoFrame();
	EXPECT_EQ(Count(Client::EVENT_ACHIEVEMENT_CHALLENGE_INDICATOR_SHOW, CHALLENGE), 1u);
	memory[0x40] = 0;
	client->DoFrame();
	EXPECT_EQ(Count(Client::EVENT_ACHIEVEMENT_CHALLENGE_INDICATOR_HIDE, CHALLENGE), 1u);
	// Primed again, then unlocked: the indicator goes with the unlock.
	memory[0x40] = 1;
	client->DoFrame();
	memory[0x41] = 1;
	client->DoFrame();
	EXPECT_EQ(Count(Client::EVENT_ACHIEVEMENT_TRIGGERED, CHALLENGE), 1u);
	// Two in all: one when byte 0x40 went back to 0, one with the unlock.
	EXPECT_EQ(Count(Client::EVENT_ACHIEVEMENT_CHALLENGE_INDICATOR_HIDE, CHALLENGE), 2u);

	memory[0x42] = 3;
	client->DoFrame();
	ASSERT_EQ(Count(Client::EVENT_ACHIEVEMENT_PROGRESS_INDICATOR_SHOW, MEASURED), 1u);
	// The indicator is still on screen from the change to 3, so 4 of 8 updates it instead of
	// showing it again.
	memory[0x42] = 4;
	client->DoFrame();
	EXPECT_EQ(Count(Client::EVENT_ACHIEVEMENT_PROGRESS_INDICATOR_UPDATE, MEASURED), 1u);
	// The measured value stays at 4 for this many frames, after which the indicator has to go away
	// by itself.
	for (std::uint32_t i = 0; i < RcheevosAchievementsClient::PROGRESS_INDICATOR_FRAMES; i++)
		client->DoFrame();
	EXPECT_EQ(Count(Client::EVENT_ACHIEVEMENT_PROGRESS_INDICATOR_HIDE, MEASURED), 1u);
	Pump();
}

TEST_F(RcheevosClientTest, EncoreAndUnofficialModesChooseWhatRuns)
{
	struct Case
	{
		bool encore;
		bool unofficial;
		bool unlocked_runs;
		bool unofficial_runs;
	};
	// Each mode is switched on alone, so a mode that also let the other kind of achievement run
	// would show up.
	const Case cases[] = {{false, false, false, false}, {true, false, true, false}, {false, true, false, true}};
	for (const Case& c : cases)
	{
		SCOPED_TRACE(testing::Message() << "encore " << c.encore << ", unofficial " << c.unofficial);
		// A new client per case, since the modes are set before its load. The downloader and the
		// fake are shared, and the Pump at the end of each case leaves no request open for the old
		// client.
		client = std::make_unique<RcheevosAchievementsClient>(&ReadMemory, &ServerCall);
		client->SetHost(service.Host().c_str());
		client->SetEventHandler(&OnEvent);
		client->SetEncoreModeEnabled(c.encore);
		client->SetUnofficialEnabled(c.unofficial);
		events.clear();
		// Without this, bytes 0x12 and 0x13 would still be 1 from the case before, and the first
		// frame would not see the conditions false.
		memory = {};
		LoginAndLoad();
		client->DoFrame();
		memory[0x12] = 1; // achievement 2, unlocked before
		memory[0x13] = 1; // achievement 3, unofficial
		client->DoFrame();
		Pump();
		EXPECT_EQ(Count(Client::EVENT_ACHIEVEMENT_TRIGGERED, 2), c.unlocked_runs ? 1u : 0u);
		EXPECT_EQ(Count(Client::EVENT_ACHIEVEMENT_TRIGGERED, 3), c.unofficial_runs ? 1u : 0u);
		EXPECT_EQ(client->HasAchievements(), true);
	}
}
