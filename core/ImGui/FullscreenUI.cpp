#include "core/ImGui/FullscreenUI.h"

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
	return false;
}

void FullscreenUI::ReloadIcons()
{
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
