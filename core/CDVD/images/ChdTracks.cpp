/*
 * Turns the text of one CD track record into numbers and strings. A small cursor walks the text
 * from left to right, and its reads either move past what they matched or report failure. Parse
 * chains these reads in the fixed order of the fields, so the first mismatch fails the whole
 * record.
 */
#include "core/CDVD/images/ChdTracks.h"

#include <cctype>
#include <climits>

namespace
{
	class Cursor
	{
	public:
		explicit Cursor(std::string_view text)
			: m_text(text)
		{
		}

		// A space in a scanf format matches any white space, none included.
		void SkipSpace()
		{
			while (m_at < m_text.size() && std::isspace(static_cast<unsigned char>(m_text[m_at])))
				m_at++;
		}

		bool Literal(std::string_view literal)
		{
			// m_at never passes the end of the text, so substr cannot throw; at the end it yields
			// an empty view, which matches no label.
			if (m_text.substr(m_at, literal.size()) != literal)
				return false;
			m_at += literal.size();
			return true;
		}

		bool Number(std::int64_t* value)
		{
			SkipSpace();
			bool negative = false;
			if (m_at < m_text.size() && (m_text[m_at] == '-' || m_text[m_at] == '+'))
				negative = m_text[m_at++] == '-';
			std::int64_t result = 0;
			std::size_t digits = 0;
			while (m_at < m_text.size() && std::isdigit(static_cast<unsigned char>(m_text[m_at])))
			{
				result = result * 10 + (m_text[m_at++] - '0');
				// Testing after each digit keeps the 64-bit sum from overflowing on a long run of
				// digits. The limit is on the magnitude: 2147483647 passes, 2147483648 fails.
				if (result > INT_MAX)
					return false;
				digits++;
			}
			if (digits == 0)
				return false;
			*value = negative ? -result : result;
			return true;
		}

		bool Text(std::string* value)
		{
			SkipSpace();
			const std::size_t start = m_at;
			while (m_at < m_text.size() && !std::isspace(static_cast<unsigned char>(m_text[m_at])))
				m_at++;
			if (m_at == start || m_at - start > ChdTrack::MaxFieldChars)
				return false;
			value->assign(m_text.substr(start, m_at - start));
			return true;
		}

	private:
		std::string_view m_text;
		std::size_t m_at = 0;
	};
} // namespace

bool ChdTrack::Parse(std::string_view text, bool version2, ChdTrack* track)
{
	ChdTrack result;
	Cursor cursor(text.substr(0, MaxTextBytes));
	bool ok = cursor.Literal("TRACK:") && cursor.Number(&result.number);
	cursor.SkipSpace();
	ok = ok && cursor.Literal("TYPE:") && cursor.Text(&result.type);
	cursor.SkipSpace();
	ok = ok && cursor.Literal("SUBTYPE:") && cursor.Text(&result.subtype);
	cursor.SkipSpace();
	ok = ok && cursor.Literal("FRAMES:") && cursor.Number(&result.frames);
	if (ok && version2)
	{
		cursor.SkipSpace();
		ok = cursor.Literal("PREGAP:") && cursor.Number(&result.pregap);
		cursor.SkipSpace();
		ok = ok && cursor.Literal("PGTYPE:") && cursor.Text(&result.pregapType);
		cursor.SkipSpace();
		ok = ok && cursor.Literal("PGSUB:") && cursor.Text(&result.pregapSubtype);
		cursor.SkipSpace();
		ok = ok && cursor.Literal("POSTGAP:") && cursor.Number(&result.postgap);
	}
	// The caller's track is replaced only by a complete record, so a failed parse leaves it as it
	// was. Text after the last field is ignored.
	if (ok)
		*track = std::move(result);
	return ok;
}
