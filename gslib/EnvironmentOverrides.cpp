/*
 * Lets environment variables replace ten graphics options, then formats the resulting values as
 * one text line. A single table drives both jobs: each row ties a variable to its accepted range
 * and to a getter and setter for one option, so parsing and range checks are shared. SummaryLine
 * only reads the options it is given, so it shows the overrides only when called after Apply on
 * the same options.
 */
#include "gslib/EnvironmentOverrides.h"

#include <fmt/format.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <optional>

namespace
{
	using Options = OlvixConfig::GraphicsOptions;

	// The setters narrow the int to the option's own byte or bool type unchecked, so a row's range
	// must fit that type.
	struct Override
	{
		const char* variable;
		int lowest;
		int highest;
		int (*get)(const Options&);
		void (*set)(Options&, int);
	};

	// In the order they are applied and summarised.
	constexpr Override Overrides[] = {
		{"KVEX_OLVIX_BLENDING", 0, 5, [](const Options& o) { return int(o.accurate_blending_unit); },
			[](Options& o, int v) { o.accurate_blending_unit = static_cast<std::uint8_t>(v); }},
		{"KVEX_OLVIX_TEXTURE_FILTER", 0, 3, [](const Options& o) { return int(o.filter); },
			[](Options& o, int v) { o.filter = static_cast<std::uint8_t>(v); }},
		{"KVEX_OLVIX_TRILINEAR", 0, 2, [](const Options& o) { return int(o.TriFilter); },
			[](Options& o, int v) { o.TriFilter = static_cast<std::int8_t>(v); }},
		{"KVEX_OLVIX_MIPMAP", 0, 1, [](const Options& o) { return int(o.hw_mipmap); },
			[](Options& o, int v) { o.hw_mipmap = v != 0; }},
		{"KVEX_OLVIX_DITHERING", 0, 3, [](const Options& o) { return int(o.dithering_ps2); },
			[](Options& o, int v) { o.dithering_ps2 = static_cast<std::uint8_t>(v); }},
		{"KVEX_OLVIX_HALF_PIXEL", 0, 5, [](const Options& o) { return int(o.UserHacks_HalfPixelOffset); },
			[](Options& o, int v) { o.UserHacks_HalfPixelOffset = static_cast<std::uint8_t>(v); }},
		{"KVEX_OLVIX_ROUND_SPRITE", 0, 2, [](const Options& o) { return int(o.UserHacks_round_sprite_offset); },
			[](Options& o, int v) { o.UserHacks_round_sprite_offset = static_cast<std::int8_t>(v); }},
		{"KVEX_OLVIX_NATIVE_SCALING", 0, 4, [](const Options& o) { return int(o.UserHacks_native_scaling); },
			[](Options& o, int v) { o.UserHacks_native_scaling = static_cast<std::uint8_t>(v); }},
		{"KVEX_OLVIX_ALIGN_SPRITE", 0, 1, [](const Options& o) { return int(o.UserHacks_align_sprite_X); },
			[](Options& o, int v) { o.UserHacks_align_sprite_X = v != 0; }},
		{"KVEX_OLVIX_MERGE_SPRITE", 0, 1, [](const Options& o) { return int(o.UserHacks_merge_pp_sprite); },
			[](Options& o, int v) { o.UserHacks_merge_pp_sprite = v != 0; }},
	};
	// Must stay the index of the blending row if the table is reordered, because Apply compares
	// row numbers with it.
	constexpr std::size_t BlendingOverride = 0;
	constexpr int HighestBlendingLevel = 5;

	// A decimal integer as strtol reads it (leading blanks and a sign allowed), with nothing
	// after it and within the range.
	std::optional<int> ParseInRange(const char* text, int lowest, int highest)
	{
		// strtol sets errno on overflow but does not clear it on success, so an old ERANGE would
		// reject a good number.
		errno = 0;
		char* end = nullptr;
		const long value = std::strtol(text, &end, 10);
		// No digits at all ("abc") leaves end at text, and "3x" leaves it at the x; both are
		// rejected.
		if (end == text || *end != '\0' || errno == ERANGE || value < lowest || value > highest)
			return std::nullopt;
		return static_cast<int>(value);
	}
} // namespace

void EnvironmentOverrides::Apply(Options& options, const GameDatabase::GameRecord* record, const HostEnvironmentLookup& environment)
{
	bool blendingTaken = false;
	for (std::size_t i = 0; i < std::size(Overrides); i++)
	{
		const Override& entry = Overrides[i];
		const char* text = environment(entry.variable);
		if (!text || !*text)
			continue;
		const std::optional<int> value = ParseInRange(text, entry.lowest, entry.highest);
		if (!value)
		{
			std::fprintf(stderr, "[kvex-gs] ignoring %s=%s (expected %d-%d)\n", entry.variable, text, entry.lowest, entry.highest);
			continue;
		}
		entry.set(options, *value);
		// Reached only by an accepted value: a blending of 9 is rejected above and still lets the
		// game record decide.
		if (i == BlendingOverride)
			blendingTaken = true;
	}

	if (blendingTaken || !record)
		return;
	for (const auto& [id, value] : record->GSHWFixes)
	{
		// The level is only raised: 1 with a recommended 3 becomes 3, while 4 stays 4. A
		// recommendation above 5 is skipped, not clamped.
		if (id == GameDatabase::GSHWFixId::RecommendedBlendingLevel && value <= HighestBlendingLevel &&
			value > static_cast<int>(options.accurate_blending_unit))
			options.accurate_blending_unit = static_cast<std::uint8_t>(value);
	}
}

std::string EnvironmentOverrides::SummaryLine(const Options& options)
{
	int v[std::size(Overrides)];
	for (std::size_t i = 0; i < std::size(Overrides); i++)
		v[i] = Overrides[i].get(options);
	// Labels match values by position, so they must follow the table's order.
	return fmt::format("[kvex-gs] GS options after the KVEX_OLVIX_* overrides: blending {}, filter {}, trilinear {}, mipmap {}, dithering {}, half-pixel {}, round sprite {}, "
					   "native scaling {}, align sprite {}, merge sprite {}\n",
		v[0], v[1], v[2], v[3], v[4], v[5], v[6], v[7], v[8], v[9]);
}
