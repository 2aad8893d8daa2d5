// The client's events: log lines, the indicator lists the overlay draws, notifications and sounds.

#include "common/FileSystem.h"
#include "common/Logging.h"
#include "common/Path.h"
#include "common/Timer.h"
#include "core/Achievements/AchievementsState.h"
#include "core/Config/DataFolders.h"
#include "core/Host.h"
#include "core/HostServiceSeams.h"
#include "core/ImGui/OnScreenMessages.h"

#include <fmt/format.h>

using namespace Achievements::Internal;
using Client = AchievementsClient;

namespace
{
	// These display times are fixed here; the unlock, submitted and scoreboard notices take theirs
	// from Options() instead.
	constexpr float LEADERBOARD_NOTICE_SECONDS = 3.0f;
	constexpr float MASTERY_SECONDS = 20.0f;
	constexpr float SERVER_ERROR_SECONDS = 15.0f;
	constexpr float DISCONNECT_SECONDS = 15.0f;
	constexpr float RECONNECT_SECONDS = 5.0f;

	// Selects the translation key that fits the leaderboard's format and returns its translated
	// text with the placeholders still in it. The caller fills them with one set of arguments
	// whichever text was picked, so the three texts passed in must use the same placeholders. A
	// format that is neither time nor score falls back to the value text.
	std::string FormatByLeaderboard(const Client::Leaderboard* leaderboard, const char* time, const char* score, const char* value)
	{
		switch (leaderboard->format)
		{
			case Client::LEADERBOARD_FORMAT_TIME:
				return Tr(time);
			case Client::LEADERBOARD_FORMAT_SCORE:
				return Tr(score);
			default:
				return Tr(value);
		}
	}

	// Serves both game and subset completion. The counts are read from the shared summary, so
	// RefreshSummary() must run before this. The callers have already checked
	// Options().Notifications, and each passes its own key so that one popup does not take the
	// place of the other.
	void ShowMastery(const std::string& title, const char* key, std::string image)
	{
		const AchievementsClient::UserGameSummary& summary = S().summary;
		const std::string count = Host::FormatPluralCount("Achievements", "%n achievements", "Mastery popup",
			static_cast<std::int32_t>(summary.num_unlocked_achievements));
		const std::string points = Host::FormatPluralCount("Achievements", "%n points", "Mastery popup",
			static_cast<std::int32_t>(summary.points_unlocked));
		PostNotification(key, MASTERY_SECONDS, fmt::format(fmt::runtime(Tr("Mastered {}")), title),
			fmt::format(fmt::runtime(Tr("{0}, {1}")), count, points), std::move(image));
	}

	// Runs with the lock already held by OnClientEvent.
	void OnAchievementTriggered(const Client::Achievement* achievement)
	{
		State& s = S();
		Logging::InfoPrintf("Achievements: Achievement %s (%u) for game %u unlocked", achievement->title, achievement->id, s.game_id.load());
		// Stands outside the notification check so that the stored counts follow the unlock even
		// when popups are turned off.
		RefreshSummary();
		if (Options().Notifications)
		{
			// An unofficial achievement named "Speedrun" is shown as "Speedrun (Unofficial)";
			// other categories show the plain title.
			std::string title = achievement->category == Client::ACHIEVEMENT_CATEGORY_UNOFFICIAL ?
									fmt::format(fmt::runtime(Tr("{} (Unofficial)")), achievement->title) :
									std::string(achievement->title ? achievement->title : "");
			// The id is part of the key, so two achievements unlocked by the same frame of play
			// get a popup each instead of the second replacing the first.
			PostNotification(fmt::format("achievement_unlock_{}", achievement->id), static_cast<float>(Options().NotificationsDuration),
				std::move(title), achievement->description ? achievement->description : "",
				Achievements::AchievementBadgePath(achievement, achievement->state), false);
		}
		// The sound has its own switches and plays whether or not a popup was posted.
		Achievements::PlayNoticeSound(Options().UnlockSound, Options().UnlockSoundName, "sounds/achievements/unlock.wav");
	}

	void OnLeaderboardSubmitted(const Client::Leaderboard* leaderboard)
	{
		Logging::InfoPrintf("Achievements: Leaderboard %u (%s) submitted", leaderboard->id, leaderboard->title);
		if (Options().LeaderboardNotifications)
		{
			// The first placeholder takes the tracker's value and the second the suffix, which
			// brings its own leading space. A value of 1:23 gives "Your Time: 1:23 (Submitting)",
			// or "Your Time: 1:23" in spectator mode, where the suffix is empty. The suffix
			// argument is passed in both cases because the text has two placeholders.
			const std::string form = FormatByLeaderboard(leaderboard, "Your Time: {}{}", "Your Score: {}{}", "Your Value: {}{}");
			const std::string value = leaderboard->tracker_value ? leaderboard->tracker_value : Tr("Unknown");
			const std::string suffix = Options().SpectatorMode ? std::string() : Tr(" (Submitting)");
			PostNotification(fmt::format("leaderboard_{}", leaderboard->id), static_cast<float>(Options().LeaderboardsDuration),
				leaderboard->title ? leaderboard->title : "", fmt::format(fmt::runtime(form), value, suffix), S().game_icon_path);
		}
		Achievements::PlayNoticeSound(Options().LBSubmitSound, Options().LBSubmitSoundName, "sounds/achievements/lbsubmit.wav");
	}

	void OnScoreboard(const Client::Leaderboard* leaderboard, const Client::LeaderboardScoreboard* scoreboard)
	{
		Logging::InfoPrintf("Achievements: Leaderboard %u scoreboard rank %u of %u", scoreboard->leaderboard_id, scoreboard->new_rank,
			scoreboard->num_entries);
		if (!Options().LeaderboardNotifications)
			return;
		// The text is built in two steps. With a submitted score of 500, a best of 700 and rank 3
		// of 50, the first step gives "Your Score: 500 (Best: 700)" and the second adds the line
		// "Leaderboard Position: 3 of 50". The first result goes in as an argument, so braces
		// inside it are not read as placeholders.
		const std::string form =
			FormatByLeaderboard(leaderboard, "Your Time: {0} (Best: {1})", "Your Score: {0} (Best: {1})", "Your Value: {0} (Best: {1})");
		const std::string first = fmt::format(fmt::runtime(form), scoreboard->submitted_score, scoreboard->best_score);
		std::string text =
			fmt::format(fmt::runtime(Tr("{0}\nLeaderboard Position: {1} of {2}")), first, scoreboard->new_rank, scoreboard->num_entries);
		// The same key as the submitted notice, which it replaces.
		PostNotification(fmt::format("leaderboard_{}", scoreboard->leaderboard_id), static_cast<float>(Options().LeaderboardsDuration),
			leaderboard->title ? leaderboard->title : "", std::move(text), S().game_icon_path);
	}

	// Posts the started and failed notices under the same per-leaderboard key as the submitted and
	// scoreboard ones, so a newer notice of one leaderboard takes over from its older one. The
	// message comes in untranslated and goes through Tr() here.
	void OnLeaderboardNotice(const Client::Leaderboard* leaderboard, const char* message)
	{
		if (Options().LeaderboardNotifications)
			PostNotification(fmt::format("leaderboard_{}", leaderboard->id), LEADERBOARD_NOTICE_SECONDS,
				leaderboard->title ? leaderboard->title : "", Tr(message), S().game_icon_path);
	}
} // namespace

// Handles one client event with the lock held for its whole length; the helpers above touch the
// shared state without locking and depend on that. Each case reads only the event members that
// belong to its type. Hiding an indicator does not erase it from the state: it is marked inactive
// and its fade restarted, which leaves the overlay something to draw while it fades out.
void Achievements::OnClientEvent(const AchievementsClient::Event* event, AchievementsClient* client)
{
	State& s = S();
	std::unique_lock lock(Lock());
	switch (event->type)
	{
		case Client::EVENT_ACHIEVEMENT_TRIGGERED:
			OnAchievementTriggered(event->achievement);
			break;

		case Client::EVENT_LEADERBOARD_STARTED:
			Logging::VerbosePrintf("Achievements: Leaderboard %u (%s) started", event->leaderboard->id, event->leaderboard->title);
			OnLeaderboardNotice(event->leaderboard, "Leaderboard attempt started.");
			break;

		case Client::EVENT_LEADERBOARD_FAILED:
			Logging::VerbosePrintf("Achievements: Leaderboard %u (%s) failed", event->leaderboard->id, event->leaderboard->title);
			OnLeaderboardNotice(event->leaderboard, "Leaderboard attempt failed.");
			break;

		case Client::EVENT_LEADERBOARD_SUBMITTED:
			OnLeaderboardSubmitted(event->leaderboard);
			break;

		case Client::EVENT_ACHIEVEMENT_CHALLENGE_INDICATOR_SHOW:
		{
			const Client::Achievement* achievement = event->achievement;
			// Entries are matched by the address of the achievement, not by its id. An entry that
			// was hidden but is still in the list is brought back here, so one achievement does
			// not get two indicators.
			auto it = std::find_if(s.challenge_indicators.begin(), s.challenge_indicators.end(),
				[achievement](const ChallengeIndicator& ci) { return ci.achievement == achievement; });
			if (it != s.challenge_indicators.end())
			{
				it->fade.Restart();
				it->active = true;
				break;
			}
			ChallengeIndicator indicator;
			indicator.achievement = achievement;
			// Asks for the unlocked badge whatever state the achievement is in, since an active
			// challenge is usually for one still locked and would otherwise show the "_lock"
			// image.
			indicator.badge_path = AchievementBadgePath(achievement, Client::ACHIEVEMENT_STATE_UNLOCKED);
			indicator.active = true;
			s.challenge_indicators.push_back(std::move(indicator));
			Logging::VerbosePrintf("Achievements: Show challenge indicator for %u (%s)", achievement->id, achievement->title);
			break;
		}

		case Client::EVENT_ACHIEVEMENT_CHALLENGE_INDICATOR_HIDE:
		{
			const Client::Achievement* achievement = event->achievement;
			auto it = std::find_if(s.challenge_indicators.begin(), s.challenge_indicators.end(),
				[achievement](const ChallengeIndicator& ci) { return ci.achievement == achievement; });
			// A hide for an achievement that has no entry is ignored.
			if (it == s.challenge_indicators.end())
				break;
			Logging::VerbosePrintf("Achievements: Hide challenge indicator for %u (%s)", achievement->id, achievement->title);
			it->fade.Restart();
			it->active = false;
			break;
		}

		case Client::EVENT_ACHIEVEMENT_PROGRESS_INDICATOR_SHOW:
		{
			const Client::Achievement* achievement = event->achievement;
			Logging::VerbosePrintf("Achievements: Showing progress indicator: %u (%s): %s", achievement->id, achievement->title,
				achievement->measured_progress);
			// There is a single progress indicator, so showing another achievement overwrites the
			// previous one. A newly created indicator starts with a fresh fade; one that is
			// already there needs its fade restarted.
			if (!s.progress_indicator)
				s.progress_indicator.emplace();
			else
				s.progress_indicator->fade.Restart();
			s.progress_indicator->achievement = achievement;
			s.progress_indicator->badge_path = AchievementBadgePath(achievement, Client::ACHIEVEMENT_STATE_UNLOCKED);
			s.progress_indicator->active = true;
			break;
		}

		case Client::EVENT_ACHIEVEMENT_PROGRESS_INDICATOR_HIDE:
			Logging::VerbosePrintf("Achievements: Hiding progress indicator");
			// The object stays in place with its achievement and badge, so it can still be drawn
			// while fading out.
			if (s.progress_indicator)
			{
				s.progress_indicator->fade.Restart();
				s.progress_indicator->active = false;
			}
			break;

		case Client::EVENT_ACHIEVEMENT_PROGRESS_INDICATOR_UPDATE:
			Logging::VerbosePrintf("Achievements: Updating progress indicator: %u (%s): %s", event->achievement->id,
				event->achievement->title, event->achievement->measured_progress);
			// An update may come without an indicator in place, so one is created if needed.
			// Unlike the show event, this leaves the fade running, so a change of progress does
			// not start the fade-in again.
			if (!s.progress_indicator)
				s.progress_indicator.emplace();
			s.progress_indicator->achievement = event->achievement;
			s.progress_indicator->active = true;
			break;

		case Client::EVENT_LEADERBOARD_TRACKER_SHOW:
		{
			Logging::VerbosePrintf("Achievements: Showing leaderboard tracker: %u: %s", event->leaderboard_tracker->id,
				event->leaderboard_tracker->display);
			LeaderboardTracker tracker;
			tracker.tracker_id = event->leaderboard_tracker->id;
			tracker.text = event->leaderboard_tracker->display;
			tracker.active = true;
			s.leaderboard_trackers.push_back(std::move(tracker));
			break;
		}

		case Client::EVENT_LEADERBOARD_TRACKER_HIDE:
		{
			const std::uint32_t id = event->leaderboard_tracker->id;
			Logging::VerbosePrintf("Achievements: Hiding leaderboard tracker: %u", id);
			auto it = std::find_if(s.leaderboard_trackers.begin(), s.leaderboard_trackers.end(),
				[id](const LeaderboardTracker& t) { return t.tracker_id == id; });
			// The entry stays in the list as inactive; its text is kept for the fade-out.
			if (it != s.leaderboard_trackers.end())
			{
				it->active = false;
				it->fade.Restart();
			}
			break;
		}

		case Client::EVENT_LEADERBOARD_TRACKER_UPDATE:
		{
			const std::uint32_t id = event->leaderboard_tracker->id;
			Logging::VerbosePrintf("Achievements: Updating leaderboard tracker: %u: %s", id, event->leaderboard_tracker->display);
			auto it = std::find_if(s.leaderboard_trackers.begin(), s.leaderboard_trackers.end(),
				[id](const LeaderboardTracker& t) { return t.tracker_id == id; });
			// An update whose id is not in the list is dropped; it does not create a tracker.
			if (it != s.leaderboard_trackers.end())
				it->text = event->leaderboard_tracker->display;
			break;
		}

		case Client::EVENT_LEADERBOARD_SCOREBOARD:
			OnScoreboard(event->leaderboard, event->leaderboard_scoreboard);
			break;

		case Client::EVENT_RESET:
			Logging::InfoPrintf("Resetting runtime due to reset event");
			// The client asks for the reset through this event, and it is carried out on the
			// client that sent it. The summary is taken again afterwards, and only if there is a
			// game to take it from.
			client->Reset();
			if (GameLoaded())
				RefreshSummary();
			break;

		case Client::EVENT_GAME_COMPLETED:
			Logging::InfoPrintf("Achievements: Game %u complete", s.game_id.load());
			// Must come before ShowMastery, which prints the counts from the stored summary.
			RefreshSummary();
			if (Options().Notifications)
				ShowMastery(s.game_title, "achievement_mastery", s.game_icon_path);
			break;

		case Client::EVENT_SERVER_ERROR:
		{
			const Client::ServerError* error = event->server_error;
			// The error itself, its api and its message may each be null, and "UNKNOWN" stands in
			// for whichever is absent, so both the log and the on-screen text have something to
			// print.
			const char* api = error && error->api ? error->api : "UNKNOWN";
			const char* message = error && error->error_message ? error->error_message : "UNKNOWN";
			Logging::InfoErrorPrintf("Achievements: %s", message);
			Host::PostOnScreenMessage(fmt::format(fmt::runtime(Tr("Server error in {0}:\n{1}")), api, message), SERVER_ERROR_SECONDS);
			break;
		}

		case Client::EVENT_DISCONNECTED:
			Logging::InfoWarningPrintf("Achievements: Server disconnected.");
			// Connection notices are posted without looking at Options().Notifications, because
			// they tell the player whether unlocks are reaching the server.
			PostNotification("achievements_disconnect", DISCONNECT_SECONDS, Tr("Achievements Disconnected"),
				Tr("An unlock request could not be completed. We will keep retrying to submit this request."), s.game_icon_path);
			break;

		case Client::EVENT_RECONNECTED:
			Logging::InfoWarningPrintf("Achievements: Server reconnected.");
			PostNotification("achievements_reconnect", RECONNECT_SECONDS, Tr("Achievements Reconnected"),
				Tr("All pending unlock requests have completed."), s.game_icon_path);
			break;

		case Client::EVENT_SUBSET_COMPLETED:
		{
			const Client::Subset* subset = event->subset;
			Logging::InfoPrintf("Achievements: Subset '%s' (%u) complete", subset->title, subset->id);
			RefreshSummary();
			// A badge named "12345" gives "subset_12345.png" in the image cache folder.
			if (Options().Notifications)
				ShowMastery(subset->title ? subset->title : "", "achievement_subset_mastery",
					Path::JoinPath(s.image_cache_dir, fmt::format("subset_{}.png", SafeCacheName(subset->badge_name))));
			break;
		}

		default:
			Logging::InfoErrorPrintf("Unhandled event: %u", event->type);
			break;
	}
}

// Both the switch of the particular sound and the general SoundEffects option must be on. The
// configured file is used only if it exists; an empty setting or a file that has since been
// removed falls back to the default inside the resources folder, so the notice is still heard.
void Achievements::PlayNoticeSound(bool enabled, const std::string& configured, const char* default_file)
{
	if (!enabled || !Options().SoundEffects)
		return;
	const std::string file = (!configured.empty() && FileSystem::IsFile(configured)) ? configured : Path::JoinPath(DataFolders::Resources, default_file);
	// The observer receives the path after the fallback has been settled, which is the file that
	// is about to play.
	Host::Internal::NotifyServiceObserver("SystemInfo::PlayWaveAsync", {file});
	SystemInfo::PlayWaveAsync(file);
}
