// The settings pages and the achievements login window draw nothing until they are built.

#include "core/ImGui/FullscreenUI.h"
#include "core/ImGui/FullscreenUISettingsPages.h"

namespace FullscreenUI
{
	void DrawSummarySettingsPage() {}
	void DrawInterfaceSettingsPage() {}
	void DrawBIOSSettingsPage() {}
	void DrawEmulationPage() {}
	void DrawGraphicsPage(SettingsInterface*, bool) {}
	void DrawOSDSettingsPage() {}
	void DrawAudioPage() {}
	void DrawMemoryCardSettingsPage() {}
	void DrawNetworkHDDSettingsPage() {}
	void DrawFolderPage() {}
	void DrawAchievementsSettingsPage() {}
	void DrawControllerSettingsPage() {}
	void DrawHotkeyPage() {}
	void DrawAchievementsLoginWindow() {}
} // namespace FullscreenUI
