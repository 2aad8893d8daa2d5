// The folders page: where each kind of user data lives, and the per-game organisation of
// snapshots and video recordings. Rows show the folders as they were last resolved; a choice is
// resolved again on the CPU thread by the folder row itself.

#include "core/ImGui/FullscreenUI/Settings/FullscreenUISettings.h"
#include "core/ImGui/FullscreenUI/Settings/FullscreenUISettingsPages.h"

#include "core/Config/DataFolders.h"
#include "core/Config/TranslationCache.h"
#include "core/ImGui/Fullscreen/ImGuiFullscreenWidgets.h"

#include <fmt/format.h>

#include <array>
#include <string>

namespace FullscreenUI
{
	namespace
	{
		// Draws the folder page from two constant tables, one for directories and one for per-game
		// organisation switches. The tables hold untranslated text and setting keys, and each draw
		// translates the text, joins it to an icon and hands the row to a shared drawing function
		// together with the edited settings layer.
		constexpr const char* kContext = "FullscreenUI";

		const char* Tr(std::string_view text)
		{
			return Host::TranslatedCText(kContext, text);
		}

		// Ties a settings key to the resolved path shown for it. The path is held by pointer, not
		// copied, so a row built at start-up still shows the folder's present value when drawn.
		struct FolderRow
		{
			const char* icon;
			const char* title;
			const char* key;
			const std::string* folder;
		};

		// Key and pointer in a row must name the same folder; a mismatch would compile, yet show
		// one path while editing another.
		const std::array<FolderRow, 10> kFolderRows = {{
			{"\uF1B3", "Cache Directory", "Cache", &DataFolders::Cache},
			{"\uF302", "Covers Directory", "Covers", &DataFolders::Covers},
			{"\uF030", "Snapshots Directory", "Snapshots", &DataFolders::Snapshots},
			{"\uF0C7", "Save States Directory", "Savestates", &DataFolders::Savestates},
			{"\uF0AD", "Game Settings Directory", "GameSettings", &DataFolders::GameSettings},
			{"\u2360", "Input Profile Directory", "InputProfiles", &DataFolders::InputProfiles},
			{"\u235B", "Cheats Directory", "Cheats", &DataFolders::Cheats},
			{"\uF462", "Patches Directory", "Patches", &DataFolders::Patches},
			{"\uF553", "Texture Replacements Directory", "Textures", &DataFolders::Textures},
			{"\uF03D", "Video Recording Directory", "Videos", &DataFolders::Videos},
		}};

		struct SwitchRow
		{
			const char* title;
			const char* summary;
			const char* key;
		};

		constexpr std::array<SwitchRow, 2> kOrganisationRows = {{
			{"Save Snapshots in Game-Specific Folders", "Saves snapshots to per-game subfolders instead of a shared folder.",
				"OrganizeScreenshotsByGame"},
			{"Save Video Recordings in Game-Specific Folders",
				"Saves video recordings to per-game subfolders instead of a shared folder.", "OrganizeVideoCaptureByGame"},
		}};
	} // namespace

	void DrawFolderPage()
	{
		SettingsInterface* bsi = EditedSettings(true);
		ImGuiFullscreen::BeginButtonList(0);

		ImGuiFullscreen::SectionHeading(Tr("Data Save Locations"));
		for (const FolderRow& row : kFolderRows)
		{
			// The icon is joined on after translation, so the lookup sees only the plain title.
			// The string is a named local because the call below borrows its characters.
			const std::string title = fmt::format("{} {}", row.icon, Tr(row.title));
			DrawFolderSetting(bsi, title.c_str(), "Folders", row.key, *row.folder);
		}

		ImGuiFullscreen::SectionHeading(Tr("Organization"));
		for (const SwitchRow& row : kOrganisationRows)
		{
			const std::string title = fmt::format("{} {}", "\uF07C", Tr(row.title));
			// Both switches default to off, which keeps files in the shared folder until the user
			// opts in.
			DrawSwitchSetting(bsi, title.c_str(), Tr(row.summary), "EmuCore/GS", row.key, false);
		}

		ImGuiFullscreen::EndButtonList();
	}
} // namespace FullscreenUI
