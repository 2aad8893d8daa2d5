// The BIOS page over a BIOS folder of the test's own holding project-made images, other files, a
// hidden image and a FIFO: the value shown, the list in search order and its marks, what a choice
// writes, the glyph swap that follows a Japanese image, and the fast boot dependency.

#include "BiosImageBuilder.h"
#include "FullscreenSettingsFixture.h"

#include "common/FileSystem.h"
#include "core/ImGui/FullscreenUI/Settings/FullscreenUISettingsPages.h"
#include "core/ImGui/ImGuiCompat.h"

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

using namespace kvex::test;
using ImGuiFullscreen::WidgetKind;

namespace
{
	constexpr const char* kSelection = "\u235E BIOS Selection";
	constexpr const char* kFastBoot = "\uF050 Fast Boot";
	constexpr const char* kFastForward = "\uF04E Fast Forward Boot";

	class FullscreenBiosTest : public FullscreenSettingsTest
	{
	protected:
		FullscreenBiosTest()
		{
			m_bios = UseFolder(DataFolders::Bios, "bios");
			ImGuiCompat::SetSwapGamepadAcceptCancel(false);
		}
		~FullscreenBiosTest() override
		{
			ImGuiCompat::SetSwapGamepadAcceptCancel(false);
		}

		static std::function<void()> Page()
		{
			return List([] { FullscreenUI::DrawBIOSSettingsPage(); });
		}

		// The BIOS images by file name with their descriptions, and the other files.
		void FillFolder()
		{
			BiosImageBuilder::Standard("0230JC20080220", 4096).WriteTo((m_bios / "japan.bin").string());
			BiosImageBuilder::Standard("0220AD20060905", 4096).WriteTo((m_bios / "usa.bin").string());
			BiosImageBuilder::Standard("0170EC20050502", 4096).WriteTo((m_bios / ".hidden.bin").string());
			std::ofstream(m_bios / "notes.txt") << "not a BIOS";
			std::filesystem::create_directories(m_bios / "folder.bin");
			// Opening a FIFO without a writer would block the front end for good.
			ASSERT_EQ(mkfifo((m_bios / "pipe.bin").c_str(), 0600), 0);
		}

		// The labels the dialog should list after "Automatic": the images in search order.
		std::vector<std::string> ExpectedImages() const
		{
			const std::map<std::string, std::string> descriptions = {
				{"japan.bin", "Japan   v02.30(20/02/2008)  Console "},
				{"usa.bin", "USA     v02.20(05/09/2006)  Devel "},
				{".hidden.bin", "Europe  v01.70(02/05/2005)  Console "}};
			std::vector<FoundFileInfo> files;
			FileSystem::FindMatchingFiles(m_bios.string(), "*", FileSystem::FindFiles | FileSystem::FindHiddenFiles, &files);
			std::vector<std::string> labels;
			for (const FoundFileInfo& file : files)
			{
				const std::string name = std::filesystem::path(file.FileName).filename().string();
				if (const auto it = descriptions.find(name); it != descriptions.end())
					labels.push_back(it->second + " (" + name + ")");
			}
			return labels;
		}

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

		std::filesystem::path m_bios;
	};
} // namespace

TEST_F(FullscreenBiosTest, SelectionListsImagesInSearchOrderAndWritesTheChoice)
{
	FillFolder();
	SettingsInterface* base = Base();
	const auto body = Page();
	h.Frame(body);
	EXPECT_EQ(h.Find(WidgetKind::ValueButton, kSelection)->value, "Automatic");
	EXPECT_EQ(h.Find(WidgetKind::DetailButton, "\uF07C Change Search Directory")->summary, m_bios.string());

	ASSERT_TRUE(h.Click(kSelection, body));
	ASSERT_TRUE(ImGuiFullscreen::IsChoiceDialogOpen());
	EXPECT_EQ(ChoiceTitle(), "BIOS Selection");
	std::vector<bool> marks;
	std::vector<std::string> expected = ExpectedImages();
	ASSERT_EQ(expected.size(), 3u);
	expected.insert(expected.begin(), "Automatic");
	EXPECT_EQ(OptionLabels(&marks), expected) << "non-BIOS files, folders and the FIFO are left out";
	EXPECT_EQ(marks, (std::vector<bool>{true, false, false, false}));

	// A Japanese image: written, marked changed, and the automatic swap of accept and cancel follows.
	h.Frame(body);
	ASSERT_TRUE(h.Click("Japan   v02.30(20/02/2008)  Console  (japan.bin)", body));
	EXPECT_FALSE(ImGuiFullscreen::IsChoiceDialogOpen());
	EXPECT_EQ(Stored(base, "Filenames", "BIOS"), "japan.bin");
	EXPECT_TRUE(FullscreenUI::State().settingsChanged);
	EXPECT_TRUE(ImGuiCompat::SwapGamepadAcceptCancel());
	h.Frame(body);
	EXPECT_EQ(h.Find(WidgetKind::ValueButton, kSelection)->value, "japan.bin");

	// Marked by exact name; "Automatic" stores the empty text and keeps the key; the swap goes.
	ASSERT_TRUE(h.Click(kSelection, body));
	marks.clear();
	OptionLabels(&marks);
	EXPECT_EQ(std::count(marks.begin(), marks.end(), true), 1);
	EXPECT_FALSE(marks[0]);
	h.Frame(body);
	ASSERT_TRUE(h.Click("Automatic", body));
	EXPECT_EQ(Stored(base, "Filenames", "BIOS"), "");
	EXPECT_FALSE(ImGuiCompat::SwapGamepadAcceptCancel());

	// A stored name in another case marks nothing; dismissing writes nothing.
	Store(base, "Filenames", "BIOS", "JAPAN.BIN");
	ClearFlags();
	h.Frame(body);
	EXPECT_EQ(h.Find(WidgetKind::ValueButton, kSelection)->value, "JAPAN.BIN");
	ASSERT_TRUE(h.Click(kSelection, body));
	marks.clear();
	OptionLabels(&marks);
	EXPECT_EQ(std::count(marks.begin(), marks.end(), true), 0);
	h.Key(ImGuiCompat::Key::Escape, true);
	h.Frame(body);
	h.Key(ImGuiCompat::Key::Escape, false);
	h.Frame(body);
	EXPECT_FALSE(ImGuiFullscreen::IsChoiceDialogOpen());
	EXPECT_EQ(Stored(base, "Filenames", "BIOS"), "JAPAN.BIN");
	EXPECT_FALSE(FullscreenUI::State().settingsChanged);
}

TEST_F(FullscreenBiosTest, EmptyOrMissingFolderOffersOnlyAutomatic)
{
	const auto body = Page();
	for (const std::string& folder : {m_bios.string(), (m_bios / "missing").string(), std::string()})
	{
		SCOPED_TRACE(folder);
		DataFolders::Bios = folder;
		h.Frame(body);
		ASSERT_TRUE(h.Click(kSelection, body));
		std::vector<bool> marks;
		EXPECT_EQ(OptionLabels(&marks), std::vector<std::string>{"Automatic"});
		ImGuiFullscreen::CloseChoiceDialog();
	}
}

TEST_F(FullscreenBiosTest, FastForwardBootFollowsTheEffectiveFastBootInTheSameFrame)
{
	SettingsInterface* base = Base();
	const auto body = Page();
	h.Frame(body);
	EXPECT_TRUE(h.Find(kFastForward)->enabled) << "Fast Boot absent everywhere counts as on";
	ASSERT_TRUE(h.Click(kFastBoot, body));
	EXPECT_EQ(StoredBool(base, "EmuCore", "EnableFastBoot"), false);
	EXPECT_FALSE(h.Find(kFastForward)->enabled) << "the frame of the press already follows";

	// Per game: the game file's value when it holds one, else the base layer's.
	INISettingsInterface* game = OpenGame();
	Store(base, "EmuCore", "EnableFastBoot", "true");
	h.Frame(body);
	EXPECT_TRUE(h.Find(kFastForward)->enabled);
	Store(game, "EmuCore", "EnableFastBoot", "false");
	h.Frame(body);
	EXPECT_FALSE(h.Find(kFastForward)->enabled);
}
