#pragma once

// The full-screen front end's game list window (main window 4): its sorted view of the game
// list, the grid and list views with the information panel, the launch options, the cover lookup
// with its path cache, and the cover downloader it opens. GS thread only, except where said.

#include "core/GameList/GameListEntry.h"

#include <imgui.h>

#include <cstdint>
#include <functional>
#include <utility>
#include <span>
#include <string>
#include <string_view>
#include <vector>

class GSTexture;
class ProgressCallback;
struct ImFont;

namespace FullscreenUI
{
	// The two views, as "UI"/"DefaultFullscreenUIGameView" stores them.
	enum class GameListView : std::uint32_t
	{
		Grid = 0,
		List = 1,
	};

	// The values of "UI"/"FullscreenUIGameSort".
	enum class GameListSortKey : std::int32_t
	{
		Type = 0,
		Serial = 1,
		Title = 2,
		FileTitle = 3,
		Crc = 4,
		TimePlayed = 5,
		LastPlayed = 6,
		Size = 7,
	};

	// The title an entry is shown with: its English title when preferred and not empty.
	const std::string& DisplayTitle(const GameListEntry& entry);
	// The title it sorts by: as above, else the sort title when not empty, else the title.
	const std::string& SortingTitle(const GameListEntry& entry);
	// True when a comes before b: favourites first, then the key (reverse turns it), then the
	// sorting titles.
	bool GameListEntryLess(std::int32_t key, bool reverse, const GameListEntry* a, const GameListEntry* b);
	// Brings the sorted list up to date. Call with the game list's lock held.
	void UpdateSortedGameList();
	// The sorted list; the pointers are valid only under the game list's lock.
	std::span<const GameListEntry* const> SortedGameList();
	// The teardown's part: the sorted list and its snapshot emptied.
	void ClearSortedGameList();
	// Tests: how many times the sorted list was rebuilt.
	std::uint64_t GameListRebuildCountForTest();

	// The cover path cache: an entry's path to its cover file (empty: none found, asked again
	// only after a clear).
	void ClearCoverCache();
	std::size_t CoverCacheSize();
	// The entry's loaded cover; null without one or while it loads.
	GSTexture* CoverTextureForEntry(const GameListEntry* entry);
	void DrawCoverInRect(const GameListEntry* entry, ImDrawList* list, const ImVec2& min, const ImVec2& max);
	void DrawCoverItem(const GameListEntry* entry, const ImVec2& size);

	// The longest prefix of the text that fits in maxWidth; when it is shorter than the text, the
	// caller appends U+2026 (the room for which is already kept).
	std::string_view FitTextToWidth(ImFont* font, float size, std::string_view text, float maxWidth);
	// Copies the text to the host's clipboard and says whether it worked.
	void PutTextOnClipboard(std::string message, std::string_view text);

	// A list row's second line: serial (when there is one), region name and file name.
	std::string GameListRowSummary(const GameListEntry& entry);

	// The question of the launch options' play-time reset.
	std::string PlayTimeResetMessage(const std::string& title, const std::string& serial, std::uint64_t seconds);

	// The views and the launch options.
	void DrawGameGridView(const ImVec2& titleBarSize);
	void DrawGameListView(const ImVec2& titleBarSize);
	void HandleGameListOptions(const GameListEntry* entry);

	// The cover downloader window (its open flag is the front end's coverDownloaderOpen): opened
	// with its text and flags cleared.
	void OpenCoverDownloader();
	bool IsCoverDownloaderOpen();
	// Stops and joins the download, then closes and clears the window.
	void CloseCoverDownloader();
	void CoverDownloaderThreadFunc(const std::vector<std::string>& urlTemplates);
	// The templates of the URL text: one per line, trimmed, blank lines skipped.
	std::vector<std::string> SplitCoverUrlTemplates(std::string_view text);
	// The progress bar's fraction and overlay for a range, a value and the UI clock.
	std::pair<float, std::string> CoverDownloadBar(std::uint32_t range, std::uint32_t value, double seconds);
	std::string_view CoverDownloaderText();
	void SetCoverDownloaderText(std::string_view text);

	// Tests: the download the thread runs instead of the game list's (null: the real one).
	using CoverDownload = std::function<void(const std::vector<std::string>& urlTemplates, bool useSerial,
		ProgressCallback* progress)>;
	void SetCoverDownloadForTest(CoverDownload download);
	struct CoverDownloaderStatus
	{
		bool useTitle;
		bool downloading;
		bool error;
		std::uint32_t range;
		std::uint32_t value;
		std::string status;
	};
	CoverDownloaderStatus CoverDownloaderStatusForTest();
} // namespace FullscreenUI
