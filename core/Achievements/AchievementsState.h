#pragma once

#include "common/HTTPDownloader.h"
#include "common/Timer.h"
#include "core/Achievements/Achievements.h"
#include "core/ImGui/ImGuiClock.h"

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

// The front's one state, shared by its files. Everything is read and written under the lock
// unless its comment says otherwise.
namespace Achievements::Internal
{
	// Time since an indicator was last shown or hidden, on the on-screen display's clock (which
	// tests replace to check fades at exact times).
	struct FadeClock
	{
		std::uint64_t start = ImGuiClock::NowTicks();
		void Restart() { start = ImGuiClock::NowTicks(); }
		double ElapsedSeconds() const { return Stopwatch::TicksToSeconds(ImGuiClock::NowTicks() - start); }
	};

	struct ChallengeIndicator
	{
		const AchievementsClient::Achievement* achievement = nullptr;
		std::string badge_path;
		FadeClock fade;
		bool active = false;
	};

	struct ProgressIndicator
	{
		const AchievementsClient::Achievement* achievement = nullptr;
		std::string badge_path;
		FadeClock fade;
		bool active = false;
	};

	struct LeaderboardTracker
	{
		std::uint32_t tracker_id = 0;
		std::string text;
		FadeClock fade;
		bool active = false;
	};

	// A group of a list window: (subset id, bucket type).
	using ListGroup = std::pair<std::uint32_t, std::uint8_t>;

	// What the achievements and leaderboards windows show, kept with the rest of the state so that
	// a change of game or hardcore mode drops it at once.
	struct WindowData
	{
		AchievementsClient::SubsetList* subset_list = nullptr;
		const AchievementsClient::Subset* open_subset = nullptr;
		AchievementsClient::AchievementList* achievement_list = nullptr;
		AchievementsClient::LeaderboardList* leaderboard_list = nullptr;
		// Badge paths of the achievements window, worked out once per achievement.
		std::map<const AchievementsClient::Achievement*, std::string> achievement_rows;
		// Avatar paths of the entries shown, asked for once per entry.
		std::map<const AchievementsClient::LeaderboardEntry*, std::string> leaderboard_rows;
		// Subset badges whose download went out while the windows' lists live (each is drawn
		// every frame until its file arrives).
		std::set<std::string> subset_badge_downloads;
		std::vector<AchievementsClient::LeaderboardEntryList*> entry_pages;
		AchievementsClient::LeaderboardEntryList* around_user_entries = nullptr;
		AchievementsClient::AsyncHandle* fetch_request = nullptr;
		const AchievementsClient::Leaderboard* open_leaderboard = nullptr;
		// Set when a best-entries page came back short: the leaderboard has no more entries.
		bool entries_exhausted = false;
		std::set<ListGroup> collapsed_achievement_groups;
		std::set<ListGroup> collapsed_leaderboard_groups;

		// Window-local state of the achievements window.
		bool achievements_sidebar_focused = false;
		bool achievements_focus_request = false;
		// Window-local state of the leaderboards window.
		bool show_best = false;
		bool came_from_list = false;
		bool restore_focus = false;
		bool restore_scroll = false;
		std::uint32_t remembered_leaderboard = 0;
		float remembered_scroll = 0.0f;
		bool leaderboards_sidebar_focused = false;
		// What the entry view's heading (tabs and legend included) took last frame.
		float entry_heading_extent = 0.0f;
		bool leaderboards_focus_request = false;
	};

	struct State
	{
		std::unique_ptr<AchievementsClient> client;
		std::unique_ptr<HTTPDownloader> downloader;
		// Flags and ids the accessors read without the lock.
		std::atomic<bool> raintegration_in_use{false};
		std::atomic<bool> hardcore_active{false};
		std::atomic<std::uint32_t> game_id{0};
		std::atomic<bool> has_achievements{false};
		std::atomic<bool> has_leaderboards{false};
		std::atomic<bool> has_rich_presence{false};
		std::string game_title;
		std::string game_icon_path;
		std::string game_badge_url;
		std::string rich_presence_text;
		AchievementsClient::AsyncHandle* login_request = nullptr;
		AchievementsClient::AsyncHandle* load_game_request = nullptr;
		AchievementsClient::UserGameSummary summary;
		std::uint32_t identified_crc = 0;
		std::string game_hash;
		std::string image_cache_dir;
		Stopwatch rich_presence_clock;
		std::vector<ChallengeIndicator> challenge_indicators;
		std::optional<ProgressIndicator> progress_indicator;
		std::vector<LeaderboardTracker> leaderboard_trackers;
		WindowData windows;
		// The token when no credentials layer exists: it never goes into the base settings file.
		std::string token_in_memory;
		AchievementsClientMaker maker_for_test = nullptr;
		DownloaderMakerForTest downloader_maker_for_test = nullptr;
		bool paused_for_test = false;
	};

	State& S();
	std::recursive_mutex& Lock();

	// The "Achievements" options in effect.
	const OlvixConfig::AchievementModeOptions& Options();

	// Runs work on the GS thread while it is open, else at once (nothing draws then).
	void PostToGS(std::function<void()> work);
	// A pop-up notification: through the full-screen UI (started first when asked), shown on the
	// GS thread; recorded with the host-service observer as "ImGuiFullscreen::PostNotification".
	void PostNotification(std::string key, float seconds, std::string title, std::string text, std::string image,
		bool bring_up_ui = true);
	// Translated text of the front.
	std::string Tr(std::string_view message);

	void ConfigureNotificationPlacement(std::uint8_t position);
	// Drops the windows' lists (and the subsets when asked) under the lock; the windows then draw
	// nothing until they are built again.
	void DropWindowLists(bool with_subsets);
	void RefreshSummary();
	// Leaves hardcore mode after a failed or skipped game load.
	void LeaveHardcoreAfterLoad();
	void LogClientMessage(const char* message, const AchievementsClient* client);

	// The stored token: the credentials layer when one exists, else memory.
	std::string ReadToken();
	void WriteToken(const std::string& token);
	void EraseToken();
} // namespace Achievements::Internal
