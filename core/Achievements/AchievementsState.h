#pragma once

#include "common/HTTPDownloader.h"
#include "common/Timer.h"
#include "core/Achievements/Achievements.h"

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

// The front's one state, shared by its files. Everything is read and written under the lock
// unless its comment says otherwise.
namespace Achievements::Internal
{
	struct ChallengeIndicator
	{
		const AchievementsClient::Achievement* achievement = nullptr;
		std::string badge_path;
		Stopwatch fade;
		bool active = false;
	};

	struct ProgressIndicator
	{
		const AchievementsClient::Achievement* achievement = nullptr;
		std::string badge_path;
		Stopwatch fade;
		bool active = false;
	};

	struct LeaderboardTracker
	{
		std::uint32_t tracker_id = 0;
		std::string text;
		Stopwatch fade;
		bool active = false;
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
		// The token when no credentials layer exists: it never goes into the base settings file.
		std::string token_in_memory;
		AchievementsClientMaker maker_for_test = nullptr;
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
	void RefreshSummary();
	// Leaves hardcore mode after a failed or skipped game load.
	void LeaveHardcoreAfterLoad();
	void LogClientMessage(const char* message, const AchievementsClient* client);

	// The stored token: the credentials layer when one exists, else memory.
	std::string ReadToken();
	void WriteToken(const std::string& token);
	void EraseToken();
} // namespace Achievements::Internal
