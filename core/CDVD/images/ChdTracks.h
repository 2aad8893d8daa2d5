#pragma once

#include <cstdint>
#include <string>
#include <string_view>

// One track record of a CD CHD's metadata: version 1 ("CHTR") texts
// "TRACK:%d TYPE:%s SUBTYPE:%s FRAMES:%d", version 2 ("CHT2") ones with
// " PREGAP:%d PGTYPE:%s PGSUB:%s POSTGAP:%d" after them.
struct ChdTrack
{
	// Texts of a track record are read this far, and a text field this long at most.
	static constexpr std::size_t MaxTextBytes = 256;
	static constexpr std::size_t MaxFieldChars = 31;

	std::int64_t number = 0;
	std::int64_t frames = 0;
	std::int64_t pregap = 0;
	std::int64_t postgap = 0;
	std::string type;
	std::string subtype;
	std::string pregapType;
	std::string pregapSubtype;

	// Parses a record; missing gaps of version 1 count as 0. The fields are read as scanf reads
	// "%d" and "%s" (white space skipped before each, a text ending at white space), each bounded:
	// a number outside 32 bits or a text longer than MaxFieldChars fails the record.
	static bool Parse(std::string_view text, bool version2, ChdTrack* track);
};
