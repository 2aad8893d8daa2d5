// The front end over a real achievements client (the scripted one, its requests carried to a
// server on 127.0.0.1): the achievements and leaderboards windows pause the machine once and
// resume it on leaving, and the pause menu's "Achievements" row follows the game's content.
#include "FullscreenUITestFixture.h"

#include "AchievementsFrontRig.h"
#include "FakeAchievementsClient.h"
#include "LocalHttpServer.h"

#include "common/Error.h"
#include "core/Achievements/Achievements.h"
#include "core/Config/DataFolders.h"
#include "core/ImGui/Fullscreen/ImGuiFullscreenWidgets.h"

using namespace kvex::test;
using ImGuiFullscreen::WidgetKind;

namespace
{
	using Client = AchievementsClient;

	FakeAchievementsScript::Game GameWith(std::uint32_t achievements, std::uint32_t leaderboards)
	{
		FakeAchievementsScript::Game game;
		game.id = 77;
		game.title = "Ostravelle";
		for (std::uint32_t i = 1; i <= achievements; i++)
		{
			FakeAchievementsScript::Achievement a;
			a.id = i;
			a.title = "Step " + std::to_string(i);
			a.points = 5;
			game.achievements.push_back(a);
		}
		for (std::uint32_t i = 1; i <= leaderboards; i++)
			game.leaderboards.push_back({100 + i, "Board " + std::to_string(i), "Points", Client::LEADERBOARD_FORMAT_SCORE, ""});
		game.summary.num_core_achievements = achievements;
		return game;
	}

	class FullscreenUIAchievementsTest : public FullscreenUITest
	{
	protected:
		FullscreenUIAchievementsTest()
		{
			FakeAchievementsClient::ResetScript();
			FakeAchievementsScript& script = FakeAchievementsClient::Script();
			script.default_host = m_server.Url("");
			script.users.push_back({"alice", "Alice A", "secret", "tok-alice", 120, 30, 0});
			Achievements::SetClientMakerForTest(&FakeAchievementsClient::Create);
			// The rig points the resources at its own folder; the front end needs the staged ones.
			DataFolders::Resources = m_stagedResources;
		}
		~FullscreenUIAchievementsTest() override
		{
			Achievements::Shutdown(false);
			Achievements::SetClientMakerForTest(nullptr);
			S().mainWindow = Win::None;
			S().pauseSubMenu = 0;
			S().pauseMenuWasOpen = false;
			S().pausedOnMenuOpen = false;
		}

		// A running machine with the game loaded by a fresh client; the front end started over it.
		void LoadGame(const FakeAchievementsScript::Game& game, const std::string& elfName = "GAME.ELF")
		{
			if (Achievements::HasClient())
				Achievements::Shutdown(false);
			// The game runs before the client starts, which identifies it.
			const std::string hash = m_rig.RunGameElf(elfName);
			FakeAchievementsClient::Script().games[hash] = game;
			ASSERT_TRUE(Achievements::Initialize());
			Error error;
			ASSERT_TRUE(Achievements::LoginWithPassword("alice", "secret", &error)) << error.GetDescription();
			Achievements::OnGameChanged(0x1234, 0x5678);
			ASSERT_TRUE(PumpAchievementsUntil([&hash] {
				const auto lock = Achievements::AcquireLock();
				return Achievements::GameLoaded() && Achievements::GameHash() == hash;
			}));
			host.RunGsTasks();
			if (!FullscreenUI::IsRunning())
				Start();
		}

		// Runs the CPU-thread work; answers how many pause or resume requests it held and puts
		// the machine in the state the last one asked for.
		std::uint32_t RunPauseRequests(bool* lastPause)
		{
			const std::uint32_t before = VMManager::PauseRequests().count;
			host.RunCpuTasks();
			const std::uint32_t requests = VMManager::PauseRequests().count - before;
			*lastPause = VMManager::PauseRequests().last_pause;
			if (requests != 0)
				SetVM(*lastPause ? VMState::Paused : VMState::Running);
			return requests;
		}

		BaseLayerHandOver m_handOver{h};
		std::string m_stagedResources = DataFolders::Resources;
		AchievementsFrontRig m_rig;
		LocalHttpServer m_server{[](const HttpRequestSeen& request, HttpConnection& connection) {
			connection.Respond(HttpResponse(200, "image/png", "PNG:" + request.target));
		}};
	};
} // namespace

TEST_F(FullscreenUIAchievementsTest, TheWindowsPauseOnceAndResumeWhenLeft)
{
	LoadGame(GameWith(3, 2));
	ASSERT_TRUE(Achievements::GameHasAchievements() && Achievements::GameHasLeaderboards());
	bool lastPause = false;

	// From the running game: the achievements window and one pause.
	EXPECT_TRUE(FullscreenUI::OpenAchievementsWindow());
	EXPECT_EQ(Window(), Win::None) << "the window opens on the GS thread";
	h.Frame();
	EXPECT_EQ(Window(), Win::Achievements);
	EXPECT_EQ(RunPauseRequests(&lastPause), 1u);
	EXPECT_TRUE(lastPause);

	// The leaderboards hotkey from the achievements window: no second pause, and the machine
	// still resumes when the window is left.
	EXPECT_TRUE(FullscreenUI::OpenLeaderboardsWindow());
	h.Frame();
	EXPECT_EQ(Window(), Win::Leaderboards);
	EXPECT_EQ(RunPauseRequests(&lastPause), 0u);
	FullscreenUI::BackToPreviousScreen();
	EXPECT_EQ(Window(), Win::None);
	EXPECT_EQ(RunPauseRequests(&lastPause), 1u);
	EXPECT_FALSE(lastPause) << "left as it was found: running";

	// Both hotkeys before the CPU thread got to the first pause: still one pause.
	FullscreenUI::OpenAchievementsWindow();
	FullscreenUI::OpenLeaderboardsWindow();
	h.Frame();
	EXPECT_EQ(Window(), Win::Leaderboards);
	EXPECT_EQ(RunPauseRequests(&lastPause), 1u);
	FullscreenUI::BackToPreviousScreen();
	EXPECT_EQ(RunPauseRequests(&lastPause), 1u);
	EXPECT_FALSE(lastPause);

	// From the pause menu, which paused already: no pause, and back leads to the menu.
	FullscreenUI::OpenPauseMenu();
	h.Frame();
	ASSERT_EQ(Window(), Win::PauseMenu);
	EXPECT_EQ(RunPauseRequests(&lastPause), 1u);
	FullscreenUI::OpenAchievementsWindow();
	h.Frame();
	EXPECT_EQ(Window(), Win::Achievements);
	EXPECT_EQ(RunPauseRequests(&lastPause), 0u);
	FullscreenUI::BackToPreviousScreen();
	EXPECT_EQ(Window(), Win::PauseMenu);
	FullscreenUI::ClosePauseMenu();
	EXPECT_EQ(RunPauseRequests(&lastPause), 1u);
	EXPECT_FALSE(lastPause);

	// A machine that was paused before stays paused.
	SetVM(VMState::Paused);
	FullscreenUI::OpenLeaderboardsWindow();
	h.Frame();
	EXPECT_EQ(Window(), Win::Leaderboards);
	FullscreenUI::BackToPreviousScreen();
	EXPECT_EQ(RunPauseRequests(&lastPause), 0u);
}

TEST_F(FullscreenUIAchievementsTest, PauseMenuAchievementsRowFollowsTheGamesContent)
{
	struct Row
	{
		const char* name;
		std::uint32_t achievements;
		std::uint32_t leaderboards;
		bool enabled;
		// A chevron and the sub-menu, or the achievements window at once.
		bool subMenu;
	};
	const Row rows[] = {
		{"both", 3, 2, true, true},
		{"achievements only", 3, 0, true, false},
		{"leaderboards only", 0, 2, true, true},
		{"neither", 0, 0, false, false},
	};
	const std::string label = "\uF091 Achievements";
	int game = 0;
	for (const Row& row : rows)
	{
		SCOPED_TRACE(row.name);
		LoadGame(GameWith(row.achievements, row.leaderboards), "GAME" + std::to_string(game++) + ".ELF");
		SetVM(VMState::Paused);
		S().pausedOnMenuOpen = true;
		S().pauseMenuWasOpen = true;
		S().pauseSubMenu = 0;
		FullscreenUI::SetCurrentGameInfo("/games/a.iso", "SLUS-20104", "A", 0x1234u, 0x1234u);
		FullscreenUI::SwitchToMainWindow(Win::PauseMenu);
		h.Frame();
		h.Frame();
		const WidgetRecord* widget = h.Find(WidgetKind::RowButton, label);
		ASSERT_NE(widget, nullptr);
		EXPECT_EQ(widget->enabled, row.enabled);
		EXPECT_EQ(widget->value, row.subMenu ? "\uF054" : "");
		if (!row.enabled)
			continue;
		ASSERT_TRUE(h.Click(label, {}));
		if (row.subMenu)
		{
			EXPECT_EQ(S().pauseSubMenu, 2u);
			EXPECT_EQ(Window(), Win::PauseMenu);
		}
		else
		{
			h.Frame();
			EXPECT_EQ(Window(), Win::Achievements);
		}
		EXPECT_EQ(host.CpuTaskCount(), 0u) << "the pause menu paused already";
	}
}
