// Stand-ins until the front end's state lands.

#include "core/ImGui/FullscreenUISettingsState.h"

namespace FullscreenUI
{
	namespace
	{
		// None until SetMainWindow is first called; the setter only records the value and switches
		// nothing by itself.
		MainWindowType s_mainWindow = MainWindowType::None;
		// The two flags are raised separately for global and per-game settings, but
		// ClearSettingsChangedFlags lowers both together.
		bool s_settingsChanged = false;
		bool s_gameSettingsChanged = false;
	} // namespace

	void SetMainWindow(MainWindowType type) { s_mainWindow = type; }
	MainWindowType CurrentMainWindow() { return s_mainWindow; }
	void SetSettingsChanged() { s_settingsChanged = true; }
	void SetGameSettingsChanged() { s_gameSettingsChanged = true; }
	bool SettingsChanged() { return s_settingsChanged; }
	bool GameSettingsChanged() { return s_gameSettingsChanged; }
	void ClearSettingsChangedFlags() { s_settingsChanged = s_gameSettingsChanged = false; }
	void ClearCoverCache() {}
} // namespace FullscreenUI
