// The advanced page and the game fixes page: their row tables against the configuration's
// defaults, the advanced rows behind "Show Advanced Settings", PINE, rounding and clamping rows,
// and the per-game game fix switches.

#include "FullscreenSettingsPageFixture.h"

#include "common/MemorySettingsInterface.h"
#include "core/VMManager/VMManager.h"

#include <algorithm>
#include <string>
#include <vector>

using namespace kvex::test;
using ImGuiFullscreen::WidgetKind;

namespace
{
	// Section of both recompiler switches and of the clamping flags of the FPU and the two vector
	// units.
	constexpr const char* kCpu = "EmuCore/CPU/Recompiler";

	// Headings and note rows are recorded beside the settings. Only these three kinds count as
	// rows, so a setting drawn with another kind would drop out of the RowLabels() comparisons.
	bool IsSettingRow(const WidgetRecord& w)
	{
		return w.kind == WidgetKind::SwitchButton || w.kind == WidgetKind::ThreeWaySwitchButton ||
			   w.kind == WidgetKind::ValueButton;
	}
} // namespace

class FullscreenSettingsAdvancedTest : public FullscreenSettingsPageTest
{
protected:
	// Keeps the order in which the widgets were recorded. The tests compare whole lists, so a
	// heading in the wrong place fails just as a missing one does.
	std::vector<std::string> Labels(WidgetKind kind) const
	{
		std::vector<std::string> labels;
		for (const WidgetRecord& w : h.FindAll(kind))
			labels.push_back(w.label);
		return labels;
	}
	// Reads the latest frame. The overload below takes a saved list, such as the records of a
	// press frame that later frames have replaced.
	std::vector<std::string> RowLabels() const { return RowLabels(h.Widgets()); }
	static std::vector<std::string> RowLabels(const std::vector<WidgetRecord>& widgets)
	{
		std::vector<std::string> labels;
		for (const WidgetRecord& w : widgets)
		{
			if (IsSettingRow(w))
				labels.push_back(w.label);
		}
		return labels;
	}
};

TEST_F(FullscreenSettingsAdvancedTest, EveryDefaultIsWhatTheConfigurationLoadsFromAnEmptyStore)
{
	// The core's defaults as a store: the configuration's save walk over an empty load plus the
	// start-up logging switches. The interface flag has no default of its own (absent: off).
	MemorySettingsInterface store;
	// Nothing else fills the store, so each key the checks find was put there by this call.
	VMManager::PrepareDefaultSettings(store, false, true, false, false, false);
	// Folds a missing key into a value the caller picks: the variable starts as "absent" and keeps
	// it when the lookup finds nothing. Passing the opposite of the expected value makes a missing
	// key fail.
	struct
	{
		const MemorySettingsInterface& si;
		bool GetBoolValue(const char* section, const char* key, bool absent) const
		{
			bool value = absent;
			si.LookupBoolValue(section, key, &value);
			return value;
		}
		int GetIntValue(const char* section, const char* key, int absent) const
		{
			int value = absent;
			si.LookupIntValue(section, key, &value);
			return value;
		}
		bool HasValue(const char* section, const char* key) const { return si.HasValue(section, key); }
	} defaults{store};
	// Counts the rows that reached the end of the check, 35 advanced ones and 18 game fixes, so a
	// loop over an empty table cannot pass unnoticed.
	std::size_t checked = 0;
	auto check = [&](const FullscreenUI::PageRow& row) {
		// All rows share the same check lines, so the title is what tells which row a failure
		// belongs to.
		SCOPED_TRACE(row.title);
		switch (row.kind)
		{
			case FullscreenUI::PageRowKind::Switch:
				EXPECT_EQ(defaults.GetBoolValue(row.section, row.key, false), row.number != 0.0f);
				// Keeps a stored "false" apart from a missing key, which the line above reads
				// alike. Rows of the "UI" section must have no stored default, the others must
				// have one.
				EXPECT_EQ(defaults.HasValue(row.section, row.key), std::string_view(row.section) != "UI");
				break;
			case FullscreenUI::PageRowKind::IntList:
			case FullscreenUI::PageRowKind::IntStepper:
				// A failed ASSERT leaves only this lambda. The row is then not counted, so the
				// total of 53 fails as well, while the remaining rows are still checked.
				ASSERT_TRUE(defaults.HasValue(row.section, row.key));
				EXPECT_EQ(defaults.GetIntValue(row.section, row.key, -1), static_cast<int>(row.number));
				break;
			case FullscreenUI::PageRowKind::Clamping:
			{
				// Level 1: the first switch on, the other two off.
				const int processor = static_cast<int>(row.number);
				// The row's number selects the processor: below zero is the FPU, 0 is VU0,
				// anything else VU1. With 1 the keys are vu1Overflow, vu1ExtraOverflow and
				// vu1SignOverflow; with -1 the third is fpuFullMode, as the FPU does not follow
				// the naming pattern there.
				const std::string unit = processor < 0 ? "fpu" : processor == 0 ? "vu0" : "vu1";
				const std::string third = processor < 0 ? "fpuFullMode" : unit + "SignOverflow";
				// Each absent value is the opposite of the expected one, so these lines also prove
				// that the three keys exist.
				EXPECT_TRUE(defaults.GetBoolValue(kCpu, (unit + "Overflow").c_str(), false));
				EXPECT_FALSE(defaults.GetBoolValue(kCpu, (unit + "ExtraOverflow").c_str(), true));
				EXPECT_FALSE(defaults.GetBoolValue(kCpu, third.c_str(), true));
				break;
			}
			default:
				ADD_FAILURE() << "a kind these pages do not draw";
				break;
		}
		checked++;
	};
	std::size_t advancedRows = 0;
	for (const FullscreenUI::PageTable& table : FullscreenUI::AdvancedPageTables())
	{
		for (const FullscreenUI::PageRow& row : table.rows)
		{
			check(row);
			advancedRows++;
		}
	}
	EXPECT_EQ(advancedRows, 35u);
	ASSERT_EQ(FullscreenUI::GameFixRows().size(), 18u);
	for (const FullscreenUI::PageRow& row : FullscreenUI::GameFixRows())
		check(row);
	EXPECT_EQ(checked, 53u);
	// The loops only show that table and store agree, and both could change together. These two
	// defaults are therefore pinned as literal values.
	EXPECT_EQ(defaults.GetIntValue("EmuCore", "PINESlot", 0), 28011);
	EXPECT_FALSE(defaults.GetBoolValue("EmuCore", "EnablePINE", true));
}

// Takes the flag through absent, stored off, pressed on, pressed off and a game's settings. The
// page shows its old set of rows in the frame of a press, so each change is checked twice: in that
// frame and in the next.
TEST_F(FullscreenSettingsAdvancedTest, AdvancedRowsFollowTheFlagFromTheNextFrame)
{
	const auto body = Page(FullscreenUI::DrawAdvancedPage);
	// The rows that stay while the flag is off: the flag's own switch and three of the logging
	// rows. The other 31 of the 35 are hidden.
	const std::vector<std::string> basic = {"\uF780 Show Advanced Settings", "\uF120 System Console",
		"\uF70E File Logging", "\uF70E Verbose Logging"};
	// The absent case has to come first, because nothing erases the key once "false" is stored.
	for (const char* stored : {static_cast<const char*>(nullptr), "false"})
	{
		if (stored)
			Store(Base(), "UI", "ShowAdvancedSettings", stored);
		h.Frame(body);
		EXPECT_EQ(RowLabels(), basic);
		EXPECT_EQ(Labels(WidgetKind::SectionHeading), std::vector<std::string>{"Logging"});
	}

	// The press frame still shows the basic rows; the next one all of them.
	std::vector<WidgetRecord> pressFrame = ClickKeepingPressFrame("\uF780 Show Advanced Settings", body);
	EXPECT_EQ(StoredBool(Base(), "UI", "ShowAdvancedSettings"), true);
	EXPECT_TRUE(FullscreenUI::State().settingsChanged);
	EXPECT_EQ(RowLabels(pressFrame), basic);
	h.Frame(body);
	const std::vector<std::string> all = RowLabels();
	// The 35 include the "Show Advanced Settings" switch itself, which is why a game's page has
	// one row fewer.
	EXPECT_EQ(all.size(), 35u);
	EXPECT_EQ(Labels(WidgetKind::SectionHeading),
		(std::vector<std::string>{"Logging", "Emotion Engine", "Vector Units", "I/O Processor", "Compatibility",
			"Save State Management", "Graphics", "PINE Settings"}));
	std::vector<std::string> expected;
	for (const FullscreenUI::PageTable& table : FullscreenUI::AdvancedPageTables())
		for (const FullscreenUI::PageRow& row : table.rows)
			expected.push_back(FullscreenUI::PageRowTitle(row));
	// Comparing the lists in full checks order and titles; the count alone would miss two swapped
	// rows.
	EXPECT_EQ(all, expected);

	// The two recompiler switches share a title but are distinct items.
	const std::vector<WidgetRecord> switches = h.FindAll(WidgetKind::SwitchButton);
	std::vector<WidgetRecord> recompilers;
	for (const WidgetRecord& w : switches)
		if (w.label == "\uF2DB Enable Recompiler")
			recompilers.push_back(w);
	ASSERT_EQ(recompilers.size(), 2u);
	// ImGui tells items apart by identifier and not by label, so equal identifiers would mix up
	// the state of the two switches.
	EXPECT_NE(recompilers[0].id, recompilers[1].id);
	// Pressing the second (the IOP's) changes only its key.
	h.MouseMove(recompilers[1].rect.GetCenter().x, recompilers[1].rect.GetCenter().y);
	// Clicked by position, since the shared label would not say which switch is meant. Hover,
	// press and release get a frame each because ImGui works out hovering and button edges once
	// per frame.
	h.Frame(body);
	h.MouseButton(0, true);
	h.Frame(body);
	h.MouseButton(0, false);
	h.Frame(body);
	// The recompiler defaults to on, so one press stores false. The key of the first switch must
	// stay absent, not merely keep its value.
	EXPECT_EQ(StoredBool(Base(), kCpu, "EnableIOP"), false);
	EXPECT_FALSE(Stored(Base(), kCpu, "EnableEE").has_value());

	// Nothing is stored for these keys, so each row has to name the option that its default stands
	// for.
	EXPECT_EQ(h.Find("\uE097 Rounding Mode")->value, "Chop/Zero (Default)");
	EXPECT_EQ(h.Find("\uF529 Division Rounding Mode")->value, "Nearest (Default)");
	EXPECT_EQ(h.Find("\uE097 VU1 Rounding Mode")->value, "Chop/Zero (Default)");
	EXPECT_EQ(h.Find("\uF49E Compression Method")->value, "Zstandard");
	EXPECT_EQ(h.Find("\uF066 Compression Level")->value, "Medium (Recommended)");

	// Turning the flag off hides them again from the next frame.
	pressFrame = ClickKeepingPressFrame("\uF780 Show Advanced Settings", body);
	EXPECT_EQ(RowLabels(pressFrame).size(), 35u);
	h.Frame(body);
	EXPECT_EQ(RowLabels(), basic);

	// Per game: no "Show Advanced Settings" row; the flag still comes from the base layer.
	Store(Base(), "UI", "ShowAdvancedSettings", "true");
	INISettingsInterface* game = OpenGame();
	h.Frame(body);
	EXPECT_EQ(h.Find("\uF780 Show Advanced Settings"), nullptr);
	// The 35 rows less the "Show Advanced Settings" switch.
	EXPECT_EQ(RowLabels().size(), 34u);
	EXPECT_EQ(h.Find("\uE097 Rounding Mode")->value, kUseGlobal);
	// In a game's settings the switch has a third state for "no value here". The first press
	// leaves it for on, and only the game's file receives the key.
	EXPECT_EQ(h.Find(WidgetKind::ThreeWaySwitchButton, "\uF0AD Enable Game Fixes")->value, "unset");
	ASSERT_TRUE(h.Click("\uF0AD Enable Game Fixes", body));
	EXPECT_EQ(StoredBool(game, "EmuCore", "EnableGameFixes"), true);
	EXPECT_FALSE(Stored(Base(), "EmuCore", "EnableGameFixes").has_value());
}

// Unlike the advanced flag, the PINE switch takes effect within the frame of its press: the slot
// row already sees the new value when it is drawn.
TEST_F(FullscreenSettingsAdvancedTest, PineSlotFollowsEnablePineInTheSameFrameWithinItsRange)
{
	Store(Base(), "UI", "ShowAdvancedSettings", "true");
	const auto body = Page(FullscreenUI::DrawAdvancedPage);
	h.Frame(body);
	const WidgetRecord* slot = h.Find("\uF6FF PINE Slot");
	ASSERT_NE(slot, nullptr);
	EXPECT_EQ(slot->value, "28011");
	EXPECT_FALSE(slot->enabled);
	EXPECT_EQ(h.Find(WidgetKind::SwitchButton, "\uF6FF Enable PINE")->value, "off");

	const std::vector<WidgetRecord> pressFrame = ClickKeepingPressFrame("\uF6FF Enable PINE", body);
	const auto slotNow = std::find_if(pressFrame.begin(), pressFrame.end(),
		[](const WidgetRecord& w) { return w.label == "\uF6FF PINE Slot"; });
	ASSERT_NE(slotNow, pressFrame.end());
	EXPECT_TRUE(slotNow->enabled) << "enabled in the frame of the press";

	// The stepper stops at the ends of the range.
	Store(Base(), "EmuCore", "PINESlot", "65534");
	// Starts one below the upper end, so the first step reaches 65535 and the second must leave it
	// there. The same is done downwards from 1025 to 1024.
	h.Frame(body);
	ASSERT_TRUE(h.Click("\uF6FF PINE Slot", body));
	h.Frame(body);
	ASSERT_TRUE(h.Click("\uF077", body));
	ASSERT_TRUE(h.Click("\uF077", body));
	EXPECT_EQ(Stored(Base(), "EmuCore", "PINESlot"), "65535");
	Store(Base(), "EmuCore", "PINESlot", "1025");
	// The stepper is still open here. Its next step has to start from the newly stored 1025 and
	// not from the 65535 it wrote last.
	h.Frame(body);
	ASSERT_TRUE(h.Click("\uF078", body));
	ASSERT_TRUE(h.Click("\uF078", body));
	EXPECT_EQ(Stored(Base(), "EmuCore", "PINESlot"), "1024");
	ASSERT_TRUE(h.Click("OK", body));

	// Per game, the game file's value decides.
	INISettingsInterface* game = OpenGame();
	Store(game, "EmuCore", "EnablePINE", "false");
	// The base layer still holds the "on" from the press above, so a greyed out slot shows that
	// the game's value wins.
	h.Frame(body);
	EXPECT_FALSE(h.Find("\uF6FF PINE Slot")->enabled);
}

TEST_F(FullscreenSettingsAdvancedTest, ClampingRowsShowAndWriteTheirThreeKeys)
{
	Store(Base(), "UI", "ShowAdvancedSettings", "true");
	const auto body = Page(FullscreenUI::DrawAdvancedPage);
	// The keys are listed by rising level. A null in "stored" means that the key is erased for
	// that case.
	struct Case
	{
		const char* row;
		const char* keys[3];
		const char* stored[3];
		const char* shown;
	};
	// The highest flag that is on decides the text: {false, false, true} reads "Full" although
	// both lower flags are off. With all three absent the first one's default of on gives "Normal
	// (Default)", and storing it as false leaves "None".
	const Case reads[] = {
		{"\uF149 Clamping Mode", {"fpuOverflow", "fpuExtraOverflow", "fpuFullMode"}, {nullptr, nullptr, nullptr},
			"Normal (Default)"},
		{"\uF149 Clamping Mode", {"fpuOverflow", "fpuExtraOverflow", "fpuFullMode"}, {"false", nullptr, nullptr},
			"None"},
		{"\uF149 Clamping Mode", {"fpuOverflow", "fpuExtraOverflow", "fpuFullMode"}, {"false", "false", "true"},
			"Full"},
		{"\uF149 VU1 Clamping Mode", {"vu1Overflow", "vu1ExtraOverflow", "vu1SignOverflow"}, {"false", "false", "true"},
			"Extra + Preserve Sign"},
		{"\uF149 VU0 Clamping Mode", {"vu0Overflow", "vu0ExtraOverflow", "vu0SignOverflow"}, {nullptr, "true", nullptr},
			"Extra"},
	};
	for (const Case& c : reads)
	{
		// The cases share one store, so keys without a value must be erased or they would keep
		// what an earlier case wrote.
		for (int i = 0; i < 3; i++)
		{
			if (c.stored[i])
				Store(Base(), kCpu, c.keys[i], c.stored[i]);
			else
				Erase(Base(), kCpu, c.keys[i]);
		}
		h.Frame(body);
		EXPECT_EQ(h.Find(c.row)->value, c.shown) << c.row << " " << c.shown;
	}

	// Choices: "None" and "Full" globally, "Use Global Setting" per game deletes all three.
	struct Choice
	{
		bool game;
		const char* label;
		std::optional<bool> expected;
	};
	const Choice choices[] = {{false, "None", false}, {false, "Full", true}, {true, "Full", true},
		{true, kUseGlobal, std::nullopt}};
	for (const Choice& c : choices)
	{
		SettingsInterface* si = c.game ? static_cast<SettingsInterface*>(OpenGame()) : Base();
		h.Frame(body);
		ASSERT_TRUE(h.Click("\uF149 Clamping Mode", body));
		h.Frame(body);
		ASSERT_TRUE(h.Click(c.label, body)) << c.label;
		// A choice that left a higher flag behind would read back as a higher level, so all three
		// keys are checked and not just the first.
		for (const char* key : {"fpuOverflow", "fpuExtraOverflow", "fpuFullMode"})
			EXPECT_EQ(StoredBool(si, kCpu, key), c.expected) << c.label << " " << key;
		h.Frame(body);
		EXPECT_EQ(h.Find("\uF149 Clamping Mode")->value, c.label);
	}
}

TEST_F(FullscreenSettingsAdvancedTest, GameFixesPageRowsAndPerGameCycling)
{
	const auto body = Page(FullscreenUI::DrawGameFixPage);
	INISettingsInterface* game = OpenGame();
	h.Frame(body);
	EXPECT_EQ(Labels(WidgetKind::SectionHeading), std::vector<std::string>{"Game Fixes"});
	const WidgetRecord* warning = h.Find(WidgetKind::RowButton,
		"Game fixes should not be modified unless you are aware of what each option does and the implications of "
		"doing so.");
	ASSERT_NE(warning, nullptr);
	EXPECT_FALSE(warning->enabled);
	std::vector<std::string> expected;
	for (const FullscreenUI::PageRow& row : FullscreenUI::GameFixRows())
		expected.push_back(FullscreenUI::PageRowTitle(row));
	EXPECT_EQ(RowLabels(), expected);
	// The expected list is built with the page's own title function; this pins one title, with its
	// plain plus sign, as literal text.
	EXPECT_EQ(expected[13], "+ VU Add Hack");
	const WidgetRecord* first = h.Find("\uF0AD FPU Multiply Hack");
	EXPECT_LT(warning->rect.GetHeight(), first->rect.GetHeight() * 0.7f) << "a low note row";
	for (const WidgetRecord& w : h.FindAll(WidgetKind::ThreeWaySwitchButton))
	{
		EXPECT_EQ(w.value, "unset") << w.label;
		EXPECT_EQ(w.enabled, w.label != "\uF83E VU Overflow Hack") << w.label;
	}
	// The warning cannot be activated.
	ASSERT_TRUE(h.Click(warning->label, body));
	EXPECT_FALSE(FullscreenUI::State().gameSettingsChanged);

	// Per game: on, off, then back to the global value.
	const char* fix = "\uF017 EE Timing Hack";
	// One full cycle from "unset": the first press stores true, the second false, and the third
	// deletes the key.
	ASSERT_TRUE(h.Click(fix, body));
	EXPECT_EQ(StoredBool(game, "EmuCore/Gamefixes", "EETimingHack"), true);
	EXPECT_TRUE(FullscreenUI::State().gameSettingsChanged);
	ASSERT_TRUE(h.Click(fix, body));
	EXPECT_EQ(StoredBool(game, "EmuCore/Gamefixes", "EETimingHack"), false);
	ASSERT_TRUE(h.Click(fix, body));
	EXPECT_FALSE(Stored(game, "EmuCore/Gamefixes", "EETimingHack").has_value());
	EXPECT_FALSE(Stored(Base(), "EmuCore/Gamefixes", "EETimingHack").has_value());

	// VU Overflow Hack shows its value but does not change.
	const char* overflow = "\uF83E VU Overflow Hack";
	Store(game, "EmuCore/Gamefixes", "VUOverflowHack", "true");
	h.Frame(body);
	EXPECT_EQ(h.Find(overflow)->value, "on");
	// A press that got through would move "true" on to "false", so the unchanged value proves that
	// the row is inert.
	ASSERT_TRUE(h.Click(overflow, body));
	EXPECT_EQ(StoredBool(game, "EmuCore/Gamefixes", "VUOverflowHack"), true);
	// Without a game file: the global value, else the default off.
	DropGame();
	// Without a game the rows are plain two-state switches, hence the other widget kind. The
	// "true" in the game's file no longer counts.
	h.Frame(body);
	EXPECT_EQ(h.Find(WidgetKind::SwitchButton, overflow)->value, "off");
	Store(Base(), "EmuCore/Gamefixes", "VUOverflowHack", "true");
	h.Frame(body);
	EXPECT_EQ(h.Find(WidgetKind::SwitchButton, overflow)->value, "on");
	EXPECT_FALSE(h.Find(overflow)->enabled);
}
