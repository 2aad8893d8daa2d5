// Why a state load or save failed, told the user on the GS thread: a message dialog of the front
// end that holds a running game paused until it is dismissed, or, when the user turned prompts
// off or the front end cannot come up, the on-screen message and log line.

#include "core/ImGui/FullscreenUI/FullscreenUI.h"

#include "core/Config/HostSettings.h"
#include "core/Config/TranslationCache.h"
#include "core/HW/MTGS.h"
#include "core/Host.h"
#include "core/ImGui/Fullscreen/ImGuiFullscreenDialogs.h"
#include "core/ImGui/ImGuiManager.h"
#include "core/VMManager/SaveStates/SaveStateArchive.h"
#include "core/VMManager/VMManager.h"

#include <fmt/format.h>

#include <string>

namespace
{
	constexpr const char* kWarningIcon = "\uF071";
	// The button's text is not translated: the glyph already says what it does.
	constexpr const char* kCloseButton = "\uF2D3 Close";

	std::string_view Tr(std::string_view message)
	{
		return Host::TranslatedView("FullscreenUI", message);
	}

	bool PromptOnFailure()
	{
		return Host::ReadBaseBool("UI", "PromptOnStateLoadSaveFailure", true) && ImGuiManager::BringUpFullscreenUI();
	}

	// GS thread: the failure dialog on screen paused the game and resumes it when it closes.
	bool s_dialogResumesGame = false;

	// GS thread. A running game waits behind the dialog and goes on when it closes.
	void ShowFailureDialog(std::string_view title, std::string message)
	{
		// A dialog replaced by another closes without its callback: the new one takes over the
		// resume of a game the earlier failure paused, or the game would stay paused.
		bool resume = s_dialogResumesGame && ImGuiFullscreen::IsMessageDialogOpen();
		if (VMManager::CurrentState() == VMState::Running)
		{
			Host::RunOnCPUThread([]() { VMManager::PauseOrResume(true); });
			resume = true;
		}
		s_dialogResumesGame = resume;
		ImGuiFullscreen::InfoMessageDialogCallback callback;
		if (resume)
		{
			callback = []() {
				s_dialogResumesGame = false;
				Host::RunOnCPUThread([]() { VMManager::PauseOrResume(false); });
			};
		}
		ImGuiFullscreen::ShowMessageDialog(fmt::format("{} {}", kWarningIcon, title), std::move(message),
			std::move(callback), kCloseButton);
	}
} // namespace

void FullscreenUI::ReportStateLoadError(std::string_view message, std::optional<std::int32_t> slot, bool backup)
{
	MTGS::PostToGSThread([message = std::string(message), slot, backup]() mutable {
		if (!PromptOnFailure())
		{
			SaveState_ReportLoadFailure(message, slot, backup);
			return;
		}
		std::string title;
		if (slot)
			title = fmt::format(fmt::runtime(Tr(backup ? "Failed to Load State From Backup Slot {}" : "Failed to Load State From Slot {}")),
				*slot);
		else
			title = Tr("Failed to Load State");
		ShowFailureDialog(title, std::move(message));
	});
}

void FullscreenUI::ReportStateSaveError(std::string_view message, std::optional<std::int32_t> slot)
{
	MTGS::PostToGSThread([message = std::string(message), slot]() mutable {
		if (!PromptOnFailure())
		{
			SaveState_ReportSaveFailure(message, slot);
			return;
		}
		const std::string title = slot ? fmt::format(fmt::runtime(Tr("Failed to Save State To Slot {}")), *slot)
									   : std::string(Tr("Failed to Save State"));
		ShowFailureDialog(title, std::move(message));
	});
}
