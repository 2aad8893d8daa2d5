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

	// GS thread: the failure dialog that paused a running game and resumes it when its button
	// closes it, 0 for none. Matched against the dialog on screen rather than kept as a flag: a
	// dialog that goes without its button (replaced by one of another kind, closed from elsewhere)
	// calls nothing, and must not leave a later failure resuming a game something else paused.
	std::uint64_t s_resumingDialog = 0;

	// GS thread. A running game waits behind the dialog and goes on when it closes.
	void ShowFailureDialog(std::string_view title, std::string message)
	{
		// A failure dialog replaced by this one closes without its callback: this one takes over
		// the resume of the game the earlier failure paused, or the game would stay paused.
		bool resume = s_resumingDialog != 0 && s_resumingDialog == ImGuiFullscreen::OpenMessageDialogId();
		if (VMManager::CurrentState() == VMState::Running)
		{
			Host::RunOnCPUThread([]() { VMManager::PauseOrResume(true); });
			resume = true;
		}
		ImGuiFullscreen::InfoMessageDialogCallback callback;
		if (resume)
			callback = []() { Host::RunOnCPUThread([]() { VMManager::PauseOrResume(false); }); };
		ImGuiFullscreen::ShowMessageDialog(fmt::format("{} {}", kWarningIcon, title), std::move(message),
			std::move(callback), kCloseButton);
		s_resumingDialog = resume ? ImGuiFullscreen::OpenMessageDialogId() : 0;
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
