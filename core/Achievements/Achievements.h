#pragma once

#include "core/Achievements/AchievementsClient.h"
#include "core/Config/OlvixConfig.h"

#include <cstdint>
#include <mutex>
#include <span>
#include <string>
#include <string_view>

class Error;
class HTTPDownloader;
class SaveStateBase;

// The achievements front: the emulator's side of the achievements service. One process-wide
// state (a client, the downloader carrying its requests, the logged-in user, the loaded game and
// the on-screen indicators) behind free functions, serialised on one recursive lock. The VM
// manager drives it (settings changes, frames, boot, reset, pause, save states); the full-screen
// UI reads its accessors and logs in through it.
namespace Achievements
{
	// ---- Lifecycle and settings ----
	// Creates the image cache folder, the downloader and the client, starts the stored login and
	// identifies a running game. True on success and when the add-in path is in use.
	bool Initialize();
	// Destroys the client and the downloader after every outstanding completion has run. False
	// only when the add-in refuses to leave the running game.
	bool Shutdown(bool allow_cancel);
	// The "Achievements" section changed; old is what it was before.
	void ApplySettingsChange(const OlvixConfig::AchievementModeOptions& old);
	// Once per vertical sync on the CPU thread.
	void ProcessFrame();
	// Services the downloader and the client while no frames run.
	void ServiceWhileIdle();
	void EnsureImageCacheDir();
	// Makes a downloader and a client for host (empty: the client's own), reporting failures.
	bool MakeClient(std::unique_ptr<AchievementsClient>* client, std::unique_ptr<HTTPDownloader>* downloader,
		const std::string& host);
	// Forgets everything about the loaded game (not the identified CRC and hash).
	void DropGameState();
	// The achievements lock, held, for readers outside the front.
	std::unique_lock<std::recursive_mutex> AcquireLock();

	// Accessors; none takes the lock. The string references are read under AcquireLock.
	bool HasClient();
	bool HardcoreActive();
	bool RAIntegrationInUse();
	bool GameLoaded();
	std::uint32_t LoadedGameId();
	bool GameHasContent();
	bool GameHasAchievements();
	bool GameHasLeaderboards();
	bool GameHasRichPresence();
	const std::string& GameTitle();
	const std::string& RichPresenceText();
	const std::string& GameBadgeUrl();
	const std::string& GameIconPath();
	const std::string& GameHash();
	const AchievementsClient::UserGameSummary& GameSummary();
	// The client (null when none); only under the lock.
	AchievementsClient* Client();

	// ---- Game identification, loading and images ----
	void IdentifyGame(std::uint32_t disc_crc, std::uint32_t active_crc);
	void OnGameChanged(std::uint32_t disc_crc, std::uint32_t active_crc);
	void RequestGameLoad();
	void ClientLoadGameCallback(int result, const char* error_message, AchievementsClient* client, void* userdata);
	void DisplayAchievementSummary();
	void DownloadImage(std::string url, std::string path);
	std::string AchievementBadgePath(const AchievementsClient::Achievement* achievement, int state);
	// The name the hash covers: after the last '\' or '/', before the last ';'.
	std::string_view GameHashName(std::string_view elf_path);
	// MD5 of the name followed by at most 64 MiB of the ELF, as 32 lowercase hex digits.
	std::string ComputeGameHash(std::string_view name, std::span<const std::uint8_t> elf);
	// A service-chosen name made safe to be part of a file name.
	std::string SafeCacheName(std::string_view name);

	void PostErrorNotice(std::string_view text);
	void PostFormattedErrorNotice(std::string_view format, std::string_view text);
	void PostClientErrorNotice(int code, std::string_view prefix);
	void PostBadgeUrlErrorNotice(int code, std::string_view format, const AchievementsClient::Achievement* achievement);

	// ---- Client events ----
	void OnClientEvent(const AchievementsClient::Event* event, AchievementsClient* client);
	void PlayNoticeSound(bool enabled, const std::string& configured, const char* default_file);

	// ---- Hardcore mode, runtime reset and the progress blob ----
	void SetHardcoreMode(bool enabled, bool force_message);
	bool SyncHardcoreOnBoot(bool is_booting);
	void TurnOffHardcore();
	void DisplayHardcoreDeferredMessage();
	std::string HardcorePromptTitle();
	std::string HardcorePromptText(std::string_view action);
	void ResetRuntime();
	void StoreRuntimeState(SaveStateBase& writer);
	void RestoreRuntimeState(std::span<const std::uint8_t> blob);

	// ---- Server calls, memory reads and the add-in path ----
	std::uint32_t PeekMemory(std::uint32_t address, std::uint8_t* buffer, std::uint32_t count, AchievementsClient* client);
	void ClientServerCall(const AchievementsClient::ServerRequest* request, AchievementsClient::ServerCallback callback,
		void* callback_data, AchievementsClient* client);
	void MarkRAIntegrationInUse();
	void NotifyPaused(bool paused);
	bool AllowSystemReset();

	// The add-in's operations: null until the add-in fills them; each call answers its default
	// while its pointer is null.
	namespace RAIntegration
	{
		struct Table
		{
			std::uint32_t (*identify_game_hash)(const char* hash) = nullptr;
			void (*activate_game)(std::uint32_t game_id) = nullptr;
			bool (*confirm_game_change)(bool quitting) = nullptr;
			void (*set_paused)(bool paused) = nullptr;
			std::int32_t (*capture_progress)(std::uint8_t* buffer, std::int32_t size) = nullptr;
			void (*restore_progress)(const std::uint8_t* buffer, std::int32_t size) = nullptr;
			void (*reset_runtime)() = nullptr;
			void (*run_frame)() = nullptr;
			bool (*hardcore_is_active)() = nullptr;
			void (*leave_hardcore)() = nullptr;
		};
		Table& Functions();

		std::uint32_t IdentifyGameHash(const char* hash);
		void ActivateGame(std::uint32_t game_id);
		bool ConfirmGameChange(bool quitting);
		void SetPaused(bool paused);
		std::int32_t CaptureProgress(std::uint8_t* buffer, std::int32_t size);
		void RestoreProgress(const std::uint8_t* buffer, std::int32_t size);
		void ResetRuntime();
		void RunFrame();
		bool HardcoreIsActive();
		void LeaveHardcore();
		// The add-in's requests to pause or resume emulation, made from its own threads: the state
		// changes on the CPU thread, and only while a machine exists.
		void RACallbackCausePause();
		void RACallbackCauseUnpause();
	} // namespace RAIntegration

	// ---- Login, credentials and the user ----
	bool LoginWithPassword(const char* username, const char* password, Error* error);
	void OnTokenLoginResult(int result, const char* error_message, AchievementsClient* client, void* userdata);
	void ShowLoginSuccess(const AchievementsClient* client);
	void SignOut();
	// Null while nobody is logged in.
	const char* LoggedInUserName();
	std::string UserAvatarPath();
	std::string AvatarFilePath(std::string_view username);

	// ---- The full-screen windows and the indicator overlay (GS thread) ----
	// Until the achievements windows land, core/ImGui/FullscreenUIAchievementsLeast.cpp holds
	// bodies that list and draw nothing (their owner replaces that file).
	// Prepare the lists the windows show; false when there is nothing to show.
	bool BuildAchievementList();
	bool BuildLeaderboardList();
	// Main windows 8 and 9 of the full-screen front end.
	void RenderAchievementsWindow();
	void RenderLeaderboardsWindow();
	// The challenge, progress and tracker indicators over the game.
	void RenderIndicatorOverlay();

	// ---- Tests ----
	// Whether the last pause notification said paused.
	bool IsPausedForTest();
	// What HardcoreActive answers, set directly.
	void SetHardcoreActiveForTest(bool active);
	// The maker of the next clients (null: the library's default).
	void SetClientMakerForTest(AchievementsClientMaker maker);
} // namespace Achievements
