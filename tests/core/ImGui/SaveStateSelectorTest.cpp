// The save-state selector's GS-thread side on the recording device (the test thread stands for the
// GS thread): the slot list over state files, the age texts, the window's lifetime and its scroll.

#include "HostKeyNames.h"
#include "ImGuiTestFixture.h"
#include "LogCapture.h"
#include "TempDir.h"

#include "common/Image.h"
#include "core/Config/DataFolders.h"
#include "core/ImGui/OnScreenMessages.h"
#include "core/ImGui/SaveStateSelectorUI.h"
#include "core/VMManager/VMManager.h"

#include <fmt/chrono.h>
#include <fmt/format.h>
#include <zip.h>

#include <cstdio>
#include <ctime>
#include <utility>

using namespace kvex::test;

namespace
{
	constexpr const char* kSerial = "SLUS-01234";
	constexpr std::uint32_t kCrc = 0x1234ABCDu;

	// A state file as the machine writes it: a zip archive with the frame's screenshot.
	void WriteStateFile(const std::string& path, std::uint32_t width, std::uint32_t height)
	{
		const RGBA8Image image(width, height, std::vector<std::uint32_t>(static_cast<std::size_t>(width) * height, 0xFF3366CCu));
		std::vector<std::uint8_t> png;
		ASSERT_TRUE(RGBA8Image::FindFormat("png")->saveMemory(image, png, 100));

		int error = 0;
		zip_t* archive = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
		ASSERT_NE(archive, nullptr) << error;
		zip_source_t* source = zip_source_buffer(archive, png.data(), png.size(), 0);
		ASSERT_NE(source, nullptr);
		ASSERT_GE(zip_file_add(archive, "Screenshot.png", source, ZIP_FL_OVERWRITE), 0);
		ASSERT_EQ(zip_close(archive), 0);
	}

	class SaveStateSelectorTest : public ImGuiTest
	{
	protected:
		SaveStateSelectorTest()
		{
			m_savedFolder = std::exchange(DataFolders::Savestates, m_folder.path());
			VMManager::SetGameInfoForTest({kSerial, "Game", "Game", kCrc});
			EXPECT_TRUE(ImGuiManager::Initialize());
		}

		~SaveStateSelectorTest() override
		{
			SaveStateSelectorUI::DestroyTextures();
			SaveStateSelectorUI::Clear();
			SaveStateSelectorUI::SetCurrentTimeForTest(0);
			VMManager::SetGameInfoForTest({});
			DataFolders::Savestates = m_savedFolder;
		}

		std::string SlotPath(std::int32_t slot) const { return VMManager::SlotFileName(kSerial, kCrc, slot, false); }

		// Frames of 1/60 s with the selector drawn in each.
		void DrawFrames(int count)
		{
			for (int i = 0; i < count; i++)
			{
				SaveStateSelectorUI::Draw();
				clock.Advance(1.0 / 60.0);
				Present();
			}
		}

		TempDir m_folder;
		std::string m_savedFolder;
	};
} // namespace

TEST_F(SaveStateSelectorTest, SlotFilesAreNamedBySerialCrcAndSlotInTheStateFolder)
{
	EXPECT_EQ(VMManager::SlotFileName(kSerial, kCrc, 3, false), m_folder.file("SLUS-01234 (1234ABCD).03.kst"));
	EXPECT_EQ(VMManager::SlotFileName(kSerial, kCrc, 10, true), m_folder.file("SLUS-01234 (1234ABCD).10.kst.backup"));
	EXPECT_EQ(VMManager::SlotFileName("", kCrc, 1, false), "");
	// A serial read from a disc never leaves the folder.
	EXPECT_EQ(VMManager::SlotFileName("../x/y", 0, 1, false), m_folder.file(".._x_y (00000000).01.kst"));
}

TEST_F(SaveStateSelectorTest, SaveAgesReadAsTheListShowsThem)
{
	const std::time_t now = 1'700'000'000;
	SaveStateSelectorUI::SetCurrentTimeForTest(now);
	const auto local = [](std::time_t t) {
		std::tm tm = {};
		localtime_r(&t, &tm);
		return tm;
	};
	const struct
	{
		std::time_t age;
		std::string text;
	} cases[] = {
		{0, "Saved just now"},
		{4, "Saved just now"},
		{5, "Saved 5 seconds ago"},
		{59, "Saved 59 seconds ago"},
		{60, fmt::format("Saved 1 minutes ago at {:%H:%M}", local(now - 60))},
		{3 * 3600 + 25 * 60, fmt::format("Saved 3 hours, 25 minutes ago at {:%H:%M}", local(now - 3 * 3600 - 25 * 60))},
		{86400, fmt::format("Saved 1 days ago at {0:%H:%M} on {0:%a} {0:%Y/%m/%d}", local(now - 86400))},
		{-10, fmt::format("Saved in the future at {0:%H:%M} on {0:%a} {0:%Y/%m/%d}", local(now + 10))},
	};
	for (const auto& c : cases)
		EXPECT_EQ(SaveStateSelectorUI::FormatSaveAge(now - c.age), c.text) << "age " << c.age;
}

TEST_F(SaveStateSelectorTest, TheListShowsEachSlotWithItsPreviewOrItsAbsence)
{
	WriteStateFile(SlotPath(1), 8, 6);
	// Not an archive: listed with its age, drawn with the stand-in image.
	std::FILE* broken = std::fopen(SlotPath(4).c_str(), "wb");
	ASSERT_NE(broken, nullptr);
	std::fputs("not a zip", broken);
	std::fclose(broken);

	SaveStateSelectorUI::SetCurrentTimeForTest(std::time(nullptr));
	SaveStateSelectorUI::RefreshList(kSerial, kCrc);

	for (std::int32_t i = 0; i < SaveStateSelectorUI::SlotCount; i++)
	{
		const SaveStateSelectorUI::EntryView entry = SaveStateSelectorUI::EntryForTest(i);
		const bool exists = i == 0 || i == 3;
		EXPECT_EQ(entry.title, fmt::format("Save Slot {}", i + 1));
		EXPECT_EQ(entry.fileName, fmt::format("SLUS-01234 (1234ABCD).{:02d}.kst", i + 1));
		EXPECT_EQ(entry.summary.starts_with("Saved "), exists) << entry.summary;
		if (!exists)
		{
			EXPECT_EQ(entry.summary, "No save present in this slot");
		}
		EXPECT_EQ(entry.hasPreview, i == 0) << "slot " << i + 1;
	}
}

TEST_F(SaveStateSelectorTest, ARefusedPreviewTextureIsLoggedAndLeavesTheRowWithoutOne)
{
	WriteStateFile(SlotPath(2), 8, 6);
	LogCapture log;
	// The device tries again after emptying its pool: both attempts fail.
	device.FailMakeSurface(1, 2);
	SaveStateSelectorUI::RefreshList(kSerial, kCrc);
	EXPECT_TRUE(log.contains("Failed to upload save state image to GPU"));
	EXPECT_FALSE(SaveStateSelectorUI::EntryForTest(1).hasPreview);
	EXPECT_FALSE(SaveStateSelectorUI::EntryForTest(1).summary.empty());
}

TEST_F(SaveStateSelectorTest, WithoutASerialTheWindowNeverOpens)
{
	VMManager::SetGameInfoForTest({});
	ImGuiManager::TakePendingOSDMessages();
	SaveStateSelectorUI::Open(SaveStateSelectorUI::DefaultOpenSeconds);
	EXPECT_FALSE(SaveStateSelectorUI::IsShown());
	const auto messages = ImGuiManager::TakePendingOSDMessages();
	ASSERT_EQ(messages.size(), 1u);
	EXPECT_EQ(messages.front().key, "SaveStateSelectorUIUnavailable");
	EXPECT_NE(messages.front().text.find("Save state selector is unavailable without a valid game serial."), std::string::npos);
	EXPECT_FLOAT_EQ(messages.front().duration, 2.0f);
}

TEST_F(SaveStateSelectorTest, TheWindowClosesFiveSecondsAfterOpening)
{
	SaveStateSelectorUI::Open(SaveStateSelectorUI::DefaultOpenSeconds);
	ASSERT_TRUE(SaveStateSelectorUI::IsShown());
	DrawFrames(60 * 5 - 2);
	EXPECT_TRUE(SaveStateSelectorUI::IsShown());
	DrawFrames(3);
	EXPECT_FALSE(SaveStateSelectorUI::IsShown());
}

TEST_F(SaveStateSelectorTest, LegendEntriesShowTheBindingOrEmpty)
{
	EXPECT_EQ(SaveStateSelectorUI::FormatLegendEntry("", "Load"), "Empty - Load");
	// The library's host names no key: the binding shows as written.
	EXPECT_EQ(SaveStateSelectorUI::FormatLegendEntry("Keyboard/F1", "Save"), "Keyboard/F1 - Save");
	// With key names, a key's glyph where it has one.
	HostKeyNames keys;
	EXPECT_EQ(SaveStateSelectorUI::FormatLegendEntry("Keyboard/F1", "Save"), "Keyboard F1 - Save");
	EXPECT_EQ(SaveStateSelectorUI::FormatLegendEntry("Keyboard/Control & Keyboard/F3", "Select Next"),
		"\xe2\x8e\x88 + Keyboard F3 - Select Next");
}

TEST_F(SaveStateSelectorTest, SelectingTheLastSlotScrollsTheListWithinHalfTheScrollTime)
{
	// Index 9 (slot 10), below the rows the window shows.
	SaveStateSelectorUI::SelectPreviousSlot(false);
	ASSERT_EQ(SaveStateSelectorUI::SelectedSlot(), 9);
	ImGuiManager::TakePendingOSDMessages();

	SaveStateSelectorUI::Open(SaveStateSelectorUI::DefaultOpenSeconds);
	// The list lays out in the first frame; the scroll starts in the next one.
	DrawFrames(1);
	DrawFrames(6); // 0.1 s
	const float early = SaveStateSelectorUI::ScrollYForTest();
	DrawFrames(3); // 0.15 s: past 0.135 s the value has arrived
	const float arrived = SaveStateSelectorUI::ScrollYForTest();
	DrawFrames(10);
	EXPECT_GT(early, 0.0f);
	EXPECT_LT(early, arrived);
	EXPECT_EQ(SaveStateSelectorUI::ScrollYForTest(), arrived);
	EXPECT_GT(arrived, 0.0f);
}
