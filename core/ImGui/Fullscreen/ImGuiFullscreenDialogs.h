#pragma once

// The frame end of the full-screen layer and what it draws: the four modal dialogs (file
// selector, choice, text input, message), the notifications, the brief message (toast) and the
// background progress dialogs. Everything runs on the GS thread except the progress-dialog
// operations, which any thread may call. Texts arrive translated.

#include "core/ImGui/Fullscreen/ImGuiFullscreen.h"

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

struct ImGuiInputTextCallbackData;

namespace ImGuiFullscreen
{
	// Dialogs, footer, progress dialog, notifications and toast in that order, then the layout
	// style's pops, the footer text emptied and the row highlight rolled over.
	void FinishFrame();

	// ---- Choice dialog ----
	using ChoiceDialogOptions = std::vector<std::pair<std::string, bool>>;
	// (index, label, checked); (-1, "", false) when dismissed.
	using ChoiceDialogCallback = std::function<void(std::int32_t index, const std::string& title, bool checked)>;
	// Replaces an open choice dialog without calling it. In checkbox mode a press toggles its
	// option; otherwise the pressed option becomes the only checked one. The dialog stays open
	// after a choice; the callback closes it when it wants one pick.
	void ShowChoiceDialog(std::string title, bool checkboxMode, ChoiceDialogOptions options, ChoiceDialogCallback callback);
	bool IsChoiceDialogOpen();
	void CloseChoiceDialog();

	// ---- File selector ----
	using FileSelectorCallback = std::function<void(const std::string& path)>;
	using FileSelectorFilters = std::vector<std::string>;
	struct FileSelectorEntry
	{
		std::string display;
		std::string fullPath;
		bool isFile;
	};
	// A file press or "<Use This Directory>" calls back and stays open; dismissing calls back with
	// "" and closes. A missing initial folder starts in the current one. A host with a selector of
	// its own gets the request instead.
	void ShowFileSelector(std::string title, bool selectFolder, FileSelectorCallback callback,
		FileSelectorFilters filters = {}, std::string initialDirectory = {});
	bool IsFileSelectorOpen();
	void CloseFileSelector();
	// An empty directory lists the roots.
	void SetFileSelectorDirectory(std::string directory);
	const std::string& FileSelectorDirectory();
	std::span<const FileSelectorEntry> FileSelectorEntries();

	// ---- Text-input dialog ----
	using InputStringDialogCallback = std::function<void(std::string text)>;
	// Filters: 0 none, 1 decimal digits, 2 decimal digits and ".".
	inline constexpr std::uint8_t InputFilterNone = 0;
	inline constexpr std::uint8_t InputFilterDigits = 1;
	inline constexpr std::uint8_t InputFilterDecimal = 2;
	// The callback runs after the dialog closed (it may open another); Cancel calls nothing.
	void ShowInputDialog(std::string title, std::string message, std::string caption, std::string confirmText,
		InputStringDialogCallback callback, std::string initialText = {}, std::uint8_t filter = InputFilterNone);
	bool IsInputDialogOpen();
	void CloseInputDialog();
	// ImGui's character filter; the user data points at the filter mode.
	int FilterNumericInput(ImGuiInputTextCallbackData* data);

	// ---- Message and confirm dialogs ----
	using ConfirmMessageDialogCallback = std::function<void(bool result)>;
	using InfoMessageDialogCallback = std::function<void()>;
	// The first button answers true; closing a titled dialog by its title-bar button answers false.
	void ShowConfirmDialog(std::string title, std::string message, ConfirmMessageDialogCallback callback,
		bool firstButtonDefault = true, std::string firstButton = "Yes", std::string secondButton = "No");
	void ShowMessageDialog(std::string title, std::string message, InfoMessageDialogCallback callback = {},
		std::string buttonText = "OK");
	bool IsMessageDialogOpen();
	void CloseMessageDialog();
	// Names the message or confirm dialog on screen, a new number for each one shown; 0 when none
	// is. A dialog replaced or closed without an answer calls nothing, so a caller that must know
	// whether its own dialog is still up compares this with what it read after showing it.
	std::uint64_t OpenMessageDialogId();
	// What a test reads of the open message dialog and choice dialog (empty when closed).
	struct MessageDialogView
	{
		std::string title;
		std::string message;
		std::array<std::string, 3> buttons;
		std::uint32_t defaultButton = 0;
	};
	MessageDialogView MessageDialogForTest();
	struct ChoiceDialogView
	{
		std::string title;
		ChoiceDialogOptions options;
	};
	ChoiceDialogView ChoiceDialogForTest();
	// Calls the open choice dialog's callback as a press would, with any index (options past the
	// list have an empty label); the dialog stays open unless the callback closes it.
	void ChooseForTest(std::int32_t index);
	struct InputDialogView
	{
		std::string title;
		std::string message;
		std::string confirmText;
		std::string text;
		std::uint8_t filter = InputFilterNone;
	};
	InputDialogView InputDialogForTest();
	// Confirms the open text-input dialog with that text as its confirm button would, past the
	// character filter.
	void SubmitInputForTest(std::string text);

	// ---- Notifications and the brief message ----
	// Horizontal anchor (<= 0 left, >= 1 right, else centred there), vertical anchor (fraction of
	// the height) and direction (< 0 stacks upward).
	void ConfigureNotificationPlacement(float horizontal, float vertical, float direction);
	// A non-empty key replaces the texts of the notification with that key in place.
	void PostNotification(std::string key, float duration, std::string title, std::string text, std::string imagePath);
	std::size_t NotificationCount();
	// Replaces any brief message shown.
	void ShowBriefMessage(std::string title, std::string message, float duration);

	// ---- Background progress dialogs (any thread) ----
	// Keyed by the identifier's ImGui string hash; only the first started shows.
	void StartProgressDialog(const char* identifier, std::string message, std::int32_t minimum, std::int32_t maximum,
		std::int32_t value);
	void UpdateProgressDialog(const char* identifier, std::string message, std::int32_t minimum, std::int32_t maximum,
		std::int32_t value);
	void CloseProgressDialog(const char* identifier);
	std::size_t ProgressDialogCount();
	// What a test reads of the progress entry with that identifier (none when it is closed).
	struct ProgressDialogView
	{
		std::string message;
		std::int32_t minimum = 0;
		std::int32_t maximum = 0;
		std::int32_t value = 0;
	};
	std::optional<ProgressDialogView> ProgressDialogForTest(const char* identifier);
} // namespace ImGuiFullscreen
