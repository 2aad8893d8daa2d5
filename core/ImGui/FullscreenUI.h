#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

struct OlvixConfig;

// The full-screen front end (menus, game list, settings pages). The graphics library never starts
// it, and it is not part of this build yet: these are its entry points as the ImGui context calls
// them, answering as a front end that never runs.
namespace FullscreenUI
{
	// Starts the front end once; whether it runs.
	bool InitFrontEnd();
	bool IsRunning();
	// Whether one of its windows, dialogs or notifications is showing; the overlays give way then.
	bool IsWindowShown();
	// Tests: what IsWindowShown answers, as if a window of the front end were showing.
	void SetWindowShownForTest(bool shown);
	// Reloads its icon images after a scale change.
	void ReloadIcons();
	// Re-reads the prompt glyph style and the confirm/cancel swap from the settings (section "UI")
	// after an input source changed its bindings. Nothing to re-read while the front end is not
	// built: the call is only handed to the host's service observer.
	void RefreshGlyphStyle();
	// The machine resumed: the front end closes its pause menu. Nothing is open while it never runs.
	void OnVMResumed();
	// The settings changed: the front end follows the options it shows. Nothing runs to follow them.
	void CheckForConfigChanges(const OlvixConfig& old);
	// Shuts it down, forgetting its state when clearState is set.
	void TearDown(bool clearState);
	// Draws its windows into the overlay frame of a presented frame.
	void Render();
	// While a menu covers a running game: the factor (0.5 / UI scale) by which the renderer
	// downscales and blurs the frame behind it; 0 otherwise.
	float BackgroundBlurScale();

	// Why a state could not be loaded from a slot (or its backup) or saved to it. Without the
	// front end the reason goes to the log.
	void ReportStateLoadError(std::string_view message, std::optional<std::int32_t> slot, bool backup);
	void ReportStateSaveError(std::string_view message, std::optional<std::int32_t> slot);
} // namespace FullscreenUI
