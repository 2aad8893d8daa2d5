// "gamelist.cache" is opened from disk before a scan appends to it: any bytes as the file, then
// the preparation and one append. A file of ours keeps its bytes and grows by the record; any
// other is replaced by a header of ours.
#include "FuzzGameListFiles.h"

#include "core/GameList/GameList.h"
#include "core/GameList/GameListState.h"

#include "common/FileSystem.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace
{
	void Require(bool condition, const char* what)
	{
		if (!condition)
		{
			std::fprintf(stderr, "fuzz_gamelist_cache: broken promise: %s\n", what);
			std::abort();
		}
	}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
	fuzz::GameListDataRoot();
	const std::string path = GameList::CacheFilePath();
	fuzz::WriteBytes(path, data, size);

	std::uint32_t header[2] = {};
	if (size >= sizeof(header))
		std::memcpy(header, data, sizeof(header));
	const bool ours = header[0] == GameList::CacheFileMagic && header[1] == GameList::CacheFileVersion;

	Require(GameList::PrepareCacheFile(), "the cache file can be prepared");
	GameListEntry entry;
	entry.path = "/games/x.iso";
	entry.title = "x";
	Require(entry.AppendToCache(GameList::Internal::CacheStream()), "an entry appends");
	GameList::CloseCacheFile();

	const std::optional<std::vector<std::uint8_t>> bytes = FileSystem::ReadWholeFileBytes(path);
	Require(bytes.has_value(), "the file is there");
	const std::size_t record = 43 + entry.path.size() + entry.title.size();
	const std::size_t kept = ours ? size : 8;
	Require(bytes->size() == kept + record, "the file is what was kept plus one record");
	if (ours)
		Require(std::memcmp(bytes->data(), data, size) == 0, "a file of ours keeps its bytes");
	else
		Require(std::memcmp(bytes->data(), "GLCE\x22\0\0\0", 8) == 0, "another file is replaced by our header");
	return 0;
}
