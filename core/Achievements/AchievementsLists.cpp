// The lists the achievements and leaderboards windows show: built from the client before a window
// opens, dropped with the game or the hardcore mode, and the leaderboard entries that arrive page
// by page while the downloader is serviced.

#include "common/FileSystem.h"
#include "common/Logging.h"
#include "common/Path.h"
#include "core/Achievements/AchievementsState.h"
#include "core/ImGui/Fullscreen/ImGuiFullscreenDialogs.h"
#include "core/ImGui/FullscreenUI/FullscreenUI.h"

#include <fmt/format.h>

using namespace Achievements::Internal;
using Client = AchievementsClient;

namespace
{
	constexpr float DOWNLOAD_FAILED_SECONDS = 5.0f;
	// Entries requested around the user. This fetch happens once per opened leaderboard and is not
	// paged.
	constexpr std::uint32_t AROUND_USER_COUNT = 10;
	// Both the number of entries asked for and the measure of a full page: a reply with fewer
	// marks the end of the leaderboard.
	constexpr std::uint32_t PAGE_SIZE = 20;

	// open_subset points into this list, so it is cleared together with it. Without a client there
	// is nothing to destroy the list with, and the pointers are only reset.
	void DestroySubsetList(State& s)
	{
		WindowData& w = s.windows;
		if (w.subset_list && s.client)
			s.client->DestroySubsetList(w.subset_list);
		w.subset_list = nullptr;
		w.open_subset = nullptr;
	}

	// Replaces the list and so also loses the chosen subset; callers select one again if they need
	// it. A null result is only logged, and readers have to test subset_list.
	void CreateSubsetList(State& s)
	{
		DestroySubsetList(s);
		s.windows.subset_list = s.client ? s.client->CreateSubsetList() : nullptr;
		if (!s.windows.subset_list)
			Logging::InfoWarningPrintf("Achievements: rc_client_create_subset_list() returned null");
	}

	void DestroyAchievementList(State& s)
	{
		if (s.windows.achievement_list && s.client)
			s.client->DestroyAchievementList(s.windows.achievement_list);
		s.windows.achievement_list = nullptr;
	}

	void DestroyLeaderboardList(State& s)
	{
		if (s.windows.leaderboard_list && s.client)
			s.client->DestroyLeaderboardList(s.windows.leaderboard_list);
		s.windows.leaderboard_list = nullptr;
	}
} // namespace

// Rebuilds the subset list and the achievement list, releasing the old ones first. Only a missing
// achievement list makes it fail; a missing subset list is tolerated.
bool Achievements::BuildAchievementList()
{
	State& s = S();
	std::unique_lock lock(Lock());
	WindowData& w = s.windows;
	w.achievement_rows.clear();
	CreateSubsetList(s);
	w.collapsed_achievement_groups.clear();
	DestroyAchievementList(s);
	w.achievement_list = s.client ? s.client->CreateAchievementList(Client::ACHIEVEMENT_CATEGORY_CORE_AND_UNOFFICIAL,
									   Client::LIST_GROUPING_PROGRESS) :
									nullptr;
	if (!w.achievement_list)
		Logging::InfoErrorPrintf("Achievements: rc_client_create_achievement_list() returned null");
	return w.achievement_list != nullptr;
}

// Rebuilds everything the leaderboards window shows and selects a first subset.
// DropLeaderboardEntries and OpenSubset take the achievements lock again while it is held here, so
// that lock has to be recursive.
bool Achievements::BuildLeaderboardList()
{
	State& s = S();
	std::unique_lock lock(Lock());
	WindowData& w = s.windows;
	w.achievement_rows.clear();
	// Comes before the list is destroyed, because open_leaderboard points into that list.
	DropLeaderboardEntries();
	CreateSubsetList(s);
	w.collapsed_leaderboard_groups.clear();
	DestroyLeaderboardList(s);
	w.leaderboard_list = s.client ? s.client->CreateLeaderboardList(Client::LIST_GROUPING_PROGRESS) : nullptr;
	if (!w.leaderboard_list)
	{
		Logging::InfoErrorPrintf("Achievements: rc_client_create_leaderboard_list() returned null");
		return false;
	}
	// A rebuilt list starts at the top: the remembered row and scroll position belong to the
	// previous list.
	w.came_from_list = false;
	w.restore_focus = false;
	w.restore_scroll = false;
	w.remembered_leaderboard = 0;
	w.remembered_scroll = 0.0f;
	if (w.subset_list)
	{
		// Opens the first subset that has leaderboards: with counts of 0, 4 and 7 it is the
		// second. If none has any, open_subset stays null and the list is not filtered.
		for (std::uint32_t i = 0; i < w.subset_list->num_subsets; i++)
		{
			if (w.subset_list->subsets[i]->num_leaderboards > 0)
			{
				OpenSubset(w.subset_list->subsets[i]);
				break;
			}
		}
	}
	return true;
}

// Keeps the pointer without copying, so the subset must belong to the current subset_list. Null
// clears the selection.
void Achievements::OpenSubset(const AchievementsClient::Subset* subset)
{
	State& s = S();
	std::unique_lock lock(Lock());
	s.windows.open_subset = subset;
	if (subset)
		Logging::InfoPrintf("Achievements: Opening subset '%s' (%u)", subset->title ? subset->title : "", subset->id);
}

// Leaves the screen before its lists are destroyed, and only if one of the two list windows is
// showing. The subset list survives as long as there is a client.
void Achievements::CloseListWindows()
{
	std::unique_lock lock(Lock());
	if (FullscreenUI::InAchievementsWindow() || FullscreenUI::InLeaderboardsWindow())
		FullscreenUI::ClosePauseMenu();
	DropWindowLists(false);
}

// Releases the lists of both windows. The entries go before the leaderboard list, since the open
// leaderboard is part of it.
void Achievements::Internal::DropWindowLists(bool with_subsets)
{
	State& s = S();
	std::unique_lock lock(Lock());
	WindowData& w = s.windows;
	w.achievement_rows.clear();
	Achievements::DropLeaderboardEntries();
	w.leaderboard_rows.clear();
	w.entry_pages.clear();
	DestroyLeaderboardList(s);
	DestroyAchievementList(s);
	w.collapsed_achievement_groups.clear();
	w.collapsed_leaderboard_groups.clear();
	w.subset_badge_downloads.clear();
	// Without a client the subset list went with it: only forget it.
	if (with_subsets || !s.client)
		DestroySubsetList(s);
}

// Ends the entry view: with open_leaderboard null the window draws the list again. The remembered
// row, the scroll position and the restore flags are left alone, so the list can return to where
// it was.
void Achievements::DropLeaderboardEntries()
{
	State& s = S();
	std::unique_lock lock(Lock());
	WindowData& w = s.windows;
	// The keys are addresses inside the entry lists, so the rows go before the memory they refer
	// to.
	w.leaderboard_rows.clear();
	for (auto it = w.entry_pages.rbegin(); it != w.entry_pages.rend(); ++it)
	{
		if (s.client)
			s.client->DestroyLeaderboardEntryList(*it);
	}
	w.entry_pages.clear();
	if (w.around_user_entries && s.client)
		s.client->DestroyLeaderboardEntryList(w.around_user_entries);
	w.around_user_entries = nullptr;
	// Aborting keeps a late reply from delivering entries for a leaderboard that is no longer
	// open.
	if (w.fetch_request && s.client)
		s.client->AbortAsync(w.fetch_request);
	w.fetch_request = nullptr;
	w.open_leaderboard = nullptr;
	w.entries_exhausted = false;
}

namespace
{
	// The end of an entry fetch, under the lock: the request is over, and a failure is told and drops
	// the entries. True when the reply is to be kept.
	bool EntriesFetched(WindowData& w, int result, const char* error_message)
	{
		// Cleared first, so that DropLeaderboardEntries on the failure path does not try to abort
		// a request that has already ended.
		w.fetch_request = nullptr;
		if (result == Client::RESULT_OK)
			return true;
		PostNotification("leaderboard_dl_fail", DOWNLOAD_FAILED_SECONDS, Tr("Leaderboard Download Failed"),
			error_message ? error_message : "", S().game_icon_path, false);
		Achievements::DropLeaderboardEntries();
		return false;
	}
} // namespace

// Takes over the list on success; DropLeaderboardEntries destroys it later. On failure the entry
// view is already closed when this returns.
void Achievements::OnLeaderboardAroundUserFetched(int result, const char* error_message,
	AchievementsClient::LeaderboardEntryList* list, AchievementsClient*, void*)
{
	State& s = S();
	std::unique_lock lock(Lock());
	WindowData& w = s.windows;
	if (!EntriesFetched(w, result, error_message))
		return;
	if (w.around_user_entries)
	{
		// Rows are keyed by entry: a new list may reuse the old one's memory.
		const Client::LeaderboardEntryList* old = w.around_user_entries;
		for (std::uint32_t i = 0; i < old->num_entries; i++)
			w.leaderboard_rows.erase(&old->entries[i]);
		if (s.client)
			s.client->DestroyLeaderboardEntryList(w.around_user_entries);
	}
	w.around_user_entries = list;
}

// Appends in order of arrival. Since one request runs at a time, that is also the order of the
// entries in the leaderboard.
void Achievements::OnLeaderboardPageFetched(int result, const char* error_message, AchievementsClient::LeaderboardEntryList* list,
	AchievementsClient*, void*)
{
	State& s = S();
	std::unique_lock lock(Lock());
	WindowData& w = s.windows;
	if (!EntriesFetched(w, result, error_message))
		return;
	// A null list is stored as well; DrawEntries and the count in FetchNextLeaderboardPage both
	// allow for it.
	w.entry_pages.push_back(list);
	// A short page is the end of the leaderboard: asking again would only bring empty pages.
	if (!list || list->num_entries < PAGE_SIZE)
		w.entries_exhausted = true;
}

// Switches the window to the entry view and starts the fetch around the user. The pointer is kept,
// so the leaderboard must come from the current leaderboard_list.
void Achievements::OpenLeaderboard(const AchievementsClient::Leaderboard* leaderboard)
{
	State& s = S();
	std::unique_lock lock(Lock());
	Logging::InfoPrintf("Achievements: Opening leaderboard '%s' (%u)", leaderboard->title ? leaderboard->title : "", leaderboard->id);
	// Has to come before the assignments below: it aborts a running fetch and resets
	// open_leaderboard.
	DropLeaderboardEntries();
	WindowData& w = s.windows;
	w.remembered_leaderboard = leaderboard->id;
	w.came_from_list = true;
	w.restore_focus = false;
	w.open_leaderboard = leaderboard;
	w.show_best = false;
	if (s.client)
		w.fetch_request = s.client->BeginFetchLeaderboardEntriesAroundUser(leaderboard->id, AROUND_USER_COUNT,
			&OnLeaderboardAroundUserFetched, nullptr);
}

// Starts the next page if a leaderboard is open, no fetch is running and the end has not been
// reached. False means that no request was started, and the loading row simply asks again while it
// is in view.
bool Achievements::FetchNextLeaderboardPage()
{
	State& s = S();
	std::unique_lock lock(Lock());
	WindowData& w = s.windows;
	if (!s.client || !w.open_leaderboard || w.fetch_request || w.entries_exhausted)
		return false;
	// Entries are counted from 1, so the next start is one more than the entries already held:
	// after two pages of 20 it is 41.
	std::uint32_t first = 1;
	for (const Client::LeaderboardEntryList* page : w.entry_pages)
		first += page ? page->num_entries : 0;
	Logging::InfoPrintf("Achievements: Fetching entries %u to %u", first, first + PAGE_SIZE);
	w.fetch_request = s.client->BeginFetchLeaderboardEntries(w.open_leaderboard->id, first, PAGE_SIZE, &OnLeaderboardPageFetched, nullptr);
	return w.fetch_request != nullptr;
}

// Returns where the badge is or will be cached, without waiting for the download. An empty path
// means the subset has no badge.
std::string Achievements::SubsetBadgePath(const AchievementsClient::Subset* subset)
{
	if (!subset || subset->badge_name[0] == '\0')
		return {};
	State& s = S();
	std::string path = Path::JoinPath(s.image_cache_dir, fmt::format("subset_{}.png", SafeCacheName(subset->badge_name)));
	// The insert comes last, so a path is recorded only when a download is really needed. It
	// succeeds once per path, which keeps the per-frame calls from repeating the request until
	// DropWindowLists clears the set.
	if (!FileSystem::IsFile(path) && subset->badge_url && subset->badge_url[0] != '\0' &&
		s.windows.subset_badge_downloads.insert(path).second)
		DownloadImage(subset->badge_url, path);
	return path;
}
