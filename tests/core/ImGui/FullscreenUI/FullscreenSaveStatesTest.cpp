// The full-screen front end's save-state list over fixture state files (zip archives with a
// screenshot, written at test time), the load-state selector for a listed game and the resume
// prompt the game list offers before a boot.

#include "FullscreenHarness.h"
#include "LogCapture.h"
#include "VmTestHost.h"

#include "common/FileSystem.h"
#include "common/Image.h"
#include "core/Config/DataFolders.h"
#include "core/GS/Renderers/Common/GSTexture.h"
#include "core/GameList/GameList.h"
#include "core/GameList/GameListState.h"
#include "core/HostServiceSeams.h"
#include "core/ImGui/Fullscreen/ImGuiFullscreenDialogs.h"
#include "core/ImGui/FullscreenUI/FullscreenUI.h"
#include "core/ImGui/FullscreenUI/FullscreenUIGameList.h"
#include "core/ImGui/FullscreenUI/FullscreenUISaveStates.h"
#include "core/ImGui/FullscreenUI/FullscreenUIState.h"
#include "core/VMManager/VMManager.h"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <zip.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

using namespace kvex::test;
using ImGuiFullscreen::WidgetKind;

namespace
{
	// The state file names are built from this serial and CRC, and the fixture's list entry
	// carries the same pair. That is how a lookup by game path reaches the files a test has
	// written.
	constexpr const char* kSerial = "SLUS-20177";
	constexpr std::uint32_t kCrc = 0x0177ABCDu;
	constexpr const char* kGamePath = "/games/Saved Game.iso";

	// A state file as the machine writes it: a zip archive with the frame's screenshot.
	void WriteStateFile(const std::string& path, std::uint32_t width, std::uint32_t height)
	{
		// One flat colour is enough, since the tests look only at the preview's width and height.
		// The sizes they pass differ where a mixed-up preview has to show.
		const RGBA8Image image(width, height, std::vector<std::uint32_t>(static_cast<std::size_t>(width) * height, 0xFF3366CCu));
		std::vector<std::uint8_t> png;
		// A failed ASSERT leaves only this helper, not the test that called it; the test then goes
		// on without the file and fails at its own checks.
		ASSERT_TRUE(RGBA8Image::FindFormat("png")->saveMemory(image, png, 100));
		int error = 0;
		// ZIP_TRUNCATE drops what an existing archive held, so a test can write the same slot
		// repeatedly, as the resume loop does.
		zip_t* archive = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
		ASSERT_NE(archive, nullptr) << error;
		// The last argument 0 leaves the buffer with the caller. libzip reads it only when the
		// archive is closed, so png has to stay alive and unchanged until zip_close.
		zip_source_t* source = zip_source_buffer(archive, png.data(), png.size(), 0);
		ASSERT_NE(source, nullptr);
		ASSERT_GE(zip_file_add(archive, "Screenshot.png", source, ZIP_FL_OVERWRITE), 0);
		// Nothing reaches the disk before this call, so a failure here means there is no state
		// file.
		ASSERT_EQ(zip_close(archive), 0);
	}

	std::vector<std::string> Titles()
	{
		// Titles are kept whole and in list order, including the part from "##" on, which ImGui
		// treats as ID text and does not display.
		std::vector<std::string> titles;
		for (const FullscreenUI::StateListEntry& entry : FullscreenUI::StateListEntries())
			titles.push_back(entry.title);
		return titles;
	}
} // namespace

// Runs each test against a temporary save-state folder and a game list holding one game. Work
// meant for the CPU thread is caught in m_cpuWork instead of being run, so a test can count the
// requests and decide itself whether to execute one. The folder, the list and the runner are
// global, which is why the destructor puts them back or empties them.
class FullscreenSaveStatesTest : public testing::Test
{
protected:
	FullscreenSaveStatesTest()
	{
		m_savedFolder = DataFolders::Savestates;
		DataFolders::Savestates = (h.TemporaryFolder() / "sstates").string();
		std::filesystem::create_directories(DataFolders::Savestates);
		GameList::Internal::ClearListForTest();
		GameListEntry entry;
		entry.path = kGamePath;
		entry.serial = kSerial;
		entry.crc = kCrc;
		entry.title = "Saved Game";
		{
			auto lock = GameList::AcquireLock();
			GameList::Internal::ListEntries().push_back(entry);
		}
		// The lambda keeps this fixture's address and ignores the second argument. Jobs stay
		// queued in the order they were posted until a test calls them.
		Host::Internal::SetCPUThreadRunner([this](std::function<void()> work, bool) { m_cpuWork.push_back(std::move(work)); });
		h.Frame();
	}
	~FullscreenSaveStatesTest() override
	{
		// Closing moves the previews of an open list to the release list, so the clear must come
		// second to drop them too. Both happen while the harness still exists, because members are
		// destroyed after this body.
		FullscreenUI::CloseStateSelector();
		FullscreenUI::State().textureReleaseList.clear();
		// The installed lambda points into this fixture and must not stay registered once it is
		// gone.
		Host::Internal::SetCPUThreadRunner(nullptr);
		GameList::Internal::ClearListForTest();
		DataFolders::Savestates = m_savedFolder;
	}

	// Slot -1 names the resume state; the numbered slots in these tests run from 1 to 10.
	std::string Slot(std::int32_t slot, bool backup = false) { return VMManager::SlotFileName(kSerial, kCrc, slot, backup); }

	const GameListEntry* Listed()
	{
		auto lock = GameList::AcquireLock();
		return GameList::EntryAt(0);
	}

	// Declared first and therefore destroyed last, after the queued jobs. The constructor also
	// needs its temporary folder.
	FullscreenHarness h;
	std::string m_savedFolder;
	std::vector<std::function<void()>> m_cpuWork;
};

TEST_F(FullscreenSaveStatesTest, LoadModeListsSlotsThenBackups)
{
	// The four files cover a slot with both files, a slot with only a backup and the last slot,
	// 10, with no backup.
	WriteStateFile(Slot(1), 64, 48);
	WriteStateFile(Slot(1, true), 32, 24);
	WriteStateFile(Slot(3, true), 16, 16);
	WriteStateFile(Slot(10), 8, 8);
	ASSERT_TRUE(FullscreenUI::OpenStateSelectorForGame(kGamePath));
	EXPECT_TRUE(FullscreenUI::State().selectorOpen);
	EXPECT_TRUE(FullscreenUI::State().selectorLoading);
	EXPECT_FALSE(FullscreenUI::State().selectorResumeMode);
	EXPECT_EQ(FullscreenUI::State().selectorGamePath, kGamePath);
	// The order goes by slot, with a slot's own file ahead of its backup. Missing files leave no
	// gap: slot 3 appears through its backup alone, and slots 2 and 4 to 9 do not appear.
	EXPECT_EQ(Titles(), (std::vector<std::string>{"Save Slot 1##game_slot_1", "Backup Save Slot 1##game_slot_1",
							"Backup Save Slot 3##game_slot_3", "Save Slot 10##game_slot_10"}));

	const auto entries = FullscreenUI::StateListEntries();
	FileStatInfo info;
	ASSERT_TRUE(FileSystem::QueryFileInfo(Slot(1), &info));
	// The expected text is formatted from the file's real modification time, so it holds for
	// whatever clock and time zone the test runs under.
	EXPECT_EQ(entries[0].summary, fmt::format("Saved {}", FullscreenUI::FormatLocalTime(info.ModificationTime).as_view()));
	EXPECT_EQ(entries[0].timestamp, info.ModificationTime);
	EXPECT_EQ(entries[0].path, Slot(1));
	EXPECT_EQ(entries[2].path, Slot(3, true));
	EXPECT_EQ(entries[3].slot, 10);
	ASSERT_NE(entries[0].preview, nullptr);
	EXPECT_EQ(entries[0].preview->Width(), 64);
	EXPECT_EQ(entries[0].preview->Height(), 48);
	ASSERT_NE(entries[1].preview, nullptr);
	EXPECT_EQ(entries[1].preview->Width(), 32);

	// Closing hands the previews to the release list instead of destroying them.
	FullscreenUI::CloseStateSelector();
	// All four entries had a readable screenshot, so each contributes one texture.
	EXPECT_EQ(FullscreenUI::State().textureReleaseList.size(), 4u);
	EXPECT_FALSE(FullscreenUI::State().selectorOpen);
	EXPECT_TRUE(FullscreenUI::State().selectorGamePath.empty());
}

TEST_F(FullscreenSaveStatesTest, SaveModeListsExactlyTenSlots)
{
	WriteStateFile(Slot(2), 8, 8);
	WriteStateFile(Slot(2, true), 8, 8);
	// PopulateStateList takes its mode from this flag, so it has to be set before the call. In
	// save mode empty slots are listed as well, since they are valid targets.
	FullscreenUI::State().selectorLoading = false;
	EXPECT_EQ(FullscreenUI::PopulateStateList(kSerial, kCrc), 10u);
	const auto entries = FullscreenUI::StateListEntries();
	for (std::int32_t i = 0; i < 10; i++)
	{
		const FullscreenUI::StateListEntry& entry = entries[static_cast<std::size_t>(i)];
		EXPECT_EQ(entry.slot, i + 1);
		// Index 1 is slot 2, the only one with files; the other nine must be blank placeholders.
		if (i == 1)
		{
			EXPECT_EQ(entry.title, "Save Slot 2##game_slot_2");
			EXPECT_EQ(entry.path, Slot(2)) << "never the backup";
			continue;
		}
		EXPECT_EQ(entry.title, fmt::format("Save Slot {0}##game_slot_{0}", i + 1));
		EXPECT_EQ(entry.summary, "No save present in this slot.");
		EXPECT_TRUE(entry.path.empty());
		EXPECT_EQ(entry.timestamp, 0);
		EXPECT_EQ(entry.preview, nullptr);
	}

	// Without a serial there are no state files at all.
	EXPECT_EQ(FullscreenUI::PopulateStateList("", kCrc), 10u);
	for (const FullscreenUI::StateListEntry& entry : FullscreenUI::StateListEntries())
		EXPECT_TRUE(entry.path.empty());
	// The same empty serial in load mode gives 0 instead of 10, because that mode lists only files
	// that exist.
	FullscreenUI::State().selectorLoading = true;
	EXPECT_EQ(FullscreenUI::PopulateStateList("", kCrc), 0u);
}

TEST_F(FullscreenSaveStatesTest, NoStatesGivesTheBriefMessage)
{
	// A listed game without state files and a path the list does not know must end the same way:
	// false, the message and no open selector.
	for (const char* path : {kGamePath, "/games/not listed.iso"})
	{
		h.Frame([&] { EXPECT_FALSE(FullscreenUI::OpenStateSelectorForGame(path)); });
		// The message is looked for in the frame after the call that raised it.
		h.Frame();
		const WidgetRecord* toast = h.Find(WidgetKind::BriefMessage, "\uF0C7");
		ASSERT_NE(toast, nullptr) << path;
		EXPECT_EQ(toast->summary, "No save states found.");
		EXPECT_FALSE(FullscreenUI::State().selectorOpen);
	}
}

TEST_F(FullscreenSaveStatesTest, OversizedScreenshotIsNotUploaded)
{
	// The limit is inclusive: one pixel more is refused, exactly MaxPreviewSize is uploaded. A
	// height of 1 keeps the images small.
	WriteStateFile(Slot(1), FullscreenUI::MaxPreviewSize + 1, 1);
	WriteStateFile(Slot(2), FullscreenUI::MaxPreviewSize, 1);
	LogCapture log;
	FullscreenUI::State().selectorLoading = true;
	// Both files count; a refused screenshot costs the entry its preview, not its place in the
	// list.
	ASSERT_EQ(FullscreenUI::PopulateStateList(kSerial, kCrc), 2u);
	const auto entries = FullscreenUI::StateListEntries();
	EXPECT_EQ(entries[0].preview, nullptr) << "listed, without a preview";
	ASSERT_NE(entries[1].preview, nullptr);
	EXPECT_EQ(entries[1].preview->Width(), static_cast<int>(FullscreenUI::MaxPreviewSize));
	EXPECT_TRUE(log.contains("Failed to upload save state image to GPU"));
}

TEST_F(FullscreenSaveStatesTest, ResumePromptLoadsBootsDeletesOrCancels)
{
	EXPECT_FALSE(FullscreenUI::OpenResumePromptForGame(Listed())) << "no resume state";
	EXPECT_FALSE(FullscreenUI::State().selectorOpen);

	auto draw = [] { FullscreenUI::DrawResumeStateSelector(); };
	for (const char* button : {"\uF2D3 Cancel", "\uF04B Load State", "\uF51F Default Boot", "\uF1F8 Delete State"})
	{
		// Written anew for each button, so every pass starts with a resume state whatever the
		// previous button did to it.
		WriteStateFile(Slot(-1), 40, 30);
		// Drops the job left by the previous button; otherwise the check for posted work below
		// would see it.
		m_cpuWork.clear();
		ASSERT_TRUE(FullscreenUI::OpenResumePromptForGame(Listed())) << button;
		EXPECT_TRUE(FullscreenUI::State().selectorResumeMode);
		EXPECT_EQ(FullscreenUI::State().selectorGamePath, kGamePath);
		ASSERT_EQ(FullscreenUI::StateListEntries().size(), 1u);
		EXPECT_EQ(FullscreenUI::StateListEntries()[0].slot, -1);
		h.Frame(draw);
		ASSERT_TRUE(h.Click(button, draw)) << button;
		EXPECT_FALSE(FullscreenUI::State().selectorOpen) << button;
		// Everything but Cancel posts work, Delete State included: it removes the file and still
		// goes on to boot. The jobs are never run here, so the file must already be gone when the
		// click returns.
		const bool boots = std::string_view(button) != "\uF2D3 Cancel";
		EXPECT_EQ(!m_cpuWork.empty(), boots) << button;
		EXPECT_EQ(FileSystem::IsFile(Slot(-1)), std::string_view(button) != "\uF1F8 Delete State") << button;
	}
}

namespace
{
	std::vector<WidgetRecord> SlotItems(const FullscreenHarness& h)
	{
		std::vector<WidgetRecord> items;
		for (const WidgetRecord& w : h.FindAll(WidgetKind::RowFrame))
		{
			// Row frames of other windows are skipped, so the indices in the result match the
			// state list's entries.
			if (w.window.find("state_list") != std::string::npos)
				items.push_back(w);
		}
		return items;
	}
} // namespace

TEST_F(FullscreenSaveStatesTest, SelectorGridGeometry)
{
	// Five is the smallest number that fills a row of four and starts another.
	for (std::int32_t slot = 1; slot <= 5; slot++)
		WriteStateFile(Slot(slot), 64, 48);
	ASSERT_TRUE(FullscreenUI::OpenStateSelectorForGame(kGamePath));
	auto draw = [] { FullscreenUI::DrawSaveStateSelector(true); };
	h.Frame(draw);
	h.Frame(draw);
	const std::vector<WidgetRecord> items = SlotItems(h);
	ASSERT_EQ(items.size(), 5u);
	EXPECT_EQ(items[0].label, "Save Slot 1");
	EXPECT_TRUE(items[0].summary.starts_with("Saved "));
	// Four columns of 320 in 1280, no margin; boxes 300 wide; the image 270 x 203 above the texts.
	EXPECT_NEAR(items[0].rect.Min.x, 0.0f, 1.0f);
	// A column of 320 less a box of 300 leaves a gap of 20, the same distance that is expected
	// between the rows below.
	EXPECT_NEAR(items[0].rect.GetWidth(), 300.0f, 1.0f);
	EXPECT_NEAR(items[1].rect.Min.x, 320.0f, 1.0f);
	EXPECT_NEAR(items[3].rect.Min.x, 960.0f, 1.0f);
	EXPECT_NEAR(items[4].rect.Min.x, 0.0f, 1.0f) << "the fifth starts the second row";
	EXPECT_NEAR(items[4].rect.Min.y - items[0].rect.Max.y, 20.0f, 1.0f);
	// The sum is 10 of padding at top and bottom, the image, a gap of 10, the large title line, a
	// gap of 4 and the medium summary line. The image height is rounded up to a thousandth: 270 /
	// 1.33 = 203.0075 becomes 203.008. Without the two line heights that makes 237.008.
	const float expectedHeight = 2.0f * 10.0f + std::ceil(270.0f / 1.33f * 1000.0f) / 1000.0f + 10.0f +
								 ImGuiFullscreen::SlotLineHeight(ImGuiFullscreen::FontSlot::Large) + 4.0f +
								 ImGuiFullscreen::SlotLineHeight(ImGuiFullscreen::FontSlot::Medium);
	EXPECT_NEAR(items[0].rect.GetHeight(), expectedHeight, 1.0f);
}

TEST_F(FullscreenSaveStatesTest, SelectorDeletesPerMode)
{
	auto drawLoad = [] { FullscreenUI::DrawSaveStateSelector(true); };
	WriteStateFile(Slot(1), 8, 8);
	WriteStateFile(Slot(1, true), 8, 8);
	ASSERT_TRUE(FullscreenUI::OpenStateSelectorForGame(kGamePath));
	ASSERT_EQ(FullscreenUI::StateListEntries().size(), 2u);
	// Selects the entry whose options popup is drawn, standing in for the input that would open
	// it. It is an index into the list, not a slot number.
	FullscreenUI::State().selectorOptionIndex = 0;
	// The popup is placed in its second frame (the first one sizes it): only then do its rows
	// stand where the mouse finds them.
	h.Frame(drawLoad);
	h.Frame(drawLoad);
	ASSERT_TRUE(h.Click("\uF1F8 Delete Save", drawLoad));
	EXPECT_FALSE(FileSystem::IsFile(Slot(1)));
	EXPECT_TRUE(FileSystem::IsFile(Slot(1, true))) << "only the entry's own file";
	ASSERT_EQ(Titles(), std::vector<std::string>{"Backup Save Slot 1##game_slot_1"}) << "load mode removes the entry";
	// -1 means that no entry has its popup open. The list has just shrunk, so the old index 0
	// would now refer to the backup.
	EXPECT_EQ(FullscreenUI::State().selectorOptionIndex, -1);
	h.Frame();
	const WidgetRecord* toast = h.Find(WidgetKind::BriefMessage, "\uF1F8");
	ASSERT_NE(toast, nullptr);
	EXPECT_EQ(toast->summary, "Save Slot 1##game_slot_1 deleted.");

	// The last one: the selector closes.
	FullscreenUI::State().selectorOptionIndex = 0;
	h.Frame(drawLoad);
	ASSERT_TRUE(h.Activate("\uF1F8 Delete Save", drawLoad, false));
	EXPECT_FALSE(FullscreenUI::State().selectorOpen);
	EXPECT_TRUE(FullscreenUI::StateListEntries().empty());

	// Save mode: the slot turns empty; deleting an empty slot keeps the popup open.
	auto drawSave = [] { FullscreenUI::DrawSaveStateSelector(false); };
	WriteStateFile(Slot(2), 8, 8);
	// Repopulating by hand instead of opening the selector for a game gives save mode; the open
	// flag and the option index are therefore set by hand too.
	FullscreenUI::State().selectorLoading = false;
	ASSERT_EQ(FullscreenUI::PopulateStateList(kSerial, kCrc), 10u);
	FullscreenUI::State().selectorOpen = true;
	// Index 1 is slot 2, the one just written.
	FullscreenUI::State().selectorOptionIndex = 1;
	h.Frame(drawSave);
	ASSERT_TRUE(h.Activate("\uF1F8 Delete Save", drawSave, false));
	EXPECT_FALSE(FileSystem::IsFile(Slot(2)));
	// Unlike load mode, the entry is blanked in place and the count stays at ten, so index 1 still
	// means slot 2 for the second deletion.
	EXPECT_EQ(FullscreenUI::StateListEntries()[1].summary, "No save present in this slot.");
	EXPECT_EQ(FullscreenUI::StateListEntries().size(), 10u);
	FullscreenUI::State().selectorOptionIndex = 1;
	h.Frame(drawSave);
	ASSERT_TRUE(h.Activate("\uF1F8 Delete Save", drawSave, false));
	EXPECT_EQ(FullscreenUI::State().selectorOptionIndex, 1) << "the popup stays open";
	h.Frame(drawSave);
	toast = h.Find(WidgetKind::BriefMessage, "\uF071");
	ASSERT_NE(toast, nullptr);
	EXPECT_EQ(toast->summary, "Save Slot 2##game_slot_2 does not exist.");

	// Escape with the popup open closes the whole selector.
	h.Key(ImGuiCompat::Key::Escape, true);
	// The key is held for one frame and released in the next, so the selector sees a complete
	// press.
	h.Frame(drawSave);
	h.Key(ImGuiCompat::Key::Escape, false);
	h.Frame(drawSave);
	EXPECT_FALSE(FullscreenUI::State().selectorOpen);
}

TEST_F(FullscreenSaveStatesTest, PressingASlotPostsTheLoad)
{
	WriteStateFile(Slot(4), 8, 8);
	ASSERT_TRUE(FullscreenUI::OpenStateSelectorForGame(kGamePath));
	auto draw = [] { FullscreenUI::DrawSaveStateSelector(true); };
	h.Frame(draw);
	// The row is found by its visible label, without the "##" part of the title.
	ASSERT_TRUE(h.Click("Save Slot 4", draw));
	EXPECT_FALSE(FullscreenUI::State().selectorOpen);
	EXPECT_EQ(m_cpuWork.size(), 1u) << "the load goes to the CPU thread";
}

TEST_F(FullscreenSaveStatesTest, GridPressOffersTheResumePromptFirst)
{
	auto draw = [] { FullscreenUI::DrawGameListWindow(); };
	// Makes the grid rebuild from the fixture's list, so that its one game is there to press.
	FullscreenUI::State().gameListRebuildRequested = true;
	h.Frame(draw);
	ASSERT_TRUE(h.Click(kGamePath, draw));
	EXPECT_FALSE(FullscreenUI::State().selectorOpen);
	EXPECT_EQ(m_cpuWork.size(), 1u) << "no resume state: booted";

	// Removes the first press's boot, so an empty queue afterwards proves that the second press
	// posted nothing.
	m_cpuWork.clear();
	// No rebuild is requested after this write: the resume state is found when the game is
	// pressed.
	WriteStateFile(Slot(-1), 16, 12);
	h.Frame(draw);
	ASSERT_TRUE(h.Click(kGamePath, draw));
	EXPECT_TRUE(FullscreenUI::State().selectorOpen);
	EXPECT_TRUE(FullscreenUI::State().selectorResumeMode);
	EXPECT_TRUE(m_cpuWork.empty()) << "the prompt decides";
}

TEST_F(FullscreenSaveStatesTest, LaunchOptionsBootWithTheirSlotAndFastBoot)
{
	// One launch option with the presence of the resume state at two moments. An empty slot or
	// fastBoot expects that field of the boot request to be unset, which differs from an explicit
	// false.
	struct Row
	{
		const char* label;
		bool resumeAtOpening;
		bool resumeAtChoice;
		std::optional<std::int32_t> slot;
		std::optional<bool> fastBoot;
	};
	// In the second row the file is gone before the choice and the request still asks for slot -1;
	// in the third it appears too late and the slot stays unset.
	const Row rows[] = {
		{"\uF04B Resume Game", true, true, -1, std::nullopt},
		// What counts is the resume state when the options opened.
		{"\uF04B Resume Game", true, false, -1, std::nullopt},
		{"\uF04B Resume Game", false, true, std::nullopt, std::nullopt},
		{"\u21F8 Default Boot (Global settings)", true, true, std::nullopt, std::nullopt},
		{"\uF050 Fast Boot", true, true, std::nullopt, true},
		{"\uF51F Full Boot", false, false, std::nullopt, false},
	};
	BootRecorder boot;
	for (const Row& row : rows)
	{
		SCOPED_TRACE(std::string(row.label) + (row.resumeAtOpening ? " resume" : "") + (row.resumeAtChoice ? " later" : ""));
		const auto setResume = [this](bool present) {
			if (present)
				WriteStateFile(Slot(-1), 8, 8);
			else
				FileSystem::RemoveFile(Slot(-1));
		};
		setResume(row.resumeAtOpening);
		h.Frame([&] {
			// The lock is held across the call because the entry passed in belongs to the shared
			// list.
			auto lock = GameList::AcquireLock();
			FullscreenUI::HandleGameListOptions(GameList::EntryAt(0));
		});
		h.Frame();
		setResume(row.resumeAtChoice);
		// One scripted result for the single boot this row makes.
		boot.answers = {VMManager::BootSucceeded};
		ASSERT_TRUE(h.Click(row.label, {}));
		EXPECT_FALSE(ImGuiFullscreen::IsChoiceDialogOpen());
		ASSERT_EQ(m_cpuWork.size(), 1u) << "the boot goes to the CPU thread";
		// Runs the caught job on the test's own thread; the boot request reaches the recorder only
		// through this call.
		m_cpuWork.front()();
		m_cpuWork.clear();
		ASSERT_EQ(boot.requests.size(), 1u);
		EXPECT_EQ(boot.requests[0].filename, kGamePath);
		EXPECT_EQ(boot.requests[0].state_index, row.slot);
		EXPECT_EQ(boot.requests[0].fast_boot, row.fastBoot);
		boot.requests.clear();
		// Each row has to start with no machine running, whatever state the previous boot left
		// behind.
		VMManager::RunStateForTest().state = VMState::Shutdown;
	}
}
