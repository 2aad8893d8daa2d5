/*
 * Runs the life of the achievements client: creation with its HTTP downloader, token login,
 * per-frame service, settings changes and teardown. One State object holds everything, guarded by
 * a recursive lock, with atomics for the flags that are read without it. Initialize moves any
 * token out of the base settings, builds the client and starts login; ProcessFrame or
 * ServiceWhileIdle then drives requests; Shutdown drops the game, drains the downloader and
 * destroys the client before the downloader. When RAIntegration is in use, these paths hand over
 * to it or do nothing. Drawing work goes through PostToGS.
 */
#include "core/Achievements/Achievements.h"

#include "common/Assertions.h"
#include "common/FileSystem.h"
#include "common/Logging.h"
#include "common/Path.h"
#include "common/SettingsInterface.h"
#include "core/Achievements/AchievementsState.h"
#include "core/Achievements/UnavailableAchievementsClient.h"
#include "core/Config/DataFolders.h"
#include "core/Config/HostSettings.h"
#include "core/Config/TranslationCache.h"
#include "core/Host.h"
#include "core/HostServiceSeams.h"
#include "core/HW/MTGS.h"
#include "core/ImGui/Fullscreen/ImGuiFullscreenDialogs.h"
#include "core/ImGui/ImGuiManager.h"
#include "core/VMManager/VMManager.h"
#include "core/VMManager/VMSettings.h"

#include <fmt/format.h>

namespace
{
	constexpr const char* SECTION = "Achievements";
	constexpr const char* ERROR_TITLE = "Achievements Error";
	constexpr float REQUEST_TIMEOUT_SECONDS = 60.0f;
	constexpr std::uint32_t MAX_ACTIVE_REQUESTS = 10;
	constexpr double RICH_PRESENCE_INTERVAL_SECONDS = 1.0;
	constexpr std::size_t RICH_PRESENCE_BUFFER = 256;

	// Anchors of "NotificationPosition" 1 to 9; 0 and anything else take the last row.
	struct Placement
	{
		float horizontal;
		float vertical;
		// 1 for the rows at 0.15 and 0.5, and -1 for the row at 0.85.
		float direction;
	};
	constexpr Placement NOTIFICATION_PLACEMENTS[] = {
		{0.0f, 0.15f, 1.0f},
		{0.5f, 0.15f, 1.0f},
		{1.0f, 0.15f, 1.0f},
		{0.0f, 0.5f, 1.0f},
		{0.5f, 0.5f, 1.0f},
		{1.0f, 0.5f, 1.0f},
		{0.0f, 0.85f, -1.0f},
		{0.5f, 0.85f, -1.0f},
		{1.0f, 0.85f, -1.0f},
	};
} // namespace

namespace Achievements::Internal
{
	State& S()
	{
		// Built on first use, so it does not depend on the initialisation order of globals in
		// other source files.
		static State state;
		return state;
	}

	std::recursive_mutex& Lock()
	{
		// Recursive because the entry points nest: Shutdown holds it while DropGameState takes it
		// again.
		static std::recursive_mutex lock;
		return lock;
	}

	const OlvixConfig::AchievementModeOptions& Options()
	{
		return CurrentConfig.Achievements;
	}

	void PostToGS(std::function<void()> work)
	{
		// Without an open GS thread the work runs on the caller's thread before this returns, so
		// callers must not count on it being deferred.
		if (MTGS::IsOpen())
			MTGS::PostToGSThread(std::move(work));
		else
			work();
	}

	void PostNotification(std::string key, float seconds, std::string title, std::string text, std::string image, bool bring_up_ui)
	{
		// The observer gets copies, and must be called before the strings are moved into the
		// lambda below.
		Host::Internal::NotifyServiceObserver("ImGuiFullscreen::PostNotification",
			{key, fmt::format("{}", seconds), title, text, image});
		PostToGS([key = std::move(key), seconds, title = std::move(title), text = std::move(text), image = std::move(image),
					 bring_up_ui]() mutable {
			// Runs inside the posted work; if the UI cannot be brought up, the notification is
			// dropped.
			if (bring_up_ui && !ImGuiManager::BringUpFullscreenUI())
				return;
			ImGuiFullscreen::PostNotification(std::move(key), seconds, std::move(title), std::move(text), std::move(image));
		});
	}

	std::string Tr(std::string_view message)
	{
		return Host::TranslatedCopy("Achievements", message);
	}

	void ConfigureNotificationPlacement(std::uint8_t position)
	{
		// Position 5 reads index 4, the centre {0.5, 0.5, 1}. Positions 0 and 12 both fall back to
		// index 8, {1.0, 0.85, -1}.
		const Placement& placement = (position >= 1 && position <= 9) ? NOTIFICATION_PLACEMENTS[position - 1] : NOTIFICATION_PLACEMENTS[8];
		ImGuiFullscreen::ConfigureNotificationPlacement(placement.horizontal, placement.vertical, placement.direction);
	}

	void RefreshSummary()
	{
		State& s = S();
		// Without a client the previous summary stays as it was.
		if (s.client)
			s.client->GetUserGameSummary(&s.summary);
	}

	void LogClientMessage(const char* message, const AchievementsClient*)
	{
		Logging::InfoPrintf("Achievements: %s", message);
	}

	std::string ReadToken()
	{
		// Must choose its source by the same test as WriteToken, or a token kept in memory would
		// not be found again.
		if (Host::Internal::CredentialsSettingsLayer())
			return Host::ReadEffectiveString(SECTION, "Token");
		return S().token_in_memory;
	}

	void WriteToken(const std::string& token)
	{
		SettingsInterface* credentials = Host::Internal::CredentialsSettingsLayer();
		if (!credentials)
		{
			// Never into the base settings file: without a credentials store it lives until exit.
			S().token_in_memory = token;
			return;
		}
		credentials->SetStringValue(SECTION, "Token", token.c_str());
		credentials->Save(nullptr);
	}

	void EraseToken()
	{
		// Clears the memory copy whether or not a credentials store exists, so none lingers if the
		// store appeared after the token was written.
		S().token_in_memory.clear();
		if (SettingsInterface* credentials = Host::Internal::CredentialsSettingsLayer())
		{
			credentials->DeleteValue(SECTION, "Token");
			credentials->Save(nullptr);
		}
	}
} // namespace Achievements::Internal

using namespace Achievements::Internal;

// The lock is held for as long as the caller keeps the returned object.
std::unique_lock<std::recursive_mutex> Achievements::AcquireLock()
{
	return std::unique_lock<std::recursive_mutex>(Lock());
}

// Can be true while Client() returns null, because RAIntegration counts as a client; check the
// pointer before using it.
bool Achievements::HasClient()
{
	return S().client != nullptr || S().raintegration_in_use.load();
}

bool Achievements::RAIntegrationInUse()
{
	return S().raintegration_in_use.load();
}

bool Achievements::GameLoaded()
{
	// Id 0 means no game. The value is atomic, so this can be asked without the lock.
	return S().game_id.load() != 0;
}

std::uint32_t Achievements::LoadedGameId()
{
	return S().game_id.load();
}

bool Achievements::GameHasContent()
{
	return S().has_achievements.load() || S().has_leaderboards.load();
}

bool Achievements::GameHasAchievements()
{
	return S().has_achievements.load();
}

bool Achievements::GameHasLeaderboards()
{
	return S().has_leaderboards.load();
}

bool Achievements::GameHasRichPresence()
{
	return S().has_rich_presence.load();
}

// Returns a reference into the shared state, which DropGameState clears. Hold AcquireLock while
// reading it, or copy it under the lock; the other string getters and GameSummary work alike.
const std::string& Achievements::GameTitle()
{
	return S().game_title;
}

const std::string& Achievements::RichPresenceText()
{
	return S().rich_presence_text;
}

const std::string& Achievements::GameBadgeUrl()
{
	return S().game_badge_url;
}

const std::string& Achievements::GameIconPath()
{
	return S().game_icon_path;
}

const std::string& Achievements::GameHash()
{
	return S().game_hash;
}

const AchievementsClient::UserGameSummary& Achievements::GameSummary()
{
	return S().summary;
}

// Null before Initialize succeeds, and the pointer dies with Shutdown, so it should not be kept.
AchievementsClient* Achievements::Client()
{
	return S().client.get();
}

// Takes effect at the next MakeClient; null brings back the default maker.
void Achievements::SetClientMakerForTest(AchievementsClientMaker maker)
{
	S().maker_for_test = maker;
}

void Achievements::SetDownloaderMakerForTest(DownloaderMakerForTest maker)
{
	S().downloader_maker_for_test = maker;
}

bool Achievements::IsPausedForTest()
{
	return S().paused_for_test;
}

// Changes only the flag in the state and does not tell the client.
void Achievements::SetHardcoreActiveForTest(bool active)
{
	S().hardcore_active = active;
}

void Achievements::EnsureImageCacheDir()
{
	State& s = S();
	// Rebuilt on each call, so a changed cache folder is picked up when settings are applied. If
	// creation fails, the path is still kept and the user gets a notice.
	s.image_cache_dir = Path::JoinPath(DataFolders::Cache, "achievement_images");
	if (!FileSystem::IsDirectory(s.image_cache_dir) && !FileSystem::MakeDirectoryTree(s.image_cache_dir, false))
		PostErrorNotice(fmt::format("Failed to create cache directory '{}'", s.image_cache_dir));
}

// On failure *downloader is left empty and *client untouched. On success the caller owns both and
// must destroy the client first.
bool Achievements::MakeClient(std::unique_ptr<AchievementsClient>* client, std::unique_ptr<HTTPDownloader>* downloader,
	const std::string& host)
{
	downloader->reset();
	*downloader = S().downloader_maker_for_test ? S().downloader_maker_for_test() :
												  HTTPDownloader::MakeDownloader(Host::HttpAgentString());
	if (!*downloader)
	{
		Host::ReportErrorAsync(ERROR_TITLE, "Failed to create HTTPDownloader, cannot use achievements");
		return false;
	}
	(*downloader)->SetRequestTimeout(REQUEST_TIMEOUT_SECONDS);
	(*downloader)->SetMaxActiveRequests(MAX_ACTIVE_REQUESTS);

	// Order of choice: the test maker, the default maker, then the unavailable client if there is
	// no maker or it returns null.
	const AchievementsClientMaker maker = S().maker_for_test ? S().maker_for_test : DefaultClientMaker();
	std::unique_ptr<AchievementsClient> made = maker ? maker(&PeekMemory, &ClientServerCall) : nullptr;
	if (!made)
		made = UnavailableAchievementsClient::Create(&PeekMemory, &ClientServerCall);
	if (!made)
	{
		Host::ReportErrorAsync(ERROR_TITLE, "rc_client_create() failed, cannot use achievements");
		downloader->reset();
		return false;
	}
	made->EnableLogging(AchievementsClient::LOG_LEVEL_INFO, &LogClientMessage);
	// A raw pointer: the downloader has to outlive the client, which is why Shutdown resets the
	// client first.
	made->SetUserdata(downloader->get());
	if (!host.empty())
	{
		Logging::InfoPrintf("Achievements: Using custom host %s", host.c_str());
		made->SetHost(host.c_str());
	}
	*client = std::move(made);
	return true;
}

// True means ready or handled by RAIntegration; false means the client or downloader could not be
// made. A failed or unstarted login does not make it false.
bool Achievements::Initialize()
{
	State& s = S();
	if (s.raintegration_in_use)
		return true;

	EnsureImageCacheDir();
	const std::string username = Host::ReadBaseString(SECTION, "Username");
	const std::string host = Host::ReadBaseString(SECTION, "Host");
	const std::string base_token = Host::ReadBaseString(SECTION, "Token");
	// A token found in the base settings is moved out. It is written to its new place before the
	// old value is erased, then the base file is saved so the token leaves the disk copy too.
	if (!base_token.empty())
	{
		{
			const auto credentials_lock = Host::LockCredentialsSettings();
			WriteToken(base_token);
		}
		Host::EraseBaseValue(SECTION, "Token");
		if (SettingsInterface* base = Host::Internal::BaseSettingsLayer())
		{
			const auto settings_lock = Host::LockSettings();
			base->Save(nullptr);
		}
	}
	// Read after the move, so a token that has just been migrated is used for this login.
	const std::string token = ReadToken();

	// Taken only now, after the settings locks above have been released, so the two kinds are not
	// nested here.
	std::unique_lock lock(Lock());
	KVEX_ASSERT_MSG(Options().Enabled, "Achievements are enabled");
	KVEX_ASSERT_MSG(!s.client && !s.downloader, "No client and downloader");

	if (!MakeClient(&s.client, &s.downloader, host))
		return false;

	// Hardcore starts off whatever ChallengeMode says; with a game already running, the user is
	// told below that it is deferred.
	s.hardcore_active = false;
	s.client->SetEventHandler(&OnClientEvent);
	s.client->SetHardcoreEnabled(false);
	s.client->SetEncoreModeEnabled(Options().EncoreMode);
	s.client->SetUnofficialEnabled(Options().UnofficialTestMode);
	s.client->SetSpectatorModeEnabled(Options().SpectatorMode);

	// Covers achievements being switched on while a machine is running, when ApplySettingsChange
	// finds no client and calls this.
	if (VMManager::HasActiveVM())
		IdentifyGame(VMManager::DiscCrc(), VMManager::ActiveCrc());

	if (!username.empty() && !token.empty())
	{
		Logging::InfoPrintf("Achievements: Attempting login with user '%s'...", username.c_str());
		s.login_request = s.client->BeginLoginWithToken(username.c_str(), token.c_str(), &OnTokenLoginResult, nullptr);
	}

	// Shown only when a user is logged in or a login is under way.
	if (VMManager::HasActiveVM() && (s.client->GetUserInfo() || s.login_request) && Options().ChallengeMode)
		PostToGS(&DisplayHardcoreDeferredMessage);

	ConfigureNotificationPlacement(Options().NotificationPosition);
	return true;
}

// Compares the old options with the current ones, so the new configuration must be in place before
// this is called.
void Achievements::ApplySettingsChange(const OlvixConfig::AchievementModeOptions& old)
{
	State& s = S();
	const OlvixConfig::AchievementModeOptions& now = Options();
	if (s.raintegration_in_use)
		return;
	if (!now.Enabled)
	{
		Shutdown(false);
		return;
	}
	if (!s.client)
	{
		Initialize();
		return;
	}

	std::unique_lock lock(Lock());
	bool set_modes_directly = false;
	if (now.ChallengeMode != old.ChallengeMode)
	{
		// Turning hardcore off applies at once. Turning it on applies only when no game is loaded;
		// otherwise just the deferred message is shown.
		if (!now.ChallengeMode && s.hardcore_active)
			SyncHardcoreOnBoot(false);
		else if (now.ChallengeMode && !s.hardcore_active)
		{
			if (!GameLoaded())
				set_modes_directly = true;
			else
				PostToGS(&DisplayHardcoreDeferredMessage);
		}
	}

	const bool modes_changed = now.EncoreMode != old.EncoreMode || now.SpectatorMode != old.SpectatorMode ||
							   now.UnofficialTestMode != old.UnofficialTestMode;
	if (!set_modes_directly && GameLoaded())
	{
		if (modes_changed)
		{
			// The client takes these only before a game loads: rebuild it, which loads the game again.
			lock.unlock();
			// Both calls take the lock themselves. Returning right after them loses nothing, since
			// Initialize also sets the notification placement and the cache directory.
			Shutdown(false);
			Initialize();
			return;
		}
	}
	else
	{
		// No game is loaded on this path, so the running client can take the modes directly.
		if (now.EncoreMode != old.EncoreMode)
			s.client->SetEncoreModeEnabled(now.EncoreMode);
		if (now.SpectatorMode != old.SpectatorMode)
			s.client->SetSpectatorModeEnabled(now.SpectatorMode);
		if (now.UnofficialTestMode != old.UnofficialTestMode)
			s.client->SetUnofficialEnabled(now.UnofficialTestMode);
	}

	if (now.NotificationPosition != old.NotificationPosition)
		ConfigureNotificationPlacement(now.NotificationPosition);
	EnsureImageCacheDir();
}

// False only when allow_cancel is set, a machine is running and the RAIntegration prompt is
// declined. The built-in client cannot refuse.
bool Achievements::Shutdown(bool allow_cancel)
{
	State& s = S();
	if (s.raintegration_in_use)
	{
		if (allow_cancel && VMManager::HasActiveVM() && !RAIntegration::ConfirmGameChange(true))
			return false;
		RAIntegration::SetPaused(false);
		RAIntegration::ActivateGame(0);
		return true;
	}
	if (!s.client)
		return true;

	std::unique_lock lock(Lock());
	KVEX_ASSERT_MSG(s.client && s.downloader, "Has client and downloader");
	DropGameState();
	// Cleared here and not in DropGameState, so the game's identity survives an unload that keeps
	// the client.
	s.identified_crc = 0;
	s.game_hash.clear();
	if (s.login_request)
	{
		// Aborted before the downloader is drained below, so the login is cancelled rather than
		// completed during shutdown.
		s.client->AbortAsync(s.login_request);
		s.login_request = nullptr;
	}
	s.hardcore_active = false;

	// Every completion runs now, while the client still exists.
	s.downloader->WaitUntilIdle();
	// The windows' lists belong to the client: a window drawn before the posted close must find
	// none rather than freed ones.
	DropWindowLists(true);
	s.client.reset();
	s.downloader.reset();
	return true;
}

// Forgets the loaded game but keeps the client and its login. Works without a client too, in which
// case only the stored state is cleared.
void Achievements::DropGameState()
{
	State& s = S();
	std::unique_lock lock(Lock());
	// The windows must not outlive the lists of this game. Without a GS thread nothing can show
	// them, so the lists go at once.
	PostToGS(&CloseListWindows);
	if (s.load_game_request)
	{
		// A load still in flight is cancelled before UnloadGame, so it cannot bring the game back
		// afterwards.
		if (s.client)
			s.client->AbortAsync(s.load_game_request);
		s.load_game_request = nullptr;
	}
	if (s.client)
		s.client->UnloadGame();
	s.leaderboard_trackers.clear();
	s.challenge_indicators.clear();
	s.progress_indicator.reset();
	s.game_id = 0;
	s.game_title.clear();
	s.game_icon_path.clear();
	s.game_badge_url.clear();
	s.rich_presence_text.clear();
	s.has_achievements = false;
	s.has_leaderboards = false;
	s.has_rich_presence = false;
	s.summary = {};
}

void Achievements::ProcessFrame()
{
	State& s = S();
	if (s.raintegration_in_use)
	{
		RAIntegration::RunFrame();
		return;
	}
	if (!s.client)
		return;

	std::unique_lock lock(Lock());
	// Completions run inside this call, under the lock, and may change the state used below.
	s.downloader->ServiceRequests();
	if (!s.client)
		return; // a completion shut the front down
	// Before the game's own executable has started, the client is only kept alive with Idle, so
	// achievement logic does not run on the boot phase.
	if (VMManager::HasGameElfStarted())
		s.client->DoFrame();
	else
		s.client->Idle();

	// At most one text request per second, however high the frame rate.
	if (s.has_rich_presence && s.rich_presence_clock.ElapsedSeconds() >= RICH_PRESENCE_INTERVAL_SECONDS)
	{
		s.rich_presence_clock.Restart();
		char buffer[RICH_PRESENCE_BUFFER];
		s.client->GetRichPresenceMessage(buffer, sizeof(buffer));
		// The text is stored, logged and passed on only when it changed.
		if (s.rich_presence_text != buffer)
		{
			s.rich_presence_text = buffer;
			Logging::WriteFormatted(LogLevel::Info, ConsoleColour::StrongGreen, "Rich presence updated: {}", s.rich_presence_text);
			// The Discord update takes the lock itself.
			lock.unlock();
			VMManager::UpdateRichPresence(false);
		}
	}
}

// For times when no frames run: requests and client upkeep go on, but DoFrame is never called.
void Achievements::ServiceWhileIdle()
{
	State& s = S();
	if (!s.client || s.raintegration_in_use)
		return;
	std::unique_lock lock(Lock());
	s.downloader->ServiceRequests();
	if (s.client)
		s.client->Idle();
}
