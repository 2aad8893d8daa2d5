#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>

// What a file on the host is to the game list. Invalid files are never listed.
enum class GameListEntryType : std::uint32_t
{
	PS2Disc = 0,
	PS1Disc = 1,
	ELF = 2,
	Invalid = 3,
};
inline constexpr std::uint32_t GameListEntryTypeCount = 4;

// The release regions of the game database, in the order of their names.
enum class GameListRegion : std::uint32_t
{
	NTSC_B = 0,
	NTSC_C,
	NTSC_HK,
	NTSC_J,
	NTSC_K,
	NTSC_T,
	NTSC_U,
	Other,
	PAL_A,
	PAL_AF,
	PAL_AU,
	PAL_BE,
	PAL_E,
	PAL_F,
	PAL_FI,
	PAL_G,
	PAL_GR,
	PAL_I,
	PAL_IN,
	PAL_M,
	PAL_NL,
	PAL_NO,
	PAL_P,
	PAL_PL,
	PAL_R,
	PAL_S,
	PAL_SC,
	PAL_SW,
	PAL_SWI,
	PAL_UK,
};
inline constexpr std::uint32_t GameListRegionCount = 30;

// The game database's compatibility number.
enum class CompatibilityRating : std::uint32_t
{
	Unknown = 0,
	Nothing = 1,
	Intro = 2,
	Menu = 3,
	InGame = 4,
	Playable = 5,
	Perfect = 6,
};
inline constexpr std::uint32_t CompatibilityRatingCount = 7;

// One listed game: a disc image or an ELF file on the host. Plain values: the front end copies
// them out of the list while it holds the list lock.
struct GameListEntry
{
	GameListEntryType type = GameListEntryType::PS2Disc;
	GameListRegion region = GameListRegion::Other;
	bool is_favourite = false;
	bool has_game_settings = false;
	// Full path as the rescan was given it.
	std::string path;
	std::string serial;
	std::string title;
	std::string title_sort;
	std::string title_en;
	// The file size for discs, the image size for ELF files.
	std::uint64_t total_size = 0;
	std::int64_t last_modified_time = 0;
	// Unix seconds; 0 = never played.
	std::int64_t last_played_time = 0;
	std::uint64_t total_played_time = 0;
	std::uint32_t crc = 0;
	CompatibilityRating compatibility_rating = CompatibilityRating::Unknown;

	// Writes the entry's cache record at the end of the stream and flushes it. True only when
	// every write and the flush succeeded.
	bool AppendToCache(std::FILE* stream) const;
};
