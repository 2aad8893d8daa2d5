/*
 * Holds the game list and turns ELF files and disc images into its entries. RescanPath() loads the
 * side data and passes it to ScanFile(), which reads the file with the list lock released, appends
 * the result to the cache, adds played time and custom properties, and then swaps the entry in
 * under the lock. Disc identity comes through GetIsoSerialAndCRC(), using either an installed
 * probe or the CDVD source. The list and its recursive mutex are shared by all lookups; a caller
 * must hold AcquireLock() for as long as it uses a returned entry pointer.
 */
#include "core/GameList/GameList.h"
#include "core/GameList/GameListState.h"

#include "common/Error.h"
#include "common/FileSystem.h"
#include "common/Logging.h"
#include "common/Path.h"
#include "common/TextUtil.h"
#include "core/CDVD/CdvdAccess.h"
#include "core/CDVD/CdvdDiscInfo.h"
#include "core/Config/GameDatabase.h"
#include "core/Config/HostSettings.h"
#include "core/Config/INISettingsInterface.h"
#include "core/EE/ElfObject.h"
#include "core/VMManager/VMManager.h"

#include <algorithm>
#include <fmt/format.h>

namespace
{
	// While this is empty, GetIsoSerialAndCRC() uses ProbeWithCdvd().
	GameList::DiscProbe s_discProbe;

	// The CDVD's image source is the system's single current disc source: a running machine holds
	// the access lock, and the scan refuses to take the source from under it.
	bool ProbeWithCdvd(const std::string& path, GameList::DiscProbeResult* result, Error* error)
	{
		if (!CdvdTryLockAccess(error))
			return false;
		const CdvdSourceOps* source = CdvdSelectSource(CdvdSourceType::Iso);
		const bool opened = source && source->Open(path, error);
		if (opened)
		{
			// The type, serial and CRC must be read between opening and closing the source. A
			// failed open skips both the reads and the close, but the access lock is released
			// either way.
			result->disc_type = CdvdDetectDiscType();
			CdvdReadDiscInfo(&result->serial, nullptr, nullptr, nullptr, &result->crc, nullptr);
			CdvdCloseSource();
		}
		CdvdUnlockAccess();
		return opened;
	}

	// Values outside the enum, such as -1 or CompatibilityRatingCount itself, become Unknown.
	CompatibilityRating RatingFromDatabase(std::int32_t compat)
	{
		return (compat >= 0 && static_cast<std::uint32_t>(compat) < CompatibilityRatingCount) ? static_cast<CompatibilityRating>(compat) :
		                                                                                          CompatibilityRating::Unknown;
	}

	// An ELF is titled by its file name and keeps its own CRC and size. A disc assigned to it can
	// add only a serial, a rating and a region.
	bool ReadElfEntry(const std::string& path, GameListEntry* entry)
	{
		ElfObject elf;
		if (!elf.OpenFile(path, false, nullptr))
		{
			Logging::InfoErrorPrintf("Failed to parse ELF '%s'", path.c_str());
			return false;
		}

		entry->path = path;
		entry->serial.clear();
		entry->title = Path::FileTitleOf(path);
		entry->type = GameListEntryType::ELF;
		entry->region = GameListRegion::Other;
		entry->compatibility_rating = CompatibilityRating::Unknown;
		entry->crc = elf.GetCRC();
		entry->total_size = elf.GetData().size();

		const std::string discPath = VMManager::ResolveElfDiscOverride(path);
		if (!discPath.empty())
		{
			int discType = 0;
			std::string serial;
			std::uint32_t discCrc = 0;
			// A disc that cannot be read leaves the serial empty, and the ELF is still listed.
			// discCrc is discarded because the entry's CRC identifies the ELF.
			if (GameList::GetIsoSerialAndCRC(discPath, &discType, &serial, &discCrc))
				entry->serial = std::move(serial);
			if (!entry->serial.empty())
			{
				if (const GameDatabase::GameRecord* record = GameDatabase::LookupSerial(entry->serial))
				{
					entry->compatibility_rating = RatingFromDatabase(record->Compat);
					entry->region = GameList::RegionFromText(record->Region);
				}
			}
		}
		return true;
	}

	// False means the file could not be queried or opened. An opened image of an unsupported type
	// returns true with type Invalid, which ScanFile() caches but does not list.
	bool ReadDiscEntry(const std::string& path, GameListEntry* entry)
	{
		FileStatInfo info;
		if (!FileSystem::QueryFileInfo(path, &info))
			return false;

		int discType = 0;
		if (!GameList::GetIsoSerialAndCRC(path, &discType, &entry->serial, &entry->crc))
			return false;

		entry->path = path;
		entry->compatibility_rating = CompatibilityRating::Unknown;
		switch (discType)
		{
			case CDVD_TYPE_PSCD:
			case CDVD_TYPE_PSCDDA:
				entry->type = GameListEntryType::PS1Disc;
				break;
			case CDVD_TYPE_PS2CD:
			case CDVD_TYPE_PS2CDDA:
			case CDVD_TYPE_PS2DVD:
				entry->type = GameListEntryType::PS2Disc;
				break;
			default:
				entry->type = GameListEntryType::Invalid;
				entry->total_size = 0;
				entry->title.clear();
				entry->region = GameListRegion::Other;
				return true;
		}

		entry->total_size = static_cast<std::uint64_t>(info.Size);
		// Without a serial there is nothing to look up, so the entry takes its file name as title,
		// the same as for a serial the database does not know.
		const GameDatabase::GameRecord* record = entry->serial.empty() ? nullptr : GameDatabase::LookupSerial(entry->serial);
		if (record)
		{
			entry->title = record->Name;
			entry->title_sort = record->NameSort;
			entry->title_en = record->NameEN;
			entry->compatibility_rating = RatingFromDatabase(record->Compat);
			entry->region = GameList::RegionFromText(record->Region);
		}
		else
		{
			entry->title = Path::FileTitleOf(path);
			entry->region = GameListRegion::Other;
		}
		return true;
	}

	// Runs after the file has been read, since the section name comes from entry.path and a custom
	// title or region must replace the database's.
	void ApplyCustomProperties(GameListEntry& entry, const INISettingsInterface& properties)
	{
		const std::string section = GameList::PropertiesSectionName(entry.path);
		std::string title;
		if (properties.LookupStringValue(section.c_str(), "Title", &title))
			entry.title = std::move(title);
		// Only the table's regions: anything else would index past the name tables.
		std::int32_t region = 0;
		if (properties.LookupIntValue(section.c_str(), "Region", &region) && region >= 0 &&
			static_cast<std::uint32_t>(region) < GameListRegionCount)
			entry.region = static_cast<GameListRegion>(region);
		bool favourite = false;
		// A missing key counts as not favourite; SaveFavoriteForPath() deletes the key instead of
		// storing false.
		entry.is_favourite = properties.LookupBoolValue(section.c_str(), "Favorite", &favourite) && favourite;
	}

	// Reads the file with the list lock released, so a slow image does not block the front end.
	// False (with the lock still released) when the file could not be read.
	bool ScanFile(const std::string& path, std::int64_t modified, std::unique_lock<std::recursive_mutex>& lock,
		const GameList::PlayedTimeMap& playedTime, const INISettingsInterface& properties)
	{
		// The mutex is recursive and this releases one level only. A caller that holds the lock
		// twice would keep other threads out during the read.
		lock.unlock();
		Logging::VerbosePrintf("Scanning '%s'...", path.c_str());

		GameListEntry entry;
		if (!GameList::ReadEntryFromFile(path, &entry))
			return false;
		entry.last_modified_time = modified;

		// A reference to the shared stream slot, so a stream that PrepareCacheFile() puts there is
		// the one written to below.
		std::FILE*& cache = GameList::Internal::CacheStream();
		if (cache || GameList::PrepareCacheFile())
		{
			// Written before played time and custom properties are applied, so the cache record
			// holds what was read from the file and not the user's data.
			if (!entry.AppendToCache(cache))
				Logging::InfoWarningPrintf("Failed to write entry '%s' to cache", path.c_str());
		}

		if (entry.type == GameListEntryType::Invalid)
		{
			lock.lock();
			return true;
		}

		if (const auto it = playedTime.find(entry.serial); it != playedTime.end())
		{
			entry.last_played_time = it->second.last_played_time;
			entry.total_played_time = it->second.total_played_time;
		}
		ApplyCustomProperties(entry, properties);
		// Needs the serial and CRC from the read above, and runs before the lock is taken again.
		entry.has_game_settings = VMManager::HasGameSettingsFile(entry.serial, entry.crc);

		lock.lock();
		std::vector<GameListEntry>& entries = GameList::Internal::ListEntries();
		// The search happens only after relocking, as the list may have changed meanwhile.
		// Replacing an entry moves it to the end and invalidates pointers and indices taken
		// earlier.
		const auto same = std::find_if(entries.begin(), entries.end(), [&path](const GameListEntry& e) { return e.path == path; });
		if (same != entries.end())
			entries.erase(same);
		entries.push_back(std::move(entry));
		return true;
	}
} // namespace

// A function-local static is built on first use, so other static initialisers may call this. It
// must be recursive: TitleForPath(), for one, holds it while FindByPath() takes it again.
std::recursive_mutex& GameList::Internal::ListMutex()
{
	static std::recursive_mutex mutex;
	return mutex;
}

std::vector<GameListEntry>& GameList::Internal::ListEntries()
{
	static std::vector<GameListEntry> entries;
	return entries;
}

void GameList::Internal::ClearListForTest()
{
	const auto lock = AcquireLock();
	ListEntries().clear();
	CloseCacheFile();
}

std::unique_lock<std::recursive_mutex> GameList::AcquireLock()
{
	return std::unique_lock<std::recursive_mutex>(Internal::ListMutex());
}

std::uint32_t GameList::EntryCount()
{
	const auto lock = AcquireLock();
	return static_cast<std::uint32_t>(Internal::ListEntries().size());
}

// The lock taken here ends with the call. The pointer stays good only while the caller holds its
// own lock, because adding or erasing entries can move the vector's elements. An index past the
// end gives null.
const GameListEntry* GameList::EntryAt(std::uint32_t index)
{
	const auto lock = AcquireLock();
	const std::vector<GameListEntry>& entries = Internal::ListEntries();
	return index < entries.size() ? &entries[index] : nullptr;
}

const GameListEntry* GameList::FindByPath(std::string_view path)
{
	const auto lock = AcquireLock();
	for (const GameListEntry& entry : Internal::ListEntries())
	{
		if (TextUtil::EqualsIgnoringCase(entry.path, path))
			return &entry;
	}
	return nullptr;
}

// Returns the first match in list order; entries sharing a CRC are told apart by
// FindBySerialAndCrc().
const GameListEntry* GameList::FindByCrc(std::uint32_t crc)
{
	const auto lock = AcquireLock();
	for (const GameListEntry& entry : Internal::ListEntries())
	{
		if (entry.crc == crc)
			return &entry;
	}
	return nullptr;
}

const GameListEntry* GameList::FindBySerialAndCrc(std::string_view serial, std::uint32_t crc)
{
	const auto lock = AcquireLock();
	for (const GameListEntry& entry : Internal::ListEntries())
	{
		if (entry.crc == crc && TextUtil::EqualsIgnoringCase(entry.serial, serial))
			return &entry;
	}
	return nullptr;
}

bool GameList::SerialAndCrcForPath(std::string_view path, std::string* serial, std::uint32_t* crc)
{
	{
		// The inner scope releases this lock before the slower file read below. That fallback
		// fills a scratch entry and does not add the file to the list.
		const auto lock = AcquireLock();
		if (const GameListEntry* entry = FindByPath(path))
		{
			*serial = entry->serial;
			*crc = entry->crc;
			return true;
		}
	}
	GameListEntry scratch;
	if (!ReadEntryFromFile(std::string(path), &scratch))
		return false;
	*serial = std::move(scratch.serial);
	*crc = scratch.crc;
	return true;
}

std::string GameList::TitleForPath(std::string_view path)
{
	// Matched like FindByPath, on the path as listed: images whose names hold brackets have
	// titles too.
	const auto lock = AcquireLock();
	const GameListEntry* entry = FindByPath(path);
	// The title is copied before the lock is released, so the caller's string does not depend on
	// the list.
	return entry ? entry->title : std::string();
}

void GameList::MarkHasGameSettings(std::string_view path, bool hasSettings)
{
	const auto lock = AcquireLock();
	for (GameListEntry& entry : Internal::ListEntries())
	{
		if (entry.path == path)
		{
			entry.has_game_settings = hasSettings;
			return;
		}
	}
}

// Fills in what the file and the database tell. Modification time, played time, custom properties
// and the settings flag are added later by ScanFile().
bool GameList::ReadEntryFromFile(const std::string& path, GameListEntry* entry)
{
	if (VMManager::IsElfPath(path))
		return ReadElfEntry(path, entry);
	return ReadDiscEntry(path, entry);
}

void GameList::SetDiscProbeForTest(DiscProbe probe)
{
	s_discProbe = std::move(probe);
}

// The three outputs are written only on success, so a caller's earlier values survive a failed
// open.
bool GameList::GetIsoSerialAndCRC(const std::string& path, int* discType, std::string* serial, std::uint32_t* crc)
{
	DiscProbeResult result;
	Error error;
	const bool opened = s_discProbe ? s_discProbe(path, &result, &error) : ProbeWithCdvd(path, &result, &error);
	if (!opened)
	{
		Logging::InfoErrorPrintf("%s",
			fmt::format("(GameList::GetIsoSerialAndCRC) CDVD open of '{}' failed: {}", path, error.GetDescription()).c_str());
		return false;
	}
	*discType = result.disc_type;
	*serial = std::move(result.serial);
	*crc = result.crc;
	return true;
}

// Returns false when the file cannot be queried or its path starts with an excluded one.
bool GameList::RescanPath(const std::string& path)
{
	FileStatInfo info;
	if (!FileSystem::QueryFileInfo(path, &info))
		return false;

	std::unique_lock<std::recursive_mutex> lock = AcquireLock();
	const PlayedTimeMap playedTime = LoadPlayedTimeMap(PlayedTimeFilePath());
	INISettingsInterface properties(CustomPropertiesFilePath());
	properties.LoadFromFile();

	for (const std::string& excluded : Host::ReadBaseStringList("GameList", "ExcludedPaths"))
	{
		// Empty exclusions are skipped because every path starts with the empty string.
		if (!excluded.empty() && std::string_view(path).starts_with(excluded))
			return false;
	}

	// ScanFile() returns true with the lock held again, so the cache is rewritten under it. After
	// false the lock is already released, and its destructor then does nothing.
	if (ScanFile(path, info.ModificationTime, lock, playedTime, properties))
		Internal::RewriteCacheFile();
	return true;
}
