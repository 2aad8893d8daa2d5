#include "common/TextUtil.h"

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <fast_float/fast_float.h>
#include <fmt/format.h>

namespace
{
	// The C-locale rules, written out so that a locale set by the host cannot change them and a
	// byte above 0x7F is never handed to the <cctype> functions as a negative char.
	constexpr char AsciiLower(char c)
	{
		return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
	}

	constexpr char AsciiUpper(char c)
	{
		return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
	}

	constexpr bool AsciiSpace(char c)
	{
		return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
	}

	template <typename T>
	std::optional<T> ParseFloating(std::string_view text)
	{
		T value;
		const auto result = fast_float::from_chars(text.data(), text.data() + text.size(), value,
			fast_float::chars_format::general);
		if (result.ec != std::errc())
			return std::nullopt;
		return value;
	}
} // namespace

std::string TextUtil::FormatPrintf(const char* format, ...)
{
	va_list args;
	va_start(args, format);
	std::string ret = FormatVPrintf(format, args);
	va_end(args);
	return ret;
}

std::string TextUtil::FormatVPrintf(const char* format, va_list args)
{
	// The list is walked twice (measure, then write); each walk needs its own copy.
	va_list measure;
	va_copy(measure, args);
	const int length = std::vsnprintf(nullptr, 0, format, measure);
	va_end(measure);
	if (length <= 0)
		return {};

	std::string ret(static_cast<std::size_t>(length), '\0');
	va_list write;
	va_copy(write, args);
	std::vsnprintf(ret.data(), ret.size() + 1, format, write);
	va_end(write);
	return ret;
}

bool TextUtil::WildcardMatch(const char* subject, const char* pattern, bool caseInsensitive)
{
	const auto same = [caseInsensitive](char a, char b) {
		return caseInsensitive ? AsciiLower(a) == AsciiLower(b) : a == b;
	};

	// Up to the first star every character must match in place.
	while (*subject && *pattern != '*')
	{
		if (*pattern != '?' && !same(*pattern, *subject))
			return false;
		pattern++;
		subject++;
	}

	// Greedy with backtracking to the most recent star: on a mismatch, the star takes one more
	// subject character and matching resumes after it.
	const char* afterStar = nullptr;
	const char* retrySubject = nullptr;
	while (*subject)
	{
		if (*pattern == '*')
		{
			if (!*++pattern)
				return true;
			afterStar = pattern;
			retrySubject = subject + 1;
		}
		else if (*pattern == '?' || same(*pattern, *subject))
		{
			pattern++;
			subject++;
		}
		else
		{
			pattern = afterStar;
			subject = retrySubject++;
		}
	}

	while (*pattern == '*')
		pattern++;
	return !*pattern;
}

std::size_t TextUtil::CopyBounded(char* dest, const char* src, std::size_t size)
{
	return CopyBoundedView(dest, std::string_view(src), size);
}

std::size_t TextUtil::CopyBoundedView(char* dest, std::string_view src, std::size_t size)
{
	// With no room even for the terminator there is nothing that may be written.
	if (size == 0)
		return src.size();
	const std::size_t count = std::min(src.size(), size - 1);
	std::memcpy(dest, src.data(), count);
	dest[count] = '\0';
	return src.size();
}

int TextUtil::HexDigitValue(char c)
{
	if (c >= '0' && c <= '9')
		return c - '0';
	if (c >= 'a' && c <= 'f')
		return c - 'a' + 10;
	if (c >= 'A' && c <= 'F')
		return c - 'A' + 10;
	return -1;
}

std::optional<std::vector<std::uint8_t>> TextUtil::HexToBytes(std::string_view text)
{
	std::vector<std::uint8_t> bytes;
	const std::size_t pairs = text.size() / 2;
	bytes.reserve(pairs);
	for (std::size_t i = 0; i < pairs; i++)
	{
		const int high = HexDigitValue(text[i * 2]);
		if (high < 0)
			return std::nullopt;
		// Reading stops at a non-digit, so such a second character leaves the first digit alone.
		const int low = HexDigitValue(text[i * 2 + 1]);
		bytes.push_back(static_cast<std::uint8_t>(low < 0 ? high : (high << 4) | low));
	}
	return bytes;
}

std::string TextUtil::LowerCased(std::string_view text)
{
	std::string ret(text);
	for (char& c : ret)
		c = AsciiLower(c);
	return ret;
}

std::string TextUtil::UpperCased(std::string_view text)
{
	std::string ret(text);
	for (char& c : ret)
		c = AsciiUpper(c);
	return ret;
}

bool TextUtil::EqualsIgnoringCase(std::string_view a, std::string_view b)
{
	if (a.size() != b.size())
		return false;
	for (std::size_t i = 0; i < a.size(); i++)
	{
		if (AsciiLower(a[i]) != AsciiLower(b[i]))
			return false;
	}
	return true;
}

bool TextUtil::StartsWith(std::string_view text, const char* prefix)
{
	const std::size_t length = std::strlen(prefix);
	return text.size() >= length && std::memcmp(text.data(), prefix, length) == 0;
}

std::string_view TextUtil::TrimmedView(std::string_view text)
{
	std::size_t start = 0;
	while (start < text.size() && AsciiSpace(text[start]))
		start++;
	std::size_t end = text.size();
	while (end > start && AsciiSpace(text[end - 1]))
		end--;
	if (start == end)
		return {};
	return text.substr(start, end - start);
}

void TextUtil::TrimInPlace(std::string& text)
{
	std::size_t start = 0;
	while (start < text.size() && AsciiSpace(text[start]))
		start++;
	text.erase(0, start);
	std::size_t end = text.size();
	while (end > 0 && AsciiSpace(text[end - 1]))
		end--;
	text.resize(end);
}

std::vector<std::string_view> TextUtil::SplitOn(std::string_view text, char delimiter, bool skipEmpty)
{
	std::vector<std::string_view> items;
	std::size_t start = 0;
	while (start < text.size())
	{
		std::size_t end = text.find(delimiter, start);
		if (end == std::string_view::npos)
			end = text.size();
		const std::string_view item = TrimmedView(text.substr(start, end - start));
		if (!item.empty() || !skipEmpty)
			items.push_back(item);
		start = end + 1;
	}
	return items;
}

void TextUtil::ReplaceEvery(std::string& text, std::string_view search, std::string_view replacement)
{
	// An empty search text would be found at every position forever.
	if (search.empty())
		return;
	std::size_t pos = 0;
	while (text.size() >= search.size())
	{
		pos = text.find(search, pos);
		if (pos == std::string::npos)
			break;
		text.replace(pos, search.size(), replacement);
		pos += replacement.size();
	}
}

bool TextUtil::SplitKeyValue(std::string_view line, std::string_view* key, std::string_view* value)
{
	const std::size_t equals = line.find('=');
	if (equals == std::string_view::npos)
	{
		*key = {};
		*value = {};
		return false;
	}
	*key = TrimmedView(line.substr(0, equals));
	*value = TrimmedView(line.substr(equals + 1));
	return true;
}

std::string TextUtil::ShortenWithSuffix(std::string_view text, std::uint32_t maxLength, const char* suffix)
{
	if (text.size() <= maxLength)
		return std::string(text);
	const std::string_view suffixView(suffix);
	if (suffixView.size() >= maxLength)
		return std::string(suffixView.substr(0, maxLength));
	std::string ret(text.substr(0, maxLength - suffixView.size()));
	ret.append(suffixView);
	return ret;
}

std::string TextUtil::Format128Bits(std::span<const std::uint32_t, 4> words)
{
	return fmt::format("0x{:08X}.{:08X}.{:08X}.{:08X}", words[0], words[1], words[2], words[3]);
}

std::optional<std::int32_t> TextUtil::ParseInt32(std::string_view text)
{
	std::size_t pos = 0;
	const bool negative = !text.empty() && text[0] == '-';
	if (negative)
		pos++;
	// The magnitude of the lowest value is one more than the highest.
	const std::uint64_t limit = negative ? 2147483648ull : 2147483647ull;
	std::uint64_t magnitude = 0;
	const std::size_t firstDigit = pos;
	for (; pos < text.size() && text[pos] >= '0' && text[pos] <= '9'; pos++)
	{
		magnitude = magnitude * 10 + static_cast<unsigned>(text[pos] - '0');
		if (magnitude > limit)
			return std::nullopt;
	}
	if (pos == firstDigit)
		return std::nullopt;
	return negative ? static_cast<std::int32_t>(-static_cast<std::int64_t>(magnitude)) :
					  static_cast<std::int32_t>(magnitude);
}

std::optional<std::uint32_t> TextUtil::ParseUInt32(std::string_view text)
{
	std::uint64_t value = 0;
	std::size_t pos = 0;
	for (; pos < text.size() && text[pos] >= '0' && text[pos] <= '9'; pos++)
	{
		value = value * 10 + static_cast<unsigned>(text[pos] - '0');
		if (value > 4294967295ull)
			return std::nullopt;
	}
	if (pos == 0)
		return std::nullopt;
	return static_cast<std::uint32_t>(value);
}

std::optional<float> TextUtil::ParseFloat(std::string_view text)
{
	return ParseFloating<float>(text);
}

std::optional<double> TextUtil::ParseDouble(std::string_view text)
{
	return ParseFloating<double>(text);
}

namespace
{
	template <typename T>
	std::string ShortestText(T value)
	{
		char buffer[64];
		const std::to_chars_result result = std::to_chars(buffer, buffer + sizeof(buffer), value);
		return std::string(buffer, result.ptr);
	}
} // namespace

std::string TextUtil::FloatText(float value)
{
	return ShortestText(value);
}

std::string TextUtil::FloatText(double value)
{
	return ShortestText(value);
}

std::optional<bool> TextUtil::ParseBoolText(std::string_view text)
{
	struct Word
	{
		std::string_view text;
		bool value;
	};
	static constexpr Word words[] = {
		{"true", true}, {"yes", true}, {"on", true}, {"1", true}, {"enabled", true},
		{"false", false}, {"no", false}, {"off", false}, {"0", false}, {"disabled", false},
	};
	for (const Word& word : words)
	{
		if (text.size() <= word.text.size() && EqualsIgnoringCase(text, word.text.substr(0, text.size())))
			return word.value;
	}
	return std::nullopt;
}
