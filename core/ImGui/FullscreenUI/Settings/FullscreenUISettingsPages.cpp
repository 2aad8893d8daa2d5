// The settings pages and the achievements login window draw nothing until they are built.

#include "core/ImGui/FullscreenUI/FullscreenUI.h"
#include "core/ImGui/FullscreenUI/Settings/FullscreenUISettingsPages.h"

namespace FullscreenUI
{
	void DrawNetworkHDDSettingsPage() {}
	void DrawControllerSettingsPage() {}
} // namespace FullscreenUI
