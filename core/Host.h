#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

class ProgressCallback;
struct GSWindowInfo;
union InputBindingKey;

// The services the emulator core expects from its host. The core declares and calls them; the
// program or library that hosts the core implements them (here the graphics library front,
// gslib), so the core depends on these declarations only. The library has no dialogs and no
// translations of its own.
namespace Host
{
	// Logs the report as an error; an empty message logs nothing.
	void ReportErrorAsync(std::string_view title, std::string_view message);
	// Logs the report as information; an empty message logs nothing.
	void ReportInfoAsync(std::string_view title, std::string_view message);

	// Runs work on the thread that runs the virtual machine. Only a full front end has one: in
	// the library the function is dropped uncalled, with a logged error (unless a test plays that
	// thread, Host::Internal::SetCPUThreadRunner).
	void RunOnCPUThread(std::function<void()> function, bool block = false);
	// Lets that thread handle the host's pending messages; nothing to do in the library.
	void PumpMessagesOnCPUThread();
	// Asks the virtual machine to stop; the library stops it at once, asking no one.
	void AskVMToStop(bool confirm, bool allowSaveState, bool defaultSaveState);
	// A progress reporter for a long operation, owned by the caller. The library shows no
	// progress: its reporter only logs messages.
	std::unique_ptr<ProgressCallback> MakeProgressReporter();

	// Asks the user for a file or folder. The library has no dialogs: the callback hears at once
	// that nothing was selected (an empty path).
	using FileSelectionCallback = std::function<void(const std::string& path)>;
	using FileSelectionFilters = std::vector<std::string>;
	void DeclineFileSelection(std::string_view title, bool selectFolder, FileSelectionCallback callback, FileSelectionFilters filters,
		std::string_view initialDirectory = {});
	// Whether the host shows file and folder selection dialogs of its own (then the full-screen
	// UI hands it its requests); the library has none.
	bool HasNativeFileSelector();

	// The message with every "%n" replaced by the count in decimal (no plural forms: the
	// library translates nothing).
	std::string FormatPluralCount(std::string_view context, std::string_view message, std::string_view disambiguation, std::int32_t count);

	// The translation function behind the core's translation cache. Writes the translation of
	// message (without a terminator) into dest and returns its length, or -1 when it needs more
	// than room bytes. The library translates nothing: the text is the message itself.
	std::int32_t CopyTranslationKey(std::string_view context, std::string_view message, char* dest, std::int32_t room);

	// The host's code of a keyboard key name, the name of a code and its icon glyph (null for
	// none). The library has no keyboard: no key has a code, a name or a glyph.
	std::optional<std::uint32_t> KeyboardCodeFromName(std::string_view name);
	std::optional<std::string> KeyCodeToName(std::uint32_t code);
	const char* KeyCodeToIcon(std::uint32_t code);
	// Whether the display is shown in full screen, and the requests to switch it and to keep the
	// pointer inside the window. The library's window is the runner's child: never full screen,
	// and the requests are only handed to the service observer.
	bool IsFullscreen();
	void SetFullscreen(bool fullscreen);
	// The full-screen front end's requests: leave the application, leave the front end for the
	// host's desktop interface, open a link in the browser, and keep the base settings (called
	// after the front end changed them, before they are applied). The library has no desktop
	// interface, browser or settings file of its own: each is only handed to the service observer.
	void RequestApplicationExit(bool allowConfirm);
	void RequestDesktopMode();
	void OpenURL(std::string_view url);
	void FlushBaseSettings();
	// Asks the host to restore the default settings of the groups flagged (folders, the core's
	// settings, controllers, hotkeys, the desktop interface's own); true when it did. The
	// library keeps no settings file of its own: nothing is reset, the request is only handed to
	// the service observer and the answer is false.
	bool ResetSettingsToDefaults(bool folders, bool core, bool controllers, bool hotkeys, bool ui);
	// The host has no desktop interface to return to; the library's never answers true.
	bool IsBigPictureOnly();
	void SetMouseLock(bool locked);
	// Switches the render window to relative pointer motion and hides its cursor. The library's
	// window takes no pointer input: nothing to do.
	void ApplyMouseMode(bool relative, bool hideCursor);
	// An input device arrived or left. The library shows no notices: nothing to do.
	void InputDeviceAttached(std::string_view identifier, std::string_view displayName);
	void InputDeviceDetached(InputBindingKey key, std::string_view identifier);
	// Asks the host to rescan the game list in the background, dropping its cache first when
	// invalidate is set. The library has no scanner: the request only goes to the service
	// observer.
	void RequestGameListRefresh(bool invalidate);
	// Puts text on the system clipboard; true when it got there. The library has no clipboard.
	bool SetClipboardText(std::string_view text);
	// ImGui starts or stops wanting text typed into it; a host with a text-input method would
	// show or hide it. Nothing to do in the library.
	void BeginTextInput();
	void EndTextInput();

	// The window the GS device presents into: the library's output window on its X display
	// with its size, or, while there is none, a surfaceless description of size 0. Always true.
	bool DescribeGsWindow(GSWindowInfo& info);
} // namespace Host

// The begin-present hook: draws the runner's overlay lines (kvexgs_set_overlay) into the overlay
// frame of each presented frame, then the status overlays when "OsdShowFPS" is set.
void DrawRunnerOverlayLines();
