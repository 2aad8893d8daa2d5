/*
 * Runs the KVEX_OLVIX_* overrides against a map instead of the process environment, so no test
 * depends on the variables of the machine. The helper hands the library a lookup over that map and
 * catches descriptor 2, which lets a test compare both the resulting options and the exact refusal
 * text. The cases go from parsing one variable, through the range of each one, to the way a
 * variable and a game record's recommended blending level combine.
 */
#include "gslib/EnvironmentOverrides.h"

#include "FdCapture.h"

#include <gtest/gtest.h>

#include <map>
#include <string>

namespace
{
	using Options = OlvixConfig::GraphicsOptions;
	using Environment = std::map<std::string, std::string>;

	// Applies the overrides of the environment and returns what went to standard error.
	std::string Apply(Options& options, const Environment& environment, const GameDatabase::GameRecord* record = nullptr)
	{
		kvex::test::FdCapture err(2);
		// A name missing from the map gives null, as getenv does for an unset variable, while an
		// empty value gives a pointer to an empty string. The pointer belongs to the map, which
		// outlives the call.
		EnvironmentOverrides::Apply(options, record, [&](const char* name) -> const char* {
			const auto it = environment.find(name);
			return it == environment.end() ? nullptr : it->second.c_str();
		});
		return err.finish();
	}

	GameDatabase::GameRecord RecommendingBlending(std::int32_t level)
	{
		GameDatabase::GameRecord record;
		record.Name = "Fixture";
		// This entry is a decoy: the game record test checks that its 2 does not reach
		// UserHacks_HalfPixelOffset.
		record.GSHWFixes.push_back({GameDatabase::GSHWFixId::HalfPixelOffset, 2});
		record.GSHWFixes.push_back({GameDatabase::GSHWFixId::RecommendedBlendingLevel, level});
		return record;
	}
} // namespace

TEST(EnvironmentOverrides, ValuesAreTakenOnlyWhenWhollyDecimalAndInRange)
{
	struct Row
	{
		const char* text;
		bool taken;
		int value;
	};
	// A leading blank, a plus sign and a leading zero are accepted, so "04" is 4. "7" parses but
	// lies outside 0-5, and the last row does not fit in 64 bits.
	const Row rows[] = {
		{"4", true, 4},
		{"04", true, 4},
		{" 3", true, 3},
		{"+2", true, 2},
		{"0", true, 0},
		{"5", true, 5},
		{"7", false, 0},
		{"-1", false, 0},
		{"3x", false, 0},
		{" ", false, 0},
		{"-", false, 0},
		{"99999999999999999999", false, 0},
	};
	for (const Row& row : rows)
	{
		Options options;
		// No accepted row has the value 1, so finding 1 afterwards means the text was refused, and
		// an accepted row cannot pass by leaving the option alone.
		options.accurate_blending_unit = 1;
		const std::string err = Apply(options, {{"KVEX_OLVIX_BLENDING", row.text}});
		if (row.taken)
		{
			EXPECT_EQ(options.accurate_blending_unit, row.value) << "'" << row.text << "'";
			EXPECT_EQ(err, "") << "'" << row.text << "'";
		}
		else
		{
			EXPECT_EQ(options.accurate_blending_unit, 1) << "'" << row.text << "'";
			EXPECT_EQ(err, std::string("[kvex-gs] ignoring KVEX_OLVIX_BLENDING=") + row.text + " (expected 0-5)\n");
		}
	}

	Options options;
	EXPECT_EQ(Apply(options, {{"KVEX_OLVIX_BLENDING", ""}}), "") << "an empty value is ignored silently";
}

TEST(EnvironmentOverrides, EachVariableSetsItsOptionWithinItsRange)
{
	const Environment highest = {
		{"KVEX_OLVIX_BLENDING", "5"},
		{"KVEX_OLVIX_TEXTURE_FILTER", "3"},
		{"KVEX_OLVIX_TRILINEAR", "2"},
		{"KVEX_OLVIX_MIPMAP", "1"},
		{"KVEX_OLVIX_DITHERING", "3"},
		{"KVEX_OLVIX_HALF_PIXEL", "5"},
		{"KVEX_OLVIX_ROUND_SPRITE", "2"},
		{"KVEX_OLVIX_NATIVE_SCALING", "4"},
		{"KVEX_OLVIX_ALIGN_SPRITE", "1"},
		{"KVEX_OLVIX_MERGE_SPRITE", "1"},
	};
	Options options;
	EXPECT_EQ(Apply(options, highest), "");
	EXPECT_EQ(EnvironmentOverrides::SummaryLine(options),
		"[kvex-gs] GS options after the KVEX_OLVIX_* overrides: blending 5, filter 3, trilinear 2, mipmap 1, dithering 3, half-pixel 5, round sprite 2, native scaling 4, "
		"align sprite 1, merge sprite 1\n");

	// One past each range is refused with that variable's range, in the fixed order.
	Environment beyond;
	// The values above are the maxima, so adding one gives the smallest number that is too large,
	// such as 6 for blending.
	for (const auto& [name, value] : highest)
		beyond[name] = std::to_string(std::stoi(value) + 1);
	Options untouched;
	const std::string err = Apply(untouched, beyond);
	EXPECT_EQ(err,
		"[kvex-gs] ignoring KVEX_OLVIX_BLENDING=6 (expected 0-5)\n"
		"[kvex-gs] ignoring KVEX_OLVIX_TEXTURE_FILTER=4 (expected 0-3)\n"
		"[kvex-gs] ignoring KVEX_OLVIX_TRILINEAR=3 (expected 0-2)\n"
		"[kvex-gs] ignoring KVEX_OLVIX_MIPMAP=2 (expected 0-1)\n"
		"[kvex-gs] ignoring KVEX_OLVIX_DITHERING=4 (expected 0-3)\n"
		"[kvex-gs] ignoring KVEX_OLVIX_HALF_PIXEL=6 (expected 0-5)\n"
		"[kvex-gs] ignoring KVEX_OLVIX_ROUND_SPRITE=3 (expected 0-2)\n"
		"[kvex-gs] ignoring KVEX_OLVIX_NATIVE_SCALING=5 (expected 0-4)\n"
		"[kvex-gs] ignoring KVEX_OLVIX_ALIGN_SPRITE=2 (expected 0-1)\n"
		"[kvex-gs] ignoring KVEX_OLVIX_MERGE_SPRITE=2 (expected 0-1)\n");
	// The summary line prints all ten options, so one comparison with default options shows that
	// no refused value got through.
	EXPECT_EQ(EnvironmentOverrides::SummaryLine(untouched), EnvironmentOverrides::SummaryLine(Options()));
}

TEST(EnvironmentOverrides, AGameRecordRaisesBlendingUnlessTheVariableIsTaken)
{
	struct Row
	{
		const char* what;
		std::uint8_t configured;
		std::int32_t recommended;
		const char* variable; // null: unset
		std::uint8_t expected;
	};
	const Row rows[] = {
		{"raised to the recommendation", 2, 4, nullptr, 4},
		{"never lowered", 5, 4, nullptr, 5},
		{"a recommendation above 5 is ignored", 2, 6, nullptr, 2},
		{"a taken variable wins", 2, 4, "1", 1},
		{"a refused variable counts as unset", 2, 4, "9", 4},
		{"an empty variable counts as unset", 2, 4, "", 4},
	};
	for (const Row& row : rows)
	{
		Options options;
		options.accurate_blending_unit = row.configured;
		const GameDatabase::GameRecord record = RecommendingBlending(row.recommended);
		Environment environment;
		// A null row leaves the name out of the map altogether; the empty string is stored, so
		// both ways of having no value are tried.
		if (row.variable)
			environment["KVEX_OLVIX_BLENDING"] = row.variable;
		Apply(options, environment, &record);
		EXPECT_EQ(options.accurate_blending_unit, row.expected) << row.what;
		EXPECT_EQ(options.UserHacks_HalfPixelOffset, 0) << "only the recommendation is read from the record";
	}
}
