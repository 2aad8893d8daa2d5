// The hotkey page over the hotkey list the input manager collects from the program's tables: its
// headings and rows in list order, translation under "Hotkeys", and a capture from the settings
// window writing the section "Hotkeys".

#include "FullscreenSettingsPageFixture.h"

#include "core/Config/TranslationCacheSeams.h"
#include "core/Input/InputManager.h"
#include "core/VMManager/HotkeyEntry.h"

#include "ImageRegions.h"

#include <cstring>
#include <thread>

using namespace kvex::test;
using ImGuiFullscreen::WidgetKind;

namespace
{
	class FullscreenHotkeysTest : public FullscreenSettingsPageTest
	{
	protected:
		FullscreenHotkeysTest() { FullscreenUI::State().hotkeyList = InputManager::CollectHotkeyList(); }
		~FullscreenHotkeysTest() override
		{
			FullscreenUI::SetSettingsPageHookForTest(nullptr);
			InputManager::RemoveBindingHook();
			FullscreenUI::State().hotkeyList.clear();
		}

		static std::function<void()> HotkeyPage() { return Page(&FullscreenUI::DrawHotkeyPage); }

		// The page's headings and binding rows of the last frame, in order: a heading as its text,
		// a row as its binding key.
		std::vector<std::string> PageItems()
		{
			std::vector<std::string> items;
			for (const WidgetRecord& record : h.Widgets())
			{
				if (record.kind == WidgetKind::SectionHeading)
					items.push_back("# " + record.label);
				else if (record.kind == WidgetKind::RowFrame && record.label.starts_with("Hotkeys/"))
					items.push_back(record.label.substr(std::strlen("Hotkeys/")));
			}
			return items;
		}
	};
} // namespace

TEST_F(FullscreenHotkeysTest, RowsRunUnderSevenHeadingsInListOrder)
{
	h.Frame(HotkeyPage());
	const std::vector<std::string> items = PageItems();

	// Headings with the count of rows under each.
	std::vector<std::pair<std::string, std::size_t>> runs;
	std::vector<std::string> keys;
	for (const std::string& item : items)
	{
		if (item.starts_with("# "))
		{
			runs.emplace_back(item.substr(2), 0);
			continue;
		}
		ASSERT_FALSE(runs.empty()) << "a row before any heading";
		runs.back().second++;
		keys.push_back(item);
	}
	EXPECT_EQ(runs, (std::vector<std::pair<std::string, std::size_t>>{{"Navigation", 4}, {"Speed", 8}, {"System", 5},
						{"Save States", 27}, {"Audio", 3}, {"System", 1}, {"Graphics", 18}}));
	ASSERT_EQ(keys.size(), 66u);

	std::vector<std::string> listed;
	for (const HotkeyEntry* hotkey : FullscreenUI::State().hotkeyList)
		listed.emplace_back(hotkey->name);
	EXPECT_EQ(keys, listed);
	struct Placed
	{
		std::size_t index;
		const char* key;
	};
	const Placed placed[] = {{0, "ToggleFullscreen"}, {12, "ShutdownVM"}, {16, "InputRecToggleMode"},
		{24, "SaveStateToSlot1"}, {43, "LoadStateFromSlot10"}, {47, "ToggleMouseLock"}, {48, "Screenshot"},
		{65, "ReloadTextureReplacements"}};
	for (const Placed& p : placed)
		EXPECT_EQ(keys.at(p.index), p.key);

	// An unbound hotkey is a one-line row.
	const float padding = 2.0f * ImGuiFullscreen::LayoutScaled(ImGuiFullscreen::MenuItemPaddingY);
	EXPECT_FLOAT_EQ(h.Find(WidgetKind::RowFrame, "Hotkeys/ToggleFullscreen")->rect.GetHeight(),
		padding + ImGuiFullscreen::LayoutScaled(26.0f));
}

TEST_F(FullscreenHotkeysTest, AnEmptyListDrawsNoHeading)
{
	FullscreenUI::State().hotkeyList.clear();
	h.Frame(HotkeyPage());
	EXPECT_TRUE(PageItems().empty());
}

TEST_F(FullscreenHotkeysTest, TextsAreTranslatedUnderTheHotkeysContext)
{
	const auto body = HotkeyPage();
	// How bright the row of ToggleFullscreen draws.
	const auto rowBrightness = [&] {
		const RGBA8Image image = h.FrameImage(body);
		const ImRect rect = h.Find(WidgetKind::RowFrame, "Hotkeys/ToggleFullscreen")->rect;
		const std::array<float, 3> mean = MeanColour(image,
			{static_cast<std::uint32_t>(rect.Min.x), static_cast<std::uint32_t>(rect.Min.y),
				static_cast<std::uint32_t>(rect.Max.x), static_cast<std::uint32_t>(rect.Max.y)});
		return mean[0] + mean[1] + mean[2];
	};
	h.Frame(body);
	const float plain = rowBrightness();

	// Under the front end's own context nothing changes.
	Host::Internal::StoreTranslationForTest("FullscreenUI", "Navigation", "Navigation FSUI");
	Host::Internal::StoreTranslationForTest("FullscreenUI", "Toggle Fullscreen", "MMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMM");
	EXPECT_FLOAT_EQ(rowBrightness(), plain);
	EXPECT_NE(h.Find(WidgetKind::SectionHeading, "Navigation"), nullptr);

	// Under "Hotkeys" both the heading and the name change.
	Host::Internal::StoreTranslationForTest("Hotkeys", "Navigation", "Navigation HK");
	Host::Internal::StoreTranslationForTest("Hotkeys", "Toggle Fullscreen", "MMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMM");
	const float translated = rowBrightness();
	EXPECT_NE(h.Find(WidgetKind::SectionHeading, "Navigation HK"), nullptr);
	EXPECT_EQ(h.Find(WidgetKind::SectionHeading, "Navigation"), nullptr);
	EXPECT_GT(translated, plain * 1.2f) << "the longer name lights more of the row";

	for (const char* context : {"FullscreenUI", "Hotkeys"})
	{
		Host::Internal::StoreTranslationForTest(context, "Navigation", "Navigation");
		Host::Internal::StoreTranslationForTest(context, "Toggle Fullscreen", "Toggle Fullscreen");
	}
	EXPECT_FLOAT_EQ(rowBrightness(), plain);
}

TEST_F(FullscreenHotkeysTest, ACaptureStoresUnderTheHotkeysSection)
{
	h.SetDisplaySize(1280, 3200);
	FullscreenUI::SetMainWindow(FullscreenUI::MainWindowType::Settings);
	FullscreenUI::SetSettingsPage(static_cast<std::uint32_t>(FullscreenUI::SettingsPage::Hotkey));
	const auto body = [] {
		FullscreenUI::DrawSettingsWindow();
		if (FullscreenUI::BindingCaptureKind() != 0)
			FullscreenUI::DrawInputBindingWindow();
	};
	h.Frame(body);
	ASSERT_TRUE(h.Click("Hotkeys/ToggleFullscreen", body));
	ASSERT_EQ(FullscreenUI::BindingCaptureKind(), 1);

	// A pointer button pressed and released from the input thread completes the capture.
	const std::optional<InputBindingKey> left = InputManager::ParsePointerKey("Pointer-0", "LeftButton");
	ASSERT_TRUE(left.has_value());
	std::thread source([&] {
		InputManager::InvokeEvents(*left, 1.0f);
		InputManager::InvokeEvents(*left, 0.0f);
	});
	source.join();
	h.Frame(body);
	EXPECT_EQ(FullscreenUI::BindingCaptureKind(), 0);
	EXPECT_EQ(Stored(Base(), "Hotkeys", "ToggleFullscreen"), "Pointer-0/LeftButton");
	EXPECT_TRUE(FullscreenUI::State().settingsChanged);
	h.Frame(body);
	// Bound, still one line.
	const float padding = 2.0f * ImGuiFullscreen::LayoutScaled(ImGuiFullscreen::MenuItemPaddingY);
	EXPECT_FLOAT_EQ(h.Find(WidgetKind::RowFrame, "Hotkeys/ToggleFullscreen")->rect.GetHeight(),
		padding + ImGuiFullscreen::LayoutScaled(26.0f));
}
