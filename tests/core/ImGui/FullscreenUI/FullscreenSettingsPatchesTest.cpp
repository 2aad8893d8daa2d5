// The patch and cheat pages over qorba files in the test's own patch and cheat folders: empty and
// unlabelled-only lists, the warnings, enabling and disabling groups in step with the stored
// "Enable" lists (exact names only, on the INI and the in-memory store), and the all-CRCs reload.

#include "FullscreenSettingsFixture.h"

#include "PatchFixtures.h"

#include "core/GameList/GameList.h"
#include "core/GameList/GameListState.h"
#include "core/ImGui/FullscreenUI/Settings/FullscreenUISettingsPages.h"

#include <algorithm>
#include <string>
#include <vector>

using namespace kvex::test;
using ImGuiFullscreen::WidgetKind;

namespace
{
	constexpr const char* kNoPatches = "No patches are available for this game.";
	constexpr const char* kNoCheats = "No cheats are available for this game.";
	constexpr const char* kCheatWarning =
		"Activating cheats can cause unpredictable behavior, crashing, soft-locks, or broken saved games.";
	constexpr const char* kPatchWarning =
		"Activating game patches can cause unpredictable behavior, crashing, soft-locks, or broken saved games.";
	constexpr const char* kSupportWarning =
		"Use patches at your own risk, the OLVIX team will provide no support for users who have enabled game patches.";
	constexpr const char* kFileName = "SLUS-21964_00C0FFEE.qorba";
	constexpr const char* kEnableCheats = "\uE2CA Enable Cheats";
} // namespace

class FullscreenSettingsPatchesTest : public FullscreenSettingsTest
{
protected:
	~FullscreenSettingsPatchesTest() override
	{
		auto lock = GameList::AcquireLock();
		GameList::Internal::ListEntries().clear();
	}

	static std::function<void()> Page(bool cheats)
	{
		return FullscreenSettingsTest::Page([cheats] { FullscreenUI::DrawPatchListPage(cheats ? 1 : 0); });
	}

	// The disabled title-only rows in order.
	std::vector<std::string> Notes() const
	{
		std::vector<std::string> notes;
		for (const WidgetRecord& w : h.FindAll(WidgetKind::RowButton))
		{
			EXPECT_FALSE(w.enabled) << w.label;
			notes.push_back(w.label);
		}
		return notes;
	}
	// The group switches (those after the settings rows): label, summary, on, enabled.
	std::vector<WidgetRecord> Groups(std::size_t settingsRows) const
	{
		std::vector<WidgetRecord> rows;
		for (const WidgetRecord& w : h.Widgets())
		{
			if (w.kind == WidgetKind::SwitchButton || w.kind == WidgetKind::ThreeWaySwitchButton)
				rows.push_back(w);
		}
		rows.erase(rows.begin(), rows.begin() + static_cast<std::ptrdiff_t>(std::min(settingsRows, rows.size())));
		return rows;
	}
	static std::vector<std::string> Stored(const SettingsInterface* si, const char* section)
	{
		const auto lock = Host::LockSettings();
		return si->LookupStringList(section, "Enable");
	}
	static std::vector<std::string> Names(const std::vector<WidgetRecord>& rows)
	{
		std::vector<std::string> names;
		for (const WidgetRecord& w : rows)
			names.push_back(w.label);
		return names;
	}
};

TEST_F(FullscreenSettingsPatchesTest, EmptyAndUnlabelledListsShowTheirTextsAndWarnings)
{
	PatchDataRoot patches;
	OpenGame();
	h.Frame(Page(false));
	EXPECT_EQ(Notes(), std::vector<std::string>{kNoPatches});
	EXPECT_NE(h.Find("\uF5FD Show Patches For All CRCs"), nullptr);
	EXPECT_EQ(h.Find(kEnableCheats), nullptr);
	h.Frame(Page(true));
	EXPECT_EQ(Notes(), std::vector<std::string>{kNoCheats});
	EXPECT_NE(h.Find(kEnableCheats), nullptr);
	EXPECT_NE(h.Find("\uF5FD Show Cheats For All CRCs"), nullptr);

	// Unlabelled codes only: no group, the count by the effective "Enable Cheats", both warnings.
	patches.WriteCheatFile(kFileName, "patch=1,EE,0,word,1\npatch=1,EE,4,word,1\n");
	INISettingsInterface* game = OpenGame();
	ASSERT_EQ(FullscreenUI::SettingsLists().unlabelledCheats, 2u);
	h.Frame(Page(true));
	EXPECT_EQ(Notes(), (std::vector<std::string>{kNoCheats, "2 unlabelled patch codes found but not enabled.",
						   kCheatWarning, kSupportWarning}));
	EXPECT_EQ(h.Find(WidgetKind::SectionHeading, "Cheat Codes"), nullptr);
	Store(Base(), "EmuCore", "EnableCheats", "true");
	h.Frame(Page(true));
	EXPECT_EQ(Notes()[1], "2 unlabelled patch codes will automatically activate.");
	// The game file's value wins over the base layer's.
	Store(game, "EmuCore", "EnableCheats", "false");
	h.Frame(Page(true));
	EXPECT_EQ(Notes()[1], "2 unlabelled patch codes found but not enabled.");
	// The patches page knows nothing of unlabelled cheats.
	h.Frame(Page(false));
	EXPECT_EQ(Notes(), std::vector<std::string>{kNoPatches});
	// Notes are low rows.
	h.Frame(Page(true));
	EXPECT_LT(h.Find(kNoCheats)->rect.GetHeight(), h.Find(kEnableCheats)->rect.GetHeight() * 0.7f);
}

TEST_F(FullscreenSettingsPatchesTest, GroupSwitchesKeepTheStoredListAndTheNamesInStep)
{
	PatchDataRoot patches;
	patches.WritePatchFile(kFileName,
		"[b]\ndescription=Second\npatch=1,EE,0,word,1\n[B]\ndescription=Upper\npatch=1,EE,4,word,1\n"
		"[a b]\ndescription=Spaced\npatch=1,EE,8,word,1\n[a]\ndescription=First\npatch=1,EE,12,word,1\n");
	patches.WriteCheatFile(kFileName, "[Foo]\ndescription=Infinite\npatch=1,EE,0,word,1\n");
	INISettingsInterface* game = OpenGame();
	// A stale name and a case variant of a group.
	game->SetStringList("Patches", "Enable", {"stale", "A"});
	{
		const auto lock = Host::LockSettings();
		FullscreenUI::LoadPatchList(kSerial, kCrc);
	}

	const auto patchPage = Page(false);
	h.Frame(patchPage);
	std::vector<WidgetRecord> groups = Groups(1);
	// Byte order, names and descriptions as the files have them.
	EXPECT_EQ(Names(groups), (std::vector<std::string>{"B", "a", "a b", "b"}));
	EXPECT_EQ(groups[0].summary, "Upper");
	EXPECT_EQ(groups[1].summary, "First");
	for (const WidgetRecord& w : groups)
	{
		EXPECT_TRUE(w.enabled) << w.label;
		EXPECT_EQ(w.value, "off") << w.label << ": a case variant does not turn a group on";
	}
	EXPECT_NE(h.Find(WidgetKind::SectionHeading, "Game Patches"), nullptr);
	EXPECT_EQ(Notes(), (std::vector<std::string>{kPatchWarning, kSupportWarning}));

	// On: once into the store and the names; off: out of both; the stale name stays.
	ASSERT_TRUE(h.Click("a", patchPage));
	EXPECT_EQ(Stored(game, "Patches"), (std::vector<std::string>{"stale", "A", "a"}));
	EXPECT_EQ(FullscreenUI::SettingsLists().enabledPatches, (std::vector<std::string>{"stale", "A", "a"}));
	EXPECT_TRUE(FullscreenUI::State().gameSettingsChanged);
	h.Frame(patchPage);
	EXPECT_EQ(h.Find(WidgetKind::SwitchButton, "a")->value, "on");
	ASSERT_TRUE(h.Click("a", patchPage));
	EXPECT_EQ(Stored(game, "Patches"), (std::vector<std::string>{"stale", "A"}));
	EXPECT_EQ(FullscreenUI::SettingsLists().enabledPatches, (std::vector<std::string>{"stale", "A"}));
	EXPECT_TRUE(Stored(game, "Cheats").empty());

	// Cheats: the group switch follows the effective "Enable Cheats" from the next frame.
	const auto cheatPage = Page(true);
	h.Frame(cheatPage);
	groups = Groups(2);
	ASSERT_EQ(Names(groups), std::vector<std::string>{"Foo"});
	EXPECT_EQ(groups[0].summary, "Infinite");
	EXPECT_FALSE(groups[0].enabled);
	EXPECT_NE(h.Find(WidgetKind::SectionHeading, "Cheat Codes"), nullptr);
	EXPECT_EQ(Notes(), (std::vector<std::string>{kCheatWarning, kSupportWarning}));
	const std::vector<WidgetRecord> pressFrame = ClickKeepingPressFrame(kEnableCheats, cheatPage);
	EXPECT_EQ(StoredBool(game, "EmuCore", "EnableCheats"), true);
	const auto fooNow =
		std::find_if(pressFrame.begin(), pressFrame.end(), [](const WidgetRecord& w) { return w.label == "Foo"; });
	ASSERT_NE(fooNow, pressFrame.end());
	EXPECT_FALSE(fooNow->enabled) << "still off in the frame of the press";
	h.Frame(cheatPage);
	EXPECT_TRUE(Groups(2)[0].enabled);
	ASSERT_TRUE(h.Click("Foo", cheatPage));
	EXPECT_EQ(Stored(game, "Cheats"), std::vector<std::string>{"Foo"});
	EXPECT_EQ(FullscreenUI::SettingsLists().enabledCheats, std::vector<std::string>{"Foo"});
	EXPECT_TRUE(Stored(game, "Patches") == (std::vector<std::string>{"stale", "A"}));
}

TEST_F(FullscreenSettingsPatchesTest, TurningAGroupOffKeepsAnotherGroupDifferingOnlyInCase)
{
	PatchDataRoot patches;
	patches.WritePatchFile(kFileName, "[Foo]\npatch=1,EE,0,word,1\n[FOO]\npatch=1,EE,4,word,1\n");
	const auto page = Page(false);
	for (const bool ini : {true, false})
	{
		SCOPED_TRACE(ini ? "INI store" : "memory store");
		SettingsInterface* si;
		if (ini)
		{
			si = OpenGame();
		}
		else
		{
			DropGame();
			si = Base();
		}
		{
			const auto lock = Host::LockSettings();
			si->SetStringList("Patches", "Enable", {"FOO", "other", "Foo"});
			FullscreenUI::LoadPatchList(kSerial, kCrc);
			// Without a game file the names are not loaded; the page keeps them as for a game.
			FullscreenUI::EditableSettingsLists().enabledPatches = {"FOO", "other", "Foo"};
		}
		h.Frame(page);
		ASSERT_EQ(Names(Groups(1)), (std::vector<std::string>{"FOO", "Foo"}));
		EXPECT_EQ(Groups(1)[0].value, "on");
		EXPECT_EQ(Groups(1)[1].value, "on");
		ASSERT_TRUE(h.Click("Foo", page));
		EXPECT_EQ(Stored(si, "Patches"), (std::vector<std::string>{"FOO", "other"}));
		EXPECT_EQ(FullscreenUI::SettingsLists().enabledPatches, (std::vector<std::string>{"FOO", "other"}));
		h.Frame(page);
		EXPECT_EQ(Groups(1)[0].value, "on");
		EXPECT_EQ(Groups(1)[1].value, "off");
		// And the other way round.
		ASSERT_TRUE(h.Click("FOO", page));
		EXPECT_EQ(Stored(si, "Patches"), std::vector<std::string>{"other"});
		// Turning one on adds it once, however often the store already holds a case variant.
		ASSERT_TRUE(h.Click("Foo", page));
		ASSERT_TRUE(h.Click("FOO", page));
		EXPECT_EQ(Stored(si, "Patches"), (std::vector<std::string>{"other", "Foo", "FOO"}));
	}
}

TEST_F(FullscreenSettingsPatchesTest, TheAllCrcsSwitchReloadsOnlyForAGameListEntry)
{
	PatchDataRoot patches;
	patches.WritePatchFile(kFileName, "[mine]\npatch=1,EE,0,word,1\n");
	patches.WritePatchFile("SLUS-21964_0BADF00D.qorba", "[other crc]\npatch=1,EE,0,word,1\n");
	patches.WriteCheatFile(kFileName, "[cheat]\npatch=1,EE,0,word,1\n");
	patches.WriteCheatFile("SLUS-21964_0BADF00D.qorba", "[other cheat]\npatch=1,EE,0,word,1\n");
	GameListEntry entry;
	entry.path = "/g/game.iso";
	entry.type = GameListEntryType::PS2Disc;
	entry.serial = kSerial;
	entry.crc = kCrc;
	{
		auto lock = GameList::AcquireLock();
		GameList::Internal::ListEntries() = {entry};
	}

	// Opened without the list: the switch is stored, the lists stay until the next opening.
	OpenGame();
	const auto patchPage = Page(false);
	h.Frame(patchPage);
	ASSERT_EQ(Names(Groups(1)), std::vector<std::string>{"mine"});
	ASSERT_TRUE(h.Click("\uF5FD Show Patches For All CRCs", patchPage));
	EXPECT_EQ(StoredBool(FullscreenUI::GameSettingsInterface(), "EmuCore", "ShowPatchesForAllCRCs"), true);
	h.Frame(patchPage);
	EXPECT_EQ(Names(Groups(1)), std::vector<std::string>{"mine"});

	// From the game list: the lists reload in the frame of the change.
	FullscreenUI::OpenGameSettingsForPath("/g/game.iso");
	ASSERT_TRUE(FullscreenUI::GameSettingsEntry().has_value());
	h.Frame(patchPage);
	ASSERT_EQ(Names(Groups(1)), std::vector<std::string>{"mine"});
	ASSERT_TRUE(h.Click("\uF5FD Show Patches For All CRCs", patchPage));
	EXPECT_EQ(Names(Groups(1)), (std::vector<std::string>{"mine", "other crc"}));
	// Off again: back to the game's CRC.
	ASSERT_TRUE(h.Click("\uF5FD Show Patches For All CRCs", patchPage));
	ASSERT_TRUE(h.Click("\uF5FD Show Patches For All CRCs", patchPage));
	EXPECT_EQ(Names(Groups(1)), std::vector<std::string>{"mine"});

	const auto cheatPage = Page(true);
	h.Frame(cheatPage);
	ASSERT_EQ(Names(Groups(2)), std::vector<std::string>{"cheat"});
	ASSERT_TRUE(h.Click("\uF5FD Show Cheats For All CRCs", cheatPage));
	EXPECT_EQ(Names(Groups(2)), (std::vector<std::string>{"cheat", "other cheat"}));
}
