// The emulation settings page: which rows each mode draws, the lists' labels for stored values,
// the clock rows following the effective clock switch, optimal frame pacing over the edited
// layer's own value and the host vsync timing condition.

#include "FullscreenSettingsPageFixture.h"

#include <vector>

using namespace kvex::test;
using ImGuiFullscreen::WidgetKind;

namespace
{
	// Each test gets a fresh instance, so the titles below are built anew for it. They serve as
	// lookup keys: Row and Find match on the whole title, icon included, so a change of icon or
	// wording on the page has to be repeated here.
	class EmulationPageTest : public FullscreenSettingsPageTest
	{
	protected:
		const std::function<void()> body = Page(&FullscreenUI::DrawEmulationPage);
		const std::string normalSpeed = Title("\uF04B", "Normal Speed");
		const std::string cycleRate = Title("\uF625", "EE Cycle Rate");
		const std::string fastCdvd = Title("\uF51F", "Enable Fast CDVD");
		const std::string manualClock = Title("\uF017", "Manually Set Real-Time Clock");
		const std::string year = Title("\uF133", "Year");
		const std::string latency = Title("\uF1DA", "Maximum Frame Latency");
		const std::string optimal = Title("\u237D", "Optimal Frame Pacing");
		const std::string vsync = Title("\uE4BB", "Vertical Sync (VSync)");
		const std::string hostTiming = Title("\u237C", "Use Host VSync Timing");
		// Members initialise in declaration order and this list copies year, so year has to stay
		// declared above it.
		const std::vector<std::string> clockRows = {year, Title("\uF133", "Month"), Title("\uF133", "Day"),
			Title("\uF017", "Hour"), Title("\uF017", "Minute"), Title("\uF017", "Second")};
	};
} // namespace

TEST_F(EmulationPageTest, GameOnlyRowsAppearOnlyInPerGameMode)
{
	// No game is open yet, so this frame draws the page for the global layer. The same titles are
	// looked up again after OpenGame, which shows that the null results here come from the mode
	// and not from a misspelt title.
	h.Frame(body);
	EXPECT_EQ(h.Find(fastCdvd), nullptr);
	EXPECT_EQ(h.Find(WidgetKind::SectionHeading, "Real-Time Clock"), nullptr);
	for (const std::string& row : clockRows)
		EXPECT_EQ(h.Find(row), nullptr) << row;
	// A heading that is present in global mode shows that the page was drawn at all; on an empty
	// frame the absence checks above would pass too.
	EXPECT_NE(h.Find(WidgetKind::SectionHeading, "Frame Pacing / Latency Control"), nullptr);

	OpenGame();
	h.Frame(body);
	EXPECT_NE(h.Find(fastCdvd), nullptr);
	EXPECT_NE(h.Find(WidgetKind::SectionHeading, "Real-Time Clock"), nullptr);
	EXPECT_NE(h.Find(manualClock), nullptr);
	for (const std::string& row : clockRows)
		EXPECT_NE(h.Find(row), nullptr) << row;
}

TEST_F(EmulationPageTest, ListRowsShowTheLabelsOfStoredValues)
{
	struct Case
	{
		const char* section;
		const char* key;
		// Null means the key is erased before the frame, so the case checks the label shown for
		// the default.
		const char* stored;
		std::string row;
		const char* shown;
	};
	// A stored number outside the list reads Unknown and is not moved to the nearest entry: 1.3
	// has no entry, and cycle rate 4 lies just past the last one, 3. The frame rates in the labels
	// drop their fraction: 2% of 60 is 1.2 and shows as 1.
	const std::vector<Case> cases = {
		{"Framerate", "NominalScalar", nullptr, normalSpeed, "100% [60 FPS (NTSC) / 50 FPS (PAL)]"},
		{"Framerate", "NominalScalar", "1.0", normalSpeed, "100% [60 FPS (NTSC) / 50 FPS (PAL)]"},
		{"Framerate", "NominalScalar", "1.3", normalSpeed, "Unknown"},
		{"Framerate", "NominalScalar", "0.02", normalSpeed, "2% [1 FPS (NTSC) / 1 FPS (PAL)]"},
		{"Framerate", "NominalScalar", "10", normalSpeed, "1000% [600 FPS (NTSC) / 500 FPS (PAL)]"},
		{"Framerate", "TurboScalar", nullptr, Title("\uF050", "Fast-Forward Speed"), "200% [120 FPS (NTSC) / 100 FPS (PAL)]"},
		{"Framerate", "SlomoScalar", nullptr, Title("\u237A", "Slow-Motion Speed"), "50% [30 FPS (NTSC) / 25 FPS (PAL)]"},
		{"EmuCore/Speedhacks", "EECycleRate", "-3", cycleRate, "50% Speed"},
		{"EmuCore/Speedhacks", "EECycleRate", "3", cycleRate, "300% Speed"},
		{"EmuCore/Speedhacks", "EECycleRate", nullptr, cycleRate, "100% Speed (Default)"},
		{"EmuCore/Speedhacks", "EECycleRate", "4", cycleRate, "Unknown"},
		{"EmuCore/GS", "VsyncQueueSize", nullptr, latency, "2 Frames"},
	};
	for (const Case& c : cases)
	{
		if (c.stored)
			Store(Base(), c.section, c.key, c.stored);
		else
			Erase(Base(), c.section, c.key);
		h.Frame(body);
		EXPECT_EQ(Row(c.row).value, c.shown) << c.key << " = " << (c.stored ? c.stored : "(absent)");
		// Clears the key so that no case leaves a value behind for the next one or for the game
		// section below.
		Erase(Base(), c.section, c.key);
	}

	// The year labels, built once, in the game's own clock section.
	INISettingsInterface* game = OpenGame();
	// The label is 2000 plus the stored number, for 0 to 99. The values just outside, 100 and -1,
	// read Unknown; they neither wrap nor clamp.
	for (const auto& [stored, shown] : std::vector<std::pair<const char*, const char*>>{
			 {"25", "2025"}, {"0", "2000"}, {"99", "2099"}, {"100", "Unknown"}, {"-1", "Unknown"}})
	{
		Store(game, "EmuCore", "RtcYear", stored);
		h.Frame(body);
		EXPECT_EQ(Row(year).value, shown) << stored;
	}
	const std::span<const FullscreenUI::PageTable> tables = FullscreenUI::EmulationPageTables();
	// The row is found by position, not by title, so reordering the tables or their rows would
	// point this check at other labels.
	const char* const* labels = tables[3].rows[0].labels;
	h.Frame(body);
	// Both sides are char pointers, so this compares addresses and not text: an equal string at a
	// new address would fail.
	EXPECT_EQ(FullscreenUI::EmulationPageTables()[3].rows[0].labels[25], labels[25]) << "never rebuilt";
}

TEST_F(EmulationPageTest, ChoosingACycleRateStoresItsValue)
{
	h.Frame(body);
	ASSERT_TRUE(Choose(cycleRate, "300% Speed", body));
	EXPECT_EQ(Stored(Base(), "EmuCore/Speedhacks", "EECycleRate"), "3");
	// Picking the default entry writes an explicit 0; it does not remove the key.
	ASSERT_TRUE(Choose(cycleRate, "100% Speed (Default)", body));
	EXPECT_EQ(Stored(Base(), "EmuCore/Speedhacks", "EECycleRate"), "0");
	ASSERT_TRUE(Choose(normalSpeed, "25% [15 FPS (NTSC) / 12 FPS (PAL)]", body));
	EXPECT_EQ(Stored(Base(), "Framerate", "NominalScalar"), "0.25") << ImGuiFullscreen::IsChoiceDialogOpen();
	h.Frame(body);
	EXPECT_EQ(Row(normalSpeed).value, "25% [15 FPS (NTSC) / 12 FPS (PAL)]");
	EXPECT_TRUE(FullscreenUI::State().settingsChanged);
}

TEST_F(EmulationPageTest, ClockRowsFollowTheEffectiveClockSwitchInTheSameFrame)
{
	INISettingsInterface* game = OpenGame();
	// Reads the rows as last drawn and draws nothing itself, so a frame must come between a change
	// to the settings and this call.
	auto clockEnabled = [&] {
		std::vector<bool> enabled;
		for (const std::string& row : clockRows)
			enabled.push_back(Row(row).enabled);
		return enabled;
	};
	// Vector equality compares sizes too, so the 6 has to match the number of clockRows.
	const std::vector<bool> allOn(6, true);
	const std::vector<bool> allOff(6, false);

	h.Frame(body);
	EXPECT_EQ(clockEnabled(), allOff) << "absent from both layers";
	Store(Base(), "EmuCore", "ManuallySetRealTimeClock", "true");
	h.Frame(body);
	EXPECT_EQ(clockEnabled(), allOn) << "the global value applies";
	Store(game, "EmuCore", "ManuallySetRealTimeClock", "false");
	h.Frame(body);
	EXPECT_EQ(clockEnabled(), allOff) << "the game file's value beats the global one";

	// The three-way switch goes from unset to on: the press's own frame already draws the clock
	// rows enabled.
	Erase(Base(), "EmuCore", "ManuallySetRealTimeClock");
	// With the key gone from both layers the switch starts at unset, from where a single press
	// leads to on.
	Erase(game, "EmuCore", "ManuallySetRealTimeClock");
	h.Frame(body);
	ASSERT_EQ(Row(manualClock).value, "unset");
	ASSERT_TRUE(PressOnly(manualClock, body));
	ASSERT_EQ(StoredBool(game, "EmuCore", "ManuallySetRealTimeClock"), true);
	// This holds only while the page handles the switch before it evaluates the clock rows'
	// condition.
	EXPECT_EQ(clockEnabled(), allOn) << "same frame";
	h.Frame(body);
	EXPECT_TRUE(FullscreenUI::State().gameSettingsChanged);
}

TEST_F(EmulationPageTest, OptimalFramePacingReadsAndWritesTheEditedLayerOnly)
{
	// Only a stored 0 counts as on. An absent key is off, in line with the latency list's default
	// of 2 Frames. The latency row is enabled exactly when the switch is off.
	for (const auto& [stored, on] : std::vector<std::pair<const char*, bool>>{
			 {"0", true}, {"1", false}, {"2", false}, {"3", false}, {nullptr, false}})
	{
		if (stored)
			Store(Base(), "EmuCore/GS", "VsyncQueueSize", stored);
		else
			Erase(Base(), "EmuCore/GS", "VsyncQueueSize");
		h.Frame(body);
		EXPECT_EQ(Row(optimal).value, on ? "on" : "off") << (stored ? stored : "absent");
		EXPECT_EQ(Row(latency).enabled, !on) << (stored ? stored : "absent");
	}

	// On writes 0; the latency row follows from the next frame.
	Store(Base(), "EmuCore/GS", "VsyncQueueSize", "3");
	// Draws the switch as off for the stored 3, so the press that follows turns it on.
	h.Frame(body);
	ASSERT_TRUE(PressOnly(optimal, body));
	EXPECT_EQ(Stored(Base(), "EmuCore/GS", "VsyncQueueSize"), "0");
	EXPECT_TRUE(Row(latency).enabled) << "the press's frame drew the latency row before the switch";
	EXPECT_TRUE(FullscreenUI::State().settingsChanged);
	h.Frame(body);
	EXPECT_FALSE(Row(latency).enabled);
	// Off writes 2, not the 3 stored before.
	ASSERT_TRUE(h.Click(optimal, body));
	EXPECT_EQ(Stored(Base(), "EmuCore/GS", "VsyncQueueSize"), "2");

	// Per game: a game file without the key is off whatever the global value; on writes 0 into
	// the game file even when the global value is 0 already; off writes 2 and never deletes.
	Store(Base(), "EmuCore/GS", "VsyncQueueSize", "0");
	INISettingsInterface* game = OpenGame();
	// The global presses above raised settingsChanged; without this reset the check that a game
	// edit leaves it alone would fail.
	ClearFlags();
	h.Frame(body);
	EXPECT_EQ(Row(optimal).value, "off");
	EXPECT_EQ(Row(optimal).kind, WidgetKind::SwitchButton) << "no Use Global Setting state";
	// The latency row follows the game layer as well: the global 0 alone would have disabled it.
	EXPECT_TRUE(Row(latency).enabled);
	ASSERT_TRUE(h.Click(optimal, body));
	EXPECT_EQ(Stored(game, "EmuCore/GS", "VsyncQueueSize"), "0");
	EXPECT_TRUE(FullscreenUI::State().gameSettingsChanged);
	EXPECT_FALSE(FullscreenUI::State().settingsChanged);
	ASSERT_TRUE(h.Click(optimal, body));
	EXPECT_EQ(Stored(game, "EmuCore/GS", "VsyncQueueSize"), "2");
	// The two layers now disagree, so on can only come from the game file.
	Store(Base(), "EmuCore/GS", "VsyncQueueSize", "1");
	Store(game, "EmuCore/GS", "VsyncQueueSize", "0");
	h.Frame(body);
	EXPECT_EQ(Row(optimal).value, "on") << "the game file's 0 whatever the global value";
}

TEST_F(EmulationPageTest, HostVsyncTimingNeedsBothEffectiveValues)
{
	struct Case
	{
		const char* globalVsync;
		const char* globalSync;
		const char* gameVsync;
		const char* gameSync;
		bool enabled;
	};
	// Null leaves the key out of that layer. A game value overrides its global one key by key: one
	// false in the game file is enough to disable the row, and two true values enable it over a
	// global false.
	const std::vector<Case> cases = {
		{nullptr, nullptr, nullptr, nullptr, false},
		{"true", nullptr, nullptr, nullptr, false},
		{nullptr, "true", nullptr, nullptr, false},
		{"true", "true", nullptr, nullptr, true},
		{"true", "true", "false", nullptr, false},
		{"true", "true", nullptr, "false", false},
		{"false", "false", "true", "true", true},
	};
	auto put = [](SettingsInterface* si, const char* key, const char* value) {
		if (value)
			Store(si, "EmuCore/GS", key, value);
		else
			Erase(si, "EmuCore/GS", key);
	};
	for (const bool perGame : {false, true})
	{
		INISettingsInterface* game = perGame ? OpenGame() : nullptr;
		for (const Case& c : cases)
		{
			// Cases with game values need a game file, so the global pass runs the first four and
			// the per-game pass all seven.
			if (!perGame && (c.gameVsync || c.gameSync))
				continue;
			// Every key in play is stored or erased for each case, so nothing carries over from
			// the one before.
			put(Base(), "VsyncEnable", c.globalVsync);
			put(Base(), "SyncToHostRefreshRate", c.globalSync);
			if (game)
			{
				put(game, "VsyncEnable", c.gameVsync);
				put(game, "SyncToHostRefreshRate", c.gameSync);
			}
			h.Frame(body);
			// The subtraction binds tighter than the stream operator, so the message ends with the
			// index of the failing case.
			EXPECT_EQ(Row(hostTiming).enabled, c.enabled) << perGame << " " << &c - cases.data();
		}
	}

	// Turning vsync on enables the row in the same frame.
	DropGame();
	Store(Base(), "EmuCore/GS", "VsyncEnable", "false");
	Store(Base(), "EmuCore/GS", "SyncToHostRefreshRate", "true");
	h.Frame(body);
	ASSERT_FALSE(Row(hostTiming).enabled);
	ASSERT_TRUE(PressOnly(vsync, body));
	// The vsync switch is handled before this row is drawn, unlike the latency row, which precedes
	// its switch and lags by a frame.
	EXPECT_TRUE(Row(hostTiming).enabled) << "same frame";
	h.Frame(body);

	const WidgetRecord& frameDisplay = Row(Title("\uF101", "Advanced Frame Display"));
	// Stops the test on an empty summary, since back() on an empty string is undefined.
	ASSERT_FALSE(frameDisplay.summary.empty());
	EXPECT_EQ(frameDisplay.summary.back(), ' ');
	EXPECT_NE(frameDisplay.summary[frameDisplay.summary.size() - 2], ' ') << "one blank only";
}
