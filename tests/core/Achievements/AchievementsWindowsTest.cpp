// The achievements front's windows over the scripted client: the list data, the indicator
// overlay and the pause-menu box, the achievements window with its subsets sidebar and the
// leaderboards window, drawn by the full-screen layer's headless harness on its fake clock, with
// requests carried by the front's downloader to a server on 127.0.0.1.

#include "core/Achievements/Achievements.h"
#include "core/Achievements/AchievementsState.h"

#include "common/Error.h"
#include "common/FileSystem.h"
#include "common/HTTPDownloader.h"
#include "common/Path.h"
#include "core/Config/DataFolders.h"
#include "core/Config/HostSettings.h"
#include "core/Config/OlvixConfig.h"
#include "core/HostServiceSeams.h"
#include "core/ImGui/Fullscreen/ImGuiFullscreen.h"
#include "core/ImGui/Fullscreen/ImGuiFullscreenDialogs.h"
#include "core/ImGui/Fullscreen/ImGuiFullscreenWidgets.h"
#include "core/ImGui/FullscreenUI/FullscreenUI.h"
#include "core/ImGui/FullscreenUI/FullscreenUIState.h"
#include "core/ImGui/ImGuiCompat.h"
#include "core/ImGui/OverlayDrawing.h"

#include "common/SmallString.h"

#include "AchievementsFrontRig.h"
#include "FakeAchievementsClient.h"
#include "FullscreenHarness.h"
#include "ImGuiTestSupport.h"
#include "LocalHttpServer.h"
#include "LogCapture.h"
#include "TempDir.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <cmath>
#include <chrono>
#include <functional>
#include <mutex>
#include <thread>
#include <string>
#include <vector>

using namespace kvex::test;
using ImGuiFullscreen::WidgetKind;
using Client = AchievementsClient;
using Record = OverlayDrawing::Record;

namespace
{
	constexpr std::uint32_t GAME_ID = 77;
	// Solid white image that StartTextures writes to disk and hands to ImGuiFullscreen::Startup as
	// the placeholder file.
	constexpr const char* WHITE_SVG =
		R"(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 10 10"><rect width="10" height="10" fill="#FFFFFF"/></svg>)";

	FakeAchievementsScript::Achievement MakeAchievement(std::uint32_t id, std::string title, std::string description,
		std::string badge, std::uint32_t points)
	{
		FakeAchievementsScript::Achievement a;
		a.id = id;
		a.title = std::move(title);
		a.description = std::move(description);
		a.badge_name = std::move(badge);
		a.points = points;
		return a;
	}

	// The one-set game most tests load. The summary is filled in by hand and not counted from the
	// list, so the two must be kept in step: points 1 + 0 + 10 + 25 = 36, and 1 of 4 unlocked
	// gives the 25% that the window test looks for. The points 1, 0 and 10 also exercise the
	// singular and plural wording.
	FakeAchievementsScript::Game SampleGame()
	{
		FakeAchievementsScript::Game game;
		game.id = GAME_ID;
		game.title = "Ostravelle";
		game.badge_name = "1234";
		game.badge_url = "/Images/1234.png";
		using A = FakeAchievementsScript::Achievement;
		A first = MakeAchievement(1, "First Steps", "Walk a little", "5001", 1);
		first.state = Client::ACHIEVEMENT_STATE_UNLOCKED;
		// The window test formats this same time with FormatLocalTime and expects it after
		// "Unlocked: ", so the two numbers must change together.
		first.unlock_time = 1'700'000'000;
		game.achievements.push_back(first);
		A nothing = MakeAchievement(2, "Nothing Much", "Worth nothing", "5002", 0);
		game.achievements.push_back(nothing);
		A measured = MakeAchievement(3, "Collector", "Collect 10 gems", "5003", 10);
		// The text and the percentage are separate fields, both set by hand: "3/10" goes with 30.
		measured.measured_progress = "3/10";
		measured.measured_percent = 30.0f;
		measured.type = Client::ACHIEVEMENT_TYPE_MISSABLE;
		game.achievements.push_back(measured);
		A finale = MakeAchievement(4, "Finale", "Win", "5004", 25);
		finale.type = Client::ACHIEVEMENT_TYPE_WIN;
		game.achievements.push_back(finale);
		// The tests open these boards by id, and the list rows are labelled by id too: the click
		// on "10" opens "High Score". Its score format is what puts "Score" over the value column.
		game.leaderboards.push_back({9, "Fastest Lap", "Race time", Client::LEADERBOARD_FORMAT_TIME, ""});
		game.leaderboards.push_back({10, "High Score", "Points", Client::LEADERBOARD_FORMAT_SCORE, ""});
		game.summary.num_core_achievements = 4;
		game.summary.num_unlocked_achievements = 1;
		game.summary.points_core = 36;
		game.summary.points_unlocked = 1;
		// Twenty-five entries are one full page of 20 and a short one of 5, which is how the
		// paging tests reach the end of a leaderboard. Entry i has the value 1000 - i, so the
		// values run from 999 down to 975, and "alice", the user who logs in, stands third.
		for (int i = 1; i <= 25; i++)
			game.entries.emplace_back(i == 3 ? "alice" : "player" + std::to_string(i), std::to_string(1000 - i));
		return game;
	}

	// Shared set-up for the window tests. Each test gets its own harness, rig, image directory and
	// server as members, while the achievements front, the fake client's script and the
	// configuration are global and have to be put in order by SetUp, TearDown or the test itself.
	// There are two call logs: m_calls for what the front asks of the host, and the script's calls
	// for what it asks of the client.
	class AchievementsWindows : public testing::Test
	{
	protected:
		void SetUp() override
		{
			// The script is global, so it is cleared before this test's host, user and client
			// maker go in. Nothing is initialised here: tests call Initialize themselves, directly
			// or through LoadGame, which lets them change the makers or the configuration first.
			FakeAchievementsClient::ResetScript();
			FakeAchievementsScript& script = FakeAchievementsClient::Script();
			script.default_host = m_server.Url("");
			script.users.push_back({"alice", "Alice A", "secret", "tok-alice", 120, 30, 2});
			Achievements::SetClientMakerForTest(&FakeAchievementsClient::Create);
			// The observer captures this fixture, so it must not outlive it; TearDown removes it.
			// It appends under the mutex that Calls(service) takes to read.
			Host::Internal::SetServiceObserver([this](const Host::Internal::ServiceCall& call) {
				std::lock_guard lock(m_callsMutex);
				m_calls.push_back(call);
			});
			ImGuiFullscreen::ApplyTheme("Dark");
		}

		void TearDown() override
		{
			// Shut down before the makers and the observer are taken away, so that the client goes
			// while everything it was set up with is still in place. TearDown runs before the
			// members are destroyed, so the server, the rig and m_calls still exist at this point.
			Achievements::Shutdown(false);
			Achievements::SetClientMakerForTest(nullptr);
			Achievements::SetDownloaderMakerForTest(nullptr);
			Host::Internal::SetServiceObserver(nullptr);
		}

		// Returns copies of the host calls to one service, in the order they came. The lock is
		// held only while copying, so the caller may inspect the result as long as it likes while
		// new calls arrive.
		std::vector<Host::Internal::ServiceCall> Calls(std::string_view service)
		{
			std::lock_guard lock(m_callsMutex);
			std::vector<Host::Internal::ServiceCall> out;
			for (const auto& call : m_calls)
			{
				if (call.service == service)
					out.push_back(call);
			}
			return out;
		}

		// Takes the front from nothing to a loaded game. It calls Initialize itself, so a test
		// that has already initialised must shut down first. The ASSERTs end only this helper when
		// they fail, not the test that called it.
		void LoadGame(const FakeAchievementsScript::Game& game)
		{
			ASSERT_TRUE(Achievements::Initialize());
			Error error;
			ASSERT_TRUE(Achievements::LoginWithPassword("alice", "secret", &error));
			const std::string hash = m_rig.RunGameElf("GAME.ELF");
			// The game is scripted under the hash of the ELF the rig has just put in place, and
			// this must happen before OnGameChanged, which starts the load that looks for it. A
			// test that wants a different game edits its copy before calling LoadGame.
			FakeAchievementsClient::Script().games[hash] = game;
			Achievements::OnGameChanged(0x1234, 0x5678);
			ASSERT_TRUE(PumpAchievementsUntil([] { return Achievements::GameLoaded(); }));
		}

		// Starts the full-screen layer's textures with a placeholder from this test's own
		// directory. The file has to be written before Startup, which is given its path.
		void StartTextures()
		{
			const std::string placeholder = m_images.file("placeholder.svg");
			ASSERT_TRUE(FileSystem::WriteWholeFile(placeholder, WHITE_SVG, std::strlen(WHITE_SVG)));
			ASSERT_TRUE(ImGuiFullscreen::Startup(placeholder.c_str()));
		}

		// The client's log by reference, unlike the copies the overload above returns. Tests note
		// its size as a mark and later read what was added with CallsSince.
		static std::vector<std::string>& Calls() { return FakeAchievementsClient::Script().calls; }

		static std::vector<std::string> CallsSince(std::size_t from)
		{
			const std::vector<std::string>& calls = Calls();
			// The start is held to the log's size, so a mark beyond the end gives an empty list
			// and not an invalid iterator. With a mark of 12 and 15 calls logged, the last three
			// are returned.
			return std::vector<std::string>(calls.begin() + static_cast<std::ptrdiff_t>(std::min(from, calls.size())), calls.end());
		}

		void RaiseChallenge(std::uint32_t id, bool show)
		{
			// The lock covers the lookup and the event together, so the achievement pointer placed
			// in the event stays the client's current one until RaiseEvent returns. The other two
			// Raise helpers do the same.
			auto lock = Achievements::AcquireLock();
			FakeAchievementsClient* client = FakeAchievementsClient::Current();
			Client::Event event;
			event.type = show ? Client::EVENT_ACHIEVEMENT_CHALLENGE_INDICATOR_SHOW : Client::EVENT_ACHIEVEMENT_CHALLENGE_INDICATOR_HIDE;
			event.achievement = client->AchievementOf(id);
			client->RaiseEvent(event);
		}

		void RaiseTracker(std::uint32_t type, std::uint32_t id, const char* text)
		{
			auto lock = Achievements::AcquireLock();
			// The tracker is a local, so the event's pointer is good only until RaiseEvent
			// returns. Whatever later frames draw must come from what was taken during the call.
			// The text is cut to the size of the display field if it is longer.
			Client::LeaderboardTracker tracker;
			tracker.id = id;
			std::snprintf(tracker.display, sizeof(tracker.display), "%s", text);
			Client::Event event;
			event.type = type;
			event.leaderboard_tracker = &tracker;
			FakeAchievementsClient::Current()->RaiseEvent(event);
		}

		void RaiseProgress(std::uint32_t type, std::uint32_t id)
		{
			auto lock = Achievements::AcquireLock();
			FakeAchievementsClient* client = FakeAchievementsClient::Current();
			Client::Event event;
			// The type is passed in because callers both show and hide the indicator; the
			// achievement is attached in either case.
			event.type = type;
			event.achievement = client->AchievementOf(id);
			client->RaiseEvent(event);
		}

		// Frames of the body until the condition holds; false after 10 seconds.
		bool FramesUntil(const std::function<void()>& body, const std::function<bool()>& condition)
		{
			// The limit is in real time, not on the harness's fake clock: the frames drawn here
			// wait for requests that are carried out in real time, and the fake clock would run
			// through any number of seconds in an instant.
			const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
			// The condition is tested before each frame, so one that already holds draws nothing.
			// It runs once per round, which lets callers put a step in it, such as turning the
			// mouse wheel before they look.
			while (!condition())
			{
				if (std::chrono::steady_clock::now() > deadline)
					return false;
				h.Frame(body);
				std::this_thread::yield();
			}
			return true;
		}

		// The records of one overlay frame.
		std::vector<Record> OverlayFrame(double seconds = FullscreenHarness::FrameSeconds)
		{
			OverlayRecorder recorder;
			// The time given counts towards the next frame, not this one. The fade test relies on
			// it: it draws a frame with 0.25 seconds, sees the opacity unchanged, and finds the
			// effect of those 0.25 seconds in the frame after.
			h.Frame([] { Achievements::RenderIndicatorOverlay(); }, seconds);
			return recorder.Records();
		}

		// Keeps the records in drawing order. Tests index into the result, so the first image is
		// the badge drawn first.
		static std::vector<Record> OfKind(const std::vector<Record>& records, Record::Kind kind)
		{
			std::vector<Record> out;
			std::copy_if(records.begin(), records.end(), std::back_inserter(out), [kind](const Record& r) { return r.kind == kind; });
			return out;
		}

		FullscreenHarness h;
		// The harness and the rig each install a base settings layer: the rig's is the one in use
		// while both live, the harness's again after the rig.
		BaseLayerHandOver m_handOver{h};
		AchievementsFrontRig m_rig;
		TempDir m_images;
		std::mutex m_callsMutex;
		std::vector<Host::Internal::ServiceCall> m_calls;
		// Answers every request with status 200 and a body made of "PNG:" and the requested path.
		// That is not image data, so tests can count and place badges but should not expect their
		// pixels. Being declared last, the server is destroyed first among the members, after
		// TearDown has shut the front down.
		LocalHttpServer m_server{[](const HttpRequestSeen& request, HttpConnection& connection) {
			connection.Respond(HttpResponse(200, "image/png", "PNG:" + request.target));
		}};
	};

	// The alpha byte as a fraction from 0 to 1. One step of the byte is 1/255, about 0.004, which
	// is why the fades are compared with a tolerance of 0.01 and not exactly.
	float Alpha(ImU32 colour)
	{
		return static_cast<float>((colour >> IM_COL32_A_SHIFT) & 0xFF) / 255.0f;
	}
} // namespace

// ---- What remains of the front's lifecycle ----

TEST_F(AchievementsWindows, DownloaderCreationFailureIsReportedAndMakesNoClient)
{
	// A maker that returns null stands for a downloader that cannot be created. It must be set
	// before Initialize, which is the call that asks for one.
	Achievements::SetDownloaderMakerForTest([]() -> std::unique_ptr<HTTPDownloader> { return nullptr; });
	EXPECT_FALSE(Achievements::Initialize());
	EXPECT_FALSE(Achievements::HasClient());
	const auto reports = Calls("ReportErrorAsync");
	ASSERT_EQ(reports.size(), 1u);
	EXPECT_EQ(reports[0].args, (std::vector<std::string>{"Achievements Error", "Failed to create HTTPDownloader, cannot use achievements"}));
	// No client was asked for.
	EXPECT_TRUE(FakeAchievementsClient::Script().CallsNamed("Create").empty());

	// The next settings change tries again and succeeds.
	Achievements::SetDownloaderMakerForTest(nullptr);
	// The failed attempt must leave nothing behind that would make this one refuse or return
	// early.
	EXPECT_TRUE(Achievements::Initialize());
	EXPECT_TRUE(Achievements::HasClient());
}

TEST_F(AchievementsWindows, NotificationPlacementFollowsTheTable)
{
	struct Case
	{
		std::uint8_t position;
		float horizontal, vertical, direction;
	};
	// Positions 1 to 9 form a grid read row by row: left, centre and right at heights 0.15, 0.5
	// and 0.85 of the display. A direction of 1 hangs the box below its anchor, -1 stands it on
	// top. Values outside the grid, here 0 and 200, are treated like 9, the bottom right.
	const Case cases[] = {
		{1, 0.0f, 0.15f, 1.0f},
		{2, 0.5f, 0.15f, 1.0f},
		{3, 1.0f, 0.15f, 1.0f},
		{4, 0.0f, 0.5f, 1.0f},
		{5, 0.5f, 0.5f, 1.0f},
		{6, 1.0f, 0.5f, 1.0f},
		{7, 0.0f, 0.85f, -1.0f},
		{8, 0.5f, 0.85f, -1.0f},
		{9, 1.0f, 0.85f, -1.0f},
		{0, 1.0f, 0.85f, -1.0f},
		{200, 1.0f, 0.85f, -1.0f},
	};
	// A notification posted at each placement lands where the table puts it: 10 pixels inside the
	// display's edge or on its centre, hanging below the anchor or standing on it.
	const float width = ImGui::GetIO().DisplaySize.x;
	const float height = ImGui::GetIO().DisplaySize.y;
	const float spacing = ImGuiFullscreen::LayoutScaled(10.0f);
	for (const Case& c : cases)
	{
		SCOPED_TRACE(static_cast<int>(c.position));
		// The position is set before Initialize and each case ends with Shutdown, so no case
		// depends on state the one before it left in the front.
		CurrentConfig.Achievements.NotificationPosition = c.position;
		ASSERT_TRUE(Achievements::Initialize());
		ImGuiFullscreen::PostNotification("placement", 5.0f, "Title", "Text", "");
		h.Frame();
		const std::vector<WidgetRecord> boxes = h.FindAll(WidgetKind::Notification);
		ASSERT_EQ(boxes.size(), 1u);
		const ImRect& box = boxes[0].rect;
		if (c.horizontal == 0.0f)
			EXPECT_FLOAT_EQ(box.Min.x, spacing);
		else if (c.horizontal == 1.0f)
			EXPECT_FLOAT_EQ(box.Max.x, width - spacing);
		else
			EXPECT_FLOAT_EQ(box.GetCenter().x, width * c.horizontal);
		// The top row is moved down by the spacing, the other two rows up. On a display 720 pixels
		// high at layout scale 1 the anchors are 108 + 10 = 118, 360 - 10 = 350 and 612 - 10 =
		// 602. The first two are the top edge of the box, the last its bottom edge.
		const float anchor = height * c.vertical + (c.vertical < 0.5f ? spacing : -spacing);
		if (c.direction > 0.0f)
			EXPECT_FLOAT_EQ(box.Min.y, anchor);
		else
			EXPECT_FLOAT_EQ(box.Max.y, anchor);
		// Six seconds outlast the notification's five, and the next frame lets it go. Without this
		// the following case would find two boxes where it asserts one.
		h.Frame({}, 6.0);
		h.Frame();
		EXPECT_EQ(ImGuiFullscreen::NotificationCount(), 0u);
		Achievements::Shutdown(false);
	}
}

// ---- List data ----

TEST_F(AchievementsWindows, ListsAreBuiltForTheWindowsAndLogWhenTheClientHasNone)
{
	ASSERT_TRUE(Achievements::Initialize());
	{
		// No game: the client gives no lists.
		LogCapture log;
		// A single call logs both messages: a missing subset list does not stop the request for
		// the achievement list.
		EXPECT_FALSE(Achievements::BuildAchievementList());
		EXPECT_TRUE(log.contains("Achievements: rc_client_create_subset_list() returned null")) << log.text();
		EXPECT_TRUE(log.contains("Achievements: rc_client_create_achievement_list() returned null")) << log.text();
		EXPECT_FALSE(Achievements::BuildLeaderboardList());
		EXPECT_TRUE(log.contains("Achievements: rc_client_create_leaderboard_list() returned null")) << log.text();
	}
	// LoadGame initialises the front itself, so the instance used without a game is closed first.
	Achievements::Shutdown(false);

	LoadGame(SampleGame());
	ASSERT_TRUE(Achievements::BuildAchievementList());
	EXPECT_EQ(FakeAchievementsClient::Script().CallsNamed("CreateAchievementList"), std::vector<std::string>{"CreateAchievementList 3 1"});
	ASSERT_TRUE(Achievements::BuildLeaderboardList());
	EXPECT_EQ(FakeAchievementsClient::Script().CallsNamed("CreateLeaderboardList"), std::vector<std::string>{"CreateLeaderboardList 1"});

	// Closing drops both lists once; a second close finds nothing to destroy.
	std::size_t mark = Calls().size();
	// CloseListWindows is safe to call at any time, with lists built, with one of them or with
	// none; the mark taken before each call isolates what that call destroyed.
	Achievements::CloseListWindows();
	std::vector<std::string> first = CallsSince(mark);
	EXPECT_NE(std::find(first.begin(), first.end(), "DestroyAchievementList"), first.end());
	EXPECT_NE(std::find(first.begin(), first.end(), "DestroyLeaderboardList"), first.end());
	// The subset list stays until the next build.
	EXPECT_EQ(std::find(first.begin(), first.end(), "DestroySubsetList"), first.end());
	mark = Calls().size();
	Achievements::CloseListWindows();
	EXPECT_TRUE(CallsSince(mark).empty());

	// A new game drops the lists with the old one.
	ASSERT_TRUE(Achievements::BuildAchievementList());
	mark = Calls().size();
	Achievements::DropGameState();
	first = CallsSince(mark);
	EXPECT_NE(std::find(first.begin(), first.end(), "DestroyAchievementList"), first.end());
}

TEST_F(AchievementsWindows, ClosingTheListsLeavesAShownWindowOnce)
{
	// The front end running over the machine (its start-up needs resources this test does not
	// stage), showing the achievements window.
	LoadGame(SampleGame());
	// The front end's state is global and the fixture's TearDown does not touch it, so the flag
	// set here and the window chosen below are put back at the end of the test.
	FullscreenUI::State().running = true;
	ASSERT_TRUE(Achievements::BuildAchievementList());
	FullscreenUI::SwitchToMainWindow(FullscreenUI::MainWindowType::Achievements);
	ASSERT_TRUE(FullscreenUI::InAchievementsWindow());

	// A change of hardcore mode closes it and drops its lists.
	std::size_t mark = Calls().size();
	Achievements::SetHardcoreMode(true, false);
	EXPECT_FALSE(FullscreenUI::InAchievementsWindow());
	EXPECT_EQ(FullscreenUI::CurrentMainWindow(), FullscreenUI::MainWindowType::None);
	std::vector<std::string> calls = CallsSince(mark);
	EXPECT_NE(std::find(calls.begin(), calls.end(), "DestroyAchievementList"), calls.end());

	// Again: nothing to leave, nothing to destroy, the window shown now stays.
	FullscreenUI::SwitchToMainWindow(FullscreenUI::MainWindowType::Landing);
	// Landing is neither of the two list windows, so closing the lists must leave it alone. With
	// the lists already gone the client must hear nothing either.
	mark = Calls().size();
	Achievements::CloseListWindows();
	EXPECT_TRUE(CallsSince(mark).empty());
	EXPECT_EQ(FullscreenUI::CurrentMainWindow(), FullscreenUI::MainWindowType::Landing);

	// The leaderboards window as well.
	ASSERT_TRUE(Achievements::BuildLeaderboardList());
	FullscreenUI::SwitchToMainWindow(FullscreenUI::MainWindowType::Leaderboards);
	Achievements::CloseListWindows();
	EXPECT_FALSE(FullscreenUI::InLeaderboardsWindow());
	Achievements::SetHardcoreMode(false, false);
	// What this test changed of the front end's state (its running flag is atomic: no reset by assignment).
	FullscreenUI::State().running = false;
	FullscreenUI::State().mainWindow = FullscreenUI::MainWindowType::None;
}

TEST_F(AchievementsWindows, EntriesAreDroppedLastPageFirstAndAFailedDownloadReturnsToTheList)
{
	LoadGame(SampleGame());
	ASSERT_TRUE(Achievements::BuildLeaderboardList());
	// Held to the end of the test, across the uses of the client and board pointers fetched below
	// it.
	auto lock = Achievements::AcquireLock();
	const Client* client = FakeAchievementsClient::Current();
	ASSERT_NE(client, nullptr);
	const Client::Leaderboard* board = FakeAchievementsClient::Current()->LeaderboardOf(10);

	LogCapture log;
	Achievements::OpenLeaderboard(board);
	EXPECT_TRUE(log.contains("Achievements: Opening leaderboard 'High Score' (10)"));
	EXPECT_EQ(FakeAchievementsClient::Script().CallsNamed("FetchEntriesAroundUser"), std::vector<std::string>{"FetchEntriesAroundUser 10 10"});
	// OpenLeaderboard leaves its request pending, and it completes only while the test pumps.
	// Until then a request for the next page has to be refused.
	const auto settled = [] { return FakeAchievementsClient::Current()->PendingOperations() == 0; };
	// One request at a time.
	EXPECT_FALSE(Achievements::FetchNextLeaderboardPage());
	ASSERT_TRUE(PumpAchievementsUntil(settled));
	// The first page is full (20 entries), the second short (5): the leaderboard ends there and
	// nothing more is asked for.
	ASSERT_TRUE(Achievements::FetchNextLeaderboardPage());
	// The upper number is the start plus the page size, so it is one past the last entry asked
	// for: 1 + 20 = 21 covers entries 1 to 20, and the next page starts at 21.
	EXPECT_TRUE(log.contains("Achievements: Fetching entries 1 to 21"));
	ASSERT_TRUE(PumpAchievementsUntil(settled));
	ASSERT_TRUE(Achievements::FetchNextLeaderboardPage());
	EXPECT_TRUE(log.contains("Achievements: Fetching entries 21 to 41"));
	ASSERT_TRUE(PumpAchievementsUntil(settled));
	// The second page brought 5 entries where 20 were asked for, which marks the end. The client's
	// log below confirms that this refusal sent no third request.
	EXPECT_FALSE(Achievements::FetchNextLeaderboardPage());
	EXPECT_EQ(FakeAchievementsClient::Script().CallsNamed("FetchEntries"),
		(std::vector<std::string>{"FetchEntries 10 1 20", "FetchEntries 10 21 20"}));

	// Dropping: the pages last first, then the entries around the user.
	const std::size_t mark = Calls().size();
	Achievements::DropLeaderboardEntries();
	// The number logged is the first entry of the list destroyed: the page from 21, the page from
	// 1, then the entries around the user. That last list also starts at 1, because alice is third
	// and there are not enough entries above her to start later.
	EXPECT_EQ(CallsSince(mark), (std::vector<std::string>{"DestroyLeaderboardEntryList 21", "DestroyLeaderboardEntryList 1",
									"DestroyLeaderboardEntryList 1"}));

	// A failed download posts the notice and forgets the open leaderboard.
	Achievements::OpenLeaderboard(board);
	// Set after the leaderboard is opened and before the pump. The request is still pending, and
	// the scripted error takes effect when it completes.
	FakeAchievementsClient::Script().entries_error = "Service unavailable";
	// Filters by the notification's key, since loading a game or logging in may post notices of
	// its own. Numbers arrive as text in the recorded arguments, hence the "5" for the duration.
	const auto failures = [&] {
		std::vector<Host::Internal::ServiceCall> out;
		for (const auto& call : Calls("ImGuiFullscreen::PostNotification"))
		{
			if (call.args[0] == "leaderboard_dl_fail")
				out.push_back(call);
		}
		return out;
	};
	ASSERT_TRUE(PumpAchievementsUntil([&] { return !failures().empty(); }));
	const auto notes = failures();
	ASSERT_EQ(notes.size(), 1u);
	EXPECT_EQ(notes[0].args[0], "leaderboard_dl_fail");
	EXPECT_EQ(notes[0].args[1], "5");
	EXPECT_EQ(notes[0].args[2], "Leaderboard Download Failed");
	EXPECT_EQ(notes[0].args[3], "Service unavailable");
	EXPECT_EQ(notes[0].args[4], Achievements::GameIconPath());
	// Nothing open any more: no page is asked for.
	EXPECT_FALSE(Achievements::FetchNextLeaderboardPage());
}

// ---- Overlay ----

TEST_F(AchievementsWindows, OverlayFadesPlacesAndRemovesIndicators)
{
	StartTextures();
	LoadGame(SampleGame());
	{
		// Nothing without indicators; nothing drawn or removed without a game later on.
		EXPECT_TRUE(OverlayFrame().empty());
	}
	const float margin = ImGuiFullscreen::LayoutScaled(10.0f);
	// Each badge takes one badge width plus one margin along the row. At layout scale 1 that is
	// 60, so three badges at position 0 start at x = 10, 70 and 130.
	const float badge = ImGuiFullscreen::LayoutScaled(50.0f);
	const ImVec2 display = ImGui::GetIO().DisplaySize;

	struct Case
	{
		std::uint8_t position;
		float x, y; // the first badge's top-left corner
		float step; // towards the next badge
	};
	// The row grows away from the edge it is anchored to: rightwards from the left and centre
	// columns, leftwards from the right one. On a display 1280 wide at scale 1, position 2 puts
	// the badges at 1220, 1160 and 1100. In the centre only the first badge is centred; the others
	// follow to its right.
	const Case cases[] = {
		{0, margin, margin, 1.0f},
		{2, display.x - margin - badge, margin, -1.0f},
		{4, display.x / 2 - badge / 2, display.y / 2 - badge / 2, 1.0f},
		{5, display.x - margin - badge, display.y / 2 - badge / 2, -1.0f},
		{8, display.x - margin - badge, display.y - margin - badge, -1.0f},
	};
	// The order of raising is the order of drawing, so achievement 1 is image 0 in the checks
	// below. A badge is recorded even at opacity 0, so the positions can be read from the very
	// first frame.
	RaiseChallenge(1, true);
	RaiseChallenge(3, true);
	RaiseChallenge(4, true);
	for (const Case& c : cases)
	{
		SCOPED_TRACE(static_cast<int>(c.position));
		CurrentConfig.Achievements.OverlayPosition = c.position;
		const std::vector<Record> images = OfKind(OverlayFrame(), Record::Kind::Image);
		ASSERT_EQ(images.size(), 3u);
		for (std::size_t i = 0; i < images.size(); i++)
		{
			EXPECT_FLOAT_EQ(images[i].position.x, c.x + c.step * static_cast<float>(i) * (badge + margin));
			EXPECT_FLOAT_EQ(images[i].position.y, c.y);
			EXPECT_FLOAT_EQ(images[i].max.x - images[i].position.x, badge);
		}
	}

	// Position 8: the progress box sits above the badges.
	RaiseProgress(Client::EVENT_ACHIEVEMENT_PROGRESS_INDICATOR_SHOW, 3);
	std::vector<Record> frame = OverlayFrame();
	const std::vector<Record> boxes = OfKind(frame, Record::Kind::FilledBox);
	ASSERT_EQ(boxes.size(), 1u);
	// The box ends one margin above the row of badges. On a display 720 high at scale 1 the badges
	// start at 660, the box ends at 650 and, being 50 + 2 * 10 = 70 high, starts at 580.
	EXPECT_FLOAT_EQ(boxes[0].max.y, display.y - margin - badge - margin);
	EXPECT_FLOAT_EQ(boxes[0].max.x, display.x - margin);
	EXPECT_FLOAT_EQ(boxes[0].max.y - boxes[0].position.y, badge + 2 * margin);

	// Fades on the fake clock: in over 0.1 s, out over 0.5 s, then removed with a log line.
	LogCapture removals;
	RaiseProgress(Client::EVENT_ACHIEVEMENT_PROGRESS_INDICATOR_HIDE, 3);
	RaiseChallenge(1, false);
	// Hidden at this moment, the badge is drawn once more at opacity 1. The 0.25 seconds then pass
	// and the following frame finds it at 1 - 0.25 / 0.5 = 0.5. The four images are the three
	// challenge badges and the one in the progress box.
	frame = OverlayFrame(0.25);
	ASSERT_EQ(OfKind(frame, Record::Kind::Image).size(), 4u);
	// Just hidden: the fade-out begins at full opacity.
	EXPECT_NEAR(Alpha(OfKind(frame, Record::Kind::Image)[0].colour), 1.0f, 0.01f);
	frame = OverlayFrame(0.3);
	EXPECT_NEAR(Alpha(OfKind(frame, Record::Kind::Image)[0].colour), 0.5f, 0.01f);
	// Shown again before it faded: it keeps its place (first) and fades in from its restart.
	RaiseChallenge(1, true);
	// By now 0.25 + 0.3 = 0.55 seconds have passed since the hide, but removal happens while an
	// overlay frame is drawn and none has been since, so badge 1 is still in the list and is
	// reused. Its fade-in starts again at 0, and after 0.05 of the 0.1 seconds the next frame
	// shows it at 0.5.
	frame = OverlayFrame(0.05);
	EXPECT_NEAR(Alpha(OfKind(frame, Record::Kind::Image)[0].colour), 0.0f, 0.01f);
	frame = OverlayFrame();
	EXPECT_NEAR(Alpha(OfKind(frame, Record::Kind::Image)[0].colour), 0.5f, 0.01f);
	EXPECT_FLOAT_EQ(OfKind(frame, Record::Kind::Image)[0].position.x, display.x - margin - badge);
	// Longer than both fades, so the frame after it shows the settled state: no progress box, and
	// the three challenge badges at full opacity. The log proves that badge 1 was never removed on
	// the way.
	frame = OverlayFrame(0.6);
	frame = OverlayFrame();
	EXPECT_TRUE(removals.contains("Achievements: Remove progress indicator")) << removals.text();
	EXPECT_FALSE(removals.contains("Remove challenge indicator"));
	EXPECT_TRUE(OfKind(frame, Record::Kind::FilledBox).empty());
	EXPECT_EQ(OfKind(frame, Record::Kind::Image).size(), 3u);
	EXPECT_NEAR(Alpha(OfKind(frame, Record::Kind::Image)[0].colour), 1.0f, 0.01f);
	RaiseChallenge(3, false);
	{
		LogCapture log;
		// The first frame still draws the badge and moves the clock past the 0.5 second fade; the
		// second one finds it faded, removes it and logs that.
		OverlayFrame(0.6);
		OverlayFrame();
		EXPECT_TRUE(log.contains("Achievements: Remove challenge indicator")) << log.text();
	}
	EXPECT_EQ(OfKind(OverlayFrame(), Record::Kind::Image).size(), 2u);
}

TEST_F(AchievementsWindows, TrackersAloneSizeOnDigitsAndNothingHappensWithoutAGame)
{
	StartTextures();
	LoadGame(SampleGame());
	// This switches off the challenge and progress indicators only. Leaderboard trackers have a
	// switch of their own, LBOverlays, which the end of this test turns off as well. The challenge
	// raised here must therefore leave no image and must not push the tracker off the anchor.
	CurrentConfig.Achievements.Overlays = false;
	CurrentConfig.Achievements.OverlayPosition = 0;
	RaiseChallenge(1, true);
	RaiseTracker(Client::EVENT_LEADERBOARD_TRACKER_SHOW, 5, "123");
	std::vector<Record> frame = OverlayFrame();
	const float margin = ImGuiFullscreen::LayoutScaled(10.0f);
	// Only the tracker, starting at the anchor.
	EXPECT_TRUE(OfKind(frame, Record::Kind::Image).empty());
	std::vector<Record> boxes = OfKind(frame, Record::Kind::FilledBox);
	ASSERT_EQ(boxes.size(), 1u);
	EXPECT_FLOAT_EQ(boxes[0].position.x, margin);
	EXPECT_FLOAT_EQ(boxes[0].position.y, margin);
	// The box is measured by the number of digits and not by the digits themselves. "118" keeps
	// the width of "123" although its glyphs may be narrower, and "9999" that of "1180", so the
	// box changes only when the value gains or loses a character.
	const float width3 = boxes[0].max.x - boxes[0].position.x;
	// The value is right-aligned one margin inside the box.
	const std::vector<Record> texts = OfKind(frame, Record::Kind::Text);
	ASSERT_EQ(texts.size(), 2u);
	EXPECT_EQ(texts[0].text, "123");
	EXPECT_FLOAT_EQ(texts[0].position.y, margin + margin);

	RaiseTracker(Client::EVENT_LEADERBOARD_TRACKER_UPDATE, 5, "118");
	boxes = OfKind(OverlayFrame(), Record::Kind::FilledBox);
	EXPECT_FLOAT_EQ(boxes[0].max.x - boxes[0].position.x, width3);
	RaiseTracker(Client::EVENT_LEADERBOARD_TRACKER_UPDATE, 5, "1180");
	boxes = OfKind(OverlayFrame(), Record::Kind::FilledBox);
	const float width4 = boxes[0].max.x - boxes[0].position.x;
	EXPECT_GT(width4, width3);
	RaiseTracker(Client::EVENT_LEADERBOARD_TRACKER_UPDATE, 5, "9999");
	boxes = OfKind(OverlayFrame(), Record::Kind::FilledBox);
	EXPECT_FLOAT_EQ(boxes[0].max.x - boxes[0].position.x, width4);

	// Box colours are floats times the opacity: the fill at half of it, once faded in.
	OverlayFrame(0.2);
	boxes = OfKind(OverlayFrame(), Record::Kind::FilledBox);
	EXPECT_NEAR(Alpha(boxes[0].colour), 0.5f, 0.01f);

	// Hidden and faded, but without a game nothing is drawn and nothing removed.
	RaiseTracker(Client::EVENT_LEADERBOARD_TRACKER_HIDE, 5, "");
	LogCapture log;
	const std::uint32_t game_id = Achievements::LoadedGameId();
	// Clearing the id in the state makes the overlay behave as if no game were loaded while the
	// tracker list stays as it is. Unloading the game properly would not let the test see that the
	// tracker is left alone. The id is saved first and put back below.
	Achievements::Internal::S().game_id = 0;
	// A full second is well past the 0.5 second fade-out, so the tracker is due for removal when
	// the next frame is drawn, and only the missing game holds it back.
	EXPECT_TRUE(OverlayFrame(1.0).empty());
	EXPECT_TRUE(OverlayFrame().empty());
	EXPECT_FALSE(log.contains("Remove tracker indicator"));
	EXPECT_EQ(Achievements::Internal::S().leaderboard_trackers.size(), 1u);
	Achievements::Internal::S().game_id = game_id;
	// With the game back the faded tracker goes; both switches off draw nothing at all.
	OverlayFrame();
	EXPECT_TRUE(log.contains("Achievements: Remove tracker indicator")) << log.text();
	// A newly shown tracker makes sure that there is something to draw, so the empty frame is due
	// to the switches and not to an empty list.
	RaiseTracker(Client::EVENT_LEADERBOARD_TRACKER_SHOW, 6, "1");
	CurrentConfig.Achievements.LBOverlays = false;
	EXPECT_TRUE(OverlayFrame().empty());
}

TEST_F(AchievementsWindows, PauseMenuBoxListsChallengesAndCutsLongTitles)
{
	StartTextures();
	FakeAchievementsScript::Game game = SampleGame();
	// Achievement 2 gets a title far wider than the box. It is raised second below and so appears
	// as the last text.
	game.achievements[1].title = std::string(200, 'W');
	LoadGame(game);
	{
		OverlayRecorder recorder;
		// Without an active challenge not even the heading or the empty box may be drawn.
		h.Frame([] {
			ImGui::Begin("pause");
			Achievements::RenderPauseMenuInfo();
			ImGui::End();
		});
		EXPECT_TRUE(recorder.Records().empty());
	}
	RaiseChallenge(1, true);
	RaiseChallenge(2, true);
	OverlayRecorder recorder;
	h.Frame([] {
		// The host window sits in the top left corner while the box is expected at the right edge
		// of the display, so its place cannot come from the window's position.
		ImGui::SetNextWindowPos(ImVec2(0, 0));
		ImGui::Begin("pause");
		Achievements::RenderPauseMenuInfo();
		ImGui::End();
	});
	const std::vector<Record> boxes = OfKind(recorder.Records(), Record::Kind::FilledBox);
	ASSERT_EQ(boxes.size(), 1u);
	// In ImGui's packing the top byte is alpha: 0xC8 is 200 of 255 over a grey of 0x21, which is
	// 33.
	EXPECT_EQ(boxes[0].colour, 0xC8212121u);
	const float margin = ImGuiFullscreen::LayoutScaled(10.0f);
	const float badge = ImGuiFullscreen::LayoutScaled(26.0f);
	const float text_width = ImGuiFullscreen::LayoutScaled(300.0f);
	const float heading = std::ceil(ImGuiFullscreen::SlotSize(ImGuiFullscreen::FontSlot::Medium));
	EXPECT_FLOAT_EQ(boxes[0].max.x, ImGui::GetIO().DisplaySize.x - margin);
	// At layout scale 1 the width is 300 + 26 + 3 * 10 = 356. The height is the heading plus 2 *
	// 10 plus 36 for each of the two challenges, so the heading plus 92.
	EXPECT_FLOAT_EQ(boxes[0].max.x - boxes[0].position.x, text_width + badge + 3 * margin);
	EXPECT_FLOAT_EQ(boxes[0].max.y - boxes[0].position.y, heading + 2 * margin + 2 * (badge + margin));
	EXPECT_FLOAT_EQ(boxes[0].rounding, margin);

	const std::vector<Record> texts = OfKind(recorder.Records(), Record::Kind::Text);
	ASSERT_EQ(texts.size(), 3u);
	EXPECT_EQ(texts[0].text, "Active Challenge Achievements");
	EXPECT_EQ(texts[1].text, "First Steps");
	ASSERT_TRUE(texts[2].text.ends_with("..."));
	EXPECT_LT(texts[2].text.size(), 200u);
	const std::string shown = texts[2].text.substr(0, texts[2].text.size() - 3);
	const ImFont* font = ImGuiFullscreen::SlotFont(ImGuiFullscreen::FontSlot::Medium);
	const float size = ImGuiFullscreen::SlotSize(ImGuiFullscreen::FontSlot::Medium);
	// The cut must be as late as possible: the kept part fits within the text width less one
	// margin, and one more letter would not. The three dots are not counted in this limit; they
	// come on top of it.
	EXPECT_LE(OverlayDrawing::MeasureText(font, size, shown).x, text_width - margin);
	EXPECT_GT(OverlayDrawing::MeasureText(font, size, shown + "W").x, text_width - margin);
}

// ---- Achievements window ----

namespace
{
	constexpr std::uint32_t SUBSET_A = 501;
	constexpr std::uint32_t SUBSET_B = 502;

	// A game of two subsets: buckets of every type in subset A, one bucket in subset B, and a
	// recently-unlocked bucket of no subset.
	FakeAchievementsScript::Game SubsetGame()
	{
		FakeAchievementsScript::Game game = SampleGame();
		game.achievements.clear();
		using A = FakeAchievementsScript::Achievement;
		// One achievement for each bucket type, with the type in its id, so the row of type 6 is
		// "chv_106". Tests can then tell from a row's id which bucket was drawn or hidden.
		const std::uint8_t types[] = {0, 1, 2, 3, 4, 5, 6, 7, 8};
		for (const std::uint8_t type : types)
		{
			A a = MakeAchievement(100u + type, "Bucket " + std::to_string(type), "In bucket " + std::to_string(type), "6000", 5);
			a.bucket = type;
			a.subset_id = SUBSET_A;
			game.achievements.push_back(a);
		}
		A other = MakeAchievement(200, "Other Subset", "Only in B", "6001", 5);
		other.bucket = Client::ACHIEVEMENT_BUCKET_LOCKED;
		other.subset_id = SUBSET_B;
		game.achievements.push_back(other);
		A shared = MakeAchievement(300, "Shared", "Of no subset", "6002", 5);
		shared.state = Client::ACHIEVEMENT_STATE_UNLOCKED;
		shared.bucket = Client::ACHIEVEMENT_BUCKET_RECENTLY_UNLOCKED;
		shared.subset_id = 0;
		game.achievements.push_back(shared);
		// The summaries are again given by hand and do not match the number of achievements above.
		// This shows that the window's text comes from the summary: "1 of 4" and "10 of 40" for
		// the main set, and "This game has no achievements." for the bonus set although it has a
		// row.
		game.subsets.push_back({SUBSET_A, "Main Set", "7001", "/Images/7001.png", {4, 0, 1, 0, 40, 10}});
		game.subsets.push_back({SUBSET_B, "Bonus Set", "7002", "/Images/7002.png", {0, 0, 0, 0, 0, 0}});
		game.leaderboards[0].subset_id = SUBSET_A;
		game.leaderboards[1].subset_id = SUBSET_A;
		return game;
	}

	// Keeps the order in which the widgets were drawn, so a comparison of the result checks the
	// order of the headings as well as their presence.
	std::vector<std::string> Labels(const std::vector<WidgetRecord>& widgets, WidgetKind kind)
	{
		std::vector<std::string> out;
		for (const WidgetRecord& w : widgets)
		{
			if (w.kind == kind)
				out.push_back(w.label);
		}
		return out;
	}

	// The whole text must match, not a part of it. That is what lets a test tell "1 point" from "1
	// points" or "10 points".
	bool HasText(const std::vector<Record>& records, std::string_view text)
	{
		return std::any_of(records.begin(), records.end(), [text](const Record& r) { return r.kind == Record::Kind::Text && r.text == text; });
	}

	// Returns the first text that matches, or null. The pointer leads into the vector passed in,
	// so it is good only as long as those records are neither cleared nor added to.
	const Record* TextRecord(const std::vector<Record>& records, std::string_view text)
	{
		for (const Record& r : records)
		{
			if (r.kind == Record::Kind::Text && r.text == text)
				return &r;
		}
		return nullptr;
	}

	// The search resumes one character after each match, so overlapping matches count: "aa" is
	// found twice in "aaa". The messages it is used for do not overlap themselves.
	std::size_t Occurrences(const std::string& haystack, std::string_view needle)
	{
		std::size_t count = 0;
		for (std::size_t at = haystack.find(needle); at != std::string::npos; at = haystack.find(needle, at + 1))
			count++;
		return count;
	}
} // namespace

TEST_F(AchievementsWindows, AchievementsWindowRowsPointsSummaryAndStandardFooter)
{
	StartTextures();
	LoadGame(SampleGame());
	ASSERT_TRUE(Achievements::BuildAchievementList());
	std::string footer;
	// The probe copies the footer text into a string the test owns, which then holds what the
	// latest frame showed.
	h.SetFooterProbe([&] { footer = std::string(ImGuiFullscreen::CurrentFooterText().as_view()); });
	OverlayRecorder recorder;
	const auto window = [] { Achievements::RenderAchievementsWindow(); };
	h.Frame(window);

	// One subset: no sidebar, the standard footer.
	EXPECT_TRUE(std::none_of(h.Widgets().begin(), h.Widgets().end(), [](const WidgetRecord& w) { return w.label.starts_with("sidebar_subset_"); }));
	SmallString<256> standard;
	FullscreenUI::FormatNavigationHints(standard, true);
	EXPECT_EQ(footer, std::string(standard.as_view()));

	// Buckets in the window's order; points singular only for 1.
	EXPECT_EQ(Labels(h.Widgets(), WidgetKind::SectionHeadingButton), (std::vector<std::string>{"Unlocked", "Locked"}));
	const std::vector<Record>& drawn = recorder.Records();
	EXPECT_TRUE(HasText(drawn, "1 point"));
	EXPECT_TRUE(HasText(drawn, "0 points"));
	EXPECT_TRUE(HasText(drawn, "10 points"));
	EXPECT_FALSE(HasText(drawn, "1 points"));
	EXPECT_TRUE(HasText(drawn, "You have unlocked 1 of 4 achievements, earning 1 of 36 possible points."));
	EXPECT_TRUE(HasText(drawn, "25%"));
	EXPECT_TRUE(HasText(drawn, "3/10"));
	EXPECT_TRUE(HasText(drawn, std::string("Unlocked: ") + FullscreenUI::FormatLocalTime(1'700'000'000).c_str()));
	// The tag of a tagged type beside its title.
	EXPECT_TRUE(HasText(drawn, "\xE2\x8E\xB3 Missable"));
	EXPECT_TRUE(HasText(drawn, "\xE2\x8E\xB4 Win Condition"));

	// Row heights: a locked row without progress is the shortest; progress adds the bar, an unlock its line.
	const float medium = ImGuiFullscreen::SlotLineHeight(ImGuiFullscreen::FontSlot::Medium);
	const WidgetRecord* plain = h.Find("chv_2");
	const WidgetRecord* progress = h.Find("chv_3");
	const WidgetRecord* unlocked = h.Find("chv_1");
	ASSERT_TRUE(plain && progress && unlocked);
	// Both descriptions are one line; rows are at least as high as the badge.
	const float large = ImGuiFullscreen::SlotLineHeight(ImGuiFullscreen::FontSlot::Large);
	const float line = OverlayDrawing::MeasureText(ImGuiFullscreen::SlotFont(ImGuiFullscreen::FontSlot::Medium),
		ImGuiFullscreen::SlotSize(ImGuiFullscreen::FontSlot::Medium), "Worth nothing").y;
	// The text height of a row with neither progress nor unlock line: a gap of 4, the title line,
	// then the description or the points beside it, whichever is higher.
	const float base = ImGuiFullscreen::LayoutScaled(4.0f) + large + std::max(medium, line);
	const float badge = ImGuiFullscreen::LayoutScaled(50.0f);
	// The padding around a row is worked out from the plain row and not assumed. The two other
	// rows are then checked against it, so the test keeps working if the style's padding changes.
	const float frame = plain->rect.GetHeight() - std::max(base, badge);
	EXPECT_GE(frame, 0.0f);
	// The progress row adds a gap of 5 and then the bar of 20 or the text line, whichever is
	// higher; the unlocked row adds one text line and a gap of 4. In both cases the badge's 50
	// stays the minimum.
	EXPECT_FLOAT_EQ(progress->rect.GetHeight() - frame,
		std::max(badge, base + ImGuiFullscreen::LayoutScaled(5.0f) + std::max(medium, ImGuiFullscreen::LayoutScaled(20.0f))));
	EXPECT_FLOAT_EQ(unlocked->rect.GetHeight() - frame, std::max(badge, base + medium + ImGuiFullscreen::LayoutScaled(4.0f)));

	// Collapsing a bucket hides its rows until it is pressed again.
	ASSERT_TRUE(h.Click("Locked", window));
	h.Frame(window);
	EXPECT_EQ(h.Find("chv_2"), nullptr);
	EXPECT_NE(h.Find("chv_1"), nullptr);
	ASSERT_TRUE(h.Click("Locked", window));
	h.Frame(window);
	EXPECT_NE(h.Find("chv_2"), nullptr);

	// Back leaves the window through the front end (to no window over the running machine).
	FullscreenUI::SetMainWindow(FullscreenUI::MainWindowType::Achievements);
	// The key goes down in one frame and up in the next, so that the window sees a complete press.
	h.Key(ImGuiCompat::Key::Escape, true);
	h.Frame(window);
	h.Key(ImGuiCompat::Key::Escape, false);
	h.Frame(window);
	EXPECT_EQ(FullscreenUI::CurrentMainWindow(), FullscreenUI::MainWindowType::None);
}

TEST_F(AchievementsWindows, AchievementsWindowSubsetsSidebarBucketsAndFooters)
{
	StartTextures();
	LoadGame(SubsetGame());
	ASSERT_TRUE(Achievements::BuildAchievementList());
	std::string footer;
	h.SetFooterProbe([&] { footer = std::string(ImGuiFullscreen::CurrentFooterText().as_view()); });
	const auto window = [] { Achievements::RenderAchievementsWindow(); };
	LogCapture log;
	OverlayRecorder recorder;
	// Two frames, because the opening message must appear once although the window is drawn twice.
	h.Frame(window);
	h.Frame(window);
	// The first subset is opened once.
	EXPECT_EQ(Occurrences(log.text(), "Achievements: Opening subset 'Main Set' (501)"), 1u) << log.text();
	EXPECT_TRUE(HasText(recorder.Records(), "Main Set"));
	EXPECT_TRUE(HasText(recorder.Records(), "You have unlocked 1 of 4 achievements, earning 10 of 40 possible points."));
	ASSERT_NE(h.Find("sidebar_subset_501"), nullptr);
	ASSERT_NE(h.Find("sidebar_subset_502"), nullptr);

	// Order of the table; types 0 and 8 never drawn; the bucket of no subset shown; subset B's hidden.
	EXPECT_EQ(Labels(h.Widgets(), WidgetKind::SectionHeadingButton),
		(std::vector<std::string>{"Active Challenges", "Recently Unlocked", "Recently Unlocked", "Unlocked", "Almost There", "Locked",
			"Unofficial", "Unsupported"}));
	// Rows 100 and 108 belong to types 0 and 8. The other seven types of subset A and the shared
	// bucket make up the eight headings above, with "Recently Unlocked" there twice: once for the
	// subset and once for the bucket without one.
	EXPECT_EQ(h.Find("chv_100"), nullptr);
	EXPECT_EQ(h.Find("chv_108"), nullptr);
	EXPECT_NE(h.Find("chv_300"), nullptr);
	EXPECT_EQ(h.Find("chv_200"), nullptr);

	// Keyboard footer of a window with a sidebar (the list focused).
	EXPECT_EQ(footer, "\xE2\x8F\xB5\xE2\x8F\xB7 Change Selection    \xE2\x8F\xB4 Subsets    \xE2\x90\xAF Back");

	// Collapse "Active Challenges" of subset A, switch to B and back: kept per subset and bucket.
	ASSERT_TRUE(h.Click("Active Challenges", window));
	h.Frame(window);
	EXPECT_EQ(h.Find("chv_106"), nullptr);
	ASSERT_TRUE(h.Click("sidebar_subset_502", window));
	h.Frame(window);
	EXPECT_TRUE(log.contains("Achievements: Opening subset 'Bonus Set' (502)"));
	EXPECT_NE(h.Find("chv_200"), nullptr);
	EXPECT_EQ(h.Find("chv_101"), nullptr);
	EXPECT_TRUE(HasText(recorder.Records(), "This game has no achievements."));
	// B's "Locked" collapses on its own.
	ASSERT_TRUE(h.Click("Locked", window));
	h.Frame(window);
	EXPECT_EQ(h.Find("chv_200"), nullptr);
	ASSERT_TRUE(h.Click("sidebar_subset_501", window));
	h.Frame(window);
	// Still collapsed after the round trip through subset B, while row 101 shows that the rest of
	// subset A was not affected by what was collapsed there.
	EXPECT_EQ(h.Find("chv_106"), nullptr);
	EXPECT_NE(h.Find("chv_101"), nullptr);

	// Gamepad footers, with accept and cancel following the swap.
	const ImGuiFullscreen::ButtonGlyphs& glyphs = ImGuiFullscreen::ButtonGlyphsForLayout();
	// The footer follows the device used last, so a pad press is needed before the button glyphs
	// appear.
	h.Gamepad(ImGuiCompat::GamepadKey::DpadDown, true);
	h.Frame(window);
	h.Gamepad(ImGuiCompat::GamepadKey::DpadDown, false);
	h.Frame(window);
	ASSERT_TRUE(ImGuiFullscreen::IsGamepadNavigation());
	EXPECT_EQ(footer, fmt::format("{} Change Selection    {} Subsets    {} Back", glyphs[6], glyphs[5], glyphs[1]));
	// Draws the footer alone, in the form for a focused sidebar, without having to move the focus
	// there.
	h.Frame([] { Achievements::DrawSubsetFooter(true); });
	EXPECT_EQ(footer, fmt::format("{} Navigate Subsets    {} Select    {} Back", glyphs[6], glyphs[0], glyphs[1]));
	// Swapping exchanges glyphs 0 and 1 between "Select" and "Back" and leaves the others alone.
	// The setting is global, so it is put back right after the check.
	ImGuiCompat::SetSwapGamepadAcceptCancel(true);
	h.Frame([] { Achievements::DrawSubsetFooter(true); });
	EXPECT_EQ(footer, fmt::format("{} Navigate Subsets    {} Select    {} Back", glyphs[6], glyphs[1], glyphs[0]));
	ImGuiCompat::SetSwapGamepadAcceptCancel(false);
	// A key press turns navigation back to the keyboard; the second frame, with the key released,
	// shows the keyboard form of the same footer.
	h.Key(ImGuiCompat::Key::DownArrow, true);
	h.Frame([] { Achievements::DrawSubsetFooter(true); });
	h.Key(ImGuiCompat::Key::DownArrow, false);
	h.Frame([] { Achievements::DrawSubsetFooter(true); });
	EXPECT_EQ(footer, "\xE2\x8F\xB5\xE2\x8F\xB7 Navigate Subsets    \xE2\x90\xAE Select    \xE2\x90\xAF Back");
}

TEST_F(AchievementsWindows, AchievementsWindowWithoutCoreAchievementsHasNoBar)
{
	FakeAchievementsScript::Game game = SampleGame();
	// The achievements stay in the list and only the summary is emptied. With a core count of 0
	// there is no fraction to show, so the message takes the place of the percentage.
	game.summary = {};
	LoadGame(game);
	ASSERT_TRUE(Achievements::BuildAchievementList());
	OverlayRecorder recorder;
	h.Frame([] { Achievements::RenderAchievementsWindow(); });
	EXPECT_TRUE(HasText(recorder.Records(), "This game has no achievements."));
	EXPECT_FALSE(std::any_of(recorder.Records().begin(), recorder.Records().end(),
		[](const Record& r) { return r.kind == Record::Kind::Text && r.text.ends_with("%"); }));
	// Hardcore shows in the title.
	Achievements::SetHardcoreActiveForTest(true);
	// The recorder collects across frames, so it is cleared to make sure the title found belongs
	// to the new frame.
	recorder.Clear();
	h.Frame([] { Achievements::RenderAchievementsWindow(); });
	EXPECT_TRUE(HasText(recorder.Records(), "Ostravelle (Hardcore Mode)"));
	Achievements::SetHardcoreActiveForTest(false);
}

// ---- Leaderboards window ----

TEST_F(AchievementsWindows, LeaderboardsListColumnsTabsAndEntries)
{
	StartTextures();
	FakeAchievementsScript::Game game = SampleGame();
	LoadGame(game);
	ASSERT_TRUE(Achievements::BuildLeaderboardList());
	const auto window = [] { Achievements::RenderLeaderboardsWindow(); };
	OverlayRecorder recorder;
	h.Frame(window);
	// One bucket: no headings; the read-only notice without hardcore.
	EXPECT_TRUE(Labels(h.Widgets(), WidgetKind::SectionHeadingButton).empty());
	EXPECT_TRUE(HasText(recorder.Records(), "This game has 2 leaderboards."));
	EXPECT_TRUE(HasText(recorder.Records(), "Submitting scores is disabled because hardcore mode is off. Leaderboards are read-only."));
	Achievements::SetHardcoreActiveForTest(true);
	// Needed for the check that follows: the notice from the frame without hardcore would
	// otherwise still be among the records.
	recorder.Clear();
	h.Frame(window);
	EXPECT_FALSE(HasText(recorder.Records(), "Submitting scores is disabled because hardcore mode is off. Leaderboards are read-only."));
	Achievements::SetHardcoreActiveForTest(false);

	LogCapture log;
	ASSERT_TRUE(h.Click("10", window));
	EXPECT_TRUE(log.contains("Achievements: Opening leaderboard 'High Score' (10)"));
	// The entries around the user arrive while the window services the downloader.
	ASSERT_TRUE(FramesUntil(window, [&] { return h.Find("alice") != nullptr; }));
	ASSERT_NE(h.Find("alice"), nullptr);
	ASSERT_NE(h.Find(WidgetKind::TopBarTab, "Show Nearby"), nullptr);
	EXPECT_EQ(h.Find(WidgetKind::TopBarTab, "Show Nearby")->amount, 1.0f);

	// The legend's columns from the large font.
	recorder.Clear();
	h.Frame(window);
	const Record* rank = TextRecord(recorder.Records(), "Rank");
	const Record* name = TextRecord(recorder.Records(), "Name");
	const Record* value = TextRecord(recorder.Records(), "Score");
	const Record* date = TextRecord(recorder.Records(), "Date Submitted");
	ASSERT_TRUE(rank && name && value && date);
	const ImFont* font = ImGuiFullscreen::SlotFont(ImGuiFullscreen::FontSlot::Large);
	const float size = ImGuiFullscreen::SlotSize(ImGuiFullscreen::FontSlot::Large);
	// The rank column has to hold either its own heading or a five-digit rank, whichever is wider
	// in the large font.
	const float rank_width = std::max(OverlayDrawing::MeasureText(font, size, "Rank").x, OverlayDrawing::MeasureText(font, size, "99999").x);
	const float name_width = OverlayDrawing::MeasureText(font, size, "WWWWWWWWWWWWWWWWWWWWWW").x;
	const float value_width = OverlayDrawing::MeasureText(font, size, "WWWWWWWWWWW").x;
	const float spacing = ImGuiFullscreen::LayoutScaled(20.0f);
	const float avatar = ImGuiFullscreen::SlotLineHeight(ImGuiFullscreen::FontSlot::Large);
	// Between the rank and the name lies the avatar, a square as high as a line of the large font,
	// with its own spacing. The distance therefore has two spacings, where the later columns have
	// one.
	EXPECT_FLOAT_EQ(name->position.x - rank->position.x, rank_width + avatar + 2 * spacing);
	EXPECT_FLOAT_EQ(value->position.x - name->position.x, name_width + spacing);
	EXPECT_FLOAT_EQ(date->position.x - value->position.x, value_width + spacing);
	// The user's own entry in yellow.
	const Record* own = TextRecord(recorder.Records(), "alice");
	ASSERT_NE(own, nullptr);
	EXPECT_EQ(own->colour, IM_COL32(255, 255, 0, 255));

	// Show Best: the pages come one by one, logged; a short page ends the loading row.
	ASSERT_TRUE(h.Click("Show Best", window));
	// With 20 entries to a page, player20 is the last row of the first one, so finding it means
	// the whole page has arrived.
	ASSERT_TRUE(FramesUntil(window, [&] { return h.Find("player20") != nullptr; }));
	// The next page is asked for only once the loading row scrolls into view.
	EXPECT_EQ(FakeAchievementsClient::Script().CallsNamed("FetchEntries").size(), 1u);
	// The wheel acts on what is under the mouse, so the pointer is placed over the entries first.
	h.MouseMove(640.0f, 600.0f);
	// Each round turns the wheel one step and then looks, until the loading row has come into view
	// and caused the second request.
	ASSERT_TRUE(FramesUntil(window, [&] {
		h.Wheel(-1.0f);
		return FakeAchievementsClient::Script().CallsNamed("FetchEntries").size() >= 2;
	}));
	// The second page has 5 entries, fewer than the 20 asked for, so once it arrives no further
	// loading row is drawn.
	ASSERT_TRUE(FramesUntil(window, [&] {
		h.Wheel(-1.0f);
		return h.Find("Loading...") == nullptr;
	}));
	EXPECT_EQ(h.Find("Loading..."), nullptr);
	EXPECT_TRUE(log.contains("Achievements: Fetching entries 1 to 21"));
	EXPECT_TRUE(log.contains("Achievements: Fetching entries 21 to 41"));
	EXPECT_NE(h.Find("player25"), nullptr);
	// Back to nearby and best again: both kept, nothing fetched again.
	const std::size_t fetches = FakeAchievementsClient::Script().CallsNamed("FetchEntries").size() +
								FakeAchievementsClient::Script().CallsNamed("FetchEntriesAroundUser").size();
	ASSERT_TRUE(h.Click("Show Nearby", window));
	h.Frame(window);
	EXPECT_NE(h.Find("alice"), nullptr);
	EXPECT_EQ(h.Find("player25"), nullptr);
	// The right arrow does what a click on the second tab does. The pages loaded earlier must be
	// back at once, and the total of both kinds of request must not have grown.
	h.Key(ImGuiCompat::Key::RightArrow, true);
	h.Frame(window);
	h.Key(ImGuiCompat::Key::RightArrow, false);
	h.Frame(window);
	EXPECT_NE(h.Find("player25"), nullptr);
	EXPECT_EQ(FakeAchievementsClient::Script().CallsNamed("FetchEntries").size() +
				  FakeAchievementsClient::Script().CallsNamed("FetchEntriesAroundUser").size(),
		fetches);

	// Keyboard footer of the entry view.
	std::string footer;
	h.SetFooterProbe([&] { footer = std::string(ImGuiFullscreen::CurrentFooterText().as_view()); });
	h.Frame(window);
	EXPECT_EQ(footer, "\xE2\x8F\xB4\xE2\x8F\xB6 Switch Rankings    \xE2\x8F\xB5\xE2\x8F\xB7 Change Selection    \xE2\x90\xAF Back");
}

TEST_F(AchievementsWindows, LeaderboardBackRestoresTheListAndAvatarsAreAskedForOnce)
{
	StartTextures();
	FakeAchievementsScript::Game game = SampleGame();
	game.leaderboards.clear();
	// Thirty boards make the list longer than the display. Ids 1000 to 1014 fall into the inactive
	// bucket and 1015 to 1029 into the active one, so row 1020 lies in the second bucket, well
	// below the start.
	for (std::uint32_t i = 0; i < 30; i++)
	{
		FakeAchievementsScript::Leaderboard board{1000 + i, "Board " + std::to_string(i), "Description", Client::LEADERBOARD_FORMAT_VALUE, ""};
		board.bucket = i < 15 ? Client::LEADERBOARD_BUCKET_INACTIVE : Client::LEADERBOARD_BUCKET_ACTIVE;
		game.leaderboards.push_back(board);
	}
	LoadGame(game);
	ASSERT_TRUE(Achievements::BuildLeaderboardList());
	FullscreenUI::SetMainWindow(FullscreenUI::MainWindowType::Leaderboards);
	const auto window = [] { Achievements::RenderLeaderboardsWindow(); };
	h.Frame(window);
	// Two buckets: headings.
	EXPECT_EQ(Labels(h.Widgets(), WidgetKind::SectionHeadingButton), (std::vector<std::string>{"Inactive", "Active"}));

	// Scroll down and open a row from further down the list.
	h.MouseMove(640.0f, 500.0f);
	// Scrolls in half steps until row 1020 is visible with its lower edge above 600. The row is
	// looked up afresh in every round because each frame records its widgets anew, and the count
	// of 50 keeps a list that does not scroll from looping for ever.
	for (int i = 0; i < 50 && !(h.Find("1020") && h.Find("1020")->visible && h.Find("1020")->rect.Max.y < 600.0f); i++)
	{
		h.Wheel(-0.5f);
		h.Frame(window);
	}
	// The list moved: its first row is out of view.
	ASSERT_NE(h.Find("1000"), nullptr);
	EXPECT_FALSE(h.Find("1000")->visible);
	const WidgetRecord* row = h.Find("1020");
	ASSERT_NE(row, nullptr);
	ASSERT_TRUE(row->visible);
	// Position and id are kept as values, to be compared with the row found after coming back.
	const float row_top = row->rect.Min.y;
	const ImGuiID row_id = row->id;
	// With the image address failing, each attempt to get an avatar leaves a line in the log, and
	// the attempts can be counted. It must be set before the entries arrive.
	FakeAchievementsClient::Script().image_url_result = Client::RESULT_INVALID_STATE;
	LogCapture log;
	ASSERT_TRUE(h.Click("1020", window));
	ASSERT_TRUE(FramesUntil(window, [&] { return h.Find("alice") != nullptr; }));
	ASSERT_NE(h.Find("alice"), nullptr);
	// If the avatar were asked for again on every frame, these five would add five more lines.
	for (int i = 0; i < 5; i++)
		h.Frame(window);
	// Each entry asked for its avatar once.
	EXPECT_EQ(Occurrences(log.text(), "OSD: Achievements error: rc_client_leaderboard_entry_get_user_image_url() for alice failed"), 1u)
		<< log.text();

	// Back: the list at its scroll offset with the opened row focused.
	h.Key(ImGuiCompat::Key::Escape, true);
	h.Frame(window);
	h.Key(ImGuiCompat::Key::Escape, false);
	h.Frame(window);
	// Two more frames give the list time to take back its scroll offset and its focus before it is
	// examined.
	h.Frame(window);
	h.Frame(window);
	ASSERT_EQ(h.Find("alice"), nullptr);
	row = h.Find("1020");
	ASSERT_NE(row, nullptr);
	EXPECT_TRUE(row->visible);
	EXPECT_EQ(FullscreenHarness::NavigationFocus(), row_id);

	// The row need not return to the exact pixel, since focusing it may move the list a little; it
	// must be within half a display of where it was.
	EXPECT_LT(std::abs(row->rect.Min.y - row_top), ImGui::GetIO().DisplaySize.y / 2);
	// A second back leaves the window.
	EXPECT_EQ(FullscreenUI::CurrentMainWindow(), FullscreenUI::MainWindowType::Leaderboards);
	h.Key(ImGuiCompat::Key::Escape, true);
	h.Frame(window);
	h.Key(ImGuiCompat::Key::Escape, false);
	h.Frame(window);
	EXPECT_EQ(FullscreenUI::CurrentMainWindow(), FullscreenUI::MainWindowType::None);
}

// ---- Screenshots: the frames rasterised, regions checked against the theme's colours ----

namespace
{
	// The colour over the black frame at that alpha, as the rasteriser blends it.
	ImU32 Over(const ImVec4& colour, float alpha)
	{
		const auto channel = [alpha](float v) { return static_cast<ImU32>(std::lround(std::clamp(v, 0.0f, 1.0f) * alpha * 255.0f)); };
		return IM_COL32(channel(colour.x), channel(colour.y), channel(colour.z), 255);
	}

	::testing::AssertionResult Near(std::uint32_t pixel, ImU32 expected)
	{
		for (int shift = 0; shift < 24; shift += 8)
		{
			const int a = static_cast<int>((pixel >> shift) & 0xFF);
			const int b = static_cast<int>((expected >> shift) & 0xFF);
			if (std::abs(a - b) > 3)
				return ::testing::AssertionFailure() << std::hex << "pixel " << pixel << " expected " << expected;
		}
		return ::testing::AssertionSuccess();
	}
} // namespace

TEST_F(AchievementsWindows, ScreenshotsOfTheWindowsAndTheOverlay)
{
	StartTextures();
	LoadGame(SampleGame());
	const ImGuiFullscreen::ThemeColours& theme = ImGuiFullscreen::Theme();
	const float scale = ImGuiFullscreen::LayoutScale();
	// Turns layout units into pixels, rounded up, so the sample points move with the layout scale.
	const auto at = [scale](float v) { return static_cast<std::uint32_t>(std::ceil(v * scale)); };

	// The achievements window: heading at 0.95, content at 0.8, the summary bar a quarter filled.
	ASSERT_TRUE(Achievements::BuildAchievementList());
	const auto achievements = [] { Achievements::RenderAchievementsWindow(); };
	h.Frame(achievements);
	RGBA8Image image = h.FrameImage(achievements);
	// The PNG is written to be looked at; the checks read the image in memory.
	FullscreenHarness::WritePng(image, "achievements-window.png");
	EXPECT_TRUE(Near(image.GetPixel(at(640), at(3)), Over(theme.UIBackgroundColor, 0.95f)));
	EXPECT_TRUE(Near(image.GetPixel(at(640), at(680)), Over(theme.UIBackgroundColor, 0.8f)));
	// Steps down through the heading in layout units: a gap of 10, the title line, 10, the summary
	// line, 10. The line heights come in pixels and are divided by the scale because at()
	// multiplies by it again.
	const float bar_top = 10.0f + ImGuiFullscreen::SlotLineHeight(ImGuiFullscreen::FontSlot::Large) / scale + 10.0f +
						  ImGuiFullscreen::SlotLineHeight(ImGuiFullscreen::FontSlot::Medium) / scale + 10.0f;
	// With 1 of 4 unlocked the bar is filled for a quarter of its width, so x = 110 lies in the
	// filled part and x = 1200 in the empty one. Ten units below its top edge the sample is clear
	// of the border.
	EXPECT_TRUE(Near(image.GetPixel(at(110), at(bar_top + 10)), Over(theme.UISecondaryColor, 1.0f)));
	EXPECT_TRUE(Near(image.GetPixel(at(1200), at(bar_top + 10)), Over(theme.UIPrimaryDarkColor, 1.0f)));
	Achievements::CloseListWindows();

	// The leaderboards window: the same panels.
	ASSERT_TRUE(Achievements::BuildLeaderboardList());
	const auto leaderboards = [] { Achievements::RenderLeaderboardsWindow(); };
	h.Frame(leaderboards);
	image = h.FrameImage(leaderboards);
	FullscreenHarness::WritePng(image, "leaderboards-window.png");
	EXPECT_TRUE(Near(image.GetPixel(at(640), at(3)), Over(theme.UIBackgroundColor, 0.95f)));
	EXPECT_TRUE(Near(image.GetPixel(at(640), at(650)), Over(theme.UIBackgroundColor, 0.8f)));
	Achievements::CloseListWindows();

	// The overlay: a tracker box at the top left, its fill 0.13 grey at half opacity, its
	// border 0.8 grey, and nothing beside it.
	CurrentConfig.Achievements.OverlayPosition = 0;
	RaiseTracker(Client::EVENT_LEADERBOARD_TRACKER_SHOW, 5, "1:23.45");
	const auto overlay = [] { Achievements::RenderIndicatorOverlay(); };
	// Half a second is longer than the 0.1 second fade-in, so the image taken next shows the
	// tracker at full opacity.
	h.Frame(overlay, 0.5);
	image = h.FrameImage(overlay);
	FullscreenHarness::WritePng(image, "indicator-overlay.png");
	const std::uint32_t margin = at(10.0f);
	// Three pixels in from the corner is inside the border, where the fill of 17 shows. The next
	// check samples the top border itself, a little along from the corner, and expects 0.8 * 255 =
	// 204.
	EXPECT_TRUE(Near(image.GetPixel(margin + 3, margin + 3), Over(ImVec4(0.13f, 0.13f, 0.13f, 1.0f), 0.5f)));
	EXPECT_TRUE(Near(image.GetPixel(margin + 10, margin), Over(ImVec4(0.8f, 0.8f, 0.8f, 1.0f), 1.0f)));
	// The middle of the display must be untouched, so it is compared exactly, alpha included, with
	// opaque black.
	EXPECT_EQ(image.GetPixel(at(640), at(360)), 0xFF000000u);
}
