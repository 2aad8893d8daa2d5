// The summary page of a game's settings over game-list entries: the detail rows and what each
// copies, the disc of an ELF written into the game file and the entry refreshed by a rescan,
// the input profile list, a game the list does not know, and the two operations.

#include "ElfBuilder.h"
#include "FullscreenSettingsFixture.h"

#include "core/GameList/GameList.h"
#include "core/GameList/GameListState.h"
#include "core/HostServiceSeams.h"
#include "core/ImGui/FullscreenUI/Settings/FullscreenUISettingsPages.h"

#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <vector>

using namespace kvex::test;
using ImGuiFullscreen::WidgetKind;

namespace
{
	constexpr const char* kDiscPath = "\uF51F Disc Path";
	constexpr const char* kProfile = "\u2360 Input Profile";

	// Fixture for tests that draw the summary page frame by frame through the harness and read
	// back the recorded widgets. The service observer, disc probe, game list and title preference
	// it touches outlive a single test, so the destructor puts each of them back.
	class FullscreenSummaryTest : public FullscreenSettingsTest
	{
	protected:
		FullscreenSummaryTest()
		{
			UseFolder(DataFolders::Cache, "cache");
			UseFolder(DataFolders::InputProfiles, "inputprofiles");
			// Tall enough for every row of the page at the standard scale.
			h.SetDisplaySize(1280, 2000);
			// The observer captures this and appends to a member, so it must be removed before the
			// fixture's members are destroyed.
			Host::Internal::SetServiceObserver([this](const Host::Internal::ServiceCall& call) {
				if (call.service == "SetClipboardText")
				{
					// Pairs with the lock in Clipboard(), so the vector is never copied while a
					// call is being appended.
					std::lock_guard lock(m_mutex);
					m_clipboard.push_back(call.args.at(0));
				}
			});
		}
		~FullscreenSummaryTest() override
		{
			// The destructor body runs before m_mutex and m_clipboard are destroyed, so clearing
			// the observer here leaves no callback pointing at dead members.
			Host::Internal::SetServiceObserver(nullptr);
			GameList::SetDiscProbeForTest(nullptr);
			GameList::Internal::ClearListForTest();
			FullscreenUI::State().preferEnglishTitles = false;
		}

		static std::function<void()> Page()
		{
			return List([] { FullscreenUI::DrawSummarySettingsPage(); });
		}

		// Opens the game's settings with the entries listed.
		void OpenEntry(const GameListEntry& entry)
		{
			{
				// The inner braces release the list lock before the settings are opened, so that
				// call does not run with the lock already held by this helper.
				auto lock = GameList::AcquireLock();
				GameList::Internal::ListEntries() = {entry};
			}
			FullscreenUI::OpenGameSettingsForPath(entry.path);
			ASSERT_TRUE(FullscreenUI::GameSettingsEntry().has_value());
		}

		// Draws one more frame and returns the text of the first brief message in it. With no
		// message the result is an empty string, so a missing toast fails the caller's comparison
		// instead of passing unnoticed.
		std::string Toast(const std::function<void()>& body)
		{
			h.Frame(body);
			for (const WidgetRecord& record : h.Widgets())
			{
				if (record.kind == WidgetKind::BriefMessage)
					return record.summary;
			}
			return {};
		}

		// Returns a copy taken under the lock, which the caller can compare without holding
		// anything.
		std::vector<std::string> Clipboard()
		{
			std::lock_guard lock(m_mutex);
			return m_clipboard;
		}

		// Reads the choice dialog's options in order, returning the labels and appending the marks
		// to the given vector, which must not be null. Earlier marks are kept, so a caller that
		// reuses the vector has to clear it first.
		std::vector<std::string> OptionLabels(std::vector<bool>* marks)
		{
			std::vector<std::string> labels;
			for (const auto& [label, marked] : ImGuiFullscreen::ChoiceDialogForTest().options)
			{
				labels.push_back(label);
				marks->push_back(marked);
			}
			return labels;
		}

	private:
		std::mutex m_mutex;
		std::vector<std::string> m_clipboard;
	};

	// The native and English titles differ so a test can tell which one a row shows, and the small
	// CRC makes missing zero padding visible.
	GameListEntry DiscEntry()
	{
		GameListEntry e;
		e.path = "/g/game.iso";
		e.type = GameListEntryType::PS2Disc;
		e.region = GameListRegion::NTSC_U;
		e.serial = "SLUS-21964";
		e.title = "Ostravelle JP";
		e.title_en = "Ostravelle";
		e.crc = 255;
		e.compatibility_rating = CompatibilityRating::Playable;
		return e;
	}
} // namespace

TEST_F(FullscreenSummaryTest, DetailRowsShowTheEntryAndCopyWhatTheyShow)
{
	OpenEntry(DiscEntry());
	const auto body = Page();
	h.Frame(body);
	struct Row
	{
		const char* title;
		std::string shown;
	};
	// The CRC 255 is 0xFF, shown as eight upper-case hex digits: 000000FF. Region and rating are
	// compared with the game list's own display names, so rewording those does not break this
	// test.
	const Row rows[] = {
		{"\uF02B Title", "Ostravelle JP"},
		{"\uF815 Serial", "SLUS-21964"},
		{"\uF121 CRC", "000000FF"},
		{"\uF466 Type", "PS2 Disc"},
		{"\uF0AC Region", GameList::RegionDisplayName(GameListRegion::NTSC_U, true)},
		{"\uF005 Compatibility Rating", GameList::CompatibilityName(CompatibilityRating::Playable, true)},
		{"\uF07C Path", "/g/game.iso"},
	};
	std::vector<std::string> copied;
	for (const Row& row : rows)
	{
		const WidgetRecord* record = h.Find(WidgetKind::DetailButton, row.title);
		ASSERT_NE(record, nullptr) << row.title;
		EXPECT_EQ(record->summary, row.shown) << row.title;
		ASSERT_TRUE(h.Click(row.title, body));
		// Collected in click order, so the comparison after the loop also catches an extra,
		// missing or misplaced copy: seven clicks must give exactly seven clipboard calls.
		copied.push_back(row.shown);
		// The library's host has no clipboard: the failure, never the row's own message.
		EXPECT_EQ(Toast(body), "Failed to copy text to clipboard.") << row.title;
	}
	EXPECT_EQ(Clipboard(), copied);
	EXPECT_EQ(h.Find(kDiscPath), nullptr) << "a disc image has no disc path";

	// The English title only while preferred.
	FullscreenUI::State().preferEnglishTitles = true;
	h.Frame(body);
	EXPECT_EQ(h.Find(WidgetKind::DetailButton, "\uF02B Title")->summary, "Ostravelle");

	// The two operations act at once on the game file.
	Store(Base(), "EmuCore", "EnableCheats", "true");
	// The value was put in the base layer just before, which gives the copy a known key to carry
	// into the game file.
	ASSERT_TRUE(h.Click("\uF0C5 Copy Settings", body));
	EXPECT_EQ(StoredBool(FullscreenUI::GameSettingsInterface(), "EmuCore", "EnableCheats"), true);
	ASSERT_TRUE(h.Click("\uF1F8 Clear Settings", body));
	// Clearing must remove the key altogether; a stored false would still override the base layer.
	EXPECT_FALSE(Stored(FullscreenUI::GameSettingsInterface(), "EmuCore", "EnableCheats").has_value());
}

TEST_F(FullscreenSummaryTest, GameOutsideTheListHasOnlyTheExplanationAndTheOperations)
{
	OpenGame();
	const auto body = Page();
	h.Frame(body);
	std::vector<std::string> rows;
	for (const WidgetRecord& record : h.Widgets())
	{
		// Value buttons are collected along with detail buttons, so an input profile row drawn for
		// an unlisted game would also break the exact comparison below.
		if (record.kind == WidgetKind::DetailButton || record.kind == WidgetKind::ValueButton)
			rows.push_back(record.label);
	}
	EXPECT_EQ(rows, (std::vector<std::string>{"\uF05E Cannot show details for games which were not scanned in the game list.",
						"\uF0C5 Copy Settings", "\uF1F8 Clear Settings"}));
}

TEST_F(FullscreenSummaryTest, ElfDiscIsWrittenSavedAndTheEntryRescanned)
{
	const std::filesystem::path root = h.TemporaryFolder();
	const std::string elf = (root / "demo.elf").string();
	{
		// The temporary stream closes at the end of the statement, so the whole ELF is on disk
		// before the scan reads it. Binary mode keeps its bytes from being translated.
		std::ofstream(elf, std::ios::binary) << ElfBuilder().Entry(0x100000).Body("\x01\x02\x03\x04program body").Build();
	}
	std::filesystem::create_directories(root / "discs");
	const std::string disc = (root / "discs" / "game disc.iso").string();
	{
		std::ofstream(disc) << "disc";
	}
	// The probe stays installed until the fixture's destructor, after the test's locals are gone,
	// so it holds its own copy of the path. It answers for that one disc and fails for every other
	// path.
	GameList::SetDiscProbeForTest([disc](const std::string& path, GameList::DiscProbeResult* result, Error*) {
		if (path != disc)
			return false;
		result->disc_type = 0;
		result->serial = "SLES-50001";
		result->crc = 0x1234;
		return true;
	});
	// Lists the ELF, which opening its settings by path relies on. No disc path is stored yet, so
	// the serial row starts out empty.
	ASSERT_TRUE(GameList::RescanPath(elf));
	FullscreenUI::OpenGameSettingsForPath(elf);
	ASSERT_TRUE(FullscreenUI::GameSettingsEntry().has_value());
	INISettingsInterface* game = FullscreenUI::GameSettingsInterface();
	ASSERT_NE(game, nullptr);

	const auto body = Page();
	h.Frame(body);
	ASSERT_NE(h.Find(kDiscPath), nullptr);
	EXPECT_EQ(h.Find(kDiscPath)->summary, "No Disc");
	EXPECT_EQ(h.Find(WidgetKind::DetailButton, "\uF815 Serial")->summary, "");

	// Cancelling writes nothing.
	ASSERT_TRUE(h.Click(kDiscPath, body));
	ASSERT_TRUE(ImGuiFullscreen::IsFileSelectorOpen());
	// Press and release each get their own frame, so Escape is no longer held when the selector is
	// opened again below.
	h.Key(ImGuiCompat::Key::Escape, true);
	h.Frame(body);
	h.Key(ImGuiCompat::Key::Escape, false);
	h.Frame(body);
	EXPECT_FALSE(ImGuiFullscreen::IsFileSelectorOpen());
	EXPECT_FALSE(Stored(game, "EmuCore", "DiscPath").has_value());

	ASSERT_TRUE(h.Click(kDiscPath, body));
	ImGuiFullscreen::SetFileSelectorDirectory((root / "discs").string());
	// The directory was changed after the selector opened; this frame draws the new listing so
	// that the file's row exists to be clicked.
	h.Frame(body);
	ASSERT_TRUE(h.Click("\uF15B game disc.iso", body));
	EXPECT_FALSE(ImGuiFullscreen::IsFileSelectorOpen());
	EXPECT_EQ(Stored(game, "EmuCore", "DiscPath"), disc) << "the path as chosen, not made relative";
	EXPECT_FALSE(FullscreenUI::State().gameSettingsChanged) << "saved at once, no change flag";
	// A second interface loaded from the same file name shows what reached the disk, not just what
	// the open settings hold in memory.
	INISettingsInterface onDisk(game->GetFileName());
	ASSERT_TRUE(onDisk.LoadFromFile());
	EXPECT_EQ(Stored(&onDisk, "EmuCore", "DiscPath"), disc);

	// The rescan read the disc through the saved file; its entry replaced the settings copy.
	h.Frame(body);
	EXPECT_EQ(h.Find(WidgetKind::DetailButton, "\uF815 Serial")->summary, "SLES-50001");
	EXPECT_EQ(h.Find(kDiscPath)->summary, disc);
}

TEST_F(FullscreenSummaryTest, InputProfileListsSharedThenProfilesAndSharedDeletesTheKey)
{
	// The file name without its extension is the profile name offered: Arcade.ini appears as
	// "Arcade".
	for (const char* name : {"Arcade", "racing"})
		std::ofstream(std::filesystem::path(DataFolders::InputProfiles) / (std::string(name) + ".ini")) << "[Pad1]\n";
	OpenEntry(DiscEntry());
	INISettingsInterface* game = FullscreenUI::GameSettingsInterface();
	const auto body = Page();
	h.Frame(body);
	EXPECT_EQ(h.Find(WidgetKind::ValueButton, kProfile)->value, "Shared");

	ASSERT_TRUE(h.Click(kProfile, body));
	EXPECT_EQ(ChoiceTitle(), "Input Profile");
	std::vector<bool> marks;
	EXPECT_EQ(OptionLabels(&marks), (std::vector<std::string>{"Shared", "Arcade", "racing"}));
	EXPECT_EQ(marks, (std::vector<bool>{true, false, false}));
	// The click above only opened the dialog; this frame draws its options before one is clicked.
	h.Frame(body);
	ASSERT_TRUE(h.Click("racing", body));
	EXPECT_EQ(Stored(game, "EmuCore", "InputProfileName"), "racing");
	// Unlike the disc path, which is saved at once, a chosen profile only raises the change flag.
	EXPECT_TRUE(FullscreenUI::State().gameSettingsChanged);

	// Marked by exact name only.
	Store(game, "EmuCore", "InputProfileName", "ARCADE");
	h.Frame(body);
	EXPECT_EQ(h.Find(WidgetKind::ValueButton, kProfile)->value, "ARCADE");
	ASSERT_TRUE(h.Click(kProfile, body));
	// Without this the three new marks would follow the three old ones and the comparison would
	// see six.
	marks.clear();
	OptionLabels(&marks);
	// "ARCADE" differs from the profile "Arcade" in case alone, so that option stays unmarked.
	// "Shared" is unmarked too, because the key is present.
	EXPECT_EQ(marks, (std::vector<bool>{false, false, false}));
	h.Frame(body);
	ASSERT_TRUE(h.Click("Shared", body));
	EXPECT_FALSE(Stored(game, "EmuCore", "InputProfileName").has_value()) << "the shared profile deletes the key";
	// Sharing is expressed by the key's absence from the game file, so choosing it must not write
	// to the base layer either.
	EXPECT_FALSE(Stored(Base(), "EmuCore", "InputProfileName").has_value());
}
