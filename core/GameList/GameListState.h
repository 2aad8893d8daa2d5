#pragma once

#include "core/GameList/GameListEntry.h"

#include <cstdio>
#include <mutex>
#include <vector>

// The list's storage, shared by the files of the game list. Callers hold ListMutex() around
// every use of ListEntries(); the cache stream belongs to the scan thread.
namespace GameList::Internal
{
	std::recursive_mutex& ListMutex();
	std::vector<GameListEntry>& ListEntries();
	// The open cache stream, null when closed.
	std::FILE*& CacheStream();
	// Closes the stream, deletes the file and writes it anew from the whole list.
	void RewriteCacheFile();
	// Tests: empties the list and closes the cache stream; nothing in the system clears the list.
	void ClearListForTest();
} // namespace GameList::Internal
