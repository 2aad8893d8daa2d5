#include "common/ShiftJisTable.h"
#include "common/TextUtil.h"

#include <cstring>
#include <limits>

namespace
{
	constexpr std::uint32_t kReplacementCharacter = 0xFFFD;
	constexpr std::uint32_t kInvalidCodePoint = 0xFFFFFFFFu;

	// Strict decoding for the UTF-16 conversion: overlong forms, surrogates and values above
	// 0x10FFFF are ill-formed. On failure, used is the length of the maximal ill-formed subpart
	// (at least 1), which becomes one replacement character.
	std::uint32_t DecodeStrict(const unsigned char* s, std::size_t remaining, std::size_t* used)
	{
		const unsigned char lead = s[0];
		if (lead < 0x80)
		{
			*used = 1;
			return lead;
		}

		std::size_t trailCount;
		std::uint32_t cp;
		unsigned char low = 0x80;
		unsigned char high = 0xBF;
		if (lead >= 0xC2 && lead <= 0xDF)
		{
			trailCount = 1;
			cp = lead & 0x1F;
		}
		else if (lead >= 0xE0 && lead <= 0xEF)
		{
			trailCount = 2;
			cp = lead & 0x0F;
			if (lead == 0xE0)
				low = 0xA0; // overlong below U+0800
			else if (lead == 0xED)
				high = 0x9F; // surrogates
		}
		else if (lead >= 0xF0 && lead <= 0xF4)
		{
			trailCount = 3;
			cp = lead & 0x07;
			if (lead == 0xF0)
				low = 0x90; // overlong below U+10000
			else if (lead == 0xF4)
				high = 0x8F; // above U+10FFFF
		}
		else
		{
			*used = 1;
			return kInvalidCodePoint;
		}

		for (std::size_t i = 1; i <= trailCount; i++)
		{
			if (i >= remaining || s[i] < low || s[i] > high)
			{
				*used = i;
				return kInvalidCodePoint;
			}
			cp = (cp << 6) | (s[i] & 0x3F);
			low = 0x80;
			high = 0xBF;
		}
		*used = trailCount + 1;
		return cp;
	}

	void AppendUtf16(std::u16string& out, std::uint32_t cp)
	{
		if (cp < 0x10000)
		{
			out.push_back(static_cast<char16_t>(cp));
			return;
		}
		cp -= 0x10000;
		out.push_back(static_cast<char16_t>(0xD800 | (cp >> 10)));
		out.push_back(static_cast<char16_t>(0xDC00 | (cp & 0x3FF)));
	}

	// Row of the two-byte table for a lead byte, or -1 when the byte stands alone.
	int ShiftJisRow(unsigned char b)
	{
		if (b >= 0x81 && b <= 0x84)
			return b - 0x81;
		if (b >= 0x88 && b <= 0x9F)
			return b - 0x88 + 4;
		if (b >= 0xE0 && b <= 0xEA)
			return b - 0xE0 + 28;
		return -1;
	}

	// JIS X 0201: ASCII except yen sign and overline, then half-width katakana. The bytes that are
	// neither lead bytes nor in the single-byte set stand for themselves.
	std::uint16_t ShiftJisSingle(unsigned char b)
	{
		if (b == 0x5C)
			return 0x00A5;
		if (b == 0x7E)
			return 0x203E;
		if (b >= 0xA1 && b <= 0xDF)
			return static_cast<std::uint16_t>(0xFF61 + (b - 0xA1));
		return b;
	}

	// Converts until a NUL or length bytes. A lead byte is only paired with a trail byte that is
	// inside the input and not its terminator; a lone lead byte at the end is dropped.
	void ConvertShiftJis(std::string& out, const unsigned char* s, std::size_t length)
	{
		std::size_t i = 0;
		while (i < length && s[i] != 0)
		{
			const unsigned char b = s[i];
			const int row = ShiftJisRow(b);
			if (row < 0)
			{
				TextUtil::AppendCodePointBMP(out, ShiftJisSingle(b));
				i++;
				continue;
			}
			if (i + 1 >= length || s[i + 1] == 0)
				break;
			const unsigned char trail = s[i + 1];
			std::uint16_t cp = kReplacementCharacter;
			if (trail >= ShiftJisTable::kFirstTrail && trail <= ShiftJisTable::kLastTrail)
				cp = ShiftJisTable::kRows[row][trail - ShiftJisTable::kFirstTrail];
			TextUtil::AppendCodePointBMP(out, cp);
			i += 2;
		}
	}
} // namespace

void TextUtil::AppendCodePoint(std::string& out, std::uint32_t cp)
{
	if (cp < 0x80)
	{
		out.push_back(static_cast<char>(cp));
	}
	else if (cp < 0x800)
	{
		out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
		out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
	}
	else if (cp <= 0xFFFF)
	{
		out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
		out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
		out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
	}
	else if (cp <= 0x10FFFF)
	{
		out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
		out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
		out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
		out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
	}
	else
	{
		AppendCodePoint(out, kReplacementCharacter);
	}
}

void TextUtil::AppendCodePointBMP(std::string& out, std::uint16_t cp)
{
	AppendCodePoint(out, cp);
}

std::size_t TextUtil::DecodeCodePoint(const char* str, std::size_t remaining, std::uint32_t* codePoint)
{
	const auto* s = reinterpret_cast<const unsigned char*>(str);
	const unsigned char lead = s[0];
	if (lead < 0x80)
	{
		*codePoint = lead;
		return 1;
	}
	if (lead >= 0xC0 && lead <= 0xDF && remaining >= 2)
	{
		*codePoint = (std::uint32_t(lead & 0x1F) << 6) | (s[1] & 0x3F);
		return 2;
	}
	if (lead >= 0xE0 && lead <= 0xEF && remaining >= 3)
	{
		*codePoint = (std::uint32_t(lead & 0x0F) << 12) | (std::uint32_t(s[1] & 0x3F) << 6) | (s[2] & 0x3F);
		return 3;
	}
	if (lead >= 0xF0 && lead <= 0xF4 && remaining >= 4)
	{
		*codePoint = (std::uint32_t(lead & 0x07) << 18) | (std::uint32_t(s[1] & 0x3F) << 12) |
					 (std::uint32_t(s[2] & 0x3F) << 6) | (s[3] & 0x3F);
		return 4;
	}
	*codePoint = kInvalidCodePoint;
	return 1;
}

std::size_t TextUtil::DecodeCodePointAt(std::string_view text, std::size_t offset, std::uint32_t* codePoint)
{
	return DecodeCodePoint(text.data() + offset, text.size() - offset, codePoint);
}

bool TextUtil::ToWideInto(std::u16string& out, std::string_view utf8)
{
	out.clear();
	out.reserve(utf8.size());
	const auto* s = reinterpret_cast<const unsigned char*>(utf8.data());
	std::size_t pos = 0;
	while (pos < utf8.size())
	{
		std::size_t used;
		const std::uint32_t cp = DecodeStrict(s + pos, utf8.size() - pos, &used);
		AppendUtf16(out, cp == kInvalidCodePoint ? kReplacementCharacter : cp);
		pos += used;
	}
	return true;
}

std::u16string TextUtil::ToWide(std::string_view utf8)
{
	std::u16string ret;
	if (!ToWideInto(ret, utf8))
		ret.clear();
	return ret;
}

bool TextUtil::FromWideInto(std::string& out, std::u16string_view utf16)
{
	out.clear();
	out.reserve(utf16.size());
	for (std::size_t i = 0; i < utf16.size(); i++)
	{
		const std::uint32_t unit = utf16[i];
		std::uint32_t cp = unit;
		if (unit >= 0xD800 && unit <= 0xDBFF && i + 1 < utf16.size() && utf16[i + 1] >= 0xDC00 &&
			utf16[i + 1] <= 0xDFFF)
		{
			cp = 0x10000 + ((unit - 0xD800) << 10) + (utf16[i + 1] - 0xDC00);
			i++;
		}
		else if (unit >= 0xD800 && unit <= 0xDFFF)
		{
			cp = kReplacementCharacter;
		}
		AppendCodePoint(out, cp);
	}
	return true;
}

std::string TextUtil::FromWide(std::u16string_view utf16)
{
	std::string ret;
	if (!FromWideInto(ret, utf16))
		ret.clear();
	return ret;
}

std::string ShiftJisToUtf8(const char* sjis)
{
	std::string ret;
	ret.reserve(std::strlen(sjis) * 2);
	ConvertShiftJis(ret, reinterpret_cast<const unsigned char*>(sjis), std::numeric_limits<std::size_t>::max());
	return ret;
}

std::string ShiftJisToUtf8Span(const char* sjis, std::int32_t length)
{
	std::string ret;
	if (length <= 0)
		return ret;
	ret.reserve(static_cast<std::size_t>(length));
	ConvertShiftJis(ret, reinterpret_cast<const unsigned char*>(sjis), static_cast<std::size_t>(length));
	return ret;
}
