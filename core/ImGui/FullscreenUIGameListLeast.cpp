// The game list window, the pause menu, the save-state selector with its resume prompt and the
// cover downloader draw nothing yet: these bodies stand in until core/ImGui/FullscreenUIGameList*.cpp
// (their owner) replaces this file. The frame already calls them where they belong.
#include "core/ImGui/FullscreenUI.h"

void FullscreenUI::DrawGameListWindow()
{
}

void FullscreenUI::DrawPauseMenu()
{
}

void FullscreenUI::DrawSaveStateSelector(bool)
{
}

void FullscreenUI::DrawResumeStateSelector()
{
}

void FullscreenUI::DrawCoverDownloaderWindow()
{
}

bool FullscreenUI::OpenStateSelector(bool)
{
	return false;
}

void FullscreenUI::ClearGameListWindowState()
{
}
