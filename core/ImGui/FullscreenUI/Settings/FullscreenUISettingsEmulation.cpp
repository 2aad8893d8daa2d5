// The emulation settings page: speed factors, system options, the per-game real-time clock and
// frame pacing.

#include "core/ImGui/FullscreenUI/Settings/FullscreenUISettingsPages.h"
#include "core/ImGui/FullscreenUI/Settings/FullscreenUISettingsTable.h"

#include "common/SettingsInterface.h"
#include "core/Config/TranslationCache.h"
#include "core/ImGui/Fullscreen/ImGuiFullscreen.h"

#include <array>
#include <cstdio>

namespace FullscreenUI
{
	namespace
	{
		// Describes the emulation settings as constant tables of rows and draws them in a fixed
		// order on each pass. Small builder functions fill in the fields that rows of one kind
		// share, and the tables are grouped so that a switch is drawn before the rows that depend
		// on its value. The same tables are handed out through EmulationPageTables, so other code
		// can walk the rows without drawing them. The year labels are the one piece of state built
		// at run time, and both entry points build them before the rows are used. Frame pacing is
		// handled by hand, because its switch and the latency list share one stored key.
		constexpr const char* kCore = "EmuCore";
		constexpr const char* kSpeedhacks = "EmuCore/Speedhacks";
		constexpr const char* kGS = "EmuCore/GS";
		constexpr const char* kFramerate = "Framerate";

		// Stored values are matched by exact float equality, so they are written as float literals.
		constexpr std::size_t kSpeedCount = 16;
		// Entries pair by index with kSpeedValues, so both arrays must change together: index 6 is
		// "100%" here and 1.0f there. The frame rates are 60 and 50 times the factor, rounded
		// down, so 75% gives 45 and 37 (from 37.5).
		constexpr const char* kSpeedLabels[kSpeedCount] = {
			"2% [1 FPS (NTSC) / 1 FPS (PAL)]",
			"10% [6 FPS (NTSC) / 5 FPS (PAL)]",
			"25% [15 FPS (NTSC) / 12 FPS (PAL)]",
			"50% [30 FPS (NTSC) / 25 FPS (PAL)]",
			"75% [45 FPS (NTSC) / 37 FPS (PAL)]",
			"90% [54 FPS (NTSC) / 45 FPS (PAL)]",
			"100% [60 FPS (NTSC) / 50 FPS (PAL)]",
			"110% [66 FPS (NTSC) / 55 FPS (PAL)]",
			"120% [72 FPS (NTSC) / 60 FPS (PAL)]",
			"150% [90 FPS (NTSC) / 75 FPS (PAL)]",
			"175% [105 FPS (NTSC) / 87 FPS (PAL)]",
			"200% [120 FPS (NTSC) / 100 FPS (PAL)]",
			"300% [180 FPS (NTSC) / 150 FPS (PAL)]",
			"400% [240 FPS (NTSC) / 200 FPS (PAL)]",
			"500% [300 FPS (NTSC) / 250 FPS (PAL)]",
			"1000% [600 FPS (NTSC) / 500 FPS (PAL)]",
		};
		constexpr float kSpeedValues[kSpeedCount] = {0.02f, 0.1f, 0.25f, 0.5f, 0.75f, 0.9f, 1.0f, 1.1f, 1.2f, 1.5f,
			1.75f, 2.0f, 3.0f, 4.0f, 5.0f, 10.0f};

		// The order runs from stored value -3 up to 3, with the default 0 in the middle at index
		// 3. Inserting a label would shift the meaning of values already saved.
		constexpr const char* kCycleRateLabels[] = {"50% Speed", "60% Speed", "75% Speed", "100% Speed (Default)",
			"130% Speed", "180% Speed", "300% Speed"};
		constexpr const char* kCycleSkipLabels[] = {
			"Normal (Default)", "Mild Underclock", "Moderate Underclock", "Maximum Underclock"};
		// The index is the queue size itself, so the first entry is the same stored 0 that the
		// optimal pacing switch writes.
		constexpr const char* kLatencyLabels[] = {"0 Frames (Hard Sync)", "1 Frame", "2 Frames", "3 Frames"};

		// The year labels "2000".."2099", formatted once for the life of the program.
		constexpr std::size_t kYearCount = 100;
		// Five characters hold four digits and the terminator. The buffers are static because
		// s_yearLabels keeps pointers into them for as long as the rows exist.
		char s_yearText[kYearCount][5];
		// kClockRows refers to this array from start-up, but its entries are null until
		// BuildYearLabels has run.
		const char* s_yearLabels[kYearCount];
		bool s_yearLabelsBuilt = false;

		// Fills the text buffers and the pointer table together, so each label points at its own
		// buffer; i = 7 gives "2007". The table's address never changes, which lets kClockRows
		// refer to it before it is filled.
		void BuildYearLabels()
		{
			// The page calls this on every draw, so later calls must cost no more than this test.
			if (s_yearLabelsBuilt)
				return;
			for (std::size_t i = 0; i < kYearCount; i++)
			{
				std::snprintf(s_yearText[i], sizeof(s_yearText[i]), "%d", 2000 + static_cast<int>(i));
				s_yearLabels[i] = s_yearText[i];
			}
			s_yearLabelsBuilt = true;
		}

		// Builds a row that picks from the shared speed list. The default should be one of the
		// values in kSpeedValues, as 1.0f, 2.0f and 0.5f are, or no label would correspond to it.
		PageRow SpeedRow(const char* icon, const char* title, const char* summary, const char* key, float defaultValue)
		{
			return {.icon = icon, .title = title, .summary = summary, .section = kFramerate, .key = key,
				.kind = PageRowKind::FloatList, .number = defaultValue, .labels = kSpeedLabels, .floats = kSpeedValues,
				.count = kSpeedCount};
		}
		// Sets no default value, so a switch built here takes whatever PageRow initialises its
		// number to.
		PageRow Toggle(const char* icon, const char* title, const char* summary, const char* section, const char* key,
			bool gameOnly = false)
		{
			return {.icon = icon, .title = title, .summary = summary, .section = section, .key = key,
				.kind = PageRowKind::Switch, .gameOnly = gameOnly};
		}
		// Every clock slider is per-game and lives in the core section, so only the key, default
		// and range vary. The default passes through the float field that all row kinds share,
		// which holds these small integers exactly.
		PageRow ClockSlider(const char* icon, const char* title, const char* summary, const char* key, int defaultValue,
			int minimum, int maximum)
		{
			return {.icon = icon, .title = title, .summary = summary, .section = kCore, .key = key,
				.kind = PageRowKind::IntSlider, .number = static_cast<float>(defaultValue), .minimum = minimum,
				.maximum = maximum, .gameOnly = true};
		}

		const std::array<PageRow, 3> kSpeedRows = {
			SpeedRow("\uF04B", "Normal Speed", "Sets the speed when running without fast forwarding.", "NominalScalar", 1.0f),
			SpeedRow("\uF050", "Fast-Forward Speed", "Sets the speed when using the fast forward hotkey.", "TurboScalar", 2.0f),
			SpeedRow("\u237A", "Slow-Motion Speed", "Sets the speed when using the slow motion hotkey.", "SlomoScalar", 0.5f),
		};

		// This table is drawn for global and per-game settings alike, so Fast CDVD depends on its
		// gameOnly flag and not on a branch in the page. For the cycle rate, the minimum of -3
		// ties index 0 to stored -3, so the default 0 falls on index 3, "100% Speed (Default)".
		const std::array<PageRow, 8> kSystemRows = {
			PageRow{.icon = "\uF625", .title = "EE Cycle Rate",
				.summary = "Underclocks or overclocks the emulated Emotion Engine CPU.", .section = kSpeedhacks,
				.key = "EECycleRate", .kind = PageRowKind::IntList, .number = 0.0f, .minimum = -3,
				.labels = kCycleRateLabels, .count = std::size(kCycleRateLabels)},
			PageRow{.icon = "\uE097", .title = "EE Cycle Skipping",
				.summary = "Makes the emulated Emotion Engine skip cycles. Helps a small subset of games like SOTC. Most "
						   "of the time it's harmful to performance.",
				.section = kSpeedhacks, .key = "EECycleSkip", .kind = PageRowKind::IntList, .number = 0.0f,
				.labels = kCycleSkipLabels, .count = std::size(kCycleSkipLabels)},
			Toggle("\uF0C0", "Enable Multithreaded VU1 (MTVU)",
				"Generally a speedup on CPUs with 4 or more cores. Safe for most games, but a few are incompatible and "
				"may hang.",
				kSpeedhacks, "vuThread"),
			Toggle("\uE51F", "Enable Thread Pinning",
				"Pins emulation threads to CPU cores to potentially improve performance/frame time variance.", kCore,
				"EnableThreadPinning"),
			Toggle("\uF5A5", "Enable Cheats", "Enables loading cheats from qorba files.", kCore, "EnableCheats"),
			Toggle("\uF0A0", "Enable Host Filesystem",
				"Allows games and homebrew to access files / folders directly on the host computer.", kCore, "HostFs"),
			Toggle("\uF51F", "Enable Fast CDVD",
				"Fast disc access, shorter loading times. Check HDLoader compatibility lists for games that are known "
				"to have issues with this.",
				kSpeedhacks, "fastCDVD", true),
			Toggle("\uF51F", "Enable CDVD Precaching", "Loads the disc image into RAM before starting the virtual machine.",
				kCore, "CdvdPrecache"),
		};

		// Kept apart from the clock fields so that the page can draw the switch, read its value
		// back and then pass that to the fields.
		const std::array<PageRow, 1> kClockSwitchRows = {
			Toggle("\uF017", "Manually Set Real-Time Clock",
				"Manually set a real-time clock to use for the virtual PlayStation 2 instead of using your OS' system "
				"clock.",
				kCore, "ManuallySetRealTimeClock", true),
		};

		// The year is stored as an offset from 2000, not as the year itself: the default 0 shows
		// "2000", and 24 would show "2024". Its labels are plain digits, so translation is turned
		// off for them.
		const std::array<PageRow, 6> kClockRows = {
			PageRow{.icon = "\uF133", .title = "Year", .summary = "Calendar year for the virtual PS2 RTC.",
				.section = kCore, .key = "RtcYear", .kind = PageRowKind::IntList, .number = 0.0f,
				.labels = s_yearLabels, .count = kYearCount, .translateLabels = false, .gameOnly = true},
			ClockSlider("\uF133", "Month", "Month of the year (1-12).", "RtcMonth", 1, 1, 12),
			ClockSlider("\uF133", "Day", "Day of the month (1-31).", "RtcDay", 1, 1, 31),
			ClockSlider("\uF017", "Hour", "Hour of the day (0-23).", "RtcHour", 0, 0, 23),
			ClockSlider("\uF017", "Minute", "Minute of the hour (0-59).", "RtcMinute", 0, 0, 59),
			ClockSlider("\uF017", "Second", "Second of the minute (0-59).", "RtcSecond", 0, 0, 59),
		};

		// Shares its key with kOptimalPacing. The default of 2 is also what the page writes when
		// optimal pacing is switched off, so the two should change together.
		const std::array<PageRow, 1> kLatencyRows = {
			PageRow{.icon = "\uF1DA", .title = "Maximum Frame Latency",
				.summary = "Sets the number of frames which can be queued.", .section = kGS, .key = "VsyncQueueSize",
				.kind = PageRowKind::IntList, .number = 2.0f, .labels = kLatencyLabels,
				.count = std::size(kLatencyLabels)},
		};

		// The optimal frame pacing switch: drawn by the page over the edited layer's own value.
		const PageRow kOptimalPacing = {.icon = "\u237D", .title = "Optimal Frame Pacing",
			.summary = "Synchronize EE and GS threads after each frame. Lowest input latency, but increases system "
					   "requirements.",
			.section = kGS, .key = "VsyncQueueSize", .kind = PageRowKind::Switch};

		const std::array<PageRow, 3> kPresentRows = {
			Toggle("\uF101", "Advanced Frame Display",
				"Displays the newest frame immediately at the beginning of the frame raster time, instead of at the "
				"end. Can reduce perceived input lag, but may cause problems with some games, such as Soulcalibur II "
				"and Baldur's Gate Dark Alliance II. ",
				kGS, "AdvancedFrameDisplay"),
			Toggle("\uE4BB", "Vertical Sync (VSync)", "Synchronizes frame presentation with host refresh.", kGS,
				"VsyncEnable"),
			Toggle("\u237F", "Sync to Host Refresh Rate",
				"Speeds up emulation so that the guest refresh rate matches the host.", kGS, "SyncToHostRefreshRate"),
		};

		// A table of its own because the row depends on two switches in kPresentRows, which must
		// be drawn first.
		const std::array<PageRow, 1> kHostTimingRows = {
			Toggle("\u237C", "Use Host VSync Timing",
				"Disables OLVIX's internal frame timing, and uses host vsync instead.", kGS, "UseVSyncForTiming"),
		};

		// Lists the groups in the order the page draws them. The page does not loop over this
		// list, so a new group has to be added both here and in DrawEmulationPage. The spans point
		// at the arrays above and copy nothing; the lone pacing row is wrapped as a span of one.
		const std::array<PageTable, 8> kTables = {
			PageTable{"Speed Control", kSpeedRows},
			PageTable{"System Settings", kSystemRows},
			PageTable{"Real-Time Clock switch", kClockSwitchRows},
			PageTable{"Real-Time Clock", kClockRows},
			PageTable{"Maximum Frame Latency", kLatencyRows},
			PageTable{"Optimal Frame Pacing", std::span<const PageRow>(&kOptimalPacing, 1)},
			PageTable{"Frame display", kPresentRows},
			PageTable{"Host timing", kHostTimingRows},
		};

		void Heading(const char* title)
		{
			ImGuiFullscreen::SectionHeading(Host::TranslatedCText("FullscreenUI", title), true);
		}
	} // namespace

	// Builds the year labels first, since a caller walking the clock rows would otherwise meet
	// null label pointers.
	std::span<const PageTable> EmulationPageTables()
	{
		BuildYearLabels();
		return kTables;
	}

	// Draws the page from top to bottom, reading each controlling value just before the rows that
	// need it. The order of the calls therefore matters as well as the layout.
	void DrawEmulationPage()
	{
		BuildYearLabels();
		SettingsInterface* bsi = EditedSettings(true);
		const bool game = IsEditingGameSettings(bsi);

		ImGuiFullscreen::BeginButtonList(0);

		Heading("Speed Control");
		DrawPageRows(bsi, kSpeedRows);

		Heading("System Settings");
		DrawPageRows(bsi, kSystemRows);

		if (game)
		{
			Heading("Real-Time Clock");
			DrawPageRows(bsi, kClockSwitchRows);
			// Read after the switch so that a change made by it counts in this frame.
			const bool manualClock = ReadEffectiveBool(bsi, kCore, "ManuallySetRealTimeClock");
			DrawPageRows(bsi, kClockRows, manualClock);
		}

		Heading("Frame Pacing / Latency Control");
		// Only the edited layer counts: a game file without the key is not optimal pacing.
		std::int32_t queueSize = 0;
		// A missing key and a stored 0 must be told apart, because queueSize starts at 0 as well;
		// hence the lookup result is tested first.
		bool optimalPacing = bsi->LookupIntValue(kGS, "VsyncQueueSize", &queueSize) && queueSize == 0;
		// The list uses the value read before the switch below is drawn, so flipping that switch
		// affects this row from the next draw on.
		DrawPageRows(bsi, kLatencyRows, !optimalPacing);
		const std::string pacingTitle = PageRowTitle(kOptimalPacing);
		if (ImGuiFullscreen::SwitchButton(pacingTitle.c_str(),
				Host::TranslatedCText("FullscreenUI", kOptimalPacing.summary), &optimalPacing, true, SettingRowHeight))
		{
			// The switch has already updated optimalPacing here. Turning it on stores 0; turning
			// it off stores 2 and not the earlier choice, so a previous setting of 3 frames is not
			// restored.
			bsi->SetIntValue(kGS, "VsyncQueueSize", optimalPacing ? 0 : 2);
			MarkSettingsChanged(bsi);
		}
		DrawPageRows(bsi, kPresentRows);
		// After both switches, so that a change made by either counts in this frame.
		const bool hostTiming =
			ReadEffectiveBool(bsi, kGS, "VsyncEnable") && ReadEffectiveBool(bsi, kGS, "SyncToHostRefreshRate");
		// Host timing depends on both switches: with VSync on but host refresh sync off,
		// hostTiming is false.
		DrawPageRows(bsi, kHostTimingRows, hostTiming);

		ImGuiFullscreen::EndButtonList();
	}
} // namespace FullscreenUI
