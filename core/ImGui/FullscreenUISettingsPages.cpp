// The settings pages and the achievements login window draw nothing until they are built.

#include "core/ImGui/FullscreenUI.h"
#include "core/ImGui/FullscreenUISettingsPages.h"

namespace FullscreenUI
{
	void DrawNetworkHDDSettingsPage() {}
	void DrawAchievementsSettingsPage() {}
	void DrawControllerSettingsPage() {}
	void DrawHotkeyPage() {}
	void DrawAchievementsLoginWindow() {}
} // namespace FullscreenUI
