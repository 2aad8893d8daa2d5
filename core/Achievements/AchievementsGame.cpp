// Game identification by the hash of its boot ELF, loading the game into the client, the game
// summary, the image cache and the front's error notices.

#include "common/Error.h"
#include "common/FileSystem.h"
#include "common/Logging.h"
#include "common/MD5Digest.h"
#include "common/Path.h"
#include "core/Achievements/AchievementsState.h"
#include "common/Assertions.h"
#include "core/CDVD/CdvdDiscInfo.h"
#include "core/EE/ElfObject.h"
#include "core/Host.h"
#include "core/ImGui/Fullscreen/ImGuiFullscreen.h"
#include "core/ImGui/ImGuiManager.h"
#include "core/ImGui/OnScreenMessages.h"
#include "core/VMManager/VMManager.h"

#include <fmt/format.h>

#include <algorithm>

using namespace Achievements::Internal;

namespace
{
	// This cap is part of how the hash is defined. Changing it would give every ELF larger than 64
	// MiB a different hash, and it would no longer be recognised as the same game.
	constexpr std::size_t MAX_HASHED_BYTES = 0x4000000; // 64 MiB
	constexpr float ERROR_NOTICE_SECONDS = 20.0f;
	constexpr float SUMMARY_SECONDS = 5.0f;
	constexpr std::size_t IMAGE_URL_BUFFER = 256;
	// Image bodies are written whole; anything larger is no badge.
	constexpr std::size_t MAX_IMAGE_BYTES = 8 * 1024 * 1024;
} // namespace

// Reduces a disc path to the bare file name: "cdrom0:\GAME.ELF;1" loses everything up to the last
// slash, then the version after the semicolon, leaving "GAME.ELF". A path that ends in a slash
// gives an empty name. The result points into elf_path, so the caller must keep that string alive
// or copy the name.
std::string_view Achievements::GameHashName(std::string_view elf_path)
{
	const std::size_t slash = elf_path.find_last_of("\\/");
	std::string_view name = slash == std::string_view::npos ? elf_path : elf_path.substr(slash + 1);
	const std::size_t version = name.rfind(';');
	if (version != std::string_view::npos)
		name = name.substr(0, version);
	return name;
}

// Feeds the name and then the ELF into one MD5. The order matters, as the digest would differ the
// other way round. The result is 32 lowercase hex digits.
std::string Achievements::ComputeGameHash(std::string_view name, std::span<const std::uint8_t> elf)
{
	// A 70 MiB ELF is hashed over its first 64 MiB; the log line gives both sizes.
	const std::size_t hashed = std::min(elf.size(), MAX_HASHED_BYTES);
	Md5Hasher md5;
	md5.Feed(name.data(), static_cast<std::uint32_t>(name.size()));
	md5.Feed(elf.data(), static_cast<std::uint32_t>(hashed));
	std::uint8_t digest[16];
	md5.Finish(digest);
	std::string hash;
	hash.reserve(32);
	// Two digits with zero padding keep the length fixed: byte 0x0a becomes "0a", not "a".
	for (const std::uint8_t byte : digest)
		hash += fmt::format("{:02x}", byte);
	Logging::WriteFormatted(LogLevel::Info, ConsoleColour::Default, "Hash for '{}' ({} bytes, {} bytes hashed): {}", name, elf.size(),
		hashed, hash);
	return hash;
}

// Makes a badge name usable as part of a file name. Code that writes a cached image and code that
// looks for it must both go through here, or they would arrive at different paths.
std::string Achievements::SafeCacheName(std::string_view name)
{
	return Path::WithInvalidFileNameCharsReplaced(name, true);
}

void Achievements::OnGameChanged(std::uint32_t disc_crc, std::uint32_t active_crc)
{
	// IdentifyGame takes the same lock again on this thread, and so does RequestGameLoad below it,
	// so the mutex behind Lock() has to be recursive.
	std::unique_lock lock(Lock());
	// IdentifyGame uses the client without a null check when the integration is not in use, so it
	// may be called only if one of the two is there.
	if (S().client || S().raintegration_in_use)
		IdentifyGame(disc_crc, active_crc);
}

// Drops out of hardcore mode when there is no game to play it with. The integration keeps its own
// mode, so it is asked to leave and then asked again; the local flag is cleared only once it
// reports that hardcore is off. Otherwise SetHardcoreMode does the work, with its message forced
// because there may be no loaded game to justify it.
void Achievements::Internal::LeaveHardcoreAfterLoad()
{
	State& s = S();
	if (s.raintegration_in_use)
	{
		if (RAIntegration::HardcoreIsActive())
			RAIntegration::LeaveHardcore();
		if (!RAIntegration::HardcoreIsActive())
			s.hardcore_active = false;
		return;
	}
	if (s.hardcore_active)
		SetHardcoreMode(false, true);
}

void Achievements::IdentifyGame(std::uint32_t disc_crc, std::uint32_t active_crc)
{
	State& s = S();
	std::unique_lock lock(Lock());
	// Until the game's ELF starts, the disc's CRC and ELF name identify the game; after that,
	// those of the running ELF do. Both values must come from the same source, or the CRC would be
	// remembered for another file's hash.
	const bool elf_started = VMManager::HasGameElfStarted();
	const std::uint32_t crc = elf_started ? active_crc : disc_crc;
	const std::string path = elf_started ? VMManager::ActiveElfPath() : VMManager::CopyDiscElfName();
	// Stops here for a CRC already handled, before the slower work of reading and hashing the ELF.
	if (crc == s.identified_crc)
		return;

	const std::string name(GameHashName(path));
	std::string hash;
	// An empty name or a failed read leaves the hash empty, which from here on means that no game
	// could be identified.
	if (!name.empty())
	{
		ElfObject elf;
		Error error;
		if (!cdvdLoadElf(elf, path, false, &error))
			Logging::InfoErrorPrintf("%s", fmt::format("Achievements: Failed to read ELF '{}' on disc: {}", path, error.GetDescription()).c_str());
		else
			hash = ComputeGameHash(name, elf.GetData());
	}
	// An equal hash means the same game as far as the client is concerned, so the loaded game and
	// its progress are left alone.
	if (hash == s.game_hash)
		return;
	s.identified_crc = crc;
	s.game_hash = hash;

	if (s.raintegration_in_use)
	{
		// An empty hash is not looked up; the integration is given game id 0 instead.
		RAIntegration::ActivateGame(hash.empty() ? 0 : RAIntegration::IdentifyGameHash(hash.c_str()));
		return;
	}

	const bool logged_in = s.client->GetUserInfo() != nullptr;
	KVEX_ASSERT_MSG(!s.load_game_request || logged_in || s.login_request, "Logged in with load game request");
	// A login still under way is enough to request the load; ClientLoadGameCallback deals with the
	// case where the login turns out to be missing.
	if (logged_in || s.login_request)
	{
		RequestGameLoad();
		return;
	}
	Logging::InfoColourPrintf(ConsoleColour::StrongYellow, "Achievements: Skipping load game because we're not logged in.");
	LeaveHardcoreAfterLoad();
}

void Achievements::RequestGameLoad()
{
	State& s = S();
	std::unique_lock lock(Lock());
	// A load still running for the previous game is aborted first, so that its result cannot
	// arrive after the state has been dropped for the new one.
	if (s.load_game_request)
	{
		s.client->AbortAsync(s.load_game_request);
		s.load_game_request = nullptr;
	}
	DropGameState();
	// The hash is read after DropGameState, so that function must leave game_hash in place.
	if (!s.game_hash.empty())
	{
		s.load_game_request = s.client->BeginLoadGame(s.game_hash.c_str(), &ClientLoadGameCallback, nullptr);
		return;
	}
	// A nonzero CRC with an empty hash means there was an executable but it could not be read.
	// With a CRC of zero the player gets no error.
	if (s.identified_crc != 0)
		Host::QueueKeyedOSDMessage("retroachievements_disc_read_failed",
			Tr("Failed to read executable from disc. Achievements disabled."), ERROR_NOTICE_SECONDS);
	LeaveHardcoreAfterLoad();
}

void Achievements::ClientLoadGameCallback(int result, const char* error_message, AchievementsClient* client, void*)
{
	State& s = S();
	std::unique_lock lock(Lock());
	// Cleared before the result is looked at, so that every way out leaves no request marked as
	// pending; SyncHardcoreOnBoot and RequestGameLoad both test this pointer.
	s.load_game_request = nullptr;
	// Returns without an error notice and without leaving hardcore mode, unlike the failures
	// below.
	if (result == AchievementsClient::RESULT_LOGIN_REQUIRED)
		return;
	if (result == AchievementsClient::RESULT_NO_GAME_LOADED)
	{
		Logging::InfoColourPrintf(ConsoleColour::StrongYellow, "Achievements: Unknown game '%s', disabling achievements.", s.game_hash.c_str());
		LeaveHardcoreAfterLoad();
		return;
	}
	if (result != AchievementsClient::RESULT_OK)
	{
		PostFormattedErrorNotice("Loading game failed: {}", error_message ? error_message : "");
		LeaveHardcoreAfterLoad();
		return;
	}
	const AchievementsClient::Game* game = client->GetGameInfo();
	if (!game)
	{
		PostErrorNotice("rc_client_get_game_info() returned NULL");
		LeaveHardcoreAfterLoad();
		return;
	}

	const bool has_achievements = client->HasAchievements();
	const bool has_leaderboards = client->HasLeaderboards();
	// A game with neither achievements nor leaderboards leaves hardcore mode but is still recorded
	// below, and its summary popup says that it has no achievements.
	if (!has_achievements && !has_leaderboards)
		LeaveHardcoreAfterLoad();
	KVEX_ASSERT_MSG(s.hardcore_active == client->GetHardcoreEnabled(), "Hardcore status mismatch");

	s.game_id = game->id;
	s.game_title = game->title ? game->title : "";
	s.has_achievements = has_achievements;
	s.has_leaderboards = has_leaderboards;
	s.has_rich_presence = client->HasRichPresence();
	// Emptied first so that a game without a badge does not show the icon of the game before it.
	s.game_icon_path.clear();
	s.game_badge_url = game->badge_url ? game->badge_url : "";

	PostToGS([]() { ImGuiManager::BringUpFullscreenUI(); });

	if (game->badge_name && game->badge_name[0] != '\0')
	{
		// The path is set even if the image is not there yet; the download fills in the file
		// later.
		s.game_icon_path = Path::JoinPath(s.image_cache_dir, fmt::format("game_{}.png", SafeCacheName(game->badge_name)));
		if (!s.game_badge_url.empty() && !FileSystem::IsFile(s.game_icon_path))
			DownloadImage(s.game_badge_url, s.game_icon_path);
	}
	// DisplayAchievementSummary prints the stored counts, so they must be refreshed first.
	RefreshSummary();
	DisplayAchievementSummary();
}

void Achievements::DisplayAchievementSummary()
{
	State& s = S();
	std::unique_lock lock(Lock());
	if (Options().Notifications)
	{
		const bool hardcore = s.raintegration_in_use ? RAIntegration::HardcoreIsActive() : s.hardcore_active.load();
		std::string title = hardcore ? fmt::format(fmt::runtime(Tr("{} (Hardcore Mode)")), s.game_title) : s.game_title;
		std::string text;
		if (s.summary.num_core_achievements > 0)
		{
			// FormatPluralCount puts the total in place of %n and leaves {} for the second step.
			// With 12 of 40 unlocked, "You have unlocked {} of 40 achievements" becomes "You have
			// unlocked 12 of 40 achievements". The points are done the same way, and the two
			// halves are then joined into one sentence.
			const std::string achievements = fmt::format(fmt::runtime(Host::FormatPluralCount("Achievements",
															 "You have unlocked {} of %n achievements", "Achievement popup",
															 static_cast<std::int32_t>(s.summary.num_core_achievements))),
				s.summary.num_unlocked_achievements);
			const std::string points = fmt::format(fmt::runtime(Host::FormatPluralCount("Achievements", "and earned {} of %n points",
													   "Achievement popup", static_cast<std::int32_t>(s.summary.points_core))),
				s.summary.points_unlocked);
			text = fmt::format(fmt::runtime(Tr("{0}, {1}.")), achievements, points);
		}
		else
		{
			text = Tr("This game has no achievements.");
		}
		PostNotification("achievement_summary", SUMMARY_SECONDS, std::move(title), std::move(text), s.game_icon_path);
	}
	PlayNoticeSound(Options().InfoSound, Options().InfoSoundName, "sounds/achievements/message.wav");
}

// Queues the request and returns; the callback owns its copy of the path because it runs after the
// caller has gone. A failed or oversized download writes no file, so a later check for the cached
// image finds nothing and can request it again.
void Achievements::DownloadImage(std::string url, std::string path)
{
	State& s = S();
	if (!s.downloader)
		return;
	s.downloader->QueueGet(std::move(url), [path = std::move(path)](std::int32_t status, const std::string&, HTTPDownloader::Data data) {
		if (status != 200)
			return;
		if (data.size() > MAX_IMAGE_BYTES)
		{
			Logging::InfoErrorPrintf("Dropping badge image for '%s': %zu bytes", path.c_str(), data.size());
			return;
		}
		if (!FileSystem::WriteWholeFile(path, data.data(), data.size()))
		{
			Logging::InfoErrorPrintf("Failed to write badge image to '%s'", path.c_str());
			return;
		}
		// The UI's texture cache belongs to the GS thread.
		PostToGS([path]() { ImGuiFullscreen::DropCachedTexture(path); });
	});
}

// Returns the cache path for the badge in the given state and queues a download if the file is
// absent. The path is returned even when the image has yet to arrive or its address could not be
// had; it is empty only for an achievement without a badge name.
std::string Achievements::AchievementBadgePath(const AchievementsClient::Achievement* achievement, int state)
{
	State& s = S();
	if (achievement->badge_name[0] == '\0')
		return {};
	// Badge "12345" is cached as "achievement_12345.png" when unlocked and as
	// "achievement_12345_lock.png" in other states.
	const char* suffix = state == AchievementsClient::ACHIEVEMENT_STATE_UNLOCKED ? "" : "_lock";
	std::string path = Path::JoinPath(s.image_cache_dir, fmt::format("achievement_{}{}.png", SafeCacheName(achievement->badge_name), suffix));
	if (FileSystem::IsFile(path))
		return path;
	char url[IMAGE_URL_BUFFER];
	const int result = s.client ? s.client->AchievementGetImageUrl(achievement, state, url, sizeof(url)) : AchievementsClient::RESULT_INVALID_STATE;
	if (result != AchievementsClient::RESULT_OK)
		PostBadgeUrlErrorNotice(result, "rc_client_achievement_get_image_url() for {} failed", achievement);
	else
		DownloadImage(url, path);
	return path;
}

void Achievements::PostErrorNotice(std::string_view text)
{
	// The finished text goes through "%s" so that a percent sign in it is not taken as a printf
	// directive.
	Logging::InfoErrorPrintf("%s", fmt::format("Achievements error: {}", text).c_str());
	Host::PostOnScreenMessage(fmt::format("Achievements error: {}", text), ERROR_NOTICE_SECONDS);
}

// The format is parsed at run time with one argument, so a second placeholder in it would make fmt
// throw.
void Achievements::PostFormattedErrorNotice(std::string_view format, std::string_view text)
{
	PostErrorNotice(fmt::format(fmt::runtime(format), text));
}

void Achievements::PostClientErrorNotice(int code, std::string_view prefix)
{
	PostErrorNotice(fmt::format("{}{} ({})", prefix, AchievementsClient::ErrorString(code), code));
}

// The title is placed into the format first and the result is passed on as an argument, so braces
// in a title are not parsed as placeholders.
void Achievements::PostBadgeUrlErrorNotice(int code, std::string_view format, const AchievementsClient::Achievement* achievement)
{
	PostErrorNotice(fmt::format("{}{} ({})", fmt::format(fmt::runtime(format), achievement->title ? achievement->title : ""),
		AchievementsClient::ErrorString(code), code));
}
