// The on-screen display settings page: anchors, the font override with its selector and clear
// row, and "Show Patches" enabled by the edited layer's own "Show Settings".

#include "FullscreenSettingsPageFixture.h"

#include "core/Config/DataFolders.h"
#include "core/ImGui/ImGuiCompat.h"

#include <filesystem>
#include <fstream>
#include <vector>

using namespace kvex::test;

namespace
{
	// Each test writes to a settings layer, runs a frame of `body` so the page is redrawn from the
	// store, then reads that frame's widgets through `Row` or `h.Find`. A value stored without a
	// following frame is therefore not yet visible in a row. The title strings must match the
	// drawn rows, icon included, since they are the lookup keys.
	class OsdPageTest : public FullscreenSettingsPageTest
	{
	protected:
		const std::function<void()> body = Page(&FullscreenUI::DrawOSDSettingsPage);
		const std::string font = Title("\uF031", "OSD Font File");
		const std::string clear = Title("\uF00D", "Clear OSD Font Override");
		const std::string messages = Title("\uF075", "OSD Messages Position");
		const std::string settings = Title("\uF1DE", "Show Settings");
		const std::string patches = Title("\uF6E3", "Show Patches");
		const std::string defaultFont = DataFolders::ResolveResource("fonts/RobotoMono-Medium.ttf");

		// A folder with one font file; the folder.
		std::filesystem::path FontFolder()
		{
			const std::filesystem::path folder = h.TemporaryFolder() / "fonts";
			std::filesystem::create_directories(folder);
			// The temporary stream closes at the end of this statement, so the file is complete on
			// disk before a selector lists the folder. The content is no real font, as the tests
			// compare only paths.
			std::ofstream(folder / "big.ttf") << "font";
			return folder;
		}
		// Needs the file selector to be open already. The frame after the directory change lists
		// the folder, so the entry exists to be clicked. A failed ASSERT leaves only this helper,
		// and the caller runs on.
		void PickFont(const std::filesystem::path& folder)
		{
			ImGuiFullscreen::SetFileSelectorDirectory(folder.string());
			h.Frame(body);
			ASSERT_TRUE(h.Click("\uF15B big.ttf", body));
		}
		void Dismiss()
		{
			// Press and release are given to separate frames, because ImGui detects a key press
			// from the change between frames.
			h.Key(ImGuiCompat::Key::Escape, true);
			h.Frame(body);
			h.Key(ImGuiCompat::Key::Escape, false);
			h.Frame(body);
			h.Frame(body);
		}
	};
} // namespace

TEST_F(OsdPageTest, AnchorsAreTheTenDigits)
{
	const std::vector<const char*> labels = {"None", "Top Left", "Top Center", "Top Right", "Center Left", "Center",
		"Center Right", "Bottom Left", "Bottom Center", "Bottom Right"};
	h.Frame(body);
	EXPECT_EQ(Row(messages).value, "Top Left");
	EXPECT_EQ(Row(Title("\uF080", "OSD Performance Position")).value, "Top Right");
	// The index is both the stored value and the position of the expected label: storing "5" must
	// show "Center".
	for (std::size_t i = 0; i < labels.size(); i++)
	{
		Store(Base(), kGS, "OsdMessagesPos", std::to_string(i).c_str());
		h.Frame(body);
		EXPECT_EQ(Row(messages).value, labels[i]) << i;
	}
	// One past the last anchor, 9. The row must stay usable with such a value: choosing "Bottom
	// Center" replaces it with that label's index, 8.
	Store(Base(), kGS, "OsdMessagesPos", "10");
	h.Frame(body);
	EXPECT_EQ(Row(messages).value, "Unknown");
	ASSERT_TRUE(Choose(messages, "Bottom Center", body));
	EXPECT_EQ(Stored(Base(), kGS, "OsdMessagesPos"), "8");
	h.Frame(body);
	// Neither key was stored in this test, so these are the defaults as the rows format them.
	EXPECT_EQ(Row(Title("\uF002", "OSD Scale")).value, "100%");
	EXPECT_EQ(Row(Title("\uF84C", "OSD Margin")).value, "10px");
}

TEST_F(OsdPageTest, ScaleAndMarginStepWithinTheirRanges)
{
	struct Range
	{
		const char* key;
		std::string title;
		const char* from;
		bool up;
		const char* stored;
	};
	// Cases that start on a limit must stay there, and those one unit inside must land exactly on
	// it: 26 stepped down gives 25, 99 stepped up gives 100.
	const Range ranges[] = {
		{"OsdScale", Title("\uF002", "OSD Scale"), "25", false, "25"},
		{"OsdScale", Title("\uF002", "OSD Scale"), "26", false, "25"},
		{"OsdScale", Title("\uF002", "OSD Scale"), "500", true, "500"},
		{"OsdMargin", Title("\uF84C", "OSD Margin"), "0", false, "0"},
		{"OsdMargin", Title("\uF84C", "OSD Margin"), "100", true, "100"},
		{"OsdMargin", Title("\uF84C", "OSD Margin"), "99", true, "100"},
	};
	for (const Range& r : ranges)
	{
		Store(Base(), kGS, r.key, r.from);
		h.Frame(body);
		ASSERT_TRUE(h.Click(r.title, body)) << r.key;
		// The click only opens the dialog; its step buttons can be found once a frame has drawn
		// them.
		h.Frame(body);
		ASSERT_TRUE(h.Click(r.up ? "\uF077" : "\uF078", body)) << r.key;
		// Read before OK is pressed, so the step itself must have written the value.
		EXPECT_EQ(Stored(Base(), kGS, r.key), r.stored) << r.key << " from " << r.from;
		ASSERT_TRUE(h.Click("OK", body));
	}
}

TEST_F(OsdPageTest, FontOverrideComesFromTheEditedLayerOnly)
{
	// With an empty path the summary comparisons below would prove nothing about the fallback.
	ASSERT_FALSE(defaultFont.empty());
	h.Frame(body);
	EXPECT_EQ(Row(font).summary, defaultFont);
	EXPECT_EQ(h.Find(clear), nullptr);
	Store(Base(), kGS, "OsdFontPath", "");
	h.Frame(body);
	EXPECT_EQ(Row(font).summary, defaultFont) << "an empty value is no override";
	EXPECT_EQ(h.Find(clear), nullptr);

	Store(Base(), kGS, "OsdFontPath", "/fonts/global.ttf");
	h.Frame(body);
	EXPECT_EQ(Row(font).summary, "/fonts/global.ttf");
	EXPECT_NE(h.Find(clear), nullptr);

	INISettingsInterface* game = OpenGame();
	h.Frame(body);
	EXPECT_EQ(Row(font).summary, defaultFont) << "the global override is not asked";
	EXPECT_EQ(h.Find(clear), nullptr);
	Store(game, kGS, "OsdFontPath", "/fonts/game.ttf");
	h.Frame(body);
	EXPECT_EQ(Row(font).summary, "/fonts/game.ttf");
	// Resets the changed flags so that the one checked below can only come from the clear row.
	ClearFlags();
	ASSERT_TRUE(h.Click(clear, body));
	// The summary cannot tell a deleted key from an empty one, as both show the default font, so
	// the store is asked directly.
	EXPECT_EQ(Stored(game, kGS, "OsdFontPath"), std::nullopt) << "deleted, not emptied";
	EXPECT_EQ(Stored(Base(), kGS, "OsdFontPath"), "/fonts/global.ttf");
	EXPECT_TRUE(FullscreenUI::State().gameSettingsChanged);
	h.Frame(body);
	EXPECT_EQ(h.Find(clear), nullptr);
	EXPECT_EQ(Row(font).summary, defaultFont);
}

TEST_F(OsdPageTest, FontSelectorWritesItsTargetAndMarksItEvenWhenCancelled)
{
	const std::filesystem::path folder = FontFolder();

	// Global: the selector starts without a folder, offers the font filters in order.
	h.Frame(body);
	ASSERT_TRUE(h.Click(font, body));
	ASSERT_TRUE(ImGuiFullscreen::IsFileSelectorOpen());
	PickFont(folder);
	EXPECT_EQ(Stored(Base(), kGS, "OsdFontPath"), (folder / "big.ttf").string());
	EXPECT_TRUE(FullscreenUI::State().settingsChanged);
	EXPECT_FALSE(ImGuiFullscreen::IsFileSelectorOpen());

	// With an override it starts in the override's folder.
	h.Frame(body);
	ASSERT_TRUE(h.Click(font, body));
	EXPECT_EQ(ImGuiFullscreen::FileSelectorDirectory(), folder.string());
	// The pick above already raised the flag; without this reset the check after the dismissal
	// would pass regardless.
	ClearFlags();
	Dismiss();
	EXPECT_FALSE(ImGuiFullscreen::IsFileSelectorOpen());
	EXPECT_EQ(Stored(Base(), kGS, "OsdFontPath"), (folder / "big.ttf").string()) << "nothing written";
	EXPECT_TRUE(FullscreenUI::State().settingsChanged) << "marked even when cancelled";

	// Per game: the game file; when it closed since the press, the base layer.
	INISettingsInterface* game = OpenGame();
	// The cancelled selector left `settingsChanged` raised, which would break the check that a
	// per-game pick leaves it alone.
	ClearFlags();
	h.Frame(body);
	ASSERT_TRUE(h.Click(font, body));
	PickFont(folder);
	EXPECT_EQ(Stored(game, kGS, "OsdFontPath"), (folder / "big.ttf").string());
	EXPECT_TRUE(FullscreenUI::State().gameSettingsChanged);
	EXPECT_FALSE(FullscreenUI::State().settingsChanged);

	// The base layer still holds the same path from the first pick. Erasing it means the value
	// found at the end must have been written by the last pick.
	Erase(Base(), kGS, "OsdFontPath");
	h.Frame(body);
	ASSERT_TRUE(h.Click(font, body));
	// Closed between opening the selector and picking, so the target seen at the press no longer
	// exists when the path arrives.
	DropGame();
	ClearFlags();
	PickFont(folder);
	EXPECT_EQ(Stored(Base(), kGS, "OsdFontPath"), (folder / "big.ttf").string());
	EXPECT_TRUE(FullscreenUI::State().settingsChanged);
}

TEST_F(OsdPageTest, ShowPatchesNeedsShowSettingsInTheEditedLayer)
{
	h.Frame(body);
	EXPECT_FALSE(Row(patches).enabled);
	ASSERT_TRUE(PressOnly(settings, body));
	EXPECT_EQ(StoredBool(Base(), kGS, "OsdShowSettings"), true);
	// No frame runs between the press and this read, so the row must have picked up the new value
	// while the press frame was still being drawn.
	EXPECT_TRUE(Row(patches).enabled) << "same frame";
	// `PressOnly` releases the button after its last frame; this frame takes in the release before
	// the pointer moves to another row.
	h.Frame(body);
	ASSERT_TRUE(PressOnly(patches, body));
	h.Frame(body);
	EXPECT_EQ(StoredBool(Base(), kGS, "OsdshowPatches"), true) << "the key's own spelling";
	// Checks that the differently capitalised key was not written as well.
	EXPECT_EQ(StoredBool(Base(), kGS, "OsdShowPatches"), std::nullopt);

	INISettingsInterface* game = OpenGame();
	h.Frame(body);
	EXPECT_FALSE(Row(patches).enabled) << "the global Show Settings does not count";
	EXPECT_EQ(Row(patches).value, "unset") << "disabled, the row still shows its value";
	ASSERT_TRUE(PressOnly(settings, body));
	EXPECT_EQ(StoredBool(game, kGS, "OsdShowSettings"), true);
	EXPECT_TRUE(Row(patches).enabled) << "same frame";
	h.Frame(body);
	// The game layer has now been tried with the key missing, true and explicitly false; only true
	// enables the row.
	Store(game, kGS, "OsdShowSettings", "false");
	h.Frame(body);
	EXPECT_FALSE(Row(patches).enabled);
}
