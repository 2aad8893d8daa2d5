// Password and token logins, the stored credentials, sign-out and the user's avatar.

#include "common/Error.h"
#include "common/FileSystem.h"
#include "common/Logging.h"
#include "common/Path.h"
#include "core/Achievements/AchievementsState.h"
#include "core/Config/HostSettings.h"
#include "core/HW/MTGS.h"
#include "core/VMManager/VMManager.h"

#include <fmt/format.h>

#include <ctime>

using namespace Achievements::Internal;

namespace
{
	constexpr const char* SECTION = "Achievements";
	constexpr float LOGIN_NOTICE_SECONDS = 5.0f;
	constexpr std::size_t IMAGE_URL_BUFFER = 256;
	constexpr std::string_view PLAIN_HTTP = "http://";
	constexpr std::string_view LOOPBACK_HOST = "127.0.0.1";

	// Carries the outcome from OnLoginResult back to LoginWithPassword. It lives on that method's
	// stack, which works because the method waits for the completion before it returns.
	struct LoginParameters
	{
		std::string username;
		Error* error = nullptr;
		bool success = false;
		// Stored by the caller once the achievements lock is released.
		std::string token;
	};

	// A password may cross the network only encrypted; plain http is accepted for the loopback
	// address alone.
	bool HostSendsPasswordInClear(std::string_view host)
	{
		if (!host.starts_with(PLAIN_HTTP))
			return false;
		std::string_view authority = host.substr(PLAIN_HTTP.size());
		// Cuts off path, query and fragment. With none of them present, find_first_of returns npos
		// and the whole text is kept.
		authority = authority.substr(0, authority.find_first_of("/?#"));
		const std::size_t at = authority.rfind('@');
		if (at != std::string_view::npos)
			authority = authority.substr(at + 1);
		const std::string_view hostname = authority.substr(0, authority.find(':'));
		return hostname != LOOPBACK_HOST;
	}

	// Runs on the thread that waits in LoginWithPassword, with the achievements lock held. It
	// therefore only fills in the parameters and leaves writing the settings to the caller.
	void OnLoginResult(int result, const char* error_message, AchievementsClient* client, void* userdata)
	{
		LoginParameters* params = static_cast<LoginParameters*>(userdata);
		if (result != AchievementsClient::RESULT_OK)
		{
			const char* message = error_message ? error_message : "Unknown";
			Logging::InfoErrorPrintf("Login failed: %s: %s", AchievementsClient::ErrorString(result), message);
			Error::StoreTextMoved(params->error, fmt::format("{}: {}", AchievementsClient::ErrorString(result), message));
			return;
		}
		const AchievementsClient::User* user = client->GetUserInfo();
		if (!user || !user->token)
		{
			Logging::InfoErrorPrintf("rc_client_get_user_info() returned NULL");
			Error::StoreText(params->error, "rc_client_get_user_info() returned NULL");
			return;
		}
		params->success = true;
		// Copied into a string because a temporary client is destroyed before the token is stored.
		params->token = user->token;
		Achievements::ShowLoginSuccess(client);
	}

	// Call it only after a successful login and without the achievements lock. The token is
	// written separately, under the credentials lock.
	void StoreLogin(const LoginParameters& params)
	{
		Host::WriteBaseString(SECTION, "Username", params.username.c_str());
		Host::WriteBaseString(SECTION, "LoginTimestamp", fmt::format("{}", static_cast<long long>(std::time(nullptr))).c_str());
		const auto credentials_lock = Host::LockCredentialsSettings();
		WriteToken(params.token);
	}
} // namespace

void Achievements::OnTokenLoginResult(int result, const char* error_message, AchievementsClient* client, void*)
{
	State& s = S();
	std::unique_lock lock(Lock());
	// The request is over whatever its result, so the handle is cleared before the result is
	// looked at.
	s.login_request = nullptr;
	if (result != AchievementsClient::RESULT_OK)
	{
		// The stored credentials stay: the next start tries again.
		PostFormattedErrorNotice("Login failed: {}", error_message ? error_message : "");
		return;
	}
	ShowLoginSuccess(client);
	// A game may have been started while the login was still pending, so its data is requested
	// now.
	if (VMManager::HasActiveVM())
		RequestGameLoad();
}

// Tells the user about the login, with score and unread messages. It returns quietly if there is
// no user, notifications are off or the graphics thread is not open.
void Achievements::ShowLoginSuccess(const AchievementsClient* client)
{
	State& s = S();
	const AchievementsClient::User* user = client->GetUserInfo();
	if (!user)
		return;
	std::unique_lock lock(Lock());
	// A temporary client made by LoginWithPassword is not the shared one, so its login brings up
	// no notice.
	if (client != s.client.get() || !Options().Notifications || !MTGS::IsOpen())
		return;
	// fmt::runtime is needed because a translated format is not known at compile time. The
	// numbered placeholders let a translation change their order.
	std::string text = fmt::format(fmt::runtime(Tr("Score: {0} pts (Casual: {1} pts)\nUnread messages: {2}")), user->score,
		user->score_softcore, user->num_unread_messages);
	PostNotification("achievements_login", LOGIN_NOTICE_SECONDS, user->display_name ? user->display_name : "", std::move(text),
		UserAvatarPath());
}

// Logs in and blocks until the server has answered. It uses the running client if there is one,
// otherwise a temporary pair that lives just for this call. The credentials are stored at the end,
// after the lock is released.
bool Achievements::LoginWithPassword(const char* username, const char* password, Error* error)
{
	State& s = S();
	const std::string host = Host::ReadBaseString(SECTION, "Host");
	// Checked before a client is made or a request is built, so a refused host receives nothing.
	if (HostSendsPasswordInClear(host))
	{
		Error::StoreText(error, "Refusing to send a password over an unencrypted connection.");
		return false;
	}

	std::unique_lock lock(Lock());
	std::unique_ptr<AchievementsClient> temporary_client;
	std::unique_ptr<HTTPDownloader> temporary_downloader;
	const bool temporary = !s.client;
	if (temporary && !MakeClient(&temporary_client, &temporary_downloader, host))
	{
		Error::StoreText(error, "Failed to create client.");
		return false;
	}
	AchievementsClient* client = temporary ? temporary_client.get() : s.client.get();
	HTTPDownloader* downloader = temporary ? temporary_downloader.get() : s.downloader.get();

	LoginParameters params{username, error, false, {}};
	bool result = false;
	if (!client->BeginLoginWithPassword(username, password, &OnLoginResult, &params))
	{
		Error::StoreText(error, "Failed to create login request.");
	}
	else
	{
		// The completion runs inside the wait, on this thread.
		downloader->WaitUntilIdle();
		result = params.success;
		// Only the shared client serves the running game; a temporary one is about to be
		// destroyed.
		if (result && !temporary && VMManager::HasActiveVM())
			RequestGameLoad();
	}
	if (temporary)
	{
		// Waits for whatever is still queued, so no request that refers to the client outlives it.
		// The client then goes before the downloader it was made with.
		temporary_downloader->WaitUntilIdle();
		temporary_client.reset();
		temporary_downloader.reset();
	}
	// The settings are written with the achievements lock released: where both are held, the
	// settings lock is taken first (the settings pages draw under it and ask for this one).
	lock.unlock();
	if (result)
		StoreLogin(params);
	return result;
}

// Drops the game state, logs the client out and erases the stored credentials. They are erased
// even when no client is running.
void Achievements::SignOut()
{
	State& s = S();
	if (s.client || s.raintegration_in_use)
	{
		// The inner scope releases the achievements lock before the settings are touched, the same
		// order that LoginWithPassword keeps.
		std::unique_lock lock(Lock());
		if (GameLoaded())
			DropGameState();
		Logging::InfoPrintf("Achievements: Logging out...");
		if (s.client)
			s.client->Logout();
	}
	Logging::InfoPrintf("Achievements: Clearing credentials...");
	Host::EraseBaseValue(SECTION, "Username");
	Host::EraseBaseValue(SECTION, "LoginTimestamp");
	const auto credentials_lock = Host::LockCredentialsSettings();
	EraseToken();
}

// The pointer belongs to the client's user data, so a caller that needs the name beyond the login
// has to copy it. Null means nobody is logged in.
const char* Achievements::LoggedInUserName()
{
	State& s = S();
	const AchievementsClient::User* user = s.client ? s.client->GetUserInfo() : nullptr;
	return user ? user->username : nullptr;
}

// Builds the cache path only; it neither checks for the file nor starts a download. Both the
// leaderboard rows and UserAvatarPath use it, so they share one file per user.
std::string Achievements::AvatarFilePath(std::string_view username)
{
	if (username.empty())
		return {};
	return Path::JoinPath(S().image_cache_dir, fmt::format("user_{}.png", SafeCacheName(username)));
}

// Returns the cache path at once and requests the image if the file is missing. The path comes
// back even when the URL lookup fails, so callers must cope with a file that does not exist.
std::string Achievements::UserAvatarPath()
{
	State& s = S();
	const AchievementsClient::User* user = s.client ? s.client->GetUserInfo() : nullptr;
	if (!user || !user->username)
		return {};
	std::string path = AvatarFilePath(user->username);
	if (FileSystem::IsFile(path))
		return path;
	char url[IMAGE_URL_BUFFER];
	const int result = s.client->UserGetImageUrl(user, url, sizeof(url));
	if (result != AchievementsClient::RESULT_OK)
		PostClientErrorNotice(result, "rc_client_user_get_image_url() failed: ");
	else
		DownloadImage(url, path);
	return path;
}
