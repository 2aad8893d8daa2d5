// The on-screen display settings page: scale, margin, anchors, the font override and the
// overlay switches.

#include "core/ImGui/FullscreenUI/Settings/FullscreenUISettingsPages.h"
#include "core/ImGui/FullscreenUI/Settings/FullscreenUISettingsTable.h"

#include "common/Path.h"
#include "common/SettingsInterface.h"
#include "core/Config/DataFolders.h"
#include "core/Config/HostSettings.h"
#include "core/Config/TranslationCache.h"
#include "core/ImGui/Fullscreen/ImGuiFullscreen.h"
#include "core/ImGui/Fullscreen/ImGuiFullscreenDialogs.h"

#include <fmt/format.h>

#include <array>

namespace FullscreenUI
{
	namespace
	{
		constexpr const char* kGS = "EmuCore/GS";
		// A path relative to the resources; DrawFontRows resolves it before showing it as the font
		// in use.
		constexpr const char* kDefaultFont = "fonts/RobotoMono-Medium.ttf";

		const char* Tr(const char* text)
		{
			return Host::TranslatedCText("FullscreenUI", text);
		}

		// Labels and kAnchorValues are matched by position, so "Top Left" is stored as "1" and
		// "Bottom Right" as "9". Inserting a label in the middle would change the meaning of
		// values already saved.
		constexpr const char* kAnchorLabels[] = {"None", "Top Left", "Top Center", "Top Right", "Center Left", "Center",
			"Center Right", "Bottom Left", "Bottom Center", "Bottom Right"};
		constexpr const char* kAnchorValues[] = {"0", "1", "2", "3", "4", "5", "6", "7", "8", "9"};

		// Builds a switch row, turning the boolean default into the number a PageRow carries. The
		// section is the last parameter because nearly all switches live in kGS; a row stored
		// elsewhere names its own.
		PageRow Toggle(const char* icon, const char* title, const char* summary, const char* key, bool defaultValue,
			const char* section = kGS)
		{
			return {.icon = icon, .title = title, .summary = summary, .section = section, .key = key,
				.kind = PageRowKind::Switch, .number = defaultValue ? 1.0f : 0.0f};
		}
		// The default is a stored value, not a label: "3" means "Top Right". The count is taken
		// from the values array, so the labels must be at least as many.
		PageRow Anchor(const char* icon, const char* title, const char* summary, const char* key, const char* defaultValue)
		{
			return {.icon = icon, .title = title, .summary = summary, .section = kGS, .key = key,
				.kind = PageRowKind::StringList, .text = defaultValue, .labels = kAnchorLabels, .values = kAnchorValues,
				.count = std::size(kAnchorValues)};
		}

		// The number is the default in the same unit as the limits, and the format only dresses it
		// for display: a scale of 100 reads "100%" and a margin of 10 reads "10px".
		const std::array<PageRow, 4> kPlacementRows = {
			PageRow{.icon = "\uF002", .title = "OSD Scale",
				.summary = "Scales the size of the onscreen OSD from 50% to 500%.", .section = kGS, .key = "OsdScale",
				.kind = PageRowKind::IntStepper, .number = 100.0f, .minimum = 25, .maximum = 500, .format = "%d%%",
				.translateFormat = true},
			PageRow{.icon = "\uF84C", .title = "OSD Margin",
				.summary = "Sets the distance in pixels from the edges of the screen for OSD elements.", .section = kGS,
				.key = "OsdMargin", .kind = PageRowKind::IntStepper, .number = 10.0f, .minimum = 0, .maximum = 100,
				.format = "%dpx", .translateFormat = true},
			Anchor("\uF075", "OSD Messages Position", "Determines where on-screen display messages are positioned.",
				"OsdMessagesPos", "1"),
			Anchor("\uF080", "OSD Performance Position",
				"Position of a variety of on-screen performance data points as selected by the user.",
				"OsdPerformancePos", "3"),
		};

		// Up to "Show Settings", whose value enables "Show Patches".
		const std::array<PageRow, 16> kOverlayRows = {
			// Off, as the configuration loads it from an empty store: the row shows what applies.
			Toggle("\uF032", "Bold OSD Text", "Draws OSD text with heavier weight for improved readability.",
				"OsdBoldText", false),
			Toggle("\uF387", "Show OLVIX Version", "Shows the current OLVIX version.", "OsdShowVersion", false),
			Toggle("\uF62A", "Show Speed Percentages", "Shows the current emulation speed of the system as a percentage.",
				"OsdShowSpeed", false),
			Toggle("\uF008", "Show FPS", "Shows the number of internal video frames displayed per second by the system.",
				"OsdShowFPS", false),
			Toggle("\uE131", "Show VPS", "Shows the number of Vsyncs performed per second by the system.", "OsdShowVPS",
				false),
			Toggle("\u237F", "Show Resolution", "Shows the internal resolution of the game.", "OsdShowResolution", false),
			Toggle("\uE4E5", "Show Hardware Info", "Shows the current system CPU and GPU information.",
				"OsdShowHardwareInfo", false),
			Toggle("\uF200", "Show GS Statistics",
				"Shows statistics about the emulated GS such as primitives and draw calls.", "OsdShowGSStats", false),
			Toggle("\u235D", "Show CPU Usage", "Shows the host's CPU utilization based on threads.", "OsdShowCPU", false),
			Toggle("\uF03E", "Show GPU Usage", "Shows the host's GPU utilization.", "OsdShowGPU", false),
			Toggle("\uF03E", "Show Shader Compilation", "Displays shader compilation statistics in the on-screen display.",
				"OsdShowGPUShadersStats", false),
			Toggle("\uF04B", "Show Status Indicators",
				"Shows icon indicators for emulation states such as Pausing, Turbo, Fast-Forward, and Slow-Motion.",
				"OsdShowIndicators", true),
			Toggle("\uF188", "Show GPU Debug Info", "Shows debug information about the renderer.", "OsdShowGPUDebug", false),
			Toggle("\uF03E", "Show GPU Pipeline Statistics", "Shows GPU vertex shader and pixels shader invocations.",
				"OsdShowGPUStats", false),
			Toggle("\u237D", "Show Frame Times", "Displays a graph showing the average frametimes.", "OsdShowFrameTimes",
				false),
			Toggle("\uF1DE", "Show Settings",
				"Displays various settings and the current values of those settings in the bottom-right corner of the "
				"display.",
				"OsdShowSettings", false),
		};

		// The patch count's key is spelled with a lower-case "s", as the configuration reads it.
		const std::array<PageRow, 1> kPatchRows = {
			Toggle("\uF6E3", "Show Patches",
				"Shows the amount of currently active patches/cheats in the bottom-right corner of the display.",
				"OsdshowPatches", false),
		};

		// Drawn last and independent of "Show Settings". The final row is the exception to the
		// common section: it is stored under "EmuCore", so it passes that name explicitly.
		const std::array<PageRow, 5> kStatusRows = {
			Toggle("\u2360", "Show Inputs",
				"Shows the current controller state of the system in the bottom-left corner of the display.",
				"OsdShowInputs", false),
			Toggle("\uF03D", "Show Video Capture Status",
				"Shows the status of the currently active video capture in the top-right corner of the display.",
				"OsdShowVideoCapture", true),
			Toggle("\uF11C", "Show Input Recording Status",
				"Shows the status of the currently active input recording in the top-right corner of the display.",
				"OsdShowInputRec", true),
			Toggle("\uF302", "Show Texture Replacement Status",
				"Shows the status of the number of dumped and loaded texture replacements in the top-right corner of "
				"the display.",
				"OsdShowTextureReplacements", false),
			Toggle("\uF071", "Warn About Unsafe Settings",
				"Displays warnings when settings are enabled which may break games.", "WarnAboutUnsafeSettings", true,
				"EmuCore"),
		};

		// The order here matches the page, but DrawOSDSettingsPage draws the row arrays directly
		// and does not walk this table. A new array must be added in both places to be drawn and
		// also appear in OSDPageTables.
		const std::array<PageTable, 4> kTables = {
			PageTable{"Placement", kPlacementRows},
			PageTable{"Overlays", kOverlayRows},
			PageTable{"Patches", kPatchRows},
			PageTable{"Status", kStatusRows},
		};

		// Shows which font applies and lets the user replace or clear it. The rows are drawn by
		// hand because the summary is a live path and the second row exists only while an override
		// does, so they are not part of kTables.
		void DrawFontRows(SettingsInterface* bsi)
		{
			// The edited layer's own value: in a game's settings the global override is not asked.
			std::string fontOverride;
			// The return value is not needed: a missing key leaves the string empty, and an empty
			// stored value is likewise treated as no override.
			bsi->LookupStringValue(kGS, "OsdFontPath", &fontOverride);
			const bool hasOverride = !fontOverride.empty();
			// Without an override the resolved path of the bundled font is shown, so the row names
			// a file in both cases.
			const std::string summary = hasOverride ? fontOverride : DataFolders::ResolveResource(kDefaultFont);

			const std::string title = fmt::format("{} {}", "\uF031", Tr("OSD Font File"));
			if (ImGuiFullscreen::DetailButton(title.c_str(), summary.c_str(), true, SettingRowHeight))
			{
				// The callback keeps this flag rather than the pointer, because it runs after this
				// frame and has to find the store again.
				const bool game = IsEditingGameSettings(bsi);
				ImGuiFullscreen::ShowFileSelector(Tr("Select OSD Font"), false,
					[game](const std::string& path) {
						const auto lock = Host::LockSettings();
						// The game file may have closed since the press: then the base layer.
						SettingsInterface* target = EditedSettings(game);
						// An empty path leaves the stored font as it is; the change mark and the
						// closing of the selector follow in either case.
						if (!path.empty())
							target->SetStringValue(kGS, "OsdFontPath", path.c_str());
						MarkSettingsChanged(target);
						ImGuiFullscreen::CloseFileSelector();
					},
					{"*.ttf", "*.ttc", "*.otf", "*.otc"},
					hasOverride ? std::string(Path::DirectoryOf(fontOverride)) : std::string());
			}

			// The flag was read before the buttons were drawn, so the clear row appears or goes
			// away on the frame after a change.
			if (!hasOverride)
				return;
			const std::string clearTitle = fmt::format("{} {}", "\uF00D", Tr("Clear OSD Font Override"));
			if (ImGuiFullscreen::DetailButton(clearTitle.c_str(), Tr("Use default bundled font"), true, SettingRowHeight))
			{
				// The key is removed instead of being set to an empty string, so the edited layer
				// no longer holds an entry for the font.
				bsi->DeleteValue(kGS, "OsdFontPath");
				MarkSettingsChanged(bsi);
			}
		}
	} // namespace

	// The span refers to a constant with static storage, so callers may keep it. The font rows are
	// missing from it, as they are not described by a PageRow.
	std::span<const PageTable> OSDPageTables()
	{
		return kTables;
	}

	// Draws the tables in a fixed order with the font rows after the placement rows. The order
	// matters in one place: the overlay rows must come before the patch row, whose state depends
	// on a switch among them.
	void DrawOSDSettingsPage()
	{
		SettingsInterface* bsi = EditedSettings(true);
		ImGuiFullscreen::BeginButtonList(0);
		ImGuiFullscreen::SectionHeading(Tr("On-Screen Display"), true);

		DrawPageRows(bsi, kPlacementRows);
		DrawFontRows(bsi);
		DrawPageRows(bsi, kOverlayRows);
		// After "Show Settings", so that a change made by it counts in this frame; only the edited
		// layer's own value enables the row.
		bool showSettings = false;
		const bool patchesEnabled = bsi->LookupBoolValue(kGS, "OsdShowSettings", &showSettings) && showSettings;
		// The enabled flag applies to all rows of the call, which is why "Show Patches" has an
		// array to itself.
		DrawPageRows(bsi, kPatchRows, patchesEnabled);
		DrawPageRows(bsi, kStatusRows);

		ImGuiFullscreen::EndButtonList();
	}
} // namespace FullscreenUI
