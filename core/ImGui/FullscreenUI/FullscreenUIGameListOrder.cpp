// The game list window's sorted view: the order of two entries, and the sorted list that is
// rebuilt only when a sort setting, the rebuild request or the list's membership changed.

#include "core/ImGui/FullscreenUI/FullscreenUIGameList.h"

#include "common/Path.h"
#include "core/Config/HostSettings.h"
#include "core/GameList/GameList.h"
#include "core/ImGui/FullscreenUI/FullscreenUIState.h"

#include <algorithm>
#include <cctype>
#include <cstring>

namespace
{
	constexpr const char* kSection = "UI";

	struct SortedListState
	{
		std::vector<const GameListEntry*> sorted;
		// The game list's own order when the sorted list was built: compared, never dereferenced.
		std::vector<const GameListEntry*> snapshot;
		std::int32_t key = 0;
		bool reverse = false;
		bool preferEnglish = false;
		bool favouritesOnly = false;
		std::uint64_t rebuilds = 0;
	};

	SortedListState s_list;

	bool PreferEnglish()
	{
		return FullscreenUI::State().preferEnglishTitles;
	}

	// Byte-wise over the shorter length, then the shorter first.
	int CompareBytes(std::string_view a, std::string_view b)
	{
		const std::size_t common = std::min(a.size(), b.size());
		if (common > 0)
		{
			if (const int result = std::memcmp(a.data(), b.data(), common); result != 0)
				return result;
		}
		if (a.size() == b.size())
			return 0;
		return a.size() < b.size() ? -1 : 1;
	}

	// Without regard to ASCII case, over the shorter length only: a prefix counts as equal.
	int ComparePrefixIgnoringCase(std::string_view a, std::string_view b)
	{
		const std::size_t common = std::min(a.size(), b.size());
		for (std::size_t i = 0; i < common; i++)
		{
			const int ca = std::tolower(static_cast<unsigned char>(a[i]));
			const int cb = std::tolower(static_cast<unsigned char>(b[i]));
			if (ca != cb)
				return ca - cb;
		}
		return 0;
	}

	template <typename T>
	int CompareValues(const T& a, const T& b)
	{
		return (a < b) ? -1 : ((b < a) ? 1 : 0);
	}

	// The key's comparison of a and b, 0 when equal or when the key compares nothing.
	int CompareByKey(std::int32_t key, const GameListEntry& a, const GameListEntry& b)
	{
		using FullscreenUI::GameListSortKey;
		switch (static_cast<GameListSortKey>(key))
		{
			case GameListSortKey::Type:
				return CompareValues(static_cast<std::int32_t>(a.type), static_cast<std::int32_t>(b.type));
			case GameListSortKey::Serial:
				return CompareBytes(a.serial, b.serial);
			case GameListSortKey::FileTitle:
				return ComparePrefixIgnoringCase(Path::FileTitleOf(a.path), Path::FileTitleOf(b.path));
			case GameListSortKey::Crc:
				return CompareValues(a.crc, b.crc);
			case GameListSortKey::TimePlayed:
				return CompareValues(static_cast<std::int64_t>(a.total_played_time),
					static_cast<std::int64_t>(b.total_played_time));
			case GameListSortKey::LastPlayed:
				return CompareValues(a.last_played_time, b.last_played_time);
			case GameListSortKey::Size:
				return CompareValues(a.total_size, b.total_size);
			case GameListSortKey::Title:
			default:
				return 0;
		}
	}
} // namespace

const std::string& FullscreenUI::DisplayTitle(const GameListEntry& entry)
{
	return (PreferEnglish() && !entry.title_en.empty()) ? entry.title_en : entry.title;
}

const std::string& FullscreenUI::SortingTitle(const GameListEntry& entry)
{
	if (PreferEnglish() && !entry.title_en.empty())
		return entry.title_en;
	return entry.title_sort.empty() ? entry.title : entry.title_sort;
}

bool FullscreenUI::GameListEntryLess(std::int32_t key, bool reverse, const GameListEntry* a, const GameListEntry* b)
{
	// Favourites lead whichever way the list runs.
	if (a->is_favourite != b->is_favourite)
		return a->is_favourite;

	if (const int byKey = CompareByKey(key, *a, *b); byKey != 0)
	{
		// The most recently played game leads unless reversed.
		const bool descending = (static_cast<GameListSortKey>(key) == GameListSortKey::LastPlayed) != reverse;
		return descending ? (byKey > 0) : (byKey < 0);
	}

	const int byTitle = CompareBytes(SortingTitle(*a), SortingTitle(*b));
	return reverse ? (byTitle > 0) : (byTitle < 0);
}

void FullscreenUI::UpdateSortedGameList()
{
	const std::int32_t key = Host::ReadBaseInt(kSection, "FullscreenUIGameSort", 0);
	const bool reverse = Host::ReadBaseBool(kSection, "FullscreenUIGameSortReverse", false);
	const bool favouritesOnly = Host::ReadBaseBool(kSection, "FullscreenUIFavoritesOnly", false);
	const std::uint32_t count = GameList::EntryCount();

	bool& rebuildRequested = FullscreenUI::State().gameListRebuildRequested;
	bool unchanged = !rebuildRequested && key == s_list.key && reverse == s_list.reverse &&
					 PreferEnglish() == s_list.preferEnglish && favouritesOnly == s_list.favouritesOnly &&
					 s_list.snapshot.size() == count;
	for (std::uint32_t i = 0; unchanged && i < count; i++)
		unchanged = (s_list.snapshot[i] == GameList::EntryAt(i));
	if (unchanged)
		return;

	rebuildRequested = false;
	s_list.key = key;
	s_list.reverse = reverse;
	s_list.preferEnglish = PreferEnglish();
	s_list.favouritesOnly = favouritesOnly;
	s_list.rebuilds++;

	s_list.snapshot.resize(count);
	for (std::uint32_t i = 0; i < count; i++)
		s_list.snapshot[i] = GameList::EntryAt(i);
	s_list.sorted = s_list.snapshot;
	if (favouritesOnly)
		std::erase_if(s_list.sorted, [](const GameListEntry* entry) { return !entry->is_favourite; });
	// Merge sorting stays inside the list even though file-title prefixes make "equal" intransitive,
	// which a quicksort partition may run past.
	std::stable_sort(s_list.sorted.begin(), s_list.sorted.end(),
		[key, reverse](const GameListEntry* a, const GameListEntry* b) { return GameListEntryLess(key, reverse, a, b); });
}

std::span<const GameListEntry* const> FullscreenUI::SortedGameList()
{
	return s_list.sorted;
}

std::uint64_t FullscreenUI::GameListRebuildCountForTest()
{
	return s_list.rebuilds;
}

void FullscreenUI::ClearSortedGameList()
{
	s_list.sorted = {};
	s_list.snapshot = {};
}
