/*
 * Checks the three lookups that turn a hook name into its row number. The first test walks each
 * name table and expects every name to give back its own position, and altered spellings to give
 * -1. The second pins some names to fixed numbers, which catches a reordering that moves table and
 * lookup together and so passes the first.
 */
#include "core/GS/Renderers/HW/GameHooks/GSGameHooks.h"

#include <gtest/gtest.h>

#include <cctype>
#include <cstdint>
#include <functional>
#include <string>

TEST(GSGameHooks, EveryNameFindsItsRow)
{
	struct Table
	{
		const char* prefix;
		const std::string_view* names;
		std::size_t count;
		std::function<std::int16_t(std::string_view)> lookup;
	};
	const Table tables[] = {
		{"GSC_", GSSkipDrawHookNames.data(), GSSkipDrawHookNames.size(), GSLookupSkipDrawHook},
		{"OI_", GSBeforeDrawHookNames.data(), GSBeforeDrawHookNames.size(), GSLookupBeforeDrawHook},
		{"MV_", GSMoveHookNames.data(), GSMoveHookNames.size(), GSLookupMoveHook},
	};
	for (const Table& table : tables)
	{
		for (std::size_t i = 0; i < table.count; i++)
		{
			const std::string_view name = table.names[i];
			// Searching backwards from position 0 can only match at the front, so 0 means the name
			// starts with the prefix.
			EXPECT_EQ(name.rfind(table.prefix, 0), 0u) << name;
			EXPECT_EQ(table.lookup(name), static_cast<std::int16_t>(i)) << name;
			// Exact names only: no other case, no prefix, nothing appended.
			std::string lower(name);
			for (char& c : lower)
				c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
			// The prefix is upper case, so the lowered copy is sure to differ from the name.
			EXPECT_EQ(table.lookup(lower), -1) << lower;
			EXPECT_EQ(table.lookup(name.substr(0, name.size() - 1)), -1) << name;
			EXPECT_EQ(table.lookup(std::string(name) + " "), -1) << name;
		}
		EXPECT_EQ(table.lookup(""), -1);
	}
}

TEST(GSGameHooks, RowsTheDatabaseNames)
{
	// The game database stores these indexes, so the rows may never move.
	EXPECT_EQ(GSLookupSkipDrawHook("GSC_IRem"), 0);
	EXPECT_EQ(GSLookupSkipDrawHook("GSC_UrbanReign"), 8);
	EXPECT_EQ(GSLookupSkipDrawHook("GSC_BurnoutGames"), 17);
	EXPECT_EQ(GSLookupBeforeDrawHook("OI_PointListPalette"), 0);
	EXPECT_EQ(GSLookupBeforeDrawHook("OI_BurnoutGames"), 5);
	EXPECT_EQ(GSLookupMoveHook("MV_Growlanser"), 0);
	EXPECT_EQ(GSLookupMoveHook("MV_Ico"), 1);
	// Each kind answers only for its own names.
	EXPECT_EQ(GSLookupBeforeDrawHook("GSC_IRem"), -1);
	EXPECT_EQ(GSLookupMoveHook("OI_BurnoutGames"), -1);
	EXPECT_EQ(GSLookupSkipDrawHook("MV_Ico"), -1);
}
