// The controller page's per-pad macro buttons (sixteen collapsible groups: trigger, buttons,
// toggle, auto-fire frequency, pressure and deadzone) and the controller type's own settings.

#include "core/ImGui/FullscreenUI/Settings/FullscreenUISettings.h"
#include "core/ImGui/FullscreenUI/Settings/FullscreenUISettingsPages.h"

#include "common/SettingsInterface.h"
#include "common/TextUtil.h"
#include "core/Config/HostSettings.h"
#include "core/Config/SettingSpec.h"
#include "core/Config/TranslationCache.h"
#include "core/ImGui/Fullscreen/ImGuiFullscreenDialogs.h"
#include "core/ImGui/Fullscreen/ImGuiFullscreenWidgets.h"
#include "core/ImGui/FullscreenUI/FullscreenUIState.h"
#include "core/SIO/MacroButton.h"
#include "core/SIO/Pad.h"
#include "core/SIO/Pad/PadTypes.h"

#include <fmt/format.h>
#include <imgui.h>

#include <algorithm>
#include <array>
#include <string>
#include <vector>

namespace FullscreenUI
{
	namespace
	{
		using Internal::IconTitle;
		using Internal::Tr;

		constexpr const char* kPadContext = "Pad";
		constexpr const char* kIconMacro = "\u248F";
		constexpr int kMaxFrequency = 60;

		// Which macro groups are open, per pad and macro; kept in memory only.
		std::array<std::array<bool, PadMacroButtonCount>, PadMacroControllerCount> s_expanded{};

		std::string MacroKey(const char* format, std::uint32_t number)
		{
			return fmt::format(fmt::runtime(format), number);
		}

		const char* PadText(const char* text)
		{
			return Host::TranslatedCText(kPadContext, text);
		}

		const InputBindingInfo* BindingNamed(const ControllerTypeInfo& type, std::string_view name)
		{
			for (std::uint64_t i = 0; i < type.num_bindings; i++)
			{
				if (type.bindings[i].name && name == type.bindings[i].name)
					return &type.bindings[i];
			}
			return nullptr;
		}

		// Placeholder rows have no name and are never offered.
		bool IsMacroInput(const InputBindingInfo& binding)
		{
			using Kind = InputBindingInfo::Type;
			return binding.name &&
				   (binding.bind_type == Kind::Button || binding.bind_type == Kind::Axis || binding.bind_type == Kind::HalfAxis);
		}

		std::string StoredText(const SettingsInterface* si, const char* section, const char* key)
		{
			std::string value;
			si->LookupStringValue(section, key, &value);
			return value;
		}

		// The parts of a stored "Macro{}Binds": blanks around names and empty parts do not count.
		std::vector<std::string> SplitBinds(std::string_view stored)
		{
			std::vector<std::string> parts;
			for (const std::string_view part : TextUtil::SplitOn(stored, '&', true))
				parts.emplace_back(part);
			return parts;
		}

		std::string BindsValueText(const ControllerTypeInfo& type, std::string_view stored)
		{
			std::string text;
			for (const std::string& part : SplitBinds(stored))
			{
				// A name of no binding of this type (left from another type) is shown as stored.
				const InputBindingInfo* binding = BindingNamed(type, part);
				const std::string_view shown =
					!binding ? std::string_view(part) :
					binding->icon_name ? std::string_view(binding->icon_name) :
										 Host::TranslatedView(kPadContext, binding->display_name);
				if (!text.empty())
					text.push_back(' ');
				text.append(shown);
			}
			return text;
		}

		// One toggle of the checkable binds dialog, found by the label the dialog shows.
		void ToggleMacroBind(const std::string& section, std::uint32_t number, const ControllerTypeInfo& type,
			const std::string& label, bool marked)
		{
			const InputBindingInfo* binding = nullptr;
			for (std::uint64_t i = 0; i < type.num_bindings && !binding; i++)
			{
				if (type.bindings[i].display_name && label == Host::TranslatedView(kPadContext, type.bindings[i].display_name))
					binding = &type.bindings[i];
			}
			if (!binding || !binding->name)
				return;

			const auto lock = Host::LockSettings();
			SettingsInterface* target = EditedSettings(true);
			const std::string key = MacroKey("Macro{}Binds", number);
			std::vector<std::string> parts = SplitBinds(StoredText(target, section.c_str(), key.c_str()));
			const auto found = std::find(parts.begin(), parts.end(), binding->name);
			if (marked && found == parts.end())
				parts.emplace_back(binding->name);
			else if (!marked && found != parts.end())
				parts.erase(found);

			std::string joined;
			for (const std::string& part : parts)
				joined.append(joined.empty() ? "" : " & ").append(part);
			if (joined.empty())
				target->DeleteValue(section.c_str(), key.c_str());
			else
				target->SetStringValue(section.c_str(), key.c_str(), joined.c_str());
			MarkSettingsChanged(target);
		}

		void DrawMacroButtons(SettingsInterface* bsi, const std::string& section, std::uint32_t number,
			const ControllerTypeInfo& type)
		{
			const std::string stored = StoredText(bsi, section.c_str(), MacroKey("Macro{}Binds", number).c_str());
			const std::string value = BindsValueText(type, stored);
			if (!ImGuiFullscreen::ValueButton(IconTitle("\uF11C", "Buttons").c_str(), nullptr,
					value.empty() ? Tr("-") : value.c_str(), true, ImGuiFullscreen::DialogItemHeight))
				return;

			const std::vector<std::string> parts = SplitBinds(stored);
			ImGuiFullscreen::ChoiceDialogOptions options;
			for (std::uint64_t i = 0; i < type.num_bindings; i++)
			{
				const InputBindingInfo& binding = type.bindings[i];
				if (!IsMacroInput(binding))
					continue;
				const bool marked = std::find(parts.begin(), parts.end(), binding.name) != parts.end();
				options.emplace_back(PadText(binding.display_name), marked);
			}
			// The dialog stays open: each toggle writes at once.
			ImGuiFullscreen::ShowChoiceDialog(fmt::format(fmt::runtime(Tr("Select Macro {} Binds")), number), true,
				std::move(options), [section, number, type = &type](std::int32_t, const std::string& label, bool marked) {
					ToggleMacroBind(section, number, *type, label, marked);
				});
		}

		void DrawMacroFrequency(SettingsInterface* bsi, const std::string& section, std::uint32_t number)
		{
			const std::string key = MacroKey("Macro{}Frequency", number);
			int frequency = 0;
			bsi->LookupIntValue(section.c_str(), key.c_str(), &frequency);
			// The hidden part keeps each macro's row and popup apart.
			const std::string title = fmt::format(
				"{}{}", "\uF017", fmt::format(fmt::runtime(" {}##macro_{}_frequency"), Tr("Frequency"), number));
			const std::string value =
				frequency == 0 ? std::string(Tr("Disabled")) : fmt::format(fmt::runtime(Tr("{} Frames")), frequency);
			if (ImGuiFullscreen::ValueButton(title.c_str(),
					Tr("Determines the frequency at which the macro will toggle the buttons on and off (aka auto fire)."),
					value.c_str(), true, ImGuiFullscreen::MenuItemHeight))
				ImGui::OpenPopup(title.c_str());

			ImGui::SetNextWindowSize(ImGuiFullscreen::LayoutScaled(ImVec2(500.0f, 180.0f)));
			const ImVec2 display = ImGui::GetIO().DisplaySize;
			ImGui::SetNextWindowPos(ImVec2(display.x * 0.5f, display.y * 0.5f), ImGuiCond_Always, ImVec2(0.5f, 0.5f));
			ImGuiFullscreen::PushFontSlot(FontSlot::Large);
			if (ImGui::BeginPopupModal(title.c_str(), nullptr,
					ImGuiWindowFlags_NoResize | ImGuiWindowFlags_NoMove | ImGuiWindowFlags_NoCollapse))
			{
				ImGui::SetNextItemWidth(ImGuiFullscreen::LayoutScaled(450.0f));
				if (ImGui::SliderInt("##value", &frequency, 0, kMaxFrequency, Tr("Toggle every %d frames"),
						ImGuiSliderFlags_NoInput))
				{
					// 0 turns auto fire off by removing the key, per game too.
					if (frequency != 0)
						bsi->SetIntValue(section.c_str(), key.c_str(), frequency);
					else
						bsi->DeleteValue(section.c_str(), key.c_str());
					MarkSettingsChanged(bsi);
				}
				ImGuiFullscreen::BeginButtonList(0);
				if (ImGuiFullscreen::AlignedRowButton("OK", true, ImGuiFullscreen::DialogItemHeight))
					ImGui::CloseCurrentPopup();
				ImGuiFullscreen::EndButtonList();
				ImGui::EndPopup();
			}
			ImGuiFullscreen::PopFontSlot();
		}

		void DrawMacro(SettingsInterface* bsi, const std::string& section, std::uint32_t pad, std::uint32_t macro,
			const ControllerTypeInfo& type)
		{
			const std::uint32_t number = macro + 1;
			bool& expanded = s_expanded[pad][macro];
			const std::string heading =
				fmt::format("{} {}", kIconMacro, fmt::format(fmt::runtime(Tr("Macro Button {}")), number));
			if (ImGuiFullscreen::SectionHeadingButton(heading.c_str(), expanded ? "\uF077" : "\uF078"))
				expanded = !expanded;
			if (!expanded)
				return;

			ImGui::PushID(static_cast<int>(macro));
			DrawBindingButton(bsi, static_cast<std::uint8_t>(InputBindingInfo::Type::Macro), section.c_str(),
				MacroKey("Macro{}", number).c_str(), Tr("Trigger"), nullptr, true);
			DrawMacroButtons(bsi, section, number, type);
			DrawSwitchSetting(bsi, IconTitle("\uF11B", "Press To Toggle").c_str(),
				Tr("Toggles the macro when the button is pressed, instead of held."), section.c_str(),
				MacroKey("Macro{}Toggle", number).c_str(), false, true, false);
			DrawMacroFrequency(bsi, section, number);
			DrawFloatStepperSetting(bsi, IconTitle("\uF063", "Pressure").c_str(),
				Tr("Determines how much pressure is simulated when macro is active."), section.c_str(),
				MacroKey("Macro{}Pressure", number).c_str(), 1.0f, 0.01f, 1.0f, 0.01f, 100.0f, "%.0f%%");
			DrawFloatStepperSetting(bsi, IconTitle("\uF54C", "Deadzone").c_str(),
				Tr("Determines the pressure required to activate the macro."), section.c_str(),
				MacroKey("Macro{}Deadzone", number).c_str(), 0.0f, 0.0f, 1.0f, 0.01f, 100.0f, "%.0f%%");
			ImGui::PopID();
		}
	} // namespace

	void DrawControllerMacrosAndSettings(SettingsInterface* bsi, std::uint32_t pad, const ControllerTypeInfo& type,
		bool multitap)
	{
		const std::string section = PadSectionName(pad);
		ImGuiFullscreen::SectionHeading(
			ControllerPortHeading(kIconMacro, "Controller Port {}{} Macros", "Controller Port {} Macros", pad, multitap)
				.c_str());
		for (std::uint32_t macro = 0; macro < PadMacroButtonCount; macro++)
			DrawMacro(bsi, section, pad, macro, type);

		if (type.num_settings == 0)
			return;
		ImGuiFullscreen::SectionHeading(
			ControllerPortHeading("\uF1DE", "Controller Port {}{} Settings", "Controller Port {} Settings", pad, multitap)
				.c_str());
		for (std::uint64_t i = 0; i < type.num_settings; i++)
			DrawDeviceOptionSetting(bsi, section.c_str(), type.settings[i].name, type.settings[i], kPadContext);
	}

	void CollapseControllerMacros()
	{
		s_expanded = {};
	}
} // namespace FullscreenUI
