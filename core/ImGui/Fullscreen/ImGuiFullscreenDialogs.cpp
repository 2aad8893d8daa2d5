// The frame end of the full-screen layer and three of its four modal dialogs: the choice dialog,
// the text-input dialog and the message dialog (the file selector has a file of its own). Every
// dialog is a modal popup at the top popup level, centred above the footer, made of the layer's
// rows; its callback runs after the popup has ended and its style has been popped, so that a
// callback may open or close dialogs.

#include "core/ImGui/Fullscreen/ImGuiFullscreenDialogs.h"

#include "core/ImGui/FullscreenUI/FullscreenUI.h"
#include "core/ImGui/Fullscreen/ImGuiFullscreenDialogFrame.h"
#include "core/ImGui/Fullscreen/ImGuiFullscreenInternal.h"
#include "core/ImGui/Fullscreen/ImGuiFullscreenWidgets.h"

#include <imgui_stdlib.h>

#include <cfloat>
#include <cstring>

namespace
{
	using namespace ImGuiFullscreen;

	// Sizes in layout units; LayoutScaled turns them into pixels where they are used.
	constexpr float kChoiceWidth = 600.0f;
	constexpr float kChoiceMaxHeight = 480.0f;
	constexpr float kTextDialogWidth = 700.0f;
	constexpr float kInputGap = 10.0f;
	constexpr float kMessageGap = 20.0f;
	constexpr float kFieldPaddingX = 12.0f;
	constexpr float kFieldPaddingY = 10.0f;
	// Reasons handed to RequestFocusReset when a dialog opens or closes.
	constexpr std::uint8_t kFocusDialogOpened = 1;
	constexpr std::uint8_t kFocusDialogClosed = 2;

	struct ChoiceDialog
	{
		bool open = false;
		bool checkboxMode = false;
		std::string title;
		// Label and checked state; DrawChoiceDialog edits the checked state in place, so this list
		// is the live selection.
		ChoiceDialogOptions options;
		ChoiceDialogCallback callback;
		// Moves on with every open and close, so that a callback that reopened the dialog keeps
		// the new one's callback.
		std::uint32_t generation = 0;
	};
	ChoiceDialog s_choice;

	struct InputDialog
	{
		bool open = false;
		// Set by ShowInputDialog and cleared once the field has been given keyboard focus.
		bool focusField = false;
		std::string title;
		std::string message;
		std::string caption;
		std::string confirmText;
		std::string text;
		InputStringDialogCallback callback;
		// InputText receives this field's address as user data, so its type must stay the one
		// FilterNumericInput reads.
		std::uint8_t filter = InputFilterNone;
	};
	InputDialog s_input;

	struct MessageDialog
	{
		bool open = false;
		// New with every dialog shown: tells a caller whether the dialog it showed is still up.
		std::uint64_t id = 0;
		std::string title;
		std::string message;
		// An empty label marks an unused slot, which gets no row.
		std::array<std::string, 3> buttons;
		std::uint32_t defaultButton = 0;
		// The Show functions set only one of the two callbacks; confirm is tried first when the
		// dialog ends.
		ConfirmMessageDialogCallback confirm;
		InfoMessageDialogCallback notice;
	};
	MessageDialog s_message;
	// Kept outside MessageDialog so that clearing the dialog does not restart the count. It is
	// incremented before use, so the first dialog gets 1 and 0 can mean none.
	std::uint64_t s_lastMessageDialogId = 0;

	void SetHints(void (*format)(SmallStringBase&))
	{
		FooterText text;
		format(text);
		SetFooterText(text.as_view());
	}

	// ---- Choice dialog ----

	void DrawChoiceDialog()
	{
		const std::size_t count = s_choice.options.size();
		// The line height is rounded up in layout units and scaled back below, so a row is not
		// made too short for its text.
		const float lineUnits = std::ceil(SlotLineHeight(FontSlot::Large) * InverseLayoutScale());
		const float frameHeight = SlotSize(FontSlot::Large) + 2.0f * LayoutScaled(DialogFrame::PaddingY);
		// The window padding, a title bar and one padded line per option, up to the maximum. At
		// scale 1 with a font size and line height of 24, 5 options give 40 + 44 + 5 * 44 = 304,
		// while 10 would give 524 and are held at 480; the rest is reached by scrolling, since the
		// flags below leave the scrollbar on.
		const float height = std::min(LayoutScaled(kChoiceMaxHeight),
			2.0f * LayoutScaled(DialogFrame::WindowPadding) + frameHeight +
				static_cast<float>(count) * (2.0f * LayoutScaled(DialogFrame::PaddingY) + LayoutScaled(lineUnits)));

		// A back request hands the popup a cleared open flag. BeginPopupModal then closes it and
		// returns false, the same path as the title bar's close button.
		bool open = !IsBackRequested();
		std::optional<std::int32_t> result;
		DialogFrame frame(s_choice.title.c_str(), ImVec2(LayoutScaled(kChoiceWidth), height), DialogStyle::Standard, &open,
			ImGuiWindowFlags_NoResize | ImGuiWindowFlags_NoMove | ImGuiWindowFlags_NoCollapse);
		if (frame.BeginContent())
		{
			FooterText label;
			for (std::size_t i = 0; i < count; i++)
			{
				auto& [text, checked] = s_choice.options[i];
				// Checkbox rows all end in the same "###option" ID, and labels may repeat, so the
				// index is what tells rows apart.
				ImGui::PushID(static_cast<int>(i));
				if (s_choice.checkboxMode)
				{
					// A stable ID: the row keeps the navigation focus while its box flips.
					label.make_empty();
					label.AppendFormatted("{} {}###option", checked ? "\uF14A" : "\uF0C8", text);
					if (DetailButton(label.c_str(), nullptr, true, DialogItemHeight, FontSlot::Large, FontSlot::Medium))
					{
						checked = !checked;
						// Recorded after the flip, so the callback is given the new state. It
						// waits until the loop is over because it may replace the options being
						// walked.
						result = static_cast<std::int32_t>(i);
					}
				}
				else if (RowButton(text.c_str(), checked ? "\uF00C" : nullptr, checked, true, DialogItemHeight, FontSlot::Large))
				{
					// Pressing the second of three options leaves false, true, false; pressing the
					// one already checked keeps it checked and still reports it.
					for (std::size_t j = 0; j < count; j++)
						s_choice.options[j].second = (j == i);
					result = static_cast<std::int32_t>(i);
				}
				ImGui::PopID();
			}
			frame.EndContent();
		}
		const bool dismissed = !frame.Began() || !open;
		frame.End();

		if (result)
		{
			// The label and state are copied because the callback takes the label by reference and
			// may clear or replace the options while it runs.
			const auto& [text, checked] = s_choice.options[static_cast<std::size_t>(*result)];
			const std::string title = text;
			const bool state = checked;
			// Moved out so that closing the dialog from inside the callback does not destroy the
			// function being executed.
			ChoiceDialogCallback callback = std::move(s_choice.callback);
			const std::uint32_t generation = s_choice.generation;
			callback(*result, title, state);
			// Put back only if the same dialog is still up. If the callback shows another one, the
			// generation goes from, say, 5 to 7 (one step for the close, one for the show), and
			// the new dialog's callback stays.
			if (s_choice.open && s_choice.generation == generation)
				s_choice.callback = std::move(callback);
		}
		else if (dismissed)
		{
			// The dialog still counts as open while its callback hears of the dismissal. It is
			// closed afterwards, unless the callback has already closed or replaced it.
			ChoiceDialogCallback callback = std::move(s_choice.callback);
			const std::uint32_t generation = s_choice.generation;
			callback(-1, std::string(), false);
			if (s_choice.open && s_choice.generation == generation)
				CloseChoiceDialog();
		}
		else
		{
			// FinishFrame draws the footer after the dialogs, so hints set here show in the same
			// frame.
			SetHints(FullscreenUI::FormatDialogHints);
		}
	}

	// ---- Text-input dialog ----

	void ClearInputDialog()
	{
		// Resets the state only; the ImGui popup is closed by CloseCurrentPopup in DrawInputDialog
		// or by CloseStaleDialogPopup at the frame end.
		s_input.open = false;
		s_input.focusField = false;
		s_input.title.clear();
		s_input.message.clear();
		s_input.caption.clear();
		s_input.confirmText.clear();
		s_input.text.clear();
		s_input.callback = {};
		s_input.filter = InputFilterNone;
	}

	void DrawInputDialog()
	{
		bool open = true;
		// The answer is carried out of the popup in these locals, because the dialog state is
		// cleared while the popup is still being drawn.
		InputStringDialogCallback confirmed;
		std::string confirmedText;
		bool cancelled = false;
		DialogFrame frame(s_input.title.c_str(), ImVec2(LayoutScaled(kTextDialogWidth), 0.0f), DialogStyle::Standard, &open,
			ImGuiWindowFlags_NoResize | ImGuiWindowFlags_NoMove | ImGuiWindowFlags_NoScrollbar | ImGuiWindowFlags_NoCollapse);
		if (frame.Began())
		{
			// Drawn before BeginContent so that the message has the outer text colour and not the
			// one used for the rows.
			ImGui::TextWrapped("%s", s_input.message.c_str());
			frame.BeginContent();
			ImGui::Dummy(ImVec2(0.0f, LayoutScaled(kInputGap)));
			if (!s_input.caption.empty())
			{
				// The caption sits beside the field, which takes the rest of the line.
				ImGui::AlignTextToFramePadding();
				ImGui::TextUnformatted(s_input.caption.c_str());
				ImGui::SameLine(0.0f, LayoutScaled(kInputGap));
			}
			ImGui::SetNextItemWidth(ImGui::GetContentRegionAvail().x);
			if (s_input.focusField || HasQueuedFocusReset())
			{
				// Applies to the next item submitted, so no other widget may come between this and
				// the InputText below.
				ImGui::SetKeyboardFocusHere();
				s_input.focusField = false;
			}
			ImGui::PushStyleVar(ImGuiStyleVar_FrameRounding, LayoutScaled(Internal::RowRounding));
			ImGui::PushStyleVar(ImGuiStyleVar_FramePadding, LayoutScaled(ImVec2(kFieldPaddingX, kFieldPaddingY)));
			ImGui::PushStyleVar(ImGuiStyleVar_FrameBorderSize, LayoutScaled(1.0f));
			ImGui::PushStyleColor(ImGuiCol_FrameBg, ImVec4(0.2f, 0.2f, 0.2f, 1.0f));
			ImGui::PushStyleColor(ImGuiCol_FrameBgHovered, ImVec4(0.25f, 0.25f, 0.25f, 1.0f));
			ImGui::PushStyleColor(ImGuiCol_FrameBgActive, ImVec4(0.3f, 0.3f, 0.3f, 1.0f));
			ImGui::PushStyleColor(ImGuiCol_Border, ImVec4(0.4f, 0.4f, 0.4f, 1.0f));
			ImGui::PushStyleColor(ImGuiCol_Text, ImVec4(1.0f, 1.0f, 1.0f, 1.0f));
			// The unfiltered case needs its own call: FilterNumericInput rejects every character
			// when the mode is InputFilterNone.
			if (s_input.filter != InputFilterNone)
			{
				ImGui::InputText("##input", &s_input.text, ImGuiInputTextFlags_CallbackCharFilter, FilterNumericInput,
					&s_input.filter);
			}
			else
			{
				ImGui::InputText("##input", &s_input.text);
			}
			if (HasWidgetObserver())
			{
				// LastItemData describes the item submitted last, so it has to be read before the
				// Dummy below.
				const ImGuiLastItemData& item = GImGui->LastItemData;
				ReportWidget({WidgetKind::InputField, {}, item.ID, item.Rect, true, true,
					(item.StatusFlags & ImGuiItemStatusFlags_HoveredRect) != 0, false, s_input.text, s_input.caption,
					ImGui::GetCurrentWindow()->Name, 0.0f});
			}
			// Matches the five colours and three variables pushed for the field; the confirm and
			// cancel rows go back to the dialog's own style.
			ImGui::PopStyleColor(5);
			ImGui::PopStyleVar(3);
			ImGui::Dummy(ImVec2(0.0f, LayoutScaled(kInputGap)));

			// An empty field disables the confirm row, and the press is tested against it as well,
			// so the callback is not given an empty text from here.
			const bool hasText = !s_input.text.empty();
			if (RowButton(s_input.confirmText.c_str(), nullptr, false, hasText, DialogItemHeight, FontSlot::Large) && hasText)
			{
				// The callback and text must be moved out before ClearInputDialog wipes them.
				confirmed = std::move(s_input.callback);
				confirmedText = std::move(s_input.text);
				ClearInputDialog();
				// Acts on the popup being drawn, so it has to run before EndContent.
				ImGui::CloseCurrentPopup();
			}
			// A confirm has just cleared the state, including open, so the cancel row is skipped
			// for the rest of that frame.
			if (s_input.open && RowButton("\uF00D Cancel", nullptr, false, true, DialogItemHeight, FontSlot::Large))
			{
				cancelled = true;
				ClearInputDialog();
				ImGui::CloseCurrentPopup();
			}
			frame.EndContent();
		}
		frame.End();

		if (confirmed)
		{
			confirmed(std::move(confirmedText));
			return;
		}
		if (cancelled)
			return;
		// The title bar's close button ends the dialog like Cancel, without calling back.
		if (!open)
			ClearInputDialog();
		else
			SetHints(FullscreenUI::FormatInputDialogHints);
	}

	// ---- Message dialog ----

	void ClearMessageDialog()
	{
		s_message.open = false;
		// OpenMessageDialogId reports 0 from here on; the counter behind the IDs is left alone.
		s_message.id = 0;
		s_message.title.clear();
		s_message.message.clear();
		for (std::string& button : s_message.buttons)
			button.clear();
		s_message.defaultButton = 0;
		s_message.confirm = {};
		s_message.notice = {};
	}

	void DrawMessageDialog()
	{
		bool open = true;
		std::optional<std::uint32_t> pressed;
		ImGuiWindowFlags flags =
			ImGuiWindowFlags_NoResize | ImGuiWindowFlags_NoMove | ImGuiWindowFlags_NoScrollbar | ImGuiWindowFlags_NoCollapse;
		// Without a title there is no title bar and so no close button, which leaves the answer to
		// the rows. The popup still needs an ID, and the text after "##" gives one without being
		// displayed.
		if (s_message.title.empty())
			flags |= ImGuiWindowFlags_NoTitleBar;
		DialogFrame frame(s_message.title.empty() ? "##messagedialog" : s_message.title.c_str(),
			ImVec2(LayoutScaled(kTextDialogWidth), 0.0f), DialogStyle::Standard, &open, flags);
		if (frame.BeginContent())
		{
			ImGui::TextWrapped("%s", s_message.message.c_str());
			ImGui::Dummy(ImVec2(0.0f, LayoutScaled(kMessageGap)));
			for (std::uint32_t i = 0; i < s_message.buttons.size(); i++)
			{
				const std::string& text = s_message.buttons[i];
				// Unused slots are skipped but keep their index, so the pressed index is always
				// the position in the button array.
				if (!text.empty() && RowButton(text.c_str(), nullptr, false, true, DialogItemHeight, FontSlot::Large))
				{
					ImGui::CloseCurrentPopup();
					pressed = i;
				}
				// Refers to the item submitted last, so it must directly follow the row it marks.
				if (s_message.defaultButton == i)
					ImGui::SetItemDefaultFocus();
			}
			frame.EndContent();
		}
		frame.End();

		if (!pressed && open)
		{
			SetHints(FullscreenUI::FormatDialogHints);
			return;
		}
		// Index 0 gives true; index 1 or the title bar's close button, which leaves pressed empty,
		// gives false.
		const bool result = pressed && *pressed == 0;
		// Both callbacks are taken first because CloseMessageDialog clears them. Closing before
		// the call lets the callback show another message dialog without having it closed here.
		ConfirmMessageDialogCallback confirm = std::move(s_message.confirm);
		InfoMessageDialogCallback notice = std::move(s_message.notice);
		CloseMessageDialog();
		if (confirm)
			confirm(result);
		else if (notice)
			notice();
	}
} // namespace

// ---- Frame end ----

void ImGuiFullscreen::FinishFrame()
{
	// Each open flag is tested just before its draw, so an input dialog opened by a choice
	// callback is drawn this same frame, while a choice dialog opened by a message callback waits
	// for the next.
	if (IsFileSelectorOpen())
		Internal::DrawFileSelector();
	if (s_choice.open)
		DrawChoiceDialog();
	if (s_input.open)
		DrawInputDialog();
	if (s_message.open)
		DrawMessageDialog();

	// Comes after the dialogs because they set the hint text it shows.
	DrawFooter();
	if (HasWidgetObserver())
	{
		const ImVec2 display = ImGui::GetIO().DisplaySize;
		const FooterText& text = CurrentFooterText();
		// The reported rectangle is the full-width strip at the bottom: on a 1920 by 1080 display
		// with a scaled footer of 50, it runs from (0, 1030) to (1920, 1080).
		ReportWidget({WidgetKind::Footer, text.as_view(), 0,
			ImRect(ImVec2(0.0f, display.y - LayoutScaled(FooterHeight)), display), true, !text.empty(), false, false, {}, {},
			{}, 0.0f});
	}
	Internal::DrawProgressDialog();
	Internal::DrawNotifications();
	Internal::DrawBriefMessage();

	// Closing a dialog by function call clears only its state and leaves the popup on ImGui's
	// stack, where a modal would go on blocking input. It is removed once no dialog of any kind
	// remains, tested after the callbacks had their chance to open one.
	if (!IsFileSelectorOpen() && !s_choice.open && !s_input.open && !s_message.open && ProgressDialogCount() == 0)
		Internal::CloseStaleDialogPopup();

	PopLayoutStyle();
	// Emptied only after the footer was drawn and reported, so hints do not linger once their
	// dialog is gone.
	ClearFooterText();
	RollOverRowHighlight();
}

void ImGuiFullscreen::Internal::ClearDialogState()
{
	CloseFileSelector();
	ClearInputDialog();
	ClearMessageDialog();
	// Reset directly because CloseChoiceDialog does nothing for a closed dialog and queues a focus
	// reset for an open one.
	s_choice.open = false;
	s_choice.checkboxMode = false;
	s_choice.title.clear();
	s_choice.options.clear();
	s_choice.callback = {};
	// Keeps a choice callback that is running right now from being put back afterwards.
	s_choice.generation++;
}

// ---- Choice dialog ----

void ImGuiFullscreen::ShowChoiceDialog(std::string title, bool checkboxMode, ChoiceDialogOptions options,
	ChoiceDialogCallback callback)
{
	// Drops an earlier dialog's callback uncalled. The new callback must not be empty, as it is
	// called without a check.
	CloseChoiceDialog();
	s_choice.open = true;
	s_choice.checkboxMode = checkboxMode;
	s_choice.title = std::move(title);
	// The part from "##" on is not displayed but counts towards the popup ID, which keeps it apart
	// from other windows with the same title.
	s_choice.title += "##choice_dialog";
	s_choice.options = std::move(options);
	s_choice.callback = std::move(callback);
	s_choice.generation++;
	RequestFocusReset(kFocusDialogOpened);
}

bool ImGuiFullscreen::IsChoiceDialogOpen()
{
	return s_choice.open;
}

void ImGuiFullscreen::CloseChoiceDialog()
{
	// Closing twice neither moves the generation nor queues another focus reset.
	if (!s_choice.open)
		return;
	s_choice.open = false;
	s_choice.checkboxMode = false;
	s_choice.title.clear();
	s_choice.options.clear();
	s_choice.callback = {};
	s_choice.generation++;
	RequestFocusReset(kFocusDialogClosed);
}

// ---- Text-input dialog ----

void ImGuiFullscreen::ShowInputDialog(std::string title, std::string message, std::string caption, std::string confirmText,
	InputStringDialogCallback callback, std::string initialText, std::uint8_t filter)
{
	// Every field is overwritten, so showing over an open input dialog replaces it and drops its
	// callback uncalled.
	s_input.open = true;
	s_input.focusField = true;
	s_input.title = std::move(title);
	s_input.message = std::move(message);
	s_input.caption = std::move(caption);
	s_input.confirmText = std::move(confirmText);
	s_input.callback = std::move(callback);
	s_input.text = std::move(initialText);
	s_input.filter = filter;
	RequestFocusReset(kFocusDialogOpened);
}

bool ImGuiFullscreen::IsInputDialogOpen()
{
	return s_input.open;
}

void ImGuiFullscreen::CloseInputDialog()
{
	// The callback is discarded without being called.
	if (s_input.open)
		ClearInputDialog();
}

int ImGuiFullscreen::FilterNumericInput(ImGuiInputTextCallbackData* data)
{
	// Missing user data counts as InputFilterNone, which accepts nothing.
	const std::uint8_t mode = data->UserData ? *static_cast<const std::uint8_t*>(data->UserData) : InputFilterNone;
	const ImWchar c = data->EventChar;
	const bool digit = c >= '0' && c <= '9';
	// In decimal mode "7" and "." pass and "-" does not. Each character is judged alone, so
	// "1.2.3" can be typed and the receiver still has to parse the text.
	const bool accepted = (mode == InputFilterDigits && digit) || (mode == InputFilterDecimal && (digit || c == '.'));
	// Non-zero discards the character.
	return accepted ? 0 : 1;
}

// ---- Message dialogs ----

void ImGuiFullscreen::ShowConfirmDialog(std::string title, std::string message, ConfirmMessageDialogCallback callback,
	bool firstButtonDefault, std::string firstButton, std::string secondButton)
{
	// Also clears any notice callback left by an open message dialog, so just the one set below
	// remains.
	CloseMessageDialog();
	s_message.open = true;
	s_message.id = ++s_lastMessageDialogId;
	s_message.title = std::move(title);
	s_message.message = std::move(message);
	s_message.buttons = {std::move(firstButton), std::move(secondButton), std::string()};
	// An index into buttons: DrawMessageDialog gives that row the default focus.
	s_message.defaultButton = firstButtonDefault ? 0 : 1;
	s_message.confirm = std::move(callback);
	RequestFocusReset(kFocusDialogOpened);
}

void ImGuiFullscreen::ShowMessageDialog(std::string title, std::string message, InfoMessageDialogCallback callback,
	std::string buttonText)
{
	// Needed for more than the texts: a confirm callback left in place would be called instead of
	// this dialog's notice.
	CloseMessageDialog();
	s_message.open = true;
	s_message.id = ++s_lastMessageDialogId;
	s_message.title = std::move(title);
	s_message.message = std::move(message);
	s_message.buttons = {std::move(buttonText), std::string(), std::string()};
	s_message.defaultButton = 0;
	s_message.notice = std::move(callback);
	RequestFocusReset(kFocusDialogOpened);
}

std::uint64_t ImGuiFullscreen::OpenMessageDialogId()
{
	return s_message.open ? s_message.id : 0;
}

ImGuiFullscreen::MessageDialogView ImGuiFullscreen::MessageDialogForTest()
{
	if (!s_message.open)
		return {};
	return {s_message.title, s_message.message, s_message.buttons, s_message.defaultButton};
}

ImGuiFullscreen::ChoiceDialogView ImGuiFullscreen::ChoiceDialogForTest()
{
	if (!s_choice.open)
		return {};
	// The title returned includes the "##choice_dialog" suffix added by ShowChoiceDialog.
	return {s_choice.title, s_choice.options};
}

void ImGuiFullscreen::ChooseForTest(std::int32_t index)
{
	if (!s_choice.open)
		return;
	// The range check lets a test pass -1 and get an empty label and false, the values of a
	// dismissal, but without the dialog closing by itself.
	const bool listed = index >= 0 && static_cast<std::size_t>(index) < s_choice.options.size();
	const std::string label = listed ? s_choice.options[static_cast<std::size_t>(index)].first : std::string();
	// Reports the stored state as it is; unlike a real press, this neither toggles the option nor
	// unchecks the others.
	const bool checked = listed && s_choice.options[static_cast<std::size_t>(index)].second;
	ChoiceDialogCallback callback = std::move(s_choice.callback);
	const std::uint32_t generation = s_choice.generation;
	callback(index, label, checked);
	// Follows the same rule as DrawChoiceDialog: the callback goes back only to the dialog it came
	// from.
	if (s_choice.open && s_choice.generation == generation)
		s_choice.callback = std::move(callback);
}

ImGuiFullscreen::InputDialogView ImGuiFullscreen::InputDialogForTest()
{
	if (!s_input.open)
		return {};
	return {s_input.title, s_input.message, s_input.confirmText, s_input.text, s_input.filter};
}

void ImGuiFullscreen::SubmitInputForTest(std::string text)
{
	if (!s_input.open)
		return;
	// Taken before CloseInputDialog clears it. The text is passed on even when empty, which the
	// confirm row would not allow.
	InputStringDialogCallback callback = std::move(s_input.callback);
	CloseInputDialog();
	if (callback)
		callback(std::move(text));
}

bool ImGuiFullscreen::IsMessageDialogOpen()
{
	return s_message.open;
}

void ImGuiFullscreen::CloseMessageDialog()
{
	// No focus reset is queued when nothing was open, as on the first call from a Show function.
	if (!s_message.open)
		return;
	// Callbacks still stored are dropped uncalled; DrawMessageDialog moves them out before it gets
	// here.
	ClearMessageDialog();
	RequestFocusReset(kFocusDialogClosed);
}
