/*
 * Turns seconds since 1970 into the card's date fields and back, and stores entry names in their
 * fixed 32-byte field.
 */
#include "core/SIO/Memcard/FolderCardRecords.h"

#include <algorithm>
#include <ctime>

namespace
{
	// 1900-01-01 00:00:00 and 9999-12-31 23:59:59 UTC: dates outside them do not fit the record
	// (and break the calendar conversion far out).
	constexpr std::int64_t kEarliest = -2208988800LL;
	constexpr std::int64_t kLatest = 253402300799LL;
} // namespace

CardDateTime CardDateTime::FromTime(std::int64_t seconds)
{
	const std::time_t t = static_cast<std::time_t>(std::clamp(seconds, kEarliest, kLatest));
	std::tm tm{};
	CardDateTime out{};
	if (!gmtime_r(&t, &tm))
		return out;
	out.second = static_cast<std::uint8_t>(tm.tm_sec);
	out.minute = static_cast<std::uint8_t>(tm.tm_min);
	out.hour = static_cast<std::uint8_t>(tm.tm_hour);
	out.day = static_cast<std::uint8_t>(tm.tm_mday);
	out.month = static_cast<std::uint8_t>(tm.tm_mon + 1);
	out.year = static_cast<std::uint16_t>(tm.tm_year + 1900);
	return out;
}

std::int64_t CardDateTime::ToTime() const
{
	std::tm tm{};
	tm.tm_sec = second;
	tm.tm_min = minute;
	tm.tm_hour = hour;
	tm.tm_mday = day;
	tm.tm_mon = month == 0 ? 0 : month - 1;
	tm.tm_year = std::max<int>(year, 1900) - 1900;
	tm.tm_isdst = 0;
	// timegm normalises fields out of range: an all-zero record means day 0 of January 1900, which
	// comes out as 1899-12-31, one day below kEarliest.
	return static_cast<std::int64_t>(timegm(&tm));
}

void CardDirEntry::SetName(std::string_view text)
{
	// Clearing all 32 bytes first wipes the tail of a longer earlier name and supplies the NUL
	// that the copy does not write.
	std::memset(name, 0, sizeof(name));
	std::memcpy(name, text.data(), std::min(text.size(), sizeof(name) - 1));
}
