// The pause menu draws nothing yet: this body stands in until its own file replaces this one. The
// frame already calls it where it belongs.
#include "core/ImGui/FullscreenUI.h"

void FullscreenUI::DrawPauseMenu()
{
}
