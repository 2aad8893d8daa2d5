// The game-list settings window: the folders the game list scans with their subfolder flags, the
// list's view and sort settings, and the rescans. Everything is edited in the base layer.

#include "core/ImGui/FullscreenUI/FullscreenUI.h"
#include "core/ImGui/FullscreenUI/Settings/FullscreenUISettings.h"
#include "core/ImGui/FullscreenUI/FullscreenUIState.h"

#include "common/Path.h"
#include "common/SettingsInterface.h"
#include "core/Config/HostSettings.h"
#include "core/Config/TranslationCache.h"
#include "core/Host.h"
#include "core/ImGui/Fullscreen/ImGuiFullscreen.h"
#include "core/ImGui/Fullscreen/ImGuiFullscreenDialogs.h"
#include "core/VMManager/VMManager.h"

#include <imgui.h>

namespace FullscreenUI
{
	namespace
	{
		// Draws the settings page as a top bar above a scrolling list of rows, and applies the
		// choices made there. Scanned folders live in two string lists, one for folders scanned
		// with their subfolders and one for those without, and moving a path between them is how
		// the subfolder flag changes. Rows open a file selector or a choice dialog, whose
		// callbacks edit those lists under the settings lock, reload the folders, and request a
		// refresh after the lock is released. Leaving the page asks the game list window to
		// rebuild its sorted view.
		constexpr const char* kSection = "GameList";
		constexpr float kTopBarItemHeight = 26.0f;

		using Internal::IconTitle;
		using Internal::Tr;

		// The game list again, rebuilt from the settings just changed.
		void LeaveGameListSettings()
		{
			// UpdateSortedGameList skips its work when settings and membership look the same; this
			// flag forces one rebuild, which clears it again.
			State().gameListRebuildRequested = true;
			SwitchToMainWindow(MainWindowType::GameList);
		}

		// Under the settings lock on the base layer: the change marked, the folder list reloaded.
		void FoldersChanged(SettingsInterface* base)
		{
			MarkSettingsChanged(base);
			LoadGameListDirectories(*base);
		}

		// The file selector's callback. An empty path changes nothing and only closes the
		// selector.
		void AddSearchDirectory(const std::string& path)
		{
			if (!path.empty())
			{
				{
					// The inner block ends the lock before the refresh is requested below.
					const auto lock = Host::LockSettings();
					SettingsInterface* base = EditedSettings(false);
					// A new folder is always scanned with its subfolders.
					base->AddToStringList(kSection, "RecursivePaths", path.c_str());
					// Keeps the path in one list only: adding a folder that was listed without
					// subfolders switches it to being scanned with them.
					base->RemoveFromStringList(kSection, "Paths", path.c_str());
					FoldersChanged(base);
				}
				Host::RequestGameListRefresh(false);
			}
			ImGuiFullscreen::CloseFileSelector();
		}

		// The index is the position in the menu built by OpenFolderOptions, so the two must change
		// together: 0 opens the folder, 1 flips subfolder scanning, 2 removes it. Index 3, the
		// close entry, matches no branch and just reaches the dialog close; a negative index
		// returns before even that.
		void FolderOption(const std::string& path, bool recursive, std::int32_t index)
		{
			if (index < 0)
				return;
			if (index == 0)
			{
				ExitFullscreenAndOpenURL(Path::CreateFileURL(path));
			}
			else if (index == 1 || index == 2)
			{
				{
					const auto lock = Host::LockSettings();
					SettingsInterface* base = EditedSettings(false);
					if (index == 1)
					{
						// The flag is the state from when the menu was opened. If it was true, the
						// path leaves "RecursivePaths" and joins "Paths"; if false, the reverse.
						base->RemoveFromStringList(kSection, recursive ? "RecursivePaths" : "Paths", path.c_str());
						base->AddToStringList(kSection, recursive ? "Paths" : "RecursivePaths", path.c_str());
					}
					else
					{
						// Removing from both lists works whichever one holds the path, so the flag
						// is not needed here.
						base->RemoveFromStringList(kSection, "Paths", path.c_str());
						base->RemoveFromStringList(kSection, "RecursivePaths", path.c_str());
					}
					FoldersChanged(base);
				}
				Host::RequestGameListRefresh(false);
			}
			ImGuiFullscreen::CloseChoiceDialog();
		}

		void OpenFolderOptions(const GameListDirectory& directory)
		{
			ImGuiFullscreen::ChoiceDialogOptions options = {
				{IconTitle("\uF07C", "Open in File Browser"), false},
				{directory.recursive ? IconTitle("\uF65D", "Disable Subdirectory Scanning") :
									   IconTitle("\uF65E", "Enable Subdirectory Scanning"),
					false},
				{IconTitle("\uF1F8", "Remove From List"), false},
				{IconTitle("\uF2D3", "Close Menu"), false},
			};
			// The callback captures copies of the path and flag, because the directory reference
			// belongs to a folder list that is reloaded after each edit.
			ImGuiFullscreen::ShowChoiceDialog(fmt::format("\uF07B {}", directory.path), false, std::move(options),
				[path = directory.path, recursive = directory.recursive](std::int32_t index, const std::string&, bool) {
					FolderOption(path, recursive, index);
				});
		}
	} // namespace

	void DrawGameListSettingsWindow()
	{
		const ImVec2 display = ImGui::GetIO().DisplaySize;
		const ImGuiFullscreen::ThemeColours& theme = ImGuiFullscreen::Theme();
		// One large text line plus 10 above and below plus 2: a line of 30 at a layout scale of 1
		// gives 52. The panel below starts at this height.
		const float barHeight = ImGuiFullscreen::SlotLineHeight(FontSlot::Large) +
		                        2.0f * ImGuiFullscreen::LayoutScaled(10.0f) + ImGuiFullscreen::LayoutScaled(2.0f);
		ImVec4 barColour = theme.UIPrimaryColor;
		// With a VM active the bar keeps 90% of its opacity.
		if (VMManager::HasActiveVM())
			barColour.w *= 0.9f;
		if (ImGuiFullscreen::BeginPanel(ImVec2(0.0f, 0.0f), ImVec2(display.x, barHeight), "gamelist_view", barColour,
				0.0f, ImVec2(0.0f, 0.0f),
				// The top bar's items stand a few pixels past the band: it must not grow a scrollbar.
				ImGuiWindowFlags_NoScrollbar | ImGuiWindowFlags_NoScrollWithMouse))
		{
			ImGuiFullscreen::BeginTopBar(15.0f, 10.0f);
			if (ImGuiFullscreen::TopBarButton("\u23CC", true, true, -1.0f, kTopBarItemHeight, FontSlot::Large))
				LeaveGameListSettings();
			ImGuiFullscreen::TopBarTitle(Tr("Game List Settings"), kTopBarItemHeight, FontSlot::Large);
			ImGuiFullscreen::EndTopBar();
		}
		// The panel is ended whether or not BeginPanel returned true, and the early return below
		// does the same for the second panel.
		ImGuiFullscreen::EndPanel();

		if (!ImGuiFullscreen::BeginPanel(ImVec2(0.0f, barHeight),
				ImVec2(display.x, display.y - barHeight - ImGuiFullscreen::LayoutScaled(ImGuiFullscreen::FooterHeight)),
				"settings_parent", theme.UIBackgroundColor, 0.0f, ImVec2(12.0f, 0.0f)))
		{
			ImGuiFullscreen::EndPanel();
			return;
		}
		ImGuiFullscreen::TakeQueuedFocus();
		// The focus check keeps a Back press meant for a dialog on top from also leaving this
		// page.
		if (ImGui::IsWindowFocused() && ImGuiFullscreen::IsBackRequested())
			LeaveGameListSettings();

		{
			// Held until the end of this block, because the rows below read and write through the
			// base pointer.
			const auto lock = Host::LockSettings();
			SettingsInterface* base = EditedSettings(false);
			ImGuiFullscreen::BeginButtonList(0, 0.0f, 15.0f, 10.0f, 50.0f);

			ImGuiFullscreen::SectionHeading(Tr("Search Directories"));
			const std::string addTitle = IconTitle("\uF65E", "Add Search Directory");
			if (ImGuiFullscreen::DetailButton(addTitle.c_str(), Tr("Adds a new directory to the game search list.")))
				ImGuiFullscreen::ShowFileSelector(addTitle, true, &AddSearchDirectory);
			const std::vector<GameListDirectory>& directories = GameListDirectories();
			for (std::size_t i = 0; i < directories.size(); i++)
			{
				// The row index keeps widget IDs apart even if two rows show the same path.
				ImGui::PushID(static_cast<int>(i));
				if (ImGuiFullscreen::DetailButton(directories[i].path.c_str(),
						directories[i].recursive ? Tr("Scanning Subdirectories") : Tr("Not Scanning Subdirectories")))
				{
					OpenFolderOptions(directories[i]);
				}
				ImGui::PopID();
			}

			ImGuiFullscreen::SectionHeading(Tr("List Settings"));
			// Same order as GameListView: grid 0, list 1.
			static constexpr const char* kViews[] = {"Game Grid", "Game List"};
			// Same order as GameListSortKey, so position 6, "Last Played", is LastPlayed. A key
			// added to the enum needs its label at the matching place here.
			static constexpr const char* kSorts[] = {"Type", "Serial", "Title", "File Title", "CRC", "Time Played",
				"Last Played", "Size"};
			DrawIntListSetting(base, IconTitle("\uF84C", "Default View").c_str(), Tr("Sets which view the game list will open to."),
				"UI", "DefaultFullscreenUIGameView", 0, kViews, std::size(kViews), true);
			DrawIntListSetting(base, IconTitle("\uF0DC", "Sort By").c_str(),
				Tr("Determines which field the game list will be sorted by."), "UI", "FullscreenUIGameSort", 0, kSorts,
				std::size(kSorts), true);
			// Last Played already runs newest first, so reversing it puts the oldest first.
			// Favourites stay in front either way.
			DrawSwitchSetting(base, IconTitle("\uF15D", "Sort Reversed").c_str(),
				Tr("Reverses the game list sort order from the default (usually ascending to descending)."), "UI",
				"FullscreenUIGameSortReverse", false);
			DrawSwitchSetting(base, IconTitle("\uF02B", "Show Titles").c_str(),
				Tr("Shows Titles for Games when in Game Grid View Mode"), "UI", "FullscreenUIShowGameGridTitles", true);
			DrawSwitchSetting(base, IconTitle("\u2605", "Favorites Only").c_str(),
				Tr("Only displays games marked as favorites in the list and grid."), "UI", "FullscreenUIFavoritesOnly",
				false);

			ImGuiFullscreen::SectionHeading(Tr("Operations"));
			if (ImGuiFullscreen::DetailButton(IconTitle("\uF002", "Scan For New Games").c_str(),
					Tr("Identifies any new files added to the game directories.")))
			{
				// The same request the folder edits make; the full rescan below differs only in
				// passing true.
				Host::RequestGameListRefresh(false);
			}
			if (ImGuiFullscreen::DetailButton(IconTitle("\uF01E", "Rescan All Games").c_str(),
					Tr("Forces a full rescan of all games previously identified.")))
			{
				Host::RequestGameListRefresh(true);
			}

			ImGuiFullscreen::EndButtonList();
			ImGuiFullscreen::EndPanel();
			ShowNavigationFooter(true);
		}
	}
} // namespace FullscreenUI
