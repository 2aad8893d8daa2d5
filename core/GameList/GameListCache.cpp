/*
 * Keeps the on-disk copy of the list: an eight-byte header of magic and version, followed by
 * records of varying length laid end to end. One shared stream carries the state between calls:
 * preparing leaves it open and positioned at the end, appending adds a record there, and closing
 * sets it back to null. A rewrite runs that whole cycle under the list lock, deleting the file
 * first so that no record of an earlier list stays in it.
 */
#include "core/GameList/GameList.h"
#include "core/GameList/GameListState.h"

#include "common/FileSystem.h"
#include "common/Logging.h"
#include "common/Path.h"
#include "core/Config/DataFolders.h"

#include <cstring>

namespace
{
	// Records are little-endian like the host; fields are written one by one, without padding.
	template <typename T>
	bool WriteValue(std::FILE* stream, T value)
	{
		return std::fwrite(&value, sizeof(value), 1, stream) == 1;
	}

	// The text goes out as a 32-bit byte count and then the bytes, with no terminator: "ELF" takes
	// 4 + 3 = 7 bytes.
	bool WriteText(std::FILE* stream, const std::string& text)
	{
		if (!WriteValue(stream, static_cast<std::uint32_t>(text.size())))
			return false;
		// fwrite returns 0 for an item of size 0, so without the first test an empty text would
		// count as a failure.
		return text.empty() || std::fwrite(text.data(), text.size(), 1, stream) == 1;
	}

	bool HeaderIsOurs(std::FILE* stream)
	{
		std::uint32_t magic = 0;
		std::uint32_t version = 0;
		// The seek does two jobs: records are appended at the end, and C requires a reposition
		// between reading and writing on one stream.
		return std::fread(&magic, sizeof(magic), 1, stream) == 1 && magic == GameList::CacheFileMagic &&
		       std::fread(&version, sizeof(version), 1, stream) == 1 && version == GameList::CacheFileVersion &&
		       FileSystem::SeekLarge(stream, 0, SEEK_END) == 0;
	}
} // namespace

std::FILE*& GameList::Internal::CacheStream()
{
	static std::FILE* stream = nullptr;
	return stream;
}

bool GameListEntry::AppendToCache(std::FILE* stream) const
{
	if (!stream)
		return false;
	// With five empty texts a record is 5 * 4 + 23 = 43 bytes; the three enums are cut to one byte
	// each.
	bool ok = WriteText(stream, path);
	ok = ok && WriteText(stream, serial);
	ok = ok && WriteText(stream, title);
	ok = ok && WriteText(stream, title_sort);
	ok = ok && WriteText(stream, title_en);
	ok = ok && WriteValue(stream, static_cast<std::uint8_t>(type));
	ok = ok && WriteValue(stream, static_cast<std::uint8_t>(region));
	ok = ok && WriteValue(stream, total_size);
	ok = ok && WriteValue(stream, last_modified_time);
	ok = ok && WriteValue(stream, crc);
	ok = ok && WriteValue(stream, static_cast<std::uint8_t>(compatibility_rating));
	return ok && std::fflush(stream) == 0;
}

std::string GameList::CacheFilePath()
{
	if (DataFolders::Cache.empty())
		return {};
	return Path::JoinPath(DataFolders::Cache, "gamelist.cache");
}

bool GameList::PrepareCacheFile()
{
	const std::string path = CacheFilePath();
	if (path.empty())
		return false;

	std::FILE*& stream = Internal::CacheStream();
	CloseCacheFile();
	// "r+b" keeps the contents and fails on a missing file, whereas "w+b" below truncates.
	stream = FileSystem::OpenStdioFile(path, "r+b");
	if (stream && HeaderIsOurs(stream))
		return true;

	CloseCacheFile();
	Logging::InfoPrintf("Creating new game list cache file: '%s'", path.c_str());
	stream = FileSystem::OpenStdioFile(path, "w+b");
	if (!stream)
		return false;
	if (!WriteValue(stream, CacheFileMagic) || !WriteValue(stream, CacheFileVersion) || std::fflush(stream) != 0)
	{
		Logging::InfoErrorPrintf("Failed to write game list cache header");
		// Closed before the removal, so that no file with half a header is left.
		CloseCacheFile();
		FileSystem::RemoveFile(path);
		return false;
	}
	return true;
}

void GameList::CloseCacheFile()
{
	std::FILE*& stream = Internal::CacheStream();
	if (stream)
	{
		std::fclose(stream);
		stream = nullptr;
	}
}

void GameList::RemoveCacheFile()
{
	const std::string path = CacheFilePath();
	if (path.empty() || !FileSystem::IsFile(path))
		return;
	if (FileSystem::RemoveFile(path))
		Logging::InfoPrintf("Deleted game list cache '%s'", path.c_str());
	else
		Logging::InfoWarningPrintf("Failed to delete game list cache '%s'", path.c_str());
}

void GameList::Internal::RewriteCacheFile()
{
	const auto lock = AcquireLock();
	CloseCacheFile();
	RemoveCacheFile();
	if (PrepareCacheFile())
	{
		for (const GameListEntry& entry : ListEntries())
			entry.AppendToCache(CacheStream());
	}
	CloseCacheFile();
}
