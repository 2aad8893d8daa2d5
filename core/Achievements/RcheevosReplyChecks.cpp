#include "core/Achievements/RcheevosReplyChecks.h"

#include <algorithm>
#include <cstddef>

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
			Skip();
			if (!Take('{'))
				return false;
			Skip();
			if (Take('}'))
				return true;
			for (;;)
			{
				std::string_view key;
				Skip();
				if (!String(&key))
					return false;
				Skip();
				if (!Take(':'))
					return false;
				Skip();
				const std::size_t start = m_pos;
				if (!Value(0))
					return false;
				if (!visit(key, m_text.substr(start, m_pos - start)))
					return false;
				Skip();
				if (Take('}'))
					return true;
				if (!Take(','))
					return false;
			}
		}

	private:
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
			{
				const char close = c == '{' ? '}' : ']';
				m_pos++;
				Skip();
				if (Take(close))
					return true;
				for (;;)
				{
					Skip();
					if (c == '{')
					{
						if (!String(&ignored))
							return false;
						Skip();
						if (!Take(':'))
							return false;
						Skip();
					}
					if (!Value(depth + 1))
						return false;
					Skip();
					if (Take(close))
						return true;
					if (!Take(','))
						return false;
				}
			}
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
} // namespace

int RcheevosReplyChecks::JsonDepth(std::string_view text)
{
	int depth = 0, deepest = 0;
	bool in_string = false;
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
		if (c == '"')
			in_string = true;
		else if (c == '{' || c == '[')
			deepest = std::max(deepest, ++depth);
		else if (c == '}' || c == ']')
			depth--;
	}
	return in_string ? -1 : deepest;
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
