// The row tables of the emulation, interface, on-screen display and audio pages: every default
// equals what the configuration loads from an empty store (the front end's own "UI" keys against
// its defaults), every row is drawn in the mode it belongs to, and every switch writes its key.

#include "FullscreenSettingsPageFixture.h"

#include "common/MemorySettingsInterface.h"
#include "common/SettingsWrapper.h"
#include "core/Config/OlvixConfig.h"

#include <cmath>
#include <map>
#include <vector>

using namespace kvex::test;
using FullscreenUI::PageRow;
using FullscreenUI::PageRowKind;
using ImGuiFullscreen::WidgetKind;

namespace
{
	// Pairs a page's draw function with the tables that describe its rows, so both tests can walk
	// the same list. The first test compares the defaults in the tables with a configuration and
	// draws nothing. The second draws each page, looks up every row by its title and presses the
	// enabled switches. A page added to the list is covered by both, but the row total in the
	// first must then grow too.
	struct PageCase
	{
		const char* name;
		void (*draw)();
		std::span<const FullscreenUI::PageTable> (*tables)();
	};

	const std::vector<PageCase>& Pages()
	{
		static const std::vector<PageCase> pages = {
			{"emulation", &FullscreenUI::DrawEmulationPage, &FullscreenUI::EmulationPageTables},
			{"interface", &FullscreenUI::DrawInterfaceSettingsPage, &FullscreenUI::InterfacePageTables},
			{"osd", &FullscreenUI::DrawOSDSettingsPage, &FullscreenUI::OSDPageTables},
			{"audio", &FullscreenUI::DrawAudioPage, &FullscreenUI::AudioPageTables},
		};
		return pages;
	}

	// The switch the page draws itself over an integer key.
	bool IsOptimalPacing(const PageRow& row)
	{
		// Both tests treat this row apart: its default is not compared as a boolean, and it keeps
		// a two-state switch even per game.
		return std::string_view(row.key) == "VsyncQueueSize" && row.kind == PageRowKind::Switch;
	}

	class PageTablesTest : public FullscreenSettingsPageTest
	{
	};
} // namespace

TEST_F(PageTablesTest, DefaultsEqualTheConfigurationOfAnEmptyStore)
{
	// Loading from an empty store leaves each setting at its fallback, and saving then turns those
	// values into text under their section and key. The table rows are compared with that text.
	MemorySettingsInterface empty;
	OlvixConfig config;
	{
		SettingsLoadWrapper load(empty);
		config.SyncAllWithSettings(load);
	}
	MemorySettingsInterface saved;
	{
		SettingsSaveWrapper save(saved);
		config.SyncAllWithSettings(save);
	}
	// The front end's own keys and the defaults it reads them with.
	const std::map<std::string, std::string> frontEnd = {
		{"FullscreenUITheme", "Dark"}, {"FullscreenUIDefaultToGameList", "false"}, {"PreferEnglishGameList", "false"},
		{"FSUIBackgroundOpacity", "100"}, {"FSUIBackgroundMode", "fit"}, {"StartPaused", "false"},
		{"PauseOnFocusLoss", "false"}, {"PauseOnControllerDisconnection", "false"}, {"PauseOnMenu", "true"},
		{"PromptOnStateLoadSaveFailure", "true"}, {"ConfirmShutdown", "true"}, {"StartFullscreen", "false"},
		{"DoubleClickTogglesFullscreen", "true"}, {"HideMouseCursor", "false"}, {"StartBigPictureMode", "false"}};

	std::size_t rows = 0;
	for (const PageCase& page : Pages())
	{
		for (const FullscreenUI::PageTable& table : page.tables())
		{
			for (const PageRow& row : table.rows)
			{
				if (IsOptimalPacing(row))
					continue;
				rows++;
				SCOPED_TRACE(std::string(page.name) + ": " + row.section + "/" + row.key);
				std::string expected;
				if (std::string_view(row.section) == "UI")
				{
					// Checked first because `at` throws on a missing key, which would hide which
					// row is at fault.
					ASSERT_TRUE(frontEnd.contains(row.key));
					expected = frontEnd.at(row.key);
				}
				else
				{
					ASSERT_TRUE(saved.LookupStringValue(row.section, row.key, &expected)) << "not a configuration key";
				}
				// Passing the text through a store lets the store's own parser convert it, so
				// "100" is compared as 100.0f and "true" as a boolean.
				MemorySettingsInterface one;
				one.SetStringValue(row.section, row.key, expected.c_str());
				switch (row.kind)
				{
					case PageRowKind::Switch:
					{
						bool value;
						ASSERT_TRUE(one.LookupBoolValue(row.section, row.key, &value));
						// Switch rows keep their default in the numeric field, where anything but
						// 0 means on.
						EXPECT_EQ(value, row.number != 0.0f);
						break;
					}
					case PageRowKind::StringList:
						EXPECT_EQ(expected, row.text);
						break;
					// All remaining kinds are taken as numeric and compared exactly; a new kind
					// with a text default would fail the lookup here and needs its own case.
					default:
					{
						float value;
						ASSERT_TRUE(one.LookupFloatValue(row.section, row.key, &value)) << expected;
						EXPECT_EQ(value, row.number);
						break;
					}
				}
			}
		}
	}
	// 75 rows in total, without the skipped pacing switch. The fixed sum keeps the loops from
	// passing on empty tables and must be updated when a row is added or removed.
	EXPECT_EQ(rows, 23u + 20u + 26u + 6u);
}

TEST_F(PageTablesTest, EveryRowIsDrawnAndEverySwitchWritesItsKey)
{
	for (const bool perGame : {false, true})
	{
		INISettingsInterface* game = perGame ? OpenGame() : nullptr;
		// The layer that presses must write to: the game's file in the second pass, the base layer
		// in the first.
		SettingsInterface* edited = perGame ? static_cast<SettingsInterface*>(game) : Base();
		for (const PageCase& page : Pages())
		{
			// The interface page is offered for the global settings only.
			if (perGame && std::string_view(page.name) == "interface")
				continue;
			const std::function<void()> body = Page(page.draw);
			h.Frame(body);
			for (const FullscreenUI::PageTable& table : page.tables())
			{
				for (const PageRow& row : table.rows)
				{
					const std::string title = FullscreenUI::PageRowTitle(row);
					SCOPED_TRACE(std::string(page.name) + (perGame ? " per game: " : ": ") + title);
					const WidgetRecord* record = h.Find(title);
					if (row.gameOnly && !perGame)
					{
						EXPECT_EQ(record, nullptr);
						continue;
					}
					ASSERT_NE(record, nullptr);
					WidgetKind kind = WidgetKind::ValueButton;
					if (row.kind == PageRowKind::Switch)
					{
						// Per game a switch also needs an unset state, hence the three-way widget.
						kind = perGame && !IsOptimalPacing(row) ? WidgetKind::ThreeWaySwitchButton :
																  WidgetKind::SwitchButton;
					}
					EXPECT_EQ(record->kind, kind);
					// Value rows and disabled switches are only checked for presence and widget
					// kind, since pressing a disabled switch would write nothing.
					if (row.kind != PageRowKind::Switch || IsOptimalPacing(row) || !record->enabled)
						continue;
					// Copied because the press draws new frames, after which the old record can no
					// longer be relied on.
					const std::string before = record->value;
					ASSERT_TRUE(PressOnly(title, body));
					h.Frame(body);
					const std::optional<bool> stored = StoredBool(edited, row.section, row.key);
					ASSERT_TRUE(stored.has_value()) << "the key written";
					// A global switch flips what it showed: "off" must store true, anything else
					// false. Per game the key starts unset and the first press must store true.
					EXPECT_EQ(*stored, perGame ? true : before == "off") << before;
					// Removes the written value so that it cannot enable or alter rows checked
					// later; the frame after it refreshes the widgets the next lookup reads.
					Erase(edited, row.section, row.key);
					h.Frame(body);
				}
			}
		}
	}
}
