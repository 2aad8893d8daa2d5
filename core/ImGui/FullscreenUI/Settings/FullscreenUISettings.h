#pragma once

// The full-screen front end's setting rows and the settings state they share: one immediate-mode
// row per configuration key over a settings store, either the base layer (global mode, an absent
// key shows the row's default) or the game settings file being edited (per-game mode, an absent
// key shows "Use Global Setting" and the user can return a key to that state). The mode is the
// identity of the store handed in, never a flag. Rows write at once and set the matching change
// flag; the frame saves and applies once. Rows that write while drawing rely on the caller holding
// the settings lock; dialog callbacks take it themselves. GS thread only.

#include "core/ImGui/Fullscreen/ImGuiFullscreenWidgets.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

class INISettingsInterface;
class SettingsInterface;
struct SettingSpec;

namespace FullscreenUI
{
	using ImGuiFullscreen::FontSlot;
	inline constexpr float SettingRowHeight = ImGuiFullscreen::MenuItemHeight;

	// ---- The store being edited ----
	// The game settings file while per-game settings are open, else null.
	INISettingsInterface* GameSettingsInterface();
	// Whether the store is the open game settings file (per-game mode).
	bool IsEditingGameSettings(const SettingsInterface* si);
	// The game settings file when game is set and one is open, else the base layer.
	SettingsInterface* EditedSettings(bool game);
	// Sets the game-settings-changed flag for the game settings file, the settings-changed flag
	// for any other store; nothing for null.
	void MarkSettingsChanged(SettingsInterface* si);

	// ---- Per-game settings ----
	// The front end's teardown: a capture ended, the per-game lists and the adapters emptied.
	void ClearSettingsWindowState();
	// Global mode: drops the game file (written when it holds unsaved changes), the entry copy
	// and the patch lists, rebuilds the adapter list and shows page 1.
	void OpenGlobalSettings();
	// Per-game mode on the game file of the serial and CRC (empty when the file is missing or
	// unreadable), with its patch lists; shows page 0.
	void OpenGameSettings(std::string_view serial, std::uint32_t crc);
	// The same for the running game or a game-list path, when the game list knows the game.
	void OpenGameSettingsForRunningGame();
	void OpenGameSettingsForPath(const std::string& path);
	// The game's patches and cheats, sorted by name, and the names the game file enables. This
	// and the copy and clear below run under the settings lock the caller holds (the pages do).
	void LoadPatchList(std::string_view serial, std::uint32_t crc);
	// Every configuration key into the game file with its global value, or out of it.
	void CopyGlobalToGameSettings();
	void ClearGameSettingsFile();
	// The graphics page's container choices, built once on first use, any thread.
	void BuildCaptureContainerChoices();
	std::span<const std::pair<std::string, std::string>> CaptureContainerChoices();

	// ---- Rows ----
	// Sizes are layout units; titles, summaries and formats arrive translated. Option counts of 0
	// count the array up to its null entry.
	bool DrawSwitchSetting(SettingsInterface* bsi, const char* title, const char* summary, const char* section,
		const char* key, bool defaultValue, bool enabled = true, bool allowTristate = true,
		float height = SettingRowHeight, FontSlot titleFont = FontSlot::Large, FontSlot summaryFont = FontSlot::Medium);
	void DrawIntListSetting(SettingsInterface* bsi, const char* title, const char* summary, const char* section,
		const char* key, int defaultValue, const char* const* options, std::size_t optionCount, bool translateOptions,
		int optionOffset = 0, bool enabled = true, float height = SettingRowHeight, FontSlot titleFont = FontSlot::Large,
		FontSlot summaryFont = FontSlot::Medium);
	void DrawIntSliderSetting(SettingsInterface* bsi, const char* title, const char* summary, const char* section,
		const char* key, int defaultValue, int minimum, int maximum, const char* format = "%d", bool enabled = true,
		float height = SettingRowHeight, FontSlot titleFont = FontSlot::Large, FontSlot summaryFont = FontSlot::Medium);
	void DrawIntStepperSetting(SettingsInterface* bsi, const char* title, const char* summary, const char* section,
		const char* key, int defaultValue, int minimum, int maximum, int step, const char* format = "%d",
		bool enabled = true, float height = SettingRowHeight, FontSlot titleFont = FontSlot::Large,
		FontSlot summaryFont = FontSlot::Medium);
	// The value is shown and edited as value x multiplier and stored divided again.
	void DrawFloatSliderSetting(SettingsInterface* bsi, const char* title, const char* summary, const char* section,
		const char* key, float defaultValue, float minimum, float maximum, const char* format = "%f",
		float multiplier = 1.0f, bool enabled = true, float height = SettingRowHeight,
		FontSlot titleFont = FontSlot::Large, FontSlot summaryFont = FontSlot::Medium);
	void DrawFloatStepperSetting(SettingsInterface* bsi, const char* title, const char* summary, const char* section,
		const char* key, float defaultValue, float minimum, float maximum, float step, float multiplier,
		const char* format = "%f", bool enabled = true, float height = SettingRowHeight,
		FontSlot titleFont = FontSlot::Large, FontSlot summaryFont = FontSlot::Medium);
	// Four integers (left, top, right, bottom), each under its own key with its own default.
	void DrawIntQuadSetting(SettingsInterface* bsi, const char* title, const char* summary, const char* section,
		const char* leftKey, int leftDefault, const char* topKey, int topDefault, const char* rightKey, int rightDefault,
		const char* bottomKey, int bottomDefault, int minimum, int maximum, int step, const char* format = "%d",
		bool enabled = true, float height = SettingRowHeight, FontSlot titleFont = FontSlot::Large,
		FontSlot summaryFont = FontSlot::Medium);
	// Labels and values are parallel arrays; labels are translated under the context given.
	void DrawStringListSetting(SettingsInterface* bsi, const char* title, const char* summary, const char* section,
		const char* key, const char* defaultValue, const char* const* optionLabels, const char* const* optionValues,
		std::size_t optionCount, bool translateOptions, bool enabled = true, float height = SettingRowHeight,
		FontSlot titleFont = FontSlot::Large, FontSlot summaryFont = FontSlot::Medium,
		const char* translationContext = "FullscreenUI");
	// (value, label) pairs, asked for only when the row is pressed; the row shows the raw value.
	using StringListOptions = std::vector<std::pair<std::string, std::string>>;
	using StringListOptionsFunction = std::function<StringListOptions()>;
	void DrawStringListSetting(SettingsInterface* bsi, const char* title, const char* summary, const char* section,
		const char* key, const char* defaultValue, const StringListOptionsFunction& options, bool enabled = true,
		float height = SettingRowHeight, FontSlot titleFont = FontSlot::Large, FontSlot summaryFont = FontSlot::Medium);
	// The row shows the label of the current value. When the effective value changes, every
	// non-empty dependent key of the section is set to an empty text.
	void DrawStringListSettingPairs(SettingsInterface* bsi, const char* title, const char* summary, const char* section,
		const char* key, const char* defaultValue, std::span<const std::pair<std::string, std::string>> options,
		bool enabled = true, std::span<const char* const> dependentKeys = {}, float height = SettingRowHeight,
		FontSlot titleFont = FontSlot::Large, FontSlot summaryFont = FontSlot::Medium);
	void DrawFloatListSetting(SettingsInterface* bsi, const char* title, const char* summary, const char* section,
		const char* key, float defaultValue, const char* const* optionNames, const float* optionValues,
		std::size_t optionCount, bool translateOptions, bool enabled = true, float height = SettingRowHeight,
		FontSlot titleFont = FontSlot::Large, FontSlot summaryFont = FontSlot::Medium);
	// The summary is the folder in use as the caller resolved it. Choices are stored relative to
	// the data root, the folders re-resolved on the CPU thread and the cover cache emptied.
	void DrawFolderSetting(SettingsInterface* bsi, const char* title, const char* section, const char* key,
		const std::string& currentPath);
	void DrawPathSetting(SettingsInterface* bsi, const char* title, const char* section, const char* key,
		const char* defaultValue);
	// The prompt of the address dialog.
	enum class IPAddressType : std::uint8_t
	{
		PS2IP = 0,
		SubnetMask = 1,
		Gateway = 2,
		DNS1 = 3,
		DNS2 = 4,
		Other = 5,
	};
	void DrawIPAddressSetting(SettingsInterface* bsi, const char* title, const char* summary, const char* section,
		const char* key, const char* defaultValue, bool enabled = true, float height = SettingRowHeight,
		FontSlot titleFont = FontSlot::Large, FontSlot summaryFont = FontSlot::Medium,
		IPAddressType kind = IPAddressType::Other);
	// One option of a controller or USB device by its description; text options draw nothing.
	void DrawDeviceOptionSetting(SettingsInterface* bsi, const char* section, const char* key, const SettingSpec& described,
		const char* translationContext);
	// The clamping level over three switches of "EmuCore/CPU/Recompiler": unit -1 the EE's
	// floating-point unit, 0 VU0, 1 VU1.
	void DrawClampingModeSetting(SettingsInterface* bsi, const char* title, const char* summary, int unit);
	// What applies: the game file's value when bsi is the game file and holds the key, else the
	// base layer's, else the default.
	std::string ReadEffectiveString(SettingsInterface* bsi, const char* section, const char* key, const char* defaultValue);
	bool ReadEffectiveBool(SettingsInterface* bsi, const char* section, const char* key, bool defaultValue);

	// ---- Input bindings ----
	// One row per binding: the inputs bound to section/key, pressed to capture new ones, cleared
	// by a right click or the gamepad's west face button. kind is an InputBindingInfo::Type.
	void DrawBindingButton(SettingsInterface* bsi, std::uint8_t kind, const char* section, const char* key,
		const char* displayName, const char* iconName = nullptr, bool showKind = true);
	// Starts capturing the next input (or chord) into section/key of bsi, replacing any capture.
	// Not while the settings lock is held: the hook's install takes the input mutex, under which
	// the hook takes the settings lock.
	void BeginInputBinding(SettingsInterface* bsi, std::uint8_t kind, std::string_view section, std::string_view key,
		std::string_view displayName);
	// The capture's modal window with its countdown (the frame calls it while a capture runs);
	// ends the capture at the timeout.
	void DrawInputBindingWindow();
	// The kind being captured, 0 while none is.
	std::uint8_t BindingCaptureKind();
	// A binding row's title: the display name, with the icon or the kind's glyph before it when
	// showKind is set.
	std::string BindingRowTitle(std::uint8_t kind, const char* displayName, const char* iconName, bool showKind);
	// Ends a capture without writing anything.
	void CancelInputBinding();

	// ---- Helpers the rows use, open for tests ----
	// "a.b.c.d" with each part's leading digits clamped to 0..255; missing parts 0, extra ones
	// dropped.
	std::string NormalizeIPAddress(std::string_view text);
	// An optional '-' and decimal digits up to the first other character; nothing for no digits
	// or a value outside 32 bits.
	bool ParseTypedInt(std::string_view text, int* value);
	// The number at the start of the text ('.' as decimal point); false when there is none.
	bool ParseTypedFloat(std::string_view text, float* value);
	// The float stepper's field text: "%.0f" for a whole number (fraction below 0.01), else "%f".
	std::string PlainNumberText(float value);
	// The address dialog's prompt, translated.
	const char* IPAddressPrompt(IPAddressType kind);
} // namespace FullscreenUI
