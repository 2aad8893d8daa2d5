// The controller page: input profiles and the controller reset, the input sources, the multitap
// switches, then per listed pad its controller type, automatic mapping and binding rows (the
// macros and controller settings are in FullscreenUISettingsControllerMacros.cpp), and last the
// two USB ports. Everything is read from the edited store every frame.

#include "core/ImGui/FullscreenUI/Settings/FullscreenUISettings.h"
#include "core/ImGui/FullscreenUI/Settings/FullscreenUISettingsPages.h"

#include "common/Error.h"
#include "common/Logging.h"
#include "common/SettingsInterface.h"
#include "common/TextUtil.h"
#include "core/Config/HostSettings.h"
#include "core/Config/INISettingsInterface.h"
#include "core/Config/SettingSpec.h"
#include "core/Config/TranslationCache.h"
#include "core/HW/MTGS.h"
#include "core/Host.h"
#include "core/ImGui/Fullscreen/ImGuiFullscreenDialogs.h"
#include "core/ImGui/Fullscreen/ImGuiFullscreenWidgets.h"
#include "core/ImGui/FullscreenUI/FullscreenUIState.h"
#include "core/Input/InputManager.h"
#include "core/SIO/ControllerConfig.h"
#include "core/SIO/Memcard.h"
#include "core/SIO/Pad.h"
#include "core/SIO/Pad/PadTypes.h"
#include "core/USB/USB.h"
#include "core/VMManager/VMManager.h"

#include <fmt/format.h>
#include <imgui.h>

#include <array>
#include <string>
#include <utility>
#include <vector>

namespace FullscreenUI
{
	namespace
	{
		using Internal::IconTitle;
		using Internal::Tr;

		constexpr const char* kPadContext = "Pad";
		constexpr const char* kUsbContext = "USB";
		constexpr const char* kIconSuccess = "\uF058";
		constexpr const char* kIconFailure = "\uF071";
		constexpr float kToastSeconds = 10.0f;
		constexpr std::uint32_t kUsbPortCount = 2;

		// Port 0 with its multitap slots, then port 1 with its slots.
		constexpr std::array<std::uint32_t, 8> kDisplayOrder = {0, 2, 3, 4, 1, 5, 6, 7};

		void Toast(const char* icon, std::string message)
		{
			ImGuiFullscreen::ShowBriefMessage(icon, std::move(message), kToastSeconds);
		}

		// A switch row of the page's own tables. Toggle rows store a value per game too; only a
		// row marked tristate offers "Use Global Setting". A row with enabledBy is greyed out
		// while that key of the same section holds false.
		struct ToggleRow
		{
			const char* icon;
			const char* title;
			const char* summary;
			const char* section;
			const char* key;
			bool defaultValue;
			const char* enabledBy = nullptr;
			bool tristate = false;
		};

		constexpr std::array<ToggleRow, 5> kSourceRows = {{
			{"\uF013", "Enable SDL Input Source", "The SDL input source supports most controllers.", "InputSources", "SDL",
				true},
			{"\uF1EB", "DualShock 4 / DualSense Enhanced Mode",
				"Provides vibration and LED control support over Bluetooth.", "InputSources", "SDLControllerEnhancedMode",
				true, "SDL"},
			{"\uF0EB", "Enable DualSense Player LED", "Enable/Disable the Player LED on DualSense controllers.",
				"InputSources", "SDLPS5PlayerLED", true, "SDLControllerEnhancedMode", true},
			{"\uF013", "Enable SDL Raw Input", "Allow SDL to use raw access to input devices.", "InputSources",
				"SDLRawInput", false, "SDL"},
			{"\uF013", "Enable XInput Input Source",
				"The XInput source provides support for XBox 360/XBox One/XBox Series controllers.", "InputSources",
				"XInput", false},
		}};

		constexpr std::array<ToggleRow, 2> kMultitapRows = {{
			{"\uF0FE", "Multitap on Console Port 1",
				"Enables an additional three controller slots. Not supported in all games.", "Pad", "MultitapPort1", false},
			{"\uF0FE", "Multitap on Console Port 2",
				"Enables an additional three controller slots. Not supported in all games.", "Pad", "MultitapPort2", false},
		}};

		// The stored boolean of the edited store alone; anything else reads as the fallback.
		bool StoredBool(const SettingsInterface* bsi, const char* section, const char* key, bool fallback)
		{
			bool value = fallback;
			bsi->LookupBoolValue(section, key, &value);
			return value;
		}

		void DrawToggleRows(SettingsInterface* bsi, std::span<const ToggleRow> rows)
		{
			for (const ToggleRow& row : rows)
			{
				// Read when the row is drawn, so that a switch above changes it in the same frame.
				const bool enabled = !row.enabledBy || StoredBool(bsi, row.section, row.enabledBy, true);
				DrawSwitchSetting(bsi, IconTitle(row.icon, row.title).c_str(), Tr(row.summary), row.section, row.key,
					row.defaultValue, enabled, row.tristate);
			}
		}

		void DrawConfigurationSection()
		{
			ImGuiFullscreen::SectionHeading(Tr("Configuration"));
			if (ImGuiFullscreen::DetailButton(IconTitle("\uF07C", "Load Profile").c_str(),
					Tr("Replaces these settings with a previously saved input profile.")))
				DoLoadInputProfile();
			if (ImGuiFullscreen::DetailButton(IconTitle("\uF0C7", "Save Profile").c_str(),
					Tr("Stores the current settings to an input profile.")))
				DoSaveInputProfile();
			if (ImGuiFullscreen::DetailButton(IconTitle("\U0001F525", "Reset Settings").c_str(),
					Tr("Resets all configuration to defaults (including bindings).")))
				ResetControllerSettings();
		}

		// ---- Controller type ----

		void OpenControllerTypeChoice(SettingsInterface* bsi, std::uint32_t pad, const ControllerTypeInfo* current)
		{
			const bool game = IsEditingGameSettings(bsi);
			std::vector<std::pair<const char*, const char*>> types = ControllerTypeNameList();
			ImGuiFullscreen::ChoiceDialogOptions options;
			options.reserve(types.size());
			for (const auto& [name, label] : types)
				options.emplace_back(label, current && ControllerTypeInfoByName(name) == current);
			// Titled by pad index: the multitap slots read 3 to 8 here while their headings read 1B to 2D.
			ImGuiFullscreen::ShowChoiceDialog(fmt::format(fmt::runtime(Tr("Port {} Controller Type")), pad + 1), false,
				std::move(options),
				[game, section = PadSectionName(pad), types = std::move(types)](std::int32_t index, const std::string&, bool) {
					if (index < 0 || static_cast<std::size_t>(index) >= types.size())
						return;
					const auto lock = Host::LockSettings();
					SettingsInterface* target = EditedSettings(game);
					target->SetStringValue(section.c_str(), "Type", types[static_cast<std::size_t>(index)].first);
					MarkSettingsChanged(target);
					ImGuiFullscreen::CloseChoiceDialog();
				});
		}

		// The rows under a pad's heading; the type when the pad shows its bindings, else null.
		const ControllerTypeInfo* DrawPadTypeAndBindings(SettingsInterface* bsi, std::uint32_t pad)
		{
			const std::string section = PadSectionName(pad);
			const ControllerTypeInfo* type = PadConfiguredTypeInfo(*bsi, section.c_str(), pad);
			if (ImGuiFullscreen::DetailButton(IconTitle("\u2360", "Controller Type").c_str(),
					type ? type->LocalizedName() : Tr("Unknown")))
				OpenControllerTypeChoice(bsi, pad, type);
			if (!type || type->num_bindings == 0)
				return nullptr;

			if (ImGuiFullscreen::DetailButton(IconTitle("\uE2CA", "Automatic Mapping").c_str(),
					Tr("Attempts to map the selected port to a chosen controller.")))
				StartAutomaticBinding(pad);

			for (std::uint64_t i = 0; i < type->num_bindings; i++)
			{
				const InputBindingInfo& binding = type->bindings[i];
				if (!binding.name)
					continue;
				DrawBindingButton(bsi, static_cast<std::uint8_t>(binding.bind_type), section.c_str(), binding.name,
					Host::TranslatedCText(kPadContext, binding.display_name), binding.icon_name, true);
			}
			return type;
		}

		// ---- Automatic binding ----

		// GS thread: the mapping's outcome.
		void ReportAutomaticMapping(bool mapped, const std::string& device)
		{
			if (mapped)
				Toast(kIconSuccess, fmt::format(fmt::runtime(Tr("Automatic mapping completed for {}.")), device));
			else
				Toast(kIconFailure, fmt::format(fmt::runtime(Tr("Automatic mapping failed for {}.")), device));
		}

		// CPU thread: the only step that writes, under the settings lock.
		void MapPadToDevice(std::uint32_t pad, const std::string& device)
		{
			const auto lock = Host::LockSettings();
			SettingsInterface* target = EditedSettings(true);
			const bool mapped = MapController(*target, pad, InputManager::GenericMappingForDevice(device));
			MarkSettingsChanged(target);
			MTGS::PostToGSThread([mapped, device]() { ReportAutomaticMapping(mapped, device); });
		}

		// ---- USB ports ----

		void OpenUsbDeviceChoice(SettingsInterface* bsi, std::uint32_t port, const std::string& current)
		{
			const bool game = IsEditingGameSettings(bsi);
			std::vector<std::pair<const char*, const char*>> types = UsbListDeviceTypes();
			ImGuiFullscreen::ChoiceDialogOptions options;
			options.reserve(types.size());
			for (const auto& [name, label] : types)
				options.emplace_back(label, current == name);
			ImGuiFullscreen::ShowChoiceDialog(fmt::format(fmt::runtime(Tr("Port {} Device")), port + 1), false,
				std::move(options), [game, port, types = std::move(types)](std::int32_t index, const std::string&, bool) {
					if (index < 0 || static_cast<std::size_t>(index) >= types.size())
						return;
					const auto lock = Host::LockSettings();
					SettingsInterface* target = EditedSettings(game);
					UsbSetConfiguredDeviceType(*target, port, types[static_cast<std::size_t>(index)].first);
					MarkSettingsChanged(target);
					ImGuiFullscreen::CloseChoiceDialog();
				});
		}

		void OpenUsbSubtypeChoice(SettingsInterface* bsi, std::uint32_t port, const std::string& type,
			std::span<const char* const> subtypes, std::uint32_t current)
		{
			const bool game = IsEditingGameSettings(bsi);
			ImGuiFullscreen::ChoiceDialogOptions options;
			options.reserve(subtypes.size());
			for (std::size_t i = 0; i < subtypes.size(); i++)
				options.emplace_back(subtypes[i], i == current);
			ImGuiFullscreen::ShowChoiceDialog(fmt::format(fmt::runtime(Tr("Port {} Subtype")), port + 1), false,
				std::move(options), [game, port, type](std::int32_t index, const std::string&, bool) {
					if (index < 0)
						return;
					const auto lock = Host::LockSettings();
					SettingsInterface* target = EditedSettings(game);
					UsbSetConfiguredSubtype(*target, port, type, static_cast<std::uint32_t>(index));
					MarkSettingsChanged(target);
					ImGuiFullscreen::CloseChoiceDialog();
				});
		}

		void DrawUsbPort(SettingsInterface* bsi, std::uint32_t port)
		{
			ImGui::PushID(static_cast<int>(port));
			ImGuiFullscreen::SectionHeading(
				fmt::format("{} {}", "\uF1E6", fmt::format(fmt::runtime(Tr("USB Port {}")), port + 1)).c_str());

			// Type names, subtype names and the labels of the types come from the registry as they stand.
			const std::string type = UsbConfiguredDeviceType(*bsi, port);
			if (ImGuiFullscreen::DetailButton(IconTitle("\u235A", "Device Type").c_str(), UsbDeviceTypeLabelByName(type)))
				OpenUsbDeviceChoice(bsi, port, type);
			if (type.empty() || type == "None")
			{
				ImGui::PopID();
				return;
			}

			const std::uint32_t subtype = UsbConfiguredSubtype(*bsi, port, type);
			const std::span<const char* const> subtypes = UsbDeviceSubtypes(type);
			if (!subtypes.empty() &&
				ImGuiFullscreen::DetailButton(IconTitle("\uF013", "Device Subtype").c_str(),
					UsbDeviceSubtypeLabel(type, subtype)))
				OpenUsbSubtypeChoice(bsi, port, type, subtypes, subtype);

			const std::string section = UsbPortSectionName(port);
			const char* typeLabel = UsbDeviceTypeLabelByName(type);
			if (const std::span<const InputBindingInfo> bindings = UsbDeviceBindings(type, subtype); !bindings.empty())
			{
				ImGuiFullscreen::SectionHeading(
					fmt::format("{} {}", "\uF11C", fmt::format(fmt::runtime(Tr("{} Bindings")), typeLabel)).c_str());
				if (ImGuiFullscreen::DetailButton(IconTitle("\uF1F8", "Clear Bindings").c_str(),
						Tr("Clears all bindings for this USB controller.")))
				{
					UsbClearPortBindings(*bsi, port);
					MarkSettingsChanged(bsi);
				}
				for (const InputBindingInfo& binding : bindings)
				{
					DrawBindingButton(bsi, static_cast<std::uint8_t>(binding.bind_type), section.c_str(),
						UsbBindingKey(type, binding.name).c_str(), Host::TranslatedCText(kUsbContext, binding.display_name),
						binding.icon_name, true);
				}
			}
			if (const std::span<const SettingSpec> settings = UsbDeviceSettings(type, subtype); !settings.empty())
			{
				ImGuiFullscreen::SectionHeading(
					fmt::format("{} {}", "\uF1DE", fmt::format(fmt::runtime(Tr("{} Settings")), typeLabel)).c_str());
				for (const SettingSpec& setting : settings)
				{
					DrawDeviceOptionSetting(bsi, section.c_str(), UsbBindingKey(type, setting.name).c_str(), setting,
						kUsbContext);
				}
			}
			ImGui::PopID();
		}

		// ---- Profiles ----

		// Copies the pads' and USB ports' settings between the edited store and a profile; the
		// hotkeys go along only while a game's settings are edited.
		void CopyInputSettings(SettingsInterface& dest, const SettingsInterface& src, bool hotkeys)
		{
			PadCopyConfiguration(dest, src, true, true, hotkeys);
			UsbCopyPortSettings(dest, src, true, true);
		}
	} // namespace

	std::string ControllerPortHeading(const char* icon, const char* multitapFormat, const char* plainFormat,
		std::uint32_t pad, bool multitap)
	{
		constexpr std::string_view slotLetters = "ABCD";
		const std::uint32_t port = MemcardSlotToPort(pad) + 1;
		const std::string format = fmt::format("{} {}", icon, Tr(multitap ? multitapFormat : plainFormat));
		if (!multitap)
			return fmt::format(fmt::runtime(format), port);
		return fmt::format(fmt::runtime(format), port, slotLetters[MemcardSlotToMultitapSlot(pad)]);
	}

	void DrawControllerSettingsPage()
	{
		SettingsInterface* bsi = EditedSettings(true);
		ImGuiFullscreen::BeginButtonList(0);

		DrawConfigurationSection();
		ImGuiFullscreen::SectionHeading(Tr("Input Sources"));
		DrawToggleRows(bsi, kSourceRows);
		ImGuiFullscreen::SectionHeading(Tr("Multitap"));
		DrawToggleRows(bsi, kMultitapRows);

		// Read after the multitap rows: a switch pressed this frame adds or hides its slots at once.
		const std::array<bool, 2> multitap = {
			StoredBool(bsi, "Pad", "MultitapPort1", false), StoredBool(bsi, "Pad", "MultitapPort2", false)};
		for (const std::uint32_t pad : kDisplayOrder)
		{
			const bool portMultitap = multitap[MemcardSlotToPort(pad)];
			if (PadIndexIsMultitapSlot(pad) && !portMultitap)
				continue;
			// The pads' rows share their titles.
			ImGui::PushID(static_cast<int>(pad));
			ImGuiFullscreen::SectionHeading(
				ControllerPortHeading("\uF1E6", "Controller Port {}{}", "Controller Port {}", pad, portMultitap).c_str());
			if (const ControllerTypeInfo* type = DrawPadTypeAndBindings(bsi, pad))
				DrawControllerMacrosAndSettings(bsi, pad, *type, portMultitap);
			ImGui::PopID();
		}

		for (std::uint32_t port = 0; port < kUsbPortCount; port++)
			DrawUsbPort(bsi, port);

		ImGuiFullscreen::EndButtonList();
	}

	void OfferAutomaticBindingDevices(std::uint32_t pad, const std::vector<std::pair<std::string, std::string>>& devices)
	{
		if (devices.empty())
		{
			Toast(kIconFailure, Tr("Automatic binding failed, no devices are available."));
			return;
		}
		ImGuiFullscreen::ChoiceDialogOptions options;
		std::vector<std::string> identifiers;
		options.reserve(devices.size());
		identifiers.reserve(devices.size());
		for (const auto& [identifier, name] : devices)
		{
			options.emplace_back(
				TextUtil::EqualsIgnoringCase(identifier, name) ? name : fmt::format("{}: {}", identifier, name), false);
			identifiers.push_back(identifier);
		}
		ImGuiFullscreen::ShowChoiceDialog(Tr("Select Device"), false, std::move(options),
			[pad, identifiers = std::move(identifiers)](std::int32_t index, const std::string&, bool) {
				if (index < 0 || static_cast<std::size_t>(index) >= identifiers.size())
					return;
				Host::RunOnCPUThread(
					[pad, device = identifiers[static_cast<std::size_t>(index)]]() { MapPadToDevice(pad, device); });
				ImGuiFullscreen::CloseChoiceDialog();
			});
	}

	void StartAutomaticBinding(std::uint32_t pad)
	{
		Host::RunOnCPUThread([pad]() {
			MTGS::PostToGSThread(
				[pad, devices = InputManager::ListDevicesForAutoBinding()]() { OfferAutomaticBindingDevices(pad, devices); });
		});
	}

	void ResetControllerSettings()
	{
		ImGuiFullscreen::ShowConfirmDialog(IconTitle("\U0001F525", "Reset Controller Settings"),
			Tr("Are you sure you want to restore the default controller configuration?\n\nAll shared bindings and "
			   "configuration will be lost, but your input profiles will remain.\n\nYou cannot undo this action."),
			[](bool yes) {
				if (!yes)
					return;
				{
					const auto lock = Host::LockSettings();
					SettingsInterface* target = EditedSettings(true);
					PadWriteDefaultControllerSettings(*target);
					PadWriteDefaultHotkeys(*target);
					UsbWriteDefaultSettings(*target);
					// Marked as a profile load is: the game file is saved and the running machine
					// rebinds, as the message says.
					MarkSettingsChanged(target);
				}
				Toast(kIconSuccess, Tr("Controller settings reset to default."));
			},
			true, "\uF00C Yes", "\uF00D No");
	}

	void DoLoadInputProfile()
	{
		std::vector<std::string> profiles = PadEnumerateInputProfiles();
		if (profiles.empty())
		{
			Toast(kIconFailure, Tr("No input profiles available."));
			return;
		}
		ImGuiFullscreen::ChoiceDialogOptions options;
		options.reserve(profiles.size());
		for (const std::string& name : profiles)
			options.emplace_back(name, false);
		ImGuiFullscreen::ShowChoiceDialog(IconTitle("\uF07C", "Load Profile"), false, std::move(options),
			[profiles = std::move(profiles)](std::int32_t index, const std::string&, bool) {
				if (index < 0 || static_cast<std::size_t>(index) >= profiles.size())
					return;
				const std::string& name = profiles[static_cast<std::size_t>(index)];
				INISettingsInterface profile(VMManager::InputProfilePath(name));
				if (!profile.LoadFromFile())
				{
					Toast(kIconFailure, fmt::format(fmt::runtime(Tr("Failed to load '{}'.")), name));
					ImGuiFullscreen::CloseChoiceDialog();
					return;
				}
				{
					const auto lock = Host::LockSettings();
					SettingsInterface* target = EditedSettings(true);
					CopyInputSettings(*target, profile, IsEditingGameSettings(target));
					MarkSettingsChanged(target);
				}
				Toast(kIconSuccess, fmt::format(fmt::runtime(Tr("Input profile '{}' loaded.")), name));
				ImGuiFullscreen::CloseChoiceDialog();
			});
	}

	void DoSaveInputProfile()
	{
		std::vector<std::string> profiles = PadEnumerateInputProfiles();
		ImGuiFullscreen::ChoiceDialogOptions options;
		options.reserve(profiles.size() + 1);
		options.emplace_back(Tr("Create New..."), false);
		for (const std::string& name : profiles)
			options.emplace_back(name, false);
		ImGuiFullscreen::ShowChoiceDialog(IconTitle("\uF0C7", "Save Profile"), false, std::move(options),
			[profiles = std::move(profiles)](std::int32_t index, const std::string&, bool) {
				if (index < 0)
					return;
				if (index == 0)
				{
					ImGuiFullscreen::CloseChoiceDialog();
					ImGuiFullscreen::ShowInputDialog(IconTitle("\uF0C7", "Save Profile"),
						Tr("Custom input profiles are used to override the Shared input profile for specific games.\n\nTo "
						   "apply a custom input profile to a game, go to its Game Properties, then change the 'Input "
						   "Profile' on the Summary tab.\n\nEnter the name for the new input profile:"),
						std::string(), IconTitle("\uF00C", "Create"), [](std::string name) {
							if (!name.empty())
								SaveInputProfileNamed(name);
						});
					return;
				}
				if (static_cast<std::size_t>(index) - 1 < profiles.size())
					SaveInputProfileNamed(profiles[static_cast<std::size_t>(index) - 1]);
				ImGuiFullscreen::CloseChoiceDialog();
			});
	}

	void SaveInputProfileNamed(std::string_view name)
	{
		const std::string failure = fmt::format(fmt::runtime(Tr("Failed to save input profile '{}'.")), name);
		// The name is typed by the user and becomes a file in the profiles folder.
		if (!VMManager::IsValidInputProfileName(name))
		{
			Toast(kIconFailure, failure);
			return;
		}
		// Not loaded: the file is rewritten with only what is copied now.
		INISettingsInterface profile(VMManager::InputProfilePath(name));
		{
			const auto lock = Host::LockSettings();
			SettingsInterface* source = EditedSettings(true);
			CopyInputSettings(profile, *source, IsEditingGameSettings(source));
		}
		Error error;
		if (!profile.Save(&error))
		{
			Logging::WriteFormatted(LogLevel::Error, ConsoleColour::StrongRed, "Failed to save input profile '{}': {}",
				name, error.GetDescription());
			Toast(kIconFailure, failure);
			return;
		}
		Toast(kIconSuccess, fmt::format(fmt::runtime(Tr("Input profile '{}' saved.")), name));
	}
} // namespace FullscreenUI
