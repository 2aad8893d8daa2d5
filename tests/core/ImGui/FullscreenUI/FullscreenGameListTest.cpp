// The full-screen game list window: the order of entries and the sorted list's rebuilds, the
// cover path cache, text fitting and the clipboard toasts, the grid and list views with their
// keys and footers, the launch options, and the cover downloader over a scripted download.

#include "FullscreenHarness.h"

#include "common/FileSystem.h"
#include "common/Image.h"
#include "common/ProgressCallback.h"
#include "core/Config/DataFolders.h"
#include "core/GameList/GameList.h"
#include "core/GameList/GameListState.h"
#include "core/HW/MTGS.h"
#include "core/HostServiceSeams.h"
#include "core/ImGui/Fullscreen/ImGuiFullscreen.h"
#include "core/ImGui/Fullscreen/ImGuiFullscreenDialogs.h"
#include "core/ImGui/Fullscreen/ImGuiFullscreenWidgets.h"
#include "core/ImGui/FullscreenUI/FullscreenUI.h"
#include "core/ImGui/ImGuiCompat.h"
#include "core/ImGui/ImGuiManager.h"
#include "core/ImGui/FullscreenUI/FullscreenUIGameList.h"
#include "core/ImGui/FullscreenUI/FullscreenUIState.h"
#include "core/VMManager/VMManager.h"

#include <gtest/gtest.h>
#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

using namespace kvex::test;
using FullscreenUI::GameListSortKey;
using ImGuiCompat::GamepadKey;
using ImGuiCompat::Key;
using ImGuiFullscreen::WidgetKind;

namespace
{
	// Sets just the path and the title. The other fields keep their defaults, so a test case has
	// to name each further field that its comparison depends on.
	GameListEntry Entry(std::string path, std::string title)
	{
		GameListEntry entry;
		entry.path = std::move(path);
		entry.title = std::move(title);
		return entry;
	}

	// The key travels as a plain integer, so a case can also pass a value outside the enum, such
	// as 9, and see how the comparison treats it.
	bool Less(GameListSortKey key, bool reverse, const GameListEntry& a, const GameListEntry& b)
	{
		return FullscreenUI::GameListEntryLess(static_cast<std::int32_t>(key), reverse, &a, &b);
	}

	// Puts the entries in the game list as a scan would (the list owns them).
	void SetList(const std::vector<GameListEntry>& entries)
	{
		// The assignment replaces the contents of the list's vector while the lock is held. Entry
		// pointers taken before it, such as those in the sorted list, must not be followed again
		// until the sorted list has been rebuilt.
		auto lock = GameList::AcquireLock();
		GameList::Internal::ListEntries() = entries;
	}

	// Brings the sorted list up to date and returns the paths as copies. The sorted list holds
	// pointers into the game list, so the update and the walk over it share one lock; the copies
	// stay valid after the lock is gone. Calling this is also what triggers a rebuild in the
	// counting test below.
	std::vector<std::string> SortedPaths()
	{
		auto lock = GameList::AcquireLock();
		FullscreenUI::UpdateSortedGameList();
		std::vector<std::string> paths;
		for (const GameListEntry* entry : FullscreenUI::SortedGameList())
			paths.push_back(entry->path);
		return paths;
	}

	// Key down and key up go into separate frames, so ImGui sees one press edge and then the
	// release. The body is drawn in both frames and must cope with a main window or dialog that
	// the press has already changed.
	void PressKey(FullscreenHarness& h, Key key, const std::function<void()>& body)
	{
		h.Key(key, true);
		h.Frame(body);
		h.Key(key, false);
		h.Frame(body);
	}

	void PressPad(FullscreenHarness& h, GamepadKey key, const std::function<void()>& body)
	{
		h.Gamepad(key, true);
		h.Frame(body);
		h.Gamepad(key, false);
		h.Frame(body);
	}
} // namespace

// ---- Order ----

class GameListOrderTest : public testing::Test
{
protected:
	// The state is shared by the whole process, so the title preference is put back here;
	// otherwise it would change the order seen by tests that run later.
	~GameListOrderTest() override { FullscreenUI::State().preferEnglishTitles = false; }
};

TEST_F(GameListOrderTest, EntryLessFollowsFavouritesKeysAndTitles)
{
	// One comparison: the answer expected when asking whether a goes before b under the key and
	// direction. The name is printed with a failure, since the failing line is the same for all
	// rows.
	struct Case
	{
		const char* name;
		GameListSortKey key;
		bool reverse;
		GameListEntry a;
		GameListEntry b;
		bool expected;
	};
	// Takes the entry by value and returns the changed copy, so plainA and plainB stay as they are
	// for the other rows.
	auto with = [](GameListEntry e, auto change) {
		change(e);
		return e;
	};
	// The titles are picked to work against the key. In the rows for type, CRC, played time, last
	// played and size, the first entry is Beta and the second Alpha, so an order that ignored the
	// key and went by title would give the opposite of the expected answer.
	const GameListEntry plainA = Entry("/g/a.iso", "Alpha");
	const GameListEntry plainB = Entry("/g/b.iso", "Beta");
	const GameListEntry fav = with(plainB, [](GameListEntry& e) { e.is_favourite = true; });
	// Some values probe the width of a comparison: CRC 1 must go before 0xFFFFFFFF, which a signed
	// compare would turn round, and size 1 before 1 << 40, which would be 0 in 32 bits. Equal
	// titles answer false in both directions, because a sort needs a comparison that never puts
	// equal entries before each other; reversing may not simply negate the result. File titles are
	// compared without case over the shorter length: "Game 2" against "game" ties, and the titles
	// A and B decide.
	const std::vector<Case> cases = {
		{"favourite first", GameListSortKey::Title, false, fav, plainA, true},
		{"favourite first reversed", GameListSortKey::Title, true, fav, plainA, true},
		{"plain after favourite", GameListSortKey::Title, true, plainA, fav, false},
		{"type", GameListSortKey::Type, false, with(plainB, [](auto& e) { e.type = GameListEntryType::PS2Disc; }),
			with(plainA, [](auto& e) { e.type = GameListEntryType::ELF; }), true},
		{"type reversed", GameListSortKey::Type, true, with(plainB, [](auto& e) { e.type = GameListEntryType::PS2Disc; }),
			with(plainA, [](auto& e) { e.type = GameListEntryType::ELF; }), false},
		{"serial shorter first", GameListSortKey::Serial, false, with(plainB, [](auto& e) { e.serial = "SLUS-2"; }),
			with(plainA, [](auto& e) { e.serial = "SLUS-20"; }), true},
		{"serial bytes", GameListSortKey::Serial, false, with(plainB, [](auto& e) { e.serial = "SLUS"; }),
			with(plainA, [](auto& e) { e.serial = "SLES"; }), false},
		{"serial reversed", GameListSortKey::Serial, true, with(plainB, [](auto& e) { e.serial = "SLUS"; }),
			with(plainA, [](auto& e) { e.serial = "SLES"; }), true},
		{"title", GameListSortKey::Title, false, plainA, plainB, true},
		{"title reversed", GameListSortKey::Title, true, plainA, plainB, false},
		{"title byte-wise", GameListSortKey::Title, false, Entry("/g/1", "a"), Entry("/g/2", "B"), false},
		{"title shorter first", GameListSortKey::Title, false, Entry("/g/1", "Game"), Entry("/g/2", "Game 2"), true},
		{"equal titles", GameListSortKey::Title, false, Entry("/g/1", "Same"), Entry("/g/2", "Same"), false},
		{"equal titles reversed", GameListSortKey::Title, true, Entry("/g/1", "Same"), Entry("/g/2", "Same"), false},
		{"sort title", GameListSortKey::Title, false, with(Entry("/g/1", "The Zoo"), [](auto& e) { e.title_sort = "Zoo, The"; }),
			Entry("/g/2", "Yak"), false},
		{"file title case-blind", GameListSortKey::FileTitle, false, Entry("/g/abc.iso", "Z"), Entry("/h/ABD.chd", "A"), true},
		{"file title prefix ties", GameListSortKey::FileTitle, false, Entry("/g/Game 2.iso", "A"), Entry("/g/game.iso", "B"),
			true},
		{"file title prefix ties other way", GameListSortKey::FileTitle, false, Entry("/g/game.iso", "B"),
			Entry("/g/Game 2.iso", "A"), false},
		{"crc", GameListSortKey::Crc, false, with(plainB, [](auto& e) { e.crc = 1; }), with(plainA, [](auto& e) { e.crc = 0xFFFFFFFF; }),
			true},
		{"crc reversed", GameListSortKey::Crc, true, with(plainB, [](auto& e) { e.crc = 1; }),
			with(plainA, [](auto& e) { e.crc = 0xFFFFFFFF; }), false},
		{"time played least first", GameListSortKey::TimePlayed, false, with(plainB, [](auto& e) { e.total_played_time = 10; }),
			with(plainA, [](auto& e) { e.total_played_time = 20; }), true},
		{"time played reversed", GameListSortKey::TimePlayed, true, with(plainB, [](auto& e) { e.total_played_time = 10; }),
			with(plainA, [](auto& e) { e.total_played_time = 20; }), false},
		{"last played newest first", GameListSortKey::LastPlayed, false, with(plainB, [](auto& e) { e.last_played_time = 200; }),
			with(plainA, [](auto& e) { e.last_played_time = 100; }), true},
		{"last played reversed oldest first", GameListSortKey::LastPlayed, true,
			with(plainB, [](auto& e) { e.last_played_time = 200; }), with(plainA, [](auto& e) { e.last_played_time = 100; }), false},
		{"size", GameListSortKey::Size, false, with(plainB, [](auto& e) { e.total_size = 1; }),
			with(plainA, [](auto& e) { e.total_size = 1ull << 40; }), true},
		{"size reversed", GameListSortKey::Size, true, with(plainB, [](auto& e) { e.total_size = 1; }),
			with(plainA, [](auto& e) { e.total_size = 1ull << 40; }), false},
		{"equal key falls to titles", GameListSortKey::Crc, false, plainA, plainB, true},
		{"unknown key falls to titles", static_cast<GameListSortKey>(9), false, plainB, plainA, false},
	};
	for (const Case& c : cases)
		EXPECT_EQ(Less(c.key, c.reverse, c.a, c.b), c.expected) << c.name;
}

TEST_F(GameListOrderTest, TitlesChooseEnglishSortOrPlain)
{
	// This entry has all three titles. By default it is shown as Alpha but sorted as Mike; once
	// English titles are preferred, Zulu serves for both. The sort title is therefore for ordering
	// alone and does not reach the screen. The second entry has just a plain title, which both
	// uses fall back to.
	GameListEntry a = Entry("/g/1", "Alpha");
	a.title_en = "Zulu";
	a.title_sort = "Mike";
	const GameListEntry b = Entry("/g/2", "November");
	EXPECT_TRUE(Less(GameListSortKey::Title, false, a, b)) << "the sort title Mike before November";
	EXPECT_EQ(FullscreenUI::DisplayTitle(a), "Alpha");
	FullscreenUI::State().preferEnglishTitles = true;
	EXPECT_FALSE(Less(GameListSortKey::Title, false, a, b)) << "the English title Zulu after November";
	EXPECT_EQ(FullscreenUI::DisplayTitle(a), "Zulu");
	EXPECT_EQ(FullscreenUI::DisplayTitle(b), "November") << "no English title: the title";
	EXPECT_EQ(FullscreenUI::SortingTitle(b), "November");
}

class SortedGameListTest : public testing::Test
{
protected:
	// The game list and the sorted list are global and may hold entries of an earlier test. Both
	// are emptied, and the request makes the first update rebuild whatever the settings were
	// before.
	SortedGameListTest()
	{
		GameList::Internal::ClearListForTest();
		FullscreenUI::ClearSortedGameList();
		FullscreenUI::State().gameListRebuildRequested = true;
	}
	// Empties the sorted list together with the game list, since its pointers would otherwise
	// refer to entries that are gone.
	~SortedGameListTest() override
	{
		GameList::Internal::ClearListForTest();
		FullscreenUI::ClearSortedGameList();
	}

	// As a member it is built before the constructor's body and destroyed after the destructor's
	// body, so both can rely on it.
	FullscreenHarness h;
};

TEST_F(SortedGameListTest, RebuildsOnlyWhenSomethingChanged)
{
	GameListEntry c = Entry("/g/c.iso", "Charlie");
	c.is_favourite = true;
	SetList({Entry("/g/b.iso", "Bravo"), Entry("/g/a.iso", "Alpha"), c});
	h.BaseLayer().SetIntValue("UI", "FullscreenUIGameSort", static_cast<int>(GameListSortKey::Title));

	// The counter runs on for the life of the process, so the test compares against its value here
	// instead of against zero.
	const std::uint64_t start = FullscreenUI::GameListRebuildCountForTest();
	EXPECT_EQ(SortedPaths(), (std::vector<std::string>{"/g/c.iso", "/g/a.iso", "/g/b.iso"}));
	EXPECT_EQ(SortedPaths().size(), 3u);
	EXPECT_EQ(FullscreenUI::GameListRebuildCountForTest(), start + 1) << "nothing changed: no second rebuild";

	// Reversing turns round the titles within each group, not the groups: the favourite Charlie
	// stays first while Alpha, Bravo becomes Bravo, Alpha.
	h.BaseLayer().SetBoolValue("UI", "FullscreenUIGameSortReverse", true);
	EXPECT_EQ(SortedPaths(), (std::vector<std::string>{"/g/c.iso", "/g/b.iso", "/g/a.iso"}));
	EXPECT_EQ(FullscreenUI::GameListRebuildCountForTest(), start + 2);

	// The preference counts as a change even though none of these entries has an English title.
	// Turning it on makes rebuild three and turning it off makes rebuild four, so the explicit
	// request below brings the count to start + 5.
	FullscreenUI::State().preferEnglishTitles = true;
	SortedPaths();
	EXPECT_EQ(FullscreenUI::GameListRebuildCountForTest(), start + 3);
	FullscreenUI::State().preferEnglishTitles = false;
	SortedPaths();

	FullscreenUI::State().gameListRebuildRequested = true;
	SortedPaths();
	EXPECT_EQ(FullscreenUI::GameListRebuildCountForTest(), start + 5);
	EXPECT_FALSE(FullscreenUI::State().gameListRebuildRequested);

	{
		// Growing the vector may move its entries and leave the sorted list's pointers dangling,
		// so the next update has to notice the new entry without being asked. The reversed order
		// is still set, which puts Delta after the favourite and before Bravo.
		auto lock = GameList::AcquireLock();
		GameList::Internal::ListEntries().push_back(Entry("/g/d.iso", "Delta"));
	}
	EXPECT_EQ(SortedPaths(), (std::vector<std::string>{"/g/c.iso", "/g/d.iso", "/g/b.iso", "/g/a.iso"}));
	EXPECT_EQ(FullscreenUI::GameListRebuildCountForTest(), start + 6) << "membership changed";

	h.BaseLayer().SetBoolValue("UI", "FullscreenUIFavoritesOnly", true);
	EXPECT_EQ(SortedPaths(), (std::vector<std::string>{"/g/c.iso"}));
	{
		// Entry 0 is Bravo. The update does not compare the contents of entries, so code that
		// changes a flag must also set gameListRebuildRequested for the filter and the order to
		// follow.
		auto lock = GameList::AcquireLock();
		GameList::Internal::ListEntries()[0].is_favourite = true;
	}
	EXPECT_EQ(SortedPaths(), (std::vector<std::string>{"/g/c.iso"})) << "a flag change alone is not seen";
	FullscreenUI::State().gameListRebuildRequested = true;
	EXPECT_EQ(SortedPaths(), (std::vector<std::string>{"/g/c.iso", "/g/b.iso"})) << "reversed titles";
}

TEST_F(SortedGameListTest, PrefixFileTitlesSortWithinTheList)
{
	// File titles that are prefixes of each other tie without being transitive; the sort must
	// still stay inside the list (run under ASan) and keep every entry.
	std::mt19937 random(177);
	// The seed is fixed, so a failure comes back with the same names on the next run.
	std::vector<GameListEntry> entries;
	for (int i = 0; i < 600; i++)
	{
		std::string name(1 + random() % 6, 'a');
		for (char& ch : name)
			ch = static_cast<char>('a' + random() % 3);
		// A cycle can arise from names such as a1, a10 and a11. With the titles 1 for a11, 2 for
		// a1 and 3 for a10, a11 goes before a1 and a1 before a10 by title, as their file titles
		// tie, yet a10 goes before a11 by file title. A third of the names get the suffix 0, so
		// the same path can also occur more than once.
		entries.push_back(Entry("/g/" + name + std::to_string(i % 3 == 0 ? 0 : i) + ".iso", std::to_string(random() % 50)));
	}
	SetList(entries);
	for (const bool reverse : {false, true})
	{
		h.BaseLayer().SetIntValue("UI", "FullscreenUIGameSort", static_cast<int>(GameListSortKey::FileTitle));
		h.BaseLayer().SetBoolValue("UI", "FullscreenUIGameSortReverse", reverse);
		// With ties like these there is no single right order to expect. Both sides are sorted by
		// path and compared, which still shows an entry that was lost or doubled, repeated paths
		// included.
		std::vector<std::string> sorted = SortedPaths();
		std::vector<std::string> expected;
		for (const GameListEntry& e : entries)
			expected.push_back(e.path);
		std::sort(sorted.begin(), sorted.end());
		std::sort(expected.begin(), expected.end());
		EXPECT_EQ(sorted, expected);
	}
}

// ---- Covers, text and clipboard ----

class GameListWindowTest : public testing::Test
{
protected:
	GameListWindowTest()
	{
		ImGuiFullscreen::ApplyTheme("Dark");
		{
			// The inner scope closes the stream, so the picture is completely on disk before
			// Startup is given its path.
			std::ofstream placeholder(h.TemporaryFolder() / "placeholder.svg");
			placeholder << R"(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 10 10">)"
						<< R"(<rect width="10" height="10" fill="#808080"/></svg>)";
		}
		// A constructor cannot use the ASSERT macros, which return from the function, so a failed
		// start is recorded and the set-up goes on.
		EXPECT_TRUE(ImGuiFullscreen::Startup((h.TemporaryFolder() / "placeholder.svg").c_str()));
		// The folders are process-wide settings. They are kept here for the destructor to put
		// back, and then pointed into the harness's temporary folder, so covers are looked up and
		// written there and not in a real data folder.
		m_savedCovers = DataFolders::Covers;
		m_savedRoot = DataFolders::DataRoot;
		DataFolders::DataRoot = h.TemporaryFolder().string();
		DataFolders::Covers = (h.TemporaryFolder() / "covers").string();
		std::filesystem::create_directories(DataFolders::Covers);
		GameList::Internal::ClearListForTest();
		FullscreenUI::ClearSortedGameList();
		FullscreenUI::ClearCoverCache();
		// Window state is global too. The tests start in the grid view, with the game list as the
		// main window and a rebuild of the sorted list pending.
		FullscreenUI::State().gameListRebuildRequested = true;
		FullscreenUI::State().gameListView = 0;
		FullscreenUI::SetMainWindow(FullscreenUI::MainWindowType::GameList);
		// The observer keeps a pointer to this fixture and appends under the mutex, so service
		// calls may come from another thread while a test reads the record. It has to be removed
		// before the fixture goes.
		Host::Internal::SetServiceObserver([this](const Host::Internal::ServiceCall& call) {
			std::lock_guard lock(m_callsMutex);
			m_calls.push_back(call);
		});
		h.Frame();
	}
	~GameListWindowTest() override
	{
		// Removed first, because the observer writes into members of this object and the clean-up
		// below could still cause service calls.
		Host::Internal::SetServiceObserver(nullptr);
		ImGuiFullscreen::CloseChoiceDialog();
		ImGuiFullscreen::CloseMessageDialog();
		GameList::Internal::ClearListForTest();
		FullscreenUI::ClearSortedGameList();
		FullscreenUI::ClearCoverCache();
		FullscreenUI::SetMainWindow(FullscreenUI::MainWindowType::None);
		DataFolders::Covers = m_savedCovers;
		DataFolders::DataRoot = m_savedRoot;
		ImGuiFullscreen::Shutdown(true);
	}

	// Frames (drawing the body) until the predicate holds, for at most ten seconds of loading.
	bool FramesUntil(const std::function<bool()>& done, const std::function<void()>& body = {})
	{
		// Real time limits the wait, since the number of frames that background loading takes
		// depends on the machine. On a timeout the result is false, so callers have to check it.
		const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
		bool result = false;
		while (!result && std::chrono::steady_clock::now() < deadline)
			h.Frame([&] {
				// The body is drawn before the predicate is asked, so the predicate judges the
				// state this frame has just produced. Both run inside the frame.
				if (body)
					body();
				result = done();
			});
		return result;
	}

	void Draw() { FullscreenUI::DrawGameListWindow(); }

	bool Called(std::string_view service)
	{
		std::lock_guard lock(m_callsMutex);
		return std::any_of(m_calls.begin(), m_calls.end(), [&](const auto& call) { return call.service == service; });
	}

	// A cover file of one colour for the entry, named by its serial.
	void WriteCover(const GameListEntry& entry, std::uint32_t width, std::uint32_t height, std::uint32_t rgba)
	{
		// The multiplication is done in size_t, so it cannot overflow in 32 bits. The colour has
		// red in its lowest byte: 0xFF0000FF is opaque red.
		RGBA8Image image(width, height, std::vector<std::uint32_t>(std::size_t{width} * height, rgba));
		// The lookup finds a cover by the entry's serial, so the entry needs one. A failed ASSERT
		// here leaves just this helper; the calling test carries on with its failure recorded.
		ASSERT_TRUE(image.WriteFile((std::filesystem::path(DataFolders::Covers) / (entry.serial + ".png")).c_str(), 6));
	}

	FullscreenHarness h;
	// Guards m_calls, which the service observer fills.
	std::mutex m_callsMutex;
	std::vector<Host::Internal::ServiceCall> m_calls;
	std::string m_savedCovers;
	std::string m_savedRoot;
};

TEST_F(GameListWindowTest, CoverPathsAreCachedEvenWhenEmpty)
{
	GameListEntry entry = Entry("/g/game.iso", "Game");
	entry.serial = "SLUS-20001";
	// There is no file yet, so the answer is null, but the lookup still takes a place in the
	// cache: its size is 1. This keeps a list full of games without covers from searching the disk
	// in each frame.
	EXPECT_EQ(FullscreenUI::CoverTextureForEntry(&entry), nullptr);
	EXPECT_EQ(FullscreenUI::CoverCacheSize(), 1u);

	WriteCover(entry, 8, 8, 0xFF0000FF);
	h.Frame([&] { EXPECT_EQ(FullscreenUI::CoverTextureForEntry(&entry), nullptr) << "the empty answer is kept"; });

	// Forgetting the cached answers is what makes the new file visible, so code that adds cover
	// files must clear the cache afterwards.
	FullscreenUI::ClearCoverCache();
	// The image loads in the background: the placeholder stands in and counts as no cover.
	GSTexture* cover = nullptr;
	ASSERT_TRUE(FramesUntil([&] { return (cover = FullscreenUI::CoverTextureForEntry(&entry)) != nullptr; }));
	EXPECT_NE(cover, ImGuiFullscreen::PlaceholderTexture().get());
}

TEST_F(GameListWindowTest, FitTextKeepsRoomForTheEllipsis)
{
	h.Frame([] {
		ImFont* font = ImGuiFullscreen::SlotFont(ImGuiFullscreen::FontSlot::Medium);
		const float size = ImGuiFullscreen::SlotSize(ImGuiFullscreen::FontSlot::Medium);
		const std::string text = "A rather long game title that cannot fit";
		// With no wrap width and an unlimited maximum, this is the width of the text on one line.
		// Given exactly that width, the text must come back whole, without room being kept for an
		// ellipsis.
		const float whole = font->CalcTextSizeA(size, FLT_MAX, 0.0f, text.c_str()).x;
		EXPECT_EQ(FullscreenUI::FitTextToWidth(font, size, text, whole), text);
		// The ellipsis is not part of the result: the function returns the prefix and leaves room
		// for the caller to add the sign.
		const std::string_view fitted = FullscreenUI::FitTextToWidth(font, size, text, whole * 0.5f);
		ASSERT_LT(fitted.size(), text.size());
		EXPECT_EQ(text.substr(0, fitted.size()), fitted);
		const std::string shown = std::string(fitted) + "\u2026";
		EXPECT_LE(font->CalcTextSizeA(size, FLT_MAX, 0.0f, shown.c_str()).x, whole * 0.5f);
		// One more byte is one more character here because the text is plain ASCII. That longer
		// prefix with its ellipsis must be too wide, otherwise the result was cut shorter than
		// needed.
		const std::string longer = std::string(text.substr(0, fitted.size() + 1)) + "\u2026";
		EXPECT_GT(font->CalcTextSizeA(size, FLT_MAX, 0.0f, longer.c_str()).x, whole * 0.5f) << "the longest prefix";
	});
}

TEST_F(GameListWindowTest, ClipboardFailureShowsItsToast)
{
	h.Frame([] { FullscreenUI::PutTextOnClipboard("Copied.", "text"); });
	h.Frame();
	const WidgetRecord* toast = h.Find(WidgetKind::BriefMessage, "\uF071");
	ASSERT_NE(toast, nullptr) << "the library's host has no clipboard";
	EXPECT_EQ(toast->summary, "Failed to copy text to clipboard.");
}

TEST_F(GameListWindowTest, RowSummaryWithAndWithoutSerial)
{
	GameListEntry entry = Entry("/games/Some Game.iso", "Some Game");
	entry.region = GameListRegion::NTSC_U;
	entry.serial = "SLUS-20001";
	// The parts are joined by " - ", and the last is the file name with its extension but without
	// the folder. A missing serial takes its separator along, so the line does not start with a
	// stray dash.
	EXPECT_EQ(FullscreenUI::GameListRowSummary(entry), "SLUS-20001 - NTSC-U - Some Game.iso");
	entry.serial.clear();
	EXPECT_EQ(FullscreenUI::GameListRowSummary(entry), "NTSC-U - Some Game.iso");
}

// ---- The window ----

namespace
{
	// Favourites are 0, 7 and 14, and 0, 5, 10 and 15 have their own settings, so entry 0 has both
	// marks, 7 just the first, 5 just the second and 1 neither. The two-digit numbers make the
	// byte-wise title order equal the numeric one. Sorted by title with favourites first, the list
	// begins 0, 7, 14, 1, 2, 3, 4, 5.
	std::vector<GameListEntry> TwentyGames()
	{
		std::vector<GameListEntry> entries;
		for (int i = 0; i < 20; i++)
		{
			GameListEntry entry = Entry(fmt::format("/games/Game {:02}.iso", i), fmt::format("Game number {:02} of the grid", i));
			entry.serial = fmt::format("SLUS-{:05}", 20000 + i);
			entry.is_favourite = (i % 7) == 0;
			entry.has_game_settings = (i % 5) == 0;
			entry.region = GameListRegion::NTSC_U;
			entries.push_back(std::move(entry));
		}
		return entries;
	}

	std::vector<WidgetRecord> Cells(const FullscreenHarness& h)
	{
		// Picks the entries' frames out of the widgets drawn, by a part of the window's name, so
		// frames in dialogs are left out. The records are copies and remain usable after further
		// frames, unlike a pointer from Find, which the tests fetch anew after drawing.
		std::vector<WidgetRecord> cells;
		for (const WidgetRecord& w : h.FindAll(WidgetKind::RowFrame))
		{
			if (w.window.find("game_grid") != std::string::npos || w.window.find("game_list_entries") != std::string::npos)
				cells.push_back(w);
		}
		return cells;
	}
} // namespace

TEST_F(GameListWindowTest, GridCellsColumnsAndCentring)
{
	SetList(TwentyGames());
	for (const float scale : {1.0f, 1.5f})
	{
		// 120 units wider than five cells: centred by 60 units.
		h.SetDisplaySize(static_cast<std::int32_t>(1400 * scale), static_cast<std::int32_t>(720 * scale));
		// Drawn twice after a resize because ImGui lays out a window with the content size it
		// measured in the previous frame; the scroll bar and the width left for the cells are
		// settled in the second.
		h.Frame([&] { Draw(); });
		h.Frame([&] { Draw(); });
		const std::vector<WidgetRecord> cells = Cells(h);
		ASSERT_GE(cells.size(), 5u) << scale;
		// The cell is the step from one column to the next and includes the spacing. At scale 1
		// the step is 256 and the visible frame 236 wide; at 1.5 they are 384 and 354.
		const float cell = std::ceil(256.0f * scale);
		const float spacing = std::ceil(20.0f * scale);
		// The content width (the scroll bar takes its share).
		const ImGuiWindow* grid = ImGui::FindWindowByName("game_grid");
		ASSERT_NE(grid, nullptr);
		const float available = grid->ContentRegionRect.GetWidth();
		EXPECT_GT(available, 1280.0f * scale);
		// The spare width is measured after the scroll bar, so the offset comes out somewhat below
		// the 60 units of the full display. Five columns are expected because the width lies above
		// five cells, while even the full 1400 units are below the 1536 that six would need.
		const float offset = (available - 5.0f * cell) * 0.5f;
		EXPECT_NEAR(cells[0].rect.Min.x, offset, 1.0f) << scale;
		EXPECT_NEAR(cells[1].rect.Min.x, offset + (cell - spacing) + spacing, 1.0f) << scale;
		EXPECT_NEAR(cells[0].rect.GetWidth(), cell - spacing, 1.0f) << scale;
		EXPECT_NEAR(cells[5].rect.Min.x, offset, 1.0f) << "the sixth starts a new row";
		EXPECT_GT(cells[5].rect.Min.y, cells[4].rect.Max.y);
	}
}

TEST_F(GameListWindowTest, GridTitlesFitAndCanBeHidden)
{
	std::vector<GameListEntry> entries = TwentyGames();
	// Far too wide for a cell. As a favourite the entry stays near the top although W sorts after
	// G: the order becomes Game 07, Game 14, then this one, so its cell is among the first ones
	// drawn.
	entries[0].title = std::string(200, 'W');
	entries[0].is_favourite = true;
	SetList(entries);
	h.Frame([&] { Draw(); });
	h.Frame([&] { Draw(); });
	std::vector<WidgetRecord> cells = Cells(h);
	ASSERT_FALSE(cells.empty());
	const WidgetRecord* longCell = h.Find(entries[0].path);
	ASSERT_NE(longCell, nullptr);
	EXPECT_TRUE(longCell->summary.ends_with("\u2026"));
	EXPECT_LT(longCell->summary.size(), entries[0].title.size());
	// The height is copied out now, since the record is looked up again after the next frame.
	const float height = longCell->rect.GetHeight();

	// The title goes but its room stays, so switching titles off does not shift the rows below.
	h.BaseLayer().SetBoolValue("UI", "FullscreenUIShowGameGridTitles", false);
	h.Frame([&] { Draw(); });
	longCell = h.Find(entries[0].path);
	ASSERT_NE(longCell, nullptr);
	EXPECT_TRUE(longCell->summary.empty());
	EXPECT_EQ(longCell->rect.GetHeight(), height) << "the cell keeps its height";
}

TEST_F(GameListWindowTest, GridBadgesStarRightCogLeftWithTheirShadows)
{
	// A badge and its shadow are the same glyph, so the colour is what tells the two apart in the
	// draw list.
	constexpr ImU32 kStar = IM_COL32(255, 196, 0, 255);
	constexpr ImU32 kCog = IM_COL32(87, 181, 255, 255);
	constexpr ImU32 kShadow = IM_COL32(0, 0, 0, 200);
	const std::vector<GameListEntry> entries = TwentyGames();
	SetList(entries);
	for (const float scale : {1.0f, 1.5f})
	{
		h.SetDisplaySize(static_cast<std::int32_t>(1280 * scale), static_cast<std::int32_t>(720 * scale));
		h.Frame([&] { Draw(); });
		h.Frame([&] { Draw(); });
		const std::vector<WidgetRecord> cells = Cells(h);
		// The first eight cells hold the entries 0, 7, 14 and 1 to 5. Eight is therefore the least
		// that shows each combination: both badges, star alone, cog alone and none.
		ASSERT_GE(cells.size(), 8u);
		const ImGuiWindow* grid = ImGui::FindWindowByName(cells[0].window.c_str());
		ASSERT_NE(grid, nullptr);
		const std::vector<DrawnGlyph> glyphs = FullscreenHarness::Glyphs(*grid->DrawList);
		for (const WidgetRecord& cell : cells)
		{
			const auto entry = std::find_if(entries.begin(), entries.end(), [&](const GameListEntry& e) { return e.path == cell.label; });
			ASSERT_NE(entry, entries.end());
			SCOPED_TRACE(cell.label + " at " + std::to_string(scale));
			// The badges lie in the top quarter of the cover: the star in the right half, the cog in
			// the left, each over its shadow one unit right and down.
			const auto badges = [&](std::uint32_t codepoint, ImU32 colour) {
				// A glyph belongs to the cell that contains its centre. This keeps the badges of
				// neighbouring cells apart, as the draw list holds the glyphs of the whole window.
				std::vector<ImRect> found;
				for (const DrawnGlyph& g : glyphs)
				{
					if (g.codepoint == codepoint && g.colour == colour && cell.rect.Contains(g.rect.GetCenter()))
						found.push_back(g.rect);
				}
				return found;
			};
			const std::vector<ImRect> stars = badges(0x2605, kStar);
			const std::vector<ImRect> starShadows = badges(0x2605, kShadow);
			const std::vector<ImRect> cogs = badges(0xF013, kCog);
			const std::vector<ImRect> cogShadows = badges(0xF013, kShadow);
			// The counts are fixed before the loops below pair badges and shadows by index;
			// without equal counts, reading starShadows[i] or cogShadows[i] could run past the
			// end.
			ASSERT_EQ(stars.size(), entry->is_favourite ? 1u : 0u);
			ASSERT_EQ(starShadows.size(), stars.size());
			ASSERT_EQ(cogs.size(), entry->has_game_settings ? 1u : 0u);
			ASSERT_EQ(cogShadows.size(), cogs.size());
			const float quarter = cell.rect.Min.y + cell.rect.GetHeight() * 0.25f;
			// Lengths are rounded up to whole pixels after scaling, so the shadow's distance is 1
			// pixel at scale 1 and 2 pixels at 1.5.
			const float unit = std::ceil(1.0f * scale);
			for (std::size_t i = 0; i < stars.size(); i++)
			{
				EXPECT_GT(stars[i].GetCenter().x, cell.rect.GetCenter().x);
				EXPECT_LT(stars[i].Max.y, quarter);
				EXPECT_NEAR(starShadows[i].Min.x - stars[i].Min.x, unit, 0.01f);
				EXPECT_NEAR(starShadows[i].Min.y - stars[i].Min.y, unit, 0.01f);
			}
			for (std::size_t i = 0; i < cogs.size(); i++)
			{
				EXPECT_LT(cogs[i].GetCenter().x, cell.rect.GetCenter().x);
				EXPECT_LT(cogs[i].Max.y, quarter);
				EXPECT_NEAR(cogShadows[i].Min.x - cogs[i].Min.x, unit, 0.01f);
				EXPECT_NEAR(cogShadows[i].Min.y - cogs[i].Min.y, unit, 0.01f);
			}
		}
	}
}

TEST_F(GameListWindowTest, OptionsOpenForTheHoveredEntryByRightClickF3OrFaceLeft)
{
	const std::vector<GameListEntry> entries = TwentyGames();
	SetList(entries);
	auto body = [&] { Draw(); };
	// The dialog's title as shown (before its "##" identifier).
	const auto shownTitle = [] {
		// ImGui hides the part of a label from "##" on and uses it for the identifier alone. A
		// title without that mark is returned whole, because substr accepts npos as a length.
		const std::string title = ImGuiFullscreen::ChoiceDialogForTest().title;
		return title.substr(0, title.find("##"));
	};
	const auto titleOf = [&](const std::string& path) {
		const auto entry = std::find_if(entries.begin(), entries.end(), [&](const GameListEntry& e) { return e.path == path; });
		return entry == entries.end() ? std::string() : entry->title;
	};
	for (const int view : {0, 1})
	{
		SCOPED_TRACE(view);
		FullscreenUI::State().gameListView = view;
		// Parks the mouse in the corner, away from the entries. On the second round it would
		// otherwise still lie over the cell used last and count as hovering.
		h.MouseMove(1.0f, 1.0f);
		h.Frame(body);
		h.Frame(body);
		std::vector<WidgetRecord> cells = Cells(h);
		ASSERT_GE(cells.size(), 3u);

		// Nothing hovered: F3 opens nothing.
		PressKey(h, Key::F3, body);
		EXPECT_FALSE(ImGuiFullscreen::IsChoiceDialogOpen());

		// The mouse over an entry: F3, then a right click, each for that entry.
		for (const std::size_t index : {std::size_t{1}, std::size_t{2}})
		{
			// The cells are read again each time, since frames have been drawn since the last
			// reading. The mouse then moves in a frame of its own, so the hover is established
			// before the key or button arrives.
			const WidgetRecord cell = Cells(h)[index];
			h.MouseMove(cell.rect.GetCenter().x, cell.rect.GetCenter().y);
			h.Frame(body);
			if (index == 1)
			{
				PressKey(h, Key::F3, body);
			}
			else
			{
				h.MouseButton(1, true);
				h.Frame(body);
				h.MouseButton(1, false);
				h.Frame(body);
			}
			ASSERT_TRUE(ImGuiFullscreen::IsChoiceDialogOpen()) << index;
			EXPECT_EQ(shownTitle(), titleOf(cell.label));
			// The dialog must be gone before the next try; otherwise the check that one is open
			// would pass on the old one.
			ImGuiFullscreen::CloseChoiceDialog();
			h.Frame(body);
		}

		// The gamepad: the entry the navigation focus is on.
		PressPad(h, GamepadKey::DpadDown, body);
		PressPad(h, GamepadKey::DpadRight, body);
		// The focus is an ImGui identifier, and the widget records carry the same identifiers.
		// Matching them tells which entry the gamepad reached without relying on where the first
		// navigation step lands.
		const ImGuiID focus = FullscreenHarness::NavigationFocus();
		cells = Cells(h);
		const auto focused = std::find_if(cells.begin(), cells.end(), [&](const WidgetRecord& w) { return w.id == focus; });
		ASSERT_NE(focused, cells.end()) << "the navigation reached an entry";
		const std::string path = focused->label;
		PressPad(h, GamepadKey::FaceLeft, body);
		ASSERT_TRUE(ImGuiFullscreen::IsChoiceDialogOpen());
		EXPECT_EQ(shownTitle(), titleOf(path));
		ImGuiFullscreen::CloseChoiceDialog();
		h.Frame(body);
	}
}

TEST_F(GameListWindowTest, KeysToggleViewOpenWindowsAndRefresh)
{
	SetList(TwentyGames());
	// The keys can change the main window in the middle of a PressKey. The guard stops drawing the
	// game list from then on, as it would no longer be the window shown.
	auto body = [&] {
		if (FullscreenUI::CurrentMainWindow() == FullscreenUI::MainWindowType::GameList)
			Draw();
	};
	h.Frame(body);
	EXPECT_NE(h.Find(WidgetKind::TopBarTitle, "Game Grid"), nullptr);
	PressKey(h, Key::F1, body);
	EXPECT_EQ(FullscreenUI::State().gameListView, 1);
	EXPECT_NE(h.Find(WidgetKind::TopBarTitle, "Game List"), nullptr);
	EXPECT_NE(h.Find("/games/Game 00.iso"), nullptr) << "list rows by path";
	PressPad(h, GamepadKey::FaceUp, body);
	EXPECT_EQ(FullscreenUI::State().gameListView, 0);

	// F5 both shows a message and asks the host for a refresh. The argument "false" matters: the
	// scan looks for new games and keeps what is already known.
	PressKey(h, Key::F5, body);
	const WidgetRecord* toast = h.Find(WidgetKind::BriefMessage, "");
	ASSERT_NE(toast, nullptr);
	EXPECT_EQ(toast->summary, "Scanning for new games...");
	{
		std::lock_guard lock(m_callsMutex);
		const auto it = std::find_if(m_calls.begin(), m_calls.end(),
			[](const auto& call) { return call.service == "RequestGameListRefresh"; });
		ASSERT_NE(it, m_calls.end());
		EXPECT_EQ(it->args, std::vector<std::string>{"false"}) << "no invalidation";
	}

	// Stale text is planted first, so an empty text after F4 shows that opening cleared it and not
	// that it had been empty before.
	FullscreenUI::SetCoverDownloaderText("left over");
	PressKey(h, Key::F4, body);
	EXPECT_TRUE(FullscreenUI::IsCoverDownloaderOpen());
	EXPECT_TRUE(FullscreenUI::CoverDownloaderText().empty()) << "opened with its text cleared";
	FullscreenUI::CloseCoverDownloader();

	// F2 comes last because it leaves the game list: from then on the body draws nothing and the
	// list's keys have no effect.
	PressKey(h, Key::F2, body);
	EXPECT_EQ(FullscreenUI::CurrentMainWindow(), FullscreenUI::MainWindowType::GameListSettings);
}

TEST_F(GameListWindowTest, BackGoesToLandingOnlyWithNothingOpen)
{
	SetList(TwentyGames());
	auto body = [&] {
		if (FullscreenUI::CurrentMainWindow() == FullscreenUI::MainWindowType::GameList)
			Draw();
	};
	for (const int view : {0, 1})
	{
		// The previous round ended on the landing page, so the main window is set again for each
		// view.
		FullscreenUI::SetMainWindow(FullscreenUI::MainWindowType::GameList);
		FullscreenUI::State().gameListView = view;
		h.Frame(body);
		// The about window and a choice dialog are tried separately, as each has to hold Escape
		// back from the game list by itself. Closing the dialog in code afterwards works whether
		// or not Escape has closed it already.
		FullscreenUI::State().aboutOpen = true;
		PressKey(h, Key::Escape, body);
		EXPECT_EQ(FullscreenUI::CurrentMainWindow(), FullscreenUI::MainWindowType::GameList) << view;
		FullscreenUI::State().aboutOpen = false;

		ImGuiFullscreen::ShowChoiceDialog("Choice", false, {{"One", false}}, [](std::int32_t, const std::string&, bool) {});
		h.Frame(body);
		PressKey(h, Key::Escape, body);
		EXPECT_EQ(FullscreenUI::CurrentMainWindow(), FullscreenUI::MainWindowType::GameList) << view;
		ImGuiFullscreen::CloseChoiceDialog();
		h.Frame(body);

		PressKey(h, Key::Escape, body);
		EXPECT_EQ(FullscreenUI::CurrentMainWindow(), FullscreenUI::MainWindowType::Landing) << view;
	}
}

TEST_F(GameListWindowTest, CoveringWindowWhileAMachineExists)
{
	SetList(TwentyGames());
	// ImGui keeps a window's record after the window is no longer drawn, so finding it by name is
	// not enough; Active says whether it is in use in the current drawing.
	auto active = [] {
		const ImGuiWindow* dummy = ImGui::FindWindowByName("##dummy");
		return dummy && dummy->Active;
	};
	h.Frame([&] { Draw(); });
	EXPECT_FALSE(active());
	for (const VMState state : {VMState::Initializing, VMState::Running, VMState::Paused})
	{
		// Just the state variable is set and no machine is started; the window goes by the state
		// alone. Paused and Initializing count like Running, so the cover is there from the start
		// of the boot.
		VMManager::RunStateForTest().state = state;
		bool shown = false;
		h.Frame([&] {
			Draw();
			shown = active();
		});
		EXPECT_TRUE(shown) << static_cast<int>(state);
		const ImGuiWindow* dummy = ImGui::FindWindowByName("##dummy");
		ASSERT_NE(dummy, nullptr);
		EXPECT_EQ(dummy->Size.x, 1280.0f);
		EXPECT_EQ(dummy->Size.y, 720.0f);
	}
	// The run state is global, so it is put back to Shutdown; later tests would otherwise draw as
	// though a machine existed.
	VMManager::RunStateForTest().state = VMState::Shutdown;
}

TEST_F(GameListWindowTest, FooterHintsInBothModes)
{
	SetList(TwentyGames());
	std::string footer;
	// The probe copies the text into a string of its own, because the view refers to the footer's
	// buffer.
	h.SetFooterProbe([&] { footer = std::string(ImGuiFullscreen::CurrentFooterText().as_view()); });
	h.Frame([&] { Draw(); });
	for (const char* label : {"Select Game", "Change View", "Settings", "Launch Options", "Cover Downloader", "Refresh List",
			 "Start Game", "Back"})
		EXPECT_NE(footer.find(label), std::string::npos) << label;
	EXPECT_NE(footer.find("\u2460 Change View"), std::string::npos);
	EXPECT_NE(footer.find("\u242F Back"), std::string::npos);
	// The probe writes to a local variable while the harness outlives the test body, so it has to
	// be taken off before the test ends.
	h.SetFooterProbe({});

	// With the gamepad: eight pairs, north and west traded by the display's glyph style, accept
	// and cancel by ImGui's swap.
	PressPad(h, GamepadKey::DpadDown, [&] { Draw(); });
	ASSERT_TRUE(ImGuiFullscreen::IsGamepadNavigation());
	// Both settings are global. They are saved here and written back after the loops.
	const std::uint8_t savedStyle = ImGuiManager::ButtonGlyphStyle();
	const bool savedSwap = ImGuiCompat::SwapGamepadAcceptCancel();
	for (const bool swapNorthWest : {false, true})
	{
		for (const bool swapAccept : {false, true})
		{
			SCOPED_TRACE(static_cast<int>(swapNorthWest) * 2 + static_cast<int>(swapAccept));
			ImGuiManager::SetButtonGlyphStyle(swapNorthWest ? 1 : 0);
			ImGuiCompat::SetSwapGamepadAcceptCancel(swapAccept);
			h.Frame([&] { Draw(); });
			ASSERT_TRUE(ImGuiFullscreen::IsGamepadNavigation());
			const ImGuiFullscreen::ButtonGlyphs& g = ImGuiFullscreen::ButtonGlyphsForLayout();
			// The two swaps are independent. With neither set, Change View uses g[3], Launch
			// Options g[2], Start Game g[0] and Back g[1]; the glyph style exchanges the first
			// pair and ImGui's swap the second. The other four hints stay put, and the order of
			// the labels is the same in all four rounds.
			EXPECT_EQ(h.FooterText(), FullscreenHarness::FooterHintsText({{g[4], "Select Game"}, {g[7], "Cover Downloader"},
										  {g[8], "Settings"}, {"\u21B2", "Refresh List"},
										  {g[swapNorthWest ? 2 : 3], "Change View"}, {g[swapNorthWest ? 3 : 2], "Launch Options"},
										  {g[swapAccept ? 1 : 0], "Start Game"}, {g[swapAccept ? 0 : 1], "Back"}}));
		}
	}
	ImGuiManager::SetButtonGlyphStyle(savedStyle);
	ImGuiCompat::SetSwapGamepadAcceptCancel(savedSwap);
}

TEST_F(GameListWindowTest, LaunchOptionsListAndActions)
{
	std::vector<GameListEntry> entries = TwentyGames();
	entries[1].is_favourite = false;
	SetList(entries);
	// No played time means there is nothing to reset, which is the condition for the reset row to
	// be missing from the expected labels.
	GameList::Internal::ListEntries()[1].total_played_time = 0;
	// The entry pointer is good just while the lock is held. The dialog stays open longer than
	// that, so its callback may not keep the pointer.
	h.Frame([&] {
		auto lock = GameList::AcquireLock();
		FullscreenUI::HandleGameListOptions(GameList::EntryAt(1));
	});
	h.Frame();
	std::vector<std::string> labels;
	for (const WidgetRecord& w : h.Widgets())
	{
		// The dialog's window name contains the game's title, which picks out its rows; the footer
		// hints drawn with it are skipped.
		if (w.window.find("Game number 01") != std::string::npos && w.kind != WidgetKind::Footer)
			labels.push_back(w.label);
	}
	const std::vector<std::string> expected = {"\uF0AD Game Properties (New)", "\u2605 Add to Favorites", "\uF04B Resume Game",
		"\uF0E2 Load State", "\u21F8 Default Boot (Global settings)", "\uF050 Fast Boot", "\uF51F Full Boot",
		"\uF2D3 Close Menu"};
	EXPECT_EQ(labels, expected) << "no reset row without played time";

	// The entry leaves the list before the answer: the callback works on its copies.
	GameList::Internal::ClearListForTest();
	const std::uint64_t before = FullscreenUI::GameListRebuildCountForTest();
	// Cleared so that the click is what sets it. The click's frames have an empty body and do not
	// draw the game list, so the request stays pending and the rebuild count does not move.
	FullscreenUI::State().gameListRebuildRequested = false;
	ASSERT_TRUE(h.Click("\u2605 Add to Favorites", [] {}));
	EXPECT_TRUE(FullscreenUI::State().gameListRebuildRequested);
	EXPECT_FALSE(ImGuiFullscreen::IsChoiceDialogOpen());
	EXPECT_EQ(FullscreenUI::GameListRebuildCountForTest(), before);
}

TEST_F(GameListWindowTest, ResetPlayTimeConfirmation)
{
	// The shown forms differ from the stored ones when a field is empty: an empty title reads as
	// "empty title" and an empty serial as "no serial".
	struct Case
	{
		std::string title;
		std::string serial;
		const char* shownTitle;
		const char* shownSerial;
	};
	// The message is also built directly, since the case without a serial cannot be reached
	// through the dialog. The expected text uses PlayedTimeText as well, so the wording of the
	// time is not fixed by this test.
	EXPECT_EQ(FullscreenUI::PlayTimeResetMessage("Untitled", "", 60),
		fmt::format("Are you sure you want to reset the play time for 'Untitled' (no serial)?\n\nYour current play time is {}."
					"\n\nThis action cannot be undone.",
			GameList::PlayedTimeText(60, true)));
	for (const Case& c : {Case{"Some Game", "SLUS-20001", "Some Game", "SLUS-20001"},
			 Case{"", "SLUS-20002", "empty title", "SLUS-20002"}, Case{"Untitled Serial", "", "Untitled Serial", "no serial"}})
	{
		GameListEntry entry = Entry("/games/x.iso", c.title);
		entry.serial = c.serial;
		entry.total_played_time = 7200;
		SetList({entry});
		h.Frame([&] {
			auto lock = GameList::AcquireLock();
			FullscreenUI::HandleGameListOptions(GameList::EntryAt(0));
		});
		h.Frame();
		if (c.serial.empty())
		{
			// Without a serial no played time is found: the row is not offered.
			EXPECT_EQ(h.Find("\uF2F2 Reset Play Time"), nullptr);
			ImGuiFullscreen::CloseChoiceDialog();
			h.Frame();
			continue;
		}
		// The click opens a second dialog, this time for the confirmation; a further frame is
		// drawn before its buttons are looked up.
		ASSERT_TRUE(h.Click("\uF2F2 Reset Play Time", [] {})) << c.shownTitle;
		h.Frame();
		ASSERT_TRUE(ImGuiFullscreen::IsMessageDialogOpen());
		const WidgetRecord* yes = h.Find("\uF00C Yes");
		ASSERT_NE(yes, nullptr);
		EXPECT_NE(h.Find("\uF00D No"), nullptr);
		EXPECT_EQ(FullscreenUI::PlayTimeResetMessage(c.title, c.serial, 7200),
			fmt::format("Are you sure you want to reset the play time for '{}' ({})?\n\nYour current play time is {}.\n\n"
						"This action cannot be undone.",
				c.shownTitle, c.shownSerial, GameList::PlayedTimeText(7200, true)));
		// Confirming forgets the serial's played time.
		ASSERT_TRUE(h.Click("\uF00C Yes", [] {}));
		// The entry itself is checked under the lock: confirming must change the value in the list
		// and not just the stored record of the serial.
		auto lock = GameList::AcquireLock();
		EXPECT_EQ(GameList::EntryAt(0)->total_played_time, 0u);
		h.Frame();
	}
}

// ---- Cover downloader ----

namespace
{
	// A download the test drives step by step from its own thread: each step runs on the download
	// thread once the test releases it.
	class ScriptedDownload
	{
	public:
		using Step = std::function<void(ProgressCallback* progress)>;

		// Sets the script and makes it the download function. The steps are read on the download
		// thread without the mutex, so this may be called just while no download runs. The
		// function keeps a pointer to this object and must be removed before the object goes.
		// Releases that were not used up carry over to the next script.
		void Install(std::vector<Step> steps)
		{
			m_steps = std::move(steps);
			FullscreenUI::SetCoverDownloadForTest([this](const std::vector<std::string>& templates, bool useSerial,
													  ProgressCallback* progress) {
				{
					std::lock_guard lock(m_mutex);
					m_templates = templates;
					m_useSerial = useSerial;
				}
				// An empty script returns at once and needs no release.
				for (const Step& step : m_steps)
				{
					// The lock is taken anew for each step. The wait gives it up while sleeping,
					// so Release can get in.
					std::unique_lock lock(m_mutex);
					// Stop and close clear the downloading flag without waking this thread: look again now
					// and then, as the real download does between its requests.
					while (!m_cv.wait_for(lock, std::chrono::milliseconds(2),
						[&] { return m_released > 0 || progress->WasCancelled(); }))
					{
					}
					// The wait ends with nothing released just when the download was cancelled,
					// and the rest of the script is dropped. If a step was released as well, that
					// step still runs before the next look.
					if (m_released == 0)
						return;
					m_released--;
					// Unlocked before the step, so the test can release more steps or read the
					// templates while it runs.
					lock.unlock();
					step(progress);
				}
			});
		}
		// Adds to a count instead of setting a flag, so several steps can be let through at once,
		// also before the thread has reached its wait.
		void Release(int steps)
		{
			std::lock_guard lock(m_mutex);
			m_released += steps;
			m_cv.notify_all();
		}
		void WakeForStop() { m_cv.notify_all(); }
		std::vector<std::string> Templates()
		{
			std::lock_guard lock(m_mutex);
			return m_templates;
		}
		bool UseSerial()
		{
			std::lock_guard lock(m_mutex);
			return m_useSerial;
		}

	private:
		std::vector<Step> m_steps;
		std::mutex m_mutex;
		std::condition_variable m_cv;
		// Steps that may still run; guarded by m_mutex like the two values below.
		int m_released = 0;
		std::vector<std::string> m_templates;
		bool m_useSerial = false;
	};
} // namespace

class CoverDownloaderTest : public GameListWindowTest
{
protected:
	CoverDownloaderTest()
	{
		// The test thread plays the GS thread: posted tasks wait until the test runs them.
		MTGS::SetGSThreadStandInForTest({[this](std::function<void()> task) {
											 std::lock_guard lock(m_tasksMutex);
											 // Tasks are stored and not run, so the size of this
											 // list tells whether the download thread posted
											 // something to the GS thread.
											 m_tasks.push_back(std::move(task));
											 m_tasksCv.notify_all();
										 },
			[] {}});
	}
	~CoverDownloaderTest() override
	{
		// More releases than the longest script here has steps, so a thread still waiting for one
		// can finish and the join in the close does not hang.
		m_download.Release(1000);
		FullscreenUI::CloseCoverDownloader();
		// Taken off after the close has joined the thread, because the function refers to
		// m_download, which is destroyed after this body.
		FullscreenUI::SetCoverDownloadForTest({});
		MTGS::SetGSThreadStandInForTest({});
	}

	void Window() { FullscreenUI::DrawCoverDownloaderWindow(); }

	// A cover in the cache, then a download whose last message is an error, started and let run.
	void StartDownloadEndingInError()
	{
		// One step that reports an error and ends, which leaves the error as the last message of
		// the download.
		m_download.Install({[](ProgressCallback* p) { p->ShowError("No URLs to download enumerated."); }});
		// The looked-up entry has no cover file, but the empty answer still fills one place in the
		// cache. That gives the tests something to see disappear when the cache is cleared.
		GameListEntry entry = Entry("/g/x.iso", "X");
		FullscreenUI::CoverTextureForEntry(&entry);
		ASSERT_EQ(FullscreenUI::CoverCacheSize(), 1u);

		// Opened before the text is set, since the downloader starts out with an empty text and
		// Start is disabled without one.
		FullscreenUI::OpenCoverDownloader();
		FullscreenUI::SetCoverDownloaderText("https://covers/${serial}.jpg");
		h.Frame([&] { Window(); });
		h.Frame([&] { Window(); });
		ASSERT_TRUE(h.Click("\uF04B Start", [&] { Window(); }));
		m_download.Release(1);
	}

	// The thread clears the downloading flag last, after leaving what the GS thread does next.
	static void WaitUntilIdle()
	{
		// There is no time limit here, so the script's steps must have been released beforehand; a
		// thread waiting for a release would keep this loop going for ever.
		while (FullscreenUI::CoverDownloaderStatusForTest().downloading)
			std::this_thread::yield();
	}

	std::size_t PostedTaskCount()
	{
		std::lock_guard lock(m_tasksMutex);
		return m_tasks.size();
	}

	ScriptedDownload m_download;
	// Guards m_tasks, which is filled by whichever thread posts.
	std::mutex m_tasksMutex;
	std::condition_variable m_tasksCv;
	std::vector<std::function<void()>> m_tasks;
};

TEST_F(CoverDownloaderTest, TemplatesAndTheBar)
{
	// Each line is one template. Spaces and tabs around it are cut off, lines left empty by that
	// are dropped, and the order of the others is kept.
	EXPECT_EQ(FullscreenUI::SplitCoverUrlTemplates(" https://a/${serial}.jpg \n\n\t\nhttps://b/${title}.png\n"),
		(std::vector<std::string>{"https://a/${serial}.jpg", "https://b/${title}.png"}));
	EXPECT_TRUE(FullscreenUI::SplitCoverUrlTemplates("  \n \n").empty());

	struct Bar
	{
		std::uint32_t range, value;
		double seconds;
		float fraction;
		const char* text;
	};
	// Without a range the bar has no percentage and follows the time alone: the value 5 is
	// ignored, and 0.5 seconds give a quarter. With a range the text is rounded with halves going
	// up, so 1 of 200 is 0.5 and reads "1%", and 5 of 8 is 62.5 and reads "63%", while the
	// fraction itself stays exact.
	for (const Bar& b : {Bar{0, 5, 0.5, 0.25f, ""}, Bar{0, 0, 3.0, 0.5f, ""}, Bar{200, 1, 0.0, 0.005f, "1%"},
			 Bar{1000, 5, 0.0, 0.005f, "1%"}, Bar{3, 1, 0.0, 1.0f / 3.0f, "33%"}, Bar{8, 5, 0.0, 0.625f, "63%"},
			 Bar{4, 4, 0.0, 1.0f, "100%"}})
	{
		const auto [fraction, text] = FullscreenUI::CoverDownloadBar(b.range, b.value, b.seconds);
		EXPECT_NEAR(fraction, b.fraction, 1e-6f) << b.range << "/" << b.value;
		EXPECT_EQ(text, b.text) << b.range << "/" << b.value;
	}
}

TEST_F(CoverDownloaderTest, StartNeedsTextAndBlankLinesStillStart)
{
	FullscreenUI::OpenCoverDownloader();
	h.Frame([&] { Window(); });
	const WidgetRecord* start = h.Find("\uF04B Start");
	ASSERT_NE(start, nullptr);
	EXPECT_FALSE(start->enabled);

	// With no steps the download ends by itself, so WaitUntilIdle below needs no release.
	m_download.Install({});
	FullscreenUI::SetCoverDownloaderText(" \n  \n");
	h.Frame([&] { Window(); });
	ASSERT_TRUE(h.Find("\uF04B Start")->enabled);
	ASSERT_TRUE(h.Click("\uF04B Start", [&] { Window(); }));
	WaitUntilIdle();
	h.Frame([&] { Window(); });
	EXPECT_EQ(PostedTaskCount(), 0u) << "the download thread leaves its ending to the window";
	EXPECT_TRUE(m_download.Templates().empty()) << "blank lines start a download with no templates";
	// The script's own flag starts as false, so finding it true also proves that the download
	// function was really called.
	EXPECT_TRUE(m_download.UseSerial());
}

TEST_F(CoverDownloaderTest, ProgressSlotsLandInTheWindowState)
{
	using Check = std::function<void(const FullscreenUI::CoverDownloaderStatus&)>;
	// The step runs on the download thread and the check on the test thread, after the step has
	// returned.
	struct Slot
	{
		const char* name;
		ScriptedDownload::Step step;
		Check check;
	};
	// Written on the download thread and read on the test thread, hence atomic. It starts as true
	// so that the answer No can be seen.
	std::atomic<bool> answers{true};
	// The order matters, as the state carries over from slot to slot. Position 3 is dropped by the
	// new range of 8, then the position is set to 4 and the advance makes it 5. The warning must
	// clear the error flag left by the error before it, the info the one left by the modal error,
	// and the debug message must leave "fine" in place.
	const std::vector<Slot> slots = {
		{"cancellable", [](ProgressCallback* p) { EXPECT_TRUE(p->CanBeCancelled()); p->SetCancelAllowed(false); EXPECT_TRUE(p->CanBeCancelled()); },
			[](const auto& s) { EXPECT_TRUE(s.downloading); }},
		{"not cancelled", [](ProgressCallback* p) { EXPECT_FALSE(p->WasCancelled()); }, [](const auto&) {}},
		{"status", [](ProgressCallback* p) { p->SetStatus("Downloading cover for A [SLUS-1]..."); },
			[](const auto& s) { EXPECT_EQ(s.status, "Downloading cover for A [SLUS-1]..."); }},
		{"range", [](ProgressCallback* p) { p->SetPosition(3); p->SetRange(8); },
			[](const auto& s) { EXPECT_EQ(s.range, 8u); EXPECT_EQ(s.value, 0u) << "a new range restarts the value"; }},
		{"position", [](ProgressCallback* p) { p->SetPosition(4); }, [](const auto& s) { EXPECT_EQ(s.value, 4u); }},
		{"advance", [](ProgressCallback* p) { p->Advance(); }, [](const auto& s) { EXPECT_EQ(s.value, 5u); }},
		{"error", [](ProgressCallback* p) { p->ShowError("broken"); },
			[](const auto& s) { EXPECT_EQ(s.status, "Error: broken"); EXPECT_TRUE(s.error); }},
		{"warning", [](ProgressCallback* p) { p->ShowWarning("careful"); },
			[](const auto& s) { EXPECT_EQ(s.status, "Warning: careful"); EXPECT_FALSE(s.error); }},
		{"modal error", [](ProgressCallback* p) { p->ShowModalError("worse"); },
			[](const auto& s) { EXPECT_EQ(s.status, "Error: worse"); EXPECT_TRUE(s.error); }},
		{"info", [](ProgressCallback* p) { p->ShowInfo("fine"); },
			[](const auto& s) { EXPECT_EQ(s.status, "fine"); EXPECT_FALSE(s.error); }},
		{"debug", [](ProgressCallback* p) { p->ShowDebugInfo("ignored"); }, [](const auto& s) { EXPECT_EQ(s.status, "fine"); }},
		{"modal info", [](ProgressCallback* p) { p->ShowModalInfo("modal"); },
			[](const auto& s) { EXPECT_EQ(s.status, "modal"); EXPECT_FALSE(s.error); }},
		{"question", [&answers](ProgressCallback* p) { answers = p->AskConfirmation("Overwrite?"); },
			[&answers](const auto&) { EXPECT_FALSE(answers.load()) << "questions are answered No"; }},
	};
	std::vector<ScriptedDownload::Step> steps;
	for (const Slot& slot : slots)
		steps.push_back(slot.step);
	std::atomic<int> done{0};
	// Wraps each step in one that counts it. The capture copies the original before the assignment
	// replaces it, and the count goes up after the inner step has returned, so a count of i + 1
	// means that the effects of step i are complete.
	for (ScriptedDownload::Step& step : steps)
		step = [inner = step, &done](ProgressCallback* p) {
			inner(p);
			done++;
		};
	m_download.Install(steps);

	FullscreenUI::OpenCoverDownloader();
	FullscreenUI::SetCoverDownloaderText("https://covers/${serial}.jpg");
	h.Frame([&] { Window(); });
	h.Frame([&] { Window(); });
	ASSERT_TRUE(h.Click("\uF04B Start", [&] { Window(); }));
	// One step is released at a time and the next waits for this check, so the status cannot move
	// on while it is examined.
	for (std::size_t i = 0; i < slots.size(); i++)
	{
		m_download.Release(1);
		while (done.load() < static_cast<int>(i + 1))
			std::this_thread::yield();
		SCOPED_TRACE(slots[i].name);
		slots[i].check(FullscreenUI::CoverDownloaderStatusForTest());
	}
	EXPECT_EQ(m_download.Templates(), std::vector<std::string>{"https://covers/${serial}.jpg"});
	// The last message was not an error: no failure toast, only the cache clearing.
	WaitUntilIdle();
	h.Frame([&] { Window(); });
	h.Frame([&] { Window(); });
	// Errors were reported along the way, but later messages reset the flag. The failure message
	// depends on how the download ended, not on whether something went wrong in between.
	EXPECT_EQ(h.Find(WidgetKind::BriefMessage, "Download Failed"), nullptr);
}

TEST_F(CoverDownloaderTest, LastErrorToastsAndClearsTheCoverCache)
{
	ASSERT_NO_FATAL_FAILURE(StartDownloadEndingInError());
	WaitUntilIdle();
	// The window's next frame joins the ended thread and does what it left: the toast and the cache.
	h.Frame([&] { Window(); });
	h.Frame([&] { Window(); });
	// Nothing was posted: the ending was carried out by the window's own frame and not by a task
	// from the download thread.
	EXPECT_EQ(PostedTaskCount(), 0u);
	const WidgetRecord* toast = h.Find(WidgetKind::BriefMessage, "Download Failed");
	ASSERT_NE(toast, nullptr);
	EXPECT_EQ(toast->summary, "Error: No URLs to download enumerated.");
	EXPECT_EQ(FullscreenUI::CoverCacheSize(), 0u);
}

TEST_F(CoverDownloaderTest, StopAndCloseJoinTheThread)
{
	// Neither step is released, so the download stays in its wait and is certain to be running
	// when Stop is clicked. It leaves when it next looks at WasCancelled.
	m_download.Install({[](ProgressCallback*) {}, [](ProgressCallback*) {}});
	FullscreenUI::OpenCoverDownloader();
	FullscreenUI::SetCoverDownloaderText("https://covers/${title}.jpg");
	h.Frame([&] { Window(); });
	h.Frame([&] { Window(); });
	// Titles instead of serials.
	ASSERT_TRUE(h.Click("\uF573 Use Title File Names", [&] { Window(); }));
	EXPECT_TRUE(FullscreenUI::CoverDownloaderStatusForTest().useTitle);
	ASSERT_TRUE(h.Click("\uF04B Start", [&] { Window(); }));
	h.Frame([&] { Window(); });
	ASSERT_NE(h.Find("\uF04D Stop"), nullptr);
	EXPECT_FALSE(h.Find("\uF573 Use Title File Names")->enabled) << "no changes while downloading";
	// One cached answer, whose disappearance after Stop shows that the download's ending was
	// carried out.
	GameListEntry entry = Entry("/g/y.iso", "Y");
	FullscreenUI::CoverTextureForEntry(&entry);
	ASSERT_EQ(FullscreenUI::CoverCacheSize(), 1u);
	ASSERT_TRUE(h.Click("\uF04D Stop", [&] { Window(); }));
	// Stop joined the thread and did what it left: the cover cache is forgotten.
	EXPECT_EQ(FullscreenUI::CoverCacheSize(), 0u);
	EXPECT_FALSE(m_download.UseSerial());
	EXPECT_FALSE(FullscreenUI::CoverDownloaderStatusForTest().downloading);

	// Close during a download: stopped, joined, text and use-title cleared, window closed.
	m_download.Install({[](ProgressCallback*) {}});
	// The script could be replaced just above because Stop had already joined the old thread. The
	// new step is not released either, so the close below meets a running download.
	h.Frame([&] { Window(); });
	h.Frame([&] { Window(); });
	ASSERT_TRUE(h.Click("\uF04B Start", [&] { Window(); }));
	ASSERT_TRUE(h.Click("\uF00D Close", [&] { Window(); }));
	EXPECT_FALSE(FullscreenUI::IsCoverDownloaderOpen());
	EXPECT_TRUE(FullscreenUI::CoverDownloaderText().empty());
	EXPECT_FALSE(FullscreenUI::CoverDownloaderStatusForTest().useTitle);
	EXPECT_FALSE(FullscreenUI::CoverDownloaderStatusForTest().downloading);
}

TEST_F(CoverDownloaderTest, ClosingWhileTheGSThreadIsBusyDoesNotWaitOnTheDownloadThread)
{
	// The GS thread's queue full: a post waits until the GS thread takes work, which it cannot do
	// while it joins the download thread. A watchdog frees the queue should the close hang.
	std::mutex mutex;
	// Serves three events: a post has arrived, the queue has room, and the close is done. Waiters
	// on different conditions share it, so each change wakes them all.
	std::condition_variable changed;
	bool full = true;
	bool closed = false;
	bool watchdogFired = false;
	std::vector<std::function<void()>> posted;
	std::vector<std::thread::id> posters;
	MTGS::SetGSThreadStandInForTest({[&](std::function<void()> task) {
										 std::unique_lock lock(mutex);
										 posters.push_back(std::this_thread::get_id());
										 changed.notify_all();
										 changed.wait(lock, [&] { return !full; });
										 posted.push_back(std::move(task));
									 },
		[] {}});
	ASSERT_NO_FATAL_FAILURE(StartDownloadEndingInError());
	// The thread is through its download: it either waits in a post or has ended.
	const auto through = [&] {
		// Reached in either outcome, a blocked post or a finished download. The close is therefore
		// tried at the moment when joining could deadlock.
		std::lock_guard lock(mutex);
		return !posters.empty() || !FullscreenUI::CoverDownloaderStatusForTest().downloading;
	};
	const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
	while (!through() && std::chrono::steady_clock::now() < deadline)
		std::this_thread::yield();
	std::thread watchdog([&] {
		std::unique_lock lock(mutex);
		// The wait returns false when ten seconds pass without the close being done. Opening the
		// queue then lets the blocked post finish and with it the join, so a deadlock ends in a
		// failed test and not in a hanging one.
		if (!changed.wait_for(lock, std::chrono::seconds(10), [&] { return closed; }))
		{
			watchdogFired = true;
			full = false;
			changed.notify_all();
		}
	});
	FullscreenUI::CloseCoverDownloader();
	{
		// Tells the watchdog that it is not needed. The flags are changed under the mutex, so the
		// watchdog cannot miss the change between testing its condition and going to sleep.
		std::lock_guard lock(mutex);
		closed = true;
		full = false;
		changed.notify_all();
	}
	// Joined before the flags are checked, as they are read below without the mutex.
	watchdog.join();
	EXPECT_FALSE(watchdogFired) << "the close waited on the download thread's post to the GS thread";
	EXPECT_TRUE(posters.empty()) << "the download thread posted to the GS thread";

	// What the ended download leaves to do was done on this thread: the toast and the cache.
	h.Frame();
	const WidgetRecord* toast = h.Find(WidgetKind::BriefMessage, "Download Failed");
	ASSERT_NE(toast, nullptr);
	EXPECT_EQ(toast->summary, "Error: No URLs to download enumerated.");
	EXPECT_EQ(FullscreenUI::CoverCacheSize(), 0u);
	MTGS::SetGSThreadStandInForTest({});
}

// ---- Screenshots ----

TEST_F(GameListWindowTest, GridAndListScreenshotsShowTheCovers)
{
	std::vector<GameListEntry> entries = TwentyGames();
	std::vector<std::uint32_t> colours;
	// Each cover gets a colour of its own, so a pixel tells which game was drawn. Entry 0 has red
	// 90, green 40 and blue 0; for entry 7 the sums wrap to red 51, green 207 and blue 115.
	for (std::size_t i = 0; i < entries.size(); i++)
	{
		// Opaque, distinct colours (ABGR in memory order R, G, B, A).
		const std::uint32_t colour = 0xFF000000u | static_cast<std::uint32_t>((i * 53) % 256) << 16 |
									 static_cast<std::uint32_t>((i * 97 + 40) % 256) << 8 | static_cast<std::uint32_t>((i * 31 + 90) % 256);
		colours.push_back(colour);
		WriteCover(entries[i], 60, 80, colour);
	}
	SetList(entries);
	auto loaded = [&] {
		// The entry pointers are used under the lock. The first cover still loading ends the look
		// with false, and FramesUntil asks again in the next frame.
		auto lock = GameList::AcquireLock();
		for (std::uint32_t i = 0; i < GameList::EntryCount(); i++)
		{
			if (!FullscreenUI::CoverTextureForEntry(GameList::EntryAt(i)))
				return false;
		}
		return true;
	};
	ASSERT_TRUE(FramesUntil(loaded, [&] { Draw(); }));

	const RGBA8Image grid = h.FrameImage([&] { Draw(); });
	FullscreenHarness::WritePng(grid, "fullscreen_game_grid.png");
	// Sorted by title: entry i sits in cell i, favourites (0, 7, 14) first.
	std::vector<std::size_t> order;
	// Builds the expected order: the three favourites, then the rest by number. The five cells
	// checked below are thus the entries 0, 7, 14, 1 and 2.
	for (std::size_t i : {0u, 7u, 14u})
		order.push_back(i);
	for (std::size_t i = 0; i < entries.size(); i++)
	{
		if (i % 7 != 0)
			order.push_back(i);
	}
	const std::vector<WidgetRecord> cells = Cells(h);
	ASSERT_GE(cells.size(), 5u);
	for (std::size_t c = 0; c < 5; c++)
	{
		const WidgetRecord& cell = cells[c];
		EXPECT_EQ(cell.label, entries[order[c]].path);
		// Below the badges, in the middle of the image area.
		const auto x = static_cast<std::uint32_t>(cell.rect.GetCenter().x);
		// At 45 percent of the height the point is clear of the badges, which stay within the top
		// quarter.
		const auto y = static_cast<std::uint32_t>(cell.rect.Min.y + cell.rect.GetHeight() * 0.45f);
		// The alpha bits are set before comparing, so just the red, green and blue of the picture
		// count.
		EXPECT_EQ(grid.GetPixel(x, y) | 0xFF000000u, colours[order[c]]) << c;
	}

	FullscreenUI::State().gameListView = 1;
	h.MouseMove(100.0f, 100.0f);
	h.Frame([&] { Draw(); });
	const RGBA8Image list = h.FrameImage([&] { Draw(); });
	FullscreenHarness::WritePng(list, "fullscreen_game_list.png");
	const WidgetRecord* first = h.Find(entries[order[0]].path);
	ASSERT_NE(first, nullptr);
	// The row's cover, 34 x 50 units at the row's content origin.
	const WidgetRecord* row = first;
	// The point is the middle of the cover: 15 units of padding and half of the width 34 across,
	// 10 units and half of the height 50 down, so 32 and 35 from the row's corner. The units are
	// added to pixels directly, which holds at scale 1 and not at others.
	const auto rx = static_cast<std::uint32_t>(row->rect.Min.x + 15.0f + 17.0f);
	const auto ry = static_cast<std::uint32_t>(row->rect.Min.y + 10.0f + 25.0f);
	EXPECT_EQ(list.GetPixel(rx, ry) | 0xFF000000u, colours[order[0]]);
}
