#include "core/ImGui/FullscreenUI.h"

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
