// Text from outside (guest program output, settings values, file names) through the text
// utilities and converters. Besides running clean under the sanitizers, each converter must keep
// its own promises, checked below.

#include "common/SmallString.h"
#include "common/TextUtil.h"

#include <cstdint>
#include <cstdio>
#include <algorithm>
#include <climits>
#include <cstdlib>
#include <string>
#include <string_view>

namespace
{
	void Require(bool condition, const char* what)
	{
		if (!condition)
		{
			std::fprintf(stderr, "fuzz_text: broken promise: %s\n", what);
			std::abort();
		}
	}

	bool IsWellFormedUtf8(std::string_view s)
	{
		// Re-encoding what ToWide decoded must give the same bytes only for well-formed input.
		return TextUtil::FromWide(TextUtil::ToWide(s)) == s;
	}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
	const char* bytes = reinterpret_cast<const char*>(data);
	const std::string_view text(size ? bytes : "", size);
	const std::string terminated(text);

	// Shift-JIS from exactly the input bytes, and from a NUL-terminated copy.
	const std::string sjis = ShiftJisToUtf8Span(bytes, static_cast<std::int32_t>(std::min<std::size_t>(size, INT32_MAX)));
	Require(sjis == ShiftJisToUtf8(terminated.c_str()), "both Shift-JIS fronts agree");
	Require(IsWellFormedUtf8(sjis), "Shift-JIS converts to well-formed UTF-8");

	// UTF-8 to UTF-16 and back: the result is well-formed and stable.
	const std::u16string wide = TextUtil::ToWide(text);
	const std::string narrow = TextUtil::FromWide(wide);
	Require(IsWellFormedUtf8(narrow), "UTF-16 converts to well-formed UTF-8");
	Require(TextUtil::ToWide(narrow) == wide, "the UTF-8 and UTF-16 round trip is stable");

	// The input read as UTF-16 units, unpaired surrogates included.
	std::u16string units;
	for (std::size_t i = 0; i + 1 < size; i += 2)
		units.push_back(static_cast<char16_t>(data[i] | (data[i + 1] << 8)));
	Require(IsWellFormedUtf8(TextUtil::FromWide(units)), "arbitrary UTF-16 converts to well-formed UTF-8");

	// Stepping by the decoder's result always advances and stays inside the input.
	for (std::size_t pos = 0; pos < size;)
	{
		std::uint32_t cp;
		const std::size_t used = TextUtil::DecodeCodePointAt(text, pos, &cp);
		Require(used >= 1 && used <= size - pos, "decoder steps inside the input");
		pos += used;
	}

	// Value parsers and line splitting.
	TextUtil::ParseInt32(text);
	TextUtil::ParseUInt32(text);
	TextUtil::ParseFloat(text);
	TextUtil::ParseDouble(text);
	TextUtil::ParseBoolText(text);
	if (const auto hex = TextUtil::HexToBytes(text))
		Require(hex->size() == size / 2, "one byte per pair of digits");
	std::string_view key, value;
	if (TextUtil::SplitKeyValue(text, &key, &value))
		Require(key.size() + value.size() < size, "key and value come from the line");
	for (const std::string_view item : TextUtil::SplitOn(text, ',', false))
		Require(item.empty() || (item.data() >= text.data() && item.data() + item.size() <= text.data() + size),
			"items are views into the input");
	std::string trimmed(text);
	TextUtil::TrimInPlace(trimmed);
	Require(trimmed == TextUtil::TrimmedView(text), "both trims agree");

	// The first NUL splits the input into subject and pattern.
	const std::size_t split = terminated.find('\0');
	const char* pattern = split == std::string::npos ? "" : terminated.c_str() + split + 1;
	TextUtil::WildcardMatch(terminated.c_str(), pattern, false);
	TextUtil::WildcardMatch(terminated.c_str(), pattern, true);
	Require(TextUtil::WildcardMatch(terminated.c_str(), "*", false), "a lone star matches everything");

	// Replacing pieces of the text with other pieces ends and never searches what it brought in.
	if (size >= 2)
	{
		std::string replaced(text);
		TextUtil::ReplaceEvery(replaced, text.substr(0, size % 3), text.substr(size / 2, size % 5));
	}

	// A small string fed the input, itself, and pieces of itself.
	InlineSmallString<64> small(text);
	small.add_view(small.as_view());
	small.set_view(small.as_view().substr(std::min<std::size_t>(small.length(), size % 7)));
	Require(small.data()[small.length()] == '\0', "small strings stay terminated");
	return 0;
}
