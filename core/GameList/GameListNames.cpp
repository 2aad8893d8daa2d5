/*
 * Maps between the region, type and rating enums and the texts shown for them. Each enum value is
 * used directly as an index into its table, so a table must keep the order of its enum. The region
 * table serves both directions: its names are what database text is matched against and what is
 * displayed.
 */
#include "core/GameList/GameList.h"

#include "common/Assertions.h"
#include "core/Config/TranslationCache.h"

#include <array>
#include <string_view>

namespace
{
	constexpr std::string_view kContext = "GameList";

	constexpr std::array<const char*, GameListEntryTypeCount> kTypeNames = {"PS2 Disc", "PS1 Disc", "ELF", "Invalid"};

	struct RegionName
	{
		const char* name;
		const char* flag;
	};
	// PAL_E is 12 and finds "PAL-E" at index 12. The flags don't follow the names' letters:
	// "PAL-A" has "au", while "PAL-AU" has "at".
	constexpr std::array<RegionName, GameListRegionCount> kRegions = {{
		{"NTSC-B", "br"}, {"NTSC-C", "cn"}, {"NTSC-HK", "hk"}, {"NTSC-J", "jp"}, {"NTSC-K", "kr"},
		{"NTSC-T", "tw"}, {"NTSC-U", "us"}, {"Other", "Other"}, {"PAL-A", "au"}, {"PAL-AF", "za"},
		{"PAL-AU", "at"}, {"PAL-BE", "be"}, {"PAL-E", "eu"}, {"PAL-F", "fr"}, {"PAL-FI", "fi"},
		{"PAL-G", "de"}, {"PAL-GR", "gr"}, {"PAL-I", "it"}, {"PAL-IN", "in"}, {"PAL-M", "eu"},
		{"PAL-NL", "nl"}, {"PAL-NO", "no"}, {"PAL-P", "pt"}, {"PAL-PL", "pl"}, {"PAL-R", "ru"},
		{"PAL-S", "es"}, {"PAL-SC", "scn"}, {"PAL-SW", "se"}, {"PAL-SWI", "ch"}, {"PAL-UK", "gb"},
	}};

	// The order in which region texts are matched: every name before the shorter names it begins
	// with, so "PAL-AF" is not taken for "PAL-A".
	constexpr std::array<GameListRegion, GameListRegionCount - 1> kMatchOrder = {
		GameListRegion::NTSC_B, GameListRegion::NTSC_C, GameListRegion::NTSC_HK, GameListRegion::NTSC_J,
		GameListRegion::NTSC_K, GameListRegion::NTSC_T, GameListRegion::NTSC_U, GameListRegion::PAL_AF,
		GameListRegion::PAL_AU, GameListRegion::PAL_A, GameListRegion::PAL_BE, GameListRegion::PAL_E,
		GameListRegion::PAL_FI, GameListRegion::PAL_F, GameListRegion::PAL_GR, GameListRegion::PAL_G,
		GameListRegion::PAL_IN, GameListRegion::PAL_I, GameListRegion::PAL_M, GameListRegion::PAL_NL,
		GameListRegion::PAL_NO, GameListRegion::PAL_PL, GameListRegion::PAL_P, GameListRegion::PAL_R,
		GameListRegion::PAL_SC, GameListRegion::PAL_SWI, GameListRegion::PAL_SW, GameListRegion::PAL_S,
		GameListRegion::PAL_UK,
	};

	constexpr std::array<const char*, CompatibilityRatingCount> kCompatibilityNames = {
		"Unknown", "Nothing", "Intro", "Menu", "In-Game", "Playable", "Perfect"};

	// The English text is itself what is looked up, so rewording a table entry also changes its
	// translation key.
	const char* Translated(const char* text, bool translate)
	{
		return translate ? Host::TranslatedCText(kContext, text) : text;
	}
} // namespace

GameListRegion GameList::RegionFromText(std::string_view text)
{
	for (const GameListRegion region : kMatchOrder)
	{
		// A case-sensitive prefix test, so text after the name is ignored: "PAL-E-F" gives PAL_E.
		// The first hit wins, which is why "PAL-SWI" is tried before "PAL-SW" and "PAL-S".
		if (text.starts_with(kRegions[static_cast<std::uint32_t>(region)].name))
			return region;
	}
	// Other is left out of the match order because empty text, unknown text and "Other" itself all
	// end up here.
	return GameListRegion::Other;
}

const char* GameList::TypeDisplayName(GameListEntryType type, bool translate)
{
	const std::uint32_t index = static_cast<std::uint32_t>(type);
	KVEX_ASSERT(index < GameListEntryTypeCount);
	// The range is tested again so that the table is not read past its end if execution continues
	// after the assertion; 3 is Invalid.
	return Translated(kTypeNames[index < GameListEntryTypeCount ? index : 3], translate);
}

const char* GameList::RegionDisplayName(GameListRegion region, bool translate)
{
	const std::uint32_t index = static_cast<std::uint32_t>(region);
	KVEX_ASSERT(index < GameListRegionCount);
	// Index 7 is Other, which stands in for a value out of range.
	return Translated(kRegions[index < GameListRegionCount ? index : 7].name, translate);
}

const char* GameList::RegionFlagCode(GameListRegion region)
{
	const std::uint32_t index = static_cast<std::uint32_t>(region);
	KVEX_ASSERT(index < GameListRegionCount);
	// The flag is a code and not a label, so it is returned untranslated.
	return kRegions[index < GameListRegionCount ? index : 7].flag;
}

const char* GameList::CompatibilityName(CompatibilityRating rating, bool translate)
{
	const std::uint32_t index = static_cast<std::uint32_t>(rating);
	// An out-of-range rating is an accepted input here, with no assertion: 6 gives "Perfect", 7
	// gives an empty text and not null.
	return index < CompatibilityRatingCount ? Translated(kCompatibilityNames[index], translate) : "";
}
