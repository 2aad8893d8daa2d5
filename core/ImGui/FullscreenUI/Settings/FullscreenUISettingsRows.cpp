// The setting rows of the full-screen front end: switches, choice lists, sliders and steppers in
// their popups, folders, paths, addresses, device options and the clamping levels.

#include "core/ImGui/FullscreenUI/Settings/FullscreenUISettings.h"
#include "core/ImGui/FullscreenUI/Settings/FullscreenUISettingsState.h"

#include "common/Path.h"
#include "common/SettingsInterface.h"
#include "common/SmallString.h"
#include "core/Config/DataFolders.h"
#include "core/Config/HostSettings.h"
#include "core/Config/SettingSpec.h"
#include "core/Config/TranslationCache.h"
#include "core/Host.h"
#include "core/ImGui/Fullscreen/ImGuiFullscreenDialogs.h"
#include "core/ImGui/FullscreenUI/FullscreenUIGameList.h"
#include "core/VMManager/VMSettings.h"

#include <imgui.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <optional>

namespace FullscreenUI
{
	namespace
	{
		// Draws the rows that show and edit one setting each, for the global settings or for one
		// game's. A row looks its key up in the store it is given, shows the stored value, the
		// default or "Use Global Setting", and opens an editor when pressed. Sliders, steppers and
		// the four-sided row edit in a modal popup that the same function submits each frame,
		// writing straight to that store. Lists, folders, paths and addresses pass a callback to a
		// dialog instead; it runs later, so it takes the settings lock and asks for the edit
		// target again. Each write is followed by MarkSettingsChanged.
		constexpr const char* kContext = "FullscreenUI";
		constexpr const char* kIconIncrease = "\uF077";
		constexpr const char* kIconDecrease = "\uF078";
		constexpr const char* kIconKeyboard = "\uF11C";
		constexpr const char* kIconReset = "\uF1F8";
		constexpr const char* kIconConfirm = "\uF00C";
		constexpr const char* kIconOption = "\uF013";
		constexpr std::size_t kStepperBufferSize = 32;

		// One flag per stepper editor: cleared when its row is pressed, set by its keyboard button.
		bool s_intStepperTyped = false;
		bool s_floatStepperTyped = false;
		// All four lines of the four-sided row share this flag: pressing the keyboard button on
		// one line turns the others into text fields too, the lines below it within the same
		// frame.
		bool s_quadTyped = false;

		const char* Tr(std::string_view text)
		{
			return Host::TranslatedCText(kContext, text);
		}

		// Declared apart from its definition to carry the format attribute, which makes the
		// compiler check the arguments from the third on against the format string in the second.
		void SetPrintf(SmallStringBase& target, const char* format, ...) __attribute__((format(printf, 2, 3)));
		void SetPrintf(SmallStringBase& target, const char* format, ...)
		{
			va_list args;
			va_start(args, format);
			target.set_vprintf(format, args);
			va_end(args);
		}

		// The row formats come from the pages' literals and device descriptions: one number each.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
		template <typename T>
		void FormatNumber(SmallStringBase& target, const char* format, T value)
		{
			// The format must hold exactly one conversion, and it must suit T: an int needs "%d"
			// or alike, while a float reaches the variadic call as a double and needs "%f" or
			// alike. The compiler cannot check this here, as the format is not a literal.
			SetPrintf(target, format, value);
		}
		template <typename T>
		void FormatNumber(char* buffer, std::size_t size, const char* format, T value)
		{
			// The text is cut to size - 1 characters and is terminated even then, so a long format
			// shortens what is shown but does not overrun the buffer.
			std::snprintf(buffer, size, format, value);
		}
#pragma GCC diagnostic pop

		// A count of 0 means that the array ends in a null pointer and is to be measured: {"Off",
		// "On", nullptr} with 0 gives 2. A count other than 0 is taken as it is, and a null array
		// with 0 gives 0. The parameter is a pointer to untyped pointers, so the callers cast
		// their string arrays.
		std::size_t CountOptions(const void* const* options, std::size_t count)
		{
			if (count != 0 || !options)
				return count;
			while (options[count])
				count++;
			return count;
		}

		// This look-up and the two after it turn an absent key into an empty optional. The rows
		// need that difference: a stored value equal to the default is still an override, while an
		// absent key in a game's settings means the global value applies.
		std::optional<int> LookupInt(const SettingsInterface* bsi, const char* section, const char* key)
		{
			std::int32_t value;
			if (bsi->LookupIntValue(section, key, &value))
				return value;
			return std::nullopt;
		}

		std::optional<float> LookupFloat(const SettingsInterface* bsi, const char* section, const char* key)
		{
			float value;
			if (bsi->LookupFloatValue(section, key, &value))
				return value;
			return std::nullopt;
		}

		std::optional<std::string> LookupString(const SettingsInterface* bsi, const char* section, const char* key)
		{
			std::string value;
			if (bsi->LookupStringValue(section, key, &value))
				return value;
			return std::nullopt;
		}

		// The value a row shows and edits: the stored one, else the default in global mode; none
		// ("Use Global Setting") in per-game mode.
		template <typename T>
		std::optional<T> Shown(const std::optional<T>& stored, bool game, const T& defaultValue)
		{
			if (stored || game)
				return stored;
			return defaultValue;
		}

		// ---- Popup editors ----

		constexpr ImGuiWindowFlags kPopupFlags =
			ImGuiWindowFlags_NoResize | ImGuiWindowFlags_NoMove | ImGuiWindowFlags_NoScrollbar | ImGuiWindowFlags_NoCollapse;

		// The modal editor of a value row, submitted every frame after the row; the style and the
		// font are pushed whether it is open or not.
		bool BeginEditorPopup(const char* title, const ImVec2& size, ImGuiWindowFlags flags = kPopupFlags)
		{
			ImGui::SetNextWindowSize(ImGuiFullscreen::LayoutScaled(size));
			// The pivot of (0.5, 0.5) puts the popup's middle, not its corner, at the middle of
			// the display, and ImGuiCond_Always repeats this each frame, so the popup stays
			// centred when the display size changes.
			ImGui::SetNextWindowPos(ImVec2(ImGui::GetIO().DisplaySize.x * 0.5f, ImGui::GetIO().DisplaySize.y * 0.5f), ImGuiCond_Always, ImVec2(0.5f, 0.5f));
			ImGuiFullscreen::PushFontSlot(FontSlot::Large);
			ImGui::PushStyleVar(ImGuiStyleVar_WindowRounding, ImGuiFullscreen::LayoutScaled(8.0f));
			ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImGuiFullscreen::LayoutScaled(ImVec2(20.0f, 20.0f)));
			ImGui::PushStyleVar(ImGuiStyleVar_FrameBorderSize, 0.0f);
			ImGui::PushStyleVar(ImGuiStyleVar_FramePadding, ImGuiFullscreen::LayoutScaled(ImVec2(15.0f, 10.0f)));
			// ImGui finds the popup by this title, so it must be the same string the row gave to
			// OpenPopup, at the same level of the ID stack. The null second argument leaves out
			// the title bar's close button.
			const bool open = ImGui::BeginPopupModal(title, nullptr, flags);
			if (open)
				ImGuiFullscreen::BeginButtonList(0, 0.0f, 15.0f, 10.0f, 50.0f);
			return open;
		}

		// Must follow each BeginEditorPopup with the value that call returned, open or not: the
		// four style variables and the font were pushed in both cases, while the button list and
		// the popup itself were begun only when open.
		void EndEditorPopup(bool open)
		{
			if (open)
			{
				ImGui::SetCursorPosY(ImGui::GetCursorPosY() + ImGuiFullscreen::LayoutScaled(10.0f));
				if (ImGuiFullscreen::AlignedRowButton(Tr("OK"), true, ImGuiFullscreen::DialogItemHeight, FontSlot::Large,
						ImVec2(0.5f, 0.0f)))
				{
					// OK has nothing to commit: the editors write to the store in the frame in
					// which the value changes, so this button just closes the popup.
					ImGui::CloseCurrentPopup();
				}
				ImGuiFullscreen::EndButtonList();
				ImGui::EndPopup();
			}
			ImGui::PopStyleVar(4);
			ImGuiFullscreen::PopFontSlot();
		}

		// Leaves four colours on ImGui's stack for the caller to pop; TypedField and
		// PopSliderStyle both include these four in their counts, so a colour added here must be
		// added there.
		void PushFieldColours()
		{
			ImGui::PushStyleColor(ImGuiCol_FrameBg, ImVec4(0.2f, 0.2f, 0.2f, 1.0f));
			ImGui::PushStyleColor(ImGuiCol_FrameBgHovered, ImVec4(0.25f, 0.25f, 0.25f, 1.0f));
			ImGui::PushStyleColor(ImGuiCol_FrameBgActive, ImVec4(0.3f, 0.3f, 0.3f, 1.0f));
			ImGui::PushStyleColor(ImGuiCol_Text, ImVec4(1.0f, 1.0f, 1.0f, 1.0f));
		}

		void PushSliderStyle()
		{
			ImGui::PushStyleVar(ImGuiStyleVar_FrameRounding, ImGuiFullscreen::LayoutScaled(6.0f));
			ImGui::PushStyleVar(ImGuiStyleVar_FrameBorderSize, ImGuiFullscreen::LayoutScaled(1.0f));
			ImGui::PushStyleVar(ImGuiStyleVar_GrabRounding, ImGuiFullscreen::LayoutScaled(8.0f));
			PushFieldColours();
			ImGui::PushStyleColor(ImGuiCol_Border, ImVec4(0.4f, 0.4f, 0.4f, 1.0f));
			ImGui::PushStyleColor(ImGuiCol_SliderGrab, ImVec4(0.45f, 0.65f, 0.95f, 1.0f));
			ImGui::PushStyleColor(ImGuiCol_SliderGrabActive, ImVec4(0.55f, 0.75f, 1.0f, 1.0f));
		}

		void PopSliderStyle()
		{
			// Seven colours are the four from PushFieldColours plus the border and the two slider
			// grab colours; the three variables are those pushed by PushSliderStyle itself.
			// ImGui's stacks go out of balance if these counts and the pushes differ.
			ImGui::PopStyleColor(7);
			ImGui::PopStyleVar(3);
		}

		// What a stepper line asks for: nothing, a step or reset (in stored units) or a typed number
		// (in shown units).
		enum class StepperRequest : std::uint8_t
		{
			None,
			Value,
			Typed,
		};

		// The four corner buttons of a stepper line in button mode, right to left from the popup's
		// edge; increase and decrease repeat while held.
		template <typename T>
		StepperRequest StepperButtons(const char* text, T current, T step, T defaultValue, bool* typed, T* out)
		{
			const ImGuiStyle& style = ImGui::GetStyle();
			const float lineTop = ImGui::GetCursorPosY();
			// The text is lowered by the frame padding so that it lines up with the labels inside
			// the framed buttons, which are placed from lineTop.
			ImGui::SetCursorPosY(lineTop + style.FramePadding.y);
			ImGui::TextUnformatted(text);
			const float padding = ImGuiFullscreen::LayoutScaled(ImGuiFullscreen::MenuItemPaddingX);
			const float windowWidth = ImGui::GetWindowWidth();
			float offset = padding;
			StepperRequest request = StepperRequest::None;
			// Draws one button and moves offset on for the next one to its left, using the
			// position the button reports. With a window 500 wide, a reported x of 430 and a
			// padding of 10, the next offset from the right edge is 500 - 430 + 10 = 80.
			auto button = [&](const char* icon, bool repeat) {
				ImVec2 position;
				const bool pressed = ImGuiFullscreen::CornerIconButton(icon, offset, lineTop, -1.0f, -1.0f, 1.0f, 0.0f,
					true, FontSlot::Large, &position, repeat);
				offset = windowWidth - position.x + padding;
				return pressed;
			};
			// The buttons are tested with separate ifs, not an else chain, because each must be
			// submitted in each frame to be drawn and to track its held state. Should two report a
			// press in one frame, the later one decides what is in out.
			if (button(kIconIncrease, true))
			{
				*out = current + step;
				request = StepperRequest::Value;
			}
			if (button(kIconDecrease, true))
			{
				*out = current - step;
				request = StepperRequest::Value;
			}
			// Switching to typed entry is not a request for a value: the result stays None,
			// nothing is written, and the line is drawn as a text field from the next frame on.
			if (button(kIconKeyboard, false))
				*typed = true;
			if (button(kIconReset, false))
			{
				*out = defaultValue;
				request = StepperRequest::Value;
			}
			// The corner buttons are placed by coordinates, so the cursor is moved below the line
			// by hand: one text line, the frame padding above and below it, and a gap.
			ImGui::SetCursorPosY(lineTop + ImGuiFullscreen::SlotLineHeight(FontSlot::Large) + 2.0f * style.FramePadding.y +
								 ImGuiFullscreen::LayoutScaled(10.0f));
			return request;
		}

		// The typed-entry field over the line's buffer; true when the text holds a new number.
		bool TypedField(char* buffer, bool borders, float width)
		{
			ImGui::PushStyleVar(ImGuiStyleVar_FrameRounding, ImGuiFullscreen::LayoutScaled(6.0f));
			ImGui::PushStyleVar(ImGuiStyleVar_FramePadding, ImGuiFullscreen::LayoutScaled(ImVec2(12.0f, 10.0f)));
			if (borders)
			{
				ImGui::PushStyleVar(ImGuiStyleVar_FrameBorderSize, ImGuiFullscreen::LayoutScaled(1.0f));
				ImGui::PushStyleColor(ImGuiCol_Border, ImVec4(0.4f, 0.4f, 0.4f, 1.0f));
			}
			PushFieldColours();
			ImGui::SetNextItemWidth(width);
			// True in a frame where the text was changed, whether or not it now holds a number;
			// the callers parse it themselves. The callers refill the buffer from the setting each
			// frame, but ImGui keeps its own copy of the text while the field is active, so
			// half-typed input is not lost.
			const bool edited = ImGui::InputText("##value", buffer, kStepperBufferSize, ImGuiInputTextFlags_CharsDecimal);
			ImGui::PopStyleColor(borders ? 5 : 4);
			ImGui::PopStyleVar(borders ? 3 : 2);
			ImGui::SetCursorPosY(ImGui::GetCursorPosY() + ImGuiFullscreen::LayoutScaled(10.0f));
			return edited;
		}

		// One integer stepper line; the new value (unclamped) when the user asked for one.
		std::optional<std::int64_t> IntStepperLine(const char* format, int current, int step, int defaultValue, bool* typed,
			float width)
		{
			// The buffer holds the formatted value, suffix included, and serves as label in button
			// mode and as the field's first text in typed mode. With the format "%d%%" and a value
			// of 50 the field opens on "50%".
			char buffer[kStepperBufferSize];
			FormatNumber(buffer, sizeof(buffer), format, current);
			if (!*typed)
			{
				std::int64_t out = 0;
				// The step is worked out in 64 bits, so current + step cannot overflow even at the
				// ends of the int range; the caller then clamps the result back into range.
				if (StepperButtons<std::int64_t>(buffer, current, step, defaultValue, typed, &out) != StepperRequest::None)
					return out;
				return std::nullopt;
			}
			if (!TypedField(buffer, true, width))
				return std::nullopt;
			int parsed;
			// Editing "50%" to "75%" gives 75, as the parser stops after the digits. A field that
			// is empty or starts with no number gives nothing, so the old value stays stored while
			// the user types, and so does a change that leaves the number as it was.
			if (ParseTypedInt(buffer, &parsed) && parsed != current)
				return parsed;
			return std::nullopt;
		}

		int ClampInt(std::int64_t value, int minimum, int maximum)
		{
			// std::clamp needs its lower bound not to exceed the upper one, so an inverted range
			// collapses onto the minimum: with 5 and 0 the result is 5. Both bounds are ints, so
			// the narrowing cast loses nothing.
			return static_cast<int>(std::clamp<std::int64_t>(value, minimum, std::max(minimum, maximum)));
		}

		// A game's settings do not store a value equal to the default: the key is deleted and the
		// row goes back to "Use Global Setting". With a default of 10, stepping down from 11 in a
		// game removes the key, and the open popup carries on from 10. The global settings store
		// the default like any other value. The test uses the clamped value, so a wish outside the
		// range can end there too.
		void WriteIntClamped(SettingsInterface* bsi, const char* section, const char* key, std::int64_t value, int minimum,
			int maximum, int defaultValue)
		{
			const int clamped = ClampInt(value, minimum, maximum);
			if (IsEditingGameSettings(bsi) && clamped == defaultValue)
				bsi->DeleteValue(section, key);
			else
				bsi->SetIntValue(section, key, clamped);
			MarkSettingsChanged(bsi);
		}

		// The float form of the same rule. The comparison is exact: the reset button passes the
		// default itself and so matches, while a value reached by adding fractions may land right
		// beside the default and is then stored.
		void WriteFloatClamped(SettingsInterface* bsi, const char* section, const char* key, float value, float minimum,
			float maximum, float defaultValue)
		{
			const float clamped = std::clamp(value, minimum, std::max(minimum, maximum));
			if (IsEditingGameSettings(bsi) && clamped == defaultValue)
				bsi->DeleteValue(section, key);
			else
				bsi->SetFloatValue(section, key, clamped);
			MarkSettingsChanged(bsi);
		}

		// ---- Choice lists ----

		// Opens the choice dialog of a list row: "Use Global Setting" first in per-game mode, then
		// the options with the current one checked. The callback gets the option index (-1 for
		// "Use Global Setting") with the edit target resolved under the settings lock.
		using ListChoice = std::function<void(SettingsInterface* target, int option)>;
		// The labels are taken by value and moved into the dialog's options, and checked is an
		// index into them, without the extra first entry. An empty checked leaves the options
		// unmarked, as happens for a stored value the list does not know.
		void OpenListChoice(const char* title, bool game, std::vector<std::string> labels, std::optional<std::size_t> checked,
			bool unset, ListChoice choose)
		{
			ImGuiFullscreen::ChoiceDialogOptions options;
			options.reserve(labels.size() + 1);
			// This entry moves the options one place down in the dialog; the callback takes the
			// shift back before it calls choose.
			if (game)
				options.emplace_back(Tr("Use Global Setting"), unset);
			for (std::size_t i = 0; i < labels.size(); i++)
				options.emplace_back(std::move(labels[i]), checked && *checked == i);
			ImGuiFullscreen::ShowChoiceDialog(title, false, std::move(options),
				[game, choose = std::move(choose)](std::int32_t index, const std::string&, bool) {
					// A negative index stands for no choice: nothing is written and the dialog is
					// just closed.
					if (index >= 0)
					{
						const auto lock = Host::LockSettings();
						// The store is asked for again instead of keeping the row's pointer, since
						// the dialog outlives the frame that opened it and the game's settings may
						// have been closed by then.
						SettingsInterface* target = EditedSettings(game);
						// In per-game mode index 0 becomes -1, "Use Global Setting", and index 3
						// becomes option 2; in global mode the index is the option already.
						choose(target, game ? index - 1 : index);
						MarkSettingsChanged(target);
					}
					ImGuiFullscreen::CloseChoiceDialog();
				});
		}

		// Opens the choice dialog of a string list row: an option writes its value, "Use Global
		// Setting" deletes the key. When that changes the key's effective value (fallback when no
		// layer holds it), the dependent keys are emptied.
		void OpenStringChoice(const char* title, bool game, std::vector<std::string> labels,
			std::optional<std::size_t> checked, bool unset, const char* section, const char* key,
			std::vector<std::string> values, const char* fallback = "", std::vector<std::string> dependents = {})
		{
			OpenListChoice(title, game, std::move(labels), checked, unset,
				[section = std::string(section), key = std::string(key), values = std::move(values),
					fallback = std::string(fallback ? fallback : ""),
					dependents = std::move(dependents)](SettingsInterface* target, int option) {
					// Must be read before the write below, as it is what the new effective value
					// is compared with. Without dependent keys neither value matters and the
					// look-ups are skipped.
					const std::string before = dependents.empty() ?
												   std::string() :
												   ReadEffectiveString(target, section.c_str(), key.c_str(), fallback.c_str());
					if (option < 0)
						target->DeleteValue(section.c_str(), key.c_str());
					else
						target->SetStringValue(section.c_str(), key.c_str(), values[static_cast<std::size_t>(option)].c_str());
					// What counts is the effective value, not the stored one. If the global value
					// is "A" and the game has none, choosing "A" for the game stores the key but
					// leaves the dependent keys alone; choosing "B" goes on to reset them.
					if (dependents.empty() ||
						ReadEffectiveString(target, section.c_str(), key.c_str(), fallback.c_str()) == before)
					{
						return;
					}
					for (const std::string& dependent : dependents)
						target->SetStringValue(section.c_str(), dependent.c_str(), "");
				});
		}

		// The IP row's parts: leading digits of each '.'-separated part, clamped to 0..255.
		void SplitIPAddress(std::string_view text, int (&parts)[4])
		{
			// Parts missing from the text stay 0, so "10.1" gives 10, 1, 0, 0 and empty text gives
			// four zeros. Anything after a fourth part is ignored.
			std::fill(std::begin(parts), std::end(parts), 0);
			std::size_t part = 0;
			while (part < 4)
			{
				const std::size_t dot = text.find('.');
				const std::string_view piece = text.substr(0, dot);
				std::int64_t value = 0;
				for (char c : piece)
				{
					if (c < '0' || c > '9')
						break;
					// Holding the running value at 256 keeps a long row of digits from overflowing
					// while still marking it as too large: "999" goes 9, 99, 256 and is then
					// clamped to 255. A character that is no digit ends the part, so "12x" gives
					// 12.
					value = std::min<std::int64_t>(value * 10 + (c - '0'), 256);
				}
				parts[part++] = static_cast<int>(std::clamp<std::int64_t>(value, 0, 255));
				if (dot == std::string_view::npos)
					break;
				text.remove_prefix(dot + 1);
			}
		}

		// The folder and path rows' choice: stored relative to the data root.
		Host::FileSelectionCallback StoreChosenPath(bool game, std::string section, std::string key)
		{
			// Section and key are kept as strings of their own because the selector calls this
			// long after the row was drawn. An empty path leaves the store untouched.
			return [game, section = std::move(section), key = std::move(key)](const std::string& path) {
				if (path.empty())
					return;
				const auto lock = Host::LockSettings();
				SettingsInterface* target = EditedSettings(game);
				target->SetStringValue(section.c_str(), key.c_str(), Path::RelativeTo(path, DataFolders::DataRoot).c_str());
				MarkSettingsChanged(target);
				// Queued after the write so that the update, which runs on the CPU thread, finds
				// the new path in the store.
				Host::RunOnCPUThread(&VMManager::Internal::UpdateEmuFolders);
				ClearCoverCache();
				ImGuiFullscreen::CloseFileSelector();
			};
		}

		// The number at the start of the text; what follows it is ignored.
		template <typename T>
		bool ParseTypedNumber(std::string_view text, T* value)
		{
			// std::from_chars ignores the locale and skips neither spaces nor a plus sign, so " 5"
			// and "+5" are refused while "-3px" gives -3. A number out of T's range is an error as
			// well. On failure the caller's value is left as it was.
			T parsed;
			const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), parsed);
			if (error != std::errc() || end == text.data())
				return false;
			*value = parsed;
			return true;
		}
	} // namespace

	// For an int the parser stops at a decimal point, so "3.7" gives 3 and "75%" gives 75;
	// "99999999999" does not fit and returns false.
	bool ParseTypedInt(std::string_view text, int* value)
	{
		return ParseTypedNumber(text, value);
	}

	bool ParseTypedFloat(std::string_view text, float* value)
	{
		return ParseTypedNumber(text, value);
	}

	const char* IPAddressPrompt(IPAddressType kind)
	{
		switch (kind)
		{
			case IPAddressType::PS2IP: return Tr("Enter the PS2 IP address");
			case IPAddressType::SubnetMask: return Tr("Enter the Subnet Mask");
			case IPAddressType::Gateway: return Tr("Enter the Gateway address");
			case IPAddressType::DNS1:
			case IPAddressType::DNS2: return Tr("Enter the DNS server address");
			default: return Tr("Enter the IP address");
		}
	}

	std::string PlainNumberText(float value)
	{
		char buffer[kStepperBufferSize];
		// The test looks at the distance from the value cut towards zero, so it accepts small
		// excesses only: 2.005 becomes "2", but 1.999 lies 0.999 from 1 and becomes "1.999000". A
		// value of 2.5 becomes "2.500000".
		const bool whole = std::abs(value - std::trunc(value)) < 0.01f;
		FormatNumber(buffer, sizeof(buffer), whole ? "%.0f" : "%f", value);
		return buffer;
	}

	std::string NormalizeIPAddress(std::string_view text)
	{
		int parts[4];
		SplitIPAddress(text, parts);
		SmallString<32> out;
		SetPrintf(out, "%d.%d.%d.%d", parts[0], parts[1], parts[2], parts[3]);
		return std::string(out.as_view());
	}

	// Asks the game's store first, but only when bsi is that store, then the base layer, then
	// takes the default. A key that is present ends the search whatever it holds. In global mode
	// bsi is not read at all: the base layer answers. A null default gives an empty string.
	std::string ReadEffectiveString(SettingsInterface* bsi, const char* section, const char* key, const char* defaultValue)
	{
		std::string value;
		if (IsEditingGameSettings(bsi) && bsi->LookupStringValue(section, key, &value))
			return value;
		SettingsInterface* base = Host::Internal::BaseSettingsLayer();
		if (base && base->LookupStringValue(section, key, &value))
			return value;
		return defaultValue ? std::string(defaultValue) : std::string();
	}

	// Follows the same order as the string version: a game that stores false hides a global true,
	// and the default counts only when neither layer holds the key.
	bool ReadEffectiveBool(SettingsInterface* bsi, const char* section, const char* key, bool defaultValue)
	{
		bool value;
		if (IsEditingGameSettings(bsi) && bsi->LookupBoolValue(section, key, &value))
			return value;
		SettingsInterface* base = Host::Internal::BaseSettingsLayer();
		if (base && base->LookupBoolValue(section, key, &value))
			return value;
		return defaultValue;
	}

	// Returns true only in the frame in which the user changed the switch, after the store has
	// been written, so callers can react to the new value at once.
	bool DrawSwitchSetting(SettingsInterface* bsi, const char* title, const char* summary, const char* section,
		const char* key, bool defaultValue, bool enabled, bool allowTristate, float height, FontSlot titleFont,
		FontSlot summaryFont)
	{
		if (allowTristate && IsEditingGameSettings(bsi))
		{
			// Three states need an optional: on and off are stored as an override, and empty
			// deletes the key so that the game follows the global setting again.
			std::optional<bool> value;
			bool stored;
			if (bsi->LookupBoolValue(section, key, &stored))
				value = stored;
			if (!ImGuiFullscreen::ThreeWaySwitchButton(title, summary, &value, enabled, height, titleFont, summaryFont))
				return false;
			if (value)
				bsi->SetBoolValue(section, key, *value);
			else
				bsi->DeleteValue(section, key);
		}
		else
		{
			// The default is set first because the result of the look-up is not tested: an absent
			// key is meant to leave it in place. A game's settings come here too when
			// allowTristate is off, and then show this default, not the global value, for an
			// absent key.
			bool value = defaultValue;
			bsi->LookupBoolValue(section, key, &value);
			if (!ImGuiFullscreen::SwitchButton(title, summary, &value, enabled, height, titleFont, summaryFont))
				return false;
			bsi->SetBoolValue(section, key, value);
		}
		MarkSettingsChanged(bsi);
		return true;
	}

	void DrawIntListSetting(SettingsInterface* bsi, const char* title, const char* summary, const char* section,
		const char* key, int defaultValue, const char* const* options, std::size_t optionCount, bool translateOptions,
		int optionOffset, bool enabled, float height, FontSlot titleFont, FontSlot summaryFont)
	{
		const bool game = IsEditingGameSettings(bsi);
		const std::size_t count = CountOptions(reinterpret_cast<const void* const*>(options), optionCount);
		const std::optional<int> value = Shown(LookupInt(bsi, section, key), game, defaultValue);
		std::optional<std::size_t> index;
		if (value)
		{
			// The offset is the stored number of the first option: with an offset of 1 a stored 3
			// is index 2, and a stored 0 gives -1, so no option is marked and the row reads
			// "Unknown". The subtraction is done in 64 bits so that extreme stored values cannot
			// overflow.
			const std::int64_t i = static_cast<std::int64_t>(*value) - optionOffset;
			if (i >= 0 && static_cast<std::uint64_t>(i) < count)
				index = static_cast<std::size_t>(i);
		}
		auto label = [&](std::size_t i) { return translateOptions ? Tr(options[i]) : options[i]; };
		const char* shown = !value ? Tr("Use Global Setting") : index ? label(*index) : Tr("Unknown");
		if (!ImGuiFullscreen::ValueButton(title, summary, shown, enabled, height, titleFont, summaryFont))
			return;

		std::vector<std::string> labels;
		labels.reserve(count);
		for (std::size_t i = 0; i < count; i++)
			labels.emplace_back(label(i));
		// The callback owns copies of section and key and adds the offset back when it writes.
		// Unlike the sliders and steppers, a list stores the default when it is chosen, even for a
		// game; only "Use Global Setting" deletes the key.
		OpenListChoice(title, game, std::move(labels), index, !value,
			[section = std::string(section), key = std::string(key), optionOffset](SettingsInterface* target, int option) {
				if (option < 0)
					target->DeleteValue(section.c_str(), key.c_str());
				else
					target->SetIntValue(section.c_str(), key.c_str(), option + optionOffset);
			});
	}

	void DrawIntSliderSetting(SettingsInterface* bsi, const char* title, const char* summary, const char* section,
		const char* key, int defaultValue, int minimum, int maximum, const char* format, bool enabled, float height,
		FontSlot titleFont, FontSlot summaryFont)
	{
		const bool game = IsEditingGameSettings(bsi);
		const std::optional<int> stored = LookupInt(bsi, section, key);
		SmallString<256> shown;
		if (const std::optional<int> value = Shown(stored, game, defaultValue))
			FormatNumber(shown, format, *value);
		else
			shown.set_cstr(Tr("Use Global Setting"));
		if (ImGuiFullscreen::ValueButton(title, summary, shown.c_str(), enabled, height, titleFont, summaryFont))
			ImGui::OpenPopup(title);

		const bool open = BeginEditorPopup(title, ImVec2(500.0f, 192.0f));
		if (open)
		{
			// With no stored key the slider starts from the default, in a game's settings as well,
			// where the row itself reads "Use Global Setting".
			int value = stored.value_or(defaultValue);
			PushSliderStyle();
			ImGui::SetNextItemWidth(ImGui::GetContentRegionAvail().x);
			// NoInput turns off typing into the slider, which leaves dragging, and that stays
			// between minimum and maximum. The full int limits passed to the write therefore
			// switch its clamp off and keep just the rule that a game does not store the default.
			// While dragging, the store is written in each frame where the value changes.
			if (ImGui::SliderInt("##value", &value, minimum, maximum, format, ImGuiSliderFlags_NoInput))
				WriteIntClamped(bsi, section, key, value, std::numeric_limits<int>::min(), std::numeric_limits<int>::max(),
					defaultValue);
			PopSliderStyle();
		}
		EndEditorPopup(open);
	}

	void DrawIntStepperSetting(SettingsInterface* bsi, const char* title, const char* summary, const char* section,
		const char* key, int defaultValue, int minimum, int maximum, int step, const char* format, bool enabled,
		float height, FontSlot titleFont, FontSlot summaryFont)
	{
		const bool game = IsEditingGameSettings(bsi);
		const std::optional<int> stored = LookupInt(bsi, section, key);
		SmallString<256> shown;
		if (const std::optional<int> value = Shown(stored, game, defaultValue))
			FormatNumber(shown, format, *value);
		else
			shown.set_cstr(Tr("Use Global Setting"));
		if (ImGuiFullscreen::ValueButton(title, summary, shown.c_str(), enabled, height, titleFont, summaryFont))
		{
			ImGui::OpenPopup(title);
			// Pressing the row brings back the buttons, even if the editor was last left in typed
			// mode.
			s_intStepperTyped = false;
		}

		const bool open = BeginEditorPopup(title, ImVec2(500.0f, 192.0f));
		if (open)
		{
			const int current = stored.value_or(defaultValue);
			if (const std::optional<std::int64_t> wanted = IntStepperLine(format, current, step, defaultValue,
					&s_intStepperTyped, ImGui::GetContentRegionAvail().x))
			{
				// The clamp happens here, after the step: at 98 with a step of 7 and a maximum of
				// 100, increase asks for 105 and stores 100.
				WriteIntClamped(bsi, section, key, *wanted, minimum, maximum, defaultValue);
			}
		}
		EndEditorPopup(open);
	}

	void DrawFloatSliderSetting(SettingsInterface* bsi, const char* title, const char* summary, const char* section,
		const char* key, float defaultValue, float minimum, float maximum, const char* format, float multiplier,
		bool enabled, float height, FontSlot titleFont, FontSlot summaryFont)
	{
		const bool game = IsEditingGameSettings(bsi);
		const std::optional<float> stored = LookupFloat(bsi, section, key);
		SmallString<256> shown;
		if (const std::optional<float> value = Shown(stored, game, defaultValue))
			FormatNumber(shown, format, *value * multiplier);
		else
			shown.set_cstr(Tr("Use Global Setting"));
		if (ImGuiFullscreen::ValueButton(title, summary, shown.c_str(), enabled, height, titleFont, summaryFont))
			ImGui::OpenPopup(title);

		const bool open = BeginEditorPopup(title, ImVec2(500.0f, 190.0f));
		if (open)
		{
			// The slider works in shown units, which are stored units times the multiplier, and so
			// are its bounds and format. With a multiplier of 100 a stored 0.5 is shown as 50, and
			// dragging to 75 writes 75 / 100 = 0.75. The multiplier must not be 0, because the way
			// back divides by it.
			float value = stored.value_or(defaultValue) * multiplier;
			PushSliderStyle();
			ImGui::SetNextItemWidth(ImGui::GetContentRegionAvail().x);
			if (ImGui::SliderFloat("##value", &value, minimum * multiplier, maximum * multiplier, format,
					ImGuiSliderFlags_NoInput))
			{
				const float written = value / multiplier;
				if (game && written == defaultValue)
					bsi->DeleteValue(section, key);
				else
					bsi->SetFloatValue(section, key, written);
				MarkSettingsChanged(bsi);
			}
			PopSliderStyle();
		}
		EndEditorPopup(open);
	}

	void DrawFloatStepperSetting(SettingsInterface* bsi, const char* title, const char* summary, const char* section,
		const char* key, float defaultValue, float minimum, float maximum, float step, float multiplier,
		const char* format, bool enabled, float height, FontSlot titleFont, FontSlot summaryFont)
	{
		const bool game = IsEditingGameSettings(bsi);
		const std::optional<float> stored = LookupFloat(bsi, section, key);
		SmallString<256> shown;
		if (const std::optional<float> value = Shown(stored, game, defaultValue))
			FormatNumber(shown, format, *value * multiplier);
		else
			shown.set_cstr(Tr("Use Global Setting"));
		if (ImGuiFullscreen::ValueButton(title, summary, shown.c_str(), enabled, height, titleFont, summaryFont))
		{
			ImGui::OpenPopup(title);
			s_floatStepperTyped = false;
		}

		// This popup may scroll, unlike the other editors, so the flag that hides the scrollbar is
		// taken out.
		const bool open = BeginEditorPopup(title, ImVec2(500.0f, 192.0f), kPopupFlags & ~ImGuiWindowFlags_NoScrollbar);
		if (open)
		{
			const float current = stored.value_or(defaultValue);
			char buffer[kStepperBufferSize];
			FormatNumber(buffer, sizeof(buffer), format, current * multiplier);
			if (!s_floatStepperTyped)
			{
				float wanted = 0.0f;
				// Steps and reset work in stored units while the text is in shown units: with a
				// step of 0.05 and a multiplier of 100, increase at "50" stores 0.55 and the next
				// frame shows 55. No division is needed on this path.
				if (StepperButtons<float>(buffer, current, step, defaultValue, &s_floatStepperTyped, &wanted) !=
					StepperRequest::None)
				{
					WriteFloatClamped(bsi, section, key, wanted, minimum, maximum, defaultValue);
				}
			}
			else
			{
				// The field opens on a plain number: "%.0f" for whole values, "%f" otherwise.
				float plain;
				// Reading the number back from the formatted text drops its suffix and the
				// needless decimals: "50.00%" becomes "50". If the format puts text before the
				// number, parsing fails and the field keeps the formatted text.
				if (ParseTypedFloat(buffer, &plain))
				{
					const std::string text = PlainNumberText(plain);
					std::snprintf(buffer, sizeof(buffer), "%s", text.c_str());
				}
				float typed;
				// TypedField comes first in the condition because it draws the field and must run
				// in each frame. The comparison is made in shown units, and the division below
				// turns the typed number into stored units before the clamp, whose bounds are
				// stored units: 150 with a multiplier of 100 is clamped as 1.5.
				if (TypedField(buffer, false, ImGui::GetContentRegionAvail().x) && ParseTypedFloat(buffer, &typed) &&
					typed != current * multiplier)
				{
					WriteFloatClamped(bsi, section, key, typed / multiplier, minimum, maximum, defaultValue);
				}
			}
		}
		EndEditorPopup(open);
	}

	void DrawIntQuadSetting(SettingsInterface* bsi, const char* title, const char* summary, const char* section,
		const char* leftKey, int leftDefault, const char* topKey, int topDefault, const char* rightKey, int rightDefault,
		const char* bottomKey, int bottomDefault, int minimum, int maximum, int step, const char* format, bool enabled,
		float height, FontSlot titleFont, FontSlot summaryFont)
	{
		const bool game = IsEditingGameSettings(bsi);
		const char* const keys[4] = {leftKey, topKey, rightKey, bottomKey};
		const int defaults[4] = {leftDefault, topDefault, rightDefault, bottomDefault};
		std::optional<int> stored[4];
		SmallString<64> parts[4];
		for (int i = 0; i < 4; i++)
		{
			stored[i] = LookupInt(bsi, section, keys[i]);
			// Each side is looked up on its own, so a game may override some sides and not others.
			// With only left 0 and top 10 stored for a game, the row reads "0/10/Default/Default".
			if (const std::optional<int> value = Shown(stored[i], game, defaults[i]))
				FormatNumber(parts[i], format, *value);
			else
				parts[i].set_cstr(Tr("Default"));
		}
		SmallString<256> shown;
		shown.AppendFormattedArgs(Host::TranslatedView(kContext, "{0}/{1}/{2}/{3}"),
			fmt::make_format_args(parts[0].as_view(), parts[1].as_view(), parts[2].as_view(), parts[3].as_view()));
		if (ImGuiFullscreen::ValueButton(title, summary, shown.c_str(), enabled, height, titleFont, summaryFont))
		{
			ImGui::OpenPopup(title);
			s_quadTyped = false;
		}

		const bool open = BeginEditorPopup(title, ImVec2(550.0f, 370.0f));
		if (open)
		{
			static constexpr const char* labels[4] = {"Left: ", "Top: ", "Right: ", "Bottom: "};
			const float labelWidth = ImGuiFullscreen::LayoutScaled(125.0f);
			const float width = ImGui::GetContentRegionAvail().x - labelWidth + ImGui::GetStyle().WindowPadding.x;
			for (int i = 0; i < 4; i++)
			{
				// The four lines use the same field name and the same icons, so each needs an ID
				// of its own; without it ImGui would take them for one item.
				ImGui::PushID(i);
				const float lineTop = ImGui::GetCursorPosY();
				ImGui::SetCursorPosY(lineTop + ImGui::GetStyle().FramePadding.y);
				ImGui::TextUnformatted(Tr(labels[i]));
				ImGui::SameLine(labelWidth);
				// The label was drawn lowered by the frame padding, and SameLine stays at that
				// height. The line is put back to its top because StepperButtons lowers its own
				// text again.
				ImGui::SetCursorPosY(lineTop);
				if (const std::optional<std::int64_t> wanted = IntStepperLine(format, stored[i].value_or(defaults[i]), step,
						defaults[i], &s_quadTyped, width))
				{
					WriteIntClamped(bsi, section, keys[i], *wanted, minimum, maximum, defaults[i]);
				}
				ImGui::PopID();
			}
		}
		EndEditorPopup(open);
	}

	void DrawStringListSetting(SettingsInterface* bsi, const char* title, const char* summary, const char* section,
		const char* key, const char* defaultValue, const char* const* optionLabels, const char* const* optionValues,
		std::size_t optionCount, bool translateOptions, bool enabled, float height, FontSlot titleFont,
		FontSlot summaryFont, const char* translationContext)
	{
		const bool game = IsEditingGameSettings(bsi);
		// The count comes from optionValues, so optionLabels must hold at least as many entries:
		// label i belongs to value i. The comparison is an exact text match, and a stored value
		// outside the table is shown as "Unknown" with nothing marked in the dialog.
		const std::size_t count = CountOptions(reinterpret_cast<const void* const*>(optionValues), optionCount);
		const std::optional<std::string> value =
			Shown(LookupString(bsi, section, key), game, std::string(defaultValue ? defaultValue : ""));
		std::optional<std::size_t> index;
		for (std::size_t i = 0; value && i < count; i++)
		{
			if (*value == optionValues[i])
			{
				index = i;
				break;
			}
		}
		auto label = [&](std::size_t i) {
			return translateOptions ? Host::TranslatedCText(translationContext, optionLabels[i]) : optionLabels[i];
		};
		const char* shown = !value ? Tr("Use Global Setting") : index ? label(*index) : Tr("Unknown");
		if (!ImGuiFullscreen::ValueButton(title, summary, shown, enabled, height, titleFont, summaryFont))
			return;

		std::vector<std::string> labels;
		std::vector<std::string> values;
		for (std::size_t i = 0; i < count; i++)
		{
			labels.emplace_back(label(i));
			values.emplace_back(optionValues[i]);
		}
		OpenStringChoice(title, game, std::move(labels), index, !value, section, key, std::move(values));
	}

	void DrawStringListSetting(SettingsInterface* bsi, const char* title, const char* summary, const char* section,
		const char* key, const char* defaultValue, const StringListOptionsFunction& options, bool enabled, float height,
		FontSlot titleFont, FontSlot summaryFont)
	{
		const bool game = IsEditingGameSettings(bsi);
		const std::optional<std::string> value =
			Shown(LookupString(bsi, section, key), game, std::string(defaultValue ? defaultValue : ""));
		// The row shows the stored text itself, not its label, because the options are fetched
		// only after a press. That spares a costly option function from running in each frame.
		if (!ImGuiFullscreen::ValueButton(title, summary, value ? value->c_str() : Tr("Use Global Setting"), enabled,
				height, titleFont, summaryFont))
		{
			return;
		}

		StringListOptions pairs = options ? options() : StringListOptions();
		std::vector<std::string> labels;
		std::vector<std::string> values;
		std::optional<std::size_t> index;
		for (std::size_t i = 0; i < pairs.size(); i++)
		{
			// Must come before the moves below, which take the text out of the pair. Of several
			// options with the same value, the first one is marked.
			if (!index && value && *value == pairs[i].first)
				index = i;
			values.push_back(std::move(pairs[i].first));
			labels.push_back(std::move(pairs[i].second));
		}
		OpenStringChoice(title, game, std::move(labels), index, !value, section, key, std::move(values));
	}

	void DrawStringListSettingPairs(SettingsInterface* bsi, const char* title, const char* summary, const char* section,
		const char* key, const char* defaultValue, std::span<const std::pair<std::string, std::string>> options,
		bool enabled, std::span<const char* const> dependentKeys, float height, FontSlot titleFont, FontSlot summaryFont)
	{
		const bool game = IsEditingGameSettings(bsi);
		std::optional<std::string> value = LookupString(bsi, section, key);
		// Here a null default is not turned into an empty string as in the other string rows: the
		// value simply stays absent.
		if (!value && !game && defaultValue)
			value = defaultValue;
		std::optional<std::size_t> index;
		for (std::size_t i = 0; value && i < options.size(); i++)
		{
			if (*value == options[i].first)
			{
				index = i;
				break;
			}
		}
		const char* shown = !value ? Tr("Use Global Setting") : index ? options[*index].second.c_str() : Tr("Unknown");
		if (!ImGuiFullscreen::ValueButton(title, summary, shown, enabled, height, titleFont, summaryFont))
			return;

		std::vector<std::string> labels;
		std::vector<std::string> values;
		for (const auto& [optionValue, optionLabel] : options)
		{
			values.push_back(optionValue);
			labels.push_back(optionLabel);
		}
		std::vector<std::string> dependents;
		for (const char* dependent : dependentKeys)
		{
			// Null and empty entries are passed over, so a caller can hand in a list of fixed size
			// with unused places.
			if (dependent && *dependent)
				dependents.emplace_back(dependent);
		}
		// The default goes along as the fallback, so that choosing it while no layer holds the key
		// does not count as a change and the dependent keys keep their values.
		OpenStringChoice(title, game, std::move(labels), index, !value, section, key, std::move(values), defaultValue,
			std::move(dependents));
	}

	void DrawFloatListSetting(SettingsInterface* bsi, const char* title, const char* summary, const char* section,
		const char* key, float defaultValue, const char* const* optionNames, const float* optionValues,
		std::size_t optionCount, bool translateOptions, bool enabled, float height, FontSlot titleFont,
		FontSlot summaryFont)
	{
		const bool game = IsEditingGameSettings(bsi);
		const std::size_t count = CountOptions(reinterpret_cast<const void* const*>(optionNames), optionCount);
		const std::optional<float> value = Shown(LookupFloat(bsi, section, key), game, defaultValue);
		std::optional<std::size_t> index;
		for (std::size_t i = 0; value && i < count; i++)
		{
			// The match is exact, so the stored float must read back as the very value in the
			// table. A value in between is shown as "Unknown", not as the nearest option.
			if (optionValues[i] == *value)
			{
				index = i;
				break;
			}
		}
		auto label = [&](std::size_t i) { return translateOptions ? Tr(optionNames[i]) : optionNames[i]; };
		const char* shown = !value ? Tr("Use Global Setting") : index ? label(*index) : Tr("Unknown");
		if (!ImGuiFullscreen::ValueButton(title, summary, shown, enabled, height, titleFont, summaryFont))
			return;

		std::vector<std::string> labels;
		// Copied because the callback needs the values after this call has returned. The count was
		// taken from the names, so optionValues must have at least that many entries.
		std::vector<float> values(optionValues, optionValues + count);
		for (std::size_t i = 0; i < count; i++)
			labels.emplace_back(label(i));
		OpenListChoice(title, game, std::move(labels), index, !value,
			[section = std::string(section), key = std::string(key), values = std::move(values)](
				SettingsInterface* target, int option) {
				if (option < 0)
					target->DeleteValue(section.c_str(), key.c_str());
				else
					target->SetFloatValue(section.c_str(), key.c_str(), values[static_cast<std::size_t>(option)]);
			});
	}

	void DrawFolderSetting(SettingsInterface* bsi, const char* title, const char* section, const char* key,
		const std::string& currentPath)
	{
		// The path shown is the one the caller passes in, not the stored text; bsi serves only to
		// tell which settings the chosen folder is to be written to.
		if (!ImGuiFullscreen::DetailButton(title, currentPath.c_str(), true, SettingRowHeight, FontSlot::Large,
				FontSlot::Medium))
		{
			return;
		}
		ImGuiFullscreen::ShowFileSelector(title, true, StoreChosenPath(IsEditingGameSettings(bsi), section, key));
	}

	void DrawPathSetting(SettingsInterface* bsi, const char* title, const char* section, const char* key,
		const char* defaultValue)
	{
		const bool game = IsEditingGameSettings(bsi);
		const std::optional<std::string> value =
			Shown(LookupString(bsi, section, key), game, std::string(defaultValue ? defaultValue : ""));
		if (!ImGuiFullscreen::DetailButton(title, value ? value->c_str() : Tr("Use Global Setting"), true,
				SettingRowHeight, FontSlot::Large, FontSlot::Medium))
		{
			return;
		}
		// Stored paths are relative to the data root: start the selector there, not wherever the
		// process runs.
		std::string start;
		if (value && !value->empty())
		{
			// A stored "bios/file.bin" starts the selector in the "bios" folder under the data
			// root, and a rooted path starts it in its own folder. With no value or no folder
			// part, start stays empty.
			start = std::string(Path::DirectoryOf(*value));
			if (!start.empty() && !Path::IsRootedPath(start))
				start = Path::JoinPath(DataFolders::DataRoot, start);
		}
		ImGuiFullscreen::ShowFileSelector(title, false, StoreChosenPath(game, section, key), {"*"}, std::move(start));
	}

	void DrawIPAddressSetting(SettingsInterface* bsi, const char* title, const char* summary, const char* section,
		const char* key, const char* defaultValue, bool enabled, float height, FontSlot titleFont, FontSlot summaryFont,
		IPAddressType kind)
	{
		const bool game = IsEditingGameSettings(bsi);
		const std::string fallback(defaultValue ? defaultValue : "");
		// Kept apart from the shown value because the dialog opens on the stored address or else
		// the default, in a game's settings too, where the row may read "Use Global Setting".
		const std::optional<std::string> stored = LookupString(bsi, section, key);
		const std::optional<std::string> value = Shown(stored, game, fallback);
		if (!ImGuiFullscreen::ValueButton(title, summary, value ? value->c_str() : Tr("Use Global Setting"), enabled,
				height, titleFont, summaryFont))
		{
			return;
		}

		const char* prompt = IPAddressPrompt(kind);
		// Closes an input dialog that may still be open before this row shows its own.
		ImGuiFullscreen::CloseInputDialog();
		SmallString<64> confirm;
		confirm.AppendFormatted("{} {}", kIconConfirm, Tr("OK"));
		// The target is resolved when the text arrives: the game file may have gone meanwhile.
		ImGuiFullscreen::ShowInputDialog(title, prompt, std::string(), std::string(confirm.as_view()),
			[game, section = std::string(section), key = std::string(key), fallback](std::string text) {
				const std::string address = NormalizeIPAddress(text);
				const auto lock = Host::LockSettings();
				SettingsInterface* target = EditedSettings(game);
				// As with the number rows, a game does not store the default. The typed text has
				// been normalized by now and the default has not, so they match only if the
				// default is written in the plain four-part form.
				if (IsEditingGameSettings(target) && address == fallback)
					target->DeleteValue(section.c_str(), key.c_str());
				else
					target->SetStringValue(section.c_str(), key.c_str(), address.c_str());
				MarkSettingsChanged(target);
			},
			NormalizeIPAddress(stored.value_or(fallback)), ImGuiFullscreen::InputFilterDecimal);
	}

	void DrawDeviceOptionSetting(SettingsInterface* bsi, const char* section, const char* key, const SettingSpec& described,
		const char* translationContext)
	{
		SmallString<256> title;
		title.AppendFormatted("{} {}", kIconOption, Host::TranslatedView(translationContext, described.display_name));
		const char* summary = described.description ? described.description : "";
		switch (described.type)
		{
			case SettingSpec::Type::Boolean:
			{
				// A device switch has two states even in a game's settings, so there is no way
				// back to the global value from this row, and an absent key shows the described
				// default.
				bool value = described.DefaultBool();
				bsi->LookupBoolValue(section, key, &value);
				if (ImGuiFullscreen::SwitchButton(title.c_str(), summary, &value, true, SettingRowHeight))
				{
					bsi->SetBoolValue(section, key, value);
					MarkSettingsChanged(bsi);
				}
				break;
			}
			case SettingSpec::Type::Integer:
				DrawIntSliderSetting(bsi, title.c_str(), summary, section, key, described.DefaultInt(), described.MinimumInt(),
					described.MaximumInt(), described.format ? described.format : "%d");
				break;
			case SettingSpec::Type::IntegerList:
				// The described minimum serves as the offset: with a minimum of 1 the first option
				// is stored as 1. The count of 0 means that the options array must end in a null
				// pointer.
				DrawIntListSetting(bsi, title.c_str(), summary, section, key, described.DefaultInt(), described.options, 0, true,
					described.MinimumInt());
				break;
			case SettingSpec::Type::Float:
				DrawFloatStepperSetting(bsi, title.c_str(), summary, section, key, described.DefaultFloat(),
					described.MinimumFloat(), described.MaximumFloat(), described.StepFloat(), described.multiplier,
					described.format ? described.format : "%f");
				break;
			case SettingSpec::Type::StringList:
				if (described.get_options)
				{
					// The function pointer is copied out so that the lambda does not hold a
					// reference to the description. The row calls the lambda only when it is
					// pressed, so the list is as fresh as the press.
					const SettingSpec::OptionsFunction fill = described.get_options;
					DrawStringListSetting(bsi, title.c_str(), summary, section, key, described.DefaultText(),
						[fill]() {
							StringListOptions options;
							fill(&options);
							return options;
						});
				}
				else
				{
					// The same array gives both labels and values, so what the user sees is
					// exactly what is stored, and it is left untranslated.
					DrawStringListSetting(bsi, title.c_str(), summary, section, key, described.DefaultText(), described.options,
						described.options, 0, false);
				}
				break;
			case SettingSpec::Type::Path:
				DrawPathSetting(bsi, title.c_str(), section, key, described.DefaultText());
				break;
			default:
				break;
		}
	}

	// Shows three separate switches as one level from 0 to 3. A level sets that many of the keys,
	// in array order, to true and the rest to false, so the order of each key array matters.
	void DrawClampingModeSetting(SettingsInterface* bsi, const char* title, const char* summary, int unit)
	{
		static constexpr const char* kSection = "EmuCore/CPU/Recompiler";
		static constexpr const char* kFpuKeys[3] = {"fpuOverflow", "fpuExtraOverflow", "fpuFullMode"};
		static constexpr const char* kVu0Keys[3] = {"vu0Overflow", "vu0ExtraOverflow", "vu0SignOverflow"};
		static constexpr const char* kVu1Keys[3] = {"vu1Overflow", "vu1ExtraOverflow", "vu1SignOverflow"};
		static constexpr const char* kFpuLabels[4] = {"None", "Normal (Default)", "Extra + Preserve Sign", "Full"};
		static constexpr const char* kVuLabels[4] = {"None", "Normal (Default)", "Extra", "Extra + Preserve Sign"};
		const char* const* keys = unit < 0 ? kFpuKeys : unit == 0 ? kVu0Keys : kVu1Keys;
		const char* const* labels = unit < 0 ? kFpuLabels : kVuLabels;

		const bool game = IsEditingGameSettings(bsi);
		std::optional<int> level;
		bool flag;
		// The keys are tested from the highest down, so a true later key decides whatever the
		// earlier ones hold. Only the first key's presence matters by itself: stored as false it
		// means level 0, while its absence means "Use Global Setting" for a game and level 1
		// globally.
		if (bsi->LookupBoolValue(kSection, keys[2], &flag) && flag)
			level = 3;
		else if (bsi->LookupBoolValue(kSection, keys[1], &flag) && flag)
			level = 2;
		else if (bsi->LookupBoolValue(kSection, keys[0], &flag))
			level = flag ? 1 : 0;
		else if (!game)
			level = 1;

		const char* shown = level ? Tr(labels[*level]) : Tr("Use Global Setting");
		if (!ImGuiFullscreen::ValueButton(title, summary, shown, true, SettingRowHeight))
			return;

		std::vector<std::string> choices;
		for (int i = 0; i < 4; i++)
			choices.emplace_back(Tr(labels[i]));
		OpenListChoice(title, game, std::move(choices),
			level ? std::optional<std::size_t>(static_cast<std::size_t>(*level)) : std::nullopt, !level,
			[keys](SettingsInterface* target, int option) {
				// Level 2 writes true, true, false, which the tests above read back as 2; level 0
				// writes three times false. All three keys are written or deleted together, so no
				// flag from an earlier level is left behind. The captured keys pointer stays valid
				// because the arrays are static.
				for (int i = 0; i < 3; i++)
				{
					if (option < 0)
						target->DeleteValue(kSection, keys[i]);
					else
						target->SetBoolValue(kSection, keys[i], option > i);
				}
			});
	}
} // namespace FullscreenUI
