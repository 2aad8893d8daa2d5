// The folders page: the ten folder rows show the folders as resolved from the settings (defaults
// under the data root, an absolute stored folder as stored), a choice is stored relative to the
// data root and the folders re-resolved on the CPU thread, and the two organisation switches.

#include "FullscreenSettingsFixture.h"

#include "core/HostServiceSeams.h"
#include "core/ImGui/FullscreenUI/Settings/FullscreenUISettingsPages.h"

#include <array>
#include <filesystem>
#include <string>
#include <vector>

using namespace kvex::test;
using ImGuiFullscreen::WidgetKind;

namespace
{
	struct FolderCase
	{
		const char* title;
		const char* key;
		const char* defaultName;
	};
	constexpr std::array<FolderCase, 10> kFolders = {{
		{"\uF1B3 Cache Directory", "Cache", "cache"},
		{"\uF302 Covers Directory", "Covers", "covers"},
		{"\uF030 Snapshots Directory", "Snapshots", "snaps"},
		{"\uF0C7 Save States Directory", "Savestates", "sstates"},
		{"\uF0AD Game Settings Directory", "GameSettings", "gamesettings"},
		{"\u2360 Input Profile Directory", "InputProfiles", "inputprofiles"},
		{"\u235B Cheats Directory", "Cheats", "cheats"},
		{"\uF462 Patches Directory", "Patches", "patches"},
		{"\uF553 Texture Replacements Directory", "Textures", "textures"},
		{"\uF03D Video Recording Directory", "Videos", "videos"},
	}};

	// Every folder global, put back afterwards: resolving the settings rewrites them all.
	class SavedFolders
	{
	public:
		SavedFolders()
		{
			for (std::size_t i = 0; i < kAll.size(); i++)
				m_values[i] = *kAll[i];
		}
		~SavedFolders()
		{
			for (std::size_t i = 0; i < kAll.size(); i++)
				*kAll[i] = m_values[i];
		}

	private:
		static inline const std::array<std::string*, 18> kAll = {&DataFolders::DataRoot, &DataFolders::Settings,
			&DataFolders::Bios, &DataFolders::Snapshots, &DataFolders::Savestates, &DataFolders::MemoryCards,
			&DataFolders::Logs, &DataFolders::Cheats, &DataFolders::Patches, &DataFolders::Covers,
			&DataFolders::GameSettings, &DataFolders::UserResources, &DataFolders::Cache, &DataFolders::Textures,
			&DataFolders::InputProfiles, &DataFolders::Videos, &DataFolders::DebuggerLayouts,
			&DataFolders::DebuggerSettings};
		std::array<std::string, 18> m_values;
	};

	class FullscreenFoldersTest : public FullscreenSettingsTest
	{
	protected:
		// Tall enough for every row of the page at the standard scale.
		FullscreenFoldersTest() { h.SetDisplaySize(1280, 2000); }

		static std::function<void()> Page()
		{
			return List([] { FullscreenUI::DrawFolderPage(); });
		}
		void Resolve()
		{
			const auto lock = Host::LockSettings();
			ASSERT_TRUE(DataFolders::ReadFromSettings(*Base()));
		}

		SavedFolders m_saved;
	};
} // namespace

TEST_F(FullscreenFoldersTest, RowsShowResolvedFoldersAndStoreChoicesRelativeToTheDataRoot)
{
	const std::filesystem::path root = h.TemporaryFolder();
	DataFolders::Settings = (root / "inis").string();
	Resolve();
	const auto body = Page();
	h.Frame(body);
	for (const FolderCase& folder : kFolders)
	{
		const WidgetRecord* row = h.Find(WidgetKind::DetailButton, folder.title);
		ASSERT_NE(row, nullptr) << folder.title;
		EXPECT_EQ(row->summary, (root / folder.defaultName).string()) << folder.title;
	}

	// An absolute folder as stored, a relative one under the data root.
	const std::string elsewhere = (root.parent_path() / "elsewhere-covers").string();
	Store(Base(), "Folders", "Covers", elsewhere.c_str());
	Store(Base(), "Folders", "Videos", "clips/mine");
	Resolve();
	h.Frame(body);
	EXPECT_EQ(h.Find(WidgetKind::DetailButton, kFolders[1].title)->summary, elsewhere);
	EXPECT_EQ(h.Find(WidgetKind::DetailButton, kFolders[9].title)->summary, (root / "clips" / "mine").string());

	// A choice: stored relative to the data root, the folders re-resolved on the CPU thread.
	std::vector<std::function<void()>> cpuWork;
	Host::Internal::SetCPUThreadRunner([&](std::function<void()> work, bool) { cpuWork.push_back(std::move(work)); });
	std::filesystem::create_directories(root / "new" / "cache");
	ASSERT_TRUE(h.Click(kFolders[0].title, body));
	ASSERT_TRUE(ImGuiFullscreen::IsFileSelectorOpen());
	ImGuiFullscreen::SetFileSelectorDirectory((root / "new" / "cache").string());
	h.Frame(body);
	ASSERT_TRUE(h.Click("\uF65E <Use This Directory>", body));
	Host::Internal::SetCPUThreadRunner(nullptr);
	EXPECT_EQ(Stored(Base(), "Folders", "Cache"), "new/cache");
	EXPECT_TRUE(FullscreenUI::State().settingsChanged);
	EXPECT_EQ(cpuWork.size(), 1u);
	Resolve();
	h.Frame(body);
	EXPECT_EQ(h.Find(WidgetKind::DetailButton, kFolders[0].title)->summary, (root / "new" / "cache").string());
}

TEST_F(FullscreenFoldersTest, OrganisationSwitchesReadOffAndWriteTheGsSection)
{
	const auto body = Page();
	h.Frame(body);
	const char* const titles[] = {"\uF07C Save Snapshots in Game-Specific Folders",
		"\uF07C Save Video Recordings in Game-Specific Folders"};
	const char* const keys[] = {"OrganizeScreenshotsByGame", "OrganizeVideoCaptureByGame"};
	for (std::size_t i = 0; i < 2; i++)
	{
		const WidgetRecord* row = h.Find(WidgetKind::SwitchButton, titles[i]);
		ASSERT_NE(row, nullptr) << titles[i];
		EXPECT_EQ(row->value, "off");
		ASSERT_TRUE(h.Click(titles[i], body));
		EXPECT_EQ(StoredBool(Base(), "EmuCore/GS", keys[i]), true) << titles[i];
	}
}
