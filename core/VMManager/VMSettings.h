#pragma once

#include <mutex>
#include <string>
#include <string_view>

class SettingsInterface;
struct OlvixConfig;

// How the VM manager pushes the layered settings into the configuration and its consumers, and
// how a machine reacts when the configuration changes under it. All of it runs on the CPU thread.
namespace VMManager
{
	// Refills the global configuration from a settings store: the patches' display overrides, the
	// restrictions of hardcore mode, the user hacks that are not in force, the dump replay's frame
	// window and repeat count.
	void LoadCoreConfig(SettingsInterface& si);
	// With a running game (or a replayed dump) applies the game database's fixes of the disc's
	// serial; without one forces the instant-DMA fix and the user hacks off.
	void ApplyGameDBFixes();
	// Compares the configuration with the one it replaced and restarts, re-paces, reopens or
	// reconfigures what depends on each changed group.
	void ReactToConfigChanges(const OlvixConfig& old);
	// Reloads the core configuration into a machine that exists: load, warnings, game fixes, then
	// the reaction to the differences. Calling it without a machine is a programming error.
	void ApplyCoreSettings();
	// Under the settings lock, from the layered store: the core configuration, controllers, input
	// sources and bindings, logging, and with a machine the warnings and game fixes.
	void ApplyLayeredSettings();
	// Rebuilds every input binding from a store (the caller holds the settings lock): from the
	// input profile when one is loaded, its hotkeys only when the profile asks for them.
	void ReloadInputBindings(SettingsInterface& si, std::unique_lock<std::mutex>& settingsLock);
	// Reloads the game's settings layers and, when they changed, re-applies patches and settings.
	void ReloadGameSettingsIfChanged();

	// Shows (or takes down) the keyed notices that list settings away from their safe values:
	// "unsafe_settings_warning" for compatibility, "performance_settings_warning" for speed.
	void WarnUnsafeSettings();
	// Appends icon, a blank, the message and a line feed.
	void AppendWarningLine(std::string& text, std::string_view icon, std::string_view message);
	// Logs the text with each icon glyph of the icon font's private-use area written as
	// "[Unsafe Settings]".
	void LogUnsafeSettings(std::string_view text);

	// A change of the rounding modes asks the EE's execution loop to restart with them.
	bool IsExecutionRestartPending();

	namespace Internal
	{
		// Rebuilds every input binding from the stores (InputManager::RebuildAllBindings), or runs
		// the replacement a test registered (RegisterInputBindingRebuild).
		void RunInputBindingRebuild(SettingsInterface& si, SettingsInterface& binding_si, SettingsInterface& hotkey_si,
			bool binding_si_is_plain, bool hotkey_si_is_plain);
		// Re-reads the data folders from the base layer, creates them, and with a machine follows
		// a changed cheats, patches, memory-card, textures or videos folder.
		void UpdateEmuFolders();
	} // namespace Internal
} // namespace VMManager
