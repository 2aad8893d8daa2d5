#include "core/Achievements/RcheevosRuntime.h"

#include <rcheevos/rc_error.h>
#include <rcheevos/rc_runtime.h>
#include <rcheevos/rc_runtime_types.h>

#include <cstring>
#include <string_view>

static_assert(static_cast<int>(RcheevosRuntime::EventKind::AchievementTriggered) == RC_RUNTIME_EVENT_ACHIEVEMENT_TRIGGERED);
static_assert(static_cast<int>(RcheevosRuntime::EventKind::LeaderboardTriggered) == RC_RUNTIME_EVENT_LBOARD_TRIGGERED);
static_assert(
	static_cast<int>(RcheevosRuntime::EventKind::AchievementProgressUpdated) == RC_RUNTIME_EVENT_ACHIEVEMENT_PROGRESS_UPDATED);

namespace
{
	// Framing of the runtime's progress blob: a marker word, then chunks of (id, size, bytes)
	// closed by an end chunk. All words little-endian.
	constexpr std::uint32_t PROGRESS_MARKER = 0x0A504152; // "RAP\n"
	constexpr std::uint32_t PROGRESS_CHUNK_DONE = 0x454E4F44; // "DONE"
	constexpr std::size_t PROGRESS_WORD = 4;
	// Zero bytes kept after a blob handed to the library, which reads without a size: a chunk
	// whose inner counts overstate its length then reads zeros instead of foreign memory.
	constexpr std::size_t PROGRESS_TAIL_GUARD = 256;

	// Longest rich-presence text the runtime builds.
	constexpr unsigned RICH_PRESENCE_BUFFER = 256;
	constexpr std::size_t MEASURED_BUFFER = 64;
	constexpr int LEADERBOARD_VALUE_BUFFER = 64;
	// Widest read the runtime asks for.
	constexpr unsigned MAX_PEEK_BYTES = 4;

	// The library parses a value in the old format (one whose second character is not ':') by
	// copying each clause (the text up to '_', '$', ':', ')' or the end) behind "A:" into a 64-byte
	// buffer on its stack, adding an 'f' after every '*' that starts a fraction, and never checks
	// the length: a longer clause wrote past the buffer (a leaderboard's value or a rich-presence
	// macro's parameter from the service could end the process). Such values never reach it.
	constexpr std::size_t LEGACY_CLAUSE_ROOM = 64 - 2 - 1; // less "A:" and the closing zero

	bool IsDigit(char c)
	{
		return c >= '0' && c <= '9';
	}

	// Whether every clause of the value at the start of the text fits the library's buffer.
	bool LegacyClausesFit(std::string_view value)
	{
		if (value.size() >= 2 && value[1] == ':')
			return true; // conditions, which are not copied
		std::size_t copied = 0;
		for (std::size_t i = 0; i < value.size(); i++)
		{
			const char c = value[i];
			if (c == '\0' || c == ':' || c == ')')
				break;
			if (c == '_' || c == '$')
			{
				copied = 0;
				continue;
			}
			copied++;
			if (c == '*')
			{
				std::size_t next = i + 1;
				if (next < value.size() && (value[next] == '-' || value[next] == '+'))
					next++;
				while (next < value.size() && IsDigit(value[next]))
					next++;
				if (next < value.size() && value[next] == '.')
					copied++;
			}
			if (copied > LEGACY_CLAUSE_ROOM)
				return false;
		}
		return true;
	}

	bool StartsWithIgnoringCase(std::string_view text, std::string_view prefix)
	{
		if (text.size() < prefix.size())
			return false;
		for (std::size_t i = 0; i < prefix.size(); i++)
		{
			const char c = text[i];
			if ((c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c) != prefix[i])
				return false;
		}
		return true;
	}

	// A leaderboard's values follow "VAL:" and "PRO:" (in any case); every such place is checked.
	bool LeaderboardValuesFit(std::string_view definition)
	{
		for (std::size_t at = 0; at < definition.size(); at++)
		{
			const std::string_view rest = definition.substr(at);
			if ((StartsWithIgnoringCase(rest, "VAL:") || StartsWithIgnoringCase(rest, "PRO:")) &&
				!LegacyClausesFit(rest.substr(4)))
				return false;
		}
		return true;
	}

	// A rich-presence script's values are the parameters of its macros, "@Name(value)".
	bool MacroParametersFit(std::string_view script)
	{
		for (std::size_t at = script.find('@'); at != std::string_view::npos; at = script.find('@', at + 1))
		{
			const std::size_t open = script.find_first_of("(\n", at);
			if (open != std::string_view::npos && script[open] == '(' && !LegacyClausesFit(script.substr(open + 1)))
				return false;
		}
		return true;
	}

	std::uint32_t ReadWord(const std::uint8_t* p)
	{
		return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
			   (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
	}

	unsigned Peek(unsigned address, unsigned num_bytes, void* ud)
	{
		const auto& reader = *static_cast<const RcheevosRuntime::MemoryReader*>(ud);
		if (num_bytes == 0 || num_bytes > MAX_PEEK_BYTES)
			return 0;
		std::uint8_t bytes[MAX_PEEK_BYTES] = {};
		if (reader(address, bytes, num_bytes) != num_bytes)
			return 0;
		unsigned value = 0;
		for (unsigned i = 0; i < num_bytes; i++)
			value |= static_cast<unsigned>(bytes[i]) << (8 * i);
		return value;
	}

	// The runtime's event callback carries no user data: the events of the frame being
	// evaluated on this thread go into this list.
	thread_local std::vector<RcheevosRuntime::Event>* t_frame_events = nullptr;

	void CollectEvent(const rc_runtime_event_t* event)
	{
		if (t_frame_events)
			t_frame_events->push_back(
				{static_cast<RcheevosRuntime::EventKind>(event->type), static_cast<std::uint32_t>(event->id), event->value});
	}
} // namespace

struct RcheevosRuntime::State
{
	rc_runtime_t runtime;
};

RcheevosRuntime::RcheevosRuntime()
	: m_state(std::make_unique<State>())
{
	rc_runtime_init(&m_state->runtime);
}

RcheevosRuntime::~RcheevosRuntime()
{
	rc_runtime_destroy(&m_state->runtime);
}

int RcheevosRuntime::ActivateAchievement(std::uint32_t id, const std::string& definition)
{
	return rc_runtime_activate_achievement(&m_state->runtime, id, definition.c_str(), nullptr, 0);
}

void RcheevosRuntime::DeactivateAchievement(std::uint32_t id)
{
	rc_runtime_deactivate_achievement(&m_state->runtime, id);
}

int RcheevosRuntime::ActivateLeaderboard(std::uint32_t id, const std::string& definition)
{
	if (!LeaderboardValuesFit(definition))
		return RC_INVALID_MEMORY_OPERAND;
	return rc_runtime_activate_lboard(&m_state->runtime, id, definition.c_str(), nullptr, 0);
}

void RcheevosRuntime::DeactivateLeaderboard(std::uint32_t id)
{
	rc_runtime_deactivate_lboard(&m_state->runtime, id);
}

int RcheevosRuntime::ActivateRichPresence(const std::string& script)
{
	const int result = MacroParametersFit(script) ?
						   rc_runtime_activate_richpresence(&m_state->runtime, script.c_str(), nullptr, 0) :
						   RC_INVALID_MEMORY_OPERAND;
	m_has_rich_presence = (result == RC_OK);
	return result;
}

std::vector<RcheevosRuntime::Event> RcheevosRuntime::DoFrame(const MemoryReader& reader)
{
	std::vector<Event> events;
	std::vector<Event>* const outer = t_frame_events;
	t_frame_events = &events;
	rc_runtime_do_frame(&m_state->runtime, CollectEvent, Peek, const_cast<MemoryReader*>(&reader), nullptr);
	t_frame_events = outer;
	return events;
}

void RcheevosRuntime::Reset()
{
	rc_runtime_reset(&m_state->runtime);
}

std::string RcheevosRuntime::RichPresenceText(const MemoryReader& reader)
{
	if (!m_has_rich_presence)
		return {};
	char buffer[RICH_PRESENCE_BUFFER] = {};
	const int length = rc_runtime_get_richpresence(
		&m_state->runtime, buffer, sizeof(buffer), Peek, const_cast<MemoryReader*>(&reader), nullptr);
	if (length <= 0)
		return {};
	return std::string(buffer, strnlen(buffer, sizeof(buffer)));
}

std::string RcheevosRuntime::MeasuredText(std::uint32_t id) const
{
	char buffer[MEASURED_BUFFER] = {};
	if (rc_runtime_format_achievement_measured(&m_state->runtime, id, buffer, sizeof(buffer)) <= 0)
		return {};
	return std::string(buffer, strnlen(buffer, sizeof(buffer)));
}

bool RcheevosRuntime::Measured(std::uint32_t id, std::uint32_t* value, std::uint32_t* target) const
{
	unsigned v = 0, t = 0;
	if (!rc_runtime_get_achievement_measured(&m_state->runtime, id, &v, &t) || t == 0)
		return false;
	*value = v;
	*target = t;
	return true;
}

int RcheevosRuntime::AchievementState(std::uint32_t id) const
{
	const rc_trigger_t* trigger = rc_runtime_get_achievement(&m_state->runtime, id);
	return trigger ? trigger->state : -1;
}

std::string RcheevosRuntime::FormatLeaderboardValue(int value, int format)
{
	char buffer[LEADERBOARD_VALUE_BUFFER] = {};
	rc_runtime_format_lboard_value(buffer, sizeof(buffer), value, format);
	return std::string(buffer, strnlen(buffer, sizeof(buffer)));
}

std::size_t RcheevosRuntime::ProgressSize() const
{
	const int size = rc_runtime_progress_size(&m_state->runtime, nullptr);
	return size > 0 ? static_cast<std::size_t>(size) : 0;
}

bool RcheevosRuntime::SerializeProgress(std::uint8_t* buffer, std::size_t size) const
{
	const std::size_t needed = ProgressSize();
	if (needed == 0 || size < needed)
		return false;
	return rc_runtime_serialize_progress(buffer, &m_state->runtime, nullptr) == RC_OK;
}

bool RcheevosRuntime::ProgressBlobFramingValid(const std::uint8_t* data, std::size_t size)
{
	if (!data || size < PROGRESS_WORD || ReadWord(data) != PROGRESS_MARKER)
		return false;
	std::size_t offset = PROGRESS_WORD;
	while (size - offset >= 2 * PROGRESS_WORD)
	{
		const std::uint32_t id = ReadWord(data + offset);
		const std::uint32_t chunk_size = ReadWord(data + offset + PROGRESS_WORD);
		offset += 2 * PROGRESS_WORD;
		if (id == PROGRESS_CHUNK_DONE)
			return true;
		if (chunk_size > size - offset)
			return false;
		offset += chunk_size;
	}
	return false;
}

bool RcheevosRuntime::DeserializeProgress(const std::uint8_t* data, std::size_t size)
{
	if (!ProgressBlobFramingValid(data, size))
	{
		rc_runtime_reset(&m_state->runtime);
		return false;
	}
	std::vector<std::uint8_t> guarded(size + PROGRESS_TAIL_GUARD, 0);
	std::memcpy(guarded.data(), data, size);
	if (rc_runtime_deserialize_progress(&m_state->runtime, guarded.data(), nullptr) != RC_OK)
	{
		rc_runtime_reset(&m_state->runtime);
		return false;
	}
	return true;
}
