/*
 * Maps a client result code to fixed English text through a constant table whose order must match
 * the RESULT_ constants, so a new code needs its text at the matching index.
 */
#include "core/Achievements/AchievementsClient.h"

#include <array>

namespace
{
	// Texts of the result codes 0 to -36, indexed by the negated code.
	constexpr std::array<const char*, 37> RESULT_TEXTS = {
		"OK",
		"Invalid Lua operand",
		"Invalid memory operand",
		"Invalid constant operand",
		"Invalid floating-point operand",
		"Invalid condition type",
		"Invalid operator",
		"Invalid required hits",
		"Duplicated start condition",
		"Duplicated cancel condition",
		"Duplicated submit condition",
		"Duplicated value expression",
		"Duplicated progress expression",
		"Missing start condition",
		"Missing cancel condition",
		"Missing submit condition",
		"Missing value expression",
		"Invalid leaderboard field",
		"Missing display string",
		"Out of memory",
		"Invalid value flag",
		"Missing measured value",
		"Multiple measured targets",
		"Invalid measured target",
		"Invalid comparison",
		"Invalid state",
		"Invalid JSON",
		"API call failed",
		"Login required",
		"No game loaded",
		"Hardcore disabled",
		"Aborted",
		"No response from server",
		"Access denied",
		"Invalid credentials",
		"Expired token",
		"Buffer not large enough",
	};
} // namespace

// Never returns null; the text is a string literal, so callers may keep the pointer and must not
// free it.
const char* AchievementsClient::ErrorString(int result)
{
	// Widening before the negation keeps INT_MIN from overflowing int. With 37 texts, -36 passes
	// as 36, while -37 and positive codes get the fallback.
	if (result > 0 || -static_cast<long long>(result) >= static_cast<long long>(RESULT_TEXTS.size()))
		return "Unknown error";
	return RESULT_TEXTS[static_cast<std::size_t>(-result)];
}
