// The audio settings page: the enumeration rows (shown labels, dialog lists, what a pick stores
// or deletes in each mode, unknown and wrongly cased keys, cancelling) and the output latency row
// hidden while minimal latency is effectively on.

#include "FullscreenSettingsPageFixture.h"

#include "core/Audio/AudioStream.h"

#include <vector>

using namespace kvex::test;
using ImGuiFullscreen::WidgetKind;

namespace
{
	constexpr const char* kOutput = "SPU2/Output";

	// Holds the page body and the row titles as members, so that the tests address rows by the
	// exact text the page draws, icon included.
	class AudioPageTest : public FullscreenSettingsPageTest
	{
	protected:
		const std::function<void()> body = Page(&FullscreenUI::DrawAudioPage);
		const std::string backend = Title("\uF026", "Backend");
		const std::string expansion = Title("\u2367", "Expansion Mode");
		const std::string sync = Title("\uE4BB", "Synchronization");
		const std::string latency = Title("\uE06F", "Output Latency");
		const std::string minimal = Title("\uF2F2", "Minimal Output Latency");

		// Only the check marks, in dialog order, so that one comparison covers both which entry is
		// marked and that no other is.
		std::vector<bool> Marks()
		{
			std::vector<bool> marks;
			for (const auto& [label, marked] : DialogOptions())
				marks.push_back(marked);
			return marks;
		}
	};
} // namespace

TEST_F(AudioPageTest, GlobalModeShowsDefaultsAndStoresKeys)
{
	h.Frame(body);
	// Nothing is stored yet, so the rows show the labels of the defaults.
	EXPECT_EQ(Row(backend).value, "Cubeb");
	EXPECT_EQ(Row(expansion).value, "Disabled (Stereo)");
	EXPECT_EQ(Row(sync).value, "TimeStretch (Recommended)");

	ASSERT_TRUE(h.Click(backend, body));
	const auto options = DialogOptions();
	ASSERT_EQ(options.size(), 3u);
	EXPECT_EQ(options[0].first, "Null (No Output)");
	// "Cubeb" is the second of the three back ends and is marked as the default although no key is
	// stored.
	EXPECT_EQ(Marks(), (std::vector<bool>{false, true, false}));
	h.Frame(body);
	ASSERT_TRUE(h.Click("Null (No Output)", body));
	EXPECT_EQ(Stored(Base(), kOutput, "Backend"), "Null");
	EXPECT_TRUE(FullscreenUI::State().settingsChanged);
	EXPECT_FALSE(ImGuiFullscreen::IsChoiceDialogOpen());

	ASSERT_TRUE(Choose(expansion, "7.1 Surround", body));
	// The store receives the enumerator's key, "Surround71", and not the label shown in the
	// dialog.
	EXPECT_EQ(Stored(Base(), kOutput, "ExpansionMode"), "Surround71");
	ASSERT_TRUE(Choose(sync, "Disabled (Noisy)", body));
	EXPECT_EQ(Stored(Base(), kOutput, "SyncMode"), "Disabled");
	h.Frame(body);
	EXPECT_EQ(Row(expansion).value, "7.1 Surround");
}

TEST_F(AudioPageTest, PerGameListsStartWithUseGlobalSettingWhichDeletes)
{
	INISettingsInterface* game = OpenGame();
	h.Frame(body);
	// Each count is one more than the number of enumerators, for the leading "Use Global Setting":
	// 3 + 1, 6 + 1 and 2 + 1.
	for (const auto& [row, count] : std::vector<std::pair<std::string, std::size_t>>{
			 {backend, 4}, {expansion, 7}, {sync, 3}})
	{
		EXPECT_EQ(Row(row).value, kUseGlobal) << row;
		ASSERT_TRUE(h.Click(row, body));
		const auto options = DialogOptions();
		ASSERT_EQ(options.size(), count) << row;
		EXPECT_EQ(options[0].first, kUseGlobal);
		EXPECT_TRUE(options[0].second) << "marked while absent";
		ImGuiFullscreen::CloseChoiceDialog();
		h.Frame(body);
	}

	// Index 2 of the back-end dialog is the enumerator at index 1.
	ASSERT_TRUE(Choose(backend, "Cubeb", body));
	// Taking the dialog index for the enumerator index would store the entry after "Cubeb"
	// instead.
	EXPECT_EQ(Stored(game, kOutput, "Backend"), "Cubeb");
	EXPECT_TRUE(FullscreenUI::State().gameSettingsChanged);
	EXPECT_FALSE(FullscreenUI::State().settingsChanged);
	EXPECT_EQ(Stored(Base(), kOutput, "Backend"), std::nullopt);
	h.Frame(body);
	EXPECT_EQ(Row(backend).value, "Cubeb");
	ASSERT_TRUE(h.Click(backend, body));
	// The mark moves by the same one place: index 2 here, index 1 in the global list.
	EXPECT_EQ(Marks(), (std::vector<bool>{false, false, true, false}));
	h.Frame(body);
	ASSERT_TRUE(h.Click(kUseGlobal, body));
	EXPECT_EQ(Stored(game, kOutput, "Backend"), std::nullopt);
}

TEST_F(AudioPageTest, KeysMatchExactlyAndUnknownTextsMarkNothing)
{
	// Establishes that the text stored below is no valid key, because keys are matched with their
	// case.
	EXPECT_EQ(AudioStream::ExpansionModeFromKey("surround51"), std::nullopt);
	for (const bool perGame : {false, true})
	{
		SettingsInterface* si = perGame ? static_cast<SettingsInterface*>(OpenGame()) : Base();
		Store(si, kOutput, "ExpansionMode", "surround51");
		h.Frame(body);
		EXPECT_EQ(Row(expansion).value, "Unknown") << perGame;
		ASSERT_TRUE(h.Click(expansion, body));
		// Per game, "Use Global Setting" stays unmarked too: the key is present, even though its
		// text means nothing.
		EXPECT_EQ(Marks(), std::vector<bool>(perGame ? 7 : 6, false)) << perGame;
		ImGuiFullscreen::CloseChoiceDialog();
		h.Frame(body);
		EXPECT_EQ(Stored(si, kOutput, "ExpansionMode"), "surround51") << "kept until another option is chosen";
	}
}

TEST_F(AudioPageTest, CancellingWritesAndMarksNothing)
{
	h.Frame(body);
	ASSERT_TRUE(h.Click(backend, body));
	ASSERT_TRUE(ImGuiFullscreen::IsChoiceDialogOpen());
	h.Key(ImGuiCompat::Key::Escape, true);
	// Escape goes down and up in separate frames so that ImGui sees a complete key press.
	h.Frame(body);
	h.Key(ImGuiCompat::Key::Escape, false);
	h.Frame(body);
	h.Frame(body);
	EXPECT_FALSE(ImGuiFullscreen::IsChoiceDialogOpen());
	EXPECT_EQ(Stored(Base(), kOutput, "Backend"), std::nullopt);
	EXPECT_FALSE(FullscreenUI::State().settingsChanged);
}

TEST_F(AudioPageTest, OutputLatencyHiddenWhileMinimalLatencyIsEffectivelyOn)
{
	h.Frame(body);
	// Shown although nothing is stored, so 20 ms is the default.
	EXPECT_EQ(Row(latency).value, "20 ms");
	EXPECT_EQ(Row(Title("\uF028", "Standard Volume")).value, "100%");
	ASSERT_TRUE(PressOnly(minimal, body));
	EXPECT_EQ(StoredBool(Base(), kOutput, "OutputLatencyMinimal"), true);
	EXPECT_NE(h.Find(latency), nullptr) << "read before the switch: hidden from the next frame";
	h.Frame(body);
	EXPECT_EQ(h.Find(latency), nullptr);

	INISettingsInterface* game = OpenGame();
	// The game's file holds no value yet, so the "on" from the base layer still hides the row.
	h.Frame(body);
	EXPECT_EQ(h.Find(latency), nullptr) << "the global value applies";
	Store(game, kOutput, "OutputLatencyMinimal", "false");
	h.Frame(body);
	EXPECT_NE(h.Find(latency), nullptr) << "the game file's value beats it";
	// The row is back because of the game's switch, but its own value is still not set in the
	// game's file.
	EXPECT_EQ(Row(latency).value, kUseGlobal);
}
