#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

// Evaluation of achievement, leaderboard and rich-presence definitions over guest memory, on
// rcheevos' runtime. One instance holds the active definitions of one game.
class RcheevosRuntime
{
public:
	// What the runtime reports from one frame (the library's RC_RUNTIME_EVENT_* kinds).
	enum class EventKind : std::uint8_t
	{
		AchievementActivated = 0,
		AchievementPaused = 1,
		AchievementReset = 2,
		AchievementTriggered = 3,
		AchievementPrimed = 4,
		LeaderboardStarted = 5,
		LeaderboardCanceled = 6,
		LeaderboardUpdated = 7,
		LeaderboardTriggered = 8,
		AchievementDisabled = 9,
		LeaderboardDisabled = 10,
		AchievementUnprimed = 11,
		AchievementProgressUpdated = 12,
	};

	struct Event
	{
		EventKind kind;
		std::uint32_t id;
		int value;
	};

	// Reads count bytes (1..4) at address into buffer; returns the bytes read, fewer on failure.
	using MemoryReader = std::function<std::uint32_t(std::uint32_t address, std::uint8_t* buffer, std::uint32_t count)>;

	RcheevosRuntime();
	~RcheevosRuntime();
	RcheevosRuntime(const RcheevosRuntime&) = delete;
	RcheevosRuntime& operator=(const RcheevosRuntime&) = delete;

	// Activation: the library's result, 0 or a negative error (rc_error_str) for a definition
	// it cannot parse.
	int ActivateAchievement(std::uint32_t id, const std::string& definition);
	void DeactivateAchievement(std::uint32_t id);
	int ActivateLeaderboard(std::uint32_t id, const std::string& definition);
	void DeactivateLeaderboard(std::uint32_t id);
	int ActivateRichPresence(const std::string& script);
	bool HasRichPresence() const { return m_has_rich_presence; }

	// Evaluates one frame. The events are collected during the evaluation and handed back after
	// it, so nothing runs inside the library's frame but the memory reads.
	std::vector<Event> DoFrame(const MemoryReader& reader);

	// Clears every hit count and leaderboard attempt.
	void Reset();

	// The rich-presence text over current memory; empty with no script.
	std::string RichPresenceText(const MemoryReader& reader);

	// Measured progress of an achievement ("3/10", "30%"); empty when it has none.
	std::string MeasuredText(std::uint32_t id) const;
	// Measured value and target; false when the achievement has no measured condition.
	bool Measured(std::uint32_t id, std::uint32_t* value, std::uint32_t* target) const;
	// The library's RC_TRIGGER_STATE_* of an active achievement, or -1 when it is not active.
	int AchievementState(std::uint32_t id) const;

	// A leaderboard value in the leaderboard's format.
	static std::string FormatLeaderboardValue(int value, int format);

	// Progress blob: hit counts, memory deltas and leaderboard attempts.
	std::size_t ProgressSize() const;
	// Writes the blob; false when the buffer is too small.
	bool SerializeProgress(std::uint8_t* buffer, std::size_t size) const;
	// Restores a blob; false (with the runtime reset) when the blob is malformed or rejected.
	bool DeserializeProgress(const std::uint8_t* data, std::size_t size);
	// Whether a blob's framing is intact: marker, chunks inside the size, an end chunk.
	static bool ProgressBlobFramingValid(const std::uint8_t* data, std::size_t size);

private:
	struct State;
	std::unique_ptr<State> m_state;
	bool m_has_rich_presence = false;
};
