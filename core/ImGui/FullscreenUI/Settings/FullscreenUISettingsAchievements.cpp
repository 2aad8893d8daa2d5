// The achievements page: the service account with login and logout, what the achievements front
// knows of the running game, the switches of section "Achievements" with the reset question that
// turning hardcore mode on while a game runs needs, notifications, overlays and the three sounds.

#include "core/ImGui/FullscreenUI/Settings/FullscreenUIAchievements.h"
#include "core/ImGui/FullscreenUI/Settings/FullscreenUISettings.h"
#include "core/ImGui/FullscreenUI/Settings/FullscreenUISettingsPages.h"
#include "core/ImGui/FullscreenUI/Settings/FullscreenUISettingsTable.h"

#include "common/Path.h"
#include "common/SettingsInterface.h"
#include "common/Timer.h"
#include "core/Achievements/Achievements.h"
#include "core/Config/DataFolders.h"
#include "core/Config/HostSettings.h"
#include "core/Config/TranslationCache.h"
#include "core/Host.h"
#include "core/ImGui/Fullscreen/ImGuiFullscreen.h"
#include "core/ImGui/Fullscreen/ImGuiFullscreenDialogs.h"
#include "core/ImGui/Fullscreen/ImGuiFullscreenWidgets.h"
#include "core/ImGui/FullscreenUI/FullscreenUI.h"
#include "core/VMManager/VMManager.h"

#include <fmt/format.h>

#include <array>
#include <charconv>
#include <cmath>
#include <span>
#include <string>

namespace FullscreenUI
{
	namespace
	{
		constexpr const char* kContext = "FullscreenUI";
		constexpr const char* kSection = "Achievements";
		constexpr float kRowHeight = 50.0f;
		constexpr float kTitleRowHeight = 26.0f;
		constexpr float kAvatarUnits = 40.0f;
		constexpr float kToastSeconds = 10.0f;
		constexpr const char* kIconBlocked = "\uF05E";
		constexpr const char* kIconUser = "\uF007";
		constexpr const char* kIconSuccess = "\uF058";
		constexpr const char* kIconInfo = "\uF05A";
		constexpr const char* kIconFailure = "\uF071";
		constexpr const char* kIconRichPresence = "\uF279";

		const char* Tr(std::string_view text)
		{
			return Host::TranslatedCText(kContext, text);
		}

		std::string IconTitle(const char* icon, std::string_view text)
		{
			return fmt::format("{} {}", icon, Tr(text));
		}

		// The edited store's own value of section "Achievements", or the default.
		std::string StoredText(const SettingsInterface* si, const char* key, const char* defaultValue = "")
		{
			std::string value;
			return si->LookupStringValue(kSection, key, &value) ? value : std::string(defaultValue);
		}
		bool StoredFlag(const SettingsInterface* si, const char* key)
		{
			bool value = false;
			return si->LookupBoolValue(kSection, key, &value) && value;
		}

		// One list of labels for both position rows; the stored value is the index.
		constexpr std::array<const char*, 9> kPositions = {"Top Left", "Top Center", "Top Right", "Center Left", "Center",
			"Center Right", "Bottom Left", "Bottom Center", "Bottom Right"};

		// "Enable Achievements" and "Enable Hardcore Mode" are drawn one by one: their changes
		// decide the reset question. The rest take the achievements-enabled flag.
		constexpr std::array<PageRow, 5> kSettingsRows = {{
			{"\uF091", "Enable Achievements",
				"When enabled and logged in, OLVIX will scan for achievements on startup.", kSection, "Enabled",
				PageRowKind::Switch, 0.0f},
			{"\u23B5", "Enable Hardcore Mode",
				"\"Challenge\" mode for achievements, including leaderboard tracking. Disables save state, cheats, and "
				"slowdown functions.",
				kSection, "ChallengeMode", PageRowKind::Switch, 0.0f},
			{"\uF06E", "Enable Spectator Mode",
				"When enabled, OLVIX will assume all achievements are locked and not send any unlock notifications to the "
				"server.",
				kSection, "SpectatorMode", PageRowKind::Switch, 0.0f},
			{"\uF023", "Enable Encore Mode",
				"When enabled, each session will behave as if no achievements have been unlocked.", kSection, "EncoreMode",
				PageRowKind::Switch, 0.0f},
			{"\uF5A2", "Test Unofficial Achievements",
				"When enabled, OLVIX will list achievements from unofficial sets. Please note that these achievements are "
				"not tracked by RetroAchievements, so they unlock every time.",
				kSection, "UnofficialTestMode", PageRowKind::Switch, 0.0f},
		}};

		constexpr std::array<PageRow, 3> kNotificationSwitches = {{
			{"\uF0F3", "Show Achievement Notifications",
				"Displays popup messages on events such as achievement unlocks and game completion.", kSection,
				"Notifications", PageRowKind::Switch, 1.0f},
			{"\uF0CB", "Show Leaderboard Notifications",
				"Displays popup messages when starting, submitting, or failing a leaderboard challenge.", kSection,
				"LeaderboardNotifications", PageRowKind::Switch, 1.0f},
			{"\uF025", "Enable Sound Effects",
				"Plays sound effects for events such as achievement unlocks and leaderboard submissions.", kSection,
				"SoundEffects", PageRowKind::Switch, 1.0f},
		}};
		constexpr PageRow kNotificationPosition{.icon = "\uF0F3",
			.title = "Notification Position",
			.summary = "Determines where achievement/leaderboard notification popups are positioned on the screen.",
			.section = kSection,
			.key = "NotificationPosition",
			.kind = PageRowKind::IntList,
			.number = 2.0f,
			.labels = kPositions.data(),
			.count = kPositions.size()};
		// The duration format is not translated.
		constexpr PageRow kUnlockDuration{.icon = "\uF017",
			.title = "Unlock Notification Duration",
			.summary = "Determines the display duration for achievement unlock popups.",
			.section = kSection,
			.key = "NotificationsDuration",
			.kind = PageRowKind::IntSlider,
			.number = 5.0f,
			.minimum = 3,
			.maximum = 30,
			.format = "%d seconds"};
		constexpr PageRow kLeaderboardDuration{.icon = "\uF017",
			.title = "Leaderboard Notification Duration",
			.summary = "Determines the display duration for leaderboard notification popups.",
			.section = kSection,
			.key = "LeaderboardsDuration",
			.kind = PageRowKind::IntSlider,
			.number = 10.0f,
			.minimum = 3,
			.maximum = 30,
			.format = "%d seconds"};

		constexpr std::array<PageRow, 3> kOverlayRows = {{
			{"\u237D", "Enable In-Game Overlays", "Shows icons in the screen when a challenge/primed achievement is active.",
				kSection, "Overlays", PageRowKind::Switch, 1.0f},
			{"\u237D", "Enable In-Game Leaderboard Overlays",
				"Shows icons in the screen when leaderboard tracking is active.", kSection, "LBOverlays",
				PageRowKind::Switch, 1.0f},
			{.icon = "\uF037",
				.title = "Overlay Position",
				.summary = "Determines where achievement/leaderboard overlays are positioned on the screen.",
				.section = kSection,
				.key = "OverlayPosition",
				.kind = PageRowKind::IntList,
				.number = 8.0f,
				.labels = kPositions.data(),
				.count = kPositions.size()},
		}};

		struct SoundRow
		{
			const char* title;
			const char* key;
			const char* defaultFile;
			const char* selectorTitle;
		};
		constexpr std::array<SoundRow, 3> kSoundRows = {{
			{"Notification Sound", "InfoSoundName", "sounds/achievements/message.wav", "Select Notification Sound"},
			{"Achievement Unlock Sound", "UnlockSoundName", "sounds/achievements/unlock.wav",
				"Select Achievement Unlock Sound"},
			{"Leaderboard Submit Sound", "LBSubmitSoundName", "sounds/achievements/lbsubmit.wav",
				"Select Leaderboard Submit Sound"},
		}};

		bool DrawSwitchRow(SettingsInterface* bsi, const PageRow& row, bool enabled)
		{
			const std::string title = PageRowTitle(row);
			return DrawSwitchSetting(bsi, title.c_str(), Tr(row.summary), row.section, row.key, row.number != 0.0f, enabled,
				true, kRowHeight);
		}

		void Toast(const char* icon, std::string message)
		{
			ImGuiFullscreen::ShowBriefMessage(icon, std::move(message), kToastSeconds);
		}

		// The sound file row on the page's store (the base layer: the row is drawn in global mode
		// only, so the store outlives every dialog it opens).
		void DrawSoundFileSetting(SettingsInterface* bsi, const char* title, const char* key, const char* defaultFile,
			const char* selectorTitle)
		{
			std::string defaultPath = Path::JoinPath(DataFolders::Resources, defaultFile);
			const std::string shown = StoredText(bsi, key, defaultPath.c_str());
			if (!ImGuiFullscreen::DetailButton(title, shown.c_str(), true, kRowHeight))
				return;

			ImGuiFullscreen::ShowChoiceDialog(title, false,
				{{IconTitle("\uF15B", "Select File"), false}, {IconTitle("\uF028", "Preview"), false},
					{IconTitle("\uF2F9", "Reset to Default"), false}},
				[bsi, key = std::string(key), selectorTitle = std::string(selectorTitle),
					defaultPath = std::move(defaultPath)](std::int32_t index, const std::string&, bool) {
					if (index == 0)
					{
						// Closed first: the selector's focus request must be the last one.
						ImGuiFullscreen::CloseChoiceDialog();
						ImGuiFullscreen::ShowFileSelector(selectorTitle, false,
							[bsi, key](const std::string& path) {
								if (!path.empty())
								{
									const auto lock = Host::LockSettings();
									bsi->SetStringValue(kSection, key.c_str(), path.c_str());
									MarkSettingsChanged(bsi);
								}
								ImGuiFullscreen::CloseFileSelector();
							},
							AudioFileFilters(), std::string());
					}
					else if (index == 1)
					{
						std::string path;
						{
							const auto lock = Host::LockSettings();
							path = StoredText(bsi, key.c_str(), defaultPath.c_str());
						}
						if (!SystemInfo::PlayWaveAsync(path))
						{
							Toast(kIconFailure, fmt::format(fmt::runtime(Tr("Failed to preview sound:\n{}")),
													path.empty() ? Tr("No file selected.") : path.c_str()));
						}
					}
					else if (index == 2)
					{
						bool deleted = false;
						{
							const auto lock = Host::LockSettings();
							if (bsi->HasValue(kSection, key.c_str()))
							{
								bsi->DeleteValue(kSection, key.c_str());
								MarkSettingsChanged(bsi);
								deleted = true;
							}
						}
						if (deleted)
							Toast(kIconSuccess, Tr("Sound reset to default."));
						else
							Toast(kIconInfo, Tr("Sound is already using default."));
					}
					ImGuiFullscreen::CloseChoiceDialog();
				});
		}

		void DrawAccountSection(SettingsInterface* bsi)
		{
			ImGuiFullscreen::SectionHeading(Tr("Account"));
			const std::string username = StoredText(bsi, "Username");
			const SettingsInterface* credentials = Host::Internal::CredentialsSettingsLayer();
			const bool loggedIn = credentials && credentials->HasValue(kSection, "Token");
			if (!loggedIn)
			{
				ImGuiFullscreen::DetailButton(IconTitle(kIconUser, "Not Logged In").c_str(), nullptr, false, kRowHeight);
				if (ImGuiFullscreen::DetailButton(
						IconTitle("\uF084", "Login").c_str(), Tr("Logs in to RetroAchievements."), true, kRowHeight))
				{
					OpenAchievementsLoginWindow();
				}
				return;
			}

			const char* name = username.empty() ? Tr("Unknown") : username.c_str();
			std::string avatar;
			{
				const auto lock = Achievements::AcquireLock();
				avatar = Achievements::UserAvatarPath();
			}
			const std::string loginTime = fmt::format(fmt::runtime(Tr("Login token generated on {}")),
				FormatLocalTime(static_cast<std::time_t>(
									ParseLoginTimestamp(StoredText(bsi, "LoginTimestamp", "0"))))
					.c_str());
			GSTexture* texture = avatar.empty() ? nullptr : ImGuiFullscreen::TextureForPath(avatar);
			bool pressed;
			if (texture)
			{
				const float side = std::ceil(ImGuiFullscreen::LayoutScaled(kAvatarUnits));
				pressed = ImGuiFullscreen::PictureButton(
					name, loginTime.c_str(), texture, ImVec2(side, side), true, kRowHeight, ImVec2(0.0f, 0.0f), ImVec2(1.0f, 1.0f));
			}
			else
			{
				pressed = ImGuiFullscreen::DetailButton(
					fmt::format("{} {}", kIconUser, name).c_str(), loginTime.c_str(), true, kRowHeight);
			}
			if (pressed && !username.empty())
				ExitFullscreenAndOpenURL(AchievementsProfileUrl(username));

			if (ImGuiFullscreen::DetailButton(
					IconTitle("\uF2F5", "Logout").c_str(), Tr("Logs out of RetroAchievements."), true, kRowHeight))
			{
				Host::RunOnCPUThread([] { Achievements::SignOut(); });
			}
		}

		void DrawGameInfoSection()
		{
			ImGuiFullscreen::SectionHeading(Tr("Game Info"));
			// Read without the lock: the rows below take it only when there is a game to show.
			if (!Achievements::GameLoaded())
			{
				ImGuiFullscreen::RowButtonTitleOnly(
					IconTitle(kIconBlocked, "Game not loaded or no RetroAchievements available.").c_str(), false, false,
					kTitleRowHeight);
				return;
			}
			const auto lock = Achievements::AcquireLock();
			// The rows are disabled only so that they cannot be pressed: they read as normal text.
			ImGui::PushStyleColor(ImGuiCol_TextDisabled, ImGui::GetStyle().Colors[ImGuiCol_Text]);
			const std::string game = fmt::format(fmt::runtime(fmt::format("{} {}", "\uF02E", Tr("Game: {0} ({1})"))),
				Achievements::LoadedGameId(), Achievements::GameTitle());
			ImGuiFullscreen::RowButtonTitleOnly(game.c_str(), false, false, kTitleRowHeight);
			const std::string& presence = Achievements::RichPresenceText();
			const std::string presenceRow = presence.empty() ?
												IconTitle(kIconRichPresence, "Rich presence inactive or unsupported.") :
												fmt::format("{}{}", kIconRichPresence, presence);
			ImGuiFullscreen::RowButtonTitleOnly(presenceRow.c_str(), false, false, kTitleRowHeight);
			ImGui::PopStyleColor();
		}

		// After the "Enable Achievements" or "Enable Hardcore Mode" switch changed, with hardcore
		// mode stored on: a running game with achievements only turns it on at its next reset.
		void ConsiderHardcoreReset(SettingsInterface* bsi)
		{
			if (!StoredFlag(bsi, "ChallengeMode") || !VMManager::HasActiveVM())
				return;
			bool running;
			{
				const auto lock = Achievements::AcquireLock();
				running = Achievements::GameLoaded() && Achievements::GameHasContent();
			}
			if (running)
				AskHardcoreReset();
		}
	} // namespace

	std::string AchievementsProfileUrl(std::string_view username)
	{
		return fmt::format("{}/user/{}", AchievementsServiceUrl, Path::PercentEncode(username));
	}

	std::uint64_t ParseLoginTimestamp(std::string_view text)
	{
		std::uint64_t seconds = 0;
		const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), seconds);
		return error == std::errc() ? seconds : 0;
	}

	void DrawAchievementsSettingsPage()
	{
		if (Achievements::RAIntegrationInUse())
		{
			ImGuiFullscreen::BeginButtonList(0);
			ImGuiFullscreen::RowButtonTitleOnly(
				IconTitle(kIconBlocked, "RAIntegration is being used instead of the built-in achievements implementation.")
					.c_str(),
				false, false, kTitleRowHeight);
			ImGuiFullscreen::EndButtonList();
			return;
		}

		SettingsInterface* bsi = EditedSettings(true);
		const bool global = !IsEditingGameSettings(bsi);
		ImGuiFullscreen::BeginButtonList(0);
		if (global)
		{
			DrawAccountSection(bsi);
			DrawGameInfoSection();
		}

		ImGuiFullscreen::SectionHeading(Tr("Settings"));
		const bool enabledChanged = DrawSwitchRow(bsi, kSettingsRows[0], true);
		// The edited store alone, read after its switch so that a change counts in this frame.
		const bool enabled = StoredFlag(bsi, "Enabled");
		const bool hardcoreChanged = DrawSwitchRow(bsi, kSettingsRows[1], enabled);
		for (const PageRow& row : std::span(kSettingsRows).subspan(2))
			DrawSwitchRow(bsi, row, enabled);
		if (enabled && (enabledChanged || hardcoreChanged))
			ConsiderHardcoreReset(bsi);

		ImGuiFullscreen::SectionHeading(Tr("Notifications"));
		DrawPageRows(bsi, kNotificationSwitches, enabled);
		// After their switches, so that their changes count in this frame.
		const bool notifications = enabled && ReadEffectiveBool(bsi, kSection, "Notifications", true);
		const bool leaderboardNotifications =
			enabled && ReadEffectiveBool(bsi, kSection, "LeaderboardNotifications", true);
		if (notifications || leaderboardNotifications)
		{
			DrawPageRow(bsi, kNotificationPosition, enabled);
			DrawPageRow(bsi, kUnlockDuration, notifications);
			DrawPageRow(bsi, kLeaderboardDuration, leaderboardNotifications);
		}

		ImGuiFullscreen::SectionHeading(Tr("Overlay Settings"));
		DrawPageRows(bsi, kOverlayRows, enabled);

		if (global)
		{
			ImGuiFullscreen::SectionHeading(Tr("Sound Effects"));
			for (const SoundRow& row : kSoundRows)
			{
				DrawSoundFileSetting(bsi, IconTitle("\uF001", row.title).c_str(), row.key, row.defaultFile,
					IconTitle("\uF07C", row.selectorTitle).c_str());
			}
		}
		ImGuiFullscreen::EndButtonList();
	}
} // namespace FullscreenUI
