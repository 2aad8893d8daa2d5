#pragma once

#include "common/SmallString.h"

#include <imgui.h>

#include <cstdint>
#include <ctime>
#include <optional>
#include <string_view>

struct OlvixConfig;
class GSTexture;
class SettingsInterface;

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
	// Re-reads the prompt glyph style and the confirm/cancel swap from the base settings layer
	// (UpdateGlyphStyle without an interface); the call is also handed to the host's service
	// observer.
	void RefreshGlyphStyle();
	// Section "UI": "FullscreenUIGlyphStyle" chooses the prompt glyphs, "SDL2NintendoLayout" the
	// west/north exchange of a Nintendo controller, "SwapOKFullscreenUI" the accept/cancel swap
	// ("auto": a Nintendo controller, the host's preference or a Japanese, Asian or Chinese BIOS).
	// From the given store, or without one from the base layer under the settings lock.
	void UpdateGlyphStyle(SettingsInterface* si);

	// The footer's standard hints: change selection, select, and back (or cancel).
	void FormatNavigationHints(SmallStringBase& target, bool back);
	void ShowNavigationFooter(bool back);
	void FormatDialogHints(SmallStringBase& target);
	void FormatFileSelectorHints(SmallStringBase& target);
	void FormatInputDialogHints(SmallStringBase& target);
	// The time in the local zone, as the current locale's "%c" writes it.
	SmallString<64> FormatLocalTime(std::time_t time);
	// An image item of the given size in the current window: one texel per pixel from the top-left,
	// or the placeholder stretched and tinted with the theme's background text colour.
	void DrawImage(GSTexture* texture, const ImVec2& size, const ImVec4& tint = ImVec4(1.0f, 1.0f, 1.0f, 1.0f));
	void AddImageToDrawList(ImDrawList* list, GSTexture* texture, const ImVec2& min, const ImVec2& max,
		ImU32 colour = IM_COL32_WHITE);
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

	// The hotkeys' requests: with a machine, the pause menu (the save-state selector closed
	// first), and with an achievements client too, the achievements or leaderboards window. The
	// front end never runs here: each request is only handed to the host's service observer.
	void OpenPauseMenu();
	void OpenAchievementsWindow();
	void OpenLeaderboardsWindow();

	// Why a state could not be loaded from a slot (or its backup) or saved to it. Without the
	// front end the reason goes to the log.
	void ReportStateLoadError(std::string_view message, std::optional<std::int32_t> slot, bool backup);
	void ReportStateSaveError(std::string_view message, std::optional<std::int32_t> slot);

	// Back from a window opened over the pause menu (settings, achievements, leaderboards): the
	// pause menu again when it was open over a machine, else ReturnToMainWindow.
	void BackToPreviousScreen();
	// Resumes the machine when the menu paused it, then no main window.
	void ClosePauseMenu();
	bool InAchievementsWindow();
	bool InLeaderboardsWindow();
} // namespace FullscreenUI
