// The settings pages draw nothing until their rows are built.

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
	void DrawAdvancedPage() {}
	void DrawPatchListPage(std::int32_t) {}
	void DrawGameFixPage() {}
} // namespace FullscreenUI
