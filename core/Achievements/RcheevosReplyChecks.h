#pragma once

#include <string_view>

// Structural checks of the service's JSON replies, made before a reply reaches the library's
// parsers, for the shapes those parsers do not survive.
namespace RcheevosReplyChecks
{
	// Deepest nesting of arrays and objects a reply may have; the service's replies use four.
	constexpr int MAX_JSON_DEPTH = 64;

	// Whether the text is one well-formed JSON object (nested no deeper than MAX_JSON_DEPTH) and
	// white space. The library's reader runs past the end of some malformed replies and recurses
	// without limit on deep nesting, so nothing else reaches it.
	bool WellFormedObject(std::string_view text);

	// False when a number outside strings has an integer part beyond 32 bits, which the library's
	// readers would silently wrap into another id or score.
	bool NumbersInRange(std::string_view text);

	// True only for a well-formed object whose every "LeaderboardData" member is an object with
	// "LBCreated" and "LBUpdated", which the library's leaderboard-info parser reads without
	// checking that they are there.
	bool LeaderboardDatesPresent(std::string_view body);

	// False when a "PatchData" object has an "Achievements" or "Leaderboards" member that is not
	// an array of objects each carrying every field the library requires, numbers as numbers and
	// texts as strings (or null). The library sizes its buffer from the array's text less a fixed
	// share per entry; an array shorter than that makes the size wrap, and the library then
	// allocates without end.
	bool GameDataEntriesComplete(std::string_view body);
} // namespace RcheevosReplyChecks
