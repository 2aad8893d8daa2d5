/*
 * Answers calls to the front end without ever starting one: the status queries report nothing
 * running, and the drawing, icon, teardown and machine hooks have empty bodies. Pause-menu,
 * achievements and leaderboard requests go no further than the service observer, and state errors
 * go to the log. The one piece of state is the flag a test sets to make IsWindowShown answer true.
 */
#include "core/ImGui/FullscreenUI.h"

#include "common/Logging.h"
#include "core/HostServiceSeams.h"

namespace
{
	bool s_windowShownForTest = false;
} // namespace

bool FullscreenUI::InitFrontEnd()
{
	return false;
}

bool FullscreenUI::IsRunning()
{
	return false;
}

bool FullscreenUI::IsWindowShown()
{
	return s_windowShownForTest;
}

void FullscreenUI::SetWindowShownForTest(bool shown)
{
	s_windowShownForTest = shown;
}

void FullscreenUI::ReloadIcons()
{
}

void FullscreenUI::RefreshGlyphStyle()
{
	Host::Internal::NotifyServiceObserver("FullscreenUI::RefreshGlyphStyle");
	UpdateGlyphStyle(nullptr);
}

void FullscreenUI::TearDown(bool)
{
}

void FullscreenUI::Render()
{
}

float FullscreenUI::BackgroundBlurScale()
{
	return 0.0f;
}

void FullscreenUI::OpenPauseMenu()
{
	Host::Internal::NotifyServiceObserver("FullscreenUI::OpenPauseMenu");
}

void FullscreenUI::OpenAchievementsWindow()
{
	Host::Internal::NotifyServiceObserver("FullscreenUI::OpenAchievementsWindow");
}

void FullscreenUI::OpenLeaderboardsWindow()
{
	Host::Internal::NotifyServiceObserver("FullscreenUI::OpenLeaderboardsWindow");
}

void FullscreenUI::ReportStateLoadError(std::string_view message, std::optional<std::int32_t> slot, bool backup)
{
	// Tests whether a slot was given, not its number, so slot 0 is still named. With slot 3 and
	// backup set, the line begins "Failed to load state from backup slot 3: ".
	if (slot)
		Logging::WriteFormatted(LogLevel::Error, ConsoleColour::StrongRed, "Failed to load state from {}slot {}: {}",
			backup ? "backup " : "", *slot, message);
	else
		Logging::WriteFormatted(LogLevel::Error, ConsoleColour::StrongRed, "Failed to load state: {}", message);
}

void FullscreenUI::OnVMResumed()
{
}

void FullscreenUI::ReportStateSaveError(std::string_view message, std::optional<std::int32_t> slot)
{
	if (slot)
		Logging::WriteFormatted(LogLevel::Error, ConsoleColour::StrongRed, "Failed to save state to slot {}: {}", *slot,
			message);
	else
		Logging::WriteFormatted(LogLevel::Error, ConsoleColour::StrongRed, "Failed to save state: {}", message);
}

void FullscreenUI::CheckForConfigChanges(const OlvixConfig&)
{
}
