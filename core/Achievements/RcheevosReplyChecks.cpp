#include "core/Achievements/RcheevosReplyChecks.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <iterator>

namespace
{
	// A small structural reader of JSON, enough to see which members an object has. It refuses
	// what it does not understand, which only makes a reply fail sooner.
	class JsonMembers
	{
	public:
		explicit JsonMembers(std::string_view text)
			: m_text(text)
		{
		}

		// Calls visit(key, value) for each member of the object at the start of the text (after
		// spaces); false when the text is no well-formed object or visit returns false.
		template <typename Visit>
		bool ForEach(Visit visit)
		{
			return Walk('{', '}', 0, visit);
		}

		// Calls visit(value) for each element of the array at the start of the text (after
		// spaces); false when the text is no well-formed array or visit returns false.
		template <typename Visit>
		bool ForEachElement(Visit visit)
		{
			return Walk('[', ']', 0, [&visit](std::string_view, std::string_view value) { return visit(value); });
		}

		// After ForEach: whether nothing but white space follows the object.
		bool OnlySpaceLeft()
		{
			Skip();
			return m_pos == m_text.size();
		}

	private:
		// The members or elements of the object or array at the start of the text, each read at
		// the given nesting depth.
		template <typename Visit>
		bool Walk(char open, char close, int depth, Visit visit)
		{
			Skip();
			if (!Take(open))
				return false;
			Skip();
			if (Take(close))
				return true;
			for (;;)
			{
				std::string_view key;
				Skip();
				if (open == '{')
				{
					if (!String(&key))
						return false;
					Skip();
					if (!Take(':'))
						return false;
					Skip();
				}
				const std::size_t start = m_pos;
				if (!Value(depth))
					return false;
				if (!visit(key, m_text.substr(start, m_pos - start)))
					return false;
				Skip();
				if (Take(close))
					return true;
				if (!Take(','))
					return false;
			}
		}

		void Skip()
		{
			while (m_pos < m_text.size() && (m_text[m_pos] == ' ' || m_text[m_pos] == '\t' || m_text[m_pos] == '\n' || m_text[m_pos] == '\r'))
				m_pos++;
		}

		bool Take(char c)
		{
			if (m_pos < m_text.size() && m_text[m_pos] == c)
			{
				m_pos++;
				return true;
			}
			return false;
		}

		bool String(std::string_view* raw)
		{
			if (!Take('"'))
				return false;
			const std::size_t start = m_pos;
			while (m_pos < m_text.size() && m_text[m_pos] != '"')
				m_pos += (m_text[m_pos] == '\\') ? 2 : 1;
			if (m_pos >= m_text.size())
				return false;
			*raw = m_text.substr(start, m_pos - start);
			m_pos++;
			return true;
		}

		bool Value(int depth)
		{
			if (depth > RcheevosReplyChecks::MAX_JSON_DEPTH || m_pos >= m_text.size())
				return false;
			const char c = m_text[m_pos];
			std::string_view ignored;
			if (c == '"')
				return String(&ignored);
			if (c == '{' || c == '[')
				return Walk(c, c == '{' ? '}' : ']', depth + 1, [](std::string_view, std::string_view) { return true; });
			// A number, true, false or null: a run of plain characters.
			const std::size_t start = m_pos;
			while (m_pos < m_text.size() && m_text[m_pos] != ',' && m_text[m_pos] != '}' && m_text[m_pos] != ']' &&
				   m_text[m_pos] != ' ' && m_text[m_pos] != '\n' && m_text[m_pos] != '\r' && m_text[m_pos] != '\t')
				m_pos++;
			return m_pos > start;
		}

		std::string_view m_text;
		std::size_t m_pos = 0;
	};

	// What a field of an entry must hold. The library reads a text field that is null as empty.
	enum class FieldType
	{
		Number,
		Text,
	};

	struct RequiredField
	{
		std::string_view name;
		FieldType type;
	};

	// The fields without which the library refuses an achievement or a leaderboard.
	constexpr RequiredField ACHIEVEMENT_FIELDS[] = {{"ID", FieldType::Number}, {"MemAddr", FieldType::Text},
		{"Title", FieldType::Text}, {"Description", FieldType::Text}, {"Points", FieldType::Number},
		{"Author", FieldType::Text}, {"Modified", FieldType::Number}, {"Created", FieldType::Number},
		{"BadgeName", FieldType::Text}, {"Flags", FieldType::Number}};
	constexpr RequiredField LEADERBOARD_FIELDS[] = {{"ID", FieldType::Number}, {"Mem", FieldType::Text},
		{"Format", FieldType::Text}, {"Title", FieldType::Text}, {"Description", FieldType::Text}};

	// Values come from a well-formed text, so the first character tells the kind.
	bool HasType(std::string_view value, FieldType type)
	{
		if (type == FieldType::Text)
			return value.front() == '"' || value == "null";
		return value.front() == '-' || (value.front() >= '0' && value.front() <= '9');
	}

	template <std::size_t N>
	bool EntriesComplete(std::string_view array, const RequiredField (&fields)[N])
	{
		return JsonMembers(array).ForEachElement([&fields](std::string_view entry) {
			bool found[N] = {};
			const bool typed = JsonMembers(entry).ForEach([&](std::string_view key, std::string_view value) {
				for (std::size_t i = 0; i < N; i++)
				{
					if (key != fields[i].name)
						continue;
					found[i] = true;
					return HasType(value, fields[i].type);
				}
				return true;
			});
			return typed && std::all_of(std::begin(found), std::end(found), [](bool f) { return f; });
		});
	}
} // namespace

bool RcheevosReplyChecks::WellFormedObject(std::string_view text)
{
	JsonMembers members(text);
	return members.ForEach([](std::string_view, std::string_view) { return true; }) && members.OnlySpaceLeft();
}

bool RcheevosReplyChecks::NumbersInRange(std::string_view text)
{
	constexpr std::uint64_t LARGEST = 0xFFFFFFFFu;
	bool in_string = false;
	std::uint64_t value = 0;
	bool in_number = false;
	for (std::size_t i = 0; i < text.size(); i++)
	{
		const char c = text[i];
		if (in_string)
		{
			if (c == '\\')
				i++;
			else if (c == '"')
				in_string = false;
			continue;
		}
		if (c >= '0' && c <= '9')
		{
			// Digits after a '.' or an exponent belong to no integer part.
			const bool starts = !in_number && (i == 0 || (text[i - 1] != '.' && text[i - 1] != 'e' && text[i - 1] != 'E' &&
															 !(text[i - 1] >= '0' && text[i - 1] <= '9') && text[i - 1] != '+'));
			if (starts)
			{
				in_number = true;
				value = 0;
			}
			if (in_number)
			{
				value = value * 10 + static_cast<std::uint64_t>(c - '0');
				if (value > LARGEST)
					return false;
			}
			continue;
		}
		in_number = false;
		if (c == '"')
			in_string = true;
	}
	return true;
}

bool RcheevosReplyChecks::LeaderboardDatesPresent(std::string_view body)
{
	bool ok = true;
	const bool well_formed = JsonMembers(body).ForEach([&](std::string_view key, std::string_view value) {
		if (key != "LeaderboardData")
			return true;
		bool created = false, updated = false;
		const bool object = JsonMembers(value).ForEach([&](std::string_view inner, std::string_view) {
			created |= inner == "LBCreated";
			updated |= inner == "LBUpdated";
			return true;
		});
		ok &= object && created && updated;
		return true;
	});
	return well_formed && ok;
}

bool RcheevosReplyChecks::GameDataEntriesComplete(std::string_view body)
{
	bool complete = true;
	const bool well_formed = JsonMembers(body).ForEach([&](std::string_view key, std::string_view value) {
		// A patch that is no object the library refuses by itself.
		if (key != "PatchData" || value.front() != '{')
			return true;
		JsonMembers(value).ForEach([&](std::string_view inner, std::string_view list) {
			if (inner == "Achievements")
				complete = complete && EntriesComplete(list, ACHIEVEMENT_FIELDS);
			else if (inner == "Leaderboards")
				complete = complete && EntriesComplete(list, LEADERBOARD_FIELDS);
			return true;
		});
		return true;
	});
	return well_formed && complete;
}
