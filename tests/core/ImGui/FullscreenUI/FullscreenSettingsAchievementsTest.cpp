// The achievements page and the login window over the achievements front with its scripted client:
// requests go through the front's downloader to a server on 127.0.0.1, the settings and the
// credentials file live in the rig's temporary folder, and the test plays the CPU and GS threads.
// What the user sees is read from the widget log, the dialogs and the host-service record.

#include "FullscreenSettingsPageFixture.h"

#include "common/Error.h"
#include "common/FileSystem.h"
#include "common/Path.h"
#include "core/Achievements/Achievements.h"
#include "core/Config/LayeredSettingsInterface.h"
#include "core/HostServiceSeams.h"
#include "core/ImGui/FullscreenUI/FullscreenUI.h"
#include "core/ImGui/FullscreenUI/Settings/FullscreenUIAchievements.h"
#include "core/VMManager/VMManager.h"

#include "AchievementsFrontRig.h"
#include "FakeAchievementsClient.h"
#include "FreshProcess.h"
#include "HostServiceRecorder.h"
#include "LocalHttpServer.h"
#include "VmTestHost.h"

#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <limits>
#include <mutex>
#include <thread>

using namespace kvex::test;
using ImGuiFullscreen::WidgetKind;

namespace
{
	constexpr const char* kSection = "Achievements";
	// Buttons are looked up and clicked by their full label, so the glyph and the space are part
	// of the match. The dialog checks below compare against the same constants.
	constexpr const char* kYes = "\uF00C Yes";
	constexpr const char* kNo = "\uF00D No";
	constexpr const char* kEnable = "\uF091 Enable Achievements";
	constexpr const char* kHardcore = "\u23B5 Enable Hardcore Mode";
	constexpr const char* kResetQuestion =
		"Hardcore mode will not be enabled until the system is reset. Do you want to reset the system now?";
	constexpr std::uint32_t kGameId = 77;
	// A white square that parses as a real SVG. Tests write it out both as the layer's placeholder
	// and as the content of an avatar file, where any image that renders will do.
	constexpr const char* kPlaceholderSvg =
		R"(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 10 10"><rect width="10" height="10" fill="#FFFFFF"/></svg>)";

	// Nothing here starts the achievements front: the constructor only prepares the script and the
	// client maker. A test that needs a client calls Achievements::Initialize itself or goes
	// through LoadGame, and the rest see the page and the window without one.
	class FullscreenAchievementsTest : public FullscreenSettingsPageTest
	{
	protected:
		FullscreenAchievementsTest()
		{
			// The script is shared static state, so it is emptied before this test's host and user
			// go in. Otherwise users and games from an earlier test would still be there.
			FakeAchievementsClient::ResetScript();
			FakeAchievementsScript& script = FakeAchievementsClient::Script();
			script.default_host = m_server.Url("");
			// The password "secret" and the token "tok-alice" are what the login tests rely on:
			// the first must be typed to succeed, the second must then turn up in the credentials
			// file.
			script.users.push_back({"alice", "Alice A", "secret", "tok-alice", 120, 30, 2});
			Achievements::SetClientMakerForTest(&FakeAchievementsClient::Create);
		}

		// The destructor body runs before the members are destroyed, so the harness, the rig and
		// the server are still alive while the window closes and the front shuts down. The client
		// maker is removed after Shutdown, which leaves no fake client for later tests.
		~FullscreenAchievementsTest() override
		{
			ImGuiFullscreen::CloseMessageDialog();
			FullscreenUI::State().achievementsLoginOpen = false;
			// Back input closes the window and empties its fields for the next test.
			h.Key(ImGuiCompat::Key::Escape, true);
			h.Frame(Login());
			h.Key(ImGuiCompat::Key::Escape, false);
			h.Frame(Login());
			Achievements::Shutdown(false);
			Achievements::SetClientMakerForTest(nullptr);
		}

		static std::function<void()> Login()
		{
			// Wraps the draw call as a frame body, so the harness can run the login window alone,
			// without the settings page around it.
			return [] { FullscreenUI::DrawAchievementsLoginWindow(); };
		}
		static std::function<void()> AchievementsPage() { return Page(&FullscreenUI::DrawAchievementsSettingsPage); }

		// Both accessors hand out raw pointers into the rig, which keeps ownership. Settings is
		// the base layer, while the token lives in the separate credentials store, and tests check
		// the two independently.
		SettingsInterface* Settings() { return &m_rig.base; }
		SettingsInterface* Credentials() { return m_rig.credentials.get(); }

		std::vector<Host::Internal::ServiceCall> Calls(std::string_view service)
		{
			// The matching calls are copied out, so a result stays valid after ClearCalls or after
			// further calls are recorded.
			std::vector<Host::Internal::ServiceCall> out;
			for (const Host::Internal::ServiceCall& call : m_recorder.Calls())
			{
				if (call.service == service)
					out.push_back(call);
			}
			return out;
		}

		// A game with one achievement (so with content) loaded for the logged-in user, on a VM that runs.
		void LoadGame(std::string richPresence = {})
		{
			// A failed assertion in this helper returns from the helper alone. The calling test
			// carries on, and its later expectations then fail as well.
			ASSERT_TRUE(Achievements::Initialize());
			Error error;
			ASSERT_TRUE(Achievements::LoginWithPassword("alice", "secret", &error)) << error.GetDescription();
			FakeAchievementsScript::Game game;
			game.id = kGameId;
			game.title = "Ostravelle";
			FakeAchievementsScript::Achievement first;
			first.id = 1;
			first.title = "First Steps";
			first.points = 5;
			game.achievements.push_back(first);
			game.rich_presence = std::move(richPresence);
			// The script entry is keyed by what RunGameElf returns for the started ELF. It has to
			// be in place before OnGameChanged, because that call sets off the lookup.
			FakeAchievementsClient::Script().games[m_rig.RunGameElf("GAME.ELF")] = game;
			Achievements::OnGameChanged(0x1234, 0x5678);
			// Loading does not finish inside OnGameChanged, so the front is pumped until it
			// reports the game. Callers can count on a loaded game once this has passed.
			ASSERT_TRUE(PumpAchievementsUntil([] { return Achievements::GameLoaded(); }));
		}

		// The brief message of the next frame ("" when none).
		std::string Toast(const std::function<void()>& body)
		{
			// Draws exactly one frame and reads the log of that frame, so a message shown only
			// earlier is missed. If several are up, the first one recorded is returned.
			h.Frame(body);
			for (const WidgetRecord& record : h.Widgets())
			{
				if (record.kind == WidgetKind::BriefMessage)
					return record.summary;
			}
			return {};
		}

		std::string DialogTitle() { return ImGuiFullscreen::MessageDialogForTest().title; }

		void Back(const std::function<void()>& body)
		{
			// Press and release get a frame each. The window sees a fresh key press, and the key
			// is up again before the next input.
			h.Key(ImGuiCompat::Key::Escape, true);
			h.Frame(body);
			h.Key(ImGuiCompat::Key::Escape, false);
			h.Frame(body);
		}

		// Types into the login window's field with that hint.
		void Type(const char* hint, const char* text, const std::function<void()>& body)
		{
			// The click gives the field the keyboard focus, without which the text would go
			// nowhere. The frames after it let the typed characters reach the field before the
			// caller reads lengths or presses a button.
			ASSERT_TRUE(h.Click(hint, body)) << hint;
			h.Text(text);
			h.Frame(body);
			h.Frame(body);
		}

		void ClearCalls()
		{
			// The recorder is private to the fixture, so tests reset it through here. They do so
			// between cases to make Calls count from a known point.
			m_recorder.Clear();
		}

		// Members are built in this order and destroyed in reverse, so the hand-over exists before
		// the rig is set up and outlasts it. The server and the rig are also ready by the time the
		// constructor body fills in the script.
		BaseLayerHandOver m_handOver{h};
		AchievementsFrontRig m_rig;
		// Every request gets status 200 and a body naming its target, so "/x" yields "PNG:/x".
		// That is not decodable image data, which is why the avatar test writes its own file.
		LocalHttpServer m_server{[](const HttpRequestSeen& request, HttpConnection& connection) {
			connection.Respond(HttpResponse(200, "image/png", "PNG:" + request.target));
		}};
		VmTestHost m_host;

	private:
		HostServiceRecorder m_recorder;
	};
} // namespace

TEST_F(FullscreenAchievementsTest, TheIntegrationPathLeavesOneDisabledRow)
{
	// MarkRAIntegrationInUse changes state for the whole process and this test has no call to undo
	// it. Running in a process of its own keeps the other tests on the built-in path.
	KVEX_TEST_IN_FRESH_PROCESS({});
	Store(Settings(), kSection, "Enabled", "true");
	Achievements::MarkRAIntegrationInUse();
	h.Frame(AchievementsPage());
	std::vector<std::string> labels;
	for (const WidgetRecord& record : h.Widgets())
	{
		// Only widgets in windows with "page" in their name are collected, so the comparison below
		// is about the page's rows and not about other windows in the frame.
		if (record.window.find("page") != std::string::npos)
			labels.push_back(record.label);
	}
	EXPECT_EQ(labels,
		(std::vector<std::string>{"\uF05E RAIntegration is being used instead of the built-in achievements implementation."}));
	// The expectation above does not stop the test, so the list may be empty here, and indexing an
	// empty vector would be undefined.
	EXPECT_FALSE(Row(labels.empty() ? "" : labels[0]).enabled);
}

TEST_F(FullscreenAchievementsTest, LoginTimestampsReadTheirLeadingDigits)
{
	struct Case
	{
		const char* text;
		std::uint64_t seconds;
	};
	// Reading starts at the first character and stops at the first non-digit, so "123abc" gives
	// 123, while a leading space or minus sign gives 0. The largest 64-bit value,
	// 18446744073709551615, is accepted; one more overflows and gives 0 instead of wrapping or
	// being clamped, with or without trailing text.
	const Case cases[] = {{"1700000000", 1700000000}, {"123abc", 123}, {"42 ", 42}, {"abc", 0}, {"", 0}, {"-5", 0},
		{" 5", 0}, {"18446744073709551615", std::numeric_limits<std::uint64_t>::max()}, {"18446744073709551616", 0},
		{"99999999999999999999x", 0}};
	for (const Case& c : cases)
		EXPECT_EQ(FullscreenUI::ParseLoginTimestamp(c.text), c.seconds) << c.text;
}

TEST_F(FullscreenAchievementsTest, AccountRowsFollowTheTokenAndTheStoredName)
{
	const auto body = AchievementsPage();
	// Logged out: no credentials token.
	h.Frame(body);
	EXPECT_FALSE(Row("\uF007 Not Logged In").enabled);
	EXPECT_TRUE(Row("\uF084 Login").enabled);
	EXPECT_EQ(h.Find("\uF2F5 Logout"), nullptr);

	// "Login" opens the window with its logged-in flag cleared and focus kind 1.
	std::uint8_t focusKind = 0;
	// The probe looks at the queue while the frame is being drawn. Since focusKind starts at 0 and
	// is written only when a reset is queued, the expected 1 proves both that one was queued and
	// that it had the right kind.
	h.SetFooterProbe([&] {
		if (ImGuiFullscreen::HasQueuedFocusReset())
			focusKind = ImGuiFullscreen::QueuedFocusResetKind();
	});
	ASSERT_TRUE(h.Click("\uF084 Login", body));
	// The probe holds a reference to the local focusKind, so it is taken out before later frames
	// could call it needlessly or after the variable has gone.
	h.SetFooterProbe(nullptr);
	EXPECT_EQ(focusKind, 1);
	EXPECT_TRUE(FullscreenUI::AchievementsLoginForTest().open);
	EXPECT_FALSE(FullscreenUI::AchievementsLoginForTest().loggedIn);
	FullscreenUI::State().achievementsLoginOpen = false;

	struct Case
	{
		const char* username; // null: absent
		const char* timestamp; // null: absent
		std::string title;
		std::uint64_t seconds;
		const char* url; // null: pressing opens nothing
	};
	// The row shows the name as stored, but the address has it percent-encoded with lower-case
	// hex: "/" becomes %2f, "?" %3f, "#" %23, "%" %25 and the space %20. The timestamp "17x"
	// counts as 17. Without a name the title falls back to "Unknown" and a press opens no page.
	const Case cases[] = {
		{"alice", "1700000000", "\uF007 alice", 1700000000, "https://retroachievements.org/user/alice"},
		{"a/b?c#d%e f", "17x", "\uF007 a/b?c#d%e f", 17, "https://retroachievements.org/user/a%2fb%3fc%23d%25e%20f"},
		{nullptr, nullptr, "\uF007 Unknown", 0, nullptr},
		{"", "99999999999999999999", "\uF007 Unknown", 0, nullptr},
	};
	// The token alone turns the page to its logged-in form. No client has been created, so the
	// rows depend on the stored credentials and settings and not on a live session.
	Store(Credentials(), kSection, "Token", "tok-alice");
	for (const Case& c : cases)
	{
		SCOPED_TRACE(c.title);
		if (c.username)
			Store(Settings(), kSection, "Username", c.username);
		else
			Erase(Settings(), kSection, "Username");
		if (c.timestamp)
			Store(Settings(), kSection, "LoginTimestamp", c.timestamp);
		else
			Erase(Settings(), kSection, "LoginTimestamp");
		h.Frame(body);
		EXPECT_EQ(h.Find("\uF007 Not Logged In"), nullptr);
		// No client, so no avatar: the detail form.
		const WidgetRecord* account = h.Find(WidgetKind::DetailButton, c.title);
		ASSERT_NE(account, nullptr);
		// The expected time goes through the same formatter as the page, so the check holds in any
		// time zone. A timestamp that is absent or overflows is shown as second 0.
		EXPECT_EQ(account->summary,
			"Login token generated on " + std::string(FullscreenUI::FormatLocalTime(static_cast<std::time_t>(c.seconds)).c_str()));
		ASSERT_TRUE(h.Click(c.title, body));
		// Pending CPU work runs before the record is read, so an opening that was queued is
		// counted too. It also leaves the queue empty for the logout check, which expects exactly
		// one task.
		m_host.RunCpuTasks();
		const auto urls = Calls("OpenURL");
		if (c.url)
		{
			ASSERT_EQ(urls.size(), 1u);
			EXPECT_EQ(urls[0].args, std::vector<std::string>{c.url});
		}
		else
		{
			EXPECT_TRUE(urls.empty());
		}
		ClearCalls();
	}

	// Logout queues the sign-out on the CPU thread, which clears the stored credentials.
	ASSERT_TRUE(h.Click("\uF2F5 Logout", body));
	EXPECT_TRUE(Stored(Credentials(), kSection, "Token").has_value()) << "not before the CPU thread runs it";
	ASSERT_EQ(m_host.CpuTaskCount(), 1u);
	m_host.RunCpuTasks();
	EXPECT_FALSE(Stored(Credentials(), kSection, "Token").has_value());
	h.Frame(body);
	EXPECT_NE(h.Find("\uF007 Not Logged In"), nullptr);
}

TEST_F(FullscreenAchievementsTest, TheAvatarWithATextureMakesThePictureRow)
{
	const std::string placeholder = Path::JoinPath(h.TemporaryFolder().string(), "placeholder.svg");
	ASSERT_TRUE(FileSystem::WriteWholeFile(placeholder, kPlaceholderSvg, std::strlen(kPlaceholderSvg)));
	ASSERT_TRUE(ImGuiFullscreen::Startup(placeholder.c_str()));
	// A failed ASSERT returns from the test early, so the layer is shut down by a destructor that
	// runs on each way out. It is declared after Startup has succeeded and runs before the
	// fixture's own teardown.
	struct LayerShutdown
	{
		~LayerShutdown() { ImGuiFullscreen::Shutdown(true); }
	} shutdown;
	ASSERT_TRUE(Achievements::Initialize());
	Error error;
	ASSERT_TRUE(Achievements::LoginWithPassword("alice", "secret", &error));
	// The login gives the front a user, and the test then puts a renderable image at the path
	// where the avatar is looked for. That takes the place of a download, whose reply from this
	// server would not decode.
	const std::string avatar = Achievements::AvatarFilePath("alice");
	ASSERT_TRUE(FileSystem::WriteWholeFile(avatar, kPlaceholderSvg, std::strlen(kPlaceholderSvg)));
	h.Frame(AchievementsPage());
	// The picture form is labelled with the bare name, while the detail form has the user glyph in
	// front. Finding the first and missing the second shows that one replaced the other.
	const WidgetRecord* picture = h.Find(WidgetKind::PictureButton, "alice");
	ASSERT_NE(picture, nullptr);
	EXPECT_TRUE(picture->summary.starts_with("Login token generated on ")) << picture->summary;
	EXPECT_EQ(h.Find(WidgetKind::DetailButton, "\uF007 alice"), nullptr);
}

TEST_F(FullscreenAchievementsTest, GameInfoShowsTheLoadedGameAndItsRichPresence)
{
	const auto body = AchievementsPage();
	h.Frame(body);
	EXPECT_NE(h.Find("\uF05E Game not loaded or no RetroAchievements available."), nullptr);

	LoadGame("Exploring the caves");
	h.Frame(body);
	EXPECT_FALSE(Row("\uF02E Game: 77 (Ostravelle)").enabled);
	// The game is loaded, but its text has not been read yet, so the page shows the inactive form
	// even though the script holds a rich presence.
	EXPECT_NE(h.Find("\uF279 Rich presence inactive or unsupported."), nullptr);
	EXPECT_EQ(h.Find("\uF05E Game not loaded or no RetroAchievements available."), nullptr);

	// The front reads the text once a second while frames run.
	const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
	// Polls with short pauses and gives up after ten seconds. Running out of time is no failure in
	// itself; the row expected below would then be missing.
	while (Achievements::RichPresenceText().empty() && std::chrono::steady_clock::now() < deadline)
	{
		Achievements::ProcessFrame();
		std::this_thread::sleep_for(std::chrono::milliseconds(20));
	}
	// The widget log describes the latest frame, so the page must be drawn again before the new
	// text can be found.
	h.Frame(body);
	EXPECT_NE(h.Find("\uF279Exploring the caves"), nullptr) << "the glyph, then the text, no space";
}

TEST_F(FullscreenAchievementsTest, SettingsRowsFollowTheEnabledAndNotificationFlags)
{
	struct Case
	{
		const char* enabled; // in the edited layer; null: absent
		const char* notifications; // null: absent
		const char* leaderboards;
		bool positionDrawn;
		bool unlockEnabled;
		bool leaderboardEnabled;
	};
	// An absent Enabled counts as off, while absent notification flags count as on, as the third
	// case shows. The position and duration rows are drawn when tracking is on and at least one of
	// the two flags is on. Each duration row then follows its own flag: "true", "false", "true"
	// keeps the rows but disables the unlock duration.
	const Case cases[] = {
		{nullptr, nullptr, nullptr, false, false, false},
		{"false", "true", "true", false, false, false},
		{"true", nullptr, nullptr, true, true, true},
		{"true", "false", "true", true, false, true},
		{"true", "true", "false", true, true, false},
		{"true", "false", "false", false, false, false},
	};
	// These rows depend on Enabled alone and stay visible when it is off, merely disabled. The two
	// notification switches are among them, so turning one off never locks the user out of turning
	// it back on.
	const char* const flagged[] = {kHardcore, "\uF06E Enable Spectator Mode", "\uF023 Enable Encore Mode",
		"\uF5A2 Test Unofficial Achievements", "\uF0F3 Show Achievement Notifications",
		"\uF0CB Show Leaderboard Notifications", "\uF025 Enable Sound Effects", "\u237D Enable In-Game Overlays",
		"\u237D Enable In-Game Leaderboard Overlays", "\uF037 Overlay Position"};
	const auto body = AchievementsPage();
	for (const Case& c : cases)
	{
		SCOPED_TRACE(testing::Message() << (c.enabled ? c.enabled : "-") << " " << (c.notifications ? c.notifications : "-")
										<< " " << (c.leaderboards ? c.leaderboards : "-"));
		const std::pair<const char*, const char*> stored[] = {
			{"Enabled", c.enabled}, {"Notifications", c.notifications}, {"LeaderboardNotifications", c.leaderboards}};
		for (const auto& [key, value] : stored)
		{
			if (value)
				Store(Settings(), kSection, key, value);
			else
				Erase(Settings(), kSection, key);
		}
		h.Frame(body);
		const bool enabled = c.enabled && std::strcmp(c.enabled, "true") == 0;
		EXPECT_TRUE(Row(kEnable).enabled);
		for (const char* title : flagged)
			EXPECT_EQ(Row(title).enabled, enabled) << title;
		const WidgetRecord* position = h.Find("\uF0F3 Notification Position");
		// This has to be an ASSERT: past it, a null position means the case expected none, and the
		// branch below can check that the duration rows are missing too.
		ASSERT_EQ(position != nullptr, c.positionDrawn);
		if (!position)
		{
			EXPECT_EQ(h.Find("\uF017 Unlock Notification Duration"), nullptr);
			EXPECT_EQ(h.Find("\uF017 Leaderboard Notification Duration"), nullptr);
			continue;
		}
		EXPECT_TRUE(position->enabled);
		// No position is stored in this test, so "Top Right" here and "Bottom Right" below are the
		// defaults.
		EXPECT_EQ(position->value, "Top Right");
		EXPECT_EQ(Row("\uF017 Unlock Notification Duration").enabled, c.unlockEnabled);
		EXPECT_EQ(Row("\uF017 Leaderboard Notification Duration").enabled, c.leaderboardEnabled);
		EXPECT_EQ(Row("\uF037 Overlay Position").value, "Bottom Right");
	}

	// The switch counts in the frame it changed: the rows after it follow at once.
	for (const char* key : {"Enabled", "Notifications", "LeaderboardNotifications"})
		Erase(Settings(), kSection, key);
	h.Frame(body);
	// The keys were just erased, so this press takes Enabled from its off default to on. The rows
	// are then read without the test drawing another frame, which catches a page that still uses
	// the old value.
	ASSERT_TRUE(PressOnly(kEnable, body));
	EXPECT_TRUE(Row(kHardcore).enabled);
	EXPECT_NE(h.Find("\uF0F3 Notification Position"), nullptr);

	// Per game: Enabled is read from the game file alone, and the account, game and sound
	// sections are not drawn.
	ASSERT_NE(OpenGame(), nullptr);
	h.Frame(body);
	EXPECT_FALSE(Row(kHardcore).enabled) << "the base layer's Enabled does not count";
	EXPECT_EQ(h.Find("\uF084 Login"), nullptr);
	EXPECT_EQ(h.Find(WidgetKind::SectionHeading, "Game Info"), nullptr);
	EXPECT_EQ(h.Find(WidgetKind::SectionHeading, "Sound Effects"), nullptr);
}

TEST_F(FullscreenAchievementsTest, TheResetQuestionFollowsAChangeTowardsHardcoreWithAGameRunning)
{
	LoadGame();
	const auto body = AchievementsPage();
	struct Case
	{
		const char* name;
		bool enabled, hardcore; // stored before the press
		const char* press;
		bool asked;
	};
	// Hardcore is in effect when both switches are on, and the question is asked when a press
	// takes that from no to yes. Tracking turned on with hardcore stored goes from off-and-on to
	// on-and-on, so it asks. Tracking turned on without hardcore still ends with hardcore off, so
	// it does not.
	const Case cases[] = {
		{"hardcore turned on", true, false, kHardcore, true},
		{"tracking turned on with hardcore stored", false, true, kEnable, true},
		{"hardcore turned off", true, true, kHardcore, false},
		{"tracking turned on without hardcore", false, false, kEnable, false},
		{"tracking turned off", true, true, kEnable, false},
	};
	for (const Case& c : cases)
	{
		SCOPED_TRACE(c.name);
		Store(Settings(), kSection, "Enabled", c.enabled ? "true" : "false");
		Store(Settings(), kSection, "ChallengeMode", c.hardcore ? "true" : "false");
		// The stored values were changed from outside the page. Drawing them must not raise the
		// question, since otherwise each settings reload could do so; it takes a press.
		h.Frame(body);
		h.Frame(body);
		EXPECT_FALSE(ImGuiFullscreen::IsMessageDialogOpen()) << "nothing without a change";
		ASSERT_TRUE(PressOnly(c.press, body));
		EXPECT_EQ(ImGuiFullscreen::IsMessageDialogOpen(), c.asked);
		h.Frame(body);
		if (c.asked)
		{
			const ImGuiFullscreen::MessageDialogView dialog = ImGuiFullscreen::MessageDialogForTest();
			EXPECT_EQ(dialog.title, "Reset System");
			EXPECT_EQ(dialog.message, kResetQuestion);
			EXPECT_EQ(dialog.buttons[0], kYes);
			EXPECT_EQ(dialog.buttons[1], kNo);
			ASSERT_TRUE(h.Click(kNo, body));
		}
		h.Frame(body);
		// Neither answering no nor the presses that ask nothing may queue a reset.
		EXPECT_EQ(m_host.CpuTaskCount(), 0u);
	}

	// Yes resets while the VM lives; once it is gone, yes does nothing.
	for (const bool vmAlive : {true, false})
	{
		Store(Settings(), kSection, "Enabled", "true");
		Store(Settings(), kSection, "ChallengeMode", "false");
		h.Frame(body);
		ASSERT_TRUE(PressOnly(kHardcore, body));
		ASSERT_TRUE(ImGuiFullscreen::IsMessageDialogOpen());
		h.Frame(body);
		// The question is already open when the second pass takes the VM away, so the answer is
		// tested against the state at the time of the click, not at the time of asking.
		const VMState running = VMManager::RunStateForTest().state;
		if (!vmAlive)
			VMManager::RunStateForTest().state = VMState::Shutdown;
		ASSERT_TRUE(h.Click(kYes, body));
		// The reset goes to the CPU thread (no memory card is being written).
		EXPECT_EQ(m_host.CpuTaskCount(), vmAlive ? 1u : 0u);
		// Run without a VM, the reset does nothing.
		VMManager::RunStateForTest().state = VMState::Shutdown;
		m_host.RunCpuTasks();
		// The state goes back to what it was, because the next pass needs a running VM for the
		// question to appear at all.
		VMManager::RunStateForTest().state = running;
	}

	// Without a VM nothing is asked.
	VMManager::RunStateForTest().state = VMState::Shutdown;
	Store(Settings(), kSection, "ChallengeMode", "false");
	h.Frame(body);
	ASSERT_TRUE(PressOnly(kHardcore, body));
	EXPECT_FALSE(ImGuiFullscreen::IsMessageDialogOpen());
}

TEST_F(FullscreenAchievementsTest, TheBuildWritesTheDefaultSoundsAndTheIcon)
{
	for (const char* name : {"sounds/achievements/message.wav", "sounds/achievements/unlock.wav",
			 "sounds/achievements/lbsubmit.wav"})
	{
		const std::vector<std::uint8_t>& bytes = StagedResources::Bytes(name);
		// The header reads below go up to byte 43, so this must stop the test when the file is
		// shorter. A size above 44 also means there is at least one byte of samples.
		ASSERT_GT(bytes.size(), 44u) << name;
		// A PCM WAVE whose RIFF and data sizes match the file.
		const auto word = [&](std::size_t at) {
			// Puts four bytes together as a little-endian 32-bit number, lowest byte first, which
			// is how RIFF stores its sizes.
			return static_cast<std::uint32_t>(bytes[at] | bytes[at + 1] << 8 | bytes[at + 2] << 16 | bytes[at + 3] << 24);
		};
		EXPECT_EQ(std::string(bytes.begin(), bytes.begin() + 4), "RIFF") << name;
		EXPECT_EQ(std::string(bytes.begin() + 8, bytes.begin() + 16), "WAVEfmt ") << name;
		// The RIFF size leaves out the first 8 bytes and the data size leaves out the whole
		// 44-byte header. A file of 1044 bytes must hold 1036 at offset 4 and 1000 at offset 40.
		EXPECT_EQ(word(4), bytes.size() - 8) << name;
		EXPECT_EQ(word(40), bytes.size() - 44) << name;
	}
	EXPECT_TRUE(ImGuiFullscreen::RenderSvgImage(
		Path::JoinPath(StagedResources::Folder(), "icons/ra-icon.svg"), ImVec2(40.0f, 22.0f), 0)
					.has_value());
}

TEST_F(FullscreenAchievementsTest, SoundRowsSelectPreviewAndReset)
{
	const std::filesystem::path folder = h.TemporaryFolder() / "sounds";
	std::filesystem::create_directories(folder);
	// The temporary stream closes at the end of the statement, so the file is on disk before the
	// selector lists the folder. It is only picked by name and never previewed, so its content
	// need not be a complete sound.
	std::ofstream(folder / "ding.wav") << "RIFF";
	const auto body = AchievementsPage();
	struct SoundRow
	{
		const char* title;
		const char* key;
		const char* file;
		const char* selector;
	};
	const SoundRow rows[] = {
		{"\uF001 Notification Sound", "InfoSoundName", "sounds/achievements/message.wav", "\uF07C Select Notification Sound"},
		{"\uF001 Achievement Unlock Sound", "UnlockSoundName", "sounds/achievements/unlock.wav",
			"\uF07C Select Achievement Unlock Sound"},
		{"\uF001 Leaderboard Submit Sound", "LBSubmitSoundName", "sounds/achievements/lbsubmit.wav",
			"\uF07C Select Leaderboard Submit Sound"},
	};
	const std::string chosen = (folder / "ding.wav").string();
	for (const SoundRow& row : rows)
	{
		SCOPED_TRACE(row.title);
		const std::string defaultPath = Path::JoinPath(DataFolders::Resources, row.file);
		// The last row's message runs out first.
		h.Frame(body, 11.0);
		h.Frame(body);
		EXPECT_EQ(h.Find(WidgetKind::DetailButton, row.title)->summary, defaultPath);
		EXPECT_TRUE(Row(row.title).enabled) << "whatever Enabled holds";

		// Each choice closes the dialog, dismissing it too.
		const auto choose = [&](const char* option) {
			EXPECT_TRUE(h.Click(row.title, body));
			EXPECT_TRUE(ImGuiFullscreen::IsChoiceDialogOpen());
			h.Frame(body);
			// A null option leaves the dialog through the back input; otherwise the option is
			// clicked by its label. The checks are EXPECTs, so a failed step does not skip the
			// ones after it.
			if (!option)
			{
				Back(body);
			}
			else
			{
				EXPECT_TRUE(h.Click(option, body)) << option;
			}
			EXPECT_FALSE(ImGuiFullscreen::IsChoiceDialogOpen());
		};
		choose(nullptr);
		EXPECT_EQ(Toast(body), "");

		choose("\uF028 Preview");
		// Playback fails in this setup, which makes the message useful: it names the file that was
		// tried, here the default, as no key has been stored.
		EXPECT_EQ(Toast(body), "Failed to preview sound:\n" + defaultPath) << "the library plays nothing";
		choose("\uF2F9 Reset to Default");
		EXPECT_EQ(Toast(body), "Sound is already using default.");

		// Clears the change flag so that the check after the selection can only be met by this
		// step. The same is done before the final reset.
		ClearFlags();
		choose("\uF15B Select File");
		ASSERT_TRUE(ImGuiFullscreen::IsFileSelectorOpen());
		// Points the selector at the temporary folder, so that ding.wav is listed wherever the
		// selector would otherwise have opened.
		ImGuiFullscreen::SetFileSelectorDirectory(folder.string());
		// The selector takes clicks once it has faded in.
		h.Frame(body);
		h.Frame(body);
		h.Frame(body);
		ASSERT_TRUE(h.Click("\uF15B ding.wav", body));
		EXPECT_FALSE(ImGuiFullscreen::IsFileSelectorOpen());
		EXPECT_EQ(Stored(Settings(), kSection, row.key), chosen);
		EXPECT_TRUE(FullscreenUI::State().settingsChanged);
		h.Frame(body);
		EXPECT_EQ(h.Find(WidgetKind::DetailButton, row.title)->summary, chosen);

		Store(Settings(), kSection, row.key, "");
		choose("\uF028 Preview");
		EXPECT_EQ(Toast(body), "Failed to preview sound:\nNo file selected.");

		ClearFlags();
		choose("\uF2F9 Reset to Default");
		EXPECT_EQ(Toast(body), "Sound reset to default.");
		// Resetting removes the key instead of storing the default path, so the row goes back to
		// the built-in file through the fallback.
		EXPECT_FALSE(Stored(Settings(), kSection, row.key).has_value());
		EXPECT_TRUE(FullscreenUI::State().settingsChanged);
	}
}

TEST_F(FullscreenAchievementsTest, LoginWindowWidthFollowsTheDisplay)
{
	struct Case
	{
		float display, scale, width;
	};
	// The width is 420 times the scale, rounded up, at least 300, and finally no wider than the
	// display. Scale 1.5 gives 630 and 1.001 gives 421 (from 420.42). Scale 0.5 gives 210, raised
	// to 300, but a display of 200 brings that down to 200, so the display limit comes last.
	const Case cases[] = {{1280.0f, 1.0f, 420.0f}, {1920.0f, 1.5f, 630.0f}, {400.0f, 1.0f, 400.0f},
		{419.0f, 1.0f, 419.0f}, {420.0f, 1.0f, 420.0f}, {500.0f, 0.5f, 300.0f}, {200.0f, 0.5f, 200.0f},
		{1000.0f, 0.333f, 300.0f}, {1000.0f, 1.001f, 421.0f}};
	for (const Case& c : cases)
		EXPECT_FLOAT_EQ(FullscreenUI::AchievementsLoginWindowWidth(c.display, c.scale), c.width) << c.display << " " << c.scale;

	// The window the frame draws has that width.
	for (const auto& [width, height] : {std::pair{1280, 720}, std::pair{360, 640}})
	{
		h.SetDisplaySize(width, height);
		FullscreenUI::OpenAchievementsLoginWindow();
		h.Frame(Login());
		h.Frame(Login());
		const ImGuiWindow* window = Popup("RetroAchievements");
		ASSERT_NE(window, nullptr);
		EXPECT_FLOAT_EQ(window->Size.x,
			FullscreenUI::AchievementsLoginWindowWidth(static_cast<float>(width), ImGuiFullscreen::LayoutScale()));
		EXPECT_NEAR(window->Pos.x + window->Size.x * 0.5f, width * 0.5f, 1.0f) << "centred";
		// Closing through the back input lets the next size open the window afresh instead of
		// finding it already up.
		Back(Login());
		EXPECT_FALSE(FullscreenUI::AchievementsLoginForTest().open);
	}
}

TEST_F(FullscreenAchievementsTest, TheHeaderDrawsTheIconOnceItHasATexture)
{
	const auto body = Login();
	FullscreenUI::OpenAchievementsLoginWindow();
	h.Frame(body);
	h.Frame(body);
	EXPECT_FALSE(FullscreenUI::AchievementsLoginForTest().headerIcon) << "no texture before the layer starts";

	// The icon from the staged resources, rendered in the background.
	const std::string saved = DataFolders::Resources;
	DataFolders::Resources = StagedResources::Folder();
	const std::string placeholder = Path::JoinPath(h.TemporaryFolder().string(), "placeholder.svg");
	ASSERT_TRUE(FileSystem::WriteWholeFile(placeholder, kPlaceholderSvg, std::strlen(kPlaceholderSvg)));
	ASSERT_TRUE(ImGuiFullscreen::Startup(placeholder.c_str()));
	// Frames until the rendering has replaced the placeholder (24 units high, 1.8181819 times as wide).
	const auto rendered = [] {
		// The size is worked out as for the header: at scale 1 it is 24 high and about 43.6 wide.
		// A null texture or the placeholder means that the background rendering has not delivered
		// yet.
		const float height = std::ceil(24.0f * ImGuiFullscreen::LayoutScale());
		const GSTexture* icon =
			ImGuiFullscreen::SvgTextureForSizeAsync("icons/ra-icon.svg", ImVec2(height * 1.8181819f, height), 0);
		return icon && icon != ImGuiFullscreen::PlaceholderTexture().get();
	};
	const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
	// At least one frame is drawn before the first check, and the time limit keeps a rendering
	// that never arrives from hanging the test. The assertion after the loop tells the two endings
	// apart.
	do
	{
		h.Frame(body);
		std::this_thread::yield();
	} while (!rendered() && std::chrono::steady_clock::now() < deadline);
	ASSERT_TRUE(rendered());
	const RGBA8Image image = h.FrameImage(body);
	EXPECT_TRUE(FullscreenUI::AchievementsLoginForTest().headerIcon);
	// The trophy's gold shows in the header.
	std::size_t gold = 0;
	for (std::uint32_t y = 0; y < image.GetHeight(); y++)
	{
		for (std::uint32_t x = 0; x < image.GetWidth(); x++)
		{
			// Pixels are stored row by row with red in the lowest byte, then green, then blue.
			const std::uint32_t pixel = image.GetPixels()[y * image.GetWidth() + x];
			const std::uint8_t r = pixel & 0xFF, g = (pixel >> 8) & 0xFF, b = (pixel >> 16) & 0xFF;
			// A broad band for gold: strong red, medium green, little blue. White text fails on
			// blue and green, and the minimum of more than 20 hits keeps a few blended edge pixels
			// from passing as the icon.
			if (r > 200 && g > 140 && g < 200 && b < 80)
				gold++;
		}
	}
	EXPECT_GT(gold, 20u);
	FullscreenHarness::WritePng(image, "achievements_login.png");
	ImGuiFullscreen::Shutdown(true);
	DataFolders::Resources = saved;
}

TEST_F(FullscreenAchievementsTest, LoginSucceedsThroughTheCpuThreadAndWipesThePassword)
{
	const auto body = Login();
	FullscreenUI::OpenAchievementsLoginWindow();
	h.Frame(body);
	h.Frame(body);
	// "Login" acts only with both fields filled.
	ASSERT_TRUE(h.Click("Login", body));
	Type("Username", "alice", body);
	// The first press had both fields empty and this one has only the name. The queue is checked
	// after both, so either of them starting a login would show up.
	ASSERT_TRUE(h.Click("Login", body));
	EXPECT_EQ(m_host.CpuTaskCount(), 0u);
	EXPECT_FALSE(FullscreenUI::AchievementsLoginForTest().loggingIn);
	Type("Password", "secret", body);
	EXPECT_EQ(h.Find(WidgetKind::InputField, "Password")->value, "******") << "masked";

	ASSERT_TRUE(h.Click("Login", body));
	// The press only queues the login. Until the test runs the task, the window stays in its busy
	// state, which makes the checks below independent of timing.
	ASSERT_EQ(m_host.CpuTaskCount(), 1u);
	h.Frame(body);
	// The view is a snapshot, so it is fetched again after the login instead of being read a
	// second time.
	FullscreenUI::AchievementsLoginView view = FullscreenUI::AchievementsLoginForTest();
	EXPECT_TRUE(view.loggingIn);
	EXPECT_EQ(view.status, "Logging in...");
	EXPECT_FALSE(h.Find(WidgetKind::InputField, "Username")->enabled);
	EXPECT_FALSE(h.Find(WidgetKind::InputField, "Password")->enabled);
	// Cancel and back are refused while the login runs.
	ASSERT_TRUE(h.Click("Cancel", body));
	Back(body);
	EXPECT_TRUE(FullscreenUI::AchievementsLoginForTest().open);
	EXPECT_NE(Popup("RetroAchievements"), nullptr);

	// The CPU thread logs in while the GS thread draws.
	std::thread cpu([this] { m_host.RunCpuTasks(); });
	while (FullscreenUI::AchievementsLoginForTest().loggingIn)
		h.Frame(body);
	// Joining first makes sure the task has ended completely. The extra frame then gives the
	// drawing side its chance to notice the success and wipe the password.
	cpu.join();
	h.Frame(body);
	view = FullscreenUI::AchievementsLoginForTest();
	EXPECT_TRUE(view.loggedIn);
	EXPECT_TRUE(view.passwordWiped) << "the GS thread empties the password once it sees the success";
	EXPECT_EQ(view.usernameLength, 5u);
	EXPECT_EQ(view.status, "Successfully logged in as alice.");
	EXPECT_EQ(Stored(Credentials(), kSection, "Token"), "tok-alice");
	EXPECT_FALSE(h.Find(WidgetKind::InputField, "Username")->enabled);
	EXPECT_FALSE(h.Find(WidgetKind::CornerIconButton, "Login")->enabled);

	// Without a stored name the status says "Unknown".
	Erase(Settings(), kSection, "Username");
	// The status is made from the stored name when the window is drawn, so erasing the name
	// changes the text without a new login.
	h.Frame(body);
	EXPECT_EQ(FullscreenUI::AchievementsLoginForTest().status, "Successfully logged in as Unknown.");
}

TEST_F(FullscreenAchievementsTest, FailedLoginToastsAndKeepsTheFields)
{
	const auto body = Login();
	FullscreenUI::OpenAchievementsLoginWindow();
	h.Frame(body);
	h.Frame(body);
	Type("Username", "alice", body);
	Type("Password", "wrong", body);
	ASSERT_TRUE(h.Click("Login", body));
	// Without a second thread the order is explicit: the CPU task fails the login, the GS task
	// brings the message over, and the next frame shows it.
	m_host.RunCpuTasks();
	m_host.RunGsTasks();
	const std::string toast = Toast(body);
	// Only the fixed beginning and end are compared. The reason in between comes from the client
	// and is printed if the check fails.
	EXPECT_TRUE(toast.starts_with("Login failed.\nError: ")) << toast;
	EXPECT_TRUE(toast.ends_with("\n\nPlease check your username and password, and try again.")) << toast;
	const FullscreenUI::AchievementsLoginView view = FullscreenUI::AchievementsLoginForTest();
	EXPECT_FALSE(view.loggingIn);
	EXPECT_FALSE(view.loggedIn);
	// Both "alice" and "wrong" have five characters, so two lengths of 5 mean that neither field
	// was emptied and the user can correct the entry.
	EXPECT_EQ(view.usernameLength, 5u);
	EXPECT_EQ(view.passwordLength, 5u);
	EXPECT_TRUE(h.Find(WidgetKind::InputField, "Password")->enabled);
	EXPECT_FALSE(Stored(Credentials(), kSection, "Token").has_value());

	// Cancel closes and wipes both fields.
	ASSERT_TRUE(h.Click("Cancel", body));
	h.Frame(body);
	EXPECT_FALSE(FullscreenUI::AchievementsLoginForTest().open);
	EXPECT_EQ(FullscreenUI::AchievementsLoginForTest().usernameLength, 0u);
	EXPECT_TRUE(FullscreenUI::AchievementsLoginForTest().passwordWiped);
	EXPECT_EQ(Popup("RetroAchievements"), nullptr);
	EXPECT_FALSE(ImGuiFullscreen::IsMessageDialogOpen()) << "Cancel asks nothing";
}

TEST_F(FullscreenAchievementsTest, DismissAsksForTrackingThenHardcoreThenTheReset)
{
	struct Case
	{
		const char* name;
		bool enabled, hardcore, vm;
		std::vector<std::string> titles; // the questions, each answered yes
	};
	// Each question depends on what is stored once the previous one is answered. With both
	// switches off, yes to tracking leads to hardcore, and yes to that leads to the reset if a VM
	// runs. With tracking off but hardcore stored, the first yes already completes both, so
	// nothing more is asked.
	const Case cases[] = {
		{"both off, no VM", false, false, false, {"Enable Achievements", "Enable Hardcore Mode"}},
		{"both off, a VM", false, false, true, {"Enable Achievements", "Enable Hardcore Mode", "Reset System"}},
		{"tracking on", true, false, false, {"Enable Hardcore Mode"}},
		{"both on", true, true, false, {}},
		{"tracking off, hardcore on", false, true, false, {"Enable Achievements"}},
	};
	const auto body = Login();
	for (const Case& c : cases)
	{
		SCOPED_TRACE(c.name);
		Store(Settings(), kSection, "Enabled", c.enabled ? "true" : "false");
		Store(Settings(), kSection, "ChallengeMode", c.hardcore ? "true" : "false");
		// The login of the previous case left a token behind; each case begins logged out.
		Erase(Credentials(), kSection, "Token");
		VMManager::RunStateForTest().state = c.vm ? VMState::Running : VMState::Shutdown;
		// The counter runs on across the cases, so its value is kept here and the difference is
		// compared at the end.
		const std::uint32_t applied = VMManager::RunStateForTest().settings_applied;
		ClearCalls();

		FullscreenUI::OpenAchievementsLoginWindow();
		h.Frame(body);
		h.Frame(body);
		Type("Username", "alice", body);
		Type("Password", "secret", body);
		ASSERT_TRUE(h.Click("Login", body));
		// This also empties the queue, so the task count further down covers only what Dismiss and
		// the answers queued.
		m_host.RunCpuTasks();
		h.Frame(body);
		ASSERT_TRUE(FullscreenUI::AchievementsLoginForTest().loggedIn);

		// The focus reset the closing window queued, seen before a dialog takes it.
		std::uint8_t focusKind = 0;
		// The queue is inspected inside the frame body, right after the window has drawn, when a
		// reset queued by its closing is still there to be seen.
		const auto watched = [&] {
			FullscreenUI::DrawAchievementsLoginWindow();
			if (ImGuiFullscreen::HasQueuedFocusReset())
				focusKind = ImGuiFullscreen::QueuedFocusResetKind();
		};
		ASSERT_TRUE(h.Click("Dismiss", watched));
		EXPECT_FALSE(FullscreenUI::AchievementsLoginForTest().open);
		EXPECT_FALSE(FullscreenUI::AchievementsLoginForTest().loggedIn);
		// A question opened after it asks for a focus reset of its own.
		if (c.titles.empty())
		{
			EXPECT_EQ(focusKind, 2);
		}
		std::vector<std::string> asked;
		// The longest expected chain has three questions. The limit of four turns a dialog that
		// keeps reopening into a failed comparison instead of an endless loop.
		while (ImGuiFullscreen::IsMessageDialogOpen() && asked.size() < 4)
		{
			asked.push_back(DialogTitle());
			// Each dialog takes clicks once it has faded in.
			for (int i = 0; i < 3; i++)
				h.Frame(body);
			ASSERT_TRUE(h.Click(kYes, body));
		}
		EXPECT_EQ(asked, c.titles);
		const bool askedTracking = !c.enabled;
		const bool askedHardcore = std::find(c.titles.begin(), c.titles.end(), "Enable Hardcore Mode") != c.titles.end();
		EXPECT_EQ(StoredBool(Settings(), kSection, "Enabled"), true);
		EXPECT_EQ(StoredBool(Settings(), kSection, "ChallengeMode"), c.hardcore || askedHardcore);
		// Each setting turned on is saved once, and the reset saves nothing. With both off and a
		// VM that makes two flushes but three CPU tasks, the third being the reset.
		EXPECT_EQ(Calls("FlushBaseSettings").size(), (askedTracking ? 1u : 0u) + (askedHardcore ? 1u : 0u));
		// The applications, and the reset with a VM, wait for the CPU thread.
		EXPECT_EQ(m_host.CpuTaskCount(), (askedTracking ? 1u : 0u) + (askedHardcore ? 1u : 0u) + (c.vm ? 1u : 0u));
		// Without a running VM the queued reset has nothing to act on, while the settings
		// applications still run and are counted below.
		VMManager::RunStateForTest().state = VMState::Shutdown;
		m_host.RunCpuTasks();
		EXPECT_EQ(VMManager::RunStateForTest().settings_applied - applied,
			(askedTracking ? 1u : 0u) + (askedHardcore ? 1u : 0u));
	}
}
