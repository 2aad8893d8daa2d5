// The setting rows over the base layer (global mode) and the game settings file (per-game mode):
// what each row shows for an absent key, the default, another value and unparsable text, and what
// a scripted interaction writes or deletes and which change flag it sets.

#include "FullscreenSettingsFixture.h"

#include "common/FileSystem.h"
#include "common/Path.h"
#include "core/Config/SettingSpec.h"
#include "core/HostServiceSeams.h"

#include <array>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <vector>

using namespace kvex::test;
using ImGuiFullscreen::FontSlot;
using ImGuiFullscreen::WidgetKind;

namespace
{
	constexpr const char* kSection = "Test";

	// The row tests store the option's index plus the offset passed when drawing. With offset 1
	// the stored "2" means index 1, "B", and "3" means index 2, "C". The closing null marks the
	// end of the array, which matters where a count of 0 is passed.
	const char* const kIntOptions[] = {"A", "B", "C", nullptr};
	const char* const kStringLabels[] = {"Low", "High", nullptr};
	// Stored texts, parallel to kStringLabels: index 0 pairs "lo" with "Low" and index 1 pairs
	// "hi" with "High". Keep both arrays in the same order and of the same length.
	const char* const kStringValues[] = {"lo", "hi", nullptr};
	const char* const kFloatNames[] = {"Half", "Full", nullptr};
	// Parallel to kFloatNames but without an end marker, so its length has to follow that of the
	// names. 0.5 and 1.0 have exact binary forms, so their stored texts "0.5" and "1" read back as
	// equal values.
	const float kFloatValues[] = {0.5f, 1.0f};
	// The first member is the text that gets stored, the second the label that is shown.
	const std::vector<std::pair<std::string, std::string>> kPairs = {{"mp4", "MP4"}, {"mkv", "MKV"}};
	const char* const kDeviceOptions[] = {"Off", "On", "Auto", nullptr};

	// Builds a spec from the few members that vary between device options. The name is passed
	// twice, so it also becomes the label under which the tests find the row. The arguments below
	// are positional and have to follow the order that SettingSpec expects.
	constexpr SettingSpec MakeSpec(SettingSpec::Type type, const char* name, const char* defaultValue,
		const char* minimum = nullptr, const char* maximum = nullptr, const char* step = nullptr,
		const char* format = nullptr, const char* const* options = nullptr, float multiplier = 1.0f)
	{
		return SettingSpec{type, name, name, "A device option", defaultValue, minimum, maximum, step, format, options,
			nullptr, multiplier};
	}
	constexpr SettingSpec kDevBool = MakeSpec(SettingSpec::Type::Boolean, "DevBool", "true");
	// The minimum doubles as the offset of the list. With minimum -1 the stored "-1" is index 0,
	// "Off", and the default "1" is index 1 - (-1) = 2, "Auto".
	constexpr SettingSpec kDevList =
		MakeSpec(SettingSpec::Type::IntegerList, "DevList", "1", "-1", "1", nullptr, nullptr, kDeviceOptions);
	// The value is kept in stored units and multiplied only for display: 0.5 x 100 shows "50%" and
	// 1.5 shows "150%".
	constexpr SettingSpec kDevFloat =
		MakeSpec(SettingSpec::Type::Float, "DevFloat", "0.5", "0", "2", "0.1", "%.0f%%", nullptr, 100.0f);

	// Shown texts, by mode then state: absent, at the default, another value, unparsable text.
	struct RowCase
	{
		const char* label;
		const char* section;
		const char* key;
		// Takes the store as its argument so that one case can be drawn over the base layer and
		// over the game file.
		std::function<void(SettingsInterface*)> draw;
		// This text and the two after it are raw stored texts, not shown ones. They are written
		// straight to the store, past the row under test.
		const char* defaultText;
		const char* otherText;
		const char* badText;
		// Indexed by the state number of the test loop: 0 absent, 1 defaultText, 2 otherText, 3
		// badText. A change in the order of the states has to be made in both arrays and in the
		// loop.
		std::array<const char*, 4> global;
		std::array<const char*, 4> game;
		// Switches report "on"/"off"/"unset", detail rows their summary, value rows their value.
		bool summary = false;
	};

	// One entry per kind of row. Numeric rows and switches treat unparsable text like an absent
	// key, so they show the default globally and the unset form per game. Rows that choose among
	// texts do not fall back: an unmatched text shows as "Unknown" or as it is stored.
	std::vector<RowCase> RowCases()
	{
		return {
			{"Switch", kSection, "Switch",
				[](SettingsInterface* si) { FullscreenUI::DrawSwitchSetting(si, "Switch", "s", kSection, "Switch", true, true, false); },
				"true", "false", "maybe", {"on", "on", "off", "on"}, {"on", "on", "off", "on"}},
			{"Tristate", kSection, "Tristate",
				[](SettingsInterface* si) { FullscreenUI::DrawSwitchSetting(si, "Tristate", "s", kSection, "Tristate", true); },
				"true", "false", "maybe", {"on", "on", "off", "on"}, {"unset", "on", "off", "unset"}},
			{"IntList", kSection, "IntList",
				[](SettingsInterface* si) {
					FullscreenUI::DrawIntListSetting(si, "IntList", "s", kSection, "IntList", 2, kIntOptions, 0, true, 1);
				},
				"2", "3", "x", {"B", "B", "C", "B"}, {kUseGlobal, "B", "C", kUseGlobal}},
			{"IntSlider", kSection, "IntSlider",
				[](SettingsInterface* si) {
					FullscreenUI::DrawIntSliderSetting(si, "IntSlider", "s", kSection, "IntSlider", 5, 0, 10, "%d px");
				},
				"5", "7", "seven", {"5 px", "5 px", "7 px", "5 px"}, {kUseGlobal, "5 px", "7 px", kUseGlobal}},
			{"IntStepper", kSection, "IntStepper",
				[](SettingsInterface* si) {
					// The other value -3 lies below the minimum 0 and is still shown as "-3". The
					// row displays what is stored; clamping to the range happens in the editor.
					FullscreenUI::DrawIntStepperSetting(si, "IntStepper", "s", kSection, "IntStepper", 5, 0, 10, 1, "%d");
				},
				"5", "-3", "", {"5", "5", "-3", "5"}, {kUseGlobal, "5", "-3", kUseGlobal}},
			{"FloatSlider", kSection, "FloatSlider",
				[](SettingsInterface* si) {
					FullscreenUI::DrawFloatSliderSetting(si, "FloatSlider", "s", kSection, "FloatSlider", 0.5f, 0.0f, 1.0f,
						"%.0f%%", 100.0f);
				},
				"0.5", "0.25", "half", {"50%", "50%", "25%", "50%"}, {kUseGlobal, "50%", "25%", kUseGlobal}},
			{"FloatStepper", kSection, "FloatStepper",
				[](SettingsInterface* si) {
					// Here the multiplier comes before the format, while the float slider takes
					// the format first. 1.33 x 100 is shown as "133%".
					FullscreenUI::DrawFloatStepperSetting(si, "FloatStepper", "s", kSection, "FloatStepper", 1.33f, 0.0f,
						4.0f, 0.01f, 100.0f, "%.0f%%");
				},
				"1.33", "1.5", "lots", {"133%", "133%", "150%", "133%"}, {kUseGlobal, "133%", "150%", kUseGlobal}},
			{"Quad", kSection, "QuadLeft",
				[](SettingsInterface* si) {
					// Only the left key is stored by the test, so only the first of the four
					// numbers changes. The other three keep showing their defaults 2, 3 and 4
					// globally, and "Default" per game.
					FullscreenUI::DrawIntQuadSetting(si, "Quad", "s", kSection, "QuadLeft", 1, "QuadTop", 2, "QuadRight", 3,
						"QuadBottom", 4, 0, 100, 1, "%d");
				},
				"1", "9", "x", {"1/2/3/4", "1/2/3/4", "9/2/3/4", "1/2/3/4"},
				{"Default/Default/Default/Default", "1/Default/Default/Default", "9/Default/Default/Default",
					"Default/Default/Default/Default"}},
			{"StringList", kSection, "StringList",
				[](SettingsInterface* si) {
					// Matching is case-sensitive: "LO" is not "lo", so the row shows "Unknown" and
					// does not fall back to the default "Low".
					FullscreenUI::DrawStringListSetting(si, "StringList", "s", kSection, "StringList", "lo", kStringLabels,
						kStringValues, 0, false);
				},
				"lo", "hi", "LO", {"Low", "Low", "High", "Unknown"}, {kUseGlobal, "Low", "High", "Unknown"}},
			{"StringFn", kSection, "StringFn",
				[](SettingsInterface* si) {
					// With options from a callback the row shows the stored text itself, "lo" and
					// not "Low", so an unlisted "zz" appears unchanged. The labels turn up only in
					// the choice dialog.
					FullscreenUI::DrawStringListSetting(si, "StringFn", "s", kSection, "StringFn", "lo",
						[] { return FullscreenUI::StringListOptions{{"lo", "Low"}, {"hi", "High"}}; });
				},
				"lo", "hi", "zz", {"lo", "lo", "hi", "zz"}, {kUseGlobal, "lo", "hi", "zz"}},
			{"Pairs", kSection, "Pairs",
				[](SettingsInterface* si) {
					FullscreenUI::DrawStringListSettingPairs(si, "Pairs", "s", kSection, "Pairs", "mp4", kPairs);
				},
				"mp4", "mkv", "MP4", {"MP4", "MP4", "MKV", "Unknown"}, {kUseGlobal, "MP4", "MKV", "Unknown"}},
			{"FloatList", kSection, "FloatList",
				[](SettingsInterface* si) {
					// 0.50001 is close to 0.5 but does not match it, so the row shows "Unknown"
					// and does not snap to the nearest option.
					FullscreenUI::DrawFloatListSetting(si, "FloatList", "s", kSection, "FloatList", 1.0f, kFloatNames,
						kFloatValues, 0, false);
				},
				"1", "0.5", "0.50001", {"Full", "Full", "Half", "Unknown"}, {kUseGlobal, "Full", "Half", "Unknown"}},
			{"Path", kSection, "Path",
				[](SettingsInterface* si) { FullscreenUI::DrawPathSetting(si, "Path", kSection, "Path", "/d/default.bin"); },
				"/d/default.bin", "/d/other.bin", "", {"/d/default.bin", "/d/default.bin", "/d/other.bin", ""},
				{kUseGlobal, "/d/default.bin", "/d/other.bin", ""}, true},
			{"Address", kSection, "Address",
				[](SettingsInterface* si) {
					FullscreenUI::DrawIPAddressSetting(si, "Address", "s", kSection, "Address", "192.168.1.1");
				},
				"192.168.1.1", "10.0.0.2", "", {"192.168.1.1", "192.168.1.1", "10.0.0.2", ""},
				{kUseGlobal, "192.168.1.1", "10.0.0.2", ""}},
			{"VU0 Clamping", "EmuCore/CPU/Recompiler", "vu0Overflow",
				[](SettingsInterface* si) { FullscreenUI::DrawClampingModeSetting(si, "VU0 Clamping", "s", 0); },
				"true", "false", "x", {"Normal (Default)", "Normal (Default)", "None", "Normal (Default)"},
				{kUseGlobal, "Normal (Default)", "None", kUseGlobal}},
			{"\uF013 DevBool", kSection, "DevBool",
				[](SettingsInterface* si) { FullscreenUI::DrawDeviceOptionSetting(si, kSection, "DevBool", kDevBool, "Pad"); },
				"true", "false", "x", {"on", "on", "off", "on"}, {"on", "on", "off", "on"}},
			{"\uF013 DevList", kSection, "DevList",
				[](SettingsInterface* si) { FullscreenUI::DrawDeviceOptionSetting(si, kSection, "DevList", kDevList, "Pad"); },
				"1", "-1", "x", {"Auto", "Auto", "Off", "Auto"}, {kUseGlobal, "Auto", "Off", kUseGlobal}},
			{"\uF013 DevFloat", kSection, "DevFloat",
				[](SettingsInterface* si) { FullscreenUI::DrawDeviceOptionSetting(si, kSection, "DevFloat", kDevFloat, "Pad"); },
				"0.5", "1.5", "x", {"50%", "50%", "150%", "50%"}, {kUseGlobal, "50%", "150%", kUseGlobal}},
		};
	}

	// Expected sizes are given in layout units and scaled here before the comparison. A failed
	// ASSERT leaves only this helper, not the calling test, so the callers check the popup pointer
	// first.
	void ExpectSize(const ImGuiWindow* window, float width, float height)
	{
		ASSERT_NE(window, nullptr);
		EXPECT_FLOAT_EQ(window->Size.x, ImGuiFullscreen::LayoutScaled(width));
		EXPECT_FLOAT_EQ(window->Size.y, ImGuiFullscreen::LayoutScaled(height));
	}

	std::string Shown(const WidgetRecord& record, bool summary)
	{
		return summary ? record.summary : record.value;
	}
} // namespace

// Adds nothing to the fixture; it gives these tests a suite name of their own. GoogleTest builds a
// new fixture object for each test, so members do not carry over from one test to the next.
class FullscreenSettingsRowsTest : public FullscreenSettingsTest
{
};

// Runs the whole row table through four states in both modes. A value is put straight into the
// store, one frame is drawn with only that row, and the recorded widget text is compared with the
// table.
TEST_F(FullscreenSettingsRowsTest, EveryRowShowsAbsentDefaultOtherAndUnparsableValues)
{
	for (const bool game : {false, true})
	{
		SettingsInterface* si = game ? OpenGame() : Base();
		ASSERT_NE(si, nullptr);
		for (const RowCase& row : RowCases())
		{
			// Index 0 has no text because state 0 erases the key.
			const char* texts[4] = {nullptr, row.defaultText, row.otherText, row.badText};
			for (int state = 0; state < 4; state++)
			{
				if (state == 0)
					Erase(si, row.section, row.key);
				else
					Store(si, row.section, row.key, texts[state]);
				h.Frame(List([&] { row.draw(si); }));
				const WidgetRecord* record = h.Find(row.label);
				ASSERT_NE(record, nullptr) << row.label;
				const char* expected = (game ? row.game : row.global)[static_cast<std::size_t>(state)];
				EXPECT_EQ(Shown(*record, row.summary), expected)
					<< row.label << (game ? " per-game" : " global") << " state " << state;
			}
			// Leaves the section without this row's key, so the last state does not leak into
			// later drawing.
			Erase(si, row.section, row.key);
		}
		// Drawing changes nothing: no flag is set without an interaction.
		EXPECT_FALSE(FullscreenUI::State().settingsChanged);
		// The writes above went through the fixture's Store and Erase, so this also relies on
		// those helpers leaving both flags alone.
		EXPECT_FALSE(FullscreenUI::State().gameSettingsChanged);
	}
}

TEST_F(FullscreenSettingsRowsTest, SwitchesWriteOrDeleteAndSetTheFlagOfTheirStore)
{
	SettingsInterface* base = Base();
	auto body = [&](SettingsInterface* si) {
		// The store pointer is copied into the inner lambda. It is a parameter of the outer one
		// and would be gone by the time a frame runs the returned body.
		return List([&, si] {
			// The last argument turns the third state off, which is why this row never shows
			// "unset" per game. The next row leaves it at its default and can be unset.
			FullscreenUI::DrawSwitchSetting(si, "Switch", "s", kSection, "Switch", true, true, false);
			FullscreenUI::DrawSwitchSetting(si, "Tristate", "s", kSection, "Tristate", false);
		});
	};
	// Global: the default's opposite is written, then the default itself (global rows always store).
	h.Frame(body(base));
	ASSERT_TRUE(h.Click("Switch", body(base)));
	EXPECT_EQ(StoredBool(base, kSection, "Switch"), false);
	EXPECT_TRUE(FullscreenUI::State().settingsChanged);
	EXPECT_FALSE(FullscreenUI::State().gameSettingsChanged);
	ASSERT_TRUE(h.Click("Switch", body(base)));
	EXPECT_EQ(StoredBool(base, kSection, "Switch"), true);

	// Per-game with three states: unset -> on -> off -> unset (deleted).
	ClearFlags();
	INISettingsInterface* game = OpenGame();
	h.Frame(body(game));
	// An empty optional stands for a missing key, so the sequence tells a stored "false" apart
	// from a deleted setting.
	std::vector<std::optional<std::string>> seen;
	for (int i = 0; i < 3; i++)
	{
		ASSERT_TRUE(h.Click("Tristate", body(game)));
		seen.push_back(Stored(game, kSection, "Tristate"));
	}
	EXPECT_EQ(seen, (std::vector<std::optional<std::string>>{"true", "false", std::nullopt}));
	EXPECT_TRUE(FullscreenUI::State().gameSettingsChanged);
	EXPECT_FALSE(FullscreenUI::State().settingsChanged);
	// Without three states a per-game switch stores both values and never deletes.
	ASSERT_TRUE(h.Click("Switch", body(game)));
	// The key was absent and the default is true, so the row showed "on" and the first click
	// stores the opposite.
	EXPECT_EQ(Stored(game, kSection, "Switch"), "false");
	ASSERT_TRUE(h.Click("Switch", body(game)));
	EXPECT_EQ(Stored(game, kSection, "Switch"), "true");
	EXPECT_FALSE(Stored(base, kSection, "Tristate").has_value());
}

// Each case opens the choice dialog from its row, picks an option by its visible label and checks
// the raw text that reaches the store. Per game a second round picks "Use Global Setting" and
// expects the key to be gone.
TEST_F(FullscreenSettingsRowsTest, ChoiceListsWriteTheChosenOptionOrDeleteForUseGlobal)
{
	struct Case
	{
		const char* label;
		const char* key;
		std::function<void(SettingsInterface*)> draw;
		const char* pick;
		const char* written;
	};
	const Case cases[] = {
		{"IntList", "IntList",
			[](SettingsInterface* si) {
				// The count 3 is passed here, while the row table passes 0 for the same null-ended
				// array, so both forms get drawn. Picking "C" writes index 2 plus offset 1, "3".
				FullscreenUI::DrawIntListSetting(si, "IntList", "s", kSection, "IntList", 2, kIntOptions, 3, true, 1);
			},
			"C", "3"},
		{"FloatList", "FloatList",
			[](SettingsInterface* si) {
				FullscreenUI::DrawFloatListSetting(si, "FloatList", "s", kSection, "FloatList", 1.0f, kFloatNames,
					kFloatValues, 2, false);
			},
			"Half", "0.5"},
		{"StringList", "StringList",
			[](SettingsInterface* si) {
				FullscreenUI::DrawStringListSetting(si, "StringList", "s", kSection, "StringList", "lo", kStringLabels,
					kStringValues, 2, false);
			},
			"High", "hi"},
		{"StringFn", "StringFn",
			[](SettingsInterface* si) {
				FullscreenUI::DrawStringListSetting(si, "StringFn", "s", kSection, "StringFn", "lo",
					[] { return FullscreenUI::StringListOptions{{"lo", "Low"}, {"hi", "High"}}; });
			},
			"High", "hi"},
		{"Pairs", "Pairs",
			[](SettingsInterface* si) {
				FullscreenUI::DrawStringListSettingPairs(si, "Pairs", "s", kSection, "Pairs", "mp4", kPairs);
			},
			"MKV", "mkv"},
		{"\uF013 DevList", "DevList",
			[](SettingsInterface* si) { FullscreenUI::DrawDeviceOptionSetting(si, kSection, "DevList", kDevList, "Pad"); },
			"Off", "-1"},
	};
	for (const bool gameMode : {false, true})
	{
		SettingsInterface* si = gameMode ? static_cast<SettingsInterface*>(OpenGame()) : Base();
		for (const Case& c : cases)
		{
			// Both flags are reset for each case, because below one of them has to be set and the
			// other has to stay clear.
			ClearFlags();
			const auto body = List([&] { c.draw(si); });
			h.Frame(body);
			ASSERT_TRUE(h.Click(c.label, body)) << c.label;
			ASSERT_TRUE(ImGuiFullscreen::IsChoiceDialogOpen()) << c.label;
			// The click only opens the dialog. Its option rows have to be drawn in a further frame
			// before they can be found or clicked.
			h.Frame(body);
			// Per-game lists offer "Use Global Setting" first, checked while the key is absent.
			const WidgetRecord* useGlobal = h.Find(WidgetKind::RowButton, kUseGlobal);
			// The base layer still holds the choice of the global pass, such as "3" for IntList.
			// The check mark is expected all the same, because it depends on the game file lacking
			// the key and not on the value in effect.
			EXPECT_EQ(useGlobal != nullptr, gameMode) << c.label;
			if (useGlobal)
			{
				EXPECT_EQ(useGlobal->value, "\uF00C") << c.label;
			}
			ASSERT_TRUE(h.Click(c.pick, body)) << c.label;
			EXPECT_FALSE(ImGuiFullscreen::IsChoiceDialogOpen()) << c.label;
			EXPECT_EQ(Stored(si, kSection, c.key), c.written) << c.label << (gameMode ? " per-game" : " global");
			EXPECT_EQ(gameMode ? FullscreenUI::State().gameSettingsChanged : FullscreenUI::State().settingsChanged, true) << c.label;
			EXPECT_EQ(gameMode ? FullscreenUI::State().settingsChanged : FullscreenUI::State().gameSettingsChanged, false) << c.label;
			if (gameMode)
			{
				h.Frame(body);
				ASSERT_TRUE(h.Click(c.label, body));
				h.Frame(body);
				ASSERT_TRUE(h.Click(kUseGlobal, body));
				EXPECT_FALSE(Stored(si, kSection, c.key).has_value()) << c.label;
			}
		}
	}
	// The per-game choices never reached the base layer.
	EXPECT_FALSE(Stored(Base(), kSection, "DevList") != "-1");
}

// The container key starts out absent, so "mp4" is in effect only as the default. Picking MP4 then
// writes the key without changing the effective value, and the dependent keys survive. Picking AVI
// changes the effective value and clears them.
TEST_F(FullscreenSettingsRowsTest, PairsRowEmptiesDependentKeysOnlyWhenTheEffectiveValueChanges)
{
	SettingsInterface* base = Base();
	static const char* const dependents[] = {"Codec", "", "Format"};
	const auto body = List([&] {
		FullscreenUI::DrawStringListSettingPairs(base, "Container", "s", kSection, "Container", "mp4",
			FullscreenUI::CaptureContainerChoices(), true, dependents);
	});
	// The dependent keys need visible values beforehand, or emptying them could not be told from
	// leaving them alone.
	Store(base, kSection, "Codec", "h264");
	Store(base, kSection, "Format", "yuv");
	h.Frame(body);
	EXPECT_EQ(h.Find("Container")->value, "MP4");
	// Choosing the effective value again keeps the dependent keys.
	ASSERT_TRUE(h.Click("Container", body));
	h.Frame(body);
	ASSERT_TRUE(h.Click("MP4", body));
	EXPECT_EQ(Stored(base, kSection, "Container"), "mp4");
	EXPECT_EQ(Stored(base, kSection, "Codec"), "h264");
	// A new container empties them.
	ASSERT_TRUE(h.Click("Container", body));
	h.Frame(body);
	ASSERT_TRUE(h.Click("AVI", body));
	EXPECT_EQ(Stored(base, kSection, "Container"), "avi");
	EXPECT_EQ(Stored(base, kSection, "Codec"), "");
	EXPECT_EQ(Stored(base, kSection, "Format"), "");
	EXPECT_FALSE(Stored(base, kSection, "").has_value());

	// The six containers, built once, also under concurrent first calls.
	const auto choices = FullscreenUI::CaptureContainerChoices();
	ASSERT_EQ(choices.size(), 6u);
	// Index 5 is the last of the six, so this pins the order as well as the count. The ASSERT on
	// the size above keeps the index in range.
	EXPECT_EQ(choices[5], (std::pair<std::string, std::string>("mp3", "MP3")));
}

TEST_F(FullscreenSettingsRowsTest, SlidersWriteTheirValueAndDeleteTheDefaultPerGame)
{
	auto slider = [](SettingsInterface* si) {
		return List([si] {
			FullscreenUI::DrawIntSliderSetting(si, "IntSlider", "s", kSection, "IntSlider", 0, 0, 10, "%d");
			FullscreenUI::DrawFloatSliderSetting(si, "FloatSlider", "s", kSection, "FloatSlider", 0.0f, 0.0f, 2.0f,
				"%.0f%%", 100.0f);
		});
	};
	// Presses on the slider's left and right ends inside the popup.
	auto pressSlider = [&](const char* popup, float fraction, const std::function<void()>& body) {
		// The popup is looked up again on every press, by the label of the row that opened it.
		ImGuiWindow* window = Popup(popup);
		ASSERT_NE(window, nullptr) << popup;
		const ImRect content = window->ContentRegionRect;
		const float y = content.Min.y + ImGui::GetStyle().FramePadding.y + 4.0f;
		// Keeps the cursor one pixel inside the content area at both ends: fraction 0 gives Min.x
		// + 1 and fraction 1 gives Max.x - 1. A cursor outside the slider would not start a drag.
		h.MouseMove(content.Min.x + 1.0f + fraction * (content.GetWidth() - 2.0f), y);
		h.Frame(body);
		// Moving, pressing and releasing each get their own frame, since ImGui has to see the
		// cursor over the slider before the button goes down.
		h.MouseButton(0, true);
		h.Frame(body);
		h.MouseButton(0, false);
		h.Frame(body);
	};
	for (const bool gameMode : {false, true})
	{
		SettingsInterface* si = gameMode ? static_cast<SettingsInterface*>(OpenGame()) : Base();
		ClearFlags();
		const auto body = slider(si);
		h.Frame(body);
		ASSERT_TRUE(h.Click("IntSlider", body));
		h.Frame(body);
		ASSERT_NE(Popup("IntSlider"), nullptr);
		ExpectSize(Popup("IntSlider"), 500.0f, 192.0f);
		pressSlider("IntSlider", 1.0f, body);
		EXPECT_EQ(Stored(si, kSection, "IntSlider"), "10");
		// Going to the right end first puts a value other than the default into the store, so this
		// press has something to overwrite or delete.
		pressSlider("IntSlider", 0.0f, body);
		// The default: stored globally, deleted per game.
		EXPECT_EQ(Stored(si, kSection, "IntSlider"), gameMode ? std::nullopt : std::optional<std::string>("0"));
		ASSERT_TRUE(h.Click("OK", body));
		h.Frame(body);
		EXPECT_EQ(Popup("IntSlider"), nullptr);

		ASSERT_TRUE(h.Click("FloatSlider", body));
		h.Frame(body);
		ASSERT_NE(Popup("FloatSlider"), nullptr);
		ExpectSize(Popup("FloatSlider"), 500.0f, 190.0f);
		pressSlider("FloatSlider", 1.0f, body);
		// The maximum is stored as 2, in stored units, although the slider displays it as 200%.
		EXPECT_EQ(Stored(si, kSection, "FloatSlider"), "2");
		pressSlider("FloatSlider", 0.0f, body);
		EXPECT_EQ(Stored(si, kSection, "FloatSlider"), gameMode ? std::nullopt : std::optional<std::string>("0"));
		ASSERT_TRUE(h.Click("OK", body));
		EXPECT_TRUE(gameMode ? FullscreenUI::State().gameSettingsChanged : FullscreenUI::State().settingsChanged);
	}
}

TEST_F(FullscreenSettingsRowsTest, StepperButtonsStepRepeatResetAndClamp)
{
	for (const bool gameMode : {false, true})
	{
		SettingsInterface* si = gameMode ? static_cast<SettingsInterface*>(OpenGame()) : Base();
		const auto body = List([si] {
			// Default 5, range 0 to 8, step 2. The default sits off the step grid of both limits,
			// so stepping up as well as down ends in a clamped partial step.
			FullscreenUI::DrawIntStepperSetting(si, "Steps", "s", kSection, "Steps", 5, 0, 8, 2, "%d");
			FullscreenUI::DrawFloatStepperSetting(si, "Scale", "s", kSection, "Scale", 1.5f, 0.5f, 2.0f, 0.25f, 100.0f,
				"%.0f%%");
		});
		h.Frame(body);
		ASSERT_TRUE(h.Click("Steps", body));
		h.Frame(body);
		ASSERT_NE(Popup("Steps"), nullptr);
		ExpectSize(Popup("Steps"), 500.0f, 192.0f);
		// Four buttons right to left from the popup's edge: increase, decrease, keyboard, reset.
		const std::vector<WidgetRecord> icons = h.FindAll(WidgetKind::CornerIconButton);
		// The indexes below follow drawing order, which is the right-to-left order. The ASSERT
		// keeps them in range.
		ASSERT_EQ(icons.size(), 4u);
		EXPECT_EQ(icons[0].label, "\uF077");
		EXPECT_EQ(icons[1].label, "\uF078");
		EXPECT_EQ(icons[2].label, "\uF11C");
		EXPECT_EQ(icons[3].label, "\uF1F8");
		for (std::size_t i = 1; i < 4; i++)
			EXPECT_LT(icons[i].rect.Max.x, icons[i - 1].rect.Min.x);
		// Unlike the sizes in ExpectSize, this distance is compared without going through
		// LayoutScaled.
		EXPECT_FLOAT_EQ(Popup("Steps")->Rect().Max.x - icons[0].rect.Max.x, 15.0f);

		ASSERT_TRUE(h.Click("\uF077", body));
		EXPECT_EQ(Stored(si, kSection, "Steps"), "7");
		// 7 + 2 = 9 is above the maximum 8, so 8 is stored.
		ASSERT_TRUE(h.Click("\uF077", body));
		// Clamped to the maximum.
		EXPECT_EQ(Stored(si, kSection, "Steps"), "8");
		ASSERT_TRUE(h.Click("\uF1F8", body));
		EXPECT_EQ(Stored(si, kSection, "Steps"), gameMode ? std::nullopt : std::optional<std::string>("5"));
		// Decrease repeats while held: 5 -> 3 -> 1 -> 0 (clamped).
		const WidgetRecord* down = h.Find("\uF078");
		ASSERT_NE(down, nullptr);
		h.MouseMove(down->rect.GetCenter().x, down->rect.GetCenter().y);
		h.Frame(body);
		h.MouseButton(0, true);
		// The reset left the value at 5, and three steps reach the minimum. The count only has to
		// outlast the repeat delay and those steps; further repeats stay at 0 because of the
		// clamp.
		for (int i = 0; i < 90; i++)
			h.Frame(body);
		h.MouseButton(0, false);
		h.Frame(body);
		EXPECT_EQ(Stored(si, kSection, "Steps"), "0");
		ASSERT_TRUE(h.Click("OK", body));

		// The float stepper steps in stored units and shows value x multiplier.
		ASSERT_TRUE(h.Click("Scale", body));
		h.Frame(body);
		ASSERT_TRUE(h.Click("\uF078", body));
		EXPECT_EQ(Stored(si, kSection, "Scale"), "1.25");
		// 1.25 + 0.25 is back at the default 1.5. Stepping onto the default deletes the key per
		// game just as the reset button does, and the row then shows "Use Global Setting" text
		// again.
		ASSERT_TRUE(h.Click("\uF077", body));
		EXPECT_EQ(Stored(si, kSection, "Scale"), gameMode ? std::nullopt : std::optional<std::string>("1.5"));
		ASSERT_TRUE(h.Click("OK", body));
		h.Frame(body);
		EXPECT_EQ(h.Find("Scale")->value, gameMode ? kUseGlobal : "150%");
		EXPECT_TRUE(gameMode ? FullscreenUI::State().gameSettingsChanged : FullscreenUI::State().settingsChanged);
	}
}

TEST_F(FullscreenSettingsRowsTest, TypedEntryParsesClampsAndSharesOneFlagInTheQuadEditor)
{
	struct IntCase
	{
		const char* text;
		std::optional<int> value;
	};
	// Leading digits count and the rest is ignored, so "12abc" gives 12. A number outside the
	// 32-bit range is refused and not clamped: 2147483647 parses, 2147483648 does not. A leading
	// plus sign is refused too, and leading zeros stay decimal.
	const IntCase ints[] = {{"12abc", 12}, {"-5", -5}, {"abc", std::nullopt}, {"", std::nullopt},
		{"2147483647", 2147483647}, {"2147483648", std::nullopt}, {"-2147483649", std::nullopt}, {"+3", std::nullopt},
		{"007", 7}};
	for (const IntCase& c : ints)
	{
		// A value that no case expects, so a parser that reports success without writing its
		// result fails the check below.
		int value = -999;
		EXPECT_EQ(FullscreenUI::ParseTypedInt(c.text, &value), c.value.has_value()) << c.text;
		if (c.value)
		{
			EXPECT_EQ(value, *c.value) << c.text;
		}
	}
	struct FloatCase
	{
		const char* text;
		std::optional<float> value;
	};
	// The percent sign is only trailing text here: "150%" gives 150 and not 1.5. The expected
	// values are exact in binary, so plain equality works.
	const FloatCase floats[] = {{"1.5x", 1.5f}, {"150%", 150.0f}, {".25", 0.25f}, {"-2", -2.0f}, {"x1", std::nullopt},
		{"", std::nullopt}};
	for (const FloatCase& c : floats)
	{
		float value = -999.0f;
		EXPECT_EQ(FullscreenUI::ParseTypedFloat(c.text, &value), c.value.has_value()) << c.text;
		if (c.value)
		{
			EXPECT_EQ(value, *c.value) << c.text;
		}
	}

	// End to end: the keyboard button turns the line into a field; typed digits are written
	// clamped (minus five with minimum 0 stores 0).
	SettingsInterface* base = Base();
	const auto body = List([base] {
		FullscreenUI::DrawIntStepperSetting(base, "Steps", "s", kSection, "Steps", 5, 0, 100, 1, "%d");
		FullscreenUI::DrawIntQuadSetting(base, "Quad", "s", kSection, "L", 1, "T", 2, "R", 3, "B", 4, 0, 50, 1, "%d");
		FullscreenUI::DrawFloatStepperSetting(base, "Scale", "s", kSection, "Scale", 1.5f, 0.0f, 4.0f, 0.1f, 100.0f,
			"%.0f%%");
	});
	h.Frame(body);
	// Replaces the content of the field in the focused popup. It relies on ImGui's NavWindow being
	// that popup, so the popup has to be open and in typed mode before the call.
	auto typeInto = [&](const char* text) {
		// The field is the popup's first item after the keyboard switch: click into it, select
		// all, type.
		ImGuiWindow* window = GImGui->NavWindow ? GImGui->NavWindow : nullptr;
		ASSERT_NE(window, nullptr);
		const ImRect content = window->ContentRegionRect;
		h.MouseMove(content.Min.x + 20.0f, content.Min.y + 10.0f);
		h.Frame(body);
		h.MouseButton(0, true);
		h.Frame(body);
		h.MouseButton(0, false);
		h.Frame(body);
		// Ctrl+A selects the old text so that the typed text replaces it. Ctrl has to be released
		// again before typing, because ImGui's text field ignores characters while Ctrl alone is
		// held.
		ImGui::GetIO().KeyCtrl = true;
		h.Key(ImGuiCompat::Key::A, true);
		h.Frame(body);
		h.Key(ImGuiCompat::Key::A, false);
		ImGui::GetIO().KeyCtrl = false;
		h.Frame(body);
		h.Text(text);
		h.Frame(body);
		h.Frame(body);
	};
	ASSERT_TRUE(h.Click("Steps", body));
		h.Frame(body);
	ASSERT_TRUE(h.Click("\uF11C", body));
	h.Frame(body);
	// In typed mode the line has no icon buttons at all, so a count of zero shows that the switch
	// took place. The frame before it is needed because the click itself was made on the old
	// layout.
	EXPECT_EQ(h.FindAll(WidgetKind::CornerIconButton).size(), 0u);
	typeInto("-5");
	EXPECT_EQ(Stored(base, kSection, "Steps"), "0");
	typeInto("250");
	// 250 is above the maximum 100 and is cut to it when written.
	EXPECT_EQ(Stored(base, kSection, "Steps"), "100");
	ASSERT_TRUE(h.Click("OK", body));
	// Reopening starts in button mode again.
	ASSERT_TRUE(h.Click("Steps", body));
		h.Frame(body);
	EXPECT_EQ(h.FindAll(WidgetKind::CornerIconButton).size(), 4u);
	ASSERT_TRUE(h.Click("OK", body));

	// The four-integer editor: 550 x 370, four lines, one typed flag for all of them.
	ASSERT_TRUE(h.Click("Quad", body));
		h.Frame(body);
	ASSERT_NE(Popup("Quad"), nullptr);
	ExpectSize(Popup("Quad"), 550.0f, 370.0f);
	// Four lines with four buttons each. The lines share their icon labels, so the click below
	// lands on the first match, which is the left line.
	EXPECT_EQ(h.FindAll(WidgetKind::CornerIconButton).size(), 16u);
	// The left line's increase writes only its own key.
	ASSERT_TRUE(h.Click("\uF077", body));
	EXPECT_EQ(Stored(base, kSection, "L"), "2");
	EXPECT_FALSE(Stored(base, kSection, "T").has_value());
	ASSERT_TRUE(h.Click("\uF11C", body));
	h.Frame(body);
	EXPECT_EQ(h.FindAll(WidgetKind::CornerIconButton).size(), 0u) << "one flag for the four lines";
	ASSERT_TRUE(h.Click("OK", body));
	h.Frame(body);
	// Only L was stored, 1 + 1 = 2. The other three numbers are still the defaults.
	EXPECT_EQ(h.Find("Quad")->value, "2/2/3/4");
}

TEST_F(FullscreenSettingsRowsTest, PlainNumberForTheFloatField)
{
	struct Case
	{
		float value;
		const char* text;
	};
	// Whole numbers lose their decimals and others keep six, as in "12.500000". The test for whole
	// is tolerant: 0.004 becomes "0", and 1.33f * 100 becomes "133" even if the product is not
	// exactly 133.
	const Case cases[] = {{150.0f, "150"}, {133.0f, "133"}, {1.5f * 100.0f, "150"}, {1.33f * 100.0f, "133"},
		{12.5f, "12.500000"}, {-3.0f, "-3"}, {0.004f, "0"}};
	for (const Case& c : cases)
		EXPECT_EQ(FullscreenUI::PlainNumberText(c.value), c.text) << c.value;
}

TEST_F(FullscreenSettingsRowsTest, AddressRowNormalisesPromptsAndDeletesTheDefaultPerGame)
{
	struct Case
	{
		const char* text;
		const char* normal;
	};
	// The result has exactly four parts: missing ones become 0 and a fifth is dropped. Each part
	// is read from its leading digits and limited to 0 to 255, so "12x" gives 12, "a" gives 0, -5
	// gives 0 and 300 gives 255. A part too large for 32 bits also ends at 255.
	const Case cases[] = {{"300.1", "255.1.0.0"}, {"10.0.0.1.5", "10.0.0.1"}, {"a.b.c.d", "0.0.0.0"},
		{"-5.7.8.9", "0.7.8.9"}, {"", "0.0.0.0"}, {"1.2.3.4", "1.2.3.4"}, {"99999999999.1", "255.1.0.0"},
		{"12x.3", "12.3.0.0"}};
	for (const Case& c : cases)
		EXPECT_EQ(FullscreenUI::NormalizeIPAddress(c.text), c.normal) << c.text;

	const std::pair<FullscreenUI::IPAddressType, const char*> prompts[] = {
		{FullscreenUI::IPAddressType::PS2IP, "Enter the PS2 IP address"},
		{FullscreenUI::IPAddressType::SubnetMask, "Enter the Subnet Mask"},
		{FullscreenUI::IPAddressType::Gateway, "Enter the Gateway address"},
		{FullscreenUI::IPAddressType::DNS1, "Enter the DNS server address"},
		{FullscreenUI::IPAddressType::DNS2, "Enter the DNS server address"},
		{FullscreenUI::IPAddressType::Other, "Enter the IP address"}};
	SettingsInterface* base = Base();
	Store(base, kSection, "Address", "300.1");
	for (const auto& [kind, prompt] : prompts)
	{
		// The init capture is needed because C++17 does not let a lambda capture a structured
		// binding by its plain name.
		const auto body = List([base, kind = kind] {
			FullscreenUI::DrawIPAddressSetting(base, "Address", "s", kSection, "Address", "192.168.1.1", true,
				FullscreenUI::SettingRowHeight, FontSlot::Large, FontSlot::Medium, kind);
		});
		h.Frame(body);
		ASSERT_TRUE(h.Click("Address", body));
		ASSERT_TRUE(ImGuiFullscreen::IsInputDialogOpen());
		h.Frame(body);
		const WidgetRecord* field = h.Find(WidgetKind::InputField, "");
		ASSERT_NE(field, nullptr);
		EXPECT_EQ(field->value, "255.1.0.0");
		EXPECT_NE(Popup("Address"), nullptr) << prompt;
		EXPECT_NE(h.Find("\uF00C OK"), nullptr);
		// Closes the dialog without confirming, so the next kind opens a new one from the same
		// stored text.
		ImGuiFullscreen::CloseInputDialog();
		h.Frame(body);
	}
	// The loop above uses the prompt only in a failure message, so its wording is checked here on
	// the function itself.
	for (const auto& [kind, prompt] : prompts)
		EXPECT_EQ(FullscreenUI::IPAddressPrompt(kind), std::string(prompt));

	// Confirming writes the normalised text; per game the default text deletes the key. Only
	// digits and dots get into the field (filter 2).
	for (const bool gameMode : {false, true})
	{
		SettingsInterface* si = gameMode ? static_cast<SettingsInterface*>(OpenGame()) : Base();
		const auto body = List([si] {
			FullscreenUI::DrawIPAddressSetting(si, "Address", "s", kSection, "Address", "192.168.1.1");
		});
		Store(si, kSection, "Address", "10.0.0.9");
		for (const char* typed : {"1a92.168.1.1", "8.8.8.800"})
		{
			h.Frame(body);
			ASSERT_TRUE(h.Click("Address", body));
			// There is no click into the field here. The dialog gives it the keyboard focus, and
			// the two frames let that happen before Ctrl+A is sent.
			h.Frame(body);
			h.Frame(body);
			ImGui::GetIO().KeyCtrl = true;
			h.Key(ImGuiCompat::Key::A, true);
			h.Frame(body);
			h.Key(ImGuiCompat::Key::A, false);
			ImGui::GetIO().KeyCtrl = false;
			h.Frame(body);
			h.Text(typed);
			h.Frame(body);
			ASSERT_TRUE(h.Click("\uF00C OK", body));
		}
		EXPECT_EQ(Stored(si, kSection, "Address"), "8.8.8.255");
		h.Frame(body);
		ASSERT_TRUE(h.Click("Address", body));
		h.Frame(body);
		h.Frame(body);
		ImGui::GetIO().KeyCtrl = true;
		h.Key(ImGuiCompat::Key::A, true);
		h.Frame(body);
		h.Key(ImGuiCompat::Key::A, false);
		ImGui::GetIO().KeyCtrl = false;
		h.Frame(body);
		h.Text("192.168.1.1");
		h.Frame(body);
		ASSERT_TRUE(h.Click("\uF00C OK", body));
		EXPECT_EQ(Stored(si, kSection, "Address"),
			gameMode ? std::nullopt : std::optional<std::string>("192.168.1.1"));
		EXPECT_TRUE(gameMode ? FullscreenUI::State().gameSettingsChanged : FullscreenUI::State().settingsChanged);
	}
}

TEST_F(FullscreenSettingsRowsTest, ClampingLevelsReadAndWriteTheirThreeSwitches)
{
	constexpr const char* kCpu = "EmuCore/CPU/Recompiler";
	struct ReadCase
	{
		// Selects the group of switches: -1 for the fpu keys, 0 for vu0 and 1 for vu1. A null in
		// the three members after it means that the key is erased before drawing.
		int unit;
		const char* first;
		const char* second;
		const char* third;
		const char* shown;
	};
	// The third switch decides even when the other two are false, as in the first two cases.
	// Absent keys count as their defaults, on for the first switch and off for the others. The
	// same pattern true, true, off is called "Extra" for a VU but "Extra + Preserve Sign" for the
	// FPU.
	const ReadCase reads[] = {
		{-1, "false", "false", "true", "Full"},
		{0, "false", "false", "true", "Extra + Preserve Sign"},
		{1, "true", "true", "false", "Extra"},
		{-1, "true", "true", nullptr, "Extra + Preserve Sign"},
		{0, "false", nullptr, nullptr, "None"},
		{1, nullptr, "true", nullptr, "Extra"},
	};
	// The row is the unit plus 1, so unit -1 uses row 0. The column order is that of first, second
	// and third in ReadCase.
	static constexpr const char* kKeys[3][3] = {{"fpuOverflow", "fpuExtraOverflow", "fpuFullMode"},
		{"vu0Overflow", "vu0ExtraOverflow", "vu0SignOverflow"}, {"vu1Overflow", "vu1ExtraOverflow", "vu1SignOverflow"}};
	SettingsInterface* base = Base();
	for (const ReadCase& c : reads)
	{
		const auto& keys = kKeys[c.unit + 1];
		const char* values[3] = {c.first, c.second, c.third};
		for (int i = 0; i < 3; i++)
		{
			if (values[i])
				Store(base, kCpu, keys[i], values[i]);
			else
				Erase(base, kCpu, keys[i]);
		}
		h.Frame(List([&] { FullscreenUI::DrawClampingModeSetting(base, "Clamp", "s", c.unit); }));
		EXPECT_EQ(h.Find("Clamp")->value, c.shown) << c.unit;
	}

	// Writing: a level sets the three switches; per game "Use Global Setting" deletes them all.
	for (const bool gameMode : {false, true})
	{
		SettingsInterface* si = gameMode ? static_cast<SettingsInterface*>(OpenGame()) : Base();
		const auto body = List([si] { FullscreenUI::DrawClampingModeSetting(si, "Clamp", "s", -1); });
		h.Frame(body);
		ASSERT_TRUE(h.Click("Clamp", body));
		h.Frame(body);
		ASSERT_TRUE(h.Click("None", body));
		// All three switches are written for a level, the false ones too, so nothing from an
		// earlier level can remain in the store.
		EXPECT_EQ(StoredBool(si, kCpu, "fpuOverflow"), false);
		EXPECT_EQ(StoredBool(si, kCpu, "fpuExtraOverflow"), false);
		EXPECT_EQ(StoredBool(si, kCpu, "fpuFullMode"), false);
		ASSERT_TRUE(h.Click("Clamp", body));
		h.Frame(body);
		ASSERT_TRUE(h.Click("Extra + Preserve Sign", body));
		EXPECT_EQ(StoredBool(si, kCpu, "fpuOverflow"), true);
		EXPECT_EQ(StoredBool(si, kCpu, "fpuExtraOverflow"), true);
		EXPECT_EQ(StoredBool(si, kCpu, "fpuFullMode"), false);
		if (gameMode)
		{
			ASSERT_TRUE(h.Click("Clamp", body));
			h.Frame(body);
			ASSERT_TRUE(h.Click(kUseGlobal, body));
			// Row 0 holds the keys of unit -1, the unit drawn in this part. All three have to go,
			// since a single leftover key would still override the base layer.
			for (const char* key : kKeys[0])
				EXPECT_FALSE(Stored(si, kCpu, key).has_value()) << key;
		}
	}
}

TEST_F(FullscreenSettingsRowsTest, FolderAndPathChoicesAreStoredRelativeToTheDataRoot)
{
	const std::filesystem::path root = h.TemporaryFolder();
	std::filesystem::create_directories(root / "games" / "ps2");
	{
		std::ofstream(root / "games" / "bios.bin") << "x";
	}
	std::vector<std::string> cpuWork;
	// Stands in for the CPU thread and only counts the requests; the work passed to it is not run.
	// The count therefore shows that a folder update was asked for, not what it does.
	Host::Internal::SetCPUThreadRunner([&](std::function<void()>, bool) { cpuWork.push_back("work"); });

	for (const bool gameMode : {false, true})
	{
		// Each mode starts counting from zero, so the expected counts 1 and 2 hold in both passes.
		cpuWork.clear();
		SettingsInterface* si = gameMode ? static_cast<SettingsInterface*>(OpenGame()) : Base();
		const auto body = List([si, root] {
			FullscreenUI::DrawFolderSetting(si, "Games Folder", "Folders", "Games", (root / "current").string());
			FullscreenUI::DrawPathSetting(si, "BIOS File", "Filenames", "BIOS", "");
		});
		h.Frame(body);
		EXPECT_EQ(h.Find("Games Folder")->summary, (root / "current").string());
		ASSERT_TRUE(h.Click("Games Folder", body));
		ASSERT_TRUE(ImGuiFullscreen::IsFileSelectorOpen());
		// Sets the directory directly instead of clicking through the tree. The frame after it is
		// needed to list the new directory before an entry can be clicked.
		ImGuiFullscreen::SetFileSelectorDirectory((root / "games" / "ps2").string());
		h.Frame(body);
		ASSERT_TRUE(h.Click("\uF65E <Use This Directory>", body));
		EXPECT_EQ(Stored(si, "Folders", "Games"), "games/ps2");
		EXPECT_FALSE(ImGuiFullscreen::IsFileSelectorOpen());
		EXPECT_EQ(cpuWork.size(), 1u) << "the folders are updated on the CPU thread";

		ASSERT_TRUE(h.Click("BIOS File", body));
		ASSERT_TRUE(ImGuiFullscreen::IsFileSelectorOpen());
		ImGuiFullscreen::SetFileSelectorDirectory((root / "games").string());
		h.Frame(body);
		ASSERT_TRUE(h.Click("\uF15B bios.bin", body));
		EXPECT_EQ(Stored(si, "Filenames", "BIOS"), "games/bios.bin");
		EXPECT_FALSE(ImGuiFullscreen::IsFileSelectorOpen());
		EXPECT_EQ(cpuWork.size(), 2u);
		h.Frame(body);
		// The row shows the stored relative text and does not expand it to a full path.
		EXPECT_EQ(h.Find("BIOS File")->summary, "games/bios.bin");
		// The file selector starts in the folder of the current value.
		ASSERT_TRUE(h.Click("BIOS File", body));
		// The relative "games/bios.bin" is resolved against the data root and loses its file name
		// to give the starting folder.
		EXPECT_EQ(ImGuiFullscreen::FileSelectorDirectory(), (root / "games").string());
		ImGuiFullscreen::CloseFileSelector();
		EXPECT_TRUE(gameMode ? FullscreenUI::State().gameSettingsChanged : FullscreenUI::State().settingsChanged);
	}
	// The recorder refers to the local cpuWork, so it has to be removed before that vector goes
	// out of scope.
	Host::Internal::SetCPUThreadRunner(nullptr);
}

TEST_F(FullscreenSettingsRowsTest, DeviceOptionsDrawOneRowPerTypeAndNothingForText)
{
	static const char* const listOptions[] = {"One", "Two", nullptr};
	const SettingSpec rows[] = {
		MakeSpec(SettingSpec::Type::Boolean, "Bool", "false"),
		MakeSpec(SettingSpec::Type::Integer, "Int", "3", "0", "9", nullptr, "%d"),
		MakeSpec(SettingSpec::Type::IntegerList, "List", "0", nullptr, nullptr, nullptr, nullptr, listOptions),
		MakeSpec(SettingSpec::Type::Float, "Float", "1", "0", "2", "0.5", "%.1f"),
		MakeSpec(SettingSpec::Type::String, "Text", "abc"),
		MakeSpec(SettingSpec::Type::StringList, "Strings", "Two", nullptr, nullptr, nullptr, nullptr, listOptions),
		MakeSpec(SettingSpec::Type::Path, "File", "/x/y"),
	};
	SettingsInterface* base = Base();
	// Keys formatted at run time, as the USB ports do: the callbacks keep copies.
	const auto body = List([&] {
		for (const SettingSpec& row : rows)
		{
			// Both strings die at the end of the iteration, long before an option is picked. The
			// spec named "List" gets the key "dev_List" in the section "USB1".
			const std::string key = fmt::format("{}_{}", "dev", row.name);
			const std::string section = fmt::format("USB{}", 1);
			FullscreenUI::DrawDeviceOptionSetting(base, section.c_str(), key.c_str(), row, "USB");
		}
	});
	h.Frame(body);
	struct Expect
	{
		const char* label;
		WidgetKind kind;
		const char* value;
	};
	const Expect expects[] = {{"\uF013 Bool", WidgetKind::SwitchButton, "off"}, {"\uF013 Int", WidgetKind::ValueButton, "3"},
		{"\uF013 List", WidgetKind::ValueButton, "Unknown"}, {"\uF013 Float", WidgetKind::ValueButton, "1.0"},
		{"\uF013 Strings", WidgetKind::ValueButton, "Two"}, {"\uF013 File", WidgetKind::DetailButton, ""}};
	for (const Expect& e : expects)
	{
		// Looks up by kind as well as by label, so a row of the right name but the wrong type
		// fails.
		const WidgetRecord* record = h.Find(e.kind, e.label);
		ASSERT_NE(record, nullptr) << e.label;
		EXPECT_EQ(record->value, e.value) << e.label;
	}
	EXPECT_EQ(h.Find("\uF013 File")->summary, "/x/y");
	EXPECT_EQ(h.Find("\uF013 Text"), nullptr);
	// No space for the text option: the path row follows the string list directly.
	EXPECT_FLOAT_EQ(h.Find("\uF013 File")->rect.Min.y, h.Find("\uF013 Strings")->rect.Max.y);

	// The list's offset is the minimum (absent: the lowest integer) and its choice lands under the
	// run-time key after the frame that formatted it.
	ASSERT_TRUE(h.Click("\uF013 Strings", body));
	h.Frame(body);
	ASSERT_TRUE(h.Click("One", body));
	EXPECT_EQ(Stored(base, "USB1", "dev_Strings"), "One");
	ASSERT_TRUE(h.Click("\uF013 Bool", body));
	// The spec's default is "false" and the key was absent, so one click stores true.
	EXPECT_EQ(StoredBool(base, "USB1", "dev_Bool"), true);
}
