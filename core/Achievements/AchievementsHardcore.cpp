// Hardcore mode as applied to the client, the runtime reset and the progress blob of save states.

#include "common/Logging.h"
#include "core/Achievements/AchievementsState.h"
#include "core/HostServiceSeams.h"
#include "core/HW/MTGS.h"
#include "core/ImGui/Fullscreen/ImGuiFullscreenDialogs.h"
#include "core/ImGui/ImGuiManager.h"
#include "core/ImGui/OnScreenMessages.h"
#include "core/VMManager/SaveState.h"
#include "core/VMManager/VMManager.h"

#include <fmt/format.h>

using namespace Achievements::Internal;

namespace
{
	// U+23B5, the icon of hardcore messages.
	constexpr const char* HARDCORE_ICON = "\xe2\x8e\xb5";
	constexpr float HARDCORE_STATUS_SECONDS = 5.0f;
	constexpr float HARDCORE_DEFERRED_SECONDS = 10.0f;
} // namespace

// With the integration in use its own mode is the answer, and the local flag is not consulted.
bool Achievements::HardcoreActive()
{
	if (S().raintegration_in_use)
		return RAIntegration::HardcoreIsActive();
	return S().hardcore_active.load();
}

void Achievements::SetHardcoreMode(bool enabled, bool force_message)
{
	State& s = S();
	std::unique_lock lock(Lock());
	// Nothing is announced, reset or refreshed when the mode does not change.
	if (enabled == s.hardcore_active)
		return;
	s.hardcore_active = enabled;

	// The message needs a running VM. Without force_message it also needs a loaded game, as
	// hardcore mode means little to the player otherwise.
	if (VMManager::HasActiveVM() && (force_message || GameLoaded()))
	{
		std::string message = Tr(enabled ? "Hardcore mode is now enabled." : "Hardcore mode is now disabled.");
		// Comes before the post to the GS thread, because the message is moved into that lambda.
		Host::Internal::NotifyServiceObserver("Host::QueueIconOSDMessage", {"hardcore_status", message});
		PostToGS([message = std::move(message)]() {
			if (ImGuiManager::BringUpFullscreenUI())
				Host::QueueIconOSDMessage("hardcore_status", HARDCORE_ICON, message, HARDCORE_STATUS_SECONDS);
		});
	}
	// The client is switched before the summary is refreshed and displayed, so that the counts are
	// taken in the new mode.
	if (s.client)
		s.client->SetHardcoreEnabled(enabled);
	if (GameLoaded())
	{
		RefreshSummary();
		DisplayAchievementSummary();
	}
	// The lists are rebuilt for the new mode when a window opens again.
	PostToGS(&CloseListWindows);
}

// Brings the hardcore flag in line with the settings, or with the integration when that is in use,
// and returns true only if a change was called for.
bool Achievements::SyncHardcoreOnBoot(bool is_booting)
{
	State& s = S();
	if (!s.client && !s.raintegration_in_use)
		return false;
	if (s.raintegration_in_use)
	{
		const bool active = RAIntegration::HardcoreIsActive();
		if (active == s.hardcore_active)
			return false;
		s.hardcore_active = active;
		return true;
	}

	std::unique_lock lock(Lock());
	// Besides the option, this needs a logged-in user or a login or game load under way; a pending
	// request counts because its outcome is not known yet.
	const bool wanted = Options().ChallengeMode && (s.client->GetUserInfo() || s.login_request || s.load_game_request);
	if (wanted == s.hardcore_active)
		return false;
	// Hardcore does not start for a game without content outside a boot.
	if (!is_booting && wanted && !s.load_game_request && !GameHasContent())
		return false;
	// The message is not forced, so it appears only if a game is already loaded.
	SetHardcoreMode(wanted, false);
	return true;
}

void Achievements::TurnOffHardcore()
{
	State& s = S();
	if (!s.client && !s.raintegration_in_use)
		return;
	std::unique_lock lock(Lock());
	LeaveHardcoreAfterLoad();
}

void Achievements::DisplayHardcoreDeferredMessage()
{
	// Meant for the time between turning the option on and the reset that applies it, so it stays
	// quiet once hardcore is active.
	if (!VMManager::HasActiveVM() || !Options().ChallengeMode || HardcoreActive())
		return;
	std::string message = Tr("Hardcore mode will be enabled on system reset.");
	Host::Internal::NotifyServiceObserver("Host::QueueIconOSDMessage", {"hardcore_on_reset", message});
	if (ImGuiManager::BringUpFullscreenUI())
		Host::QueueIconOSDMessage("hardcore_on_reset", HARDCORE_ICON, message, HARDCORE_DEFERRED_SECONDS);
}

std::string Achievements::HardcorePromptTitle()
{
	return Tr("Confirm Hardcore Mode");
}

// The action is used twice and opens both sentences, so it should read as a capitalised subject:
// "Loading state" gives "Loading state cannot be performed while hardcore mode is active."
std::string Achievements::HardcorePromptText(std::string_view action)
{
	return fmt::format(fmt::runtime(Tr("{0} cannot be performed while hardcore mode is active. Do you want to disable hardcore mode? "
									   "{0} will be cancelled if you select No.")),
		action);
}

void Achievements::ResetRuntime()
{
	State& s = S();
	if (s.raintegration_in_use)
	{
		RAIntegration::ResetRuntime();
		return;
	}
	std::unique_lock lock(Lock());
	if (!s.client)
		return;
	Logging::InfoPrintf("Achievements: Reset client");
	s.client->Reset();
}

// Both paths first ask for the size, prepare a block of that size, fill it and commit it only on
// success. A failed capture is logged and its block is not committed. With no client, or no
// progress to store, nothing is written.
void Achievements::StoreRuntimeState(SaveStateBase& writer)
{
	State& s = S();
	std::unique_lock lock(Lock());
	if (s.raintegration_in_use)
	{
		// The call with a null buffer only asks for the size. The second call must report the same
		// size, or the block is not committed.
		const std::int32_t size = RAIntegration::CaptureProgress(nullptr, 0);
		if (size <= 0)
			return;
		writer.PrepBlock(size);
		if (RAIntegration::CaptureProgress(writer.GetBlockPtr(), size) == size)
			writer.CommitBlock(size);
		else
			Logging::InfoWarningPrintf("Failed to serialize cheevos state from RAIntegration.");
		return;
	}
	if (!s.client)
		return;
	const std::size_t size = s.client->ProgressSize();
	if (size == 0)
		return;
	writer.PrepBlock(static_cast<std::int32_t>(size));
	const int result = s.client->SerializeProgressSized(writer.GetBlockPtr(), size);
	if (result != AchievementsClient::RESULT_OK)
	{
		Logging::InfoWarningPrintf("Failed to serialize cheevos state (%d)", result);
		return;
	}
	writer.CommitBlock(static_cast<std::int32_t>(size));
}

// Applies saved progress, or resets the runtime when there is none, so that progress from before
// the load does not carry on in the restored game. The game is identified first because the
// progress must meet the game it was saved from.
void Achievements::RestoreRuntimeState(std::span<const std::uint8_t> blob)
{
	State& s = S();
	if (!s.client && !s.raintegration_in_use)
		return;
	std::unique_lock lock(Lock());
	// A state of another game starts that game's load.
	IdentifyGame(VMManager::DiscCrc(), VMManager::ActiveCrc());

	if (s.raintegration_in_use)
	{
		if (!blob.empty())
			RAIntegration::RestoreProgress(blob.data(), static_cast<std::int32_t>(blob.size()));
		else
		{
			Logging::InfoWarningPrintf("State is missing cheevos data, resetting RAIntegration");
			RAIntegration::ResetRuntime();
		}
		return;
	}

	// Identifying the game may have started a load that is still waiting for the server. The
	// progress can be applied only once that has finished, so this blocks behind a progress dialog
	// until the downloader is idle.
	if (s.downloader->HasPendingRequests())
	{
		PostToGS([]() { ImGuiManager::BringUpFullscreenUI(); });
		Host::Internal::NotifyServiceObserver("ImGuiFullscreen::StartProgressDialog", {"achievements_loading", "Downloading achievements data..."});
		ImGuiFullscreen::StartProgressDialog("achievements_loading", Tr("Downloading achievements data..."), 0, 0, 0);
		s.downloader->WaitUntilIdle();
		ImGuiFullscreen::CloseProgressDialog("achievements_loading");
		Host::Internal::NotifyServiceObserver("ImGuiFullscreen::CloseProgressDialog", {"achievements_loading"});
	}
	// Tested again after the wait, before the client is used below.
	if (!s.client)
		return;

	if (!blob.empty())
	{
		const int result = s.client->DeserializeProgressSized(blob.data(), blob.size());
		if (result != AchievementsClient::RESULT_OK)
		{
			Logging::InfoWarningPrintf("Failed to deserialize cheevos state (%d), resetting", result);
			// A blob the client rejects is treated like a missing one, and the runtime starts
			// afresh.
			s.client->Reset();
		}
	}
	else
	{
		Logging::InfoWarningPrintf("State is missing cheevos data, resetting runtime");
		s.client->Reset();
	}
}
