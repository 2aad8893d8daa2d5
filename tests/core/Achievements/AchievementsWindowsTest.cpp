// The achievements front's windows over the scripted client: the list data, the indicator
// overlay and the pause-menu box, the achievements window with its subsets sidebar and the
// leaderboards window, drawn by the full-screen layer's headless harness on its fake clock, with
// requests carried by the front's downloader to a server on 127.0.0.1.

#include "core/Achievements/Achievements.h"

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
#include "core/ImGui/FullscreenUI.h"
#include "core/ImGui/ImGuiCompat.h"
#include "core/ImGui/OverlayDrawing.h"

#include "AchievementsFrontRig.h"
#include "FakeAchievementsClient.h"
#include "FullscreenHarness.h"
#include "ImGuiTestSupport.h"
#include "LocalHttpServer.h"
#include "LogCapture.h"
#include "TempDir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <cmath>
#include <mutex>
#include <string>
#include <vector>

using namespace kvex::test;
using ImGuiFullscreen::WidgetKind;
using Client = AchievementsClient;
using Record = OverlayDrawing::Record;

namespace
{
	constexpr std::uint32_t GAME_ID = 77;
	constexpr const char* WHITE_SVG =
		R"(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 10 10"><rect width="10" height="10" fill="#FFFFFF"/></svg>)";

	FakeAchievementsScript::Game SampleGame()
	{
		FakeAchievementsScript::Game game;
		game.id = GAME_ID;
		game.title = "Ostravelle";
		game.badge_name = "1234";
		game.badge_url = "/Images/1234.png";
		using A = FakeAchievementsScript::Achievement;
		A first{1, "First Steps", "Walk a little", "5001", 1};
		first.state = Client::ACHIEVEMENT_STATE_UNLOCKED;
		first.unlock_time = 1'700'000'000;
		game.achievements.push_back(first);
		A nothing{2, "Nothing Much", "Worth nothing", "5002", 0};
		game.achievements.push_back(nothing);
		A measured{3, "Collector", "Collect 10 gems", "5003", 10};
		measured.measured_progress = "3/10";
		measured.measured_percent = 30.0f;
		measured.type = Client::ACHIEVEMENT_TYPE_MISSABLE;
		game.achievements.push_back(measured);
		A finale{4, "Finale", "Win", "5004", 25};
		finale.type = Client::ACHIEVEMENT_TYPE_WIN;
		game.achievements.push_back(finale);
		game.leaderboards.push_back({9, "Fastest Lap", "Race time", Client::LEADERBOARD_FORMAT_TIME, ""});
		game.leaderboards.push_back({10, "High Score", "Points", Client::LEADERBOARD_FORMAT_SCORE, ""});
		game.summary.num_core_achievements = 4;
		game.summary.num_unlocked_achievements = 1;
		game.summary.points_core = 36;
		game.summary.points_unlocked = 1;
		for (int i = 1; i <= 25; i++)
			game.entries.emplace_back(i == 3 ? "alice" : "player" + std::to_string(i), std::to_string(1000 - i));
		return game;
	}

	class AchievementsWindows : public testing::Test
	{
	protected:
		void SetUp() override
		{
			FakeAchievementsClient::ResetScript();
			FakeAchievementsScript& script = FakeAchievementsClient::Script();
			script.default_host = m_server.Url("");
			script.users.push_back({"alice", "Alice A", "secret", "tok-alice", 120, 30, 2});
			Achievements::SetClientMakerForTest(&FakeAchievementsClient::Create);
			Host::Internal::SetServiceObserver([this](const Host::Internal::ServiceCall& call) {
				std::lock_guard lock(m_callsMutex);
				m_calls.push_back(call);
			});
			ImGuiFullscreen::ApplyTheme("Dark");
		}

		void TearDown() override
		{
			Achievements::Shutdown(false);
			Achievements::SetClientMakerForTest(nullptr);
			Achievements::SetDownloaderMakerForTest(nullptr);
			Host::Internal::SetServiceObserver(nullptr);
		}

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

		void LoadGame(const FakeAchievementsScript::Game& game)
		{
			ASSERT_TRUE(Achievements::Initialize());
			Error error;
			ASSERT_TRUE(Achievements::LoginWithPassword("alice", "secret", &error));
			const std::string hash = m_rig.RunGameElf("GAME.ELF");
			FakeAchievementsClient::Script().games[hash] = game;
			Achievements::OnGameChanged(0x1234, 0x5678);
			ASSERT_TRUE(PumpAchievementsUntil([] { return Achievements::GameLoaded(); }));
		}

		void StartTextures()
		{
			const std::string placeholder = m_images.file("placeholder.svg");
			ASSERT_TRUE(FileSystem::WriteWholeFile(placeholder, WHITE_SVG, std::strlen(WHITE_SVG)));
			ASSERT_TRUE(ImGuiFullscreen::Startup(placeholder.c_str()));
		}

		static std::vector<std::string>& Calls() { return FakeAchievementsClient::Script().calls; }

		static std::vector<std::string> CallsSince(std::size_t from)
		{
			const std::vector<std::string>& calls = Calls();
			return std::vector<std::string>(calls.begin() + static_cast<std::ptrdiff_t>(std::min(from, calls.size())), calls.end());
		}

		void RaiseChallenge(std::uint32_t id, bool show)
		{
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
			event.type = type;
			event.achievement = client->AchievementOf(id);
			client->RaiseEvent(event);
		}

		// The records of one overlay frame.
		std::vector<Record> OverlayFrame(double seconds = FullscreenHarness::FrameSeconds)
		{
			OverlayRecorder recorder;
			h.Frame([] { Achievements::RenderIndicatorOverlay(); }, seconds);
			return recorder.Records();
		}

		static std::vector<Record> OfKind(const std::vector<Record>& records, Record::Kind kind)
		{
			std::vector<Record> out;
			std::copy_if(records.begin(), records.end(), std::back_inserter(out), [kind](const Record& r) { return r.kind == kind; });
			return out;
		}

		// The harness and the rig each install a base settings layer: the rig's is the one in use
		// while both live, the harness's again after the rig.
		struct BaseLayerHandOver
		{
			FullscreenHarness& harness;
			explicit BaseLayerHandOver(FullscreenHarness& h)
				: harness(h)
			{
				const auto lock = Host::LockSettings();
				Host::Internal::SetBaseSettingsLayer(nullptr);
			}
			~BaseLayerHandOver()
			{
				const auto lock = Host::LockSettings();
				Host::Internal::SetBaseSettingsLayer(&harness.BaseLayer());
			}
		};

		FullscreenHarness h;
		BaseLayerHandOver m_handOver{h};
		AchievementsFrontRig m_rig;
		TempDir m_images;
		std::mutex m_callsMutex;
		std::vector<Host::Internal::ServiceCall> m_calls;
		LocalHttpServer m_server{[](const HttpRequestSeen& request, HttpConnection& connection) {
			connection.Respond(HttpResponse(200, "image/png", "PNG:" + request.target));
		}};
	};

	float Alpha(ImU32 colour)
	{
		return static_cast<float>((colour >> IM_COL32_A_SHIFT) & 0xFF) / 255.0f;
	}
} // namespace

// ---- What remains of the front's lifecycle ----

TEST_F(AchievementsWindows, DownloaderCreationFailureIsReportedAndMakesNoClient)
{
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
		const float anchor = height * c.vertical + (c.vertical < 0.5f ? spacing : -spacing);
		if (c.direction > 0.0f)
			EXPECT_FLOAT_EQ(box.Min.y, anchor);
		else
			EXPECT_FLOAT_EQ(box.Max.y, anchor);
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
		EXPECT_FALSE(Achievements::BuildAchievementList());
		EXPECT_TRUE(log.contains("Achievements: rc_client_create_subset_list() returned null")) << log.text();
		EXPECT_TRUE(log.contains("Achievements: rc_client_create_achievement_list() returned null")) << log.text();
		EXPECT_FALSE(Achievements::BuildLeaderboardList());
		EXPECT_TRUE(log.contains("Achievements: rc_client_create_leaderboard_list() returned null")) << log.text();
	}
	Achievements::Shutdown(false);

	LoadGame(SampleGame());
	ASSERT_TRUE(Achievements::BuildAchievementList());
	EXPECT_EQ(FakeAchievementsClient::Script().CallsNamed("CreateAchievementList"), std::vector<std::string>{"CreateAchievementList 3 1"});
	ASSERT_TRUE(Achievements::BuildLeaderboardList());
	EXPECT_EQ(FakeAchievementsClient::Script().CallsNamed("CreateLeaderboardList"), std::vector<std::string>{"CreateLeaderboardList 1"});

	// Closing drops both lists once; a second close finds nothing to destroy.
	std::size_t mark = Calls().size();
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

TEST_F(AchievementsWindows, EntriesAreDroppedLastPageFirstAndAFailedDownloadReturnsToTheList)
{
	LoadGame(SampleGame());
	ASSERT_TRUE(Achievements::BuildLeaderboardList());
	auto lock = Achievements::AcquireLock();
	const Client* client = FakeAchievementsClient::Current();
	ASSERT_NE(client, nullptr);
	const Client::Leaderboard* board = FakeAchievementsClient::Current()->LeaderboardOf(10);

	LogCapture log;
	Achievements::OpenLeaderboard(board);
	EXPECT_TRUE(log.contains("Achievements: Opening leaderboard 'High Score' (10)"));
	EXPECT_EQ(FakeAchievementsClient::Script().CallsNamed("FetchEntriesAroundUser"), std::vector<std::string>{"FetchEntriesAroundUser 10 10"});
	const auto settled = [] { return FakeAchievementsClient::Current()->PendingOperations() == 0; };
	// One request at a time.
	EXPECT_FALSE(Achievements::FetchNextLeaderboardPage());
	ASSERT_TRUE(PumpAchievementsUntil(settled));
	// The first page is full (20 entries), the second short (5): the leaderboard ends there and
	// nothing more is asked for.
	ASSERT_TRUE(Achievements::FetchNextLeaderboardPage());
	EXPECT_TRUE(log.contains("Achievements: Fetching entries 1 to 21"));
	ASSERT_TRUE(PumpAchievementsUntil(settled));
	ASSERT_TRUE(Achievements::FetchNextLeaderboardPage());
	EXPECT_TRUE(log.contains("Achievements: Fetching entries 21 to 41"));
	ASSERT_TRUE(PumpAchievementsUntil(settled));
	EXPECT_FALSE(Achievements::FetchNextLeaderboardPage());
	EXPECT_EQ(FakeAchievementsClient::Script().CallsNamed("FetchEntries"),
		(std::vector<std::string>{"FetchEntries 10 1 20", "FetchEntries 10 21 20"}));

	// Dropping: the pages last first, then the entries around the user.
	const std::size_t mark = Calls().size();
	Achievements::DropLeaderboardEntries();
	EXPECT_EQ(CallsSince(mark), (std::vector<std::string>{"DestroyLeaderboardEntryList 21", "DestroyLeaderboardEntryList 1",
									"DestroyLeaderboardEntryList 1"}));

	// A failed download posts the notice and forgets the open leaderboard.
	Achievements::OpenLeaderboard(board);
	FakeAchievementsClient::Script().entries_error = "Service unavailable";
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
	const float badge = ImGuiFullscreen::LayoutScaled(50.0f);
	const ImVec2 display = ImGui::GetIO().DisplaySize;

	struct Case
	{
		std::uint8_t position;
		float x, y; // the first badge's top-left corner
		float step; // towards the next badge
	};
	const Case cases[] = {
		{0, margin, margin, 1.0f},
		{2, display.x - margin - badge, margin, -1.0f},
		{4, display.x / 2 - badge / 2, display.y / 2 - badge / 2, 1.0f},
		{5, display.x - margin - badge, display.y / 2 - badge / 2, -1.0f},
		{8, display.x - margin - badge, display.y - margin - badge, -1.0f},
	};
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
	EXPECT_FLOAT_EQ(boxes[0].max.y, display.y - margin - badge - margin);
	EXPECT_FLOAT_EQ(boxes[0].max.x, display.x - margin);
	EXPECT_FLOAT_EQ(boxes[0].max.y - boxes[0].position.y, badge + 2 * margin);

	// Fades on the fake clock: in over 0.1 s, out over 0.5 s, then removed with a log line.
	LogCapture removals;
	RaiseProgress(Client::EVENT_ACHIEVEMENT_PROGRESS_INDICATOR_HIDE, 3);
	RaiseChallenge(1, false);
	frame = OverlayFrame(0.25);
	ASSERT_EQ(OfKind(frame, Record::Kind::Image).size(), 4u);
	// Just hidden: the fade-out begins at full opacity.
	EXPECT_NEAR(Alpha(OfKind(frame, Record::Kind::Image)[0].colour), 1.0f, 0.01f);
	frame = OverlayFrame(0.3);
	EXPECT_NEAR(Alpha(OfKind(frame, Record::Kind::Image)[0].colour), 0.5f, 0.01f);
	// Shown again before it faded: it keeps its place (first) and fades in from its restart.
	RaiseChallenge(1, true);
	frame = OverlayFrame(0.05);
	EXPECT_NEAR(Alpha(OfKind(frame, Record::Kind::Image)[0].colour), 0.0f, 0.01f);
	frame = OverlayFrame();
	EXPECT_NEAR(Alpha(OfKind(frame, Record::Kind::Image)[0].colour), 0.5f, 0.01f);
	EXPECT_FLOAT_EQ(OfKind(frame, Record::Kind::Image)[0].position.x, display.x - margin - badge);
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
	{
		auto lock = Achievements::AcquireLock();
		FakeAchievementsClient::Current()->UnloadGame();
	}
	CurrentConfig.Achievements.LBOverlays = false;
	EXPECT_TRUE(OverlayFrame(1.0).empty());
	CurrentConfig.Achievements.LBOverlays = true;
	LogCapture log;
	OverlayFrame();
	EXPECT_TRUE(log.contains("Achievements: Remove tracker indicator")) << log.text();
}

TEST_F(AchievementsWindows, PauseMenuBoxListsChallengesAndCutsLongTitles)
{
	StartTextures();
	FakeAchievementsScript::Game game = SampleGame();
	game.achievements[1].title = std::string(200, 'W');
	LoadGame(game);
	{
		OverlayRecorder recorder;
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
		ImGui::SetNextWindowPos(ImVec2(0, 0));
		ImGui::Begin("pause");
		Achievements::RenderPauseMenuInfo();
		ImGui::End();
	});
	const std::vector<Record> boxes = OfKind(recorder.Records(), Record::Kind::FilledBox);
	ASSERT_EQ(boxes.size(), 1u);
	EXPECT_EQ(boxes[0].colour, 0xC8212121u);
	const float margin = ImGuiFullscreen::LayoutScaled(10.0f);
	const float badge = ImGuiFullscreen::LayoutScaled(26.0f);
	const float text_width = ImGuiFullscreen::LayoutScaled(300.0f);
	const float heading = std::ceil(ImGuiFullscreen::SlotSize(ImGuiFullscreen::FontSlot::Medium));
	EXPECT_FLOAT_EQ(boxes[0].max.x, ImGui::GetIO().DisplaySize.x - margin);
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
	EXPECT_LE(OverlayDrawing::MeasureText(font, size, shown).x, text_width - margin);
	EXPECT_GT(OverlayDrawing::MeasureText(font, size, shown + "W").x, text_width - margin);
}
