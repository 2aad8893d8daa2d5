#pragma once

#include "core/GameList/GameListEntry.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

class Error;
class ProgressCallback;

// The process-wide list of games the full-screen front end shows and the VM manager consults.
// It is filled one path at a time by RescanPath; there is no folder walk. Every reader and
// writer holds the list's recursive lock, and entry pointers stay valid only while the caller
// holds it and nothing rescans. Rescans run from one thread only: the scan of a file appends to
// the cache file with the lock released.
namespace GameList
{
	std::unique_lock<std::recursive_mutex> AcquireLock();

	std::uint32_t EntryCount();
	// Null when the index is not below the count.
	const GameListEntry* EntryAt(std::uint32_t index);
	// The first entry whose path is equal ignoring ASCII case.
	const GameListEntry* FindByPath(std::string_view path);
	const GameListEntry* FindByCrc(std::uint32_t crc);
	// The first entry with the CRC whose serial equals the text ignoring case.
	const GameListEntry* FindBySerialAndCrc(std::string_view serial, std::uint32_t crc);
	// The listed entry's serial and CRC, else what a read of the file gives; false when neither
	// answers. Takes the lock itself.
	bool SerialAndCrcForPath(std::string_view path, std::string* serial, std::uint32_t* crc);
	// The title of the entry listed under the path (matched as FindByPath does); empty when none.
	std::string TitleForPath(std::string_view path);
	// Sets has_game_settings of the first entry whose path is byte-for-byte equal.
	void MarkHasGameSettings(std::string_view path, bool hasSettings);

	// Adds the file to the list or refreshes its entry (moved to the end), then rewrites the cache
	// file. False when the file cannot be examined or lies under an excluded path.
	bool RescanPath(const std::string& path);
	// Fills an entry from one file: an ELF by its name, anything else as a disc image.
	bool ReadEntryFromFile(const std::string& path, GameListEntry* entry);
	// Examines a disc image: its disc type (CdvdDiscType), serial and boot executable's CRC.
	bool GetIsoSerialAndCRC(const std::string& path, int* discType, std::string* serial, std::uint32_t* crc);

	// What the examination of a disc image found.
	struct DiscProbeResult
	{
		int disc_type = 0;
		std::string serial;
		std::uint32_t crc = 0;
	};
	// Tests: answers the examination of a path instead of the CDVD's image source; false with
	// the reason in error is an open failure. Null restores the CDVD.
	using DiscProbe = std::function<bool(const std::string& path, DiscProbeResult* result, Error* error)>;
	void SetDiscProbeForTest(DiscProbe probe);

	GameListRegion RegionFromText(std::string_view text);
	const char* TypeDisplayName(GameListEntryType type, bool translate);
	const char* RegionDisplayName(GameListRegion region, bool translate);
	// Empty above Perfect.
	const char* CompatibilityName(CompatibilityRating rating, bool translate);
	const char* RegionFlagCode(GameListRegion region);

	// The cache file "gamelist.cache" in the cache folder: a header, then one record per entry
	// read by a scan. Written and deleted here, never read back.
	inline constexpr std::uint32_t CacheFileMagic = 0x45434C47; // "GLCE"
	inline constexpr std::uint32_t CacheFileVersion = 34;
	std::string CacheFilePath();
	// Opens the cache stream for appending, creating the file (header only) when it is missing
	// or not ours.
	bool PrepareCacheFile();
	void CloseCacheFile();
	void RemoveCacheFile();

	// Played time, kept in "playtime.dat" in the data root: lines of exactly 75 characters,
	// serial, total seconds and last-played time in fixed columns.
	struct PlayedTimeEntry
	{
		std::int64_t last_played_time = 0;
		std::uint64_t total_played_time = 0;
	};
	using PlayedTimeMap = std::unordered_map<std::string, PlayedTimeEntry>;
	inline constexpr std::size_t PlayedTimeSerialWidth = 32;
	inline constexpr std::size_t PlayedTimeNumberWidth = 20;
	inline constexpr std::size_t PlayedTimeLineLength = 75;
	std::string PlayedTimeFilePath();
	// Empty when the file cannot be opened; malformed lines skipped, a duplicate serial keeps the
	// first line's values.
	PlayedTimeMap LoadPlayedTimeMap(const std::string& path);
	bool ParsePlayedTimeLine(std::string_view line, std::string* serial, PlayedTimeEntry* entry);
	// Rewrites the serial's line in place (total reset when last is 0), or appends one when last
	// is not 0. Returns the serial's new values.
	PlayedTimeEntry UpdatePlayedTimeFile(const std::string& path, const std::string& serial, std::int64_t last, std::uint64_t add);
	void AddPlayedSeconds(const std::string& serial, std::int64_t last, std::uint64_t seconds);
	void ForgetPlayedTime(const std::string& serial);
	std::uint64_t CachedPlayedSeconds(const std::string& serial);
	std::string LastPlayedText(std::int64_t time);
	std::string PlayedTimeText(std::uint64_t seconds, bool shortForm);
	// Tests: how long an opener of "playtime.dat" waits for another holder (default 10 s).
	void SetPlayedTimeLockTimeoutForTest(std::uint32_t milliseconds);
	// Tests: the time LastPlayedText takes for now (Unix seconds); 0 restores the clock.
	void SetLastPlayedClockForTest(std::int64_t now);

	// Per-file overrides in "custom_properties.ini" in the data root, one section per path.
	std::string CustomPropertiesFilePath();
	// The path with '[' written as "{{" and ']' as "}}", which the INI file cannot hold.
	std::string PropertiesSectionName(std::string_view path);
	void SaveFavoriteForPath(const std::string& path, bool favourite);

	// Covers: image files in the covers folder named after the entry.
	std::string FindCoverImage(const GameListEntry& entry);
	// Empty when the name has no extension.
	std::string NewCoverImagePath(const GameListEntry& entry, std::string_view name, bool useSerial);
	// Bodies above this are dropped: a cover is never that large.
	inline constexpr std::size_t MaxCoverBytes = 16 * 1024 * 1024;
	using CoverSavedCallback = std::function<void(const GameListEntry* entry, const std::string& path)>;
	// Downloads a cover for every listed entry without one, trying the URL templates in order.
	bool DownloadCovers(const std::vector<std::string>& urlTemplates, bool useSerial, ProgressCallback* progress,
		const CoverSavedCallback& saveCallback);
} // namespace GameList
