// The settings window, the game-list settings window, the achievements login window and the
// binding capture draw nothing yet: these bodies stand in until core/ImGui/FullscreenUISettings*.cpp
// (their owner) replaces this file. The frame already calls them where they belong.
#include "core/ImGui/FullscreenUI.h"
#include "core/ImGui/FullscreenUIState.h"

#include "core/Config/HostSettings.h"
#include "core/Config/INISettingsInterface.h"

void FullscreenUI::DrawSettingsWindow()
{
}

void FullscreenUI::DrawGameListSettingsWindow()
{
}

void FullscreenUI::DrawAchievementsLoginWindow()
{
}

void FullscreenUI::DrawInputBindingWindow()
{
}

void FullscreenUI::OpenGlobalSettings()
{
}

SettingsInterface* FullscreenUI::EditedSettings(bool game)
{
	FrontEndState& state = State();
	if (game && state.gameSettings)
		return state.gameSettings.get();
	return Host::Internal::BaseSettingsLayer();
}

void FullscreenUI::MarkSettingsChanged(SettingsInterface* si)
{
	FrontEndState& state = State();
	if (si && si == state.gameSettings.get())
		state.gameSettingsChanged = true;
	else
		state.settingsChanged = true;
}

void FullscreenUI::ClearSettingsWindowState()
{
}
