// The interface settings page: the front end's appearance, custom background, behaviour,
// controller glyphs and the entry to resetting all settings. Always the base layer.

#include "core/ImGui/FullscreenUI/Settings/FullscreenUISettingsPages.h"
#include "core/ImGui/FullscreenUI/Settings/FullscreenUISettingsTable.h"

#include "common/Path.h"
#include "common/SettingsInterface.h"
#include "core/Config/DataFolders.h"
#include "core/Config/HostSettings.h"
#include "core/Config/TranslationCache.h"
#include "core/ImGui/Fullscreen/ImGuiFullscreen.h"
#include "core/ImGui/Fullscreen/ImGuiFullscreenDialogs.h"
#include "core/ImGui/FullscreenUI/FullscreenUIState.h"
#include "core/ImGui/ImGuiCompat.h"

#include <fmt/format.h>

#include <array>
#include <optional>

namespace FullscreenUI
{
	namespace
	{
		// Each call draws the whole page from top to bottom, and the rows come from two sources.
		// Plain rows sit in constant tables that DrawPageRows draws and InterfacePageTables hands
		// out; the background image and the three glyph choices are drawn by hand between those
		// tables. Hand-drawn rows that need a choice open a dialog whose callback runs later, so
		// each callback takes the settings lock and fetches the base layer itself instead of
		// keeping the page's pointer. Writes are followed by MarkSettingsChanged, and the running
		// front end is then updated so the change shows at once.
		constexpr const char* kUI = "UI";
		constexpr const char* kCore = "EmuCore";
		constexpr const char* kIconController = "\uF11B";

		// The tables and label lists hold the source text; hand-drawn rows translate it here when
		// they are drawn, so the lists themselves can stay constant.
		const char* Tr(const char* text)
		{
			return Host::TranslatedCText("FullscreenUI", text);
		}

		// Paired by index with the values below: entry 5 shows "Pizza Time!" and stores
		// "PizzaBrown". The row takes its count from the values alone, so both lists must grow
		// together.
		constexpr const char* kThemeLabels[] = {"Dark", "Light", "Grey Matter", "Untouched Lagoon", "Baby Pastel",
			"Pizza Time!", "OLVIX Blue", "Scarlet Devil", "Violet Angel", "Cobalt Sky", "AMOLED"};
		// These spellings are what the settings store keeps. A label can be reworded freely, but
		// changing a value leaves settings already stored under the old spelling without a match.
		constexpr const char* kThemeValues[] = {"Dark", "Light", "GreyMatter", "UntouchedLagoon", "BabyPastel",
			"PizzaBrown", "OLVIXBlue", "ScarletDevil", "VioletAngel", "CobaltSky", "AMOLED"};
		constexpr const char* kBackgroundModeLabels[] = {"Fit", "Fill", "Stretch", "Center", "Tile"};
		constexpr const char* kBackgroundModeValues[] = {"fit", "fill", "stretch", "center", "tile"};

		// Arrays with a size in their type, unlike the lists above: DrawGlyphChoice takes labels
		// and values with one shared N, so lists of different length do not compile.
		constexpr std::array<const char*, 5> kGlyphLabels = {"Automatic", "Xbox", "PlayStation", "Nintendo", "Generic"};
		constexpr std::array<const char*, 5> kGlyphValues = {"auto", "xbox", "playstation", "nintendo", "generic"};
		constexpr std::array<const char*, 3> kThreeWayLabels = {"Automatic", "Enabled", "Disabled"};
		// Kept as text because "auto" is a third state beside "true" and "false"; reading such a
		// key as a plain boolean would lose it.
		constexpr std::array<const char*, 3> kThreeWayValues = {"auto", "true", "false"};

		// A row has one numeric default for its kinds, so a switch's default travels as 1.0 for on
		// and 0.0 for off. The slider below uses the same field for its 100.
		PageRow Toggle(const char* icon, const char* title, const char* summary, const char* section, const char* key,
			bool defaultValue)
		{
			return {.icon = icon, .title = title, .summary = summary, .section = section, .key = key,
				.kind = PageRowKind::Switch, .number = defaultValue ? 1.0f : 0.0f};
		}

		// The section is given per row because one table may mix stores: the first three keys here
		// live in "UI", the save state selector in "EmuCore". Moving a key to the other section
		// would make a stored value unreachable.
		const std::array<PageRow, 4> kAppearanceRows = {
			PageRow{.icon = "\uF1FC", .title = "Theme", .summary = "Selects the color style to be used for Big Picture Mode.",
				.section = kUI, .key = "FullscreenUITheme", .kind = PageRowKind::StringList, .text = "Dark",
				.labels = kThemeLabels, .values = kThemeValues, .count = std::size(kThemeValues)},
			Toggle("\uF03A", "Default To Game List",
				"When Big Picture mode is started, the game list will be displayed instead of the main menu.", kUI,
				"FullscreenUIDefaultToGameList", false),
			Toggle("\uF0AC", "Prefer English Game Titles",
				"For games with both a title in the game's native language and one in English, prefer the English "
				"title. Affects how game titles are displayed on the game list, window title and Discord Presence",
				kUI, "PreferEnglishGameList", false),
			Toggle("\uF05A", "Use Save State Selector",
				"Show a save state selector UI when switching slots instead of showing a notification bubble.", kCore,
				"UseSavestateSelector", true),
		};

		// The two rows that follow the hand-drawn image rows under the same heading. The slider's
		// format prints a value of 75 as "75%".
		const std::array<PageRow, 2> kBackgroundRows = {
			PageRow{.icon = "\uF043", .title = "Background Opacity",
				.summary = "Sets the transparency of the custom background image.", .section = kUI,
				.key = "FSUIBackgroundOpacity", .kind = PageRowKind::IntSlider, .number = 100.0f, .minimum = 0,
				.maximum = 100, .format = "%d%%", .translateFormat = true},
			PageRow{.icon = "\uF065", .title = "Background Mode", .summary = "Select how to display the background image.",
				.section = kUI, .key = "FSUIBackgroundMode", .kind = PageRowKind::StringList, .text = "fit",
				.labels = kBackgroundModeLabels, .values = kBackgroundModeValues,
				.count = std::size(kBackgroundModeValues)},
		};

		// The glyph choices are drawn straight after this table with no heading between, so on the
		// page they too belong to "Behaviour".
		const std::array<PageRow, 9> kBehaviourRows = {
			Toggle("\u237B", "Inhibit Screensaver",
				"Prevents the screen saver from activating and the host from sleeping while emulation is running.",
				kCore, "InhibitScreensaver", true),
			Toggle("\uF04C", "Pause On Start", "Pauses the emulator when a game is started.", kUI, "StartPaused", false),
			Toggle("\uF06E", "Pause On Focus Loss",
				"Pauses the emulator when you minimize the window or switch to another application, and unpauses when "
				"you switch back.",
				kUI, "PauseOnFocusLoss", false),
			Toggle("\uF11B", "Pause On Controller Disconnection",
				"Pauses the emulator when a controller with bindings is disconnected.", kUI,
				"PauseOnControllerDisconnection", false),
			Toggle("\uF022", "Pause On Menu",
				"Pauses the emulator when you open the quick menu, and unpauses when you close it.", kUI, "PauseOnMenu",
				true),
			Toggle("\uF0C7", "Prompt On State Load/Save Failure",
				"Displays a modal dialog when a save state load/save operation fails.", kUI,
				"PromptOnStateLoadSaveFailure", true),
			Toggle("\uF011", "Confirm Shutdown",
				"Determines whether a prompt will be displayed to confirm shutting down the emulator/game when the "
				"hotkey is pressed.",
				kUI, "ConfirmShutdown", true),
			Toggle("\uF0C7", "Save State On Shutdown",
				"Automatically saves the emulator state when powering down or exiting. You can then resume directly "
				"from where you left off next time.",
				kCore, "SaveStateOnShutdown", false),
			Toggle("\uF187", "Create Save State Backups",
				"Creates a backup copy of a save state if it already exists when the save is created. The backup copy "
				"has a .backup suffix",
				kCore, "BackupSavestate", true),
		};

		const std::array<PageRow, 1> kIntegrationRows = {
			Toggle("\uF2BD", "Enable Discord Presence",
				"Shows the game you are currently playing as part of your profile in Discord.", kCore,
				"EnableDiscordPresence", false),
		};

		const std::array<PageRow, 4> kGameDisplayRows = {
			Toggle("\uF26C", "Start Fullscreen", "Automatically switches to fullscreen mode when a game is started.", kUI,
				"StartFullscreen", false),
			Toggle("\uF8CC", "Double-Click Toggles Fullscreen",
				"Allows switching in and out of fullscreen mode by double-clicking the game window.", kUI,
				"DoubleClickTogglesFullscreen", true),
			Toggle("\uF245", "Hide Cursor In Fullscreen",
				"Hides the mouse pointer/cursor when the emulator is in fullscreen mode.", kUI, "HideMouseCursor", false),
			Toggle("\uF3FA", "Start In Big Picture Mode",
				"Automatically starts Big Picture Mode instead of the regular Qt interface when OLVIX launches.", kUI,
				"StartBigPictureMode", false),
		};

		// In the order of the page's headings. The page names each table directly instead of
		// walking this list, so a new table has to be added both here and in
		// DrawInterfaceSettingsPage. Hand-drawn rows and the "Operations" heading have no entry.
		const std::array<PageTable, 5> kTables = {
			PageTable{"Appearance", kAppearanceRows},
			PageTable{"Background", kBackgroundRows},
			PageTable{"Behaviour", kBehaviourRows},
			PageTable{"Integration", kIntegrationRows},
			PageTable{"Game Display", kGameDisplayRows},
		};

		void Heading(const char* title)
		{
			ImGuiFullscreen::SectionHeading(Tr(title), true);
		}

		// Reads from the "UI" section only. The fallback is used when the lookup fails; a value
		// that is found is returned as it stands, even if it is empty.
		std::string ReadString(const SettingsInterface* si, const char* key, const char* fallback)
		{
			std::string value;
			if (!si->LookupStringValue(kUI, key, &value))
				return fallback;
			return value;
		}

		// The comparison is exact, case included: among the glyph values "xbox" gives 1, while
		// "Xbox" gives nothing.
		template <std::size_t N>
		std::optional<std::size_t> IndexOf(const std::array<const char*, N>& values, std::string_view value)
		{
			for (std::size_t i = 0; i < N; i++)
			{
				if (value == values[i])
					return i;
			}
			return std::nullopt;
		}

		// A value row over one of the fixed lists: the current label or "Unknown"; a press opens the
		// choice dialog whose pick is written to the base layer and re-applies the glyph style at once.
		template <std::size_t N>
		void DrawGlyphChoice(SettingsInterface* bsi, const char* title, const std::string& summary, const char* key,
			const char* fallback, const std::array<const char*, N>& labels, const std::array<const char*, N>& values)
		{
			const std::string rowTitle = fmt::format("{} {}", kIconController, Tr(title));
			// A missing key is matched through the fallback, so it shows the default's label.
			// Stored text outside the list gives no index: the row then reads "Unknown" and the
			// dialog opens with no option checked.
			const std::optional<std::size_t> index = IndexOf(values, ReadString(bsi, key, fallback));
			if (!ImGuiFullscreen::ValueButton(rowTitle.c_str(), summary.c_str(), index ? Tr(labels[*index]) : Tr("Unknown"),
					true, SettingRowHeight))
			{
				return;
			}
			ImGuiFullscreen::ChoiceDialogOptions options;
			// One option per value in the same order, so the index the dialog returns can be used
			// on the values directly.
			for (std::size_t i = 0; i < N; i++)
				options.emplace_back(Tr(labels[i]), index && *index == i);
			// The callback outlives this call. The array is captured by copy, but the key only as
			// a pointer, so callers must pass a string literal or something that lives as long.
			ImGuiFullscreen::ShowChoiceDialog(rowTitle, false, std::move(options),
				[key, values](std::int32_t chosen, const std::string&, bool) {
					// An index outside the list writes nothing; the dialog is closed either way.
					if (chosen >= 0 && static_cast<std::size_t>(chosen) < N)
					{
						const auto lock = Host::LockSettings();
						SettingsInterface* base = Host::Internal::BaseSettingsLayer();
						base->SetStringValue(kUI, key, values[static_cast<std::size_t>(chosen)]);
						MarkSettingsChanged(base);
						// Comes after the write because it works from the base layer, and is
						// needed for all three rows using this helper, as each affects the buttons
						// shown.
						UpdateGlyphStyle(base);
					}
					ImGuiFullscreen::CloseChoiceDialog();
				});
		}

		// Handed to the file selector as a plain function. An empty path means nothing was picked:
		// settings stay untouched and only the selector closes.
		void OnBackgroundChosen(const std::string& path)
		{
			if (!path.empty())
			{
				{
					// The inner block exists to release this lock before the image is loaded
					// below.
					const auto lock = Host::LockSettings();
					SettingsInterface* base = Host::Internal::BaseSettingsLayer();
					// Stored relative to the data root, so the setting does not depend on where
					// that folder lies.
					base->SetStringValue(kUI, "FSUIBackgroundPath", Path::RelativeTo(path, DataFolders::DataRoot).c_str());
					// The page has no switch for this key, so picking an image is what turns the
					// background on.
					base->SetBoolValue(kUI, "FSUIBackgroundEnabled", true);
					MarkSettingsChanged(base);
				}
				// Reads the base layer under the settings lock itself.
				LoadCustomBackground();
			}
			ImGuiFullscreen::CloseFileSelector();
		}

		void DrawBackgroundImageRows(SettingsInterface* bsi)
		{
			const std::string path = ReadString(bsi, "FSUIBackgroundPath", "");
			// Only the file name is shown: a stored "images/wall.png" reads "wall.png".
			const std::string shown = path.empty() ? std::string(Tr("None")) : std::string(Path::FileNameOf(path));
			const std::string title = fmt::format("{} {}", "\uF03E", Tr("Background Image"));
			if (ImGuiFullscreen::ValueButton(title.c_str(),
					Tr("Select a custom background image to use in Big Picture Mode menus.\n\nSupported formats: PNG, "
					   "JPG, JPEG, BMP."),
					shown.c_str(), true, SettingRowHeight))
			{
				ImGuiFullscreen::ShowFileSelector(Internal::IconTitle("\uF03E", "Select Background Image"), false,
					&OnBackgroundChosen, ImageFileFilters());
			}

			const std::string clearTitle = fmt::format("{} {}", "\uF00D", Tr("Clear Background Image"));
			if (ImGuiFullscreen::DetailButton(clearTitle.c_str(), Tr("Removes the custom background image."), true,
					SettingRowHeight))
			{
				bsi->DeleteValue(kUI, "FSUIBackgroundPath");
				MarkSettingsChanged(bsi);
				// The state an empty path leaves; "FSUIBackgroundEnabled" stays as it is.
				FrontEndState& s = State();
				// The running state is cleared along with the setting; deleting the key alone
				// would leave the loaded texture in place.
				s.backgroundTexture.reset();
				s.backgroundPath.clear();
				s.backgroundEnabled = false;
			}
		}
	} // namespace

	// The span refers to an array that lives as long as the program, so a caller may keep it.
	std::span<const PageTable> InterfacePageTables()
	{
		return kTables;
	}

	void DrawInterfaceSettingsPage()
	{
		SettingsInterface* bsi = EditedSettings(true);
		ImGuiFullscreen::BeginButtonList(0);

		Heading("Appearance");
		DrawPageRows(bsi, kAppearanceRows);

		Heading("Background");
		DrawBackgroundImageRows(bsi);
		DrawPageRows(bsi, kBackgroundRows);

		Heading("Behaviour");
		DrawPageRows(bsi, kBehaviourRows);

		// Indexed by button position. The summaries below quote these glyphs, so they name the
		// buttons of the layout in use.
		const ImGuiFullscreen::ButtonGlyphs& glyphs = ImGuiFullscreen::ButtonGlyphsForLayout();
		DrawGlyphChoice(bsi, "Controller Glyph Style",
			Tr("Changes which gamepad button glyph set is used in Big Picture UI and input binding displays."),
			"FullscreenUIGlyphStyle", "auto", kGlyphLabels, kGlyphValues);
		// The button that confirms now: south, or east while accept and cancel are swapped.
		const char* confirm = glyphs[ImGuiCompat::SwapGamepadAcceptCancel() ? 1 : 0];
		// fmt::runtime is needed since the format is a translated text, unknown at compile time.
		DrawGlyphChoice(bsi, "Swap OK/Cancel in Big Picture Mode",
			fmt::format(fmt::runtime(Tr("Uses {} as confirm when using a controller.")), confirm), "SwapOKFullscreenUI",
			"auto", kThreeWayLabels, kThreeWayValues);
		// The fallback here is "false", not "auto": with no stored value the index is 2 and the
		// row reads "Disabled", where the two rows above read "Automatic".
		DrawGlyphChoice(bsi, "Use Legacy Nintendo Layout in Big Picture Mode",
			fmt::format(fmt::runtime(Tr("Swaps both {}/{} (When Swap OK/Cancel is set to automatic) and {}/{} buttons")),
				glyphs[0], glyphs[1], glyphs[2], glyphs[3]),
			"SDL2NintendoLayout", "false", kThreeWayLabels, kThreeWayValues);

		Heading("Integration");
		DrawPageRows(bsi, kIntegrationRows);

		Heading("Game Display");
		DrawPageRows(bsi, kGameDisplayRows);

		Heading("Operations");
		const std::string resetTitle = fmt::format("{} {}", "\U0001F525", Tr("Reset Settings"));
		// Disabled while a game's own settings are being edited, as the reset concerns the global
		// configuration.
		if (ImGuiFullscreen::DetailButton(resetTitle.c_str(),
				Tr("Resets configuration to defaults (excluding controller settings)."), !IsEditingGameSettings(bsi),
				SettingRowHeight))
		{
			DoResetSettings();
		}

		ImGuiFullscreen::EndButtonList();
	}
} // namespace FullscreenUI
